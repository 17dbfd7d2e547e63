// Draw contexts in 3D: a 10,000-segment path3D and 1,000 cached lit shapes in one frame
// (target: under 4 ms of CPU) beside writing the same vertices and indices with a plain loop;
// a wireframe icosphere of 4 subdivisions once cached (target: under 0.3 ms a draw) beside its
// first, uncached draw. The renderer runs on the null device; nothing is committed.
// In 2D: the commit of 10,000 quads (60,000 solid vertices; target under 2 ms, under 4 ms with
// 1,000 depth runs) beside a plain copy of the same floats into one buffer, and 1,000 texts
// redrawn and committed every frame, counting the texts and materials made once the pool runs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench.render.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

// A draw context on a render set of a renderer on the null device.
struct DrawBench {
  bench::NullDeviceRenderer renderer;
  render::RenderSet set = 0;
  draw::Context ctx = 0;

  DrawBench() {
    draw::init();
    render::create_set(set);
    ctx = draw::create_custom(set, draw::kSolidBasis, draw::kFontBasis, draw::kLineBasis);
  }
  ~DrawBench() {
    draw::shutdown();
    render::destroy_set(set);
  }
  DrawBench(const DrawBench&) = delete;
  DrawBench& operator=(const DrawBench&) = delete;
};

vn::Array<glm::vec3> zigzag(u32 points) {
  vn::Array<glm::vec3> out(vn::default_allocator());
  for (u32 i = 0; i < points; ++i) vn::array::push(out, glm::vec3((f32)i, (i & 1) ? 0.5f : 0.0f, (f32)(i % 7)));
  return out;
}

void frame(draw::Context ctx, const vn::Array<glm::vec3>& path) {
  const draw::PathStyle line;
  draw::path3D(ctx, path, line, false);
  const draw::ShapeStyle style;
  for (i32 i = 0; i < 1000; ++i) {
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3((f32)i, 0.0f, (f32)(i % 13)));
    switch (i % 4) {
      case 0: draw::box(ctx, world, 1, 2, 3, style); break;
      case 1: draw::sphere(ctx, world, 0.5f, 8, 6, style); break;
      case 2: draw::cylinder(ctx, world, 0.5f, 2, 8, style); break;
      default: draw::cone(ctx, world, 0.5f, 1, 8, style, 0); break;
    }
  }
}

void BM_DrawPathsAndShapes(benchmark::State& state) {
  DrawBench b;
  const vn::Array<glm::vec3> path = zigzag(10001);
  frame(b.ctx, path);  // the meshes are built before timing
  draw::clear(b.ctx);
  for (auto _ : state) {
    frame(b.ctx, path);
    benchmark::DoNotOptimize(draw::internal::context_of(b.ctx)->solid_pos.items);
    draw::clear(b.ctx);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)path.count);
}
BENCHMARK(BM_DrawPathsAndShapes)->Unit(benchmark::kMillisecond);

// The same counts of line vertices (nine float4), line indices and solid vertices (three
// float4), written with a plain loop into arrays of the same kind.
void BM_DrawPlainLoop(benchmark::State& state) {
  DrawBench b;
  const vn::Array<glm::vec3> path = zigzag(10001);
  frame(b.ctx, path);
  const draw::internal::ContextData& c = *draw::internal::context_of(b.ctx);
  const u64 line_verts = c.line_streams[0].count / 4, indices = c.line_indices.count, solid = c.solid_pos.count / 4;
  vn::Array<f32> streams[12] = {vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator()),
                                vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator()),
                                vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator()),
                                vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator()),
                                vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator()),
                                vn::Array<f32>(vn::default_allocator()), vn::Array<f32>(vn::default_allocator())};
  vn::Array<u32> out_indices(vn::default_allocator());
  for (auto _ : state) {
    for (u32 s = 0; s < 9; ++s) {
      vn::array::resize(streams[s], line_verts * 4);
      for (u64 v = 0; v < line_verts * 4; ++v) streams[s][v] = (f32)v;
    }
    vn::array::resize(out_indices, indices);
    for (u64 i = 0; i < indices; ++i) out_indices[i] = (u32)i;
    for (u32 s = 9; s < 12; ++s) {
      vn::array::resize(streams[s], solid * 4);
      for (u64 v = 0; v < solid * 4; ++v) streams[s][v] = (f32)v;
    }
    benchmark::DoNotOptimize(streams[11].items);
    benchmark::DoNotOptimize(out_indices.items);
    for (vn::Array<f32>& s : streams) vn::array::clear(s);
    vn::array::clear(out_indices);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)(line_verts * 9 + indices + solid * 3));
}
BENCHMARK(BM_DrawPlainLoop)->Unit(benchmark::kMillisecond);

draw::ShapeStyle wire() {
  draw::ShapeStyle s;
  s.wireframe = true;
  return s;
}

void BM_WireIcosphereFirst(benchmark::State& state) {
  DrawBench b;
  for (auto _ : state) {
    state.PauseTiming();
    draw::shutdown();
    draw::init();
    b.ctx = draw::create_custom(b.set, draw::kSolidBasis, draw::kFontBasis, draw::kLineBasis);
    state.ResumeTiming();
    draw::icosphere(b.ctx, glm::mat4(1.0f), 1.0f, 4, wire());
    draw::clear(b.ctx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WireIcosphereFirst)->Unit(benchmark::kMillisecond);

void BM_WireIcosphereCached(benchmark::State& state) {
  DrawBench b;
  draw::icosphere(b.ctx, glm::mat4(1.0f), 1.0f, 4, wire());
  draw::clear(b.ctx);
  for (auto _ : state) {
    draw::icosphere(b.ctx, glm::mat4(1.0f), 1.0f, 4, wire());
    draw::clear(b.ctx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WireIcosphereCached)->Unit(benchmark::kMillisecond);

// --- 2D: commit and texts ------------------------------------------------------------------

// A context whose solid and font bases exist (the draw layout of the test library), so that
// commit makes geometries and texts get materials.
struct Draw2DBench {
  bench::NullDeviceRenderer renderer;
  render::RenderSet set = 0;
  draw::Context ctx = 0;

  Draw2DBench() {
    draw::test::define_draw_basis(draw::kSolidBasis);
    draw::test::define_draw_basis(draw::kFontBasis);
    draw::init();
    render::create_set(set);
    ctx = draw::create_custom(set, draw::kSolidBasis, draw::kFontBasis, 0);
  }
  ~Draw2DBench() {
    draw::shutdown();
    render::destroy_set(set);
  }
  Draw2DBench(const Draw2DBench&) = delete;
  Draw2DBench& operator=(const Draw2DBench&) = delete;
};

constexpr glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr i32 kQuads = 10000;

// 10,000 quads on a 100 x 100 grid, at z 0 or spread over `depths` values.
void draw_quads(draw::Context ctx, i32 depths) {
  for (i32 i = 0; i < kQuads; ++i)
    draw::quad(ctx, (f32)(i % 100) * 10.0f, (f32)(i / 100) * 10.0f, depths ? (f32)(i % depths) : 0.0f, 8, 8, 0, kWhite,
               nullptr, nullptr);
}

// Commit alone (the drawing is untimed); argument 0: automatic mode, one depth; otherwise depth
// mode over that many depths, one run each. Every slot of the page ring has grown before timing.
void BM_DrawCommitQuads(benchmark::State& state) {
  Draw2DBench b;
  const i32 depths = (i32)state.range(0);
  if (depths) draw::set_split(b.ctx, draw::kSplitDepth);
  for (u32 i = 0; i < 2 * draw::kPageRing; ++i) {
    runtime::frame_counters_begin();
    draw_quads(b.ctx, depths);
    draw::commit(b.ctx);
  }
  for (auto _ : state) {
    state.PauseTiming();
    runtime::frame_counters_begin();
    draw_quads(b.ctx, depths);
    state.ResumeTiming();
    draw::commit(b.ctx);
  }
  vn::Array<render::Geometry> runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  draw::get_runs(b.ctx, runs, keys);
  const render::Geometry base = draw::get_geometry(b.ctx);
  u64 vertices = render::geometry::get_vert_count(base);
  for (render::Geometry g : runs) vertices += g == base ? 0 : render::geometry::get_vert_count(g);
  state.counters["runs"] = (double)runs.count;
  state.counters["vertices"] = (double)vertices;
  state.SetItemsProcessed(state.iterations() * (int64_t)vertices);
}
BENCHMARK(BM_DrawCommitQuads)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floats a commit of 10,000 quads uploads (position, colour and custom value, one float4
// each a vertex) copied into one buffer.
void BM_DrawCommitPlainCopy(benchmark::State& state) {
  const size_t floats = (size_t)kQuads * 6 * 4 * 3;
  std::vector<f32> from(floats), to(floats);
  for (size_t i = 0; i < floats; ++i) from[i] = (f32)i;
  for (auto _ : state) {
    memcpy(to.data(), from.data(), floats * sizeof(f32));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)(floats * sizeof(f32)));
}
BENCHMARK(BM_DrawCommitPlainCopy)->Unit(benchmark::kMillisecond);

// 1,000 texts drawn and committed a frame. Counters: the texts and materials made after the
// warm-up frames (commit returns a frame's texts to the pool one commit later, so the pool
// holds enough from the third frame on) and texts handed out that no warm-up frame used.
void BM_DrawTextsRedrawn(benchmark::State& state) {
  Draw2DBench b;
  // The test font basis has none of the font inputs a text writes: their lines stay out.
  const spdlog::level::level_enum level = spdlog::get_level();
  spdlog::set_level(spdlog::level::off);
  render::Renderer* r = b.renderer.r;
  draw::TextStyle style;
  style.size = 14;
  style.mode = core::id32("none");
  std::vector<std::string> labels;
  for (i32 i = 0; i < 1000; ++i) labels.push_back("label " + std::to_string(i));
  std::set<u32> seen;
  u64 unseen = 0;
  auto frame = [&](bool warm) {
    runtime::frame_counters_begin();
    for (i32 i = 0; i < 1000; ++i) {
      const u32 t = draw::text_styled(b.ctx, glm::vec4((f32)(i % 40) * 50.0f, (f32)(i / 40) * 20.0f, 50, 20),
                                      (f32)(i % 10), labels[(size_t)i].c_str(), style, 0);
      if (warm)
        seen.insert(t);
      else
        unseen += seen.count(t) ? 0 : 1;
    }
    draw::commit(b.ctx);
  };
  u64 texts_after_first = 0;
  for (i32 f = 0; f < 3; ++f) {
    frame(true);
    if (f == 0) texts_after_first = parray<render::TextData*>::size(r->_texts);
  }
  const u64 texts = parray<render::TextData*>::size(r->_texts);
  const u64 materials = parray<render::MaterialData*>::size(r->_materials);
  for (auto _ : state) frame(false);
  state.counters["texts_made_in_warmup_after_first_frame"] = (double)(texts - texts_after_first);
  state.counters["texts_made"] = (double)(parray<render::TextData*>::size(r->_texts) - texts);
  state.counters["materials_made"] = (double)(parray<render::MaterialData*>::size(r->_materials) - materials);
  state.counters["unseen_texts"] = (double)unseen;
  spdlog::set_level(level);
  state.SetItemsProcessed(state.iterations() * (int64_t)labels.size());
}
BENCHMARK(BM_DrawTextsRedrawn)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
