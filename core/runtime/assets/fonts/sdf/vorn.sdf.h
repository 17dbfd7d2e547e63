#pragma once

// Distance-field glyph generation: the outline model (points, segments, loops), segment
// distances, crossings and fill, outline preparation, edge colouring and field bitmaps.
// Plain value arithmetic in doubles; no global state, no locks.

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::sdf {

// ---------------------------------------------------------------------------------------
// Points and vectors

struct Coord2 {
  double x = 0;
  double y = 0;
};

inline Coord2 operator+(Coord2 a, Coord2 b) { return {a.x + b.x, a.y + b.y}; }
inline Coord2 operator-(Coord2 a, Coord2 b) { return {a.x - b.x, a.y - b.y}; }
inline Coord2 operator-(Coord2 a) { return {-a.x, -a.y}; }
inline Coord2 operator*(Coord2 a, double s) { return {a.x * s, a.y * s}; }
inline Coord2 operator*(double s, Coord2 a) { return {s * a.x, s * a.y}; }
inline Coord2 operator/(Coord2 a, double s) { return {a.x / s, a.y / s}; }
inline Coord2 operator*(Coord2 a, Coord2 b) { return {a.x * b.x, a.y * b.y}; }
inline Coord2 operator/(Coord2 a, Coord2 b) { return {a.x / b.x, a.y / b.y}; }
inline Coord2& operator+=(Coord2& a, Coord2 b) { return a = a + b; }
inline Coord2& operator-=(Coord2& a, Coord2 b) { return a = a - b; }
inline bool operator==(Coord2 a, Coord2 b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(Coord2 a, Coord2 b) { return !(a == b); }

inline double dot(Coord2 a, Coord2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Coord2 a, Coord2 b) { return a.x * b.y - a.y * b.x; }
inline double length(Coord2 v) { return std::sqrt(dot(v, v)); }
inline bool is_zero(Coord2 v) { return v.x == 0 && v.y == 0; }
// v / |v|; (0, 1) for a zero vector.
inline Coord2 unit(Coord2 v) {
  double l = length(v);
  if (l == 0) return {0, 1};
  return {v.x / l, v.y / l};
}
// v / |v|; (0, 0) for a zero vector.
inline Coord2 unit_or_zero(Coord2 v) {
  double l = length(v);
  if (l == 0) return {0, 0};
  return {v.x / l, v.y / l};
}
inline Coord2 lerp(Coord2 a, Coord2 b, double t) { return a * (1 - t) + b * t; }
inline double lerp(double a, double b, double t) { return a * (1 - t) + b * t; }

// The median of three values.
template <typename T>
inline T median3(T a, T b, T c) {
  T lo = a < b ? a : b;
  T hi = a < b ? b : a;
  T m = hi < c ? hi : c;
  return lo < m ? m : lo;
}

// ---------------------------------------------------------------------------------------
// Colour channels

using ChannelMask = i32;
constexpr ChannelMask kBlack = 0;
constexpr ChannelMask kRed = 1;
constexpr ChannelMask kGreen = 2;
constexpr ChannelMask kYellow = 3;
constexpr ChannelMask kBlue = 4;
constexpr ChannelMask kMagenta = 5;
constexpr ChannelMask kCyan = 6;
constexpr ChannelMask kWhite = 7;

// ---------------------------------------------------------------------------------------
// Signed distances

// A signed distance (positive to the right of travel, y up) and its tie-break, the
// cosine between an end tangent and the direction to that end (0 inside the segment).
struct SignedDist {
  double distance = -DBL_MAX;
  double dot = 0;
};

inline bool signed_dist_less(const SignedDist& a, const SignedDist& b) {
  double fa = std::fabs(a.distance), fb = std::fabs(b.distance);
  return fa < fb || (fa == fb && a.dot < b.dot);
}

// ---------------------------------------------------------------------------------------
// Root finders: real roots written to x, count returned (unsorted).

constexpr double kLinearRatio = 1e12;
constexpr double kMonicLimit = 1e6;

// a·x² + b·x + c = 0; −1 when every x solves it.
int quadratic_roots(double x[2], double a, double b, double c);
// a·x³ + b·x² + c·x + d = 0.
int cubic_roots(double x[3], double a, double b, double c, double d);
// x³ + a·x² + b·x + c = 0.
int monic_cubic_roots(double x[3], double a, double b, double c);

// ---------------------------------------------------------------------------------------
// Segments

class OwnedSegment;

class Segment {
 public:
  ChannelMask color = kWhite;

  explicit Segment(ChannelMask c) : color(c) {}
  virtual ~Segment() = default;

  // A new segment of the same kind, points and colour, owned by the caller.
  virtual Segment* duplicate() const = 0;
  virtual int degree() const = 0;
  virtual const Coord2* points() const = 0;
  virtual Coord2* points() = 0;
  virtual Coord2 position_at(double t) const = 0;
  // First derivative without the degree factor.
  virtual Coord2 tangent_at(double t) const = 0;
  virtual Coord2 bend_at(double t) const = 0;
  // Signed distance to origin; t receives the parameter of the nearest point, or of
  // origin's projection onto the end tangent line when the nearest point is an end.
  virtual SignedDist distance_to(Coord2 origin, double& t) const = 0;
  // Replaces d by the distance to the end tangent line when origin lies beyond that end.
  virtual void extend_past_ends(SignedDist& d, Coord2 origin, double t) const;
  // Crossings with the horizontal line y (lower end counted, upper end not).
  virtual int crossings(double y, double x[3], int dir[3]) const = 0;
  virtual void extend_box(double& left, double& bottom, double& right, double& top) const = 0;
  virtual void flip() = 0;
  virtual void set_start(Coord2 to) = 0;
  virtual void set_end(Coord2 to) = 0;
  // Three new segments covering t in [0, 1/3], [1/3, 2/3] and [2/3, 1].
  virtual void split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const = 0;

 protected:
  Segment(const Segment&) = default;
  Segment& operator=(const Segment&) = default;
};

class LineSeg final : public Segment {
 public:
  Coord2 p[2];

  LineSeg(Coord2 p0, Coord2 p1, ChannelMask c = kWhite) : Segment(c), p{p0, p1} {}

  Segment* duplicate() const override { return new LineSeg(*this); }
  int degree() const override { return 1; }
  const Coord2* points() const override { return p; }
  Coord2* points() override { return p; }
  Coord2 position_at(double t) const override;
  Coord2 tangent_at(double t) const override;
  Coord2 bend_at(double t) const override;
  SignedDist distance_to(Coord2 origin, double& t) const override;
  int crossings(double y, double x[3], int dir[3]) const override;
  void extend_box(double& left, double& bottom, double& right, double& top) const override;
  void flip() override;
  void set_start(Coord2 to) override;
  void set_end(Coord2 to) override;
  void split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const override;
  double arc_length() const;
};

class QuadSeg final : public Segment {
 public:
  Coord2 p[3];

  QuadSeg(Coord2 p0, Coord2 p1, Coord2 p2, ChannelMask c = kWhite) : Segment(c), p{p0, p1, p2} {}

  Segment* duplicate() const override { return new QuadSeg(*this); }
  int degree() const override { return 2; }
  const Coord2* points() const override { return p; }
  Coord2* points() override { return p; }
  Coord2 position_at(double t) const override;
  Coord2 tangent_at(double t) const override;
  Coord2 bend_at(double t) const override;
  SignedDist distance_to(Coord2 origin, double& t) const override;
  int crossings(double y, double x[3], int dir[3]) const override;
  void extend_box(double& left, double& bottom, double& right, double& top) const override;
  void flip() override;
  void set_start(Coord2 to) override;
  void set_end(Coord2 to) override;
  void split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const override;
  double arc_length() const;
  // The same curve as a cubic, same colour.
  OwnedSegment to_cubic() const;
};

class CubicSeg final : public Segment {
 public:
  Coord2 p[4];

  CubicSeg(Coord2 p0, Coord2 p1, Coord2 p2, Coord2 p3, ChannelMask c = kWhite) : Segment(c), p{p0, p1, p2, p3} {}

  Segment* duplicate() const override { return new CubicSeg(*this); }
  int degree() const override { return 3; }
  const Coord2* points() const override { return p; }
  Coord2* points() override { return p; }
  Coord2 position_at(double t) const override;
  Coord2 tangent_at(double t) const override;
  Coord2 bend_at(double t) const override;
  SignedDist distance_to(Coord2 origin, double& t) const override;
  int crossings(double y, double x[3], int dir[3]) const override;
  void extend_box(double& left, double& bottom, double& right, double& top) const override;
  void flip() override;
  void set_start(Coord2 to) override;
  void set_end(Coord2 to) override;
  void split3(OwnedSegment& a, OwnedSegment& b, OwnedSegment& c) const override;
};

// Owns one segment (or none). Copies duplicate, moves take over.
class OwnedSegment {
 public:
  OwnedSegment() = default;
  explicit OwnedSegment(Segment* s) : seg_(s) {}
  OwnedSegment(const OwnedSegment& o) : seg_(o.seg_ ? o.seg_->duplicate() : nullptr) {}
  OwnedSegment(OwnedSegment&& o) noexcept : seg_(o.seg_) { o.seg_ = nullptr; }
  OwnedSegment& operator=(const OwnedSegment& o) {
    if (this != &o) reset(o.seg_ ? o.seg_->duplicate() : nullptr);
    return *this;
  }
  OwnedSegment& operator=(OwnedSegment&& o) noexcept {
    if (this != &o) {
      delete seg_;
      seg_ = o.seg_;
      o.seg_ = nullptr;
    }
    return *this;
  }
  ~OwnedSegment() { delete seg_; }

  void reset(Segment* s = nullptr) {
    if (s != seg_) delete seg_;
    seg_ = s;
  }
  Segment* release() {
    Segment* s = seg_;
    seg_ = nullptr;
    return s;
  }
  Segment* get() const { return seg_; }
  Segment* operator->() const { return seg_; }
  Segment& operator*() const { return *seg_; }
  explicit operator bool() const { return seg_ != nullptr; }

 private:
  Segment* seg_ = nullptr;
};

// Segment factories: collinear points collapse to a line, a degree-elevated quadratic
// to its quadratic.
OwnedSegment make_segment(Coord2 p0, Coord2 p1, ChannelMask color = kWhite);
OwnedSegment make_segment(Coord2 p0, Coord2 p1, Coord2 p2, ChannelMask color = kWhite);
OwnedSegment make_segment(Coord2 p0, Coord2 p1, Coord2 p2, Coord2 p3, ChannelMask color = kWhite);

// ---------------------------------------------------------------------------------------
// Crossings and fill

struct Crossing {
  double x;
  i32 dir;  // +1 up, −1 down; the running winding number once in a prepared row
};

enum WindingRule : i32 { kNonZero = 0, kOdd = 1, kPositive = 2, kNegative = 3 };

struct CrossingRow {
  std::vector<Crossing> hits;
  i32 cursor = 0;

  // Takes the hits over (or copies them), sorts them by x and turns their directions
  // into running winding numbers.
  void set_hits(std::vector<Crossing>&& h);
  void set_hits(const std::vector<Crossing>& h);
  // Index of the last hit with x ≤ given x, or −1.
  int locate(double x);
  int count_left(double x) { return locate(x) + 1; }
  int winding_at(double x);
  bool inside(double x, i32 rule);
  // Length of [x0, x1] over which a and b agree on the fill.
  static double agreement(const CrossingRow& a, const CrossingRow& b, double x0, double x1, i32 rule);
};

bool winding_inside(int winding, i32 rule);

// ---------------------------------------------------------------------------------------
// Loops and outlines

struct Box {
  double left, bottom, right, top;
};

constexpr double kNearlyOpposite = -0.999999;
constexpr double kNudge = -0.0015713495811804866;
constexpr double kBoxEmpty = 1e240;

struct OutlineLoop {
  std::vector<OwnedSegment> segments;

  void add(OwnedSegment&& s) { segments.push_back(std::move(s)); }
  void add(const Segment& s) { segments.emplace_back(s.duplicate()); }
  // Appends an empty slot for the caller to fill.
  OwnedSegment& add() {
    segments.emplace_back();
    return segments.back();
  }
  // True while a slot add() made is still empty.
  bool has_empty_slot() const {
    for (const OwnedSegment& s : segments)
      if (!s) return true;
    return false;
  }

  // Sign of the shoelace sum of sampled points: +1 for a clockwise loop (y up).
  int area_sign() const;
  void flip();
  void extend_box(Box& box) const;
  void extend_box_mitres(Box& box, double border, double mitre_limit, int polarity) const;
};

struct GlyphOutline {
  std::vector<OutlineLoop> loops;
  bool y_down = false;

  OutlineLoop& add_loop() {
    loops.emplace_back();
    return loops.back();
  }
  OutlineLoop& add_loop(const OutlineLoop& l) {
    loops.push_back(l);
    return loops.back();
  }
  OutlineLoop& add_loop(OutlineLoop&& l) {
    loops.push_back(std::move(l));
    return loops.back();
  }
  int segment_count() const;
  void set_y_down(bool v) { y_down = v; }
  bool is_y_down() const { return y_down; }

  void crossings_at(CrossingRow& row, double y) const;

  // True when every loop is closed exactly and no slot is empty.
  bool check_closed() const;
  // Reverses loops so that the fill lies right of travel: outer loops clockwise.
  void orient_loops();
  // Splits one-segment loops into three and nudges apart control points at cusps.
  void tidy();
  Box bounding_box(double border, double mitre_limit, int polarity) const;
  void extend_box(Box& box) const;
  void extend_box_mitres(Box& box, double border, double mitre_limit, int polarity) const;
};

// Which side of the corner (a's end = b's start) each segment lies on, by derivatives.
int segment_order(const Segment& a, const Segment& b);
int corner_order(const Coord2* c, int before, int after);
void reduce_degenerate(Coord2* points, int& degree);

// ---------------------------------------------------------------------------------------
// Framing

struct DistRange {
  double lower = 0;
  double upper = 0;
};

struct PlaneMap {
  Coord2 scale{1, 1};
  Coord2 translate{0, 0};

  PlaneMap() = default;
  PlaneMap(Coord2 s, Coord2 t) : scale(s), translate(t) {}

  Coord2 to_pixels(Coord2 p) const { return (p + translate) * scale; }
  Coord2 to_outline(Coord2 p) const { return p / scale - translate; }
  Coord2 to_pixels_vec(Coord2 v) const { return v * scale; }
  Coord2 to_outline_vec(Coord2 v) const { return v / scale; }
  double to_pixels_x(double x) const { return (x + translate.x) * scale.x; }
  double to_pixels_y(double y) const { return (y + translate.y) * scale.y; }
  double to_outline_x(double x) const { return x / scale.x - translate.x; }
  double to_outline_y(double y) const { return y / scale.y - translate.y; }
};

struct RangeMap {
  double scale = 1;
  double offset = 0;

  RangeMap() = default;
  RangeMap(double s, double o) : scale(s), offset(o) {}
  explicit RangeMap(DistRange r) : scale(1 / (r.upper - r.lower)), offset(-r.lower) {}

  double apply(double d) const { return (d + offset) * scale; }
  double apply_delta(double d) const { return d * scale; }
  RangeMap inverse() const { return {1 / scale, -scale * offset}; }
};

struct RangeWidthStart {
  double width;
  double start;
};
RangeWidthStart range_width_and_start(DistRange r);

struct Framing {
  PlaneMap plane;
  RangeMap range;
};

// ---------------------------------------------------------------------------------------
// Field bitmaps and views

template <int N>
struct FieldView {
  float* pixels = nullptr;
  i32 width = 0;
  i32 height = 0;
  i32 row_stride = 0;
  i32 y_down = 0;

  float* texel(i32 x, i32 y) const { return pixels + (std::ptrdiff_t)y * row_stride + (std::ptrdiff_t)x * N; }
  // Turns the view to the given row order without moving pixels.
  void turn_over(i32 tag) {
    if (y_down == tag) return;
    pixels += (std::ptrdiff_t)row_stride * (height - 1);
    row_stride = -row_stride;
    y_down = tag;
  }
};

// Largest number of values a field bitmap or mark map allocates.
constexpr u64 kMaxBitmapValues = u64(1) << 28;

// True when width × height texels of n values each can be allocated and addressed.
inline bool bitmap_size_ok(i32 width, i32 height, int n) {
  if (width < 0 || height < 0 || width > INT_MAX / n) return false;
  return (u64)width * (u64)height * (u64)n <= kMaxBitmapValues;
}

template <int N>
struct FieldBitmap {
  static_assert(N == 1 || N == 3 || N == 4, "field bitmaps have 1, 3 or 4 channels");
  float* pixels = nullptr;
  i32 w = 0;
  i32 h = 0;
  i32 y_down = 0;

  // A size that cannot be allocated gives an empty bitmap (null pixels, 0 × 0).
  FieldBitmap(i32 width, i32 height, i32 tag) : y_down(tag) {
    if (!bitmap_size_ok(width, height, N) || width == 0 || height == 0) return;
    pixels = new (std::nothrow) float[(size_t)width * (size_t)height * N];
    if (pixels) w = width, h = height;
  }
  ~FieldBitmap() { delete[] pixels; }
  FieldBitmap(const FieldBitmap&) = delete;
  FieldBitmap& operator=(const FieldBitmap&) = delete;

  FieldView<N> view() const { return {pixels, w, h, w * N, y_down}; }
  i32 width() const { return w; }
  i32 height() const { return h; }
  float* operator()(i32 x, i32 y) const { return pixels + ((size_t)x + (size_t)y * (size_t)w) * N; }
  // Every value v becomes 1 − v, alpha included.
  void invert() {
    size_t n = (size_t)w * (size_t)h * N;
    for (size_t i = 0; i < n; ++i) pixels[i] = 1 - pixels[i];
  }
};

struct MarkView {
  u8* pixels = nullptr;
  i32 width = 0;
  i32 height = 0;
  i32 row_stride = 0;
  i32 y_down = 0;

  u8* texel(i32 x, i32 y) const { return pixels + (std::ptrdiff_t)y * row_stride + x; }
  void turn_over(i32 tag) {
    if (y_down == tag) return;
    pixels += (std::ptrdiff_t)row_stride * (height - 1);
    row_stride = -row_stride;
    y_down = tag;
  }
};

struct MarkMap {
  u8* data = nullptr;
  i32 width = 0;
  i32 height = 0;
  i32 y_down = 0;

  MarkMap() = default;
  // A size that cannot be allocated gives an empty map (null pixels, 0 × 0).
  MarkMap(i32 w, i32 h, i32 tag) : y_down(tag) {
    if (!bitmap_size_ok(w, h, 1) || w == 0 || h == 0) return;
    data = new (std::nothrow) u8[(size_t)w * (size_t)h];
    if (data) width = w, height = h;
  }
  ~MarkMap() { delete[] data; }
  MarkMap(const MarkMap&) = delete;
  MarkMap& operator=(const MarkMap&) = delete;
  MarkMap& operator=(MarkMap&& o) noexcept {
    if (this != &o) {
      delete[] data;
      data = o.data;
      width = o.width;
      height = o.height;
      y_down = o.y_down;
      o.data = nullptr;
    }
    return *this;
  }

  u8* pixels() const { return data; }
  MarkView view() const { return {data, width, height, width, y_down}; }
};

// ---------------------------------------------------------------------------------------
// Edge colouring

// Graph colouring falls back to the basic strategy past these sizes, which keeps hostile
// outlines from taking time that grows with the square (or worse) of their splines.
constexpr int kGraphMaxSplines = 64;
constexpr int kGraphMaxSegments = 256;

void assign_colors_graph(GlyphOutline& outline, double angle, u64 seed);
void assign_colors_basic(GlyphOutline& outline, double angle, u64 seed);
void assign_colors_weighted(GlyphOutline& outline, double angle, u64 seed);

int seed_take3(u64& seed);
int seed_take2(u64& seed);
ChannelMask first_color(u64& seed);
bool is_corner(Coord2 a, Coord2 b, double threshold);
void next_color(ChannelMask& color, u64& seed);
void next_color_avoiding(ChannelMask& color, u64& seed, ChannelMask banned);
int third_of(int i, int n);
double estimate_length(const Segment& s);
double segment_gap(const Segment& a, const Segment& b);
double spline_gap(const std::vector<Segment*>& list, int a_start, int a_end, int b_start, int b_end);
// Graph colour helpers over m splines; adjacency is an m × m matrix in row order.
void greedy_colors(int* colours, const int* adjacency, int m, u64& seed);
int free_colors(const int* colours, const int* row, int m);
void link_and_recolor(int* colours, int* adjacency, int m, int i, int j);

}  // namespace vorn::sdf
