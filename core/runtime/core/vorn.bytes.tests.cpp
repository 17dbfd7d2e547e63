#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("bytes");

void* block(u64 n) { return VN_ALLOC(vorn::io::alloc(), n, 8); }
u64 io_bytes() { return vorn::io::alloc()->total_allocated(); }

// The registry's own arrays live on the io allocator too: grow them first so that the
// byte counts below move only with the blocks.
void warm_up() {
  u32 handles[64];
  for (u32& h : handles) h = vorn::bytes::create(nullptr, 0, false);
  for (u32 h : handles) vorn::bytes::destroy(h);
}

void register_bytes() {
  vorn::test::register_test("bytes", "ownership", [] {
    warm_up();
    u64 base = io_bytes();
    void* a = block(4096);
    u32 h = vorn::bytes::create(a, 4096, true);
    EXPECT("a new entry names its block", vorn::bytes::valid(h) && vorn::bytes::data(h) == a && vorn::bytes::size(h) == 4096);
    vorn::bytes::set(h, a, 100, true);
    EXPECT("set with the same block frees nothing", io_bytes() > base && vorn::bytes::size(h) == 100 && vorn::bytes::data(h) == a);
    u64 with_a = io_bytes();
    void* b = block(64);
    vorn::bytes::set(h, b, 64, true);
    EXPECT("set with a new block frees the old one", io_bytes() < with_a && vorn::bytes::data(h) == b);
    vorn::bytes::destroy(h);
    EXPECT("destroy frees the owned block", io_bytes() == base);
    EXPECT("a destroyed entry reads empty", !vorn::bytes::valid(h) && vorn::bytes::data(h) == nullptr && vorn::bytes::size(h) == 0);
    vorn::bytes::destroy(h);
    vorn::bytes::set(h, b, 1, true);
    EXPECT("dead handles do nothing", !vorn::bytes::valid(h) && io_bytes() == base && !vorn::bytes::valid(0));

    static char plain[16] = "not the heap's";
    u32 p = vorn::bytes::create(plain, sizeof(plain), false);
    vorn::bytes::set(p, plain + 1, 4, false);
    vorn::bytes::destroy(p);
    EXPECT("a block that is not owned is never freed", !vorn::bytes::valid(p) && plain[0] == 'n' && io_bytes() == base);
  });

  vorn::test::register_test("bytes", "destroy while held", [] {
    warm_up();
    u64 base = io_bytes();
    void* a = block(256);
    u32 h = vorn::bytes::create(a, 256, true);
    EXPECT("hold takes a live entry", vorn::bytes::hold(h) && vorn::bytes::hold(h));
    vorn::bytes::destroy(h);
    EXPECT("destroy while held keeps the block",
               vorn::bytes::valid(h) && vorn::bytes::data(h) == a && vorn::bytes::destroy_pending(h) && io_bytes() > base);
    vorn::bytes::release(h);
    EXPECT("one of two releases keeps it", vorn::bytes::valid(h) && io_bytes() > base);
    vorn::bytes::release(h);
    EXPECT("the last release runs the destroy", !vorn::bytes::valid(h) && io_bytes() == base);
    vorn::bytes::release(h);
    EXPECT("hold of a dead handle fails", !vorn::bytes::hold(h));
    u32 kept = vorn::bytes::create(block(8), 8, true);
    vorn::bytes::hold(kept);
    vorn::bytes::release(kept);
    EXPECT("a release without a destroy keeps the entry", vorn::bytes::valid(kept) && !vorn::bytes::destroy_pending(kept));
    vorn::bytes::destroy(kept);
    EXPECT("an unheld entry is destroyed at once", !vorn::bytes::valid(kept) && io_bytes() == base);
  });
}
VORN_TEST_REGISTRAR(register_bytes);

}  // namespace

}}  // namespace VORN_UNIT
