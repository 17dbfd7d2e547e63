// The "geometry.draw" suite: rectangle, polygon and arc generators, the two path filters and
// the path stroker (counting against writing, joins and caps by the area they cover, bounded
// output for hostile widths and counts, the writer's room checks).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::draw_geometry_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("geometry.draw");

namespace {

using namespace vorn::geometry;
using Pts = vn::Array<glm::vec3>;


Pts pts() { return Pts(vn::scratch_allocator(), 4); }

bool near(glm::vec3 a, glm::vec3 b, f32 eps = 1e-4f) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(eps))); }

f32 tri_area(glm::vec2 a, glm::vec2 b, glm::vec2 c) { return 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)); }

struct Lcg {
  u32 state;
  u32 next() { return state = state * 1664525u + 1013904223u; }
  f32 unit() { return (f32)(next() >> 8) / 16777216.0f; }
};

// A stroke written by the draw context's way: positions with one pad float, colours unpadded.
struct Written {
  std::vector<f32> pos, color;
  VertexSink sink;
  i64 counted = 0;
};

Written stroke(const std::vector<glm::vec3>& p, const draw::PathStyle& style, bool closed) {
  Written w;
  w.counted = geometry::line_count(p.data(), (i32)p.size(), style, closed);
  w.pos.assign((size_t)w.counted * 4, -7.0f);
  w.color.assign((size_t)w.counted * 4, -7.0f);
  w.sink.pos = w.pos.data();
  w.sink.size_pos = 4;
  w.sink.pos_pad = 1;
  w.sink.pos_capacity = (i64)w.pos.size();
  w.sink.color = w.color.data();
  w.sink.size_color = 4;
  w.sink.color_capacity = (i64)w.color.size();
  geometry::line(w.sink, write_vertex, p.data(), (i32)p.size(), style, closed);
  return w;
}

glm::vec2 vert(const Written& w, i64 i) { return glm::vec2(w.pos[(size_t)i * 4], w.pos[(size_t)i * 4 + 1]); }

// The point lies inside (or on) one of the stroke's triangles.
bool covers(const Written& w, glm::vec2 q) {
  for (i64 t = 0; t + 2 < w.sink.count; t += 3) {
    glm::vec2 a = vert(w, t), b = vert(w, t + 1), c = vert(w, t + 2);
    f32 d0 = tri_area(a, b, q), d1 = tri_area(b, c, q), d2 = tri_area(c, a, q);
    bool has_neg = d0 < -1e-6f || d1 < -1e-6f || d2 < -1e-6f, has_pos = d0 > 1e-6f || d1 > 1e-6f || d2 > 1e-6f;
    if (!(has_neg && has_pos) && std::fabs(tri_area(a, b, c)) > 1e-9f) return true;
  }
  return false;
}

// How many of the stroke's triangles hold the point strictly inside.
i32 cover_times(const Written& w, glm::vec2 q) {
  i32 n = 0;
  for (i64 t = 0; t + 2 < w.sink.count; t += 3) {
    glm::vec2 a = vert(w, t), b = vert(w, t + 1), c = vert(w, t + 2);
    f32 d0 = tri_area(a, b, q), d1 = tri_area(b, c, q), d2 = tri_area(c, a, q);
    n += (d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0) ? 1 : 0;
  }
  return n;
}

draw::PathStyle style_of(f32 width, i32 cap, i32 join) {
  draw::PathStyle s;
  s.thickness = width;
  s.cap = cap;
  s.join = join;
  return s;
}

// --- rectangles, polygons, arcs --------------------------------------------------------------

void rects() {
  vn::Array<f32> v(vn::scratch_allocator(), 4);
  rect_vertices(1.1f, 2.3f, 0.5f, 1.0f, 0.0f, 3.7f, 4.9f, v);
  const f32 x0 = 1.1f, y0 = 2.3f, x1 = 1.1f + 3.7f, y1 = 2.3f + 4.9f;
  const f32 want[6][2] = {{x0, y1}, {x0, y0}, {x1, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
  bool exact = v.count == 24;
  for (i32 k = 0; k < 6 && exact; ++k)
    exact = v[k * 4] == want[k][0] && v[k * 4 + 1] == want[k][1] && v[k * 4 + 2] == 0.5f && v[k * 4 + 3] == 1.0f;
  EXPECT("rect/angle 0 corners are exact", exact);
  bool ccw = tri_area({v[0], v[1]}, {v[4], v[5]}, {v[8], v[9]}) > 0 && tri_area({v[12], v[13]}, {v[16], v[17]}, {v[20], v[21]}) > 0;
  EXPECT("rect/both triangles counter-clockwise", ccw);

  vn::array::clear(v);
  rect_vertices(0, 0, 0, 1, 90.0f, 4, 2, v);  // about the centre (2, 1): top-left (0, 2) goes to (1, -1)
  EXPECT("rect/turned about its centre", v.count == 24 && std::fabs(v[0] - 1.0f) < 1e-5f && std::fabs(v[1] + 1.0f) < 1e-5f);

  vn::array::clear(v);
  quad_uvs({0.1f, 0.2f, 0.3f, 0.4f}, v);
  const f32 uv[6][2] = {{0.1f, 0.2f}, {0.1f, 0.4f}, {0.3f, 0.2f}, {0.3f, 0.2f}, {0.1f, 0.4f}, {0.3f, 0.4f}};
  bool uvs = v.count == 24;
  for (i32 k = 0; k < 6 && uvs; ++k) uvs = v[k * 4] == uv[k][0] && v[k * 4 + 1] == uv[k][1] && v[k * 4 + 2] == 0 && v[k * 4 + 3] == 0;
  EXPECT("rect/uvs follow the vertex order, top edge v_start", uvs);

  Pts q = pts();
  quad_positions(1, 2, 3, 4, 5, q);
  // Two triangles of one winding: the corners in order, width along x and height along y.
  const glm::vec3 quad[6] = {{1, 2, 3}, {1, 7, 3}, {5, 2, 3}, {5, 2, 3}, {1, 7, 3}, {5, 7, 3}};
  bool corners = q.count == 6;
  for (i32 k = 0; corners && k < 6; ++k) corners = q[k] == quad[k];
  EXPECT("rect/quad positions, every corner in its place", corners);
}

void polygons() {
  Pts out = pts();
  // Fewer than 3 sides draw a triangle; the outline closes on its first point exactly.
  for (i32 sides : {0, 1, 2, 3}) {
    vn::array::clear(out);
    ngon_outline({1, 2, 0}, {2, 2}, sides, 30.0f, out);
    bool ok = out.count == 4 && out[3] == out[0] && near(out[0], {1 + 2 * 0.8660254f, 2 + 1, 0});
    for (u64 i = 0; i < out.count && ok; ++i) ok = std::fabs(glm::length(glm::vec2(out[i]) - glm::vec2(1, 2)) - 2) < 1e-4f;
    EXPECT("ngon/small side counts are triangles on the circle", ok);
  }
  // The solid fan has one triangle a side, every one with area, one full turn.
  struct Solid {
    i32 sides;
    glm::vec2 radii;
  };
  for (Solid c : {Solid{3, {1, 1}}, Solid{8, {2, 1}}, Solid{64, {1, 3}}}) {
    vn::array::clear(out);
    ngon_solid({0, 0, 0.25f}, c.radii, c.sides, 10.0f, out);
    bool ok = out.count == 3 * (u64)c.sides;
    f32 sum = 0.0f;
    for (u64 t = 0; t + 2 < out.count && ok; t += 3) {
      f32 a = tri_area(out[t], out[t + 1], out[t + 2]);
      ok = out[t] == glm::vec3(0, 0, 0.25f) && a > 0.0f && out[t + 1].z == 0.25f;
      sum += a;
    }
    f32 expect = 0.5f * (f32)c.sides * c.radii.x * c.radii.y * std::sin(6.2831853f / (f32)c.sides);
    ok = ok && out[out.count - 1] == out[1] && std::fabs(sum - expect) < 1e-3f * expect;
    EXPECT("ngon/solid: a triangle a side, no empty one, the polygon's area", ok);
  }
}

void arcs() {
  Pts out = pts();
  arc_outline({0, 0, 0}, {0.2f, 0.2f}, 0, 90, 1, out);  // 1 x sqrt(0.2) rounds to 0
  arc_solid({0, 0, 0}, {0.2f, 0.2f}, 0, 90, 1, out);
  EXPECT("arc/0 steps append nothing", out.count == 0);

  arc_outline({0, 0, 0}, {4, 4}, 0, 360, 5, out);  // 5 x 2 = 10 steps
  EXPECT("arc/full circle closes on its first point", out.count == 11 && out[10] == out[0] && near(out[0], {4, 0, 0}));
  vn::array::clear(out);
  arc_outline({0, 0, 0}, {4, 4}, 0, 180, 5, out);
  EXPECT("arc/partial arc has n + 1 points", out.count == 11 && near(out[10], {-4, 0, 0}, 1e-3f));
  vn::array::clear(out);
  arc_outline({0, 0, 0}, {4, 4}, -90, 270, 5, out);
  EXPECT("arc/a full turn at any start closes", out.count == 11 && out[10] == out[0]);
  vn::array::clear(out);
  arc_solid({1, 1, 0}, {4, 2}, 0, 90, 5, out);
  bool fan = out.count == 30 && near(out[1], {5, 1, 0}) && near(out[29], {1, 3, 0}, 1e-3f);
  for (u64 t = 0; t + 2 < out.count && fan; t += 3) fan = out[t] == glm::vec3(1, 1, 0) && tri_area(out[t], out[t + 1], out[t + 2]) > 0;
  EXPECT("arc/solid quarter ellipse", fan);
}

// Caller-chosen counts are capped with one warning; non-finite sizes append nothing.
void generator_limits() {
  Pts out = pts();
  {
    LogCapture log(spdlog::level::warn);
    ngon_solid({0, 0, 0}, {1, 1}, 1000000000, 0, out);
    EXPECT("limits/polygon sides capped", out.count == 3 * (u64)kMaxPolygonSides && log.has("sides 1000000000 above the cap"));
  }
  struct Arc {
    glm::vec2 radii;
    i32 smoothness;
    u64 points;  // outline points
  };
  const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::nanf("");
  const Arc cases[] = {{{1, 1}, 1000000000, (u64)kMaxArcSteps + 1}, {{1e30f, 1}, 1, (u64)kMaxArcSteps + 1},
                       {{inf, inf}, 3, (u64)kMaxArcSteps + 1},      {{nan, nan}, 3, 0},
                       {{1, 1}, -5, 0}};
  for (const Arc& c : cases) {
    vn::array::clear(out);
    arc_outline({0, 0, 0}, c.radii, 0, 90, c.smoothness, out);
    EXPECT("limits/arc steps capped, nothing for NaN or negative", out.count == c.points);
  }
  vn::Array<u32> src(vn::scratch_allocator(), 4);
  const glm::vec3 line3[3] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
  {
    LogCapture log(spdlog::level::warn);
    path_smooth(line3, nullptr, 3, false, 1000000000, out, &src, nullptr);
    EXPECT("limits/smooth samples capped", out.count == 2 * (u64)kMaxSmoothSamples + 1 && src.count == out.count &&
                                                log.has("samples 1000000000 above the cap"));
  }
}

// --- path filters ----------------------------------------------------------------------------

void path_filters() {
  Pts out = pts();
  vn::Array<u32> src(vn::scratch_allocator(), 4);
  vn::Array<f32> par(vn::scratch_allocator(), 4);
  const glm::vec3 two[2] = {{1, 2, 3}, {4, 5, 6}};
  const f32 radii2[2] = {5, 5};
  for (bool closed : {false, true}) {
    path_rounded(two, radii2, 2, closed, 0, out, &src, &par);
    bool a = out.count == 2 && out[0] == two[0] && out[1] == two[1] && src[1] == 1 && par[1] == 0;
    path_smooth(two, nullptr, 2, closed, 0, out, &src, &par);
    bool b = out.count == 2 && out[0] == two[0] && out[1] == two[1] && src[1] == 1;
    path_rounded(two, radii2, 1, closed, 0, out, &src, &par);
    bool c = out.count == 0 && src.count == 0 && par.count == 0;
    path_smooth(two, nullptr, 1, closed, 0, out, &src, &par);
    EXPECT("paths/2 points pass, 1 point is empty", a && b && c && out.count == 0);
  }

  // An open L keeps its ends; the corner radius 10 does not fit edges of 4 and 6, so the
  // tangent points land at the middle of the shorter edge (2 from the corner on both edges).
  const glm::vec3 L[3] = {{0, 0, 1}, {4, 0, 1}, {4, 6, 1}};
  const f32 radii[3] = {0, 10, 0};
  path_rounded(L, radii, 3, false, 4, out, &src, &par);
  bool ends = out.count == 7 && out[0] == L[0] && out[6] == L[2];
  bool tangents = ends && near(out[1], {2, 0, 1}) && near(out[5], {4, 2, 1});
  bool on_arc = tangents;
  for (u64 i = 1; i <= 5 && on_arc; ++i) on_arc = std::fabs(glm::length(glm::vec2(out[i]) - glm::vec2(2, 2)) - 2) < 1e-4f && src[i] == 1;
  EXPECT("paths/rounded open keeps its ends", ends);
  EXPECT("paths/rounded shrinks to the shorter edge's middle", tangents && on_arc);
  // The segments asked for a corner: at least 2, at most 32.
  const struct {
    i32 asked, made;
  } corners[] = {{1, 2}, {2, 2}, {31, 31}, {32, 32}, {33, 32}, {40, 32}};
  for (const auto& k : corners) {
    path_rounded(L, radii, 3, false, k.asked, out, &src, &par);
    EXPECT(fmt::format("paths/{} segments asked for a corner make {}", k.asked, k.made), out.count == (u64)k.made + 3);
  }

  // A closed square with radii appends the first output point again.
  const glm::vec3 sq[5] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
  const f32 r1[5] = {1, 1, 1, 1, 1};
  path_rounded(sq, r1, 4, true, 0, out, &src, nullptr);
  EXPECT("paths/rounded closed square", out.count == 4 * 7 + 1 && out[out.count - 1] == out[0] && src[out.count - 1] == src[0]);
  path_rounded(sq, nullptr, 4, true, 0, out, &src, nullptr);
  EXPECT("paths/no radii copies, closing on the first", out.count == 5 && out[4] == sq[0] && src[3] == 3);

  // The smoothed path passes every input point (at t = 0 of its span) and ends on the last.
  const glm::vec3 zig[5] = {{0, 0, 0}, {1, 2, 0.5f}, {3, -1, 1}, {4, 4, 0}, {6, 0, 2}};
  const f32 tension[5] = {0, 0.5f, 0.9f, 0, 0};
  for (const f32* tens : {(const f32*)nullptr, tension}) {
    path_smooth(zig, tens, 5, false, 6, out, &src, &par);
    bool through = out.count == 4 * 6 + 1 && out[out.count - 1] == zig[4];
    for (i32 i = 0; i < 4 && through; ++i) through = near(out[(u64)i * 6], zig[i]) && src[(u64)i * 6] == (u32)i && par[(u64)i * 6] == 0;
    EXPECT("paths/smooth passes every point and ends on the last", through && std::fabs(par[1] - 1.0f / 6) < 1e-6f);
  }
  path_smooth(zig, nullptr, 5, true, 0, out, &src, &par);
  EXPECT("paths/smooth closed wraps to the first", out.count == 5 * 12 + 1 && out[out.count - 1] == zig[0] && near(out[48], zig[4]));
  // Every sample between the points, against the same curve as a cubic Bezier span: controls a
  // third of each end's tangent from its point, the tangent half the neighbours' difference
  // times 2 (1 - tension), an open path's ends standing in for their missing neighbours.
  for (bool closed : {false, true})
    for (const f32* tens : {(const f32*)nullptr, tension}) {
      const i32 k = 4, spans = closed ? 5 : 4;
      path_smooth(zig, tens, 5, closed, k, out, &src, &par);
      auto pt = [&](i32 i) { return closed ? zig[(i + 5) % 5] : zig[std::clamp(i, 0, 4)]; };
      bool same = out.count == (u64)(spans * k + 1);
      for (i32 i = 0; i < spans && same; ++i) {
        const f32 v = tens ? tens[i] : 0.0f, w = v <= 1e-6f ? 1.0f : 2.0f * (1.0f - v);
        const glm::vec3 a = pt(i), d = pt(i + 1);
        const glm::vec3 b = a + (d - pt(i - 1)) * (w / 6), c = d - (pt(i + 2) - a) * (w / 6);
        for (i32 j = 0; j < k && same; ++j) {
          const f32 t = (f32)j / k, u = 1 - t;
          const glm::vec3 want = u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
          same = near(out[(u64)(i * k + j)], want) && src[(u64)(i * k + j)] == (u32)i;
        }
      }
      EXPECT(fmt::format("paths/smooth {}{}: every sample on its span's curve", closed ? "closed" : "open",
                         tens ? " with tensions" : ""),
             same);
    }
}

// --- the stroker -----------------------------------------------------------------------------

void stroke_count_matches_write() {
  Lcg rng{0xC0FFEEu};
  i32 runs = 0, same = 0, exact_fill = 0, clean = 0;
  for (i32 shape = 0; shape < 15; ++shape) {
    i32 n = 2 + (i32)(rng.next() % 14);
    std::vector<glm::vec3> p((size_t)n);
    for (auto& q : p) q = glm::vec3(rng.unit() * 100 - 50, rng.unit() * 100 - 50, rng.unit());
    if (shape % 5 == 3) p[1] = p[0];                            // a zero-length segment
    if (shape % 5 == 2 && n >= 3) p[2] = p[1] * 2.0f - p[0];   // a straight run
    if (shape % 5 == 4 && n >= 3) p[2] = p[0];                 // a full reversal
    for (bool closed : {false, true}) {
      std::vector<glm::vec3> path = p;
      if (closed) {
        if (n < 3) continue;
        path.push_back(path[0]);
      }
      for (i32 cap : {0, 1, 2, 7})
        for (i32 join : {0, 1, 2, 5}) {
          draw::PathStyle style = style_of(0.5f + rng.unit() * 20, cap, join);
          Written w = stroke(path, style, closed);
          runs += 1;
          same += w.counted == w.sink.count && w.counted > 0;
          exact_fill += w.sink.pos_cursor == w.counted * 4 && w.sink.color_cursor == w.counted * 4;
          clean += !w.sink.overflow;
        }
    }
  }
  EXPECT("stroke/count equals write over polylines x caps x joins x open/closed", same == runs);
  // Caps on their own: a path of one point has no end to cap (the second point is not read).
  const glm::vec3 lone[2] = {{0, 0, 0}, {5, 0, 0}};
  for (u32 cap : {(u32)kLineCapRound, (u32)kLineCapSquare}) {
    VertexSink none;
    geometry::line_caps(none, count_vertex, lone, 1, 1.0f, cap, LinePaint{1, 1, 1, 1});
    VertexSink two;
    geometry::line_caps(two, count_vertex, lone, 2, 1.0f, cap, LinePaint{1, 1, 1, 1});
    EXPECT(fmt::format("stroke/caps of kind {} on one point: none; on two: both", cap), none.count == 0 && two.count > 0);
  }
  // A round fan on its own: the counting pass gives the vertices the writing pass writes into
  // exactly their room.
  for (const auto& [radius, sweep] : {std::pair{1.0f, 3.14159f}, std::pair{10.0f, -1.5f}, std::pair{30.0f, 6.0f}}) {
    VertexSink counted, written;
    geometry::round_fan(counted, count_vertex, 2, 3, 0, radius, 0.5f, sweep, LinePaint{1, 1, 1, 1});
    std::vector<f32> room((size_t)counted.count * 3), paint((size_t)counted.count * 4);
    written.pos = room.data();
    written.size_pos = 3;
    written.pos_capacity = (i64)room.size();
    written.color = paint.data();
    written.size_color = 4;
    written.color_capacity = (i64)paint.size();
    geometry::round_fan(written, write_vertex, 2, 3, 0, radius, 0.5f, sweep, LinePaint{1, 1, 1, 1});
    EXPECT(fmt::format("stroke/a round fan of radius {} over {} counts the {} vertices it writes", radius, sweep,
                       written.count),
           counted.count == written.count && written.count >= 24 && written.count % 3 == 0 && !written.overflow);
  }
  EXPECT("stroke/the writer fills exactly the counted room", exact_fill == runs && clean == runs);
}

void stroke_shapes() {
  // A straight 3-point line has no fan and no tip: the inner-miter body only.
  const std::vector<glm::vec3> straight = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}};
  EXPECT("stroke/straight bevel", geometry::line_count(straight.data(), 3, style_of(2, 0, kLineJoinBevel), false) == 15);
  EXPECT("stroke/straight round has no fan", geometry::line_count(straight.data(), 3, style_of(2, 0, kLineJoinRound), false) == 18);
  EXPECT("stroke/straight miter has no tip", geometry::line_count(straight.data(), 3, style_of(2, 0, kLineJoinMiter), false) == 15);

  // Two points with no cap: the two halves of one segment, covering length x width.
  const std::vector<glm::vec3> seg = {{1, 1, 0.5f}, {7, 1, 0.5f}};
  Written w = stroke(seg, style_of(2, 0, 0), false);
  f32 area = 0;
  for (i64 t = 0; t + 2 < w.sink.count; t += 3) area += std::fabs(tri_area(vert(w, t), vert(w, t + 1), vert(w, t + 2)));
  EXPECT("stroke/2 points cover the segment", w.sink.count == 15 && std::fabs(area - 12.0f) < 1e-3f &&
                                                   covers(w, {1.1f, 1.9f}) && covers(w, {6.9f, 0.1f}) && !covers(w, {7.2f, 1}));
  EXPECT("stroke/depth and colour on every vertex", w.pos[2] == 0.5f && w.pos[(size_t)w.sink.count * 4 - 2] == 0.5f &&
                                                        w.color[0] == 1 && w.color[(size_t)w.sink.count * 4 - 1] == 1);

  // Caps by what they cover: square extends by half the width, round by a half disc.
  Written sq = stroke(seg, style_of(2, kLineCapSquare, 0), false);
  Written rd = stroke(seg, style_of(2, kLineCapRound, 0), false);
  EXPECT("stroke/square cap extends the line", covers(sq, {0.1f, 1.9f}) && covers(sq, {7.9f, 0.1f}) && !covers(sq, {8.1f, 1}));
  EXPECT("stroke/round cap is a half disc", covers(rd, {0.1f, 1}) && covers(rd, {7.9f, 1}) && !covers(rd, {0.1f, 1.95f}));
  EXPECT("stroke/each round cap covers both quarters past its end",
         covers(rd, {7.6f, 1.6f}) && covers(rd, {7.6f, 0.4f}) && covers(rd, {0.4f, 1.6f}) && covers(rd, {0.4f, 0.4f}));
  // Each end's cap faces away from its own neighbour: a rising segment, capped at both ends.
  const std::vector<glm::vec3> up = {{1, 1, 0}, {1, 7, 0}};
  Written sq_up = stroke(up, style_of(2, kLineCapSquare, 0), false), rd_up = stroke(up, style_of(2, kLineCapRound, 0), false);
  EXPECT("stroke/the caps of a rising segment extend it past each end",
         covers(sq_up, {0.1f, 7.9f}) && covers(sq_up, {1.9f, 0.1f}) && !covers(sq_up, {1.5f, 8.2f}) &&
             covers(rd_up, {0.4f, 7.6f}) && covers(rd_up, {1.6f, 0.4f}));
  // Each colour component in its place on every vertex: a segment, and an open L with
  // round joins and caps (its pieces, fans and caps written straight into the sink).
  for (const std::vector<glm::vec3>& path : {seg, std::vector<glm::vec3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}}) {
    draw::PathStyle tinted = style_of(2, kLineCapRound, kLineJoinRound);
    tinted.color = {0.1f, 0.2f, 0.3f, 0.4f};
    Written tw = stroke(path, tinted, false);
    bool tint = tw.sink.count > 0;
    for (i64 i = 0; tint && i < tw.sink.count; ++i)
      tint = tw.color[(size_t)i * 4] == 0.1f && tw.color[(size_t)i * 4 + 1] == 0.2f &&
             tw.color[(size_t)i * 4 + 2] == 0.3f && tw.color[(size_t)i * 4 + 3] == 0.4f;
    EXPECT("stroke/every vertex of a path of " + std::to_string(path.size()) + " points takes each colour component in its place",
           tint);
  }

  // Joins by what they cover at the outer corner of an L, turning either way.
  struct Corner {
    std::vector<glm::vec3> path;
    glm::vec2 tip, inside, outside;
  };
  const Corner corners[] = {
      {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {10.9f, -0.9f}, {10.5f, 5}, {5, 1.5f}},    // left turn
      {{{0, 0, 0}, {10, 0, 0}, {10, -10, 0}}, {10.9f, 0.9f}, {10.5f, -5}, {5, -1.5f}},  // right turn
  };
  for (const Corner& c : corners) {
    Written bevel = stroke(c.path, style_of(2, 0, kLineJoinBevel), false);
    Written round = stroke(c.path, style_of(2, 0, kLineJoinRound), false);
    Written miter = stroke(c.path, style_of(2, 0, kLineJoinMiter), false);
    glm::vec2 round_only = glm::vec2(10, 0) + 0.95f * glm::normalize(c.tip - glm::vec2(10, 0));
    bool ok = miter.sink.count == bevel.sink.count + 3 && covers(miter, c.tip) && !covers(bevel, c.tip) &&
              !covers(round, c.tip) && covers(round, round_only) && !covers(bevel, round_only);
    for (const Written* x : {&bevel, &round, &miter}) ok = ok && covers(*x, {5, 0.5f}) && covers(*x, c.inside) && !covers(*x, c.outside);
    EXPECT("stroke/joins cover the outer corner by kind", ok);
  }

  // Round caps are fans of one triangle per 7 units of their half-circle's arc, plus 8: a segment
  // of width 2 (arc pi) has 8 a cap, of width 20 (arc 10 pi) 12, beside its 15-vertex body.
  for (const auto& [width, fans] : {std::pair{2.0f, 8}, std::pair{20.0f, 12}})
    EXPECT(fmt::format("stroke/a round cap of width {} is a fan of {} triangles", width, fans),
           geometry::line_count(seg.data(), 2, style_of(width, kLineCapRound, kLineJoinBevel), false) == 15 + 2 * 3 * fans);

  // A corner too sharp for its miter inside its segments (a short body): no vertex of the bevelled
  // stroke lies farther than half the width from the path.
  const std::vector<glm::vec3> spike = {{0, 0, 0}, {10, 0, 0}, {0, 1, 0}};
  Written sharp = stroke(spike, style_of(2, 0, kLineJoinBevel), false);
  bool hugs = sharp.sink.count > 0;
  for (i64 i = 0; hugs && i < sharp.sink.count; ++i) {
    const glm::vec2 q = vert(sharp, i);
    f32 nearest = 1e30f;
    for (size_t k = 0; k + 1 < spike.size(); ++k) {
      const glm::vec2 a(spike[k]), b(spike[k + 1]);
      const f32 t = std::clamp(glm::dot(q - a, b - a) / glm::dot(b - a, b - a), 0.0f, 1.0f);
      nearest = std::min(nearest, glm::length(q - (a + t * (b - a))));
    }
    hugs = nearest <= 1.001f;
  }
  EXPECT("stroke/a spike's bevelled stroke stays within half its width of the path", hugs);

  // Miters at corners of 60 and 120 degrees, width 3: the tip reaches half the width over the sine
  // of half the angle along the bisector (2 and 1.155 half-widths) when that ratio is under the
  // limit, and goes no further; at a limit under the ratio the corner is bevelled.
  struct Miter {
    f32 degrees, limit;
    bool tipped;
  };
  for (const Miter& mt : {Miter{60, 8, true}, Miter{60, 2.1f, true}, Miter{60, 1.9f, false}, Miter{120, 1.2f, true},
                          Miter{120, 1.1f, false}}) {
    const f32 turn = glm::radians(180.0f - mt.degrees);
    const std::vector<glm::vec3> bent = {{0, 0, 0}, {10, 0, 0}, {10 + 10 * std::cos(turn), 10 * std::sin(turn), 0}};
    draw::PathStyle ms = style_of(3, 0, kLineJoinMiter);
    ms.miter_limit = mt.limit;
    Written mw = stroke(bent, ms, false);
    const glm::vec2 corner(10, 0), u(-1, 0), v(std::cos(turn), std::sin(turn));
    const glm::vec2 out_dir = -glm::normalize(u + v);
    const f32 m = 1.5f / std::sin(glm::radians(mt.degrees) * 0.5f);
    EXPECT(fmt::format("stroke/a miter at {} degrees, limit {}: {}", mt.degrees, mt.limit, mt.tipped ? "tipped" : "bevelled"),
           covers(mw, corner + 0.97f * m * out_dir) == mt.tipped && !covers(mw, corner + 1.03f * m * out_dir) &&
               covers(mw, corner + 0.6f * out_dir));
  }

  // The miter limit is a float: 8 passes a right angle (ratio 1.41), 1.4 does not.
  draw::PathStyle tight = style_of(2, 0, kLineJoinMiter);
  tight.miter_limit = 1.4f;
  i64 bevel_count = geometry::line_count(corners[0].path.data(), 3, style_of(2, 0, kLineJoinBevel), false);
  EXPECT("stroke/miter limit read as f32", geometry::line_count(corners[0].path.data(), 3, tight, false) == bevel_count &&
                                                geometry::line_count(corners[0].path.data(), 3, style_of(2, 0, kLineJoinMiter), false) == bevel_count + 3);

  // The depth of each piece, points at depths of their own along a staircase of right angles
  // (bevel joins, every piece 15 vertices): a corner's piece at its corner's depth, the last
  // piece of an open path at the end point's, a segment's at its start's, a cap at its end's.
  const std::vector<glm::vec3> stairs = {{0, 0, 0.25f}, {20, 0, 0.5f}, {20, 20, 0.75f}, {40, 20, 1}, {40, 40, 1.25f}};
  const std::vector<glm::vec3> ring = {{0, 0, 0.25f}, {20, 0, 0.5f}, {20, 20, 0.75f}, {0, 20, 1}, {0, 0, 1.25f}};
  struct Depths {
    i32 points, cap;
    bool closed;
    std::vector<std::pair<i32, i32>> runs;  // (point whose depth, vertices)
  };
  const Depths depth_rows[] = {
      {2, 0, false, {{0, 15}}},
      {3, 0, false, {{2, 15}}},
      {4, 0, false, {{1, 15}, {3, 15}}},
      {5, 0, false, {{1, 15}, {2, 15}, {4, 15}}},
      {4, kLineCapSquare, false, {{0, 6}, {3, 6}, {1, 15}, {3, 15}}},
      {5, 0, true, {{1, 15}, {2, 15}, {3, 15}, {4, 15}}},
  };
  for (const Depths& row : depth_rows) {
    const std::vector<glm::vec3>& from = row.closed ? ring : stairs;
    const std::vector<glm::vec3> path(from.begin(), from.begin() + row.points);
    Written dw = stroke(path, style_of(2, row.cap, kLineJoinBevel), row.closed);
    std::vector<f32> want, got;
    for (const auto& [point, count] : row.runs) want.insert(want.end(), (size_t)count, path[(size_t)point].z);
    for (i64 i = 0; i < dw.sink.count; ++i) got.push_back(dw.pos[(size_t)i * 4 + 2]);
    EXPECT(fmt::format("stroke/the depths of {} {} points{}, piece by piece", row.closed ? "closed" : "open", row.points,
                       row.cap ? " with square caps" : ""),
           got == want);
  }

  // Open staircases of 4, 5 and 6 points (first, middle and last pieces) cover each segment at
  // its middle, and at 3 and 7 tenths once, on both sides, and no more than half the width beside
  // it (one piece over another would blend a translucent stroke twice).
  const std::vector<glm::vec3> steps = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {40, 20, 0}, {40, 40, 0}, {60, 40, 0}};
  for (size_t count : {4, 5, 6}) {
    const std::vector<glm::vec3> path(steps.begin(), steps.begin() + (i64)count);
    Written sw = stroke(path, style_of(2, 0, kLineJoinBevel), false);
    bool along = sw.sink.count > 0;
    for (size_t k = 0; along && k + 1 < count; ++k) {
      const glm::vec2 a(path[k]), b(path[k + 1]), side = 0.9f * glm::normalize(glm::vec2(a.y - b.y, b.x - a.x));
      for (f32 t : {0.3f, 0.5f, 0.7f})
        along = along && covers(sw, a + t * (b - a) + side) && covers(sw, a + t * (b - a) - side) &&
                !covers(sw, a + t * (b - a) + 1.2f * side) &&
                (t == 0.5f || (cover_times(sw, a + t * (b - a) + side) == 1 && cover_times(sw, a + t * (b - a) - side) == 1));
    }
    EXPECT(fmt::format("stroke/an open staircase of {} points covers each segment once along its length", count), along);
  }

  // A closed square strokes each corner once and covers its whole outline.
  const std::vector<glm::vec3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  Written closed = stroke(square, style_of(2, 0, kLineJoinMiter), true);
  EXPECT("stroke/closed square: four mitered corners", closed.sink.count == 4 * (15 + 3) && covers(closed, {-0.9f, -0.9f}) &&
                                                        covers(closed, {10.9f, 10.9f}) && covers(closed, {5, -0.5f}) && !covers(closed, {5, 5}));
}

// Bad input draws nothing: one warning from the writing pass, none while counting.
void stroke_refusals() {
  const f32 nan = std::nanf(""), inf = std::numeric_limits<f32>::infinity();
  struct Bad {
    const char* what;
    std::vector<glm::vec3> path;
    f32 width;
    bool closed;
    const char* message;
  };
  const Bad cases[] = {
      {"one point", {{0, 0, 0}}, 1, false, "needs 2 points at minimum, got 1"},
      {"closed 2 points", {{0, 0, 0}, {1, 0, 0}}, 1, true, "a 2 point path cannot be closed"},
      {"not closing", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1, true, "does not end where it starts"},
      {"NaN width", {{0, 0, 0}, {1, 0, 0}}, nan, false, "is not finite"},
      {"infinite width", {{0, 0, 0}, {1, 0, 0}}, inf, false, "is not finite"},
      {"NaN point", {{0, 0, 0}, {nan, 0, 0}, {2, 0, 0}}, 1, false, "point 1 of the 3 point path is not finite"},
      {"infinite depth", {{0, 0, 0}, {1, 0, inf}}, 1, false, "point 1 of the 2 point path is not finite"},
  };
  for (const Bad& c : cases) {
    LogCapture log(spdlog::level::warn);
    i64 counted = geometry::line_count(c.path.data(), (i32)c.path.size(), style_of(c.width, 1, 1), c.closed);
    bool quiet = !log.has("vorn / geometry / line");
    VertexSink sink;
    geometry::line(sink, count_vertex, c.path.data(), (i32)c.path.size(), style_of(c.width, 1, 1), c.closed);
    quiet = quiet && !log.has("vorn / geometry / line");
    f32 buffer[8] = {};
    VertexSink writer;
    writer.pos = buffer;
    writer.size_pos = 3;
    writer.pos_capacity = 8;
    geometry::line(writer, write_vertex, c.path.data(), (i32)c.path.size(), style_of(c.width, 1, 1), c.closed);
    std::string text = log.text();
    bool once = log.has(c.message) && text.find("vorn / geometry / line") == text.rfind("vorn / geometry / line");
    EXPECT(c.what, counted == 0 && sink.count == 0 && writer.count == 0 && quiet && once);
  }
}

// Hostile sizes return at once with bounded output; the writer never passes its room.
void stroke_bounds() {
  std::vector<glm::vec3> zig;
  for (i32 i = 0; i < 50; ++i) zig.push_back({(f32)i, (f32)(i % 2), 0});
  const i64 per_piece = 3 * (2 * kMaxFanSegments + 8);
  const f32 widths[] = {1e30f, 3e38f, -1e30f, 1e-30f};
  for (f32 width : widths) {
    i64 n = geometry::line_count(zig.data(), (i32)zig.size(), style_of(width, kLineCapRound, kLineJoinRound), false);
    EXPECT("bounds/huge or tiny widths give bounded output", n > 0 && n <= (i64)zig.size() * per_piece);
  }
  {
    // The writing pass says once that the fans were capped; the counting pass says nothing.
    LogCapture log(spdlog::level::warn);
    draw::PathStyle wide = style_of(1e30f, kLineCapRound, kLineJoinRound);
    i64 n = geometry::line_count(zig.data(), (i32)zig.size(), wide, false);
    bool quiet = !log.has("fans are capped");
    std::vector<f32> buffer((size_t)n * 3);
    VertexSink sink;
    sink.pos = buffer.data();
    sink.size_pos = 3;
    sink.pos_capacity = (i64)buffer.size();
    geometry::line(sink, write_vertex, zig.data(), (i32)zig.size(), wide, false);
    std::string text = log.text();
    EXPECT("bounds/a capped fan warns once", quiet && sink.count == n && !sink.overflow && log.has("fans are capped") &&
                                                  text.find("fans are capped") == text.rfind("fans are capped"));
  }

  // A sink too small for the stroke: the writer stops at its capacity and says so.
  const std::vector<glm::vec3> seg = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}};
  draw::PathStyle style = style_of(1, kLineCapRound, kLineJoinRound);
  i64 need = geometry::line_count(seg.data(), 3, style, false);
  std::vector<f32> pos((size_t)need * 3 + 16, 123.0f), color((size_t)need * 4 + 16, 123.0f);
  struct Room {
    i64 pos_floats, color_floats;
    i32 pos_pad, size_pos;
  };
  const Room rooms[] = {{need * 3 / 2, need * 4, 0, 3}, {need * 3, need * 4 / 3, 0, 3}, {need * 3, need * 4, 2, 4}, {need * 3, need * 4, -1, 3}};
  for (const Room& r : rooms) {
    std::fill(pos.begin(), pos.end(), 123.0f);
    std::fill(color.begin(), color.end(), 123.0f);
    VertexSink sink;
    sink.pos = pos.data();
    sink.size_pos = r.size_pos;
    sink.pos_pad = r.pos_pad;
    sink.pos_capacity = r.pos_floats;
    sink.color = color.data();
    sink.size_color = 4;
    sink.color_capacity = r.color_floats;
    geometry::line(sink, write_vertex, seg.data(), 3, style, false);
    bool untouched = true;
    for (size_t i = (size_t)r.pos_floats; i < pos.size(); ++i) untouched = untouched && pos[i] == 123.0f;
    for (size_t i = (size_t)r.color_floats; i < color.size(); ++i) untouched = untouched && color[i] == 123.0f;
    EXPECT("bounds/the writer stops at the sink's room", sink.overflow && sink.count < need && untouched);
  }
  // At the edge of the room: positions (with and without a pad float, the last vertex needing no
  // pad) or colours exactly the stroke's take every vertex; one float short, the last vertex is
  // refused and nothing is written past the room.
  struct Edge {
    i32 pos_pad;
    i64 pos_short, color_short;
  };
  for (const Edge& e : {Edge{0, 0, 0}, Edge{1, 0, 0}, Edge{0, 1, 0}, Edge{1, 1, 0}, Edge{0, 0, 1}}) {
    const i64 pos_room = (need - 1) * (3 + e.pos_pad) + 3 - e.pos_short, color_room = need * 4 - e.color_short;
    std::fill(pos.begin(), pos.end(), 123.0f);
    std::fill(color.begin(), color.end(), 123.0f);
    std::vector<f32> padded((size_t)need * 4 + 16, 123.0f);
    VertexSink sink;
    sink.pos = e.pos_pad ? padded.data() : pos.data();
    sink.size_pos = 3 + e.pos_pad;
    sink.pos_pad = e.pos_pad;
    sink.pos_capacity = pos_room;
    sink.color = color.data();
    sink.size_color = 4;
    sink.color_capacity = color_room;
    geometry::line(sink, write_vertex, seg.data(), 3, style, false);
    const f32* written = e.pos_pad ? padded.data() : pos.data();
    const size_t written_size = e.pos_pad ? padded.size() : pos.size();
    bool untouched = true;
    for (size_t i = (size_t)pos_room; i < written_size; ++i) untouched = untouched && written[i] == 123.0f;
    for (size_t i = (size_t)color_room; i < color.size(); ++i) untouched = untouched && color[i] == 123.0f;
    const bool short_room = e.pos_short || e.color_short;
    EXPECT(fmt::format("bounds/a room {} short of positions (pad {}) and {} of colours takes {} vertices", e.pos_short,
                       e.pos_pad, e.color_short, short_room ? "all but the last" : "all"),
           sink.count == (short_room ? need - 1 : need) && sink.overflow == short_room && untouched);
  }
}

}  // namespace

void register_cases() {
  register_test("geometry.draw", "rectangles", rects);
  register_test("geometry.draw", "polygons", polygons);
  register_test("geometry.draw", "arcs", arcs);
  register_test("geometry.draw", "generator limits", generator_limits);
  register_test("geometry.draw", "path filters", path_filters);
  register_test("geometry.draw", "stroke count and write", stroke_count_matches_write);
  register_test("geometry.draw", "stroke shapes", stroke_shapes);
  register_test("geometry.draw", "stroke refusals", stroke_refusals);
  register_test("geometry.draw", "stroke bounds", stroke_bounds);
}

VORN_TEST_REGISTRAR(register_cases);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::draw_geometry_suite
