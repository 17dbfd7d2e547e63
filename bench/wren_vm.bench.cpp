// Script VM run speed: each program runs on a fresh VM beside the same program
// under lua5.4 in the same run; the Lua rows are skipped ("n/a") when lua5.4 is not
// installed. Both sides time the same work in CPU time: compiling and running the
// program (the Wren VM is made and freed outside the timing; the Lua program is
// loaded and run between two os.clock() reads in the child, which prints the span).
// Also VM creation with the core library (target: under 10 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

extern "C" {
#include "core/runtime/lib/wren/wren.h"
}

#include "bench/wren_programs.h"

namespace {

using vorn_bench::Program;
using vorn_bench::kPrograms;

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void BM_WrenProgram(benchmark::State& state) {
  const Program& program = kPrograms[state.range(0)];
  state.SetLabel(program.name);
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    double start = thread_seconds();
    WrenInterpretResult result = wrenInterpret(vm, "bench", program.wren);
    state.SetIterationTime(thread_seconds() - start);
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
  fputs("local src = [==[\n", file);
  fputs(program.lua, file);
  fputs("]==]\nlocal t0 = os.clock()\nassert(load(src))()\n"
        "io.write(string.format('%.9f', os.clock() - t0))\n",
        file);
  fclose(file);
  std::string command = std::string("lua5.4 ") + path;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    double seconds = -1.0;
    if (!child || fscanf(child, "%lf", &seconds) != 1) seconds = -1.0;
    if (child && pclose(child) != 0) seconds = -1.0;
    if (seconds < 0.0) {
      state.SkipWithError("lua5.4 failed");
      break;
    }
    state.SetIterationTime(seconds);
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

BENCHMARK(BM_WrenProgram)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaProgram)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrenNewVM)->Unit(benchmark::kMillisecond);
