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

constexpr u32 kWorldTransformTableId = 0x8cb1c910u;  // FNV-1a of "world_transform"

struct WorldTransformTable {
  void (*sync_world)(u32 world);
  u32 (*create)(u32 entity);
  u32 (*create_with)(u32 entity, Float3 pos, Float4 rotation, Float3 scale);
  bool (*has)(u32 entity);
  u32 (*get)(u32 entity);
  void (*destroy)(u32 entity);
  void (*sync)(u32 entity);
  void (*link)(u32 child, u32 parent, u32 action, u32 kind);
  void (*unlink)(u32 child, u32 parent, u32 action);
  void (*look_at)(u32 entity, Float3 target, Float3 up, bool toward, bool skip_if_same);
  void (*look_at_and_move)(u32 entity, Float3 pos, Float3 target, Float3 up, bool toward, bool skip_if_same);
  void (*align_up)(u32 entity, Float3 up, bool skip_if_same);
  void (*set_snap)(u32 entity, Float3 snap);
  void (*set_pos)(u32 entity, Float3 pos, bool skip_if_same);
  void (*set_pos2D)(u32 entity, Float2 pos, bool skip_if_same);
  void (*set_pos_world)(u32 entity, Float3 pos, bool skip_if_same);
  void (*set_pos2D_world)(u32 entity, Float2 pos, bool skip_if_same);
  void (*set_pos_x)(u32 entity, f32 v, bool skip_if_same);
  void (*set_pos_y)(u32 entity, f32 v, bool skip_if_same);
  void (*set_pos_z)(u32 entity, f32 v, bool skip_if_same);
  void (*set_pos_x_world)(u32 entity, f32 v, bool skip_if_same);
  void (*set_pos_y_world)(u32 entity, f32 v, bool skip_if_same);
  void (*set_pos_z_world)(u32 entity, f32 v, bool skip_if_same);
  void (*translate)(u32 entity, Float3 delta);
  void (*set_scale)(u32 entity, Float3 scale, bool skip_if_same);
  void (*set_scale2D)(u32 entity, Float2 scale, bool skip_if_same);
  void (*set_angle_axis)(u32 entity, f32 degrees, Float3 axis, bool skip_if_same);
  void (*set_angle_axis_world)(u32 entity, f32 degrees, Float3 axis, bool skip_if_same);
  void (*rotate_angle_axis)(u32 entity, f32 degrees, Float3 axis);
  void (*rotate_angle_axis_world)(u32 entity, f32 degrees, Float3 axis);
  void (*set_euler)(u32 entity, Float3 euler, bool skip_if_same);
  void (*set_euler_world)(u32 entity, Float3 euler, bool skip_if_same);
  void (*set_euler_x)(u32 entity, f32 v, bool skip_if_same);
  void (*set_euler_y)(u32 entity, f32 v, bool skip_if_same);
  void (*set_euler_z)(u32 entity, f32 v, bool skip_if_same);
  void (*set_euler_x_world)(u32 entity, f32 v, bool skip_if_same);
  void (*set_euler_y_world)(u32 entity, f32 v, bool skip_if_same);
  void (*set_euler_z_world)(u32 entity, f32 v, bool skip_if_same);
  void (*set_angle2D)(u32 entity, f32 degrees, bool skip_if_same);
  void (*set_angle2D_world)(u32 entity, f32 degrees, bool skip_if_same);
  void (*rotate2D)(u32 entity, f32 degrees);
  void (*rotate_euler)(u32 entity, Float3 euler);
  void (*rotate_euler_world)(u32 entity, Float3 euler);
  void (*set_rotation)(u32 entity, Float4 rotation);
  void (*set_rotation_world)(u32 entity, Float4 rotation, bool skip_if_same);
  Float3 (*get_pos)(u32 entity);
  Float2 (*get_pos2D)(u32 entity);
  Float3 (*get_pos_world)(u32 entity);
  Float2 (*get_pos2D_world)(u32 entity);
  Float3 (*get_pos_world_unsnapped)(u32 entity);
  f32 (*get_pos_x)(u32 entity);
  f32 (*get_pos_y)(u32 entity);
  f32 (*get_pos_z)(u32 entity);
  f32 (*get_pos_x_world)(u32 entity);
  f32 (*get_pos_y_world)(u32 entity);
  f32 (*get_pos_z_world)(u32 entity);
  f32 (*get_z)(u32 entity);
  f32 (*get_z_world)(u32 entity);
  Float3 (*get_snap)(u32 entity);
  Float3 (*get_euler)(u32 entity);
  Float3 (*get_euler_world)(u32 entity);
  f32 (*get_euler_x)(u32 entity);
  f32 (*get_euler_y)(u32 entity);
  f32 (*get_euler_z)(u32 entity);
  f32 (*get_euler_x_world)(u32 entity);
  f32 (*get_euler_y_world)(u32 entity);
  f32 (*get_euler_z_world)(u32 entity);
  f32 (*get_angle2D)(u32 entity);
  f32 (*get_angle2D_world)(u32 entity);
  Float4 (*get_rotation)(u32 entity);
  Float4 (*get_rotation_world)(u32 entity);
  Float3 (*get_scale)(u32 entity);
  Float2 (*get_scale2D)(u32 entity);
  Float3 (*get_scale_world)(u32 entity);
  Float3 (*get_forward)(u32 entity);
  Float3 (*get_right)(u32 entity);
  Float3 (*get_up)(u32 entity);
  Float4x4 (*get_world_matrix)(u32 entity);
  u32 (*get_link)(u32 entity);
  const Range* (*get_linked)(u32 entity);
  Float4x4 (*get_rotation_matrix)(u32 entity);
  bool (*sync_block)(u32 entity, u32 kind, u32 mask);
  void (*set_world_matrix)(u32 entity, Float4x4 world);
  u32 (*listen)(u32 world, TransformBlockCallback fn, void* user, void* context);
  u32 (*listen_for)(u32 entity, TransformBlockCallback fn, void* user, void* context);
  void* (*unlisten)(u32 world, u32 listener, bool* removed);
  void* (*unlisten_for)(u32 entity, u32 listener, bool* removed);
  void (*rotate_around)(u32 entity, Float3 point, Float3 axis, f32 degrees);
  void (*rotate_around_world)(u32 entity, Float3 point, Float3 axis, f32 degrees);
  Float3 (*world_vector_to_local)(u32 entity, Float3 v);
  Float3 (*local_vector_to_world)(u32 entity, Float3 v);
  Float3 (*world_dir_to_local)(u32 entity, Float3 dir);
  Float3 (*local_dir_to_world)(u32 entity, Float3 dir);
  Float3 (*world_point_to_local)(u32 entity, Float3 point, bool with_scale);
  Float3 (*local_point_to_world)(u32 entity, Float3 point, bool with_scale);
  void (*transform_by)(u32 entity, u32 other);
  void (*translate_by)(u32 entity, u32 other);
  void (*scale_by)(u32 entity, Float3 pivot, Float3 scale);
  void (*rotate_euler_by)(u32 entity, Float3 euler, Float3 pivot);
};

constexpr u32 kWorldTransformSlots = 99;
static_assert(sizeof(WorldTransformTable) == kWorldTransformSlots * sizeof(void*), "one pointer per slot");

// The table, filled once; it lives for the process.
const WorldTransformTable& world_transform_table();

}  // namespace vorn::plugin
