// Script VM run speed: each program runs on a fresh VM beside the same program
// under lua5.4 (a child process, timed as a whole) in the same run; the Lua rows
// are skipped ("n/a") when lua5.4 is not installed. Also VM creation with the
// core library (target: under 10 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" {
#include "core/runtime/lib/wren/wren.h"
}

#include "bench/wren_programs.h"

namespace {

using vorn_bench::Program;
using vorn_bench::kPrograms;

void BM_WrenProgram(benchmark::State& state) {
  const Program& program = kPrograms[state.range(0)];
  state.SetLabel(program.name);
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    WrenInterpretResult result = wrenInterpret(vm, "bench", program.wren);
    if (result != WREN_RESULT_SUCCESS) state.SkipWithError("script failed");
    wrenFreeVM(vm);
  }
}

bool haveLua() { return system("command -v lua5.4 > /dev/null 2>&1") == 0; }

void BM_LuaProgram(benchmark::State& state) {
  const Program& program = kPrograms[state.range(0)];
  state.SetLabel(program.name);
  if (!haveLua()) {
    state.SkipWithError("n/a: lua5.4 is not installed");
    return;
  }
  char path[] = "/tmp/vorn_bench_XXXXXX.lua";
  int fd = mkstemps(path, 4);
  if (fd < 0) {
    state.SkipWithError("cannot write the Lua program");
    return;
  }
  FILE* file = fdopen(fd, "w");
  fputs(program.lua, file);
  fclose(file);
  std::string command = std::string("lua5.4 ") + path;
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("lua5.4 failed");
  }
  unlink(path);
}

void BM_WrenNewVM(benchmark::State& state) {
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    benchmark::DoNotOptimize(vm);
    wrenFreeVM(vm);
  }
}

}  // namespace

BENCHMARK(BM_WrenProgram)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaProgram)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrenNewVM)->Unit(benchmark::kMillisecond);
