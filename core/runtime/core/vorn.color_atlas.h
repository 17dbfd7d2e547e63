#pragma once

#include "core/runtime/core/vn/array.h"

// Bookkeeping of the colour atlas image: rows of 1024 texels handed to gradients (whole
// rows) and palettes (quarter rows), and the rows changed since the renderer last took
// them. Main thread only; every call is inert before init and after shutdown.
namespace vorn::color_atlas {

constexpr i32 width = 1024;
constexpr i32 quarters = 4;

enum class RowKind : u8 { free = 0, gradient = 1, palette = 2 };

void init();
void shutdown();
bool initialized();

// The lowest free row takes the kind, else a new row is appended; not marked dirty.
i32 claim_row(RowKind kind);
i32 claim_gradient_row(u32 owner);
void release_gradient_row(i32 row);
// Slot = row * 4 + quarter; -1 before init.
i32 claim_palette_slot(u32 owner);
void release_palette_slot(i32 slot);
void mark_row_dirty(i32 row);
// Appends the dirty rows in the order they became dirty and clears them.
void take_dirty_rows(vn::Array<u32>& out);
i32 row_count();
bool valid_row(i32 row);
RowKind row_kind(i32 row);
u32 owner_of(i32 slot);

}  // namespace vorn::color_atlas
