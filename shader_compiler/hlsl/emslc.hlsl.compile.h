#pragma once
// Checking a generated HLSL stage through glslang's HLSL front end, linked in:
// the entry by name, the stage from the profile, the source named
// "<record name>.hlsl". No bytecode is made; the text is what the library keeps.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"

namespace emslc::hlsl {

// Whether glslang can stand in for a profile: vs, ps and cs of models 6.0 to 6.7.
bool profile_checkable(std::string_view profile);

// glslang's log without the lines it raises for every "[noinline]" (HLSL has the
// attribute; glslang does not know it).
std::string without_noinline_warnings(std::string_view log);

// Checks `output.code` as the stage `output.stage` of `shader_model` with `entry`
// as its entry point. `error` gets "unsupported shader model <profile>", a line
// when glslang cannot start, or glslang's errors and warnings; it stays empty only
// when the text passed. Debug and optimise options have no say in the check.
void check_source(FunctionOutput& output, int shader_model, const std::string& entry);

// Checks a vertex and a fragment text as one pipeline joins them: both pass and
// link, and every fragment input with a semantic of its own meets a vertex output
// of that semantic with the same type and interpolation. Empty when they fit, else
// glslang's log or one line per input that does not fit.
std::string check_stage_pair(const std::string& vertex, const std::string& vertex_entry, const std::string& fragment,
                             const std::string& fragment_entry);

// One resource of a text as glslang's HLSL IO mapping binds it: its name, the
// register class ('t', 's', 'u' or 'b'), the register number and the space.
struct MappedRegister {
  std::string name;
  char register_class = 0;
  int32_t number = -1;
  int32_t space = -1;
};
// The resources `text` (a stage of profile "_6_6" with `entry`) uses, mapped with
// one binding shift per register class, from glslang's reflection; `error` gets
// glslang's log when the text does not pass.
std::vector<MappedRegister> mapped_registers(const std::string& text, const std::string& stage,
                                             const std::string& entry, std::string& error);

}  // namespace emslc::hlsl
