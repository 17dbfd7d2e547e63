#include <cstring>

#include "core/runtime/io/vorn.random.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("random");

void register_random() {
  vorn::test::register_test("random", "seeding and fixed sequences", [] {
    struct Row {
      i32 seed;
      u32 first_words[4];
      u32 draws[6];
    };
    // Draws computed from the generator's definition, seed spread by the C runtime's LCG.
    const Row rows[] = {
        {1, {41, 18467, 6334, 26500}, {0xac4858fc, 0xe030fc12, 0x1dc91dd7, 0x5c3d34c6, 0xdf19e27e, 0xb4f02d85}},
        {12345, {7584, 19164, 25795, 22125}, {0x8f50b24b, 0x4c00c158, 0x80253773, 0xfc7513ef, 0x020ca9d6, 0x4358c515}},
        {-1, {35, 29739, 3374, 11141}, {0x9351b512, 0x81e1f3f2, 0x23e96427, 0x371ca6b0, 0xbca5e565, 0x9cd81cf6}},
    };
    for (const Row& r : rows) {
      vorn::random::State s;
      vorn::random::init_state(&s, r.seed);
      EXPECT("seeded words are the LCG outputs", memcmp(s.words, r.first_words, sizeof(r.first_words)) == 0);
      bool all_15_bit = true;
      for (u32 w : s.words) all_15_bit = all_15_bit && w <= 0x7FFF;
      EXPECT("seeded words hold 15 bits", all_15_bit && vorn::random::state_index(&s) == 0);
      bool same = true;
      for (u32 d : r.draws) same = same && vorn::random::next_u32(&s) == d;
      EXPECT("fixed seed gives the fixed sequence", same);
    }
  });

  vorn::test::register_test("random", "draw shapes", [] {
    vorn::random::State a, b;
    vorn::random::seed(&a, 99);
    vorn::random::seed(&b, 99);
    u64 hi = vorn::random::next_u32(&b);
    u64 lo = vorn::random::next_u32(&b);
    EXPECT("next_u64 is two steps, first high", vorn::random::next_u64(&a) == (hi << 32 | lo));

    vorn::random::seed(&a, 7);
    EXPECT("unit from two draws", vorn::test::approx(vorn::random::unit(&a), 0.3625525259767066, 1e-15));
    // Each shape from that same unit, with bounds where every term counts: a width that is
    // neither bound, a lower bound that is not 0.
    vorn::random::seed(&a, 7);
    const f64 scaled = vorn::random::scaled(&a, 10.0);
    vorn::random::seed(&a, 7);
    const f64 ranged = vorn::random::range(&a, 2.0, 5.0);
    vorn::random::seed(&a, 7);
    const u32 below = vorn::random::below(&a, 10);
    vorn::random::seed(&a, 7);
    const i32 int_ranged = vorn::random::int_range(&a, -5, 5);
    EXPECT("scaled, range, below and int_range of one unit",
           vorn::test::approx(scaled, 3.625525259767066, 1e-12) &&
               vorn::test::approx(ranged, 3.08765757793012, 1e-12) && below == 3 && int_ranged == -2);

    vorn::random::seed(&a, 3);
    bool in_range = true;
    u32 below_seen = 0, int_range_seen = 0;
    for (int i = 0; i < 20000; ++i) {
      f64 u = vorn::random::unit(&a);
      in_range = in_range && u >= 0.0 && u < 1.0;
      u32 v = vorn::random::below(&a, 10);
      in_range = in_range && v < 10;
      if (v < 10) below_seen |= 1u << v;
      i32 k = vorn::random::int_range(&a, -5, 5);
      in_range = in_range && k >= -5 && k < 5;
      if (k >= -5 && k < 5) int_range_seen |= 1u << (k + 5);
      f64 r = vorn::random::range(&a, 2.0, 3.0);
      in_range = in_range && r >= 2.0 && r < 3.0;
    }
    EXPECT("draws stay in their ranges", in_range);
    EXPECT("below 10 and int_range -5 to 5 each reach all ten values", below_seen == 0x3FF && int_range_seen == 0x3FF);
    EXPECT("below 0 and 1 give 0", vorn::random::below(&a, 0) == 0 && vorn::random::below(&a, 1) == 0);
    EXPECT("int_range of equal bounds", vorn::random::int_range(&a, 42, 42) == 42);

    // All 32 bits set in both draws: the largest unit is still below 1.
    u32 ones[16];
    for (u32& w : ones) w = 0xFFFFFFFFu;
    vorn::random::set_state(&a, ones);
    EXPECT("set_state resets the index", vorn::random::state_index(&a) == 0);
    EXPECT("unit stays below 1", vorn::random::unit(&a) < 1.0);
  });

  vorn::test::register_test("random", "copy state", [] {
    vorn::random::State a, b, c;
    vorn::random::seed(&a, 5);
    vorn::random::copy_state(&b, &a);
    EXPECT("copy of a fresh state continues the same", vorn::random::next_u32(&a) == vorn::random::next_u32(&b));
    vorn::random::copy_state(&c, &a);
    EXPECT("copy restarts at index 0", vorn::random::state_index(&c) == 0 && vorn::random::state_index(&a) != 0);
    EXPECT("copy of an advanced state continues differently", vorn::random::next_u32(&a) != vorn::random::next_u32(&c));
  });

  vorn::test::register_test("random", "process generator", [] {
    bool owned = !vorn::random::initialized();
    if (owned) vorn::random::init();
    vorn::random::State copy;
    // Two fresh process seeds must differ (entropy, not the clock's second).
    u32 first[4];
    for (u32& w : first) w = vorn::random::next_u32();
    vorn::random::shutdown();
    vorn::random::init();
    u32 second[4];
    for (u32& w : second) w = vorn::random::next_u32();
    EXPECT("two inits in the same second differ", memcmp(first, second, sizeof(first)) != 0);
    vorn::random::seed(1);
    vorn::random::init_state(&copy, 1);
    EXPECT("process seed matches a seeded state", vorn::random::next_u32() == vorn::random::next_u32(&copy));
    // Leave the process state random again for later users.
    vorn::random::shutdown();
    if (!owned) vorn::random::init();
  });
}
VORN_TEST_REGISTRAR(register_random);

}  // namespace

}}  // namespace VORN_UNIT
