#pragma once

// The "vorn: draw" script module: `Draw`, static foreign methods over draw contexts. The
// binder and the argument readers its two sources share (the flat half in
// vorn.script.draw.cpp, the 3D lines, path blocks, debug views and shaded shapes in
// vorn.script.draw.lines.cpp). Every list is checked before it is read. Main thread only.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.h"

namespace vorn::script::draw {

// (module, class, static, signature) -> function or null; only "vorn: draw" binds.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

using Entry = render::Entry;
using Table = render::Table;
// The rows of vorn.script.draw.lines.cpp, in the binder's order after the flat ones.
Table lines_entries();

// Number arguments read in slot order; the first refusal aborts the fiber and every later
// read answers 0, so a callback reads everything and then checks `ok` once.
struct Args {
  WrenVM* vm;
  bool ok = true;
  f32 num(int slot);
  i32 count(int slot);  // truncated toward zero; outside the 32-bit range 0x80000000
  bool flag(int slot);
};

// Slot 1's context: aborts with "invalid context" for a handle of another tag; false without
// a message for one that names no live context.
bool read_context(WrenVM* vm, vorn::draw::Context* out);
// read_float2, read_float3 and read_float4 as glm vectors (their messages).
bool read_vec2(WrenVM* vm, int slot, glm::vec2* out);
bool read_vec3(WrenVM* vm, int slot, glm::vec3* out);
bool read_vec4(WrenVM* vm, int slot, glm::vec4* out);
// A font: a Num handle, or (deprecated, with a warning and the call stack) a font asset id as
// a String; 0 or a handle that names no live font aborts with "invalid font!".
bool read_font_arg(WrenVM* vm, int slot, u32* out);
// A list of at least 31 numbers or Bools into the stroke record.
bool read_path_style(WrenVM* vm, int slot, vorn::draw::PathStyle* out);
// A list of point lists: each inner list holds `minimum` numbers or more (x, y, and z when
// present and `minimum` is 2).
bool read_points(WrenVM* vm, int slot, int minimum, vn::Array<glm::vec3>& out);
// Two closed-path checks shared by the 2D and 3D paths and the path blocks.
bool check_path_count(WrenVM* vm, u64 count, bool closed);

}  // namespace vorn::script::draw
