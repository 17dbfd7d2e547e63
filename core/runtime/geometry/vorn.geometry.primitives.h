#pragma once

// Mesh primitives: indexed triangle meshes of parametric shapes, and faceting. Every generator
// resets the caller's mesh and fills it; triangles wind counter-clockwise seen from the side
// their normals face, y up. Sizes below 1e-6 are raised to it (heights and lengths to 0), counts
// are raised to their minimum and cut to the caps below with one warning each.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"

namespace vorn::geometry {

struct PrimitiveMesh {
  vn::Array<glm::vec4> pos;     // (x, y, z, 1)
  vn::Array<glm::vec4> uv;      // (u, v, u, v)
  vn::Array<glm::vec4> color;   // (1, 1, 1, 1)
  vn::Array<glm::vec3> normal;  // unit normals
  vn::Array<u32> indices;       // three a triangle
  i32 primitive = 3;            // triangles
  glm::vec3 bounds_center{0.0f};
  glm::vec3 bounds_extents{0.0f};

  explicit PrimitiveMesh(vn::Allocator* a)
      : pos(a, 4), uv(a, 4), color(a, 4), normal(a, 4), indices(a, 4) {}
};

// Part of a sphere, cone or disk. range: profile part (t = 0 top, 1 bottom) or, for the disk,
// inner and outer radius fractions, clamped to [0, 1] and ordered; sweep: part of the turn
// (angle 2 pi s), ordered, not clamped.
struct PrimitiveOptions {
  glm::vec2 range{0.0f, 1.0f};
  glm::vec2 sweep{0.0f, 1.0f};
  bool remap_uv = false;  // uvs run 0..1 over the generated part
  bool cap_start = false;
  bool cap_end = false;
};

// Caps on caller-chosen counts.
constexpr i32 kMaxMeshSegments = 1024;       // segments and sides around an axis
constexpr i32 kMaxMeshRings = 1024;          // rings along an axis
constexpr i32 kMaxMeshSubdivisions = 1024;   // plane subdivisions per axis
constexpr i32 kMaxIcosphereSubdivisions = 5;

void box(f32 width, f32 height, f32 depth, PrimitiveMesh& mesh);
void sphere(f32 radius, i32 segments, i32 rings, PrimitiveMesh& mesh, const PrimitiveOptions& options);
void plane(f32 width, f32 height, i32 subdivisions_x, i32 subdivisions_y, glm::vec3 normal, PrimitiveMesh& mesh);
void cylinder(f32 radius, f32 height, i32 segments, PrimitiveMesh& mesh, bool cap_top, bool cap_bottom);
void cone(f32 radius, f32 height, i32 segments, i32 rings, PrimitiveMesh& mesh, const PrimitiveOptions& options);
void disk(f32 radius, i32 segments, PrimitiveMesh& mesh, const PrimitiveOptions& options);
void torus(f32 major_radius, f32 minor_radius, i32 segments, i32 sides, PrimitiveMesh& mesh);
void tube(f32 outer_radius, f32 inner_radius, f32 height, i32 segments, PrimitiveMesh& mesh, bool cap_top,
          bool cap_bottom);
void icosphere(f32 radius, i32 subdivisions, PrimitiveMesh& mesh);
void capsule(f32 radius, f32 height, i32 segments, i32 rings, PrimitiveMesh& mesh);
// Points up from y = 0: a shaft of shaft_length, then a head of head_length.
void arrow(f32 shaft_length, f32 shaft_radius, f32 head_length, f32 head_radius, i32 segments, PrimitiveMesh& mesh);
void hemisphere(f32 radius, i32 segments, i32 rings, PrimitiveMesh& mesh, bool cap);
void prism(f32 radius, f32 height, i32 sides, PrimitiveMesh& mesh, bool cap_top, bool cap_bottom);

// Surface of revolution behind sphere (kind 0) and cone (kind 1).
void lathe(i32 kind, f32 radius, f32 height, i32 segments, i32 rings, const PrimitiveOptions& options,
           PrimitiveMesh& mesh);

// One vertex per triangle corner with the face's flat normal; the triangle order is kept.
void facet(PrimitiveMesh& mesh);

}  // namespace vorn::geometry
