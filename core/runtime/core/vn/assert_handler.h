#pragma once

#include "core/runtime/core/vn/assert.h"

namespace vorn {

// The assertion line without its "[debug assert] " mark and line feed, cut to fit n bytes.
void debug_assert_format(char* out, u64 n, AssertSite site, const char* expression, const char* message);

// Called after the line is written and before the process ends; a handler that returns lets
// the process end. The test runner's handler throws on its own thread inside a case, so that
// case fails and the run goes on. Null restores the plain end.
using AssertHandler = void (*)(AssertSite site, const char* expression, const char* message);
void set_assert_handler(AssertHandler handler);

}  // namespace vorn
