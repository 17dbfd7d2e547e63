// The fx register machine: one run of a 50-instruction stage over 10,000 rows (target: under
// 10 ms), beside a plain loop computing the same 50 operations per row; and loading, patching
// and checking a stage with 64 io entries of 32 sites each (target: under 50 us), beside
// copying its blob.
#include <benchmark/benchmark.h>

#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/world/vorn.world.vfx.testing.h"

namespace {

using namespace vorn;
using namespace vorn::world::vfx;
using vorn::world::vfx::testing::Code;
using vorn::world::vfx::testing::Rig;

constexpr i32 kRows = 10000;
constexpr int kInstructions = 50;

// R0 = particle.x; then 49 alternating mul/add steps on R0 with constants.
Code row_program() {
  Code c;
  c.op(Op::copy).r(0).in(RiParticle, "particle.x");
  for (int i = 1; i < kInstructions; ++i) c.op(i % 2 ? Op::mul : Op::add).r(0).r(0).f(i % 2 ? 0.999f : 0.5f);
  c.end();
  return c;
}

void BM_VfxRows10k(benchmark::State& state) {
  Rig rig;
  rig.load(row_program());
  rig.update(kRows);
  IoRegister* x = rig.particle_register("particle.x");
  for (i32 row = 0; row < kRows; ++row) x->values[static_cast<size_t>(row)] = Lanes{{1.0f * row, 1, 2, 3}};
  for (auto _ : state) {
    ExecContext c = rig.run(0, 0, kRows);
    benchmark::DoNotOptimize(c.done);
  }
  benchmark::DoNotOptimize(rig.temp(kRows - 1, 0).v[0]);
}
BENCHMARK(BM_VfxRows10k)->Unit(benchmark::kMillisecond);

// The floor: the same 50 operations per row in a plain loop.
void BM_ReferenceRows10k(benchmark::State& state) {
  std::vector<Lanes> in(kRows), out(kRows);
  for (i32 row = 0; row < kRows; ++row) in[static_cast<size_t>(row)] = Lanes{{1.0f * row, 1, 2, 3}};
  for (auto _ : state) {
    for (i32 row = 0; row < kRows; ++row) {
      Lanes v = in[static_cast<size_t>(row)];
      for (int i = 1; i < kInstructions; ++i)
        for (f32& lane : v.v) lane = i % 2 ? lane * 0.999f : lane + 0.5f;
      out[static_cast<size_t>(row)] = v;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReferenceRows10k)->Unit(benchmark::kMillisecond);

std::vector<u8> wide_io_blob() {
  Code c;
  for (int site = 0; site < 32; ++site)
    for (int entry = 0; entry < 64; ++entry) c.op(Op::copy).r(0).in(RiParticle, "particle.v" + std::to_string(entry));
  c.end();
  return c.blob();
}

// A fresh machine and emitter each run, made and freed outside the timing: only the stage's
// load, its patch (the io registers included) and its verification are timed.
void BM_VfxLoadPatchVerify64x32(benchmark::State& state) {
  const std::vector<u8> blob = wide_io_blob();
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    state.ResumeTiming();
    load_stage(rig->stage(), blob.data(), blob.size());
    rig->update();
    bool ok = verify_stage(*rig->machine, rig->emitter(), rig->stage(), "bench");
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VfxLoadPatchVerify64x32)->Unit(benchmark::kMicrosecond);

void BM_ReferenceBlobCopy64x32(benchmark::State& state) {
  const std::vector<u8> blob = wide_io_blob();
  for (auto _ : state) {
    std::vector<u8> copy(blob);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ReferenceBlobCopy64x32)->Unit(benchmark::kMicrosecond);

}  // namespace
