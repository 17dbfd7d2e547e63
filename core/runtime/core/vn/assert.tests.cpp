#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assert");

namespace {

using vorn::test::ChildResult;

// Runs fn in a forked child with its standard error collected.
ChildResult in_child(const std::function<void()>& fn) { return vorn::test::run_child(fn, vorn::test::kChildStderr); }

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
    EXPECT(d.c_str(), row.got.out == row.expected);
    d = std::string(row.what) + ": aborts";
    EXPECT(d.c_str(), row.got.aborted);
  }

  r = in_child([&] {
    VORN_ASSERT(value == 3);
    VORN_ASSERT_MSG(value > 0, "positive");
  });
  EXPECT("holding assertions write nothing and return", r.out.empty() && r.clean());
  r = in_child([] { vorn::debug_assert_print(vorn::AssertSite{"f.cpp", 1}, "e", "m"); });
  EXPECT("debug_assert_print writes without aborting",
             r.out == "[debug assert] f.cpp:1: Assertion 'e' failed - m.\n" && r.clean());
}

void register_assert() { vorn::test::register_test("assert", "assertion lines", assertion_lines_case); }

VORN_TEST_REGISTRAR(register_assert);

}  // namespace

}}  // namespace VORN_UNIT
