#pragma once

// Character sets, regular expressions and the NFA the lexer tables are built from.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/grammargen/grammar.h"

namespace vorn::grammargen {

constexpr int32_t kMaxCodePoint = 0x10FFFF;
constexpr int kEndToken = -2;  // the token index standing for the end of input

// A set of code points as sorted, disjoint, non-adjacent inclusive ranges.
struct CharSet {
  std::vector<std::pair<int32_t, int32_t>> ranges;

  static CharSet single(int32_t c) { return range(c, c); }
  static CharSet range(int32_t lo, int32_t hi);
  static CharSet all() { return range(0, kMaxCodePoint); }
  void add(int32_t lo, int32_t hi);
  void add(const CharSet& other);
  CharSet negated() const;
  bool contains(int32_t c) const;
  bool empty() const { return ranges.empty(); }
  friend bool operator==(const CharSet&, const CharSet&) = default;
};

// Decodes UTF-8 text into code points; throws GrammarError on malformed input.
std::vector<int32_t> decode_utf8(const std::string& text);

struct NfaState {
  enum class Kind { advance, split, accept, eof, separator_done };
  Kind kind = Kind::split;
  CharSet chars;            // advance
  int next = -1;            // advance, eof
  std::vector<int> splits;  // split: epsilon successors
  int token = -1;           // the lexical variable owning this state; -1 for separators
  int precedence = 0;       // lexical precedence active at this state
  bool separator = false;
};

struct Nfa {
  std::vector<NfaState> states;
  std::vector<int> token_start;  // per lexical variable
  int separator_start = -1;      // -1 when there are no separators
  int eof_start = -1;            // matches the end of input, accepting token -1

  int add(NfaState s) {
    states.push_back(std::move(s));
    return int(states.size()) - 1;
  }
};

struct LexicalGrammar;

// Builds one NFA holding every token of the lexical grammar and its separators.
// Throws GrammarError for a bad pattern or a token that matches the empty string.
Nfa build_nfa(const LexicalGrammar& grammar);

// The NFA of the given tokens only (used for keyword lexing): token_start is
// filled for those tokens, -1 for the others; no separators.
Nfa build_nfa(const LexicalGrammar& grammar, const std::vector<int>& tokens);

// Replaces a set of states by the non-split states reachable from it, sorted.
void nfa_closure(const Nfa& nfa, std::vector<int>& set);

// True when the token's rule matches exactly the given text.
bool nfa_matches(const Nfa& nfa, int token, const std::vector<int32_t>& text);

}  // namespace vorn::grammargen
