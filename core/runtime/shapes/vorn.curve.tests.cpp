#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::test::curve_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("curve");

using namespace vorn;
using namespace vorn::curve;
using easing::EasingDir;
using easing::EasingShape;

namespace {


bool approx(f64 a, f64 b, f64 eps = 1e-6) { return std::fabs(a - b) < eps; }

CurveKey key(f64 time, f64 value, CurveInterp interp, CurveTangent in = CurveTangent::free,
             CurveTangent out = CurveTangent::free) {
  CurveKey k;
  k.time = time;
  k.value = value;
  k.interp = interp;
  k.tangent_in = in;
  k.tangent_out = out;
  return k;
}

GradientStop stop(f64 time, glm::vec4 color, CurveInterp interp = CurveInterp::linear) {
  GradientStop s;
  s.time = time;
  s.value = color;
  s.interp = interp;
  return s;
}

const glm::vec4 black(0, 0, 0, 1), white(1, 1, 1, 1), red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1);

Curve two_keys(f64 y0, f64 y1, CurveInterp interp) {
  Curve c = create();
  add_key(c, key(0, y0, interp));
  add_key(c, key(1, y1, interp));
  return c;
}

Curve black_white() {
  Curve c = create();
  add_stop(c, stop(0, black));
  add_stop(c, stop(1, white));
  return c;
}

colors::ColorSpace project() { return colors::resolve_space(colors::ColorSpace::inherit); }

// sRGB encoding of the OKLab midpoint of black and white (0.125 linear).
f64 expected_midpoint() { return project() == colors::ColorSpace::srgb ? 0.3885728418827057 : 0.125; }

struct Sample {
  const char* description;
  f64 t;
  f64 expect;
};

void check_samples(Curve c, const Sample* samples, u64 n, f64 eps = 1e-6) {
  for (u64 i = 0; i < n; ++i)
    vorn::test::check("curve", samples[i].description, "approx(evaluate(c, t), expect)",
                      approx(evaluate(c, samples[i].t), samples[i].expect, eps), __FILE__, __LINE__);
}

// --- evaluation and handles ---

void evaluation_and_handles() {
  Curve c = create();
  EXPECT("create returns a valid handle", valid(c));
  EXPECT("new curve has 0 keys", key_count(c) == 0);
  destroy(c);
  EXPECT("destroyed handle is no longer valid", !valid(c));

  c = create();
  EXPECT("empty curve evaluates to 0", approx(evaluate(c, 0.0), 0.0));
  add_key(c, key(0, 7.5, CurveInterp::linear));
  const Sample single[] = {{"single-key curve holds its value (at t=0)", 0.0, 7.5},
                           {"single-key curve holds its value (at t=-5)", -5.0, 7.5},
                           {"single-key curve holds its value (at t=100)", 100.0, 7.5}};
  check_samples(c, single, 3);
  destroy(c);

  c = two_keys(0, 10, CurveInterp::linear);
  const Sample linear[] = {{"linear: t=0    -> 0", 0.0, 0.0},
                           {"linear: t=0.25 -> 2.5", 0.25, 2.5},
                           {"linear: t=0.5  -> 5", 0.5, 5.0},
                           {"linear: t=0.75 -> 7.5", 0.75, 7.5},
                           {"linear: t=1    -> 10", 1.0, 10.0}};
  check_samples(c, linear, 5);
  destroy(c);

  c = two_keys(0, 10, CurveInterp::linear);
  add_key(c, key(3, 0, CurveInterp::linear));
  const Sample multi[] = {{"multi-span: t=0.5 -> 5", 0.5, 5.0}, {"multi-span: t=2.0 -> 5", 2.0, 5.0}};
  check_samples(c, multi, 2);
  destroy(c);

  c = two_keys(0, 10, CurveInterp::discrete);
  add_key(c, key(2, 20, CurveInterp::discrete));
  const Sample discrete[] = {{"discrete: t=0.5 holds a.value", 0.5, 0.0},
                             {"discrete: t=1.0 jumps to b.value", 1.0, 10.0},
                             {"discrete: t=1.99 holds b.value", 1.99, 10.0}};
  check_samples(c, discrete, 3);
  destroy(c);

  c = two_keys(0, 10, CurveInterp::curve);
  EXPECT("cubic zero-handles: t=0.5 midpoint is 5", approx(evaluate(c, 0.5), 5.0, 1e-3));
  destroy(c);
  {
    // Just past a key whose out handle has no length (or just before one whose in handle has
    // none) the curve leaves it flat, where the Newton steps stall: the value still lies on the
    // curve. The point at s is taken from the handles: zero handles give x = 3s^2 - 2s^3 and
    // y = 10x; an in handle the span long, x = s^3 and y = 30s^2 - 20s^3; an out handle the
    // span long, x = 1 - (1 - s)^3 and y = 30s^2 - 20s^3 again.
    enum Handles { none, in_long, out_long };
    const char* const named[] = {"zero handles", "an in handle the span long", "an out handle the span long"};
    const struct {
      Handles handles;
      f64 s;
    } rows[] = {{none, 0.0005}, {none, 0.0002}, {in_long, 0.02}, {in_long, 0.005}, {out_long, 0.98}, {out_long, 0.995}};
    for (const auto& r : rows) {
      CurveKey a = key(0, 0, CurveInterp::curve), b = key(1, 10, CurveInterp::curve);
      if (r.handles == in_long) b.weight_in = 1.0f;
      if (r.handles == out_long) a.weight_out = 1.0f;
      c = create();
      add_key(c, a);
      add_key(c, b);
      const f64 s2 = r.s * r.s, s3 = s2 * r.s, q = 1.0 - r.s;
      const f64 t = r.handles == none ? 3 * s2 - 2 * s3 : r.handles == in_long ? s3 : 1.0 - q * q * q;
      const f64 want = r.handles == none ? 10 * t : 30 * s2 - 20 * s3;
      const f64 got = evaluate(c, t);
      EXPECT(fmt::format("{} at t = {:g} (s = {}) give {:g} (got {:g})", named[r.handles], t, r.s, want, got),
             approx(got, want, 1e-9));
      destroy(c);
    }
  }

  {
    CurveKey a = key(0, 0, CurveInterp::curve), b = key(1, 10, CurveInterp::curve);
    a.weight_out = 40.0f;
    b.weight_in = 40.0f;
    c = create();
    add_key(c, a);
    add_key(c, b);
    bool rising = true;
    f64 prev = evaluate(c, 0.0);
    for (i32 i = 1; i <= 200; ++i) {
      f64 v = evaluate(c, i / 200.0);
      rising = rising && !(v < prev - 1e-6);
      prev = v;
    }
    EXPECT("overlong handles still answer one value per time", rising);
    EXPECT("overlong handles keep the start value", approx(evaluate(c, 0.0), 0.0, 1e-6));
    EXPECT("overlong handles keep the end value", approx(evaluate(c, 1.0), 10.0, 1e-6));
    destroy(c);
  }
  {
    CurveKey a = key(0, 0, CurveInterp::curve), b = key(1, 10, CurveInterp::curve);
    a.weight_out = 0.333f;
    b.weight_in = 0.333f;
    c = create();
    add_key(c, a);
    add_key(c, b);
    f64 early = evaluate(c, 0.05) - evaluate(c, 0.0);
    f64 middle = evaluate(c, 0.55) - evaluate(c, 0.5);
    f64 late = evaluate(c, 1.0) - evaluate(c, 0.95);
    EXPECT("flat handles start slower than the middle", early < middle);
    EXPECT("flat handles end slower than the middle", late < middle);
    EXPECT("flat handles stay symmetric", approx(early, late, 1e-6));
    EXPECT("flat handles pass through the midpoint", approx(evaluate(c, 0.5), 5.0, 1e-6));
    destroy(c);
  }
  {
    CurveKey a = key(0, 0, CurveInterp::curve);
    a.weight_out = 0.1f;
    c = create();
    add_key(c, a);
    add_key(c, key(1, 10, CurveInterp::curve));
    f64 gentle = evaluate(c, 0.25);
    CurveKey k = get_key(c, 0);
    k.weight_out = 0.9f;
    set_key(c, 0, k);
    f64 held = evaluate(c, 0.25);
    EXPECT("a longer flat handle holds the value back", held < gentle);
    destroy(c);
  }

  c = create();
  add_key(c, key(0, 0, CurveInterp::curve, CurveTangent::free, CurveTangent::vector));
  add_key(c, key(1, 10, CurveInterp::curve, CurveTangent::vector, CurveTangent::free));
  const Sample straight[] = {{"vector handles run straight at t=0.25", 0.25, 2.5},
                             {"vector handles run straight at t=0.5", 0.5, 5.0},
                             {"vector handles run straight at t=0.75", 0.75, 7.5}};
  check_samples(c, straight, 3, 1e-4);
  destroy(c);

  c = create();
  for (i32 i = 0; i < 3; ++i)
    add_key(c, key(i, 10.0 * i, CurveInterp::curve, CurveTangent::automatic, CurveTangent::automatic));
  EXPECT("automatic handles keep a straight run straight", approx(evaluate(c, 0.5), 5.0, 1e-4));
  EXPECT("automatic handles pass through their keys", approx(evaluate(c, 1.0), 10.0, 1e-6));
  destroy(c);

  Curve peaked = create(), clamped = create();
  const f64 values[] = {0, 10, 0};
  for (i32 i = 0; i < 3; ++i) {
    add_key(peaked, key(i, values[i], CurveInterp::curve, CurveTangent::automatic, CurveTangent::automatic));
    add_key(clamped, key(i, values[i], CurveInterp::curve, CurveTangent::auto_clamped, CurveTangent::auto_clamped));
  }
  f64 high_clamped = evaluate(clamped, 0.5);
  EXPECT("auto clamped never rises above the peak", high_clamped <= 10.0 + 1e-6);
  EXPECT("auto clamped still reaches the peak", approx(evaluate(clamped, 1.0), 10.0, 1e-6));
  EXPECT("auto clamped sits under plain automatic near the peak", high_clamped <= evaluate(peaked, 0.5) + 1e-9);
  destroy(peaked);
  destroy(clamped);
}

// --- automatic handles: the ends of a curve and its plateaus ---

void automatic_handles() {
  // An end key has no handle on its open side; the other aims along the chord to its neighbour,
  // a third of the gap long. The keys do not start at 0, so nothing reads as a zero neighbour.
  const f64 deg = 57.29577951308232;
  for (CurveTangent mode : {CurveTangent::automatic, CurveTangent::auto_clamped, CurveTangent::vector}) {
    Curve c = create();
    add_key(c, key(1, 5, CurveInterp::curve, mode, mode));
    add_key(c, key(2, 15, CurveInterp::curve, mode, mode));
    add_key(c, key(4, 35, CurveInterp::curve, mode, mode));
    const CurveKey first = get_key(c, 0), last = get_key(c, 2);
    EXPECT("the first key has no handle before it", first.weight_in == 0.0f && first.slope_in == 0.0f);
    EXPECT("the last key has no handle after it", last.weight_out == 0.0f && last.slope_out == 0.0f);
    EXPECT("the first key's handle runs along the chord to the second",
           approx(first.slope_out, std::atan2(-10.0, 1.0) * deg, 1e-3) &&
               approx(first.weight_out, std::sqrt(101.0) / 3.0, 1e-4));
    EXPECT("the last key's handle runs back along the chord to the one before",
           approx(last.slope_in, std::atan2(20.0, -2.0) * deg, 1e-3) &&
               approx(last.weight_in, 2.0 * std::sqrt(101.0) / 3.0, 1e-4));
    EXPECT("a straight run of those keys stays straight", approx(evaluate(c, 3.0), 25.0, 1e-4));
    destroy(c);
  }

  // Keys set as a list get the handles they get when added one by one.
  {
    const f64 times[] = {0, 1, 3, 4}, values[] = {0, 10, 2, 8};
    CurveKey list[4];
    Curve added = create(), set = create();
    for (i32 i = 0; i < 4; ++i) {
      list[i] = key(times[i], values[i], CurveInterp::curve, CurveTangent::automatic, CurveTangent::auto_clamped);
      add_key(added, list[i]);
    }
    set_keys(set, list, 4);
    bool same = key_count(set) == 4;
    for (i32 i = 0; i < 4; ++i) {
      const CurveKey a = get_key(added, i), b = get_key(set, i);
      same = same && a.slope_in == b.slope_in && a.slope_out == b.slope_out && a.weight_in == b.weight_in &&
             a.weight_out == b.weight_out;
    }
    EXPECT("keys set as a list get the handles of keys added one by one", same && get_key(set, 1).weight_out > 0.0f);
    EXPECT("keys set as a list evaluate as keys added one by one",
           approx(evaluate(set, 2.0), evaluate(added, 2.0), 1e-9));
    destroy(added);
    destroy(set);
  }

  // Auto clamped flattens a key level with a neighbour, from either side, peak or dip: the
  // curve never passes the plateau's value.
  struct Plateau {
    const char* description;
    f64 values[3];
  };
  const Plateau plateaus[] = {
      {"a rise onto a plateau stays under it", {0, 10, 10}},
      {"a plateau before a fall stays under it", {10, 10, 0}},
      {"a fall onto a floor stays over it", {10, 0, 0}},
      {"a floor before a rise stays over it", {0, 0, 10}},
  };
  for (const Plateau& p : plateaus) {
    Curve c = create();
    for (i32 i = 0; i < 3; ++i)
      add_key(c, key(i, p.values[i], CurveInterp::curve, CurveTangent::auto_clamped, CurveTangent::auto_clamped));
    bool inside = true;
    for (i32 i = 1; i < 200; ++i) {
      f64 v = evaluate(c, i / 100.0);
      inside = inside && v >= -1e-9 && v <= 10.0 + 1e-9;
    }
    vorn::test::check("curve", p.description, "inside", inside, __FILE__, __LINE__);
    EXPECT("a level key's handles lie flat", approx(std::tan(get_key(c, 1).slope_out / deg), 0.0, 1e-6) &&
                                                  approx(std::tan(get_key(c, 1).slope_in / deg), 0.0, 1e-6));
    destroy(c);
  }
}

// --- baking, key editing and wraps ---

void baking_editing_wraps() {
  Curve c = create_easing(EasingShape::sine, EasingDir::ease_out);
  f64 before[5];
  for (i32 i = 0; i < 5; ++i) before[i] = evaluate(c, i * 0.25);
  bake_easing(c, 16);
  bool close = true;
  for (i32 i = 0; i < 5; ++i) close = close && std::fabs(evaluate(c, i * 0.25) - before[i]) < 1e-3;
  EXPECT("baking leaves the curve in keys mode", get_mode(c) == CurveMode::keys);
  EXPECT("baking stays within the key budget", key_count(c) >= 2 && key_count(c) <= 16);
  EXPECT("baking keeps the shape it came from", close);
  EXPECT("baking spans the whole range",
         approx(get_key(c, 0).time, 0.0, 1e-9) && approx(get_key(c, key_count(c) - 1).time, 1.0, 1e-9));
  EXPECT("baked keys come out editable", get_key(c, 1).tangent_in == CurveTangent::auto_clamped);
  destroy(c);

  Curve line = create_easing(EasingShape::linear, EasingDir::ease_in);
  bake_easing(line, 32);
  EXPECT("baking a line only needs its two ends", key_count(line) == 2);
  EXPECT("a baked line still runs straight", approx(evaluate(line, 0.5), 0.5, 1e-6));
  Curve bounce = create_easing(EasingShape::bounce, EasingDir::ease_out);
  bake_easing(bounce, 32);
  EXPECT("baking a bounce spends more keys on it", key_count(bounce) > key_count(line));
  destroy(line);
  destroy(bounce);

  c = create_easing(EasingShape::elastic, EasingDir::ease_out);
  bake_easing(c, 5);
  EXPECT("baking never goes past the budget", key_count(c) <= 5);
  EXPECT("baking under budget still lands its ends",
         approx(get_key(c, 0).time, 0.0, 1e-9) && approx(get_key(c, key_count(c) - 1).time, 1.0, 1e-9));
  destroy(c);

  // With room for its keys, every easing bakes to within 0.002 of itself at every one of the 127
  // inner samples the bake scans, the last one (t = 127/128) too.
  {
    std::string off;
    const std::pair<EasingShape, const char*> shapes[] = {{EasingShape::sine, "sine"},   {EasingShape::quad, "quad"},
                                                          {EasingShape::cubic, "cubic"}, {EasingShape::expo, "expo"},
                                                          {EasingShape::circ, "circ"},   {EasingShape::back, "back"},
                                                          {EasingShape::elastic, "elastic"}, {EasingShape::bounce, "bounce"}};
    const std::pair<EasingDir, const char*> dirs[] = {{EasingDir::ease_in, "in"}, {EasingDir::ease_out, "out"}, {EasingDir::ease_in_out, "in_out"}};
    for (const auto& [shape, shape_name] : shapes)
      for (const auto& [dir, dir_name] : dirs) {
        Curve easing = create_easing(shape, dir);
        bake_easing(easing, 64);
        for (i32 i = 1; i < 128; ++i) {
          const f64 t = i / 128.0;
          const f64 err = std::fabs((f64)easing::evaluate(shape, dir, (f32)t) - evaluate(easing, t));
          if (err > 0.002) off += std::string(shape_name) + "/" + dir_name + " at " +
                                  std::to_string(i) + " (" + std::to_string(err) + ", " + std::to_string(key_count(easing)) + " keys) ";
        }
        destroy(easing);
      }
    EXPECT("every easing bakes to within 0.002 at each sample the bake scans " + off, off.empty());
  }

  struct Budget {
    i32 budget, keys;
  };
  const Budget budgets[] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}};
  for (const Budget& b : budgets) {
    c = create_easing(EasingShape::bounce, EasingDir::ease_out);
    bake_easing(c, b.budget);
    EXPECT("a bounce spends the whole budget, and never less than its two ends", key_count(c) == b.keys);
    destroy(c);
  }

  c = two_keys(3, 7, CurveInterp::linear);
  bake_easing(c, 16);
  EXPECT("baking leaves a keys curve alone", key_count(c) == 2);
  destroy(c);

  c = two_keys(0, 10, CurveInterp::linear);
  add_key(c, key(2, 20, CurveInterp::linear));
  CurveKey k = get_key(c, 1);
  k.time = 9;
  set_key(c, 1, k);
  EXPECT("a key stops short of the one after it, next to it",
         get_key(c, 1).time < 2.0 && get_key(c, 1).time > 2.0 - 1e-3);
  k = get_key(c, 1);
  k.time = -9;
  set_key(c, 1, k);
  EXPECT("a key stops short of the one before it, next to it",
         get_key(c, 1).time > 0.0 && get_key(c, 1).time < 1e-3);
  k = get_key(c, 1);
  k.time = 1.5;
  set_key(c, 1, k);
  EXPECT("a key moved between its neighbours keeps its time", approx(get_key(c, 1).time, 1.5, 1e-12));
  EXPECT("the keys stay in time order",
         get_key(c, 0).time < get_key(c, 1).time && get_key(c, 1).time < get_key(c, 2).time);
  k = get_key(c, 2);
  k.time = 40;
  set_key(c, 2, k);
  EXPECT("the last key is free to move out", approx(get_key(c, 2).time, 40.0, 1e-9));
  k = get_key(c, 0);
  k.time = -5;
  set_key(c, 0, k);
  EXPECT("the first key is free to move out, before 0 too", approx(get_key(c, 0).time, -5.0, 1e-9));
  destroy(c);

  // Neighbours closer than the least gap: the moved key or stop sits halfway between them.
  for (bool stops : {false, true}) {
    c = create();
    const f64 times[] = {2.0, 2.000005, 2.000015};
    for (f64 t : times) stops ? (void)add_stop(c, stop(t, black)) : (void)add_key(c, key(t, 1, CurveInterp::linear));
    if (stops)
      set_stop(c, 1, stop(9, white));
    else
      set_key(c, 1, key(9, 5, CurveInterp::linear));
    const f64 at = stops ? get_stop(c, 1).time : get_key(c, 1).time;
    EXPECT("a squeezed key or stop sits halfway between its neighbours", approx(at, 2.0000075, 1e-10));
    destroy(c);
  }

  {
    c = create();
    const f64 values[] = {0, 10, 0};
    for (i32 i = 0; i < 3; ++i)
      add_key(c, key(i, values[i], CurveInterp::curve, CurveTangent::automatic, CurveTangent::automatic));
    remove_key(c, 1);
    EXPECT("removing a key turns its neighbours' handles to each other", approx(evaluate(c, 1.0), 0.0, 1e-6));
    destroy(c);
  }

  {
    CurveKey a = key(0, 0, CurveInterp::curve, CurveTangent::aligned, CurveTangent::aligned);
    a.slope_in = 30;
    a.weight_in = 0.2f;
    a.slope_out = 30;
    a.weight_out = 0.4f;
    c = create();
    add_key(c, a);
    add_key(c, key(1, 10, CurveInterp::curve));
    CurveKey back = get_key(c, 0);
    EXPECT("an aligned pair keeps its slope", approx(back.slope_out, 30.0, 1e-4));
    EXPECT("an aligned pair keeps each weight", approx(back.weight_in, 0.2, 1e-4) && approx(back.weight_out, 0.4, 1e-4));
    k = get_key(c, 1);
    k.value = 40;
    set_key(c, 1, k);
    EXPECT("an aligned pair holds when the curve changes", approx(get_key(c, 0).slope_out, 30.0, 1e-4));
    destroy(c);
  }
  {
    c = create();
    add_key(c, key(0, 0, CurveInterp::curve));
    add_key(c, key(0.5, 2, CurveInterp::curve, CurveTangent::vector, CurveTangent::vector));
    add_key(c, key(1, 10, CurveInterp::linear));
    CurveKey as_vector = get_key(c, 1);
    EXPECT("a vector pair points two ways", std::fabs(as_vector.slope_in - as_vector.slope_out) > 1.0);
    CurveKey aligned = as_vector;
    aligned.tangent_in = CurveTangent::aligned;
    aligned.tangent_out = CurveTangent::aligned;
    set_key(c, 1, aligned);
    CurveKey back = get_key(c, 1);
    EXPECT("turning a pair aligned puts it on one line", approx(back.slope_in, back.slope_out, 1e-4));
    EXPECT("turning a pair aligned meets in the middle",
           approx(back.slope_in, (as_vector.slope_in + as_vector.slope_out) * 0.5, 1e-4));
    destroy(c);
  }
  {
    CurveKey a = key(0, 0, CurveInterp::curve, CurveTangent::aligned, CurveTangent::free);
    a.weight_in = 0.3f;
    a.slope_out = 60;
    a.weight_out = 0.3f;
    c = create();
    add_key(c, a);
    add_key(c, key(1, 10, CurveInterp::linear));
    CurveKey back = get_key(c, 0);
    EXPECT("an aligned side follows the free one", approx(back.slope_in, 60.0, 1e-4));
    EXPECT("an aligned side keeps its own weight", approx(back.weight_in, 0.3, 1e-4));
    destroy(c);
  }
  {
    // The other side aligned alone, and an aligned pair of which one side has no handle: the
    // side without a weight turns to the one with it.
    struct Side {
      const char* what;
      CurveTangent in, out;
      f32 weight_in, weight_out, want;
    };
    const Side sides[] = {
        {"an aligned out side follows the free in side", CurveTangent::free, CurveTangent::aligned, 0.3f, 0.3f, 10},
        {"an aligned pair without an in handle takes the out slope", CurveTangent::aligned, CurveTangent::aligned, 0, 0.3f, 50},
        {"an aligned pair without an out handle takes the in slope", CurveTangent::aligned, CurveTangent::aligned, 0.3f, 0, 10},
    };
    for (const Side& side : sides) {
      CurveKey a = key(0, 0, CurveInterp::curve, side.in, side.out);
      a.slope_in = 10;
      a.slope_out = 50;
      a.weight_in = side.weight_in;
      a.weight_out = side.weight_out;
      c = create();
      add_key(c, key(-1, 5, CurveInterp::curve));
      add_key(c, a);
      add_key(c, key(1, 10, CurveInterp::linear));
      const CurveKey back = get_key(c, 1);
      EXPECT(side.what, approx(back.slope_in, side.want, 1e-4) && approx(back.slope_out, side.want, 1e-4));
      destroy(c);
    }
  }
  {
    // Handles that together pass their span are scaled to meet: weights 2 and 1.5 over a span
    // of 1, at slopes of 30 and -20 degrees, read as those weights times the span over the
    // handles' reach across it.
    const f64 ca = std::cos(30 * 3.14159265358979 / 180), cb = std::cos(-20 * 3.14159265358979 / 180);
    const f64 k = 1.0 / (2 * ca + 1.5 * cb);
    auto pair = [](f32 w_out, f32 w_in) {
      Curve out = create();
      CurveKey a = key(0, 1, CurveInterp::curve), b = key(1, 3, CurveInterp::curve);
      a.slope_out = 30;
      a.weight_out = w_out;
      b.slope_in = -20;
      b.weight_in = w_in;
      add_key(out, a);
      add_key(out, b);
      return out;
    };
    Curve longer = pair(2, 1.5f), met = pair((f32)(2 * k), (f32)(1.5 * k));
    bool same = k < 1;
    for (const f64 t : {0.1, 0.3, 0.5, 0.8}) same = same && approx(evaluate(longer, t), evaluate(met, t), 1e-5);
    EXPECT("handles past their span read as the handles scaled to meet", same);
    destroy(longer);
    destroy(met);
  }
  {
    CurveKey a = key(0, 0, CurveInterp::curve);
    a.slope_out = 45;
    a.weight_out = 0.5f;
    c = create();
    add_key(c, a);
    add_key(c, key(1, 10, CurveInterp::linear));
    CurveKey back = get_key(c, 0);
    EXPECT("a free handle keeps its slope", approx(back.slope_out, 45.0, 1e-4));
    EXPECT("a free handle keeps its weight", approx(back.weight_out, 0.5, 1e-4));
    destroy(c);
  }

  c = two_keys(1, 9, CurveInterp::linear);
  const Sample clamp[] = {{"clamp: t<range holds first", -5.0, 1.0}, {"clamp: t>range holds last", 5.0, 9.0}};
  check_samples(c, clamp, 2);
  destroy(c);

  struct WrapCase {
    CurveWrap pre, post;
    Sample samples[3];
    u64 count;
  };
  const WrapCase wraps[] = {
      {CurveWrap::loop,
       CurveWrap::loop,
       {{"loop: t=1.25 wraps to 2.5", 1.25, 2.5}, {"loop: t=2.5 wraps to 5.0", 2.5, 5.0}, {"loop: t=-0.25 wraps to 7.5", -0.25, 7.5}},
       3},
      {CurveWrap::clamp,
       CurveWrap::pingpong,
       {{"pingpong: t=1.25 -> 7.5", 1.25, 7.5}, {"pingpong: t=1.5  -> 5.0", 1.5, 5.0}, {"pingpong: t=2.0  -> 0.0", 2.0, 0.0}},
       3},
      {CurveWrap::linear_extrapolation,
       CurveWrap::linear_extrapolation,
       {{"extrap: t=2 -> 20", 2.0, 20.0}, {"extrap: t=-1 -> -10", -1.0, -10.0}, {}},
       2},
  };
  for (const WrapCase& w : wraps) {
    c = two_keys(0, 10, CurveInterp::linear);
    set_pre_wrap(c, w.pre);
    set_post_wrap(c, w.post);
    check_samples(c, w.samples, w.count);
    destroy(c);
  }

  // Keys all at one time leave nothing to repeat: a loop or pingpong holds the first key.
  for (CurveWrap wrap : {CurveWrap::loop, CurveWrap::pingpong}) {
    c = create();
    add_key(c, key(1, 3, CurveInterp::linear));
    add_key(c, key(1, 7, CurveInterp::linear));
    set_pre_wrap(c, wrap);
    set_post_wrap(c, wrap);
    const Sample held[] = {{"a curve of no length repeats its first key after it", 2.5, 3.0},
                           {"a curve of no length repeats its first key before it", -0.5, 3.0}};
    check_samples(c, held, 2);
    destroy(c);
  }
}

// --- key management and easing mode ---

void keys_and_easing() {
  Curve c = create();
  i32 i_mid = add_key(c, key(2, 20, CurveInterp::linear));
  i32 i_start = add_key(c, key(0, 0, CurveInterp::linear));
  i32 i_end = add_key(c, key(4, 40, CurveInterp::linear));
  EXPECT("add_key inserts sorted (mid -> index 0 initially)", i_mid == 0);
  EXPECT("add_key inserts sorted (start -> pushed to index 0)", i_start == 0);
  EXPECT("add_key inserts sorted (end -> appended)", i_end == 2);
  EXPECT("key_count reflects adds", key_count(c) == 3);
  EXPECT("keys sorted: [0] time=0", approx(get_key(c, 0).time, 0.0));
  EXPECT("keys sorted: [1] time=2", approx(get_key(c, 1).time, 2.0));
  EXPECT("keys sorted: [2] time=4", approx(get_key(c, 2).time, 4.0));
  remove_key(c, 1);
  EXPECT("remove_key drops count", key_count(c) == 2);
  EXPECT("remove_key keeps ordering", approx(get_key(c, 1).time, 4.0));
  clear_keys(c);
  EXPECT("clear_keys empties curve", key_count(c) == 0);
  destroy(c);

  Curve a = two_keys(0, 10, CurveInterp::linear);
  set_post_wrap(a, CurveWrap::loop);
  set_default_interp(a, CurveInterp::linear);
  Curve b = clone(a);
  EXPECT("clone valid", valid(b));
  EXPECT("clone key count matches", key_count(b) == 2);
  EXPECT("clone wrap carried over", get_post_wrap(b) == CurveWrap::loop);
  EXPECT("clone default interp carried", get_default_interp(b) == CurveInterp::linear);
  EXPECT("clone evaluates identically", approx(evaluate(a, 0.5), evaluate(b, 0.5)));
  remove_key(b, 0);
  EXPECT("clone mutation isolates original (count)", key_count(a) == 2);
  EXPECT("clone mutation isolates clone (count)", key_count(b) == 1);
  destroy(a);
  destroy(b);

  {
    vn::Array<CurveKey> list(vn::scratch_allocator(), 8);
    vn::array::push(list, key(0, 0, CurveInterp::linear));
    vn::array::push(list, key(0.5, 5, CurveInterp::linear));
    vn::array::push(list, key(1, 10, CurveInterp::linear));
    c = create();
    set_keys(c, list);
    EXPECT("set_keys populates", key_count(c) == 3);
    EXPECT("set_keys evaluates at t=0.5", approx(evaluate(c, 0.5), 5.0));
    EXPECT("set_keys evaluates at t=0.25", approx(evaluate(c, 0.25), 2.5));
    destroy(c);
  }

  c = two_keys(0, 10, CurveInterp::linear);
  set_pre_wrap(c, CurveWrap::loop);
  set_post_wrap(c, CurveWrap::pingpong);
  set_default_interp(c, CurveInterp::linear);
  reset(c);
  EXPECT("reset keeps handle valid", valid(c));
  EXPECT("reset clears keys", key_count(c) == 0);
  EXPECT("reset restores pre_wrap=clamp", get_pre_wrap(c) == CurveWrap::clamp);
  EXPECT("reset restores post_wrap=clamp", get_post_wrap(c) == CurveWrap::clamp);
  EXPECT("reset restores default interp=curve", get_default_interp(c) == CurveInterp::curve);
  EXPECT("reset curve evaluates to 0", approx(evaluate(c, 0.5), 0.0));
  destroy(c);

  i32 before = curve::count();
  Curve x = create(), y = create();
  EXPECT("count grew by 2", curve::count() == before + 2);
  destroy(x);
  destroy(y);
  EXPECT("count returned to baseline", curve::count() == before);

  c = create();
  EXPECT("new curve is in keys mode", get_mode(c) == CurveMode::keys);
  destroy(c);

  c = create_easing(EasingShape::quad, EasingDir::ease_in);
  EXPECT("create_easing sets easing mode", get_mode(c) == CurveMode::easing);
  EXPECT("create_easing keeps the shape", get_easing(c).shape == EasingShape::quad);
  EXPECT("create_easing keeps the direction", get_easing(c).dir == EasingDir::ease_in);
  EXPECT("easing curve has no keys", key_count(c) == 0);
  EXPECT("easing evaluates at 0", approx(evaluate(c, 0.0), 0.0));
  EXPECT("easing evaluates at 1", approx(evaluate(c, 1.0), 1.0));
  EXPECT("easing evaluates mid", approx(evaluate(c, 0.5), 0.25, 1e-5));
  destroy(c);

  c = two_keys(100, 200, CurveInterp::linear);
  EXPECT("keys mode uses the keys", approx(evaluate(c, 0.5), 150.0));
  set_mode(c, CurveMode::easing);
  set_easing(c, CurveEasing{EasingShape::linear, EasingDir::ease_out});
  EXPECT("easing mode ignores keys", approx(evaluate(c, 0.5), 0.5));
  set_easing(c, easing::pack(easing::Easing{EasingShape::quad, EasingDir::ease_in}));
  EXPECT("a packed easing sets shape and direction, the mode stays",
         get_easing(c).shape == EasingShape::quad && get_easing(c).dir == EasingDir::ease_in &&
             get_mode(c) == CurveMode::easing && approx(evaluate(c, 0.5), 0.25, 1e-5));
  set_mode(c, CurveMode::keys);
  EXPECT("switching back restores the keys", approx(evaluate(c, 0.5), 150.0));
  destroy(c);

  c = create_easing(EasingShape::linear, EasingDir::ease_out);
  EXPECT("easing clamps below 0", approx(evaluate(c, -0.5), 0.0));
  EXPECT("easing clamps above 1", approx(evaluate(c, 1.5), 1.0));
  set_post_wrap(c, CurveWrap::loop);
  EXPECT("easing loops past 1", approx(evaluate(c, 1.25), 0.25));
  EXPECT("a looping easing still reaches 1 at its end", approx(evaluate(c, 1.0), 1.0));
  set_post_wrap(c, CurveWrap::pingpong);
  EXPECT("easing pingpongs past 1", approx(evaluate(c, 1.25), 0.75));
  destroy(c);

  a = create_easing(EasingShape::bounce, EasingDir::ease_in_out);
  b = clone(a);
  EXPECT("clone carries easing mode", get_mode(b) == CurveMode::easing);
  EXPECT("clone carries the shape", get_easing(b).shape == EasingShape::bounce);
  EXPECT("clone carries the direction", get_easing(b).dir == EasingDir::ease_in_out);
  destroy(a);
  destroy(b);

  c = create_easing(EasingShape::elastic, EasingDir::ease_in);
  reset(c);
  EXPECT("reset returns to keys mode", get_mode(c) == CurveMode::keys);
  destroy(c);
}

// --- gradients ---

void gradients() {
  colors::ColorSpace space = colors::project_space();
  f64 expect = expected_midpoint();

  Curve curve = create();
  EXPECT("new curve has 0 stops", stop_count(curve) == 0);
  glm::vec4 empty = evaluate_color(curve, 0.5);
  EXPECT("empty gradient is opaque white",
         approx(empty.r, 1.0) && approx(empty.g, 1.0) && approx(empty.b, 1.0) && approx(empty.a, 1.0));
  add_stop(curve, stop(0, glm::vec4(0.25f, 0.5f, 0.75f, 1)));
  glm::vec4 single = evaluate_color(curve, 10);
  EXPECT("single stop holds its color", approx(single.r, 0.25) && approx(single.g, 0.5) && approx(single.b, 0.75));
  destroy(curve);

  curve = create();
  set_mode(curve, CurveMode::gradient);
  add_stop(curve, stop(1, white));
  i32 inserted_at = add_stop(curve, stop(0, black));
  EXPECT("add_stop inserts in time order", inserted_at == 0);
  EXPECT("gradient holds both stops", stop_count(curve) == 2);
  glm::vec4 start = evaluate_color(curve, 0), end = evaluate_color(curve, 1);
  EXPECT("gradient start is exact", approx(start.r, 0.0) && approx(start.g, 0.0));
  EXPECT("gradient end is exact", approx(end.r, 1.0) && approx(end.g, 1.0));
  destroy(curve);

  curve = black_white();
  glm::vec4 half = evaluate_color(curve, 0.5);
  EXPECT("black to white midpoint is perceptual not linear", approx(half.r, expect, 1e-3));
  EXPECT("an inherited color space resolves to the project's",
         colors::resolve_space(colors::ColorSpace::inherit) == space);
  EXPECT("an inherited color space takes its parent's",
         colors::resolve_space(colors::ColorSpace::inherit, colors::ColorSpace::linear) == colors::ColorSpace::linear);
  EXPECT("a set color space ignores its parent",
         colors::resolve_space(colors::ColorSpace::srgb, colors::ColorSpace::linear) == colors::ColorSpace::srgb);
  set_mode(curve, CurveMode::gradient);
  glm::vec4 row_texels[3] = {};
  bool baked = bake_gradient_row(get_gradient_row(curve), row_texels, 3);
  EXPECT("the atlas row holds linear whatever the project space, in each colour channel",
         baked && approx(row_texels[1].r, 0.125, 1e-3) && approx(row_texels[1].g, 0.125, 1e-3) &&
             approx(row_texels[1].b, 0.125, 1e-3));
  destroy(curve);
  if (colors::resolve_space(colors::project_space()) == colors::ColorSpace::srgb) {
    // A channel below 0 bakes as 0, not as its decoded negative (an sRGB project's rows are
    // decoded to linear).
    Curve under = create();
    add_stop(under, stop(0, glm::vec4(-0.5f, -0.25f, -1, 1)));
    add_stop(under, stop(1, glm::vec4(-0.5f, -0.25f, -1, 1)));
    set_mode(under, CurveMode::gradient);
    glm::vec4 texels[2] = {glm::vec4(9), glm::vec4(9)};
    const bool made = bake_gradient_row(get_gradient_row(under), texels, 2);
    EXPECT("a channel below 0 bakes as 0 into the atlas row",
           made && texels[0].r >= 0 && texels[0].g >= 0 && texels[0].b >= 0 && texels[0].r <= 1e-6f &&
               texels[1].b <= 1e-6f);
    destroy(under);
  } else {
    VORN_SKIP("curve", "gradient rows below 0", "the project space is not sRGB: rows are not decoded");
  }

  curve = create();
  add_stop(curve, stop(0, glm::vec4(2, 2, 2, 1)));
  add_stop(curve, stop(1, glm::vec4(4, 4, 4, 1)));
  half = evaluate_color(curve, 0.5);
  EXPECT("a gradient keeps colors above one",
         half.r > 2.0f && half.r < 4.0f && approx(evaluate_color(curve, 1.0).r, 4.0));
  destroy(curve);

  curve = create();
  add_stop(curve, stop(0, glm::vec4(1, 1, 1, 0)));
  add_stop(curve, stop(1, white));
  EXPECT("gradient alpha is linear at the midpoint", approx(evaluate_color(curve, 0.5).a, 0.5, 1e-5));
  EXPECT("gradient alpha is linear at a quarter", approx(evaluate_color(curve, 0.25).a, 0.25, 1e-5));
  destroy(curve);

  curve = black_white();
  half = evaluate_color(curve, 0.5);
  GradientStop s = get_stop(curve, 0);
  s.mid = 0.25f;
  set_stop(curve, 0, s);
  glm::vec4 biased = evaluate_color(curve, 0.25);
  EXPECT("mid puts the halfway color at the mid time", approx(biased.r, half.r, 1e-4) && approx(biased.g, half.g, 1e-4));
  destroy(curve);

  curve = black_white();
  EXPECT("adding stops in order keeps every authored mid", get_stop(curve, 0).mid == 0.5f && get_stop(curve, 1).mid == 0.5f);
  s = get_stop(curve, 1);
  s.mid = 0.25f;
  set_stop(curve, 1, s);
  glm::vec4 unchanged = evaluate_color(curve, 0.5);
  glm::vec4 same = evaluate_color(curve, 0.5);
  EXPECT("a mid on the last stop changes nothing", approx(unchanged.r, same.r) && get_stop(curve, 1).mid == 0.25f);
  EXPECT("a mid on the last stop leaves the perceptual midpoint", approx(unchanged.r, expect, 1e-3));
  destroy(curve);

  curve = black_white();
  s = get_stop(curve, 0);
  s.mid = 0.0f;
  set_stop(curve, 0, s);
  EXPECT("mid 0 cuts straight to the next color", approx(evaluate_color(curve, 0.01).r, 1.0, 1e-4));
  EXPECT("mid 0 leaves the stop itself alone", approx(evaluate_color(curve, 0.0).r, 0.0));
  s.mid = 1.0f;
  set_stop(curve, 0, s);
  EXPECT("mid 1 holds this color to the end", approx(evaluate_color(curve, 0.99).r, 0.0, 1e-4));
  EXPECT("mid 1 still lands on the next stop", approx(evaluate_color(curve, 1.0).r, 1.0));
  destroy(curve);

  curve = black_white();
  s = get_stop(curve, 0);
  s.mid = 0.25f;
  set_stop(curve, 0, s);
  add_stop(curve, stop(2, black));
  EXPECT("appending a stop leaves earlier mids alone", get_stop(curve, 0).mid == 0.25f);
  destroy(curve);

  // A time in the second span blends the second and third stops.
  curve = create();
  set_mode(curve, CurveMode::gradient);
  add_stop(curve, stop(0, glm::vec4(0, 0, 0, 0)));
  add_stop(curve, stop(1, white));
  add_stop(curve, stop(3, glm::vec4(1, 1, 1, 0.2f)));
  const glm::vec4 second = evaluate_color(curve, 2);
  EXPECT("three stops: t = 2 lies halfway between the second and third (white, alpha 0.6)",
         approx(second.r, 1.0, 1e-5) && approx(second.g, 1.0, 1e-5) && approx(second.b, 1.0, 1e-5) && approx(second.a, 0.6, 1e-5));
  destroy(curve);

  curve = create();
  add_stop(curve, stop(0, red, CurveInterp::discrete));
  add_stop(curve, stop(1, blue));
  glm::vec4 late = evaluate_color(curve, 0.99);
  EXPECT("discrete stop holds its color", approx(late.r, 1.0) && approx(late.b, 0.0));
  destroy(curve);

  curve = create();
  set_default_interp(curve, CurveInterp::curve);
  add_stop(curve, stop(0, black, CurveInterp::unknown));
  add_stop(curve, stop(1, white));
  half = evaluate_color(curve, 0.5);
  EXPECT("an unknown stop interp blends rather than holding", approx(half.r, expect, 1e-3));
  set_default_interp(curve, CurveInterp::discrete);
  EXPECT("an unknown stop interp follows a discrete default", approx(evaluate_color(curve, 0.5).r, 0.0));
  destroy(curve);

  curve = black_white();
  EXPECT("gradient clamps before the first stop", approx(evaluate_color(curve, -3.0).r, 0.0));
  EXPECT("gradient clamps after the last stop", approx(evaluate_color(curve, 4.0).r, 1.0));
  set_post_wrap(curve, CurveWrap::loop);
  EXPECT("gradient loop wraps back into range", approx(evaluate_color(curve, 1.25).r, evaluate_color(curve, 0.25).r, 1e-5));
  set_post_wrap(curve, CurveWrap::pingpong);
  EXPECT("gradient pingpong mirrors back into range",
         approx(evaluate_color(curve, 1.25).r, evaluate_color(curve, 0.75).r, 1e-5));
  set_post_wrap(curve, CurveWrap::linear_extrapolation);
  EXPECT("gradient extrapolation holds like clamp", approx(evaluate_color(curve, 4.0).r, 1.0));
  EXPECT("one wrap for both sides replaces the curve's",
         approx(evaluate_color(curve, -0.25, (u32)colors::ColorSpace::linear, CurveWrap::loop).r,
                evaluate_color(curve, 0.75, (u32)colors::ColorSpace::linear).r, 1e-5));
  destroy(curve);

  Curve source = create();
  set_mode(source, CurveMode::gradient);
  add_stop(source, stop(0, red));
  add_stop(source, stop(1, green));
  Curve copy = clone(source);
  EXPECT("clone carries gradient mode", get_mode(copy) == CurveMode::gradient);
  EXPECT("clone carries the stops", stop_count(copy) == 2);
  EXPECT("clone carries the stop color", approx(get_stop(copy, 0).value.r, 1.0));
  reset(source);
  EXPECT("reset clears the stops", stop_count(source) == 0);
  EXPECT("reset leaves the clone alone", stop_count(copy) == 2);
  destroy(source);
  destroy(copy);

  curve = create();
  set_mode(curve, CurveMode::gradient);
  const i32 many = 64;
  for (i32 i = 0; i < many; ++i) {
    f32 f = i / 63.0f;
    add_stop(curve, stop(i / 63.0, glm::vec4(f, 1 - f, 0.5f, 1)));
  }
  EXPECT("a gradient holds far more than a handful of stops", stop_count(curve) == many);
  EXPECT("the last of many stops is intact", approx(get_stop(curve, many - 1).value.r, 1.0));
  EXPECT("many stops still evaluate at the end", approx(evaluate_color(curve, 1.0).r, 1.0));
  copy = clone(curve);
  EXPECT("clone carries every stop", stop_count(copy) == many);
  destroy(curve);
  destroy(copy);

  // set_stops replaces every stop with a list stored as given, out of order too.
  curve = create();
  set_mode(curve, CurveMode::gradient);
  for (i32 i = 0; i < 5; ++i) add_stop(curve, stop(i / 4.0, glm::vec4(0, 0, 1, 1)));
  vn::Array<GradientStop> list(vn::default_allocator());
  vn::array::push(list, stop(0, glm::vec4(1, 0, 0, 1)));
  vn::array::push(list, stop(1, glm::vec4(0, 1, 0, 1)));
  set_stops(curve, list);
  EXPECT("set_stops replaces the stops", stop_count(curve) == 2 && approx(get_stop(curve, 1).value.g, 1.0));
  EXPECT("and the gradient follows them", approx(evaluate_color(curve, 0.0).r, 1.0) &&
                                              approx(evaluate_color(curve, 1.0).g, 1.0) && approx(evaluate_color(curve, 1.0).b, 0.0));
  const GradientStop backwards[] = {stop(0.75, glm::vec4(1)), stop(0.25, glm::vec4(0))};
  set_stops(curve, backwards, 2);
  EXPECT("a list out of order is kept as given", stop_count(curve) == 2 && get_stop(curve, 0).time == 0.75 &&
                                                     get_stop(curve, 1).time == 0.25);
  set_stops(curve, nullptr, 3);
  EXPECT("no list leaves none", stop_count(curve) == 0);
  destroy(curve);
  set_stops(curve, list);
  EXPECT("a destroyed curve takes none", stop_count(curve) == 0);

  curve = create();
  add_key(curve, key(0, 5, CurveInterp::linear));
  add_stop(curve, stop(0, red));
  EXPECT("adding a stop leaves the keys alone", key_count(curve) == 1);
  EXPECT("adding a key leaves the stops alone", stop_count(curve) == 1);
  EXPECT("evaluate still reads the keys", approx(evaluate(curve, 0.0), 5.0));
  destroy(curve);
}

// --- gradient rows ---

i32 seen_times(const vn::Array<i32>& rows, i32 row) {
  i32 n = 0;
  for (i32 r : rows) n += r == row;
  return n;
}

f32 to_linear(f32 r) {
  r = std::fmax(r, 0.0f);
  return r <= 0.04045f ? r / 12.92f : std::pow((r + 0.055f) / 1.055f, 2.4f);
}

void gradient_rows() {
  vn::Array<i32> dirty(vn::scratch_allocator(), 4);
  vn::Array<glm::vec4> texels(vn::scratch_allocator(), 4);
  vn::array::resize(texels, 16);

  Curve keys = create();
  EXPECT("a keys curve has no gradient row", get_gradient_row(keys) == -1);
  Curve first = create();
  set_mode(first, CurveMode::gradient);
  i32 first_row = get_gradient_row(first);
  EXPECT("becoming a gradient claims a row", first_row >= 0);
  EXPECT("the row count covers a claimed row", gradient_row_count() > first_row);
  Curve second = create();
  set_mode(second, CurveMode::gradient);
  EXPECT("a second gradient gets its own row", get_gradient_row(second) >= 0 && get_gradient_row(second) != first_row);
  Curve copy = clone(first);
  EXPECT("a cloned gradient gets its own row", get_gradient_row(copy) >= 0 && get_gradient_row(copy) != first_row);
  destroy(copy);
  set_mode(first, CurveMode::keys);
  EXPECT("leaving gradient mode gives the row back", get_gradient_row(first) == -1);

  i32 rows_before = gradient_row_count();
  Curve curve = create();
  set_mode(curve, CurveMode::gradient);
  i32 curve_row = get_gradient_row(curve);
  EXPECT("a freed row is used again before growing", curve_row >= 0 && gradient_row_count() == rows_before);

  take_dirty_rows(dirty);
  vn::array::resize(dirty, 0);
  add_stop(curve, stop(0, black));
  add_stop(curve, stop(1, white));
  set_stop(curve, 1, stop(1, red));
  take_dirty_rows(dirty);
  EXPECT("edits mark the row dirty once", seen_times(dirty, curve_row) == 1 && vn::array::size(dirty) == 1);
  vn::array::resize(dirty, 0);
  take_dirty_rows(dirty);
  EXPECT("taking the dirty rows clears them", vn::array::size(dirty) == 0);
  struct Setting {
    const char* description;
    void (*change)(Curve);
  };
  const Setting settings[] = {
      {"adding a stop marks the row dirty", [](Curve g) { add_stop(g, stop(0.5, green)); }},
      {"moving a stop marks the row dirty", [](Curve g) { set_stop(g, 1, stop(0.25, blue)); }},
      {"removing a stop marks the row dirty", [](Curve g) { remove_stop(g, 1); }},
      {"clearing the stops marks the row dirty", [](Curve g) { clear_stops(g); }},
      {"setting the stops marks the row dirty",
       [](Curve g) {
         const GradientStop ends[] = {stop(0, black), stop(1, red)};
         set_stops(g, ends, 2);
       }},
      {"a wrap change after marks the row dirty", [](Curve g) { set_post_wrap(g, CurveWrap::loop); }},
      {"a wrap change before marks the row dirty", [](Curve g) { set_pre_wrap(g, CurveWrap::pingpong); }},
      {"a blend change marks the row dirty", [](Curve g) { set_default_interp(g, CurveInterp::discrete); }},
  };
  for (const Setting& s : settings) {
    vn::array::resize(dirty, 0);
    s.change(curve);
    take_dirty_rows(dirty);
    vorn::test::check("curve", s.description, "one dirty row, the curve's",
                      vn::array::size(dirty) == 1 && dirty[0] == curve_row, __FILE__, __LINE__);
  }
  vn::array::resize(dirty, 0);

  EXPECT("a gradient row bakes", bake_gradient_row(curve_row, vn::array::begin(texels), 16));
  EXPECT("the first texel is the start", approx(texels[0].r, evaluate_color(curve, 0.0).r, 1e-5));
  EXPECT("the last texel is the end", approx(texels[15].r, evaluate_color(curve, 1.0).r, 1e-5));
  glm::vec4 between = evaluate_color(curve, 0.3333333333333333);
  f32 r = colors::resolve_space(colors::ColorSpace::inherit) == colors::ColorSpace::srgb ? to_linear(between.r) : between.r;
  EXPECT("a texel between samples its own time, in linear", approx(texels[5].r, r, 1e-4));
  EXPECT("a keys curve row does not bake", !bake_gradient_row(-1, vn::array::begin(texels), 16));
  EXPECT("a row baked into one texel is refused", !bake_gradient_row(curve_row, vn::array::begin(texels), 1));
  destroy(curve);
  EXPECT("a destroyed gradient's row does not bake", !bake_gradient_row(curve_row, vn::array::begin(texels), 16));
  reset(second);
  EXPECT("reset gives the row back", get_gradient_row(second) == -1);
  destroy(first);
  destroy(second);
  destroy(keys);
}

// The modules the case leans on, started here when the process did not start them.
struct Modules {
  bool strings = false, blocks = false, wire = false, config = false, atlas = false, curves = false;
  Modules() {
    if (!strings::initialized()) strings = (strings::init(), true);
    if (!blocks::initialized()) blocks = (blocks::init(), true);
    if (!wire::running()) wire = (wire::init(), true);
    if (!config::initialized()) config = (config::init(), true);
    if (!color_atlas::initialized()) atlas = (color_atlas::init(), true);
    if (!curve::initialized()) curves = (curve::init(), true);
  }
  ~Modules() {
    if (curves) curve::shutdown();
    if (atlas) color_atlas::shutdown();
    if (config) config::shutdown();
    if (wire) wire::shutdown();
    if (blocks) blocks::shutdown();
    if (strings) strings::shutdown();
  }
};

void run() {
  Modules modules;
  i32 live = curve::count();
  evaluation_and_handles();
  automatic_handles();
  baking_editing_wraps();
  keys_and_easing();
  gradients();
  gradient_rows();
  EXPECT("every curve of the case is gone again", curve::count() == live);
}

}  // namespace

static void _vorn_test_register_curve() { vorn::test::register_test("curve", "curve", run); }
VORN_TEST_REGISTRAR(_vorn_test_register_curve);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::curve_suite
