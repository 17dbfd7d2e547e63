#pragma once

// Binding tables of the core-module classes, installed by add_core_classes.

#include "core/runtime/script/vorn.script.h"

namespace vorn::script::core_classes {

struct Table {
  const CoreBinding* rows;
  u32 count;
};

Table frame_table();
Table settings_table();  // Settings, Config and ID
Table bytes_table();     // Bytes, Floats, Uint16, Uint32
Table math_table();      // Math, Str and Loc
Table resources_table(); // Palette, Curve and Toggle
Table bvh_table();       // Bvh
Table pixels_table();    // Pixels, ImageShape, Simplify and Triangulate
Table media_table();     // Noise and Video
Table profiler_table();  // Profiler

WrenForeignClassMethods bytes_class(WrenVM* vm, const char* module, const char* class_name);

// Offsets and indices: a number truncated toward zero, refused (false, fiber aborted with
// message) when it is not a number, not finite, negative or past limit.
bool read_offset(WrenVM* vm, int slot, u64 limit, const char* message, u64* out);
// The low 64 bits of a number truncated toward zero; false (fiber aborted) for NaN,
// infinities and non-numbers.
bool read_wrapped(WrenVM* vm, int slot, const char* role, u64* out);

}  // namespace vorn::script::core_classes
