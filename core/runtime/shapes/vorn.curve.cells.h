#pragma once

#include "core/runtime/blocks/vorn.blocks.h"

// Curve cells of blocks: a BlockCurveValue with owned 1 owns the curve behind its handle.
// These keep one owner per owned curve when cells are copied and free it when they go.
namespace vorn::curve {

// After a byte copy of a cell: an owned, live curve is cloned and the copy owns the clone;
// an owned handle that is no longer a curve stops being owned.
void own_copy(blocks::BlockCurveValue& value);
void own_copy(u8* cell);
// Destroys an owned, live curve and clears the handle and the owned mark.
void release(blocks::BlockCurveValue& value);
void release(u8* cell);
// Before `incoming` (a value's bytes) overwrites a cell: the cell's owned curve is destroyed
// when the incoming value holds another handle.
void release_replaced(const u8* cell, const void* incoming);

}  // namespace vorn::curve
