// Small grammars for the parse-table tests: an expression language with
// precedence, fields (also through a hidden rule), an alias, repeats, comments
// as extras, keywords and one declared conflict; and a grammar whose one
// ambiguity is declared and settled at parse time by dynamic precedence.

#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

namespace {

Rule comma_list(Rule item) { return optional(seq(item, repeat(seq(str(","), item)))); }

}  // namespace

Grammar exprtoy_grammar() {
  Grammar g;
  g.name = "exprtoy";
  g.word = "identifier";
  g.extras = {pat("\\s"), sym("comment")};
  g.supertypes = {"_expression"};
  // `(a)` and `(a) => a` share their start.
  g.conflicts = {{"_expression", "lambda"}};
  g.rule("program", repeat(sym("_statement")));
  g.rule("_statement", choice(sym("let_statement"), sym("return_statement"), sym("expression_statement")));
  g.rule("let_statement", seq(str("let"), sym("_binding"), str(";")));
  g.rule("_binding", seq(field("name", sym("identifier")), str("="), field("value", sym("_expression"))));
  g.rule("return_statement", seq(str("return"), optional(sym("_expression")), str(";")));
  g.rule("expression_statement", seq(sym("_expression"), str(";")));
  g.rule("_expression", choice(sym("binary_expression"), sym("unary_expression"), sym("call"), sym("parenthesized"),
                               sym("lambda"), sym("identifier"), sym("number")));
  auto binary = [](auto prec_fn, int level, Rule op) {
    return prec_fn(level, seq(field("left", sym("_expression")), field("operator", op),
                              field("right", sym("_expression"))));
  };
  g.rule("binary_expression", choice(binary(prec_left, 1, choice(str("+"), str("-"))),
                                     binary(prec_left, 2, choice(str("*"), str("/"))),
                                     binary(prec_right, 3, str("^"))));
  g.rule("unary_expression", prec(4, seq(field("operator", str("-")), field("operand", sym("_expression")))));
  g.rule("call", prec(5, seq(field("function", alias(sym("identifier"), "function_name", true)),
                             field("arguments", sym("arguments")))));
  g.rule("arguments", seq(str("("), comma_list(sym("_expression")), str(")")));
  g.rule("parenthesized", seq(str("("), sym("_expression"), str(")")));
  g.rule("lambda", prec_right(0, seq(str("("), comma_list(field("parameter", sym("identifier"))), str(")"), str("=>"),
                                     field("body", sym("_expression")))));
  g.rule("identifier", pat("[a-zA-Z_][a-zA-Z0-9_]*"));
  g.rule("number", pat("\\d+"));
  g.rule("comment", token(seq(str("//"), pat(".*"))));
  return g;
}

Grammar conflicttoy_grammar() {
  Grammar g;
  g.name = "conflicttoy";
  // `a * b;` is a declaration or a product; the declaration wins when both parse.
  g.conflicts = {{"_expression", "declaration"}};
  g.rule("program", repeat(choice(sym("declaration"), sym("expression_statement"))));
  g.rule("declaration", prec_dynamic(1, seq(field("type", sym("identifier")), str("*"),
                                            field("name", sym("identifier")), str(";"))));
  g.rule("expression_statement", seq(sym("_expression"), str(";")));
  g.rule("_expression", choice(sym("identifier"), sym("product")));
  g.rule("product", prec_left(1, seq(sym("_expression"), str("*"), sym("_expression"))));
  g.rule("identifier", pat("[a-z]+"));
  return g;
}

}  // namespace vorn::grammargen
