#include "core/runtime/core/vn/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/block_cache.h"
#include "core/runtime/core/vn/slab.h"
#include "core/runtime/core/vorn.callstack.h"

namespace vn {

namespace {

constexpr const char* kMemorySource = "core/runtime/core/vn/memory";
constexpr u64 kFnvPrime64 = 1099511628211ull;

std::atomic<u8> g_tracking{0};
u8 g_leak_reports = 1;
u64 g_large_threshold = 1048576;
std::atomic<u64> g_memory_frame{0};
AllocationHook g_hook = nullptr;

std::mutex& site_lock() {
  static std::mutex m;
  return m;
}
std::mutex& large_lock() {
  static std::mutex m;
  return m;
}

alignas(SystemAllocator) unsigned char g_system_storage[sizeof(SystemAllocator)];
alignas(MallocAllocator) unsigned char g_default_storage[sizeof(MallocAllocator)];
alignas(ScratchAllocator) unsigned char g_scratch_storage[sizeof(ScratchAllocator)];
SystemAllocator* g_system = nullptr;
MallocAllocator* g_default = nullptr;
ScratchAllocator* g_scratch = nullptr;
BuddyAllocator* g_buddy = nullptr;

// Tables of the tracking records live on a system allocator of their own, so that
// they exist before (and after) the process allocators.
SystemAllocator& table_allocator() {
  static SystemAllocator a;
  return a;
}

struct Registry {
  std::mutex lock;
  ScopedEntry rows[kMaxScopedAllocators];
  u32 count = 0;
};
Registry& registry() {
  static Registry r;
  return r;
}

inline uintptr_t align_up(uintptr_t p, u32 align) { return (p + (align - 1)) & ~(uintptr_t)(align - 1); }

u64 site_key_of(const char* file, i32 line, const u64* frames, u32 frame_count) {
  u64 h = (u64)(uintptr_t)file * kFnvPrime64 + (u64)(i64)line;
  for (u32 i = 0; i < frame_count; ++i) h = (h ^ frames[i]) * kFnvPrime64;
  return h;
}

__attribute__((noinline)) void fill_frames(u64* frames, u32& frame_count) {
  // skip: this helper, the allocator's allocate; the first address is allocate's caller.
  i32 n = vorn::callstack::capture(frames, (i32)kMaxTrackedFrames, 3);
  frame_count = n < 0 ? 0 : (u32)n;
}

void sort_sites(Array<AllocationSite>& out) {
  std::sort(out.begin(), out.end(), [](const AllocationSite& a, const AllocationSite& b) { return a.bytes > b.bytes; });
}

void print_frames(const AllocationSite& site, bool skip_repeat) {
  Array<vorn::callstack::Frame> frames(&table_allocator(), 8);
  const char* site_file = path_last_component(site.file);
  for (u32 i = 0; i < site.frame_count; ++i) {
    array::clear(frames);
    vorn::callstack::resolve(site.frames[i], frames);
    for (u64 f = 0; f < frames.count; ++f) {
      const auto& fr = frames[f];
      const char* file = path_last_component(fr.file);
      if (skip_repeat && i == 0 && f == 0 && fr.line == site.line && file[0] && strcmp(file, site_file) == 0) continue;
      printf("      %s (%s:%d)\n", fr.name && fr.name[0] ? fr.name : "?", file, (int)fr.line);
    }
  }
}

}  // namespace

const char* path_last_component(const char* path) {
  if (!path) return "";
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

// ---------------------------------------------------------------------------
// Tracking switches

namespace {
// Bits of a malloc allocator's `own_tracking`: its own switch, and whether `live` holds records.
// A block recorded while tracking was on is looked up when it is freed even after tracking is
// switched off, so its record goes with it and a leak report names only blocks never freed.
constexpr u8 kOwnTracking = 1;
constexpr u8 kHasRecords = 2;
}  // namespace

void set_tracking(bool on) {
  u8 was = g_tracking.exchange(on ? 1 : 0);
  if (!was && on && g_default) {
    std::lock_guard<std::mutex> lock(site_lock());
    hash::clear(g_default->live);
    hash::clear(g_default->sites);
    g_default->own_tracking.fetch_and((u8)~kHasRecords);
  }
}
bool is_tracking() { return g_tracking.load(std::memory_order_relaxed) != 0; }
void set_tracking(Allocator* a, bool on) {
  if (a) a->set_tracking(on);
}
bool is_tracking(Allocator* a) {
  if (is_tracking()) return true;
  return a ? a->is_tracking() : false;
}
void set_leak_reports(bool on) { g_leak_reports = on ? 1 : 0; }
bool leak_reports() { return g_leak_reports != 0; }
void set_large_threshold(u64 bytes) { g_large_threshold = bytes; }
u64 large_threshold() { return g_large_threshold; }
void memory_tick() {
  g_memory_frame.fetch_add(1);
  if (g_scratch) g_scratch->roll_frame();
}
u64 memory_frame_index() { return g_memory_frame.load(); }
void set_allocation_hook(AllocationHook hook) { g_hook = hook; }
AllocationHook allocation_hook() { return g_hook; }

void call_sites(Array<AllocationSite>& out) {
  array::clear(out);
  if (g_default) g_default->report_call_sites(out);
}
void call_sites(Allocator* a, Array<AllocationSite>& out) {
  array::clear(out);
  if (a) a->report_call_sites(out);
}
void size_classes(Allocator* a, Array<SizeClass>& out) {
  array::clear(out);
  if (a) a->report_size_classes(out);
}
void large_allocations(Allocator* a, Array<AllocationSite>& out) {
  array::clear(out);
  if (a) a->report_large(out);
}

// ---------------------------------------------------------------------------
// System allocator

void* SystemAllocator::allocate(u64 size, u32, const char*, const char*, i32) { return malloc(size); }
void SystemAllocator::deallocate(void* p) { free(p); }

// ---------------------------------------------------------------------------
// Malloc allocator

MallocAllocator::MallocAllocator()
    : live(&table_allocator()), sites(&table_allocator()), large_pointers(&table_allocator()), large(&table_allocator()) {}

MallocAllocator::~MallocAllocator() = default;

void* MallocAllocator::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  if (align == 0) align = 1;
  // The u32 header holds the whole block length and must never read as padding.
  if (size > 0xFFFFFFF0ull || size + align + 4 > 0xFFFFFFF0ull) {
    printf("vorn / memory / error / allocation of %llu bytes (align %u) is too large  %s:%d  %s\n",
           (unsigned long long)size, align, path_last_component(file), line, function ? function : "");
    return nullptr;
  }
  u64 L = size + align + 4;
  char* B = (char*)malloc(L);
  if (!B) {
    printf("vorn / memory / error / out of memory allocating %llu bytes  %s:%d  %s\n", (unsigned long long)size,
           path_last_component(file), line, function ? function : "");
    return nullptr;
  }
  *(u32*)B = (u32)L;
  char* P = (char*)align_up((uintptr_t)B + 4, align < 4 ? 4 : align);
  for (u32* w = (u32*)(B + 4); (char*)w < P; ++w) *w = 0xFFFFFFFFu;
  total.fetch_add(L, std::memory_order_relaxed);
  u32 k = size_class_of(L);
  size_classes[k].bytes.fetch_add(L, std::memory_order_relaxed);
  size_classes[k].count.fetch_add(1, std::memory_order_relaxed);

  bool global = g_tracking.load(std::memory_order_relaxed) != 0;
  if (global && L >= g_large_threshold) {
    u64 frames[kMaxTrackedFrames];
    u32 frame_count = 0;
    fill_frames(frames, frame_count);
    u64 key = site_key_of(file, line, frames, frame_count) * kFnvPrime64 + k + 1;
    std::lock_guard<std::mutex> lock(large_lock());
    hash::set(large_pointers, (u64)(uintptr_t)P, key);
    if (AllocationSite* s = hash::get_ptr(large, key)) {
      s->bytes += L;
      s->count += 1;
    } else {
      AllocationSite site{file, function, (u32)line, L, 1, key, {}, frame_count};
      memcpy(site.frames, frames, sizeof(frames));
      hash::set(large, key, site);
    }
  }
  if (global || (own_tracking.load(std::memory_order_relaxed) & kOwnTracking)) {
    u64 frames[kMaxTrackedFrames];
    u32 frame_count = 0;
    fill_frames(frames, frame_count);
    u64 key = site_key_of(file, line, frames, frame_count);
    {
      std::lock_guard<std::mutex> lock(site_lock());
      LiveAllocation rec{file, function, (u32)line, L, 0, key, {}, frame_count};
      memcpy(rec.frames, frames, sizeof(frames));
      hash::set(live, (u64)(uintptr_t)P, rec);
      own_tracking.fetch_or(kHasRecords);
      if (AllocationSite* s = hash::get_ptr(sites, key)) {
        s->bytes += L;
        s->count += 1;
      } else {
        AllocationSite site{file, function, (u32)line, L, 1, key, {}, frame_count};
        memcpy(site.frames, frames, sizeof(frames));
        hash::set(sites, key, site);
      }
    }
    if (g_hook) g_hook(this, 1, key, L, P, file, function, line, frames, (i32)frame_count);
  }
  return P;
}

void MallocAllocator::deallocate(void* p) {
  if (!p) return;
  bool global = g_tracking.load(std::memory_order_relaxed) != 0;
  if (global || own_tracking.load(std::memory_order_relaxed)) {  // switched on, or records left
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(site_lock());
      if (LiveAllocation* rec = hash::get_ptr(live, (u64)(uintptr_t)p)) {
        found = true;
        u64 key = rec->key;
        u64 size = rec->size;
        if (AllocationSite* s = hash::get_ptr(sites, key)) {
          if (s->count > 1) {
            s->bytes -= size;
            s->count -= 1;
          } else {
            hash::remove(sites, key);
          }
        }
        hash::remove(live, (u64)(uintptr_t)p);
        if (hash::size(live) == 0) own_tracking.fetch_and((u8)~kHasRecords);
      }
    }
    if (found && g_hook) g_hook(this, 0, 0, 0, p, nullptr, nullptr, 0, nullptr, 0);
  }
  u32* header = block_header_of(p);
  u64 L = *header;
  u32 k = size_class_of(L);
  size_classes[k].bytes.fetch_sub(L, std::memory_order_relaxed);
  size_classes[k].count.fetch_sub(1, std::memory_order_relaxed);
  if (global && L >= g_large_threshold) {
    std::lock_guard<std::mutex> lock(large_lock());
    if (u64* key = hash::get_ptr(large_pointers, (u64)(uintptr_t)p)) {
      u64 k64 = *key;
      if (AllocationSite* s = hash::get_ptr(large, k64)) {
        if (s->count > 1) {
          s->bytes -= L;
          s->count -= 1;
        } else {
          hash::remove(large, k64);
        }
      }
      hash::remove(large_pointers, (u64)(uintptr_t)p);
    }
  }
  total.fetch_sub(L, std::memory_order_relaxed);
  free(header);
}

u64 MallocAllocator::allocated_size(void* p) { return p ? *block_header_of(p) : 0; }

u64 MallocAllocator::allocated_size_exact(void* p) {
  if (!p) return 0;
  u32* header = block_header_of(p);
  return (u64)*header - (u64)((char*)p - (char*)header);
}

void MallocAllocator::report_call_sites(Array<AllocationSite>& out) {
  array::clear(out);
  // Copied under the lock onto the table allocator, handed over after it: growing `out` may
  // free a block whose allocator still holds records, and that free takes the same lock.
  Array<AllocationSite> copy(&table_allocator());
  {
    std::lock_guard<std::mutex> lock(site_lock());
    array::set_capacity(copy, hash::size(sites));
    for (auto& e : sites) array::push(copy, e.value);
  }
  array::append(out, copy.items, copy.count);
  sort_sites(out);
}

void MallocAllocator::report_size_classes(Array<SizeClass>& out) {
  array::clear(out);
  for (u32 i = 0; i < kSizeClassCount; ++i)
    array::push(out, SizeClass{size_classes[i].bytes.load(std::memory_order_relaxed),
                               size_classes[i].count.load(std::memory_order_relaxed)});
}

void MallocAllocator::report_large(Array<AllocationSite>& out) {
  array::clear(out);
  {
    std::lock_guard<std::mutex> lock(large_lock());
    for (auto& e : large) array::push(out, e.value);
  }
  sort_sites(out);
}

void MallocAllocator::set_tracking(bool on) {
  u8 was = on ? own_tracking.fetch_or(kOwnTracking) : own_tracking.fetch_and((u8)~kOwnTracking);
  if (!(was & kOwnTracking) && on) {
    std::lock_guard<std::mutex> lock(site_lock());
    hash::clear(live);
    hash::clear(sites);
    own_tracking.fetch_and((u8)~kHasRecords);
  }
}

bool MallocAllocator::is_tracking() { return (own_tracking.load() & kOwnTracking) != 0; }

u64 MallocAllocator::live_count() {
  std::lock_guard<std::mutex> lock(site_lock());
  return hash::size(live);
}

void report_leaks(MallocAllocator* allocator, const char* name) {
  if (!allocator || !g_leak_reports) return;
  if (allocator->live_count() == 0) return;
  Array<AllocationSite> sites(&table_allocator(), 8);
  allocator->report_call_sites(sites);
  printf("vorn / memory / leaks in `%s` (%u sites)\n", name ? name : "?", (unsigned)sites.count);
  for (auto& s : sites) {
    printf("  %llu bytes  x%u  %s:%d  %s\n", (unsigned long long)s.bytes, s.count, path_last_component(s.file),
           (int)s.line, s.function ? s.function : "");
    print_frames(s, true);
  }
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// Scratch ring

namespace {
constexpr u32 kFreedBit = 0x80000000u;
constexpr u32 kLengthMask = 0x7FFFFFFFu;
}  // namespace

ScratchAllocator::ScratchAllocator(Allocator* backing, u32 size) : _backing(backing), _live(&table_allocator()) {
  if (size > 2147483646u) {
    fprintf(stderr, "ScratchAllocator: ring size %u >= 2GB is not supported\n", size);
    abort();
  }
  u32 capacity = size & ~3u;
  _begin = (char*)_backing->allocate(capacity, 4, kMemorySource, "ScratchAllocator", __LINE__);
  _end = _begin ? _begin + capacity : nullptr;
  _allocate = _free = _begin;
}

ScratchAllocator::~ScratchAllocator() {
  if (_begin) _backing->deallocate(_begin);
  _begin = _end = _allocate = _free = nullptr;
}

u64 ScratchAllocator::used() const {
  if (_allocate >= _free) return (u64)(_allocate - _free);
  return (u64)(_allocate - _begin) + (u64)(_end - _free);
}

void* ScratchAllocator::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  if (align == 0) align = 1;
  u64 r = (size + 3) & ~3ull;
  if (r < size) r = size;  // no wrap for sizes next to 2^64; the backing refuses them
  u64 capacity = (u64)(_end - _begin);
  if (!_begin || size >= capacity || ((size + 3) | 3) + align > capacity)
    return fall_back(r, align, file, function, line);

  char* header = _allocate;
  char* P = (char*)align_up((uintptr_t)_allocate + 4, align);
  char* E = P + r;
  if (E <= _end) {
    if (_allocate < _free && E >= _free) return fall_back(r, align, file, function, line);
    if (E == _end && _free == _begin) return fall_back(r, align, file, function, line);
  } else {
    if (_allocate < _free) return fall_back(r, align, file, function, line);
    P = (char*)align_up((uintptr_t)_begin + 4, align);
    E = P + r;
    if (E > _end) return fall_back(r, align, file, function, line);
    if (E >= _free) return fall_back(r, align, file, function, line);
    *(u32*)_allocate = (u32)(_end - _allocate) | kFreedBit;
    header = _begin;
  }
  *(u32*)header = (u32)(E - header);
  for (u32* w = (u32*)(header + 4); (char*)w < P; ++w) *w = 0xFFFFFFFFu;
  if (E == _end) E = _begin;
  _allocate = E;
  _current.bytes += r;
  _current.count += 1;
  u64 u = used();
  if (u > _current.peak) _current.peak = u;
  if (vn::is_tracking()) {
    LiveAllocation rec{file, function, (u32)line, r, g_memory_frame.load(), 0, {}, 0};
    fill_frames(rec.frames, rec.frame_count);
    hash::set(_live, (u64)(uintptr_t)header, rec);
  }
  return P;
}

void ScratchAllocator::deallocate(void* p) {
  if (!p) return;
  if ((char*)p < _begin || (char*)p >= _end) {
    _backing->deallocate(p);
    return;
  }
  u32* header = block_header_of(p);
  if (vn::is_tracking()) hash::remove(_live, (u64)(uintptr_t)header);
  *header |= kFreedBit;
  char* stop = _allocate;
  while (_free != stop) {
    u32 h = *(u32*)_free;
    if (!(h & kFreedBit)) break;
    _free += (h & kLengthMask);
    if (_free >= _end) _free = _begin;
  }
}

u64 ScratchAllocator::allocated_size(void* p) {
  if ((char*)p < _begin || (char*)p >= _end) return _backing->allocated_size(p);
  return *block_header_of(p) & kLengthMask;
}

u64 ScratchAllocator::allocated_size_exact(void* p) {
  if ((char*)p < _begin || (char*)p >= _end) return _backing->allocated_size_exact(p);
  u32* header = block_header_of(p);
  return (u64)(*header & kLengthMask) - (u64)((char*)p - (char*)header);
}

bool ScratchAllocator::in_use(const void* p) const {
  const char* c = (const char*)p;
  if (_free == _allocate) return false;
  if (_allocate > _free) return c >= _free && c < _allocate;
  return (c >= _free && c < _end) || (c >= _begin && c < _allocate);
}

void ScratchAllocator::roll_frame() {
  _last = {_current.bytes, _current.count, _current.peak, used()};
  _current.bytes = 0;
  _current.count = 0;
  _current.peak = used();
}

void ScratchAllocator::live(Array<LiveAllocation>& out) {
  array::clear(out);
  char* at = _free;
  while (at != _allocate) {
    u32 h = *(u32*)at;
    u32 len = h & kLengthMask;
    if (len == 0) break;
    if (!(h & kFreedBit)) {
      LiveAllocation rec = hash::get(_live, (u64)(uintptr_t)at, LiveAllocation{});
      rec.size = len;
      array::push(out, rec);
    }
    at += len;
    if (at >= _end) at = _begin;
  }
}

bool ScratchAllocator::oldest(LiveAllocation& out) {
  if (_free == _allocate) return false;
  // The oldest live block may sit behind a skip marker.
  char* at = _free;
  u32 h = *(u32*)at;
  if ((h & kFreedBit) && at + (h & kLengthMask) >= _end) at = _begin;
  LiveAllocation* rec = hash::get_ptr(_live, (u64)(uintptr_t)at);
  if (!rec) return false;
  out = *rec;
  return true;
}

void report_scratch_live(ScratchAllocator* ring, const char* name) {
  if (!ring || !vn::is_tracking()) return;
  Array<LiveAllocation> rows(&table_allocator(), 8);
  ring->live(rows);
  if (rows.count == 0) return;
  u32 tracked = 0;
  u64 bytes = 0;
  for (auto& r : rows) {
    if (r.file) ++tracked;
    bytes += r.size;
  }
  printf("vorn / memory / scratch `%s` live: %u allocations (%u tracked), %llu bytes, oldest first\n",
         name ? name : "?", (unsigned)rows.count, tracked, (unsigned long long)bytes);
  for (u64 i = 0; i < rows.count && i < 24; ++i) {
    auto& r = rows[i];
    if (r.file)
      printf("  %llu bytes  %s:%d  %s\n", (unsigned long long)r.size, path_last_component(r.file), (int)r.line,
             r.function ? r.function : "");
    else
      printf("  %llu bytes  ?:%d  untracked\n", (unsigned long long)r.size, (int)r.line);
    AllocationSite site{r.file, r.function, r.line, r.size, 1, 0, {}, r.frame_count};
    memcpy(site.frames, r.frames, sizeof(r.frames));
    print_frames(site, false);
  }
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// Linear allocator

LinearAllocator::LinearAllocator(Allocator* parent_) : parent(parent_), overflow(parent_, 8) {}

LinearAllocator::~LinearAllocator() {
  for (void* p : overflow) parent->deallocate(p);
  if (begin) parent->deallocate(begin);
}

void* LinearAllocator::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  if (align == 0) align = 1;
  u64 r = (size + 3) & ~3ull;
  if (r < size) r = size;  // no wrap for sizes next to 2^64; the parent refuses them
  char* p = (char*)align_up((uintptr_t)cursor, align);
  if (cursor && p <= end && (u64)(end - p) >= r) {
    cursor = p + r;
    return p;
  }
  if (!warned) {
    printf("vorn / memory / linear allocator spent (%llu bytes), overflowing to backing, raise the size\n",
           (unsigned long long)(end - begin));
    warned = 1;
  }
  void* q = parent->allocate(r, align, file, function, line);
  if (q) array::push(overflow, q);
  return q;
}

LinearAllocator* create_linear(Allocator* parent, u64 size) {
  void* mem = parent->allocate(sizeof(LinearAllocator), 8, kMemorySource, "create_linear", __LINE__);
  if (!mem) return nullptr;
  auto* lin = new (mem) LinearAllocator(parent);
  lin->begin = (char*)parent->allocate(size, 16, kMemorySource, "LinearAllocator", __LINE__);
  lin->end = lin->begin ? lin->begin + size : nullptr;
  lin->cursor = lin->begin;
  return lin;
}

void destroy_linear(Allocator* parent, LinearAllocator* linear) {
  if (!linear) return;
  linear->~LinearAllocator();
  parent->deallocate(linear);
}

void reset_linear(LinearAllocator* linear) {
  if (!linear) return;
  for (void* p : linear->overflow) linear->parent->deallocate(p);
  array::clear(linear->overflow);
  linear->cursor = linear->begin;
  linear->warned = 0;
}

// ---------------------------------------------------------------------------
// Process allocators and the registry

void memory_init(u32 ring_size) {
  g_system = new (g_system_storage) SystemAllocator();
  g_default = new (g_default_storage) MallocAllocator();
  g_scratch = new (g_scratch_storage) ScratchAllocator(g_default, ring_size);
}

Allocator* system_allocator() { return g_system; }
Allocator* default_allocator() { return g_default; }
ScratchAllocator* scratch_allocator() { return g_scratch; }

void memory_shutdown() {
  release_block_cache(nullptr);
  if (g_scratch) report_scratch_live(g_scratch, "scratch");
  if (g_default) report_leaks(g_default, "alloc");
  if (g_scratch) g_scratch->~ScratchAllocator();
  if (g_default) g_default->~MallocAllocator();
  if (g_system) g_system->~SystemAllocator();
  g_scratch = nullptr;
  g_default = nullptr;
  g_system = nullptr;
}

Allocator* create_scoped(const char* name, const char* file, i32 line) {
  Allocator* sys = g_system ? (Allocator*)g_system : (Allocator*)&table_allocator();
  void* mem = sys->allocate(sizeof(MallocAllocator), 8, kMemorySource, "create_scoped", __LINE__);
  if (!mem) return nullptr;
  auto* a = new (mem) MallocAllocator();
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  if (reg.count < kMaxScopedAllocators) reg.rows[reg.count++] = ScopedEntry{name, file, line, a, 0};
  return a;
}

void destroy_scoped(Allocator* allocator) {
  if (!allocator) return;
  Registry& reg = registry();
  const char* name = nullptr;
  {
    std::lock_guard<std::mutex> lock(reg.lock);
    u32 row = reg.count;
    for (u32 i = 0; i < reg.count; ++i)
      if (reg.rows[i].allocator == allocator) row = i;
    if (row == reg.count) return;
    name = reg.rows[row].name;
    reg.rows[row] = reg.rows[reg.count - 1];
    reg.count -= 1;
  }
  release_block_cache(allocator);
  auto* m = static_cast<MallocAllocator*>(allocator);
  report_leaks(m, name);
  m->~MallocAllocator();
  Allocator* sys = g_system ? (Allocator*)g_system : (Allocator*)&table_allocator();
  sys->deallocate(m);
}

void list_scoped(Array<ScopedEntry>& out) {
  array::clear(out);
  // Copied under the lock, pushed after it: a push allocates, and with tracking on the
  // allocation hook names the allocator through scoped_name, which takes the lock too.
  ScopedEntry rows[kMaxScopedAllocators];
  u32 count = 0;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    for (; count < reg.count; ++count) {
      rows[count] = reg.rows[count];
      rows[count].total = rows[count].allocator->total_allocated();
    }
  }
  for (u32 i = 0; i < count; ++i) array::push(out, rows[i]);
}

const char* scoped_name(Allocator* allocator) {
  if (!allocator) return nullptr;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  for (u32 i = 0; i < reg.count; ++i)
    if (reg.rows[i].allocator == allocator) return reg.rows[i].name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Buddy allocator: power-of-two blocks split and merged inside one arena.

struct BuddyAllocator::State {
  static constexpr u32 kMinOrder = 6;  // 64-byte blocks
  static constexpr u32 kMaxLevels = 32;
  char* base = nullptr;
  u32 top_order = 0;  // log2 of the managed size
  // One free list per order, threaded through the free blocks themselves.
  struct FreeBlock {
    FreeBlock* next;
    FreeBlock* prev;
  };
  FreeBlock* free_lists[kMaxLevels] = {};
  // Order of each allocated block, one byte per minimum-size block (0 = not a block start in use).
  u8* orders = nullptr;
  u8* free_map = nullptr;  // 1 when the min-block starts a free block; holds its order + 1

  u64 index_of(const char* p) const { return (u64)(p - base) >> kMinOrder; }

  void push(u32 order, char* p) {
    auto* b = (FreeBlock*)p;
    b->prev = nullptr;
    b->next = free_lists[order];
    if (b->next) b->next->prev = b;
    free_lists[order] = b;
    free_map[index_of(p)] = (u8)(order + 1);
  }
  void unlink(u32 order, char* p) {
    auto* b = (FreeBlock*)p;
    if (b->prev)
      b->prev->next = b->next;
    else
      free_lists[order] = b->next;
    if (b->next) b->next->prev = b->prev;
    free_map[index_of(p)] = 0;
  }
};

// ---------------------------------------------------------------------------
// Slab allocator

namespace {

// Each request has a 16-byte header before its payload: the class (kLargeClass for a parent
// block), the payload bytes it may use, and for a parent block the start of that block.
struct SlabHeader {
  u32 cls;
  u32 size;
  char* base;
};
static_assert(sizeof(SlabHeader) == 16);
constexpr u32 kLargeClass = 0xFFFFFFFFu;
// From 1 KiB to 3 KiB (the sizes of block records with their rooms) the classes are 128 bytes
// apart, so a record does not round up by a fifth.
constexpr u32 kSlabSizes[] = {16,   32,   48,   64,   80,   96,   128,  160,  192,  256,  320,  384,  512,  640,  768,
                               1024, 1152, 1280, 1408, 1536, 1664, 1792, 1920, 2048, 2176, 2304, 2432, 2560, 2688, 2816,
                               2944, 3072, 3584, 4096, 4608, 5120, 6144, 7168, 8192, 10240, 12288};
static_assert(sizeof(kSlabSizes) / sizeof(kSlabSizes[0]) == SlabAllocator::kClassCount);
static_assert(kSlabSizes[SlabAllocator::kClassCount - 1] == SlabAllocator::kMaxSmall);

// The class of each size in 16-byte steps (every class size is a multiple of 16).
struct SlabClassTable {
  u8 of[SlabAllocator::kMaxSmall / 16 + 1] = {};
  constexpr SlabClassTable() {
    u32 c = 0;
    for (u32 i = 0; i <= SlabAllocator::kMaxSmall / 16; ++i) {
      while (kSlabSizes[c] < i * 16) ++c;
      of[i] = (u8)c;
    }
  }
};
constexpr SlabClassTable kSlabClassOf;

u32 slab_class(u64 size) { return kSlabClassOf.of[(size + 15) / 16]; }

struct SlabLock {
  std::atomic_flag& flag;
  explicit SlabLock(std::atomic_flag& f) : flag(f) {
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SlabLock() { flag.clear(std::memory_order_release); }
};

}  // namespace

SlabAllocator::SlabAllocator(Allocator* parent) : _parent(parent), _chunks(parent) {}

SlabAllocator::~SlabAllocator() {
  // A small block still live keeps every chunk: its owner may still read it.
  if (_live_small == 0)
    for (void* c : _chunks) _parent->deallocate(c);
}

void* SlabAllocator::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  if (align == 0) align = 1;
  if (size == 0) size = 1;
  if (size > kMaxSmall || align > 16) {
    const u64 pad = align > 16 ? align : 16;
    char* base = (char*)_parent->allocate(size + pad + sizeof(SlabHeader), 16, file, function, line);
    if (!base) return nullptr;
    char* p = (char*)align_up((uintptr_t)base + sizeof(SlabHeader), pad);
    SlabHeader* h = (SlabHeader*)p - 1;
    h->cls = kLargeClass;
    h->size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
    h->base = base;
    SlabLock lock(_lock);
    _live_bytes.store(_live_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    return p;
  }
  const u32 c = slab_class(size);
  const u32 step = kSlabSizes[c] + (u32)sizeof(SlabHeader);
  char* p = nullptr;
  {
    SlabLock lock(_lock);
    if (_free[c]) {
      p = (char*)_free[c];
      memcpy(&_free[c], p, sizeof(void*));
      // The next pop of this class reads that block's link and writes its header: fetched
      // now, a list of blocks freed all over memory is not walked one cache miss at a time.
      if (_free[c]) {
        __builtin_prefetch(_free[c], 1);
        __builtin_prefetch((char*)_free[c] - sizeof(SlabHeader), 1);
      }
    } else {
      if (_cursor == nullptr || (u64)(_end - _cursor) < step) {
        char* chunk = (char*)_parent->allocate(kChunkBytes, 16, file, "slab chunk", line);
        if (!chunk) return nullptr;
        array::push(_chunks, (void*)chunk);
        _cursor = chunk;
        _end = chunk + kChunkBytes;
      }
      p = _cursor + sizeof(SlabHeader);
      _cursor += step;
    }
    _live_small += 1;
    // The live bytes change under the lock only: a plain store, not a second locked operation.
    _live_bytes.store(_live_bytes.load(std::memory_order_relaxed) + kSlabSizes[c], std::memory_order_relaxed);
  }
  SlabHeader* h = (SlabHeader*)p - 1;
  h->cls = c;
  h->size = kSlabSizes[c];
  h->base = nullptr;
  return p;
}

void SlabAllocator::deallocate(void* p) {
  if (!p) return;
  SlabHeader* h = (SlabHeader*)p - 1;
  if (h->cls == kLargeClass) {
    {
      SlabLock lock(_lock);
      _live_bytes.store(_live_bytes.load(std::memory_order_relaxed) - h->size, std::memory_order_relaxed);
    }
    _parent->deallocate(h->base);
    return;
  }
  SlabLock lock(_lock);
  _live_bytes.store(_live_bytes.load(std::memory_order_relaxed) - h->size, std::memory_order_relaxed);
  memcpy(p, &_free[h->cls], sizeof(void*));
  _free[h->cls] = p;
  _live_small -= 1;
}

u64 SlabAllocator::allocated_size(void* p) { return p ? ((SlabHeader*)p - 1)->size + sizeof(SlabHeader) : 0; }

u64 SlabAllocator::allocated_size_exact(void* p) { return p ? ((SlabHeader*)p - 1)->size : 0; }

BuddyAllocator::BuddyAllocator(Allocator* backing, u32 size) : _backing(backing) {
  _arena = (char*)backing->allocate(size, 8, nullptr, nullptr, -1);
  if (!_arena) return;
  _arena_size = size;
  // Lay the bookkeeping at the start of the arena, the blocks after it at 64-byte alignment.
  char* p = (char*)align_up((uintptr_t)_arena, 64);
  // Too small for the bookkeeping and one block: the allocator serves nothing.
  if ((u64)(p - _arena) + sizeof(State) + 3 * 64 > size) return;
  _state = new (p) State();
  p += sizeof(State);
  u64 avail = (u64)(_arena + size - p);
  // Largest power of two whose blocks and maps fit in what is left.
  u32 order = 63 - (u32)__builtin_clzll(avail);
  while (order >= State::kMinOrder) {
    u64 blocks = 1ull << (order - State::kMinOrder);
    char* maps = p;
    char* base = (char*)align_up((uintptr_t)(maps + 2 * blocks), 64);
    if (base + (1ull << order) <= _arena + size) {
      _state->orders = (u8*)maps;
      _state->free_map = (u8*)maps + blocks;
      memset(maps, 0, 2 * blocks);
      _state->base = base;
      _state->top_order = order;
      _state->push(order, base);
      return;
    }
    --order;
  }
  _state = nullptr;
}

BuddyAllocator::~BuddyAllocator() {
  if (_arena) _backing->deallocate(_arena);
}

void* BuddyAllocator::allocate(u64 size, u32, const char*, const char*, i32) {
  if (!_state) return nullptr;
  if (size == 0) size = 1;
  if (size > (1ull << _state->top_order)) return nullptr;
  u32 want = State::kMinOrder;
  while ((1ull << want) < size) ++want;
  u32 order = want;
  while (order <= _state->top_order && !_state->free_lists[order]) ++order;
  if (order > _state->top_order) return nullptr;
  char* block = (char*)_state->free_lists[order];
  _state->unlink(order, block);
  while (order > want) {
    --order;
    _state->push(order, block + (1ull << order));
  }
  _state->orders[_state->index_of(block)] = (u8)(want + 1);
  return block;
}

void BuddyAllocator::deallocate(void* p) {
  if (!p || !_state) return;
  char* block = (char*)p;
  if (block < _state->base || block >= _state->base + (1ull << _state->top_order)) return;
  u64 idx = _state->index_of(block);
  u32 order = _state->orders[idx];
  if (order == 0) return;  // not a live block start
  order -= 1;
  _state->orders[idx] = 0;
  while (order < _state->top_order) {
    u64 offset = (u64)(block - _state->base);
    char* buddy = _state->base + (offset ^ (1ull << order));
    if (_state->free_map[_state->index_of(buddy)] != order + 1) break;
    _state->unlink(order, buddy);
    if (buddy < block) block = buddy;
    ++order;
  }
  _state->push(order, block);
}

void create_buddy(u32 size) {
  if (g_buddy) return;
  g_buddy = new BuddyAllocator(g_default ? (Allocator*)g_default : (Allocator*)&table_allocator(), size);
}

BuddyAllocator* buddy_allocator() { return g_buddy; }

// ---------------------------------------------------------------------------
// Block cache

namespace {

// In front of every block of a caching allocator: the parent, the bytes taken from it and
// where the payload starts.
struct CacheHeader {
  Allocator* parent;
  u64 total;
  u32 offset;
  u32 magic;
};
constexpr u32 kCacheMagic = 0x7CB10C4Bu;
constexpr u32 kCacheParents = 8;

CacheHeader* cache_header_of(void* p) { return (CacheHeader*)((char*)p - sizeof(CacheHeader)); }

// Payload of a block at base for an alignment, or null when size does not fit in total.
char* cache_payload(char* base, u64 total, u64 size, u32 align) {
  char* p = (char*)align_up((uintptr_t)base + sizeof(CacheHeader), align);
  if ((u64)(p - base) > total || total - (u64)(p - base) < size) return nullptr;
  return p;
}

class CachingAllocator final : public Allocator {
 public:
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void* p) override { return p ? cache_header_of(p)->total : 0; }
  u64 allocated_size_exact(void* p) override {
    if (!p) return 0;
    CacheHeader* h = cache_header_of(p);
    return h->total - h->offset;
  }
  u64 total_allocated() override { return parent ? parent->total_allocated() : kSizeUnknown; }

  Allocator* parent = nullptr;
};

struct CacheEntry {
  Allocator* parent;
  char* base;
  u64 total;
  u64 stamp;  // when it was released: the oldest go first
};

struct BlockCacheState {
  std::mutex lock;
  CachingAllocator wrappers[kCacheParents];
  CacheEntry entries[kBlockCacheBlocks + 1];
  u32 count = 0;
  u64 bytes = 0;
  u64 clock = 0;
};

// Never destroyed: blocks may come back during static destruction.
BlockCacheState& block_cache_state() {
  alignas(BlockCacheState) static unsigned char storage[sizeof(BlockCacheState)];
  static BlockCacheState* s = new (storage) BlockCacheState();
  return *s;
}

bool cache_bound(BlockCacheState& s, Allocator* parent) {
  for (CachingAllocator& w : s.wrappers)
    if (w.parent == parent) return true;
  return false;
}

void remove_entry(BlockCacheState& s, u32 i) {
  s.bytes -= s.entries[i].total;
  s.entries[i] = s.entries[--s.count];
}

void* CachingAllocator::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  if (align < 16) align = 16;
  Allocator* from = parent;
  if (!from) return nullptr;
  if (size >= kBlockCacheMin) {
    // The smallest kept block of this parent that holds the request, if not much larger.
    BlockCacheState& s = block_cache_state();
    std::lock_guard<std::mutex> lock(s.lock);
    i64 best = -1;
    for (u32 i = 0; i < s.count; ++i) {
      const CacheEntry& e = s.entries[i];
      if (e.parent != from || e.total / 2 > size) continue;
      if (!cache_payload(e.base, e.total, size, align)) continue;
      if (best < 0 || e.total < s.entries[best].total) best = i;
    }
    if (best >= 0) {
      CacheEntry e = s.entries[best];
      remove_entry(s, (u32)best);
      char* p = cache_payload(e.base, e.total, size, align);
      *cache_header_of(p) = CacheHeader{from, e.total, (u32)(p - e.base), kCacheMagic};
      return p;
    }
  }
  if (size > ~0ull - align - sizeof(CacheHeader)) return nullptr;
  u64 total = size + align + sizeof(CacheHeader);
  char* base = (char*)from->allocate(total, 16, file, function, line);
  if (!base) return nullptr;
  char* p = cache_payload(base, total, size, align);
  *cache_header_of(p) = CacheHeader{from, total, (u32)(p - base), kCacheMagic};
  return p;
}

void CachingAllocator::deallocate(void* p) {
  if (!p) return;
  CacheHeader h = *cache_header_of(p);
  VORN_ASSERT(h.magic == kCacheMagic);
  char* base = (char*)p - h.offset;
  if (h.total >= kBlockCacheMin && h.total <= kBlockCacheBytes) {
    CacheEntry evicted[kBlockCacheBlocks + 1];
    u32 n = 0;
    bool kept = false;
    {
      BlockCacheState& s = block_cache_state();
      std::lock_guard<std::mutex> lock(s.lock);
      if (cache_bound(s, h.parent)) {
        s.entries[s.count++] = CacheEntry{h.parent, base, h.total, ++s.clock};
        s.bytes += h.total;
        kept = true;
        // Over the bounds: the blocks released longest ago go; this one stays.
        while (s.count > kBlockCacheBlocks || s.bytes > kBlockCacheBytes) {
          u32 oldest = 0;
          for (u32 i = 1; i < s.count; ++i)
            if (s.entries[i].stamp < s.entries[oldest].stamp) oldest = i;
          evicted[n++] = s.entries[oldest];
          remove_entry(s, oldest);
        }
      }
    }
    for (u32 i = 0; i < n; ++i) evicted[i].parent->deallocate(evicted[i].base);
    if (kept) return;
  }
  h.parent->deallocate(base);
}

}  // namespace

Allocator* block_cache(Allocator* parent) {
  if (!parent) return nullptr;
  BlockCacheState& s = block_cache_state();
  std::lock_guard<std::mutex> lock(s.lock);
  CachingAllocator* free_slot = nullptr;
  for (CachingAllocator& w : s.wrappers) {
    if (w.parent == parent) return &w;
    if (!w.parent && !free_slot) free_slot = &w;
  }
  if (!free_slot) return parent;
  free_slot->parent = parent;
  return free_slot;
}

void release_block_cache(Allocator* parent) {
  BlockCacheState& s = block_cache_state();
  CacheEntry freed[kBlockCacheBlocks + 1];
  u32 n = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    for (u32 i = 0; i < s.count;) {
      if (!parent || s.entries[i].parent == parent) {
        freed[n++] = s.entries[i];
        remove_entry(s, i);
      } else {
        ++i;
      }
    }
    for (CachingAllocator& w : s.wrappers)
      if (!parent || w.parent == parent) w.parent = nullptr;
  }
  for (u32 i = 0; i < n; ++i) freed[i].parent->deallocate(freed[i].base);
}

u64 block_cache_bytes() {
  BlockCacheState& s = block_cache_state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.bytes;
}

u32 block_cache_blocks() {
  BlockCacheState& s = block_cache_state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.count;
}

void advise_huge_pages(void* pointer, u64 bytes) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (!pointer || bytes < 2 * kHuge) return;
  uintptr_t a = ((uintptr_t)pointer + kHuge - 1) & ~(kHuge - 1);
  uintptr_t e = ((uintptr_t)pointer + bytes) & ~(kHuge - 1);
  if (e > a) madvise((void*)a, e - a, MADV_HUGEPAGE);
}

}  // namespace vn
