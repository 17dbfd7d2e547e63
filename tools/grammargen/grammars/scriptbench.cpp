// A class-based scripting language of about 180 symbols, for the generator's
// speed benchmark and the large-grammar table checks: many precedence levels,
// strings with interpolation, attributes, block arguments and keywords that
// are also method names.

#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

namespace {

Rule comma_sep1(Rule r) { return seq(r, repeat(seq(str(","), r))); }
Rule comma_sep(Rule r) { return optional(comma_sep1(r)); }

}  // namespace

Grammar scriptbench_grammar() {
  Grammar g;
  g.name = "scriptbench";
  g.word = "name";
  g.extras = {pat("\\s"), sym("line_comment"), sym("block_comment")};
  g.supertypes = {"_statement", "_expression", "_primary", "_literal"};
  g.conflicts = {{"block", "map"}};

  g.rule("module", seq(optional(sym("shebang")), repeat(sym("_statement"))));
  g.rule("_statement", choice(sym("import_statement"), sym("class_definition"), sym("variable_definition"),
                              sym("if_statement"), sym("while_statement"), sym("for_statement"),
                              sym("return_statement"), sym("break_statement"), sym("continue_statement"),
                              sym("block"), sym("expression_statement"), sym("enum_definition"),
                              sym("match_statement")));
  g.rule("import_statement", seq(str("import"), field("path", sym("string")),
                                 optional(seq(str("for"), comma_sep1(sym("import_name")))), sym("_end")));
  g.rule("import_name", seq(field("name", sym("name")), optional(seq(str("as"), field("alias", sym("name"))))));
  g.rule("_end", choice(str(";"), sym("newline")));
  g.rule("class_definition", seq(repeat(sym("attribute")), optional(str("foreign")), str("class"),
                                 field("name", sym("name")), optional(seq(str("is"), field("superclass", sym("_expression")))),
                                 field("body", sym("class_body"))));
  g.rule("class_body", seq(str("{"), repeat(choice(sym("method_definition"), sym("newline"))), str("}")));
  g.rule("attribute", seq(choice(str("#"), str("#!")), field("name", sym("name")),
                          optional(choice(seq(str("="), field("value", sym("_literal"))),
                                          seq(str("("), comma_sep(sym("attribute_entry")), str(")"))))));
  g.rule("attribute_entry", seq(field("key", sym("name")), optional(seq(str("="), field("value", sym("_literal"))))));
  g.rule("method_definition",
         seq(repeat(sym("attribute")), repeat(choice(str("static"), str("foreign"), str("construct"))),
             field("signature", sym("_signature")), optional(field("body", sym("block")))));
  g.rule("_signature", choice(sym("named_signature"), sym("getter_signature"), sym("setter_signature"),
                              sym("operator_signature"), sym("subscript_signature")));
  g.rule("named_signature", seq(field("name", sym("name")), sym("parameter_list")));
  g.rule("getter_signature", field("name", sym("name")));
  g.rule("setter_signature", seq(field("name", sym("name")), str("="), str("("), field("value", sym("name")), str(")")));
  g.rule("operator_signature",
         choice(seq(field("operator", choice(str("+"), str("-"), str("*"), str("/"), str("%"), str("<"), str(">"),
                                            str("<="), str(">="), str("=="), str("!="), str("&"), str("|"), str("^"),
                                            str("<<"), str(">>"), str(".."), str("..."), str("is"))),
                    str("("), field("other", sym("name")), str(")")),
                field("operator", choice(str("!"), str("~"), str("-")))));
  g.rule("subscript_signature", seq(str("["), comma_sep1(sym("name")), str("]"),
                                    optional(seq(str("="), str("("), sym("name"), str(")")))));
  g.rule("parameter_list", seq(str("("), comma_sep(field("parameter", sym("name"))), str(")")));
  g.rule("variable_definition", seq(str("var"), field("name", sym("name")),
                                    optional(seq(str("="), field("value", sym("_expression")))), sym("_end")));
  g.rule("enum_definition", seq(str("enum"), field("name", sym("name")), str("{"),
                                comma_sep(sym("enum_case")), optional(str(",")), str("}")));
  g.rule("enum_case", seq(field("name", sym("name")), optional(seq(str("="), field("value", sym("number"))))));
  g.rule("match_statement", seq(str("match"), field("subject", sym("_expression")), str("{"),
                                repeat(choice(sym("match_arm"), sym("newline"))), str("}")));
  g.rule("match_arm", seq(field("pattern", comma_sep1(sym("_expression"))), str("->"),
                          field("body", choice(sym("block"), sym("_expression")))));
  g.rule("if_statement", prec_right(0, seq(str("if"), str("("), field("condition", sym("_expression")), str(")"),
                                           field("consequence", sym("_statement")),
                                           optional(seq(str("else"), field("alternative", sym("_statement")))))));
  g.rule("while_statement", seq(str("while"), str("("), field("condition", sym("_expression")), str(")"),
                                field("body", sym("_statement"))));
  g.rule("for_statement", seq(str("for"), str("("), field("variable", sym("name")), str("in"),
                              field("sequence", sym("_expression")), str(")"), field("body", sym("_statement"))));
  g.rule("return_statement", prec_right(0, seq(str("return"), optional(field("value", sym("_expression"))), sym("_end"))));
  g.rule("break_statement", seq(str("break"), sym("_end")));
  g.rule("continue_statement", seq(str("continue"), sym("_end")));
  g.rule("block", seq(str("{"), repeat(choice(sym("_statement"), sym("newline"))), str("}")));
  g.rule("expression_statement", seq(sym("_expression"), sym("_end")));

  g.rule("_expression", choice(sym("_primary"), sym("unary_expression"), sym("binary_expression"),
                               sym("logical_expression"), sym("conditional_expression"), sym("assignment"),
                               sym("is_expression"), sym("range_expression")));
  g.rule("assignment", prec_right(1, seq(field("target", sym("_primary")),
                                         field("operator", choice(str("="), str("+="), str("-="), str("*="), str("/="))),
                                         field("value", sym("_expression")))));
  g.rule("conditional_expression", prec_right(2, seq(field("condition", sym("_expression")), str("?"),
                                                     field("then", sym("_expression")), str(":"),
                                                     field("else", sym("_expression")))));
  g.rule("logical_expression", choice(prec_left(3, seq(field("left", sym("_expression")), str("||"), field("right", sym("_expression")))),
                                      prec_left(4, seq(field("left", sym("_expression")), str("&&"), field("right", sym("_expression"))))));
  g.rule("is_expression", prec_left(6, seq(field("value", sym("_expression")), str("is"), field("type", sym("_expression")))));
  struct Level { int prec; std::vector<const char*> ops; };
  const Level levels[] = {{5, {"==", "!="}}, {7, {"<", ">", "<=", ">="}}, {8, {"|"}}, {9, {"^"}}, {10, {"&"}},
                          {11, {"<<", ">>"}}, {13, {"+", "-"}}, {14, {"*", "/", "%"}}};
  std::vector<Rule> binaries;
  for (const Level& l : levels) {
    std::vector<Rule> ops;
    for (const char* op : l.ops) ops.push_back(str(op));
    binaries.push_back(prec_left(l.prec, seq(field("left", sym("_expression")), field("operator", choice(ops)),
                                             field("right", sym("_expression")))));
  }
  g.rule("binary_expression", choice(binaries));
  g.rule("range_expression", prec_left(12, seq(field("from", sym("_expression")), choice(str(".."), str("...")),
                                               field("to", sym("_expression")))));
  g.rule("unary_expression", prec(15, seq(field("operator", choice(str("-"), str("!"), str("~"))),
                                          field("operand", sym("_expression")))));
  g.rule("_primary", choice(sym("_literal"), sym("name"), sym("field"), sym("static_field"), sym("call"),
                            sym("member"), sym("subscript"), sym("parenthesized"), sym("list"), sym("map"),
                            sym("this"), sym("super_call"), sym("function")));
  g.rule("_literal", choice(sym("number"), sym("fixed"), sym("string"), sym("raw_string"), sym("true"), sym("false"),
                            sym("null")));
  g.rule("parenthesized", seq(str("("), sym("_expression"), str(")")));
  g.rule("list", seq(str("["), comma_sep(sym("_expression")), optional(str(",")), str("]")));
  g.rule("map", seq(str("{"), comma_sep(sym("map_entry")), optional(str(",")), str("}")));
  g.rule("map_entry", seq(field("key", sym("_expression")), str(":"), field("value", sym("_expression"))));
  g.rule("call", prec_right(16, seq(field("function", choice(alias(sym("name"), "function_name", true), sym("member"))),
                              field("arguments", sym("argument_list")), optional(field("block", sym("block_argument"))))));
  g.rule("argument_list", seq(immediate_token(str("(")), comma_sep(sym("_expression")), str(")")));
  g.rule("block_argument", seq(str("{"), optional(seq(str("|"), comma_sep(sym("name")), str("|"))),
                               repeat(choice(sym("_statement"), sym("newline"))), str("}")));
  g.rule("member", prec(17, seq(field("object", sym("_primary")), str("."), field("name", sym("name")))));
  g.rule("subscript", prec(17, seq(field("object", sym("_primary")), immediate_token(str("[")),
                                   comma_sep1(sym("_expression")), str("]"))));
  g.rule("super_call", prec_right(16, seq(str("super"), optional(seq(str("."), field("name", sym("name")))),
                                          optional(sym("argument_list")))));
  g.rule("function", seq(str("Fn"), str("."), str("new"), sym("block_argument")));
  g.rule("string", seq(str("\""), repeat(choice(sym("string_content"), sym("escape_sequence"), sym("interpolation"))),
                       str("\"")));
  g.rule("interpolation", seq(str("%("), sym("_expression"), str(")")));
  g.rule("string_content", immediate_token(prec(1, pat("[^\"\\\\%]+"))));
  g.rule("escape_sequence", immediate_token(seq(str("\\"), choice(pat("[\"\\\\%0abefnrtv]"), pat("x[0-9a-fA-F]{2}"),
                                                                  pat("u[0-9a-fA-F]{4}")))));
  g.rule("raw_string", token(seq(str("\"\"\""), pat("([^\"]|\"[^\"]|\"\"[^\"])*"), str("\"\"\""))));
  g.rule("number", token(choice(pat("\\d+(\\.\\d+)?([eE][+-]?\\d+)?"), pat("0x[0-9a-fA-F]+"))));
  g.rule("fixed", token(seq(pat("\\d+(\\.\\d+)?"), str("f"))));
  g.rule("field", pat("_[a-zA-Z0-9]\\w*"));
  g.rule("static_field", pat("__\\w+"));
  g.rule("name", pat("[a-zA-Z]\\w*"));
  g.rule("this", str("this"));
  g.rule("true", str("true"));
  g.rule("false", str("false"));
  g.rule("null", str("null"));
  g.rule("newline", str("\n"));
  g.rule("shebang", token(seq(str("#!/"), pat(".*"))));
  g.rule("line_comment", token(seq(str("//"), pat(".*"))));
  g.rule("block_comment", token(seq(str("/*"), pat("[^*]*\\*+([^/*][^*]*\\*+)*"), str("/"))));
  return g;
}

}  // namespace vorn::grammargen
