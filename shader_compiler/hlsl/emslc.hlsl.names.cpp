// The HLSL name tables and the target-name readers.

#include "shader_compiler/hlsl/emslc.hlsl.names.h"

#include <unordered_map>

#include "shader_compiler/driver/emslc.emit.h"

namespace emslc::hlsl {

std::string map_type_name(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> table{
      {"vec2", "float2"},
      {"vec3", "float3"},
      {"vec4", "float4"},
      {"ivec2", "int2"},
      {"ivec3", "int3"},
      {"ivec4", "int4"},
      {"uvec2", "uint2"},
      {"uvec3", "uint3"},
      {"uvec4", "uint4"},
      {"bvec2", "bool2"},
      {"bvec3", "bool3"},
      {"bvec4", "bool4"},
      {"dvec2", "double2"},
      {"dvec3", "double3"},
      {"dvec4", "double4"},
      {"mat2", "float2x2"},
      {"mat3", "float3x3"},
      {"mat4", "float4x4"},
      {"mat2x3", "float2x3"},
      {"mat3x2", "float3x2"},
      {"mat2x4", "float2x4"},
      {"mat4x2", "float4x2"},
      {"mat3x4", "float3x4"},
      {"mat4x3", "float4x3"},
      {"image2D", "Texture2D<float4>"},
      {"image3D", "Texture3D<float4>"},
      {"imageCube", "TextureCube<float4>"},
      {"image2DArray", "Texture2DArray<float4>"},
      {"image2DShadow", "Texture2D<float>"},
      {"image2DArrayShadow", "Texture2DArray<float>"},
      {"imageCubeShadow", "TextureCube<float>"},
      {"image1D", "Texture1D<float4>"},
      {"imageStorage", "RWTexture2D<float4>"},
      {"imageStorage3D", "RWTexture3D<float4>"},
      {"imageStorageArray", "RWTexture2DArray<float4>"},
      {"imageSampler", "SamplerState"},
      {"imageSamplerCompare", "SamplerComparisonState"},
  };
  auto found = table.find(name);
  if (found != table.end()) return std::string(found->second);
  return name == "void" ? std::string(name) : safe_name(name);
}

bool is_matrix_type(std::string_view name) {
  // "mat3", "dmat4x2", "float3x4", "double2x2": a prefix, then N or NxM with N, M in 2..4.
  auto dimension = [](char c) { return c >= '2' && c <= '4'; };
  for (std::string_view prefix : {"mat", "dmat"})
    if (name.starts_with(prefix)) {
      std::string_view rest = name.substr(prefix.size());
      return (rest.size() == 1 && dimension(rest[0])) ||
             (rest.size() == 3 && dimension(rest[0]) && rest[1] == 'x' && dimension(rest[2]));
    }
  for (std::string_view prefix : {"float", "double"})
    if (name.starts_with(prefix)) {
      std::string_view rest = name.substr(prefix.size());
      return rest.size() == 3 && dimension(rest[0]) && rest[1] == 'x' && dimension(rest[2]);
    }
  return false;
}

int vector_size(std::string_view name) {
  static const std::unordered_map<std::string_view, int> sizes{
      {"float2", 2}, {"int2", 2}, {"uint2", 2}, {"double2", 2}, {"bool2", 2},
      {"float3", 3}, {"int3", 3}, {"uint3", 3}, {"double3", 3}, {"bool3", 3},
      {"float4", 4}, {"int4", 4}, {"uint4", 4}, {"double4", 4}, {"bool4", 4},
  };
  auto found = sizes.find(name);
  return found == sizes.end() ? 0 : found->second;
}

bool is_scalar_type(std::string_view name) {
  return name == "int" || name == "uint" || name == "bool" || name == "float" || name == "double";
}

int texel_coordinate_count(std::string_view image_type) {
  if (image_type == "image3D" || image_type == "imageCube" || image_type == "image2DArray" ||
      image_type == "imageStorage3D" || image_type == "imageCubeShadow" || image_type == "image2DArrayShadow" ||
      image_type == "imageStorageArray")
    return 3;
  return image_type == "image1D" ? 1 : 2;
}

// The language's keywords, the words glslang's HLSL front end and the Direct3D compiler keep for
// themselves (C++ words among them), the object types and every scalar, vector and matrix type
// spelling but those ZEDE writes itself ("float3", "int2", "float4x3": they name types in the text).
// "break", "continue" and "discard" stay out: ZEDE writes those statements as bare names.
const StringSet& reserved_words() {
  static const StringSet words = [] {
    StringSet w{
        // Keywords, qualifiers and storage classes.
        "line", "point", "triangle", "lineadj", "triangleadj", "in", "out", "inout", "matrix", "vector", "pass",
        "technique", "technique10", "technique11", "string", "clip", "case", "class", "const", "default", "do",
        "else", "extern", "for", "if", "interface", "namespace", "nointerpolation", "return", "static", "struct",
        "switch", "void", "volatile", "while", "cbuffer", "tbuffer", "uniform", "false", "true", "centroid",
        "globallycoherent", "groupshared", "shared", "linear", "noperspective", "precise", "sample", "snorm",
        "unorm", "row_major", "column_major", "inline", "typedef", "export", "register", "packoffset", "asm", "asm_fragment", "compile", "compile_fragment", "fxgroup", "pixelfragment",
        "vertexfragment", "stateblock", "stateblock_state", "NULL", "layout", "unsigned", "signed", "this",
        "vertices", "indices", "primitives", "payload",
        // Words of C++ the front ends refuse.
        "auto", "catch", "char", "const_cast", "delete", "dynamic_cast", "enum", "explicit", "friend", "goto",
        "long", "mutable", "new", "operator", "private", "protected", "public", "reinterpret_cast", "short",
        "sizeof", "static_cast", "template", "throw", "try", "typename", "union", "using", "virtual",
        // Object types.
        "Buffer", "RWBuffer", "sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE", "sampler_state",
        "texture", "Texture1D", "Texture1DArray", "Texture2D", "Texture2DArray", "Texture2DMS", "Texture2DMSArray",
        "Texture3D", "TextureCube", "TextureCubeArray", "RWTexture1D", "RWTexture1DArray", "RWTexture2D",
        "RWTexture2DArray", "RWTexture3D", "SamplerState", "SamplerComparisonState", "StructuredBuffer",
        "RWStructuredBuffer", "ByteAddressBuffer", "RWByteAddressBuffer", "AppendStructuredBuffer",
        "ConsumeStructuredBuffer", "ConstantBuffer", "TextureBuffer", "InputPatch", "OutputPatch", "PointStream",
        "LineStream", "TriangleStream", "SubpassInput", "SubpassInputMS", "RasterizerOrderedBuffer",
        "RasterizerOrderedByteAddressBuffer", "RasterizerOrderedStructuredBuffer", "RasterizerOrderedTexture1D",
        "RasterizerOrderedTexture1DArray", "RasterizerOrderedTexture2D", "RasterizerOrderedTexture2DArray",
        "RasterizerOrderedTexture3D", "BlendState", "DepthStencilState", "DepthStencilView", "RasterizerState",
        "RenderTargetView", "VertexShader", "PixelShader", "GeometryShader", "HullShader", "DomainShader",
        "ComputeShader", "CompileShader"};
    const char* scalars[] = {"bool",       "int",       "uint",      "dword",     "half",     "float",
                             "double",     "min16float", "min10float", "min16int", "min12int", "min16uint",
                             "int16_t",    "uint16_t",  "int64_t",   "uint64_t",  "float16_t", "float32_t",
                             "float64_t"};
    for (const char* scalar : scalars) {
      const std::string base = scalar;
      // ZEDE's own value types keep their names: its five scalars with their vectors of 2 to 4, and
      // the float matrices of 2 to 4 columns and rows.
      const bool own = base == "bool" || base == "int" || base == "uint" || base == "float" || base == "double";
      if (!own) w.insert(base);
      for (int n = 1; n <= 4; ++n) {
        if (!own || n == 1) w.insert(base + std::to_string(n));
        for (int m = 1; m <= 4; ++m)
          if (base != "float" || n == 1 || m == 1) w.insert(base + std::to_string(n) + "x" + std::to_string(m));
      }
    }
    return w;
  }();
  return words;
}

std::string safe_name(std::string_view name) { return escape_name(name, reserved_words().contains(name)); }

std::string stage_field_name(std::string_view name) {
  const bool added = name == "_sv_pos" || name == "_instance" || name == "_instance_index" || name == "_vertex_index";
  return escape_name(name, added || reserved_words().contains(name));
}

int shader_model_from_target(std::string_view target) {
  if (target.size() <= 2) return 66;
  const size_t at = target.find(".sm");
  if (at == std::string_view::npos) return 66;
  const std::string_view digits = target.substr(at + 3);
  // More digits than an int holds would wrap; no shader model is that long.
  if (digits.empty() || digits.size() > 8) return 66;
  int model = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 66;
    model = model * 10 + (c - '0');
  }
  return model;
}

std::string target_profile(std::string_view stage, int shader_model) {
  const char* kind = stage == "vertex" ? "vs" : stage == "compute" ? "cs" : "ps";
  return std::string(kind) + "_" + std::to_string(shader_model / 10) + "_" + std::to_string(shader_model % 10);
}

}  // namespace emslc::hlsl
