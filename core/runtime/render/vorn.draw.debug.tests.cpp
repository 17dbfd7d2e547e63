// "draw.debug": the debug views on the recording device: rings and sphere slices, boxes, the
// node boxes of render-set and shapes BVHs by depth colour, and shape2D assets filled,
// coloured, triangulated and outlined.

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("draw.debug");

namespace {

using namespace vorn;
using vorn::draw::test::DrawFixture;

// Open paths of point groups only (join 2, no caps): groups and segments from the counts.
u64 groups(const DrawFixture& fx) { return fx.line_verts() / 6; }
u64 segments(const DrawFixture& fx) { return fx.line_indices() / 12; }

draw::PathStyle plain() {
  draw::PathStyle s;
  s.join = 2;
  return s;
}

void rings_case() {
  DrawFixture fx;
  struct Ring {
    f32 start, end;
    i32 smoothness;
    u64 groups, segments;
  };
  // Radii (4, 1): round(8 x sqrt(4)) = 16 segments.
  const Ring rings[] = {
      {0, 360, 8, 17, 16},  // closed: 16 points and the closing group
      {0, 90, 8, 17, 16},   // open: 17 points
      {10, 370, 8, 17, 16},
      {0, 90, 0, 0, 0},
  };
  for (const Ring& r : rings) {
    fx.clear();
    draw::ring3D(fx.ctx, {1, 2, 3}, {4, 1}, r.start, r.end, r.smoothness, plain());
    const bool closed = fx.line_verts() > 0 && ((u32)fx.line(5, 0).w & draw::kLineFirst) == 0;
    EXPECT("ring3D from " + std::to_string((int)r.start) + " to " + std::to_string((int)r.end) + ", smoothness " +
               std::to_string(r.smoothness) + ": " + std::to_string(r.segments) + " segments",
           groups(fx) == r.groups && segments(fx) == r.segments &&
               closed == (r.segments > 0 && std::fabs(r.end - r.start) >= 359.0f) &&
               (fx.line_verts() == 0 || fx.line(0, 0).z == 3.0f));
  }

  fx.clear();
  draw::sphere3D_slice(fx.ctx, {0, 0, 0}, {4, 2}, 0, 360, 4, plain());
  std::set<f32> heights;
  for (u64 v = 0; v < fx.line_verts(); ++v) heights.insert(std::round(fx.line(0, v).z * 1000.0f) / 1000.0f);
  // Rings of radius 4 sin 45, 4 and 4 sin 135 degrees at smoothness 8: 13, 16 and 13 segments.
  const std::set<f32> want_heights = {-1.414f, 0.0f, 1.414f};
  EXPECT("4 sphere slices draw 3 rings, the poles left out", heights == want_heights && segments(fx) == 13 + 16 + 13);
  fx.clear();
  draw::sphere3D_slice(fx.ctx, {0, 0, 0}, {4, 2}, 0, 360, 0, plain());
  EXPECT("0 slices draw nothing", fx.line_verts() == 0);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    draw::sphere3D_slice(fx.ctx, {0, 0, 0}, {1, 1}, 0, 360, 1 << 30, plain());
    std::set<f32> rings;
    for (u64 v = 0; v < fx.line_verts(); ++v) rings.insert(fx.line(0, v).z);
    EXPECT("a script's slice count is cut to 128 with a warning", rings.size() == 127 && log.has("slices cut to 128"));
  }
  fx.clear();

  draw::aabb3D(fx.ctx, {0, 0, 0}, {1, 2, 3}, plain());
  std::set<std::tuple<f32, f32, f32>> corners;
  for (u64 v = 0; v < fx.line_verts(); ++v) corners.insert({fx.line(0, v).x, fx.line(0, v).y, fx.line(0, v).z});
  EXPECT("aabb3D draws the 12 edges between the 8 corners", segments(fx) == 12 && corners.size() == 8);
}

glm::vec3 rgb(const DrawFixture& fx, u64 v) { return glm::vec3(fx.line(3, v)); }

// Box lines (12 a node) in each colour.
u64 colored(const DrawFixture& fx, glm::vec3 color) {
  u64 n = 0;
  for (u64 v = 0; v < fx.line_verts(); ++v) n += rgb(fx, v) == color ? 1 : 0;
  return n;
}

constexpr glm::vec3 kGreen{0, 1, 0}, kYellow{1, 1, 0}, kViolet{0.5f, 0, 1};

void bvh_case() {
  DrawFixture fx;
  render::RenderSet set = 0, child = 0;
  render::create_set(set);
  render::create_set(child);
  render::set_add_child(set, child);
  const render::Material m = draw::get_material(fx.ctx);
  for (i32 i = 0; i < 16; ++i) {
    render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, m, 3);
    render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
    render::geometry::set_world(g, render::test::geo_translation(3.0f * (f32)i, 0, 0));
    render::set_add(i < 12 ? set : child, g);
  }
  draw::renderset_bvh(fx.ctx, set, 1, false);
  const u64 all = fx.line_verts();
  EXPECT("a set BVH to depth 1: green root boxes and yellow children only",
         all > 0 && colored(fx, kGreen) > 0 && colored(fx, kYellow) > 0 &&
             colored(fx, kGreen) + colored(fx, kYellow) == all);
  EXPECT("the child set is drawn too: two roots", colored(fx, kGreen) == 2 * 12 * 12);
  fx.clear();
  draw::renderset_bvh(fx.ctx, set, -1, true);
  EXPECT("leaves only: no root box", fx.line_verts() > 0 && colored(fx, kGreen) == 0);
  fx.clear();
  draw::renderset_bvh(fx.ctx, 0, -1, false);
  draw::renderset_bvh(0, set, -1, false);
  EXPECT("no set or no context: nothing", fx.line_verts() == 0);

  // A long row of boxes makes a tree deeper than 7.
  const bvh::Bvh tree = bvh::create();
  for (i32 i = 0; i < 600; ++i) bvh::add(tree, float3{(f32)i * 2, 0, 0}, float3{(f32)i * 2 + 1, 1, 1}, (u64)i);
  fx.clear();
  draw::bvh(fx.ctx, tree, 6, false);
  const u64 to6 = fx.line_verts(), violet6 = colored(fx, kViolet);
  fx.clear();
  draw::bvh(fx.ctx, tree, 7, false);
  EXPECT("the boxes at depth 7 are drawn in (0.5, 0, 1)",
         fx.line_verts() > to6 && colored(fx, kViolet) - violet6 == fx.line_verts() - to6);
  fx.clear();
  draw::bvh(fx.ctx, 0, -1, false);
  EXPECT("an unknown BVH draws nothing", fx.line_verts() == 0);
  bvh::destroy(tree);
  render::destroy_set(child);
  render::destroy_set(set);
}

void shapes_case() {
  DrawFixture fx;
  vorn::test::Shape2DAssets shapes;
  const ID32 ring = shapes.add("shape/framed", "paths = [ { points = [ [0 0] [4 0] [4 4] [0 4] ] }"
                                               " { points = [ [1 1] [3 1] [3 3] [1 3] ] } ]");
  const ID32 bare = shapes.add("shape/bare", "");
  draw::shape2D_solid(fx.ctx, ring, {2, 1}, 5, {1, 0, 0, 1});
  bool in_ring = fx.solid_verts() > 0 && fx.solid_verts() % 3 == 0;
  f32 area = 0;
  for (u64 t = 0; in_ring && t < fx.solid_verts() / 3; ++t) {
    glm::vec3 c(0.0f), p[3];
    for (i32 k = 0; k < 3; ++k) {
      p[k] = glm::vec3(fx.solid(fx.data().solid_pos, 3 * t + k));
      c += p[k] / 3.0f;
    }
    area += std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) * 0.5f;
    // Centroids lie in the frame: outside the scaled hole (2..6 by 1..3), inside the outer square.
    in_ring = in_ring && p[0].z == 5.0f && c.x > 0 && c.x < 8 && c.y > 0 && c.y < 4 &&
              !(c.x > 2 && c.x < 6 && c.y > 1 && c.y < 3);
  }
  EXPECT("a square with a square hole fills the frame between them, scaled, at z", in_ring && area == 32.0f - 8.0f);
  const u64 triangles = fx.solid_verts() / 3;
  fx.clear();

  vn::Array<glm::vec4> colors(vn::default_allocator());
  vn::array::push(colors, glm::vec4(1, 0, 0, 1));
  vn::array::push(colors, glm::vec4(0, 0, 1, 1));
  draw::shape2D_colors(fx.ctx, ring, {1, 1}, 0, colors);
  bool alternate = fx.solid_verts() == 3 * triangles;
  for (u64 v = 0; alternate && v < fx.solid_verts(); ++v)
    alternate = fx.solid(fx.data().solid_color, v) == colors[(v / 3) % 2];
  EXPECT("shape2D_colors takes the colours in turn", alternate);
  fx.clear();
  draw::shape2D_colors(fx.ctx, ring, {1, 1}, 0, vn::Array<glm::vec4>(vn::default_allocator()));
  draw::shape2D_solid(fx.ctx, bare, {1, 1}, 0, {1, 1, 1, 1});
  draw::shape2D_outline(fx.ctx, bare, {1, 1}, 0, plain());
  EXPECT("no colours, or a shape without paths, draws nothing", fx.solid_verts() == 0 && fx.line_verts() == 0);

  draw::shape2D_outline(fx.ctx, ring, {1, 1}, 0, plain());
  EXPECT("the outline draws two closed paths", groups(fx) == 2 * 5 && segments(fx) == 8);
  fx.clear();
  draw::shape2D_triangles(fx.ctx, ring, {1, 1}, 0, plain());
  EXPECT("the triangles view outlines every triangle", groups(fx) == 4 * triangles && segments(fx) == 3 * triangles);
}

void register_draw_debug_tests() {
  vorn::test::register_test("draw.debug", "rings, sphere slices and boxes", rings_case);
  vorn::test::register_test("draw.debug", "BVH views", bvh_case);
  vorn::test::register_test("draw.debug", "shape2D views", shapes_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_draw_debug_tests);

}}  // namespace VORN_UNIT
