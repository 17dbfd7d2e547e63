#pragma once
// Whole HLSL stage sources: one per stage function (and one more for the
// instanced variant), with the module's structs, constants and the functions
// the stage reaches, the stage's globals, the vertex and fragment interface
// structures and entries, the compute work-group size and entry, and the entry
// of any other stage.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/hlsl/emslc.hlsl.emit.h"

namespace emslc::hlsl {

struct StageSource {
  std::string source;
  std::vector<FunctionInput> inputs;
};

// The four system-value parameters of a compute entry.
extern const char* const kComputeEntryParameters;
// The constant buffer that carries a dispatch's work-group count.
extern const char* const kWorkgroupCountBuffer;

// The HLSL interpolation qualifier of a stage field's metas, with its blank
// ("nointerpolation ", "centroid ", "noperspective "), or empty.
std::string interpolation_qualifier(const NodeList& metas);
// The semantic of a stage field: its name upper-cased, "_" added after a final
// digit ("uv0" gives "UV0_").
std::string semantic_name(std::string_view field);

// The whole source of a stage function for the context's module and job.
void emit_stage(StageSource& result, EmitContext& context, const Node& stage_function);

}  // namespace emslc::hlsl
