#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::ID32;

VORN_TEST_SUITE("marks");

// Settings (and the string table they need) when the runtime has not started them; the
// marks table is dropped at both ends so that each case starts empty.
struct Modules {
  bool own_strings = !vorn::strings::initialized();
  bool own_settings = !vorn::settings::initialized();
  bool had_history = false;
  i32 history = 0;
  Modules() {
    if (own_strings) vorn::strings::init();
    if (own_settings) vorn::settings::init();
    had_history = vorn::settings::get_type(vorn::marks::kHistorySetting) != 0;
    history = vorn::settings::get_int32(vorn::marks::kHistorySetting, vorn::marks::kDefaultHistory);
    vorn::settings::remove(vorn::marks::kHistorySetting);
    vorn::marks::shutdown();
  }
  ~Modules() {
    vorn::marks::shutdown();
    if (had_history) vorn::settings::set_int32(vorn::marks::kHistorySetting, history, false);
    else vorn::settings::remove(vorn::marks::kHistorySetting);
    if (own_settings) vorn::settings::shutdown();
    if (own_strings) vorn::strings::shutdown();
  }
};

u64 count_of(u64 frame) {
  vn::Array<vorn::marks::Mark> out(vn::default_allocator());
  vorn::marks::get(frame, out);
  return out.count;
}

void next_frame() { vorn::runtime::frame_counters_begin(); }

void register_marks() {
  vorn::test::register_test("marks", "order and time", [] {
    Modules m;
    vn::Array<vorn::marks::Mark> out(vn::default_allocator());
    vorn::marks::get(vorn::frame::index(), out);
    EXPECT("no marks before the first", out.count == 0);
    next_frame();
    u64 f = vorn::frame::index();
    const ID32 a = vorn::core::id32("a"), b = vorn::core::id32("b"), c = vorn::core::id32("c");
    double before = vorn::runtime::now();
    vorn::marks::mark(a, 0);
    vorn::runtime::advance_clock(0.5);
    vorn::marks::mark(b, 7);
    vorn::runtime::advance_clock(0.5);
    vorn::marks::mark(c, 0);
    vorn::marks::get(f, out);
    EXPECT("a frame's marks read newest first",
               out.count == 3 && out[0].id == c && out[1].id == b && out[2].id == a && out[1].display == 7);
    EXPECT("each mark keeps its own time",
               out.count == 3 && out[2].time >= before && out[1].time >= out[2].time + 0.5 && out[0].time >= out[1].time + 0.5);
    // Marks of neighbouring frames stay apart, also across rehashes.
    for (i32 i = 0; i < 10; ++i) {
      next_frame();
      for (i32 k = 0; k <= i; ++k) vorn::marks::mark(a, (ID32)k);
    }
    bool apart = true;
    for (i32 i = 0; i < 10; ++i) apart = apart && count_of(f + 1 + (u64)i) == (u64)i + 1;
    EXPECT("each frame keeps exactly its marks", apart && count_of(f) == 3);
  });

  vorn::test::register_test("marks", "history", [] {
    Modules m;
    next_frame();
    u64 f = vorn::frame::index();
    vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    for (i32 i = 1; i < 20; ++i) {
      next_frame();
      vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    }
    EXPECT("frame f stays during f + 19", vorn::frame::index() == f + 19 && count_of(f) == 1);
    next_frame();
    vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    EXPECT("frame f goes at the first mark of f + 20", count_of(f) == 0 && count_of(f + 1) == 1);
    // Frames that nobody marked 20 frames later do not linger.
    for (i32 i = 0; i < 25; ++i) next_frame();
    vorn::marks::mark(vorn::core::id32("late"), 0);
    bool gone = true;
    for (u64 k = f; k < vorn::frame::index() - 20; ++k) gone = gone && count_of(k) == 0;
    EXPECT("a gap in marking prunes every old frame", gone && count_of(vorn::frame::index()) == 1);
    // A lower history drops the frames beyond it at the next mark.
    for (i32 i = 0; i < 19; ++i) {
      next_frame();
      vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    }
    u64 now = vorn::frame::index();
    vorn::settings::set_int32(vorn::marks::kHistorySetting, 5, false);
    vorn::marks::mark(vorn::core::id32("frame.end"), 0);
    bool lowered = count_of(now - 5) == 0 && count_of(now - 4) == 1 && count_of(now) == 2;
    for (u64 k = now - 19; k < now - 5; ++k) lowered = lowered && count_of(k) == 0;
    EXPECT("lowering the history prunes at once", lowered);
    vorn::settings::set_int32(vorn::marks::kHistorySetting, -1, false);
    u64 first = vorn::frame::index();
    for (i32 i = 0; i < 30; ++i) {
      next_frame();
      vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    }
    EXPECT("history -1 keeps everything", count_of(first - 4) == 1 && count_of(first + 1) == 1);
    // Any other negative history keeps everything too; 0 keeps no frame, not even the one marked.
    vorn::settings::set_int32(vorn::marks::kHistorySetting, -7, false);
    for (i32 i = 0; i < 3; ++i) {
      next_frame();
      vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    }
    EXPECT("history -7 keeps everything", count_of(first - 4) == 1 && count_of(first + 1) == 1);
    vorn::settings::set_int32(vorn::marks::kHistorySetting, 0, false);
    next_frame();
    const u64 only = vorn::frame::index();
    vorn::marks::mark(vorn::core::id32("frame.start"), 0);
    vorn::marks::mark(vorn::core::id32("frame.end"), 0);
    EXPECT("history 0 keeps no frame", count_of(only) == 0 && count_of(only - 1) == 0 && count_of(first + 1) == 0);
  });
}
VORN_TEST_REGISTRAR(register_marks);

}  // namespace

}}  // namespace VORN_UNIT
