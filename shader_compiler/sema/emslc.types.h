#pragma once
// Type texts: a ZEDE type is its name held as a text, the empty text meaning
// unknown. The canonical name table of the value types and the pure queries the
// type pass, the checks and the back ends share (components, scalar and element
// of a type, swizzles, matrix shapes, binary results, image sizes).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// Written value type name to its canonical name ("vec3" to "float3"; "mat4"
// and "float4x4" each to themselves). Built once, read-only.
const SymbolMap& type_name_table();

// The canonical spelling of a written type, for comparing two types as one:
// the canonical name table applied (also to an array's element), and the square
// matrices written "float2x2" to "float4x4" taken as "mat2" to "mat4". Any other
// text comes back unchanged.
std::string canonical_type_spelling(std::string_view type);

bool is_scalar_type(std::string_view type);
// 1 for a scalar, N for an N-component vector name, 0 for anything else.
int32_t component_count(std::string_view type);
// The scalar by prefix ("float2x2" gives "float", "uvec2" "uint"), or empty.
std::string scalar_type_of(std::string_view type);
// The type of indexing a value of `type` (a vector's scalar, a matrix's column,
// an array's element), or empty.
std::string element_type(std::string_view type);
// "float" for 1, "float2" to "float4" for 2 to 4, empty otherwise.
std::string float_vector_type(int32_t n);
// (columns, rows) of a matrix type, (0, 0) for anything else.
std::pair<int32_t, int32_t> matrix_shape(std::string_view type);
// The "mat" name of a shape ("mat2x3" for (2, 3), "mat4" for (4, 4)), or empty.
std::string matrix_type_name(int32_t columns, int32_t rows);
// Components of the size of an image type: 1, 2 or 3.
int32_t image_size_components(std::string_view type);
// The type of member `member` of a value of `object_type` read as a swizzle, or empty.
std::string swizzle_type(std::string_view object_type, std::string_view member);
// The type of `left op right`.
std::string binary_result_type(BinaryOp op, std::string_view left, std::string_view right);

}  // namespace emslc
