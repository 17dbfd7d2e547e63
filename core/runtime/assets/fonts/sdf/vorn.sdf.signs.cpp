// Sign fix by scanlines (field values mirrored about the edge value where they disagree
// with the outline's fill), inside masks, and the neighbour-clash fix.

#include <cmath>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"

namespace vorn::sdf {

namespace {

// Calls per_pixel(x, y, filled) for every pixel of the view turned to the outline.
template <int N, typename F>
void scan_fill(FieldView<N>& view, const GlyphOutline& outline, const PlaneMap& plane, i32 rule, F&& per_pixel) {
  view.turn_over(outline.y_down ? 1 : 0);
  CrossingRow row;
  for (i32 y = 0; y < view.height; ++y) {
    outline.crossings_at(row, plane.to_outline_y(y + 0.5));
    for (i32 x = 0; x < view.width; ++x) per_pixel(x, y, row.inside(plane.to_outline_x(x + 0.5), rule));
  }
}

template <int N>
void fix_signs_channels(FieldView<N> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule) {
  if (view.width <= 0 || view.height <= 0) return;
  const float two_mid = 2 * mid;
  std::vector<i8> votes((size_t)view.width * (size_t)view.height, 0);
  bool ambiguous = false;
  scan_fill(view, outline, plane, rule, [&](i32 x, i32 y, bool fill) {
    float* t = view.texel(x, y);
    float m = texel_median(t);
    i8& vote = votes[(size_t)y * (size_t)view.width + (size_t)x];
    if (m == mid) {
      ambiguous = true;
    } else if (fill == (m < mid)) {
      for (int k = 0; k < 3; ++k) t[k] = two_mid - t[k];
      vote = -1;
    } else {
      vote = 1;
    }
    if constexpr (N == 4) {
      if (fill == (t[3] <= mid)) t[3] = two_mid - t[3];
    }
  });
  if (!ambiguous) return;
  const i32 w = view.width, h = view.height;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const i8* v = &votes[(size_t)y * (size_t)w + (size_t)x];
      if (*v != 0) continue;
      int sum = 0;
      if (x > 0) sum += v[-1];
      if (x < w - 1) sum += v[1];
      if (y > 0) sum += v[-w];
      if (y < h - 1) sum += v[w];
      if (sum < 0) {
        float* t = view.texel(x, y);
        for (int k = 0; k < 3; ++k) t[k] = two_mid - t[k];
      }
    }
}

}  // namespace

void paint_inside(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, i32 rule) {
  scan_fill(view, outline, plane, rule, [&](i32 x, i32 y, bool fill) { *view.texel(x, y) = fill ? 1.0f : 0.0f; });
}

void paint_inside(FieldView<1> view, const GlyphOutline& outline, Coord2 scale, Coord2 translate, i32 rule) {
  paint_inside(view, outline, PlaneMap(scale, translate), rule);
}

void fix_signs(FieldView<1> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule) {
  const float two_mid = 2 * mid;
  scan_fill(view, outline, plane, rule, [&](i32 x, i32 y, bool fill) {
    float* v = view.texel(x, y);
    if (fill == (*v <= mid)) *v = two_mid - *v;
  });
}

void fix_signs(FieldView<3> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule) {
  fix_signs_channels(view, outline, plane, mid, rule);
}

void fix_signs(FieldView<4> view, const GlyphOutline& outline, const PlaneMap& plane, float mid, i32 rule) {
  fix_signs_channels(view, outline, plane, mid, rule);
}

// ---------------------------------------------------------------------------------------
// Neighbour clashes

bool clash(const float* a, const float* b, double threshold) {
  float ar = a[0], ag = a[1], ab = a[2];
  float br = b[0], bg = b[1], bb = b[2];
  float dr = std::fabs(br - ar), dg = std::fabs(bg - ag), db = std::fabs(bb - ab);
  // Channels ordered by difference, largest first: d1 is the middle one's, a2/b2 the last.
  float a2, b2, d1;
  if (dg > dr) {  // green, red
    if (db > dg) {
      d1 = dg, a2 = ar, b2 = br;
    } else if (db > dr) {
      d1 = db, a2 = ar, b2 = br;
    } else {
      d1 = dr, a2 = ab, b2 = bb;
    }
  } else {  // red, green
    if (db > dr) {
      d1 = dr, a2 = ag, b2 = bg;
    } else if (db > dg) {
      d1 = db, a2 = ag, b2 = bg;
    } else {
      d1 = dg, a2 = ab, b2 = bb;
    }
  }
  return (double)d1 >= threshold && !(br == bg && bg == bb) && std::fabs(a2 - 0.5f) >= std::fabs(b2 - 0.5f);
}

template <int N>
void fix_clashes(FieldView<N> view, ClashThresholds th) {
  const i32 w = view.width, h = view.height;
  if (w <= 0 || h <= 0) return;
  struct Pos {
    i32 x, y;
  };
  std::vector<Pos> list;
  auto to_median = [&] {
    for (const Pos& p : list) {
      float* t = view.texel(p.x, p.y);
      float m = texel_median(t);
      t[0] = t[1] = t[2] = m;
    }
    list.clear();
  };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const float* a = view.texel(x, y);
      if ((x > 0 && clash(a, view.texel(x - 1, y), th.x)) || (x < w - 1 && clash(a, view.texel(x + 1, y), th.x)) ||
          (y > 0 && clash(a, view.texel(x, y - 1), th.y)) || (y < h - 1 && clash(a, view.texel(x, y + 1), th.y)))
        list.push_back({x, y});
    }
  to_median();
  const double td = th.x + th.y;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const float* a = view.texel(x, y);
      if ((x > 0 && y > 0 && clash(a, view.texel(x - 1, y - 1), td)) ||
          (y > 0 && x < w - 1 && clash(a, view.texel(x + 1, y - 1), td)) ||
          (x > 0 && y < h - 1 && clash(a, view.texel(x - 1, y + 1), td)) ||
          (x < w - 1 && y < h - 1 && clash(a, view.texel(x + 1, y + 1), td)))
        list.push_back({x, y});
    }
  to_median();
}

template void fix_clashes<3>(FieldView<3>, ClashThresholds);
template void fix_clashes<4>(FieldView<4>, ClashThresholds);

}  // namespace vorn::sdf
