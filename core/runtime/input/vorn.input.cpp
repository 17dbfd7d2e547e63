#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::input {
namespace detail {
State g;
u32 g_reset_tick = 0;
// The window scale applies only while the drawable ratio is exactly 1.
void scale_mouse_position(i32 x, i32 y, f64 scale, f64 ratio, i32* out_x, i32* out_y) {
  *out_x = x;
  *out_y = y;
  if (!(scale > 0.0) || ratio != 1.0) return;
  auto divide = [scale](i32 v) -> i32 {
    f64 q = (f64)v / scale;
    if (q >= 2147483647.0) return 2147483647;
    if (q <= -2147483648.0) return (i32)0x80000000;
    return (i32)q;
  };
  *out_x = divide(x);
  *out_y = divide(y);
}
}  // namespace detail

using detail::g;

namespace {

template <typename T>
vn::Array<T>* new_list(u64 capacity, u32 align = alignof(T)) {
  auto* a = VN_NEW_TAG(g.allocator, "init", vn::Array<T>, g.allocator, align);
  vn::array::set_capacity(*a, capacity);
  return a;
}

template <typename T>
void free_list(vn::Array<T>*& a) {
  if (a) VN_DELETE(g.allocator, a);
  a = nullptr;
}

template <typename T>
bool contains(const vn::Array<T>* a, T value) {
  if (!a) return false;
  for (const T& v : *a)
    if (v == value) return true;
  return false;
}

bool contains(const vn::Array<PadButton>* a, PadButton value) {
  if (!a) return false;
  for (const PadButton& v : *a)
    if (v.pad == value.pad && v.button == value.button) return true;
  return false;
}

// Removes every entry equal to value; the last entry takes a removed one's place.
template <typename T, typename Eq>
void remove_all(vn::Array<T>* a, Eq equal) {
  if (!a) return;
  for (u64 i = 0; i < a->count;) {
    if (equal(a->items[i]))
      vn::array::remove_swap(*a, i);
    else
      ++i;
  }
}

InputEvent make_event(InputType type, f64 timestamp) {
  InputEvent e;
  e.type = type;
  e.timestamp = timestamp;
  return e;
}

void queue(const InputEvent& e) {
  if (g.events) vn::array::push(*g.events, e);
}

void store_mouse_position(i32 x, i32 y) {
  f64 scale = config::initialized() ? config::get_number("vorn.window.scale", 0.0) : 0.0;
  f64 ratio = scale > 0.0 ? runtime::game::bind::drawable_ratio() : 0.0;
  detail::scale_mouse_position(x, y, scale, ratio, &g.mouse_x, &g.mouse_y);
}

i16 narrow16(i32 v) { return (i16)(u16)(u32)v; }

bool check_pad_axis(i32 pad, i32 axis, const char* operation) {
  if (!(axis >= 0 && axis < (i32)kMaxGamepadAxes)) {
    spdlog::error("vorn / input / {}: axis >= 0 && axis < 32: The axis index is outside of the valid range ({})\n",
                  operation, axis);
    return false;
  }
  if (!(pad >= 0 && pad < (i32)kMaxGamepads)) {
    spdlog::error(
        "vorn / input / {}: gamepad >= 0 && gamepad < 32: The gamepad index is outside of the valid range ({})\n",
        operation, pad);
    return false;
  }
  return true;
}

// Length of the longest prefix of text[0, n) of at most limit bytes that ends on a UTF-8
// character boundary (a lone continuation run is cut at the limit).
u64 utf8_prefix(const char* text, u64 n, u64 limit) {
  if (n <= limit) return n;
  u64 cut = limit;
  while (cut > 0 && ((u8)text[cut] & 0xc0) == 0x80) --cut;
  return cut > 0 ? cut : limit;
}

}  // namespace

// --- module ----------------------------------------------------------------------------------

void init() {
  if (g.allocator) {
    spdlog::warn("vorn / input / init called twice\n");
    return;
  }
  g.allocator = VN_CREATE_SCOPED("input");

  g.events = new_list<InputEvent>(16, 8);
  g.nodes = new_list<InputNode>(8, 4);
  g.keys_held = new_list<i32>(8);
  g.keys_pressed = new_list<i32>(8);
  g.keys_released = new_list<i32>(8);
  g.scans_held = new_list<u16>(8);
  g.scans_pressed = new_list<u16>(8);
  g.scans_released = new_list<u16>(8);
  g.mouse_held = new_list<u8>(8);
  g.mouse_pressed = new_list<u8>(8);
  g.mouse_released = new_list<u8>(8);
  g.pads_held = new_list<PadButton>(8);
  g.pads_pressed = new_list<PadButton>(8);
  g.pads_released = new_list<PadButton>(8);
  g.gamepads = new_list<GamepadAxes>(16, 8);
  g.definitions = new_list<EventDefinition*>(8);
  g.states = new_list<EventState>(8);
  g.event_removals = new_list<u32>(8);
  g.event_calls = new_list<u32>(16);
  g.processing = 0;
  detail::init_listeners();
  g.wheel = {0, 0};
  g.mouse_x = g.mouse_y = 0;
  g.mouse_x_rel = g.mouse_y_rel = 0;

  InputNode all{};
  all.id = id_all;
  all.channels = kAllChannels;
  vn::array::push(*g.nodes, all);
  InputNode any{};
  any.id = id_any;
  any.channels = kAllChannels;
  g.any_index = (u32)vn::array::push(*g.nodes, any);
  g.graph_changed = true;

  // The reset callback outlives shutdown (the runtime tears the sections down); a later
  // init reuses it.
  if (frame::ticks_initialized() && !frame::tick_valid(detail::g_reset_tick))
    detail::g_reset_tick = frame::tick_after(frame::kSectionEnd, [](double) { reset_frame(); }, 0.0f);
}

void shutdown() {
  if (!g.allocator) return;
  free_list(g.events);
  free_list(g.nodes);
  detail::free_definitions();
  free_list(g.definitions);
  free_list(g.states);
  detail::shutdown_listeners();
  free_list(g.event_removals);
  free_list(g.event_calls);
  free_list(g.keys_held);
  free_list(g.keys_pressed);
  free_list(g.keys_released);
  free_list(g.scans_held);
  free_list(g.scans_pressed);
  free_list(g.scans_released);
  free_list(g.mouse_held);
  free_list(g.mouse_pressed);
  free_list(g.mouse_released);
  free_list(g.pads_held);
  free_list(g.pads_pressed);
  free_list(g.pads_released);
  free_list(g.gamepads);
  vn::destroy_scoped(g.allocator);
  g = detail::State{};
}

bool initialized() { return g.allocator != nullptr; }

vn::Allocator* alloc() { return g.allocator; }

void reset_frame() {
  if (!g.allocator) return;
  profiler::push("input.after.end");
  g.graph_changed = false;
  g.wheel = {0, 0};
  g.mouse_x_rel = 0;
  g.mouse_y_rel = 0;
  vn::array::clear(*g.events);
  for (EventState& s : *g.states) {
    s.began = 0;
    s.ended = 0;
  }
  vn::array::clear(*g.keys_pressed);
  vn::array::clear(*g.keys_released);
  vn::array::clear(*g.scans_pressed);
  vn::array::clear(*g.scans_released);
  vn::array::clear(*g.mouse_pressed);
  vn::array::clear(*g.mouse_released);
  vn::array::clear(*g.pads_pressed);
  vn::array::clear(*g.pads_released);
  profiler::pop();
}

void clear_held() {
  if (!g.allocator) return;
  vn::array::clear(*g.keys_held);
  vn::array::clear(*g.scans_held);
  vn::array::clear(*g.mouse_held);
  vn::array::clear(*g.pads_held);
}

vn::Array<InputEvent>& events() {
  static vn::Array<InputEvent> empty;
  return g.events ? *g.events : empty;
}

// --- feed ------------------------------------------------------------------------------------

void feed_key_down(i32 key, u16 scancode, bool repeat, i32 mods, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  InputEvent e = make_event(InputType::key_down, timestamp);
  e.repeat = repeat ? 1 : 0;
  e.key = key;
  e.scancode = scancode;
  e.mods = mods;
  e.window = window;
  if (!repeat) {
    vn::array::push(*g.keys_pressed, key);
    vn::array::push(*g.scans_pressed, scancode);
    vn::array::push_unique(*g.keys_held, key);
    vn::array::push_unique(*g.scans_held, scancode);
  }
  queue(e);
}

void feed_key_up(i32 key, u16 scancode, i32 mods, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  InputEvent e = make_event(InputType::key_up, timestamp);
  e.key = key;
  e.scancode = scancode;
  e.mods = mods;
  e.window = window;
  vn::array::push(*g.keys_released, key);
  vn::array::push(*g.scans_released, scancode);
  remove_all(g.keys_held, [&](i32 v) { return v == key; });
  remove_all(g.scans_held, [&](u16 v) { return v == scancode; });
  queue(e);
}

void feed_text(const char* text, i32 start, i32 length, u8 kind, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  if (!text) text = "";
  u64 n = strlen(text);
  const u64 limit = kInputEventTextLength - 1;
  // A long text (an input method's commit, a paste) goes out as several records.
  u64 at = 0;
  do {
    u64 part = utf8_prefix(text + at, n - at, limit);
    InputEvent e = make_event(InputType::text, timestamp);
    memcpy(e.text, text + at, part);
    e.text[part] = 0;
    e.text_start = start;
    e.text_length = length;
    e.text_kind = kind;
    e.repeat = at > 0 ? 1 : 0;  // continues the text of the record before
    e.window = window;
    spdlog::debug("[input] text type={} text=`{}` start={} length={}\n", kind == kTextEdit ? "edit" : "input", e.text,
                  start, length);
    queue(e);
    at += part;
  } while (at < n);
}

void feed_mouse_down(i32 x, i32 y, u8 button, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  vn::array::push(*g.mouse_pressed, button);
  vn::array::push(*g.mouse_held, button);
  store_mouse_position(x, y);
  InputEvent e = make_event(InputType::mouse_down, timestamp);
  e.mouse_button = button;
  e.mouse_x = narrow16(g.mouse_x);
  e.mouse_y = narrow16(g.mouse_y);
  e.window = window;
  queue(e);
}

void feed_mouse_up(i32 x, i32 y, u8 button, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  vn::array::push(*g.mouse_released, button);
  remove_all(g.mouse_held, [&](u8 v) { return v == button; });
  store_mouse_position(x, y);
  InputEvent e = make_event(InputType::mouse_up, timestamp);
  e.mouse_button = button;
  e.mouse_x = narrow16(g.mouse_x);
  e.mouse_y = narrow16(g.mouse_y);
  e.window = window;
  queue(e);
}

void feed_mouse_move(i32 x, i32 y, i32 x_rel, i32 y_rel, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  store_mouse_position(x, y);
  i32 limit = settings::initialized() ? settings::get_int32(kMouseJumpLimitSetting, kDefaultMouseJumpLimit)
                                      : kDefaultMouseJumpLimit;
  if (limit > 0 && (x_rel < -limit || x_rel > limit || y_rel < -limit || y_rel > limit)) x_rel = y_rel = 0;
  g.mouse_x_rel += x_rel;
  g.mouse_y_rel += y_rel;
  InputEvent e = make_event(InputType::mouse_move, timestamp);
  e.mouse_x = narrow16(g.mouse_x);
  e.mouse_y = narrow16(g.mouse_y);
  e.mouse_x_rel = narrow16(x_rel);
  e.mouse_y_rel = narrow16(y_rel);
  e.window = window;
  queue(e);
}

void feed_mouse_wheel(f64 x, f64 y, f64 timestamp, i32 window) {
  if (!g.allocator) return;
  // Saturating truncation: a huge or NaN amount must not be undefined behaviour.
  auto trunc = [](f64 v) -> i32 {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (i32)0x80000000;
    return (i32)v;
  };
  g.wheel = {trunc(x), trunc(y)};
  InputEvent e = make_event(InputType::mouse_wheel, timestamp);
  e.wheel_x = x;
  e.wheel_y = y;
  e.window = window;
  queue(e);
}

namespace {
void feed_touch(InputType type, f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp) {
  if (!g.allocator) return;
  InputEvent e = make_event(type, timestamp);
  e.touch_x = x;
  e.touch_y = y;
  e.touch_dx = dx;
  e.touch_dy = dy;
  e.touch_id = finger;
  queue(e);
}
}  // namespace

void feed_touch_down(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp) {
  feed_touch(InputType::touch_down, x, y, dx, dy, finger, timestamp);
}
void feed_touch_up(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp) {
  feed_touch(InputType::touch_up, x, y, dx, dy, finger, timestamp);
}
void feed_touch_move(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp) {
  feed_touch(InputType::touch_move, x, y, dx, dy, finger, timestamp);
}

void feed_gamepad_axis(u8 pad, u8 axis, f64 value, f64 timestamp) {
  if (!g.allocator) return;
  if (!check_pad_axis(pad, axis, "feed_gamepad_axis")) return;
  while (g.gamepads->count <= pad) {
    GamepadAxes record{};
    record.index = (u8)g.gamepads->count;
    vn::array::push(*g.gamepads, record);
  }
  g.gamepads->items[pad].axes[axis] = value;
  InputEvent e = make_event(InputType::pad_axis, timestamp);
  e.gamepad = pad;
  e.gamepad_axis = axis;
  e.gamepad_value = value;
  queue(e);
}

void feed_gamepad_down(u8 pad, u8 button, f64 value, f64 timestamp) {
  if (!g.allocator) return;
  vn::array::push(*g.pads_pressed, PadButton{pad, button});
  vn::array::push(*g.pads_held, PadButton{pad, button});
  InputEvent e = make_event(InputType::pad_down, timestamp);
  e.gamepad = pad;
  e.gamepad_button = button;
  e.gamepad_value = value;
  queue(e);
}

void feed_gamepad_up(u8 pad, u8 button, f64 value, f64 timestamp) {
  if (!g.allocator) return;
  vn::array::push(*g.pads_released, PadButton{pad, button});
  remove_all(g.pads_held, [&](PadButton v) { return v.pad == pad && v.button == button; });
  InputEvent e = make_event(InputType::pad_up, timestamp);
  e.gamepad = pad;
  e.gamepad_button = button;
  e.gamepad_value = value;
  queue(e);
}

void feed_gamepad_device(u8 pad, const char* name, u8 change, f64 timestamp) {
  if (!g.allocator) return;
  // A pad that goes leaves nothing held and its axes at rest, so the next one given its slot
  // starts from nothing: what it held reads released this frame.
  if (change == kPadRemoved || change == kPadAdded) {
    if (change == kPadRemoved)
      for (u64 i = 0; i < g.pads_held->count; ++i)
        if (g.pads_held->items[i].pad == pad) vn::array::push(*g.pads_released, g.pads_held->items[i]);
    remove_all(g.pads_held, [&](PadButton v) { return v.pad == pad; });
    if (pad < g.gamepads->count)
      for (f64& a : g.gamepads->items[pad].axes) a = 0.0;
  }
  InputEvent e = make_event(InputType::pad_device, timestamp);
  e.gamepad = pad;
  e.gamepad_change = change;
  // The device's own name lives only as long as the device; the string table keeps a copy.
  if (name && strings::initialized()) e.gamepad_name = strings::keep(name, (u32)strlen(name));
  queue(e);
}

// --- queries ---------------------------------------------------------------------------------

bool key_state_down(i32 key) { return contains(g.keys_held, key); }
bool key_state_pressed(i32 key) { return contains(g.keys_pressed, key); }
bool key_state_released(i32 key) { return contains(g.keys_released, key); }
bool scan_state_down(i32 scancode) { return contains(g.scans_held, (u16)scancode); }
bool scan_state_pressed(i32 scancode) { return contains(g.scans_pressed, (u16)scancode); }
bool scan_state_released(i32 scancode) { return contains(g.scans_released, (u16)scancode); }
bool mouse_state_down(i32 button) { return contains(g.mouse_held, (u8)button); }
bool mouse_state_pressed(i32 button) { return contains(g.mouse_pressed, (u8)button); }
bool mouse_state_released(i32 button) { return contains(g.mouse_released, (u8)button); }
WheelState mouse_state_wheel() { return g.wheel; }
i32 mouse_x() { return g.mouse_x; }
i32 mouse_y() { return g.mouse_y; }
i32 mouse_x_rel() { return g.mouse_x_rel; }
i32 mouse_y_rel() { return g.mouse_y_rel; }
void set_mouse_x_rel(i32 value) { g.mouse_x_rel = value; }
void set_mouse_y_rel(i32 value) { g.mouse_y_rel = value; }

bool gamepad_state_down(i32 pad, i32 button) { return contains(g.pads_held, PadButton{(u8)pad, (u8)button}); }
bool gamepad_state_pressed(i32 pad, i32 button) { return contains(g.pads_pressed, PadButton{(u8)pad, (u8)button}); }
bool gamepad_state_released(i32 pad, i32 button) {
  return contains(g.pads_released, PadButton{(u8)pad, (u8)button});
}

f64 gamepad_state_axis(i32 pad, i32 axis) {
  if (!check_pad_axis(pad, axis, "gamepad_state_axis")) return 0.0;
  if (!g.gamepads || (u64)pad >= g.gamepads->count) return 0.0;
  return g.gamepads->items[pad].axes[axis];
}

}  // namespace vorn::input
