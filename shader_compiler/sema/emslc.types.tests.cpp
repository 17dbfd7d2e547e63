// Type texts and the type pass: the queries on type names, the typing of calls,
// members and statements in parsed snippets, and the environment the pass
// returns (declarations, stage types, go-to-definition references, cursor).

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.types.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.types");

using emslc::BinaryOp;

struct Typed {
  emslc::testing::Parsed parsed;
  emslc::TypeEnv env;
};

// Parses, links and types `source` as the driver does.
Typed typed(const std::string& source, int32_t cursor = -1) {
  Typed t;
  t.parsed = emslc::testing::parse(source);
  EXPECT("parses cleanly: " + source + " " + emslc::testing::reports(t.parsed.errors), t.parsed.count == 0);
  if (!t.parsed.module) return t;
  std::vector<emslc::Diagnostic> diagnostics;
  emslc::link_namespaces(*t.parsed.module, diagnostics);
  t.env = emslc::infer_types(*t.parsed.module, cursor);
  return t;
}

// The body of the module's last declaration that has one.
const emslc::Node* last_body(const emslc::Node& module) {
  const auto& decls = module.as<emslc::Module>().declarations;
  for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
    if ((*it)->kind == emslc::NodeKind::function_definition) return (*it)->as<emslc::FunctionDefinition>().body.get();
    if ((*it)->kind == emslc::NodeKind::stage_function) return (*it)->as<emslc::StageFunction>().body.get();
  }
  return nullptr;
}

// The dump (no ranges) of the last statement of the last body.
std::string last_statement(const Typed& t) {
  const emslc::Node* body = t.parsed.module ? last_body(*t.parsed.module) : nullptr;
  if (!body || body->as<emslc::Block>().statements.empty()) return "<none>";
  return emslc::dump_tree(body->as<emslc::Block>().statements.back().get(), false);
}

struct StatementCase {
  const char* name;
  std::string source;
  const char* statement;  // dump of the last statement after typing
};

void run_statement_cases(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    Typed t = typed(c.source);
    std::string got = last_statement(t);
    EXPECT(std::string(c.name) + ": " + got, got == c.statement);
  }
}

std::string fields_text(const emslc::SymbolMap& fields) {
  std::vector<std::string> parts;
  for (const auto& [name, type] : fields) parts.push_back(name + ":" + type);
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

std::string positions_text(const emslc::TextMap<emslc::Position>& positions) {
  std::vector<std::string> parts;
  for (const auto& [name, p] : positions) parts.push_back(name + "@" + std::to_string(p.row) + ":" + std::to_string(p.column));
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

std::string references_text(const std::vector<emslc::Reference>& refs) {
  std::string out;
  for (const emslc::Reference& r : refs) {
    if (!out.empty()) out += "; ";
    out += std::to_string(r.start_row) + ":" + std::to_string(r.start_column) + "-" + std::to_string(r.end_row) + ":" +
           std::to_string(r.end_column) + "->" + std::to_string(r.target.row) + ":" + std::to_string(r.target.column);
  }
  return out;
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

static void register_zede_types() {
  vorn::test::register_test("zede.types", "names, scalars, elements and components", [] {
    const emslc::SymbolMap& names = emslc::type_name_table();
    EXPECT("the canonical table has the 47 value type names", names.size() == 47);
    struct NameRow {
      const char* written;
      const char* canonical;  // null: not in the table
    };
    for (const NameRow& r : std::vector<NameRow>{{"vec4", "float4"}, {"ivec2", "int2"}, {"uvec3", "uint3"},
                                                  {"bvec4", "bool4"}, {"dvec2", "double2"}, {"mat4", "mat4"},
                                                  {"float4x4", "float4x4"}, {"mat3x2", "mat3x2"}, {"double", "double"},
                                                  {"float4x3", nullptr}, {"Float", nullptr}, {"image2D", nullptr},
                                                  {"", nullptr}}) {
      auto it = names.find(r.written);
      std::string got = it == names.end() ? "<none>" : it->second;
      EXPECT(std::string("canonical of '") + r.written + "': " + got, got == (r.canonical ? r.canonical : "<none>"));
    }

    struct TypeRow {
      const char* type;
      bool scalar;
      int components;
      const char* scalar_of;
      const char* element;
    };
    for (const TypeRow& r : std::vector<TypeRow>{
             {"float", true, 1, "float", ""},
             {"double", true, 1, "double", ""},
             {"bool", true, 1, "bool", ""},
             {"float4", false, 4, "float", "float"},
             {"int3", false, 3, "int", "int"},
             {"uint2", false, 2, "uint", "uint"},
             {"bool3", false, 3, "bool", "bool"},
             {"double4", false, 4, "double", "double"},
             {"vec2", false, 2, "float", "float"},
             {"ivec4", false, 4, "int", "int"},
             {"uvec2", false, 2, "uint", "uint"},
             {"bvec3", false, 3, "bool", "bool"},
             {"dvec2", false, 2, "double", "double"},
             {"dvec4", false, 4, "double", "double"},
             {"float2x2", false, 0, "float", "float2"},
             {"mat3", false, 0, "float", "float3"},
             {"mat2x3", false, 0, "float", "float3"},
             {"mat3x4", false, 0, "float", "float4"},
             {"mat4x2", false, 0, "float", "float2"},
             {"float4[]", false, 0, "float", "float4"},
             {"S[]", false, 0, "", "S"},
             {"[]", false, 0, "", ""},
             {"float5", false, 0, "float", ""},
             {"vec", false, 0, "float", ""},
             {"Light", false, 0, "", ""},
             {"", false, 0, "", ""},
         }) {
      std::string t = r.type;
      EXPECT("is_scalar_type " + t, emslc::is_scalar_type(t) == r.scalar);
      EXPECT("component_count " + t + " = " + std::to_string(emslc::component_count(t)),
             emslc::component_count(t) == r.components);
      EXPECT("scalar_type_of " + t + " = " + emslc::scalar_type_of(t), emslc::scalar_type_of(t) == r.scalar_of);
      EXPECT("element_type " + t + " = " + emslc::element_type(t), emslc::element_type(t) == r.element);
    }
    for (int n : {0, 1, 2, 3, 4, 5, -1}) {
      const char* want[] = {"", "float", "float2", "float3", "float4", "", ""};
      int i = n == -1 ? 6 : n;
      EXPECT("float_vector_type " + std::to_string(n), emslc::float_vector_type(n) == want[i]);
    }
  });

  vorn::test::register_test("zede.types", "matrices, swizzles, images and binary results", [] {
    struct ShapeRow {
      const char* type;
      int columns, rows;
    };
    for (const ShapeRow& r : std::vector<ShapeRow>{{"float2x2", 2, 2}, {"mat2", 2, 2}, {"float3x3", 3, 3},
                                                    {"mat4", 4, 4}, {"mat2x3", 2, 3}, {"mat3x2", 3, 2},
                                                    {"mat2x4", 2, 4}, {"mat4x2", 4, 2}, {"mat3x4", 3, 4},
                                                    {"mat4x3", 4, 3}, {"float4x3", 0, 0}, {"mat", 0, 0},
                                                    {"float4", 0, 0}, {"", 0, 0}}) {
      auto [c, rows] = emslc::matrix_shape(r.type);
      EXPECT(std::string("matrix_shape ") + r.type, c == r.columns && rows == r.rows);
    }
    struct NameRow {
      int columns, rows;
      const char* name;
    };
    for (const NameRow& r : std::vector<NameRow>{{2, 2, "mat2"}, {4, 4, "mat4"}, {2, 3, "mat2x3"}, {4, 3, "mat4x3"},
                                                  {3, 4, "mat3x4"}, {2, 5, ""}, {1, 1, ""}, {0, 0, ""}, {5, 5, ""}}) {
      EXPECT("matrix_type_name " + std::to_string(r.columns) + "x" + std::to_string(r.rows),
             emslc::matrix_type_name(r.columns, r.rows) == r.name);
    }

    struct SwizzleRow {
      const char* type;
      const char* member;
      const char* result;
    };
    for (const SwizzleRow& r : std::vector<SwizzleRow>{
             {"float4", "rgba", "float4"}, {"float2", "z", "float"},  {"float4", "xyzwx", ""}, {"float4", "xq", ""},
             {"int4", "xyz", "int3"},     {"float", "xx", "float2"}, {"float3", "xg", "float2"}, {"vec4", "zyx", "float3"},
             {"uvec2", "y", "uint"},      {"dvec3", "xy", "double2"}, {"Light", "x", ""},      {"float4", "", ""},
             {"", "x", ""},               {"mat4", "x", "float"},
         }) {
      std::string got = emslc::swizzle_type(r.type, r.member);
      EXPECT(std::string("swizzle ") + r.type + "." + r.member + " = " + got, got == r.result);
    }

    struct ImageRow {
      const char* type;
      int components;
    };
    for (const ImageRow& r : std::vector<ImageRow>{{"image1D", 1}, {"image2D", 2}, {"imageCube", 2},
                                                    {"imageCubeShadow", 2}, {"image3D", 3}, {"image2DArray", 3},
                                                    {"imageCubeArray", 3}, {"imageStorage3D", 3},
                                                    {"imageStorageArray", 3}, {"image2DArrayShadow", 3},
                                                    {"texelBuffer", 2}, {"unknown", 2}, {"", 2}}) {
      EXPECT(std::string("image_size_components ") + r.type, emslc::image_size_components(r.type) == r.components);
    }

    struct BinaryRow {
      BinaryOp op;
      const char* left;
      const char* right;
      const char* result;
    };
    for (const BinaryRow& r : std::vector<BinaryRow>{
             {BinaryOp::eq, "float3", "float3", "bool"},
             {BinaryOp::lt, "", "", "bool"},
             {BinaryOp::logical_or, "int", "S", "bool"},
             {BinaryOp::mul, "mat4", "float3", "mat4"},
             {BinaryOp::mul, "float3", "mat3", "float3"},
             {BinaryOp::mul, "mat2x3", "mat2x3", ""},
             {BinaryOp::mul, "float4x4", "float4x4", "mat4"},
             {BinaryOp::mul, "mat2x3", "mat3x2", "mat3"},
             {BinaryOp::mul, "mat4x3", "float4", "float3"},
             {BinaryOp::mul, "float3", "mat4x3", "float4"},
             {BinaryOp::mul, "mat3", "float", "mat3"},
             {BinaryOp::mul, "float", "mat3", "mat3"},
             {BinaryOp::add, "float", "float4", "float4"},
             {BinaryOp::add, "", "float", ""},
             {BinaryOp::sub, "float3", "", ""},
             {BinaryOp::add, "int", "float", "int"},
             {BinaryOp::add, "float", "int", "float"},
             {BinaryOp::div, "float3", "int3", "float3"},
             {BinaryOp::shl, "uint", "int", "uint"},
             {BinaryOp::mul, "float2", "float2", "float2"},
         }) {
      std::string got = emslc::binary_result_type(r.op, r.left, r.right);
      EXPECT(std::string(r.left) + " " + emslc::kBinaryOpText[static_cast<int>(r.op)] + " " + r.right + " = " + got,
             got == r.result);
    }
  });

  vorn::test::register_test("zede.types", "calls", [] {
    run_statement_cases({
        {"lerp is written into the tree as mix and typed by its first argument",
         "void t() { float3 v; lerp(v, v, 0.5); }",
         "(call_expression :float3 (identifier mix) (identifier :float3 v) (identifier :float3 v) (float_literal "
         ":float 0.5))"},
        {"the other aliases are canonical too", "void t() { float2 v; frac(rsqrt(ddx(v))); }",
         "(call_expression :float2 (identifier fract) (call_expression :float2 (identifier inversesqrt) "
         "(call_expression :float2 (identifier dFdx) (identifier :float2 v))))"},
        {"a constructor takes the canonical name whatever its arguments", "void t() { vec4(1.0); }",
         "(call_expression :float4 (identifier :float4 vec4) (float_literal :float 1))"},
        {"square matrices keep their spelling", "void t() { float4x4(1.0) * mat4(1.0); }",
         "(binary_expression :mat4 * (call_expression :float4x4 (identifier :float4x4 float4x4) (float_literal "
         ":float 1)) (call_expression :mat4 (identifier :mat4 mat4) (float_literal :float 1)))"},
        {"a type name standing alone", "void t() { vec2; }", "(identifier :float2 vec2)"},
        {"comparison built-ins are bool4 whatever the width", "void t() { float2 a; lessThan(a, a); }",
         "(call_expression :bool4 (identifier lessThan) (identifier :float2 a) (identifier :float2 a))"},
        {"length is float", "void t() { float3 a; length(a); }",
         "(call_expression :float (identifier length) (identifier :float3 a))"},
        {"textureSize of an image array", "void t(image2DArray img) { textureSize(img, 0); }",
         "(call_expression :int3 (identifier textureSize) (identifier :image2DArray img) (integer_literal :int 0))"},
        {"textureSize of a 1D image", "void t(image1D img) { textureSize(img); }",
         "(call_expression :int (identifier textureSize) (identifier :image1D img))"},
        {"textureSize of a cube", "void t(imageCube img) { textureSize(img); }",
         "(call_expression :int2 (identifier textureSize) (identifier :imageCube img))"},
        {"textureSize without arguments", "void t() { textureSize(); }",
         "(call_expression :int2 (identifier textureSize))"},
        {"generic math without arguments stays untyped", "void t() { min(); }", "(call_expression (identifier min))"},
        {"generic math of an untyped argument stays untyped", "void t() { normalize(nothing); }",
         "(call_expression (identifier normalize) (identifier nothing))"},
        {"a call through a member is untyped", "void t() { float4 v; v.xy(1); }",
         "(call_expression (member_expression :float2 (identifier :float4 v) .xy) (integer_literal :int 1))"},
        {"a plain module function takes its return type",
         "float3 shade(float x) { return float3(x, x, x); }\nvoid t() { shade(1); }",
         "(call_expression :float3 (identifier shade) (integer_literal :int 1))"},
        {"a single definition is chosen without comparing", "float f(float x) { return x; }\nvoid t() { f(1); }",
         "(call_expression :float (identifier f) (integer_literal :int 1))"},
        {"overloads: an int argument picks the int one",
         "float f(float x) { return x; }\nint f(int x) { return x; }\nvoid t() { f(1); }",
         "(call_expression :int (identifier f) (integer_literal :int 1))"},
        {"overloads: an untyped argument matches the first",
         "float f(float x) { return x; }\nint f(int x) { return x; }\nvoid t() { f(unknown); }",
         "(call_expression :float (identifier f) (identifier unknown))"},
        {"overloads: no match falls back to the latest definition",
         "float f(float x) { return x; }\nint f(int x) { return x; }\nvoid t() { f(1, 2); }",
         "(call_expression :int (identifier f) (integer_literal :int 1) (integer_literal :int 2))"},
        {"a module function named like a call-table built-in is typed by the table",
         "float3 length(float3 v) { return v; }\nvoid t() { length(float3(1.0)); }",
         "(call_expression :float (identifier length) (call_expression :float3 (identifier :float3 float3) "
         "(float_literal :float 1)))"},
        {"a module function named like a generic built-in is typed by its first argument",
         "float3 saturate(float3 v) { return v; }\nvoid t() { saturate(2); }",
         "(call_expression :int (identifier saturate) (integer_literal :int 2))"},
        {"a module function named lerp is not reachable",
         "float lerp(float a) { return a; }\nvoid t() { int i; lerp(i, i, i); }",
         "(call_expression :int (identifier mix) (identifier :int i) (identifier :int i) (identifier :int i))"},
        {"check_flag from the call table", "void t() { check_flag(1u, 2u); }",
         "(call_expression :bool (identifier check_flag) (uint_literal :uint 1) (uint_literal :uint 2))"},
    });
  });

  vorn::test::register_test("zede.types", "result types of step, smoothstep, atan2, isnan, isinf, transpose", [] {
    run_statement_cases({
        {"step takes its last argument's type", "void t() { float3 v; step(0.5, v); }",
         "(call_expression :float3 (identifier step) (float_literal :float 0.5) (identifier :float3 v))"},
        {"smoothstep takes its last argument's type", "void t() { float2 v; smoothstep(0.0, 1.0, v); }",
         "(call_expression :float2 (identifier smoothstep) (float_literal :float 0) (float_literal :float 1) "
         "(identifier :float2 v))"},
        {"step with one argument", "void t() { float4 v; step(v); }",
         "(call_expression :float4 (identifier step) (identifier :float4 v))"},
        {"atan2 takes its first argument's type", "void t() { float2 y; atan2(y, y); }",
         "(call_expression :float2 (identifier atan2) (identifier :float2 y) (identifier :float2 y))"},
        {"atan2 of scalars", "void t() { atan2(1.0, 2.0); }",
         "(call_expression :float (identifier atan2) (float_literal :float 1) (float_literal :float 2))"},
        {"isnan of a vector is a bool vector of its width", "void t() { float3 v; isnan(v); }",
         "(call_expression :bool3 (identifier isnan) (identifier :float3 v))"},
        {"isinf of a vec2", "void t() { vec2 v; isinf(v); }",
         "(call_expression :bool2 (identifier isinf) (identifier :vec2 v))"},
        {"isinf of a scalar", "void t() { isinf(1.0); }",
         "(call_expression :bool (identifier isinf) (float_literal :float 1))"},
        {"transpose swaps a non-square shape", "void t() { mat2x3 m; transpose(m); }",
         "(call_expression :mat3x2 (identifier transpose) (identifier :mat2x3 m))"},
        {"transpose of mat4x2", "void t() { mat4x2 m; transpose(m); }",
         "(call_expression :mat2x4 (identifier transpose) (identifier :mat4x2 m))"},
        {"transpose keeps a square matrix's spelling", "void t() { float3x3 m; transpose(m); }",
         "(call_expression :float3x3 (identifier transpose) (identifier :float3x3 m))"},
    });
  });

  vorn::test::register_test("zede.types", "overloads compare canonical spellings", [] {
    run_statement_cases({
        {"a float3 constructor matches a vec3 parameter",
         "int f(vec3 x) { return 1; }\nfloat f(float x) { return x; }\nvoid t() { f(vec3(1.0)); }",
         "(call_expression :int (identifier f) (call_expression :float3 (identifier :float3 vec3) (float_literal "
         ":float 1)))"},
        {"a mat4 value matches a float4x4 parameter",
         "int g(float4x4 m) { return 1; }\nfloat g(float x) { return x; }\nvoid t() { g(mat4(1.0)); }",
         "(call_expression :int (identifier g) (call_expression :mat4 (identifier :mat4 mat4) (float_literal :float "
         "1)))"},
        {"array parameters compare their element spelling",
         "int h(ivec2 a[4]) { return 1; }\nfloat h(float x) { return x; }\nvoid t() { int2 b[4]; h(b); }",
         "(call_expression :int (identifier h) (identifier :int2[] b))"},
        {"spellings of different types still differ",
         "int k(vec3 x) { return 1; }\nfloat k(float x) { return x; }\nvoid t() { k(ivec3(1)); }",
         "(call_expression :float (identifier k) (call_expression :int3 (identifier :int3 ivec3) (integer_literal "
         ":int 1)))"},
    });
    using emslc::Overload;
    std::vector<Overload> overloads = {{"a", {"vec3", "float"}}, {"b", {"float3x3"}}, {"c", {"float3", "int"}}};
    struct Row {
      std::vector<std::string> args;
      const char* chosen;  // null: none
    };
    for (const Row& r : std::vector<Row>{{{"float3", "float"}, "a"},
                                          {{"float3", "int"}, "c"},
                                          {{"", "int"}, "c"},
                                          {{"", ""}, "a"},
                                          {{"mat3"}, "b"},
                                          {{"float3x3"}, "b"},
                                          {{"mat3x3"}, nullptr},
                                          {{"float4"}, nullptr},
                                          {{}, nullptr}}) {
      const Overload* o = emslc::find_overload(overloads, r.args);
      std::string got = o ? o->return_type : "<none>";
      EXPECT("find_overload(" + join(r.args) + ") = " + got, got == (r.chosen ? r.chosen : "<none>"));
    }
    EXPECT("an empty list gives none", emslc::find_overload({}, {"float"}) == nullptr);
    std::vector<Overload> one = {{"only", {"int"}}};
    const Overload* single = emslc::find_overload(one, {"float", "float"});
    EXPECT("one overload is taken without comparing", single && single->return_type == "only");
  });

  vorn::test::register_test("zede.types", "members, statements and declarations", [] {
    run_statement_cases({
        {"a stage built-in of the vertex stage", "stage vertex vs() { stage.vertex_index; }",
         "(member_expression :uint (identifier :__stage_vertex stage) .vertex_index)"},
        {"vertex position", "stage vertex vs() { stage.pos; }",
         "(member_expression :float4 (identifier :__stage_vertex stage) .pos)"},
        {"a vertex built-in in a fragment function", "stage fragment fs() { stage.vertex_index; }",
         "(member_expression (identifier :__stage_fragment stage) .vertex_index)"},
        {"compute ids", "stage compute cs() { stage.global_id.xy; }",
         "(member_expression :uint2 (member_expression :uint3 (identifier :__stage_compute stage) .global_id) .xy)"},
        {"fx has no stage built-ins", "stage fx fxs() { stage.pos; }",
         "(member_expression (identifier :__stage_fx stage) .pos)"},
        {"stage members are untyped in a plain function even for a struct local",
         "struct S { float4 pos };\nvoid t() { S stage; stage.pos; }", "(member_expression (identifier :S stage) .pos)"},
        {"an io block member", "stage vertex main(main out { float4 color }) { out.color; }",
         "(member_expression :float4 (identifier :__out_vertex_main out) .color)"},
        {"io block fields are locals too", "stage fragment fs(fs in { float2 uv }) { uv.yx; }",
         "(member_expression :float2 (identifier :float2 uv) .yx)"},
        {"an input member", "stage fragment fs(input { float k, int w[4] }) { input.w; }",
         "(member_expression :int[] (identifier :__input input) .w)"},
        {"a struct field", "struct S { float2 a };\nvoid t() { S s; s.a; }",
         "(member_expression :float2 (identifier :S s) .a)"},
        {"an input block field", "input M { imageCube env }\nstage fragment fs(input { M m }) { m.env; }",
         "(member_expression :imageCube (identifier :M m) .env)"},
        {"no field of a struct without a scalar prefix", "struct S { float2 a };\nvoid t() { S s; s.x; }",
         "(member_expression (identifier :S s) .x)"},
        {"a swizzle of a vec4", "void t() { vec4 v; v.zyx; }", "(member_expression :float3 (identifier :vec4 v) .zyx)"},
        {"indexing a non-square matrix", "void t() { mat3x4 m; m[1]; }",
         "(index_expression :float4 (identifier :mat3x4 m) (integer_literal :int 1))"},
        {"indexing a struct array", "struct S { float a };\nvoid t() { S s[3]; s[0]; }",
         "(index_expression :S (identifier :S[] s) (integer_literal :int 0))"},
        {"indexing a scalar", "void t() { float f; f[0]; }",
         "(index_expression (identifier :float f) (integer_literal :int 0))"},
        {"a ternary with an untyped consequence", "void t() { float f; true ? nothing : f; }",
         "(ternary_expression :float (boolean_literal :bool true) (identifier nothing) (identifier :float f))"},
        {"not is bool", "void t() { float3 v; !v; }", "(unary_expression :bool ! (identifier :float3 v))"},
        {"negation and increments keep the operand's type", "void t() { uint u; -u + u++; }",
         "(binary_expression :uint + (unary_expression :uint - (identifier :uint u)) (update_expression :uint ++ "
         "post (identifier :uint u)))"},
        {"an assignment takes its left side's type", "void t() { float f; int i; f = i; }",
         "(assignment_expression :float = (identifier :float f) (identifier :int i))"},
        {"an array declaration", "void t() { float a[4]; a; }", "(identifier :float[] a)"},
        {"a declaration with empty brackets is the element type", "void t() { float a[]; a; }",
         "(identifier :float a)"},
        {"a declaration's own slot stays empty", "void t() { int a = 1; }",
         "(declaration int a _ (integer_literal :int 1))"},
        {"an initialiser naming the variable reads the outer one",
         "void t(float x) { { int x = x; } }", "(block (declaration int x _ (identifier :float x)))"},
        {"a for loop scopes its variable",
         "void t() { float i; for (int i = 0; i < 3; i++) { i; } i; }", "(identifier :float i)"},
        {"a struct literal takes its written type", "struct P { float a };\nvoid t() { P p { a = Q { b = 1; }; }; }",
         "(declaration P p _ (struct_literal :P P a=(struct_literal :Q Q b=(integer_literal :int 1))))"},
        {"constants resolve in bodies", "const uint K = 3u;\nvoid t() { K; }", "(identifier :uint K)"},
        {"a local hides a constant", "const uint K = 3u;\nvoid t() { int2 K; K; }", "(identifier :int2 K)"},
        {"nan literals are float", "void t() { nan; }", "(nan_literal :float)"},
    });
  });

  vorn::test::register_test("zede.types", "environment", [] {
    {
      Typed t = typed("");
      const emslc::TypeEnv& env = t.env;
      EXPECT("an empty module has the 96 table rows", env.call_types.size() == 96);
      bool all = true;
      for (const auto& [name, type] : emslc::type_name_table()) all = all && env.call_types.at(name) == type;
      for (const auto& [name, type] : emslc::builtin_call_types()) all = all && env.call_types.at(name) == type;
      EXPECT("taken from the two tables", all);
      EXPECT("and nothing else", env.globals.empty() && env.functions.empty() && env.function_positions.empty() &&
                                     env.struct_fields.empty() && env.field_positions.empty() &&
                                     env.type_positions.empty() && env.references.empty() &&
                                     env.visible_variables.empty());
    }
    {
      Typed t = typed("float f(float x) { return x; }\nint f(int2 y) { return 1; }\nvoid g(float a[2]) {}");
      const emslc::TypeEnv& env = t.env;
      EXPECT("call_types of an overloaded name is the latest return type", env.call_types.at("f") == "int");
      const emslc::FunctionInfo& f = env.functions.at("f");
      EXPECT("latest parameter count and types", f.param_count == 1 && join(f.param_types) == "int2");
      EXPECT("overloaded", f.overloaded);
      EXPECT("both overloads in source order",
             f.overloads.size() == 2 && f.overloads[0].return_type == "float" && join(f.overloads[0].param_types) == "float" &&
                 f.overloads[1].return_type == "int" && join(f.overloads[1].param_types) == "int2");
      EXPECT("the position is the second definition's",
             env.function_positions.at("f").row == 1 && env.function_positions.at("f").column == 0);
      const emslc::FunctionInfo& g = env.functions.at("g");
      EXPECT("a single definition is not overloaded; array parameters carry []",
             !g.overloaded && g.param_count == 1 && join(g.param_types) == "float[]" && env.call_types.at("g") == "void");
    }
    {
      Typed t = typed("const int a = b + vec2;\nconst float b = 1.0;\nvoid f() { int b = 1; }");
      const auto& decls = t.parsed.module->as<emslc::Module>().declarations;
      std::string dump = emslc::dump_tree(decls[0].get(), false);
      EXPECT("a constant keeps its declared type; its value sees constants declared later: " + dump,
             dump == "(const_declaration :int int a (binary_expression :float2 + (identifier :float b) (identifier "
                     ":float2 vec2)))");
      EXPECT("globals", t.env.globals.size() == 2 && t.env.globals.at("a") == "int" && t.env.globals.at("b") == "float");
    }
    {
      Typed t = typed(
          "struct L { float3 c, float r[2] };\ninput Mat { L light, image2D albedo }\n"
          "stage vertex main(input { Mat m, float w[4] }, main out { float2 uv }) { out.uv; }\n"
          "stage fx particles() { }\n"
          "stage fragment fs(input { float k }, fs in { float2 uv }) { stage.frag_coord; }");
      const emslc::TypeEnv& env = t.env;
      EXPECT("struct fields with array types: " + fields_text(env.struct_fields.at("L")),
             fields_text(env.struct_fields.at("L")) == "c:float3,r:float[]");
      EXPECT("input block fields: " + fields_text(env.struct_fields.at("Mat")),
             fields_text(env.struct_fields.at("Mat")) == "albedo:image2D,light:L");
      EXPECT("type positions: " + positions_text(env.type_positions), positions_text(env.type_positions) == "L@0:0,Mat@1:0");
      EXPECT("field positions of an input block: " + positions_text(env.field_positions.at("Mat")),
             positions_text(env.field_positions.at("Mat")) == "albedo@1:21,light@1:12");
      EXPECT("__input holds the last stage function's parameters: " + fields_text(env.struct_fields.at("__input")),
             fields_text(env.struct_fields.at("__input")) == "k:float");
      EXPECT("__stage_fragment: " + fields_text(env.struct_fields.at("__stage_fragment")),
             fields_text(env.struct_fields.at("__stage_fragment")) == "frag_coord:float4,frag_depth:float");
      EXPECT("__stage_vertex: " + fields_text(env.struct_fields.at("__stage_vertex")),
             fields_text(env.struct_fields.at("__stage_vertex")) ==
                 "instance_index:uint,point_size:float,pos:float4,vertex_index:uint");
      EXPECT("__stage_fx exists and is empty", env.struct_fields.count("__stage_fx") == 1 &&
                                                   env.struct_fields.at("__stage_fx").empty());
      EXPECT("stage types get no field positions", env.field_positions.count("__stage_vertex") == 0 &&
                                                       env.field_positions.count("__stage_fx") == 0);
      EXPECT("io block types: " + fields_text(env.struct_fields.at("__out_vertex_main")) + " " +
                 fields_text(env.struct_fields.at("__in_fragment_fs")),
             fields_text(env.struct_fields.at("__out_vertex_main")) == "uv:float2" &&
                 fields_text(env.struct_fields.at("__in_fragment_fs")) == "uv:float2");
      EXPECT("io block field positions: " + positions_text(env.field_positions.at("__in_fragment_fs")),
             positions_text(env.field_positions.at("__in_fragment_fs")) == "uv@4:45");
    }
    {
      // The first stage function's __input, seen before a second one replaces it.
      Typed t = typed("struct Mat { float a };\nstage vertex main(input { Mat m, float w[4] }) { input.m.a; w; }");
      const emslc::TypeEnv& env = t.env;
      EXPECT("an array parameter is float[] in __input: " + fields_text(env.struct_fields.at("__input")),
             fields_text(env.struct_fields.at("__input")) == "m:Mat,w:float[]");
      EXPECT("a struct-typed parameter's field position is the struct's: " + positions_text(env.field_positions.at("__input")),
             positions_text(env.field_positions.at("__input")) == "m@0:0,w@1:33");
      std::string got = last_statement(t);
      EXPECT("and the local is float[]: " + got, got == "(identifier :float[] w)");
    }
    {
      // An io block whose direction is unset reads as "in"; its fields are locals.
      auto p = emslc::testing::parse("stage vertex main(main out { float2 uv }) { in.uv; uv; }");
      auto& fn = p.module->as<emslc::Module>().declarations.at(0)->as<emslc::StageFunction>();
      fn.io_blocks.at(0)->as<emslc::StageIoBlock>().direction.clear();
      emslc::TypeEnv env = emslc::infer_types(*p.module, -1);
      const auto& body = fn.body->as<emslc::Block>().statements;
      std::string first = emslc::dump_tree(body.at(0).get(), false), second = emslc::dump_tree(body.at(1).get(), false);
      EXPECT("the block type and local 'in': " + first, first == "(member_expression :float2 (identifier :__in_vertex_main in) .uv)");
      EXPECT("the field as a local: " + second, second == "(identifier :float2 uv)");
      EXPECT("recorded under __in_vertex_main", env.struct_fields.count("__in_vertex_main") == 1);
    }
    {
      emslc::NodePtr id = emslc::make_identifier("x");
      emslc::TypeEnv env = emslc::infer_types(*id, -1);
      EXPECT("a root that is not a module gives an empty environment", env.call_types.empty() && id->type.empty());
    }
  });

  vorn::test::register_test("zede.types", "references and the cursor", [] {
    {
      std::string source =
          "struct L { float r };\n"                  // row 0
          "input M { L light }\n"                     // row 1
          "float f(float x) { return x; }\n"          // row 2
          "stage fragment fs(input { L p }) {\n"      // row 3
          "  L q = p;\n"                              // row 4
          "  f(q.r);\n"                               // row 5
          "}";
      Typed t = typed(source);
      std::string refs = references_text(t.env.references);
      EXPECT("references in walk order: " + refs,
             refs == "1:10-1:11->0:0; 2:26-2:27->2:8; 3:26-3:27->0:0; 4:8-4:9->3:26; 4:2-4:3->0:0; 5:4-5:5->4:2; "
                     "5:6-5:7->0:11; 5:2-5:3->2:0");
    }
    {
      // Cursor inside the second statement: capture before the third is typed.
      std::string source = "void g(int a) { float b = 1.0; int c = 2; uint d = 3u; }";
      int32_t cursor = static_cast<int32_t>(source.find("int c") + 2);
      Typed t = typed(source, cursor);
      std::vector<std::string> seen;
      for (const auto& [name, type] : t.env.visible_variables) seen.push_back(name + ":" + type);
      std::vector<std::string> block(seen.begin(), seen.begin() + std::min<size_t>(2, seen.size()));
      std::sort(block.begin(), block.end());
      EXPECT("the block's two names, then the parameter: " + join(seen),
             seen.size() == 3 && join(block) == "b:float,c:int" && seen[2] == "a:int");
    }
    {
      std::string source = "void g(int a) { float a = 1.0; { int z; } }";
      Typed t = typed(source, static_cast<int32_t>(source.find("int z") + 6));
      std::vector<std::string> seen;
      for (const auto& [name, type] : t.env.visible_variables) seen.push_back(name + ":" + type);
      EXPECT("an inner block at its end, a shadowed name once per scope: " + join(seen),
             join(seen) == "z:int,a:float,a:int");
    }
    {
      std::string source = "void g() { int a; }\nvoid h() { float b; }";
      Typed none = typed(source, -1);
      EXPECT("no cursor, no capture", none.env.visible_variables.empty());
      Typed second = typed(source, static_cast<int32_t>(source.find("float b")));
      EXPECT("a cursor in the second function captures there only",
             second.env.visible_variables.size() == 1 && second.env.visible_variables[0].first == "b");
      Typed empty = typed("void g(int p) { }", 16);
      EXPECT("an empty block captures at its end",
             empty.env.visible_variables.size() == 1 && empty.env.visible_variables[0].first == "p");
      Typed past = typed("void g(int p) { }", 40);
      EXPECT("a cursor past every body captures nothing", past.env.visible_variables.empty());
    }
  });

  vorn::test::register_test("zede.types", "deep trees", [] {
    // Trees near the parser's nesting limit (240 of these levels exceed it) are typed on the main thread and on a
    // spawned one.
    auto deep = [](int depth) {
      std::string source = "int f(int x) { return x; }\nvoid t() { ";
      for (int i = 0; i < depth; ++i) source += "f(-(";
      source += "1";
      for (int i = 0; i < depth; ++i) source += "))";
      return source + "; }";
    };
    for (int depth : {100, 180}) {
      std::string source = deep(depth);
      std::string on_main = last_statement(typed(source)), on_thread;
      std::thread([&] { on_thread = last_statement(typed(source)); }).join();
      std::string head = "(call_expression :int (identifier f) (unary_expression :int - (call_expression :int";
      EXPECT("depth " + std::to_string(depth) + " on the main thread", on_main.rfind(head, 0) == 0);
      EXPECT("depth " + std::to_string(depth) + " on a thread", on_thread == on_main);
    }
  });

  vorn::test::register_test("zede.types", "built-in call tables", [] {
    EXPECT("49 fixed-result rows", emslc::builtin_call_types().size() == 49);
    EXPECT("44 generic math names", emslc::generic_math_builtins().size() == 44);
    struct Row {
      const char* name;
      bool builtin;
    };
    for (const Row& r : std::vector<Row>{{"abs", true}, {"negate", true}, {"modf", true}, {"textureSize", true},
                                          {"_vn_textureSize", true}, {"check_flag", true}, {"barrier", true},
                                          {"lerp", false}, {"float3", false}, {"Abs", false}, {"", false}})
      EXPECT(std::string("is_builtin_function ") + r.name, emslc::is_builtin_function(r.name) == r.builtin);
    std::vector<std::string> all = emslc::list_builtin_functions();
    EXPECT("the list holds both parts", all.size() == 93);
    bool ordered = true;
    for (size_t i = 0; i < all.size(); ++i)
      ordered = ordered && (i < 44 ? emslc::generic_math_builtins().contains(all[i])
                                   : emslc::builtin_call_types().count(all[i]) == 1);
    EXPECT("generic names first, then the call table", ordered);
    EXPECT("stage table rows", std::string(emslc::stage_builtin_type("compute", "local_index")) == "uint" &&
                                   emslc::stage_builtin_type("fx", "pos") == nullptr &&
                                   emslc::stage_builtin_type("", "pos") == nullptr);
  });

}
VORN_TEST_REGISTRAR(register_zede_types);

}}  // namespace VORN_UNIT
