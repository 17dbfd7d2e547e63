// Numbers into integers: the checked conversions. A cast of a double outside the integer's range
// is undefined, so a value read from text (VN, JSON, settings) that is not finite or does not fit
// after truncation toward zero is refused and the integer left as it was; a driven value
// saturates.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <spdlog/spdlog.h>

namespace vorn::core {

// `value` truncated toward zero into `out`; false (out untouched) when it does not fit T.
template <typename T>
bool number_to_integer(double value, T& out) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  // Both bounds are exact doubles: min is 0 or a power of two, max + 1 a power of two.
  constexpr double lo = (double)std::numeric_limits<T>::min();
  constexpr double past = 2.0 * (double)(std::numeric_limits<T>::max() / 2 + 1);
  const double whole = std::trunc(value);
  if (!(whole >= lo && whole < past)) return false;
  out = (T)whole;
  return true;
}

// `value` truncated toward zero, saturated at T's range; NaN gives 0. For values a game drives
// (tweens, animation tracks), where a value past the range stops at its end.
template <typename T>
T number_saturated(double value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (std::isnan(value)) return 0;
  constexpr double lo = (double)std::numeric_limits<T>::min();
  constexpr double past = 2.0 * (double)(std::numeric_limits<T>::max() / 2 + 1);
  const double whole = std::trunc(value);
  if (whole <= lo) return std::numeric_limits<T>::min();
  if (whole >= past) return std::numeric_limits<T>::max();
  return (T)whole;
}

// The same, logging a refusal at error level with what read it and the field's name:
// "vorn / <reader> / `<field>` is <value>, which does not fit a <bits>-bit <signed|unsigned> integer\n".
template <typename T>
bool number_to_integer(double value, T& out, const char* reader, const char* field) {
  if (number_to_integer(value, out)) return true;
  spdlog::error("vorn / {} / `{}` is {}, which does not fit a {}-bit {} integer\n", reader ? reader : "",
                field ? field : "", value, 8 * sizeof(T), std::is_signed_v<T> ? "signed" : "unsigned");
  return false;
}

}  // namespace vorn::core
