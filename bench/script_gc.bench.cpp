// Script collector: marking 1M live objects serially beside the parallel mark on 1, 2 and 4
// workers, and the main thread's cost per frame step while the background worker sweeps.
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.tasks.scheduler.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

struct Heap {
  WrenVM* vm = nullptr;
  Heap() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    if (!core::alloc()) core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!tasks::initialized()) tasks::init();
    if (runtime::now() == 0.0) runtime::init_clock();
    script::gc::init(vn::default_allocator());
    script::gc::set_ready_flag(true);
    script::gc::set_pin_code(false);
    WrenConfiguration config;
    script::configure(config);
    config.traceFn = nullptr;
    config.initialHeapSize = (u64)1 << 40;
    vm = wrenNewVM(&config);
    // 1,000 lists of 1,000 one-element lists: a million live objects.
    wrenInterpret(vm, "bench", "var Live = []\n"
                               "for (i in 0...1000) {\n"
                               "  var row = []\n"
                               "  for (j in 0...1000) row.add([j])\n"
                               "  Live.add(row)\n"
                               "}\n");
  }
  ~Heap() {
    script::gc::shutdown(vm);
    wrenFreeVM(vm);
  }
  void finish() {
    while (script::gc::state() != script::gc::kIdle) {
      script::gc::sweep_step(vm);
      script::gc::free_step(vm);
    }
  }
};

// Processor time of every thread of the process, in seconds.
double process_cpu() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

Heap& heap() {
  static Heap h;
  return h;
}

void mark(benchmark::State& state, bool parallel, int workers) {
  Heap& h = heap();
  script::gc::set_parallel_mark(parallel);
  script::gc::set_mark_workers(workers);
  script::gc::set_background_sweep(true);
  double best = 1e9, cpu = 0.0;
  for (auto _ : state) {
    script::gc::start_cycle(h.vm);
    double cpu_start = process_cpu();
    double start = runtime::now();
    script::gc::mark_step(h.vm);
    double took = runtime::now() - start;
    cpu += process_cpu() - cpu_start;
    state.SetIterationTime(took);
    best = took < best ? took : best;
    h.finish();
  }
  // The machine is shared: the best iteration shows the mark with the least interference,
  // and the processor time of all threads what the mark cost beside the serial one.
  state.counters["best_ms"] = best * 1000.0;
  state.counters["cpu_ms_all_threads"] = cpu * 1000.0 / (double)state.iterations();
  state.counters["workers"] = script::gc::mark_workers_used();
  state.counters["live_MB"] = (double)h.vm->bytesAllocated / 1e6;
  state.SetBytesProcessed(state.iterations() * (int64_t)h.vm->bytesAllocated);
}

void BM_GcMark1MSerial(benchmark::State& state) { mark(state, false, 0); }
void BM_GcMark1MParallel1(benchmark::State& state) { mark(state, true, 1); }
void BM_GcMark1MParallel2(benchmark::State& state) { mark(state, true, 2); }
void BM_GcMark1MParallel4(benchmark::State& state) { mark(state, true, 4); }
BENCHMARK(BM_GcMark1MSerial)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GcMark1MParallel1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GcMark1MParallel2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GcMark1MParallel4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// What handing a mark to 4 workers costs without any marking: until all 4 ranges run at
// once (the workers are awake), and the wait for them. Registered only where the task pool
// gets 4 threads (one per processor the process may use): on fewer the 4 ranges never run at once.
void BM_GcMarkWakeup4(benchmark::State& state) {
  heap();
  if (tasks::thread_count() < 4) {
    state.SkipWithError("fewer than 4 task threads");
    return;
  }
  std::atomic<u32> running{0};
  for (auto _ : state) {
    running.store(0);
    tasks::run_wait(
        [](u32, u32, u32, void* user) {
          auto& count = *static_cast<std::atomic<u32>*>(user);
          count.fetch_add(1);
          while (count.load() < 4) std::this_thread::yield();
        },
        4, &running);
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
const bool kWakeupRegistered = tasks::sched::processor_count() >= 4 &&
                                benchmark::RegisterBenchmark("BM_GcMarkWakeup4", BM_GcMarkWakeup4)
                                    ->Unit(benchmark::kMicrosecond)
                                    ->Iterations(200);

// A frame step while the worker sweeps: what the main thread pays (a flag read, or a
// resubmission of the next run).
void BM_GcFrameStepWhileWorkerSweeps(benchmark::State& state) {
  Heap& h = heap();
  script::gc::set_parallel_mark(true);
  script::gc::set_mark_workers(0);
  script::gc::set_background_sweep(true);
  script::gc::set_background_ms(0.5);
  double total = 0.0, longest = 0.0;
  u64 steps = 0, over = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Garbage for the worker: a million unreachable lists besides the live ones.
    wrenInterpret(h.vm, "bench", "{\n  var g = []\n  for (i in 0...1000000) g.add([i])\n}\n");
    script::gc::start_cycle(h.vm);
    script::gc::mark_step(h.vm);
    state.ResumeTiming();
    while (script::gc::state() == script::gc::kSweeping) {
      double start = runtime::now();
      script::gc::sweep_step(h.vm);
      double took = runtime::now() - start;
      total += took;
      longest = took > longest ? took : longest;
      if (took > 0.05e-3) over++;
      steps++;
    }
    state.PauseTiming();
    h.finish();
    state.ResumeTiming();
  }
  state.counters["main_ms_per_step"] = steps ? total * 1000.0 / (double)steps : 0.0;
  state.counters["main_ms_max_step"] = longest * 1000.0;
  state.counters["steps"] = (double)steps;
  state.counters["steps_over_0.05ms"] = (double)over;
  script::gc::set_background_ms(8.0);
  state.SetItemsProcessed((int64_t)steps);
}
BENCHMARK(BM_GcFrameStepWhileWorkerSweeps)->Unit(benchmark::kMillisecond)->Iterations(3);

}}  // namespace VORN_UNIT
