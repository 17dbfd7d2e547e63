// Script bindings of the class Volume of "vorn: system/volume.modifier" (distance, weights,
// smoothed weights, the volume index and its region queries) and of the three nav queries of
// "vorn: system/nav/nav.modifier", bound by module and signature whatever class declares them.

#include <vector>

#include "core/runtime/core/vn/memory.h"

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"

namespace vorn::script::world {

using vorn::world::Entity;
using vorn::world::World;
namespace bind = vorn::world::bind;
namespace vol = vorn::world::volume;
namespace nav = vorn::world::nav;

// A region with every field zero and `precise` from the bool in the slot.
bool read_region_query_flag(WrenVM* vm, int slot, vol::VolumeRegion* out) {
  *out = vol::VolumeRegion{};
  return script::read_bool(vm, slot, "precise", &out->precise);
}

namespace {

bool point_arg(WrenVM* vm, int slot, glm::vec3* out) {
  script::float3 p{};
  if (!script::read_float3(vm, slot, &p)) return false;
  *out = glm::vec3(p.x, p.y, p.z);
  return true;
}

bool xyz_args(WrenVM* vm, int first, glm::vec3* out) {
  return script::read_float(vm, first, "x", &out->x) && script::read_float(vm, first + 1, "y", &out->y) &&
         script::read_float(vm, first + 2, "z", &out->z);
}

void write_set(WrenVM* vm, u32 set) { bind::write_tagged(vm, 0, set, core::Tag::set); }

void write_point(WrenVM* vm, const glm::vec3& p) {
  const float c[3] = {p.x, p.y, p.z};
  script::write_vector(vm, c, 3);
}

}  // namespace

// --- Volume ------------------------------------------------------------------------------------

void vorn_world_modifier_Volume_distance_to(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 p;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && xyz_args(vm, 2, &p)) wrenSetSlotDouble(vm, 0, vol::distance_to(e, p));
}

void vorn_world_modifier_Volume_weight_at(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 p;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && xyz_args(vm, 2, &p)) wrenSetSlotDouble(vm, 0, vol::weight_at(e, p));
}

// The tag is a 32-bit id: numbers above 2^31 keep their value.
void vorn_world_modifier_Volume_weight_tagged(WrenVM* vm) {
  Entity e = 0;
  u32 tag = 0;
  glm::vec3 p;
  f32 dt = 0.0f;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && script::read_handle(vm, 2, "tag", &tag) && xyz_args(vm, 3, &p) &&
      script::read_float(vm, 6, "dt", &dt))
    wrenSetSlotDouble(vm, 0, vol::weight_tagged(e, tag, p, dt));
}

void vorn_world_modifier_Volume_forget_tags(WrenVM* vm) {
  Entity e = 0;
  if (bind::slot_entity(vm, 1, &e)) vol::forget_tags(e);
  wrenSetSlotNull(vm, 0);
}

void vorn_world_modifier_Volume_get_bvh(WrenVM* vm) {
  World w = 0;
  if (bind::slot_world(vm, 1, &w)) wrenSetSlotDouble(vm, 0, vol::get_bvh(w));
}

void vorn_world_modifier_Volume_get_volumes_in_aabb(WrenVM* vm) {
  World w = 0;
  vol::VolumeRegion r;
  glm::vec3 mn, mx;
  if (!bind::slot_world(vm, 1, &w) || !point_arg(vm, 2, &mn) || !point_arg(vm, 3, &mx) || !read_region_query_flag(vm, 4, &r))
    return;
  r.kind = vol::kRegionAabb;
  r.min = mn;
  r.max = mx;
  write_set(vm, vol::volumes(w, r));
}

namespace {
bool sphere_region(WrenVM* vm, World* w, vol::VolumeRegion* r) {
  glm::vec3 c;
  f32 radius = 0.0f;
  if (!bind::slot_world(vm, 1, w) || !point_arg(vm, 2, &c) || !script::read_float(vm, 3, "radius", &radius) ||
      !read_region_query_flag(vm, 4, r))
    return false;
  r->kind = vol::kRegionSphere;
  r->center = c;
  r->radius = radius;
  return true;
}
}  // namespace

void vorn_world_modifier_Volume_get_volumes_in_sphere(WrenVM* vm) {
  World w = 0;
  vol::VolumeRegion r;
  if (sphere_region(vm, &w, &r)) write_set(vm, vol::volumes(w, r));
}

void vorn_world_modifier_Volume_count_volumes_in_sphere(WrenVM* vm) {
  World w = 0;
  vol::VolumeRegion r;
  if (sphere_region(vm, &w, &r)) wrenSetSlotDouble(vm, 0, vol::count(w, r));
}

void vorn_world_modifier_Volume_any_volumes_in_sphere(WrenVM* vm) {
  World w = 0;
  vol::VolumeRegion r;
  if (sphere_region(vm, &w, &r)) wrenSetSlotBool(vm, 0, vol::any(w, r));
}

void vorn_world_modifier_Volume_get_volumes_in_frustum(WrenVM* vm) {
  World w = 0;
  u32 frustum = 0;
  vol::VolumeRegion r;
  if (!bind::slot_world(vm, 1, &w) || !script::read_handle(vm, 2, "frustum", &frustum) || !read_region_query_flag(vm, 3, &r))
    return;
  r.kind = vol::kRegionFrustum;
  r.frustum = frustum;
  write_set(vm, vol::volumes(w, r));
}

void vorn_world_modifier_Volume_get_volumes_at_point(WrenVM* vm) {
  World w = 0;
  glm::vec3 p;
  vol::VolumeRegion r;
  if (!bind::slot_world(vm, 1, &w) || !point_arg(vm, 2, &p) || !read_region_query_flag(vm, 3, &r)) return;
  r.kind = vol::kRegionPoint;
  r.center = p;
  write_set(vm, vol::volumes(w, r));
}

void vorn_world_modifier_Volume_get_nearest_volumes(WrenVM* vm) {
  World w = 0;
  glm::vec3 c;
  f32 max_dist = 0.0f;
  i32 limit = 0;
  vol::VolumeRegion r;
  if (!bind::slot_world(vm, 1, &w) || !point_arg(vm, 2, &c) || !script::read_float(vm, 3, "max_dist", &max_dist) ||
      !script::read_int32(vm, 4, "limit", &limit) || !read_region_query_flag(vm, 5, &r))
    return;
  r.kind = vol::kRegionNearest;
  r.center = c;
  r.max_dist = max_dist;
  r.limit = limit;
  write_set(vm, vol::volumes(w, r));
}

void vorn_world_modifier_Volume_query_region(WrenVM* vm) {
  World w = 0;
  u32 block = 0, row = 0;
  if (bind::slot_world(vm, 1, &w) && script::read_handle(vm, 2, "block", &block) && script::read_handle(vm, 3, "instance", &row))
    wrenSetSlotDouble(vm, 0, vol::query_region(w, block, row));
}

// --- nav ---------------------------------------------------------------------------------------

void vorn_world_modifier_nav_raycast(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 start, end, extents, hit;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !point_arg(vm, 2, &start) || !point_arg(vm, 3, &end) ||
      !point_arg(vm, 4, &extents))
    return;
  if (nav::raycast(e, start, end, extents, hit)) write_point(vm, hit);
  else wrenSetSlotNull(vm, 0);
}

void vorn_world_modifier_nav_nearest_point(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 point, extents, out;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !point_arg(vm, 2, &point) || !point_arg(vm, 3, &extents)) return;
  if (nav::nearest_point(e, point, extents, out)) write_point(vm, out);
  else wrenSetSlotNull(vm, 0);
}

void vorn_world_modifier_nav_get_path(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 start, end, extents;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !point_arg(vm, 2, &start) || !point_arg(vm, 3, &end) ||
      !point_arg(vm, 4, &extents))
    return;
  vn::Array<glm::vec3> points(vn::default_allocator());
  if (!nav::get_path(e, start, end, extents, points)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  for (const glm::vec3& p : points) {
    wrenSetSlotNewList(vm, 1);
    for (f32 c : {p.x, p.y, p.z}) {
      wrenSetSlotDouble(vm, 2, c);
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenInsertInList(vm, 0, -1, 1);
  }
}

namespace {

constexpr const char* kVolumeModule = "vorn: system/volume.modifier";
constexpr const char* kNavModule = "vorn: system/nav/nav.modifier";

const bind::Binding kVolumeNavBindings[] = {
    {kVolumeModule, "Volume", "distance_to_(_,_,_,_)", vorn_world_modifier_Volume_distance_to},
    {kVolumeModule, "Volume", "weight_at_(_,_,_,_)", vorn_world_modifier_Volume_weight_at},
    {kVolumeModule, "Volume", "weight_tagged_(_,_,_,_,_,_)", vorn_world_modifier_Volume_weight_tagged},
    {kVolumeModule, "Volume", "forget_tags(_)", vorn_world_modifier_Volume_forget_tags},
    {kVolumeModule, "Volume", "get_bvh(_)", vorn_world_modifier_Volume_get_bvh},
    {kVolumeModule, "Volume", "get_volumes_in_aabb(_,_,_,_)", vorn_world_modifier_Volume_get_volumes_in_aabb},
    {kVolumeModule, "Volume", "get_volumes_in_sphere(_,_,_,_)", vorn_world_modifier_Volume_get_volumes_in_sphere},
    {kVolumeModule, "Volume", "get_volumes_in_frustum(_,_,_)", vorn_world_modifier_Volume_get_volumes_in_frustum},
    {kVolumeModule, "Volume", "get_volumes_at_point(_,_,_)", vorn_world_modifier_Volume_get_volumes_at_point},
    {kVolumeModule, "Volume", "get_nearest_volumes(_,_,_,_,_)", vorn_world_modifier_Volume_get_nearest_volumes},
    {kVolumeModule, "Volume", "count_volumes_in_sphere(_,_,_,_)", vorn_world_modifier_Volume_count_volumes_in_sphere},
    {kVolumeModule, "Volume", "any_volumes_in_sphere(_,_,_,_)", vorn_world_modifier_Volume_any_volumes_in_sphere},
    {kVolumeModule, "Volume", "query_region_(_,_,_)", vorn_world_modifier_Volume_query_region},
    {kNavModule, nullptr, "raycast(_,_,_,_)", vorn_world_modifier_nav_raycast},
    {kNavModule, nullptr, "nearest_point(_,_,_)", vorn_world_modifier_nav_nearest_point},
    {kNavModule, nullptr, "get_path(_,_,_,_)", vorn_world_modifier_nav_get_path},
};

struct VolumeNavInstaller {
  VolumeNavInstaller() { bind::add_bindings(kVolumeNavBindings, sizeof(kVolumeNavBindings) / sizeof(kVolumeNavBindings[0])); }
};
VolumeNavInstaller g_volume_nav_installer;

}  // namespace

}  // namespace vorn::script::world
