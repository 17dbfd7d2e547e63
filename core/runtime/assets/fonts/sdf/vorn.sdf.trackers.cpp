// Distance trackers: the nearest segment (true, perpendicular or per channel) at a query
// point, widened by the point's moves and skipping segments their caches rule out.

#include <algorithm>
#include <cfloat>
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

  if (!cache.framed) frame_segment(cache, prev, cur, next);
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

void frame_segment(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next) {
  cache.start = cur->position_at(0);
  cache.end = cur->position_at(1);
  cache.a_dir = unit_or_zero(cur->tangent_at(0));
  cache.b_dir = unit_or_zero(cur->tangent_at(1));
  Coord2 prev_dir = unit_or_zero(prev->tangent_at(1));
  Coord2 next_dir = unit_or_zero(next->tangent_at(0));
  cache.start_axis = unit_or_zero(prev_dir + cache.a_dir);
  cache.end_axis = unit_or_zero(cache.b_dir + next_dir);
  const Coord2* p = cur->points();
  Box b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i <= cur->degree(); ++i) {
    b.left = std::min(b.left, p[i].x);
    b.bottom = std::min(b.bottom, p[i].y);
    b.right = std::max(b.right, p[i].x);
    b.top = std::max(b.top, p[i].y);
  }
  cache.box = b;
  // The distance functions add up terms no larger than the point's offset from the start
  // plus a few dozen times the box's size (the cubic's differences), each rounded once.
  cache.box_slack = 32 * ((b.right - b.left) + (b.top - b.bottom)) + std::fabs(b.left) + std::fabs(b.right) +
                    std::fabs(b.bottom) + std::fabs(b.top);
  cache.framed = true;
}

// The distance of the segment is at least floor > reach, so perp_evaluate would offer the
// channels nothing from it but the perpendicular distances that replace it: those of
// magnitude below |distance|. Of these a channel only takes one of magnitude below reach
// (add_perp keeps v in (neg_perp, 0] or [0, pos_perp), both within reach), and every such
// one replaces the distance.
void perp_evaluate_far(PerpCache& cache, Coord2 point, double floor, double reach, PerpChannel* const* channels,
                       int n) {
  Coord2 ap = point - cache.start;
  Coord2 bp = point - cache.end;
  double start_domain = dot(ap, cache.start_axis);
  double end_domain = -dot(bp, cache.end_axis);
  if (start_domain > 0) {
    double v = reach;
    double kept = 0;  // 0: always worth a new look
    if (perp_distance(v, ap, -cache.a_dir)) {
      v = -v;
      for (int i = 0; i < n; ++i) channels[i]->add_perp(v);
      kept = v;
    }
    cache.start_perp = kept;
  }
  if (end_domain > 0) {
    double v = reach;
    double kept = 0;
    if (perp_distance(v, bp, cache.b_dir)) {
      for (int i = 0; i < n; ++i) channels[i]->add_perp(v);
      kept = v;
    }
    cache.end_perp = kept;
  }
  cache.start_domain = start_domain;
  cache.end_domain = end_domain;
  cache.point = point;
  cache.abs_distance = floor;
}

// ---------------------------------------------------------------------------------------
// Segment grid

void SegmentGrid::build(std::vector<PerpCache>& caches, const std::vector<ProbeSlot>& slots, Box region, int gx,
                        int gy) {
  cols = rows = 0;
  if (gx <= 0 || gy <= 0) return;
  // Coarser cells for outlines with very many segments, none past kMaxGridEntries.
  while ((u64)gx * (u64)gy * slots.size() > kMaxGridEntries && (gx > 1 || gy > 1)) {
    gx = (gx + 1) / 2;
    gy = (gy + 1) / 2;
  }
  double w = region.right - region.left, h = region.top - region.bottom;
  if ((u64)gx * (u64)gy * slots.size() > kMaxGridEntries) return;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return;
  area = region;
  cell_w = w / gx;
  cell_h = h / gy;
  // Rounding allowance of a gap, in outline units.
  slack = 1e-6 * (cell_w + cell_h) + 1e-12 * (std::fabs(region.left) + std::fabs(region.right) +
                                              std::fabs(region.bottom) + std::fabs(region.top));
  kept_reach = std::max(w, h);
  std::vector<double>& factor = factors;
  factor.assign(slots.size(), 0);
  boxes.assign(slots.size(), Box{0, 0, 0, 0});
  colours.assign(slots.size(), 0);
  for (size_t i = 0; i < slots.size(); ++i) {
    const ProbeSlot& s = slots[i];
    PerpCache& c = caches[s.cache];
    if (!c.framed) frame_segment(c, s.prev, s.cur, s.next);
    double cos_a = std::min(dot(c.start_axis, c.a_dir), dot(c.end_axis, c.b_dir));
    factor[i] = cos_a > 1e-3 ? cos_a / 1.001 : 0;  // 0: counts at any gap
    boxes[i] = c.box;
    colours[i] = (u8)(s.cur->color & kWhite);
  }
  size_t cells = (size_t)gx * (size_t)gy;
  first.assign(cells + 1, 0);
  reaches.clear();
  slot_of.clear();
  std::vector<std::pair<double, u32>> list(slots.size());
  for (int iy = 0; iy < gy; ++iy) {
    double y0 = region.bottom + iy * cell_h, y1 = region.bottom + (iy + 1) * cell_h;
    for (int ix = 0; ix < gx; ++ix) {
      double x0 = region.left + ix * cell_w, x1 = region.left + (ix + 1) * cell_w;
      for (size_t i = 0; i < slots.size(); ++i) {
        const Box& b = caches[slots[i].cache].box;
        double dx = std::max(std::max(b.left - x1, x0 - b.right), 0.0);
        double dy = std::max(std::max(b.bottom - y1, y0 - b.top), 0.0);
        double r = std::sqrt(dx * dx + dy * dy) * (1 - 1e-6) * factor[i] - slack;
        list[i] = {r == r ? r : -DBL_MAX, (u32)i};
      }
      auto kept = std::partition(list.begin(), list.end(), [&](const auto& e) { return e.first <= kept_reach; });
      std::sort(list.begin(), kept);
      for (auto it = list.begin(); it != kept; ++it) {
        reaches.push_back(it->first);
        slot_of.push_back(it->second);
      }
      first[(size_t)iy * gx + ix + 1] = (u32)reaches.size();
    }
  }
  cols = gx;
  rows = gy;
}

int SegmentGrid::cell_at(Coord2 p, double reach) const {
  if (!(reach <= kept_reach)) return -1;
  double fx = (p.x - area.left) / cell_w, fy = (p.y - area.bottom) / cell_h;
  if (!(fx >= 0 && fx < cols && fy >= 0 && fy < rows)) return -1;
  return (int)fy * cols + (int)fx;
}

void SegmentGrid::mark(int cell, Coord2 p, const double* reach, u64* marks) const {
  double most = reach[kWhite];
  for (u32 i = first[(size_t)cell], e = first[(size_t)cell + 1]; i < e && reaches[i] <= most; ++i) {
    u32 k = slot_of[i];
    const Box& b = boxes[k];
    double dx = std::max(std::max(b.left - p.x, p.x - b.right), 0.0);
    double dy = std::max(std::max(b.bottom - p.y, p.y - b.top), 0.0);
    double r = std::sqrt(dx * dx + dy * dy) * (1 - 1e-6) * factors[k] - slack;
    if (!(r > reach[colours[k]])) marks[k >> 6] |= u64(1) << (k & 63);
  }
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

// After a reset every channel keeps distances within |nearest|: that is the reach.
void PerpTracker::reset(Coord2 q) {
  channel.reset(kMoveSlack * length(q - point));
  point = q;
  reach = plain ? DBL_MAX : std::fabs(channel.nearest.distance);
}

void ChannelTracker::reset(Coord2 q) {
  double move = kMoveSlack * length(q - point);
  red.reset(move);
  green.reset(move);
  blue.reset(move);
  point = q;
  double r = std::fabs(red.nearest.distance), g = std::fabs(green.nearest.distance),
         b = std::fabs(blue.nearest.distance);
  bool all = plain;
  reach_of[kBlack] = 0;
  reach_of[kRed] = all ? DBL_MAX : r;
  reach_of[kGreen] = all ? DBL_MAX : g;
  reach_of[kYellow] = all ? DBL_MAX : std::max(r, g);
  reach_of[kBlue] = all ? DBL_MAX : b;
  reach_of[kMagenta] = all ? DBL_MAX : std::max(r, b);
  reach_of[kCyan] = all ? DBL_MAX : std::max(g, b);
  reach_of[kWhite] = all ? DBL_MAX : std::max(r, std::max(g, b));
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
