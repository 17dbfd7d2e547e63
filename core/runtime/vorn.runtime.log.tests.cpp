// "log": the log ring sink on a logger of its own; the console sink on a pipe with no room.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.logring.h"
#include "core/runtime/vorn.runtime.streams.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("log");

namespace {

using namespace vorn;

// The ring on a logger of its own: the last messages in order, however many wrapped round.
void log_ring_case() {
  struct Case {
    size_t capacity;
    int logged;
    size_t limit;
    int first;  // the first message expected; the rest follow up to the last logged
  };
  const Case cases[] = {
      {4, 0, 0, 0},    {4, 3, 0, 0},  {4, 4, 0, 0},  {4, 5, 0, 1},  {4, 10, 0, 6},
      {4, 10, 2, 8},   {4, 9, 3, 6},  {4, 2, 9, 0},  {1, 3, 0, 2},  {0, 5, 0, 5},
      // Storage follows the messages: a ring far larger than memory holds a few at no cost.
      {size_t(1) << 40, 7, 0, 0},
  };
  for (const Case& c : cases) {
    auto ring = std::make_shared<runtime::LogRingSink>(c.capacity);
    spdlog::logger logger("vorn.tests.ring", ring);
    logger.set_pattern("%v");
    for (int i = 0; i < c.logged; ++i) logger.info("m{}", i);
    std::vector<std::string> want;
    for (int i = c.first; i < c.logged; ++i) want.push_back("m" + std::to_string(i) + "\n");
    std::vector<std::string> lines = ring->last_formatted(c.limit);
    std::vector<std::string> raw;
    for (const auto& m : ring->last_raw(c.limit)) raw.emplace_back(m.payload.data(), m.payload.size());
    std::vector<std::string> want_raw;
    for (const std::string& w : want) want_raw.push_back(w.substr(0, w.size() - 1));
    std::string what = "capacity " + std::to_string(c.capacity) + ", " + std::to_string(c.logged) + " logged, limit " +
                       std::to_string(c.limit) + ": the last messages, oldest first";
    EXPECT(what, lines == want && raw == want_raw);
  }
}

// A clock that moves a second each time it is read.
double g_stepped = 0.0;
double stepping_clock() { return g_stepped += 1.0; }

// The console on a pipe or a terminal that has no room, whether its description is blocking or
// not: a line waits for room as long as the wait lasts, and what did not fit is dropped; while
// there is still no room the next is dropped without waiting; once there is room one line names
// the bytes dropped, before the next line. A full pipe takes nothing of the first line; a
// terminal whose poller says it has a little room takes that much of it.
void console_without_room_case() {
  enum Kind { kPipe, kNonBlockingPipe, kTerminal };
  for (const Kind kind : {kPipe, kNonBlockingPipe, kTerminal}) {
    const char* labels[] = {"a blocking pipe: ", "a non-blocking pipe: ", "a terminal: "};
    const std::string label = labels[kind];
    // p[0] the reading end, p[1] the console's (blocking, but for the non-blocking pipe).
    int p[2];
    if (kind == kTerminal) {
      p[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      const char* name = p[0] >= 0 && grantpt(p[0]) == 0 && unlockpt(p[0]) == 0 ? ptsname(p[0]) : nullptr;
      p[1] = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
      if (p[1] < 0) {
        if (p[0] >= 0) close(p[0]);
        VORN_SKIP("log", "console without room", "this machine gives no pseudo-terminal");
        continue;
      }
      termios raw;  // bytes as written: no "\r\n" for a line end
      tcgetattr(p[1], &raw);
      cfmakeraw(&raw);
      tcsetattr(p[1], TCSANOW, &raw);
    } else if (pipe(p) != 0) {
      continue;
    }
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    std::string got;
    auto read_all = [&] {
      char buf[65536];
      for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;) got.append(buf, (size_t)n);
    };
    auto writable = [&] {
      pollfd w{p[1], POLLOUT, 0};
      return poll(&w, 1, 0) > 0 && (w.revents & POLLOUT);
    };
    // Filled by writes of a description of its own that do not wait, until the poller says there
    // is no room (a terminal hands bytes on to its reader a moment after a write). Then a
    // terminal's reader takes what it holds, which leaves a little room.
    char own[64];
    snprintf(own, sizeof(own), "/proc/self/fd/%d", p[1]);
    const int filler = open(own, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const std::string block(4096, 'f');
    size_t filled = 0;
    vorn::test::wait_until([&] { return !writable(); },
                           [&] {
                             for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) filled += (size_t)n;
                           });
    close(filler);
    if (kind == kTerminal) {
      read_all();
      vorn::test::wait_until(writable, [] { usleep(1000); });
    }
    if (kind == kNonBlockingPipe) fcntl(p[1], F_SETFL, O_NONBLOCK);
    const int descriptors = vorn::test::open_descriptors();
    auto sink = runtime::make_console_sink(p[1], 3.0, stepping_clock);
    auto line = [&](const std::string& text) {
      sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "vorn", spdlog::level::info, text));
    };
    // The first line is longer than any terminal holds.
    const std::string first = "console / first " + std::string(1 << 20, 'x') + "\n", second = "console / second\n",
                      third = "console / third\n";
    g_stepped = 0.0;
    line(first);
    const double waited = g_stepped;
    line(second);
    EXPECT(label + "the first line waited the whole wait, the second not at all",
           waited >= 3.0 && g_stepped == waited);
    // Room made, then the third line.
    vorn::test::wait_until(writable, read_all);
    line(third);
    vorn::test::wait_until([&] { return got.size() >= filled + third.size() && got.compare(got.size() - third.size(), third.size(), third) == 0; },
                           read_all);
    const size_t note = got.find("vorn / log / standard output");
    const size_t part = note == std::string::npos || note < filled ? 0 : note - filled - (note > filled ? 1 : 0);
    const std::string want = std::string(filled, 'f') + first.substr(0, part) + (part > 0 ? "\n" : "") +
                             "vorn / log / standard output had no room for 3 s: " +
                             std::to_string(first.size() - part + second.size()) +
                             " bytes of the engine's console text were dropped (the log file has every line)\n" + third;
    EXPECT(label + "what did not fit is named before the next line (" + std::to_string(part) + " bytes of the first went)",
           got == want && part < first.size() && (kind == kTerminal) == (part > 0));
    EXPECT(label + "the console holds no descriptor of its own after its writes", vorn::test::open_descriptors() == descriptors);
    close(p[0]);
    close(p[1]);
  }
}

// Lines of one and two bytes on a pipe with room each arrive once.
void console_short_lines_case() {
  int p[2];
  if (pipe(p) != 0) return;
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  auto sink = runtime::make_console_sink(p[1], 3.0, stepping_clock);
  for (const char* text : {"a", "bc", "\n"})
    sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "vorn", spdlog::level::info, text));
  char buf[64];
  const ssize_t n = read(p[0], buf, sizeof(buf));
  EXPECT("lines of one and two bytes arrive once each", n == 4 && std::string(buf, 4) == "abc\n");
  close(p[0]);
  close(p[1]);
}

void register_log_ring_tests() {
  vorn::test::register_test("log", "ring", log_ring_case);
  vorn::test::register_test("log", "console without room", console_without_room_case);
  vorn::test::register_test("log", "console lines of a byte or two", console_short_lines_case);
}
VORN_TEST_REGISTRAR(register_log_ring_tests);

}  // namespace

}}  // namespace VORN_UNIT
