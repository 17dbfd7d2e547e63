#include "core/runtime/core/vorn.color.h"

#include <cmath>

namespace vorn::color {

namespace {

inline f32 clamp01(f32 x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

inline f32 to_srgb(f32 x) {
  x = std::fmax(x, 0.0f);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

inline f32 to_linear(f32 x) {
  x = std::fmax(x, 0.0f);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

Color3 hue_to_rgb(f32 h) {
  f32 f = h - std::floor(h);
  return Color3{clamp01(std::fabs(6.0f * f - 3.0f) - 1.0f), clamp01(2.0f - std::fabs(6.0f * f - 2.0f)),
                clamp01(2.0f - std::fabs(6.0f * f - 4.0f))};
}

Color3 hsv_to_rgb(f32 h, f32 s, f32 v) {
  Color3 c = hue_to_rgb(h);
  return Color3{((1.0f - s) + c.r * s) * v, ((1.0f - s) + c.g * s) * v, ((1.0f - s) + c.b * s) * v};
}

Color3 linear_to_srgb(Color3 c) { return Color3{to_srgb(c.r), to_srgb(c.g), to_srgb(c.b)}; }

Color3 srgb_to_linear(Color3 c) { return Color3{to_linear(c.r), to_linear(c.g), to_linear(c.b)}; }

Color3 linear_to_oklab(Color3 c) {
  f32 l = std::cbrt(0.41222146f * c.r + 0.53633255f * c.g + 0.051445995f * c.b);
  f32 m = std::cbrt(0.2119035f * c.r + 0.6806995f * c.g + 0.10739696f * c.b);
  f32 s = std::cbrt(0.08830246f * c.r + 0.28171885f * c.g + 0.6299787f * c.b);
  return Color3{0.21045426f * l + 0.7936178f * m - 0.004072047f * s, 1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
                0.025904037f * l + 0.78277177f * m - 0.80867577f * s};
}

Color3 oklab_to_linear(Color3 lab) {
  f32 l = lab.r + 0.39633778f * lab.g + 0.21580376f * lab.b;
  f32 m = lab.r - 0.105561346f * lab.g - 0.06385417f * lab.b;
  f32 s = lab.r - 0.08948418f * lab.g - 1.2914855f * lab.b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return Color3{4.0767417f * l - 3.3077116f * m + 0.23096994f * s, -1.268438f * l + 2.6097574f * m - 0.34131938f * s,
                -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s};
}

Color3 oklch_to_srgb(f32 l, f32 c, f32 h) {
  Color3 lin = oklab_to_linear(Color3{l, c * std::cos(h * 6.2831855f), c * std::sin(h * 6.2831855f)});
  return linear_to_srgb(Color3{clamp01(lin.r), clamp01(lin.g), clamp01(lin.b)});
}

Color3 oklab_mix(Color3 a, Color3 b, f32 t) {
  Color3 la = linear_to_oklab(Color3{std::fmax(a.r, 0.0f), std::fmax(a.g, 0.0f), std::fmax(a.b, 0.0f)});
  Color3 lb = linear_to_oklab(Color3{std::fmax(b.r, 0.0f), std::fmax(b.g, 0.0f), std::fmax(b.b, 0.0f)});
  Color3 mixed{la.r * (1.0f - t) + lb.r * t, la.g * (1.0f - t) + lb.g * t, la.b * (1.0f - t) + lb.b * t};
  Color3 out = oklab_to_linear(mixed);
  return Color3{std::fmax(out.r, 0.0f), std::fmax(out.g, 0.0f), std::fmax(out.b, 0.0f)};
}

}  // namespace vorn::color
