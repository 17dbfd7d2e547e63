#include <unistd.h>

#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("parray");

using Pool = vorn::parray<u64>;

// Runs fn in a child process and reports whether it aborted; its stdout and stderr go to out.
using vorn::test::child_aborts;

void register_parray() {
  vorn::test::register_test("parray", "add, get and remove", [] {
    Pool pa(vn::default_allocator());
    EXPECT("new pool is empty", Pool::size(pa) == 0 && !Pool::valid(pa, 0));
    u32 a = Pool::add(pa, 10);
    EXPECT("first handle is index 1 generation 1", a == 0x200001u && Pool::size(pa) == 1);
    EXPECT("get of handle 0 is the placeholder", Pool::get(pa, 0) == 0);
    u32 b = Pool::add(pa, 20);
    u32 c = Pool::add(pa, 30);
    EXPECT("get by handle", Pool::get(pa, a) == 10 && pa[b] == 20 && pa[c] == 30);
    EXPECT("dense index", Pool::dense_index(pa, b) == 2);

    i32 moved = 99;
    EXPECT("remove first of three", Pool::remove(pa, a, &moved));
    EXPECT("last item moved into the hole", moved == 1 && Pool::dense_index(pa, c) == 1 && pa[c] == 30);
    EXPECT("removed handle is stale", !Pool::valid(pa, a) && Pool::size(pa) == 2);
    u32 d = Pool::add(pa, 40);
    EXPECT("no reuse below min_free", (d & 0x1FFFFF) == 4);
    Pool::remove(pa, d, &moved);
    EXPECT("removing the last reports -1", moved == -1);
    u64 sum = 0;
    u32 handles = 0;
    for (u64& v : pa) {
      sum += v;
      handles |= pa.handle_at((u32)(&v - pa.begin()) + 1);
    }
    EXPECT("iteration walks the live items", sum == 50 && handles == (b | c));
    EXPECT("index past the sparse count is invalid", !Pool::valid(pa, 0x200000u | 77));
    Pool::remove(pa, b, nullptr);
    Pool::remove(pa, c, nullptr);
    EXPECT("empty again", Pool::size(pa) == 0);
  });

  vorn::test::register_test("parray", "room taken at once", [] {
    Pool sized(vn::default_allocator(), 2);
    const u32 one = Pool::add(sized, 7);
    EXPECT("a pool sized for two rows holds the placeholder and one item in them",
           sized._items.capacity == 2 && sized._generations.capacity == 2 && sized._handles.capacity == 2 &&
               sized._sparse_to_dense.capacity == 2 && sized[one] == 7);
    const u32 two = Pool::add(sized, 8);
    EXPECT("and grows past them as any pool", sized._items.capacity > 2 && sized[one] == 7 && sized[two] == 8 &&
                                                  Pool::size(sized) == 2);
    Pool plain(vn::default_allocator());
    EXPECT("without a size the first push takes an array's first growth",
           plain._items.capacity == 8 && plain._sparse_to_dense.capacity == 8);
  });

  vorn::test::register_test("parray", "reuse and generations", [] {
    Pool pa(vn::default_allocator());
    pa._min_free = 0;
    u32 a = Pool::add(pa, 1);
    i32 moved = 0;
    Pool::remove(pa, a, &moved);
    EXPECT("removing the only item", moved == -1 && Pool::size(pa) == 0);
    u32 b = Pool::add(pa, 2);
    EXPECT("reuse bumps the generation", b == 0x400001u);
    EXPECT("old handle stays invalid", !Pool::valid(pa, a) && Pool::valid(pa, b));
    EXPECT("the reused index reads its new item", pa[b] == 2 && Pool::dense_index(pa, b) == 1);
    {
      // The index freed first of three comes back while the other two live, one of them moved.
      Pool pc(vn::default_allocator());
      pc._min_free = 0;
      const u32 x = Pool::add(pc, 10), y = Pool::add(pc, 20), z = Pool::add(pc, 30);
      Pool::remove(pc, x, nullptr);
      const u32 w = Pool::add(pc, 40);
      u32 walked = 0, sum = 0;
      for (u32 i = 1; i <= 3; ++i) walked |= pc.handle_at(i);
      for (u32 v : pc) sum += v;
      EXPECT("a reused index among live items: its item, and the others' own",
             (w & 0x1FFFFF) == (x & 0x1FFFFF) && pc[w] == 40 && Pool::dense_index(pc, w) == 3 && pc[y] == 20 &&
                 pc[z] == 30 && Pool::dense_index(pc, z) == 1 && walked == (w | y | z) && sum == 90 && !Pool::valid(pc, x));
    }

    // Reuse is oldest first and waits until more than min_free indices are queued.
    Pool pb(vn::default_allocator());
    pb._min_free = 2;
    u32 h[5];
    for (u32& x : h) x = Pool::add(pb, 0);
    Pool::remove(pb, h[3], nullptr);
    Pool::remove(pb, h[1], nullptr);
    EXPECT("two queued: fresh index", (Pool::add(pb, 0) & 0x1FFFFF) == 6);
    Pool::remove(pb, h[0], nullptr);
    EXPECT("three queued: oldest freed index", (Pool::add(pb, 0) & 0x1FFFFF) == 4);
  });

  vorn::test::register_test("parray", "limits", [] {
    // A slot whose generation would pass 2047 is retired, never handed out again.
    Pool pa(vn::default_allocator());
    pa._min_free = 0;
    u32 h = Pool::add(pa, 1);
    u32 first = h;
    for (int i = 0; i < 2046; ++i) {
      Pool::remove(pa, h, nullptr);
      h = Pool::add(pa, 1);
    }
    EXPECT("generation reaches 2047", h >> 21 == 2047 && (h & 0x1FFFFF) == 1);
    EXPECT("last generation's remove succeeds", Pool::remove(pa, h, nullptr));
    u32 next = Pool::add(pa, 2);
    EXPECT("retired index is not reused", (next & 0x1FFFFF) == 2 && next >> 21 == 1);
    EXPECT("no handle of the retired index is valid", !Pool::valid(pa, h) && !Pool::valid(pa, first));

    // A remove of an index never given out (or of handle 0) is refused.
    i32 moved = 5;
    EXPECT("out-of-range remove refused", !Pool::remove(pa, 0x200000u | 9999, &moved) && moved == -1);
    EXPECT("remove of 0 refused", !Pool::remove(pa, 0, nullptr) && Pool::size(pa) == 1);

    // Every index live: add answers 0 instead of stopping.
    vorn::parray<u32> full(vn::default_allocator());
    u32 last = 0;
    for (u32 i = 1; i < (1u << 21); ++i) last = vorn::parray<u32>::add(full, i);
    EXPECT("last index handed out", (last & 0x1FFFFF) == (1u << 21) - 1);
    EXPECT("full pool answers 0", vorn::parray<u32>::add(full, 0) == 0 && vorn::parray<u32>::size(full) == (1 << 21) - 1);
    vorn::parray<u32>::remove(full, 0x200001u, nullptr);
    u32 again = vorn::parray<u32>::add(full, 7);
    EXPECT("full pool reuses a freed index early", again == 0x400001u && full[again] == 7);
  });

  vorn::test::register_test("parray", "queue", [] {
    vn::Queue<u32> q(vn::default_allocator());
    for (u32 i = 0; i < 6; ++i) vn::queue::push(q, i);
    for (u32 i = 0; i < 4; ++i) vn::queue::pop(q);
    // head is now 4 of 8; fill so the values wrap, then force growth.
    for (u32 i = 6; i < 12; ++i) vn::queue::push(q, i);
    vn::queue::push(q, 12u);
    bool order = vn::queue::size(q) == 9;
    for (u32 i = 4; i <= 12; ++i) order = order && vn::queue::pop(q) == i;
    EXPECT("growth keeps the oldest-first order", order && vn::queue::size(q) == 0);
  });

  vorn::test::register_test("parray", "caller errors", [] {
    std::string out;
    bool aborted = child_aborts(
        [] {
          Pool pa(vn::default_allocator());
          u32 h = Pool::add(pa, 1);
          Pool::remove(pa, h, nullptr);
          Pool::remove(pa, h, nullptr);
        },
        out);
    EXPECT("removing a dead handle stops", aborted);
    EXPECT("dead remove message", out.find("trying to remove dead item 2097153") != std::string::npos);
    EXPECT("dead remove assertion", out.find("'!\"in here!!\"'") != std::string::npos);
    std::string out2;
    bool aborted2 = child_aborts(
        [] {
          Pool pa(vn::default_allocator());
          u32 h = Pool::add(pa, 1);
          Pool::remove(pa, h, nullptr);
          (void)pa[h];
        },
        out2);
    EXPECT("get of a stale handle stops",
               aborted2 && out2.find("'parray::valid(*this, i)'") != std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_parray);

}  // namespace

}}  // namespace VORN_UNIT
