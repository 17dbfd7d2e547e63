#include "core/runtime/core/vn/assert.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

void debug_assert_print(AssertSite site, const char* expression, const char* message) {
  const char* file = site.file ? site.file : "";
  bool unreachable = !expression || !expression[0];
  if (unreachable) {
    if (message)
      fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached - %s.\n", file, site.line, message);
    else
      fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached.\n", file, site.line);
  } else {
    if (message)
      fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed - %s.\n", file, site.line, expression, message);
    else
      fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed.\n", file, site.line, expression);
  }
}

void debug_assert_failed(AssertSite site, const char* expression) {
  debug_assert_print(site, expression, nullptr);
  abort();
}

void debug_assert_failed_msg(AssertSite site, const char* expression, const char* message) {
  debug_assert_print(site, expression, message);
  abort();
}

}  // namespace vorn
