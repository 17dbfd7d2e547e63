#pragma once

#include <functional>
#include <string>

#include "core/runtime/core/vn/array.h"

namespace vorn::test {

using TestFn = std::function<void()>;

struct Registrar {
  void (*fn)() = nullptr;
  Registrar* next = nullptr;
};

struct LineSpan {
  i32 start;
  i32 length;
  float color[4];
};

Registrar* add_registrar(Registrar* node, void (*fn)());
void register_test(const char* suite, const char* name, TestFn fn);
void register_all();
void clear();

void check(const char* suite, const char* description, const char* expression, bool ok, const char* file, i32 line);
inline void check(const char* suite, const std::string& description, const char* expression, bool ok,
                  const char* file, i32 line) {
  check(suite, description.c_str(), expression, ok, file, line);
}
void skip(const char* suite, const char* description, const char* reason, const char* file, i32 line);

// Runs the cases the filter matches (all for an empty one); answers how many ran.
i32 run(const char* filter);
void run_all();
void run_suite(const char* suite);
void run_one(i32 index);

i32 count();
const char* suite_name(i32 index);
const char* test_name(i32 index);
i32 line_count();
const char* line(i32 index);
i32 last_passed();
i32 last_failed();
i32 last_skipped();
void color_line(const char* line, vn::Array<LineSpan>& spans);

// The source tree's root folder, ending in '/': fixtures are read from it.
const char* source_root();

// Bound of wait_until: long enough that only a real hang reaches it on a loaded machine.
constexpr double kHangSeconds = 60.0;

// Calls step() until done() holds, at most `seconds` long; true when done() held. Threads,
// child processes and sockets are waited for by the state a test checks, never for a fixed
// time. step() does one round of work (a poll, a tick) and may sleep a little.
bool wait_until(const std::function<bool()>& done, const std::function<void()>& step,
                double seconds = kHangSeconds);

// True when two numbers differ by less than eps, taken both ways.
inline bool approx(double a, double b, double eps = 1e-6) { return a - b < eps && b - a < eps; }

// A scope in which the runner works on its own lists and counters (and, when quiet,
// records without logging), so that the runner can check itself; restores the real
// state when it ends.
struct Sandbox {
  explicit Sandbox(bool quiet = true);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  void* saved;
};

}  // namespace vorn::test

#define VORN_TEST_CONCAT2(a, b) a##b
#define VORN_TEST_CONCAT(a, b) VORN_TEST_CONCAT2(a, b)

// Adds this source's registration function to the runner at process start.
#define VORN_TEST_REGISTRAR(fn) VORN_TEST_REGISTRAR_AT(fn, __COUNTER__)
#define VORN_TEST_REGISTRAR_AT(fn, n)                                        \
  static ::vorn::test::Registrar VORN_TEST_CONCAT(vorn_test_registrar_, n); \
  static ::vorn::test::Registrar* VORN_TEST_CONCAT(vorn_test_registrar_ptr_, n) = \
      ::vorn::test::add_registrar(&VORN_TEST_CONCAT(vorn_test_registrar_, n), fn)

// A suite source keeps its file-local names in its own namespace, so batched builds (several
// sources compiled as one) keep each file's names apart:
//   namespace { namespace VORN_UNIT {  ...the file after its includes...  }}
// Batched builds define VORN_UNIT per source; elsewhere it is one name, inside the anonymous
// namespace.
#ifndef VORN_UNIT
#define VORN_UNIT vorn_unit
#endif

// A test source names its suite once, at file scope, and checks under it with EXPECT:
//   VORN_TEST_SUITE("tasks");
//   EXPECT("a queued task runs once", runs == 1);
// The expression's text is the check's display text.
#define VORN_TEST_SUITE(name)                               \
  namespace {                                               \
  [[maybe_unused]] constexpr const char* kSuite = (name);   \
  }                                                         \
  static_assert(true, "")
#define EXPECT(description, expr) VORN_CHECK(kSuite, description, expr)

// check(suite, "description", expr): the expression's text is the check's display text.
#define VORN_CHECK(suite, description, expr) \
  ::vorn::test::check((suite), (description), #expr, static_cast<bool>(expr), __FILE__, __LINE__)
#define VORN_SKIP(suite, description, reason) ::vorn::test::skip((suite), (description), (reason), __FILE__, __LINE__)
