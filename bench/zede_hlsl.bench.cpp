// The HLSL back end on a module of 20 compute stages: writing every stage's
// source against the GLSL back end writing its programs from the same module,
// in the same run (target: within 1.5 times), and glslang's check of the 20
// texts in order against the same check on one thread per processor the
// process may run on (target on 8, `taskset -c 0-7`: at least 4 times faster). Also one vertex stage
// that reaches 100 functions and rewrites 500 member paths, written by both back
// ends (target: under 10 ms, within 1.5 times of GLSL).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.program.h"

namespace { namespace VORN_UNIT {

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
  state.SetItemsProcessed(state.iterations() * (int64_t)f.stages.size());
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
  state.SetItemsProcessed(state.iterations() * (int64_t)f.stages.size());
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
  state.SetItemsProcessed(state.iterations() * (int64_t)f.stages.size());
}
BENCHMARK(BM_zede_hlsl_check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A vertex stage whose body calls a chain of 100 functions and reads and writes
// its interface 500 times.
std::string hundred_functions() {
  std::string out;
  for (int f = 0; f < 100; ++f) {
    const std::string n = std::to_string(f);
    out += "float4 f" + n + "(float4 v) { return " + (f == 99 ? std::string("v") : "f" + std::to_string(f + 1) + "(v)") +
           " * 0.5 + float4(" + n + ".0); }\n";
  }
  out += "stage vertex wide(vertex in { float4 a0, float4 a1, float4 a2, float4 a3, float4 a4 },\n"
         "  fragment out { float4 o0, float4 o1, float4 o2, float4 o3, float4 o4 }) {\n";
  for (int i = 0; i < 250; ++i) {
    const std::string k = std::to_string(i % 5);
    out += "  out.o" + k + " = in.a" + k + (i == 0 ? " * f0(in.a0)" : "") + ";\n";
  }
  return out + "  stage.pos = out.o0;\n}\n";
}

struct WideFixture {
  emslc::NodePtr module;
  const emslc::Node* stage = nullptr;
  WideFixture() {
    if (!vorn::bench::parse_and_type(hundred_functions(), module)) return;
    for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations)
      if (d->kind == emslc::NodeKind::stage_function) stage = d.get();
    for (const emslc::FunctionOutput& f : emslc::hlsl::compile_module(*module, "hlsl.sm66", false, false, false))
      if (!f.error.empty()) stage = nullptr;
  }
};

WideFixture& wide() {
  static WideFixture f;
  return f;
}

void BM_zede_hlsl_emit_wide(benchmark::State& state) {
  WideFixture& f = wide();
  if (!f.stage) {
    state.SkipWithError("the module did not parse or its HLSL did not pass");
    return;
  }
  for (auto _ : state) {
    emslc::hlsl::EmitContext context;
    context.module = &f.module->as<emslc::Module>().declarations;
    emslc::hlsl::StageSource source;
    emslc::hlsl::emit_stage(source, context, *f.stage);
    benchmark::DoNotOptimize(source.source);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_hlsl_emit_wide)->Unit(benchmark::kMicrosecond);

void BM_zede_hlsl_emit_wide_glsl_reference(benchmark::State& state) {
  WideFixture& f = wide();
  if (!f.stage) {
    state.SkipWithError("the module did not parse or its HLSL did not pass");
    return;
  }
  const emslc::glsl::Target target = emslc::glsl::parse_target("glsl.450");
  for (auto _ : state) {
    emslc::glsl::EmitContext context;
    context.module = &f.module->as<emslc::Module>().declarations;
    context.target = target;
    emslc::glsl::EmitResult result;
    emslc::glsl::emit_stage_program(result, context, *f.stage);
    benchmark::DoNotOptimize(result.code);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_hlsl_emit_wide_glsl_reference)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
