#pragma once

// Frusta: six world-space planes (left, right, top, bottom, near, far) taken from a
// projection x view matrix for a clip depth range of 0 to 1, kept in the renderer's frustum
// table under 32-bit handles, and the plane-versus-box tests every frustum test uses.
// A point is inside a plane when a*x + b*y + c*z + d >= 0. Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.float3.h"

namespace vorn::render {

struct float4x4;

using Frustum = u32;

enum FrustumPlane : u32 { kPlaneLeft, kPlaneRight, kPlaneTop, kPlaneBottom, kPlaneNear, kPlaneFar };
// Plane mask: bit i set means plane i still has to be tested.
constexpr int kFrustumAllPlanes = 63;

struct FrustumPlanes {
  float planes[6][4];  // (a, b, c, d) each, in FrustumPlane order
};

// The table lives in the current renderer: without one, create gives 0 and the rest do nothing.
Frustum frustum_create();
void frustum_destroy(Frustum frustum);
bool frustum_valid(Frustum frustum);
// The planes in place, null for a handle that is not valid.
const FrustumPlanes* frustum_get(Frustum frustum);
void frustum_set_matrix(Frustum frustum, const float4x4& m);
i32 frustum_count();

// Planes of a world-to-clip matrix (columns m[c][r]), each normalised when its normal is
// longer than 1e-6.
void frustum_planes_from_matrix(FrustumPlanes& out, const float4x4& m);

// False when the box lies wholly behind one plane; boxes across a plane pass.
bool frustum_test_aabb(const float3& min, const float3& max, const FrustumPlanes& planes);
// Tests the planes of `mask` only and clears the bit of every plane the box lies wholly in
// front of; true with mask 0 means the box is wholly inside.
bool frustum_test_aabb_masked(const FrustumPlanes& planes, const float3& min, const float3& max, int& mask);
// A box of centre and half-extents placed by a world matrix, against the planes of a mask
// (only read): false when its eight corners lie behind one plane.
bool frustum_test_obb(const float3& center, const float3& half, const float4x4& world, const FrustumPlanes& planes,
                      int mask);
// False when all eight points lie behind one plane.
bool frustum_test_points(const FrustumPlanes& planes, const float3 points[8]);

}  // namespace vorn::render
