// GLSL names: the reserved-word rename (every renamed word compiles, the raw
// word does not) and the type table (every translated name is a GLSL type).

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.glsl.names");

namespace {

namespace g = emslc::glsl;
namespace gt = emslc::glsl::testing;

const char* const kTargets[] = {"glsl.330", "glsl.450", "glsl.450.vulkan"};

void register_zede_glsl_names() {
  vorn::test::register_test("zede.glsl.names", "renames", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"sample", "sample_"}, {"in", "in_"},           {"true", "true_"},     {"filter", "filter_"},
        {"input", "input_"},   {"common", "common_"},   {"half", "half_"},     {"static", "static_"},
        {"Sample", "Sample"},  {"samples", "samples"},  {"sample_", "sample__"}, {"texture", "texture"},
        {"float", "float"},    {"discard", "discard"},  {"vec4", "vec4"},      {"", ""},
        {"gl_Position", "vn_gl_Position"}, {"gl_", "vn_gl__"}, {"glx", "glx"}, {"Gl_x", "Gl_x"}};
    for (auto [in, out] : cases) EXPECT(std::string(in) + " gives " + g::safe_name(in), g::safe_name(in) == out);
  });

  vorn::test::register_test("zede.glsl.names", "renamed words compile", [] {
    // Every reserved word renamed is a valid name on every target; the raw word is refused on
    // at least one of them (else it need not be in the set).
    std::vector<std::string> words = {"gl_Thing"};
    for (const char* w :
         {"attribute", "buffer", "case", "centroid", "coherent", "const", "default", "do", "else", "flat", "for", "if",
          "in", "inout", "invariant", "layout", "lowp", "mediump", "highp", "noperspective", "out", "packed", "patch",
          "precise", "precision", "readonly", "restrict", "return", "sample", "shared", "smooth", "struct",
          "subroutine", "switch", "uniform", "varying", "void", "volatile", "while", "writeonly", "atomic_uint",
          "false", "true", "common", "partition", "active", "asm", "class", "union", "enum", "typedef", "template",
          "this", "resource", "goto", "inline", "noinline", "public", "static", "extern", "external", "interface",
          "long", "short", "half", "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4",
          "fvec2", "fvec3", "fvec4", "filter", "sizeof", "cast", "namespace", "using", "sampler3DRect"}) {
      EXPECT(std::string("in the set: ") + w, g::reserved_words().contains(w));
      words.push_back(w);
    }
    for (const std::string& w : words) {
      bool refused = false;
      for (const char* target : kTargets) {
        auto safe = gt::compiled("void main() {\n  int " + g::safe_name(w) + " = 1;\n}\n", "fragment", target);
        EXPECT(w + " renamed compiles for " + target + ": " + safe.error, safe.error.empty());
        auto raw = gt::compiled("void main() {\n  int " + w + " = 1;\n}\n", "fragment", target);
        refused = refused || !raw.error.empty();
      }
      // "packed" stays in the set as a reserved word of the language, though this compiler takes it.
      if (w != "packed") EXPECT(w + " as written is refused somewhere", refused);
    }
  });

  vorn::test::register_test("zede.glsl.names", "type names", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"float2", "vec2"}, {"float3", "vec3"}, {"float4", "vec4"}, {"double2", "dvec2"}, {"double3", "dvec3"},
        {"double4", "dvec4"}, {"int2", "ivec2"}, {"int3", "ivec3"}, {"int4", "ivec4"}, {"uint2", "uvec2"},
        {"uint3", "uvec3"}, {"uint4", "uvec4"}, {"bool2", "bvec2"}, {"bool3", "bvec3"}, {"bool4", "bvec4"},
        {"float2x2", "mat2"}, {"float3x3", "mat3"}, {"float4x4", "mat4"}, {"image2D", "sampler2D"},
        {"image3D", "sampler3D"}, {"imageCube", "samplerCube"}, {"image2DArray", "sampler2DArray"},
        {"image2DShadow", "sampler2DShadow"}, {"image2DArrayShadow", "sampler2DArrayShadow"},
        {"imageCubeShadow", "samplerCubeShadow"}, {"image1D", "sampler1D"}, {"imageStorage", "image2D"},
        {"imageStorage3D", "image3D"}, {"imageStorageArray", "image2DArray"}, {"imageSampler", "sampler"},
        {"float", "float"}, {"int", "int"}, {"uint", "uint"}, {"bool", "bool"}, {"double", "double"},
        {"void", "void"}, {"mat4", "mat4"}, {"mat2x3", "mat2x3"}, {"Light", "Light"}, {"Float4", "Float4"},
        {"float4 ", "float4 "}, {"vec4", "vec4"}, {"", ""}};
    for (auto [in, out] : cases) EXPECT(std::string(in) + " gives " + g::type_name(in), g::type_name(in) == out);
    // Struct and block names that are reserved words are escaped as other names are.
    const std::pair<const char*, const char*> escaped[] = {
        {"sample", "sample_"}, {"shared", "shared_"}, {"Light_", "Light__"}, {"gl_Light", "vn_gl_Light"}};
    for (auto [in, out] : escaped) EXPECT(std::string(in) + " gives " + g::type_name(in), g::type_name(in) == out);

    // Each translated name is a type the 4.50 compiler takes: opaque ones as uniforms, the
    // others as locals.
    // A sampler of its own exists in Vulkan's GLSL only.
    for (const char* target : {"glsl.450", "glsl.450.vulkan"}) {
    const bool vulkan = std::string_view(target).ends_with("vulkan");
    std::string program;
    int i = 0;
    for (auto [in, out] : cases) {
      std::string_view glsl = out;
      if (glsl.empty() || glsl == "void" || glsl == "Light" || glsl == "Float4" || glsl == "float4 ") continue;
      if (glsl == "sampler" && !vulkan) continue;
      if (g::is_image_type(in)) {
        const bool storage = glsl.starts_with("image");
        program += "layout(binding = " + std::to_string(i) + (storage ? ", rgba8) readonly" : ")") + " uniform " +
                   std::string(glsl) + " u" + std::to_string(i) + ";\n";
      } else {
        program += std::string(glsl) + " v" + std::to_string(i) + ";\n";
      }
      ++i;
    }
    program += "void main() {}\n";
    {
      auto out = gt::compiled(program, "fragment", target);
      EXPECT(std::string("every translated type compiles for ") + target + ": " + out.error + "\n" + out.code,
             out.error.empty());
    }
    }

    for (const char* t : {"image2D", "imageStorage3D", "imageSampler", "sampler", "Skyimage"})
      EXPECT(std::string("opaque: ") + t, g::is_image_type(t));
    for (const char* t : {"float4", "mat4", "", "Image2D"}) EXPECT(std::string("not opaque: ") + t, !g::is_image_type(t));
  });

  vorn::test::register_test("zede.glsl.names", "tables from many threads", [] {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t, &good] {
        good[t] = g::type_name("float4") == "vec4" && g::safe_name("sample") == "sample_" &&
                  g::type_name("imageCube") == "samplerCube";
      });
    for (std::thread& t : threads) t.join();
    EXPECT("every thread reads the tables", good == std::vector<int>(8, 1));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_glsl_names);

}}  // namespace VORN_UNIT
