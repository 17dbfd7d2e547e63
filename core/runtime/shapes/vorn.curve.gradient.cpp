#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.curve.internal.h"
#include "core/runtime/vorn.config.h"

namespace vorn::colors {

ColorSpace project_space() {
  ID32 space = config::initialized() ? config::get_option("vorn.project.color_space", (ID32)ColorSpace::srgb)
                                     : (ID32)ColorSpace::srgb;
  return (ColorSpace)space;
}

ColorSpace resolve_space(ColorSpace space) { return space == ColorSpace::inherit ? project_space() : space; }

ColorSpace resolve_space(ColorSpace space, ColorSpace parent) {
  return space == ColorSpace::inherit ? parent : space;
}

glm::vec3 mix_in_space(ColorSpace space, glm::vec3 a, glm::vec3 b, f32 t) {
  color::Color3 ca{a.r, a.g, a.b}, cb{b.r, b.g, b.b};
  if (resolve_space(space) == ColorSpace::srgb) {
    color::Color3 m = color::linear_to_srgb(color::oklab_mix(color::srgb_to_linear(ca), color::srgb_to_linear(cb), t));
    return glm::vec3(m.r, m.g, m.b);
  }
  color::Color3 m = color::oklab_mix(ca, cb, t);
  return glm::vec3(m.r, m.g, m.b);
}

}  // namespace vorn::colors

namespace vorn::curve {

using detail::CurveData;

namespace {

const glm::vec4 kWhite(1.0f);

glm::vec4 blend_stops(const GradientStop& left, const GradientStop& right, f64 t, CurveInterp default_interp,
                      colors::ColorSpace space) {
  CurveInterp interp = left.interp == CurveInterp::unknown ? default_interp : left.interp;
  if (interp == CurveInterp::discrete) return left.value;
  f64 span = right.time - left.time;
  if (!(span > 0.0)) return left.value;
  f32 u = (f32)((t - left.time) / span);
  f32 m = left.mid;
  f32 g;
  if (m == 0.5f)
    g = u;
  else if (m <= 0.0f)
    g = 1.0f;
  else if (m >= 1.0f)
    g = 0.0f;
  else
    g = std::pow(u, -0.6931472f / std::log(m));
  glm::vec3 rgb = colors::mix_in_space(space, glm::vec3(left.value), glm::vec3(right.value), g);
  f32 alpha = left.value.a + g * (right.value.a - left.value.a);
  return glm::vec4(rgb, alpha);
}

glm::vec4 evaluate_stops(const CurveData* d, f64 t, colors::ColorSpace space, CurveWrap pre_wrap,
                         CurveWrap post_wrap) {
  u64 n = d->stops.count;
  if (n == 0) return kWhite;
  const GradientStop* s = d->stops.items;
  if (n == 1) return s[0].value;
  const GradientStop& first = s[0];
  const GradientStop& last = s[n - 1];
  bool pre = t < first.time, post = t > last.time;
  if (pre || post) {
    f64 wrapped = t;
    WrapOutcome o = resolve_wrap(first.time, last.time, pre ? pre_wrap : post_wrap, t, pre, &wrapped);
    switch (o) {
      case WrapOutcome::first: return first.value;
      case WrapOutcome::last: return last.value;
      case WrapOutcome::extrapolate: return pre ? first.value : last.value;
      case WrapOutcome::wrapped: t = wrapped; break;
    }
  }
  if (t <= first.time) return first.value;
  if (t >= last.time) return last.value;
  for (u64 i = 0; i + 1 < n; ++i)
    if (s[i].time <= t && t < s[i + 1].time) return blend_stops(s[i], s[i + 1], t, d->default_interp, space);
  return last.value;
}

f32 decode_srgb(f32 c) {
  c = std::fmax(c, 0.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

glm::vec4 evaluate_color(Curve c, f64 t) { return evaluate_color(c, t, (u32)colors::ColorSpace::inherit); }

glm::vec4 evaluate_color(Curve c, f64 t, u32 space) {
  const CurveData* d = detail::get(c);
  if (!d) return kWhite;
  return evaluate_stops(d, t, colors::resolve_space((colors::ColorSpace)space), d->pre_wrap, d->post_wrap);
}

glm::vec4 evaluate_color(Curve c, f64 t, u32 space, CurveWrap wrap) {
  const CurveData* d = detail::get(c);
  if (!d) return kWhite;
  return evaluate_stops(d, t, colors::resolve_space((colors::ColorSpace)space), wrap, wrap);
}

bool bake_gradient_row(i32 row, glm::vec4* texels, i32 count) {
  if (!texels || count <= 1) return false;
  if (color_atlas::row_kind(row) != color_atlas::RowKind::gradient) return false;
  Curve c{color_atlas::owner_of(row * color_atlas::quarters)};
  const CurveData* d = detail::get(c);
  if (!d || d->gradient_row != row || d->mode != CurveMode::gradient) return false;
  colors::ColorSpace space = colors::resolve_space(colors::project_space());
  bool srgb = space == colors::ColorSpace::srgb;
  for (i32 i = 0; i < count; ++i) {
    f64 t = (f64)i / (f64)(count - 1);
    glm::vec4 v = evaluate_stops(d, t, space, d->pre_wrap, d->post_wrap);
    if (srgb) {
      v.r = decode_srgb(v.r);
      v.g = decode_srgb(v.g);
      v.b = decode_srgb(v.b);
    }
    texels[i] = v;
  }
  return true;
}

i32 gradient_row_count() { return color_atlas::row_count(); }

void take_dirty_rows(vn::Array<i32>& out) {
  vn::Array<u32> rows(vn::scratch_allocator());
  color_atlas::take_dirty_rows(rows);
  for (u32 r : rows) vn::array::push(out, (i32)r);
}

}  // namespace vorn::curve
