// A small grammar exercising the lexer: keywords against identifiers, longest
// match with backtracking, lexical precedence, strings over patterns, immediate
// tokens, multi-byte characters, and comments as extras.

#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

Grammar lextoy_grammar() {
  Grammar g;
  g.name = "lextoy";
  g.word = "identifier";
  g.extras = {pat("\\s"), sym("line_comment"), sym("block_comment")};
  g.rule("source_file", repeat(sym("_item")));
  g.rule("_item", choice(sym("if_statement"), sym("comparison"), sym("range"), sym("tagged"), sym("_expression"),
                               sym("newline")));
  g.rule("if_statement", seq(str("if"), sym("_expression"), str("in"), sym("_expression"),
                             optional(seq(str("else"), str("input")))));
  g.rule("comparison", prec_left(1, seq(sym("_expression"),
                                        choice(str("="), str("=="), str("==="), str("<"), str("<="), str("<<"),
                                               str("<<="), str("/"), str("→")),
                                        sym("_expression"))));
  g.rule("range", seq(sym("number"), str(".."), sym("number")));
  g.rule("tagged", choice(sym("tag"), str("@end")));
  g.rule("_expression", choice(sym("identifier"), sym("constant"), sym("number"), sym("float"), sym("string"),
                               sym("call"), sym("member"), sym("group")));
  g.rule("call", seq(sym("identifier"), immediate_token(str("(")), optional(sym("_expression")), str(")")));
  g.rule("member", seq(sym("_expression"), immediate_token(str(".")), sym("identifier")));
  g.rule("group", seq(str("("), sym("_expression"), str(")")));
  g.rule("string", seq(str("\""), repeat(choice(sym("string_content"), sym("escape_sequence"))), str("\"")));
  g.rule("string_content", immediate_token(prec(1, pat("[^\"\\\\]+"))));
  g.rule("escape_sequence", immediate_token(seq(str("\\"), pat("."))));
  g.rule("identifier", pat("[a-zA-Z_][a-zA-Z0-9_]*"));
  g.rule("constant", token(prec(2, pat("[A-Z][A-Z0-9]+"))));
  g.rule("number", pat("\\d+"));
  g.rule("float", pat("\\d+\\.\\d+"));
  g.rule("tag", pat("@[a-z]+"));
  g.rule("newline", str("\n"));
  g.rule("line_comment", token(seq(str("//"), pat(".*"))));
  g.rule("block_comment", token(seq(str("/*"), pat("[^*]*\\*+([^/*][^*]*\\*+)*"), str("/"))));
  return g;
}

std::vector<TestLexMode> lextoy_lex_modes() {
  std::vector<Rule> operators;
  for (const char* op : {"=", "==", "===", "<", "<=", "<<", "<<=", "/", "→", "..", "@end"}) operators.push_back(str(op));
  std::vector<Rule> all = {sym("identifier"), sym("constant"), sym("number"), sym("float"), sym("tag"),
                           str("if"),          str("in"),        str("input"), str("else")};
  all.insert(all.end(), operators.begin(), operators.end());
  return {
      {"all", true, all},
      {"no_keywords", true, {sym("identifier")}},
      {"keywords_only", true, {str("if"), str("else")}},
      {"after_callee", true, {immediate_token(str("(")), immediate_token(str("."))}},
      {"open_paren", true, {str("(")}},
      {"string", true, {sym("string_content"), sym("escape_sequence"), str("\"")}},
      {"lines", true, {sym("identifier"), sym("newline")}},
  };
}

}  // namespace vorn::grammargen
