// The "geometry" suite: simplification, contour tracing, alpha masks and dilation,
// triangulation of contours, pixel trim/blit/extrude, grid slice and primitives (those two in
// vorn.geometry.mesh.tests.cpp); then the triangulation layer itself,
// convex pieces, shape2D outlines and the refusal of buffers that do not match their sizes.

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/geometry/vorn.geometry.delaunay.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::geometry_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("geometry");

namespace {

using namespace vorn::geometry;
using Points = vn::Array<glm::vec2>;
using Bytes = vn::Array<u8>;
using Indices = vn::Array<u32>;


Points points() { return Points(vn::scratch_allocator(), 4); }
Bytes bytes() { return Bytes(vn::scratch_allocator(), 1); }
Indices indices() { return Indices(vn::scratch_allocator(), 4); }

bool veq(glm::vec2 v, f32 x, f32 y) { return std::fabs(v.x - x) < 0.0001f && std::fabs(v.y - y) < 0.0001f; }

Points list(std::initializer_list<glm::vec2> values) {
  Points p = points();
  for (glm::vec2 v : values) vn::array::push(p, v);
  return p;
}

// A 2 x 2 square, counter-clockwise from the origin, with a midpoint on each edge.
Points square_with_midpoints() { return list({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}); }

f64 mesh_area(const Points& verts, const Indices& idx) {
  f64 sum = 0.0;
  for (u64 i = 0; i + 2 < idx.count; i += 3) {
    glm::vec2 a = verts[idx[i]], b = verts[idx[i + 1]], c = verts[idx[i + 2]];
    sum += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
  }
  return sum;
}

bool bytes_equal(const Bytes& a, const Bytes& b) {
  return a.count == b.count && (a.count == 0 || memcmp(a.items, b.items, (size_t)a.count) == 0);
}

// The suite's seeded generator.
struct Lcg {
  u32 state = 0x1234567u;
  u32 next() { return state = state * 1664525u + 1013904223u; }
  f64 unit() { return (next() >> 8) / 16777216.0; }
};

// --- simplification --------------------------------------------------------------------------

void dp_open() {
  Points out = points();
  Points line = list({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  i32 n = simplify_dp(line.items, 4, 0.01f, false, out);
  EXPECT("dp/open collinear -> 2", n == 2);
  EXPECT("dp/open keeps first", n == 2 && veq(out[0], 0, 0));
  EXPECT("dp/open keeps last", n == 2 && veq(out[1], 3, 0));
  Points bump = list({{0, 0}, {1, 1}, {2, 0}});
  EXPECT("dp/open bump kept", simplify_dp(bump.items, 3, 0.5f, false, out) == 3);
  EXPECT("dp/open bump dropped", simplify_dp(bump.items, 3, 2.0f, false, out) == 2);
  // A point stays only when farther than epsilon: exactly at it (0.25 = 0.5², exact in floats)
  // it goes, both open and closed.
  Points at_epsilon = list({{0, 0}, {1, 0.5f}, {2, 0}});
  EXPECT("dp/open point exactly at epsilon dropped", simplify_dp(at_epsilon.items, 3, 0.5f, false, out) == 2);
  EXPECT("dp/open point just past epsilon kept", simplify_dp(at_epsilon.items, 3, 0.49f, false, out) == 3);
  Points closed_at = list({{0, 0}, {1, 0.5f}, {2, 0}, {2, 2}, {0, 2}});
  EXPECT("dp/closed point exactly at epsilon dropped",
         simplify_dp(closed_at.items, 5, 0.5f, true, out) == 4 && veq(out[1], 2, 0));
}

// The same rules on paths moved to (5, -3), so that an x read for a y shows: the bump, the
// point at epsilon, a path that ends where it starts, and the closed sliver's third point (on a
// level chord and on a slanted one).
void dp_moved() {
  const glm::vec2 o(5, -3);
  Points out = points();
  Points bump = list({o + glm::vec2(0, 0), o + glm::vec2(1, 1), o + glm::vec2(2, 0)});
  EXPECT("dp/moved open bump kept and dropped",
         simplify_dp(bump.items, 3, 0.5f, false, out) == 3 && simplify_dp(bump.items, 3, 2.0f, false, out) == 2);
  Points at_epsilon = list({o + glm::vec2(0, 0), o + glm::vec2(1, 0.5f), o + glm::vec2(2, 0)});
  EXPECT("dp/moved point at epsilon dropped, past it kept",
         simplify_dp(at_epsilon.items, 3, 0.5f, false, out) == 2 && simplify_dp(at_epsilon.items, 3, 0.49f, false, out) == 3);
  // An open path back at its start measures the middle point's distance from it: 0.5.
  Points back = list({o, o + glm::vec2(0.3f, -0.4f), o});
  EXPECT("dp/moved path back at its start keeps a point 0.5 away past 0.49, drops it at 0.51",
         simplify_dp(back.items, 3, 0.49f, false, out) == 3 && simplify_dp(back.items, 3, 0.51f, false, out) == 2);
  Points sliver = list({o + glm::vec2(0, 0), o + glm::vec2(1, 0.1f), o + glm::vec2(2, 0), o + glm::vec2(1, -0.3f)});
  const i32 s = simplify_dp(sliver.items, 4, 1.0f, true, out);
  EXPECT("dp/moved closed sliver keeps the point farthest from its chord",
         s == 3 && veq(out[0], 5, -3) && veq(out[1], 7, -3) && veq(out[2], 6, -3.3f));
  // Along a slanted chord, (5, -3) to (9, -1): the points off it lie 0.67, 0.67 and 0.89 away.
  Points slanted = list({{5, -3}, {5.5f, -3.5f}, {9, -1}, {7.5f, -1}, {6, -1.5f}});
  const i32 t = simplify_dp(slanted.items, 5, 1.0f, true, out);
  EXPECT("dp/closed sliver along a slanted chord keeps the point farthest from it",
         t == 3 && veq(out[0], 5, -3) && veq(out[1], 9, -1) && veq(out[2], 6, -1.5f));
}

void dp_closed() {
  Points pts = square_with_midpoints();
  Points out = points();
  i32 n = simplify_dp(vn::array::begin(pts), 8, 0.01f, true, out);
  EXPECT("dp/closed square -> 4 corners", n == 4);
  EXPECT("dp/closed corner 0", n == 4 && veq(out[0], 0, 0));
  EXPECT("dp/closed corner 1", n == 4 && veq(out[1], 2, 0));
  EXPECT("dp/closed corner 2", n == 4 && veq(out[2], 2, 2));
  EXPECT("dp/closed corner 3", n == 4 && veq(out[3], 0, 2));
  // A closed outline keeps at least 3 points: when both halves fold onto the split chord the
  // point farthest from it stays (a 2-point outline has no area to triangulate).
  Points sliver = list({{0, 0}, {1, 0.1f}, {2, 0}, {1, -0.3f}});
  i32 s = simplify_dp(sliver.items, 4, 1.0f, true, out);
  EXPECT("dp/closed keeps three points, the third farthest from the chord",
         s == 3 && veq(out[0], 0, 0) && veq(out[1], 2, 0) && veq(out[2], 1, -0.3f));
  EXPECT("dp_n/closed target below three gives three", simplify_dp_n(sliver.items, 4, 2, true, out) == 3);
}

void dp_n_target() {
  Points pts = square_with_midpoints();
  Points out = points();
  i32 n = simplify_dp_n(vn::array::begin(pts), 8, 4, true, out);
  EXPECT("dp_n/target 4 hits 4", n == 4);
  EXPECT("dp_n/target 4 corner 0", n == 4 && veq(out[0], 0, 0));
  EXPECT("dp_n/target 4 corner 2", n == 4 && veq(out[2], 2, 2));
  EXPECT("dp_n/target >= count", simplify_dp_n(vn::array::begin(pts), 8, 20, true, out) == 8);
  EXPECT("dp_n/target 6 bound", simplify_dp_n(vn::array::begin(pts), 8, 6, true, out) <= 6);
}

void visvalingam() {
  Points pts = square_with_midpoints();
  Points out = points();
  i32 n = simplify_vis(vn::array::begin(pts), 8, 0.0f, 4, true, out);
  EXPECT("vis/target 4 -> 4 corners", n == 4);
  EXPECT("vis/target 4 corner 0", n == 4 && veq(out[0], 0, 0));
  EXPECT("vis/target 4 corner 1", n == 4 && veq(out[1], 2, 0));
  EXPECT("vis/min_area drops midpoints", simplify_vis(vn::array::begin(pts), 8, 0.1f, 0, true, out) == 4);
  Points tri = list({{0, 0}, {1, 5}, {2, 0}});
  i32 m = simplify_vis(tri.items, 3, 0.0f, 2, false, out);
  EXPECT("vis/open keeps endpoints", m == 2 && veq(out[0], 0, 0) && veq(out[1], 2, 0));
}

void degenerate_inputs() {
  Points out = points();
  Points p = list({{0, 0}, {1, 1}});
  EXPECT("dp/empty input", simplify_dp(p.items, 0, 1.0f, true, out) == 0);
  EXPECT("dp/below floor passthrough", simplify_dp(p.items, 2, 1.0f, true, out) == 2);
  EXPECT("vis/below floor passthrough", simplify_vis(p.items, 2, 1.0f, 0, true, out) == 2);
}

// The plain Visvalingam-Whyatt scan (smallest area, first on ties), to hold the heap to.
std::vector<i32> vis_reference(const std::vector<glm::vec2>& p, f32 min_area, i32 target, bool closed) {
  i32 n = (i32)p.size(), floor = closed ? 3 : 2;
  std::vector<i32> prev(n), next(n), alive(n, 1);
  for (i32 i = 0; i < n; ++i) {
    prev[i] = i > 0 ? i - 1 : (closed ? n - 1 : -1);
    next[i] = i + 1 < n ? i + 1 : (closed ? 0 : -1);
  }
  auto area = [&](i32 i) {
    if (prev[i] < 0 || next[i] < 0) return INFINITY;
    glm::vec2 a = p[prev[i]], b = p[i], c = p[next[i]];
    return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
  };
  for (i32 l = n; l > floor; --l) {
    i32 best = -1;
    f32 best_area = INFINITY;
    for (i32 i = 0; i < n; ++i)
      if (alive[i] && area(i) < best_area) {
        best = i;
        best_area = area(i);
      }
    if (best < 0 || (target >= 1 && l <= target)) break;
    if (target < 1 && (min_area <= 0 || !(best_area < min_area))) break;
    alive[best] = 0;
    if (prev[best] >= 0) next[prev[best]] = next[best];
    if (next[best] >= 0) prev[next[best]] = prev[best];
  }
  std::vector<i32> kept;
  for (i32 i = 0; i < n; ++i)
    if (alive[i]) kept.push_back(i);
  return kept;
}

void simplification_properties() {
  // Random walks on a coarse grid (many equal areas, so tie order matters): the heap keeps
  // exactly the points of the plain scan.
  Lcg rng;
  Points out = points();
  bool same = true, dp_subset = true, dp_n_bound = true;
  for (i32 trial = 0; trial < 24; ++trial) {
    std::vector<glm::vec2> p;
    glm::vec2 at(0);
    i32 n = 5 + (i32)(rng.next() % 60);
    for (i32 i = 0; i < n; ++i) {
      at += glm::vec2((f32)((i32)(rng.next() >> 29) - 3), (f32)((i32)(rng.next() >> 29) - 3));
      p.push_back(at);
    }
    bool closed = trial % 2 == 0;
    i32 target = trial % 3 == 0 ? 0 : 3 + (i32)(rng.next() % 8);
    f32 min_area = trial % 3 == 0 ? 2.5f : 0.0f;
    std::vector<i32> want = vis_reference(p, min_area, target, closed);
    i32 got = simplify_vis(p.data(), n, min_area, target, closed, out);
    if (got != (i32)want.size()) same = false;
    for (i32 k = 0; same && k < got; ++k)
      if (out[(u64)k] != p[want[k]]) same = false;
    // Douglas-Peucker keeps input points in input order; the target form stays within it.
    i32 kept = simplify_dp(p.data(), n, 1.5f, closed, out);
    size_t j = 0;
    for (i32 k = 0; k < kept; ++k) {
      while (j < p.size() && p[j] != out[(u64)k]) ++j;
      if (j == p.size()) dp_subset = false;
    }
    i32 t = 3 + (i32)(rng.next() % 10);
    if (t < n && simplify_dp_n(p.data(), n, t, closed, out) > t) dp_n_bound = false;
  }
  EXPECT("vis/heap keeps what the plain scan keeps", same);
  EXPECT("dp/keeps input points in order", dp_subset);
  EXPECT("dp_n/never above the target", dp_n_bound);
}

// --- contours ----------------------------------------------------------------------------------

void trace_case() {
  Points pts = points();
  Indices starts = indices();
  const u8 one[1] = {1};
  i32 n = trace_contours(one, 1, 1, 1, 1, pts, starts);
  EXPECT("trace/single pixel 1 contour", n == 1);
  EXPECT("trace/single pixel 4 points", (int32_t)vn::array::size(pts) == 4);
  EXPECT("trace/single pixel corner 0", vn::array::size(pts) == 4 && veq(pts[0], 0, 0));
  EXPECT("trace/single pixel corner 1", vn::array::size(pts) == 4 && veq(pts[1], 1, 0));
  EXPECT("trace/single pixel corner 2", vn::array::size(pts) == 4 && veq(pts[2], 1, 1));
  EXPECT("trace/single pixel corner 3", vn::array::size(pts) == 4 && veq(pts[3], 0, 1));
  EXPECT("trace/starts has count+1", (int32_t)vn::array::size(starts) == n + 1);

  const u8 block[4] = {1, 1, 1, 1};
  n = trace_contours(block, 4, 2, 2, 2, pts, starts);
  EXPECT("trace/2x2 block 1 contour", n == 1);
  EXPECT("trace/2x2 block collapses to 4", (int32_t)vn::array::size(pts) == 4);

  const u8 ring[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  n = trace_contours(ring, 9, 3, 3, 3, pts, starts);
  EXPECT("trace/hole 2 contours", n == 2);
  EXPECT("trace/hole 8 points total", (int32_t)vn::array::size(pts) == 8);

  const u8 islands[3] = {1, 0, 1};
  n = trace_contours(islands, 3, 3, 1, 3, pts, starts);
  EXPECT("trace/two islands", n == 2 && (int32_t)vn::array::size(pts) == 8);

  const u8 saddle[4] = {1, 0, 0, 1};
  n = trace_contours(saddle, 4, 2, 2, 2, pts, starts);
  EXPECT("trace/saddle 2 contours", n == 2 && (int32_t)vn::array::size(pts) == 8);

  const u8 empty[4] = {0, 0, 0, 0};
  n = trace_contours(empty, 4, 2, 2, 2, pts, starts);
  EXPECT("trace/empty 0 contours", n == 0 && (int32_t)vn::array::size(pts) == 0);
}

// Signed area of one contour in corner coordinates.
f64 contour_area(const Points& pts, u32 s, u32 e) {
  f64 a = 0.0;
  for (u32 i = s; i < e; ++i) {
    glm::vec2 p = pts[i], q = pts[i + 1 < e ? i + 1 : s];
    a += (f64)p.x * q.y - (f64)q.x * p.y;
  }
  return a * 0.5;
}

void trace_properties() {
  // Random masks (a padded stride, a border of set pixels): the contours' signed areas add up
  // to the set pixel count, every point is a lattice corner inside the image, and no point
  // sits in the middle of a straight run.
  Lcg rng;
  Points pts = points();
  Indices starts = indices();
  bool areas = true, lattice = true, corners = true, shape = true;
  for (i32 trial = 0; trial < 12; ++trial) {
    i32 w = 1 + (i32)(rng.next() % 23), h = 1 + (i32)(rng.next() % 17), stride = w + (i32)(rng.next() % 5);
    std::vector<u8> mask((size_t)(stride * h), 0xEE);  // padding bytes must never count
    i64 set = 0;
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        u8 v = (rng.next() >> 28) < 7 ? (u8)(1 + (rng.next() >> 29)) : 0;
        mask[(size_t)(y * stride + x)] = v;
        set += v ? 1 : 0;
      }
    i32 n = trace_contours(mask.data(), mask.size(), w, h, stride, pts, starts);
    if ((i32)starts.count != n + 1 || starts[starts.count - 1] != pts.count) shape = false;
    f64 total = 0.0;
    for (i32 k = 0; shape && k < n; ++k) {
      u32 s = starts[(u64)k], e = starts[(u64)k + 1];
      total += contour_area(pts, s, e);
      for (u32 i = s; i < e; ++i) {
        glm::vec2 a = pts[i == s ? e - 1 : i - 1], b = pts[i], c = pts[i + 1 < e ? i + 1 : s];
        if (b.x != std::floor(b.x) || b.y != std::floor(b.y) || b.x < 0 || b.y < 0 || b.x > w || b.y > h)
          lattice = false;
        if (2 * b.x == a.x + c.x && 2 * b.y == a.y + c.y) corners = false;
      }
    }
    // Set regions run clockwise on the image (y down): positive in these coordinates.
    if (std::fabs(total - (f64)set) > 1e-9) areas = false;
  }
  EXPECT("trace/contour areas sum to the set pixels", areas);
  EXPECT("trace/points are corners inside the image", lattice);
  EXPECT("trace/no point in a straight run", corners);
  EXPECT("trace/starts frame the points", shape);
}

// --- alpha masks -------------------------------------------------------------------------------

void alpha_mask_dilate() {
  Bytes sc = bytes(), sm = bytes();
  const u8 two[8] = {0, 0, 0, 100, 0, 0, 0, 200};
  alpha_mask_simd(two, 8, 2, 1, 4, 150, sm);
  EXPECT("alpha/exact >= threshold", vn::array::size(sm) == 2 && sm[0] == 0 && sm[1] == 0xFF);

  Lcg rng;
  Bytes image = bytes();
  for (i32 i = 0; i < 37 * 21 * 4; ++i) vn::array::push(image, (u8)((rng.next() >> 16) & 0xFF));
  for (u8 threshold : {(u8)1, (u8)128, (u8)255}) {
    alpha_mask_scalar(image.items, image.count, 37, 21, 4, threshold, sc);
    alpha_mask_simd(image.items, image.count, 37, 21, 4, threshold, sm);
    EXPECT("alpha/simd matches scalar", bytes_equal(sc, sm));
  }

  Bytes mask = bytes();
  for (i32 i = 0; i < 37 * 21; ++i) vn::array::push(mask, (u8)(((rng.next() >> 20) & 3) == 0 ? 0xFF : 0));
  for (i32 radius : {1, 2, 3}) {
    dilate_scalar(mask.items, mask.count, 37, 21, radius, sc);
    dilate_simd(mask.items, mask.count, 37, 21, radius, sm);
    EXPECT("dilate/simd matches scalar", bytes_equal(sc, sm));
  }

  Bytes single = bytes();
  vn::array::resize(single, 25);
  memset(single.items, 0, 25);
  single[12] = 255;
  dilate_simd(single.items, 25, 5, 5, 1, sm);
  bool block_ok = sm.count == 25;
  for (i32 i = 0; block_ok && i < 25; ++i) {
    i32 x = i % 5, y = i / 5;
    bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
    if ((sm[(u64)i] != 0) != inside) block_ok = false;
  }
  EXPECT("dilate/single px r1 -> 3x3", block_ok);
}

void masks_wide() {
  // Wider images reach the vector loops' main bodies: widths around the 16-byte step, other
  // pixel sizes, mask bytes other than 0xFF, radii past the image and radius 0.
  Lcg rng;
  Bytes sc = bytes(), sm = bytes(), image = bytes();
  bool alpha = true, dil = true, norm = true;
  const i32 sizes[][2] = {{16, 1}, {17, 3}, {31, 9}, {64, 5}, {100, 40}};
  for (const auto& s : sizes) {
    i32 w = s[0], h = s[1];
    for (i32 bpp : {1, 2, 4, 5}) {
      vn::array::resize(image, (u64)(w * h * bpp));
      for (u64 i = 0; i < image.count; ++i) image[i] = (u8)(rng.next() >> 24);
      for (u8 t : {(u8)0, (u8)1, (u8)127, (u8)128, (u8)255}) {
        alpha_mask_scalar(image.items, image.count, w, h, bpp, t, sc);
        alpha_mask_simd(image.items, image.count, w, h, bpp, t, sm);
        if (!bytes_equal(sc, sm) || sc.count != (u64)(w * h)) alpha = false;
      }
    }
    vn::array::resize(image, (u64)(w * h));
    for (u64 i = 0; i < image.count; ++i) image[i] = (rng.next() >> 27) == 0 ? (u8)(rng.next() >> 24 | 1) : 0;
    for (i32 r : {0, 1, 4, 7, 1000, 2147483647}) {
      dilate_scalar(image.items, image.count, w, h, r, sc);
      dilate_simd(image.items, image.count, w, h, r, sm);
      if (!bytes_equal(sc, sm)) dil = false;
    }
    dilate_simd(image.items, image.count, w, h, 0, sm);
    for (u64 i = 0; i < sm.count; ++i)
      if (sm[i] != (image[i] ? 0xFF : 0)) norm = false;
  }
  EXPECT("alpha/simd matches scalar on wide images of every pixel size", alpha);
  EXPECT("dilate/simd matches scalar across widths and radii", dil);
  EXPECT("dilate/radius 0 normalises to 0 and 0xFF", norm);
}

void masks_tall() {
  // Masks taller than wide (and a wide one beside them), with the scratch ring's free room full
  // of 0xFF before each vector dilation: the padded line's tail past a row's end is cleared for
  // every row, so no byte the dilation did not write reaches its result.
  Lcg rng;
  Bytes sc(vn::default_allocator(), 1), sm(vn::default_allocator(), 1), image(vn::default_allocator(), 1);
  bool dil = true;
  const i32 sizes[][2] = {{16, 40}, {20, 64}, {33, 50}, {64, 5}};
  for (const auto& s : sizes) {
    const i32 w = s[0], h = s[1];
    vn::array::resize(image, (u64)(w * h));
    for (u64 i = 0; i < image.count; ++i) image[i] = (rng.next() >> 28) == 0 ? 0xFF : 0;
    for (i32 r : {1, 4, 7, 1000}) {
      dilate_scalar(image.items, image.count, w, h, r, sc);
      vorn::test::fill_scratch(0xFF);
      dilate_simd(image.items, image.count, w, h, r, sm);
      if (!bytes_equal(sc, sm)) dil = false;
    }
  }
  EXPECT("dilate/simd matches scalar on tall masks, whatever the scratch ring held", dil);
}

// --- triangulation -------------------------------------------------------------------------------

void contours_to_indexed_case() {
  Points verts = points();
  Indices idx = indices();
  const glm::vec2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const u32 square_starts[2] = {0, 4};
  i32 tris = contours_to_indexed(square, 4, square_starts, 1, verts, idx);
  EXPECT("to_indexed/square 2 tris", tris == 2);
  EXPECT("to_indexed/square verts passthrough", (int32_t)vn::array::size(verts) == 4);
  EXPECT("to_indexed/square 6 indices", (int32_t)vn::array::size(idx) == 6);
  EXPECT("to_indexed/square area = 1", glm::abs(mesh_area(verts, idx) - 1.0) < 1e-3);

  const glm::vec2 holed[8] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
  const u32 holed_starts[3] = {0, 4, 8};
  tris = contours_to_indexed(holed, 8, holed_starts, 2, verts, idx);
  EXPECT("to_indexed/hole verts passthrough", (int32_t)vn::array::size(verts) == 8);
  EXPECT("to_indexed/hole area = 8", tris > 0 && glm::abs(mesh_area(verts, idx) - 8.0) < 1e-3);
}

f64 polygon_area(const std::vector<glm::vec2>& p, size_t s, size_t e) {
  f64 a = 0.0;
  for (size_t i = s; i < e; ++i) {
    glm::vec2 u = p[i], v = p[i + 1 < e ? i + 1 : s];
    a += (f64)u.x * v.y - (f64)v.x * u.y;
  }
  return std::fabs(a) * 0.5;
}

// A star-shaped outline of n points around a centre (angles spread, radii between lo and hi);
// reversed on request, so both windings occur.
void star(std::vector<glm::vec2>& out, Lcg& rng, glm::vec2 centre, i32 n, f64 lo, f64 hi, bool reverse) {
  size_t first = out.size();
  for (i32 k = 0; k < n; ++k) {
    f64 angle = (k + 0.1 + 0.8 * rng.unit()) / n * 6.283185307179586;
    f64 r = lo + (hi - lo) * rng.unit();
    out.push_back(centre + glm::vec2((f32)(r * std::cos(angle)), (f32)(r * std::sin(angle))));
  }
  if (reverse) std::reverse(out.begin() + (long)first, out.end());
}

struct MeshCheck {
  bool in_range = true, whole = true, area = true, no_flat = true;
};

void check_mesh(MeshCheck& m, const std::vector<glm::vec2>& p, const Indices& idx, i32 tris, f64 want) {
  if (tris <= 0 || idx.count != (u64)tris * 3) m.whole = false;
  f64 sum = 0.0;
  for (u64 i = 0; i + 2 < idx.count; i += 3) {
    if (idx[i] >= p.size() || idx[i + 1] >= p.size() || idx[i + 2] >= p.size()) {
      m.in_range = false;
      return;
    }
    glm::dvec2 a(p[idx[i]]), b(p[idx[i + 1]]), c(p[idx[i + 2]]);
    f64 cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (cross == 0.0) m.no_flat = false;
    sum += std::fabs(cross) * 0.5;
  }
  if (std::fabs(sum - want) > 1e-6 * want) m.area = false;
}

void triangulation_cases() {
  const glm::vec2 collinear[3] = {{0, 0}, {1, 0}, {2, 0}};
  const glm::vec2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const glm::vec2 square_cw[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  const glm::vec2 reflex[5] = {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
  const glm::vec2 straight_run[5] = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT("convex/collinear points are not convex", !is_convex(collinear, 3));
  EXPECT("convex/square either winding", is_convex(square, 4) && is_convex(square_cw, 4));
  EXPECT("convex/one reflex vertex is not convex", !is_convex(reflex, 5));
  EXPECT("convex/a straight run still convex", is_convex(straight_run, 5));

  Indices idx = indices();
  i32 n = triangulate(square, 4, idx);
  bool in_range = idx.count == 6;
  for (u64 i = 0; i < idx.count; ++i) in_range = in_range && idx[i] < 4;
  EXPECT("triangulate/unit square 2 triangles over its points", n == 2 && in_range);
  n = triangulate(reflex, 5, idx);
  EXPECT("triangulate/a reflex vertex keeps the notch out",
          n == 3 && std::fabs(mesh_area(list({reflex[0], reflex[1], reflex[2], reflex[3], reflex[4]}), idx) - 10.0) <
                        1e-6);

  // Seeded random simple polygons, with and without holes, in both windings.
  Lcg rng;
  MeshCheck plain, holed;
  for (i32 trial = 0; trial < 40; ++trial) {
    std::vector<glm::vec2> p;
    i32 n_outer = 3 + (i32)(rng.next() % 200);
    glm::vec2 centre((f32)(rng.unit() * 100.0 - 50.0), (f32)(rng.unit() * 100.0 - 50.0));
    star(p, rng, centre, n_outer, 10.0, 20.0, trial % 2 == 1);
    f64 outer = polygon_area(p, 0, p.size());
    n = triangulate(p.data(), (i32)p.size(), idx);
    check_mesh(plain, p, idx, n, outer);

    std::vector<u32> starts = {0, (u32)p.size()};
    f64 want = outer;
    i32 holes = 1 + (i32)(rng.next() % 4);
    const glm::vec2 offsets[4] = {{-3, -3}, {3, -3}, {3, 3}, {-3, 3}};
    for (i32 h = 0; h < holes; ++h) {
      size_t s = p.size();
      star(p, rng, centre + offsets[h], 3 + (i32)(rng.next() % 30), 0.5, 1.5, (trial + h) % 2 == 0);
      want -= polygon_area(p, s, p.size());
      starts.push_back((u32)p.size());
    }
    n = triangulate_holes(p.data(), (i32)p.size(), starts.data(), (i32)starts.size() - 1, idx);
    check_mesh(holed, p, idx, n, want);
  }
  EXPECT("triangulate/random polygons: indices in range", plain.in_range && plain.whole);
  EXPECT("triangulate/random polygons: areas sum to the polygon", plain.area && plain.no_flat);
  EXPECT("triangulate_holes/random holes: indices in range", holed.in_range && holed.whole);
  EXPECT("triangulate_holes/random holes: areas sum to outline minus holes", holed.area && holed.no_flat);
}

void triangulation_refusals() {
  // Input the layer refuses: 0 and an empty output, however full the output was before.
  const f32 nan = NAN, inf = INFINITY;
  struct Case {
    const char* what;
    std::vector<glm::vec2> p;
    std::vector<u32> starts;  // empty: the simple-polygon form
  };
  const std::vector<Case> cases = {
      {"repeated point", {{0, 0}, {2, 0}, {2, 2}, {2, 0}, {0, 2}}, {}},
      {"bow tie (crossing edges)", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {}},
      {"NaN coordinate", {{0, 0}, {1, 0}, {nan, 1}}, {}},
      {"infinite coordinate", {{0, 0}, {inf, 0}, {1, 1}}, {}},
      {"huge coordinate", {{0, 0}, {1e30f, 0}, {1, 1}}, {}},
      {"point on an edge", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, {}},
      {"all collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
      {"crossing contours", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {6, 2}, {6, 3}, {2, 3}}, {0, 4, 8}},
      {"hole touching the outline", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {2, 1}, {2, 3}}, {0, 4, 7}},
      {"starts past the points", {{0, 0}, {4, 0}, {4, 4}}, {0, 4}},
      {"starts going back", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {0, 4, 2}},
  };
  Indices idx = indices();
  Points verts = points();
  for (const Case& c : cases) {
    vn::array::push(idx, 7u);
    vn::array::push(verts, glm::vec2(7));
    i32 n = c.starts.empty()
                ? triangulate(c.p.data(), (i32)c.p.size(), idx)
                : contours_to_indexed(c.p.data(), (i32)c.p.size(), c.starts.data(), (i32)c.starts.size() - 1, verts, idx);
    std::string d = std::string("triangulate/refuses ") + c.what;
    VORN_CHECK("geometry", d.c_str(), n == 0 && idx.count == 0 && (c.starts.empty() || verts.count == 0));
  }
  // Empty contours add no edge.
  const glm::vec2 sq[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const u32 with_empty[4] = {0, 4, 4, 4};
  EXPECT("triangulate_holes/empty contours add nothing", triangulate_holes(sq, 4, with_empty, 3, idx) == 2);
  // Outlines with long straight runs on the pixel lattice (many co-circular points).
  std::vector<glm::vec2> lattice;
  for (i32 x = 0; x < 12; ++x) lattice.push_back(glm::vec2((f32)x, 0));
  for (i32 y = 0; y < 12; ++y) lattice.push_back(glm::vec2(12, (f32)y));
  for (i32 x = 12; x > 0; --x) lattice.push_back(glm::vec2((f32)x, 12));
  for (i32 y = 12; y > 0; --y) lattice.push_back(glm::vec2(0, (f32)y));
  i32 n = triangulate(lattice.data(), (i32)lattice.size(), idx);
  MeshCheck m;
  check_mesh(m, lattice, idx, n, 144.0);
  EXPECT("triangulate/lattice outline with straight runs", m.in_range && m.whole && m.area && m.no_flat);
  // A nearly straight chain far from the origin: f32 rounding bends it by an ulp here and
  // there, so the turns are decided by the exact tests, never by rounded doubles.
  std::vector<glm::vec2> chain;
  for (i32 k = 0; k <= 60; ++k) chain.push_back(glm::vec2(1e5f + 0.1f * (f32)k, 1e5f + 0.1f * (f32)k));
  chain.push_back(glm::vec2(1e5f, 1e5f + 10.0f));
  n = triangulate(chain.data(), (i32)chain.size(), idx);
  MeshCheck near;
  check_mesh(near, chain, idx, n, polygon_area(chain, 0, chain.size()));
  EXPECT("triangulate/near-collinear chain at large coordinates",
          near.in_range && near.whole && near.area && near.no_flat && n == (i32)chain.size() - 2);
  // The corners of regular polygons lie nearly on one circle: the in-circle tests among them,
  // and against the far corners of the enclosing triangle, are decided exactly.
  struct Ring {
    i32 corners;
    f64 radius, centre;  // the centre at (centre, centre)
  };
  for (const Ring& ring : {Ring{8, 3e12, 0}, Ring{33, 1e6, 0}, Ring{16, 3e12, 1e7}, Ring{12, 3e12, 0.37}}) {
    std::vector<glm::vec2> corners;
    for (i32 k = 0; k < ring.corners; ++k) {
      const f64 a = 6.283185307179586 * k / ring.corners;
      corners.push_back(glm::vec2((f32)(ring.centre + ring.radius * std::cos(a)), (f32)(ring.centre + ring.radius * std::sin(a))));
    }
    n = triangulate(corners.data(), (i32)corners.size(), idx);
    MeshCheck m;
    check_mesh(m, corners, idx, n, polygon_area(corners, 0, corners.size()));
    char d[160];
    snprintf(d, sizeof d, "triangulate/a regular %d-gon of radius %g around (%g, %g) covers itself once", ring.corners,
             ring.radius, ring.centre, ring.centre);
    VORN_CHECK("geometry", d, m.in_range && m.whole && m.area && m.no_flat && n == ring.corners - 2);
  }
}

// The traced outline of a shape with holes triangulates to its pixel count.
void trace_to_mesh() {
  const char* art[] = {
      "..........", ".########.", ".#..##..#.", ".#..##..#.", ".########.",
      ".###..###.", ".###..###.", ".########.", "..........",
  };
  const i32 w = 10, h = 9;
  u8 mask[w * h];
  i32 set = 0;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      mask[y * w + x] = art[y][x] == '#' ? 1 : 0;
      set += mask[y * w + x];
    }
  Points pts = points(), verts = points(), simple = points();
  Indices starts = indices(), idx = indices();
  i32 n = trace_contours(mask, sizeof mask, w, h, w, pts, starts);
  i32 tris = contours_to_indexed(pts.items, (i32)pts.count, starts.items, n, verts, idx);
  EXPECT("trace+triangulate/outline with three holes", n == 4 && tris > 0 && std::fabs(mesh_area(verts, idx) - set) < 1e-9);
  // Simplifying each contour (closed) keeps its corners: the area stays.
  bool kept = true;
  for (i32 k = 0; k < n; ++k) {
    u32 s = starts[(u64)k], e = starts[(u64)k + 1];
    i32 m = simplify_dp(pts.items + s, (i32)(e - s), 0.01f, true, simple);
    if (m != (i32)(e - s)) kept = false;
  }
  EXPECT("trace+simplify/traced corners all stay at a small tolerance", kept);
}

void delaunay_layer() {
  // Random points inside a square: every triangle's circumcircle is empty of the other points.
  Lcg rng;
  std::vector<glm::vec2> p = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  for (i32 i = 0; i < 300; ++i) p.push_back(glm::vec2((f32)(1 + rng.unit() * 98), (f32)(1 + rng.unit() * 98)));
  std::vector<geometry::delaunay::Edge> square = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  geometry::delaunay::Triangulation dt;
  dt.insert_vertices(p.data(), (u32)p.size());
  dt.insert_edges(square.data(), (u32)square.size());
  dt.erase_outer_triangles();
  const std::vector<u32>& t = dt.triangles();
  bool empty_circles = dt.status() == geometry::delaunay::Status::ok && t.size() == 3 * (2 * p.size() - 4 - 2);
  bool ccw = true;
  for (size_t i = 0; empty_circles && i < t.size(); i += 3) {
    glm::dvec2 a(p[t[i]]), b(p[t[i + 1]]), c(p[t[i + 2]]);
    f64 cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (cross <= 0) ccw = false;
    for (size_t j = 0; j < p.size(); ++j) {
      if (j == t[i] || j == t[i + 1] || j == t[i + 2]) continue;
      glm::dvec2 d(p[j]);
      glm::dvec2 ad = a - d, bd = b - d, cd = c - d;
      f64 det = glm::dot(ad, ad) * (bd.x * cd.y - cd.x * bd.y) + glm::dot(bd, bd) * (cd.x * ad.y - ad.x * cd.y) +
                glm::dot(cd, cd) * (ad.x * bd.y - bd.x * ad.y);
      if (det > 1e-6) empty_circles = false;
    }
  }
  EXPECT("delaunay/every circumcircle is empty", empty_circles);
  EXPECT("delaunay/triangles turn counter-clockwise", ccw);

  // A zig-zag of constraints across the points: each becomes an edge of the result.
  geometry::delaunay::Triangulation cdt;
  std::vector<glm::vec2> q = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {10, 10}, {90, 20}, {15, 50}, {85, 80}};
  for (i32 i = 0; i < 200; ++i) q.push_back(glm::vec2((f32)(1 + rng.unit() * 98), (f32)(1 + rng.unit() * 98)));
  std::vector<geometry::delaunay::Edge> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}};
  cdt.insert_vertices(q.data(), (u32)q.size());
  geometry::delaunay::Status s = cdt.insert_edges(edges.data(), (u32)edges.size());
  cdt.erase_outer_triangles();
  bool all_present = true;
  const std::vector<u32>& r = cdt.triangles();
  for (const auto& e : edges) {
    bool found = false;
    for (size_t i = 0; i < r.size() && !found; i += 3)
      for (int k = 0; k < 3; ++k) {
        u32 a = r[i + k], b = r[i + (k + 1) % 3];
        if ((a == e.a && b == e.b) || (a == e.b && b == e.a)) found = true;
      }
    all_present = all_present && found;
  }
  EXPECT("delaunay/constraints across the points are edges of the result",
          s == geometry::delaunay::Status::ok && all_present);
  // Every other edge the two triangles on its sides share is Delaunay again: neither far
  // corner lies inside the other triangle's circumcircle.
  std::map<std::pair<u32, u32>, u32> far_corner;  // directed edge -> the corner across it
  for (size_t i = 0; i < r.size(); i += 3)
    for (int k = 0; k < 3; ++k) far_corner[{r[i + k], r[i + (k + 1) % 3]}] = r[i + (k + 2) % 3];
  auto constraint = [&](u32 a, u32 b) {
    for (const auto& e : edges)
      if ((e.a == a && e.b == b) || (e.a == b && e.b == a)) return true;
    return false;
  };
  i32 shared = 0, not_delaunay = 0;
  for (const auto& [edge, c] : far_corner) {
    auto across = far_corner.find({edge.second, edge.first});
    if (across == far_corner.end() || constraint(edge.first, edge.second)) continue;
    ++shared;
    glm::dvec2 a(q[edge.first]), b(q[edge.second]), cc(q[c]), d(q[across->second]);
    glm::dvec2 ad = a - d, bd = b - d, cd = cc - d;
    f64 det = glm::dot(ad, ad) * (bd.x * cd.y - cd.x * bd.y) + glm::dot(bd, bd) * (cd.x * ad.y - ad.x * cd.y) +
              glm::dot(cd, cd) * (ad.x * bd.y - bd.x * ad.y);
    if (det > 1e-6) ++not_delaunay;
  }
  EXPECT("delaunay/the edges around the constraints are Delaunay again", shared > 300 && not_delaunay == 0);
  geometry::delaunay::Triangulation late;
  late.insert_edges(edges.data(), 1);
  EXPECT("delaunay/edges before vertices are refused", late.status() == geometry::delaunay::Status::wrong_order);
  // A coordinate that is not finite, or too large, is refused for what it is, on either axis.
  {
    const f32 nan = NAN, inf = INFINITY, huge = 4e19f;
    struct Bad {
      const char* what;
      glm::vec2 point;
      geometry::delaunay::Status status;
    };
    const Bad bad[] = {
        {"x NaN", {nan, 1}, geometry::delaunay::Status::not_finite},
        {"y NaN", {1, nan}, geometry::delaunay::Status::not_finite},
        {"x infinite", {inf, 1}, geometry::delaunay::Status::not_finite},
        {"y infinite", {1, -inf}, geometry::delaunay::Status::not_finite},
        {"x too large", {huge, 1}, geometry::delaunay::Status::out_of_range},
        {"y too large", {1, -huge}, geometry::delaunay::Status::out_of_range},
    };
    for (const Bad& b : bad) {
      const glm::vec2 three[3] = {{0, 0}, {2, 0}, b.point};
      geometry::delaunay::Triangulation t;
      const std::string d = std::string("delaunay/a point with ") + b.what + " is refused for it";
      VORN_CHECK("geometry", d.c_str(), t.insert_vertices(three, 3) == b.status && t.status() == b.status);
    }
  }
  // The corners of a regular octagon far out, with its centre: each in-circle test among the
  // corners is decided exactly, and the centre joins all eight.
  {
    std::vector<glm::vec2> wheel;
    for (i32 k = 0; k < 8; ++k)
      wheel.push_back(glm::vec2((f32)(1e6 * std::cos(0.7853981633974483 * k)), (f32)(1e6 * std::sin(0.7853981633974483 * k))));
    wheel.push_back(glm::vec2(0));
    std::vector<geometry::delaunay::Edge> rim;
    for (u32 k = 0; k < 8; ++k) rim.push_back({k, (k + 1) % 8});
    geometry::delaunay::Triangulation t;
    t.insert_vertices(wheel.data(), (u32)wheel.size());
    t.insert_edges(rim.data(), (u32)rim.size());
    t.erase_outer_triangles();
    bool spokes = t.triangle_count() == 8;
    for (size_t i = 0; spokes && i < t.triangles().size(); i += 3)
      spokes = t.triangles()[i] == 8 || t.triangles()[i + 1] == 8 || t.triangles()[i + 2] == 8;
    EXPECT("delaunay/an octagon of radius 1e6 with its centre is eight triangles around the centre",
           t.status() == geometry::delaunay::Status::ok && spokes);
  }
  // Four whole-number corners of a convex outline, the first outside the circle through the
  // other three by a sliver the double evaluation cannot see (its distance squared from the
  // centre is one more than theirs): only the exact test finds it outside, so the diagonal
  // joins corners 1 and 3, under each of the eight turns and mirrors that keep the corners
  // whole (they change the order the corners are taken in).
  {
    const glm::vec2 quads[][4] = {
        {{15206719, 14469638}, {-16369648, -13139610}, {-13139610, -16369648}, {13139610, -16369648}},
        {{10527361, 15423370}, {-15610464, -10247882}, {-15463608, -10468166}, {-10468166, -15463608}},
        {{12266836, 10338857}, {-12245780, -10363788}, {-11429300, -11257812}, {-11257812, -11429300}},
    };
    const geometry::delaunay::Edge rim[4] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    for (const auto& quad : quads) {
      bool diagonal = true;
      for (u32 turn = 0; turn < 8; ++turn) {
        glm::vec2 in[4];
        for (u32 k = 0; k < 4; ++k) {
          in[k] = quad[k];
          if (turn & 1) in[k].x = -in[k].x;
          if (turn & 2) in[k].y = -in[k].y;
          if (turn & 4) std::swap(in[k].x, in[k].y);
        }
        geometry::delaunay::Triangulation t;
        t.insert_vertices(in, 4);
        t.insert_edges(rim, 4);
        t.erase_outer_triangles();
        bool both = t.status() == geometry::delaunay::Status::ok && t.triangle_count() == 2;
        for (size_t i = 0; both && i < 6; i += 3) {
          bool one = false, three = false;
          for (int j = 0; j < 3; ++j) one |= t.triangles()[i + j] == 1, three |= t.triangles()[i + j] == 3;
          both = one && three;
        }
        diagonal = diagonal && both;
      }
      char d[128];
      snprintf(d, sizeof d, "delaunay/a corner outside the circle by a sliver, at (%.0f, %.0f), leaves the diagonal 1-3",
               quad[0].x, quad[0].y);
      VORN_CHECK("geometry", d, diagonal);
    }
  }

  // A long outline in drawing order (each point next to the one before): the whole polygon is
  // covered once, counter-clockwise, and a second run gives the same triangles.
  std::vector<glm::vec2> ring;
  const i32 n = 50000;
  f64 shoelace = 0;
  for (i32 i = 0; i < n; ++i) {
    f64 a = 6.283185307179586 * i / n, radius = 1000.0 + 40.0 * std::sin(a * 37.0);
    ring.push_back(glm::vec2((f32)(radius * std::cos(a)), (f32)(radius * std::sin(a))));
  }
  std::vector<geometry::delaunay::Edge> outline;
  for (i32 i = 0; i < n; ++i) {
    outline.push_back({(u32)i, (u32)((i + 1) % n)});
    const glm::dvec2 a(ring[(size_t)i]), b(ring[(size_t)((i + 1) % n)]);
    shoelace += a.x * b.y - b.x * a.y;
  }
  auto run_outline = [&](std::vector<u32>& out) {
    geometry::delaunay::Triangulation t;
    t.insert_vertices(ring.data(), (u32)ring.size());
    t.insert_edges(outline.data(), (u32)outline.size());
    t.erase_outer_triangles();
    out = t.triangles();
    return t.status();
  };
  std::vector<u32> first, second;
  bool ran = run_outline(first) == geometry::delaunay::Status::ok && run_outline(second) == geometry::delaunay::Status::ok;
  f64 covered = 0;
  bool outline_ccw = true;
  for (size_t i = 0; ran && i < first.size(); i += 3) {
    glm::dvec2 a(ring[first[i]]), b(ring[first[i + 1]]), c(ring[first[i + 2]]);
    f64 cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    outline_ccw = outline_ccw && cross > 0;
    covered += cross;
  }
  EXPECT("delaunay/an outline in drawing order is covered once by n - 2 triangles",
         ran && first.size() == 3 * (size_t)(n - 2) && outline_ccw && std::fabs(covered - shoelace) <= 1e-6 * shoelace);
  EXPECT("delaunay/the same input gives the same triangles", ran && first == second);
}

// --- convex pieces -------------------------------------------------------------------------------

void merge_cases() {
  Indices out = indices(), starts = indices();
  const glm::vec2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const u32 two[6] = {0, 1, 2, 0, 2, 3};
  i32 n = merge_to_convex(square, 4, two, 2, 0, out, starts);
  EXPECT("merge/square is one piece", n == 1 && starts.count == 2 && starts[0] == 0 && starts[1] == 4);
  // The same two triangles starting at each corner, in either order: one piece every time.
  bool whole = true;
  for (u32 order = 0; order < 2; ++order)
    for (u32 r0 = 0; r0 < 3; ++r0)
      for (u32 r1 = 0; r1 < 3; ++r1) {
        u32 turned[6];
        for (u32 k = 0; k < 3; ++k) {
          turned[(order * 3 + k) % 6] = two[(r0 + k) % 3];
          turned[(order * 3 + 3 + k) % 6] = two[3 + (r1 + k) % 3];
        }
        n = merge_to_convex(square, 4, turned, 2, 0, out, starts);
        bool cycle = n == 1 && out.count == 4;
        for (u64 i = 0; cycle && i < 4; ++i) cycle = out[(i + 1) % 4] == (out[i] + 1) % 4;
        whole = whole && cycle;
      }
  EXPECT("merge/the square's triangles from any corner, in either order, are one piece in turning order", whole);
  n = merge_to_convex(square, 4, two, 2, 3, out, starts);
  EXPECT("merge/limit 3 keeps two pieces",
          n == 2 && starts.count == 3 && starts[0] == 0 && starts[1] == 3 && starts[2] == 6);
  const u32 inconsistent[6] = {0, 1, 2, 0, 3, 2};
  n = merge_to_convex(square, 4, inconsistent, 2, 0, out, starts);
  EXPECT("merge/inconsistent winding never merges", n == 2 && out.count == 6);
  const u32 outside[6] = {0, 1, 2, 0, 2, 9};
  vn::array::push(out, 1u);
  n = merge_to_convex(square, 4, outside, 2, 0, out, starts);
  EXPECT("merge/an index past the points is refused", n == 0 && out.count == 0 && starts.count == 0);

  // A convex outline's triangles all merge into one piece, the outline itself in its own
  // turning order.
  std::vector<glm::vec2> round;
  for (i32 k = 0; k < 12; ++k) round.push_back(glm::vec2((f32)std::cos(0.5235987755982988 * k), (f32)std::sin(0.5235987755982988 * k)));
  Indices fan = indices();
  i32 t = triangulate(round.data(), 12, fan);
  n = merge_to_convex(round.data(), 12, fan.items, t, 0, out, starts);
  bool cycle = n == 1 && out.count == 12;
  for (u64 i = 0; cycle && i < 12; ++i) cycle = out[(i + 1) % 12] == (out[i] + 1) % 12;
  EXPECT("merge/a convex 12-gon is one piece, its corners in their turning order", t == 10 && cycle);

  // Random polygons: the pieces are convex, within the limit, use every triangle's area once,
  // turn counter-clockwise as the triangles do, and use only the polygon's points.
  Lcg rng;
  bool convex = true, within = true, area = true, in_range = true, ccw = true;
  Indices tri = indices();
  for (i32 trial = 0; trial < 20; ++trial) {
    std::vector<glm::vec2> p;
    star(p, rng, glm::vec2(0), 8 + (i32)(rng.next() % 80), 5.0, 10.0, trial % 2 == 0);
    i32 t = triangulate(p.data(), (i32)p.size(), tri);
    i32 limit = trial % 3 == 0 ? 0 : 3 + (i32)(rng.next() % 6);
    n = merge_to_convex(p.data(), (i32)p.size(), tri.items, t, limit, out, starts);
    if (n <= 0 || starts.count != (u64)n + 1 || starts[starts.count - 1] != out.count) {
      within = false;
      continue;
    }
    f64 sum = 0.0;
    for (i32 k = 0; k < n; ++k) {
      u32 s = starts[(u64)k], e = starts[(u64)k + 1];
      std::vector<glm::vec2> piece;
      for (u32 i = s; i < e; ++i) {
        if (out[i] >= p.size()) in_range = false;
        piece.push_back(p[out[i] < p.size() ? out[i] : 0]);
      }
      if (limit > 0 && (i32)(e - s) > limit) within = false;
      if (!is_convex(piece.data(), (i32)piece.size())) convex = false;
      f64 turn = 0.0;
      for (size_t i = 0; i < piece.size(); ++i) {
        const glm::dvec2 u(piece[i]), v(piece[(i + 1) % piece.size()]);
        turn += u.x * v.y - v.x * u.y;
      }
      if (!(turn > 0.0)) ccw = false;
      sum += polygon_area(piece, 0, piece.size());
    }
    f64 want = polygon_area(p, 0, p.size());
    if (std::fabs(sum - want) > 1e-6 * want) area = false;
  }
  EXPECT("merge/random pieces are convex", convex);
  EXPECT("merge/random pieces keep the limit and frame the indices", within && in_range);
  EXPECT("merge/random pieces cover the polygon once", area);
  EXPECT("merge/random pieces turn counter-clockwise", ccw);
}

// --- shape2D assets ------------------------------------------------------------------------------

void shape_paths() {
  Points pts = points();
  Indices starts = indices();
  {
    Shape2DAssets shapes;
    EXPECT("shape2D/no row: 0 paths", shape2D_paths(strings::add("shape/star"), pts, starts) == 0 && starts.count == 1);
    shapes.add("shape/star",
               "paths = [ { points = [ [0 0] [2 0] [1 2] ] } { points = [] } { points = [ [5 5] [6 5] [6 6] [5 6] ] } ]");
    shapes.add("shape/bare", "");
    i32 n = shape2D_paths(strings::add("shape/star"), pts, starts);
    EXPECT("shape2D/paths and their starts",
            n == 3 && pts.count == 7 && starts.count == 4 && starts[0] == 0 && starts[1] == 3 && starts[2] == 3 &&
                starts[3] == 7 && veq(pts[1], 2, 0) && veq(pts[6], 5, 6));
    EXPECT("shape2D/an asset without paths: 0",
            shape2D_paths(strings::add("shape/bare"), pts, starts) == 0 && pts.count == 0 && starts.count == 1);
    EXPECT("shape2D/an unknown asset and asset 0: 0",
            shape2D_paths(strings::add("shape/none"), pts, starts) == 0 && shape2D_paths(0, pts, starts) == 0);
  }
  {
    assets::testing::ScopedRegistry registry;
    EXPECT("shape2D/no block: 0 paths", shape2D_paths(core::id32("shape/star"), pts, starts) == 0 && starts.count == 1);
  }
}

// --- pixels --------------------------------------------------------------------------------------

void pixels_trim_blit_extrude() {
  u8 image[64] = {};
  auto put = [&](i32 x, i32 y, u8 r) {
    image[(y * 4 + x) * 4] = r;
    image[(y * 4 + x) * 4 + 3] = 255;
  };
  put(1, 1, 10);
  put(2, 1, 40);
  put(1, 2, 70);
  put(2, 2, 100);
  Bytes out = bytes();
  glm::ivec4 b = pixels_trim(image, sizeof image, 4, 4, 4, out);
  EXPECT("trim/bounds", b.x == 1 && b.y == 1 && b.z == 2 && b.w == 2);
  EXPECT("trim/size", (int)vn::array::size(out) == 2 * 2 * 4);
  EXPECT("trim/top-left px", out[0] == 10 && out[3] == 255);
  EXPECT("trim/bottom-right px", out[(1 * 2 + 1) * 4] == 100);

  u8 rgb[12];
  for (i32 i = 0; i < 12; ++i) rgb[i] = (u8)(i + 1);
  Bytes list = bytes();
  b = pixels_trim(rgb, sizeof rgb, 2, 2, 3, list);
  EXPECT("trim/no-alpha full", b.x == 0 && b.y == 0 && b.z == 2 && b.w == 2);

  u8 dst[64] = {};
  u8 src[16];
  for (i32 i = 0; i < 16; ++i) src[i] = (u8)(i + 1);
  pixels_blit(dst, sizeof dst, 4, 4, src, sizeof src, 2, 2, 1, 1, 4, false);
  EXPECT("blit/dst(1,1)=src(0,0)", dst[(1 * 4 + 1) * 4] == 1);
  EXPECT("blit/dst(2,2)=src(1,1)", dst[(2 * 4 + 2) * 4] == src[(1 * 2 + 1) * 4]);
  EXPECT("blit/outside untouched", dst[0] == 0);

  u8 grid[64] = {};
  const u8 tall[6] = {0, 1, 10, 11, 20, 21};
  pixels_blit(grid, sizeof grid, 8, 8, tall, sizeof tall, 2, 3, 1, 1, 1, true);
  EXPECT("blit-rot/(0,0)=src(0,2)", grid[(1 + 0) + (1 + 0) * 8] == 20);
  EXPECT("blit-rot/(2,0)=src(0,0)", grid[(1 + 2) + (1 + 0) * 8] == 0);
  EXPECT("blit-rot/(0,1)=src(1,2)", grid[(1 + 0) + (1 + 1) * 8] == 21);

  u8 fit[6] = {};
  pixels_blit(fit, sizeof fit, 3, 2, tall, sizeof tall, 2, 3, 0, 0, 1, true);
  const u8 want[6] = {20, 10, 0, 21, 11, 1};
  bool upright = memcmp(fit, want, 6) == 0;
  EXPECT("blit-rot/round trip upright", upright);

  u8 ex[16] = {};
  ex[1 * 4 + 1] = 11;
  ex[1 * 4 + 2] = 12;
  ex[2 * 4 + 1] = 21;
  ex[2 * 4 + 2] = 22;
  pixels_extrude(ex, sizeof ex, 4, 4, 1, 1, 2, 2, 1, 1);
  EXPECT("extrude/top", ex[0 * 4 + 1] == 11 && ex[0 * 4 + 2] == 12);
  EXPECT("extrude/left", ex[1 * 4 + 0] == 11 && ex[2 * 4 + 0] == 21);
  EXPECT("extrude/bottom", ex[3 * 4 + 1] == 21 && ex[3 * 4 + 2] == 22);
}

// Extrusion on a wide and a tall image, two bytes a pixel, every pixel distinct: each pixel
// within `amount` of the rectangle takes the rectangle's nearest pixel (coordinates clamped
// into it), the rest stay. Trims and blits on images that are not square.
void pixels_not_square() {
  const struct {
    i32 width, height, x, y, w, h, amount;
  } rows[] = {{7, 5, 2, 1, 3, 2, 2}, {5, 7, 1, 3, 2, 3, 2}, {7, 5, 3, 2, 1, 2, 9}, {7, 5, 0, 0, 1, 1, 9}, {5, 7, 0, 0, 1, 1, 9},
              {7, 5, 5, 1, 2, 2, 1}, {9, 9, 2, 2, 1, 3, 1}};
  for (const auto& c : rows) {
    std::vector<u8> image((size_t)c.width * c.height * 2);
    for (size_t i = 0; i < image.size(); ++i) image[i] = (u8)(i * 7 + 3);
    const std::vector<u8> before = image;
    const bool ok = pixels_extrude(image.data(), image.size(), c.width, c.height, c.x, c.y, c.w, c.h, c.amount, 2);
    bool right = ok;
    for (i32 py = 0; py < c.height; ++py)
      for (i32 px = 0; px < c.width; ++px) {
        const bool near = px >= c.x - c.amount && px < c.x + c.w + c.amount && py >= c.y - c.amount && py < c.y + c.h + c.amount;
        const i32 sx = near ? std::clamp(px, c.x, c.x + c.w - 1) : px, sy = near ? std::clamp(py, c.y, c.y + c.h - 1) : py;
        for (i32 k = 0; k < 2; ++k)
          right = right && image[((size_t)py * c.width + px) * 2 + k] == before[((size_t)sy * c.width + sx) * 2 + k];
      }
    EXPECT("extrude/" + std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
               std::to_string(c.y) + " of " + std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
               std::to_string(c.amount) + ": every pixel from the rectangle's nearest",
           right);
  }
  // Rectangles leaving the image on each side alone are refused with a line naming them, the
  // image kept; empty ones change nothing.
  const i32 leaving[][4] = {{-1, 1, 2, 2}, {1, -1, 2, 2}, {5, 1, 3, 1}, {1, 3, 1, 3}};
  for (const auto& l : leaving) {
    u8 image[7 * 5] = {};
    LogCapture quiet(spdlog::level::err);
    const std::string line = "rectangle " + std::to_string(l[0]) + "," + std::to_string(l[1]) + " " +
                             std::to_string(l[2]) + "x" + std::to_string(l[3]) + " leaves the 7x5 image";
    EXPECT("extrude/a " + line, !pixels_extrude(image, sizeof image, 7, 5, l[0], l[1], l[2], l[3], 1, 1) && quiet.has(line));
  }
  for (const auto& empty : {std::array<i32, 2>{0, 2}, std::array<i32, 2>{2, 0}}) {
    u8 image[7 * 5];
    for (int i = 0; i < 35; ++i) image[i] = (u8)(i + 1);
    u8 kept[7 * 5];
    memcpy(kept, image, sizeof kept);
    EXPECT("extrude/a " + std::to_string(empty[0]) + "x" + std::to_string(empty[1]) + " rectangle changes nothing",
           pixels_extrude(image, sizeof image, 7, 5, 3, 2, empty[0], empty[1], 2, 1) && memcmp(image, kept, sizeof kept) == 0);
  }

  // A tall image: the visible pixel on its last row is kept by the trim.
  u8 tall[3 * 5 * 4] = {};
  tall[((4 * 3) + 1) * 4 + 3] = 255;
  tall[((1 * 3) + 2) * 4 + 3] = 255;
  Bytes out = bytes();
  const glm::ivec4 t = pixels_trim(tall, sizeof tall, 3, 5, 4, out);
  EXPECT("trim/a tall image's bounds reach its last row", t.x == 1 && t.y == 1 && t.z == 2 && t.w == 4);

  // Source and destination in one buffer: apart either way round they blit, overlapping not.
  u8 both[80] = {};
  for (int i = 64; i < 80; ++i) both[i] = (u8)i;
  EXPECT("blit/a source after the destination, apart", pixels_blit(both, 64, 4, 4, both + 64, 16, 2, 2, 0, 0, 4, false));
  EXPECT("blit/a destination after the source, apart", pixels_blit(both + 16, 64, 4, 4, both, 16, 2, 2, 0, 0, 4, false));
  LogCapture quiet(spdlog::level::err);
  EXPECT("blit/an overlapping source is refused",
         !pixels_blit(both, 64, 4, 4, both + 8, 16, 2, 2, 0, 0, 4, false) && quiet.has("overlap"));
}

void pixels_more() {
  // A source without any zero texel: an unwritten destination pixel (0) cannot pass for a
  // copied one. The rotated block's pixel (i, j) is source (j, h - 1 - i).
  const u8 src[6] = {1, 2, 3, 4, 5, 6};  // 2 wide, 3 tall
  u8 dst[30];
  memset(dst, 0xAA, sizeof dst);  // 6 x 5, one channel
  bool placed = pixels_blit(dst, sizeof dst, 6, 5, src, sizeof src, 2, 3, 2, 1, 1, true);
  bool rotated = placed, untouched = true;
  for (i32 y = 0; y < 5; ++y)
    for (i32 x = 0; x < 6; ++x) {
      u8 v = dst[y * 6 + x];
      bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      if (!inside) {
        untouched = untouched && v == 0xAA;
        continue;
      }
      i32 i = x - 2, j = y - 1;  // block column i, row j = source column j, row 2 - i
      rotated = rotated && v == src[(2 - i) * 2 + j];
    }
  EXPECT("blit-rot/no zero texel: every block pixel from its source pixel", rotated);
  EXPECT("blit-rot/no zero texel: nothing outside the block", untouched);

  // Large blits run their rows on the task workers and give what the row loop gives.
  bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  const i32 sw = 70, sh = 90, dw = 200, dh = 150, bpp = 3;
  std::vector<u8> big((size_t)(sw * sh * bpp)), d1((size_t)(dw * dh * bpp), 7), d2;
  for (size_t i = 0; i < big.size(); ++i) big[i] = (u8)(i * 31 + 5);
  d2 = d1;
  bool up = pixels_blit(d1.data(), d1.size(), dw, dh, big.data(), big.size(), sw, sh, 13, 21, bpp, false);
  bool rot = pixels_blit(d2.data(), d2.size(), dw, dh, big.data(), big.size(), sw, sh, 40, 5, bpp, true);
  bool same_up = up, same_rot = rot;
  for (i32 y = 0; y < dh; ++y)
    for (i32 x = 0; x < dw; ++x)
      for (i32 c = 0; c < bpp; ++c) {
        u8 e1 = 7, e2 = 7;
        if (x >= 13 && x < 13 + sw && y >= 21 && y < 21 + sh) e1 = big[(size_t)(((y - 21) * sw + (x - 13)) * bpp + c)];
        if (x >= 40 && x < 40 + sh && y >= 5 && y < 5 + sw) e2 = big[(size_t)(((sh - 1 - (x - 40)) * sw + (y - 5)) * bpp + c)];
        same_up = same_up && d1[(size_t)((y * dw + x) * bpp + c)] == e1;
        same_rot = same_rot && d2[(size_t)((y * dw + x) * bpp + c)] == e2;
      }
  if (own_tasks) tasks::shutdown();
  EXPECT("blit/large source on the workers, upright", same_up);
  EXPECT("blit/large source on the workers, rotated", same_rot);

  // Crop: full size, zero where the image does not reach.
  u8 img[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes out = bytes();
  bool ok = pixels_crop(img, sizeof img, 3, 3, 1, -1, 1, 3, 3, out);
  const u8 want[9] = {0, 4, 5, 0, 7, 8, 0, 0, 0};
  EXPECT("crop/outside the image reads as zero", ok && out.count == 9 && memcmp(out.items, want, 9) == 0);
  ok = pixels_crop(img, sizeof img, 3, 3, 1, 2147483647, 0, 2, 2, out);
  EXPECT("crop/far outside: all zero, no wrap", ok && out.count == 4 && out[0] == 0 && out[3] == 0);
  ok = pixels_crop(img, sizeof img, 3, 3, 1, 0, 0, -2, 5, out);
  EXPECT("crop/negative width gives no pixels", ok && out.count == 0);
  {
    // A 3 x 2 image between guard bytes: rows above and below it read as zero, never the
    // bytes beside the image, and its row stride is its width.
    const u8 guarded[12] = {66, 66, 66, 1, 2, 3, 4, 5, 6, 77, 77, 77};
    ok = pixels_crop(guarded + 3, 6, 3, 2, 1, 0, -1, 3, 4, out);
    const u8 rows[12] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0};
    EXPECT("crop/rows above and below a 3 x 2 image read as zero", ok && out.count == 12 && memcmp(out.items, rows, 12) == 0);
    ok = pixels_crop(guarded + 3, 6, 3, 2, 1, 1, 1, 2, 1, out);
    EXPECT("crop/(1, 1) of a 3 x 2 image is its second row's last two", ok && out.count == 2 && out[0] == 5 && out[1] == 6);
  }
  // 16384 x 32768 four-byte pixels: 2 GiB, its width, height and pixel size all counted.
  const i32 capped = vorn::test::count_problem_lines("pixels_crop: 16384x32768x4 bytes are more than 1073741824", [&] {
    ok = pixels_crop(img, 8, 2, 1, 4, 0, 0, 16384, 32768, out);
  });
  EXPECT("crop/an output past the cap is refused with one line", !ok && out.count == 0 && capped == 1);

  // Extrude clamps the corners to the rectangle's corner pixels and stops at the border.
  u8 ex[25] = {};
  ex[2 * 5 + 2] = 9;
  pixels_extrude(ex, sizeof ex, 5, 5, 2, 2, 1, 1, 7, 1);
  bool filled = true;
  for (u8 v : ex) filled = filled && v == 9;
  EXPECT("extrude/an amount past the border fills to the border", filled);
}

void buffer_refusals() {
  Bytes out = bytes();
  u8 px[64] = {};
  auto dirty = [&] {
    vn::array::clear(out);
    vn::array::push(out, (u8)1);
  };
  struct MaskCase {
    const char* what;
    u64 size;
    i32 w, h, bpp;
  };
  const MaskCase cases[] = {
      {"zero width", 64, 0, 4, 4},      {"negative height", 64, 4, -1, 4}, {"no bytes per pixel", 64, 4, 4, 0},
      {"buffer one byte short", 63, 4, 4, 4}, {"product past 64 bits", 64, 2147483647, 2147483647, 2147483647},
  };
  for (const MaskCase& c : cases) {
    std::string d = std::string("refusal/") + c.what;
    LogCapture log(spdlog::level::err);
    dirty();
    bool a = alpha_mask(px, c.size, c.w, c.h, c.bpp, 1, out);
    bool a_empty = out.count == 0;
    dirty();
    glm::ivec4 t = pixels_trim(px, c.size, c.w, c.h, c.bpp, out);
    bool t_empty = out.count == 0 && t == glm::ivec4(0);
    dirty();
    bool cr = pixels_crop(px, c.size, c.w, c.h, c.bpp, 0, 0, 1, 1, out);
    bool cr_empty = out.count == 0;
    VORN_CHECK("geometry", (d + ": mask, trim and crop").c_str(), !a && a_empty && t_empty && !cr && cr_empty);
    VORN_CHECK("geometry", (d + ": each refusal says so").c_str(),
               log.has("/ alpha_mask: ") && log.has("/ pixels_trim: ") && log.has("/ pixels_crop: "));
    if (c.bpp == 4) {
      dirty();
      bool dl = dilate(px, c.size / 4, c.w, c.h, 1, out);
      VORN_CHECK("geometry", (d + ": dilate").c_str(), !dl && out.count == 0);
    }
  }
  // Blit: a short buffer on either side, an overlap and a fit test that would wrap in 32 bits.
  u8 dst[16], src[4] = {1, 2, 3, 4};
  memset(dst, 0xAA, sizeof dst);
  bool none = !pixels_blit(dst, 15, 4, 4, src, 4, 2, 2, 0, 0, 1, false) &&
              !pixels_blit(dst, 16, 4, 4, src, 3, 2, 2, 0, 0, 1, false) &&
              !pixels_blit(dst, 16, 4, 4, dst + 4, 4, 2, 2, 0, 0, 1, false) &&
              !pixels_blit(dst, 16, 4, 4, src, 4, 2, 2, 2147483647, 0, 1, false) &&
              !pixels_blit(dst, 16, 4, 4, src, 4, 2, 2, 0, 2147483646, 1, true) &&
              !pixels_blit(dst, 16, 4, 4, src, 4, 2, 2, -1, 0, 1, false) &&
              !pixels_blit(dst, 16, 4, 4, src, 4, 2, 2, 3, 0, 1, false);
  bool clean = true;
  for (u8 v : dst) clean = clean && v == 0xAA;
  EXPECT("refusal/blit: short buffers, overlap, wrapping or unfit placement write nothing", none && clean);
  bool ex = !pixels_extrude(dst, 16, 4, 4, 3, 3, 2, 2, 1, 1) && !pixels_extrude(dst, 15, 4, 4, 0, 0, 2, 2, 1, 1) &&
            !pixels_extrude(dst, 16, 4, 4, -1, 0, 2, 2, 1, 1);
  clean = true;
  for (u8 v : dst) clean = clean && v == 0xAA;
  EXPECT("refusal/extrude: a rectangle leaving the image or a short buffer writes nothing", ex && clean);

  // Trace: a short buffer, a stride below the width, a corner grid past the cap.
  Points pts = points();
  Indices starts = indices();
  const u8 m[6] = {1, 1, 1, 1, 1, 1};
  LogCapture log(spdlog::level::err);
  i32 a = trace_contours(m, 5, 3, 2, 3, pts, starts);
  bool ok_a = a == 0 && pts.count == 0 && starts.count == 1 && starts[0] == 0;
  i32 b = trace_contours(m, 6, 3, 2, 2, pts, starts);
  i32 c = trace_contours(m, 6, 8192, 8192, 8192, pts, starts);
  i32 d = trace_contours(m, ~0ull, 8192, 8192, 8192, pts, starts);  // a buffer that claims to be enough
  EXPECT("refusal/trace: short buffer, small stride, corner grid past the cap",
          ok_a && b == 0 && c == 0 && d == 0 && pts.count == 0 && starts.count == 1 && log.has("corner nodes") &&
              log.has("refused 3x2 with stride 2"));
  i32 f = trace_contours(m + 1, 5, 2, 2, 3, pts, starts);  // rows 0 and 1 end at bytes 1..2 and 4..5
  EXPECT("refusal/trace: the last row needs only its width", f == 1 && pts.count == 4);
}

}  // namespace

void register_cases() {
  register_test("geometry", "dp open", dp_open);
  register_test("geometry", "dp closed", dp_closed);
  register_test("geometry", "dp on moved paths", dp_moved);
  register_test("geometry", "dp_n target count", dp_n_target);
  register_test("geometry", "visvalingam", visvalingam);
  register_test("geometry", "degenerate inputs", degenerate_inputs);
  register_test("geometry", "trace contours", trace_case);
  register_test("geometry", "alpha mask + dilate", alpha_mask_dilate);
  register_test("geometry", "contours to indexed", contours_to_indexed_case);
  register_test("geometry", "pixels trim/blit/extrude", pixels_trim_blit_extrude);
  register_test("geometry", "grid slice", grid_slice_case);
  register_test("geometry", "primitives", primitives_case);
  register_test("geometry", "simplification properties", simplification_properties);
  register_test("geometry", "trace properties", trace_properties);
  register_test("geometry", "masks on wide images", masks_wide);
  register_test("geometry", "masks on tall images", masks_tall);
  register_test("geometry", "triangulation", triangulation_cases);
  register_test("geometry", "triangulation refusals", triangulation_refusals);
  register_test("geometry", "trace to mesh", trace_to_mesh);
  register_test("geometry", "delaunay layer", delaunay_layer);
  register_test("geometry", "convex pieces", merge_cases);
  register_test("geometry", "shape2D paths", shape_paths);
  register_test("geometry", "pixels more", pixels_more);
  register_test("geometry", "pixels on images that are not square", pixels_not_square);
  register_test("geometry", "buffer refusals", buffer_refusals);
  register_test("geometry", "slice limits", slice_limits_case);
  register_test("geometry", "primitive shapes", primitive_shapes_case);
  register_test("geometry", "primitive limits", primitive_limits_case);
}

VORN_TEST_REGISTRAR(register_cases);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::geometry_suite
