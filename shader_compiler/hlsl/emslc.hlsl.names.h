#pragma once
// HLSL spellings and target facts: source type names in their HLSL form, the
// type predicates the expression writer asks, reserved words renamed, and the
// shader model and profile of a target name. The tables are built once, on
// first use, and only read afterwards.

#include <string>
#include <string_view>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc::hlsl {

// The HLSL name of a source type name ("vec3" gives "float3", "image2DShadow"
// "Texture2D<float>", "imageSamplerCompare" "SamplerComparisonState"); names
// the table lacks (scalars, "float3", "void", struct and block names) come back as
// safe names, which leaves ZEDE's own type names as they are.
std::string map_type_name(std::string_view name);
// The matrix type names only: "mat3", "mat4x2", "dmat3", "float3x4", "double2x2".
bool is_matrix_type(std::string_view name);
// 2, 3 or 4 for an HLSL vector name ("float3", "bool4"), else 0.
int vector_size(std::string_view name);
// "int", "uint", "bool", "float" and "double".
bool is_scalar_type(std::string_view name);
// How many integer coordinates address a texel of the image type: 3 for volume,
// cube and array images, 1 for "image1D", else 2.
int texel_coordinate_count(std::string_view image_type);

// HLSL keywords, qualifiers, object and value type names ZEDE does not write as types.
const StringSet& reserved_words();
// The name with "_" appended when it is a reserved word, else unchanged.
std::string safe_name(std::string_view name);

// A stage field's member name in the interface structs: `safe_name`'s, with the members the back
// end adds ("_sv_pos", "_instance", "_instance_index", "_vertex_index") escaped the same way.
std::string stage_field_name(std::string_view name);

// The shader model of a target name as major and minor digit: "hlsl.sm60"
// gives 60; names of two characters or fewer, without ".sm" or with anything
// but digits after it give 66.
int shader_model_from_target(std::string_view target);
// "vs", "cs" or "ps" by stage, "_", model / 10, "_", model % 10 ("ps_6_6").
std::string target_profile(std::string_view stage, int shader_model);

}  // namespace emslc::hlsl
