// Input of "vorn: input", second half: the events list the script hands over and the jobs
// that fill it each frame, named events and listeners calling script functions, and
// input-map assets applied to the graph.
//
// The list is held by a handle and written through the VM's list API: its length is checked
// when it is handed over and before every batch, so a list the script shortened or cleared is
// refused (logged) and never written past its end.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::script::input {

namespace {

using io::Entry;
using io::slot_i32;
namespace in = vorn::input;
namespace rows = vorn::render::rows;

// The binding: the VM that called set_events, its receiver (the Input class), the list and
// the call handles of the methods the jobs call.
struct InputBindings {
  WrenVM* vm = nullptr;
  WrenHandle* receiver = nullptr;
  WrenHandle* events = nullptr;
  WrenHandle* internal_events = nullptr;
  WrenHandle* tick = nullptr;
  WrenHandle* tick_pre = nullptr;
  WrenHandle* tick_post = nullptr;
  WrenHandle* graph_updated = nullptr;
  bool refused = false;  // the list failed its check at the last look (logged once)
};
InputBindings g;
u32 g_jobs[3] = {};

// --- the events list -----------------------------------------------------------------------

// Slot 1 holds the list, slot 2 is the scratch value; false (logged once) when it is no longer
// a list of at least 233 elements.
bool list_ready() {
  wrenEnsureSlots(g.vm, 3);
  wrenSetSlotHandle(g.vm, 1, g.events);
  bool ok = wrenGetSlotType(g.vm, 1) == WREN_TYPE_LIST && wrenGetListCount(g.vm, 1) >= (int)kEventsListLength;
  if (!ok && !g.refused)
    spdlog::error("vorn / input / the events list from Input.set_events holds fewer than {} elements; nothing is "
                  "written to it\n",
                  kEventsListLength);
  g.refused = !ok;
  return ok;
}

void put_number(u32 index, double value) {
  // NaN bits from a device never reach the VM as anything but its own NaN.
  if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
  wrenSetSlotDouble(g.vm, 2, value);
  wrenSetListElement(g.vm, 1, (int)index, 2);
}

void put_bool(u32 index, bool value) {
  wrenSetSlotBool(g.vm, 2, value);
  wrenSetListElement(g.vm, 1, (int)index, 2);
}

// Text bytes by their length (a String), or null when there are none.
void put_text(u32 index, const char* bytes, size_t length) {
  if (bytes && length)
    wrenSetSlotBytes(g.vm, 2, bytes, length);
  else
    wrenSetSlotNull(g.vm, 2);
  wrenSetListElement(g.vm, 1, (int)index, 2);
}

i8 sign8(u8 v) { return (i8)v; }

// The 29 values of one event from element `at` on.
void put_event(u32 at, const in::InputEvent& e) {
  put_number(at + 0, e.type);
  put_number(at + 1, e.timestamp);
  put_number(at + 2, (double)e.window);
  put_bool(at + 3, e.repeat != 0);
  put_number(at + 4, e.key);
  put_number(at + 5, (i16)e.scancode);
  put_number(at + 6, (u32)e.mods);
  put_text(at + 7, e.text, strnlen(e.text, sizeof(e.text)));
  put_number(at + 8, (double)e.text_start);
  put_number(at + 9, (double)e.text_length);
  put_number(at + 10, sign8(e.text_kind));
  put_number(at + 11, sign8(e.mouse_button));
  put_number(at + 12, e.mouse_x);
  put_number(at + 13, e.mouse_y);
  put_number(at + 14, e.mouse_x_rel);
  put_number(at + 15, e.mouse_y_rel);
  put_number(at + 16, e.wheel_x);
  put_number(at + 17, e.wheel_y);
  put_number(at + 18, (double)e.touch_id);
  put_number(at + 19, e.touch_x);
  put_number(at + 20, e.touch_y);
  put_number(at + 21, e.touch_dx);
  put_number(at + 22, e.touch_dy);
  put_number(at + 23, sign8(e.gamepad));
  put_number(at + 24, sign8(e.gamepad_button));
  put_number(at + 25, sign8(e.gamepad_axis));
  put_number(at + 26, e.gamepad_value);
  put_number(at + 27, sign8(e.gamepad_change));
  put_text(at + 28, e.gamepad_name, e.gamepad_name ? strnlen(e.gamepad_name, 4096) : 0);
}

void call_receiver_method(WrenHandle* method, const char* origin) {
  wrenEnsureSlots(g.vm, 1);
  wrenSetSlotHandle(g.vm, 0, g.receiver);
  call(g.vm, method, origin);
}

// One batch of at most 8 events from `start`, then internal_events().
void send_events(const vn::Array<in::InputEvent>& list, u64 start) {
  if (!list_ready()) return;
  u64 count = list.count - start < kEventsPerBatch ? list.count - start : kEventsPerBatch;
  put_number(0, (double)count);
  for (u64 i = 0; i < count; ++i) put_event(1 + (u32)i * kEventValues, list.items[start + i]);
  call_receiver_method(g.internal_events, "send_events");
}

// --- listeners -----------------------------------------------------------------------------

// The call signature and argument count of a raw listener of each input type.
struct RawCall {
  const char* signature;
  int args;
};
RawCall raw_call(u8 type) {
  switch (type) {
    case in::key_down: case in::text: case in::mouse_move: return {"call(_,_,_,_)", 4};
    case in::mouse_wheel: return {"call(_,_)", 2};
    case in::touch_move: return {"call(_,_,_,_,_)", 5};
    case in::key_up: case in::mouse_down: case in::mouse_up: case in::touch_down: case in::touch_up:
    case in::pad_axis: case in::pad_down: case in::pad_up: case in::pad_device:
      return {"call(_,_,_)", 3};
    default: return {nullptr, 0};
  }
}

void set_num(WrenVM* vm, int slot, double v) { wrenSetSlotDouble(vm, slot, std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v); }
void set_text(WrenVM* vm, int slot, const char* bytes, size_t length) {
  if (bytes && length)
    wrenSetSlotBytes(vm, slot, bytes, length);
  else
    wrenSetSlotNull(vm, slot);
}

// A raw listener's arguments from slot 1 on.
void write_raw_args(WrenVM* vm, const in::InputEvent& e) {
  switch (e.type) {
    case in::key_down:
      set_num(vm, 1, e.key), set_num(vm, 2, (i16)e.scancode), wrenSetSlotBool(vm, 3, e.repeat != 0),
          set_num(vm, 4, (u32)e.mods);
      break;
    case in::key_up: set_num(vm, 1, e.key), set_num(vm, 2, (i16)e.scancode), set_num(vm, 3, (u32)e.mods); break;
    case in::text:
      set_text(vm, 1, e.text, strnlen(e.text, sizeof(e.text))), set_num(vm, 2, (double)e.text_start),
          set_num(vm, 3, (double)e.text_length), set_num(vm, 4, sign8(e.text_kind));
      break;
    case in::mouse_down:
    case in::mouse_up: set_num(vm, 1, e.mouse_x), set_num(vm, 2, e.mouse_y), set_num(vm, 3, sign8(e.mouse_button)); break;
    case in::mouse_move:
      set_num(vm, 1, e.mouse_x), set_num(vm, 2, e.mouse_y), set_num(vm, 3, e.mouse_x_rel), set_num(vm, 4, e.mouse_y_rel);
      break;
    case in::mouse_wheel: set_num(vm, 1, e.wheel_x), set_num(vm, 2, e.wheel_y); break;
    case in::touch_down:
    case in::touch_up: set_num(vm, 1, e.touch_x), set_num(vm, 2, e.touch_y), set_num(vm, 3, (double)e.touch_id); break;
    case in::touch_move:
      set_num(vm, 1, e.touch_x), set_num(vm, 2, e.touch_y), set_num(vm, 3, e.touch_dx), set_num(vm, 4, e.touch_dy),
          set_num(vm, 5, (double)e.touch_id);
      break;
    case in::pad_axis:
      set_num(vm, 1, sign8(e.gamepad)), set_num(vm, 2, sign8(e.gamepad_axis)), set_num(vm, 3, e.gamepad_value);
      break;
    case in::pad_down:
    case in::pad_up:
      set_num(vm, 1, sign8(e.gamepad)), set_num(vm, 2, sign8(e.gamepad_button)), set_num(vm, 3, e.gamepad_value);
      break;
    case in::pad_device:
      set_num(vm, 1, sign8(e.gamepad)),
          set_text(vm, 2, e.gamepad_name, e.gamepad_name ? strnlen(e.gamepad_name, 4096) : 0),
          set_num(vm, 3, sign8(e.gamepad_change));
      break;
    default: break;
  }
}

void listen_named(WrenVM* vm, ID32 event, ID32 node, int fn_slot) {
  std::shared_ptr<ScriptFunction> fn = make_script_function(vm, fn_slot, "call(_)");
  u32 handle = in::listen_for_event(event, node, [fn](in::InputType type) {
    if (!fn->prepare(2)) return;
    wrenSetSlotDouble(fn->vm, 1, (double)type);
    fn->invoke("operator()");
  });
  wrenSetSlotDouble(vm, 0, (double)handle);
}

// --- foreign methods -----------------------------------------------------------------------

void vorn_input_Input_set_events(WrenVM* vm) {
  if (g.events || g.vm) return;  // bound once for the life of the VM
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST || wrenGetListCount(vm, 1) < (int)kEventsListLength) {
    spdlog::error("vorn / input / Input.set_events needs a list of at least {} elements; not bound\n",
                  kEventsListLength);
    return;
  }
  g.vm = vm;
  g.receiver = wrenGetSlotHandle(vm, 0);
  g.events = wrenGetSlotHandle(vm, 1);
  g.internal_events = wrenMakeCallHandle(vm, "internal_events()");
  g.tick = wrenMakeCallHandle(vm, "tick()");
  g.tick_pre = wrenMakeCallHandle(vm, "tick_pre()");
  g.tick_post = wrenMakeCallHandle(vm, "tick_post()");
  g.graph_updated = wrenMakeCallHandle(vm, "internal_graph_updated(_)");
  g.refused = false;
}

void define_event_codes(WrenVM* vm, bool with_codes) {
  u8 kind = (u8)slot_i32(vm, 1);
  ID32 name = slot_name(vm, 2);
  if (!with_codes || wrenGetSlotType(vm, 3) != WREN_TYPE_LIST) {
    in::define_event(name, kind);
    return;
  }
  wrenEnsureSlots(vm, 5);
  int count = wrenGetListCount(vm, 3);
  std::vector<i32> codes((size_t)count);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 3, i, 4);
    codes[(size_t)i] = slot_i32(vm, 4);
  }
  in::define_event(name, kind, codes.data(), (u32)count);
}

void vorn_input_Input_define_event_codes(WrenVM* vm) { define_event_codes(vm, true); }
void vorn_input_Input_define_event(WrenVM* vm) { define_event_codes(vm, false); }
void vorn_input_Input_undefine_event_kind(WrenVM* vm) {
  u8 kind = (u8)slot_i32(vm, 1);
  in::undefine_event(slot_name(vm, 2), kind);
}
void vorn_input_Input_undefine_event(WrenVM* vm) { in::undefine_event(slot_name(vm, 1)); }

void vorn_input_Input_listen_for_event(WrenVM* vm) {
  ID32 event = slot_name(vm, 1);
  listen_named(vm, event, slot_name(vm, 2), 3);
}
void vorn_input_Input_listen_for_event_any(WrenVM* vm) { listen_named(vm, slot_name(vm, 1), in::id_any, 2); }
void vorn_input_Input_unlisten_for_event(WrenVM* vm) { in::unlisten_for_event((u32)io::slot_i64(vm, 1)); }
void vorn_input_Input_unlisten_for_event_any(WrenVM* vm) {
  spdlog::warn("input / unlisten_for_event(name, fn) is deprecated, capture the id from listen_for_event and use "
               "unlisten_for_event(id)\n");
  in::unlisten_for_event(slot_name(vm, 1), in::id_any);
}
void vorn_input_Input_unlisten_for_event_at(WrenVM* vm) {
  spdlog::warn("input / unlisten_for_event(name, node, fn) is deprecated, capture the id from listen_for_event and "
               "use unlisten_for_event(id)\n");
  ID32 event = slot_name(vm, 1);
  in::unlisten_for_event(event, slot_name(vm, 2));
}

void vorn_input_Input_listen_for_at(WrenVM* vm) {
  u8 type = (u8)slot_i32(vm, 1);
  ID32 node = slot_name(vm, 2);
  RawCall shape = raw_call(type);
  if (!shape.signature) {
    wrenSetSlotDouble(vm, 0, 0.0);  // no input type of that code: nothing to listen to
    return;
  }
  std::shared_ptr<ScriptFunction> fn = make_script_function(vm, 3, shape.signature);
  u32 handle = in::listen_for_at(type, node, [fn, shape](const in::InputEvent& e) {
    if (!fn->prepare(shape.args + 1)) return;
    write_raw_args(fn->vm, e);
    fn->invoke("call_raw_wren_fn");
  });
  wrenSetSlotDouble(vm, 0, (double)handle);
}
void vorn_input_Input_unlisten(WrenVM* vm) { in::unlisten((u32)io::slot_i64(vm, 1)); }
void vorn_input_Input_unlisten_at(WrenVM* vm) {
  spdlog::warn("input / unlisten(type, node, fn) is deprecated, capture the id from listen_for and use unlisten(id)\n");
  u8 type = (u8)slot_i32(vm, 1);
  in::unlisten(type, slot_name(vm, 2));
}
void vorn_input_Input_unlisten_any(WrenVM* vm) {
  spdlog::warn("input / unlisten(type, fn) is deprecated, capture the id from listen_for and use unlisten(id)\n");
  in::unlisten((u8)slot_i32(vm, 1), in::id_any);
}

template <bool (*Query)(ID32, ID32)>
void event_query(WrenVM* vm) {
  ID32 event = slot_name(vm, 1);
  wrenSetSlotBool(vm, 0, Query(event, slot_name(vm, 2)));
}

void vorn_input_Input_apply_graph(WrenVM* vm) {
  u32 handle = (u32)io::slot_i64(vm, 1);
  bool clear = io::slot_bool(vm, 2);
  spdlog::debug("[input] Input.apply_graph handle={} clear={}\n", handle, clear);
  if (clear) in::clear_graph();
  apply_asset(handle);
}

void vorn_input_Input_unapply_graph(WrenVM* vm) {
  u32 handle = (u32)io::slot_i64(vm, 1);
  spdlog::debug("[input] Input.unapply_graph handle={}\n", handle);
  unapply_asset(handle);
}

constexpr Entry kEvents[] = {
    {"set_events(_)", vorn_input_Input_set_events},
    {"define_event(_,_,_)", vorn_input_Input_define_event_codes},
    {"define_event(_,_)", vorn_input_Input_define_event},
    {"undefine_event(_,_)", vorn_input_Input_undefine_event_kind},
    {"undefine_event(_)", vorn_input_Input_undefine_event},
    {"listen_for_event(_,_,_)", vorn_input_Input_listen_for_event},
    {"listen_for_event(_,_)", vorn_input_Input_listen_for_event_any},
    {"unlisten_for_event(_)", vorn_input_Input_unlisten_for_event},
    {"unlisten_for_event(_,_)", vorn_input_Input_unlisten_for_event_any},
    {"unlisten_for_event(_,_,_)", vorn_input_Input_unlisten_for_event_at},
    {"listen_for_(_,_,_)", vorn_input_Input_listen_for_at},
    {"unlisten(_)", vorn_input_Input_unlisten},
    {"unlisten(_,_,_)", vorn_input_Input_unlisten_at},
    {"unlisten(_,_)", vorn_input_Input_unlisten_any},
    {"event_active(_,_)", event_query<in::event_active>},
    {"event_began(_,_)", event_query<in::event_began>},
    {"event_ended(_,_)", event_query<in::event_ended>},
    {"apply_graph(_,_)", vorn_input_Input_apply_graph},
    {"unapply_graph(_)", vorn_input_Input_unapply_graph},
};

// --- input-map assets ----------------------------------------------------------------------

// The text of an id (interned again so it shows as text), "" for 0 or an unknown id.
const char* id_text(ID32 id) {
  const char* text = id ? strings::find(id) : nullptr;
  return text ? text : "";
}

// The data row of an input-map asset; invalid when the type has no block or no row for it.
assets::AssetView asset_row(u32 handle) {
  vorn::blocks::BlockStruct block = assets::get_block(kInputAssetType);
  if (!vorn::blocks::valid_block(block)) return {};
  vorn::blocks::BlockInstance row = vorn::blocks::get_instance(block, handle);
  return vorn::blocks::valid_instance(block, row) ? assets::AssetView(block, row) : assets::AssetView{};
}

// The names of an array field mapped to codes; `found` filters names the lookup does not know
// (logged with the warning's noun), otherwise every name is kept.
using CodeOf = i32 (*)(const char* name, bool* found);
void define_from_names(const assets::AssetView& v, ID32 key, u8 kind, const char* event, const char* debug_noun,
                       const char* missing_noun, CodeOf code_of) {
  i32 count = rows::row_count(v, key);
  if (count <= 0) return;
  std::vector<i32> codes;
  for (i32 i = 0; i < count; ++i) {
    ID32 name_id = rows::row_id_value(rows::row_value(v, key, i));
    const char* name = name_id ? strings::find(name_id) : nullptr;
    bool found = true;
    i32 code = code_of(name ? name : "", &found);
    if (missing_noun && (!found || !name)) {
      spdlog::warn("vorn / input / mapping `{}` has no {} named `{}`, binding skipped\n", event, missing_noun,
                   name ? name : "(null)");
      continue;
    }
    spdlog::debug("[input]     {} `{}` -> {}\n", debug_noun, name ? name : "", code);
    codes.push_back(code);
  }
  if (!codes.empty()) in::define_event(strings::add(event), kind, codes.data(), (u32)codes.size());
}

i32 key_code(const char* name, bool*) { return in::keycode_from_name(name); }
i32 mouse_code(const char* name, bool*) { return in::mouse_button_from_name(name); }
i32 pad_button_code(const char* name, bool* found) { return in::gamepad_button_from_name(name, found); }
i32 pad_axis_code(const char* name, bool* found) { return in::gamepad_axis_from_name(name, found); }

// OR of the channel bits of the names in an array field.
u16 channel_mask(const assets::AssetView& v, ID32 key) {
  u16 mask = 0;
  i32 count = rows::row_count(v, key);
  for (i32 i = 0; i < count; ++i) mask |= in::channel_from_name(id_text(rows::row_id_value(rows::row_value(v, key, i))));
  return mask;
}

constexpr ID32 kMap = core::id32("map");
constexpr ID32 kNodes = core::id32("nodes");
constexpr ID32 kName = core::id32("name");

void apply_nodes(const assets::AssetView& row) {
  i32 nodes = rows::row_count(row, kNodes);
  for (i32 i = 0; i < nodes; ++i) {
    assets::AssetView n = row.object(kNodes, (u32)i);
    const char* name = id_text(rows::row_id(n, kName, 0));
    std::string where = id_text(rows::row_id(n, core::id32("where"), 0));
    in::InputNode node;
    node.id = strings::add(name);
    node.channels = channel_mask(n, core::id32("channels"));
    node.plus = channel_mask(n, core::id32("plus"));
    node.minus = channel_mask(n, core::id32("minus"));
    spdlog::debug("[input]   node `{}` where=`{}` channels={} plus={} minus={}\n", name, where, node.channels, node.plus,
                  node.minus);
    if (node.id == in::id_all || node.id == in::id_any) continue;
    if (where == "back") {
      in::define_node_back(node);
    } else if (where == "front") {
      in::define_node_front(node);
    } else if (where.rfind("before: ", 0) == 0) {
      ID32 other = strings::add(where.c_str() + 8);
      if (other != in::id_all && other != in::id_any && in::node_defined(other)) in::define_node_before(other, node);
    } else if (where.rfind("after: ", 0) == 0) {
      ID32 other = strings::add(where.c_str() + 7);
      if (other != in::id_all && in::node_defined(other)) in::define_node_after(other, node);
    }
  }
}

void log_graph() {
  const vn::Array<in::InputNode>& nodes = in::nodes();
  spdlog::debug("[input] graph now has {} nodes\n", nodes.count);
  for (const in::InputNode& n : nodes)
    spdlog::debug("[input]   graph node `{}` channels={} plus={} minus={}\n", id_text(n.id), n.channels, n.plus,
                  n.minus);
}

void load_input_assets(ID32 type, const vn::Array<ID32>& ids) {
  for (ID32 id : ids) assets::set_handle(type, id, id);
}

void release_other_vm(WrenVM* vm) {
  if (vm != script::vm()) release_vm(vm);
}

}  // namespace

VORN_IO_SECTION(input_bindings, "input", nullptr, nullptr, release_other_vm);

const io::Entry* event_entries(u32* count) {
  *count = (u32)(sizeof(kEvents) / sizeof(kEvents[0]));
  return kEvents;
}

bool bound() { return g.vm != nullptr; }

void apply_asset(u32 handle) {
  assets::AssetView row = asset_row(handle);
  i32 maps = rows::row_count(row, kMap), nodes = rows::row_count(row, kNodes);
  spdlog::debug("[input] apply asset id={} maps={} nodes={}\n", handle, maps, nodes);
  for (i32 i = 0; i < maps; ++i) {
    assets::AssetView m = row.object(kMap, (u32)i);
    std::string event = id_text(rows::row_id(m, kName, 0));
    ID32 id = strings::add(event.c_str());
    spdlog::debug("[input]   event `{}`\n", event);
    if (!m.valid) continue;
    define_from_names(m, core::id32("keys"), in::binding_key, event.c_str(), "key", nullptr, key_code);
    define_from_names(m, core::id32("mouse"), in::binding_mouse, event.c_str(), "mouse", nullptr, mouse_code);
    if (rows::row_bool(m, core::id32("mouse_axis"), false)) {
      spdlog::debug("[input]     mouse_axis\n");
      in::define_event(id, in::binding_mouse_axis);
    }
    if (rows::row_bool(m, core::id32("touch"), false)) {
      spdlog::debug("[input]     touch\n");
      in::define_event(id, in::binding_touch);
    }
    if (rows::row_bool(m, core::id32("touch_axis"), false)) {
      spdlog::debug("[input]     touch_axis\n");
      in::define_event(id, in::binding_touch_axis);
    }
    define_from_names(m, core::id32("gamepad"), in::binding_gamepad_button, event.c_str(), "gamepad button",
                      "gamepad button", pad_button_code);
    define_from_names(m, core::id32("gamepad_axes"), in::binding_gamepad_axis, event.c_str(), "gamepad axis",
                      "gamepad axis", pad_axis_code);
  }
  if (row.valid) apply_nodes(row);
  log_graph();
}

void unapply_asset(u32 handle) {
  assets::AssetView row = asset_row(handle);
  if (!row.valid) return;
  i32 maps = rows::row_count(row, kMap), nodes = rows::row_count(row, kNodes);
  for (i32 i = 0; i < maps; ++i)
    in::undefine_event(strings::add(id_text(rows::row_id(row.object(kMap, (u32)i), kName, 0))));
  for (i32 i = 0; i < nodes; ++i) {
    ID32 id = strings::add(id_text(rows::row_id(row.object(kNodes, (u32)i), kName, 0)));
    if (id != in::id_all && id != in::id_any) in::undefine_node(id);
  }
}

void init() {
  if (!assets::initialized()) return;
  if (!assets::has_loader(kInputAssetType))
    assets::register_loader(kInputAssetType, [](ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) {
      load_input_assets(type, rows);
    });
  static bool compiler = false;
  if (!compiler) {
    compiler = true;
    assets::AssetCompiler c;
    c.type = "input_row";
    c.version = "1";
    c.extensions = "vn";
    c.subtype = "input";
    c.output_type = "vorn: type/input.asset";
    c.row_block = kInputRowBlock;
    assets::register_compiler(std::move(c));
  }
}

void ready() {
  if (g_jobs[0]) return;
  g_jobs[0] = frame::tick_on(frame::kSectionInternal, [](double) { tick_events(); }, 0.0f);
  g_jobs[1] = frame::tick_on(frame::kSectionInternal, [](double) { tick_script(); }, 0.0f);
  g_jobs[2] = frame::tick_on(frame::kSectionEnd, [](double) { tick_graph_changes(); }, 0.0f);
}

void tick_events() {
  if (!g.vm) return;
  profiler::push("vorn::script::input::tick_events");
  const vn::Array<in::InputEvent>& list = in::events();
  if (list_ready())
    for (u32 i = 0; i < kEventsListLength; ++i) put_number(i, 0.0);
  u64 n = list.count;
  for (u64 start = 0; start < n; start += kEventsPerBatch) send_events(list, start);
  if (n > 0) {
    in::dispatch_events(list);
    in::process_events(list);
    if (g.vm) call_receiver_method(g.tick_pre, "tick_events");
  }
  profiler::pop();
}

void tick_script() {
  if (!g.vm) return;
  profiler::push("vorn::script::input::tick_script");
  call_receiver_method(g.tick, "tick_script");
  profiler::pop();
}

void tick_graph_changes() {
  if (!g.vm) return;
  profiler::push("vorn::script::input::tick_graph_changes");
  if (in::graph_changed()) {
    wrenEnsureSlots(g.vm, 3);
    wrenSetSlotHandle(g.vm, 0, g.receiver);
    wrenSetSlotNewList(g.vm, 1);
    for (const in::InputNode& node : in::nodes()) {
      wrenSetSlotDouble(g.vm, 2, (double)node.id);
      wrenInsertInList(g.vm, 1, -1, 2);
    }
    call(g.vm, g.graph_updated, "send_graph_nodes");
    in::sort_listeners();
  }
  if (g.vm) call_receiver_method(g.tick_post, "tick_graph_changes");
  profiler::pop();
}

void destroy() {
  if (!g.vm) return;
  WrenVM* vm = g.vm;
  for (WrenHandle* h : {g.receiver, g.events, g.internal_events, g.tick, g.tick_pre, g.tick_post, g.graph_updated})
    if (h) wrenReleaseHandle(vm, h);
  g = InputBindings{};
}

void release_vm(WrenVM* vm) {
  if (vm && g.vm == vm) destroy();
}

}  // namespace vorn::script::input
