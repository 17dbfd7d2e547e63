#pragma once

// The image compiler: one image asset (packed channels, six cube faces, an array, a KTX
// pass-through, a single image with an optional mip chain, a cube from one image, or a
// filtered convolution) into the bytes of one engine image file (vorn.assets.imagefile.h).
// Beside it the mip-chain builder with cut-out coverage, the block compression of image
// levels (BC1 to BC7, ASTC) and the small pixel-format helpers of the image pipeline. BC1 to BC5 go through libsquish, BC6H and BC7 through our own
// codecs (vorn.image.bptc.h), ASTC through the ASTC encoder; the work is spread over the
// task workers.

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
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

// ---- Mip chains

struct ImageLevel;

enum MipsFilter : u8 { kMipsColor = 0, kMipsNormal = 1, kMipsData = 2, kMipsCutout = 3 };
// "color" for every value but 1 to 3.
const char* mips_filter_name(u32 filter);

// Fills levels 1 and up of the table from 8-bit level 0 (1, 2 or 4 channels); each level
// made is a malloc buffer appended to `buffers` (at most 32), which the caller frees.
// Returns the level count, level 0 included.
u32 build_mips(const u8* pixels, u32 width, u32 height, u32 channels, u32 filter, float cutout, bool srgb,
               ImageLevel* levels, u8** buffers, u32* buffer_count);
// One 2x2 box step (malloc buffer of target width × height × channels bytes, or null).
u8* downsample_2x2(const u8* source, u32 width, u32 height, u32 target_width, u32 target_height, u32 channels,
                   u32 filter, bool srgb);
// Share of RGBA8 pixels whose alpha / 255 is above the threshold; 0 for an empty image.
float alpha_coverage(const u8* rgba, u32 width, u32 height, float threshold);
// Rescales alpha so the share above the threshold comes near the target.
void scale_alpha_to_coverage(u8* rgba, u32 width, u32 height, float threshold, float coverage);

// ---- The compiler

enum SourceLayout : u8 { kSourceAuto = 0, kSourceLatlong, kSourceCrossH, kSourceCrossV, kSourceStripH,
                         kSourceStripV, kSourceOctant };
enum ConvolutionType : i32 { kConvolutionNone = 0, kConvolutionIrradiance = 1, kConvolutionRadiance = 2 };
enum LightingModel : u8 { kPhong = 0, kPhongBrdf = 1, kBlinn = 2, kBlinnBrdf = 3 };

inline constexpr u32 kPremultiplyNone = vorn::core::id32("none");
inline constexpr u32 kPremultiplyKeep = vorn::core::id32("keep");
inline constexpr u32 kPremultiplyConvert = vorn::core::id32("convert");
inline constexpr u32 kMaxArraySlices = 32;

struct ImageSource {
  const char* path = nullptr;  // null: the bytes are in memory
  const u8* data = nullptr;
  u64 size = 0;
  u8 read[4] = {};   // source channel of each pack channel
  u8 write[4] = {};  // output channel of each pack channel
  u8 channel_count = 0;
  u8 srgb = 0;
};

struct ConvolutionSettings {
  i32 type = kConvolutionNone;
  i32 face_size = 0;
  i32 mip_count = 0;
  u8 lighting_model = kPhongBrdf;
  u8 gloss_scale = 10;
  u8 gloss_bias = 1;
  u8 exclude_base = 0;
  u8 octahedral = 0;
};

struct ImageSettings {
  const ImageSource* sources = nullptr;
  u32 source_count = 0;
  u32 format = (u32)render::PixelFormat::rgba8Unorm;
  u8 generate_mipmaps_at_load = 0;
  u8 generate_mips = 0;
  u8 generate_mips_filter = kMipsColor;
  float generate_mips_cutout = 0.5f;
  u8 force_ldr = 0;
  u8 is_cube = 0;
  u8 is_array = 0;
  u32 premultiply = kPremultiplyNone;
  u8 cube_from_2d = 0;
  u8 source_layout = kSourceAuto;
  i32 cube_face_size = 0;
  u8 pack = 0;
  float fill[4] = {0, 0, 0, 1};
  u32 pack_size[2] = {0, 0};
  ConvolutionSettings convolution;
};

// 0x100 for "keep" and "convert", else 0.
u32 premultiply_flags(const ImageSettings& settings);
// The premultiply rules; false after logging the reason.
bool check_premultiply(const ImageSettings& settings);
// Source layout to the layout code of the cube-map module (octant 8; above 6 gives 0).
u8 cube_layout_code(u32 layout);
// One engine image file: on success *out is a new malloc block of *out_size bytes. `a` backs
// the output array and the cube-map work. Every refusal logs its reason.
bool compile(vn::Allocator* a, const ImageSettings& settings, u8** out, u64* out_size);
// RGBA floats (malloc) of an EXR, Radiance HDR or 8-bit file (8-bit colour taken to linear
// light with gamma 2.2), cut to `wanted` channels when 1 to 3; null when it does not decode.
float* load_float_pixels(const u8* bytes, u64 size, u32* width, u32* height, u32* channels, i32 wanted);

}  // namespace vorn::assets::image
