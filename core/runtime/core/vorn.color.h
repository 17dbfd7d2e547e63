#pragma once

#include "core/runtime/core/vn/types.h"

// Pure conversions over three-channel colours; hues are in turns. Any thread.
namespace vorn::color {

struct Color3 {
  f32 r, g, b;
};

Color3 hue_to_rgb(f32 h);
Color3 hsv_to_rgb(f32 h, f32 s, f32 v);
Color3 linear_to_srgb(Color3 linear);
Color3 srgb_to_linear(Color3 srgb);
// OKLab as (L, a, b) in r, g, b.
Color3 linear_to_oklab(Color3 linear);
Color3 oklab_to_linear(Color3 lab);
// Display sRGB, each channel in [0, 1].
Color3 oklch_to_srgb(f32 l, f32 c, f32 h);
// Mix of two linear colours in OKLab; t is not clamped.
Color3 oklab_mix(Color3 a, Color3 b, f32 t);

}  // namespace vorn::color
