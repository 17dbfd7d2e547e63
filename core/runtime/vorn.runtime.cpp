#include "core/runtime/vorn.runtime.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.test.h"

namespace vorn::runtime {
namespace {

struct Status {
  bool run_tests = false;
  char run_tests_filter[128] = {};
  bool quitting = false;
  int exit_code = 0;
  bool destroyed = false;
};

Status g_status;

}  // namespace

void scan_run_tests(const char* command_line) {
  if (!command_line) return;
  const char* at = strstr(command_line, "--run-tests");
  if (!at) return;
  g_status.run_tests = true;
  const char* p = at + strlen("--run-tests");
  if (*p != '=') return;
  ++p;
  size_t n = 0;
  while (p[n] && p[n] != '"' && p[n] != ' ' && n < 127) {
    g_status.run_tests_filter[n] = p[n];
    ++n;
  }
  g_status.run_tests_filter[n] = 0;
}

bool run_tests_requested() { return g_status.run_tests; }
const char* run_tests_filter() { return g_status.run_tests_filter; }

void quit(int code) {
  if (g_status.quitting) return;
  g_status.quitting = true;
  g_status.exit_code = code;
  spdlog::default_logger()->flush();
}

bool quitting() { return g_status.quitting; }
int exit_code() { return g_status.exit_code; }

void init(int argc, char** argv, const char* command_line) {
  (void)argc;
  (void)argv;
  setup_logging(command_line);
  scan_run_tests(command_line);
  spdlog::debug("vorn / Engine / args `{}`", command_line ? command_line : "");
  vorn::strings::init();
  vorn::random::init();

  vorn::test::register_all();
  if (run_tests_requested()) {
    vorn::test::run(run_tests_filter());
    int failed = vorn::test::last_failed();
    // POSIX keeps only the low 8 bits of an exit code: cap it so failures never read as success.
    quit(failed > 125 ? 125 : failed);
    return;
  }
  spdlog::info("vorn / runtime / nothing to run yet: start with --run-tests[=filter]\n");
  quit(0);
}

void destroy() {
  if (g_status.destroyed) return;
  g_status.destroyed = true;
  spdlog::debug("vorn / runtime / destroy\n");
  vorn::test::clear();
  vorn::random::shutdown();
  vorn::strings::shutdown();
}

}  // namespace vorn::runtime
