// Signed distances from a point to each segment kind, and their extension past the ends.

#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.roots.h"

namespace vorn::sdf {

namespace {

// +1 for a positive value, −1 otherwise (zero counts as negative).
inline double sgn(double v) { return v > 0 ? 1.0 : -1.0; }

// A quadratic's tangents at its ends (tangent_at 0 and 1) from the differences of its
// points, with the same fallback to p2 − p0.
inline Coord2 quad_tangent(Coord2 d, const Coord2* p) { return is_zero(d) ? p[2] - p[0] : d; }

// A cubic's tangents at its ends, with the fallbacks of tangent_at: p2 − p0 at the start,
// p3 − p1 at the end.
inline Coord2 cubic_start_tangent(const Coord2* p) {
  Coord2 d = p[1] - p[0];
  return is_zero(d) ? p[2] - p[0] : d;
}
inline Coord2 cubic_end_tangent(const Coord2* p) {
  Coord2 d = p[3] - p[2];
  return is_zero(d) ? p[3] - p[1] : d;
}

// The cubic's point minus the origin, its first and second derivatives at u, and one
// Newton step towards a stationary point of the squared distance.
struct CubicTerms {
  Coord2 qa, ab, br, as;
};
[[gnu::always_inline]] inline Coord2 cubic_qe(const CubicTerms& c, double u) {
  return c.qa + 3 * u * c.ab + 3 * u * u * c.br + u * u * u * c.as;
}
[[gnu::always_inline]] inline Coord2 cubic_d1(const CubicTerms& c, double u) {
  return 3 * c.ab + 6 * u * c.br + 3 * u * u * c.as;
}
[[gnu::always_inline]] inline double cubic_newton(const CubicTerms& c, double u) {
  Coord2 qe = cubic_qe(c, u);
  Coord2 d1 = cubic_d1(c, u);
  Coord2 d2 = 6 * c.br + 6 * u * c.as;
  return u - dot(qe, d1) / (dot(d1, d1) + dot(qe, d2));
}

}  // namespace

SignedDist LineSeg::distance_to(Coord2 q, double& t) const {
  Coord2 aq = q - p[0];
  Coord2 ab = p[1] - p[0];
  t = dot(aq, ab) / dot(ab, ab);
  Coord2 eq = (t > 0.5 ? p[1] : p[0]) - q;
  double e = length(eq);
  if (t > 0 && t < 1) {
    double l = length(ab);
    Coord2 n = l == 0 ? Coord2{0, -1} : Coord2{ab.y / l, -ab.x / l};
    double o = dot(n, aq);
    if (e > std::fabs(o)) return {o, 0};
  }
  return {sgn(cross(aq, ab)) * e, std::fabs(dot(unit(ab), unit(eq)))};
}

SignedDist QuadSeg::distance_to(Coord2 q, double& t) const {
  Coord2 qa = p[0] - q;
  Coord2 ab = p[1] - p[0];
  Coord2 br = p[2] - p[1] - ab;
  double u_roots[3];
  int n = roots::cubic(u_roots, dot(br, br), 3 * dot(ab, br), 2 * dot(ab, ab) + dot(qa, br), dot(qa, ab));

  Coord2 s = quad_tangent(ab, p);
  double best = sgn(cross(s, qa)) * length(qa);
  t = -dot(qa, s) / dot(s, s);

  Coord2 eq = p[2] - q;
  double de = length(eq);
  if (std::fabs(best) > de) {
    s = quad_tangent(p[2] - p[1], p);
    best = sgn(cross(s, eq)) * de;
    t = dot(q - p[1], s) / dot(s, s);
  }
  for (int i = 0; i < n; ++i) {
    double u = u_roots[i];
    if (!(u > 0 && u < 1)) continue;
    Coord2 qe = qa + 2 * u * ab + u * u * br;
    double d = length(qe);
    if (d <= std::fabs(best)) {
      best = sgn(cross(ab + u * br, qe)) * d;
      t = u;
    }
  }
  if (t >= 0 && t <= 1) return {best, 0};
  if (t < 0.5) return {best, std::fabs(dot(unit(quad_tangent(ab, p)), unit(qa)))};
  return {best, std::fabs(dot(unit(quad_tangent(p[2] - p[1], p)), unit(eq)))};
}

SignedDist CubicSeg::distance_to(Coord2 q, double& t) const {
  Coord2 qa = p[0] - q;
  Coord2 ab = p[1] - p[0];
  Coord2 br = p[2] - p[1] - ab;
  Coord2 as = (p[3] - p[2]) - (p[2] - p[1]) - br;

  Coord2 s = cubic_start_tangent(p);
  double best = sgn(cross(s, qa)) * length(qa);
  t = -dot(qa, s) / dot(s, s);

  Coord2 eq = p[3] - q;
  double de = length(eq);
  if (std::fabs(best) > de) {
    s = cubic_end_tangent(p);
    best = sgn(cross(s, eq)) * de;
    t = dot(s - eq, s) / dot(s, s);
  }

  const CubicTerms c{qa, ab, br, as};
  auto qe_at = [&](double u) { return cubic_qe(c, u); };
  auto d1_at = [&](double u) { return cubic_d1(c, u); };
  auto newton = [&](double u) { return cubic_newton(c, u); };

  // The five searches are independent: they step side by side so their divisions overlap,
  // and are then compared in start order.
  constexpr int kStarts = 5;
  double u[kStarts];
  bool inside[kStarts], moving[kStarts];
  for (int i = 0; i < kStarts; ++i) {
    u[i] = newton(i * 0.25);
    inside[i] = moving[i] = u[i] > 0 && u[i] < 1;
  }
  for (int step = 0; step < 3; ++step) {
    double next[kStarts];
    for (int i = 0; i < kStarts; ++i) next[i] = moving[i] ? newton(u[i]) : u[i];
    for (int i = 0; i < kStarts; ++i) {
      if (!moving[i]) continue;
      if (next[i] > 0 && next[i] < 1)
        u[i] = next[i];
      else
        moving[i] = false;
    }
  }
  for (int i = 0; i < kStarts; ++i) {
    if (!inside[i]) continue;
    Coord2 qe = qe_at(u[i]);
    double d = length(qe);
    if (d < std::fabs(best)) {
      best = sgn(cross(d1_at(u[i]), qe)) * d;
      t = u[i];
    }
  }
  if (t >= 0 && t <= 1) return {best, 0};
  if (t < 0.5) return {best, std::fabs(dot(unit(cubic_start_tangent(p)), unit(qa)))};
  return {best, std::fabs(dot(unit(cubic_end_tangent(p)), unit(eq)))};
}

void Segment::extend_past_ends(SignedDist& d, Coord2 q, double t) const {
  if (t < 0) {
    Coord2 s = unit(tangent_at(0));
    Coord2 aq = q - position_at(0);
    if (dot(aq, s) < 0) {
      double perp = cross(aq, s);
      if (std::fabs(d.distance) >= std::fabs(perp)) d = {perp, 0};
    }
  } else if (t > 1) {
    Coord2 s = unit(tangent_at(1));
    Coord2 aq = q - position_at(1);
    if (dot(aq, s) > 0) {
      double perp = cross(aq, s);
      if (std::fabs(d.distance) >= std::fabs(perp)) d = {perp, 0};
    }
  }
}

}  // namespace vorn::sdf
