#pragma once

#include <atomic>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"

namespace vn {

// Small requests (up to kMaxSmall bytes, alignment up to 16) from free lists by size class,
// carved from chunks of the parent; larger ones go to the parent. A freed small block goes back
// on its class's list for the next request of that class: chunks return to the parent only when
// the allocator is destroyed with nothing small still live (else they are kept, as leaked heap
// memory would be). For stores that make and free many small records of a few sizes. The lists
// are locked: any thread may allocate and free.
class SlabAllocator final : public Allocator {
 public:
  static constexpr u32 kMaxSmall = 12288;
  static constexpr u32 kChunkBytes = 64 * 1024;
  static constexpr u32 kClassCount = 41;

  explicit SlabAllocator(Allocator* parent);
  ~SlabAllocator() override;
  SlabAllocator(const SlabAllocator&) = delete;
  SlabAllocator& operator=(const SlabAllocator&) = delete;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void* p) override;
  u64 allocated_size_exact(void* p) override;
  // Bytes of the live requests (small ones counted by their class), not the chunks kept.
  u64 total_allocated() override { return _live_bytes.load(std::memory_order_relaxed); }

  u64 live_small() const { return _live_small; }
  u32 chunk_count() const { return (u32)_chunks.count; }
  Allocator* parent() const { return _parent; }

 private:
  Allocator* _parent;
  void* _free[kClassCount] = {};
  char* _cursor = nullptr;
  char* _end = nullptr;
  u64 _live_small = 0;
  std::atomic<u64> _live_bytes{0};
  Array<void*> _chunks;
  std::atomic_flag _lock = ATOMIC_FLAG_INIT;
};

}  // namespace vn
