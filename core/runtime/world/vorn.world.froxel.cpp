#include "core/runtime/world/vorn.world.froxel.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::world::froxel {

namespace {

// The reference axes beside a cone's direction d: s and t, with s, t and d orthonormal.
void froxel_cone_basis(const glm::vec3& d, glm::vec3& s, glm::vec3& t) {
  glm::vec3 h = std::fabs(d.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
  s = glm::normalize(glm::cross(h, d));
  t = glm::cross(d, s);
}

glm::vec4 froxel_plane_through(const glm::vec3& normal, const glm::vec3& point) { return glm::vec4(normal, -glm::dot(normal, point)); }

// Both sides of the box-against-plane test, in one fixed order of operations so that the
// scalar and the four-wide paths round alike.
inline f32 froxel_plane_reach(const glm::vec4& p, const glm::vec3& e) {
  return (std::fabs(p.x) * e.x + std::fabs(p.y) * e.y) + std::fabs(p.z) * e.z;
}

}  // namespace

void obb_planes(const glm::vec3& centre, const glm::vec3& axis0, const glm::vec3& axis1, const glm::vec3& axis2, Planes& out) {
  const glm::vec3 axes[3] = {axis0, axis1, axis2};
  for (i32 i = 0; i < 3; ++i) {
    f32 length = glm::length(axes[i]);
    glm::vec3 n = length > 1e-8f ? axes[i] / length : glm::vec3(0.0f);
    f32 c = glm::dot(n, centre);
    out.planes[2 * i] = glm::vec4(-n, c - length);
    out.planes[2 * i + 1] = glm::vec4(n, -(c + length));
  }
  out.count = 6;
}

void cone_planes(const glm::vec3& apex, const glm::vec3& direction, f32 cos_half_angle, f32 range, Planes& out) {
  glm::vec3 d = glm::normalize(direction), s, t;
  froxel_cone_basis(d, s, t);
  f32 c = std::clamp(cos_half_angle, -1.0f, 1.0f);
  f32 sn = std::sqrt(std::max(0.0f, 1.0f - c * c));
  out.planes[0] = froxel_plane_through(s * c - d * sn, apex);
  out.planes[1] = froxel_plane_through(-s * c - d * sn, apex);
  out.planes[2] = froxel_plane_through(t * c - d * sn, apex);
  out.planes[3] = froxel_plane_through(-t * c - d * sn, apex);
  out.planes[4] = glm::vec4(d, -(glm::dot(d, apex) + range));
  out.planes[5] = glm::vec4(0.0f);
  out.count = 5;
}

i32 volume_corners(ID32 kind, const glm::vec3& centre, const glm::vec3& axis0, const glm::vec3& axis1, const glm::vec3& axis2,
                   const glm::vec3& apex, const glm::vec3& direction, f32 cos_half_angle, f32 range, glm::vec3 corners[8]) {
  if (kind == kBoxKind) {
    for (i32 i = 0; i < 8; ++i)
      corners[i] = centre + ((i & 1) ? axis0 : -axis0) + ((i & 2) ? axis1 : -axis1) + ((i & 4) ? axis2 : -axis2);
    return 8;
  }
  glm::vec3 d = glm::normalize(direction), s, t;
  froxel_cone_basis(d, s, t);
  f32 c = std::clamp(cos_half_angle, -1.0f, 1.0f);
  f32 tangent = c > 0.0001f ? std::sqrt(std::max(0.0f, 1.0f - c * c)) / c : 10000.0f;
  glm::vec3 m = apex + d * range;
  f32 r = range * tangent;
  corners[0] = apex;
  corners[1] = m + r * s + r * t;
  corners[2] = m + r * s - r * t;
  corners[3] = m - r * s + r * t;
  corners[4] = m - r * s - r * t;
  return 5;
}

void planes_to_cell_space(Planes& planes, f32 sx, f32 sy) {
  for (i32 i = 0; i < planes.count && i < 6; ++i) {
    glm::vec4 p = planes.planes[i];
    planes.planes[i] = glm::vec4(p.x * sx, p.y * sy, p.w, p.z);
  }
}

f32 cell_ndc(i32 i, i32 n) { return n <= 0 ? -1.0f : 2.0f * (f32)i / (f32)n - 1.0f; }

bool aabb_outside_plane(const glm::vec4& p, const glm::vec3& centre, const glm::vec3& extent) {
  f32 distance = ((p.x * centre.x + p.y * centre.y) + p.z * centre.z) + p.w;
  return distance > froxel_plane_reach(p, extent);
}

bool aabb_in_planes(const Planes& planes, const glm::vec3& centre, const glm::vec3& extent) {
  for (i32 i = 0; i < planes.count && i < 6; ++i)
    if (aabb_outside_plane(planes.planes[i], centre, extent)) return false;
  return true;
}

i32 aabb4_in_planes_scalar(const Planes& planes, const glm::vec4& centres_u, f32 extent_u, f32 centre_v, f32 extent_v, f32 centre_w,
                           f32 extent_w) {
  i32 mask = 0;
  const glm::vec3 extent(extent_u, extent_v, extent_w);
  for (i32 k = 0; k < 4; ++k)
    if (aabb_in_planes(planes, glm::vec3(centres_u[k], centre_v, centre_w), extent)) mask |= 1 << k;
  return mask;
}

i32 aabb4_in_planes(const Planes& planes, const glm::vec4& centres_u, f32 extent_u, f32 centre_v, f32 extent_v, f32 centre_w,
                    f32 extent_w) {
#if defined(__SSE2__)
  if (planes.count <= 0) return 15;
  const __m128 cu = _mm_set_ps(centres_u.w, centres_u.z, centres_u.y, centres_u.x);
  const glm::vec3 extent(extent_u, extent_v, extent_w);
  __m128 alive = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (i32 i = 0; i < planes.count && i < 6; ++i) {
    const glm::vec4& p = planes.planes[i];
    // Same order as the scalar test: ((nx u + ny v) + nz w) + d against the box's reach.
    __m128 distance = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(p.x), cu), _mm_set1_ps(p.y * centre_v));
    distance = _mm_add_ps(_mm_add_ps(distance, _mm_set1_ps(p.z * centre_w)), _mm_set1_ps(p.w));
    __m128 outside = _mm_cmpgt_ps(distance, _mm_set1_ps(froxel_plane_reach(p, extent)));
    alive = _mm_andnot_ps(outside, alive);
    if (_mm_movemask_ps(alive) == 0) return 0;
  }
  return _mm_movemask_ps(alive);
#else
  return aabb4_in_planes_scalar(planes, centres_u, extent_u, centre_v, extent_v, centre_w, extent_w);
#endif
}

f32 slice_depth(i32 k, i32 Z, f32 special_near, f32 far) {
  if (k <= 0) return 0.0f;
  if (Z < 2) return far;
  return far * std::exp2(std::log2(special_near / far) * (f32)(Z - k) / (f32)(Z - 1));
}

void slice_span(i32 k, i32 Z, f32 special_near, f32 far, f32 min_depth, f32& centre_w, f32& extent_w) {
  f32 a = 1.0f / std::max(min_depth, slice_depth(k, Z, special_near, far));
  f32 b = 1.0f / std::max(min_depth, slice_depth(k + 1, Z, special_near, far));
  centre_w = (a + b) * 0.5f;
  extent_w = (a - b) * 0.5f;
}

namespace {

i32 froxel_slice_of(f32 q, i32 Z, f32 s, f32 f) {
  if (q <= s) return 0;
  f32 k = std::floor((f32)Z - std::log2(q / f) * (f32)(Z - 1) / std::log2(s / f));
  return std::clamp((i32)k, 0, Z - 1);
}

}  // namespace

bool screen_bounds(const glm::vec3* corners, i32 n, const glm::vec3& slices, f32 step_x, f32 step_y, f32 special_near, f32 far,
                   ScreenBounds& b) {
  if (n <= 0 || !corners) return false;
  const i32 X = (i32)slices.x, Y = (i32)slices.y, Z = (i32)slices.z;
  f32 z_min = corners[0].z, z_max = corners[0].z;
  bool reaches_camera = false;
  for (i32 i = 0; i < n; ++i) {
    z_min = std::min(z_min, corners[i].z);
    z_max = std::max(z_max, corners[i].z);
    reaches_camera = reaches_camera || corners[i].z <= 0.0001f;
  }
  if (z_max <= 0.0f) return false;
  b.min_z = b.max_z = 0;
  if (Z >= 2 && special_near < far) {
    b.min_z = froxel_slice_of(std::max(0.0f, z_min), Z, special_near, far);
    b.max_z = froxel_slice_of(std::min(far, z_max), Z, special_near, far);
  }
  if (b.min_z > b.max_z) return false;
  if (reaches_camera) {
    b.min_x = 0;
    b.max_x = X - 1;
    b.min_y = 0;
    b.max_y = Y - 1;
    return true;
  }
  f32 x0 = corners[0].x / corners[0].z, x1 = x0, y0 = corners[0].y / corners[0].z, y1 = y0;
  for (i32 i = 1; i < n; ++i) {
    f32 px = corners[i].x / corners[i].z, py = corners[i].y / corners[i].z;
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }
  f32 fx0 = std::floor(x0 / step_x + (f32)X * 0.5f), fx1 = std::floor(x1 / step_x + (f32)X * 0.5f);
  f32 fy0 = std::floor(y0 / step_y + (f32)Y * 0.5f), fy1 = std::floor(y1 / step_y + (f32)Y * 0.5f);
  if (fx1 < 0.0f || fx0 >= (f32)X || fy1 < 0.0f || fy0 >= (f32)Y) return false;
  b.min_x = (i32)std::clamp(fx0, 0.0f, (f32)(X - 1));
  b.max_x = (i32)std::min((f32)(X - 1), fx1);
  b.min_y = (i32)std::clamp(fy0, 0.0f, (f32)(Y - 1));
  b.max_y = (i32)std::min((f32)(Y - 1), fy1);
  return true;
}

void allocate_slots(SlotAllocation& out, CellCounts* cells, i32 cell_count, i32 budget, i32* offsets) {
  out.used = out.dropped = out.clamped_cells = 0;
  if (cell_count <= 0 || !cells || !offsets) return;
  i32 position = 0;
  for (i32 i = 0; i < cell_count; ++i) {
    i32* counts = cells[i].counts;
    i32 widest = std::max(counts[0], std::max(counts[1], counts[2]));
    if (widest <= 0) {
      offsets[i] = position;
      continue;
    }
    position += position & 1;
    i32 left = budget - position;
    i32 grant = std::min(std::max(left, 0), widest);
    if (left < widest) {
      for (i32 c = 0; c < 3; ++c)
        if (counts[c] > grant) {
          out.dropped += counts[c] - grant;
          counts[c] = grant;
        }
      out.clamped_cells += 1;
    }
    offsets[i] = position;
    position += grant;
  }
  out.used = position;
}

}  // namespace vorn::world::froxel
