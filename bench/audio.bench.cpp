// The audio module: the loudness meter's post-mix work on one 1,024-frame stereo buffer
// (target at most 0.1 ms), beside a plain sum of squares over the same buffer; the audio
// tick with 128 live voices (target under 0.2 ms), beside the bare mixer calls the tick
// makes (3D update and one position read per voice).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/core/vn/memory.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr i32 kFrames = 1024;
constexpr i32 kRate = 48000;
constexpr u32 kVoices = 128;

void ensure_memory() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
}

std::vector<f32> stereo_tone() {
  std::vector<f32> s(kFrames * 2);
  for (i32 f = 0; f < kFrames; ++f) {
    s[f * 2] = f32(0.5 * std::sin(6.283185307179586 * 1000.0 * f / kRate));
    s[f * 2 + 1] = f32(0.25 * std::sin(6.283185307179586 * 440.0 * f / kRate));
  }
  return s;
}

void BM_LoudnessPostmix1024Stereo(benchmark::State& state) {
  ensure_memory();
  audio::loudness::start();
  std::vector<f32> buf = stereo_tone();
  audio::loudness::Format fmt{kRate, 2};
  for (auto _ : state) {
    audio::loudness::postmix(nullptr, &fmt, buf.data(), kFrames * 2 * 4);
    audio::loudness::tick();
  }
  benchmark::DoNotOptimize(audio::loudness::result().momentary);
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Reference: sum of squares of both channels of the same buffer.
void BM_PlainSquares1024Stereo(benchmark::State& state) {
  std::vector<f32> buf = stereo_tone();
  f64 sums[2] = {0, 0};
  for (auto _ : state) {
    for (i32 f = 0; f < kFrames; ++f) {
      sums[0] += f64(buf[f * 2]) * buf[f * 2];
      sums[1] += f64(buf[f * 2 + 1]) * buf[f * 2 + 1];
    }
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// 128 looping voices, half of them spatial and placed; the tick finds them all alive.
void start_voices() {
  audio::init_with(mixer::OFFLINE);
  std::vector<f32> samples(48000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = f32(0.1 * std::sin(0.05 * f64(i)));
  mixer::Wav* w = VN_NEW(audio::alloc(), mixer::Wav, audio::alloc());
  w->load_raw(samples.data(), samples.size(), 1, 48000.0f);
  vn::hash::set(*audio::mod().waves, u64(1), w);
  u32 source = audio::source(1);
  f32 p[3] = {2, 0, 1}, v[3] = {0, 0, 0};
  for (u32 i = 0; i < kVoices; ++i) {
    u32 h = audio::loop(source, i % 2 == 1, 0, 0.5f);
    if (i % 2 == 1) audio::set_3d(h, p, v, 1.0f, mixer::INVERSE_DISTANCE, 1.0f, 50.0f, 1.0f);
  }
  audio::tick_3d_audio(0.016);
  audio::tick_3d_audio(0.016);
}

void BM_AudioTick128Voices(benchmark::State& state) {
  ensure_memory();
  start_voices();
  for (auto _ : state) audio::tick_3d_audio(0.016);
  state.counters["voices"] = f64(audio::engine()->voice_count());
  state.SetItemsProcessed(state.iterations() * (int64_t)audio::engine()->voice_count());
  audio::shutdown();
}

// Reference: the mixer calls of the tick alone.
void BM_Mixer3dUpdateAndPositions128(benchmark::State& state) {
  ensure_memory();
  start_voices();
  std::vector<u32> handles;
  for (audio::Voice& v : *audio::mod().voices) handles.push_back(v.mixer_handle);
  mixer::Engine& e = *audio::engine();
  for (auto _ : state) {
    e.update_3d_audio();
    f64 sum = 0;
    for (u32 h : handles) sum += e.stream_position(h);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)handles.size());
  audio::shutdown();
}


BENCHMARK(BM_LoudnessPostmix1024Stereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSquares1024Stereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioTick128Voices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer3dUpdateAndPositions128)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
