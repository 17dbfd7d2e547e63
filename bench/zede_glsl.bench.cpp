// GLSL text of a fragment stage whose body holds 1,000 statement lines
// (declarations, arithmetic, built-in calls, conditionals and loops), against
// glslang's compile of the program made from that text, in the same run: the
// target is that writing the body costs under 10% of the compile.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace {

std::string long_body_source(int lines) {
  std::string out = "stage fragment fs() {\n  float v0 = 0.25;\n  float3 acc = float3(0.0);\n";
  for (int i = 1; i < lines - 2; ++i) {
    std::string n = std::to_string(i), p = std::to_string(i - 1);
    switch (i % 5) {
      case 0: out += "  float v" + n + " = v" + p + " * 0.5 + sin(float(" + n + ") * 1e-3);\n"; break;
      case 1: out += "  float v" + n + " = -(-v" + p + ") + clamp(v" + p + ", 0.0, 1.0) * 2.5;\n"; break;
      case 2: out += "  float v" + n + " = v" + p + " > 0.5 ? v" + p + " - 0.5 : v" + p + " + 0.125;\n"; break;
      case 3: out += "  float v" + n + " = v" + p + "; if (v" + n + " > 1.0) { v" + n + " = v" + n + " - 1.0; }\n"; break;
      default:
        out += "  float v" + n + " = v" + p + "; for (int j = 0; j < 2; j++) { acc += float3(v" + n + ", v" + p +
               ", 1.0) * 0.5; }\n";
    }
  }
  out += "  stage.color[0] = float4(acc, 1.0);\n}\n";
  return out;
}

struct Fixture {
  std::string text = long_body_source(1000);
  emslc::NodePtr module;
  const emslc::Node* body = nullptr;
  emslc::FunctionOutput program;
  Fixture() {
    int count = 0;
    emslc::parse_module(module, text, 0, count, nullptr);
    if (count != 0 || !module) return;
    std::vector<emslc::Diagnostic> diagnostics;
    emslc::link_namespaces(*module, diagnostics);
    emslc::infer_types(*module, -1);
    for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations)
      if (d->kind == emslc::NodeKind::stage_function) body = d->as<emslc::StageFunction>().body.get();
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
}
BENCHMARK(BM_zede_glsl_compile_reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
