#pragma once

#include <cstdarg>

#include "core/runtime/core/vn/array.h"

// Text buffers: a vn::Array of char whose count is the text's length. After an append
// a zero byte lies just past the count, so the items read as a zero-terminated string.
namespace vn::str {

Array<char>& appendf(Array<char>& buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
Array<char>& vappendf(Array<char>& buffer, const char* format, va_list args);
Array<char>& append_repeat(Array<char>& buffer, u32 count, char c);

// The buffer as a zero-terminated text ("" when it has no storage yet).
inline const char* c_str(const Array<char>& buffer) { return buffer.items ? buffer.items : ""; }

}  // namespace vn::str
