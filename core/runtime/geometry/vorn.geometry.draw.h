#pragma once

// 2D draw geometry: rectangle vertices, regular polygons and elliptical arcs (outlines and
// filled fans), and two path filters (rounded corners, Hermite smoothing). Pure generators:
// everything is appended to arrays the caller owns. Angles are degrees; points are x, y, z
// with z carried through as the depth.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"

namespace vorn::geometry {

// Caps on caller-chosen counts; larger requests are cut with one warning.
constexpr i32 kMaxPolygonSides = 4096;
constexpr i32 kMaxArcSteps = 4096;
constexpr i32 kMaxSmoothSamples = 1024;  // path_smooth points per span

// Six vertices (x, y, z, w) of the rectangle at (x, y) turned by angle about its centre:
// triangles top-left, bottom-left, top-right and top-right, bottom-left, bottom-right (y up).
void rect_vertices(f32 x, f32 y, f32 z, f32 w, f32 angle, f32 width, f32 height, vn::Array<f32>& out);
// (u, v, 0, 0) in the same vertex order; the top edge takes v_start.
void quad_uvs(glm::vec4 uv, vn::Array<f32>& out);
void quad_colors(glm::vec4 color, vn::Array<f32>& out);
// The same two triangles as bare points, unturned.
void quad_positions(f32 x, f32 y, f32 z, f32 width, f32 height, vn::Array<glm::vec3>& out);

// Regular polygons of at least 3 sides, radii (rx, ry), starting at angle.
void ngon_outline(glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, vn::Array<glm::vec3>& out);
void ngon_solid(glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, vn::Array<glm::vec3>& out);

// Elliptical arcs of round(smoothness * sqrt(max radius)) steps; 0 steps append nothing.
void arc_outline(glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness, vn::Array<glm::vec3>& out);
void arc_solid(glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness, vn::Array<glm::vec3>& out);

// Path filters: clear the outputs, then fill them. radii / tensions may be null; sources
// (the input point or span of each output point) and params are filled when given.
void path_rounded(const glm::vec3* points, const f32* radii, i32 count, bool closed, i32 segments,
                  vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params);
void path_smooth(const glm::vec3* points, const f32* tensions, i32 count, bool closed, i32 segments,
                 vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params);

}  // namespace vorn::geometry
