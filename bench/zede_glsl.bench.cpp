// GLSL text of a fragment stage whose body holds 1,000 statement lines
// (declarations, arithmetic, built-in calls, conditionals and loops), against
// glslang's compile of the program made from that text, in the same run: the
// target is that writing the body costs under 10% of the compile.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"

namespace { namespace VORN_UNIT {

struct Fixture : vorn::bench::LongBody {
  emslc::FunctionOutput program;
  Fixture() {
    if (!body) return;
    emslc::glsl::EmitContext context;
    context.module = &module->as<emslc::Module>().declarations;
    context.stage = "fragment";
    std::string text = emslc::glsl::emit_node(context, *body);
    program.name = "bench";
    program.stage = "fragment";
    program.code = "#version 450\n" + context.globals + "void fs() " + text + "\nvoid main() { fs(); }\n";
    // The process's first compile initialises glslang; keep it out of the timings.
    emslc::FunctionOutput warm = program;
    emslc::glsl::compile(warm, emslc::glsl::parse_target("glsl.450"), false, false, {});
    if (!warm.error.empty()) body = nullptr;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_zede_glsl_body_text(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.body) {
    state.SkipWithError("the generated body did not parse or compile");
    return;
  }
  const emslc::NodeList& declarations = f.module->as<emslc::Module>().declarations;
  for (auto _ : state) {
    emslc::glsl::EmitContext context;
    context.module = &declarations;
    context.stage = "fragment";
    std::string text = emslc::glsl::emit_node(context, *f.body);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_glsl_body_text)->Unit(benchmark::kMillisecond);

void BM_zede_glsl_compile_reference(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.body) {
    state.SkipWithError("the generated body did not parse or compile");
    return;
  }
  const emslc::glsl::Target target = emslc::glsl::parse_target(state.range(0) ? "glsl.450.vulkan" : "glsl.450");
  for (auto _ : state) {
    emslc::FunctionOutput out = f.program;
    emslc::glsl::compile(out, target, false, false, {});
    benchmark::DoNotOptimize(out.error);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_glsl_compile_reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
