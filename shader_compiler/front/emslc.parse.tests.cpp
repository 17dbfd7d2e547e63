// The ZEDE parser: snippets and the trees and reports they give, the token
// readers, number conversions, refused languages and the nesting limit.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <tree_sitter/parser.h>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.testing.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.parse");

using emslc::testing::parse;
using emslc::testing::reports;

struct TreeCase {
  const char* name;
  std::string input;
  const char* tree;     // dump with byte ranges
  const char* errors;   // reports() of the syntax list
  int count;
};

void run_tree_cases(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    auto p = parse(c.input);
    std::string tree = emslc::dump_tree(p.module.get());
    std::string errors = reports(p.errors);
    EXPECT(std::string(c.name) + ": tree " + tree, tree == c.tree);
    EXPECT(std::string(c.name) + ": reports " + errors, errors == c.errors);
    EXPECT(std::string(c.name) + ": error count " + std::to_string(p.count), p.count == c.count);
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

static void register_zede_parse() {
  vorn::test::register_test("zede.parse", "declarations", [] {
    run_tree_cases({
        {"empty text", "", "(module@0-0)", "", 0},
        {"constant and function",
         "const float PI = 3.5;\nint f(ref float x, int y[2]) { return; }",
         "(module@0-62 (const_declaration@0-21 float PI (float_literal@17-20 3.5)) (function_definition@22-62 "
         "int f ((variable@28-39 ref float x) (variable@41-49 int y[2])) (block@51-62 (return_statement@53-60 "
         "_))))",
         "", 0},
        {"field array sizes",
         "struct S { float a[0x10], float b[], float c, ref int d[010] };",
         "(module@0-63 (struct_def@0-63 S (variable@11-24 float a[16]) (variable@26-35 float b[-1]) "
         "(variable@37-44 float c) (variable@46-60 ref int d[8])))",
         "", 0},
        {"docs join, metas split at the first '='",
         "#doc = \"a\"\n#doc = \"b\"\n#instanced #e= #b=c=d\nfloat f() { return 1.0; }",
         "(module@0-69 (function_definition@44-69 float f () (meta@22-32 instanced) (meta@33-36 e=) (meta@37-43 "
         "b=c=d) doc:\"a\\nb\" (block@54-69 (return_statement@56-67 (float_literal@63-66 1)))))",
         "", 0},
        {"raw-string doc dedented, CRLF lines",
         "#doc = \"\"\"\r\n    line one\r\n      two\r\n    \"\"\"\r\nconst int a = 1;",
         "(module@0-62 (const_declaration@46-62 int a (integer_literal@60-61 1) doc:\"line one\\n  two\"))", "", 0},
        {"a struct drops its doc and metas; an import keeps them for the next declaration",
         "#doc = \"lost\" #m struct S { float a };\n#k=1 import \"x\"\ninput I { #f float v }",
         "(module@0-77 (struct_def@17-38 S (variable@28-35 float a)) (input_block@55-77 I (variable@68-75 float "
         "v (meta@65-67 f)) (meta@39-43 k=1)))",
         "", 0},
        {"metas after the last declaration stand at the top level",
         "const int a = 1; #x #y=2",
         "(module@0-24 (const_declaration@0-16 int a (integer_literal@14-15 1)) (meta@17-19 x) (meta@20-24 y=2))", "",
         0},
        {"stage function with two inputs and io blocks",
         "stage fragment fs(input { Image2D img, #m float k }, fs in { float2 uv },\n input { float z }, fs out { "
         "float4 c }) {}",
         "(module@0-117 (stage_function@0-117 fragment fs ((variable@26-37 Image2D img) (variable@42-49 float k "
         "(meta@39-41 m)) (variable@83-90 float z)) (stage_io_block@53-72 fs in (variable@61-70 float2 uv)) "
         "(stage_io_block@94-113 fs out (variable@103-111 float4 c)) in:1,1-1,18 (block@115-117)))",
         "", 0},
        {"stage function without inputs",
         "stage compute cs() {}",
         "(module@0-21 (stage_function@0-21 compute cs () in:-1,0-0,0 (block@19-21)))", "", 0},
    });
  });

  vorn::test::register_test("zede.parse", "statements", [] {
    run_tree_cases({
        {"braceless if, else-if and else",
         "void f() { if (a) b = 1; else if (c) d(); else { e++; } }",
         "(module@0-57 (function_definition@0-57 void f () (block@9-57 (if_statement@11-55 (identifier@15-16 a) "
         "(block@18-24 (assignment_expression@18-23 = (identifier@18-19 b) (integer_literal@22-23 1))) "
         "(if_statement@30-55 (identifier@34-35 c) (block@37-41 (call_expression@37-40 (identifier@37-38 d))) "
         "(block@47-55 (update_expression@49-52 ++ post (identifier@49-50 e))))))))",
         "", 0},
        {"loops, locals and returns",
         "void f() { for (int i = 0; i < n; i++) x += i; while (k) {} int a[]; int b[n]; return x; }",
         "(module@0-90 (function_definition@0-90 void f () (block@9-90 (for_statement@11-46 (declaration@16-26 "
         "int i _ (integer_literal@24-25 0)) (binary_expression@27-32 < (identifier@27-28 i) (identifier@31-32 "
         "n)) (update_expression@34-37 ++ post (identifier@34-35 i)) (block@39-46 (assignment_expression@39-45 "
         "+= (identifier@39-40 x) (identifier@44-45 i)))) (while_statement@47-59 (identifier@54-55 k) "
         "(block@57-59)) (declaration@60-68 int a _ _) (declaration@69-78 int b (identifier@75-76 n) _) "
         "(return_statement@79-88 (identifier@86-87 x)))))",
         "", 0},
        {"struct init in a declaration, struct literal in an expression",
         "void f() { #m T t { a = 1; b = U { c = 2.5; }; }; }",
         "(module@0-51 (function_definition@0-51 void f () (block@9-51 (declaration@11-49 T t _ "
         "(struct_literal@18-48 T a=(integer_literal@24-25 1) b=(struct_literal@31-45 U c=(float_literal@39-42 "
         "2.5))) (meta@11-13 m)))))",
         "", 0},
    });
  });

  vorn::test::register_test("zede.parse", "expressions", [] {
    run_tree_cases({
        {"subscripts, members, calls",
         "void f() { x = m[1][2] + v.xyz + g() + h(1, 2); }",
         "(module@0-49 (function_definition@0-49 void f () (block@9-49 (assignment_expression@11-46 = "
         "(identifier@11-12 x) (binary_expression@15-46 + (binary_expression@15-36 + (binary_expression@15-30 + "
         "(index_expression@15-22 (index_expression@15-19 (identifier@15-16 m) (integer_literal@17-18 1)) "
         "(integer_literal@20-21 2)) (member_expression@25-30 (identifier@25-26 v) .xyz)) (call_expression@33-36 "
         "(identifier@33-34 g))) (call_expression@39-46 (identifier@39-40 h) (integer_literal@41-42 1) "
         "(integer_literal@44-45 2)))))))",
         "", 0},
        {"operators",
         "void f() { a <<= 1; b = c << 2 ^ d; e = -k; --g; h = !i ? ~j : +k; }",
         "(module@0-68 (function_definition@0-68 void f () (block@9-68 (assignment_expression@11-18 <<= "
         "(identifier@11-12 a) (integer_literal@17-18 1)) (assignment_expression@20-34 = (identifier@20-21 b) "
         "(binary_expression@24-34 ^ (binary_expression@24-30 << (identifier@24-25 c) (integer_literal@29-30 2)) "
         "(identifier@33-34 d))) (assignment_expression@36-42 = (identifier@36-37 e) (unary_expression@40-42 - "
         "(identifier@41-42 k))) (update_expression@44-47 -- pre (identifier@46-47 g)) "
         "(assignment_expression@49-65 = (identifier@49-50 h) (ternary_expression@53-65 (unary_expression@53-55 "
         "! (identifier@54-55 i)) (unary_expression@58-60 ~ (identifier@59-60 j)) (unary_expression@63-65 + "
         "(identifier@64-65 k)))))))",
         "", 0},
        {"parentheses make no node",
         "void f() { x = ((y)); z = (a + b) * 2; }",
         "(module@0-40 (function_definition@0-40 void f () (block@9-40 (assignment_expression@11-20 = "
         "(identifier@11-12 x) (identifier@17-18 y)) (assignment_expression@22-37 = (identifier@22-23 z) "
         "(binary_expression@26-37 * (binary_expression@27-32 + (identifier@27-28 a) (identifier@31-32 b)) "
         "(integer_literal@36-37 2))))))",
         "", 0},
        {"integer and float literals",
         "const int a = 0x10; const int b = 010; const int c = 0xFFFFFFFF; const uint d = 0xFFFFFFFFu;\n"
         "const uint e = 0x1FFFFFFFFu; const int f = 99999999999; const uint g = 1U; const int h = 1;\n"
         "const float i = 1.5e40; const float j = .5f; const float k = 1e-50; const bool l = true; const float n = nan;",
         "(module@0-294 (const_declaration@0-19 int a (integer_literal@14-18 16)) (const_declaration@20-38 int b "
         "(integer_literal@34-37 8)) (const_declaration@39-64 int c (integer_literal@53-63 2147483647)) "
         "(const_declaration@65-92 uint d (uint_literal@80-91 4294967295)) (const_declaration@93-121 uint e "
         "(uint_literal@108-120 4294967295)) (const_declaration@122-148 int f (integer_literal@136-147 "
         "2147483647)) (const_declaration@149-167 uint g (uint_literal@164-166 1)) (const_declaration@168-184 "
         "int h (integer_literal@182-183 1)) (const_declaration@185-208 float i (float_literal@201-207 inf)) "
         "(const_declaration@209-229 float j (float_literal@225-228 0.5)) (const_declaration@230-252 float k "
         "(float_literal@246-251 0)) (const_declaration@253-273 bool l (boolean_literal@268-272 true)) "
         "(const_declaration@274-294 float n (nan_literal@290-293)))",
         "", 0},
    });
  });

  vorn::test::register_test("zede.parse", "syntax reports", [] {
    run_tree_cases({
        {"MISSING ')'", "void f() { g(1; }",
         "(module@0-17 (function_definition@0-17 void f () (block@9-17 (call_expression@11-14 (identifier@11-12 "
         "g) (integer_literal@13-14 1)))))",
         "missing-token: missing ')' @0:14-0:14", 1},
        {"junk at byte 0 (reported by the walk, counted again by the build)", "@@@ const int a = 1;",
         "(module@0-20 (const_declaration@4-20 int a (integer_literal@18-19 1)))",
         "syntax-error: syntax error near '@@@' @0:0-0:3; syntax-error: syntax error near '@@@' @0:0-0:3", 3},
        {"junk after a ';' and blanks", "const int a = 1;\n  @@@",
         "(module@0-22 (const_declaration@0-16 int a (integer_literal@14-15 1)))",
         "syntax-error: syntax error near '@@@' @1:2-1:5; syntax-error: syntax error near '@@@' @1:2-1:5", 3},
        {"junk after a name", "void f() { x = ; }",
         "(module@0-18 (function_definition@0-18 void f () (block@9-18 (identifier@11-12 x))))",
         "missing-token: missing ';' before '=' @0:13-0:14", 1},
        {"junk among statements and arguments", "void f() { x = 1; @@ g(1, @@, 2); }",
         "(module@0-35 (function_definition@0-35 void f () (block@9-35 (assignment_expression@11-16 = "
         "(identifier@11-12 x) (integer_literal@15-16 1)) (identifier@18-20 <error:ERROR>) "
         "(call_expression@21-32 (identifier@21-22 g) (integer_literal@23-24 1) (identifier@26-29 <error:ERROR>) "
         "(integer_literal@30-31 2)))))",
         "syntax-error: syntax error near '@@' @0:18-0:20; syntax-error: syntax error near '@@' @0:18-0:20; "
         "syntax-error: syntax error near '@@,' @0:26-0:29; syntax-error: syntax error near '@@' @0:26-0:28",
         4},
        {"40-byte stretch", "@" + repeat("a", 38) + "@", "(module@0-40)",
         "syntax-error: syntax error near '@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@' @0:0-0:40; syntax-error: "
         "syntax error near '@' @0:0-0:1; missing-token: missing ';' before '@' @0:39-0:40",
         4},
        {"41-byte stretch", "@" + repeat("a", 39) + "@", "(module@0-41)",
         "syntax-error: syntax error near '@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' @0:0-0:41; syntax-error: "
         "syntax error near '@' @0:0-0:1; missing-token: missing ';' before '@' @0:40-0:41",
         4},
        {"metas before junk stay at the top level", "#a #b=1 @@@", "(module@0-11 (meta@0-2 a) (meta@3-7 b=1))",
         "missing-token: missing ';' before '@@@' @0:8-0:11; missing-token: missing ';' before '@@@' @0:8-0:11", 3},
        {"a builtin declaration is read as a prototype",
         "#builtin #doc = \"mixes\" float4 mix3(float4 a,  vec b , float t);\nconst int k = 1;",
         "(module@0-81 (function_definition@24-64 float4 mix3 ((variable@36-44 float4 a) (variable@47-52 vec b) "
         "(variable@55-62 float t)) (meta@0-8 builtin) doc:\"mixes\" _) (const_declaration@65-81 int k "
         "(integer_literal@79-80 1)))",
         "", 0},
        {"a builtin head without parameters", "#builtin float f(",
         "(module@0-17 (function_definition@9-17 float f () (meta@0-8 builtin) _))",
         "missing-token: missing ';' before 'float f(' @0:9-0:17", 1},
        {"a builtin meta before a text without a head", "#builtin junk;", "(module@0-14 (meta@0-8 builtin))",
         "missing-token: missing ';' before 'junk;' @0:9-0:14", 2},
        {"a prototype without a definition", "#other float f(float a);", "(module@0-24)",
         "undefined-function: function `f` is declared but never defined @0:7-0:24", 1},
        {"a prototype before its definition", "float f(float a);\nfloat f(float b) { return b; }",
         "(module@0-48 (function_definition@18-48 float f ((variable@26-33 float b)) (block@35-48 (return_statement@37-46 "
         "(identifier@44-45 b)))))",
         "", 0},
    });
  });

  vorn::test::register_test("zede.parse", "token readers", [] {
    struct {
      const char* literal;
      const char* text;
    } raw[] = {
        {"\"\"\"\n    one\n      two\n    \"\"\"", "one\n  two"},
        {"\"\"\"\r\n    one\r\n      two\r\n    \"\"\"", "one\n  two"},
        {"\"\"\"\n    one\n  x two\n    \"\"\"", "one\n  x two"},
        {"\"\"\"\n  kept\n  dropped \"\"\"", "kept"},
        {"\"\"\"\n  \"\"\"", ""},
        {"\"\"\"single line\"\"\"", ""},
        {"\"\"\"\"\"", ""},
        {"\"\"\"first\n  second\n  \"\"\"", "first\nsecond"},
        {"\"\"\"  \t\n\tab\n\t\"\"\"", "ab"},
    };
    for (const auto& c : raw) {
      std::string got = emslc::raw_string_text(c.literal);
      EXPECT(std::string("raw string ") + c.literal + " -> " + got, got == c.text);
    }

    // Doc strings: quotes come off only when both ends have one.
    auto p = parse("#doc = \"\" #doc = \"x\" const int a = 1;");
    const auto& c = p.module->as<emslc::Module>().declarations.at(0)->as<emslc::ConstDeclaration>();
    EXPECT("an empty doc string adds nothing, not even a line feed", c.doc == "x");
  });

  vorn::test::register_test("zede.parse", "numbers", [] {
    struct {
      const char* text;
      int32_t i;
      uint32_t u;
    } ints[] = {
        {"0x10", 16, 16},
        {"010", 8, 8},
        {"09", 0, 0},
        {"0", 0, 0},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"0xFFFFFFFF", 2147483647, 4294967295u},
        {"0x1FFFFFFFF", 2147483647, 4294967295u},
        {"99999999999999999999999", 2147483647, 4294967295u},
        {"12abc", 12, 12},
        {"0x", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : ints) {
      EXPECT(std::string("int ") + c.text, emslc::to_int32(c.text) == c.i);
      EXPECT(std::string("uint ") + c.text, emslc::to_uint32(c.text) == c.u);
    }
    struct {
      const char* text;
      float value;
    } floats[] = {
        {"1.5", 1.5f}, {".5f", 0.5f}, {"2e-3F", 2e-3f}, {"1e3", 1000.0f}, {"3.0e+2", 300.0f}, {"1e-50", 0.0f},
        {"0.0", 0.0f},
    };
    for (const auto& c : floats) EXPECT(std::string("float ") + c.text, emslc::to_float(c.text) == c.value);
    for (const char* big : {"1.5e40", "1e400", "340282357000000000000000000000000000000.0"})
      EXPECT(std::string("float ") + big + " overflows to infinity", std::isinf(emslc::to_float(big)));
    EXPECT("the largest float stays finite", emslc::to_float("3.4028234e38") == std::numeric_limits<float>::max());
  });

  vorn::test::register_test("zede.parse", "refused language", [] {
    for (uint32_t version : {12u, 15u}) {
      TSLanguage copy = *tree_sitter_zede();
      copy.version = version;
      emslc::NodePtr module = emslc::make_identifier("stale");
      int count = -1;
      std::vector<emslc::CompileError> errors;
      emslc::parse_module_with(&copy, module, "const int a = 1;", count, &errors);
      std::string got = reports(errors);
      EXPECT("version " + std::to_string(version) + ": " + got,
             count == 1 && errors.size() == 1 &&
                 got.find("language version " + std::to_string(version)) != std::string::npos);
      EXPECT("version " + std::to_string(version) + ": no module", module == nullptr);
    }
  });

  vorn::test::register_test("zede.parse", "nesting limit", [] {
    std::vector<std::pair<std::string, std::string>> deep = {
        {"10000 nested parentheses", "void f() { x = " + repeat("(", 10000) + "1" + repeat(")", 10000) + "; }"},
        {"a 100000-term sum", "void f() { x = 1" + repeat(" + 1", 99999) + "; }"},
        {"nested blocks", "void f() " + repeat("{", 3000) + repeat("}", 3000)},
        {"braceless ifs", "void f() { " + repeat("if (a) ", 3000) + "b; }"},
    };
    auto expect_limit = [](const std::string& name, const std::string& text) {
      auto p = parse(text);
      std::string got = reports(p.errors);
      EXPECT(name + ": one nesting report: " + got,
             p.count == 1 && p.errors.size() == 1 && p.errors[0].code == "syntax-error" &&
                 p.errors[0].message == "nesting deeper than 1000 levels");
      EXPECT(name + ": an empty module", p.module && p.module->as<emslc::Module>().declarations.empty());
    };
    for (const auto& [name, text] : deep) expect_limit(name, text);
    // The runtime's own stack is not the limit: the same on a thread of its own.
    std::thread worker([&] {
      for (const auto& [name, text] : deep) expect_limit("on a thread: " + name, text);
    });
    worker.join();

    // Brackets are counted before parsing: the report stands at the first one too deep, and
    // brackets inside comments and strings do not count.
    struct At {
      const char* name;
      std::string text;
      int line, column;
    };
    const At places[] = {
        {"20000 parentheses", "void f() { x = " + repeat("(", 20000) + "1" + repeat(")", 20000) + "; }", 0, 1014},
        {"one parenthesis a line", "void f() {\n  x =\n" + repeat("(\n", 1500) + "1" + repeat(")", 1500) + "; }", 1001, 0},
        {"brackets mixed after a comment", "// ((((\nvoid f() " + repeat("{x[(", 400), 1, 1343},
    };
    for (const At& a : places) {
      auto p = parse(a.text);
      EXPECT(std::string(a.name) + ": one report at the first bracket too deep",
             p.count == 1 && p.errors.size() == 1 && p.errors[0].message == "nesting deeper than 1000 levels" &&
                 p.errors[0].line == a.line && p.errors[0].column == a.column);
    }
    std::string quoted = "#doc = \"" + repeat("(", 1200) + "\"\n#doc = \"\"\"" + repeat("[", 1200) +
                         "\"\"\"\n/* " + repeat("{", 1200) + " */ // " + repeat("(", 1200) + "\nvoid f() { }";
    auto q = parse(quoted);
    EXPECT("brackets in strings and comments are not nesting: " + reports(q.errors),
           reports(q.errors).find("nesting") == std::string::npos);

    // Well below the limit the literal at the bottom is reached.
    auto p = parse("void f() { x = " + repeat("(", 400) + "7" + repeat(")", 400) + "; }");
    std::string tree = emslc::dump_tree(p.module.get(), false);
    EXPECT("400 parentheses: " + tree,
           p.count == 0 && tree == "(module (function_definition void f () (block (assignment_expression = (identifier x) (integer_literal 7)))))");
  });

  vorn::test::register_test("zede.parse", "nesting on an 8 MB stack", [] {
    // A user's or a tool's thread has 8 MB whatever this process was started with; a sanitized
    // build takes several times an optimised build's stack a level.
    struct Case {
      const char* name;
      std::string text;
      bool refused;  // one nesting report and an empty module, else a clean parse
    };
    const Case cases[] = {
        {"400 nested parentheses", "void f() { x = " + repeat("(", 400) + "7" + repeat(")", 400) + "; }", false},
        {"500 nested parentheses", "void f() { x = " + repeat("(", 500) + "7" + repeat(")", 500) + "; }", true},
        {"5000 nested parentheses", "void f() { x = " + repeat("(", 5000) + "7" + repeat(")", 5000) + "; }", true},
        {"100000 nested parentheses", "void f() { x = " + repeat("(", 100000) + "7" + repeat(")", 100000) + "; }",
         true},
        {"990 unary operators", "void f() { x = " + repeat("- ", 990) + "7; }", false},
        {"100000 unary operators", "void f() { x = " + repeat("- ", 100000) + "7; }", true},
        {"500 nested blocks", "void f() " + repeat("{", 500) + repeat("}", 500), false},
        {"501 nested blocks", "void f() " + repeat("{", 501) + repeat("}", 501), true},
        {"990 braceless ifs", "void f() { " + repeat("if (a) ", 990) + "b; }", false},
        {"100000 braceless ifs", "void f() { " + repeat("if (a) ", 100000) + "b; }", true},
    };
    const bool ran = vorn::test::run_on_stack(size_t{8} << 20, [&] {
      for (const Case& c : cases) {
        auto p = parse(c.text);
        const bool refused = p.count == 1 && p.errors.size() == 1 && p.errors[0].code == "syntax-error" &&
                             p.errors[0].message == "nesting deeper than 1000 levels" && p.module &&
                             p.module->as<emslc::Module>().declarations.empty();
        const bool parsed = p.count == 0 && p.errors.empty() && p.module &&
                            p.module->as<emslc::Module>().declarations.size() == 1;
        EXPECT(std::string(c.name) + (c.refused ? ": one nesting report: " : ": parses: ") + reports(p.errors),
               c.refused ? refused : parsed);
      }
    });
    if (!ran) VORN_SKIP(kSuite, "nesting on an 8 MB stack", "no thread with an 8 MB stack could start");
  });

  vorn::test::register_test("zede.parse", "any bytes", [] {
    std::vector<std::string> inputs = {
        std::string("const int a = 1;\0\0 void f() { }", 31),
        "\xff\xfe\x80 void f() { x = \"\xc3\x28\"; }",
        "#doc = \"\"\" never closed",
        "/* never closed",
        "void f() { x = 1 /* open",
        "#builtin",
        "#builtin (",
        "#builtin float f(",
        "#builtin ) float f ( , , a b c ,",
        std::string("\0", 1),
    };
    for (const std::string& text : inputs) {
      auto p = parse(text);
      EXPECT("counts and reports agree", (p.count == 0) == p.errors.empty());
      EXPECT("a module comes back", p.module != nullptr);
      if (p.module) EXPECT("its range lies inside the text", p.module->end_byte <= text.size());
    }
  });

  vorn::test::register_test("zede.parse", "kept parser", [] {
    emslc::Parser* parser = emslc::Parser::create();
    for (int round = 0; round < 2; ++round) {
      emslc::NodePtr module;
      int count = -1;
      std::vector<emslc::CompileError> errors;
      parser->parse(module, round ? "void f() { g(1; }" : "const int a = 1;", 0, count, &errors);
      EXPECT("round " + std::to_string(round), round ? count == 1 && errors.size() == 1 : count == 0 && errors.empty());
      EXPECT("round " + std::to_string(round) + " module", module && module->kind == emslc::NodeKind::module);
    }
    emslc::Parser::destroy(parser);
  });

  vorn::test::register_test("zede.parse", "node records", [] {
    bool threw = false;
    try {
      emslc::make_node(emslc::NodeKind::block, emslc::Payload(std::in_place_type<std::string>, "x"), {});
    } catch (const std::bad_variant_access&) {
      threw = true;
    }
    EXPECT("a payload that is not the kind's alternative is refused", threw);
    emslc::NodePtr id = emslc::make_identifier("name");
    threw = false;
    try {
      (void)id->as<emslc::Block>();
    } catch (const std::bad_variant_access&) {
      threw = true;
    }
    EXPECT("reading another alternative throws", threw);
    for (int k = 0; k < emslc::kNodeKindCount; ++k) {
      auto kind = static_cast<emslc::NodeKind>(k);
      int alt = emslc::payload_index(kind);
      EXPECT(std::string("kind ") + emslc::kind_name(kind) + " has an alternative", alt >= 0 && alt < 31);
    }
    EXPECT("identifiers carry text", emslc::payload_index(emslc::NodeKind::identifier) == 24);
    EXPECT("struct literals carry alternative 9", emslc::payload_index(emslc::NodeKind::struct_literal) == 9);

    emslc::StringSet set;
    EXPECT("an empty set starts with 8 buckets at load 1.0", set.bucket_count() >= 8 && set.max_load_factor() == 1.0f);
    auto [first, added] = set.insert("a");
    auto [again, added_again] = set.insert(std::string("a"));
    EXPECT("insert adds once and returns the element", added && !added_again && &first == &again && first == "a");
    emslc::StringSet listed{"x", "y", "x"};
    EXPECT("a set from a list", listed.size() == 2 && listed.contains("y") && !listed.contains("z"));
  });
}
VORN_TEST_REGISTRAR(register_zede_parse);

}}  // namespace VORN_UNIT
