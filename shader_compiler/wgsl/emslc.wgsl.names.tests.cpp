// WGSL spellings and lookups: type names, reserved words, stage attributes, the
// declaration helpers, the override select, parameter lists, the expression
// helpers, input references and expression types, overloads and assigned
// names. Generated texts are wrapped into small modules and validated (Node.js
// with the npm packages of tools/wgsl-check); without them the cases that
// validate skip, and the suite's CTest job fails on the skip.

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"
#include "shader_compiler/wgsl/emslc.wgsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.wgsl.names");

namespace {

namespace w = emslc::wgsl;
namespace wt = emslc::wgsl::testing;
using emslc::Node;
using emslc::NodeKind;
using emslc::NodeList;
using emslc::testing::member_chain;
using emslc::testing::metas;
using emslc::glsl::testing::body_of;
using emslc::glsl::testing::parameters_of;

// A labelled WGSL module and whether the validator must take it.
struct Module {
  std::string label;
  std::string text;
  bool valid = true;
};

// Validates every module in one run; a missing validator skips the case with its reason.
void validate(const char* what, const std::vector<Module>& modules) {
  std::vector<std::string> texts;
  for (const Module& m : modules) texts.push_back(m.text);
  std::string missing;
  const std::vector<wt::Verdict> verdicts = wt::validate(texts, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, what, missing.c_str());
    return;
  }
  for (size_t i = 0; i < modules.size(); ++i) {
    const Module& m = modules[i];
    if (m.valid) EXPECT(std::string(what) + ": " + m.label + " passes: " + verdicts[i].message, verdicts[i].passed);
    else EXPECT(std::string(what) + ": " + m.label + " is refused", !verdicts[i].passed);
  }
}


void register_zede_wgsl_names() {
  vorn::test::register_test("zede.wgsl.names", "type names", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"float", "f32"},           {"float3", "vec3f"},           {"vec3", "vec3f"},
        {"int", "i32"},             {"ivec2", "vec2i"},            {"int4", "vec4i"},
        {"uint", "u32"},            {"uvec3", "vec3u"},            {"bool", "bool"},
        {"bool3", "vec3<bool>"},    {"bvec3", "vec3<bool>"},       {"bool2", "vec2<bool>"},
        {"double", "f32"},          {"dvec2", "vec2f"},            {"double4", "vec4f"},
        {"mat2", "mat2x2f"},        {"float2x2", "mat2x2f"},       {"float3x3", "mat3x3f"},
        {"float4x4", "mat4x4f"},    {"mat2x3", "mat2x3f"},         {"mat4x3", "mat4x3f"},
        {"mat3x4", "mat3x4f"},      {"image1D", "texture_1d<f32>"}, {"image2D", "texture_2d<f32>"},
        {"imageCube", "texture_cube<f32>"}, {"imageCubeArray", "texture_cube_array<f32>"},
        {"image2DArray", "texture_2d_array<f32>"}, {"image2DShadow", "texture_depth_2d"},
        {"image2DArrayShadow", "texture_depth_2d_array"}, {"imageCubeShadow", "texture_depth_cube"},
        {"imageSampler", "sampler"}};
    std::vector<Module> modules;
    for (auto [in, out] : cases) {
      EXPECT(std::string(in) + " gives " + w::type_name(in), w::type_name(in) == out);
      modules.push_back({in, std::string("fn f(x: ") + out + ") {}\n"});
    }
    for (const char* same : {"imageStorage", "imageStorage3D", "Light", "void", "", "float[]"})
      EXPECT(std::string("unchanged: ") + same, w::type_name(same) == same);
    validate("every WGSL type name", modules);
  });

  vorn::test::register_test("zede.wgsl.names", "reserved words", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"loop", "loop_"},   {"loop_", "loop__"}, {"Loop", "Loop"},     {"mod", "mod_"},   {"auto", "auto_"},
        {"this", "this_"},   {"new", "new_"},    {"break", "break_"},  {"read", "read_"}, {"__x", "vn__x"},
        {"__", "vn__"},      {"_", "vn_"},       {"_x", "_x"},         {"x__", "x___"},    {"color", "color"},
        {"texture", "texture"}, {"", ""},
        // Names the emitters generate are kept free for them.
        {"input", "input_"}, {"output", "output_"}, {"_ret", "_ret_"}, {"_mut_x", "vn_mut_x"},
        {"_zede_nan", "vn_zede_nan"}, {"inputs", "inputs"}, {"_mutx", "_mutx"}};
    for (auto [in, out] : cases) EXPECT(std::string(in) + " gives " + w::escape_reserved(in), w::escape_reserved(in) == out);

    // Every word of the set is a valid name once escaped; as written it is refused, except
    // the address-space and access-mode names, which WGSL lets through but generated code avoids.
    const emslc::StringSet allowed{"function", "private", "ptr",  "storage",    "uniform",
                                   "workgroup", "read",   "write", "read_write", "push_constant"};
    const char* const words[] = {
        "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic",
        "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return",
        "struct", "switch", "true", "var", "while", "function", "private", "ptr", "storage", "uniform", "workgroup",
        "read", "write", "read_write", "push_constant", "NULL", "Self", "abstract", "active", "alignas", "alignof",
        "as", "asm", "asm_fragment", "async", "attribute", "auto", "await", "become", "cast", "catch", "class",
        "co_await", "co_return", "co_yield", "coherent", "column_major", "common", "compile", "compile_fragment",
        "concept", "const_cast", "consteval", "constexpr", "constinit", "crate", "debugger", "decltype", "delete",
        "demote", "demote_to_helper", "do", "dynamic_cast", "enum", "explicit", "export", "extends", "extern",
        "external", "fallthrough", "filter", "final", "finally", "friend", "from", "fxgroup", "get", "goto",
        "groupshared", "highp", "impl", "implements", "import", "inline", "instanceof", "interface", "layout",
        "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod", "module", "move", "mut", "mutable",
        "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation", "non_coherent", "noncoherent",
        "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition", "pass", "patch",
        "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub", "public", "readonly", "ref",
        "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self", "set", "shared",
        "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine", "super",
        "target", "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid",
        "typename", "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
        "volatile", "wgsl", "where", "with", "writeonly", "yield"};
    std::vector<Module> modules;
    for (const char* word : words) {
      EXPECT(std::string("in the set: ") + word, w::reserved_words().contains(word));
      const std::string safe = w::escape_reserved(word);
      modules.push_back({safe, "fn f(" + safe + ": f32) -> f32 { var " + safe + "_v = " + safe + "; return " + safe +
                                   "_v; }\n"});
      modules.push_back({word, "fn f(" + std::string(word) + ": f32) {}\n", allowed.contains(word)});
    }
    for (const char* form : {"__x", "__", "_"}) {
      modules.push_back({w::escape_reserved(form), "fn f(" + w::escape_reserved(form) + ": f32) {}\n"});
      modules.push_back({form, "fn f(" + std::string(form) + ": f32) {}\n", false});
    }
    validate("reserved words", modules);
  });

  vorn::test::register_test("zede.wgsl.names", "stage attributes", [] {
    const std::pair<NodeList, const char*> cases[] = {
        {metas({{"gl.noperspective", nullptr}, {"centroid", nullptr}}), "@interpolate(linear, centroid) "},
        {metas({{"flat", nullptr}, {"centroid", nullptr}}), "@interpolate(flat) "},
        {metas({{"gl.flat", nullptr}}), "@interpolate(flat) "},
        {metas({{"noperspective", nullptr}}), "@interpolate(linear, center) "},
        {metas({{"gl.centroid", nullptr}}), "@interpolate(perspective, centroid) "},
        {metas({{"smooth", nullptr}, {"Flat", nullptr}}), ""},
        {NodeList{}, ""}};
    std::vector<Module> modules;
    for (const auto& [m, want] : cases) {
      const std::string got = w::interpolation_attribute(m);
      EXPECT(std::string("attribute ") + want + "got " + got, got == want);
      modules.push_back({got, "struct In { @location(0) " + got +
                                  "v: vec4f }\n@fragment fn fs(input: In) -> @location(0) vec4f { return input.v; }\n"});
    }
    validate("interpolation attributes", modules);

    const std::tuple<const char*, bool, const char*> indices[] = {
        {"fragment", false, "input._instance.y"}, {"compute", false, "0u"},        {"fx", true, "0u"},
        {"vertex", false, "input._instance_index"}, {"vertex", true, "vn_instance_data_index"},
        {"geometry", true, "input._instance.y"}};
    for (const auto& [stage, map, want] : indices) {
      emslc::WgslEmitter e;
      e.stage = stage;
      e.has_instance_map = map;
      EXPECT(std::string("instance data index in ") + stage + ": " + want, w::instance_data_index(e) == want);
    }

    const auto t = wt::typed(
        "struct S { float d; }\n"
        "stage fragment ternary() { float x = true ? stage.frag_depth : 0.0; }\n"
        "stage fragment literal() { S s = S { d: stage.frag_depth }; }\n"
        "stage fragment call() { float x = max(stage.frag_depth, 1.0); }\n"
        "stage fragment loop() { for (int i = 0; i < 2; i += 1) { if (i == 1) { stage.frag_depth = 0.5; } } }\n"
        "stage fragment other() { float frag_depth = 1.0; float y = frag_depth; }\n"
        "stage fragment none() { }\n");
    for (const char* name : {"ternary", "literal", "call", "loop"})
      EXPECT(std::string("depth used in ") + name, emslc::uses_frag_depth(body_of(t, name)));
    for (const char* name : {"other", "none"}) EXPECT(std::string("no depth in ") + name, !emslc::uses_frag_depth(body_of(t, name)));
    EXPECT("no tree, no depth", !emslc::uses_frag_depth(nullptr));
  });

  vorn::test::register_test("zede.wgsl.names", "declaration helpers", [] {
    const std::pair<const char*, const char*> formats[] = {
        {"rgba8snorm", "rgba8snorm"}, {"rgba8unorm", "rgba8unorm"}, {"RGBA32F", "RGBA32F"},
        {"r11g11b10f", "r11g11b10f"}, {"bgra8", "bgra8unorm"},     {"rg16f", "rg16float"},
        {"rgba32f", "rgba32float"},   {"r32ui", "r32uint"},        {"rgba8", "rgba8unorm"}};
    for (auto [in, out] : formats) EXPECT(std::string("format ") + in, w::storage_texel_format(in) == out);

    const std::pair<NodeList, const char*> modes[] = {
        {metas({{"writeonly", nullptr}, {"readonly", nullptr}}), "read"},
        {metas({{"gl.writeonly", nullptr}}), "write"},
        {metas({{"gl.readonly", nullptr}, {"readwrite", nullptr}}), "read"},
        {metas({{"readwrite", nullptr}}), "read_write"},
        {metas({{"format", "r32f"}}), "read_write"},
        {NodeList{}, "read_write"}};
    for (const auto& [m, want] : modes) EXPECT(std::string("access ") + want, w::storage_access_mode(m) == want);

    for (const char* t : {"image", "imageSampler", "imageStorage3D", "myimageX"}) EXPECT(std::string("image: ") + t, w::is_image_type(t));
    for (const char* t : {"Image2D", "img", "", "float4"}) EXPECT(std::string("not image: ") + t, !w::is_image_type(t));

    const std::pair<const char*, const char*> fields[] = {
        {"bool", "u32"}, {"bool3", "vec3u"}, {"bvec2", "vec2u"}, {"uint", "u32"}, {"float", "f32"}, {"Light", "Light"},
        {"mat4", "mat4x4f"}};
    for (auto [in, out] : fields) EXPECT(std::string("buffer member ") + in, w::buffer_field_type(in) == out);

    // Storage textures from a declaration's metas, each declared at module scope.
    const std::tuple<const char*, NodeList, const char*> storage[] = {
        {"imageStorage", metas({{"format", "r32f"}, {"readonly", nullptr}}), "texture_storage_2d<r32float, read>"},
        {"imageStorage3D", metas({{"format", "rgba16f"}, {"writeonly", nullptr}}),
         "texture_storage_3d<rgba16float, write>"},
        {"imageStorageArray", metas({{"format", "r32ui"}}), "texture_storage_2d_array<r32uint, read_write>"},
        {"imageStorage", metas({{"format", nullptr}, {"writeonly", nullptr}}), "texture_storage_2d<rgba8unorm, write>"},
        {"imageStorage", metas({{"format", "rgba8"}, {"gl.readonly", nullptr}, {"writeonly", nullptr}}),
         "texture_storage_2d<rgba8unorm, read>"}};
    std::vector<Module> modules;
    for (const auto& [type, m, want] : storage) {
      const std::string got = w::storage_texture_type(type, m);
      EXPECT(std::string(type) + " gives " + got, got == want);
      modules.push_back({got, "@group(0) @binding(0) var t: " + got + ";\n"});
    }
    validate("storage textures", modules);

    // Member resources: two lists extended from the source's last record, reading the bound
    // places at each application.
    bool on = false;
    std::vector<emslc::Resource> first, second;
    emslc::Resource albedo;
    albedo.name = "albedo";
    albedo.type = "image2D";
    albedo.binding = 3;
    albedo.array = 2;
    first.push_back(albedo);
    int32_t first_binding = 7, second_binding = 9;
    std::string first_container = "mat", second_container = "inst";
    const w::MemberResources add{on, first, first, first_binding, first_container, second, second_binding, second_container};
    add("albedo");
    EXPECT("off: nothing added", first.size() == 1 && second.empty());
    on = true;
    add("albedo");
    EXPECT("on: one record in each list", first.size() == 2 && second.size() == 1);
    EXPECT("first record", first[1].binding == 7 && first[1].container == "mat" && first[1].input == "mat.albedo" &&
                               first[1].target == "mat_albedo" && first[1].name == "albedo" && first[1].array == 2);
    EXPECT("second copies the record just added", second[0].binding == 9 && second[0].input == "inst.albedo" &&
                                                      second[0].target == "inst_albedo" && second[0].type == "image2D");
    first_binding = 11;
    add("normal");
    EXPECT("bound places read again", first.size() == 3 && first[2].binding == 11 && first[2].target == "mat_normal" &&
                                          second.size() == 2);
  });

  vorn::test::register_test("zede.wgsl.names", "instance override select", [] {
    const std::tuple<const char*, int32_t, const char*, const char*, const char*, const char*> cases[] = {
        {"tint", 37, "inst_value", "shared_value", "float4",
         "(select(shared_value.tint, inst_value.tint, instance_overrides(inst_value._override[1], 5u)))"},
        {"s", 0, "inst_value", "shared_value", "float",
         "(select(shared_value.s, inst_value.s, instance_overrides(inst_value._override[0], 0u)))"},
        {"s", 31, "inst_value", "shared_value", "", "(select(shared_value.s, inst_value.s, "
                                                     "instance_overrides(inst_value._override[0], 31u)))"},
        {"s", 32, "inst_value", "shared_value", "float", "(select(shared_value.s, inst_value.s, "
                                                          "instance_overrides(inst_value._override[1], 0u)))"},
        {"tint", 3, "insts[i]", "holders[0].rec", "float4",
         "(select(holders[0].rec.tint, insts[i].tint, instance_overrides(insts[i]._override[0], 3u)))"},
        {"m", 2, "inst_value", "shared_value", "mat3",
         "(mat3x3f(select(shared_value.m[0], inst_value.m[0], instance_overrides(inst_value._override[0], 2u)), "
         "select(shared_value.m[1], inst_value.m[1], instance_overrides(inst_value._override[0], 2u)), "
         "select(shared_value.m[2], inst_value.m[2], instance_overrides(inst_value._override[0], 2u))))"},
        {"n", 40, "inst_value", "shared_value", "mat2x4", ""},
    };
    const std::string wrapper =
        "fn instance_overrides(flags: u32, bit: u32) -> bool { return ((flags >> bit) & 1u) != 0u; }\n"
        "struct Rec { tint: vec4f, s: f32, m: mat3x3f, n: mat2x4f, _override: array<u32, 2> }\n"
        "struct Holder { rec: Rec }\n"
        "var<private> insts: array<Rec, 2>;\nvar<private> holders: array<Holder, 1>;\n"
        "fn resolve(inst_value: Rec, shared_value: Rec, i: i32) {\n";
    std::vector<Module> modules;
    for (const auto& [member, bit, inst, shared, type, want] : cases) {
      const std::string got = w::instance_override_select(member, bit, inst, shared, type);
      if (*want) EXPECT(std::string("select of ") + member + " bit " + std::to_string(bit) + ": " + got, got == want);
      modules.push_back({got, wrapper + "  let v = " + got + ";\n}\n"});
    }
    validate("override selects", modules);
  });

  vorn::test::register_test("zede.wgsl.names", "parameter lists", [] {
    const auto t = wt::typed(
        "input Material { image2D albedo, float4 tint }\n"
        "input Plain { float4 tint }\n"
        "#buffer input Lights { float3 pos, image2DShadow shadow, imageSampler smp, imageCubeArray sky,\n"
        "  #format=r32f #readonly imageStorage heights, #writeonly imageStorage3D dst, imageStorageArray layers }\n"
        "#instanced input Tint { float4 color, image2D albedo }\n"
        "void none() { }\n"
        "void only_uniform(Plain p) { }\n"
        "void vec(float2 v) { }\n"
        "void arr(float2 v[4]) { }\n"
        "void pointer(ref float2 v) { }\n"
        "void tex(image2D tex) { }\n"
        "void shadow(image2DShadow shadow_map) { }\n"
        "void reserved(image2D loop, Material fn) { }\n"
        "void material(Material m) { }\n"
        "void first_empty(Plain p, float k) { }\n"
        "void buffer(Lights l, ref Tint t, float loop[2]) { }\n"
        "void sampler_only(imageSampler s, imageCube c) { }\n"
        "void ref_image(ref image2D tex) { }\n"
        "void image_array(image2D tex[4]) { }\n"
        "void storage(imageStorage img) { }\n"
        "void later(float a, imageStorage img, image2D many[2]) { }\n");
    const std::pair<const char*, const char*> cases[] = {
        {"none", ""},
        {"only_uniform", ""},
        {"vec", "v: vec2f"},
        {"arr", "v: array<vec2f, 4>"},
        {"pointer", "v: ptr<function, vec2f>"},
        {"tex", "tex: texture_2d<f32>, tex_sampler: sampler"},
        {"shadow", "shadow_map: texture_depth_2d, shadow_map_sampler: sampler_comparison"},
        {"reserved", "loop_: texture_2d<f32>, loop__sampler: sampler, fn__albedo: texture_2d<f32>, "
                     "fn__albedo_sampler: sampler"},
        {"material", "m_albedo: texture_2d<f32>, m_albedo_sampler: sampler"},
        {"first_empty", "k: f32"},
        {"buffer", "l: Lights, l_shadow: texture_depth_2d, l_shadow_sampler: sampler_comparison, l_smp: sampler, "
                   "l_sky: texture_cube_array<f32>, l_heights: texture_storage_2d<r32float, read>, "
                   "l_dst: texture_storage_3d<rgba8unorm, write>, "
                   "l_layers: texture_storage_2d_array<rgba8unorm, read_write>, t: ptr<function, Tint>, "
                   "t_albedo: texture_2d<f32>, t_albedo_sampler: sampler, loop_: array<f32, 2>"},
        {"sampler_only", "s: sampler, c: texture_cube<f32>, c_sampler: sampler"},
    };
    // The blocks a list names by value or pointer are structs in the wrapping module.
    const std::string structs = "struct Lights { pos: vec3f }\nstruct Tint { color: vec4f }\n";
    std::vector<Module> modules;
    for (auto [name, want] : cases) {
      const w::ParameterList got = w::parameter_list(t.declarations(), parameters_of(t, name));
      EXPECT(std::string(name) + " gives " + got.text, got.text == want);
      EXPECT(std::string(name) + " takes every parameter", got.error.empty());
      modules.push_back({name, structs + "fn f(" + got.text + ") {}\n"});
    }
    validate("parameter lists", modules);

    // Parameters WGSL cannot take fail the function, named in the error; the list is still written.
    const std::pair<const char*, const char*> refused[] = {
        {"ref_image", "parameter `tex` (image2D): WGSL cannot take a `ref` image as a parameter"},
        {"image_array", "parameter `tex` (image2D): WGSL cannot take an image array as a parameter"},
        {"storage", "parameter `img` (imageStorage): WGSL cannot take a storage image of its own (pass it in an "
                    "input block) as a parameter"},
        {"later", "parameter `img` (imageStorage): WGSL cannot take a storage image of its own (pass it in an "
                  "input block) as a parameter"}};
    for (auto [name, want] : refused) {
      const w::ParameterList got = w::parameter_list(t.declarations(), parameters_of(t, name));
      EXPECT(std::string(name) + " fails: " + got.error, got.error == want);
    }
    EXPECT("a ref image is still listed with its sampler",
           w::parameter_list(t.declarations(), parameters_of(t, "ref_image")).text ==
               "tex: ptr<function, texture_2d<f32>>, tex_sampler: sampler");
  });

  vorn::test::register_test("zede.wgsl.names", "expression helpers", [] {
    const auto t = wt::typed(
        "float f(float3 a, float3 b, float4 v, bool2 p, bool2 q, int2 i, float x, double2 d, vec3 g) {\n"
        "  a == b;\n  a < b;\n  a + b;\n  a && b;\n  p == q;\n  i != i;\n  x == x;\n  d >= d;\n  g == g;\n"
        "  return 0.0;\n}\n");
    const Node* body = body_of(t, "f");
    const NodeList& s = body->as<emslc::Block>().statements;
    const std::pair<size_t, bool> typed_cases[] = {{0, true},  {1, true}, {2, false}, {3, false}, {4, true},
                                                   {5, true},  {6, false}, {7, true}, {8, true}};
    for (auto [i, want] : typed_cases)
      EXPECT("vector comparison of statement " + std::to_string(i), emslc::is_vector_comparison(*s[i]) == want);

    // Untyped operands: only a swizzle of two to four letters on the left counts.
    auto comparison = [](emslc::NodePtr left, emslc::NodePtr right, emslc::BinaryOp op = emslc::BinaryOp::eq) {
      emslc::Binary b;
      b.op = op;
      b.left = std::move(left);
      b.right = std::move(right);
      return emslc::make_node(NodeKind::binary_expression, emslc::make_payload(std::move(b)), {});
    };
    using emslc::make_identifier;
    EXPECT("v.xy == w", emslc::is_vector_comparison(*comparison(member_chain(make_identifier("v"), {"xy"}), make_identifier("w"))));
    EXPECT("v.rgba < w", emslc::is_vector_comparison(*comparison(member_chain(make_identifier("v"), {"rgba"}), make_identifier("w"),
                                                                 emslc::BinaryOp::lt)));
    EXPECT("v.x == w", !emslc::is_vector_comparison(*comparison(member_chain(make_identifier("v"), {"x"}), make_identifier("w"))));
    EXPECT("v.xyzwx == w",
           !emslc::is_vector_comparison(*comparison(member_chain(make_identifier("v"), {"xyzwx"}), make_identifier("w"))));
    EXPECT("w == v.xy (right swizzle)",
           !emslc::is_vector_comparison(*comparison(make_identifier("w"), member_chain(make_identifier("v"), {"xy"}))));
    EXPECT("v.xy + w", !emslc::is_vector_comparison(*comparison(member_chain(make_identifier("v"), {"xy"}), make_identifier("w"),
                                                                emslc::BinaryOp::add)));
    EXPECT("no left operand", !emslc::is_vector_comparison(*comparison(nullptr, make_identifier("w"))));
    EXPECT("an identifier", !emslc::is_vector_comparison(*make_identifier("v")));

    const std::tuple<const char*, const char*, bool> conversions[] = {
        {"f32", "float", false}, {"f32", "int", true},    {"f32", "uint", true},   {"i32", "uint", true},
        {"i32", "float", true},  {"i32", "int", false},   {"u32", "uint", false},  {"u32", "int", true},
        {"u32", "float", true},  {"vec2f", "int", false}, {"f32", "int2", false}, {"f32", "bool", false}};
    for (const auto& [wgsl, type, want] : conversions)
      EXPECT(std::string(wgsl) + " with " + type, w::needs_scalar_conversion(wgsl, type) == want);

    const std::pair<const char*, const char*> swizzles[] = {
        {"rgba", "xyzw"}, {"bgr", "zyx"}, {"rx", "rx"}, {"red", "red"}, {"", ""}, {"xyz", "xyz"}, {"aaaaa", "wwwww"}};
    for (auto [in, out] : swizzles) EXPECT(std::string("swizzle ") + in, w::rewrite_color_swizzle(in) == out);

    const std::tuple<const char*, const char*, const char*> templates[] = {
        {"f(%I%)", "a, b", "f(a, b)"}, {"a[%I%].b[%I%]", "i", "a[i].b[i]"}, {"plain", "i", "plain"},
        {"%I", "i", "%I"},             {"%I%I%", "A", "AI%"},              {"x[%I%]", "%I%", "x[%I%]"}};
    for (const auto& [pattern, index, out] : templates)
      EXPECT(std::string("template ") + pattern, w::fill_template(pattern, index) == out);

    std::string text;
    bool written = false;
    const w::AppendSeparator separate{written, text};
    for (const char* item : {"a", "b", "c"}) {
      separate();
      text += item;
    }
    EXPECT("separators between items only", text == "a, b, c");
  });

  vorn::test::register_test("zede.wgsl.names", "input references and expression types", [] {
    emslc::WgslEmitter e;
    e.renames.set("p.albedo", {"p_albedo", "image2D", emslc::kRenameImage, ""});
    e.renames.set("material.enabled", {"material.enabled", "bool", emslc::kRenameBuffer, ""});
    e.renames.set("material.mask", {"material.mask", "bool3", 0, ""});
    e.renames.set("material.flags", {"material.flags", "bvec2", 0, ""});
    e.renames.set("material.tint", {"material.tint", "float4", 0, "tints[%I%]"});
    e.renames.set("b.c", {"b_c", "imageCube", emslc::kRenameImage, ""});
    e.renames.set("a.c", {"a_c", "image3D", emslc::kRenameImage, ""});
    e.renames.set("m.d", {"m_d", "image2DArray", 0, ""});
    const std::tuple<const char*, const char*, const char*> references[] = {
        {"p", "albedo", "p_albedo"},
        {"material", "enabled", "bool(material.enabled)"},
        {"material", "mask", "vec3<bool>(material.mask)"},
        {"material", "flags", "vec2<bool>(material.flags)"},
        {"material", "tint", "material.tint"},
        {"light", "color", "/* unresolved input.light.color */"}};
    for (const auto& [a, b, want] : references)
      EXPECT(std::string("reference ") + a + "." + b + " gives " + w::input_reference(e, a, b),
             w::input_reference(e, a, b) == want);

    const auto chain = [](std::initializer_list<const char*> members) {
      return member_chain(emslc::make_identifier("a"), members);
    };
    EXPECT("p.albedo is an image2D", w::expression_type(e, *member_chain(emslc::make_identifier("p"), {"albedo"})) == "image2D");
    EXPECT("the identifier p_albedo is an image2D", w::expression_type(e, *emslc::make_identifier("p_albedo")) == "image2D");
    EXPECT("a.b.c: b.c is tried before a.c", w::expression_type(e, *chain({"b", "c"})) == "imageCube");
    EXPECT("x.c: the root with the last member", w::expression_type(e, *member_chain(emslc::make_identifier("a"), {"c"})) ==
                                                     "image3D");
    EXPECT("a record without the image flag is not searched",
           w::expression_type(e, *member_chain(emslc::make_identifier("m"), {"d"})).empty() &&
               w::expression_type(e, *emslc::make_identifier("m_d")).empty());
    {
      emslc::Call call;
      call.callee = emslc::make_identifier("a");
      auto on_call = member_chain(emslc::make_node(NodeKind::call_expression, emslc::make_payload(std::move(call)), {}),
                                  {"x", "c"});
      EXPECT("f().c has no root: only the member pairs", w::expression_type(e, *on_call).empty());
    }
    auto typed_node = member_chain(emslc::make_identifier("p"), {"albedo"});
    typed_node->type = "float4";
    EXPECT("a resolved type wins", w::expression_type(e, *typed_node) == "float4");
    EXPECT("a literal has no type", w::expression_type(e, *emslc::make_node(NodeKind::integer_literal,
                                                                            emslc::Payload(int32_t{1}), {}))
                                        .empty());

    // Two image renames with one text: the first inserted wins, whatever the hashing.
    emslc::WgslEmitter twice;
    for (int i = 0; i < 64; ++i)
      twice.renames.set("k" + std::to_string(i) + ".t", {"tex" + std::to_string(i % 2), i == 1 ? "imageCube" : "image" + std::to_string(i), emslc::kRenameImage, ""});
    EXPECT("the first inserted match wins", w::expression_type(twice, *emslc::make_identifier("tex1")) == "imageCube");
    twice.renames.set("k1.t", {"tex1", "image3D", emslc::kRenameImage, ""});
    EXPECT("replacing keeps the place", w::expression_type(twice, *emslc::make_identifier("tex1")) == "image3D" &&
                                            twice.renames.size() == 64);
  });

  vorn::test::register_test("zede.wgsl.names", "function lookup and overloads", [] {
    auto t = wt::typed(
        "float f(float x) { return x; }\n"
        "float f(float2 x) { return x.x; }\n"
        "float f(float x[4]) { return x[0]; }\n"
        "float f(float x[2]) { return x[1]; }\n"
        "float g(float x) { return x; }\n"
        "float loop(float x) { return x; }\n"
        "float loop(int x) { return 1.0; }\n"
        "float h() { return 1.0; }\n"
        "float h(vec3 v) { return v.x; }\n"
        "float h_float3() { return 2.0; }\n"
        "input Block { float4 tint }\n"
        "float k(float a) { return a; }\n"
        "float fn(float x) { return x; }\n");
    // A function among the members of an input block comes before the top-level one.
    auto member = wt::typed("float k(int a) { return 1.0; }\n");
    for (emslc::NodePtr& d : t.parsed.module->as<emslc::Module>().declarations)
      if (d->kind == NodeKind::input_block)
        d->as<emslc::InputBlock>().fields.push_back(std::move(member.parsed.module->as<emslc::Module>().declarations[0]));
    // Every definition by itself, in declaration order.
    std::vector<const Node*> defs;
    for (const emslc::NodePtr& d : t.declarations())
      if (d->kind == NodeKind::function_definition) defs.push_back(d.get());
    const auto f = w::collect_functions(t.declarations(), "f");
    const auto k = w::collect_functions(t.declarations(), "k");
    EXPECT("four f, two k (one in a block, first)", f.size() == 4 && k.size() == 2 && k[0]->as<emslc::FunctionDefinition>().parameters[0]->as<emslc::Variable>().type == "int");
    EXPECT("find_function takes the block's k", w::find_function(t.declarations(), "k") == &k[0]->as<emslc::FunctionDefinition>());
    EXPECT("find_function of f is the first", w::find_function(t.declarations(), "f") == &f[0]->as<emslc::FunctionDefinition>());
    EXPECT("no such function", !w::find_function(t.declarations(), "nope") && w::collect_functions(t.declarations(), "nope").empty());

    const auto name = [&](std::string_view fn, size_t i) {
      return w::function_name(t.declarations(), *w::collect_functions(t.declarations(), fn)[i]);
    };
    const std::tuple<const char*, size_t, const char*> names[] = {
        {"f", 0, "f_float"}, {"f", 1, "f_float2"}, {"f", 2, "f_floatarr4"}, {"f", 3, "f_floatarr2"},
        {"g", 0, "g"},       {"loop", 0, "loop_float"}, {"loop", 1, "loop_int"}, {"h", 0, "h"},
        {"h", 1, "h_float3_2"}, {"h_float3", 0, "h_float3"}, {"k", 0, "k_int"}, {"k", 1, "k_float"}, {"fn", 0, "fn_"}};
    std::string functions;
    for (const auto& [fn, i, want] : names) {
      EXPECT(std::string(fn) + " #" + std::to_string(i) + " is named " + name(fn, i), name(fn, i) == want);
      functions += "fn " + name(fn, i) + "() {}\n";
    }
    validate("overload names", {{"every name declared once", functions}});

    // Overload choice by the call's argument types.
    const auto calls = wt::typed(
        "float f(float x) { return x; }\nfloat f(float2 x) { return x.x; }\nfloat f(vec3 x) { return x.x; }\n"
        "float use(float2 a, float b, float3 c) { f(a); f(b); f(c); f(a, b); return 0.0; }\n");
    const auto candidates = w::collect_functions(calls.declarations(), "f");
    const NodeList& s = body_of(calls, "use")->as<emslc::Block>().statements;
    auto args = [&](size_t i) -> const NodeList& { return s[i]->as<emslc::Call>().arguments; };
    EXPECT("float2 picks the second", w::choose_overload(candidates, args(0)) == candidates[1]);
    EXPECT("float picks the first", w::choose_overload(candidates, args(1)) == candidates[0]);
    EXPECT("float3 matches the vec3 parameter", w::choose_overload(candidates, args(2)) == candidates[2]);
    EXPECT("two arguments match none", !w::choose_overload(candidates, args(3)));
    NodeList untyped;
    untyped.push_back(emslc::make_identifier("x"));
    EXPECT("an untyped argument takes the first with one parameter", w::choose_overload(candidates, untyped) == candidates[0]);
    EXPECT("one candidate without a check", w::choose_overload({candidates[1]}, args(3)) == candidates[1]);
    EXPECT("no candidates", !w::choose_overload({}, args(0)));
  });

  vorn::test::register_test("zede.wgsl.names", "assigned names", [] {
    const auto t = wt::typed(
        "struct P { float w; }\n"
        "float f(float x, float y, int z, P p, float a[4], int i, float k, float c, float b, float r, float u, "
        "float n) {\n"
        "  x = 1.0;\n  y += 2.0;\n  z++;\n  p.w = 1.0;\n  a[i]--;\n"
        "  for (i = 0; i < 4; r += 1.0) { k = 2.0; }\n"
        "  a[0] = b = c;\n"
        "  if (x > 0.0) { u = 1.0; }\n"
        "  while (x > 0.0) { }\n"
        "  float m = n;\n  g(n);\n  return n;\n}\n"
        "void g(float v) { }\n");
    emslc::StringSet names;
    emslc::collect_assigned_names(body_of(t, "f"), names);
    for (const char* n : {"x", "y", "z", "p", "a", "i", "r", "k", "b", "u"}) EXPECT(std::string("assigned: ") + n, names.contains(n));
    for (const char* n : {"c", "n", "m", "w"}) EXPECT(std::string("not assigned: ") + n, !names.contains(n));
    EXPECT("nothing else", names.size() == 10);
    emslc::collect_assigned_names(nullptr, names);
    EXPECT("no statement, no names", names.size() == 10);
  });

  vorn::test::register_test("zede.wgsl.names", "validator", [] {
    // A module with a known fault fails with the compiler's own message and position; a good one passes.
    std::string missing;
    const auto verdicts = wt::validate({"fn f() -> f32 { return 1u; }\n", "fn f() -> f32 { return 1.0; }\n",
                                        "fn f( {\n"},
                                       missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "the validator", missing.c_str());
      return;
    }
    EXPECT("the faulty module fails: " + verdicts[0].message,
           !verdicts[0].passed && verdicts[0].message.starts_with("1:17: ") &&
               verdicts[0].message.find("return statement type must match its function return type") != std::string::npos);
    EXPECT("the good module passes: " + verdicts[1].message, verdicts[1].passed);
    EXPECT("a syntax error fails: " + verdicts[2].message, !verdicts[2].passed && verdicts[2].message.starts_with("1:"));
  });

  vorn::test::register_test("zede.wgsl.names", "tables from many threads", [] {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([i, &good] {
        good[i] = w::type_name("vec3") == "vec3f" && w::escape_reserved("loop") == "loop_" &&
                  w::storage_texel_format("rg16f") == "rg16float";
      });
    for (std::thread& th : threads) th.join();
    EXPECT("every thread reads the tables", good == std::vector<int>(8, 1));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_wgsl_names);

}}  // namespace VORN_UNIT
