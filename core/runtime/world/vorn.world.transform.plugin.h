#pragma once

// The native plugin interface's table of the transform system, "world_transform": creating and
// removing transforms, accessors, links, listeners, conversions and sync, one function pointer
// per slot in the table's order. Vectors travel by value as plain floats; a `skip_if_same`
// argument of false makes a set that changes nothing still count as a change. Main thread only.

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/world/vorn.world.plugin.h"

namespace vorn::plugin {

// The C interface's vectors and range (core/api/core/vorn_plugin.h), by their engine names.
using Float2 = vnFloat2;
using Float3 = vnFloat3;
using Float4 = vnFloat4;  // a rotation is a quaternion x, y, z, w
using Float4x4 = vnFloat4x4;  // column-major
// A view of engine memory: valid until the next call of the entry that gave it.
using Range = vnRange;

constexpr u32 kWorldTransformTableId = VN_WORLD_TRANSFORM_ID;  // FNV-1a of "world_transform"

// The table's slots come from VN_WORLD_TRANSFORM_SLOTS in the plugin header.
using WorldTransformTable = vnWorldTransformTable;

constexpr u32 kWorldTransformSlots = 99;
static_assert(sizeof(WorldTransformTable) == kWorldTransformSlots * sizeof(void*), "one pointer per slot");

// The table, filled once; it lives for the process.
const WorldTransformTable& world_transform_table();

}  // namespace vorn::plugin
