#pragma once
// GLSL spellings of source names: reserved words renamed, type names
// translated, and the test for opaque (image and sampler) types. The tables
// are built once, on first use, and only read afterwards.

#include <string>
#include <string_view>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc::glsl {

// Words GLSL compilers refuse as identifiers (keywords, qualifiers, words kept
// for future use); type names are not among them.
const StringSet& reserved_words();

// A source name as a GLSL identifier: a reserved word gets "_" appended, a name
// beginning "gl_" (reserved for built-ins) gets "vn_" in front; other names
// come back unchanged.
std::string safe_name(std::string_view name);

// The global of a vertex-to-fragment stage field: "f_in_" and the field, "instance" (the name of
// the generated instance varying) escaped like a reserved word.
std::string varying_name(std::string_view field);

// The GLSL name of a source type name ("float4" gives "vec4", "image2D"
// "sampler2D", "float4x4" "mat4"); names the table lacks (scalars, GLSL's own
// spellings, "void", struct and block names) come back as safe names, which
// leaves the language's own type names as they are.
std::string type_name(std::string_view name);

// True when the name holds "image" or "sampler": its values are opaque.
bool is_image_type(std::string_view name);

}  // namespace emslc::glsl
