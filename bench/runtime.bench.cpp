// Runtime: one frame of 10,000 tick callbacks in one section (goal under 0.5 ms), 100,000
// wire sends queued and dispatched (goal under 10 ms), and one profiler zone begin and end
// on a registered thread (goal at most 100 ns), each beside a plain reference loop.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

void ensure_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  runtime::setup_logging("--no-log-stdout");
  if (!strings::initialized()) strings::init();
  runtime::init_clock();
  frame::init_ticks();
  wire::init();
  profiler::init_capture();
}

u64 g_sink = 0;

void BM_tick_10000_callbacks(benchmark::State& state) {
  ensure_runtime();
  std::vector<u32> handles;
  for (int i = 0; i < 10000; ++i)
    handles.push_back(frame::tick_on(frame::kSectionSim, [](double) { ++g_sink; }, (float)(i % 7)));
  for (auto _ : state) runtime::tick_callbacks(1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * (int64_t)handles.size());
  for (u32 h : handles) frame::tick_off(h);
  state.counters["goal_ms"] = 0.5;
}
BENCHMARK(BM_tick_10000_callbacks)->Unit(benchmark::kMillisecond);

// Reference: the same 10,000 calls through a plain vector of std::function.
void BM_tick_reference_vector(benchmark::State& state) {
  std::vector<std::function<void(double)>> fns(10000, [](double) { ++g_sink; });
  for (auto _ : state)
    for (auto& f : fns) f(1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * (int64_t)fns.size());
}
BENCHMARK(BM_tick_reference_vector)->Unit(benchmark::kMillisecond);

void BM_wire_100000_sends(benchmark::State& state) {
  ensure_runtime();
  UUID w = wire::make_id("bench.wire");
  wire::WireConnection c = wire::connect(w, [](u64 h, u32, u32) { g_sink += h; });
  for (auto _ : state) {
    for (u32 i = 0; i < 100000; ++i) wire::send(w, i, 0, 0, 0);
    wire::dispatch();
  }
  wire::disconnect(c);
  state.counters["goal_ms"] = 10;
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_wire_100000_sends)->Unit(benchmark::kMillisecond);

// Reference: 100,000 payloads pushed into a vector and handed to one std::function.
void BM_wire_reference_vector(benchmark::State& state) {
  std::function<void(u64)> fn = [](u64 h) { g_sink += h; };
  std::vector<u64> queue;
  for (auto _ : state) {
    for (u32 i = 0; i < 100000; ++i) queue.push_back(i);
    for (u64 v : queue) fn(v);
    queue.clear();
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_wire_reference_vector)->Unit(benchmark::kMillisecond);

void BM_profiler_zone(benchmark::State& state) {
  ensure_runtime();
  profiler::set_paused(false);
  u64 n = 0;
  for (auto _ : state) {
    profiler::push("bench.zone");
    profiler::pop();
    // Frames keep the lane's frame entries moving as in a real run.
    if (++n % 4096 == 0) {
      profiler::frame_end();
      profiler::frame_begin();
    }
  }
  profiler::set_paused(true);
  state.counters["goal_ns"] = 100;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_profiler_zone)->Iterations(2000000);

// Reference: two clock reads, the floor of any zone that stamps begin and end.
void BM_profiler_reference_clock(benchmark::State& state) {
  ensure_runtime();
  for (auto _ : state) {
    double a = runtime::now();
    double b = runtime::now();
    benchmark::DoNotOptimize(a + b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_profiler_reference_clock);

}}  // namespace VORN_UNIT
