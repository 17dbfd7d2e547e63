// Mip chains of a 4096 x 4096 RGBA8 image on one thread (target under 300 ms), in the
// colour, sRGB colour and cut-out modes, beside a chain of stb's resizer halving each level
// (sRGB-aware, its default filter) on the same picture.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/io/vorn.io.image.h"

namespace { namespace VORN_UNIT {

using namespace vorn::assets::image;

constexpr u32 kEdge = 4096;

const std::vector<u8>& picture() {
  static const std::vector<u8> out = [] {
    std::vector<u8> p(4ull * kEdge * kEdge);
    for (u32 y = 0; y < kEdge; ++y)
      for (u32 x = 0; x < kEdge; ++x) {
        u8* q = &p[4 * ((u64)y * kEdge + x)];
        float ripple = 0.5f + 0.5f * std::sin(x * 0.019f) * std::cos(y * 0.013f);
        q[0] = (u8)(x >> 4);
        q[1] = (u8)(200.0f * ripple);
        q[2] = (u8)(y >> 4);
        q[3] = (u8)(((u64)(y * kEdge + x) * 2654435761u >> 13) % 256);
      }
    return p;
  }();
  return out;
}

void run_chain(benchmark::State& state, u32 filter, bool srgb) {
  const std::vector<u8>& p = picture();
  for (auto _ : state) {
    ImageLevel levels[kImageMaxLevels];
    u8* buffers[kImageMaxLevels];
    u32 count = 0;
    u32 n = build_mips(p.data(), kEdge, kEdge, 4, filter, 0.5f, srgb, levels, buffers, &count);
    benchmark::DoNotOptimize(n);
    for (u32 i = 0; i < count; ++i) free(buffers[i]);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)p.size());
}

void BM_mips_4096_color_linear(benchmark::State& state) { run_chain(state, kMipsColor, false); }
void BM_mips_4096_color_srgb(benchmark::State& state) { run_chain(state, kMipsColor, true); }
void BM_mips_4096_cutout(benchmark::State& state) { run_chain(state, kMipsCutout, false); }

void BM_mips_4096_reference_stb_resize_srgb(benchmark::State& state) {
  const std::vector<u8>& p = picture();
  for (auto _ : state) {
    std::vector<std::vector<u8>> chain;
    const u8* previous = p.data();
    u32 w = kEdge, h = kEdge;
    while (w > 1 || h > 1) {
      u32 nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
      chain.emplace_back(4ull * nw * nh);
      vorn::io::image_resize_u8(previous, (i32)w, (i32)h, chain.back().data(), (i32)nw, (i32)nh, 4);
      previous = chain.back().data();
      w = nw, h = nh;
    }
    benchmark::DoNotOptimize(chain.back()[0]);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)p.size());
}


BENCHMARK(BM_mips_4096_color_linear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mips_4096_color_srgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mips_4096_cutout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mips_4096_reference_stb_resize_srgb)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
