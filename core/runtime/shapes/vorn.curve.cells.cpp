#include "core/runtime/shapes/vorn.curve.cells.h"

#include <cstring>

#include "core/runtime/shapes/vorn.curve.h"

namespace vorn::curve {

void own_copy(blocks::BlockCurveValue& value) {
  if (!value.owned) return;
  Curve copy = valid(Curve{value.handle}) ? clone(Curve{value.handle}) : Curve{};
  if (copy.id) {
    value.handle = copy.id;
  } else {
    value.owned = 0;
  }
}

void own_copy(u8* cell) {
  blocks::BlockCurveValue v;
  memcpy(&v, cell, sizeof(v));
  own_copy(v);
  memcpy(cell, &v, sizeof(v));
}

void release(blocks::BlockCurveValue& value) {
  if (value.owned && valid(Curve{value.handle})) destroy(Curve{value.handle});
  value.handle = 0;
  value.owned = 0;
}

void release(u8* cell) {
  blocks::BlockCurveValue v;
  memcpy(&v, cell, sizeof(v));
  release(v);
  memcpy(cell, &v, sizeof(v));
}

void release_replaced(const u8* cell, const void* incoming) {
  blocks::BlockCurveValue now, next;
  memcpy(&now, cell, sizeof(now));
  memcpy(&next, incoming, sizeof(next));
  if (now.owned && now.handle != next.handle && valid(Curve{now.handle})) destroy(Curve{now.handle});
}

}  // namespace vorn::curve
