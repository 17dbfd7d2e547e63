// "runtime": the standard streams kept from the start, each descriptor alone; the waits' clock.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/vorn.runtime.streams.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("runtime");

namespace {

using namespace vorn;

// In a forked child, descriptors 0 to 2 on a pipe and 3 shut, then the row's descriptors
// closed and the streams kept: each of 0 to 3 is told as "shut", "null" (on /dev/null) or
// "open", with "closed" where standard_stream_closed says so; then each descriptor the row
// closed is put on the pipe ("replaced") and shut again.
void kept_streams_case() {
  struct Case {
    const char* name;
    std::vector<int> closed;
    const char* want;
  };
  const Case cases[] = {
      {"none closed", {}, "0 open, 1 open, 2 open, 3 shut, -1 no, SIGPIPE ignored"},
      {"0 closed", {0}, "0 null closed, 1 open, 2 open, 3 shut, -1 no, SIGPIPE ignored; 0 replaced open, shut closed"},
      {"1 closed", {1}, "0 open, 1 null closed, 2 open, 3 shut, -1 no, SIGPIPE ignored; 1 replaced open, shut closed"},
      {"2 closed", {2}, "0 open, 1 open, 2 null closed, 3 shut, -1 no, SIGPIPE ignored; 2 replaced open, shut closed"},
      {"0 to 2 closed", {0, 1, 2},
       "0 null closed, 1 null closed, 2 null closed, 3 shut, -1 no, SIGPIPE ignored; 0 replaced open, shut closed; 1 "
       "replaced open, shut closed; 2 replaced open, shut closed"},
  };
  struct stat null_stat {};
  EXPECT("/dev/null is there", stat("/dev/null", &null_stat) == 0);
  for (const Case& c : cases) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) continue;
    const int out = fcntl(report[1], F_DUPFD_CLOEXEC, 100);
    close(report[1]);
    vorn::test::ChildResult r = vorn::test::run_child(
        [&] {
          int p[2];
          if (pipe(p) != 0) _exit(2);
          const int spare = fcntl(p[0], F_DUPFD, 50);
          dup2(p[0], 0);
          dup2(p[1], 1);
          dup2(p[1], 2);
          for (int fd : {3, p[0], p[1]}) close(fd);
          signal(SIGPIPE, SIG_DFL);
          for (int fd : c.closed) close(fd);
          runtime::keep_standard_streams();
          auto told = [&](int fd) {
            struct stat st {};
            const char* what = fstat(fd, &st) != 0 ? "shut"
                               : S_ISCHR(st.st_mode) && st.st_rdev == null_stat.st_rdev ? "null"
                                                                                       : "open";
            return std::to_string(fd) + " " + what + (runtime::standard_stream_closed(fd) ? " closed" : "");
          };
          std::string text;
          for (int fd = 0; fd <= 3; ++fd) text += told(fd) + ", ";
          text += std::string("-1 ") + (runtime::standard_stream_closed(-1) ? "closed" : "no");
          struct sigaction now {};
          sigaction(SIGPIPE, nullptr, &now);
          text += now.sa_handler == SIG_IGN ? ", SIGPIPE ignored" : ", SIGPIPE not ignored";
          for (int fd : c.closed) {
            dup2(spare, fd);
            text += "; " + std::to_string(fd) + " replaced " + told(fd).substr(2);
            close(fd);
            text += ", " + told(fd).substr(2);
          }
          if (write(out, text.data(), text.size()) != (ssize_t)text.size()) _exit(3);
        },
        vorn::test::kChildNone);
    close(out);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof(buf))) > 0) got.append(buf, (size_t)n);
    close(report[0]);
    EXPECT(std::string(c.name) + ": " + c.want + " (got `" + got + "`)", r.clean() && got == c.want);
  }
}

// steady_seconds, read between two reads of the monotonic clock at either end of a pause, is
// that clock's seconds at both ends.
void steady_seconds_case() {
  auto monotonic = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  const double a0 = monotonic(), s0 = runtime::steady_seconds(), a1 = monotonic();
  usleep(60000);
  const double b0 = monotonic(), s1 = runtime::steady_seconds(), b1 = monotonic();
  const double moved = s1 - s0;
  EXPECT("steady_seconds moves by the monotonic clock's seconds (" + std::to_string(moved) + " in [" +
             std::to_string(b0 - a1) + ", " + std::to_string(b1 - a0) + "])",
         moved >= b0 - a1 - 1e-6 && moved <= b1 - a0 + 1e-6 && b0 - a1 >= 0.05);
  EXPECT("and reads the monotonic clock's seconds (" + std::to_string(s0) + " in [" + std::to_string(a0) + ", " +
             std::to_string(a1) + "])",
         s0 >= a0 - 1e-6 && s0 <= a1 + 1e-6 && s1 >= b0 - 1e-6 && s1 <= b1 + 1e-6);
}

void register_streams_tests() {
  vorn::test::register_test("runtime", "standard streams kept from the start, each descriptor alone", kept_streams_case);
  vorn::test::register_test("runtime", "the waits' clock counts seconds", steady_seconds_case);
}
VORN_TEST_REGISTRAR(register_streams_tests);

}  // namespace

}}  // namespace VORN_UNIT
