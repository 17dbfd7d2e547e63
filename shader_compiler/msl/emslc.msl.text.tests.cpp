// Metal text of function bodies and called functions: golden texts for statements,
// expressions, built-in calls, atomics, called functions with their prototypes and
// function emission, each table's cases also wrapped into one Metal text and checked
// with clang against our stub; error cases give their message and source line; a
// native run of small emitted functions against the reference values of the
// built-ins and the prelude; and an expression nested to the parser's cap.

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/render/backend/vorn.render.backend.zede.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/msl/emslc.msl.emit.h"
#include "shader_compiler/msl/emslc.msl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.msl.text");

namespace {

namespace m = emslc::msl;
namespace mt = emslc::msl::testing;
using emslc::Node;
using emslc::NodeKind;

// One case: the module's function `f` (emit_function) or its stage function's body
// (emit_node in the entry) is compared; the check wraps every function of the module,
// or the body in `entry_head`, after `wrapper`.
struct TextCase {
  const char* name;
  std::string source;
  std::string want;
  std::string stage = "compute";
  std::string wrapper = {};     // Metal the wrapped text needs first
  std::string entry_head = {};  // for a stage body: the Metal head of the entry
  std::string entry_locals = {};  // declared at the top of the entry
  std::function<void(m::Context&)> setup = {};
};

struct Emitted {
  std::string focus, text;
  std::vector<emslc::EmitProblem> problems;
};

Emitted emit(const TextCase& c) {
  Emitted out;
  const mt::Typed t = mt::typed(c.source);
  m::Context context = mt::context_for(t, c.stage);
  context.local_size_x = "8", context.local_size_y = "8", context.local_size_z = "1";
  if (c.setup) c.setup(context);
  m::write_struct_defs(context, t.declarations());
  std::string functions;
  m::CalledFunctions all;
  for (const emslc::NodePtr& d : t.declarations())
    if (d->kind == NodeKind::function_definition && d->as<emslc::FunctionDefinition>().body) all.functions.push_back(d.get());
  const std::string prototypes = m::emit_prototypes(context, all);
  for (const emslc::NodePtr& d : t.declarations()) {
    if (d->kind == NodeKind::function_definition) {
      if (!d->as<emslc::FunctionDefinition>().body) continue;
      std::string text = m::emit_function(context, *d);
      if (d->as<emslc::FunctionDefinition>().name == "f") out.focus = text;
      functions += text;
    } else if (d->kind == NodeKind::stage_function) {
      const emslc::StageFunction& s = d->as<emslc::StageFunction>();
      context.in_entry_body = true;
      context.indent_level = 0;
      std::string body = m::emit_node(context, *s.body);
      context.in_entry_body = false;
      out.focus = body;
      if (!c.entry_head.empty()) functions += c.entry_head + " {" + c.entry_locals + body.substr(1) + "\n";
    }
  }
  std::string record;
  if (!context.stage_param.empty()) record = m::emit_stage_struct(c.stage, context.color_outputs);
  out.text = record + c.wrapper + context.struct_defs + prototypes + functions;
  out.problems = context.problems;
  return out;
}

// The first line where two texts differ, both sides shown.
std::string first_difference(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  std::string a, b;
  for (int line = 1;; ++line) {
    const bool more_got = static_cast<bool>(std::getline(g, a)), more_want = static_cast<bool>(std::getline(w, b));
    if (!more_got && !more_want) return "the same";
    if (!more_got || !more_want || a != b)
      return "line " + std::to_string(line) + "\n  got:  " + (more_got ? a : "(end)") + "\n  want: " + (more_want ? b : "(end)");
  }
}

std::string problems_text(const std::vector<emslc::EmitProblem>& problems) {
  std::string out;
  for (const emslc::EmitProblem& p : problems) out += " [" + std::to_string(p.line) + "] " + p.what;
  return out;
}

// clang's verdict on the table's one text; false, with a skip that says why, when clang cannot run.
bool check_table(const char* what, const mt::CaseText& table, mt::Verdict& verdict) {
  std::string missing;
  std::vector<mt::Verdict> v = mt::check({table.text}, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, what, missing.c_str());
    return false;
  }
  verdict = std::move(v[0]);
  return true;
}

// Compares each case's text and checks all of them in one clang run.
void run_cases(const char* what, const std::vector<TextCase>& cases) {
  mt::CaseText table;
  for (const TextCase& c : cases) {
    const Emitted e = emit(c);
    EXPECT(std::string(c.name) + ": " + first_difference(e.focus, c.want), e.focus == c.want);
    EXPECT(std::string(c.name) + " has no problem:" + problems_text(e.problems), e.problems.empty());
    // Cases apart in namespaces of their own (a kernel stands at program scope).
    const bool kernel = e.text.find("[[kernel]]") != std::string::npos;
    table.add(c.name, kernel ? e.text : "namespace case" + std::to_string(table.labels.size()) + " {\n" + e.text + "}\n");
  }
  mt::Verdict v;
  if (!check_table(what, table, v)) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string errors = table.errors_of(v, i);
    EXPECT(std::string(cases[i].name) + " passes clang" + (errors.empty() ? "" : ":\n" + errors), errors.empty());
  }
  EXPECT(std::string(what) + ": nothing else fails" + (v.passed ? "" : ":\n" + v.shown() + table.text), v.passed);
}

// The atomic uses of every stage function of the context's module.
void collect_atomic_uses_of_module(m::Context& c) {
  for (const emslc::NodePtr& d : *c.module_decls)
    if (d->kind == NodeKind::stage_function)
      m::collect_atomic_uses(*c.module_decls, d->as<emslc::StageFunction>().body.get(), c.atomic_shared,
                             c.atomic_inputs);
}

void stage_record(m::Context& c, const char* name) {
  c.stage_param = std::string("thread ") + name + "& stage";
  c.stage_var = "stage";
}

// The compute stage `count` of an atomics case: its atomic uses collected, the fields of its
// input `counters` bound as "counters.<field>" with their types, its body written in the entry.
struct AtomicBody {
  m::Context context;
  std::string text;
};
AtomicBody atomic_body(const mt::Typed& t, const std::vector<std::pair<std::string, std::string>>& fields) {
  AtomicBody out{mt::context_for(t, "compute"), {}};
  m::Context& c = out.context;
  const Node* body = mt::declaration(t, "count")->as<emslc::StageFunction>().body.get();
  m::collect_atomic_uses(t.declarations(), body, c.atomic_shared, c.atomic_inputs);
  for (const auto& [field, type] : fields) c.input_bindings.set("counters." + field, {"counters." + field, type, 0, 0, {}});
  c.in_entry_body = true;
  out.text = m::emit_node(c, *body);
  return out;
}

void register_zede_msl_text() {
  vorn::test::register_test("zede.msl.text", "statements", [] {
    run_cases("statements", {
        {"blocks, conditions and loops",
         "float f(int x, float2 a, float2 b, int n, bool c, float4 v, uint u) {\n  if (x) { return 1.0; }\n"
         "  if (a == b) { return 2.0; } else if (a.x < b.y) { return 3.0; }\n  if ((a.x < b.x) && c) { return 4.0; }\n"
         "  if (a != b || c) { return 5.0; }\n  if (u) { return 6.0; }\n  if (v.x) { return 7.0; }\n"
         "  while (n > 0) { n--; }\n  for (int i = 0; i < 4; i++) { x += i; }\n  {}\n  return 0.0;\n}",
         "float f(int x, float2 a, float2 b, int n, bool c, float4 v, uint u){\n    if ((x) != 0) {\n        return 1.0;\n"
         "    }\n    if (all(a == b)) {\n        return 2.0;\n    } else if (a.x < b.y) {\n        return 3.0;\n    }\n"
         "    if ((a.x < b.x) && c) {\n        return 4.0;\n    }\n    if (any(a != b) || c) {\n        return 5.0;\n"
         "    }\n    if ((u) != 0u) {\n        return 6.0;\n    }\n    if ((v.x) != 0.0) {\n        return 7.0;\n    }\n"
         "    while (n > 0) {\n        n--;\n    }\n    for (int i = 0; i < 4; i++) {\n        x += i;\n    }\n"
         "    {\n    }\n    return 0.0;\n}\n\n"},
        {"declarations and struct values",
         "struct S { float a, int b };\nS f(float x, float3 v, float3 w, mat4 m, mat4 n) {\n  float sample = x;\n"
         "  float color = sample * 2.0;\n  S s = S{ a = color; b = 2; };\n  bool3 mask = v == w;\n  bool same = v == w;\n"
         "  float k[4];\n  k[0] = x;\n  m *= n;\n  v *= 2.0;\n  return S{ a = k[0]; b = s.b; };\n}",
         "S f(float x, float3 v, float3 w, float4x4 m, float4x4 n){\n    float sample_ = x;\n"
         "    float color_local = (sample_ * 2.0);\n    S s = {};\n    s.a = color_local;\n    s.b = 2;\n"
         "    bool3 mask = (v == w);\n    bool same = all(v == w);\n    metal::array<float, 4> k;\n    k[0] = x;\n"
         "    m = (m * n);\n    v *= 2.0;\n    S _ret = {};\n    _ret.a = k[0];\n    _ret.b = s.b;\n    return _ret;\n}\n\n",
         "compute", {}, {}, {}, [](m::Context& c) { c.reserved_locals.insert("color"); }},
        {"a compute body: threadgroup memory and returns",
         "#local_x=8 stage compute main() {\n  #shared float cache[64];\n  cache[0] = 1.0;\n  barrier();\n"
         "  if (stage.local_index == 0u) { return; }\n  uint3 g = stage.global_id;\n  uint3 s = stage.group_size;\n}",
         "{\n    threadgroup float cache[64];\n    cache[0] = 1.0;\n"
         "    metal::threadgroup_barrier(metal::mem_flags::mem_threadgroup);\n    if (stage.local_index == 0u) {\n"
         "        return;\n    }\n    uint3 g = stage.global_id;\n    uint3 s = uint3(8, 8, 1);\n}",
         "compute", "struct StageComp { uint3 group_count; uint3 group_id; uint3 global_id; uint3 local_id; uint local_index; };\n",
         "[[kernel]]\nvoid entry()", "\n    StageComp stage = {};"},
        {"a fragment body returns its outputs",
         "stage fragment main() {\n  if (stage.frag_coord.x > 4.0) { stage.color[0] = float4(1.0); return; }\n"
         "  stage.frag_depth = 0.5;\n  discard;\n  return;\n}",
         "{\n    if (stage.frag_coord.x > 4.0) {\n        stage.color0 = float4(1.0, 1.0, 1.0, 1.0);\n"
         "        output.depth = stage.depth; output.color0 = stage.color0; return output;\n    }\n"
         "    stage.depth = 0.5;\n    discard_fragment();\n"
         "    output.depth = stage.depth; output.color0 = stage.color0; return output;\n}",
         "fragment",
         "struct StageFrag { float4 frag_coord; bool front_facing; uint instance_index; uint instance_data_index; "
         "float depth; float4 color0; };\nstruct Out { float4 color0; float depth; };\n",
         "Out entry(thread StageFrag& stage)", "\n    Out output = {};",
         [](m::Context& c) {
           c.color_outputs.insert(0);
           c.writes_frag_depth = true;
         }},
        {"an array copied from an input",
         "stage compute main() {\n  float w[4] = input.weights;\n  float x = w[1];\n}",
         "{\n    metal::array<float, 4> w;\n        for(int _w_i = 0; _w_i < 4; _w_i++) w[_w_i] = material.weights[_w_i].x;\n"
         "    float x = w[1];\n}",
         "compute", "struct W { float4 weights[4]; };\n", "void entry(constant W& material)", {},
         [](m::Context& c) { c.input_bindings.set("weights", {"material.weights", "float", 0, 0, {}}); }},
    });
  });

  vorn::test::register_test("zede.msl.text", "expressions", [] {
    run_cases("expressions", {
        {"operators, updates and literals",
         "float f(float a, float b, float c, int i, bool k, float3 v, float3 w) {\n  float x = a + b * c;\n"
         "  bool n = !(k && a < b);\n  x = k ? a : b;\n  i++;\n  --i;\n  x = -(-a);\n  x = - -a;\n  i = ~(-i);\n"
         "  i = -(-1);\n  x = -(-2.5);\n  uint u = 7u;\n  u = 4294967295u;\n  i = 0xFF;\n  x = 0.0000001;\n"
         "  x = nan;\n  bool3 lt = v < w;\n  n = true;\n  return x;\n}",
         "float f(float a, float b, float c, int i, bool k, float3 v, float3 w){\n    float x = (a + (b * c));\n"
         "    bool n = !(k && (a < b));\n    x = (k ? a : b);\n    i++;\n    --i;\n    x = -(-a);\n    x = -(-a);\n"
         "    i = ~(-i);\n    i = -(-1);\n    x = -(-2.5);\n    uint u = 7u;\n    u = 4294967295u;\n    i = 255;\n"
         "    x = 1e-7;\n    x = as_type<float>(0x7FC00000u);\n    bool3 lt = (v < w);\n    n = true;\n    return x;\n}\n\n"},
        {"members, swizzles and built-in variables",
         "struct L { float4 color, float3 dir };\nfloat4 f(L l, float4 v) {\n  float3 c = v.rgb;\n  float r = l.color.r;\n"
         "  float4 p = gl_FragCoord;\n  bool front = gl_FrontFacing;\n  float3 sample = l.dir;\n  return float4(sample, r) + p;\n}",
         "float4 f(thread StageFrag& stage, L l, float4 v){\n    float3 c = v.rgb;\n    float r = l.color.r;\n"
         "    float4 p = stage.frag_coord;\n    bool front = stage.front_facing;\n    float3 sample_ = l.dir;\n"
         "    return (float4(sample_, r) + p);\n}\n\n",
         "fragment", {}, {}, {}, [](m::Context& c) { stage_record(c, "StageFrag"); }},
        {"vertex built-ins and a bare return in a called function",
         "uint f(uint k) {\n  if (k == 0u) { return gl_VertexID + gl_VertexIndex; }\n  return gl_InstanceID + gl_InstanceIndex;\n}\n"
         "void g() {\n  return;\n}",
         "uint f(thread StageVert& stage, uint k){\n    if (k == 0u) {\n        return (stage.vertex_index + stage.vertex_index);\n"
         "    }\n    return (stage.instance_index + stage.instance_index);\n}\n\n",
         "vertex", {}, {}, {}, [](m::Context& c) { stage_record(c, "StageVert"); }},
        {"stage inputs and input blocks",
         "stage fragment main() {\n  float2 uv = in.uv;\n  float t = input.frame.time;\n  float4 k = input.lights[1].color;\n"
         "  float s = input.frame.scales[2];\n  float m = mat.scale;\n  out.color = float4(m);\n}",
         "{\n    float2 uv = input.uv;\n    float t = frame.time;\n    float4 k = lights[1].color;\n"
         "    float s = frame.scales[2].x;\n    float m = material.scale;\n    output.color = float4(m, m, m, m);\n}",
         "fragment",
         "struct Frame { float time; float4 scales[4]; };\nstruct Light { float4 color; };\nstruct In { float2 uv; };\n"
         "struct Mat { float scale; };\nstruct Outs { float4 color; };\n",
         "void entry(In input, constant Frame& frame, constant Light* lights, constant Mat& material)",
         "\n    Outs output = {};",
         [](m::Context& c) {
           c.input_bindings.set("frame.time", {"frame.time", "float", 0, 0, {}});
           c.input_bindings.set("frame.scales", {"frame.scales", "float", 0, 0, {}});
           c.input_bindings.set("lights", {"lights", "Light", 0, 0, {}});
           c.input_bindings.set("mat.scale", {"material.scale", "float", 0, 0, {}});
           c.vector_padded_fields.insert("frame.scales");
         }},
    });
  });

  vorn::test::register_test("zede.msl.text", "calls", [] {
    run_cases("calls", {
        {"constructors and built-ins",
         "float3 f(float x, float2 p, float4 v, mat4 m4, float3 a, float3 b, bool3 s, int i, uint u) {\n"
         "  float3 c = float3(x);\n  int ci = int(x) + int(u);\n  float cf = float(i) * double(x);\n  c = float3(v.x);\n  float4 w = float4(p.xy, x, x);\n  c = float3(a.x, b.y, x);\n"
         "  mat3 n3 = mat3(m4);\n  mat4 n4 = mat4(n3);\n  mat2 n2 = mat2(p, p);\n  mat3 k = mat3(1.0);\n"
         "  float y = mod(x, 3.0);\n  c = mod(a, b);\n  y = atan(x, p.y);\n  y = atan2(p.y, x);\n  c = mix(a, b, s);\n  c = mix(a, b, x);\n"
         "  bool3 l = lessThan(a, b);\n  l = notEqual(a, b);\n  y = inversesqrt(x);\n  y = dFdx(x);\n"
         "  int n = bitCount(u);\n  n = findLSB(u);\n  n = findMSB(u);\n  n = findMSB(i);\n  int3 bits = floatBitsToInt(a);\n"
         "  uint ub = floatBitsToUint(x);\n  y = intBitsToFloat(i);\n  y = uintBitsToFloat(u);\n"
         "  uint e = bit_extract(u, 2, 3);\n  e = bit_insert(u, e, 1, 2);\n  e = bit_reverse(u);\n  e = packUnorm4x8(v);\n"
         "  w = unpackSnorm4x8(e);\n  return c + n3[0] + n4[1].xyz + float3(n2[0], k[0][0]) + w.xyz + float3(y);\n}",
         "float3 f(float x, float2 p, float4 v, float4x4 m4, float3 a, float3 b, bool3 s, int i, uint u){\n"
         "    float3 c = float3(x, x, x);\n    int ci = (int(x) + int(u));\n    float cf = (float(i) * float(x));\n"
         "    c = float3(v.x, v.x, v.x);\n    float4 w = float4(p.xy, x, x);\n"
         "    c = float3(a.x, b.y, x);\n    float3x3 n3 = float3x3(m4[0].xyz, m4[1].xyz, m4[2].xyz);\n"
         "    float4x4 n4 = float4x4(float4(n3[0], 0.0), float4(n3[1], 0.0), float4(n3[2], 0.0), float4(0.0, 0.0, 0.0, 1.0));\n"
         "    float2x2 n2 = float2x2(p, p);\n    float3x3 k = float3x3(1.0);\n    float y = (x - 3.0 * floor(x / 3.0));\n"
         "    c = (a - b * floor(a / b));\n    y = atan2(x, p.y);\n    y = atan2(p.y, x);\n    c = select(a, b, s);\n    c = mix(a, b, x);\n"
         "    bool3 l = (a < b);\n    l = (a != b);\n    y = rsqrt(x);\n    y = dfdx(x);\n    int n = popcount(u);\n"
         "    n = ((int(ctz(u)) + 1) % 33 - 1);\n    n = (31 - int(clz(u)));\n    n = (31 - int(clz(i ^ (i >> 31))));\n"
         "    int3 bits = as_type<int3>(a);\n    uint ub = as_type<uint>(x);\n    y = as_type<float>(i);\n"
         "    y = as_type<float>(u);\n    uint e = extract_bits(u, uint(2), uint(3));\n    e = insert_bits(u, e, uint(1), uint(2));\n"
         "    e = reverse_bits(u);\n    e = pack_float_to_unorm4x8(v);\n    w = unpack_snorm4x8_to_float(e);\n"
         "    return (((((c + n3[0]) + n4[1].xyz) + float3(n2[0], k[0][0])) + w.xyz) + float3(y, y, y));\n}\n\n"},
        {"textures in a fragment entry",
         "stage fragment main() {\n  float2 uv = float2(0.5);\n  float3 uvw = float3(0.5);\n"
         "  float4 a = texture(albedo, uv);\n  a = texture(layers, uvw);\n  a = textureLod(albedo, uv, 2.0);\n"
         "  a = textureGather(albedo, uv, 2);\n  a = textureGather(layers, uvw, 1);\n  a = textureGather(sky, uvw, 3);\n"
         "  float d = textureCompare(shadow, uv, 0.5);\n  d = textureCompare(cascades, uvw, 0.5);\n"
         "  int2 s = textureSize(albedo, 0);\n  int3 l = textureSize(layers, 0);\n  int3 z = textureSize(volume, 1);\n"
         "  s = textureSize(target, 0);\n  a = texelFetch(albedo, int2(1, 2), 0);\n  a = texelFetch(layers, int3(1, 2, 3), 0);\n"
         "  a = imageLoad(target, int2(1, 2));\n  imageStore(target, int2(1, 2), a);\n  stage.color[0] = a;\n}",
         "{\n    float2 uv = float2(0.5, 0.5);\n    float3 uvw = float3(0.5, 0.5, 0.5);\n"
         "    float4 a = albedo.sample(smp.albedo_sampler, uv);\n"
         "    a = layers.sample(smp.layers_sampler, uvw.xy, uint(floor(uvw.z + 0.5)));\n"
         "    a = albedo.sample(smp.albedo_sampler, uv, level(2.0));\n"
         "    a = albedo.gather(smp.albedo_sampler, uv, int2(0), component::z);\n"
         "    a = layers.gather(smp.layers_sampler, uvw.xy, uint(floor(uvw.z + 0.5)), int2(0), component::y);\n"
         "    a = sky.gather(smp.sky_sampler, uvw, component::w);\n"
         "    float d = shadow.sample_compare(smp.shadow_sampler, uv, 0.5);\n"
         "    d = cascades.sample_compare(smp.cascades_sampler, uvw.xy, uint(floor(uvw.z + 0.5)), 0.5);\n"
         "    int2 s = int2(albedo.get_width(uint(0)), albedo.get_height(uint(0)));\n"
         "    int3 l = int3(layers.get_width(uint(0)), layers.get_height(uint(0)), layers.get_array_size());\n"
         "    int3 z = int3(volume.get_width(uint(1)), volume.get_height(uint(1)), volume.get_depth(uint(1)));\n"
         "    s = int2(target.get_width(), target.get_height());\n    a = albedo.read(uint2(int2(1, 2)), uint(0));\n"
         "    a = layers.read(uint2(int3(1, 2, 3).xy), uint(int3(1, 2, 3).z), uint(0));\n"
         "    a = target.read(uint2(int2(1, 2)));\n    target.write(a, uint2(int2(1, 2)));\n    stage.color0 = a;\n}",
         "fragment",
         "struct StageFrag { float4 frag_coord; bool front_facing; uint instance_index; uint instance_data_index; "
         "float depth; float4 color0; };\nstruct Samplers { sampler albedo_sampler; sampler layers_sampler; "
         "sampler sky_sampler; sampler shadow_sampler; sampler cascades_sampler; };\n",
         "void entry(thread StageFrag& stage, thread Samplers& smp, texture2d<float> albedo, texture2d_array<float> layers, "
         "texturecube<float> sky, depth2d<float> shadow, depth2d_array<float> cascades, texture3d<float> volume, "
         "texture2d<float, access::read_write> target)",
         {},
         [](m::Context& c) {
           c.in_entry_body = true;
           c.use_samplers_struct = true;
           c.color_outputs.insert(0);
           for (auto [name, type] : {std::pair{"albedo", "image2D"}, {"layers", "image2DArray"}, {"sky", "imageCube"},
                                     {"shadow", "image2DShadow"}, {"cascades", "image2DArrayShadow"},
                                     {"volume", "image3D"}, {"target", "imageStorage"}})
             c.input_bindings.set(std::string("Images.") + name, {name, type, 1, 0, {}});
         }},
        {"textures outside a fragment, in a called function",
         "float4 f(image2D tex, float2 uv) {\n  float4 a = texture(tex, uv);\n  return a + textureLod(tex, uv, 1.0);\n}",
         "float4 f(texture2d<float> tex, sampler tex_sampler, float2 uv){\n"
         "    float4 a = tex.sample(tex_sampler, uv, level(0.0));\n"
         "    return (a + tex.sample(tex_sampler, uv, level(1.0)));\n}\n\n"},
        {"an input's array passed to a function, a block's images from the entry",
         "input Material { image2D albedo, float tint }\nfloat sum(float w[4]) { return w[0] + w[3]; }\n"
         "float4 shade(Material mm, float2 uv) { return texture(mm.albedo, uv) * mm.tint; }\n"
         "stage fragment main(input { Material mat }) {\n  float s = sum(input.weights);\n"
         "  float4 c = shade(input.mat, float2(s));\n}",
         "{\n    float s = sum(metal::array<float, 4>{material.weights[0].x, material.weights[1].x, "
         "material.weights[2].x, material.weights[3].x});\n"
         "    float4 c = shade(mat, mat_albedo, smp.mat_albedo_sampler, float2(s, s));\n}",
         "fragment", "struct W { float4 weights[4]; };\nstruct Material { float tint; };\n"
         "struct Samplers { sampler mat_albedo_sampler; };\n",
         "void entry(constant W& material, constant Material& mat, texture2d<float> mat_albedo, thread Samplers& smp)", {},
         [](m::Context& c) {
           c.use_samplers_struct = true;
           c.input_bindings.set("weights", {"material.weights", "float", 0, 0, {}});
           c.input_bindings.set("mat", {"mat", "Material", 0, 0, {}});
         }},
        {"module functions: the stage record, resources and overloads",
         "input Material { image2D albedo, float tint }\nfloat g(float x) { return x; }\nfloat g(float2 x) { return x.y; }\n"
         "float h() { return 1.0; }\nfloat4 shade(Material mm, float2 uv) { return texture(mm.albedo, uv) * h(); }\n"
         "float sum(float w[4]) { return w[0] + w[3]; }\n"
         "float4 f(Material m, float2 uv) {\n  float a = g(uv) + g(uv.x) + h();\n"
         "  bool o = instance_overrides(1u, 0u);\n  return shade(m, uv) * a;\n}\n"
         "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }",
         "float4 f(thread StageFrag& stage, constant Material& m, texture2d<float> m_albedo, sampler m_albedo_sampler, "
         "float2 uv){\n"
         "    float a = ((g(stage, uv) + g(stage, uv.x)) + h(stage));\n    bool o = instance_overrides(1u, 0u);\n"
         "    return (shade(stage, m, m_albedo, m_albedo_sampler, uv) * a);\n}\n\n",
         "fragment",
         "struct Material { float tint; };\n", {}, {}, [](m::Context& c) { stage_record(c, "StageFrag"); }},
    });
  });

  vorn::test::register_test("zede.msl.text", "atomics", [] {
    // Shared counters and input-block fields passed to an atomic built-in get atomic types; reads
    // load them, stores and the compound assignments go through the explicit functions.
    const char* source =
        "input Counters { uint total, uint totals[4] }\n"
        "void bump(uint k) { atomicAdd(hits, k); }\n"
        "#local_x=8 stage compute count(input { Counters counters }) {\n"
        "  #shared uint hits;\n  #shared uint bins[8];\n  #shared uint plain;\n  uint i = stage.local_index;\n"
        "  hits = 0u;\n  bump(1u);\n  atomicOr(bins[i], 1u);\n  uint seen = hits + bins[i];\n"
        "  atomicAdd(input.counters.total, seen);\n  atomicMax(input.counters.totals[i], 1u);\n"
        "  input.counters.total += 2u;\n  input.counters.totals[1] ^= 3u;\n  bins[2] -= 1u;\n"
        "  uint t = input.counters.total + input.counters.totals[bins[0]];\n  plain = atomicExchange(hits, t);\n}\n";
    const mt::Typed t = mt::typed(source);
    const AtomicBody emitted = atomic_body(t, {{"total", "uint"}, {"totals", "uint"}});
    const m::Context& c = emitted.context;
    const std::string& text = emitted.text;
    EXPECT("the shared counters used atomically, through the called function too",
           c.atomic_shared.contains("hits") && c.atomic_shared.contains("bins") && c.atomic_shared.size() == 2);
    EXPECT("the fields, an indexed one included",
           c.atomic_inputs.contains("counters.total") && c.atomic_inputs.contains("counters.totals") &&
               c.atomic_inputs.size() == 2);
    const std::string want =
        "{\n    threadgroup atomic_uint hits;\n    threadgroup atomic_uint bins[8];\n    threadgroup uint plain;\n"
        "    uint i = stage.local_index;\n    atomic_store_explicit(&hits, 0u, metal::memory_order_relaxed);\n"
        "    bump(1u);\n    atomic_fetch_or_explicit(&bins[i], 1u, metal::memory_order_relaxed);\n"
        "    uint seen = (atomic_load_explicit(&hits, metal::memory_order_relaxed) + "
        "atomic_load_explicit(&bins[i], metal::memory_order_relaxed));\n"
        "    atomic_fetch_add_explicit(&counters.total, seen, metal::memory_order_relaxed);\n"
        "    atomic_fetch_max_explicit(&counters.totals[i], 1u, metal::memory_order_relaxed);\n"
        "    atomic_fetch_add_explicit(&counters.total, 2u, metal::memory_order_relaxed);\n"
        "    atomic_fetch_xor_explicit(&counters.totals[1], 3u, metal::memory_order_relaxed);\n"
        "    atomic_fetch_sub_explicit(&bins[2], 1u, metal::memory_order_relaxed);\n"
        "    uint t = (atomic_load_explicit(&counters.total, metal::memory_order_relaxed) + "
        "atomic_load_explicit(&counters.totals[atomic_load_explicit(&bins[0], metal::memory_order_relaxed)], "
        "metal::memory_order_relaxed));\n"
        "    plain = atomic_exchange_explicit(&hits, t, metal::memory_order_relaxed);\n}";
    EXPECT("the atomic forms:\n--- got\n" + text + "\n--- want\n" + want, text == want);
    EXPECT("no problem:" + problems_text(c.problems), c.problems.empty());
    mt::CaseText table;
    // A stand-in for bump, whose shared counter Metal would not let it reach.
    table.add("the atomic forms",
              "void bump(uint k) {}\nstruct StageComp { uint3 group_count; uint3 group_id; uint3 global_id; uint3 local_id; uint local_index; };\n"
              "struct Counters { atomic_uint total; atomic_uint totals[4]; };\n"
              "[[kernel]]\nvoid count(device Counters& counters) {\n    StageComp stage = {};\n" +
                  text.substr(2) + "\n");
    mt::Verdict v;
    if (check_table("atomics", table, v)) EXPECT("the atomic forms pass clang:\n" + v.shown() + table.text, v.passed);
  });

  vorn::test::register_test("zede.msl.text", "compare and swap", [] {
    // atomicCompSwap on a shared counter and on uint and int fields: each an atomic, through one
    // function per place and type that retries the weak exchange while it still sees `compare`.
    const char* source =
        "input Counters { uint total, int signed_total }\n"
        "#local_x=8 stage compute count(input { Counters counters }) {\n"
        "  #shared uint hits;\n"
        "  uint a = atomicCompSwap(hits, 0u, 1u);\n"
        "  uint b = atomicCompSwap(input.counters.total, a, 2u);\n"
        "  int d = atomicCompSwap(input.counters.signed_total, 0, 3);\n"
        "  hits = atomicCompSwap(hits, b, uint(d));\n}\n";
    const mt::Typed t = mt::typed(source);
    const AtomicBody emitted = atomic_body(t, {{"total", "uint"}, {"signed_total", "int"}});
    const m::Context& c = emitted.context;
    const std::string& text = emitted.text;
    EXPECT("the counter and both fields are atomics",
           c.atomic_shared.contains("hits") && c.atomic_inputs.contains("counters.total") &&
               c.atomic_inputs.contains("counters.signed_total"));
    const std::string want =
        "{\n    threadgroup atomic_uint hits;\n    uint a = atomic_comp_swap_(&hits, 0u, 1u);\n"
        "    uint b = atomic_comp_swap_(&counters.total, a, 2u);\n"
        "    int d = atomic_comp_swap_(&counters.signed_total, 0, 3);\n"
        "    atomic_store_explicit(&hits, atomic_comp_swap_(&hits, b, uint(d)), metal::memory_order_relaxed);\n}";
    EXPECT("the calls:\n--- got\n" + text + "\n--- want\n" + want, text == want);
    auto helper = [](const char* pointer, const char* type) {
      const std::string t = type;
      return t + " atomic_comp_swap_(" + pointer + " place, " + t + " compare, " + t + " value) {\n    " + t +
             " expected = compare;\n    while (!atomic_compare_exchange_weak_explicit(place, &expected, value, "
             "metal::memory_order_relaxed, metal::memory_order_relaxed) && expected == compare) {\n    }\n"
             "    return expected;\n}\n\n";
    };
    const std::string helpers = helper("threadgroup atomic_uint*", "uint") + helper("device atomic_uint*", "uint") +
                                helper("device atomic_int*", "int");
    EXPECT("one function per place and type, in first-use order:\n" + c.helper_defs, c.helper_defs == helpers);
    EXPECT("no problem:" + problems_text(c.problems), c.problems.empty());
    mt::CaseText table;
    table.add("compare and swap",
              "struct Counters { atomic_uint total; atomic_int signed_total; };\n" + c.helper_defs +
                  "[[kernel]]\nvoid count(device Counters& counters) {\n" + text.substr(2) + "\n");
    mt::Verdict v;
    if (check_table("compare and swap", table, v)) EXPECT("the forms pass clang:\n" + v.shown() + table.text, v.passed);
  });

  vorn::test::register_test("zede.msl.text", "called functions and prototypes", [] {
    // f calls g, g calls f: each once, in first-call order; overloads in module order; a
    // built-in leads nowhere; the instanced variant lists instance_overrides first.
    const mt::Typed t = mt::typed(
        "float f(float x) { return g(x) + sin(x); }\nfloat g(float x) { return x > 1.0 ? f(x - 1.0) : x; }\n"
        "float g(float2 x) { return x.x; }\nfloat texture(float x) { return x; }\n"
        "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n"
        "#noinline float get_mvp() { return 1.0; }\nfloat2 h() { return float2(texture(1.0), 0.0); }\n"
        "stage vertex main() {\n  float y = f(1.0) + g(float2(1.0));\n  stage.pos = float4(y + h().x);\n}\n");
    m::Context c = mt::context_for(t, "vertex");
    stage_record(c, "StageVert");
    const Node* body = mt::declaration(t, "main")->as<emslc::StageFunction>().body.get();
    m::CalledFunctions called = m::called_functions(c, body, false);
    const std::vector<std::string> names{"f", "g", "float2", "float4", "h", "sin", "texture"};
    EXPECT("the call list", called.names == names);
    const std::string prototypes = m::emit_prototypes(c, called);
    const std::string want =
        "float f(thread StageVert& stage, float x);\nfloat g(thread StageVert& stage, float x);\n"
        "float g(thread StageVert& stage, float2 x);\nfloat2 h(thread StageVert& stage);\n"
        "float texture_(thread StageVert& stage, float x);\n\n";
    EXPECT("prototypes:\n--- got\n" + prototypes + "--- want\n" + want, prototypes == want);
    EXPECT("no problem:" + problems_text(c.problems), c.problems.empty());
    c.instanced = true;
    const m::CalledFunctions instanced = m::called_functions(c, body, true);
    EXPECT("get_mvp, then instance_overrides, then the body's calls",
           instanced.names.size() == 9 && instanced.names[0] == "get_mvp" && instanced.names[1] == "instance_overrides" &&
               instanced.names[2] == "f");
    const std::string lines = m::emit_prototypes(c, instanced);
    EXPECT("instance_overrides takes no stage record; get_mvp takes it alone:\n" + lines,
           lines.starts_with("float get_mvp(thread StageVert& stage);\nbool instance_overrides(uint flags, uint bit);\n"));
    const std::string definitions = m::emit_definitions(c, instanced);
    EXPECT("#noinline, the escaped name and the stage argument in the definitions:\n" + definitions,
           definitions.starts_with("__attribute__((noinline)) float get_mvp(thread StageVert& stage){\n    return 1.0;\n}\n\n"
                                   "bool instance_overrides(uint flags, uint bit){\n") &&
               definitions.find("float texture_(thread StageVert& stage, float x){") != std::string::npos &&
               definitions.find("return float2(texture_(stage, 1.0), 0.0);") != std::string::npos);
    const std::string want_lines = "float get_mvp(thread StageVert& stage);\nbool instance_overrides(uint flags, uint bit);\n" + want;
    EXPECT("the instanced prototypes, whole: " + vorn::test::text_difference(want_lines, lines), lines == want_lines);
    const std::string whole = vorn::test::fixture_difference("shader_compiler/msl/fixtures/definitions.msl", definitions);
    EXPECT("the instanced definitions, whole: " + whole, whole.empty());
    const size_t problems_before = c.problems.size();
    const m::CalledFunctions none = m::called_functions(c, nullptr, true);
    EXPECT("no body: neither get_mvp nor instance_overrides, no function and no problem, though both were asked for",
           c.instanced && none.names.empty() && none.functions.empty() && c.problems.size() == problems_before);
    // The emitted file's pieces check together.
    mt::CaseText table;
    table.add("prototypes and definitions", m::emit_stage_struct("vertex", {}) + lines + definitions);
    mt::Verdict v;
    if (check_table("called functions and prototypes", table, v))
      EXPECT("prototypes and definitions pass clang:\n" + v.shown() + table.text, v.passed);

    // A compute function calling one function without parameters.
    const mt::Typed k = mt::typed("void tick() { }\nstage compute main() { tick(); }\n");
    m::Context ck = mt::context_for(k, "compute");
    stage_record(ck, "StageComp");
    const m::CalledFunctions one = m::called_functions(ck, mt::declaration(k, "main")->as<emslc::StageFunction>().body.get(), false);
    EXPECT("the single stage parameter", m::emit_prototypes(ck, one) == "void tick(thread StageComp& stage);\n\n");
  });

  vorn::test::register_test("zede.msl.text", "function scope", [] {
    // The function's own scope: parameter types, companion samplers, the image members of an
    // input-block parameter, hidden module bindings; the context comes back as it was.
    const mt::Typed t = mt::typed(
        "input Material { image2D albedo, float scale }\n"
        "float4 f(Material sample, image2D p, imageStorage st, float4 v, float2 uv) {\n"
        "  float4 c = texture(sample.albedo, uv);\n  float x = v.x;\n  return c + texture(p, uv) * x;\n}\n"
        "#noinline2 void g() {}\n#NoInline void h() {}\n");
    m::Context c = mt::context_for(t, "fragment");
    c.input_bindings.set("v.x", {"module_v.x", "float", 0, 0, {}});
    c.renames["uv"] = "outer_uv";
    c.local_types["outer"] = "float";
    c.in_entry_body = true;
    const std::string text = m::emit_function(c, *mt::declaration(t, "f"));
    const std::string want =
        "float4 f(constant Material& sample_, texture2d<float> sample__albedo, sampler sample__albedo_sampler, "
        "texture2d<float> p, sampler p_sampler, texture2d<float, access::read_write> st, float4 v, float2 uv){\n"
        "    float4 c = sample__albedo.sample(sample__albedo_sampler, uv);\n    float x = v.x;\n"
        "    return (c + (p.sample(p_sampler, uv) * x));\n}\n\n";
    EXPECT("the function:\n--- got\n" + text + "--- want\n" + want, text == want);
    EXPECT("the module binding of v.x is back", c.input_bindings.find("v.x") && !c.input_bindings.find("sample.albedo"));
    EXPECT("renames, local types and the entry flag are back",
           c.renames.size() == 1 && c.renames["uv"] == "outer_uv" && c.local_types.size() == 1 && c.in_entry_body);
    EXPECT("only #noinline counts", !m::emit_function(c, *mt::declaration(t, "g")).starts_with("__attribute__") &&
                                        !m::emit_function(c, *mt::declaration(t, "h")).starts_with("__attribute__"));

    // The resource pieces.
    auto metas = [](std::vector<const char*> names) {
      emslc::NodeList out;
      for (const char* n : names) out.push_back(emslc::make_node(NodeKind::meta, emslc::Payload(emslc::Meta{n, {}}), {}));
      return out;
    };
    const std::pair<std::vector<const char*>, const char*> qualifiers[] = {
        {{"readwrite", "readonly"}, "access::read_write"}, {{"coherent", "writeonly"}, "access::write"},
        {{"gl.readonly"}, "access::read"}, {{"gl.writeonly"}, "access::write"}, {{}, "access::read_write"}};
    for (const auto& [names, want_access] : qualifiers)
      EXPECT(std::string("access qualifier ") + want_access, m::access_qualifier(metas(names)) == want_access);
    std::vector<emslc::Resource> a, b, source{emslc::member_resource("tint", "float4", "Material", 3, 0, 1, 7)};
    int32_t mode = 1, slot_a = 5, slot_b = 6;
    std::string owner_a = "inst_table", owner_b = "mat_table";
    const m::FlattenedResource add{mode, a, source, slot_a, owner_a, b, slot_b, owner_b};
    add("tint");
    EXPECT("both tables get the member",
           a.size() == 1 && b.size() == 1 && a[0].binding == 5 && a[0].container == "inst_table" &&
               a[0].input == "inst_table.tint" && a[0].target == "inst_table_tint" && a[0].reserved == 7 &&
               b[0].binding == 6 && b[0].target == "mat_table_tint" && b[0].type == "float4");
    mode = 0;
    add("tint");
    EXPECT("another mode adds nothing", a.size() == 1 && b.size() == 1);
  });

  vorn::test::register_test("zede.msl.text", "errors", [] {
    // What cannot be written as valid Metal is recorded with its line, never written silently.
    struct ErrorCase {
      const char* name;
      const char* source;
      const char* stage;
      const char* message;
      int32_t line;
    };
    const ErrorCase cases[] = {
        {"unknown stage built-in", "stage fragment main() {\n  float4 p = stage.pos;\n}", "fragment",
         "stage.pos does not exist in a fragment stage", 2},
        {"stage.pos in a called function", "void f() {\n\n  stage.pos = float4(1.0);\n}", "vertex",
         "stage.pos can only be written in the vertex stage function itself", 3},
        {"colour index not a literal", "stage fragment main() {\n  int i = 0;\n  stage.color[i] = float4(1.0);\n}",
         "fragment", "stage.color takes one non-negative integer literal index", 3},
        {"unresolved input", "stage fragment main() {\n  float4 c = input.light.color;\n}", "fragment",
         "input.light.color is not declared", 2},
        {"shared outside a compute stage", "void f() {\n  #shared uint cache;\n}", "compute",
         "#shared `cache` can only be declared in a compute stage function", 2},
        {"shared in a fragment stage", "stage fragment main() {\n\n  #shared uint cache;\n}", "fragment",
         "#shared `cache` can only be declared in a compute stage function", 3},
        {"gather component not a literal", "float4 f(image2D t, float2 uv, int k) {\n  return textureGather(t, uv, k);\n}",
         "fragment", "the component of textureGather must be an integer literal", 2},
        {"atomic multiplied", "stage compute main() {\n  #shared uint v;\n  atomicAdd(v, 1u);\n  v *= 2u;\n}", "compute",
         "an atomic takes `=`, `+=`, `-=`, `&=`, `|=`, `^=` or the atomic built-ins, not `*=`", 4},
        {"atomic incremented", "stage compute main() {\n  #shared uint v;\n  atomicAdd(v, 1u);\n  v++;\n}", "compute",
         "an atomic takes `+=` or the atomic built-ins, not `++`", 4},
        {"unsized ref array", "void f(ref float a[]) {\n  a[0] = 1.0;\n}", "compute",
         "parameter `a` (float): Metal cannot take an unsized `ref` array as a parameter", 1},
    };
    for (const ErrorCase& e : cases) {
      TextCase text{e.name, e.source, {}, e.stage};
      text.setup = [](m::Context& c) { collect_atomic_uses_of_module(c); };
      const Emitted got = emit(text);
      bool found = false;
      for (const emslc::EmitProblem& p : got.problems) found = found || (p.what == e.message && p.line == e.line);
      EXPECT(std::string(e.name) + " records its problem at its line; got" + problems_text(got.problems), found);
    }
    // A node no rule writes is a comment in place and a problem.
    m::Context c;
    emslc::NodePtr literal =
        emslc::make_node(NodeKind::struct_literal, emslc::make_payload(emslc::StructLiteral{"S", {}}), {});
    EXPECT("an unsupported node is a comment", m::emit_node(c, *literal) == "/* unsupported */");
    EXPECT("an unsupported node is a problem",
           c.problems.size() == 1 && c.problems[0].what == "a struct_literal cannot be written here");
    // An untyped one-letter swizzle as a condition becomes a bool; texture with one argument is a call.
    {
      emslc::IfStatement s;
      s.condition = emslc::make_node(NodeKind::member_expression,
                                     emslc::make_payload(emslc::Member{emslc::make_identifier("v"), "x"}), {});
      s.consequence = emslc::make_node(NodeKind::block, emslc::make_payload(emslc::Block{}), {});
      const emslc::NodePtr node = emslc::make_node(NodeKind::if_statement, emslc::make_payload(std::move(s)), {});
      EXPECT("if (bool(v.x))", m::emit_node(c, *node) == "if (bool(v.x)) {\n}");
      emslc::Call call;
      call.callee = emslc::make_identifier("texture");
      call.arguments.push_back(emslc::make_identifier("t"));
      const emslc::NodePtr one = emslc::make_node(NodeKind::call_expression, emslc::make_payload(std::move(call)), {});
      EXPECT("texture(t) is a plain call: a built-in keeps its name", m::emit_node(c, *one) == "texture(t)");
    }
    emslc::NodePtr big = emslc::make_node(NodeKind::double_literal, emslc::make_payload(1e300), {});
    EXPECT("a double out of the float range is a comment", m::emit_node(c, *big) == "/* float out of range */");
    emslc::NodePtr d = emslc::make_node(NodeKind::double_literal, emslc::make_payload(0.1), {});
    EXPECT("a double is written as a float", m::emit_node(c, *d) == "0.1");
    // A called function without a body that is no built-in (as the parser's recovery leaves one);
    // a bodiless declaration beside a definition of the name is none.
    const mt::Typed t = mt::typed(
        "float helper(float x) { return x; }\nfloat twice(float x) { return x; }\nfloat twice(float2 x) { return x.x; }\n"
        "stage compute main() {\n  float y = helper(1.0) + twice(1.0) + sin(1.0);\n}\n");
    for (const char* bodiless : {"helper", "twice"})
      const_cast<emslc::Node*>(mt::declaration(t, bodiless))->as<emslc::FunctionDefinition>().body.reset();
    m::Context k = mt::context_for(t, "compute");
    const m::CalledFunctions called = m::called_functions(k, mt::declaration(t, "main")->as<emslc::StageFunction>().body.get(), false);
    EXPECT("bodiless functions get no definition",
           called.functions.size() == 1 && called.functions[0]->as<emslc::FunctionDefinition>().parameters[0]->as<emslc::Variable>().type == "float2");
    EXPECT("helper alone is a problem, at its declaration:" + problems_text(k.problems),
           k.problems.size() == 1 && k.problems[0].what == "`helper` is called but has no body" && k.problems[0].line == 1);
    EXPECT("emit_function of a bodiless function writes nothing", m::emit_function(k, *called.functions[0]).size() > 0 &&
                                                                      m::emit_function(k, *mt::declaration(t, "helper")).empty());
  });

  vorn::test::register_test("zede.msl.text", "native run", [] {
    // Small functions emitted by emit_function, compiled with the stub's bodies, wrapped, linked
    // to a driver and run in a child process, against the reference values.
    namespace zt = vorn::render::backend::zede_testing;
    const std::string source = std::string(emslc::msl_prelude()) +
        "float p_mod(float x, float y) { return mod(x, y); }\n"
        "int p_lsb(uint x) { return findLSB(x); }\nint p_msb(uint x) { return findMSB(x); }\n"
        "int p_msb_signed(int x) { return findMSB(x); }\nint p_lsb_signed(int x) { return findLSB(x); }\n"
        "int p_count(uint x) { return bitCount(x); }\n"
        "uint p_float_bits(float x) { return floatBitsToUint(x); }\nint p_float_int_bits(float x) { return floatBitsToInt(x); }\n"
        "float p_uint_float(uint x) { return uintBitsToFloat(x); }\nfloat p_int_float(int x) { return intBitsToFloat(x); }\n"
        "bool p_check_flag(uint f, uint w) { return check_flag(f, w); }\n"
        "bool p_instance_overrides(uint f, uint b) { return instance_overrides(f, b); }\n"
        "uint p_bit_extract(uint v, int o, int b) { return bit_extract(v, o, b); }\n"
        "uint p_bit_insert(uint v, uint i, int o, int b) { return bit_insert(v, i, o, b); }\n"
        "uint p_bit_reverse(uint v) { return bit_reverse(v); }\n";
    const mt::Typed t = mt::typed(source);
    m::Context c = mt::context_for(t, "compute");
    std::vector<std::string> probes;
    for (const emslc::NodePtr& d : t.declarations())
      if (d->kind == NodeKind::function_definition && d->as<emslc::FunctionDefinition>().name.starts_with("p_"))
        probes.push_back(d->as<emslc::FunctionDefinition>().name);
    const m::CalledFunctions called = m::functions_reached_from(c, probes);
    const std::string text = m::emit_prototypes(c, called) + m::emit_definitions(c, called);
    EXPECT("no problem:" + problems_text(c.problems), c.problems.empty());
    // One extern "C" wrapper per probe; booleans come back as words.
    auto c_type = [](const std::string& zede) { return zede == "uint" || zede == "bool" ? std::string("uint") : zede; };
    std::string wrappers, declarations;
    for (const Node* node : called.functions) {
      const emslc::FunctionDefinition& f = node->as<emslc::FunctionDefinition>();
      if (!f.name.starts_with("p_")) continue;
      std::string params, args, host;
      for (size_t i = 0; i < f.parameters.size(); ++i) {
        const std::string type = c_type(f.parameters[i]->as<emslc::Variable>().type);
        params += (i ? ", " : "") + type + " a" + std::to_string(i);
        args += (i ? ", " : "") + std::string("a") + std::to_string(i);
        host += (i ? ", " : "") + std::string(type == "uint" ? "unsigned" : type.c_str());
      }
      const std::string ret = c_type(f.return_type);
      wrappers += "extern \"C\" " + ret + " w_" + f.name + "(" + params + ") { return " + f.name + "(" + args + ")" +
                  (f.return_type == "bool" ? " ? 1u : 0u" : "") + "; }\n";
      declarations += "extern \"C\" " + std::string(ret == "uint" ? "unsigned" : ret.c_str()) + " w_" + f.name + "(" +
                      host + ");\n";
    }
    // Calls and their reference values, as words.
    struct Call {
      std::string what, call;
      uint32_t want;
    };
    auto bits = [](float f) {
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return u;
    };
    std::vector<Call> calls{
        {"mod(-1, 3)", "p_mod(-1.0f, 3.0f)", bits(2.0f)},
        {"mod(5.5, 2)", "p_mod(5.5f, 2.0f)", bits(1.5f)},
        {"mod(4, -3)", "p_mod(4.0f, -3.0f)", bits(-2.0f)},
        {"findLSB(0)", "p_lsb(0u)", 0xFFFFFFFFu},
        {"findLSB(8)", "p_lsb(8u)", 3u},
        {"findLSB(0x80000000)", "p_lsb(0x80000000u)", 31u},
        {"findLSB(-4)", "p_lsb_signed(-4)", 2u},
        {"findMSB(0)", "p_msb(0u)", 0xFFFFFFFFu},
        {"findMSB(1)", "p_msb(1u)", 0u},
        {"findMSB(8)", "p_msb(8u)", 3u},
        {"findMSB(0xFFFFFFFF)", "p_msb(0xFFFFFFFFu)", 31u},
        {"findMSB(-1) signed", "p_msb_signed(-1)", 0xFFFFFFFFu},
        {"findMSB(-2) signed", "p_msb_signed(-2)", 0u},
        {"findMSB(0x100) signed", "p_msb_signed(0x100)", 8u},
        {"bitCount(0xF0F0)", "p_count(0xF0F0u)", 8u},
        {"bitCount(0)", "p_count(0u)", 0u},
        {"floatBitsToUint(1.0)", "p_float_bits(1.0f)", 0x3F800000u},
        {"floatBitsToInt(-2.0)", "p_float_int_bits(-2.0f)", 0xC0000000u},
        {"uintBitsToFloat", "p_uint_float(0x40490FDBu)", 0x40490FDBu},
        {"intBitsToFloat", "p_int_float(-1082130432)", 0xBF800000u},
    };
    for (const zt::GlzedeProbe& p : zt::glzede_probes()) {
      std::string rest = p.rest;
      if (rest.starts_with(", ")) rest = rest.substr(2);
      char first[16];
      std::snprintf(first, sizeof first, "0x%08Xu", p.first);
      calls.push_back({p.what, std::string("p_") + p.function + "(" + first + (rest.empty() ? "" : ", ") + rest + ")",
                       p.expected});
    }
    std::string driver = "#include <cstdio>\n#include <cstring>\n" + declarations +
                         "template <class T> unsigned word(T v) { unsigned u; std::memcpy(&u, &v, 4); return u; }\n"
                         "int main() {\n";
    for (const Call& k : calls) driver += "  std::printf(\"%u\\n\", word(w_" + k.call + "));\n";
    driver += "  return 0;\n}\n";
    std::string missing;
    const mt::NativeRun run = mt::run_native(text, wrappers, driver, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "native run", missing.c_str());
      return;
    }
    EXPECT("the program runs: " + run.failure + "\n" + text + wrappers, run.ran);
    if (!run.ran) return;
    std::istringstream lines(run.output);
    for (const Call& k : calls) {
      unsigned long got = 0;
      const bool read = static_cast<bool>(lines >> got);
      EXPECT(k.what + " = " + std::to_string(k.want) + ", got " + (read ? std::to_string(got) : "nothing"),
             read && got == k.want);
    }
  });

  vorn::test::register_test("zede.msl.text", "nesting at the parser's cap", [] {
    // The emitter recurses once per node: the deepest tree the parser builds emits on a worker thread.
    const emslc::testing::NestedTrees trees = emslc::testing::nested_trees();
    std::string unary_text, binary_text;
    std::thread worker([&] {
      m::Context e;
      unary_text = m::emit_node(e, *trees.unary);
      binary_text = m::emit_node(e, *trees.binary);
    });
    worker.join();
    EXPECT("the unary chain is written whole", emslc::testing::unary_chain_whole(unary_text));
    EXPECT("the binary chain is written whole", emslc::testing::binary_chain_whole(binary_text));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_msl_text);

}}  // namespace VORN_UNIT
