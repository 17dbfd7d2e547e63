#pragma once

// Distance fields of glyph outlines: distance trackers and loop combiners, the outline
// probe, field generation, the sign fix by scanlines, the field corrector (guards, flaw
// passes, repair) with its driver, and the neighbour-clash fix.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf {

// ---------------------------------------------------------------------------------------
// Range checks and byte conversion

// A range the field values can be mapped by: finite bounds that differ.
inline bool valid_range(DistRange r) {
  double w = r.upper - r.lower;
  return std::isfinite(r.lower) && std::isfinite(r.upper) && w != 0 && std::isfinite(w);
}

// 256·v clamped to 0..255 and truncated; NaN gives 0.
inline u8 field_to_byte(float v) {
  float s = 256.0f * v;
  if (!(s > 0)) return 0;
  if (s >= 255) return 255;
  return (u8)s;
}

// ---------------------------------------------------------------------------------------
// Per-segment caches and results

constexpr double kMoveSlack = 1.001;

struct TrueCache {
  Coord2 point;
  double abs_distance = 0;
};

struct PerpCache {
  Coord2 point;
  double abs_distance = 0;
  double start_domain = 0;
  double end_domain = 0;
  double start_perp = 0;
  double end_perp = 0;
  // The segment's end points, end directions and corner axes: fixed for the segment in its
  // loop, worked out at its first evaluation; with the box of its control points and the
  // rounding allowance of a distance to it.
  bool framed = false;
  Coord2 start, end, a_dir, b_dir, start_axis, end_axis;
  Box box;
  double box_slack = 0;
};

struct Dist3 {
  double r, g, b;
};

struct Dist4 {
  double r, g, b, a;
};

// The value a result is compared by: the distance itself or the median of r, g, b.
inline double resolved(double d) { return d; }
inline double resolved(const Dist3& d) { return median3(d.r, d.g, d.b); }
inline double resolved(const Dist4& d) { return median3(d.r, d.g, d.b); }
// The median of a texel's first three channels.
inline float texel_median(const float* t) { return median3(t[0], t[1], t[2]); }

// ---------------------------------------------------------------------------------------
// Trackers: the nearest segments of a loop (or an outline) at one query point

struct TrueTracker {
  using Cache = TrueCache;
  using Result = double;

  Coord2 point;
  SignedDist nearest;

  void reset(Coord2 q);
  void add(TrueCache& cache, const Segment* prev, const Segment* cur, const Segment* next);
  void merge(const TrueTracker& other);
  double distance() const { return nearest.distance; }
};

// One channel of the perpendicular trackers.
struct PerpChannel {
  SignedDist nearest;
  double neg_perp = -DBL_MAX;
  double pos_perp = DBL_MAX;
  const Segment* near_segment = nullptr;
  double near_param = 0;

  void reset(double move);
  bool relevant(const PerpCache& cache, const Segment* segment, Coord2 point) const;
  // The same, with delta = kMoveSlack × |point − cache.point| worked out by the caller.
  bool relevant_by(const PerpCache& cache, double delta) const {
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
  void add_true(const Segment* segment, SignedDist d, double t);
  void add_perp(double v);
  void merge(const PerpChannel& other);
  double compute(Coord2 point) const;
  SignedDist true_distance() const { return nearest; }
};

// An upper bound of kMoveSlack × |v| without the square root: relevance only grows with
// the move, so a segment that is not relevant for this bound is not relevant for the
// exact move either (and NaN stays NaN).
inline double move_bound(Coord2 v) { return kMoveSlack * ((std::fabs(v.x) + std::fabs(v.y)) * (1 + 1e-12)); }

// Evaluates a segment for the perpendicular trackers: its true distance and the
// perpendicular distances past its ends go to each of the n channels; the cache is updated.
void perp_evaluate(PerpCache& cache, Coord2 point, const Segment* prev, const Segment* cur, const Segment* next,
                   PerpChannel* const* channels, int n);
// Fills the cache's fixed part (ends, directions, axes, box) once.
void frame_segment(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next);
// A lower bound of the distance perp_evaluate finds from point to the framed segment: the
// distance to the box of its control points (the curve lies in their hull) less the
// rounding allowance; NaN for a non-finite point.
inline double box_floor(const PerpCache& cache, Coord2 point) {
  const Box& b = cache.box;
  double dx = std::max(b.left - point.x, point.x - b.right);
  double dy = std::max(b.bottom - point.y, point.y - b.top);
  dx = dx > 0 ? dx : 0;
  dy = dy > 0 ? dy : 0;
  double l = std::sqrt(dx * dx + dy * dy);
  return l - 1e-10 * (l + cache.box_slack + std::fabs(point.x) + std::fabs(point.y));
}
// perp_evaluate for a segment whose true distance is known to exceed reach, the largest
// |distance| any of the channels still keeps (so its true distance changes no channel):
// only its perpendicular distances of magnitude below reach are offered, which are exactly
// the ones perp_evaluate would offer that a channel can take. The cache keeps floor as the
// distance and no perpendicular distance it cannot vouch for.
void perp_evaluate_far(PerpCache& cache, Coord2 point, double floor, double reach, PerpChannel* const* channels,
                       int n);
// perp_evaluate, or perp_evaluate_far when the box bound shows the segment too far to matter.
inline void perp_offer(PerpCache& cache, Coord2 point, double reach, const Segment* prev, const Segment* cur,
                       const Segment* next, PerpChannel* const* channels, int n) {
  if (!cache.framed) frame_segment(cache, prev, cur, next);
  double floor = box_floor(cache, point);
  if (floor > reach)
    perp_evaluate_far(cache, point, floor, reach, channels, n);
  else
    perp_evaluate(cache, point, prev, cur, next, channels, n);
}

// Replaces value by the perpendicular distance of ep to the line along dir when ep lies
// ahead along dir and that distance is smaller.
bool perp_distance(double& value, Coord2 ep, Coord2 dir);

// The perpendicular trackers skip a segment's distance by its box (perp_offer) unless plain
// is set: plain evaluates every segment the caches keep, the reference the skip must match.
struct PerpTracker {
  using Cache = PerpCache;
  using Result = double;

  PerpChannel channel;
  Coord2 point;
  double reach = DBL_MAX;
  bool plain = false;

  void reset(Coord2 q);
  // The one channel takes every segment.
  void reach_by_colour(double out[8]) const {
    for (int c = 0; c < 8; ++c) out[c] = reach;
  }
  void add(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next) {
    Coord2 moved = point - cache.point;
    if (!channel.relevant_by(cache, move_bound(moved))) return;
    if (!channel.relevant_by(cache, kMoveSlack * length(moved))) return;
    PerpChannel* const channels[1] = {&channel};
    perp_offer(cache, point, reach, prev, cur, next, channels, 1);
  }
  void merge(const PerpTracker& other) { channel.merge(other.channel); }
  double distance() const { return channel.compute(point); }
};

struct ChannelTracker {
  using Cache = PerpCache;
  using Result = Dist3;

  Coord2 point;
  PerpChannel red, green, blue;
  // The reach of the channels of each colour (kWhite: all three).
  double reach_of[8] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
  bool plain = false;

  void reset(Coord2 q);
  void reach_by_colour(double out[8]) const {
    for (int c = 0; c < 8; ++c) out[c] = reach_of[c];
  }
  void add(PerpCache& cache, const Segment* prev, const Segment* cur, const Segment* next) {
    ChannelMask c = cur->color;
    if (!(c & kWhite)) return;
    Coord2 moved = point - cache.point;
    if (!relevant_in(c, cache, move_bound(moved))) return;
    if (!relevant_in(c, cache, kMoveSlack * length(moved))) return;
    PerpChannel* channels[3];
    int n = 0;
    if (c & kRed) channels[n++] = &red;
    if (c & kGreen) channels[n++] = &green;
    if (c & kBlue) channels[n++] = &blue;
    perp_offer(cache, point, reach_of[c & kWhite], prev, cur, next, channels, n);
  }
  // Whether a channel of c finds the segment of cache relevant, asked red, green, blue.
  bool relevant_in(ChannelMask c, const PerpCache& cache, double delta) const {
    return ((c & kRed) && red.relevant_by(cache, delta)) || ((c & kGreen) && green.relevant_by(cache, delta)) ||
           ((c & kBlue) && blue.relevant_by(cache, delta));
  }
  void merge(const ChannelTracker& other);
  Dist3 distance() const { return {red.compute(point), green.compute(point), blue.compute(point)}; }
  SignedDist true_distance() const;
};

struct ChannelTrueTracker : ChannelTracker {
  using Result = Dist4;

  void merge(const ChannelTrueTracker& other) { ChannelTracker::merge(other); }
  Dist4 distance() const {
    Dist3 d = ChannelTracker::distance();
    return {d.r, d.g, d.b, true_distance().distance};
  }
};

// ---------------------------------------------------------------------------------------
// Combiners: how the loops of an outline meet

// Every loop feeds one tracker.
template <typename T>
struct SingleCombiner {
  T single;

  explicit SingleCombiner(const GlyphOutline&) {}
  void set_plain(bool p) { single.plain = p; }
  void reach(double out[8]) const { single.reach_by_colour(out); }
  void reset(Coord2 q) { single.reset(q); }
  T& tracker(size_t) { return single; }
  typename T::Result distance() const { return single.distance(); }
};

// One tracker per loop, combined by the loops' windings so overlapping loops fill right.
template <typename T>
struct WindingCombiner {
  using Result = typename T::Result;

  Coord2 point;
  std::vector<i32> windings;
  std::vector<T> trackers;

  explicit WindingCombiner(const GlyphOutline& outline) {
    windings.reserve(outline.loops.size());
    for (const OutlineLoop& l : outline.loops) windings.push_back(l.area_sign());
    trackers.resize(outline.loops.size());
  }
  void set_plain(bool p) {
    for (T& t : trackers) t.plain = p;
  }
  // The largest reach of the loops' trackers per colour (DBL_MAX for any not below it).
  void reach(double out[8]) const {
    for (int c = 0; c < 8; ++c) out[c] = 0;
    for (const T& t : trackers) {
      double r[8];
      t.reach_by_colour(r);
      for (int c = 0; c < 8; ++c) out[c] = r[c] < DBL_MAX && out[c] < DBL_MAX ? std::max(out[c], r[c]) : DBL_MAX;
    }
  }
  void reset(Coord2 q) {
    point = q;
    for (T& t : trackers) t.reset(q);
  }
  T& tracker(size_t i) { return trackers[i]; }

  Result distance() const {
    T whole, inner, outer;
    whole.reset(point);
    inner.reset(point);
    outer.reset(point);
    size_t n = trackers.size();
    for (size_t i = 0; i < n; ++i) {
      Result d = trackers[i].distance();
      whole.merge(trackers[i]);
      if (resolved(d) >= 0 && windings[i] > 0) inner.merge(trackers[i]);
      if (resolved(d) <= 0 && windings[i] < 0) outer.merge(trackers[i]);
    }
    Result w = whole.distance(), in = inner.distance(), out = outer.distance();
    double ri = resolved(in), ro = resolved(out);
    Result best;
    int side;
    if (ri >= 0 && std::fabs(ri) <= std::fabs(ro)) {
      best = in;
      side = 1;
      for (size_t i = 0; i < n; ++i) {
        if (windings[i] <= 0) continue;
        Result c = trackers[i].distance();
        if (std::fabs(resolved(c)) < std::fabs(ro) && resolved(c) > resolved(best)) best = c;
      }
    } else if (ro <= 0 && std::fabs(ro) < std::fabs(ri)) {
      best = out;
      side = -1;
      for (size_t i = 0; i < n; ++i) {
        if (windings[i] >= 0) continue;
        Result c = trackers[i].distance();
        if (std::fabs(resolved(c)) < std::fabs(ri) && resolved(c) < resolved(best)) best = c;
      }
    } else {
      return w;
    }
    for (size_t i = 0; i < n; ++i) {
      if (windings[i] == side) continue;
      Result c = trackers[i].distance();
      if (resolved(c) * resolved(best) >= 0 && std::fabs(resolved(c)) < std::fabs(resolved(best))) best = c;
    }
    if (resolved(best) == resolved(w)) best = w;
    return best;
  }
};

// ---------------------------------------------------------------------------------------
// Outline probe: the outline's distance at point after point, with per-segment caches

// A segment as the probe offers it: its loop, its cache and its neighbours.
struct ProbeSlot {
  u32 loop;
  u32 cache;
  const Segment* prev;
  const Segment* cur;
  const Segment* next;
};

// The segments that may still change a perpendicular tracker at the points of a region,
// per cell of a grid over it. A segment changes nothing at p while the box of its control
// points lies farther than reach (its distance loses) and no perpendicular distance past an
// end can come within reach: past an end whose corner axis makes angle α with the end
// direction, that distance is at least cos α times the distance to the end. So a segment
// counts in a cell only from reach = (gap from cell to box) · cos α (with slack); each cell
// keeps its segments sorted by that reach.
class SegmentGrid {
 public:
  // Most cell entries (cells × segments, 12 bytes each) a grid takes.
  static constexpr u64 kMaxGridEntries = u64(1) << 20;

  // Frames every cache; gx × gy cells over region (outline units).
  void build(std::vector<PerpCache>& caches, const std::vector<ProbeSlot>& slots, Box region, int gx, int gy);
  bool built() const { return cols > 0; }
  // The cell holding p; −1 outside the region, for a non-finite p, or when the reach passes
  // the largest the cells keep (the region's longer side).
  int cell_at(Coord2 p, double reach) const;
  // Sets bit s of marks for every slot s that may count at p (in the cell) within the reach
  // of its colour's channels (reach[colour]; reach[kWhite] is the largest).
  void mark(int cell, Coord2 p, const double* reach, u64* marks) const;

 private:
  Box area{0, 0, 0, 0};
  int cols = 0, rows = 0;
  double cell_w = 0, cell_h = 0;
  std::vector<u32> first;  // cols × rows + 1 offsets into reaches and slots
  std::vector<double> reaches;
  std::vector<u32> slot_of;
  double slack = 0;
  double kept_reach = 0;
  // Per slot: the box, the factor reach counts by, the colour.
  std::vector<Box> boxes;
  std::vector<double> factors;
  std::vector<u8> colours;
};

template <typename T, template <typename> class C>
class OutlineProbe {
 public:
  using Result = typename T::Result;
  static constexpr bool kGridded = std::is_same_v<typename T::Cache, PerpCache>;

  // The outline must outlive the probe and keep its loops and segments meanwhile.
  explicit OutlineProbe(const GlyphOutline& o) : outline(o), combiner(o), edge_caches((size_t)o.segment_count()) {}

  // Points inside region are then offered only the segments its grid of gx × gy cells keeps
  // for them (the perpendicular kinds; the others ignore it). Changes no result.
  void grid_region(Box region, int gx, int gy) {
    if constexpr (kGridded) {
      u32 k = 0;
      for (size_t li = 0; li < outline.loops.size(); ++li) {
        const std::vector<OwnedSegment>& segs = outline.loops[li].segments;
        size_t n = segs.size();
        if (n == 0) continue;
        const Segment* prev = segs[n >= 2 ? n - 2 : 0].get();
        const Segment* cur = segs[n - 1].get();
        for (size_t j = 0; j < n; ++j, ++k) {
          const Segment* next = segs[j].get();
          if (cur) slots.push_back({(u32)li, k, prev ? prev : cur, cur, next ? next : cur});
          prev = cur;
          cur = next;
        }
      }
      grid.build(edge_caches, slots, region, gx, gy);
      marks.assign((slots.size() + 63) / 64, 0);
    }
  }

  Result distance_at(Coord2 p) {
    combiner.reset(p);
    if constexpr (kGridded) {
      if (grid.built()) {
        double reach[8];
        combiner.reach(reach);
        int cell = grid.cell_at(p, reach[kWhite]);
        if (cell >= 0) {
          // The marked slots in their order, as the full pass below offers them.
          grid.mark(cell, p, reach, marks.data());
          for (size_t w = 0; w < marks.size(); ++w) {
            u64 bits = marks[w];
            marks[w] = 0;
            while (bits) {
              const ProbeSlot& s = slots[w * 64 + (size_t)__builtin_ctzll(bits)];
              bits &= bits - 1;
              combiner.tracker(s.loop).add(edge_caches[s.cache], s.prev, s.cur, s.next);
            }
          }
          return combiner.distance();
        }
      }
    }
    typename T::Cache* cache = edge_caches.data();
    size_t nl = outline.loops.size();
    for (size_t li = 0; li < nl; ++li) {
      const std::vector<OwnedSegment>& segs = outline.loops[li].segments;
      size_t n = segs.size();
      if (n == 0) continue;
      T& tracker = combiner.tracker(li);
      const Segment* prev = segs[n >= 2 ? n - 2 : 0].get();
      const Segment* cur = segs[n - 1].get();
      for (size_t j = 0; j < n; ++j) {
        const Segment* next = segs[j].get();
        if (cur) tracker.add(*cache, prev ? prev : cur, cur, next ? next : cur);
        ++cache;
        prev = cur;
        cur = next;
      }
    }
    return combiner.distance();
  }

  const GlyphOutline& outline;
  C<T> combiner;
  std::vector<typename T::Cache> edge_caches;
  std::vector<ProbeSlot> slots;
  SegmentGrid grid;
  std::vector<u64> marks;
};

// The true signed distance of the whole outline at one point (every segment evaluated).
double outline_distance_at(const GlyphOutline& outline, Coord2 point);

// ---------------------------------------------------------------------------------------
// Correction settings

enum CorrectionMode : i32 { kCorrectionOff = 0, kUnguarded = 1, kGuardFeatures = 2, kGuardEverything = 3 };
enum DistanceCheck : i32 { kCheckNever = 0, kCheckAtEdges = 1, kCheckAlways = 2 };

struct CorrectionSettings {
  i32 mode = kGuardFeatures;
  i32 distance_check = kCheckAtEdges;
  double deviation_ratio = 10.0 / 9.0;
  double improvement_ratio = 10.0 / 9.0;
  u8* marks = nullptr;  // width × height bytes of the caller, or null
};

struct GeneratorSettings {
  u8 overlap = 0;  // 1: winding combiner
  CorrectionSettings correction;
};

// ---------------------------------------------------------------------------------------
// Field generation (distances in outline units mapped by the framing's range)

void fill_true(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
void fill_perp(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
void fill_channels(FieldView<3> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
void fill_channels_true(FieldView<4> view, const GlyphOutline& outline, const Framing& framing, bool overlap);

// The overloads with a DistRange refuse (false, view untouched) a range whose bounds are
// equal or not finite.
void generate_true(FieldView<1> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings);
bool generate_true(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings);
bool generate_true(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale, Coord2 translate,
                   bool overlap = false);
void generate_perp(FieldView<1> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings);
bool generate_perp(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings);
bool generate_perp(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale, Coord2 translate,
                   bool overlap = false);
void generate_channels(FieldView<3> view, const GlyphOutline& outline, const Framing& framing,
                       const GeneratorSettings& settings);
bool generate_channels(FieldView<3> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                       const GeneratorSettings& settings);
bool generate_channels(FieldView<3> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                       Coord2 translate, const CorrectionSettings& correction, bool overlap = false);
void generate_channels_true(FieldView<4> view, const GlyphOutline& outline, const Framing& framing,
                            const GeneratorSettings& settings);
bool generate_channels_true(FieldView<4> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                            const GeneratorSettings& settings);
bool generate_channels_true(FieldView<4> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                            Coord2 translate, const CorrectionSettings& correction, bool overlap = false);

namespace testing {
// fill_perp, fill_channels and fill_channels_true with plain trackers: every segment their
// caches keep is evaluated, none skipped by its box.
void fill_perp_plain(FieldView<1> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
void fill_channels_plain(FieldView<3> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
void fill_channels_true_plain(FieldView<4> view, const GlyphOutline& outline, const Framing& framing, bool overlap);
}  // namespace testing

// Every segment at every pixel, no probe and no caches.
bool generate_true_direct(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                          Coord2 translate);
bool generate_perp_direct(FieldView<1> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                          Coord2 translate);
bool generate_channels_direct(FieldView<3> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                              Coord2 translate, CorrectionSettings correction);
bool generate_channels_true_direct(FieldView<4> view, const GlyphOutline& outline, DistRange range, Coord2 scale,
                                   Coord2 translate, CorrectionSettings correction);

// ---------------------------------------------------------------------------------------
// Sign fix by scanlines

constexpr float kMidValue = 0.5f;

void paint_inside(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, i32 rule);
void paint_inside(FieldView<1> view, const GlyphOutline& outline, Coord2 scale, Coord2 translate, i32 rule);

void fix_signs(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule);
void fix_signs(FieldView<3> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule);
void fix_signs(FieldView<4> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule);
template <int N>
void fix_signs(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, i32 rule) {
  fix_signs(view, outline, plane, kMidValue, rule);
}
template <int N>
void fix_signs(FieldView<N> view, const GlyphOutline& outline, Coord2 scale, Coord2 translate, i32 rule) {
  fix_signs(view, outline, PlaneMap(scale, translate), kMidValue, rule);
}

// ---------------------------------------------------------------------------------------
// Field corrector

constexpr u8 kMarkFlawed = 1;
constexpr u8 kMarkGuarded = 2;
constexpr int kVerdictSuspect = 1;
constexpr int kVerdictFlaw = 2;
constexpr double kCrossingMargin = 0.01;
constexpr double kGuardRadiusSlack = 1.001;

// What a flaw test needs: the span of its direction, whether the texel is guarded, and for
// the probed pass the step (−1, 0 or 1 per axis) towards the neighbour.
struct FlawTest {
  double span = 0;
  bool guarded = false;
  int dx = 0;
  int dy = 0;
};

// The channels (bits 1, 2, 4) that cross 0.5 between texels a and b where they are the median.
template <int N>
ChannelMask edge_channels_between(const float* a, const float* b);
bool channel_edge_between(const float* a, const float* b, int c);
void guard_if_off_median(u8& mark, const float* texel, float m, ChannelMask mask);

float lerp_median(const float* a, const float* b, double t);
float patch_median(const float* q0, const float* q1, const float* q2, double t);
int crossing_verdict(const FlawTest& test, float xm, double t, double t0, float l, double t1, float m);

// Three channels of the field bilinearly interpolated at a pixel position (clamped).
template <int N>
void sample_bilinear(float out[3], const FieldView<N>& view, Coord2 position);

class FieldCorrector {
 public:
  FieldCorrector() = default;
  // Clears every mark byte.
  FieldCorrector(MarkView marks, const Framing& framing);

  void set_deviation_ratio(double r) { deviation_ratio = r; }
  void set_improvement_ratio(double r) { improvement_ratio = r; }

  void guard_corners(const GlyphOutline& outline);
  template <int N>
  void guard_edges(FieldView<N> field);
  void guard_all();

  // Plain flaw pass from the field alone.
  template <int N>
  void find_flaws(FieldView<N> field);
  // Doubtful suspects judged against the outline's perpendicular distance.
  template <int N>
  void find_flaws_probed(FieldView<N> field, const GlyphOutline& outline, bool winding);
  // Flawed texels take their median in the first three channels.
  template <int N>
  void repair(FieldView<N> field);

  MarkView marks;
  Framing framing;
  double deviation_ratio = 10.0 / 9.0;
  double improvement_ratio = 10.0 / 9.0;
};

template <int N>
void correct_field(FieldView<N> view, const GlyphOutline& outline, const Framing& framing,
                   const GeneratorSettings& settings);
// False (nothing done) for a refused range.
template <int N>
bool correct_field(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, DistRange range,
                   const GeneratorSettings& settings);

template <int N>
void correct_field_blind(FieldView<N> view, const Framing& framing, double deviation_ratio, bool guard_everything);
template <int N>
bool correct_field_blind(FieldView<N> view, const PlaneMap& plane, DistRange range, double deviation_ratio,
                         bool guard_everything);
template <int N>
bool correct_field_blind(FieldView<N> view, DistRange range, double deviation_ratio, bool guard_everything);

// ---------------------------------------------------------------------------------------
// Neighbour-clash fix

struct ClashThresholds {
  double x;
  double y;
};

bool clash(const float* a, const float* b, double threshold);
template <int N>
void fix_clashes(FieldView<N> view, ClashThresholds thresholds);

}  // namespace vorn::sdf
