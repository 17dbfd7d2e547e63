#include "core/runtime/core/vn/assert_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vorn {

namespace {
std::atomic<AssertHandler> g_handler{nullptr};
}

void debug_assert_format(char* out, u64 n, AssertSite site, const char* expression, const char* message) {
  if (!out || n == 0) return;
  const char* file = site.file ? site.file : "";
  bool unreachable = !expression || !expression[0];
  if (unreachable) {
    if (message)
      snprintf(out, n, "%s:%u: Unreachable code reached - %s.", file, site.line, message);
    else
      snprintf(out, n, "%s:%u: Unreachable code reached.", file, site.line);
  } else {
    if (message)
      snprintf(out, n, "%s:%u: Assertion '%s' failed - %s.", file, site.line, expression, message);
    else
      snprintf(out, n, "%s:%u: Assertion '%s' failed.", file, site.line, expression);
  }
}

void debug_assert_print(AssertSite site, const char* expression, const char* message) {
  char line[1024];
  debug_assert_format(line, sizeof line, site, expression, message);
  fprintf(stderr, "[debug assert] %s\n", line);
}

void set_assert_handler(AssertHandler handler) { g_handler.store(handler); }

void debug_assert_failed(AssertSite site, const char* expression) { debug_assert_failed_msg(site, expression, nullptr); }

void debug_assert_failed_msg(AssertSite site, const char* expression, const char* message) {
  debug_assert_print(site, expression, message);
  if (AssertHandler handler = g_handler.load()) handler(site, expression, message);
  abort();
}

}  // namespace vorn
