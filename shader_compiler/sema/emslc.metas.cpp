#include "shader_compiler/sema/emslc.metas.h"

namespace emslc {

bool has_meta(const NodeList& metas, std::string_view name) {
  for (const NodePtr& m : metas)
    if (m && m->kind == NodeKind::meta && m->as<Meta>().name == name) return true;
  return false;
}

const std::string* meta_value(const NodeList& metas, std::string_view name) {
  for (const NodePtr& m : metas)
    if (m && m->kind == NodeKind::meta && m->as<Meta>().name == name) {
      const auto& v = m->as<Meta>().value;
      return v ? &*v : nullptr;
    }
  return nullptr;
}

bool meta_enabled(const NodeList& metas, std::string_view name) {
  for (const NodePtr& m : metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const Meta& meta = m->as<Meta>();
    if (meta.name != name) continue;
    if (!meta.value) return true;
    return *meta.value != "0" && *meta.value != "false";
  }
  return false;
}

bool has_access_mode_meta(const NodeList& metas) {
  static const StringSet modes{"readonly", "writeonly", "readwrite", "gl.readonly", "gl.writeonly"};
  for (const NodePtr& m : metas)
    if (m && m->kind == NodeKind::meta && modes.contains(m->as<Meta>().name)) return true;
  return false;
}

bool is_instanced_field_type(std::string_view type) {
  static const StringSet set{"float", "float2", "float3", "float4", "vec2",  "vec3",  "vec4",  "int",
                             "int2",  "int3",   "int4",   "ivec2",  "ivec3", "ivec4", "uint",  "uint2",
                             "uint3", "uint4",  "uvec2",  "uvec3",  "uvec4", "bool",  "bool2", "bool3",
                             "bool4", "bvec2",  "bvec3",  "bvec4",  "mat4",  "float4x4"};
  return set.contains(type);
}

bool is_known_field_type(std::string_view type) {
  static const StringSet set{
      "float",        "int",          "uint",          "bool",          "double",        "float2",
      "float3",       "float4",       "int2",          "int3",          "int4",          "uint2",
      "uint3",        "uint4",        "bool2",         "bool3",         "bool4",         "double2",
      "double3",      "double4",      "float2x2",      "float3x3",      "float4x4",      "mat2",
      "mat3",         "mat4",         "mat2x3",        "mat3x2",        "mat2x4",        "mat4x2",
      "mat3x4",       "mat4x3",       "vec2",          "vec3",          "vec4",          "ivec2",
      "ivec3",        "ivec4",        "uvec2",         "uvec3",         "uvec4",         "bvec2",
      "bvec3",        "bvec4",        "dvec2",         "dvec3",         "dvec4",         "image2D",
      "image3D",      "imageCube",    "image2DArray",  "image2DShadow", "image2DArrayShadow",
      "imageCubeShadow", "imageSampler", "image1DArray", "imageStorage", "imageStorage3D", "imageStorageArray",
      "texelBuffer",  "texelStorageBuffer", "attachment"};
  return set.contains(type);
}

bool has_flags_field(std::string_view type) {
  static const StringSet set{"image1D",      "image2D",       "image3D",            "imageCube",
                             "image2DArray", "image2DShadow", "image2DArrayShadow", "imageCubeShadow"};
  return set.contains(type);
}

}  // namespace emslc
