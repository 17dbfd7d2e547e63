#include "tools/grammargen/parse_table.h"

#include "tools/grammargen/lex_table.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

namespace vorn::grammargen {

namespace {

// A set of token ids.
class Bits {
 public:
  Bits() = default;
  explicit Bits(int count) : w_(size_t((count + 63) / 64), 0) {}
  void set(int i) { w_[size_t(i >> 6)] |= uint64_t(1) << (i & 63); }
  bool test(int i) const { return (w_[size_t(i >> 6)] >> (i & 63)) & 1; }
  bool merge(const Bits& o) {
    bool changed = false;
    for (size_t i = 0; i < w_.size(); ++i) {
      uint64_t n = w_[i] | o.w_[i];
      if (n != w_[i]) {
        w_[i] = n;
        changed = true;
      }
    }
    return changed;
  }
  bool intersects(const Bits& o) const {
    for (size_t i = 0; i < w_.size(); ++i)
      if (w_[i] & o.w_[i]) return true;
    return false;
  }
  bool subset_of(const Bits& o) const {
    for (size_t i = 0; i < w_.size(); ++i)
      if (w_[i] & ~o.w_[i]) return false;
    return true;
  }
  template <class F>
  void each(F f) const {
    for (size_t i = 0; i < w_.size(); ++i)
      for (uint64_t b = w_[i]; b; b &= b - 1) f(int(i * 64 + size_t(__builtin_ctzll(b))));
  }

 private:
  std::vector<uint64_t> w_;
};

struct Prod {
  int lhs = -1;            // -1: the augmented start production
  std::vector<int> steps;  // token ids, or token_count + non-terminal index
  const Production* source = nullptr;
};

struct LrState {
  std::vector<int> cores;  // kernel items, sorted
  std::vector<Bits> lookaheads;
  std::map<int, int> next;  // symbol code -> state
};

class Builder {
 public:
  explicit Builder(const PreparedGrammar& g) : g_(g) {}

  ParseTable run() {
    index();
    compute_first();
    compute_closures();
    build_states();
    return assemble();
  }

 private:
  bool is_token(int code) const { return code < tokens_; }
  int nt_of(int code) const { return code - tokens_; }
  const Prod& prod_of_core(int core) const { return prods_[size_t(core_prod_[size_t(core)])]; }
  int dot_of_core(int core) const { return core_dot_[size_t(core)]; }

  void index() {
    const SyntaxGrammar& s = g_.syntax;
    tokens_ = 1 + int(g_.lexical.variables.size()) + int(s.external_tokens.size());
    nts_ = int(s.variables.size());
    for (const Symbol& e : s.extra_symbols)
      if (e.type == SymbolType::non_terminal)
        throw GrammarError("extra `" + s.variables[size_t(e.index)].name + "` is a rule: only tokens can be extras");
    Prod start;
    start.steps = {tokens_ + 0};
    prods_.push_back(start);
    prods_of_.resize(size_t(nts_));
    for (int v = 0; v < nts_; ++v) {
      const SyntaxVariable& var = s.variables[size_t(v)];
      if (var.is_inline) continue;
      for (const Production& p : var.productions) {
        Prod q;
        q.lhs = v;
        q.source = &p;
        if (p.steps.size() > 255) throw GrammarError("a production of `" + var.name + "` has more than 255 steps");
        for (const ProductionStep& st : p.steps) {
          if (st.symbol.type == SymbolType::non_terminal) {
            if (s.variables[size_t(st.symbol.index)].is_inline)
              throw GrammarError("inline rule `" + s.variables[size_t(st.symbol.index)].name + "` left in `" + var.name + "`");
            q.steps.push_back(tokens_ + st.symbol.index);
          } else {
            q.steps.push_back(token_id(g_, st.symbol));
          }
        }
        prods_of_[size_t(v)].push_back(int(prods_.size()));
        prods_.push_back(std::move(q));
      }
      if (prods_of_[size_t(v)].empty()) throw GrammarError("rule `" + var.name + "` has no productions");
    }
    for (size_t p = 0; p < prods_.size(); ++p) {
      core_base_.push_back(int(core_prod_.size()));
      for (size_t d = 0; d <= prods_[p].steps.size(); ++d) {
        core_prod_.push_back(int(p));
        core_dot_.push_back(int(d));
      }
    }
  }

  void compute_first() {
    first_.assign(size_t(nts_), Bits(tokens_));
    nullable_.assign(size_t(nts_), false);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t p = 1; p < prods_.size(); ++p) {
        const Prod& q = prods_[p];
        bool all_nullable = true;
        for (int code : q.steps) {
          if (is_token(code)) {
            if (!first_[size_t(q.lhs)].test(code)) {
              first_[size_t(q.lhs)].set(code);
              changed = true;
            }
            all_nullable = false;
            break;
          }
          if (first_[size_t(q.lhs)].merge(first_[size_t(nt_of(code))])) changed = true;
          if (!nullable_[size_t(nt_of(code))]) {
            all_nullable = false;
            break;
          }
        }
        if (all_nullable && !nullable_[size_t(q.lhs)]) {
          nullable_[size_t(q.lhs)] = true;
          changed = true;
        }
      }
    }
    size_t cores = core_prod_.size();
    rest_first_.assign(cores, Bits(tokens_));
    rest_nullable_.assign(cores, false);
    for (size_t c = 0; c < cores; ++c) {
      const Prod& q = prods_[size_t(core_prod_[c])];
      bool nullable = true;
      for (size_t i = size_t(core_dot_[c]) + 1; i < q.steps.size() && nullable; ++i) {
        int code = q.steps[i];
        if (is_token(code)) {
          rest_first_[c].set(code);
          nullable = false;
        } else {
          rest_first_[c].merge(first_[size_t(nt_of(code))]);
          nullable = nullable_[size_t(nt_of(code))];
        }
      }
      rest_nullable_[c] = nullable;
    }
  }

  // Whether token t can begin the symbol `code`.
  bool begins(int code, int t) const { return is_token(code) ? code == t : first_[size_t(nt_of(code))].test(t); }

  struct ClosureEntry {
    int core;
    Bits set;
    bool propagates;  // the item also takes the lookahead handed to the non-terminal
  };

  void compute_closures() {
    closure_of_.resize(size_t(nts_));
    for (int b = 0; b < nts_; ++b) {
      std::map<int, size_t> at;
      std::vector<ClosureEntry> entries;
      std::deque<size_t> queue;
      auto add = [&](int core, const Bits& set, bool propagates) {
        auto [it, added] = at.emplace(core, entries.size());
        if (added) {
          entries.push_back({core, Bits(tokens_), false});
          queue.push_back(it->second);
        }
        ClosureEntry& e = entries[it->second];
        bool changed = e.set.merge(set);
        if (propagates && !e.propagates) {
          e.propagates = true;
          changed = true;
        }
        if (changed && !added) queue.push_back(it->second);
      };
      for (int p : prods_of_[size_t(b)]) add(core_base_[size_t(p)], Bits(tokens_), true);
      while (!queue.empty()) {
        ClosureEntry e = entries[queue.front()];
        queue.pop_front();
        const Prod& q = prod_of_core(e.core);
        if (q.steps.empty() || is_token(q.steps[0])) continue;
        Bits la = rest_first_[size_t(e.core)];
        bool propagates = false;
        if (rest_nullable_[size_t(e.core)]) {
          la.merge(e.set);
          propagates = e.propagates;
        }
        for (int p : prods_of_[size_t(nt_of(q.steps[0]))]) add(core_base_[size_t(p)], la, propagates);
      }
      std::sort(entries.begin(), entries.end(), [](const ClosureEntry& x, const ClosureEntry& y) { return x.core < y.core; });
      closure_of_[size_t(b)] = std::move(entries);
    }
    slot_.assign(core_prod_.size(), -1);
  }

  // The closure of a kernel, sorted by core.
  void closure(const LrState& s, std::vector<int>& cores, std::vector<Bits>& las) {
    cores.clear();
    las.clear();
    auto add = [&](int core, const Bits& set, const Bits* more) {
      int& slot = slot_[size_t(core)];
      if (slot < 0) {
        slot = int(cores.size());
        cores.push_back(core);
        las.push_back(Bits(tokens_));
      }
      las[size_t(slot)].merge(set);
      if (more) las[size_t(slot)].merge(*more);
    };
    for (size_t i = 0; i < s.cores.size(); ++i) add(s.cores[i], s.lookaheads[i], nullptr);
    for (size_t i = 0; i < s.cores.size(); ++i) {
      int core = s.cores[i];
      const Prod& q = prod_of_core(core);
      size_t dot = size_t(dot_of_core(core));
      if (dot >= q.steps.size() || is_token(q.steps[dot])) continue;
      Bits la = rest_first_[size_t(core)];
      if (rest_nullable_[size_t(core)]) la.merge(s.lookaheads[i]);
      for (const ClosureEntry& e : closure_of_[size_t(nt_of(q.steps[dot]))])
        add(e.core, e.set, e.propagates ? &la : nullptr);
    }
    for (int core : cores) slot_[size_t(core)] = -1;
    std::vector<size_t> order(cores.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cores[a] < cores[b]; });
    std::vector<int> sorted_cores;
    std::vector<Bits> sorted_las;
    for (size_t i : order) {
      sorted_cores.push_back(cores[i]);
      sorted_las.push_back(std::move(las[i]));
    }
    cores = std::move(sorted_cores);
    las = std::move(sorted_las);
  }

  // Canonical LR(1): states merge only with equal lookaheads here; minimize()
  // merges the rest once the actions are known.
  bool compatible(const std::vector<Bits>& a, const std::vector<Bits>& b) const {
    for (size_t i = 0; i < a.size(); ++i)
      if (!b[i].subset_of(a[i]) || !a[i].subset_of(b[i])) return false;
    return true;
  }

  void enqueue(int s) {
    if (queued_[size_t(s)]) return;
    queued_[size_t(s)] = true;
    work_.push_back(s);
  }

  int place(std::vector<int> cores, std::vector<Bits> las, int preferred) {
    std::vector<int>& same = by_core_[cores];
    std::vector<int> order;
    if (preferred >= 0 && std::find(same.begin(), same.end(), preferred) != same.end()) order.push_back(preferred);
    for (int c : same)
      if (c != preferred) order.push_back(c);
    for (int c : order) {
      if (!compatible(states_[size_t(c)].lookaheads, las)) continue;
      bool changed = false;
      for (size_t i = 0; i < las.size(); ++i)
        if (states_[size_t(c)].lookaheads[i].merge(las[i])) changed = true;
      if (changed) enqueue(c);
      return c;
    }
    int id = int(states_.size());
    same.push_back(id);
    LrState s;
    s.cores = std::move(cores);
    s.lookaheads = std::move(las);
    states_.push_back(std::move(s));
    queued_.push_back(false);
    enqueue(id);
    return id;
  }

  void build_states() {
    Bits end(tokens_);
    end.set(0);
    place({core_base_[0]}, {end}, -1);
    std::vector<int> cores;
    std::vector<Bits> las;
    while (!work_.empty()) {
      int s = work_.front();
      work_.pop_front();
      queued_[size_t(s)] = false;
      closure(states_[size_t(s)], cores, las);
      std::map<int, std::pair<std::vector<int>, std::vector<Bits>>> groups;
      for (size_t i = 0; i < cores.size(); ++i) {
        const Prod& q = prod_of_core(cores[i]);
        size_t dot = size_t(dot_of_core(cores[i]));
        if (dot >= q.steps.size()) continue;
        auto& g = groups[q.steps[dot]];
        g.first.push_back(cores[i] + 1);
        g.second.push_back(las[i]);
      }
      for (auto& [code, kernel] : groups) {
        auto it = states_[size_t(s)].next.find(code);
        int preferred = it == states_[size_t(s)].next.end() ? -1 : it->second;
        int target = place(std::move(kernel.first), std::move(kernel.second), preferred);
        states_[size_t(s)].next[code] = target;
      }
      if (states_.size() > 60000) throw GrammarError("the parse table grows past 60000 states");
    }
  }

  // ---- actions and conflicts ----

  std::string symbol_name(int code) const {
    if (code == 0) return "end";
    if (is_token(code)) {
      size_t terminals = g_.lexical.variables.size();
      if (size_t(code) <= terminals) {
        const LexicalVariable& v = g_.lexical.variables[size_t(code - 1)];
        return v.kind == VariableKind::anonymous ? "'" + v.name + "'" : v.name;
      }
      return g_.syntax.external_tokens[size_t(code) - 1 - terminals].name;
    }
    return g_.syntax.variables[size_t(nt_of(code))].name;
  }

  std::string item_text(int core) const {
    const Prod& q = prod_of_core(core);
    std::string out = q.lhs < 0 ? std::string("(start)") : g_.syntax.variables[size_t(q.lhs)].name;
    out += " ->";
    size_t dot = size_t(dot_of_core(core));
    for (size_t i = 0; i <= q.steps.size(); ++i) {
      if (i == dot) out += " .";
      if (i < q.steps.size()) out += " " + symbol_name(q.steps[i]);
    }
    return out;
  }

  int reduce_precedence(const Prod& q) const {
    return q.source && !q.source->steps.empty() ? q.source->steps.back().precedence : 0;
  }
  Associativity reduce_associativity(const Prod& q) const {
    return q.source && !q.source->steps.empty() ? q.source->steps.back().associativity : Associativity::none;
  }
  bool is_repeat_production(const Prod& q) const {
    return q.lhs >= 0 && g_.syntax.variables[size_t(q.lhs)].kind == VariableKind::auxiliary && q.steps.size() == 2 &&
           q.steps[0] == tokens_ + q.lhs && q.steps[1] == tokens_ + q.lhs;
  }

  bool declared(const std::set<int>& lhs) const {
    std::vector<Symbol> named;
    for (int v : lhs)
      if (g_.syntax.variables[size_t(v)].kind != VariableKind::auxiliary) named.push_back({SymbolType::non_terminal, v});
    if (named.empty()) return false;
    for (const std::vector<Symbol>& group : g_.syntax.expected_conflicts) {
      bool all = true;
      for (const Symbol& s : named)
        if (std::find(group.begin(), group.end(), s) == group.end()) all = false;
      if (all) return true;
    }
    return false;
  }

  std::string prefix_text(int state) const {
    std::vector<int> symbols;
    for (int s = state; parent_[size_t(s)].first >= 0; s = parent_[size_t(s)].first) symbols.push_back(parent_[size_t(s)].second);
    std::string out;
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) out += (out.empty() ? "" : " ") + symbol_name(*it);
    return out.empty() ? "(the start)" : out;
  }

  // Decides the actions of token t in a state; returns false for a conflict.
  bool resolve(int t, std::vector<int> reduces, int shift_target, const std::vector<int>& cores,
               std::vector<ParseAction>& out, std::string& report, int state) {
    out.clear();
    // Reduce/reduce: the productions of highest precedence stay.
    if (reduces.size() > 1) {
      int best = INT32_MIN;
      for (int c : reduces) best = std::max(best, reduce_precedence(prod_of_core(c)));
      std::vector<int> kept;
      for (int c : reduces)
        if (reduce_precedence(prod_of_core(c)) == best) kept.push_back(c);
      reduces = std::move(kept);
    }
    auto emit_reduces = [&] {
      for (int c : reduces) {
        ParseAction a;
        int p = core_prod_[size_t(c)];
        a.type = p == 0 ? ActionType::accept : ActionType::reduce;
        a.production = p - 1;
        out.push_back(a);
      }
    };
    auto emit_shift = [&](bool repetition) {
      ParseAction a;
      a.type = ActionType::shift;
      a.state = shift_target;
      a.repetition = repetition;
      out.push_back(a);
    };
    if (shift_target < 0 && reduces.size() == 1) {
      emit_reduces();
      return true;
    }
    if (reduces.empty()) {
      emit_shift(false);
      return true;
    }

    // Items that make the shift: past their start and expecting t next.
    std::vector<int> shifting;
    std::vector<int> starting;
    if (shift_target >= 0)
      for (int c : cores) {
        const Prod& q = prod_of_core(c);
        size_t dot = size_t(dot_of_core(c));
        if (dot >= q.steps.size() || !begins(q.steps[dot], t)) continue;
        if (dot > 0) shifting.push_back(c);
        else if (q.steps[dot] == t) starting.push_back(c);
      }

    bool conflict = reduces.size() > 1;
    bool shift_wins = false;
    bool repetition = false;
    if (!conflict && shift_target >= 0) {
      const Prod& r = prod_of_core(reduces[0]);
      bool all_repeat = is_repeat_production(r) && !shifting.empty();
      for (int c : shifting) {
        const Prod& q = prod_of_core(c);
        if (!(core_prod_[size_t(c)] == core_prod_[size_t(reduces[0])] && dot_of_core(c) == 1)) all_repeat = false;
        (void)q;
      }
      if (all_repeat) {
        // Continuing a repetition: the runtime reduces and keeps the shift as a hint.
        repetition = true;
      } else {
        int rp = reduce_precedence(r);
        int lo = INT32_MAX, hi = INT32_MIN;
        for (int c : shifting) {
          int sp = prod_of_core(c).source->steps[size_t(dot_of_core(c))].precedence;
          lo = std::min(lo, sp);
          hi = std::max(hi, sp);
        }
        if (shifting.empty()) lo = hi = 0;
        if (hi < rp) {
          shift_wins = false;
        } else if (lo > rp) {
          shift_wins = true;
        } else if (lo == rp && hi == rp) {
          Associativity a = reduce_associativity(r);
          if (a == Associativity::left) shift_wins = false;
          else if (a == Associativity::right) shift_wins = true;
          else conflict = true;
        } else {
          conflict = true;
        }
      }
    }
    if (!conflict) {
      if (shift_wins) {
        emit_shift(false);
      } else {
        emit_reduces();
        if (repetition) emit_shift(true);
      }
      return true;
    }

    std::set<int> lhs;
    for (int c : reduces)
      if (prod_of_core(c).lhs >= 0) lhs.insert(prod_of_core(c).lhs);
    const std::vector<int>& shifters = shifting.empty() ? starting : shifting;
    for (int c : shifters)
      if (prod_of_core(c).lhs >= 0) lhs.insert(prod_of_core(c).lhs);
    if (declared(lhs)) {
      emit_reduces();
      if (shift_target >= 0) emit_shift(false);
      return true;
    }
    report.clear();
    for (int c : reduces) {
      const Prod& q = prod_of_core(c);
      report += "    reduce  " + item_text(c) + "   (precedence " + std::to_string(reduce_precedence(q)) + ")\n";
    }
    for (int c : shifters) {
      const Prod& q = prod_of_core(c);
      int sp = q.source ? q.source->steps[size_t(dot_of_core(c))].precedence : 0;
      report += "    shift   " + item_text(c) + "   (precedence " + std::to_string(sp) + ")\n";
    }
    report += "  add precedence, or declare the conflict among:";
    for (int v : lhs) report += " " + g_.syntax.variables[size_t(v)].name;
    report += "\n";
    (void)state;
    return false;
  }

  ParseTable assemble() {
    // Reachable states in breadth-first order from the start; output ids from 1.
    std::vector<int> out_id(states_.size(), -1);
    std::vector<int> order{0};
    out_id[0] = 1;
    parent_.assign(1, {-1, 0});
    for (size_t i = 0; i < order.size(); ++i)
      for (const auto& [code, target] : states_[size_t(order[i])].next)
        if (out_id[size_t(target)] < 0) {
          out_id[size_t(target)] = int(order.size()) + 1;
          order.push_back(target);
          parent_.push_back({int(i), code});
        }

    ParseTable table;
    table.token_count = tokens_;
    for (size_t p = 1; p < prods_.size(); ++p) table.productions.push_back({prods_[p].lhs, prods_[p].source});
    table.states.resize(order.size() + 1);

    std::vector<int> extras;
    for (const Symbol& e : g_.syntax.extra_symbols) extras.push_back(token_id(g_, e));

    TableState& error = table.states[0];
    error.actions.assign(size_t(tokens_), {});
    error.gotos.assign(size_t(nts_), 0);
    for (int t = 0; t < tokens_; ++t) {
      ParseAction a;
      a.type = ActionType::recover;
      error.actions[size_t(t)] = {a};
    }

    std::map<std::vector<int>, int> core_ids;
    // Equal conflicts met in several states or on several lookaheads are told once.
    std::map<std::string, size_t> conflicts;
    std::vector<std::pair<std::string, std::vector<int>>> conflict_order;
    std::vector<int> cores;
    std::vector<Bits> las;
    for (size_t i = 0; i < order.size(); ++i) {
      const LrState& s = states_[size_t(order[i])];
      TableState& out = table.states[i + 1];
      out.core = core_ids.emplace(s.cores, int(core_ids.size()) + 1).first->second;
      out.actions.assign(size_t(tokens_), {});
      out.gotos.assign(size_t(nts_), 0);
      closure(s, cores, las);
      std::vector<std::vector<int>> reduces(static_cast<size_t>(tokens_));
      for (size_t k = 0; k < cores.size(); ++k) {
        const Prod& q = prod_of_core(cores[k]);
        if (size_t(dot_of_core(cores[k])) == q.steps.size()) las[k].each([&](int t) { reduces[size_t(t)].push_back(cores[k]); });
      }
      for (int t = 0; t < tokens_; ++t) {
        auto it = s.next.find(t);
        int shift = it == s.next.end() ? -1 : out_id[size_t(it->second)];
        if (shift < 0 && reduces[size_t(t)].empty()) continue;
        std::string report;
        if (!resolve(t, reduces[size_t(t)], shift, cores, out.actions[size_t(t)], report, int(i))) {
          auto [it, added] = conflicts.emplace(report, conflict_order.size());
          if (added) conflict_order.push_back({prefix_text(int(i)), {}});
          auto& lookaheads = conflict_order[it->second].second;
          if (std::find(lookaheads.begin(), lookaheads.end(), t) == lookaheads.end()) lookaheads.push_back(t);
        }
      }
      for (const auto& [code, target] : s.next)
        if (!is_token(code)) out.gotos[size_t(nt_of(code))] = out_id[size_t(target)];
      for (int e : extras)
        if (out.actions[size_t(e)].empty()) {
          ParseAction a;
          a.type = ActionType::shift;
          a.extra = true;
          out.actions[size_t(e)] = {a};
        }
    }
    for (int e : extras) {
      ParseAction a;
      a.type = ActionType::shift;
      a.extra = true;
      error.actions[size_t(e)] = {a};
    }
    if (!conflicts.empty()) {
      std::vector<const std::string*> bodies(conflicts.size());
      for (const auto& [body, at] : conflicts) bodies[at] = &body;
      std::string text = "grammar `" + g_.name + "` has " + std::to_string(bodies.size()) + " unresolved conflict" +
                         (bodies.size() == 1 ? "" : "s") + ":\n";
      for (size_t i = 0; i < bodies.size() && i < 24; ++i) {
        const auto& [prefix, lookaheads] = conflict_order[i];
        text += "conflict after `" + prefix + "` on lookahead";
        for (size_t k = 0; k < lookaheads.size(); ++k) text += (k ? ", " : " ") + symbol_name(lookaheads[k]);
        text += ":\n" + *bodies[i];
      }
      if (bodies.size() > 24) text += "  ...\n";
      throw GrammarError(text);
    }
    return minimize(std::move(table));
  }

  static bool same_actions(const std::vector<ParseAction>& a, const std::vector<ParseAction>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].type != b[i].type || a[i].extra != b[i].extra || a[i].repetition != b[i].repetition ||
          a[i].production != b[i].production)
        return false;
    return true;
  }

  // Two states of one core can be one state when no token gets two different
  // actions, no token valid in only one of them lexes differently beside the
  // tokens of the other or begins with text the other skips as a separator,
  // and both expect the same external tokens (the scanner decides by which of
  // them are valid).
  bool mergeable(const std::vector<std::vector<ParseAction>>& a, const std::vector<std::vector<ParseAction>>& b) const {
    std::vector<int> only_a, only_b, in_a, in_b;
    size_t terminals = g_.lexical.variables.size();
    for (size_t t = 0; t < a.size(); ++t) {
      bool ha = !a[t].empty(), hb = !b[t].empty();
      if (ha && hb && !same_actions(a[t], b[t])) return false;
      if (t > terminals && ha != hb) return false;
      if (t == 0 || t > terminals) continue;
      if (ha) in_a.push_back(int(t) - 1);
      if (hb) in_b.push_back(int(t) - 1);
      if (ha != hb && separator_overlap_[t - 1]) return false;
      if (ha && !hb) only_a.push_back(int(t) - 1);
      if (hb && !ha) only_b.push_back(int(t) - 1);
    }
    for (int x : only_a)
      for (int y : in_b)
        if (lex_conflicts_[size_t(x)][size_t(y)]) return false;
    for (int y : only_b)
      for (int x : in_a)
        if (lex_conflicts_[size_t(y)][size_t(x)]) return false;
    return true;
  }

  ParseTable minimize(ParseTable table) {
    lex_conflicts_ = token_conflicts(g_);
    separator_overlap_ = separator_overlaps(g_);
    size_t n = table.states.size();
    std::vector<int> group(n, 0);
    int groups = 1;
    struct Merged {
      std::vector<std::vector<ParseAction>> actions;
      int id;
    };
    std::map<int, std::vector<Merged>> by_core;
    for (size_t s = 1; s < n; ++s) {
      const TableState& st = table.states[s];
      std::vector<Merged>& list = by_core[st.core];
      bool placed = false;
      for (Merged& m : list)
        if (mergeable(m.actions, st.actions)) {
          for (size_t t = 0; t < st.actions.size(); ++t)
            if (m.actions[t].empty()) m.actions[t] = st.actions[t];
          group[s] = m.id;
          placed = true;
          break;
        }
      if (!placed) {
        list.push_back({st.actions, groups});
        group[s] = groups++;
      }
    }
    // Split groups whose members go to different groups.
    for (;;) {
      std::map<std::vector<int>, int> ids;
      std::vector<int> next(n);
      for (size_t s = 0; s < n; ++s) {
        const TableState& st = table.states[s];
        std::vector<int> sig{group[s]};
        for (const auto& actions : st.actions)
          for (const ParseAction& a : actions)
            if (a.type == ActionType::shift && !a.extra) sig.push_back(group[size_t(a.state)]);
        for (int g : st.gotos) sig.push_back(g ? group[size_t(g)] : -1);
        next[s] = ids.emplace(std::move(sig), int(ids.size())).first->second;
      }
      bool stable = int(ids.size()) == groups;
      groups = int(ids.size());
      group = std::move(next);
      if (stable) break;
    }
    ParseTable out;
    out.token_count = table.token_count;
    out.productions = std::move(table.productions);
    out.states.resize(size_t(groups));
    std::vector<bool> filled(size_t(groups), false);
    for (size_t s = 0; s < n; ++s) {
      TableState& dst = out.states[size_t(group[s])];
      const TableState& src = table.states[s];
      if (!filled[size_t(group[s])]) {
        filled[size_t(group[s])] = true;
        dst.core = src.core;
        dst.actions.assign(src.actions.size(), {});
        dst.gotos.assign(src.gotos.size(), 0);
      }
      for (size_t t = 0; t < src.actions.size(); ++t) {
        if (!dst.actions[t].empty() || src.actions[t].empty()) continue;
        dst.actions[t] = src.actions[t];
        for (ParseAction& a : dst.actions[t])
          if (a.type == ActionType::shift && !a.extra) a.state = group[size_t(a.state)];
      }
      for (size_t v = 0; v < src.gotos.size(); ++v)
        if (src.gotos[v]) dst.gotos[v] = group[size_t(src.gotos[v])];
    }
    return out;
  }

  const PreparedGrammar& g_;
  int tokens_ = 0;
  int nts_ = 0;
  std::vector<Prod> prods_;
  std::vector<int> core_base_;
  std::vector<int> core_prod_;
  std::vector<int> core_dot_;
  std::vector<std::vector<int>> prods_of_;
  std::vector<Bits> first_;
  std::vector<bool> nullable_;
  std::vector<Bits> rest_first_;
  std::vector<bool> rest_nullable_;
  std::vector<std::vector<ClosureEntry>> closure_of_;
  std::vector<int> slot_;
  std::vector<LrState> states_;
  std::map<std::vector<int>, std::vector<int>> by_core_;
  std::deque<int> work_;
  std::vector<bool> queued_;
  std::vector<std::pair<int, int>> parent_;  // per output state - 1: (parent index, symbol)
  std::vector<std::vector<bool>> lex_conflicts_;
  std::vector<bool> separator_overlap_;
};

}  // namespace

int token_id(const PreparedGrammar& grammar, Symbol symbol) {
  switch (symbol.type) {
    case SymbolType::end: return 0;
    case SymbolType::terminal: return 1 + symbol.index;
    case SymbolType::external: return 1 + int(grammar.lexical.variables.size()) + symbol.index;
    default: throw GrammarError("a non-terminal has no token id");
  }
}

ParseTable build_parse_table(const PreparedGrammar& grammar) { return Builder(grammar).run(); }

}  // namespace vorn::grammargen
