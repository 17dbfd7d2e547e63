#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/vorn.test.h"

namespace {

struct ChildResult {
  bool aborted = false;
  bool exited_cleanly = false;
  std::string err;
};

// Runs fn in a forked child with its standard error on a pipe; the child exits 0 when fn returns.
template <typename F>
ChildResult in_child(F&& fn) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    _exit(0);
  }
  close(fds[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  r.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

std::string site(int line) { return std::string(__FILE__) + ":" + std::to_string(line) + ": "; }

void assertion_lines_case() {
  int value = 3;
  struct Row {
    const char* what;
    ChildResult got;
    std::string expected;
  };
  std::vector<Row> rows;

  // The assertion and its line number sit on one source line.
  int at = __LINE__; ChildResult r = in_child([&] { VORN_ASSERT(value == 4); });
  rows.push_back({"assertion without a message", r, "[debug assert] " + site(at) + "Assertion 'value == 4' failed.\n"});
  at = __LINE__; r = in_child([&] { VORN_ASSERT_MSG(value < 0, "value must be negative"); });
  rows.push_back({"assertion with a message", r,
                  "[debug assert] " + site(at) + "Assertion 'value < 0' failed - value must be negative.\n"});
  at = __LINE__; r = in_child([] { VORN_UNREACHABLE(); });
  rows.push_back({"unreachable", r, "[debug assert] " + site(at) + "Unreachable code reached.\n"});
  at = __LINE__; r = in_child([] { VORN_UNREACHABLE_MSG("bad kind"); });
  rows.push_back({"unreachable with a message", r, "[debug assert] " + site(at) + "Unreachable code reached - bad kind.\n"});
  r = in_child([] { vorn::debug_assert_failed_msg(vorn::AssertSite{"a/b.cpp", 7}, "x", nullptr); });
  rows.push_back({"null message gives the short form", r, "[debug assert] a/b.cpp:7: Assertion 'x' failed.\n"});
  r = in_child([] { vorn::debug_assert_failed_msg(vorn::AssertSite{"a/b.cpp", 8}, "", "why"); });
  rows.push_back({"empty expression gives the unreachable form", r,
                  "[debug assert] a/b.cpp:8: Unreachable code reached - why.\n"});

  for (auto& row : rows) {
    std::string d = std::string(row.what) + ": line";
    VORN_CHECK("assert", d.c_str(), row.got.err == row.expected);
    d = std::string(row.what) + ": aborts";
    VORN_CHECK("assert", d.c_str(), row.got.aborted);
  }

  r = in_child([&] {
    VORN_ASSERT(value == 3);
    VORN_ASSERT_MSG(value > 0, "positive");
  });
  VORN_CHECK("assert", "holding assertions write nothing and return", r.err.empty() && r.exited_cleanly);
  r = in_child([] { vorn::debug_assert_print(vorn::AssertSite{"f.cpp", 1}, "e", "m"); });
  VORN_CHECK("assert", "debug_assert_print writes without aborting",
             r.err == "[debug assert] f.cpp:1: Assertion 'e' failed - m.\n" && r.exited_cleanly);
}

void register_assert() { vorn::test::register_test("assert", "assertion lines", assertion_lines_case); }

VORN_TEST_REGISTRAR(register_assert);

}  // namespace
