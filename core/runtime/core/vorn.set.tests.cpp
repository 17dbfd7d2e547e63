#include <unistd.h>

#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("set");

// Starts the set module when the runtime has not, and stops what it started.
struct Module {
  bool own = !vorn::set::initialized();
  Module() {
    if (own) vorn::set::init();
  }
  ~Module() {
    if (own) vorn::set::shutdown();
  }
};

bool items_are(u32 s, std::initializer_list<u32> values) {
  if (vorn::set::count(s) != values.size()) return false;
  i32 i = 0;
  for (u32 v : values)
    if (vorn::set::at(s, i++) != v) return false;
  return true;
}

// Runs fn in a child process; true when it aborted. Its output goes to out.
using vorn::test::child_aborts;

void register_set() {
  vorn::test::register_test("set", "order and membership", [] {
    Module m;
    u32 s = vorn::set::create(0);
    EXPECT("a new set is empty", vorn::set::valid(s) && vorn::set::count(s) == 0 && !vorn::set::contains(s, 0));
    vorn::set::add(s, 7);
    vorn::set::add(s, 7);
    EXPECT("a value added twice is listed twice", items_are(s, {7, 7}) && vorn::set::contains(s, 7));
    vorn::set::clear(s);
    vorn::set::add(s, 1);
    vorn::set::add(s, 2);
    vorn::set::add(s, 3);
    EXPECT("after clear values start from index 0", items_are(s, {1, 2, 3}) && !vorn::set::contains(s, 7));
    EXPECT("removing an absent value changes nothing", !vorn::set::remove(s, 9) && items_are(s, {1, 2, 3}));
    EXPECT("removing the middle keeps the order",
               vorn::set::remove(s, 2) && items_are(s, {1, 3}) && !vorn::set::contains(s, 2) && vorn::set::contains(s, 3));
    vn::Array<u32> more(vn::default_allocator());
    for (u32 v = 100; v < 164; ++v) vn::array::push(more, v);
    vorn::set::add_many(s, more);
    bool all = vorn::set::count(s) == 66 && vorn::set::at(s, 2) == 100 && vorn::set::at(s, 65) == 163;
    for (u32 v = 100; v < 164; ++v) all = all && vorn::set::contains(s, v);
    EXPECT("add_many appends in order and indexes every value", all);
    // Removals move hash entries around; membership of the rest must survive.
    for (u32 v = 100; v < 164; v += 2) vorn::set::remove(s, v);
    bool kept = vorn::set::count(s) == 34;
    for (u32 v = 100; v < 164; ++v) kept = kept && vorn::set::contains(s, v) == ((v & 1) == 1);
    EXPECT("membership survives many removals", kept);
    vorn::set::clear(s);
    EXPECT("clear empties items and index", vorn::set::count(s) == 0 && !vorn::set::contains(s, 101) && !vorn::set::contains(s, 1));
    vorn::set::reserve(s, 500);
    EXPECT("reserve keeps the set empty", vorn::set::count(s) == 0);
    vorn::set::destroy(s);
    EXPECT("a destroyed handle is not valid", !vorn::set::valid(s) && !vorn::set::valid(0));
    u32 again = vorn::set::create(0);
    EXPECT("a new set never takes the old handle", again != s && vorn::set::valid(again) && vorn::set::count(again) == 0);
    vorn::set::destroy(again);
  });

  vorn::test::register_test("set", "tags", [] {
    Module m;
    u32 tagged = vorn::set::create((u8)vorn::core::Tag::entity);
    u32 plain = vorn::set::create(0);
    vorn::set::add(tagged, 5);
    vorn::set::add(tagged, 0);
    EXPECT("at_tagged tags non-zero values", vorn::set::at_tagged(tagged, 0) == ((10ull << 32) | 5));
    EXPECT("at_tagged keeps 0", vorn::set::at_tagged(tagged, 1) == 0);
    u64 entity = vorn::core::tag(42, vorn::core::Tag::entity);
    vorn::set::add_tagged(plain, entity);
    EXPECT("add_tagged stores the low 32 bits",
               vorn::set::at(plain, 0) == 42 && vorn::set::at_tagged(plain, 0) == 42 && vorn::set::contains(plain, 42));
    EXPECT("contains_tagged reads the low 32 bits", vorn::set::contains_tagged(plain, entity));
    EXPECT("remove_tagged removes the low 32 bits", vorn::set::remove_tagged(plain, entity) && vorn::set::count(plain) == 0);
    vorn::set::destroy(tagged);
    vorn::set::destroy(plain);
  });

  vorn::test::register_test("set", "caller errors", [] {
    std::string out;
    bool aborted = child_aborts(
        [] {
          vorn::set::init();
          u32 s = vorn::set::create(0);
          vorn::set::destroy(s);
          vorn::set::add(s, 1);
        },
        out);
    EXPECT("a dead handle stops in the pool check",
               aborted && out.find("parray::valid(*this, i)") != std::string::npos);
    out.clear();
    aborted = child_aborts(
        [] {
          vorn::set::init();
          vorn::set::count(0);
        },
        out);
    EXPECT("handle 0 stops with data", aborted && out.find("'data'") != std::string::npos);
    out.clear();
    aborted = child_aborts(
        [] {
          vorn::set::init();
          vorn::set::at(vorn::set::create(0), 0);
        },
        out);
    EXPECT("an index past the end stops", aborted && out.find("index >= 0") != std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_set);

}  // namespace

}}  // namespace VORN_UNIT
