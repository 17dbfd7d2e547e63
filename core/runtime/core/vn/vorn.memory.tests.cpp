#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/core/vn/block_cache.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/slab.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("memory");
constexpr const char* kFile = "core/runtime/core/vn/vorn.memory.tests";

using vorn::test::CountingAllocator;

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
    EXPECT("scratch basic alloc nonnull", a != nullptr);
    EXPECT("scratch basic alloc in ring", (char*)a >= alloc.buffer_begin() && (char*)a < alloc.buffer_end());
    EXPECT("scratch basic no backing use", backing.alloc_count == 1);
    EXPECT("scratch size_exact >= requested", alloc.allocated_size_exact(a) >= 64);
    alloc.deallocate(a);
    EXPECT("scratch free pointer caught up", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // several blocks
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 1024);
    std::vector<void*> kept;
    for (int i = 0; i < 8; ++i) {
      void* p = ring_alloc(alloc, 32, 8);
      EXPECT("scratch multi alloc nonnull", p != nullptr);
      kept.push_back(p);
    }
    bool all_distinct = true;
    for (size_t i = 0; i < kept.size(); ++i)
      for (size_t j = i + 1; j < kept.size(); ++j)
        if (kept[i] == kept[j]) all_distinct = false;
    EXPECT("scratch alloc distinct", all_distinct);
    for (void* p : kept) alloc.deallocate(p);
    EXPECT("scratch all freed in order", alloc.free_ptr() == alloc.allocate_ptr());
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
    EXPECT("scratch write no trample a", a_ok);
    EXPECT("scratch write no trample b", b_ok);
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
    EXPECT("scratch OOO free doesn't advance free ptr", alloc.free_ptr() == free_before);
    alloc.deallocate(a);
    EXPECT("scratch free advances past a+b when head freed", alloc.free_ptr() < (char*)c && alloc.free_ptr() > free_before);
    alloc.deallocate(c);
    EXPECT("scratch all freed after OOO", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // oversize request
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 256);
    u32 ring_alloc_count = backing.alloc_count;
    EXPECT("scratch ctor used backing once", ring_alloc_count == 1);
    void* big = ring_alloc(alloc, 1024, 8);
    EXPECT("scratch oversize nonnull", big != nullptr);
    EXPECT("scratch oversize goes to backing", backing.alloc_count == ring_alloc_count + 1);
    EXPECT("scratch oversize not in ring", (char*)big < alloc.buffer_begin() || (char*)big >= alloc.buffer_end());
    alloc.deallocate(big);
    EXPECT("scratch oversize dealloc hits backing", backing.dealloc_count == 1);
  }
  {  // exhaustion behind a pinned head
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 512);
    u32 ring_alloc_count = backing.alloc_count;
    void* head = ring_alloc(alloc, 64, 8);
    EXPECT("scratch head in ring", (char*)head >= alloc.buffer_begin() && (char*)head < alloc.buffer_end());
    std::vector<void*> list;
    for (int i = 0; i < 64; ++i) {
      void* q = ring_alloc(alloc, 64, 8);
      list.push_back(q);
      if (i <= 31) alloc.deallocate(q);
    }
    EXPECT("scratch ring exhaustion fell back to backing", backing.alloc_count > ring_alloc_count + 1);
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
    EXPECT("scratch observed wrap-around", observed_wrap);
    EXPECT("scratch wrap free ptr caught up after churn", alloc.free_ptr() == alloc.allocate_ptr());
  }
  {  // alignment
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 4096);
    for (u32 align : {4u, 8u, 16u, 32u, 64u}) {
      void* p = ring_alloc(alloc, 17, align);
      EXPECT("scratch alignment honored", ((uintptr_t)p % align) == 0);
      alloc.deallocate(p);
    }
  }
  {  // null release
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 512);
    alloc.deallocate(nullptr);
    EXPECT("scratch null dealloc no-op", backing.dealloc_count == 0);
  }
  {  // sizes
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 2048);
    void* p = ring_alloc(alloc, 100, 16);
    u64 total = alloc.allocated_size(p);
    u64 exact = alloc.allocated_size_exact(p);
    EXPECT("scratch exact equals rounded request", exact == 100);
    EXPECT("scratch total covers request + header", total >= 100 + sizeof(uint32_t));
    EXPECT("scratch total bounded by alignment pad", total <= 100 + sizeof(uint32_t) + 16 - 1);
    alloc.deallocate(p);
  }
  {  // awkward ring size
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 253);
    std::vector<void*> held;
    for (int i = 0; i < 16; ++i) {
      void* p = ring_alloc(alloc, 24, 4);
      EXPECT("scratch awkward-size alloc nonnull", p != nullptr);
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
    // c would end the ring exactly while nothing was freed, which leaves the ring looking empty:
    // wherever c goes, a and b stay held.
    EXPECT("scratch exact tail fill not read as empty",
           alloc.free_ptr() != alloc.allocate_ptr() && alloc.in_use(a) && alloc.in_use(b));
    void* d = ring_alloc(alloc, 32, 4);
    bool overlap = in_ring(alloc, d) && overlaps(d, 32, a, 100);
    EXPECT("scratch alloc after exact tail fill no overlap", !overlap);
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
    EXPECT("scratch wrap over pinned slot no overlap", !overlap);
    EXPECT("scratch wrap over pinned slot falls back", !c_ring);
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
    EXPECT("scratch wrapped live region blocks rewrap", !overlap);
    EXPECT("scratch wrapped live region rewrap falls back", !z_ring);
    alloc.deallocate(z);
    if (!overlap) {
      alloc.deallocate(b);
      alloc.deallocate(c);
    }
  }
  {  // capacity
    CountingAllocator backing;
    vn::ScratchAllocator alloc(&backing, 1024);
    EXPECT("scratch total_allocated is capacity", alloc.total_allocated() == 1024);
  }
}

void malloc_allocator_case() {
  {
    vn::MallocAllocator alloc;
    EXPECT("malloc empty total_allocated 0", alloc.total_allocated() == 0);
    void* a = alloc.allocate(128, 8, kFile, "malloc", __LINE__);
    EXPECT("malloc alloc nonnull", a != nullptr);
    EXPECT("malloc total > 0 after alloc", alloc.total_allocated() > 0);
    EXPECT("malloc size covers request", alloc.allocated_size_exact(a) >= 128);
    u64 after_first = alloc.total_allocated();
    void* b = alloc.allocate(256, 16, kFile, "malloc", __LINE__);
    EXPECT("malloc total grows", alloc.total_allocated() > after_first);
    alloc.deallocate(a);
    alloc.deallocate(b);
    EXPECT("malloc total back to 0", alloc.total_allocated() == 0);
  }
  {
    vn::MallocAllocator alloc;
    for (u32 align : {8u, 16u, 32u, 64u, 128u}) {
      void* p = alloc.allocate(73, align, kFile, "malloc", __LINE__);
      EXPECT("malloc alignment honored", ((uintptr_t)p % align) == 0);
      alloc.deallocate(p);
    }
  }
}

// Collects what is written to standard output (fd 1) between construction and finish().
struct StdoutCapture {
  int saved = -1;
  FILE* file = nullptr;
  StdoutCapture() {
    fflush(stdout);
    file = tmpfile();
    saved = dup(1);
    if (file && saved >= 0) dup2(fileno(file), 1);
  }
  std::string finish() {
    std::string text;
    fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
      saved = -1;
    }
    if (file) {
      rewind(file);
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
      fclose(file);
      file = nullptr;
    }
    return text;
  }
  ~StdoutCapture() { finish(); }
};

u64 count_of(const std::string& text, const std::string& part) {
  u64 n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool in_block(const void* p, const char* begin, const char* end) { return (const char*)p >= begin && (const char*)p < end; }

void linear_allocator_case() {
  constexpr const char* kWarning =
      "vorn / memory / linear allocator spent (64 bytes), overflowing to backing, raise the size\n";
  CountingAllocator parent;
  {
    vn::LinearAllocator* lin = vn::create_linear(&parent, 64);
    EXPECT("linear created", lin != nullptr && lin->end - lin->begin == 64);
    u32 parent_allocs = parent.alloc_count;
    StdoutCapture out;
    void* a = lin->allocate(32, 4, kFile, "linear", __LINE__);
    void* b = lin->allocate(32, 4, kFile, "linear", __LINE__);
    std::string quiet = out.finish();
    StdoutCapture out2;
    void* c = lin->allocate(32, 4, kFile, "linear", __LINE__);
    void* d = lin->allocate(8, 4, kFile, "linear", __LINE__);
    std::string warned = out2.finish();
    EXPECT("linear first two from the buffer",
           in_block(a, lin->begin, lin->end) && in_block(b, lin->begin, lin->end) && a != b);
    EXPECT("linear buffer requests stay silent", quiet.empty());
    EXPECT("linear third from the parent",
           c && !in_block(c, lin->begin, lin->end) && parent.alloc_count > parent_allocs + 1 &&
               lin->overflow.count == 2 && lin->overflow[0] == c);
    EXPECT("linear overflow warning written once", warned == kWarning);
    EXPECT("linear total_allocated is the buffer use", lin->total_allocated() == 64);
    u32 frees = parent.dealloc_count;
    vn::reset_linear(lin);
    EXPECT("linear reset returns the overflow blocks",
           parent.dealloc_count == frees + 2 && lin->overflow.count == 0 && lin->cursor == lin->begin && !lin->warned);
    StdoutCapture out3;
    void* e = lin->allocate(64, 4, kFile, "linear", __LINE__);
    void* f = lin->allocate(4, 4, kFile, "linear", __LINE__);
    std::string again = out3.finish();
    EXPECT("linear after reset serves from the start", e == (void*)lin->begin);
    EXPECT("linear warns again after a reset", again == kWarning && !in_block(f, lin->begin, lin->end));
    (void)d;
    vn::destroy_linear(&parent, lin);
    vn::destroy_linear(&parent, nullptr);
    EXPECT("linear destroy returns everything to the parent", parent.alloc_count == parent.dealloc_count);
  }
  {  // the requested alignment is honoured inside the buffer and on overflow
    vn::LinearAllocator* lin = vn::create_linear(&parent, 256);
    bool aligned = true;
    for (u32 align : {1u, 4u, 8u, 16u, 32u, 64u}) {
      lin->allocate(3, 1, kFile, "linear", __LINE__);
      void* p = lin->allocate(10, align, kFile, "linear", __LINE__);
      aligned = aligned && in_block(p, lin->begin, lin->end) && (uintptr_t)p % align == 0;
    }
    EXPECT("linear alignment honoured in the buffer", aligned);
    StdoutCapture out;
    void* big = lin->allocate(512, 128, kFile, "linear", __LINE__);
    out.finish();
    EXPECT("linear alignment honoured on overflow", big && (uintptr_t)big % 128 == 0);
    vn::destroy_linear(&parent, lin);
  }
  EXPECT("linear parent has nothing left", parent.inner.total_allocated() == 0);
}

void arena_allocator_case() {
  CountingAllocator parent;
  {
    vn::ArenaAllocator<64> arena(&parent);
    void* small = arena.allocate(24, 8, nullptr, nullptr, 0);
    EXPECT("arena small request served in place", small && parent.alloc_count == 0);
    void* a = arena.allocate(100, 8, nullptr, nullptr, 0);
    EXPECT("arena 100 bytes take a first block of 4096", a && parent.alloc_count == 1 && parent.requested == 4096);
    EXPECT("arena next block size doubles", arena.next_size() == 8192);
    u64 before = parent.requested;
    void* b = arena.allocate(4000, 8, nullptr, nullptr, 0);
    EXPECT("arena next block at least 8192", b && parent.alloc_count == 2 && parent.requested - before >= 8192);
    before = parent.requested;
    void* c = arena.allocate(40000, 64, nullptr, nullptr, 0);
    EXPECT("arena oversize block holds the request",
           c && (uintptr_t)c % 64 == 0 && parent.requested - before >= 40000 + 64 + 8);
    memset(a, 1, 100);
    memset(b, 2, 4000);
    memset(c, 3, 40000);
    EXPECT("arena blocks do not overlap", ((u8*)a)[99] == 1 && ((u8*)b)[0] == 2 && ((u8*)b)[3999] == 2);
    bool aligned = true;
    for (u32 align : {1u, 2u, 4u, 16u, 128u}) {
      void* p = arena.allocate(5, align, nullptr, nullptr, 0);
      aligned = aligned && p && (uintptr_t)p % align == 0;
    }
    EXPECT("arena alignment honoured", aligned);
    EXPECT("arena frees nothing before destruction", parent.dealloc_count == 0);
  }
  EXPECT("arena destruction returns every block", parent.alloc_count == parent.dealloc_count && parent.alloc_count >= 3 &&
                                                      parent.inner.total_allocated() == 0);
}

void slab_allocator_case() {
  CountingAllocator parent;
  {
    vn::SlabAllocator slab(&parent);
    // A freed small block serves the next request of its class; other classes get their own.
    void* a = slab.allocate(24, 8, kFile, "slab", __LINE__);
    const u32 first = parent.alloc_count;
    void* b = slab.allocate(24, 8, kFile, "slab", __LINE__);
    void* c = slab.allocate(200, 16, kFile, "slab", __LINE__);
    EXPECT("slab small requests share one chunk", a && b && c && parent.alloc_count == first && slab.chunk_count() == 1);
    EXPECT("slab blocks are 16-aligned and apart",
           (uintptr_t)a % 16 == 0 && (uintptr_t)c % 16 == 0 && !overlaps(a, 24, b, 24) && !overlaps(b, 24, c, 200));
    memset(a, 1, 24);
    memset(b, 2, 24);
    memset(c, 3, 200);
    EXPECT("slab writes stay in their block", ((u8*)a)[23] == 1 && ((u8*)b)[0] == 2 && ((u8*)c)[199] == 3);
    EXPECT("slab live bytes count by class", slab.total_allocated() == 32 + 32 + 256 && slab.live_small() == 3);
    slab.deallocate(a);
    EXPECT("slab frees to its list, not the parent", parent.dealloc_count == 0 && slab.live_small() == 2 &&
                                                         slab.total_allocated() == 32 + 256);
    void* d = slab.allocate(30, 4, kFile, "slab", __LINE__);
    EXPECT("slab reuses the freed block of the class", d == a);
    void* e = slab.allocate(100, 8, kFile, "slab", __LINE__);
    EXPECT("slab another class does not take it", e && e != a && e != b && e != c);
    EXPECT("slab sizes report the class", slab.allocated_size_exact(d) == 32 && slab.allocated_size_exact(e) == 128);
    // Each request takes the smallest class that holds it: 128 bytes apart from 1 KiB to 3 KiB.
    struct ClassCase {
      u64 size, expected;
    };
    const ClassCase classes[] = {{1, 16},       {16, 16},       {17, 32},       {1024, 1024},   {1025, 1152},
                                 {1793, 1920},  {2049, 2176},   {2944, 2944},   {3000, 3072},   {3073, 3584},
                                 {12287, 12288}, {12288, 12288}};
    for (const ClassCase& k : classes) {
      void* p = slab.allocate(k.size, 8, kFile, "slab", __LINE__);
      EXPECT("slab " + std::to_string(k.size) + " bytes take the " + std::to_string(k.expected) + "-byte class",
             p && slab.allocated_size_exact(p) == k.expected);
      slab.deallocate(p);
    }
    // Past the largest class or above 16-byte alignment: the parent's block, given back at once.
    const u32 before = parent.alloc_count;
    void* big = slab.allocate(vn::SlabAllocator::kMaxSmall + 1, 8, kFile, "slab", __LINE__);
    void* wide = slab.allocate(40, 64, kFile, "slab", __LINE__);
    EXPECT("slab large and wide requests go to the parent",
           big && wide && parent.alloc_count == before + 2 && (uintptr_t)wide % 64 == 0 && (uintptr_t)big % 16 == 0);
    memset(big, 4, vn::SlabAllocator::kMaxSmall + 1);
    memset(wide, 5, 40);
    slab.deallocate(big);
    slab.deallocate(wide);
    EXPECT("slab large blocks return to the parent", parent.dealloc_count == 2);
    // Many requests take more chunks, each block its own.
    std::vector<void*> many;
    for (int i = 0; i < 2000; ++i) many.push_back(slab.allocate(64, 8, kFile, "slab", __LINE__));
    bool distinct = true;
    for (size_t i = 0; i < many.size(); ++i) {
      distinct = distinct && many[i] && (uintptr_t)many[i] % 16 == 0;
      if (many[i]) memset(many[i], (int)(i & 0xFF), 64);
    }
    for (size_t i = 0; i < many.size() && distinct; ++i) distinct = ((u8*)many[i])[0] == (u8)(i & 0xFF) && ((u8*)many[i])[63] == (u8)(i & 0xFF);
    EXPECT("slab many blocks from more chunks, none shared", distinct && slab.chunk_count() > 1);
    for (void* p : many) slab.deallocate(p);
    for (void* p : {b, c, d, e}) slab.deallocate(p);
    EXPECT("slab nothing small left live", slab.live_small() == 0 && slab.total_allocated() == 0);
  }
  EXPECT("slab destruction returns every chunk", parent.alloc_count == parent.dealloc_count && parent.inner.total_allocated() == 0);
}

void buddy_allocator_case() {
  CountingAllocator backing;
  {
    vn::BuddyAllocator buddy(&backing, 65536);
    EXPECT("buddy takes one arena from its backing", backing.alloc_count == 1 && backing.requested == 65536);
    // The largest block the arena can serve.
    u64 largest = 0;
    for (u64 size = 65536; size >= 64 && !largest; size /= 2) {
      void* p = buddy.allocate(size, 8, nullptr, nullptr, 0);
      if (p) {
        largest = size;
        buddy.deallocate(p);
      }
    }
    EXPECT("buddy serves a large block", largest >= 16384);
    EXPECT("buddy refuses sizes beyond the arena", !buddy.allocate(65537, 8, nullptr, nullptr, 0) &&
                                                       !buddy.allocate(largest + 1, 8, nullptr, nullptr, 0) &&
                                                       !buddy.allocate(1ull << 40, 8, nullptr, nullptr, 0));
    std::vector<u8*> blocks;
    for (u32 i = 0; i < 64; ++i) {
      u64 size = 1 + (i * 37) % 200;
      u8* p = (u8*)buddy.allocate(size, 8, nullptr, nullptr, 0);
      if (!p) break;
      memset(p, (int)i, size);
      blocks.push_back(p);
    }
    bool intact = blocks.size() == 64;
    for (u32 i = 0; intact && i < blocks.size(); ++i) {
      u64 size = 1 + (i * 37) % 200;
      for (u64 k = 0; k < size; ++k) intact = intact && blocks[i][k] == (u8)i;
      intact = intact && buddy.owns(blocks[i]);
    }
    EXPECT("buddy blocks are distinct and do not overlap", intact);
    void* zero = buddy.allocate(0, 8, nullptr, nullptr, 0);
    EXPECT("buddy size 0 counts as 1", zero != nullptr);
    buddy.deallocate(zero);
    for (u32 i = 0; i < blocks.size(); i += 2) buddy.deallocate(blocks[i]);
    for (u32 i = 1; i < blocks.size(); i += 2) buddy.deallocate(blocks[i]);
    buddy.deallocate(nullptr);
    u64 outside = 0;
    buddy.deallocate(&outside);
    void* whole = buddy.allocate(largest, 8, nullptr, nullptr, 0);
    EXPECT("buddy merges freed blocks back into the largest", whole != nullptr);
    EXPECT("buddy returns null when exhausted", !buddy.allocate(1, 8, nullptr, nullptr, 0));
    buddy.deallocate(whole);
    void* half_a = buddy.allocate(largest / 2, 8, nullptr, nullptr, 0);
    void* half_b = buddy.allocate(largest / 2, 8, nullptr, nullptr, 0);
    EXPECT("buddy splits the largest into two halves", half_a && half_b && half_a != half_b &&
                                                           !buddy.allocate(largest / 2, 8, nullptr, nullptr, 0));
    buddy.deallocate(half_b);
    buddy.deallocate(half_a);
    EXPECT("buddy merges two halves", (whole = buddy.allocate(largest, 8, nullptr, nullptr, 0)) != nullptr);
    buddy.deallocate(whole);
  }
  EXPECT("buddy destruction returns the arena", backing.dealloc_count == 1 && backing.inner.total_allocated() == 0);
  EXPECT("process buddy allocator exists", vn::buddy_allocator() != nullptr);
}

bool listed(vn::Allocator* a, const char* name, u64* total) {
  vn::Array<vn::ScopedEntry> rows(vn::default_allocator());
  vn::list_scoped(rows);
  for (auto& r : rows)
    if (r.allocator == a && strcmp(r.name, name) == 0) {
      if (total) *total = r.total;
      return true;
    }
  return false;
}

void named_allocators_case() {
  vn::Allocator* a = vn::create_scoped("memory.test", kFile, __LINE__);
  EXPECT("create_scoped gives an allocator", a != nullptr);
  EXPECT("scoped_name of a named allocator", a && vn::scoped_name(a) && strcmp(vn::scoped_name(a), "memory.test") == 0);
  void* p = VN_ALLOC(a, 200, 8);
  u64 total = 0;
  EXPECT("list_scoped lists it with its total", listed(a, "memory.test", &total) && total == a->total_allocated() &&
                                                    total >= 200);
  a->deallocate(p);

  vn::MallocAllocator unregistered;
  void* q = VN_ALLOC(&unregistered, 16, 8);
  StdoutCapture out;
  vn::destroy_scoped(nullptr);
  vn::destroy_scoped(&unregistered);
  std::string printed = out.finish();
  EXPECT("destroy_scoped of null and of an unregistered allocator do nothing",
         printed.empty() && unregistered.total_allocated() > 0 && listed(a, "memory.test", nullptr));
  unregistered.deallocate(q);
  EXPECT("scoped_name of null and of an unregistered allocator",
         vn::scoped_name(nullptr) == nullptr && vn::scoped_name(&unregistered) == nullptr);

  vn::destroy_scoped(a);
  EXPECT("destroy_scoped removes it from the registry",
         !listed(a, "memory.test", nullptr) && vn::scoped_name(a) == nullptr);

  // Tracked, as with VORN_MEMORY_TRACK: the hook names each allocation's allocator through the
  // registry while list_scoped fills a list on that same allocator.
  static std::atomic<int> named{0};
  named = 0;
  vn::Allocator* tracked = vn::create_scoped("memory.tracked", kFile, __LINE__);
  vn::AllocationHook saved = vn::allocation_hook();
  vn::set_allocation_hook([](vn::Allocator* allocator, u8 kind, u64, u64, void*, const char*, const char*, i32,
                             const u64*, i32) {
    const char* name = kind == 1 ? vn::scoped_name(allocator) : nullptr;
    if (name && strcmp(name, "memory.tracked") == 0) ++named;
  });
  vn::set_tracking(tracked, true);
  bool found = false;
  {
    vn::Array<vn::ScopedEntry> rows(tracked);
    vn::list_scoped(rows);
    for (auto& r : rows) found = found || (r.allocator == tracked && strcmp(r.name, "memory.tracked") == 0);
  }
  vn::set_tracking(tracked, false);
  vn::set_allocation_hook(saved);
  EXPECT("with tracking on, list_scoped lists onto a tracked allocator whose hook names it",
         found && named.load() >= 1);
  vn::destroy_scoped(tracked);
}

void size_classes_case() {
  struct Row {
    u64 length;
    u32 k;
  } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1000, 9}, {1023, 9}, {1024, 10}, {1ull << 38, 38},
              {(1ull << 39) - 1, 38}, {1ull << 39, 39}, {1ull << 50, 39}, {~0ull, 39}};
  bool all = true;
  for (auto& r : rows) all = all && vn::size_class_of(r.length) == r.k;
  EXPECT("size classes: floor(log2), clamped to 0..39", all);

  vn::MallocAllocator alloc;
  void* p = alloc.allocate(1000 - 8 - 4, 8, kFile, "malloc", __LINE__);  // block of 1000 bytes
  void* q = alloc.allocate(1024 - 16 - 4, 16, kFile, "malloc", __LINE__);  // block of 1024 bytes
  vn::Array<vn::SizeClass> classes(vn::default_allocator());
  vn::size_classes(&alloc, classes);
  EXPECT("size classes count live blocks",
         classes.count == 40 && classes[9].count == 1 && classes[9].bytes == 1000 && classes[10].count == 1 &&
             classes[10].bytes == 1024 && alloc.allocated_size(p) == 1000);
  alloc.deallocate(p);
  alloc.deallocate(q);
  vn::size_classes(&alloc, classes);
  EXPECT("size classes drop freed blocks", classes[9].count == 0 && classes[9].bytes == 0 && classes[10].count == 0);

  // Threads allocate and free at once (the main thread and a stream feeder share the default
  // allocator): no update to the totals is lost.
  constexpr u32 kThreads = 4, kRounds = 20000;
  void* kept = alloc.allocate(1000 - 8 - 4, 8, kFile, "malloc", __LINE__);
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kThreads; ++t)
    threads.emplace_back([&alloc] {
      for (u32 i = 0; i < kRounds; ++i) {
        void* a = alloc.allocate(1000 - 8 - 4, 8, kFile, "malloc", __LINE__);
        void* b = alloc.allocate(24 + (i % 64), 8, kFile, "malloc", __LINE__);
        alloc.deallocate(a);
        alloc.deallocate(b);
      }
    });
  for (std::thread& t : threads) t.join();
  vn::size_classes(&alloc, classes);
  u32 counted = 0;
  for (const vn::SizeClass& c : classes) counted += c.count;
  EXPECT("threads allocating at once lose no update to the totals",
         alloc.total_allocated() == 1000 && counted == 1 && classes[9].count == 1 && classes[9].bytes == 1000);
  alloc.deallocate(kept);
}

void malloc_limits_case() {
  vn::MallocAllocator alloc;
  StdoutCapture out;
  void* huge = alloc.allocate(0xFFFFFFFFull, 8, kFile, "malloc", __LINE__);
  void* larger = alloc.allocate(1ull << 40, 16, kFile, "malloc", __LINE__);
  void* edge = alloc.allocate(0xFFFFFFF0ull - 8 - 4 + 1, 8, kFile, "malloc", __LINE__);
  void* wide = alloc.allocate(16, 0xFFFFFFFFu, kFile, "malloc", __LINE__);
  void* all_ones = alloc.allocate(~0ull, 8, kFile, "malloc", __LINE__);
  std::string printed = out.finish();
  EXPECT("malloc refuses sizes its header cannot hold",
         huge == nullptr && larger == nullptr && edge == nullptr && wide == nullptr && all_ones == nullptr);
  EXPECT("malloc refusals leave the totals alone", alloc.total_allocated() == 0);
  EXPECT("malloc refusals are reported", count_of(printed, "vorn / memory / error / allocation of ") == 5 &&
                                             count_of(printed, "is too large") == 5);

  // Sizes next to 2^64 must not wrap into small blocks in the ring, the linear buffer or the buddy arena.
  CountingAllocator backing;
  StdoutCapture out2;
  void* ring_huge = nullptr;
  void* linear_huge = nullptr;
  void* buddy_small = nullptr;
  char* ring_allocate = nullptr;
  bool ring_same = false;
  {
    vn::ScratchAllocator ring(&backing, 1024);
    ring_allocate = ring.allocate_ptr();
    ring_huge = ring.allocate(~0ull - 1, 8, kFile, "scratch", __LINE__);
    ring_same = ring.allocate_ptr() == ring_allocate;
    vn::LinearAllocator* lin = vn::create_linear(&backing, 256);
    linear_huge = lin->allocate(~0ull - 2, 8, kFile, "linear", __LINE__);
    linear_huge = linear_huge ? linear_huge : lin->allocate(~0ull, 8, kFile, "linear", __LINE__);
    vn::destroy_linear(&backing, lin);
    vn::BuddyAllocator tiny(&backing, 100);
    buddy_small = tiny.allocate(1, 8, nullptr, nullptr, 0);
  }
  out2.finish();
  EXPECT("scratch ring passes a near-2^64 request to its backing, which refuses it", ring_huge == nullptr && ring_same);
  EXPECT("linear allocator refuses a near-2^64 request", linear_huge == nullptr);
  EXPECT("buddy allocator over a too small arena serves nothing", buddy_small == nullptr);
  EXPECT("near-2^64 requests leave nothing behind", backing.inner.total_allocated() == 0);
  alloc.deallocate(nullptr);
  EXPECT("malloc null release ignored", alloc.total_allocated() == 0);
}

// Leaks of a named allocator are reported when it is destroyed, largest site first.
__attribute__((noinline)) void* leak_one(vn::Allocator* a, u64 size, i32 line) {
  return a->allocate(size, 8, kFile, "leak_one", line);
}

void leak_report_case() {
  constexpr i32 kLoopLine = 9001;
  constexpr i32 kBigLine = 9002;
  std::vector<void*> leaked;
  bool was_on = vn::leak_reports();
  vn::set_leak_reports(true);

  vn::Allocator* a = vn::create_scoped("memory.leaky", kFile, __LINE__);
  vn::set_tracking(a, true);
  for (int i = 0; i < 3; ++i) leaked.push_back(leak_one(a, 100, kLoopLine));
  leaked.push_back(a->allocate(1000, 8, kFile, "leak_big", kBigLine));
  void* freed = a->allocate(50, 8, kFile, "freed", 9003);
  a->deallocate(freed);
  StdoutCapture out;
  vn::destroy_scoped(a);
  std::string report = out.finish();

  std::string head = "vorn / memory / leaks in `memory.leaky` (2 sites)\n";
  std::string big = "  1012 bytes  x1  vorn.memory.tests:9002  leak_big\n";
  std::string loop = "  336 bytes  x3  vorn.memory.tests:9001  leak_one\n";
  size_t at_big = report.find(big), at_loop = report.find(loop);
  EXPECT("leak report heading", report.compare(0, head.size(), head) == 0);
  EXPECT("leak report sites, largest first", at_big != std::string::npos && at_loop != std::string::npos &&
                                                 at_big < at_loop);
  EXPECT("leak report leaves out freed blocks", report.find("freed") == std::string::npos);
  EXPECT("leak report frame lines", report.find("      ") != std::string::npos);

  // Switched off, or with nothing tracked: silent.
  vn::set_leak_reports(false);
  vn::Allocator* b = vn::create_scoped("memory.silent", kFile, __LINE__);
  vn::set_tracking(b, true);
  leaked.push_back(leak_one(b, 64, kLoopLine));
  StdoutCapture out2;
  vn::destroy_scoped(b);
  std::string off = out2.finish();
  vn::set_leak_reports(true);
  vn::Allocator* c = vn::create_scoped("memory.untracked", kFile, __LINE__);
  leaked.push_back(leak_one(c, 64, kLoopLine));
  StdoutCapture out3;
  vn::destroy_scoped(c);
  std::string untracked = out3.finish();
  // Tracking switched off keeps the records it made: a block freed after the switch leaves
  // the report, one never freed stays in it.
  vn::Allocator* d = vn::create_scoped("memory.switched", kFile, __LINE__);
  vn::set_tracking(d, true);
  void* early = leak_one(d, 64, kLoopLine);
  leaked.push_back(leak_one(d, 200, kBigLine));
  vn::set_tracking(d, false);
  d->deallocate(early);
  // An allocator that still holds records takes a report: the report's growth frees on it.
  vn::Allocator* many = vn::create_scoped("memory.many", kFile, __LINE__);
  vn::set_tracking(many, true);
  std::vector<void*> blocks;
  for (i32 line = 1; line <= 20; ++line) blocks.push_back(leak_one(many, 16, 9100 + line));
  u64 rows_seen = 0;
  {
    vn::Array<vn::AllocationSite> rows(d);
    vn::call_sites(many, rows);
    rows_seen = rows.count;
  }
  for (void* p : blocks) many->deallocate(p);
  vn::set_tracking(many, false);
  vn::destroy_scoped(many);
  EXPECT("a report onto an allocator that still holds records lists every site", rows_seen == 20);
  StdoutCapture out4;
  vn::destroy_scoped(d);
  std::string switched = out4.finish();
  vn::set_leak_reports(was_on);
  EXPECT("tracking switched off: a block freed after the switch leaves the report, one never freed stays",
         switched.rfind("vorn / memory / leaks in `memory.switched` (1 sites)\n", 0) == 0 &&
             switched.find("  212 bytes  x1  vorn.memory.tests:9002  leak_one\n") != std::string::npos &&
             switched.find(":9001") == std::string::npos);
  EXPECT("no leak report while leak reports are off", off.empty());
  if (vn::is_tracking())
    VORN_SKIP(kSuite, "no leak report for blocks made without tracking", "global tracking is on (VORN_MEMORY_TRACK)");
  else
    EXPECT("no leak report for blocks made without tracking", untracked.empty());

  // The blocks outlive their allocator by design; give them back to the heap.
  for (void* p : leaked) free(vn::block_header_of(p));
}


// Large blocks released through the block cache come back to the next request they fit;
// the pool stays within its bounds and gives everything back when released.
struct LockedCounting final : vn::Allocator {
  std::mutex lock;
  u64 allocs = 0, frees = 0, live_bytes = 0;
  void* allocate(u64 size, u32, const char*, const char*, i32) override {
    char* p = (char*)malloc(size + 16);
    if (!p) return nullptr;
    *(u64*)p = size;
    std::lock_guard<std::mutex> g(lock);
    allocs += 1;
    live_bytes += size;
    return p + 16;
  }
  void deallocate(void* p) override {
    if (!p) return;
    char* b = (char*)p - 16;
    {
      std::lock_guard<std::mutex> g(lock);
      frees += 1;
      live_bytes -= *(u64*)b;
    }
    free(b);
  }
  u64 allocated_size(void*) override { return vn::kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return vn::kSizeUnknown; }
  u64 total_allocated() override { return live_bytes; }
};

void block_cache_case() {
  constexpr u64 MiB = 1ull << 20;
  vn::release_block_cache(nullptr);  // start from an empty pool
  LockedCounting parent;
  vn::Allocator* c = vn::block_cache(&parent);
  EXPECT("a caching allocator stands over the parent", c && c != &parent && vn::block_cache(&parent) == c);

  char* a = (char*)c->allocate(2 * MiB, 64, kFile, "cache", __LINE__);
  memset(a, 1, 2 * MiB);
  c->deallocate(a);
  EXPECT("a released large block is kept", parent.frees == 0 && vn::block_cache_blocks() == 1 &&
                                               vn::block_cache_bytes() >= 2 * MiB);
  char* b = (char*)c->allocate(3 * MiB / 2, 64, kFile, "cache", __LINE__);
  EXPECT("the next request it fits takes it again", b == a && parent.allocs == 1 && vn::block_cache_blocks() == 0);
  EXPECT("usable size of a reused block", c->allocated_size_exact(b) >= 2 * MiB);
  char* big = (char*)c->allocate(5 * MiB, 4096, kFile, "cache", __LINE__);
  c->deallocate(b);
  char* small = (char*)c->allocate(vn::kBlockCacheMin / 2, 8, kFile, "cache", __LINE__);
  EXPECT("a request larger than every kept block is new", big && parent.allocs == 3 && ((uintptr_t)big & 4095) == 0);
  EXPECT("a small request does not take a kept block", vn::block_cache_blocks() == 1);
  c->deallocate(small);
  EXPECT("small blocks go straight back", parent.frees == 1);
  char* tiny = (char*)c->allocate(MiB, 8, kFile, "cache", __LINE__);
  EXPECT("a kept block more than twice the request is left", tiny != a && vn::block_cache_blocks() == 1);
  c->deallocate(tiny);
  c->deallocate(big);
  EXPECT("three kept blocks", vn::block_cache_blocks() == 3 && parent.frees == 1);

  // Bounds: at most kBlockCacheBlocks blocks, the ones released last kept (here the
  // smaller ones: the four largest were released first).
  std::vector<char*> many;
  for (u64 i = 0; i < vn::kBlockCacheBlocks + 4; ++i)
    many.push_back((char*)c->allocate((2 + i) * MiB, 16, kFile, "cache", __LINE__));
  for (u64 i = many.size(); i-- > 0;) c->deallocate(many[i]);
  EXPECT("the pool keeps at most its block count", vn::block_cache_blocks() == vn::kBlockCacheBlocks);
  bool recent = true;
  for (u64 i = many.size(); i-- > 0;) {
    char* p = (char*)c->allocate((2 + i) * MiB, 16, kFile, "cache", __LINE__);
    if (i < vn::kBlockCacheBlocks && p != many[i]) recent = false;
    many[i] = p;
  }
  EXPECT("the kept blocks are the ones released last", recent);
  for (char* p : many) c->deallocate(p);
  for (int i = 0; i < 3; ++i) many[i] = (char*)c->allocate(100 * MiB, 16, kFile, "cache", __LINE__);
  for (int i = 0; i < 3; ++i) c->deallocate(many[i]);
  EXPECT("the pool keeps at most its byte bound", vn::block_cache_bytes() <= vn::kBlockCacheBytes &&
                                                      vn::block_cache_blocks() >= 2);
  char* huge = (char*)c->allocate(vn::kBlockCacheBytes, 16, kFile, "cache", __LINE__);
  u64 frees_before = parent.frees;
  c->deallocate(huge);
  EXPECT("a block over the byte bound is never kept", parent.frees == frees_before + 1);

  // Several threads take and give back blocks at once.
  vn::release_block_cache(&parent);
  c = vn::block_cache(&parent);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([c, t] {
      for (int i = 0; i < 200; ++i) {
        char* p = (char*)c->allocate((1 + (u64)((t + i) % 3)) * MiB, 16, kFile, "cache", __LINE__);
        if (p) p[0] = (char)i;
        c->deallocate(p);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT("after concurrent use the parent holds exactly the kept blocks", parent.live_bytes == vn::block_cache_bytes());

  // Release gives every kept block back and forgets the parent.
  char* out = (char*)c->allocate(2 * MiB, 16, kFile, "cache", __LINE__);
  vn::release_block_cache(&parent);
  EXPECT("release empties the pool", vn::block_cache_blocks() == 0 && vn::block_cache_bytes() == 0);
  c->deallocate(out);
  EXPECT("a block released after its parent was forgotten goes straight back", parent.live_bytes == 0 &&
                                                                                parent.allocs == parent.frees);
}

void register_memory() {
  vorn::test::register_test("memory", "scratch allocator", scratch_allocator_case);
  vorn::test::register_test("memory", "malloc allocator", malloc_allocator_case);
  vorn::test::register_test("memory", "malloc limits", malloc_limits_case);
  vorn::test::register_test("memory", "size classes", size_classes_case);
  vorn::test::register_test("memory", "linear allocator", linear_allocator_case);
  vorn::test::register_test("memory", "arena allocator", arena_allocator_case);
  vorn::test::register_test("memory", "slab allocator", slab_allocator_case);
  vorn::test::register_test("memory", "buddy allocator", buddy_allocator_case);
  vorn::test::register_test("memory", "named allocators", named_allocators_case);
  vorn::test::register_test("memory", "leak report", leak_report_case);
  vorn::test::register_test("memory", "block cache", block_cache_case);
}

VORN_TEST_REGISTRAR(register_memory);

}  // namespace

}}  // namespace VORN_UNIT
