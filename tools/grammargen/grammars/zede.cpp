// The shading language: top-level constants, imports, docs and metas, structs,
// input blocks, functions and stage functions; C-like statements and
// expressions. The words input, stage, in and out are keywords that also stand
// as names inside expressions, where the tree shows them as identifiers.

#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

namespace {

Rule comma_sep1(Rule r) { return seq(r, repeat(seq(str(","), r))); }

// Variables separated or ended by ",", each after any number of metas and docs.
Rule members() {
  Rule member = seq(repeat(choice(sym("meta"), sym("doc"))), sym("variable"));
  return seq(member, repeat(seq(str(","), member)), optional(str(",")));
}

enum Prec {
  ASSIGN = 1,
  TERNARY,
  OR,
  AND,
  BIT_OR,
  BIT_XOR,
  BIT_AND,
  EQUALITY,
  RELATIONAL,
  SHIFT,
  ADDITIVE,
  MULTIPLICATIVE,
  PREFIX,
  POSTFIX,
};

}  // namespace

Grammar zede_grammar() {
  Grammar g;
  g.name = "zede";
  g.word = "identifier";
  g.extras = {pat("\\s"), sym("line_comment"), sym("block_comment")};

  g.rule("source_file", repeat(choice(sym("meta"), sym("const_declaration"), sym("import_statement"), sym("doc"),
                                      sym("struct_def"), sym("input_block"), sym("function_definition"),
                                      sym("stage_function"))));
  g.rule("const_declaration", seq(str("const"), field("type", sym("identifier")), field("name", sym("identifier")),
                                  str("="), field("value", sym("expression")), str(";")));
  g.rule("import_statement", seq(str("import"), sym("string_literal")));
  g.rule("doc", seq(str("#doc"), str("="), choice(sym("raw_string_literal"), sym("string_literal"))));
  g.rule("struct_def", seq(str("struct"), field("name", sym("identifier")), str("{"), optional(members()), str("}"),
                           str(";")));
  g.rule("input_block", seq(str("input"), field("name", sym("identifier")), str("{"), optional(members()), str("}")));
  g.rule("function_definition", seq(field("return_type", sym("identifier")), field("name", sym("identifier")), str("("),
                                    optional(sym("parameter_list")), str(")"), choice(sym("block"), str(";"))));
  g.rule("parameter_list", comma_sep1(sym("variable")));
  g.rule("stage_function", seq(str("stage"), field("kind", sym("stage_kind")), field("name", sym("identifier")),
                               str("("), optional(sym("stage_parameter_list")), str(")"), sym("block")));
  g.rule("stage_kind", choice(str("vertex"), str("fragment"), str("compute"), str("fx")));
  g.rule("stage_parameter_list", comma_sep1(sym("stage_parameter")));
  g.rule("stage_parameter", choice(sym("input_parameter"), sym("stage_io_block")));
  g.rule("input_parameter", seq(str("input"), str("{"), optional(members()), str("}")));
  g.rule("stage_io_block", seq(field("stage", sym("identifier")), field("direction", choice(str("in"), str("out"))),
                               str("{"), optional(members()), str("}")));
  g.rule("variable", seq(optional(str("ref")), field("type", sym("identifier")), field("name", sym("identifier")),
                         optional(seq(str("["), optional(sym("integer_literal")), str("]")))));

  g.rule("block", seq(str("{"), repeat(sym("_statement")), str("}")));
  g.rule("_statement", choice(sym("block"), sym("return_statement"), sym("if_statement"), sym("while_statement"),
                              sym("for_statement"), sym("declaration"), sym("expression_statement")));
  g.rule("return_statement", seq(str("return"), optional(sym("expression")), str(";")));
  g.rule("if_statement", prec_right(0, seq(str("if"), str("("), field("condition", sym("expression")), str(")"),
                                           field("consequence", sym("_statement")),
                                           optional(seq(str("else"), field("alternative", sym("_statement")))))));
  g.rule("while_statement", seq(str("while"), str("("), field("condition", sym("expression")), str(")"),
                                field("body", sym("_statement"))));
  g.rule("for_statement", seq(str("for"), str("("), field("init", sym("_statement")),
                              field("condition", sym("expression")), str(";"), field("update", sym("expression")),
                              str(")"), field("body", sym("_statement"))));
  g.rule("declaration",
         seq(repeat(choice(sym("meta"), sym("doc"))), field("type", sym("identifier")), field("name", sym("identifier")),
             optional(seq(str("["), optional(sym("expression")), str("]"))),
             choice(str(";"), seq(field("struct_init", sym("struct_init_body")), str(";")),
                    seq(str("="), field("value", sym("expression")), str(";")))));
  g.rule("expression_statement", seq(sym("expression"), str(";")));

  // A whole expression where a statement or declaration takes one; operands
  // of the operators below are the bare forms.
  g.rule("expression", sym("_expression"));
  g.rule("_expression", choice(sym("assignment_expression"), sym("ternary_expression"), sym("binary_expression"),
                               sym("unary_expression"), sym("prefix_update_expression"),
                               sym("postfix_update_expression"), sym("postfix_expression"),
                               sym("_primary_expression")));
  g.rule("assignment_expression",
         prec_right(ASSIGN, seq(field("left", sym("_expression")),
                                field("operator", choice(str("="), str("+="), str("-="), str("*="), str("/="),
                                                         str("%="), str("<<="), str(">>="), str("&="), str("|="),
                                                         str("^="))),
                                field("right", sym("_expression")))));
  g.rule("ternary_expression",
         prec_right(TERNARY, seq(field("condition", sym("_expression")), str("?"),
                                 field("consequence", sym("_expression")), str(":"),
                                 field("alternative", sym("_expression")))));
  struct Level {
    int prec;
    std::vector<const char*> ops;
  };
  const Level levels[] = {{OR, {"||"}},
                          {AND, {"&&"}},
                          {BIT_OR, {"|"}},
                          {BIT_XOR, {"^"}},
                          {BIT_AND, {"&"}},
                          {EQUALITY, {"==", "!="}},
                          {RELATIONAL, {"<", ">", "<=", ">="}},
                          {SHIFT, {"<<", ">>"}},
                          {ADDITIVE, {"+", "-"}},
                          {MULTIPLICATIVE, {"*", "/", "%"}}};
  std::vector<Rule> binaries;
  for (const Level& level : levels) {
    std::vector<Rule> ops;
    for (const char* op : level.ops) ops.push_back(str(op));
    binaries.push_back(prec_left(level.prec, seq(field("left", sym("_expression")), choice(ops),
                                                 field("right", sym("_expression")))));
  }
  g.rule("binary_expression", choice(binaries));
  g.rule("unary_expression", prec(PREFIX, seq(field("operator", choice(str("+"), str("-"), str("!"), str("~"))),
                                              field("operand", sym("_expression")))));
  g.rule("prefix_update_expression", prec(PREFIX, seq(field("operator", choice(str("++"), str("--"))),
                                                      field("operand", sym("_expression")))));
  g.rule("postfix_update_expression", prec(POSTFIX, seq(field("operand", sym("_expression")),
                                                        field("operator", choice(str("++"), str("--"))))));
  g.rule("postfix_expression",
         prec(POSTFIX, choice(seq(field("callee", sym("_expression")), str("("), optional(sym("argument_list")),
                                  str(")")),
                              seq(field("object", sym("_expression")), str("."), field("member", sym("identifier"))),
                              seq(field("object", sym("_expression")), str("["), sym("argument_list"), str("]")))));
  g.rule("argument_list", comma_sep1(sym("expression")));
  g.rule("struct_literal", seq(field("type_name", sym("identifier")), field("body", sym("struct_init_body"))));
  g.rule("struct_init_body", seq(str("{"), repeat(sym("struct_field_init")), str("}")));
  g.rule("struct_field_init", seq(field("field_name", sym("identifier")), str("="),
                                  field("field_value", sym("expression")), str(";")));
  g.rule("_primary_expression",
         choice(sym("identifier"), alias(choice(str("input"), str("stage"), str("in"), str("out")), "identifier", true),
                sym("parenthesized_expression"), sym("boolean_literal"), sym("nan_literal"), sym("integer_literal"),
                sym("float_literal"), sym("struct_literal")));
  g.rule("parenthesized_expression", seq(str("("), sym("expression"), str(")")));
  g.rule("boolean_literal", choice(str("true"), str("false")));
  g.rule("nan_literal", str("nan"));

  g.rule("identifier", pat("[a-zA-Z_][a-zA-Z0-9_]*"));
  g.rule("meta", token(seq(pat("#[^\\s(),;{}=]+"),
                           optional(seq(str("="), choice(pat("[^\\s(),;{}]*"), pat("\"[^\"]*\""),
                                                         pat("\\[[^\\]]*\\]")))))));
  g.rule("raw_string_literal", token(seq(str("\"\"\""), pat("([^\"]|\"[^\"]|\"\"[^\"])*"), str("\"\"\""))));
  g.rule("integer_literal", pat("([0-9]+|0[xX][0-9a-fA-F]+)[uU]?"));
  g.rule("float_literal", pat("([0-9]*\\.[0-9]+([eE][+-]?[0-9]+)?|[0-9]+[eE][+-]?[0-9]+)[fF]?"));
  g.rule("string_literal", pat("\"[^\"\\x00]*\""));
  g.rule("line_comment", token(seq(str("//"), pat(".*"))));
  g.rule("block_comment", token(seq(str("/*"), pat("[^*]*\\*+([^/*][^*]*\\*+)*"), str("/"))));
  return g;
}

}  // namespace vorn::grammargen
