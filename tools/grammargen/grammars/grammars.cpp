#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

const std::vector<GrammarEntry>& grammar_entries() {
  static const std::vector<GrammarEntry> entries = {
      {"lextoy", &lextoy_grammar, &lextoy_lex_modes},
      {"exprtoy", &exprtoy_grammar, nullptr},
      {"conflicttoy", &conflicttoy_grammar, nullptr},
      {"scriptbench", &scriptbench_grammar, nullptr},
      {"zede", &zede_grammar, nullptr},
      {"wren", &wren_grammar, nullptr},
  };
  return entries;
}

const GrammarEntry* find_grammar(const std::string& name) {
  for (const GrammarEntry& e : grammar_entries())
    if (name == e.name) return &e;
  return nullptr;
}

}  // namespace vorn::grammargen
