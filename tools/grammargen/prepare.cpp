#include "tools/grammargen/prepare.h"

#include <algorithm>
#include <map>
#include <set>

namespace vorn::grammargen {

namespace {

bool is_token_like(const Rule& rule) {
  switch (rule->kind) {
    case RuleKind::string:
    case RuleKind::pattern:
    case RuleKind::token:
    case RuleKind::immediate_token: return true;
    default: return false;
  }
}

VariableKind kind_for_name(const std::string& name) {
  return !name.empty() && name[0] == '_' ? VariableKind::hidden : VariableKind::named;
}

// The body of a token occurrence, its flags and its identity.
struct TokenShape {
  Rule body;
  bool immediate = false;
  bool is_string = false;
  int precedence = 0;
  std::string key;
};

TokenShape token_shape(const Rule& rule) {
  TokenShape s;
  Rule body = rule;
  while (body->kind == RuleKind::token || body->kind == RuleKind::immediate_token) {
    if (body->kind == RuleKind::immediate_token) s.immediate = true;
    body = body->members[0];
  }
  s.body = body;
  s.is_string = body->kind == RuleKind::string;
  if (body->kind == RuleKind::prec) s.precedence = body->value;
  s.key = (s.immediate ? "imm:" : "tok:") + rule_key(body);
  return s;
}

void check_token_body(const Rule& rule, const std::string& context) {
  switch (rule->kind) {
    case RuleKind::symbol:
    case RuleKind::resolved:
      throw GrammarError("token in `" + context + "` refers to rule `" + rule->text + "`: tokens hold only strings and patterns");
    case RuleKind::field:
    case RuleKind::alias:
      throw GrammarError("token in `" + context + "` holds a field or alias");
    case RuleKind::string:
      if (rule->text.empty()) throw GrammarError("empty string token in `" + context + "`");
      break;
    default: break;
  }
  for (const Rule& m : rule->members) check_token_body(m, context);
}

class Preparer {
 public:
  explicit Preparer(const Grammar& g) : g_(g) {}

  PreparedGrammar run() {
    out_.name = g_.name;
    index_rules();
    for (size_t i = 0; i < g_.rules.size(); ++i) {
      const auto& [name, body] = g_.rules[i];
      if (token_rule_[i]) {
        register_named_token(i);
        continue;
      }
      current_ = name;
      token_counter_ = 0;
      Rule extracted = extract(body);
      syntax_rules_.push_back(extracted);
    }
    prepare_extras();
    prepare_word();
    expand_all_repeats();
    flatten_all();
    apply_inline();
    resolve_lists();
    return std::move(out_);
  }

 private:
  void index_rules() {
    if (g_.rules.empty()) throw GrammarError("grammar `" + g_.name + "` has no rules");
    for (size_t i = 0; i < g_.rules.size(); ++i) {
      const std::string& name = g_.rules[i].first;
      if (name.empty()) throw GrammarError("a rule has an empty name");
      if (rule_index_.count(name)) throw GrammarError("rule `" + name + "` is defined twice");
      rule_index_[name] = int(i);
    }
    token_rule_.resize(g_.rules.size());
    nonterminal_of_rule_.assign(g_.rules.size(), -1);
    int nt = 0;
    for (size_t i = 0; i < g_.rules.size(); ++i) {
      token_rule_[i] = is_token_like(g_.rules[i].second);
      if (token_rule_[i]) {
        check_token_body(g_.rules[i].second, g_.rules[i].first);
        if (i == 0) throw GrammarError("the start rule `" + g_.rules[0].first + "` cannot be a token");
      } else {
        nonterminal_of_rule_[i] = nt++;
        SyntaxVariable v;
        v.name = g_.rules[i].first;
        v.kind = kind_for_name(v.name);
        out_.syntax.variables.push_back(v);
      }
    }
    terminal_of_rule_.assign(g_.rules.size(), -1);
    for (const Rule& e : g_.externals) {
      if (e->kind != RuleKind::symbol) throw GrammarError("externals must be named symbols");
      if (rule_index_.count(e->text)) throw GrammarError("external `" + e->text + "` is also defined as a rule");
      for (const ExternalToken& t : out_.syntax.external_tokens)
        if (t.name == e->text) throw GrammarError("external `" + e->text + "` is listed twice");
      external_index_[e->text] = int(out_.syntax.external_tokens.size());
      out_.syntax.external_tokens.push_back({e->text, kind_for_name(e->text)});
    }
  }

  int add_lexical(const TokenShape& shape, std::string name, VariableKind kind) {
    LexicalVariable v;
    v.name = std::move(name);
    v.kind = kind;
    v.rule = shape.body;
    v.is_string = shape.is_string;
    v.immediate = shape.immediate;
    v.precedence = shape.precedence;
    v.key = shape.key;
    out_.lexical.variables.push_back(v);
    int index = int(out_.lexical.variables.size()) - 1;
    if (!anonymous_by_key_.count(shape.key)) anonymous_by_key_[shape.key] = index;
    return index;
  }

  int register_named_token(size_t rule) {
    if (terminal_of_rule_[rule] >= 0) return terminal_of_rule_[rule];
    const auto& [name, body] = g_.rules[rule];
    TokenShape shape = token_shape(body);
    int index;
    auto it = anonymous_by_key_.find(shape.key);
    if (it != anonymous_by_key_.end() && out_.lexical.variables[it->second].kind == VariableKind::anonymous &&
        !named_owner_.count(it->second)) {
      // An anonymous use of the same token came first: it becomes this named token.
      index = it->second;
      out_.lexical.variables[index].name = name;
      out_.lexical.variables[index].kind = kind_for_name(name);
    } else {
      index = add_lexical(shape, name, kind_for_name(name));
    }
    named_owner_.insert(index);
    terminal_of_rule_[rule] = index;
    return index;
  }

  int register_anonymous_token(const Rule& rule) {
    check_token_body(rule, current_);
    TokenShape shape = token_shape(rule);
    auto it = anonymous_by_key_.find(shape.key);
    if (it != anonymous_by_key_.end()) return it->second;
    if (shape.is_string) return add_lexical(shape, shape.body->text, VariableKind::anonymous);
    return add_lexical(shape, current_ + "_token" + std::to_string(++token_counter_), VariableKind::auxiliary);
  }

  Symbol symbol_for_name(const std::string& name, const std::string& context) {
    auto it = rule_index_.find(name);
    if (it != rule_index_.end()) {
      size_t i = size_t(it->second);
      if (token_rule_[i]) return {SymbolType::terminal, register_named_token(i)};
      return {SymbolType::non_terminal, nonterminal_of_rule_[i]};
    }
    auto ext = external_index_.find(name);
    if (ext != external_index_.end()) return {SymbolType::external, ext->second};
    throw GrammarError("undefined symbol `" + name + "` in " + context);
  }

  Rule extract(const Rule& rule) {
    if (is_token_like(rule)) return resolved({SymbolType::terminal, register_anonymous_token(rule)});
    if (rule->kind == RuleKind::symbol) return resolved(symbol_for_name(rule->text, "rule `" + current_ + "`"));
    if (rule->members.empty()) return rule;
    RuleNode n = *rule;
    for (Rule& m : n.members) m = extract(m);
    return make_rule(std::move(n));
  }

  void prepare_extras() {
    for (const Rule& e : g_.extras) {
      if (e->kind == RuleKind::symbol) {
        Symbol s = symbol_for_name(e->text, "extras");
        if (s.type == SymbolType::external) throw GrammarError("extra `" + e->text + "` is an external token");
        if (std::find(out_.syntax.extra_symbols.begin(), out_.syntax.extra_symbols.end(), s) ==
            out_.syntax.extra_symbols.end())
          out_.syntax.extra_symbols.push_back(s);
      } else if (is_token_like(e)) {
        check_token_body(e, "extras");
        out_.lexical.separators.push_back(token_shape(e).body);
      } else {
        throw GrammarError("extras hold named symbols, strings and patterns only");
      }
    }
  }

  void prepare_word() {
    if (g_.word.empty()) return;
    Symbol s = symbol_for_name(g_.word, "word");
    if (s.type != SymbolType::terminal) throw GrammarError("the word rule `" + g_.word + "` must be a token");
    out_.syntax.has_word = true;
    out_.syntax.word_token = s;
  }

  // repeat1(x) becomes an auxiliary rule `aux: aux aux | x`; equal bodies share one.
  Rule expand_repeats(const Rule& rule, const std::string& owner) {
    if (rule->members.empty()) return rule;
    RuleNode n = *rule;
    for (Rule& m : n.members) m = expand_repeats(m, owner);
    if (n.kind != RuleKind::repeat1) return make_rule(std::move(n));
    const Rule& inner = n.members[0];
    std::string key = rule_key(inner);
    auto it = repeat_by_key_.find(key);
    if (it != repeat_by_key_.end()) return resolved({SymbolType::non_terminal, it->second});
    int index = int(out_.syntax.variables.size());
    SyntaxVariable v;
    v.name = owner + "_repeat" + std::to_string(++repeat_counter_[owner]);
    v.kind = VariableKind::auxiliary;
    out_.syntax.variables.push_back(v);
    Symbol self{SymbolType::non_terminal, index};
    syntax_rules_.push_back(choice(seq(resolved(self), resolved(self)), inner));
    repeat_by_key_[key] = index;
    return resolved(self);
  }

  void expand_all_repeats() {
    // Auxiliary rules are appended while looping; they hold no repeats of their own.
    size_t original = syntax_rules_.size();
    for (size_t i = 0; i < original; ++i) {
      std::string owner = out_.syntax.variables[i].name;
      while (!owner.empty() && owner[0] == '_') owner.erase(0, 1);
      syntax_rules_[i] = expand_repeats(syntax_rules_[i], owner);
    }
  }

  struct Context {
    int precedence = 0;
    Associativity associativity = Associativity::none;
    std::string field;
    std::string alias;
    bool alias_named = false;
  };

  std::vector<Production> flatten(const Rule& rule, const Context& ctx, const std::string& owner) {
    const RuleNode& n = *rule;
    switch (n.kind) {
      case RuleKind::blank: return {Production{}};
      case RuleKind::resolved: {
        ProductionStep step;
        step.symbol = n.symbol;
        step.precedence = ctx.precedence;
        step.associativity = ctx.associativity;
        step.field = ctx.field;
        step.alias = ctx.alias;
        step.alias_named = ctx.alias_named;
        Production p;
        p.steps.push_back(step);
        return {p};
      }
      case RuleKind::seq: {
        std::vector<Production> acc{Production{}};
        for (const Rule& m : n.members) {
          std::vector<Production> part = flatten(m, ctx, owner);
          std::vector<Production> next;
          for (const Production& a : acc)
            for (const Production& b : part) {
              Production c = a;
              c.steps.insert(c.steps.end(), b.steps.begin(), b.steps.end());
              if (b.dynamic_precedence != 0 && c.dynamic_precedence == 0) c.dynamic_precedence = b.dynamic_precedence;
              next.push_back(std::move(c));
            }
          acc = std::move(next);
          if (acc.size() > 100000) throw GrammarError("rule `" + owner + "` expands to too many productions");
        }
        return acc;
      }
      case RuleKind::choice: {
        std::vector<Production> all;
        for (const Rule& m : n.members) {
          std::vector<Production> part = flatten(m, ctx, owner);
          all.insert(all.end(), part.begin(), part.end());
        }
        return all;
      }
      case RuleKind::prec: {
        if (n.prec_kind == PrecKind::dynamic) {
          std::vector<Production> part = flatten(n.members[0], ctx, owner);
          for (Production& p : part)
            if (p.dynamic_precedence == 0) p.dynamic_precedence = n.value;
          return part;
        }
        Context inner = ctx;
        inner.precedence = n.value;
        inner.associativity = n.prec_kind == PrecKind::left    ? Associativity::left
                              : n.prec_kind == PrecKind::right ? Associativity::right
                                                               : Associativity::none;
        return flatten(n.members[0], inner, owner);
      }
      case RuleKind::field: {
        Context inner = ctx;
        inner.field = n.text;
        return flatten(n.members[0], inner, owner);
      }
      case RuleKind::alias: {
        if (n.text.empty()) throw GrammarError("empty alias in rule `" + owner + "`");
        Context inner = ctx;
        inner.alias = n.text;
        inner.alias_named = n.named;
        std::vector<Production> part = flatten(n.members[0], inner, owner);
        for (const Production& p : part)
          if (p.steps.size() != 1)
            throw GrammarError("alias `" + n.text + "` in rule `" + owner + "` must wrap a single symbol");
        return part;
      }
      default: throw GrammarError("unexpected rule form in `" + owner + "`");
    }
  }

  static std::string production_key(const Production& p) {
    std::string k = std::to_string(p.dynamic_precedence);
    for (const ProductionStep& s : p.steps)
      k += "|" + std::to_string(int(s.symbol.type)) + ":" + std::to_string(s.symbol.index) + ":" +
           std::to_string(s.precedence) + ":" + std::to_string(int(s.associativity)) + ":" + s.field + ":" +
           (s.alias_named ? "+" : "-") + s.alias;
    return k;
  }

  static void dedupe(std::vector<Production>& productions) {
    std::set<std::string> seen;
    std::vector<Production> kept;
    for (Production& p : productions)
      if (seen.insert(production_key(p)).second) kept.push_back(std::move(p));
    productions = std::move(kept);
  }

  void flatten_all() {
    for (size_t i = 0; i < syntax_rules_.size(); ++i) {
      SyntaxVariable& v = out_.syntax.variables[i];
      v.productions = flatten(syntax_rules_[i], Context{}, v.name);
      dedupe(v.productions);
    }
  }

  int nonterminal_named(const std::string& name, const char* list) {
    auto it = rule_index_.find(name);
    if (it == rule_index_.end()) throw GrammarError(std::string("undefined rule `") + name + "` in " + list);
    int nt = nonterminal_of_rule_[size_t(it->second)];
    if (nt < 0) throw GrammarError(std::string("`") + name + "` in " + list + " is a token, not a rule");
    return nt;
  }

  std::vector<Production> expand_inline(const Production& p, int depth) {
    if (depth > 32) throw GrammarError("inline rules refer to each other without end");
    for (size_t i = 0; i < p.steps.size(); ++i) {
      const ProductionStep& outer = p.steps[i];
      if (outer.symbol.type != SymbolType::non_terminal) continue;
      const SyntaxVariable& target = out_.syntax.variables[size_t(outer.symbol.index)];
      if (!target.is_inline) continue;
      std::vector<Production> result;
      for (const Production& q : target.productions) {
        Production r;
        r.dynamic_precedence = p.dynamic_precedence != 0 ? p.dynamic_precedence : q.dynamic_precedence;
        r.steps.assign(p.steps.begin(), p.steps.begin() + long(i));
        for (size_t k = 0; k < q.steps.size(); ++k) {
          ProductionStep s = q.steps[k];
          if (s.field.empty()) s.field = outer.field;
          if (!outer.alias.empty() && q.steps.size() == 1) {
            s.alias = outer.alias;
            s.alias_named = outer.alias_named;
          }
          if (s.precedence == 0 && s.associativity == Associativity::none) {
            s.precedence = outer.precedence;
            s.associativity = outer.associativity;
          }
          r.steps.push_back(s);
        }
        r.steps.insert(r.steps.end(), p.steps.begin() + long(i) + 1, p.steps.end());
        std::vector<Production> more = expand_inline(r, depth + 1);
        result.insert(result.end(), more.begin(), more.end());
      }
      return result;
    }
    return {p};
  }

  void apply_inline() {
    for (const std::string& name : g_.inline_rules) {
      int nt = nonterminal_named(name, "inline");
      if (nt == 0) throw GrammarError("the start rule cannot be inlined");
      out_.syntax.variables[size_t(nt)].is_inline = true;
    }
    if (g_.inline_rules.empty()) return;
    for (SyntaxVariable& v : out_.syntax.variables) {
      std::vector<Production> expanded;
      for (const Production& p : v.productions) {
        std::vector<Production> more = expand_inline(p, 0);
        expanded.insert(expanded.end(), more.begin(), more.end());
      }
      v.productions = std::move(expanded);
      dedupe(v.productions);
    }
  }

  void resolve_lists() {
    for (const std::string& name : g_.supertypes) {
      int nt = nonterminal_named(name, "supertypes");
      out_.syntax.variables[size_t(nt)].supertype = true;
      out_.syntax.supertypes.push_back({SymbolType::non_terminal, nt});
    }
    for (const auto& group : g_.conflicts) {
      std::vector<Symbol> symbols;
      for (const std::string& name : group) symbols.push_back(symbol_for_name(name, "conflicts"));
      std::sort(symbols.begin(), symbols.end());
      out_.syntax.expected_conflicts.push_back(symbols);
    }
  }

  const Grammar& g_;
  PreparedGrammar out_;
  std::map<std::string, int> rule_index_;
  std::map<std::string, int> external_index_;
  std::vector<bool> token_rule_;
  std::vector<int> nonterminal_of_rule_;
  std::vector<int> terminal_of_rule_;
  std::map<std::string, int> anonymous_by_key_;
  std::set<int> named_owner_;
  std::vector<Rule> syntax_rules_;
  std::map<std::string, int> repeat_by_key_;
  std::map<std::string, int> repeat_counter_;
  std::string current_;
  int token_counter_ = 0;
};

}  // namespace

PreparedGrammar prepare(const Grammar& grammar) { return Preparer(grammar).run(); }

int find_terminal(const PreparedGrammar& grammar, const Grammar& source, const Rule& rule) {
  const auto& vars = grammar.lexical.variables;
  if (rule->kind == RuleKind::symbol) {
    for (const auto& [name, body] : source.rules)
      if (name == rule->text && is_token_like(body)) {
        std::string key = token_shape(body).key;
        for (size_t i = 0; i < vars.size(); ++i)
          if (vars[i].key == key && vars[i].name == name) return int(i);
      }
    return -1;
  }
  if (!is_token_like(rule)) return -1;
  std::string key = token_shape(rule).key;
  for (size_t i = 0; i < vars.size(); ++i)
    if (vars[i].key == key) return int(i);
  return -1;
}

}  // namespace vorn::grammargen
