#pragma once

// For suites whose checks read names, files, lines or inline frames from the executable's
// debug information: such a check runs only where the executable has line tables.

#include "core/runtime/core/vorn.callstack.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::callstack::testing {

// The frames resolve gives, from backward-cpp's libdw resolver instead, which scans the whole
// symbol table and walks the whole compile unit for each address (slow in a large executable):
// the tests compare resolve with it.
void resolve_backward(u64 address, vn::Array<Frame>& out);

// True when the executable has line tables; otherwise (a build without debug information)
// records the check as a SKIP with that reason and answers false.
inline bool has_line_tables_or_skip(const char* suite, const char* description, const char* file = __builtin_FILE(),
                                    i32 line = __builtin_LINE()) {
  if (has_line_tables()) return true;
  vorn::test::skip(suite, description, "the executable carries no line tables", file, line);
  return false;
}

}  // namespace vorn::callstack::testing
