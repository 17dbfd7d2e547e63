// The plugin table "input": key, mouse and gamepad state, the frame's events as a view, the
// input graph, named events, injected events and the name tables. The event and node records
// are the engine's bytes. Listeners a plugin hands in are its registrations while the engine
// holds them (the guard in each wrapper forgets them when the engine drops it; unload removes
// what is left). A null function is accepted with one warning and never called.

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"

namespace vorn::plugin {

namespace {

namespace in = vorn::input;

static_assert(core::id32("input") == VN_INPUT_ID);
static_assert(sizeof(vnInputEvent) == sizeof(in::InputEvent) && sizeof(vnInputEvent) == 192);
static_assert(offsetof(vnInputEvent, timestamp) == offsetof(in::InputEvent, timestamp) &&
              offsetof(vnInputEvent, repeat) == offsetof(in::InputEvent, repeat) &&
              offsetof(vnInputEvent, key) == offsetof(in::InputEvent, key) &&
              offsetof(vnInputEvent, scancode) == offsetof(in::InputEvent, scancode) &&
              offsetof(vnInputEvent, modifiers) == offsetof(in::InputEvent, mods) &&
              offsetof(vnInputEvent, text) == offsetof(in::InputEvent, text) &&
              offsetof(vnInputEvent, text_start) == offsetof(in::InputEvent, text_start) &&
              offsetof(vnInputEvent, text_kind) == offsetof(in::InputEvent, text_kind) &&
              offsetof(vnInputEvent, mouse_button) == offsetof(in::InputEvent, mouse_button) &&
              offsetof(vnInputEvent, mouse_dy) == offsetof(in::InputEvent, mouse_y_rel) &&
              offsetof(vnInputEvent, wheel_x) == offsetof(in::InputEvent, wheel_x) &&
              offsetof(vnInputEvent, touch_finger) == offsetof(in::InputEvent, touch_id) &&
              offsetof(vnInputEvent, touch_dy) == offsetof(in::InputEvent, touch_dy) &&
              offsetof(vnInputEvent, gamepad) == offsetof(in::InputEvent, gamepad) &&
              offsetof(vnInputEvent, gamepad_axis) == offsetof(in::InputEvent, gamepad_axis) &&
              offsetof(vnInputEvent, gamepad_value) == offsetof(in::InputEvent, gamepad_value) &&
              offsetof(vnInputEvent, device_change) == offsetof(in::InputEvent, gamepad_change) &&
              offsetof(vnInputEvent, device_name) == offsetof(in::InputEvent, gamepad_name));
static_assert(sizeof(vnInputNode) == sizeof(in::InputNode) && offsetof(vnInputNode, user) == offsetof(in::InputNode, user) &&
              offsetof(vnInputNode, channels) == offsetof(in::InputNode, channels) &&
              offsetof(vnInputNode, plus) == offsetof(in::InputNode, plus) &&
              offsetof(vnInputNode, minus) == offsetof(in::InputNode, minus));
static_assert(VN_INPUT_TYPE_COUNT == in::kInputTypeCount && (u32)VN_INPUT_GAMEPAD_DEVICE == (u32)in::pad_device);

in::InputNode input_node_in(const vnInputNode* node) {
  in::InputNode n;
  if (node) memcpy((void*)&n, node, sizeof n);
  return n;
}

// A view over an engine array: one static record per entry, rebuilt on every call.
template <typename T>
const vnRange* input_view(vnRange& range, const vn::Array<T>& items) {
  range = vnRange{(void*)items.items, items.count, 0, sizeof(T)};
  return &range;
}

void input_remove_type_listener(u32, u32 handle) { in::unlisten(handle); }
void input_remove_event_listener(u32, u32 handle) { in::unlisten_for_event(handle); }

// `node` 0 listens through listen_for, at "any".
u32 input_listen_entry(vnInputType type, vnID32 node, vnInputListenerFn fn, void* user, const char* entry) {
  if (!fn) warn_null_callback(entry);
  auto guard = held_guard(input_remove_type_listener, 0);
  in::InputEventFn wrapped = [fn, user, guard](const in::InputEvent& e) {
    if (fn) fn((const vnInputEvent*)&e, user);
  };
  const u8 kind = (u32)type < 256 ? (u8)type : (u8)255;
  u32 h = node ? in::listen_for_at(kind, node, std::move(wrapped)) : in::listen_for(kind, std::move(wrapped));
  keep_registration(guard, (const void*)fn, h);
  return h;
}

u32 input_listen_event_entry(vnID32 event, vnID32 node, vnInputEventFn fn, void* user) {
  if (!fn) warn_null_callback("input_listen_for_event");
  auto guard = held_guard(input_remove_event_listener, 0);
  u32 h = in::listen_for_event(event, node, [fn, user, guard](in::InputType type) {
    if (fn) fn((vnInputType)type, user);
  });
  keep_registration(guard, (const void*)fn, h);
  return h;
}

void input_define_with(vnID32 event, vnID32 kind, const vnRange* inputs) {
  vn::Array<i32> codes = temp_array<i32>();
  if (copy_in(inputs, codes, "input_define_event")) in::define_event(event, (u8)kind, codes);
}

// The plugin's records are copied; a kind the engine does not know is refused, and no
// pointer of the plugin's (the device name) nor an unterminated text reaches the engine.
void input_process_copies(const vnRange* events) {
  vn::Array<in::InputEvent> list = temp_array<in::InputEvent>();
  if (!copy_in(events, list, "input_process_events")) return;
  for (in::InputEvent& e : list) {
    if (e.type >= in::kInputTypeCount) {
      spdlog::error("vorn / plugin / input_process_events: event kind {} is not an input kind, nothing done\n", e.type);
      return;
    }
    e.gamepad_name = nullptr;
    e.text[in::kInputEventTextLength - 1] = 0;
  }
  in::process_events(list);
}

void input_send_device(uint8_t pad, uint64_t device, uint8_t change, double timestamp) {
  char name[24];
  snprintf(name, sizeof name, "%llu", (unsigned long long)device);
  in::feed_gamepad_device(pad, name, change, timestamp);
}

}  // namespace

const vnInputTable* input_table(u32 version) {
  static vnRange events_view, nodes_view;
  static const vnInputTable table = {
      [](int k) { return in::key_state_down(k); },
      [](int k) { return in::key_state_pressed(k); },
      [](int k) { return in::key_state_released(k); },
      [](int s) { return in::scan_state_down(s); },
      [](int s) { return in::scan_state_pressed(s); },
      [](int s) { return in::scan_state_released(s); },
      [](int b) { return in::mouse_state_down(b); },
      [](int b) { return in::mouse_state_released(b); },
      [](int b) { return in::mouse_state_pressed(b); },
      []() -> uint64_t {
        in::WheelState w = in::mouse_state_wheel();
        return (u64)(u32)w.x | (u64)(u32)w.y << 32;
      },
      [](int pad, int b) { return in::gamepad_state_down(pad, b); },
      [](int pad, int b) { return in::gamepad_state_released(pad, b); },
      [](int pad, int b) { return in::gamepad_state_pressed(pad, b); },
      [](int pad, int axis) { return (float)in::gamepad_state_axis(pad, axis); },
      [] { return in::mouse_x(); },
      [] { return in::mouse_y(); },
      [] { return in::mouse_x_rel(); },
      [] { return in::mouse_y_rel(); },
      [](int v) { in::set_mouse_x_rel(v); },
      [](int v) { in::set_mouse_y_rel(v); },
      [] { return input_view(events_view, in::events()); },
      [] { return input_view(nodes_view, in::nodes()); },
      []() -> int { return in::graph_changed(); },
      [](const vnInputNode* n) { in::define_node_front(input_node_in(n)); },
      [](const vnInputNode* n) { in::define_node_back(input_node_in(n)); },
      [](vnID32 at, const vnInputNode* n) { in::define_node_after(at, input_node_in(n)); },
      [](vnID32 at, const vnInputNode* n) { in::define_node_before(at, input_node_in(n)); },
      [](vnID32 node) { in::undefine_node(node); },
      [](vnID32 node) { return in::node_defined(node); },
      [] { in::clear_graph(); },
      // The engine's own functions: the graph reads called per frame pay no forwarding call.
      static_cast<bool (*)(u16, ID32)>(&in::channels_active),
      static_cast<bool (*)(ID32)>(&in::channels_active),
      [](vnID32 node) -> uint32_t { return in::channels_state(node); },
      [](vnID32 node) { return in::channels_at(node); },
      [](vnID32 node) { return in::channels_plus_at(node); },
      [](vnID32 node) { return in::channels_minus_at(node); },
      [](vnID32 node, int channels, int plus, int minus) { in::channels_set(node, (u16)channels, (u16)plus, (u16)minus); },
      [](vnID32 node, int plus, int minus) { in::channels_add(node, (u16)plus, (u16)minus); },
      [](vnID32 node, int plus, int minus) { in::channels_remove(node, (u16)plus, (u16)minus); },
      [](int k, uint16_t s, bool repeat, int mods, double ts, int window) { in::feed_key_down(k, s, repeat, mods, ts, window); },
      [](int k, uint16_t s, int mods, double ts, int window) { in::feed_key_up(k, s, mods, ts, window); },
      [](const char* text, int start, int length, bool edit, double ts, int window) {
        in::feed_text(text, start, length, edit ? in::kTextEdit : in::kTextInput, ts, window);
      },
      [](int x, int y, int b, double ts, int window) { in::feed_mouse_down(x, y, (u8)b, ts, window); },
      [](int x, int y, int b, double ts, int window) { in::feed_mouse_up(x, y, (u8)b, ts, window); },
      [](int x, int y, int dx, int dy, double ts, int window) { in::feed_mouse_move(x, y, dx, dy, ts, window); },
      [](double x, double y, double ts, int window) { in::feed_mouse_wheel(x, y, ts, window); },
      [](double x, double y, double dx, double dy, uint64_t f, double ts) { in::feed_touch_down(x, y, dx, dy, (i64)f, ts); },
      [](double x, double y, double dx, double dy, uint64_t f, double ts) { in::feed_touch_up(x, y, dx, dy, (i64)f, ts); },
      [](double x, double y, double dx, double dy, uint64_t f, double ts) { in::feed_touch_move(x, y, dx, dy, (i64)f, ts); },
      [](uint8_t pad, uint8_t axis, double v, double ts) { in::feed_gamepad_axis(pad, axis, v, ts); },
      [](uint8_t pad, uint8_t b, double v, double ts) { in::feed_gamepad_down(pad, b, v, ts); },
      [](uint8_t pad, uint8_t b, double v, double ts) { in::feed_gamepad_up(pad, b, v, ts); },
      input_send_device,
      input_define_with,
      [](vnID32 event, vnID32 kind) { in::define_event(event, (u8)kind); },
      [](vnID32 event, vnID32 kind) { in::undefine_event(event, (u8)kind); },
      [](vnID32 event) { in::undefine_event(event); },
      input_listen_event_entry,
      [](vnHandle32 listener) { return in::unlisten_for_event(listener); },
      [](vnID32 event, vnID32 node) { return in::unlisten_for_event(event, node); },
      input_process_copies,
      [](vnID32 event, vnID32 node) { return in::event_active(event, node); },
      [](vnID32 event, vnID32 node) { return in::event_began(event, node); },
      [](vnID32 event, vnID32 node) { return in::event_ended(event, node); },
      [](const char* name) { return in::keycode_from_name(name); },
      [](int k) { return in::key_name(k); },
      [](const char* name) -> int { return (i16)in::scancode_from_name(name); },
      [](int s) { return in::scancode_name(s); },
      [](const char* name) { return in::mouse_button_from_name(name); },
      [](const char* name) { return in::channel_from_name(name); },
      [](vnInputType type, vnID32 node, vnInputListenerFn fn, void* user) {
        return input_listen_entry(type, node, fn, user, "input_listen_for_at");
      },
      [](vnInputType type, vnInputListenerFn fn, void* user) { return input_listen_entry(type, 0, fn, user, "input_listen_for"); },
      [](vnHandle32 listener) { in::unlisten(listener); },
      [](vnInputType type, vnID32 node) {
        if ((u32)type < in::kInputTypeCount) in::unlisten((u8)type, node);
      },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
