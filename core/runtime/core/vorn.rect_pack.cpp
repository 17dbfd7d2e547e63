#include "core/runtime/core/vorn.rect_pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

#if defined(__SSE2__)
// Four rectangles (x, y, width, height each) as four lanes of x, of y, of width and of height.
struct Lanes4 {
  __m128i x, y, w, h;
};
inline Lanes4 lanes4(const RectPacker::Rect* f) {
  static_assert(sizeof(RectPacker::Rect) == 16, "four i32 a rectangle");
  const __m128i a = _mm_loadu_si128((const __m128i*)f), b = _mm_loadu_si128((const __m128i*)(f + 1));
  const __m128i c = _mm_loadu_si128((const __m128i*)(f + 2)), d = _mm_loadu_si128((const __m128i*)(f + 3));
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  return {_mm_unpacklo_epi64(ab0, cd0), _mm_unpackhi_epi64(ab0, cd0), _mm_unpacklo_epi64(ab1, cd1),
          _mm_unpackhi_epi64(ab1, cd1)};
}
#endif

constexpr i64 kWorst = 2147483647;

// Whether a placed rectangle cuts a free one.
bool cuts(const RectPacker::Rect& p, const RectPacker::Rect& f) {
  return !(p.x >= f.x + f.width || f.x >= p.x + p.width || p.y >= f.y + f.height || f.y >= p.y + p.height);
}

// Length shared by the spans [a0, a1] and [b0, b1]; 0 when they do not meet.
i64 common_length(i64 a0, i64 a1, i64 b0, i64 b1) {
  if (a1 < b0 || b1 < a0) return 0;
  return (a1 < b1 ? a1 : b1) - (a0 > b0 ? a0 : b0);
}

bool better(const RectPacker::Scored& a, const RectPacker::Scored& b) {
  return a.score1 < b.score1 || (a.score1 == b.score1 && a.score2 < b.score2);
}

// Scores one free rectangle for a heuristic that reads nothing but it: false when the
// rectangle fits neither way; the upright placement wins a tie with the turned one.
template <RectPacker::Heuristic H>
inline bool score_one(const RectPacker::Rect& f, i32 width, i32 height, bool allow_rotation,
                      RectPacker::Scored& out) {
  bool found = false;
  for (int turn = 0; turn < (allow_rotation ? 2 : 1); ++turn) {
    i32 w = turn ? height : width, h = turn ? width : height;
    if (f.width < w || f.height < h) continue;
    i64 dw = (i64)f.width - w, dh = (i64)f.height - h;
    RectPacker::Scored s{RectPacker::Rect{f.x, f.y, w, h}, 0, 0};
    if constexpr (H == RectPacker::best_short_side_fit) {
      s.score1 = dw < dh ? dw : dh;
      s.score2 = dw < dh ? dh : dw;
    } else if constexpr (H == RectPacker::best_long_side_fit) {
      s.score1 = dw < dh ? dh : dw;
      s.score2 = dw < dh ? dw : dh;
    } else if constexpr (H == RectPacker::best_area_fit) {
      s.score1 = (i64)f.width * f.height - (i64)width * height;
      s.score2 = dh < dw ? dh : dw;
    } else {
      s.score1 = (i64)f.y + h;
      s.score2 = f.x;
    }
    if (!found || better(s, out)) out = s;
    found = true;
  }
  return found;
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

bool RectPacker::score_rect(const Rect& f, i32 width, i32 height, bool allow_rotation, Heuristic heuristic,
                            Scored& out) const {
  switch (heuristic) {
    case best_short_side_fit: return score_one<best_short_side_fit>(f, width, height, allow_rotation, out);
    case best_long_side_fit: return score_one<best_long_side_fit>(f, width, height, allow_rotation, out);
    case best_area_fit: return score_one<best_area_fit>(f, width, height, allow_rotation, out);
    case bottom_left: return score_one<bottom_left>(f, width, height, allow_rotation, out);
    default: return false;
  }
}

RectPacker::Scored RectPacker::find(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) const {
  Scored best{Rect{}, kWorst, kWorst};
  if (heuristic == contact_point) {
    i64 best_contact = -1;
    for (const Rect& f : free)
      for (int turn = 0; turn < (allow_rotation ? 2 : 1); ++turn) {
        i32 w = turn ? height : width, h = turn ? width : height;
        if (f.width < w || f.height < h) continue;
        i64 c = contact_score(f.x, f.y, w, h);
        if (c > best_contact) {
          best_contact = c;
          best = Scored{Rect{f.x, f.y, w, h}, -c, kWorst};
        }
      }
    return best;
  }
  // Of free rectangles that score the same, the earlier wins.
  bool found = false;
  Scored s;
  u64 i = 0;
#if defined(__SSE2__)
  if (heuristic == best_short_side_fit && !allow_rotation) {
    // Four free rectangles at a time: a block goes through the scalar scoring only when one of
    // them fits and scores better than the best so far (free rectangles lie inside the bin,
    // so the leftovers fit in 32 bits; the best's scores are below 2^31 once one is found).
    const __m128i w = _mm_set1_epi32(width), h = _mm_set1_epi32(height), minus1 = _mm_set1_epi32(-1);
    for (; i + 4 <= free.count; i += 4) {
      const Lanes4 f = lanes4(free.items + i);
      const __m128i dw = _mm_sub_epi32(f.w, w), dh = _mm_sub_epi32(f.h, h);
      const __m128i fits = _mm_and_si128(_mm_cmpgt_epi32(dw, minus1), _mm_cmpgt_epi32(dh, minus1));
      const __m128i w_less = _mm_cmpgt_epi32(dh, dw);
      const __m128i s1 = _mm_or_si128(_mm_and_si128(w_less, dw), _mm_andnot_si128(w_less, dh));
      const __m128i s2 = _mm_or_si128(_mm_and_si128(w_less, dh), _mm_andnot_si128(w_less, dw));
      __m128i wanted = fits;
      if (found) {
        const __m128i b1 = _mm_set1_epi32((i32)best.score1), b2 = _mm_set1_epi32((i32)best.score2);
        wanted = _mm_and_si128(fits, _mm_or_si128(_mm_cmpgt_epi32(b1, s1),
                                                  _mm_and_si128(_mm_cmpeq_epi32(b1, s1), _mm_cmpgt_epi32(b2, s2))));
      }
      if (_mm_movemask_epi8(wanted) == 0) continue;
      for (u64 k = i; k < i + 4; ++k)
        if (score_one<best_short_side_fit>(free.items[k], width, height, false, s) && (!found || better(s, best))) {
          best = s;
          found = true;
        }
    }
  }
#endif
  for (; i < free.count; ++i)
    if (score_rect(free.items[i], width, height, allow_rotation, heuristic, s) && (!found || better(s, best))) {
      best = s;
      found = true;
    }
  return best;
}

namespace {

// Whether free rectangle `o` contains `r` (`strictly`: and differs from it). Free rectangles lie
// inside the bin, so their far edges fit in 32 bits.
inline bool contains_free(const RectPacker::Rect& o, const RectPacker::Rect& r, bool strictly) {
  const bool in = o.x <= r.x && o.y <= r.y && o.x + o.width >= r.x + r.width && o.y + o.height >= r.y + r.height;
  return in && !(strictly && o.x == r.x && o.y == r.y && o.width == r.width && o.height == r.height);
}

// Whether any of `n` free rectangles from `f` contains `r`; four at a time where SSE2 is there.
bool any_contains(const RectPacker::Rect* f, u64 n, const RectPacker::Rect& r, bool strictly) {
  u64 j = 0;
#if defined(__SSE2__)
  const __m128i rx = _mm_set1_epi32(r.x), ry = _mm_set1_epi32(r.y), rw = _mm_set1_epi32(r.width),
                rh = _mm_set1_epi32(r.height);
  const __m128i rx1 = _mm_add_epi32(rx, rw), ry1 = _mm_add_epi32(ry, rh);
  const __m128i strict = strictly ? _mm_set1_epi32(-1) : _mm_setzero_si128();
  for (; j + 4 <= n; j += 4) {
    const Lanes4 o = lanes4(f + j);
    const __m128i ox = o.x, oy = o.y, ow = o.w, oh = o.h;
    const __m128i out = _mm_or_si128(
        _mm_or_si128(_mm_cmpgt_epi32(ox, rx), _mm_cmpgt_epi32(oy, ry)),
        _mm_or_si128(_mm_cmpgt_epi32(rx1, _mm_add_epi32(ox, ow)), _mm_cmpgt_epi32(ry1, _mm_add_epi32(oy, oh))));
    const __m128i equal = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(ox, rx), _mm_cmpeq_epi32(oy, ry)),
                                        _mm_and_si128(_mm_cmpeq_epi32(ow, rw), _mm_cmpeq_epi32(oh, rh)));
    const __m128i refused = _mm_or_si128(out, _mm_and_si128(strict, equal));
    if (_mm_movemask_epi8(refused) != 0xffff) return true;
  }
#endif
  for (; j < n; ++j)
    if (contains_free(f[j], r, strictly)) return true;
  return false;
}

}  // namespace

u64 RectPacker::place(const Rect& p) {
  // Cut every free rectangle that was there before: the uncut ones stay first, in their order,
  // and the pieces of the cut ones follow, in the order of the rectangles they come from. The
  // pieces are pushed past the old end while the uncut ones close up in front of them.
  // Every piece has an edge on the placed rectangle's border, so only an uncut rectangle that
  // reaches that border (`near`) can contain one.
  constexpr u32 kNear = 64;
  Rect near[kNear];
  u32 near_count = 0;
  bool near_all = false;
  const u64 originals = free.count;
  u64 kept = 0;
  auto one = [&](u64 i) {
    const Rect f = free.items[i];
    if (!cuts(p, f)) {
      free.items[kept++] = f;
      const bool reaches = f.x <= p.x + p.width && p.x <= f.x + f.width && f.y <= p.y + p.height && p.y <= f.y + f.height;
      if (reaches && near_count < kNear)
        near[near_count++] = f;
      else if (reaches)
        near_all = true;
      return;
    }
    if (p.y > f.y) vn::array::push(free, Rect{f.x, f.y, f.width, p.y - f.y});
    if (p.y + p.height < f.y + f.height)
      vn::array::push(free, Rect{f.x, p.y + p.height, f.width, f.y + f.height - (p.y + p.height)});
    if (p.x > f.x) vn::array::push(free, Rect{f.x, f.y, p.x - f.x, f.height});
    if (p.x + p.width < f.x + f.width)
      vn::array::push(free, Rect{p.x + p.width, f.y, f.x + f.width - (p.x + p.width), f.height});
  };
  u64 i = 0;
#if defined(__SSE2__)
  // Four at a time: four rectangles apart from the placed one (a gap on some side) are neither
  // cut nor reach it, and only close up.
  {
    const __m128i px = _mm_set1_epi32(p.x), py = _mm_set1_epi32(p.y);
    const __m128i px1 = _mm_set1_epi32(p.x + p.width), py1 = _mm_set1_epi32(p.y + p.height);
    for (; i + 4 <= originals; i += 4) {
      const Rect* f = free.items + i;
      const Lanes4 l = lanes4(f);
      const __m128i fx = l.x, fy = l.y, fx1 = _mm_add_epi32(l.x, l.w), fy1 = _mm_add_epi32(l.y, l.h);
      const __m128i apart = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(fx, px1), _mm_cmpgt_epi32(px, fx1)),
                                         _mm_or_si128(_mm_cmpgt_epi32(fy, py1), _mm_cmpgt_epi32(py, fy1)));
      if (_mm_movemask_epi8(apart) == 0xffff) {
        if (kept != i) memmove(free.items + kept, f, 4 * sizeof(Rect));
        kept += 4;
      } else {
        for (u64 k = i; k < i + 4; ++k) one(k);
      }
    }
  }
#endif
  for (; i < originals; ++i) one(i);
  const u64 pieces = free.count - originals;
  if (kept < originals && pieces) memmove(free.items + kept, free.items + originals, pieces * sizeof(Rect));
  free.count = kept + pieces;
  // Drop free rectangles that another one contains; of two equal ones the later stays. The
  // list held no such pair before and a piece lies inside the rectangle it was cut from, so
  // no piece contains an uncut rectangle: only pieces go. Pieces close up as they are kept:
  // a piece is tested against the uncut rectangles and the kept pieces before it and the
  // untested ones after it, what is left of the list at that point.
  u64 w = kept;
  for (u64 i = kept; i < free.count; ++i) {
    const Rect r = free.items[i];
    const bool dropped = (near_all ? any_contains(free.items, kept, r, true) : any_contains(near, near_count, r, true)) ||
                         any_contains(free.items + kept, w - kept, r, true) ||
                         any_contains(free.items + i + 1, free.count - i - 1, r, false);
    if (!dropped) free.items[w++] = r;
  }
  free.count = w;
  vn::array::push(used, p);
  return kept;
}

RectPacker::Scored RectPacker::best_place(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) const {
  if (width <= 0 || height <= 0) return Scored{Rect{}, kWorst, kWorst};
  return find(width, height, allow_rotation, heuristic);
}

RectPacker::Rect RectPacker::insert(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) {
  Scored s = best_place(width, height, allow_rotation, heuristic);
  if (s.rect.height == 0) return Rect{};
  place(s.rect);
  return s.rect;
}

namespace {

// In a batch, the best waiting size for one free rectangle: its place and scores, and the
// size's index in the batch (of sizes that score the same, the earliest). `index` is kNone
// when no waiting size fits.
struct Holder {
  RectPacker::Scored scored;
  u32 index;
};
constexpr u32 kNone = 0xffffffffu;

// The best of the waiting sizes (`width`/`height`/`index` in batch order, `n` of them) for free
// rectangle f.
template <RectPacker::Heuristic H>
Holder best_size(const RectPacker::Rect& f, const i32* width, const i32* height, const u32* index, u64 n,
                 bool allow_rotation) {
  Holder best{RectPacker::Scored{RectPacker::Rect{}, kWorst, kWorst}, kNone};
  RectPacker::Scored s{};
  u64 k = 0;
#if defined(__SSE2__)
  if constexpr (H == RectPacker::best_short_side_fit)
    if (!allow_rotation) {
      // Four sizes at a time: a block goes through the scalar scoring only when one of them
      // fits and scores better than the best so far (free rectangles lie inside the bin, so
      // the leftovers fit in 32 bits).
      const __m128i fw = _mm_set1_epi32(f.width), fh = _mm_set1_epi32(f.height), minus1 = _mm_set1_epi32(-1);
      for (; k + 4 <= n; k += 4) {
        const __m128i dw = _mm_sub_epi32(fw, _mm_loadu_si128((const __m128i*)(width + k)));
        const __m128i dh = _mm_sub_epi32(fh, _mm_loadu_si128((const __m128i*)(height + k)));
        const __m128i fits = _mm_and_si128(_mm_cmpgt_epi32(dw, minus1), _mm_cmpgt_epi32(dh, minus1));
        __m128i wanted = fits;
        if (best.index != kNone) {
          const __m128i w_less = _mm_cmpgt_epi32(dh, dw);
          const __m128i s1 = _mm_or_si128(_mm_and_si128(w_less, dw), _mm_andnot_si128(w_less, dh));
          const __m128i s2 = _mm_or_si128(_mm_and_si128(w_less, dh), _mm_andnot_si128(w_less, dw));
          const __m128i b1 = _mm_set1_epi32((i32)best.scored.score1), b2 = _mm_set1_epi32((i32)best.scored.score2);
          wanted = _mm_and_si128(fits, _mm_or_si128(_mm_cmpgt_epi32(b1, s1),
                                                    _mm_and_si128(_mm_cmpeq_epi32(b1, s1), _mm_cmpgt_epi32(b2, s2))));
        }
        if (_mm_movemask_epi8(wanted) == 0) continue;
        for (u64 j = k; j < k + 4; ++j)
          if (score_one<H>(f, width[j], height[j], false, s) && (best.index == kNone || better(s, best.scored)))
            best = Holder{s, index[j]};
      }
    }
#endif
  for (; k < n; ++k)
    if (score_one<H>(f, width[k], height[k], allow_rotation, s) && (best.index == kNone || better(s, best.scored)))
      best = Holder{s, index[k]};
  return best;
}

}  // namespace

void RectPacker::insert_batch(vn::Array<Size>& sizes, vn::Array<Rect>& rects, bool allow_rotation,
                              Heuristic heuristic) {
  vn::array::clear(rects);
  if (heuristic > contact_point) return;
  if (heuristic == contact_point) {
    // Contact scores read the placed rectangles, so every size is scored again each time.
    while (sizes.count > 0) {
      Scored best{Rect{}, kWorst, kWorst};
      u64 best_index = 0;
      for (u64 i = 0; i < sizes.count; ++i) {
        Scored s = best_place(sizes.items[i].width, sizes.items[i].height, allow_rotation, heuristic);
        if (s.rect.height == 0) continue;
        if (better(s, best) || (best.rect.height == 0 && !better(best, s))) {
          best = s;
          best_index = i;
        }
      }
      if (best.rect.height == 0) return;
      place(best.rect);
      vn::array::push(rects, best.rect);
      vn::array::remove_ordered(sizes, best_index);
    }
    return;
  }

  // The other scores read one free rectangle each, so each free rectangle keeps its best
  // waiting size, and the best pair overall (score, then size order, then list position) is
  // the one rescoring every size would choose. A placement leaves the free rectangles it does
  // not cut as they were, in order, and puts its pieces after them: only the pieces and the
  // rectangles whose best size was the one placed are scored again. Sizes with a side that is
  // not positive fit nowhere.
  vn::Array<i32> widths(sizes.allocator), heights(sizes.allocator);
  vn::Array<u32> waiting(sizes.allocator);  // batch indices of the sizes that may fit, in batch order
  vn::Array<bool> placed_sizes(sizes.allocator);
  vn::array::resize(placed_sizes, sizes.count);
  for (u64 i = 0; i < sizes.count; ++i) {
    placed_sizes.items[i] = false;
    if (sizes.items[i].width <= 0 || sizes.items[i].height <= 0) continue;
    vn::array::push(widths, sizes.items[i].width);
    vn::array::push(heights, sizes.items[i].height);
    vn::array::push(waiting, (u32)i);
  }
  auto ranked = [&]<Heuristic H>() {
    vn::Array<Holder> holders(sizes.allocator), next(sizes.allocator);
    auto rescore = [&](u64 i) {
      holders.items[i] = best_size<H>(free.items[i], widths.items, heights.items, waiting.items, waiting.count,
                                      allow_rotation);
    };
    vn::array::resize(holders, free.count);
    for (u64 i = 0; i < free.count; ++i) rescore(i);

    while (waiting.count > 0) {
      const Holder* best = nullptr;
      for (const Holder& h : holders) {
        if (h.index == kNone) continue;
        if (!best || better(h.scored, best->scored) ||
            (!better(best->scored, h.scored) && h.index < best->index))
          best = &h;
      }
      if (!best) break;
      const Rect p = best->scored.rect;
      const u32 placed = best->index;
      placed_sizes.items[placed] = true;
      u64 at = 0;
      while (waiting.items[at] != placed) ++at;
      vn::array::remove_ordered(waiting, at);
      vn::array::remove_ordered(widths, at);
      vn::array::remove_ordered(heights, at);

      vn::array::clear(next);
      for (u64 i = 0; i < free.count; ++i)
        if (!cuts(p, free.items[i])) vn::array::push(next, holders.items[i]);
      const u64 kept = place(p);
      vn::array::push(rects, p);
      vn::array::resize(next, free.count);
      vn::array::clear(holders);
      vn::array::append(holders, next);
      for (u64 i = 0; i < free.count; ++i)
        if (i >= kept || holders.items[i].index == placed) rescore(i);
    }
  };
  switch (heuristic) {
    case best_short_side_fit: ranked.template operator()<best_short_side_fit>(); break;
    case best_long_side_fit: ranked.template operator()<best_long_side_fit>(); break;
    case best_area_fit: ranked.template operator()<best_area_fit>(); break;
    default: ranked.template operator()<bottom_left>(); break;
  }
  vn::Array<Size> left(sizes.allocator);
  for (u64 i = 0; i < sizes.count; ++i)
    if (!placed_sizes.items[i]) vn::array::push(left, sizes.items[i]);
  vn::array::clear(sizes);
  vn::array::append(sizes, left);
}

f32 RectPacker::occupancy() const {
  if (bin_width <= 0 || bin_height <= 0) return 0.0f;
  i64 area = 0;
  for (const Rect& u : used) area += (i64)u.width * u.height;
  return (f32)area / ((f32)bin_width * (f32)bin_height);
}

i32 pack_rects(vn::Array<PackRect>& items, RectPacker::Size bin, i32 pad, bool allow_rotate,
               RectPacker::Size& extent, u32* from) {
  extent = {};
  if (items.count > kPackRectsMax) return -1;
  if (items.count == 0) return 0;
  vn::Allocator* a = vn::scratch_or_default();
  // Sort positions, not items: the input position breaks every remaining tie, so the order
  // is strict and total whatever the areas and names hold.
  vn::Array<u32> order(a);
  vn::Array<f32> area(a);
  vn::array::resize(order, items.count);
  vn::array::resize(area, items.count);
  for (u64 i = 0; i < items.count; ++i) {
    order.items[i] = (u32)i;
    area.items[i] = items.items[i].w * items.items[i].h;
  }
  std::sort(order.begin(), order.end(), [&](u32 l, u32 r) {
    const f32 al = area.items[l], ar = area.items[r];
    const bool nl = std::isnan(al), nr = std::isnan(ar);
    if (nl != nr) return nr;
    if (!nl && al != ar) return al > ar;
    const char *sl = items.items[l].name, *sr = items.items[r].name;
    if ((sl == nullptr) != (sr == nullptr)) return sr == nullptr;
    if (sl && sr) {
      const int c = std::strcmp(sl, sr);
      if (c != 0) return c < 0;
    }
    return l < r;
  });
  vn::Array<PackRect> sorted(a);
  vn::array::resize(sorted, items.count);
  for (u64 i = 0; i < items.count; ++i) sorted.items[i] = items.items[order.items[i]];
  std::memcpy(items.items, sorted.items, sizeof(PackRect) * items.count);
  if (from) std::memcpy(from, order.items, sizeof(u32) * items.count);

  RectPacker packer(std::max(bin.width, 0), std::max(bin.height, 0), a);
  const f32 fpad = (f32)pad;
  auto side = [](f32 v) { return v > 0.0f && v <= kPackRectSideMax; };  // false for NaN
  auto texels = [](f32 v, i32& out) {
    if (!(v >= 1.0f && v < 2147483648.0f)) return false;
    out = (i32)v;
    return true;
  };
  i32 placed = 0;
  for (u64 i = 0; i < items.count; ++i, ++placed) {
    PackRect& r = items.items[i];
    i32 w = 0, h = 0;
    if (!side(r.w) || !side(r.h) || !texels(r.w + fpad, w) || !texels(r.h + fpad, h)) break;
    const RectPacker::Rect at = packer.insert(w, h, allow_rotate, RectPacker::best_short_side_fit);
    if (at.width == 0 || at.height == 0) break;
    r.x = (f32)at.x;
    r.y = (f32)at.y;
    r.w = (f32)at.width - fpad;
    r.h = (f32)at.height - fpad;
    r.rotated = at.width != w;
    extent.width = std::max(extent.width, at.x + at.width);
    extent.height = std::max(extent.height, at.y + at.height);
  }
  return placed;
}

}  // namespace vorn
