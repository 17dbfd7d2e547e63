#pragma once

// Support shared by the transform suites: the transform modifier's block as the tests define it
// (the four fields the system relies on, then one it ignores).

#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::transform_test_support {

inline constexpr char kTransformBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"pos\" type = \"f64vec3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
    "    { name = \"link\" type = \"link\" tags = [] }\n"
    "    { name = \"label\" type = \"number\" default = 0 tags = [] }\n"
    "  ]\n}";

// Defines the modifier's block (a definition stays for the process, so later calls redefine it
// with the same text).
inline void define_transform_block() { blocks::define(transform::kModifier, kTransformBlock, sizeof(kTransformBlock) - 1); }

}  // namespace vorn::world::transform_test_support
