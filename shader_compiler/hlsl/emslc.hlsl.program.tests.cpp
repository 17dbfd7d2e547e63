// HLSL stages of one module taken together: the records of a vertex and a
// fragment stage, and the pair joined by semantic as one pipeline.

#include <string>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.hlsl");

namespace {

namespace h = emslc::hlsl;
namespace ht = emslc::hlsl::testing;

// The code of the record named `name`, or empty.
std::string hlslprog_code(const std::vector<emslc::FunctionOutput>& records, std::string_view name) {
  for (const emslc::FunctionOutput& r : records)
    if (r.name == name) return r.code;
  return {};
}

void register_zede_hlsl() {
  vorn::test::register_test("zede.hlsl", "a vertex and fragment pair joins by semantic", [] {
    auto t = ht::typed(
        "float4 shade(float4 c, float2 uv) { return c * uv.x; }\n"
        "stage vertex vs(vertex in { vec3 position, vec2 uv0 },\n"
        "                fragment out { vec2 uv, #flat float4 tint, float2 pair[2] }) {\n"
        "  stage.pos = float4(in.position, 1.0); out.uv = in.uv0; out.tint = float4(1.0);\n"
        "  out.pair[0] = in.uv0; out.pair[1] = in.uv0;\n"
        "}\n"
        "stage fragment fs(fragment in { #flat float4 tint, float2 pair[2], vec2 uv }) {\n"
        "  stage.color[0] = shade(in.tint, in.uv + in.pair[1]);\n"
        "}\n"
        "stage fragment missing(fragment in { vec3 normal }) { stage.color[0] = float4(in.normal, 1.0); }\n"
        "stage fragment retyped(fragment in { vec3 uv }) { stage.color[0] = float4(in.uv, 1.0); }\n"
        "stage fragment smooth(fragment in { float4 tint }) { stage.color[0] = in.tint; }\n");
    const auto records = h::compile_module(*t.parsed.module, "hlsl.sm66", false, false, false);
    std::string errors;
    for (const emslc::FunctionOutput& r : records) errors += r.error;
    EXPECT("every stage of the module passes glslang: " + errors, errors.empty());
    const std::string vertex = hlslprog_code(records, "vs");
    EXPECT("the fragment inputs come in another order than the vertex outputs, and still fit: " +
               h::check_stage_pair(vertex, "vs", hlslprog_code(records, "fs"), "fs"),
           h::check_stage_pair(vertex, "vs", hlslprog_code(records, "fs"), "fs").empty());
    struct Row {
      const char* fragment;
      const char* error;
    } rows[] = {
        {"missing", "fragment input NORMAL has no vertex output"},
        {"retyped", "fragment input UV is float vector 3"},
        {"smooth", "fragment input TINT is float vector 4 matrix 0x0, the vertex output float vector 4 matrix 0x0 flat"},
    };
    for (const Row& row : rows) {
      const std::string error = h::check_stage_pair(vertex, "vs", hlslprog_code(records, row.fragment), row.fragment);
      EXPECT(std::string(row.fragment) + " does not fit: " + error, error.find(row.error) != std::string::npos);
    }
    EXPECT("a text that fails on its own fails the pair",
           !h::check_stage_pair(vertex, "vs", "float4 fs() : SV_Target0 { return nothing; }", "fs").empty());
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_hlsl);

}}  // namespace VORN_UNIT
