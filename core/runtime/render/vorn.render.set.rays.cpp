// Render-set rays, frustum queries, bounds and screen picking. Each query gathers the queried
// set's tree (hidden child sets left out unless a ray asks for hidden members; the bounds of
// the whole tree take them all), syncs it, and walks each set's tree with the shared 64-entry
// walk. Box trees answer by slab tests on the slot boxes; triangle (`full`) trees by the BVH
// kit's rays through their instances.

#include <cmath>
#include <glm/common.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.set.internal.h"

namespace vorn::render {

using set_internal::record_of;
using set_internal::walk_tree;

namespace {

// A normalised ray with the inverse direction of the slab tests.
struct SetRay {
  float3 origin, direction, inverse;
};

// The slab test of a node or slot box by four-wide vectors (the same near and far as `slab`):
// true when the box is entered at a distance at or below `limit` and left at or past 0.
bool enters(const bvh_kit::RayLanes& lanes, const float* mn, const float* mx, f32 limit, f32& near_t) {
  f32 far_t;
  return bvh_kit::slab_span(lanes, mn, mx, near_t, far_t) && near_t <= far_t && far_t >= 0.0f && near_t <= limit;
}

// False for a zero-length direction or a value that is not a number.
bool make_set_ray(float3 origin, float3 direction, SetRay& out) {
  for (int a = 0; a < 3; ++a)
    if (std::isnan(origin[a]) || std::isnan(direction[a])) return false;
  const f32 length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  out.origin = origin;
  out.direction = direction * (1.0f / length);
  for (int a = 0; a < 3; ++a) out.inverse[a] = std::fabs(out.direction[a]) > 1e-9f ? 1.0f / out.direction[a] : 1e9f;
  return true;
}

// Slab test: near and far along the ray and the axis that gave near.
struct Slab {
  f32 near_t, far_t;
  int axis;
  bool hit() const { return near_t <= far_t && far_t >= 0.0f; }
};

Slab slab(const SetRay& ray, const float* mn, const float* mx) {
  f32 lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const f32 t1 = (mn[a] - ray.origin[a]) * ray.inverse[a];
    const f32 t2 = (mx[a] - ray.origin[a]) * ray.inverse[a];
    lo[a] = std::fmin(t1, t2);
    hi[a] = std::fmax(t1, t2);
  }
  Slab s;
  s.near_t = std::fmax(std::fmax(lo[0], lo[1]), lo[2]);
  s.far_t = std::fmin(std::fmin(hi[0], hi[1]), hi[2]);
  s.axis = (lo[1] > lo[0] || lo[2] > lo[0]) ? (lo[1] >= lo[2] ? 1 : 2) : 0;
  return s;
}

void box_hit(const SetRay& ray, const Slab& s, Geometry g, SetRayHit& hit) {
  hit = SetRayHit{};
  hit.valid = 1;
  hit.geometry = g;
  hit.distance = std::fmax(s.near_t, 0.0f);
  hit.normal[s.axis] = ray.inverse[s.axis] > 0.0f ? -1.0f : 1.0f;
  hit.position = ray.origin + ray.direction * hit.distance;
}


// A triangle hit of instance `k` from the kit's answer.
void triangle_hit(const SetBVHData& d, u32 k, const bvh_kit::Hit& h, SetRayHit& hit) {
  hit = SetRayHit{};
  hit.valid = 1;
  hit.geometry = d.geo_index.items[k];
  hit.distance = h.t;
  hit.barycentric = glm::vec2(h.u, h.v);
  hit.triangle = (i32)h.prim;
  const bvh_kit::Instance& inst = d.instances[k];
  if (inst.blas >= d.blas_list.count) return;
  const SetBLAS& b = *d.blas_list.items[inst.blas];
  if ((u64)h.prim * 3 + 2 >= b.vertices.count) return;
  for (int c = 0; c < 3; ++c)
    hit.corners[c] = set_internal::instance_point(inst.transform, set_internal::corner_point(b.vertices.items[h.prim * 3 + c]));
  const float3 e1 = hit.corners[1] - hit.corners[0], e2 = hit.corners[2] - hit.corners[0];
  const float3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
  const f32 len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  hit.area = 0.5f * len;
  hit.normal = len > 0.0f ? n * (1.0f / len) : float3(0.0f);
  hit.centroid = (hit.corners[0] + hit.corners[1] + hit.corners[2]) * (1.0f / 3.0f);
  hit.position = hit.corners[0] * (1.0f - h.u - h.v) + hit.corners[1] * h.u + hit.corners[2] * h.v;
}

bool counts(const SetData& s, Geometry g, bool include_hidden) {
  return include_hidden || vn::hash::has(s.visible, g);
}

// The nearest box hit of a set below `best`.
bool closest_box(const SetData& s, const SetRay& ray, f32 best, bool include_hidden, SetRayHit& out) {
  const SetBVHData& d = *s.bvh_data;
  const bvh_kit::RayLanes lanes(&ray.origin.x, &ray.inverse.x);
  bool found = false;
  f32 t = 0.0f;
  walk_tree(
      d, [&](const bvh_kit::Node& n) { return enters(lanes, n.min, n.max, best, t); },
      [&](u32 slot) {
        const bvh_kit::Box& b = d.aabbs.items[slot];
        if (!enters(lanes, b.min, b.max, best, t) || (t > 0.0f ? t : 0.0f) >= best) return true;
        const Geometry g = d.geo_index.items[slot];
        if (!counts(s, g, include_hidden)) return true;
        box_hit(ray, slab(ray, b.min, b.max), g, out);
        best = out.distance;
        found = true;
        return true;
      });
  return found;
}

// The nearest triangle hit of a `full` set below `best`, by the kit's top-level walk.
bool closest_triangle(const SetBVHData& d, const SetRay& ray, f32 best, bool include_hidden, SetRayHit& out) {
  bvh_kit::Ray kr = bvh_kit::make_ray(&ray.origin.x, &ray.direction.x, best, include_hidden ? 0xffffu : 0xfffeu);
  if (!d.bvh.intersect(kr) || !(kr.hit.t < best) || kr.hit.instance >= (u32)d.instance_count) return false;
  triangle_hit(d, kr.hit.instance, kr.hit, out);
  return true;
}

// The ray carried into an instance's space and traced against its triangle tree alone.
bool instance_hit(const SetBVHData& d, u32 k, const SetRay& ray, f32 max_distance, SetRayHit& out) {
  const bvh_kit::Instance& inst = d.instances[k];
  if (inst.blas >= d.blas_list.count) return false;
  const float* m = inst.inverse;
  float o[4], dir[3];
  for (int row = 0; row < 4; ++row)
    o[row] = m[row * 4] * ray.origin.x + m[row * 4 + 1] * ray.origin.y + m[row * 4 + 2] * ray.origin.z + m[row * 4 + 3];
  if (o[3] != 1.0f && o[3] != 0.0f)
    for (int a = 0; a < 3; ++a) o[a] /= o[3];
  for (int row = 0; row < 3; ++row)
    dir[row] = m[row * 4] * ray.direction.x + m[row * 4 + 1] * ray.direction.y + m[row * 4 + 2] * ray.direction.z;
  for (int a = 0; a < 3; ++a)
    if (std::isnan(o[a]) || std::isnan(dir[a])) return false;
  bvh_kit::Ray kr = bvh_kit::make_ray(o, dir, max_distance, 0xffffu);
  if (!d.blas_list.items[inst.blas]->bvh.intersect(kr) || !(kr.hit.t < max_distance)) return false;
  triangle_hit(d, k, kr.hit, out);
  return true;
}

// Every hit of a set within max_distance, appended.
void all_hits(const SetData& s, const SetRay& ray, f32 max_distance, bool include_hidden, vn::Array<SetRayHit>& out) {
  const SetBVHData& d = *s.bvh_data;
  const bool full = d.type == RenderSetBVHType::full;
  const bvh_kit::RayLanes lanes(&ray.origin.x, &ray.inverse.x);
  f32 t = 0.0f;
  walk_tree(
      d, [&](const bvh_kit::Node& n) { return enters(lanes, n.min, n.max, max_distance, t); },
      [&](u32 slot) {
        const Geometry g = d.geo_index.items[slot];
        if (!counts(s, g, include_hidden)) return true;
        SetRayHit hit;
        if (full) {
          if (slot < (u32)d.instance_count && instance_hit(d, slot, ray, max_distance, hit)) vn::array::push(out, hit);
          return true;
        }
        const Slab sl = slab(ray, d.aabbs.items[slot].min, d.aabbs.items[slot].max);
        if (sl.hit() && std::fmax(sl.near_t, 0.0f) <= max_distance) {
          box_hit(ray, sl, g, hit);
          vn::array::push(out, hit);
        }
        return true;
      });
}

bool has_tree(const SetData& s) {
  return s.bvh_data && s.bvh_data->geo_index.count && s.bvh_data->bvh.used_nodes && s.bvh_data->bvh.nodes;
}

// Bounds accumulation: the eight corners of a box through the matrix (no division).
struct Accumulated {
  float3 min{3.4028235e38f}, max{-3.4028235e38f};
  void add(const bvh_kit::Box& b, const float4x4& m) {
    for (int c = 0; c < 8; ++c) {
      const f32 x = (c & 1) ? b.max[0] : b.min[0], y = (c & 2) ? b.max[1] : b.min[1], z = (c & 4) ? b.max[2] : b.min[2];
      for (int a = 0; a < 3; ++a) {
        const f32 v = x * m.m[0][a] + y * m.m[1][a] + z * m.m[2][a] + m.m[3][a];
        min[a] = std::fmin(min[a], v);
        max[a] = std::fmax(max[a], v);
      }
    }
  }
  bool write(float3& out_min, float3& out_max) const {
    if (!(min.x <= max.x)) return false;
    out_min = min;
    out_max = max;
    return true;
  }
};

bool in_frustum(const float* mn, const float* mx, const FrustumPlanes& planes) {
  return frustum_test_aabb(float3(mn[0], mn[1], mn[2]), float3(mx[0], mx[1], mx[2]), planes);
}

// Every visible member of the visible tree whose box passes the frustum (nodes tested on the
// way down), set by set: visit(tree data, slot). False for a dead set or frustum.
template <typename VisitFn>
bool frustum_entries(RenderSet set, Frustum frustum, VisitFn visit) {
  Renderer* r = current();
  const FrustumPlanes* planes = frustum_get(frustum);
  if (!record_of(r, set) || !planes) return false;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, true, tree);
  for (RenderSet s : tree) {
    const SetData& d = *r->_sets[s];
    if (!has_tree(d)) continue;
    const SetBVHData& b = *d.bvh_data;
    walk_tree(
        b, [&](const bvh_kit::Node& n) { return in_frustum(n.min, n.max, *planes); },
        [&](u32 slot) {
          const bvh_kit::Box& box = b.aabbs.items[slot];
          if (vn::hash::has(d.visible, b.geo_index.items[slot]) && in_frustum(box.min, box.max, *planes))
            visit(b, slot);
          return true;
        });
  }
  return true;
}

}  // namespace

bool set_bvh_ray_closest(RenderSet set, float3 origin, float3 direction, f32 max_distance, SetRayHit& out,
                         bool include_hidden) {
  Renderer* r = current();
  if (!record_of(r, set)) return false;
  out.valid = 0;
  SetRay ray;
  if (!make_set_ray(origin, direction, ray)) return false;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, !include_hidden, tree);
  f32 best = max_distance;
  for (RenderSet s : tree) {
    const SetData& d = *r->_sets[s];
    if (!has_tree(d)) continue;
    SetRayHit hit;
    const bool found = d.bvh_data->type == RenderSetBVHType::full && d.bvh_data->instance_count > 0
                           ? closest_triangle(*d.bvh_data, ray, best, include_hidden, hit)
                           : closest_box(d, ray, best, include_hidden, hit);
    if (found && hit.distance < best) {
      out = hit;
      best = hit.distance;
    }
  }
  return out.valid != 0;
}

i32 set_bvh_ray_all(RenderSet set, float3 origin, float3 direction, f32 max_distance, vn::Array<SetRayHit>& out,
                    bool include_hidden) {
  Renderer* r = current();
  if (!record_of(r, set)) return 0;
  SetRay ray;
  if (!make_set_ray(origin, direction, ray)) return 0;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, !include_hidden, tree);
  const u64 first = out.count;
  for (RenderSet s : tree)
    if (has_tree(*r->_sets[s])) all_hits(*r->_sets[s], ray, max_distance, include_hidden, out);
  // Nearest first (insertion sort: hit lists are short).
  for (u64 i = first + 1; i < out.count; ++i) {
    const SetRayHit h = out.items[i];
    u64 j = i;
    while (j > first && out.items[j - 1].distance > h.distance) {
      out.items[j] = out.items[j - 1];
      --j;
    }
    out.items[j] = h;
  }
  return (i32)(out.count - first);
}

i32 set_bvh_query_frustum(RenderSet set, Frustum frustum, vn::Array<Geometry>& out) {
  const u64 first = out.count;
  frustum_entries(set, frustum, [&](const SetBVHData& b, u32 slot) { vn::array::push(out, b.geo_index.items[slot]); });
  return (i32)(out.count - first);
}

bool set_bvh_bounds(RenderSet set, float3& min, float3& max) {
  Renderer* r = current();
  if (!record_of(r, set)) return false;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, false, tree);
  bool any = false;
  float3 lo(0.0f), hi(0.0f);
  for (RenderSet s : tree) {
    const SetData& d = *r->_sets[s];
    if (!has_tree(d)) continue;
    const bvh_kit::Tree& t = d.bvh_data->bvh;
    const float3 tmin(t.bmin[0], t.bmin[1], t.bmin[2]), tmax(t.bmax[0], t.bmax[1], t.bmax[2]);
    lo = any ? glm::min(lo, tmin) : tmin;
    hi = any ? glm::max(hi, tmax) : tmax;
    any = true;
  }
  if (any) {
    min = lo;
    max = hi;
  }
  return any;
}

bool set_bvh_bounds_in(RenderSet set, const float4x4& space, float3& min, float3& max) {
  Renderer* r = current();
  if (!record_of(r, set)) return false;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, false, tree);
  Accumulated acc;
  for (RenderSet s : tree) {
    const SetBVHData* d = r->_sets[s]->bvh_data;
    if (!d) continue;
    for (const bvh_kit::Box& b : d->aabbs)
      if (b.min[0] <= b.max[0]) acc.add(b, space);
  }
  return acc.write(min, max);
}

bool set_bvh_frustum_bounds_in(RenderSet set, Frustum frustum, const float4x4& space, float3& min, float3& max) {
  Accumulated acc;
  frustum_entries(set, frustum, [&](const SetBVHData& b, u32 slot) {
    const bvh_kit::Box& box = b.aabbs.items[slot];
    if (box.min[0] <= box.max[0]) acc.add(box, space);
  });
  return acc.write(min, max);
}

i32 set_get_nearest_vertices_screen(RenderSet set, const float4x4& view_projection, glm::vec2 screen_size,
                                    glm::vec2 point, f32 radius, i32 max_count, vn::Array<NearestVertex>& out) {
  Renderer* r = current();
  if (!record_of(r, set)) return 0;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, true, tree);
  vn::Array<NearestVertex> found(vn::scratch_allocator(), 4);
  for (RenderSet s : tree)
    set_nearest_vertices_screen(*r->_sets[s], view_projection, screen_size, point, radius, found);
  // Stable insertion sort by screen distance.
  for (u64 i = 1; i < found.count; ++i) {
    const NearestVertex v = found.items[i];
    u64 j = i;
    while (j > 0 && found.items[j - 1].distance > v.distance) {
      found.items[j] = found.items[j - 1];
      --j;
    }
    found.items[j] = v;
  }
  u64 keep = found.count;
  if (max_count > 0 && (u64)max_count < keep) keep = (u64)max_count;
  vn::array::append(out, found.items, keep);
  return (i32)keep;
}

}  // namespace vorn::render
