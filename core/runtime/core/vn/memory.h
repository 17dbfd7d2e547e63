#pragma once

#include <atomic>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"

namespace vn {

constexpr u32 kSizeClassCount = 40;
constexpr u32 kMaxTrackedFrames = 12;

struct SizeClass {
  u64 bytes;
  u32 count;
};

struct AllocationSite {
  const char* file;
  const char* function;
  u32 line;
  u64 bytes;
  u32 count;
  u64 key;
  u64 frames[kMaxTrackedFrames];
  u32 frame_count;
};

struct LiveAllocation {
  const char* file;
  const char* function;
  u32 line;
  u64 size;
  u64 frame;
  u64 key;
  u64 frames[kMaxTrackedFrames];
  u32 frame_count;
};

// Size class of a block length: floor(log2 L), clamped to [0, 39].
inline u32 size_class_of(u64 length) {
  if (length < 2) return 0;
  u32 k = 63u - (u32)__builtin_clzll(length);
  return k >= kSizeClassCount ? kSizeClassCount - 1 : k;
}

// Payload of a block laid out as: u32 length header, 0xFFFFFFFF padding words, payload.
inline u32* block_header_of(void* payload) {
  u32* w = (u32*)payload - 1;
  while (*w == 0xFFFFFFFFu) --w;
  return w;
}

class SystemAllocator final : public Allocator {
 public:
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void*) override { return kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return kSizeUnknown; }
  u64 total_allocated() override { return kSizeUnknown; }
};

// Tracked heap allocator: a running total and size classes at all times.
class MallocAllocator final : public Allocator {
 public:
  MallocAllocator();
  ~MallocAllocator() override;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void* p) override;
  u64 allocated_size_exact(void* p) override;
  u64 total_allocated() override { return total.load(std::memory_order_relaxed); }
  void report_call_sites(Array<AllocationSite>& out) override;
  void report_size_classes(Array<SizeClass>& out) override;
  void report_large(Array<AllocationSite>& out) override;
  void set_tracking(bool on) override;
  bool is_tracking() override;

  // Number of tracked live allocations.
  u64 live_count();

  // Any thread allocates and frees: the running figures are atomic, each read on its own.
  struct LiveSizeClass {
    std::atomic<u64> bytes{0};
    std::atomic<u32> count{0};
  };
  std::atomic<u64> total{0};
  Hash<LiveAllocation> live;
  Hash<AllocationSite> sites;
  LiveSizeClass size_classes[kSizeClassCount];
  std::atomic<u8> own_tracking{0};
  Hash<u64> large_pointers;
  Hash<AllocationSite> large;
};

struct ScratchFrameStats {
  u64 bytes;
  u64 count;
  u64 peak;
  u64 used;
};

// Ring allocator for short-lived memory; what the ring cannot take goes to the backing allocator.
class ScratchAllocator final : public Allocator {
 public:
  ScratchAllocator(Allocator* backing, u32 size);
  ~ScratchAllocator() override;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void* p) override;
  u64 allocated_size_exact(void* p) override;
  u64 total_allocated() override { return (u64)(_end - _begin); }

  char* buffer_begin() const { return _begin; }
  char* buffer_end() const { return _end; }
  char* allocate_ptr() const { return _allocate; }
  char* free_ptr() const { return _free; }
  u64 used() const;
  bool in_use(const void* p) const;
  void roll_frame();
  ScratchFrameStats last_frame() const { return _last; }
  void live(Array<LiveAllocation>& out);
  bool oldest(LiveAllocation& out);

  Allocator* backing() const { return _backing; }

 private:
  void* fall_back(u64 r, u32 align, const char* file, const char* function, i32 line) {
    return _backing->allocate(r, align, file, function, line);
  }

  Allocator* _backing;
  char* _begin = nullptr;
  char* _end = nullptr;
  char* _allocate = nullptr;
  char* _free = nullptr;
  Hash<LiveAllocation> _live;
  ScratchFrameStats _current = {};
  ScratchFrameStats _last = {};
};

// One buffer carved front to back; released only as a whole.
class LinearAllocator final : public Allocator {
 public:
  explicit LinearAllocator(Allocator* parent);
  ~LinearAllocator() override;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void*) override {}
  u64 allocated_size(void*) override { return kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return kSizeUnknown; }
  u64 total_allocated() override { return (u64)(cursor - begin); }

  Allocator* parent;
  char* begin = nullptr;
  char* end = nullptr;
  char* cursor = nullptr;
  Array<void*> overflow;
  u8 warned = 0;
};

LinearAllocator* create_linear(Allocator* parent, u64 size);
void destroy_linear(Allocator* parent, LinearAllocator* linear);
void reset_linear(LinearAllocator* linear);

// N bytes inside the object, then chained blocks from a parent; all freed at once.
template <u32 N>
class ArenaAllocator final : public Allocator {
  static_assert(N >= 16, "arena storage must hold the link word");

 public:
  explicit ArenaAllocator(Allocator* parent_) : parent(parent_) {
    *(u64*)storage = 0;
    newest_link = (u64*)storage;
    cursor = storage + 8;
    end_ = storage + N;
  }
  ~ArenaAllocator() override {
    u64 next = *(u64*)storage;
    while (next) {
      char* block = (char*)next;
      next = *(u64*)block;
      parent->deallocate(block);
    }
  }
  ArenaAllocator(const ArenaAllocator&) = delete;
  ArenaAllocator& operator=(const ArenaAllocator&) = delete;

  void* allocate(u64 size, u32 align, const char*, const char*, i32) override {
    if (align == 0) align = 1;
    char* p = (char*)(((uintptr_t)cursor + align - 1) & ~(uintptr_t)(align - 1));
    if (p > end_ || (u64)(end_ - p) < size) {
      u64 d = next_block_size;
      next_block_size = (u32)(2ull * d > 0xFFFFFFFFull ? 0xFFFFFFFFull : 2ull * d);
      u64 block_size = size + align + 8 > d ? size + align + 8 : d;
      char* block = (char*)parent->allocate(block_size, 8, nullptr, nullptr, -1);
      if (!block) return nullptr;
      *newest_link = (u64)(uintptr_t)block;
      newest_link = (u64*)block;
      *newest_link = 0;
      p = (char*)(((uintptr_t)block + 8 + align - 1) & ~(uintptr_t)(align - 1));
      end_ = block + block_size;
    }
    cursor = p + size;
    return p;
  }
  void deallocate(void*) override {}
  u64 allocated_size(void*) override { return kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return kSizeUnknown; }
  u64 total_allocated() override { return kSizeUnknown; }

  u32 next_size() const { return next_block_size; }

 private:
  alignas(16) char storage[N];
  Allocator* parent;
  u64* newest_link;
  char* cursor;
  char* end_;
  u32 next_block_size = 4096;
};

class BuddyAllocator final : public Allocator {
 public:
  BuddyAllocator(Allocator* backing, u32 size);
  ~BuddyAllocator() override;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void*) override { return kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return kSizeUnknown; }
  u64 total_allocated() override { return kSizeUnknown; }

  bool owns(const void* p) const { return (const char*)p >= _arena && (const char*)p < _arena + _arena_size; }

 private:
  struct State;
  Allocator* _backing;
  char* _arena = nullptr;
  u64 _arena_size = 0;
  State* _state = nullptr;
};

void create_buddy(u32 size);
BuddyAllocator* buddy_allocator();

struct ScopedEntry {
  const char* name;
  const char* file;
  i32 line;
  Allocator* allocator;
  u64 total;
};

constexpr u32 kMaxScopedAllocators = 64;

void memory_init(u32 ring_size);
void memory_shutdown();
Allocator* system_allocator();
Allocator* default_allocator();
ScratchAllocator* scratch_allocator();
// The scratch ring when it runs, else the default allocator.
inline Allocator* scratch_or_default() {
  ScratchAllocator* ring = scratch_allocator();
  return ring ? (Allocator*)ring : default_allocator();
}

Allocator* create_scoped(const char* name, const char* file, i32 line);
void destroy_scoped(Allocator* allocator);
void list_scoped(Array<ScopedEntry>& out);
const char* scoped_name(Allocator* allocator);

// Called for every tracked allocation (kind 1) and free (kind 0) of a malloc allocator.
using AllocationHook = void (*)(Allocator* allocator, u8 kind, u64 site_key, u64 size, void* pointer,
                                const char* file, const char* function, i32 line, const u64* frames,
                                i32 frame_count);

void set_tracking(bool on);
bool is_tracking();
void set_tracking(Allocator* allocator, bool on);
bool is_tracking(Allocator* allocator);
void set_large_threshold(u64 bytes);
u64 large_threshold();
void memory_tick();
u64 memory_frame_index();
void set_allocation_hook(AllocationHook hook);
AllocationHook allocation_hook();
void call_sites(Array<AllocationSite>& out);
void call_sites(Allocator* allocator, Array<AllocationSite>& out);
void size_classes(Allocator* allocator, Array<SizeClass>& out);
void large_allocations(Allocator* allocator, Array<AllocationSite>& out);
// Live report of a scratch ring (only while global tracking is on).
void report_scratch_live(ScratchAllocator* ring, const char* name);

// Leak reports print only while this switch is on.
void set_leak_reports(bool on);
bool leak_reports();
// Writes the leak report of a malloc allocator under a name (nothing when it has no tracked live blocks).
void report_leaks(MallocAllocator* allocator, const char* name);

// Asks for transparent huge pages over the 2 MiB-aligned middle of a large block that is
// about to be filled (fewer page faults on first touch); blocks under 4 MiB are left alone.
void advise_huge_pages(void* pointer, u64 bytes);

// Text after the last '/' or '\\'.
const char* path_last_component(const char* path);

}  // namespace vn

#define VN_CREATE_SCOPED(name) ::vn::create_scoped((name), __FILE__, __LINE__)
