// Outline preparation: closure check, loop orientation, tidying, bounds and mitres.

#include <algorithm>
#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf {

int GlyphOutline::segment_count() const {
  int n = 0;
  for (const OutlineLoop& l : loops) n += (int)l.segments.size();
  return n;
}

bool GlyphOutline::check_closed() const {
  for (const OutlineLoop& loop : loops) {
    if (loop.segments.empty()) continue;
    const OwnedSegment& last = loop.segments.back();
    if (!last) return false;
    Coord2 corner = last->position_at(1);
    for (const OwnedSegment& s : loop.segments) {
      if (!s) return false;
      if (s->position_at(0) != corner) return false;
      corner = s->position_at(1);
    }
  }
  return true;
}

namespace {

struct LoopHit {
  double x;
  int dir;
  int loop;
};

}  // namespace

void GlyphOutline::orient_loops() {
  const double ratio = (std::sqrt(5.0) - 1) * 0.5;
  std::vector<int> orientation(loops.size(), 0);
  std::vector<LoopHit> hits;
  for (size_t i = 0; i < loops.size(); ++i) {
    const OutlineLoop& loop = loops[i];
    if (loop.segments.empty() || orientation[i] != 0 || loop.has_empty_slot()) continue;
    double y0 = loop.segments[0]->position_at(0).y;
    double y1 = y0;
    for (size_t k = 0; y1 == y0 && k < loop.segments.size(); ++k) y1 = loop.segments[k]->position_at(1).y;
    for (size_t k = 0; y1 == y0 && k < loop.segments.size(); ++k) y1 = loop.segments[k]->position_at(ratio).y;
    double y = y0 * (1 - ratio) + y1 * ratio;

    for (size_t j = 0; j < loops.size(); ++j)
      for (const OwnedSegment& s : loops[j].segments) {
        if (!s) continue;
        double x[3];
        int dir[3];
        int n = s->crossings(y, x, dir);
        for (int k = 0; k < n; ++k) hits.push_back({x[k], dir[k], (int)j});
      }
    if (hits.empty()) continue;
    std::sort(hits.begin(), hits.end(), [](const LoopHit& a, const LoopHit& b) { return a.x < b.x; });
    for (size_t k = 1; k < hits.size(); ++k)
      if (hits[k].x == hits[k - 1].x) hits[k].dir = hits[k - 1].dir = 0;
    for (size_t k = 0; k < hits.size(); ++k) {
      if (hits[k].dir == 0) continue;
      bool up = hits[k].dir > 0;
      bool odd = (k & 1) != 0;
      orientation[hits[k].loop] += 2 * (int)(up != odd) - 1;
    }
    hits.clear();
  }
  for (size_t i = 0; i < loops.size(); ++i)
    if (orientation[i] < 0) loops[i].flip();
}

// ---------------------------------------------------------------------------------------
// Corner order and tidying

void reduce_degenerate(Coord2* p, int& degree) {
  if (degree == 3) {
    if ((p[1] == p[0] || p[1] == p[3]) && (p[2] == p[0] || p[2] == p[3])) {
      p[1] = p[3];
      degree = 1;
    }
  } else if (degree == 2) {
    if (p[1] == p[0] || p[1] == p[2]) {
      p[1] = p[2];
      degree = 1;
    }
  }
  if (degree == 1 && p[0] == p[1]) degree = 0;
}

namespace {

inline int sign_of(double v) { return (v > 0) - (v < 0); }

}  // namespace

int corner_order(const Coord2* c, int before, int after) {
  if (before <= 0 || after <= 0) return 0;
  Coord2 a1 = c[-1] - c[0];
  Coord2 b1 = c[1] - c[0];
  Coord2 a2{}, b2{}, a3{}, b3{};
  if (before >= 2) a2 = c[-2] - c[-1] - a1;
  if (after >= 2) b2 = c[2] - c[1] - b1;
  if (before >= 3) {
    a3 = c[-3] - c[-2] - (c[-2] - c[-1]) - a2;
    a2 = 3 * a2;
  }
  if (after >= 3) {
    b3 = c[3] - c[2] - (c[2] - c[1]) - b2;
    b2 = 3 * b2;
  }
  a1 = (double)before * a1;
  b1 = (double)after * b1;

  if (!is_zero(a1) && !is_zero(b1)) {
    double as = length(a1), bs = length(b1);
    double v = as * cross(a1, b2) + bs * cross(a2, b1);
    if (v != 0) return sign_of(v);
    v = as * as * cross(a1, b3) + as * bs * cross(a2, b2) + bs * bs * cross(a3, b1);
    if (v != 0) return sign_of(v);
    v = as * cross(a2, b3) + bs * cross(a3, b2);
    if (v != 0) return sign_of(v);
    return sign_of(cross(a3, b3));
  }
  int s = 1;
  if (!is_zero(a1) && is_zero(b1)) {
    s = -1;
    b1 = a1;
    std::swap(a2, b2);
    std::swap(a3, b3);
  }
  if (!is_zero(b1)) {
    double vs[4] = {cross(a3, b1), cross(a2, b2), cross(a3, b2), cross(a2, b3)};
    for (double v : vs)
      if (v != 0) return sign_of(v) * s;
    return s * sign_of(cross(a3, b3));
  }
  double v = std::sqrt(length(a2)) * cross(a2, b3) + std::sqrt(length(b2)) * cross(a3, b2);
  if (v != 0) return sign_of(v);
  return sign_of(cross(a3, b3));
}

int segment_order(const Segment& a, const Segment& b) {
  int da = a.degree(), db = b.degree();
  if (da < 1 || da > 3 || db < 1 || db > 3) return 0;
  Coord2 pa[4], pb[4];
  for (int i = 0; i <= da; ++i) pa[i] = a.points()[i];
  for (int i = 0; i <= db; ++i) pb[i] = b.points()[i];
  if (pa[da] != pb[0]) return 0;
  reduce_degenerate(pa, da);
  reduce_degenerate(pb, db);
  Coord2 row[8];
  int k = 0;
  for (int i = 0; i < da; ++i) row[k++] = pa[i];
  for (int i = 0; i <= db; ++i) row[k++] = pb[i];
  return corner_order(row + da, da, db);
}

namespace {

void nudge_at_corner(OwnedSegment& slot, bool at_end, Coord2 v) {
  int d = slot->degree();
  if (d == 1) return;
  if (d == 2) slot = static_cast<QuadSeg*>(slot.get())->to_cubic();
  if (slot->degree() != 3) return;
  Coord2* p = slot->points();
  if (at_end)
    p[2] += v * length(p[2] - p[3]);
  else
    p[1] += v * length(p[1] - p[0]);
}

}  // namespace

void GlyphOutline::tidy() {
  for (OutlineLoop& loop : loops) {
    size_t n = loop.segments.size();
    if (n == 0) continue;
    if (n == 1) {
      if (!loop.segments[0]) continue;
      OwnedSegment a, b, c;
      loop.segments[0]->split3(a, b, c);
      loop.segments.clear();
      loop.add(std::move(a));
      loop.add(std::move(b));
      loop.add(std::move(c));
      continue;
    }
    for (size_t k = 0; k < n; ++k) {
      OwnedSegment& prev = loop.segments[k == 0 ? n - 1 : k - 1];
      OwnedSegment& cur = loop.segments[k];
      if (!prev || !cur) continue;
      Coord2 a = unit(prev->tangent_at(1));
      Coord2 b = unit(cur->tangent_at(0));
      if (dot(a, b) < kNearlyOpposite) {
        Coord2 ax = kNudge * unit(b - a);
        if (segment_order(*prev, *cur) < 0) ax = -ax;
        nudge_at_corner(prev, true, {-ax.y, ax.x});
        nudge_at_corner(cur, false, {ax.y, -ax.x});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Loops

int OutlineLoop::area_sign() const {
  size_t n = segments.size();
  if (n == 0 || has_empty_slot()) return 0;
  Coord2 pts[4];
  std::vector<Coord2> many;
  const Coord2* p = pts;
  size_t count = 0;
  if (n == 1) {
    pts[0] = segments[0]->position_at(0);
    pts[1] = segments[0]->position_at(0.3333333333333333);
    pts[2] = segments[0]->position_at(0.6666666666666666);
    count = 3;
  } else if (n == 2) {
    pts[0] = segments[0]->position_at(0);
    pts[1] = segments[0]->position_at(0.5);
    pts[2] = segments[1]->position_at(0);
    pts[3] = segments[1]->position_at(0.5);
    count = 4;
  } else {
    many.reserve(n);
    for (const OwnedSegment& s : segments) many.push_back(s->position_at(0));
    p = many.data();
    count = n;
  }
  double sum = 0;
  Coord2 prev = p[count - 1];
  for (size_t i = 0; i < count; ++i) {
    sum += (p[i].x - prev.x) * (prev.y + p[i].y);
    prev = p[i];
  }
  return (sum > 0) - (sum < 0);
}

void OutlineLoop::flip() {
  std::reverse(segments.begin(), segments.end());
  for (OwnedSegment& s : segments)
    if (s) s->flip();
}

void OutlineLoop::extend_box(Box& box) const {
  for (const OwnedSegment& s : segments)
    if (s) s->extend_box(box.left, box.bottom, box.right, box.top);
}

void OutlineLoop::extend_box_mitres(Box& box, double border, double mitre_limit, int polarity) const {
  if (segments.empty() || has_empty_slot()) return;
  Coord2 prev = unit_or_zero(segments.back()->tangent_at(1));
  for (const OwnedSegment& s : segments) {
    Coord2 d = -unit_or_zero(s->tangent_at(0));
    if (polarity * cross(prev, d) >= 0) {
      double q = 0.5 * (1 - dot(prev, d));
      double mitre = q <= 0 ? mitre_limit : std::min(mitre_limit, 1 / std::sqrt(q));
      Coord2 p = s->position_at(0) + border * mitre * unit_or_zero(prev + d);
      if (p.x < box.left) box.left = p.x;
      if (p.y < box.bottom) box.bottom = p.y;
      if (p.x > box.right) box.right = p.x;
      if (p.y > box.top) box.top = p.y;
    }
    prev = unit_or_zero(s->tangent_at(1));
  }
}

void GlyphOutline::extend_box(Box& box) const {
  for (const OutlineLoop& l : loops) l.extend_box(box);
}

void GlyphOutline::extend_box_mitres(Box& box, double border, double mitre_limit, int polarity) const {
  for (const OutlineLoop& l : loops) l.extend_box_mitres(box, border, mitre_limit, polarity);
}

Box GlyphOutline::bounding_box(double border, double mitre_limit, int polarity) const {
  Box box{kBoxEmpty, kBoxEmpty, -kBoxEmpty, -kBoxEmpty};
  extend_box(box);
  if (border > 0) {
    box.left -= border;
    box.bottom -= border;
    box.right += border;
    box.top += border;
    if (mitre_limit > 0) extend_box_mitres(box, border, mitre_limit, polarity);
  }
  return box;
}

}  // namespace vorn::sdf
