#ifndef wren_fixed_h
#define wren_fixed_h

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16.16 fixed-point values held in 32-bit integers; 0x80000000 marks overflow.
typedef int32_t fixed_t;

#define FIXED_OVERFLOW ((fixed_t)0x80000000u)
#define FIXED_ONE ((fixed_t)0x00010000)
#define FIXED_PI ((fixed_t)205887)
#define FIXED_HALF_PI ((fixed_t)102943)
#define FIXED_TWO_PI ((fixed_t)411774)
#define FIXED_E ((fixed_t)178145)
#define FIXED_E4 ((fixed_t)3578144)
#define FIXED_HUNDRED ((fixed_t)6553600)
#define FIXED_MAX ((fixed_t)0x7fffffff)

fixed_t fixed_add(fixed_t a, fixed_t b);
fixed_t fixed_sub(fixed_t a, fixed_t b);
fixed_t fixed_mul(fixed_t a, fixed_t b);
fixed_t fixed_div(fixed_t a, fixed_t b);
fixed_t fixed_saturating_div(fixed_t a, fixed_t b);
fixed_t fixed_mod(fixed_t a, fixed_t b);
fixed_t fixed_sqrt(fixed_t a);
fixed_t fixed_exp(fixed_t a);
fixed_t fixed_log(fixed_t a);
fixed_t fixed_log2(fixed_t a);
fixed_t fixed_pow(fixed_t a, fixed_t b);
fixed_t fixed_sin(fixed_t a);
fixed_t fixed_cos(fixed_t a);
fixed_t fixed_tan(fixed_t a);
fixed_t fixed_asin(fixed_t a);
fixed_t fixed_acos(fixed_t a);
fixed_t fixed_atan(fixed_t a);
fixed_t fixed_atan2(fixed_t y, fixed_t x);
int fixed_to_text(fixed_t value, char* buffer, int decimals);
fixed_t fixed_from_text(const char* text);

// Converts a double to a 32-bit integer, clamping out-of-range values and NaN (0).
int32_t wrenDoubleToInt32(double value);
int64_t wrenDoubleToInt64(double value);

#ifdef __cplusplus
}
#endif

#endif
