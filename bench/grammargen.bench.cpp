// Grammar-table generation: a class-based script grammar of about 150 symbols
// turned into a whole language (parse table, lexer, encoding and checks),
// beside the 20 s budget a grammar of the script dialect's size must meet.
#include <benchmark/benchmark.h>

#include "tools/grammargen/emit_language.h"
#include "tools/grammargen/grammars/grammars.h"

namespace { namespace VORN_UNIT {

using namespace vorn::grammargen;

void BM_GrammargenScriptGrammar(benchmark::State& state) {
  size_t bytes = 0;
  Language language;
  for (auto _ : state) {
    language = build_language(prepare(scriptbench_grammar()));
    std::string text = emit_language(language);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["symbols"] = double(language.symbol_count + language.alias_count);
  state.counters["states"] = double(language.state_count);
  state.counters["c_bytes"] = double(bytes);
  state.counters["budget_s"] = 20.0;
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_GrammargenScriptGrammar)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
