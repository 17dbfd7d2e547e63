#pragma once
// The HLSL back end's entry: one record per stage function the target can
// express (and one more for its instanced variant), each with its HLSL text
// checked by glslang. Records come back in declaration order.

#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc::hlsl {

// `module` is the linked module; `target` a name beginning "hlsl" whose ".smNN"
// gives the shader model. `debug` and `optimize` are taken for the driver's
// shape; the glslang check has no use for them.
std::vector<FunctionOutput> compile_module(const Node& module, const std::string& target, bool debug, bool optimize,
                                           bool parallel);
// The driver's entry shape.
std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel);

}  // namespace emslc::hlsl
