#pragma once

// The sphere binning behind Camera.froxelize: a grid of X columns, Y rows and Z depth slices
// over a perspective camera, slice k starting at far x (split / far)^((Z - k) / (Z - 1)).
// Pure functions, callable from any thread.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::world::camera_bind {

// The largest grid froxelize takes.
constexpr i32 kFroxelMaxX = 64, kFroxelMaxY = 64, kFroxelMaxZ = 128;

struct FroxelGrid {
  i32 x = 0, y = 0, z = 0;  // z at least 2
  f32 split = 0.0f;         // depth where slice 1 starts
  f32 far = 0.0f;           // depth where slice Z - 1 ends
  f32 fov_vertical = 0.0f;  // degrees
  f32 aspect = 1.0f;
};

struct SphereCells {
  i32 x0, y0, z0, x1, y1, z1;  // inclusive
};

// Depth of slice boundary k (also for k <= 0).
f32 sphere_slice_depth(i32 k, i32 Z, f32 split, f32 far);
// The cells a sphere touches, from its centre in camera view space (right-handed, -z
// forward); false when it touches none.
bool sphere_cells(const glm::vec3& view_centre, f32 radius, const FroxelGrid& grid, SphereCells* out);

}  // namespace vorn::world::camera_bind
