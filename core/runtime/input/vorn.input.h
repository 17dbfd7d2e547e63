#pragma once

#include <cstddef>
#include <functional>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

// Input: what the keyboard, mouse, touch surface and gamepads did this frame, the frame's
// event queue, the input graph of channels, named input events and listeners by kind.
// Main thread only; nothing is locked.
namespace vorn::input {

// --- module ------------------------------------------------------------------------------

// Creates the "input" allocator and every list, the built-in nodes `all` and `any`, and
// adds the per-frame reset to the after list of the "end" section.
void init();
// Frees all module state, then destroys the allocator.
void shutdown();
bool initialized();
vn::Allocator* alloc();

// Forgets what happened only in this frame: pressed and released lists, wheel, relative
// motion, the event queue, began/ended of named events and the graph-changed flag. Runs
// on the after list of "end" once init has added it.
void reset_frame();
// Forgets every held key, scan code, mouse button and pad button, without events (a case
// starts from nothing held whatever the one before it left).
void clear_held();

// --- events --------------------------------------------------------------------------------

enum InputType : u8 {
  none = 0,
  key_down = 1,
  key_up = 2,
  text = 3,
  mouse_down = 4,
  mouse_up = 5,
  mouse_move = 6,
  mouse_wheel = 7,
  touch_down = 8,
  touch_up = 9,
  touch_move = 10,
  pad_axis = 11,
  pad_down = 12,
  pad_up = 13,
  pad_device = 14,
};
constexpr u32 kInputTypeCount = 15;

constexpr i32 kInputEventTextLength = 32;
constexpr u8 kTextEdit = 1;
constexpr u8 kTextInput = 2;
constexpr u8 kPadAdded = 1;
constexpr u8 kPadRemoved = 2;
constexpr u8 kPadRemapped = 3;
constexpr u32 kMaxGamepads = 32;
constexpr u32 kMaxGamepadAxes = 32;

// One input event; plugins see the same 192 bytes as vnInputEvent.
struct InputEvent {
  u8 type = none;
  u8 _pad0[7] = {};
  f64 timestamp = 0.0;  // microseconds
  i64 window = 0;
  u8 repeat = 0;
  u8 _pad1[3] = {};
  i32 key = 0;
  u16 scancode = 0;
  u8 _pad2[2] = {};
  i32 mods = 0;
  char text[kInputEventTextLength] = {};
  i64 text_start = -1;
  i64 text_length = -1;
  u8 text_kind = 0;
  u8 mouse_button = 255;
  i16 mouse_x = 0;
  i16 mouse_y = 0;
  i16 mouse_x_rel = 0;
  i16 mouse_y_rel = 0;
  u8 _pad3[6] = {};
  f64 wheel_x = 0.0;
  f64 wheel_y = 0.0;
  i64 touch_id = -1;
  f64 touch_x = 0.0;
  f64 touch_y = 0.0;
  f64 touch_dx = 0.0;
  f64 touch_dy = 0.0;
  u8 gamepad = 255;
  u8 gamepad_button = 255;
  u8 gamepad_axis = 255;
  u8 _pad4[5] = {};
  f64 gamepad_value = 0.0;
  u8 gamepad_change = 0;
  u8 _pad5[7] = {};
  const char* gamepad_name = nullptr;  // interned; lives as long as the string table
};

static_assert(sizeof(InputEvent) == 192);
static_assert(alignof(InputEvent) == 8);
static_assert(offsetof(InputEvent, type) == 0);
static_assert(offsetof(InputEvent, timestamp) == 8);
static_assert(offsetof(InputEvent, window) == 16);
static_assert(offsetof(InputEvent, repeat) == 24);
static_assert(offsetof(InputEvent, key) == 28);
static_assert(offsetof(InputEvent, scancode) == 32);
static_assert(offsetof(InputEvent, mods) == 36);
static_assert(offsetof(InputEvent, text) == 40);
static_assert(offsetof(InputEvent, text_start) == 72);
static_assert(offsetof(InputEvent, text_length) == 80);
static_assert(offsetof(InputEvent, text_kind) == 88);
static_assert(offsetof(InputEvent, mouse_button) == 89);
static_assert(offsetof(InputEvent, mouse_x) == 90);
static_assert(offsetof(InputEvent, mouse_y) == 92);
static_assert(offsetof(InputEvent, mouse_x_rel) == 94);
static_assert(offsetof(InputEvent, mouse_y_rel) == 96);
static_assert(offsetof(InputEvent, wheel_x) == 104);
static_assert(offsetof(InputEvent, wheel_y) == 112);
static_assert(offsetof(InputEvent, touch_id) == 120);
static_assert(offsetof(InputEvent, touch_x) == 128);
static_assert(offsetof(InputEvent, touch_y) == 136);
static_assert(offsetof(InputEvent, touch_dx) == 144);
static_assert(offsetof(InputEvent, touch_dy) == 152);
static_assert(offsetof(InputEvent, gamepad) == 160);
static_assert(offsetof(InputEvent, gamepad_button) == 161);
static_assert(offsetof(InputEvent, gamepad_axis) == 162);
static_assert(offsetof(InputEvent, gamepad_value) == 168);
static_assert(offsetof(InputEvent, gamepad_change) == 176);
static_assert(offsetof(InputEvent, gamepad_name) == 184);

// The frame's events in the order they were fed; read in place, keep no pointers past
// the frame.
vn::Array<InputEvent>& events();

// Packs SDL's modifier state into the eleven bits of InputEvent::mods.
constexpr i32 pack_mods(u32 sdl_mods) { return (i32)(((sdl_mods >> 4) & 0x7fc) | (sdl_mods & 3)); }

// Setting (integer, default 100): mouse deltas beyond +-limit are recorded as 0; <= 0 disables.
constexpr ID32 kMouseJumpLimitSetting = core::id32("vorn.input.mouse_jump_limit");
constexpr i32 kDefaultMouseJumpLimit = 100;

// Feed operations: each updates the state and appends one record to the queue.
void feed_key_down(i32 key, u16 scancode, bool repeat, i32 mods, f64 timestamp, i32 window);
void feed_key_up(i32 key, u16 scancode, i32 mods, f64 timestamp, i32 window);
// Texts of 32 bytes or more are queued as several records, split at UTF-8 boundaries.
// A text over kInputEventTextLength - 1 bytes goes out as several records, cut between
// characters; every record after the first has `repeat` 1 (it continues the one before).
void feed_text(const char* text, i32 start, i32 length, u8 kind, f64 timestamp, i32 window);
void feed_mouse_down(i32 x, i32 y, u8 button, f64 timestamp, i32 window);
void feed_mouse_up(i32 x, i32 y, u8 button, f64 timestamp, i32 window);
void feed_mouse_move(i32 x, i32 y, i32 x_rel, i32 y_rel, f64 timestamp, i32 window);
void feed_mouse_wheel(f64 x, f64 y, f64 timestamp, i32 window);
void feed_touch_down(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp);
void feed_touch_up(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp);
void feed_touch_move(f64 x, f64 y, f64 dx, f64 dy, i64 finger, f64 timestamp);
// Pad and axis indices of 32 or more are refused with a log line.
void feed_gamepad_axis(u8 pad, u8 axis, f64 value, f64 timestamp);
void feed_gamepad_down(u8 pad, u8 button, f64 value, f64 timestamp);
void feed_gamepad_up(u8 pad, u8 button, f64 value, f64 timestamp);
// The name is interned; the record never points into the caller's memory. A pad removed
// (kPadRemoved) releases what it held (read as released this frame) and rests its axes at 0;
// one added (kPadAdded) into the slot starts with nothing held and its axes at 0.
void feed_gamepad_device(u8 pad, const char* name, u8 change, f64 timestamp);

// --- state queries -------------------------------------------------------------------------

struct GamepadAxes {
  u8 index;
  f64 axes[kMaxGamepadAxes];
};

struct PadButton {
  u8 pad;
  u8 button;
};
static_assert(sizeof(PadButton) == 2);

struct WheelState {
  i32 x;
  i32 y;
};

bool key_state_down(i32 key);
bool key_state_pressed(i32 key);
bool key_state_released(i32 key);
bool scan_state_down(i32 scancode);
bool scan_state_pressed(i32 scancode);
bool scan_state_released(i32 scancode);
bool mouse_state_down(i32 button);
bool mouse_state_pressed(i32 button);
bool mouse_state_released(i32 button);
WheelState mouse_state_wheel();
i32 mouse_x();
i32 mouse_y();
i32 mouse_x_rel();
i32 mouse_y_rel();
void set_mouse_x_rel(i32 value);
void set_mouse_y_rel(i32 value);
bool gamepad_state_down(i32 pad, i32 button);
bool gamepad_state_pressed(i32 pad, i32 button);
bool gamepad_state_released(i32 pad, i32 button);
// 0 for a pad never fed; indices of 32 or more are refused with a log line and give 0.
f64 gamepad_state_axis(i32 pad, i32 axis);

// --- graph ---------------------------------------------------------------------------------

struct InputNode {
  ID32 id = 0;
  u8 user = 0;
  u8 _pad = 0;
  u16 channels = 0;
  u16 plus = 0;
  u16 minus = 0;
};
static_assert(sizeof(InputNode) == 12);
static_assert(offsetof(InputNode, user) == 4);
static_assert(offsetof(InputNode, channels) == 6);
static_assert(offsetof(InputNode, plus) == 8);
static_assert(offsetof(InputNode, minus) == 10);

constexpr ID32 id_all = core::id32("all");
constexpr ID32 id_any = core::id32("any");
constexpr u16 kAllChannels = 0xffff;

// Refused (logged, graph unchanged) when the anchor is missing or the edit would place a
// node before `any`.
void define_node_back(InputNode node);
void define_node_front(InputNode node);
void define_node_after(ID32 other, InputNode node);
void define_node_before(ID32 other, InputNode node);
void undefine_node(ID32 which);
bool node_defined(ID32 id);
// Edits of `any` are refused with a log line.
void channels_set(ID32 node, u16 channels, u16 plus, u16 minus);
void channels_add(ID32 node, u16 plus, u16 minus);
void channels_remove(ID32 node, u16 plus, u16 minus);
u16 channels_at(ID32 node);
u16 channels_plus_at(ID32 node);
u16 channels_minus_at(ID32 node);
u16 channels_state(ID32 node);
bool channels_active(ID32 node);
bool channels_active(u16 channels, ID32 node);
// Empty before init and after shutdown.
const vn::Array<InputNode>& nodes();
bool graph_changed();

// --- named events --------------------------------------------------------------------------

enum BindingType : u8 {
  binding_none = 0,
  binding_key = 1,
  binding_mouse = 2,
  binding_mouse_axis = 3,
  binding_touch = 4,
  binding_touch_axis = 5,
  binding_gamepad_button = 6,
  binding_gamepad_axis = 7,
};

struct EventDefinition {
  ID32 name;
  u8 kind;
  vn::Array<i32>* codes;  // null when the binding has none
};

struct EventState {
  ID32 name;
  i32 held;
  u8 active;
  u8 began;
  u8 ended;
};

using NamedEventFn = std::function<void(InputType type)>;

void define_event(ID32 name, u8 kind, const i32* codes, u32 count);
void define_event(ID32 name, u8 kind, const vn::Array<i32>& codes);
void define_event(ID32 name, u8 kind);
void undefine_event(ID32 name, u8 kind);
void undefine_event(ID32 name);
const vn::Array<EventDefinition*>& event_definitions();
const vn::Array<EventState>& event_states();
u32 listen_for_event(ID32 event, ID32 node, NamedEventFn callback);
// True when a listener was removed.
bool unlisten_for_event(u32 handle);
bool unlisten_for_event(ID32 event, ID32 node);
bool event_active(ID32 event, ID32 node);
bool event_began(ID32 event, ID32 node);
bool event_ended(ID32 event, ID32 node);
void process_events(const vn::Array<InputEvent>& list);
// Clears every definition and state and every node but `all` and `any`; listeners stay.
void clear_graph();

// --- listeners by kind ---------------------------------------------------------------------

using InputEventFn = std::function<void(const InputEvent& event)>;

// 0 (with a log line) for a kind of 15 or more.
u32 listen_for_at(u8 type, ID32 node, InputEventFn callback);
u32 listen_for(u8 type, InputEventFn callback);
void unlisten(u32 handle);
void unlisten(u8 type, ID32 node);
// Calls the listeners of each event's kind, front node first. Listeners added or removed
// during the delivery take effect when it ends.
void dispatch_events(const vn::Array<InputEvent>& list);
void sort_listeners();
i32 node_position(ID32 node);

// --- names ---------------------------------------------------------------------------------

i32 keycode_from_name(const char* name);
const char* key_name(i32 key);
i32 scancode_from_name(const char* name);
const char* scancode_name(i32 scancode);
u8 gamepad_button_from_name(const char* name, bool* found = nullptr);
u8 gamepad_axis_from_name(const char* name, bool* found = nullptr);
const char* gamepad_button_name(u8 button);
const char* gamepad_axis_name(u8 axis);
i32 mouse_button_from_name(const char* name);
const char* mouse_button_name(u8 button);
u16 channel_from_name(const char* name);

}  // namespace vorn::input
