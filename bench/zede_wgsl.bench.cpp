// WGSL spellings: type_name plus escape_reserved over 10,000 identifiers (type
// names in both spellings, reserved words, plain and "__" names; target: under
// 1 ms), beside the GLSL back end's type_name plus safe_name over the same
// identifiers in the same run. The WGSL text of a 1,000-line stage body (target: under 2 ms)
// beside the GLSL writer on the same body. Declaring 100 input blocks of 16 fields, a quarter of
// them instanced (target: under 2 ms), beside the GLSL back end's declare_input_block on the
// same blocks. The "wgsl" target on 20 stage functions, 40 items (target on one core: under
// 20 ms), on worker threads, and the glsl.450 compile of the same module beside them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/wgsl/emslc.wgsl.inputs.h"
#include "shader_compiler/wgsl/emslc.wgsl.program.h"
#include "shader_compiler/wgsl/emslc.wgsl.emit.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace { namespace VORN_UNIT {

const std::vector<std::string>& identifiers() {
  static const char* const stems[20] = {"float3", "vec3",   "bool2",  "mat2x3", "float4x4", "image2D", "imageCubeArray",
                                        "Light",  "loop",   "sample", "color",  "__hidden", "uv",      "texture",
                                        "shared", "double", "ivec4",  "this",   "normal_ws", "filter"};
  static const std::vector<std::string> out = vorn::bench::spelling_identifiers(stems);
  return out;
}

// Spells every identifier as a type and as a name with the two calls.
template <class Type, class Name>
void spell_all(benchmark::State& state, Type type, Name name) {
  vorn::bench::spell_identifiers(state, identifiers(), type, name);
}

void BM_zede_wgsl_names(benchmark::State& state) {
  spell_all(state, [](const std::string& n) { return emslc::wgsl::type_name(n); },
            [](const std::string& n) { return emslc::wgsl::escape_reserved(n); });
}
BENCHMARK(BM_zede_wgsl_names)->Unit(benchmark::kMicrosecond);

void BM_zede_wgsl_names_glsl_reference(benchmark::State& state) {
  spell_all(state, [](const std::string& n) { return emslc::glsl::type_name(n); },
            [](const std::string& n) { return emslc::glsl::safe_name(n); });
}
BENCHMARK(BM_zede_wgsl_names_glsl_reference)->Unit(benchmark::kMicrosecond);

void BM_zede_wgsl_body_text(benchmark::State& state) {
  vorn::bench::emit_long_body(state, [](const emslc::Node& body, const emslc::NodeList& declarations) {
    emslc::WgslEmitter e;
    e.module = &declarations;
    e.stage = "fragment";
    e.in_entry = 1;
    return emslc::wgsl::emit_node(e, body);
  });
}
BENCHMARK(BM_zede_wgsl_body_text)->Unit(benchmark::kMillisecond);

void BM_zede_wgsl_body_text_glsl_reference(benchmark::State& state) { vorn::bench::glsl_long_body(state); }
BENCHMARK(BM_zede_wgsl_body_text_glsl_reference)->Unit(benchmark::kMillisecond);

// 100 input blocks of 16 fields (value fields, arrays, a sampled image), every fourth an
// instanced material block.
struct InputsFixture {
  emslc::NodePtr module;
  std::vector<const emslc::Node*> blocks;
  InputsFixture() {
    std::string text;
    for (int b = 0; b < 100; ++b) {
      text += std::string(b % 4 == 0 ? "#material #instanced" : "#view") + " input Block" + std::to_string(b) + " {";
      for (int f = 0; f < 16; ++f) {
        const std::string n = std::to_string(f);
        text += f ? ", " : " ";
        text += f % 8 == 7 ? "image2D tex" + n : f % 5 == 4 ? "float4 rows" + n + "[4]" : "float3 v" + n;
      }
      text += " }\n";
    }
    if (!vorn::bench::parse_and_type(text, module)) return;
    for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations)
      if (d->kind == emslc::NodeKind::input_block) blocks.push_back(d.get());
  }
};

InputsFixture& inputs_fixture() {
  static InputsFixture f;
  return f;
}

void BM_zede_wgsl_declare_inputs(benchmark::State& state) {
  InputsFixture& f = inputs_fixture();
  if (f.blocks.size() != 100) {
    state.SkipWithError("the blocks did not parse");
    return;
  }
  for (auto _ : state) {
    emslc::WgslEmitter e;
    e.module = &f.module->as<emslc::Module>().declarations;
    e.stage = "fragment";
    e.instanced = 1;
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      const emslc::InputBlock& block = f.blocks[i]->as<emslc::InputBlock>();
      emslc::FunctionInput inst, mat;
      auto record = emslc::wgsl::emit_input(e, "in" + std::to_string(i), block, false,
                                            emslc::meta_enabled(block.metas, "instanced"), inst, mat);
      benchmark::DoNotOptimize(record);
    }
    benchmark::DoNotOptimize(e.declarations);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)f.blocks.size());
}
BENCHMARK(BM_zede_wgsl_declare_inputs)->Unit(benchmark::kMicrosecond);

void BM_zede_wgsl_declare_inputs_glsl_reference(benchmark::State& state) {
  InputsFixture& f = inputs_fixture();
  if (f.blocks.size() != 100) {
    state.SkipWithError("the blocks did not parse");
    return;
  }
  const emslc::glsl::Target target = emslc::glsl::parse_target("glsl.450");
  for (auto _ : state) {
    emslc::glsl::EmitContext context;
    context.module = &f.module->as<emslc::Module>().declarations;
    context.target = target;
    context.stage = "fragment";
    context.instanced = true;
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      emslc::FunctionInput record, inst, mat;
      emslc::glsl::declare_input_block(record, context, "in" + std::to_string(i), *f.blocks[i], false,
                                       emslc::meta_enabled(f.blocks[i]->as<emslc::InputBlock>().metas, "instanced"),
                                       inst, mat);
      benchmark::DoNotOptimize(record);
    }
    benchmark::DoNotOptimize(context.declarations);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)f.blocks.size());
}
BENCHMARK(BM_zede_wgsl_declare_inputs_glsl_reference)->Unit(benchmark::kMicrosecond);

// The 40 items of the text targets' module (bench.zede.h).
struct TargetFixture {
  emslc::NodePtr module;
  TargetFixture() {
    const std::string text = vorn::bench::instanced_target_source(true);
    if (!vorn::bench::parse_and_type(text, module)) return;
    for (const emslc::FunctionOutput& f : emslc::wgsl::compile_wgsl(*module, "wgsl", false, false, false))
      if (f.failed()) module.reset();
  }
};

TargetFixture& target_fixture() {
  static TargetFixture f;
  return f;
}

// Arg 0: the items in order on the calling thread; 1: on worker threads.
void BM_zede_wgsl_target(benchmark::State& state) {
  TargetFixture& f = target_fixture();
  if (!f.module) {
    state.SkipWithError("the module did not parse or its WGSL failed");
    return;
  }
  for (auto _ : state) {
    auto outputs = emslc::wgsl::compile_wgsl(*f.module, "wgsl", false, false, state.range(0) != 0);
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_wgsl_target)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_zede_wgsl_target_glsl_reference(benchmark::State& state) {
  TargetFixture& f = target_fixture();
  if (!f.module) {
    state.SkipWithError("the module did not parse or its WGSL failed");
    return;
  }
  for (auto _ : state) {
    auto outputs = emslc::glsl::back_end(*f.module, "glsl.450", false, false, false);
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_wgsl_target_glsl_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
