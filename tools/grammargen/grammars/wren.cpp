// The script dialect: line-terminated statements, classes with every method
// form, attributes, imports, enums, match statements, type annotations and the
// expression grammar of the language. Five tokens come from the hand-written
// scanner in wren_scanner.c: string content, the brace of a block argument, a
// line break before a leading "." or "else", and the start of a match arm body.

#include "tools/grammargen/grammars/grammars.h"

namespace vorn::grammargen {

namespace {

Rule comma_sep1(Rule r) { return seq(r, repeat(seq(str(","), r))); }
Rule comma_sep(Rule r) { return optional(comma_sep1(r)); }
// Items separated by `sep`, with an optional trailing separator; at least one item.
Rule sep_trailing1(Rule sep, Rule r) { return seq(r, repeat(seq(sep, r)), optional(sep)); }

enum Prec {
  ASSIGN = 1,
  CONDITIONAL,
  OR,
  AND,
  EQUALITY,
  COMPARISON,
  BIT_OR,
  BIT_XOR,
  BIT_AND,
  SHIFT,
  RANGE,
  ADDITIVE,
  MULTIPLICATIVE,
  PREFIX,
  CALL,
};

const char* const kOperatorMethods[] = {"!", "is", "+", "-", "*", "/", "%", "<", ">", "<=",
                                        ">=", "==", "!=", "&", "|", "^", "~", "<<", ">>"};

Rule operator_names() {
  std::vector<Rule> ops;
  for (const char* op : kOperatorMethods) ops.push_back(str(op));
  return choice(ops);
}

// The shared tail of the method forms: an optional return type, then the body.
Rule method_tail() {
  return seq(optional(field("return_type", sym("type_annotation"))), field("body", sym("block")));
}

Rule setter_param() { return seq(str("("), field("param", sym("typed_parameter")), str(")")); }

}  // namespace

Grammar wren_grammar() {
  Grammar g;
  g.name = "wren";
  g.word = "identifier";
  g.extras = {pat("\\s"), sym("line_comment"), sym("block_comment")};
  g.externals = {sym("string_content"), sym("_block_closure_start"), sym("_newline_before_dot"),
                 sym("_newline_before_else"), sym("_match_body_start")};
  // `{}` at the start of a statement is an empty block or an empty map.
  g.conflicts = {{"block", "map_literal"}};

  g.rule("source_file", seq(optional(sym("shebang")),
                            optional(sep_trailing1(sym("_terminator"), sym("_top_level")))));
  // A line break ends a statement; so does a NUL character.
  g.rule("_terminator", choice(sym("_newline"), str(std::string(1, '\0'))));
  g.rule("_top_level", choice(sym("attribute"), sym("_statement")));

  // Attributes.
  g.rule("attribute",
         seq(str("#"), optional(field("runtime", str("!"))), field("name", sym("identifier")),
             optional(choice(seq(str("="), field("value", sym("_attr_value"))),
                             seq(str("("), optional(seq(comma_sep1(field("items", sym("attr_item"))), optional(str(",")))),
                                 str(")"))))));
  g.rule("attr_item", seq(sym("identifier"), optional(seq(str("="), sym("_attr_value")))));
  g.rule("_attr_value", choice(sym("identifier"), sym("boolean"), sym("number"), sym("string")));

  // Imports.
  g.rule("import_statement", seq(str("import"), sym("string"), optional(seq(str("for"), sym("import_names")))));
  g.rule("import_names", comma_sep1(sym("import_name")));
  g.rule("import_name", seq(sym("identifier"), optional(seq(str("as"), sym("identifier")))));

  // Classes. The superclass is a name or a parenthesised expression: a bare
  // expression there would take the class body's brace for a block argument.
  g.rule("class_declaration",
         seq(optional(str("foreign")), str("class"), field("name", sym("identifier")),
             optional(seq(str("is"), field("superclass", choice(sym("identifier"), sym("grouping"))))), str("{"),
             optional(sep_trailing1(sym("_terminator"), sym("_class_member"))), str("}")));
  g.rule("_class_member",
         choice(sym("attribute"), sym("class_variable"), sym("constructor"), sym("getter"), sym("setter"),
                sym("method"), sym("static_getter"), sym("static_setter"), sym("static_method"),
                sym("operator_method"), sym("static_operator_method"), sym("subscript_getter"),
                sym("subscript_setter"), sym("static_subscript_getter"), sym("static_subscript_setter"),
                sym("foreign_method")));
  g.rule("class_variable", seq(str("var"), field("name", sym("identifier")),
                               optional(field("type", sym("type_annotation"))),
                               optional(seq(str("="), field("value", sym("_expression"))))));
  g.rule("constructor", seq(str("construct"), field("name", sym("identifier")), field("params", sym("parameter_list")),
                            method_tail()));
  Rule getter = seq(field("name", sym("identifier")), method_tail());
  Rule setter = seq(field("name", sym("identifier")), field("name", str("=")), setter_param(), method_tail());
  Rule method = seq(field("name", sym("identifier")), field("params", sym("parameter_list")), method_tail());
  Rule operator_method = seq(field("operator", operator_names()), optional(setter_param()), method_tail());
  Rule subscript_getter = seq(str("["), field("params", sym("subscript_param_list")), str("]"), method_tail());
  Rule subscript_setter = seq(str("["), field("params", sym("subscript_param_list")), str("]"), str("="),
                              setter_param(), method_tail());
  g.rule("getter", getter);
  g.rule("setter", setter);
  g.rule("method", method);
  g.rule("static_getter", seq(str("static"), getter));
  g.rule("static_setter", seq(str("static"), setter));
  g.rule("static_method", seq(str("static"), method));
  g.rule("operator_method", operator_method);
  g.rule("static_operator_method", seq(str("static"), operator_method));
  g.rule("subscript_getter", subscript_getter);
  g.rule("subscript_setter", subscript_setter);
  g.rule("static_subscript_getter", seq(str("static"), subscript_getter));
  g.rule("static_subscript_setter", seq(str("static"), subscript_setter));
  g.rule("subscript_param_list", comma_sep1(sym("typed_parameter")));
  g.rule("foreign_method",
         seq(str("foreign"), optional(str("static")), sym("identifier"),
             optional(choice(sym("type_annotation"), seq(sym("parameter_list"), optional(sym("type_annotation"))),
                             seq(str("="), str("("), sym("typed_parameter"), str(")"))))));

  // Types.
  g.rule("type_annotation", seq(str(":"), sym("_type")));
  g.rule("_type", choice(sym("identifier"), sym("union_type"), sym("generic_type"), sym("fn_type")));
  g.rule("union_type", seq(str("("), field("alt", sym("_type")), repeat1(seq(str("|"), field("alt", sym("_type")))),
                           str(")")));
  g.rule("generic_type", seq(field("name", sym("identifier")), immediate_token(str("<")),
                             comma_sep1(field("arg", sym("_type"))), str(">")));
  g.rule("fn_type", prec_right(0, seq(str("Fn"),
                                      optional(seq(immediate_token(str("(")), comma_sep(field("param", sym("_type"))),
                                                   str(")"))),
                                      optional(seq(str("->"), field("ret", sym("_type")))))));
  g.rule("typed_parameter", seq(sym("identifier"), optional(sym("type_annotation"))));
  g.rule("parameter_list", seq(str("("), comma_sep(sym("typed_parameter")), str(")")));

  // Statements.
  g.rule("_statement",
         choice(sym("break_statement"), sym("continue_statement"), sym("import_statement"), sym("class_declaration"),
                sym("enum_declaration"), sym("block"), sym("variable_declaration"), sym("if_statement"),
                sym("while_statement"), sym("for_statement"), sym("match_statement"), sym("return_statement"),
                sym("expression_statement")));
  g.rule("variable_declaration", seq(str("var"), field("name", sym("identifier")),
                                     optional(field("type", sym("type_annotation"))),
                                     optional(seq(str("="), field("value", sym("_expression"))))));
  g.rule("if_statement",
         prec_right(0, seq(str("if"), str("("), field("condition", sym("_expression")), str(")"),
                           field("then", sym("_statement")),
                           optional(seq(optional(sym("_newline_before_else")), str("else"),
                                        field("else", sym("_statement")))))));
  g.rule("while_statement", seq(str("while"), str("("), field("condition", sym("_expression")), str(")"),
                                field("body", sym("_statement"))));
  g.rule("for_statement", seq(str("for"), str("("), field("variable", sym("typed_parameter")), field("in", str("in")),
                              field("iterable", sym("_expression")), str(")"), field("body", sym("_statement"))));
  g.rule("match_statement",
         seq(str("match"), str("("), field("value", sym("_expression")), str(")"), str("{"),
             optional(choice(seq(sym("match_arm"), repeat(seq(sym("_terminator"), sym("match_arm"))),
                                 optional(seq(sym("_terminator"), sym("match_else"))), optional(sym("_terminator"))),
                             seq(sym("match_else"), optional(sym("_terminator"))))),
             str("}")));
  g.rule("match_arm", seq(field("pattern", sym("_expression")), sym("_match_body_start"), field("body", sym("block"))));
  g.rule("match_else", seq(str("else"), field("body", sym("block"))));
  g.rule("return_statement", prec_right(0, seq(str("return"), optional(sym("_expression")))));
  g.rule("expression_statement", sym("_expression"));
  g.rule("block", prec(1, seq(str("{"), optional(sym("_body")), str("}"))));
  g.rule("_body", sep_trailing1(sym("_terminator"), sym("_statement")));
  g.rule("enum_declaration",
         seq(str("enum"), field("name", sym("identifier")), str("{"),
             optional(sep_trailing1(choice(str(","), sym("_terminator")), sym("enum_variant"))), str("}")));
  g.rule("enum_variant", seq(field("name", sym("identifier")), optional(seq(str("="), field("value", sym("_expression"))))));

  // Expressions.
  g.rule("_expression", choice(sym("assignment"), sym("ternary"), sym("binary"), sym("unary"), sym("call"),
                               sym("block_call"), sym("subscript"), sym("member"), sym("_primary")));
  g.rule("assignment",
         prec_right(ASSIGN, seq(field("left", sym("_assignable")),
                                field("op", choice(str("="), str("+="), str("-="), str("*="), str("/="), str("%="),
                                                   str("&="), str("|="), str("^="))),
                                field("right", sym("_expression")))));
  g.rule("_assignable", choice(sym("identifier"), sym("field_identifier"), sym("static_field_identifier"),
                               sym("subscript"), sym("member")));
  g.rule("ternary", prec_right(CONDITIONAL, seq(field("condition", sym("_expression")), str("?"),
                                                field("then", sym("_expression")), str(":"),
                                                field("else", sym("_expression")))));
  struct Level {
    int prec;
    std::vector<const char*> ops;
  };
  const Level levels[] = {{OR, {"||"}},
                          {AND, {"&&"}},
                          {EQUALITY, {"==", "!="}},
                          {COMPARISON, {"is", "<", "<=", ">", ">="}},
                          {BIT_OR, {"|"}},
                          {BIT_XOR, {"^"}},
                          {BIT_AND, {"&"}},
                          {SHIFT, {"<<", ">>"}},
                          {RANGE, {"..", "..."}},
                          {ADDITIVE, {"+", "-"}},
                          {MULTIPLICATIVE, {"*", "/", "%"}}};
  std::vector<Rule> binaries;
  for (const Level& level : levels) {
    std::vector<Rule> ops;
    for (const char* op : level.ops) ops.push_back(str(op));
    binaries.push_back(prec_left(level.prec, seq(field("left", sym("_expression")), field("op", choice(ops)),
                                                 field("right", sym("_expression")))));
  }
  g.rule("binary", choice(binaries));
  g.rule("unary", prec(PREFIX, seq(field("op", choice(str("!"), str("-"), str("~"))),
                                   field("operand", sym("_expression")))));
  g.rule("call", prec(CALL, seq(field("receiver", sym("_expression")), str("("),
                                optional(field("args", sym("argument_list"))), str(")"),
                                optional(field("block", sym("immediate_closure"))))));
  g.rule("block_call", prec(CALL, seq(field("receiver", choice(sym("identifier"), sym("block_call"), sym("subscript"),
                                                               sym("member"))),
                                      field("block", sym("immediate_closure")))));
  g.rule("subscript", prec(CALL, seq(field("receiver", sym("_expression")), str("["),
                                     field("index", sym("argument_list")), str("]"))));
  g.rule("member", prec(CALL, seq(field("receiver", sym("_expression")),
                                  choice(str("."), seq(sym("_newline_before_dot"), str("."))),
                                  field("name", sym("identifier")))));
  g.rule("argument_list", comma_sep1(sym("_expression")));
  g.rule("grouping", seq(str("("), sym("_expression"), str(")")));
  g.rule("list_literal", seq(str("["), optional(sep_trailing1(str(","), sym("_expression"))), str("]")));
  g.rule("map_literal", seq(str("{"), optional(sep_trailing1(str(","), sym("map_entry"))), str("}")));
  g.rule("map_entry", seq(field("key", sym("_expression")), str(":"), field("value", sym("_expression"))));
  g.rule("immediate_closure",
         seq(sym("_block_closure_start"), optional(seq(str("|"), comma_sep(sym("typed_parameter")), str("|"))),
             optional(sym("_body")), str("}")));
  g.rule("_primary", choice(sym("identifier"), sym("field_identifier"), sym("static_field_identifier"), sym("super"),
                            sym("this"), sym("null"), sym("grouping"), sym("list_literal"), sym("map_literal"),
                            sym("boolean"), sym("number"), sym("string")));
  g.rule("boolean", choice(str("true"), str("false")));
  g.rule("number", choice(sym("_hex_number"), sym("_fixed_number"), sym("_decimal_number")));
  g.rule("string", choice(sym("raw_string"), sym("triple_string"), sym("interpolated_string")));
  g.rule("interpolated_string",
         seq(str("\""), repeat(choice(sym("string_content"), sym("escape_sequence"), sym("interpolation"))), str("\"")));
  g.rule("interpolation", seq(str("%("), sym("_expression"), str(")")));

  // Tokens.
  g.rule("break_statement", str("break"));
  g.rule("continue_statement", str("continue"));
  g.rule("super", str("super"));
  g.rule("this", str("this"));
  g.rule("null", str("null"));
  g.rule("identifier", pat("[a-zA-Z][a-zA-Z0-9_]*"));
  g.rule("static_field_identifier", token(prec(1, pat("__[a-zA-Z0-9_]*"))));
  g.rule("field_identifier", pat("_[a-zA-Z0-9_]*"));
  g.rule("_hex_number", pat("0x[0-9a-fA-F]+"));
  g.rule("_fixed_number", pat("0f[0-9]+(\\.[0-9]+)?"));
  g.rule("_decimal_number", pat("[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?"));
  g.rule("triple_string", token(seq(str("\"\"\""), pat("([^\"]|\"[^\"]|\"\"[^\"])*"), str("\"\"\""))));
  g.rule("raw_string", pat("\"([^\"%\\\\]|\\\\(.|\\n))*\""));
  g.rule("escape_sequence", immediate_token(seq(str("\\"), pat("(.|\\n)"))));
  g.rule("shebang", token(seq(str("#!/"), pat(".*"))));
  g.rule("line_comment", token(seq(str("//"), pat(".*"))));
  g.rule("block_comment", token(seq(str("/*"), pat("[^*]*\\*+([^/*][^*]*\\*+)*"), str("/"))));
  g.rule("_newline", str("\n"));
  return g;
}

}  // namespace vorn::grammargen
