#pragma once

// Image files outside the asset pipeline: PNG, Radiance HDR, OpenEXR and KTX 1.1 written
// from pixel buffers, and every format the decoders know read into pixel buffers.
// A pixel buffer is tightly packed rows (top row first) of width × components elements.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::io {

// Pixel types (element sizes 1, 2 and 4 bytes).
inline constexpr u32 kPixelUnorm8 = vorn::core::id32("unorm8");
inline constexpr u32 kPixelFloat16 = vorn::core::id32("float16");
inline constexpr u32 kPixelFloat32 = vorn::core::id32("float32");

// Encoding formats.
inline constexpr u32 kImagePng = vorn::core::id32("png");
inline constexpr u32 kImageHdr = vorn::core::id32("hdr");
inline constexpr u32 kImageExr = vorn::core::id32("exr");
inline constexpr u32 kImageKtx = vorn::core::id32("ktx");

// Largest picture the decoders accept, in pixels, and the default decode cap: the decoded
// bytes (width x height x channels x bytes a channel) of every format read, and what the
// decoders of the stb formats hold at once while decoding (a JPEG past it is refused from its
// frame header; any other decode fails at the allocation that would pass it).
inline constexpr u64 kImageMaxPixels = 1ull << 28;
inline constexpr u64 kImageMaxDecodedBytes = 1ull << 30;

// The decode cap (process-wide; kImageMaxDecodedBytes until set).
u64 image_decode_limit();
void image_set_decode_limit(u64 bytes);
// The most bytes the stb decoders held at once in this thread's last image_decode or
// image_load (0 when it did not reach them).
u64 image_decode_peak();

// Owned pixels (free with free) or null. KTX files give their level 0 as stored; other
// formats give 4 components, 8-bit or (for high-dynamic-range data) 32-bit float.
void* image_decode(const void* data, i64 length, i32* width, i32* height, i32* components, u32* pixel_type,
                   u64* byte_size);
// Owned file bytes (free with free) or null.
void* image_encode(u32 format, const void* pixels, i32 width, i32 height, i32 components, u32 pixel_type,
                   u64* byte_size);
// A PNG file from 8-bit pixels, or with hdr a Radiance HDR file from 32-bit floats.
bool image_save(const char* path, const void* pixels, i32 width, i32 height, i32 components, bool hdr);

// One KTX 1.1 file of one level appended to out.
bool ktx_write(const void* pixels, i32 width, i32 height, i32 depth, i32 components, u32 pixel_type,
               vn::Array<u8>& out);
// Owned KTX file bytes (free with free) or null.
void* ktx_encode(const void* pixels, i32 width, i32 height, i32 depth, i32 components, u32 pixel_type,
                 u64* byte_size);
bool image_save_ktx(const char* path, const void* pixels, i32 width, i32 height, i32 depth, i32 components,
                    bool is_float);

// Resizes 8-bit sRGB RGBA pixels (alpha straight, edges clamped).
bool image_resize_rgba8(const u8* source, i32 source_width, i32 source_height, u8* target, i32 target_width,
                        i32 target_height);

// Whether the first bytes of a file (at least kImageHeadBytes of it, or all of a shorter one)
// begin a format image_decode reads: the KTX or OpenEXR identifier, or the signature (a TGA's
// header fields) that the stb decoders test before they decode.
inline constexpr i64 kImageHeadBytes = 128;
bool image_head_known(const void* head, i64 length);
// Header probe of a file the stb decoders know: false when the format is not recognised.
bool image_info(const void* data, i64 length, i32* width, i32* height, i32* components);
// Owned pixels (free with free) or null, decoded by the stb decoders with wanted components
// (0 keeps the stored count): 32-bit floats for high-dynamic-range files, else 8-bit.
void* image_load(const void* data, i64 length, i32 wanted, i32* width, i32* height, i32* components, bool* is_float,
                 u64* byte_size);
// The last decoder failure text of this thread (our refusals first: sizes past the decode cap),
// or null.
const char* image_failure_reason();
// Resizes 8-bit sRGB pixels of 1 to 4 components (the fourth is straight alpha), edges clamped.
bool image_resize_u8(const u8* source, i32 source_width, i32 source_height, u8* target, i32 target_width,
                     i32 target_height, i32 components);
// Resizes RGBA 32-bit float pixels, each channel on its own (no alpha weighting), linear,
// edges clamped.
bool image_resize_rgba32f(const float* source, i32 source_width, i32 source_height, float* target, i32 target_width,
                          i32 target_height);
// Element conversions over count elements.
void pixels_to_float(const void* pixels, u32 pixel_type, u64 count, float* out);
void pixels_to_unorm8(const void* pixels, u32 pixel_type, u64 count, u8* out);
float half_to_float(u16 half);

}  // namespace vorn::io
