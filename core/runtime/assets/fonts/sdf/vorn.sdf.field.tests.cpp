// Distance-field glyph suite, fields: trackers and combiners, the probe against the direct
// generators, analytic fields, the sign fix, guards, flaw passes, the correction driver,
// the clash fix and whole ASCII glyphs decoded at four times their resolution.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::test::sdf_field_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("sdf");

using namespace vorn;
using namespace vorn::sdf;

namespace {


constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

OutlineLoop polygon(const std::vector<Coord2>& pts) {
  OutlineLoop loop;
  for (size_t i = 0; i < pts.size(); ++i) loop.add(make_segment(pts[i], pts[(i + 1) % pts.size()]));
  return loop;
}

// Clockwise (y up, fill to the right of travel) square of side s at (x, y).
OutlineLoop square(double x, double y, double s) { return polygon({{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}}); }

// Four cubics approximating a circle of radius r about c, clockwise.
OutlineLoop circle(Coord2 c, double r) {
  const double k = 0.5522847498 * r;
  OutlineLoop loop;
  loop.add(make_segment(c + Coord2{-r, 0}, c + Coord2{-r, k}, c + Coord2{-k, r}, c + Coord2{0, r}));
  loop.add(make_segment(c + Coord2{0, r}, c + Coord2{k, r}, c + Coord2{r, k}, c + Coord2{r, 0}));
  loop.add(make_segment(c + Coord2{r, 0}, c + Coord2{r, -k}, c + Coord2{k, -r}, c + Coord2{0, -r}));
  loop.add(make_segment(c + Coord2{0, -r}, c + Coord2{-k, -r}, c + Coord2{-r, -k}, c + Coord2{-r, 0}));
  return loop;
}

GlyphOutline with_loops(std::vector<OutlineLoop> loops) {
  GlyphOutline o;
  for (OutlineLoop& l : loops) o.add_loop(std::move(l));
  return o;
}

// Signed distance to the square [x0, x1] × [y0, y1], positive inside.
double square_distance(Coord2 p, double x0, double y0, double x1, double y1) {
  double dx = std::max(x0 - p.x, p.x - x1), dy = std::max(y0 - p.y, p.y - y1);
  if (dx <= 0 && dy <= 0) return -std::max(dx, dy);
  return -std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

// Unsigned distance from p to a cubic by dense sampling and golden-section refinement.
double cubic_reference(const Segment& s, Coord2 p) {
  const int n = 2000;
  int best_i = 0;
  double best = DBL_MAX;
  for (int i = 0; i <= n; ++i) {
    double d = length(s.position_at((double)i / n) - p);
    if (d < best) best = d, best_i = i;
  }
  double lo = std::max(0.0, (best_i - 1.0) / n), hi = std::min(1.0, (best_i + 1.0) / n);
  const double g = 0.6180339887498949;
  for (int k = 0; k < 200; ++k) {
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (length(s.position_at(a) - p) < length(s.position_at(b) - p))
      hi = b;
    else
      lo = a;
  }
  return std::min(best, length(s.position_at(0.5 * (lo + hi)) - p));
}

struct Glyph {
  GlyphOutline outline;
  PlaneMap plane;
  DistRange range;
  bool ok = false;
};

// The font compiler's preparation and framing of one glyph in a cell of size × size
// pixels with a distance range of range_px pixels.
Glyph load_glyph(FaceRef* face, u32 ch, int size, double range_px) {
  Glyph g;
  if (!read_char_outline(g.outline, face, ch) || !g.outline.check_closed()) return g;
  g.outline.orient_loops();
  g.outline.tidy();
  assign_colors_graph(g.outline, 3.0, 0);
  Box b = g.outline.bounding_box(0, 0, 0);
  if (b.left > b.right) {  // blank glyph
    b = {0, 0, 1, 1};
  }
  double w = b.right - b.left, h = b.top - b.bottom;
  double scale = (size - range_px - 2) / std::max(w, h);
  double pad = (size / scale - w) * 0.5, pady = (size / scale - h) * 0.5;
  g.plane = PlaneMap({scale, scale}, {pad - b.left, pady - b.bottom});
  double r = range_px / scale;
  g.range = {-r / 2, r / 2};
  g.ok = true;
  return g;
}

struct Font {
  FontLibrary* lib = nullptr;
  FaceRef* face = nullptr;
  explicit Font(const char* path = kDejaVuSans) {
    lib = open_font_library();
    face = lib ? open_face_file(lib, path) : nullptr;
  }
  ~Font() {
    if (face) close_face(face);
    if (lib) close_font_library(lib);
  }
};

// The font compiler's glyph path into a 4-channel field.
void compile_glyph(FieldBitmap<4>& bm, const Glyph& g) {
  GeneratorSettings a;
  a.correction.mode = kCorrectionOff;
  a.correction.distance_check = kCheckAtEdges;
  generate_channels_true(bm.view(), g.outline, g.plane, g.range, a);
  Box b = g.outline.bounding_box(0, 0, 0);
  Coord2 outside{2 * b.left - b.right - 1, 2 * b.bottom - b.top - 1};
  if (outline_distance_at(g.outline, outside) > 0) bm.invert();
  fix_signs(bm.view(), g.outline, g.plane, kNonZero);
  GeneratorSettings c;
  c.correction.mode = kGuardFeatures;
  c.correction.distance_check = kCheckNever;
  correct_field(bm.view(), g.outline, g.plane, g.range, c);
}

template <int N>
bool same_bits(const FieldBitmap<N>& a, const FieldBitmap<N>& b) {
  return std::memcmp(a.pixels, b.pixels, sizeof(float) * N * (size_t)a.w * (size_t)a.h) == 0;
}

// ---------------------------------------------------------------------------------------

void trackers() {
  // A tracker that has seen nothing: −DBL_MAX widened (true), −|nearest| (perpendicular).
  TrueTracker tt;
  tt.reset({3, 4});
  EXPECT("tracker/empty true tracker stays at the most negative value", tt.distance() == -DBL_MAX);
  PerpTracker pt;
  pt.reset({3, 4});
  EXPECT("tracker/empty perpendicular tracker gives -|nearest|", pt.distance() == -DBL_MAX);

  PerpChannel ch;
  ch.reset(0);
  ch.add_perp(0);
  EXPECT("tracker/add_perp 0 narrows both bounds", ch.neg_perp == 0 && ch.pos_perp == 0);

  // Equal distances: smaller dot wins; equal dots keep the first offered.
  LineSeg a({0, 0}, {0, 1}), b({0, 0}, {1, 0});
  TrueCache c1{}, c2{};
  TrueTracker t1;
  t1.reset({-1, -1});
  t1.add(c1, &a, &a, &a);
  t1.add(c2, &b, &b, &b);
  double ta, tb;
  SignedDist da = a.distance_to({-1, -1}, ta), db = b.distance_to({-1, -1}, tb);
  EXPECT("tracker/equal distance and dot: the first offered stays", t1.nearest.distance == da.distance && da.dot == db.dot);
  EXPECT("tracker/caches record point and distance", (c1.point == Coord2{-1, -1} && c2.abs_distance == std::sqrt(2.0)));

  double v = 5;
  EXPECT("perp_distance/ahead and nearer replaces", perp_distance(v, {2, 1}, {1, 0}) && v == -1);
  v = 5;
  EXPECT("perp_distance/behind leaves the value", !perp_distance(v, {-2, 1}, {1, 0}) && v == 5);

  // Overlapping loops of winding +1 with a point inside both.
  GlyphOutline two = with_loops({square(0, 0, 10), square(4, 0, 10)});
  OutlineProbe<TrueTracker, WindingCombiner> wp(two);
  OutlineProbe<TrueTracker, SingleCombiner> sp(two);
  EXPECT("combiner/windings of clockwise loops are +1", (wp.combiner.windings == std::vector<i32>{1, 1}));
  double dw = wp.distance_at({5, 2}), ds = sp.distance_at({5, 2});
  EXPECT("combiner/overlap: winding takes the larger loop distance, single the smaller", dw == 2 && ds == 1);

  // The multi-channel winding combiner returns W's channels when medians tie.
  OutlineProbe<ChannelTracker, WindingCombiner> cw(two);
  OutlineProbe<ChannelTracker, SingleCombiner> cs(two);
  Dist3 w3 = cw.distance_at({5, 5});
  Dist3 s3 = cs.distance_at({5, 5});
  EXPECT("combiner/overlap with channels: the same choice on the medians", resolved(w3) == 5 && resolved(s3) == 1);

  // Probe cache pairing: one-segment and two-segment loops, empty loops in between.
  GlyphOutline odd;
  odd.add_loop();
  odd.add_loop().add(make_segment({0, 0}, {1, 0}));
  odd.add_loop();
  OutlineLoop& l2 = odd.add_loop();
  l2.add(make_segment({0, 5}, {2, 5}));
  l2.add(make_segment({2, 5}, {0, 8}));
  OutlineProbe<TrueTracker, SingleCombiner> op(odd);
  op.distance_at({0.5, 1});
  EXPECT("probe/one cache per segment, empty loops take none",
              (op.edge_caches.size() == 3 && op.edge_caches[0].point == Coord2{0.5, 1} &&
                  op.edge_caches[0].abs_distance == 1));
  EXPECT("probe/the first cache of a loop serves its last segment",
              op.edge_caches[1].abs_distance == std::fabs(l2.segments[1]->distance_to({0.5, 1}, ta).distance) &&
                  op.edge_caches[2].abs_distance == 4 && op.edge_caches[1].abs_distance > 4);
  GlyphOutline none;
  OutlineProbe<PerpTracker, SingleCombiner> np(none);
  EXPECT("probe/an empty outline gives the initial distance", np.distance_at({1, 1}) == -DBL_MAX && np.edge_caches.empty());
}

void analytic() {
  // An 8 x 5 rectangle (sides that differ, so a swapped axis shows): alpha (the true distance)
  // against the exact distance, over a grid that crosses the edges, corners and the outside;
  // the probe walks it in serpentine order.
  GlyphOutline sq = with_loops({polygon({{0, 0}, {0, 5}, {8, 5}, {8, 0}})});
  OutlineProbe<ChannelTrueTracker, SingleCombiner> p4(sq);
  OutlineProbe<TrueTracker, SingleCombiner> p1(sq);
  double worst4 = 0, worst1 = 0;
  for (int j = 0; j < 40; ++j)
    for (int ii = 0; ii < 40; ++ii) {
      int i = (j & 1) ? 39 - ii : ii;
      Coord2 p{-3 + i * 0.3517, -3 + j * 0.3517};
      double ref = square_distance(p, 0, 0, 8, 5);
      worst4 = std::max(worst4, std::fabs(p4.distance_at(p).a - ref));
      worst1 = std::max(worst1, std::fabs(p1.distance_at(p) - ref));
    }
  EXPECT("analytic/rectangle: alpha equals the exact distance", worst4 <= 1e-9);
  EXPECT("analytic/rectangle: true field equals the exact distance", worst1 <= 1e-9);

  // The field bitmap of the rectangle holds the mapped distances: a 20 x 14 bitmap, scales and
  // offsets that differ along x and y.
  FieldBitmap<4> bm(20, 14, 0);
  DistRange range{-2, 2};
  PlaneMap plane({1.5, 1.25}, {1.4, 2.1});
  CorrectionSettings off;
  off.mode = kCorrectionOff;
  generate_channels_true(bm.view(), sq, range, plane.scale, plane.translate, off);
  double worst_px = 0;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) {
      Coord2 p = plane.to_outline({x + 0.5, y + 0.5});
      worst_px = std::max(worst_px, std::fabs(bm(x, y)[3] - RangeMap(range).apply(square_distance(p, 0, 0, 8, 5))));
    }
  EXPECT("analytic/rectangle: alpha texels of a 20 x 14 bitmap hold the mapped distance", worst_px <= 1e-6);

  // A circle of four cubics: the true distance against the curve's own nearest point.
  GlyphOutline ci = with_loops({circle({0, 0}, 6)});
  OutlineProbe<ChannelTrueTracker, SingleCombiner> pc(ci);
  double worst_c = 0, worst_round = 0;
  for (int j = 0; j < 24; ++j)
    for (int ii = 0; ii < 24; ++ii) {
      int i = (j & 1) ? 23 - ii : ii;
      Coord2 p{-9 + i * 0.7731, -9 + j * 0.7731};
      double ref = DBL_MAX;
      for (const OwnedSegment& s : ci.loops[0].segments) ref = std::min(ref, cubic_reference(*s, p));
      CrossingRow row;
      ci.crossings_at(row, p.y);
      double inside = row.inside(p.x, kNonZero) ? 1 : -1;
      double a = pc.distance_at(p).a;
      worst_c = std::max(worst_c, std::fabs(a - inside * ref));
      worst_round = std::max(worst_round, std::fabs(a - (6 - length(p))));
    }
  EXPECT("analytic/circle: alpha equals the distance to the curve", worst_c <= 1e-9);
  EXPECT("analytic/circle: and stays within the cubic approximation of the round circle", worst_round <= 6 * 3e-4);
}

inline void store(float* px, double v, const RangeMap& r) { px[0] = (float)r.apply(v); }
inline void store(float* px, const Dist3& v, const RangeMap& r) {
  px[0] = (float)r.apply(v.r), px[1] = (float)r.apply(v.g), px[2] = (float)r.apply(v.b);
}
inline void store(float* px, const Dist4& v, const RangeMap& r) {
  store(px, Dist3{v.r, v.g, v.b}, r);
  px[3] = (float)r.apply(v.a);
}

// The probe's field with every cache cleared before each query, so that no segment is
// skipped: what the caches must not change.
template <typename T, int N>
void fill_uncached(FieldBitmap<N>& bm, const Glyph& g) {
  OutlineProbe<T, SingleCombiner> probe(g.outline);
  if constexpr (requires(T t) { t.plain; }) probe.combiner.set_plain(true);
  RangeMap r(g.range);
  int dir = 1;
  for (int y = 0; y < bm.h; ++y, dir = -dir)
    for (int i = 0; i < bm.w; ++i) {
      int x = dir > 0 ? i : bm.w - 1 - i;
      for (auto& c : probe.edge_caches) c = {};
      store(bm(x, y), probe.distance_at(g.plane.to_outline({x + 0.5, y + 0.5})), r);
    }
}

// Texels where the first field lies farther from the edge value than the second.
template <int N>
int farther_from_edge(const FieldBitmap<N>& a, const FieldBitmap<N>& b, int channels) {
  int n = 0;
  for (int i = 0; i < a.w * a.h; ++i)
    for (int k = 0; k < channels; ++k)
      if (std::fabs(a.pixels[i * N + k] - 0.5f) > std::fabs(b.pixels[i * N + k] - 0.5f)) ++n;
  return n;
}

void probe_vs_direct() {
  Font font;
  EXPECT("direct/DejaVuSans opens", font.face != nullptr);
  if (!font.face) return;
  int glyphs = 0, diff_true = 0, diff_alpha = 0, diff_cache = 0, farther = 0, perp_differs = 0;
  std::string where;
  CorrectionSettings off;
  off.mode = kCorrectionOff;
  for (u32 ch : {'A', 'O', 'g', 'R', 'S', '&', '@', 'e', '5', 'w', 'M', '%'}) {
    Glyph g = load_glyph(font.face, ch, 32, 4);
    if (!g.ok) continue;
    ++glyphs;
    const Coord2 s = g.plane.scale, t = g.plane.translate;
    FieldBitmap<1> a(32, 32, 0), b(32, 32, 0), u(32, 32, 0);
    generate_true(a.view(), g.outline, g.range, s, t);
    generate_true_direct(b.view(), g.outline, g.range, s, t);
    if (!same_bits(a, b)) ++diff_true, where += (char)ch;
    fill_uncached<TrueTracker>(u, g);
    if (!same_bits(a, u)) ++diff_cache;

    generate_perp(a.view(), g.outline, g.range, s, t);
    generate_perp_direct(b.view(), g.outline, g.range, s, t);
    fill_uncached<PerpTracker>(u, g);
    if (!same_bits(a, u)) ++diff_cache;
    if (!same_bits(a, b)) ++perp_differs;
    farther += farther_from_edge(a, b, 1);

    FieldBitmap<3> c(32, 32, 0), d(32, 32, 0), cu(32, 32, 0);
    generate_channels(c.view(), g.outline, g.range, s, t, off);
    generate_channels_direct(d.view(), g.outline, g.range, s, t, off);
    fill_uncached<ChannelTracker>(cu, g);
    if (!same_bits(c, cu)) ++diff_cache;
    farther += farther_from_edge(c, d, 3);

    FieldBitmap<4> e(32, 32, 0), f(32, 32, 0), eu(32, 32, 0);
    generate_channels_true(e.view(), g.outline, g.range, s, t, off);
    generate_channels_true_direct(f.view(), g.outline, g.range, s, t, off);
    fill_uncached<ChannelTrueTracker>(eu, g);
    if (!same_bits(e, eu)) ++diff_cache;
    for (int i = 0; i < 32 * 32; ++i)
      if (std::memcmp(&e.pixels[4 * i + 3], &f.pixels[4 * i + 3], sizeof(float)) != 0) ++diff_alpha;
    farther += farther_from_edge(e, f, 3);
  }
  EXPECT("direct/all glyphs load", glyphs == 12);
  EXPECT("direct/true field: probe bit-identical to the direct generator", diff_true == 0);
  EXPECT("direct/4-channel alpha: probe bit-identical to the direct generator", diff_alpha == 0);
  EXPECT("direct/every kind: cached probe bit-identical to evaluating every segment", diff_cache == 0);
  // The perpendicular kinds also take the perpendicular distance past the end of every
  // segment whose end region holds the point, not only the nearest segment's: never
  // farther from the edge than the direct field.
  EXPECT("direct/perpendicular kinds: never farther from the edge than direct", farther == 0 && perp_differs > 0);
  if (!where.empty()) std::printf("  true field differs from direct in: %s\n", where.c_str());
}

// Every perpendicular kind with both combiners, skipping by boxes and grid against the plain
// trackers; the names of the kinds whose fields differ in any bit.
std::string box_skip_differences(const GlyphOutline& o, const PlaneMap& plane, DistRange range, int w, int h) {
  Framing framing{plane, RangeMap(range)};
  std::string out;
  for (bool overlap : {false, true}) {
    const char* combiner = overlap ? " winding" : " single";
    FieldBitmap<1> p1(w, h, 0), p2(w, h, 0);
    fill_perp(p1.view(), o, framing, overlap);
    testing::fill_perp_plain(p2.view(), o, framing, overlap);
    if (!same_bits(p1, p2)) out += std::string(" perp") + combiner;
    FieldBitmap<3> c1(w, h, 0), c2(w, h, 0);
    fill_channels(c1.view(), o, framing, overlap);
    testing::fill_channels_plain(c2.view(), o, framing, overlap);
    if (!same_bits(c1, c2)) out += std::string(" channels") + combiner;
    FieldBitmap<4> t1(w, h, 0), t2(w, h, 0);
    fill_channels_true(t1.view(), o, framing, overlap);
    testing::fill_channels_true_plain(t2.view(), o, framing, overlap);
    if (!same_bits(t1, t2)) out += std::string(" channels+true") + combiner;
  }
  return out;
}

// A loop with a zero-length line, a quadratic whose first control point sits on its start,
// a segment a billionth long and a cubic, round a circular hole; coloured.
GlyphOutline degenerate_outline() {
  GlyphOutline o;
  OutlineLoop& outer = o.add_loop();
  outer.add(OwnedSegment(new LineSeg({0, 0}, {0, 10})));
  outer.add(OwnedSegment(new LineSeg({0, 10}, {0, 10})));
  outer.add(OwnedSegment(new QuadSeg({0, 10}, {0, 10}, {10, 10})));
  outer.add(OwnedSegment(new LineSeg({10, 10}, {10, 10 + 1e-9})));
  outer.add(OwnedSegment(new LineSeg({10, 10 + 1e-9}, {10, 0})));
  outer.add(OwnedSegment(new CubicSeg({10, 0}, {7, -4}, {3, 3}, {0, 0})));
  o.add_loop(circle({5, 5}, 2)).flip();
  o.orient_loops();
  assign_colors_graph(o, 3.0, 0);
  return o;
}

void box_skip() {
  constexpr const char* kLato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
  constexpr const char* kIcons = "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf";
  // Lato letters with curves; icons with the most segments (1049, 453), many holes (24, 13
  // loops), long straight runs.
  const struct {
    const char* face;
    u32 code_point;
    int size;
  } glyphs[] = {{kLato, 'g', 16},     {kLato, 'S', 16},     {kLato, '@', 16},     {kLato, '&', 16},
                {kIcons, 0xf34d, 12}, {kIcons, 0xf357, 12}, {kIcons, 0xf23c, 16}, {kIcons, 0xf2ea, 16},
                {kIcons, 0xf1f3, 16}, {kIcons, 0xf008, 16}};
  for (const auto& c : glyphs) {
    char what[64];
    std::snprintf(what, sizeof what, "box skip/%s U+%04X", c.face == kLato ? "Lato" : "icons", c.code_point);
    Font font(c.face);
    if (!font.face) {
      VORN_SKIP(kSuite, what, "fonts-lato or fonts-fork-awesome is not installed");
      continue;
    }
    Glyph g = load_glyph(font.face, c.code_point, c.size, c.size / 8.0);
    if (!g.ok) {
      EXPECT(what, g.ok);
      continue;
    }
    std::string diff = box_skip_differences(g.outline, g.plane, g.range, c.size, c.size);
    EXPECT(what, diff.empty());
    if (!diff.empty()) std::printf("  %s differs in:%s\n", what, diff.c_str());
  }

  GlyphOutline odd = degenerate_outline();
  const struct {
    const char* what;
    PlaneMap plane;
    int w, h;
  } framings[] = {
      {"box skip/zero-length, coincident and tiny segments, a hole", PlaneMap({2, 2}, {3, 5}), 32, 32},
      // Three times wider than the field, and off its centre.
      {"box skip/an outline wider than the field", PlaneMap({9.6, 9.6}, {-3, 1}), 32, 24},
  };
  for (const auto& f : framings) {
    std::string diff = box_skip_differences(odd, f.plane, {-1, 1}, f.w, f.h);
    EXPECT(f.what, diff.empty());
    if (!diff.empty()) std::printf("  %s differs in:%s\n", f.what, diff.c_str());
  }

  // Points in no order (as the probed flaw pass asks them): the box skip alone.
  Font font(kLato);
  Glyph g = font.face ? load_glyph(font.face, '&', 32, 4) : Glyph{};
  if (g.ok) {
    OutlineProbe<PerpTracker, SingleCombiner> fast(g.outline), plain(g.outline);
    plain.combiner.set_plain(true);
    u64 seed = 7;
    int differ = 0;
    for (int i = 0; i < 400; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      Coord2 px{(double)(seed >> 40 & 0xffff) / 65536.0 * 40 - 4, (double)(seed >> 20 & 0xffff) / 65536.0 * 40 - 4};
      Coord2 p = g.plane.to_outline(px);
      double a = fast.distance_at(p), b = plain.distance_at(p);
      if (std::memcmp(&a, &b, sizeof a) != 0) ++differ;
    }
    EXPECT("box skip/points in no order: perpendicular probe bit-identical to plain", differ == 0);
  }
}

void generation() {
  // Serpentine order and view turn-over, seen through the probe's query points.
  GlyphOutline sq = with_loops({square(0, 0, 4)});
  FieldBitmap<1> bm(3, 2, 0);
  FieldView<1> v = bm.view();
  generate_true(v, sq, {-1, 1}, {1, 1}, {0, 0});
  EXPECT("generate/caller's view record unchanged", v.pixels == bm.pixels && v.row_stride == 3);
  EXPECT("generate/pixel (1, 0) holds the distance at (1.5, 0.5)", bm(1, 0)[0] == (float)RangeMap(DistRange{-1, 1}).apply(0.5));
  // Row y of a y-down outline lands in row height − 1 − y of a y-up bitmap.
  FieldBitmap<1> up(1, 4, 0);
  GlyphOutline step = with_loops({polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}})});
  step.set_y_down(true);
  generate_true(up.view(), step, {-8, 8}, {1, 1}, {0, 0});
  RangeMap r(DistRange{-8, 8});
  EXPECT("generate/y_down outline: outline row 0 lands in the last bitmap row",
              up(0, 3)[0] == (float)r.apply(0.5) && up(0, 0)[0] == (float)r.apply(-std::hypot(0.0, 2.5)));

  // Refused ranges and sizes.
  FieldBitmap<1> keep(2, 2, 0);
  for (int i = 0; i < 4; ++i) keep.pixels[i] = 7;
  bool refused = !generate_true(keep.view(), sq, {1, 1}, {1, 1}, {0, 0}) &&
                 !generate_perp_direct(keep.view(), sq, {2, 2}, {1, 1}, {0, 0}) &&
                 !generate_true(keep.view(), sq, {NAN, 1}, {1, 1}, {0, 0});
  EXPECT("mend/equal or NaN range bounds are refused, the view untouched", refused && keep.pixels[0] == 7 && keep.pixels[3] == 7);
  FieldBitmap<4> huge(1 << 20, 1 << 20, 0);
  MarkMap huge_marks(-1, 5, 0);
  EXPECT("mend/oversized or negative bitmap sizes allocate nothing", huge.pixels == nullptr && huge.width() == 0 && huge_marks.pixels() == nullptr && huge_marks.width == 0);
  EXPECT("mend/byte conversion: NaN is 0, values clamp and truncate",
              field_to_byte(NAN) == 0 && field_to_byte(-1) == 0 && field_to_byte(0.5f) == 128 && field_to_byte(1) == 255 &&
                  field_to_byte(0.999f) == 255 && field_to_byte(0.0039f) == 0 && field_to_byte(INFINITY) == 255);

  // Black segments reach no channel of the probe, and only the direct 4-channel alpha.
  GlyphOutline black = with_loops({square(0, 0, 4)});
  for (OwnedSegment& s : black.loops[0].segments) s->color = kBlack;
  OutlineProbe<ChannelTrueTracker, SingleCombiner> bp(black);
  Dist4 d4 = bp.distance_at({2, 2});
  EXPECT("generate/black segments are not evaluated", d4.r == -DBL_MAX && d4.a == -DBL_MAX);
  FieldBitmap<4> bf(1, 1, 0);
  CorrectionSettings off;
  off.mode = kCorrectionOff;
  generate_channels_true_direct(bf.view(), black, {-4, 4}, {1, 1}, {-1.5, -1.5}, off);
  EXPECT("generate/direct alpha counts black segments", bf(0, 0)[3] == 0.75f);

  // The inside-out test of the font compiler.
  GlyphOutline ccw = with_loops({polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}})});
  EXPECT("generate/an inside-out loop is positive at a point outside", outline_distance_at(ccw, {-5, -5}) > 0 &&
                                                                              outline_distance_at(sq, {-5, -5}) < 0);
}

// Signs decoded from a 4-channel field against the nonzero fill at every pixel centre.
void signs() {
  Font font;
  if (!font.face) return;
  int wrong = 0, ambiguous = 0, glyphs = 0;
  for (u32 ch = 33; ch < 127; ++ch) {
    Glyph g = load_glyph(font.face, ch, 24, 4);
    if (!g.ok) continue;
    ++glyphs;
    FieldBitmap<4> bm(24, 24, 0);
    GeneratorSettings a;
    a.correction.mode = kCorrectionOff;
    generate_channels_true(bm.view(), g.outline, g.plane, g.range, a);
    fix_signs(bm.view(), g.outline, g.plane, kNonZero);
    CrossingRow row;
    for (int y = 0; y < 24; ++y) {
      g.outline.crossings_at(row, g.plane.to_outline_y(y + 0.5));
      for (int x = 0; x < 24; ++x) {
        float* t = bm(x, y);
        float m = median3(t[0], t[1], t[2]);
        bool fill = row.inside(g.plane.to_outline_x(x + 0.5), kNonZero);
        if (m == 0.5f)
          ++ambiguous;
        else if ((m > 0.5f) != fill)
          ++wrong;
        if ((t[3] > 0.5f) != fill && t[3] != 0.5f) ++wrong;
      }
    }
  }
  EXPECT("signs/94 glyphs", glyphs == 94);
  EXPECT("signs/median and alpha agree with the nonzero fill at every pixel", wrong == 0 && ambiguous == 0);

  // Overlapping loops: only the winding combiner gets the sign right without a sign fix.
  GlyphOutline two = with_loops({square(1, 1, 10), square(6, 3, 10)});
  auto wrong_signs = [&](bool overlap) {
    FieldBitmap<4> f(18, 14, 0);
    CorrectionSettings off;
    off.mode = kCorrectionOff;
    generate_channels_true(f.view(), two, {-3, 3}, {1, 1}, {0, 0}, off, overlap);
    int n = 0;
    CrossingRow row;
    for (int y = 0; y < 14; ++y) {
      two.crossings_at(row, y + 0.5);
      for (int x = 0; x < 18; ++x) {
        float* t = f(x, y);
        if ((median3(t[0], t[1], t[2]) > 0.5f) != row.inside(x + 0.5, kNonZero)) ++n;
      }
    }
    return n;
  };
  EXPECT("signs/overlapping loops: the winding combiner agrees with the fill", wrong_signs(true) == 0 && wrong_signs(false) > 0);

  // Hand-made cases: votes of the neighbours for a median exactly at 0.5.
  GlyphOutline empty;
  auto vote_case = [&](std::vector<float> medians) {
    // 3 × 3 field, centre ambiguous; outline empty (nothing filled), so a median above
    // 0.5 is wrong (mirrored, vote −1) and below is right (+1).
    FieldBitmap<3> f(3, 3, 0);
    for (int i = 0; i < 9; ++i) f.pixels[3 * i] = f.pixels[3 * i + 1] = f.pixels[3 * i + 2] = medians[i];
    fix_signs(f.view(), empty, PlaneMap(), kNonZero);
    return f(1, 1)[0];
  };
  // Neighbours at x−1 and y−1 mirrored, x+1 and y+1 right: sum 0, not mirrored.
  EXPECT("signs/a tied vote leaves the ambiguous pixel", vote_case({0.2f, 0.8f, 0.2f, 0.8f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f}) == 0.5f);
  FieldBitmap<3> amb(3, 3, 0);
  for (int i = 0; i < 27; ++i) amb.pixels[i] = 0.2f;
  amb(1, 1)[0] = 0.4f, amb(1, 1)[1] = 0.5f, amb(1, 1)[2] = 0.9f;
  amb(0, 1)[0] = amb(0, 1)[1] = amb(0, 1)[2] = 0.8f;
  amb(1, 0)[0] = amb(1, 0)[1] = amb(1, 0)[2] = 0.8f;
  amb(2, 1)[0] = amb(2, 1)[1] = amb(2, 1)[2] = 0.8f;
  fix_signs(amb.view(), empty, PlaneMap(), kNonZero);
  EXPECT("signs/three mirrored neighbours mirror the ambiguous pixel",
              amb(1, 1)[0] == 1.0f - 0.4f && amb(1, 1)[1] == 0.5f && amb(1, 1)[2] == 1.0f - 0.9f);
  FieldBitmap<4> one(1, 1, 0);
  float px[4] = {0.5f, 0.5f, 0.5f, 0.7f};
  std::memcpy(one.pixels, px, sizeof px);
  fix_signs(one.view(), empty, PlaneMap(), kNonZero);
  EXPECT("signs/1 × 1 ambiguous pixel never mirrored; alpha judged alone", one.pixels[0] == 0.5f && one.pixels[3] == 1.0f - 0.7f);
  GlyphOutline big = with_loops({square(-10, -10, 20)});
  float filled[4] = {0.6f, 0.6f, 0.6f, 0.4f};
  std::memcpy(one.pixels, filled, sizeof filled);
  fix_signs(one.view(), big, PlaneMap(), kNonZero);
  EXPECT("signs/filled pixel with right median: only alpha mirrored", one.pixels[0] == 0.6f && one.pixels[3] == 1.0f - 0.4f);
  FieldView<3> zero{nullptr, 0, 5, 0, 0};
  fix_signs(zero, big, PlaneMap(), kNonZero);

  // Nested loops of the same direction: nonzero fills the inner area, odd does not.
  GlyphOutline nested = with_loops({square(0, 0, 10), square(3, 3, 4)});
  FieldBitmap<1> in(10, 1, 0);
  paint_inside(in.view(), nested, {1, 1}, {0, -5}, kNonZero);
  float nz = in(5, 0)[0];
  paint_inside(in.view(), nested, {1, 1}, {0, -5}, kOdd);
  EXPECT("signs/nested loops: nonzero fills the inner area, odd does not", nz == 1 && in(5, 0)[0] == 0 && in(1, 0)[0] == 1);
  FieldBitmap<1> single(3, 1, 0);
  single.pixels[0] = 0.5f, single.pixels[1] = 0.3f, single.pixels[2] = 0.7f;
  GlyphOutline half = with_loops({square(0, 0, 2)});
  fix_signs(single.view(), half, PlaneMap({1, 1}, {0, 0}), kNonZero);
  EXPECT("signs/1 channel: filled at m stays, filled below mirrors, outside above mirrors",
              single.pixels[0] == 0.5f && single.pixels[1] == 1.0f - 0.3f && single.pixels[2] == 1.0f - 0.7f);
}

// Texels given as rows of three channels.
template <int N>
void set_texels(FieldBitmap<N>& bm, const std::vector<std::vector<float>>& t) {
  for (size_t i = 0; i < t.size(); ++i)
    for (int k = 0; k < N; ++k) bm.pixels[i * N + k] = k < (int)t[i].size() ? t[i][k] : 0.5f;
}

void guards() {
  std::vector<u8> bytes(6 * 5, 9);
  MarkView mv{bytes.data(), 6, 5, 6, 0};
  FieldCorrector fc(mv, Framing{});
  bool cleared = true;
  for (u8 b : bytes) cleared = cleared && b == 0;
  EXPECT("guard/construction clears every mark", cleared && fc.deviation_ratio == 10.0 / 9.0);

  // Corners projected to pixel positions.
  // A loop from far outside the map to `at` and back: the only corner inside the map is
  // the one at `at`, between the colours before and after.
  auto corner_marks = [&](Coord2 at, ChannelMask before, ChannelMask after) {
    GlyphOutline o;
    OutlineLoop& l = o.add_loop();
    l.add(make_segment({-100, -100}, at, before));
    l.add(make_segment(at, {-100, -100}, after));
    FieldCorrector c(mv, Framing{});
    c.guard_corners(o);
    std::string s;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        if (bytes[y * 6 + x]) s += std::to_string(x) + std::to_string(y) + " ";
    return s;
  };
  EXPECT("guard/corner at (3.5, 2.5) guards its four texels", corner_marks({3.5, 2.5}, kYellow, kCyan) == "32 42 33 43 ");
  EXPECT("guard/yellow then white is smooth", corner_marks({3.5, 2.5}, kYellow, kWhite).empty());
  EXPECT("guard/corner at x = 0.2 guards column 0 only", corner_marks({0.2, 2.5}, kWhite, kRed) == "02 03 ");
  EXPECT("guard/corner at x = width + 0.6 guards nothing", corner_marks({6.6, 2.5}, kWhite, kRed) == "");
  EXPECT("guard/corner at x = width + 0.4 guards the last column", corner_marks({6.4, 2.5}, kWhite, kRed) == "52 53 ");
  GlyphOutline one;
  one.add_loop().add(make_segment({2.5, 2.5}, {4, 4}, {5, 2.5}, kRed));
  {
    FieldCorrector c(mv, Framing{});
    c.guard_corners(one);
    EXPECT("guard/a one-channel single segment is a corner at its start", bytes[2 * 6 + 2] == kMarkGuarded && bytes[3 * 6 + 3] == kMarkGuarded && bytes[2 * 6 + 1] == 0);
    one.loops[0].segments[0]->color = kWhite;
    FieldCorrector d(mv, Framing{});
    d.guard_corners(one);
    EXPECT("guard/a white single segment has no corner", bytes[2 * 6 + 2] == 0);
  }

  // Edges between texels: the channel crossing 0.5 where it is the median guards a
  // texel whose value in that channel is off its median.
  FieldBitmap<3> f(2, 1, 0);
  set_texels(f, {{0.6f, 0.7f, 0.2f}, {0.4f, 0.3f, 0.9f}});
  EXPECT("guard/red and green both cross 0.5 as the median", edge_channels_between<3>(f(0, 0), f(1, 0)) == kYellow);
  EXPECT("guard/channel edge needs 0 < t < 1", !channel_edge_between(f(0, 0), f(0, 0), 0));
  u8 m = 0;
  guard_if_off_median(m, f(0, 0), 0.6f, kRed);
  EXPECT("guard/masked channel equal to the median guards nothing", m == 0);
  guard_if_off_median(m, f(0, 0), 0.6f, kGreen);
  EXPECT("guard/masked channel off the median guards", m == kMarkGuarded);
  auto edge_marks = [&](double half_range, std::vector<std::vector<float>> texels) {
    FieldBitmap<3> bm(2, 1, 0);
    set_texels(bm, texels);
    u8 mb[2];
    FieldCorrector ge(MarkView{mb, 2, 1, 2, 0}, Framing{PlaneMap(), RangeMap(DistRange{-half_range, half_range})});
    ge.guard_edges(bm.view());
    return std::to_string(mb[0]) + std::to_string(mb[1]);
  };
  EXPECT("guard/edges: both texels guarded where the edge channels leave their medians",
              edge_marks(1, {{0.6f, 0.7f, 0.2f}, {0.4f, 0.3f, 0.9f}}) == "22");
  EXPECT("guard/edges: edge channels equal to the medians guard nothing",
              edge_marks(1, {{0.6f, 0.6f, 0.2f}, {0.4f, 0.4f, 0.9f}}) == "00");
  EXPECT("guard/edges: a pair farther apart than the radius is no edge",
              edge_marks(10, {{0.6f, 0.7f, 0.2f}, {0.4f, 0.3f, 0.9f}}) == "00");
  FieldBitmap<3> single(1, 1, 0);
  set_texels(single, {{0.1f, 0.9f, 0.5f}});
  u8 sm = 0;
  FieldCorrector s1(MarkView{&sm, 1, 1, 1, 0}, Framing{});
  s1.guard_edges(single.view());
  EXPECT("guard/edges on 1 × 1 change nothing", sm == 0);
  s1.find_flaws(single.view());
  s1.guard_all();
  EXPECT("guard/guard_all sets the guard bit", sm == kMarkGuarded);
}

void flaws() {
  // The pair case: a = (0.6, 0.6, 0.4), b = (0.4, 0.6, 0.6); red minus blue crosses at 0.5
  // where the median falls to 0.5, an inversion.
  FieldBitmap<3> f(2, 1, 0);
  set_texels(f, {{0.6f, 0.6f, 0.4f}, {0.4f, 0.6f, 0.6f}});
  EXPECT("flaw/interpolated median at the crossing", lerp_median(f(0, 0), f(1, 0), 0.5) == 0.5f);
  FlawTest narrow{0.1, false, 0, 0}, wide{0.5, false, 0, 0};
  EXPECT("flaw/inversion out of reach is a flaw", crossing_verdict(narrow, 0.5f, 0.5, 0, 0.6f, 1, 0.6f) == 3);
  EXPECT("flaw/inversion within reach is a suspect only", crossing_verdict(wide, 0.5f, 0.5, 0, 0.6f, 1, 0.6f) == 1);
  FlawTest guarded{0.1, true, 0, 0};
  EXPECT("flaw/guarded: leaving the range between the ends is no suspect",
              crossing_verdict(guarded, 0.75f, 0.5, 0, 0.6f, 1, 0.7f) == 0 && crossing_verdict(narrow, 0.75f, 0.5, 0, 0.6f, 1, 0.7f) == 3);

  // Spans from the framing: d = 1/4 per outline unit, one outline unit per pixel.
  auto flawed_with = [&](double range, std::vector<std::vector<float>> texels, int w, int h) {
    FieldBitmap<3> bm(w, h, 0);
    set_texels(bm, texels);
    std::vector<u8> marks((size_t)w * h);
    FieldCorrector c(MarkView{marks.data(), w, h, w, 0}, Framing{PlaneMap(), RangeMap(DistRange{-range / 2, range / 2})});
    c.find_flaws(bm.view());
    std::string s;
    for (u8 m : marks) s += (char)('0' + m);
    return s;
  };
  // Span = 10/9 / range; flaw when 0.1 > 0.5 · span.
  EXPECT("flaw/pair: a flaw when the span is small", flawed_with(10, {{0.6f, 0.6f, 0.4f}, {0.4f, 0.6f, 0.6f}}, 2, 1) == "11");
  EXPECT("flaw/pair: within reach with a large span", flawed_with(2, {{0.6f, 0.6f, 0.4f}, {0.4f, 0.6f, 0.6f}}, 2, 1) == "00");
  EXPECT("flaw/equal channels never flaw",
              flawed_with(10, {{0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f}, {0.3f, 0.3f, 0.3f}, {0.7f, 0.7f, 0.7f}}, 2, 2) == "0000");
  // Diagonal: a flaw found only along the diagonal of a 2 × 2 patch.
  std::string diag = flawed_with(10, {{0.6f, 0.6f, 0.4f}, {0.5f, 0.6f, 0.5f}, {0.5f, 0.6f, 0.5f}, {0.4f, 0.6f, 0.6f}}, 2, 2);
  EXPECT("flaw/diagonal pairs of the bilinear patch", diag == "1001");

  // Running the plain pass twice marks the same texels.
  FieldBitmap<3> bm(2, 1, 0);
  set_texels(bm, {{0.6f, 0.6f, 0.4f}, {0.4f, 0.6f, 0.6f}});
  std::vector<u8> marks(2);
  FieldCorrector c(MarkView{marks.data(), 2, 1, 2, 0}, Framing{PlaneMap(), RangeMap(DistRange{-5, 5})});
  c.find_flaws(bm.view());
  std::vector<u8> once = marks;
  c.find_flaws(bm.view());
  EXPECT("flaw/twice marks as once", marks == once);

  // Repair: flawed texels take their median, alpha kept.
  FieldBitmap<4> r(2, 1, 0);
  float vals[8] = {0.2f, 0.7f, 0.5f, 0.9f, 0.1f, 0.8f, 0.3f, 0.4f};
  std::memcpy(r.pixels, vals, sizeof vals);
  u8 rm[2] = {kMarkFlawed | kMarkGuarded, kMarkGuarded};
  FieldCorrector rc(MarkView{rm, 2, 1, 2, 0}, Framing{});
  rm[0] = kMarkFlawed;
  rm[1] = kMarkGuarded;
  rc.repair(r.view());
  EXPECT("repair/flawed texel takes its median, alpha kept", r.pixels[0] == 0.5f && r.pixels[1] == 0.5f && r.pixels[2] == 0.5f && r.pixels[3] == 0.9f);
  EXPECT("repair/unflawed texel unchanged", std::memcmp(r.pixels + 4, vals + 4, 16) == 0);

  // Bilinear sampling clamps at the border.
  FieldBitmap<3> s(2, 2, 0);
  set_texels(s, {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}});
  float out[3];
  sample_bilinear(out, s.view(), {1, 1});
  float mid = out[0];
  sample_bilinear(out, s.view(), {-5, NAN});
  float left = out[0];
  sample_bilinear(out, s.view(), {9, 9});
  EXPECT("sample/centre, clamped border and NaN", mid == 0.5f && left == 0 && out[0] == 1);
}

void probed() {
  // Suspects within reach are judged by the outline: a vertical edge x = 2 with the field
  // of a straight edge, one texel made to invert at its neighbour.
  // The field is that of an edge at x = 2, the outline's edge lies at x = 2.05.
  GlyphOutline edge = with_loops({polygon({{2.05, -50}, {2.05, 50}, {60, 50}, {60, -50}})});
  Framing fr{PlaneMap({1, 1}, {0, 0}), RangeMap(DistRange{-2, 2})};
  FieldBitmap<3> bm(4, 1, 0);
  for (int x = 0; x < 4; ++x) {
    float v = (float)fr.range.apply(x + 0.5 - 2);
    bm(x, 0)[0] = bm(x, 0)[1] = bm(x, 0)[2] = v;
  }
  // Texel 3's red channel is pulled down: between texels 2 and 3 the median falls below
  // both ends, a suspect within reach when the span is wide.
  float* t2 = bm(2, 0);
  t2[0] = 0.7f, t2[1] = 0.625f, t2[2] = 0.55f;
  bm(3, 0)[0] = 0.3f;
  auto run = [&](double improvement, double deviation, u8 pre) {
    FieldBitmap<3> copy(4, 1, 0);
    std::memcpy(copy.pixels, bm.pixels, sizeof(float) * 12);
    u8 marks[4];
    FieldCorrector c(MarkView{marks, 4, 1, 4, 0}, fr);
    c.set_deviation_ratio(deviation);
    c.set_improvement_ratio(improvement);
    marks[3] = pre;
    c.find_flaws_probed(copy.view(), edge, false);
    std::string s;
    for (u8 m : marks) s += (char)('0' + m);
    return s;
  };
  // At the suspect (t ≈ 0.793 towards texel 2) the repair cuts the error from about 0.047
  // to about 0.0125.
  EXPECT("probed/a suspect within reach is confirmed by the outline", run(10.0 / 9.0, 100, 0) == "0001");
  EXPECT("probed/not when the repair gains less than the improvement ratio", run(5, 100, 0) == "0000" && run(3.5, 100, 0) == "0001");
  EXPECT("probed/a suspect out of reach is a flaw without asking", run(1e9, 10.0 / 9.0, 0) == "0001");
  EXPECT("probed/texels already flawed are neither tested nor unmarked", run(5, 100, kMarkFlawed) == "0001");
  FieldCorrector plain;
  EXPECT("probed/default corrector: identity framing, empty marks", plain.marks.pixels == nullptr && plain.framing.range.scale == 1);
}

void driver() {
  GlyphOutline sq = with_loops({square(1, 1, 4)});
  Framing fr{PlaneMap(), RangeMap(DistRange{-2, 2})};
  FieldBitmap<3> bm(6, 6, 0);
  fill_channels(bm.view(), sq, fr, false);
  std::vector<float> before(bm.pixels, bm.pixels + 108);
  std::vector<u8> marks(36, 0xEE);
  GeneratorSettings s;
  s.correction.mode = kCorrectionOff;
  s.correction.marks = marks.data();
  correct_field(bm.view(), sq, fr, s);
  EXPECT("driver/mode off touches neither field nor marks", marks[0] == 0xEE && std::memcmp(bm.pixels, before.data(), 432) == 0);

  auto marks_after = [&](i32 mode, i32 check, std::vector<float> field) {
    FieldBitmap<3> f(2, 1, 0);
    std::memcpy(f.pixels, field.data(), 24);
    u8 m[2] = {0xEE, 0xEE};
    GeneratorSettings g;
    g.correction.mode = mode;
    g.correction.distance_check = check;
    g.correction.marks = m;
    correct_field(f.view(), sq, Framing{PlaneMap(), RangeMap(DistRange{-5, 5})}, g);
    return std::to_string(m[0]) + std::to_string(m[1]) + (f.pixels[2] == field[2] ? "=" : "*");
  };
  std::vector<float> pair{0.6f, 0.6f, 0.4f, 0.4f, 0.6f, 0.6f};
  EXPECT("driver/unguarded, never: plain pass and repair", marks_after(kUnguarded, kCheckNever, pair) == "11*");
  EXPECT("driver/guard everything, never: only inversions count", marks_after(kGuardEverything, kCheckNever, pair) == "33*");
  EXPECT("driver/distance check 7: guards only, no flaw pass", marks_after(kGuardEverything, 7, pair) == "22=" &&
                                                                        marks_after(kUnguarded, 7, pair) == "00=");
  EXPECT("driver/unguarded, at edges: plain pass then all guarded", marks_after(kUnguarded, kCheckAtEdges, pair) == "33*");
  EXPECT("driver/mode 9 behaves as unguarded", marks_after(9, kCheckNever, pair) == "11*");
  std::vector<float> keep{0.6f, 0.6f, 0.6f, 0.4f, 0.4f, 0.4f};
  EXPECT("driver/guard everything, at edges: probed pass, inversions still flaws",
              marks_after(kGuardEverything, kCheckAtEdges, pair) == "33*" && marks_after(kGuardEverything, kCheckAtEdges, keep) == "22=");
  FieldBitmap<3> blind(2, 1, 0);
  std::memcpy(blind.pixels, pair.data(), 24);
  correct_field_blind(blind.view(), DistRange{-5, 5}, 10.0 / 9.0, false);
  EXPECT("driver/blind correction repairs the pair", blind.pixels[0] == 0.6f && blind.pixels[2] == 0.6f && blind.pixels[3] == 0.6f);
  EXPECT("driver/blind correction refuses an empty range", !correct_field_blind(blind.view(), DistRange{3, 3}, 1.0, true));
}

void clashes() {
  FieldBitmap<3> f(2, 1, 0);
  set_texels(f, {{0.9f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.5f}});
  EXPECT("clash/the crossed pair clashes both ways", clash(f(0, 0), f(1, 0), 0.5) && clash(f(1, 0), f(0, 0), 0.5));
  fix_clashes(f.view(), {0.5, 0.5});
  EXPECT("clash/both become their median", f(0, 0)[0] == 0.5f && f(0, 0)[1] == 0.5f && f(1, 0)[0] == 0.5f && f(1, 0)[1] == 0.5f);
  float uniform[3] = {0.2f, 0.2f, 0.2f}, a[3] = {0.9f, 0.1f, 0.5f};
  EXPECT("clash/a uniform neighbour never clashes", !clash(a, uniform, 0.01));
  EXPECT("clash/an equal neighbour never clashes", !clash(a, a, 0.01));
  FieldBitmap<4> g(2, 2, 0);
  set_texels(g, {{0.9f, 0.1f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.9f, 0.5f, 0.75f}});
  fix_clashes(g.view(), {0.3, 0.3});
  EXPECT("clash/diagonal sweep, alpha kept", g(0, 0)[0] == 0.5f && g(1, 1)[1] == 0.5f && g(0, 0)[3] == 0.25f && g(1, 1)[3] == 0.75f);
  FieldBitmap<3> one(1, 1, 0);
  set_texels(one, {{0.9f, 0.1f, 0.5f}});
  fix_clashes(one.view(), {0.1, 0.1});
  EXPECT("clash/1 × 1 unchanged", one(0, 0)[0] == 0.9f);
}

// Whole glyphs through the font compiler's path, decoded at 4× and compared with the
// outline's fill there: mismatches only within a fraction of a texel of the outline.
void ascii_fields() {
  Font font;
  if (!font.face) return;
  const int size = 32;
  int rendered = 0, far_off = 0, near_off = 0, samples = 0;
  std::string bad;
  for (u32 ch = 33; ch < 127; ++ch) {
    Glyph g = load_glyph(font.face, ch, size, 4);
    if (!g.ok) continue;
    FieldBitmap<4> bm(size, size, 0);
    compile_glyph(bm, g);
    bool finite = true;
    for (size_t i = 0; i < (size_t)size * size * 4; ++i) finite = finite && std::isfinite(bm.pixels[i]);
    if (finite) ++rendered;
    if (!std::strchr("AgO&@8%Qa", (int)ch)) continue;
    CrossingRow row;
    int bad_here = 0;
    for (int y = 0; y < size * 4; ++y) {
      double py = (y + 0.5) / 4;
      g.outline.crossings_at(row, g.plane.to_outline_y(py));
      for (int x = 0; x < size * 4; ++x) {
        double px = (x + 0.5) / 4;
        float s[3];
        sample_bilinear(s, bm.view(), {px, py});
        bool in = median3(s[0], s[1], s[2]) > 0.5f;
        Coord2 p = g.plane.to_outline({px, py});
        bool fill = row.inside(p.x, kNonZero);
        ++samples;
        if (in == fill) continue;
        double d = std::fabs(outline_distance_at(g.outline, p)) * g.plane.scale.x;
        if (d > 0.5) ++far_off, ++bad_here;
        else ++near_off;
      }
    }
    if (bad_here) bad += (char)ch;
  }
  EXPECT("ascii/all 94 non-blank glyphs render finite fields", rendered == 94);
  EXPECT("ascii/decoded masks match the fill at 4x except within half a texel of the outline", far_off == 0);
  EXPECT("ascii/near-edge differences are rare", near_off * 50 < samples);
  if (!bad.empty() || far_off) std::printf("  masks off in: %s (%d far, %d near of %d)\n", bad.c_str(), far_off, near_off, samples);
}

}  // namespace

static void register_sdf_field() {
  vorn::test::register_test("sdf", "field trackers", trackers);
  vorn::test::register_test("sdf", "field analytic", analytic);
  vorn::test::register_test("sdf", "field probe vs direct", probe_vs_direct);
  vorn::test::register_test("sdf", "field box skip", box_skip);
  vorn::test::register_test("sdf", "field generation", generation);
  vorn::test::register_test("sdf", "field signs", signs);
  vorn::test::register_test("sdf", "field guards", guards);
  vorn::test::register_test("sdf", "field flaws", flaws);
  vorn::test::register_test("sdf", "field probed", probed);
  vorn::test::register_test("sdf", "field driver", driver);
  vorn::test::register_test("sdf", "field clashes", clashes);
  vorn::test::register_test("sdf", "field ascii", ascii_fields);
}
VORN_TEST_REGISTRAR(register_sdf_field);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::sdf_field_suite
