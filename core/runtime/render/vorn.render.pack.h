#pragma once

// Packs the instances of a block into rgba32Float images for shaders: each packable field
// (float32, float2, float3, float4, color) becomes one to four floats at a fixed offset, laid
// out as std430 lays out the same record, and records sit side by side in rows of texels.
// Packing writes into a byte buffer, straight into an image region, or into the staging copy
// of a pack batch that uploads the touched rows once. Main thread only; large copies run on
// the task workers.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

// Negative results of the packer; zero or more is a stride, capacity, row or record count.
enum class PackResult : i32 {
  invalid_block = -1,
  invalid_image = -2,
  unpackable_field = -3,
  bad_stride = -4,
  bad_image_shape = -5,
  out_of_capacity = -6,
  misaligned_field = -7,
};
// "ok" for a count, else the result's text ("invalid block", "bad stride", ...).
const char* pack_result_name(i32 result);

// Above this many records the copy is split across the task workers.
constexpr i32 kPackParallelRecords = 16383;
// The largest image a pack uploads or stages, in bytes (width x 16 x height).
constexpr i64 kPackMaxImageBytes = 256ll << 20;

// The record stride in bytes, or invalid_block, unpackable_field, misaligned_field or
// bad_stride (logged).
i32 pack_block_stride(blocks::BlockStruct block);
// Records the image holds: columns x height.
i32 pack_block_capacity(blocks::BlockStruct block, Image image);
// Image rows `count` records need; 0 for a count of 0 or less.
i32 pack_block_rows(blocks::BlockStruct block, Image image, i32 count);
// Packs the first `limit` instances (all for 0) into `destination` as rows of `columns`
// records; returns the records packed. The destination must hold whole rows.
i32 pack_block_bytes(blocks::BlockStruct block, void* destination, i32 length, i32 columns, i32 limit = 0);
// Packs into rows first_row .. of the image (row_count 0: to the end) and uploads them, or
// stages them when a batch is open on the image. The ids name the shader input in the
// capacity message only.
i32 pack_block(blocks::BlockStruct block, Image image, ID32 library, ID32 input, i32 first_row = 0,
               i32 row_count = 0, i32 limit = 0);
// Opens a batch on the image (ending an open one first); nothing opens for an invalid image
// or one past kPackMaxImageBytes.
void pack_batch_begin(Image image);
// Uploads the touched row range once and closes the batch; returns the rows uploaded.
i32 pack_batch_end();
// The image of the open batch, 0 when none is open.
Image pack_batch_image();

}  // namespace vorn::render
