#pragma once

// Froxel maths: a perspective view divided into X columns, Y rows and Z depth slices whose
// boundaries grow geometrically from a special near depth to the far depth, and the pieces
// that bin convex volumes (oriented boxes, cones) into those cells: plane sets, the
// conservative cell-box tests (scalar and four columns at once), depth slicing, the screen
// bounds of a volume in cells and per-cell slot ranges under a budget.
//
// Froxel view space: x right, y down, z (depth) forward. Cell space: (u, v, w) = (NDC x,
// NDC y, 1 / depth). Every routine is a pure function: no state, no allocation, no logging,
// so task jobs may call them.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::world::froxel {

// The kind id that selects box corners in volume_corners; any other kind is a cone.
constexpr ID32 kBoxKind = core::id32("obb");

// A convex volume: point p is inside when dot(n, p) + d <= 0 for every used plane.
struct Planes {
  glm::vec4 planes[6];  // (nx, ny, nz, d), outward normals
  i32 count = 0;
};

struct ScreenBounds {
  i32 min_x, max_x, min_y, max_y, min_z, max_z;  // inclusive
};

// One cell's item counts per channel.
struct CellCounts {
  i32 counts[3];
};

struct SlotAllocation {
  i32 used;           // slots handed out, alignment gaps included
  i32 dropped;        // items that did not fit
  i32 clamped_cells;  // cells whose counts were cut
};

// Box of a centre and three half-axis vectors: six planes, the negative face of each axis first.
void obb_planes(const glm::vec3& centre, const glm::vec3& axis0, const glm::vec3& axis1, const glm::vec3& axis2, Planes& out);
// The square pyramid around a cone (four sides through the apex, then the cap): five planes.
void cone_planes(const glm::vec3& apex, const glm::vec3& direction, f32 cos_half_angle, f32 range, Planes& out);
// Box corners (8; bit 0 of the index +axis0, bit 1 +axis1, bit 2 +axis2) for the box kind,
// otherwise the cone's apex and the four corners of its cap square (5). Returns the count.
i32 volume_corners(ID32 kind, const glm::vec3& centre, const glm::vec3& axis0, const glm::vec3& axis1, const glm::vec3& axis2,
                   const glm::vec3& apex, const glm::vec3& direction, f32 cos_half_angle, f32 range, glm::vec3 corners[8]);
// Froxel view space to cell space; sx and sy are the view x and y per unit NDC at depth 1.
void planes_to_cell_space(Planes& planes, f32 sx, f32 sy);
// 2i / n - 1; -1 when n <= 0.
f32 cell_ndc(i32 i, i32 n);

// The whole box lies on the plane's outer side.
bool aabb_outside_plane(const glm::vec4& plane, const glm::vec3& centre, const glm::vec3& extent);
// Conservative: never rejects a box that meets the volume. True for a volume without planes.
bool aabb_in_planes(const Planes& planes, const glm::vec3& centre, const glm::vec3& extent);
// Four cells that share v and w (four adjacent columns): bit k set for each lane k that
// survives; 15 without planes. Four-wide (SSE2) where the target has it; agrees with
// aabb_in_planes cell by cell.
i32 aabb4_in_planes(const Planes& planes, const glm::vec4& centres_u, f32 extent_u, f32 centre_v, f32 extent_v, f32 centre_w,
                    f32 extent_w);
// The same one lane at a time (the reference the four-wide path is checked against).
i32 aabb4_in_planes_scalar(const Planes& planes, const glm::vec4& centres_u, f32 extent_u, f32 centre_v, f32 extent_v,
                           f32 centre_w, f32 extent_w);

// Depth of slice boundary k of Z slices: 0 for k <= 0, far when Z < 2, otherwise
// far x (special_near / far)^((Z - k) / (Z - 1)).
f32 slice_depth(i32 k, i32 Z, f32 special_near, f32 far);
// Slice k in w (1 / depth), each boundary depth raised to at least min_depth.
void slice_span(i32 k, i32 Z, f32 special_near, f32 far, f32 min_depth, f32& centre_w, f32& extent_w);
// The columns, rows and slices a volume of n corners (froxel view space) may occupy; false
// when it lies behind the camera, beyond the slices or off screen. slices holds X, Y, Z;
// step_x and step_y are the x/z and y/z widths of one column and one row.
bool screen_bounds(const glm::vec3* corners, i32 n, const glm::vec3& slices, f32 step_x, f32 step_y, f32 special_near, f32 far,
                   ScreenBounds& b);
// Gives each cell one range of slots (its widest channel, starting at an even slot) within
// the budget; cells past it are cut and their lost items counted. offsets gets one per cell.
void allocate_slots(SlotAllocation& out, CellCounts* cells, i32 cell_count, i32 budget, i32* offsets);

}  // namespace vorn::world::froxel
