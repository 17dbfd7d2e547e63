#pragma once

// The root finders as inline functions, for the segment distances that solve a cubic at
// every query; quadratic_roots, cubic_roots and monic_cubic_roots are these.

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf::roots {

// y^(−1/3) for a normal y > 0, within a few units in the last place, from multiplications
// only: an estimate from the bits (minus a third of the exponent, 3.5% off at worst), then
// two steps of the series (1 − e)^(−1/3) = 1 + e/3 + 2e²/9 + 14e³/81 + 35e⁴/243 + … with
// e = 1 − y·w³ (errors about 1e-6, then below rounding).
inline double inv_cube_root(double y) {
  double w = std::bit_cast<double>(0x553EF0FE00000000ull - std::bit_cast<uint64_t>(y) / 3);
  double e = 1 - (y * w) * (w * w);
  double e2 = e * e;
  w = w + w * ((e * (1.0 / 3) + e2 * (2.0 / 9)) + e2 * (e * (14.0 / 81) + e2 * (35.0 / 243)));
  e = 1 - (y * w) * (w * w);
  return w + w * (e * (1.0 / 3) + (e * e) * (2.0 / 9));
}

// Cosine and sine of 0 ≤ a ≤ π/3 by their Taylor series to a¹⁸ and a¹⁹ (the first terms
// left out are below 1e-18), within 2 units in the last place; evaluated in pairs of
// powers of a² so the products overlap.
inline void cos_sin_small(double a, double& c, double& s) {
  double z = a * a, z2 = z * z, z4 = z2 * z2;
  double c_lo = (1 - z * (1.0 / 2)) + z2 * (1.0 / 24 - z * (1.0 / 720));
  double c_hi = (1.0 / 40320 - z * (1.0 / 3628800)) + z2 * (1.0 / 479001600 - z * (1.0 / 87178291200));
  double c_top = (1.0 / 20922789888000 - z * (1.0 / 6402373705728000));
  c = c_lo + z4 * (c_hi + z4 * c_top);
  double s_lo = (1 - z * (1.0 / 6)) + z2 * (1.0 / 120 - z * (1.0 / 5040));
  double s_hi = (1.0 / 362880 - z * (1.0 / 39916800)) + z2 * (1.0 / 6227020800 - z * (1.0 / 1307674368000));
  double s_top = (1.0 / 355687428096000 - z * (1.0 / 121645100408832000));
  s = a * (s_lo + z4 * (s_hi + z4 * s_top));
}

inline int quadratic(double x[2], double a, double b, double c) {
  if (a == 0 || std::fabs(b) > std::fabs(a) * kLinearRatio) {
    if (b == 0) return c == 0 ? -1 : 0;
    x[0] = -c / b;
    return 1;
  }
  double d = b * b - 4 * a * c;
  if (d > 0) {
    double s = std::sqrt(d);
    x[0] = (-b + s) / (2 * a);
    x[1] = (-b - s) / (2 * a);
    return 2;
  }
  if (d == 0) {
    x[0] = -b / (2 * a);
    return 1;
  }
  return 0;
}

[[gnu::always_inline]] inline int monic_cubic(double x[3], double a, double b, double c) {
  double a2 = a * a;
  double q = (a2 - 3 * b) * (1.0 / 9);
  double r = (a * (2 * a2 - 9 * b) + 27 * c) * (1.0 / 54);
  double r2 = r * r;
  double q3 = q * q * q;
  double a3 = a * (1.0 / 3);
  if (q3 > r2) {
    double t = r / std::sqrt(q3);
    if (t < -1) t = -1;
    if (t > 1) t = 1;
    double theta = std::acos(t);
    double m = -2 * std::sqrt(q);
    // cos((θ ± 2π)/3) from the sine and cosine of θ/3.
    constexpr double kCos120 = -0.5, kSin120 = 0.86602540378443864676;
    double c, s;
    cos_sin_small(theta / 3, c, s);
    x[0] = m * c - a3;
    x[1] = m * (c * kCos120 - s * kSin120) - a3;
    x[2] = m * (c * kCos120 + s * kSin120) - a3;
    return 3;
  }
  // A = cbrt(y), u = ±A and v = q / u; for a normal y both come from one inverse cube root,
  // without a division.
  double y = std::fabs(r) + std::sqrt(r2 - q3);
  double u, v;
  if (y >= DBL_MIN && y <= DBL_MAX) {
    double w = inv_cube_root(y);
    double A = y * w * w;
    u = r < 0 ? A : -A;
    v = r < 0 ? q * w : -(q * w);
  } else {
    double A = std::cbrt(y);
    u = r < 0 ? A : -A;
    v = u != 0 ? q / u : 0;
  }
  x[0] = (u + v) - a3;
  if (u == v || std::fabs(u + v) * 1e-12 > std::fabs(u - v)) {
    x[1] = -0.5 * (u + v) - a3;
    return 2;
  }
  return 1;
}

inline int cubic(double x[3], double a, double b, double c, double d) {
  if (a != 0) {
    double bn = b / a;
    if (std::fabs(bn) < kMonicLimit) return monic_cubic(x, bn, c / a, d / a);
  }
  return quadratic(x, b, c, d);
}

}  // namespace vorn::sdf::roots
