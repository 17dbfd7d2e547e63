#include <benchmark/benchmark.h>

#include "core/runtime/core/vn/memory.h"

// The engine's allocators are up before any benchmark runs, so each one also runs alone
// (--benchmark_filter); the set-ups that start them themselves find them running.
int main(int argc, char** argv) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
