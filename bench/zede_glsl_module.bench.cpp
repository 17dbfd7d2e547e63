// The GLSL back end's job driver on a module of 20 stage functions (10 vertex,
// 10 fragment, each with an instanced twin: 40 jobs) for glsl.450.vulkan, run
// on worker threads and, beside it in the same run, one job after the other.
// The target: under 50 ms with workers on 8 hardware threads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"

namespace { namespace VORN_UNIT {

std::string glsl_module_source() {
  std::string out =
      "#instanced input Tint { float4 color, image2D albedo, float roughness }\n"
      "#global input Frame { float time }\n"
      "float wave(float t, float k) { return sin(t * k) * 0.5 + 0.5; }\n";
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    out += "stage vertex vs" + n +
           "(input { Frame frame, Tint tint }, vertex in { #0 float3 pos, #1 float2 uv }, fragment out { float2 uv, "
           "float4 color }) {\n  stage.pos = float4(in.pos * wave(input.frame.time, " +
           n + ".0), 1.0);\n  out.uv = in.uv;\n  out.color = input.tint.color;\n}\n";
    out += "stage fragment fs" + n +
           "(input { Frame frame, Tint tint }, fragment in { float2 uv, float4 color }) {\n"
           "  float4 c = in.color * texture(input.tint.albedo, in.uv);\n"
           "  for (int j = 0; j < 4; j++) { c = c * wave(input.frame.time, float(j)) + input.tint.roughness; }\n"
           "  stage.color[0] = c;\n}\n";
  }
  return out;
}

struct GlslModuleFixture {
  emslc::NodePtr module;
  size_t jobs = 0;
  GlslModuleFixture() {
    emslc::CompileRequest request;
    request.source = glsl_module_source();
    request.targets = {"glsl.450.vulkan"};
    emslc::ExpandedSource expanded{request.source, {}, {}};
    std::vector<emslc::TargetJob> run_jobs(1);
    emslc::RunContext run{request, run_jobs, expanded};
    emslc::compile_target(run, 0);  // the first glslang compile happens here
    if (run_jobs[0].status != 0) return;
    for (const auto& f : run_jobs[0].output.functions)
      if (!f.error.empty()) return;
    jobs = run_jobs[0].output.functions.size();
    module = std::move(run_jobs[0].module);
  }
};

GlslModuleFixture& glsl_module_fixture() {
  static GlslModuleFixture f;
  return f;
}

void BM_zede_glsl_module(benchmark::State& state) {
  GlslModuleFixture& f = glsl_module_fixture();
  if (!f.module || f.jobs != 40) {
    state.SkipWithError("the module did not compile into 40 jobs");
    return;
  }
  const bool parallel = state.range(0) != 0;
  for (auto _ : state) {
    auto outputs = emslc::glsl::emit_module(*f.module, "glsl.450.vulkan", false, false, parallel);
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(state.iterations() * f.jobs);
}
// Arg 1: worker threads; Arg 0: the serial reference.
BENCHMARK(BM_zede_glsl_module)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
