// HLSL input blocks: registers and spaces, constant and structured buffers,
// images and samplers, field records, instanced reads with their override
// selections and resolve function, the row structs' layout against the input
// store's, and each resource's register as glslang's IO mapping places it.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.inputs.h"
#include "shader_compiler/hlsl/emslc.hlsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.hlsl");

namespace {

namespace h = emslc::hlsl;
namespace ht = emslc::hlsl::testing;
using emslc::FunctionInput;
using emslc::Resource;
using emslc::ResourceKind;

constexpr const char* kOverridesFunction =
    "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n";

const FunctionInput* hlslin_input(const h::StageSource& s, const std::string& name) {
  for (const FunctionInput& i : s.inputs)
    if (i.name == name) return &i;
  return nullptr;
}

// "name kind space" of every input record, in order.
std::string hlslin_records(const h::StageSource& s) {
  std::string out;
  for (const FunctionInput& i : s.inputs)
    out += i.name + " " + i.type + " " + std::to_string(i.is_buffer) + " " + std::to_string(i.binding) + "\n";
  return out;
}

// "name binding array access aux" of one resource list of a record.
std::string hlslin_list(const FunctionInput* input, ResourceKind kind) {
  if (!input) return "<no input>";
  auto found = input->resources.find(kind);
  if (found == input->resources.end()) return "<none>";
  std::string out;
  for (const Resource& r : found->second)
    out += r.name + "@" + std::to_string(r.binding) + " " + r.type + " " + r.container + " " + r.input + " " +
           r.target + " " + std::to_string(r.array) + " " + std::to_string(r.access) + " " +
           std::to_string(r.reserved) + "\n";
  return out;
}

// The register every resource of the records names: class, number and space by
// the record, keyed by the declared name.
std::map<std::string, std::tuple<char, int32_t, int32_t>> hlslin_expected_registers(const h::StageSource& s) {
  std::map<std::string, std::tuple<char, int32_t, int32_t>> out;
  for (const FunctionInput& i : s.inputs) {
    const int32_t space = i.binding;
    for (const auto& [kind, list] : i.resources) {
      for (const Resource& r : list) {
        if (kind == ResourceKind::ImageAndSampler) {
          out[r.target] = {'t', r.binding, space};
          out[r.target + "_sampler"] = {'s', r.binding, space};
        } else if (kind == ResourceKind::ImageSampler) {
          out[r.target] = {'s', r.binding, space};
        } else if (kind == ResourceKind::ImageStorage) {
          out[r.target] = {r.access == 1 ? 't' : 'u', r.binding, space};
        }
      }
    }
    auto data = i.resources.find(ResourceKind::Uniform);
    if (data == i.resources.end() || data->second.empty() || i.is_buffer == 0) continue;
    const char klass = i.is_buffer == 1 ? 'b' : i.is_buffer == 2 ? 'u' : 't';
    // A constant buffer is reflected under its own name, a structured buffer under its variable's.
    out[i.is_buffer == 1 ? "cbuffer " + i.type : i.name] = {klass, data->second[0].binding, space};
  }
  return out;
}

void register_zede_hlsl_inputs() {
  vorn::test::register_test("zede.hlsl", "registers and spaces of input blocks", [] {
    auto t = ht::typed(
        "#material input M { image2D A, image2DShadow D, vec4 C }\n"
        "#view input V { mat4 m }\n"
        "#material input N { vec4 k }\n"
        "#draw #global input G { float g }\n"
        "input Plain { float4 p }\n"
        "stage fragment f(input { M P, V Q, N R, G S, Plain sample }) {\n"
        "  stage.color[0] = input.P.C + texture(input.P.A, float2(0.5, 0.5)) + input.Q.m * input.R.k +\n"
        "                   float4(textureCompare(input.P.D, float2(0.5, 0.5), 0.5) + input.S.g) + input.sample.p;\n"
        "}\n");
    const h::StageSource s = ht::stage_source(t, "f");
    const std::string missing = ht::missing_pieces(
        s.source, {"// from input `M P`\n"
                   "Texture2D<float4> P_A : register(t0, space2);\n"
                   "SamplerState P_A_sampler : register(s0, space2);\n"
                   "Texture2D<float> P_D : register(t1, space2);\n"
                   "SamplerComparisonState P_D_sampler : register(s1, space2);\n"
                   "struct M\n{\n    uint A_flags;\n    uint D_flags;\n    float4 C;\n};\n\n"
                   "cbuffer MIn : register(b2, space2)\n{\n    M P;\n};\n\n"
                   "// from input `V Q`\n",
                   "cbuffer VIn : register(b0, space1)\n{\n    V Q;\n};\n\n",
                   "cbuffer NIn : register(b3, space2)\n{\n    N R;\n};\n\n",
                   "cbuffer GIn : register(b0, space0)\n", "// from input `Plain sample`\n",
                   "cbuffer PlainIn : register(b4, space2)\n{\n    Plain sample_;\n};\n", "+ sample_.p)",
                   "(P_D.SampleCmpLevelZero(P_D_sampler, float2(0.5, 0.5), 0.5) + S.g)", "mul(Q.m, R.k)"});
    EXPECT("the declarations in order, one counter per space:\n" + missing, missing.empty());
    EXPECT("records: name, block, buffer kind, space:\n" + hlslin_records(s),
           hlslin_records(s) == "P M 1 2\nQ V 1 1\nR N 1 2\nS G 1 0\nsample Plain 1 2\n");
    const FunctionInput* p = hlslin_input(s, "P");
    EXPECT("P's images and fields:\n" + hlslin_list(p, ResourceKind::ImageAndSampler) +
               hlslin_list(p, ResourceKind::Uniform),
           hlslin_list(p, ResourceKind::ImageAndSampler) == "A@0 image2D P P.A P_A 0 0 -1\n"
                                                           "D@1 image2DShadow P P.D P_D 0 0 -1\n" &&
               hlslin_list(p, ResourceKind::Uniform) == "A_flags@2 uint P P.A_flags P_A_flags 0 0 0\n"
                                                        "D_flags@2 uint P P.D_flags P_D_flags 0 0 1\n"
                                                        "C@2 vec4 P P.C P_C 0 0 2\n");
    const std::string error = ht::check_error(s.source, "fragment", "f");
    EXPECT("passes glslang: " + error, error.empty());
  });

  vorn::test::register_test("zede.hlsl", "images, storage images and blocks without data", [] {
    auto t = ht::typed(
        "input Images { image2D a, image2D many[2], imageSampler smp, #readonly imageStorage ro,\n"
        "               #writeonly #readonly imageStorage3D both, #gl.writeonly imageStorageArray wo, imageStorage rw }\n"
        "input Empty { }\n"
        "input After { float4 v }\n"
        "input Shadowed { image2DShadow map, imageSamplerCompare cmp }\n"
        "float lit(Shadowed s, float2 uv) { return textureCompare(s.map, uv, 0.5); }\n"
        "stage fragment f(input { Images i, Empty e, After n, Shadowed sh }) {\n"
        "  stage.color[0] = texture(input.i.a, float2(0.5, 0.5)) + texture(input.i.many[1], float2(0.5, 0.5)) +\n"
        "                   imageLoad(input.i.ro, int2(0, 0)) + imageLoad(input.i.both, int3(0, 0, 0)) + input.n.v +\n"
        "                   float4(lit(input.sh, float2(0.5, 0.5)));\n"
        "  imageStore(input.i.wo, int3(0, 0, 0), float4(1.0));\n"
        "  imageStore(input.i.rw, int2(0, 0), float4(1.0));\n"
        "}\n");
    const h::StageSource s = ht::stage_source(t, "f");
    const std::string missing = ht::missing_pieces(
        s.source, {"// from input `Images i`\n"
                   "Texture2D<float4> i_a : register(t0, space2);\n"
                   "SamplerState i_a_sampler : register(s0, space2);\n"
                   "Texture2D<float4> i_many[2] : register(t1, space2);\n"
                   "SamplerState i_many_sampler[2] : register(s1, space2);\n"
                   "SamplerState i_smp : register(s3, space2);\n"
                   "Texture2D<float4> i_ro : register(t4, space2);\n"
                   "Texture3D<float4> i_both : register(t5, space2);\n"
                   "RWTexture2DArray<float4> i_wo : register(u6, space2);\n"
                   "RWTexture2D<float4> i_rw : register(u7, space2);\n\n"
                   "// from input `Empty e`\n\n"
                   "// from input `After n`\nstruct After",
                   "cbuffer AfterIn : register(b8, space2)",
                   "i_many[1].Sample(i_many_sampler[1], float2(0.5, 0.5))",
                   "SamplerComparisonState sh_cmp : register(s10, space2);\n",
                   "lit(sh_map, sh_map_sampler, sh_cmp, float2(0.5, 0.5))"});
    EXPECT("images only: no struct and no buffer; an array takes a number per entry:\n" + missing,
           missing.empty() && s.source.find("struct Images") == std::string::npos);
    const FunctionInput* i = hlslin_input(s, "i");
    const FunctionInput* e = hlslin_input(s, "e");
    EXPECT("no buffer for images only or no fields, and no data records",
           i && e && i->is_buffer == 0 && e->is_buffer == 0 && e->resources.empty() &&
               !i->resources.contains(ResourceKind::Uniform));
    EXPECT("image records by kind and access:\n" + hlslin_list(i, ResourceKind::ImageStorage) +
               hlslin_list(i, ResourceKind::ImageSampler),
           hlslin_list(i, ResourceKind::ImageStorage) == "ro@4 imageStorage i i.ro i_ro 0 1 -1\n"
                                                         "both@5 imageStorage3D i i.both i_both 0 1 -1\n"
                                                         "wo@6 imageStorageArray i i.wo i_wo 0 2 -1\n"
                                                         "rw@7 imageStorage i i.rw i_rw 0 0 -1\n" &&
               hlslin_list(i, ResourceKind::ImageSampler) == "smp@3 imageSampler i i.smp i_smp 0 0 -1\n" &&
               hlslin_list(i, ResourceKind::ImageAndSampler) == "a@0 image2D i i.a i_a 0 0 -1\n"
                                                                "many@1 image2D i i.many i_many 2 0 -1\n");
    const std::string error = ht::check_error(s.source, "fragment", "f");
    EXPECT("passes glslang: " + error, error.empty());
  });

  vorn::test::register_test("zede.hlsl", "structured buffers of an instanced material block", [] {
    for (const bool readwrite : {false, true}) {
      auto t = ht::typed(std::string(kOverridesFunction) + "#material #instanced " +
                         (readwrite ? "#readwrite " : "") +
                         "input Surface { image2D albedo, vec4 tint }\n"
                         "stage vertex v(input { Surface mat }) { stage.pos = input.mat.tint; }\n");
      const h::StageSource s = ht::stage_source(t, "v", true);
      const std::string inst = readwrite ? "RWStructuredBuffer<vn_Surface_row> mat_inst : register(u3, space2);\n"
                                         : "StructuredBuffer<vn_Surface_row> mat_inst : register(t3, space2);\n";
      const std::string missing = ht::missing_pieces(
          s.source, {"Texture2D<float4> mat_albedo : register(t0, space2);\n"
                     "SamplerState mat_albedo_sampler : register(s0, space2);\n",
                     "cbuffer SurfaceIn : register(b1, space2)\n{\n    Surface mat;\n};\n"
                     "StructuredBuffer<vn_Surface_row> mat_mat : register(t2, space2);\n" +
                         inst});
      const std::string form = readwrite ? "read-write" : "read-only";
      EXPECT(form + ": the shared values, then the material and instance rows:\n" + missing, missing.empty());
      EXPECT(form + ": records mat, mat_inst, mat_mat:\n" + hlslin_records(s),
             hlslin_records(s) == std::string("mat Surface 1 2\nmat_inst Surface ") + (readwrite ? "2" : "3") +
                                      " 2\nmat_mat Surface 3 2\n");
      EXPECT(form + ": the mirrored records name their buffer:\n" +
                 hlslin_list(hlslin_input(s, "mat_mat"), ResourceKind::Uniform),
             hlslin_list(hlslin_input(s, "mat_mat"), ResourceKind::Uniform) ==
                 "albedo_flags@2 uint mat_mat mat_mat.albedo_flags mat_mat_albedo_flags 0 0 0\n"
                 "tint@2 vec4 mat_mat mat_mat.tint mat_mat_tint 0 0 1\n"
                 "_mat_index@2 uint mat_mat mat_mat._mat_index mat_mat__mat_index 0 0 -1\n"
                 "_override@2 uint4 mat_mat mat_mat._override mat_mat__override 0 0 -1\n" &&
                 hlslin_list(hlslin_input(s, "mat_inst"), ResourceKind::Uniform).starts_with("albedo_flags@3 "));
      const std::string error = ht::check_error(s.source, "vertex", "v");
      EXPECT(form + ": passes glslang: " + error, error.empty());
    }
    // The plain variant of the same function: one constant buffer, the struct keeps its members.
    auto t = ht::typed(std::string(kOverridesFunction) +
                       "#material #instanced input Surface { image2D albedo, vec4 tint }\n"
                       "stage vertex v(input { Surface mat }) { stage.pos = input.mat.tint; }\n");
    const h::StageSource plain = ht::stage_source(t, "v");
    EXPECT("the plain variant reads the constant buffer:\n" + plain.source,
           plain.source.find("StructuredBuffer") == std::string::npos &&
               plain.source.find("    uint _mat_index;\n    uint4 _override;\n};\n") != std::string::npos &&
               plain.source.find("output._sv_pos = mat.tint;") != std::string::npos &&
               hlslin_records(plain) == "mat Surface 1 2\n");
  });

  vorn::test::register_test("zede.hlsl", "override selections and the resolve function", [] {
    auto t = ht::typed(std::string(kOverridesFunction) +
                       "#material #instanced input Surface { image2D albedo, vec4 tint, float gloss }\n"
                       "float4 shade(Surface s) { return s.tint * s.gloss; }\n"
                       "stage vertex v(input { Surface mat, Surface other }) {\n"
                       "  uint f = input.mat.albedo_flags;\n"
                       "  stage.pos = input.mat.tint + shade(input.mat) + shade(input.other) + float4(float(f));\n"
                       "}\n");
    const h::StageSource s = ht::stage_source(t, "v", true);
    const std::string I = "mat_inst[_instance_index]";
    const std::string M = "mat_mat[" + I + "._mat_index]";
    const std::string missing = ht::missing_pieces(
        s.source,
        {"uint f = (instance_overrides(" + I + "._override[0], 0u) ? " + I + ".albedo_flags : mat.albedo_flags);",
         "(instance_overrides(" + I + "._override[0], 1u) ? " + I + ".tint : " + M + ".tint)",
         "Surface instance_resolve_Surface(vn_Surface_row shared_value, vn_Surface_row inst_value)\n{\n"
         "    Surface resolved = vn_Surface_from_row(shared_value);\n"
         "    resolved.tint = (instance_overrides(inst_value._override[0], 1u) ? inst_value.tint : "
         "shared_value.tint);\n"
         "    resolved.gloss = (instance_overrides(inst_value._override[0], 2u) ? inst_value.gloss : "
         "shared_value.gloss);\n"
         "    return resolved;\n}\n\n",
         "shade(instance_resolve_Surface(" + M + ", " + I + "), mat_albedo, mat_albedo_sampler)",
         "shade(instance_resolve_Surface(other_mat[other_inst[_instance_index]._mat_index], "
         "other_inst[_instance_index]), other_albedo, other_albedo_sampler)",
         "struct vn_Surface_row\n{\n    uint albedo_flags;\n    uint vn_pad0;\n    uint vn_pad1;\n    uint vn_pad2;\n"
         "    float4 tint;\n    float gloss;\n    uint _mat_index;\n    uint vn_pad3;\n    uint vn_pad4;\n"
         "    uint4 _override;\n};\n\n"});
    EXPECT("selections, the resolve function and the whole-block reads, byte for byte:\n" + missing, missing.empty());
    size_t structs = 0, resolves = 0;
    for (size_t at = s.source.find("struct Surface\n"); at != std::string::npos; at = s.source.find("struct Surface\n", at + 1))
      ++structs;
    for (size_t at = s.source.find(" instance_resolve_Surface(vn"); at != std::string::npos;
         at = s.source.find(" instance_resolve_Surface(vn", at + 1))
      ++resolves;
    EXPECT("two parameters of one block: one struct, one resolve function, a buffer of its own",
           structs == 1 && resolves == 1 &&
               s.source.find("cbuffer SurfaceIn_other : register(b5, space2)\n{\n    Surface other;\n};\n") !=
                   std::string::npos);
    const std::string error = ht::check_error(s.source, "vertex", "v");
    EXPECT("passes glslang: " + error, error.empty());

    // Not material rate: one structured buffer at the instance's element, read whole as a value.
    auto d = ht::typed(std::string(kOverridesFunction) +
                       "#draw #instanced input Placed { mat4 world, float weights[2] }\n"
                       "float4 place(Placed p) { return p.world * float4(p.weights[1]); }\n"
                       "stage vertex v(input { Placed draw }) {\n"
                       "  stage.pos = place(input.draw) * input.draw.weights[0];\n"
                       "}\n");
    const h::StageSource ds = ht::stage_source(d, "v", true);
    const std::string draw_missing = ht::missing_pieces(
        ds.source, {"StructuredBuffer<vn_Placed_row> draw : register(t0, space3);\n",
                    "place(vn_Placed_from_row(draw[_instance_index]))", "draw[_instance_index].weights[0].x",
                    "struct vn_Placed_row\n{\n    float4x4 world;\n    float4 weights[2];\n};\n\n"});
    EXPECT("a draw-rate instanced block:\n" + draw_missing,
           draw_missing.empty() && ds.source.find("instance_resolve") == std::string::npos &&
               hlslin_records(ds) == "draw Placed 3 3\n");
    const std::string draw_error = ht::check_error(ds.source, "vertex", "v");
    EXPECT("the draw-rate stage passes glslang: " + draw_error, draw_error.empty());
  });

  vorn::test::register_test("zede.hlsl", "buffer blocks read and written through rows", [] {
    auto t = ht::typed(
        "#buffer #readwrite input Weights { float weights[4], float4 tint }\n"
        "#buffer input Fixed { float2 pairs[3] }\n"
        "#local_x=8 stage compute c(input { Weights data, Fixed fixed }) {\n"
        "  uint i = stage.global_id.x;\n"
        "  input.data[i].weights[1] = input.data[i].tint.x + input.data.weights[2] + input.fixed.pairs[i].y;\n"
        "}\n");
    const h::StageSource s = ht::stage_source(t, "c");
    const std::string missing = ht::missing_pieces(
        s.source, {"RWStructuredBuffer<vn_Weights_row> data : register(u0, space2);\n",
                   "StructuredBuffer<vn_Fixed_row> fixed : register(t1, space2);\n",
                   "data[i].weights[1].x = ((data[i].tint.x + data[0].weights[2].x) + fixed[0].pairs[i].xy.y);",
                   "struct vn_Weights_row\n{\n    float4 weights[4];\n    float4 tint;\n};\n\n"});
    EXPECT("entries of short arrays are read from their rows:\n" + missing, missing.empty());
    EXPECT("records: read-write 2, read-only 3:\n" + hlslin_records(s),
           hlslin_records(s) == "data Weights 2 2\nfixed Fixed 3 2\n");
    const std::string error = ht::check_error(s.source, "compute", "c");
    EXPECT("passes glslang: " + error, error.empty());
  });

  vorn::test::register_test("zede.hlsl", "row structs hold the input store's layout", [] {
    using vorn::render::InputLayoutRule;
    using vorn::render::MaterialInputType;
    struct Case {
      const char* what;
      const char* fields;
    };
    const Case cases[] = {{"float then float4", "float a, float4 b"},
                          {"three floats then float2", "float a, float b, float c, float2 d"},
                          {"float[4]", "float a[4]"},
                          {"float2[3]", "float2 a[3]"},
                          {"mat4 after a float", "float a, mat4 m"},
                          {"a flags word between two floats", "float a, image2D t, float b"},
                          {"float4 after a float[2]", "float a[2], float4 b"}};
    // Bytes of a row member under structured-buffer packing: 4-byte steps, tight.
    auto bytes_of = [](const std::string& type) -> int32_t {
      if (type == "float4x4") return 64;
      const char last = type.back();
      return 4 * (last >= '2' && last <= '4' ? last - '0' : 1);
    };
    auto device_type = [](const std::string& type) {
      if (type == "float") return MaterialInputType::float1;
      if (type == "float2") return MaterialInputType::float2;
      if (type == "float4") return MaterialInputType::float4;
      if (type == "mat4") return MaterialInputType::mat4;
      if (type == "uint") return MaterialInputType::uint1;
      return MaterialInputType::invalid;
    };
    for (const Case& c : cases) {
      auto t = ht::typed(std::string("#buffer input B { ") + c.fields +
                         " }\n#local_x=1 stage compute k(input { B b }) { }\n");
      const h::StageSource s = ht::stage_source(t, "k");
      // The row struct's members at their structured-buffer offsets.
      const size_t open = s.source.find("struct vn_B_row\n{\n");
      const size_t close = s.source.find("};", open);
      std::map<std::string, int32_t> row;
      int32_t at = 0;
      if (open != std::string::npos) {
        size_t line = open + 18;
        while (line < close) {
          const size_t end = s.source.find(";\n", line);
          std::string decl = s.source.substr(line + 4, end - line - 4);
          const size_t blank = decl.find(' ');
          const std::string type = decl.substr(0, blank);
          std::string name = decl.substr(blank + 1);
          int32_t count = 1;
          if (const size_t bracket = name.find('['); bracket != std::string::npos) {
            count = std::stoi(name.substr(bracket + 1));
            name.resize(bracket);
          }
          row[name] = at;
          at += bytes_of(type) * count;
          line = end + 2;
        }
      }
      // The input store's offsets of the records, under the HLSL rule.
      const FunctionInput* b = hlslin_input(s, "b");
      std::string mismatch;
      int32_t offset = 0;
      if (b && b->resources.contains(ResourceKind::Uniform)) {
        for (const Resource& r : b->resources.at(ResourceKind::Uniform)) {
          const int32_t size = vorn::render::input_layout_advance(InputLayoutRule::hlsl, offset, device_type(r.type),
                                                                   r.array > 0 ? r.array : 0);
          if (!row.contains(r.name) || row[r.name] != offset)
            mismatch += " " + r.name + " at " + std::to_string(offset) + " in the store, " +
                        (row.contains(r.name) ? std::to_string(row[r.name]) : std::string("absent")) + " in the row;";
          offset += size;
        }
      }
      const int32_t element = offset > 0 ? (offset + 15) & ~15 : 0;
      EXPECT(std::string(c.what) + ":" + mismatch + " row size " + std::to_string(at) + ", element size " +
                 std::to_string(element) + "\n" + s.source,
             b && mismatch.empty() && at == element && open != std::string::npos);
      const std::string error = ht::check_error(s.source, "compute", "k");
      EXPECT(std::string(c.what) + ": passes glslang: " + error, error.empty());
    }
    // A member inside the last row of an array before it has no row place: the text fails.
    auto t = ht::typed("#buffer input B { float a[2], float b }\n#local_x=1 stage compute k(input { B b }) { }\n");
    const std::string text = ht::stage_source(t, "k").source;
    EXPECT("a float after a float[2] is refused:\n" + text,
           text.find("/* no row layout puts b at its constant-buffer offset */") != std::string::npos &&
               !ht::check_error(text, "compute", "k").empty());
  });

  vorn::test::register_test("zede.hlsl", "each register as glslang's IO mapping places it", [] {
    struct Fixture {
      std::string source;
      const char* stage;
      const char* entry;
      bool instanced;
    };
    const Fixture fixtures[] = {
        {"#material input M { image2D A, image2DShadow D, vec4 C }\n#view input V { mat4 m }\n"
         "#material input N { vec4 k }\n#global input G { float g }\n"
         "stage fragment f(input { M P, V Q, N R, G S }) {\n"
         "  stage.color[0] = input.P.C + texture(input.P.A, float2(0.5, 0.5)) + input.Q.m * input.R.k +\n"
         "                   float4(textureCompare(input.P.D, float2(0.5, 0.5), 0.5) + input.S.g);\n}\n",
         "fragment", "f", false},
        {std::string(kOverridesFunction) +
             "#material #instanced #readwrite input Surface { image2D albedo, vec4 tint }\n"
             "#draw input D { float4 x }\n"
             "stage vertex v(input { Surface mat, D d }) {\n"
             "  stage.pos = input.mat.tint + input.d.x + texture(input.mat.albedo, float2(0.5, 0.5)) +\n"
             "              float4(float(input.mat.albedo_flags));\n}\n",
         "vertex", "v", true},
        {"input Images { #readonly imageStorage ro, imageStorage rw }\n"
         "#buffer #readwrite input Stream { float4 pos }\n#buffer input Fixed { float4 v }\n"
         "#local_x=1 stage fragment c(input { Images i, Stream s, Fixed f }) {\n"
         "  imageStore(input.i.rw, int2(0, 0), imageLoad(input.i.ro, int2(0, 0)) + input.f.v);\n"
         "  input.s[0].pos = float4(1.0);\n}\n",
         "fragment", "c", false}};
    for (const Fixture& f : fixtures) {
      auto t = ht::typed(f.source);
      const h::StageSource s = ht::stage_source(t, f.entry, f.instanced);
      std::string error;
      const std::vector<h::MappedRegister> mapped = h::mapped_registers(s.source, f.stage, f.entry, error);
      EXPECT(std::string(f.entry) + ": glslang maps it: " + error, error.empty());
      std::map<std::string, std::tuple<char, int32_t, int32_t>> got;
      for (const h::MappedRegister& m : mapped) got[m.name] = {m.register_class, m.number, m.space};
      std::string differences;
      auto shown = [](const std::tuple<char, int32_t, int32_t>& r) {
        return std::string(1, std::get<0>(r)) + std::to_string(std::get<1>(r)) + " space" +
               std::to_string(std::get<2>(r));
      };
      for (const auto& [name, want] : hlslin_expected_registers(s)) {
        std::string key = name;
        if (key.starts_with("cbuffer ")) {
          // glslang names a constant buffer after the buffer.
          key = key.substr(8) + "In";
        }
        auto found = got.find(key);
        if (found == got.end()) differences += "  " + key + ": not reflected\n";
        else if (found->second != want)
          differences += "  " + key + ": record " + shown(want) + ", glslang " + shown(found->second) + "\n";
      }
      std::string reflected;
      for (const auto& [name, r] : got) reflected += "  " + name + " " + shown(r) + "\n";
      EXPECT(std::string(f.entry) + ": every record's register:\n" + differences + "reflected:\n" + reflected,
             differences.empty() && !got.empty());
    }
  });

  vorn::test::register_test("zede.hlsl", "field records against their buffer's register", [] {
    FunctionInput record;
    record.name = "mat";
    Resource r;
    r.name = "tint";
    r.binding = 1;
    record.resources[ResourceKind::Uniform] = {r, r};
    record.resources[ResourceKind::Uniform][1].name = "gloss";
    record.resources[ResourceKind::Uniform][1].binding = 4;
    const vorn::test::ChildResult wrong =
        vorn::test::run_child([&] { emslc::report_field_bindings(record, 1); }, vorn::test::kChildStderr);
    EXPECT("the one record off its buffer is reported: " + wrong.out,
           wrong.out == "zede: input `mat` field `gloss` reports binding 4 but its block is declared at 1\n");
    // What the writer records always agrees with its buffers.
    auto t = ht::typed(std::string(kOverridesFunction) +
                       "#material #instanced input Surface { image2D albedo, vec4 tint, float weights[2] }\n"
                       "stage vertex v(input { Surface mat }) { stage.pos = input.mat.tint * input.mat.weights[1]; }\n");
    const vorn::test::ChildResult emitted = vorn::test::run_child(
        [&] {
          (void)ht::stage_source(t, "v", true);
          (void)ht::stage_source(t, "v");
        },
        vorn::test::kChildStderr);
    EXPECT("the writer's own records report nothing: " + emitted.out, emitted.clean() && emitted.out.empty());
  });

  vorn::test::register_test("zede.hlsl", "128 numbered fields fit the override flags, 129 do not", [] {
    for (const int count : {128, 129}) {
      std::string source = std::string(kOverridesFunction) + "#material #instanced input Big {";
      for (int i = 0; i < count; ++i) source += (i ? ", float m" : " float m") + std::to_string(i);
      source += " }\nstage vertex v(input { Big big }) { stage.pos = float4(input.big.m0); }\n";
      auto t = ht::typed(source);
      std::vector<emslc::FunctionOutput> records;
      const vorn::test::ChildResult child = vorn::test::run_child(
          [&] { (void)h::compile_module(*t.parsed.module, "hlsl.sm66", false, false, false); },
          vorn::test::kChildStderr);
      records = h::compile_module(*t.parsed.module, "hlsl.sm66", false, false, false);
      const std::string n = std::to_string(count);
      const std::string message = "zede: #instanced input `Big` has 129 fields, the override flags hold 128\n";
      EXPECT(n + " fields: the message once per variant: " + child.out,
             count == 128 ? child.out.empty() : child.out == message + message);
      const bool shaped = records.size() == 2 && records[0].name == "v" && records[1].name == "v.instanced";
      EXPECT(n + " fields: the plain variant passes: " + (shaped ? records[0].error : std::string("no records")),
             shaped && !records[0].failed());
      EXPECT(n + " fields: the instanced variant " + (count == 128 ? "passes: " : "fails: ") +
                 (shaped ? records[1].error : std::string()),
             shaped && records[1].failed() == (count == 129) &&
                 (count == 128 || records[1].error.find("vn_override_flags_exhausted") != std::string::npos));
    }
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_hlsl_inputs);

}}  // namespace VORN_UNIT
