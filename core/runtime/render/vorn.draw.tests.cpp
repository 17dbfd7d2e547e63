// "draw.context": draw contexts on the recording device: page growth and the four-frame retirement,
// commits sharing a slot, the depth ordering of shapes, images and texts (keys, run counts,
// worlds, vertices read back), depth mode, clear, the 2D primitive tables, text placement,
// dead handles and off-thread text, and a headless commit on the null device.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("draw.context");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;
using vorn::draw::test::DrawFixture;
using vorn::draw::test::define_draw_basis;
using vorn::draw::test::kDrawBasis;

glm::vec3 translation(Geometry g) {
  float4x4 m = render::geometry::get_world(g);
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

glm::vec3 text_translation(u32 t) { return translation(render::text::get_geometry(t)); }

bool near(float a, float b, float eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near3(glm::vec3 a, glm::vec3 b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z); }

constexpr glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr glm::vec4 kFullUv{0.0f, 1.0f, 1.0f, 0.0f};

void next_frame() { runtime::frame_counters_begin(); }

// --- pages -----------------------------------------------------------------------------------

void pages_case() {
  DrawFixture fx;
  next_frame();
  draw::Page page;
  draw::page_init(page, 4, 16, false);
  u64 ib = 0;
  EXPECT("the first reserve opens a 256-vertex slot at base 0",
         draw::page_reserve(page, 200, 0, &ib) == 0 && page.slots[page.slot].vert_capacity == 256);
  const u32 old_buffer = page.slots[page.slot].vertex_buffers[0];
  const u64 replaced_at = frame::index();
  EXPECT("a frame needing 300 vertices grows the slot to 512, the request starting at 0",
         draw::page_reserve(page, 100, 0, &ib) == 0 && page.slots[page.slot].vert_capacity == 512 &&
             page.retired.count == 1 && fx.f.device.valid_vertex_buffer(old_buffer));
  for (u64 k = 1; k <= 4; ++k) {
    next_frame();
    draw::page_reserve(page, 1, 0, &ib);
    const bool alive = fx.f.device.valid_vertex_buffer(old_buffer);
    EXPECT("the replaced slot lives until 4 frames have passed, frame +" + std::to_string(k),
           alive == (frame::index() < replaced_at + 4));
  }
  EXPECT("the retired list is empty once released", page.retired.count == 0);
  draw::page_destroy(page);

  draw::Page indexed;
  draw::page_init(indexed, 2, 20, true);
  EXPECT("an indexed page sizes indices to powers of two as well",
         draw::page_reserve(indexed, 10, 700, &ib) == 0 && indexed.slots[indexed.slot].index_capacity == 1024 &&
             indexed.slots[indexed.slot].index_buffer != 0);
  EXPECT("a second reserve continues at the cursors", draw::page_reserve(indexed, 5, 5, &ib) == 10 && ib == 700);
  {
    // Indices written up to the slot's capacity read back whole: 1020 to 1023 of 1024.
    const u32 tail[4] = {7, 8, 9, 10};
    draw::page_reserve(indexed, 1, 319, &ib);
    draw::page_write_indices(indexed, ib + 315, tail, 4);
    u32 got[4] = {0, 0, 0, 0};
    fx.f.device.index_buffer_get_data(indexed.slots[indexed.slot].index_buffer, got, 16, (i32)(4 * (ib + 315)));
    EXPECT("the last indices of a slot reach its index buffer", ib == 705 && !memcmp(got, tail, 16));
  }
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a page past the device's 32-bit sizes is refused with a line",
           draw::page_reserve(indexed, 1ull << 31, 0, &ib) == -1 && log.has("do not fit one page"));
  }
  draw::page_destroy(indexed);

  // Two commits in one frame append to the same slot.
  next_frame();
  draw::quad(fx.ctx, 0, 0, 0, 10, 10, 0, kWhite, nullptr, nullptr);
  draw::commit(fx.ctx);
  const Geometry solid = draw::get_geometry(fx.ctx);
  const u32 first_buffer = render::geometry::get_vertex_buffer(solid, 0);
  const u64 first_start = render::geometry::get_vert_start(solid);
  draw::quad(fx.ctx, 0, 0, 0, 10, 10, 0, kWhite, nullptr, nullptr);
  draw::commit(fx.ctx);
  EXPECT("two commits in one frame share a slot",
         render::geometry::get_vertex_buffer(solid, 0) == first_buffer && render::geometry::get_vert_start(solid) == first_start + 6 &&
             render::geometry::get_vert_count(solid) == 6);

  // A frame's images and runs of quads reach their pages whole, each stream in its own slot and
  // at its own stride, from where the commit before left the pages: every vertex of each image
  // (the second after the first's six) and of each run holds its colour, a corner of its uv
  // rectangle and the callback's custom value, (x, y) of its place and 7; an image's also its
  // depth, so no value of the first image's call lands in the second's place.
  next_frame();
  const draw::VertexCallback mark = [](glm::vec4& out, void*, f32 x, f32 y, f32) { out = glm::vec4(x, y, 0, 7); };
  const draw::VertexCallback mark_depth = [](glm::vec4& out, void*, f32 x, f32 y, f32 depth) {
    out = glm::vec4(x, y, depth, 7);
  };
  const Material material = draw::get_material(fx.ctx);
  struct Drawn {
    glm::vec4 color, uv;
    f32 depth;
  };
  const Drawn drawn[2] = {{{1, 0, 0, 1}, {0.1f, 0.9f, 0.6f, 0.2f}, 2.0f}, {{0, 0, 1, 0.5f}, {0.2f, 0.8f, 0.7f, 0.3f}, 3.0f}};
  for (i32 commit = 0; commit < 2; ++commit) {
    draw::image(fx.ctx, 1, 2, drawn[0].depth, 4, 3, 0, drawn[0].color, drawn[0].uv, material, nullptr, mark_depth);
    draw::image(fx.ctx, 10, 20, drawn[1].depth, 5, 6, 0, drawn[1].color, drawn[1].uv, material, nullptr, mark_depth);
    draw::quad(fx.ctx, 30, 0, 1.0f, 2, 2, 0, kWhite, nullptr, mark);
    draw::quad(fx.ctx, 40, 0, 4.0f, 2, 2, 0, kWhite, nullptr, mark);
    draw::commit(fx.ctx);
  }
  vn::Array<Geometry> members(vn::default_allocator()), runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  set_get_geometry_all(fx.set, members);
  draw::get_runs(fx.ctx, runs, keys);
  i32 images = 0;
  bool whole = runs.count == 2;
  for (Geometry g : members) {
    if (render::geometry::get_material(g) != material) continue;
    const bool run = vn::array::index_of(runs, g) >= 0;
    const std::vector<glm::vec4> pos = fx.read(g, 0), color = fx.read(g, 1), uv = fx.read(g, 2), custom = fx.read(g, 3);
    whole = whole && pos.size() == 6 && color.size() == 6 && uv.size() == 6 && custom.size() == 6;
    if (!whole) break;
    const Drawn* d = run ? nullptr : color[0] == drawn[0].color ? &drawn[0] : color[0] == drawn[1].color ? &drawn[1] : nullptr;
    images += d != nullptr;
    whole = whole && (run || d) && render::geometry::get_vert_start(g) >= 12;
    for (u64 v = 0; whole && v < 6; ++v) {
      whole = custom[v] == glm::vec4(pos[v].x, pos[v].y, d ? d->depth : 0, 7) && color[v] == (d ? d->color : kWhite);
      if (d) whole = whole && (uv[v].x == d->uv.x || uv[v].x == d->uv.z) && (uv[v].y == d->uv.y || uv[v].y == d->uv.w);
    }
  }
  EXPECT("two images and two runs reach their pages whole: positions, colours, uvs and custom values (" +
             std::to_string(images) + " images)",
         whole && images == 2);
}

// A context drawing solids and lines for eight frames, two commits a frame, then in the last
// frame outgrowing its solid slot (the old slot retired, not yet released), destroyed at once.
// `live` is the device's count of the buffer records the pages make.
struct PageBufferCounts {
  i64 before = 0, ring = 0, steady = 0, after = 0;
};

template <class Live>
PageBufferCounts draw_and_destroy(RenderSet set, Live live) {
  PageBufferCounts n;
  n.before = live();
  const draw::Context c = draw::create_custom(set, kDrawBasis, kDrawBasis, draw::kLineBasis);
  draw::PathStyle style;
  for (int frame = 1; frame <= 8; ++frame) {
    next_frame();
    for (int commit = 0; commit < 2; ++commit) {
      const int quads = frame == 8 && commit == 1 ? 100 : 10;
      for (int i = 0; i < quads; ++i) draw::quad(c, (float)i, 0, 0, 1, 1, 0, kWhite, nullptr, nullptr);
      draw::line3D(c, glm::vec3(0, 0, 0), glm::vec3(10, 10, 0), style);
      draw::commit(c);
    }
    if (frame == 4) n.ring = live();
    if (frame == 7) n.steady = live();
  }
  draw::destroy(c);
  n.after = live();
  return n;
}

void page_buffers_case() {
  const auto check = [](const std::string& device, const PageBufferCounts& n) {
    const std::string got = " (before " + std::to_string(n.before) + ", frame 4 " + std::to_string(n.ring) +
                            ", frame 7 " + std::to_string(n.steady) + ", destroyed " + std::to_string(n.after) + ")";
    EXPECT(device + ": once every slot of the ring is made, later frames make no more buffers" + got,
           n.ring > n.before && n.steady == n.ring);
    EXPECT(device + ": a destroyed context leaves none of its buffers, a retired slot's included" + got,
           n.after == n.before);
  };
  {
    DrawFixture fx;
    define_draw_basis(draw::kLineBasis);
    check("recording device, vertex buffers",
          draw_and_destroy(fx.set, [&] { return (i64)fx.f.device.live_vertex_buffers(); }));
  }
  {
    // The line page writes indices of four bytes: its geometry hands them to the device as
    // such (index type 2; 1 is two bytes).
    DrawFixture fx;
    define_draw_basis(draw::kLineBasis);
    const draw::Context c = draw::create_custom(fx.set, kDrawBasis, kDrawBasis, draw::kLineBasis);
    const Geometry lines = draw::get_line_geometry(c);
    EXPECT("the line geometry's indices are four bytes each, as its page writes them",
           lines && sizeof(*draw::internal::context_of(c)->line_indices.items) == 4 &&
               render::vertices_get_index_type(render::geometry::get_vertices(lines)) == 2);
    draw::destroy(c);
  }
  {
    NullRenderer f;
    define_draw_basis();
    define_draw_basis(draw::kLineBasis);
    draw::init();
    RenderSet set = 0;
    create_set(set);
    check("null device, index buffers", draw_and_destroy(set, [&] { return (i64)f.device.live_index_buffers(); }));
    draw::shutdown();
    destroy_set(set);
  }
}

// --- depth ordering ----------------------------------------------------------------------------

void ordering_case() {
  DrawFixture fx;
  next_frame();
  const Material image_material = draw::get_material(fx.ctx);
  auto quads = [&](int n, float z) {
    for (int i = 0; i < n; ++i) draw::quad(fx.ctx, (float)i, 0, z, 1, 1, 0, kWhite, nullptr, nullptr);
  };
  quads(4, 5.0f);
  quads(1, 1.0f);
  draw::image(fx.ctx, 0, 0, 2.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  quads(2, 3.0f);
  draw::image(fx.ctx, 0, 0, 3.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  quads(3, 3.5f);
  const u32 t = draw::text(fx.ctx, glm::vec4(0, 0, 100, 20), 4.0f, "hello", 16.0f, 0, kWhite, 0, 0, 0, -1, 0, 0, 0,
                           true);
  draw::commit(fx.ctx);

  vn::Array<Geometry> runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  draw::get_runs(fx.ctx, runs, keys);
  const float above3 = std::nextafter(3.0f, INFINITY);
  const std::vector<float> want_keys = {1.0f, 3.0f, 3.5f, 5.0f};
  const std::vector<u64> want_counts = {6, 12, 18, 24};
  bool keys_ok = runs.count == 4 && runs[0] == draw::get_geometry(fx.ctx);
  for (u64 i = 0; keys_ok && i < 4; ++i)
    keys_ok = keys[i] == want_keys[i] && render::geometry::get_vert_count(runs[i]) == want_counts[i] &&
              translation(runs[i]).z == want_keys[i];
  EXPECT("runs take keys 1, 3, 3.5, 5 with 6, 12, 18, 24 vertices, the solid geometry first", keys_ok);

  vn::Array<Geometry> members(vn::default_allocator());
  set_get_geometry_all(fx.set, members);
  std::vector<Geometry> images;
  for (Geometry g : members)
    if (render::geometry::get_material(g) == image_material && g != draw::get_geometry(fx.ctx) &&
        vn::array::index_of(runs, g) < 0)
      images.push_back(g);
  EXPECT("both images are in the set, at keys 2 and the next float above 3",
         images.size() == 2 && ((translation(images[0]).z == 2.0f && translation(images[1]).z == above3) ||
                                (translation(images[1]).z == 2.0f && translation(images[0]).z == above3)));
  bool image_z0 = !images.empty();
  for (Geometry g : images)
    for (const glm::vec4& p : fx.read(g, 0)) image_z0 = image_z0 && p.z == 0.0f && p.w == 1.0f;
  EXPECT("image vertices have z 0, their depth being in the world", image_z0);
  EXPECT("the text is at key 4 and in the set",
         render::text::valid(t) && text_translation(t).z == 4.0f && vn::array::index_of(members, render::text::get_geometry(t)) >= 0);

  bool world_z = true;
  for (u64 i = 0; i < runs.count; ++i)
    for (const glm::vec4& p : fx.read(runs[i], 0)) world_z = world_z && p.z + translation(runs[i]).z == want_keys[i];
  EXPECT("every run's vertices land at their drawn z in world space", world_z);

  // Shapes alone: one geometry at the context world, vertices at their drawn z.
  next_frame();
  quads(2, 7.0f);
  draw::commit(fx.ctx);
  vn::array::clear(runs);
  vn::array::clear(keys);
  draw::get_runs(fx.ctx, runs, keys);
  std::vector<glm::vec4> verts = fx.read(draw::get_geometry(fx.ctx), 0);
  EXPECT("shapes alone make no runs; the solid geometry keeps the world and the drawn z",
         runs.count == 0 && verts.size() == 12 && verts[0].z == 7.0f &&
             translation(draw::get_geometry(fx.ctx)) == glm::vec3(0.0f) && set_get_count(fx.set) == 1);

  // A text tied in depth with a shape goes just above it; an external text drawn twice keeps its last place.
  next_frame();
  draw::quad(fx.ctx, 0, 0, 7.0f, 1, 1, 0, kWhite, nullptr, nullptr);
  const u32 tied = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 7.0f, "x", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  const u32 own = render::text::create(draw::get_text_material(fx.ctx), 16, 0, kWhite, 0);
  draw::text(fx.ctx, glm::vec4(1, 2, 10, 10), 7.0f, "a", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, own, true);
  draw::text(fx.ctx, glm::vec4(50, 60, 10, 10), 9.0f, "b", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, own, true);
  draw::commit(fx.ctx);
  vn::array::clear(runs);
  vn::array::clear(keys);
  draw::get_runs(fx.ctx, runs, keys);
  EXPECT("a text tied with a shape at 7 goes to the next float above 7",
         runs.count == 1 && keys[0] == 7.0f && text_translation(tied).z == std::nextafter(7.0f, INFINITY));
  EXPECT("an external text drawn twice ends at its last place", near3(text_translation(own), {50, 60, 9}));
  draw::commit(fx.ctx);
  EXPECT("an external text is left alive and out of the set after the next commit",
         render::text::valid(own) && set_get_count(fx.set) == 1);
  render::text::destroy(own);

  // Ties in depth keep the drawing order: shapes among themselves, and texts before or after a shape.
  next_frame();
  for (float x : {0.0f, 5.0f, 1.0f, 2.0f}) draw::quad(fx.ctx, x, 0, x == 5.0f ? 1.0f : 2.0f, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::commit(fx.ctx);
  verts = fx.read(draw::get_geometry(fx.ctx), 0);
  std::vector<float> lefts;
  for (size_t q = 0; q + 6 <= verts.size(); q += 6) {
    float lo = verts[q].x;
    for (size_t k = q; k < q + 6; ++k) lo = std::min(lo, verts[k].x);
    lefts.push_back(lo);
  }
  EXPECT("shapes sort by depth and keep their drawing order within one depth",
         lefts == std::vector<float>({5.0f, 0.0f, 1.0f, 2.0f}));
  next_frame();
  const u32 before = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 6.0f, "p", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  draw::quad(fx.ctx, 0, 0, 6.0f, 1, 1, 0, kWhite, nullptr, nullptr);
  const u32 after = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 6.0f, "q", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  draw::commit(fx.ctx);
  vn::array::clear(runs);
  vn::array::clear(keys);
  draw::get_runs(fx.ctx, runs, keys);
  const float above6 = std::nextafter(6.0f, INFINITY);
  EXPECT("a text drawn before a shape of its depth stays below it, one drawn after goes above it",
         runs.count == 1 && keys[0] == above6 && text_translation(before).z == 6.0f &&
             text_translation(after).z == std::nextafter(above6, INFINITY));

  // Images drawn deepest first: each keeps its own depth (the second is not lifted above the first).
  next_frame();
  draw::image(fx.ctx, 0, 0, 5.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  draw::image(fx.ctx, 0, 0, 2.0f, 2, 2, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  draw::commit(fx.ctx);
  vn::array::clear(members);
  set_get_geometry_all(fx.set, members);
  i32 kept = 0;
  for (Geometry g : members) {
    if (g == draw::get_geometry(fx.ctx) || !render::geometry::get_vert_count(g)) continue;
    f32 width = 0;
    for (const glm::vec4& p : fx.read(g, 0)) width = std::max(width, p.x);
    kept += translation(g).z == (width == 4.0f ? 5.0f : 2.0f) ? 1 : 0;
  }
  EXPECT("an image at depth 2 drawn after one at depth 5 stays at 2, the first at 5", kept == 2);
  // Forty images, told apart by their widths 1 to 40: at one depth they keep their drawing
  // order (each one float above the one before); drawn deepest first, each keeps its depth.
  struct Forty {
    const char* what;
    f32 (*depth)(i32 i);
    bool stacked;
  };
  const Forty forties[] = {
      {"forty images at depth 1 keep their drawing order, each the next float above the one before",
       [](i32) { return 1.0f; }, true},
      {"forty images drawn from depth 40 down to 1 each keep their depth", [](i32 i) { return (f32)(41 - i); }, false},
  };
  for (const Forty& row : forties) {
    next_frame();
    for (i32 i = 1; i <= 40; ++i)
      draw::image(fx.ctx, 0, 0, row.depth(i), (f32)i, 1, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
    draw::commit(fx.ctx);
    vn::array::clear(members);
    set_get_geometry_all(fx.set, members);
    std::vector<f32> depth_of(41, -1.0f);
    for (Geometry g : members) {
      if (g == draw::get_geometry(fx.ctx) || !render::geometry::get_vert_count(g)) continue;
      f32 width = 0;
      for (const glm::vec4& p : fx.read(g, 0)) width = std::max(width, p.x);
      if (width >= 1 && width <= 40) depth_of[(size_t)width] = translation(g).z;
    }
    bool placed = true;
    for (i32 i = 1; i <= 40; ++i)
      placed = placed && depth_of[(size_t)i] == (row.stacked && i > 1 ? std::nextafter(depth_of[(size_t)i - 1], INFINITY)
                                                                         : row.depth(i));
    EXPECT(row.what, placed);
  }

  // Runs given back to the pool come out of the set and serve a later, larger frame.
  next_frame();
  quads(1, 1.0f);
  draw::image(fx.ctx, 0, 0, 2.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  quads(2, 3.0f);
  draw::image(fx.ctx, 0, 0, 4.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
  quads(3, 5.0f);
  draw::commit(fx.ctx);
  vn::array::clear(runs);
  vn::array::clear(keys);
  draw::get_runs(fx.ctx, runs, keys);
  vn::array::clear(members);
  set_get_geometry_all(fx.set, members);
  i32 solids = 0;
  for (Geometry g : members) solids += render::geometry::get_material(g) == image_material && vn::array::index_of(runs, g) >= 0;
  bool grown = runs.count == 3 && solids == 3 && set_get_count(fx.set) == 5;
  for (u64 i = 0; grown && i < 3; ++i)
    grown = keys[i] == (float)(2 * i + 1) && render::geometry::get_vert_count(runs[i]) == 6 * (i + 1) &&
            translation(runs[i]).z == keys[i];
  EXPECT("after one run and none, three runs take keys 1, 3, 5 with 6, 12, 18 vertices, each in the set once", grown);
  // Image geometries go back to a pool once a later frame is committed: two images a frame
  // take turns on four geometries.
  std::vector<Geometry> drawn;
  for (int frame = 0; frame < 4; ++frame) {
    vn::array::clear(members);
    set_get_geometry_all(fx.set, members);
    for (Geometry g : members)
      if (g != draw::get_geometry(fx.ctx) && vn::array::index_of(runs, g) < 0 && std::find(drawn.begin(), drawn.end(), g) == drawn.end())
        drawn.push_back(g);
    next_frame();
    draw::image(fx.ctx, 0, 0, 2.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
    draw::image(fx.ctx, 0, 0, 4.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
    draw::commit(fx.ctx);
  }
  EXPECT("images drawn frame after frame take turns on four geometries", drawn.size() == 4);

  // Quads at several depths with no item between are one run keyed at their depths' mean, 3 for
  // 1, 2 and 6 in either order, below an image at 10.
  for (const std::vector<f32>& depths : {std::vector<f32>{1, 2, 6}, std::vector<f32>{6, 2, 1}}) {
    next_frame();
    for (f32 z : depths) draw::quad(fx.ctx, 0, 0, z, 1, 1, 0, kWhite, nullptr, nullptr);
    draw::image(fx.ctx, 0, 0, 10.0f, 4, 4, 0, kWhite, kFullUv, image_material, nullptr, nullptr);
    draw::commit(fx.ctx);
    vn::array::clear(runs);
    vn::array::clear(keys);
    draw::get_runs(fx.ctx, runs, keys);
    EXPECT("quads at depths " + std::to_string((i32)depths[0]) + ", 2, " + std::to_string((i32)depths[2]) +
               " are one run keyed 3",
           runs.count == 1 && keys[0] == 3.0f && render::geometry::get_vert_count(runs[0]) == 18);
  }
}

void depth_mode_case() {
  DrawFixture fx;
  next_frame();
  draw::set_split(fx.ctx, draw::kSplitDepth);
  EXPECT("get_split reads depth back", draw::get_split(fx.ctx) == draw::kSplitDepth);
  for (float z : {3.0f, 1.0f, 2.0f}) draw::quad(fx.ctx, 0, 0, z, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::commit(fx.ctx);
  vn::Array<Geometry> runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  draw::get_runs(fx.ctx, runs, keys);
  bool exact = runs.count == 3;
  for (u64 i = 0; exact && i < 3; ++i) {
    exact = keys[i] == (float)(i + 1) && translation(runs[i]).z == (float)(i + 1);
    for (const glm::vec4& p : fx.read(runs[i], 0)) exact = exact && p.z == 0.0f;
  }
  EXPECT("each depth is a run with key exactly its z and vertices at local z 0", exact);
  draw::set_world(fx.ctx, glm::translate(glm::mat4(1.0f), glm::vec3(10, 20, 0)));
  bool moved = true;
  for (u64 i = 0; i < runs.count; ++i) moved = moved && near3(translation(runs[i]), {10, 20, (float)(i + 1)});
  EXPECT("set_world moves the runs to (10, 20, 1), (10, 20, 2), (10, 20, 3)", moved);
  draw::set_world(fx.ctx, glm::mat4(1.0f));
  // A primitive drawn after a quad at another depth: its run holds the vertices it writes alone
  // (whole triangles at local z 0, w 1) and no others, for each way the solid streams are written.
  // join: an outline's join kind; -1 a quad, -2 a rounded quad.
  const struct {
    const char* what;
    i32 join;
  } afters[] = {{"a quad", -1},
                {"a rounded quad", -2},
                {"a level bevelled outline", vorn::geometry::kLineJoinBevel},
                {"a level mitred outline", vorn::geometry::kLineJoinMiter},
                {"a round-joined outline", vorn::geometry::kLineJoinRound}};
  for (const auto& row : afters) {
    std::vector<glm::vec4> alone, after;
    for (bool behind : {false, true}) {
      next_frame();
      if (behind) draw::quad(fx.ctx, 0, 0, 2, 1, 1, 0, kWhite, nullptr, nullptr);
      draw::PathStyle s;
      s.thickness = 0.5f;
      s.join = row.join;
      if (row.join == -1)
        draw::quad(fx.ctx, 1, 1, 1, 3, 2, 0, kWhite, nullptr, nullptr);
      else if (row.join == -2)
        draw::quad_detailed(fx.ctx, 1, 1, 1, 3, 2, 0, glm::vec4(1), glm::vec4(4), kWhite, nullptr, nullptr);
      else
        draw::rect(fx.ctx, 1, 1, 1, 3, 2, 0, s, nullptr, nullptr);
      draw::commit(fx.ctx);
      vn::array::clear(runs);
      vn::array::clear(keys);
      draw::get_runs(fx.ctx, runs, keys);
      (behind ? after : alone) = runs.count == (behind ? 2u : 1u) && keys[0] == 1.0f ? fx.read(runs[0], 0)
                                                                                      : std::vector<glm::vec4>{};
    }
    bool whole = !alone.empty() && alone.size() % 3 == 0;
    for (const glm::vec4& v : alone) whole = whole && v.z == 0.0f && v.w == 1.0f;
    EXPECT(std::string(row.what) + " drawn after a quad at another depth keeps its own vertices in its run",
           whole && after == alone);
  }

  draw::set_split(fx.ctx, draw::kSplitAutomatic);
  draw::set_world(fx.ctx, glm::mat4(1.0f));
  next_frame();
  draw::quad(fx.ctx, 0, 0, 1, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::quad(fx.ctx, 0, 0, 2, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::commit(fx.ctx);
  vn::array::clear(runs);
  vn::array::clear(keys);
  draw::get_runs(fx.ctx, runs, keys);
  EXPECT("back in automatic, shapes alone release the runs and the world is the identity",
         runs.count == 0 && set_get_count(fx.set) == 1 && translation(draw::get_geometry(fx.ctx)) == glm::vec3(0.0f) &&
             render::geometry::get_vert_count(draw::get_geometry(fx.ctx)) == 12);
}

void clear_case() {
  DrawFixture fx;
  next_frame();
  const Material m = draw::get_material(fx.ctx);
  draw::quad(fx.ctx, 0, 0, 1, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::image(fx.ctx, 0, 0, 2, 1, 1, 0, kWhite, kFullUv, m, nullptr, nullptr);
  const u32 t = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 3, "t", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  draw::commit(fx.ctx);
  EXPECT("a commit publishes shapes, the image and the text", set_get_count(fx.set) == 3);
  draw::quad(fx.ctx, 0, 0, 1, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::clear(fx.ctx);
  vn::Array<Geometry> runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  draw::get_runs(fx.ctx, runs, keys);
  EXPECT("clear keeps the shapes and drops the texts and images",
         runs.count == 1 && set_get_count(fx.set) == 1 && render::geometry::get_vert_count(runs[0]) == 6 &&
             render::text::valid(t));
  // A released text goes back to the pool one flush later.
  next_frame();
  draw::commit(fx.ctx);
  const u32 again = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 3, "u", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  draw::commit(fx.ctx);
  EXPECT("an owned text is reused once it reached the pool", again == t);
  {
    // A pooled text drawn before with an outline, a shadow and a palette comes back plain for
    // a style that asks for none of them.
    draw::TextStyle fancy;
    fancy.outline = 1;
    fancy.outline_radius = 2.0f;
    fancy.outline_color = glm::vec4(1, 0, 0, 1);
    fancy.shadow = 1;
    fancy.shadow_radius = 3.0f;
    fancy.shadow_offset = glm::vec2(2, -2);
    fancy.max_visible = 1;
    fancy.align = 1;
    fancy.wrap = core::id32("word");
    fancy.size = 30.0f;
    draw::commit(fx.ctx);
    next_frame();
    draw::commit(fx.ctx);
    const u32 styled = draw::text_styled(fx.ctx, glm::vec4(0, 0, 10, 10), 3, "v", fancy, 0);
    const render::TextData* sd = render::text::data(styled);
    const bool took = sd && sd->outline.enabled == 1 && sd->shadow.enabled == 1;
    for (i32 i = 0; i < 2; ++i) {
      draw::commit(fx.ctx);
      next_frame();
    }
    draw::commit(fx.ctx);
    // The pool hands its texts back last in, first out; one of the plain texts takes it.
    u32 plain = 0;
    for (i32 i = 0; i < 4 && plain != styled; ++i)
      plain = draw::text(fx.ctx, glm::vec4(0, 0, 10, 10), 3, "w", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
    const render::TextData* pd = render::text::data(plain);
    EXPECT("a pooled text drawn with effects before starts from a plain style: no outline, no shadow, its own size, "
           "wrap, alignment and visible count",
           took && plain == styled && pd && pd->outline.enabled == 0 && pd->shadow.enabled == 0 && pd->size == 16.0 &&
               pd->wrap == 0 && pd->align_h == render::TextAlign::left && pd->max_visible == -1);
    draw::commit(fx.ctx);
  }
  draw::commit(fx.ctx);
  EXPECT("a commit with nothing drawn leaves 0 solid vertices",
         render::geometry::get_vert_count(draw::get_geometry(fx.ctx)) == 0 && set_get_count(fx.set) == 1);
}

// --- 2D primitives ----------------------------------------------------------------------------

struct Drawn {
  std::vector<glm::vec4> pos, color, custom;
};

// What the solid streams hold after one primitive, read back after a commit.
template <typename Fn>
Drawn drawn(DrawFixture& fx, Fn fn) {
  next_frame();
  fn(fx.ctx);
  draw::commit(fx.ctx);
  const Geometry g = draw::get_geometry(fx.ctx);
  return {fx.read(g, 0), fx.read(g, 1), fx.read(g, 3)};
}

float fan_area(const std::vector<glm::vec4>& p) {
  float area = 0;
  for (size_t i = 0; i + 2 < p.size(); i += 3)
    area += 0.5f * std::fabs((p[i + 1].x - p[i].x) * (p[i + 2].y - p[i].y) - (p[i + 2].x - p[i].x) * (p[i + 1].y - p[i].y));
  return area;
}

// Triangles covering a point as a rasteriser sees them: corners snapped to a 1/256 sub-pixel
// grid, edge functions exact (in doubles), each edge half-open (an edge shared by two
// triangles, walked opposite ways, counts for one of them), so a tiling counts 1 and an overlap 2.
int cover_count(const std::vector<glm::vec4>& p, glm::vec2 at) {
  auto snap = [](glm::vec4 v) { return glm::dvec2(std::round(v.x * 256.0), std::round(v.y * 256.0)) / 256.0; };
  const glm::dvec2 q(at);
  int n = 0;
  for (size_t i = 0; i + 2 < p.size(); i += 3) {
    glm::dvec2 a = snap(p[i]), b = snap(p[i + 1]), c = snap(p[i + 2]);
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) std::swap(b, c);
    bool in = true;
    for (const auto& [e0, e1] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
      const double side = (e1.x - e0.x) * (q.y - e0.y) - (e1.y - e0.y) * (q.x - e0.x);
      const double dy = e1.y - e0.y, dx = e1.x - e0.x;
      in = in && (side > 0 || (side == 0 && (dy > 0 || (dy == 0 && dx < 0))));
    }
    n += in ? 1 : 0;
  }
  return n;
}

// Unturned rectangle outlines are written as the ring the stroker fills: at pixel centres and on
// a finer grid off the edges, every point is covered as often as by the stroker's triangles of
// the same closed path (once on the ring, never outside it), with the style's colour, the
// stroked custom value and the rectangle's depth; outlines the ring does not fit (round joins,
// short sides, a turn) stay the stroker's own vertices.
void rect_outline_case() {
  DrawFixture fx;
  struct Case {
    float x, y, w, h, thickness;
    int join;
    float miter_limit;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 17, 19, 1, 0, 8},     {0, 0, 10, 4, 0.5f, 0, 8},       {2, 3, 100, 3, 1, 0, 8},
      {3.25f, -1.5f, 7.3f, 5.9f, 2.2f, 0, 8}, {10, 10, 6, 6, 4, 0, 8},   {0.5f, 0.5f, 17, 19, 1, 2, 8},
      {1.25f, 2.75f, 9.5f, 30, 3, 2, 8}, {4, 4, 12, 8, 2, 2, 1.2f},       {7.5f, 1.5f, 64, 40, 6, 2, 1.5f},
      {0, 0, 10, 4, 1, 1, 8},            {0, 0, 2, 6, 2, 0, 8},           {0, 0, 2, 6, 2, 2, 8},
      {3, 7, 10, 4, 1, 1, 8},
  };
  for (const Case& k : cases) {
    draw::PathStyle style;
    style.thickness = k.thickness;
    style.join = k.join;
    style.miter_limit = k.miter_limit;
    style.color = glm::vec4(0.25f, 0.5f, 0.75f, 0.5f);
    const std::string name = "the outline " + std::to_string(k.w) + " x " + std::to_string(k.h) + " at (" +
                             std::to_string(k.x) + ", " + std::to_string(k.y) + "), width " +
                             std::to_string(k.thickness) + ", join " + std::to_string(k.join) + ", limit " +
                             std::to_string(k.miter_limit);
    const Drawn r = drawn(fx, [&](draw::Context c) { draw::rect(c, k.x, k.y, 2, k.w, k.h, 0, style, nullptr, nullptr); });
    const glm::vec3 path[5] = {{k.x, k.y + k.h, 2}, {k.x, k.y, 2}, {k.x + k.w, k.y, 2}, {k.x + k.w, k.y + k.h, 2},
                               {k.x, k.y + k.h, 2}};
    std::vector<glm::vec4> stroked;
    vorn::geometry::VertexSink sink;
    sink.user = &stroked;
    vorn::geometry::line(
        sink,
        [](vorn::geometry::VertexSink& s, f32 x, f32 y, f32 z, f32, f32, f32, f32) {
          ((std::vector<glm::vec4>*)s.user)->push_back(glm::vec4(x, y, z, 1));
        },
        path, 5, style, true);
    const bool stroker = k.join == 1 || std::fmin(k.w, k.h) < 1.5f * k.thickness;
    const float pad = k.thickness, step = k.thickness / 4;
    bool same = !r.pos.empty() && !stroked.empty(), ring = same;
    for (int pass = 0; pass < 2 && same; ++pass) {
      // Pixel centres, then a grid a quarter width apart shifted off the edges.
      const float d = pass == 0 ? 1.0f : step;
      const float x0 = pass == 0 ? std::floor(k.x - pad) + 0.5f : k.x - pad + 0.37f * step;
      const float y0 = pass == 0 ? std::floor(k.y - pad) + 0.5f : k.y - pad + 0.61f * step;
      for (float py = y0; same && py < k.y + k.h + pad; py += d)
        for (float px = x0; same && px < k.x + k.w + pad; px += d) {
          const int mine = cover_count(r.pos, {px, py}), theirs = cover_count(stroked, {px, py});
          same = mine == theirs;
          ring = ring && (stroker || mine <= 1);
        }
    }
    const float area = fan_area(r.pos), stroked_area = fan_area(stroked);
    EXPECT(name + " covers the points the stroker's triangles do" + (stroker ? "" : ", each once") +
               ", with the same area",
           same && ring && std::fabs(area - stroked_area) <= 1e-5f * stroked_area);
    bool attributes = r.color.size() == r.pos.size() && r.custom.size() == r.pos.size();
    for (size_t i = 0; attributes && i < r.pos.size(); ++i)
      attributes = r.color[i] == style.color && r.custom[i] == glm::vec4(0, 0, 0, 1) && r.pos[i].z == 2 && r.pos[i].w == 1;
    EXPECT(name + " keeps the colour, the stroked custom value and the depth", attributes);
    if (stroker) {
      bool own = r.pos.size() == stroked.size();
      for (size_t i = 0; own && i < stroked.size(); ++i) own = glm::vec2(r.pos[i]) == glm::vec2(stroked[i]);
      EXPECT(name + " is the stroker's own", own);
    }
  }
  draw::PathStyle style;
  style.thickness = 1;
  const Drawn turned = drawn(fx, [&](draw::Context c) { draw::rect(c, 0, 0, 0, 10, 4, 30, style, nullptr, nullptr); });
  bool off_axis = !turned.pos.empty();
  for (const glm::vec4& v : turned.pos) off_axis = off_axis && std::isfinite(v.x) && std::isfinite(v.y);
  const glm::vec2 centre(5, 2), far_corner = centre + glm::vec2(std::cos(0.5236f) * 5.5f - std::sin(0.5236f) * 2.5f,
                                                                  std::sin(0.5236f) * 5.5f + std::cos(0.5236f) * 2.5f);
  // The turned rectangle's outer corner lies a bevel's cut inside; its inner side is covered.
  const glm::vec2 inside = centre + 0.98f * (far_corner - centre) * (4.5f / 5.5f);
  EXPECT("a turned outline goes through the stroker and covers its turned sides", off_axis && cover_count(turned.pos, inside) == 1);
}

void primitives_case() {
  DrawFixture fx;
  draw::PathStyle style;
  style.thickness = 0.5f;

  Drawn q = drawn(fx, [](draw::Context c) { draw::quad(c, 1, 2, 3, 4, 6, 0, glm::vec4(0.5f), nullptr, nullptr); });
  const std::vector<glm::vec2> corners = {{1, 8}, {1, 2}, {5, 8}, {5, 8}, {1, 2}, {5, 2}};
  bool order = q.pos.size() == 6;
  for (size_t i = 0; order && i < 6; ++i)
    order = q.pos[i].x == corners[i].x && q.pos[i].y == corners[i].y && q.pos[i].z == 3 && q.pos[i].w == 1;
  EXPECT("quad corners run (x, y+h), (x, y), (x+w, y+h), (x+w, y+h), (x, y), (x+w, y)", order);
  Drawn turned = drawn(fx, [](draw::Context c) { draw::quad(c, 1, 2, 3, 4, 6, 90, glm::vec4(0.5f), nullptr, nullptr); });
  bool about_centre = turned.pos.size() == 6;
  for (size_t i = 0; about_centre && i < 6; ++i) {
    // Turned 90 degrees counter-clockwise about (3, 5): (x, y) -> (3 - (y - 5), 5 + (x - 3)).
    about_centre = near(turned.pos[i].x, 3 - (corners[i].y - 5)) && near(turned.pos[i].y, 5 + (corners[i].x - 3));
  }
  EXPECT("a turned quad rotates about its centre", about_centre);

  auto bounds = [](const std::vector<glm::vec4>& p) {
    glm::vec4 b(1e9f, 1e9f, -1e9f, -1e9f);
    for (const glm::vec4& v : p) b = {std::min(b.x, v.x), std::min(b.y, v.y), std::max(b.z, v.x), std::max(b.w, v.y)};
    return b;
  };
  Drawn r = drawn(fx, [&](draw::Context c) { draw::rect(c, 0, 0, 2, 10, 4, 0, style, nullptr, nullptr); });
  Drawn r90 = drawn(fx, [&](draw::Context c) { draw::rect(c, 0, 0, 2, 10, 4, 90, style, nullptr, nullptr); });
  const glm::vec4 b0 = bounds(r.pos), b90 = bounds(r90.pos);
  EXPECT("a rect outline covers its rectangle, and at 90 degrees the same one turned about the centre",
         !r.pos.empty() && near(b0.x, -0.25f) && near(b0.z, 10.25f) && near(b0.y, -0.25f) && near(b0.w, 4.25f) &&
             near(b90.x, 2.75f) && near(b90.z, 7.25f) && near(b90.y, -3.25f) && near(b90.w, 7.25f) && r.pos[0].z == 2);

  bool custom_ok = !r.custom.empty() && !q.custom.empty();
  for (const glm::vec4& v : r.custom) custom_ok = custom_ok && v == glm::vec4(0, 0, 0, 1);
  for (const glm::vec4& v : q.custom) custom_ok = custom_ok && v == glm::vec4(0, 0, 0, 0);
  EXPECT("custom values are (0, 0, 0, 1) stroked and (0, 0, 0, 0) filled", custom_ok);
  Drawn called = drawn(fx, [](draw::Context c) {
    draw::quad(c, 0, 0, 4, 1, 1, 0, kWhite, nullptr,
               [](glm::vec4& out, void*, float x, float y, float z) { out = glm::vec4(x, y, z, 9); });
  });
  bool callback_ok = called.custom.size() == 6;
  for (size_t i = 0; callback_ok && i < 6; ++i)
    callback_ok = called.custom[i] == glm::vec4(called.pos[i].x, called.pos[i].y, 4, 9);
  EXPECT("a vertex callback gives every vertex its custom value", callback_ok);

  // Rounded outlines.
  vn::Array<glm::vec3> out(vn::default_allocator());
  draw::rounded_rect_outline(0, 0, 1, 10, 4, 0, glm::vec4(0), glm::vec4(4), out);
  const std::vector<glm::vec2> twice = {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 4}, {10, 4}, {0, 4}, {0, 4}, {0, 0}};
  bool zero_ok = out.count == twice.size();
  for (size_t i = 0; zero_ok && i < twice.size(); ++i) zero_ok = out[i] == glm::vec3(twice[i], 1);
  EXPECT("radius 0 gives every corner twice, closed at the first point", zero_ok);
  vn::array::clear(out);
  draw::rounded_rect_outline(0, 0, 0, 10, 4, 0, glm::vec4(100, 0, 0, 0), glm::vec4(4), out);
  bool clamped = out.count > 9 && near(out[0].x, 0) && near(out[0].y, 2);
  for (u64 i = 0; i < out.count && out[i].y < 2.001f && out[i].x < 2.001f; ++i)
    clamped = clamped && near(glm::length(glm::vec2(out[i]) - glm::vec2(2, 2)), 2.0f, 1e-3f);
  EXPECT("a radius past half a side clamps to the smaller half", clamped);
  vn::array::clear(out);
  draw::rounded_rect_outline(0, 0, 0, 10, 4, 0, glm::vec4(-1, 0, 0, 0), glm::vec4(4), out);
  bool concave = out.count > 9 && near(out[0].y, 1);
  for (u64 i = 0; i < out.count && glm::length(glm::vec2(out[i])) < 1.001f; ++i)
    concave = concave && near(glm::length(glm::vec2(out[i])), 1.0f, 1e-3f);
  EXPECT("a negative radius draws the corner concave, about the corner itself", concave);
  // Each corner rounded alone, convex and concave, on a rectangle off the origin and wider than
  // tall, level and turned: its arc runs from the point a radius along the edge it comes from to
  // the point a radius along the edge it goes to, every point on the circle about its centre
  // (inside the rectangle when convex, the corner itself when concave) and inside the corner's
  // square; the other corners stay sharp, each twice, and the outline closes at its first point.
  const glm::vec2 sharp[4] = {{1, 2}, {11, 2}, {11, 6}, {1, 6}}, middle(6, 4);
  for (float angle : {0.0f, 30.0f})
    for (int corner = 0; corner < 4; ++corner)
      for (float radius : {1.5f, -1.5f}) {
        glm::vec4 radii(0);
        radii[corner] = radius;
        vn::array::clear(out);
        draw::rounded_rect_outline(1, 2, 0.5f, 10, 4, angle, radii, glm::vec4(4), out);
        const float back_turn = -angle * 0.017453292f, cs = std::cos(back_turn), sn = std::sin(back_turn);
        std::vector<glm::vec2> level;
        bool ok = out.count >= 10 && out[out.count - 1] == out[0];
        for (const glm::vec3& p : out) {
          const glm::vec2 d = glm::vec2(p) - middle;
          level.push_back(middle + glm::vec2(cs * d.x - sn * d.y, sn * d.x + cs * d.y));
          ok = ok && p.z == 0.5f;
        }
        const glm::vec2 k = sharp[corner], back = glm::normalize(sharp[(corner + 3) % 4] - k),
                        ahead = glm::normalize(sharp[(corner + 1) % 4] - k);
        const glm::vec2 centre = radius > 0 ? k + (back + ahead) * 1.5f : k;
        const size_t arc = out.count - 7;
        size_t at = 0;
        for (int j = 0; ok && j < 4; ++j) {
          if (j != corner) {
            ok = glm::length(level[at] - sharp[j]) < 1e-3f && glm::length(level[at + 1] - sharp[j]) < 1e-3f;
            at += 2;
            continue;
          }
          ok = arc >= 3 && glm::length(level[at] - (k + back * 1.5f)) < 1e-3f &&
               glm::length(level[at + arc - 1] - (k + ahead * 1.5f)) < 1e-3f;
          for (size_t i = at; ok && i < at + arc; ++i) {
            const glm::vec2 d = level[i] - k;
            ok = near(glm::length(level[i] - centre), 1.5f, 1e-3f) && glm::dot(d, back) > -1e-3f &&
                 glm::dot(d, back) < 1.501f && glm::dot(d, ahead) > -1e-3f && glm::dot(d, ahead) < 1.501f;
          }
          at += arc;
        }
        EXPECT("corner " + std::to_string(corner) + (radius > 0 ? " convex" : " concave") + " alone, turned " +
                   std::to_string((int)angle) + " degrees: an arc between the points a radius along its edges, the others sharp",
               ok);
      }

  // A radius too small for one step of its corner's smoothness (0.2 at 1) cuts that corner
  // straight between the points a radius along its edges: the corner stays in the outline and
  // in the fill.
  vn::array::clear(out);
  draw::rounded_rect_outline(0, 0, 0, 10, 4, 0, glm::vec4(0, 0.2f, 0, 0), glm::vec4(1), out);
  const std::vector<glm::vec2> cut = {{0, 0}, {0, 0}, {9.8f, 0}, {10, 0.2f}, {10, 4}, {10, 4}, {0, 4}, {0, 4}, {0, 0}};
  bool cut_ok = out.count == cut.size();
  for (size_t i = 0; cut_ok && i < cut.size(); ++i) cut_ok = glm::length(glm::vec2(out[i]) - cut[i]) < 1e-5f;
  EXPECT("a radius with no arc step cuts its corner straight", cut_ok);
  const Drawn small = drawn(fx, [](draw::Context c) {
    draw::quad_detailed(c, 0, 0, 0, 10, 10, 0, glm::vec4(2, 0.2f, 2, 2), glm::vec4(4, 1, 4, 4), kWhite, nullptr, nullptr);
  });
  EXPECT("a rounded quad keeps a corner whose radius has no arc step",
         cover_count(small.pos, {9.7f, 0.3f}) == 1 && cover_count(small.pos, {5, 5}) == 1);
  Drawn plain = drawn(fx, [](draw::Context c) { draw::quad(c, 0, 0, 0, 10, 4, 0, kWhite, nullptr, nullptr); });
  Drawn detailed = drawn(fx, [](draw::Context c) {
    draw::quad_detailed(c, 0, 0, 0, 10, 4, 0, glm::vec4(0), glm::vec4(4), kWhite, nullptr, nullptr);
  });
  EXPECT("quad_detailed with radius 0 covers quad's area", near(fan_area(plain.pos), 40) && near(fan_area(detailed.pos), 40));

  // Rings: closed over a full turn, open over a quarter.
  auto arc_points = [](float a0, float a1) {
    vn::Array<glm::vec3> p(vn::default_allocator());
    vorn::geometry::arc_outline(glm::vec3(0), glm::vec2(5), a0, a1, 4, p);
    return std::vector<glm::vec3>(p.begin(), p.end());
  };
  struct RingRow {
    float a0, a1;
    bool closed;
  } rings[] = {{0, 360, true}, {0, 90, false}};
  draw::PathStyle capped = style;
  capped.cap = vorn::geometry::kLineCapSquare;
  for (const RingRow& row : rings) {
    std::vector<glm::vec3> pts = arc_points(row.a0, row.a1);
    Drawn d = drawn(fx, [&](draw::Context c) { draw::ring(c, glm::vec3(0), glm::vec2(5), row.a0, row.a1, 4, capped, nullptr, nullptr); });
    EXPECT("a ring from " + std::to_string((int)row.a0) + " to " + std::to_string((int)row.a1) +
               (row.closed ? " is closed" : " is open"),
           !d.pos.empty() && (i64)d.pos.size() == vorn::geometry::line_count(pts.data(), (i32)pts.size(), capped, row.closed));
  }
  Drawn none = drawn(fx, [&](draw::Context c) { draw::ring(c, glm::vec3(0), glm::vec2(5, 0), 0, 90, 4, style, nullptr, nullptr); });
  EXPECT("a ring with a zero radius draws nothing", none.pos.empty());

  Drawn tri = drawn(fx, [&](draw::Context c) { draw::ngon(c, glm::vec3(0), glm::vec2(3), 2, 0, style, nullptr, nullptr); });
  vn::Array<glm::vec3> tri_pts(vn::default_allocator());
  vorn::geometry::ngon_outline(glm::vec3(0), glm::vec2(3), 3, 0, tri_pts);
  EXPECT("an ngon of 2 sides draws a triangle",
         !tri.pos.empty() && (i64)tri.pos.size() == vorn::geometry::line_count(tri_pts.items, (i32)tri_pts.count, style, true));
  Drawn pie = drawn(fx, [](draw::Context c) { draw::circle(c, glm::vec3(0, 0, 6), glm::vec2(2), 0, 360, 16, kWhite, nullptr, nullptr); });
  EXPECT("a full circle fills close to pi r^2 at the centre's z",
         std::fabs(fan_area(pie.pos) - 3.14159f * 4) < 0.3f && pie.pos[0].z == 6);
}

// --- text and images --------------------------------------------------------------------------

void media_case() {
  DrawFixture fx;
  next_frame();
  draw::TextStyle style;
  style.scale = 2.0f;
  const u32 t = draw::text_styled(fx.ctx, glm::vec4(5, 6, 100, 40), 1.0f, "scaled", style, 0);
  const float4x4 w = render::geometry::get_world(render::text::get_geometry(t));
  EXPECT("a text with scale 2 gets bounds width 50 and a world scaled by 2",
         render::text::get_bounds(t) == glm::vec4(0, 0, 50, 20) && w.m[0][0] == 2 && w.m[1][1] == 2 && w.m[2][2] == 1 &&
             near3(text_translation(t), {5, 6, 1}));

  // A text of the pool drawn again takes the new style's size and outline, each value in its place.
  {
    draw::TextStyle first;
    first.size = 16.0f;
    const u32 made = draw::text_styled(fx.ctx, glm::vec4(0, 0, 100, 40), 1.0f, "a", first, 0);
    for (i32 k = 0; k < 3; ++k) {
      draw::commit(fx.ctx);
      next_frame();
    }
    draw::TextStyle again;
    again.size = 31.0f;
    again.outline = 1;
    again.outline_radius = 2.0f;
    again.outline_softness = 0.5f;
    // Style rows as (block, row) pairs, each handle its own number.
    const u32 rows[4] = {0x7101, 0x7202, 0x7303, 0x7404};
    memcpy(again.style_block, rows, sizeof rows);
    const u32 pooled = draw::text_styled(fx.ctx, glm::vec4(0, 0, 100, 40), 1.0f, "b", again, 0);
    const render::TextData* d = render::text::data(pooled);
    EXPECT("a text drawn again takes size 31 and an outline of radius 2, softness 0.5",
           pooled == made && d && render::text::get_size(pooled) == 31.0 && d->outline.enabled && d->outline.radius == 2.0f &&
               d->outline.softness == 0.5f);
    EXPECT("... and its style rows, each block and row in its place",
           d && d->style_blocks[0] == rows[0] && d->style_instances[0] == rows[1] && d->style_blocks[1] == rows[2] &&
               d->style_instances[1] == rows[3]);
    draw::clear(fx.ctx);
  }
  next_frame();

  const Material m = draw::get_material(fx.ctx);
  auto image_streams = [&](auto fn) {
    next_frame();
    fn();
    draw::commit(fx.ctx);
    vn::Array<Geometry> members(vn::default_allocator());
    set_get_geometry_all(fx.set, members);
    for (Geometry g : members)
      if (g != draw::get_geometry(fx.ctx) && render::geometry::get_material(g) == m && render::geometry::get_vert_count(g))
        return std::make_pair(fx.read(g, 0), fx.read(g, 2));
    return std::make_pair(std::vector<glm::vec4>(), std::vector<glm::vec4>());
  };
  const glm::vec4 uv(0.1f, 0.2f, 0.7f, 0.9f);
  auto a = image_streams([&] { draw::image(fx.ctx, 1, 2, 3, 4, 5, 30, kWhite, uv, m, nullptr, nullptr); });
  auto b = image_streams(
      [&] { draw::image_detailed(fx.ctx, 1, 2, 3, 4, 5, 30, glm::vec4(0), glm::vec4(4), kWhite, uv, m, nullptr, nullptr); });
  EXPECT("image_detailed with zero radii draws the same quad as image", a.first.size() == 6 && a == b);
  EXPECT("image uvs: the top edge takes v_top, the bottom v_bottom",
         a.second.size() == 6 && a.second[0] == glm::vec4(0.1f, 0.2f, 0, 0) && a.second[1] == glm::vec4(0.1f, 0.9f, 0, 0) &&
             a.second[5] == glm::vec4(0.7f, 0.9f, 0, 0));
  auto rounded = image_streams(
      [&] { draw::image_detailed(fx.ctx, 0, 0, 3, 10, 4, 0, glm::vec4(1), glm::vec4(4), kWhite, uv, m, nullptr, nullptr); });
  Drawn solid = drawn(fx, [](draw::Context c) {
    draw::quad_detailed(c, 0, 0, 0, 10, 4, 0, glm::vec4(1), glm::vec4(4), kWhite, nullptr, nullptr);
  });
  bool same = !rounded.first.empty() && rounded.first.size() == solid.pos.size();
  for (size_t i = 0; same && i < solid.pos.size(); ++i) {
    const glm::vec4 p = rounded.first[i], t2 = rounded.second[i];
    same = near(p.x, solid.pos[i].x) && near(p.y, solid.pos[i].y) && p.z == 0 &&
           near(t2.x, uv.x + p.x / 10 * (uv.z - uv.x)) && near(t2.y, uv.w + p.y / 4 * (uv.y - uv.w));
  }
  EXPECT("a rounded image follows quad_detailed's outline with uvs mapped from position", same);
  // Its colours and the callback's values: one of each for every vertex, in the vertex's place.
  {
    next_frame();
    const glm::vec4 tint(0.2f, 0.4f, 0.6f, 0.8f);
    draw::image_detailed(fx.ctx, 0, 0, 3, 10, 4, 0, glm::vec4(1), glm::vec4(4), tint, uv, m, nullptr,
                         [](glm::vec4& out, void*, f32 x, f32 y, f32 depth) { out = glm::vec4(x, y, depth, 7); });
    const auto& st = fx.data().image_streams;
    const u64 n = st[0].count / 4;
    bool each = n > 6 && st[1].count == n * 4 && st[3].count == n * 4;
    for (u64 v = 0; each && v < n; ++v) {
      const f32* p = st[0].items + v * 4;
      each = glm::make_vec4(st[1].items + v * 4) == tint &&
             glm::make_vec4(st[3].items + v * 4) == glm::vec4(p[0], p[1], 3, 7);
    }
    EXPECT("a rounded image's vertices each carry the colour and their own callback value", each);
    draw::clear(fx.ctx);
  }
  // The 4 x 5 image turned 30 degrees: its quad covers 20 about its centre (3, 4.5).
  {
    const std::vector<glm::vec4>& q = a.first;
    f32 area = 0;
    glm::vec2 centre(0);
    for (size_t t = 0; q.size() == 6 && t < 2; ++t) {
      const glm::vec2 p0(q[t * 3]), p1(q[t * 3 + 1]), p2(q[t * 3 + 2]);
      area += 0.5f * std::fabs((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y));
    }
    for (const glm::vec4& p : q) centre += glm::vec2(p) / 6.0f;
    EXPECT("a 4 x 5 image turned 30 degrees covers 20 about (3, 4.5)",
           q.size() == 6 && near(area, 20, 1e-3f) && near(centre.x, 3, 1e-3f) && near(centre.y, 4.5f, 1e-3f));
  }
  // An image geometry back in the pool takes the material of the draw that reuses it.
  {
    Material other = 0;
    render::material_clone(other, m);
    for (i32 k = 0; k < 3; ++k) {
      next_frame();
      draw::image(fx.ctx, 0, 0, 0, 2, 2, 0, kWhite, uv, k < 2 ? m : other, nullptr, nullptr);
      draw::commit(fx.ctx);
    }
    vn::Array<Geometry> members(vn::default_allocator());
    set_get_geometry_all(fx.set, members);
    bool drawn_other = false;
    for (Geometry g : members)
      drawn_other = drawn_other || (g != draw::get_geometry(fx.ctx) && render::geometry::get_vert_count(g) &&
                                    render::geometry::get_material(g) == other);
    EXPECT("a pooled image geometry draws with the material of its new draw", other && drawn_other);
    draw::clear(fx.ctx);
    render::material::destroy(other);
  }
}

// A nine-slice asset of 10-unit corners over a 100 x 50 rectangle at (10, 20), read back.
void sliced_case() {
  DrawFixture fx;
  vorn::test::SliceAssets slices;
  const char* nine = "columns = [ { size = 1 fill = \"fixed\" } { size = 8 } { size = 1 fill = \"fixed\" } ]\n"
                     "rows = [ { size = 1 fill = \"fixed\" } { size = 8 } { size = 1 fill = \"fixed\" } ]";
  const ID32 frame = slices.add("slice/frame", nine);
  const ID32 doubled = slices.add("slice/doubled", std::string(nine) + " scale = 2");
  const ID32 sparse = slices.add("slice/sparse", "columns = [ { fill = \"tile\" } ]");

  vn::Array<vorn::geometry::SliceSegment> columns(vn::default_allocator()), rows(vn::default_allocator());
  f32 scale = 0.0f;
  const bool read = vorn::geometry::slice_asset(sparse, columns, rows, &scale);
  EXPECT("a slice row reads size 0, its fill and scale 1 where they are absent",
         read && columns.count == 1 && columns[0].size == 0.0f && columns[0].mode == core::id32("tile") &&
             rows.count == 0 && scale == 1.0f);
  EXPECT("an absent fill stretches and scale is read",
         vorn::geometry::slice_asset(doubled, columns, rows, &scale) && columns.count == 3 &&
             columns[1].mode == core::id32("stretch") && columns[1].size == 8.0f && scale == 2.0f);

  const Material m = draw::get_material(fx.ctx);
  struct Custom {
    u32 calls = 0;
    f32 depth = 0.0f;
  } custom;
  auto sliced = [&](ID32 slice, draw::VertexCallback callback, glm::vec4 window = glm::vec4(0, 0, 1, 1)) {
    next_frame();
    draw::image_sliced(fx.ctx, 10, 20, 4, 100, 50, kWhite, window, m, slice, glm::vec2(100, 100), &custom, callback);
    draw::commit(fx.ctx);
    vn::Array<Geometry> members(vn::default_allocator());
    set_get_geometry_all(fx.set, members);
    for (Geometry g : members)
      if (g != draw::get_geometry(fx.ctx) && render::geometry::get_material(g) == m && render::geometry::get_vert_count(g))
        return std::make_pair(g, std::make_pair(fx.read(g, 0), fx.read(g, 2)));
    return std::make_pair(Geometry(0), std::make_pair(std::vector<glm::vec4>(), std::vector<glm::vec4>()));
  };
  const auto [g, streams] = sliced(frame, [](glm::vec4& out, void* user, f32, f32, f32 z) {
    auto* c = (Custom*)user;
    c->calls += 1;
    c->depth = z;
    out = glm::vec4(1, 2, 3, 4);
  });
  const auto& [pos, uv] = streams;
  EXPECT("nine cells of six vertices, the callback once a vertex with the depth",
         pos.size() == 54 && uv.size() == 54 && custom.calls == 54 && custom.depth == 4.0f);
  bool flat = !pos.empty();
  for (const glm::vec4& p : pos) flat = flat && p.z == 0.0f && p.w == 1.0f;
  EXPECT("the sliced image keeps z 0 and its depth in the world", flat && translation(g) == glm::vec3(0, 0, 4));
  // Rows run from the top: the first cell is the top-left corner, the last the bottom-right.
  EXPECT("the top-left cell is 10 units with the corner of the uv window, v_top at the top",
         pos.size() == 54 && glm::vec2(pos[0]) == glm::vec2(10, 70) && glm::vec2(uv[0]) == glm::vec2(0, 0) &&
             glm::vec2(pos[5]) == glm::vec2(20, 60) && near(uv[5].x, 0.1f) && near(uv[5].y, 0.1f));
  EXPECT("the centre cell stretches over the rest, the bottom-right cell ends at the rectangle's corner",
         pos.size() == 54 && glm::vec2(pos[24]) == glm::vec2(20, 60) && glm::vec2(pos[29]) == glm::vec2(100, 30) &&
             near(uv[29].x, 0.9f) && near(uv[29].y, 0.9f) && glm::vec2(pos[53]) == glm::vec2(110, 20) &&
             glm::vec2(uv[53]) == glm::vec2(1, 1));
  EXPECT("the cells cover the rectangle once", near(fan_area(pos), 5000.0f, 1e-2f));

  // A uv window of its own: the corners' uvs are the window's, u and v each their own.
  const auto windowed = sliced(frame, nullptr, glm::vec4(0.25f, 0.125f, 0.75f, 1)).second.second;
  EXPECT("a sliced image over the window (0.25, 0.125)-(0.75, 1) starts and ends at its corners",
         windowed.size() == 54 && near(windowed[0].x, 0.25f) && near(windowed[0].y, 0.125f) && near(windowed[53].x, 0.75f) &&
             near(windowed[53].y, 1));
  const auto twice = sliced(doubled, nullptr).second.first;
  EXPECT("the asset's scale doubles the fixed cells",
         twice.size() == 54 && glm::vec2(twice[0]) == glm::vec2(10, 70) && glm::vec2(twice[5]) == glm::vec2(30, 50));
  EXPECT("a missing slice asset or none draws no image",
         sliced(core::id32("slice/missing"), nullptr).first == 0 && sliced(0, nullptr).first == 0);
  // After an image of six vertices in the frame, the sliced image's range starts at the seventh.
  next_frame();
  draw::image(fx.ctx, 0, 0, 1, 2, 2, 0, kWhite, kFullUv, m, nullptr, nullptr);
  draw::image_sliced(fx.ctx, 10, 20, 4, 100, 50, kWhite, glm::vec4(0, 0, 1, 1), m, frame, glm::vec2(100, 100), nullptr,
                     [](glm::vec4& out, void*, f32 x, f32 y, f32 z) { out = glm::vec4(x, y, z, 7); });
  const auto& ranges = fx.data().image_ranges;
  EXPECT("a sliced image after another image takes vertices 6 to 60",
         ranges.count == 2 && ranges[1].first == 6 && ranges[1].count == 54);
  const auto& st = fx.data().image_streams;
  bool each = st[0].count == 60 * 4 && st[1].count == st[0].count && st[2].count == st[0].count && st[3].count == st[0].count;
  for (u64 v = 6; each && v < 60; ++v)
    each = glm::make_vec4(st[3].items + v * 4) == glm::vec4(st[0].items[v * 4], st[0].items[v * 4 + 1], 4, 7);
  EXPECT("... each of its vertices with a colour, a uv and its callback value", each);
  draw::clear(fx.ctx);
}

// --- handles, threads, leaks -----------------------------------------------------------------

void safety_case() {
  vn::Array<vn::ScopedEntry> scoped(vn::default_allocator());
  auto draw_total = [&]() {
    vn::list_scoped(scoped);
    for (const vn::ScopedEntry& e : scoped)
      if (e.name && std::string(e.name) == "draw") return (i64)e.total;
    return (i64)-1;
  };
  DrawFixture fx;
  const draw::Context dead = fx.ctx;
  const Geometry dead_solid = draw::get_geometry(dead);
  draw::destroy(fx.ctx);
  EXPECT("destroying a context destroys its geometry", dead_solid != 0 && !render::geometry::valid(dead_solid));
  const i64 empty_total = draw_total();
  draw::PathStyle style;
  EXPECT("a destroyed context is no longer valid and reads as zero",
         !draw::valid(dead) && draw::get_geometry(dead) == 0 && draw::get_material(dead) == 0 &&
             draw::get_line_geometry(dead) == 0 && draw::get_text_material(dead) == 0);
  for (draw::Context c : {dead, (draw::Context)0}) {
    draw::quad(c, 0, 0, 0, 1, 1, 0, kWhite, nullptr, nullptr);
    draw::rect(c, 0, 0, 0, 1, 1, 0, style, nullptr, nullptr);
    draw::image(c, 0, 0, 0, 1, 1, 0, kWhite, kFullUv, 0, nullptr, nullptr);
    EXPECT("text on a dead or 0 context returns 0",
           draw::text(c, glm::vec4(0, 0, 1, 1), 0, "x", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true) == 0);
    draw::commit(c);
    draw::clear(c);
    draw::destroy(c);
  }
  EXPECT("the set is empty once its context is destroyed", set_get_count(fx.set) == 0);

  next_frame();
  const draw::Context c = draw::create_custom(fx.set, kDrawBasis, kDrawBasis, 0);
  draw::text(c, glm::vec4(0, 0, 10, 10), 0, "main", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
  const u32 gone = render::text::create(draw::get_text_material(c), 16, 0, kWhite, 0);
  render::text::destroy(gone);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("an existing text that is not live is refused with a line",
           draw::text(c, glm::vec4(0, 0, 10, 10), 0, "x", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, gone, true) == 0 &&
               log.has("is not live"));
    u32 off[2] = {1, 1};
    std::thread other([&] {
      for (u32& r : off) r = draw::text(c, glm::vec4(0, 0, 10, 10), 0, "off", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
    });
    other.join();
    const std::string lines = log.text();
    const size_t at = lines.find("OFF-THREAD call");
    EXPECT("text from another thread is refused, warned about once",
           off[0] == 0 && off[1] == 0 && at != std::string::npos && lines.find("OFF-THREAD call", at + 1) == std::string::npos);
  }
  for (int frame = 0; frame < 6; ++frame) {
    next_frame();
    draw::quad(c, 0, 0, (float)frame, 1, 1, 0, kWhite, nullptr, nullptr);
    draw::image(c, 0, 0, 2, 1, 1, 0, kWhite, kFullUv, draw::get_material(c), nullptr, nullptr);
    draw::text(c, glm::vec4(0, 0, 10, 10), 3, "again", 16, 0, kWhite, 0, 0, 0, -1, 0, 0, 0, true);
    draw::commit(c);
  }
  draw::destroy(c);
  EXPECT("destroying a context gives back everything it took from the draw allocator",
         empty_total >= 0 && draw_total() == empty_total && set_get_count(fx.set) == 0);
}

void null_device_case() {
  NullRenderer f;
  define_draw_basis();
  draw::init();
  RenderSet set = 0;
  create_set(set);
  const draw::Context c = draw::create_custom(set, kDrawBasis, kDrawBasis, 0);
  next_frame();
  draw::PathStyle style;
  draw::quad(c, 0, 0, 1, 1, 1, 0, kWhite, nullptr, nullptr);
  draw::rect(c, 0, 0, 2, 1, 1, 0, style, nullptr, nullptr);
  draw::commit(c);
  EXPECT("a context draws and commits headless on the null device", draw::valid(c));
  draw::shutdown();
  EXPECT("the module shuts down with its contexts", !draw::initialized() && !draw::valid(c));
  destroy_set(set);
}

// The overlay: ready makes the default context on the overlay set, and the tick commits what was
// drawn into it before it submits the overlay.
void overlay_case() {
  RecordingRenderer f{false};
  define_draw_basis(draw::kSolidBasis, core::id32("default"));
  draw::init();
  ready(f.r);
  const draw::Context overlay = f.r->_default_draw;
  EXPECT("ready makes the default context", draw::valid(overlay));
  next_frame();
  draw::quad(overlay, 10, 10, 0, 50, 20, 0, kWhite, nullptr, nullptr);
  f.device.clear_calls();
  tick();
  const Geometry solid = draw::get_geometry(overlay);
  bool drawn_quad = false;
  for (const auto& c : f.device.calls())
    if (c.kind == backend::CommandKind::draw) {
      backend::CmdDraw d;
      memcpy(&d, c.payload.data(), sizeof d);
      drawn_quad = drawn_quad || (d.geometry == solid && d.count == 6);
    }
  EXPECT("a quad drawn during the frame is committed and drawn by that frame's tick", drawn_quad);
  draw::shutdown();
}

void register_draw_tests() {
  vorn::test::register_test("draw.context", "pages", pages_case);
  vorn::test::register_test("draw.context", "page buffers of a destroyed context", page_buffers_case);
  vorn::test::register_test("draw.context", "depth ordering", ordering_case);
  vorn::test::register_test("draw.context", "depth mode", depth_mode_case);
  vorn::test::register_test("draw.context", "clear and reuse", clear_case);
  vorn::test::register_test("draw.context", "2D primitives", primitives_case);
  vorn::test::register_test("draw.context", "rectangle outlines", rect_outline_case);
  vorn::test::register_test("draw.context", "text and images", media_case);
  vorn::test::register_test("draw.context", "sliced images", sliced_case);
  vorn::test::register_test("draw.context", "handles, threads and leaks", safety_case);
  vorn::test::register_test("draw.context", "null device", null_device_case);
  vorn::test::register_test("draw.context", "the overlay context", overlay_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_draw_tests);

}}  // namespace VORN_UNIT
