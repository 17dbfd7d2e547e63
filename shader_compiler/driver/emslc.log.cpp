#include "shader_compiler/driver/emslc.log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace emslc {
namespace {

std::mutex& compiler_output_mutex() {
  static std::mutex m;
  return m;
}

void log_to(FILE* stream, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  std::lock_guard<std::mutex> lock(compiler_output_mutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_to(stdout, format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_to(stderr, format, args);
  va_end(args);
}

}  // namespace emslc
