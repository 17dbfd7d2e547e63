// Fixed-point text (16.16): a text reads as the number it spells, rounded to the nearest step,
// or is refused; any value prints within its buffer and reads back within a step.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "wren_fixed.h"

namespace {

// What the reader must make of a text: blanks, a sign, one to five digits, then '.' or ','
// and the first five digits after it; anything after that is not looked at. false when the
// text is no number at all.
bool expected_value(const char* p, double* out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  double value = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 5) return false;
    value = value * 10 + (*p - '0');
  }
  if (*p == '.' || *p == ',') {
    ++p;
    double scale = 0.1;
    for (int n = 0; n < 5 && *p >= '0' && *p <= '9'; ++n, ++p, scale /= 10) value += (*p - '0') * scale;
  }
  *out = negative ? -value : value;
  return true;
}

// One step of 1/65536, and the largest value a fixed holds.
constexpr double kStep = 1.0 / 65536.0;
constexpr double kLargest = 32767.0 + 65535.0 * kStep;

void check_print(fixed_t value, int decimals) {
  char buffer[16];
  memset(buffer, 0x7f, sizeof buffer);
  int length = fixed_to_text(value, buffer, decimals);
  if (length <= 0 || length >= (int)sizeof buffer || (int)strlen(buffer) != length) __builtin_trap();
  if (value == FIXED_OVERFLOW) return;  // the marker prints as -32768, which reads back as the marker
  fixed_t back = fixed_from_text(buffer);
  int places = (decimals & 7) > 5 ? 5 : (decimals & 7);
  // Printing rounds to the places kept; reading rounds to a step.
  double bound = 0.5 * std::pow(10.0, -places) + kStep;
  if (back == FIXED_OVERFLOW) {
    // Only a value that printing rounds out to 32768 or -32768 (the marker) may fail to read back.
    if (std::fabs((double)value * kStep) + bound <= kLargest) __builtin_trap();
    return;
  }
  if (std::fabs(((double)back - (double)value) * kStep) > bound + 1e-12) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);  // read up to its first zero byte
  fixed_t value = fixed_from_text(text.c_str());
  double expected = 0;
  bool number = expected_value(text.c_str(), &expected);
  if (value == FIXED_OVERFLOW) {
    // Refused: no number, or one outside what a fixed holds (-32768 is the marker itself).
    if (number && expected > -32768.0 && expected <= kLargest + kStep / 2) __builtin_trap();
  } else {
    if (!number) __builtin_trap();
    if (std::fabs((double)value * kStep - expected) > kStep / 2 + 1e-9) __builtin_trap();
    check_print(value, 5);
  }
  // The first bytes as a raw value, printed with every count of places.
  if (size >= 5) {
    fixed_t raw;
    memcpy(&raw, data, 4);
    check_print(raw, data[4]);
  }
  return 0;
}
