#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"

namespace {

// --smoke: the console report as usual, and every run that errored or reported no items or
// bytes processed is listed at the end, failing the program. The test command runs every
// benchmark once that way (--benchmark_min_time=0), so one that measures nothing cannot pass.
class SmokeReporter : public benchmark::ConsoleReporter {
 public:
  SmokeReporter() : ConsoleReporter(OO_None) {}
  std::vector<std::string> failures;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        failures.push_back(run.benchmark_name() + ": stopped with \"" + run.error_message + "\"");
      } else if (!processed(run, "items_per_second") && !processed(run, "bytes_per_second")) {
        failures.push_back(run.benchmark_name() + ": reported no items or bytes processed");
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static bool processed(const Run& run, const char* counter) {
    auto it = run.counters.find(counter);
    return it != run.counters.end() && it->second.value > 0;
  }
};

}  // namespace

// The engine's allocators are up before any benchmark runs, so each one also runs alone
// (--benchmark_filter); the set-ups that start them themselves find them running.
int main(int argc, char** argv) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  bool smoke = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!smoke) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  SmokeReporter reporter;
  size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const std::string& f : reporter.failures) fprintf(stderr, "vorn_bench --smoke: %s\n", f.c_str());
  if (ran == 0) fprintf(stderr, "vorn_bench --smoke: no benchmark matched\n");
  fprintf(stderr, "vorn_bench --smoke: %zu benchmarks, %zu failed\n", ran, reporter.failures.size());
  return reporter.failures.empty() && ran > 0 ? 0 : 1;
}
