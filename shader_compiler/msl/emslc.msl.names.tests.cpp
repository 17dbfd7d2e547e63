// Metal spellings and the stage record: type names, reserved words, declarators, the
// type predicates and storage forms, expression typing, parameter lists, the atomic
// walks, texel coordinates and samplers, the stage record with its built-ins, the
// fragment outputs and struct definitions; and the Metal check itself (clang on our
// stub header, the structural check, spirv-cross's translations of the engine library).
// Generated texts are checked in one clang run per table; without clang or spirv-cross
// the cases that check skip, and the suite's CTest job fails on the skip.

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/msl/emslc.msl.names.h"
#include "shader_compiler/msl/emslc.msl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.msl.names");

namespace {

namespace m = emslc::msl;
namespace mt = emslc::msl::testing;
using emslc::Node;
using emslc::NodeKind;
using emslc::NodeList;
using emslc::testing::member_chain;
using emslc::testing::metas;
using emslc::glsl::testing::body_of;
using emslc::glsl::testing::parameters_of;

// Checks the table's text in one clang run: every case must pass, each with no error of its own.
void expect_passes(const char* what, const mt::CaseText& table) {
  std::string missing;
  const std::vector<mt::Verdict> v = mt::check({table.text}, missing);
  if (!missing.empty()) {
    VORN_SKIP(kSuite, what, missing.c_str());
    return;
  }
  for (size_t i = 0; i < table.labels.size(); ++i) {
    const std::string errors = table.errors_of(v[0], i);
    EXPECT(std::string(what) + ": " + table.labels[i] + " passes" + (errors.empty() ? "" : ":\n" + errors), errors.empty());
  }
  const std::string stray = table.stray_errors(v[0]);
  EXPECT(std::string(what) + ": nothing outside the cases fails" + (stray.empty() ? "" : ":\n" + stray), stray.empty());
  EXPECT(std::string(what) + ": no warning or error" + (v[0].passed ? "" : ":\n" + v[0].shown()), v[0].passed);
}

// Wraps a list of texts, one function each.
mt::CaseText functions(const std::vector<std::pair<std::string, std::string>>& cases, std::string_view prologue = {}) {
  mt::CaseText t;
  if (!prologue.empty()) t.add_prologue(prologue);
  for (const auto& [label, code] : cases) t.add(label, code);
  return t;
}


emslc::NodePtr binary(emslc::NodePtr left, emslc::NodePtr right, emslc::BinaryOp op = emslc::BinaryOp::mul) {
  emslc::Binary b;
  b.op = op;
  b.left = std::move(left);
  b.right = std::move(right);
  return emslc::make_node(NodeKind::binary_expression, emslc::make_payload(std::move(b)), {});
}

emslc::NodePtr call(const char* callee, NodeList arguments = {}) {
  emslc::Call c;
  c.callee = emslc::make_identifier(callee);
  c.arguments = std::move(arguments);
  return emslc::make_node(NodeKind::call_expression, emslc::make_payload(std::move(c)), {});
}

emslc::NodePtr index(emslc::NodePtr object, emslc::NodePtr at) {
  emslc::Index i;
  i.object = std::move(object);
  i.indices.push_back(std::move(at));
  return emslc::make_node(NodeKind::index_expression, emslc::make_payload(std::move(i)), {});
}

using emslc::make_identifier;

void register_zede_msl_names() {
  vorn::test::register_test("zede.msl.names", "type names", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"vec2", "float2"}, {"vec3", "float3"}, {"vec4", "float4"}, {"ivec2", "int2"}, {"ivec3", "int3"},
        {"ivec4", "int4"}, {"uvec2", "uint2"}, {"uvec3", "uint3"}, {"uvec4", "uint4"}, {"bvec2", "bool2"},
        {"bvec3", "bool3"}, {"bvec4", "bool4"}, {"dvec2", "float2"}, {"dvec3", "float3"}, {"dvec4", "float4"},
        {"mat2", "float2x2"}, {"mat3", "float3x3"}, {"mat4", "float4x4"}, {"mat2x3", "float2x3"},
        {"mat3x2", "float3x2"}, {"mat2x4", "float2x4"}, {"mat4x2", "float4x2"}, {"mat3x4", "float3x4"},
        {"mat4x3", "float4x3"}, {"image1D", "texture1d<float>"}, {"image2D", "texture2d<float>"},
        {"image3D", "texture3d<float>"}, {"imageCube", "texturecube<float>"},
        {"image2DArray", "texture2d_array<float>"}, {"image2DShadow", "depth2d<float>"}, {"image1DArray", "texture1d_array<float>"},
        {"imageCubeArray", "texturecube_array<float>"},
        {"image2DArrayShadow", "depth2d_array<float>"}, {"imageCubeShadow", "depthcube<float>"},
        {"imageStorage", "texture2d<float, access::read_write>"},
        {"imageStorage3D", "texture3d<float, access::read_write>"},
        {"imageStorageArray", "texture2d_array<float, access::read_write>"}, {"imageSampler", "sampler"},
        // Metal has no doubles; the canonical spellings of the resolved types.
        {"double", "float"}, {"double2", "float2"}, {"double3", "float3"}, {"double4", "float4"},
        {"float3", "float3"}, {"float4x4", "float4x4"}, {"float2x2", "float2x2"}, {"bool3", "bool3"},
        {"int2", "int2"}, {"uint4", "uint4"}, {"float", "float"}, {"uint", "uint"}, {"bool", "bool"}};
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto [in, out] : cases) {
      EXPECT(std::string(in) + " gives " + m::type_name(in), m::type_name(in) == out);
      texts.push_back({in, std::string("void type_") + std::to_string(texts.size()) + "(" + out + " x) {}"});
    }
    for (const char* same : {"void", "Light", "", "Vec4", "float[]", "dmat3"})
      EXPECT(std::string("unchanged: ") + same, m::type_name(same) == same);
    expect_passes("every Metal type name", functions(texts));
  });

  vorn::test::register_test("zede.msl.names", "reserved words", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"sample", "sample_"},   {"read_write", "read_write_"}, {"Sample", "Sample"},   {"texture2d", "texture2d_"},
        {"texture", "texture_"}, {"new", "new_"},              {"auto", "auto_"},       {"this", "this_"},
        {"template", "template_"}, {"main", "main_"},          {"input", "input_"},     {"output", "output_"},
        {"stage", "stage_"},     {"smp", "smp_"},              {"_ret", "_ret_"},       {"instance_map", "instance_map_"},
        {"inputs", "inputs"},    {"main_", "main__"},          {"main__", "main___"},   {"color", "color"},
        {"uint2", "uint2_"},     {"memory_order", "memory_order_"}, {"Vec", "Vec"},      {"", ""}};
    for (auto [in, out] : cases) EXPECT(std::string(in) + " gives " + m::safe_name(in), m::safe_name(in) == out);

    // Every word, escaped, is a good function, parameter and local name.
    std::vector<std::pair<std::string, std::string>> escaped;
    std::vector<std::string> listed;
    for (const char* word :
         {"case", "class", "const", "default", "do", "else", "enum", "for", "if", "inline", "namespace", "return",
          "static", "struct", "switch", "union", "using", "void", "volatile", "while", "true", "false", "constant",
          "device", "thread", "threadgroup", "threadgroup_imageblock", "kernel", "vertex", "fragment", "sampler",
          "texture", "metal", "half", "size_t", "ptrdiff_t", "access", "read", "write", "read_write", "sample",
          "stage_in", "level", "bias", "gradient2d", "gradient3d", "gradientcube", "min_lod_clamp", "alignas",
          "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "catch", "char", "char16_t",
          "char32_t", "compl", "constexpr", "const_cast", "continue", "decltype", "delete", "double", "dynamic_cast",
          "explicit", "export", "extern", "float", "friend", "goto", "int", "long", "mutable", "new", "noexcept",
          "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
          "reinterpret_cast", "short", "signed", "sizeof", "static_assert", "static_cast", "template", "this",
          "thread_local", "throw", "try", "typedef", "typeid", "typename", "unsigned", "virtual", "wchar_t", "xor",
          "xor_eq", "main", "input", "output", "stage", "smp", "_ret", "instance_map", "vec", "matrix", "array",
          "array_ref", "atomic", "atomic_int", "atomic_uint", "atomic_bool", "memory_order", "memory_order_relaxed",
          "mem_flags", "address", "coord", "filter", "mip_filter", "compare_func", "component", "texture1d",
          "texture1d_array", "texture2d", "texture2d_array", "texture2d_ms", "texture2d_ms_array", "texture3d",
          "texturecube", "texturecube_array", "texture_buffer", "depth2d", "depth2d_array", "depth2d_ms",
          "depth2d_ms_array", "depthcube", "depthcube_array", "fast", "precise", "simd", "uintptr_t", "intptr_t",
          "as_type", "select", "clz", "ctz", "popcount", "extract_bits", "insert_bits", "reverse_bits", "rsqrt",
          "dfdx", "dfdy", "atan2", "threadgroup_barrier", "discard_fragment", "atomic_load_explicit",
          "atomic_store_explicit", "atomic_exchange_explicit", "atomic_fetch_add_explicit",
          "atomic_fetch_sub_explicit", "atomic_fetch_and_explicit", "atomic_fetch_or_explicit",
          "atomic_fetch_xor_explicit", "atomic_fetch_min_explicit", "atomic_fetch_max_explicit",
          "pack_float_to_unorm4x8", "pack_float_to_snorm4x8", "unpack_unorm4x8_to_float", "unpack_snorm4x8_to_float",
          "VSInput", "VSOutput", "PSOutput", "StageVert", "StageFrag", "StageComp", "Samplers"}) {
      listed.push_back(word);
    }
    // And Metal's scalar, vector, packed vector and matrix names.
    std::set<std::string> words(listed.begin(), listed.end());
    for (const char* scalar : {"bool", "char", "uchar", "short", "ushort", "int", "uint", "long", "ulong", "half", "float",
                               "bfloat"}) {
      words.insert(scalar);
      for (const char* w : {"2", "3", "4"}) words.insert(std::string(scalar) + w), words.insert(std::string("packed_") + scalar + w);
    }
    for (const char* scalar : {"half", "float"})
      for (char c = '2'; c <= '4'; ++c)
        for (char r = '2'; r <= '4'; ++r) words.insert(std::string(scalar) + c + "x" + r);
    for (const std::string& w : words) {
      EXPECT("reserved: " + w, m::reserved_words().contains(w));
      const std::string safe = m::safe_name(w);
      escaped.push_back({safe, "float " + safe + "(float " + safe + ") { float " + safe + "_v = " + safe +
                                   "; return " + safe + "_v; }"});
    }
    EXPECT("the set holds exactly these words: " + std::to_string(m::reserved_words().size()) + " against " +
               std::to_string(words.size()),
           m::reserved_words().size() == words.size());
    expect_passes("escaped reserved words", functions(escaped));

    // As written, the C++ keywords and main are refused, each in its own function.
    mt::CaseText raw;
    for (const char* word : {"new", "auto", "this", "template", "namespace", "thread_local"})
      raw.add(word, std::string("float raw_") + std::to_string(raw.labels.size()) + "(float " + word + ") { return 1.0; }");
    raw.add("main", "void main() {}");
    std::string missing;
    const auto v = mt::check({raw.text}, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "raw reserved words", missing.c_str());
      return;
    }
    for (size_t i = 0; i < raw.labels.size(); ++i)
      EXPECT("raw " + raw.labels[i] + " is refused", !raw.errors_of(v[0], i).empty());
    EXPECT("main is refused by its own rule", raw.errors_of(v[0], raw.labels.size() - 1).find("cannot be called 'main'") !=
                                                  std::string::npos);
  });

  vorn::test::register_test("zede.msl.names", "declarators and struct definitions", [] {
    const std::tuple<const char*, const char*, int32_t, const char*> cases[] = {
        {"float4", "v", 3, "metal::array<float4, 3> v"}, {"uint", "data", -1, "uint data[]"},
        {"float4", "v", 0, "float4 v"},                  {"float4", "v", -2, "float4 v"},
        {"float2x2", "m", 1, "metal::array<float2x2, 1> m"}};
    mt::CaseText fields;
    for (const auto& [type, name, count, want] : cases) {
      const std::string got = m::declare(type, name, count);
      EXPECT(std::string("declare gives ") + got, got == want);
      if (count != -1) fields.add(got, "struct Field" + std::to_string(fields.labels.size()) + " { " + got + "; };");
    }
    // An unsized array closes a device buffer's struct.
    fields.add("uint data[]", "struct Tail { uint count; uint data[]; };\nvoid read_tail(device Tail& t) { t.data[0] = t.count; }");
    expect_passes("declarators", fields);

    const auto t = mt::typed(
        "struct Light { vec3 pos, float weights[4], float texture, bool on, mat3 basis }\n"
        "struct Empty { }\n"
        "struct sample { float x }\n"
        "float4 use() { return float4(1.0); }\n"
        "struct Later { Light light, ivec2 cell[2] }\n");
    m::Context c = mt::context_for(t);
    c.struct_defs = "// before\n";
    m::write_struct_defs(c, t.declarations());
    const std::string want =
        "// before\n"
        "struct Light {\n  float3 pos;\n  metal::array<float, 4> weights;\n  float texture_;\n  bool on;\n"
        "  float3x3 basis;\n};\n\n"
        "struct Empty {\n};\n\n"
        "struct sample_ {\n  float x;\n};\n\n"
        "struct Later {\n  Light light;\n  metal::array<int2, 2> cell;\n};\n\n";
    EXPECT("the structs in module order, fields and names escaped:\n" + c.struct_defs, c.struct_defs == want);
    m::Context none;
    const auto plain = mt::typed("float f() { return 1.0; }\n");
    m::write_struct_defs(none, plain.declarations());
    EXPECT("a module without structs adds nothing", none.struct_defs.empty());
    mt::CaseText structs;
    structs.add("the module's structs", c.struct_defs.substr(10) +
                                            "float first_weight(thread Later& l) { return l.light.weights[0] + "
                                            "l.light.texture_; }");
    expect_passes("struct definitions", structs);
  });

  vorn::test::register_test("zede.msl.names", "type predicates and storage forms", [] {
    for (const char* t : {"mat3", "mat2x4", "float4x4", "float3x2", "mat", "float2x3", "matrix"})
      EXPECT(std::string("matrix: ") + t, m::is_matrix_type(t));
    for (const char* t : {"float4", "ma", "float2", "Mat3", "float5x5", ""}) EXPECT(std::string("not a matrix: ") + t, !m::is_matrix_type(t));
    const std::pair<const char*, int32_t> widths[] = {{"float2", 2}, {"float3", 3}, {"float4", 4}, {"int2", 2},
                                                      {"uint4", 4},  {"bool3", 3},  {"half4", 0},  {"float", 0},
                                                      {"float4x4", 0}, {"vec3", 0}, {"bool", 0}};
    for (auto [t, w] : widths) EXPECT(std::string("width of ") + t, m::vector_width(t) == w);
    for (const char* t : {"int", "uint", "bool", "float", "double"}) EXPECT(std::string("scalar: ") + t, m::is_scalar_type(t));
    for (const char* t : {"half", "float2", "Int", ""}) EXPECT(std::string("not scalar: ") + t, !m::is_scalar_type(t));
    for (const char* t : {"image1DArray", "image2DArray", "imageStorageArray", "image2DArrayShadow"})
      EXPECT(std::string("array image: ") + t, m::is_array_image(t) && !m::is_3d_image(t));
    for (const char* t : {"image3D", "imageStorage3D"}) EXPECT(std::string("3D image: ") + t, m::is_3d_image(t) && !m::is_array_image(t));
    for (const char* t : {"image2D", "imageCube", "imageCubeArray", "imageStorage"})
      EXPECT(std::string("neither: ") + t, !m::is_3d_image(t) && !m::is_array_image(t));

    const std::pair<const char*, const char*> storage[] = {
        {"bool", "uint"}, {"bool2", "uint2"}, {"bvec2", "uint2"}, {"bool3", "uint3"}, {"bvec3", "uint3"},
        {"bool4", "uint4"}, {"bvec4", "uint4"}, {"vec2", "float2"}, {"mat4", "float4x4"}, {"double", "float"},
        {"Light", "Light"}};
    for (auto [in, out] : storage) EXPECT(std::string("stored ") + in + " as " + m::bool_storage_type(in), m::bool_storage_type(in) == out);
    const std::pair<const char*, const char*> padded[] = {
        {"uint", "uint4"}, {"int", "int4"}, {"float", "float4"}, {"double", ""}, {"float2", ""}, {"bool", ""}};
    for (auto [in, out] : padded) EXPECT(std::string("padded ") + in, m::padded_element_type(in) == out);

    const std::tuple<const char*, bool, int32_t, const char*> splits[] = {
        {"float3x2", true, 3, "float2"}, {"float4x4", true, 4, "float4"}, {"float2x3", true, 2, "float3"},
        {"float3", false, 0, ""},        {"float", false, 0, ""},          {"floatx3", false, 0, ""},
        {"float3x", false, 0, ""},       {"int2x2", false, 0, ""}};
    for (const auto& [text, ok, columns, column_type] : splits) {
      int32_t got_columns = -7;
      std::string got_type = "untouched";
      const bool split = m::split_matrix_type(text, got_columns, got_type);
      EXPECT(std::string("split of ") + text,
             split == ok && (ok ? got_columns == columns && got_type == column_type
                                : got_columns == -7 && got_type == "untouched"));
    }
  });

  vorn::test::register_test("zede.msl.names", "expression types", [] {
    const auto t = mt::typed(
        "float4 shade(float x) { return float4(x); }\n"
        "float4 transpose2(float x) { return float4(x); }\n");
    m::Context c = mt::context_for(t);
    c.local_types["m"] = "float4x4";
    c.local_types["v"] = "float4";
    c.input_bindings.set("mat.tint", {"mat.tint", "float4", 0, 0, ""});
    c.input_bindings.set("p.x", {"p_x", "float", 0, 0, ""});
    auto product = binary(make_identifier("m"), make_identifier("v"));
    EXPECT("m * v is the matrix's type", m::expr_type(c, *product) == "float4x4");
    EXPECT("v * m is unknown", m::expr_type(c, *binary(make_identifier("v"), make_identifier("m"))).empty());
    EXPECT("m + v is unknown", m::expr_type(c, *binary(make_identifier("m"), make_identifier("v"), emslc::BinaryOp::add)).empty());
    EXPECT("a local", m::expr_type(c, *make_identifier("v")) == "float4");
    EXPECT("a matrix name is its own type", m::expr_type(c, *make_identifier("mat3x2")) == "mat3x2");
    EXPECT("an unknown name", m::expr_type(c, *make_identifier("w")).empty());
    EXPECT("input.mat.tint through the member map",
           m::expr_type(c, *member_chain(make_identifier("input"), {"mat", "tint"})) == "float4");
    EXPECT("p.x through the member map", m::expr_type(c, *member_chain(make_identifier("p"), {"x"})) == "float");
    EXPECT("a.mat.tint is not an input", m::expr_type(c, *member_chain(make_identifier("a"), {"mat", "tint"})).empty());
    EXPECT("input.mat.tint.x is too long", m::expr_type(c, *member_chain(make_identifier("input"), {"mat", "tint", "x"})).empty());
    const std::pair<const char*, const char*> constructors[] = {
        {"mat2", "float2x2"}, {"float2x2", "float2x2"}, {"mat3", "float3x3"}, {"float3x3", "float3x3"},
        {"mat4", "float4x4"}, {"float4x4", "float4x4"}, {"lessThan", "bool"}, {"notEqual", "bool"},
        {"shade", "float4"}, {"transpose", ""}, {"nothing", ""}};
    for (auto [callee, want] : constructors) EXPECT(std::string("call of ") + callee, m::expr_type(c, *call(callee)) == want);
    NodeList one;
    one.push_back(make_identifier("m"));
    EXPECT("transpose(m) passes m's type through", m::expr_type(c, *call("inverse", std::move(one))) == "float4x4");
    auto typed_node = make_identifier("v");
    typed_node->type = "float2";
    EXPECT("a resolved type wins", m::expr_type(c, *typed_node) == "float2");

    // Swizzles along operands and objects.
    auto swizzled = binary(member_chain(make_identifier("a"), {"x"}), member_chain(make_identifier("b"), {"yz"}),
                           emslc::BinaryOp::add);
    EXPECT("a.x + b.yz has a swizzle (right operand)", m::has_swizzle(*swizzled));
    EXPECT("v.rgb", m::has_swizzle(*member_chain(make_identifier("v"), {"rgb"})));
    EXPECT("v.xy.x (on the object)", m::has_swizzle(*member_chain(make_identifier("v"), {"xy", "x"})));
    EXPECT("a.x", !m::has_swizzle(*member_chain(make_identifier("a"), {"x"})));
    EXPECT("p.pos", !m::has_swizzle(*member_chain(make_identifier("p"), {"pos"})));
    EXPECT("a plain name", !m::has_swizzle(*make_identifier("xy")));

    // Image types: resolved, by an image binding's text, by member pairs, then base and last.
    m::Context images;
    images.input_bindings.set("mat.albedo", {"mat_albedo", "image2D", 1, 0, ""});
    images.input_bindings.set("b.c", {"b_c", "imageCube", 1, 0, ""});
    images.input_bindings.set("a.c", {"a_c", "image3D", 1, 0, ""});
    images.input_bindings.set("m.d", {"m_d", "image2DArray", 0, 0, ""});
    images.input_bindings.set("k.t", {"tex", "image1D", 1, 0, ""});
    images.input_bindings.set("j.t", {"tex", "imageCubeShadow", 1, 0, ""});
    auto resolved = make_identifier("x");
    resolved->type = "imageStorage3D";
    EXPECT("a resolved image type", m::image_type_of(images, *resolved) == "imageStorage3D");
    auto not_image = make_identifier("mat_albedo");
    not_image->type = "float4";
    EXPECT("a resolved type that is no image is passed over", m::image_type_of(images, *not_image) == "image2D");
    EXPECT("an identifier by its binding's text", m::image_type_of(images, *make_identifier("mat_albedo")) == "image2D");
    EXPECT("the first binding wins", m::image_type_of(images, *make_identifier("tex")) == "image1D");
    EXPECT("input.mat.albedo by its pair", m::image_type_of(images, *member_chain(make_identifier("input"), {"mat", "albedo"})) == "image2D");
    EXPECT("a.b.c: b.c before a.c", m::image_type_of(images, *member_chain(make_identifier("a"), {"b", "c"})) == "imageCube");
    EXPECT("a.c: base and last", m::image_type_of(images, *member_chain(make_identifier("a"), {"c"})) == "image3D");
    EXPECT("a binding without the image flag", m::image_type_of(images, *member_chain(make_identifier("m"), {"d"})).empty() &&
                                                   m::image_type_of(images, *make_identifier("m_d")).empty());
  });

  vorn::test::register_test("zede.msl.names", "parameter lists", [] {
    const auto t = mt::typed(
        "input Material { vec4 tint, image2D albedo, imageSampler smp, imageStorage target }\n"
        "#buffer input Particles { float3 pos, image2D mask }\n"
        "input Plain { float4 tint }\n"
        "input Holder { image2D img, imageCubeShadow sky }\n"
        "void worked(Material material, image2D texture, ref vec2 uv) { }\n"
        "void none() { }\n"
        "void one(float x) { }\n"
        "void by_ref(ref float x) { }\n"
        "void shadows(image2DArrayShadow shadows) { }\n"
        "void volume(imageStorage3D volume) { }\n"
        "void lone(imageSampler smp) { }\n"
        "void buffer(Particles particles) { }\n"
        "void named(Holder sampler) { }\n"
        "void plain(Plain p, float k) { }\n"
        "void arrays(float a[4], ref float b[3], ref Plain q) { }\n"
        "void unsized(float k, ref float rest[]) { }\n");
    const std::pair<const char*, const char*> cases[] = {
        {"worked",
         "constant Material& material, texture2d<float> material_albedo, sampler material_albedo_sampler, sampler "
         "material_smp, texture2d<float, access::read_write> material_target, texture2d<float> texture_, sampler "
         "texture__sampler, thread float2& uv"},
        {"none", ""},
        {"one", "float x"},
        {"by_ref", "thread float& x"},
        {"shadows", "depth2d_array<float> shadows, sampler shadows_sampler"},
        {"volume", "texture3d<float, access::read_write> volume"},
        {"lone", "sampler smp_"},
        {"buffer", "Particles particles, texture2d<float> particles_mask, sampler particles_mask_sampler"},
        {"named", "constant Holder& sampler_, texture2d<float> sampler__img, sampler sampler__img_sampler, "
                  "depthcube<float> sampler__sky, sampler sampler__sky_sampler"},
        {"plain", "constant Plain& p, float k"},
        {"arrays", "metal::array<float, 4> a, thread metal::array<float, 3>& b, thread Plain& q"},
    };
    const std::string structs =
        "struct Material { float4 tint; uint albedo_flags; };\nstruct Particles { float3 pos; };\n"
        "struct Plain { float4 tint; };\nstruct Holder { uint img_flags; };\n";
    mt::CaseText wrapped;
    wrapped.add_prologue(structs);
    for (auto [name, want] : cases) {
      const m::ParameterList got = m::emit_params(t.declarations(), parameters_of(t, name));
      EXPECT(std::string(name) + " gives " + got.text, got.text == want);
      EXPECT(std::string(name) + " takes every parameter", got.error.empty());
      wrapped.add(name, std::string("void ") + name + "_(" + got.text + ") {}");
    }
    // A reference to a whole array is written through, element by element.
    wrapped.add("arrays written", "void fill(thread metal::array<float, 3>& b) { b[2] = 1.0; }\n"
                                  "void caller() { metal::array<float, 3> local = {1.0, 2.0, 3.0}; fill(local); }");
    expect_passes("parameter lists", wrapped);

    const m::ParameterList unsized = m::emit_params(t.declarations(), parameters_of(t, "unsized"));
    EXPECT("an unsized ref array fails its function, named: " + unsized.error,
           unsized.error == "parameter `rest` (float): Metal cannot take an unsized `ref` array as a parameter");
  });

  vorn::test::register_test("zede.msl.names", "atomic uses", [] {
    const std::pair<const char*, const char*> functions_table[] = {
        {"atomicAdd", "atomic_fetch_add_explicit"}, {"atomicMin", "atomic_fetch_min_explicit"},
        {"atomicMax", "atomic_fetch_max_explicit"}, {"atomicAnd", "atomic_fetch_and_explicit"},
        {"atomicOr", "atomic_fetch_or_explicit"},   {"atomicXor", "atomic_fetch_xor_explicit"},
        {"atomicExchange", "atomic_exchange_explicit"}};
    for (auto [zede, metal] : functions_table) {
      const char* got = m::atomic_function(zede);
      EXPECT(std::string("atomic ") + zede, got && std::string(got) == metal);
    }
    for (const char* none : {"atomicCompSwap", "atomicadd", "atomicAdd2", ""}) EXPECT(std::string("no atomic: ") + none, !m::atomic_function(none));

    const auto t = mt::typed(
        "input Counters { uint total, uint totals[4] }\n"
        "#local_x=8 stage compute count(input { Counters counters }) {\n"
        "  #shared uint hits;\n  #shared uint bins[8];\n  #shared uint swapped;\n  #shared uint untouched;\n"
        "  uint plain = 0u;\n"
        "  atomicAdd(hits, 1u);\n  atomicOr(bins[2], 1u);\n  atomicCompSwap(swapped, 0u, 1u);\n"
        "  atomicAdd(plain, 1u);\n  atomicAdd(input.counters.total, 1u);\n  atomicMax(input.counters.totals[2], 1u);\n"
        "  atomicAdd();\n"
        "  untouched = 1u;\n}\n"
        "void helper(uint p) { #shared uint inner; atomicAdd(inner, 1u); atomicAdd(p, 1u); }\n");
    const Node* body = body_of(t, "count");
    emslc::StringSet shared, variables, fields;
    m::collect_shared_locals(body, shared);
    m::collect_shared_locals(body_of(t, "helper"), shared);
    for (const char* n : {"hits", "bins", "swapped", "untouched", "inner"}) EXPECT(std::string("shared: ") + n, shared.contains(n));
    EXPECT("plain is not shared", !shared.contains("plain") && shared.size() == 5);
    m::walk_atomic_calls(body, shared, variables, fields);
    m::walk_atomic_calls(body_of(t, "helper"), shared, variables, fields);
    for (const char* n : {"hits", "bins", "swapped", "inner"}) EXPECT(std::string("atomic: ") + n, variables.contains(n));
    EXPECT("only those: plain locals and parameters mark nothing", variables.size() == 4);
    EXPECT("input.counters.total marks counters.total, an element of a field marks the field",
           fields.contains("counters.total") && fields.contains("counters.totals") && fields.size() == 2);

    // input.block[i].field marks the field too.
    emslc::StringSet none_shared, v2, f2;
    NodeList args;
    args.push_back(member_chain(index(member_chain(make_identifier("input"), {"counters"}), make_identifier("i")), {"total"}));
    args.push_back(make_identifier("one"));
    m::note_atomic_call(*call("atomicAdd", std::move(args)), none_shared, v2, f2);
    EXPECT("input.counters[i].total marks counters.total", f2.contains("counters.total") && v2.empty());

    EXPECT("input block of input.b", m::input_block_of(*member_chain(make_identifier("input"), {"b"})) == "b");
    EXPECT("input block of input.b[i]",
           m::input_block_of(*index(member_chain(make_identifier("input"), {"b"}), make_identifier("i"))) == "b");
    EXPECT("no input block of other.b", m::input_block_of(*member_chain(make_identifier("other"), {"b"})).empty());
    EXPECT("no input block of a name", m::input_block_of(*make_identifier("input")).empty());

    m::Context c;
    c.atomic_shared.insert("counts");
    c.atomic_inputs.insert("counters.total");
    EXPECT("counts is atomic", m::is_atomic_ref(c, *make_identifier("counts")));
    EXPECT("counts[i] is atomic", m::is_atomic_ref(c, *index(make_identifier("counts"), make_identifier("i"))));
    EXPECT("counts[i].x is not", !m::is_atomic_ref(c, *member_chain(index(make_identifier("counts"), make_identifier("i")), {"x"})));
    EXPECT("input.counters.total is atomic", m::is_atomic_ref(c, *member_chain(make_identifier("input"), {"counters", "total"})));
    EXPECT("input.counters[2].total is atomic",
           m::is_atomic_ref(c, *member_chain(index(member_chain(make_identifier("input"), {"counters"}), make_identifier("i")), {"total"})));
    EXPECT("input.counters.other is not", !m::is_atomic_ref(c, *member_chain(make_identifier("input"), {"counters", "other"})));
    EXPECT("a literal is not", !m::is_atomic_ref(c, *emslc::make_node(NodeKind::integer_literal, emslc::Payload(int32_t{1}), {})));

    // The Metal forms the emitters write for atomics, against the stub.
    mt::CaseText text;
    text.add_prologue("struct Counters { atomic_uint total; uint totals[4]; };");
    text.add("shared and field atomics",
             "[[kernel]]\nvoid count(device Counters& counters [[buffer(29)]], uint local_index [[thread_index_in_threadgroup]]) {\n"
             "    threadgroup atomic_uint hits;\n    threadgroup metal::array<atomic_uint, 8> bins;\n"
             "    atomic_fetch_add_explicit(&hits, 1u, metal::memory_order_relaxed);\n"
             "    atomic_fetch_or_explicit(&bins[2], 1u, metal::memory_order_relaxed);\n"
             "    atomic_store_explicit(&counters.total, atomic_load_explicit(&hits, metal::memory_order_relaxed), "
             "metal::memory_order_relaxed);\n"
             "    metal::threadgroup_barrier(metal::mem_flags::mem_threadgroup);\n}");
    expect_passes("atomic forms", text);
  });

  vorn::test::register_test("zede.msl.names", "texel coordinates and samplers", [] {
    m::Context c;
    const std::pair<const char*, const char*> cases[] = {
        {"imageStorage3D", "uint3(p)"},       {"imageStorageArray", "uint2(p.xy), uint(p.z)"},
        {"imageStorage", "uint2(p)"},         {"image1DArray", "uint(p.x), uint(p.y)"},
        {"image2DArray", "uint2(p.xy), uint(p.z)"}, {"image2DArrayShadow", "uint2(p.xy), uint(p.z)"},
        {"image3D", "uint3(p)"},              {"image2D", "uint2(p)"}};
    for (auto [type, want] : cases) {
      auto image = make_identifier("img");
      image->type = type;
      EXPECT(std::string("texel coordinates of ") + type, m::texel_coords(c, *image, "p") == want);
    }
    EXPECT("an unknown image reads 2D", m::texel_coords(c, *make_identifier("img"), "q + 1") == "uint2(q + 1)");

    EXPECT("in a stage body with the struct", m::sampler_ref(true, true, "albedo_sampler") == "smp.albedo_sampler");
    EXPECT("in a helper", m::sampler_ref(false, true, "albedo_sampler") == "albedo_sampler");
    EXPECT("without the struct", m::sampler_ref(true, false, "s") == "s");

    const std::tuple<const char*, const char*, const char*> templates[] = {
        {"a[%I%].b[%I%]", "i", "a[i].b[i]"}, {"plain", "i", "plain"}, {"x[%I%]", "", "x[]"}, {"%I", "i", "%I"}};
    for (const auto& [pattern, text, want] : templates)
      EXPECT(std::string("template ") + pattern, m::expand_call_template(pattern, text) == want);

    // The read, write and sample forms against the stub's textures.
    mt::CaseText forms;
    forms.add("2D read and write", "void rw(texture2d<float, access::read_write> img, int2 p) { img.write(img.read(uint2(p)), uint2(p)); }");
    forms.add("3D", "void rw3(texture3d<float, access::read_write> img, int3 p) { img.write(img.read(uint3(p)), uint3(p)); }");
    forms.add("array", "void rwa(texture2d_array<float, access::read_write> img, int3 p) { img.write(img.read(uint2(p.xy), uint(p.z)), uint2(p.xy), uint(p.z)); }");
    forms.add("samplers struct", "struct Samplers { sampler albedo_sampler [[id(0)]]; };\n"
                                 "fragment float4 fs(texture2d<float> albedo [[texture(0)]], constant Samplers& smp [[buffer(30)]]) {\n"
                                 "    return albedo.sample(smp.albedo_sampler, float2(0.5));\n}");
    expect_passes("texel and sampler forms", forms);
  });

  vorn::test::register_test("zede.msl.names", "stage records", [] {
    const std::tuple<const char*, std::unordered_set<uint32_t>, const char*> cases[] = {
        {"vertex", {}, "struct StageVert\n{\n    uint vertex_index;\n    uint instance_index;\n    uint instance_data_index;\n};\n\n"},
        {"fragment", {0, 1}, "struct StageFrag\n{\n    float4 frag_coord;\n    bool front_facing;\n    uint instance_index;\n"
                             "    uint instance_data_index;\n    float depth;\n    float4 color0;\n    float4 color1;\n};\n\n"},
        {"fragment", {2, 0}, "struct StageFrag\n{\n    float4 frag_coord;\n    bool front_facing;\n    uint instance_index;\n"
                             "    uint instance_data_index;\n    float depth;\n    float4 color0;\n    float4 color2;\n};\n\n"},
        {"compute", {}, "struct StageComp\n{\n    uint3 group_count;\n    uint3 group_id;\n    uint3 global_id;\n"
                        "    uint3 local_id;\n    uint local_index;\n};\n\n"},
        {"fx", {}, ""},
        {"Vertex", {}, ""}};
    mt::CaseText structs;
    for (const auto& [kind, colors, want] : cases) {
      const std::string got = m::emit_stage_struct(kind, colors);
      EXPECT(std::string("stage struct of ") + kind + ":\n" + got, got == want);
      // One fragment record per text: the second would define StageFrag again.
      if (!got.empty() && !(std::string(kind) == "fragment" && colors.contains(2)))
        structs.add(kind + std::string(" record"),
                    got + "void use_" + std::to_string(structs.labels.size()) + "(thread " +
                        m::stage_struct_name(kind) + "& stage) { }");
    }
    // An fx stage with colours still has a struct, with no name to give it.
    EXPECT("names", m::stage_struct_name("vertex") == "StageVert" && m::stage_struct_name("fragment") == "StageFrag" &&
                        m::stage_struct_name("compute") == "StageComp" && m::stage_struct_name("fx").empty() &&
                        m::stage_struct_name("Fragment").empty());
    EXPECT("built-in counts", m::stage_builtins("vertex").size() == 3 && m::stage_builtins("fragment").size() == 5 &&
                                  m::stage_builtins("compute").size() == 5 && m::stage_builtins("fx").empty());
    expect_passes("stage records", structs);
    for (const std::string& problem : mt::structure_problems(structs.text)) EXPECT("structure: " + problem, false);

    const std::tuple<const char*, const char*, const char*> refs[] = {
        {"vertex", "pos", "output.position"},
        {"vertex", "vertex_index", "stage.vertex_index"},
        {"vertex", "instance_index", "stage.instance_index"},
        {"vertex", "frag_coord", "/* unknown stage.frag_coord */"},
        {"vertex", "front_facing", "/* unknown stage.front_facing */"},
        {"fragment", "frag_depth", "stage.depth"},
        {"fragment", "frag_coord", "stage.frag_coord"},
        {"fragment", "front_facing", "stage.front_facing"},
        {"fragment", "instance_index", "0u"},
        {"fragment", "pos", "/* unknown stage.pos */"},
        {"compute", "group_count", "stage.group_count"},
        {"compute", "group_id", "stage.group_id"},
        {"compute", "global_id", "stage.global_id"},
        {"compute", "local_id", "stage.local_id"},
        {"compute", "local_index", "stage.local_index"},
        {"compute", "group_size", "uint3(8, 8, 1)"},
        {"compute", "instance_index", "/* unknown stage.instance_index */"},
        {"fx", "global_id", "/* unknown stage.global_id */"}};
    for (const auto& [kind, name, want] : refs) {
      m::Context c;
      c.stage_kind = kind;
      c.local_size_x = "8";
      c.local_size_y = "8";
      c.local_size_z = "1";
      EXPECT(std::string(kind) + " stage." + name + " gives " + m::stage_builtin_ref(c, name), m::stage_builtin_ref(c, name) == want);
    }
    m::Context instanced;
    instanced.stage_kind = "fragment";
    instanced.instanced = true;
    EXPECT("instanced fragment instance_index", m::stage_builtin_ref(instanced, "instance_index") == "stage.instance_index");
  });

  vorn::test::register_test("zede.msl.names", "instance data index", [] {
    // The row of the current instance's data, in the stage record's terms.
    const std::tuple<const char*, bool, bool, const char*> cases[] = {
        {"vertex", true, true, "stage.instance_data_index"},     // the entry fills it from the instance map
        {"vertex", true, false, "stage.instance_index"},         // without a map the row is the instance
        {"vertex", false, false, "stage.instance_index"},
        {"fragment", true, false, "stage.instance_data_index"},  // handed on by the vertex stage
        {"fragment", true, true, "stage.instance_data_index"},
        {"fragment", false, false, "0u"},                        // a plain fragment has one row
        {"fragment", false, true, "0u"}};
    for (const auto& [kind, instanced, map, want] : cases) {
      m::Context c;
      c.stage_kind = kind;
      c.instanced = instanced;
      c.bind_instance_map = map;
      const std::string got = m::stage_builtin_ref(c, "instance_data_index");
      EXPECT(std::string(kind) + (instanced ? " instanced" : " plain") + (map ? " with" : " without") +
                 " a map gives " + got,
             got == want);
    }
    const std::tuple<const char*, bool, const char*> expressions[] = {
        {"compute", true, "0u"}, {"fx", false, "0u"}, {"fragment", false, "stage.instance_data_index"},
        {"vertex", true, "stage.instance_data_index"}, {"vertex", false, "stage.instance_index"}};
    for (const auto& [kind, map, want] : expressions) {
      m::Context c;
      c.stage_kind = kind;
      c.bind_instance_map = map;
      EXPECT(std::string("instance index expression in ") + kind, m::instance_index_expression(c) == want);
    }
  });

  vorn::test::register_test("zede.msl.names", "interpolation and built-in copies", [] {
    const std::pair<NodeList, const char*> cases[] = {
        {metas({{"smooth", nullptr}, {"flat", nullptr}}), "[[flat]] "},
        {metas({{"centroid", nullptr}, {"flat", nullptr}}), "[[centroid_perspective]] "},
        {metas({{"gl.flat", nullptr}}), "[[flat]] "},
        {metas({{"gl.centroid", nullptr}}), "[[centroid_perspective]] "},
        {metas({{"noperspective", nullptr}}), "[[center_no_perspective]] "},
        {metas({{"gl.noperspective", nullptr}}), "[[center_no_perspective]] "},
        {metas({{"Flat", nullptr}}), ""},
        {metas({{"gl_flat", nullptr}}), ""},
        {NodeList{}, ""}};
    std::string members;
    for (const auto& [list, want] : cases) {
      const std::string got = m::interpolation_attribute(list);
      EXPECT(std::string("interpolation ") + want + " got " + got, got == want);
      members += "    " + got + "float4 v" + std::to_string(members.size()) + " [[user(loc" +
                 std::to_string(members.size()) + ")]];\n";
    }
    mt::CaseText text;
    text.add("attributed members", "struct VSOutput\n{\n    float4 position [[position]];\n" + members + "};");
    expect_passes("interpolation attributes", text);
    for (const std::string& problem : mt::structure_problems(text.text)) EXPECT("structure: " + problem, false);

    const std::tuple<const char*, size_t, size_t> copies[] = {{"compute", 174, 5}, {"vertex", 84, 2}, {"fragment", 176, 4},
                                                              {"fx", 0, 0},        {"other", 0, 0}};
    for (const auto& [stage, chars, lines] : copies) {
      const std::string got = m::stage_builtin_copies(stage);
      EXPECT(std::string("copies of ") + stage + ": " + std::to_string(got.size()) + " characters",
             got.size() == chars && static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) == lines);
    }
    EXPECT("fragment copies read the instance pair",
           m::stage_builtin_copies("fragment").find("    stage.instance_data_index = input._instance.y;\n") != std::string::npos);
  });

  vorn::test::register_test("zede.msl.names", "fragment outputs", [] {
    const auto t = mt::typed(
        "void one() { stage.color[1] = float4(1.0); }\n"
        "void twice() { one(); one(); }\n"
        "void unused() { stage.color[5] = float4(1.0); }\n"
        "void depth() { float d = stage.frag_depth; }\n"
        "void calls_depth() { depth(); }\n"
        "stage fragment main_fs() { stage.color[0] = float4(0.0); twice(); one(); int i = 2;\n"
        "  stage.color[i] = float4(1.0); stage.color[1 + 1] = float4(1.0); }\n"
        "stage fragment reads_depth() { calls_depth(); }\n"
        "stage fragment plain() { float frag_depth = 1.0; float x = input_value(frag_depth); }\n"
        "float input_value(float v) { return v; }\n"
        "stage fragment on_input() { float y = input.frag_depth; }\n"
        "stage fragment on_right() { float y = 1.0; y = stage.frag_depth; }\n");
    std::unordered_set<uint32_t> colors{7};
    m::collect_color_outputs(t.declarations(), body_of(t, "main_fs"), colors);
    EXPECT("colours of the body and its callees, and the set's own", colors == std::unordered_set<uint32_t>({0, 1, 7}));
    EXPECT("depth through two calls", m::uses_frag_depth(t.declarations(), body_of(t, "reads_depth")));
    EXPECT("a local named frag_depth is not the depth", !m::uses_frag_depth(t.declarations(), body_of(t, "plain")));
    EXPECT("input.frag_depth is not the depth", !m::uses_frag_depth(t.declarations(), body_of(t, "on_input")));
    EXPECT("the body itself, on the right of an assignment", m::uses_frag_depth(t.declarations(), body_of(t, "on_right")) &&
                                                                 m::uses_frag_depth(t.declarations(), body_of(t, "depth")));

    m::Context c;
    EXPECT("no outputs, no copies", m::fragment_output_copies(c).empty());
    c.writes_frag_depth = true;
    EXPECT("depth alone", m::fragment_output_copies(c) == "output.depth = stage.depth; ");
    c.color_outputs = {2, 0};
    EXPECT("depth and colours in order",
           m::fragment_output_copies(c) == "output.depth = stage.depth; output.color0 = stage.color0; output.color2 = stage.color2; ");
    c.writes_frag_depth = false;
    c.color_outputs = {3, 1};
    EXPECT("found as 3, 1, written 1 then 3",
           m::fragment_output_copies(c) == "output.color1 = stage.color1; output.color3 = stage.color3; ");

    // The copies in an entry, against the stub.
    m::Context full;
    full.writes_frag_depth = true;
    full.color_outputs = {0, 2};
    mt::CaseText text;
    text.add("fragment entry with its copies",
             m::emit_stage_struct("fragment", full.color_outputs) +
                 "struct PSOutput\n{\n    float4 color0 [[color(0)]];\n    float4 color2 [[color(2)]];\n"
                 "    float depth [[depth(any)]];\n};\n\n"
                 "fragment PSOutput fs(float4 position [[position]], bool _front_facing [[front_facing]]) {\n"
                 "    PSOutput output;\n    StageFrag stage;\n    stage.frag_coord = position;\n"
                 "    stage.front_facing = _front_facing;\n    stage.depth = 0.5;\n    stage.color0 = float4(1.0);\n"
                 "    stage.color2 = float4(0.0, 1.0, float2(0.5));\n    " +
                 m::fragment_output_copies(full) + "return output;\n}");
    expect_passes("fragment outputs", text);
    for (const std::string& problem : mt::structure_problems(text.text)) EXPECT("structure: " + problem, false);
  });

  vorn::test::register_test("zede.msl.names", "the check refuses", [] {
    // Each fault in a function of its own; each must fail there, with clang's message.
    const std::tuple<const char*, const char*, const char*> faults[] = {
        {"an undeclared name", "float undeclared() { return nope; }", "use of undeclared identifier 'nope'"},
        {"a struct defined twice", "struct Twice { float a; };\nstruct Twice { float a; };", "redefinition of 'Twice'"},
        {"float4 from a float3", "float4 widen(float3 v) { return float4(v); }", "must add up to its width"},
        {"a threadgroup variable in a called function", "void helper() { threadgroup float t; }",
         "non-kernel function variable cannot be declared in local address space"},
        {"a threadgroup value to a thread reference",
         "void take(thread float& x) { x = 1.0; }\n[[kernel]]\nvoid k(uint i [[thread_index_in_threadgroup]]) {\n"
         "    threadgroup float t;\n    take(t);\n}",
         "no matching function for call to 'take'"},
        {"a write through constant", "struct S { float4 a; };\nvoid set(constant S& s) { s.a = float4(1.0); }",
         "cannot assign to variable 's' with const-qualified type"},
        {"write on a sampled texture", "void put(texture2d<float> t) { t.write(float4(1.0), uint2(0u)); }",
         "write needs a texture with write access"},
        {"a double", "float wide() { double d = 1.0; return float(d); }", "use of type 'double' requires"},
        {"a matrix from one vector", "float4x4 from_vector(float4 v) { return float4x4(v); }",
         "a matrix from one argument takes a scalar"},
        {"sample on a read texture", "float4 look(texture2d<float, access::read> t, sampler s) { return t.sample(s, float2(0.5)); }",
         "sample needs a texture with sample access"},
        {"int2 coordinates", "float4 at(texture2d<float> t, int2 p) { return t.read(p); }", "cannot initialize a parameter of type 'metal::uint2'"}};
    mt::CaseText text;
    for (const auto& [label, code, message] : faults) text.add(label, code);
    std::string missing;
    const auto v = mt::check({text.text}, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "faults", missing.c_str());
      return;
    }
    for (size_t i = 0; i < text.labels.size(); ++i) {
      const std::string errors = text.errors_of(v[0], i);
      const char* message = std::get<2>(faults[i]);
      EXPECT(text.labels[i] + " is refused with \"" + message + "\":\n" + errors, errors.find(message) != std::string::npos);
    }
    EXPECT("no error outside the cases:\n" + text.stray_errors(v[0]), text.stray_errors(v[0]).empty());

    // The structural check.
    const std::pair<const char*, const char*> structural[] = {
        {"fragment float4 fs(constant float4& v [[buffer(31)]]) { return v; }", "buffer index 31 is above 30"},
        {"fragment float4 fs(texture2d<float> a [[texture(0)]], texture2d<float> b [[texture(0)]]) { return float4(0.0); }",
         "`b`: texture(0) is used twice"},
        {"fragment float4 fs(float4 p [[postion]]) { return p; }", "an attribute the back end does not write: [[postion]]"},
        {"struct Samplers { sampler a [[id(1)]]; sampler b [[id(1)]]; };", "`b`: id(1) is used twice"},
        {"fragment float4 fs(texture2d<float> a [[texture(0)]], sampler s [[sampler(0)]]) { return float4(0.0); }",
         "[[sampler(0)]]"},
        {"float counter;\nfragment float4 fs() { return float4(counter); }", "not a struct, a constant, a prototype or a function: float counter"},
        {"threadgroup float shared_value;", "not a struct, a constant, a prototype or a function"}};
    for (auto [code, want] : structural) {
      const std::vector<std::string> problems = mt::structure_problems(std::string("#include <metal_stdlib>\n") + code);
      std::string shown;
      for (const std::string& p : problems) shown += p + "\n";
      EXPECT(std::string("structure of ") + code + " says " + want + ":\n" + shown, shown.find(want) != std::string::npos);
    }
    // Slots against their records: each binding must be the text's slot.
    emslc::FunctionInput record;
    record.name = "mat";
    record.resources[emslc::ResourceKind::Uniform].push_back(emslc::member_resource("tint", "float4", "mat", 29, 0, 0, -1));
    emslc::Resource albedo = emslc::member_resource("albedo", "image2D", "mat", 0, 0, 0, -1);
    record.resources[emslc::ResourceKind::ImageAndSampler].push_back(albedo);
    const std::string entry =
        "#include <metal_stdlib>\nusing namespace metal;\n\nstruct Material\n{\n    float4 tint;\n};\n\n"
        "struct Samplers\n{\n    sampler mat_albedo_sampler [[id(0)]];\n};\n\n"
        "float4 shade(thread float4& c);\n\n"
        "constant float kHalf = 0.5;\n\n"
        "fragment float4 fs(\n    constant Material& mat [[buffer(29)]],\n    texture2d<float> mat_albedo [[texture(0)]],\n"
        "    constant Samplers& smp [[buffer(30)]])\n{\n"
        "    float4 c = mat.tint * kHalf;\n    return shade(c) + mat_albedo.sample(smp.mat_albedo_sampler, float2(0.5));\n}\n\n"
        "float4 shade(thread float4& c)\n{\n    return c;\n}\n\n";
    std::string shown;
    for (const std::string& p : mt::structure_problems(entry, {record})) shown += p + "\n";
    EXPECT("a valid entry passes the structural check:\n" + shown, shown.empty());
    emslc::FunctionInput moved = record;
    moved.resources[emslc::ResourceKind::ImageAndSampler][0].binding = 1;
    shown.clear();
    for (const std::string& p : mt::structure_problems(entry, {moved})) shown += p + "\n";
    EXPECT("a slot that is not its record's binding fails:\n" + shown,
           shown.find("`mat_albedo` is bound at texture(0) but its record of `mat.albedo` says 1") != std::string::npos);
    mt::CaseText valid;
    valid.add("the entry", entry.substr(std::string("#include <metal_stdlib>\nusing namespace metal;\n\n").size()));
    expect_passes("a valid entry", valid);
  });

  vorn::test::register_test("zede.msl.names", "the check takes the emitters' forms", [] {
    // Texture calls with levels, layers, comparisons and gathers, bit casts and bit functions,
    // matrix narrowing and widening, packing, comparisons into bool vectors, a vertex entry with
    // its varyings and a kernel with a threadgroup array: valid Metal that must pass both checks.
    mt::CaseText text;
    text.add("the emitters' forms", R"(struct VSOutput
{
    float4 position [[position]];
    [[flat]] uint2 _instance [[user(loc0)]];
    float2 uv [[user(loc1)]];
};

float4 calls(texture2d_array<float> layers, sampler layers_sampler, depth2d<float> shadow, sampler shadow_sampler, texturecube<float> sky, sampler sky_sampler, float3 uvw, float x, uint u, int i) {
    float4 a = layers.sample(layers_sampler, uvw.xy, uint(uvw.z));
    float4 b = layers.sample(layers_sampler, uvw.xy, uint(uvw.z), level(0.0));
    float d = shadow.sample_compare(shadow_sampler, uvw.xy, uvw.z);
    float4 g = sky.gather(sky_sampler, uvw, component::z);
    float4 gl = layers.gather(layers_sampler, uvw.xy, uint(uvw.z), int2(0), component::y);
    uint bits = as_type<uint>(x * 2.0);
    float back = as_type<float>(bits);
    float m = fmod(x, 3.0);
    float3 s = select(float3(0.0), float3(1.0), uvw > float3(0.5));
    uint e = extract_bits(u, uint(1), uint(3));
    uint ins = insert_bits(u, 5u, uint(2), uint(3));
    uint r = reverse_bits(u) + popcount(u) + clz(u) + ctz(u);
    float3x3 n = float3x3(float4x4(1.0)[0].xyz, float4x4(1.0)[1].xyz, float4x4(1.0)[2].xyz);
    float4x4 w = float4x4(float4(n[0], 0.0), float4(n[1], 0.0), float4(n[2], 0.0), float4(0.0, 0.0, 0.0, 1.0));
    float4 t = w * float4(1.0) + transpose(w)[0];
    float ang = atan2(x, 1.0) + rsqrt(2.0) + dfdx(x) + dfdy(x) + sign(x) + saturate(x);
    uint pk = pack_float_to_unorm4x8(t) + pack_float_to_snorm4x8(t);
    float4 up = unpack_unorm4x8_to_float(pk) + unpack_snorm4x8_to_float(pk);
    bool2 cmp = (float2(x) < float2(1.0));
    bool any_ = any(cmp) && all(cmp);
    int2 size = int2(layers.get_width(uint(0)), layers.get_height(uint(0)));
    int3 size3 = int3(layers.get_width(uint(0)), layers.get_height(uint(0)), layers.get_array_size());
    float mixed = mix(x, 1.0, 0.5) + smoothstep(0.0, 1.0, x) + step(0.5, x) + clamp(x, 0.0, 1.0);
    float3 mx = mix(float3(0.0), float3(1.0), float3(0.5));
    return a + b + d + g + gl + float(e + ins + r) + back + m + float4(s, ang) + up + float(any_) + float(size.x + size3.z) + mixed + float4(mx, 0.0);
}

vertex VSOutput vs(uint _vertex_index [[vertex_id]], uint _instance_index [[instance_id]]) {
    VSOutput output;
    output.position = float4(0.0);
    output._instance = uint2(_instance_index, _instance_index);
    output.uv = float2(0.0);
    return output;
}

[[kernel]]
void cs(uint3 _global_id [[thread_position_in_grid]], uint3 _group_id [[threadgroup_position_in_grid]], uint3 _local_id [[thread_position_in_threadgroup]], uint _local_index [[thread_index_in_threadgroup]], uint3 _group_count [[threadgroups_per_grid]], texture2d<float, access::write> dst [[texture(0)]]) {
    threadgroup metal::array<float, 64> cache;
    cache[_local_index] = 1.0;
    metal::threadgroup_barrier(metal::mem_flags::mem_threadgroup);
    dst.write(float4(cache[0]), uint2(_global_id.xy));
}
)");
    expect_passes("the emitters' forms", text);
    for (const std::string& problem : mt::structure_problems(text.text)) EXPECT("structure: " + problem, false);
  });

  vorn::test::register_test("zede.msl.names", "stub fidelity: spirv-cross translations of builtin_full", [] {
    // The engine library through the GLSL back end to SPIR-V, each function translated by
    // spirv-cross: valid Metal the stub must take.
    const emslc::CompileResult result = emslc::compile_targets(vorn::render::test::zede_file_request(
        vorn::render::test::builtin_source_folder() + "/builtin_full.zede", {"glsl.450.vulkan"}));
    std::vector<std::string> texts, names;
    std::string missing;
    for (const emslc::TargetResult& target : result.targets)
      for (const emslc::FunctionOutput& f : target.functions) {
        EXPECT(f.name + " compiles: " + f.error, !f.failed() && !f.spirv.empty());
        std::string failure;
        const std::string text = mt::translate_spirv(f.spirv, missing, failure);
        if (!missing.empty()) break;
        EXPECT(f.name + " translates: " + failure, failure.empty());
        texts.push_back(text);
        names.push_back(f.name);
      }
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "spirv-cross translations", missing.c_str());
      return;
    }
    EXPECT("all 39 functions translated: " + std::to_string(texts.size()), texts.size() == 39);
    const std::vector<mt::Verdict> verdicts = mt::check(texts, missing);
    if (!missing.empty()) {
      VORN_SKIP(kSuite, "the stub on spirv-cross's Metal", missing.c_str());
      return;
    }
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT(names[i] + " passes" + (verdicts[i].passed ? "" : ":\n" + verdicts[i].shown()), verdicts[i].passed);
  });

  vorn::test::register_test("zede.msl.names", "tables from many threads", [] {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([i, &good] {
        good[i] = m::type_name("vec3") == "float3" && m::safe_name("sample") == "sample_" &&
                  m::vector_width("bool3") == 3 && m::stage_builtins("fragment").size() == 5;
      });
    for (std::thread& th : threads) th.join();
    EXPECT("every thread reads the tables", good == std::vector<int>(8, 1));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_msl_names);

}}  // namespace VORN_UNIT
