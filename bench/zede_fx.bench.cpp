// The fx back end on one generated fx function of about 10,000 IR records
// (arithmetic, masked ifs, small loops, stage io): lowering, register
// allocation, encoding and the io header, beside the parse and typing of the
// same source in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/fx/emslc.fx.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace { namespace VORN_UNIT {

std::string fx_bench_body(int blocks) {
  std::string s = "stage fx update() {\n  float x = stage.particle.age; float y = 0.0; float4 p = stage.particle.position;\n";
  for (int i = 0; i < blocks; ++i) {
    std::string k = std::to_string(i % 17) + ".5";
    s += "  y = y * 0.5 + x * " + k + " - sin(x);\n";
    s += "  if (y > " + k + ") { x = x - 1.0; p = p * 0.25; } else { x += 2.0; }\n";
    if (i % 8 == 0) s += "  for (int i = 0; i < 3; i++) { y = max(y, x * 0.5); }\n";
    s += "  stage.particle.trail" + std::to_string(i % 100) + " = p + float4(x, y, x, 1.0);\n";
  }
  return s + "  stage.particle.age = x + y;\n}\n";
}

struct FxBenchModule {
  emslc::NodePtr module;
  const emslc::Node* function = nullptr;
};

FxBenchModule fx_bench_module(const std::string& text) {
  FxBenchModule m;
  int count = 0;
  emslc::parse_module(m.module, text, 0, count, nullptr);
  std::vector<emslc::Diagnostic> link;
  emslc::link_namespaces(*m.module, link);
  emslc::infer_types(*m.module, -1);
  for (const emslc::NodePtr& d : m.module->as<emslc::Module>().declarations)
    if (d->kind == emslc::NodeKind::stage_function && d->as<emslc::StageFunction>().stage == "fx") m.function = d.get();
  return m;
}

const std::string& fx_bench_text() {
  static const std::string text = [] {
    // Grow until one lowering gives at least 10,000 records.
    for (int blocks = 100;; blocks += 20) {
      std::string t = std::string(emslc::fx_prelude()) + fx_bench_body(blocks);
      FxBenchModule m = fx_bench_module(t);
      emslc::fx::Codegen c;
      emslc::fx::generate(c, *m.function->as<emslc::StageFunction>().body, m.module->as<emslc::Module>().declarations);
      if (c.instructions.size() >= 10000) return t;
    }
  }();
  return text;
}

void BM_fx_lower_allocate_encode(benchmark::State& state) {
  FxBenchModule m = fx_bench_module(fx_bench_text());
  const emslc::NodeList& declarations = m.module->as<emslc::Module>().declarations;
  size_t records = 0, bytes = 0;
  for (auto _ : state) {
    emslc::FunctionOutput out = emslc::fx::compile_function(*m.function, declarations);
    bytes = out.bytecode.size();
    if (!out.error.empty()) state.SkipWithError("the bench function reports messages");
    benchmark::DoNotOptimize(out.bytecode.data());
  }
  emslc::fx::Codegen c;
  emslc::fx::generate(c, *m.function->as<emslc::StageFunction>().body, declarations);
  records = c.instructions.size();
  state.counters["ir_records"] = static_cast<double>(records);
  state.counters["program_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}

// Reference: parsing, linking and typing the same source.
void BM_fx_parse_and_type(benchmark::State& state) {
  for (auto _ : state) {
    FxBenchModule m = fx_bench_module(fx_bench_text());
    benchmark::DoNotOptimize(m.function);
  }
  state.SetItemsProcessed(state.iterations());
}


BENCHMARK(BM_fx_lower_allocate_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fx_parse_and_type)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
