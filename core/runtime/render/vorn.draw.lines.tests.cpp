// "draw.lines": 3D lines and paths on the recording device, read from the context's streams
// before commit: point groups, segments, joins and caps; dash fitting, phases, tiles and twist;
// detailed and shaped paths; lines, plus signs and frusta; the line atlas; refusals; and the
// rounded and smooth 2D paths and polygons with the 3D triangles.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.atlas_pack.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("draw.lines");

namespace {

using namespace vorn;
using vorn::draw::test::DrawFixture;

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }

vn::Array<glm::vec3> points(std::initializer_list<glm::vec3> list) {
  vn::Array<glm::vec3> out(vn::default_allocator());
  for (const glm::vec3& p : list) vn::array::push(out, p);
  return out;
}

// A two-segment path turning by `degrees` at its middle point.
vn::Array<glm::vec3> turn_path(f32 degrees) {
  const f32 a = degrees * 0.017453292519943295f;
  return points({{-1, 0, 0}, {0, 0, 0}, {std::cos(a), std::sin(a), 0}});
}

void groups_case() {
  DrawFixture fx;
  draw::PathStyle style;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}}), style, false);
  EXPECT("an open 2-point path writes 12 vertices and 12 indices", fx.line_verts() == 12 && fx.line_indices() == 12);
  static constexpr f32 kCodes[6][2] = {{0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  bool codes = true;
  for (u32 v = 0; v < 12; ++v)
    codes = codes && fx.line(4, v).x == kCodes[v % 6][0] && fx.line(4, v).y == kCodes[v % 6][1];
  EXPECT("point groups carry the corner codes in order", codes);
  EXPECT("the first point's group holds itself as previous and the next point",
         fx.line(0, 0) == glm::vec4(0, 0, 0, 0) && glm::vec3(fx.line(1, 0)) == glm::vec3(1, 0, 0) &&
             glm::vec3(fx.line(2, 0)) == glm::vec3(0, 0, 0) && fx.line(2, 6).w == 1.0f);
  EXPECT("first and last flags on the open ends", fx.line(5, 0).w == 5.0f && fx.line(5, 6).w == 6.0f);
  const std::vector<u32> want = {1, 4, 8, 8, 6, 1, 6, 9, 5, 5, 1, 6};
  EXPECT("the segment's index pattern", std::vector<u32>(fx.data().line_indices.begin(), fx.data().line_indices.end()) == want);
  fx.clear();

  style.cap = 1;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}}), style, false);
  EXPECT("caps add 8 vertices and 12 indices; the cursor grows by 20",
         fx.line_verts() == 20 && fx.line_indices() == 24 && fx.data().line_vert_cursor == 20 && fx.line_verts_coded(4) == 8);
  EXPECT("cap vertices: the start cap flagged first, the end cap last, start cap's next point the second",
         fx.line(5, 12).w == 5.0f && fx.line(5, 16).w == 6.0f && glm::vec3(fx.line(1, 12)) == glm::vec3(1, 0, 0) &&
             glm::vec3(fx.line(2, 16)) == glm::vec3(0, 0, 0));
  fx.clear();
  style.cap = 0;

  const f32 h = std::sqrt(3.0f) / 2.0f;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}}), style, true);
  EXPECT("a closed triangle: 24 group vertices, 36 segment indices and 3 joins",
         fx.line_verts() - fx.line_verts_coded(2) == 24 && fx.line_verts_coded(2) == 9 && fx.line_indices() == 36 + 9);
  EXPECT("the closing group repeats point 0 at the path's length",
         glm::vec3(fx.line(0, 18)) == glm::vec3(0, 0, 0) && near(fx.line(2, 18).w, 3.0f));
  EXPECT("the joins of a closed path index past its closing group, the cursor past the joins",
         fx.data().line_indices[36] == 24 && fx.data().line_vert_cursor == 33);
  const u64 without = fx.line_verts();
  fx.clear();
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}, {0, 0, 0}}), style, true);
  EXPECT("a closed path repeating its first point draws the same", fx.line_verts() == without);
  fx.clear();

  draw::path3D(fx.ctx, points({{0, 0, 0}}), style, false);
  draw::path3D(fx.ctx, points({{1, 1, 1}, {1, 1, 1}}), style, true);
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}), style, true);
  EXPECT("one point, or a closed path of two equal points or of two points and the first again, draws nothing",
         fx.line_verts() == 0 && fx.line_indices() == 0);

  struct Turn {
    f32 degrees;
    i32 join;
    u64 join_verts;
    f32 code;
  };
  const Turn turns[] = {{0, 0, 0, 2}, {30, 0, 0, 2}, {40, 0, 3, 2}, {90, 0, 3, 2}, {90, 1, 4, 3}, {90, 2, 0, 2}};
  for (const Turn& t : turns) {
    fx.clear();
    style.join = t.join;
    draw::path3D(fx.ctx, turn_path(t.degrees), style, false);
    // Each join vertex sits at the corner with the path's previous and next points as its own,
    // its corner codes y in order.
    const f32 a = t.degrees * 0.017453292519943295f;
    const glm::vec3 next(std::cos(a), std::sin(a), 0);
    const std::vector<f32> codes = t.code == 3 ? std::vector<f32>{0, -1, -2, 1} : std::vector<f32>{0, -1, 1};
    bool placed = true;
    size_t k = 0;
    for (u64 v = 0; v < fx.line_verts(); ++v)
      if (fx.line(4, v).x == t.code)
        placed = placed && glm::vec3(fx.line(0, v)) == glm::vec3(0) && glm::vec3(fx.line(1, v)) == next &&
                 glm::vec3(fx.line(2, v)) == glm::vec3(-1, 0, 0) && fx.line(4, v).y == codes[k++ % codes.size()];
    EXPECT("a turn of " + std::to_string((int)t.degrees) + " degrees with join " + std::to_string(t.join) + " writes " +
               std::to_string(t.join_verts) + " join vertices at the corner, between its neighbours",
           fx.line_verts() == 18 + t.join_verts && fx.line_verts_coded(t.code) == t.join_verts && placed);
  }
  // A capped right-angle turn with each join kind, its indices compared whole: the two segments,
  // the join's triangles after the 18 group vertices, then each cap's two after the join's
  // vertices, and the cursor past them.
  for (i32 kind : {0, 1}) {
    fx.clear();
    style.join = kind;
    style.cap = 1;
    draw::path3D(fx.ctx, turn_path(90), style, false);
    std::vector<u32> want;
    for (u32 a : {0u, 6u})
      for (u32 i : {a + 1, a + 4, a + 8, a + 8, a + 6, a + 1, a + 6, a + 9, a + 5, a + 5, a + 1, a + 6}) want.push_back(i);
    const std::vector<u32> joined = kind == 1 ? std::vector<u32>{18, 19, 20, 18, 20, 21} : std::vector<u32>{18, 19, 20};
    want.insert(want.end(), joined.begin(), joined.end());
    const u32 caps = kind == 1 ? 22 : 21;
    for (u32 b : {caps, caps + 4})
      for (u32 i : {b, b + 1, b + 2, b + 2, b + 3, b}) want.push_back(i);
    bool cap_codes = fx.line_verts() == caps + 8;
    for (u32 v = caps; cap_codes && v < caps + 8; ++v)
      cap_codes = fx.line(4, v).x == 4.0f && fx.line(4, v).y == std::vector<f32>{1, 2, -2, -1}[(v - caps) % 4];
    EXPECT("a capped right-angle turn with join " + std::to_string(kind) +
               ": its indices whole, each cap's corner codes, the cursor past its caps",
           std::vector<u32>(fx.data().line_indices.begin(), fx.data().line_indices.end()) == want &&
               fx.data().line_vert_cursor == caps + 8 && cap_codes);
  }
  style.cap = 0;
  fx.clear();
  const draw::LineAttributes attributes;
  draw::line_emit_point(fx.ctx, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, attributes);
  draw::line_emit_point(fx.ctx, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, attributes);
  draw::line_segment_indices(fx.ctx, 0, 6);
  draw::line3D(fx.ctx, {0, 0, 0}, {1, 0, 0}, style);
  EXPECT("a path after groups written by the plugin writers indexes past them",
         fx.line_verts() == 24 && fx.data().line_indices[12] == 12 + 1 && fx.data().line_vert_cursor == 24);
  fx.clear();
  style.join = 0;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}), style, false);
  EXPECT("two coincident neighbouring points get no join", fx.line_verts_coded(2) == 0);
}

void dash_case() {
  DrawFixture fx;
  struct Dash {
    const char* what;
    i32 space, snap;
    f32 size, spacing, length;
    f32 want_size, want_spacing;
  };
  const Dash table[] = {
      {"dash_space 2 on length 10", 2, 0, 4, 0.25f, 10, 1.875f, 0.625f},
      {"dash_snap 1 on length 9", 1, 1, 1, 1, 9, 0.9f, 0.9f},
      {"dash_snap 2 on length 10", 1, 2, 1, 1, 10, 1.0f / 1.1f, 1.0f / 1.1f},
      {"thickness units scaled by the thickness", 0, 0, 1, 2, 5, 3, 6},
      {"dash_snap 1 in thickness units: scaled, then fitted to length 20", 0, 1, 1, 2, 20, 10.0f / 3, 20.0f / 3},
  };
  for (const Dash& d : table) {
    fx.clear();
    draw::PathStyle style;
    style.thickness = 3;
    style.dash_space = d.space;
    style.dash_snap = d.snap;
    style.dash_size = d.size;
    style.dash_spacing = d.spacing;
    draw::path3D(fx.ctx, points({{0, 0, 0}, {d.length, 0, 0}}), style, false);
    const glm::vec4 s5 = fx.line(5, 0);
    EXPECT(std::string("dash: ") + d.what + " stores the fitted lengths, absolute",
           near(s5.x, d.want_size) && near(s5.y, d.want_spacing) && ((u32)s5.w & draw::kLineDashAbsolute));
  }

  fx.clear();
  draw::PathStyle style;
  style.dash_space = 1;
  style.dash_size = 1;
  style.dash_spacing = 1;
  style.dash_reset = true;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {6, 0, 0}, {10, 0, 0}}), style, false);
  EXPECT("dash_reset: the phase at distance 6 of period 2 is -3 leaving it and -3 arriving at the next point",
         fx.line(5, 6 + 1).z == -3.0f && fx.line(5, 12).z == -3.0f && fx.line(5, 12 + 1).z == -5.0f);
  fx.clear();
  // Closed: the closing group carries the first point's arriving phase (from the last point, at
  // distance 14 of period 2: -7) on every vertex.
  draw::path3D(fx.ctx, points({{0, 0, 0}, {6, 0, 0}, {6, 8, 0}}), style, true);
  bool closing = fx.line_verts() >= 24;
  for (u64 v = 18; closing && v < 24; ++v) closing = fx.line(5, v).z == -7.0f;
  EXPECT("dash_reset on a closed path: the closing group arrives and leaves at the first point's arriving phase", closing);
  fx.clear();
  style.dash_reset = false;
  style.dash_offset = 0.25f;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {6, 0, 0}, {10, 0, 0}}), style, false);
  bool same = true;
  for (u64 v = 0; v < fx.line_verts(); ++v) same = same && fx.line(5, v).z == 0.25f;
  EXPECT("without dash_reset every vertex carries dash_offset", same);

  fx.clear();
  draw::PathStyle tiled;
  tiled.tile_count = 2;
  tiled.tile_v = 0.5f;
  tiled.texture_phase = 0.125f;
  tiled.twist = 90;
  tiled.dash_type = 5;
  tiled.thickness_space = 2;
  tiled.texture_rotated = true;
  tiled.style_flag10 = true;
  tiled.color = {0.1f, 0.2f, 0.3f, 0.4f};
  tiled.thickness = 0.5f;
  draw::path3D(fx.ctx, points({{0, 0, 0}, {10, 0, 0}}), tiled, false);
  EXPECT("tile_count 2 on length 10: tiles (5, tile_v, -2.5, phase)", fx.line(8, 0) == glm::vec4(5, 0.5f, -2.5f, 0.125f));
  EXPECT("a 90-degree twist is written as 1.5707964 radians", fx.line(6, 0).w == 1.5707964f);
  EXPECT("colour, thickness and flags reach their streams",
         fx.line(3, 3) == tiled.color && fx.line(1, 3).w == 0.5f &&
             (u32)fx.line(5, 0).w == (1u | (5u << 3) | (2u << 6) | (1u << 8) | (1u << 10)));
}

draw::DetailedPoint detailed(glm::vec3 p, glm::vec4 color) {
  draw::DetailedPoint d;
  d.point = p;
  d.style.color = color;
  return d;
}

void detailed_case() {
  DrawFixture fx;
  vn::Array<draw::DetailedPoint> path(vn::default_allocator());
  vn::array::push(path, detailed({0, 0, 0}, {1, 0, 0, 1}));
  vn::array::push(path, detailed({4, 0, 0}, {0, 1, 0, 1}));
  vn::array::push(path, detailed({4, 4, 0}, {0, 0, 1, 1}));
  path[0].style.normal = {0, 0, 1};
  path[1].style.normal = {0, 0, 1};
  path[1].normal = {1, 0, 0};
  path[1].style.twist = 10;
  path[1].twist = 20;
  path[2].style.thickness = 4;
  draw::path3D_detailed(fx.ctx, path, false);
  EXPECT("every point writes its own colour",
         fx.line(3, 0) == path[0].style.color && fx.line(3, 6) == path[1].style.color && fx.line(3, 12) == path[2].style.color);
  EXPECT("a point's normal wins over its style's; twists add",
         glm::vec3(fx.line(6, 0)) == glm::vec3(0, 0, 1) && glm::vec3(fx.line(6, 6)) == glm::vec3(1, 0, 0) &&
             near(fx.line(6, 6).w, 30.0f * 0.017453292f));
  EXPECT("dash lengths in thickness units scale by the largest thickness", fx.line(5, 0).y == 4.0f);
  // Capped: the end cap takes the point before's normal and twist, the end point's colour and
  // thickness; the start cap the first point's.
  fx.clear();
  for (draw::DetailedPoint& p : path) p.style.cap = 1;
  draw::path3D_detailed(fx.ctx, path, false);
  const u64 end_cap = fx.line_verts() - 4, start_cap = end_cap - 4;
  EXPECT("the end cap lends the point before's normal and twist, the end's colour and thickness",
         fx.line(4, end_cap).x == 4.0f && glm::vec3(fx.line(6, end_cap)) == glm::vec3(1, 0, 0) &&
             near(fx.line(6, end_cap + 3).w, 30.0f * 0.017453292f) && fx.line(3, end_cap) == path[2].style.color &&
             fx.line(1, end_cap).w == 4.0f && glm::vec3(fx.line(6, start_cap)) == glm::vec3(0, 0, 1));
  for (draw::DetailedPoint& p : path) p.style.cap = 0;

  fx.clear();
  vn::Array<f32> radii(vn::default_allocator());
  for (f32 r : {0.0f, 1.0f, 0.0f}) vn::array::push(radii, r);
  draw::path3D_shaped_rounded(fx.ctx, path, radii, false, 4);
  EXPECT("a rounded corner of 4 segments gives 5 points, each copying its corner's style",
         fx.line_verts() == 7 * 6 && fx.line(3, 6) == path[1].style.color && fx.line(3, 30) == path[1].style.color);
  fx.clear();
  vn::Array<f32> short_list(vn::default_allocator());
  vn::array::push(short_list, 1.0f);
  draw::path3D_shaped_rounded(fx.ctx, path, short_list, false, 4);
  EXPECT("a radius list of the wrong length rounds nothing", fx.line_verts() - fx.line_verts_coded(2) == 3 * 6);

  fx.clear();
  draw::path3D_shaped_smooth(fx.ctx, path, radii, false, 4);
  // Samples at t = 0, 0.25, 0.5, 0.75 of each span, then the last point.
  EXPECT("smoothing samples each span and interpolates colour and thickness",
         fx.line_verts() - fx.line_verts_coded(2) == 9 * 6 && near(fx.line(3, 12).x, 0.5f) && near(fx.line(3, 12).y, 0.5f) &&
             near(fx.line(1, 36).w, 2.5f));
  // Normals and twists are mixed too: a quarter into each span, every term of the mix counts.
  path[0].normal = {0, 1, 0};
  path[0].twist = 4;
  fx.clear();
  draw::path3D_shaped_smooth(fx.ctx, path, radii, false, 4);
  const f32 deg = 0.017453292f;
  EXPECT("a smoothed sample mixes its span's normals and twists",
         glm::distance(glm::vec3(fx.line(6, 6)), glm::vec3(0.25f, 0.75f, 0)) < 1e-5f && near(fx.line(6, 6).w, 8 * deg) &&
             glm::distance(glm::vec3(fx.line(6, 30)), glm::vec3(0.75f, 0, 0)) < 1e-5f &&
             near(fx.line(6, 30).w, (10 + 15) * deg));
  // Two points are enough for either shape; one is not a path.
  vn::Array<draw::DetailedPoint> two(vn::default_allocator());
  vn::array::push(two, path[0]);
  vn::array::push(two, path[1]);
  vn::Array<f32> none(vn::default_allocator());
  for (bool smooth : {false, true}) {
    const auto draw_two = [&] {
      fx.clear();
      if (smooth) draw::path3D_shaped_smooth(fx.ctx, two, none, false, 4);
      else draw::path3D_shaped_rounded(fx.ctx, two, none, false, 4);
      return fx.line_verts();
    };
    EXPECT(smooth ? "a smooth shaped path of 2 points is one segment" : "a rounded shaped path of 2 points is one segment",
           draw_two() == 12);
    vn::array::resize(two, 1);
    EXPECT(smooth ? "a smooth shaped path of 1 point draws nothing" : "a rounded shaped path of 1 point draws nothing",
           draw_two() == 0);
    vn::array::push(two, path[1]);
  }
}

void lines_case() {
  DrawFixture fx;
  draw::PathStyle style;
  draw::line3D(fx.ctx, {0, 0, 0}, {0, 0, 5}, style);
  EXPECT("line3D is a 2-point open path", fx.line_verts() == 12 && fx.line_indices() == 12);
  fx.clear();
  draw::plus3D(fx.ctx, {1, 2, 3}, 0.5f, style);
  EXPECT("plus3D draws three axis lines through the centre",
         fx.line_verts() == 36 && glm::vec3(fx.line(0, 0)) == glm::vec3(0.5f, 2, 3) &&
             glm::vec3(fx.line(0, 12 + 6)) == glm::vec3(1, 2.5f, 3) && glm::vec3(fx.line(0, 24 + 6)) == glm::vec3(1, 2, 3.5f));
  fx.clear();
  const glm::vec3 corners[8] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                                {-2, -2, 5}, {2, -2, 5}, {2, 2, 5}, {-2, 2, 5}};
  draw::frustum(fx.ctx, corners, style, false);
  // The far loop: 5 groups and 4 right-angle joins; then four 2-point edges.
  EXPECT("frustum without the near loop draws the far loop and 4 edges",
         fx.line_verts() == 30 + 12 + 4 * 12 && glm::vec3(fx.line(0, 0)) == corners[4] &&
             glm::vec3(fx.line(0, 42)) == corners[0] && glm::vec3(fx.line(0, 42 + 3 * 12)) == corners[7]);
  fx.clear();
  draw::frustum(fx.ctx, corners, style, true);
  EXPECT("with the near loop it draws both loops", fx.line_verts() == 2 * 42 + 4 * 12 && glm::vec3(fx.line(0, 0)) == corners[0]);
  // Every corner in its place: the points of the groups in drawing order (two code-0 vertices
  // open each group), then the corners the joins turn at, near loop, far loop and edges.
  {
    std::vector<i32> groups, joins;
    const auto corner_of = [&](u64 v) {
      const glm::vec3 p = glm::vec3(fx.line(0, v));
      for (i32 k = 0; k < 8; ++k)
        if (p == corners[k]) return k;
      return -1;
    };
    for (u64 v = 0; v < fx.line_verts(); ++v) {
      const f32 code = fx.line(4, v).x;
      if (code == 0.0f && (v == 0 || fx.line(4, v - 1).x != 0.0f)) groups.push_back(corner_of(v));
      if (code == 2.0f && (v == 0 || fx.line(4, v - 1).x != 2.0f || corner_of(v) != corner_of(v - 1)))
        joins.push_back(corner_of(v));
    }
    EXPECT("the near loop, the far loop and the edges 0-4, 1-5, 2-6 and 7-3, point by point",
           groups == std::vector<i32>({0, 1, 2, 3, 0, 4, 5, 6, 7, 4, 0, 4, 1, 5, 2, 6, 7, 3}));
    EXPECT("each loop turns at its four corners", joins == std::vector<i32>({0, 1, 2, 3, 4, 5, 6, 7}));
  }

  fx.clear();
  vorn::test::LogCapture log(spdlog::level::warn);
  draw::line3D(fx.ctx, {0, 0, 0}, {NAN, 0, 0}, style);
  draw::line3D(fx.ctx, {INFINITY, 0, 0}, {0, 0, 0}, style);
  EXPECT("non-finite points draw nothing", fx.line_verts() == 0);
  fx.data().line_vert_cursor = draw::kPageMaxVerts - 20;
  const u64 before = fx.line_verts();
  draw::line3D(fx.ctx, {0, 0, 0}, {1, 0, 0}, style);
  EXPECT("a path past what a page can index is refused with a line",
         fx.line_verts() == before && log.has("does not fit one line page"));
  // The room a path needs before the page's end: 10 vertices a point and 14 more (a point's six,
  // a corner's four at most, the closing group's six, two caps' four each).
  for (u64 count : {2u, 3u})
    for (u64 room : {10 * count + 14, 10 * count + 13}) {
      fx.clear();
      fx.data().line_vert_cursor = draw::kPageMaxVerts - room;
      draw::path3D(fx.ctx, count == 2 ? points({{0, 0, 0}, {1, 0, 0}}) : points({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), style, false);
      const bool fits = room == 10 * count + 14;
      EXPECT("a path of " + std::to_string(count) + " points with " + std::to_string(room) + " vertices left in the page is " +
                 (fits ? "drawn" : "refused"),
             (fx.line_verts() > 0) == fits);
    }
  fx.clear();
  fx.data().line_vert_cursor = 0;
  draw::line3D(0, {0, 0, 0}, {1, 0, 0}, style);
  draw::line_reserve(0, 10);
  EXPECT("a dead context draws nothing", fx.line_verts() == 0);

  // With a line basis the lines go to the set as one indexed geometry over the committed indices;
  // a frame without lines leaves it drawing none.
  draw::test::define_draw_basis(draw::kLineBasis);
  const draw::Context lined = draw::create_custom(fx.set, draw::test::kDrawBasis, draw::test::kDrawBasis, draw::kLineBasis);
  runtime::frame_counters_begin();
  draw::line3D(lined, {0, 0, 0}, {0, 0, 5}, style);
  draw::plus3D(lined, {1, 2, 3}, 0.5f, style);
  draw::commit(lined);
  const render::Geometry lg = draw::get_line_geometry(lined);
  vn::Array<render::Geometry> members(vn::default_allocator());
  render::set_get_geometry_all(fx.set, members);
  const bool in_set = lg != 0 && vn::array::index_of(members, lg) >= 0 && render::geometry::get_vert_count(lg) == 48;
  runtime::frame_counters_begin();
  draw::commit(lined);
  EXPECT("committed lines are one geometry in the set over their 48 indices; a frame without lines draws none",
         in_set && render::geometry::get_vert_count(lg) == 0);
  // A second commit in one frame appends to the page: the geometry draws the new indices from
  // where they start (a turned path first: 21 vertices, 27 indices), and each names a vertex
  // of the new line.
  runtime::frame_counters_begin();
  draw::PathStyle joined = style;
  joined.join = 0;
  draw::path3D(lined, turn_path(90), joined, false);
  draw::commit(lined);
  const u64 first_indices = render::geometry::get_vert_count(lg);
  const u64 first_verts = draw::get_page(lined, draw::PageKind::line)->vert_cursor;
  draw::line3D(lined, {7, 8, 9}, {7, 8, 14}, style);
  draw::commit(lined);
  {
    const u64 start = render::geometry::get_vert_start(lg), count = render::geometry::get_vert_count(lg);
    std::vector<u32> drawn(count);
    if (count)
      fx.f.device.index_buffer_get_data(render::geometry::get_index_buffer(lg), drawn.data(), (i32)(4 * count),
                                        (i32)(4 * start));
    const u32 positions = render::geometry::get_vertex_buffer(lg, 0);
    const i32 bytes = fx.f.device.vertex_buffer_get_size(positions);
    bool on_line = first_indices == 27 && first_verts == 21 && start == 27 && count == 12 && bytes > 0;
    for (u32 index : drawn) {
      glm::vec4 p(0);
      if (on_line && (i64)index * 16 + 16 <= bytes) fx.f.device.vertex_buffer_get_data(positions, &p, 16, (i32)index * 16);
      on_line = on_line && index >= 21 && p.x == 7 && p.y == 8 && (p.z == 9 || p.z == 14);
    }
    EXPECT("after a path of 27 indices, a second commit in the frame draws its 12 from index 27, each a vertex of "
           "its own line",
           on_line);
  }
  draw::destroy(lined);
  draw::line_reserve(fx.ctx, UINT32_MAX);
  EXPECT("a reservation past a line page is refused with a line",
         log.has("do not fit one line page") && fx.data().line_streams[0].capacity < 16ull * UINT32_MAX);
  draw::line_reserve(fx.ctx, 100);
  EXPECT("line_reserve grows capacity and writes nothing",
         fx.line_verts() == 0 && fx.data().line_streams[8].capacity >= 1600 && fx.data().line_indices.capacity >= 600);
}

// The line basis on a library of its own whose stages take the image "line_atlas".
void define_atlas_line_basis() {
  using namespace vorn::render;
  using namespace vorn::render::test;
  const ID32 lib = core::id32("test: shader/line_atlas");
  for (const char* s : {"test: shader/line_atlas", "line_vs", "line_fs", "lines", "Lines", "line_atlas"}) strings::add(s);
  const std::vector<emslc::FunctionInput> in = {basis_input("lines", "Lines", 0, {}, {{"line_atlas", "image2D"}})};
  auto vs = emslc::testing::glsl_function("line_vs", "void main() {}", in);
  auto fs = emslc::testing::glsl_function("line_fs", "void main() {}", in);
  emslc::NodePtr module = emslc::testing::module_of("#material input Lines { image2D line_atlas }\n");
  define_library_bytes(lib, emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}}));
  define_vertex_format(draw::test::kDrawFormat, draw::test::draw_format());
  backend::RenderStateDesc d;
  d.vertex_format = draw::test::kDrawFormat;
  d.vertex = {lib, core::id32("line_vs")};
  d.fragment = {lib, core::id32("line_fs")};
  define_basis_from(draw::kLineBasis, d);
}

void atlas_case() {
  DrawFixture fx;
  std::vector<u8> texels(8 * 8 * 4, 255);
  render::Image image = 0;
  render::image::create_from_data(image, texels.data(), texels.size(), 8, 8, render::PixelFormat::rgba8Unorm,
                                  core::id32("line texture"));
  draw::PathStyle style;
  draw::line3D(fx.ctx, {0, 0, 0}, {1, 0, 0}, style);
  EXPECT("an untextured line makes no atlas", draw::get_line_atlas(fx.ctx) == 0);
  EXPECT("an untextured line writes a zero rectangle", fx.line(7, 0) == glm::vec4(0.0f));
  style.texture = image;
  draw::line3D(fx.ctx, {0, 0, 0}, {1, 0, 0}, style);
  const u32 atlas = draw::get_line_atlas(fx.ctx);
  draw::line3D(fx.ctx, {0, 0, 1}, {1, 0, 1}, style);
  EXPECT("the first textured line makes the 2048 x 2048 atlas; the second reuses it",
         atlas != 0 && draw::get_line_atlas(fx.ctx) == atlas && atlas_pack::get_width(atlas) == 2048 &&
             atlas_pack::get_height(atlas) == 2048 && fx.line(7, 12) == fx.line(7, 24) &&
             fx.line(7, 12) == atlas_pack::get_rect(atlas, image));
  EXPECT("the line texture lands inside a border of 2 texels", fx.line(7, 12) * 2048.0f == glm::vec4(2, 2, 10, 10));
  draw::commit(fx.ctx);
  draw::destroy(fx.ctx);
  EXPECT("the atlas goes with its context", !atlas_pack::valid(atlas));
  // With a line basis, the commit binds the atlas's image to the line material's "line_atlas".
  define_atlas_line_basis();
  const draw::Context lined = draw::create_custom(fx.set, draw::test::kDrawBasis, draw::test::kDrawBasis, draw::kLineBasis);
  runtime::frame_counters_begin();
  draw::line3D(lined, {0, 0, 0}, {1, 0, 0}, style);
  draw::commit(lined);
  const render::Material line_material = render::geometry::get_material(draw::get_line_geometry(lined));
  const render::Image atlas_image = atlas_pack::get_image(draw::get_line_atlas(lined));
  EXPECT("a committed textured line binds its atlas image as the line material's line_atlas",
         line_material && atlas_image &&
             render::material::get_input_image(line_material, core::id32("line_atlas")) == atlas_image);
  draw::destroy(lined);
  render::image::destroy(image);
}

void rounded_case() {
  DrawFixture fx;
  draw::PathStyle style;
  const vn::Array<glm::vec3> corners = points({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  vn::Array<f32> radii(vn::default_allocator());
  for (i32 i = 0; i < 4; ++i) vn::array::push(radii, 2.0f);
  vn::Array<glm::vec3> outline(vn::default_allocator());
  geometry::path_rounded(corners.items, radii.items, 4, true, 4, outline, nullptr, nullptr);
  const i64 stroked = geometry::line_count(outline.items, (i32)outline.count, style, true);
  draw::path_rounded(fx.ctx, corners, radii, 0.0f, true, 4, style);
  EXPECT("a rounded square of side 10, radius 2, 4 segments: a 21-point closed outline stroked in one batch",
         outline.count == 21 && (i64)fx.solid_verts() == stroked && fx.data().batches.count == 1 &&
             fx.solid(fx.data().solid_custom, 0) == glm::vec4(0, 0, 0, 1));
  fx.clear();
  vn::Array<f32> one(vn::default_allocator());
  vn::array::push(one, 5.0f);
  draw::path_rounded(fx.ctx, corners, one, 2.0f, true, 4, style);
  EXPECT("a radius list of the wrong length uses the fallback for every corner", (i64)fx.solid_verts() == stroked);
  fx.clear();
  // path_smooth strokes the spline of its own closed flag and sample count.
  struct Smooth {
    bool closed;
    i32 segments;
  };
  vn::Array<f32> tensions(vn::default_allocator());
  for (f32 k : {0.5f, 0.25f, 0.75f, 0.5f}) vn::array::push(tensions, k);
  for (const Smooth& sm : {Smooth{false, 6}, Smooth{true, 5}}) {
    geometry::path_smooth(corners.items, tensions.items, 4, sm.closed, sm.segments, outline, nullptr, nullptr);
    const i64 want = geometry::line_count(outline.items, (i32)outline.count, style, sm.closed);
    draw::path_smooth(fx.ctx, corners, tensions, 0.0f, sm.closed, sm.segments, style);
    EXPECT(std::string(sm.closed ? "a closed" : "an open") + " smooth path of " + std::to_string(sm.segments) +
               " samples a span strokes its " + std::to_string(outline.count) + "-point spline in one batch",
           (i64)fx.solid_verts() == want && fx.data().batches.count == 1);
    fx.clear();
  }

  const vn::Array<glm::vec3> triangle = points({{0, 0, 0}, {10, 0, 0}, {5, 8, 0}});
  vn::Array<f32> none(vn::default_allocator());
  draw::poly_smooth_solid(fx.ctx, triangle, none, 0.0f, 0, {1, 0, 0, 1});
  EXPECT("poly_smooth_solid of 3 points draws 34 triangles, one batch each",
         fx.data().batches.count == 34 && fx.solid_verts() == 102);
  fx.clear();
  draw::poly_rounded_solid(fx.ctx, points({{0, 0, 0}, {1, 0, 0}}), none, 1.0f, 4, {1, 0, 0, 1});
  EXPECT("poly_rounded_solid of 2 points draws nothing", fx.solid_verts() == 0);
  draw::poly_rounded_solid(fx.ctx, corners, none, 2.0f, 4, {1, 0, 0, 1});
  EXPECT("poly_rounded_solid fills the 20-point outline with 18 triangles", fx.data().batches.count == 18);
  // The triangles tile the outline: their areas add up to the outline's.
  geometry::path_rounded(corners.items, radii.items, 4, true, 4, outline, nullptr, nullptr);
  f32 enclosed = 0, tiled = 0;
  for (u64 i = 0; i + 1 < outline.count; ++i) enclosed += 0.5f * (outline[i].x * outline[i + 1].y - outline[i + 1].x * outline[i].y);
  for (u64 v = 0; v + 2 < fx.solid_verts(); v += 3) {
    const glm::vec4 a = fx.solid(fx.data().solid_pos, v), b = fx.solid(fx.data().solid_pos, v + 1),
                    c = fx.solid(fx.data().solid_pos, v + 2);
    tiled += 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
  }
  EXPECT("poly_rounded_solid's triangles cover the rounded square's area once", std::fabs(tiled - enclosed) < 1e-3f && enclosed > 90);
  fx.clear();
  draw::poly_rounded_solid(fx.ctx, triangle, none, 0.0f, 4, {1, 0, 0, 1});
  bool own = fx.data().batches.count == 1 && fx.solid_verts() == 3;
  for (u64 v = 0; own && v < 3; ++v) {
    const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
    own = std::count(triangle.begin(), triangle.end(), glm::vec3(p)) == 1;
  }
  EXPECT("poly_rounded_solid of a triangle with radius 0 fills that triangle", own);
  fx.clear();
  // Two points: the segment itself, stroked, rounded or smoothed.
  const vn::Array<glm::vec3> two = points({{0, 0, 0}, {6, 2, 0}});
  const i64 segment = geometry::line_count(two.items, 2, style, false);
  for (bool smooth : {false, true}) {
    if (smooth)
      draw::path_smooth(fx.ctx, two, none, 0.5f, false, 4, style);
    else
      draw::path_rounded(fx.ctx, two, none, 1.0f, false, 4, style);
    EXPECT(std::string(smooth ? "a smooth" : "a rounded") + " path of 2 points strokes the segment",
           segment > 0 && (i64)fx.solid_verts() == segment);
    fx.clear();
  }

  draw::triangle3D_solid(fx.ctx, {0, 0, 1}, {1, 0, 5}, {0, 1, 9}, {0, 1, 0, 1});
  EXPECT("triangle3D_solid records depth 1 and the custom value 0",
         fx.data().batches.count == 1 && fx.data().batches[0].depth == 1.0f && fx.solid_verts() == 3 &&
             fx.solid(fx.data().solid_custom, 2) == glm::vec4(0.0f) &&
             fx.solid(fx.data().solid_pos, 2) == glm::vec4(0, 1, 9, 1));
  draw::triangle3D(fx.ctx, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, style);
  EXPECT("triangle3D is a closed path of three corners", fx.line_verts() - fx.line_verts_coded(2) == 24);
}

void register_draw_lines_tests() {
  vorn::test::register_test("draw.lines", "point groups, segments, joins and caps", groups_case);
  vorn::test::register_test("draw.lines", "dashes, phases, tiles and flags", dash_case);
  vorn::test::register_test("draw.lines", "detailed and shaped paths", detailed_case);
  vorn::test::register_test("draw.lines", "lines, plus signs, frusta and refusals", lines_case);
  vorn::test::register_test("draw.lines", "the line atlas", atlas_case);
  vorn::test::register_test("draw.lines", "rounded and smooth paths, 3D triangles", rounded_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_draw_lines_tests);

}}  // namespace VORN_UNIT
