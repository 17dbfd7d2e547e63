// "render.tests_library": the render test project's "tests" library compiled from tests.zede as
// the build compiles it, held against the table of the hand-written GLSL library it replaced
// (every function's stage, its inputs with their rates and buffer kinds, every block's fields at
// their std140 offsets, read back through the renderer's library reader), with its Vulkan
// programs through spirv-val; and the fx library of the VFX self-tests (tests.fx.zede): every
// function, the module registers its io table names, and its register count.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/fx/emslc.fx.testing.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.tests_library");

namespace {

using namespace vorn;
using namespace vorn::render;
namespace rtest = vorn::render::test;

// ---------------------------------------------------------------------------
// The hand-written library's table

// none: a block of images alone, no buffer bound; uniform: a uniform buffer; storage: a storage
// buffer (read-write or read-only).
enum class Kind { none, uniform, storage };

struct TableInput {
  const char* name;
  const char* block;
  Kind kind;
};

struct TableFunction {
  const char* name;
  const char* stage;
  std::vector<TableInput> inputs;
};

struct TableField {
  const char* name;
  i32 offset;
};

struct TableBlock {
  const char* name;
  bool storage;
  std::vector<TableField> fields;  // the uniform fields, images' flag words included
};

const TableInput kConstants{"constants", "TestConstants", Kind::uniform};
const TableInput kImage{"p", "TestCompTex", Kind::none};

const std::vector<TableFunction> kTableFunctions = {
    {"V1", "vertex", {}},
    {"V2", "vertex", {}},
    {"F", "fragment", {}},
    {"FM", "fragment", {{"material", "TestMaterial", Kind::uniform}}},
    {"VS", "vertex", {}},
    {"ImguiProbeV", "vertex", {}},
    {"FG", "fragment", {{"material", "TestMaterial", Kind::uniform}, {"geo", "TestGeo", Kind::uniform}}},
    {"VP", "vertex", {}},
    {"TestStore", "compute", {kImage}},
    {"TestConstantsWrite", "compute", {kConstants, kImage}},
    {"TestBufferRead", "compute", {kConstants, {"data", "TestColor", Kind::uniform}, kImage}},
    {"TestCubeStream", "compute", {{"data", "TestStream", Kind::storage}}},
    {"TestIndirectVerts", "compute", {{"data", "TestStream", Kind::storage}}},
    {"TestIndirectArgs",
     "compute",
     {{"args", "TestDrawArgs", Kind::storage}, {"counts", "TestDrawCount", Kind::storage}}},
    {"TestPersistWrite", "compute", {kConstants, {"data", "TestPersist", Kind::storage}}},
    {"TestPersistRead", "compute", {kConstants, {"data", "TestPersist", Kind::storage}, kImage}},
    {"TestBulkRead", "compute", {kConstants, {"data", "TestBulk", Kind::storage}, kImage}},
    {"TestBulkExtraRead",
     "compute",
     {kConstants, {"data", "TestBulk", Kind::storage}, {"extra", "TestExtra", Kind::storage}, kImage}},
    {"TestPackRead", "compute", {kConstants, {"data", "TestPackA", Kind::storage}, kImage}},
    {"TestPackWrite", "compute", {kConstants, {"data", "TestPackA", Kind::storage}}},
    {"TestArrayRead", "compute", {kConstants, {"data", "TestArrayBlock", Kind::storage}, kImage}},
    {"TestKeywordRead", "compute", {kConstants, {"kw", "TestKeywords", Kind::uniform}, kImage}},
    {"VK", "vertex", {}},
    {"FK", "fragment", {}},
};

const std::vector<TableBlock> kTableBlocks = {
    {"TestMaterial",
     false,
     {{"v_float", 0},          {"v_float2", 8},          {"v_float4", 16},         {"v_mat4", 32},
      {"v_int", 96},           {"v_int2", 104},          {"v_int4", 112},          {"v_uint", 128},
      {"v_uint2", 136},        {"v_uint4", 144},         {"v_float_array", 160},   {"v_float2_array", 208},
      {"v_float4_array", 240}, {"v_int_array", 272},     {"v_uint_array", 320},    {"v_mat4_array", 368},
      {"v_image_flags", 496},  {"v_image_array_flags", 512}}},
    {"TestCompTex", false, {}},
    {"TestConstants", false, {{"size", 0}, {"color", 16}}},
    {"TestColor", false, {{"color", 0}}},
    {"TestStream", true, {{"pos", 0}}},
    {"TestDrawArgs", true, {{"args", 0}}},
    {"TestDrawCount", true, {{"count", 0}}},
    {"TestPersist", true, {{"value", 0}}},
    {"TestBulk", true, {{"a", 0}, {"b", 16}}},
    {"TestPackA", true, {{"scale", 0}, {"color", 16}}},
    {"TestArrayBlock", true, {{"weights", 0}, {"tint", 64}}},
    {"TestExtra", true, {{"color", 0}}},
    {"TestKeywords", false, {{"shared", 0}, {"sample", 16}, {"texture", 32}, {"vector", 48}, {"loop", 64}}},
};

// ---------------------------------------------------------------------------
// The compiled library

const emslc::CompileResult& tests_compiled() {
  static const emslc::CompileResult result = emslc::compile_targets(rtest::tests_library_request());
  return result;
}

// The compiled library read back by the renderer's reader (freed by the caller), or null.
ZEDELibrary* tests_read() {
  const emslc::CompileResult& result = tests_compiled();
  if (result.status != 0 || result.library.empty()) return nullptr;
  return zede_library_read(vn::default_allocator(), core::id32("tests"), result.library.data(),
                           (i64)result.library.size())
      .library;
}

const ZEDEInputBlock* tests_block(const ZEDELibrary* lib, const char* name) {
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (b && b->name && strcmp(b->name, name) == 0) return b;
  return nullptr;
}

bool tests_has_meta(const vn::Array<ZEDEMeta>& metas, const char* name) {
  for (const ZEDEMeta& m : metas)
    if (m.name && strcmp(m.name, name) == 0) return true;
  return false;
}

// The uniform fields of a block as "name@offset ...", laid out std140 by the renderer's rule.
std::string tests_block_fields(const ZEDEInputBlock* b) {
  std::string out;
  vn::Array<ZEDEBlockField*>* list =
      vn::hash::get(b->fields, core::id32("Uniform"), (vn::Array<ZEDEBlockField*>*)nullptr);
  i32 offset = 0;
  for (u64 i = 0; list && i < list->count; ++i) {
    const ZEDEBlockField* f = list->items[i];
    const MaterialInputType type = material_input_type_from_name(core::hash_32(f->type, strlen(f->type)));
    const i32 size = input_layout_advance(InputLayoutRule::std140, offset, type, f->array);
    out += (out.empty() ? "" : " ") + std::string(f->name) + "@" + std::to_string(offset);
    offset += size;
  }
  return out;
}

std::string table_block_fields(const TableBlock& b) {
  std::string out;
  for (const TableField& f : b.fields) out += (out.empty() ? "" : " ") + std::string(f.name) + "@" + std::to_string(f.offset);
  return out;
}

// An input's kind as the table names it: a block without data fields binds no buffer, whatever
// buffer class the back end gives it.
Kind tests_kind(const ZEDELibrary* lib, const ZEDEInput* in) {
  const ZEDEInputBlock* b = tests_block(lib, in->type ? in->type : "");
  if (b && !vn::hash::has(b->fields, core::id32("Uniform"))) return Kind::none;
  return in->is_buffer >= 2 ? Kind::storage : in->is_buffer == 1 ? Kind::uniform : Kind::none;
}

std::string kind_text(Kind k) { return k == Kind::none ? "none" : k == Kind::uniform ? "uniform" : "storage"; }

void library_against_table_case() {
  const emslc::CompileResult& result = tests_compiled();
  bool clean = result.status == 0 && result.targets.size() == rtest::builtin_targets().size();
  // The functions a target has no form of: in wgsl and msl, those binding an image array they
  // do not read by literal indices alone.
  auto skipped = [&](const std::string& target, const char* name) {
    for (const emslc::TargetResult& t : result.targets)
      for (const emslc::SkippedFunction& k : t.skipped)
        if (t.target == target && k.name == name) return true;
    return false;
  };
  for (const emslc::TargetResult& t : result.targets) {
    for (const emslc::SkippedFunction& k : t.skipped)
      clean = clean && (t.target == "wgsl" || t.target == "msl") && k.requirement == "image_arrays";
    for (const emslc::FunctionOutput& f : t.functions) clean = clean && !f.failed();
    for (const emslc::Diagnostic& diag : t.diagnostics) clean = clean && (i32)diag.severity > 2;
  }
  EXPECT("tests.zede compiles for every target of the build without an error or warning", clean);
  ZEDELibrary* lib = tests_read();
  EXPECT("the renderer's reader takes the library", lib != nullptr);
  if (!lib) return;

  for (const std::string& target : rtest::builtin_targets()) {
    const ZEDEBackend* backend =
        vn::hash::get(lib->backends, core::hash_32(target.c_str(), (u32)target.size()), (ZEDEBackend*)nullptr);
    EXPECT(target + ": a section of the library", backend != nullptr);
    if (!backend) continue;
    u64 listed = 0;
    for (const TableFunction& row : kTableFunctions) listed += skipped(target, row.name) ? 0 : 1;
    EXPECT(target + ": no function beyond the table", vn::hash::size(backend->functions) == listed);
    for (const TableFunction& row : kTableFunctions) {
      const std::string d = target + " " + row.name;
      if (skipped(target, row.name)) {
        EXPECT(d + ": skipped, so not in the library",
               !vn::hash::has(backend->functions, core::hash_32(row.name, strlen(row.name))));
        continue;
      }
      const emslc::FunctionOutput* out = rtest::builtin_function(result, target.c_str(), row.name);
      EXPECT(d + ": a " + row.stage + " function", out && out->stage == row.stage);
      const ZEDEFunction* fn =
          vn::hash::get(backend->functions, core::hash_32(row.name, strlen(row.name)), (ZEDEFunction*)nullptr);
      std::string got, want;
      for (u64 i = 0; fn && i < fn->inputs.count; ++i) {
        const ZEDEInput* in = fn->inputs.items[i];
        got += std::string(in->name) + ":" + in->type + ":" + kind_text(tests_kind(lib, in)) +
               (in->rate == (u8)BindingRate::material ? "" : ":rate" + std::to_string(in->rate)) + " ";
      }
      for (const TableInput& in : row.inputs) {
        // WGSL's uniform arrays keep 16-byte elements: a block with arrays of narrower elements
        // is a storage buffer there.
        const bool promoted = target == "wgsl" && in.kind == Kind::uniform && strcmp(in.block, "TestMaterial") == 0;
        want += std::string(in.name) + ":" + in.block + ":" + kind_text(promoted ? Kind::storage : in.kind) + " ";
      }
      EXPECT(d + ": inputs `" + got + "`, the table has `" + want + "`", fn && got == want);
    }
  }

  for (const TableBlock& row : kTableBlocks) {
    const ZEDEInputBlock* b = tests_block(lib, row.name);
    const std::string d = std::string("block ") + row.name;
    EXPECT(d + (row.storage ? ": a storage buffer" : ": not a storage buffer"),
           b && tests_has_meta(b->metas, "buffer") == row.storage);
    const std::string got = b ? tests_block_fields(b) : "missing";
    EXPECT(d + ": fields `" + got + "`", got == table_block_fields(row));
  }
  zede_library_free(vn::default_allocator(), lib);
}

// Every Vulkan program of the library is valid SPIR-V.
void vulkan_programs_case() {
  const emslc::CompileResult& result = tests_compiled();
  for (const TableFunction& row : kTableFunctions) {
    const emslc::FunctionOutput* out = rtest::builtin_function(result, "glsl.450.vulkan", row.name);
    std::string message;
    const bool valid = out && !out->spirv.empty() && emslc::glsl::testing::spirv_valid(out->spirv, false, message);
    if (!valid && message.empty()) message = out ? "no SPIR-V" : "no program";
    EXPECT(std::string(row.name) + ": passes spirv-val" + (valid ? "" : ": " + message), valid);
  }
}

// ---------------------------------------------------------------------------
// tests.fx

struct FxRow {
  const char* name;
  const char* inputs;  // the module registers read, by their last letter
};

const FxRow kFxFunctions[] = {
    {"test_add", "ab"},          {"test_sub", "ab"},          {"test_mul", "ab"},
    {"test_div", "ab"},          {"test_mod", "ab"},          {"test_mod_negative", "ab"},
    {"test_neg", "a"},           {"test_unary_plus", "a"},    {"test_eq", "ab"},
    {"test_neq", "ab"},          {"test_lt", "ab"},           {"test_lte", "ab"},
    {"test_gt", "ab"},           {"test_gte", "ab"},          {"test_logical_and", "ab"},
    {"test_logical_or", "ab"},   {"test_logical_not", "a"},   {"test_sin", "a"},
    {"test_cos", "a"},           {"test_tan", "a"},           {"test_asin", "a"},
    {"test_acos", "a"},          {"test_atan", "a"},          {"test_abs", "a"},
    {"test_sign", "a"},          {"test_floor", "a"},         {"test_ceil", "a"},
    {"test_trunc", "a"},         {"test_fract", "a"},         {"test_round", "a"},
    {"test_sqrt", "a"},          {"test_exp", "a"},           {"test_exp2", "a"},
    {"test_log", "a"},           {"test_log2", "a"},          {"test_saturate", "a"},
    {"test_pow", "ab"},          {"test_atan2", "ab"},        {"test_min", "ab"},
    {"test_max", "ab"},          {"test_step", "ab"},         {"test_dot", "ab"},
    {"test_distance", "ab"},     {"test_clamp", "abc"},       {"test_smoothstep", "abc"},
    {"test_mix", "abt"},         {"test_oklab_mix", "abt"},   {"test_id", ""},
    {"test_id_match", "a"},      {"test_length", "a"},        {"test_normalize", "a"},
    {"test_cross", "ab"},        {"test_reflect", "ab"},      {"test_swizzle_single", "a"},
    {"test_swizzle_multi", "a"}, {"test_float4_ctor", "abct"}, {"test_if_true", "a"},
    {"test_if_else", "a"},       {"test_ternary", "a"},       {"test_while_loop", ""},
    {"test_for_loop", ""},       {"test_compound_abs_sin", "a"}, {"test_compound_mix_clamp", "abt"},
    {"test_compound_length_normalize", "a"}, {"test_div_by_zero", "ab"}, {"test_sqrt_zero", ""},
    {"test_inc_dec", "a"},       {"test_const_val", ""},      {"test_const_add", "a"},
    {"test_const_cond", "a"},    {"test_loop_carried", ""},   {"test_loop_nested_carried", ""},
    {"test_loop_masked_carried", ""}, {"test_register_reuse", "a"},
};

const emslc::CompileResult& fx_compiled() {
  static const emslc::CompileResult result = emslc::compile_targets(rtest::tests_fx_request());
  return result;
}

std::string fx_names(const std::vector<emslc::fx::IoEntry>& entries) {
  std::vector<std::string> names;
  for (const emslc::fx::IoEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

void fx_library_case() {
  const emslc::CompileResult& result = fx_compiled();
  const bool one_target = result.status == 0 && result.targets.size() == 1 && result.targets[0].target == "fx";
  EXPECT("tests.fx.zede compiles for the target fx alone", one_target);
  if (!one_target) return;
  const emslc::TargetResult& fx = result.targets[0];
  // The "vfx" suite's module stages; machine_init is left out on purpose.
  const char* const stages[] = {"machine_tick", "emitter_init", "emitter_tick", "particle_init", "particle_tick"};
  EXPECT("no function beyond the table and the module stages",
         fx.functions.size() == std::size(kFxFunctions) + std::size(stages));
  for (const char* name : stages) {
    const emslc::FunctionOutput* out = rtest::builtin_function(result, "fx", name);
    EXPECT(std::string(name) + ": compiled" + (out && out->failed() ? ": " + out->error : ""), out && !out->failed());
  }
  for (const FxRow& row : kFxFunctions) {
    const std::string d = row.name;
    const emslc::FunctionOutput* out = rtest::builtin_function(result, "fx", row.name);
    EXPECT(d + ": compiled" + (out && out->failed() ? ": " + out->error : ""), out && !out->failed());
    if (!out || out->failed()) continue;
    const emslc::fx::testing::Program p = emslc::fx::testing::read_program(out->bytecode);
    std::string want;
    for (const char* c = row.inputs; *c; ++c) want += (want.empty() ? "module." : " module.") + std::string(1, *c);
    bool module_reads = true;
    for (const emslc::fx::IoEntry& e : p.sources) module_reads = module_reads && e.register_class == 252;
    EXPECT(d + ": reads `" + fx_names(p.sources) + "`", p.ok && fx_names(p.sources) == want && module_reads);
    EXPECT(d + ": writes module.result alone",
           p.ok && fx_names(p.destinations) == "module.result" && p.destinations[0].register_class == 247);
  }
  auto registers = [&](const char* name) {
    const emslc::FunctionOutput* out = rtest::builtin_function(result, "fx", name);
    const emslc::fx::testing::Program p =
        out ? emslc::fx::testing::read_program(out->bytecode) : emslc::fx::testing::Program{};
    return p.ok ? (i32)p.register_count : -1;
  };
  const i32 reuse = registers("test_register_reuse"), looped = registers("test_loop_carried");
  EXPECT("test_register_reuse holds at most 8 registers: " + std::to_string(reuse), reuse > 0 && reuse <= 8);
  EXPECT("test_loop_carried holds more than test_register_reuse and at most 32: " + std::to_string(looped),
         looped > 8 && looped > reuse && looped <= 32);
  EXPECT("compiling again gives the same bytes", emslc::compile_targets(rtest::tests_fx_request()).library == result.library);
}

}  // namespace

void _vorn_test_register_render_tests_library() {
  vorn::test::register_test("render.tests_library", "the compiled tests library against the hand-written table",
                            library_against_table_case);
  vorn::test::register_test("render.tests_library", "its Vulkan programs", vulkan_programs_case);
  vorn::test::register_test("render.tests_library", "the fx library tests.fx", fx_library_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_tests_library);

}}  // namespace VORN_UNIT
