#pragma once

// Packs rectangles into one bin, keeping the free space as a list of maximal rectangles.

#include "core/runtime/core/vn/array.h"

namespace vorn::rect_pack {

struct Rect {
  float x, y, width, height;
};

// Placement heuristics: 0 places each rectangle where the shorter leftover side is smallest.
enum : u8 { kBestShortSideFit = 0 };

struct Bin {
  float width = 0, height = 0;
  vn::Array<Rect> free;
  explicit Bin(vn::Allocator* a) : free(a) {}
};

void init(Bin& bin, float width, float height);
// The placed rectangle (width and height swapped when rotated), or false when none fits.
bool insert(Bin& bin, float width, float height, u8 heuristic, bool allow_rotation, Rect* out);

}  // namespace vorn::rect_pack
