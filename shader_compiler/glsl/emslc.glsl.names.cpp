// The GLSL name tables.

#include "shader_compiler/glsl/emslc.glsl.names.h"

#include <unordered_map>

#include "shader_compiler/driver/emslc.emit.h"

namespace emslc::glsl {

const StringSet& reserved_words() {
  static const StringSet words{
      // Keywords and qualifiers.
      "attribute", "buffer", "case", "centroid", "coherent", "const", "default", "do", "else", "flat", "for", "if",
      "in", "inout", "invariant", "layout", "lowp", "mediump", "highp", "noperspective", "out", "packed", "patch",
      "precise", "precision", "readonly", "restrict", "return", "sample", "shared", "smooth", "struct", "subroutine",
      "switch", "uniform", "varying", "void", "volatile", "while", "writeonly", "atomic_uint", "false", "true",
      // Words kept for future use, which the compiler refuses as names as well.
      "common", "partition", "active", "asm", "class", "union", "enum", "typedef", "template", "this", "resource",
      "goto", "inline", "noinline", "public", "static", "extern", "external", "interface", "long", "short", "half",
      "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "fvec2", "fvec3", "fvec4",
      "filter", "sizeof", "cast", "namespace", "using", "sampler3DRect"};
  return words;
}

std::string safe_name(std::string_view name) {
  if (name.starts_with("gl_")) return "vn_" + escape_name(name, false);
  return escape_name(name, reserved_words().contains(name));
}

std::string varying_name(std::string_view field) { return "f_in_" + escape_name(field, field == "instance"); }

std::string type_name(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> table{
      {"float2", "vec2"},
      {"float3", "vec3"},
      {"float4", "vec4"},
      {"double2", "dvec2"},
      {"double3", "dvec3"},
      {"double4", "dvec4"},
      {"int2", "ivec2"},
      {"int3", "ivec3"},
      {"int4", "ivec4"},
      {"uint2", "uvec2"},
      {"uint3", "uvec3"},
      {"uint4", "uvec4"},
      {"bool2", "bvec2"},
      {"bool3", "bvec3"},
      {"bool4", "bvec4"},
      {"float2x2", "mat2"},
      {"float3x3", "mat3"},
      {"float4x4", "mat4"},
      {"image2D", "sampler2D"},
      {"image3D", "sampler3D"},
      {"imageCube", "samplerCube"},
      {"image2DArray", "sampler2DArray"},
      {"image2DShadow", "sampler2DShadow"},
      {"image2DArrayShadow", "sampler2DArrayShadow"},
      {"imageCubeShadow", "samplerCubeShadow"},
      {"image1D", "sampler1D"},
      {"imageStorage", "image2D"},
      {"imageStorage3D", "image3D"},
      {"imageStorageArray", "image2DArray"},
      {"imageSampler", "sampler"},
  };
  auto found = table.find(name);
  if (found != table.end()) return std::string(found->second);
  return name == "void" ? std::string(name) : safe_name(name);
}

bool is_image_type(std::string_view name) {
  return name.find("image") != std::string_view::npos || name.find("sampler") != std::string_view::npos;
}

}  // namespace emslc::glsl
