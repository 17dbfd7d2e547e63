// "render.text_effects": the built-in text effects called on one glyph context at a time (no
// renderer): per-character random ranges and the covering run that wins, the registry, gradient
// steps, flip's default axis, the random states of shake and flicker, sweep, bounce cycles and
// the parameter values that must leave a glyph unchanged, rainbow's modes, and the colour
// warning of blend.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.palette.testing.h"
#include "core/runtime/render/vorn.render.text.effects.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.text_effects");

namespace {

using namespace vorn;
using namespace vorn::render;
using core::id32;

bool fx_near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) < eps; }
bool fx_near4(const glm::vec4& a, const glm::vec4& b, f32 eps = 1e-4f) {
  for (i32 i = 0; i < 4; ++i)
    if (!fx_near(a[i], b[i], eps)) return false;
  return true;
}

// A run as markup leaves it: the value's text interned, its number and number pair read.
TextAttr markup_run(i32 start, i32 length, const char* key, const char* value) {
  TextAttr a;
  a.start = start, a.length = length, a.type = TextAttrType::string, a.name = id32(key);
  a.string = strings::add(value);
  a.number = std::strtod(value, nullptr);
  a.float4 = {0, 0, 0, 1};
  const char* p = value;
  for (i32 k = 0; k < 4 && *p; ++k) {
    char* end = nullptr;
    const f64 n = std::strtod(p, &end);
    if (end == p) break;
    a.float4[k] = (f32)n;
    p = end;
    if (*p != ',') break;
    ++p;
  }
  parse_hex_color(value, a.float4);
  a.float2 = {a.float4.x, a.float4.y};
  return a;
}

TextAttr number_run(i32 start, i32 length, const char* key, f64 value) {
  TextAttr a;
  a.start = start, a.length = length, a.type = TextAttrType::number, a.name = id32(key), a.number = value;
  return a;
}

// One glyph of a run of `count` characters starting at `first`, 10 by 20 units, laid out left
// to right.
struct Glyph {
  std::vector<TextAttr> attrs;
  TextEffectContext c;
  Glyph(std::vector<TextAttr> runs, i32 first, i32 count, i32 index, f32 time) : attrs(std::move(runs)) {
    c.attrs = attrs.data();
    c.attr_count = (u32)attrs.size();
    c.time = time;
    c.run_index = index - first;
    c.run_count = count;
    c.index = index;
    c.pos = {10.0f * (f32)(index - first), 20};
    c.size = {10, 20};
    c.run_box = {0, 0, 10.0f * (f32)count, 20};
    c.color_space = id32("srgb");
  }
  TextEffectParams run(const char* effect) {
    TextEffectParams p;
    if (TextEffectFn fn = text::text_effect_find(id32(effect))) fn(c, p);
    return p;
  }
};

bool identity(const TextEffectParams& p) {
  const TextEffectParams id;
  bool same = p.offset == id.offset && p.rotation == id.rotation && p.scale == id.scale && p.pivot == id.pivot &&
              p.skew == id.skew && p.color == id.color && p.tint == id.tint && p.tint_amount == id.tint_amount;
  for (i32 k = 0; k < 4; ++k) same = same && p.corners[k] == id.corners[k];
  return same;
}

struct Builtins {
  palette::testing::Scope modules;
  Builtins() { text_effects_register_builtin(); }
};

// The amplitude of wave on one glyph: its offset over the oscillator at the same inputs.
f32 wave_amount(Glyph& g) {
  const f32 w = text_effect_wave(g.c.time, g.c.run_index, 1, 0.08f, nullptr, false);
  return g.run("wave").offset.y / w;
}

void ranges_and_covering_runs() {
  Builtins b;
  auto amounts = [](i32 first, f32 time) {
    std::vector<f32> out;
    for (i32 i = first; i < first + 3; ++i) {
      Glyph g({markup_run(first, 3, "wave.amount", "0.1,0.3"), markup_run(first, 3, "fx", "wave")}, first, 3, i, time);
      out.push_back(wave_amount(g));
    }
    return out;
  };
  const std::vector<f32> a = amounts(0, 0.2f), again = amounts(0, 0.7f), moved = amounts(4, 0.2f);
  bool in_range = true, same_every_frame = true;
  for (i32 i = 0; i < 3; ++i) {
    in_range = in_range && a[i] >= 0.1f - 1e-4f && a[i] <= 0.3f + 1e-4f;
    same_every_frame = same_every_frame && fx_near(a[i], again[i], 1e-3f);
  }
  EXPECT("an amount of 0.1,0.3 gives each glyph an amplitude in the range", in_range);
  EXPECT("the three glyphs of the range get three amplitudes", a[0] != a[1] && a[1] != a[2] && a[0] != a[2]);
  EXPECT("a glyph keeps its amplitude from frame to frame", same_every_frame);
  EXPECT("a run starting at another character gives other amplitudes",
         !fx_near(a[0], moved[0], 1e-3f) || !fx_near(a[1], moved[1], 1e-3f));

  Glyph twice({number_run(0, 3, "dim.amount", 0.25), number_run(0, 3, "dim.amount", 0.75)}, 0, 3, 1, 0);
  EXPECT("of two covering runs of one parameter the first in the array wins", fx_near(twice.run("dim").color.a, 0.25f));
  Glyph outside({number_run(2, 1, "dim.amount", 0.25)}, 0, 3, 1, 0);
  EXPECT("a run that does not cover the glyph leaves the default", fx_near(outside.run("dim").color.a, 0.5f));
  Glyph whole({number_run(7, -1, "dim.amount", 0.25)}, 0, 3, 1, 0);
  EXPECT("a negative length covers the whole text", fx_near(whole.run("dim").color.a, 0.25f));
  for (f64 bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Glyph g({number_run(0, 3, "dim.amount", bad), number_run(0, 3, "wave.amount", bad)}, 0, 3, 1, 0.2f);
    EXPECT("a number that is not finite takes the default",
           fx_near(g.run("dim").color.a, 0.5f) && fx_near(wave_amount(g), 0.1f, 1e-3f));
  }
}

void registry() {
  Builtins b;
  EXPECT("the sixteen built-in effects are registered",
         [] {
           for (ID32 name : kTextBuiltinEffects)
             if (!text::text_effect_find(name)) return false;
           return true;
         }());
  const i32 entries = text::text_effect_count();
  const u32 generation = text::text_effect_generation();
  auto first = [](const TextEffectContext&, TextEffectParams& p) { p.rotation = 1; };
  auto second = [](const TextEffectContext&, TextEffectParams& p) { p.rotation = 2; };
  text::text_effect_register(id32("test: fx/registry"), first);
  text::text_effect_register(id32("test: fx/registry"), second);
  TextEffectParams p;
  text::text_effect_find(id32("test: fx/registry"))(TextEffectContext{}, p);
  EXPECT("registering a name again replaces its function", p.rotation == 2);
  EXPECT("and keeps one entry", text::text_effect_count() == entries + 1);
  EXPECT("every registration raises the generation", text::text_effect_generation() == generation + 2);
  EXPECT("an unknown name finds nothing", text::text_effect_find(id32("test: fx/none")) == nullptr);
}

void gradient_steps() {
  Builtins b;
  // Mixing keeps the last pair of ends: calls alternating between pairs and spaces must still
  // give the shared colour mix.
  const struct {
    const char* space;
    glm::vec3 from, to;
    f32 t;
  } mixes[] = {{"srgb", {1, 0, 0}, {0, 0.4f, 1}, 0.3f}, {"srgb", {1, 0, 0}, {0, 0.4f, 1}, 0.8f},
               {"linear", {1, 0, 0}, {0, 0.4f, 1}, 0.3f}, {"srgb", {0.2f, 0.9f, 0.1f}, {1, 1, 1}, 0.5f},
               {"srgb", {1, 0, 0}, {0, 0.4f, 1}, 0.3f}, {"linear", {-1, 0.5f, 2}, {0, 0, 0}, 1.5f}};
  bool mixes_agree = true;
  for (i32 round = 0; round < 2; ++round)
    for (const auto& m : mixes) {
      const glm::vec3 got = text_mix_color(id32(m.space), m.from, m.to, m.t);
      const glm::vec3 want = colors::mix_in_space((colors::ColorSpace)id32(m.space), m.from, m.to, m.t);
      mixes_agree = mixes_agree && fx_near(got.r, want.r, 1e-5f) && fx_near(got.g, want.g, 1e-5f) &&
                    fx_near(got.b, want.b, 1e-5f);
    }
  EXPECT("text_mix_color is the OKLab mix of its space whatever the order of calls", mixes_agree);
  // The middle glyph of three: position 0.5 along the run.
  auto corner = [](std::vector<TextAttr> runs) {
    runs.push_back(markup_run(0, 3, "fx", "gradient"));
    Glyph g(std::move(runs), 0, 3, 1, 0);
    return g.run("gradient").corners[0];
  };
  const glm::vec3 red(1, 0, 0), blue(0, 0, 1);
  const glm::vec4 one = corner({markup_run(0, 3, "gradient.step", "0.5;0,1,0")});
  const glm::vec3 from_to = text_mix_color(id32("srgb"), red, glm::vec3(0, 0.4f, 1), 0.5f);
  EXPECT("one step uses the from and to colours", fx_near4(one, glm::vec4(from_to, 1)));

  std::vector<TextAttr> nine;
  for (i32 i = 0; i < 8; ++i) {
    char text[32];
    snprintf(text, sizeof text, "0.0%d;0.2,0.2,0.2", i);
    nine.push_back(markup_run(0, 3, "gradient.step", text));
  }
  nine.push_back(markup_run(0, 3, "gradient.step", "0.4;1,1,1"));
  EXPECT("of nine steps only the first eight count", fx_near4(corner(nine), glm::vec4(0.2f, 0.2f, 0.2f, 1)));
  nine[7] = markup_run(0, 3, "gradient.step", "0.45;1,1,1");
  nine[8] = markup_run(0, 3, "gradient.step", "0.4;0,0,0");
  EXPECT("... the eighth among them", fx_near4(corner(nine), glm::vec4(1, 1, 1, 1)));
  EXPECT("a step whose colour ends in a comma keeps alpha 1",
         fx_near4(corner({markup_run(0, 3, "gradient.step", "0;1,0,0,"), markup_run(0, 3, "gradient.step", "1;1,0,0,")}),
                  glm::vec4(1, 0, 0, 1)));

  const glm::vec4 sorted =
      corner({markup_run(0, 3, "gradient.step", "1;0,0,1"), markup_run(0, 3, "gradient.step", "0;1,0,0")});
  EXPECT("descending steps are sorted before use",
         fx_near4(sorted, glm::vec4(text_mix_color(id32("srgb"), red, blue, 0.5f), 1)));
  // Off the middle a step pair mixes from the lower step to the higher, alpha too: glyphs 1 and 3
  // of five sit at 0.25 and 0.75 along the run.
  {
    struct Row {
      i32 glyph;
      std::vector<const char*> steps;
      glm::vec3 from, to;
      f32 f, alpha;
    };
    const Row rows[] = {
        {1, {"0;1,0,0,1", "1;0,0,1,0.5"}, red, blue, 0.25f, 0.875f},
        {3, {"0;1,1,1", "0.4;1,0,0,1", "1;0,0,1,0.5"}, red, blue, 0.35f / 0.6f, 1 - 0.5f * 0.35f / 0.6f},
    };
    for (const Row& row : rows) {
      std::vector<TextAttr> runs{markup_run(0, 5, "fx", "gradient")};
      for (const char* step : row.steps) runs.push_back(markup_run(0, 5, "gradient.step", step));
      const glm::vec4 got = Glyph(runs, 0, 5, row.glyph, 0).run("gradient").corners[0];
      EXPECT("glyph " + std::to_string(row.glyph) + " of five mixes its steps from the lower one, " +
                 std::to_string(row.f) + " of the way",
             fx_near4(got, glm::vec4(text_mix_color(id32("srgb"), row.from, row.to, row.f), row.alpha)));
    }
  }
  const glm::vec4 partial = corner({markup_run(0, 3, "gradient.step", "0;1"), markup_run(0, 3, "gradient.step", "1")});
  EXPECT("missing colour numbers are 0, a missing alpha 1, and a step without ';' is opaque black",
         fx_near4(partial, glm::vec4(text_mix_color(id32("srgb"), red, glm::vec3(0), 0.5f), 1)));
  Glyph wrapped({markup_run(0, 3, "fx", "gradient"), markup_run(0, 3, "gradient.tile", "2.5"),
                 markup_run(0, 3, "gradient.wrap", "pingpong")},
                0, 3, 1, 0);
  // 2.5 x 0.5 = 1.25 mirrors to 0.75.
  EXPECT("a wrap mode maps the gradient position",
         fx_near4(wrapped.run("gradient").corners[0],
                  glm::vec4(text_mix_color(id32("srgb"), red, glm::vec3(0, 0.4f, 1), 0.75f), 1)));

  // A gradient along a curve asset: each corner takes the curve's colour at its own place, right
  // (corners 1 and 3 at the far end) and up (corners 0 and 1).
  assets::testing::ScopedRegistry registry;
  const bool own_curves = !curve::initialized();
  if (own_curves) curve::init();
  const curve::Curve ramp = curve::create();
  curve::set_mode(ramp, curve::CurveMode::gradient);
  curve::add_stop(ramp, curve::GradientStop{0.0, glm::vec4(1, 0, 0, 1)});
  curve::add_stop(ramp, curve::GradientStop{1.0, glm::vec4(0, 0, 1, 1)});
  assets::set_handle(curve::kCurveAssetType, id32("test: curve/text-ramp"), ramp.id);
  const glm::vec4 at0 = curve::evaluate_color(ramp, 0, id32("srgb")), at1 = curve::evaluate_color(ramp, 1, id32("srgb"));
  for (const char* dir : {"right", "up"}) {
    const TextEffectParams p = Glyph({markup_run(0, 1, "fx", "gradient"), markup_run(0, 1, "gradient.dir", dir),
                                      markup_run(0, 1, "gradient.curve", "test: curve/text-ramp")},
                                     0, 1, 0, 0)
                                   .run("gradient");
    bool each = at0 != at1;
    for (i32 k = 0; k < 4; ++k) each = each && fx_near4(p.corners[k], (!strcmp(dir, "right") ? k & 1 : k < 2) ? at1 : at0);
    EXPECT(std::string("a gradient ") + dir + " along a curve colours each corner from the curve at its place", each);
  }
  curve::destroy(ramp);
  if (own_curves) curve::shutdown();
}

void flip_shake_flicker() {
  Builtins b;
  Glyph flip({markup_run(0, 3, "fx", "flip")}, 0, 3, 0, 0.1f);
  const TextEffectParams f = flip.run("flip");
  const f32 a = 6.2831853f * 0.1f;
  EXPECT("flip's default axis squashes the glyph vertically and shears along x",
         fx_near(f.scale.y, std::cos(a)) && f.scale.x == 1 && fx_near(f.skew.x, 0.5f * std::sin(a)) && f.skew.y == 0);

  bool shake_held = true, flicker_held = true, shake_moves = false;
  for (i32 i = 0; i < 8; ++i) {
    const TextEffectParams s0 = Glyph({number_run(0, 8, "shake.speed", 0)}, 0, 8, i, 0).run("shake");
    const TextEffectParams f0 = Glyph({number_run(0, 8, "flicker.speed", 0), number_run(0, 8, "flicker.chance", 0.5)},
                                      0, 8, i, 0)
                                    .run("flicker");
    for (f32 t : {0.37f, 5.2f, 1000.0f}) {
      const TextEffectParams s = Glyph({number_run(0, 8, "shake.speed", 0)}, 0, 8, i, t).run("shake");
      const TextEffectParams fl =
          Glyph({number_run(0, 8, "flicker.speed", 0), number_run(0, 8, "flicker.chance", 0.5)}, 0, 8, i, t)
              .run("flicker");
      shake_held = shake_held && s.offset == s0.offset;
      flicker_held = flicker_held && fl.color.a == f0.color.a;
      shake_moves = shake_moves || Glyph({}, 0, 8, i, t).run("shake").offset != Glyph({}, 0, 8, i, 0).run("shake").offset;
    }
  }
  EXPECT("shake with speed 0 holds one offset for ever", shake_held);
  EXPECT("flicker with speed 0 holds one state for ever", flicker_held);
  EXPECT("shake at its default speed moves", shake_moves);
}

void sweep_and_bounce() {
  Builtins b;
  bool never_tints = true;
  for (f32 t : {0.0f, 0.4f, 0.9f, 1.6f, 3.3f})
    for (i32 i = 0; i < 3; ++i) never_tints = never_tints && Glyph({}, 0, 3, i, t).run("sweep").tint_amount == 0;
  EXPECT("the default sweep never tints", never_tints);
  // At time 0 the band sits at -0.25: the last glyph (position 1) is fully away from it.
  EXPECT("it dims the glyphs away from the band to 0.15",
         fx_near(Glyph({}, 0, 3, 2, 0).run("sweep").corners[0].a, 0.15f));
  EXPECT("a sweep of width 0 leaves the glyph unchanged",
         identity(Glyph({number_run(0, 3, "sweep.width", 0)}, 0, 3, 1, 0.3f).run("sweep")));

  auto hop = [](std::vector<TextAttr> runs, f32 t) { return Glyph(std::move(runs), 0, 1, 0, t).run("bounce").offset.y; };
  bool cycle = true;
  for (f32 t : {0.03f, 0.1f, 0.2f, 0.27f}) cycle = cycle && fx_near(hop({}, t), hop({}, t + 0.3f), 1e-4f);
  EXPECT("the default bounce repeats every 0.3 seconds", cycle && hop({}, 0.15f) > 0.29f && hop({}, 0.075f) > 0);
  const std::vector<TextAttr> wait{number_run(0, 1, "bounce.wait", 1)};
  bool rests = true;
  for (f32 t : {0.31f, 0.8f, 1.29f}) rests = rests && hop(wait, t) == 0;
  EXPECT("with wait 1 the glyph rests one second of each 1.3 second cycle",
         rests && hop(wait, 0.075f) > 0 && fx_near(hop(wait, 0.075f), hop(wait, 1.375f)));
  const std::vector<std::vector<TextAttr>> still{
      {number_run(0, 1, "bounce.rate", 0)},
      {number_run(0, 1, "bounce.rate", 0), number_run(0, 1, "bounce.hold", 0), number_run(0, 1, "bounce.wait", 0)},
      {number_run(0, 1, "bounce.rate", 0.1), number_run(0, 1, "bounce.hold", -0.2)}};
  bool unchanged = true;
  for (const auto& runs : still)
    for (f32 t : {0.0f, 0.5f, 7.0f}) unchanged = unchanged && identity(Glyph(runs, 0, 1, 0, t).run("bounce"));
  EXPECT("a bounce with rate 0 or a cycle of no length leaves the glyph unchanged", unchanged);
}

void rainbow_modes() {
  Builtins b;
  const TextEffectParams glyph = Glyph({markup_run(0, 3, "fx", "rainbow")}, 0, 3, 1, 0.4f).run("rainbow");
  const TextEffectParams def;
  EXPECT("rainbow without a mode colours the whole glyph", glyph.color != def.color && glyph.corners[0] == def.corners[0]);
  const TextEffectParams mix =
      Glyph({markup_run(0, 3, "rainbow.blend", "mix")}, 0, 3, 1, 0.4f).run("rainbow");
  EXPECT("its mix blend tints instead", mix.color == def.color && mix.tint_amount == 1 &&
                                            fx_near(mix.tint.r, glyph.color.r) && fx_near(mix.tint.b, glyph.color.b));
  const TextEffectParams range = Glyph({markup_run(0, 3, "rainbow.mode", "range")}, 0, 3, 1, 0.4f).run("rainbow");
  const TextEffectParams range_mix =
      Glyph({markup_run(0, 3, "rainbow.mode", "range"), markup_run(0, 3, "rainbow.blend", "mix")}, 0, 3, 1, 0.4f)
          .run("rainbow");
  EXPECT("the range mode colours the corners and leaves the glyph colour white",
         range.color == def.color && range.corners[0] != def.corners[0] && range.corners[0] != range.corners[1]);
  EXPECT("and does not read the blend", range_mix.tint_amount == 0 && range_mix.corners[0] == range.corners[0]);

  // Each channel is the OKLab colour (light, chroma cos 2 pi h, chroma sin 2 pi h) in [0, 1], h
  // = (time + run index x phase) x speed, encoded for an sRGB text: the second glyph at 0.4 s
  // with the defaults (speed 0.3, phase 0.3, light 0.72, chroma 0.13) and with its own values.
  struct Row {
    const char* space;
    std::vector<TextAttr> runs;
    f32 speed, phase, light, chroma;
  };
  const Row rows[] = {
      {"linear", {}, 0.3f, 0.3f, 0.72f, 0.13f},
      {"srgb", {}, 0.3f, 0.3f, 0.72f, 0.13f},
      {"linear",
       {number_run(0, 3, "rainbow.speed", 0.5), number_run(0, 3, "rainbow.phase", 0.2),
        number_run(0, 3, "rainbow.light", 0.6), number_run(0, 3, "rainbow.chroma", 0.09)},
       0.5f, 0.2f, 0.6f, 0.09f},
  };
  for (const Row& row : rows) {
    Glyph g(row.runs, 0, 3, 1, 0.4f);
    g.c.color_space = id32(row.space);
    const glm::vec4 got = g.run("rainbow").color;
    const f32 h = (0.4f + row.phase) * row.speed;
    const color::Color3 lin = color::oklab_to_linear(
        {row.light, row.chroma * std::cos(6.2831853f * h), row.chroma * std::sin(6.2831853f * h)});
    const color::Color3 want = !strcmp(row.space, "srgb") ? color::linear_to_srgb(lin) : lin;
    bool inside = true;
    for (f32 v : {lin.r, lin.g, lin.b}) inside = inside && v > 0.02f && v < 0.98f;
    EXPECT(std::string("rainbow in ") + row.space + " at light " + std::to_string(row.light) + ", chroma " +
               std::to_string(row.chroma) + ": red, green and blue each from the formula (" + std::to_string(got.r) +
               ", " + std::to_string(got.g) + ", " + std::to_string(got.b) + ")",
           inside && fx_near(got.r, want.r, 1e-3f) && fx_near(got.g, want.g, 1e-3f) && fx_near(got.b, want.b, 1e-3f) &&
               got.a == 1);
  }
}

void blend_colours() {
  Builtins b;
  const char* colours = "colors = [ { name = \"border1\" color = [0.5 0.25 0 1] } ]";
  const ID32 dark = id32("test: palette/effects");
  palette::load_vn(dark, colours, strlen(colours));
  std::vector<TextAttr> runs{markup_run(0, 3, "blend.from", "border1"), markup_run(0, 3, "blend.to", "nocolor")};
  vn::Array<ID32> warned(vn::default_allocator());
  i32 lines = vorn::test::count_problem_lines("is not a palette slot or a color", [&] {
    for (i32 frame = 0; frame < 3; ++frame)
      for (i32 i = 0; i < 3; ++i) {
        Glyph g(runs, 0, 3, i, 0);
        g.c.warned = &warned;
        g.run("blend");
      }
  });
  EXPECT("on palette 0 a slot name and a word warn once per text and value, not per glyph or frame", lines == 2);
  Glyph g(runs, 0, 3, 0, 0);
  g.c.palette = dark;
  g.c.hover = 0;
  const TextEffectParams resolved = g.run("blend");
  EXPECT("a slot of the text's palette resolves", fx_near(resolved.tint.r, 0.5f) && fx_near(resolved.tint.g, 0.25f) &&
                                                      resolved.tint_amount == 1);
  g.c.hover = 1;
  EXPECT("the hover amount carries the blend to its other end (white for a value that does not read)",
         fx_near(g.run("blend").tint.b, 1));
}

// The effects whose result is a formula per component, each component against its formula at
// parameters that differ per component: shake's two random offsets, scale's two amounts,
// shear's and flip's axes, and sweep's strongest corner.
void per_component() {
  Builtins b;
  // R(n, k): the ID32 hash of n and k as little-endian 32-bit words, times 2^-32.
  auto unit = [](u32 n, u32 k) {
    const u32 words[2] = {n, k};
    return (f32)core::hash_32(words, 8) * (1.0f / 4294967296.0f);
  };
  {
    Glyph g({number_run(0, 8, "shake.amount", 0.2), number_run(0, 8, "shake.speed", 7), number_run(0, 8, "shake.seed", 3)}, 0, 8,
            5, 0.45f);
    const u32 n = core::hash_32_combine(core::hash_32_combine(5u, 3u), 3u);
    const TextEffectParams p = g.run("shake");
    // Flicker hides the glyph where its chance passes R(n, 2), a word of its own.
    bool hides = true, both = false;
    for (f64 chance = 0.05; chance < 1; chance += 0.1) {
      const f32 a = Glyph({number_run(0, 8, "flicker.chance", chance), number_run(0, 8, "flicker.speed", 7),
                           number_run(0, 8, "flicker.seed", 3)},
                          0, 8, 5, 0.45f)
                        .run("flicker")
                        .color.a;
      hides = hides && a == ((f32)chance > unit(n, 2) ? 0.0f : 1.0f);
      both = both || a == 0;
    }
    EXPECT("flicker: hidden where the chance passes R(n, 2)", hides && both);
    EXPECT("shake: offset x is 0.2 (2 R(n, 0) - 1), offset y 0.2 (2 R(n, 1) - 1)",
           fx_near(p.offset.x, 0.2f * (2 * unit(n, 0) - 1)) && fx_near(p.offset.y, 0.2f * (2 * unit(n, 1) - 1)) &&
               p.offset.x != p.offset.y);
  }
  {
    Glyph g({number_run(0, 4, "scale.x", 0.3), number_run(0, 4, "scale.y", 0.7), number_run(0, 4, "scale.speed", 1.5),
             number_run(0, 4, "scale.phase", 0.2)},
            0, 4, 2, 0.3f);
    const f32 w = text_effect_wave(0.3f, 2, 1.5f, 0.2f, nullptr, false);
    const TextEffectParams p = g.run("scale");
    EXPECT("scale: x grows by 0.3 W, y by 0.7 W", w != 0 && fx_near(p.scale.x, 1 + 0.3f * w) && fx_near(p.scale.y, 1 + 0.7f * w));
  }
  const f32 shear_w = text_effect_wave(0.3f, 2, 2.0f, 0.1f, nullptr, false);
  for (const char* axis : {"x", "y"}) {
    std::vector<TextAttr> runs = {number_run(0, 4, "shear.amount", 0.4), number_run(0, 4, "shear.speed", 2),
                                  number_run(0, 4, "shear.phase", 0.1)};
    if (axis[0] == 'y') runs.push_back(markup_run(0, 4, "shear.axis", "y"));
    const TextEffectParams p = Glyph(runs, 0, 4, 2, 0.3f).run("shear");
    const glm::vec2 want = axis[0] == 'y' ? glm::vec2(0, 0.4f * shear_w) : glm::vec2(0.4f * shear_w, 0);
    EXPECT(std::string("shear along ") + axis + ": only that skew takes 0.4 W",
           shear_w != 0 && fx_near(p.skew.x, want.x) && fx_near(p.skew.y, want.y));
  }
  {
    // Flip at speed 0.7, phase 0.05, tilt 0.6: a = 2 pi frac(0.7 (0.3 - 2 x 0.05)).
    const f32 a = 6.2831853f * 0.7f * (0.3f - 2 * 0.05f);
    const struct {
      const char* axis;
      glm::vec2 scale, skew;
    } kAxes[] = {{"1,0", {std::cos(a), 1}, {0, 0.6f * std::sin(a)}}, {"0,-1", {1, std::cos(a)}, {-0.6f * std::sin(a), 0}}};
    for (const auto& k : kAxes) {
      const TextEffectParams p = Glyph({number_run(0, 4, "flip.speed", 0.7), number_run(0, 4, "flip.phase", 0.05),
                                        number_run(0, 4, "flip.tilt", 0.6), markup_run(0, 4, "flip.axis", k.axis)},
                                       0, 4, 2, 0.3f)
                                     .run("flip");
      EXPECT(std::string("flip about axis ") + k.axis + ": scale and skew per component",
             fx_near(p.scale.x, k.scale.x) && fx_near(p.scale.y, k.scale.y) && fx_near(p.skew.x, k.skew.x) &&
                 fx_near(p.skew.y, k.skew.y));
    }
  }
  {
    // The band's head at 0.25 along x: the glyph's left corners (0.25) in it, its right ones
    // (0.5) a band's width away. The tint takes the strongest corner's weight.
    const TextEffectParams p = Glyph({markup_run(0, 4, "sweep.dir", "right"), markup_run(0, 4, "sweep.tint", "1,0.5,0.25,0.8")},
                                     0, 4, 1, 2.0f / 3.0f)
                                   .run("sweep");
    EXPECT("sweep: the left corners keep their alpha, the right ones dim to 0.15, the tint weighs 0.8 x 1",
           fx_near(p.corners[0].a, 1) && fx_near(p.corners[2].a, 1) && fx_near(p.corners[1].a, 0.15f) &&
               fx_near(p.corners[3].a, 0.15f) && fx_near(p.tint_amount, 0.8f) && p.tint == glm::vec3(1, 0.5f, 0.25f));
  }
}


// An effect's defaults: a glyph without a parameter moves as one given its default, and apart
// from one given another value (each row alone, over several glyphs and times).
void defaults_and_corners() {
  Builtins b;
  struct Default {
    const char* effect;
    const char* key;
    f64 value, other;
  };
  const Default rows[] = {{"rotate", "rotate.amount", 0.05, 0.1}, {"rotate", "rotate.speed", 1, 2},
                          {"spin", "spin.speed", 0.5, 0.25},       {"shake", "shake.amount", 0.08, 0.1},
                          {"shake", "shake.speed", 20, 21},        {"flicker", "flicker.chance", 0.15, 0.6},
                          {"flicker", "flicker.speed", 12, 13},    {"fade", "fade.speed", 1, 2},
                          {"dim", "dim.amount", 0.5, 0.25}};
  auto same = [](const TextEffectParams& x, const TextEffectParams& y) { return memcmp(&x, &y, sizeof x) == 0; };
  for (const Default& r : rows) {
    bool as_default = true, apart = false;
    for (i32 i = 0; i < 4; ++i)
      for (f32 t : {0.13f, 0.37f, 1.3f, 2.71f}) {
        const TextEffectParams plain = Glyph({}, 0, 4, i, t).run(r.effect);
        as_default = as_default && same(plain, Glyph({number_run(0, 4, r.key, r.value)}, 0, 4, i, t).run(r.effect));
        apart = apart || !same(plain, Glyph({number_run(0, 4, r.key, r.other)}, 0, 4, i, t).run(r.effect));
      }
    EXPECT(std::string(r.effect) + ": " + r.key + " is " + std::to_string(r.value) + " unless given", as_default && apart);
  }
  // The wave: sin(pi 2f) over the first half of a period, -sin(pi (2f - 1)) over the second; an
  // ease takes twice the distance to the nearer end of the half.
  const easing::Easing quad = easing::from_string("quad_in");
  const struct {
    f32 time, plain, eased;
  } waves[] = {{0.1f, 0.5877853f, easing::evaluate(quad.shape, quad.dir, 0.4f)},
               {0.3f, 0.9510565f, easing::evaluate(quad.shape, quad.dir, 0.8f)},
               {0.8f, -0.9510565f, -easing::evaluate(quad.shape, quad.dir, 0.8f)}};
  for (const auto& w : waves)
    EXPECT("the wave at " + std::to_string(w.time) + " s, plain and eased",
           fx_near(text_effect_wave(w.time, 0, 1, 0, nullptr, false), w.plain, 1e-5f) &&
               fx_near(text_effect_wave(w.time, 0, 1, 0, &quad, false), w.eased, 1e-5f));
  // Along a run: the first glyph at 0, the last at 1, one glyph alone at 0.
  const struct {
    i32 count, index;
    f32 at;
  } places[] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 1}, {3, 1, 0.5f}};
  for (const auto& at : places) {
    Glyph g({}, 0, at.count, at.index, 0);
    EXPECT("glyph " + std::to_string(at.index) + " of " + std::to_string(at.count) + " along its run",
           text_effect_position(g.c, id32("run"), {0, 0}) == at.at);
  }
  // Composing takes each corner's own colour.
  TextEffectParams cornered;
  for (i32 k = 0; k < 4; ++k) cornered.corners[k] = glm::vec4(0.1f * (f32)(k + 1), 1, 1, 1);
  for (i32 k = 0; k < 4; ++k)
    EXPECT("composing corner " + std::to_string(k) + " takes its own colour",
           fx_near(text_effect_compose(cornered, k, glm::vec4(1), false, false).r, 0.1f * (f32)(k + 1)));
  for (const char* effect : {"rotate", "spin"})
    EXPECT(std::string(effect) + " turns a glyph", Glyph({}, 0, 4, 1, 0.3f).run(effect).rotation != 0);
  EXPECT("an ease shapes fade's wave",
         Glyph({markup_run(0, 4, "fade.ease", "in_quad")}, 0, 4, 1, 0.3f).run("fade").color.a !=
             Glyph({}, 0, 4, 1, 0.3f).run("fade").color.a);
  EXPECT("blend takes the alpha of its from colour off hover",
         fx_near(Glyph({markup_run(0, 4, "blend.from", "1,1,1,0.5")}, 0, 4, 1, 0).run("blend").color.a, 0.5f));
  // Along x the left corners (0, 2) and the right ones (1, 3) take their own colours, along y the
  // top (0, 1) and the bottom (2, 3): every corner is written, each by its own point.
  for (const char* effect : {"gradient", "gradient steps", "rainbow"})
    for (const char* dir : {"right", "down"}) {
      const std::string name = effect[0] == 'r' ? "rainbow" : "gradient";
      std::vector<TextAttr> runs = {markup_run(0, 4, (name + ".dir").c_str(), dir)};
      if (effect[0] == 'r') runs.push_back(markup_run(0, 4, "rainbow.mode", "corners"));  // not the whole glyph
      if (strchr(effect, ' '))
        for (const char* step : {"0;1,0,0", "1;0,0,1"}) runs.push_back(markup_run(0, 4, "gradient.step", step));
      const TextEffectParams p = Glyph(runs, 0, 4, 1, 0.2f).run(name.c_str());
      const bool across = dir[0] == 'r';
      const i32 pair = across ? 1 : 2;  // the corner that differs from corner 0
      EXPECT(std::string(effect) + " to the " + dir + ": corners paired " + (across ? "0-2 and 1-3" : "0-1 and 2-3"),
             p.corners[0] == p.corners[across ? 2 : 1] && p.corners[pair] == p.corners[3] && p.corners[0] != p.corners[pair]);
    }
}

void register_text_effect_tests() {
  vorn::test::register_test("render.text_effects", "random ranges and covering runs", ranges_and_covering_runs);
  vorn::test::register_test("render.text_effects", "registry", registry);
  vorn::test::register_test("render.text_effects", "gradient steps", gradient_steps);
  vorn::test::register_test("render.text_effects", "flip, shake and flicker", flip_shake_flicker);
  vorn::test::register_test("render.text_effects", "sweep and bounce", sweep_and_bounce);
  vorn::test::register_test("render.text_effects", "rainbow modes", rainbow_modes);
  vorn::test::register_test("render.text_effects", "blend colours", blend_colours);
  vorn::test::register_test("render.text_effects", "per component", per_component);
  vorn::test::register_test("render.text_effects", "defaults and corners", defaults_and_corners);
}

}  // namespace

VORN_TEST_REGISTRAR(register_text_effect_tests);

}}  // namespace VORN_UNIT
