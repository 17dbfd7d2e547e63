// Render sets from scripts: creation, members, per-geometry states, hierarchy settings and the
// spatial queries (rays, boxes, frusta, bounds and screen-space nearest vertices). Ray hits and
// nearest vertices come back as rows of per-frame blocks of the engine's types
// "vorn: render/ray_hit.block" and "vorn: render/nearest_vertex.block" (fields the type lacks
// are skipped). A set of the right tag that is gone answers the empty result.

#include <cstring>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/script/vorn.script.rows.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;
namespace bs = vorn::blocks;

namespace sets {
namespace {

constexpr const char* kInvalidSet = "invalid render set";
constexpr const char* kInvalidGeometry = "invalid geometry";
constexpr ID32 kRayHitType = core::id32("vorn: render/ray_hit.block");
constexpr ID32 kNearestVertexType = core::id32("vorn: render/nearest_vertex.block");

bool read_set(WrenVM* vm, int slot, vr::RenderSet* out) { return read_tagged(vm, slot, Tag::render_set, kInvalidSet, out); }
bool read_geo(WrenVM* vm, int slot, vr::Geometry* out) { return read_tagged(vm, slot, Tag::geo, kInvalidGeometry, out); }
bool read_point(WrenVM* vm, int slot, vorn::float3* out) {
  script::float3 v;
  if (!read_float3(vm, slot, &v)) return false;
  *out = vorn::float3(v.x, v.y, v.z);
  return true;
}
bool read_vec2(WrenVM* vm, int slot, glm::vec2* out) {
  script::float2 v;
  if (!read_float2(vm, slot, &v)) return false;
  *out = glm::vec2(v.x, v.y);
  return true;
}
bool flag_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// The list argument in `slot`, with geometries appended tagged; slot 0 becomes the list.
void append_geometries(WrenVM* vm, int slot, const vn::Array<vr::Geometry>& geometries) {
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  for (vr::Geometry g : geometries) {
    wrenSetSlotDouble(vm, scratch, (double)core::tag(g, Tag::geo));
    wrenInsertInList(vm, slot, -1, scratch);
  }
}

// Slot 0 = the list of `slot` (the same object).
void return_list(WrenVM* vm, int slot) {
  WrenHandle* list = wrenGetSlotHandle(vm, slot);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

bool need_list(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_LIST) return true;
  abort_fiber(vm, "expected a list to append to");
  return false;
}

// --- sets and contents -------------------------------------------------------------------------

void vorn_render_Render_create_set(WrenVM* vm) {
  vr::RenderSet set = 0;
  vr::create_set(set);
  write_handle(vm, Tag::render_set, set);
}

void vorn_render_Render_destroy_set(WrenVM* vm) {
  vr::RenderSet set;
  if (read_set(vm, 1, &set) && vr::valid_set(set)) vr::destroy_set(set);
}

// A handle of another kind is no set, whatever its index.
void vorn_render_Render_valid_set(WrenVM* vm) {
  u64 bits = 0;
  wrenSetSlotBool(vm, 0, number_bits(vm, 1, &bits) && core::check_tag(bits, Tag::render_set) && vr::valid_set((u32)bits));
}

void vorn_render_Render_set_add(WrenVM* vm) {
  vr::RenderSet set;
  vr::Geometry geo;
  if (read_set(vm, 1, &set) && read_geo(vm, 2, &geo) && vr::valid_set(set)) vr::set_add(set, geo);
}

void vorn_render_Render_set_remove(WrenVM* vm) {
  vr::RenderSet set;
  vr::Geometry geo;
  if (read_set(vm, 1, &set) && read_geo(vm, 2, &geo) && vr::valid_set(set)) vr::set_remove(set, geo);
}

void vorn_render_Render_set_get_geometry(WrenVM* vm) {
  vr::RenderSet set;
  if (!read_set(vm, 1, &set) || !need_list(vm, 2)) return;
  vn::Array<vr::Geometry> found(vn::scratch_allocator());
  if (vr::valid_set(set)) vr::set_get_geometry(set, found);
  append_geometries(vm, 2, found);
  return_list(vm, 2);
}

void vorn_render_Render_set_get_count(WrenVM* vm) {
  vr::RenderSet set;
  if (read_set(vm, 1, &set)) wrenSetSlotDouble(vm, 0, vr::valid_set(set) ? (double)vr::set_get_count(set) : 0.0);
}

void vorn_render_Render_set_bvh_set_type(WrenVM* vm) {
  vr::RenderSet set;
  if (!read_set(vm, 1, &set)) return;
  u32 type = low_bits(vm, 2);
  if (vr::valid_set(set) && type <= (u32)vr::RenderSetBVHType::full) vr::set_bvh_set_type(set, (vr::RenderSetBVHType)type);
}

void vorn_render_Render_set_bvh_force_sync(WrenVM* vm) {
  vr::RenderSet set;
  if (read_set(vm, 1, &set) && vr::valid_set(set)) vr::set_bvh_force_sync(set);
}

void vorn_render_Render_set_watch_changes(WrenVM* vm) {
  vr::RenderSet set;
  if (read_set(vm, 1, &set) && vr::valid_set(set)) vr::set_watch_changes(set, flag_at(vm, 2));
}

void vorn_render_Render_set_is_watched(WrenVM* vm) {
  vr::RenderSet set;
  if (read_set(vm, 1, &set)) wrenSetSlotBool(vm, 0, vr::valid_set(set) && vr::set_is_watched(set));
}

void vorn_render_Render_set_geo_state(WrenVM* vm) {
  vr::RenderSet set;
  vr::Geometry geo;
  ID32 state;
  if (!read_set(vm, 1, &set) || !read_name(vm, 2, "state", &state) || !read_geo(vm, 3, &geo)) return;
  if (vr::valid_set(set)) vr::set_geo_state(set, state, geo, flag_at(vm, 4));
}

void vorn_render_Render_set_get_geo_state(WrenVM* vm) {
  vr::RenderSet set;
  vr::Geometry geo;
  ID32 state;
  if (!read_set(vm, 1, &set) || !read_name(vm, 2, "state", &state) || !read_geo(vm, 3, &geo)) return;
  wrenSetSlotBool(vm, 0, !vr::valid_set(set) || vr::set_get_geo_state(set, state, geo));
}

void vorn_render_Render_set_state_filter(WrenVM* vm) {
  vr::RenderSet set, target;
  ID32 state;
  if (!read_set(vm, 1, &set) || !read_name(vm, 2, "state", &state) || !read_set(vm, 3, &target)) return;
  if (vr::valid_set(set) && vr::valid_set(target)) vr::set_state_filter(set, state, target);
}

void vorn_render_Render_set_inherit_states(WrenVM* vm) {
  vr::RenderSet set, source;
  if (!read_set(vm, 1, &set) || !read_optional_tagged(vm, 2, Tag::render_set, nullptr, kInvalidSet, &source)) return;
  if (source && source != set && vr::valid_set(set) && vr::valid_set(source)) vr::set_inherit_states(set, source);
}

// --- ray hits and nearest vertices as block rows ----------------------------------------------

constexpr bs::BlockFieldType kNum = bs::BlockFieldType::number, kF64 = bs::BlockFieldType::float64;
constexpr bs::BlockFieldType kVec3 = bs::BlockFieldType::float3, kF32x3 = bs::BlockFieldType::f32vec3;
constexpr bs::BlockFieldType kVec2 = bs::BlockFieldType::float2, kF32x2 = bs::BlockFieldType::f32vec2;

void set_number(bs::BlockStruct b, bs::BlockInstance x, i32 f, double v) {
  if (f >= 0) bs::field_set<f64>(b, x, f, -1, v);
}
void set_vec3(bs::BlockStruct b, bs::BlockInstance x, i32 f, const vorn::float3& v) {
  if (f >= 0) bs::field_set<glm::vec3>(b, x, f, -1, glm::vec3(v.x, v.y, v.z));
}

// Hits into a new block; 0 when the block type is not defined.
bs::BlockStruct write_ray_hits(const vr::SetRayHit* hits, u64 count) {
  bs::BlockStruct b = frame_block(kRayHitType);
  if (!b) return 0;
  i32 valid = row_field(b, "valid", bs::BlockFieldType::boolean, bs::BlockFieldType::boolean),
      geometry = row_field(b, "geometry", kNum, kF64), distance = row_field(b, "distance", kNum, kF64),
      u = row_field(b, "u", kNum, kF64), v = row_field(b, "v", kNum, kF64), triangle = row_field(b, "triangle", kNum, kF64),
      area = row_field(b, "area", kNum, kF64), normal = row_field(b, "normal", kVec3, kF32x3),
      corner0 = row_field(b, "corner0", kVec3, kF32x3), corner1 = row_field(b, "corner1", kVec3, kF32x3),
      corner2 = row_field(b, "corner2", kVec3, kF32x3), centroid = row_field(b, "centroid", kVec3, kF32x3),
      position = row_field(b, "position", kVec3, kF32x3);
  for (u64 i = 0; i < count; ++i) {
    const vr::SetRayHit& h = hits[i];
    bs::BlockInstance x = bs::add(b);
    if (!x || !bs::valid_instance(b, x)) continue;
    if (valid >= 0) bs::field_set<bool>(b, x, valid, -1, h.valid != 0);
    set_number(b, x, geometry, (double)core::tag(h.geometry, Tag::geo));
    set_number(b, x, distance, h.distance);
    set_number(b, x, u, h.barycentric.x);
    set_number(b, x, v, h.barycentric.y);
    set_number(b, x, triangle, h.triangle);
    set_number(b, x, area, h.area);
    set_vec3(b, x, normal, h.normal);
    set_vec3(b, x, corner0, h.corners[0]);
    set_vec3(b, x, corner1, h.corners[1]);
    set_vec3(b, x, corner2, h.corners[2]);
    set_vec3(b, x, centroid, h.centroid);
    set_vec3(b, x, position, h.position);
  }
  return b;
}

bool read_ray(WrenVM* vm, vr::RenderSet* set, vorn::float3* origin, vorn::float3* direction, f32* max_distance) {
  double d = 0.0;
  if (!read_set(vm, 1, set) || !read_point(vm, 2, origin) || !read_point(vm, 3, direction) ||
      !read_number(vm, 4, "maximum distance", &d))
    return false;
  *max_distance = (f32)d;
  return true;
}

void ray_closest(WrenVM* vm, bool include_hidden) {
  vr::RenderSet set;
  vorn::float3 origin, direction;
  f32 max_distance;
  if (!read_ray(vm, &set, &origin, &direction, &max_distance)) return;
  vr::SetRayHit hit;
  if (!vr::valid_set(set) || !vr::set_bvh_ray_closest(set, origin, direction, max_distance, hit, include_hidden))
    return wrenSetSlotDouble(vm, 0, 0.0);
  wrenSetSlotDouble(vm, 0, (double)write_ray_hits(&hit, 1));
}

void ray_all(WrenVM* vm, bool include_hidden) {
  vr::RenderSet set;
  vorn::float3 origin, direction;
  f32 max_distance;
  if (!read_ray(vm, &set, &origin, &direction, &max_distance)) return;
  vn::Array<vr::SetRayHit> hits(vn::scratch_allocator());
  if (!vr::valid_set(set) || vr::set_bvh_ray_all(set, origin, direction, max_distance, hits, include_hidden) <= 0)
    return wrenSetSlotNull(vm, 0);
  wrenSetSlotDouble(vm, 0, (double)write_ray_hits(hits.items, hits.count));
}

void vorn_render_Render_set_bvh_ray_closest_4(WrenVM* vm) { ray_closest(vm, false); }
void vorn_render_Render_set_bvh_ray_closest_5(WrenVM* vm) { ray_closest(vm, flag_at(vm, 5)); }
void vorn_render_Render_set_bvh_ray_all_4(WrenVM* vm) { ray_all(vm, false); }
void vorn_render_Render_set_bvh_ray_all_5(WrenVM* vm) { ray_all(vm, flag_at(vm, 5)); }

void vorn_render_Render_set_get_nearest_vertices_screen_(WrenVM* vm) {
  vr::RenderSet set;
  vr::float4x4 view_projection;
  glm::vec2 point, size;
  double radius = 0.0, max_count = 0.0;
  if (!read_set(vm, 1, &set) || !read_mat4(vm, 2, &view_projection) || !read_vec2(vm, 3, &point) ||
      !read_vec2(vm, 4, &size) || !read_number(vm, 5, "radius", &radius) || !read_number(vm, 6, "maximum count", &max_count))
    return;
  vn::Array<vr::NearestVertex> found(vn::scratch_allocator());
  if (vr::valid_set(set))
    vr::set_get_nearest_vertices_screen(set, view_projection, size, point, (f32)radius, saturate_i32(max_count), found);
  if (found.count == 0) return wrenSetSlotNull(vm, 0);
  bs::BlockStruct b = frame_block(kNearestVertexType);
  if (b) {
    i32 position = row_field(b, "position", kVec3, kF32x3), screen = row_field(b, "screen", kVec2, kF32x2),
        distance = row_field(b, "distance", kNum, kF64), geometry = row_field(b, "geometry", kNum, kF64),
        vertex = row_field(b, "vertex_index", kNum, kF64);
    for (const vr::NearestVertex& n : found) {
      bs::BlockInstance x = bs::add(b);
      if (!x || !bs::valid_instance(b, x)) continue;
      set_vec3(b, x, position, n.position);
      if (screen >= 0) bs::field_set<glm::vec2>(b, x, screen, -1, glm::vec2(n.screen_x, n.screen_y));
      set_number(b, x, distance, n.distance);
      set_number(b, x, geometry, (double)core::tag(n.geometry, Tag::geo));
      set_number(b, x, vertex, n.vertex);
    }
  }
  wrenSetSlotDouble(vm, 0, (double)b);
}

// --- boxes, frusta and bounds ------------------------------------------------------------------

void vorn_render_Render_set_bvh_query_aabb(WrenVM* vm) {
  vr::RenderSet set;
  vorn::float3 lo, hi;
  if (!read_set(vm, 1, &set) || !need_list(vm, 2) || !read_point(vm, 3, &lo) || !read_point(vm, 4, &hi)) return;
  vn::Array<vr::Geometry> found(vn::scratch_allocator());
  if (vr::valid_set(set)) vr::set_bvh_query_aabb(set, lo, hi, found);
  append_geometries(vm, 2, found);
  return_list(vm, 2);
}

void vorn_render_Render_set_bvh_query_aabb_into(WrenVM* vm) {
  vr::RenderSet set, target;
  vorn::float3 lo, hi;
  vr::SetQueryFilter filter;
  double ratio = 0.0;
  if (!read_set(vm, 1, &set) || !read_point(vm, 2, &lo) || !read_point(vm, 3, &hi)) return;
  if (wrenGetSlotType(vm, 4) == WREN_TYPE_STRING && !read_name(vm, 4, "skip state", &filter.state)) return;
  if (!read_point(vm, 5, &filter.point) || !read_number(vm, 6, "ratio", &ratio) || !read_set(vm, 7, &target)) return;
  filter.min_ratio = (f32)ratio;
  i32 added = 0;
  if (vr::valid_set(set) && vr::valid_set(target)) added = vr::set_bvh_query_aabb_into(set, lo, hi, filter, target);
  wrenSetSlotDouble(vm, 0, (double)added);
}

void vorn_render_Render_set_bvh_any_aabb(WrenVM* vm) {
  vr::RenderSet set;
  vorn::float3 lo, hi;
  if (!read_set(vm, 1, &set) || !read_point(vm, 2, &lo) || !read_point(vm, 3, &hi)) return;
  wrenSetSlotBool(vm, 0, vr::valid_set(set) && vr::set_bvh_any_aabb(set, lo, hi));
}

// min x, y, z, max x, y, z appended to the list of `slot` when `found`; slot 0 = the list.
void append_bounds(WrenVM* vm, int slot, bool found, const vorn::float3& lo, const vorn::float3& hi) {
  if (found) {
    int scratch = wrenGetSlotCount(vm);
    wrenEnsureSlots(vm, scratch + 1);
    for (float v : {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}) {
      wrenSetSlotDouble(vm, scratch, (double)v);
      wrenInsertInList(vm, slot, -1, scratch);
    }
  }
  return_list(vm, slot);
}

void vorn_render_Render_set_bvh_bounds(WrenVM* vm) {
  vr::RenderSet set;
  if (!read_set(vm, 1, &set) || !need_list(vm, 2)) return;
  vorn::float3 lo(0.0f), hi(0.0f);
  append_bounds(vm, 2, vr::valid_set(set) && vr::set_bvh_bounds(set, lo, hi), lo, hi);
}

void vorn_render_Render_set_bvh_bounds_in_(WrenVM* vm) {
  vr::RenderSet set;
  vr::float4x4 space;
  if (!read_set(vm, 1, &set) || !read_mat4(vm, 2, &space) || !need_list(vm, 3)) return;
  vorn::float3 lo(0.0f), hi(0.0f);
  append_bounds(vm, 3, vr::valid_set(set) && vr::set_bvh_bounds_in(set, space, lo, hi), lo, hi);
}

void vorn_render_Render_set_bvh_frustum_bounds_in_(WrenVM* vm) {
  vr::RenderSet set;
  vr::float4x4 space;
  if (!read_set(vm, 1, &set)) return;
  vr::Frustum frustum = low_bits(vm, 2);
  if (!read_mat4(vm, 3, &space) || !need_list(vm, 4)) return;
  vorn::float3 lo(0.0f), hi(0.0f);
  append_bounds(vm, 4, vr::valid_set(set) && vr::set_bvh_frustum_bounds_in(set, frustum, space, lo, hi), lo, hi);
}

void vorn_render_Render_set_bvh_query_frustum(WrenVM* vm) {
  vr::RenderSet set;
  if (!read_set(vm, 1, &set) || !need_list(vm, 2)) return;
  vn::Array<vr::Geometry> found(vn::scratch_allocator());
  if (vr::valid_set(set)) vr::set_bvh_query_frustum(set, low_bits(vm, 3), found);
  append_geometries(vm, 2, found);
  return_list(vm, 2);
}

void vorn_render_Render_set_bvh_geo_triangle_count(WrenVM* vm) {
  vr::RenderSet set;
  vr::Geometry geo;
  if (!read_set(vm, 1, &set) || !read_geo(vm, 2, &geo)) return;
  wrenSetSlotDouble(vm, 0, vr::valid_set(set) ? (double)vr::set_bvh_geo_triangle_count(set, geo) : 0.0);
}

const Entry kEntries[] = {
    {"create_set()", vorn_render_Render_create_set},
    {"destroy_set(_)", vorn_render_Render_destroy_set},
    {"valid_set(_)", vorn_render_Render_valid_set},
    {"set_add(_,_)", vorn_render_Render_set_add},
    {"set_remove(_,_)", vorn_render_Render_set_remove},
    {"set_get_geometry(_,_)", vorn_render_Render_set_get_geometry},
    {"set_get_count(_)", vorn_render_Render_set_get_count},
    {"set_bvh_set_type(_,_)", vorn_render_Render_set_bvh_set_type},
    {"set_bvh_force_sync(_)", vorn_render_Render_set_bvh_force_sync},
    {"set_watch_changes(_,_)", vorn_render_Render_set_watch_changes},
    {"set_is_watched(_)", vorn_render_Render_set_is_watched},
    {"set_geo_state(_,_,_,_)", vorn_render_Render_set_geo_state},
    {"set_get_geo_state(_,_,_)", vorn_render_Render_set_get_geo_state},
    {"set_state_filter(_,_,_)", vorn_render_Render_set_state_filter},
    {"set_inherit_states(_,_)", vorn_render_Render_set_inherit_states},
    {"set_bvh_ray_closest_(_,_,_,_)", vorn_render_Render_set_bvh_ray_closest_4},
    {"set_bvh_ray_closest_(_,_,_,_,_)", vorn_render_Render_set_bvh_ray_closest_5},
    {"set_bvh_ray_all_(_,_,_,_)", vorn_render_Render_set_bvh_ray_all_4},
    {"set_bvh_ray_all_(_,_,_,_,_)", vorn_render_Render_set_bvh_ray_all_5},
    {"set_bvh_query_aabb(_,_,_,_)", vorn_render_Render_set_bvh_query_aabb},
    {"set_bvh_query_aabb_into(_,_,_,_,_,_,_)", vorn_render_Render_set_bvh_query_aabb_into},
    {"set_bvh_any_aabb(_,_,_)", vorn_render_Render_set_bvh_any_aabb},
    {"set_bvh_bounds(_,_)", vorn_render_Render_set_bvh_bounds},
    {"set_bvh_bounds_in_(_,_,_)", vorn_render_Render_set_bvh_bounds_in_},
    {"set_bvh_frustum_bounds_in_(_,_,_,_)", vorn_render_Render_set_bvh_frustum_bounds_in_},
    {"set_bvh_query_frustum(_,_,_)", vorn_render_Render_set_bvh_query_frustum},
    {"set_get_nearest_vertices_screen_(_,_,_,_,_,_)", vorn_render_Render_set_get_nearest_vertices_screen_},
    {"set_bvh_geo_triangle_count(_,_)", vorn_render_Render_set_bvh_geo_triangle_count},
};

}  // namespace
}  // namespace sets

Table set_entries() { return {sets::kEntries, sizeof(sets::kEntries) / sizeof(sets::kEntries[0])}; }

}  // namespace vorn::script::render
