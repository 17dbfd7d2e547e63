// "render.builtin": the "render" suite's "builtin constants layout" case and its measure of the
// built-in library's blocks, on small libraries built in memory under a recording renderer; the
// choice between the built-in library's two forms; and the engine's own library, compiled here
// from its sources in core/runtime/render/shaders as the build compiles them: the case on it,
// the constant rows the renderer writes through it, the programs of the engine's bases against
// their vertex formats, the texture reads of the sprite basis's plain fragment stages, and the refusal of a cut library file. "render.gl.builtin" draws with
// its solid functions on a real OpenGL context (tools/xvfb_suite.sh).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/vn/vorn.vn.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.builtin");

namespace {

using namespace vorn;
using namespace vorn::render;
namespace rtest = vorn::render::test;
using rtest::BuiltinBasisRow;
using rtest::builtin_basis_rows;
using rtest::builtin_format_attributes;
using rtest::builtin_function;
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

// ---------------------------------------------------------------------------
// The engine's library

// Defines the form as the renderer's built-in library; false when it is refused.
bool builtin_define_form(const char* form) {
  std::vector<uint8_t> bytes = rtest::builtin_form_bytes(form);
  return !bytes.empty() && define_zede_library(kBuiltinLibrary, bytes.data(), (i32)bytes.size());
}

struct BuiltinForm {
  const char* form;
  bool full;
};
constexpr BuiltinForm kBuiltinForms[] = {{"builtin", false}, {"builtin_full", true}};

void engine_library_case() {
  for (const BuiltinForm& row : kBuiltinForms) {
    const std::string d = row.form;
    rtest::RecordingRenderer rr(false);
    const emslc::CompileResult& compiled = rtest::builtin_compiled(row.form);
    bool every_target = compiled.status == 0 && compiled.targets.size() == rtest::builtin_targets().size();
    for (const emslc::TargetResult& t : compiled.targets) {
      every_target = every_target && !t.functions.empty();
      // wgsl binds no image arrays: the font fragments have no form there.
      for (const emslc::SkippedFunction& k : t.skipped)
        every_target = every_target && t.target == "wgsl" && k.requirement == "image_arrays";
      for (const emslc::FunctionOutput& f : t.functions) every_target = every_target && !f.failed();
      for (const emslc::Diagnostic& diag : t.diagnostics) every_target = every_target && (i32)diag.severity > 2;
    }
    EXPECT(d + ": every function compiles for every target without an error or warning", every_target);
    EXPECT(d + ": compiling again gives the same bytes", rtest::builtin_compile(row.form).library == compiled.library);
    EXPECT(d + ": the form defines a library", builtin_define_form(row.form));
    rr.r->_pass_full_draw_constants = row.full;
    BuiltinCaseRun run = builtin_run_case(rr.r);
    EXPECT(d + ": the case passes with the setting it serves", run.passed == 4 && run.failed == 0);
    rr.r->_pass_full_draw_constants = !row.full;
    run = builtin_run_case(rr.r);
    EXPECT(d + ": with the other setting only the Draw size fails",
           run.passed == 3 && run.failed == 1 && run.lines.find("FAIL  builtins/Draw matches DrawConstants") != std::string::npos);
    const ZEDELibrary* lib = zede_library(kBuiltinLibrary);
    const ZEDEBackend* glsl = lib ? vn::hash::get(lib->backends, core::id32("glsl.450"), (ZEDEBackend*)nullptr) : nullptr;
    EXPECT(d + ": a GLSL vertex and fragment function to fall back to",
           glsl && vn::hash::has(glsl->functions, core::id32("solid_vertex")) &&
               vn::hash::has(glsl->functions, core::id32("solid_fragment")));
  }
}

// Column-major 4x4 product, as the shaders multiply.
float4x4 builtin_mul(const float4x4& a, const float4x4& b) {
  float4x4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) out.m[c][r] += a.m[k][r] * b.m[c][k];
  return out;
}

bool builtin_near(const float4x4& a, const float4x4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::fabs(a.m[c][r] - b.m[c][r]) > 1e-5f) return false;
  return true;
}

// The bytes of a field in row `row` of an input buffer on the recording device; null when the
// buffer or field is missing.
const u8* builtin_row_field(backend::DeviceRecording& device, InputBuffer buffer, i32 row, const char* full_name) {
  auto* store = device.input_store(buffer);
  if (!store || row < 0 || row >= store->N) return nullptr;
  const InputField f = get_var(store->vars, core::hash_32(full_name, (u32)strlen(full_name)));
  if (f.type == MaterialInputType::invalid) return nullptr;
  return store->ring.source.items + (i64)row * store->stride + f.offset;
}

float4x4 builtin_matrix_at(const u8* at) {
  float4x4 m{};
  if (at) memcpy(&m, at, sizeof m);
  return m;
}

void constant_rows_case() {
  using internal::ViewConstants;
  struct FieldAt {
    const char* name;
    i32 offset;
  };
  const FieldAt view_fields[] = {
      {"view.projection", offsetof(ViewConstants, projection)},
      {"view.inverse_projection", offsetof(ViewConstants, inverse_projection)},
      {"view.view", offsetof(ViewConstants, view)},
      {"view.view_projection", offsetof(ViewConstants, view_projection)},
      {"view.inverse_view", offsetof(ViewConstants, inverse_view)},
      {"view.prev_view", offsetof(ViewConstants, prev_view)},
      {"view.prev_projection", offsetof(ViewConstants, prev_projection)},
      {"view.camera_position", offsetof(ViewConstants, camera_position)},
      {"view.region", offsetof(ViewConstants, region)},
      {"view.viewport", offsetof(ViewConstants, viewport)},
      {"view.fov", offsetof(ViewConstants, fov)},
      {"view.near_far", offsetof(ViewConstants, near_far)},
      {"view.data", offsetof(ViewConstants, data)},
      {"view.backbuffer_size", offsetof(ViewConstants, backbuffer_size)},
      {"view.flags", offsetof(ViewConstants, flags)},
  };
  for (const BuiltinForm& form : kBuiltinForms) {
    const std::string d = form.form;
    rtest::GeoFixture geo;
    Renderer* r = geo.f.r;
    r->_pass_full_draw_constants = form.full;
    EXPECT(d + ": the form defines a library", builtin_define_form(form.form));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      ready(r);
      EXPECT(d + ": ready finds the library for every ring", !log.has("failed to find"));
    }
    ConstantRing* draw_ring = draw_constants();
    ConstantRing* view_ring = view_constants();
    const bool rings = draw_ring && view_ring && frame_constants() && draw_ring->buffers.count && draw_ring->buffers.items[0] &&
                       view_ring->buffers.count && view_ring->buffers.items[0] && frame_constants()->buffers.count &&
                       frame_constants()->buffers.items[0];
    EXPECT(d + ": the draw, view and frame rings have buffers", rings);
    if (!rings) continue;

    // The renderer's own layout of the rows against the records it copies into them.
    auto* view_store = geo.f.device.input_store(view_ring->buffers.items[0]);
    bool view_fields_agree = view_store != nullptr;
    for (const FieldAt& f : view_fields) {
      InputField got = view_store ? get_var(view_store->vars, core::hash_32(f.name, (u32)strlen(f.name))) : InputField{};
      view_fields_agree = view_fields_agree && got.type != MaterialInputType::invalid && got.offset == f.offset;
    }
    EXPECT(d + ": every View field sits where ViewConstants has it", view_fields_agree);
    auto* frame_store = geo.f.device.input_store(frame_constants()->buffers.items[0]);
    EXPECT(d + ": Frame has a float time and a uint index",
           frame_store && get_var(frame_store->vars, kFrameFieldTime).type == MaterialInputType::float1 &&
               get_var(frame_store->vars, kFrameFieldIndex).type == MaterialInputType::uint1);

    // Three draws encoded in gather order: their rows of the draw ring hold their matrices.
    RenderPath path = create_path();
    RenderLayerDesc ld{};
    ld.label = rtest::geo_id("builtin rows layer");
    ld.sort = (u32)SortType::none;
    ld.dest.region[2] = ld.dest.region[3] = 1;
    ld.dest.color[0].target_name = core::id32("screen");
    ld.dest.color[0].load_action = (u32)LoadAction::clear;
    ld.dest.color[0].store_action = (u32)StoreAction::store;
    path_add_render_layer(path, core::id32("opaque"), ld, nullptr, nullptr);
    PathLayer* layer = path_layers(path)->items[path_layers(path)->count - 1];
    std::vector<Geometry> list;
    for (int i = 0; i < 3; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, geo.plain, 3);
      Vertices v = geometry::get_vertices(g);
      vertices_set_buffer(v, 0, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
      vertices_set_buffer(v, 1, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
      geometry::set_world(g, rtest::geo_translation((f32)i + 1, 2, -3));
      const GeometryData* gd = geometry::data(g);
      vn::array::push(layer->items, DrawItem{0, 0, gd->material, nullptr, gd->world.m[3][2], g});
      list.push_back(g);
    }
    RenderViewData view = default_render_view();
    view.target = core::id32("screen");
    view.region[2] = view.region[3] = 1;
    view.near_plane = 0.1f;
    view.far_plane = 100.0f;
    make_perspective(view.projection, 60.0f, 1.5f, 0.1f, 100.0f);
    view.view = rtest::geo_translation(0, 0, -4);
    layer->submit(r->_frame_queue, layer, &view);
    backend::queue_submit(&geo.f.device, r->_frame_queue);

    const InputBuffer draw_buffer = draw_ring->buffers.items[0];
    const float4x4 vp = builtin_matrix_at(builtin_row_field(geo.f.device, view_ring->buffers.items[0], 0, "view.view_projection"));
    EXPECT(d + ": the view row holds the view-projection",
           builtin_near(vp, builtin_mul(view.projection, view.view)));
    bool worlds = true, mvps = true, normals = true;
    for (int i = 0; i < 3; ++i) {
      const float4x4 world = rtest::geo_translation((f32)i + 1, 2, -3);
      worlds = worlds && builtin_near(builtin_matrix_at(builtin_row_field(geo.f.device, draw_buffer, i, "draw.world")), world);
      if (!form.full) continue;
      mvps = mvps && builtin_near(builtin_matrix_at(builtin_row_field(geo.f.device, draw_buffer, i, "draw.mvp")),
                                  builtin_mul(vp, world));
      normals = normals && builtin_near(builtin_matrix_at(builtin_row_field(geo.f.device, draw_buffer, i, "draw.normal")),
                                        rtest::geo_identity());
    }
    EXPECT(d + ": each draw's row holds its world matrix", worlds);
    if (form.full) EXPECT(d + ": each draw's row holds its model-view-projection and normal matrix", mvps && normals);
    for (Geometry g : list) geometry::destroy(g);
    destroy_path(path);
  }
}

// ---------------------------------------------------------------------------
// The engine's bases against their vertex formats

// The names of the `v_in_` inputs a GLSL program declares, in order.
std::vector<std::string> builtin_vertex_inputs(const std::string& code) {
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = code.find(" v_in_", at)) != std::string::npos) {
    const size_t line = code.rfind('\n', at) + 1;
    const size_t end = code.find(';', at);
    const std::string head = code.substr(line, at - line);
    at += 6;
    if (end == std::string::npos || (head.find("in ") != 0 && head.find(" in ") == std::string::npos)) continue;
    names.push_back(code.substr(at, end - at));
  }
  return names;
}

std::string builtin_join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

void engine_bases_case() {
  const std::vector<BuiltinBasisRow> rows = builtin_basis_rows();
  const auto formats = builtin_format_attributes();
  EXPECT("the engine module holds basis rows", !rows.empty());
  const emslc::glsl::Target vulkan = emslc::glsl::parse_target("glsl.450.vulkan");
  for (const BuiltinForm& form : kBuiltinForms) {
    const emslc::CompileResult& compiled = rtest::builtin_compiled(form.form);
    for (const BuiltinBasisRow& row : rows) {
      const std::string d = std::string(form.form) + " " + row.file;
      auto format = formats.find(row.format);
      EXPECT(d + ": its vertex format `" + row.format + "` is in the render setup", format != formats.end());
      const emslc::FunctionOutput* vs = builtin_function(compiled, "glsl.450", row.vertex);
      const std::vector<std::string> inputs = vs ? builtin_vertex_inputs(vs->code) : std::vector<std::string>{};
      EXPECT(d + ": the vertex inputs " + builtin_join(inputs) + " are the format's attributes",
             vs && format != formats.end() && inputs == format->second);
      const emslc::FunctionOutput* vk_vs = builtin_function(compiled, "glsl.450.vulkan", row.vertex);
      const emslc::FunctionOutput* vk_fs = builtin_function(compiled, "glsl.450.vulkan", row.fragment);
      const std::string link = vk_vs && vk_fs ? emslc::glsl::link_stages(vulkan, vk_vs->code, vk_fs->code) : "missing";
      EXPECT(d + ": the Vulkan programs link" + (link.empty() ? "" : ": " + link), link.empty());
      std::string message;
      const bool valid = vk_vs && vk_fs && emslc::glsl::testing::spirv_valid(vk_vs->spirv, false, message) &&
                         emslc::glsl::testing::spirv_valid(vk_fs->spirv, false, message);
      EXPECT(d + ": their SPIR-V passes spirv-val" + (message.empty() ? "" : ": " + message), valid);
    }
  }
}

// The calls of `name` in a program: the whole word, then "(" after any spaces ("if" counts its
// branches).
i32 builtin_calls(const std::string& code, const std::string& name) {
  auto word = [](char c) { return std::isalnum((unsigned char)c) || c == '_'; };
  i32 n = 0;
  for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
    size_t end = at + name.size();
    while (end < code.size() && code[end] == ' ') ++end;
    n += (at == 0 || !word(code[at - 1])) && end < code.size() && code[end] == '(' ? 1 : 0;
  }
  return n;
}

// The sprite basis's plain alts, one a blend and sampling: each takes the fragment stage of its
// sampling and links with the plain vertex stage, and on both GLSL targets (OpenGL, Vulkan) the
// plain stage reads its image once through the sampler, with no branch and none of the pixelated
// work (the image's size, a level-0 read, the derivative), which the pixelated stages keep.
void sprite_fragments_case() {
  struct Reads {
    const char* function;
    i32 texture, texture_lod, texture_size, fwidth, branches;
  };
  const Reads kReads[] = {{"sprite_plain_fragment", 1, 0, 0, 0, 0},
                          {"sprite_pixelated_fragment", 0, 1, 1, 0, 0},
                          {"sprite_pixelated_aa_fragment", 0, 1, 1, 1, 0}};
  const std::string text = rtest::builtin_read_file(rtest::builtin_assets_folder() + "/material_basis/sprite.basis.vn");
  VNParser vn(core::id32("sprite basis row"), text.c_str(), text.size());
  const VNNode& alts = vn.root["alts"];
  std::map<std::string, std::pair<std::string, std::string>> stages;  // alt: vertex, fragment
  for (i32 i = 0; alts.is_list() && i < alts.list_count(); ++i) {
    const VNNode& shaders = alts[i]["shaders"];
    if (!shaders["fragment"]["function"].is_string()) continue;
    stages[alts[i]["name"].as_string()] = {shaders["vertex"]["function"].as_string(),
                                           shaders["fragment"]["function"].as_string()};
  }
  const std::pair<const char*, const char*> kSamplings[] = {
      {"plain", "sprite_plain_fragment"}, {"pixelated", "sprite_pixelated_fragment"},
      {"pixelated_aa", "sprite_pixelated_aa_fragment"}};
  const emslc::glsl::Target vulkan = emslc::glsl::parse_target("glsl.450.vulkan");
  const emslc::CompileResult& compiled = rtest::builtin_compiled("builtin");
  for (const char* blend : {"", "additive_", "alpha_premultiplied_"})
    for (const auto& [sampling, fragment] : kSamplings) {
      const std::string alt = std::string(blend) + sampling;
      auto it = stages.find(alt);
      EXPECT("sprite alt " + alt + " draws with " + fragment,
             it != stages.end() && it->second.first == "sprite_vertex" && it->second.second == fragment);
      if (it == stages.end()) continue;
      for (const char* variant : {"", ".instanced"}) {
        const emslc::FunctionOutput* vs = builtin_function(compiled, "glsl.450.vulkan", it->second.first + variant);
        const emslc::FunctionOutput* fs = builtin_function(compiled, "glsl.450.vulkan", it->second.second + variant);
        const std::string link = vs && fs ? emslc::glsl::link_stages(vulkan, vs->code, fs->code) : "missing";
        EXPECT("sprite alt " + alt + variant + ": its stages link" + (link.empty() ? "" : ": " + link), link.empty());
      }
    }
  for (const char* target : {"glsl.450", "glsl.450.vulkan"})
    for (const Reads& want : kReads)
      for (const char* variant : {"", ".instanced"}) {
        const std::string name = std::string(want.function) + variant;
        const emslc::FunctionOutput* fs = builtin_function(compiled, target, name);
        const std::string code = fs ? fs->code : "";
        const i32 got[5] = {builtin_calls(code, "texture"), builtin_calls(code, "textureLod"),
                            builtin_calls(code, "textureSize"), builtin_calls(code, "fwidth"),
                            builtin_calls(code, "if")};
        const i32 expected[5] = {want.texture, want.texture_lod, want.texture_size, want.fwidth, want.branches};
        std::string counts;
        for (i32 k = 0; k < 5; ++k) counts += (k ? " " : "") + std::to_string(got[k]);
        EXPECT(std::string(target) + " " + name + ": texture, textureLod, textureSize, fwidth and if calls " + counts,
               fs && std::equal(got, got + 5, expected));
      }
}

// A cut library file is refused whole with one line naming it, and what the table held stays.
void cut_library_case() {
  const std::vector<uint8_t> bytes = rtest::builtin_form_bytes("builtin");
  EXPECT("the library compiles", !bytes.empty());
  if (bytes.empty()) return;
  std::vector<i64> cuts = {0, 1, 4, 8, 12, 16, 32, 64, (i64)bytes.size() - 1};
  for (i64 k = 1; k < 16; ++k) cuts.push_back((i64)bytes.size() * k / 16);
  if (strings::initialized()) strings::add("vorn: shader/builtin");
  for (bool defined_first : {false, true}) {
    rtest::RecordingRenderer rr(false);
    const std::string d = defined_first ? "over a whole library" : "into an empty table";
    builtin_use_library(rr.r, nullptr);
    const ZEDELibrary* whole = nullptr;
    if (defined_first) {
      define_zede_library(kBuiltinLibrary, bytes.data(), (i32)bytes.size());
      whole = zede_library(kBuiltinLibrary);
    }
    bool refused = true, one_line = true, kept = true;
    for (i64 cut : cuts) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
      vorn::test::LogCapture log(spdlog::level::err);
      refused = refused && !define_zede_library(kBuiltinLibrary, part.data(), (i32)part.size());
      std::vector<std::string> lines;
      std::istringstream text(log.text());
      for (std::string line; std::getline(text, line);)
        if (!line.empty()) lines.push_back(line);
      one_line = one_line && lines.size() == 1 && lines[0].find("library `vorn: shader/builtin`") != std::string::npos;
      kept = kept && zede_library(kBuiltinLibrary) == whole;
    }
    EXPECT(d + ": every cut is refused", refused);
    EXPECT(d + ": with one error line naming the library", one_line);
    EXPECT(d + ": the table keeps what it held", kept && (!defined_first || whole));
  }
}

// ---------------------------------------------------------------------------
// Its functions on OpenGL

constexpr const char* kBuiltinGlSuite = "render.gl.builtin";

struct BuiltinGlVao {
  u32 vao = 0;
  BuiltinGlVao() {
    gl::fn().GenVertexArrays(1, &vao);
    gl::fn().BindVertexArray(vao);
  }
  ~BuiltinGlVao() {
    gl::fn().BindVertexArray(0);
  }
};

// A triangle over the whole target through world = translation (0.5, 0.5) and view-projection =
// scale 0.5 lands on x, y >= -0.25 below x + y = 1.5: in an 8 x 8 target, pixels 3 to 7 whose
// centres lie below that edge (those on it are not judged).
void gl_solid_draw_case() {
  for (const BuiltinForm& form : kBuiltinForms) {
    const std::string d = form.form;
    backend::gl_testing::RealDevice rd(kBuiltinGlSuite, (d + ": the solid functions draw").c_str());
    if (!rd.ok) return;
    backend::DeviceGL& dev = *rd.device;
    BuiltinGlVao vao;
    for (const char* s : {"solid_vertex", "solid_fragment", "pos", "draw", "view", "glsl.450"})
      backend::gl_testing::intern(s);
    std::vector<uint8_t> bytes = rtest::builtin_form_bytes(form.form);
    ZEDELibrary* lib = zede_library_read(vn::default_allocator(), kBuiltinLibrary, bytes.data(), (i64)bytes.size()).library;
    VORN_CHECK(kBuiltinGlSuite, d + ": the library reads", lib != nullptr);
    if (!lib) continue;
    backend::RenderStateInfo info =
        backend::gl_testing::state_info(lib->id, "solid_vertex", "solid_fragment", {{"pos", 16}});
    info.format.strides[0] = 16;
    info.desc.id = backend::gl_testing::intern("test: builtin solid");
    backend::RenderState state = backend::gl_testing::build(dev, info, lib);
    VORN_CHECK(kBuiltinGlSuite, d + ": the solid functions build", dev.render_state_ready(state));

    const float4x4 world = rtest::geo_translation(0.5f, 0.5f, 0.0f);
    float4x4 vp = rtest::geo_identity();
    vp.m[0][0] = vp.m[1][1] = vp.m[2][2] = 0.5f;
    InputBuffer draw = backend::gl_testing::row_buffer(dev, lib, "Draw", "draw");
    InputBuffer view = backend::gl_testing::row_buffer(dev, lib, "View", "view");
    VORN_CHECK(kBuiltinGlSuite, d + ": Draw and View buffers", draw && view);
    internal::ViewConstants vc{};
    vc.view_projection = vp;
    vc.flags = 0xFFFFFFFFu;
    dev.input_buffer_set_data(view, &vc, (i32)sizeof vc, 0);
    if (form.full) {
      internal::DrawConstantsFull dc{};
      dc.mvp = builtin_mul(vp, world);
      dc.world = world;
      dc.normal = rtest::geo_identity();
      dev.input_buffer_set_data(draw, &dc, (i32)sizeof dc, 0);
    } else {
      dev.input_buffer_set_data(draw, &world, (i32)sizeof world, 0);
    }

    const f32 big[12] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    VertexBuffer vb = 0;
    dev.create_vertex_buffer(&vb, big, sizeof(big));
    Image target = 0;
    backend::RenderPassInfo pass = backend::gl_testing::clear_target_pass(dev, 8, &target);
    const InputBinding bindings[2] = {{draw, 0, 0, 0}, {view, 1, 0, 0}};
    backend::gl_testing::submit_recorded(dev, [&](backend::CommandBuffer* cb) {
      backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
      backend::create(cb, backend::CmdSetRenderState{state});
      backend::create(cb, backend::CmdSetCull{(u32)CullMode::none});
      backend::record_set_input_buffers(cb, bindings, 2);
      backend::record_set_vertex_buffer(cb, vb, 0, 0, backend::BufferKind::vertex);
      backend::CmdDraw c{};
      c.primitive = 3;
      c.count = 3;
      c.instance_count = 1;
      backend::record_draw(cb, c);
      backend::end_render_encoder(re);
    });
    i32 size = 0;
    char* px = dev.image_get_bytes(target, &size, 0);
    bool magenta = px && size == 8 * 8 * 4, clear = magenta;
    for (i32 y = 0; px && y < 8; ++y)
      for (i32 x = 0; x < 8; ++x) {
        const u8* p = (const u8*)px + (y * 8 + x) * 4;
        const i32 sum = x + y + 1;  // twice the sum of the centre's coordinates in pixels
        const bool inside = x >= 3 && y >= 3 && sum < 14;
        const bool edge = x >= 3 && y >= 3 && sum == 14;
        if (edge) continue;
        if (inside) magenta = magenta && p[0] == 255 && p[1] == 0 && p[2] == 255 && p[3] == 255;
        else clear = clear && p[0] == 0 && p[1] == 0 && p[2] == 0;
      }
    free(px);
    VORN_CHECK(kBuiltinGlSuite, d + ": the covered pixels are magenta", magenta);
    VORN_CHECK(kBuiltinGlSuite, d + ": the others keep the clear colour", clear);
    VORN_CHECK(kBuiltinGlSuite, d + ": no GL error", backend::gl_testing::gl_clean());
    dev.destroy_image(target);
    dev.destroy_vertex_buffer(vb);
    dev.destroy_input_buffer(draw);
    dev.destroy_input_buffer(view);
    zede_library_free(vn::default_allocator(), lib);
  }
}

// The debug UI's functions on a real context: the compact form's library, read back, with the
// Draw and View rows an identity transform.
struct BuiltinGlImgui {
  backend::DeviceGL& dev;
  ZEDELibrary* lib = nullptr;
  InputBuffer draw = 0, view = 0;
  explicit BuiltinGlImgui(backend::DeviceGL& d) : dev(d) {
    for (const char* s : {"imgui_vertex", "imgui_fragment", "imgui_read_vertex", "imgui_inspect_read_fragment", "pos",
                          "uv", "color", "draw", "view", "source", "inspect", "source.image", "inspect.region",
                          "inspect.color_transform", "inspect.color_offset", "glsl.450"})
      backend::gl_testing::intern(s);
    std::vector<uint8_t> bytes = rtest::builtin_form_bytes("builtin");
    lib = zede_library_read(vn::default_allocator(), kBuiltinLibrary, bytes.data(), (i64)bytes.size()).library;
    if (!lib) return;
    draw = backend::gl_testing::row_buffer(dev, lib, "Draw", "draw");
    view = backend::gl_testing::row_buffer(dev, lib, "View", "view");
    const float4x4 identity = rtest::geo_identity();
    internal::ViewConstants vc{};
    vc.view_projection = identity;
    if (view) dev.input_buffer_set_data(view, &vc, (i32)sizeof vc, 0);
    if (draw) dev.input_buffer_set_data(draw, &identity, (i32)sizeof identity, 0);
  }
  ~BuiltinGlImgui() {
    if (draw) dev.destroy_input_buffer(draw);
    if (view) dev.destroy_input_buffer(view);
    if (lib) zede_library_free(vn::default_allocator(), lib);
  }
  // A state of `vs` and `fs` over the "vorn.imgui" vertices: one 20-byte stream of pos (float2),
  // uv (float2) and colour (four normalised bytes).
  backend::RenderState state(const char* vs, const char* fs, const backend::ColorTarget& target, const char* id) {
    backend::RenderStateInfo info = backend::gl_testing::state_info(lib->id, vs, fs);
    const char* names[3] = {"pos", "uv", "color"};
    const u32 formats[3] = {14, 14, 4}, offsets[3] = {0, 8, 16};
    for (int a = 0; a < 3; ++a)
      info.format.attributes[a] = VertexAttribute{backend::gl_testing::intern(names[a]), formats[a], offsets[a], 0, 0};
    info.format.strides[0] = 20;
    info.desc.id = backend::gl_testing::intern(id);
    info.blends[0].target = target;
    return backend::gl_testing::build(dev, info, lib);
  }
  // A square 2D image of one level; `data` (when given) fills it.
  Image image(PixelFormat format, u32 size, u32 usage, const void* data, i32 bytes) {
    ImageDesc desc;
    desc.type = (u32)ImageType::image2D;
    desc.format = (u32)format;
    desc.width = desc.height = size;
    desc.usage = usage;
    Image out = 0;
    dev.create_image(&out, desc);
    if (out && data) dev.image_replace(out, 0, 0, (i32)size, (i32)size, 0, 0, data, bytes);
    return out;
  }
  // An input buffer of the library's block whose image field `field` holds `image`.
  InputBuffer image_input(const char* block, const char* input, const char* field, Image image) {
    InputBuffer b = backend::gl_testing::row_buffer(dev, lib, block, input);
    const u32 element[3] = {image, 0, 1};  // image, sampler (the image's own), set
    if (b) dev.input_buffer_set(b, backend::gl_testing::intern(field), element, 0);
    return b;
  }
  // Draws `count` vertices of `vb` with `state` into `pass`, the bindings given.
  void draw_once(backend::RenderState state, VertexBuffer vb, i32 count, const backend::RenderPassInfo& pass,
                 std::vector<InputBinding> bindings, const f32* scissor) {
    bindings.insert(bindings.begin(), {{draw, 0, 0, 0}, {view, 1, 0, 0}});
    backend::gl_testing::submit_recorded(dev, [&](backend::CommandBuffer* cb) {
      backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
      backend::create(cb, backend::CmdSetRenderState{state});
      backend::create(cb, backend::CmdSetCull{(u32)CullMode::none});
      if (scissor) backend::create(cb, backend::CmdSetScissor{{scissor[0], scissor[1], scissor[2], scissor[3]}, 0});
      backend::record_set_input_buffers(cb, bindings.data(), (u32)bindings.size());
      for (u32 a = 0; a < 3; ++a) backend::record_set_vertex_buffer(cb, vb, 0, a, backend::BufferKind::vertex);
      backend::CmdDraw c{};
      c.primitive = (u32)PrimitiveType::triangles;
      c.count = count;
      c.instance_count = 1;
      backend::record_draw(cb, c);
      backend::end_render_encoder(re);
    });
  }
};

// One imgui vertex: position, uv, RGBA bytes.
struct BuiltinImguiVertex {
  f32 x, y, u, v;
  u8 rgba[4];
};
static_assert(sizeof(BuiltinImguiVertex) == 20);

// The imgui functions draw a quad over an 8 x 8 target cleared to blue, white at half alpha times
// a green image, blended by alpha the way the imgui basis row blends (source alpha, one minus
// source alpha), cut to the left half by a scissor: the left half is green over blue at half
// strength each, the right half keeps the clear colour.
void gl_imgui_draw_case() {
  backend::gl_testing::RealDevice rd(kBuiltinGlSuite, "the imgui functions draw");
  if (!rd.ok) return;
  backend::DeviceGL& dev = *rd.device;
  BuiltinGlVao vao;
  BuiltinGlImgui gi(dev);
  VORN_CHECK(kBuiltinGlSuite, "imgui: the library reads, with Draw and View rows", gi.lib && gi.draw && gi.view);
  if (!gi.lib) return;
  backend::ColorTarget alpha{};
  alpha.blending = 1;
  alpha.src_rgb = 4, alpha.dest_rgb = 5;  // source alpha, one minus source alpha
  alpha.src_alpha = 1, alpha.dest_alpha = 5;
  backend::RenderState state = gi.state("imgui_vertex", "imgui_fragment", alpha, "test: builtin imgui");
  VORN_CHECK(kBuiltinGlSuite, "imgui: imgui_vertex and imgui_fragment build", dev.render_state_ready(state));

  const u8 green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  const Image texture = gi.image(PixelFormat::rgba8Unorm, 2, 0, green, (i32)sizeof green);
  InputBuffer source = gi.image_input("ImguiSource", "source", "source.image", texture);

  const u8 c[4] = {255, 255, 255, 128};
  const BuiltinImguiVertex quad[6] = {{-1, -1, 0, 0, {c[0], c[1], c[2], c[3]}}, {1, -1, 1, 0, {c[0], c[1], c[2], c[3]}},
                                      {1, 1, 1, 1, {c[0], c[1], c[2], c[3]}},   {-1, -1, 0, 0, {c[0], c[1], c[2], c[3]}},
                                      {1, 1, 1, 1, {c[0], c[1], c[2], c[3]}},   {-1, 1, 0, 1, {c[0], c[1], c[2], c[3]}}};
  VertexBuffer vb = 0;
  dev.create_vertex_buffer(&vb, quad, sizeof quad);
  Image target = 0;
  backend::RenderPassInfo pass = backend::gl_testing::clear_target_pass(dev, 8, &target);
  pass.color[0].clear[0] = pass.color[0].clear[1] = 0, pass.color[0].clear[2] = pass.color[0].clear[3] = 1;
  const f32 left_half[4] = {0, 0, 0.5f, 1};
  gi.draw_once(state, vb, 6, pass, {{source, kUnbound, 0, 0}}, left_half);

  i32 size = 0;
  char* px = dev.image_get_bytes(target, &size, 0);
  bool blended = px && size == 8 * 8 * 4, cut = blended;
  auto half = [](u8 v) { return v >= 120 && v <= 136; };
  for (i32 y = 0; px && y < 8; ++y)
    for (i32 x = 0; x < 8; ++x) {
      const u8* p = (const u8*)px + (y * 8 + x) * 4;
      if (x < 4) blended = blended && p[0] == 0 && half(p[1]) && half(p[2]);
      else cut = cut && p[0] == 0 && p[1] == 0 && p[2] == 255;
    }
  free(px);
  VORN_CHECK(kBuiltinGlSuite, "imgui: inside the scissor the image's green is blended by alpha over the blue", blended);
  VORN_CHECK(kBuiltinGlSuite, "imgui: outside the scissor the clear colour stays", cut);
  VORN_CHECK(kBuiltinGlSuite, "imgui: no GL error", backend::gl_testing::gl_clean());
  dev.destroy_image(target);
  dev.destroy_vertex_buffer(vb);
  if (source) dev.destroy_input_buffer(source);
  dev.destroy_image(texture);
}

// The inspector's read functions copy texels (1, 1) to (2, 2) of a 4 x 4 rgba32Float image into a
// 2 x 2 rgba32Float target, values above 1 unchanged. The target is stored bottom-up on OpenGL, so
// its first row read back is the region's lower row.
void gl_inspect_read_case() {
  backend::gl_testing::RealDevice rd(kBuiltinGlSuite, "the inspect read functions copy a region");
  if (!rd.ok) return;
  backend::DeviceGL& dev = *rd.device;
  BuiltinGlVao vao;
  BuiltinGlImgui gi(dev);
  VORN_CHECK(kBuiltinGlSuite, "inspect read: the library reads", gi.lib && gi.draw && gi.view);
  if (!gi.lib) return;
  backend::RenderState state =
      gi.state("imgui_read_vertex", "imgui_inspect_read_fragment", backend::ColorTarget{}, "test: builtin inspect read");
  VORN_CHECK(kBuiltinGlSuite, "inspect read: imgui_read_vertex and imgui_inspect_read_fragment build",
             dev.render_state_ready(state));

  auto texel = [](i32 x, i32 y, i32 k) { return k == 0 ? 1.5f + x + 4.0f * y : k == 1 ? 2.0f + y : k == 2 ? 0.25f : 100.0f; };
  std::vector<f32> pixels(4 * 4 * 4);
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 4; ++x)
      for (i32 k = 0; k < 4; ++k) pixels[(size_t)((y * 4 + x) * 4 + k)] = texel(x, y, k);
  const Image image =
      gi.image(PixelFormat::rgba32Float, 4, 0, pixels.data(), (i32)(pixels.size() * sizeof(f32)));
  const Image target = gi.image(PixelFormat::rgba32Float, 2, 5, nullptr, 0);  // a render target

  InputBuffer source = gi.image_input("ImguiSource", "source", "source.image", image);
  InputBuffer inspect = backend::gl_testing::row_buffer(dev, gi.lib, "ImguiInspect", "inspect");
  const float4x4 identity = rtest::geo_identity();
  const f32 region[4] = {0.25f, 0.25f, 0.75f, 0.75f}, offset[4] = {0, 0, 0, 0}, size4[2] = {4, 4};
  if (inspect) {
    dev.input_buffer_set(inspect, backend::gl_testing::intern("inspect.color_transform"), &identity, 0);
    dev.input_buffer_set(inspect, backend::gl_testing::intern("inspect.color_offset"), offset, 0);
    dev.input_buffer_set(inspect, backend::gl_testing::intern("inspect.region"), region, 0);
    // The texels are fetched by index: the image's size places them.
    dev.input_buffer_set(inspect, backend::gl_testing::intern("inspect.texture_size"), size4, 0);
  }
  VertexBuffer vb = 0;
  const u8 zeros[60] = {};
  dev.create_vertex_buffer(&vb, zeros, sizeof zeros);
  backend::RenderPassInfo pass;
  pass.color[0].image = target;
  pass.color[0].load_action = (u32)LoadAction::clear;
  // The fragment stage's own blocks take binding points from 3 in order: source, inspect.
  gi.draw_once(state, vb, 3, pass, {{source, kUnbound, 0, 0}, {inspect, 4, 0, 0}}, nullptr);

  i32 size = 0;
  char* px = dev.image_get_bytes(target, &size, 0);
  bool copied = px && size == 2 * 2 * 16;
  for (i32 r = 0; copied && r < 2; ++r)
    for (i32 x = 0; x < 2; ++x)
      for (i32 k = 0; k < 4; ++k) {
        f32 got = 0;
        memcpy(&got, px + ((r * 2 + x) * 4 + k) * 4, 4);
        copied = copied && got == texel(1 + x, 2 - r, k);
      }
  free(px);
  VORN_CHECK(kBuiltinGlSuite, "inspect read: the region lands in the target texel for texel, values above 1 kept", copied);
  VORN_CHECK(kBuiltinGlSuite, "inspect read: no GL error", backend::gl_testing::gl_clean());
  dev.destroy_vertex_buffer(vb);
  if (source) dev.destroy_input_buffer(source);
  if (inspect) dev.destroy_input_buffer(inspect);
  dev.destroy_image(target);
  dev.destroy_image(image);
}

// The HLSL sections of every library the build compiles: each function passes, and the Frame,
// View and Draw blocks sit in spaces 0, 1 and 3, where the Direct3D 12 device looks for them by
// their names. No engine stage takes Frame, so one more stage over the built-in sources does.
void hlsl_sections_case() {
  const std::map<std::string, i32> kSpaces{{"Frame", 0}, {"View", 1}, {"Draw", 3}};
  std::vector<std::pair<std::string, emslc::CompileRequest>> runs;
  for (const BuiltinForm& row : kBuiltinForms) runs.emplace_back(row.form, rtest::builtin_request(row.form));
  runs.emplace_back("tests", rtest::tests_library_request());
  runs.emplace_back("mipmap", rtest::mipmap_request());
  emslc::CompileRequest probe = rtest::builtin_request("builtin");
  probe.source += "\nstage fragment vn_frame_probe(input { Frame frame }) { stage.color[0] = float4(input.frame.time); }\n";
  runs.emplace_back("builtin with a Frame stage", std::move(probe));
  std::map<std::string, i32> seen;
  for (auto& [name, request] : runs) {
    request.targets = {"hlsl.sm66"};
    const emslc::CompileResult result = emslc::compile_targets(request);
    const emslc::TargetResult* hlsl = result.targets.size() == 1 ? &result.targets[0] : nullptr;
    std::string failed, misplaced;
    for (const emslc::FunctionOutput& f : hlsl ? hlsl->functions : std::vector<emslc::FunctionOutput>{}) {
      if (f.failed()) failed += " " + f.name + ": " + f.error;
      for (const emslc::FunctionInput& in : f.inputs) {
        auto space = kSpaces.find(in.type);
        if (space == kSpaces.end()) continue;
        ++seen[in.type];
        if (in.binding != space->second)
          misplaced += " " + f.name + " " + in.name + " in space " + std::to_string(in.binding) + ";";
      }
    }
    EXPECT(name + ": every function passes for hlsl.sm66:" + failed,
           result.status == 0 && hlsl && !hlsl->functions.empty() && hlsl->skipped.empty() && failed.empty());
    EXPECT(name + ": Frame, View and Draw in spaces 0, 1 and 3:" + misplaced, misplaced.empty());
    if (name != "mipmap") continue;
    // The Direct3D 12 device binds both levels as unordered-access views: neither may be read-only.
    std::set<std::string> storage;
    for (const emslc::FunctionOutput& f : hlsl ? hlsl->functions : std::vector<emslc::FunctionOutput>{})
      for (const emslc::FunctionInput& in : f.inputs) {
        auto it = in.resources.find(emslc::ResourceKind::ImageStorage);
        if (f.name != "downsample_mip" || it == in.resources.end()) continue;
        for (const emslc::Resource& r : it->second)
          if (r.access != 1) storage.insert(r.input);
      }
    EXPECT("mipmap: downsample_mip has p.src_mip and p.dst_mip as read-write storage images",
           (storage == std::set<std::string>{"p.src_mip", "p.dst_mip"}));
  }
  EXPECT("each of the three blocks is read somewhere", seen["Frame"] > 0 && seen["View"] > 0 && seen["Draw"] > 0);
}

}  // namespace

void _vorn_test_register_render_builtin() {
  vorn::test::register_test("render.builtin", "packed end", packed_end_case);
  vorn::test::register_test("render.builtin", "size matches", size_matches_case);
  vorn::test::register_test("render.builtin", "layout case", layout_case);
  vorn::test::register_test("render.builtin", "library forms", forms_case);
  vorn::test::register_test("render.builtin", "the engine's library", engine_library_case);
  vorn::test::register_test("render.builtin", "constant rows on the engine's library", constant_rows_case);
  vorn::test::register_test("render.builtin", "the engine's bases against their vertex formats", engine_bases_case);
  vorn::test::register_test("render.builtin", "the sprite basis's plain fragment stages", sprite_fragments_case);
  vorn::test::register_test("render.builtin", "a cut library file is refused whole", cut_library_case);
  vorn::test::register_test("render.builtin", "the HLSL sections of the engine's libraries", hlsl_sections_case);
  vorn::test::register_test("render.gl.builtin", "real context: the solid functions draw", gl_solid_draw_case);
  vorn::test::register_test("render.gl.builtin", "real context: the imgui functions draw", gl_imgui_draw_case);
  vorn::test::register_test("render.gl.builtin", "real context: the inspect read functions copy a region",
                            gl_inspect_read_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_builtin);

}}  // namespace VORN_UNIT
