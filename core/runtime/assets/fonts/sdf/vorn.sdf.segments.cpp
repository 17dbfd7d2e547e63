// Segment geometry, factories, root finders and framing.

#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.roots.h"

namespace vorn::sdf {

namespace {

constexpr double kThird = 0.3333333333333333;
constexpr double kTwoThirds = 0.6666666666666666;

inline void widen_box(Coord2 p, double& left, double& bottom, double& right, double& top) {
  if (p.x < left) left = p.x;
  if (p.y < bottom) bottom = p.y;
  if (p.x > right) right = p.x;
  if (p.y > top) top = p.y;
}

inline double axis(Coord2 v, int i) { return i == 0 ? v.x : v.y; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Root finders

int quadratic_roots(double x[2], double a, double b, double c) { return roots::quadratic(x, a, b, c); }
int cubic_roots(double x[3], double a, double b, double c, double d) { return roots::cubic(x, a, b, c, d); }
int monic_cubic_roots(double x[3], double a, double b, double c) { return roots::monic_cubic(x, a, b, c); }

// ---------------------------------------------------------------------------------------
// Factories

OwnedSegment make_segment(Coord2 p0, Coord2 p1, ChannelMask color) { return OwnedSegment(new LineSeg(p0, p1, color)); }

OwnedSegment make_segment(Coord2 p0, Coord2 p1, Coord2 p2, ChannelMask color) {
  if (cross(p1 - p0, p2 - p1) == 0) return OwnedSegment(new LineSeg(p0, p2, color));
  return OwnedSegment(new QuadSeg(p0, p1, p2, color));
}

OwnedSegment make_segment(Coord2 p0, Coord2 p1, Coord2 p2, Coord2 p3, ChannelMask color) {
  if (cross(p1 - p0, p2 - p1) == 0 && cross(p2 - p1, p3 - p2) == 0) return OwnedSegment(new LineSeg(p0, p3, color));
  Coord2 q = 1.5 * p1 - 0.5 * p0;
  if (q == 1.5 * p2 - 0.5 * p3) return OwnedSegment(new QuadSeg(p0, q, p3, color));
  return OwnedSegment(new CubicSeg(p0, p1, p2, p3, color));
}

OwnedSegment QuadSeg::to_cubic() const {
  return OwnedSegment(new CubicSeg(p[0], p[0] * 0.33333333333333337 + p[1] * 0.6666666666666666,
                                   p[1] * 0.6666666666666667 + p[2] * 0.3333333333333333, p[2], color));
}

// ---------------------------------------------------------------------------------------
// Positions, tangents, bends

Coord2 LineSeg::position_at(double t) const { return lerp(p[0], p[1], t); }
Coord2 QuadSeg::position_at(double t) const { return lerp(lerp(p[0], p[1], t), lerp(p[1], p[2], t), t); }
Coord2 CubicSeg::position_at(double t) const {
  Coord2 m = lerp(p[1], p[2], t);
  return lerp(lerp(lerp(p[0], p[1], t), m, t), lerp(m, lerp(p[2], p[3], t), t), t);
}

Coord2 LineSeg::tangent_at(double) const { return p[1] - p[0]; }
Coord2 QuadSeg::tangent_at(double t) const {
  Coord2 v = lerp(p[1] - p[0], p[2] - p[1], t);
  if (is_zero(v)) return p[2] - p[0];
  return v;
}
Coord2 CubicSeg::tangent_at(double t) const {
  Coord2 v = lerp(lerp(p[1] - p[0], p[2] - p[1], t), lerp(p[2] - p[1], p[3] - p[2], t), t);
  if (is_zero(v)) {
    if (t == 0) return p[2] - p[0];
    if (t == 1) return p[3] - p[1];
  }
  return v;
}

Coord2 LineSeg::bend_at(double) const { return {0, 0}; }
Coord2 QuadSeg::bend_at(double) const { return (p[2] - p[1]) - (p[1] - p[0]); }
Coord2 CubicSeg::bend_at(double t) const {
  return lerp((p[2] - p[1]) - (p[1] - p[0]), (p[3] - p[2]) - (p[2] - p[1]), t);
}

// ---------------------------------------------------------------------------------------
// Bounds

void LineSeg::extend_box(double& left, double& bottom, double& right, double& top) const {
  widen_box(p[0], left, bottom, right, top);
  widen_box(p[1], left, bottom, right, top);
}

void QuadSeg::extend_box(double& left, double& bottom, double& right, double& top) const {
  widen_box(p[0], left, bottom, right, top);
  widen_box(p[2], left, bottom, right, top);
  Coord2 d1 = p[1] - p[0];
  Coord2 d = d1 - (p[2] - p[1]);
  for (int i = 0; i < 2; ++i) {
    double di = axis(d, i);
    if (di == 0) continue;
    double s = axis(d1, i) / di;
    if (s > 0 && s < 1) widen_box(position_at(s), left, bottom, right, top);
  }
}

void CubicSeg::extend_box(double& left, double& bottom, double& right, double& top) const {
  widen_box(p[0], left, bottom, right, top);
  widen_box(p[3], left, bottom, right, top);
  Coord2 a = p[3] - 3 * p[2] + 3 * p[1] - p[0];
  Coord2 b = 2 * (p[2] - 2 * p[1] + p[0]);
  Coord2 c = p[1] - p[0];
  for (int i = 0; i < 2; ++i) {
    double r[2];
    int n = quadratic_roots(r, axis(a, i), axis(b, i), axis(c, i));
    for (int k = 0; k < n; ++k)
      if (r[k] > 0 && r[k] < 1) widen_box(position_at(r[k]), left, bottom, right, top);
  }
}

// ---------------------------------------------------------------------------------------
// Flips and end moves

void LineSeg::flip() { std::swap(p[0], p[1]); }
void QuadSeg::flip() { std::swap(p[0], p[2]); }
void CubicSeg::flip() {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

void LineSeg::set_start(Coord2 to) { p[0] = to; }
void LineSeg::set_end(Coord2 to) { p[1] = to; }

void QuadSeg::set_start(Coord2 to) {
  Coord2 d = p[0] - p[1];
  Coord2 kept = p[1];
  p[1] = p[1] + (p[2] - p[1]) * (cross(d, to - p[0]) / cross(d, p[2] - p[1]));
  p[0] = to;
  if (dot(d, p[0] - p[1]) < 0) p[1] = kept;
}

void QuadSeg::set_end(Coord2 to) {
  Coord2 d = p[2] - p[1];
  Coord2 kept = p[1];
  p[1] = p[1] + (p[0] - p[1]) * (cross(d, to - p[2]) / cross(d, p[0] - p[1]));
  p[2] = to;
  if (dot(d, p[2] - p[1]) < 0) p[1] = kept;
}

void CubicSeg::set_start(Coord2 to) {
  p[1] = p[1] + (to - p[0]);
  p[0] = to;
}

void CubicSeg::set_end(Coord2 to) {
  p[2] = p[2] + (to - p[3]);
  p[3] = to;
}

// ---------------------------------------------------------------------------------------
// Splits into thirds

void LineSeg::split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const {
  Coord2 s = position_at(kThird), e = position_at(kTwoThirds);
  a.reset(new LineSeg(p[0], s, color));
  b.reset(new LineSeg(s, e, color));
  c.reset(new LineSeg(e, p[1], color));
}

void QuadSeg::split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const {
  Coord2 s = position_at(kThird), e = position_at(kTwoThirds);
  a.reset(new QuadSeg(p[0], lerp(p[0], p[1], 1.0 / 3), s, color));
  b.reset(new QuadSeg(s, 0.5 * (lerp(p[0], p[1], 5.0 / 9) + lerp(p[2], p[1], 5.0 / 9)), e, color));
  c.reset(new QuadSeg(e, lerp(p[1], p[2], 2.0 / 3), p[2], color));
}

void CubicSeg::split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const {
  constexpr double t1 = 1.0 / 3, t2 = 2.0 / 3;
  Coord2 s = position_at(kThird), e = position_at(kTwoThirds);
  Coord2 a01 = lerp(p[0], p[1], t1), a12 = lerp(p[1], p[2], t1), a23 = lerp(p[2], p[3], t1);
  Coord2 b01 = lerp(p[0], p[1], t2), b12 = lerp(p[1], p[2], t2), b23 = lerp(p[2], p[3], t2);
  a.reset(new CubicSeg(p[0], p[0] == p[1] ? p[0] : a01, lerp(a01, a12, t1), s, color));
  b.reset(new CubicSeg(s, lerp(lerp(a01, a12, t1), lerp(a12, a23, t1), t2), lerp(lerp(b01, b12, t2), lerp(b12, b23, t2), t1),
                       e, color));
  c.reset(new CubicSeg(e, lerp(b12, b23, t2), p[2] == p[3] ? p[3] : b23, p[3], color));
}

// ---------------------------------------------------------------------------------------
// Arc lengths

double LineSeg::arc_length() const { return length(p[1] - p[0]); }

double QuadSeg::arc_length() const {
  Coord2 ab = p[1] - p[0];
  Coord2 br = p[2] - p[1] - ab;
  double c = dot(ab, br), e = dot(br, br);
  double m = length(ab + br), l = length(ab), h = std::sqrt(e);
  double cr = cross(ab, br);
  return (cr * cr * std::log((m * h + c + e) / (h * l + c)) + h * ((c + e) * m - l * c)) / (h * e);
}

// ---------------------------------------------------------------------------------------
// Framing

RangeWidthStart range_width_and_start(DistRange r) {
  double w = r.upper - r.lower;
  double d = w == 0 ? 1 : w;
  return {w, r.lower / d};
}

}  // namespace vorn::sdf
