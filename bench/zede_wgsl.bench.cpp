// WGSL spellings: type_name plus escape_reserved over 10,000 identifiers (type
// names in both spellings, reserved words, plain and "__" names; target: under
// 1 ms), beside the GLSL back end's type_name plus safe_name over the same
// identifiers in the same run. The WGSL text of a 1,000-line stage body (target: under 2 ms)
// beside the GLSL writer on the same body.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.zede.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/wgsl/emslc.wgsl.emit.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace {

const std::vector<std::string>& identifiers() {
  static const std::vector<std::string> out = [] {
    const char* const stems[] = {"float3", "vec3",   "bool2",  "mat2x3", "float4x4", "image2D", "imageCubeArray",
                                 "Light",  "loop",   "sample", "color",  "__hidden", "uv",      "texture",
                                 "shared", "double", "ivec4",  "this",   "normal_ws", "filter"};
    std::vector<std::string> names;
    names.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      // Every fourth identifier carries a suffix, so most lookups miss the tables, as user names do.
      std::string n = stems[i % 20];
      if (i % 4 == 3) n += std::to_string(i);
      names.push_back(std::move(n));
    }
    return names;
  }();
  return out;
}

// Spells every identifier as a type and as a name with the two calls.
template <class Type, class Name>
void spell_all(benchmark::State& state, Type type, Name name) {
  const std::vector<std::string>& names = identifiers();
  for (auto _ : state)
    for (const std::string& n : names) {
      benchmark::DoNotOptimize(type(n));
      benchmark::DoNotOptimize(name(n));
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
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

const vorn::bench::LongBody& long_body() {
  static const vorn::bench::LongBody body;
  return body;
}

void BM_zede_wgsl_body_text(benchmark::State& state) {
  const vorn::bench::LongBody& b = long_body();
  if (!b.body) {
    state.SkipWithError("the generated body did not parse");
    return;
  }
  for (auto _ : state) {
    emslc::WgslEmitter e;
    e.module = &b.declarations();
    e.stage = "fragment";
    e.in_entry = 1;
    benchmark::DoNotOptimize(emslc::wgsl::emit_node(e, *b.body));
  }
}
BENCHMARK(BM_zede_wgsl_body_text)->Unit(benchmark::kMillisecond);

void BM_zede_wgsl_body_text_glsl_reference(benchmark::State& state) {
  const vorn::bench::LongBody& b = long_body();
  if (!b.body) {
    state.SkipWithError("the generated body did not parse");
    return;
  }
  for (auto _ : state) {
    emslc::glsl::EmitContext context;
    context.module = &b.declarations();
    context.stage = "fragment";
    benchmark::DoNotOptimize(emslc::glsl::emit_node(context, *b.body));
  }
}
BENCHMARK(BM_zede_wgsl_body_text_glsl_reference)->Unit(benchmark::kMillisecond);

}  // namespace
