#pragma once

#include "core/runtime/core/vn/types.h"

// Blocks of memory handed to scripts and plugins as 32-bit handles. An owned block was
// allocated from vorn::io::alloc and is freed through it when its entry is replaced or
// destroyed. Main thread only, apart from the registry's first use.
namespace vorn::bytes {

u32 create(void* data, u64 size, bool owned);
// Frees the old owned block when the new data differs from it.
void set(u32 handle, void* data, u64 size, bool owned);
// Frees an owned block and removes the entry. While the engine holds the entry the
// destruction waits for the last release.
void destroy(u32 handle);
void* data(u32 handle);
u64 size(u32 handle);
bool valid(u32 handle);

// Engine code that keeps using a block handed out to scripts holds its entry, so that a
// script destroying the handle meanwhile does not free the block under it.
bool hold(u32 handle);
// The last release runs a destruction that was asked for while held.
void release(u32 handle);
// True when a destroy waits for a release.
bool destroy_pending(u32 handle);

}  // namespace vorn::bytes
