#pragma once

// Change generations of blocks: a reader that keeps what it read of a block (a cache of its
// values, resolved field indices) asks the block's generation and reads again when it moved.

#include "core/runtime/core/vorn.id.h"

namespace vorn::blocks {

struct BlockStruct;

// A number that changes whenever the block's rows, values, modified marks, variants, options or
// layout change, or those of any block below it through object fields (a write also moves every
// block up the parent links), and that no other block held before; 0 for a block that is not
// live. A raw record access (get_internal_data, bulk_writable) counts as a write. Reads never
// move it. Main thread only.
u64 generation(BlockStruct block);
// A hint for a reader about to ask the block's generation: fetches where it is kept.
void prefetch_generation(BlockStruct block);
// The newest generation handed out: it moves on every write to any block.
u64 last_generation();

}  // namespace vorn::blocks
