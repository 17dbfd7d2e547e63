// SVG meshing of crowded edges: one path going back and forth over an edge (1,000 to 50,000
// times) and 20,000 strips overlapping along two lines. Both were quadratic in the crossing
// search before edges on one line were merged; the figures stand beside the plain drawing of
// the same triangle.

#include <benchmark/benchmark.h>

#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.svg.h"

namespace { namespace VORN_UNIT {

std::string wrap(const std::string& d) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='50000' height='50'><path d='" + d + "'/></svg>";
}

void mesh(benchmark::State& state, const std::string& text) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  for (auto _ : state) {
    vorn::svg::Mesh out;
    bool ok = vorn::svg::tessellate(text.data(), text.size(), "px", 96, 0.5, 16, out, [](std::string_view) {});
    if (!ok) state.SkipWithError("the drawing was refused");
    benchmark::DoNotOptimize(out.indices.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

void BM_svg_triangle_once(benchmark::State& state) { mesh(state, wrap("M0 0 L1 1 L2 0 Z")); }
BENCHMARK(BM_svg_triangle_once)->Unit(benchmark::kMicrosecond);

void BM_svg_zigzag(benchmark::State& state) {
  std::string d = "M0 0";
  for (int64_t i = 0; i < state.range(0); ++i) d += " L1 1 L2 0";
  mesh(state, wrap(d + " Z"));
}
BENCHMARK(BM_svg_zigzag)->Arg(1000)->Arg(4000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_svg_overlapping_strips(benchmark::State& state) {
  std::string d;
  for (int i = 0; i < 20000; ++i) d += "M" + std::to_string(i) + " 0 h20000 v1 h-20000 Z ";
  mesh(state, wrap(d));
}
BENCHMARK(BM_svg_overlapping_strips)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
