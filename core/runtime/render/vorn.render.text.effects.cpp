// Text effects: attribute reads with per-character random ranges, the oscillator, position and
// colour parameters, colour mixing, composition and gradient wrapping, and the sixteen built-in
// effects with their parameters (each a key "<effect>.<word>").

#include "core/runtime/render/vorn.render.text.effects.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

constexpr f32 kFxTwoPi = 6.2831853f;
constexpr f32 kFxInv32 = 1.0f / 4294967296.0f;

bool fx_covers(const TextAttr& a, i32 c) { return a.length < 0 || (u32)(c - a.start) < (u32)a.length; }

const TextAttr* fx_first(const TextEffectContext& c, ID32 key) {
  for (u32 i = 0; i < c.attr_count; ++i)
    if (c.attrs[i].name == key && fx_covers(c.attrs[i], c.index)) return &c.attrs[i];
  return nullptr;
}

bool fx_finite2(glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool fx_finite4(const glm::vec4& v) { return fx_finite2({v.x, v.y}) && fx_finite2({v.z, v.w}); }
f32 fx_frac(f32 x) { return x - std::floor(x); }
f32 fx_lerp(f32 a, f32 b, f32 t) { return a * (1.0f - t) + b * t; }

// The integer part toward zero as a 32-bit integer (saturating; NaN gives 0).
i32 fx_trunc32(f32 x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0f) return 2147483647;
  if (x <= -2147483648.0f) return (i32)0x80000000u;
  return (i32)x;
}

const char* fx_text(ID32 id) { return id && strings::initialized() ? strings::find(id) : nullptr; }

glm::vec4 fx_corner_point(const TextEffectContext& c, i32 k) {
  const f32 x = c.pos.x + ((k & 1) ? c.size.x : 0.0f);
  const f32 y = c.pos.y - ((k & 2) ? c.size.y : 0.0f);
  return {x, y, 0, 0};
}

f32 fx_srgb_encode(f32 v) {
  v = std::max(v, 0.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

ID32 fx_space(ID32 space) { return (ID32)colors::resolve_space((colors::ColorSpace)space); }

curve::Curve fx_curve_attr(const TextEffectContext& c, ID32 key) {
  ID32 value = 0;
  if (!text_effect_string(c, key, value) || !value || !assets::initialized()) return {};
  curve::Curve out{assets::get_handle(curve::kCurveAssetType, value)};
  return curve::valid(out) && curve::stop_count(out) > 0 ? out : curve::Curve{};
}

// The rainbow colour of hue h.
glm::vec3 fx_rainbow_color(const TextEffectContext& c, f32 h, f32 light, f32 chroma, curve::Curve curve) {
  if (curve.id) {
    const glm::vec4 v = curve::evaluate_color(curve, h, c.color_space);
    return {v.r, v.g, v.b};
  }
  const color::Color3 lin = color::oklab_to_linear({light, chroma * std::cos(kFxTwoPi * h), chroma * std::sin(kFxTwoPi * h)});
  glm::vec3 out(std::clamp(lin.r, 0.0f, 1.0f), std::clamp(lin.g, 0.0f, 1.0f), std::clamp(lin.b, 0.0f, 1.0f));
  if (fx_space(c.color_space) == (ID32)colors::ColorSpace::srgb)
    out = {fx_srgb_encode(out.r), fx_srgb_encode(out.g), fx_srgb_encode(out.b)};
  return out;
}

// The oscillator's common parameters of one effect, read at the glyph.
struct FxWave {
  f32 speed, phase;
  easing::Easing ease;
  bool has_ease, reverse;
  f32 at(const TextEffectContext& c) const {
    return text_effect_wave(c.time, c.run_index, speed, phase, has_ease ? &ease : nullptr, reverse);
  }
};
FxWave fx_read_wave(const TextEffectContext& c, ID32 speed, f32 speed_def, ID32 phase, f32 phase_def, ID32 ease,
                     ID32 reverse) {
  FxWave w{text_effect_number(c, speed, speed_def), text_effect_number(c, phase, phase_def), {}, false, false};
  w.has_ease = ease && text_effect_easing_attr(c, ease, w.ease);
  w.reverse = text_effect_number(c, reverse, 0) != 0;
  return w;
}
f32 fx_lag_sign(bool reverse) { return reverse ? 1.0f : -1.0f; }

using core::id32;

// --- the sixteen effects ---------------------------------------------------------------------

void fx_wave(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("wave.amount"), 0.1f);
  const FxWave w = fx_read_wave(c, id32("wave.speed"), 1, id32("wave.phase"), 0.08f, id32("wave.ease"),
                                 id32("wave.reverse"));
  g.offset.y += amount * w.at(c);
}

void fx_scale(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("scale.amount"), 0.2f);
  const f32 x = text_effect_number(c, id32("scale.x"), amount), y = text_effect_number(c, id32("scale.y"), amount);
  const f32 v = fx_read_wave(c, id32("scale.speed"), 1, id32("scale.phase"), 0, id32("scale.ease"), id32("scale.reverse"))
                    .at(c);
  g.scale.x += x * v;
  g.scale.y += y * v;
}

void fx_shear(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("shear.amount"), 0.3f);
  const f32 v = fx_read_wave(c, id32("shear.speed"), 1, id32("shear.phase"), 0, id32("shear.ease"), id32("shear.reverse"))
                    .at(c);
  ID32 axis = 0;
  if (text_effect_string(c, id32("shear.axis"), axis) && axis == id32("y"))
    g.skew.y += amount * v;
  else
    g.skew.x += amount * v;
}

void fx_rotate(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("rotate.amount"), 0.05f);
  const f32 v = fx_read_wave(c, id32("rotate.speed"), 1, id32("rotate.phase"), 0, id32("rotate.ease"),
                          id32("rotate.reverse"))
                    .at(c);
  g.rotation += amount * v;
  g.pivot = text_effect_pair(c, id32("rotate.pivot"), {0.5f, 0.5f});
}

void fx_spin(const TextEffectContext& c, TextEffectParams& g) {
  const f32 speed = text_effect_number(c, id32("spin.speed"), 0.5f);
  const f32 phase = text_effect_number(c, id32("spin.phase"), 0);
  const f32 v = text_effect_number(c, id32("spin.reverse"), 0) != 0 ? -speed : speed;
  g.rotation += fx_frac(v * (c.time + (f32)c.run_index * phase));
  g.pivot = text_effect_pair(c, id32("spin.pivot"), {0.5f, 0.5f});
}

void fx_flip(const TextEffectContext& c, TextEffectParams& g) {
  const f32 speed = text_effect_number(c, id32("flip.speed"), 1);
  const f32 phase = text_effect_number(c, id32("flip.phase"), 0);
  const f32 tilt = text_effect_number(c, id32("flip.tilt"), 0.5f);
  const f32 s = fx_lag_sign(text_effect_number(c, id32("flip.reverse"), 0) != 0);
  const glm::vec2 axis = text_effect_pair(c, id32("flip.axis"), {0, 1});
  const f32 a = kFxTwoPi * fx_frac(speed * (c.time + s * (f32)c.run_index * phase));
  const f32 k = axis.y < 0 ? -1.0f : 1.0f;
  if (std::fabs(axis.x) >= std::fabs(axis.y)) {
    g.scale.x = std::cos(a);
    g.skew.y += tilt * std::sin(a) * k;
  } else {
    g.scale.y = std::cos(a);
    g.skew.x += tilt * std::sin(a) * k;
  }
  g.pivot = text_effect_pair(c, id32("flip.pivot"), {0.5f, 0.5f});
}

// The random state of a glyph that changes `speed` times a second.
u32 fx_jitter_state(const TextEffectContext& c, f32 speed, f32 seed) {
  return core::hash_32_combine(core::hash_32_combine((u32)c.index, (u32)fx_trunc32(seed)), (u32)fx_trunc32(speed * c.time));
}

void fx_shake(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("shake.amount"), 0.08f);
  const u32 n = fx_jitter_state(c, text_effect_number(c, id32("shake.speed"), 20), text_effect_number(c, id32("shake.seed"), 0));
  g.offset.x += amount * (2 * text_effect_unit_hash(n, 0) - 1);
  g.offset.y += amount * (2 * text_effect_unit_hash(n, 1) - 1);
}

void fx_flicker(const TextEffectContext& c, TextEffectParams& g) {
  const f32 chance = text_effect_number(c, id32("flicker.chance"), 0.15f);
  const u32 n =
      fx_jitter_state(c, text_effect_number(c, id32("flicker.speed"), 12), text_effect_number(c, id32("flicker.seed"), 0));
  if (chance > text_effect_unit_hash(n, 2)) g.color.a = 0;
}

void fx_rainbow(const TextEffectContext& c, TextEffectParams& g) {
  const f32 speed = text_effect_number(c, id32("rainbow.speed"), 0.3f);
  const f32 phase = text_effect_number(c, id32("rainbow.phase"), 0.3f);
  const f32 spread = text_effect_number(c, id32("rainbow.spread"), 1);
  const f32 light = text_effect_number(c, id32("rainbow.light"), 0.72f);
  const f32 chroma = text_effect_number(c, id32("rainbow.chroma"), 0.13f);
  const curve::Curve curve = fx_curve_attr(c, id32("rainbow.curve"));
  ID32 mode = 0;
  if (!text_effect_string(c, id32("rainbow.mode"), mode) || mode == id32("glyph")) {
    const glm::vec3 col = fx_rainbow_color(c, (c.time + (f32)c.run_index * phase) * speed, light, chroma, curve);
    ID32 blend = 0;
    if (text_effect_string(c, id32("rainbow.blend"), blend) && blend == id32("mix")) {
      g.tint = col;
      g.tint_amount = 1;
    } else {
      g.color.r *= col.r, g.color.g *= col.g, g.color.b *= col.b;
    }
    return;
  }
  ID32 dir = id32("right");
  if (!text_effect_string(c, id32("rainbow.dir"), dir)) dir = id32("right");
  for (i32 k = 0; k < 4; ++k) {
    const glm::vec4 p = fx_corner_point(c, k);
    const glm::vec3 col =
        fx_rainbow_color(c, spread * text_effect_position(c, dir, {p.x, p.y}) + speed * c.time, light, chroma, curve);
    g.corners[k].r *= col.r, g.corners[k].g *= col.g, g.corners[k].b *= col.b;
  }
}

void fx_dim(const TextEffectContext& c, TextEffectParams& g) { g.color.a *= text_effect_number(c, id32("dim.amount"), 0.5f); }

void fx_blend(const TextEffectContext& c, TextEffectParams& g) {
  const glm::vec4 white(1, 1, 1, 1);
  const glm::vec4 from = text_effect_color_attr(c, id32("blend.from"), white);
  const glm::vec4 to = text_effect_color_attr(c, id32("blend.to"), white);
  const f32 a = std::clamp(c.hover, 0.0f, 1.0f);
  g.tint = text_mix_color(c.color_space, glm::vec3(from), glm::vec3(to), a);
  g.tint_amount = 1;
  g.color.a *= from.a * (1 - a) + to.a * a;
}

void fx_tint(const TextEffectContext& c, TextEffectParams& g) {
  const glm::vec4 col = text_effect_color(c, id32("tint.color"), {1, 1, 1, 1});
  g.tint = glm::vec3(col);
  g.tint_amount = col.a;
}

// One gradient step: a position, then after ";" up to four colour numbers.
struct FxGradientStep {
  f32 pos;
  glm::vec4 color;
};
bool fx_read_step(const char* text, FxGradientStep& out) {
  char* end = nullptr;
  const f64 pos = std::strtod(text, &end);
  out.pos = std::isfinite(pos) ? (f32)pos : 0.0f;
  out.color = {0, 0, 0, 1};
  const char* semi = strchr(text, ';');
  if (!semi) return true;
  const char* p = semi + 1;
  for (i32 i = 0; i < 4; ++i) {
    const f64 v = std::strtod(p, &end);
    if (end == p) {
      if (i < 3) out.color[i] = 0;
      break;
    }
    out.color[i] = std::isfinite(v) ? (f32)v : 0.0f;
    p = end;
    while (*p == ' ') ++p;
    if (*p != ',') break;
    ++p;
  }
  return true;
}

constexpr i32 kMaxGradientSteps = 8;

void fx_gradient(const TextEffectContext& c, TextEffectParams& g) {
  ID32 dir = 0;
  if (!text_effect_string(c, id32("gradient.dir"), dir)) dir = id32("run");
  const f32 tile = text_effect_number(c, id32("gradient.tile"), 1);
  const f32 speed = text_effect_number(c, id32("gradient.speed"), 0);
  const ID32 wrap = text_effect_gradient_wrap_attr(c);
  f32 t[4];
  for (i32 k = 0; k < 4; ++k) {
    const glm::vec4 p = fx_corner_point(c, k);
    t[k] = tile * text_effect_position(c, dir, {p.x, p.y}) - speed * c.time;
  }
  if (const curve::Curve curve = fx_curve_attr(c, id32("gradient.curve")); curve.id) {
    for (i32 k = 0; k < 4; ++k)
      g.corners[k] *= wrap ? curve::evaluate_color(curve, t[k], c.color_space, (curve::CurveWrap)wrap)
                           : curve::evaluate_color(curve, t[k], c.color_space);
    return;
  }
  f32 u[4];
  for (i32 k = 0; k < 4; ++k)
    u[k] = wrap ? text_gradient_wrap(t[k], wrap) : (speed != 0 || tile != 1) ? fx_frac(t[k]) : t[k];
  // At most eight covering steps, in attribute order, then sorted stably by position.
  FxGradientStep steps[kMaxGradientSteps];
  i32 n = 0;
  static const ID32 kStep = id32("gradient.step");
  for (u32 i = 0; i < c.attr_count && n < kMaxGradientSteps; ++i) {
    const TextAttr& a = c.attrs[i];
    if (a.name != kStep || !fx_covers(a, c.index)) continue;
    const char* text = fx_text(a.string);
    if (text && *text) fx_read_step(text, steps[n++]);
  }
  for (i32 i = 1; i < n; ++i)
    for (i32 j = i; j > 0 && steps[j - 1].pos > steps[j].pos; --j) std::swap(steps[j - 1], steps[j]);
  // Corners at the same position (all four along a run, two by two across x or y) share a colour.
  auto earlier = [&u](i32 k) {
    for (i32 j = 0; j < k; ++j)
      if (u[j] == u[k]) return j;
    return -1;
  };
  glm::vec4 cols[4];
  if (n >= 2) {
    for (i32 k = 0; k < 4; ++k) {
      glm::vec4& col = cols[k];
      if (const i32 j = earlier(k); j >= 0) {
        col = cols[j];
      } else if (u[k] >= steps[n - 1].pos) {
        col = steps[n - 1].color;
      } else if (u[k] <= steps[0].pos) {
        col = steps[0].color;
      } else {
        i32 i = 0;
        while (i + 1 < n - 1 && steps[i + 1].pos < u[k]) ++i;
        const f32 span = steps[i + 1].pos - steps[i].pos;
        const f32 f = span > 0 ? (u[k] - steps[i].pos) / span : 0.0f;
        col = glm::vec4(text_mix_color(c.color_space, glm::vec3(steps[i].color), glm::vec3(steps[i + 1].color), f),
                        fx_lerp(steps[i].color.a, steps[i + 1].color.a, f));
      }
      g.corners[k] *= col;
    }
    return;
  }
  const glm::vec3 from = glm::vec3(text_effect_color(c, id32("gradient.from"), {1, 0, 0, 1}));
  const glm::vec3 to = glm::vec3(text_effect_color(c, id32("gradient.to"), {0, 0.4f, 1, 1}));
  for (i32 k = 0; k < 4; ++k) {
    const i32 j = earlier(k);
    cols[k] = j >= 0 ? cols[j] : glm::vec4(text_mix_color(c.color_space, from, to, u[k]), 1);
    g.corners[k].r *= cols[k].r, g.corners[k].g *= cols[k].g, g.corners[k].b *= cols[k].b;
  }
}

void fx_fade(const TextEffectContext& c, TextEffectParams& g) {
  const f32 v = fx_read_wave(c, id32("fade.speed"), 1, id32("fade.phase"), 0, id32("fade.ease"), id32("fade.reverse")).at(c);
  g.color.a *= 0.5f * v + 0.5f;
}

void fx_sweep(const TextEffectContext& c, TextEffectParams& g) {
  const f32 speed = text_effect_number(c, id32("sweep.speed"), 0.5f);
  const f32 width = text_effect_number(c, id32("sweep.width"), 0.25f);
  // A band of no width fx_covers nothing.
  if (!(width > 0)) return;
  const f32 dim = text_effect_number(c, id32("sweep.dim"), 0.15f);
  glm::vec4 tint = text_effect_color(c, id32("sweep.tint"), {1, 1, 1, 0});
  ID32 dir = 0;
  if (!text_effect_string(c, id32("sweep.dir"), dir)) dir = id32("run");
  f32 head = fx_frac(speed * c.time) * (1 + 2 * width) - width;
  if (text_effect_number(c, id32("sweep.reverse"), 0) != 0) head = 1 - head;
  f32 strongest = 0;
  for (i32 k = 0; k < 4; ++k) {
    const glm::vec4 p = fx_corner_point(c, k);
    const f32 d = std::clamp(std::fabs(text_effect_position(c, dir, {p.x, p.y}) - head) / width, 0.0f, 1.0f);
    const f32 s = 1 - d * d * (3 - 2 * d);
    g.corners[k].a *= dim * (1 - s) + s;
    strongest = std::max(strongest, s);
  }
  g.tint = glm::vec3(tint);
  g.tint_amount = tint.a * strongest;
}

void fx_bounce(const TextEffectContext& c, TextEffectParams& g) {
  const f32 amount = text_effect_number(c, id32("bounce.amount"), 0.3f);
  const f32 rate = text_effect_number(c, id32("bounce.rate"), 0.15f);
  const f32 hold = text_effect_number(c, id32("bounce.hold"), 0);
  const f32 wait = text_effect_number(c, id32("bounce.wait"), 0);
  const f32 phase = text_effect_number(c, id32("bounce.phase"), 0.06f);
  const f32 s = fx_lag_sign(text_effect_number(c, id32("bounce.reverse"), 0) != 0);
  const f32 cycle = 2 * rate + hold + wait;
  // Without a hop or a cycle the glyph stays where it is.
  if (!(rate > 0) || !(cycle > 0) || !std::isfinite(cycle)) return;
  easing::Easing ease{easing::EasingShape::sine, easing::EasingDir::ease_in_out};
  text_effect_easing_attr(c, id32("bounce.ease"), ease);
  const f32 t = c.time + s * (f32)c.run_index * phase;
  const f32 u = t - cycle * std::floor(t / cycle);
  f32 y;
  if (u < rate)
    y = easing::evaluate(ease.shape, ease.dir, u / rate);
  else if (u < rate + hold)
    y = 1;
  else if (u < 2 * rate + hold)
    y = easing::evaluate(ease.shape, ease.dir, 1 - (u - rate - hold) / rate);
  else
    return;
  g.offset.y += amount * y;
}

}  // namespace

// --- reads -------------------------------------------------------------------------------------

f32 text_effect_unit_hash(u32 n, u32 k) {
  u8 bytes[8];
  for (i32 i = 0; i < 4; ++i) bytes[i] = (u8)(n >> (8 * i)), bytes[4 + i] = (u8)(k >> (8 * i));
  return (f32)core::hash_32(bytes, 8) * kFxInv32;
}

f32 text_effect_range_value(ID32 key, i32 first, i32 index, f32 lo, f32 hi) {
  u32 h = key + (u32)index * 0x9E3779B1u + (u32)first * 0x85EBCA77u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  const f32 t = (f32)h * kFxInv32;
  return lo * (1 - t) + hi * t;
}

f32 text_effect_number(const TextEffectContext& c, ID32 key, f32 def) {
  const TextAttr* a = fx_first(c, key);
  if (!a) return def;
  if (fx_finite2(a->float2) && a->float2.x < a->float2.y)
    return text_effect_range_value(key, a->start, c.index, a->float2.x, a->float2.y);
  const f32 v = (f32)a->number;
  return std::isfinite(v) ? v : def;
}

bool text_effect_string(const TextEffectContext& c, ID32 key, ID32& out) {
  const TextAttr* a = fx_first(c, key);
  if (!a) return false;
  out = a->string;
  return true;
}

glm::vec4 text_effect_color(const TextEffectContext& c, ID32 key, const glm::vec4& def) {
  const TextAttr* a = fx_first(c, key);
  return a && fx_finite4(a->float4) ? a->float4 : def;
}

glm::vec2 text_effect_pair(const TextEffectContext& c, ID32 key, const glm::vec2& def) {
  const TextAttr* a = fx_first(c, key);
  return a && fx_finite2(a->float2) ? a->float2 : def;
}

f32 text_effect_wave(f32 time, i32 run_index, f32 speed, f32 phase, const easing::Easing* ease, bool reverse) {
  const f32 x = time + (reverse ? 1.0f : -1.0f) * (f32)run_index * phase;
  const f32 f = fx_frac(x * speed);
  if (!std::isfinite(f)) return 0;
  auto shape = [&](f32 u) {
    if (!ease) return std::sin(3.14159265f * u);
    const f32 m = u < 0.5f ? u : 1 - u;
    return easing::evaluate(ease->shape, ease->dir, 2 * m);
  };
  return f < 0.5f ? shape(2 * f) : -shape(2 * f - 1);
}

bool text_effect_easing_attr(const TextEffectContext& c, ID32 key, easing::Easing& out) {
  const TextAttr* a = fx_first(c, key);
  const char* text = a ? fx_text(a->string) : nullptr;
  if (!text) return false;
  out = easing::from_string(text);
  return true;
}

f32 text_effect_position(const TextEffectContext& c, ID32 direction, glm::vec2 point) {
  if (direction == id32("run")) return c.run_count < 2 ? 0.0f : (f32)c.run_index / (f32)(c.run_count - 1);
  if (direction == id32("reveal")) return c.reveal;
  if (direction == id32("up") || direction == id32("down")) {
    const f32 h = c.run_box.w - c.run_box.y;
    const f32 d = h > 0 ? (point.y - c.run_box.y) / h : 0.0f;
    return direction == id32("up") ? d : 1 - d;
  }
  const f32 w = c.run_box.z - c.run_box.x;
  const f32 d = w > 0 ? (point.x - c.run_box.x) / w : 0.0f;
  return direction == id32("right") ? d : 1 - d;
}

glm::vec4 text_effect_color_attr(const TextEffectContext& c, ID32 key, const glm::vec4& def) {
  const TextAttr* a = fx_first(c, key);
  if (!a || !a->string) return def;
  glm::vec4 out;
  if (c.palette && palette::initialized() && palette::get_color(c.palette, a->string, &out)) return out;
  const char* text = fx_text(a->string);
  if (!text) return def;
  if (parse_hex_color(text, out) || parse_numeric_color(text, out)) return out;
  if (c.warned) {
    for (ID32 v : *c.warned)
      if (v == a->string) return def;
    vn::array::push(*c.warned, a->string);
  }
  spdlog::warn("vorn / render / text / blend / `{}` is not a palette slot or a color\n", text);
  return def;
}

glm::vec3 text_mix_color(ID32 space, const glm::vec3& from, const glm::vec3& to, f32 t) {
  // The same as colors::mix_in_space, with the two ends in OKLab kept from the last call: every
  // glyph of a run mixes the same pair.
  struct Ends {
    bool valid = false;
    bool srgb = false;
    glm::vec3 from{0}, to{0};
    color::Color3 a{0, 0, 0}, b{0, 0, 0};
  };
  static thread_local Ends last;
  const bool srgb = fx_space(space) == (ID32)colors::ColorSpace::srgb;
  if (!last.valid || last.srgb != srgb || last.from != from || last.to != to) {
    auto lab = [srgb](const glm::vec3& c) {
      color::Color3 v{c.r, c.g, c.b};
      if (srgb) v = color::srgb_to_linear(v);
      return color::linear_to_oklab({std::fmax(v.r, 0.0f), std::fmax(v.g, 0.0f), std::fmax(v.b, 0.0f)});
    };
    last = Ends{true, srgb, from, to, lab(from), lab(to)};
  }
  const color::Color3 m{last.a.r * (1.0f - t) + last.b.r * t, last.a.g * (1.0f - t) + last.b.g * t,
                        last.a.b * (1.0f - t) + last.b.b * t};
  color::Color3 out = color::oklab_to_linear(m);
  out = {std::fmax(out.r, 0.0f), std::fmax(out.g, 0.0f), std::fmax(out.b, 0.0f)};
  if (srgb) out = color::linear_to_srgb(out);
  return {out.r, out.g, out.b};
}

ID32 text_effect_gradient_wrap_attr(const TextEffectContext& c) {
  ID32 v = 0;
  if (!text_effect_string(c, id32("gradient.wrap"), v)) return 0;
  return v == id32("pingpong") || v == id32("clamp") || v == id32("loop") || v == id32("linear_extrapolation") ? v : 0;
}

f32 text_gradient_wrap(f32 t, ID32 mode) {
  if (mode == id32("pingpong")) {
    f32 m = std::fmod(t, 2.0f);
    if (m < 0) m += 2;
    return m > 1 ? 2 - m : m;
  }
  if (mode == id32("loop")) {
    f32 m = std::fmod(t, 1.0f);
    return m < 0 ? m + 1 : m;
  }
  return std::clamp(t, 0.0f, 1.0f);
}

glm::vec4 text_effect_compose(const TextEffectParams& p, i32 corner, const glm::vec4& span, bool tint, bool ignore_fx) {
  const glm::vec4& k = p.corners[std::clamp(corner, 0, 3)];
  if (ignore_fx) return glm::vec4(glm::vec3(span), span.a * p.color.a * k.a);
  glm::vec4 out = span * p.color * k;
  if (tint) {
    const f32 a = p.tint_amount;
    out.r = out.r * (1 - a) + p.tint.r * a;
    out.g = out.g * (1 - a) + p.tint.g * a;
    out.b = out.b * (1 - a) + p.tint.b * a;
  }
  return out;
}

// --- registration ------------------------------------------------------------------------------

const ID32 kTextBuiltinEffects[16] = {id32("wave"),    id32("scale"), id32("shear"), id32("rotate"),
                                      id32("spin"),    id32("flip"),  id32("shake"), id32("flicker"),
                                      id32("rainbow"), id32("dim"),   id32("blend"), id32("tint"),
                                      id32("gradient"), id32("fade"), id32("sweep"), id32("bounce")};

void text_effects_register_builtin() {
  static const TextEffectFn fns[16] = {fx_wave,    fx_scale, fx_shear, fx_rotate, fx_spin,     fx_flip,
                                       fx_shake,   fx_flicker, fx_rainbow, fx_dim, fx_blend, fx_tint,
                                       fx_gradient, fx_fade,  fx_sweep, fx_bounce};
  for (i32 i = 0; i < 16; ++i) text::text_effect_register(kTextBuiltinEffects[i], fns[i]);
}

}  // namespace vorn::render
