#pragma once
// Whole Metal sources: one per stage function (and one more for its instanced
// variant), each with the module's structs, the function's inputs and samplers,
// the stage record and interface structs, constants, prototypes, resolvers, the
// compute, vertex or fragment entry and the functions it reaches; and the "msl"
// target's entry over the shared job driver. Varyings meet by position: vertex
// outputs and fragment inputs at user(loc1), user(loc2), ... in field order, the
// flat instance pair at user(loc0).

#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace emslc::msl {

// What one stage function's emission gives: the Metal text and the input records.
struct StageSource {
  std::string code;
  std::vector<FunctionInput> inputs;
};

// The stage's interface: the structs, the entry's attribute line and return type;
// the "in." and "out." bindings, the built-in parameters in front of the entry's
// parameters and, for a compute stage, the work-group size.
struct StageInterface {
  std::string structs;
  std::string attribute;    // "[[vertex]]\n", "[[fragment]]\n", "[[kernel]]\n" or empty
  std::string return_type;  // "VSOutput", "PSOutput" or empty
};
StageInterface stage_interface(Context& context, const StageFunction& function);

// The module's valued constants as "constant T name = value;" lines and an empty line.
std::string emit_constants(Context& context);

// The whole Metal source of one stage function for the context's `instanced`
// flag (the context holds the module's declarations); what Metal cannot express
// lands in the context's problems.
void emit_stage_function(StageSource& result, Context& context, const Node& stage_function);

// The "msl" target: one record per job of the shared job driver, its code the
// source and its error the emitter's problems ("msl: <function>: line N: ...").
std::vector<FunctionOutput> compile(const Node& module, const std::string& target, bool debug, bool release,
                                    bool parallel);
// The driver's entry shape.
std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel);

}  // namespace emslc::msl
