// Every front-end pass of one target (parse, namespace linking, typing, checks,
// validation) over the GLSL prelude and a generated source of about 20 KB, beside
// the parse alone of the same text in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.validate.h"

namespace { namespace VORN_UNIT {

// Structs, input blocks, helpers calling each other and stage functions reading inputs.
std::string zede_bench_text() {
  std::string source = emslc::glsl_prelude();
  source += "struct Light { float3 color, float range };\ninput Material { image2D albedo, float roughness }\n";
  for (int i = 0; source.size() < 20000 + std::string(emslc::glsl_prelude()).size(); ++i) {
    std::string n = std::to_string(i);
    source += "float shade" + n + "(Light l, float3 p, float k) {\n  float3 d = l.color * p;\n"
              "  float s = 0.0;\n  for (int j = 0; j < 4; j++) { s += dot(d, p) * k; }\n"
              "  if (s > l.range) { return s; }\n  return clamp(s, 0.0, 1.0);\n}\n";
    source += "stage fragment fs" + n + "(input { Material mat }, fs" + n + " in { float2 uv }) {\n"
              "  Light l { color = float3(1.0); range = 2.0; };\n"
              "  float4 c = texture(input.mat.albedo, in.uv);\n"
              "  float v = shade" + n + "(l, c.xyz, input.mat.roughness);\n}\n";
  }
  return source;
}

void BM_zede_all_passes(benchmark::State& state) {
  std::string text = zede_bench_text();
  for (auto _ : state) {
    emslc::NodePtr module;
    int count = 0;
    std::vector<emslc::CompileError> errors;
    emslc::parse_module(module, text, 0, count, &errors);
    std::vector<emslc::Diagnostic> link;
    emslc::link_namespaces(*module, link);
    emslc::TypeEnv env = emslc::infer_types(*module, -1);
    std::vector<emslc::Diagnostic> checks = emslc::check_module(*module);
    std::vector<emslc::Diagnostic> validation = emslc::validate_module(*module, env);
    benchmark::DoNotOptimize(checks.data());
    benchmark::DoNotOptimize(validation.data());
    if (count != 0) state.SkipWithError("the bench source does not parse");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Reference: the parse alone.
void BM_zede_parse_only(benchmark::State& state) {
  std::string text = zede_bench_text();
  for (auto _ : state) {
    emslc::NodePtr module;
    int count = 0;
    emslc::parse_module(module, text, 0, count, nullptr);
    benchmark::DoNotOptimize(module.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}


BENCHMARK(BM_zede_all_passes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zede_parse_only)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
