// HLSL texts: type names and their predicates, reserved words, shader models
// and profiles, operators and literals, statements with their indentation and
// local scopes, struct values, the module's structs, entry bodies and whole
// stage sources.

#include <string>
#include <tuple>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/hlsl/emslc.hlsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.hlsl.text");

namespace {

namespace h = emslc::hlsl;
namespace ht = emslc::hlsl::testing;

// The text of the body of stage function `name`, written at level 0.
std::string hlsltext_body(const ht::Typed& t, std::string_view name, h::EmitContext& context) {
  const emslc::Node* body = ht::body_of(t, name);
  return body ? h::emit_node(context, *body) : "<no body>";
}

// Lines of `text` that `want` lacks, for the failure message.
std::string hlsltext_missing(const std::string& text, const std::vector<std::string>& want) {
  std::string missing;
  for (const std::string& w : want)
    if (text.find(w) == std::string::npos) missing += "  missing: " + w + "\n";
  return missing.empty() ? missing : missing + "in:\n" + text;
}

emslc::NodePtr hlsltext_node(emslc::NodeKind kind, emslc::Payload payload) {
  return emslc::make_node(kind, std::move(payload), {});
}

void register_zede_hlsl_text() {
  vorn::test::register_test("zede.hlsl.text", "type names and their predicates", [] {
    const std::pair<const char*, const char*> names[] = {
        {"vec3", "float3"},           {"mat4x2", "float4x2"},
        {"mat2x3", "float2x3"},       {"image2DArrayShadow", "Texture2DArray<float>"},
        {"imageSamplerCompare", "SamplerComparisonState"}, {"imageStorage3D", "RWTexture3D<float4>"},
        {"image1D", "Texture1D<float4>"}, {"float", "float"},
        {"float3", "float3"},         {"Light", "Light"},
        {"", ""},                     {"Vec3", "Vec3"},
    };
    for (const auto& [from, to] : names)
      EXPECT(std::string("map_type_name(") + from + ") = " + h::map_type_name(from), h::map_type_name(from) == to);
    EXPECT("matrix names: the matrix types only, never a name that merely begins like one",
           h::is_matrix_type("mat3") && h::is_matrix_type("mat4x2") && h::is_matrix_type("dmat2") &&
               h::is_matrix_type("float3x4") && h::is_matrix_type("float4x4") && h::is_matrix_type("double2x2") &&
               !h::is_matrix_type("mat") && !h::is_matrix_type("material") && !h::is_matrix_type("mat_color") &&
               !h::is_matrix_type("mat5") && !h::is_matrix_type("float4x") && !h::is_matrix_type("float3") &&
               !h::is_matrix_type("double2") && !h::is_matrix_type("int4x4"));
    EXPECT("vector sizes of HLSL names only",
           h::vector_size("float3") == 3 && h::vector_size("bool4") == 4 && h::vector_size("uint2") == 2 &&
               h::vector_size("vec3") == 0 && h::vector_size("float") == 0);
    EXPECT("scalars", h::is_scalar_type("uint") && h::is_scalar_type("double") && !h::is_scalar_type("float2") &&
                          !h::is_scalar_type("half"));
    EXPECT("texel coordinates", h::texel_coordinate_count("imageCube") == 3 &&
                                    h::texel_coordinate_count("imageStorageArray") == 3 &&
                                    h::texel_coordinate_count("image1D") == 1 &&
                                    h::texel_coordinate_count("image2DShadow") == 2 &&
                                    h::texel_coordinate_count("") == 2);
    const std::pair<const char*, const char*> safe[] = {{"sample", "sample_"},   {"Sample", "Sample"},
                                                        {"samples", "samples"},  {"sample_", "sample__"},
                                                        {"tbuffer", "tbuffer_"}, {"Buffer", "Buffer_"},
                                                        {"buffer", "buffer"},    {"", ""},
                                                        {"register", "register_"}, {"shared", "shared_"},
                                                        {"vector", "vector_"},     {"row_major", "row_major_"},
                                                        {"half2", "half2_"},       {"float1x3", "float1x3_"},
                                                        {"int2x2", "int2x2_"},     {"float3", "float3"},
                                                        {"float2x3", "float2x3"},  {"uint4", "uint4"},
                                                        {"discard", "discard"},    {"break", "break"}};
    for (const auto& [from, to] : safe)
      EXPECT(std::string("safe_name(") + from + ") = " + h::safe_name(from), h::safe_name(from) == to);
  });

  vorn::test::register_test("zede.hlsl.text", "shader models and profiles", [] {
    const std::pair<const char*, int> models[] = {
        {"hlsl.sm66", 66}, {"hlsl", 66},         {"hlsl.sm", 66},        {"hlsl.sm6a", 66},
        {"hlsl.sm66.debug", 66}, {"hlsl.sm60", 60}, {"hlsl.sm5", 5},     {"hl", 66},
        {"hlsl.sm12345678901", 66},
    };
    for (const auto& [target, model] : models)
      EXPECT(std::string(target) + " gives " + std::to_string(h::shader_model_from_target(target)),
             h::shader_model_from_target(target) == model);
    EXPECT("profiles by stage: " + h::target_profile("fragment", 66),
           h::target_profile("vertex", 66) == "vs_6_6" && h::target_profile("fragment", 66) == "ps_6_6" &&
               h::target_profile("compute", 66) == "cs_6_6" && h::target_profile("geometry", 60) == "ps_6_0" &&
               h::target_profile("vertex", 5) == "vs_0_5");
  });

  vorn::test::register_test("zede.hlsl.text", "operators and literals", [] {
    auto t = ht::typed(
        "stage compute c() {\n"
        "  float a = 1.0; float b = 2.0; int i = 0; uint u = 7u; bool f = true;\n"
        "  float4x4 m = float4x4(1.0); float4 v = float4(1.0);\n"
        "  f = a == b; f = a != b; f = a < b && b < a;\n"
        "  v = m * v; v = v * m; m = 2.0 * m;\n"
        "  i++; ++i; a = -a; f = !f; i = ~i;\n"
        "  a = -(-a); i = -(i++); i = -(--i);\n"
        "  a = f ? a : b; a += 0.5; i <<= 2;\n"
        "  a = 100.0; a = 0.000001; a = 12.5; u = 3000000000u;\n"
        "}\n");
    h::EmitContext context = ht::context_for(t);
    const std::string body = hlsltext_body(t, "c", context);
    const std::string missing = hlsltext_missing(
        body, {"    float a = 1.0;\n", "    uint u = 7u;\n", "    bool f = true;\n",
               "    float4x4 m = float4x4(1.0);\n", "    f = (all(a == b));\n", "    f = (any(a != b));\n",
               "    f = ((a < b) && (b < a));\n", "    v = mul(m, v);\n", "    v = (v * m);\n",
               "    m = (2.0 * m);\n", "    i++;\n", "    ++i;\n", "    a = -a;\n", "    f = !f;\n", "    i = ~i;\n",
               "    a = -(-a);\n", "    i = -(i++);\n", "    i = -(--i);\n", "    a = (f ? a : b);\n",
               "    a += 0.5;\n", "    i <<= 2;\n", "    a = 100.0;\n", "    a = 1e-6;\n", "    a = 12.5;\n",
               "    u = 3000000000u;\n"});
    EXPECT("operators, reductions, matrix products and literals:\n" + missing, missing.empty());

    // Trees the parser may not make: negative literals under a unary minus, NaN, an unknown kind.
    using emslc::NodeKind;
    h::EmitContext bare;
    struct NegativeRow {
      emslc::NodePtr operand;
      const char* want;
    };
    NegativeRow negatives[] = {
        {hlsltext_node(NodeKind::integer_literal, emslc::Payload(int32_t(-1))), "-(-1)"},
        {hlsltext_node(NodeKind::float_literal, emslc::Payload(-2.5f)), "-(-2.5)"},
        {hlsltext_node(NodeKind::double_literal, emslc::Payload(-0.0)), "-(-0.0)"},
        {hlsltext_node(NodeKind::integer_literal, emslc::Payload(int32_t(3))), "-3"}};
    for (NegativeRow& row : negatives) {
      emslc::Unary u{emslc::UnaryOp::minus, std::move(row.operand)};
      emslc::NodePtr n = hlsltext_node(NodeKind::unary_expression, emslc::Payload(std::move(u)));
      const std::string text = h::emit_node(bare, *n);
      EXPECT("a negative literal keeps its parentheses: " + text, text == row.want);
    }
    EXPECT("NaN", h::emit_node(bare, *hlsltext_node(NodeKind::nan_literal, emslc::Payload(std::monostate{}))) ==
                      "(0.0/0.0)");
    EXPECT("a kind the writer has no rule for",
           h::emit_node(bare, *hlsltext_node(NodeKind::meta, emslc::Payload(emslc::Meta{"x", {}}))) ==
               "/* unsupported */");
  });

  vorn::test::register_test("zede.hlsl.text", "statements", [] {
    auto t = ht::typed(
        "stage compute c() {\n"
        "  float x = 0.0;\n"
        "  if (x < 1.0) { x = 1.0; } else if (x > 2.0) { x = 2.0; } else { return; }\n"
        "  while (x < 10.0) { x += 1.0; }\n"
        "  for (int i = 0; i < 4; i++) { x += 1.0; }\n"
        "  #shared float cache[64];\n"
        "  { }\n"
        "  return;\n"
        "}\n");
    h::EmitContext context = ht::context_for(t);
    const std::string body = hlsltext_body(t, "c", context);
    const std::string want =
        "{\n"
        "    float x = 0.0;\n"
        "    if (x < 1.0) {\n        x = 1.0;\n    } else if (x > 2.0) {\n        x = 2.0;\n    } else {\n"
        "        return;\n    }\n"
        "    while (x < 10.0) {\n        x += 1.0;\n    }\n"
        "    for (int i = 0; i < 4; i++) {\n        x += 1.0;\n    }\n"
        "    \n"
        "    {\n    }\n"
        "    return;\n"
        "}";
    EXPECT("statements, indentation and semicolons:\n" + body, body == want);
    EXPECT("a shared local is a groupshared declaration: " + context.declarations,
           context.declarations == "groupshared float cache[64];\n");
    EXPECT("the indentation is back at 0", context.indent == 0);
    context.returns_output = true;
    EXPECT("a bare return of an entry with an output", h::emit_node(context, *ht::body_of(t, "c")).ends_with(
                                                           "    return output;\n}"));
  });

  vorn::test::register_test("zede.hlsl.text", "local names and their scopes", [] {
    auto t = ht::typed(
        "struct Light { float3 color, float range };\n"
        "stage compute c() {\n"
        "  { float material = 1.0; material += 1.0; }\n"
        "  float y = material;\n"
        "  while (material < 1.0) { float material = 2.0; }\n"
        "  for (int material = 0; material < 2; material++) { y += 1.0; }\n"
        "  y = material;\n"
        "  Light sample { range = 2.0; };\n"
        "  float linear = sample.range;\n"
        "}\n"
        "Light make(float3 c) { return Light{ color = c; range = 2.0; }; }\n");
    h::EmitContext context = ht::context_for(t);
    context.input_names.insert("material");
    const std::string body = hlsltext_body(t, "c", context);
    const std::string missing = hlsltext_missing(
        body, {"    {\n        float material_local = 1.0;\n        material_local += 1.0;\n    }\n",
               "    float y = material;\n",
               "    while (material < 1.0) {\n        float material_local = 2.0;\n    }\n",
               "    for (int material_local = 0; material_local < 2; material_local++) {\n",
               "    y = material;\n",
               "    Light sample_ = (Light)0;\n    sample_.range = 2.0;\n",
               "    float linear_ = sample_.range;\n"});
    EXPECT("renames live in the block that declares them; reserved names are renamed:\n" + missing,
           missing.empty());
    EXPECT("nothing of the body's locals is left after it",
           context.local_renames.empty() && context.symbols.empty());

    const emslc::Node* make = ht::declaration(t, "make");
    h::EmitContext fn = ht::context_for(t);
    fn.indent = 0;
    const std::string returned = h::emit_node(fn, *make->as<emslc::FunctionDefinition>().body);
    EXPECT("a returned struct literal goes through a temporary:\n" + returned,
           returned == "{\n    Light _ret = (Light)0;\n    _ret.color = c;\n    _ret.range = 2.0;\n    return _ret;\n}");
  });

  vorn::test::register_test("zede.hlsl.text", "module structs", [] {
    auto t = ht::typed("struct A { float3 v, float4x4 m, vec3 g, float w[2] };\nstruct B { A inner };\n"
                       "struct Empty { };\n");
    h::EmitContext context = ht::context_for(t);
    h::emit_struct_declarations(context);
    EXPECT("structs in module order with HLSL field types:\n" + context.declarations,
           context.declarations ==
               "struct A {\n  float3 v;\n  float4x4 m;\n  float3 g;\n  float w[2];\n};\n\n"
               "struct B {\n  A inner;\n};\n\nstruct Empty {\n};\n\n");
  });

  vorn::test::register_test("zede.hlsl.text", "entry bodies", [] {
    auto t = ht::typed(
        "stage fragment fs() { bool c = true; if (c) { return; } stage.color[0] = float4(1.0); }\n"
        "stage vertex vs() { }\n");
    h::EmitContext context = ht::context_for(t, "fragment");
    const std::string fragment = h::entry_body(context, "PSOutput", "", ht::body_of(t, "fs"));
    EXPECT("a fragment body:\n" + fragment,
           fragment == "{\n    PSOutput output = (PSOutput)0;\n    bool c = true;\n    if (c) {\n"
                       "        return output;\n    }\n    output.color0 = (float4)(1.0);\n    return output;\n}");
    EXPECT("the level and the return flag are back", context.indent == 0 && !context.returns_output);
    const std::string vertex = h::entry_body(context, "VSOutput", "    _vertex_index = 0;\n", ht::body_of(t, "vs"));
    EXPECT("an empty vertex body:\n" + vertex,
           vertex == "{\n    VSOutput output = (VSOutput)0;\n    _vertex_index = 0;\n    return output;\n}");
    EXPECT("no body", h::entry_body(context, "VSOutput", "x", nullptr) == "{}");
  });

  vorn::test::register_test("zede.hlsl.text", "stage sources", [] {
    const std::string params = h::kComputeEntryParameters;
    {
      auto t = ht::typed("stage compute c() { }\n");
      emslc::Node* f = const_cast<emslc::Node*>(ht::declaration(t, "c"));
      f->as<emslc::StageFunction>().body.reset();
      const std::string source = ht::stage_source(t, "c").source;
      EXPECT("a bare compute stage:\n" + source,
             source == std::string("#pragma pack_matrix(column_major)\n\n") + h::kWorkgroupCountBuffer + "\n" +
                           "[numthreads(1, 1, 1)]\nvoid c(" + params + ")\n{}\n\n");
    }
    {
      auto t = ht::typed(
          "struct S { float a };\n"
          "#local_x=64 #local_y stage compute a() { #shared float tile[64]; tile[0] = stage.group_size.x; }\n"
          "#local_x=\"8) void x() {\" stage compute b() { }\n"
          "#local_z=0 stage compute z() { uint3 g = stage.global_id + stage.group_count; }\n");
      const std::string a = ht::stage_source(t, "a").source;
      const std::string missing = hlsltext_missing(
          a, {"#pragma pack_matrix(column_major)\n\nstruct S {\n  float a;\n};\n\n"
              "cbuffer SPIRV_Cross_NumWorkgroups : register(b0, space999)\n",
              "};\n\ngroupshared float tile[64];\n\n[numthreads(64, 1, 1)]\nvoid a(",
              "    tile[0] = uint3(64, 1, 1).x;\n"});
      EXPECT("work-group size, structs, the count buffer and groupshared in order:\n" + missing, missing.empty());
      EXPECT("a work-group size that is no positive integer fails visibly",
             ht::stage_source(t, "b").source.find(
                 "[numthreads(/* #local_x \"?8? void x?? ??\" is not a positive integer */ vn_invalid_size, 1, 1)]") !=
                     std::string::npos &&
                 ht::stage_source(t, "z").source.find("1, /* #local_z \"0\" is not a positive integer */") !=
                     std::string::npos);
      EXPECT("the sized stage passes glslang, the bad sizes fail it",
             ht::check_error(a, "compute", "a").empty() &&
                 !ht::check_error(ht::stage_source(t, "b").source, "compute", "b").empty() &&
                 !ht::check_error(ht::stage_source(t, "z").source, "compute", "z").empty());
      EXPECT("compute built-ins", ht::stage_source(t, "z").source.find(
                                      "uint3 g = (_global_id + SPIRV_Cross_NumWorkgroups_count);") != std::string::npos);
    }
    {
      auto t = ht::typed(
          "#buffer #global input InstanceMap { uint4 data_index[4] }\n"
          "#instanced input Tint { float4 color }\n"
          "stage vertex v(input { Tint tint }) { }\n"
          "stage vertex w(input { Tint tint, InstanceMap map }) { }\n"
          "stage fragment f() { }\n"
          "stage fragment g() { return; }\n");
      // The parser knows no other stage names; the tree may still carry one.
      const_cast<emslc::Node*>(ht::declaration(t, "g"))->as<emslc::StageFunction>().stage = "geometry";
      const std::string plain = ht::stage_source(t, "v").source;
      const std::string twin = ht::stage_source(t, "v", true).source;
      const std::string mapped = ht::stage_source(t, "w", true).source;
      EXPECT("vertex globals, the implicit instance map's index only in the twin without a map parameter:\n" + twin,
             twin.find("static uint _instance_index;\nstatic uint vn_instance_data_index;\nstatic uint "
                       "_vertex_index;\n\n") != std::string::npos &&
                 plain.find("static uint _instance_index;\nstatic uint _vertex_index;\n\n") != std::string::npos &&
                 mapped.find("vn_instance_data_index") == std::string::npos);
      EXPECT("fragment globals", ht::stage_source(t, "f").source.find(
                                     "static float4 _gl_frag_coord;\nstatic bool _gl_front_facing;\n\n") !=
                                     std::string::npos);
      EXPECT("the implicit map is declared after the parameters:\n" + twin,
             twin.find("// from input `InstanceMap instance_map`\n") > twin.find("// from input `Tint tint`\n") &&
                 twin.find("StructuredBuffer<vn_InstanceMap_row> instance_map : register(t0, space0);\n") !=
                     std::string::npos);
      EXPECT("the twin looks its data index up in the map", twin.find("    vn_instance_data_index = instance_map["
                                                                      "input._instance_index >> 2u].data_index["
                                                                      "input._instance_index & 3u];\n") !=
                                                                std::string::npos);
      std::string failures;
      for (const auto& [text, stage, entry] :
           {std::tuple{plain, "vertex", "v"}, {twin, "vertex", "v"}, {mapped, "vertex", "w"},
            {ht::stage_source(t, "f").source, "fragment", "f"}, {ht::stage_source(t, "g").source, "geometry", "g"}})
        failures += ht::check_error(text, stage, entry);
      EXPECT("every source passes glslang: " + failures, failures.empty());
      EXPECT("another stage gets the plain entry: " + ht::stage_source(t, "g").source,
             ht::stage_source(t, "g").source.ends_with("\n\nvoid g() {\n    return;\n}\n\n"));
    }
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_hlsl_text);

}}  // namespace VORN_UNIT
