#pragma once

// Projects in tests: the engine's module folder beside the executable, small file helpers, and
// whole runs of this executable on a project folder as child processes (headless, on the null
// render device), with their output collected.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::script::project_testing {

using vorn::io::testing::TempDir;

inline int g_quits = 0;
inline void count_quit(int) { ++g_quits; }

// A VM configured like the host's, with the asset module and the string table started when
// start-up did not; runtime errors are counted instead of ending the process. The default
// database is put back afterwards.
struct BootVM {
  bool owned_strings = !vorn::strings::initialized();
  bool owned_assets = !vorn::assets::initialized();
  u32 saved_default = 0;
  WrenVM* vm = nullptr;
  int next = 0;

  BootVM() {
    if (owned_strings) vorn::strings::init();
    if (owned_assets) vorn::assets::init();
    saved_default = vorn::assets::db::get_default();
    g_quits = 0;
    set_quit_fn(count_quit);
    WrenConfiguration config;
    configure(config);
    vm = wrenNewVM(&config);
  }
  ~BootVM() {
    io::release_vm(vm);
    wrenFreeVM(vm);
    set_quit_fn(nullptr);
    vorn::assets::db::set_default(saved_default);
    if (owned_assets) vorn::assets::shutdown();
    if (owned_strings) vorn::strings::shutdown();
  }
  // The text form of the last line's value after the lines before it ran, in a fresh module;
  // "<error: ...>" with the fiber's error.
  // Top-level code of the module goes in preamble.
  std::string eval(const std::string& lines, const std::string& preamble = "") {
    std::string module = "boot_test_" + std::to_string(next++);
    size_t last = lines.rfind('\n');
    std::string body = last == std::string::npos ? "" : lines.substr(0, last + 1);
    std::string value = last == std::string::npos ? lines : lines.substr(last + 1);
    std::string source = "import \"vorn/io\" for IO, Flags\n" + preamble + "var F = Fiber.new {\n" + body +
                         "return (" + value +
                         ").toString\n}\nvar R = F.try()\nif (F.error != null) R = \"<error: %(F.error)>\"\n";
    if (wrenInterpret(vm, module.c_str(), source.c_str()) != WREN_RESULT_SUCCESS) return "<compile or runtime error>";
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), "R", 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : "<not a string>";
  }
};

// The running version, as the stored version module says it.
inline std::string running_version() {
  const char* source = builtin_module_source("version.wren", nullptr);
  const char* open = source ? strchr(source, '"') : nullptr;
  const char* close = open ? strchr(open + 1, '"') : nullptr;
  return close ? std::string(open + 1, close) : std::string();
}

// The engine's module folder beside the executable.
inline std::string engine_module_folder() {
  const char* app = vorn::io::app_directory();
  return std::string(app ? app : "") + "modules/vorn/" + running_version();
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Writes a file, making its folders first.
inline bool put(const std::string& path, const std::string& text) {
  vorn::io::make_parent_directory(path.c_str());
  return vorn::io::write_file(path.c_str(), text.data(), text.size());
}

struct ChildRun {
  int exit_code = -1;  // -1 when it did not exit by itself
  bool timed_out = false;
  bool signalled_on_trigger = false;
  std::string out;
};

// Runs this executable with args in folder, headless (dummy video and audio: the null render
// device), collecting its stdout and stderr. When trigger is given, SIGTERM (the window being
// closed) is sent once that text shows in the output, after at_trigger (when given) ran with
// the child's process id. Killed after timeout_s seconds: a bound against a real hang only.
// A fresh project takes the engine module's compiled fonts from the build's prebuilt store, so a
// start takes seconds even under the sanitizers; the bound leaves room for a loaded machine.
// in_child, when given, runs in the child once stdout and stderr go to the collector, before
// the engine starts, to set up the standard streams it starts with (calls that are safe after a
// fork only: dup2, open, close).
constexpr double kChildHangSeconds = 120.0;
inline ChildRun run_engine(const std::string& folder, const std::vector<std::string>& args, const char* trigger = nullptr,
                    double timeout_s = kChildHangSeconds, const std::function<void(pid_t)>& at_trigger = nullptr,
                    const std::function<void()>& in_child = nullptr) {
  ChildRun r;
  char* exe = vorn::io::process_path();
  if (!exe) return r;
  int fds[2];
  if (pipe(fds) != 0) {
    free(exe);
    return r;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (in_child) in_child();
    // Only the three streams go with it: a socket or file another case left open in this
    // process would otherwise show among the child's own.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (chdir(folder.c_str()) != 0) _exit(120);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv;
    argv.push_back(exe);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(121);
  }
  free(exe);
  close(fds[1]);
  double deadline = vorn::runtime::now() + timeout_s;
  char buf[4096];
  for (;;) {
    double left = deadline - vorn::runtime::now();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, (int)(left * 1000.0) + 1);
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, (size_t)n);
    if (trigger && !r.signalled_on_trigger && r.out.find(trigger) != std::string::npos) {
      if (at_trigger) at_trigger(pid);
      kill(pid, SIGTERM);
      r.signalled_on_trigger = true;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

inline bool has(const ChildRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }
// True when a shows before b in the output (both present).
inline bool before(const ChildRun& r, const std::string& a, const std::string& b) {
  size_t i = r.out.find(a), j = r.out.find(b);
  return i != std::string::npos && j != std::string::npos && i < j;
}

// A copy of the sample project whose "vorn.project/vorn.vn" points at this executable's folder.
inline std::string copy_sample(const TempDir& t) {
  std::string project = t.at("hello");
  vorn::io::copy_path((std::string(vorn::test::source_root()) + "samples/hello").c_str(), project.c_str(), true);
  const char* app = vorn::io::app_directory();
  put(project + "/vorn.project/vorn.vn", "path = " + quoted(app ? app : "") + "\n");
  return project;
}

// The release parcel the build wrote for its copy of the sample (<build>/samples/hello), put
// into a copied sample's parcel folder; false when the build has none.
inline bool copy_sample_parcel(const std::string& project) {
  const char* app = vorn::io::app_directory();
  const std::string built = std::string(app ? app : "") + "samples/hello/parcels/assets.parcel";
  if (!vorn::io::exists(built.c_str())) return false;
  vorn::io::make_directory((project + "/parcels").c_str());
  return vorn::io::copy_path(built.c_str(), (project + "/parcels/assets.parcel").c_str(), false);
}

// The stored development runtime runs projects (the minimal stand-in does not).
inline bool dev_runtime_runs_projects() {
  const char* dev = builtin_module_source("dev.wren", nullptr);
  return dev && strstr(dev, "run_project") != nullptr;
}

}  // namespace vorn::script::project_testing
