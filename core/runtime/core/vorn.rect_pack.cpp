#include "core/runtime/core/vorn.rect_pack.h"

#include <cfloat>

namespace vorn::rect_pack {

namespace {

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Appends the parts of f that the used rectangle leaves free (f itself when they do not meet).
void split(const Rect& f, const Rect& used, vn::Array<Rect>& out) {
  if (used.x >= f.x + f.width || used.x + used.width <= f.x || used.y >= f.y + f.height ||
      used.y + used.height <= f.y) {
    vn::array::push(out, f);
    return;
  }
  if (used.x > f.x) vn::array::push(out, Rect{f.x, f.y, used.x - f.x, f.height});
  if (used.x + used.width < f.x + f.width)
    vn::array::push(out, Rect{used.x + used.width, f.y, f.x + f.width - (used.x + used.width), f.height});
  if (used.y > f.y) vn::array::push(out, Rect{f.x, f.y, f.width, used.y - f.y});
  if (used.y + used.height < f.y + f.height)
    vn::array::push(out, Rect{f.x, used.y + used.height, f.width, f.y + f.height - (used.y + used.height)});
}

void remove_at(vn::Array<Rect>& list, u64 i) {
  list.items[i] = list.items[list.count - 1];
  list.count -= 1;
}

void prune(Bin& bin) {
  for (u64 i = 0; i < bin.free.count; ++i)
    for (u64 j = i + 1; j < bin.free.count; ++j) {
      if (contains(bin.free.items[j], bin.free.items[i])) {
        remove_at(bin.free, i);
        --i;
        break;
      }
      if (contains(bin.free.items[i], bin.free.items[j])) {
        remove_at(bin.free, j);
        --j;
      }
    }
}

}  // namespace

void init(Bin& bin, float width, float height) {
  bin.width = width;
  bin.height = height;
  bin.free.count = 0;
  if (width > 0 && height > 0) vn::array::push(bin.free, Rect{0, 0, width, height});
}

bool insert(Bin& bin, float width, float height, u8, bool allow_rotation, Rect* out) {
  if (!(width > 0) || !(height > 0)) return false;
  Rect best{};
  float best_short = FLT_MAX, best_long = FLT_MAX;
  bool found = false;
  for (const Rect& f : bin.free) {
    for (int turn = 0; turn < (allow_rotation ? 2 : 1); ++turn) {
      float w = turn ? height : width, h = turn ? width : height;
      if (w > f.width || h > f.height) continue;
      float dw = f.width - w, dh = f.height - h;
      float short_side = dw < dh ? dw : dh, long_side = dw < dh ? dh : dw;
      if (short_side < best_short || (short_side == best_short && long_side < best_long)) {
        best = Rect{f.x, f.y, w, h};
        best_short = short_side;
        best_long = long_side;
        found = true;
      }
    }
  }
  if (!found) return false;
  vn::Array<Rect> next(bin.free.allocator);
  for (const Rect& f : bin.free) split(f, best, next);
  bin.free.count = 0;
  for (const Rect& f : next) vn::array::push(bin.free, f);
  prune(bin);
  *out = best;
  return true;
}

}  // namespace vorn::rect_pack
