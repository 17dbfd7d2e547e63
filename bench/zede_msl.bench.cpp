// Metal spellings: type_name plus safe_name over 10,000 identifiers (type names in both
// spellings, canonical names, reserved words, plain names), beside the GLSL back end's
// type_name plus safe_name over the same identifiers in the same run (target: no slower).
// Metal body text: emit_node over the 1,000-line fragment body of bench.zede.h, beside the
// GLSL back end's emit_node over the same body in the same run (target: within 1.3x).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/msl/emslc.msl.emit.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace {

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

}  // namespace
