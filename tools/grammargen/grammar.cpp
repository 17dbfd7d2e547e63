#include "tools/grammargen/grammar.h"

namespace vorn::grammargen {

Rule::Rule() : node_(std::make_shared<const RuleNode>()) {}

Rule make_rule(RuleNode node) { return Rule(std::make_shared<const RuleNode>(std::move(node))); }

namespace {

Rule text_rule(RuleKind kind, std::string text) {
  RuleNode n;
  n.kind = kind;
  n.text = std::move(text);
  return make_rule(std::move(n));
}

Rule wrap(RuleKind kind, Rule inner) {
  RuleNode n;
  n.kind = kind;
  n.members.push_back(std::move(inner));
  return make_rule(std::move(n));
}

Rule prec_rule(PrecKind kind, int value, Rule inner) {
  RuleNode n;
  n.kind = RuleKind::prec;
  n.prec_kind = kind;
  n.value = value;
  n.members.push_back(std::move(inner));
  return make_rule(std::move(n));
}

void append_escaped(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void key_into(std::string& out, const Rule& rule) {
  const RuleNode& n = *rule;
  switch (n.kind) {
    case RuleKind::blank: out += "blank"; return;
    case RuleKind::string: out += "str:"; append_escaped(out, n.text); return;
    case RuleKind::pattern: out += "pat:"; append_escaped(out, n.text); return;
    case RuleKind::symbol: out += "sym:"; append_escaped(out, n.text); return;
    case RuleKind::resolved:
      out += "res:" + std::to_string(int(n.symbol.type)) + ":" + std::to_string(n.symbol.index);
      return;
    case RuleKind::seq: out += "seq"; break;
    case RuleKind::choice: out += "choice"; break;
    case RuleKind::repeat1: out += "repeat1"; break;
    case RuleKind::prec: out += "prec:" + std::to_string(int(n.prec_kind)) + ":" + std::to_string(n.value); break;
    case RuleKind::field: out += "field:"; append_escaped(out, n.text); break;
    case RuleKind::alias: out += n.named ? "alias+:" : "alias-:"; append_escaped(out, n.text); break;
    case RuleKind::token: out += "token"; break;
    case RuleKind::immediate_token: out += "immediate"; break;
  }
  out += '(';
  for (size_t i = 0; i < n.members.size(); ++i) {
    if (i) out += ',';
    key_into(out, n.members[i]);
  }
  out += ')';
}

}  // namespace

Rule blank() { return Rule(); }
Rule str(std::string text) { return text_rule(RuleKind::string, std::move(text)); }
Rule pat(std::string regex) { return text_rule(RuleKind::pattern, std::move(regex)); }
Rule sym(std::string name) { return text_rule(RuleKind::symbol, std::move(name)); }

Rule seq(std::vector<Rule> members) {
  if (members.size() == 1) return members[0];
  RuleNode n;
  n.kind = members.empty() ? RuleKind::blank : RuleKind::seq;
  n.members = std::move(members);
  return make_rule(std::move(n));
}

Rule choice(std::vector<Rule> members) {
  if (members.size() == 1) return members[0];
  if (members.empty()) throw GrammarError("choice() needs at least one member");
  RuleNode n;
  n.kind = RuleKind::choice;
  n.members = std::move(members);
  return make_rule(std::move(n));
}

Rule repeat(Rule rule) { return choice(repeat1(std::move(rule)), blank()); }
Rule repeat1(Rule rule) { return wrap(RuleKind::repeat1, std::move(rule)); }
Rule optional(Rule rule) { return choice(std::move(rule), blank()); }
Rule prec(int value, Rule rule) { return prec_rule(PrecKind::plain, value, std::move(rule)); }
Rule prec_left(int value, Rule rule) { return prec_rule(PrecKind::left, value, std::move(rule)); }
Rule prec_right(int value, Rule rule) { return prec_rule(PrecKind::right, value, std::move(rule)); }
Rule prec_dynamic(int value, Rule rule) { return prec_rule(PrecKind::dynamic, value, std::move(rule)); }

Rule field(std::string name, Rule rule) {
  RuleNode n;
  n.kind = RuleKind::field;
  n.text = std::move(name);
  n.members.push_back(std::move(rule));
  return make_rule(std::move(n));
}

Rule alias(Rule rule, std::string value, bool named) {
  RuleNode n;
  n.kind = RuleKind::alias;
  n.text = std::move(value);
  n.named = named;
  n.members.push_back(std::move(rule));
  return make_rule(std::move(n));
}

Rule token(Rule rule) { return wrap(RuleKind::token, std::move(rule)); }
Rule immediate_token(Rule rule) { return wrap(RuleKind::immediate_token, std::move(rule)); }

Rule resolved(Symbol symbol) {
  RuleNode n;
  n.kind = RuleKind::resolved;
  n.symbol = symbol;
  return make_rule(std::move(n));
}

std::string rule_key(const Rule& rule) {
  std::string out;
  key_into(out, rule);
  return out;
}

}  // namespace vorn::grammargen
