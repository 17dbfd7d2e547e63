#include <cmath>

#include "core/runtime/core/vorn.color.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::color::Color3;
VORN_TEST_SUITE("color");

bool near(Color3 a, Color3 b, f32 eps = 1e-4f) {
  return std::fabs(a.r - b.r) < eps && std::fabs(a.g - b.g) < eps && std::fabs(a.b - b.b) < eps;
}
bool in01(Color3 c) { return c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1; }

void register_color() {
  vorn::test::register_test("color", "hue and hsv", [] {
    using vorn::color::hue_to_rgb;
    EXPECT("hue 0 is red", near(hue_to_rgb(0.0f), {1, 0, 0}));
    EXPECT("hue 1/3 is green", near(hue_to_rgb(1.0f / 3.0f), {0, 1, 0}));
    EXPECT("hue 2/3 is blue", near(hue_to_rgb(2.0f / 3.0f), {0, 0, 1}));
    EXPECT("hue 1/6 is yellow", near(hue_to_rgb(1.0f / 6.0f), {1, 1, 0}));
    EXPECT("hue 1 wraps to 0", near(hue_to_rgb(1.0f), hue_to_rgb(0.0f)));
    EXPECT("hue -0.25 is hue 0.75", near(hue_to_rgb(-0.25f), hue_to_rgb(0.75f)));
    bool grey = true;
    for (f32 h = -1.0f; h < 2.0f; h += 0.13f) grey = grey && near(vorn::color::hsv_to_rgb(h, 0.0f, 0.4f), {0.4f, 0.4f, 0.4f});
    EXPECT("saturation 0 is grey at any hue", grey);
    EXPECT("hsv scales by value", near(vorn::color::hsv_to_rgb(0.0f, 1.0f, 0.5f), {0.5f, 0, 0}));
    EXPECT("half saturation", near(vorn::color::hsv_to_rgb(0.0f, 0.5f, 1.0f), {1, 0.5f, 0.5f}));
  });

  vorn::test::register_test("color", "transfer curves", [] {
    using vorn::color::linear_to_srgb;
    using vorn::color::srgb_to_linear;
    EXPECT("negative linear is 0", near(linear_to_srgb({-1, -0.5f, 0}), {0, 0, 0}));
    EXPECT("1 stays 1", near(linear_to_srgb({1, 1, 1}), {1, 1, 1}));
    EXPECT("0.04045 takes the linear branch", std::fabs(srgb_to_linear({0.04045f, 0, 0}).r - 0.04045f / 12.92f) < 1e-7f);
    EXPECT("mid grey", std::fabs(srgb_to_linear({0.5f, 0, 0}).r - 0.21404114f) < 1e-5f);
    EXPECT("no upper clamp", linear_to_srgb({2, 0, 0}).r > 1.0f);
    bool round = true;
    for (f32 x = 0.0f; x <= 1.0f; x += 0.05f) round = round && near(srgb_to_linear(linear_to_srgb({x, x, x})), {x, x, x}, 1e-5f);
    EXPECT("the curves invert each other", round);
  });

  vorn::test::register_test("color", "oklab", [] {
    using vorn::color::linear_to_oklab;
    using vorn::color::oklab_to_linear;
    EXPECT("white is L 1", near(linear_to_oklab({1, 1, 1}), {1, 0, 0}, 1e-3f));
    EXPECT("linear red", near(linear_to_oklab({1, 0, 0}), {0.6279554f, 0.22486306f, 0.1258463f}, 1e-3f));
    bool round = true;
    for (f32 r = 0; r <= 1.0f; r += 0.25f)
      for (f32 g = 0; g <= 1.0f; g += 0.25f)
        for (f32 b = 0; b <= 1.0f; b += 0.25f) round = round && near(oklab_to_linear(linear_to_oklab({r, g, b})), {r, g, b}, 2e-3f);
    EXPECT("oklab round trip", round);
    bool inside = true;
    for (f32 h = 0; h < 1.0f; h += 0.05f) inside = inside && in01(vorn::color::oklch_to_srgb(0.7f, 0.9f, h));
    EXPECT("oklch stays inside [0, 1] out of gamut", inside);
    Color3 a{-0.5f, 0.2f, 0.3f}, b{0.9f, 0.1f, 0.7f};
    EXPECT("mix at 0 is the first colour with negatives at 0", near(vorn::color::oklab_mix(a, b, 0.0f), {0, 0.2f, 0.3f}, 1e-3f));
    EXPECT("mix at 1 is the second colour", near(vorn::color::oklab_mix(a, b, 1.0f), b, 1e-3f));
    Color3 mid = vorn::color::oklab_mix({0, 0, 0}, {1, 1, 1}, 0.5f);
    EXPECT("mid mix of black and white is L 0.5", near(mid, {0.125f, 0.125f, 0.125f}, 2e-3f));
  });
}
VORN_TEST_REGISTRAR(register_color);

}  // namespace

}}  // namespace VORN_UNIT
