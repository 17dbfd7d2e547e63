#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.ring.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ring");

namespace {

using vorn::ring::covers;
using vorn::ring::spans_ordered;

void no_upload(i32&, const u8*, u64, u64) {}

void copy_i32(i32& slot, const u8* from, u64 begin, u64 length) {
  memcpy((u8*)&slot + begin, from, length);
}

struct Block {
  u8 bytes[512];
};

void _vorn_test_register_ring() {
  vorn::test::register_test("ring", "basics", [] {
    vorn::ring::Ring<i32> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 16);
    EXPECT("create/frames", vorn::ring::frames(r) == 3);
    EXPECT("create/source_size", vorn::ring::source_size(r) == 16);
    EXPECT("index/0", vorn::ring::index_for(r, 0) == 0);
    EXPECT("index/2", vorn::ring::index_for(r, 2) == 2);
    EXPECT("index/wrap", vorn::ring::index_for(r, 3) == 0);
    EXPECT("index/wrap2", vorn::ring::index_for(r, 4) == 1);
    EXPECT("slots distinct in window", &vorn::ring::get(r, 0) != &vorn::ring::get(r, 1));
    EXPECT("slots reuse after N", &vorn::ring::get(r, 0) == &vorn::ring::get(r, 3));
    vorn::ring::destroy(r);
  });

  vorn::test::register_test("ring", "dirty + persistence", [] {
    vorn::ring::Ring<i32> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 4);
    EXPECT("init dirty f0", vorn::ring::dirty(r, 0));
    EXPECT("init dirty f1", vorn::ring::dirty(r, 1));
    i32 value = 7;
    vorn::ring::write(r, 0, &value, sizeof(value));
    for (u64 f = 0; f < 3; ++f) {
      EXPECT("dirty before sync", vorn::ring::dirty(r, f));
      vorn::ring::sync(r, f, no_upload);
      EXPECT("clean after sync", !vorn::ring::dirty(r, f));
    }
    EXPECT("persist f3 clean", !vorn::ring::dirty(r, 3));
    EXPECT("persist f4 clean", !vorn::ring::dirty(r, 4));
    EXPECT("source holds value", *(int32_t*)vorn::ring::source(r) == 7);
    vorn::ring::destroy(r);
  });

  vorn::test::register_test("ring", "rewrite every frame", [] {
    vorn::ring::Ring<i32> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 4);
    for (u64 f = 0; f < 6; ++f) {
      i32 value = (i32)f * 10;
      vorn::ring::write(r, 0, &value, sizeof(value));
      EXPECT("rewrite dirty active", vorn::ring::dirty(r, f));
      vorn::ring::sync(r, f, no_upload);
      EXPECT("rewrite clean after", !vorn::ring::dirty(r, f));
    }
    vorn::ring::destroy(r);
  });

  vorn::test::register_test("ring", "no stomp / distinct slots", [] {
    vorn::ring::Ring<i32> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 4);
    auto render = [&r](u64 frame, i32 value) {
      vorn::ring::write(r, 0, &value, sizeof(value));
      vorn::ring::sync(r, frame, copy_i32);
      return vorn::ring::get(r, frame);
    };
    i32 s0 = render(0, 100);
    i32 s1 = render(1, 200);
    i32 s2 = render(2, 300);
    EXPECT("no_stomp slot0 intact", vorn::ring::slot(r, 0) == 100);
    EXPECT("no_stomp slot1 intact", vorn::ring::slot(r, 1) == 200);
    EXPECT("no_stomp slot2 intact", vorn::ring::slot(r, 2) == 300);
    EXPECT("render returns own frame", s0 == 100 && s1 == 200 && s2 == 300);
    render(3, 400);
    EXPECT("reuse slot0 after N updates", vorn::ring::slot(r, 0) == 400);
    EXPECT("reuse leaves the other slots", vorn::ring::slot(r, 1) == 200 && vorn::ring::slot(r, 2) == 300);
    // A write that does not lie inside the source is refused.
    i32 big = 5;
    vorn::ring::write(r, 2, &big, sizeof(big));
    vorn::ring::write(r, ~0ull - 1, &big, sizeof(big));
    EXPECT("out of range writes are refused", !vorn::ring::dirty(r, 3) && *(i32*)vorn::ring::source(r) == 400);
    vorn::ring::destroy(r);
  });

  vorn::test::register_test("ring", "spans", [] {
    vorn::ring::PendingSpans p{};
    vorn::ring::PendingSpans full{};
    vorn::ring::add_span(p, 5, 5);
    EXPECT("spans/an empty span adds nothing", p.count == 0);
    vorn::ring::add_span(p, 0, 4);
    vorn::ring::add_span(p, 4, 8);
    EXPECT("spans/touching spans join", p.count == 1 && p.spans[0].begin == 0 && p.spans[0].end == 8);
    vorn::ring::add_span(p, 2, 6);
    EXPECT("spans/a span inside another changes nothing",
               p.count == 1 && p.spans[0].begin == 0 && p.spans[0].end == 8);
    vorn::ring::add_span(p, 32, 40);
    vorn::ring::add_span(p, 16, 20);
    EXPECT("spans/apart spans stay apart and in order",
               p.count == 3 && spans_ordered(p, 40) && p.spans[1].begin == 16 && p.spans[2].begin == 32);
    vorn::ring::add_span(p, 6, 34);
    EXPECT("spans/a span across several joins them",
               p.count == 1 && p.spans[0].begin == 0 && p.spans[0].end == 40);

    for (u64 i = 0; i < 10; ++i) vorn::ring::add_span(full, 10 * i, 10 * i + 1);
    bool covered = true;
    for (u64 i = 0; i < 10; ++i) covered = covered && covers(full, 10 * i, 10 * i + 1);
    EXPECT("spans/past capacity the set stays at capacity", full.count == vorn::ring::kPendingSpans);
    EXPECT("spans/past capacity every byte is still covered", covered);
    EXPECT("spans/past capacity the set stays ordered", spans_ordered(full, 100));
    const u64 expect[8][2] = {{0, 21}, {30, 31}, {40, 41}, {50, 51}, {60, 61}, {70, 71}, {80, 81}, {90, 91}};
    bool exact = full.count == 8;
    for (i32 i = 0; exact && i < 8; ++i)
      exact = full.spans[i].begin == expect[i][0] && full.spans[i].end == expect[i][1];
    EXPECT("spans/past capacity the first smallest gap is joined", exact);

    // The smallest gap wins over the first one.
    vorn::ring::PendingSpans gaps{};
    const u64 begins[9] = {0, 10, 20, 30, 40, 50, 60, 70, 72};
    for (u64 b : begins) vorn::ring::add_span(gaps, b, b + 1);
    EXPECT("spans/the narrowest gap is joined",
               gaps.count == 8 && gaps.spans[7].begin == 70 && gaps.spans[7].end == 73 && gaps.spans[6].end == 61);
    EXPECT("spans/an empty set covers nothing", !covers(vorn::ring::PendingSpans{}, 0, 1));
    vorn::ring::PendingSpans touching{};
    touching.count = 2;
    touching.spans[0] = {0, 4};
    touching.spans[1] = {4, 8};
    EXPECT("spans/touching spans are out of order", !spans_ordered(touching, 8));
  });

  vorn::test::register_test("ring", "spans per slot", [] {
    vorn::ring::Ring<i32> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 64);
    vorn::ring::PendingSpans& fresh = vorn::ring::pending(r, 0);
    EXPECT("spans/a fresh ring is whole",
               fresh.count == 1 && fresh.spans[0].begin == 0 && fresh.spans[0].end == 64);
    vorn::ring::sync(r, 0, no_upload);
    i32 nine = 9;
    vorn::ring::write(r, 20, &nine, sizeof(nine));
    vorn::ring::PendingSpans& synced = vorn::ring::pending(r, 0);
    vorn::ring::PendingSpans& behind = vorn::ring::pending(r, 1);
    EXPECT("spans/a synced slot holds only the new write",
               synced.count == 1 && synced.spans[0].begin == 20 && synced.spans[0].end == 24);
    EXPECT("spans/a slot that never synced stays whole",
               behind.count == 1 && behind.spans[0].begin == 0 && behind.spans[0].end == 64);
    vorn::ring::touch(r);
    EXPECT("spans/touch marks the whole source",
               synced.count == 1 && synced.spans[0].begin == 0 && synced.spans[0].end == 64);
    vorn::ring::Ring<i32> empty;
    vorn::ring::create(empty, vn::scratch_allocator(), 1, 0);
    EXPECT("spans/a ring with no source has nothing pending", !vorn::ring::dirty(empty, 0));
    vorn::ring::destroy(empty);
    vorn::ring::destroy(r);
  });

  vorn::test::register_test("ring", "spans model", [] {
    vorn::ring::Ring<Block> r;
    vorn::ring::create(r, vn::scratch_allocator(), 3, 512);
    u32 state = 1592594996u;
    auto draw = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    bool matches = true, ordered = true, reached_capacity = false;
    u8 bytes[512];
    for (u64 i = 0; i < 600; ++i) {
      u32 n = draw() % 20;
      for (u32 j = 0; j < n; ++j) {
        u32 offset = draw() & 511;
        u32 d = (j & 1) ? 24 : 3;
        u32 len = draw() % d + 1;
        if (offset + len > 512) len = 512 - offset;
        for (u32 k = 0; k < len; ++k) bytes[k] = (u8)(draw() & 255);
        vorn::ring::write(r, offset, bytes, len);
      }
      vorn::ring::PendingSpans& p = vorn::ring::pending(r, i);
      if (p.count == vorn::ring::kPendingSpans) reached_capacity = true;
      if (!spans_ordered(p, 512)) ordered = false;
      vorn::ring::sync(r, i, [](Block& slot, const u8* from, u64 begin, u64 length) {
        memcpy(slot.bytes + begin, from, length);
      });
      if (memcmp(vorn::ring::get(r, i).bytes, vorn::ring::source(r), 512) != 0) matches = false;
    }
    EXPECT("model/every slot equals the source after its sync", matches);
    EXPECT("model/spans stay ordered and in bounds", ordered);
    EXPECT("model/the capacity merge was exercised", reached_capacity);
    vorn::ring::destroy(r);
  });
}
VORN_TEST_REGISTRAR(_vorn_test_register_ring);

}  // namespace

}}  // namespace VORN_UNIT
