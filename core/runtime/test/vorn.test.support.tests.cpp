#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("test.support");

namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& text) {
  for (i32 i = 0; i < vorn::test::line_count(); ++i)
    if (text == vorn::test::line(i)) return true;
  return false;
}

void expect_case() {
  bool pass_line = false, fail_line = false;
  {
    vorn::test::Sandbox sandbox;
    EXPECT("a passing check", 1 + 1 == 2);
    EXPECT(std::string("a failing check"), 1 + 1 == 3);
    pass_line = has_line("  test.support / PASS  a passing check");
    for (i32 i = 0; i < vorn::test::line_count(); ++i) {
      std::string l = vorn::test::line(i);
      if (l.rfind("  test.support / FAIL  a failing check", 0) == 0 && l.find("`1 + 1 == 3`") != std::string::npos)
        fail_line = true;
    }
  }
  EXPECT("EXPECT checks under the source's suite with its description", pass_line);
  EXPECT("a failed EXPECT names the suite, the description (a std::string) and the expression", fail_line);
}

void temp_dir_case() {
  std::string kept;
  bool made = false, inside = false;
  {
    vorn::test::TempDir t;
    kept = t.path;
    made = !t.path.empty() && fs::is_directory(t.path) && t.path.rfind("/tmp/", 0) == 0;
    fs::create_directories(t.at("a/b"));
    FILE* f = fopen(t.at(std::string("a/b/file.txt")).c_str(), "wb");
    if (f) fclose(f);
    inside = fs::exists(t.path + "/a/b/file.txt");
  }
  EXPECT("TempDir makes a new folder under /tmp and at() joins below it", made && inside);
  std::error_code ec;
  EXPECT("TempDir removes everything in it", !kept.empty() && !fs::exists(kept, ec));

  // Folders whose rights a case took away; without root rights, which would bypass them.
  vorn::test::ChildResult r = vorn::test::run_child(
      [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string path;
        {
          vorn::test::TempDir t;
          path = t.path;
          std::error_code e;
          fs::create_directories(t.at("a/b"), e);
          chmod(t.at("a/b").c_str(), 0);
          chmod(t.at("a").c_str(), 0);
          if (path.empty() || e) _exit(4);
        }
        std::error_code e;
        _exit(fs::exists(path, e) ? 1 : 0);
      },
      vorn::test::kChildNone);
  EXPECT("TempDir removes folders without rights too", r.clean());
}

void child_case() {
  using vorn::test::ChildResult;
  using vorn::test::run_child;
  ChildResult aborted = run_child([] {
    fputs("going down\n", stderr);
    abort();
  });
  EXPECT("a child that aborts is reported with its stderr", aborted.aborted && !aborted.exited && aborted.out == "going down\n");
  ChildResult coded = run_child([] { _exit(7); }, vorn::test::kChildNone);
  EXPECT("a child's own exit code is kept", coded.exited && coded.exit_code == 7 && !coded.clean() && !coded.aborted);
  ChildResult returned = run_child([] {});
  EXPECT("a child whose function returns exits cleanly", returned.clean() && returned.out.empty());

  struct Row {
    int streams;
    const char* expected;
  };
  const Row rows[] = {{vorn::test::kChildStdout, "out"}, {vorn::test::kChildStderr, "err"}, {vorn::test::kChildBoth, "outerr"}};
  for (const Row& row : rows) {
    ChildResult r = run_child(
        [] {
          fputs("out", stdout);
          fflush(stdout);
          fputs("err", stderr);
        },
        row.streams);
    EXPECT("only the streams asked for are collected: " + std::string(row.expected), r.clean() && r.out == row.expected);
  }
  std::string out = "before ";
  bool died = vorn::test::child_aborts([] {
    fputs("abort\n", stdout);
    fflush(stdout);
    raise(SIGABRT);
  }, out);
  EXPECT("child_aborts appends the output and tells an abort", died && out == "before abort\n");
  std::string none;
  EXPECT("child_aborts is false for a clean exit", !vorn::test::child_aborts([] {}, none));
}

// A guarded copy holds the bytes, and the byte after them is unreadable: reading it ends the
// child that tries, never cleanly.
void guarded_bytes_case() {
  for (const std::string& text : {std::string("ab"), std::string(4096, 'x'), std::string()}) {
    const vorn::test::GuardedBytes g(text);
    EXPECT("a guarded copy holds the bytes: " + std::to_string(text.size()),
           g.data && g.size == text.size() && std::string(g.data, g.size) == text);
    const vorn::test::ChildResult r = vorn::test::run_child(
        [&] {
          volatile char c = g.data[g.size];
          (void)c;
        },
        vorn::test::kChildNone);
    // The child dies of the fault, or exits with the sanitizer's report.
    EXPECT("the byte after them is unreadable: " + std::to_string(text.size()), !r.clean());
  }
}

void log_case() {
  auto logger = spdlog::default_logger();
  auto level = logger->level();
  size_t sinks = logger->sinks().size();
  bool caught = false, debug_caught = false, raised = false;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    raised = logger->level() <= spdlog::level::debug;
    spdlog::info("vorn / test / support / an info line\n");
    spdlog::debug("vorn / test / support / a debug line\n");
    caught = log.has("an info line");
    debug_caught = log.text().find("a debug line") != std::string::npos;
  }
  EXPECT("LogCapture sees lines down to its level", raised && caught && debug_caught);
  EXPECT("LogCapture gives back the logger's level and sinks", logger->level() == level && logger->sinks().size() == sinks);

  // Each capture, one of every thread and one of its own thread, over a line of this thread and
  // one of another (joined before the texts are read).
  std::string every, own;
  {
    vorn::test::LogCapture all(spdlog::level::debug);
    vorn::test::LogCapture mine(spdlog::level::debug, true);
    spdlog::debug("vorn / test / support / from the case\n");
    std::thread([] { spdlog::debug("vorn / test / support / from a worker\n"); }).join();
    every = all.text();
    own = mine.text();
  }
  const auto holds = [](const std::string& text, const char* line) { return text.find(line) != std::string::npos; };
  EXPECT("LogCapture hears every thread's lines", holds(every, "from the case") && holds(every, "from a worker"));
  EXPECT("LogCapture of its own thread hears only the case's line", holds(own, "from the case") && !holds(own, "from a worker"));

  i32 counted = vorn::test::count_problem_lines("support marker", [] {
    spdlog::warn("vorn / test / support / support marker\n");
    spdlog::error("vorn / test / support / support marker\n");
    spdlog::warn("vorn / test / support / another problem\n");
    spdlog::info("vorn / test / support / support marker as info\n");
  });
  EXPECT("count_problem_lines counts the warn and error lines holding the text", counted == 2);
}

void allocator_and_port_case() {
  vorn::test::CountingAllocator a;
  void* p = a.allocate(24, 8, nullptr, nullptr, -1);
  void* q = a.allocate(40, 8, nullptr, nullptr, -1);
  a.deallocate(p);
  a.deallocate(nullptr);
  EXPECT("CountingAllocator counts requests, bytes and real frees", a.alloc_count == 2 && a.requested == 64 && a.dealloc_count == 1);
  a.deallocate(q);

  int port = vorn::test::free_port();
  bool bound = false;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && port > 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((u16)port);
    bound = bind(fd, (sockaddr*)&address, sizeof(address)) == 0;
  }
  if (fd >= 0) close(fd);
  EXPECT("free_port gives a loopback port that can be bound", port > 0 && bound);
  // Servers binding port 0 and outgoing connections take their ports from this range: one of
  // theirs could take the port between free_port's answer and the caller's bind.
  int low = 0, high = 0;
  const std::string range = vorn::test::get_file("/proc/sys/net/ipv4/ip_local_port_range");
  if (sscanf(range.c_str(), "%d %d", &low, &high) == 2 && low > 11024)
    EXPECT("free_port's port lies below the range the system hands out", port < low);
  else
    VORN_SKIP("test.support", "free_port's port lies below the range the system hands out", "no port range to read");
}

// Whole-text comparisons: the first differing line by its number and both texts' lines; a
// fixture read, refused when missing, and written only when the environment asks for it.
void text_difference_case() {
  const struct {
    const char* want;
    const char* got;
    const char* says;
  } rows[] = {
      {"a\nb\nc\n", "a\nb\nc\n", ""},
      {"a\nb\nc\n", "a\nB\nc\n", "line 2: want `b` got `B`"},
      {"a\nb\nc\nd\n", "a\nb\nc\nD\n", "line 4: want `d` got `D`"},
      {"a\n", "a", "line 2: the text ends; want ``"},
      {"a", "a\nz", "line 2: the text goes on past the end: `z`"},
      {"", "x", "line 1: want `` got `x`"},
  };
  for (const auto& r : rows) {
    const std::string says = vorn::test::text_difference(r.want, r.got);
    EXPECT(std::string("text_difference says `") + says + "`", says == r.says);
  }

  vorn::test::TempDir tmp;
  const std::string path = tmp.at("fixture.txt");  // absolute: taken as it is, not under the tree
  const char* before = getenv(vorn::test::kWriteFixtures);
  const std::string kept = before ? before : "";
  unsetenv(vorn::test::kWriteFixtures);
  const std::string missing = vorn::test::fixture_difference(path, "one\n");
  EXPECT("a missing fixture is a difference: " + missing,
         missing.find("is missing") != std::string::npos && !std::filesystem::exists(path));
  const bool put = vorn::test::put_file(path, "one\ntwo\n");
  const std::string longer = vorn::test::fixture_difference(path, "one\ntwo\nthree\n");
  EXPECT("a fixture is read whole: " + longer, put && vorn::test::fixture_difference(path, "one\ntwo\n").empty() &&
                                                   longer == path + ", line 3: want `` got `three`");
  setenv(vorn::test::kWriteFixtures, "1", 1);
  const std::string written = vorn::test::fixture_difference(path, "three\n");
  EXPECT("VORN_WRITE_FIXTURES=1 writes the text it is given", written.empty() && vorn::test::get_file(path) == "three\n");
  setenv(vorn::test::kWriteFixtures, "0", 1);
  EXPECT("any other value only reads", !vorn::test::fixture_difference(path, "four\n").empty() &&
                                           vorn::test::get_file(path) == "three\n");
  if (before) setenv(vorn::test::kWriteFixtures, kept.c_str(), 1);
  else unsetenv(vorn::test::kWriteFixtures);
}

void register_support_tests() {
  vorn::test::register_test("test.support", "EXPECT", expect_case);
  vorn::test::register_test("test.support", "TempDir", temp_dir_case);
  vorn::test::register_test("test.support", "child runner", child_case);
  vorn::test::register_test("test.support", "guarded bytes", guarded_bytes_case);
  vorn::test::register_test("test.support", "log capture", log_case);
  vorn::test::register_test("test.support", "allocator and port", allocator_and_port_case);
  vorn::test::register_test("test.support", "whole texts and fixtures", text_difference_case);
}

VORN_TEST_REGISTRAR(register_support_tests);

}  // namespace

}}  // namespace VORN_UNIT
