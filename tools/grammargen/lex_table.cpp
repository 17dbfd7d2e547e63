#include "tools/grammargen/lex_table.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace vorn::grammargen {

namespace {

struct DfaKey {
  std::vector<int> states;
  int continuation = -1;  // which after-separator state set follows, when separators are in progress
  friend bool operator<(const DfaKey& a, const DfaKey& b) {
    if (a.continuation != b.continuation) return a.continuation < b.continuation;
    return a.states < b.states;
  }
};

class DfaBuilder {
 public:
  DfaBuilder(const LexicalGrammar& grammar, const Nfa& nfa, LexTable& table)
      : grammar_(grammar), nfa_(nfa), table_(table) {}

  // `after_skip`: the seed states a mode restarts from once a separator ends.
  int add_mode(std::vector<int> initial, std::vector<int> after_skip) {
    nfa_closure(nfa_, after_skip);
    int continuation = -1;
    if (nfa_.separator_start >= 0) {
      auto [it, added] = continuations_.emplace(after_skip, int(continuation_sets_.size()));
      if (added) continuation_sets_.push_back(after_skip);
      continuation = it->second;
    }
    nfa_closure(nfa_, initial);
    int start = state_for(resolve(std::move(initial), continuation));
    drain();
    return start;
  }

 private:
  // Drops a finished separator, restarting the mode's tokens after it.
  DfaKey resolve(std::vector<int> set, int continuation) {
    bool restart = false;
    bool separating = false;
    std::vector<int> kept;
    for (int s : set) {
      const NfaState& st = nfa_.states[size_t(s)];
      if (st.kind == NfaState::Kind::separator_done) {
        restart = true;
        continue;
      }
      if (st.separator) separating = true;
      kept.push_back(s);
    }
    if (restart && continuation >= 0) {
      const std::vector<int>& again = continuation_sets_[size_t(continuation)];
      kept.insert(kept.end(), again.begin(), again.end());
      for (int s : again)
        if (nfa_.states[size_t(s)].separator) separating = true;
      std::sort(kept.begin(), kept.end());
      kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    }
    return DfaKey{std::move(kept), separating ? continuation : -1};
  }

  int state_for(DfaKey key) {
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    int id = int(table_.states.size());
    table_.states.emplace_back();
    ids_.emplace(key, id);
    pending_.push_back({std::move(key), id});
    return id;
  }

  // Lexical precedence, then strings over patterns, then the earlier token.
  bool better(int a, int a_prec, int b, int b_prec) const {
    if (b == kNoToken) return true;
    if (a_prec != b_prec) return a_prec > b_prec;
    bool as = a >= 0 && grammar_.variables[size_t(a)].is_string;
    bool bs = b >= 0 && grammar_.variables[size_t(b)].is_string;
    if (as != bs) return as;
    return a < b;
  }

  void drain() {
    while (!pending_.empty()) {
      auto [key, id] = pending_.front();
      pending_.pop_front();
      build_state(key, id);
    }
  }

  void build_state(const DfaKey& key, int id) {
    int accept = kNoToken;
    int accept_prec = 0;
    std::vector<int> advancing;
    int eof_state = -1;
    for (int s : key.states) {
      const NfaState& st = nfa_.states[size_t(s)];
      switch (st.kind) {
        case NfaState::Kind::accept:
          if (better(st.token, st.precedence, accept, accept_prec)) {
            accept = st.token;
            accept_prec = st.precedence;
          }
          break;
        case NfaState::Kind::advance: advancing.push_back(s); break;
        case NfaState::Kind::eof: eof_state = s; break;
        default: break;
      }
    }
    LexState out;
    out.accept = accept;
    if (eof_state >= 0) {
      std::vector<int> next{nfa_.states[size_t(eof_state)].next};
      nfa_closure(nfa_, next);
      out.eof_target = state_for(resolve(std::move(next), -1));
    }

    // Split the characters into intervals on which the same NFA states advance.
    std::vector<int32_t> bounds;
    for (int s : advancing)
      for (const auto& r : nfa_.states[size_t(s)].chars.ranges) {
        bounds.push_back(r.first);
        bounds.push_back(r.second + 1);
      }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::map<std::vector<int>, CharSet> groups;
    std::vector<std::vector<int>> group_order;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
      int32_t lo = bounds[i], hi = bounds[i + 1] - 1;
      std::vector<int> members;
      for (int s : advancing)
        if (nfa_.states[size_t(s)].chars.contains(lo)) members.push_back(s);
      if (members.empty()) continue;
      auto [it, added] = groups.emplace(members, CharSet{});
      if (added) group_order.push_back(members);
      it->second.add(lo, hi);
    }

    std::map<std::pair<int, bool>, size_t> by_target;
    for (const std::vector<int>& members : group_order) {
      bool skip = true;
      int prec = INT32_MIN;
      std::vector<int> next;
      for (int s : members) {
        const NfaState& st = nfa_.states[size_t(s)];
        if (!st.separator) {
          skip = false;
          prec = std::max(prec, st.precedence);
        }
      }
      // Once a character belongs to a token, separators in progress are dropped.
      for (int s : members) {
        const NfaState& st = nfa_.states[size_t(s)];
        if (skip || !st.separator) next.push_back(st.next);
      }
      // A finished token of higher precedence stops the lexer from going on.
      if (accept != kNoToken && !skip && accept_prec > prec) continue;
      nfa_closure(nfa_, next);
      int target = state_for(resolve(std::move(next), key.continuation));
      auto [it, added] = by_target.emplace(std::make_pair(target, skip), out.transitions.size());
      if (added) {
        out.transitions.push_back({groups[members], target, skip});
      } else {
        out.transitions[it->second].chars.add(groups[members]);
      }
    }
    std::sort(out.transitions.begin(), out.transitions.end(), [](const LexTransition& a, const LexTransition& b) {
      return a.chars.ranges[0].first < b.chars.ranges[0].first;
    });
    table_.states[size_t(id)] = std::move(out);
  }

  const LexicalGrammar& grammar_;
  const Nfa& nfa_;
  LexTable& table_;
  std::map<DfaKey, int> ids_;
  std::deque<std::pair<DfaKey, int>> pending_;
  std::map<std::vector<int>, int> continuations_;
  std::vector<std::vector<int>> continuation_sets_;
};

}  // namespace

std::vector<int> find_keywords(const PreparedGrammar& grammar, const Nfa& nfa) {
  std::vector<int> out;
  if (!grammar.syntax.has_word) return out;
  int word = grammar.syntax.word_token.index;
  for (size_t i = 0; i < grammar.lexical.variables.size(); ++i) {
    const LexicalVariable& v = grammar.lexical.variables[i];
    if (int(i) == word || !v.is_string || v.immediate) continue;
    if (nfa_matches(nfa, word, decode_utf8(v.rule->text))) out.push_back(int(i));
  }
  return out;
}

namespace {

bool pair_conflicts(const Nfa& nfa, int a, int b) {
  using Sets = std::pair<std::vector<int>, std::vector<int>>;
  Sets first{{nfa.token_start[size_t(a)]}, {nfa.token_start[size_t(b)]}};
  nfa_closure(nfa, first.first);
  nfa_closure(nfa, first.second);
  std::set<Sets> seen{first};
  std::deque<Sets> queue{first};
  while (!queue.empty()) {
    if (seen.size() > 4000) return true;  // too tangled to tell: assume the worst
    Sets cur = std::move(queue.front());
    queue.pop_front();
    bool accept_a = false, accept_b = false, more_a = false, more_b = false;
    for (int s : cur.first) {
      accept_a |= nfa.states[size_t(s)].kind == NfaState::Kind::accept;
      more_a |= nfa.states[size_t(s)].kind == NfaState::Kind::advance;
    }
    for (int s : cur.second) {
      accept_b |= nfa.states[size_t(s)].kind == NfaState::Kind::accept;
      more_b |= nfa.states[size_t(s)].kind == NfaState::Kind::advance;
    }
    if ((accept_a && (accept_b || more_b)) || (accept_b && more_a)) return true;
    std::vector<int32_t> bounds;
    for (const std::vector<int>* set : {&cur.first, &cur.second})
      for (int s : *set)
        if (nfa.states[size_t(s)].kind == NfaState::Kind::advance)
          for (const auto& r : nfa.states[size_t(s)].chars.ranges) {
            bounds.push_back(r.first);
            bounds.push_back(r.second + 1);
          }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
      Sets next;
      for (int s : cur.first)
        if (nfa.states[size_t(s)].kind == NfaState::Kind::advance && nfa.states[size_t(s)].chars.contains(bounds[i]))
          next.first.push_back(nfa.states[size_t(s)].next);
      for (int s : cur.second)
        if (nfa.states[size_t(s)].kind == NfaState::Kind::advance && nfa.states[size_t(s)].chars.contains(bounds[i]))
          next.second.push_back(nfa.states[size_t(s)].next);
      if (next.first.empty() || next.second.empty()) continue;
      nfa_closure(nfa, next.first);
      nfa_closure(nfa, next.second);
      if (seen.insert(next).second) queue.push_back(std::move(next));
    }
  }
  return false;
}

}  // namespace

std::vector<std::vector<bool>> token_conflicts(const PreparedGrammar& grammar) {
  size_t n = grammar.lexical.variables.size();
  Nfa nfa = build_nfa(grammar.lexical);
  std::vector<int> standing(n);
  for (size_t i = 0; i < n; ++i) standing[i] = int(i);
  for (int k : find_keywords(grammar, nfa)) standing[size_t(k)] = grammar.syntax.word_token.index;
  std::vector<std::vector<bool>> out(n, std::vector<bool>(n, false));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      int a = standing[i], b = standing[j];
      if (a == b) continue;
      bool c = pair_conflicts(nfa, a, b);
      out[i][j] = out[j][i] = c;
    }
  return out;
}

namespace {

CharSet first_chars(const Nfa& nfa, int start) {
  CharSet out;
  std::vector<int> set{start};
  nfa_closure(nfa, set);
  for (int s : set)
    if (nfa.states[size_t(s)].kind == NfaState::Kind::advance) out.add(nfa.states[size_t(s)].chars);
  return out;
}

bool intersects(const CharSet& a, const CharSet& b) {
  for (const auto& x : a.ranges)
    for (const auto& y : b.ranges)
      if (x.first <= y.second && y.first <= x.second) return true;
  return false;
}

}  // namespace

std::vector<bool> separator_overlaps(const PreparedGrammar& grammar) {
  size_t n = grammar.lexical.variables.size();
  std::vector<bool> out(n, false);
  Nfa nfa = build_nfa(grammar.lexical);
  if (nfa.separator_start < 0) return out;
  CharSet separators = first_chars(nfa, nfa.separator_start);
  for (size_t i = 0; i < n; ++i) out[i] = intersects(first_chars(nfa, nfa.token_start[i]), separators);
  return out;
}

LexTables build_lex_tables(const PreparedGrammar& grammar, const std::vector<std::vector<Symbol>>& modes) {
  const LexicalGrammar& lexical = grammar.lexical;
  LexTables out;
  Nfa nfa = build_nfa(lexical);
  out.keyword_tokens = find_keywords(grammar, nfa);
  if (grammar.syntax.has_word) out.word_token = grammar.syntax.word_token.index;
  std::set<int> keywords(out.keyword_tokens.begin(), out.keyword_tokens.end());

  DfaBuilder main(lexical, nfa, out.main);
  for (const std::vector<Symbol>& mode : modes) {
    std::set<int> tokens;
    bool end = false;
    for (const Symbol& s : mode) {
      if (s.type == SymbolType::end) end = true;
      if (s.type == SymbolType::terminal) {
        if (s.index < 0 || size_t(s.index) >= lexical.variables.size())
          throw GrammarError("lex mode names an unknown terminal " + std::to_string(s.index));
        tokens.insert(s.index);
      }
    }
    for (const Symbol& s : grammar.syntax.extra_symbols)
      if (s.type == SymbolType::terminal) tokens.insert(s.index);
    bool wants_word = false;
    for (auto it = tokens.begin(); it != tokens.end();) {
      if (keywords.count(*it)) {
        wants_word = true;
        it = tokens.erase(it);
      } else {
        ++it;
      }
    }
    if (wants_word) tokens.insert(out.word_token);

    std::vector<int> after_skip, initial;
    for (int t : tokens) {
      initial.push_back(nfa.token_start[size_t(t)]);
      if (!lexical.variables[size_t(t)].immediate) after_skip.push_back(nfa.token_start[size_t(t)]);
    }
    if (nfa.separator_start >= 0) after_skip.push_back(nfa.separator_start);
    if (end) after_skip.push_back(nfa.eof_start);
    initial.insert(initial.end(), after_skip.begin(), after_skip.end());
    out.mode_start.push_back(main.add_mode(std::move(initial), std::move(after_skip)));
  }

  if (!out.keyword_tokens.empty()) {
    Nfa keyword_nfa = build_nfa(lexical, out.keyword_tokens);
    DfaBuilder kw(lexical, keyword_nfa, out.keywords);
    std::vector<int> starts;
    for (int t : out.keyword_tokens) starts.push_back(keyword_nfa.token_start[size_t(t)]);
    kw.add_mode(starts, {});
  }
  return out;
}

}  // namespace vorn::grammargen
