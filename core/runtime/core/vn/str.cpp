#include "core/runtime/core/vn/str.h"

#include <cstdio>

namespace vn::str {

Array<char>& vappendf(Array<char>& buffer, const char* format, va_list args) {
  // The list is read twice: once to measure, once to write.
  va_list measure;
  va_copy(measure, args);
  int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return buffer;
  u64 old = buffer.count;
  u64 want = old + (u64)n + 1;
  array::resize(buffer, want);
  if (buffer.count != want) {
    buffer.count = old;  // the allocator refused: leave the text as it was
    return buffer;
  }
  va_list write;
  va_copy(write, args);
  vsnprintf(buffer.items + old, (size_t)n + 1, format, write);
  va_end(write);
  buffer.count = old + (u64)n;
  return buffer;
}

Array<char>& appendf(Array<char>& buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(buffer, format, args);
  va_end(args);
  return buffer;
}

Array<char>& append_repeat(Array<char>& buffer, u32 count, char c) {
  if (count == 0) return buffer;
  if (buffer.capacity < buffer.count + count) array::grow(buffer, buffer.count + count);
  if (buffer.capacity < buffer.count + count) return buffer;
  memset(buffer.items + buffer.count, c, count);
  buffer.count += count;
  return buffer;
}

}  // namespace vn::str
