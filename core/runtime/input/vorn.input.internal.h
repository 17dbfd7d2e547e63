#pragma once

#include "core/runtime/input/vorn.input.h"
#include "core/runtime/core/vn/parray.h"

// Module state shared by the input sources. Main thread only.
namespace vorn::input::detail {

struct TypeListener {
  u32 handle;
  u32 type;
  ID32 node;
  i32 node_position;
  InputEventFn callback;
  u8 removed;
  u8 active;           // node activity when the graph was at active_version
  u32 active_version;  // 0: not computed yet
};

struct EventListener {
  u32 handle;
  ID32 event;
  ID32 node;
  NamedEventFn callback;
  u8 removed;
};

struct State {
  vn::Allocator* allocator = nullptr;

  vn::Array<InputEvent>* events = nullptr;
  vn::Array<InputNode>* nodes = nullptr;
  u32 any_index = 1;
  bool graph_changed = false;
  u32 graph_version = 1;  // bumped by every edit of nodes or masks

  vn::Array<i32>* keys_held = nullptr;
  vn::Array<i32>* keys_pressed = nullptr;
  vn::Array<i32>* keys_released = nullptr;
  vn::Array<u16>* scans_held = nullptr;
  vn::Array<u16>* scans_pressed = nullptr;
  vn::Array<u16>* scans_released = nullptr;
  vn::Array<u8>* mouse_held = nullptr;
  vn::Array<u8>* mouse_pressed = nullptr;
  vn::Array<u8>* mouse_released = nullptr;
  vn::Array<PadButton>* pads_held = nullptr;
  vn::Array<PadButton>* pads_pressed = nullptr;
  vn::Array<PadButton>* pads_released = nullptr;
  vn::Array<GamepadAxes>* gamepads = nullptr;

  i32 mouse_x = 0;
  i32 mouse_y = 0;
  i32 mouse_x_rel = 0;
  i32 mouse_y_rel = 0;
  WheelState wheel = {0, 0};

  // Named events.
  vn::Array<EventDefinition*>* definitions = nullptr;
  vn::Array<EventState>* states = nullptr;
  parray<EventListener*>* event_listeners = nullptr;
  vn::Array<u32>* event_removals = nullptr;  // freed when the outermost processing ends
  vn::Array<u32>* event_calls = nullptr;     // listeners matched by a processing, stacked per call
  i32 processing = 0;

  // Listeners by kind.
  parray<TypeListener*>* type_listeners = nullptr;
  vn::Array<u32>* kind_lists[kInputTypeCount] = {};
  vn::Array<u32>* pending_add = nullptr;
  vn::Array<u32>* pending_removal = nullptr;
  i32 delivering = 0;
};

extern State g;
extern u32 g_reset_tick;

// Mouse position after the window scale (applied only when scale > 0 and ratio is 1).
void scale_mouse_position(i32 x, i32 y, f64 scale, f64 ratio, i32* out_x, i32* out_y);

// Parts of init and shutdown that live beside the code they set up.
void init_listeners();
void shutdown_listeners();
void free_definitions();

}  // namespace vorn::input::detail
