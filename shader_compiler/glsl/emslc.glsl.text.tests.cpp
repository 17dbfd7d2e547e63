// GLSL text of function bodies and definitions: golden texts for statements,
// operators, literals, calls, colour outputs, input-block arguments, stage
// built-ins, input references and gather emulation, each also wrapped into a
// small program and compiled for OpenGL 3.30, 4.50 and Vulkan (SPIR-V checked).

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.glsl.text");

namespace {

namespace g = emslc::glsl;
namespace gt = emslc::glsl::testing;

constexpr int kGl330 = 1, kGl450 = 2, kVulkan = 4, kAll = 7, kModern = kGl450 | kVulkan;
const char* const kTargets[] = {"glsl.330", "glsl.450", "glsl.450.vulkan"};

struct TextCase {
  const char* name;
  std::string source;
  std::string focus;  // the function whose text is compared
  std::vector<std::pair<std::string, std::string>> want;  // target name, text of the focus
  std::string wrapper = {};  // GLSL declarations the wrapped program needs
  int compile_on = kAll;
  std::function<void(g::EmitContext&)> setup = {};
  std::string stage = "fragment";  // for a plain function in focus
  std::optional<std::string> declarations = {}, globals = {};  // under the first wanted target
};

struct Emitted {
  std::string focus, program, stage;
  g::EmitContext context;
};

// Emits every function of the case's module into one program for `target`.
Emitted emit(const TextCase& c, const gt::Typed& t, const std::string& target) {
  Emitted e;
  g::EmitContext& context = e.context;
  context.module = &t.declarations();
  context.target = g::parse_target(target);
  const emslc::Node* focus = gt::declaration(t, c.focus);
  context.stage = focus && focus->kind == emslc::NodeKind::stage_function ? focus->as<emslc::StageFunction>().stage
                                                                          : c.stage;
  e.stage = context.stage;
  if (c.setup) c.setup(context);
  std::string functions, entry;
  for (const emslc::NodePtr& d : t.declarations()) {
    if (d->kind == emslc::NodeKind::function_definition && d->as<emslc::FunctionDefinition>().body) {
      std::string text = g::emit_function(context, *d);
      if (d.get() == focus) e.focus = text;
      functions += text;
    } else if (d->kind == emslc::NodeKind::stage_function) {
      const emslc::StageFunction& s = d->as<emslc::StageFunction>();
      std::string body = s.body ? g::emit_node(context, *s.body) : "{\n}";
      if (d.get() == focus) e.focus = body;
      entry = "void " + s.name + "() " + body + "\n\nvoid main() { " + s.name + "(); }\n";
    }
  }
  if (entry.empty()) entry = "void main() {}\n";
  e.program = gt::with_layouts(c.wrapper, context.target.vulkan) + context.declarations + context.globals + context.shared_globals + "\n" +
              functions + entry;
  return e;
}

// Compiles the wrapped program; Vulkan output must start with the SPIR-V header and validate.
void check_compiles(const std::string& what, const std::string& program, const std::string& stage,
                    const std::string& target) {
  emslc::FunctionOutput out = gt::compiled(program, stage, target);
  EXPECT(what + " compiles for " + target + ":\n" + out.error + "\n" + out.code, out.error.empty());
  if (!out.error.empty()) return;
  if (target.ends_with("vulkan")) {
    EXPECT(what + " SPIR-V header for " + target,
           out.spirv.size() > 5 && out.spirv[0] == 0x07230203 && out.spirv[1] == 0x00010500);
    std::string message;
    EXPECT(what + " passes spirv-val: " + message, gt::spirv_valid(out.spirv, false, message));
  } else {
    EXPECT(what + " has no SPIR-V for " + target, out.spirv.empty());
  }
}

void run_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    gt::Typed t = gt::typed(c.source);
    EXPECT(std::string(c.name) + " parses: " + emslc::testing::reports(t.parsed.errors), t.parsed.count == 0);
    if (!t.parsed.module || !gt::declaration(t, c.focus)) {
      EXPECT(std::string(c.name) + " has its function", false);
      continue;
    }
    for (size_t i = 0; i < c.want.size(); ++i) {
      Emitted e = emit(c, t, c.want[i].first);
      EXPECT(std::string(c.name) + " on " + c.want[i].first + ":\n--- got\n" + e.focus + "\n--- want\n" +
                 c.want[i].second,
             e.focus == c.want[i].second);
      if (i == 0 && c.declarations)
        EXPECT(std::string(c.name) + " declarations:\n--- got\n" + e.context.declarations + "\n--- want\n" +
                   *c.declarations,
               e.context.declarations == *c.declarations);
      if (i == 0 && c.globals)
        EXPECT(std::string(c.name) + " globals:\n--- got\n" + e.context.globals + e.context.shared_globals +
                   "\n--- want\n" + *c.globals,
               e.context.globals + e.context.shared_globals == *c.globals);
    }
    for (int i = 0; i < 3; ++i) {
      if (!(c.compile_on & (1 << i))) continue;
      Emitted e = emit(c, t, kTargets[i]);
      check_compiles(c.name, e.program, e.stage, kTargets[i]);
    }
  }
}

// A resource member of a block instance: prefix "_" field.
g::Substitution resource(std::string prefix, std::string field, std::string type) {
  g::Substitution s;
  s.prefix = std::move(prefix);
  s.separator = "_";
  s.field = std::move(field);
  s.type = std::move(type);
  s.resource = true;
  return s;
}
g::Substitution member(std::string prefix, std::string field, std::string type) {
  g::Substitution s;
  s.prefix = std::move(prefix);
  s.separator = ".";
  s.field = std::move(field);
  s.type = std::move(type);
  return s;
}

void register_zede_glsl_text() {
  vorn::test::register_test("zede.glsl.text", "operators and literals", [] {
    run_cases({
        {"operators",
         "stage fragment fs() {\n  float a = 1.0; float b = 2.0; float c = 3.0; bool p = true; bool q = false;\n"
         "  int i = 0; float x = 0.0;\n  x = a + b * c;\n  x = p ? b : c;\n  x = -a;\n  p = !(p && q);\n"
         "  x = -(-a);\n  x = - -a;\n  i = ~(-i);\n  i++;\n  --i;\n  i = -(--i);\n  x += 1.0;\n  i <<= 2;\n"
         "  x = (a - b) - (c - a);\n}",
         "fs",
         {{"glsl.450",
           "{\n  float a = 1.0;\n  float b = 2.0;\n  float c = 3.0;\n  bool p = true;\n  bool q = false;\n"
           "  int i = 0;\n  float x = 0.0;\n  x = (a + (b * c));\n  x = (p ? b : c);\n  x = -a;\n  p = !(p && q);\n"
           "  x = -(-a);\n  x = -(-a);\n  i = ~(-i);\n  i++;\n  --i;\n  i = -(--i);\n  x += 1.0;\n  i <<= 2;\n"
           "  x = ((a - b) - (c - a));\n}"}}},
        {"literals",
         "stage fragment fs() {\n  int i = 7; uint u = 7u; float f = 1.0;\n  f = 0.0000001; f = 1.5e10; f = 0.5;"
         " f = 100.0; f = 1.25;\n  f = 0.00001; f = 0.000001; f = 150000000.0; f = 1e39; f = -1e39;\n"
         "  bool t = true; t = false; f = nan; i = -7; f = -2.5; u = 0xFFFFFFFFu;\n}",
         "fs",
         {{"glsl.450",
           "{\n  int i = 7;\n  uint u = 7u;\n  float f = 1.0;\n  f = 1e-7;\n  f = 1.5e10;\n  f = 0.5;\n  f = 100.0;\n"
           "  f = 1.25;\n  f = 0.00001;\n  f = 1e-6;\n  f = 150000000.0;\n  f = (1.0/0.0);\n  f = -(1.0/0.0);\n"
           "  bool t = true;\n  t = false;\n  f = (0.0/0.0);\n  i = -7;\n  f = -2.5;\n  u = 4294967295u;\n}"}}},
    });
  });

  vorn::test::register_test("zede.glsl.text", "hand-built expressions", [] {
    using emslc::NodeKind;
    auto node = [](NodeKind kind, auto value) { return emslc::make_node(kind, emslc::make_payload(std::move(value)), {}); };
    auto unary = [&](emslc::UnaryOp op, emslc::NodePtr operand) {
      emslc::Unary u;
      u.op = op;
      u.operand = std::move(operand);
      return node(NodeKind::unary_expression, std::move(u));
    };
    auto update = [&](bool increment, bool postfix, emslc::NodePtr operand) {
      emslc::Update u;
      u.increment = increment;
      u.postfix = postfix;
      u.operand = std::move(operand);
      return node(NodeKind::update_expression, std::move(u));
    };
    auto id = [](const char* name) { return emslc::make_identifier(name); };
    const float inf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    struct Case {
      const char* name;
      emslc::NodePtr node;
      const char* text;
      const char* type;  // the declared type of the compiled check, null for none
    };
    std::vector<Case> cases;
    cases.push_back({"minus a negative int", unary(emslc::UnaryOp::minus, node(NodeKind::integer_literal, int32_t{-1})),
                     "-(-1)", "int"});
    cases.push_back({"minus a negative float", unary(emslc::UnaryOp::minus, node(NodeKind::float_literal, -2.5f)),
                     "-(-2.5)", "float"});
    cases.push_back({"minus negative zero", unary(emslc::UnaryOp::minus, node(NodeKind::float_literal, -0.0f)),
                     "-(-0.0)", "float"});
    cases.push_back({"not of not", unary(emslc::UnaryOp::logical_not, unary(emslc::UnaryOp::logical_not, id("b"))),
                     "!(!b)", "bool"});
    cases.push_back({"minus a prefix decrement", unary(emslc::UnaryOp::minus, update(false, false, id("i"))),
                     "-(--i)", "int"});
    cases.push_back({"minus a postfix decrement", unary(emslc::UnaryOp::minus, update(false, true, id("i"))), "-i--",
                     "int"});
    cases.push_back({"plus a positive literal", unary(emslc::UnaryOp::plus, node(NodeKind::integer_literal, int32_t{3})),
                     "+3", "int"});
    cases.push_back({"infinity", node(NodeKind::float_literal, inf), "(1.0/0.0)", "float"});
    cases.push_back({"minus infinity", node(NodeKind::float_literal, -inf), "(-1.0/0.0)", "float"});
    cases.push_back({"minus minus infinity", unary(emslc::UnaryOp::minus, node(NodeKind::float_literal, -inf)),
                     "-((-1.0/0.0))", "float"});
    cases.push_back({"a NaN value", node(NodeKind::float_literal, std::numeric_limits<float>::quiet_NaN()), "(0.0/0.0)",
                     "float"});
    cases.push_back({"the NaN literal", node(NodeKind::nan_literal, std::monostate{}), "(0.0/0.0)", "float"});
    cases.push_back({"a double", node(NodeKind::double_literal, 0.1), "0.1", "float"});
    cases.push_back({"a long double text", node(NodeKind::double_literal, 123456789.0), "123456789.0", "float"});
    cases.push_back({"a large double", node(NodeKind::double_literal, 1e300), "1e300", nullptr});
    cases.push_back({"a double infinity", node(NodeKind::double_literal, -dinf), "(-1.0/0.0)", "float"});
    cases.push_back({"a float's shortest digits", node(NodeKind::float_literal, 0.1f), "0.1", "float"});
    cases.push_back({"a big uint", node(NodeKind::uint_literal, uint32_t{4294967295u}), "4294967295u", "uint"});
    cases.push_back({"the least int", node(NodeKind::integer_literal, int32_t{-2147483647}), "-2147483647", "int"});
    emslc::Variable v;
    v.type = "float";
    v.name = "p";
    cases.push_back({"a parameter node", node(NodeKind::variable, std::move(v)), "/* unsupported node */", nullptr});
    cases.push_back({"a struct literal as a value", node(NodeKind::struct_literal, emslc::StructLiteral{"S", {}}),
                     "/* unsupported node */", nullptr});
    cases.push_back({"a module node", node(NodeKind::module, emslc::Module{}), "/* unsupported node */", nullptr});
    for (const Case& c : cases) {
      g::EmitContext context;
      std::string text = g::emit_node(context, *c.node);
      EXPECT(std::string(c.name) + ": " + text, text == c.text);
      if (!c.type) continue;
      std::string program = "void main() {\n  bool b = true;\n  int i = 1;\n  " + std::string(c.type) + " v = " + text +
                            ";\n}\n";
      for (const char* target : kTargets) check_compiles(c.name, program, "fragment", target);
    }
  });

  vorn::test::register_test("zede.glsl.text", "statements", [] {
    run_cases({
        {"control flow",
         "float f(float a, int n) {\n  float s = 0.0;\n  for (int i = 0; i < n; i += 1) { s += a; }\n"
         "  while (s > 10.0) { s -= 1.0; }\n  if (s < 1.0) { return s; } else if ((s < 2.0) && (a > 0.0)) { s = 2.0; }"
         " else { { s = 3.0; } }\n  if (a > s) return a;\n  {}\n  return s + a;\n}\n"
         "void done() { return; }\n",
         "f",
         {{"glsl.450",
           "float f(float a, int n){\n  float s = 0.0;\n  for (int i = 0; i < n; i += 1) {\n    s += a;\n  }\n"
           "  while (s > 10.0) {\n    s -= 1.0;\n  }\n  if (s < 1.0) {\n    return s;\n  } else if ((s < 2.0) && (a > 0.0)) {\n"
           "    s = 2.0;\n  } else {\n    {\n      s = 3.0;\n    }\n  }\n  if (a > s) {\n    return a;\n  }\n  {\n  }\n"
           "  return (s + a);\n}\n\n"}}},
        {"reserved names as functions and parameters",
         "float sample(float filter) { return filter * 2.0; }\nfloat gl_twice(float output) { return sample(output); }\n",
         "gl_twice",
         {{"glsl.450", "float vn_gl_twice(float output_){\n  return sample_(output_);\n}\n\n"}}},
        {"arrays and calls as statements",
         "void g(float w[4]) { }\nstage fragment fs() {\n  float w[4];\n  float v[2] = float[2](1.0, 2.0);\n"
         "  w[0] = v[1];\n  g(w);\n  float3 sample = float3(w[0]);\n}",
         "fs",
         {{"glsl.450",
           "{\n  float w[4];\n  float v[2] = float[2](1.0, 2.0);\n  w[0] = v[1];\n  g(w);\n"
           "  vec3 sample_ = vec3(w[0]);\n}"}}},
        {"shared declarations and barriers",
         "stage compute cs() {\n  #shared float tile[64];\n  tile[0] = 1.0;\n  barrier();\n  { barrier(); }\n}",
         "cs",
         {{"glsl.450", "{\n  ;\n  tile[0] = 1.0;\n  memoryBarrierShared(); barrier();\n  {\n    memoryBarrierShared(); barrier();\n  }\n}"}},
         "",
         kModern,
         nullptr,
         "compute",
         std::nullopt,
         std::string("shared float tile[64];\n\n")},
    });
  });

  vorn::test::register_test("zede.glsl.text", "struct values", [] {
    const std::string structs = "struct Inner { float3 v, int k };\n"
                                "struct Light { float3 color, float range, Inner inner, float w[2], bool on };\n";
    const std::string glsl = "struct Inner { vec3 v; int k; };\n"
                             "struct Light { vec3 color; float range; Inner inner; float w[2]; bool on; };\n";
    const std::string zero = "Light(vec3(0.0), 0.0, Inner(vec3(0.0), 0), float[2](0.0, 0.0), false)";
    run_cases({
        {"a returned literal", structs + "Light make(float3 c) { return Light{ color = c; range = 2.0; }; }\n", "make",
         {{"glsl.450", "Light make(vec3 c){\n  Light _ret = " + zero +
                           ";\n  _ret.color = c;\n  _ret.range = 2.0;\n  return _ret;\n}\n\n"}},
         glsl},
        {"declared literals",
         structs + "stage fragment fs() {\n  Light l { range = 2.0; };\n  Light m = Light{ color = float3(1.0); };\n"
                   "  Inner i = Inner{};\n  if (true) { Light n { on = true; }; }\n}",
         "fs",
         {{"glsl.450", "{\n  Light l = " + zero + ";\n  l.range = 2.0;\n  Light m = " + zero +
                           ";\n  m.color = vec3(1.0);\n  Inner i = Inner(vec3(0.0), 0);\n  if (true) {\n    Light n = " +
                           zero + ";\n    n.on = true;\n  }\n}"}},
         glsl},
    });
  });

  vorn::test::register_test("zede.glsl.text", "calls", [] {
    const std::string bits =
        "uint bit_extract(uint value, int offset, int bits) { return (value >> uint(offset)) & ((1u << uint(bits)) - 1u); }\n"
        "uint bit_insert(uint base, uint insert, int offset, int bits) { return base | (insert << uint(offset)); }\n"
        "uint bit_reverse(uint value) { return value; }\n";
    const std::string body = "stage fragment fs() {\n  uint v = 5u;\n  uint e = bit_extract(v, 1, 2);\n"
                             "  uint i = bit_insert(v, 1u, 2, 3);\n  uint r = bit_reverse(v);\n}";
    run_cases({
        {"renames and constructors",
         "float g(float x) { return x; }\nstage fragment fs() {\n  float y = atan2(1.0, 2.0);\n"
         "  float4 v = float4(y, y, y, 1.0);\n  y = g(y);\n  float3 w = v.xyz;\n  float2x2 m = float2x2(1.0);\n"
         "  float4x4 n = float4x4(1.0);\n  int2 k = int2(1, 2);\n  w = float3(float(k.x));\n}",
         "fs",
         {{"glsl.450",
           "{\n  float y = atan(1.0, 2.0);\n  vec4 v = vec4(y, y, y, 1.0);\n  y = g(y);\n  vec3 w = v.xyz;\n"
           "  mat2 m = mat2(1.0);\n  mat4 n = mat4(1.0);\n  ivec2 k = ivec2(1, 2);\n  w = vec3(float(k.x));\n}"}}},
        {"bit operations by target", bits + body, "fs",
         {{"glsl.450",
           "{\n  uint v = 5u;\n  uint e = bitfieldExtract(v, 1, 2);\n  uint i = bitfieldInsert(v, 1u, 2, 3);\n"
           "  uint r = bitfieldReverse(v);\n}"},
          {"glsl.450.vulkan",
           "{\n  uint v = 5u;\n  uint e = bitfieldExtract(v, 1, 2);\n  uint i = bitfieldInsert(v, 1u, 2, 3);\n"
           "  uint r = bitfieldReverse(v);\n}"},
          {"glsl.400",
           "{\n  uint v = 5u;\n  uint e = bitfieldExtract(v, 1, 2);\n  uint i = bitfieldInsert(v, 1u, 2, 3);\n"
           "  uint r = bitfieldReverse(v);\n}"},
          {"glsl.310.es",
           "{\n  uint v = 5u;\n  uint e = bitfieldExtract(v, 1, 2);\n  uint i = bitfieldInsert(v, 1u, 2, 3);\n"
           "  uint r = bitfieldReverse(v);\n}"},
          {"glsl.330",
           "{\n  uint v = 5u;\n  uint e = bit_extract(v, 1, 2);\n  uint i = bit_insert(v, 1u, 2, 3);\n"
           "  uint r = bit_reverse(v);\n}"},
          {"glsl.300.es",
           "{\n  uint v = 5u;\n  uint e = bit_extract(v, 1, 2);\n  uint i = bit_insert(v, 1u, 2, 3);\n"
           "  uint r = bit_reverse(v);\n}"}}},
        {"sampled image sizes and compares",
         "float4 f(image2D s, image2DShadow sh, image2DArrayShadow sa, imageCubeShadow sc, float2 uv, float3 d) {\n"
         "  int2 a = textureSize(s, 0);\n  float c = textureCompare(sh, uv, 0.5);\n"
         "  c += textureCompare(sa, d, 0.5);\n  c += textureCompare(sc, d, 0.5);\n  return float4(c);\n}\n",
         "f",
         {{"glsl.450",
           "vec4 f(sampler2D s, sampler2DShadow sh, sampler2DArrayShadow sa, samplerCubeShadow sc, vec2 uv, vec3 d){\n"
           "  ivec2 a = textureSize(s, 0);\n  float c = texture(sh, vec3(uv, 0.5));\n"
           "  c += texture(sa, vec4(d, 0.5));\n  c += texture(sc, vec4(d, 0.5));\n  return vec4(c);\n}\n\n"}}},
        {"storage image sizes",
         "int2 f(imageStorage st, imageStorageArray sa) { int3 n = textureSize(sa, 0); return textureSize(st, 0) + n.xy; }\n",
         "f",
         {{"glsl.450", "ivec2 f(image2D st, image2DArray sa){\n  ivec3 n = imageSize(sa);\n  return (imageSize(st) + n.xy);\n}\n\n"}},
         "",
         kModern},
    });
  });

  vorn::test::register_test("zede.glsl.text", "call forms written as they stand", [] {
    // Shapes the special rules do not take: each statement's text on 4.50.
    gt::Typed t = gt::typed(
        "float4 h(float4 a) { return a; }\n"
        "stage fragment fs() {\n  textureSize(s);\n  barrier(1);\n  bit_extract(v, 1);\n  textureGather(s);\n"
        "  textureCompare(s, uv);\n  f();\n  h(float4(1.0));\n  v.xyz.x;\n  a[i][j];\n  (f)(x);\n}");
    const emslc::Node* fs = gt::declaration(t, "fs");
    EXPECT("parses", fs != nullptr && t.parsed.count == 0);
    if (!fs) return;
    g::EmitContext c;
    c.module = &t.declarations();
    c.stage = "fragment";
    std::string got;
    for (const emslc::NodePtr& s : fs->as<emslc::StageFunction>().body->as<emslc::Block>().statements)
      got += g::emit_node(c, *s) + "\n";
    const std::string want =
        "textureSize(s)\nbarrier(1)\nbit_extract(v, 1)\ntextureGather(s)\ntextureCompare(s, uv)\nf()\n"
        "h(vec4(1.0))\nv.xyz.x\na[i][j]\nf(x)\n";
    EXPECT("texts:\n--- got\n" + got + "--- want\n" + want, got == want);
  });

  vorn::test::register_test("zede.glsl.text", "input blocks in calls and definitions", [] {
    const std::string source =
        "input Material { image2D albedo, image2D normal_map, float4 tint }\n"
        "#buffer input Lights { image2D shadow, float4 color }\n"
        "float4 shade(Material m, float2 uv) { return texture(m.albedo, uv) * m.tint + texture(m.normal_map, uv); }\n"
        "float4 again(Material m, float2 uv) { return shade(m, uv); }\n"
        "float4 lit(Lights l, float2 uv) { return texture(l.shadow, uv) * l.color; }\n"
        "float4 pick(Material sample, float2 uv) { return texture(sample.albedo, uv) + sample.tint; }\n"
        "float4 plain(float2 uv) { return float4(uv, 0.0, 1.0); }\n"
        "stage fragment fs(input { Material material, Lights lights }) {\n"
        "  float4 c = shade(input.material, float2(0.0));\n  c = lit(input.lights, float2(0.0));\n"
        "  c = pick(input.material, float2(0.5));\n  c = again(input.material, float2(0.5));\n"
        "  c = plain(float2(0.5));\n  stage.color[0] = c;\n}";
    const std::string wrapper =
        "uniform MaterialIn { vec4 tint; } material;\nuniform sampler2D material_albedo;\n"
        "uniform sampler2D material_normal_map;\nstruct Lights { vec4 color; };\nuniform sampler2D lights_shadow;\n"
        "Lights lights;\n";
    auto setup = [](g::EmitContext& c) {
      c.block_instances["Material"] = "material";
      c.substitutions["material.albedo"] = resource("material", "albedo", "image2D");
      c.substitutions["material.normal_map"] = resource("material", "normal_map", "image2D");
      c.substitutions["material.tint"] = member("material", "tint", "float4");
      c.substitutions["lights.shadow"] = resource("lights", "shadow", "image2D");
      c.substitutions["lights.color"] = member("lights", "color", "float4");
    };
    run_cases({
        {"a stage passing blocks", source, "fs",
         {{"glsl.450",
           "{\n  vec4 c = shade(material_albedo, material_normal_map, vec2(0.0));\n"
           "  c = lit(lights, lights_shadow, vec2(0.0));\n  c = pick(material_albedo, material_normal_map, vec2(0.5));\n"
           "  c = again(material_albedo, material_normal_map, vec2(0.5));\n  c = plain(vec2(0.5));\n"
           "  f_out_color0 = c;\n}"}},
         wrapper, kAll, setup},
        {"a plain block's members", source, "shade",
         {{"glsl.450",
           "vec4 shade(sampler2D m_albedo, sampler2D m_normal_map, vec2 uv){\n"
           "  return ((texture(m_albedo, uv) * material.tint) + texture(m_normal_map, uv));\n}\n\n"}},
         wrapper, kAll, setup},
        {"a block passed on", source, "again",
         {{"glsl.450", "vec4 again(sampler2D m_albedo, sampler2D m_normal_map, vec2 uv){\n"
                       "  return shade(m_albedo, m_normal_map, uv);\n}\n\n"}},
         wrapper, kAll, setup},
        {"a storage block with an opaque member", source, "lit",
         {{"glsl.450", "vec4 lit(Lights l, sampler2D l_shadow, vec2 uv){\n  return (texture(l_shadow, uv) * l.color);\n}\n\n"}},
         wrapper, kAll, setup},
        {"a reserved-word block parameter", source, "pick",
         {{"glsl.450", "vec4 pick(sampler2D sample__albedo, sampler2D sample__normal_map, vec2 uv){\n"
                       "  return (texture(sample__albedo, uv) + material.tint);\n}\n\n"}},
         wrapper, kAll, setup},
    });

    // The substitution table is back as it was after each definition.
    gt::Typed t = gt::typed(source);
    g::EmitContext c;
    c.module = &t.declarations();
    c.stage = "fragment";
    c.block_instances["Material"] = "material";
    c.substitutions["m.tint"] = member("stage_m", "tint", "float4");
    const g::SubstitutionTable before = c.substitutions;
    g::emit_function(c, *gt::declaration(t, "shade"));
    bool same = c.substitutions.size() == before.size();
    for (const auto& [key, s] : before) {
      auto found = c.substitutions.find(key);
      same = same && found != c.substitutions.end() && found->second.prefix == s.prefix;
    }
    EXPECT("the table is restored after a definition", same);
    EXPECT("parameter lists skip plain blocks and add opaque members",
           g::parameter_list(t.declarations(), gt::declaration(t, "pick")->as<emslc::FunctionDefinition>().parameters) ==
               "sampler2D sample__albedo, sampler2D sample__normal_map, vec2 uv");
  });

  vorn::test::register_test("zede.glsl.text", "parameter lists", [] {
    gt::Typed t = gt::typed(
        "input Empty { float4 tint }\nvoid a() { }\nvoid b(ref int n, float w[4], float v[], Empty e, float k) { }\n"
        "void c(Empty e, float k) { }\nvoid d(ref float4 inout) { }\n");
    struct Case {
      const char* function;
      const char* list;
    };
    const Case cases[] = {{"a", ""},
                          {"b", "inout int n, float w[4], float v[], float k"},
                          {"c", "float k"},
                          {"d", "inout vec4 inout_"}};
    for (const Case& c : cases) {
      const emslc::Node* f = gt::declaration(t, c.function);
      std::string got = f ? g::parameter_list(t.declarations(), f->as<emslc::FunctionDefinition>().parameters) : "";
      EXPECT(std::string(c.function) + ": " + got, f && got == c.list);
    }
  });

  vorn::test::register_test("zede.glsl.text", "colour outputs", [] {
    run_cases({
        {"literal locations",
         "stage fragment fs() {\n  stage.color[1] = float4(1.0);\n  stage.color[1] = float4(0.5);\n"
         "  stage.color[0u] = float4(0.0);\n  float4 k = stage.color[3] + stage.color[2];\n}",
         "fs",
         {{"glsl.450", "{\n  f_out_color1 = vec4(1.0);\n  f_out_color1 = vec4(0.5);\n  f_out_color0 = vec4(0.0);\n"
                       "  vec4 k = (f_out_color3 + f_out_color2);\n}"}},
         "",
         kAll,
         nullptr,
         "fragment",
         std::nullopt,
         // The right operand is written first, so its output is declared first.
         std::string("layout(location = 1) out vec4 f_out_color1;\nlayout(location = 0) out vec4 f_out_color0;\n"
                     "layout(location = 2) out vec4 f_out_color2;\nlayout(location = 3) out vec4 f_out_color3;\n")},
    });
  });

  vorn::test::register_test("zede.glsl.text", "stage built-ins", [] {
    const std::string vertex =
        "stage vertex vs() {\n  stage.pos = float4(float(stage.vertex_index), float(stage.instance_index),"
        " float(stage.instance_data_index), 1.0);\n  stage.point_size = 1.0;\n  out.uv = in.uv;\n}";
    const std::string vs_want =
        "{\n  gl_Position = vec4(float(gl_VertexID), float(gl_InstanceID), float(gl_InstanceID), 1.0);\n"
        "  gl_PointSize = 1.0;\n  f_in_uv = v_in_uv;\n}";
    const std::string vs_vulkan =
        "{\n  gl_Position = vec4(float(gl_VertexIndex), float(gl_InstanceIndex), float(gl_InstanceIndex), 1.0);\n"
        "  gl_PointSize = 1.0;\n  f_in_uv = v_in_uv;\n}";
    run_cases({
        {"vertex", vertex, "vs", {{"glsl.450", vs_want}, {"glsl.330", vs_want}, {"glsl.450.vulkan", vs_vulkan}},
         "in vec2 v_in_uv;\nout vec2 f_in_uv;\n"},
        {"fragment",
         "stage fragment fs() {\n  float4 p = stage.frag_coord;\n  bool f = stage.front_facing;\n"
         "  uint i = stage.instance_index;\n  uint d = stage.instance_data_index;\n  stage.frag_depth = 0.5;\n"
         "  float2 uv = in.uv;\n}",
         "fs",
         {{"glsl.450", "{\n  vec4 p = gl_FragCoord;\n  bool f = gl_FrontFacing;\n  uint i = f_in_instance.x;\n"
                       "  uint d = f_in_instance.y;\n  gl_FragDepth = 0.5;\n  vec2 uv = f_in_uv;\n}"}},
         "flat in uvec2 f_in_instance;\nin vec2 f_in_uv;\n"},
        {"compute",
         "stage compute cs() {\n  uint3 a = stage.global_id;\n  a = stage.local_id;\n  a = stage.group_id;\n"
         "  a = stage.group_count;\n  a = stage.group_size;\n  uint b = stage.local_index;\n  float2 c = in.uv;\n}",
         "cs",
         {{"glsl.450", "{\n  uvec3 a = gl_GlobalInvocationID;\n  a = gl_LocalInvocationID;\n  a = gl_WorkGroupID;\n"
                       "  a = gl_NumWorkGroups;\n  a = gl_WorkGroupSize;\n  uint b = gl_LocalInvocationIndex;\n"
                       "  vec2 c = v_in_uv;\n}"}},
         "layout(local_size_x = 1) in;\nvec2 v_in_uv;\n",
         kModern},
        {"an instanced vertex job with an instance map",
         "stage vertex vs() {\n  stage.pos = float4(float(stage.instance_data_index));\n}",
         "vs",
         {{"glsl.450", "{\n  gl_Position = vec4(float(vn_instance_data_index));\n}"}},
         "uint vn_instance_data_index = 0u;\n",
         kAll,
         [](g::EmitContext& c) { c.instance_map_active = true; }},
    });

    // Names that no row lists for the stage.
    g::EmitContext c;
    struct Case {
      const char* stage;
      const char* object;
      const char* member;
      const char* text;
    };
    const Case cases[] = {{"compute", "stage", "instance_data_index", "/* unknown stage.instance_data_index */"},
                          {"vertex", "stage", "frag_coord", "/* unknown stage.frag_coord */"},
                          {"fragment", "stage", "pos", "/* unknown stage.pos */"},
                          {"Fragment", "in", "uv", "v_in_uv"},
                          {"Fragment", "stage", "frag_coord", "/* unknown stage.frag_coord */"},
                          {"fragment", "out", "uv", "f_in_uv"}};
    for (const Case& k : cases) {
      c.stage = k.stage;
      EXPECT(std::string(k.stage) + " " + k.object + "." + k.member,
             g::stage_reference(c, k.object, k.member) == k.text);
    }
    c.stage = "compute";
    EXPECT("compute instance index", g::instance_index_expr(c) == "0");
  });

  vorn::test::register_test("zede.glsl.text", "input references", [] {
    auto setup = [](g::EmitContext& c) {
      c.substitutions["material.albedo"] = resource("material", "albedo", "image2D");
      c.substitutions["material.tint"] = member("material", "tint", "float4");
      g::Substitution lights = member("lights_inst", "color", "float4");
      lights.indexed = true;
      lights.index = "f_in_instance.y";
      c.substitutions["lights.color"] = lights;
      g::Substitution unindexed = member("light_one", "color", "float4");
      unindexed.indexed = true;
      c.substitutions["lights.plain"] = unindexed;
      g::Substitution chosen = resource("ignored", "x", "float");
      chosen.replacement = "(material.tint.x * 0.5)";
      c.substitutions["material.rough"] = chosen;
      g::Substitution whole;
      whole.replacement = "material";
      c.substitutions["material"] = whole;
      g::Substitution each = member("items", "value", "float");
      each.index_template = "items%I%.value";
      c.substitutions["items.value"] = each;
    };
    run_cases({
        {"substituted members",
         "input Material { image2D albedo, float4 tint, float rough }\n"
         "stage fragment fs(input { Material material }) {\n"
         "  float4 a = texture(input.material.albedo, float2(0.0)) * input.material.tint;\n"
         "  float4 b = input.lights.color + input.lights.plain;\n  float r = input.material.rough;\n"
         "  float v = input.items.value[1];\n  float t = input.material.tint.x;\n}",
         "fs",
         {{"glsl.450",
           "{\n  vec4 a = (texture(material_albedo, vec2(0.0)) * material.tint);\n"
           "  vec4 b = (lights_inst[f_in_instance.y].color + light_one.color);\n  float r = (material.tint.x * 0.5);\n"
           "  float v = items[1].value;\n  float t = material.tint.x;\n}"}},
         "uniform MaterialIn { vec4 tint; } material;\nuniform sampler2D material_albedo;\n"
         "struct Light { vec4 color; };\nstruct Item { float value; };\nflat in uvec2 f_in_instance;\n"
         "uniform LightsIn { Light lights_inst[4]; Light light_one; };\nuniform ItemsIn { Item items[2]; };\n",
         kAll, setup},
    });
    g::EmitContext c;
    EXPECT("a field without an entry", g::input_reference(c, "material", "albedo") == "/* unresolved input.material.albedo */");
  });

  vorn::test::register_test("zede.glsl.text", "gather by target", [] {
    const std::string source =
        "float4 g(image2D a, image2D b, image2DArray c, float2 uv, float3 uvw) {\n"
        "  float4 r = textureGather(a, uv, 1);\n  r += textureGather(b, uv, 1);\n  r += textureGather(a, uv);\n"
        "  r += textureGather(c, uvw, 0);\n  r += textureGather(a, uv, 3u);\n  return r;\n}\n";
    const std::string emulated =
        "vec4 g(sampler2D a, sampler2D b, sampler2DArray c, vec2 uv, vec3 uvw){\n"
        "  vec4 r = _vn_textureGather_1(a, uv);\n  r += _vn_textureGather_1(b, uv);\n  r += _vn_textureGather_0(a, uv);\n"
        "  r += _vn_textureGather_arr_0(c, uvw);\n  r += _vn_textureGather_3(a, uv);\n  return r;\n}\n\n";
    const std::string native =
        "vec4 g(sampler2D a, sampler2D b, sampler2DArray c, vec2 uv, vec3 uvw){\n"
        "  vec4 r = textureGather(a, uv, 1);\n  r += textureGather(b, uv, 1);\n  r += textureGather(a, uv, 0);\n"
        "  r += textureGather(c, uvw, 0);\n  r += textureGather(a, uv, 3);\n  return r;\n}\n\n";
    auto helper = [](const std::string& name, bool array, const char* channel) {
      auto term = [&](const char* x, const char* y) {
        std::string k = std::string("clamp(b + ivec2(") + x + ", " + y + "), ivec2(0), sz - ivec2(1))";
        return array ? "texelFetch(t, ivec3(" + k + ", int(uv.z)), 0)." + channel : "texelFetch(t, " + k + ", 0)." + channel;
      };
      return "vec4 " + name + (array ? "(sampler2DArray t, vec3 uv)" : "(sampler2D t, vec2 uv)") +
             " {\n  ivec2 sz = textureSize(t, 0).xy;\n  ivec2 b = ivec2(floor(uv.xy * vec2(sz) - 0.5));\n  return vec4(" +
             term("0", "1") + ", " + term("1", "1") + ", " + term("1", "0") + ", " + term("0", "0") + ");\n}\n\n";
    };
    const std::string first =
        "vec4 _vn_textureGather_1(sampler2D t, vec2 uv) {\n  ivec2 sz = textureSize(t, 0).xy;\n"
        "  ivec2 b = ivec2(floor(uv.xy * vec2(sz) - 0.5));\n  return vec4(texelFetch(t, clamp(b + ivec2(0, 1), ivec2(0),"
        " sz - ivec2(1)), 0).g, texelFetch(t, clamp(b + ivec2(1, 1), ivec2(0), sz - ivec2(1)), 0).g, texelFetch(t,"
        " clamp(b + ivec2(1, 0), ivec2(0), sz - ivec2(1)), 0).g, texelFetch(t, clamp(b + ivec2(0, 0), ivec2(0),"
        " sz - ivec2(1)), 0).g);\n}\n\n";
    run_cases({
        {"helpers on old targets, the built-in on new ones", source, "g",
         {{"glsl.330", emulated},
          {"glsl.300.es", emulated},
          {"glsl.399", emulated},
          {"glsl.310.es", native},
          {"glsl.400", native},
          {"glsl.450", native},
          {"glsl.450.vulkan", native}},
         "",
         kAll,
         nullptr,
         "fragment",
         first + helper("_vn_textureGather_0", false, "r") + helper("_vn_textureGather_arr_0", true, "r") +
             helper("_vn_textureGather_3", false, "a")},
    });
    g::EmitContext c;
    c.target = g::parse_target("glsl.330");
    EXPECT("the 2D helper name", g::gather_helper(c, "image2D", 2) == "_vn_textureGather_2");
    EXPECT("the array helper name", g::gather_helper(c, "image2DArray", 3) == "_vn_textureGather_arr_3");
    EXPECT("a helper is defined once", g::gather_helper(c, "image2D", 2) == "_vn_textureGather_2" &&
                                           c.declarations == helper("_vn_textureGather_2", false, "b") +
                                                                 helper("_vn_textureGather_arr_3", true, "a"));
    EXPECT("native gather by version", !g::has_native_gather(399, false) && g::has_native_gather(400, false) &&
                                           !g::has_native_gather(300, true) && g::has_native_gather(310, true));
  });

  vorn::test::register_test("zede.glsl.text", "expression types and text helpers", [] {
    g::EmitContext c;
    c.substitutions["m.albedo"] = resource("m", "albedo", "image2DArray");
    c.substitutions["m.tint"] = member("m", "tint", "float4");
    gt::Typed t = gt::typed(
        "float f() { return 1.0; }\nstage fragment fs() { m.albedo; input.m.albedo; m.tint; f().albedo; x; 1.0; f(); }");
    std::vector<std::string> types;
    if (const emslc::Node* fs = gt::declaration(t, "fs"))
      for (const emslc::NodePtr& s : fs->as<emslc::StageFunction>().body->as<emslc::Block>().statements) {
        types.push_back(g::expression_type(c, *s));
      }
    const std::vector<std::string> want = {"image2DArray", "image2DArray", "", "", "", "float", "float"};
    std::string got;
    for (const std::string& s : types) got += "[" + s + "]";
    EXPECT("expression types: " + got, types == want);

    emslc::Node typed_member = emslc::Node();
    typed_member.kind = emslc::NodeKind::identifier;
    typed_member.payload = std::string("q");
    typed_member.type = "int3";
    EXPECT("a recorded type wins", g::expression_type(c, typed_member) == "int3");

    const std::pair<std::pair<const char*, const char*>, const char*> templates[] = {
        {{"lights[%I%].color", "2"}, "lights[2].color"},
        {{"%I%%I%", "[1]"}, "[1][1]"},
        {{"plain", "x"}, "plain"},
        {{"%I", "x"}, "%I"},
        {{"%I%I%", "[i]"}, "[i]I%"},
        {{"a%I%b%I%", "%I%"}, "a%I%b%I%"},
    };
    for (const auto& [in, out] : templates)
      EXPECT(std::string(in.first) + " with " + in.second, emslc::fill_template(in.first, in.second) == out);

    EXPECT("indentation", g::indentation(0).empty() && g::indentation(1) == "  " && g::indentation(3) == "      ");
    gt::Typed s = gt::typed("struct A { float x };\nstruct A { int y };\nstruct B { A a, A more[2] };\n");
    const emslc::StructDef* a = g::find_struct(s.declarations(), "A");
    EXPECT("the first of two structs", a && a->fields.size() == 1 && a->fields[0]->as<emslc::Variable>().name == "x");
    EXPECT("no struct", !g::find_struct(s.declarations(), "C"));
    EXPECT("a nested zero", g::zero_value(s.declarations(), "B") == "B(A(0.0), A[2](A(0.0), A(0.0)))");
  });

  vorn::test::register_test("zede.glsl.text", "zero values", [] {
    struct Case {
      const char* type;
      const char* zero;
      int compile_on;
    };
    const Case cases[] = {{"float3", "vec3(0.0)", kAll},  {"uint", "0u", kAll},       {"int", "0", kAll},
                          {"float", "0.0", kAll},         {"bool", "false", kAll},    {"bool2", "bvec2(0.0)", kAll},
                          {"int2", "ivec2(0.0)", kAll},   {"uint4", "uvec4(0.0)", kAll}, {"mat4", "mat4(0.0)", kAll},
                          {"float4x4", "mat4(0.0)", kAll}, {"float2x2", "mat2(0.0)", kAll},
                          {"float3x3", "mat3(0.0)", kAll}, {"double", "0.0lf", kModern},
                          {"double3", "dvec3(0.0)", kModern}, {"Light", "Light(0.0)", 0}};
    for (const Case& c : cases) {
      EXPECT(std::string("zero of ") + c.type, g::zero_value(c.type) == c.zero);
      for (int i = 0; i < 3; ++i) {
        if (!(c.compile_on & (1 << i))) continue;
        std::string program = "void main() {\n  " + g::type_name(c.type) + " z = " + c.zero + ";\n}\n";
        check_compiles(std::string("zero of ") + c.type, program, "fragment", kTargets[i]);
      }
    }
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_glsl_text);

}}  // namespace VORN_UNIT
