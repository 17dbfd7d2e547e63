// Whole GLSL programs: exact texts of small stage programs (line markers,
// preambles, entry wrappers, reach order), the input records of plain,
// storage and instanced blocks, the job list, parallel against serial runs,
// fixtures compiled on every target with Vulkan SPIR-V validated, the guarded
// attribute values and jobs that throw.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.glsl");

namespace {

namespace g = emslc::glsl;
namespace gt = emslc::glsl::testing;

// The program of stage function `name` of a module without prelude.
g::EmitResult glslprog_test_program(const gt::Typed& t, std::string_view name, const std::string& target,
                                    bool instanced = false) {
  g::EmitContext context;
  context.module = &t.declarations();
  context.target = g::parse_target(target);
  context.instanced = instanced;
  g::EmitResult result;
  if (const emslc::Node* f = gt::declaration(t, name)) g::emit_stage_program(result, context, *f);
  return result;
}

// The whole compile of a source for one target, prelude included.
emslc::TargetJob glslprog_test_compile(const std::string& source, const std::string& target, bool parallel = true) {
  emslc::CompileRequest request;
  request.source = source;
  request.targets = {target};
  request.parallel = parallel;
  emslc::ExpandedSource expanded{source, {}, {}};
  std::vector<emslc::TargetJob> jobs(1);
  emslc::RunContext run{request, jobs, expanded};
  emslc::compile_target(run, 0);
  return std::move(jobs[0]);
}

// Every line from the second on starts with "/*k*/", k its own 1-based number.
bool glslprog_markers_match(const std::string& code) {
  size_t start = 0;
  int line = 1;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    if (line >= 2 && code.compare(start, 0, "") == 0) {
      std::string marker = "/*" + std::to_string(line) + "*/";
      if (code.compare(start, marker.size(), marker) != 0) return false;
    }
    ++line;
    start = end + 1;
  }
  return line > 2;
}

// The code without its "/*k*/ " markers.
std::string glslprog_unnumbered(const std::string& code) {
  std::string out;
  size_t start = 0;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    std::string line = code.substr(start, end - start);
    if (line.starts_with("/*")) {
      size_t close = line.find("*/");
      line = line.substr(close + 2);
      if (line.starts_with(" ")) line.erase(0, 1);
    }
    out += line + "\n";
    start = end + 1;
  }
  return out;
}

std::string glslprog_names(const std::vector<emslc::FunctionOutput>& outputs) {
  std::string out;
  for (const auto& f : outputs) out += (out.empty() ? "" : " ") + f.name;
  return out;
}

const emslc::FunctionOutput* glslprog_output(const std::vector<emslc::FunctionOutput>& outputs, std::string_view name) {
  for (const auto& f : outputs)
    if (f.name == name) return &f;
  return nullptr;
}

// "name:type@binding/count/bit" of each record under a key.
std::string glslprog_records(const emslc::FunctionInput& input, emslc::ResourceKind key) {
  std::string out;
  auto it = input.resources.find(key);
  if (it == input.resources.end()) return "-";
  for (const emslc::Resource& r : it->second)
    out += (out.empty() ? "" : " ") + r.name + ":" + r.type + "@" + std::to_string(r.binding) + "/" +
           std::to_string(r.array) + "/" + std::to_string(r.reserved);
  return out;
}

constexpr const char* kGlslprogFixture =
    "struct Light { float3 color, float range };\n"
    "#global input Frame { float time, image2D noise }\n"
    "#instanced input Tint { float4 color, image2D albedo, float roughness }\n"
    "const float SCALE = 2.0;\n"
    "float twice(float x) { return x * SCALE; }\n"
    "float unused_helper(float x) { return x; }\n"
    "stage vertex vs(input { Frame frame, Tint tint }, vertex in { float3 pos, float2 uv },\n"
    "                fragment out { float2 uv, #flat float4 color }) {\n"
    "  stage.pos = float4(in.pos, 1.0);\n"
    "  out.uv = in.uv;\n"
    "  out.color = input.tint.color * twice(input.frame.time);\n"
    "}\n"
    "stage fragment fs(input { Frame frame, Tint tint }, fragment in { float2 uv, #flat float4 color }) {\n"
    "  stage.color[0] = in.color * input.tint.roughness + texture(input.frame.noise, in.uv);\n"
    "}\n";

void register_zede_glsl() {
  vorn::test::register_test("zede.glsl", "program texts", [] {
    {
      auto t = gt::typed("stage vertex vs() { }");
      const std::string code = glslprog_test_program(t, "vs", "glsl.450").code;
      const std::string want =
          "#version 450 core\n/*2*/\n"
          "/*3*/ flat out uvec2 f_in_instance;\n"
          "/*4*/ \n"
          "/*5*/ \n"
          "/*6*/   //vertex function `vs`\n"
          "/*7*/ void vs() {\n"
          "/*8*/ } //vs\n"
          "/*9*/ \n"
          "/*10*/ void main() {\n"
          "/*11*/   f_in_instance.x = uint(gl_InstanceID);\n"
          "/*12*/   f_in_instance.y = uint(gl_InstanceID);\n"
          "/*13*/   vs();\n"
          "/*14*/ }\n"
          "/*15*/ \n";
      EXPECT("an empty vertex stage on glsl.450, exactly:\n" + code, code == want);
      EXPECT("markers equal their line", glslprog_markers_match(code));
    }
    {
      auto t = gt::typed("stage fragment fs() { }");
      const std::string code = glslprog_test_program(t, "fs", "glsl.300.es").code;
      const std::string want =
          "#version 300 es\n/*2*/\n/*3*/ #extension GL_OES_standard_derivatives : enable\n"
          "/*4*/ precision highp float;\n/*5*/ precision highp int;\n"
          "/*6*/ precision lowp sampler2DArray;\n/*7*/ precision highp sampler2DShadow;\n"
          "/*8*/ precision highp sampler2DArrayShadow;\n"
          "/*9*/ precision highp samplerCubeShadow;\n/*10*/ precision highp sampler3D;\n"
          "/*11*/\n/*12*/ flat in uvec2 f_in_instance;\n"
          "/*13*/ \n/*14*/ \n/*15*/   //fragment function `fs`\n/*16*/ void fs() {\n/*17*/ } //fs\n/*18*/ \n"
          "/*19*/ void main() {\n/*20*/   fs();\n/*21*/ }\n/*22*/ \n";
      EXPECT("the ES program, whole: " + vorn::test::text_difference(want, code),
             code == want && glslprog_markers_match(code));
      EXPECT("a fragment main only calls the stage",
             code.find("void main() {\n/*") != std::string::npos && code.find("f_in_instance.x") == std::string::npos);
    }
    {
      // wrapper lines per target
      auto t = gt::typed("stage vertex vs() { }");
      struct GlslprogWrapperRow {
        const char* target;
        const char* varying;
        const char* index;
      } rows[] = {{"glsl.330", "flat out uvec2 f_in_instance;", "uint(gl_InstanceID)"},
                  {"glsl.300.es", "flat out uvec2 f_in_instance;", "uint(gl_InstanceID)"},
                  {"glsl.450.vulkan", "layout(location = 0) flat out uvec2 f_in_instance;", "uint(gl_InstanceIndex)"}};
      for (const auto& row : rows) {
        const std::string plain = glslprog_unnumbered(glslprog_test_program(t, "vs", row.target).code);
        EXPECT(std::string(row.target) + " wrapper:\n" + plain,
               plain.find(std::string(row.varying) + "\n") != std::string::npos &&
                   plain.find("  f_in_instance.x = " + std::string(row.index) + ";\n  f_in_instance.y = " + row.index +
                              ";\n  vs();\n}") != std::string::npos);
      }
    }
    {
      // reach order, overloads, cycles, bodiless declarations, unreached functions
      auto t = gt::typed(
          "float cut(float x) { return x; }\n"
          "float g(float x) { return f(x); }\n"
          "float f(float x) { return g(x) + normalize(float3(x)).x; }\n"
          "float f(int x) { return 1.0; }\n"
          "float lonely(float x) { return f(x); }\n"
          "float sample(float x) { return x; }\n"
          "stage fragment fs() { float a = f(1.0) + sample(2.0) + cut(3.0); }");

      // GLSL refuses recursion, so the compiled case has overloads and renames without the cycle
      auto flat = gt::typed(
          "float f(float x) { return x; }\nfloat f(int x) { return 1.0; }\nfloat sample(float x) { return f(x); }\n"
          "stage fragment fs() { float a = sample(1.0) + f(2); }");
      auto out = gt::compiled(std::string(glslprog_test_program(flat, "fs", "glsl.450").code).substr(18), "fragment",
                              "glsl.450");
      EXPECT("overloads and a renamed function compile: " + out.error, out.error.empty());
      // a declaration without a body is neither declared nor defined
      for (const emslc::NodePtr& d : t.parsed.module->as<emslc::Module>().declarations)
        if (d->kind == emslc::NodeKind::function_definition && d->as<emslc::FunctionDefinition>().name == "cut")
          d->as<emslc::FunctionDefinition>().body = nullptr;
      const std::string plain = glslprog_unnumbered(glslprog_test_program(t, "fs", "glsl.450").code);
      const std::string decls =
          "\n  //forward declarations\nfloat f(float x);\nfloat f(int x);\nfloat sample_(float x);\n"
          "float g(float x);\n\n";
      EXPECT("forward declarations in reach order, overloads together, bodiless and unreached left out:\n" + plain,
             plain.find(decls) != std::string::npos && plain.find("lonely") == std::string::npos);
      const size_t f1 = plain.find("float f(float x){"), f2 = plain.find("float f(int x){"),
                   s = plain.find("float sample_(float x){"), gpos = plain.find("float g(float x){");
      EXPECT("definitions follow main in the reverse order, callees first",
             plain.find("void main()") < gpos && gpos < s && s < f2 && f2 < f1 && f1 != std::string::npos &&
                 plain.find("cut(float") == std::string::npos &&
                 plain.find("float f(float x);\nfloat f(float x);") == std::string::npos);
    }
    {
      // bit operations: the prelude's definitions only where GLSL has no built-in
      struct GlslprogBitRow {
        const char* target;
        bool defined;
      } rows[] = {{"glsl.330", true},
                  {"glsl.300.es", true},
                  {"glsl.450", false},
                  {"glsl.310.es", false},
                  {"glsl.450.vulkan", false}};
      for (const auto& row : rows) {
        auto job = glslprog_test_compile("stage fragment fs() { uint v = bit_extract(5u, 1, 2); }", row.target);
        const auto* fs = glslprog_output(job.output.functions, "fs");
        const bool defined = fs && fs->code.find("uint bit_extract(") != std::string::npos;
        EXPECT(std::string(row.target) + ": bit_extract defined " + (row.defined ? "yes" : "no") +
                   (fs ? "\n" + fs->error : " (no output)"),
               fs && defined == row.defined && fs->error.empty() &&
                   fs->code.find("instance_overrides") == std::string::npos);
      }
    }
    {
      // compute local size, shared variables after the constants, values checked before pasting
      auto t = gt::typed(
          "const int TILE = 4;\n"
          "#local_x=64 stage compute a() { #shared float tile[TILE]; tile[0] = 1.0; }\n"
          "stage compute b() { }\n"
          "#local_x=\"8) in; void x() {\" stage compute c() { }\n"
          "#local_y=0 stage compute d() { }\n");
      struct GlslprogLocalRow {
        const char* name;
        const char* line;
        bool compiles;
      } rows[] = {{"a", "layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;const int TILE = 4;", true},
                  {"b", "layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;", true},
                  {"c", "/* #local_x \"?8? in? void x?? ??\" is not a positive integer */ vn_invalid_size", false},
                  {"d", "local_size_y = /* #local_y \"0\" is not a positive integer */ vn_invalid_size", false}};
      for (const auto& row : rows) {
        g::EmitResult r = glslprog_test_program(t, row.name, "glsl.450");
        emslc::FunctionOutput out;
        out.name = row.name;
        out.stage = "compute";
        out.code = r.code;
        g::compile(out, g::parse_target("glsl.450"), false, false, {});
        EXPECT(std::string(row.name) + " local size:\n" + r.code + out.error,
               r.code.find(row.line) != std::string::npos && out.error.empty() == row.compiles &&
                   r.code.find("f_in_instance") == std::string::npos);
      }
      const std::string a = glslprog_test_program(t, "a", "glsl.450").code;
      EXPECT("the shared array follows the constant it is sized by",
             a.find("const int TILE = 4;") < a.find("shared float tile[TILE];"));
    }
    {
      // an empty struct is left out; a stage named main or like a reserved word gets a safe name
      auto t = gt::typed(
          "struct Nothing { };\nstruct Some { float a };\n"
          "stage fragment main() { }\nstage fragment sample() { }\n");
      for (const char* name : {"main", "sample"}) {
        g::EmitResult r = glslprog_test_program(t, name, "glsl.450");
        emslc::FunctionOutput out;
        out.name = name;
        out.stage = "fragment";
        out.code = r.code;
        g::compile(out, g::parse_target("glsl.450"), false, false, {});
        EXPECT(std::string(name) + ": no empty struct, own entry name, compiles:\n" + r.code + out.error,
               out.error.empty() && r.code.find("struct Nothing") == std::string::npos &&
                   r.code.find("struct Some {\n/*4*/   float a;\n/*5*/ };") != std::string::npos &&
                   r.code.find("  " + std::string(name) + "_();\n") != std::string::npos &&
                   r.code.find("//fragment function `" + std::string(name) + "`") != std::string::npos);
      }
    }
  });

  vorn::test::register_test("zede.glsl", "stage interface", [] {
    auto t = gt::typed(
        "stage vertex vs(vertex in { #3 float3 pos, float2 uv }, fragment out { float4 a, #gl.flat #centroid float4x4 "
        "m,\n"
        "  #gl.highp #readwrite #bogus float2 c }) { }\n"
        "stage fragment fs(fragment in { float4 a, #gl.flat #centroid float4x4 m, #gl.highp float2 c }) { }\n");
    struct GlslprogIoRow {
      const char* stage;
      const char* target;
      const char* text;
    } rows[] = {
        {"vs", "glsl.450",
         "  //vertex in\nlayout(location = 3) in vec3 v_in_pos;\nin vec2 v_in_uv;\n\n  //fragment out\n"
         "out vec4 f_in_a;\nflat centroid out mat4 f_in_m;\nhighp out vec2 f_in_c;\n\n"},
        {"vs", "glsl.300.es", "  //vertex in\nin vec3 v_in_pos;\nin vec2 v_in_uv;\n"},
        {"vs", "glsl.450.vulkan",
         "  //vertex in\nlayout(location = 3, location = 0) in vec3 v_in_pos;\nlayout(location = 1) in vec2 "
         "v_in_uv;\n\n  //fragment out\nlayout(location = 1) out vec4 f_in_a;\nflat centroid layout(location = 2) "
         "out mat4 f_in_m;\nhighp layout(location = 6) out vec2 f_in_c;\n\n"},
        {"fs", "glsl.450.vulkan",
         "  //fragment in\nlayout(location = 1) in vec4 f_in_a;\nflat centroid layout(location = 2) in mat4 "
         "f_in_m;\nhighp layout(location = 6) in vec2 f_in_c;\n\n"},
    };
    for (const auto& row : rows) {
      const std::string plain = glslprog_unnumbered(glslprog_test_program(t, row.stage, row.target).code);
      EXPECT(std::string(row.stage) + " " + row.target + " interface:\n" + plain,
             plain.find(row.text) != std::string::npos);
    }
    struct GlslprogLocationRow {
      const char* type;
      int32_t count;
    } counts[] = {{"float4", 1}, {"mat2", 2},    {"float3x3", 3}, {"float4x4", 4},
                  {"mat4", 4},   {"double3", 2}, {"double4", 2},  {"double2", 1}};
    for (const auto& row : counts)
      EXPECT(std::string(row.type) + " locations", g::interface_locations(row.type) == row.count);
    EXPECT("qualifier table", g::qualifier_text("gl.noperspective") == "noperspective " &&
                                  g::qualifier_text("readwrite").empty() && g::qualifier_text("flatx").empty());
  });

  vorn::test::register_test("zede.glsl", "input records", [] {
    const std::string blocks =
        "#global input Frame { float time, float4 weights[4], image2D noise, imageSampler smp,\n"
        "  #format=r32f #readonly imageStorage heights, #writeonly imageStorage3D dst }\n"
        "#view #buffer input Lights { float3 pos }\n"
        "#instanced input Tint { float4 color, image2D albedo, imageStorage scratch, float roughness }\n"
        "#instanced #view input Viewish { float4 v }\n"
        "input OnlyImages { imageStorage a, imageSampler s }\ninput Loose { float u[], float v[3] }\n";
    const std::string stages =
        "stage vertex vs(input { Frame frame, Lights lights, Tint tint, Viewish vw, OnlyImages oi, Loose lo }) {\n"
        "  float4 c = input.tint.color;\n}\n"
        "stage fragment fs(input { Frame frame, Tint tint }) { Tint whole = input.tint; }\n";
    auto t = gt::typed("bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n" +
                       blocks + stages);
    {
      g::EmitResult r = glslprog_test_program(t, "vs", "glsl.450");
      std::string kinds;
      for (const auto& in : r.inputs)
        kinds += in.name + "/" + in.type + "/" + std::to_string(in.is_buffer) + "/" + std::to_string(in.binding) + " ";
      EXPECT(
          "OpenGL records: kinds, no sets: " + kinds,
          kinds ==
              "frame/Frame/1/-1 lights/Lights/3/-1 tint/Tint/1/-1 vw/Viewish/1/-1 oi/OnlyImages/1/-1 lo/Loose/1/-1 ");
      const auto& frame = r.inputs[0];
      EXPECT("opaque members by key 3/4/5, bindings of set 0 never advanced",
             glslprog_records(frame, emslc::ResourceKind::ImageSampler) == "smp:imageSampler@0/0/-1" &&
                 glslprog_records(frame, emslc::ResourceKind::ImageAndSampler) == "noise:image2D@0/0/-1" &&
                 glslprog_records(frame, emslc::ResourceKind::ImageStorage) ==
                     "heights:imageStorage@0/0/-1 dst:imageStorage3D@0/0/-1");
      const auto& storage = frame.resources.at(emslc::ResourceKind::ImageStorage);
      EXPECT("storage image access: readonly 1, writeonly 2", storage[0].access == 1 && storage[1].access == 2);
      EXPECT("data members under key 0 with bits, flags words for sampled images: " +
                 glslprog_records(frame, emslc::ResourceKind::Uniform),
             glslprog_records(frame, emslc::ResourceKind::Uniform) ==
                     "time:float@0/0/0 weights:float4@0/4/1 noise_flags:uint@0/0/2" &&
                 glslprog_records(r.inputs[5], emslc::ResourceKind::Uniform) == "u:float@0/-1/0 v:float@0/3/1");
      EXPECT("the instanced block in the plain job: reserved members last",
             glslprog_records(r.inputs[2], emslc::ResourceKind::Uniform) ==
                 "color:float4@0/0/0 albedo_flags:uint@0/0/1 roughness:float@0/0/2 _mat_index:uint@0/0/-1 "
                 "_override:uint4@0/0/-1");
      EXPECT("a block of storage images and samplers only has no key 0 and no binding",
             glslprog_records(r.inputs[4], emslc::ResourceKind::Uniform) == "-" && r.inputs[4].binding == -1);
      const std::string plain = glslprog_unnumbered(r.code);
      for (const std::string& snippet :
           {std::string("  //from input `Frame frame`\nuniform sampler2D frame_noise; //`frame.noise`\n"),
            std::string("layout(r32f) uniform image2D frame_heights; //`frame.heights`\n"),
            std::string("struct Frame {\n  float time;\n  vec4 weights[4];\n  uint noise_flags;\n};\n"),
            std::string("layout (std140)  uniform FrameIn {\n  Frame frame;\n};\n"),
            std::string("layout (std140)  readonly buffer LightsIn {\n  //int count;\n  Lights lights[];\n};\n"),
            std::string("  uint _mat_index;\n  uvec4 _override;\n};"), std::string("tint.color")})
        EXPECT("block declarations:\n " + snippet, plain.find(snippet) != std::string::npos);
    }
    {
      // Vulkan fragment, instanced job: sets, bindings from 128, three blocks and their records
      g::EmitResult r = glslprog_test_program(t, "fs", "glsl.450.vulkan", true);
      std::string kinds;
      for (const auto& in : r.inputs)
        kinds += in.name + "/" + in.type + "/" + std::to_string(in.is_buffer) + "/" + std::to_string(in.binding) + " ";
      EXPECT("Vulkan records: frame, tint, tint_inst, tint_mat: " + kinds,
             kinds == "frame/Frame/1/0 tint/Tint/1/2 tint_inst/Tint/3/2 tint_mat/Tint/3/2 ");
      EXPECT("set 0 from 128: noise, smp, heights, dst, then the block",
             glslprog_records(r.inputs[0], emslc::ResourceKind::ImageAndSampler) == "noise:image2D@128/0/-1" &&
                 glslprog_records(r.inputs[0], emslc::ResourceKind::ImageStorage) ==
                     "heights:imageStorage@130/0/-1 dst:imageStorage3D@131/0/-1" &&
                 glslprog_records(r.inputs[0], emslc::ResourceKind::Uniform).starts_with("time:float@132/"));
      EXPECT("three blocks: shared 130, material 131, instance 132 in set 2",
             glslprog_records(r.inputs[1], emslc::ResourceKind::Uniform) ==
                     "color:float4@130/0/0 albedo_flags:uint@130/0/1 roughness:float@130/0/2 "
                     "_mat_index:uint@130/0/-1 _override:uint4@130/0/-1" &&
                 glslprog_records(r.inputs[2], emslc::ResourceKind::Uniform) ==
                     "color:float4@132/0/0 albedo_flags:uint@132/0/1 roughness:float@132/0/2 "
                     "_mat_index:uint@132/0/-1 _override:uint4@132/0/-1" &&
                 glslprog_records(r.inputs[3], emslc::ResourceKind::Uniform).starts_with("color:float4@131/0/0") &&
                 r.inputs[2].resources.at(emslc::ResourceKind::Uniform)[0].target == "tint_inst_color" &&
                 r.inputs[1].resources.at(emslc::ResourceKind::Uniform)[3].target == "tint__mat_index");
      const std::string plain = glslprog_unnumbered(r.code);
      for (const std::string& snippet :
           {std::string("layout(set = 2, binding = 128) uniform sampler2D tint_albedo;"),
            std::string("layout (std140, set = 2, binding = 130)  uniform TintIn {\n  Tint tint;\n};\n"),
            std::string("layout (std140, set = 2, binding = 131)  readonly buffer TintMatIn {\n  Tint tint_mat[];"),
            std::string("layout (std140, set = 2, binding = 132)  readonly buffer TintInstIn {\n  Tint "
                        "tint_inst[];"),
            std::string("Tint instance_resolve_Tint(Tint shared_value, Tint inst_value) {\n  Tint resolved;\n"
                        "  resolved.color = (instance_overrides(inst_value._override[0], 0u) ? inst_value.color : "
                        "shared_value.color);\n"
                        "  resolved.albedo_flags = (instance_overrides(inst_value._override[0], 1u) ? "
                        "inst_value.albedo_flags : shared_value.albedo_flags);\n"),
            std::string("  resolved._mat_index = inst_value._mat_index;\n  resolved._override = "
                        "inst_value._override;\n  return resolved;\n}\n"),
            std::string("Tint whole = instance_resolve_Tint(tint_mat[tint_inst[f_in_instance.y]._mat_index], "
                        "tint_inst[f_in_instance.y]);")})
        EXPECT("three interface blocks and the resolve function with flags and reserved members:\n " + snippet,
               plain.find(snippet) != std::string::npos);
      emslc::FunctionOutput out;
      out.name = "fs";
      out.stage = "fragment";
      out.code = r.code;
      g::compile(out, g::parse_target("glsl.450.vulkan"), false, false, {});
      EXPECT("the instanced Vulkan fragment program compiles: " + out.error, out.error.empty() && !out.spirv.empty());
    }
    {
      EXPECT("override selection by word and bit",
             emslc::format_override_select("tint", 37, "inst_value", "shared_value") ==
                 "(instance_overrides(inst_value._override[1], 5u) ? inst_value.tint : shared_value.tint)");
      // 128 overridable members are fine, 129 are reported
      for (int count : {128, 129}) {
        std::string src = "#instanced input Big {";
        for (int i = 0; i < count; ++i) src += (i ? ", float m" : " float m") + std::to_string(i);
        src += " }\nstage fragment fs(input { Big big }) { }\n";
        auto big = gt::typed(src);
        vorn::test::ChildResult child =
            vorn::test::run_child([&] { glslprog_test_program(big, "fs", "glsl.450"); }, vorn::test::kChildStderr);
        const std::string want =
            count == 129 ? "zede: #instanced input `Big` has 129 fields, the override flags hold 128\n" : "";
        EXPECT(std::to_string(count) + " members: " + child.out, child.out == want);
      }
    }
  });

  vorn::test::register_test("zede.glsl", "image arrays of an input block", [] {
    // An image array is declared as an array, with one flag word per element, on every target.
    const std::string source =
        "input Mat { float4 tint, image2D many[2], image2D one }\n"
        "stage fragment fs(input { Mat m }) {\n"
        "  stage.color[0] = input.m.tint * texture(input.m.many[1], float2(0.5, 0.5)) * "
        "texture(input.m.one, float2(0.5, 0.5));\n}\n";
    for (const char* target : {"glsl.450", "glsl.450.vulkan", "glsl.330"}) {
      emslc::TargetJob job = glslprog_test_compile(source, target);
      const emslc::FunctionOutput* fs = job.output.functions.empty() ? nullptr : &job.output.functions[0];
      const std::string plain = fs ? glslprog_unnumbered(fs->code) : "";
      EXPECT(std::string(target) + ": compiles" + (fs ? ": " + fs->error : ""), fs && !fs->failed());
      EXPECT(std::string(target) + ": the array and its flags",
             plain.find(" sampler2D m_many[2]; //`m.many`") != std::string::npos &&
                 plain.find("  uint many_flags[2];\n  uint one_flags;\n") != std::string::npos);
      const auto& images = fs ? fs->inputs.at(0).resources.at(emslc::ResourceKind::ImageAndSampler)
                              : std::vector<emslc::Resource>{};
      EXPECT(std::string(target) + ": the record keeps the count", images.size() == 2 && images[0].array == 2);
    }
    // A module function taking the block gets the array whole, with its size, and indexes it.
    const std::string passed =
        "input Mat { float4 tint, image2D many[2] }\n"
        "float4 pick(Mat m, float2 uv) { return texture(m.many[1], uv) * m.tint; }\n"
        "stage fragment fs(input { Mat m }) { stage.color[0] = pick(input.m, float2(0.5, 0.5)); }\n";
    for (const char* target : {"glsl.450", "glsl.450.vulkan"}) {
      emslc::TargetJob job = glslprog_test_compile(passed, target);
      const emslc::FunctionOutput* fs = job.output.functions.empty() ? nullptr : &job.output.functions[0];
      const std::string plain = fs ? glslprog_unnumbered(fs->code) : "";
      EXPECT(std::string(target) + ": a function of the block compiles" + (fs ? ": " + fs->error : ""),
             fs && !fs->failed() && plain.find("vec4 pick(sampler2D m_many[2], vec2 uv)") != std::string::npos);
    }
    // The same in the instanced program, where the block's text is its row: the images still go
    // by the input's name, and the program compiles.
    auto instanced = gt::typed(
        "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n"
        "#instanced input Mat { float4 tint, image2D many[2] }\n"
        "float4 pick(Mat m, float2 uv) { return texture(m.many[1], uv) * m.tint; }\n"
        "stage fragment fs(input { Mat m }) { stage.color[0] = pick(input.m, float2(0.5, 0.5)); }\n");
    const std::string code = glslprog_test_program(instanced, "fs", "glsl.450", true).code;
    const emslc::FunctionOutput built = gt::compiled(code.substr(code.find('\n') + 1), "fragment", "glsl.450");
    EXPECT("an instanced block passed whole gives its images by the input's name and compiles: " + built.error,
           glslprog_unnumbered(code).find(", m_many, vec2(0.5, 0.5))") != std::string::npos && built.error.empty());
  });

  vorn::test::register_test("zede.glsl", "derived mvp and the instance map", [] {
    const std::string base =
        "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n"
        "#view input View { float4x4 view_proj }\n#draw input Draw { float4x4 world }\n"
        "#buffer #global input InstanceMap { uint4 data_index }\n";
    {
      auto t =
          gt::typed(base +
                    "float4x4 get_mvp(View v, Draw d) { return v.view_proj * d.world; }\n"
                    "stage vertex vs(input { View view, Draw draw }) { stage.pos = input.draw.mvp * float4(1.0); }\n");
      std::string code;
      vorn::test::ChildResult child =
          vorn::test::run_child([&] { std::printf("%s", glslprog_test_program(t, "vs", "glsl.450").code.c_str()); },
                                vorn::test::kChildStdout);
      const std::string plain = glslprog_unnumbered(child.out);
      for (const char* snippet :
           {"gl_Position = (get_mvp() * vec4(1.0));", "  //forward declarations\nmat4 get_mvp();\n",
            "zede: warning: stage `vs` reads `draw.mvp`, which is derived now. calling "
            "`get_mvp(view, draw)` for it"})
        EXPECT(std::string("derived mvp: ") + snippet + "\n" + plain.substr(plain.find("  //vertex function")),
               plain.find(snippet) != std::string::npos);
    }
    {
      struct GlslprogDeriveRow {
        const char* source;
        const char* message;
      } rows[] = {
          {"stage vertex vs(input { Draw draw }) { float4x4 m = input.draw.mvp; }\n",
           "zede: stage `vs` reads `draw.mvp`, which is derived now, but the stage takes no `View` input to derive it "
           "from\n"},
          {"stage vertex vs(input { View view, Draw draw }) { float4x4 m = input.draw.mvp; }\n",
           "zede: stage `vs` reads `draw.mvp`, which is derived now, but `get_mvp` is not in scope. import the shader "
           "helpers\n"},
          {"stage vertex vs(input { View view, Draw draw }) { float4x4 m = input.draw.world; }\n", ""},
      };
      for (const auto& row : rows) {
        auto t = gt::typed(base + row.source);
        vorn::test::ChildResult child =
            vorn::test::run_child([&] { glslprog_test_program(t, "vs", "glsl.450"); }, vorn::test::kChildStderr);
        EXPECT(std::string("derive message: ") + child.out, child.out == row.message);
      }
    }
    {
      auto t = gt::typed(base +
                         "#instanced input Tint { float4 color }\n"
                         "stage vertex vs(input { Tint tint }) { float4 c = input.tint.color;\n"
                         "  float k = float(stage.vertex_index + stage.instance_index); }\n"
                         "stage vertex explicit(input { Tint tint, InstanceMap map }) { }\n");
      for (const char* target : {"glsl.450", "glsl.450.vulkan"}) {
        // Desktop GL's job also serves a quad list drawn as one (vn_quad_rows 1): each vertex's
        // instance is its index / 4, its vertex its index's place in the quad.
        const bool gl = std::string(target) == "glsl.450";
        const std::string builtin = gl ? "vn_instance_index" : "gl_InstanceIndex";
        const std::string rows = gl ? "uniform int vn_quad_rows;\nuint vn_instance_index = 0u;\n\n" : "";
        // Vulkan's has no initialiser (glslang's debug info cannot take a global one).
        const std::string data_index = gl ? "uint vn_instance_data_index = 0u;\n\n" : "uint vn_instance_data_index;\n\n";
        const std::string row_line =
            gl ? "  vn_instance_index = vn_quad_rows != 0 ? uint(gl_VertexID) >> 2u : uint(gl_InstanceID);\n" : "";
        const std::string indices =
            gl ? "float(((vn_quad_rows != 0 ? (gl_VertexID & 3) : gl_VertexID) + int(vn_instance_index)))"
               : "float((gl_VertexIndex + gl_InstanceIndex))";
        g::EmitResult twin = glslprog_test_program(t, "vs", target, true);
        const std::string plain = glslprog_unnumbered(twin.code);
        EXPECT(std::string(target) + " instanced vertex job with the instance map:\n" + plain,
               twin.inputs.size() == 4 && twin.inputs.back().name == "instance_map" &&
                   plain.find("uvec2 f_in_instance;\n\n" + data_index + rows) !=
                       std::string::npos &&
                   plain.find(row_line + "  vn_instance_data_index = instance_map[uint(" + builtin +
                              ") >> 2u].data_index[uint(" + builtin + ") & 3u];\n  f_in_instance.x = uint(" + builtin +
                              ");\n  f_in_instance.y = uint(vn_instance_data_index);\n") != std::string::npos &&
                   plain.find("tint_inst[vn_instance_data_index]") != std::string::npos &&
                   plain.find(indices) != std::string::npos);
        emslc::FunctionOutput out;
        out.name = "vs";
        out.stage = "vertex";
        out.code = twin.code;
        g::compile(out, g::parse_target(target), false, false, {});
        EXPECT(std::string(target) + " instanced vertex job compiles: " + out.error, out.error.empty());
        const std::string plain_job = glslprog_test_program(t, "vs", target).code;
        const std::string own = glslprog_test_program(t, "explicit", target, true).code;
        EXPECT("no instance map and no quad list in the plain job or when the stage takes it",
               plain_job.find("vn_instance_data_index") == std::string::npos &&
                   plain_job.find("vn_quad_rows") == std::string::npos &&
                   own.find("vn_quad_rows") == std::string::npos &&
                   own.find("vn_instance_data_index") == std::string::npos &&
                   own.find("//from input `InstanceMap map`") != std::string::npos);
      }
    }
  });

  vorn::test::register_test("zede.glsl", "jobs and fixtures", [] {
    {
      auto t = gt::typed(
          "#instanced input Tint { float4 color }\n#instanced=false input Plain { float4 color }\n"
          "stage fx particles() { }\nstage compute cs() { }\nstage vertex vs(input { Tint tint }) { }\n"
          "stage vertex plain(input { Plain p }) { }\n");
      struct GlslprogJobRow {
        const char* target;
        const char* jobs;
      } rows[] = {{"glsl.450", "cs vs vs* plain"},
                  {"glsl.330", "vs plain"},
                  {"glsl.300.es", "vs plain"},
                  {"glsl.310.es", "cs vs vs* plain"},
                  {"glsl.450.vulkan", "cs vs vs* plain"}};
      for (const auto& row : rows) {
        std::string got;
        for (const emslc::StageJob& j : emslc::list_stage_jobs(t.declarations(), row.target))
          got += (got.empty() ? "" : " ") + j.function->as<emslc::StageFunction>().name + (j.instanced ? "*" : "");
        EXPECT(std::string(row.target) + " jobs: " + got, got == row.jobs);
      }
    }
    {
      // Inputs named with GLSL reserved words ("active", "sample") compile under their safe names.
      std::string reserved = kGlslprogFixture;
      for (auto [from, to] : {std::pair<std::string, std::string>{"Frame frame", "Frame active"}, {"Tint tint", "Tint sample"},
                              {"input.frame.", "input.active."}, {"input.tint.", "input.sample."}})
        for (size_t at = reserved.find(from); at != std::string::npos; at = reserved.find(from, at + to.size()))
          reserved.replace(at, from.size(), to);
      for (const char* target : {"glsl.330", "glsl.450", "glsl.450.vulkan"}) {
        emslc::TargetJob job = glslprog_test_compile(reserved, target);
        std::string errors;
        for (const auto& f : job.output.functions) errors += f.error;
        for (const auto& e : job.errors) errors += e.message + "\n";
        bool named = !job.output.functions.empty();
        for (const auto& f : job.output.functions)
          for (const auto& in : f.inputs) named = named && (in.name.starts_with("active") || in.name.starts_with("sample"));
        EXPECT(std::string(target) + " reserved-word inputs compile: " + errors, job.status == 0 && errors.empty());
        EXPECT(std::string(target) + " reserved-word inputs keep their source names in the records", named);
      }
    }
    for (const char* target : {"glsl.330", "glsl.450", "glsl.300.es", "glsl.310.es", "glsl.450.vulkan"}) {
      emslc::TargetJob job = glslprog_test_compile(kGlslprogFixture, target);
      const bool storage = std::string(target) != "glsl.330" && std::string(target) != "glsl.300.es";
      const std::string want = storage ? "vs vs.instanced fs fs.instanced" : "vs fs";
      std::string errors;
      for (const auto& f : job.output.functions) errors += f.error;
      for (const auto& e : job.errors) errors += e.message + "\n";
      for (const auto& d : job.diagnostics)
        if (static_cast<int>(d.severity) <= 2) errors += d.code + ": " + d.message + "\n";
      EXPECT(std::string(target) + " fixture: " + glslprog_names(job.output.functions) + "\n" + errors,
             job.status == 0 && glslprog_names(job.output.functions) == want && errors.empty());
      for (const auto& f : job.output.functions) {
        EXPECT(std::string(target) + " " + f.name + " markers", glslprog_markers_match(f.code));
        const bool twin = f.name.ends_with(".instanced");
        EXPECT(std::string(target) + " " + f.name + " metas",
               f.metas.size() == (twin ? 1u : 0u) && (!twin || (f.metas[0].name == "instanced" && !f.metas[0].value)));
        if (std::string(target) == "glsl.450.vulkan") {
          std::string message;
          EXPECT(f.name + " SPIR-V validates: " + message,
                 !f.spirv.empty() && gt::spirv_valid(f.spirv, false, message));
        } else {
          EXPECT(f.name + " OpenGL keeps text only", f.spirv.empty());
        }
      }
      if (job.module) {
        const std::string listing = g::emit_listing(*job.module, target);
        // The listing holds every stage program of the target: the whole text is its fixture.
        const std::string diff =
            vorn::test::fixture_difference(std::string("shader_compiler/glsl/fixtures/listing.") + target + ".glsl", listing);
        EXPECT(std::string(target) + " listing, whole: " + diff,
               listing.starts_with("// --- vs (vertex) -----------------------\n\n#version") && diff.empty());
      }
    }
    {
      // parallel and serial runs agree
      emslc::TargetJob a = glslprog_test_compile(kGlslprogFixture, "glsl.450.vulkan", true);
      emslc::TargetJob b = glslprog_test_compile(kGlslprogFixture, "glsl.450.vulkan", false);
      bool same = a.output.functions.size() == b.output.functions.size() && !a.output.functions.empty();
      for (size_t i = 0; same && i < a.output.functions.size(); ++i)
        same = a.output.functions[i].code == b.output.functions[i].code &&
               a.output.functions[i].spirv == b.output.functions[i].spirv &&
               a.output.functions[i].name == b.output.functions[i].name;
      EXPECT("parallel and serial outputs are identical", same);
    }
    {
      // the stage interface of a vertex and a fragment program matches when they link
      emslc::TargetJob job = glslprog_test_compile(
          "#instanced input Tint { float4 color }\n"
          "stage vertex vs(vertex in { #0 float3 pos, float2 uv }, fragment out { float2 uv, float4x4 m, #flat float4 "
          "color }) {\n"
          "  stage.pos = float4(in.pos, 1.0);\n  out.uv = in.uv;\n  out.m = float4x4(1.0);\n  out.color = "
          "float4(1.0);\n}\n"
          "stage fragment fs(input { Tint tint }, fragment in { float2 uv, float4x4 m, #flat float4 color }) {\n"
          "  stage.color[0] = in.m * in.color * input.tint.color + float4(in.uv, 0.0, 1.0);\n}\n",
          "glsl.450.vulkan");
      const auto& fns = job.output.functions;
      EXPECT("the link fixture compiles: " + glslprog_names(fns),
             job.status == 0 && glslprog_names(fns) == "vs fs fs.instanced");
      if (fns.size() == 3) {
        const g::Target vk = g::parse_target("glsl.450.vulkan");
        const std::string plain_link = g::link_stages(vk, fns[0].code, fns[1].code);
        const std::string twin_link = g::link_stages(vk, fns[0].code, fns[2].code);
        EXPECT("the Vulkan vertex and fragment programs link: " + plain_link + twin_link,
               plain_link.empty() && twin_link.empty());
        std::string swapped = fns[2].code;
        const size_t at = swapped.find("in mat4 f_in_m");
        if (at != std::string::npos) swapped.replace(at, 14, "in vec4 f_in_m");
        EXPECT("a fragment input of another type does not link",
               at != std::string::npos && !g::link_stages(vk, fns[0].code, swapped).empty());
      }
      // Vulkan stages meet by set and binding: one block name at each stage's own binding links,
      // one binding of two kinds, a missing output or an output of another type does not.
      const g::Target vk = g::parse_target("glsl.450.vulkan");
      const std::string vs =
          "#version 450\nlayout(std140, set = 0, binding = 0) uniform B { vec4 tint; } b;\n"
          "layout(location = 0) out vec4 v_color;\nlayout(location = 1) flat out uvec4 v_word;\n"
          "void main() { v_color = b.tint; v_word = uvec4(1u); gl_Position = vec4(0.0); }\n";
      const std::string fs_head =
          "#version 450\nlayout(location = 0) in vec4 v_color;\nlayout(location = 1) flat in uvec4 v_word;\n"
          "layout(location = 0) out vec4 o_color;\n";
      const struct {
        const char* what;
        std::string fragment;
        bool links;
      } rows[] = {
          {"the same block at the fragment stage's own binding",
           fs_head + "layout(std140, set = 0, binding = 128) uniform B { vec4 tint; } b;\n"
                     "void main() { o_color = v_color * b.tint + vec4(v_word); }\n",
           true},
          {"a sampler at the vertex stage's block binding",
           fs_head + "layout(set = 0, binding = 0) uniform sampler2D image;\n"
                     "void main() { o_color = v_color * texture(image, vec2(0.5)) + vec4(v_word); }\n",
           false},
          {"an input at a location the vertex stage does not write",
           "#version 450\nlayout(location = 2) in vec4 v_other;\nlayout(location = 0) out vec4 o_color;\n"
           "void main() { o_color = v_other; }\n",
           false},
          {"an input of another type at a written location",
           "#version 450\nlayout(location = 0) in vec4 v_color;\nlayout(location = 1) flat in ivec4 v_word;\n"
           "layout(location = 0) out vec4 o_color;\nvoid main() { o_color = v_color + vec4(v_word); }\n",
           false},
      };
      for (const auto& row : rows) {
        const std::string message = g::link_stages(vk, vs, row.fragment);
        EXPECT(std::string("Vulkan link: ") + row.what + (row.links ? " links: " : " is refused: ") + message,
               message.empty() == row.links);
      }
    }
    {
      // a failing job keeps its text and error; the others are unaffected
      auto t = gt::typed(
          "input B { #format=\"rgba8) uniform x; //\" imageStorage img }\n"
          "stage fragment bad(input { B b }) { }\nstage fragment good() { }\n");
      auto outputs = g::emit_module(*t.parsed.module, "glsl.450", false, false, true);
      EXPECT("a bad #format fails only its own job: " + glslprog_names(outputs),
             outputs.size() == 2 && !outputs[0].error.empty() && !outputs[0].code.empty() &&
                 outputs[0].code.find(
                     "/* #format \"?rgba8? uniform x? ???\" is not an image format */ vn_invalid_format") !=
                     std::string::npos &&
                 outputs[1].error.empty());
    }
    {
      // a job that throws reports into its own error
      auto t = gt::typed("input B { float a }\nstage fragment bad(input { B b }) { }\nstage fragment good() { }\n");
      for (const emslc::NodePtr& d : t.parsed.module->as<emslc::Module>().declarations)
        if (d->kind == emslc::NodeKind::input_block)
          d->as<emslc::InputBlock>().fields[0] = emslc::make_identifier("broken");
      for (bool parallel : {false, true}) {
        auto outputs = g::emit_module(*t.parsed.module, "glsl.450", false, false, parallel);
        EXPECT(std::string("a thrown job is an error, the other finishes") + (parallel ? " (parallel): " : ": ") +
                   (outputs.empty() ? "" : outputs[0].error),
               outputs.size() == 2 && outputs[0].error.starts_with("glsl: bad: ") && outputs[1].error.empty() &&
                   !outputs[1].code.empty());
      }
    }
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_glsl);

}}  // namespace VORN_UNIT
