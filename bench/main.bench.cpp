#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The checks of --smoke over the runs of one program: every run that errored or reported no
// items or bytes processed fails, and so does a benchmark that takes a size (its first
// argument named "n", `->ArgName("n")` or the first of `->ArgNames`) run at two sizes whose
// item count per iteration (bytes where it reports no items) does not grow with the size: a
// constant count measures a fixed amount of work whatever it was asked for. Runs that differ
// in any other argument are not compared with each other; an unnamed first argument may be a
// mode or a variant, and is not read as a size.
class SmokeChecks {
 public:
  std::vector<std::string> failures;

  void add(const Run& run) {
    if (run.run_type != Run::RT_Iteration) return;
    if (run.error_occurred) {
      failures.push_back(run.benchmark_name() + ": stopped with \"" + run.error_message + "\"");
      return;
    }
    const double items = processed(run, "items_per_second"), bytes = processed(run, "bytes_per_second");
    if (items <= 0 && bytes <= 0) {
      failures.push_back(run.benchmark_name() + ": reported no items or bytes processed");
      return;
    }
    const std::string& args = run.run_name.args;
    const size_t cut = args.find('/');
    const std::string first = args.substr(0, cut);
    if (first.rfind("n:", 0) != 0 || first.size() < 3 || run.iterations <= 0) return;
    const std::string size = first.substr(2);
    const std::string rest = cut == std::string::npos ? std::string() : args.substr(cut);
    Sized& s = sized_[run.run_name.function_name + rest + "|" + run.run_name.time_type + "|" + run.run_name.threads];
    s.family = run.run_name.function_name;
    s.counts.push_back({std::strtoll(size.c_str(), nullptr, 10), per_iteration(run, items > 0 ? items : bytes)});
  }

  // The size failures, once every run was added.
  void finish() {
    for (auto& [key, s] : sized_) {
      std::sort(s.counts.begin(), s.counts.end());
      for (size_t i = 1; i < s.counts.size(); ++i) {
        const Count& a = s.counts[i - 1];
        const Count& b = s.counts[i];
        if (a.size == b.size || b.count > a.count * (1.0 + 1e-9)) continue;
        char line[512];
        snprintf(line, sizeof(line), "%s: %.6g processed an iteration at size %lld and %.6g at size %lld (the count does not follow the size)",
                 s.family.c_str(), a.count, (long long)a.size, b.count, (long long)b.size);
        failures.push_back(line);
      }
    }
    sized_.clear();
  }

 private:
  struct Count {
    long long size;
    double count;
    bool operator<(const Count& o) const { return size < o.size; }
  };
  struct Sized {
    std::string family;
    std::vector<Count> counts;
  };
  std::map<std::string, Sized> sized_;

  static double processed(const Run& run, const char* counter) {
    auto it = run.counters.find(counter);
    return it != run.counters.end() ? it->second.value : 0.0;
  }
  // A rate counter's count an iteration: the rate times the time it was taken over (manual and
  // real time for benchmarks timed so, CPU time otherwise).
  static double per_iteration(const Run& run, double rate) {
    const double seconds = run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
    return rate * seconds / (double)run.iterations;
  }
};

// --smoke: the console report as usual, and every failure of SmokeChecks is listed at the end,
// failing the program. The test command runs every benchmark once that way
// (--benchmark_min_time=0), so one that measures nothing, or the same thing at every size,
// cannot pass.
class SmokeReporter : public benchmark::ConsoleReporter {
 public:
  SmokeReporter() : ConsoleReporter(OO_None) {}
  SmokeChecks checks;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) checks.add(run);
    ConsoleReporter::ReportRuns(runs);
  }
};

// --smoke-self-test: SmokeChecks over a fixture of runs as a program's reporter receives them
// (each of two iterations): a benchmark reporting a constant count at two sizes fails, one
// whose count follows its size passes, and so do runs that differ only in a later argument or
// in a first argument that is not a size.
int smoke_self_test() {
  auto run = [](const char* family, const char* args, const char* time_type, double items, double bytes) {
    Run r;
    r.run_name.function_name = family;
    r.run_name.args = args;
    r.run_name.time_type = time_type;
    r.iterations = 2;
    r.cpu_accumulated_time = 1.0;
    r.real_accumulated_time = time_type[0] ? 4.0 : 3.0;
    const double seconds = time_type[0] ? 4.0 : 1.0;
    if (items > 0) r.counters["items_per_second"] = benchmark::Counter(items * 2 / seconds);
    if (bytes > 0) r.counters["bytes_per_second"] = benchmark::Counter(bytes * 2 / seconds);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    std::vector<std::string> failing;  // the families that must fail, in order
  };
  const std::vector<Case> cases = {
      {"a constant count at two sizes",
       {run("BM_Constant", "n:1000", "", 1, 0), run("BM_Constant", "n:10000", "", 1, 0)},
       {"BM_Constant"}},
      {"a constant count in manual time",
       {run("BM_Manual", "n:10000", "manual_time", 64, 0), run("BM_Manual", "n:1000", "manual_time", 64, 0)},
       {"BM_Manual"}},
      {"a count falling as the size grows",
       {run("BM_Falls", "n:10", "", 0, 100), run("BM_Falls", "n:20", "", 0, 50)},
       {"BM_Falls"}},
      {"the count of a third size stuck",
       {run("BM_Third", "n:1", "", 1, 0), run("BM_Third", "n:2", "", 2, 0), run("BM_Third", "n:4", "", 2, 0)},
       {"BM_Third"}},
      {"counts following their sizes",
       {run("BM_Follows", "n:1000", "", 1000, 0), run("BM_Follows", "n:10000", "", 10000, 0),
        run("BM_Bytes", "n:8", "real_time", 0, 8), run("BM_Bytes", "n:64", "real_time", 0, 64)},
       {}},
      {"a later argument, or a first argument that is not a size",
       {run("BM_Mode", "n:1000/0", "", 1000, 0), run("BM_Mode", "n:1000/1", "", 1000, 0),
        run("BM_Program", "program:0", "", 1, 0), run("BM_Program", "program:1", "", 1, 0),
        run("BM_Variant", "0", "", 1, 0), run("BM_Variant", "1", "", 1, 0),
        run("BM_One", "n:50000", "", 1, 0)},
       {}},
  };
  int wrong = 0;
  for (const Case& c : cases) {
    SmokeChecks checks;
    for (const Run& r : c.runs) checks.add(r);
    checks.finish();
    bool ok = checks.failures.size() == c.failing.size();
    for (size_t i = 0; ok && i < c.failing.size(); ++i) ok = checks.failures[i].rfind(c.failing[i] + ":", 0) == 0;
    fprintf(stderr, "vorn_bench --smoke-self-test: %s: %s\n", c.name, ok ? "as expected" : "WRONG");
    for (const std::string& f : checks.failures) fprintf(stderr, "  %s\n", f.c_str());
    if (!ok) ++wrong;
  }
  return wrong == 0 ? 0 : 1;
}

}  // namespace

// The engine's allocators are up before any benchmark runs, so each one also runs alone
// (--benchmark_filter); the set-ups that start them themselves find them running.
int main(int argc, char** argv) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  bool smoke = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke-self-test") == 0) return smoke_self_test();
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
  reporter.checks.finish();
  const std::vector<std::string>& failures = reporter.checks.failures;
  for (const std::string& f : failures) fprintf(stderr, "vorn_bench --smoke: %s\n", f.c_str());
  if (ran == 0) fprintf(stderr, "vorn_bench --smoke: no benchmark matched\n");
  fprintf(stderr, "vorn_bench --smoke: %zu benchmarks, %zu failed\n", ran, failures.size());
  return failures.empty() && ran > 0 ? 0 : 1;
}
