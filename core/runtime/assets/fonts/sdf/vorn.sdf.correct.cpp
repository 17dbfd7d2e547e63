// Field correction: guards on real corners and edges, the plain and the outline-probed
// flaw passes over each texel's eight neighbours, the repair of flawed texels, and the
// driver that runs them by the correction settings.

#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"

namespace vorn::sdf {

// ---------------------------------------------------------------------------------------
// Corrector and guards

FieldCorrector::FieldCorrector(MarkView m, const Framing& f) : marks(m), framing(f) {
  for (i32 y = 0; y < marks.height; ++y) {
    u8* row = marks.texel(0, y);
    for (i32 x = 0; x < marks.width; ++x) row[x] = 0;
  }
}

void FieldCorrector::guard_all() {
  for (i32 y = 0; y < marks.height; ++y) {
    u8* row = marks.texel(0, y);
    for (i32 x = 0; x < marks.width; ++x) row[x] |= kMarkGuarded;
  }
}

void FieldCorrector::guard_corners(const GlyphOutline& outline) {
  marks.turn_over(outline.y_down ? 1 : 0);
  for (const OutlineLoop& loop : outline.loops) {
    if (loop.segments.empty()) continue;
    ChannelMask prev = loop.segments.back() ? loop.segments.back()->color : kBlack;
    for (const OwnedSegment& s : loop.segments) {
      if (!s) continue;
      ChannelMask common = prev & s->color;
      if (!(common & (common - 1))) {
        Coord2 p = framing.plane.to_pixels(s->position_at(0));
        double fl = std::floor(p.x - 0.5), fb = std::floor(p.y - 0.5);
        // Also false for NaN, and keeps the conversions to int in range.
        if (fl < marks.width && fb >= -1 && fl >= -1 && fb < marks.height) {
          i32 l = (i32)fl, b = (i32)fb;
          for (i32 y = b; y <= b + 1; ++y)
            for (i32 x = l; x <= l + 1; ++x)
              if (x >= 0 && x < marks.width && y >= 0 && y < marks.height) *marks.texel(x, y) |= kMarkGuarded;
        }
      }
      prev = s->color;
    }
  }
}

bool channel_edge_between(const float* a, const float* b, int c) {
  double t = ((double)a[c] - 0.5) / ((double)a[c] - (double)b[c]);
  if (!(t > 0 && t < 1)) return false;
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = (float)((1 - t) * a[k] + t * b[k]);
  return median3(v[0], v[1], v[2]) == v[c];
}

template <int N>
ChannelMask edge_channels_between(const float* a, const float* b) {
  ChannelMask mask = 0;
  for (int c = 0; c < 3; ++c)
    if (channel_edge_between(a, b, c)) mask |= 1 << c;
  return mask;
}
template ChannelMask edge_channels_between<3>(const float*, const float*);
template ChannelMask edge_channels_between<4>(const float*, const float*);

void guard_if_off_median(u8& mark, const float* texel, float m, ChannelMask mask) {
  for (int c = 0; c < 3; ++c)
    if ((mask & (1 << c)) && texel[c] != m) {
      mark |= kMarkGuarded;
      return;
    }
}

template <int N>
void FieldCorrector::guard_edges(FieldView<N> field) {
  marks.turn_over(field.y_down);
  double d = framing.range.apply_delta(1);
  auto radius = [&](Coord2 v) { return (float)(kGuardRadiusSlack * length(framing.plane.to_outline_vec(v))); };
  const float rh = radius({d, 0}), rv = radius({0, d}), rd = radius({d, d});
  auto pair = [&](i32 ax, i32 ay, i32 bx, i32 by, float r) {
    const float* a = field.texel(ax, ay);
    const float* b = field.texel(bx, by);
    float ma = texel_median(a), mb = texel_median(b);
    if (r > std::fabs(ma - 0.5f) + std::fabs(mb - 0.5f)) {
      ChannelMask mask = edge_channels_between<N>(a, b);
      guard_if_off_median(*marks.texel(ax, ay), a, ma, mask);
      guard_if_off_median(*marks.texel(bx, by), b, mb, mask);
    }
  };
  for (i32 y = 0; y < field.height; ++y)
    for (i32 x = 0; x + 1 < field.width; ++x) pair(x, y, x + 1, y, rh);
  for (i32 y = 0; y + 1 < field.height; ++y)
    for (i32 x = 0; x < field.width; ++x) pair(x, y, x, y + 1, rv);
  for (i32 y = 0; y + 1 < field.height; ++y)
    for (i32 x = 0; x + 1 < field.width; ++x) {
      pair(x, y, x + 1, y + 1, rd);
      pair(x + 1, y, x, y + 1, rd);
    }
}

// ---------------------------------------------------------------------------------------
// Flaw classification

int crossing_verdict(const FlawTest& test, float xm, double t, double t0, float l, double t1, float m) {
  bool suspect = (l > 0.5f && m > 0.5f && xm <= 0.5f) || (l < 0.5f && m < 0.5f && xm >= 0.5f) ||
                 (!test.guarded && median3(l, m, xm) != xm);
  if (!suspect) return 0;
  double rl = (t - t0) * test.span, rm = (t1 - t) * test.span;
  bool within = xm >= l - rl && xm <= l + rl && xm >= m - rm && xm <= m + rm;
  return within ? kVerdictSuspect : kVerdictSuspect | kVerdictFlaw;
}

float lerp_median(const float* a, const float* b, double t) {
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = (float)((1 - t) * a[k] + t * b[k]);
  return median3(v[0], v[1], v[2]);
}

float patch_median(const float* q0, const float* q1, const float* q2, double t) {
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = (q2[k] * t + q1[k]) * t + q0[k];
  return (float)median3(v[0], v[1], v[2]);
}

namespace {

// Plain pass: only a suspect out of reach is a flaw.
struct PlainJudge {
  bool operator()(const FlawTest&, double, int verdict) const { return (verdict & kVerdictFlaw) != 0; }
};

template <typename J>
bool linear_pair_flaw(const FlawTest& test, const J& judge, float am, float bm, const float* a, const float* b,
                      float da, float db) {
  double t = (double)da / ((double)da - (double)db);
  if (!(t > kCrossingMargin && t < 1 - kCrossingMargin)) return false;
  float xm = lerp_median(a, b, t);
  return judge(test, t, crossing_verdict(test, xm, t, 0, am, 1, bm));
}

template <typename J>
bool linear_flaw(const FlawTest& test, const J& judge, float am, const float* a, const float* b) {
  float bm = texel_median(b);
  if (!(std::fabs(am - 0.5f) >= std::fabs(bm - 0.5f))) return false;
  return linear_pair_flaw(test, judge, am, bm, a, b, a[1] - a[0], b[1] - b[0]) ||
         linear_pair_flaw(test, judge, am, bm, a, b, a[2] - a[1], b[2] - b[1]) ||
         linear_pair_flaw(test, judge, am, bm, a, b, a[0] - a[2], b[0] - b[2]);
}

template <typename J>
bool diagonal_pair_flaw(const FlawTest& test, const J& judge, float am, float dm, const float* q0, const float* q1,
                        const float* q2, float da, float dbc, float dd, double e1, double e2) {
  float qa = da - dbc + dd;
  float qb = dbc - 2 * da;
  double roots[2];
  int n = quadratic_roots(roots, qa, qb, da);
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    double t = roots[i];
    if (!(t > kCrossingMargin && t < 1 - kCrossingMargin)) continue;
    float xm = patch_median(q0, q1, q2, t);
    int verdict = crossing_verdict(test, xm, t, 0, am, 1, dm);
    for (double e : {e1, e2}) {
      if (!(e > 0 && e < 1)) continue;
      float em = patch_median(q0, q1, q2, e);
      if (e > t)
        verdict |= crossing_verdict(test, xm, t, 0, am, e, em);
      else
        verdict |= crossing_verdict(test, xm, t, e, em, 1, dm);
    }
    if (judge(test, t, verdict)) return true;
  }
  return false;
}

template <typename J>
bool diagonal_flaw(const FlawTest& test, const J& judge, float am, const float* a, const float* b, const float* c,
                   const float* d) {
  float dm = texel_median(d);
  if (!(std::fabs(am - 0.5f) >= std::fabs(dm - 0.5f))) return false;
  float q1[3], q2[3];
  double e[3];
  for (int k = 0; k < 3; ++k) {
    float abc = a[k] - b[k] - c[k];
    q2[k] = abc + d[k];
    q1[k] = -a[k] - abc;
    e[k] = -0.5 * q1[k] / q2[k];
  }
  static constexpr int kPairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  for (const auto& p : kPairs) {
    int f = p[0], s = p[1];
    float da = a[s] - a[f];
    float dbc = (b[s] - b[f]) + (c[s] - c[f]);
    float dd = d[s] - d[f];
    if (diagonal_pair_flaw(test, judge, am, dm, a, q1, q2, da, dbc, dd, e[f], e[s])) return true;
  }
  return false;
}

struct Spans {
  double h, v, d;
};

Spans spans_of(const Framing& f, double ratio) {
  double d = f.range.apply_delta(1);
  return {ratio * length(f.plane.to_outline_vec({d, 0})), ratio * length(f.plane.to_outline_vec({0, d})),
          ratio * length(f.plane.to_outline_vec({d, d}))};
}

// The eight neighbour tests of texel (x, y) in their fixed order; true at the first flaw.
template <int N, typename J>
bool texel_flawed(const FieldView<N>& field, i32 x, i32 y, const Spans& sp, bool guarded, const J& judge) {
  const float* a = field.texel(x, y);
  float am = texel_median(a);
  const i32 w = field.width, h = field.height;
  FlawTest lin{sp.h, guarded, 0, 0};
  auto linear = [&](double span, int dx, int dy) {
    lin.span = span;
    lin.dx = dx;
    lin.dy = dy;
    return linear_flaw(lin, judge, am, a, field.texel(x + dx, y + dy));
  };
  if (x > 0 && linear(sp.h, -1, 0)) return true;
  if (y > 0 && linear(sp.v, 0, -1)) return true;
  if (x < w - 1 && linear(sp.h, 1, 0)) return true;
  if (y < h - 1 && linear(sp.v, 0, 1)) return true;
  auto diagonal = [&](int dx, int dy) {
    FlawTest diag{sp.d, guarded, dx, dy};
    return diagonal_flaw(diag, judge, am, a, field.texel(x + dx, y), field.texel(x, y + dy),
                         field.texel(x + dx, y + dy));
  };
  if (x > 0 && y > 0 && diagonal(-1, -1)) return true;
  if (y > 0 && x < w - 1 && diagonal(1, -1)) return true;
  if (x > 0 && y < h - 1 && diagonal(-1, 1)) return true;
  if (x < w - 1 && y < h - 1 && diagonal(1, 1)) return true;
  return false;
}

}  // namespace

template <int N>
void FieldCorrector::find_flaws(FieldView<N> field) {
  marks.turn_over(field.y_down);
  Spans sp = spans_of(framing, deviation_ratio);
  PlainJudge judge;
  for (i32 y = 0; y < field.height; ++y)
    for (i32 x = 0; x < field.width; ++x) {
      u8& mark = *marks.texel(x, y);
      if (texel_flawed(field, x, y, sp, (mark & kMarkGuarded) != 0, judge)) mark |= kMarkFlawed;
    }
}

template <int N>
void FieldCorrector::repair(FieldView<N> field) {
  field.turn_over(marks.y_down);
  for (i32 y = 0; y < field.height; ++y)
    for (i32 x = 0; x < field.width; ++x) {
      if (!(*marks.texel(x, y) & kMarkFlawed)) continue;
      float* t = field.texel(x, y);
      float m = texel_median(t);
      t[0] = t[1] = t[2] = m;
    }
}

// ---------------------------------------------------------------------------------------
// Probed flaw pass

template <int N>
void sample_bilinear(float out[3], const FieldView<N>& view, Coord2 pos) {
  double x = pos.x, y = pos.y;
  x = x != x ? 0 : x < 0 ? 0 : x > view.width ? view.width : x;
  y = y != y ? 0 : y < 0 ? 0 : y > view.height ? view.height : y;
  x -= 0.5;
  y -= 0.5;
  double l = std::floor(x), b = std::floor(y);
  double fx = x - l, fy = y - b;
  auto clampi = [](double v, i32 hi) { return v < 0 ? 0 : v > hi ? hi : (i32)v; };
  i32 x0 = clampi(l, view.width - 1), x1 = clampi(l + 1, view.width - 1);
  i32 y0 = clampi(b, view.height - 1), y1 = clampi(b + 1, view.height - 1);
  const float *t00 = view.texel(x0, y0), *t10 = view.texel(x1, y0);
  const float *t01 = view.texel(x0, y1), *t11 = view.texel(x1, y1);
  for (int k = 0; k < 3; ++k) {
    float lo = (float)(t00[k] * (1 - fx) + t10[k] * fx);
    float hi = (float)(t01[k] * (1 - fx) + t11[k] * fx);
    out[k] = (float)(lo * (1 - fy) + hi * fy);
  }
}
template void sample_bilinear<3>(float[3], const FieldView<3>&, Coord2);
template void sample_bilinear<4>(float[3], const FieldView<4>&, Coord2);

namespace {

// The state of the texel under test and the probe that asks the outline.
template <int N, typename P>
struct FlawProbe {
  Coord2 shape_point;
  Coord2 texel_centre;
  const float* texel = nullptr;
  P* probe = nullptr;
  FieldView<N> field;
  RangeMap mapping;
  Coord2 texel_step;
  double improvement_ratio = 10.0 / 9.0;
};

// Settles a suspect within reach by whether repairing the texel brings the field's median
// at the suspect point clearly nearer to the outline's mapped distance there.
template <int N, typename P>
struct ProbedJudge {
  FlawProbe<N, P>* fp;

  bool operator()(const FlawTest& test, double t, int verdict) const {
    if (!(verdict & kVerdictSuspect)) return false;
    if (verdict & kVerdictFlaw) return true;
    Coord2 step{t * test.dx, t * test.dy};
    float old[3], now[3];
    sample_bilinear(old, fp->field, fp->texel_centre + step);
    double w = (1 - std::fabs(step.x)) * (1 - std::fabs(step.y));
    float m = texel_median(fp->texel);
    for (int k = 0; k < 3; ++k) now[k] = (float)(old[k] + w * (double)(m - fp->texel[k]));
    Coord2 at = fp->shape_point + step * fp->texel_step;
    float expected = (float)fp->mapping.apply(fp->probe->distance_at(at));
    float old_err = std::fabs(median3(old[0], old[1], old[2]) - expected);
    float new_err = std::fabs(median3(now[0], now[1], now[2]) - expected);
    return old_err > new_err * fp->improvement_ratio;
  }
};

template <int N, template <typename> class C>
void probed_pass(FieldCorrector& fc, FieldView<N> field, const GlyphOutline& outline) {
  i32 tag = outline.y_down ? 1 : 0;
  field.turn_over(tag);
  fc.marks.turn_over(tag);
  Spans sp = spans_of(fc.framing, fc.deviation_ratio);
  using Probe = OutlineProbe<PerpTracker, C>;
  Probe probe(outline);
  FlawProbe<N, Probe> fp;
  fp.probe = &probe;
  fp.field = field;
  fp.mapping = fc.framing.range;
  fp.texel_step = fc.framing.plane.to_outline_vec({1, 1});
  fp.improvement_ratio = fc.improvement_ratio;
  ProbedJudge<N, Probe> judge{&fp};
  int dir = 1;
  for (i32 y = 0; y < field.height; ++y, dir = -dir)
    for (i32 i = 0; i < field.width; ++i) {
      i32 x = dir > 0 ? i : field.width - 1 - i;
      u8& mark = *fc.marks.texel(x, y);
      if (mark & kMarkFlawed) continue;
      fp.texel_centre = {x + 0.5, y + 0.5};
      fp.shape_point = fc.framing.plane.to_outline(fp.texel_centre);
      fp.texel = field.texel(x, y);
      if (texel_flawed(field, x, y, sp, (mark & kMarkGuarded) != 0, judge)) mark |= kMarkFlawed;
    }
}

}  // namespace

template <int N>
void FieldCorrector::find_flaws_probed(FieldView<N> field, const GlyphOutline& outline, bool winding) {
  if (winding)
    probed_pass<N, WindingCombiner>(*this, field, outline);
  else
    probed_pass<N, SingleCombiner>(*this, field, outline);
}

template void FieldCorrector::guard_edges<3>(FieldView<3>);
template void FieldCorrector::guard_edges<4>(FieldView<4>);
template void FieldCorrector::find_flaws<3>(FieldView<3>);
template void FieldCorrector::find_flaws<4>(FieldView<4>);
template void FieldCorrector::find_flaws_probed<3>(FieldView<3>, const GlyphOutline&, bool);
template void FieldCorrector::find_flaws_probed<4>(FieldView<4>, const GlyphOutline&, bool);
template void FieldCorrector::repair<3>(FieldView<3>);
template void FieldCorrector::repair<4>(FieldView<4>);

// ---------------------------------------------------------------------------------------
// Driver

template <int N>
void correct_field(FieldView<N> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings) {
  const CorrectionSettings& cs = settings.correction;
  if (cs.mode == kCorrectionOff) return;
  if (view.width <= 0 || view.height <= 0) return;
  MarkMap owned;
  u8* storage = cs.marks;
  if (!storage) {
    owned = MarkMap(view.width, view.height, 0);
    storage = owned.pixels();
    if (!storage) return;
  }
  FieldCorrector fc(MarkView{storage, view.width, view.height, view.width, 0}, framing);
  fc.set_deviation_ratio(cs.deviation_ratio);
  fc.set_improvement_ratio(cs.improvement_ratio);
  if (cs.mode == kGuardEverything) {
    fc.guard_all();
  } else if (cs.mode == kGuardFeatures) {
    fc.guard_corners(outline);
    fc.guard_edges(view);
  }
  i32 dc = cs.distance_check;
  if (dc == kCheckNever || (dc == kCheckAtEdges && cs.mode != kGuardEverything)) {
    fc.find_flaws(view);
    if (dc == kCheckAtEdges) fc.guard_all();
  }
  if (dc == kCheckAtEdges || dc == kCheckAlways) fc.find_flaws_probed(view, outline, settings.overlap == 1);
  fc.repair(view);
}

template <int N>
bool correct_field(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings) {
  if (!valid_range(range)) return false;
  correct_field(view, outline, Framing{plane, RangeMap(range)}, settings);
  return true;
}

template <int N>
void correct_field_blind(FieldView<N> view, const Framing& framing, double deviation_ratio, bool guard_everything) {
  if (view.width <= 0 || view.height <= 0) return;
  MarkMap map(view.width, view.height, 0);
  if (!map.pixels()) return;
  FieldCorrector fc(map.view(), framing);
  fc.set_deviation_ratio(deviation_ratio);
  if (guard_everything) fc.guard_all();
  fc.find_flaws(view);
  fc.repair(view);
}

template <int N>
bool correct_field_blind(FieldView<N> view, const PlaneMap& plane, DistRange range, double deviation_ratio,
                         bool guard_everything) {
  if (!valid_range(range)) return false;
  correct_field_blind(view, Framing{plane, RangeMap(range)}, deviation_ratio, guard_everything);
  return true;
}

template <int N>
bool correct_field_blind(FieldView<N> view, DistRange range, double deviation_ratio, bool guard_everything) {
  return correct_field_blind(view, PlaneMap(), range, deviation_ratio, guard_everything);
}

#define VORN_SDF_CORRECT(N)                                                                                      \
  template void correct_field<N>(FieldView<N>, const GlyphOutline&, const Framing&, const GeneratorSettings&);  \
  template bool correct_field<N>(FieldView<N>, const GlyphOutline&, const PlaneMap&, DistRange,                 \
                                 const GeneratorSettings&);                                                     \
  template void correct_field_blind<N>(FieldView<N>, const Framing&, double, bool);                            \
  template bool correct_field_blind<N>(FieldView<N>, const PlaneMap&, DistRange, double, bool);                \
  template bool correct_field_blind<N>(FieldView<N>, DistRange, double, bool);
VORN_SDF_CORRECT(3)
VORN_SDF_CORRECT(4)
#undef VORN_SDF_CORRECT

}  // namespace vorn::sdf
