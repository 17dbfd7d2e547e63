// Distance trackers: the nearest segment (true, perpendicular or per channel) at a query
// point, widened by the point's moves and skipping segments their caches rule out.

#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"

namespace vorn::sdf {

namespace {

// Widens a kept distance by a move, away from zero (zero counts as negative).
inline void widen(SignedDist& d, double move) { d.distance += (d.distance > 0 ? 1.0 : -1.0) * move; }

}  // namespace

void perp_evaluate(PerpCache& cache, Coord2 point, const Segment* prev, const Segment* cur, const Segment* next,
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

void ChannelTracker::reset(Coord2 q) {
  double move = kMoveSlack * length(q - point);
  red.reset(move);
  green.reset(move);
  blue.reset(move);
  point = q;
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
