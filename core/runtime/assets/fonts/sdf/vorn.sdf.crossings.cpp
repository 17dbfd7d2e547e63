// Crossings of segments with horizontal lines, rows of running winding numbers.

#include <algorithm>
#include <cmath>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf {

int LineSeg::crossings(double y, double x[3], int dir[3]) const {
  if ((p[0].y <= y && y < p[1].y) || (p[1].y <= y && y < p[0].y)) {
    double t = (y - p[0].y) / (p[1].y - p[0].y);
    x[0] = lerp(p[0].x, p[1].x, t);
    dir[0] = p[1].y > p[0].y ? 1 : -1;
    return 1;
  }
  return 0;
}

int QuadSeg::crossings(double y, double x[3], int dir[3]) const {
  int n = 0;
  int next = y > p[0].y ? 1 : -1;
  x[0] = p[0].x;
  if (p[0].y == y) {
    if (p[0].y < p[1].y || (p[0].y == p[1].y && p[0].y < p[2].y)) {
      dir[0] = 1;
      n = 1;
    } else {
      next = 1;
    }
  }
  Coord2 ab = p[1] - p[0];
  Coord2 br = p[2] - p[1] - ab;
  double r[2];
  int count = quadratic_roots(r, br.y, 2 * ab.y, p[0].y - y);
  if (count == 2 && r[0] > r[1]) std::swap(r[0], r[1]);
  for (int i = 0; i < count && n < 2; ++i) {
    double u = r[i];
    if (u >= 0 && u <= 1) {
      x[n] = p[0].x + 2 * u * ab.x + u * u * br.x;
      if (next * (ab.y + u * br.y) >= 0) {
        dir[n] = next;
        ++n;
        next = -next;
      }
    }
  }
  if (p[2].y == y) {
    if (next > 0 && n > 0) {
      --n;
      next = -1;
    }
    if ((p[2].y < p[1].y || (p[2].y == p[1].y && p[2].y < p[0].y)) && n < 2) {
      x[n] = p[2].x;
      if (next < 0) {
        dir[n] = -1;
        ++n;
        next = 1;
      }
    }
  }
  if (next != (y >= p[2].y ? 1 : -1)) {
    if (n > 0) return n - 1;
    if (std::fabs(p[2].y - y) < std::fabs(p[0].y - y)) x[n] = p[2].x;
    dir[n] = next;
    return n + 1;
  }
  return n;
}

int CubicSeg::crossings(double y, double x[3], int dir[3]) const {
  int n = 0;
  int next = y > p[0].y ? 1 : -1;
  x[0] = p[0].x;
  if (p[0].y == y) {
    if (p[0].y < p[1].y || (p[0].y == p[1].y && (p[0].y < p[2].y || (p[0].y == p[2].y && p[0].y < p[3].y)))) {
      dir[0] = 1;
      n = 1;
    } else {
      next = 1;
    }
  }
  Coord2 ab = p[1] - p[0];
  Coord2 br = p[2] - p[1] - ab;
  Coord2 as = (p[3] - p[2]) - (p[2] - p[1]) - br;
  double r[3];
  int count = cubic_roots(r, as.y, 3 * br.y, 3 * ab.y, p[0].y - y);
  for (int i = 1; i < count; ++i)
    for (int k = i; k > 0 && r[k - 1] > r[k]; --k) std::swap(r[k - 1], r[k]);
  for (int i = 0; i < count && n < 3; ++i) {
    double u = r[i];
    if (u >= 0 && u <= 1) {
      x[n] = p[0].x + 3 * u * ab.x + 3 * u * u * br.x + u * u * u * as.x;
      if (next * (ab.y + 2 * u * br.y + u * u * as.y) >= 0) {
        dir[n] = next;
        ++n;
        next = -next;
      }
    }
  }
  if (p[3].y == y) {
    if (next > 0 && n > 0) {
      --n;
      next = -1;
    }
    if ((p[3].y < p[2].y || (p[3].y == p[2].y && (p[3].y < p[1].y || (p[3].y == p[1].y && p[3].y < p[0].y)))) && n < 3) {
      x[n] = p[3].x;
      if (next < 0) {
        dir[n] = -1;
        ++n;
        next = 1;
      }
    }
  }
  if (next != (y >= p[3].y ? 1 : -1)) {
    if (n > 0) return n - 1;
    if (std::fabs(p[3].y - y) < std::fabs(p[0].y - y)) x[n] = p[3].x;
    dir[n] = next;
    return n + 1;
  }
  return n;
}

// ---------------------------------------------------------------------------------------
// Rows

void GlyphOutline::crossings_at(CrossingRow& row, double y) const {
  std::vector<Crossing> hits;
  for (const OutlineLoop& loop : loops)
    for (const OwnedSegment& s : loop.segments) {
      if (!s) continue;
      double x[3];
      int dir[3];
      int n = s->crossings(y, x, dir);
      for (int i = 0; i < n; ++i) hits.push_back({x[i], dir[i]});
    }
  row.set_hits(std::move(hits));
}

namespace {

void prepare(CrossingRow& row) {
  row.cursor = 0;
  if (row.hits.empty()) return;
  std::sort(row.hits.begin(), row.hits.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
  i32 sum = 0;
  for (Crossing& h : row.hits) {
    sum += h.dir;
    h.dir = sum;
  }
}

}  // namespace

void CrossingRow::set_hits(std::vector<Crossing>&& h) {
  hits = std::move(h);
  prepare(*this);
}

void CrossingRow::set_hits(const std::vector<Crossing>& h) {
  hits = h;
  prepare(*this);
}

int CrossingRow::locate(double x) {
  int n = (int)hits.size();
  if (n == 0) return -1;
  int c = cursor;
  if (c < 0) c = 0;
  if (c >= n) c = n - 1;
  while (c >= 0 && hits[c].x > x) --c;
  if (c < 0) {
    cursor = 0;
    return -1;
  }
  while (c + 1 < n && hits[c + 1].x <= x) ++c;
  cursor = c;
  return c;
}

int CrossingRow::winding_at(double x) {
  int i = locate(x);
  return i < 0 ? 0 : hits[i].dir;
}

bool winding_inside(int w, i32 rule) {
  switch (rule) {
    case kNonZero: return w != 0;
    case kOdd: return (w & 1) != 0;
    case kPositive: return w > 0;
    case kNegative: return w < 0;
    default: return false;
  }
}

bool CrossingRow::inside(double x, i32 rule) { return winding_inside(winding_at(x), rule); }

double CrossingRow::agreement(const CrossingRow& a, const CrossingRow& b, double x0, double x1, i32 rule) {
  size_t ia = 0, ib = 0;
  bool sa = false, sb = false;
  auto next_a = [&] { return ia < a.hits.size() ? a.hits[ia].x : x1; };
  auto next_b = [&] { return ib < b.hits.size() ? b.hits[ib].x : x1; };
  // Advances the row(s) whose next x is m.
  auto advance = [&](double m) {
    if (ia < a.hits.size() && a.hits[ia].x == m) {
      sa = winding_inside(a.hits[ia].dir, rule);
      ++ia;
    }
    if (ib < b.hits.size() && b.hits[ib].x == m) {
      sb = winding_inside(b.hits[ib].dir, rule);
      ++ib;
    }
  };
  while ((next_a() < x0 && ia < a.hits.size()) || (next_b() < x0 && ib < b.hits.size())) {
    double na = next_a(), nb = next_b();
    advance(na < nb ? na : nb);
  }
  double total = 0;
  double p = x0;
  while ((x1 > next_a() && ia < a.hits.size()) || (x1 > next_b() && ib < b.hits.size())) {
    double na = next_a(), nb = next_b();
    double m = na < nb ? na : nb;
    if (sa == sb) total += m - p;
    advance(m);
    p = m;
  }
  if (sa == sb) total += x1 - p;
  return total;
}

}  // namespace vorn::sdf
