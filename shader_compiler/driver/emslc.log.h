#pragma once
// The compiler's two printers: printf-style, one whole message at a time under
// one mutex shared by standard output and standard error.

namespace emslc {

void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace emslc
