// Block compression of one image level. BC work is one task item per block row: each item
// gathers a block's 16 pixels (edge pixels repeated past the right and bottom) into a stack
// copy and encodes it straight into the output. ASTC runs one encoder call per worker.

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"

#include <astcenc.h>
#include <spdlog/spdlog.h>
#include <squish.h>

#include <algorithm>
#include <cstring>

#include "core/runtime/assets/images/vorn.image.bptc.h"
#include "core/runtime/core/vorn.tasks.h"

namespace vorn::assets::image {

namespace {

enum class Codec { none, bc1, bc3, bc4, bc5, bc6h_unsigned, bc6h_signed, bc7 };

Codec codec_of(u32 format) {
  switch (format) {
    case kBc1Rgba:
    case kBc1RgbaSrgb: return Codec::bc1;
    case kBc3Rgba:
    case kBc3RgbaSrgb: return Codec::bc3;
    case kBc4R: return Codec::bc4;
    case kBc5Rg: return Codec::bc5;
    case kBc6hUf16: return Codec::bc6h_unsigned;
    case kBc6hSf16: return Codec::bc6h_signed;
    case kBc7Rgba:
    case kBc7RgbaSrgb: return Codec::bc7;
    default: return Codec::none;
  }
}

struct BcJob {
  u8* output;
  const u8* source;
  u32 width;
  u32 height;
  u32 blocks_per_row;
  u32 block_bytes;
  Codec codec;
};

// Source pixel bytes of a codec.
u32 source_pixel_bytes(Codec codec) {
  switch (codec) {
    case Codec::bc4: return 1;
    case Codec::bc5: return 2;
    case Codec::bc6h_unsigned:
    case Codec::bc6h_signed: return 12;
    default: return 4;
  }
}

void encode_block(const BcJob& job, u32 bx, u32 by, u8* out) {
  u32 pixel_bytes = source_pixel_bytes(job.codec);
  u8 pixels[16 * 12];
  for (u32 m = 0; m < 4; ++m)
    for (u32 k = 0; k < 4; ++k) {
      u64 x = std::min(4 * bx + k, job.width - 1), y = std::min(4 * by + m, job.height - 1);
      memcpy(pixels + (4 * m + k) * pixel_bytes, job.source + (y * job.width + x) * pixel_bytes, pixel_bytes);
    }
  switch (job.codec) {
    case Codec::bc1: squish::Compress(pixels, out, squish::kDxt1); return;
    case Codec::bc3: squish::Compress(pixels, out, squish::kDxt5); return;
    case Codec::bc4: {
      // The encoder reads the one channel from red of RGBA pixels.
      u8 rgba[64] = {};
      for (int i = 0; i < 16; ++i) rgba[4 * i] = pixels[i], rgba[4 * i + 3] = 255;
      squish::Compress(rgba, out, squish::kBc4);
      return;
    }
    case Codec::bc5: {
      u8 rgba[64] = {};
      for (int i = 0; i < 16; ++i) rgba[4 * i] = pixels[2 * i], rgba[4 * i + 1] = pixels[2 * i + 1], rgba[4 * i + 3] = 255;
      squish::Compress(rgba, out, squish::kBc5);
      return;
    }
    case Codec::bc6h_unsigned:
    case Codec::bc6h_signed: {
      u16 halves[48];
      for (int i = 0; i < 48; ++i) {
        float v;
        memcpy(&v, pixels + 4 * i, 4);
        halves[i] = float_to_half(v);
      }
      vorn::image::bptc::encode_bc6h(halves, job.codec == Codec::bc6h_signed, out);
      return;
    }
    case Codec::bc7: vorn::image::bptc::encode_bc7(pixels, out); return;
    case Codec::none: return;
  }
}

void bc_rows(u32 start, u32 end, u32, void* user) {
  const BcJob& job = *(const BcJob*)user;
  for (u32 by = start; by < end; ++by)
    for (u32 bx = 0; bx < job.blocks_per_row; ++bx)
      encode_block(job, bx, by, job.output + ((u64)by * job.blocks_per_row + bx) * job.block_bytes);
}

// Runs count items on the task workers, or here when no scheduler is running.
void run_items(vorn::tasks::JobFn fn, u32 count, void* user) {
  if (count == 0) return;
  if (vorn::tasks::initialized())
    vorn::tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

struct AstcJob {
  astcenc_context* context;
  astcenc_image* image;
  astcenc_swizzle swizzle;
  u8* output;
  size_t output_size;
  astcenc_error errors[64];
};

void astc_items(u32 start, u32 end, u32, void* user) {
  AstcJob& job = *(AstcJob*)user;
  for (u32 t = start; t < end; ++t)
    job.errors[t] = astcenc_compress_image(job.context, job.image, &job.swizzle, job.output, job.output_size, t);
}

}  // namespace

bool block_shape(u32 format, u32* edge, u32* bytes) {
  if (format < kBc1Rgba || format > kAstc4x4Hdr) return false;
  return render::pixel_format_block(format, edge, bytes);
}

u64 compressed_size(u32 format, u32 width, u32 height) {
  u32 edge, bytes;
  if (!block_shape(format, &edge, &bytes)) return 0;
  return (u64)((width + edge - 1) / edge) * ((height + edge - 1) / edge) * bytes;
}

bool compress_bc(void* output, const void* source, u32 width, u32 height, u32 format, bool float_data) {
  Codec codec = codec_of(format);
  if (codec == Codec::none) {
    spdlog::error("vorn / assets / image / format {} is not a BC format\n", format);
    return false;
  }
  bool wants_float = codec == Codec::bc6h_unsigned || codec == Codec::bc6h_signed;
  if (wants_float != float_data) {
    spdlog::error("vorn / assets / image / format {} needs {} source pixels\n", format,
                  wants_float ? "32-bit float" : "8-bit");
    return false;
  }
  if (!output || !source || width == 0 || height == 0) {
    spdlog::error("vorn / assets / image / nothing to compress ({}x{})\n", width, height);
    return false;
  }
  u32 edge, bytes;
  block_shape(format, &edge, &bytes);
  BcJob job{(u8*)output, (const u8*)source, width, height, (width + 3) / 4, bytes, codec};
  run_items(bc_rows, (height + 3) / 4, &job);
  return true;
}

bool compress_astc(void* output, const void* source, u32 width, u32 height, u32 format, bool float_data) {
  if (format < kAstc4x4Rgba || format > kAstc4x4Hdr) {
    spdlog::error("vorn / assets / image / format {} is not an ASTC format\n", format);
    return false;
  }
  if (!output || !source || width == 0 || height == 0) {
    spdlog::error("vorn / assets / image / nothing to compress ({}x{})\n", width, height);
    return false;
  }
  astcenc_profile profile = format == kAstc4x4RgbaSrgb ? ASTCENC_PRF_LDR_SRGB
                            : format == kAstc4x4Hdr    ? ASTCENC_PRF_HDR
                                                       : ASTCENC_PRF_LDR;
  u32 edge, bytes;
  block_shape(format, &edge, &bytes);
  astcenc_config config;
  astcenc_error status = astcenc_config_init(profile, edge, edge, 1, ASTCENC_PRE_MEDIUM, 0, &config);
  if (status != ASTCENC_SUCCESS) {
    spdlog::error("vorn / assets / image / ASTC configuration refused: {}\n", astcenc_get_error_string(status));
    return false;
  }
  u32 threads = vorn::tasks::initialized() ? vorn::tasks::thread_count() : 1;
  threads = std::clamp(threads, 1u, 64u);
  astcenc_context* context = nullptr;
  status = astcenc_context_alloc(&config, threads, &context);
  if (status != ASTCENC_SUCCESS) {
    spdlog::error("vorn / assets / image / ASTC context refused: {}\n", astcenc_get_error_string(status));
    return false;
  }
  void* slice = const_cast<void*>(source);
  astcenc_image image{width, height, 1, float_data ? ASTCENC_TYPE_F32 : ASTCENC_TYPE_U8, &slice};
  AstcJob job{context, &image, {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A}, (u8*)output,
              (size_t)compressed_size(format, width, height), {}};
  run_items(astc_items, threads, &job);
  astcenc_context_free(context);
  for (u32 t = 0; t < threads; ++t) {
    if (job.errors[t] != ASTCENC_SUCCESS) {
      spdlog::error("vorn / assets / image / ASTC compression refused: {}\n", astcenc_get_error_string(job.errors[t]));
      return false;
    }
  }
  return true;
}

u16 float_to_half(float value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  u16 sign = (u16)((bits >> 16) & 0x8000u);
  u32 e = (bits >> 23) & 0xFFu;
  if (e <= 112) return sign;
  if (e >= 143) return (u16)(sign | 0x7C00u);
  return (u16)(sign | ((e - 112) << 10) | ((bits & 0x7FFFFFu) >> 13));
}

bool is_uncompressed_color_format(u32 format) { return (format >= 1 && format <= 16) || (format >= 37 && format <= 56); }

}  // namespace vorn::assets::image
