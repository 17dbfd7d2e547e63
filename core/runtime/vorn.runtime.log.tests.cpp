// "log": the log ring sink on a logger of its own.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/vorn.runtime.logring.h"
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

void register_log_ring_tests() { vorn::test::register_test("log", "ring", log_ring_case); }
VORN_TEST_REGISTRAR(register_log_ring_tests);

}  // namespace

}}  // namespace VORN_UNIT
