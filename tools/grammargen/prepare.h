#pragma once

// Normalisation of a grammar definition: tokens are pulled out into a lexical
// grammar, repeats become auxiliary rules, and every syntactic rule becomes a
// flat list of productions.

#include <string>
#include <vector>

#include "tools/grammargen/grammar.h"

namespace vorn::grammargen {

enum class VariableKind {
  named,      // visible and named: identifier, expression
  anonymous,  // visible, unnamed: string tokens such as "if" or "("
  hidden,     // names starting with "_"
  auxiliary,  // made by the generator: repeat helpers, tokens pulled out of patterns
};

enum class Associativity { none, left, right };

struct LexicalVariable {
  std::string name;  // the string text for anonymous tokens
  VariableKind kind = VariableKind::named;
  Rule rule;         // the token body, with token()/immediate wrappers removed
  bool is_string = false;
  bool immediate = false;
  int precedence = 0;  // lexical precedence of the whole token
  std::string key;     // identity of the token body; equal keys are one token
};

struct LexicalGrammar {
  std::vector<LexicalVariable> variables;
  std::vector<Rule> separators;  // unnamed extras: skipped before each token
};

struct ProductionStep {
  Symbol symbol;
  int precedence = 0;
  Associativity associativity = Associativity::none;
  std::string alias;  // empty for none
  bool alias_named = false;
  std::string field;  // empty for none
};

struct Production {
  std::vector<ProductionStep> steps;
  int dynamic_precedence = 0;
};

struct SyntaxVariable {
  std::string name;
  VariableKind kind = VariableKind::named;
  std::vector<Production> productions;
  bool is_inline = false;
  bool supertype = false;
};

struct ExternalToken {
  std::string name;
  VariableKind kind = VariableKind::named;
};

struct SyntaxGrammar {
  std::vector<SyntaxVariable> variables;  // variables[0] is the start rule
  std::vector<Symbol> extra_symbols;      // named extras (comments), terminal or not
  std::vector<std::vector<Symbol>> expected_conflicts;
  std::vector<Symbol> supertypes;
  std::vector<ExternalToken> external_tokens;
  bool has_word = false;
  Symbol word_token;
};

struct PreparedGrammar {
  std::string name;
  SyntaxGrammar syntax;
  LexicalGrammar lexical;
};

// Throws GrammarError naming the fault.
PreparedGrammar prepare(const Grammar& grammar);

// Finds the terminal a token rule (str, pat, token(...), immediate_token(...),
// or sym naming a token rule) became; -1 when there is none.
int find_terminal(const PreparedGrammar& grammar, const Grammar& source, const Rule& rule);

}  // namespace vorn::grammargen
