#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/vorn.test.h"

namespace {

constexpr const char* kSuite = "memory";
constexpr const char* kFile = "core/runtime/vorn.memory.tests";

#define CHECK(description, expr) ::vorn::test::check(kSuite, description, #expr, static_cast<bool>(expr), kFile, __LINE__)

// Forwards to an inner malloc allocator and counts what passes through.
struct CountingAllocator final : vn::Allocator {
  u32 alloc_count = 0;
  u32 dealloc_count = 0;
  u64 requested = 0;
  vn::MallocAllocator inner;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    alloc_count += 1;
    requested += size;
    return inner.allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p) return;
    dealloc_count += 1;
    inner.deallocate(p);
  }
  u64 allocated_size(void* p) override { return inner.allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return inner.allocated_size_exact(p); }
  u64 total_allocated() override { return inner.total_allocated(); }
};

void* ring_alloc(vn::ScratchAllocator& alloc, u64 size, u32 align) {
  return alloc.allocate(size, align, kFile, "scratch", __LINE__);
}

bool in_ring(vn::ScratchAllocator& alloc, void* p) {
  return (char*)p >= alloc.buffer_begin() && (char*)p < alloc.buffer_end();
}

bool overlaps(void* a, u64 an, void* b, u64 bn) {
  char* ca = (char*)a;
  char* cb = (char*)b;
  return ca < cb + bn && cb < ca + an;
}

void scratch_allocator_case() {
  {  // basic use
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 4096);
    void* a = ring_alloc(alloc, 64, 8);
    CHECK("scratch basic alloc nonnull", a != nullptr);
    CHECK("scratch basic alloc in ring", (char*)a >= alloc.buffer_begin() && (char*)a < alloc.buffer_end());
    CHECK("scratch basic no backing use", backing.alloc_count == 1);
    CHECK("scratch size_exact >= requested", alloc.allocated_size_exact(a) >= 64);
    alloc.deallocate(a);
    CHECK("scratch free pointer caught up", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // several blocks
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 1024);
    std::vector<void*> kept;
    for (int i = 0; i < 8; ++i) {
      void* p = ring_alloc(alloc, 32, 8);
      CHECK("scratch multi alloc nonnull", p != nullptr);
      kept.push_back(p);
    }
    bool all_distinct = true;
    for (size_t i = 0; i < kept.size(); ++i)
      for (size_t j = i + 1; j < kept.size(); ++j)
        if (kept[i] == kept[j]) all_distinct = false;
    CHECK("scratch alloc distinct", all_distinct);
    for (void* p : kept) alloc.deallocate(p);
    CHECK("scratch all freed in order", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // no trampling
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 2048);
    u8* a = (u8*)ring_alloc(alloc, 128, 8);
    u8* b = (u8*)ring_alloc(alloc, 128, 8);
    memset(a, 0xAA, 128);
    memset(b, 0xBB, 128);
    bool a_ok = true, b_ok = true;
    for (int i = 0; i < 128; ++i) {
      if (a[i] != 0xAA) a_ok = false;
      if (b[i] != 0xBB) b_ok = false;
    }
    CHECK("scratch write no trample a", a_ok);
    CHECK("scratch write no trample b", b_ok);
    alloc.deallocate(a);
    alloc.deallocate(b);
  }
  {  // out-of-order release
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 1024);
    void* a = ring_alloc(alloc, 64, 8);
    void* b = ring_alloc(alloc, 64, 8);
    void* c = ring_alloc(alloc, 64, 8);
    char* free_before = alloc.free_ptr();
    alloc.deallocate(b);
    CHECK("scratch OOO free doesn't advance free ptr", alloc.free_ptr() == free_before);
    alloc.deallocate(a);
    CHECK("scratch free advances past a+b when head freed", alloc.free_ptr() < (char*)c && alloc.free_ptr() > free_before);
    alloc.deallocate(c);
    CHECK("scratch all freed after OOO", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // oversize request
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 256);
    u32 ring_alloc_count = backing.alloc_count;
    CHECK("scratch ctor used backing once", ring_alloc_count == 1);
    void* big = ring_alloc(alloc, 1024, 8);
    CHECK("scratch oversize nonnull", big != nullptr);
    CHECK("scratch oversize goes to backing", backing.alloc_count == ring_alloc_count + 1);
    CHECK("scratch oversize not in ring", (char*)big < alloc.buffer_begin() || (char*)big >= alloc.buffer_end());
    alloc.deallocate(big);
    CHECK("scratch oversize dealloc hits backing", backing.dealloc_count == 1);
  }
  {  // exhaustion behind a pinned head
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 512);
    u32 ring_alloc_count = backing.alloc_count;
    void* head = ring_alloc(alloc, 64, 8);
    CHECK("scratch head in ring", (char*)head >= alloc.buffer_begin() && (char*)head < alloc.buffer_end());
    std::vector<void*> list;
    for (int i = 0; i < 64; ++i) {
      void* q = ring_alloc(alloc, 64, 8);
      list.push_back(q);
      if (i <= 31) alloc.deallocate(q);
    }
    CHECK("scratch ring exhaustion fell back to backing", backing.alloc_count > ring_alloc_count + 1);
    alloc.deallocate(head);
    for (size_t i = 32; i < list.size(); ++i) alloc.deallocate(list[i]);
  }
  {  // wrap-around
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 256);
    char* highest = alloc.buffer_begin();
    bool observed_wrap = false;
    for (int i = 0; i < 64; ++i) {
      char* q = (char*)ring_alloc(alloc, 32, 8);
      if (!q) break;
      if (q < highest) observed_wrap = true;
      if (q > highest) highest = q;
      if (in_ring(alloc, q)) alloc.deallocate(q);
    }
    CHECK("scratch observed wrap-around", observed_wrap);
    CHECK("scratch wrap free ptr caught up after churn", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // alignment
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 4096);
    for (u32 align : {4u, 8u, 16u, 32u, 64u}) {
      void* p = ring_alloc(alloc, 17, align);
      CHECK("scratch alignment honored", ((uintptr_t)p % align) == 0);
      alloc.deallocate(p);
    }
  }
  {  // null release
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 512);
    alloc.deallocate(nullptr);
    CHECK("scratch null dealloc no-op", backing.dealloc_count == 0);
  }
  {  // sizes
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 2048);
    void* p = ring_alloc(alloc, 100, 16);
    u64 total = alloc.allocated_size(p);
    u64 exact = alloc.allocated_size_exact(p);
    CHECK("scratch exact equals rounded request", exact == 100);
    CHECK("scratch total covers request + header", total >= 100 + sizeof(uint32_t));
    CHECK("scratch total bounded by alignment pad", total <= 100 + sizeof(uint32_t) + 16 - 1);
    alloc.deallocate(p);
  }
  {  // awkward ring size
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 253);
    std::vector<void*> held;
    for (int i = 0; i < 16; ++i) {
      void* p = ring_alloc(alloc, 24, 4);
      CHECK("scratch awkward-size alloc nonnull", p != nullptr);
      if (i % 2 == 1)
        alloc.deallocate(p);
      else
        held.push_back(p);
    }
    for (void* p : held) alloc.deallocate(p);
  }
  {  // exact tail fill
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 256);
    void* a = ring_alloc(alloc, 100, 4);
    void* b = ring_alloc(alloc, 100, 4);
    void* c = ring_alloc(alloc, 44, 4);
    bool c_ring = in_ring(alloc, c);
    CHECK("scratch exact tail fill not read as empty", !c_ring || alloc.free_ptr() != alloc.allocate_ptr());
    void* d = ring_alloc(alloc, 32, 4);
    bool overlap = in_ring(alloc, d) && overlaps(d, 32, a, 100);
    CHECK("scratch alloc after exact tail fill no overlap", !overlap);
    if (!overlap) {
      alloc.deallocate(a);
      alloc.deallocate(b);
      alloc.deallocate(c);
      alloc.deallocate(d);
    }
  }
  {  // wrap over a pinned block
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 4096);
    void* a = ring_alloc(alloc, 100, 4);
    void* b = ring_alloc(alloc, 100, 4);
    alloc.deallocate(a);
    void* c = ring_alloc(alloc, 4000, 4);
    bool c_ring = in_ring(alloc, c);
    bool overlap = c_ring && overlaps(c, 4000, b, 100);
    CHECK("scratch wrap over pinned slot no overlap", !overlap);
    CHECK("scratch wrap over pinned slot falls back", !c_ring);
    alloc.deallocate(c);
    if (!overlap) alloc.deallocate(b);
  }
  {  // no second wrap over live blocks
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 4096);
    void* a = ring_alloc(alloc, 3980, 4);
    void* b = ring_alloc(alloc, 100, 4);
    alloc.deallocate(a);
    void* c = ring_alloc(alloc, 500, 4);
    void* z = ring_alloc(alloc, 3600, 4);
    bool z_ring = in_ring(alloc, z);
    bool overlap = z_ring && overlaps(z, 3600, c, 500);
    CHECK("scratch wrapped live region blocks rewrap", !overlap);
    CHECK("scratch wrapped live region rewrap falls back", !z_ring);
    alloc.deallocate(z);
    if (!overlap) {
      alloc.deallocate(b);
      alloc.deallocate(c);
    }
  }
  {  // capacity
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 1024);
    CHECK("scratch total_allocated is capacity", alloc.total_allocated() == 1024);
  }
}

void malloc_allocator_case() {
  {
    vn::MallocAllocator alloc;
    CHECK("malloc empty total_allocated 0", alloc.total_allocated() == 0);
    void* a = alloc.allocate(128, 8, kFile, "malloc", __LINE__);
    CHECK("malloc alloc nonnull", a != nullptr);
    CHECK("malloc total > 0 after alloc", alloc.total_allocated() > 0);
    CHECK("malloc size covers request", alloc.allocated_size_exact(a) >= 128);
    u64 after_first = alloc.total_allocated();
    void* b = alloc.allocate(256, 16, kFile, "malloc", __LINE__);
    CHECK("malloc total grows", alloc.total_allocated() > after_first);
    alloc.deallocate(a);
    alloc.deallocate(b);
    CHECK("malloc total back to 0", alloc.total_allocated() == 0);
  }
  {
    vn::MallocAllocator alloc;
    for (u32 align : {8u, 16u, 32u, 64u, 128u}) {
      void* p = alloc.allocate(73, align, kFile, "malloc", __LINE__);
      CHECK("malloc alignment honored", ((uintptr_t)p % align) == 0);
      alloc.deallocate(p);
    }
  }
}

void register_memory() {
  vorn::test::register_test("memory", "scratch allocator", scratch_allocator_case);
  vorn::test::register_test("memory", "malloc allocator", malloc_allocator_case);
}

VORN_TEST_REGISTRAR(register_memory);

}  // namespace
