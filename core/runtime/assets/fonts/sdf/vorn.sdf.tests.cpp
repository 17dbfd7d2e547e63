// Distance-field glyph suite: roots, segments, distances, crossings, preparation,
// bitmaps, edge colouring and FreeType outlines.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"
#include "core/runtime/test/vorn.test.h"

#include FT_OUTLINE_H

namespace vorn::test::sdf_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("sdf");

using namespace vorn;
using namespace vorn::sdf;

namespace {


constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool near(double a, double b, double eps = 1e-9) { return std::fabs(a - b) <= eps; }
bool near(Coord2 a, Coord2 b, double eps = 1e-9) { return near(a.x, b.x, eps) && near(a.y, b.y, eps); }

// A loop of lines through the points, closed back to the first.
OutlineLoop polygon(const std::vector<Coord2>& pts) {
  OutlineLoop loop;
  for (size_t i = 0; i < pts.size(); ++i) loop.add(make_segment(pts[i], pts[(i + 1) % pts.size()]));
  return loop;
}

// Square of side s at (x, y); clockwise (y up) when cw, else counter-clockwise.
OutlineLoop square(double x, double y, double s, bool cw) {
  if (cw) return polygon({{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}});
  return polygon({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}});
}

// Four smooth cubics approximating a circle (clockwise, y up).
OutlineLoop circle(double r) {
  const double k = 0.5522847498 * r;
  OutlineLoop loop;
  loop.add(make_segment({-r, 0}, {-r, k}, {-k, r}, {0, r}));
  loop.add(make_segment({0, r}, {k, r}, {r, k}, {r, 0}));
  loop.add(make_segment({r, 0}, {r, -k}, {k, -r}, {0, -r}));
  loop.add(make_segment({0, -r}, {-k, -r}, {-r, -k}, {-r, 0}));
  return loop;
}

bool same_points(const Segment& a, const Segment& b) {
  if (a.degree() != b.degree()) return false;
  for (int i = 0; i <= a.degree(); ++i)
    if (a.points()[i] != b.points()[i]) return false;
  return true;
}

std::vector<ChannelMask> colors_of(const GlyphOutline& o) {
  std::vector<ChannelMask> out;
  for (const OutlineLoop& l : o.loops)
    for (const OwnedSegment& s : l.segments) out.push_back(s->color);
  return out;
}

int popcount3(int v) { return (v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1); }

// Corners (at the font compiler's threshold) whose two segments share two channels.
int bad_corners(const GlyphOutline& o, double angle = 3.0) {
  int bad = 0;
  for (const OutlineLoop& l : o.loops) {
    size_t n = l.segments.size();
    for (size_t k = 0; k < n; ++k) {
      const Segment& prev = *l.segments[(k + n - 1) % n];
      const Segment& cur = *l.segments[k];
      if (!is_corner(unit(prev.tangent_at(1)), unit(cur.tangent_at(0)), std::sin(angle))) continue;
      if (popcount3(prev.color & cur.color) >= 2) ++bad;
    }
  }
  return bad;
}

// Brute-force distance from q to a segment by dense sampling.
double sampled_distance(const Segment& s, Coord2 q, int samples = 20000) {
  double best = DBL_MAX;
  for (int i = 0; i <= samples; ++i) {
    double d = length(s.position_at((double)i / samples) - q);
    if (d < best) best = d;
  }
  return best;
}

// ---------------------------------------------------------------------------------------

void roots() {
  struct Quad {
    double a, b, c;
    int count;
    double x0, x1;
  };
  const Quad quads[] = {
      {0, 0, 0, -1, 0, 0}, {0, 0, 5, 0, 0, 0}, {0, 2, -4, 1, 2, 0}, {1, 0, -1, 2, 1, -1}, {1, 2, 1, 1, -1, 0},
      {1, 0, 1, 0, 0, 0},  // no real roots
      {1e-13, 1, -3, 1, 3, 0},  // b dwarfs a: taken as linear
  };
  for (const Quad& q : quads) {
    double x[2] = {99, 99};
    int n = quadratic_roots(x, q.a, q.b, q.c);
    bool ok = n == q.count && (n < 1 || near(x[0], q.x0)) && (n < 2 || near(x[1], q.x1));
    EXPECT("roots/quadratic table", ok);
    if (!ok) std::printf("  quadratic (%g, %g, %g): %d roots %g %g\n", q.a, q.b, q.c, n, x[0], x[1]);
  }

  // The cubic term dropped: a = 0, or b/a beyond the monic limit.
  double x[3], y[3];
  int n = cubic_roots(x, 0, 1, 0, -1);
  int m = quadratic_roots(y, 1, 0, -1);
  EXPECT("roots/cubic with a = 0 is the quadratic", n == m && near(x[0], y[0]) && near(x[1], y[1]));
  n = cubic_roots(x, 1e-7, 1, 0, -4);
  m = quadratic_roots(y, 1, 0, -4);
  EXPECT("roots/cubic with |b/a| >= 1e6 is the quadratic", n == m && near(x[0], y[0]) && near(x[1], y[1]));

  n = monic_cubic_roots(x, 0, -1, 0);
  EXPECT("roots/x^3 - x: -1, 1, 0 in that order", n == 3 && near(x[0], -1, 1e-12) && near(x[1], 1, 1e-12) && near(x[2], 0, 1e-12));
  n = monic_cubic_roots(x, 0, -3, 2);
  EXPECT("roots/x^3 - 3x + 2: -2 then the double root 1", n == 2 && near(x[0], -2, 1e-12) && near(x[1], 1, 1e-12));
  n = monic_cubic_roots(x, 0, 0, -8);
  EXPECT("roots/x^3 - 8: one root 2", n == 1 && near(x[0], 2, 1e-12));

  // Random cubics with three known roots.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-3, 3);
  int bad = 0;
  for (int i = 0; i < 200; ++i) {
    double r0 = u(rng), r1 = u(rng), r2 = u(rng);
    double a = -(r0 + r1 + r2), b = r0 * r1 + r0 * r2 + r1 * r2, c = -r0 * r1 * r2;
    int k = monic_cubic_roots(x, a, b, c);
    for (int j = 0; j < k; ++j)
      if (std::fabs(((x[j] + a) * x[j] + b) * x[j] + c) > 1e-6) ++bad;
    if (k == 0) ++bad;
  }
  EXPECT("roots/every root found of random cubics solves them", bad == 0);

  // The roots themselves, to near the last digit: three well-separated real roots (the
  // trigonometric branch), and one real root beside a complex pair at scales from 1e-40 to
  // 1e40 (the cube-root branch; r² in the solver stays within range).
  int far = 0, missing = 0;
  for (int i = 0; i < 2000; ++i) {
    double r0 = u(rng), r1 = u(rng), r2 = u(rng);
    if (std::fabs(r0 - r1) < 0.1 || std::fabs(r0 - r2) < 0.1 || std::fabs(r1 - r2) < 0.1) continue;
    int k = monic_cubic_roots(x, -(r0 + r1 + r2), r0 * r1 + r0 * r2 + r1 * r2, -r0 * r1 * r2);
    if (k != 3) ++missing;
    for (int j = 0; j < k; ++j) {
      double e = std::min(std::fabs(x[j] - r0), std::min(std::fabs(x[j] - r1), std::fabs(x[j] - r2)));
      if (e > 1e-12) ++far;
    }
  }
  EXPECT("roots/three separated roots within 1e-12", far == 0 && missing == 0);
  far = missing = 0;
  for (int i = 0; i < 2000; ++i) {
    // (x − s·r0)(x² + s·p·x + s²·m) with p² < 4m.
    double s = std::pow(10.0, (i % 41) * 2 - 40), r0 = u(rng), p = u(rng), m = p * p / 4 + 0.05 + std::fabs(u(rng));
    double a = s * (p - r0), b = s * s * (m - r0 * p), c = -s * s * s * r0 * m;
    int k = monic_cubic_roots(x, a, b, c);
    if (k != 1) ++missing;
    else if (std::fabs(x[0] - s * r0) > 1e-12 * s * (1 + std::fabs(r0))) ++far;
  }
  EXPECT("roots/one real root within 1e-12 of its size at every scale", far == 0 && missing == 0);
  if (far || missing) std::printf("  one-root cubics: %d far, %d with another count\n", far, missing);
}

void segments() {
  // Factories collapse degenerate curves.
  OwnedSegment s = make_segment({0, 0}, {3, 0}, {2, 0});
  EXPECT("factory/collinear quadratic is a line to p2 (control beyond the end)",
            (s->degree() == 1 && s->points()[0] == Coord2{0, 0} && s->points()[1] == Coord2{2, 0}));
  s = make_segment({0, 0}, {1, 1}, {2, 2}, {3, 3});
  EXPECT("factory/collinear cubic is a line p0 to p3", (s->degree() == 1 && s->points()[1] == Coord2{3, 3}));
  // Degree-elevated quadratic (0,0) (2,4) (4,0): cubic (0,0) (4/3,8/3) (8/3,8/3) (4,0) in exact binary steps.
  s = make_segment({0, 0}, {1, 2}, {2, 2}, {3, 0});
  EXPECT("factory/elevated quadratic comes back as its quadratic",
            (s->degree() == 2 && s->points()[1] == Coord2{1.5, 3} && s->points()[2] == Coord2{3, 0}));
  s = make_segment({0, 0}, {1, 1e-12}, {2, 0});
  EXPECT("factory/nearly collinear keeps its degree", s->degree() == 2);
  s = make_segment({0, 0}, {1, 0}, {2, 1e-12}, {3, 0});
  EXPECT("factory/nearly collinear cubic stays cubic", s->degree() == 3);
  s = make_segment({0, 0}, {1, 1}, {2, -1}, {3, 0}, kCyan);
  EXPECT("factory/keeps the colour", s->color == kCyan);

  // Tangent fallbacks.
  QuadSeg q({0, 0}, {0, 0}, {4, 2});
  EXPECT("tangent/quadratic with p1 = p0 starts along p2 - p0", (q.tangent_at(0) == Coord2{4, 2}));
  CubicSeg c({0, 0}, {0, 0}, {2, 3}, {5, 5});
  EXPECT("tangent/cubic with p1 = p0 starts along p2 - p0", (c.tangent_at(0) == Coord2{2, 3}));
  CubicSeg c2({1, 1}, {3, 3}, {0, 4}, {5, 5});
  EXPECT("tangent/cubic with p2 = p3 ends along p3 - p1", (CubicSeg({0, 0}, {1, 2}, {5, 5}, {5, 5}).tangent_at(1) == Coord2{4, 3}));
  CubicSeg cusp({0, 0}, {2, 2}, {0, 2}, {2, 0});
  EXPECT("tangent/a vanishing cubic tangent inside stays zero", is_zero(cusp.tangent_at(0.5)));

  // Splits into thirds: exact joins and ends.
  std::vector<OwnedSegment> all;
  all.push_back(make_segment({0.1, 0.3}, {7.7, -2.9}));
  all.push_back(make_segment({0.1, 0.3}, {3.3, 9.1}, {7.7, -2.9}));
  all.push_back(make_segment({0.1, 0.3}, {3.3, 9.1}, {5.5, -7.1}, {7.7, -2.9}));
  for (OwnedSegment& seg : all) {
    OwnedSegment a, b, cc;
    seg->split3(a, b, cc);
    Coord2 s1 = seg->position_at(0.3333333333333333), e1 = seg->position_at(0.6666666666666666);
    bool ok = a->position_at(0) == seg->position_at(0) && a->position_at(1) == s1 && b->position_at(0) == s1 &&
              b->position_at(1) == e1 && cc->position_at(0) == e1 && cc->position_at(1) == seg->position_at(1) &&
              a->degree() == seg->degree() && b->degree() == seg->degree();
    EXPECT("split3/joins at 1/3 and 2/3, ends kept exactly", ok);
    // The pieces follow the curve.
    double worst = 0;
    for (int i = 0; i <= 10; ++i) {
      double t = i / 10.0;
      worst = std::max(worst, length(a->position_at(t) - seg->position_at(t / 3)));
      worst = std::max(worst, length(b->position_at(t) - seg->position_at((1 + t) / 3)));
      worst = std::max(worst, length(cc->position_at(t) - seg->position_at((2 + t) / 3)));
    }
    EXPECT("split3/pieces trace the original curve", worst < 1e-9);
  }

  // Bounds reach the curve, not its control points.
  QuadSeg arch({0, 0}, {1, 2}, {2, 0});
  double l = kBoxEmpty, b = kBoxEmpty, r = -kBoxEmpty, t = -kBoxEmpty;
  arch.extend_box(l, b, r, t);
  EXPECT("extend_box/quadratic top is the peak (1), not the control (2)", near(t, 1) && l == 0 && r == 2 && b == 0);
  CubicSeg wave({0, 0}, {1, 3}, {2, -3}, {3, 0});
  l = b = kBoxEmpty;
  r = t = -kBoxEmpty;
  wave.extend_box(l, b, r, t);
  double peak = -DBL_MAX, low = DBL_MAX;
  for (int i = 0; i <= 100000; ++i) {
    Coord2 p = wave.position_at(i / 100000.0);
    peak = std::max(peak, p.y);
    low = std::min(low, p.y);
  }
  EXPECT("extend_box/cubic bounds match its extremes", near(t, peak, 1e-6) && near(b, low, 1e-6));

  // End moves.
  QuadSeg keep({0, 0}, {1, 1}, {2, 0});
  keep.set_start({3, 0});
  EXPECT("set_start/quadratic keeps the old control when it would fall behind", (keep.p[1] == Coord2{1, 1} && keep.p[0] == Coord2{3, 0}));
  QuadSeg slide({0, 0}, {1, 1}, {2, 0});
  slide.set_start({-1, 0});
  EXPECT("set_start/quadratic control slides along p1-p2, end tangent kept",
            (near(cross(slide.p[1] - Coord2{1, 1}, Coord2{1, -1}), 0) && slide.p[0] == Coord2{-1, 0}));
  CubicSeg mv({0, 0}, {1, 1}, {2, 1}, {3, 0});
  mv.set_start({0, 1});
  mv.set_end({3, 1});
  EXPECT("set_start/set_end of a cubic move the neighbouring controls along",
            (mv.p[1] == Coord2{1, 2} && mv.p[2] == Coord2{2, 2} && mv.p[3] == Coord2{3, 1}));

  // Flip reverses travel.
  CubicSeg f({0, 0}, {1, 2}, {3, 2}, {4, 0});
  Coord2 mid = f.position_at(0.25);
  f.flip();
  EXPECT("flip/reverses the parameter", (near(f.position_at(0.75), mid) && f.p[0] == Coord2{4, 0}));

  // Conversions, lengths, copies.
  QuadSeg qq({0, 0}, {2, 3}, {5, 1}, kMagenta);
  OwnedSegment cub = qq.to_cubic();
  double worst = 0;
  for (int i = 0; i <= 20; ++i) worst = std::max(worst, length(cub->position_at(i / 20.0) - qq.position_at(i / 20.0)));
  EXPECT("to_cubic/same curve and colour", worst < 1e-12 && cub->color == kMagenta && cub->degree() == 3);
  double sampled = 0;
  for (int i = 0; i < 100000; ++i) sampled += length(qq.position_at((i + 1) / 1e5) - qq.position_at(i / 1e5));
  EXPECT("arc_length/quadratic closed form matches the polyline", near(qq.arc_length(), sampled, 1e-6));
  EXPECT("arc_length/line", near(LineSeg({0, 0}, {3, 4}).arc_length(), 5));

  OwnedSegment orig = make_segment({0, 0}, {1, 2}, {3, 1}, kGreen);
  OwnedSegment copy = orig;
  EXPECT("owned/copy duplicates", copy.get() != orig.get() && same_points(*copy, *orig) && copy->color == kGreen);
  OwnedSegment moved = std::move(copy);
  EXPECT("owned/move takes over and leaves null", !copy && moved && same_points(*moved, *orig));
  OwnedSegment none;
  OwnedSegment none_copy = none;
  EXPECT("owned/a null copy stays null", !none_copy);

  OutlineLoop loop = square(0, 0, 1, true);
  OutlineLoop loop_copy = loop;
  EXPECT("loop/copy duplicates its segments",
            loop_copy.segments.size() == 4 && loop_copy.segments[0].get() != loop.segments[0].get() &&
                same_points(*loop_copy.segments[2], *loop.segments[2]));
  GlyphOutline o;
  o.add_loop(loop);
  o.add_loop();
  EXPECT("outline/segment_count over loops", o.segment_count() == 4 && o.loops.size() == 2 && !o.is_y_down());
}

void framing() {
  RangeMap rm(DistRange{-2, 2});
  EXPECT("range/{-2, 2} maps 0 to 0.5", near(rm.apply(0), 0.5));
  EXPECT("range/apply_delta maps 1 to 0.25", near(rm.apply_delta(1), 0.25));
  EXPECT("range/lower to 0, upper to 1", near(rm.apply(-2), 0) && near(rm.apply(2), 1));
  RangeMap inv = rm.inverse();
  EXPECT("range/inverse maps field values back", near(inv.apply(0.75), 1) && near(inv.apply(0), -2));
  RangeMap id;
  EXPECT("range/identity", id.apply(3.5) == 3.5);
  RangeWidthStart ws = range_width_and_start({1, 1});
  EXPECT("range/width and start of an empty range", ws.width == 0 && ws.start == 1);

  PlaneMap pm({2, 4}, {1, -1});
  Coord2 px = pm.to_pixels({3, 2});
  EXPECT("plane/to_pixels is (p + translate) * scale", (px == Coord2{8, 4}));
  EXPECT("plane/to_outline inverts it", (pm.to_outline(px) == Coord2{3, 2}));
  EXPECT("plane/vectors skip the translate", (pm.to_pixels_vec({1, 1}) == Coord2{2, 4} && pm.to_outline_vec({2, 4}) == Coord2{1, 1}));
  EXPECT("plane/single coordinates", pm.to_pixels_x(3) == 8 && pm.to_pixels_y(2) == 4 && pm.to_outline_x(8) == 3 && pm.to_outline_y(4) == 2);
}

void distances() {
  double t;
  LineSeg line({0, 0}, {4, 0});
  SignedDist d = line.distance_to({2, 0}, t);
  EXPECT("line/a point on the interior: distance 0, dot 0", d.distance == 0 && d.dot == 0 && t == 0.5);
  d = line.distance_to({1, -2}, t);
  EXPECT("line/right of travel is positive (y up)", near(d.distance, 2) && d.dot == 0);
  d = line.distance_to({1, 3}, t);
  EXPECT("line/left of travel is negative", near(d.distance, -3));
  d = line.distance_to({6, 0}, t);
  EXPECT("line/past the end on its extension: minus the end distance, dot 1, t > 1",
            near(d.distance, -2) && near(d.dot, 1) && t > 1);
  line.extend_past_ends(d, {6, 0}, t);
  EXPECT("line/extend_past_ends turns it into {0, 0}", d.distance == 0 && d.dot == 0);
  d = line.distance_to({6, -1}, t);
  SignedDist e = d;
  line.extend_past_ends(e, {6, -1}, t);
  EXPECT("line/extension keeps the side: positive below", near(e.distance, 1) && e.dot == 0 && near(d.distance, std::sqrt(5.0)));

  LineSeg dot_line({1, 1}, {1, 1});
  d = dot_line.distance_to({4, 5}, t);
  EXPECT("line/zero length: minus the distance, dot |y| of the unit to the point", near(d.distance, -5) && near(d.dot, 0.8));

  // extend_past_ends leaves d alone inside, and before-the-start when the point is not beyond.
  SignedDist keep{3, 0.5};
  line.extend_past_ends(keep, {2, 3}, 0.5);
  EXPECT("extend/unchanged for t inside [0, 1]", keep.distance == 3 && keep.dot == 0.5);
  keep = {3, 0.5};
  line.extend_past_ends(keep, {2, 3}, -0.5);
  EXPECT("extend/unchanged when the point is not beyond that end", keep.distance == 3 && keep.dot == 0.5);

  // Ordering.
  EXPECT("order/smaller magnitude first", signed_dist_less({-1, 0.9}, {2, 0}));
  EXPECT("order/equal magnitude: smaller dot", signed_dist_less({-1, 0.2}, {1, 0.3}) && !signed_dist_less({1, 0.3}, {-1, 0.2}));
  EXPECT("order/the unset distance loses to any", signed_dist_less({1e300, 1}, SignedDist{}));

  // Curves against dense sampling.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-10, 10);
  int quad_bad = 0, cubic_bad = 0, cubic_below = 0, sign_bad = 0;
  for (int i = 0; i < 300; ++i) {
    QuadSeg qs({u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)});
    Coord2 p{u(rng), u(rng)};
    double ref = sampled_distance(qs, p);
    SignedDist qd = qs.distance_to(p, t);
    if (!near(std::fabs(qd.distance), ref, 1e-3)) ++quad_bad;
    CubicSeg cs({u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)});
    ref = sampled_distance(cs, p);
    SignedDist cd = cs.distance_to(p, t);
    if (std::fabs(cd.distance) < ref - 1e-3) ++cubic_below;
    if (!near(std::fabs(cd.distance), ref, 1e-3)) ++cubic_bad;
    // The sign agrees with the side of the nearest point's tangent.
    if (t > 0.001 && t < 0.999 && std::fabs(cd.distance) > 1e-3) {
      Coord2 nearest = cs.position_at(t);
      double side = cross(p - nearest, cs.tangent_at(t));
      if ((side > 0) != (cd.distance > 0)) ++sign_bad;
    }
  }
  EXPECT("quadratic/distances match dense sampling", quad_bad == 0);
  EXPECT("cubic/never nearer than the curve", cubic_below == 0);
  EXPECT("cubic/distances match dense sampling (all but a rare miss)", cubic_bad <= 3);
  EXPECT("cubic/sign follows the side of the tangent", sign_bad == 0);
  if (quad_bad || cubic_bad) std::printf("  quadratic misses %d, cubic misses %d\n", quad_bad, cubic_bad);

  // Quadratic end and interior cases.
  QuadSeg qs({0, 0}, {2, 4}, {4, 0});
  d = qs.distance_to({2, 1}, t);
  EXPECT("quadratic/inside the arch is right of travel", d.distance > 0 && near(d.distance, 1) && near(t, 0.5) && d.dot == 0);
  d = qs.distance_to({-1, -2}, t);
  EXPECT("quadratic/past the start: end distance with its dot, t < 0", t < 0 && near(std::fabs(d.distance), std::sqrt(5.0)) && d.dot > 0);

  // A cubic whose Newton steps all leave (0, 1) falls back to its nearer end.
  CubicSeg straightish({0, 0}, {1, 0}, {2, 0}, {3, 0.000001});
  d = straightish.distance_to({-5, 0}, t);
  EXPECT("cubic/no start converges: the nearer end", near(std::fabs(d.distance), 5, 1e-6) && t < 0);
}

void crossings() {
  double x[3];
  int dir[3];
  // A V: the falling line meets the rising one at the lowest vertex (1, 0).
  LineSeg down({0, 2}, {1, 0}), up({1, 0}, {2, 2});
  int nd = down.crossings(0, x, dir);
  double xd = x[0];
  int dd = dir[0];
  int nu = up.crossings(0, x, dir);
  EXPECT("line/lowest vertex: both own it, -1 then +1", nd == 1 && nu == 1 && dd == -1 && dir[0] == 1 && xd == 1 && x[0] == 1);
  EXPECT("line/highest vertex: neither owns it", LineSeg({0, 0}, {1, 2}).crossings(2, x, dir) == 0 && LineSeg({1, 2}, {2, 0}).crossings(2, x, dir) == 0);
  EXPECT("line/straight up through a vertex: only the segment above",
            LineSeg({0, 0}, {0, 1}).crossings(1, x, dir) == 0 && LineSeg({0, 1}, {0, 2}).crossings(1, x, dir) == 1);
  EXPECT("line/horizontal never crosses", LineSeg({0, 1}, {5, 1}).crossings(1, x, dir) == 0);

  // A V-shaped loop crossed at its lowest vertex: winding back to 0 to the right.
  GlyphOutline v;
  v.add_loop(polygon({{0, 2}, {1, 0}, {2, 2}}));
  CrossingRow row;
  v.crossings_at(row, 0);
  EXPECT("row/through the lowest vertex: two hits, winding 0 right of them", row.hits.size() == 2 && row.hits[1].dir == 0 && row.winding_at(5) == 0);

  // A quadratic touching the line at its peak from below.
  QuadSeg peak({0, 0}, {1, 2}, {2, 0});
  int n = peak.crossings(1, x, dir);
  int net = 0;
  for (int i = 0; i < n; ++i) net += dir[i];
  EXPECT("quadratic/touching at the peak gives no net crossing", net == 0);
  n = peak.crossings(0.5, x, dir);
  EXPECT("quadratic/crossed twice below the peak: up then down", n == 2 && dir[0] == 1 && dir[1] == -1 && x[0] < x[1]);

  // Random closed loops: windings return to 0 after the last hit, including lines through
  // vertices, horizontal sides, and curved segments.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> grid(-6, 6);
  std::uniform_real_distribution<double> ctl(-8, 8);
  int unbalanced = 0, rows = 0;
  for (int trial = 0; trial < 300; ++trial) {
    GlyphOutline o;
    int loops = 1 + trial % 3;
    for (int l = 0; l < loops; ++l) {
      int count = 3 + (int)(rng() % 8);
      std::vector<Coord2> pts;
      for (int i = 0; i < count; ++i) pts.push_back({(double)grid(rng), (double)grid(rng)});
      OutlineLoop& loop = o.add_loop();
      for (int i = 0; i < count; ++i) {
        Coord2 a = pts[i], b = pts[(i + 1) % count];
        int kind = trial < 100 ? 0 : (int)(rng() % 3);
        if (kind == 0)
          loop.add(make_segment(a, b));
        else if (kind == 1)
          loop.add(make_segment(a, {ctl(rng), ctl(rng)}, b));
        else
          loop.add(make_segment(a, {ctl(rng), ctl(rng)}, {ctl(rng), ctl(rng)}, b));
      }
    }
    for (int k = -14; k <= 14; ++k) {
      double y = k * 0.5;  // through vertices and along horizontal sides
      o.crossings_at(row, y);
      ++rows;
      if (!row.hits.empty() && row.hits.back().dir != 0) ++unbalanced;
    }
    for (int k = 0; k < 10; ++k) {
      o.crossings_at(row, ctl(rng));
      ++rows;
      if (!row.hits.empty() && row.hits.back().dir != 0) ++unbalanced;
    }
  }
  EXPECT("row/windings of random closed loops return to 0", unbalanced == 0);
  if (unbalanced) std::printf("  %d of %d rows unbalanced\n", unbalanced, rows);

  // Lookups.
  GlyphOutline sq;
  sq.add_loop(square(0, 0, 4, true));
  sq.add_loop(square(1, 1, 2, false));
  sq.crossings_at(row, 2);
  EXPECT("row/four hits sorted by x", row.hits.size() == 4 && row.hits[0].x == 0 && row.hits[3].x == 4);
  EXPECT("row/locate left of every hit is -1, cursor 0", row.locate(-1) == -1 && row.cursor == 0);
  EXPECT("row/locate right of every hit is the last", row.locate(10) == 3 && row.cursor == 3);
  EXPECT("row/locate walks back down", row.locate(1.5) == 1 && row.locate(0) == 0);
  EXPECT("row/count_left", row.count_left(3.5) == 3);
  EXPECT("row/nonzero: ring filled, hole empty", row.inside(0.5, kNonZero) && !row.inside(2, kNonZero) && row.inside(3.5, kNonZero) && !row.inside(5, kNonZero));
  EXPECT("row/odd, positive, negative", row.inside(0.5, kOdd) && row.inside(0.5, kPositive) && !row.inside(0.5, kNegative));
  EXPECT("row/unknown rule is false everywhere", !row.inside(0.5, 7) && !row.inside(2, -1));
  GlyphOutline empty;
  empty.crossings_at(row, 0);
  EXPECT("row/no loops: -1 and winding 0", row.locate(0) == -1 && row.winding_at(0) == 0 && row.cursor == 0);

  CrossingRow a, b;
  a.set_hits(std::vector<Crossing>{{1, 1}, {3, -1}});
  b.set_hits(std::vector<Crossing>{{2, 1}, {5, -1}});
  // Agree on [0,1), [3,? no): a in [1,3), b in [2,5): agree on [0,1) + [2,3) + [5,6] = 1 + 1 + 1.
  EXPECT("row/agreement sums the lengths where both agree", near(CrossingRow::agreement(a, b, 0, 6, kNonZero), 3));
  EXPECT("row/agreement of a row with itself is the whole span", near(CrossingRow::agreement(a, a, -2, 6, kNonZero), 8));
  std::vector<Crossing> copied{{4, -1}, {0, 1}};
  a.set_hits(copied);
  EXPECT("row/set_hits copies and prepares", copied[0].x == 4 && a.hits.size() == 2 && a.hits[0].x == 0 && a.hits[1].dir == 0);
}

void preparation() {
  GlyphOutline o;
  o.add_loop(square(0, 0, 1, true));
  EXPECT("check_closed/a closed square", o.check_closed());
  o.loops[0].segments[3]->set_end({0, 1e-9});
  EXPECT("check_closed/an end 1e-9 off fails", !o.check_closed());
  GlyphOutline holes;
  holes.add_loop();
  holes.add_loop(square(0, 0, 1, true));
  EXPECT("check_closed/empty loops are allowed", holes.check_closed());
  holes.loops[1].add();
  EXPECT("check_closed/an empty slot fails", !holes.check_closed());

  // Orientation: filled area right of travel, outer loops clockwise.
  struct Case {
    const char* what;
    std::vector<std::pair<Coord2, bool>> squares;  // corner and clockwise, side 4 (inner side 2)
    std::vector<int> want;                           // area sign after orientation
  };
  const Case cases[] = {
      {"orient/one counter-clockwise square is reversed", {{{0, 0}, false}}, {1}},
      {"orient/one clockwise square is kept", {{{0, 0}, true}}, {1}},
      {"orient/nested, both counter-clockwise: outer reversed, inner kept", {{{0, 0}, false}, {{1, 1}, false}}, {1, -1}},
      {"orient/nested, both clockwise: the hole reversed", {{{0, 0}, true}, {{1, 1}, true}}, {1, -1}},
      {"orient/side by side in opposite directions: both clockwise", {{{0, 0}, true}, {{10, 0}, false}}, {1, 1}},
  };
  for (const Case& c : cases) {
    GlyphOutline g;
    for (size_t i = 0; i < c.squares.size(); ++i)
      g.add_loop(square(c.squares[i].first.x, c.squares[i].first.y, i == 1 && c.squares[1].first.x == 1 ? 2 : 4, c.squares[i].second));
    g.orient_loops();
    bool ok = g.check_closed();
    for (size_t i = 0; i < c.want.size(); ++i) ok = ok && g.loops[i].area_sign() == c.want[i];
    EXPECT(c.what, ok);
  }
  // Distances are positive inside after orientation.
  GlyphOutline ccw;
  ccw.add_loop(square(0, 0, 4, false));
  ccw.orient_loops();
  double t;
  SignedDist best;
  for (const OwnedSegment& s : ccw.loops[0].segments) {
    SignedDist d = s->distance_to({1, 2}, t);
    if (signed_dist_less(d, best)) best = d;
  }
  EXPECT("orient/inside is at positive distance", near(best.distance, 1));
  GlyphOutline flat;
  flat.add_loop(polygon({{0, 0}, {3, 0}}));
  flat.orient_loops();
  EXPECT("orient/a loop on one horizontal line is left alone", (flat.loops[0].segments[0]->points()[0] == Coord2{0, 0}));

  // Tidy: one-segment loops become three.
  GlyphOutline one;
  one.add_loop().add(make_segment({0, 0}, {3, 6}, {6, -3}, {0, 0}));
  one.add_loop().add(make_segment({0, 0}, {3, 0}));
  one.tidy();
  GlyphOutline first;
  first.add_loop(one.loops[0]);
  EXPECT("tidy/a loop of one cubic becomes three cubics",
            one.loops[0].segments.size() == 3 && one.loops[0].segments[1]->degree() == 3 && first.check_closed());
  EXPECT("tidy/a loop of one line becomes three lines", one.loops[1].segments.size() == 3 && one.loops[1].segments[2]->degree() == 1);

  // Tidy: a spike of two lines is left unchanged.
  GlyphOutline spike;
  spike.add_loop();
  spike.loops[0].add(make_segment({0, 0}, {4, 0}));
  spike.loops[0].add(make_segment({4, 0}, {2, 0}));
  spike.loops[0].add(make_segment({2, 0}, {0, 0}));
  GlyphOutline spike_before = spike;
  spike.tidy();
  bool unchanged = true;
  for (size_t i = 0; i < 3; ++i) unchanged = unchanged && same_points(*spike.loops[0].segments[i], *spike_before.loops[0].segments[i]);
  EXPECT("tidy/lines meeting at a cusp are not nudged", unchanged);

  // Tidy: a quadratic and a line meeting at a cusp: the quadratic becomes a cubic whose
  // control next to the cusp moves sideways by kNudge times its distance from the cusp.
  GlyphOutline cusp;
  OutlineLoop& cl = cusp.add_loop();
  cl.add(make_segment({0, 0}, {2, 1}, {4, 0}));  // arrives at (4, 0) heading right-down
  cl.add(make_segment({4, 0}, {2, 1}));           // leaves (4, 0) straight back along it
  cl.add(make_segment({2, 1}, {0, 0}));
  Coord2 a_t = unit(cl.segments[0]->tangent_at(1)), b_t = unit(cl.segments[1]->tangent_at(0));
  bool is_cusp = dot(a_t, b_t) < kNearlyOpposite;
  GlyphOutline cusp_before = cusp;
  cusp.tidy();
  const Segment& nudged = *cusp.loops[0].segments[0];
  bool moved_ok = false;
  if (nudged.degree() == 3) {
    OwnedSegment plain = static_cast<const QuadSeg*>(cusp_before.loops[0].segments[0].get())->to_cubic();
    Coord2 shift = nudged.points()[2] - plain->points()[2];
    double dist = length(plain->points()[2] - plain->points()[3]);
    moved_ok = near(length(shift), 0.0015713495811804866 * dist, 1e-12) && near(dot(shift, unit(plain->points()[2] - plain->points()[3])), 0, 1e-12) &&
               nudged.points()[3] == Coord2{4, 0} && nudged.points()[0] == Coord2{0, 0};
  }
  EXPECT("tidy/the cusp nudge turns the quadratic into a cubic moved sideways", is_cusp && moved_ok);
  EXPECT("tidy/the lines at that cusp stay lines and the loop stays closed",
            cusp.loops[0].segments[1]->degree() == 1 && cusp.check_closed());

  // Corner order: segments not sharing the corner give 0.
  LineSeg la({0, 0}, {1, 0}), lb({1, 1e-9}, {0, 1});
  EXPECT("segment_order/no exact shared corner is 0", segment_order(la, lb) == 0);
  // A line arriving along +x, then a quadratic turning back and bending up or down.
  LineSeg in({-1, 0}, {0, 0});
  QuadSeg back_up({0, 0}, {-1, 0}, {-2, 1}), back_down({0, 0}, {-1, 0}, {-2, -1});
  EXPECT("segment_order/curves leaving a cusp on opposite sides order oppositely",
            segment_order(in, back_up) == -1 && segment_order(in, back_down) == 1);
  Coord2 deg[4] = {{0, 0}, {0, 0}, {3, 3}, {3, 3}};
  int dg = 3;
  reduce_degenerate(deg, dg);
  EXPECT("reduce_degenerate/a cubic with controls on its ends is a line", (dg == 1 && deg[1] == Coord2{3, 3}));

  // Area sign with two segments samples four points.
  OutlineLoop lens;
  lens.add(make_segment({0, 0}, {1, 2}, {2, 0}));
  lens.add(make_segment({2, 0}, {1, -2}, {0, 0}));
  EXPECT("area_sign/two segments (clockwise lens) is +1", lens.area_sign() == 1);
  lens.flip();
  EXPECT("area_sign/flipped lens is -1", (lens.area_sign() == -1 && lens.segments[0]->points()[0] == Coord2{0, 0}));
  EXPECT("area_sign/no segments is 0", OutlineLoop().area_sign() == 0);

  // Bounds.
  GlyphOutline none;
  Box e = none.bounding_box(0, 0, 0);
  EXPECT("bounding_box/no segments stays inside out", e.left == 1e240 && e.bottom == 1e240 && e.right == -1e240 && e.top == -1e240);
  GlyphOutline arch;
  arch.add_loop().add(make_segment({0, 0}, {1, 2}, {2, 0}));
  arch.loops[0].add(make_segment({2, 0}, {0, 0}));
  Box ab = arch.bounding_box(0, 0, 0);
  EXPECT("bounding_box/plain box reaches the curve's peak", ab.left == 0 && ab.right == 2 && ab.bottom == 0 && near(ab.top, 1));
  GlyphOutline sq;
  sq.add_loop(square(0, 0, 4, true));
  Box bb = sq.bounding_box(1, 0, 0);
  EXPECT("bounding_box/border widens every side", bb.left == -1 && bb.bottom == -1 && bb.right == 5 && bb.top == 5);
  GlyphOutline tri;
  tri.add_loop(polygon({{0, 0}, {2, 10}, {4, 0}}));
  Box plain = tri.bounding_box(1, 0, 0);
  Box mitred = tri.bounding_box(1, 4, 1);
  EXPECT("bounding_box/mitres of a sharp apex reach beyond the border", mitred.top > plain.top && mitred.top <= 10 + 4 + 1e-9);
}

void bitmaps() {
  FieldBitmap<4> bm(3, 2, 0);
  for (int i = 0; i < 3 * 2 * 4; ++i) bm.pixels[i] = (float)i * 0.01f;
  FieldView<4> v = bm.view();
  EXPECT("view/stride and texel addressing", v.row_stride == 12 && v.texel(2, 1) == bm(2, 1) && bm(2, 1) == bm.pixels + 20);
  FieldView<4> t = v;
  t.turn_over(1);
  EXPECT("view/turned over: row 0 is the last row, stride negated", t.pixels == bm(0, 1) && t.row_stride == -12 && t.y_down == 1 && t.texel(1, 1) == bm(1, 0));
  t.turn_over(1);
  EXPECT("view/turning to the same tag changes nothing", t.pixels == bm(0, 1) && t.row_stride == -12);
  t.turn_over(0);
  EXPECT("view/turning back restores the record", t.pixels == v.pixels && t.row_stride == v.row_stride && t.y_down == v.y_down);
  FieldBitmap<1> line(5, 1, 0);
  FieldView<1> lv = line.view();
  lv.turn_over(1);
  EXPECT("view/height 1: pixels stay, stride negated", lv.pixels == line.pixels && lv.row_stride == -5);

  bm.invert();
  EXPECT("invert/every channel, alpha included", near(bm(2, 1)[3], 1 - 23 * 0.01f, 1e-6) && near(bm(0, 0)[0], 1, 1e-6));

  MarkMap mm(4, 3, 1);
  u8* px = mm.pixels();
  px[0] = 7;
  MarkMap& alias = mm;
  mm = std::move(alias);
  EXPECT("marks/moved into itself keeps its pixels", mm.pixels() == px && mm.width == 4 && px[0] == 7);
  MarkMap other;
  EXPECT("marks/empty map", other.pixels() == nullptr && other.width == 0);
  other = std::move(mm);
  EXPECT("marks/move takes pixels, size and tag", other.pixels() == px && other.height == 3 && other.y_down == 1 && mm.pixels() == nullptr);
  MarkView mv = other.view();
  mv.turn_over(0);
  EXPECT("marks/view turns over too", mv.pixels == px + 8 && mv.row_stride == -4 && *mv.texel(0, 2) == 7);

  EXPECT("median3/of three values", median3(1, 3, 2) == 2 && median3(3, 1, 2) == 2 && median3(2, 2, 9) == 2 && median3(0.5f, -1.f, 4.f) == 0.5f);
}

void colors() {
  // Helpers.
  u64 seed = 0;
  ChannelMask c = kCyan;
  next_color(c, seed);
  EXPECT("next_color/cyan with a zero seed bit is magenta", c == kMagenta);
  seed = 1;
  c = kCyan;
  next_color(c, seed);
  EXPECT("next_color/with a one bit it is yellow", c == kYellow);
  seed = 0;
  c = kYellow;
  next_color_avoiding(c, seed, kCyan);
  EXPECT("next_color_avoiding/one shared channel gives its complement", c == (kGreen ^ kWhite));
  EXPECT("third_of/first, middle and last thirds", third_of(0, 4) == -1 && third_of(1, 4) == 0 && third_of(2, 4) == 0 && third_of(3, 4) == 1);
  seed = 5;
  EXPECT("seed/takes digits in base 3 and 2", seed_take3(seed) == 2 && seed == 1 && seed_take2(seed) == 1 && seed == 0);

  const double th = std::sin(3.0);
  auto turn = [](double deg) {
    double r = deg * M_PI / 180;
    return Coord2{std::cos(r), std::sin(r)};
  };
  EXPECT("is_corner/8 degrees is smooth, 8.2 a corner", !is_corner({1, 0}, turn(8), th) && is_corner({1, 0}, turn(8.2), th));
  EXPECT("is_corner/90 degrees, 170 degrees and a cusp are corners",
            is_corner({1, 0}, turn(90), th) && is_corner({1, 0}, turn(170), th) && is_corner({1, 0}, {-1, 0}, th));

  std::vector<Segment*> list;
  LineSeg s1({0, 0}, {1, 0});
  list.push_back(&s1);
  EXPECT("spline_gap/an empty run is DBL_MAX", spline_gap(list, 0, 0, 0, 1) == DBL_MAX);
  LineSeg s2({1, 0}, {2, 5}), s3({0, 3}, {1, 3});
  EXPECT("segment_gap/touching ends give 0, else the nearest sample", segment_gap(s1, s2) == 0 && near(segment_gap(s1, s3), 3));

  // A circle: no corner, one spline.
  GlyphOutline circ;
  circ.add_loop(circle(10));
  GlyphOutline circ_basic = circ;
  assign_colors_graph(circ, 3.0, 0);
  assign_colors_basic(circ_basic, 3.0, 0);
  EXPECT("circle/graph colours it yellow", colors_of(circ) == std::vector<ChannelMask>(4, kYellow));
  EXPECT("circle/basic colours it magenta", colors_of(circ_basic) == std::vector<ChannelMask>(4, kMagenta));

  // A square: four splines, adjacent sides differ.
  int adj[16] = {0};
  auto link = [&](int i, int j) { adj[i * 4 + j] = adj[j * 4 + i] = 1; };
  link(0, 1), link(1, 2), link(2, 3), link(3, 0);
  int greedy[4];
  seed = 0;
  greedy_colors(greedy, adj, 4, seed);
  EXPECT("square/greedy indices 0, 1, 2, 1", greedy[0] == 0 && greedy[1] == 1 && greedy[2] == 2 && greedy[3] == 1);
  GlyphOutline sq;
  sq.add_loop(square(0, 0, 4, true));
  assign_colors_graph(sq, 3.0, 0);
  std::vector<ChannelMask> sc = colors_of(sq);
  bool adjacent_differ = true;
  for (int i = 0; i < 4; ++i) adjacent_differ = adjacent_differ && sc[i] != sc[(i + 1) % 4] && popcount3(sc[i]) == 2;
  EXPECT("square/adjacent sides get different two-channel colours", adjacent_differ);
  EXPECT("square/at most one opposite pair differs", (sc[0] == sc[2]) || (sc[1] == sc[3]));

  // link_and_recolor that cannot settle leaves the pair unlinked and the colours alone.
  int k4[16] = {0};
  auto link4 = [&](int i, int j) { k4[i * 4 + j] = k4[j * 4 + i] = 1; };
  link4(0, 1), link4(0, 2), link4(0, 3), link4(1, 2), link4(2, 3);
  int cols[4] = {0, 1, 2, 1};
  link_and_recolor(cols, k4, 4, 1, 3);
  EXPECT("link_and_recolor/four mutual links cannot settle: unlinked, colours kept",
            k4[1 * 4 + 3] == 0 && k4[3 * 4 + 1] == 0 && cols[0] == 0 && cols[1] == 1 && cols[2] == 2 && cols[3] == 1);
  int path[9] = {0, 1, 0, 1, 0, 0, 0, 0, 0};  // 0-1 linked, 2 alone
  int pc[3] = {0, 1, 0};
  link_and_recolor(pc, path, 3, 0, 2);
  EXPECT("link_and_recolor/a free colour is taken", path[2] == 1 && pc[2] != pc[0] && pc[2] != 0);

  // One corner, four segments: positions 1 and 2 from the corner are white.
  GlyphOutline four;
  OutlineLoop& fl = four.add_loop();
  fl.add(make_segment({0, 0}, {-3, 3}, {-3, 6}));
  fl.add(make_segment({-3, 6}, {-3, 10}, {0, 10}));
  fl.add(make_segment({0, 10}, {3, 10}, {3, 6}));
  fl.add(make_segment({3, 6}, {3, 3}, {0, 0}));
  int fixture_corners = 0;
  for (int k = 0; k < 4; ++k)
    fixture_corners += is_corner(unit(fl.segments[(k + 3) % 4]->tangent_at(1)), unit(fl.segments[k]->tangent_at(0)), th);
  EXPECT("one corner/fixture has one corner at (0, 0) and smooth joins", four.check_closed() && fixture_corners == 1);
  assign_colors_graph(four, 3.0, 0);
  std::vector<ChannelMask> fc = colors_of(four);
  EXPECT("one corner/graph: middle segments white, outer two different splines",
            fc[1] == kWhite && fc[2] == kWhite && fc[0] != kWhite && fc[3] != kWhite && fc[0] != fc[3]);

  // Teardrops of one and two segments.
  GlyphOutline tear1;
  tear1.add_loop().add(make_segment({0, 0}, {-6, 8}, {6, 8}, {0, 0}));
  GlyphOutline tear1_basic = tear1;
  assign_colors_graph(tear1, 3.0, 0);
  assign_colors_basic(tear1_basic, 3.0, 0);
  std::vector<ChannelMask> t1 = colors_of(tear1), t1b = colors_of(tear1_basic);
  EXPECT("teardrop/one segment becomes three (graph)", t1.size() == 3 && tear1.check_closed());
  EXPECT("teardrop/graph: outer two are different splines, middle white", t1.size() == 3 && t1[1] == kWhite && t1[0] != t1[2] && t1[0] != kWhite);
  EXPECT("teardrop/basic: first, white, third",
            t1b.size() == 3 && t1b[0] == kMagenta && t1b[1] == kWhite && t1b[2] == kYellow && tear1_basic.check_closed());
  GlyphOutline tear2;
  OutlineLoop& t2l = tear2.add_loop();
  // Smooth at the top, a corner at the bottom.
  t2l.add(make_segment({0, 0}, {-6, 4}, {-4, 8}, {0, 8}));
  t2l.add(make_segment({0, 8}, {4, 8}, {6, 4}, {0, 0}));
  GlyphOutline tear2_basic = tear2;
  assign_colors_graph(tear2, 3.0, 0);
  assign_colors_basic(tear2_basic, 3.0, 0);
  std::vector<ChannelMask> t2 = colors_of(tear2), t2b = colors_of(tear2_basic);
  EXPECT("teardrop/two segments become six", t2.size() == 6 && tear2.check_closed() && t2b.size() == 6 && tear2_basic.check_closed());
  EXPECT("teardrop/two segments: A3 and B1 white, the others in two splines",
            t2.size() == 6 && t2[2] == kWhite && t2[3] == kWhite && t2[0] == t2[1] && t2[4] == t2[5] && t2[0] != t2[4]);
  EXPECT("teardrop/basic two segments: first, first, white, white, third, third",
            t2b.size() == 6 && t2b[0] == t2b[1] && t2b[2] == kWhite && t2b[3] == kWhite && t2b[4] == t2b[5] && t2b[0] != t2b[4]);

  // Every strategy keeps corners apart on polygons.
  for (int strategy = 0; strategy < 3; ++strategy) {
    int bad = 0;
    std::mt19937 rng(17);
    for (int trial = 0; trial < 50; ++trial) {
      int count = 3 + (int)(rng() % 9);
      std::vector<Coord2> pts;
      for (int i = 0; i < count; ++i) {
        double a = -2 * M_PI * i / count;
        double r = 5 + (double)(rng() % 100) / 20;
        pts.push_back({r * std::cos(a), r * std::sin(a)});
      }
      GlyphOutline g;
      g.add_loop(polygon(pts));
      if (strategy == 0) assign_colors_graph(g, 3.0, trial);
      if (strategy == 1) assign_colors_basic(g, 3.0, trial);
      if (strategy == 2) assign_colors_weighted(g, 3.0, trial);
      bad += bad_corners(g);
    }
    const char* names[3] = {"strategies/graph keeps polygon corners apart", "strategies/basic keeps polygon corners apart",
                            "strategies/weighted keeps polygon corners apart"};
    EXPECT(names[strategy], bad == 0);
  }

  // Weighted: equal sides colour like the basic strategy; a short side between two longer
  // ones takes the complement of what its neighbours share.
  GlyphOutline wsq, bsq;
  wsq.add_loop(square(0, 0, 4, true));
  bsq.add_loop(square(0, 0, 4, true));
  assign_colors_weighted(wsq, 3.0, 0);
  assign_colors_basic(bsq, 3.0, 0);
  EXPECT("weighted/a square colours as the basic strategy", colors_of(wsq) == colors_of(bsq));
  GlyphOutline notch;
  notch.add_loop(polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0.5}, {9.5, 0}}));
  assign_colors_weighted(notch, 3.0, 0);
  std::vector<ChannelMask> nc = colors_of(notch);
  EXPECT("weighted/the short side takes (before & after) xor white", nc[3] == ((nc[2] & nc[4]) ^ kWhite));

  // Hostile outlines: past the size limits the graph strategy falls back to the basic one.
  auto star = [](int points) {
    std::vector<Coord2> pts;
    for (int i = 0; i < 2 * points; ++i) {
      double a = -M_PI * i / points;
      double r = (i & 1) ? 50 : 100;
      pts.push_back({r * std::cos(a), r * std::sin(a)});
    }
    GlyphOutline g;
    g.add_loop(polygon(pts));
    return g;
  };
  GlyphOutline big = star(300), big_basic = big;
  assign_colors_graph(big, 3.0, 0);
  assign_colors_basic(big_basic, 3.0, 0);
  EXPECT("bounded/600 splines take the basic colouring", colors_of(big) == colors_of(big_basic) && bad_corners(big) == 0);
  GlyphOutline many_segments;
  for (int i = 0; i < kGraphMaxSegments / 4 + 1; ++i) many_segments.add_loop(square(i * 10.0, 0, 4, true));
  GlyphOutline many_basic = many_segments;
  EXPECT("bounded/fixture has few splines per loop but too many segments",
            many_segments.segment_count() > kGraphMaxSegments);
  assign_colors_graph(many_segments, 3.0, 0);
  assign_colors_basic(many_basic, 3.0, 0);
  EXPECT("bounded/too many segments take the basic colouring", colors_of(many_segments) == colors_of(many_basic));
  GlyphOutline small = star(kGraphMaxSplines / 2), small_basic = small;
  assign_colors_graph(small, 3.0, 0);
  assign_colors_basic(small_basic, 3.0, 0);
  EXPECT("bounded/at the limit the graph colouring still runs", colors_of(small) != colors_of(small_basic) && bad_corners(small) == 0);
}

// ---------------------------------------------------------------------------------------
// FreeType

// An FT_Outline over caller arrays; points in font units.
struct FtOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  FT_Outline outline{};

  void point(long x, long y, char tag = FT_CURVE_TAG_ON) {
    points.push_back({x, y});
    tags.push_back(tag);
  }
  void end_contour() { contours.push_back((short)(points.size() - 1)); }
  FT_Outline* get() {
    outline.n_points = (short)points.size();
    outline.n_contours = (short)contours.size();
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = contours.data();
    outline.flags = 0;
    return &outline;
  }
};

void ft_outlines() {
  // Closing point equal to the start: no zero-length closing line; default scale 1/64.
  FtOutline f;
  f.point(0, 0);
  f.point(640, -128);
  f.point(640, 640);
  f.point(0, 0);
  f.end_contour();
  GlyphOutline o;
  o.add_loop(square(0, 0, 1, true));
  o.set_y_down(true);
  int err = outline_from_ft(o, f.get(), 0.015625);
  bool no_zero = true;
  for (const OwnedSegment& s : o.loops[0].segments) no_zero = no_zero && s->position_at(0) != s->position_at(1);
  EXPECT("ft/replaces old loops, y up", err == 0 && o.loops.size() == 1 && !o.is_y_down());
  EXPECT("ft/a contour ending on its start adds no zero-length line", o.loops[0].segments.size() == 3 && no_zero && o.check_closed());
  EXPECT("ft/(640, -128) font units at 1/64 is (10, -2)", (o.loops[0].segments[0]->points()[1] == Coord2{10, -2}));

  // A lone point at the end leaves no empty loop; a lone point in the middle is reused.
  FtOutline g;
  g.point(5, 5);
  g.end_contour();
  g.point(0, 0);
  g.point(64, 0);
  g.point(64, 64);
  g.end_contour();
  g.point(9, 9);
  g.end_contour();
  err = outline_from_ft(o, g.get(), 1);
  EXPECT("ft/lone points leave no empty loops", err == 0 && o.loops.size() == 1 && o.loops[0].segments.size() == 3 && o.check_closed());

  // A conic whose control point is collinear with its ends becomes a line.
  FtOutline h;
  h.point(0, 0);
  h.point(32, 0, FT_CURVE_TAG_CONIC);
  h.point(64, 0);
  h.point(0, 64);
  h.end_contour();
  outline_from_ft(o, h.get(), 1);
  EXPECT("ft/collinear conic becomes a line", o.loops[0].segments.size() == 3 && o.loops[0].segments[0]->degree() == 1);
  FtOutline k;
  k.point(0, 0);
  k.point(32, 64, FT_CURVE_TAG_CONIC);
  k.point(64, 0);
  k.point(20, 80, FT_CURVE_TAG_CUBIC);
  k.point(10, 80, FT_CURVE_TAG_CUBIC);
  k.end_contour();
  outline_from_ft(o, k.get(), 1);
  EXPECT("ft/conic and cubic pieces keep their degree",
            o.loops[0].segments.size() == 2 && o.loops[0].segments[0]->degree() == 2 && o.loops[0].segments[1]->degree() == 3 &&
                o.check_closed() && o.loops[0].segments[0]->color == kWhite);

  // Scale factors.
  FT_FaceRec fake{};
  fake.units_per_EM = 0;
  EXPECT("coord_scale/per_em on a face with 0 units per em is 1", coord_scale(&fake, kPerEm) == 1);
  fake.units_per_EM = 2048;
  EXPECT("coord_scale/table", coord_scale(&fake, kPerEm) == 1.0 / 2048 && coord_scale(&fake, kUnits) == 1 &&
                                     coord_scale(&fake, kSixtyFourths) == 0.015625 && coord_scale(&fake, 9) == 1);

  GlyphOutline untouched;
  untouched.add_loop(square(0, 0, 1, true));
  double adv = -1;
  EXPECT("read/null face returns false and leaves the outline", !read_glyph_outline(untouched, nullptr, 36, kSixtyFourths, &adv) &&
                                                                       untouched.segment_count() == 4 && adv == -1);
  EXPECT("read/null char face too", !read_char_outline(untouched, nullptr, 'A') && untouched.segment_count() == 4);

  u32 tag = pack_tag("wght");
  const u8* tb = (const u8*)&tag;
  EXPECT("pack_tag/memory order", tb[0] == 'w' && tb[1] == 'g' && tb[2] == 'h' && tb[3] == 't');
  tag = pack_tag("ab");
  EXPECT("pack_tag/zero filled after a short tag", tb[0] == 'a' && tb[1] == 'b' && tb[2] == 0 && tb[3] == 0);
}

void faces() {
  FontLibrary* lib = open_font_library();
  EXPECT("face/library opens", lib != nullptr);
  if (!lib) return;
  EXPECT("face/a missing file gives null", open_face_file(lib, "/nonexistent/font.ttf") == nullptr);
  EXPECT("face/null library gives null", open_face_file(nullptr, kDejaVuSans) == nullptr);
  FaceRef* face = open_face_file(lib, kDejaVuSans);
  EXPECT("face/DejaVuSans opens", face != nullptr);
  if (!face) {
    close_font_library(lib);
    return;
  }
  EXPECT("face/owned handle", face->owned && face_handle(face) == face->face);

  for (char ch : {'A', 'O', 'g'}) {
    GlyphOutline o;
    double adv = 0;
    bool ok = read_char_outline(o, face, (u32)ch, kSixtyFourths, &adv);
    bool no_zero = true;
    for (const OutlineLoop& l : o.loops)
      for (const OwnedSegment& s : l.segments) no_zero = no_zero && s->position_at(0) != s->position_at(1);
    std::string what = std::string("glyph/'") + ch + "' loads closed, without zero-length segments";
    EXPECT(what.c_str(), ok && o.segment_count() > 0 && o.check_closed() && no_zero && adv > 0);
  }
  GlyphOutline o;
  read_char_outline(o, face, 'O', kUnits);
  o.orient_loops();
  EXPECT("glyph/'O' has an outer ring and a hole after orientation",
            o.loops.size() == 2 && o.loops[0].area_sign() != o.loops[1].area_sign());
  Box b = o.bounding_box(0, 0, 0);
  EXPECT("glyph/'O' in font units sits on the baseline", b.left < b.right && b.bottom < 0 && b.top > 1000);

  FaceMetrics m;
  face_metrics(m, face, kUnits);
  EXPECT("metrics/DejaVuSans has 2048 units per em", m.em_size == 2048 && m.ascender > 0 && m.descender < 0 && m.line_height > 0);
  face_metrics(m, face, kPerEm);
  EXPECT("metrics/per em scale", m.em_size == 1);
  double space = 0, tab = 0;
  EXPECT("metrics/blank widths", face_blank_widths(space, tab, face, kUnits) && space > 0);
  int count = 0;
  EXPECT("metrics/glyph count", face_glyph_count(count, face) && count > 1000);
  GlyphId gid = 0;
  EXPECT("metrics/glyph id of 'A'", face_glyph_id(gid, face, 'A') && gid != 0);
  EXPECT("metrics/no glyph for an unassigned code point", !face_glyph_id(gid, face, 0x10FFFD));
  double kern = 1;
  EXPECT("metrics/kerning query answers", face_kerning_chars(kern, face, 'A', 'V', kUnits) && kern <= 0);

  // Memory faces.
  FILE* fp = std::fopen(kDejaVuSans, "rb");
  std::vector<u8> bytes;
  if (fp) {
    std::fseek(fp, 0, SEEK_END);
    bytes.resize((size_t)std::ftell(fp));
    std::fseek(fp, 0, SEEK_SET);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), fp);
    bytes.resize(got);
    std::fclose(fp);
  }
  FaceRef* mem = open_face_memory(lib, bytes.data(), bytes.size());
  GlyphOutline from_mem, from_file;
  EXPECT("memory/face opens from bytes", mem != nullptr);
  if (mem) {
    read_char_outline(from_mem, mem, 'g');
    read_char_outline(from_file, face, 'g');
    EXPECT("memory/same outline as from the file", from_mem.segment_count() == from_file.segment_count() &&
                                                          same_points(*from_mem.loops[0].segments[3], *from_file.loops[0].segments[3]));
    FaceRef* adopted = adopt_face(face_handle(mem));
    EXPECT("memory/adopted faces are not owned", !adopted->owned);
    close_face(adopted);
    close_face(mem);
  }
  std::vector<u8> junk(64, 0x5a);
  EXPECT("memory/junk bytes give null", open_face_memory(lib, junk.data(), junk.size()) == nullptr);

  // A face without variations: axis calls fail and leave the face as it was.
  GlyphOutline before, after;
  read_char_outline(before, face, 'A');
  EXPECT("axis/set_face_axis on a non-variable face is false", !set_face_axis(lib, face, pack_tag("wght"), 700));
  EXPECT("axis/by name too", !set_face_axis_named(lib, face, "Weight", 700));
  read_char_outline(after, face, 'A');
  bool same = before.segment_count() == after.segment_count();
  for (size_t l = 0; same && l < before.loops.size(); ++l)
    for (size_t s = 0; same && s < before.loops[l].segments.size(); ++s)
      same = same_points(*before.loops[l].segments[s], *after.loops[l].segments[s]);
  EXPECT("axis/the face is unchanged", same);
  std::vector<FaceAxis> axes;
  EXPECT("axis/no axes to list", !list_face_axes(axes, lib, face) && axes.empty());

  close_face(face);
  close_font_library(lib);
}

void ascii_glyphs() {
  FontLibrary* lib = open_font_library();
  FaceRef* face = lib ? open_face_file(lib, kDejaVuSans) : nullptr;
  EXPECT("ascii/DejaVuSans opens", face != nullptr);
  if (!face) {
    close_font_library(lib);
    return;
  }
  int unreadable = 0, open = 0, bad = 0, inside_out = 0;
  std::string bad_chars;
  for (u32 ch = 32; ch < 127; ++ch) {
    GlyphOutline o;
    if (!read_char_outline(o, face, ch)) {
      ++unreadable;
      continue;
    }
    if (!o.check_closed()) {
      ++open;
      continue;
    }
    o.orient_loops();
    o.tidy();
    assign_colors_graph(o, 3.0, 0);
    int b = bad_corners(o);
    if (b) bad_chars += (char)ch;
    bad += b;
    // The fill lies right of travel: away from the outline, the nearest segment's signed
    // distance is positive exactly where the nonzero fill is inside.
    Box box = o.bounding_box(0, 0, 0);
    CrossingRow row;
    for (int j = 0; j < 16; ++j) {
      double y = box.bottom + (box.top - box.bottom) * (j + 0.37) / 16;
      o.crossings_at(row, y);
      for (int i = 0; i < 16; ++i) {
        double x = box.left + (box.right - box.left) * (i + 0.41) / 16;
        SignedDist best;
        double t;
        for (const OutlineLoop& l : o.loops)
          for (const OwnedSegment& s : l.segments) {
            SignedDist d = s->distance_to({x, y}, t);
            if (signed_dist_less(d, best)) best = d;
          }
        if (std::fabs(best.distance) < 0.01) continue;
        if ((best.distance > 0) != row.inside(x, kNonZero)) ++inside_out;
      }
    }
  }
  EXPECT("ascii/all 95 glyphs load", unreadable == 0);
  EXPECT("ascii/all are closed", open == 0);
  EXPECT("ascii/no corner joins two segments sharing two channels", bad == 0);
  EXPECT("ascii/distances are positive inside the fill after orientation", inside_out == 0);
  if (bad) std::printf("  bad corners in: %s\n", bad_chars.c_str());
  close_face(face);
  close_font_library(lib);
}

}  // namespace

static void register_sdf() {
  vorn::test::register_test("sdf", "roots", roots);
  vorn::test::register_test("sdf", "segments", segments);
  vorn::test::register_test("sdf", "framing", framing);
  vorn::test::register_test("sdf", "distances", distances);
  vorn::test::register_test("sdf", "crossings", crossings);
  vorn::test::register_test("sdf", "preparation", preparation);
  vorn::test::register_test("sdf", "bitmaps", bitmaps);
  vorn::test::register_test("sdf", "colors", colors);
  vorn::test::register_test("sdf", "ft outlines", ft_outlines);
  vorn::test::register_test("sdf", "faces", faces);
  vorn::test::register_test("sdf", "ascii glyphs", ascii_glyphs);
}
VORN_TEST_REGISTRAR(register_sdf);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::sdf_suite
