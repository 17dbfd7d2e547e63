#pragma once

// Block compression of image levels (BC1 to BC7, ASTC) and the small pixel-format helpers
// of the image pipeline. BC1 to BC5 go through libsquish, BC6H and BC7 through our own
// codecs (vorn.image.bptc.h), ASTC through the ASTC encoder; the work is spread over the
// task workers.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::assets::image {

// The block formats the compressors write, as renderer pixel-format values.
enum BlockFormat : u32 {
  kBc1Rgba = (u32)render::PixelFormat::bc1_rgba,
  kBc1RgbaSrgb = (u32)render::PixelFormat::bc1_rgba_srgb,
  kBc3Rgba = (u32)render::PixelFormat::bc3_rgba,
  kBc3RgbaSrgb = (u32)render::PixelFormat::bc3_rgba_srgb,
  kBc4R = (u32)render::PixelFormat::bc4_r,
  kBc5Rg = (u32)render::PixelFormat::bc5_rg,
  kBc6hUf16 = (u32)render::PixelFormat::bc6h_uf16,
  kBc6hSf16 = (u32)render::PixelFormat::bc6h_sf16,
  kBc7Rgba = (u32)render::PixelFormat::bc7_rgba,
  kBc7RgbaSrgb = (u32)render::PixelFormat::bc7_rgba_srgb,
  kAstc4x4Rgba = (u32)render::PixelFormat::astc4x4_rgba,
  kAstc4x4RgbaSrgb = (u32)render::PixelFormat::astc4x4_rgba_srgb,
  kAstc6x6Rgba = (u32)render::PixelFormat::astc6x6_rgba,
  kAstc8x8Rgba = (u32)render::PixelFormat::astc8x8_rgba,
  kAstc4x4Hdr = (u32)render::PixelFormat::astc4x4_hdr,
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
