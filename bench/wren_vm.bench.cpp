// Script VM run speed: each program of bench/wren_programs.h runs on a fresh VM beside its Lua
// counterpart under lua5.4, and under LuaJIT's interpreter (luajit -joff), in the same run; a
// Lua row is registered only when CMake found its interpreter and the program has a Lua
// counterpart. Both sides time the same work in CPU time: a program that prints an "elapsed: "
// line (the VM's own benchmark suite) times its measured part itself, on both sides, and that
// span is the iteration's time; any other program is timed whole (compiling and running it; the
// Wren VM is made and freed outside the timing, the Lua program is loaded and run between two
// os.clock() reads in the child). What each side prints before the elapsed line must be the
// program's expected result, or the row stops with the difference.
// BM_WrenWholeVM times a VM's whole life (wrenNewVM, wrenInterpret, wrenFreeVM) in the
// same thread CPU time, beside the wrenInterpret part of the same run; the "whole/script"
// counter is their ratio, so what making and freeing the VM cost shows as its excess over 1.
// Also VM creation with the core library (target: under 10 ms), emptying maps of
// 100k-400k keys in both orders (linear in the size), and the full collection of a VM
// that ran an empty program (the fixed cost of each collection), and a string repeated
// 65,536 and 1,048,576 times (linear in the bytes made).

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

namespace { namespace VORN_UNIT {

using vorn_bench::Program;

const Program& programAt(int64_t index) { return vorn_bench::programs()[(size_t)index]; }

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void collectOutput(WrenVM* vm, const char* text, int newline) {
  std::string* out = (std::string*)wrenGetUserData(vm);
  *out += text;
  if (newline) *out += '\n';
}

void collectError(WrenVM* vm, WrenErrorType, const char* module, int line, const char* message) {
  std::string* out = (std::string*)wrenGetUserData(vm);
  *out += std::string("[error ") + (module ? module : "") + ":" + std::to_string(line) + "] " + message + "\n";
}

// A VM whose System.print output and errors go into *out.
WrenVM* newCapturingVM(std::string* out) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.writeFn = collectOutput;
  config.errorFn = collectError;
  config.userData = out;
  return wrenNewVM(&config);
}

// The iteration's time from a program's output (its elapsed line, else `whole`), or an error
// when the result is not the expected one.
bool programTime(benchmark::State& state, const Program& program, const std::string& output, double whole,
                 const char* side, double* seconds) {
  std::string result;
  double elapsed = -1.0;
  if (!vorn_bench::splitElapsed(output, &result, &elapsed) || result != program.expected) {
    state.SkipWithError((std::string(side) + " printed \"" + output + "\", expected \"" + program.expected + "\"").c_str());
    return false;
  }
  *seconds = elapsed >= 0.0 ? elapsed : whole;
  return true;
}

void BM_WrenProgram(benchmark::State& state) {
  const Program& program = programAt(state.range(0));
  state.SetLabel(program.name);
  for (auto _ : state) {
    std::string output;
    WrenVM* vm = newCapturingVM(&output);
    double start = thread_seconds();
    WrenInterpretResult result = wrenInterpret(vm, "bench", program.wren.c_str());
    double whole = thread_seconds() - start;
    wrenFreeVM(vm);
    if (result != WREN_RESULT_SUCCESS) return state.SkipWithError(("script failed: " + output).c_str());
    double seconds = 0.0;
    if (!programTime(state, program, output, whole, "wren", &seconds)) return;
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WrenWholeVM(benchmark::State& state) {
  const Program& program = programAt(state.range(0));
  state.SetLabel(program.name);
  double script = 0.0;
  double whole = 0.0;
  for (auto _ : state) {
    double start = thread_seconds();
    WrenVM* vm = wrenNewVM(nullptr);
    double scriptStart = thread_seconds();
    WrenInterpretResult result = wrenInterpret(vm, "bench", program.wren.c_str());
    double scriptEnd = thread_seconds();
    wrenFreeVM(vm);
    double end = thread_seconds();
    if (result != WREN_RESULT_SUCCESS) state.SkipWithError("script failed");
    state.SetIterationTime(end - start);
    script += scriptEnd - scriptStart;
    whole += end - start;
  }
  double iterations = (double)state.iterations();
  if (iterations > 0 && script > 0.0) {
    state.counters["script_ms"] = script * 1e3 / iterations;
    state.counters["whole_ms"] = whole * 1e3 / iterations;
    state.counters["whole/script"] = whole / script;
  }
  state.SetItemsProcessed(state.iterations());
}

#ifdef VORN_BENCH_LUA_EXE
// Runs a Lua chunk under lua5.4 (or the interpreter given, with its options) once per
// iteration. The child loads and runs the chunk between two os.clock() reads and prints the
// span last, on a line of its own ("vorn_bench: <seconds>"); what the chunk printed comes
// before it. The iteration's time is the chunk's own elapsed line when it prints one, else
// the span, divided by per (per > 1 when the chunk repeats the measured work per times).
// Without a program, the chunk's output is not checked.
void runLua(benchmark::State& state, const std::string& chunk, int per = 1, const char* interpreter = VORN_BENCH_LUA_EXE,
            const char* options = "", const Program* program = nullptr) {
  char path[] = "/tmp/vorn_bench_XXXXXX.lua";
  int fd = mkstemps(path, 4);
  if (fd < 0) {
    state.SkipWithError("cannot write the Lua program");
    return;
  }
  FILE* file = fdopen(fd, "w");
  fputs("local src = [==[\n", file);
  fputs(chunk.c_str(), file);
  fputs("]==]\nlocal t0 = os.clock()\nassert(load(src))()\n"
        "io.write(string.format('vorn_bench: %.9f\\n', os.clock() - t0))\n",
        file);
  fclose(file);
  std::string command = std::string(interpreter) + " " + options + " " + path;
  int64_t runs = 0;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while (child && (got = fread(buffer, 1, sizeof(buffer), child)) > 0) output.append(buffer, got);
    bool ok = child && pclose(child) == 0;
    // The wrapper's own timing line comes last.
    std::string printed;
    double seconds = -1.0;
    if (ok && vorn_bench::splitElapsed(output, &printed, &seconds, "vorn_bench: ")) output = printed;
    if (seconds < 0.0) {
      state.SkipWithError((std::string(interpreter) + " failed").c_str());
      break;
    }
    if (program && !programTime(state, *program, output, seconds, interpreter, &seconds)) break;
    state.SetIterationTime(seconds / per);
    ++runs;
  }
  state.SetItemsProcessed(runs * per);
  unlink(path);
}

// The programs with a Lua counterpart, as the benchmark's argument.
void luaPrograms(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < vorn_bench::programCount(); ++i) {
    if (!programAt(i).lua.empty()) b->Arg(i);
  }
}

void BM_LuaProgram(benchmark::State& state) {
  const Program& program = programAt(state.range(0));
  state.SetLabel(program.name);
  runLua(state, program.lua, 1, VORN_BENCH_LUA_EXE, "", &program);
}

#ifdef VORN_BENCH_LUAJIT_EXE
// The same under LuaJIT 2.1 with its compiler off: the interpreter the VM's loops compare with.
void BM_LuaJITInterpreterProgram(benchmark::State& state) {
  const Program& program = programAt(state.range(0));
  state.SetLabel(program.name);
  runLua(state, program.lua, 1, VORN_BENCH_LUAJIT_EXE, "-joff", &program);
}
#endif
#endif

// Emptying a map of range(0) number keys, oldest key first (range(1) 0) or newest first
// (1); the time covers filling and emptying, so it grows linearly when removal is constant.
std::string mapRemoveWren(int64_t n, bool newestFirst) {
  std::string count = std::to_string(n);
  std::string removal = newestFirst ? "  var i = " + count + " - 1\n  while (i >= 0) {\n    m.remove(i)\n    i = i - 1\n  }\n"
                                    : "  for (i in 0..." + count + ") m.remove(i)\n";
  return "{\n  var m = {}\n  for (i in 0..." + count + ") m[i] = i\n" + removal +
         "  if (m.count != 0) Fiber.abort(\"not empty\")\n}\n";
}

// Runs source in a fresh VM each iteration, timing the interpretation alone.
void interpretEachIteration(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    double start = thread_seconds();
    WrenInterpretResult result = wrenInterpret(vm, "bench", source.c_str());
    state.SetIterationTime(thread_seconds() - start);
    if (result != WREN_RESULT_SUCCESS) state.SkipWithError("script failed");
    wrenFreeVM(vm);
  }
}

const char* mapRemoveLabel(bool newestFirst) { return newestFirst ? "newest first" : "oldest first"; }

void BM_WrenMapRemove(benchmark::State& state) {
  bool newestFirst = state.range(1) != 0;
  state.SetLabel(mapRemoveLabel(newestFirst));
  std::string source = mapRemoveWren(state.range(0), newestFirst);
  interpretEachIteration(state, source);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A string repeated n times (`"ab" * n`): linear in the bytes made.
void BM_WrenStringRepeat(benchmark::State& state) {
  std::string source = "var s = \"ab\" * " + std::to_string(state.range(0)) +
                       "\nif (s.byteCount_ != " + std::to_string(2 * state.range(0)) + ") Fiber.abort(\"short\")\n";
  interpretEachIteration(state, source);
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}

#ifdef VORN_BENCH_LUA_EXE
std::string mapRemoveLua(int64_t n, bool newestFirst) {
  std::string last = std::to_string(n - 1);
  std::string removal = newestFirst ? "for i = " + last + ", 0, -1 do m[i * 1.0 + 0.5] = nil end\n"
                                    : "for i = 0, " + last + " do m[i * 1.0 + 0.5] = nil end\n";
  return "local m = {}\nfor i = 0, " + last + " do m[i * 1.0 + 0.5] = i end\n" + removal;
}

void BM_LuaMapRemove(benchmark::State& state) {
  bool newestFirst = state.range(1) != 0;
  state.SetLabel(mapRemoveLabel(newestFirst));
  runLua(state, mapRemoveLua(state.range(0), newestFirst));
  // One run empties range(0) keys, as the Wren row counts them.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
#endif

// A full collection of a VM that ran an empty program: the fixed cost every collection
// pays for the core library's heap. The Lua row collects a fresh state likewise, in
// batches of kCollections per child (a fixed number of children).
constexpr int kCollections = 1000;

void BM_WrenFullCollectEmpty(benchmark::State& state) {
  WrenVM* vm = wrenNewVM(nullptr);
  if (wrenInterpret(vm, "bench", "") != WREN_RESULT_SUCCESS) state.SkipWithError("script failed");
  for (auto _ : state) {
    double start = thread_seconds();
    wrenCollectGarbage(vm);
    state.SetIterationTime(thread_seconds() - start);
  }
  state.SetItemsProcessed(state.iterations());
  wrenFreeVM(vm);
}

#ifdef VORN_BENCH_LUA_EXE
void BM_LuaFullCollectEmpty(benchmark::State& state) {
  runLua(state, "for i = 1, " + std::to_string(kCollections) + " do collectgarbage(\"collect\") end\n", kCollections);
}
#endif

void BM_WrenNewVM(benchmark::State& state) {
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    benchmark::DoNotOptimize(vm);
    wrenFreeVM(vm);
  }
  state.SetItemsProcessed(state.iterations());
}


BENCHMARK(BM_WrenProgram)->DenseRange(0, vorn_bench::programCount() - 1)->ArgName("program")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrenWholeVM)
    ->Arg(vorn_bench::programIndex("fibers"))
    ->Arg(vorn_bench::programIndex("binary_trees"))
    ->ArgName("program")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#ifdef VORN_BENCH_LUA_EXE
BENCHMARK(BM_LuaProgram)->Apply(luaPrograms)->ArgName("program")->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
#ifdef VORN_BENCH_LUAJIT_EXE
BENCHMARK(BM_LuaJITInterpreterProgram)
    ->Apply(luaPrograms)
    ->ArgName("program")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WrenMapRemove)
    ->ArgsProduct({{100000, 200000, 400000}, {0, 1}})
    ->ArgNames({"n", "order"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#ifdef VORN_BENCH_LUA_EXE
BENCHMARK(BM_LuaMapRemove)
    ->ArgsProduct({{100000, 200000, 400000}, {0, 1}})
    ->ArgNames({"n", "order"})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WrenStringRepeat)->Arg(1 << 16)->Arg(1 << 20)->ArgName("n")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrenFullCollectEmpty)->UseManualTime()->Unit(benchmark::kMicrosecond);
#ifdef VORN_BENCH_LUA_EXE
BENCHMARK(BM_LuaFullCollectEmpty)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_WrenNewVM)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
