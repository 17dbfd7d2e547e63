// Metal spellings: type_name plus safe_name over 10,000 identifiers (type names in both
// spellings, canonical names, reserved words, plain names), beside the GLSL back end's
// type_name plus safe_name over the same identifiers in the same run (target: no slower).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace {

const std::vector<std::string>& msl_identifiers() {
  static const std::vector<std::string> out = [] {
    const char* const stems[] = {"float3", "vec3",   "bool2",    "mat2x3", "float4x4", "image2D", "imageStorage",
                                 "Light",  "sample", "texture",  "color",  "double2",  "uv",      "main",
                                 "this",   "stage",  "ivec4",    "new",    "normal_ws", "level"};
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

template <class Type, class Name>
void spell_each(benchmark::State& state, Type type, Name name) {
  const std::vector<std::string>& names = msl_identifiers();
  for (auto _ : state)
    for (const std::string& n : names) {
      benchmark::DoNotOptimize(type(n));
      benchmark::DoNotOptimize(name(n));
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
}

void BM_zede_msl_names(benchmark::State& state) {
  spell_each(state, [](const std::string& n) { return emslc::msl::type_name(n); },
             [](const std::string& n) { return emslc::msl::safe_name(n); });
}
BENCHMARK(BM_zede_msl_names)->Unit(benchmark::kMicrosecond);

void BM_zede_msl_names_glsl_reference(benchmark::State& state) {
  spell_each(state, [](const std::string& n) { return emslc::glsl::type_name(n); },
             [](const std::string& n) { return emslc::glsl::safe_name(n); });
}
BENCHMARK(BM_zede_msl_names_glsl_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
