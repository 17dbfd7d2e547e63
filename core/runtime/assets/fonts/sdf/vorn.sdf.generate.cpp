// Field generation: one probe query per pixel centre in serpentine order (or every
// segment at every pixel for the direct generators), mapped by the framing's range.

#include <algorithm>
#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"

namespace vorn::sdf {

namespace {

inline void store(float* px, double v, const RangeMap& r) { px[0] = (float)r.apply(v); }
inline void store(float* px, const Dist3& v, const RangeMap& r) {
  px[0] = (float)r.apply(v.r);
  px[1] = (float)r.apply(v.g);
  px[2] = (float)r.apply(v.b);
}
inline void store(float* px, const Dist4& v, const RangeMap& r) {
  px[0] = (float)r.apply(v.r);
  px[1] = (float)r.apply(v.g);
  px[2] = (float)r.apply(v.b);
  px[3] = (float)r.apply(v.a);
}

template <typename T, template <typename> class C, int N>
void fill_with(FieldView<N> view, const GlyphOutline& outline, const Framing& framing, bool plain) {
  view.turn_over(outline.y_down ? 1 : 0);
  OutlineProbe<T, C> probe(outline);
  if constexpr (requires(T t) { t.plain; })
    if (plain) probe.combiner.set_plain(true);
  // The pixel centres' region, a grid of cells of about 8 × 8 pixels.
  Coord2 a = framing.plane.to_outline({0, 0}), b = framing.plane.to_outline({(double)view.width, (double)view.height});
  Box region{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  probe.grid_region(region, std::clamp((view.width + 7) / 8, 1, 64), std::clamp((view.height + 7) / 8, 1, 64));
  int dir = 1;
  for (i32 y = 0; y < view.height; ++y, dir = -dir) {
    for (i32 i = 0; i < view.width; ++i) {
      i32 x = dir > 0 ? i : view.width - 1 - i;
      Coord2 p = framing.plane.to_outline({x + 0.5, y + 0.5});
      store(view.texel(x, y), probe.distance_at(p), framing.range);
    }
  }
}

template <typename T, int N>
void fill_kind(FieldView<N> view, const GlyphOutline& outline, const Framing& framing, bool overlap,
               bool plain = false) {
  if (overlap)
    fill_with<T, WindingCombiner>(view, outline, framing, plain);
  else
    fill_with<T, SingleCombiner>(view, outline, framing, plain);
}

inline Framing framing_of(const PlaneMap& plane, DistRange range) { return {plane, RangeMap(range)}; }

inline GeneratorSettings settings_of(bool overlap, const CorrectionSettings& c) {
  GeneratorSettings s;
  s.overlap = overlap ? 1 : 0;
  s.correction = c;
  return s;
}

}  // namespace

void fill_true(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap) {
  fill_kind<TrueTracker>(view, outline, framing, overlap);
}
void fill_perp(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap) {
  fill_kind<PerpTracker>(view, outline, framing, overlap);
}
void fill_channels(FieldView<3> view, const GlyphOutline& outline, const Framing& framing, bool overlap) {
  fill_kind<ChannelTracker>(view, outline, framing, overlap);
}
void fill_channels_true(FieldView<4> view, const GlyphOutline& outline, const Framing& framing, bool overlap) {
  fill_kind<ChannelTrueTracker>(view, outline, framing, overlap);
}

void testing::fill_perp_plain(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap) {
  fill_kind<PerpTracker>(view, outline, framing, overlap, true);
}
void testing::fill_channels_plain(FieldView<3> view, const GlyphOutline& outline, const Framing& framing,
                                  bool overlap) {
  fill_kind<ChannelTracker>(view, outline, framing, overlap, true);
}
void testing::fill_channels_true_plain(FieldView<4> view, const GlyphOutline& outline, const Framing& framing,
                                       bool overlap) {
  fill_kind<ChannelTrueTracker>(view, outline, framing, overlap, true);
}

// ---------------------------------------------------------------------------------------
// Generators

void generate_true(FieldView<1> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings) {
  fill_true(view, outline, framing, settings.overlap == 1);
}
bool generate_true(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings) {
  if (!valid_range(range)) return false;
  generate_true(view, outline, framing_of(plane, range), settings);
  return true;
}
bool generate_true(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale, Coord2 translate,
                   bool overlap) {
  GeneratorSettings s;
  s.overlap = overlap ? 1 : 0;
  return generate_true(view, outline, PlaneMap(scale, translate), range, s);
}

void generate_perp(FieldView<1> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings) {
  fill_perp(view, outline, framing, settings.overlap == 1);
}
bool generate_perp(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings) {
  if (!valid_range(range)) return false;
  generate_perp(view, outline, framing_of(plane, range), settings);
  return true;
}
bool generate_perp(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale, Coord2 translate,
                   bool overlap) {
  GeneratorSettings s;
  s.overlap = overlap ? 1 : 0;
  return generate_perp(view, outline, PlaneMap(scale, translate), range, s);
}

void generate_channels(FieldView<3> view, const GlyphOutline& outline, const Framing& framing,
                       const GeneratorSettings& settings) {
  fill_channels(view, outline, framing, settings.overlap == 1);
  correct_field(view, outline, framing, settings);
}
bool generate_channels(FieldView<3> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                       const GeneratorSettings& settings) {
  if (!valid_range(range)) return false;
  generate_channels(view, outline, framing_of(plane, range), settings);
  return true;
}
bool generate_channels(FieldView<3> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                       Coord2 translate, const CorrectionSettings& correction, bool overlap) {
  return generate_channels(view, outline, PlaneMap(scale, translate), range, settings_of(overlap, correction));
}

void generate_channels_true(FieldView<4> view, const GlyphOutline& outline, const Framing& framing,
                            const GeneratorSettings& settings) {
  fill_channels_true(view, outline, framing, settings.overlap == 1);
  correct_field(view, outline, framing, settings);
}
bool generate_channels_true(FieldView<4> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                            const GeneratorSettings& settings) {
  if (!valid_range(range)) return false;
  generate_channels_true(view, outline, framing_of(plane, range), settings);
  return true;
}
bool generate_channels_true(FieldView<4> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                            Coord2 translate, const CorrectionSettings& correction, bool overlap) {
  return generate_channels_true(view, outline, PlaneMap(scale, translate), range, settings_of(overlap, correction));
}

// ---------------------------------------------------------------------------------------
// One-shot distance

double outline_distance_at(const GlyphOutline& outline, Coord2 point) {
  SingleCombiner<TrueTracker> combiner(outline);
  combiner.reset(point);
  for (size_t li = 0; li < outline.loops.size(); ++li) {
    const std::vector<OwnedSegment>& segs = outline.loops[li].segments;
    size_t n = segs.size();
    if (n == 0) continue;
    TrueTracker& tracker = combiner.tracker(li);
    const Segment* prev = segs[n >= 2 ? n - 2 : 0].get();
    const Segment* cur = segs[n - 1].get();
    for (size_t j = 0; j < n; ++j) {
      const Segment* next = segs[j].get();
      TrueCache cache{};
      if (cur) tracker.add(cache, prev ? prev : cur, cur, next ? next : cur);
      prev = cur;
      cur = next;
    }
  }
  return combiner.distance();
}

// ---------------------------------------------------------------------------------------
// Direct generators

namespace {

struct Nearest {
  SignedDist d;
  const Segment* seg = nullptr;
  double t = 0;

  void offer(const SignedDist& c, const Segment* s, double u) {
    if (signed_dist_less(c, d)) {
      d = c;
      seg = s;
      t = u;
    }
  }
  double extended(Coord2 p) const {
    SignedDist e = d;
    if (seg) seg->extend_past_ends(e, p, t);
    return e.distance;
  }
};

// Calls per_pixel(texel, outline point) row by row, left to right.
template <int N, typename F>
void direct_pixels(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, F&& per_pixel) {
  view.turn_over(outline.y_down ? 1 : 0);
  for (i32 y = 0; y < view.height; ++y)
    for (i32 x = 0; x < view.width; ++x) per_pixel(view.texel(x, y), plane.to_outline({x + 0.5, y + 0.5}));
}

template <typename F>
void each_segment(const GlyphOutline& outline, F&& f) {
  for (const OutlineLoop& l : outline.loops)
    for (const OwnedSegment& s : l.segments)
      if (s) f(s.get());
}

template <int N>
void correct_direct(FieldView<N> view, const GlyphOutline& outline, const Framing& framing,
                    CorrectionSettings correction) {
  correction.distance_check = kCheckNever;
  GeneratorSettings s;
  s.overlap = 0;
  s.correction = correction;
  correct_field(view, outline, framing, s);
}

}  // namespace

bool generate_true_direct(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                          Coord2 translate) {
  if (!valid_range(range)) return false;
  PlaneMap plane(scale, translate);
  RangeMap r(range);
  direct_pixels(view, outline, plane, [&](float* px, Coord2 p) {
    Nearest n;
    each_segment(outline, [&](const Segment* s) {
      double t;
      SignedDist d = s->distance_to(p, t);
      n.offer(d, s, t);
    });
    px[0] = (float)r.apply(n.d.distance);
  });
  return true;
}

bool generate_perp_direct(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                          Coord2 translate) {
  if (!valid_range(range)) return false;
  PlaneMap plane(scale, translate);
  RangeMap r(range);
  direct_pixels(view, outline, plane, [&](float* px, Coord2 p) {
    Nearest n;
    each_segment(outline, [&](const Segment* s) {
      double t;
      SignedDist d = s->distance_to(p, t);
      n.offer(d, s, t);
    });
    px[0] = (float)r.apply(n.extended(p));
  });
  return true;
}

namespace {

template <int N>
void direct_channels(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, const RangeMap& r) {
  direct_pixels(view, outline, plane, [&](float* px, Coord2 p) {
    Nearest red, green, blue, all;
    each_segment(outline, [&](const Segment* s) {
      double t;
      SignedDist d = s->distance_to(p, t);
      if (s->color & kRed) red.offer(d, s, t);
      if (s->color & kGreen) green.offer(d, s, t);
      if (s->color & kBlue) blue.offer(d, s, t);
      all.offer(d, s, t);
    });
    px[0] = (float)r.apply(red.extended(p));
    px[1] = (float)r.apply(green.extended(p));
    px[2] = (float)r.apply(blue.extended(p));
    if constexpr (N == 4) px[3] = (float)r.apply(all.d.distance);
  });
}

}  // namespace

bool generate_channels_direct(FieldView<3> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                              Coord2 translate, CorrectionSettings correction) {
  if (!valid_range(range)) return false;
  Framing framing{PlaneMap(scale, translate), RangeMap(range)};
  direct_channels(view, outline, framing.plane, framing.range);
  correct_direct(view, outline, framing, correction);
  return true;
}

bool generate_channels_true_direct(FieldView<4> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                                   Coord2 translate, CorrectionSettings correction) {
  if (!valid_range(range)) return false;
  Framing framing{PlaneMap(scale, translate), RangeMap(range)};
  direct_channels(view, outline, framing.plane, framing.range);
  correct_direct(view, outline, framing, correction);
  return true;
}

}  // namespace vorn::sdf
