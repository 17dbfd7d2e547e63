#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::ID32;

VORN_TEST_SUITE("plot");

using vorn::test::LogCapture;

struct Module {
  bool own = !vorn::plot::initialized();
  bool own_strings = !vorn::strings::initialized();
  Module() {
    if (own_strings) vorn::strings::init();
    if (own) vorn::plot::init();
  }
  ~Module() {
    if (own) vorn::plot::shutdown();
    if (own_strings) vorn::strings::shutdown();
  }
};

void next_frame() { vorn::runtime::frame_counters_begin(); }

void register_plot() {
  vorn::test::register_test("plot", "series", [] {
    Module m;
    const ID32 normal = vorn::strings::add("test.plot.normal");
    const ID32 counter = vorn::strings::add("test.plot.counter");
    vorn::plot::define(normal, vorn::plot::kNormal, 2, vorn::core::id32("bytes"));
    vorn::plot::define(counter, vorn::plot::kCounter, 60, vorn::core::id32("count"));
    EXPECT("an empty series reads 0", vorn::plot::latest(normal) == 0.0 && vorn::plot::average(normal) == 0.0);
    next_frame();
    vorn::plot::record(normal, 1);
    vorn::plot::record(normal, 2);
    vorn::plot::record(normal, 3);
    vn::Array<vorn::plot::Sample> h(vn::default_allocator());
    vorn::plot::history(normal, h);
    EXPECT("a normal series keeps its history, oldest first",
               h.count == 2 && h[0].value == 2 && h[1].value == 3 && vorn::plot::latest(normal) == 3);
    EXPECT("average of the kept samples", vorn::plot::average(normal) == 2.5);
    vorn::plot::record(counter, 4);
    next_frame();
    u64 f = vorn::frame::index();
    vorn::plot::record(counter, 1);
    vorn::plot::record(counter, 2);
    vorn::plot::record(counter, 3);
    vn::array::clear(h);
    vorn::plot::history(counter, h);
    EXPECT("a counter keeps one sum per frame", h.count == 2 && h[1].value == 6 && h[1].frame == f);
    EXPECT("latest_before gives the last complete frame", vorn::plot::latest_before(counter, f) == 4 && vorn::plot::latest(counter) == 6);
    vorn::plot::clear_counters();
    EXPECT("clear_counters leaves normal series", vorn::plot::latest(counter) == 0 && vorn::plot::latest(normal) == 3);
    u32 kind = 9;
    i32 history = 0;
    ID32 unit = 0;
    EXPECT("info of a series",
               vorn::plot::info(normal, &kind, &history, &unit) && kind == 0 && history == 2 && unit == vorn::core::id32("bytes"));
    vorn::plot::define(normal, vorn::plot::kNormal, 0, 0);
    vorn::plot::record(normal, 5);
    EXPECT("redefining replaces; history 0 keeps nothing", vorn::plot::latest(normal) == 0 && vorn::plot::average(normal) == 0);
    vn::Array<ID32> ids(vn::default_allocator());
    vorn::plot::list(ids);
    EXPECT("list names the series", vn::array::index_of(ids, normal) >= 0 && vn::array::index_of(ids, counter) >= 0);
    EXPECT("remove", vorn::plot::remove(normal) && !vorn::plot::remove(normal) && !vorn::plot::info(normal, nullptr, nullptr, nullptr));
    EXPECT("the other series survives a remove", vorn::plot::info(counter, nullptr, nullptr, nullptr));
    vorn::plot::remove(counter);
  });

  vorn::test::register_test("plot", "missing series", [] {
    Module m;
    const ID32 missing = vorn::strings::add("test.plot.missing");
    LogCapture log;
    vorn::plot::record(missing, 1);
    EXPECT("record of a missing id logs it",
               log.has("vorn / plot / missing plot id " + std::to_string(missing) + " - test.plot.missing\n"));
    vn::Array<vorn::plot::Sample> h(vn::default_allocator());
    vorn::plot::history(missing, h);
    EXPECT("a missing series reads empty",
               h.count == 0 && vorn::plot::latest(missing) == 0 && vorn::plot::latest_before(missing, 0) == 0 && !vorn::plot::remove(missing));
    LogCapture quiet;
    vorn::plot::record_defined(missing, 1);
    EXPECT("a defined-only record of a missing id says nothing", quiet.text().empty());
    const ID32 defined = vorn::strings::add("test.plot.defined");
    vorn::plot::define(defined, vorn::plot::kNormal, 4, vorn::core::id32("count"));
    vorn::plot::record_defined(defined, 7);
    EXPECT("a defined-only record of a defined id is kept", vorn::plot::latest(defined) == 7);
    vorn::plot::remove(defined);
  });
}
VORN_TEST_REGISTRAR(register_plot);

}  // namespace

}}  // namespace VORN_UNIT
