// Distance trackers: the nearest segment (true, perpendicular or per channel) at a query
// point, widened by the point's moves and skipping segments their caches rule out.

#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"

namespace vorn::sdf {

namespace {

// An upper bound of kMoveSlack × |v| without the square root: relevance only grows with
// the move, so a segment that is not relevant for this bound is not relevant for the
// exact move either (and NaN stays NaN).
inline double move_bound(Coord2 v) { return kMoveSlack * ((std::fabs(v.x) + std::fabs(v.y)) * (1 + 1e-12)); }

// Widens a kept distance by a move, away from zero (zero counts as negative).
inline void widen(SignedDist& d, double move) { d.distance += (d.distance > 0 ? 1.0 : -1.0) * move; }

// Steps shared by the perpendicular trackers once a segment is evaluated: the true
// distance and the perpendicular distances past its ends, fed to every channel given.
void evaluate_perp(PerpCache& cache, Coord2 point, const Segment* prev, const Segment* cur, const Segment* next,
                   PerpChannel* const* channels, int n) {
  double t;
  SignedDist d = cur->distance_to(point, t);
  for (int i = 0; i < n; ++i) channels[i]->add_true(cur, d, t);
  cache.point = point;
  cache.abs_distance = std::fabs(d.distance);

  if (!cache.framed) {
    cache.start = cur->position_at(0);
    cache.end = cur->position_at(1);
    cache.a_dir = unit_or_zero(cur->tangent_at(0));
    cache.b_dir = unit_or_zero(cur->tangent_at(1));
    Coord2 prev_dir = unit_or_zero(prev->tangent_at(1));
    Coord2 next_dir = unit_or_zero(next->tangent_at(0));
    cache.start_axis = unit_or_zero(prev_dir + cache.a_dir);
    cache.end_axis = unit_or_zero(cache.b_dir + next_dir);
    cache.framed = true;
  }
  Coord2 ap = point - cache.start;
  Coord2 bp = point - cache.end;
  Coord2 a_dir = cache.a_dir;
  Coord2 b_dir = cache.b_dir;
  double start_domain = dot(ap, cache.start_axis);
  double end_domain = -dot(bp, cache.end_axis);

  if (start_domain > 0) {
    double v = d.distance;
    if (perp_distance(v, ap, -a_dir)) {
      v = -v;
      for (int i = 0; i < n; ++i) channels[i]->add_perp(v);
    }
    cache.start_perp = v;
  }
  if (end_domain > 0) {
    double v = d.distance;
    if (perp_distance(v, bp, b_dir))
      for (int i = 0; i < n; ++i) channels[i]->add_perp(v);
    cache.end_perp = v;
  }
  cache.start_domain = start_domain;
  cache.end_domain = end_domain;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// True tracker

void TrueTracker::reset(Coord2 q) {
  widen(nearest, kMoveSlack * length(q - point));
  point = q;
}

void TrueTracker::add(TrueCache& cache, const Segment*, const Segment* cur, const Segment*) {
  double bound = cache.abs_distance - kMoveSlack * length(point - cache.point);
  if (std::fabs(nearest.distance) < bound) return;
  double t;
  SignedDist d = cur->distance_to(point, t);
  if (signed_dist_less(d, nearest)) nearest = d;
  cache.point = point;
  cache.abs_distance = std::fabs(d.distance);
}

void TrueTracker::merge(const TrueTracker& other) {
  if (signed_dist_less(other.nearest, nearest)) nearest = other.nearest;
}

// ---------------------------------------------------------------------------------------
// Perpendicular channel

void PerpChannel::reset(double move) {
  widen(nearest, move);
  neg_perp = -std::fabs(nearest.distance);
  pos_perp = std::fabs(nearest.distance);
  near_segment = nullptr;
  near_param = 0;
}

bool PerpChannel::relevant(const PerpCache& cache, const Segment*, Coord2 point) const {
  return relevant_by(cache, kMoveSlack * length(point - cache.point));
}

bool PerpChannel::relevant_by(const PerpCache& cache, double delta) const {
  if (std::fabs(nearest.distance) >= cache.abs_distance - delta) return true;
  if (std::fabs(cache.start_domain) < delta) return true;
  if (std::fabs(cache.end_domain) < delta) return true;
  if (cache.start_domain > 0) {
    if (cache.start_perp < 0 ? neg_perp <= cache.start_perp + delta : pos_perp >= cache.start_perp - delta)
      return true;
  }
  if (cache.end_domain > 0) {
    if (cache.end_perp < 0 ? neg_perp <= cache.end_perp + delta : pos_perp >= cache.end_perp - delta) return true;
  }
  return false;
}

void PerpChannel::add_true(const Segment* segment, SignedDist d, double t) {
  if (signed_dist_less(d, nearest)) {
    nearest = d;
    near_segment = segment;
    near_param = t;
  }
}

void PerpChannel::add_perp(double v) {
  if (v <= 0 && v > neg_perp) neg_perp = v;
  if (v >= 0 && v < pos_perp) pos_perp = v;
}

void PerpChannel::merge(const PerpChannel& other) {
  if (signed_dist_less(other.nearest, nearest)) {
    nearest = other.nearest;
    near_segment = other.near_segment;
    near_param = other.near_param;
  }
  if (other.neg_perp > neg_perp) neg_perp = other.neg_perp;
  if (other.pos_perp < pos_perp) pos_perp = other.pos_perp;
}

double PerpChannel::compute(Coord2 point) const {
  double m = nearest.distance < 0 ? neg_perp : pos_perp;
  if (near_segment) {
    SignedDist d = nearest;
    near_segment->extend_past_ends(d, point, near_param);
    if (std::fabs(d.distance) < std::fabs(m)) m = d.distance;
  }
  return m;
}

bool perp_distance(double& value, Coord2 ep, Coord2 dir) {
  double ts = ep.x * dir.x + ep.y * dir.y;
  if (ts > 0) {
    double perp = ep.x * dir.y - ep.y * dir.x;
    if (std::fabs(perp) < std::fabs(value)) {
      value = perp;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Perpendicular trackers

void PerpTracker::reset(Coord2 q) {
  channel.reset(kMoveSlack * length(q - point));
  point = q;
}

void PerpTracker::add(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next) {
  Coord2 moved = point - cache.point;
  if (!channel.relevant_by(cache, move_bound(moved))) return;
  if (!channel.relevant_by(cache, kMoveSlack * length(moved))) return;
  PerpChannel* const channels[1] = {&channel};
  evaluate_perp(cache, point, prev, cur, next, channels, 1);
}

void ChannelTracker::reset(Coord2 q) {
  double move = kMoveSlack * length(q - point);
  red.reset(move);
  green.reset(move);
  blue.reset(move);
  point = q;
}

void ChannelTracker::add(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next) {
  ChannelMask c = cur->color;
  PerpChannel* channels[3];
  int n = 0;
  if (c & kRed) channels[n++] = &red;
  if (c & kGreen) channels[n++] = &green;
  if (c & kBlue) channels[n++] = &blue;
  if (n == 0) return;
  Coord2 moved = point - cache.point;
  const double bound = move_bound(moved);
  bool any = false;
  for (int i = 0; i < n && !any; ++i) any = channels[i]->relevant_by(cache, bound);
  if (!any) return;
  const double delta = kMoveSlack * length(moved);
  any = false;
  for (int i = 0; i < n && !any; ++i) any = channels[i]->relevant_by(cache, delta);
  if (!any) return;
  evaluate_perp(cache, point, prev, cur, next, channels, n);
}

void ChannelTracker::merge(const ChannelTracker& other) {
  red.merge(other.red);
  green.merge(other.green);
  blue.merge(other.blue);
}

SignedDist ChannelTracker::true_distance() const {
  SignedDist d = red.nearest;
  if (signed_dist_less(green.nearest, d)) d = green.nearest;
  if (signed_dist_less(blue.nearest, d)) d = blue.nearest;
  return d;
}

}  // namespace vorn::sdf
