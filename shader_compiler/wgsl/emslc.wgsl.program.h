#pragma once
// Whole WGSL modules: one per stage function (and one more for its instanced
// variant), each with the module's structs, the function's inputs, constants
// and the functions its entry reaches, the compute, vertex or fragment entry
// with its interface structs, and the "wgsl" target's entry over the shared job
// driver. Varyings meet by location: vertex outputs from location 1 in order,
// fragment inputs from location 1 in order, the flat instance pair at 0.

#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace emslc::wgsl {

// A matrix stage field carried as one column vector per location.
struct MatrixField {
  std::string name;
  std::string type;  // the WGSL matrix type ("mat4x4f")
  int32_t columns = 0;
};

// The entry point's pieces, filled by the set-up and the stage wrapper and
// joined by the module assembly.
struct WgslEntry {
  std::string stage_structs;
  std::string attribute;      // "@vertex\n", "@fragment\n", "@compute @workgroup_size(...)\n"
  std::string parameters;     // between the entry's parentheses
  std::string return_suffix;  // " -> VSOutput", " -> PSOutput" or empty
  std::string output_type;    // the struct the body fills and returns, or empty
  std::vector<MatrixField> matrix_inputs;   // rebuilt from their columns at the start of the body
  std::vector<MatrixField> matrix_outputs;  // set column by column before every return
  std::string constants;
  std::string constant_setup;  // statements that set the constants WGSL cannot evaluate, first in the body
};

struct ModuleText {
  std::string code;
  std::vector<FunctionInput> inputs;
};

// Appends every struct of the module to the emitter's declarations.
void emit_structs(WgslEmitter& emitter);
// The stage wrappers: the entry's attribute, parameters and interface structs.
void compute_wrapper(WgslEmitter& emitter, const StageFunction& function, WgslEntry& entry);
void vertex_wrapper(WgslEmitter& emitter, const StageFunction& function, WgslEntry& entry);
void fragment_wrapper(WgslEmitter& emitter, const StageFunction& function, WgslEntry& entry);
// The entry body, the functions it reaches and the joined module text.
std::string finish_module(WgslEmitter& emitter, const StageFunction& function, const WgslEntry& entry);
// The whole module of one stage function for the emitter's `instanced` flag;
// what WGSL cannot express lands in the emitter's errors.
ModuleText emit_module(WgslEmitter& emitter, const Node& stage_function);

// The "wgsl" target: one record per job, its code the module and its error the
// emitter's problems ("wgsl: <function>: line N: ..."). `debug` and `optimize`
// are taken for the driver's shape.
std::vector<FunctionOutput> compile_wgsl(const Node& module, const std::string& target, bool debug, bool optimize,
                                         bool parallel);
// The driver's entry shape.
std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel);

}  // namespace emslc::wgsl
