// Triangulation of contours and the merge into convex pieces: any points (NaN, huge, repeated,
// crossing) and any starts give a result or 0 with empty outputs, promptly; indices stay in
// range, and on small-integer points the areas add up exactly.
//
// Input: byte 0 = mode (bit 0: points are raw f32 pairs, else i8 pairs; bit 1: starts are raw
// bytes, else contour lengths; bits 2-4: contours - 1), byte 1 = piece limit (i8), then one
// byte per contour, then the points. The rest of the bytes also serve as raw triangles.
#include <cmath>
#include <cstring>
#include <vector>

#include <glm/vec2.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

double cross(glm::vec2 a, glm::vec2 b, glm::vec2 c) {
  return ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::geometry;
  if (size < 2) return 0;
  u8 mode = data[0];
  i32 limit = (i8)data[1];
  bool raw_points = mode & 1, raw_starts = mode & 2;
  i32 contours = 1 + ((mode >> 2) & 7);
  size_t at = 2;
  std::vector<u8> lengths;
  for (i32 k = 0; k < contours && at < size; ++k) lengths.push_back(data[at++]);
  contours = (i32)lengths.size();
  if (contours == 0) return 0;
  std::vector<glm::vec2> p;
  while (at + (raw_points ? 8 : 2) <= size) {
    glm::vec2 v;
    if (raw_points) {
      memcpy(&v, data + at, 8);
      at += 8;
    } else {
      v = glm::vec2((f32)(i8)data[at], (f32)(i8)data[at + 1]);
      at += 2;
    }
    p.push_back(v);
  }
  i32 n = (i32)p.size();
  std::vector<u32> starts(1, 0);
  for (i32 k = 0; k < contours; ++k) {
    u32 next = raw_starts ? lengths[(size_t)k] : starts.back() + lengths[(size_t)k] % 32;
    if (!raw_starts && next > (u32)n) next = (u32)n;
    starts.push_back(next);
  }
  starts.back() = raw_starts ? starts.back() : (u32)n;

  vn::Array<u32> idx(vn::default_allocator()), pieces(vn::default_allocator()), piece_starts(vn::default_allocator());
  vn::Array<glm::vec2> verts(vn::default_allocator());
  vn::array::push(idx, 99u);
  i32 tris = contours_to_indexed(p.data(), n, starts.data(), contours, verts, idx);
  if (tris < 0 || idx.count != (u64)tris * 3) __builtin_trap();
  if (tris == 0 && (idx.count || verts.count)) __builtin_trap();
  if (tris > 0 && verts.count != (u64)n) __builtin_trap();
  double area = 0.0;
  for (u64 i = 0; i < idx.count; ++i)
    if (idx[i] >= (u32)n) __builtin_trap();
  for (u64 i = 0; i < idx.count; i += 3) {
    double c = cross(p[idx[i]], p[idx[i + 1]], p[idx[i + 2]]);
    if (!raw_points && c <= 0.0) __builtin_trap();  // exact on small integers: never flat, never turned
    area += c * 0.5;
  }

  // One contour that triangulates is a simple polygon: on small integers its area is exact.
  if (!raw_points && contours == 1 && starts[0] == 0 && tris > 0 && starts[1] == (u32)n) {
    vn::Array<u32> single(vn::default_allocator());
    i32 t1 = triangulate(p.data(), n, single);
    double shoelace = 0.0;
    for (i32 i = 0; i < n; ++i) {
      glm::vec2 u = p[(size_t)i], v = p[(size_t)((i + 1) % n)];
      shoelace += (double)u.x * v.y - (double)v.x * u.y;
    }
    if (t1 != tris || std::fabs(std::fabs(shoelace) * 0.5 - area) != 0.0) __builtin_trap();
  }

  // Convex pieces of the triangulation.
  i32 np = merge_to_convex(p.data(), n, idx.items, tris, limit, pieces, piece_starts);
  if (np < 0 || (np == 0 && (pieces.count || piece_starts.count))) __builtin_trap();
  if (np > 0) {
    if (piece_starts.count != (u64)np + 1 || piece_starts[0] != 0 || piece_starts[(u64)np] != pieces.count)
      __builtin_trap();
    double merged = 0.0;
    for (i32 k = 0; k < np; ++k) {
      u32 s = piece_starts[(u64)k], e = piece_starts[(u64)k + 1];
      if (e < s + 3 || (limit > 0 && e - s > (u32)std::max(limit, 3))) __builtin_trap();
      for (u32 i = s; i < e; ++i) {
        if (pieces[i] >= (u32)n) __builtin_trap();
        glm::vec2 a = p[pieces[i]], b = p[pieces[i + 1 < e ? i + 1 : s]];
        merged += ((double)a.x * b.y - (double)b.x * a.y) * 0.5;
      }
    }
    if (!raw_points && merged != area) __builtin_trap();
  }

  // The bytes as raw triangles, some indices past the points.
  std::vector<u32> raw;
  for (size_t i = 2; i + 1 < size && raw.size() < 3 * 64; ++i) raw.push_back(data[i] % (u32)(n + 2));
  i32 rt = (i32)(raw.size() / 3);
  bool outside = false;
  for (i32 i = 0; i < 3 * rt; ++i) outside = outside || raw[(size_t)i] >= (u32)n;
  np = merge_to_convex(p.data(), n, raw.data(), rt, limit, pieces, piece_starts);
  if (np < 0 || (outside && np != 0)) __builtin_trap();
  for (u64 i = 0; i < pieces.count; ++i)
    if (pieces[i] >= (u32)n) __builtin_trap();
  return 0;
}
