// Script bindings of the camera and light systems: the class Camera of
// "vorn: system/camera.modifier" (lifetime, projections, matrices, default slots, the debug
// camera, conversions) and the class Light of "vorn: system/render/light.modifier" (unit
// conversions, types, the light index and its queries). Matrices are lists of 16 numbers,
// column-major; points are lists.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/render/vorn.render.cull.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.camera.cascade.bind.h"
#include "core/runtime/world/vorn.camera.froxel.bind.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::camera_bind {

namespace {

namespace cam = camera;
namespace lt = light;

// --- argument helpers -------------------------------------------------------------------------

bool cb_entity(WrenVM* vm, int slot, Entity* out) { return bind::slot_entity(vm, slot, out); }

bool cb_vec3_args(WrenVM* vm, int first, glm::vec3* out) {
  return script::read_float(vm, first, "x", &out->x) && script::read_float(vm, first + 1, "y", &out->y) && script::read_float(vm, first + 2, "z", &out->z);
}

bool cb_point(WrenVM* vm, int slot, glm::vec3* out) {
  script::float3 p{};
  if (!script::read_float3(vm, slot, &p)) return false;
  *out = glm::vec3(p.x, p.y, p.z);
  return true;
}

// The camera's entity: aborts with a message when the entity has no camera.
bool cb_camera(WrenVM* vm, int slot, Entity* out) {
  if (!bind::check_entity_arg(vm, slot, "entity", out)) return false;
  if (cam::has(*out)) return true;
  script::abort_fiber(vm, "entity has no camera");
  return false;
}

bool cb_world(WrenVM* vm, int slot, World* out) {
  if (!bind::slot_world(vm, slot, out)) return false;
  if (valid(*out)) return true;
  bind::fail(vm, "world `%u` is an invalid world?!", 0u);
  return false;
}

void cb_return_floats(WrenVM* vm, const float* values, int count) { script::write_vector(vm, values, count); }
void cb_return_vec3(WrenVM* vm, const glm::vec3& v) { cb_return_floats(vm, &v.x, 3); }

// Matrices cross as a Floats of at least 16 items in slot 2, column-major.
void cb_write_matrix(WrenVM* vm, int slot, const glm::mat4& m) {
  if (vn::Array<float>* out = bind::slot_matrix(vm, slot)) memcpy(out->items, &m[0][0], 16 * sizeof(float));
}
bool cb_read_matrix(WrenVM* vm, int slot, glm::mat4* out) {
  vn::Array<float>* in = bind::slot_matrix(vm, slot);
  if (in) memcpy(&(*out)[0][0], in->items, 16 * sizeof(float));
  return in != nullptr;
}

glm::vec2 cb_window() {
  i32 w = 0, h = 0;
  if (cam::WindowHooks hooks = cam::window_hooks(); hooks.size) hooks.size(&w, &h);
  return glm::vec2((f32)w, (f32)h);
}

ID32 cb_slot(WrenVM* vm, int slot, bool* ok) {
  const char* text = nullptr;
  *ok = script::read_string(vm, slot, "slot", &text);
  return *ok ? strings::add(text) : 0;
}

// --- Camera: lifetime and projections ----------------------------------------------------------

void cam_create(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  cam::attach(e);
  wrenSetSlotNull(vm, 0);
}
void cam_destroy(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, cam::destroy(e));
}
void cam_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, cam::has(e));
}
void cam_set2D(WrenVM* vm) {
  Entity e = 0;
  f32 v[6];
  const char* roles[6] = {"x", "y", "width", "height", "near", "far"};
  if (!cb_camera(vm, 1, &e)) return;
  for (int i = 0; i < 6; ++i)
    if (!script::read_float(vm, 2 + i, roles[i], &v[i])) return;
  cam::set2D(e, v[0], v[1], v[2], v[3], v[4], v[5], cam::kFromScript);
}
void cam_set3D(WrenVM* vm) {
  Entity e = 0;
  f32 fov, aspect, n, f;
  if (cb_camera(vm, 1, &e) && script::read_float(vm, 2, "fov_vertical", &fov) && script::read_float(vm, 3, "aspect", &aspect) && script::read_float(vm, 4, "near", &n) &&
      script::read_float(vm, 5, "far", &f))
    cam::set3D(e, fov, aspect, n, f, cam::kFromScript);
}
void cam_set_zoom2D(WrenVM* vm) {
  Entity e = 0;
  f32 z;
  if (cb_camera(vm, 1, &e) && script::read_float(vm, 2, "zoom", &z)) cam::set_zoom2D(e, z, cam::kFromScript);
}
void cam_get_zoom2D(WrenVM* vm) {
  Entity e = 0;
  if (cb_camera(vm, 1, &e)) wrenSetSlotDouble(vm, 0, cam::get_zoom2D(e));
}
void cam_set_fov(WrenVM* vm) {
  Entity e = 0;
  f32 fov;
  if (cb_camera(vm, 1, &e) && script::read_float(vm, 2, "fov_vertical", &fov)) cam::set_fov_vertical(e, fov, cam::kFromScript);
}

// Record fields read as numbers.
template <f64 (*Read)(const cam::Camera&)>
void cam_read(WrenVM* vm) {
  Entity e = 0;
  if (cb_camera(vm, 1, &e)) wrenSetSlotDouble(vm, 0, Read(*cam::record(e)));
}
f64 rd_fov(const cam::Camera& c) { return c.fov_vertical; }
f64 rd_kind(const cam::Camera& c) { return c.kind; }
f64 rd_near(const cam::Camera& c) { return c.near; }
f64 rd_far(const cam::Camera& c) { return c.far; }
f64 rd_aspect(const cam::Camera& c) { return c.aspect; }
f64 rd_frustum(const cam::Camera& c) { return c.frustum; }

// The render view, tagged; null for an entity without a camera (no alive or world check).
void cam_get_render_view(WrenVM* vm) {
  Entity e = 0;
  if (!cb_entity(vm, 1, &e)) return;
  const cam::Camera* c = cam::has(e) ? cam::record(e) : nullptr;
  bind::write_tagged_or_null(vm, 0, c ? c->render_view : 0, core::Tag::render_view);
}

void cam_get_view_matrix(WrenVM* vm) {
  Entity e = 0;
  if (cb_camera(vm, 1, &e)) cb_write_matrix(vm, 2, cam::record(e)->view);
}
void cam_get_projection_matrix(WrenVM* vm) {
  Entity e = 0;
  if (cb_camera(vm, 1, &e)) cb_write_matrix(vm, 2, cam::record(e)->projection);
}
void cam_get_view_projection_matrix(WrenVM* vm) {
  Entity e = 0;
  if (cb_camera(vm, 1, &e)) cb_write_matrix(vm, 2, cam::record(e)->projection * cam::record(e)->view);
}
void cam_set_view_matrix(WrenVM* vm) {
  Entity e = 0;
  glm::mat4 m;
  if (cb_camera(vm, 1, &e) && cb_read_matrix(vm, 2, &m)) cam::set_view(e, m);
}
void cam_set_projection_matrix(WrenVM* vm) {
  Entity e = 0;
  glm::mat4 m;
  if (cb_camera(vm, 1, &e) && cb_read_matrix(vm, 2, &m)) cam::set_projection(e, m);
}
void cam_set_cube_facing(WrenVM* vm) {
  Entity e = 0;
  double face = 0.0;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && script::read_number(vm, 2, "face", &face))
    cam::set_cube_facing(e, (i8)std::clamp(face, -128.0, 127.0));
}
void cam_get_cull_stats(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  if (!cam::has(e)) {
    bind::fail(vm, "entity `%s` has no camera attached? expected one!", bind::id_text(entity::get_name(e)));
    return;
  }
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST || wrenGetListCount(vm, 2) < 2) {
    script::abort_fiber(vm, "get_cull_stats expects a list of 2 to fill up with the result!");
    return;
  }
  u32 stats[2];
  cam::get_cull_stats(e, stats);
  wrenEnsureSlots(vm, 4);
  for (int i = 0; i < 2; ++i) {
    wrenSetSlotDouble(vm, 3, (double)stats[i]);
    wrenSetListElement(vm, 2, i, 3);
  }
  WrenHandle* list = wrenGetSlotHandle(vm, 2);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

// The render set in slot 2 (tag render_set); false after "invalid render set".
bool cb_set(WrenVM* vm, int slot, render::RenderSet* out) { return bind::slot_handle(vm, slot, core::Tag::render_set, "invalid render set", out); }

void cam_cull_in_zone(WrenVM* vm) {
  Entity e = 0;
  render::RenderSet set = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !cb_set(vm, 2, &set)) return;
  cam::Camera* c = cam::record(e);
  if (!c) {
    script::abort_fiber(vm, "entity has no camera");
    return;
  }
  vn::Array<render::Geometry> visible(vn::default_allocator());
  profiler::push("cull.test");
  i32 total = render::cull_frustum_bvh(c->frustum, set, visible);
  profiler::pop();
  c->cull_stats[0] = (u32)std::max(total, 0);
  c->cull_stats[1] = (u32)visible.count;
  profiler::push("cull.build_set");
  render::RenderSet out = 0;
  render::create_set_from(out, visible, set);
  profiler::pop();
  bind::write_tagged(vm, 0, out, core::Tag::render_set);
}
void cam_cull(WrenVM* vm) {
  profiler::push("script.Camera.cull");
  cam_cull_in_zone(vm);
  profiler::pop();
}

void cam_record_view_metrics(WrenVM* vm) {
  Entity e = 0;
  render::RenderSet set = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !cb_set(vm, 2, &set)) return;
  const cam::Camera* c = cam::record(e);
  if (c && c->render_view) render::record_view_metrics(c->render_view, set);
}

// --- Camera: default slots and the debug camera ------------------------------------------------

void cam_get_default(WrenVM* vm) {
  World w = 0;
  if (cb_world(vm, 1, &w)) bind::write_tagged_or_null(vm, 0, cam::get_default(w), core::Tag::entity);
}
// The default camera must be a live entity.
void cam_set_default(WrenVM* vm) {
  World w = 0;
  Entity e = 0;
  if (cb_world(vm, 1, &w) && bind::check_entity_arg(vm, 2, "entity", &e)) cam::set_default(w, e);
}
void cam_get_default_for(WrenVM* vm) {
  World w = 0;
  bool ok = false;
  if (!cb_world(vm, 1, &w)) return;
  ID32 slot = cb_slot(vm, 2, &ok);
  if (ok) bind::write_tagged_or_null(vm, 0, cam::get_default_for(w, slot), core::Tag::entity);
}
void cam_set_default_for(WrenVM* vm) {
  World w = 0;
  Entity e = 0;
  bool ok = false;
  if (!cb_world(vm, 1, &w)) return;
  ID32 slot = cb_slot(vm, 2, &ok);
  if (!ok) return;
  // Null or 0 clears the slot; any other entity must be live.
  const bool clears = wrenGetSlotType(vm, 3) == WREN_TYPE_NULL || (wrenGetSlotType(vm, 3) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 3) == 0.0);
  if (clears || bind::check_entity_arg(vm, 3, "entity", &e)) cam::set_default_for(w, slot, e);
}
void cam_enable_debug(WrenVM* vm) {
  World w = 0;
  bool on = false;
  if (cb_world(vm, 1, &w) && script::read_bool(vm, 2, "enabled", &on)) cam::enable_debug(w, on);
}
void cam_debug_activate(WrenVM* vm) {
  World w = 0;
  bool on = false;
  if (cb_world(vm, 1, &w) && script::read_bool(vm, 2, "active", &on)) cam::debug_activate(w, on);
}
void cam_debug_active(WrenVM* vm) {
  World w = 0;
  if (cb_world(vm, 1, &w)) wrenSetSlotBool(vm, 0, cam::debug_active(w));
}
void cam_get_debug_camera(WrenVM* vm) {
  World w = 0;
  if (cb_world(vm, 1, &w)) bind::write_tagged_or_null(vm, 0, cam::get_debug_camera(w), core::Tag::entity);
}
void cam_debug_set_options(WrenVM* vm) {
  World w = 0;
  f32 speed, sensitivity;
  i32 key = 0, modifier = 0;
  if (cb_world(vm, 1, &w) && script::read_float(vm, 2, "speed", &speed) && script::read_float(vm, 3, "sensitivity", &sensitivity) &&
      script::read_int32(vm, 4, "key", &key) && script::read_int32(vm, 5, "modifier", &modifier))
    cam::debug_set_options(w, speed, sensitivity, key, modifier);
}

// --- Camera: conversions ----------------------------------------------------------------------

void cam_look_at(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 eye, target, up;
  if (cb_camera(vm, 1, &e) && cb_point(vm, 2, &eye) && cb_point(vm, 3, &target) && cb_point(vm, 4, &up)) cam::look_at(e, eye, target, up);
}
void cam_world_to_view(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 p;
  if (!cb_camera(vm, 1, &e) || !cb_vec3_args(vm, 2, &p)) return;
  if (wrenGetSlotType(vm, 5) != WREN_TYPE_LIST) {
    script::abort_fiber(vm, "out must be a list");
    return;
  }
  glm::vec3 v = cam::world_point_to_view(e, p);
  wrenEnsureSlots(vm, 7);
  int count = wrenGetListCount(vm, 5);
  for (int i = 0; i < 3; ++i) {
    wrenSetSlotDouble(vm, 6, v[i]);
    if (i < count)
      wrenSetListElement(vm, 5, i, 6);
    else
      wrenInsertInList(vm, 5, -1, 6);
  }
  WrenHandle* list = wrenGetSlotHandle(vm, 5);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}
template <glm::vec3 (*Convert)(Entity, const glm::vec3&)>
void cam_convert(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 p;
  if (cb_camera(vm, 1, &e) && cb_vec3_args(vm, 2, &p)) cb_return_vec3(vm, Convert(e, p));
}
void cam_world_to_screen(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 p;
  if (cb_camera(vm, 1, &e) && cb_vec3_args(vm, 2, &p)) cb_return_vec3(vm, cam::world_point_to_screen(e, p, cb_window()));
}
void cam_screen_to_world(WrenVM* vm) {
  Entity e = 0;
  f32 x, y;
  if (!cb_camera(vm, 1, &e) || !script::read_float(vm, 2, "x", &x) || !script::read_float(vm, 3, "y", &y)) return;
  glm::vec3 origin, direction;
  cam::screen_point_to_world(e, glm::vec2(x, y), cb_window(), origin, direction);
  const float ray[6] = {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
  cb_return_floats(vm, ray, 6);
}
// Slot 0 becomes a list of eight [x, y, z] lists (empty when the corners are missing).
void cam_return_corners(WrenVM* vm, const vn::Array<glm::vec3>& corners) {
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  if (corners.count < 8) return;
  for (u32 i = 0; i < 8; ++i) {
    wrenSetSlotNewList(vm, 1);
    for (int k = 0; k < 3; ++k) {
      wrenSetSlotDouble(vm, 2, corners[i][k]);
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenInsertInList(vm, 0, -1, 1);
  }
}
void cam_get_frustum(WrenVM* vm) {
  Entity e = 0;
  if (!cb_camera(vm, 1, &e)) return;
  vn::Array<glm::vec3> corners(vn::default_allocator());
  cam::get_frustum(e, corners);
  cam_return_corners(vm, corners);
}
void cam_get_frustum_planes(WrenVM* vm) {
  Entity e = 0;
  f32 n, f;
  if (!cb_camera(vm, 1, &e) || !script::read_float(vm, 2, "near", &n) || !script::read_float(vm, 3, "far", &f)) return;
  vn::Array<glm::vec3> corners(vn::default_allocator());
  cam::get_frustum(e, n, f, corners);
  cam_return_corners(vm, corners);
}

// --- Light --------------------------------------------------------------------------------------

void light_convert(WrenVM* vm, bool to_canonical) {
  const char *unit = nullptr, *kind = nullptr;
  double value = 0.0;
  if (!script::read_string(vm, 1, "units", &unit) || !script::read_string(vm, 2, "kind", &kind) ||
      !script::read_number(vm, 3, "value", &value))
    return;
  wrenSetSlotDouble(vm, 0, to_canonical ? lt::script_units_to_canonical(unit, kind, value) : lt::script_units_from_canonical(unit, kind, value));
}
void light_to_canonical(WrenVM* vm) { light_convert(vm, true); }
void light_from_canonical(WrenVM* vm) { light_convert(vm, false); }
void light_set_type(WrenVM* vm) {
  Entity e = 0;
  const char* type = nullptr;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && script::read_string(vm, 2, "type", &type)) lt::set_type(e, strings::add(type));
}
// The light methods' world: a wrong tag is "invalid world"; world 0 (or one that is gone) is no
// world, for which the queries find nothing.
bool light_world(WrenVM* vm, World* out) {
  if (!bind::slot_world(vm, 1, out)) return false;
  if (!valid(*out)) *out = 0;
  return true;
}
void light_get_bvh(WrenVM* vm) {
  World w = 0;
  if (light_world(vm, &w)) wrenSetSlotDouble(vm, 0, w ? lt::get_bvh(w) : 0);
}
void light_write_set(WrenVM* vm, u32 set) { bind::write_tagged(vm, 0, set, core::Tag::set); }

bool light_flag(WrenVM* vm, int slot, const char* role, bool* out) { return script::read_bool(vm, slot, role, out); }

void light_query_set(WrenVM* vm, const lt::LightRegion& region, World w) { light_write_set(vm, lt::query_to_set(w, region)); }

void light_in_aabb(WrenVM* vm, bool with_precise) {
  World w = 0;
  lt::LightRegion r;
  r.kind = lt::kRegionBox;
  if (!light_world(vm, &w) || !cb_point(vm, 2, &r.min) || !cb_point(vm, 3, &r.max) || !light_flag(vm, 4, "casters_only", &r.casters_only))
    return;
  if (with_precise && !light_flag(vm, 5, "precise", &r.precise)) return;
  light_query_set(vm, r, w);
}
void light_in_aabb4(WrenVM* vm) { light_in_aabb(vm, false); }
void light_in_aabb5(WrenVM* vm) { light_in_aabb(vm, true); }

bool light_sphere_region(WrenVM* vm, World* w, lt::LightRegion* r) {
  r->kind = lt::kRegionSphere;
  return light_world(vm, w) && cb_point(vm, 2, &r->center) && script::read_float(vm, 3, "radius", &r->radius) &&
         light_flag(vm, 4, "casters_only", &r->casters_only) && light_flag(vm, 5, "precise", &r->precise);
}
void light_in_sphere(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  if (light_sphere_region(vm, &w, &r)) light_query_set(vm, r, w);
}
void light_count_in_sphere(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  if (light_sphere_region(vm, &w, &r)) wrenSetSlotDouble(vm, 0, lt::count_in_region(w, r));
}
void light_any_in_sphere(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  if (light_sphere_region(vm, &w, &r)) wrenSetSlotBool(vm, 0, lt::any_in_region(w, r));
}
void light_in_frustum(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  r.kind = lt::kRegionFrustum;
  if (light_world(vm, &w) && script::read_handle(vm, 2, "frustum", &r.frustum) && light_flag(vm, 3, "casters_only", &r.casters_only) &&
      light_flag(vm, 4, "precise", &r.precise))
    light_query_set(vm, r, w);
}
void light_at_point(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  r.kind = lt::kRegionPoint;
  if (light_world(vm, &w) && cb_point(vm, 2, &r.center) && light_flag(vm, 3, "casters_only", &r.casters_only) &&
      light_flag(vm, 4, "precise", &r.precise))
    light_query_set(vm, r, w);
}
void light_nearest(WrenVM* vm) {
  World w = 0;
  lt::LightRegion r;
  r.kind = lt::kRegionNearest;
  if (light_world(vm, &w) && cb_point(vm, 2, &r.center) && script::read_float(vm, 3, "max_dist", &r.max_dist) &&
      script::read_int32(vm, 4, "limit", &r.limit) && light_flag(vm, 5, "casters_only", &r.casters_only) &&
      light_flag(vm, 6, "precise", &r.precise))
    light_query_set(vm, r, w);
}
void light_directional(WrenVM* vm) {
  World w = 0;
  if (light_world(vm, &w)) light_write_set(vm, lt::get_directional_lights(w));
}
void light_casters(WrenVM* vm) {
  World w = 0;
  if (light_world(vm, &w)) light_write_set(vm, lt::get_shadow_casters(w));
}
void light_query_region(WrenVM* vm) {
  World w = 0;
  u32 block = 0, row = 0;
  if (light_world(vm, &w) && script::read_handle(vm, 2, "block", &block) && script::read_handle(vm, 3, "row", &row))
    wrenSetSlotDouble(vm, 0, lt::query_region(w, block, row));
}
void light_get_affected(WrenVM* vm) {
  World w = 0;
  u32 block = 0, row = 0;
  if (light_world(vm, &w) && script::read_handle(vm, 2, "block", &block) && script::read_handle(vm, 3, "row", &row))
    wrenSetSlotDouble(vm, 0, lt::get_affected(w, block, row));
}

constexpr const char* kCameraModule = "vorn: system/camera.modifier";
constexpr const char* kLightModule = "vorn: system/render/light.modifier";

const bind::Binding kCameraLightBindings[] = {
    {kCameraModule, "Camera", "create(_)", cam_create},
    {kCameraModule, "Camera", "destroy(_)", cam_destroy},
    {kCameraModule, "Camera", "has(_)", cam_has},
    {kCameraModule, "Camera", "set2D(_,_,_,_,_,_,_)", cam_set2D},
    {kCameraModule, "Camera", "set3D(_,_,_,_,_)", cam_set3D},
    {kCameraModule, "Camera", "set_zoom2D(_,_)", cam_set_zoom2D},
    {kCameraModule, "Camera", "get_zoom2D(_)", cam_get_zoom2D},
    {kCameraModule, "Camera", "set_fov_vertical(_,_)", cam_set_fov},
    {kCameraModule, "Camera", "get_fov_vertical(_)", cam_read<rd_fov>},
    {kCameraModule, "Camera", "get_projection(_)", cam_read<rd_kind>},
    {kCameraModule, "Camera", "get_near(_)", cam_read<rd_near>},
    {kCameraModule, "Camera", "get_far(_)", cam_read<rd_far>},
    {kCameraModule, "Camera", "get_aspect(_)", cam_read<rd_aspect>},
    {kCameraModule, "Camera", "get_frustum_handle(_)", cam_read<rd_frustum>},
    {kCameraModule, "Camera", "get_render_view(_)", cam_get_render_view},
    {kCameraModule, "Camera", "get_view_matrix(_,_)", cam_get_view_matrix},
    {kCameraModule, "Camera", "get_projection_matrix(_,_)", cam_get_projection_matrix},
    {kCameraModule, "Camera", "get_view_projection_matrix(_,_)", cam_get_view_projection_matrix},
    {kCameraModule, "Camera", "set_view_matrix(_,_)", cam_set_view_matrix},
    {kCameraModule, "Camera", "set_projection_matrix(_,_)", cam_set_projection_matrix},
    {kCameraModule, "Camera", "set_cube_facing(_,_)", cam_set_cube_facing},
    {kCameraModule, "Camera", "get_cull_stats(_,_)", cam_get_cull_stats},
    {kCameraModule, "Camera", "cull(_,_)", cam_cull},
    {kCameraModule, "Camera", "record_view_metrics(_,_)", cam_record_view_metrics},
    {kCameraModule, "Camera", "fit_cascades_(_,_,_)", cam_fit_cascades},
    {kCameraModule, "Camera", "apply_cascade_(_,_,_,_)", cam_apply_cascade},
    {kCameraModule, "Camera", "fit_cascade_depth_(_,_,_,_,_)", cam_fit_cascade_depth},
    {kCameraModule, "Camera", "froxelize(_,_,_,_,_)", cam_froxelize},
    {kCameraModule, "Camera", "froxelize_block(_,_,_)", cam_froxelize_block},
    {kCameraModule, "Camera", "get_default(_)", cam_get_default},
    {kCameraModule, "Camera", "set_default(_,_)", cam_set_default},
    {kCameraModule, "Camera", "get_default_for(_,_)", cam_get_default_for},
    {kCameraModule, "Camera", "set_default_for(_,_,_)", cam_set_default_for},
    {kCameraModule, "Camera", "enable_debug(_,_)", cam_enable_debug},
    {kCameraModule, "Camera", "debug_activate(_,_)", cam_debug_activate},
    {kCameraModule, "Camera", "debug_active(_)", cam_debug_active},
    {kCameraModule, "Camera", "get_debug_camera(_)", cam_get_debug_camera},
    {kCameraModule, "Camera", "debug_set_options(_,_,_,_,_)", cam_debug_set_options},
    {kCameraModule, "Camera", "look_at(_,_,_,_)", cam_look_at},
    {kCameraModule, "Camera", "world_point_to_view(_,_,_,_,_)", cam_world_to_view},
    {kCameraModule, "Camera", "view_point_to_world(_,_,_,_)", cam_convert<cam::view_point_to_world>},
    {kCameraModule, "Camera", "world_point_to_clip(_,_,_,_)", cam_convert<cam::world_point_to_clip>},
    {kCameraModule, "Camera", "clip_point_to_world(_,_,_,_)", cam_convert<cam::clip_point_to_world>},
    {kCameraModule, "Camera", "world_point_to_screen(_,_,_,_)", cam_world_to_screen},
    {kCameraModule, "Camera", "screen_point_to_world(_,_,_)", cam_screen_to_world},
    {kCameraModule, "Camera", "get_frustum(_)", cam_get_frustum},
    {kCameraModule, "Camera", "get_frustum(_,_,_)", cam_get_frustum_planes},
    {kLightModule, "Light", "units_to_canonical(_,_,_)", light_to_canonical},
    {kLightModule, "Light", "units_from_canonical(_,_,_)", light_from_canonical},
    {kLightModule, "Light", "set_type(_,_)", light_set_type},
    {kLightModule, "Light", "get_bvh(_)", light_get_bvh},
    {kLightModule, "Light", "get_lights_in_aabb(_,_,_,_)", light_in_aabb4},
    {kLightModule, "Light", "get_lights_in_aabb(_,_,_,_,_)", light_in_aabb5},
    {kLightModule, "Light", "get_lights_in_sphere(_,_,_,_,_)", light_in_sphere},
    {kLightModule, "Light", "get_lights_in_frustum(_,_,_,_)", light_in_frustum},
    {kLightModule, "Light", "get_lights_at_point(_,_,_,_)", light_at_point},
    {kLightModule, "Light", "get_nearest_lights(_,_,_,_,_,_)", light_nearest},
    {kLightModule, "Light", "count_lights_in_sphere(_,_,_,_,_)", light_count_in_sphere},
    {kLightModule, "Light", "any_lights_in_sphere(_,_,_,_,_)", light_any_in_sphere},
    {kLightModule, "Light", "get_directional_lights(_)", light_directional},
    {kLightModule, "Light", "get_shadow_casters(_)", light_casters},
    {kLightModule, "Light", "query_region_(_,_,_)", light_query_region},
    {kLightModule, "Light", "get_affected_(_,_,_)", light_get_affected},
};

struct CameraLightInstaller {
  CameraLightInstaller() { bind::add_bindings(kCameraLightBindings, sizeof(kCameraLightBindings) / sizeof(kCameraLightBindings[0])); }
};
CameraLightInstaller g_camera_light_installer;

}  // namespace

}  // namespace vorn::world::camera_bind
