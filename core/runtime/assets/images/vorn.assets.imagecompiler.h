#pragma once

// Block compression of image levels (BC1 to BC7, ASTC) and the small pixel-format helpers
// of the image pipeline. BC1 to BC5 go through libsquish, BC6H and BC7 through our own
// codecs (vorn.image.bptc.h), ASTC through the ASTC encoder; the work is spread over the
// task workers.

#include "core/runtime/core/vn/types.h"

namespace vorn::assets::image {

// Pixel-format values of the block formats (the renderer's numbering).
enum BlockFormat : u32 {
  kBc1Rgba = 22,
  kBc1RgbaSrgb = 23,
  kBc3Rgba = 24,
  kBc3RgbaSrgb = 25,
  kBc4R = 26,
  kBc5Rg = 27,
  kBc6hUf16 = 28,
  kBc6hSf16 = 29,
  kBc7Rgba = 30,
  kBc7RgbaSrgb = 31,
  kAstc4x4Rgba = 32,
  kAstc4x4RgbaSrgb = 33,
  kAstc6x6Rgba = 34,
  kAstc8x8Rgba = 35,
  kAstc4x4Hdr = 36,
};

// Block edge and block bytes of a block format; false for any other format.
bool block_shape(u32 format, u32* edge, u32* bytes);
// Bytes of one compressed level (0 for a format that is not a block format).
u64 compressed_size(u32 format, u32 width, u32 height);

// Writes the BC blocks of one level, row-major. Sources: RGBA8 (BC1, BC3, BC7), R8 (BC4),
// RG8 (BC5), RGB of 32-bit floats (BC6H; float_data must be set, and must not be for the
// others). False, with a logged message, for other formats, mismatched data or zero sizes.
bool compress_bc(void* output, const void* source, u32 width, u32 height, u32 format, bool float_data);
// Writes the ASTC blocks of one level from RGBA of 8-bit or (float_data) 32-bit float
// channels. False, with a logged message, when the format is not ASTC or the encoder
// refuses its configuration, context or image.
bool compress_astc(void* output, const void* source, u32 width, u32 height, u32 format, bool float_data);

// Truncating half conversion for BC6H sources: below 2^-14 a signed zero, from 2^16 up and
// for infinities and NaN a signed infinity.
u16 float_to_half(float value);
// Colour formats that are neither block-compressed nor depth or stencil: 1 to 16, 37 to 56.
bool is_uncompressed_color_format(u32 format);

}  // namespace vorn::assets::image
