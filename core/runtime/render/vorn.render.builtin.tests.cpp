// "render.builtin": the "render" suite's "builtin constants layout" case and its measure of the
// built-in library's blocks, on small libraries built in memory under a recording renderer, and
// the choice between the built-in library's two forms. The library the engine ships is checked
// by the case itself in the render test project's jobs (tools/render_suite.sh).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

VORN_TEST_SUITE("render.builtin");

namespace {

using namespace vorn;
using namespace vorn::render;
namespace rtest = vorn::render::test;
using rtest::FieldSpec;

// The fields of the renderer's ViewConstants, in order.
const std::vector<FieldSpec> kBuiltinViewFields = {
    {"mat4", "projection", 0},      {"mat4", "inverse_projection", 0}, {"mat4", "view", 0},
    {"mat4", "view_projection", 0}, {"mat4", "inverse_view", 0},       {"mat4", "prev_view", 0},
    {"mat4", "prev_projection", 0}, {"float4", "camera_position", 0},  {"float4", "region", 0},
    {"float4", "viewport", 0},      {"float2", "fov", 0},              {"float2", "near_far", 0},
    {"float4", "data", 4},          {"float2", "backbuffer_size", 0},  {"uint", "flags", 0},
};
const std::vector<FieldSpec> kBuiltinDrawCompact = {{"mat4", "world", 0}};
const std::vector<FieldSpec> kBuiltinDrawFull = {{"mat4", "mvp", 0}, {"mat4", "world", 0}, {"mat4", "normal", 0}};

std::vector<FieldSpec> builtin_fields_with(std::vector<FieldSpec> fields, std::initializer_list<FieldSpec> more,
                                           u64 drop = 0) {
  fields.resize(fields.size() - drop);
  fields.insert(fields.end(), more);
  return fields;
}

struct BuiltinBlockSpec {
  const char* name;
  std::vector<FieldSpec> fields;
  ID32 group = core::id32("Uniform");
};

// Puts a library of these blocks in place of the renderer's built-in one (none: no library).
void builtin_use_library(Renderer* r, const std::vector<BuiltinBlockSpec>* blocks) {
  vn::Allocator* a = r->_allocator;
  zede_library_free(a, vn::hash::get(r->_libs, kBuiltinLibrary, (ZEDELibrary*)nullptr));
  vn::hash::remove(r->_libs, kBuiltinLibrary);
  if (!blocks) return;
  ZEDELibrary* lib = rtest::new_library(a, kBuiltinLibrary);
  for (const BuiltinBlockSpec& b : *blocks) rtest::add_block(a, lib, b.name, b.fields.data(), b.fields.size(), b.group);
  vn::hash::set(r->_libs, kBuiltinLibrary, lib);
}

void packed_end_case() {
  struct Row {
    const char* description;
    std::vector<BuiltinBlockSpec> blocks;
    bool no_library;
    const char* block;
    i32 expected;
    const char* error;  // an error line that must be logged, or null for none
  };
  const Row rows[] = {
      {"the ViewConstants fields end at 588", {{"View", kBuiltinViewFields}}, false, "View", 588, nullptr},
      {"without flags they end at 584",
       {{"View", builtin_fields_with(kBuiltinViewFields, {}, 1)}},
       false,
       "View",
       584,
       nullptr},
      {"one uint more ends at 592",
       {{"View", builtin_fields_with(kBuiltinViewFields, {{"uint", "more", 0}})}},
       false,
       "View",
       592,
       nullptr},
      {"a float4 after a float starts at 16", {{"B", {{"float", "a", 0}, {"float4", "b", 0}}}}, false, "B", 32, nullptr},
      {"a float2 after a float starts at 8", {{"B", {{"float", "a", 0}, {"float2", "b", 0}}}}, false, "B", 16, nullptr},
      {"the end is not rounded to 16", {{"B", {{"mat4", "m", 0}, {"float", "f", 0}}}}, false, "B", 68, nullptr},
      {"the compact draw constants end at 64", {{"Draw", kBuiltinDrawCompact}}, false, "Draw", 64, nullptr},
      {"the full draw constants end at 192", {{"Draw", kBuiltinDrawFull}}, false, "Draw", 192, nullptr},
      {"of two View blocks the later counts",
       {{"View", kBuiltinViewFields}, {"Draw", kBuiltinDrawCompact}, {"View", {{"mat4", "only", 0}}}},
       false,
       "View",
       64,
       nullptr},
      {"of two View blocks the later counts, either way",
       {{"View", {{"mat4", "only", 0}}}, {"View", kBuiltinViewFields}},
       false,
       "View",
       588,
       nullptr},
      {"an empty uniform list gives -1", {{"View", {}}}, false, "View", -1, nullptr},
      {"no uniform list gives -1", {{"View", {{"image2D", "tex", 0}}, core::id32("Image")}}, false, "View", -1, nullptr},
      {"no block of that name gives -1", {{"Draw", kBuiltinDrawCompact}}, false, "View", -1, nullptr},
      {"a library without blocks gives -1", {}, false, "View", -1, nullptr},
      {"no built-in library gives -1", {}, true, "View", -1, nullptr},
      {"a float3 field has no layout",
       {{"View", {{"mat4", "m", 0}, {"float3", "camera", 0}, {"float", "f", 0}}}},
       false,
       "View",
       -1,
       "builtin `View` field `camera` has a type the layout cannot express"},
      {"an image field has no layout",
       {{"Draw", {{"mat4", "world", 0}, {"image2D", "tex", 0}}}},
       false,
       "Draw",
       -1,
       "builtin `Draw` field `tex` has a type the layout cannot express"},
      {"a field without a name is named <unknown>",
       {{"View", {{"mat4", "m", 0}, {"sampler", nullptr, 0}}}},
       false,
       "View",
       -1,
       "builtin `View` field `<unknown>` has a type"},
  };
  rtest::RecordingRenderer rr(false);
  for (const Row& row : rows) {
    builtin_use_library(rr.r, row.no_library ? nullptr : &row.blocks);
    i32 end = 0;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      end = suite::builtin_block_packed_end(rr.r, core::hash_32(row.block, (u32)strlen(row.block)));
      bool logged = row.error ? log.has(row.error) : !log.has("vorn / render / tests / ");
      EXPECT(std::string(row.description) + ": the error line", logged);
    }
    EXPECT(std::string(row.description) + ": " + std::to_string(end), end == row.expected);
  }
  EXPECT("no renderer gives -1", suite::builtin_block_packed_end(nullptr, core::id32("View")) == -1);
}

void size_matches_case() {
  struct Row {
    i32 packed_end, expected;
    bool matches;
  } rows[] = {
      {588, 588, true},  {586, 588, true},  {585, 588, true},  {584, 588, false}, {589, 588, false},
      {592, 588, false}, {61, 64, true},    {64, 64, true},    {65, 64, false},   {64, 192, false},
      {192, 192, true},  {190, 192, true},  {0, 0, false},     {-1, 0, false},    {-3, 0, false},
  };
  for (const Row& row : rows)
    EXPECT("constants_size_matches(" + std::to_string(row.packed_end) + ", " + std::to_string(row.expected) + ")",
           suite::constants_size_matches(row.packed_end, row.expected) == row.matches);
}

// The case run in a runner of its own: what it passed and failed, its lines and the error log.
struct BuiltinCaseRun {
  i32 passed = 0, failed = 0;
  std::string lines, logged;
};

BuiltinCaseRun builtin_run_case(Renderer* r) {
  BuiltinCaseRun out;
  vorn::test::LogCapture log(spdlog::level::err);
  {
    vorn::test::Sandbox sandbox;
    vorn::test::register_test("render", "builtin constants layout", [r] { suite::builtin_constants_case(r); });
    vorn::test::run("render");
    out.passed = vorn::test::last_passed();
    out.failed = vorn::test::last_failed();
    for (i32 i = 0; i < vorn::test::line_count(); ++i) out.lines += std::string(vorn::test::line(i)) + "\n";
  }
  out.logged = log.text();
  return out;
}

void layout_case() {
  struct Row {
    const char* description;
    std::vector<BuiltinBlockSpec> blocks;
    bool full_draw_constants;
    i32 passed;
    std::vector<const char*> failed;  // descriptions of the failed checks
    const char* line;                 // a line the case logs, or null for none
  };
  const Row rows[] = {
      {"compact Draw, flag off", {{"View", kBuiltinViewFields}, {"Draw", kBuiltinDrawCompact}}, false, 4, {}, nullptr},
      {"full Draw, flag on", {{"View", kBuiltinViewFields}, {"Draw", kBuiltinDrawFull}}, true, 4, {}, nullptr},
      {"compact Draw, flag on",
       {{"View", kBuiltinViewFields}, {"Draw", kBuiltinDrawCompact}},
       true,
       3,
       {"builtins/Draw matches DrawConstants"},
       "`input Draw` fields end at 64 bytes but the draw constants are 192. they must declare the same fields in the "
       "same order"},
      {"full Draw, flag off",
       {{"View", kBuiltinViewFields}, {"Draw", kBuiltinDrawFull}},
       false,
       3,
       {"builtins/Draw matches DrawConstants"},
       "`input Draw` fields end at 192 bytes but the draw constants are 64."},
      {"a View field too many",
       {{"View", builtin_fields_with(kBuiltinViewFields, {{"uint", "more", 0}})}, {"Draw", kBuiltinDrawCompact}},
       false,
       3,
       {"builtins/View matches ViewConstants"},
       "`input View` fields end at 592 bytes but ViewConstants is 588. they must declare the same fields in the same "
       "order"},
      {"no View block",
       {{"Draw", kBuiltinDrawCompact}},
       false,
       2,
       {"builtins/View block found", "builtins/View matches ViewConstants"},
       nullptr},
      {"a View field without layout",
       {{"View", builtin_fields_with(kBuiltinViewFields, {{"float3", "up", 0}})}, {"Draw", kBuiltinDrawCompact}},
       false,
       2,
       {"builtins/View block found", "builtins/View matches ViewConstants"},
       "builtin `View` field `up` has a type the layout cannot express"},
      {"no library", {}, false, 0, {"builtins/View block found", "builtins/Draw block found"}, nullptr},
  };
  rtest::RecordingRenderer rr(false);
  const bool saved_flag = rr.r->_pass_full_draw_constants;
  for (const Row& row : rows) {
    builtin_use_library(rr.r, row.blocks.empty() ? nullptr : &row.blocks);
    rr.r->_pass_full_draw_constants = row.full_draw_constants;
    BuiltinCaseRun run = builtin_run_case(rr.r);
    std::string d = row.description;
    EXPECT(d + ": passed checks", run.passed == row.passed);
    EXPECT(d + ": failed checks", run.failed == 4 - row.passed);
    bool named = true;
    for (const char* f : row.failed) named = named && run.lines.find(std::string("FAIL  ") + f) != std::string::npos;
    EXPECT(d + ": the failed checks by name", named);
    bool no_size_line = run.logged.find("fields end at") == std::string::npos;
    EXPECT(d + ": the logged line", row.line ? run.logged.find(row.line) != std::string::npos : no_size_line);
    if (row.line && std::strstr(row.line, "has a type")) EXPECT(d + ": no size line after a type error", no_size_line);
  }
  rr.r->_pass_full_draw_constants = saved_flag;
}

void forms_case() {
  constexpr ID32 kOther = core::id32("vorn: shader/other");
  struct Row {
    bool full;
    ID32 asset, expected;
  } rows[] = {
      {false, kBuiltinLibrary, kBuiltinLibrary}, {false, kBuiltinFullLibrary, 0}, {false, kOther, kOther},
      {true, kBuiltinLibrary, 0},               {true, kBuiltinFullLibrary, kBuiltinLibrary}, {true, kOther, kOther},
  };
  rtest::RecordingRenderer rr(false);
  const bool saved_flag = rr.r->_pass_full_draw_constants;
  for (const Row& row : rows) {
    rr.r->_pass_full_draw_constants = row.full;
    EXPECT(std::string("library_table_id, full draw constants ") + (row.full ? "on" : "off") + ", asset " +
               std::to_string(row.asset),
           library_table_id(rr.r, row.asset) == row.expected);
  }
  rr.r->_pass_full_draw_constants = saved_flag;
  EXPECT("without a renderer the compact form is the built-in library",
         library_table_id(nullptr, kBuiltinLibrary) == kBuiltinLibrary && library_table_id(nullptr, kBuiltinFullLibrary) == 0);
}

}  // namespace

void _vorn_test_register_render_builtin() {
  vorn::test::register_test("render.builtin", "packed end", packed_end_case);
  vorn::test::register_test("render.builtin", "size matches", size_matches_case);
  vorn::test::register_test("render.builtin", "layout case", layout_case);
  vorn::test::register_test("render.builtin", "library forms", forms_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_builtin);
