#pragma once
// HLSL input blocks: each parameter of an input-block type becomes its images
// and samplers, its struct and a constant buffer or structured buffers, every
// resource at an explicit register and space; the records that describe them,
// the member rewrites that read them, and for instanced blocks the per-instance
// reads, override selections and resolve function. A block read through a
// structured buffer has a row struct of its own whose padding words put every
// member at its constant-buffer offset, so that both forms hold one layout.

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/hlsl/emslc.hlsl.emit.h"

namespace emslc::hlsl {

// One member of a block's struct as its structured-buffer row holds it.
struct RowMember {
  std::string name;
  std::string type;     // the HLSL type the row declares
  int32_t array = 0;    // the row's array size
  int32_t offset = 0;   // the constant-buffer offset, in bytes
  int32_t size = 0;     // bytes the member takes in the row
  std::string swizzle;  // ".x", ".xy", ".xyz": each array entry sits in a 16-byte row
  bool placed = true;   // false: no row member reads it at its constant-buffer offset
};
struct RowLayout {
  std::vector<RowMember> members;  // struct order, padding left out
  int32_t size = 0;                // the element size: the constant-buffer end rounded up to 16
};

// The members of a block's struct (data fields, a "_flags" word per sampled image,
// `_mat_index` and `_override` for an instanced material block) at their
// constant-buffer offsets.
RowLayout row_layout(const InputBlock& block);
// The name of a block's row struct.
std::string row_struct_name(const std::string& block);

// Declares parameter `parameter` of input block `block` (an input_block node):
// appends its declarations, sets its rewrites and fills `result`; an instanced
// material block in the instanced variant fills the two buffer records too.
void emit_input_block(FunctionInput& result, EmitContext& context, const std::string& parameter, const Node& block,
                      bool readwrite, bool instanced, FunctionInput& instance_data, FunctionInput& material_data);

// The per-instance copy of a block member's record into the instance-data and
// material-data lists; does nothing for a block that is not instanced material.
struct MemberMirror {
  bool active = false;
  std::vector<Resource>* instance_list = nullptr;
  const std::vector<Resource>* source = nullptr;
  int32_t instance_register = -1;
  std::string instance_name;
  std::vector<Resource>* material_list = nullptr;
  int32_t material_register = -1;
  std::string material_name;
  // Copies the last record of `source`, named for member `member`.
  void operator()(const std::string& member) const;
};

}  // namespace emslc::hlsl
