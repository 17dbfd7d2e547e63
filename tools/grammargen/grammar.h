#pragma once

// Grammar definitions for the grammar-table generator: a small C++ form of the
// usual rule constructors (sequence, choice, repeat, precedence, fields, aliases,
// tokens) and the grammar-wide lists (extras, externals, word, conflicts, inline,
// supertypes).

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn::grammargen {

enum class RuleKind {
  blank,
  string,           // text: the literal
  pattern,          // text: the regular expression
  symbol,           // text: the rule name
  seq,
  choice,
  repeat1,
  prec,             // value, prec_kind
  field,            // text: field name
  alias,            // text: alias value, named
  token,
  immediate_token,
  resolved,         // a symbol after preparation: symbol_type, index
};

enum class PrecKind { plain, left, right, dynamic };

// Kinds of grammar symbol, in the order the symbol table lists them.
enum class SymbolType { end, terminal, external, non_terminal };

struct Symbol {
  SymbolType type = SymbolType::end;
  int index = 0;
  friend bool operator==(const Symbol&, const Symbol&) = default;
  friend auto operator<=>(const Symbol&, const Symbol&) = default;
};

struct RuleNode;

// An immutable rule tree, cheap to copy.
class Rule {
 public:
  Rule();
  explicit Rule(std::shared_ptr<const RuleNode> node) : node_(std::move(node)) {}
  const RuleNode& operator*() const { return *node_; }
  const RuleNode* operator->() const { return node_.get(); }

 private:
  std::shared_ptr<const RuleNode> node_;
};

struct RuleNode {
  RuleKind kind = RuleKind::blank;
  std::string text;
  int value = 0;
  PrecKind prec_kind = PrecKind::plain;
  bool named = false;
  Symbol symbol;
  std::vector<Rule> members;
};

// Thrown for every error in a grammar definition.
struct GrammarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Rule make_rule(RuleNode node);

Rule blank();
Rule str(std::string text);
Rule pat(std::string regex);
Rule sym(std::string name);
Rule seq(std::vector<Rule> members);
Rule choice(std::vector<Rule> members);
Rule repeat(Rule rule);   // zero or more
Rule repeat1(Rule rule);  // one or more
Rule optional(Rule rule);
Rule prec(int value, Rule rule);
Rule prec_left(int value, Rule rule);
Rule prec_right(int value, Rule rule);
Rule prec_dynamic(int value, Rule rule);
Rule field(std::string name, Rule rule);
Rule alias(Rule rule, std::string value, bool named);
Rule token(Rule rule);
Rule immediate_token(Rule rule);
Rule resolved(Symbol symbol);

template <class... R>
Rule seq(Rule first, R... rest) { return seq(std::vector<Rule>{first, rest...}); }
template <class... R>
Rule choice(Rule first, R... rest) { return choice(std::vector<Rule>{first, rest...}); }

// A canonical text of a rule: equal texts mean equal rules.
std::string rule_key(const Rule& rule);

struct Grammar {
  std::string name;
  std::vector<std::pair<std::string, Rule>> rules;  // the first rule is the start rule
  std::vector<Rule> extras = {pat("\\s")};
  std::vector<Rule> externals;  // sym(...) entries
  std::string word;             // keyword capture token, empty for none
  std::vector<std::vector<std::string>> conflicts;
  std::vector<std::string> inline_rules;
  std::vector<std::string> supertypes;

  Grammar& rule(std::string rule_name, Rule body) {
    rules.emplace_back(std::move(rule_name), std::move(body));
    return *this;
  }
};

}  // namespace vorn::grammargen
