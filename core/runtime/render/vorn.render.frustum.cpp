#include "core/runtime/render/vorn.render.frustum.h"

#include <cmath>
#include <cstring>

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

namespace {

parray<FrustumPlanes>* frustum_table() {
  Renderer* r = current();
  return r ? &r->_frusta : nullptr;
}

inline float plane_value(const float* p, float x, float y, float z) { return p[0] * x + p[1] * y + p[2] * z + p[3]; }

}  // namespace

Frustum frustum_create() {
  parray<FrustumPlanes>* t = frustum_table();
  if (!t) return 0;
  FrustumPlanes zero;
  memset(&zero, 0, sizeof(zero));
  return parray<FrustumPlanes>::add(*t, zero);
}

void frustum_destroy(Frustum frustum) {
  parray<FrustumPlanes>* t = frustum_table();
  if (!t || !parray<FrustumPlanes>::valid(*t, frustum)) return;
  parray<FrustumPlanes>::remove(*t, frustum, nullptr);
}

bool frustum_valid(Frustum frustum) {
  parray<FrustumPlanes>* t = frustum_table();
  return t && parray<FrustumPlanes>::valid(*t, frustum);
}

const FrustumPlanes* frustum_get(Frustum frustum) {
  parray<FrustumPlanes>* t = frustum_table();
  if (!t || !parray<FrustumPlanes>::valid(*t, frustum)) return nullptr;
  return &parray<FrustumPlanes>::get(*t, frustum);
}

void frustum_set_matrix(Frustum frustum, const float4x4& m) {
  parray<FrustumPlanes>* t = frustum_table();
  if (!t || !parray<FrustumPlanes>::valid(*t, frustum)) return;
  frustum_planes_from_matrix(parray<FrustumPlanes>::get(*t, frustum), m);
}

i32 frustum_count() {
  parray<FrustumPlanes>* t = frustum_table();
  return t ? parray<FrustumPlanes>::size(*t) : 0;
}

void frustum_planes_from_matrix(FrustumPlanes& out, const float4x4& m) {
  float row[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) row[r][c] = m.m[c][r];
  // (row index, sign) pairs added to row 3; the near plane is row 2 alone.
  for (int c = 0; c < 4; ++c) {
    out.planes[kPlaneLeft][c] = row[3][c] + row[0][c];
    out.planes[kPlaneRight][c] = row[3][c] - row[0][c];
    out.planes[kPlaneTop][c] = row[3][c] - row[1][c];
    out.planes[kPlaneBottom][c] = row[3][c] + row[1][c];
    out.planes[kPlaneNear][c] = row[2][c];
    out.planes[kPlaneFar][c] = row[3][c] - row[2][c];
  }
  for (auto& p : out.planes) {
    float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (length > 1e-6f)
      for (float& v : p) v /= length;
  }
}

bool frustum_test_aabb(const float3& min, const float3& max, const FrustumPlanes& planes) {
  for (const auto& p : planes.planes) {
    float x = p[0] >= 0 ? max.x : min.x;
    float y = p[1] >= 0 ? max.y : min.y;
    float z = p[2] >= 0 ? max.z : min.z;
    if (plane_value(p, x, y, z) < 0) return false;
  }
  return true;
}

bool frustum_test_aabb_masked(const FrustumPlanes& planes, const float3& min, const float3& max, int& mask) {
  if (mask == 0) return true;
  for (int i = 0; i < 6; ++i) {
    if (!(mask & (1 << i))) continue;
    const float* p = planes.planes[i];
    float fx = p[0] >= 0 ? max.x : min.x, fy = p[1] >= 0 ? max.y : min.y, fz = p[2] >= 0 ? max.z : min.z;
    if (plane_value(p, fx, fy, fz) < 0) return false;
    float nx = p[0] >= 0 ? min.x : max.x, ny = p[1] >= 0 ? min.y : max.y, nz = p[2] >= 0 ? min.z : max.z;
    if (plane_value(p, nx, ny, nz) >= 0) mask &= ~(1 << i);
  }
  return true;
}

bool frustum_test_obb(const float3& center, const float3& half, const float4x4& world, const FrustumPlanes& planes,
                      int mask) {
  float3 corners[8];
  for (int k = 0; k < 8; ++k) {
    float lx = center.x + ((k & 1) ? half.x : -half.x);
    float ly = center.y + ((k & 2) ? half.y : -half.y);
    float lz = center.z + ((k & 4) ? half.z : -half.z);
    float w[3];
    for (int r = 0; r < 3; ++r) w[r] = world.m[0][r] * lx + world.m[1][r] * ly + world.m[2][r] * lz + world.m[3][r];
    corners[k] = float3(w[0], w[1], w[2]);
  }
  for (int i = 0; i < 6; ++i) {
    if (!(mask & (1 << i))) continue;
    const float* p = planes.planes[i];
    bool all_behind = true;
    for (const float3& c : corners) all_behind = all_behind && plane_value(p, c.x, c.y, c.z) < 0;
    if (all_behind) return false;
  }
  return true;
}

bool frustum_test_points(const FrustumPlanes& planes, const float3 points[8]) {
  for (const auto& p : planes.planes) {
    bool all_behind = true;
    for (int k = 0; k < 8; ++k) all_behind = all_behind && plane_value(p, points[k].x, points[k].y, points[k].z) < 0;
    if (all_behind) return false;
  }
  return true;
}

}  // namespace vorn::render
