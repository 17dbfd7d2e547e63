// WGSL input declarations: goldens of images, samplers and storage textures, of
// block structs with their uniform or storage variables, of instanced material
// inputs with their override selections and resolve function; the records; the
// errors naming a field; and every declaration wrapped into a compute module that
// reads it, validated, with wgsl_reflect's bind groups set against the records.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/wgsl/emslc.wgsl.inputs.h"
#include "shader_compiler/wgsl/emslc.wgsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.wgsl");

namespace {

namespace w = emslc::wgsl;
namespace wt = emslc::wgsl::testing;
using emslc::FunctionInput;
using emslc::Resource;
using emslc::ResourceKind;

constexpr const char* kOverridesFunction =
    "fn instance_overrides(flags: u32, bit: u32) -> bool { return ((flags >> bit) & 1u) != 0u; }\n";

// One stage function's inputs declared in order, as the module emitter does.
struct Declared {
  emslc::WgslEmitter e;
  std::vector<FunctionInput> inputs;
};

// Declares `uses` ({input name, block name}) of the module in one emitter.
Declared declare(const wt::Typed& t, const std::vector<std::pair<std::string, std::string>>& uses,
                 bool instanced_variant = false, std::string stage = "compute", bool readwrite = false,
                 const emslc::Node* body = nullptr) {
  Declared d;
  d.e = wt::emitter_for(t, std::move(stage));
  d.e.instanced = instanced_variant;
  d.e.body = body;
  for (const auto& [input, name] : uses) {
    const emslc::InputBlock* block = emslc::find_input_block(t.declarations(), name);
    if (!block) continue;
    FunctionInput inst, mat;
    d.inputs.push_back(w::emit_input(d.e, input, *block, readwrite, emslc::meta_enabled(block->metas, "instanced"),
                                     inst, mat));
    if (!inst.name.empty()) d.inputs.push_back(std::move(inst));
    if (!mat.name.empty()) d.inputs.push_back(std::move(mat));
  }
  return d;
}

// "field type input path symbol binding array access bit" of one list of a record.
std::string list_text(const FunctionInput& input, ResourceKind kind) {
  auto found = input.resources.find(kind);
  if (found == input.resources.end()) return "<none>";
  std::string out;
  for (const Resource& r : found->second)
    out += r.name + " " + r.type + " " + r.container + " " + r.input + " " + r.target + " " +
           std::to_string(r.binding) + " " + std::to_string(r.array) + " " + std::to_string(r.access) + " " +
           std::to_string(r.reserved) + "\n";
  return out;
}

std::string record_text(const FunctionInput& i) {
  return i.name + " " + i.type + " " + std::to_string(i.is_buffer) + " " + std::to_string(i.binding);
}

std::string rename_text(const emslc::WgslEmitter& e, const std::string& key) {
  const emslc::RenameEntry* r = e.renames.find(key);
  return r ? r->text + " | " + r->type + " | " + std::to_string(r->flags) + " | " + r->extra : "<none>";
}

// A compute module reading every declared variable and every rename text (an array
// member's through its element template).
std::string reading_module(const Declared& d) {
  std::string reads;
  size_t at = 0;
  const std::string& text = d.e.declarations;
  while ((at = text.find("@group(", at)) != std::string::npos) {
    const size_t var = text.find(" var", at);
    const size_t name = text[var + 4] == '<' ? text.find("> ", var) + 2 : var + 5;
    const std::string variable = text.substr(name, text.find(" : ", name) - name);
    reads += text[var + 4] == '<' ? "    _ = &" + variable + ";\n" : "    _ = " + variable + ";\n";
    at = name;
  }
  for (const auto& [key, r] : d.e.renames.entries()) {
    if (r.flags & emslc::kRenameImage) continue;
    reads += "    _ = " + (r.extra.empty() ? r.text : emslc::fill_template(r.extra, "[1]")) + ";\n";
  }
  return d.e.declarations + kOverridesFunction + d.e.helper_functions +
         "@compute @workgroup_size(1) fn vn_main() {\n" + reads + "}\n";
}

// Validates each reading module and sets its reflected bind groups and struct
// members against the records; a missing validator skips with its reason.
void check_against_reflection(const char* what, const std::vector<const Declared*>& cases) {
  std::vector<std::string> modules;
  for (const Declared* d : cases) modules.push_back(reading_module(*d));
  std::string missing;
  const std::vector<wt::Verdict> verdicts = wt::validate(modules, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, what, missing.c_str());
    return;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT(std::string(what) + " #" + std::to_string(i) + " validates: " + verdicts[i].message + "\n" + modules[i],
           verdicts[i].passed);
    const std::vector<std::string> lines = wt::reflect(modules[i], missing);
    std::set<std::string> vars;
    std::set<std::string> members;
    std::map<std::string, int> last_offset;
    bool ordered = true;
    for (const std::string& line : lines) {
      if (line.starts_with("VAR ")) vars.insert(line);
      if (!line.starts_with("MEMBER ")) continue;
      const size_t a = line.find(' ', 7), b = line.find(' ', a + 1);
      const std::string variable = line.substr(7, a - 7);
      members.insert(variable + "." + line.substr(a + 1, b - a - 1));
      const int offset = std::stoi(line.substr(b + 1));
      auto [prev, fresh] = last_offset.emplace(variable, offset);
      if (!fresh) {
        ordered = ordered && offset > prev->second;
        prev->second = offset;
      }
    }
    const std::set<std::string> want = wt::record_variables(cases[i]->inputs, cases[i]->e.declarations);
    std::string shown;
    for (const std::string& v : vars) shown += "  " + v + "\n";
    EXPECT(std::string(what) + " #" + std::to_string(i) + ": the reflected bind groups are the records':\n" + shown,
           vars == want);
    // Every member record lies in its variable's struct, offsets rising in record order.
    std::string absent;
    for (const FunctionInput& input : cases[i]->inputs) {
      auto list = input.resources.find(ResourceKind::Uniform);
      if (list == input.resources.end() || list->second.empty()) continue;
      std::string variable;
      for (const std::string& v : vars) {
        const std::string at = "VAR " + std::to_string(input.binding) + " " +
                               std::to_string(list->second[0].binding) + " ";
        if (v.starts_with(at)) variable = v.substr(at.size());
      }
      for (const Resource& r : list->second)
        if (!members.contains(variable + "." + r.name)) absent += " " + variable + "." + r.name;
    }
    EXPECT(std::string(what) + " #" + std::to_string(i) + ": every member record is a struct member:" + absent,
           absent.empty() && ordered);
  }
}

void register_zede_wgsl_inputs() {
  vorn::test::register_test("zede.wgsl", "images, storage textures and samplers", [] {
    const wt::Typed t = wt::typed(
        "#material input Images { image2D albedo, image2DShadow depth, imageSampler smp,\n"
        "  #format=rgba16f #writeonly imageStorage out_tex, float4 tint }\n"
        "#material input Storage { imageStorage plain, #readonly #format=r32f imageStorage3D volume,\n"
        "  #readonly #writeonly imageStorageArray layers }\n"
        "#view input Alias { imageCube sky }\n");
    const Declared d = declare(t, {{"mat", "Images"}, {"st", "Storage"}, {"alias", "Alias"}});
    const std::string want =
        "// from input `Images mat`\n"
        "@group(2) @binding(0) var mat_albedo : texture_2d<f32>;\n"
        "@group(2) @binding(1) var mat_albedo_sampler : sampler;\n"
        "@group(2) @binding(2) var mat_depth : texture_depth_2d;\n"
        "@group(2) @binding(3) var mat_depth_sampler : sampler_comparison;\n"
        "@group(2) @binding(4) var mat_smp : sampler;\n"
        "@group(2) @binding(5) var mat_out_tex : texture_storage_2d<rgba16float, write>;\n"
        "struct Images {\n    albedo_flags : u32,\n    depth_flags : u32,\n    tint : vec4f,\n}\n\n"
        "@group(2) @binding(6) var<uniform> mat : Images;\n\n\n"
        "// from input `Storage st`\n"
        "@group(2) @binding(7) var st_plain : texture_storage_2d<rgba8unorm, read_write>;\n"
        "@group(2) @binding(8) var st_volume : texture_storage_3d<r32float, read>;\n"
        "@group(2) @binding(9) var st_layers : texture_storage_2d_array<rgba8unorm, read>;\n"
        "\n"
        "// from input `Alias alias`\n"
        "@group(1) @binding(0) var alias__sky : texture_cube<f32>;\n"
        "@group(1) @binding(1) var alias__sky_sampler : sampler;\n"
        "struct Alias {\n    sky_flags : u32,\n}\n\n"
        "@group(1) @binding(2) var<uniform> alias_ : Alias;\n\n\n";
    EXPECT("the declarations:\n" + d.e.declarations, d.e.declarations == want);
    EXPECT("no errors: " + wt::problems_text(d.e), d.e.errors.empty());
    const FunctionInput& mat = d.inputs[0];
    EXPECT("the image records: " + list_text(mat, ResourceKind::ImageAndSampler) +
               list_text(mat, ResourceKind::ImageSampler) + list_text(mat, ResourceKind::ImageStorage),
           list_text(mat, ResourceKind::ImageAndSampler) ==
                   "albedo image2D mat mat.albedo mat_albedo 0 0 0 -1\n"
                   "depth image2DShadow mat mat.depth mat_depth 2 0 0 -1\n" &&
               list_text(mat, ResourceKind::ImageSampler) == "smp imageSampler mat mat.smp mat_smp 4 0 0 -1\n" &&
               list_text(mat, ResourceKind::ImageStorage) ==
                   "out_tex imageStorage mat mat.out_tex mat_out_tex 5 0 0 -1\n");
    EXPECT("a block of storage images only has no struct, no variable and no member records: " +
               record_text(d.inputs[1]),
           record_text(d.inputs[1]) == "st Storage 1 2" && !d.inputs[1].resources.contains(ResourceKind::Uniform) &&
               d.e.binding_counters[2] == 10);
    EXPECT("the rename key keeps the input name as passed: " + rename_text(d.e, "alias.sky"),
           rename_text(d.e, "alias.sky") == "alias__sky | imageCube | 1 | " && d.inputs[2].name == "alias" &&
               d.e.block_names.at("Alias") == "alias_");
    check_against_reflection("image declarations", {&d});
  });

  vorn::test::register_test("zede.wgsl", "input block structs and buffers", [] {
    const wt::Typed t = wt::typed(
        "#material input Material { float4 color, float rough, image2D albedo, imageSampler smp }\n"
        "input Flags { bool on, bool3 mask, int count }\n"
        "input Weights { float weights[4], float4 rows[4] }\n"
        "input Rows { float4 rows[4] }\n"
        "#buffer input Items { float4 color }\n"
        "#draw input Runtime { #buffer float4 head, float tail[] }\n");
    const Declared d = declare(t, {{"mat", "Material"}});
    const std::string want =
        "// from input `Material mat`\n"
        "@group(2) @binding(0) var mat_albedo : texture_2d<f32>;\n"
        "@group(2) @binding(1) var mat_albedo_sampler : sampler;\n"
        "@group(2) @binding(2) var mat_smp : sampler;\n"
        "struct Material {\n    color : vec4f,\n    rough : f32,\n    albedo_flags : u32,\n}\n\n"
        "@group(2) @binding(3) var<uniform> mat : Material;\n\n\n";
    EXPECT("the Material declarations:\n" + d.e.declarations, d.e.declarations == want);
    EXPECT("the member records:\n" + list_text(d.inputs[0], ResourceKind::Uniform),
           list_text(d.inputs[0], ResourceKind::Uniform) ==
               "color float4 mat mat.color mat_color 3 0 0 0\n"
               "rough float mat mat.rough mat_rough 3 0 0 1\n"
               "albedo_flags uint mat mat.albedo_flags mat_albedo_flags 3 0 0 2\n");
    EXPECT("the member renames and the counter at 4",
           rename_text(d.e, "mat.color") == "mat.color | float4 | 0 | " &&
               rename_text(d.e, "mat.albedo_flags") == "mat.albedo_flags | uint | 0 | " &&
               d.e.binding_counters[2] == 4 && record_text(d.inputs[0]) == "mat Material 1 2");

    struct StructCase {
      const char* block;
      bool readwrite;
      const char* lines;  // what the declarations must hold
      const char* record;
      const char* rename_key;
      const char* rename;
    };
    const StructCase cases[] = {
        {"Flags", false, "    on : u32,\n    mask : vec3u,\n    count : i32,\n}\n\n@group(2) @binding(0) var<uniform> f : Flags;",
         "f Flags 1 2", "f.on", "f.on | bool | 0 | "},
        {"Weights", false, "    weights : array<f32, 4>,\n    rows : array<vec4f, 4>,\n}\n\n"
         "@group(2) @binding(0) var<storage, read> f : Weights;", "f Weights 2 2", "f.weights", "f.weights | float | 0 | "},
        {"Weights", true, "@group(2) @binding(0) var<storage, read_write> f : Weights;", "f Weights 2 2", "f.rows",
         "f.rows | float4 | 0 | "},
        {"Rows", false, "@group(2) @binding(0) var<uniform> f : Rows;", "f Rows 1 2", "f.rows", "f.rows | float4 | 0 | "},
        {"Items", false, "@group(2) @binding(0) var<storage, read> f : array<Items>;", "f Items 3 2", "f.color",
         "f[0].color | float4 | 256 | "},
        {"Items", true, "@group(2) @binding(0) var<storage, read_write> f : array<Items>;", "f Items 2 2", "f.color",
         "f[0].color | float4 | 256 | "},
    };
    std::vector<Declared> declared;
    for (const StructCase& c : cases) {
      declared.push_back(declare(t, {{"f", c.block}}, false, "compute", c.readwrite));
      const Declared& g = declared.back();
      EXPECT(std::string(c.block) + (c.readwrite ? " (readwrite)" : "") + ":\n" + g.e.declarations + record_text(g.inputs[0]) +
                 "\n" + rename_text(g.e, c.rename_key) + "\n" + wt::problems_text(g.e),
             g.e.declarations.find(c.lines) != std::string::npos && record_text(g.inputs[0]) == c.record &&
                 rename_text(g.e, c.rename_key) == c.rename && g.e.errors.empty());
    }
    std::vector<const Declared*> checked{&d};
    for (const Declared& g : declared) checked.push_back(&g);
    check_against_reflection("block structs", checked);
  });

  vorn::test::register_test("zede.wgsl", "instanced material inputs", [] {
    const wt::Typed t = wt::typed(
        "#material #instanced input Material { float4 color, image2D albedo, float rough, float weights[4], mat4 xf }\n"
        "#draw #instanced input Draw { mat4 world }\n"
        "stage fragment f(input { Material mat, Material second, Draw dr }) {\n"
        "  Material a = input.mat; Material b = input.second; Draw c = input.dr; float4x4 w = input.dr.world; }\n");
    const emslc::Node* body = wt::declaration(t, "f")->as<emslc::StageFunction>().body.get();
    const Declared d = declare(t, {{"mat", "Material"}, {"second", "Material"}, {"dr", "Draw"}}, true, "fragment",
                               false, body);
    const std::string want_head =
        "// from input `Material mat`\n"
        "@group(2) @binding(0) var mat_albedo : texture_2d<f32>;\n"
        "@group(2) @binding(1) var mat_albedo_sampler : sampler;\n"
        "struct Material {\n    color : vec4f,\n    albedo_flags : u32,\n    rough : f32,\n"
        "    weights : array<f32, 4>,\n    xf : mat4x4f,\n    _mat_index : u32,\n    _override : vec4u,\n}\n\n"
        "@group(2) @binding(2) var<storage, read> mat : Material;\n\n"
        "@group(2) @binding(3) var<storage, read> mat_mat : array<Material>;\n\n"
        "@group(2) @binding(4) var<storage, read> mat_inst : array<Material>;\n\n\n"
        "// from input `Material second`\n"
        "@group(2) @binding(5) var second_albedo : texture_2d<f32>;\n";
    EXPECT("the three variables, the shared one a storage buffer for its float array:\n" + d.e.declarations,
           d.e.declarations.starts_with(want_head) &&
               d.e.declarations.find("struct Material", want_head.size()) == std::string::npos);
    std::string records;
    for (const FunctionInput& i : d.inputs) records += record_text(i) + "\n";
    EXPECT("the records: input, instance data, material data:\n" + records,
           records == "mat Material 2 2\nmat_inst Material 3 2\nmat_mat Material 3 2\n"
                      "second Material 2 2\nsecond_inst Material 3 2\nsecond_mat Material 3 2\ndr Draw 3 3\n");
    EXPECT("each member three times, the instance copy at 4 and the material copy at 3:\n" +
               list_text(d.inputs[1], ResourceKind::Uniform) + list_text(d.inputs[2], ResourceKind::Uniform),
           list_text(d.inputs[0], ResourceKind::Uniform).starts_with("color float4 mat mat.color mat_color 2 0 0 0\n") &&
               list_text(d.inputs[1], ResourceKind::Uniform)
                   .starts_with("color float4 mat_inst mat_inst.color mat_inst_color 4 0 0 0\n") &&
               list_text(d.inputs[2], ResourceKind::Uniform).ends_with("_override uint4 mat_mat mat_mat._override mat_mat__override 3 0 0 -1\n"));
    const std::string I = "mat_inst[input._instance.y]";
    const std::string M = "mat_mat[" + I + "._mat_index]";
    EXPECT("the selections: " + rename_text(d.e, "mat.rough") + "\n" + rename_text(d.e, "mat.albedo_flags") + "\n" +
               rename_text(d.e, "mat.weights"),
           rename_text(d.e, "mat.rough") == "(select(" + M + ".rough, " + I + ".rough, instance_overrides(" + I +
                                                "._override[0], 2u))) | float | 0 | " &&
               rename_text(d.e, "mat.albedo_flags") == "(select(mat.albedo_flags, " + I +
                                                           ".albedo_flags, instance_overrides(" + I +
                                                           "._override[0], 1u))) | uint | 0 | " &&
               rename_text(d.e, "mat.weights").ends_with(" | float | 0 | (select(" + M + ".weights%I%, " + I +
                                                         ".weights%I%, instance_overrides(" + I +
                                                         "._override[0], 3u)))"));
    const std::string resolve =
        "fn instance_resolve_Material(shared_value : Material, inst_value : Material) -> Material {\n"
        "    var resolved : Material;\n"
        "    resolved.color = (select(shared_value.color, inst_value.color, instance_overrides(inst_value._override[0], 0u)));\n"
        "    resolved.rough = (select(shared_value.rough, inst_value.rough, instance_overrides(inst_value._override[0], 2u)));\n"
        "    resolved.weights[0] = (select(shared_value.weights[0], inst_value.weights[0], instance_overrides(inst_value._override[0], 3u)));\n";
    EXPECT("one resolve function for both inputs, arrays by element and matrices by column:\n" + d.e.helper_functions,
           d.e.helper_functions.starts_with(resolve) &&
               d.e.helper_functions.find("resolved.xf = (mat4x4f(select(shared_value.xf[0], inst_value.xf[0], "
                                         "instance_overrides(inst_value._override[0], 4u)), select(shared_value.xf[1]") !=
                   std::string::npos &&
               d.e.helper_functions.find("fn ", 1) == std::string::npos && d.e.helper_functions.ends_with("}\n\n"));
    const std::string resolve_diff =
        vorn::test::fixture_difference("shader_compiler/wgsl/fixtures/resolve_material.wgsl", d.e.helper_functions);
    EXPECT("the resolve function, whole (every member, every matrix column): " + resolve_diff, resolve_diff.empty());
    EXPECT("whole-input renames: " + rename_text(d.e, "second") + "\n" + rename_text(d.e, "dr"),
           rename_text(d.e, "mat") == "instance_resolve_Material(" + M + ", " + I + ") | Material | 0 | " &&
               rename_text(d.e, "second").starts_with("instance_resolve_Material(second_mat[second_inst[") &&
               rename_text(d.e, "dr") == "dr[input._instance.y] | Draw | 0 | " &&
               rename_text(d.e, "dr.world") == "dr[input._instance.y].world | mat4 | 256 | ");

    // Without images or arrays: the uniform, the material array and the instance array at 0, 1, 2.
    const wt::Typed small = wt::typed("#material #instanced input Material { float4 color, float rough }\n");
    const Declared s3 = declare(small, {{"mat", "Material"}}, true, "fragment");
    EXPECT("the three variables of an instanced material input:\n" + s3.e.declarations,
           s3.e.declarations ==
                   "// from input `Material mat`\n"
                   "struct Material {\n    color : vec4f,\n    rough : f32,\n    _mat_index : u32,\n"
                   "    _override : vec4u,\n}\n\n"
                   "@group(2) @binding(0) var<uniform> mat : Material;\n\n"
                   "@group(2) @binding(1) var<storage, read> mat_mat : array<Material>;\n\n"
                   "@group(2) @binding(2) var<storage, read> mat_inst : array<Material>;\n\n\n" &&
               s3.inputs.size() == 3 && record_text(s3.inputs[0]) == "mat Material 1 2" &&
               list_text(s3.inputs[0], ResourceKind::Uniform).starts_with("color float4 mat mat.color mat_color 0 0 0 0\n") &&
               list_text(s3.inputs[1], ResourceKind::Uniform).starts_with("color float4 mat_inst mat_inst.color mat_inst_color 2 0 0 0\n") &&
               list_text(s3.inputs[2], ResourceKind::Uniform).starts_with("color float4 mat_mat mat_mat.color mat_mat_color 1 0 0 0\n"));

    // The plain variant declares the same struct once, as one variable, without selections.
    const Declared plain = declare(t, {{"mat", "Material"}}, false, "fragment", false, body);
    EXPECT("the plain variant: one variable, no instance records, no resolve function:\n" + plain.e.declarations,
           plain.e.declarations.find("    _override : vec4u,\n}\n\n@group(2) @binding(2) var<storage, read> mat : Material;\n\n\n") !=
                   std::string::npos &&
               plain.inputs.size() == 1 && plain.e.helper_functions.empty() &&
               rename_text(plain.e, "mat.rough") == "mat.rough | float | 0 | " &&
               list_text(plain.inputs[0], ResourceKind::Uniform).ends_with("_override uint4 mat mat._override mat__override 2 0 0 -1\n"));

    // Override bits 31, 32 and 127 in their flag words; validated in compute, where the index is 0u.
    std::string fields;
    for (int i = 0; i < 128; ++i) fields += std::string(i ? ", " : "") + "float m" + std::to_string(i);
    const wt::Typed big = wt::typed("#material #instanced input Big { " + fields + " }\n");
    const Declared b = declare(big, {{"big", "Big"}}, true, "compute");
    auto bit_of = [&](const char* m) { return rename_text(b.e, std::string("big.") + m); };
    EXPECT("bits 31, 32, 127: " + bit_of("m31") + "\n" + bit_of("m32") + "\n" + bit_of("m127"),
           bit_of("m31").find("._override[0], 31u)))") != std::string::npos &&
               bit_of("m32").find("._override[1], 0u)))") != std::string::npos &&
               bit_of("m127").find("._override[3], 31u)))") != std::string::npos && b.e.errors.empty());
    const Declared compute = declare(t, {{"mat", "Material"}, {"dr", "Draw"}}, true, "compute");
    check_against_reflection("instanced inputs", {&compute, &b, &plain});
  });

  vorn::test::register_test("zede.wgsl", "declarations WGSL cannot hold are errors naming the field", [] {
    struct ErrorCase {
      const char* source;
      const char* block;
      bool instanced;
      const char* error;
    };
    const ErrorCase cases[] = {
        {"input A { #format=rgba8 imageStorage many[2] }", "A", false, "1: input `a` field `many` is an image array"},
        {"input A { image1DArray strip }", "A", false,
         "1: input `a` field `strip` is of the type `image1DArray`, which WGSL has no texture for"},
        {"input A {\n float tail[], float after }", "A", false,
         "2: input `a` field `tail` is a runtime-sized array but not the last member of `A`"},
        {"#buffer input A { float4 head, float tail[] }", "A", false,
         "1: input `a` field `tail` is a runtime-sized array, which cannot lie in the array of `A`"},
        {"input A { float4 head, float tail[] }", "A", false,
         "1: input `a` field `tail` is a runtime-sized array, which a uniform block cannot hold"},
        {"#material #instanced input A { float4 head, float tail[] }", "A", false,
         "1: input `a` field `tail` is a runtime-sized array but not the last member of `A`"},
        {"input A { #format=\"r8, read>; evil\" imageStorage out }", "A", false,
         "1: input `a` field `out` has the format `?r8? read?? evil?`, which is no storage texel format"},
    };
    for (const ErrorCase& c : cases) {
      const wt::Typed t = wt::typed(c.source);
      const Declared d = declare(t, {{"a", c.block}}, c.instanced);
      const std::string got = wt::problems_text(d.e);
      EXPECT(std::string(c.source) + ": " + got + d.e.declarations, got.starts_with(c.error) &&
                                                     d.e.declarations.find("evil") == std::string::npos);
    }

    // 129 override bits: the message in both variants, an error in the instanced one.
    for (const int count : {128, 129}) {
      std::string fields;
      for (int i = 0; i < count; ++i) fields += std::string(i ? ", " : "") + "float m" + std::to_string(i);
      const wt::Typed t = wt::typed("#material #instanced input Material { " + fields + " }\n");
      size_t instanced_errors = 0, plain_errors = 0;
      const vorn::test::ChildResult child = vorn::test::run_child(
          [&] {
            (void)declare(t, {{"mat", "Material"}}, true);
            (void)declare(t, {{"mat", "Material"}}, false);
          },
          vorn::test::kChildStderr);
      instanced_errors = declare(t, {{"mat", "Material"}}, true).e.errors.size();
      plain_errors = declare(t, {{"mat", "Material"}}, false).e.errors.size();
      const std::string message = "zede: #instanced input `Material` has 129 fields, the override flags hold 128\n";
      EXPECT(std::to_string(count) + " fields: " + child.out,
             count == 128 ? child.out.empty() && instanced_errors == 0
                          : child.out == message + message && instanced_errors == 1 && plain_errors == 0);
      if (count == 129) {
        const std::string e = wt::problems_text(declare(t, {{"mat", "Material"}}, true).e);
        EXPECT("the error names the first field past the flags: " + e,
               e == "1: input `mat` field `m128` is past the override flags: #instanced input `Material` has 129 "
                    "fields, the flags hold 128\n");
      }
    }

    // The binding check reports a record off its variable; the emitter's own records never are.
    FunctionInput record;
    record.name = "mat";
    Resource r;
    r.name = "tint";
    r.binding = 3;
    record.resources[ResourceKind::Uniform] = {r};
    const vorn::test::ChildResult off =
        vorn::test::run_child([&] { emslc::report_field_bindings(record, 2); }, vorn::test::kChildStderr);
    EXPECT("the binding check's message: " + off.out,
           off.out == "zede: input `mat` field `tint` reports binding 3 but its block is declared at 2\n");
    const wt::Typed t = wt::typed("#material #instanced input Material { float4 tint, image2D albedo }\n");
    const vorn::test::ChildResult own = vorn::test::run_child(
        [&] { (void)declare(t, {{"mat", "Material"}, {"other", "Material"}}, true); }, vorn::test::kChildStderr);
    EXPECT("the emitter's records pass the binding check: " + own.out, own.clean() && own.out.empty());
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_wgsl_inputs);

}}  // namespace VORN_UNIT
