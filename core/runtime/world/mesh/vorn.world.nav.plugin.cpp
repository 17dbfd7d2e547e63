// Plugin entry points for nav meshes and volumes.

#include "core/runtime/world/mesh/vorn.world.nav.plugin.h"

#include <algorithm>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"

namespace vorn::plugin {

namespace nav = world::nav;
namespace vol = world::volume;

namespace {
glm::vec3 v3(const f32* p) { return p ? glm::vec3(p[0], p[1], p[2]) : glm::vec3(NAN); }
void put(const glm::vec3& v, f32* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
}  // namespace

void world_nav_init_world(u32 world) {
  if (world::WorldData* w = world::get_data(world)) nav::init_world(*w);
}
void world_nav_create(u32 entity) { nav::create(entity); }
void world_nav_destroy(u32 entity) { nav::destroy(entity); }
bool world_nav_has(u32 entity) { return nav::has(entity); }
void world_nav_build_tiled(u32 entity, u32 mesh) { nav::build_tiled_navigation(entity, mesh); }
u32 world_nav_get_mesh(u32 entity) { return nav::get_mesh(entity); }

// The caller's point goes in, and the engine's comes back whatever the answer.
bool world_nav_raycast(u32 entity, const f32 start[3], const f32 end[3], const f32 extents[3], f32 out_hit[3]) {
  if (!out_hit) return false;
  glm::vec3 hit = v3(out_hit);
  const bool found = nav::raycast(entity, v3(start), v3(end), v3(extents), hit);
  put(hit, out_hit);
  return found;
}

bool world_nav_nearest_point(u32 entity, const f32 point[3], const f32 extents[3], f32 out_point[3]) {
  glm::vec3 p;
  if (!out_point || !nav::nearest_point(entity, v3(point), v3(extents), p)) return false;
  put(p, out_point);
  return true;
}

i32 world_nav_get_path(u32 entity, const f32 start[3], const f32 end[3], const f32 extents[3], f32* out_xyz, i32 capacity) {
  vn::Array<glm::vec3> points(vn::default_allocator());
  if (!nav::get_path(entity, v3(start), v3(end), v3(extents), points)) return -1;
  const i32 n = out_xyz ? std::min((i32)points.count, std::max(capacity, 0)) : 0;
  for (i32 i = 0; i < n; ++i) put(points[(u32)i], out_xyz + i * 3);
  return (i32)points.count;
}

u32 world_volume_type_id() { return vol::type_id(); }
bool world_volume_has(u32 entity) { return vol::has(entity); }
f32 world_volume_distance_to(u32 entity, const f32 point[3]) { return point ? vol::distance_to(entity, v3(point)) : 0.0f; }
f32 world_volume_weight_at(u32 entity, const f32 point[3]) { return point ? vol::weight_at(entity, v3(point)) : 0.0f; }
f32 world_volume_weight_tagged(u32 entity, u32 tag, const f32 point[3], f32 dt) {
  return point ? vol::weight_tagged(entity, tag, v3(point), dt) : 0.0f;
}
void world_volume_forget_tags(u32 entity) { vol::forget_tags(entity); }

}  // namespace vorn::plugin
