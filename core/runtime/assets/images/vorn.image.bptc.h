#pragma once

// Our own BC7 and BC6H block codecs. Each encoder writes one 16-byte block from a 4 x 4 block
// of pixels given row by row. The encoders use one mode each: BC7 mode 6 (one subset,
// RGBA endpoints of 7 bits plus a p-bit, 4-bit indices) and BC6H mode 11 (one region,
// 10-bit endpoints, 4-bit indices). The decoders read those modes and refuse the others.

#include "core/runtime/core/vn/types.h"

namespace vorn::image::bptc {

// 16 RGBA8 pixels, 64 bytes.
void encode_bc7(const u8 rgba[64], u8 block[16]);
// False for a mode the decoder does not read.
bool decode_bc7(const u8 block[16], u8 rgba[64]);

// 16 pixels of three half-float bit patterns (r, g, b), 48 halves. Unsigned blocks clamp
// negative values to 0.
void encode_bc6h(const u16 rgb[48], bool is_signed, u8 block[16]);
bool decode_bc6h(const u8 block[16], bool is_signed, u16 rgb[48]);

}  // namespace vorn::image::bptc
