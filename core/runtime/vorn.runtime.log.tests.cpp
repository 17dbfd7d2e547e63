// "log": the log ring sink on a logger of its own; the console sink on a pipe with no room.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.logring.h"
#include "core/runtime/vorn.runtime.streams.h"
#include "core/runtime/test/vorn.test.h"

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

// The console on a pipe that has no room, whether its description is blocking or not: a line
// waits for room as long as the wait lasts, then is dropped; while there is still no room the
// next is dropped without waiting; once there is room one line names the bytes dropped, before
// the next line.
void console_without_room_case() {
  for (const bool nonblocking : {false, true}) {
    const std::string label = nonblocking ? "a non-blocking pipe: " : "a blocking pipe: ";
    int p[2];
    if (pipe(p) != 0) continue;
    // Filled by a write of its own description that does not wait.
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(p[1], block.data(), block.size()) > 0) {
    }
    if (!nonblocking) fcntl(p[1], F_SETFL, 0);
    auto sink = runtime::make_console_sink(p[1], 3.0, stepping_clock);
    auto line = [&](const std::string& text) {
      sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "vorn", spdlog::level::info, text));
    };
    const std::string first = "console / first\n", second = "console / second\n", third = "console / third\n";
    g_stepped = 0.0;
    line(first);
    const double waited = g_stepped;
    line(second);
    EXPECT(label + "the first line waited the whole wait, the second not at all",
           waited >= 3.0 && g_stepped == waited);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    char buf[65536];
    std::string got;
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0) got.append(buf, (size_t)n);
    EXPECT(label + "nothing of them was written", got.find("console / ") == std::string::npos);
    got.clear();
    line(third);
    while ((n = read(p[0], buf, sizeof(buf))) > 0) got.append(buf, (size_t)n);
    EXPECT(label + "once there is room, one line names the bytes dropped, then the line (`" + got + "`)",
           got == "vorn / log / standard output had no room for 3 s: " + std::to_string(first.size() + second.size()) +
                      " bytes of the engine's console text were dropped (the log file has every line)\n" + third);
    close(p[0]);
    close(p[1]);
  }
}

void register_log_ring_tests() {
  vorn::test::register_test("log", "ring", log_ring_case);
  vorn::test::register_test("log", "console without room", console_without_room_case);
}
VORN_TEST_REGISTRAR(register_log_ring_tests);

}  // namespace

}}  // namespace VORN_UNIT
