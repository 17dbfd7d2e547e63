// Input of "vorn: input", first half: the binder, device state queries, mouse and cursor
// control, and the input graph with its channels. Events, listeners, the jobs and input-map
// assets are in vorn.script.input.events.cpp.

#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::input {

namespace {

using io::Entry;
using io::slot_bool;
using io::slot_i32;

// Aborts the fiber with the format filled with the node's name (at most 4096 bytes).
void abort_named(WrenVM* vm, const char* format, const char* name) {
  char text[4096];
  snprintf(text, sizeof(text), format, name);
  abort_fiber(vm, text);
}

// --- state ---------------------------------------------------------------------------------

template <bool (*Query)(i32)>
void state_query(WrenVM* vm) {
  wrenSetSlotBool(vm, 0, Query(slot_i32(vm, 1)));
}

template <bool (*Query)(i32, i32)>
void pad_query(WrenVM* vm) {
  wrenSetSlotBool(vm, 0, Query(slot_i32(vm, 1), slot_i32(vm, 2)));
}

void vorn_input_Input_mouse_state_wheel(WrenVM* vm) {
  vorn::input::WheelState w = vorn::input::mouse_state_wheel();
  double values[2] = {(double)w.x, (double)w.y};
  write_number_list(vm, values, 2);
}

template <i32 (*Read)()>
void mouse_read(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)Read());
}

void vorn_input_Input_gamepad_state_axis(WrenVM* vm) {
  i32 pad = slot_i32(vm, 1), axis = slot_i32(vm, 2);
  // The engine's state holds 32 of each; other indices are refused with its text.
  if (pad < 0 || pad >= (i32)vorn::input::kMaxGamepads) {
    abort_fiber(vm, "The gamepad index is outside of the valid range");
    return;
  }
  if (axis < 0 || axis >= (i32)vorn::input::kMaxGamepadAxes) {
    abort_fiber(vm, "The axis index is outside of the valid range");
    return;
  }
  wrenSetSlotDouble(vm, 0, vorn::input::gamepad_state_axis(pad, axis));
}

// --- cursor and mouse ----------------------------------------------------------------------

void vorn_input_Input_set_mouse_system_cursor(WrenVM* vm) {
  i32 cursor = slot_i32(vm, 1);
  if (cursor < 0 || cursor >= runtime::game::bind::kSystemCursorCount) return;
  runtime::game::bind::set_mouse_system_cursor(cursor);
}

void vorn_input_Input_push_mouse_system_cursor(WrenVM* vm) {
  i32 cursor = slot_i32(vm, 1);
  if (cursor < 0 || cursor >= runtime::game::bind::kSystemCursorCount) return;
  const char* owner = nullptr;
  int length = 0;
  owner = io::slot_bytes(vm, 2, &length);
  runtime::push_mouse_system_cursor(cursor, (i32)core::hash_32(owner ? owner : "", (u32)length), slot_i32(vm, 3));
}

void vorn_input_Input_pop_mouse_system_cursor(WrenVM* vm) {
  int length = 0;
  const char* owner = io::slot_bytes(vm, 1, &length);
  runtime::pop_mouse_system_cursor((i32)core::hash_32(owner ? owner : "", (u32)length));
}

void vorn_input_Input_set_mouse_cursor(WrenVM* vm) {
  u64 tagged = io::slot_u64(vm, 1);
  if (tagged != 0 && !core::check_tag(tagged, core::Tag::image)) {
    abort_fiber(vm, "invalid image");
    return;
  }
  vorn::render::Image image = (vorn::render::Image)(u32)tagged;
  i32 hot_x = slot_i32(vm, 2), hot_y = slot_i32(vm, 3);
  if (image && vorn::render::image::valid(image) &&
      vorn::render::image::get_desc(image).format != (u32)vorn::render::PixelFormat::rgba8Unorm &&
      vorn::render::image::get_desc(image).format != (u32)vorn::render::PixelFormat::rgba8Unorm_srgb) {
    spdlog::warn("vorn / input / mouse / failed to set cursor, expected an rgba8Unorm image!\n");
    return;
  }
  i32 width = 0, height = 0, bytes = 0;
  char* pixels = image ? vorn::render::image::get_bytes(image, &bytes, 0) : nullptr;
  if (image) vorn::render::image::get_size(image, &width, &height);
  // Too few bytes for the size is the same failure as none.
  bool whole = pixels && width > 0 && height > 0 && (i64)bytes >= (i64)width * height * 4;
  runtime::game::bind::set_mouse_cursor_pixels(whole ? (const u8*)pixels : nullptr, width, height, hot_x, hot_y);
  free(pixels);
}

void vorn_input_Input_set_mouse_pos(WrenVM* vm) { runtime::game::bind::set_mouse_pos(slot_i32(vm, 1), slot_i32(vm, 2)); }
void vorn_input_Input_set_mouse_visible(WrenVM* vm) { runtime::game::bind::set_mouse_visible(slot_bool(vm, 1)); }
void vorn_input_Input_set_mouse_capture(WrenVM* vm) {
  runtime::game::bind::set_mouse_capture(slot_bool(vm, 1));
  vorn::input::set_mouse_x_rel(0);
  vorn::input::set_mouse_y_rel(0);
}
void vorn_input_Input_get_mouse_capture(WrenVM* vm) { wrenSetSlotBool(vm, 0, runtime::game::bind::get_mouse_capture()); }

// --- graph ---------------------------------------------------------------------------------

enum class Place { front, back, after, before };

// The node of the define methods from its first slot on.
vorn::input::InputNode node_at(WrenVM* vm, int slot, ID32 id) {
  vorn::input::InputNode n;
  n.id = id;
  n.user = (u8)slot_i32(vm, slot + 1);
  n.channels = (u16)slot_i32(vm, slot + 2);
  n.plus = (u16)slot_i32(vm, slot + 3);
  n.minus = (u16)slot_i32(vm, slot + 4);
  return n;
}

// Why the engine would refuse to place a node next to `other`, or null when it places it.
const char* placement_refusal(Place place, ID32 other) {
  using namespace vorn::input;
  if (place == Place::before) {
    if (other == id_all) return "no nodes can exist before `all`";
    if (other == id_any) return "no nodes can exist before `any`";
    if (!node_defined(other)) return "The specified node to add before doesn't exist";
  }
  if (place == Place::after) {
    if (other == id_all) return "no nodes can exist before `any`";
    if (!node_defined(other)) return "after_node_not_found";
  }
  return nullptr;
}

template <Place P>
void define_node(WrenVM* vm) {
  bool anchored = P == Place::after || P == Place::before;
  int slot = anchored ? 2 : 1;
  ID32 other = anchored ? slot_name(vm, 1) : 0;
  const char* name = "";
  ID32 id = slot_name(vm, slot, &name);
  if (id == vorn::input::id_all || id == vorn::input::id_any) {
    abort_named(vm, "node with id `%s` is reserved", name);
    return;
  }
  if (const char* refusal = anchored ? placement_refusal(P, other) : nullptr) {
    abort_fiber(vm, refusal);
    return;
  }
  vorn::input::InputNode node = node_at(vm, slot, id);
  switch (P) {
    case Place::front: vorn::input::define_node_front(node); break;
    case Place::back: vorn::input::define_node_back(node); break;
    case Place::after: vorn::input::define_node_after(other, node); break;
    case Place::before: vorn::input::define_node_before(other, node); break;
  }
}

void vorn_input_Input_undefine_node(WrenVM* vm) {
  const char* name = "";
  ID32 id = slot_name(vm, 1, &name);
  if (id == vorn::input::id_all || id == vorn::input::id_any) {
    abort_named(vm, "node with id `%s` cannot be removed", name);
    return;
  }
  vorn::input::undefine_node(id);
}

void vorn_input_Input_node_defined(WrenVM* vm) { wrenSetSlotBool(vm, 0, vorn::input::node_defined(slot_name(vm, 1))); }

void vorn_input_Input_clear_graph(WrenVM*) {
  spdlog::debug("[input] Input.clear_graph\n");
  vorn::input::clear_graph();
}

void vorn_input_Input_channels_reach(WrenVM* vm) {
  ID32 node = slot_name(vm, 1);
  wrenSetSlotBool(vm, 0, vorn::input::channels_active((u16)slot_i32(vm, 2), node));
}
void vorn_input_Input_channels_active(WrenVM* vm) {
  wrenSetSlotBool(vm, 0, vorn::input::channels_active(slot_name(vm, 1)));
}

template <u16 (*Read)(ID32)>
void channels_read(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)Read(slot_name(vm, 1)));
}

// The node of slot 1 for a channel edit; false (fiber aborted) for `any`.
bool editable(WrenVM* vm, ID32* out) {
  const char* name = "";
  *out = slot_name(vm, 1, &name);
  if (*out != vorn::input::id_any) return true;
  abort_named(vm, "node with id `%s` is immutable, cannot set it's channel state", name);
  return false;
}

void vorn_input_Input_channels_set(WrenVM* vm) {
  ID32 node;
  if (editable(vm, &node))
    vorn::input::channels_set(node, (u16)slot_i32(vm, 2), (u16)slot_i32(vm, 3), (u16)slot_i32(vm, 4));
}
void vorn_input_Input_channels_add(WrenVM* vm) {
  ID32 node;
  if (editable(vm, &node)) vorn::input::channels_add(node, (u16)slot_i32(vm, 2), (u16)slot_i32(vm, 3));
}
void vorn_input_Input_channels_remove(WrenVM* vm) {
  ID32 node;
  if (editable(vm, &node)) vorn::input::channels_remove(node, (u16)slot_i32(vm, 2), (u16)slot_i32(vm, 3));
}

constexpr Entry kInput[] = {
    {"key_state_down(_)", state_query<vorn::input::key_state_down>},
    {"key_state_pressed(_)", state_query<vorn::input::key_state_pressed>},
    {"key_state_released(_)", state_query<vorn::input::key_state_released>},
    {"scan_state_down(_)", state_query<vorn::input::scan_state_down>},
    {"scan_state_pressed(_)", state_query<vorn::input::scan_state_pressed>},
    {"scan_state_released(_)", state_query<vorn::input::scan_state_released>},
    {"mouse_state_down(_)", state_query<vorn::input::mouse_state_down>},
    {"mouse_state_pressed(_)", state_query<vorn::input::mouse_state_pressed>},
    {"mouse_state_released(_)", state_query<vorn::input::mouse_state_released>},
    {"mouse_state_wheel()", vorn_input_Input_mouse_state_wheel},
    {"mouse_x()", mouse_read<vorn::input::mouse_x>},
    {"mouse_y()", mouse_read<vorn::input::mouse_y>},
    {"mouse_x_rel()", mouse_read<vorn::input::mouse_x_rel>},
    {"mouse_y_rel()", mouse_read<vorn::input::mouse_y_rel>},
    {"set_mouse_system_cursor(_)", vorn_input_Input_set_mouse_system_cursor},
    {"push_mouse_system_cursor(_,_,_)", vorn_input_Input_push_mouse_system_cursor},
    {"pop_mouse_system_cursor(_)", vorn_input_Input_pop_mouse_system_cursor},
    {"set_mouse_cursor(_,_,_)", vorn_input_Input_set_mouse_cursor},
    {"set_mouse_pos(_,_)", vorn_input_Input_set_mouse_pos},
    {"set_mouse_visible(_)", vorn_input_Input_set_mouse_visible},
    {"set_mouse_capture(_)", vorn_input_Input_set_mouse_capture},
    {"get_mouse_capture()", vorn_input_Input_get_mouse_capture},
    {"gamepad_state_down(_,_)", pad_query<vorn::input::gamepad_state_down>},
    {"gamepad_state_pressed(_,_)", pad_query<vorn::input::gamepad_state_pressed>},
    {"gamepad_state_released(_,_)", pad_query<vorn::input::gamepad_state_released>},
    {"gamepad_state_axis(_,_)", vorn_input_Input_gamepad_state_axis},
    {"define_node_front(_,_,_,_,_)", define_node<Place::front>},
    {"define_node_back(_,_,_,_,_)", define_node<Place::back>},
    {"define_node_after(_,_,_,_,_,_)", define_node<Place::after>},
    {"define_node_before(_,_,_,_,_,_)", define_node<Place::before>},
    {"undefine_node(_)", vorn_input_Input_undefine_node},
    {"node_defined(_)", vorn_input_Input_node_defined},
    {"clear_graph()", vorn_input_Input_clear_graph},
    {"channels_active(_,_)", vorn_input_Input_channels_reach},
    {"channels_active(_)", vorn_input_Input_channels_active},
    {"channels_state(_)", channels_read<vorn::input::channels_state>},
    {"channels_at(_)", channels_read<vorn::input::channels_at>},
    {"channels_plus_at(_)", channels_read<vorn::input::channels_plus_at>},
    {"channels_minus_at(_)", channels_read<vorn::input::channels_minus_at>},
    {"channels_set(_,_,_,_)", vorn_input_Input_channels_set},
    {"channels_add(_,_,_)", vorn_input_Input_channels_add},
    {"channels_remove(_,_,_)", vorn_input_Input_channels_remove},
};

struct Installer {
  Installer() { set_method_binder(Binder::input, bind_method); }
};
Installer g_installer;

}  // namespace

ID32 slot_name(WrenVM* vm, int slot, const char** text) {
  int length = 0;
  const char* bytes = io::slot_bytes(vm, slot, &length);
  if (text) *text = bytes ? bytes : "";
  return strings::add(bytes ? bytes : "", (u32)length);
}

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool is_static,
                                const char* signature) {
  if (WrenForeignMethodFn fn = io::find_entry(kInput, signature)) return fn;
  u32 count = 0;
  const Entry* events = event_entries(&count);
  if (WrenForeignMethodFn fn = io::find_entry(events, count, signature)) return fn;
  // Matched by signature alone; a miss is reported as the host reports unbound methods.
  spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n",
                module ? module : "", class_name ? class_name : "", is_static, signature ? signature : "");
  return nullptr;
}

}  // namespace vorn::script::input
