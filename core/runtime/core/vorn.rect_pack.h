#pragma once

// Packs rectangles into one fixed-size bin of integer texels (origin top-left, y down),
// keeping the free space as a list of maximal free rectangles that may overlap. Each
// insertion scores every free rectangle with one of five placement heuristics (optionally
// also the rectangle turned a quarter), cuts the free rectangles the placed one overlaps and
// drops free rectangles another one contains.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn {

class RectPacker {
 public:
  struct Rect {
    i32 x = 0, y = 0, width = 0, height = 0;
  };
  struct Size {
    i32 width = 0, height = 0;
  };
  enum Heuristic : u32 {
    best_short_side_fit = 0,
    best_long_side_fit = 1,
    best_area_fit = 2,
    bottom_left = 3,
    contact_point = 4,
  };

  i32 bin_width = 0, bin_height = 0;
  vn::Array<Rect> used;  // placed rectangles, in placement order
  vn::Array<Rect> free;  // maximal free rectangles

  explicit RectPacker(vn::Allocator* a = vn::default_allocator()) : used(a), free(a) {}
  RectPacker(i32 width, i32 height, vn::Allocator* a = vn::default_allocator()) : used(a), free(a) {
    init(width, height);
  }

  // Sets the bin size and empties it: one free rectangle covering the bin (none for an
  // empty size).
  void init(i32 width, i32 height);
  // Places one rectangle; the result has width and height swapped when it was turned, and a
  // height of 0 (nothing changed) when it fits nowhere, when a side is not positive or when
  // the heuristic is unknown.
  Rect insert(i32 width, i32 height, bool allow_rotation, Heuristic heuristic);
  // Places a whole set, the best-scoring size first each time; `rects` receives the placed
  // rectangles in placement order and the sizes that fit nowhere stay in `sizes`.
  void insert_batch(vn::Array<Size>& sizes, vn::Array<Rect>& rects, bool allow_rotation, Heuristic heuristic);
  // Used area over bin area (0 for an empty bin).
  f32 occupancy() const;

  // Where one rectangle would go, without placing it: the rectangle (height 0 when it fits
  // nowhere) and its two scores, lower being better.
  struct Scored {
    Rect rect;
    i64 score1, score2;
  };
  Scored best_place(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) const;

 private:
  Scored find(i32 width, i32 height, bool allow_rotation, Heuristic heuristic) const;
  // Scores one free rectangle for the heuristics that read nothing but it (all but contact
  // point): false when the rectangle does not fit either way.
  bool score_rect(const Rect& f, i32 width, i32 height, bool allow_rotation, Heuristic heuristic, Scored& out) const;
  i64 contact_score(i32 x, i32 y, i32 width, i32 height) const;
  // Returns how many free rectangles the placement left uncut; they stay first, in their
  // order, and the pieces of the cut ones follow.
  u64 place(const Rect& placed);
};

// One item of a rectangle list; `name` is borrowed and may be null.
struct PackRect {
  f32 x = 0, y = 0, w = 0, h = 0;
  bool rotated = false;
  const char* name = nullptr;
};

// The longest list `pack_rects` takes, and the largest side it places.
constexpr u64 kPackRectsMax = 65536;
constexpr f32 kPackRectSideMax = 16777216.0f;

// Sorts `items` largest area first (equal areas by name byte-wise, unnamed last, then by
// input position; NaN areas last) and places them in that order into one bin of `bin`
// with best short side fit, each requested as its size plus `pad` truncated to texels.
// A placed item gets its position, its size without padding and `rotated`; `extent`
// becomes the corner the padded placements reach. Packing stops at the first item that
// does not fit, or whose side is not finite, not positive or above kPackRectSideMax: it
// and the rest keep their values. Returns how many were placed; -1 (nothing sorted or
// changed) for more than kPackRectsMax items. `from`, when given room for every item,
// receives the input position of each item in its final place.
i32 pack_rects(vn::Array<PackRect>& items, RectPacker::Size bin, i32 pad, bool allow_rotate,
               RectPacker::Size& extent, u32* from = nullptr);

}  // namespace vorn
