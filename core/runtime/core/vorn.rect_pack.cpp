#include "core/runtime/core/vorn.rect_pack.h"

namespace vorn {

namespace {

constexpr i64 kWorst = 2147483647;

bool contains(const RectPacker::Rect& outer, const RectPacker::Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && (i64)inner.x + inner.width <= (i64)outer.x + outer.width &&
         (i64)inner.y + inner.height <= (i64)outer.y + outer.height;
}

// Length shared by the spans [a0, a1] and [b0, b1]; 0 when they do not meet.
i64 common_length(i64 a0, i64 a1, i64 b0, i64 b1) {
  if (a1 < b0 || b1 < a0) return 0;
  return (a1 < b1 ? a1 : b1) - (a0 > b0 ? a0 : b0);
}

}  // namespace

void RectPacker::init(i32 width, i32 height) {
  bin_width = width;
  bin_height = height;
  vn::array::clear(used);
  vn::array::clear(free);
  if (width > 0 && height > 0) vn::array::push(free, Rect{0, 0, width, height});
}

i64 RectPacker::contact_score(i32 x, i32 y, i32 width, i32 height) const {
  i64 score = 0;
  i64 right = (i64)x + width, bottom = (i64)y + height;
  if (x == 0 || right == bin_width) score += height;
  if (y == 0 || bottom == bin_height) score += width;
  for (const Rect& u : used) {
    if (u.x == right || (i64)u.x + u.width == x) score += common_length(u.y, (i64)u.y + u.height, y, bottom);
    if (u.y == bottom || (i64)u.y + u.height == y) score += common_length(u.x, (i64)u.x + u.width, x, right);
  }
  return score;
}

RectPacker::Scored RectPacker::find(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) const {
  Scored best{Rect{}, kWorst, kWorst};
  i64 best_contact = -1;
  for (const Rect& f : free) {
    for (int turn = 0; turn < (allow_rotation ? 2 : 1); ++turn) {
      i32 w = turn ? height : width, h = turn ? width : height;
      if (f.width < w || f.height < h) continue;
      i64 dw = (i64)f.width - w, dh = (i64)f.height - h;
      i64 s1 = 0, s2 = 0;
      switch (heuristic) {
        case best_short_side_fit:
          s1 = dw < dh ? dw : dh;
          s2 = dw < dh ? dh : dw;
          break;
        case best_long_side_fit:
          s1 = dw < dh ? dh : dw;
          s2 = dw < dh ? dw : dh;
          break;
        case best_area_fit:
          s1 = (i64)f.width * f.height - (i64)width * height;
          s2 = dh < dw ? dh : dw;
          break;
        case bottom_left:
          s1 = (i64)f.y + h;
          s2 = f.x;
          break;
        case contact_point: {
          i64 c = contact_score(f.x, f.y, w, h);
          if (c > best_contact) {
            best_contact = c;
            best = Scored{Rect{f.x, f.y, w, h}, -c, kWorst};
          }
          continue;
        }
        default:
          return Scored{Rect{}, kWorst, kWorst};
      }
      if (s1 < best.score1 || (s1 == best.score1 && s2 < best.score2)) best = Scored{Rect{f.x, f.y, w, h}, s1, s2};
    }
  }
  return best;
}

void RectPacker::place(const Rect& p) {
  // Cut every free rectangle that was there before; the pieces go to the end, untested.
  u64 originals = free.count;
  for (u64 i = 0, seen = 0; seen < originals; ++seen) {
    Rect f = free.items[i];
    if (p.x >= f.x + f.width || f.x >= p.x + p.width || p.y >= f.y + f.height || f.y >= p.y + p.height) {
      ++i;
      continue;
    }
    vn::array::remove_ordered(free, i);
    if (p.y > f.y) vn::array::push(free, Rect{f.x, f.y, f.width, p.y - f.y});
    if (p.y + p.height < f.y + f.height)
      vn::array::push(free, Rect{f.x, p.y + p.height, f.width, f.y + f.height - (p.y + p.height)});
    if (p.x > f.x) vn::array::push(free, Rect{f.x, f.y, p.x - f.x, f.height});
    if (p.x + p.width < f.x + f.width)
      vn::array::push(free, Rect{p.x + p.width, f.y, f.x + f.width - (p.x + p.width), f.height});
  }
  // Drop free rectangles that another one contains; of two equal ones the later stays.
  for (u64 i = 0; i < free.count;) {
    bool dropped = false;
    for (u64 j = i + 1; j < free.count;) {
      if (contains(free.items[j], free.items[i])) {
        vn::array::remove_ordered(free, i);
        dropped = true;
        break;
      }
      if (contains(free.items[i], free.items[j])) {
        vn::array::remove_ordered(free, j);
        continue;
      }
      ++j;
    }
    if (!dropped) ++i;
  }
  vn::array::push(used, p);
}

RectPacker::Rect RectPacker::insert(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) {
  if (width <= 0 || height <= 0) return Rect{};
  Scored s = find(width, height, allow_rotation, heuristic);
  if (s.rect.height == 0) return Rect{};
  place(s.rect);
  return s.rect;
}

void RectPacker::insert_batch(vn::Array<Size>& sizes, vn::Array<Rect>& rects, bool allow_rotation,
                              Heuristic heuristic) {
  vn::array::clear(rects);
  while (sizes.count > 0) {
    Scored best{Rect{}, kWorst, kWorst};
    u64 best_index = 0;
    for (u64 i = 0; i < sizes.count; ++i) {
      const Size& size = sizes.items[i];
      if (size.width <= 0 || size.height <= 0) continue;
      Scored s = find(size.width, size.height, allow_rotation, heuristic);
      if (s.rect.height == 0) continue;
      if (s.score1 < best.score1 || (s.score1 == best.score1 && s.score2 < best.score2) ||
          (best.rect.height == 0 && s.score1 == best.score1 && s.score2 == best.score2)) {
        best = s;
        best_index = i;
      }
    }
    if (best.rect.height == 0) return;
    place(best.rect);
    vn::array::push(rects, best.rect);
    vn::array::remove_ordered(sizes, best_index);
  }
}

f32 RectPacker::occupancy() const {
  if (bin_width <= 0 || bin_height <= 0) return 0.0f;
  i64 area = 0;
  for (const Rect& u : used) area += (i64)u.width * u.height;
  return (f32)area / ((f32)bin_width * (f32)bin_height);
}

}  // namespace vorn
