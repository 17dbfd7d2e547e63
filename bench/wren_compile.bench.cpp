// Compile speed of script source in MB/s (target: at least 5 MB/s), beside a plain
// byte scan of the same text as a reference in the same run.

#include <benchmark/benchmark.h>

#include <string>

extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

// A module of 16 classes (about 13 KB) with methods, loops, strings and maps; a
// module of that size keeps the linear symbol searches at their usual cost.
std::string makeSource() {
  std::string source;
  for (int i = 0; i < 16; i++) {
    std::string n = std::to_string(i);
    source += "class Thing" + n + " {\n"
              "  var count = 0\n"
              "  var items: List = []\n"
              "  construct new(a, b) {\n"
              "    _a = a\n"
              "    _b = b\n"
              "  }\n"
              "  sum(list) {\n"
              "    var total = 0\n"
              "    for (x in list) {\n"
              "      if (x > 10 && x < 100) total = total + x * 2 else total = total - 1\n"
              "    }\n"
              "    return total\n"
              "  }\n"
              "  describe { \"thing %(_a) and %(_b) with \" + count.toString }\n"
              "  static make() { Thing" + n + ".new(1, {\"key\": [1, 2, 3], \"other\": 0f1.5}) }\n"
              "}\n"
              "var value" + n + " = Thing" + n + ".make().sum([1, 2, 3]) // a comment\n";
  }
  return source;
}

void BM_WrenCompile(benchmark::State& state) {
  std::string source = makeSource();
  constexpr int kModules = 64;
  for (auto _ : state) {
    // A fresh VM per round, so that the retained modules of earlier rounds add no collections.
    state.PauseTiming();
    WrenVM* vm = wrenNewVM(nullptr);
    int module = 0;
    state.ResumeTiming();
    // Fresh modules each time: module variables may be defined only once.
    for (int m = 0; m < kModules; m++) {
      std::string name = "bench" + std::to_string(module++);
      ObjClosure* closure = wrenCompileSource(vm, name.c_str(), source.c_str(), false, false);
      benchmark::DoNotOptimize(closure);
    }
    state.PauseTiming();
    wrenFreeVM(vm);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kModules * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_WrenCompile)->Unit(benchmark::kMillisecond);

// Reference: one pass over the same bytes counting newlines.
void BM_WrenCompileReferenceScan(benchmark::State& state) {
  std::string source = makeSource();
  for (auto _ : state) {
    size_t lines = 0;
    for (char c : source) lines += c == '\n';
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_WrenCompileReferenceScan)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
