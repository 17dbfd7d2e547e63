// Edge colouring: channels change at sharp corners so that the median keeps them.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf {

namespace {

constexpr ChannelMask kSeedColors[3] = {kCyan, kMagenta, kYellow};
constexpr ChannelMask kGraphColors[3] = {kYellow, kCyan, kMagenta};
constexpr int kFirstFree[8] = {-1, 0, 1, 0, 2, 2, 1, 0};
constexpr int kMaxForcedTries = 15;

// Indices of the segments of a loop that start at a corner.
void detect_corners(const OutlineLoop& loop, double threshold, std::vector<int>& corners) {
  corners.clear();
  Coord2 prev = loop.segments.back()->tangent_at(1);
  for (size_t k = 0; k < loop.segments.size(); ++k) {
    const Segment& s = *loop.segments[k];
    if (is_corner(unit(prev), unit(s.tangent_at(0)), threshold)) corners.push_back((int)k);
    prev = s.tangent_at(1);
  }
}

// Splits a loop of one or two segments whose corner starts segment c0 into thirds:
// A1 A2 A3 (the corner segment), then B1 B2 B3 (the other one) when there are two.
void split_loop_thirds(OutlineLoop& loop, int c0, OwnedSegment parts[6]) {
  size_t n = loop.segments.size();
  loop.segments[c0]->split3(parts[0], parts[1], parts[2]);
  if (n == 2) loop.segments[(c0 + 1) % 2]->split3(parts[3], parts[4], parts[5]);
}

void rebuild_loop(OutlineLoop& loop, OwnedSegment parts[6], int count) {
  loop.segments.clear();
  for (int i = 0; i < count; ++i) loop.add(std::move(parts[i]));
}

}  // namespace

int seed_take3(u64& seed) {
  int v = (int)(seed % 3);
  seed /= 3;
  return v;
}

int seed_take2(u64& seed) {
  int v = (int)(seed & 1);
  seed >>= 1;
  return v;
}

ChannelMask first_color(u64& seed) { return kSeedColors[seed_take3(seed)]; }

bool is_corner(Coord2 a, Coord2 b, double threshold) { return dot(a, b) <= 0 || std::fabs(cross(a, b)) > threshold; }

void next_color(ChannelMask& color, u64& seed) {
  int s = color << (1 + seed_take2(seed));
  color = (s | (s >> 3)) & kWhite;
}

void next_color_avoiding(ChannelMask& color, u64& seed, ChannelMask banned) {
  ChannelMask c = color & banned;
  if (c == kRed || c == kGreen || c == kBlue)
    color = c ^ kWhite;
  else
    next_color(color, seed);
}

int third_of(int i, int n) { return (3 * i + 1) / n - 1; }

double estimate_length(const Segment& s) {
  double total = 0;
  Coord2 prev = s.position_at(0);
  for (int i = 1; i <= 4; ++i) {
    Coord2 cur = s.position_at(i * 0.25);
    total += length(cur - prev);
    prev = cur;
  }
  return total;
}

double segment_gap(const Segment& a, const Segment& b) {
  Coord2 a0 = a.position_at(0), a1 = a.position_at(1);
  Coord2 b0 = b.position_at(0), b1 = b.position_at(1);
  if (b0 == a0 || b0 == a1 || b1 == a0 || b1 == a1) return 0;
  double best = length(b.points()[0] - a.points()[0]);
  double t;
  for (int k = 0; k <= 16; ++k) {
    double d = std::fabs(a.distance_to(b.position_at(k * 0.0625), t).distance);
    if (d < best) best = d;
  }
  for (int k = 0; k <= 16; ++k) {
    double d = std::fabs(b.distance_to(a.position_at(k * 0.0625), t).distance);
    if (d < best) best = d;
  }
  return best;
}

double spline_gap(const std::vector<Segment*>& list, int a_start, int a_end, int b_start, int b_end) {
  if (a_end <= a_start || b_end <= b_start) return DBL_MAX;
  // Every distance that segment_gap takes is from a point of one curve to the other, so it
  // is at least the gap between their boxes: a pair whose boxes are no nearer than the best
  // so far cannot lower the minimum and is skipped.
  auto box_of = [](const Segment& s) {
    Box b{kBoxEmpty, kBoxEmpty, -kBoxEmpty, -kBoxEmpty};
    s.extend_box(b.left, b.bottom, b.right, b.top);
    return b;
  };
  std::vector<Box> b_boxes;
  b_boxes.reserve((size_t)(b_end - b_start));
  for (int j = b_start; j < b_end; ++j) b_boxes.push_back(box_of(*list[j]));
  double best = DBL_MAX;
  for (int i = a_start; i < a_end; ++i) {
    Box ab = box_of(*list[i]);
    for (int j = b_start; j < b_end; ++j) {
      const Box& bb = b_boxes[(size_t)(j - b_start)];
      double dx = std::max(0.0, std::max(ab.left - bb.right, bb.left - ab.right));
      double dy = std::max(0.0, std::max(ab.bottom - bb.top, bb.bottom - ab.top));
      if (std::sqrt(dx * dx + dy * dy) * (1 - 1e-9) >= best) continue;
      double g = segment_gap(*list[i], *list[j]);
      if (g < best) best = g;
      if (best == 0) return 0;
    }
  }
  return best;
}

void greedy_colors(int* colours, const int* adjacency, int m, u64& seed) {
  if (m <= 0) return;
  colours[0] = (seed_take3(seed) + 0) % 3;
  for (int i = 1; i < m; ++i) {
    int mask = 7;
    for (int j = 0; j < i; ++j)
      if (adjacency[i * m + j]) mask &= ~(1 << colours[j]);
    switch (mask) {
      case 0:
      case 1: colours[i] = 0; break;
      case 2: colours[i] = 1; break;
      case 3: colours[i] = seed_take2(seed); break;
      case 4: colours[i] = 2; break;
      case 5: colours[i] = seed_take2(seed) == 0 ? 2 : 0; break;
      case 6: colours[i] = 1 + seed_take2(seed); break;
      default: colours[i] = (seed_take3(seed) + i) % 3; break;
    }
  }
}

int free_colors(const int* colours, const int* row, int m) {
  int mask = 7;
  for (int k = 0; k < m; ++k)
    if (row[k]) mask &= ~(1 << colours[k]);
  return mask;
}

void link_and_recolor(int* colours, int* adjacency, int m, int i, int j) {
  adjacency[i * m + j] = adjacency[j * m + i] = 1;
  if (colours[i] != colours[j]) return;
  int mask = free_colors(colours, adjacency + j * m, m);
  if (mask != 0) {
    colours[j] = kFirstFree[mask];
    return;
  }
  std::vector<int> copy(colours, colours + m);
  copy[j] = kFirstFree[(~(1 << copy[i])) & 7];
  std::vector<int> queue;
  size_t head = 0;
  auto queue_conflicts = [&](int v) {
    for (int k = v + 1; k < m; ++k)
      if (adjacency[v * m + k] && copy[k] == copy[v]) queue.push_back(k);
    for (int k = 0; k < v; ++k)
      if (adjacency[v * m + k] && copy[k] == copy[v]) queue.push_back(k);
  };
  queue_conflicts(j);
  int counter = 0;
  while (head < queue.size() && counter <= kMaxForcedTries) {
    int v = queue[head++];
    int free = free_colors(copy.data(), adjacency + v * m, m);
    if (free != 0) {
      copy[v] = kFirstFree[free];
      continue;
    }
    do {
      copy[v] = counter % 3;
      ++counter;
    } while (adjacency[v * m + i] && copy[v] == copy[i]);
    queue_conflicts(v);
  }
  if (head >= queue.size()) {
    std::memcpy(colours, copy.data(), sizeof(int) * (size_t)m);
  } else {
    adjacency[i * m + j] = adjacency[j * m + i] = 0;
  }
}

// ---------------------------------------------------------------------------------------
// Graph strategy

namespace {

// Splines the graph strategy would make, counted without changing the outline.
void graph_size(const GlyphOutline& outline, double threshold, int& splines, int& segments) {
  splines = segments = 0;
  std::vector<int> corners;
  for (const OutlineLoop& loop : outline.loops) {
    if (loop.segments.empty()) continue;
    detect_corners(loop, threshold, corners);
    segments += (int)loop.segments.size();
    splines += corners.size() == 0 ? 1 : corners.size() == 1 ? 2 : (int)corners.size();
  }
}

}  // namespace

void assign_colors_graph(GlyphOutline& outline, double angle, u64 seed) {
  for (const OutlineLoop& loop : outline.loops)
    if (loop.has_empty_slot()) return;
  const double threshold = std::sin(angle);

  int planned_splines, planned_segments;
  graph_size(outline, threshold, planned_splines, planned_segments);
  if (planned_splines > kGraphMaxSplines || planned_segments > kGraphMaxSegments) {
    assign_colors_basic(outline, angle, seed);
    return;
  }

  std::vector<Segment*> list;
  std::vector<int> starts;
  std::vector<int> corners;
  for (OutlineLoop& loop : outline.loops) {
    if (loop.segments.empty()) continue;
    detect_corners(loop, threshold, corners);
    starts.push_back((int)list.size());
    int n = (int)loop.segments.size();
    if (corners.empty()) {
      for (OwnedSegment& s : loop.segments) list.push_back(s.get());
    } else if (corners.size() == 1 && n >= 3) {
      int c0 = corners[0];
      for (int i = 0; i < n; ++i) {
        if (i == n / 2) starts.push_back((int)list.size());
        Segment* s = loop.segments[(c0 + i) % n].get();
        if (third_of(i, n) != 0)
          list.push_back(s);
        else
          s->color = kWhite;
      }
    } else if (corners.size() == 1) {
      OwnedSegment parts[6];
      split_loop_thirds(loop, corners[0], parts);
      if (n == 1) {
        list.push_back(parts[0].get());
        parts[1]->color = kWhite;
        starts.push_back((int)list.size());
        list.push_back(parts[2].get());
      } else {
        list.push_back(parts[0].get());
        list.push_back(parts[1].get());
        parts[2]->color = kWhite;
        parts[3]->color = kWhite;
        starts.push_back((int)list.size());
        list.push_back(parts[4].get());
        list.push_back(parts[5].get());
      }
      rebuild_loop(loop, parts, n * 3);
    } else {
      int c0 = corners[0];
      size_t next_corner = 1;
      for (int i = 0; i < n; ++i) {
        int index = (c0 + i) % n;
        if (next_corner < corners.size() && corners[next_corner] == index) {
          starts.push_back((int)list.size());
          ++next_corner;
        }
        list.push_back(loop.segments[index].get());
      }
    }
  }
  starts.push_back((int)list.size());
  int m = (int)starts.size() - 1;
  if (m <= 0) return;

  std::vector<double> gap((size_t)m * m, 0.0);
  struct Pair {
    int i, j;
    double gap;
  };
  std::vector<Pair> pairs;
  pairs.reserve((size_t)m * (m - 1) / 2);
  for (int i = 0; i < m; ++i) {
    gap[(size_t)i * m + i] = -1;
    for (int j = i + 1; j < m; ++j) {
      double g = spline_gap(list, starts[i], starts[i + 1], starts[j], starts[j + 1]);
      gap[(size_t)i * m + j] = gap[(size_t)j * m + i] = g;
      pairs.push_back({i, j, g});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.gap < b.gap; });

  std::vector<int> adjacency((size_t)m * m, 0);
  size_t p = 0;
  for (; p < pairs.size() && pairs[p].gap == 0; ++p)
    adjacency[(size_t)pairs[p].i * m + pairs[p].j] = adjacency[(size_t)pairs[p].j * m + pairs[p].i] = 1;

  std::vector<int> colours(m, 0);
  greedy_colors(colours.data(), adjacency.data(), m, seed);
  for (; p < pairs.size(); ++p) link_and_recolor(colours.data(), adjacency.data(), m, pairs[p].i, pairs[p].j);

  for (int s = 0; s < m; ++s)
    for (int k = starts[s]; k < starts[s + 1]; ++k) list[k]->color = kGraphColors[colours[s]];
}

// ---------------------------------------------------------------------------------------
// Basic and weighted strategies

namespace {

// A loop with one corner: first colour, white, third colour by thirds.
void color_one_corner(OutlineLoop& loop, int c0, ChannelMask& color, u64& seed) {
  ChannelMask colours[3];
  next_color(color, seed);
  colours[0] = color;
  colours[1] = kWhite;
  next_color(color, seed);
  colours[2] = color;
  int n = (int)loop.segments.size();
  if (n >= 3) {
    for (int i = 0; i < n; ++i) loop.segments[(c0 + i) % n]->color = colours[1 + third_of(i, n)];
    return;
  }
  OwnedSegment parts[6];
  split_loop_thirds(loop, c0, parts);
  if (n == 1) {
    parts[0]->color = colours[0];
    parts[1]->color = colours[1];
    parts[2]->color = colours[2];
  } else {
    parts[0]->color = parts[1]->color = colours[0];
    parts[2]->color = parts[3]->color = colours[1];
    parts[4]->color = parts[5]->color = colours[2];
  }
  rebuild_loop(loop, parts, n * 3);
}

void color_no_corner(OutlineLoop& loop, ChannelMask& color, u64& seed) {
  next_color(color, seed);
  for (OwnedSegment& s : loop.segments) s->color = color;
}

}  // namespace

void assign_colors_basic(GlyphOutline& outline, double angle, u64 seed) {
  for (const OutlineLoop& loop : outline.loops)
    if (loop.has_empty_slot()) return;
  const double threshold = std::sin(angle);
  ChannelMask color = first_color(seed);
  std::vector<int> corners;
  for (OutlineLoop& loop : outline.loops) {
    if (loop.segments.empty()) continue;
    detect_corners(loop, threshold, corners);
    if (corners.empty()) {
      color_no_corner(loop, color, seed);
    } else if (corners.size() == 1) {
      color_one_corner(loop, corners[0], color, seed);
    } else {
      int n = (int)loop.segments.size();
      int m = (int)corners.size();
      int c0 = corners[0];
      next_color(color, seed);
      ChannelMask first = color;
      int spline = 0;
      size_t next_corner = 1;
      for (int i = 0; i < n; ++i) {
        int index = (c0 + i) % n;
        if (next_corner < corners.size() && corners[next_corner] == index) {
          ++spline;
          ++next_corner;
          next_color_avoiding(color, seed, spline == m - 1 ? first : kBlack);
        }
        loop.segments[index]->color = color;
      }
    }
  }
}

void assign_colors_weighted(GlyphOutline& outline, double angle, u64 seed) {
  for (const OutlineLoop& loop : outline.loops)
    if (loop.has_empty_slot()) return;
  struct Corner {
    int index;
    double length;
    bool minor;
    ChannelMask color;
  };
  const double threshold = std::sin(angle);
  ChannelMask color = first_color(seed);
  std::vector<Corner> records;
  for (OutlineLoop& loop : outline.loops) {
    if (loop.segments.empty()) continue;
    records.clear();
    int n = (int)loop.segments.size();
    double running = 0;
    Coord2 prev = loop.segments.back()->tangent_at(1);
    for (int k = 0; k < n; ++k) {
      const Segment& s = *loop.segments[k];
      if (is_corner(unit(prev), unit(s.tangent_at(0)), threshold)) {
        records.push_back({k, running, false, kBlack});
        running = 0;
      }
      running += estimate_length(s);
      prev = s.tangent_at(1);
    }
    if (records.empty()) {
      color_no_corner(loop, color, seed);
      continue;
    }
    if (records.size() == 1) {
      color_one_corner(loop, records[0].index, color, seed);
      continue;
    }
    int m = (int)records.size();
    int majors = m;
    if (m > 3) {
      records[0].length += running;
      for (int k = 0; k < m; ++k) {
        double l0 = records[k].length, l1 = records[(k + 1) % m].length, l2 = records[(k + 2) % m].length;
        if (l0 > l1 && l1 < l2) {
          records[k].minor = true;
          --majors;
        }
      }
    }
    ChannelMask first_major = kBlack;
    int seen = 0;
    for (Corner& r : records) {
      if (r.minor) continue;
      ++seen;
      next_color_avoiding(color, seed, seen == majors ? first_major : kBlack);
      r.color = color;
      if (seen == 1) first_major = color;
    }
    ChannelMask current = kBlack;
    for (int k = m - 1; k >= 0; --k)
      if (!records[k].minor) {
        current = records[k].color;
        break;
      }
    for (int k = 0; k < m; ++k) {
      if (records[k].minor)
        records[k].color = (current & records[(k + 1) % m].color) ^ kWhite;
      else
        current = records[k].color;
    }
    int r = 0;
    ChannelMask given = color;
    for (int i = 0; i < n; ++i) {
      int index = (records[0].index + i) % n;
      if (r < m && records[r].index == index) given = records[r++].color;
      loop.segments[index]->color = given;
    }
    color = given;
  }
}

}  // namespace vorn::sdf
