// WGSL text of function bodies and functions: golden texts for statements,
// expressions, calls and function emission, each also wrapped into a small
// compute or fragment module and validated (Node.js with the npm packages of
// tools/wgsl-check; without them the validating cases skip). Error cases give
// their message and source line.

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/wgsl/emslc.wgsl.emit.h"
#include "shader_compiler/wgsl/emslc.wgsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.wgsl.text");

namespace {

namespace w = emslc::wgsl;
namespace wt = emslc::wgsl::testing;

// One case: a module whose function `f` (or stage function `main`) is emitted and compared.
struct TextCase {
  const char* name;
  std::string source;
  std::string want;           // the focus's text
  std::string wrapper = {};   // WGSL the wrapped module needs before the functions
  std::string stage = "compute";
  std::string entry_head = {};  // for a stage body: the WGSL head of the entry
  std::string entry_locals = {};  // declared by the test at the top of the entry ("output")
  std::function<void(emslc::WgslEmitter&)> setup = {};
};

struct Emitted {
  std::string focus, module;
  std::vector<emslc::EmitProblem> errors;
};

constexpr const char* kNanFunction = "fn _zede_nan() -> f32 { let z = 0.0; return z / z; }\n";

// Emits every function of the module; a stage body becomes the wrapped module's entry.
Emitted emit(const TextCase& c) {
  Emitted out;
  const wt::Typed t = wt::typed(c.source);
  emslc::WgslEmitter e = wt::emitter_for(t, c.stage);
  e.local_size_x = "8", e.local_size_y = "8", e.local_size_z = "1";
  if (c.setup) c.setup(e);
  std::string functions;
  for (const emslc::NodePtr& d : t.declarations()) {
    if (d->kind == emslc::NodeKind::function_definition) {
      std::string text = w::emit_function(e, *d);
      if (d->as<emslc::FunctionDefinition>().name == "f") out.focus = text;
      functions += text;
    } else if (d->kind == emslc::NodeKind::stage_function) {
      const emslc::StageFunction& s = d->as<emslc::StageFunction>();
      e.indent = 0, e.in_entry = 1;
      e.writes_frag_depth = s.stage == "fragment" && emslc::uses_frag_depth(s.body.get());
      std::string body = w::emit_node(e, *s.body);
      e.in_entry = 0;
      out.focus = body;
      if (!c.entry_head.empty()) functions += c.entry_head + " {" + c.entry_locals + body.substr(1) + "\n";
    }
  }
  if (c.entry_head.empty()) functions += "@compute @workgroup_size(1) fn vn_main() {}\n";
  out.module = c.wrapper + e.hoisted + (e.uses_nan ? kNanFunction : "") + functions;
  out.errors = e.errors;
  return out;
}

void run_cases(const char* what, const std::vector<TextCase>& cases) {
  std::vector<std::string> modules;
  for (const TextCase& c : cases) {
    Emitted e = emit(c);
    EXPECT(std::string(c.name) + ":\n--- got\n" + e.focus + "\n--- want\n" + c.want, e.focus == c.want);
    for (const emslc::EmitProblem& p : e.errors) EXPECT(std::string(c.name) + " has no error: " + p.what, false);
    modules.push_back(e.module);
  }
  std::string missing;
  const std::vector<wt::Verdict> verdicts = wt::validate(modules, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, what, missing.c_str());
    return;
  }
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT(std::string(cases[i].name) + " validates: " + verdicts[i].message + "\n" + modules[i], verdicts[i].passed);
}

void register_zede_wgsl_text() {
  vorn::test::register_test("zede.wgsl.text", "statements", [] {
    run_cases("statements", {
        {"conditions", "float f(int x, float2 a, float2 b, int n) {\n  if (x) { return 1.0; }\n"
                       "  if (a == b) { return 2.0; } else if (a.x < b.y) { return 3.0; }\n"
                       "  while (n) { n--; }\n  for (int i = 0; i < 4; i++) { x += i; }\n  return 0.0;\n}",
         "fn f(x: i32, a: vec2f, b: vec2f, n: i32) -> f32 {\n    var _mut_x = x;\n    var _mut_n = n;\n"
         "    if ((_mut_x) != 0) {\n        return 1.0;\n    }\n    if (all(a == b)) {\n        return 2.0;\n"
         "    } else if (a.x < b.y) {\n        return 3.0;\n    }\n    while ((_mut_n) != 0) {\n        _mut_n--;\n"
         "    }\n    for (var i : i32 = 0; i < 4; i++) {\n        _mut_x += i;\n    }\n    return 0.0;\n}\n\n"},
        {"assignments", "void f(float4 v, float2 d, float a, float b, float c) {\n  a = b = c;\n  v.xy = v.yx;\n"
                        "  v.xy += d;\n  v.rg *= 2.0;\n  float x = 1.0;\n  x++;\n  int k = 0;\n  k--;\n}",
         "fn f(v: vec4f, d: vec2f, a: f32, b: f32, c: f32) {\n    var _mut_v = v;\n    var _mut_a = a;\n"
         "    var _mut_b = b;\n    _mut_b = c;\n    _mut_a = _mut_b;\n    let _zede_t0 = _mut_v.yx;\n"
         "    _mut_v.x = _zede_t0.x;\n    _mut_v.y = _zede_t0.y;\n    let _zede_t1 = d;\n    _mut_v.x += _zede_t1.x;\n"
         "    _mut_v.y += _zede_t1.y;\n    let _zede_t2 = 2.0;\n    _mut_v.x *= _zede_t2;\n    _mut_v.y *= _zede_t2;\n"
         "    var x : f32 = 1.0;\n    x += 1.0;\n    var k : i32 = 0;\n    k--;\n}\n\n"},
        {"declarations and struct values",
         "struct S { float a, int b };\nS f(uint u, float x) {\n  int i = u;\n  uint w = 3;\n  float loop = x;\n"
         "  loop = loop + 1.0;\n  float output = loop;\n  float _ret = output;\n  S s = S{ a = x; b = 2; };\n"
         "  bool same = float2(x, x) == float2(1.0, 2.0);\n  return S{ a = _ret; b = i; };\n}",
         "fn f(u: u32, x: f32) -> S {\n    var i : i32 = i32(u);\n    var w : u32 = 3;\n    var loop_ : f32 = x;\n"
         "    loop_ = (loop_ + 1.0);\n    var output_ : f32 = loop_;\n    var _ret_ : f32 = output_;\n"
         "    var s : S;\n    s.a = x;\n    s.b = 2;\n    var same : bool = all((vec2f(x, x) == vec2f(1.0, 2.0)));\n"
         "    var _ret : S;\n    _ret.a = _ret_;\n    _ret.b = i;\n    return _ret;\n}\n\n",
         "struct S { a: f32, b: i32 }\n"},
        {"signed vectors declared from unsigned ones",
         "void f(uint u) {\n  int2 a = uint2(u);\n  int3 b = uint3(u);\n  int4 c = uint4(u);\n}",
         "fn f(u: u32) {\n    var a : vec2i = vec2i(vec2u(u));\n    var b : vec3i = vec3i(vec3u(u));\n"
         "    var c : vec4i = vec4i(vec4u(u));\n}\n\n"},
        {"workgroup variable", "stage compute main() {\n  #shared float4 cache[64];\n  cache[0] = float4(1.0);\n"
                               "  barrier();\n  return;\n}",
         "{\n    // (workgroup var above) \n    cache[0] = vec4f(1.0);\n    workgroupBarrier();\n    return;\n}", {},
         "compute", "@compute @workgroup_size(8, 8, 1) fn main()"},
    });
  });

  vorn::test::register_test("zede.wgsl.text", "entry returns", [] {
    // A bare return in the entry hands back the output struct whenever the entry has one.
    run_cases("entry returns", {
        {"vertex", "stage vertex main() {\n  if (stage.vertex_index == 0) { stage.pos = float4(0.0); return; }\n"
                   "  stage.pos = float4(1.0);\n  return;\n}",
         "{\n    if (input._vertex_index == 0) {\n        output._sv_pos = vec4f(0.0);\n        return output;\n    }\n"
         "    output._sv_pos = vec4f(1.0);\n    return output;\n}",
         "struct In { @builtin(vertex_index) _vertex_index: u32 }\n"
         "struct Out { @builtin(position) _sv_pos: vec4f }\n",
         "vertex", "@vertex fn main(input: In) -> Out", "\n    var output: Out;"},
        {"depth-only fragment", "stage fragment main() {\n  stage.frag_depth = 0.5;\n  return;\n}",
         "{\n    output.depth = 0.5;\n    return output;\n}", "struct Out { @builtin(frag_depth) depth: f32 }\n",
         "fragment", "@fragment fn main() -> Out", "\n    var output: Out;"},
        {"compute", "stage compute main() {\n  uint3 g = stage.global_id;\n  uint3 s = stage.group_size;\n  return;\n}",
         "{\n    var g : vec3u = _global_id;\n    var s : vec3u = vec3u(8u, 8u, 1u);\n    return;\n}",
         "var<private> _global_id: vec3u;\n", "compute", "@compute @workgroup_size(8, 8, 1) fn main()"},
    });
  });

  vorn::test::register_test("zede.wgsl.text", "expressions", [] {
    run_cases("expressions", {
        {"conversions", "void f(int a, int b, int3 c, uint u, uint3 v, float2 p, float2 q, bool k) {\n"
                        "  int x = a << b;\n  int3 y = c << c;\n  uint z = u << u;\n  uint s = u + a;\n"
                        "  uint3 t = a * v;\n  y = c >> b;\n  bool m = (p == q) && k;\n  float w = k ? 1.0 : 2.0;\n}",
         "fn f(a: i32, b: i32, c: vec3i, u: u32, v: vec3u, p: vec2f, q: vec2f, k: bool) {\n"
         "    var x : i32 = (a << u32(b));\n    var y : vec3i = (c << vec3u(c));\n    var z : u32 = (u << u);\n"
         "    var s : u32 = (u + u32(a));\n    var t : vec3u = (u32(a) * v);\n    y = (c >> vec3u(u32(b)));\n"
         "    var m : bool = (all((p == q)) && k);\n    var w : f32 = select(2.0, 1.0, k);\n}\n\n"},
        {"unary operators and literals", "void f(float a, int i) {\n  float x = -(-a);\n  x = - -a;\n"
                                         "  int j = ~(-i);\n  j = -(-1);\n  x = -(-2.5);\n  uint u = 7u;\n"
                                         "  x = 0.0000001;\n  x = nan;\n  bool t = !true;\n}",
         "fn f(a: f32, i: i32) {\n    var x : f32 = -(-a);\n    x = -(-a);\n    var j : i32 = ~(-i);\n"
         "    j = -(-1);\n    x = -(-2.5);\n    var u : u32 = 7u;\n    x = 1e-7;\n"
         "    x = _zede_nan();\n    var t : bool = !true;\n}\n\n"},
        {"swizzles and members", "struct L { float4 color };\nvoid f(float4 v, L l) {\n  float3 c = v.rgb;\n"
                                 "  float r = l.color.r;\n  float g = v.g;\n}",
         "fn f(v: vec4f, l: L) {\n    var c : vec3f = v.xyz;\n    var r : f32 = l.color.x;\n    var g : f32 = v.y;\n}\n\n",
         "struct L { color: vec4f }\n"},
    });
  });

  vorn::test::register_test("zede.wgsl.text", "calls", [] {
    run_cases("calls", {
        {"built-ins", "void f(float a, float b, float3 v, float3 d, int i, uint u, bool k, bool3 s, mat4 m) {\n"
                      "  float x = mod(a, b);\n  float3 y = mod(v, d);\n  y = mod(v, b);\n"
                      "  int3 bits = floatBitsToInt(v);\n  uint ub = floatBitsToUint(a);\n  float back = intBitsToFloat(i);\n"
                      "  x = roundEven(a);\n  bool3 lt = lessThan(v, d);\n  y = mix(v, d, s);\n  x = mix(a, b, k);\n"
                      "  bool n = isnan(a);\n  n = isinf(a);\n  y = max(v, 0.0);\n  y = clamp(v, 0.0, 1.0);\n"
                      "  y = float3(i, 0.5, u);\n  y = float3(a, b, a);\n  x = atan(a, b);\n  x = inversesqrt(a);\n"
                      "  mat3 n3 = mat3(m);\n  mat4 m4 = mat4(n3);\n  uint e = bit_extract(u, 2, 3);\n"
                      "  e = bit_insert(u, e, 1, 2);\n  e = bit_reverse(u);\n  int c = bitCount(i);\n}",
         "fn f(a: f32, b: f32, v: vec3f, d: vec3f, i: i32, u: u32, k: bool, s: vec3<bool>, m: mat4x4f) {\n"
         "    var x : f32 = (a - b * floor(a / b));\n    var y : vec3f = (v - d * floor(v / d));\n"
         "    y = (v - b * floor(v / b));\n    var bits : vec3i = bitcast<vec3<i32>>(v);\n"
         "    var ub : u32 = bitcast<u32>(a);\n    var back : f32 = bitcast<f32>(i);\n    x = round(a);\n"
         "    var lt : vec3<bool> = (v < d);\n    y = select(v, d, s);\n    x = select(a, b, k);\n"
         "    var n : bool = (a != a);\n    n = (abs(a) > 3.4028234663852886e+38);\n    y = max(v, vec3f(0.0));\n"
         "    y = clamp(v, vec3f(0.0), vec3f(1.0));\n    y = vec3f(f32(i), 0.5, f32(u));\n    y = vec3f(a, b, a);\n"
         "    x = atan2(a, b);\n    x = inverseSqrt(a);\n    var n3 : mat3x3f = mat3x3f(m[0].xyz, m[1].xyz, m[2].xyz);\n"
         "    var m4 : mat4x4f = mat4x4f(vec4f(n3[0], 0.0), vec4f(n3[1], 0.0), vec4f(n3[2], 0.0), vec4f(0.0, 0.0, 0.0, 1.0));\n"
         "    var e : u32 = extractBits(u, u32(2), u32(3));\n    e = insertBits(u, e, u32(1), u32(2));\n"
         "    e = reverseBits(u);\n    var c : i32 = countOneBits(i);\n}\n\n"},
        {"textures in a fragment", "float4 f(image2D tex, image2DArray arr, image2DShadow sh, float2 uv, float3 uvw) {\n"
                                   "  float4 a = texture(tex, uv);\n  a = texture(arr, uvw);\n  a = textureLod(tex, uv, 2.0);\n"
                                   "  a = textureGather(tex, uv, 2);\n  a = textureGather(tex, uv, 7);\n"
                                   "  float d = textureCompare(sh, uv, 0.5);\n  int2 s = textureSize(tex, 0);\n"
                                   "  int3 l = textureSize(arr, 0);\n  a = texelFetch(tex, int2(1, 2), 0);\n"
                                   "  a = texelFetch(arr, int3(1, 2, 3), 0);\n  return a;\n}",
         "fn f(tex: texture_2d<f32>, tex_sampler: sampler, arr: texture_2d_array<f32>, arr_sampler: sampler, "
         "sh: texture_depth_2d, sh_sampler: sampler_comparison, uv: vec2f, uvw: vec3f) -> vec4f {\n"
         "    var a : vec4f = textureSample(tex, tex_sampler, uv);\n"
         "    a = textureSample(arr, arr_sampler, uvw.xy, i32(floor(uvw.z + 0.5)));\n"
         "    a = textureSampleLevel(tex, tex_sampler, uv, 2.0);\n    a = textureGather(2, tex, tex_sampler, uv);\n"
         "    a = textureGather(0, tex, tex_sampler, uv);\n    var d : f32 = textureSampleCompareLevel(sh, sh_sampler, uv, 0.5);\n"
         "    var s : vec2i = vec2<i32>(textureDimensions(tex, u32(0)));\n"
         "    var l : vec3i = vec3<i32>(vec2<i32>(textureDimensions(arr, u32(0))), i32(textureNumLayers(arr)));\n"
         "    a = textureLoad(tex, vec2i(1, 2), u32(0));\n    a = textureLoad(arr, vec3i(1, 2, 3).xy, vec3i(1, 2, 3).z, u32(0));\n"
         "    return a;\n}\n\n", {}, "fragment"},
        {"depth textures outside fragments", "float f(float2 uv) {\n"
                                             "  float a = texture(sh, uv);\n  a = textureLod(sh, uv, 1.0);\n  return a;\n}",
         "fn f(uv: vec2f) -> f32 {\n    var a : f32 = textureSampleLevel(sh, sh_sampler, uv, 0);\n"
         "    a = textureSampleLevel(sh, sh_sampler, uv, i32(1.0));\n    return a;\n}\n\n",
         "@group(0) @binding(0) var sh: texture_depth_2d;\n@group(0) @binding(1) var sh_sampler: sampler;\n",
         "compute", {}, {},
         [](emslc::WgslEmitter& e) { e.renames.set("Shadows.sh", {"sh", "image2DShadow", emslc::kRenameImage, {}}); }},
        {"array storage images", "void f(int3 p) {\n  float4 c = imageLoad(src, p);\n  imageStore(dst, p, c);\n}",
         "fn f(p: vec3i) {\n    var c : vec4f = textureLoad(src, p.xy, p.z);\n    textureStore(dst, p.xy, p.z, c);\n}\n\n",
         "@group(0) @binding(0) var src: texture_storage_2d_array<rgba8unorm, read>;\n"
         "@group(0) @binding(1) var dst: texture_storage_2d_array<rgba8unorm, write>;\n",
         "compute", {}, {}, [](emslc::WgslEmitter& e) {
           e.renames.set("Images.src", {"src", "imageStorageArray", emslc::kRenameImage, {}});
           e.renames.set("Images.dst", {"dst", "imageStorageArray", emslc::kRenameImage, {}});
         }},
        {"user functions", "float g(float x, ref float y) { y = x; return y; }\nfloat h(float x) { return x; }\n"
                           "float h(float2 x) { return x.x; }\nfloat4 shade(image2D tex) { return texture(tex, float2(0.5)); }\n"
                           "float f(image2D t, float a) {\n  float b = 0.0;\n  float c = g(a, b);\n"
                           "  c = h(a) + h(float2(a));\n  return shade(t).x + c;\n}",
         "fn f(t: texture_2d<f32>, t_sampler: sampler, a: f32) -> f32 {\n    var b : f32 = 0.0;\n"
         "    var c : f32 = g(a, &b);\n    c = (h_float(a) + h_float2(vec2f(a)));\n"
         "    return (shade(t, t_sampler).x + c);\n}\n\n"},
    });
  });

  vorn::test::register_test("zede.wgsl.text", "functions", [] {
    run_cases("functions", {
        {"mutable copies and reserved names", "float f(float x, float k, float type, float loop) {\n"
                                              "  x = k;\n  type += loop;\n  return x + type;\n}",
         "fn f(x: f32, k: f32, type_: f32, loop_: f32) -> f32 {\n    var _mut_x = x;\n    var _mut_type = type_;\n"
         "    _mut_x = k;\n    _mut_type += loop_;\n    return (_mut_x + _mut_type);\n}\n\n"},
        {"pointer parameters", "void f(ref float p, ref int type, float v) {\n  p = v;\n  p += 1.0;\n  type++;\n"
                               "  float w = p * 2.0;\n}",
         "fn f(p: ptr<function, f32>, type_: ptr<function, i32>, v: f32) {\n    *p = v;\n    *p += 1.0;\n"
         "    (*type_)++;\n    var w : f32 = ((*p) * 2.0);\n}\n\n"},
        {"no body and void", "void f() {}", "fn f() {\n}\n\n"},
        {"input block parameters", "input Material { image2D albedo, float4 tint }\n"
                                   "float4 f(Material m, float2 uv) { return texture(m.albedo, uv) * m.tint; }",
         "fn f(m_albedo: texture_2d<f32>, m_albedo_sampler: sampler, uv: vec2f) -> vec4f {\n"
         "    return (textureSampleLevel(m_albedo, m_albedo_sampler, uv, 0.0) * material.tint);\n}\n\n",
         "struct MaterialData { tint: vec4f }\n@group(0) @binding(0) var<uniform> material: MaterialData;\n",
         "compute", {}, {}, [](emslc::WgslEmitter& e) { e.block_names["Material"] = "material"; }},
    });
  });

  vorn::test::register_test("zede.wgsl.text", "floored mod", [] {
    // Written in place for scalars and vectors; the floored form gives mod(-1, 3) = 2.
    run_cases("floored mod", {
        {"scalar and vectors", "void f(float3 v) {\n  float a = mod(-1.0, 3.0);\n  float2 b = mod(float2(-1.0), float2(3.0));\n"
                               "  float3 c = mod(v, 3.0);\n}",
         "fn f(v: vec3f) {\n    var a : f32 = (-1.0 - 3.0 * floor(-1.0 / 3.0));\n"
         "    var b : vec2f = (vec2f(-1.0) - vec2f(3.0) * floor(vec2f(-1.0) / vec2f(3.0)));\n"
         "    var c : vec3f = (v - 3.0 * floor(v / 3.0));\n}\n\n"},
    });
    // The interpreter runs the emitted forms.
    const TextCase run{"run", "stage compute main() {\n  float a = mod(-1.0, 3.0);\n  float3 v = mod(float3(-1.0, -4.0, 5.0), float3(3.0));\n"
                              "  float2 s = mod(float2(-1.0, 2.0), 3.0);\n  out_values[0] = a;\n  out_values[1] = v.x;\n"
                              "  out_values[2] = v.y;\n  out_values[3] = v.z;\n  out_values[4] = s.x;\n  out_values[5] = s.y;\n}",
                       {}, "@group(0) @binding(0) var<storage, read_write> out_values: array<f32>;\n", "compute",
                       "@compute @workgroup_size(1) fn main()"};
    const std::string text = emit(run).module;
    std::string missing, failure;
    const std::vector<float> values = wt::run_compute(text, 6, missing, failure);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "floored mod on the interpreter", missing.c_str());
      return;
    }
    const std::vector<float> want{2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    EXPECT("mod runs on the interpreter: " + failure + "\n" + text, values == want);
  });

  vorn::test::register_test("zede.wgsl.text", "errors", [] {
    // What cannot be written as valid WGSL is recorded with its line, never written silently.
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
        {"colour index not a literal", "stage fragment main() {\n  int i = 0;\n  stage.color[i] = float4(1.0);\n}",
         "fragment", "stage.color takes a non-negative integer literal index", 3},
        {"unresolved input", "stage fragment main() {\n  float4 c = input.light.color;\n}", "fragment",
         "input.light.color is not declared", 2},
        {"stage built-in in a called function", "float f() {\n  return float(stage.vertex_index);\n}", "vertex",
         "stage.vertex_index can only be used in the stage function itself", 2},
        {"atomic add", "void f(uint u) {\n  uint v = 0u;\n  uint w = atomicAdd(v, u);\n}", "compute",
         "atomicAdd needs a #shared int or uint variable (or an element of one): WGSL declares no other atomics", 3},
        {"atomic compare and swap", "void f(uint u) {\n  uint v = 0u;\n\n  uint w = atomicCompSwap(v, u, 1u);\n}",
         "compute",
         "atomicCompSwap needs a #shared int or uint variable (or an element of one): WGSL declares no other atomics",
         4},
        {"gather component not a literal",
         "float4 f(image2D t, float2 uv, int k) {\n  return textureGather(t, uv, k);\n}", "fragment",
         "the component of textureGather must be an integer literal", 2},
    };
    for (const ErrorCase& c : cases) {
      const TextCase text{c.name, c.source, {}, {}, c.stage};
      const Emitted e = emit(text);
      bool found = false;
      for (const emslc::EmitProblem& p : e.errors) found = found || (p.what == c.message && p.line == c.line);
      std::string got;
      for (const emslc::EmitProblem& p : e.errors) got += " [" + std::to_string(p.line) + "] " + p.what;
      EXPECT(std::string(c.name) + " records its error at its line; got" + got, found);
    }
    // An atomic built-in on an atomic variable with an operand too few or too many names the count
    // it takes.
    const std::pair<std::string, std::string> miscounted[] = {
        {"atomicAdd(v)", "atomicAdd takes 2 arguments"},
        {"atomicCompSwap(v, 1u)", "atomicCompSwap takes 3 arguments"},
        {"atomicLoad(v, 1u)", "atomicLoad takes 1 argument"},
    };
    for (const auto& [call, message] : miscounted) {
      TextCase text{"miscounted atomic", "void f() {\n  uint v = 0u;\n  uint w = " + call + ";\n}", {}, {}, "compute"};
      text.setup = [](emslc::WgslEmitter& e) { e.atomics["v"] = "u32"; };
      const Emitted e = emit(text);
      std::string got;
      for (const emslc::EmitProblem& p : e.errors) got += " [" + std::to_string(p.line) + "] " + p.what;
      EXPECT(call + " records `" + message + "` at its line; got" + got,
             e.errors.size() == 1 && e.errors[0].what == message && e.errors[0].line == 3);
    }
    // A node no rule writes is a comment in place and an error.
    emslc::WgslEmitter e;
    emslc::NodePtr literal = emslc::make_node(emslc::NodeKind::struct_literal,
                                              emslc::make_payload(emslc::StructLiteral{"S", {}}), {});
    EXPECT("an unsupported node is a comment", w::emit_node(e, *literal) == "/* unsupported node */");
    EXPECT("an unsupported node is an error",
           e.errors.size() == 1 && e.errors[0].what == "a struct_literal cannot be written here");
    // A struct literal returned outside a block's own statements cannot be set field by field.
    emslc::ReturnStatement r;
    r.value = emslc::make_node(emslc::NodeKind::struct_literal, emslc::make_payload(emslc::StructLiteral{"S", {}}), {});
    emslc::NodePtr ret = emslc::make_node(emslc::NodeKind::return_statement, emslc::make_payload(std::move(r)), {});
    EXPECT("a lone returned struct literal is a comment", w::emit_node(e, *ret) == "/* unsupported node */");
    EXPECT("a lone returned struct literal is an error",
           e.errors.size() == 2 && e.errors[1].what == "a struct literal can only be returned as a statement of a block");
    // A double is narrowed and marked; an out-of-range float is an error.
    emslc::NodePtr d = emslc::make_node(emslc::NodeKind::double_literal, emslc::make_payload(0.1), {});
    EXPECT("a double literal is narrowed", w::emit_node(e, *d) == "0.1/* was double */");
    emslc::NodePtr big = emslc::make_node(emslc::NodeKind::double_literal, emslc::make_payload(1e300), {});
    w::emit_node(e, *big);
    EXPECT("a double out of the float range is an error",
           e.errors.size() == 3 && e.errors[2].what == "a float literal out of range");
  });

  vorn::test::register_test("zede.wgsl.text", "nesting at the parser's cap", [] {
    // The emitter recurses once per node: the deepest tree the parser builds emits on a worker thread.
    const emslc::testing::NestedTrees trees = emslc::testing::nested_trees();
    std::string unary_text, binary_text;
    std::thread worker([&] {
      emslc::WgslEmitter e;
      unary_text = w::emit_node(e, *trees.unary);
      binary_text = w::emit_node(e, *trees.binary);
    });
    worker.join();
    EXPECT("the unary chain is written whole", emslc::testing::unary_chain_whole(unary_text));
    EXPECT("the binary chain is written whole", emslc::testing::binary_chain_whole(binary_text));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_wgsl_text);

}}  // namespace VORN_UNIT
