// The type pass over the tree of the GLSL prelude followed by a 20 KB generated
// source (structs, input blocks, overloads, built-in and alias calls, swizzles,
// stage functions with io blocks); the target is under 2 ms on one core. The
// parse of the same text runs beside it as the reference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace { namespace VORN_UNIT {

std::string typed_source(size_t bytes) {
  std::string out = emslc::glsl_prelude();
  size_t start = out.size();
  for (int i = 0; out.size() - start < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "struct Light" + n + " { float3 color, float radius[4], int flags };\n";
    out += "input Mat" + n + " { image2DArray albedo, float roughness, Light" + n + " light }\n";
    out += "const float K" + n + " = " + n + ".5;\n";
    out += "float shade" + n + "(float3 n, float3 l) {\n"
           "  float d = max(dot(n, l), 0.0) * K" + n + ";\n"
           "  for (int j = 0; j < 4; j++) { d += j % 2 == 0 ? d * 0.5 : -d / 3.0; }\n"
           "  return clamp(d, 0.0, 1.0);\n}\n";
    out += "float3 shade" + n + "(vec3 n) { return lerp(n, normalize(n), 0.5); }\n";
    out += "stage fragment fs" + n + "(input { Mat" + n + " m, float4x4 mvp }, fs" + n + " in { float2 uv }, fs" + n +
           " out { float4 color }) {\n"
           "  Light" + n + " lt = input.m.light;\n"
           "  float3 c = shade" + n + "(vec3(in.uv.xy, 1.0)) * shade" + n + "(lt.color, lt.color.zyx);\n"
           "  int3 size = textureSize(m.albedo, 0);\n"
           "  float4 p = mvp * float4(c, 1.0) + stage.frag_coord;\n"
           "  out.color = step(0.5, p) * texture(m.albedo, in.uv) + float4(lt.radius[1]);\n"
           "}\n";
  }
  return out;
}

struct Fixture {
  std::string text = typed_source(20 * 1024);
  emslc::NodePtr module;
  Fixture() {
    int count = 0;
    emslc::parse_module(module, text, 0, count, nullptr);
    if (count != 0 || !module) return;
    std::vector<emslc::Diagnostic> diagnostics;
    emslc::link_namespaces(*module, diagnostics);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_zede_types_parse_reference(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    emslc::NodePtr module;
    int count = 0;
    emslc::parse_module(module, f.text, 0, count, nullptr);
    benchmark::DoNotOptimize(module.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

void BM_zede_infer_types(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.module) {
    state.SkipWithError("the generated source did not parse");
    return;
  }
  size_t references = 0;
  for (auto _ : state) {
    emslc::TypeEnv env = emslc::infer_types(*f.module, -1);
    references = env.references.size();
    benchmark::DoNotOptimize(env.call_types.size());
  }
  state.counters["references"] = static_cast<double>(references);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}


BENCHMARK(BM_zede_types_parse_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zede_infer_types)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
