// Draw contexts in 3D: a 10,000-segment path3D and 1,000 cached lit shapes in one frame
// (target: under 4 ms of CPU) beside writing the same vertices and indices with a plain loop;
// a wireframe icosphere of 4 subdivisions once cached (target: under 0.3 ms a draw) beside its
// first, uncached draw. The renderer runs on the null device; nothing is committed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "bench/bench.render.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"

namespace {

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
}
BENCHMARK(BM_WireIcosphereCached)->Unit(benchmark::kMillisecond);

}  // namespace
