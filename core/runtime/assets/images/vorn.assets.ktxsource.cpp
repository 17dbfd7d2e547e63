// KTX 1 source reader of the image compiler.

#include "core/runtime/assets/images/vorn.assets.ktxsource.h"

#include <cstdlib>
#include <cstring>

#include "core/runtime/io/vorn.io.image.h"  // kImageMaxPixels
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::assets::image {

namespace {

constexpr u8 kKtxIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr u32 kKtxFileHeaderBytes = 64;
constexpr u32 kGlUnsignedByte = 0x1401, kGlByte = 0x1400, kGlShort = 0x1402, kGlUnsignedShort = 0x1403,
              kGlInt = 0x1404, kGlUnsignedInt = 0x1405, kGlFloat = 0x1406, kGlHalfFloat = 0x140B;
constexpr u32 kGlRgb = 0x1907, kGlRgba = 0x1908;

// A half as a float: exact for normal values, +0 for zeros and denormals, infinities and
// NaN kept.
float ktx_half_value(u16 h) {
  u32 sign = (u32)(h & 0x8000u) << 16, e = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
  u32 bits;
  if (e == 0) return 0.0f;
  if (e == 31)
    bits = sign | 0x7F800000u | (mantissa << 13);
  else
    bits = sign | ((e + 112) << 23) | (mantissa << 13);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

u32 ktx_le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

bool ktx_refuse(const char** error, const char* why) {
  if (error) *error = why;
  return false;
}

// Byte size of one element of a plain GL type; 0 for packed and unknown types.
i32 ktx_gl_type_bytes(i32 type) {
  switch ((u32)type) {
    case kGlUnsignedByte:
    case kGlByte: return 1;
    case kGlShort:
    case kGlUnsignedShort:
    case kGlHalfFloat: return 2;
    case kGlInt:
    case kGlUnsignedInt:
    case kGlFloat: return 4;
    default: return 0;
  }
}

struct KtxFormatRow {
  u32 gl_internal_format;
  render::PixelFormat format;
};

constexpr KtxFormatRow kKtxFormats[] = {
    {0x8058, render::PixelFormat::rgba8Unorm},         // RGBA8
    {0x8C43, render::PixelFormat::rgba8Unorm_srgb},    // SRGB8_ALPHA8
    {0x8F97, render::PixelFormat::rgba8Snorm},         // RGBA8_SNORM
    {0x805B, render::PixelFormat::rgba16Unorm},        // RGBA16
    {0x881A, render::PixelFormat::rgba16Float},        // RGBA16F
    {0x8814, render::PixelFormat::rgba32Float},        // RGBA32F
    {0x8C3A, render::PixelFormat::r11g11b10Float},     // R11F_G11F_B10F
    {0x8229, render::PixelFormat::r8Unorm},            // R8
    {0x822B, render::PixelFormat::rg8Unorm},           // RG8
    {0x822D, render::PixelFormat::r16Float},           // R16F
    {0x822F, render::PixelFormat::rg16Float},          // RG16F
    {0x822E, render::PixelFormat::r32Float},           // R32F
    {0x8230, render::PixelFormat::rg32Float},          // RG32F
    {0x83F1, render::PixelFormat::bc1_rgba},           // S3TC DXT1 RGBA
    {0x8C4D, render::PixelFormat::bc1_rgba_srgb},      // SRGB ALPHA DXT1
    {0x83F3, render::PixelFormat::bc3_rgba},           // S3TC DXT5
    {0x8C4F, render::PixelFormat::bc3_rgba_srgb},      // SRGB ALPHA DXT5
    {0x8DBB, render::PixelFormat::bc4_r},              // RED RGTC1
    {0x8DBD, render::PixelFormat::bc5_rg},             // RG RGTC2
    {0x8E8F, render::PixelFormat::bc6h_uf16},          // RGB BPTC unsigned float
    {0x8E8E, render::PixelFormat::bc6h_sf16},          // RGB BPTC signed float
    {0x8E8C, render::PixelFormat::bc7_rgba},           // RGBA BPTC unorm
    {0x8E8D, render::PixelFormat::bc7_rgba_srgb},      // SRGB ALPHA BPTC unorm
    {0x93B0, render::PixelFormat::astc4x4_rgba},       // RGBA ASTC 4x4
    {0x93D0, render::PixelFormat::astc4x4_rgba_srgb},  // SRGB8 ALPHA8 ASTC 4x4
    {0x93B4, render::PixelFormat::astc6x6_rgba},       // RGBA ASTC 6x6
    {0x93B7, render::PixelFormat::astc8x8_rgba},       // RGBA ASTC 8x8
};

}  // namespace

bool ktx_read(const u8* bytes, i64 size, KtxInfo& out, const char** error) {
  out = KtxInfo{};
  if (!bytes || size < (i64)kKtxFileHeaderBytes) return ktx_refuse(error, "shorter than a KTX header");
  if (memcmp(bytes, kKtxIdentifier, 12) != 0) return ktx_refuse(error, "not a KTX 1 identifier");
  u32 endianness = ktx_le32(bytes + 12);
  if (endianness != 0x04030201u) {
    return ktx_refuse(error, endianness == 0x01020304u ? "stored in big-endian byte order, which is not read"
                                                   : "the endianness word is neither byte order");
  }
  i32* words[12] = {&out.gl_type,         &out.gl_type_size,           &out.gl_format,   &out.gl_internal_format,
                    &out.gl_base_internal_format, &out.pixel_width,   &out.pixel_height, &out.pixel_depth,
                    &out.array_elements,  &out.faces,                  &out.mip_levels,  &out.key_value_bytes};
  for (int i = 0; i < 12; ++i) *words[i] = (i32)ktx_le32(bytes + 16 + 4 * i);

  if (out.gl_type_size != 1 && out.gl_type_size != 2 && out.gl_type_size != 4)
    return ktx_refuse(error, "the type size is not 1, 2 or 4");
  if (out.gl_type == 0 || out.gl_format == 0) {
    if (out.gl_type != 0 || out.gl_format != 0) return ktx_refuse(error, "only one of type and format is 0");
    if (out.gl_type_size != 1) return ktx_refuse(error, "a compressed file has a type size other than 1");
    out.compressed = 1;
  } else {
    i32 expected = ktx_gl_type_bytes(out.gl_type);
    if (expected != 0 && expected != out.gl_type_size) return ktx_refuse(error, "the type size does not match the type");
  }
  if (out.pixel_width <= 0) return ktx_refuse(error, "the width is 0");
  if (out.pixel_height < 0 || out.pixel_depth < 0 || out.array_elements < 0 || out.mip_levels < 0 ||
      out.key_value_bytes < 0)
    return ktx_refuse(error, "a negative size");
  if (out.pixel_height > 0) out.target = kKtxTexture2D, out.dimension = 2;
  if (out.pixel_depth > 0) out.target = kKtxTexture3D, out.dimension = 3;
  if (out.faces == 6 && out.dimension == 2)
    out.target = kKtxCubeMap;
  else if (out.faces != 1)
    return ktx_refuse(error, "a face count other than 1, or 6 on a 2D texture");

  u32 level_count;
  if (out.mip_levels == 0) {
    out.generate_mips = 1;
    out.mip_levels = 1;
    level_count = 1;
  } else {
    level_count = out.mip_levels < (i32)kKtxMaxLevels ? (u32)out.mip_levels : kKtxMaxLevels;
  }

  u32 layers = out.array_elements > 0 ? (u32)out.array_elements * (u32)out.faces : (u32)out.faces;
  if (out.array_elements > 0 && layers > kKtxMaxSlices) return ktx_refuse(error, "more than 32 array layers");

  u64 at = kKtxFileHeaderBytes;
  if ((u64)out.key_value_bytes > (u64)size - at) return ktx_refuse(error, "the key and value data run past the end");
  at += (u64)out.key_value_bytes;
  for (u32 m = 0; m < level_count; ++m) {
    if ((u64)size - at < 4) return ktx_refuse(error, "truncated before a level size");
    u32 image_size = ktx_le32(bytes + at);
    at += 4;
    if (image_size > 0x7FFFFFFCu) return ktx_refuse(error, "a level size out of range");
    u64 padded = ((u64)image_size + 3) & ~3ull;
    KtxLevel& level = out.levels[m];
    level.image_size = (i32)image_size;
    level.width = (u32)out.pixel_width >> m ? (u32)out.pixel_width >> m : 1;
    level.height = (u32)out.pixel_height >> m ? (u32)out.pixel_height >> m : 1;
    level.depth = (u32)out.pixel_depth >> m ? (u32)out.pixel_depth >> m : 1;
    if (out.array_elements > 0) {
      // One block of all layers; each layer is an equal share of it.
      if (padded > (u64)size - at) return ktx_refuse(error, "a level runs past the end of the file");
      if (image_size % layers != 0) return ktx_refuse(error, "a layered level does not split into equal layers");
      u32 share = image_size / layers;
      for (u32 s = 0; s < layers; ++s) level.slices[s] = {bytes + at + (u64)s * share, share};
      level.slice_count = layers;
      at += padded;
    } else {
      for (i32 f = 0; f < out.faces; ++f) {
        if (padded > (u64)size - at) return ktx_refuse(error, "a face runs past the end of the file");
        level.slices[f] = {bytes + at, (u32)padded};
        at += padded;
      }
      level.slice_count = (u32)out.faces;
    }
    out.level_count = (i32)(m + 1);
  }
  return true;
}

u32 ktx_pixel_format(const KtxInfo& info) {
  for (const KtxFormatRow& row : kKtxFormats)
    if ((u32)info.gl_internal_format == row.gl_internal_format) return (u32)row.format;
  // Unsized RGBA of bytes.
  if ((u32)info.gl_internal_format == kGlRgba && (u32)info.gl_type == kGlUnsignedByte)
    return (u32)render::PixelFormat::rgba8Unorm;
  return 0;
}

float* ktx_face_to_float(const u8* face, i32 byte_count, u32 width, u32 height, i32 gl_type, i32 gl_format) {
  if (!face || byte_count < 0 || width == 0 || height == 0) return nullptr;
  u32 components = (u32)gl_format == kGlRgba ? 4 : ((u32)gl_format == kGlRgb ? 3 : 0);
  u32 element = (u32)gl_type == kGlUnsignedByte ? 1 : ((u32)gl_type == kGlHalfFloat ? 2 : ((u32)gl_type == kGlFloat ? 4 : 0));
  if (!components || !element) return nullptr;
  u64 n = (u64)width * height;
  if (n > io::kImageMaxPixels || n * components * element > (u64)byte_count) return nullptr;
  float* out = (float*)malloc(n * 16);
  if (!out) return nullptr;
  for (u64 i = 0; i < n; ++i) {
    float* p = out + 4 * i;
    p[3] = 1.0f;
    for (u32 c = 0; c < components; ++c) {
      const u8* e = face + (i * components + c) * element;
      if (element == 1) {
        p[c] = *e * 0.003921569f;
      } else if (element == 2) {
        u16 h = (u16)(e[0] | e[1] << 8);
        p[c] = ktx_half_value(h);
      } else {
        memcpy(&p[c], e, 4);
      }
    }
  }
  return out;
}

}  // namespace vorn::assets::image
