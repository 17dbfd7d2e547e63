#pragma once
// Whole GLSL programs: one per stage function (and one more for the instanced
// variant), with the module's structs, the input blocks the renderer binds and
// their records, the stage interface, the reached functions, `main` and the
// numbered preamble; and the module entry that runs and compiles the jobs
// (listed and run by the shared job driver, emslc.jobs.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"

namespace emslc::glsl {

struct EmitResult {
  std::string code;
  std::vector<FunctionInput> inputs;
};

// Every struct of the module with fields, in module order, into the declarations.
void emit_structs(EmitContext& context, const NodeList& declarations);

// The qualifier text of an interface field attribute ("flat " ...), or "".
std::string qualifier_text(std::string_view attribute);
std::string field_qualifiers(const NodeList& metas);
// How many interface locations a field of the source type takes.
int32_t interface_locations(std::string_view type);
// One stage I/O block as global in/out variables.
void emit_stage_interface(EmitContext& context, const Node& io_block);

// Declares input block `block` under `name`; fills `result`, and for a
// material-instanced block in the instanced job the two extra records.
void declare_input_block(FunctionInput& result, EmitContext& context, const std::string& name, const Node& block,
                         bool readwrite, bool instanced, FunctionInput& inst_record, FunctionInput& mat_record);

// Whether an image format name is one GLSL knows ("rgba8", "r32f" ...).
bool is_image_format(std::string_view name);

// The whole program of a stage function for the context's target and job.
void emit_stage_program(EmitResult& result, EmitContext& context, const Node& stage_function);

// Emits and compiles every job; outputs in job order.
std::vector<FunctionOutput> emit_module(const Node& module, const std::string& target_name, bool debug,
                                        bool optimize, bool parallel);
// The driver's entry shape.
std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel);
// Every program of the module, with its errors, as one text to read.
std::string emit_listing(const Node& module, const std::string& target_name);

}  // namespace emslc::glsl
