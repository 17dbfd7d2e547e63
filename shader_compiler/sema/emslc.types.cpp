// Type texts: the canonical name table and the queries on type names.

#include "shader_compiler/sema/emslc.types.h"

#include "shader_compiler/front/emslc.builtins.h"

namespace emslc {

namespace {

bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Vector families: a prefix followed by one digit 2 to 4.
constexpr std::string_view kVectorPrefixes[] = {"float", "int", "uint", "bool", "double",
                                                "vec",   "ivec", "uvec", "bvec", "dvec"};

struct ShapeRow {
  std::string_view name;
  int32_t columns, rows;
};
constexpr ShapeRow kShapes[] = {
    {"float2x2", 2, 2}, {"mat2", 2, 2},   {"float3x3", 3, 3}, {"mat3", 3, 3},   {"float4x4", 4, 4},
    {"mat4", 4, 4},     {"mat2x3", 2, 3}, {"mat3x2", 3, 2},   {"mat2x4", 2, 4}, {"mat4x2", 4, 2},
    {"mat3x4", 3, 4},   {"mat4x3", 4, 3},
};

}  // namespace

const SymbolMap& type_name_table() {
  static const SymbolMap table = [] {
    note_table_built("type_names");
    SymbolMap m;
    for (const char* s : {"float", "int", "uint", "bool", "double"}) m.emplace(s, s);
    for (const char* s : {"float", "int", "uint", "bool", "double"})
      for (char n = '2'; n <= '4'; ++n) m.emplace(std::string(s) + n, std::string(s) + n);
    for (const char* s : {"float2x2", "float3x3", "float4x4", "mat2", "mat3", "mat4", "mat2x3", "mat3x2", "mat2x4",
                          "mat4x2", "mat3x4", "mat4x3"})
      m.emplace(s, s);
    const std::pair<const char*, const char*> families[] = {
        {"vec", "float"}, {"ivec", "int"}, {"uvec", "uint"}, {"bvec", "bool"}, {"dvec", "double"}};
    for (const auto& [written, scalar] : families)
      for (char n = '2'; n <= '4'; ++n) m.emplace(std::string(written) + n, std::string(scalar) + n);
    return m;
  }();
  return table;
}

std::string canonical_type_spelling(std::string_view type) {
  if (type.size() > 2 && type.substr(type.size() - 2) == "[]")
    return canonical_type_spelling(type.substr(0, type.size() - 2)) + "[]";
  const SymbolMap& names = type_name_table();
  auto it = names.find(type);
  std::string_view canonical = it == names.end() ? type : std::string_view(it->second);
  if (canonical == "float2x2") return "mat2";
  if (canonical == "float3x3") return "mat3";
  if (canonical == "float4x4") return "mat4";
  return std::string(canonical);
}

bool is_scalar_type(std::string_view type) {
  return type == "int" || type == "uint" || type == "bool" || type == "float" || type == "double";
}

int32_t component_count(std::string_view type) {
  if (is_scalar_type(type)) return 1;
  if (type.size() < 2) return 0;
  char last = type.back();
  if (last < '2' || last > '4') return 0;
  std::string_view family = type.substr(0, type.size() - 1);
  for (std::string_view p : kVectorPrefixes)
    if (family == p) return last - '0';
  return 0;
}

std::string scalar_type_of(std::string_view type) {
  const std::pair<std::string_view, const char*> prefixes[] = {
      {"float", "float"}, {"int", "int"},   {"uint", "uint"}, {"bool", "bool"}, {"double", "double"}, {"vec", "float"},
      {"ivec", "int"},    {"uvec", "uint"}, {"bvec", "bool"}, {"dvec", "double"}, {"mat", "float"},
  };
  for (const auto& [prefix, scalar] : prefixes)
    if (has_prefix(type, prefix)) return scalar;
  return {};
}

std::string element_type(std::string_view type) {
  int32_t n = component_count(type);
  if (n >= 2) return scalar_type_of(type);
  auto [columns, rows] = matrix_shape(type);
  if (columns != 0) return float_vector_type(rows);
  if (type.size() > 2 && type.substr(type.size() - 2) == "[]") return std::string(type.substr(0, type.size() - 2));
  return {};
}

std::string float_vector_type(int32_t n) {
  switch (n) {
    case 1: return "float";
    case 2: return "float2";
    case 3: return "float3";
    case 4: return "float4";
    default: return {};
  }
}

std::pair<int32_t, int32_t> matrix_shape(std::string_view type) {
  for (const ShapeRow& r : kShapes)
    if (r.name == type) return {r.columns, r.rows};
  return {0, 0};
}

std::string matrix_type_name(int32_t columns, int32_t rows) {
  if (columns < 2 || columns > 4 || rows < 2 || rows > 4) return {};
  std::string name = "mat";
  name += char('0' + columns);
  if (columns != rows) {
    name += 'x';
    name += char('0' + rows);
  }
  return name;
}

int32_t image_size_components(std::string_view type) {
  if (type == "image1D") return 1;
  if (type == "image3D" || type == "image2DArray" || type == "imageCubeArray" || type == "imageStorage3D" ||
      type == "imageStorageArray" || type == "image2DArrayShadow")
    return 3;
  return 2;
}

std::string swizzle_type(std::string_view object_type, std::string_view member) {
  for (char c : member)
    if (std::string_view("xyzwrgba").find(c) == std::string_view::npos) return {};
  std::string scalar = scalar_type_of(object_type);
  if (scalar.empty() || member.empty() || member.size() > 4) return {};
  if (member.size() == 1) return scalar;
  return scalar + char('0' + member.size());
}

std::string binary_result_type(BinaryOp op, std::string_view left, std::string_view right) {
  switch (op) {
    case BinaryOp::eq: case BinaryOp::ne: case BinaryOp::lt: case BinaryOp::gt: case BinaryOp::le:
    case BinaryOp::ge: case BinaryOp::logical_and: case BinaryOp::logical_or:
      return "bool";
    default: break;
  }
  if (op == BinaryOp::mul) {
    auto [lc, lr] = matrix_shape(left);
    auto [rc, rr] = matrix_shape(right);
    if (lc != 0 && rc != 0) return lc == rr ? matrix_type_name(rc, lr) : std::string();
    if (lc != 0) {
      int32_t n = component_count(right);
      return n >= 2 && n == lc ? float_vector_type(lr) : std::string(left);
    }
    if (rc != 0) {
      int32_t n = component_count(left);
      return n >= 2 && n == rr ? float_vector_type(rc) : std::string(right);
    }
  }
  if (left.empty() || right.empty()) return {};
  if (is_scalar_type(left) && !is_scalar_type(right)) return std::string(right);
  return std::string(left);
}

}  // namespace emslc
