// Target preludes: each parses cleanly, is framed by line feeds, carries its
// header lines, defines exactly its functions and is its fixture (fixtures/) line for
// line; target names pick them.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/front/emslc.testing.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.preludes");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    out.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return out;
}

// "ret name(type, type)" of every function, sorted.
std::string signatures(const emslc::Node& module) {
  std::vector<std::string> out;
  for (const emslc::NodePtr& d : module.as<emslc::Module>().declarations) {
    if (d->kind != emslc::NodeKind::function_definition) continue;
    const auto& f = d->as<emslc::FunctionDefinition>();
    std::string s = f.return_type + " " + f.name + "(";
    for (size_t i = 0; i < f.parameters.size(); ++i)
      s += (i ? ", " : "") + f.parameters[i]->as<emslc::Variable>().type;
    out.push_back(s + ")");
  }
  std::sort(out.begin(), out.end());
  std::string joined;
  for (const std::string& s : out) joined += s + "; ";
  return joined;
}

struct PreludeCase {
  const char* name;
  const char* text;
  std::vector<const char*> header;
  const char* functions;
};

}  // namespace

static void register_zede_preludes() {
  vorn::test::register_test("zede.preludes", "texts", [] {
    std::vector<PreludeCase> cases = {
        {"glsl", emslc::glsl_prelude(),
         {"// ZEDE GLSL stdlib, functions not native to GLSL.", "// prepended before user source when targeting GLSL"},
         "bool check_flag(uint, uint); bool instance_overrides(uint, uint); float saturate(float); "
         "float2 saturate(float2); float3 saturate(float3); float4 saturate(float4); "
         "uint bit_extract(uint, int, int); uint bit_insert(uint, uint, int, int); "
         "uint bit_reverse(uint); "},
        {"hlsl", emslc::hlsl_prelude(),
         {"// ZEDE HLSL stdlib, functions not native to HLSL.", "// prepended before user source when targeting HLSL.",
          "// matrix indexing here uses HLSL row major m[row][col], matching HLSL output.",
          "// this file only ever compiles for HLSL targets"},
         "bool check_flag(uint, uint); bool instance_overrides(uint, uint); float roundEven(float); "
         "float unpack_half_bits_(uint); float2 roundEven(float2); float2 unpackHalf2x16(uint); "
         "float3 roundEven(float3); float3x3 inverse(float3x3); float4 roundEven(float4); "
         "float4 unpackSnorm4x8(uint); float4 unpackUnorm4x8(uint); float4x4 inverse(float4x4); "
         "uint bit_extract(uint, int, int); uint bit_insert(uint, uint, int, int); "
         "uint bit_reverse(uint); uint packHalf2x16(float2); uint packSnorm4x8(float4); "
         "uint packUnorm4x8(float4); uint pack_half_bits_(float); "},
        {"wgsl", emslc::wgsl_prelude(),
         {"// ZEDE WGSL stdlib, functions not native to WGSL.", "// prepended before user source when targeting WGSL"},
         "bool check_flag(uint, uint); bool instance_overrides(uint, uint); float mod(float, float); "
         "float2 mod(float2, float); float2 mod(float2, float2); float3 mod(float3, float); "
         "float3 mod(float3, float3); float4 mod(float4, float); float4 mod(float4, float4); "
         "mat3 inverse(mat3); mat4 inverse(mat4); "},
        {"msl", emslc::msl_prelude(),
         {"// ZEDE MSL stdlib, functions not native to MSL.", "// prepended before user source when targeting MSL.",
          "// matrix indexing uses column major m[col][row], matching MSL's native",
          "// column major float4x4 layout"},
         "bool check_flag(uint, uint); bool instance_overrides(uint, uint); float roundEven(float); "
         "float unpack_half_bits_(uint); float2 roundEven(float2); float2 unpackHalf2x16(uint); "
         "float3 roundEven(float3); float3x3 inverse(float3x3); float4 roundEven(float4); "
         "float4x4 inverse(float4x4); uint packHalf2x16(float2); uint pack_half_bits_(float); "},
        {"fx", emslc::fx_prelude(), {}, "float id(float); float kill(float); float print(float4); float random(); float spawn(float); "
         "float4 oklab_mix(float4, float4, float); float4 random4(); "},
    };
    for (const PreludeCase& c : cases) {
      std::string name = c.name;
      std::string text = c.text;
      auto p = emslc::testing::parse(text);
      EXPECT(name + ": parses without a syntax error: " + emslc::testing::reports(p.errors),
             p.count == 0 && p.errors.empty() && p.module);
      EXPECT(name + ": begins and ends with a line feed",
             text.size() > 2 && text.front() == '\n' && text.back() == '\n');
      std::vector<std::string> lines = lines_of(text);
      for (size_t i = 0; i < c.header.size(); ++i)
        EXPECT(name + ": header line " + std::to_string(i + 1), lines.size() > i + 1 && lines[i + 1] == c.header[i]);
      if (p.module) {
        std::string sigs = signatures(*p.module);
        EXPECT(name + ": functions " + sigs, sigs == c.functions);
      }
    }

    // The fx placeholders, each one whole line; the fx prelude has no comment.
    std::vector<std::string> fx = lines_of(emslc::fx_prelude());
    for (const char* line :
         {"float random() { return 0.0; }", "float4 random4() { return float4(0.0, 0.0, 0.0, 0.0); }",
          "float spawn(float count) { return count; }", "float kill(float which) { return which; }",
          "float print(float4 value) { return value.x; }",
          "float4 oklab_mix(float4 a, float4 b, float t) { return a; }", "float id(float name) { return name; }"})
      EXPECT(std::string("fx placeholder: ") + line, std::find(fx.begin(), fx.end(), line) != fx.end());
    EXPECT("fx: no comment", std::strstr(emslc::fx_prelude(), "//") == nullptr);
  });

  vorn::test::register_test("zede.preludes", "texts, whole", [] {
    // Each prelude against its fixture, every line (a changed body line passes the case above).
    const struct {
      const char* name;
      const char* text;
    } cases[] = {{"glsl", emslc::glsl_prelude()},
                 {"hlsl", emslc::hlsl_prelude()},
                 {"wgsl", emslc::wgsl_prelude()},
                 {"msl", emslc::msl_prelude()},
                 {"fx", emslc::fx_prelude()}};
    for (const auto& c : cases) {
      const std::string diff =
          vorn::test::fixture_difference(std::string("shader_compiler/front/fixtures/prelude.") + c.name + ".zede", c.text);
      EXPECT(std::string(c.name) + " prelude, whole: " + diff, diff.empty());
    }
  });

  vorn::test::register_test("zede.preludes", "positions count from the prelude", [] {
    std::string prelude = emslc::hlsl_prelude();
    int32_t lines = static_cast<int32_t>(std::count(prelude.begin(), prelude.end(), '\n'));
    auto p = emslc::testing::parse(prelude + "void f() { g(1; }");
    EXPECT("one report: " + emslc::testing::reports(p.errors), p.count == 1 && p.errors.size() == 1);
    if (!p.errors.empty())
      EXPECT("on the source's first row, after the prelude's lines",
             p.errors[0].line == lines && p.errors[0].column == 14 && p.errors[0].code == "missing-token");
    const auto& decls = p.module->as<emslc::Module>().declarations;
    EXPECT("the prelude's functions come first, the source's last",
           !decls.empty() && decls.back()->as<emslc::FunctionDefinition>().name == "f" &&
               decls.back()->start_row == static_cast<uint32_t>(lines) &&
               decls.back()->start_byte == prelude.size());
  });

  vorn::test::register_test("zede.preludes", "target names", [] {
    struct {
      const char* target;
      const char* prelude;
    } cases[] = {
        {"glsl.450", emslc::glsl_prelude()}, {"hlsl.sm66", emslc::hlsl_prelude()}, {"wgsl", emslc::wgsl_prelude()},
        {"msl", emslc::msl_prelude()},       {"msl.2.4", emslc::msl_prelude()},    {"fx", emslc::fx_prelude()},
        {"fxc", nullptr},                    {"FX", nullptr},                      {"GLSL", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
      EXPECT(std::string("target '") + c.target + "'", emslc::prelude_for_target(c.target) == c.prelude);
    EXPECT("the same text on every call", emslc::hlsl_prelude() == emslc::hlsl_prelude());
  });
}
VORN_TEST_REGISTRAR(register_zede_preludes);

}}  // namespace VORN_UNIT
