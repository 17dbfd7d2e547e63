// Animation: one tick of 10,000 animations of 4 tracks with 8 keys each (target: under 3 ms),
// beside a reference that evaluates the same keys from plain arrays; and interval evaluation
// (target: 2x10^7 per second), beside a reference doing its least arithmetic (a remainder and a
// division).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.internal.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kAnims = 10000;
constexpr u32 kTracks = 4;
constexpr u32 kKeys = 8;
constexpr const char* kBenchKind = "vorn: bench/sum.anim_track";

const char kBenchAnim[] = R"(block = {
  types = [
    { name = "Key" fields = [ { name = "time" type = "number" } { name = "value" type = "number" } { name = "interpolation" type = "id32" } ] }
    { name = "Track" fields = [ { name = "id" type = "id32" } { name = "kind" type = "id32" } { name = "interpolation" type = "id32" }
        { name = "range" type = "f64vec2" default = [0 1] } { name = "keys" type = "[.Key]" } ] }
  ]
  fields = [ { name = "loop" type = "boolean" default = true } { name = "tracks" type = "[.Track]" } ]
})";

f64 g_sum = 0.0;
u32 g_marker = 1;
void* sum_parse(world::WorldData&, blocks::BlockStruct, vn::Allocator*, world::Entity, vn::Array<world::anim::AnimKey>&, f64) {
  return &g_marker;
}
void sum_tick(world::WorldData&, const vn::Array<world::anim::AnimSample>& samples) {
  for (const world::anim::AnimSample& s : samples) g_sum += s.value;
}

// Keys of track j: time k x 0.25, a value varying with track and key.
f64 key_value(u32 j, u32 k) { return std::sin(0.7 * (f64)(j + 1) * (f64)k); }

void BM_WorldAnimTick10k(benchmark::State& state) {
  bench::start_world_modules();
  ID32 type = strings::add("vorn: bench/anim.block");
  blocks::define(type, kBenchAnim, strlen(kBenchAnim));
  world::Universe* u = bench::init_universe();
  world::World w = world::create(strings::add("bench.anim"));
  world::WorldData* wd = world::get_data(w);
  world::anim::register_track_type(strings::add(kBenchKind), sum_parse, sum_tick, nullptr, nullptr, nullptr);
  std::string text = "{ tracks = [";
  for (u32 j = 0; j < kTracks; ++j) {
    text += " { id = \"t" + std::to_string(j) + "\" kind = \"" + kBenchKind + "\" interpolation = \"linear\" keys = [";
    for (u32 k = 0; k < kKeys; ++k)
      text += " { time = " + std::to_string(0.25 * k) + " value = " + std::to_string(key_value(j, k)) + " interpolation = \"unknown\" }";
    text += " ] }";
  }
  text += " ] }";
  blocks::BlockStruct block = blocks::create(type);
  blocks::BlockInstance row = blocks::add(block);
  blocks::parse_fields_vn_text(block, row, text.data(), text.size());
  for (u32 i = 0; i < kAnims; ++i) {
    world::Entity e = world::entity::create(w);
    world::anim::make(e);
    world::anim::play_block(e, block, row, 0, (f32)(i % 97) * 0.01f, -1.0, false);
  }
  world::resolve_all(*wd);
  const f64 dt = 1.0 / 60.0;
  for (auto _ : state) {
    wd->_delta = dt;
    wd->_time += dt;
    world::anim::tick_animation(*wd, dt);
  }
  benchmark::DoNotOptimize(g_sum);
  state.SetItemsProcessed((i64)state.iterations() * kAnims * kTracks);
  world::destroy(w);
  world::before_end();
  bench::shutdown_universe(u);
  blocks::destroy(block);
}
BENCHMARK(BM_WorldAnimTick10k)->Unit(benchmark::kMillisecond);

// The least the tick must do: evaluate every track at two times from plain key arrays.
void BM_ReferenceTrackEval10k(benchmark::State& state) {
  std::vector<f64> times(kKeys), values(kTracks * kKeys);
  for (u32 k = 0; k < kKeys; ++k) times[k] = 0.25 * k;
  for (u32 j = 0; j < kTracks; ++j)
    for (u32 k = 0; k < kKeys; ++k) values[j * kKeys + k] = key_value(j, k);
  std::vector<f64> starts(kAnims);
  for (u32 i = 0; i < kAnims; ++i) starts[i] = -(f64)(i % 97) * 0.01;
  f64 now = 0.0, sum = 0.0;
  auto eval = [&](u32 j, f64 t) {
    const f64* v = &values[j * kKeys];
    if (t >= times[kKeys - 1]) return v[kKeys - 1];
    if (t <= times[0]) return v[0];
    for (u32 k = 0; k + 1 < kKeys; ++k)
      if (times[k] <= t && t < times[k + 1]) {
        f64 s = (t - times[k]) / (times[k + 1] - times[k]);
        return (1 - s) * v[k] + s * v[k + 1];
      }
    return 0.0;
  };
  for (auto _ : state) {
    now += 1.0 / 60.0;
    for (u32 i = 0; i < kAnims; ++i) {
      f64 t = std::fmod(now - starts[i], 1.75), tp = std::fmod(now - 1.0 / 60.0 - starts[i], 1.75);
      for (u32 j = 0; j < kTracks; ++j) sum += eval(j, t) - eval(j, tp);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((i64)state.iterations() * kAnims * kTracks);
}
BENCHMARK(BM_ReferenceTrackEval10k)->Unit(benchmark::kMillisecond);

void BM_AnimIntervalEval(benchmark::State& state) {
  world::anim::AnimInterval I;
  I.duration = 2.0;
  I.end = 2.0f;
  I.play_count = 0;
  f64 t = 0.0;
  f32 sum = 0.0f;
  for (auto _ : state) {
    t += 0.001;
    sum += world::anim::interval_eval(t, I);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations());
}
BENCHMARK(BM_AnimIntervalEval);

void BM_ReferenceAnimIntervalArithmetic(benchmark::State& state) {
  f64 t = 0.0;
  f32 sum = 0.0f;
  for (auto _ : state) {
    t += 0.001;
    sum += (f32)(std::fmod(t, 2.0) / 2.0);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations());
}
BENCHMARK(BM_ReferenceAnimIntervalArithmetic);

}}  // namespace VORN_UNIT
