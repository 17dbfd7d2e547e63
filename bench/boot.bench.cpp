// Boot: `vorn run` of a copy of the hello sample from process start to its first tick on the
// null device (goal under 200 ms), beside process start to exit of `true` as the reference; and
// one empty runtime frame beside a bare pass over the tick sections.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

extern char** environ;

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

std::string sibling(const char* name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = 0;
  std::string s = self;
  return s.substr(0, s.rfind('/') + 1) + name;
}

// Seconds from spawn (in folder `cwd` when given) until the child prints `marker` (then it is
// stopped); -1 on failure. The child's output so far is left in `out`.
double spawn_until(const char* exe, char* const* argv, const char* marker, std::string* out_text = nullptr,
                   const char* cwd = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int r = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  double found = -1;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, (size_t)n);
    if (marker && out.find(marker) != std::string::npos) {
      found = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      kill(pid, SIGTERM);
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!marker) found = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (out_text) *out_text = out;
  return found;
}

// A copy of the hello sample in a temporary folder, pointed at the engine module beside the
// executable.
bool copy_hello(const vorn::test::TempDir& dir, const std::string& exe, std::string& project) {
  std::error_code ec;
  project = dir.at("hello");
  std::filesystem::copy(std::string(vorn::test::source_root()) + "/samples/hello", project,
                        std::filesystem::copy_options::recursive, ec);
  if (ec) return false;
  std::filesystem::remove_all(project + "/.vorn", ec);
  std::filesystem::remove_all(project + "/vorn.project/logs", ec);
  std::ofstream vn(project + "/vorn.project/vorn.vn");
  vn << "path = \"" << exe.substr(0, exe.rfind('/')) << "\"\n";
  return (bool)vn;
}

void BM_boot_to_first_frame_null_device(benchmark::State& state) {
  // The child runs on SDL's dummy drivers; the benchmarks after this one get the process's own.
  const char* drivers[2] = {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"};
  std::string kept[2];
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = getenv(drivers[i]);
    had[i] = v != nullptr;
    kept[i] = v ? v : "";
    setenv(drivers[i], "dummy", 1);
  }
  std::string exe = sibling("vorn");
  vorn::test::TempDir dir;
  std::string project;
  char* argv[] = {(char*)exe.c_str(), (char*)"run", (char*)"--no-log-file", nullptr};
  const char* marker = "hello / first tick";
  double in_process = 0;
  int n = 0, reached = 0;
  std::string out;
  // The first run builds the copy's assets; the measured runs start from what it left.
  if (!copy_hello(dir, exe, project)) {
    state.SkipWithError("the hello sample could not be copied");
  } else if (spawn_until(exe.c_str(), argv, marker, &out, project.c_str()) < 0) {
    state.SkipWithError(("vorn did not reach its first tick: " + out.substr(out.size() > 400 ? out.size() - 400 : 0)).c_str());
  } else {
    for (auto _ : state) {
      double s = spawn_until(exe.c_str(), argv, marker, &out, project.c_str());
      if (s < 0) {
        state.SkipWithError("vorn did not reach its first tick");
        break;
      }
      state.SetIterationTime(s);
      ++reached;
      // The engine's own figure: from its clock start to the line before the first frame.
      size_t at = out.find("boot / took ");
      if (at != std::string::npos) {
        in_process += atof(out.c_str() + at + strlen("boot / took ")) * 1000.0;
        ++n;
      }
    }
  }
  state.counters["goal_ms"] = 200;
  state.counters["engine_clock_ms"] = n ? in_process / n : -1;
  state.SetItemsProcessed(reached);
  for (int i = 0; i < 2; ++i) {
    if (had[i]) setenv(drivers[i], kept[i].c_str(), 1);
    else unsetenv(drivers[i]);
  }
}
BENCHMARK(BM_boot_to_first_frame_null_device)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Reference: spawning a process that exits at once.
void BM_spawn_reference_true(benchmark::State& state) {
  char* argv[] = {(char*)"/bin/true", nullptr};
  for (auto _ : state) state.SetIterationTime(spawn_until("/bin/true", argv, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_spawn_reference_true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void ensure_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  runtime::setup_logging("--no-log-stdout");
  if (!strings::initialized()) strings::init();
  if (!tasks::initialized()) tasks::init();
  plot::init();
  settings::init();
  runtime::init_clock();
  frame::init_ticks();
  plot::define(core::id32("engine.tick.duration"), plot::kNormal, 120, core::id32("ms"));
  plot::define(core::id32("engine.frame.delta"), plot::kNormal, 120, core::id32("ms"));
  wire::init();
  profiler::init_capture();
}

void BM_empty_frame(benchmark::State& state) {
  ensure_runtime();
  for (auto _ : state) runtime::frame();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_empty_frame)->Unit(benchmark::kMicrosecond);

// Reference: the tick sections alone, without the frame's own steps.
void BM_empty_tick_sections(benchmark::State& state) {
  ensure_runtime();
  for (auto _ : state) runtime::tick_callbacks(1.0 / 60.0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_empty_tick_sections)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
