// The HLSL back end on a module of 20 compute stages: writing every stage's
// source against the GLSL back end writing its programs from the same module,
// in the same run (target: within 1.5 times), and glslang's check of the 20
// texts in order against the same check on up to one worker per hardware
// thread (target on 8 threads: at least 4 times faster).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.program.h"

namespace {

std::string twenty_stages() {
  std::string out = "struct Sample { float3 pos, float weight };\n";
  for (int f = 0; f < 20; ++f) {
    const std::string n = std::to_string(f);
    out += "#local_x=64 stage compute stage" + n + "() {\n  float v0 = " + n + ".5;\n  float3 acc = float3(0.0);\n";
    for (int i = 1; i < 40; ++i) {
      const std::string k = std::to_string(i), p = std::to_string(i - 1);
      switch (i % 4) {
        case 0: out += "  float v" + k + " = -(-v" + p + ") * 0.5 + float(stage.local_index);\n"; break;
        case 1: out += "  float v" + k + " = v" + p + " > 0.5 ? v" + p + " - 0.5 : v" + p + " + 0.125;\n"; break;
        case 2:
          out += "  float v" + k + " = v" + p + "; if (v" + k + " == 1.0) { v" + k + " = v" + k + " - 1.0; }\n";
          break;
        default:
          out += "  float v" + k + " = v" + p + "; for (int j = 0; j < 2; j++) { acc += float3(v" + k + ", v" + p +
                 ", 1.0) * 0.5; }\n";
      }
    }
    out += "  Sample s { pos = acc; weight = v39; };\n}\n";
  }
  return out;
}

struct Fixture {
  std::string text = twenty_stages();
  emslc::NodePtr module;
  std::vector<const emslc::Node*> stages;
  Fixture() {
    if (!vorn::bench::parse_and_type(text, module)) return;
    for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations)
      if (d->kind == emslc::NodeKind::stage_function) stages.push_back(d.get());
    // Every text must pass, or the check timings measure failures; this also starts glslang.
    for (const emslc::FunctionOutput& f : emslc::hlsl::compile_module(*module, "hlsl.sm66", false, false, true))
      if (!f.error.empty()) stages.clear();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_zede_hlsl_emit(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.stages.size() != 20) {
    state.SkipWithError("the module did not parse or its HLSL did not pass");
    return;
  }
  const emslc::NodeList& declarations = f.module->as<emslc::Module>().declarations;
  for (auto _ : state) {
    for (const emslc::Node* s : f.stages) {
      emslc::hlsl::EmitContext context;
      context.module = &declarations;
      emslc::hlsl::StageSource source;
      emslc::hlsl::emit_stage(source, context, *s);
      benchmark::DoNotOptimize(source.source);
    }
  }
}
BENCHMARK(BM_zede_hlsl_emit)->Unit(benchmark::kMicrosecond);

void BM_zede_hlsl_emit_glsl_reference(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.stages.size() != 20) {
    state.SkipWithError("the module did not parse or its HLSL did not pass");
    return;
  }
  const emslc::NodeList& declarations = f.module->as<emslc::Module>().declarations;
  const emslc::glsl::Target target = emslc::glsl::parse_target("glsl.450");
  for (auto _ : state) {
    for (const emslc::Node* s : f.stages) {
      emslc::glsl::EmitContext context;
      context.module = &declarations;
      context.target = target;
      emslc::glsl::EmitResult result;
      emslc::glsl::emit_stage_program(result, context, *s);
      benchmark::DoNotOptimize(result.code);
    }
  }
}
BENCHMARK(BM_zede_hlsl_emit_glsl_reference)->Unit(benchmark::kMicrosecond);

// Arg 0: the 20 items in order on the calling thread; 1: on worker threads.
void BM_zede_hlsl_check(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.stages.size() != 20) {
    state.SkipWithError("the module did not parse or its HLSL did not pass");
    return;
  }
  for (auto _ : state) {
    auto outputs = emslc::hlsl::compile_module(*f.module, "hlsl.sm66", false, false, state.range(0) != 0);
    benchmark::DoNotOptimize(outputs);
  }
}
BENCHMARK(BM_zede_hlsl_check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
