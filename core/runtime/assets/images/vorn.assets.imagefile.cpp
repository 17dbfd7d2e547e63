// The engine image file writers and the pixel kernels of the image compiler.

#include "core/runtime/assets/images/vorn.assets.imagefile.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::assets::image {

namespace {

using render::PixelFormat;

void put_le32(vn::Array<u8>& out, u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  vn::array::append(out, b, 4);
}

u8 unorm8_truncated_from(float v) {
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  if (!(v == v)) v = 0.0f;
  return (u8)(v * 255.0f);
}

// A malloc copy of an array's bytes (a NUL is appended first and dropped from the count).
bool hand_out_image_file(vn::Array<u8>& bytes, u8** out, u64* out_size) {
  vn::array::push(bytes, (u8)0);
  if (bytes.count == 0) return false;
  bytes.count -= 1;
  u8* block = (u8*)malloc(bytes.count ? bytes.count : 1);
  if (!block) return false;
  if (bytes.count) memcpy(block, bytes.items, bytes.count);
  *out = block;
  *out_size = bytes.count;
  return true;
}

}  // namespace

u64 image_payload_bytes(const ImageLevel* levels, u32 level_count) {
  if (level_count > kImageMaxLevels) level_count = kImageMaxLevels;
  u64 n = 0;
  for (u32 m = 0; m < level_count; ++m) {
    const ImageLevel& level = levels[m];
    const u32 slices = level.slice_count < kImageMaxSlices ? level.slice_count : kImageMaxSlices;
    n += 20;
    for (u32 s = 0; s < slices; ++s) n += 4 + level.slices[s].bytes;  // each below 2^32
  }
  return n;
}

bool write_image(vn::Array<u8>& out, u32 image_type, u32 format, u8 generate_mipmaps_at_load, u32 flags,
                 u32 array_length, const ImageLevel* levels, u32 level_count) {
  if (level_count > kImageMaxLevels) level_count = kImageMaxLevels;
  const u64 payload = image_payload_bytes(levels, level_count);
  if (payload > render::kImageFileMaxPayload) {
    spdlog::error("vorn / assets / image / the levels take {} bytes, more than the {} an image file may hold to load\n",
                  payload, render::kImageFileMaxPayload);
    return false;
  }
  vn::Array<u8> raw(out.allocator);
  for (u32 m = 0; m < level_count; ++m) {
    const ImageLevel& level = levels[m];
    u32 slices = level.slice_count < kImageMaxSlices ? level.slice_count : kImageMaxSlices;
    put_le32(raw, (u32)level.bytes);
    put_le32(raw, level.width);
    put_le32(raw, level.height);
    put_le32(raw, level.depth);
    put_le32(raw, slices);
    for (u32 s = 0; s < slices; ++s) {
      put_le32(raw, (u32)level.slices[s].bytes);
      if (level.slices[s].bytes) vn::array::append(raw, level.slices[s].data, level.slices[s].bytes);
    }
  }
  vn::Array<u8> packed(out.allocator);
  bool compressed = false;
  if (is_uncompressed_color_format(format)) {
    if (io::zstd_compress(raw.items, raw.count, packed, kImageZstdLevel) == 0)
      compressed = true;
    else
      spdlog::error("vorn / assets / image / compressing the image data failed, storing it uncompressed\n");
  }
  static const char kMagic[8] = {'V', 'O', 'R', 'N', 'I', 'M', 'A', 'G'};
  vn::array::append(out, (const u8*)kMagic, 8);
  put_le32(out, compressed ? 1 : 0);
  put_le32(out, image_type);
  put_le32(out, format);
  put_le32(out, generate_mipmaps_at_load ? 1 : 0);
  put_le32(out, level_count);
  put_le32(out, array_length);
  put_le32(out, flags);
  if (compressed) {
    vn::array::append(out, packed.items, packed.count);
    spdlog::debug("vorn / assets / image / stored {} bytes of image data as {}\n", raw.count, packed.count);
  } else {
    vn::array::append(out, raw.items, raw.count);
  }
  return true;
}

bool write_cube_result(vn::Allocator* a, const CubeResult& result, u8 face_count, u32 format,
                       u8 generate_mipmaps_at_load, u32 flags, u8** out, u64* out_size) {
  *out = nullptr;
  *out_size = 0;
  if (!result.data || result.level_count == 0 || result.level_count > 16 || (face_count != 6 && face_count != 1))
    return false;
  ImageLevel levels[16];
  u8* buffers[16 * 6] = {};
  u32 buffer_count = 0;
  bool ok = true;
  for (u32 m = 0; m < result.level_count && ok; ++m) {
    u32 edge = result.face_size >> m;
    if (result.level_sizes[m]) edge = result.level_sizes[m];
    if (edge == 0) edge = 1;
    ImageLevel& level = levels[m];
    level.width = level.height = edge;
    level.depth = 1;
    level.slice_count = face_count;
    for (u32 f = 0; f < face_count; ++f) {
      u64 offset = result.offsets[f * 16 + m];
      if (offset + (u64)edge * edge * 16 > result.byte_size) {
        ok = false;
        break;
      }
      u8* encoded = nullptr;
      u64 size = 0;
      if (!encode_pixels((const float*)(result.data + offset), edge, edge, format, &encoded, &size)) {
        free(encoded);
        ok = false;
        break;
      }
      buffers[buffer_count++] = encoded;
      level.slices[f] = {encoded, size};
      level.bytes = size;
    }
  }
  if (ok) {
    vn::Array<u8> bytes(a);
    ok = write_image(bytes, face_count == 6 ? (u32)render::ImageType::imageCube : (u32)render::ImageType::image2D,
                     format, generate_mipmaps_at_load, flags, 1, levels, result.level_count) &&
         hand_out_image_file(bytes, out, out_size);
  }
  for (u32 i = 0; i < buffer_count; ++i) free(buffers[i]);
  return ok;
}

// ---- Pixel kernels

float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

float linear_to_srgb(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f; }

void premultiply_float(float* rgba, u32 width, u32 height) {
  u64 n = (u64)width * height;
  for (u64 i = 0; i < n; ++i) {
    float* p = rgba + 4 * i;
    p[0] *= p[3];
    p[1] *= p[3];
    p[2] *= p[3];
  }
}

void premultiply_rgba8(u8* rgba, u32 width, u32 height, bool srgb) {
  u64 n = (u64)width * height;
  for (u64 i = 0; i < n; ++i) {
    u8* p = rgba + 4 * i;
    float alpha = p[3] / 255.0f;
    for (int c = 0; c < 3; ++c) {
      float v;
      if (srgb) {
        v = linear_to_srgb(alpha * srgb_to_linear(p[c] / 255.0f));
        if (v < 0.0f) v = 0.0f;
      } else {
        v = (p[c] / 255.0f) * alpha;
      }
      p[c] = (u8)std::floor(255.0f * (v < 1.0f ? v : 1.0f) + 0.5f);
    }
  }
}

bool can_encode_pixels(u32 format) {
  return (format >= (u32)PixelFormat::bc1_rgba && format <= (u32)PixelFormat::astc4x4_hdr) ||
         format == (u32)PixelFormat::rgba16Float || format == (u32)PixelFormat::rgba32Float ||
         format == (u32)PixelFormat::rgba8Unorm || format == (u32)PixelFormat::rgba8Unorm_srgb;
}

bool encode_pixels(const float* rgba, u32 width, u32 height, u32 format, u8** out, u64* out_size) {
  *out = nullptr;
  *out_size = 0;
  if (!rgba || width == 0 || height == 0 || !can_encode_pixels(format)) return false;
  u64 n = (u64)width * height;
  u32 edge = 0, block_bytes = 0;
  if (block_shape(format, &edge, &block_bytes)) {
    u64 size = compressed_size(format, width, height);
    u8* blocks = (u8*)malloc(size);
    if (!blocks) return false;
    bool is_bc6h = format == kBc6hUf16 || format == kBc6hSf16;
    bool ok;
    if (format == kAstc4x4Hdr) {
      ok = compress_astc(blocks, rgba, width, height, format, true);
    } else if (is_bc6h) {
      float* rgb = (float*)malloc(n * 12);
      ok = rgb != nullptr;
      if (ok) {
        for (u64 i = 0; i < n; ++i) memcpy(rgb + 3 * i, rgba + 4 * i, 12);
        ok = compress_bc(blocks, rgb, width, height, format, true);
      }
      free(rgb);
    } else {
      // The BC codecs read one byte per channel they keep: R for BC4, RG for BC5.
      u32 channels = format == kBc4R ? 1 : (format == kBc5Rg ? 2 : 4);
      u8* bytes = (u8*)malloc(n * channels);
      ok = bytes != nullptr;
      if (ok) {
        for (u64 i = 0; i < n; ++i)
          for (u32 c = 0; c < channels; ++c) bytes[channels * i + c] = unorm8_truncated_from(rgba[4 * i + c]);
        ok = format >= kAstc4x4Rgba ? compress_astc(blocks, bytes, width, height, format, false)
                                    : compress_bc(blocks, bytes, width, height, format, false);
      }
      free(bytes);
    }
    if (!ok) {
      free(blocks);
      return false;
    }
    *out = blocks;
    *out_size = size;
    return true;
  }
  u64 size = n * (format == (u32)PixelFormat::rgba16Float ? 8 : format == (u32)PixelFormat::rgba32Float ? 16 : 4);
  u8* bytes = (u8*)malloc(size);
  if (!bytes) return false;
  if (format == (u32)PixelFormat::rgba16Float) {
    for (u64 i = 0; i < 4 * n; ++i) {
      u16 h = float_to_half(rgba[i]);
      memcpy(bytes + 2 * i, &h, 2);
    }
  } else if (format == (u32)PixelFormat::rgba32Float) {
    memcpy(bytes, rgba, size);
  } else {
    for (u64 i = 0; i < 4 * n; ++i) bytes[i] = unorm8_truncated_from(rgba[i]);
  }
  *out = bytes;
  *out_size = size;
  return true;
}

}  // namespace vorn::assets::image
