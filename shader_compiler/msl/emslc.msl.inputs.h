#pragma once
// Metal input blocks: each block a stage function takes becomes entry-point
// parameters (textures, storage textures, the block's buffer, for an instanced
// material block its shared, material and instance buffers), samplers for the
// `Samplers` argument buffer, the block's struct, the bindings the body reads
// them through, the override selections with one resolve function per block,
// and the `FunctionInput` records the shader library stores.

#include <string>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace emslc::msl {

// Declares the input block `block` (an input_block node) taken under the name
// `input`: appends to the context's struct, entry-parameter, sampler and resolver
// texts, sets its bindings, takes texture slots upwards from 0 and buffer slots
// downwards from 29, and fills `record`. An instanced material block in the
// instanced variant also names and fills `instance_data` and `material_data`.
// What Metal cannot declare goes into the context's problems, naming the field.
void declare_input(FunctionInput& record, Context& context, const std::string& input, const Node& block,
                   bool readwrite, bool instanced, FunctionInput& instance_data, FunctionInput& material_data);

}  // namespace emslc::msl
