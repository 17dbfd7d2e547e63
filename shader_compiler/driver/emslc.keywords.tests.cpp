// Names the targets reserve: struct and input-block type names, struct, struct-literal,
// input-block and stage fields, functions and locals named with words GLSL, HLSL, WGSL or Metal
// keep for themselves ("shared", "vector", "loop", "sample", "texture"), beside the same names
// with one "_" more, compiled for
// every target and checked by the target's own validator (glslang for GLSL and HLSL, the WGSL
// validator, the clang Metal check); the records keep the source names the devices look up.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/msl/emslc.msl.testing.h"
#include "shader_compiler/wgsl/emslc.wgsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.keywords");

namespace {

// Every field a reserved word of some target, `loop_` beside `loop` (an escape must not meet
// it), functions `loop` and `loop_`, locals `shared` and `shared_`; an instanced material
// block read whole and field by field, a storage buffer written, a matrix stage field, and
// stage fields named like the members the back ends add to their interfaces: `instance` (GLSL's
// "f_in_instance"), `_instance`, `_sv_pos`, `_frag_coord`, `_vertex_index` (HLSL's, WGSL's and
// Metal's), each beside the same name with one "_" more where it ends in one. Type names: a
// struct `vector` beside `vector_`, an instanced material block `sample` read whole (its resolve
// function) and by field, a storage block `shared` written. (A struct is never named like a local
// of the function that uses it: WGSL's local would hide the type.)
constexpr const char* kFixture =
    "#material #instanced input Tint { float4 shared, float vector, float loop, float loop_, float sample, "
    "float texture, image2D albedo }\n"
    "#draw input Place { mat4 world, float sample }\n"
    "#buffer #global input InstanceMap { uint4 data_index }\n"
    "#buffer #readwrite input Bins { float shared, float texture, float4 vector[4] }\n"
    "#material #instanced input sample { float4 tint, float loop, image2D glow }\n"
    "#buffer #readwrite input shared { float4 value }\n"
    "struct vector { float loop, float sample };\n"
    "struct vector_ { float inner };\n"
    "float spread(vector v, vector_ w) { return v.loop + v.sample + w.inner; }\n"
    "float4 tint_of(sample s) { return s.tint * s.loop; }\n"
    "struct Wave { float shared, float vector, float loop, float loop_, float sample, float texture };\n"
    "Wave make_wave(float x) { return Wave{ shared = x; vector = x; loop = x; loop_ = x + 1.0; sample = x; "
    "texture = x; }; }\n"
    "float sum(Wave w) { return w.shared + w.vector + w.loop + w.loop_ + w.sample + w.texture; }\n"
    "float loop(float x) { return x * 2.0; }\n"
    "float loop_(float x) { return x + 1.0; }\n"
    "stage vertex vs(input { Place place, Tint tint }, vertex in { float3 shared, float2 sample, mat4 vector, "
    "float _vertex_index },\n"
    "                fragment out { float2 texture, float loop, mat3 vector, float instance, float instance_, "
    "float _instance, float _sv_pos, float _frag_coord }) {\n"
    "  Wave w = make_wave(input.tint.vector);\n"
    "  stage.pos = input.place.world * in.vector * float4(in.shared, 1.0);\n"
    "  out.texture = in.sample * w.sample * input.place.sample;\n"
    "  out.loop = sum(w) + input.tint.loop + input.tint.loop_;\n"
    "  out.vector = mat3(float3(w.texture), float3(0.0), float3(0.0));\n"
    "  out.instance = 1.0;\n"
    "  out.instance_ = 2.0;\n"
    "  out._instance = in._vertex_index;\n"
    "  out._sv_pos = 3.0;\n"
    "  out._frag_coord = 4.0;\n"
    "}\n"
    "stage fragment fs(input { Tint tint, sample mat }, fragment in { float2 texture, float loop, mat3 vector, float instance, "
    "float instance_, float _instance, float _sv_pos, float _frag_coord }) {\n"
    "  Tint t = input.tint;\n"
    "  Wave w = Wave{ shared = t.sample; vector = in.loop; loop = 1.0; loop_ = 2.0; sample = 3.0; "
    "texture = t.texture * in.instance * in.instance_ * in._instance * in._sv_pos * in._frag_coord; };\n"

    "  stage.color[0] = input.tint.shared * texture(input.tint.albedo, in.texture) * sum(w) + "
    "float4(in.vector[0], 1.0) + tint_of(input.mat) * input.mat.loop + "
    "texture(input.mat.glow, in.texture);\n"
    "}\n"
    "#local_x=1 stage compute cs(input { Bins bins, shared out_block }) {\n"
    "  float shared = 1.0;\n"
    "  float shared_ = 2.0;\n"
    "  Wave w = make_wave(input.bins.shared);\n"
    "  input.bins.texture = sum(w) + input.bins.vector[1].x + loop(shared) + loop_(shared_);\n"
    "  vector v = vector{ loop = shared; sample = shared_; };\n"
    "  vector_ x = vector_{ inner = v.loop; };\n"
    "  input.out_block.value = float4(input.bins.texture + spread(v, x));\n"
    "}\n";

emslc::CompileResult compile_for(const std::string& target) {
  emslc::CompileRequest request;
  request.source = kFixture;
  request.path = "keywords.zede";
  request.targets = {target};
  return emslc::compile_targets(request);
}

const emslc::FunctionOutput* function_named(const emslc::TargetResult& t, const std::string& name) {
  for (const emslc::FunctionOutput& f : t.functions)
    if (f.name == name) return &f;
  return nullptr;
}

void keyword_fields_on_every_target() {
  // The target, how it writes the struct field `loop_` (one "_" more, so that the escape of
  // `loop` never meets it), and how it declares the types `vector`, `sample` and `shared`: as
  // written where the target keeps no such word, escaped where it does.
  struct Row {
    const char* target;
    const char* loop_field;
    const char* vector_struct;
    const char* sample_struct;
    const char* shared_struct;
  };
  const Row rows[] = {{"glsl.450", "float loop__;", "struct vector {", "struct sample_ {", "struct shared_ {"},
                      {"glsl.450.vulkan", "float loop__;", "struct vector {", "struct sample_ {", "struct shared_ {"},
                      {"hlsl", "float loop__;", "struct vector_ {", "struct sample_\n", "struct shared_\n"},
                      {"wgsl", "loop__: f32", "struct vector {", "struct sample {", "struct shared_ {"},
                      {"msl", "float loop__;", "struct vector {", "struct sample_\n", "struct shared\n"}};
  for (const Row& row : rows) {
    const std::string target = row.target;
    const emslc::CompileResult r = compile_for(target);
    EXPECT(target + ": the run succeeds (status " + std::to_string(r.status) + ")", r.status == 0);
    if (r.targets.size() != 1) continue;
    const emslc::TargetResult& t = r.targets[0];
    std::string names;
    for (const emslc::FunctionOutput& f : t.functions) {
      names += f.name + " ";
      // The GLSL and HLSL targets check their text with glslang as they compile.
      EXPECT(target + ": " + f.name + " compiles:\n" + f.error + (f.failed() ? f.code : std::string()), !f.failed());
    }
    EXPECT(target + ": every stage function and its instanced twin: " + names,
           names == "vs vs.instanced fs fs.instanced cs ");

    // The records name the fields as the source does: the devices find them by those names.
    for (const char* name : {"fs", "fs.instanced"}) {
      const emslc::FunctionOutput* fs = function_named(t, name);
      if (!fs) continue;
      std::string fields;
      for (const emslc::FunctionInput& in : fs->inputs) {
        if (in.type != "Tint") continue;
        const auto found = in.resources.find(emslc::ResourceKind::Uniform);
        if (found == in.resources.end()) continue;
        for (const emslc::Resource& m : found->second)
          if (m.container == in.name) fields += m.name + " ";
      }
      EXPECT(target + ": " + name + " records Tint's fields by their source names: " + fields,
             fields.starts_with("shared vector loop loop_ sample texture albedo_flags "));
    }
    // The block types keep their source names in the records.
    auto input_type = [&](const char* function, const char* input) {
      const emslc::FunctionOutput* f = function_named(t, function);
      if (f)
        for (const emslc::FunctionInput& in : f->inputs)
          if (in.name == input) return in.type;
      return std::string("<none>");
    };
    EXPECT(target + ": the records name the blocks `sample` and `shared` as the source does",
           input_type("fs", "mat") == "sample" && input_type("cs", "out_block") == "shared");
    const emslc::FunctionOutput* fs = function_named(t, "fs.instanced");
    const emslc::FunctionOutput* cs = function_named(t, "cs");
    for (const auto& [text, where] : {std::pair{row.vector_struct, cs}, std::pair{row.sample_struct, fs},
                                      std::pair{row.shared_struct, cs}})
      EXPECT(target + ": declares `" + text + "`" + (where ? "\n" + where->code : std::string()),
             where && where->code.find(text) != std::string::npos);
    EXPECT(target + ": the struct field `loop_` is written `" + row.loop_field + "`" +
               (cs ? "\n" + cs->code : std::string()),
           cs && cs->code.find(row.loop_field) != std::string::npos);

    std::vector<std::string> texts;
    for (const emslc::FunctionOutput& f : t.functions) texts.push_back(f.code);
    std::string missing;
    if (target == "wgsl") {
      const std::vector<emslc::wgsl::testing::Verdict> verdicts = emslc::wgsl::testing::validate(texts, missing);
      if (!missing.empty()) {
        VORN_SKIP(kSuite, "wgsl: the WGSL validator", missing.c_str());
        continue;
      }
      for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT("wgsl: " + t.functions[i].name + " validates: " + verdicts[i].message + "\n" +
                   (verdicts[i].passed ? std::string() : texts[i]),
               verdicts[i].passed);
    } else if (target == "msl") {
      for (const emslc::FunctionOutput& f : t.functions) {
        std::string shown;
        for (const std::string& p : emslc::msl::testing::structure_problems(f.code, f.inputs)) shown += "  " + p + "\n";
        EXPECT("msl: " + f.name + " passes the structural check:\n" + shown, shown.empty());
      }
      const std::vector<emslc::msl::testing::Verdict> verdicts = emslc::msl::testing::check(texts, missing);
      if (!missing.empty()) {
        VORN_SKIP(kSuite, "msl: the clang Metal check", missing.c_str());
        continue;
      }
      for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT("msl: " + t.functions[i].name + " passes the Metal check:\n" + verdicts[i].shown() +
                   (verdicts[i].passed ? std::string() : texts[i]),
               verdicts[i].passed);
    }
  }
}

void register_zede_keywords() {
  vorn::test::register_test(kSuite, "fields, functions and locals named with target keywords, on every target",
                            keyword_fields_on_every_target);
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_keywords);

}}  // namespace VORN_UNIT
