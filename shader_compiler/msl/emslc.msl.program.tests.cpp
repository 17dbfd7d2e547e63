// The "msl" target: the functions it emits (fx left out, the instanced twin and its
// metas), serial and parallel alike; goldens of the stage interfaces, entry bodies
// and signatures; the input blocks' slots, records, overrides and resolvers; what
// Metal cannot take failing its function; every fixture and engine library text
// through the clang check and the structural check, each vertex and fragment
// pair's VSOutput equal; and `vorn --zede -t msl`.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sstream>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/vorn.render.backend.zede.tests.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.driver.testing.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/msl/emslc.msl.program.h"
#include "shader_compiler/msl/emslc.msl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.msl");

namespace {

namespace m = emslc::msl;
namespace mt = emslc::msl::testing;
using emslc::FunctionOutput;

// The fixture: an instanced material read by a vertex and fragment pair, the instance
// map, a storage-image block, a storage buffer used atomically, an fx function the target
// leaves out and a compute function.
constexpr const char* kFixture =
    "#material #instanced input Material { float4 color, image2D albedo, float rough, float weights[4] }\n"
    "#view input View { mat4 view_proj, float3 eye }\n"
    "#draw input Draw { mat4 world }\n"
    "#buffer #global input InstanceMap { uint4 data_index }\n"
    "#material input Extra { #writeonly imageStorage out_tex, imageSampler smp, image2DShadow depth }\n"
    "#buffer #readwrite input Particles { float4 pos, uint hits }\n"
    "#global input Frame { float time, float weights[4], float sample }\n"
    "struct Light { float3 dir, float range };\n"
    "const float K = 2.0;\n"
    "float shade(float x) { return x * K; }\n"
    "stage vertex vs(input { Material mat, Frame frame, View view, Draw draw },\n"
    "                vertex in { float3 pos, mat4 inst_xf, uint id }, fragment out { #flat float2 uv, float4 tint }) {\n"
    "  Light l = Light{ dir = in.pos; range = 2.0; };\n"
    "  stage.pos = input.view.view_proj * input.draw.world * in.inst_xf * float4(in.pos, 1.0);\n"
    "  out.uv = float2(shade(input.frame.time), input.mat.rough + input.frame.sample + l.range);\n"
    "  out.tint = input.mat.color * input.mat.weights[2];\n"
    "}\n"
    "stage fx post() { }\n"
    "stage fragment fs(input { Material mat, Extra ex }, fragment in { #flat float2 uv, float4 tint }) {\n"
    "  Material m = input.mat;\n"
    "  stage.color[1] = in.tint * texture(input.mat.albedo, in.uv) * m.rough;\n"
    "  if (in.uv.x < 0.0) { stage.frag_depth = 0.5; return; }\n"
    "}\n"
    "#local_x=64 stage compute cs(input { Frame frame, Particles parts }) {\n"
    "  input.parts[0].pos = float4(input.frame.time) + float4(float3(stage.group_size), 0.0);\n"
    "  atomicAdd(input.parts[0].hits, 1u);\n"
    "}\n";

// Small functions beside the fixture: an empty compute and vertex function, and a block of a
// sampled and a storage image.
constexpr const char* kExtras =
    "stage compute empty() { }\n"
    "stage vertex plain(vertex in { float3 p }) { }\n"
    "#material input Mat { image2D albedo, #readwrite imageStorage dst }\n"
    "stage fragment paint(input { Mat mat }) { stage.color[0] = texture(input.mat.albedo, float2(0.5)); }\n";

// A block whose member 33 sits in the second override word, read whole by two inputs.
std::string wide_block() {
  std::string s = "#instanced input Wide { ";
  for (int i = 0; i < 34; ++i) s += std::string(i ? ", " : "") + "float f" + std::to_string(i);
  s += " }\n";
  s += "stage fragment wide(input { Wide a, Wide b }, fragment in { float2 uv }) {\n"
       "  Wide x = input.a;\n  Wide y = input.b;\n"
       "  stage.color[0] = float4(x.f0 + y.f1 + input.a.f33);\n}\n";
  return s;
}

struct Compiled {
  int32_t status = -1;
  std::vector<FunctionOutput> functions;
  std::string printed;  // standard output and error
};

// The source compiled for `target` through the whole driver (checks and validation included).
Compiled compile_msl(const std::string& source, bool parallel = false, const char* target = "msl") {
  emslc::CompileRequest request;
  request.source = source;
  request.path = "fixture.zede";
  request.targets = {target};
  request.parallel = parallel;
  Compiled out;
  emslc::CompileResult result;
  const emslc::testing::CapturedOutput printed =
      emslc::testing::capture_output([&] { result = emslc::compile_targets(request); });
  out.printed = printed.out + printed.err;
  out.status = result.status;
  if (!result.targets.empty()) out.functions = std::move(result.targets[0].functions);
  return out;
}

// The back end alone over a typed tree (for trees the checks would refuse), with what it logged.
Compiled emit_only(mt::Typed& t, bool parallel = false) {
  Compiled out;
  const emslc::testing::CapturedOutput printed = emslc::testing::capture_output(
      [&] { out.functions = m::compile(*t.parsed.module, "msl", false, false, parallel); });
  out.printed = printed.out + printed.err;
  out.status = 0;
  return out;
}
mt::Typed typed_msl(const std::string& source) { return mt::typed(std::string(emslc::msl_prelude()) + source); }

const FunctionOutput* named(const std::vector<FunctionOutput>& functions, const std::string& name) {
  for (const FunctionOutput& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}
std::string code_of(const std::vector<FunctionOutput>& functions, const std::string& name) {
  const FunctionOutput* f = named(functions, name);
  return f ? f->code : std::string();
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
// The text of "struct <name> {" up to its "};".
std::string struct_text(const std::string& code, const std::string& name) {
  const size_t at = code.find("struct " + name + " {\n");
  if (at == std::string::npos) return {};
  const size_t end = code.find("};\n", at);
  return end == std::string::npos ? std::string() : code.substr(at, end + 3 - at);
}
const emslc::FunctionInput* input_named(const FunctionOutput& f, const std::string& name) {
  for (const emslc::FunctionInput& i : f.inputs)
    if (i.name == name) return &i;
  return nullptr;
}
const emslc::Resource* uniform(const emslc::FunctionInput& input, const std::string& name) {
  auto found = input.resources.find(emslc::ResourceKind::Uniform);
  if (found == input.resources.end()) return nullptr;
  for (const emslc::Resource& r : found->second)
    if (r.name == name) return &r;
  return nullptr;
}

// Every text through the clang check and the structural check against its records.
void check_all(const std::vector<FunctionOutput>& functions, const std::string& what) {
  std::vector<std::string> texts;
  for (const FunctionOutput& f : functions) {
    texts.push_back(f.code);
    std::string shown;
    for (const std::string& p : mt::structure_problems(f.code, f.inputs)) shown += "  " + p + "\n";
    EXPECT(what + " " + f.name + " passes the structural check:\n" + shown, shown.empty());
  }
  std::string missing;
  const std::vector<mt::Verdict> verdicts = mt::check(texts, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, (what + " clang check").c_str(), missing.c_str());
    return;
  }
  for (size_t i = 0; i < functions.size(); ++i)
    EXPECT(what + " " + functions[i].name + " passes the check:\n" + verdicts[i].shown() +
               (verdicts[i].passed ? std::string() : functions[i].code),
           verdicts[i].passed);
}


// Runs a Metal text's kernel natively over the probe's rows (each row one uint4, holding the
// probes' first arguments) through `call` (the kernel called with `rows`, a `device` pointer
// to them); gives the words after the run, or empty with `missing` or a failed expectation.
std::vector<uint32_t> run_probe_kernel(const std::string& text, const std::string& call, const std::string& what,
                                       std::string& missing) {
  namespace zt = vorn::render::backend::zede_testing;
  const std::vector<zt::GlzedeProbe> probes = zt::glzede_probes();
  const size_t words = (probes.size() + 3) / 4 * 4;
  const std::string wrappers = "extern \"C\" void w_probe(device uint4* rows) { " + call + "; }\n";
  std::string driver = "#include <cstdio>\nextern \"C\" void w_probe(unsigned* rows);\nint main() {\n  unsigned rows[" +
                       std::to_string(words) + "] = {";
  for (size_t i = 0; i < words; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08Xu", i < probes.size() ? probes[i].first : 0u);
    driver += std::string(i ? ", " : "") + word;
  }
  driver += "};\n  w_probe(rows);\n  for (unsigned w : rows) std::printf(\"%u\\n\", w);\n  return 0;\n}\n";
  const mt::NativeRun run = mt::run_native(text, wrappers, driver, missing);
  if (!missing.empty()) return {};
  EXPECT(what + " runs: " + run.failure, run.ran);
  std::vector<uint32_t> out;
  std::istringstream lines(run.output);
  for (unsigned long w = 0; out.size() < words && lines >> w;) out.push_back(static_cast<uint32_t>(w));
  return out;
}

// Every probe's word equals its reference value.
void expect_probe_values(const std::vector<uint32_t>& words, const std::string& what) {
  namespace zt = vorn::render::backend::zede_testing;
  const std::vector<zt::GlzedeProbe> probes = zt::glzede_probes();
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT(what + ": " + probes[i].what + " = " + std::to_string(probes[i].expected) + ", got " +
               (i < words.size() ? std::to_string(words[i]) : std::string("nothing")),
           i < words.size() && words[i] == probes[i].expected);
}

void register_zede_msl_program() {
  vorn::test::register_test("zede.msl", "the target's functions, the instanced twin, serial and parallel", [] {
    const Compiled serial = compile_msl(kFixture);
    EXPECT("the fixture compiles:\n" + serial.printed, serial.status == 0);
    std::string names, stages;
    for (const FunctionOutput& f : serial.functions) names += f.name + " ", stages += f.stage + " ";
    EXPECT("fx left out, each twin after its function: " + names,
           names == "vs vs.instanced fs fs.instanced cs ");
    EXPECT("stages: " + stages, stages == "vertex vertex fragment fragment compute ");
    const FunctionOutput* vs = named(serial.functions, "vs");
    const FunctionOutput* twin = named(serial.functions, "vs.instanced");
    bool metas = vs && twin && twin->metas.size() == vs->metas.size() + 1 && twin->metas.back().name == "instanced" &&
                 !twin->metas.back().value;
    EXPECT("the twin's metas end with a valueless \"instanced\"", metas);
    EXPECT("the twin is the instanced entry", twin && has(twin->code, "VSOutput vs__instanced(") &&
                                                  vs && has(vs->code, "VSOutput vs(") &&
                                                  !has(vs->code, "__instanced"));
    EXPECT("the code lies in `code`, nothing in the byte codes",
           vs && !vs->code.empty() && vs->bytecode.empty() && vs->spirv.empty());

    // Serial and parallel, and every target name beginning with "msl", give the same records.
    std::string many = kFixture;
    for (int i = 0; i < 6; ++i)
      many += "stage compute extra" + std::to_string(i) + "(input { Particles parts }) { input.parts[0].pos.x = " +
              std::to_string(i) + ".0; }\n";
    const Compiled a = compile_msl(many, false), b = compile_msl(many, true), c = compile_msl(many, true, "msl2");
    bool same = a.functions.size() == 11 && b.functions.size() == 11 && c.functions.size() == 11;
    for (size_t i = 0; same && i < a.functions.size(); ++i)
      for (const Compiled* other : {&b, &c})
        same = same && a.functions[i].name == other->functions[i].name &&
               a.functions[i].code == other->functions[i].code && a.functions[i].error == other->functions[i].error &&
               a.functions[i].inputs.size() == other->functions[i].inputs.size();
    EXPECT("parallel and serial records are byte-identical, \"msl2\" as \"msl\"", same);

    // Only an "instanced" meta without a value or with one other than 0 and false counts.
    const struct {
      const char* meta;
      size_t functions;
    } kMetas[] = {{"#instanced", 2}, {"#instanced=1", 2}, {"#instanced=0", 1}, {"#instanced=false", 1}};
    for (const auto& k : kMetas) {
      const Compiled r = compile_msl(std::string(k.meta) + " input M { float4 tint }\n"
                                     "stage fragment f(input { M m }) { stage.color[0] = input.m.tint; }\n");
      EXPECT(std::string(k.meta) + " gives " + std::to_string(k.functions) + " functions",
             r.status == 0 && r.functions.size() == k.functions);
    }
  });

  vorn::test::register_test("zede.msl", "stage interfaces, entry bodies and signatures", [] {
    const Compiled r = compile_msl(std::string(kFixture) + kExtras);
    EXPECT("compiles:\n" + r.printed, r.status == 0);
    EXPECT("an empty compute function: the record and the copies, nothing else",
           code_of(r.functions, "empty") ==
               "#include <metal_stdlib>\nusing namespace metal;\n\n"
               "struct Light {\n  float3 dir;\n  float range;\n};\n\n"
               "struct StageComp\n{\n    uint3 group_count;\n    uint3 group_id;\n    uint3 global_id;\n"
               "    uint3 local_id;\n    uint local_index;\n};\n\n"
               "constant float K = 2.0;\n\n"
               "[[kernel]]\nvoid empty(uint3 _global_id   [[thread_position_in_grid]],\n"
               "    uint3 _local_id    [[thread_position_in_threadgroup]],\n"
               "    uint3 _group_id    [[threadgroup_position_in_grid]],\n"
               "    uint  _local_index [[thread_index_in_threadgroup]],\n"
               "    uint3 _group_count [[threadgroups_per_grid]])\n"
               "{\n    StageComp stage = {};\n    stage.group_count = _group_count;\n    stage.group_id = _group_id;\n"
               "    stage.global_id = _global_id;\n    stage.local_id = _local_id;\n    stage.local_index = _local_index;\n"
               "\n}\n\n");
    const std::string plain = code_of(r.functions, "plain");
    EXPECT("an empty vertex function: output and stage records, the copies, the return",
           has(plain, "struct VSInput {\n    float3 p [[attribute(0)]];\n};\n\n"
                      "struct VSOutput {\n    float4 position [[position]];\n    [[flat]] uint2 _instance [[user(loc0)]];\n};\n\n"
                      "constant float K = 2.0;\n\n[[vertex]]\nVSOutput plain(VSInput input [[stage_in]],\n"
                      "    uint _vertex_index [[vertex_id]],\n    uint _instance_index [[instance_id]])\n"
                      "{\n    VSOutput output = {};\n    StageVert stage = {};\n"
                      "    stage.vertex_index = _vertex_index;\n    stage.instance_index = _instance_index;\n"
                      "    return output;\n}\n\n") &&
               plain.ends_with("    return output;\n}\n\n"));

    const std::string vs = code_of(r.functions, "vs"), twin = code_of(r.functions, "vs.instanced");
    EXPECT("VSOutput: the position, the outputs from user(loc1) in order, the instance pair",
           struct_text(vs, "VSOutput") ==
               "struct VSOutput {\n    float4 position [[position]];\n    [[flat]] float2 uv [[user(loc1)]];\n"
               "    float4 tint [[user(loc2)]];\n    [[flat]] uint2 _instance [[user(loc0)]];\n};\n");
    EXPECT("a mat4 input takes attributes 1 to 4 as columns, the next field 5",
           struct_text(vs, "VSInput") ==
               "struct VSInput {\n    float3 pos [[attribute(0)]];\n    float4 inst_xf_0 [[attribute(1)]];\n"
               "    float4 inst_xf_1 [[attribute(2)]];\n    float4 inst_xf_2 [[attribute(3)]];\n"
               "    float4 inst_xf_3 [[attribute(4)]];\n    uint id [[attribute(5)]];\n};\n" &&
               has(vs, "float4x4(input.inst_xf_0, input.inst_xf_1, input.inst_xf_2, input.inst_xf_3)"));
    EXPECT("a top-level struct literal is expanded field by field",
           has(vs, "    Light l = {};\n    l.dir = input.pos;\n    l.range = 2.0;\n"));
    EXPECT("the twin fills the instance pair from the map before the statements; the plain entry does not",
           has(twin, "    stage.instance_index = _instance_index;\n"
                     "    stage.instance_data_index = instance_map[_instance_index >> 2u].data_index[_instance_index & 3u];\n"
                     "    output._instance.x = _instance_index;\n"
                     "    output._instance.y = stage.instance_data_index;\n    Light l = {};\n") &&
               !has(vs, "output._instance"));

    const std::string fs = code_of(r.functions, "fs");
    EXPECT("the fragment's colour 1 and depth: the record, PSOutput and the copies before each return",
           struct_text(fs, "PSOutput") == "struct PSOutput {\n    float4 color1 [[color(1)]];\n    float depth [[depth(any)]];\n};\n" &&
               has(fs, "    float depth;\n    float4 color1;\n};\n") &&
               has(fs, "        output.depth = stage.depth; output.color1 = stage.color1; return output;\n    }\n"
                       "    output.depth = stage.depth; output.color1 = stage.color1; \n    return output;\n}\n\n") &&
               has(fs, "PSOutput fs(VSOutput input [[stage_in]],\n    bool _front_facing [[front_facing]],\n"));
    const std::string cs = code_of(r.functions, "cs");
    EXPECT("local_x 64: the group size is uint3(64, 1, 1)", has(cs, "float3(uint3(64, 1, 1))"));
    EXPECT("one prototype and definition per reached function, the entry between",
           count(vs, "float shade(thread StageVert& stage, float x)") == 2 &&
               vs.find("float shade(thread StageVert& stage, float x);\n") < vs.find("[[vertex]]") &&
               vs.find("[[vertex]]") < vs.find("float shade(thread StageVert& stage, float x){"));
  });

  vorn::test::register_test("zede.msl", "input blocks: slots, records, overrides and resolvers", [] {
    const Compiled r = compile_msl(std::string(kFixture) + kExtras + wide_block());
    EXPECT("compiles:\n" + r.printed, r.status == 0);
    const FunctionOutput* paint = named(r.functions, "paint");
    const std::string p = paint ? paint->code : "";
    EXPECT("textures and samplers share one counter from 0; the storage image is read-write",
           has(p, ",\n    texture2d<float> mat_albedo [[texture(0)]],\n"
                  "    texture2d<float, access::read_write> mat_dst [[texture(1)]],\n"
                  "    constant Mat& mat [[buffer(29)]],\n    constant Samplers& smp [[buffer(30)]])") &&
               has(p, "struct Samplers\n{\n    sampler mat_albedo_sampler [[id(0)]];\n};\n"));
    const emslc::FunctionInput* mat = paint ? input_named(*paint, "mat") : nullptr;
    bool images = mat && mat->resources.count(emslc::ResourceKind::ImageAndSampler) &&
                  mat->resources.at(emslc::ResourceKind::ImageAndSampler).size() == 1 &&
                  mat->resources.at(emslc::ResourceKind::ImageAndSampler)[0].binding == 0 &&
                  mat->resources.at(emslc::ResourceKind::ImageAndSampler)[0].target == "mat_albedo" &&
                  mat->resources.at(emslc::ResourceKind::ImageStorage)[0].binding == 1 && mat->is_buffer == 1 &&
                  mat->binding == 2;
    EXPECT("the image records: ImageAndSampler at 0, ImageStorage at 1", images);

    const std::string cs = code_of(r.functions, "cs"), twin = code_of(r.functions, "vs.instanced");
    EXPECT("the first block at buffer 29, the next at 28",
           has(cs, "constant Frame& frame [[buffer(29)]],\n    device Particles* parts [[buffer(28)]])"));
    EXPECT("after an instanced material's three buffers the next block takes 26",
           has(twin, "    constant Material& mat [[buffer(29)]],\n    const device Material* mat_mat [[buffer(28)]],\n"
                     "    const device Material* mat_inst [[buffer(27)]],\n    constant Frame& frame [[buffer(26)]],\n"));
    EXPECT("scalar arrays are 16-byte vectors read through .x; a reserved-word field is escaped",
           has(cs, "struct Frame\n{\n    float time;\n    metal::array<float4, 4> weights;\n    float sample_;\n};\n") &&
               has(code_of(r.functions, "vs"), "frame.sample_") && has(code_of(r.functions, "vs"), "mat.weights[2].x"));
    EXPECT("an atomically used field is an atomic of its type", has(cs, "    atomic_uint hits;\n"));

    // The twin's records: the input, its instance table, its material table.
    const FunctionOutput* vt = named(r.functions, "vs.instanced");
    std::string order;
    for (const emslc::FunctionInput& i : vt ? vt->inputs : std::vector<emslc::FunctionInput>{})
      order += i.name + ":" + std::to_string(i.is_buffer) + ":" + std::to_string(i.binding) + " ";
    EXPECT("the records in order, with their kinds and groups: " + order,
           order == "mat:1:2 mat_inst:3:2 mat_mat:3:2 frame:1:0 view:1:1 draw:1:3 instance_map:3:0 ");
    const emslc::Resource* rough = vt ? uniform(*input_named(*vt, "mat_inst"), "rough") : nullptr;
    const emslc::Resource* flags = vt ? uniform(*input_named(*vt, "mat_mat"), "albedo_flags") : nullptr;
    EXPECT("each member copied into both tables with the table's slot and names",
           rough && rough->binding == 27 && rough->container == "mat_inst" && rough->input == "mat_inst.rough" &&
               rough->target == "mat_inst_rough" && rough->reserved == 2 && flags && flags->binding == 28 &&
               flags->reserved == 1);
    const emslc::Resource* sample = named(r.functions, "cs") ? uniform(*input_named(*named(r.functions, "cs"), "frame"), "sample")
                                                             : nullptr;
    EXPECT("a reserved-word field's record keeps its name", sample && sample->target == "frame_sample");

    const FunctionOutput* wide = named(r.functions, "wide.instanced");
    const std::string w = wide ? wide->code : "";
    EXPECT("member 33 reads word 1, bit 1 of the override flags",
           has(w, "(instance_overrides(a_inst[stage.instance_data_index]._override[1], 1u) ? "
                  "a_inst[stage.instance_data_index].f33 : a_mat[a_inst[stage.instance_data_index]._mat_index].f33)") &&
               uniform(*input_named(*wide, "a"), "f33")->reserved == 33);
    EXPECT("two inputs of one block: one struct, one resolver, each input through its own tables",
           count(w, "struct Wide\n{") == 1 && count(w, "Wide instance_resolve_Wide(Wide shared_value, Wide inst_value)") == 1 &&
               has(w, "instance_resolve_Wide(a_mat[a_inst[stage.instance_data_index]._mat_index], a_inst[stage.instance_data_index])") &&
               has(w, "instance_resolve_Wide(b_mat[b_inst[stage.instance_data_index]._mat_index], b_inst[stage.instance_data_index])") &&
               has(w, "    resolved.f33 = (instance_overrides(inst_value._override[1], 1u) ? inst_value.f33 : shared_value.f33);\n"));
    EXPECT("the plain variant keeps the members and flags but one buffer",
           has(code_of(r.functions, "wide"), "    uint _mat_index;\n    uint4 _override;\n};\n") &&
               !has(code_of(r.functions, "wide"), "a_inst") && has(code_of(r.functions, "wide"), "a.f33"));
  });

  vorn::test::register_test("zede.msl", "what Metal cannot take fails its function", [] {
    std::string many_blocks;
    for (int i = 0; i < 31; ++i) many_blocks += "#global input B" + std::to_string(i) + " { float v }\n";
    many_blocks += "stage compute many(input { ";
    for (int i = 0; i < 31; ++i) many_blocks += std::string(i ? ", " : "") + "B" + std::to_string(i) + " b" + std::to_string(i);
    many_blocks += " }) { float x = input.b30.v; }\n";
    std::string wide = "#instanced input Big { ";
    for (int i = 0; i < 129; ++i) wide += std::string(i ? ", " : "") + "float f" + std::to_string(i);
    wide += " }\nstage fragment big(input { Big b }) { stage.color[0] = float4(input.b.f128); }\n";
    const struct {
      const char* what;
      std::string source;
      const char* function;
      const char* error;
      const char* never;  // a text the code must not hold
    } kCases[] = {
        {"a work-group size that is no positive decimal integer",
         "#local_x=6x4 stage compute c() { }\n", "c", "msl: c: line 1: local_x `6x4` is not a positive decimal integer", "6x4"},
        {"more blocks than buffer slots", many_blocks, "many",
         "input `b30` needs a buffer slot for `b30`, but the 30 buffer slots 29 down to 0 are taken", "buffer(-"},
        {"a stage field with an array size", "stage vertex v(vertex out { float w[2] }) { }\n", "v",
         "msl: v: line 1: stage field `w` is an array", nullptr},
        {"more override members than flags", wide, "big.instanced",
         "input `b` has 129 fields of block `Big`, the override flags hold 128", "_override[4]"},
    };
    for (const auto& k : kCases) {
      mt::Typed t = typed_msl(k.source);
      const Compiled r = emit_only(t);
      const FunctionOutput* f = named(r.functions, k.function);
      EXPECT(std::string(k.what) + ": " + (f ? f->error : std::string("no function")),
             f && f->failed() && has(f->error, k.error) && (!k.never || !has(f->code, k.never)));
    }
    {
      // Metal binds no image arrays: such a function is one the target has no form of.
      mt::Typed t = typed_msl("#material input Mat { image2D layers[2] }\n"
                              "stage fragment f(input { Mat m }) { stage.color[0] = texture(input.m.layers, float2(0.5)); }\n");
      EXPECT("an image array field leaves its function out", !named(emit_only(t).functions, "f"));
      // Read by literal indices, each element is a texture and sampler slot of its own.
      mt::Typed lit = typed_msl("#material input Mat { image2D layers[2], float4 tint }\n"
                                "stage fragment f(input { Mat m }) {\n"
                                "  stage.color[0] = texture(input.m.layers[0], float2(0.5)) + texture(input.m.layers[1], float2(0.5));\n}\n");
      const Compiled r = emit_only(lit);
      const FunctionOutput* f = named(r.functions, "f");
      const std::string code = f ? f->code : std::string();
      EXPECT("literal indices bind one texture an element:\n" + code,
             f && f->error.empty() && has(code, "m_layers_0 [[texture(0)]]") && has(code, "m_layers_1 [[texture(1)]]") &&
                 has(code, "m_layers_1_sampler [[id(1)]]") && has(code, "m_layers_0.sample(smp.m_layers_0_sampler") &&
                 has(code, "m_layers_1.sample(smp.m_layers_1_sampler"));
    }
    {
      // The 129-field message is logged for both variants; the plain one still compiles.
      mt::Typed t = typed_msl(wide);
      const Compiled r = emit_only(t);
      EXPECT("the override message: " + r.printed,
             count(r.printed, "zede: #instanced input `Big` has 129 fields, the override flags hold 128\n") == 2 &&
                 named(r.functions, "big") && named(r.functions, "big")->error.empty());
    }
    {
      // Only int and uint fields have Metal atomics.
      mt::Typed t = typed_msl("#buffer #readwrite input C { float total, int count }\n"
                              "stage compute c(input { C c }) { atomicAdd(input.c[0].total, 1.0); atomicAdd(input.c[0].count, 1); }\n");
      const Compiled r = emit_only(t);
      const FunctionOutput* f = named(r.functions, "c");
      EXPECT("a float atomic fails, an int one is atomic_int: " + (f ? f->error : std::string()),
             f && has(f->error, "field `total` is used atomically but is of the type `float`") &&
                 has(f->code, "    atomic_int count;\n"));
    }
    {
      // A node whose payload does not match its kind fails its own function, the others finish.
      // (The io fields are read by the emitter alone, not by the job list.)
      mt::Typed t = typed_msl("stage vertex a(vertex out { float w }) { }\nstage compute b() { float y = 2.0; }\n");
      for (const emslc::NodePtr& d : t.parsed.module->as<emslc::Module>().declarations)
        if (d->kind == emslc::NodeKind::stage_function && d->as<emslc::StageFunction>().name == "a") {
          emslc::NodePtr bad = emslc::make_node(emslc::NodeKind::integer_literal, emslc::make_payload(int32_t{1}), {});
          bad->kind = emslc::NodeKind::variable;
          d->as<emslc::StageFunction>().io_blocks[0]->as<emslc::StageIoBlock>().fields[0] = std::move(bad);
        }
      for (bool parallel : {false, true}) {
        const Compiled r = emit_only(t, parallel);
        const FunctionOutput* a = named(r.functions, "a");
        const FunctionOutput* b = named(r.functions, "b");
        EXPECT(std::string(parallel ? "parallel" : "serial") + ": the bad tree's function fails alone: " +
                   (a ? a->error : std::string()),
               a && a->error.starts_with("msl: a: ") && b && b->error.empty() && has(b->code, "float y = 2.0;"));
      }
    }
  });

  vorn::test::register_test("zede.msl", "every fixture text passes the checks and its pairs agree", [] {
    std::vector<FunctionOutput> all;
    for (const std::string& source : {std::string(kFixture) + kExtras, wide_block()}) {
      const Compiled r = compile_msl(source);
      EXPECT("compiles:\n" + r.printed, r.status == 0);
      all.insert(all.end(), r.functions.begin(), r.functions.end());
    }
    for (const auto& [vertex, fragment] : {std::pair{"vs", "fs"}, std::pair{"vs.instanced", "fs.instanced"}}) {
      const std::string a = struct_text(code_of(all, vertex), "VSOutput");
      EXPECT(std::string(vertex) + " and " + fragment + " declare one VSOutput",
             !a.empty() && a == struct_text(code_of(all, fragment), "VSOutput"));
    }
    check_all(all, "fixture");
  });

  vorn::test::register_test("zede.msl", "the engine libraries compile for msl and pass the checks", [] {
    const std::string folder = vorn::render::test::builtin_source_folder();
    for (const char* form : {"builtin", "builtin_full"}) {
      const std::string path = folder + "/" + form + ".zede";
      emslc::CompileResult result;
      const emslc::testing::CapturedOutput printed = emslc::testing::capture_output(
          [&] { result = emslc::compile_targets(vorn::render::test::zede_file_request(path, {"msl"})); });
      EXPECT(std::string(form) + " compiles for msl:\n" + printed.err,
             result.status == 0 && result.targets.size() == 1 && result.targets[0].skipped.empty());
      if (result.targets.empty()) continue;
      const std::vector<FunctionOutput>& functions = result.targets[0].functions;
      EXPECT(std::string(form) + " has its functions", functions.size() > 20);
      // Each "<x>_vertex" and "<x>_fragment" pair (and their twins) declares one VSOutput.
      for (const FunctionOutput& f : functions) {
        const size_t at = f.name.find("_vertex");
        if (at == std::string::npos) continue;
        const std::string partner = f.name.substr(0, at) + "_fragment" + f.name.substr(at + 7);
        if (!named(functions, partner)) continue;
        EXPECT(std::string(form) + " " + f.name + " and " + partner + " declare one VSOutput",
               struct_text(f.code, "VSOutput") == struct_text(code_of(functions, partner), "VSOutput"));
      }
      check_all(result.targets[0].functions, form);
    }
  });

  vorn::test::register_test("zede.msl", "the backends' probe runs natively", [] {
    namespace zt = vorn::render::backend::zede_testing;
    const std::string source = zt::glzede_source(zt::glzede_probes());
    const Compiled r = compile_msl(source);
    EXPECT("the probe compiles:\n" + r.printed, r.status == 0 && r.functions.size() == 1);
    if (r.functions.empty()) return;
    std::string missing;
    const std::vector<uint32_t> ours = run_probe_kernel(
        r.functions[0].code, "probe(uint3(0u), uint3(0u), uint3(0u), 0u, uint3(1u), (device Probe*)rows)", "the msl kernel", missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "native probe", missing.c_str());
      return;
    }
    expect_probe_values(ours, "msl");

    // The same probe's Vulkan SPIR-V through spirv-cross: a check of the stub's bodies apart from the back end.
    const Compiled v = compile_msl(source, false, "glsl.450.vulkan");
    EXPECT("the probe compiles for glsl.450.vulkan:\n" + v.printed,
           v.status == 0 && v.functions.size() == 1 && !v.functions[0].spirv.empty());
    if (v.functions.empty()) return;
    std::string failure;
    std::string text = mt::translate_spirv(v.functions[0].spirv, missing, failure);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "native probe through spirv-cross", missing.c_str());
      return;
    }
    // Its kernel takes the rows' block by reference: "kernel void main0(device T& name [[buffer(0)]])".
    const std::string head = "kernel void main0(device ";
    const size_t at = text.find(head);
    const size_t amp = at == std::string::npos ? at : text.find('&', at);
    EXPECT("spirv-cross translates the probe: " + failure, !text.empty() && amp != std::string::npos);
    if (amp == std::string::npos) return;
    const std::string block = text.substr(at + head.size(), amp - at - head.size());
    text.replace(at, 7, "");  // a plain function the wrapper may call
    const std::vector<uint32_t> theirs =
        run_probe_kernel(text, "main0(*(device " + block + "*)rows)", "spirv-cross's kernel", missing);
    expect_probe_values(theirs, "spirv-cross");
  });

  vorn::test::register_test("zede.msl", "forms that once gave text the Metal check refuses", [] {
    // Each source compiled for "msl" through the driver; `want` is a piece the text of function
    // `function` holds, `once` a piece it holds exactly once (empty: none); then every text
    // through the clang check and the structural check.
    struct Case {
      const char* name;
      std::string source;
      const char* function;
      const char* want;
      const char* once;
    };
    const std::string bump = "float bump(ref float n) { n = n + 1.0; return n; }\n"
                             "int ibump(ref int n) { n = n + 1; return n; }\n";
    const Case cases[] = {
        {"a splat of a call with a side effect", bump +
             "stage fragment f() {\n  float n = 0.0;\n  float3 v = float3(bump(n));\n"
             "  stage.color[0] = float4(v, n);\n}\n",
         "f", "float3(float(bump(", "bump(stage, n)"},
        {"signed findMSB of a call", bump +
             "#local_x=1 stage compute c() {\n  int k = 3;\n  int m = findMSB(ibump(k));\n"
             "  int p = findMSB(k) + findMSB(ibump(k));\n}\n",
         "c", "find_msb_(ibump(stage, k))", "int find_msb_(int x)"},
        {"mod of a call", bump +
             "stage fragment f() {\n  float n = 1.0;\n  float q = mod(bump(n), 3.0);\n"
             "  stage.color[0] = float4(q);\n}\n",
         "f", "mod_(bump(stage, n), 3.0)", "bump(stage, n)"},
        {"textureSize of a line array",
         "#material input Lines { image1DArray lines }\n"
         "stage fragment f(input { Lines l }) {\n  int2 s = textureSize(input.l.lines, 0);\n"
         "  stage.color[0] = float4(float(s.x + s.y));\n}\n",
         "f", "int2(l_lines.get_width(uint(0)), l_lines.get_array_size())", "get_width"},
        {"a struct named main", "struct main { float a };\nstage fragment f() {\n"
                                "  main m = main{ a = 1.0; };\n  stage.color[0] = float4(m.a);\n}\n",
         "f", "struct main_ {", nullptr},
        {"a function named main", "float main(float x) { return x * 2.0; }\n"
                                  "stage fragment f() { stage.color[0] = float4(main(1.0)); }\n",
         "f", "float main_(thread StageFrag& stage, float x)", nullptr},
        {"functions X and X_", "float main(float x) { return x; }\nfloat main_(float x) { return x + 1.0; }\n"
                               "float size_t_(float x) { return x; }\n"
                               "stage fragment f() { stage.color[0] = float4(main(1.0) + main_(2.0) + size_t_(3.0)); }\n",
         "f", "float main__(thread StageFrag& stage, float x);", "float size_t__(thread StageFrag& stage, float x);"},
        {"a reserved word as a struct-literal field",
         "struct S { float device, float texture };\nS make(float x) { return S{ device = x; texture = x; }; }\n"
         "stage fragment f() {\n  S s = S{ device = 1.0; texture = 2.0; };\n"
         "  stage.color[0] = float4(s.device + make(3.0).texture);\n}\n",
         "f", "s.device_ = 1.0;", "_ret.texture_ = x;"},
        {"Metal's type and library names as names",
         "float vec(float address) { return address; }\nfloat texture2d(float filter) { return filter; }\n"
         "stage fragment f() {\n  float array = 1.0;\n  float atomic_int = 2.0;\n  float coord = 3.0;\n"
         "  float mem_flags = 4.0;\n  float memory_order = 5.0;\n  float uchar = 6.0;\n  float ushort = 7.0;\n"
         "  float uint2 = vec(array) + texture2d(atomic_int) + coord + mem_flags + memory_order + uchar + ushort;\n"
         "  float3 p = float3(uint2);\n  stage.color[0] = float4(p, 1.0);\n}\n",
         "f", "float uint2_ = ", "float vec_(thread StageFrag& stage, float address_);"},
        {"a user function named like a built-in with another signature",
         "float mod(float3 v) { return v.x + v.y; }\nint findMSB(float x) { return 7; }\n"
         "stage fragment f() {\n  float3 v = float3(1.0, 2.0, 3.0);\n"
         "  stage.color[0] = float4(mod(v) + mod(v.x, 2.0) + float(findMSB(1.5) + findMSB(8)));\n}\n",
         "f", "mod(stage, v)", "findMSB(stage, 1.5)"},
        {"keywords as field names of a block, a struct and the stage interface",
         "struct Pair { float shared, float vector, float loop, float sample, float texture };\n"
         "#material input Kw { float shared, float vector, float loop, float sample, float4 texture }\n"
         "stage vertex kv(input { Kw kw }, vertex in { float3 shared, float2 vector, float position },\n"
         "                fragment out { float2 sample, float texture }) {\n"
         "  stage.pos = float4(in.shared, 1.0) * input.kw.shared;\n  out.sample = in.vector * input.kw.vector;\n"
         "  out.texture = in.position + input.kw.loop + input.kw.sample;\n}\n"
         "stage fragment kf(input { Kw kw }, fragment in { float2 sample, float texture }) {\n"
         "  Pair p = Pair{ shared = in.texture; vector = in.sample.x; loop = 1.0; sample = 2.0; texture = 3.0; };\n"
         "  stage.color[0] = input.kw.texture * (p.shared + p.vector + p.loop + p.sample + p.texture);\n}\n",
         "kv", "float position_ [[attribute(2)]];", "input.position_"},
        {"a prototype and its later definition",
         "float twice(float x);\nfloat use(float y) { return twice(y) + 1.0; }\n"
         "float twice(float x) { return x * 2.0; }\n"
         "stage fragment f() { stage.color[0] = float4(use(1.0)); }\n",
         "f", "return (x * 2.0);", "float twice(thread StageFrag& stage, float x);"},
        {"an atomic field in an instanced block",
         "#buffer #readwrite #material #instanced input Counts { uint hits, float4 tint }\n"
         "stage fragment f(input { Counts c }) {\n  atomicAdd(input.c.hits, 1u);\n"
         "  stage.color[0] = input.c.tint;\n}\n",
         "f.instanced", "atomic_fetch_add_explicit(&c_inst[stage.instance_data_index].hits, 1u", nullptr},
        {"inverse of a float3x3", "stage fragment f(fragment in { float3 a }) {\n"
                                  "  float3x3 m = inverse(float3x3(in.a, in.a.yzx, in.a.zxy));\n"
                                  "  stage.color[0] = float4(m[0], 1.0);\n}\n",
         "f", "return (adj * (1.0 / det));", nullptr},
    };
    std::vector<FunctionOutput> all;
    for (const Case& c : cases) {
      const Compiled out = compile_msl(c.source);
      std::string errors;
      for (const FunctionOutput& f : out.functions) errors += f.error;
      EXPECT(std::string(c.name) + " compiles: " + errors + out.printed, out.status == 0 && errors.empty());
      const std::string code = code_of(out.functions, c.function);
      EXPECT(std::string(c.name) + " writes `" + c.want + "`:\n" + code, has(code, c.want));
      if (c.once) EXPECT(std::string(c.name) + " writes `" + c.once + "` once:\n" + code, count(code, c.once) == 1);
      for (const FunctionOutput& f : out.functions) {
        all.push_back(f);
        all.back().name = std::string(c.name) + " " + f.name;
      }
    }
    check_all(all, "the once refused forms:");

    // What has no Metal form is refused with its reason.
    const Compiled whole = compile_msl(
        "#buffer #readwrite #material #instanced input Counts { uint hits, float4 tint }\n"
        "stage fragment f(input { Counts c }) {\n  atomicAdd(input.c.hits, 1u);\n  Counts all = input.c;\n"
        "  stage.color[0] = all.tint;\n}\n");
    const FunctionOutput* twin = named(whole.functions, "f.instanced");
    EXPECT("a whole read of a block with an atomic field fails: " + (twin ? twin->error : whole.printed),
           whole.status == 3 && twin &&
               has(twin->error, "input `c` is read whole, but its field `hits` is atomic, which Metal cannot copy"));
    emslc::CompileRequest lone;
    lone.source = "float twice(float x);\nstage fragment f() { stage.color[0] = float4(1.0); }\n";
    lone.path = "lone.zede";
    lone.targets = {"msl"};
    emslc::CompileResult refused;
    emslc::testing::capture_output([&] { refused = emslc::compile_targets(lone); });
    std::string messages;
    for (const emslc::TargetResult& t : refused.targets)
      for (const emslc::CompileError& e : t.errors) messages += e.message + "\n";
    EXPECT("a prototype without a definition is an error: " + messages,
           refused.status != 0 && has(messages, "function `twice` is declared but never defined"));
  });

  vorn::test::register_test("zede.msl", "vorn --zede writes Metal", [] {
    vorn::test::TempDir tmp;
    const std::string dir = tmp.path;
    const emslc::testing::CommandRun run = emslc::testing::run_zede_command(
        dir, "post",
        "#local_x=8 stage compute blur() { float x = 1.0; x *= 2.0; }\n"
        "stage fragment show() { stage.color[0] = float4(1.0); }\n",
        "msl");
    EXPECT("the compile succeeds:\n" + run.printed, run.status == 0);
    const std::string blur = emslc::testing::read_whole_file(dir + "/dump/post.emsl.msl.blur.msl");
    const std::string show = emslc::testing::read_whole_file(dir + "/dump/post.emsl.msl.show.msl");
    EXPECT("one Metal dump per function",
           has(blur, "[[kernel]]\nvoid blur(") && has(show, "[[fragment]]\nPSOutput show("));
    size_t functions = 0;
    std::string error;
    const std::vector<std::string> texts =
        vorn::render::test::library_section_texts(run.library, "post", "msl", {"blur", "show"}, functions, error);
    EXPECT("the renderer's reader finds each function's Metal text in the msl section: " + error,
           functions == 2 && texts == (std::vector<std::string>{blur, show}));

    // A function Metal cannot take fails the target.
    const emslc::testing::CommandRun bad =
        emslc::testing::run_zede_command(dir, "bad", "stage vertex v(vertex out { float w[2] }) { }\n", "msl");
    EXPECT("an array stage field fails the target:\n" + bad.printed, bad.status == 3);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_msl_program);

}}  // namespace VORN_UNIT
