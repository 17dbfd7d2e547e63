// The shader front end's parse of a 1 MB generated module (tree-sitter parse,
// syntax walk and tree build) beside the tree-sitter parse alone on the same
// text: the whole parse should stay within 1.5x of the reference.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <string>
#include <vector>

#include "shader_compiler/front/emslc.parse.h"

namespace { namespace VORN_UNIT {

std::string zede_module(size_t bytes) {
  std::string out = "#doc = \"\"\"\n  Generated module.\n  \"\"\"\n";
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "#namespace=ns" + n + "\nconst float K" + n + " = " + n + ".5;\n";
    out += "struct Light" + n + " { #default=1 float3 color, float radius[4], ref int flags, };\n";
    out += "#instanced\ninput Mat" + n + " { #doc = \"albedo\" Image2D albedo, float roughness }\n";
    out += "float shade" + n + "(float3 n, float3 l, float k[2]) {\n"
           "  // lambert with a bias\n"
           "  float d = max(dot(n, l), 0.0) * k[0] + k[1];\n"
           "  for (int j = 0; j < 4; j++) { d += j % 2 == 0 ? d * 0.5f : -d / 3.0; }\n"
           "  if (d > 1.0 && !(d < 0x10u)) d = 1.0; else { d = clamp(d, 0.0, 1.0); }\n"
           "  Light" + n + " lt { color = float3(d, d, d); radius = 2.0; };\n"
           "  return d << 1 | 3 & ~flags;\n}\n";
    out += "stage fragment fs" + n + "(input { float4x4 mvp }, fs" + n + " in { float2 uv }, fs" + n +
           " out { float4 color }) {\n"
           "  out.color = sample(input.albedo, in.uv) * shade" + n + "(a.xyz, b.xyz, m[1][2]);\n"
           "  while (i < 10) ++i;\n}\n";
  }
  return out;
}

const std::string& text() {
  static const std::string t = zede_module(1 << 20);
  return t;
}

void BM_zede_ts_parse_reference(benchmark::State& state) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zede());
  const std::string& t = text();
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, t.data(), static_cast<uint32_t>(t.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

void BM_zede_parse_module(benchmark::State& state) {
  const std::string& t = text();
  int errors = 0;
  for (auto _ : state) {
    emslc::NodePtr module;
    int count = 0;
    emslc::parse_module(module, t, 0, count, nullptr);
    errors += count;
    benchmark::DoNotOptimize(module);
  }
  if (errors) state.SkipWithError("the generated module has syntax errors");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

BENCHMARK(BM_zede_ts_parse_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zede_parse_module)->Unit(benchmark::kMillisecond);
// The tree build alone over a tree parsed once (destruction not timed): where
// the difference between the two above goes.
void BM_zede_build_only(benchmark::State& state) {
  const std::string& t = text();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zede());
  TSTree* tree = ts_parser_parse_string(parser, nullptr, t.data(), static_cast<uint32_t>(t.size()));
  for (auto _ : state) {
    emslc::NodePtr module;
    int count = 0;
    emslc::build_from_tree(module, tree, t, count, nullptr);
    state.PauseTiming();
    module.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)t.size());
  ts_tree_delete(tree);
  ts_parser_delete(parser);
}
BENCHMARK(BM_zede_build_only)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
