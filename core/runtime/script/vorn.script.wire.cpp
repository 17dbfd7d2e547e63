// Wire of "vorn: wire": channel ids from keys, script functions connected to channels, and
// sends. Ids cross to scripts as UUID texts, connections as handles tagged wire_connection.

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::script::wire {

namespace {

using io::Entry;

// The wire id of a slot's text; a text that is not an id (or no text) gives the zero UUID.
UUID slot_wire(WrenVM* vm, int slot) {
  const char* text = io::slot_text(vm, slot);
  return text ? core::uuid_parse(text) : UUID{};
}

void write_id(WrenVM* vm, const UUID& id) {
  char text[37];
  core::uuid_to_string(id, text);
  wrenSetSlotString(vm, 0, text);
}

void vorn_wire_Wire_make_id(WrenVM* vm) {
  const char* key = io::slot_text(vm, 1);
  write_id(vm, vorn::wire::make_id(key ? key : ""));
}

void vorn_wire_Wire_make_id_index(WrenVM* vm) {
  const char* key = io::slot_text(vm, 1);
  write_id(vm, vorn::wire::make_id(key ? key : "", io::slot_i32(vm, 2)));
}

// The connections scripts made: "disconnect_" drops the handle's tag, so without this list a
// number of another kind (an entity's low word) could disconnect one of the engine's own.
struct ScriptConnections {
  std::mutex lock;
  std::unordered_set<i32> ids;
  i32 highest = 0;
};

ScriptConnections& script_connections() {
  static ScriptConnections* c = new ScriptConnections();
  return *c;
}

void vorn_wire_Wire_connect_(WrenVM* vm) {
  UUID id = slot_wire(vm, 1);
  // The holder releases the function and its call handle when the bus drops the handler.
  std::shared_ptr<ScriptFunction> fn = make_script_function(vm, 2, "call(_,_,_)");
  vorn::wire::WireConnection c = vorn::wire::connect(id, [fn](u64 payload, u32 a, u32 b) {
    if (!fn->prepare(4)) return;
    WrenVM* v = fn->vm;
    wrenSetSlotDouble(v, 1, (double)payload);
    wrenSetSlotDouble(v, 2, (double)a);
    wrenSetSlotDouble(v, 3, (double)b);
    fn->invoke("operator()");
  });
  if (c.id) {
    ScriptConnections& sc = script_connections();
    std::lock_guard<std::mutex> hold(sc.lock);
    // Ids only grow while the bus runs; a lower one means it started again.
    if (c.id <= sc.highest) sc.ids.clear();
    sc.highest = c.id;
    sc.ids.insert(c.id);
  }
  wrenSetSlotDouble(vm, 0, (double)core::tag((u32)c.id, core::Tag::wire_connection));
}

void vorn_wire_Wire_disconnect_(WrenVM* vm) {
  const i32 id = (i32)(u32)io::slot_u64(vm, 1);
  if (!id) return;
  ScriptConnections& sc = script_connections();
  {
    std::lock_guard<std::mutex> hold(sc.lock);
    if (!sc.ids.erase(id)) return;  // not a script's connection: unknown to scripts
  }
  vorn::wire::disconnect(id);
}

void vorn_wire_Wire_send(WrenVM* vm) { vorn::wire::send(slot_wire(vm, 1), io::slot_u64(vm, 2), 0, 0, 0); }

void vorn_wire_Wire_send_values(WrenVM* vm) {
  vorn::wire::send(slot_wire(vm, 1), io::slot_u64(vm, 2), (u32)io::slot_i64(vm, 3), (u32)io::slot_i64(vm, 4), 0);
}

constexpr Entry kWire[] = {
    {"make_id(_)", vorn_wire_Wire_make_id},       {"make_id(_,_)", vorn_wire_Wire_make_id_index},
    {"connect_(_,_)", vorn_wire_Wire_connect_},   {"disconnect_(_)", vorn_wire_Wire_disconnect_},
    {"send(_,_)", vorn_wire_Wire_send},           {"send(_,_,_,_)", vorn_wire_Wire_send_values},
};

WrenForeignMethodFn bind_wire_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || strcmp(class_name, "Wire") != 0) return nullptr;
  return io::find_entry(kWire, signature);
}

struct Installer {
  Installer() { set_method_binder(Binder::wire, bind_wire_method); }
};
Installer g_installer;

// Functions held for a VM other than the host's go with it: a connection or socket callback
// left behind then calls nothing. The host's own are dropped once its VM is gone.
void release_vm_functions(WrenVM* vm) {
  if (vm != script::vm()) release_script_functions(vm);
}

}  // namespace

VORN_IO_SECTION(held_functions, "held functions", nullptr, nullptr, release_vm_functions);

}  // namespace vorn::script::wire
