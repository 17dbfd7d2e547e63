// Suite "froxel": the plane sets of boxes and cones, the cell-box test against a plane, the
// scalar and four-wide cell binning, the slice depth law, the screen and slice bounds of a
// volume, and slot allocation. The binning is checked to be conservative against a brute
// force sampling of every cell of a 16 x 8 x 24 grid.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.froxel.h"

namespace vorn::world::froxel_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("froxel");

using namespace vorn::world::froxel;

constexpr i32 kSlicesX = 16;
constexpr i32 kSlicesY = 8;
constexpr i32 kSlicesZ = 24;
constexpr f32 kSnear = 20.0f;
constexpr f32 kFar = 1500.0f;
constexpr f32 kTanX = 0.7f;
constexpr f32 kTanY = 0.4f;
constexpr f32 kLeastDepth = 0.5f;
constexpr f32 kTwoPi = 6.28318530717958647f;

f32 step_x() { return 2.0f * kTanX / kSlicesX; }
f32 step_y() { return 2.0f * kTanY / kSlicesY; }
const glm::vec3 kFroxelSlices((f32)kSlicesX, (f32)kSlicesY, (f32)kSlicesZ);

bool inside_volume(const Planes& v, const glm::vec3& p) {
  for (i32 i = 0; i < v.count; ++i)
    if (glm::dot(glm::vec3(v.planes[i]), p) + v.planes[i].w > 0.0f) return false;
  return true;
}

f32 depth_of(i32 k) { return slice_depth(k, kSlicesZ, kSnear, kFar); }

void cell_clip_bounds(i32 x, i32 y, i32 z, glm::vec3& centre, glm::vec3& extent) {
  f32 u0 = cell_ndc(x, kSlicesX), u1 = cell_ndc(x + 1, kSlicesX);
  f32 v0 = cell_ndc(y, kSlicesY), v1 = cell_ndc(y + 1, kSlicesY);
  f32 cw, ew;
  slice_span(z, kSlicesZ, kSnear, kFar, kLeastDepth, cw, ew);
  centre = glm::vec3((u0 + u1) * 0.5f, (v0 + v1) * 0.5f, cw);
  extent = glm::vec3((u1 - u0) * 0.5f, (v1 - v0) * 0.5f, ew);
}

Planes clip_copy(const Planes& v) {
  Planes c = v;
  planes_to_cell_space(c, kTanX, kTanY);
  return c;
}

bool cell_binned(const Planes& clip, i32 x, i32 y, i32 z) {
  glm::vec3 centre, extent;
  cell_clip_bounds(x, y, z, centre, extent);
  return aabb_in_planes(clip, centre, extent);
}

bool cell_occupied(const Planes& view, i32 x, i32 y, i32 z, i32 samples) {
  if (samples <= 0) return false;
  f32 d0 = depth_of(z), d1 = depth_of(z + 1);
  f32 tx0 = (x - 8) * step_x(), tx1 = (x - 7) * step_x();
  f32 ty0 = (y - 4) * step_y(), ty1 = (y - 3) * step_y();
  for (i32 i = 0; i < samples; ++i) {
    f32 depth = d0 + (d1 - d0) * (i + 0.5f) / samples;
    for (i32 j = 0; j < samples; ++j)
      for (i32 k = 0; k < samples; ++k) {
        glm::vec3 p(depth * (tx0 + (tx1 - tx0) * (j + 0.5f) / samples), depth * (ty0 + (ty1 - ty0) * (k + 0.5f) / samples), depth);
        if (inside_volume(view, p)) return true;
      }
  }
  return false;
}

// One volume of the tables: a box or a cone ("frustum").
struct FroxelVolume {
  ID32 kind;
  glm::vec3 centre, axis0, axis1, axis2;
  glm::vec3 apex, direction;
  f32 cos_half;
  f32 range;
};

const ID32 kFrustumKind = core::id32("frustum");

FroxelVolume box_volume(glm::vec3 c, glm::vec3 a0, glm::vec3 a1, glm::vec3 a2) {
  return {kBoxKind, c, a0, a1, a2, glm::vec3(0.0f), glm::vec3(0, 0, 1), 0.0f, 0.0f};
}
FroxelVolume cone_volume(glm::vec3 apex, glm::vec3 dir, f32 cos_half, f32 range) {
  return {kFrustumKind, glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), apex, dir, cos_half, range};
}

Planes planes_of(const FroxelVolume& v) {
  Planes p;
  if (v.kind == kBoxKind)
    obb_planes(v.centre, v.axis0, v.axis1, v.axis2, p);
  else
    cone_planes(v.apex, v.direction, v.cos_half, v.range, p);
  return p;
}

i32 corners_of(const FroxelVolume& v, glm::vec3 corners[8]) {
  return volume_corners(v.kind, v.centre, v.axis0, v.axis1, v.axis2, v.apex, v.direction, v.cos_half, v.range, corners);
}

bool in_bounds(const ScreenBounds& b, i32 x, i32 y, i32 z) {
  return b.min_x <= x && x <= b.max_x && b.min_y <= y && y <= b.max_y && b.min_z <= z && z <= b.max_z;
}

// Bins one volume over the grid: binned cells, occupied cells and occupied cells not binned.
struct BinCount {
  i32 kept = 0, occupied = 0, missed = 0;
};
BinCount bin_volume(const FroxelVolume& v, i32 samples) {
  BinCount out;
  Planes view = planes_of(v), clip = clip_copy(view);
  glm::vec3 corners[8];
  i32 n = corners_of(v, corners);
  ScreenBounds b;
  bool ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
  for (i32 z = 0; z < kSlicesZ; ++z)
    for (i32 y = 0; y < kSlicesY; ++y)
      for (i32 x = 0; x < kSlicesX; ++x) {
        bool binned = ok && in_bounds(b, x, y, z) && cell_binned(clip, x, y, z);
        out.kept += binned;
        if (!cell_occupied(view, x, y, z, samples)) continue;
        out.occupied += 1;
        out.missed += !binned;
      }
  return out;
}

// --- cases ------------------------------------------------------------------------------

void froxel_planes() {
  Planes box, turned;
  obb_planes({0, 0, 100}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}, box);
  obb_planes({0, 0, 100}, {7.0710678f, 7.0710678f, 0}, {-7.0710678f, 7.0710678f, 0}, {0, 0, 10}, turned);
  EXPECT("obb/six planes", box.count == 6);
  EXPECT("obb/centre is inside", inside_volume(box, glm::vec3(0, 0, 100)));
  EXPECT("obb/corner is inside", inside_volume(box, glm::vec3(9.9f, 9.9f, 109.9f)));
  EXPECT("obb/past a face is outside", !inside_volume(box, glm::vec3(0, 0, 111.0f)));
  EXPECT("obb/past a corner is outside", !inside_volume(box, glm::vec3(11, 11, 111)));
  EXPECT("obb/rotated holds its own corner", inside_volume(turned, glm::vec3(0, 13.9f, 100)));
  EXPECT("obb/rotated drops the aligned corner", !inside_volume(turned, glm::vec3(9.9f, 9.9f, 100)));
  Planes none;
  EXPECT("an empty plane set holds every point", inside_volume(none, glm::vec3(1e6f, -1e6f, 3.0f)));
}

void froxel_frustum() {
  Planes cone;
  cone_planes({0, 0, 10}, {0, 0, 1}, 0.87758255f, 100, cone);
  EXPECT("frustum/five planes", cone.count == 5);
  EXPECT("frustum/apex is inside", inside_volume(cone, glm::vec3(0, 0, 10)));
  EXPECT("frustum/down the axis is inside", inside_volume(cone, glm::vec3(0, 0, 60)));
  EXPECT("frustum/behind the apex is outside", !inside_volume(cone, glm::vec3(0, 0, 5)));
  EXPECT("frustum/past the cap is outside", !inside_volume(cone, glm::vec3(0, 0, 111)));
  bool contains_cone = true;
  for (i32 i = 0; i < 64; ++i) {
    f32 a = kTwoPi * i / 64, r = 27.28781f;
    contains_cone = contains_cone && inside_volume(cone, glm::vec3(r * std::cos(a), r * std::sin(a), 60));
  }
  EXPECT("frustum/contains the cone it circumscribes", contains_cone);
  bool nothing_behind = true;
  for (i32 i = 0; i < 32; ++i) {
    f32 a = kTwoPi * i / 32, r = 10.92605f;
    nothing_behind = nothing_behind && !inside_volume(cone, glm::vec3(r * std::cos(a), r * std::sin(a), -10));
  }
  EXPECT("frustum/no mirror behind the apex", nothing_behind);
}

void froxel_cells() {
  const glm::vec4 ahead(0, 0, 1, -1);
  const glm::vec4 slant(0.8944272f, 0.2683282f, -0.3577709f, 0.02f);
  const glm::vec3 centre(0.25f, -0.125f, 0.006f), extent(0.0625f, 0.125f, 0.002f);
  bool by_corners = true;
  for (i32 i = 0; i < 8; ++i) {
    glm::vec3 c = centre + glm::vec3((i & 1) ? extent.x : -extent.x, (i & 2) ? extent.y : -extent.y, (i & 4) ? extent.z : -extent.z);
    by_corners = by_corners && glm::dot(glm::vec3(slant), c) + slant.w > 0.0f;
  }
  EXPECT("cell/plane past the box rejects it", aabb_outside_plane(ahead, glm::vec3(0, 0, 2), glm::vec3(0.1f, 0.1f, 0.1f)));
  EXPECT("cell/plane through the box keeps it", !aabb_outside_plane(ahead, glm::vec3(0, 0, 1), glm::vec3(0.1f, 0.1f, 0.1f)));
  EXPECT("cell/matches a brute force corner walk", aabb_outside_plane(slant, centre, extent) == by_corners);
  EXPECT("cell/a box touching the plane with its face is not outside", !aabb_outside_plane(ahead, glm::vec3(0, 0, 1.5f), glm::vec3(0.5f)));
}

void froxel_simd() {
  i32 disagreed = 0, hits = 0, checked = 0, scalar_disagreed = 0;
  for (i32 v = 0; v < 8; ++v) {
    f32 s = v / 8.0f;
    FroxelVolume vol = (v % 2 == 0)
                           ? cone_volume({(s - 0.5f) * 120, 20, 40 + 200 * s}, {s - 0.5f, -0.3f, 1}, std::cos(0.25f + 0.7f * s), 150 + 400 * s)
                           : box_volume({(s - 0.5f) * 200, (s - 0.4f) * 90, 60 + 500 * s}, {30 + 40 * s, 10 * s, 0}, {-10 * s, 30, 0},
                                        {0, 0, 25 + 60 * s});
    Planes clip = clip_copy(planes_of(vol));
    for (i32 z = 0; z < kSlicesZ; ++z)
      for (i32 y = 0; y < kSlicesY; ++y)
        for (i32 x = 0; x < kSlicesX; x += 4) {
          glm::vec4 cu;
          glm::vec3 centre, extent;
          for (i32 k = 0; k < 4; ++k) {
            cell_clip_bounds(x + k, y, z, centre, extent);
            cu[k] = centre.x;
          }
          i32 mask = aabb4_in_planes(clip, cu, extent.x, centre.y, extent.y, centre.z, extent.z);
          i32 lanes = aabb4_in_planes_scalar(clip, cu, extent.x, centre.y, extent.y, centre.z, extent.z);
          for (i32 k = 0; k < 4; ++k) {
            bool scalar = cell_binned(clip, x + k, y, z);
            disagreed += (((mask >> k) & 1) != 0) != scalar;
            scalar_disagreed += (((lanes >> k) & 1) != 0) != scalar;
            hits += (mask >> k) & 1;
          }
          checked += 4;
        }
  }
  EXPECT("simd/agrees with scalar everywhere", disagreed == 0);
  EXPECT("simd/the lane-by-lane path agrees too", scalar_disagreed == 0);
  EXPECT("simd/checked the whole grid", checked == 8 * kSlicesX * kSlicesY * kSlicesZ);
  EXPECT("simd/actually hit something", hits > 0);
  Planes none;
  EXPECT("simd/no planes keep all four lanes", aabb4_in_planes(none, glm::vec4(0.0f), 1, 0, 1, 0, 1) == 15);
}

void froxel_slices() {
  EXPECT("slices/zero starts at the camera", depth_of(0) == 0.0f);
  EXPECT("slices/one starts at the special near", fabsf(depth_of(1) - kSnear) < 0.01f);
  EXPECT("slices/last ends at far", fabsf(depth_of(kSlicesZ) - kFar) < 0.5f);
  bool climbs = true, same_ratio = true;
  for (i32 k = 1; k <= 23; ++k) climbs = climbs && depth_of(k + 1) > depth_of(k);
  f32 ratio = depth_of(3) / depth_of(2);
  for (i32 k = 2; k <= 23; ++k) same_ratio = same_ratio && std::fabs(depth_of(k + 1) / depth_of(k) - ratio) <= 0.001f;
  EXPECT("slices/monotonic", climbs);
  EXPECT("slices/constant ratio", same_ratio && std::fabs(ratio - 1.2065f) < 0.001f);
  EXPECT("slices/fewer than two slices end at far", slice_depth(1, 1, kSnear, kFar) == kFar);
  // The fewest slices the split spreads over: two (near, then far) and three (their geometric
  // mean between).
  EXPECT("slices/of two, the second starts at the special near and the last ends at far",
         fabsf(slice_depth(1, 2, kSnear, kFar) - kSnear) < 0.01f && fabsf(slice_depth(2, 2, kSnear, kFar) - kFar) < 0.5f);
  EXPECT("slices/of three, the middle one starts at the geometric mean of near and far",
         fabsf(slice_depth(1, 3, kSnear, kFar) - kSnear) < 0.01f &&
             fabsf(slice_depth(2, 3, kSnear, kFar) - std::sqrt(kSnear * kFar)) < 0.05f);
}

void froxel_bounds() {
  glm::vec3 corners[8];
  ScreenBounds b;
  auto take = [&](glm::vec3 centre, glm::vec3 h) {
    return corners_of(box_volume(centre, {h.x, 0, 0}, {0, h.y, 0}, {0, 0, h.z}), corners);
  };
  i32 n = take({0, 0, 200}, glm::vec3(2));
  bool ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
  EXPECT("bounds/obb has eight corners", n == 8);
  EXPECT("bounds/centred box is in range", ok);
  EXPECT("bounds/centred box is narrow in x", ok && (b.max_x - b.min_x) <= 1);
  EXPECT("bounds/centred box straddles the middle", ok && b.min_x <= (kSlicesX / 2) && b.max_x >= (kSlicesX / 2) - 1);
  // Off the centre on both axes: the columns from x / z over a column's step, the rows from
  // y / z over a row's step (the two steps differ).
  n = take({30, 56, 200}, glm::vec3(2));
  ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
  {
    f32 x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (i32 i = 0; i < n; ++i) {
      x0 = std::min(x0, corners[i].x / corners[i].z), x1 = std::max(x1, corners[i].x / corners[i].z);
      y0 = std::min(y0, corners[i].y / corners[i].z), y1 = std::max(y1, corners[i].y / corners[i].z);
    }
    const i32 cx0 = (i32)std::floor(x0 / step_x() + kSlicesX * 0.5f), cx1 = (i32)std::floor(x1 / step_x() + kSlicesX * 0.5f);
    const i32 ry0 = (i32)std::floor(y0 / step_y() + kSlicesY * 0.5f), ry1 = (i32)std::floor(y1 / step_y() + kSlicesY * 0.5f);
    EXPECT("bounds/a box at (30, 56, 200) takes columns " + std::to_string(cx0) + ".." + std::to_string(cx1) + " and rows " +
               std::to_string(ry0) + ".." + std::to_string(ry1) + " (got " + std::to_string(b.min_x) + ".." + std::to_string(b.max_x) +
               ", " + std::to_string(b.min_y) + ".." + std::to_string(b.max_y) + ")",
           ok && step_x() != step_y() && b.min_x == cx0 && b.max_x == cx1 && b.min_y == ry0 && b.max_y == ry1 && ry0 != cx0);
  }
  n = take({0, 0, -200}, glm::vec3(2));
  EXPECT("bounds/behind the camera is rejected", !screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b));
  n = take({0, 0, 0}, glm::vec3(50));
  ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
  EXPECT("bounds/camera inside takes the full width", ok && b.min_x == 0 && b.max_x == kSlicesX - 1);
  EXPECT("bounds/camera inside takes the full height", ok && b.min_y == 0 && b.max_y == kSlicesY - 1);
  // Past the far plane the depth range stops at the last slice.
  n = take({0, 0, kFar - 100}, glm::vec3(2, 2, 300));
  ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
  EXPECT("bounds/a box from 1100 to past far spans the last two slices", ok && b.min_z == kSlicesZ - 2 && b.max_z == kSlicesZ - 1);
  // A split at or past far, or one that is not a number, leaves one depth slice: a box past
  // both is in slice 0 too.
  for (f32 split : {kFar, 2 * kFar, std::nanf("")}) {
    n = take({0, 0, 2 * kFar + 500}, glm::vec3(2, 2, 100));
    ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), split, kFar, b);
    EXPECT("bounds/a split of " + std::to_string(split) + " puts a box past it in slice 0", ok && b.min_z == 0 && b.max_z == 0);
  }
  n = take({4000, 0, 200}, glm::vec3(2));
  EXPECT("bounds/off to the side is rejected", !screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b));
  EXPECT("bounds/no corners is rejected", !screen_bounds(corners, 0, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b));
  take({0, 0, 200}, glm::vec3(2));
  EXPECT("bounds/no corners is rejected while the array holds a box in view",
         !screen_bounds(corners, 0, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b));
  // Grids of one, two and three depth slices: a box far out lies in the last of them.
  for (const i32 depth_slices : {1, 2, 3}) {
    n = take({0, 0, kFar - 100}, glm::vec3(2));
    const glm::vec3 grid(kSlicesX, kSlicesY, (f32)depth_slices);
    ok = screen_bounds(corners, n, grid, step_x(), step_y(), kSnear, kFar, b);
    EXPECT("bounds/a box near far in a grid of " + std::to_string(depth_slices) + " depth slices is in the last",
           ok && b.min_z == depth_slices - 1 && b.max_z == depth_slices - 1);
  }
}

void froxel_conservative() {
  const FroxelVolume rows[] = {
      box_volume({0, 0, 120}, {30, 0, 0}, {0, 20, 0}, {0, 0, 40}),
      box_volume({-60, 30, 300}, {50, 0, 0}, {0, 50, 0}, {0, 0, 5}),
      box_volume({40, -20, 600}, {21.2f, 21.2f, 0}, {-21.2f, 21.2f, 0}, {0, 0, 60}),
      cone_volume({0, 0, 40}, {0, 0, 1}, 0.8253356f, 200),
      cone_volume({30, 20, 80}, {-0.4f, -0.3f, 1}, 0.9393727f, 400),
      cone_volume({-50, 0, 250}, {1, 0.2f, 0.3f}, 0.62161f, 300),
  };
  BinCount total;
  for (const FroxelVolume& v : rows) {
    BinCount c = bin_volume(v, 4);
    total.kept += c.kept;
    total.occupied += c.occupied;
    total.missed += c.missed;
  }
  EXPECT("bin/never drops a cell the volume is in", total.missed == 0);
  EXPECT("bin/finds the cells that are occupied", total.occupied > 0);
  EXPECT("bin/does not bin the whole grid", total.kept < (kSlicesX * kSlicesY * kSlicesZ * 6) / 3);
}

void froxel_yaw() {
  const f32 depths[5] = {-4, 2, 14, 40, 90};
  i32 occupied = 0, missed = 0, first = -1;
  for (i32 c = 0; c < 96; ++c) {
    f32 a = c * kTwoPi / 96;
    FroxelVolume slab = box_volume({6, -4, depths[c % 5]}, {13 * std::cos(a), 0, -13 * std::sin(a)}, {0, 1.5f, 0},
                                   {11 * std::sin(a), 0, 11 * std::cos(a)});
    BinCount n = bin_volume(slab, 8);
    occupied += n.occupied;
    missed += n.missed;
    if (n.missed && first < 0) first = c;
  }
  EXPECT("yaw/the slab occupies cells at every angle", occupied > 0);
  EXPECT("yaw/never drops a cell the slab is in", missed == 0);
  if (missed) spdlog::error("froxel / yaw / {} cells dropped, first at step {} of {}\n", missed, first, 96);
}

void froxel_bounds_agree() {
  i32 outside_bounds_but_hit = 0, out_x = 0, out_y = 0, out_z = 0, out_range = 0;
  for (i32 i = 0; i < 40; ++i) {
    f32 t = i / 40.0f;
    FroxelVolume v = box_volume({(t - 0.5f) * 400, (t - 0.5f) * 200, 60 + 700 * t}, {25, 0, 0}, {0, 25, 0}, {0, 0, 25});
    Planes view = planes_of(v);
    glm::vec3 corners[8];
    i32 n = corners_of(v, corners);
    ScreenBounds b;
    bool ok = screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b);
    for (i32 z = 0; z < kSlicesZ; ++z)
      for (i32 y = 0; y < kSlicesY; ++y)
        for (i32 x = 0; x < kSlicesX; ++x) {
          if (!cell_occupied(view, x, y, z, 4)) continue;
          if (!ok) {
            out_range += 1;
            outside_bounds_but_hit += 1;
            continue;
          }
          bool bx = x < b.min_x || x > b.max_x, by = y < b.min_y || y > b.max_y, bz = z < b.min_z || z > b.max_z;
          outside_bounds_but_hit += bx || by || bz;
          out_x += bx;
          out_y += by;
          out_z += bz;
        }
  }
  EXPECT("bounds/contain every occupied cell", outside_bounds_but_hit == 0);
  EXPECT("bounds/none missed on x", out_x == 0);
  EXPECT("bounds/none missed on y", out_y == 0);
  EXPECT("bounds/none missed on z", out_z == 0);
  EXPECT("bounds/none missed by the range reject", out_range == 0);
}

// Bounds inside the grid and close: boxes and cones across the view and past its edges give
// bounds within 0..N-1 that hold every cell the volume occupies and reach at most one column,
// row or slice past the occupied ones on each side.
void froxel_bounds_tight() {
  std::vector<FroxelVolume> volumes;
  for (i32 i = 1; i < 11; ++i) {
    const f32 t = i / 12.0f;
    volumes.push_back(box_volume({(t - 0.5f) * 300, (0.5f - t) * 150, 80 + 500 * t}, {20, 0, 0}, {0, 20, 0}, {0, 0, 20}));
  }
  // Past the right and the bottom edges, and past both at once.
  volumes.push_back(box_volume({150, 0, 200}, {30, 0, 0}, {0, 10, 0}, {0, 0, 10}));
  volumes.push_back(box_volume({0, 85, 200}, {10, 0, 0}, {0, 30, 0}, {0, 0, 10}));
  volumes.push_back(box_volume({-150, -85, 200}, {30, 0, 0}, {0, 30, 0}, {0, 0, 10}));
  const FroxelVolume cones[] = {
      cone_volume({0, 0, 100}, {0, 0, 1}, 0.95f, 200),       cone_volume({-40, 30, 150}, {0.3f, -0.2f, 1}, 0.9f, 250),
      cone_volume({60, -20, 120}, {-0.5f, 0.4f, 1}, 0.85f, 300), cone_volume({0, 0, 300}, {1, 0, 0.2f}, 0.9f, 150),
  };
  for (const FroxelVolume& c : cones) volumes.push_back(c);
  i32 i = 0, inside = 0, close = 0, contained = 0, ran = 0;
  for (const FroxelVolume& v : volumes) {
    ++i;
    Planes view = planes_of(v);
    glm::vec3 corners[8];
    const i32 n = corners_of(v, corners);
    ScreenBounds b;
    if (!screen_bounds(corners, n, kFroxelSlices, step_x(), step_y(), kSnear, kFar, b)) continue;
    ++ran;
    inside += 0 <= b.min_x && b.min_x <= b.max_x && b.max_x < kSlicesX && 0 <= b.min_y && b.min_y <= b.max_y && b.max_y < kSlicesY &&
              0 <= b.min_z && b.min_z <= b.max_z && b.max_z < kSlicesZ;
    i32 lo[3] = {1 << 20, 1 << 20, 1 << 20}, hi[3] = {-1, -1, -1};
    bool all = true;
    for (i32 z = 0; z < kSlicesZ; ++z)
      for (i32 y = 0; y < kSlicesY; ++y)
        for (i32 x = 0; x < kSlicesX; ++x) {
          if (!cell_occupied(view, x, y, z, 6)) continue;
          all = all && in_bounds(b, x, y, z);
          const i32 at[3] = {x, y, z};
          for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], at[k]), hi[k] = std::max(hi[k], at[k]);
        }
    const bool c = hi[0] >= 0 && b.min_x >= lo[0] - 1 && b.max_x <= hi[0] + 1 && b.min_y >= lo[1] - 1 && b.max_y <= hi[1] + 1 &&
                   b.min_z >= lo[2] - 1 && b.max_z <= hi[2] + 1;
    close += c;
    contained += all;
    if (!c || !all)
      spdlog::error("froxel / close / volume {}: bounds x {}..{} y {}..{} z {}..{}, occupied x {}..{} y {}..{} z {}..{}, all {}\n", i, b.min_x,
                    b.max_x, b.min_y, b.max_y, b.min_z, b.max_z, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], all);
  }
  EXPECT("bounds/most of the volumes are in view (" + std::to_string(ran) + " of " + std::to_string(volumes.size()) + ")", ran >= 15);
  EXPECT("bounds/all lie inside the grid", inside == ran);
  EXPECT("bounds/each reaches at most one cell past the occupied ones", close == ran);
  EXPECT("bounds/boxes' and cones' bounds hold every cell they occupy", contained == ran);
}

void froxel_allocation() {
  SlotAllocation out;
  {
    CellCounts cells[] = {{{0, 0, 0}}, {{3, 0, 0}}, {{0, 0, 0}}, {{1, 0, 0}}};
    i32 offsets[4] = {-1, -1, -1, -1};
    allocate_slots(out, cells, 4, 1024, offsets);
    EXPECT("alloc/empty cells take no slots", out.used == 5);
    EXPECT("alloc/nothing dropped under budget", out.dropped == 0);
    EXPECT("alloc/first filled cell starts at zero", offsets[1] == 0);
    EXPECT("alloc/an empty cell shares the running offset", offsets[2] == 3);
    EXPECT("alloc/next filled cell rounds up to even", offsets[3] == 4);
  }
  {
    CellCounts cells[] = {{{2, 5, 1}}, {{4, 0, 0}}, {{0, 0, 7}}};
    i32 offsets[3] = {-1, -1, -1};
    allocate_slots(out, cells, 3, 1024, offsets);
    EXPECT("alloc/a range is the widest channel", offsets[1] == 6);
    EXPECT("alloc/channels share slots", out.used == 6 + 4 + 7);
    EXPECT("alloc/counts survive an unclamped run", cells[0].counts[1] == 5);
  }
  {
    CellCounts cells[] = {{{4, 0, 0}}, {{6, 2, 0}}, {{3, 0, 0}}};
    i32 offsets[3] = {-1, -1, -1};
    allocate_slots(out, cells, 3, 8, offsets);
    EXPECT("alloc/budget stops the used count", out.used == 8);
    EXPECT("alloc/a partial cell is clamped to what is left", cells[1].counts[0] == 4);
    EXPECT("alloc/a clamped channel under the grant is untouched", cells[1].counts[1] == 2);
    EXPECT("alloc/a cell past the budget gets nothing", cells[2].counts[0] == 0);
    EXPECT("alloc/dropped counts the lost items", out.dropped == 2 + 3);
    EXPECT("alloc/clamped cells are counted", out.clamped_cells == 2);
  }
  {
    CellCounts cells[] = {{{1, 0, 0}}, {{1, 0, 0}}};
    i32 offsets[2] = {-1, -1};
    allocate_slots(out, cells, 2, 1024, offsets);
    EXPECT("alloc/every range starts even", (offsets[0] % 2) == 0 && (offsets[1] % 2) == 0);
    EXPECT("alloc/ranges do not overlap", offsets[1] >= offsets[0] + 1);
  }
  // Each channel alone past what is left: that channel is clamped and its lost items counted.
  for (i32 c = 0; c < 3; ++c) {
    CellCounts cells[] = {{{2, 0, 0}}, {{0, 0, 0}}};
    cells[1].counts[c] = 7;
    i32 offsets[2] = {-1, -1};
    allocate_slots(out, cells, 2, 6, offsets);
    EXPECT("alloc/channel " + std::to_string(c) + " alone past the budget is clamped to what is left",
           cells[1].counts[c] == 4 && out.dropped == 3 && out.used == 6 && out.clamped_cells == 1);
  }
  {
    // A budget that fits the last cell exactly clamps nothing.
    CellCounts cells[] = {{{3, 0, 0}}, {{0, 4, 0}}};
    i32 offsets[2] = {-1, -1};
    allocate_slots(out, cells, 2, 8, offsets);
    EXPECT("alloc/a cell that fills the budget exactly is not clamped",
           out.used == 8 && out.dropped == 0 && out.clamped_cells == 0 && offsets[1] == 4 && cells[1].counts[1] == 4);
  }
  {
    CellCounts a[] = {{{2, 1, 0}}, {{0, 0, 0}}, {{9, 0, 3}}, {{1, 1, 1}}, {{0, 4, 0}}};
    CellCounts b[5];
    memcpy(b, a, sizeof(a));
    SlotAllocation sa, sb;
    i32 oa[5] = {}, ob[5] = {};
    allocate_slots(sa, a, 5, 32, oa);
    allocate_slots(sb, b, 5, 32, ob);
    bool same = sa.used == sb.used && sa.dropped == sb.dropped && memcmp(oa, ob, sizeof(oa)) == 0;
    EXPECT("alloc/the same input allocates the same way", same && sa.used == 18 && oa[2] == 2 && oa[3] == 12 && oa[4] == 14);
  }
}

void register_froxel_tests() {
  vorn::test::register_test("froxel", "planes", froxel_planes);
  vorn::test::register_test("froxel", "frustum", froxel_frustum);
  vorn::test::register_test("froxel", "cells", froxel_cells);
  vorn::test::register_test("froxel", "simd", froxel_simd);
  vorn::test::register_test("froxel", "slices", froxel_slices);
  vorn::test::register_test("froxel", "bounds", froxel_bounds);
  vorn::test::register_test("froxel", "conservative", froxel_conservative);
  vorn::test::register_test("froxel", "yaw", froxel_yaw);
  vorn::test::register_test("froxel", "bounds agree", froxel_bounds_agree);
  vorn::test::register_test("froxel", "bounds tight", froxel_bounds_tight);
  vorn::test::register_test("froxel", "allocation", froxel_allocation);
}
VORN_TEST_REGISTRAR(register_froxel_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::froxel_test
