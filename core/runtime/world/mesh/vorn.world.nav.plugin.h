#pragma once

// The native plugin interface's entry points for nav meshes and volumes: points as three
// floats, the path into a caller's array of floats with a capacity. Main thread only. An
// entity without a record or a mesh gets false, 0 or nothing.

#include "core/runtime/core/vn/types.h"

namespace vorn::plugin {

void world_nav_init_world(u32 world);
void world_nav_create(u32 entity);
void world_nav_destroy(u32 entity);
bool world_nav_has(u32 entity);
void world_nav_build_tiled(u32 entity, u32 mesh);
u32 world_nav_get_mesh(u32 entity);
// out_hit is read first and always gets the engine's point back.
bool world_nav_raycast(u32 entity, const f32 start[3], const f32 end[3], const f32 extents[3], f32 out_hit[3]);
bool world_nav_nearest_point(u32 entity, const f32 point[3], const f32 extents[3], f32 out_point[3]);
// Writes at most `capacity` points (x, y, z each) and answers how many the path has; -1 when
// there is no path.
i32 world_nav_get_path(u32 entity, const f32 start[3], const f32 end[3], const f32 extents[3], f32* out_xyz, i32 capacity);

u32 world_volume_type_id();
bool world_volume_has(u32 entity);
f32 world_volume_distance_to(u32 entity, const f32 point[3]);
f32 world_volume_weight_at(u32 entity, const f32 point[3]);
f32 world_volume_weight_tagged(u32 entity, u32 tag, const f32 point[3], f32 dt);
void world_volume_forget_tags(u32 entity);

}  // namespace vorn::plugin
