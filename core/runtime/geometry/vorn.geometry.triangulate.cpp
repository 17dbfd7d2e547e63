// Polygon triangulation on the constrained Delaunay layer, the indexed-mesh wrapper and the
// merge of triangles into convex pieces.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.delaunay.h"
#include "core/runtime/geometry/vorn.geometry.h"

namespace vorn::geometry {

bool is_convex(const glm::vec2* points, i32 count) {
  if (!points || count < 3) return false;
  i32 sign = 0;
  for (i32 i = 0; i < count; ++i) {
    glm::vec2 a = points[(i + count - 1) % count], b = points[i], c = points[(i + 1) % count];
    f32 cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (cross == 0.0f) continue;
    i32 s = cross > 0.0f ? 1 : -1;
    if (sign == 0)
      sign = s;
    else if (s != sign)
      return false;
  }
  return sign != 0;
}

namespace {

// Runs the layer and copies its triangles out; a refusal leaves out empty and gives 0.
i32 run(const glm::vec2* points, i32 count, const std::vector<delaunay::Edge>& edges, bool holes,
        vn::Array<u32>& out) {
  delaunay::Triangulation dt;
  dt.insert_vertices(points, (u32)count);
  dt.insert_edges(edges.data(), (u32)edges.size());
  delaunay::Status s = holes ? dt.erase_outer_triangles_and_holes() : dt.erase_outer_triangles();
  if (s != delaunay::Status::ok) {
    spdlog::debug("vorn / geometry / triangulation refused: {}\n", delaunay::status_name(s));
    return 0;
  }
  const std::vector<u32>& tris = dt.triangles();
  if (out.capacity < tris.size()) vn::array::set_capacity(out, tris.size());
  vn::array::append(out, tris.data(), tris.size());
  return (i32)dt.triangle_count();
}

inline delaunay::Edge ordered(u32 a, u32 b) { return a < b ? delaunay::Edge{a, b} : delaunay::Edge{b, a}; }

}  // namespace

i32 triangulate(const glm::vec2* points, i32 count, vn::Array<u32>& out_indices) {
  vn::array::clear(out_indices);
  if (!points || count < 3) return 0;
  std::vector<delaunay::Edge> edges;
  edges.reserve((size_t)count);
  for (i32 i = 0; i < count; ++i) edges.push_back(ordered((u32)i, (u32)((i + 1) % count)));
  return run(points, count, edges, false, out_indices);
}

i32 triangulate_holes(const glm::vec2* points, i32 count, const u32* starts, i32 contour_count,
                      vn::Array<u32>& out_indices) {
  vn::array::clear(out_indices);
  if (!points || !starts || contour_count < 1 || count < 3) return 0;
  std::vector<delaunay::Edge> edges;
  for (i32 k = 0; k < contour_count; ++k) {
    u32 s = starts[k], e = starts[k + 1];
    if (s > e || e > (u32)count) {
      spdlog::debug("vorn / geometry / triangulate_holes: contour {} runs {}..{} of {} points\n", k, s, e, count);
      return 0;
    }
    u32 len = e - s;
    if (len < 3) continue;
    for (u32 i = 0; i < len; ++i) edges.push_back(ordered(s + i, s + (i + 1) % len));
  }
  return run(points, count, edges, true, out_indices);
}

i32 contours_to_indexed(const glm::vec2* points, i32 count, const u32* starts, i32 contour_count,
                        vn::Array<glm::vec2>& out_vertices, vn::Array<u32>& out_indices) {
  vn::array::clear(out_vertices);
  i32 tris = triangulate_holes(points, count, starts, contour_count, out_indices);
  if (tris <= 0) return 0;
  vn::array::append(out_vertices, points, (u64)count);
  return tris;
}

namespace {

// Convexity of a polygon given as indices, crosses within 1e-6 of zero counting as zero.
bool convex_indices(const glm::vec2* p, const std::vector<u32>& poly) {
  size_t n = poly.size();
  if (n < 3) return false;
  i32 sign = 0;
  for (size_t i = 0; i < n; ++i) {
    glm::vec2 a = p[poly[(i + n - 1) % n]], b = p[poly[i]], c = p[poly[(i + 1) % n]];
    f32 cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (cross > -1e-6f && cross < 1e-6f) continue;
    i32 s = cross > 0.0f ? 1 : -1;
    if (sign == 0)
      sign = s;
    else if (s != sign)
      return false;
  }
  return sign != 0;
}

}  // namespace

i32 merge_to_convex(const glm::vec2* points, i32 point_count, const u32* indices, i32 triangle_count,
                    i32 max_vertices, vn::Array<u32>& out_indices, vn::Array<u32>& out_starts) {
  vn::array::clear(out_indices);
  vn::array::clear(out_starts);
  if (!points || !indices || triangle_count <= 0) return 0;
  u64 tn = (u64)triangle_count;
  for (u64 i = 0; i < 3 * tn; ++i)
    if (indices[i] >= (u32)std::max(point_count, 0)) {
      spdlog::debug("vorn / geometry / merge_to_convex: index {} of {} points\n", indices[i], point_count);
      return 0;
    }
  std::vector<std::vector<u32>> polys(tn);
  std::vector<std::vector<u32>> members(tn);  // the triangles each polygon owns
  std::vector<u32> owner(tn);
  std::vector<u8> live(tn, 1);
  for (u64 t = 0; t < tn; ++t) {
    polys[t] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    members[t] = {(u32)t};
    owner[t] = (u32)t;
  }
  struct Shared {
    u32 g, h;
    i64 slot[2];
  };
  std::vector<Shared> edges;
  std::unordered_map<u64, u32> edge_of;
  edges.reserve(3 * tn);
  edge_of.reserve(3 * tn);
  for (u64 t = 0; t < tn; ++t)
    for (int k = 0; k < 3; ++k) {
      u32 a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
      u32 g = std::min(a, b), h = std::max(a, b);
      u64 key = (u64)g << 32 | h;
      auto [it, fresh] = edge_of.try_emplace(key, (u32)edges.size());
      if (fresh) edges.push_back(Shared{g, h, {-1, -1}});
      Shared& e = edges[it->second];
      if (e.slot[0] < 0)
        e.slot[0] = (i64)t;
      else
        e.slot[1] = (i64)t;
    }
  std::vector<u32> candidate;
  for (const Shared& e : edges) {
    if (e.slot[0] < 0 || e.slot[1] < 0) continue;
    u32 a = owner[(u64)e.slot[0]], b = owner[(u64)e.slot[1]];
    if (a == b) continue;
    const std::vector<u32>& U = polys[a];
    const std::vector<u32>& T = polys[b];
    size_t nu = U.size(), nt = T.size();
    if (max_vertices > 0 && nu + nt - 2 > (size_t)max_vertices) continue;
    size_t w = nu;
    for (size_t i = 0; i < nu; ++i) {
      u32 x = U[i], y = U[(i + 1) % nu];
      if ((x == e.g && y == e.h) || (x == e.h && y == e.g)) {
        w = i;
        break;
      }
    }
    if (w == nu) continue;
    u32 first = U[w], second = U[(w + 1) % nu];
    size_t c = nt;
    for (size_t i = 0; i < nt; ++i)
      if (T[i] == second && T[(i + 1) % nt] == first) {
        c = i;
        break;
      }
    if (c == nt) continue;
    candidate.clear();
    for (size_t i = 1; i <= nu; ++i) candidate.push_back(U[(w + i) % nu]);
    for (size_t i = 2; i < nt; ++i) candidate.push_back(T[(c + i) % nt]);
    if (!convex_indices(points, candidate)) continue;
    polys[a] = candidate;
    polys[b].clear();
    live[b] = 0;
    for (u32 t : members[b]) owner[t] = a;
    members[a].insert(members[a].end(), members[b].begin(), members[b].end());
    members[b].clear();
  }
  vn::array::push(out_starts, 0u);
  i32 pieces = 0;
  for (u64 t = 0; t < tn; ++t) {
    if (!live[t]) continue;
    vn::array::append(out_indices, polys[t].data(), polys[t].size());
    vn::array::push(out_starts, (u32)out_indices.count);
    ++pieces;
  }
  return pieces;
}

}  // namespace vorn::geometry
