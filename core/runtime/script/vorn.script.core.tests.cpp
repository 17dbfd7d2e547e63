#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/script/vorn.script.core.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.core");

namespace {

using namespace vorn::script;


using namespace vorn::script::core_tests;

// --- Frame ---------------------------------------------------------------------------------------

void register_frame() {
  vorn::test::register_test("script.core", "Frame schedule", [] {
    CoreVM t;
    t.run("frame_schedule",
          "var Runs = []\n"
          "var Elapsed = 0\n"
          "class Clock {\n  static now { __now }\n  static now=(v) { __now = v }\n}\n"
          "Clock.now = 0\n"
          "var H = Frame.schedule(50, 3, Fn.new { Runs.add(Clock.now) })\n"
          "var Forever = 0\n"
          "var F = Frame.schedule(0.1, 0, Fn.new { Forever = Forever + 1 })\n");
    double h = t.number("frame_schedule", "H");
    EXPECT("schedule returns a live handle", h > 0 && vorn::frame::schedule_valid((u32)h));
    for (int i = 1; i <= 12; ++i) {
      t.run("frame_clock", "import \"frame_schedule\" for Clock\nClock.now = " + std::to_string(i) + "\n");
      wrenUnloadModule(t.vm, "frame_clock");
      // Schedules are due on the runtime clock, which also runs on: steps far longer than a
      // case's own time keep the frames they fall in.
      step(20);
    }
    const std::string runs = t.eval("return Runs", "import \"frame_schedule\" for Runs");
    EXPECT(("schedule(50, 3) in frames of 20 s runs three times, in frames 3, 6 and 9, got " + runs).c_str(),
           runs == "[3, 6, 9]");
    EXPECT("then the entry is removed and its handles released",
           !vorn::frame::schedule_valid((u32)h) && frame_callback_count(t.vm) == 1);
    double forever = t.number("frame_schedule", "Forever");
    EXPECT("count 0 keeps running", forever >= 10);
    EXPECT("unschedule returns true once, then false",
           t.eval("return [Frame.unschedule(F), Frame.unschedule(F), Frame.unschedule(0)]",
                  "import \"frame_schedule\" for F") == "[true, false, false]");
    step(0.5);
    EXPECT("an unscheduled function is not run again", t.number("frame_schedule", "Forever") == forever);
    EXPECT("nothing of the VM stays registered", frame_callback_count(t.vm) == 0);
    t.run("frame_negative", "var Once = 0\nvar S = Frame.schedule(0, -1, Fn.new { Once = Once + 1 })\n");
    step(0.1);
    step(0.1);
    EXPECT("a negative count runs once and ends", t.number("frame_negative", "Once") == 1 && frame_callback_count(t.vm) == 0);
    EXPECT("a count that is not a number is refused",
           t.eval("Frame.schedule(1, \"x\", Fn.new {})") == "!count must be a number.");
  });

  vorn::test::register_test("script.core", "Frame on and off", [] {
    CoreVM t;
    t.run("frame_on",
          "var Calls = 0\n"
          "var Sum = 0\n"
          "var Order = []\n"
          "var H = Frame.on(\"sim\", 0, Fn.new {|dt|\n  Calls = Calls + 1\n  Sum = Sum + dt\n})\n"
          "var B = Frame.before(\"sim\", 0, Fn.new {|dt| Order.add(\"before\") })\n"
          "var A = Frame.after(\"sim\", 0, Fn.new {|dt| Order.add(\"after\") })\n"
          "var O = Frame.once(\"sim\", 0, Fn.new { Order.add(\"once\") })\n");
    for (int i = 0; i < 3; ++i) step(0.25);
    EXPECT("on calls the function with the frame delta every frame",
           t.number("frame_on", "Calls") == 3 && t.number("frame_on", "Sum") == 0.75);
    EXPECT("before, once and after run in their lists; once only once",
           t.eval("return Order[0..3]", "import \"frame_on\" for Order") == "[before, once, after, before]" &&
               t.eval("return Order.count { |x| x == \"once\" }", "import \"frame_on\" for Order") == "1");
    EXPECT("off with the handle is true, then false; off(0) is false",
           t.eval("return [Frame.off(H), Frame.off(H), Frame.off(0)]", "import \"frame_on\" for H") ==
               "[true, false, false]");
    step(0.25);
    EXPECT("after off the function is not called", t.number("frame_on", "Calls") == 3);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      EXPECT("off with a text returns the class", t.eval("return Frame.off(\"x\") == Frame") == "true");
      EXPECT("and logs the warning", log.has("vorn / frame / off / Frame.off had non handle argument... ignoring!"));
    }
    u64 before = frame_callback_count(t.vm);
    EXPECT("a name that is no tick section registers nothing",
           t.eval("return Frame.on(\"no such section\", 0, Fn.new {|dt| })") == "0" &&
               frame_callback_count(t.vm) == before);
    // Handles of engine ticks are not the script's to remove.
    u32 engine = vorn::frame::tick_on(vorn::frame::kSectionDebug, [](double) {});
    EXPECT("off refuses a tick the script did not register",
           t.eval("return Frame.off(" + std::to_string(engine) + ")") == "false" && vorn::frame::tick_valid(engine));
    vorn::frame::tick_off(engine);

    // A function that raises keeps its registration; the error is reported.
    t.run("frame_raise", "var N = 0\nvar R = Frame.on(\"sim\", 0, Fn.new {|dt|\n  N = N + 1\n  Fiber.abort(\"boom\")\n})\n");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      step(0.1);
      step(0.1);
      EXPECT("a raising on-function stays registered and runs each frame",
             t.number("frame_raise", "N") == 2 && log.has("boom"));
    }
    EXPECT("its error asks for exit code 1", g_quit_code == 1);
    EXPECT("a function that removes itself while it runs",
           t.eval("var h = 0\nh = Frame.on(\"sim\", 0, Fn.new {|dt| Frame.off(h) })\nreturn h > 0") == "true");
    u64 count = frame_callback_count(t.vm);
    step(0.1);
    EXPECT("is released after its call", frame_callback_count(t.vm) == count - 1);
  });

  vorn::test::register_test("script.core", "Frame in two VMs at once", [] {
    CoreVM b;
    auto a = std::make_unique<CoreVM>();
    // b registers a scheduled one-shot (no delta) first, then an on-function that takes it.
    EXPECT("b's one-shot and on-function",
           b.run("frame_b", "var Got = []\nFrame.schedule(0, -1, Fn.new { Got.add(\"once\") })\n"
                            "var H = Frame.on(\"sim\", 0, Fn.new {|dt| Got.add(dt) })\n"));
    EXPECT("a's on-function", a->run("frame_a", "var N = 0\nvar H = Frame.on(\"sim\", 0, Fn.new {|dt| N = N + 1 })\n"));
    step(0.25);
    step(0.25);
    const std::string got = b.eval("return [Got.contains(\"once\"), Got.where {|g| g is Num }.toList]", "import \"frame_b\" for Got");
    EXPECT("each function gets its own arity: the one-shot none, the on-function the delta (got " + got + ")",
           got == "[true, [0.25, 0.25]]" && a->number("frame_a", "N") == 2);
    a.reset();
    EXPECT("freeing one VM keeps the other's registrations (count " + std::to_string(frame_callback_count(b.vm)) + ")",
           frame_callback_count(b.vm) == 1);
    EXPECT("and the other can still remove them",
           b.eval("return Frame.off(H)", "import \"frame_b\" for H") == "true" && frame_callback_count(b.vm) == 0);
    step(0.25);
    EXPECT("then nothing of b runs",
           b.eval("return Got.where {|g| g is Num }.count", "import \"frame_b\" for Got") == "2");
  });

  vorn::test::register_test("script.core", "Frame queues and marks", [] {
    CoreVM t;
    t.run("frame_queue",
          "var Seen = []\n"
          "Frame.queue(Fn.new { Seen.add(\"queue\") })\n"
          "Frame.next(Fn.new { Seen.add(\"next\") })\n"
          "Frame.end(Fn.new { Seen.add(\"end\") })\n");
    vorn::frame::flush_tick_queue();
    vorn::frame::process_tick_queue(vorn::core::alloc(), vorn::frame::Queue::next);
    vorn::frame::process_tick_queue(vorn::core::alloc(), vorn::frame::Queue::end);
    vorn::frame::flush_tick_queue();
    vorn::frame::process_tick_queue(vorn::core::alloc(), vorn::frame::Queue::next);
    vorn::frame::process_tick_queue(vorn::core::alloc(), vorn::frame::Queue::end);
    EXPECT("queue, next and end each run their function once",
           t.eval("return Seen", "import \"frame_queue\" for Seen") == "[queue, next, end]");

    std::string marks = t.eval(
        "Frame.mark(\"script.core.mark\", \"Core mark\")\n"
        "var found = Frame.get_marks(Frame.index).where {|m| m[\"id\"] == \"script.core.mark\" }.toList\n"
        "return found.count == 1 && found[0][\"display\"] == \"Core mark\" && found[0][\"time\"] is Num");
    EXPECT("get_marks of the current frame holds the mark with both texts", marks == "true");
    EXPECT("index, delta and delta_average are numbers",
           t.eval("return Frame.index is Num && Frame.delta is Num && Frame.delta_average is Num") == "true");

    // Callbacks outliving their VM: released with it, queued ones dropped unrun.
    u32 tick = 0, schedule = 0;
    {
      CoreVM other;
      other.run("frame_release", "var N = 0\nvar T = Frame.on(\"sim\", 0, Fn.new {|dt| N = N + 1 })\n"
                                 "var S = Frame.schedule(0, 0, Fn.new { N = N + 1 })\nFrame.queue(Fn.new { N = N + 1 })\n");
      tick = (u32)other.number("frame_release", "T");
      schedule = (u32)other.number("frame_release", "S");
      EXPECT("two callbacks registered", frame_callback_count(other.vm) == 2 && vorn::frame::tick_valid(tick) &&
                                             vorn::frame::schedule_valid(schedule));
    }
    // Runs under the sanitizer build too: nothing may touch the freed VM.
    vorn::frame::flush_tick_queue();
    step(0.1);
    EXPECT("a freed VM's tick and schedule are removed with it",
           !vorn::frame::tick_valid(tick) && !vorn::frame::schedule_valid(schedule));
  });
}
VORN_TEST_REGISTRAR(register_frame);

// --- Settings, Config, ID --------------------------------------------------------------------------

using vorn::test::blocks_fixture::read_source;

void register_settings() {
  vorn::test::register_test("script.core", "Settings get per stored type", [] {
    bool own = !vorn::settings::initialized();
    if (own) vorn::settings::init();
    CoreVM t;
    t.eval(
        "Settings.set_number(\"sc.number\", 2.5)\n"
        "Settings.set_bool(\"sc.bool\", true)\n"
        "Settings.set_string(\"sc.string\", \"stored\", 99)\n"
        "Settings.set_float2(\"sc.f2\", 1, 2)\n"
        "Settings.set_float3(\"sc.f3\", 1, 2, 3)\n"
        "Settings.set_float4(\"sc.f4\", 1, 2, 3, 4)\n");
    struct Row {
      const char* expr;
      const char* expect;
    };
    const Row rows[] = {
        {"Settings.get(\"sc.number\", 0)", "2.5"},
        {"Settings.get(\"sc.number\", \"not a number\")", "2.5"},
        {"Settings.get(\"sc.bool\", false)", "true"},
        {"Settings.get(\"sc.string\", null)", "stored"},
        {"Settings.get(\"sc.string\", \"fallback\")", "stored"},
        {"Settings.get(\"sc.f2\", [0, 0])", "[1, 2]"},
        {"Settings.get(\"sc.f3\", [0, 0])", "[1, 2, 3]"},
        {"Settings.get(\"sc.f4\", [0, 0, 0, 0])", "[1, 2, 3, 4]"},
        {"Settings.get(\"sc.f4\", 7)", "!float4 expected a list as input"},
        {"Settings.get(\"sc.f2\", [1])", "!float2 arguments require at least 2 elements (x,y)"},
        {"Settings.get(\"sc.missing\", [1, {\"a\": 2}])", "[1, {a: 2}]"},
        {"Settings.get(\"sc.missing\", null)", "null"},
        {"Settings.get(\"sc.missing\", 5)", "5"},
        {"[Settings.has(\"sc.number\"), Settings.has(\"sc.missing\")]", "[true, false]"},
        {"[Settings.forget(\"sc.number\"), Settings.forget(\"sc.number\"), Settings.has(\"sc.number\")]",
         "[true, false, false]"},
        {"Settings.set_number(7, 1)", "!key must be a string."},
        // A value of the wrong kind aborts and leaves the stored value as it was.
        {"Settings.set_number(\"sc.f2\", \"9\")", "!value must be a number."},
        {"Settings.set_bool(\"sc.f2\", 1)", "!value must be a bool."},
        {"Settings.set_string(\"sc.f2\", 9, null)", "!value must be a string."},
        {"Settings.set_float2(\"sc.f2\", 9, \"9\")", "!value must be a number."},
        {"Settings.set_float3(\"sc.f2\", 9, 9, null)", "!value must be a number."},
        {"Settings.set_float4(\"sc.f2\", \"9\", 9, 9, 9)", "!value must be a number."},
        {"Settings.get(\"sc.f2\", [0, 0])", "[1, 2]"},
    };
    for (const Row& r : rows) {
      std::string got = t.eval(std::string("return ") + r.expr);
      EXPECT(r.expr, got == r.expect);
      if (got != r.expect) spdlog::error("  got `{}`\n", got);
    }
    // A key that is no string stores nothing at all, under no key.
    const char* refused_keys[] = {"Settings.set_number(7, 1)",         "Settings.set_bool(null, true)",
                                  "Settings.set_string(1, \"x\", null)", "Settings.set_float2(false, 1, 2)",
                                  "Settings.set_float3([], 1, 2, 3)",  "Settings.set_float4(2, 1, 2, 3, 4)"};
    for (const char* r : refused_keys) {
      EXPECT(r, t.eval(std::string("return ") + r) == "!key must be a string.");
      EXPECT(r, vorn::settings::get_type(0) == 0);
    }
    EXPECT("set_string stores the text with its length, NUL bytes included",
           t.eval("Settings.set_string(\"sc.nul\", \"a\\0b\", null)\nreturn Settings.get(\"sc.nul\", null).bytes.count") ==
               "3");
    {
      vorn::test::LogCapture log;
      EXPECT("apply(name, vn) loads the text as settings",
             t.eval("Settings.apply(\"inline\", \"sc = { from_vn = 7 }\")\nreturn Settings.get(\"sc.from_vn\", 0)") == "7");
      EXPECT("and logs it", log.has("vorn / settings / applying from vn `inline`"));
    }
    {
      vorn::test::LogCapture log;
      t.eval("Settings.apply(\"vorn: settings/none\")");
      EXPECT("apply of an id without an asset passes handle 0 on",
             log.has("handle 0") && log.has("vorn / settings / apply / invalid settings handle `0`"));
    }
    // What a script sets is its own: a settings text loaded later leaves each kind as it was and
    // sets only the keys the script never set.
    const std::string kept = t.eval(
        "Settings.set_number(\"scp.number\", 1)\n"
        "Settings.set_bool(\"scp.bool\", true)\n"
        "Settings.set_string(\"scp.string\", \"mine\", null)\n"
        "Settings.set_float2(\"scp.f2\", 1, 2)\n"
        "Settings.set_float3(\"scp.f3\", 1, 2, 3)\n"
        "Settings.set_float4(\"scp.f4\", 1, 2, 3, 4)\n"
        "Settings.apply(\"pins\", \"scp = { number = 9 bool = false string = \\\"file\\\" f2 = [8 9] f3 = [7 8 9] "
        "f4 = [6 7 8 9] other = 5 other2 = [5 6] }\")\n"
        "return [Settings.get(\"scp.number\", 0), Settings.get(\"scp.bool\", false), Settings.get(\"scp.string\", null), "
        "Settings.get(\"scp.f2\", [0, 0]), Settings.get(\"scp.f3\", [0, 0, 0]), Settings.get(\"scp.f4\", [0, 0, 0, 0]), "
        "Settings.get(\"scp.other\", 0), Settings.get(\"scp.other2\", [0, 0])]");
    EXPECT(("a loaded text leaves every value a script set (got " + kept + ")").c_str(),
           kept == "[1, true, mine, [1, 2], [1, 2, 3], [1, 2, 3, 4], 5, [5, 6]]");
    for (const char* k : {"scp.number", "scp.bool", "scp.string", "scp.f2", "scp.f3", "scp.f4", "scp.other", "scp.other2"})
      vorn::settings::remove(vorn::core::hash_32(k, strlen(k)));
    for (const char* k : {"sc.bool", "sc.string", "sc.f2", "sc.f3", "sc.f4", "sc.nul", "sc.from_vn"})
      vorn::settings::remove(vorn::core::hash_32(k, strlen(k)));
    if (own) vorn::settings::shutdown();
  });

  vorn::test::register_test("script.core", "every Settings, Config and ID argument is checked", [] {
    bool own = !vorn::settings::initialized();
    if (own) vorn::settings::init();
    CoreVM t;
    using vorn::test::ArgumentSweep;
    // Config keys of a config that is not registered: reads give their defaults, writes go nowhere.
    const ArgumentSweep calls[] = {
        {"Settings.apply", {"\"vorn: settings/none\""}},
        {"Settings.apply", {"\"sw_inline\"", "\"sw = { v = 1 }\""}},
        {"Settings.forget", {"\"sw.k\""}},
        {"Settings.has", {"\"sw.k\""}},
        {"Settings.set_number", {"\"sw.k\"", "1"}},
        {"Settings.set_bool", {"\"sw.b\"", "true"}},
        {"Settings.set_float2", {"\"sw.f2\"", "1", "2"}},
        {"Settings.set_float3", {"\"sw.f3\"", "1", "2", "3"}},
        {"Settings.set_float4", {"\"sw.f4\"", "1", "2", "3", "4"}},
        {"Config.apply", {"\"vorn: config/none\""}},
        {"Config.id_at", {"0"}},
        {"Config.block_at", {"0"}},
        {"Config.instance_at", {"0"}},
        {"Config.get_number", {"\"sw_none.v\"", "1"}},
        {"Config.get_bool", {"\"sw_none.v\"", "true"}},
        {"Config.get_float2", {"\"sw_none.v\"", "1", "2"}},
        {"Config.get_float3", {"\"sw_none.v\"", "1", "2", "3"}},
        {"Config.get_float4", {"\"sw_none.v\"", "1", "2", "3", "4"}},
        {"Config.get_color", {"\"sw_none.v\"", "1", "2", "3", "4"}},
        {"Config.set_number", {"\"sw_none.v\"", "1"}},
        {"Config.set_bool", {"\"sw_none.v\"", "true"}},
        {"Config.set_string", {"\"sw_none.v\"", "\"x\""}},
        {"Config.set_float2", {"\"sw_none.v\"", "1", "2"}},
        {"Config.set_float3", {"\"sw_none.v\"", "1", "2", "3"}},
        {"Config.set_float4", {"\"sw_none.v\"", "1", "2", "3", "4"}},
        {"Config.set_color", {"\"sw_none.v\"", "1", "2", "3", "4"}},
        {"ID.unique", {"8"}},
        {"ID.index", {"7"}},
        {"ID.uuid", {"\"name\""}},
        {"ID.uuid_combine", {"\"00112233-4455-6677-8899-aabbccddeeff\"", "\"00112233-4455-6677-8899-aabbccddeef0\""}},
    };
    {
      vorn::test::LogCapture quiet(spdlog::level::critical);
      for (const ArgumentSweep& c : calls) check_argument_sweep(kSuite, t, c, "[1]");
    }
    const std::pair<const char*, const char*> rows[] = {
        {"Config.apply(1, \"x = 1\")", "!name must be a string."},
        {"Config.apply(\"x\", 1)", "!vn must be a string."},
        {"Config.get_string(1, null)", "!key must be a string."},
        {"Config.get_string(\"sw_none.v\", 5)", "!default must be a string."},
        {"Config.get_string(\"sw_none.v\", \"d\\0e\").bytes.count", "3"},
        {"Settings.get(\"sw_inline_missing\", true)", "true"},
        {"Settings.get(5, 0)", "!key must be a string."},
        {"[Settings.set_string(\"sw.s\", \"x\", null), Settings.get(\"sw.s\", 0)][1]", "x"},
        {"Settings.set_string(5, \"x\", null)", "!key must be a string."},
        {"[ID.unique(0), ID.unique(-3)]", "[, ]"},
        {"ID.unique(1048577)", "!length out of bounds."},
        {"[ID.unique(1).count, ID.unique(2).count, ID.unique(1048576).count]", "[1, 2, 1048576]"},
        // A config not registered gives each default back, every component its own.
        {"Config.get_number(\"sw_none.v\", 7)", "7"},
        {"[Config.get_bool(\"sw_none.v\", true), Config.get_bool(\"sw_none.v\", false)]", "[true, false]"},
        {"Config.get_float2(\"sw_none.v\", 1, 2)", "[1, 2]"},
        {"Config.get_float3(\"sw_none.v\", 1, 2, 3)", "[1, 2, 3]"},
        {"Config.get_float4(\"sw_none.v\", 1, 2, 3, 4)", "[1, 2, 3, 4]"},
        {"Config.get_color(\"sw_none.v\", 0.5, 0.25, 0.125, 1)", "[0.5, 0.25, 0.125, 1]"},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(std::string("return ") + r.first);
      EXPECT(std::string(r.first) + " -> " + r.second + " (got " + got + ")", got == r.second);
    }
    for (const char* k : {"sw.k", "sw.b", "sw.f2", "sw.f3", "sw.f4", "sw.v", "sw.s"})
      vorn::settings::remove(vorn::core::hash_32(k, strlen(k)));
    if (own) vorn::settings::shutdown();
  });

  vorn::test::register_test("script.core", "Config reads and writes", [] {
    if (!vorn::config::initialized() || !vorn::blocks::initialized()) {
      spdlog::warn("vorn / script.core / config not started - skipping\n");
      return;
    }
    const char* type = "vorn: blocks/test/test_primitives.block";
    if (!vorn::blocks::has_block(vorn::strings::add(type))) {
      std::string text = read_source("core/runtime/blocks/fixtures/test_primitives.block.vn");
      vorn::blocks::define(vorn::strings::add(type), text.data(), text.size());
    }
    CoreVM t;
    const char* name = "script_core_config";
    i32 index = -1;
    for (i32 i = 0; i < vorn::config::config_count(); ++i)
      if (strcmp(vorn::config::id_at(i), name) == 0) index = i;
    if (index < 0) {
      vorn::blocks::BlockStruct block = vorn::blocks::create(vorn::strings::add(type));
      vorn::config::register_config(name, block, vorn::blocks::add(block));
      index = vorn::config::config_count() - 1;
    }
    EXPECT("fixture config registered", index >= 0 && strcmp(vorn::config::id_at(index), name) == 0);
    std::string i = std::to_string(index);
    struct Row {
      std::string expr;
      const char* expect;
    };
    const Row rows[] = {
        {"Config.id_at(" + i + ")", name},
        {"Config.block_at(" + i + ") == " + std::to_string(vorn::config::block_at(index)), "true"},
        {"Config.instance_at(" + i + ") == " + std::to_string(vorn::config::instance_at(index)), "true"},
        {"Config.id_at(-1)", "null"},
        {"Config.block_at(Config.count)", "0"},
        {"Config.instance_at(Config.count)", "0"},
        {"Config.get_number(\"script_core_config.number\", 0)", "1.5"},
        {"Config.get_number(\"script_core_config.nothing\", 42)", "42"},
        {"Config.get_number(\"no_config.number\", 3)", "3"},
        {"Config.get_bool(\"script_core_config.boolean\", false)", "true"},
        {"Config.get_string(\"script_core_config.string\", null)", "hello"},
        {"Config.get_string(\"script_core_config.nothing\", null)", "null"},
        {"Config.get_string(\"script_core_config.nothing\", \"def\")", "def"},
        {"Config.get_float2(\"script_core_config.f64vec2\", 0, 0)", "[0.5, 1.5]"},
        {"Config.get_float3(\"script_core_config.f64vec3\", 0, 0, 0)", "[0.5, 1.5, 2.5]"},
        {"Config.get_float4(\"script_core_config.f64vec4\", 0, 0, 0, 0)", "[0.5, 1.5, 2.5, 3.5]"},
        {"Config.get_float4(\"script_core_config.nothing\", 1, 2, 3, 4)", "[1, 2, 3, 4]"},
        {"Config.get_color(\"script_core_config.color\", 0, 0, 0, 0)", "[0.25, 0.5, 0.75, 1]"},
        {"Config.get_color(\"script_core_config.nothing\", 0.1, 0, 0, 1)[0] == 0.1", "false"},
    };
    for (const Row& r : rows) {
      std::string got = t.eval("return " + r.expr);
      EXPECT(r.expr.c_str(), got == r.expect);
      if (got != r.expect) spdlog::error("  got `{}`\n", got);
    }
    std::string writes = t.eval(
        "Config.set_number(\"script_core_config.number\", 4.25)\n"
        "Config.set_bool(\"script_core_config.boolean\", false)\n"
        "Config.set_string(\"script_core_config.string\", \"changed\")\n"
        "Config.set_float2(\"script_core_config.f64vec2\", 7, 8)\n"
        "Config.set_float3(\"script_core_config.f64vec3\", 7, 8, 9)\n"
        "Config.set_float4(\"script_core_config.f64vec4\", 7, 8, 9, 10)\n"
        "Config.set_color(\"script_core_config.color\", 0.5, 0.25, 0, 1)\n"
        "return [Config.get_number(\"script_core_config.number\", 0), "
        "Config.get_bool(\"script_core_config.boolean\", true), "
        "Config.get_string(\"script_core_config.string\", null), "
        "Config.get_float2(\"script_core_config.f64vec2\", 0, 0), "
        "Config.get_float3(\"script_core_config.f64vec3\", 0, 0, 0), "
        "Config.get_float4(\"script_core_config.f64vec4\", 0, 0, 0, 0), "
        "Config.get_color(\"script_core_config.color\", 0, 0, 0, 0)]");
    EXPECT("every setter writes what its getter reads",
           writes == "[4.25, false, changed, [7, 8], [7, 8, 9], [7, 8, 9, 10], [0.5, 0.25, 0, 1]]");
    if (writes.rfind("[4.25", 0) != 0) spdlog::error("  got `{}`\n", writes);
    // A value of the wrong kind aborts each setter and leaves the entry as it was.
    const Row refused[] = {
        {"Config.set_number(\"script_core_config.number\", \"1\")", "!value must be a number."},
        {"Config.set_bool(\"script_core_config.boolean\", 0)", "!value must be a bool."},
        {"Config.set_string(\"script_core_config.string\", 3)", "!value must be a string."},
        {"Config.set_float2(\"script_core_config.f64vec2\", 1, \"2\")", "!value must be a number."},
        {"Config.set_float3(\"script_core_config.f64vec3\", \"1\", 2, 3)", "!value must be a number."},
        {"Config.set_float4(\"script_core_config.f64vec4\", 1, 2, 3, null)", "!value must be a number."},
        {"Config.set_color(\"script_core_config.color\", 1, 2, false, 4)", "!value must be a number."},
        {"Config.set_number(5, 1)", "!key must be a string."},
    };
    for (const Row& r : refused) {
      std::string got = t.eval("return " + r.expr);
      EXPECT(r.expr.c_str(), got == r.expect);
      if (got != r.expect) spdlog::error("  got `{}`\n", got);
    }
    EXPECT("and every entry keeps its value",
           t.eval("return [Config.get_number(\"script_core_config.number\", 0), "
                  "Config.get_bool(\"script_core_config.boolean\", true), "
                  "Config.get_string(\"script_core_config.string\", null), "
                  "Config.get_float2(\"script_core_config.f64vec2\", 0, 0), "
                  "Config.get_float3(\"script_core_config.f64vec3\", 0, 0, 0), "
                  "Config.get_float4(\"script_core_config.f64vec4\", 0, 0, 0, 0), "
                  "Config.get_color(\"script_core_config.color\", 0, 0, 0, 0)]") == writes);
    {
      vorn::test::LogCapture log;
      std::string applied = t.eval(
          "Config.apply(\"inline\", \"script_core_config = { number = 9 }\")\n"
          "return Config.get_number(\"script_core_config.number\", 0)");
      EXPECT("apply(name, vn) sets the entries", applied == "9" && log.has("vorn / config / applying from vn `inline`"));
    }
    vorn::config::release_events();
  });

  vorn::test::register_test("script.core", "ID texts", [] {
    CoreVM t;
    auto base62 = [](const std::string& s) {
      for (char c : s)
        if (!isalnum((unsigned char)c)) return false;
      return true;
    };
    // FNV-1a 64 of the four little-endian bytes, six base-62 digits, least significant first.
    auto index_text = [](u32 v) {
      const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      u64 h = 0xcbf29ce484222325ull;
      for (int i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
      }
      std::string out;
      for (int i = 0; i < 6; ++i) {
        out += digits[h % 62];
        h /= 62;
      }
      return out;
    };
    struct Row {
      const char* expr;
      std::string expect;
    };
    const Row rows[] = {
        {"ID.index(0)", index_text(0)},
        {"ID.index(1.9)", index_text(1)},
        {"ID.index(-1)", index_text(0xffffffffu)},
        {"ID.index(4294967296 + 5)", index_text(5)},
        {"ID.index(0/0)", "!value must be a finite number."},
        {"ID.unique(0)", ""},
        {"ID.unique(-4)", ""},
        {"ID.uuid(\"vorn\")", vorn::core::uuid_cstr(vorn::core::uuid_from_name("vorn"))},
        {"ID.uuid_combine(\"not a uuid\", \"00000000-0000-0000-0000-000000000000\")",
         vorn::core::uuid_cstr(vorn::core::uuid_combine(vorn::UUID{0, 0}, vorn::UUID{0, 0}))},
    };
    for (const Row& r : rows) {
      std::string got = t.eval(std::string("return ") + r.expr);
      EXPECT(r.expr, got == r.expect);
      if (got != r.expect) spdlog::error("  got `{}` want `{}`\n", got, r.expect);
    }
    const char* a = "00112233-4455-6677-8899-aabbccddeeff";
    const char* b = "ffeeddcc-bbaa-9988-7766-554433221100";
    std::string combined = t.eval(std::string("return ID.uuid_combine(\"") + a + "\", \"" + b + "\")");
    EXPECT("uuid_combine combines the parsed words and is stable",
           combined == vorn::core::uuid_cstr(vorn::core::uuid_combine(vorn::core::uuid_parse(a), vorn::core::uuid_parse(b))) &&
               combined == t.eval(std::string("return ID.uuid_combine(\"") + a + "\", \"" + b + "\")"));

    bool unique_ok = true, sized_ok = true, uuid_ok = true, base62_ok = true;
    for (int i = 0; i < 50; ++i) {
      std::string u = t.eval("return ID.unique()");
      unique_ok = unique_ok && !u.empty() && u.size() <= 6 && base62(u);
      std::string s = t.eval("return ID.unique(12)");
      sized_ok = sized_ok && s.size() == 12 && base62(s);
      std::string id = t.eval("return ID.uuid()");
      vorn::UUID parsed = vorn::core::uuid_parse(id.c_str());
      uuid_ok = uuid_ok && id.size() == 36 && id[14] == '4' && vorn::core::uuid_valid(parsed) &&
                id == vorn::core::uuid_cstr(parsed);
      std::string b62 = t.eval("return ID.uuid_base62()");
      size_t dash = b62.find('-');
      vorn::UUID back = dash != std::string::npos ? vorn::core::uuid_from_base62(b62.c_str()) : vorn::UUID{0, 0};
      base62_ok = base62_ok && dash != std::string::npos && base62(b62.substr(0, dash)) && base62(b62.substr(dash + 1)) &&
                  ((back.hi >> 12) & 0xf) == 4;
    }
    EXPECT("unique() is 1 to 6 base-62 digits", unique_ok);
    EXPECT("unique(12) is 12 base-62 characters", sized_ok);
    EXPECT("uuid() is a version-4 UUID in text form", uuid_ok);
    EXPECT("uuid_base62() is two base-62 words of a version-4 UUID", base62_ok);
  });
}
VORN_TEST_REGISTRAR(register_settings);

// --- Bytes and typed arrays -----------------------------------------------------------------------

void register_bytes() {
  vorn::test::register_test("script.core", "Bytes bounds table", [] {
    CoreVM t;
    struct Accessor {
      const char* name;
      int width;
    };
    const Accessor getters[] = {{"get", 1},       {"get_int8", 1},   {"get_uint8", 1},   {"get_int16", 2},
                                {"get_uint16", 2}, {"get_int32", 4},  {"get_uint32", 4},  {"get_float32", 4},
                                {"get_int64", 8},  {"get_uint64", 8}, {"get_float64", 8}};
    const Accessor setters[] = {{"set", 1},         {"set_int8", 1},   {"set_uint8", 1},   {"set_int16", 2},
                                {"set_uint16", 2},  {"set_int32", 4},  {"set_uint32", 4},  {"set_float32", 4},
                                {"set_int64", 8},   {"set_uint64", 8}, {"set_float64", 8}};
    // Offsets relative to the last valid one (10 - width), and absolute bad ones.
    const char* bad[] = {"-1", "0/0", "1/0", "-1/0", "1e300", "-0.5 - 1"};
    int failures = 0;
    auto expect = [&](const std::string& expr, const std::string& want) {
      std::string got = t.eval("var b = Bytes.new(10)\nfor (i in 0...10) b.set_uint8(i, 0xAA)\n" + expr);
      if (got != want) {
        ++failures;
        spdlog::error("  `{}` gave `{}`, want `{}`\n", expr, got, want);
      }
    };
    for (const Accessor& g : getters) {
      std::string last = std::to_string(10 - g.width);
      std::string past = std::to_string(10 - g.width + 1);
      expect(std::string("return b.") + g.name + "(" + last + ") is Num", "true");
      expect(std::string("return b.") + g.name + "(" + past + ")", "!trying to read out of bounds in bytes!");
      for (const char* o : bad)
        expect(std::string("return b.") + g.name + "(" + o + ")", "!trying to read out of bounds in bytes!");
      expect(std::string("return b.") + g.name + "(\"0\")", "!offset must be a number.");
    }
    for (const Accessor& s : setters) {
      std::string last = std::to_string(10 - s.width);
      std::string past = std::to_string(10 - s.width + 1);
      const std::string untouched = "return b.bytes() == \"\\xAA\\xAA\\xAA\\xAA\\xAA\\xAA\\xAA\\xAA\\xAA\\xAA\"";
      expect(std::string("b.") + s.name + "(" + last + ", 1)\n" + untouched, "false");
      expect(std::string("b.") + s.name + "(" + past + ", 1)", "!trying to write out of bounds in bytes!");
      expect(std::string("Fiber.new { b.") + s.name + "(" + past + ", 1) }.try()\n" + untouched, "true");
      for (const char* o : bad)
        expect(std::string("b.") + s.name + "(" + o + ", 1)", "!trying to write out of bounds in bytes!");
      // A value of the wrong kind aborts naming it and writes nothing.
      expect(std::string("b.") + s.name + "(0, \"1\")", "!value must be a number.");
      expect(std::string("Fiber.new { b.") + s.name + "(0, \"1\") }.try()\n" + untouched, "true");
    }
    // The string accessors and copy.
    const std::pair<const char*, const char*> rows[] = {
        {"return b.get_string(8, 2).bytes.count", "2"},
        {"return b.get_string(10, 0)", "!index out of range for bytes"},
        {"return b.get_string(9, 2)", "!get_string out of range for bytes: at + length <= bytes->length"},
        {"return b.get_string(0, -1)", "!get_string out of range for bytes: at + length <= bytes->length"},
        {"return b.get_string(0/0, 1)", "!index out of range for bytes"},
        {"b.set_string(8, \"xy\")\nreturn b.get_string(8, 2)", "xy"},
        {"return b.set_string(9, \"xy\")", "!set_string out of range for bytes: at + length <= bytes->length"},
        {"return b.set_string(-1, \"x\")", "!index out of range for bytes"},
        {"b.set_string(0, \"xyz\", 2)\nreturn b.get_string(0, 3) == \"xy\\xAA\"", "true"},
        {"return b.set_string(0, \"xyz\", 4)", "!set_string out of range: length <= src_len"},
        {"return b.set_string(0, \"xyz\", -1)", "!set_string out of range: length <= src_len"},
        {"b.set_string(8, \"xyz\", 2)\nreturn b.get_string(8, 2)", "xy"},
        {"return b.set_string(9, \"xyz\", 2)", "!set_string out of range for bytes: at + length <= bytes->length"},
        {"return b.copy(Bytes.new(4), -1, 2)", "!Bytes.copy out of bounds: at >= 0"},
        {"return b.copy(Bytes.new(4), 0, 0)", "!Bytes.copy out of bounds: length > 0"},
        {"return b.copy(Bytes.new(4), 10, 1)", "!Bytes.copy out of bounds: at < bytes->length"},
        {"return b.copy(Bytes.new(40), 0, 11)", "!Bytes.copy out of bounds: length <= bytes->length"},
        {"return b.copy(Bytes.new(4), 8, 3)", "!Bytes.copy out of bounds: at + length <= bytes->length"},
        {"return b.copy(Bytes.new(4), 0, 5)", "!Bytes.copy out of bounds: length <= other->length"},
        {"return b.copy(Bytes.new(4), -1, 0, 2)", "!Bytes.copy out of bounds: to >= 0"},
        {"return b.copy(Bytes.new(4), 0, -1, 2)", "!Bytes.copy out of bounds: from >= 0"},
        {"return b.copy(Bytes.new(4), 0, 3, 2)", "!Bytes.copy out of bounds: from + length <= other->length"},
        {"return b.copy(Bytes.new(4), 0, 0/0, 2)", "!from must be an integer."},
        {"return b.copy(Floats.new(4), 0, 2)", "!other must be a Bytes."},
        {"return b.copy(\"text\", 0, 2)", "!other must be a Bytes."},
        {"return b.copy(\"text\", 0, 0, 2)", "!other must be a Bytes."},
        {"return b.copy(Bytes.new(4), \"0\", 2)", "!at must be a number."},
        {"return b.copy(Bytes.new(4), 0, 0/0)", "!length must be an integer."},
        {"return b.copy(Bytes.new(4), \"0\", 0, 2)", "!to must be a number."},
        {"return b.copy(Bytes.new(4), 0, 0, \"2\")", "!length must be a number."},
        {"return b.copy(Bytes.new(4), 0, 0, 0)", "!Bytes.copy out of bounds: length > 0"},
        {"return b.copy(Bytes.new(4), 10, 0, 1)", "!Bytes.copy out of bounds: to < bytes->length"},
        {"return b.copy(Bytes.new(40), 0, 0, 11)", "!Bytes.copy out of bounds: length <= bytes->length"},
        {"return b.copy(Bytes.new(4), 8, 0, 3)", "!Bytes.copy out of bounds: to + length <= bytes->length"},
        {"return b.copy(Bytes.new(4), 0, 5, 1)", "!Bytes.copy out of bounds: from + length <= other->length"},
        {"return Bytes.from_handle(\"1\")", "!handle must be a number."},
        {"return Bytes.destroy_handle(0/0)", "!handle must be a handle."},
        {"return b.set_from(Uint16.new(2))", "!other must be a Bytes."},
    };
    for (const auto& r : rows) expect(r.first, r.second);
    EXPECT("every Bytes accessor refuses offsets past the end, negative, NaN and infinite, and writes nothing",
           failures == 0);
  });

  vorn::test::register_test("script.core", "Bytes values and copies", [] {
    CoreVM t;
    const std::pair<const char*, const char*> rows[] = {
        {"var b = Bytes.new(2)\nb.set_uint8(0, 255)\nreturn [b.get(0), b.get_uint8(0), b.get_int8(0)]", "[-1, 255, -1]"},
        {"var b = Bytes.new(8)\nb.set_float64(0, 0.1)\nreturn b.get_float64(0) == 0.1", "true"},
        {"var b = Bytes.new(9)\nb.set_float64(1, -1e-300)\nreturn b.get_float64(1) == -1e-300", "true"},
        {"var b = Bytes.new(4)\nb.set_float32(0, 0.1)\nreturn b.get_float32(0) == 0.1", "false"},
        {"var b = Bytes.new(4)\nb.set_int16(1, -2)\nreturn [b.get_int16(1), b.get_uint16(1), b.get(1), b.get(2)]",
         "[-2, 65534, -2, -1]"},
        {"var b = Bytes.new(4)\nb.set_uint32(0, 4294967296 + 7)\nreturn b.get_uint32(0)", "7"},
        {"var b = Bytes.new(4)\nb.set_int32(0, -2147483649)\nreturn b.get_int32(0)", "2147483647"},
        {"var b = Bytes.new(4)\nb.set(0, 258.9)\nreturn b.get(0)", "2"},
        {"var b = Bytes.new(8)\nb.set_int64(0, -5)\nreturn [b.get_int64(0), b.get_uint32(4)]", "[-5, 4294967295]"},
        {"var b = Bytes.new(8)\nb.set_uint64(0, 1e300)\nreturn b.get_uint64(0) >= 0", "true"},
        {"var b = Bytes.new(2)\nreturn b.set_uint8(0, 0/0)", "!value must be a finite number."},
        {"var b = Bytes.new(3)\nb.set_uint16(1, 513)\nreturn [b.get(1), b.get(2)]", "[1, 2]"},
        {"var b = Bytes.new(3)\nreturn b.set_uint16(2, 1)", "!trying to write out of bounds in bytes!"},
        {"var b = Bytes.new(0)\nreturn [b.length_(), b.bytes()]", "[0, ]"},
        {"var b = Bytes.new(-5)\nreturn b.length_()", "0"},
        {"var b = Bytes.new(2.9)\nreturn b.length_()", "2"},
        {"return Bytes.new(\"x\")", "!size must be a number."},
        {"return Bytes.new(0/0)", "!size must be a number."},
        {"return Bytes.new(1e300)", "!size is too large."},
        {"return Uint16.new(1e300)", "!size is too large."},
        {"return Uint32.new(0/0)", "!size must be a number."},
        {"var b = Bytes.new(2)\nreturn b.get_uint32(0)", "!trying to read out of bounds in bytes!"},
        {"var b = Bytes.new(3)\nreturn b.set_float64(0, 1)", "!trying to write out of bounds in bytes!"},
        {"var b = Bytes.new(3)\nreturn b.get_int64(\"x\")", "!offset must be a number."},
        {"var b = Bytes.new(0)\nreturn b.get_string(0, 0)", "!index out of range for bytes"},
        {"var b = Bytes.new(0)\nreturn b.set_string(0, \"x\")", "!index out of range for bytes"},
        {"var b = Bytes.new(0)\nreturn b.get_string(\"x\", 0)", "!at must be a number."},
        {"var b = Bytes.new(4)\nreturn b.set_string(0, \"ab\", \"x\")", "!length must be a number."},
        {"var b = Bytes.new(4)\nb.set_string(0, \"abcd\")\nb.clear()\nreturn b.bytes() == \"\\0\\0\\0\\0\"", "true"},
        // Overlapping copies of a buffer onto itself move like memmove.
        {"var b = Bytes.new(8)\nb.set_string(0, \"abcdefgh\")\nb.copy(b, 2, 0, 6)\nreturn b.bytes()", "ababcdef"},
        {"var b = Bytes.new(8)\nb.set_string(0, \"abcdefgh\")\nb.copy(b, 0, 2, 6)\nreturn b.bytes()", "cdefghgh"},
        {"var b = Bytes.new(8)\nb.set_string(0, \"abcdefgh\")\nb.copy(b, 3, 5)\nreturn b.bytes()", "abcabcde"},
        {"var b = Bytes.new(4)\nb.set_string(0, \"abcd\")\nb.set_from(b)\nreturn b.bytes()", "abcd"},
        {"var b = Bytes.new(4)\nvar o = Bytes.new(6)\no.set_string(0, \"uvwxyz\")\nb.set_from(o)\no.clear()\n"
         "return [b.length_(), b.bytes()]",
         "[6, uvwxyz]"},
        {"var b = Bytes.new(4)\nb.set_from(Bytes.new(0))\nreturn b.length_()", "0"},
        {"var b = Bytes.new(6)\nvar o = Bytes.new(3)\no.set_string(0, \"xyz\")\nb.copy(o, 1, 3)\n"
         "return b.get_string(1, 3)",
         "xyz"},
        {"return Bytes.from_handle(0).length_()", "0"},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(r.first);
      EXPECT(r.first, got == r.second);
      if (got != r.second) spdlog::error("  got `{}`\n", got);
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      t.eval("var b = Bytes.new(3)\nb.set_uint16(2, 1)");
      EXPECT("set_uint16 past the end logs the index and the length", log.has("writing to index `2` but there are `3` items"));
    }
    static char block[] = "engine\0block";
    u32 handle = vorn::bytes::create(block, sizeof(block) - 1, false);
    std::string h = std::to_string(handle);
    EXPECT("from_handle copies the engine block",
           t.eval("var b = Bytes.from_handle(" + h + ")\nreturn [b.length_(), b.get_string(7, 5)]") == "[12, block]");
    t.eval("Bytes.destroy_handle(" + h + ")");
    EXPECT("destroy_handle frees the engine block", !vorn::bytes::valid(handle));
  });

  vorn::test::register_test("script.core", "every Bytes, Floats, Uint16 and Uint32 argument is checked", [] {
    CoreVM t;
    using vorn::test::ArgumentSweep;
    struct Sweep {
      ArgumentSweep call;
      const char* bad;  // a value no argument of the call takes
    };
    const char* kList = "\"bad\"";
    const std::string setup = "var b = Bytes.new(16)\nvar f = Floats.new(8)\nvar u = Uint16.new(8)\nvar w = Uint32.new(8)\n";
    std::vector<Sweep> sweeps = {
        {{"b.set_from", {"Bytes.new(4)"}}, "[1]"},
        {{"b.copy", {"Bytes.new(4)", "0", "2"}}, "[1]"},
        {{"b.copy", {"Bytes.new(4)", "0", "0", "2"}}, "[1]"},
        {{"b.get", {"1"}}, "[1]"},
        {{"b.set", {"1", "2"}}, "[1]"},
        {{"b.set_string", {"0", "\"ab\""}}, "[1]"},
        {{"b.set_string", {"0", "\"ab\"", "1"}}, "[1]"},
        {{"b.get_string", {"0", "2"}}, "[1]"},
        {{"f.resize", {"4"}}, "[1]"},
        {{"f.get", {"0"}}, "[1]"},
        {{"f.set", {"0", "1.5"}}, "[1]"},
        {{"f.set", {"[1, 2]"}}, kList},
        {{"f.set", {"[1, 2]", "0", "0", "2"}}, kList},
        {{"f.ortho", {"0", "1", "0", "1", "0", "1"}}, "[1]"},
        {{"f.perspective", {"1", "1", "0.1", "10"}}, "[1]"},
        {{"f.transform", {"1", "2", "3", "0", "0", "0", "1", "1", "1"}}, "[1]"},
        {{"u.get", {"0"}}, "[1]"},
        {{"u.set", {"0", "7"}}, "[1]"},
        {{"u.set", {"[1, 2]"}}, kList},
        {{"u.set", {"[1, 2]", "0", "0", "2"}}, kList},
        {{"w.get", {"0"}}, "[1]"},
        {{"w.set", {"0", "7"}}, "[1]"},
        {{"w.set", {"[1, 2]"}}, kList},
        {{"w.set", {"[1, 2]", "0", "0", "2"}}, kList},
    };
    for (const char* kind : {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32", "float64"}) {
      sweeps.push_back({{std::string("b.set_") + kind, {"0", "1"}}, "[1]"});
      sweeps.push_back({{std::string("b.get_") + kind, {"0"}}, "[1]"});
    }
    for (const Sweep& c : sweeps) check_argument_sweep(kSuite, t, c.call, c.bad, setup);
  });

  vorn::test::register_test("script.core", "make_bytes", [] {
    CoreVM t;
    static std::string made_from;
    static u64 made_length = 0;
    struct Maker {
      static void make(WrenVM* vm) { make_bytes(vm, made_from.data(), made_length); }
    };
    static const CoreBinding kMaker[] = {{"test: maker", "M", "make()", Maker::make}};
    add_core_bindings(kMaker, 1);
    wrenInterpret(t.vm, "test: maker", "class M {\n  foreign static make()\n}\n");
    made_from = std::string("a\0b", 3);
    made_length = 3;
    EXPECT("make_bytes copies the data into a new Bytes",
           t.eval("import \"test: maker\" for M\nvar b = M.make()\nreturn [b is Bytes, b.length_(), b.get(1)]") ==
               "[true, 3, 0]");
    made_length = 0;
    EXPECT("a length of 0 gives an empty Bytes that other methods accept",
           t.eval("import \"test: maker\" for M\nvar b = M.make()\nvar c = Bytes.new(2)\nc.set_from(b)\n"
                  "return [b.length_(), c.length_()]") == "[0, 0]");
  });

  vorn::test::register_test("script.core", "Floats and integer arrays", [] {
    CoreVM t;
    const std::pair<const char*, const char*> rows[] = {
        {"var f = Floats.new(0)\nreturn [f.size_(), f.length_()]", "[0, 0]"},
        {"var f = Floats.new(-3)\nreturn [f.size_(), f.length_()]", "[0, 0]"},
        {"var f = Floats.new(3)\nreturn [f.size_(), f.length_(), f.get(2)]", "[3, 12, 0]"},
        {"var f = Floats.new(3)\nreturn f.get(3)", "!index out of range for floats"},
        {"var f = Floats.new(3)\nreturn f.get(-1)", "!index out of range for floats"},
        {"var f = Floats.new(3)\nreturn f.get(0/0)", "!index out of range for floats"},
        {"var f = Floats.new(3)\nreturn f.set(3, 1)", "!index out of range for floats"},
        {"var f = Floats.new(0)\nreturn f.get(0)", "!index out of range for floats"},
        {"var f = Floats.new(2)\nf.set(1, 0.5)\nreturn f.get(1)", "0.5"},
        {"var f = Floats.new(2)\nf.set([1, 2, 3])\nreturn [f.size_(), f.get(0), f.get(1), f.get(2)]", "[3, 1, 2, 3]"},
        {"var f = Floats.new(2)\nf.set([1, \"x\"])\nreturn 0", "!list elements must be numbers."},
        {"var f = Floats.new(2)\nf.set([\"x\", 1])\nreturn 0", "!list elements must be numbers."},
        {"var f = Floats.new(1)\nf.set(0, 2.5)\nreturn [f.size_(), f.get(0)]", "[1, 2.5]"},
        {"var u = Uint32.new(1)\nu.set(0, 7)\nreturn [u.length_(), u.get(0)]", "[4, 7]"},
        {"var f = Floats.new(2)\nf.set([9, 8, 7, 6], 4, 1, 3)\nreturn [f.size_(), f.get(4), f.get(5), f.get(6)]", "[7, 8, 7, 6]"},
        {"var f = Floats.new(2)\nreturn f.set([9, 8], 0, 1, 2)", "!insufficient elements in source list"},
        {"var f = Floats.new(2)\nreturn f.set([9, 8], -1, 0, 1)", "!index out of range for floats"},
        {"var f = Floats.new(2)\nreturn f.set([9, 8], 0, -1, 1)", "!index out of range for floats"},
        {"var f = Floats.new(2)\nreturn f.set([9, 8], 0, 0, -1)", "!index out of range for floats"},
        {"var f = Floats.new(0)\nreturn f.set(0, 1)", "!index out of range for floats"},
        {"var f = Floats.new(0)\nreturn f.set(\"x\", 1)", "!index must be a number."},
        {"var f = Floats.new(2)\nf.resize(20)\nreturn [f.size_(), f.capacity_() >= 20]", "[20, true]"},
        {"var f = Floats.new(2)\nf.resize(-1)\nreturn f.size_()", "0"},
        {"var f = Floats.new(2)\nreturn f.resize(1e30)", "!count out of range."},
        {"var f = Floats.new(0)\nf.transform(1, 2, 3, 0, 0, 0, 2, 3, 4)\n"
         "return [f.get(0), f.get(5), f.get(10), f.get(12), f.get(13), f.get(14), f.get(15), f.get(1)]",
         "[2, 3, 4, 1, 2, 3, 1, 0]"},
        {"var f = Floats.new(0)\nf.transform(0, 0, 0, Num.pi, 0, 0, 1, 1, 1)\nreturn [f.get(0), f.get(5), f.get(10)].map {|x| x.round }.toList", "[1, -1, -1]"},
        {"var f = Floats.new(0)\nf.transform(0, 0, 0, 0, Num.pi, 0, 1, 1, 1)\nreturn [f.get(0), f.get(5), f.get(10)].map {|x| x.round }.toList", "[-1, 1, -1]"},
        {"var f = Floats.new(0)\nf.transform(0, 0, 0, 0, 0, Num.pi, 1, 1, 1)\nreturn [f.get(0), f.get(5), f.get(10)].map {|x| x.round }.toList", "[-1, -1, 1]"},
        {"var f = Floats.new(0)\nf.transform(0, 0, 0, 0.3, 0.5, 0.7, 1, 1, 1)\n"
         "return [0, 4, 8].map {|c| ((f.get(c).pow(2) + f.get(c + 1).pow(2) + f.get(c + 2).pow(2)).sqrt - 1).abs < 1e-5 }.toList",
         "[true, true, true]"},
        {"var f = Floats.new(0)\nf.ortho(0, 0, 2, 2, 0, 1)\nreturn [f.get(0), f.get(5), f.get(12), f.get(13)]",
         "[1, -1, -1, 1]"},
        {"var u = Uint16.new(3)\nreturn u.length_()", "6"},
        {"var u = Uint16.new(3)\nreturn u.set([1, 2, 3, 4])", "!Uint16 array is too small to contain list."},
        {"var u = Uint32.new(3)\nreturn u.set([1, 2, 3, 4])", "!Uint32 array is too small to contain list."},
        {"var u = Uint16.new(3)\nu.set([70000, -1])\nreturn [u.get(0), u.get(1), u.get(2)]", "[4464, 65535, 0]"},
        {"var u = Uint32.new(2)\nu.set(1, 4294967296 + 9)\nreturn [u.length_(), u.get(1)]", "[8, 9]"},
        {"var u = Uint16.new(2)\nreturn u.get(2)", "!index out of range for Uint16"},
        {"var u = Uint32.new(2)\nreturn u.set(-1, 0)", "!index out of range for Uint32"},
        {"var u = Uint32.new(0)\nreturn u.get(0)", "!index out of range for Uint32"},
        {"var u = Uint16.new(2)\nreturn u.set(0, 1/0)", "!value must be a finite number."},
        {"var u = Uint32.new(4)\nu.set([5, 6, 7], 1, 1, 2)\nreturn [u.get(0), u.get(1), u.get(2), u.get(3)]",
         "[0, 6, 7, 0]"},
        {"var u = Uint32.new(4)\nreturn u.set([5, 6, 7], 3, 0, 2)", "!Trying to write into array out of bounds."},
        {"var u = Uint16.new(4)\nreturn u.set([5, 6, 7], 0, 2, 2)", "!Trying to read from list out of bounds."},
        {"var u = Uint16.new(4)\nreturn u.set([5], 0, 0, 2)", "!Trying to read from list out of bounds."},
        {"var u = Uint16.new(4)\nreturn u.set([5], 0, -1, 1)", "!Trying to read from list out of bounds."},
        {"var u = Uint16.new(4)\nreturn u.set([5], -1, 0, 1)", "!Trying to write into array out of bounds."},
        {"var u = Uint32.new(4)\nreturn u.set([5, 6], 1, 0, -1)", "!Trying to write into array out of bounds."},
        {"var u = Uint32.new(4)\nreturn u.set([5, 6], 5, 0, 0)", "!Trying to write into array out of bounds."},
        {"var u = Uint16.new(4)\nreturn u.set([5, 6], 0, \"x\", 1)", "!from must be a number."},
        {"var u = Uint16.new(4)\nu.set([5, 6], 4, 0, 0)\nreturn u.get(3)", "0"},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(r.first);
      EXPECT(r.first, got == r.second);
      if (got != r.second) spdlog::error("  got `{}`\n", got);
    }
    std::string perspective = t.eval(
        "var f = Floats.new(0)\nf.perspective(90, 2, 1, 101)\nvar out = []\nfor (i in 0...f.size_()) out.add(f.get(i))\n"
        "return out");
    EXPECT("perspective is right-handed with depth 0 to 1, column-major",
           near(perspective, {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.01, -1, 0, 0, -1.01, 0}, 1e-6));
  });
}
VORN_TEST_REGISTRAR(register_bytes);

// --- Math, Str, Loc --------------------------------------------------------------------------------

void register_math() {
  vorn::test::register_test("script.core", "Math quaternions", [] {
    CoreVM t;
    const double h = std::sqrt(0.5);
    struct Row {
      const char* expr;
      std::vector<double> expect;
    };
    const Row rows[] = {
        {"Math.quat_from_to([1, 0, 0], [-1, 0, 0])", {0, 0, -1, -4.371139e-8}},
        {"Math.quat_from_to([0, 0, 0], [1, 0, 0])", {0, 0, 0, 1}},
        {"Math.quat_from_to([1, 0, 0], [2, 0, 0])", {0, 0, 0, 1}},
        {"Math.quat_from_to([1, 0, 0], [0, 1, 0])", {0, 0, h, h}},
        {"Math.quat_from_to([0, 1, 0], [0, 0, 1])", {h, 0, 0, h}},
        {"Math.quat_from_to([0, 0, 1], [1, 0, 0])", {0, h, 0, h}},
        {"Math.quat_from_to([0, 1, 0], [0, -1, 0])", {0, 0, 1, -4.371139e-8}},
        {"Math.look_rotation([0, 1, 0], [0, 1, 0])", {-0.5, -0.5, -0.5, 0.5}},
        {"Math.look_rotation([0, 0, 1], [0, 1, 0])", {0, 0, 0, 1}},
        {"Math.look_rotation([0, 0, 0], [0, 0, 0])", {0, 0, 0, 1}},
        {"Math.rotate_by_quat([0, 0, 1], Math.look_rotation([0, 1, 0], [0, 1, 0]))", {0, 1, 0}},
        {"Math.rotate_by_quat([1, 0], [0, 0, %H, %H])", {0, 1, 0}},
        {"Math.rotate([1, 0, 0], [0, 0, 1], 90)", {0, 1, 0}},
        {"Math.rotate([1, 0, 0], [0, 0, 2], 90)", {-3, 2, 0}},
        {"Math.quat_from_euler([0, 0, Num.pi / 2])", {0, 0, h, h}},
        {"Math.quat_from_euler([Num.pi, 0, 0])", {1, 0, 0, 0}},
        {"Math.quat_mul([0, 0, %H, %H], [0, 0, %H, %H])", {0, 0, 1, 0}},
        {"Math.quat_mul([0, 0, 0, 2], [0, 0, 0, 3])", {0, 0, 0, 1}},
        {"Math.quat_mul([0, 0, 0, 0], [0, 0, 0, 0])", {0, 0, 0, 1}},
        {"Math.quat_inverse([0, 0, 0, 2])", {0, 0, 0, 0.5}},
        {"Math.quat_inverse([1, 2, 3, 4])", {-1 / 30.0, -2 / 30.0, -3 / 30.0, 4 / 30.0}},
        {"Math.slerp([0, 0, 0, 1], [0, -0.6, 0, -0.8], 0)", {0, 0, 0, 1}},
        {"Math.slerp([0, 0, 0, 1], [0, 0, 0, -1], 0)", {0, 0, 0, 1}},
        {"Math.slerp([0, 0, 0, 1], [0, 0, 1, 0], 0.5)", {0, 0, h, h}},
        {"Math.slerp([0, 0, 0, 1], [0, 0, 1, 0], 1)", {0, 0, 1, 0}},
        // Every component apart from 0, so a swapped or dropped term shows.
        {"Math.quat_from_euler([0.3, 0.5, 0.7])", {0.05213241088954800, 0.2794438940784743, 0.2937771723309686, 0.9126271389863014}},
        {"Math.quat_mul([1, 2, 3, 4], [5, 6, 7, 8])", {0.3321819194149599, 0.6643638388299198, 0.6643638388299198, -0.08304547985373997}},
        {"Math.quat_mul([5, 6, 7, 8], [1, 2, 3, 4])", {0.4429092258866132, 0.4429092258866132, 0.7750911453015731, -0.08304547985373997}},
        {"Math.rotate([1, 2, 3], [0, 1, 0], 90)", {3, 2, -1}},
        {"Math.rotate([1, 2, 3], [1, 0, 0], 90)", {1, -3, 2}},
        {"Math.slerp([1, 0, 0, 0], [%H, 0, 0, %H], 0.5)", {0.9238795325112867, 0, 0, 0.3826834323650898}},
        {"Math.slerp([1, 0, 0, 0], [-%H, 0, 0, -%H], 0.5)", {0.9238795325112867, 0, 0, 0.3826834323650898}},
        // A vector of length 1e-8 is too short to turn from or to; twice that is not.
        {"Math.quat_from_to([1e-8, 0, 0], [0, 1, 0])", {0, 0, 0, 1}},
        {"Math.quat_from_to([0, 1, 0], [0, 0, 1e-8])", {0, 0, 0, 1}},
        {"Math.quat_from_to([2e-8, 0, 0], [0, 1, 0])", {0, 0, h, h}},
    };
    char hs[32];
    snprintf(hs, sizeof(hs), "%.17g", h);
    for (const Row& r : rows) {
      std::string expr = r.expr;
      for (size_t at; (at = expr.find("%H")) != std::string::npos;) expr.replace(at, 2, hs);
      std::string got = t.eval("return " + expr);
      EXPECT(r.expr, near(got, r.expect));
      if (!near(got, r.expect)) spdlog::error("  got `{}`\n", got);
    }
    EXPECT("quat_from_to of opposite x gives the 32-bit cosine of a quarter turn as w",
           t.eval("return (Math.quat_from_to([1, 0, 0], [-1, 0, 0])[3] + 4.371139e-8).abs < 1e-14") == "true");
    std::vector<double> inv = numbers(t.eval("return Math.quat_inverse([0, 0, 0, 0])"));
    EXPECT("quat_inverse of zero gives NaN components, not an error",
           inv.size() == 4 && std::isnan(inv[0]) && std::isnan(inv[3]));
    const std::pair<const char*, const char*> errors[] = {
        {"Math.quat_inverse(1)", "!quat expected a list as input"},
        {"Math.quat_mul([0, 0, 0, 1], [0, 0, 1])", "!quat arguments require at least 4 elements (x,y,z,w)"},
        {"Math.rotate_by_quat([1], [0, 0, 0, 1])", "!float3 arguments require at least 2 elements (x,y,?z)"},
        {"Math.rotate([1, 0, 0], 5, 90)", "!float3 expected a list as input"},
        {"Math.slerp([0, 0, 0, 1], [0, 0, 0, 1], \"t\")", "!t must be a number."},
    };
    for (const auto& e : errors) EXPECT(e.first, t.eval(std::string("return ") + e.first) == e.second);
  });

  vorn::test::register_test("script.core", "Str wrap, compare and case", [] {
    CoreVM t;
    struct Wrap {
      const char* text;
      int width;
      const char* expect;
    };
    const Wrap wraps[] = {
        {"abc def ghi", 5, "abc\\ndef\\nghi"},
        {"abc def ghi", 50, "abc def ghi"},
        {"abc def ghi", 11, "abc def ghi"},
        {"abc def ghi", 7, "abc def\\nghi"},
        {"", 5, ""},
        {"a b", 0, "a\\nb"},
        {"aaaaaa bb", 3, "aaaaaa\\nbb"},
        {"ab\\ncd ef", 4, "ab\\ncd\\nef"},
        {"a\\tb c", 2, "a\\nb c"},
        {"\xc3\xa9\xc3\xa9 \xc3\xa9", 2, "\xc3\xa9\xc3\xa9\\n\xc3\xa9"},
        {"\xc3\xa9 \xc3\xa9", 3, "\xc3\xa9 \xc3\xa9"},
        {"one  two", 3, "one\\n two"},
        {" ab cd", 4, " ab\\ncd"},
        {"abcdef", 2, "abcdef"},
        {"abcdef ", 3, "abcdef\\n"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 1, "\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const Wrap& w : wraps) {
      std::string expr = std::string("return Str.wrap(\"") + w.text + "\", " + std::to_string(w.width) + ") == \"" +
                         w.expect + "\"";
      EXPECT(expr.c_str(), t.eval(expr) == "true");
    }
    EXPECT("wrap reads the text up to its first NUL", t.eval("return Str.wrap(\"ab cd\\0ef gh\", 2)") == "ab\ncd");
    struct Cmp {
      const char* a;
      const char* b;
      int plain;
      int natural;
    };
    const Cmp cmps[] = {
        {"file2", "file10", 1, -1},  {"file10", "file2", -1, 1}, {"a", "a", 0, 0},     {"a", "ab", -1, -1},
        {"ab", "a", 1, 1},           {"x007", "x7", -1, 0},      {"x08", "x7", -1, 1}, {"\\xff", "a", 1, 1},
        {"", "", 0, 0},              {"9", "10", 1, -1},         {"a1b2", "a1b10", 1, -1},
    };
    for (const Cmp& c : cmps) {
      std::string expr = std::string("return [Str.compare_(\"") + c.a + "\", \"" + c.b + "\"), Str.compare_natural_(\"" +
                         c.a + "\", \"" + c.b + "\")]";
      std::string want = "[" + std::to_string(c.plain) + ", " + std::to_string(c.natural) + "]";
      EXPECT(expr.c_str(), t.eval(expr) == want);
    }
    const std::pair<const char*, const char*> rows[] = {
        {"Str.upper(\"a\xc3\xa9 bz\") == \"A\xc3\xa9 BZ\"", "true"},
        {"Str.lower(\"\xc3\x80" "BC\") == \"\xc3\x80" "bc\"", "true"},
        {"Str.upper(\"\\xc3a\") == \"\\xc3a\"", "true"},
        {"Str.upper(\"\\xe2\\x82ab\") == \"\\xe2\\x82aB\"", "true"},
        {"Str.upper(\"a\\0b\").bytes.count", "3"},
        {"Str.fixed(1.5, 2)", "1.50"},
        {"Str.fixed(\"x\", 2)", "0.00"},
        {"Str.fixed(3.25, \"x\")", "3.250000"},
        {"Str.fixed(1.005, 2)", "1.00"},
        {"Str.fixed(-7, 0)", "-7"},
        {"Str.fixed(1, -3)", "1"},
        {"Str.fixed(1e300, 2000).count <= 2055", "true"},
        {"Str.path_normalize(\"a\\\\b//c\")", "a/b/c"},
        {"Str.path_normalize(\"assets/sprites/./hero.png\")", "assets/sprites/hero.png"},
        {"Str.path_normalize(\"a/b/../c/\")", "a/c"},
        {"Str.path_normalize(\"../x/./y/..\")", "../x"},
        {"Str.path_normalize(\"/../a\")", "/a"},
        {"Str.path_normalize(\"C:\\\\Game\\\\..\\\\Data\")", "c:/Data"},
        {"Str.path_normalize(\"a/..\")", "."},
        {"Str.path_normalize(\"a\" * 5000 + \"/../b\")", "b"},
        {"Str.path_normalize(\"a\" * 5000).count", "4095"},
        {"Str.path_normalize(\"\xc3\xa9\" * 3000).bytes.count", "4094"},
        {"Str.icons_font(null)", "null"},
        {"Str.icons_font(\"$no_such_icon_here\")", "null"},
        {"Str.strip_markup(\"plain\")", "plain"},
        {"Str.icons_apply(\"no icons\")", "no icons"},
        {"Str.wrap(1, 2)", "!text must be a string."},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(std::string("return ") + r.first);
      EXPECT(r.first, got == r.second);
      if (got != r.second) spdlog::error("  got `{}`\n", got);
    }
  });

  vorn::test::register_test("script.core", "every Math, Str and Loc argument is checked", [] {
    bool own = !vorn::loc::initialized();
    if (own) vorn::loc::init();
    vorn::ID32 saved_primary = vorn::loc::get_primary(), saved_language = vorn::loc::get_language();
    CoreVM t;
    using vorn::test::ArgumentSweep;
    // A list of one number is no vector, quaternion, number or text, so each swap aborts.
    const ArgumentSweep calls[] = {
        {"Math.rotate_by_quat", {"[1, 0, 0]", "[0, 0, 0, 1]"}},
        {"Math.quat_from_euler", {"[0, 0, 1]"}},
        {"Math.quat_from_to", {"[1, 0, 0]", "[0, 1, 0]"}},
        {"Math.quat_mul", {"[0, 0, 0, 1]", "[0, 0, 1, 0]"}},
        {"Math.quat_inverse", {"[0, 0, 0, 1]"}},
        {"Math.look_rotation", {"[0, 0, 1]", "[0, 1, 0]"}},
        {"Math.rotate", {"[1, 0, 0]", "[0, 0, 1]", "90"}},
        {"Math.slerp", {"[0, 0, 0, 1]", "[0, 0, 1, 0]", "0.5"}},
        {"Str.strip_markup", {"\"a\""}},
        {"Str.icons_apply", {"\"a\""}},
        {"Str.upper", {"\"a\""}},
        {"Str.lower", {"\"A\""}},
        {"Str.wrap", {"\"a b\"", "1"}},
        {"Str.path_normalize", {"\"a//b\""}},
        {"Str.compare_", {"\"a\"", "\"b\""}},
        {"Str.compare_natural_", {"\"a\"", "\"b\""}},
        {"Loc.set_primary", {"\"sw_en\""}},
        {"Loc.set_language", {"\"sw_en\""}},
        {"Loc.add", {"\"sw_en\"", "\"ui\"", "\"k\"", "\"text\""}},
        {"Loc.add_plural", {"\"sw_en\"", "\"ui\"", "\"n\"", "[\"one\", \"many\"]"}},
        {"Loc.has", {"\"sw_en\"", "\"ui\"", "\"k\""}},
        {"Loc.get", {"\"sw_en\"", "\"ui\"", "\"k\""}},
        {"Loc.get", {"\"ui\"", "\"k\""}},
        {"Loc.get_plural", {"\"sw_en\"", "\"ui\"", "\"n\"", "2"}},
    };
    for (const ArgumentSweep& c : calls) check_argument_sweep(kSuite, t, c, "[1]");
    const std::pair<const char*, const char*> rows[] = {
        {"Str.wrap(\"a b\", 0/0)", "!width must be a number."},
        {"Loc.add_plural(\"sw_en\", \"ui\", \"bad\", \"one\")", "!plural forms must be a list of strings."},
        {"Str.upper(\"\")", ""},
        {"Str.lower(\"\")", ""},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(std::string("return ") + r.first);
      EXPECT(std::string(r.first) + " -> " + r.second + " (got " + got + ")", got == r.second);
    }
    vorn::loc::set_primary(saved_primary);
    vorn::loc::set_language(saved_language);
    if (own) vorn::loc::shutdown();
  });

  vorn::test::register_test("script.core", "Loc tables", [] {
    bool own = !vorn::loc::initialized();
    if (own) vorn::loc::init();
    vorn::ID32 saved_primary = vorn::loc::get_primary(), saved_language = vorn::loc::get_language();
    const char* rule = nullptr;
    for (int i = 0; i < vorn::loc::kPluralFormCount; ++i)
      if (const char* text = vorn::loc::plural_form_text(i))
        if (strstr(text, "nplurals=2;plural=(n!=1);")) rule = text;
    CoreVM t;
    EXPECT("a two-form plural rule is registered", rule != nullptr);
    std::string setup = std::string(
                            "Loc.add_language_(\"sc_en\", \"") +
                        (rule ? rule : "") +
                        "\")\n"
                        "Loc.add_language_(\"sc_fr\", 0)\n"
                        "Loc.add(\"sc_en\", \"ui\", \"hello\", \"Hello\")\n"
                        "Loc.add(\"sc_fr\", \"ui\", \"hello\", \"Bonjour\")\n"
                        "Loc.add_plural(\"sc_en\", \"ui\", \"apples\", [\"one apple\", \"many apples\"])\n"
                        "Loc.set_primary(\"sc_en\")\n"
                        "Loc.set_language(\"sc_fr\")\n";
    EXPECT("languages and texts are added", t.eval(setup + "return 1") == "1");
    const std::pair<const char*, const char*> rows[] = {
        {"Loc.get(\"sc_en\", \"ui\", \"hello\")", "Hello"},
        {"Loc.get(\"ui\", \"hello\")", "Bonjour"},
        {"Loc.get(\"sc_fr\", \"ui\", \"apples\")", "one apple"},
        {"Loc.get(\"sc_en\", \"ui\", \"nothing\")", "MISSING.STRING"},
        {"[Loc.has(\"sc_en\", \"ui\", \"hello\"), Loc.has(\"sc_en\", \"ui\", \"nothing\"), "
         "Loc.has(\"sc_fr\", \"ui\", \"apples\")]",
         "[true, false, false]"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", 1)", "one apple"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", 5)", "many apples"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", 1.9)", "one apple"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", 0/0)", "many apples"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", 1e12)", "many apples"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"apples\", -1e12)", "many apples"},
        {"Loc.get_plural(\"sc_en\", \"ui\", \"nothing\", 2)", "MISSING.STRING"},
        {"Loc.get_language()", "sc_fr"},
        {"Loc.get_primary() is Num && Loc.get_primary() != 0", "true"},
        {"Loc.add_plural(\"sc_en\", \"ui\", \"bad\", [\"one\", 2])", "!plural forms must be a list of strings."},
        {"Loc.get(1, \"ui\", \"hello\")", "!language must be a string."},
    };
    for (const auto& r : rows) {
      std::string got = t.eval(std::string("return ") + r.first);
      EXPECT(r.first, got == r.second);
      if (got != r.second) spdlog::error("  got `{}`\n", got);
    }
    // A plugin may set a language by an id that no text names.
    vorn::loc::set_language(0);
    std::string unnamed = t.eval("return Loc.get_language()");
    EXPECT("a language no text names reads null (got " + unnamed + ")", unnamed == "null");
    vorn::loc::set_primary(saved_primary);
    vorn::loc::set_language(saved_language);
    if (own) vorn::loc::shutdown();
  });
}
VORN_TEST_REGISTRAR(register_math);

}  // namespace

}}  // namespace VORN_UNIT
