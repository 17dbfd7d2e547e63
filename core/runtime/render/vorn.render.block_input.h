#pragma once

// Blocks derived from shader input blocks: a block type generated (as block definition text)
// from an input block of a loaded shader library, and the packing of a range of such a block's
// instances into an input buffer made for the same input block. Main thread only.

#include <string>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

// Result codes of the two operations (below 0); anything else reads "ok".
enum BlockInputResult : i32 {
  kBlockNoLibrary = -1,
  kBlockNoInput = -2,
  kBlockNoDataFields = -3,
  kBlockFieldWithoutType = -4,
  kBlockDefinitionRejected = -5,
  kBlockInvalid = -6,
  kBlockInvalidBuffer = -7,
  kBlockOtherInput = -8,
  kBlockTooManyInstances = -9,
  kBlockPackedSizeDiffers = -10,
  kBlockRangeOutside = -11,
};
const char* block_result_text(i32 code);

// "<library text>/<input block text>" as an id; 0 when either id has no interned text.
ID32 input_block_type_name(ID32 library, ID32 input);
// The block definition text for an input block of a loaded library; empty with `code` set (and
// its error line) when there is none.
std::string block_text_from_input(ID32 library, ID32 input, i32* code);
// Defines the derived block type; its name, 0 on failure (one error line).
ID32 block_define_from_input(ID32 library, ID32 input);
// Packs instances first..last (-1: the last one) into the buffer's elements of the same index.
// The number written, or a result code.
i32 input_buffer_from_block(InputBuffer buffer, blocks::BlockStruct block, i32 first, i32 last);

}  // namespace vorn::render
