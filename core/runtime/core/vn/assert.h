#pragma once

#include "core/runtime/core/vn/types.h"

namespace vorn {

struct AssertSite {
  const char* file;
  u32 line;
};

// Writes the assertion line to standard error. An empty expression marks unreachable code.
void debug_assert_print(AssertSite site, const char* expression, const char* message);
[[noreturn]] void debug_assert_failed(AssertSite site, const char* expression);
[[noreturn]] void debug_assert_failed_msg(AssertSite site, const char* expression, const char* message);

}  // namespace vorn

#define VORN_ASSERT(expr) \
  ((expr) ? (void)0 : ::vorn::debug_assert_failed(::vorn::AssertSite{__FILE__, (u32)__LINE__}, #expr))
#define VORN_ASSERT_MSG(expr, msg) \
  ((expr) ? (void)0 : ::vorn::debug_assert_failed_msg(::vorn::AssertSite{__FILE__, (u32)__LINE__}, #expr, msg))
#define VORN_UNREACHABLE() ::vorn::debug_assert_failed(::vorn::AssertSite{__FILE__, (u32)__LINE__}, "")
#define VORN_UNREACHABLE_MSG(msg) ::vorn::debug_assert_failed_msg(::vorn::AssertSite{__FILE__, (u32)__LINE__}, "", msg)
