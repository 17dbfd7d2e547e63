// Block compression: our BC7 encoder on one core (target at least 4 Mpixel/s), beside
// libsquish's BC1 encoder on the same picture; ASTC 4x4 of a 2048 x 2048 picture through
// compress_astc on the task workers (target under 10 s on 8 cores), beside BC7 of the same
// picture through compress_bc.

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.image.bptc.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

using vorn::bench::ensure_tasks;

std::vector<u8> picture(u32 w, u32 h) {
  std::vector<u8> out(4ull * w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8* p = &out[4 * ((u64)y * w + x)];
      float ripple = 0.5f + 0.5f * std::sin(x * 0.19f) * std::cos(y * 0.13f);
      p[0] = (u8)(255.0f * x / (w - 1));
      p[1] = (u8)(200.0f * ripple);
      p[2] = (u8)(x + y > (w + h) / 2 ? 220 : 60 + 120.0f * ripple);
      p[3] = (u8)(255.0f * y / (h - 1));
    }
  return out;
}

// Gathers block (bx, by) of a w-wide picture.
void gather(const std::vector<u8>& pic, u32 w, u32 bx, u32 by, u8 out[64]) {
  for (u32 m = 0; m < 4; ++m)
    for (u32 k = 0; k < 4; ++k)
      for (u32 c = 0; c < 4; ++c) out[4 * (4 * m + k) + c] = pic[4 * ((u64)(4 * by + m) * w + 4 * bx + k) + c];
}

template <typename Encode>
void encode_single_core(benchmark::State& state, Encode encode) {
  const u32 w = 256, h = 256;
  std::vector<u8> pic = picture(w, h);
  u8 pixels[64], block[16];
  for (auto _ : state) {
    for (u32 by = 0; by < h / 4; ++by)
      for (u32 bx = 0; bx < w / 4; ++bx) {
        gather(pic, w, bx, by, pixels);
        encode(pixels, block);
        benchmark::DoNotOptimize(block);
      }
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_bc7_single_core_256(benchmark::State& state) {
  encode_single_core(state, [](const u8* p, u8* b) { vorn::image::bptc::encode_bc7(p, b); });
}
BENCHMARK(BM_bc7_single_core_256)->Unit(benchmark::kMillisecond);

void BM_bc1_squish_single_core_256(benchmark::State& state) {
  encode_single_core(state, [](const u8* p, u8* b) { squish::Compress(p, b, squish::kDxt1); });
}
BENCHMARK(BM_bc1_squish_single_core_256)->Unit(benchmark::kMillisecond);

void BM_astc4x4_2048(benchmark::State& state) {
  ensure_tasks();
  std::vector<u8> pic = picture(2048, 2048);
  std::vector<u8> out(assets::image::compressed_size(assets::image::kAstc4x4Rgba, 2048, 2048));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        assets::image::compress_astc(out.data(), pic.data(), 2048, 2048, assets::image::kAstc4x4Rgba, false));
  state.counters["workers"] = tasks::thread_count();
  state.SetBytesProcessed(state.iterations() * (int64_t)pic.size());
}
BENCHMARK(BM_astc4x4_2048)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_bc7_tasks_2048(benchmark::State& state) {
  ensure_tasks();
  std::vector<u8> pic = picture(2048, 2048);
  std::vector<u8> out(assets::image::compressed_size(assets::image::kBc7Rgba, 2048, 2048));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        assets::image::compress_bc(out.data(), pic.data(), 2048, 2048, assets::image::kBc7Rgba, false));
  state.counters["workers"] = tasks::thread_count();
  state.SetBytesProcessed(state.iterations() * (int64_t)pic.size());
}
BENCHMARK(BM_bc7_tasks_2048)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}}  // namespace VORN_UNIT
