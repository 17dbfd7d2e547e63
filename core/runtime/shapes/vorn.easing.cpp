#include "core/runtime/shapes/vorn.easing.h"

#include <cmath>
#include <cstring>

namespace vorn::easing {

namespace {

constexpr f32 kPi = 3.1415927f;
constexpr f32 kBack = 1.70158f;
constexpr f32 kBack1 = kBack + 1.0f;
constexpr f32 kBackInOut = kBack * 1.525f;
constexpr f32 kBackInOut1 = kBackInOut + 1.0f;
constexpr f32 kElasticShift = 0.075f;
constexpr f32 kElasticPeriod = 0.3f;
constexpr f32 kElasticShiftInOut = kElasticShift * 1.5f;
constexpr f32 kElasticPeriodInOut = kElasticPeriod * 1.5f;

f32 bounce(f32 x) {
  constexpr f32 n = 7.5625f;
  if (x < 1.0f / 2.75f) return n * x * x;
  if (x < 2.0f / 2.75f) {
    x -= 1.5f / 2.75f;
    return n * x * x + 0.75f;
  }
  if (x < 2.5f / 2.75f) {
    x -= 2.25f / 2.75f;
    return n * x * x + 0.9375f;
  }
  x -= 2.625f / 2.75f;
  return n * x * x + 0.984375f;
}

enum class Form { in, out, in_out };

f32 sine(Form f, f32 t) {
  switch (f) {
    case Form::in: return 1.0f - std::cos(kPi * t / 2.0f);
    case Form::out: return std::sin(kPi * t / 2.0f);
    default: return -(std::cos(kPi * t) - 1.0f) / 2.0f;
  }
}

f32 quad(Form f, f32 t) {
  f32 u = 2.0f * t;
  switch (f) {
    case Form::in: return t * t;
    case Form::out: return (2.0f - t) * t;
    default: return u < 1.0f ? u * u / 2.0f : -((u - 3.0f) * (u - 1.0f) - 1.0f) / 2.0f;
  }
}

f32 cubic(Form f, f32 t) {
  f32 u = 2.0f * t;
  switch (f) {
    case Form::in: return t * t * t;
    case Form::out: {
      f32 s = t - 1.0f;
      return s * s * s + 1.0f;
    }
    default: {
      if (u < 1.0f) return u * u * u / 2.0f;
      f32 s = u - 2.0f;
      return (s * s * s + 2.0f) / 2.0f;
    }
  }
}

f32 expo(Form f, f32 t) {
  f32 u = 2.0f * t;
  switch (f) {
    case Form::in: return t == 0.0f ? 0.0f : std::exp2(10.0f * (t - 1.0f));
    case Form::out: return t == 1.0f ? 1.0f : 1.0f - std::exp2(-10.0f * t);
    default:
      if (t == 0.0f) return 0.0f;
      if (t == 1.0f) return 1.0f;
      if (u < 1.0f) return std::exp2(10.0f * (u - 1.0f)) / 2.0f;
      return (2.0f - std::exp2(-10.0f * (u - 1.0f))) / 2.0f;
  }
}

f32 circ(Form f, f32 t) {
  f32 u = 2.0f * t;
  switch (f) {
    case Form::in: return 1.0f - std::sqrt(1.0f - t * t);
    case Form::out: {
      f32 s = t - 1.0f;
      return std::sqrt(1.0f - s * s);
    }
    default: {
      if (u < 1.0f) return -(std::sqrt(1.0f - u * u) - 1.0f) / 2.0f;
      f32 s = u - 2.0f;
      return (std::sqrt(1.0f - s * s) + 1.0f) / 2.0f;
    }
  }
}

f32 back(Form f, f32 t) {
  f32 u = 2.0f * t;
  switch (f) {
    case Form::in: return t * t * (kBack1 * t - kBack);
    case Form::out: {
      f32 s = t - 1.0f;
      return 1.0f + s * s * (kBack1 * s + kBack);
    }
    default: {
      if (u < 1.0f) return u * u * (kBackInOut1 * u - kBackInOut) / 2.0f;
      f32 s = u - 2.0f;
      return (s * s * (kBackInOut1 * s + kBackInOut) + 2.0f) / 2.0f;
    }
  }
}

f32 elastic(Form f, f32 t) {
  if (t == 0.0f) return 0.0f;
  if (t == 1.0f) return 1.0f;
  switch (f) {
    case Form::in:
      return -std::exp2(10.0f * (t - 1.0f)) * std::sin((t - 1.0f - kElasticShift) * 2.0f * kPi / kElasticPeriod);
    case Form::out:
      return std::exp2(-10.0f * t) * std::sin((t - kElasticShift) * 2.0f * kPi / kElasticPeriod) + 1.0f;
    default: {
      f32 x = 2.0f * t - 1.0f;
      f32 s = std::sin((x - kElasticShiftInOut) * 2.0f * kPi / kElasticPeriodInOut);
      if (x < 0.0f) return -std::exp2(10.0f * x) * s / 2.0f;
      return std::exp2(-10.0f * x) * s / 2.0f + 1.0f;
    }
  }
}

f32 bounce_form(Form f, f32 t) {
  switch (f) {
    case Form::in: return 1.0f - bounce(1.0f - t);
    case Form::out: return bounce(t);
    default: return t < 0.5f ? (1.0f - bounce(1.0f - 2.0f * t)) / 2.0f : (1.0f + bounce(2.0f * t - 1.0f)) / 2.0f;
  }
}

}  // namespace

f32 eval(EasingShape shape, EasingDir dir, f32 t) {
  Form f = dir == EasingDir::ease_in ? Form::in : dir == EasingDir::ease_in_out ? Form::in_out : Form::out;
  switch (shape) {
    case EasingShape::sine: return sine(f, t);
    case EasingShape::quad: return quad(f, t);
    case EasingShape::cubic: return cubic(f, t);
    case EasingShape::expo: return expo(f, t);
    case EasingShape::circ: return circ(f, t);
    case EasingShape::back: return back(f, t);
    case EasingShape::elastic: return elastic(f, t);
    case EasingShape::bounce: return bounce_form(f, t);
    default: return t;
  }
}

Easing from_string(const char* name) {
  Easing none{};
  if (!name) return none;
  u64 length = strlen(name);
  EasingDir dir = EasingDir::ease_out;
  u64 n = length;
  auto ends = [&](const char* tail, u64 tail_length) {
    return length >= tail_length && memcmp(name + length - tail_length, tail, tail_length) == 0;
  };
  if (length >= 8 && ends("_in_out", 7)) {
    dir = EasingDir::ease_in_out;
    n = length - 7;
  } else if (length >= 5 && ends("_out", 4)) {
    n = length - 4;
  } else if (length >= 4 && ends("_in", 3)) {
    dir = EasingDir::ease_in;
    n = length - 3;
  }
  if (n == 0) return none;
  EasingShape shape = (EasingShape)core::hash_32(name, n);
  switch (shape) {
    case EasingShape::elastic:
    case EasingShape::sine:
    case EasingShape::bounce:
    case EasingShape::back:
    case EasingShape::quad:
    case EasingShape::cubic:
    case EasingShape::expo:
    case EasingShape::linear:
    case EasingShape::circ: return Easing{shape, dir};
    default: return none;
  }
}

f32 bounce_out(f32 t) { return eval(EasingShape::bounce, EasingDir::ease_out, t); }
f32 bounce_in(f32 t) { return eval(EasingShape::bounce, EasingDir::ease_in, t); }
f32 bounce_in_out(f32 t) { return eval(EasingShape::bounce, EasingDir::ease_in_out, t); }
f32 elastic_in(f32 t) { return eval(EasingShape::elastic, EasingDir::ease_in, t); }
f32 elastic_out(f32 t) { return eval(EasingShape::elastic, EasingDir::ease_out, t); }
f32 elastic_in_out(f32 t) { return eval(EasingShape::elastic, EasingDir::ease_in_out, t); }

}  // namespace vorn::easing
