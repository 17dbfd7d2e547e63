// Metal spellings: type_name plus safe_name over 10,000 identifiers (type names in both
// spellings, canonical names, reserved words, plain names), beside the GLSL back end's
// type_name plus safe_name over the same identifiers in the same run (target: no slower).
// Metal body text: emit_node over the 1,000-line fragment body of bench.zede.h, beside the
// GLSL back end's emit_node over the same body in the same run (target: within 1.3x).
// The "msl" target on the 40 items of the text targets' module (bench.zede.h), on one thread
// (target: within 1.5x of the GLSL back end writing its programs for the same items, beside it)
// and on worker threads; where SPIRV-Cross's C library is found (tools/bench-packages.txt), its
// Metal output for the same items' glsl.450.vulkan SPIR-V (target: the "msl" target on one
// thread takes at most half its time).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/msl/emslc.msl.program.h"
#if VORN_BENCH_SPIRV_CROSS
#include <spirv_cross_c.h>
#endif
#include "shader_compiler/msl/emslc.msl.emit.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace { namespace VORN_UNIT {

const std::vector<std::string>& msl_identifiers() {
  static const char* const stems[20] = {"float3", "vec3",   "bool2",   "mat2x3", "float4x4", "image2D", "imageStorage",
                                        "Light",  "sample", "texture", "color",  "double2",  "uv",      "main",
                                        "this",   "stage",  "ivec4",   "new",    "normal_ws", "level"};
  static const std::vector<std::string> out = vorn::bench::spelling_identifiers(stems);
  return out;
}

void BM_zede_msl_names(benchmark::State& state) {
  vorn::bench::spell_identifiers(
      state, msl_identifiers(), [](const std::string& n) { return emslc::msl::type_name(n); },
      [](const std::string& n) { return emslc::msl::safe_name(n); });
}
BENCHMARK(BM_zede_msl_names)->Unit(benchmark::kMicrosecond);

void BM_zede_msl_names_glsl_reference(benchmark::State& state) {
  vorn::bench::spell_identifiers(
      state, msl_identifiers(), [](const std::string& n) { return emslc::glsl::type_name(n); },
      [](const std::string& n) { return emslc::glsl::safe_name(n); });
}
BENCHMARK(BM_zede_msl_names_glsl_reference)->Unit(benchmark::kMicrosecond);

void BM_zede_msl_body_text(benchmark::State& state) {
  vorn::bench::emit_long_body(state, [](const emslc::Node& body, const emslc::NodeList& declarations) {
    emslc::msl::Context c;
    c.module_decls = &declarations;
    c.stage_kind = "fragment";
    c.in_entry_body = true;
    return emslc::msl::emit_node(c, body);
  });
}
BENCHMARK(BM_zede_msl_body_text)->Unit(benchmark::kMillisecond);

void BM_zede_msl_body_text_glsl_reference(benchmark::State& state) { vorn::bench::glsl_long_body(state); }
BENCHMARK(BM_zede_msl_body_text_glsl_reference)->Unit(benchmark::kMillisecond);

// The module, its jobs and, for SPIRV-Cross, each job's glsl.450.vulkan SPIR-V.
struct TargetFixture {
  emslc::NodePtr module;
  std::vector<emslc::StageJob> jobs;
  std::vector<std::vector<uint32_t>> spirv;
  TargetFixture() {
    if (!vorn::bench::parse_and_type(vorn::bench::instanced_target_source(true), module)) return;
    const emslc::NodeList& declarations = module->as<emslc::Module>().declarations;
    jobs = emslc::list_stage_jobs(declarations, "msl");
    for (const emslc::FunctionOutput& f : emslc::msl::compile(*module, "msl", false, false, false))
      if (f.failed()) jobs.clear();
    for (const emslc::FunctionOutput& f : emslc::glsl::back_end(*module, "glsl.450.vulkan", false, false, false))
      if (!f.failed()) spirv.push_back(f.spirv);
  }
  bool ready() const { return jobs.size() == 40; }
};

TargetFixture& target_fixture() {
  static TargetFixture f;
  return f;
}

// Arg 0: the items in order on the calling thread; 1: on worker threads.
void BM_zede_msl_target(benchmark::State& state) {
  TargetFixture& f = target_fixture();
  if (!f.ready()) {
    state.SkipWithError("the module did not parse or its Metal failed");
    return;
  }
  for (auto _ : state) {
    auto outputs = emslc::msl::compile(*f.module, "msl", false, false, state.range(0) != 0);
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.jobs.size()));
}
BENCHMARK(BM_zede_msl_target)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_zede_msl_target_glsl_reference(benchmark::State& state) {
  TargetFixture& f = target_fixture();
  if (!f.ready()) {
    state.SkipWithError("the module did not parse or its Metal failed");
    return;
  }
  const emslc::NodeList& declarations = f.module->as<emslc::Module>().declarations;
  const emslc::glsl::Target target = emslc::glsl::parse_target("glsl.450");
  for (auto _ : state) {
    for (const emslc::StageJob& job : f.jobs) {
      emslc::glsl::EmitContext context;
      context.module = &declarations;
      context.target = target;
      context.instanced = job.instanced;
      emslc::glsl::EmitResult result;
      emslc::glsl::emit_stage_program(result, context, *job.function);
      benchmark::DoNotOptimize(result.code);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.jobs.size()));
}
BENCHMARK(BM_zede_msl_target_glsl_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

#if VORN_BENCH_SPIRV_CROSS
void BM_zede_msl_target_spirv_cross_reference(benchmark::State& state) {
  TargetFixture& f = target_fixture();
  if (!f.ready() || f.spirv.size() != f.jobs.size()) {
    state.SkipWithError("the module did not compile to Metal and SPIR-V");
    return;
  }
  for (auto _ : state) {
    for (const std::vector<uint32_t>& words : f.spirv) {
      spvc_context context = nullptr;
      if (spvc_context_create(&context) != SPVC_SUCCESS) {
        state.SkipWithError("no SPIRV-Cross context");
        return;
      }
      spvc_parsed_ir ir = nullptr;
      spvc_compiler compiler = nullptr;
      const char* text = nullptr;
      const bool ok = spvc_context_parse_spirv(context, words.data(), words.size(), &ir) == SPVC_SUCCESS &&
                      spvc_context_create_compiler(context, SPVC_BACKEND_MSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                                   &compiler) == SPVC_SUCCESS &&
                      spvc_compiler_compile(compiler, &text) == SPVC_SUCCESS;
      benchmark::DoNotOptimize(text);
      spvc_context_destroy(context);
      if (!ok) {
        state.SkipWithError("SPIRV-Cross refused a function");
        return;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.spirv.size()));
}
BENCHMARK(BM_zede_msl_target_spirv_cross_reference)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}}  // namespace VORN_UNIT
