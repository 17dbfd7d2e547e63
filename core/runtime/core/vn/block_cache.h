#pragma once

#include "core/runtime/core/vn/allocator.h"

namespace vn {

// Block cache: large blocks released through block_cache(parent) are kept and handed out
// again to the next request they fit, so a large parse or build that runs again writes to
// memory that is already mapped instead of faulting in fresh pages. One process-wide pool,
// thread-safe and bounded: only blocks of kBlockCacheMin bytes and more are kept, at most
// kBlockCacheBlocks of them and kBlockCacheBytes in all (the blocks released last stay; the
// others go back to their parents).
constexpr u64 kBlockCacheMin = 256ull << 10;
constexpr u64 kBlockCacheBytes = 256ull << 20;
constexpr u32 kBlockCacheBlocks = 16;

// The caching allocator over parent; the parent itself when no more parents can be served.
// Blocks of the caching allocator go back to their parent, kept or not.
Allocator* block_cache(Allocator* parent);
// Frees the kept blocks of parent (of every parent when null) and forgets the parent, so
// that its blocks released later go straight back to it. destroy_scoped and
// memory_shutdown call it; a parent that dies otherwise must call it first.
void release_block_cache(Allocator* parent);
// Bytes (as taken from the parents) and count of the blocks kept now.
u64 block_cache_bytes();
u32 block_cache_blocks();

}  // namespace vn
