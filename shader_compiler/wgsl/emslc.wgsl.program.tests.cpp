// WGSL stage modules and the "wgsl" target: the location tables of the vertex
// and fragment wrappers, the compute entry, a whole module per stage kind, the
// stage-field errors; every fixture module validated, each vertex and fragment
// pair built into a render pipeline, the bind groups set against the records;
// the records of a target, serial and parallel alike; and `vorn --zede -t wgsl`.

#include <set>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.driver.testing.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/wgsl/emslc.wgsl.program.h"
#include "shader_compiler/wgsl/emslc.wgsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.wgsl");

namespace {

namespace w = emslc::wgsl;
namespace wt = emslc::wgsl::testing;

constexpr const char* kOverrides =
    "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n";

struct Wrapped {
  emslc::WgslEmitter e;
  w::WgslEntry entry;
  w::ModuleText module;
};

// The module of stage function `name`, with the entry pieces its wrapper filled.
Wrapped wrap(const wt::Typed& t, const char* name, bool instanced = false) {
  Wrapped out;
  out.e = wt::emitter_for(t, "");
  out.e.instanced = instanced;
  const emslc::Node* f = wt::declaration(t, name);
  if (!f) return out;
  out.module = w::emit_module(out.e, *f);
  emslc::WgslEmitter again = wt::emitter_for(t, "");
  again.instanced = instanced;
  (void)w::emit_module(again, *f);  // the set-up the wrappers read
  const emslc::StageFunction& s = f->as<emslc::StageFunction>();
  if (s.stage == "vertex") w::vertex_wrapper(again, s, out.entry);
  else if (s.stage == "fragment") w::fragment_wrapper(again, s, out.entry);
  else if (s.stage == "compute") w::compute_wrapper(again, s, out.entry);
  return out;
}

// The fixture of the whole-module checks: a vertex and fragment pair of an instanced
// material, a compute function, and an fx function the target skips.
constexpr const char* kFixture =
    "#material #instanced input Material { float4 color, image2D albedo, float rough, mat4 xf }\n"
    "#view input View { mat4 view_proj, float3 eye }\n"
    "#draw input Draw { mat4 world }\n"
    "#buffer #global input InstanceMap { uint4 data_index }\n"
    "#material input Extra { #format=rgba16f #writeonly imageStorage out_tex, imageSampler smp, image2DShadow depth }\n"
    "#buffer input Particles { float4 pos }\n"
    "struct Light { float3 dir, float weights[4] };\n"
    "const float K = 2.0;\n"
    "float shade(float x) { return x * K; }\n"
    "float shade(float2 x) { return x.x * K; }\n"
    "stage vertex vs(input { View view, Draw draw, Material mat }, vertex in { float3 pos, #4 mat4 inst_xf, uint id },\n"
    "                fragment out { float2 uv, uint flags, mat3 basis }) {\n"
    "  stage.pos = input.view.view_proj * input.draw.world * in.inst_xf * float4(in.pos, 1.0);\n"
    "  out.uv = float2(shade(1.0), shade(float2(input.mat.rough)));\n"
    "  out.flags = in.id;\n"
    "  out.basis = mat3(float3(1.0), float3(0.0), float3(0.0));\n"
    "}\n"
    "stage fragment fs(input { Material mat, Extra ex }, fragment in { float2 uv, uint flags, mat3 basis }) {\n"
    "  Material m = input.mat;\n"
    "  stage.color[0] = input.mat.color * texture(input.mat.albedo, in.uv) * m.rough + float4(in.basis[0], 1.0);\n"
    "  if (in.flags == 0u) { stage.frag_depth = 0.5; return; }\n"
    "  if (in.uv.x < 0.0) { discard; }\n"
    "}\n"
    "#local_x=64 stage compute cs(input { Particles parts }) {\n"
    "  #shared float cache[64];\n"
    "  cache[stage.local_index] = input.parts.pos.x;\n"
    "}\n"
    "stage fx post() { }\n";

// Every built-in function of the language, called as its catalogue types it.
constexpr const char* kEveryBuiltin =
    "#local_x=1 stage compute c() {\n"
    "  float x = 0.5;\n"
    "  float2 v2 = float2(0.5, 0.25);\n"
    "  float3 v = float3(0.5, 0.25, 1.0);\n"
    "  float4 v4 = float4(0.5, 0.25, 1.0, 2.0);\n"
    "  int i = 3;\n"
    "  uint u = 5u;\n"
    "  mat3 m3 = mat3(v, v, v);\n"
    "  mat4 m4 = mat4(v4, v4, v4, v4);\n"
    "  float a = abs(x) + sign(x) + floor(x) + ceil(x) + round(x) + roundEven(x) + trunc(x) + fract(x) + sqrt(x) +\n"
    "            inversesqrt(x) + exp(x) + exp2(x) + log(x) + log2(x) + sin(x) + cos(x) + tan(x) + asin(x) + acos(x) +\n"
    "            atan(x) + atan(x, x) + atan2(x, x) + sinh(x) + cosh(x) + tanh(x) + pow(x, x) + mod(x, x) + min(x, x) +\n"
    "            max(x, x) + clamp(x, 0.0, 1.0) + mix(x, x, 0.5) + step(x, x) + smoothstep(0.0, 1.0, x) + saturate(x);\n"
    "  float b = length(v) + distance(v, v) + dot(v, v) + determinant(m3) + determinant(m4);\n"
    "  float3 c3 = cross(v, v) + normalize(v) + reflect(v, v) + refract(v, v, 0.5) + faceforward(v, v, v);\n"
    "  mat3 t = transpose(m3) * inverse(m3);\n"
    "  mat4 t4 = inverse(m4);\n"
    "  bool q = isnan(x) || isinf(x) || any(lessThan(v4, v4)) || all(greaterThanEqual(v4, v4));\n"
    "  int bits = bitCount(i) + findLSB(i) + findMSB(u) + floatBitsToInt(x);\n"
    "  uint pk = packUnorm4x8(v4) + packSnorm4x8(v4) + packHalf2x16(v2) + floatBitsToUint(x);\n"
    "  float4 up = unpackUnorm4x8(pk) + unpackSnorm4x8(pk) + float4(unpackHalf2x16(pk), 0.0, 0.0);\n"
    "  float bf = intBitsToFloat(i) + uintBitsToFloat(u);\n"
    "  int ab = abs(i) + sign(i) + min(i, 2) + max(i, 2) + clamp(i, 0, 4);\n"
    "  uint ub = min(u, 2u) + max(u, 2u) + clamp(u, 0u, 4u);\n"
    "}\n"
    "stage fragment f(fragment in { float2 uv }) {\n"
    "  float d = dFdx(in.uv.x) + dFdy(in.uv.y) + fwidth(in.uv.x);\n"
    "  stage.color[0] = float4(d);\n"
    "}\n";

void register_zede_wgsl_program() {
  vorn::test::register_test("zede.wgsl", "compute and vertex entry wrappers", [] {
    const wt::Typed t = wt::typed(
        "#local_x=64 stage compute c() { }\n"
        "stage compute d() { }\n"
        "stage vertex v(vertex in { float a, #5 float2 b, float3 c, #8 mat4 m, int k },\n"
        "               fragment out { #flat float4 f, float2 uv, mat4 o, int n, #noperspective float l }) { }\n"
        "stage vertex bare() { }\n"
        "stage compute loop() { }\n");
    const Wrapped c = wrap(t, "c");
    EXPECT("the work-group size: " + c.entry.attribute,
           c.entry.attribute == "@compute @workgroup_size(64, 1, 1)\n" &&
               wrap(t, "d").entry.attribute == "@compute @workgroup_size(1, 1, 1)\n" &&
               c.entry.parameters ==
                   "@builtin(global_invocation_id) _global_id: vec3u,\n"
                   "    @builtin(local_invocation_id) _local_id: vec3u,\n"
                   "    @builtin(workgroup_id) _group_id: vec3u,\n"
                   "    @builtin(local_invocation_index) _local_index: u32,\n"
                   "    @builtin(num_workgroups) _group_count: vec3u" &&
               c.entry.stage_structs.empty() && c.entry.output_type.empty());
    const Wrapped v = wrap(t, "v");
    const std::string structs =
        "struct VSInput {\n"
        "    @location(0) a : f32,\n"
        "    @location(5) b : vec2f,\n"
        "    @location(6) c : vec3f,\n"
        "    @location(8) m_row0 : vec4f,\n"
        "    @location(9) m_row1 : vec4f,\n"
        "    @location(10) m_row2 : vec4f,\n"
        "    @location(11) m_row3 : vec4f,\n"
        "    @location(12) k : i32,\n"
        "    @builtin(vertex_index) _vertex_index : u32,\n"
        "    @builtin(instance_index) _instance_index : u32,\n"
        "}\n\n"
        "struct VSOutput {\n"
        "    @builtin(position) _sv_pos : vec4f,\n"
        "    @interpolate(flat) @location(1) f : vec4f,\n"
        "    @location(2) uv : vec2f,\n"
        "    @location(3) o_row0 : vec4f,\n"
        "    @location(4) o_row1 : vec4f,\n"
        "    @location(5) o_row2 : vec4f,\n"
        "    @location(6) o_row3 : vec4f,\n"
        "    @interpolate(flat) @location(7) n : i32,\n"
        "    @interpolate(linear, center) @location(8) l : f32,\n"
        "    @interpolate(flat) @location(0) _instance : vec2<u32>,\n"
        "}\n\n";
    EXPECT("the vertex location tables:\n" + v.entry.stage_structs,
           v.entry.stage_structs == structs && v.entry.attribute == "@vertex\n" &&
               v.entry.parameters == "input: VSInput" && v.entry.return_suffix == " -> VSOutput" &&
               v.entry.matrix_inputs.size() == 1 && v.entry.matrix_outputs.size() == 1);
    EXPECT("the matrix input rebuilt from its columns, the output set by column before the return:\n" + v.module.code,
           v.module.code.find("    var m : mat4x4f = mat4x4f(input.m_row0, input.m_row1, input.m_row2, input.m_row3);\n") !=
                   std::string::npos &&
               v.module.code.find("output.o_row3 = _zede_out_o[3]; return output;\n}") != std::string::npos);
    const auto records = w::compile_wgsl(*t.parsed.module, "wgsl", false, false, false);
    EXPECT("a reserved entry name is escaped, the record keeps the source name",
           records.size() == 5 && records[4].name == "loop" &&
               records[4].code.find("\nfn loop_(@builtin") != std::string::npos);
    const Wrapped bare = wrap(t, "bare");
    EXPECT("no stage fields: the built-ins and the instance pair:\n" + bare.entry.stage_structs,
           bare.entry.stage_structs ==
               "struct VSInput {\n    @builtin(vertex_index) _vertex_index : u32,\n"
               "    @builtin(instance_index) _instance_index : u32,\n}\n\n"
               "struct VSOutput {\n    @builtin(position) _sv_pos : vec4f,\n"
               "    @interpolate(flat) @location(0) _instance : vec2<u32>,\n}\n\n");
  });

  vorn::test::register_test("zede.wgsl", "fragment entry wrapper", [] {
    const wt::Typed t = wt::typed(
        "stage fragment f(fragment in { float2 uv, #flat float4 tint, uint id, float4 type }) {\n"
        "  stage.color[2] = in.tint; stage.color[0] = float4(in.uv, 0.0, 1.0); stage.color[2] = float4(1.0); }\n"
        "stage fragment depth() { stage.frag_depth = 0.5; }\n"
        "stage fragment none() { float x = 1.0; }\n");
    const Wrapped f = wrap(t, "f");
    EXPECT("inputs from location 1, integers flat, targets 0 and 2:\n" + f.entry.stage_structs,
           f.entry.stage_structs ==
                   "struct PSInput {\n"
                   "    @location(1) uv : vec2f,\n"
                   "    @interpolate(flat) @location(2) tint : vec4f,\n"
                   "    @interpolate(flat) @location(3) id : u32,\n"
                   "    @location(4) type_ : vec4f,\n"
                   "    @interpolate(flat) @location(0) _instance : vec2<u32>,\n"
                   "    @builtin(position) _frag_coord : vec4f,\n"
                   "    @builtin(front_facing) _front_facing : bool,\n"
                   "}\n\n"
                   "struct PSOutput {\n    @location(0) color0 : vec4f,\n    @location(2) color2 : vec4f,\n}\n\n" &&
               f.entry.return_suffix == " -> PSOutput" && f.entry.attribute == "@fragment\n");
    const Wrapped d = wrap(t, "depth");
    const Wrapped n = wrap(t, "none");
    EXPECT("a depth-only output, and none at all:\n" + d.entry.stage_structs + n.module.code,
           d.entry.stage_structs.ends_with("struct PSOutput {\n    @builtin(frag_depth) depth : f32,\n}\n\n") &&
               n.entry.output_type.empty() && n.entry.return_suffix.empty() &&
               n.module.code.ends_with("@fragment\nfn none(input: PSInput) {\n"
                                       "    _frag_coord = input._frag_coord;\n"
                                       "    _front_facing = input._front_facing;\n"
                                       "    var x : f32 = 1.0;\n}\n\n"));
  });

  vorn::test::register_test("zede.wgsl", "stage fields WGSL cannot pass are errors naming the field", [] {
    struct ErrorCase {
      const char* source;
      const char* error;
    };
    const ErrorCase cases[] = {
        {"stage vertex v(vertex in { bool on }) { }", "1: vertex input `on` is a boolean"},
        {"stage vertex v(fragment out { bool3 mask }) { }", "1: vertex output `mask` is a boolean"},
        {"stage fragment v(fragment in { float w[2] }) { }", "1: fragment input `w` is an array"},
        {"stage vertex v(vertex in { #3 float a, #2 float2 b, float c }) { }",
         "1: vertex input `c` takes location 3, which `a` holds already"},
        {"#local_x=\"8) @vertex fn x(\" stage compute v() {\n}", "1: local_x `?8? ?vertex fn x??` is not a positive decimal integer"},
        {"#local_y=0 stage compute v() { }", "1: local_y `0` is not a positive decimal integer"},
    };
    for (const ErrorCase& c : cases) {
      const wt::Typed t = wt::typed(c.source);
      const Wrapped m = wrap(t, "v");
      const std::string got = wt::problems_text(m.e);
      EXPECT(std::string(c.source) + ": " + got,
             got.starts_with(c.error) && m.module.code.find("@vertex fn x") == std::string::npos);
    }
    // The target's prelude stands ahead of the source, as in a compile: the line is the source's.
    const wt::Typed t = wt::typed(std::string(emslc::prelude_for_target("wgsl")) +
                                  "#local_x=\"8; evil\" stage compute v() { }\nstage compute w() { }\n");
    const auto records = w::compile_wgsl(*t.parsed.module, "wgsl", false, false, false);
    EXPECT("the problem is the function's error at its source line, the other function compiles: " +
               (records.empty() ? std::string() : records[0].error),
           records.size() == 2 && records[0].error.starts_with("wgsl: v: line 1: local_x `?8? evil?`") &&
               !records[1].failed());
  });

  vorn::test::register_test("zede.wgsl", "whole modules validate, pair into pipelines and bind as recorded", [] {
    const wt::Typed t = wt::typed(std::string(kOverrides) + kFixture);
    const auto records = w::compile_wgsl(*t.parsed.module, "wgsl", false, false, false);
    std::string names;
    for (const emslc::FunctionOutput& r : records) names += r.name + " ";
    EXPECT("records in order, each instanced variant behind its function, fx skipped: " + names,
           names == "vs vs.instanced fs fs.instanced cs ");
    if (records.size() != 5) return;
    for (const emslc::FunctionOutput& r : records)
      EXPECT(r.name + " compiles: " + r.error, !r.failed() && r.spirv.empty() && r.bytecode.empty());
    EXPECT("the instanced variant's metas end with instanced",
           records[1].metas.size() == 1 && records[1].metas.back().name == "instanced" &&
               !records[1].metas.back().value && records[0].metas.empty() && records[4].metas.size() == 1);
    const std::string cs =
        "diagnostic(off, derivative_uniformity);\n\n"
        "struct Light {\n  dir: vec3f,\n  weights: array<f32, 4>,\n}\n\n"
        "// from input `Particles parts`\n"
        "struct Particles {\n    pos : vec4f,\n}\n\n"
        "@group(2) @binding(0) var<storage, read> parts : array<Particles>;\n\n\n"
        "var<workgroup> cache : array<f32, 64>;\n\n"
        "const K : f32 = 2.0;\n\n"
        "@compute @workgroup_size(64, 1, 1)\n"
        "fn cs(@builtin(global_invocation_id) _global_id: vec3u,\n"
        "    @builtin(local_invocation_id) _local_id: vec3u,\n"
        "    @builtin(workgroup_id) _group_id: vec3u,\n"
        "    @builtin(local_invocation_index) _local_index: u32,\n"
        "    @builtin(num_workgroups) _group_count: vec3u) {\n"
        "    // (workgroup var above) \n"
        "    cache[_local_index] = parts[0].pos.x;\n"
        "}\n\n";
    EXPECT("the compute module:\n" + records[4].code, records[4].code == cs);
    const std::string& vsi = records[1].code;
    EXPECT("the instanced vertex entry: the instance map, the instance pair, both overloads, the resolve-free body:\n" + vsi,
           vsi.find("    let vn_instance_data_index : u32 = instance_map[input._instance_index >> 2u]"
                    ".data_index[input._instance_index & 3u];\n"
                    "    output._instance.x = input._instance_index;\n"
                    "    output._instance.y = vn_instance_data_index;\n") != std::string::npos &&
               vsi.find("// from input `InstanceMap instance_map`") != std::string::npos &&
               records[0].code.find("InstanceMap") == std::string::npos &&
               vsi.find("fn instance_overrides(") < vsi.find("fn shade_float(") &&
               vsi.find("fn shade_float(") < vsi.find("fn shade_float2(") &&
               vsi.find("fn shade_float2(") < vsi.find("@vertex\nfn vs("));
    const std::string& fsi = records[3].code;
    EXPECT("the instanced fragment entry: the resolve function before the entry, returns of the output:\n" + fsi,
           fsi.find("fn instance_resolve_Material(") < fsi.find("@fragment\nfn fs(") &&
               fsi.find("var<private> _frag_coord : vec4f;\nvar<private> _front_facing : bool;\n") != std::string::npos &&
               fsi.find("output.depth = 0.5;") != std::string::npos && fsi.ends_with("    return output;\n}\n\n"));

    std::vector<std::string> texts;
    for (const emslc::FunctionOutput& r : records) texts.push_back(r.code);
    // A fragment whose inputs the vertex outputs do not match: the pipeline must refuse the pair.
    const wt::Typed odd = wt::typed("stage fragment fs(fragment in { float2 uv, float4 extra }) { stage.color[0] = in.extra; }\n");
    const auto odd_records = w::compile_wgsl(*odd.parsed.module, "wgsl", false, false, false);
    std::string missing;
    const std::vector<wt::Verdict> verdicts = wt::validate(texts, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "whole modules", missing.c_str());
      return;
    }
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT(records[i].name + " validates: " + verdicts[i].message, verdicts[i].passed);
    for (const auto& [vs, fs] : {std::pair{0, 2}, std::pair{1, 3}}) {
      const wt::Verdict p = wt::pipeline(texts[vs], texts[fs], missing);
      EXPECT(records[vs].name + " and " + records[fs].name + " build a render pipeline: " + p.message, p.passed);
    }
    const wt::Verdict refused = wt::pipeline(texts[0], odd_records.empty() ? "" : odd_records[0].code, missing);
    EXPECT("a fragment input the vertex outputs do not match fails the pipeline: " + refused.message, !refused.passed);
    for (const emslc::FunctionOutput& r : records) {
      std::set<std::string> vars;
      for (const std::string& line : wt::reflect(r.code, missing))
        if (line.starts_with("VAR ")) vars.insert(line);
      const std::set<std::string> want = wt::record_variables(r.inputs, r.code);
      std::string shown;
      for (const std::string& v : vars) shown += "  " + v + "\n";
      EXPECT(r.name + ": the reflected bind groups are the records':\n" + shown, vars == want);
    }
  });

  vorn::test::register_test("zede.wgsl", "image arrays read by literal indices bind one image an element", [] {
    emslc::CompileRequest request;
    request.source =
        "#material input Pages { image2D pages[3], int pick }\n"
        "float4 first_page(Pages q, float2 uv) { return texture(q.pages[0], uv); }\n"
        "stage fragment literal(input { Pages p }, fragment in { float2 uv }) {\n"
        "  stage.color[0] = texture(input.p.pages[0], in.uv) + texture(input.p.pages[2], in.uv);\n}\n"
        "stage fragment computed(input { Pages p }, fragment in { float2 uv }) {\n"
        "  stage.color[0] = texture(input.p.pages[input.p.pick], in.uv);\n}\n"
        "stage fragment passed(input { Pages p }, fragment in { float2 uv }) {\n"
        "  stage.color[0] = first_page(input.p, in.uv);\n}\n";
    request.targets = {"wgsl"};
    const emslc::CompileResult result = emslc::compile_targets(request);
    EXPECT("the module compiles for wgsl", result.status == 0 && result.targets.size() == 1);
    if (result.targets.size() != 1) return;
    const emslc::TargetResult& target = result.targets[0];
    std::string skipped;
    for (const emslc::SkippedFunction& k : target.skipped) skipped += k.name + ":" + k.requirement + " ";
    EXPECT("a computed index and a block passed on whole have no form: " + skipped,
           skipped == "computed:image_arrays passed:image_arrays ");
    const emslc::FunctionOutput* literal = nullptr;
    for (const emslc::FunctionOutput& f : target.functions)
      if (f.name == "literal") literal = &f;
    EXPECT("literal indices compile", literal && !literal->failed());
    if (!literal || literal->failed()) return;
    const std::string& code = literal->code;
    EXPECT("each element a texture and sampler pair, read by its own name:\n" + code,
           code.find("@group(2) @binding(0) var p_pages_0 : texture_2d<f32>;\n"
                     "@group(2) @binding(1) var p_pages_0_sampler : sampler;\n"
                     "@group(2) @binding(2) var p_pages_1 : texture_2d<f32>;\n") != std::string::npos &&
               code.find("@group(2) @binding(5) var p_pages_2_sampler : sampler;\n") != std::string::npos &&
               code.find("textureSample(p_pages_0, p_pages_0_sampler, ") != std::string::npos &&
               code.find("textureSample(p_pages_2, p_pages_2_sampler, ") != std::string::npos);
    std::string records;
    for (const emslc::FunctionInput& in : literal->inputs) {
      auto list = in.resources.find(emslc::ResourceKind::ImageAndSampler);
      if (list == in.resources.end()) continue;
      for (const emslc::Resource& r : list->second)
        records += r.name + " " + r.target + " " + std::to_string(r.binding) + " " + std::to_string(r.array) + "\n";
    }
    EXPECT("one record an element, in element order:\n" + records,
           records == "pages p_pages_0 0 0\npages p_pages_1 2 0\npages p_pages_2 4 0\n");
    std::string missing;
    const std::vector<wt::Verdict> verdicts = wt::validate({code}, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "image arrays read by literal indices validate", missing.c_str());
      return;
    }
    EXPECT("the module validates: " + verdicts[0].message, verdicts.size() == 1 && verdicts[0].passed);
  });

  vorn::test::register_test("zede.wgsl", "the wgsl target serial and parallel", [] {
    std::string source = std::string(kOverrides) + kFixture;
    for (int i = 0; i < 8; ++i)
      source += "stage compute extra" + std::to_string(i) + "(input { Particles parts }) { float x = input.parts.pos.x * " +
                std::to_string(i) + ".0; }\n";
    const wt::Typed t = wt::typed(source);
    const auto serial = w::compile_wgsl(*t.parsed.module, "wgsl", false, false, false);
    const auto parallel = w::compile_wgsl(*t.parsed.module, "wgsl", false, false, true);
    bool same = serial.size() == parallel.size() && serial.size() == 13;
    for (size_t i = 0; same && i < serial.size(); ++i)
      same = serial[i].name == parallel[i].name && serial[i].code == parallel[i].code &&
             serial[i].error == parallel[i].error && serial[i].inputs.size() == parallel[i].inputs.size();
    EXPECT("parallel and serial records are byte-identical", same);
    EXPECT("the back end's driver entry is the wgsl row", emslc::back_end_name("wgsl") == std::string("wgsl"));
  });

  vorn::test::register_test("zede.wgsl", "every engine library's WGSL validates", [] {
    std::vector<std::string> texts, names;
    const std::string tests = std::string(vorn::test::source_root()) + "samples/render_tests/shaders/tests.zede";
    const std::string folder = vorn::render::test::builtin_source_folder();
    for (const std::string& path : {folder + "/builtin.zede", folder + "/builtin_full.zede", tests}) {
      const emslc::CompileResult result =
          emslc::compile_targets(vorn::render::test::zede_file_request(path, {"wgsl"}));
      EXPECT(path + " compiles for wgsl", result.status == 0 && result.targets.size() == 1);
      for (const emslc::TargetResult& target : result.targets) {
        for (const emslc::FunctionOutput& f : target.functions) {
          EXPECT(path + " " + f.name + " compiles: " + f.error, !f.failed());
          texts.push_back(f.code);
          names.push_back(path + " " + f.name);
        }
        // What WGSL cannot bind is left out, each function once, with its reason.
        for (const emslc::SkippedFunction& k : target.skipped)
          EXPECT(path + " skips " + k.name + " for " + k.requirement, k.requirement == "image_arrays");
      }
    }
    EXPECT("the libraries have WGSL functions: " + std::to_string(texts.size()), texts.size() > 10);
    std::string missing;
    const std::vector<wt::Verdict> verdicts = wt::validate(texts, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "engine libraries", missing.c_str());
      return;
    }
    for (size_t i = 0; i < texts.size(); ++i) EXPECT(names[i] + " validates: " + verdicts[i].message, verdicts[i].passed);
  });

  vorn::test::register_test("zede.wgsl", "forms that once gave text a target refuses", [] {
    // Each source compiles for the four targets (glslang checks GLSL and HLSL inside the
    // compile) and its WGSL validates; `wgsl` is a piece the WGSL text holds.
    struct Case {
      const char* name;
      const char* source;
      const char* wgsl;
    };
    const Case cases[] = {
        {"unary plus", "#local_x=1 stage compute c() { float a = 2.0; float b = +a; int i = -(+3); }", "(a)"},
        {"faceforward", "stage fragment f(fragment in { float3 n, float3 i }) {\n"
                        "  stage.color[0] = float4(faceforward(in.n, in.i, in.n), 1.0);\n}",
         "faceForward("},
        {"bit counts of unsigned values give int",
         "#local_x=1 stage compute c() {\n  uint u = 7u;\n  int a = bitCount(u) + findLSB(u) + findMSB(u);\n"
         "  int b = findMSB(-5) + bitCount(3);\n  uint e = bit_extract(4, 0, 2) + bit_reverse(1u);\n}",
         "i32(countOneBits(u))"},
        {"a NaN constant", "const float N = nan;\nconst float M = N * 2.0;\nconst float K = 3.0;\n"
                           "#local_x=1 stage compute c() { float x = N + M + K; }",
         "var<private> M : f32;"},
        {"a #readwrite buffer read in a vertex stage",
         "#buffer #readwrite input Data { float4 pos }\nstage vertex v(input { Data d }) { stage.pos = input.d.pos; }",
         "var<storage, read> d"},
        {"atomics on #shared values",
         "#local_x=64 stage compute c() {\n  #shared int counter;\n  #shared uint bins[4];\n"
         "  if (stage.local_index == 0u) { counter = 0; bins[0] = 0u; }\n  barrier();\n"
         "  atomicAdd(counter, 1);\n  uint old = atomicMax(bins[stage.local_index % 4u], 3u);\n"
         "  int was = atomicCompSwap(counter, 5, 6);\n  uint swapped = atomicCompSwap(bins[1], 0u, old);\n"
         "  atomicExchange(bins[2], 7u);\n  atomicMin(bins[3], 1u);\n  atomicAnd(counter, 3);\n"
         "  atomicOr(counter, 4);\n  atomicXor(counter, 1);\n  barrier();\n"
         "  int seen = counter + int(bins[1]);\n}",
         "var<workgroup> bins : array<atomic<u32>, 4>;"},
        {"every built-in", kEveryBuiltin, "dpdx("},
        {"HLSL keywords as names",
         "float inline(float typedef) { return typedef * 2.0; }\n"
         "stage fragment f() {\n  float shared = inline(1.0);\n  float vector = shared;\n  float row_major = vector;\n"
         "  float column_major = row_major;\n  float half = column_major;\n  float min16float = half;\n"
         "  stage.color[0] = float4(min16float);\n}",
         "var shared_ :"},
    };
    std::vector<std::string> texts, names;
    for (const Case& c : cases) {
      emslc::CompileRequest r;
      r.source = c.source;
      r.path = "case.zede";
      r.targets = {"glsl.450", "glsl.450.vulkan", "hlsl.sm66", "wgsl"};
      emslc::CompileResult result;
      const auto printed = emslc::testing::capture_output([&] { result = emslc::compile_targets(r); });
      std::string errors;
      for (const emslc::TargetResult& t : result.targets)
        for (const emslc::FunctionOutput& f : t.functions) {
          errors += f.error;
          if (t.target == "wgsl") {
            texts.push_back(f.code);
            names.push_back(std::string(c.name) + " " + f.name);
          }
        }
      EXPECT(std::string(c.name) + " compiles for every target: " + errors + printed.err,
             result.status == 0 && result.targets.size() == 4 && errors.empty());
      EXPECT(std::string(c.name) + " writes " + c.wgsl + ": " + (texts.empty() ? std::string() : texts.back()),
             !texts.empty() && texts.back().find(c.wgsl) != std::string::npos);
    }
    std::string missing;
    const std::vector<wt::Verdict> verdicts = wt::validate(texts, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "forms once refused", missing.c_str());
      return;
    }
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT(names[i] + " validates: " + verdicts[i].message + "\n" + texts[i], verdicts[i].passed);
  });

  vorn::test::register_test("zede.wgsl", "forms refused with their line", [] {
    struct Case {
      const char* name;
      const char* source;
      const char* message;  // in the WGSL function's error, or in a diagnostic of every target
      bool every_target;
    };
    const Case cases[] = {
        {"a #readwrite buffer written in a vertex stage",
         "#buffer #readwrite input Data { float4 pos }\nstage vertex v(input { Data d }) {\n"
         "  stage.pos = input.d.pos;\n  input.d.pos = float4(0.0);\n}",
         "wgsl: v: line 4: input `d` is written in a vertex stage, where WGSL storage buffers are read-only", false},
        {"a problem at its source line", "stage fragment f() {\n  int i = 0;\n  stage.color[i] = float4(1.0);\n}",
         "wgsl: f: line 3: stage.color takes a non-negative integer literal index", false},
        {"a constant from a module function",
         "float half_of(float x) { return x * 0.5; }\nconst float H = half_of(3.0);\n"
         "stage fragment f() { stage.color[0] = float4(H); }",
         "constant 'H' is initialised by a call of the function 'half_of'", true},
    };
    for (const Case& c : cases) {
      emslc::CompileRequest r;
      r.source = c.source;
      r.path = "case.zede";
      r.targets = {"glsl.450", "hlsl.sm66", "wgsl"};
      emslc::CompileResult result;
      emslc::testing::capture_output([&] { result = emslc::compile_targets(r); });
      bool found = result.status == 3 && result.targets.size() == 3;
      std::string got;
      for (const emslc::TargetResult& t : result.targets) {
        bool here = false;
        for (const emslc::FunctionOutput& f : t.functions) {
          got += f.error;
          here = here || f.error.starts_with(c.message);
        }
        for (const emslc::Diagnostic& d : t.diagnostics) {
          got += d.message + "\n";
          here = here || (d.message.starts_with(c.message) && d.line - t.prelude_lines == 1);
        }
        if (c.every_target || t.target == "wgsl") found = found && here;
        else found = found && !here;
      }
      EXPECT(std::string(c.name) + ": " + got, found);
    }
  });

  vorn::test::register_test("zede.wgsl", "vorn --zede writes WGSL", [] {
    vorn::test::TempDir tmp;
    const std::string dir = tmp.path;
    const emslc::testing::CommandRun run = emslc::testing::run_zede_command(
        dir, "post",
        "#local_x=8 stage compute blur() { float x = 1.0; x *= 2.0; }\n"
        "stage fragment show() { stage.color[0] = float4(1.0); }\n",
        "wgsl");
    EXPECT("the compile succeeds:\n" + run.printed, run.status == 0);
    const std::string blur = emslc::testing::read_whole_file(dir + "/dump/post.emsl.wgsl.blur.wgsl");
    const std::string show = emslc::testing::read_whole_file(dir + "/dump/post.emsl.wgsl.show.wgsl");
    EXPECT("one WGSL dump per function", blur.find("@compute @workgroup_size(8, 1, 1)\nfn blur(") != std::string::npos &&
                                             show.find("@fragment\nfn show(") != std::string::npos);
    size_t functions = 0;
    std::string error;
    const std::vector<std::string> texts =
        vorn::render::test::library_section_texts(run.library, "post", "wgsl", {"blur", "show"}, functions, error);
    EXPECT("the renderer's reader finds each function's WGSL text in the wgsl section: " + error,
           functions == 2 && texts == (std::vector<std::string>{blur, show}));

    // A function WGSL cannot express fails the target.
    const emslc::testing::CommandRun bad =
        emslc::testing::run_zede_command(dir, "bad", "stage vertex v(vertex in { bool on }) { }\n", "wgsl");
    EXPECT("a bool vertex input fails the target:\n" + bad.printed, bad.status != 0);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_wgsl_program);

}}  // namespace VORN_UNIT
