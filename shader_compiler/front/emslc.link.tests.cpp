// Namespaces: renaming, qualified and bare references, collisions and the
// sticky namespace mark, checked on parsed snippets.

#include <algorithm>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.testing.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.link");

// The namespace table as "ns{short=mangled,...}" in sorted order.
std::string table_text(const emslc::NamespaceTable& table) {
  std::vector<std::string> parts;
  for (const auto& [ns, map] : table) {
    std::vector<std::string> entries;
    for (const auto& [s, m] : map) entries.push_back(s + "=" + m);
    std::sort(entries.begin(), entries.end());
    std::string part = ns + "{";
    for (size_t i = 0; i < entries.size(); ++i) part += (i ? "," : "") + entries[i];
    parts.push_back(part + "}");
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

struct LinkCase {
  const char* name;
  const char* input;
  const char* tree;     // dump without ranges after linking
  const char* reports;  // reports() of the linking list, severity shown before the code
  const char* table;
};

std::string link_reports(const std::vector<emslc::Diagnostic>& list) {
  std::string out;
  for (const emslc::Diagnostic& d : list) {
    if (!out.empty()) out += "; ";
    out += std::to_string(static_cast<int>(d.severity)) + " " + d.code + ": " + d.message + " @" +
           std::to_string(d.line) + ':' + std::to_string(d.column) + '-' + std::to_string(d.end_line) + ':' +
           std::to_string(d.end_column);
    if (d.tag != emslc::DiagnosticTag::none) out += " tagged";
  }
  return out;
}

void run_link_cases(const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    auto p = emslc::testing::parse(c.input);
    std::string name = c.name;
    EXPECT(name + ": parses cleanly: " + emslc::testing::reports(p.errors), p.count == 0 && p.module);
    if (!p.module) continue;
    std::vector<emslc::Diagnostic> diagnostics;
    emslc::NamespaceTable table = emslc::link_namespaces(*p.module, diagnostics);
    std::string tree = emslc::dump_tree(p.module.get(), false);
    std::string got = link_reports(diagnostics);
    std::string tab = table_text(table);
    EXPECT(name + ": tree " + tree, tree == c.tree);
    EXPECT(name + ": reports " + got, got == c.reports);
    EXPECT(name + ": table " + tab, tab == c.table);
  }
}

}  // namespace

static void register_zede_link() {
  vorn::test::register_test("zede.link", "renaming and references", [] {
    run_link_cases({
        {"no namespace changes nothing", "const int a = 1; int f() { return a + g(a); }",
         "(module (const_declaration int a (integer_literal 1)) (function_definition int f () (block "
         "(return_statement (binary_expression + (identifier a) (call_expression (identifier g) (identifier "
         "a)))))))",
         "", ""},
        {"own code uses qualified names; a bare constant is repaired",
         "#namespace=math const float PI = 3.5;\nfloat area(float r) { return math.PI * r * r; }\nfloat bad() { return PI; }",
         "(module (const_declaration float math_PI/2 (float_literal 3.5) (meta namespace=math)) "
         "(function_definition float math_area/4 ((variable float r)) (block (return_statement "
         "(binary_expression * (binary_expression * (identifier math_PI) (identifier r)) (identifier r))))) "
         "(function_definition float math_bad/3 () (block (return_statement (identifier math_PI)))))",
         "3 bare-namespace-ref: 'PI' is in namespace 'math'; use 'math.PI' instead @2:21-2:23",
         "math{PI=math_PI,area=math_area,bad=math_bad}"},
        {"overloads share a mangled name; a qualified call becomes an identifier callee",
         "#namespace=n float f(float x) { return x; }\nfloat f(int x) { return 1.0; }\n"
         "stage fragment fs() { n.f(1); n.g; v.xyz; f(2.0); }",
         "(module (function_definition float n_f/1 ((variable float x)) (meta namespace=n) (block "
         "(return_statement (identifier x)))) (function_definition float n_f/1 ((variable int x)) (block "
         "(return_statement (float_literal 1)))) (stage_function fragment fs () in:-1,0-0,0 (block "
         "(call_expression (identifier n_f) (integer_literal 1)) (member_expression (identifier n) .g) "
         "(member_expression (identifier v) .xyz) (call_expression (identifier n_f) (float_literal 2)))))",
         "3 bare-namespace-call: 'f' is in namespace 'n'; use 'n.f()' instead @2:42-2:48",
         "n{f=n_f}"},
        {"a local named like a namespaced constant is rewritten at every use",
         "#namespace=n const int k = 1;\nstage compute cs() { int k = 2; k = k + 1; }",
         "(module (const_declaration int n_k/1 (integer_literal 1) (meta namespace=n)) (stage_function compute "
         "cs () in:-1,0-0,0 (block (declaration int k _ (integer_literal 2)) (assignment_expression = "
         "(identifier n_k) (binary_expression + (identifier n_k) (integer_literal 1))))))",
         "3 bare-namespace-ref: 'k' is in namespace 'n'; use 'n.k' instead @1:32-1:33; 3 bare-namespace-ref: 'k' is in "
         "namespace 'n'; use 'n.k' instead @1:36-1:37",
         "n{k=n_k}"},
    });
  });

  vorn::test::register_test("zede.link", "namespace marks", [] {
    run_link_cases({
        {"an empty mark keeps the namespace, a mark without '=' is ignored",
         "#namespace=a const int x = 1; #namespace= const int y = 2; #namespace const int z = 3;",
         "(module (const_declaration int a_x/1 (integer_literal 1) (meta namespace=a)) (const_declaration int "
         "a_y/1 (integer_literal 2) (meta namespace=)) (const_declaration int a_z/1 (integer_literal 3) (meta "
         "namespace)))",
         "", "a{x=a_x,y=a_y,z=a_z}"},
        {"the first mark with a value counts",
         "#namespace=a #namespace=b const int x = 1; #namespace= #namespace=c const int y = 2;",
         "(module (const_declaration int a_x/1 (integer_literal 1) (meta namespace=a) (meta namespace=b)) "
         "(const_declaration int a_y/1 (integer_literal 2) (meta namespace=) (meta namespace=c)))",
         "", "a{x=a_x,y=a_y}"},
        {"marks before stage functions, input blocks and structs change nothing",
         "#namespace=s struct S { float a };\n#namespace=i input I { float a }\n#namespace=t stage compute cs() {}\n"
         "const int k = 1;",
         "(module (struct_def S (variable float a)) (input_block I (variable float a) (meta namespace=i)) "
         "(stage_function compute cs () in:-1,0-0,0 (meta namespace=t) (block)) (const_declaration int k "
         "(integer_literal 1)))",
         "", ""},
        {"an imported file's mark reaches the importing file's declarations",
         "#namespace=math\nconst float PI = 3.0;\nfloat twice(float x) { return x * 2.0; }\n"
         "stage fragment fs() { float a = twice(PI); }",
         "(module (const_declaration float math_PI/2 (float_literal 3) (meta namespace=math)) "
         "(function_definition float math_twice/5 ((variable float x)) (block (return_statement "
         "(binary_expression * (identifier x) (float_literal 2))))) (stage_function fragment fs () in:-1,0-0,0 "
         "(block (declaration float a _ (call_expression (identifier math_twice) (identifier math_PI))))))",
         "3 bare-namespace-call: 'twice' is in namespace 'math'; use 'math.twice()' instead @3:32-3:41; 3 "
         "bare-namespace-ref: 'PI' is in namespace 'math'; use 'math.PI' instead @3:38-3:40",
         "math{PI=math_PI,twice=math_twice}"},
    });
  });

  vorn::test::register_test("zede.link", "collisions", [] {
    run_link_cases({
        {"a root function: the colliding one keeps its name, the next one is renamed",
         "float math_area() { return 1.0; }\n#namespace=math float area() { return 2.0; }\nfloat perimeter() "
         "{ return math.area() + area(); }",
         "(module (function_definition float math_area () (block (return_statement (float_literal 1)))) "
         "(function_definition float area () (meta namespace=math) (block (return_statement (float_literal 2)))) "
         "(function_definition float math_perimeter/9 () (block (return_statement (binary_expression + "
         "(call_expression (member_expression (identifier math) .area)) (call_expression (identifier area)))))))",
         "1 namespace-collision: namespace function 'math.area' mangles to 'math_area' which conflicts with an "
         "existing function @1:16-1:44",
         "math{perimeter=math_perimeter}"},
        {"a root constant against a namespaced function uses the function message",
         "const int a_b = 1;\n#namespace=a int b() { return 1; }",
         "(module (const_declaration int a_b (integer_literal 1)) (function_definition int b () (meta "
         "namespace=a) (block (return_statement (integer_literal 1)))))",
         "1 namespace-collision: namespace function 'a.b' mangles to 'a_b' which conflicts with an existing "
         "function @1:13-1:34",
         ""},
        {"a root function against a namespaced constant uses the constant message",
         "int m_k() { return 1; }\n#namespace=m const int k = 2;",
         "(module (function_definition int m_k () (block (return_statement (integer_literal 1)))) "
         "(const_declaration int k (integer_literal 2) (meta namespace=m)))",
         "1 namespace-collision: namespace const 'm.k' mangles to 'm_k' which conflicts with an existing name "
         "@1:13-1:29",
         ""},
        {"two namespaces spelling one mangled name: the later one is refused",
         "#namespace=x_y const int z = 1;\n#namespace=x const int y_z = 2;\nint g() { return x.y_z + x_y.z; }",
         "(module (const_declaration int x_y_z/1 (integer_literal 1) (meta namespace=x_y)) (const_declaration "
         "int y_z (integer_literal 2) (meta namespace=x)) (function_definition int x_g/1 () (block "
         "(return_statement (binary_expression + (member_expression (identifier x) .y_z) (identifier x_y_z))))))",
         "1 namespace-collision: namespace const 'x.y_z' mangles to 'x_y_z' which conflicts with an existing "
         "name @1:13-1:31",
         "x_y{z=x_y_z}x{g=x_g}"},
        {"two namespaces, two functions: the later one is refused",
         "#namespace=p_q float r() { return 1.0; }\n#namespace=p float q_r() { return 2.0; }",
         "(module (function_definition float p_q_r/1 () (meta namespace=p_q) (block (return_statement "
         "(float_literal 1)))) (function_definition float q_r () (meta namespace=p) (block (return_statement "
         "(float_literal 2)))))",
         "1 namespace-collision: namespace function 'p.q_r' mangles to 'p_q_r' which conflicts with an existing "
         "function @1:13-1:40",
         "p_q{r=p_q_r}"},
    });

    // A tree that is not a module is left alone.
    auto p = emslc::testing::parse("#namespace=a const int x = 1;");
    std::vector<emslc::Diagnostic> diagnostics;
    emslc::NodePtr id = emslc::make_identifier("x");
    EXPECT("a non-module node gives an empty table", emslc::link_namespaces(*id, diagnostics).empty());
    EXPECT("and no report", diagnostics.empty());
    EXPECT("and keeps its name", id->as<std::string>() == "x");
  });

  vorn::test::register_test("zede.link", "qualified member keeps its node's range", [] {
    auto p = emslc::testing::parse("#namespace=m const int k = 1;\nint f() { return m.k + m.f(); }");
    std::vector<emslc::Diagnostic> diagnostics;
    emslc::link_namespaces(*p.module, diagnostics);
    std::string tree = emslc::dump_tree(p.module.get());
    EXPECT("ranges of the rewritten member and callee: " + tree,
           tree == "(module@0-61 (const_declaration@13-29 int m_k/1 (integer_literal@27-28 1) (meta@0-12 namespace=m)) "
 "(function_definition@30-61 int m_f/1 () (block@38-61 (return_statement@40-59 (binary_expression@47-58 + "
 "(identifier@47-50 m_k) (call_expression@53-58 (identifier@53-56 m_f)))))))");
    EXPECT("qualified uses give no report", diagnostics.empty());
    const auto& fn = p.module->as<emslc::Module>().declarations.at(1)->as<emslc::FunctionDefinition>();
    const auto& sum = fn.body->as<emslc::Block>().statements.at(0)->as<emslc::ReturnStatement>().value;
    const emslc::Node& left = *sum->as<emslc::Binary>().left;
    EXPECT("the member's rows and columns stay",
           left.start_row == 1 && left.start_column == 17 && left.end_row == 1 && left.end_column == 20);
  });
}
VORN_TEST_REGISTRAR(register_zede_link);

}}  // namespace VORN_UNIT
