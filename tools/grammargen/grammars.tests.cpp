// The exported languages: the shading language and the script dialect, parsed
// through the tree-sitter runtime. Corpus tables of inputs and the trees they
// give, error inputs, field lookups the shader compiler relies on, and every
// script file of the engine's tree.

#include <dlfcn.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "tools/grammargen/parsed.h"

extern "C" {
const TSLanguage* tree_sitter_zede(void);
const TSLanguage* tree_sitter_wren(void);
}

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("grammars");


// The core module's source as the VM compiles it.
const char kCoreSource[] = {
#include "core/runtime/lib/wren/wren_core.wren.inc"
};

using vorn::grammargen::Parsed;

// The ERROR and MISSING nodes of a tree, with their lines, for failure messages.
void collect_errors(const Parsed& p, TSNode n, std::string& out) {
  if (!ts_node_has_error(n)) return;
  if (ts_node_is_missing(n) || std::strcmp(ts_node_type(n), "ERROR") == 0) {
    TSPoint at = ts_node_start_point(n);
    out += std::string(ts_node_is_missing(n) ? " MISSING" : " ERROR") + " at " + std::to_string(at.row + 1) + ":" +
           std::to_string(at.column + 1) + " `" + p.text_of(n).substr(0, 40) + "`";
    return;
  }
  for (uint32_t i = 0; i < ts_node_child_count(n); ++i) collect_errors(p, ts_node_child(n, i), out);
}

struct TreeCase {
  const char* input;
  const char* expected;
};

void check_trees(const TSLanguage* language, const TreeCase* cases, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i) {
    Parsed p(language, cases[i].input);
    std::string got = p.sexp();
    vorn::test::check(kSuite, (std::string(what) + ": `" + cases[i].input + "` -> " + got).c_str(), cases[i].expected,
                      got == cases[i].expected, __FILE__, __LINE__);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the shading language ----

const TreeCase kZedeTrees[] = {
    {"", "(source_file)"},
    {"// only\n/* comments */\n", "(source_file (line_comment) (block_comment))"},
    {"const float PI = 3.14159;\nimport \"common.zede\"",
     "(source_file (const_declaration type: (identifier) name: (identifier) value: (expression (float_literal))) "
     "(import_statement (string_literal)))"},
    // docs take a plain or a triple-quoted string; metas and docs stand alone at the top level
    {"#doc = \"plain\"\n#doc = \"\"\"\n  text \"quoted\"\n  \"\"\"\n#a #b=2 #doc = \"d\" const int N = 4;",
     "(source_file (doc (string_literal)) (doc (raw_string_literal)) (meta) (meta) (doc (string_literal)) "
     "(const_declaration type: (identifier) name: (identifier) value: (expression (integer_literal))))"},
    // members: annotations before each, trailing comma, ref and array forms
    {"struct S { #doc = \"x\" #range=[0,1] #label=\"a b\" float a, ref int b[], float c[3], };",
     "(source_file (struct_def name: (identifier) (doc (string_literal)) (meta) (meta) (variable type: (identifier) "
     "name: (identifier)) (variable type: (identifier) name: (identifier)) (variable type: (identifier) name: "
     "(identifier) (integer_literal))))"},
    {"input Material { float roughness, Image2D albedo }",
     "(source_file (input_block name: (identifier) (variable type: (identifier) name: (identifier)) (variable type: "
     "(identifier) name: (identifier))))"},
    {"struct E {};", "(source_file (struct_def name: (identifier)))"},
    {"int32 f(ref float x, int y[2]) { return x * y; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (parameter_list (variable type: "
     "(identifier) name: (identifier)) (variable type: (identifier) name: (identifier) (integer_literal))) (block "
     "(return_statement (expression (binary_expression left: (identifier) right: (identifier)))))))"},
    {"stage fragment fs(input { Image2D img }, fs in { float2 uv }, fs out { float4 color }) { return; }",
     "(source_file (stage_function kind: (stage_kind) name: (identifier) (stage_parameter_list (stage_parameter "
     "(input_parameter (variable type: (identifier) name: (identifier)))) (stage_parameter (stage_io_block stage: "
     "(identifier) (variable type: (identifier) name: (identifier)))) (stage_parameter (stage_io_block stage: "
     "(identifier) (variable type: (identifier) name: (identifier))))) (block (return_statement))))"},
    {"stage compute cs() {}", "(source_file (stage_function kind: (stage_kind) name: (identifier) (block)))"},
    // keywords as names inside expressions
    {"void f() { input.x = stage + in * out; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_statement "
     "(expression (assignment_expression left: (postfix_expression object: (identifier) member: (identifier)) right: "
     "(binary_expression left: (identifier) right: (binary_expression left: (identifier) right: (identifier)))))))))"},
    // a declaration (with its own ";") or an expression statement as the for init
    {"void f() { for (int i = 0; i < n; i++) x += i; for (i = 0; i < n; --i) {} }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (for_statement init: "
     "(declaration type: (identifier) name: (identifier) value: (expression (integer_literal))) condition: (expression "
     "(binary_expression left: (identifier) right: (identifier))) update: (expression (postfix_update_expression "
     "operand: (identifier))) body: (expression_statement (expression (assignment_expression left: (identifier) "
     "right: (identifier))))) (for_statement init: (expression_statement (expression (assignment_expression left: "
     "(identifier) right: (integer_literal)))) condition: (expression (binary_expression left: (identifier) right: "
     "(identifier))) update: (expression (prefix_update_expression operand: (identifier))) body: (block)))))"},
    // local declarations: annotations, struct init, array sizes
    {"void f() { #meta #doc = \"x\" T t { a = 1; b = U { c = 2.5; }; }; float v[n + 1] = x; int k[]; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (declaration (meta) (doc "
     "(string_literal)) type: (identifier) name: (identifier) struct_init: (struct_init_body (struct_field_init "
     "field_name: (identifier) field_value: (expression (integer_literal))) (struct_field_init field_name: "
     "(identifier) field_value: (expression (struct_literal type_name: (identifier) body: (struct_init_body "
     "(struct_field_init field_name: (identifier) field_value: (expression (float_literal))))))))) (declaration type: "
     "(identifier) name: (identifier) (expression (binary_expression left: (identifier) right: (integer_literal))) "
     "value: (expression (identifier))) (declaration type: (identifier) name: (identifier)))))"},
    // dangling else binds to the nearest if
    {"void f() { if (a) if (b) c; else d; while (!done) done = true; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (if_statement condition: "
     "(expression (identifier)) consequence: (if_statement condition: (expression (identifier)) consequence: "
     "(expression_statement (expression (identifier))) alternative: (expression_statement (expression "
     "(identifier))))) (while_statement condition: (expression (unary_expression operand: (identifier))) body: "
     "(expression_statement (expression (assignment_expression left: (identifier) right: (boolean_literal))))))))"},
    // right-associative assignment and conditional; postfix binds tighter than prefix
    {"void f() { a = b += c; x = c ? d : e ? f : g; y = -a.b[1](2)++; z = ++--w; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_statement "
     "(expression (assignment_expression left: (identifier) right: (assignment_expression left: (identifier) right: "
     "(identifier))))) (expression_statement (expression (assignment_expression left: (identifier) right: "
     "(ternary_expression condition: (identifier) consequence: (identifier) alternative: (ternary_expression "
     "condition: (identifier) consequence: (identifier) alternative: (identifier)))))) (expression_statement "
     "(expression (assignment_expression left: (identifier) right: (unary_expression operand: "
     "(postfix_update_expression operand: (postfix_expression callee: (postfix_expression object: (postfix_expression "
     "object: (identifier) member: (identifier)) (argument_list (expression (integer_literal)))) (argument_list "
     "(expression (integer_literal))))))))) (expression_statement (expression (assignment_expression left: "
     "(identifier) right: (prefix_update_expression operand: (prefix_update_expression operand: (identifier)))))))))"},
    // binary precedence, lowest first
    {"void f() { x = a || b && c | d ^ e & f == g < h << i + j * k; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_stateme"
     "nt (expression (assignment_expression left: (identifier) right: (binary_expression left: (identifier) rig"
     "ht: (binary_expression left: (identifier) right: (binary_expression left: (identifier) right: (binary_exp"
     "ression left: (identifier) right: (binary_expression left: (identifier) right: (binary_expression left: ("
     "identifier) right: (binary_expression left: (identifier) right: (binary_expression left: (identifier) rig"
     "ht: (binary_expression left: (identifier) right: (binary_expression left: (identifier) right: (identifier"
     ")))))))))))))))))"},
    {"void f() { y = a * b + c << d > e != f & g ^ h | i && j || k; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_stateme"
     "nt (expression (assignment_expression left: (identifier) right: (binary_expression left: (binary_expressi"
     "on left: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression le"
     "ft: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: ("
     "identifier) right: (identifier)) right: (identifier)) right: (identifier)) right: (identifier)) right: (i"
     "dentifier)) right: (identifier)) right: (identifier)) right: (identifier)) right: (identifier)) right: (i"
     "dentifier))))))))"},
    // literal forms
    {"void f() { x = 1.5 + .5 + 2e-3F + 1u + 0xFFu + 010 + nan + true; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_statement "
     "(expression (assignment_expression left: (identifier) right: (binary_expression left: (binary_expression left: "
     "(binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: "
     "(binary_expression left: (float_literal) right: (float_literal)) right: (float_literal)) right: "
     "(integer_literal)) right: (integer_literal)) right: (integer_literal)) right: (nan_literal)) right: "
     "(boolean_literal))))))))"},
    // comments between any tokens
    {"float /* a */ f(/* b */) // c\n{ return /* d */ 1; }",
     "(source_file (function_definition return_type: (identifier) (block_comment) name: (identifier) (block_comment) "
     "(line_comment) (block (return_statement (block_comment) (expression (integer_literal))))))"},
};

const TreeCase kZedeErrors[] = {
    // a string literal ends at the next double quote: there are no escapes
    {"const int s = \"a\";", "(source_file (ERROR (identifier) (identifier) (string_literal)))"},
    {"void f() { x = ; }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (expression_statement "
     "(expression (identifier)) (ERROR)))))"},
    {"void f() { a = b }",
     "(source_file (function_definition return_type: (identifier) name: (identifier) (block (ERROR "
     "(assignment_expression left: (identifier) right: (identifier))))))"},
    {"struct S { float a }", "(source_file (struct_def name: (identifier) (variable type: (identifier) name: "
                             "(identifier)) (MISSING \";\")))"},
};

// Inputs that must give an error somewhere without crashing the parser.
const char* const kZedeBroken[] = {
    "float g( { }", "stage vertex", "#doc = ", "void f() { for (;;) ; }", "\"\"\"", "/* open", "struct { ; } ;",
    "void f() { s = \"a \\\" b\"; }", "}}}}", "void f() { if ( }", "input { float x",
};

// ---- the script dialect ----

const TreeCase kWrenTrees[] = {
    {"", "(source_file)"},
    {"\n\n// c\n/* d */\n", "(source_file (line_comment) (block_comment))"},
    {"#!/usr/bin/env vorn\nimport \"meta\" for Meta, Foo as Bar\nvar x = 1",
     "(source_file (shebang) (import_statement (string (raw_string)) (import_names (import_name (identifier)) "
     "(import_name (identifier) (identifier)))) (variable_declaration name: (identifier) value: (number)))"},
    // a leading "." continues the expression of the line before
    {"a\n  .b\n  .c()", "(source_file (expression_statement (call receiver: (member receiver: (member receiver: "
                        "(identifier) name: (identifier)) name: (identifier)))))"},
    {"a.b // note\n.c", "(source_file (expression_statement (member receiver: (member receiver: (identifier) name: "
                        "(identifier)) (line_comment) name: (identifier))))"},
    // else on the next line, and a word that only starts with else
    {"if (a) {\n  b\n}\nelse c",
     "(source_file (if_statement condition: (identifier) then: (block (expression_statement (identifier))) else: "
     "(expression_statement (identifier))))"},
    {"if (a) {\n  b\n}\nelsewhere",
     "(source_file (if_statement condition: (identifier) then: (block (expression_statement (identifier)))) "
     "(expression_statement (identifier)))"},
    {"if (a) b else c", "(source_file (if_statement condition: (identifier) then: (expression_statement (identifier)) "
                        "else: (expression_statement (identifier))))"},
    // strings: "%" before a letter is content, "%(" interpolates, no "%" at all is one raw token
    {"var s = \"50%d %(x) \\%\"",
     "(source_file (variable_declaration name: (identifier) value: (string (interpolated_string (string_content) "
     "(interpolation (identifier)) (string_content) (escape_sequence)))))"},
    {"\"%(a)%(b + 1)\"", "(source_file (expression_statement (string (interpolated_string (interpolation "
                         "(identifier)) (interpolation (binary left: (identifier) right: (number)))))))"},
    {"\"no percent \\\" sign\"\n\"\"\"triple \"quoted\" %(x)\"\"\"\n\"\"",
     "(source_file (expression_statement (string (raw_string))) (expression_statement (string (triple_string))) "
     "(expression_statement (string (raw_string))))"},
    // block arguments
    {"x.each {|a, b| a }\nx.each { a }\nf(1) { 2 }\nFn.new {}",
     "(source_file (expression_statement (block_call receiver: (member receiver: (identifier) name: (identifier)) "
     "block: (immediate_closure (typed_parameter (identifier)) (typed_parameter (identifier)) (expression_statement "
     "(identifier))))) (expression_statement (block_call receiver: (member receiver: (identifier) name: "
     "(identifier)) block: (immediate_closure (expression_statement (identifier))))) (expression_statement (call "
     "receiver: (identifier) args: (argument_list (number)) block: (immediate_closure (expression_statement "
     "(number))))) (expression_statement (block_call receiver: (member receiver: (identifier) name: (identifier)) "
     "block: (immediate_closure))))"},
    {"list.map {|x|\n  x * 2\n}.toList",
     "(source_file (expression_statement (member receiver: (block_call receiver: (member receiver: (identifier) name: "
     "(identifier)) block: (immediate_closure (typed_parameter (identifier)) (expression_statement (binary left: "
     "(identifier) right: (number))))) name: (identifier))))"},
    // enums, match statements and type annotations
    {"enum E { A, B = 2\n  C }\nmatch (x) {\n  1 { a }\n  y.z {}\n  else { b }\n}",
     "(source_file (enum_declaration name: (identifier) (enum_variant name: (identifier)) (enum_variant name: "
     "(identifier) value: (number)) (enum_variant name: (identifier))) (match_statement value: (identifier) "
     "(match_arm pattern: (number) body: (block (expression_statement (identifier)))) (match_arm pattern: (member "
     "receiver: (identifier) name: (identifier)) body: (block)) (match_else body: (block (expression_statement "
     "(identifier))))))"},
    {"class A {\n  f(a: (Num | String), b: Map<String, List<Num>>): Fn(Num) -> Bool {}\n  g(h: Fn) {}\n}",
     "(source_file (class_declaration name: (identifier) (method name: (identifier) params: (parameter_list "
     "(typed_parameter (identifier) (type_annotation (union_type alt: (identifier) alt: (identifier)))) "
     "(typed_parameter (identifier) (type_annotation (generic_type name: (identifier) arg: (identifier) arg: "
     "(generic_type name: (identifier) arg: (identifier)))))) return_type: (type_annotation (fn_type param: "
     "(identifier) ret: (identifier))) body: (block)) (method name: (identifier) params: (parameter_list "
     "(typed_parameter (identifier) (type_annotation (fn_type)))) body: (block))))"},
    {"var x: Num = 1\nfor (i: Num in 0...3) continue\nwhile (true) break",
     "(source_file (variable_declaration name: (identifier) type: (type_annotation (identifier)) value: (number)) "
     "(for_statement variable: (typed_parameter (identifier) (type_annotation (identifier))) iterable: (binary left: "
     "(number) right: (number)) body: (continue_statement)) (while_statement condition: (boolean) body: "
     "(break_statement)))"},
    // every member form
    {"class Foo is Bar {\n  construct new(a) {}\n  static make() { Foo.new() }\n  name { _name }\n"
     "  name=(v) { _name = v }\n  static count=(v) { __count = v }\n  +(other) { this }\n  - { this }\n"
     "  static !{ null }\n  [i, j] { 0 }\n  [i]=(v) {}\n  static [i]: Num {}\n  static [i]=(v) {}\n"
     "  static now {}\n  var f: Fn = null\n  #!doc = \"x\"\n  #group(a = 1, b, c = \"s\",)\n}",
     "(source_file (class_declaration name: (identifier) superclass: (identifier) (constructor name: (identifier) "
     "params: (parameter_list (typed_parameter (identifier))) body: (block)) (static_method name: (identifier) params: "
     "(parameter_list) body: (block (expression_statement (call receiver: (member receiver: (identifier) name: "
     "(identifier)))))) (getter name: (identifier) body: (block (expression_statement (field_identifier)))) (setter "
     "name: (identifier) param: (typed_parameter (identifier)) body: (block (expression_statement (assignment left: "
     "(field_identifier) right: (identifier))))) (static_setter name: (identifier) param: (typed_parameter "
     "(identifier)) body: (block (expression_statement (assignment left: (static_field_identifier) right: "
     "(identifier))))) (operator_method param: (typed_parameter (identifier)) body: (block (expression_statement "
     "(this)))) (operator_method body: (block (expression_statement (this)))) (static_operator_method body: (block "
     "(expression_statement (null)))) (subscript_getter params: (subscript_param_list (typed_parameter (identifier)) "
     "(typed_parameter (identifier))) body: (block (expression_statement (number)))) (subscript_setter params: "
     "(subscript_param_list (typed_parameter (identifier))) param: (typed_parameter (identifier)) body: (block)) "
     "(static_subscript_getter params: (subscript_param_list (typed_parameter (identifier))) return_type: "
     "(type_annotation (identifier)) body: (block)) (static_subscript_setter params: (subscript_param_list "
     "(typed_parameter (identifier))) param: (typed_parameter (identifier)) body: (block)) (static_getter name: "
     "(identifier) body: (block)) (class_variable name: (identifier) type: (type_annotation (fn_type)) value: (null)) "
     "(attribute name: (identifier) value: (string (raw_string))) (attribute name: (identifier) items: (attr_item "
     "(identifier) (number)) items: (attr_item (identifier)) items: (attr_item (identifier) (string (raw_string))))))"},
    {"foreign class F is (Base) {\n  foreign static make(a)\n  foreign size\n  foreign size=(v)\n"
     "  foreign kind: String\n}",
     "(source_file (class_declaration name: (identifier) superclass: (grouping (identifier)) (foreign_method "
     "(identifier) (parameter_list (typed_parameter (identifier)))) (foreign_method (identifier)) (foreign_method "
     "(identifier) (typed_parameter (identifier))) (foreign_method (identifier) (type_annotation (identifier)))))"},
    // attributes at the top level
    {"#!key = value\n#group(a = true, b = 0x1F, c = \"s\")\nclass Foo {}",
     "(source_file (attribute name: (identifier) value: (identifier)) (attribute name: (identifier) items: (attr_item "
     "(identifier) (boolean)) items: (attr_item (identifier) (number)) items: (attr_item (identifier) (string "
     "(raw_string)))) (class_declaration name: (identifier)))"},
    // literals, fields and the named keywords
    {"var a = 0f1.5 + 1e3 + 0x1f\nvar b = _f + __g\nsuper.x\nthis\nnull",
     "(source_file (variable_declaration name: (identifier) value: (binary left: (binary left: (number) right: "
     "(number)) right: (number))) (variable_declaration name: (identifier) value: (binary left: (field_identifier) "
     "right: (static_field_identifier))) (expression_statement (member receiver: (super) name: (identifier))) "
     "(expression_statement (this)) (expression_statement (null)))"},
    // lists and maps across lines; `{}` alone is a block
    {"var m = {\"a\": 1, 2: [1, 2,], }\n{}\n{ a }\nvar l = [\n  1,\n  2\n]",
     "(source_file (variable_declaration name: (identifier) value: (map_literal (map_entry key: (string (raw_string)) "
     "value: (number)) (map_entry key: (number) value: (list_literal (number) (number))))) (block) (block "
     "(expression_statement (identifier))) (variable_declaration name: (identifier) value: (list_literal (number) "
     "(number))))"},
    // precedence, lowest first
    {"a = b ? c : d || e && f == g is h | i ^ j & k << l .. m + n * -o",
     "(source_file (expression_statement (assignment left: (identifier) right: (ternary condition: (identifier) then: "
     "(identifier) else: (binary left: (identifier) right: (binary left: (identifier) right: (binary left: "
     "(identifier) right: (binary left: (identifier) right: (binary left: (identifier) right: (binary left: "
     "(identifier) right: (binary left: (identifier) right: (binary left: (identifier) right: (binary left: "
     "(identifier) right: (binary left: (identifier) right: (binary left: (identifier) right: (unary operand: "
     "(identifier)))))))))))))))))"},
    {"x[1, 2] += 3\na.b = c = d\nreturn",
     "(source_file (expression_statement (assignment left: (subscript receiver: (identifier) index: (argument_list "
     "(number) (number))) right: (number))) (expression_statement (assignment left: (member receiver: (identifier) "
     "name: (identifier)) right: (assignment left: (identifier) right: (identifier)))) (return_statement))"},
};

const TreeCase kWrenErrors[] = {
    // a blank line breaks a continuation: the "." then starts a statement of its own
    {"a\n\n.b", "(source_file (expression_statement (identifier)) (expression_statement (member receiver: (MISSING "
                "identifier) name: (identifier))))"},
    {"x = [1, 2", "(source_file (expression_statement (assignment left: (identifier) right: (list_literal (number) "
                  "(number) (MISSING \"]\")))))"},
    {"var = 3", "(source_file (ERROR) (expression_statement (number)))"},
    {"a = = b", "(source_file (expression_statement (assignment left: (identifier) (ERROR) right: (identifier))))"},
};

const char* const kWrenBroken[] = {
    "class {", "\"unterminated %(a", "match (x) { 1 2 }", "foo {|a", "f(a: (Num | String)) {}", "#", "#!",
    "{ %( }", "\"\\", "enum { , }", "x.\n.\n.", "\"%(\"%(\"%(", "class A is B.C {}",
};

// Every prefix of a source and a run of byte mutations parses to the end of
// the input: error recovery drives the scanner with every token valid.
bool survives_damage(const TSLanguage* language, const std::string& source, std::string& fault) {
  const size_t step = source.size() / 200 + 1;
  for (size_t n = 0; n <= source.size(); n += step) {
    Parsed p(language, source.substr(0, n));
    if (!p.tree || ts_node_end_byte(p.root()) > n) {
      fault = "prefix of " + std::to_string(n) + " bytes";
      return false;
    }
  }
  const char kJunk[] = "{}()[]\"%\\.\n|#!/*";
  uint32_t seed = 12345;
  for (int round = 0; round < 150; ++round) {
    std::string damaged = source;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      size_t at = (seed >> 8) % damaged.size();
      damaged[at] = kJunk[(seed >> 4) % (sizeof kJunk - 1)];
    }
    Parsed p(language, damaged);
    if (!p.tree) {
      fault = "mutation round " + std::to_string(round);
      return false;
    }
  }
  return true;
}

const char* const kZedeNodeTypes[] = {
    "source_file", "const_declaration", "import_statement", "doc", "struct_def", "struct_field_init",
    "struct_init_body", "struct_literal", "input_block", "function_definition", "parameter_list", "stage_function",
    "stage_kind", "stage_parameter_list", "stage_parameter", "input_parameter", "stage_io_block", "variable", "block",
    "return_statement", "if_statement", "while_statement", "for_statement", "declaration", "expression_statement",
    "expression", "assignment_expression", "ternary_expression", "binary_expression", "unary_expression",
    "prefix_update_expression", "postfix_update_expression", "postfix_expression", "argument_list",
    "parenthesized_expression", "boolean_literal", "identifier", "nan_literal", "meta", "raw_string_literal",
    "integer_literal", "float_literal", "string_literal", "line_comment", "block_comment"};
const char* const kZedeFields[] = {"alternative", "body", "callee", "condition", "consequence", "direction",
                                   "field_name", "field_value", "init", "kind", "left", "member", "name", "object",
                                   "operand", "operator", "return_type", "right", "stage", "struct_init", "type",
                                   "type_name", "update", "value"};
const char* const kWrenNodeTypes[] = {
    "source_file", "attribute", "attr_item", "import_statement", "import_names", "import_name", "class_declaration",
    "class_variable", "constructor", "getter", "setter", "method", "static_getter", "static_setter", "static_method",
    "operator_method", "static_operator_method", "subscript_getter", "subscript_setter", "static_subscript_getter",
    "static_subscript_setter", "subscript_param_list", "foreign_method", "union_type", "generic_type", "fn_type",
    "type_annotation", "typed_parameter", "parameter_list", "variable_declaration", "if_statement", "while_statement",
    "for_statement", "match_statement", "match_arm", "match_else", "return_statement", "expression_statement", "block",
    "assignment", "ternary", "binary", "unary", "call", "block_call", "subscript", "member", "argument_list",
    "grouping", "list_literal", "map_literal", "map_entry", "immediate_closure", "boolean", "number", "string",
    "interpolated_string", "interpolation", "enum_declaration", "enum_variant", "break_statement",
    "continue_statement", "super", "this", "null", "identifier", "field_identifier", "static_field_identifier",
    "triple_string", "raw_string", "string_content", "escape_sequence", "shebang", "line_comment", "block_comment"};
const char* const kWrenFields[] = {"alt", "arg", "args", "block", "body", "condition", "else", "in", "index", "items",
                                   "iterable", "key", "left", "name", "op", "operand", "operator", "param", "params",
                                   "pattern", "receiver", "ret", "return_type", "right", "runtime", "superclass",
                                   "then", "type", "value", "variable"};

bool has_named_symbol(const TSLanguage* l, const char* name) {
  TSSymbol s = ts_language_symbol_for_name(l, name, uint32_t(std::strlen(name)), true);
  return s != 0 && ts_language_symbol_type(l, s) == TSSymbolTypeRegular;
}

void check_vocabulary(const TSLanguage* l, const char* const* types, size_t type_count, const char* const* fields,
                      size_t field_count, const char* what) {
  for (size_t i = 0; i < type_count; ++i)
    vorn::test::check(kSuite, (std::string(what) + " has the named node `" + types[i] + "`").c_str(), types[i],
                      has_named_symbol(l, types[i]), __FILE__, __LINE__);
  bool all_fields = ts_language_field_count(l) == field_count;
  for (size_t i = 0; i < field_count; ++i)
    all_fields = all_fields && ts_language_field_id_for_name(l, fields[i], uint32_t(std::strlen(fields[i]))) != 0;
  vorn::test::check(kSuite, (std::string(what) + " has exactly its field names").c_str(), "", all_fields, __FILE__,
                    __LINE__);
}

void register_tests() {
  vorn::test::register_test("grammars", "languages are exported at ABI 14 with their vocabulary", [] {
    using Entry = const TSLanguage* (*)();
    auto zede = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "tree_sitter_zede"));
    auto wren = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "tree_sitter_wren"));
    EXPECT("tree_sitter_zede is in the dynamic symbol table", zede == &tree_sitter_zede);
    EXPECT("tree_sitter_wren is in the dynamic symbol table", wren == &tree_sitter_wren);
    EXPECT("the same record on every call", tree_sitter_zede() == tree_sitter_zede());
    for (const TSLanguage* l : {tree_sitter_zede(), tree_sitter_wren()}) {
      EXPECT("language ABI 14", ts_language_version(l) == 14);
      TSParser* parser = ts_parser_new();
      EXPECT("the runtime accepts the language", ts_parser_set_language(parser, l));
      ts_parser_delete(parser);
    }
    check_vocabulary(tree_sitter_zede(), kZedeNodeTypes, std::size(kZedeNodeTypes), kZedeFields, std::size(kZedeFields),
                     "zede");
    check_vocabulary(tree_sitter_wren(), kWrenNodeTypes, std::size(kWrenNodeTypes), kWrenFields, std::size(kWrenFields),
                     "wren");
    const TSLanguage* z = tree_sitter_zede();
    TSSymbol in_kw = ts_language_symbol_for_name(z, "in", 2, false);
    EXPECT("zede: `in` is an anonymous keyword token", in_kw && ts_language_symbol_type(z, in_kw) == TSSymbolTypeAnonymous);
    EXPECT("zede: no hidden rule is visible",
           ts_language_symbol_for_name(z, "_expression", 11, true) == 0 ||
               ts_language_symbol_type(z, ts_language_symbol_for_name(z, "_expression", 11, true)) ==
                   TSSymbolTypeAuxiliary);
  });

  vorn::test::register_test("grammars", "zede corpus", [] {
    check_trees(tree_sitter_zede(), kZedeTrees, std::size(kZedeTrees), "zede");
  });

  vorn::test::register_test("grammars", "zede errors", [] {
    check_trees(tree_sitter_zede(), kZedeErrors, std::size(kZedeErrors), "zede error");
    for (const char* input : kZedeBroken) {
      Parsed p(tree_sitter_zede(), input);
      vorn::test::check(kSuite, (std::string("zede: error nodes for `") + input + "`: " + p.sexp()).c_str(), input,
                        p.tree && ts_node_has_error(p.root()), __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammars", "zede fields the shader compiler reads", [] {
    Parsed p(tree_sitter_zede(),
             "#instanced\n#label=\"a b\"\nstage vertex vs(input { float4x4 mvp }, vs out { ref float4 pos[4] }) {\n"
             "  out.pos = mul(input.mvp, p)[2];\n  x <<= a << b;\n  float k[] = -y--;\n}\n");
    EXPECT("parses without errors", !ts_node_has_error(p.root()));
    TSNode stage = p.find("stage_function");
    EXPECT("stage kind", p.field_text(stage, "kind") == "vertex");
    EXPECT("stage name", p.field_text(stage, "name") == "vs");
    EXPECT("metas are whole tokens", p.text_of(ts_node_named_child(p.root(), 1)) == "#label=\"a b\"");
    TSNode io = p.find("stage_io_block");
    EXPECT("io block stage", p.field_text(io, "stage") == "vs");
    EXPECT("io block direction", p.field_text(io, "direction") == "out");
    TSNode var = p.find_in(io, "variable");
    EXPECT("variable type and name", p.field_text(var, "type") == "float4" && p.field_text(var, "name") == "pos");
    EXPECT("variable: `ref` is the first child", p.text_of(ts_node_child(var, 0)) == "ref" &&
                                                     !ts_node_is_named(ts_node_child(var, 0)));
    bool bracket = false;
    for (uint32_t i = 0; i + 1 < ts_node_child_count(var); ++i)
      if (p.text_of(ts_node_child(var, i)) == "[")
        bracket = std::strcmp(ts_node_type(ts_node_child(var, i + 1)), "integer_literal") == 0;
    EXPECT("variable: the array size follows `[`", bracket);
    TSNode assign = p.find("assignment_expression");
    EXPECT("assignment operator", p.field_text(assign, "operator") == "=");
    TSNode index = ts_node_child_by_field_name(assign, "right", 5);
    EXPECT("subscript: object is the call", p.field_text(index, "object") == "mul(input.mvp, p)" &&
                                                ts_node_is_null(ts_node_child_by_field_name(index, "member", 6)));
    TSNode call = ts_node_child_by_field_name(index, "object", 6);
    EXPECT("call: callee", p.field_text(call, "callee") == "mul");
    TSNode args = ts_node_named_child(call, 1);
    EXPECT("call: two arguments", std::strcmp(ts_node_type(args), "argument_list") == 0 &&
                                      ts_node_named_child_count(args) == 2);
    TSNode member = p.find_in(ts_node_named_child(args, 0), "postfix_expression");
    EXPECT("member: object and member", p.field_text(member, "object") == "input" &&
                                            p.field_text(member, "member") == "mvp");
    EXPECT("`input` in an expression is an identifier",
           std::strcmp(ts_node_type(ts_node_child_by_field_name(member, "object", 6)), "identifier") == 0);
    TSNode shift = p.find("binary_expression");
    EXPECT("binary: the first anonymous child is the operator", p.text_of(ts_node_child(shift, 1)) == "<<" &&
                                                                    !ts_node_is_named(ts_node_child(shift, 1)));
    TSNode shift_assign = ts_node_parent(shift);
    EXPECT("compound assignment operator", p.field_text(shift_assign, "operator") == "<<=");
    TSNode decl = p.find("declaration");
    TSNode unary = p.find_in(decl, "unary_expression");
    TSNode update = p.find_in(decl, "postfix_update_expression");
    EXPECT("unary and postfix update operators", p.field_text(unary, "operator") == "-" &&
                                                     p.field_text(update, "operator") == "--" &&
                                                     p.field_text(update, "operand") == "y");
    EXPECT("declaration: value", p.field_text(decl, "value") == "-y--");
  });

  vorn::test::register_test("grammars", "wren corpus", [] {
    check_trees(tree_sitter_wren(), kWrenTrees, std::size(kWrenTrees), "wren");
  });

  vorn::test::register_test("grammars", "wren errors", [] {
    check_trees(tree_sitter_wren(), kWrenErrors, std::size(kWrenErrors), "wren error");
    for (const char* input : kWrenBroken) {
      Parsed p(tree_sitter_wren(), input);
      vorn::test::check(kSuite, (std::string("wren: error nodes for `") + input + "`: " + p.sexp()).c_str(), input,
                        p.tree && ts_node_has_error(p.root()), __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammars", "wren fields and hidden tokens", [] {
    Parsed p(tree_sitter_wren(), "#!run\nfor (i in xs) i = i + 1\n\"a%(b)\"\n");
    EXPECT("parses without errors", !ts_node_has_error(p.root()));
    TSNode attr = p.find("attribute");
    EXPECT("runtime marker field", p.field_text(attr, "runtime") == "!" && p.field_text(attr, "name") == "run");
    TSNode loop = p.find("for_statement");
    EXPECT("for: in field", p.field_text(loop, "in") == "in" && p.field_text(loop, "iterable") == "xs");
    TSNode assign = p.find("assignment");
    EXPECT("assignment op", p.field_text(assign, "op") == "=");
    TSNode binary = p.find("binary");
    EXPECT("binary op", p.field_text(binary, "op") == "+");
    TSNode interp = p.find("interpolation");
    EXPECT("interpolation spans %( to )", p.text_of(interp) == "%(b)");
    TSNode content = p.find("string_content");
    EXPECT("string content stops before %(", p.text_of(content) == "a");
    // NUL ends a statement like a line break.
    std::string nul("a");
    nul += '\0';
    nul += "b";
    Parsed q(tree_sitter_wren(), nul);
    EXPECT("NUL as a terminator", q.sexp() == "(source_file (expression_statement (identifier)) "
                                              "(expression_statement (identifier)))");
  });

  vorn::test::register_test("grammars", "engine script files parse without errors", [] {
    std::vector<std::pair<std::string, std::string>> sources = {{"core module source", kCoreSource}};
    const std::filesystem::path run = std::filesystem::path(vorn::test::source_root()) / "core/runtime/lib/wren/tests/run";
    std::vector<std::filesystem::path> files;
    // attributes.wren puts attributes inside blocks, bare values in attribute
    // groups and negative attribute values, all outside the grammar.
    for (const auto& entry : std::filesystem::directory_iterator(run))
      if (entry.path().extension() == ".wren" && entry.path().filename() != "attributes.wren")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) sources.emplace_back(f.filename().string(), read_file(f));
    EXPECT("found the run scripts", files.size() >= 5);
    for (const auto& [name, text] : sources) {
      Parsed p(tree_sitter_wren(), text);
      std::string errors;
      collect_errors(p, p.root(), errors);
      vorn::test::check(kSuite, (name + " parses without error nodes:" + errors).c_str(), name.c_str(),
                        p.tree && errors.empty(), __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammars", "damaged sources parse to the end", [] {
    std::string fault;
    bool ok = survives_damage(tree_sitter_wren(), kCoreSource, fault);
    vorn::test::check(kSuite, ("wren: core module source, damaged " + fault).c_str(), "", ok, __FILE__, __LINE__);
    std::string zede;
    for (const TreeCase& c : kZedeTrees) zede += std::string(c.input) + "\n";
    fault.clear();
    ok = survives_damage(tree_sitter_zede(), zede, fault);
    vorn::test::check(kSuite, ("zede: corpus, damaged " + fault).c_str(), "", ok, __FILE__, __LINE__);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_tests);

}}  // namespace VORN_UNIT
