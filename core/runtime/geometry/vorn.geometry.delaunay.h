#pragma once

// Constrained Delaunay triangulation of points in the plane: the engine's one triangulation
// layer. Vertices go in first, then constraint edges between them; the erase steps then drop
// the triangles outside the constraints (and, by even-odd depth, those of the holes). The
// remaining triangles name the input vertices by their input indices.
//
// Orientation and in-circle tests are exact for f32 coordinates, so the result never depends
// on rounding. Input it cannot triangulate (non-finite or out-of-range coordinates, repeated
// points, a vertex on a constraint, crossing or repeated constraints, bad indices) is refused
// with a status; every operation is bounded by a step budget, so a refusal is never a hang.

#include <vector>

#include <glm/vec2.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::geometry::delaunay {

enum class Status : u8 {
  ok,
  not_finite,       // a coordinate is NaN or infinite
  out_of_range,     // a coordinate's magnitude is above kMaxCoordinate
  repeated_vertex,  // two vertices at the same point
  vertex_on_edge,   // a vertex lies inside a constraint edge
  crossing_edges,   // two constraint edges cross
  repeated_edge,    // the same constraint edge twice
  bad_index,        // an edge names a vertex that does not exist, or both ends are one vertex
  wrong_order,      // vertices after edges, or a second batch of vertices
  step_limit,       // the step budget ran out
};

const char* status_name(Status status);

struct Edge {
  u32 a, b;
};

// Largest coordinate magnitude accepted (2^64); the enclosing triangle lies well beyond it.
constexpr f32 kMaxCoordinate = 18446744073709551616.0f;

class Triangulation {
 public:
  Triangulation() = default;

  // All vertices, once, before any edge.
  Status insert_vertices(const glm::vec2* points, u32 count);
  // Constraint edges between inserted vertices (input indices).
  Status insert_edges(const Edge* edges, u32 count);
  // Drops every triangle that can be reached from outside without crossing a constraint.
  Status erase_outer_triangles();
  // Also drops the holes: a triangle stays when its constraint depth is odd.
  Status erase_outer_triangles_and_holes();

  // The first failure, kept: later calls do nothing and return it.
  Status status() const { return status_; }
  // After an erase: three input vertex indices per triangle, counter-clockwise with y up.
  const std::vector<u32>& triangles() const { return out_; }
  u32 triangle_count() const { return (u32)(out_.size() / 3); }

 private:
  struct Tri {
    u32 v[3];  // vertices, counter-clockwise; edge i runs v[i] -> v[i + 1]
    u32 n[3];  // the neighbour across edge i, or kNone
    u8 fixed;  // bit i: edge i is a constraint
  };
  struct Point {
    double x, y;
  };
  static constexpr u32 kNone = 0xFFFFFFFFu;

  bool step();
  Status fail(Status s);
  u32 add_tri(u32 a, u32 b, u32 c, u32 na, u32 nb, u32 nc);
  void relink(u32 tri, u32 from, u32 to);
  void flip(u32 t, int i);
  void legalize(u32 t, int i);
  Status insert_point(u32 v);
  bool find_edge(u32 u, u32 v, u32* tri, int* edge);
  Status insert_edge(u32 a, u32 b);
  bool convex_quad(u32 t, int i, u32* c, u32* d);
  Status erase(bool holes);

  std::vector<Point> pts_;  // 0..2 the enclosing triangle, then the input vertices
  std::vector<Tri> tris_;
  std::vector<u32> vtri_;  // one triangle at each vertex
  std::vector<u32> stack_;
  std::vector<u32> out_;
  u32 last_ = 0;
  u64 steps_ = 0;
  u64 step_limit_ = 0;
  bool have_vertices_ = false;
  bool have_edges_ = false;
  Status status_ = Status::ok;
};

}  // namespace vorn::geometry::delaunay
