#pragma once

// The grammars the generator knows, by name.

#include <string>
#include <vector>

#include "tools/grammargen/grammar.h"

namespace vorn::grammargen {

// A lex mode for the lexer-only output: the tokens it accepts, as the rules
// that made them (str, pat, token(...), immediate_token(...) or sym of a token rule).
struct TestLexMode {
  std::string name;
  bool end = false;
  std::vector<Rule> tokens;
};

struct GrammarEntry {
  const char* name;
  Grammar (*build)();
  std::vector<TestLexMode> (*lex_modes)();  // null when the grammar has none
};

const std::vector<GrammarEntry>& grammar_entries();
const GrammarEntry* find_grammar(const std::string& name);

// The small grammar the generator's own tests lex with.
Grammar lextoy_grammar();
std::vector<TestLexMode> lextoy_lex_modes();

// The grammars the parse-table tests load into the runtime.
Grammar exprtoy_grammar();
Grammar conflicttoy_grammar();

// A grammar the size of a real scripting language, for speed and table checks.
Grammar scriptbench_grammar();

// The languages the executable exports: the shading language and the script dialect.
Grammar zede_grammar();
Grammar wren_grammar();

}  // namespace vorn::grammargen
