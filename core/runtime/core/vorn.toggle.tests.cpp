#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("toggle");

struct Module {
  bool own = !vorn::toggle::initialized();
  Module() {
    if (own) vorn::toggle::init();
  }
  ~Module() {
    if (own) vorn::toggle::shutdown();
  }
};

constexpr u64 A = 0xA0000000000000A1ull, B = 0xB2, C = 0xC3;

void register_toggle() {
  vorn::test::register_test("toggle", "counted requests", [] {
    Module m;
    u32 t = vorn::toggle::create();
    EXPECT("a key never set reads off", !vorn::toggle::get(t, A));
    EXPECT("a new toggle is all on", vorn::toggle::get_all(t));
    vorn::toggle::set(t, A, true);
    vorn::toggle::set(t, B, false);
    EXPECT("set on creates on, set off creates off", vorn::toggle::get(t, A) && !vorn::toggle::get(t, B));
    EXPECT("one key off makes get_all false", !vorn::toggle::get_all(t));
    vorn::toggle::set(t, C, false);
    vorn::toggle::set(t, C, false);
    vorn::toggle::set(t, C, true);
    EXPECT("two offs and one on stay off", !vorn::toggle::get(t, C));
    vorn::toggle::set(t, C, true);
    EXPECT("the second on turns it on", vorn::toggle::get(t, C));
    vorn::toggle::set(t, C, true);
    vorn::toggle::set(t, C, true);
    vorn::toggle::set(t, C, false);
    EXPECT("extra ons do not bank credit", !vorn::toggle::get(t, C));
    vn::Array<u64> in(vn::default_allocator()), out(vn::default_allocator());
    vn::array::push(in, A);
    vn::array::push(in, B);
    vn::array::push(in, C);
    vorn::toggle::set(t, C, true);
    vorn::toggle::filter(t, in, out);
    EXPECT("filter keeps the on keys in order", out.count == 2 && out[0] == A && out[1] == C);
    vn::Array<u64> keys(vn::default_allocator());
    vorn::toggle::keys(t, keys);
    EXPECT("keys lists every element", keys.count == 3 && keys[0] == A && keys[1] == B && keys[2] == C);
    vorn::toggle::destroy(t);
    EXPECT("a destroyed toggle is not valid", !vorn::toggle::valid(t) && !vorn::toggle::valid(0));
  });

  vorn::test::register_test("toggle", "links", [] {
    Module m;
    u32 t = vorn::toggle::create();
    vorn::toggle::set(t, A, true);
    vorn::toggle::set(t, B, true);
    vorn::toggle::set(t, C, true);
    vorn::toggle::link(t, A, B);
    vorn::toggle::link(t, A, B);
    vorn::toggle::set(t, B, false);
    EXPECT("A follows B off", !vorn::toggle::get(t, A) && !vorn::toggle::get(t, B));
    vorn::toggle::set(t, B, true);
    EXPECT("A follows B on again (linked twice, counted once)", vorn::toggle::get(t, A));
    vorn::toggle::set(t, A, false);
    EXPECT("B never depends on A", vorn::toggle::get(t, B));
    vorn::toggle::set(t, A, true);
    vorn::toggle::link(t, B, C);
    vorn::toggle::set(t, C, false);
    EXPECT("links are one level deep", !vorn::toggle::get(t, B) && vorn::toggle::get(t, A));
    vorn::toggle::set(t, C, true);
    vorn::toggle::link(t, A, 0x999);
    vorn::toggle::link(t, 0x999, A);
    EXPECT("links with a missing key do nothing", !vorn::toggle::get(t, 0x999) && vorn::toggle::get(t, A));
    vorn::toggle::set(t, B, false);
    vorn::toggle::remove(t, B);
    EXPECT("removing the linked key frees A", vorn::toggle::get(t, A) && !vorn::toggle::get(t, B));
    // A new element may take the removed slot; the stale link must not follow it.
    vorn::toggle::set(t, 0x777, false);
    EXPECT("a stale link does not reach a new element", vorn::toggle::get(t, A));
    vorn::toggle::set(t, B, true);
    EXPECT("B comes back as a fresh element", vorn::toggle::get(t, B) && vorn::toggle::get(t, A));
    // Eight links fill an element; each one is honoured.
    u32 many = vorn::toggle::create();
    vorn::toggle::set(many, 1, true);
    for (u64 k = 100; k < 108; ++k) {
      vorn::toggle::set(many, k, true);
      vorn::toggle::link(many, 1, k);
    }
    bool each = true;
    for (u64 k = 100; k < 108; ++k) {
      vorn::toggle::set(many, k, false);
      each = each && !vorn::toggle::get(many, 1);
      vorn::toggle::set(many, k, true);
      each = each && vorn::toggle::get(many, 1);
    }
    EXPECT("all eight links count", each);
    // A ninth is dropped with a warning (scripts reach link), the eight stay.
    vorn::toggle::set(many, 200, true);
    i32 warned = vorn::test::count_problem_lines("already has 8 links", [&] { vorn::toggle::link(many, 1, 200); });
    vorn::toggle::set(many, 200, false);
    EXPECT("a ninth link is dropped with a warning", warned == 1 && vorn::toggle::get(many, 1));
    vorn::toggle::destroy(many);
    vorn::toggle::destroy(t);
  });

  vorn::test::register_test("toggle", "dead handles", [] {
    Module m;
    u32 t = vorn::toggle::create();
    vorn::toggle::destroy(t);
    vorn::toggle::destroy(t);
    vorn::toggle::set(t, A, true);
    vorn::toggle::link(t, A, B);
    vorn::toggle::remove(t, A);
    vn::Array<u64> in(vn::scratch_allocator()), out(vn::scratch_allocator());
    vn::array::push(in, A);
    vorn::toggle::filter(t, in, out);
    vorn::toggle::keys(t, out);
    EXPECT("a destroyed toggle reads off and takes nothing",
           !vorn::toggle::valid(t) && !vorn::toggle::get(t, A) && !vorn::toggle::get_all(t) && out.count == 0);
    EXPECT("handle 0 reads off", !vorn::toggle::valid(0) && !vorn::toggle::get(0, A));
  });
}
VORN_TEST_REGISTRAR(register_toggle);

}  // namespace

}}  // namespace VORN_UNIT
