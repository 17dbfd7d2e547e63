#pragma once
// Whole HLSL stage sources: one per stage function (and one more for the
// instanced variant), with the module's structs, the stage's globals, the
// compute work-group size and entry, and the entry of any other stage.

#include <string>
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

// The whole source of a stage function for the context's module and job.
void emit_stage(StageSource& result, EmitContext& context, const Node& stage_function);

}  // namespace emslc::hlsl
