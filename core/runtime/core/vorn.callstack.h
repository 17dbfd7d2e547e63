#pragma once

#include "core/runtime/core/vn/array.h"

namespace vorn::callstack {

struct Frame {
  u64 address;
  const char* name;  // interned; "" when unknown
  const char* file;  // interned; "" when unknown
  u32 line;
};

// Return addresses of the calling thread; skip 0 starts with capture itself.
i32 capture(u64* out, i32 max, i32 skip);
// Appends the frames of one address: inline frames first, the enclosing function last.
void resolve(u64 address, vn::Array<Frame>& out);
// Captures up to 64 addresses (skip counted from get itself) and resolves each in order.
void get(vn::Array<Frame>& out, i32 skip);
// Logs up to max frames of the caller's stack at warning level.
void print(i32 skip, i32 max);
// Whether the running executable carries line tables (a ".debug_line" section): without them
// (a build without debug information) frames resolve to names from the symbol table at most,
// with no inline frames, files or lines.
bool has_line_tables();

}  // namespace vorn::callstack
