// Script suite of Profiler: zones opened from scripts in frames driven here, and queries whose
// rows are read back from the result block and the query row.

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.profiler");

namespace {

using namespace vorn;
using namespace vorn::script::core_tests;

constexpr const char kProfilerQueryBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"name\" type = \"id32\" }\n"
    "    { name = \"lane\" type = \"id32\" }\n"
    "    { name = \"match\" type = \"id32\" }\n"
    "    { name = \"frames\" type = \"number\" default = 1 }\n"
    "    { name = \"depth\" type = \"number\" default = 2 }\n"
    "    { name = \"limit\" type = \"number\" default = 256 }\n"
    "    { name = \"found\" type = \"number\" default = -1 }\n"
    "    { name = \"truncated\" type = \"boolean\" default = false }\n"
    "    { name = \"scanned\" type = \"number\" default = -1 }\n"
    "  ]\n"
    "}\n";

// A query row without "match": names are matched by containment.
constexpr const char kProfilerBareQueryBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"name\" type = \"id32\" }\n"
    "    { name = \"frames\" type = \"number\" default = 1 }\n"
    "    { name = \"found\" type = \"number\" default = -1 }\n"
    "  ]\n"
    "}\n";

struct ProfilerRowCase {
  const char* name;
  const char* filter;
  const char* match;  // null: field left at 0
  const char* lane;   // null: field left at 0
  double frames, depth, limit;
  double found;
  bool truncated;
  double scanned;
  const char* names;  // "name:depth" of each row, space-separated
};

double profq_num(vorn::blocks::BlockStruct b, vorn::blocks::BlockInstance x, const char* field) {
  i32 f = vorn::blocks::get_field_index(b, core::id32(field));
  f64 n = NAN;
  return f >= 0 && vorn::blocks::scalar_number(vorn::blocks::field_value(b, x, f), &n) ? n : NAN;
}

std::string profq_rows_text(vorn::blocks::BlockStruct out) {
  std::string text;
  i32 f_name = vorn::blocks::get_field_index(out, core::id32("name"));
  for (i32 i = 0; out && i < (i32)vorn::blocks::instance_count(out); ++i) {
    vorn::blocks::BlockInstance y = vorn::blocks::get_instance_at(out, i);
    ID32 id = vorn::blocks::field_value(out, y, f_name).as.id_32;
    const char* name = strings::find(id);
    text += fmt::format("{}{}:{}", text.empty() ? "" : " ", name ? name : "?", profq_num(out, y, "depth"));
  }
  return text;
}

void _vorn_test_register_script_profiler() {
  vorn::test::register_test("script.profiler", "zones and queries", [] {
    if (!vorn::blocks::initialized()) {
      EXPECT("the blocks store runs", false);
      return;
    }
    if (!profiler::initialized()) profiler::init_capture();
    bool was_recording = profiler::is_recording();
    CoreVM vm;
    const char* imports = "import \"vorn: profiler\" for Profiler\n";

    // Recording switch and clear through the script, seen by the capture.
    // Orphan pops are read on this thread's lane (an end its begins do not match): other
    // threads' pops move the process's count. The lane is looked up once under the capture lock
    // (a worker registering meanwhile grows the lane list).
    profiler::lock_capture();
    profiler::Lane* main_lane = profiler::lane_at(0);
    profiler::unlock_capture();
    auto unmatched = [main_lane] { return (i64)main_lane->ends.load() - (i64)main_lane->begins.load(); };
    const i64 orphans_before = unmatched();
    EXPECT("recording on", vm.run("prof_on", std::string(imports) + "Profiler.recording = true\nProfiler.clear()\n"
                                                                     "var On = Profiler.recording\nvar Count = Profiler.frame_count\n"));
    EXPECT("the capture records", profiler::is_recording() && vm.get("prof_on", "On") == "true");
    EXPECT("starting from a script leaves no orphan pop", unmatched() == orphans_before);
    EXPECT("clear drops the frames", vm.number("prof_on", "Count") == 0 && profiler::frame_count() == 0);

    // Frame 1 from a script: zone (begin(null)) > test.q.script. Frame 2 from C++:
    // outer > (inner > leaf), zone; frame 3: outer.
    const i64 orphans = unmatched();
    profiler::frame_begin();
    EXPECT("zones from a script", vm.run("prof_zones", std::string(imports) +
                                                           "Profiler.begin(null)\n"
                                                           "Profiler.begin(\"test.q.script\")\n"
                                                           "Profiler.end()\n"
                                                           "Profiler.end()\n"));
    profiler::frame_end();
    EXPECT("script zones nest with the traced calls around them", unmatched() == orphans);
    profiler::frame_begin();
    profiler::push("test.q.outer");
    profiler::push("test.q.inner");
    profiler::push("test.q.leaf");
    profiler::pop();
    profiler::pop();
    profiler::push("zone");
    profiler::pop();
    profiler::pop();
    profiler::frame_end();
    profiler::frame_begin();
    profiler::push("test.q.outer");
    profiler::pop();
    profiler::frame_end();
    EXPECT("three frames held", profiler::frame_count() == 3 && vm.eval("return Profiler.frame_count", imports) == "3");
    {
      // The spans left open for the VM to close after begin and end are script spans.
      vn::Array<profiler::Lane*> lanes(vn::default_allocator());
      profiler::snapshot_lanes(lanes);
      std::string kinds;
      for (profiler::Lane* lane : lanes)
        for (u32 i = 0; lane && i < lane->span_count.load(); ++i) {
          const profiler::Span* span = profiler::lane_span(lane, i);
          const char* name = span ? profiler::name_at(span->name) : nullptr;
          if (name && (std::string(name) == "Profiler metaclass.begin(_)" || std::string(name) == "Profiler metaclass.end()"))
            kinds += std::to_string(span->kind);
        }
      EXPECT("the traced begin and end calls' spans are script zones (kinds " + kinds + ")",
             kinds.size() >= 4 && kinds.find_first_not_of('1') == std::string::npos);
    }

    ID32 type = strings::add("vorn: test/profiler.query.block");
    if (!vorn::blocks::has_block(type)) vorn::blocks::define(type, kProfilerQueryBlock, sizeof(kProfilerQueryBlock) - 1);
    vorn::blocks::BlockStruct q = vorn::blocks::create(type);
    EXPECT("the query block", q != 0);
    if (!q) return;

    const ProfilerRowCase cases[] = {
        {"a zone and its subtree", "test.q.outer", "exact", nullptr, 1, 2, 256, 1, false, 1, "test.q.outer:0"},
        {"the first frame's zone with two levels", "test.q.outer", "exact", nullptr, 2, 2, 256, 5, false, 2,
         "test.q.outer:0 test.q.outer:0 test.q.inner:1 test.q.leaf:2 zone:1"},
        {"depth 1 leaves out the leaf", "test.q.outer", "exact", nullptr, 2, 1, 256, 4, false, 2,
         "test.q.outer:0 test.q.outer:0 test.q.inner:1 zone:1"},
        {"depth below 1 gives the matched zones only", "test.q.outer", "exact", nullptr, 2, -3, 256, 2, false, 2,
         "test.q.outer:0 test.q.outer:0"},
        {"the limit truncates", "test.q.outer", "exact", nullptr, 2, 2, 2, 2, true, 2, "test.q.outer:0 test.q.outer:0"},
        {"a limit below 1 is no limit", "test.q.o", "prefix", nullptr, 2, 2, 0, 5, false, 2,
         "test.q.outer:0 test.q.outer:0 test.q.inner:1 test.q.leaf:2 zone:1"},
        {"frames 0 still scans one", "test.q.outer", "exact", nullptr, 0, 2, 256, 1, false, 1, "test.q.outer:0"},
        {"more frames than held", "test.q.inner", "exact", nullptr, 50, 2, 256, 2, false, 3,
         "test.q.inner:0 test.q.leaf:1"},
        {"exact needs the whole name", "test.q", "exact", nullptr, 2, 2, 256, 0, false, 2, ""},
        {"an unknown match text contains", "q.lea", "nearly", nullptr, 2, 2, 256, 1, false, 2, "test.q.leaf:0"},
        {"a zone in C++ and begin(null) from a script", "zone", "exact", nullptr, 3, 0, 256, 2, false, 3,
         "zone:0 zone:0"},
        {"the script zone", "test.q.script", "exact", nullptr, 3, 2, 256, 3, false, 3,
         "test.q.script:0 Profiler metaclass.begin(_):1 Profiler metaclass.end():1"},
        {"a lane that is not there", "test.q.outer", "exact", "test no such lane", 2, 2, 256, 0, false, 2, ""},
        // Numbers past 32 bits clamp to its ends; a NaN takes the field's default.
        {"a limit past 2^31 is no limit", "test.q.o", "prefix", nullptr, 2, 2, 1e12, 5, false, 2,
         "test.q.outer:0 test.q.outer:0 test.q.inner:1 test.q.leaf:2 zone:1"},
        {"a depth below -2^31 gives the matched zones only", "test.q.outer", "exact", nullptr, 2, -1e12, 256, 2, false, 2,
         "test.q.outer:0 test.q.outer:0"},
        {"NaN frames scan one", "test.q.outer", "exact", nullptr, std::nan(""), 2, 256, 1, false, 1, "test.q.outer:0"},
        {"NaN depth takes two levels", "test.q.outer", "exact", nullptr, 2, std::nan(""), 256, 5, false, 2,
         "test.q.outer:0 test.q.outer:0 test.q.inner:1 test.q.leaf:2 zone:1"},
    };
    for (const ProfilerRowCase& c : cases) {
      vorn::blocks::BlockInstance x = vorn::blocks::add(q);
      auto field = [&](const char* n) { return vorn::blocks::get_field_index(q, core::id32(n)); };
      vorn::blocks::field_set<ID32>(q, x, field("name"), -1, strings::add(c.filter));
      if (c.match) vorn::blocks::field_set<ID32>(q, x, field("match"), -1, strings::add(c.match));
      if (c.lane) vorn::blocks::field_set<ID32>(q, x, field("lane"), -1, strings::add(c.lane));
      vorn::blocks::field_set<f64>(q, x, field("frames"), -1, c.frames);
      vorn::blocks::field_set<f64>(q, x, field("depth"), -1, c.depth);
      vorn::blocks::field_set<f64>(q, x, field("limit"), -1, c.limit);
      std::string got = vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)q, (u32)x), imports);
      vorn::blocks::BlockStruct out = (vorn::blocks::BlockStruct)atof(got.c_str());
      std::string rows = out ? profq_rows_text(out) : "";
      bool truncated = vorn::blocks::field_get<bool>(q, x, field("truncated"), -1);
      EXPECT(fmt::format("{} (rows `{}`, found {}, scanned {})", c.name, rows, profq_num(q, x, "found"),
                         profq_num(q, x, "scanned")),
             out != 0 && rows == c.names && profq_num(q, x, "found") == c.found && truncated == c.truncated &&
                 profq_num(q, x, "scanned") == c.scanned);
      vorn::blocks::remove(q, x);
    }

    // Each result field written when it is the row's first field too.
    for (const char* first : {"found", "truncated", "scanned"}) {
      const std::string text = fmt::format(
          "block = {{\n  fields = [\n    {{ name = \"{}\" type = \"{}\" default = {} }}\n"
          "    {{ name = \"name\" type = \"id32\" }}\n  ]\n}}\n",
          first, std::string(first) == "truncated" ? "boolean" : "number",
          std::string(first) == "truncated" ? "true" : "-1");
      ID32 first_type = strings::add(fmt::format("vorn: test/profiler.query.{}_first", first).c_str());
      if (!vorn::blocks::has_block(first_type)) vorn::blocks::define(first_type, text.data(), text.size());
      vorn::blocks::BlockStruct fq = vorn::blocks::create(first_type);
      vorn::blocks::BlockInstance x = fq ? vorn::blocks::add(fq) : 0;
      if (!x) {
        EXPECT(fmt::format("a row with {} first", first), false);
        continue;
      }
      vorn::blocks::field_set<ID32>(fq, x, vorn::blocks::get_field_index(fq, core::id32("name")), -1, strings::add("test.q.outer"));
      vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)fq, (u32)x), imports);
      const bool written = std::string(first) == "truncated"
                               ? !vorn::blocks::field_get<bool>(fq, x, 0, -1)
                               : profq_num(fq, x, first) == 1;
      EXPECT(fmt::format("{} is written as the row's first field", first), written);
      vorn::blocks::destroy(fq);
    }

    // The script zone opened inside the null zone, with the traced calls beside it.
    {
      vorn::blocks::BlockInstance x = vorn::blocks::add(q);
      auto field = [&](const char* n) { return vorn::blocks::get_field_index(q, core::id32(n)); };
      vorn::blocks::field_set<ID32>(q, x, field("name"), -1, strings::add("zone"));
      vorn::blocks::field_set<ID32>(q, x, field("match"), -1, strings::add("exact"));
      vorn::blocks::field_set<f64>(q, x, field("frames"), -1, 3);
      vorn::blocks::field_set<f64>(q, x, field("depth"), -1, 1);
      std::string got = vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)q, (u32)x), imports);
      vorn::blocks::BlockStruct out = (vorn::blocks::BlockStruct)atof(got.c_str());
      std::string rows = out ? profq_rows_text(out) : "";
      EXPECT("the script zone is a child of the null zone (rows " + rows + ")",
             rows.find("zone:0 Profiler metaclass.begin(_):1 Profiler metaclass.begin(_):1 test.q.script:1 "
                       "Profiler metaclass.end():1 Profiler metaclass.end():1") != std::string::npos);
      vorn::blocks::remove(q, x);
    }

    // Times: every row starts inside its frame, self is the zone minus its children.
    {
      vorn::blocks::BlockInstance x = vorn::blocks::add(q);
      vorn::blocks::field_set<ID32>(q, x, vorn::blocks::get_field_index(q, core::id32("name")), -1, strings::add("test.q.inner"));
      vorn::blocks::field_set<f64>(q, x, vorn::blocks::get_field_index(q, core::id32("frames")), -1, 2);
      std::string got = vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)q, (u32)x), imports);
      vorn::blocks::BlockStruct out = (vorn::blocks::BlockStruct)atof(got.c_str());
      EXPECT("the inner zone and its leaf", out && vorn::blocks::instance_count(out) == 2);
      if (out && vorn::blocks::instance_count(out) == 2) {
        vorn::blocks::BlockInstance inner = vorn::blocks::get_instance_at(out, 0), leaf = vorn::blocks::get_instance_at(out, 1);
        double d_inner = profq_num(out, inner, "duration"), d_leaf = profq_num(out, leaf, "duration");
        EXPECT("durations are ordered", d_inner >= d_leaf && d_leaf >= 0);
        EXPECT("self of the inner zone is its time minus the leaf",
               std::fabs(profq_num(out, inner, "self") - std::max(0.0, d_inner - d_leaf)) < 1e-6);
        EXPECT("a leaf's self is its duration", std::fabs(profq_num(out, leaf, "self") - d_leaf) < 1e-9);
        EXPECT("the leaf starts after the inner zone",
               profq_num(out, leaf, "t") >= profq_num(out, inner, "t") && profq_num(out, inner, "t") >= 0);
        EXPECT("rows name their frame", profq_num(out, inner, "frame") == (double)profiler::frame_at(1)->number);
      }
      vorn::blocks::remove(q, x);
    }

    // A row type without "match" (contains) and without the written-back fields it lacks.
    {
      ID32 bare_type = strings::add("vorn: test/profiler.bare.block");
      if (!vorn::blocks::has_block(bare_type)) vorn::blocks::define(bare_type, kProfilerBareQueryBlock, sizeof(kProfilerBareQueryBlock) - 1);
      vorn::blocks::BlockStruct bare = vorn::blocks::create(bare_type);
      vorn::blocks::BlockInstance x = bare ? vorn::blocks::add(bare) : 0;
      if (x) vorn::blocks::field_set<ID32>(bare, x, vorn::blocks::get_field_index(bare, core::id32("name")), -1, strings::add("q.out"));
      std::string got = vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)bare, (u32)x), imports);
      EXPECT("a bare row matches by containment in one frame", x && profq_num(bare, x, "found") == 1);
      vorn::blocks::destroy(bare);
    }

    struct ProfCase {
      const char* name;
      std::string body;
      const char* expect;
    };
    const ProfCase neutral[] = {
        {"a dead query block gives null", "return Profiler.query_(0, 0)", "null"},
        {"a dead instance gives null", fmt::format("return Profiler.query_({}, 9999)", (u32)q), "null"},
        {"current_name_ names the running method",
         "class ProfWho {\n static who() { Profiler.current_name_(0) }\n}\nreturn ProfWho.who()", "who()"},
        {"current_name_ past the stack is null", "return Profiler.current_name_(500)", "null"},
        {"a NaN depth aborts", "return Profiler.current_name_(0/0)", "!depth must be an integer."},
        {"a zone name must be text", "return Profiler.begin(3)", "!name must be a string."},
        {"current_name_ of a negative depth is null", "return Profiler.current_name_(-1)", "null"},
        {"a query block of text aborts", "return Profiler.query_(\"q\", 0)", "!block must be a number."},
        {"a query instance of text aborts", fmt::format("return Profiler.query_({}, \"x\")", (u32)q), "!instance must be a number."},
        {"the recording switch takes a bool", "return Profiler.recording = 1", "!recording must be a bool."},
        {"turning recording on while on keeps it on", "Profiler.recording = true\nreturn Profiler.recording", "true"},
        {"an error caught by try",
         "class ProfBad {\n static inner() { Profiler.begin(3) }\n static outer() { inner() }\n}\n"
         "return Fiber.new { ProfBad.outer() }.try()",
         "name must be a string."},
    };
    for (const ProfCase& c : neutral) {
      // An aborted call closes the zones of the methods it gave up, as a return would.
      const u16 depth = main_lane->depth;
      std::string got = vm.eval(c.body, imports);
      const u16 after = main_lane->depth;
      EXPECT(std::string(c.name) + " (got " + got + "), the lane back at depth " + std::to_string(depth) + " (" +
                 std::to_string(after) + ")",
             got == c.expect && after == depth);
    }

    // Paused: zones and queries do nothing, and the pausing call leaves no span open.
    u32 depth_before = main_lane->depth;
    vm.run("prof_off", std::string(imports) + "Profiler.recording = false\nProfiler.begin(\"test.q.paused\")\nProfiler.end()\n");
    EXPECT("pausing from a script leaves no span open", main_lane->depth == depth_before);
    vorn::blocks::BlockInstance x = vorn::blocks::add(q);
    vorn::blocks::field_set<ID32>(q, x, vorn::blocks::get_field_index(q, core::id32("name")), -1, strings::add("test.q.outer"));
    std::string got = vm.eval(fmt::format("return Profiler.query_({}, {})", (u32)q, (u32)x), imports);
    EXPECT("a paused profiler finds nothing", !profiler::is_recording() && profq_num(q, x, "found") == 0 &&
                                                  profq_num(q, x, "scanned") == 0);
    vorn::blocks::destroy(q);
    profiler::set_recording(true);
    profiler::clear();
    profiler::set_recording(was_recording);
  });

  vorn::test::register_test("script.profiler", "zones of a VM that is gone", [] {
    // A VM frees its method names with it: a query after that still reads the zones' names.
    if (!profiler::initialized()) profiler::init_capture();
    bool was_recording = profiler::is_recording();
    profiler::set_recording(true);
    profiler::frame_begin();
    {
      CoreVM gone;
      EXPECT("a method run while recording",
             gone.run("prof_gone", "class ProfGone {\n  static run() { 1 }\n}\nProfGone.run()\n"));
    }
    profiler::frame_end();
    vn::Array<profiler::QueryRow> rows(vn::default_allocator());
    profiler::ProfilerQuery q;
    q.name = "ProfGone.run()";
    q.match = profiler::QueryMatch::prefix;
    q.depth = 0;
    q.run(rows, nullptr, nullptr);
    std::string names;
    for (const profiler::QueryRow& r : rows) {
      const char* name = profiler::name_at(r.name);
      names += std::string(names.empty() ? "" : ", ") + (name ? name : "?");
    }
    EXPECT("the query finds the gone VM's method by its name (" + names + ")",
           rows.count == 1 && names.rfind("ProfGone.run()", 0) == 0);
    profiler::clear();
    profiler::set_recording(was_recording);
  });

  vorn::test::register_test("script.profiler", "a script tick's zone is closed after its call", [] {
    if (!profiler::initialized()) profiler::init_capture();
    bool was_recording = profiler::is_recording();
    profiler::set_recording(true);
    {
      CoreVM vm;
      auto open_depth = [] {
        vn::Array<profiler::Lane*> lanes(vn::default_allocator());
        profiler::snapshot_lanes(lanes);
        u32 depth = 0;
        for (profiler::Lane* lane : lanes) depth += lane ? lane->depth : 0;
        return depth;
      };
      EXPECT("an on-function and an after-function",
             vm.run("prof_tick", "var N = 0\nvar H = Frame.on(\"sim\", 0, Fn.new {|dt| N = N + 1 })\n"
                                 "var A = Frame.after(\"sim\", 0, Fn.new {|dt| N = N + 10 })\n"));
      // Depths are compared between two steps: the first also settles what earlier cases left open.
      profiler::frame_begin();
      step(0.1);
      const u32 before = open_depth();
      step(0.1);
      const u32 after = open_depth();
      profiler::frame_end();
      EXPECT("both ran twice and a step leaves no zone open (open " + std::to_string(before) + ", then " +
                 std::to_string(after) + ")",
             vm.number("prof_tick", "N") == 22 && after == before);
    }
    profiler::clear();
    profiler::set_recording(was_recording);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_profiler);

}}  // namespace VORN_UNIT
