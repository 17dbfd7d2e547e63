#pragma once
// Compiling a GLSL program through glslang: validation for OpenGL targets,
// SPIR-V for Vulkan targets, and the DontInline mark on the SPIR-V of
// functions declared #noinline.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"

namespace emslc::glsl {

// GLSL names of functions, in name order.
using NameSet = std::set<std::string, std::less<>>;

// glslang's process set-up, once for every back end that uses it; false when it
// failed. It is never undone.
bool initialise_glslang();

// glslang's stage number for a stage text: vertex, fragment, compute and
// geometry; any other text gives the fragment stage.
int glslang_stage(std::string_view stage);

// Compiles `output.code` as `output.stage` under `output.name`: on failure
// `error` holds glslang's log; for a Vulkan target the SPIR-V goes to `spirv`,
// with the #noinline functions of `noinline` that the program calls marked.
void compile(FunctionOutput& output, const Target& target, bool debug, bool optimize, const NameSet& noinline);

// Links a vertex and a fragment program as one pipeline; glslang's log when
// either fails or their interfaces disagree, empty otherwise. OpenGL targets link
// as one program (names meet); Vulkan targets as separate modules (outputs meet
// inputs by location and type, descriptors by set and binding).
std::string link_stages(const Target& target, const std::string& vertex, const std::string& fragment);

// The GLSL names of the module's plain functions that carry #noinline.
NameSet collect_noinline(const NodeList& declarations);

// Sets DontInline on every function of `words` whose name is in `noinline`. A
// name that is not in the SPIR-V is logged when `reached` holds it (every name
// when `reached` is null). Words that are no SPIR-V stay untouched.
void mark_noinline(std::vector<uint32_t>& words, const NameSet& noinline, const NameSet* reached = nullptr);

// Names written as a call or a definition in a GLSL text: identifiers directly
// followed by "(", comments skipped.
NameSet called_names(std::string_view code);

}  // namespace emslc::glsl
