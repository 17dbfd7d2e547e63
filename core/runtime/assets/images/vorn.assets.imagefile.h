#pragma once

// The engine image file ("VORNIMAG") and the pixel kernels of the image compiler: the level
// table every compile path hands to the writer, the writers themselves, the sRGB transfer
// functions, alpha premultiplication and the encoding of float RGBA into one level of a
// target pixel format.
//
// File: a 36-byte header (magic, compressed word, image type, pixel format, generate-at-load,
// level count, array length, flags; 32-bit little-endian words), then the payload: per level
// {slice bytes, width, height, depth, slice count} and each slice as {n, n bytes}. The payload
// is one zstd frame (level 9) for uncompressed colour formats, raw for everything else.

#include "core/runtime/assets/images/vorn.assets.cubecompile.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::assets::image {

inline constexpr u32 kImageFileHeaderBytes = 36;
inline constexpr u32 kImageMaxLevels = 32;
inline constexpr u32 kImageMaxSlices = 32;
// Flags word: the texels hold premultiplied alpha.
inline constexpr u32 kImagePremultiplied = 0x100;
inline constexpr int kImageZstdLevel = 9;

struct ImageSlice {
  const u8* data = nullptr;  // not owned
  u64 bytes = 0;
};

struct ImageLevel {
  u64 bytes = 0;  // one slice
  u32 width = 0;
  u32 height = 0;
  u32 depth = 0;
  ImageSlice slices[kImageMaxSlices];
  u32 slice_count = 0;
};

// The payload bytes of a level table as written (each level's record, each slice's count and
// bytes), before compression.
u64 image_payload_bytes(const ImageLevel* levels, u32 level_count);
// Appends one whole file to out (slice bytes copied). Levels beyond 32 and slices beyond 32
// per level are not written; the level count written is the one given, capped at 32. A table
// whose payload passes what the loader takes (render::kImageFileMaxPayload) is refused with a
// line and nothing appended: every file written loads.
bool write_image(vn::Array<u8>& out, u32 image_type, u32 format, u8 generate_mipmaps_at_load, u32 flags,
                 u32 array_length, const ImageLevel* levels, u32 level_count);
// Encodes a float cube (face count 6) or octahedral result (face count 1) into `format` level
// by level and writes it. On success *out is a new malloc block with the file.
bool write_cube_result(vn::Allocator* a, const CubeResult& result, u8 face_count, u32 format,
                       u8 generate_mipmaps_at_load, u32 flags, u8** out, u64* out_size);

float srgb_to_linear(float x);
float linear_to_srgb(float x);
// r, g, b times a, in place; no clamping.
void premultiply_float(float* rgba, u32 width, u32 height);
// Alpha unchanged; colour rounded to the nearest byte, through linear light when srgb is set.
void premultiply_rgba8(u8* rgba, u32 width, u32 height, bool srgb);
// Float RGBA into one level of `format`: block formats (BC, ASTC), rgba16Float, rgba32Float,
// rgba8Unorm and rgba8Unorm_srgb (values taken as already encoded). False for other formats
// and failed allocations; on success *out is a new malloc block of *out_size bytes.
bool encode_pixels(const float* rgba, u32 width, u32 height, u32 format, u8** out, u64* out_size);
// The formats encode_pixels writes.
bool can_encode_pixels(u32 format);

}  // namespace vorn::assets::image
