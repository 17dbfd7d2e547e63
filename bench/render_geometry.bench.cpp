// Geometry placement and instance rows on the null device: `set_world` on an instanced
// geometry with bounds in a render set (target: at most 200 ns), beside copying the matrix and
// carrying the 8 box corners by hand; and writing 100k rows (world and one float4 field each)
// through an instance writer, row by row and by columns (target: under 5 ms), beside copying the
// same bytes into arrays;
// and view metrics for 100k geometries in a set on the task workers (target: under 2 ms on 8
// workers), beside measuring the same spheres one at a time on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"
#include "bench/bench.render.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;

const ID32 kGeoBenchLib = core::id32("bench: shader/geometry");
const ID32 kGeoBenchFormat = core::id32("bench: vertex/geometry");

// Laid out as the sprite basis is, so the basis is instanced and its geometries have rows.
std::vector<uint8_t> geometry_bench_library() {
  return bench::instanced_library("tint", "BenchTint", "tint", "float4");
}

struct GeometryBenchRenderer : bench::NullDeviceRenderer {
  Material material = 0;
  GeometryBenchRenderer()
      : NullDeviceRenderer(kGeoBenchLib, geometry_bench_library, kGeoBenchFormat, "pos") {
    backend::RenderStateDesc d;
    d.vertex_format = kGeoBenchFormat;
    d.vertex = {kGeoBenchLib, core::id32("vs")};
    d.fragment = {kGeoBenchLib, core::id32("fs")};
    MaterialBasis basis = define_basis_from(strings::add("bench: basis/geometry"), d);
    create_material_from_basis(material, *r, basis);
  }
};

float4x4 bench_world(float x) {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[0][1] = 0.25f;
  m.m[3][0] = x;
  return m;
}

void BM_geometry_set_world(benchmark::State& state) {
  GeometryBenchRenderer nr;
  Geometry g = geometry::create(PrimitiveType::triangles, nr.material, 3);
  geometry::set_aabb(g, {0, 0, 0}, {1, 2, 3});
  RenderSet set = 0;
  create_set(set);
  set_add(set, g);
  const float4x4 a = bench_world(1.0f), b = bench_world(2.0f);
  bool flip = false;
  for (auto _ : state) {
    geometry::set_world(g, flip ? a : b);
    flip = !flip;
  }
  state.counters["instanced"] = geometry::data(g) && geometry::data(g)->instancing ? 1 : 0;
  state.counters["in_sets"] = geometry::data(g) ? (double)geometry::data(g)->sets.count : 0;
  state.SetItemsProcessed(state.iterations());
  geometry::destroy(g);
  destroy_set(set);
}
BENCHMARK(BM_geometry_set_world)->Unit(benchmark::kNanosecond);

// Reference: the matrix copy and the 8-corner box transform alone.
void BM_geometry_set_world_reference(benchmark::State& state) {
  const float4x4 a = bench_world(1.0f), b = bench_world(2.0f);
  float4x4 stored{};
  float center[3] = {0, 0, 0}, radius[3] = {1, 2, 3}, out[6];
  bool flip = false;
  for (auto _ : state) {
    stored = flip ? a : b;
    flip = !flip;
    float lo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, hi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (int c = 0; c < 8; ++c) {
      float p[3] = {center[0] + ((c & 1) ? radius[0] : -radius[0]), center[1] + ((c & 2) ? radius[1] : -radius[1]),
                    center[2] + ((c & 4) ? radius[2] : -radius[2])};
      for (int i = 0; i < 3; ++i) {
        float q = stored.m[0][i] * p[0] + stored.m[1][i] * p[1] + stored.m[2][i] * p[2] + stored.m[3][i];
        lo[i] = std::min(lo[i], q);
        hi[i] = std::max(hi[i], q);
      }
    }
    for (int i = 0; i < 3; ++i) {
      out[i] = (hi[i] + lo[i]) * 0.5f;
      out[3 + i] = (hi[i] - lo[i]) * 0.5f;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_geometry_set_world_reference)->Unit(benchmark::kNanosecond);

constexpr i32 kBenchRows = 100000;

void BM_instance_writer_100k_rows(benchmark::State& state) {
  GeometryBenchRenderer nr;
  Geometry g = geometry::create(PrimitiveType::triangles, nr.material, 3);
  instances::reserve(g, kBenchRows);
  const ID32 tint = core::id32("tint.tint");
  const float color[4] = {1, 0.5f, 0.25f, 1};
  const float4x4 world = bench_world(3.0f);
  i32 written = 0;
  for (auto _ : state) {
    written = 0;
    instances::write(g, [&](InstanceWriter w) {
      const i32 n = w.count();
      for (i32 row = 0; row < n; ++row) {
        w.world(row, world);
        written += w.set(row, tint, color, 16) ? 1 : 0;
      }
    });
    benchmark::DoNotOptimize(written);
  }
  state.counters["rows"] = (double)instances::count(g);
  state.counters["written"] = (double)written;
  state.SetItemsProcessed(state.iterations() * written);
  geometry::destroy(g);
}
BENCHMARK(BM_instance_writer_100k_rows)->Unit(benchmark::kMillisecond);

// The same rows through the writer's column forms, from per-row arrays.
void BM_instance_writer_100k_rows_columns(benchmark::State& state) {
  GeometryBenchRenderer nr;
  Geometry g = geometry::create(PrimitiveType::triangles, nr.material, 3);
  instances::reserve(g, kBenchRows);
  const ID32 tint = core::id32("tint.tint");
  const std::vector<float4x4> worlds((size_t)kBenchRows, bench_world(3.0f));
  std::vector<float> colors((size_t)kBenchRows * 4);
  for (i32 row = 0; row < kBenchRows; ++row) {
    const float c[4] = {1, 0.5f, (float)(row % 256) / 255.0f, 1};
    std::memcpy(&colors[(size_t)row * 4], c, sizeof c);
  }
  i32 written = 0;
  for (auto _ : state) {
    instances::write(g, [&](InstanceWriter w) {
      w.world_rows(0, w.count(), worlds.data());
      written = w.set_rows(0, w.count(), tint, colors.data(), 16, 16);
    });
    benchmark::DoNotOptimize(written);
  }
  state.counters["rows"] = (double)instances::count(g);
  state.counters["written"] = (double)written;
  state.SetItemsProcessed(state.iterations() * written);
  geometry::destroy(g);
}
BENCHMARK(BM_instance_writer_100k_rows_columns)->Unit(benchmark::kMillisecond);

// Reference: copying the same world matrices and field values into plain arrays.
void BM_instance_rows_copy_100k(benchmark::State& state) {
  std::vector<float4x4> worlds((size_t)kBenchRows);
  std::vector<float> values((size_t)kBenchRows * 4);
  const float color[4] = {1, 0.5f, 0.25f, 1};
  const float4x4 world = bench_world(3.0f);
  for (auto _ : state) {
    for (i32 row = 0; row < kBenchRows; ++row) {
      worlds[(size_t)row] = world;
      memcpy(&values[(size_t)row * 4], color, 16);
    }
    benchmark::DoNotOptimize(worlds.data());
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchRows);
}
BENCHMARK(BM_instance_rows_copy_100k)->Unit(benchmark::kMillisecond);

constexpr i32 kBenchMetricsGeometries = 100000;

// 100k geometries spread over a grid, every fourth sharing a level-of-detail record with its
// three neighbours; one perspective view.
void BM_view_metrics_100k(benchmark::State& state) {
  bench::ensure_tasks();
  GeometryBenchRenderer nr;
  RenderSet set = 0;
  create_set(set);
  std::vector<Geometry> geos;
  std::vector<ViewMetrics> shared;
  const u8 zero[16] = {};
  for (i32 i = 0; i < kBenchMetricsGeometries; ++i) {
    Geometry g = geometry::create(PrimitiveType::triangles, nr.material, 3);
    float4x4 w = bench_world((float)(i % 317));
    w.m[3][2] = -(float)(i / 317);
    geometry::set_world(g, w);
    geometry::set_aabb(g, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    if (i % 4 == 0) {
      shared.push_back(view_metrics_create(zero));
      view_metrics_set_bounds(shared.back(), {(float)(i % 317), 0, -(float)(i / 317), 2.0f});
    }
    geometry::metrics_add(g, shared.back());
    set_add(set, g);
    geos.push_back(g);
  }
  RenderViewData d = default_render_view();
  make_perspective(d.projection, 60.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
  d.target = core::id32("screen");
  d.region[2] = d.region[3] = 1.0f;
  RenderView view = create_render_view(d);
  for (auto _ : state) record_view_metrics(view, set);
  state.counters["threads"] = (double)tasks::thread_count();
  state.counters["records"] = (double)(geos.size() + shared.size());
  state.SetItemsProcessed(state.iterations() * (int64_t)(geos.size() + shared.size()));
  destroy_render_view(view);
  for (Geometry g : geos) geometry::destroy(g);
  for (ViewMetrics m : shared) view_metrics_destroy(m);
  destroy_set(set);
}
BENCHMARK(BM_view_metrics_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same 125k spheres measured one at a time on one thread, no lookups.
void BM_view_metrics_100k_reference(benchmark::State& state) {
  const size_t n = (size_t)kBenchMetricsGeometries + kBenchMetricsGeometries / 4;
  std::vector<float> spheres(n * 4), screen(n), pixel(n);
  for (size_t i = 0; i < n; ++i) {
    spheres[i * 4] = (float)(i % 317);
    spheres[i * 4 + 2] = -(float)(i / 317);
    spheres[i * 4 + 3] = 0.87f;
  }
  ViewMetricsParams p{};
  p.camera[2] = 0.0f;
  p.scale = 1.73f;
  p.pixel_width = 1280.0f;
  for (auto _ : state) {
    view_metrics_measure(p, spheres.data(), (u32)n, screen.data(), pixel.data(), false);
    benchmark::DoNotOptimize(screen.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_view_metrics_100k_reference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
