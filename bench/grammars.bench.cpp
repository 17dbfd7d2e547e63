// Parse speed of the exported languages on large generated sources (about
// 512 KB each), beside the 5 MB/s each must reach.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <string>

extern "C" {
const TSLanguage* tree_sitter_zede(void);
const TSLanguage* tree_sitter_wren(void);
}

namespace { namespace VORN_UNIT {

std::string zede_source(size_t bytes) {
  std::string out = "#doc = \"\"\"\n  Generated shading source.\n  \"\"\"\nimport \"common.zede\"\n";
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "const float K" + n + " = " + n + ".5;\n";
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
           "  out.color = sample(input.albedo, in.uv) * shade" + n + "(a.xyz, b.xyz, c);\n"
           "  while (i < 10) ++i;\n}\n";
  }
  return out;
}

std::string wren_source(size_t bytes) {
  std::string out = "import \"meta\" for Meta\n";
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "#!doc = \"class " + n + "\"\nclass Shape" + n + " is Base {\n"
           "  construct new(w, h: Num) {\n    _w = w\n    _h = h\n  }\n"
           "  area { _w * _h }\n  w=(v) { _w = v }\n  +(other) { Shape" + n + ".new(_w + other.w, _h) }\n"
           "  [i] { i == 0 ? _w : _h }\n  static count { __count }\n"
           "  describe(list) {\n    var text = \"shape %(_w) x %(_h) at 50%\\n\"\n"
           "    for (item in list) {\n      if (item is Num && item > 0) {\n        text = text + item.toString\n      }\n"
           "      else text = text + \"?\"\n    }\n"
           "    return list.map {|x| x * 2 }\n      .where {|x| x > 3 }\n      .toList\n  }\n}\n";
    out += "var s" + n + " = Shape" + n + ".new(1, 2)\nvar m" + n + " = {\"a\": [1, 2, 3], 0x1f: 0f1.5}\n"
           "while (s" + n + ".area < 100) s" + n + ".w = s" + n + ".area + 1\n"
           "Fn.new {|a, b| a..b }.call(1, 3)\n";
  }
  return out;
}

void parse(benchmark::State& state, const TSLanguage* language, const std::string& text) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  bool errors = false;
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
    errors = ts_node_has_error(ts_tree_root_node(tree));
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["source_bytes"] = double(text.size());
  state.counters["has_errors"] = errors ? 1.0 : 0.0;
  state.counters["target_MB_s"] = 5.0;
}

void BM_ParseZede(benchmark::State& state) {
  static const std::string text = zede_source(1 << 19);
  parse(state, tree_sitter_zede(), text);
}
BENCHMARK(BM_ParseZede)->Unit(benchmark::kMillisecond);

void BM_ParseWren(benchmark::State& state) {
  static const std::string text = wren_source(1 << 19);
  parse(state, tree_sitter_wren(), text);
}
BENCHMARK(BM_ParseWren)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
