#include "wren_fixed.h"

#include <ctype.h>
#include <math.h>
#include <stdbool.h>

#define CACHE_SIZE 4096

static int32_t sinKeys[CACHE_SIZE];
static int32_t sinValues[CACHE_SIZE];
static int32_t atanKeysX[CACHE_SIZE];
static int32_t atanKeysY[CACHE_SIZE];
static int32_t atanValues[CACHE_SIZE];
static int32_t expKeys[CACHE_SIZE];
static int32_t expValues[CACHE_SIZE];

// Wrapping 32-bit arithmetic without signed overflow.
static inline fixed_t wrapAdd(fixed_t a, fixed_t b) { return (fixed_t)((uint32_t)a + (uint32_t)b); }
static inline fixed_t wrapSub(fixed_t a, fixed_t b) { return (fixed_t)((uint32_t)a - (uint32_t)b); }
static inline uint32_t magnitude(fixed_t a) { return a < 0 ? 0u - (uint32_t)a : (uint32_t)a; }

static inline int leadingZeros(uint32_t value) { return value == 0 ? 32 : __builtin_clz(value); }

fixed_t fixed_add(fixed_t a, fixed_t b) {
  fixed_t sum = wrapAdd(a, b);
  if (((a ^ b) & (int32_t)0x80000000) == 0 && ((a ^ sum) & (int32_t)0x80000000) != 0) return FIXED_OVERFLOW;
  return sum;
}

fixed_t fixed_sub(fixed_t a, fixed_t b) {
  fixed_t difference = wrapSub(a, b);
  if (((a ^ b) & (int32_t)0x80000000) != 0 && ((a ^ difference) & (int32_t)0x80000000) != 0) return FIXED_OVERFLOW;
  return difference;
}

fixed_t fixed_mul(fixed_t a, fixed_t b) {
  int64_t product = (int64_t)a * (int64_t)b;
  if (product < 0) {
    if (product < -((int64_t)1 << 47)) return FIXED_OVERFLOW;
    product -= 1;
  } else if (product > ((int64_t)1 << 47) - 1) {
    return FIXED_OVERFLOW;
  }
  return (fixed_t)((product >> 16) + ((product >> 15) & 1));
}

fixed_t fixed_div(fixed_t a, fixed_t b) {
  if (b == 0) return FIXED_OVERFLOW;
  uint32_t remainder = magnitude(a);
  uint32_t divider = magnitude(b);
  uint64_t quotient = 0;
  int bitPos = 17;

  if (divider >= (1u << 20)) {
    uint32_t shiftedDivider = (divider >> 17) + 1;
    quotient = remainder / shiftedDivider;
    remainder -= (uint32_t)((quotient * divider) >> 17);
  }
  while ((divider & 0xf) == 0 && bitPos >= 4) {
    divider >>= 4;
    bitPos -= 4;
  }
  while (remainder != 0 && bitPos >= 0) {
    int shift = leadingZeros(remainder);
    if (shift > bitPos) shift = bitPos;
    remainder <<= shift;
    bitPos -= shift;
    uint32_t digit = remainder / divider;
    remainder = remainder % divider;
    quotient += (uint64_t)digit << bitPos;
    if (digit & ~(0xffffffffu >> bitPos)) return FIXED_OVERFLOW;
    remainder <<= 1;
    bitPos--;
  }

  uint64_t result = (quotient + 1) >> 1;
  if (result > 0x80000000u) return FIXED_OVERFLOW;
  if ((a ^ b) & (int32_t)0x80000000) return (fixed_t)(0u - (uint32_t)result);
  if (result == 0x80000000u) return FIXED_OVERFLOW;
  return (fixed_t)result;
}

fixed_t fixed_saturating_div(fixed_t a, fixed_t b) {
  fixed_t result = fixed_div(a, b);
  if (result != FIXED_OVERFLOW) return result;
  return ((a ^ b) & (int32_t)0x80000000) == 0 ? FIXED_MAX : FIXED_OVERFLOW;
}

fixed_t fixed_mod(fixed_t a, fixed_t b) {
  // Division by zero and the one overflowing quotient are answered without trapping.
  if (b == 0) return FIXED_OVERFLOW;
  if (b == -1) return 0;
  return a % b;
}

fixed_t fixed_sqrt(fixed_t a) {
  uint32_t n = magnitude(a);
  uint32_t root = 0;
  uint32_t bit = n >= (1u << 20) ? (1u << 30) : (1u << 18);
  while (bit > n) bit >>= 2;

  for (int pass = 0; pass < 2; pass++) {
    while (bit != 0) {
      if (n >= root + bit) {
        n -= root + bit;
        root = (root >> 1) + bit;
      } else {
        root >>= 1;
      }
      bit >>= 2;
    }
    if (pass == 0) {
      if (n > 65535) {
        n = ((n - root) << 16) - 0x8000;
        root = (root << 16) + 0x8000;
      } else {
        n <<= 16;
        root <<= 16;
      }
      bit = 1u << 14;
    }
  }
  if (n > root) root++;
  return a < 0 ? (fixed_t)(0u - root) : (fixed_t)root;
}

fixed_t fixed_sin(fixed_t a) {
  uint32_t index = ((uint32_t)a >> 5) & 0xfff;
  if (sinKeys[index] == a) return sinValues[index];

  int32_t t = a % FIXED_TWO_PI;
  if (t > FIXED_PI) t -= FIXED_TWO_PI;
  if (t < -FIXED_PI) t += FIXED_TWO_PI;

  // Each term comes from the one before, so no power of t overflows 16.16.
  static const int32_t divisors[5] = {2 * 3, 4 * 5, 6 * 7, 8 * 9, 10 * 11};
  fixed_t square = fixed_mul(t, t);
  fixed_t term = t;
  fixed_t out = t;
  for (int i = 0; i < 5; i++) {
    term = fixed_mul(term, square) / divisors[i];
    out = (i & 1) ? out + term : out - term;
  }

  sinKeys[index] = a;
  sinValues[index] = out;
  return out;
}

fixed_t fixed_cos(fixed_t a) { return fixed_sin(wrapAdd(a, FIXED_HALF_PI)); }

fixed_t fixed_tan(fixed_t a) { return fixed_saturating_div(fixed_sin(a), fixed_cos(a)); }

fixed_t fixed_asin(fixed_t a) {
  if (a > FIXED_ONE || a < -FIXED_ONE) return 0;
  // At both ends the root is 0: the angle is a right one.
  if (a == FIXED_ONE) return FIXED_HALF_PI;
  if (a == -FIXED_ONE) return -FIXED_HALF_PI;
  fixed_t root = fixed_sqrt(wrapSub(FIXED_ONE, fixed_mul(a, a)));
  return fixed_atan(fixed_div(a, root));
}

fixed_t fixed_acos(fixed_t a) { return wrapSub(FIXED_HALF_PI, fixed_asin(a)); }

fixed_t fixed_atan(fixed_t a) { return fixed_atan2(a, FIXED_ONE); }

fixed_t fixed_atan2(fixed_t y, fixed_t x) {
  // The angle of the origin is 0; computing it would divide 0 by 0.
  if (x == 0 && y == 0) return 0;

  uint32_t hash = (uint32_t)x ^ (uint32_t)y;
  uint32_t index = (hash & 0xfff) ^ (hash >> 20);
  if (atanKeysX[index] == x && atanKeysY[index] == y) return atanValues[index];

  fixed_t m = (fixed_t)magnitude(y);
  fixed_t r;
  fixed_t angle;
  if (x >= 0) {
    r = fixed_div(wrapSub(x, m), wrapAdd(x, m));
    angle = 51471;
  } else {
    r = fixed_div(wrapAdd(x, m), wrapSub(m, x));
    angle = 51471 + 102944;
  }
  fixed_t cube = fixed_mul(fixed_mul(r, r), r);
  angle = wrapAdd(wrapSub(fixed_mul(12864, cube), fixed_mul(64336, r)), angle);
  if (y < 0) angle = (fixed_t)(0u - (uint32_t)angle);

  atanKeysX[index] = x;
  atanKeysY[index] = y;
  atanValues[index] = angle;
  return angle;
}

fixed_t fixed_exp(fixed_t a) {
  if (a == 0) return FIXED_ONE;
  if (a == FIXED_ONE) return FIXED_E;
  if (a > 681390) return FIXED_MAX;
  if (a < -772242) return 0;

  uint32_t index = ((uint32_t)a ^ ((uint32_t)a >> 4)) & 0xfff;
  if (expKeys[index] == a) return expValues[index];

  fixed_t m = a < 0 ? -a : a;
  fixed_t result = m + FIXED_ONE;
  fixed_t term = m;
  for (int i = 2; i <= 29; i++) {
    term = fixed_mul(term, fixed_div(m, i * FIXED_ONE));
    result = wrapAdd(result, term);
    if (term < 500 && (i > 15 || term < 20)) break;
  }
  if (a < 0) result = fixed_div(FIXED_ONE, result);

  expKeys[index] = a;
  expValues[index] = result;
  return result;
}

fixed_t fixed_log(fixed_t a) {
  if (a <= 0) return FIXED_OVERFLOW;
  int scaling = 0;
  while (a > FIXED_HUNDRED) {
    a = fixed_div(a, FIXED_E4);
    scaling += 4;
  }
  while (a < FIXED_ONE) {
    a = fixed_mul(a, FIXED_E4);
    scaling -= 4;
  }
  fixed_t guess = 2 * FIXED_ONE;
  fixed_t delta;
  int count = 0;
  do {
    fixed_t e = fixed_exp(guess);
    delta = fixed_div(wrapSub(a, e), e);
    if (delta > 3 * FIXED_ONE) delta = 3 * FIXED_ONE;
    guess = wrapAdd(guess, delta);
  } while ((delta > 1 || delta < -1) && ++count < 11);
  return wrapAdd(guess, (fixed_t)((uint32_t)scaling * (uint32_t)FIXED_ONE));
}

static fixed_t log2Inner(fixed_t x) {
  fixed_t result = 0;
  while (x >= 2 * FIXED_ONE) {
    result++;
    x = (x >> 1) + (x & 1);
  }
  if (x == 0) return (fixed_t)((uint32_t)result << 16);
  for (int i = 16; i > 0; i--) {
    x = fixed_mul(x, x);
    result = (fixed_t)((uint32_t)result << 1);
    if (x >= 2 * FIXED_ONE) {
      result |= 1;
      x = (x >> 1) + (x & 1);
    }
  }
  x = fixed_mul(x, x);
  if (x >= 2 * FIXED_ONE) result++;
  return result;
}

fixed_t fixed_log2(fixed_t a) {
  if (a <= 0) return FIXED_OVERFLOW;
  if (a >= FIXED_ONE) return log2Inner(a);
  if (a == 1) return (fixed_t)0xfff00000u;
  return (fixed_t)(0u - (uint32_t)log2Inner(fixed_div(FIXED_ONE, a)));
}

fixed_t fixed_pow(fixed_t a, fixed_t b) {
  if (b == 0) return FIXED_ONE;
  uint32_t n;
  if (b < 0) {
    n = 0x8000u - (uint32_t)b;
    if (n < 65536) return FIXED_ONE;
    a = fixed_div(FIXED_ONE, a);
  } else {
    if (b < 0x8000) return FIXED_ONE;
    n = (uint32_t)b + 0x8000u;
  }
  n >>= 16;
  fixed_t result = FIXED_ONE;
  while (n != 0) {
    if (n & 1) result = fixed_mul(result, a);
    n >>= 1;
    if (n != 0) a = fixed_mul(a, a);
  }
  return result;
}

int fixed_to_text(fixed_t value, char* buffer, int decimals) {
  static const int32_t scales[8] = {1, 10, 100, 1000, 10000, 100000, 100000, 100000};
  int length = 0;
  uint32_t mag = (uint32_t)value;
  if (value < 0) {
    buffer[length++] = '-';
    mag = 0u - (uint32_t)value;
  }
  int places = decimals & 7;
  int32_t scale = scales[places];
  // The scale stops at five places; more digits would only pad the fraction wrongly.
  if (places > 5) places = 5;

  uint32_t integer = mag >> 16;
  int32_t fraction = fixed_mul((fixed_t)(mag & 0xffff), scale);
  if (fraction >= scale) {
    integer++;
    fraction -= scale;
  }

  bool started = false;
  for (uint32_t divisor = 10000; divisor > 0; divisor /= 10) {
    uint32_t digit = (integer / divisor) % 10;
    if (digit != 0 || started || divisor == 1) {
      buffer[length++] = (char)('0' + digit);
      started = true;
    }
  }
  if (places != 0) {
    buffer[length++] = '.';
    int32_t divisor = 1;
    for (int i = 1; i < places; i++) divisor *= 10;
    for (; divisor > 0; divisor /= 10) buffer[length++] = (char)('0' + (fraction / divisor) % 10);
  }
  buffer[length] = '\0';
  return length;
}

fixed_t fixed_from_text(const char* text) {
  const char* p = text;
  while (isspace((unsigned char)*p)) p++;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  } else if (*p == '+') {
    p++;
  }
  if (!isdigit((unsigned char)*p)) return FIXED_OVERFLOW;

  int digits = 0;
  int32_t integer = 0;
  while (isdigit((unsigned char)*p)) {
    if (++digits > 5) return FIXED_OVERFLOW;
    integer = integer * 10 + (*p - '0');
    p++;
  }
  if (integer > (negative ? 32768 : 32767)) return FIXED_OVERFLOW;

  uint32_t value = (uint32_t)integer << 16;
  if (*p == '.' || *p == ',') {
    p++;
    int32_t fraction = 0;
    int32_t power = 1;
    int count = 0;
    while (isdigit((unsigned char)*p) && count < 5) {
      fraction = fraction * 10 + (*p - '0');
      power *= 10;
      count++;
      p++;
    }
    value += (uint32_t)fixed_div(fraction, power);
  }
  // -32768 and below is the overflow marker or past it (a fraction after -32768 used to wrap
  // to a large positive value).
  if (value >= 0x80000000u) return FIXED_OVERFLOW;
  if (negative) value = 0u - value;
  return (fixed_t)value;
}

int32_t wrenDoubleToInt32(double value) {
  if (isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int32_t)value;
}

int64_t wrenDoubleToInt64(double value) {
  if (isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)value;
}
