#pragma once
// WGSL input blocks: each block a stage function takes becomes its module-scope
// declarations (images, storage textures and samplers, the block's struct and
// its uniform or storage variables, for an instanced material block the shared,
// material and instance variables), the renames the body reads them through,
// the per-instance override selections with one resolve function per block,
// and the `FunctionInput` record the shader library stores.

#include <cstdint>
#include <string>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace emslc::wgsl {

// Declares the block `block` taken under the name `input`:
// appends to the emitter's declarations and helper functions, sets its renames
// and block name, advances the group's binding counter and returns the input's
// record. An instanced material block in the instanced variant also names and
// fills `instance_data` and `material_data`. What WGSL cannot declare goes into
// the emitter's errors, naming the field.
FunctionInput emit_input(WgslEmitter& emitter, const std::string& input, const InputBlock& block, bool readwrite,
                         bool instanced, FunctionInput& instance_data, FunctionInput& material_data);

}  // namespace emslc::wgsl
