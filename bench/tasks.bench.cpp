// Task system: main-thread message throughput from 4 posting threads, the cost of an empty
// task set of 1,000 items spread over every thread, and a 16M-element sum on all threads
// beside the same sum on one thread (the parallel run reports its speed-up over it).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

u64 g_delivered = 0;

void run_now(tasks::TickCallback&& callback) { callback(); }
void run_now_section(ID32, u32, tasks::TickCallback&& callback) { callback(); }
const tasks::FrameHooks kRunNow = {run_now, run_now_section};

// Allocators (when no other bench set them up) and the task system, started once.
void ensure_tasks() {
  if (tasks::initialized()) return;
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  tasks::init();
  tasks::set_frame_hooks(&kRunNow);
  atexit(tasks::shutdown);
}

void BM_messages_4_posters(benchmark::State& state) {
  ensure_tasks();
  constexpr u32 kPosters = 4;
  constexpr u32 kEach = 50000;
  tasks::MessageFn count = [](u32, void*) { ++g_delivered; };
  for (auto _ : state) {
    g_delivered = 0;
    std::atomic<u32> done{0};
    std::vector<std::thread> posters;
    for (u32 t = 0; t < kPosters; ++t)
      posters.emplace_back([&] {
        for (u32 i = 0; i < kEach; ++i) tasks::post_value(tasks::kTargetQueue, 0, i, count);
        done.fetch_add(1);
      });
    while (done.load() < kPosters) tasks::process_messages();
    for (std::thread& p : posters) p.join();
    tasks::process_messages();
    if (g_delivered != kPosters * kEach) state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kPosters * kEach);
  state.counters["rings"] = tasks::ring_count();
}
BENCHMARK(BM_messages_4_posters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_empty_task_set_1000(benchmark::State& state) {
  ensure_tasks();
  auto nothing = [](u32, u32, u32, void*) {};
  for (auto _ : state) tasks::run_wait(nothing, 1000, nullptr);
  state.counters["threads"] = tasks::thread_count();
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_empty_task_set_1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr u32 kSumCount = 16u << 20;

u64 sum_span(const u32* v, u32 start, u32 end) {
  u64 s = 0;
  for (u32 i = start; i < end; ++i) s += v[i];
  return s;
}

std::vector<u32> g_values;
u64 g_expected = 0;

const std::vector<u32>& sum_input() {
  if (g_values.empty()) {
    g_values.resize(kSumCount);
    for (u32 i = 0; i < kSumCount; ++i) g_values[i] = i * 2654435761u >> 7;
    for (u32 v : g_values) g_expected += v;
  }
  return g_values;
}

double g_single_seconds = 0;

void BM_sum_16M_single_thread(benchmark::State& state) {
  const std::vector<u32>& v = sum_input();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    u64 sum = sum_span(v.data(), 0, kSumCount);
    benchmark::DoNotOptimize(sum);
    if (sum != g_expected) state.SkipWithError("single-thread sum differs");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_single_seconds = total / (double)state.iterations();
  state.SetItemsProcessed((int64_t)state.iterations() * kSumCount);
}
BENCHMARK(BM_sum_16M_single_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

struct alignas(64) Partial {
  u64 sum;
};

struct SumJob {
  const u32* values;
  Partial* partial;
};

void sum_job(u32 start, u32 end, u32 thread, void* user) {
  SumJob* job = (SumJob*)user;
  job->partial[thread].sum += sum_span(job->values, start, end);
}

void BM_sum_16M_all_threads(benchmark::State& state) {
  ensure_tasks();
  const std::vector<u32>& v = sum_input();
  std::vector<Partial> partial(tasks::thread_count());
  SumJob job{v.data(), partial.data()};
  double total = 0;
  u64 sum = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (Partial& p : partial) p.sum = 0;
    tasks::run_wait(sum_job, kSumCount, &job);
    sum = 0;
    for (Partial& p : partial) sum += p.sum;
    benchmark::DoNotOptimize(sum);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (sum != g_expected) state.SkipWithError("parallel sum differs");
  double mean = total / (double)state.iterations();
  state.SetItemsProcessed((int64_t)state.iterations() * kSumCount);
  state.counters["threads"] = tasks::thread_count();
  if (g_single_seconds > 0) state.counters["speedup"] = g_single_seconds / mean;
}
BENCHMARK(BM_sum_16M_all_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
