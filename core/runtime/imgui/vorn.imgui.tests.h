#pragma once

// What the ImGui suites ("imgui", and the "render" case "imgui") share: engine input events and
// frame descriptions.

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/input/vorn.input.h"

namespace vorn::imgui::test {

inline input::InputEvent key_event(u8 type, i32 key, u16 scan, i32 mods = 0) {
  input::InputEvent e;
  e.type = type;
  e.key = key;
  e.scancode = scan;
  e.mods = mods;
  return e;
}

// A mouse event at (x, y); button 0 for a move.
inline input::InputEvent mouse_event(u8 type, u8 button, i16 x, i16 y) {
  input::InputEvent e;
  e.type = type;
  e.mouse_button = button;
  e.mouse_x = x;
  e.mouse_y = y;
  return e;
}

// A frame of framebuffer scale 1 whose target is `target` pixels square.
inline FrameDesc frame_desc(f32 target, f32 ox, f32 oy, f32 w, f32 h, f32 delta = 0) {
  FrameDesc d;
  d.target_size[0] = d.target_size[1] = target;
  d.offset[0] = ox;
  d.offset[1] = oy;
  d.display_size[0] = w;
  d.display_size[1] = h;
  d.delta = delta;
  return d;
}

}  // namespace vorn::imgui::test
