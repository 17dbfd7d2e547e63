// SVG meshing of crowded edges: one path going back and forth over an edge (1,000 to 50,000
// times) and 20,000 strips overlapping along two lines. Both were quadratic in the crossing
// search before edges on one line were merged; the figures stand beside the plain drawing of
// the same triangle.
//
// Filtered drawings at the filter-work bound (svg::kMaxFilterWork), measured and drawn as
// Triangulate.svg_to_image does (parse, then rasterize at the drawing's size): each primitive
// kind of the step table alone, and many filtered elements on a small surface. Each should keep
// within a frame (16 ms) for the two passes together; items are the pixels of both passes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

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

// One primitive of each costly kind, and the plain ones.
struct FilterKind {
  const char* name;
  const char* primitive;
};
const FilterKind kFilterKinds[] = {
    {"turbulence, 10 octaves", "<feTurbulence baseFrequency='0.05' numOctaves='10'/>"},
    {"blur below 2", "<feGaussianBlur stdDeviation='1.5'/>"},
    {"blur", "<feGaussianBlur stdDeviation='6'/>"},
    {"morphology", "<feMorphology operator='dilate' radius='40'/>"},
    {"convolve 5 x 5", "<feConvolveMatrix order='5' kernelMatrix='1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1'/>"},
    {"displacement", "<feTurbulence result='t'/><feDisplacementMap in='SourceGraphic' in2='t' scale='40'/>"},
    {"lighting", "<feDiffuseLighting><fePointLight x='1' y='2' z='30'/></feDiffuseLighting>"},
    {"offset", "<feOffset dx='3'/>"},
};

// `count` full-size rectangles through the filter on a square drawing of `side` pixels.
std::string filtered(const char* primitive, int count, int side) {
  const std::string s = std::to_string(side);
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + s + "' height='" + s + "'><filter id='f'>" +
                     primitive + "</filter>";
  for (int i = 0; i < count; ++i)
    text += "<rect width='" + s + "' height='" + s + "' fill='#3080c0' filter='url(#f)'/>";
  return text + "</svg>";
}

// Parses and draws the text at its own size, the largest square the bound lets `count`
// filtered elements take.
void draw_at_bound(benchmark::State& state, const char* primitive, int count) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  auto quiet = [](std::string_view) {};
  const std::string small = filtered(primitive, count, 1);
  vorn::svg::DrawingPtr probe = vorn::svg::parse(small.data(), small.size(), "px", 96, quiet);
  int side = 0;
  while (probe && vorn::svg::filter_work(*probe, side + 1, side + 1) <= vorn::svg::kMaxFilterWork) ++side;
  if (side < 1) return state.SkipWithError("no size fits the bound");
  const std::string text = filtered(primitive, count, side);
  std::vector<u8> pixels((size_t)side * side * 4);
  for (auto _ : state) {
    vorn::svg::DrawingPtr d = vorn::svg::parse(text.data(), text.size(), "px", 96, quiet);
    if (!d || !vorn::svg::rasterize(*d, pixels.data(), side, side, (u64)side * 4, 0, 0, 1, quiet))
      return state.SkipWithError("the drawing at the bound was refused");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * (int64_t)side * side);
  state.counters["side"] = side;
}

void BM_svg_filter_at_bound(benchmark::State& state) {
  const FilterKind& k = kFilterKinds[state.range(0)];
  state.SetLabel(k.name);
  draw_at_bound(state, k.primitive, 1);
}
BENCHMARK(BM_svg_filter_at_bound)->DenseRange(0, (int)(sizeof(kFilterKinds) / sizeof(kFilterKinds[0])) - 1)->Unit(benchmark::kMillisecond);

// The cost in the elements: many filtered elements on a small surface.
void BM_svg_filtered_elements_at_bound(benchmark::State& state) {
  state.SetLabel(std::to_string(state.range(0)) + " offset rectangles");
  draw_at_bound(state, "<feOffset dx='1'/>", (int)state.range(0));
}
BENCHMARK(BM_svg_filtered_elements_at_bound)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
