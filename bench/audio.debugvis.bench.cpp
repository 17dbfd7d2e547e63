// The audio panel's hot paths, each beside a reference in the same run, the module on the
// offline mixer:
// - the master tab's mixer view with 32 buses and 256 voices, drawn in a 1000 x 700 window
//   (target: at most 2x reading the same state without drawing: `state`, `buses_info` and
//   `voices_info`);
// - the files preview's peaks of a 60 s stereo sound for 300 columns, as the waveform builds
//   them on a cache miss (target: at most 1.5x one plain pass reading every sample of the same
//   sound).

#include <benchmark/benchmark.h>

#include <cmath>

#include <imgui.h>

#include "core/runtime/audio/vorn.audio.debugvis.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ad = vorn::audio::debugvis;

constexpr u32 kBuses = 32;
constexpr u32 kVoices = 256;

// 32 buses with 8 looping voices each, none mixed (the offline mixer mixes only when asked).
struct MixerFixture {
  audio::testing::Offline offline;
  vn::Array<u32> buses{vn::default_allocator()};
  MixerFixture() {
    const audio::testing::Bytes b = audio::testing::tone(1.0);
    const ID32 id = core::id32("bench.audio.debugvis.tone");
    audio::define_source(id, b.data(), b.size());
    const u32 src = audio::source(id);
    for (u32 i = 0; i < kBuses; ++i) vn::array::push(buses, audio::bus_create(1.0f, 2, 0));
    for (u32 i = 0; i < kVoices; ++i) audio::loop(src, false, buses.items[i % kBuses], 0.5f);
  }
  ~MixerFixture() {
    for (u32 b : buses) audio::bus_destroy(b);
  }
  // The buses and voices the module reports (the view's items).
  i64 items() {
    vn::Array<audio::BusInfo> bs(vn::default_allocator());
    vn::Array<audio::VoiceInfo> vs(vn::default_allocator());
    audio::buses_info(bs);
    audio::voices_info(vs);
    return (i64)(bs.count + vs.count);
  }
};

void BM_MixerViewFrame(benchmark::State& state) {
  MixerFixture fx;
  const i64 items = fx.items();
  if (items != kBuses + kVoices) state.SkipWithError("the module did not keep 32 buses and 256 voices");
  imgui::test::Frame frame(1024, ImVec2(1000, 700));
  auto body = [] { ad::master_view(); };
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_MixerViewFrame)->Unit(benchmark::kMicrosecond);

void BM_MixerStateRead(benchmark::State& state) {
  MixerFixture fx;
  const i64 items = fx.items();
  vn::Array<audio::BusInfo> buses(vn::default_allocator());
  vn::Array<audio::VoiceInfo> voices(vn::default_allocator());
  audio::AudioState st;
  for (auto _ : state) {
    audio::state(st);
    audio::buses_info(buses);
    audio::voices_info(voices);
    benchmark::DoNotOptimize(buses.items);
    benchmark::DoNotOptimize(voices.items);
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_MixerStateRead)->Unit(benchmark::kMicrosecond);

// --- the files preview ----------------------------------------------------------------------

constexpr f64 kSeconds = 60.0;
constexpr u32 kChannels = 2;
constexpr i32 kColumns = 300;
const ID32 kLong = core::id32("bench.audio.debugvis.long");

// A 60 s stereo sound: a tone on the left, a slower one on the right.
const audio::testing::Bytes& long_sound() {
  static const audio::testing::Bytes b =
      audio::testing::wav_channels(kSeconds, audio::testing::kRate, kChannels, [](u32 i, u32 c) {
        return 0.25 * std::sin(audio::testing::kTau * (c ? 220.0 : 440.0) * i / audio::testing::kRate);
      });
  return b;
}

struct PreviewFixture {
  audio::testing::Offline offline;
  mixer::Wav* wave = nullptr;
  PreviewFixture() {
    const audio::testing::Bytes& b = long_sound();
    audio::define_source(kLong, b.data(), b.size());
    wave = audio::wave_of(kLong);
  }
  bool ok() const { return wave && wave->data() && wave->channels() == kChannels; }
  i64 samples() const { return ok() ? (i64)(wave->sample_count() * wave->channels()) : 0; }
};

void BM_PreviewPeaks(benchmark::State& state) {
  PreviewFixture fx;
  if (!fx.ok()) state.SkipWithError("the 60 s stereo sound did not load");
  vn::Array<f32> peaks(vn::default_allocator());
  for (auto _ : state) {
    audio::wave_peaks(kLong, kColumns, peaks);
    benchmark::DoNotOptimize(peaks.items);
  }
  if (peaks.count != 2 * kColumns) state.SkipWithError("the peaks are not 300 columns");
  state.SetItemsProcessed(state.iterations() * fx.samples());
}
BENCHMARK(BM_PreviewPeaks)->Unit(benchmark::kMicrosecond);

// Every sample of the same sound read once, its lowest and highest kept.
void BM_ReadEverySample(benchmark::State& state) {
  PreviewFixture fx;
  if (!fx.ok()) state.SkipWithError("the 60 s stereo sound did not load");
  const i64 n = fx.samples();
  const f32* data = fx.ok() ? fx.wave->data() : nullptr;
  for (auto _ : state) {
    f32 lo = 0, hi = 0;
    for (i64 i = 0; i < n; ++i) {
      const f32 s = data[i];
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
    }
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadEverySample)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
