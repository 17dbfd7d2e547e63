// The world binder and the bindings of the world tick, scheduled work and transform sync:
// World.tick(_,_,_,_), World.tick_(_,_), World.schedule(_,_,_,_) and World.unschedule(_,_) of
// "vorn: world/world"; Transform.sync_world(_) and Transform.sync(_) of
// "vorn: system/transform.modifier".

#include "core/runtime/world/vorn.world.bind.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.bind.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::bind {

namespace {

struct Table {
  const Binding* rows;
  u32 count;
};

std::vector<Table>& tables() {
  static std::vector<Table> all;
  return all;
}


}  // namespace

// --- listener records ------------------------------------------------------------------------

namespace {

// Never freed: function objects a world holds may go after static destruction began.
std::unordered_map<u32, ListenerRecord*>& records() {
  static auto* all = new std::unordered_map<u32, ListenerRecord*>();
  return *all;
}

}  // namespace

ListenerRecord::~ListenerRecord() {
  if (!callback) return;
  records().erase(callback);
  script::remove_callback(callback);
}

u32 ListenerRecord::issue(u32 core_handle) {
  if (!core_handle) return 0;
  callback = script::create_callback(script::Callback{}, (i32)core_handle);
  if (callback) records()[callback] = this;
  return callback;
}

u32 listener_for(World world, ListenerKind kind, double handle) { return listener_for(world, kind, 0, handle); }

u32 listener_for(World world, ListenerKind kind, Entity entity, double handle) {
  if (!(handle >= 1.0) || handle >= 4294967296.0) return 0;
  auto it = records().find((u32)handle);
  if (it == records().end() || it->second->world != world || it->second->kind != kind || it->second->entity != entity) return 0;
  return (u32)script::get_callback_value(it->first);
}

// --- world hooks -----------------------------------------------------------------------------

namespace {

constexpr const char* kWorldModuleName = "vorn: world/world";

struct HookHandles {
  WrenVM* vm = nullptr;
  WrenHandle* target = nullptr;
  WrenHandle* call = nullptr;
  void release() {
    if (vm && vm == script::vm()) {
      if (target) wrenReleaseHandle(vm, target);
      if (call) wrenReleaseHandle(vm, call);
    }
    *this = {};
  }
};
HookHandles g_pre_hook, g_pre_created_hook;
bool g_world_hooks_bound = false;

// The host's VM when a hook may call into it, with the class World held on first use.
WrenVM* hook_vm(HookHandles& h, const char* signature, int slots) {
  WrenVM* vm = script::vm();
  if (!vm) return nullptr;
  WrenCallState state;
  wrenGetCallState(vm, nullptr, &state);
  if (state.foreignCallDepth > 0) return nullptr;
  if (h.vm != vm) h = {};  // handles of an earlier host VM went with it
  if (!h.target) {
    if (!wrenHasModule(vm, kWorldModuleName) || !wrenHasVariable(vm, kWorldModuleName, "World")) return nullptr;
    wrenEnsureSlots(vm, slots);
    wrenGetVariable(vm, kWorldModuleName, "World", 0);
    h.vm = vm;
    h.target = wrenGetSlotHandle(vm, 0);
    h.call = wrenMakeCallHandle(vm, signature);
  }
  wrenEnsureSlots(vm, slots);
  wrenSetSlotHandle(vm, 0, h.target);
  return vm;
}

}  // namespace

bool scripted_pre(World world, Entity root) {
  WrenVM* vm = hook_vm(g_pre_hook, "handle_pre_modifiers(_,_)", 3);
  if (!vm) return false;
  write_tagged(vm, 1, world, core::Tag::world);
  write_tagged(vm, 2, root, core::Tag::entity);
  script::call(vm, g_pre_hook.call, "world_scripted_pre");
  return true;
}

bool scripted_pre_created() {
  WrenVM* vm = hook_vm(g_pre_created_hook, "handle_pre_modifiers_created()", 1);
  if (!vm) return false;
  script::call(vm, g_pre_created_hook.call, "world_scripted_pre_created");
  return true;
}

bool world_hooks_bound() { return g_world_hooks_bound; }

void end_script_worlds(WrenVM* vm) {
  vn::Array<World> worlds(vn::default_allocator());
  list(worlds);
  for (World w : worlds) destroy(w);
  if (worlds.count) {
    process_pending_destroys();
    spdlog::info("vorn / world / script / ended {} world(s) at script destroy\n", worlds.count);
  }
  release_functions(vm);
  g_pre_hook.release();
  g_pre_created_hook.release();
}

// --- handle readers ----------------------------------------------------------------------------

u64 slot_tagged(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double d = wrenGetSlotDouble(vm, slot);
  if (!(d >= 0.0) || d >= 18446744073709551616.0) return 0;
  return (u64)d;
}

bool slot_handle(WrenVM* vm, int slot, core::Tag tag, const char* message, u32* out) {
  *out = 0;
  // Only null and numbers may name a handle (null as none); a text, bool, list, map or
  // object is refused like a number of another tag, not read as none.
  const WrenType kind = wrenGetSlotType(vm, slot);
  if (kind == WREN_TYPE_NULL) return true;
  if (kind != WREN_TYPE_NUM) {
    script::abort_fiber(vm, message);
    return false;
  }
  u64 v = slot_tagged(vm, slot);
  // A number that reads as 0 without being 0 (negative, NaN, infinite, under 1) is no handle.
  if (v == 0 && wrenGetSlotDouble(vm, slot) == 0.0) return true;
  if (v == 0 || !core::check_tag(v, tag)) {
    script::abort_fiber(vm, message);
    return false;
  }
  *out = (u32)v;
  return true;
}

bool slot_world(WrenVM* vm, int slot, World* out) { return slot_handle(vm, slot, core::Tag::world, "invalid world", out); }
bool slot_entity(WrenVM* vm, int slot, Entity* out) { return slot_handle(vm, slot, core::Tag::entity, "invalid entity", out); }

Entity slot_entity_quiet(WrenVM* vm, int slot) {
  u64 v = slot_tagged(vm, slot);
  return core::check_tag(v, core::Tag::entity) ? (Entity)v : 0;
}

u32 slot_control_quiet(WrenVM* vm, int slot) {
  u64 v = slot_tagged(vm, slot);
  return core::check_tag(v, core::Tag::control) ? (u32)v : 0;
}

bool slot_control(WrenVM* vm, int slot, u32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    script::abort_fiber(vm, "invalid control passed in (expected control handle)");
    return false;
  }
  u64 v = slot_tagged(vm, slot);
  if (v == 0) {
    script::abort_fiber(vm, "invalid control (expected a valid control, got an empty handle)");
    return false;
  }
  if (!core::check_tag(v, core::Tag::control)) {
    script::abort_fiber(vm, "invalid control (expected a control handle)");
    return false;
  }
  u32 c = (u32)v;
  if (c == 0) {
    script::abort_fiber(vm, "invalid control (untagged handle is empty)");
    return false;
  }
  if (!ui::valid_control(c)) {
    spdlog::info("dead control = {}\n", c);
    script::abort_fiber(vm, "invalid control (it has been destroyed?)");
    return false;
  }
  if (!ui::control_context(c)) {
    script::abort_fiber(vm, "invalid control (no ui found for this control?!)");
    return false;
  }
  *out = c;
  return true;
}

void fail(WrenVM* vm, const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  script::abort_fiber(vm, message);
}

bool check_entity_arg(WrenVM* vm, int slot, const char* name, Entity* out, World* world) {
  Entity e = 0;
  if (!slot_entity(vm, slot, &e)) return false;
  if (!entity::valid_handle(e)) {
    fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", e, name);
    return false;
  }
  World w = entity::get_world(e);
  if (!w) {
    fail(vm, "world `%u` is an invalid world?!", 0u);
    return false;
  }
  *out = e;
  if (world) *world = w;
  return true;
}

const char* id_text(ID32 id) {
  const char* text = id && strings::initialized() ? strings::find(id) : nullptr;
  return text ? text : "<unknown>";
}

// --- results ---------------------------------------------------------------------------------

void write_tagged(WrenVM* vm, int slot, u32 handle, core::Tag tag) { wrenSetSlotDouble(vm, slot, (double)core::tag(handle, tag)); }
void write_tagged_or_null(WrenVM* vm, int slot, u32 handle, core::Tag tag) {
  if (handle)
    write_tagged(vm, slot, handle, tag);
  else
    wrenSetSlotNull(vm, slot);
}

void write_handle_list(WrenVM* vm, const u32* items, u64 count, core::Tag tag) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (u64 i = 0; i < count; ++i) {
    write_tagged(vm, 1, items[i], tag);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void write_set(WrenVM* vm, const u32* items, u64 count, core::Tag kind) {
  u32 s = set::create((u8)kind);
  set::reserve(s, (i32)count);
  for (u64 i = 0; i < count; ++i) set::add(s, items[i]);
  wrenEnsureSlots(vm, 1);
  write_tagged(vm, 0, s, core::Tag::set);
}

bool fill_float3_list(WrenVM* vm, int slot, float x, float y, float z) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    script::abort_fiber(vm, "expected a list to receive x, y and z");
    return false;
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  const float v[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    wrenSetSlotDouble(vm, scratch, (double)v[i]);
    if (i < wrenGetListCount(vm, slot))
      wrenSetListElement(vm, slot, i, scratch);
    else
      wrenInsertInList(vm, slot, -1, scratch);
  }
  return true;
}

vn::Array<float>* slot_matrix(WrenVM* vm, int slot) {
  vn::Array<float>* items = script::read_floats(vm, slot, "matrix");
  if (!items) return nullptr;
  if (items->count >= 16) return items;
  fail(vm, "matrix must be a Floats of at least 16 items, this one has %u", (u32)items->count);
  return nullptr;
}

bool read_name(WrenVM* vm, int slot, const char* role, ID32* out) {
  const char* text = nullptr;
  if (!script::read_string(vm, slot, role, &text)) return false;
  *out = strings::add(text);
  return true;
}

namespace {

// --- World ---------------------------------------------------------------------------------

void world_tick(WrenVM* vm) {
  u32 world = 0;
  ID32 when = 0, section = 0;
  double order = 0.0;
  if (!slot_world(vm, 1, &world) || !read_name(vm, 2, "when", &when) || !read_name(vm, 3, "section", &section) ||
      !script::read_number(vm, 4, "order", &order))
    return;
  // Cut to an integer; values beyond i32 are held at its ends, NaN is 0.
  double cut = std::isnan(order) ? 0.0 : std::trunc(order);
  i32 at = cut >= 2147483647.0 ? INT32_MAX : cut <= -2147483648.0 ? INT32_MIN : (i32)cut;
  request_tick(world, when, section, at);
}

void world_tick_systems(WrenVM* vm) {
  u32 world = 0;
  if (!slot_world(vm, 1, &world)) return;
  profiler::push("vorn::script::world::vorn_world_World_tick");
  wrenSetSlotDouble(vm, 0, tick_systems(world));
  profiler::pop();
}

void world_schedule(WrenVM* vm) {
  u32 world = 0;
  double delay = 0.0;
  i32 repeat = 0;
  if (!slot_world(vm, 1, &world) || !script::read_number(vm, 2, "delay", &delay) || !script::read_int32(vm, 3, "repeat", &repeat))
    return;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_UNKNOWN) {
    script::abort_fiber(vm, "fn must be a function.");
    return;
  }
  if (!valid(world)) {
    wrenSetSlotDouble(vm, 0, 0.0);
    return;
  }
  std::shared_ptr<ScriptFn> fn = hold(vm, 4);
  auto record = std::make_shared<ListenerRecord>(world, ListenerKind::schedule);
  u32 handle = schedule(world, delay, repeat, [fn, record]() {
    if (fn->prepare(1)) fn->invoke("world.schedule");
  });
  wrenSetSlotDouble(vm, 0, (double)record->issue(handle));
}

void world_unschedule(WrenVM* vm) {
  u32 world = 0;
  if (!slot_world(vm, 1, &world)) return;
  double handle = 0.0;
  if (!script::read_number(vm, 2, "handle", &handle)) return;
  u32 core_handle = listener_for(world, ListenerKind::schedule, handle);
  wrenSetSlotBool(vm, 0, core_handle != 0 && unschedule(world, core_handle));
}

// --- Transform -----------------------------------------------------------------------------

void transform_sync_world(WrenVM* vm) {
  u32 world = 0;
  if (slot_world(vm, 1, &world)) transform::sync_world(world);
}

void transform_sync(WrenVM* vm) {
  u32 e = 0;
  if (!check_entity_arg(vm, 1, "entity", &e)) return;
  if (!transform::has(e)) {
    fail(vm, "this entity has no transform attached! %u", e);
    return;
  }
  transform::sync(e);
}

constexpr const char* kWorldModule = "vorn: world/world";
constexpr const char* kTransformModule = "vorn: system/transform.modifier";

const Binding kTickBindings[] = {
    {kWorldModule, "World", "tick(_,_,_,_)", world_tick},
    {kWorldModule, "World", "tick_(_,_)", world_tick_systems},
    {kWorldModule, "World", "schedule(_,_,_,_)", world_schedule},
    {kWorldModule, "World", "unschedule(_,_)", world_unschedule},
    {kTransformModule, "Transform", "sync_world(_)", transform_sync_world},
    {kTransformModule, "Transform", "sync(_)", transform_sync},
};

struct Installer {
  Installer() {
    add_bindings(kTickBindings, sizeof(kTickBindings) / sizeof(kTickBindings[0]));
    script::set_method_binder(script::Binder::world, find);
    script::set_destroy_step(end_script_worlds);
  }
};
Installer g_installer;

}  // namespace

void add_bindings(const Binding* table, u32 count) {
  for (const Table& t : tables())
    if (t.rows == table) return;
  tables().push_back({table, count});
}

std::vector<std::string> bound_signatures(const char* module, const char* class_name) {
  std::vector<std::string> out;
  for (const Table& t : tables())
    for (u32 i = 0; i < t.count; ++i) {
      const Binding& b = t.rows[i];
      if (b.module && strcmp(b.module, module) == 0 && (!b.class_name || strcmp(b.class_name, class_name) == 0))
        out.push_back(b.signature);
    }
  return out;
}

WrenForeignMethodFn find(WrenVM*, const char* module, const char* class_name, bool is_static, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  // The first lookup of any World method, known or not, registers the two hooks.
  if (!g_world_hooks_bound && strcmp(module, kWorldModuleName) == 0 && strcmp(class_name, "World") == 0) {
    g_world_hooks_bound = true;
    set_scripted_pre_hook(scripted_pre);
    set_pre_created_hook([] { scripted_pre_created(); });
  }
  for (const Table& t : tables())
    for (u32 i = 0; i < t.count; ++i) {
      const Binding& b = t.rows[i];
      if ((!b.module || strcmp(b.module, module) == 0) && (!b.class_name || strcmp(b.class_name, class_name) == 0) &&
          strcmp(b.signature, signature) == 0)
        return b.fn;
    }
  // The host logs nothing after a routed binder: a world method without a row is said here.
  spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module, class_name, is_static, signature);
  return nullptr;
}

void release_functions(WrenVM* vm) {
  ui_bind::drop_pending(vm);
  script::release_script_functions(vm);
}

}  // namespace vorn::world::bind
