// The software mixer: 128 stereo voices at 48 kHz mixing 1,024 frames (target under
// 1.5 ms on one core), beside a plain loop that only sums the same 128 buffers with a
// gain per channel, in the same run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/runtime/audio/mixer/vorn.mixer.h"
#include "core/runtime/core/vn/memory.h"

namespace { namespace VORN_UNIT {

using namespace vorn::mixer;

constexpr u32 kVoices = 128;
constexpr u32 kFrames = 1024;
constexpr u32 kRate = 48000;
constexpr u32 kSourceFrames = kRate * 2;

std::vector<f32> stereo_noise(u32 seed) {
  std::vector<f32> s(kSourceFrames * 2);
  u32 x = seed * 2654435761u + 1;
  for (f32& v : s) {
    x = x * 1664525u + 1013904223u;
    v = (f32(x >> 8) / f32(1u << 24) - 0.5f) * 0.01f;
  }
  return s;
}

void mixer_voices(benchmark::State& state, f32 speed) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  Engine engine;
  engine.init(CLIP_ROUNDOFF, OFFLINE, kRate, kFrames, 2);
  engine.set_max_active_voice_count(kVoices);
  std::vector<Wav> waves(8);
  for (u32 i = 0; i < waves.size(); ++i) {
    auto s = stereo_noise(i);
    waves[i].load_raw(s.data(), kSourceFrames, 2, f32(kRate));
    waves[i].set_looping(true);
  }
  for (u32 v = 0; v < kVoices; ++v) {
    Handle h = engine.play(waves[v % waves.size()], 0.5f, f32(v % 9) / 4.0f - 1.0f);
    engine.set_relative_play_speed(h, speed);
  }
  std::vector<f32> out(kFrames * 2);
  for (auto _ : state) {
    engine.mix(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["active"] = engine.active_voice_count();
  state.SetItemsProcessed(state.iterations() * kVoices * kFrames);
}

void BM_Mixer128StereoVoices(benchmark::State& state) { mixer_voices(state, 1.0f); }
void BM_Mixer128StereoVoicesResampled(benchmark::State& state) { mixer_voices(state, 1.1f); }

// Reference: the same amount of sample data summed with fixed gains, no voice logic.
void BM_PlainSum128StereoBuffers(benchmark::State& state) {
  std::vector<std::vector<f32>> sources;
  for (u32 i = 0; i < 8; ++i) sources.push_back(stereo_noise(i));
  std::vector<f32> out(kFrames * 2);
  u32 offset = 0;
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (u32 v = 0; v < kVoices; ++v) {
      const f32* s = sources[v % sources.size()].data() + offset * 2;
      const f32 gl = 0.5f, gr = 0.4f;
      for (u32 f = 0; f < kFrames; ++f) {
        out[f * 2] += gl * s[f * 2];
        out[f * 2 + 1] += gr * s[f * 2 + 1];
      }
    }
    offset = (offset + kFrames) % (kSourceFrames - kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kVoices * kFrames);
}


BENCHMARK(BM_Mixer128StereoVoices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer128StereoVoicesResampled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSum128StereoBuffers)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
