#pragma once

// Lexer tables: one DFA shared by every lex mode (each mode lexes only the tokens
// valid in it), and a separate keyword DFA run over a lexed word token.

#include <vector>

#include "tools/grammargen/nfa.h"
#include "tools/grammargen/prepare.h"

namespace vorn::grammargen {

constexpr int kNoToken = -1;

struct LexTransition {
  CharSet chars;
  int target = 0;
  bool skip = false;  // the character is a separator: the token starts after it
};

struct LexState {
  int accept = kNoToken;  // lexical variable index, kEndToken or kNoToken
  int eof_target = -1;    // state entered at the end of input, -1 for none
  std::vector<LexTransition> transitions;  // disjoint sets, ordered by first character
};

struct LexTable {
  std::vector<LexState> states;
};

struct LexTables {
  LexTable main;
  std::vector<int> mode_start;  // per requested mode: its start state in `main`
  LexTable keywords;            // start state 0; empty without a word token
  std::vector<int> keyword_tokens;
  int word_token = -1;          // lexical variable index, -1 for none
};

// String tokens the word token matches in full; they are lexed as the word
// token and then told apart by the keyword DFA.
std::vector<int> find_keywords(const PreparedGrammar& grammar, const Nfa& nfa);

// Pairs of tokens that lex differently when both are valid: a text both match,
// or a text one matches that the other can go on from. Keywords stand for the
// word token. Indexed by lexical variable.
std::vector<std::vector<bool>> token_conflicts(const PreparedGrammar& grammar);

// Tokens that can begin with a character the separators skip: where such a
// token is not valid, that text is skipped instead. Indexed by lexical variable.
std::vector<bool> separator_overlaps(const PreparedGrammar& grammar);

// Builds the tables for the given lex modes. Each mode is the set of symbols a
// parse state accepts; terminals and the end symbol are lexed, other symbols are
// ignored. Terminal extras are valid in every mode, and keywords are replaced
// by the word token.
LexTables build_lex_tables(const PreparedGrammar& grammar, const std::vector<std::vector<Symbol>>& modes);

}  // namespace vorn::grammargen
