// The image compiler: selects one path by the settings (pack, six cube faces, array, KTX
// pass-through, single image, cube from one image, convolution over six faces or a KTX cube)
// and ends every path in the engine image file writer. Decoded samples are only ever stored
// under a format with their own layout: other formats are converted, or the compile is
// refused with a message.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/assets/images/vorn.assets.cubecompile.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"

namespace vorn::assets::image {

namespace {

using render::ImageType;
using render::PixelFormat;

template <typename... Args>
bool compile_refuse(fmt::format_string<Args...> text, Args&&... args) {
  spdlog::error(text, std::forward<Args>(args)...);
  return false;
}

// Why the last decode of this thread failed.
const char* decode_failure() {
  const char* why = io::image_failure_reason();
  return why && why[0] ? why : "no decoder reads it";
}

const char* compile_format_name(u32 format) {
  const char* name = render::pixel_format_name(format);
  return name ? name : "invalid";
}

// A source's bytes: read from its path (owned) or its memory.
struct ImageSourceBytes {
  u8* owned = nullptr;
  const u8* bytes = nullptr;
  u64 size = 0;
  ~ImageSourceBytes() { free(owned); }
};

// A file is read within the image source cap: one past it, or grown past it since a look at its
// size, is refused with no more than the cap and one byte read.
bool read_image_source(const ImageSource& source, u32 index, ImageSourceBytes& out) {
  if (source.path) {
    std::string why;
    out.owned = read_source(SourceKind::image, source.path, &out.size, &why);
    out.bytes = out.owned;
    if (!out.owned) return compile_refuse("vorn / assets / image / source {}: {}\n", index, why);
  } else {
    out.bytes = source.data;
    out.size = source.size;
    if (!out.bytes || out.size == 0) return compile_refuse("vorn / assets / image / source {} has no bytes\n", index);
  }
  return true;
}

const char* image_source_name(const ImageSource& source) { return source.path ? source.path : "(memory)"; }

bool source_is_exr(const u8* bytes, u64 size) {
  return size >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F && bytes[2] == 0x31 && bytes[3] == 0x01;
}

bool source_is_radiance_hdr(const u8* bytes, u64 size) {
  return (size >= 11 && memcmp(bytes, "#?RADIANCE\n", 11) == 0) || (size >= 7 && memcmp(bytes, "#?RGBE\n", 7) == 0);
}

bool path_ends_in_ktx(const char* path) {
  if (!path) return false;
  u64 n = strlen(path);
  if (n < 4) return false;
  const char* end = path + n - 4;
  return end[0] == '.' && tolower((u8)end[1]) == 'k' && tolower((u8)end[2]) == 't' && tolower((u8)end[3]) == 'x';
}

// A KTX source: a path ending in ".ktx" (any case), or bytes in memory with the identifier.
bool is_ktx_source(const ImageSource& source) {
  if (source.path) return path_ends_in_ktx(source.path);
  static const u8 kId[4] = {0xAB, 0x4B, 0x54, 0x58};
  return source.data && source.size >= 4 && memcmp(source.data, kId, 4) == 0;
}

// Keeps the first `keep` of four channels of n pixels, packed in place.
void keep_first_channels(void* pixels, u64 n, u32 element, u32 keep) {
  u8* p = (u8*)pixels;
  for (u64 i = 0; i < n; ++i) memmove(p + i * keep * element, p + i * 4 * element, (u64)keep * element);
}

// 8-bit pixels (malloc) with `wanted` channels (0: the file's), or null.
u8* decode_unorm8(const u8* bytes, u64 size, i32 wanted, u32* width, u32* height, u32* channels) {
  if (source_is_exr(bytes, size)) {
    u32 w = 0, h = 0, c = 0;
    float* f = load_float_pixels(bytes, size, &w, &h, &c, wanted);
    if (!f) return nullptr;
    u64 count = (u64)w * h * c;
    u8* out = (u8*)malloc(count);
    if (out) io::pixels_to_unorm8(f, io::kPixelFloat32, count, out);
    free(f);
    *width = w, *height = h, *channels = c;
    return out;
  }
  i32 w = 0, h = 0, c = 0;
  bool is_float = false;
  u64 byte_size = 0;
  // The decoder turns a request for 1 or 2 channels into grey (and alpha); the first
  // channels of RGBA are wanted instead.
  void* pixels = io::image_load(bytes, (i64)size, wanted > 0 ? 4 : 0, &w, &h, &c, &is_float, &byte_size);
  if (!pixels) return nullptr;
  u32 e = wanted > 0 ? (u32)wanted : (u32)c;
  if (wanted > 0 && wanted < 4) keep_first_channels(pixels, (u64)w * h, is_float ? 4 : 1, (u32)wanted);
  if (is_float) {
    u64 count = (u64)w * h * e;
    u8* out = (u8*)malloc(count);
    if (out) io::pixels_to_unorm8(pixels, io::kPixelFloat32, count, out);
    free(pixels);
    pixels = out;
  }
  *width = (u32)w, *height = (u32)h, *channels = e;
  return (u8*)pixels;
}

u8* decode_rgba8(const ImageSource& source, u32 index, u32* width, u32* height) {
  ImageSourceBytes bytes;
  if (!read_image_source(source, index, bytes)) return nullptr;
  u32 c = 0;
  u8* pixels = decode_unorm8(bytes.bytes, bytes.size, 4, width, height, &c);
  if (!pixels) compile_refuse("vorn / assets / image / source {} `{}` does not decode as an image: {}\n", index, image_source_name(source), decode_failure());
  return pixels;
}

float* decode_rgba32f(const ImageSource& source, u32 index, u32* width, u32* height) {
  ImageSourceBytes bytes;
  if (!read_image_source(source, index, bytes)) return nullptr;
  u32 c = 0;
  float* pixels = load_float_pixels(bytes.bytes, bytes.size, width, height, &c, 4);
  if (!pixels) compile_refuse("vorn / assets / image / source {} `{}` does not decode as an image: {}\n", index, image_source_name(source), decode_failure());
  return pixels;
}

float* unorm8_to_float(const u8* bytes, u64 count) {
  float* out = (float*)malloc(count > 0 ? count * 4 : 4);
  if (out)
    for (u64 i = 0; i < count; ++i) out[i] = bytes[i] / 255.0f;
  return out;
}

// Owned buffers of one compile, freed together.
struct CompileBuffers {
  void* items[2 * kImageMaxLevels + kMaxArraySlices] = {};
  u32 count = 0;
  void* keep(void* p) {
    if (p) items[count++] = p;
    return p;
  }
  ~CompileBuffers() {
    for (u32 i = 0; i < count; ++i) free(items[i]);
  }
};

bool hand_out_file(vn::Array<u8>& bytes, u8** out, u64* out_size) {
  vn::array::push(bytes, (u8)0);
  if (bytes.count == 0) return compile_refuse("vorn / assets / image / out of memory for the image file\n");
  bytes.count -= 1;
  u8* block = (u8*)malloc(bytes.count);
  if (!block) return compile_refuse("vorn / assets / image / out of memory for the image file\n");
  memcpy(block, bytes.items, bytes.count);
  *out = block;
  *out_size = bytes.count;
  return true;
}

bool write_single_file(vn::Allocator* a, const ImageSettings& s, u32 type, u32 format, u32 array_length,
               const ImageLevel* levels, u32 level_count, u8** out, u64* out_size) {
  vn::Array<u8> bytes(a);
  return write_image(bytes, type, format, s.generate_mipmaps_at_load, premultiply_flags(s), array_length, levels,
                     level_count) &&
         hand_out_file(bytes, out, out_size);
}

ImageLevel one_slice_level(u32 width, u32 height, const u8* data, u64 bytes) {
  ImageLevel level;
  level.bytes = bytes;
  level.width = width;
  level.height = height;
  level.depth = 1;
  level.slices[0] = {data, bytes};
  level.slice_count = 1;
  return level;
}

bool compile_pixels_fit(u32 width, u32 height) { return (u64)width * height <= io::kImageMaxPixels; }

// RGBA8 faces or slices under `format`: stored as they are for the RGBA8 formats, encoded for
// the formats encode_pixels writes, refused for the rest.
bool rgba8_slices(u8* const* pixels, u32 count, u32 width, u32 height, u32 format, CompileBuffers& keep, ImageLevel& level,
                  const char* what) {
  level.width = width;
  level.height = height;
  level.depth = 1;
  level.slice_count = count;
  bool plain = format == (u32)PixelFormat::rgba8Unorm || format == (u32)PixelFormat::rgba8Unorm_srgb;
  if (!plain && !can_encode_pixels(format))
    return compile_refuse("vorn / assets / image / {} `{}` cannot be written from decoded 8 bit rgba samples, choose rgba8, "
                  "rgba16Float, rgba32Float or a block format\n",
                  what, compile_format_name(format));
  for (u32 i = 0; i < count; ++i) {
    u64 size = (u64)width * height * 4;
    const u8* data = pixels[i];
    if (!plain) {
      float* f = unorm8_to_float(pixels[i], size);
      u8* encoded = nullptr;
      bool ok = f && encode_pixels(f, width, height, format, &encoded, &size);
      free(f);
      if (!ok) return compile_refuse("vorn / assets / image / encoding a {} as `{}` failed\n", what, compile_format_name(format));
      data = (const u8*)keep.keep(encoded);
    }
    level.slices[i] = {data, size};
    level.bytes = size;
  }
  return true;
}

// ---- Paths

bool pack_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  u32 count = std::min(s.source_count, kMaxArraySlices);
  CompileBuffers keep;
  u8* decoded[kMaxArraySlices] = {};
  u32 widths[kMaxArraySlices] = {}, heights[kMaxArraySlices] = {};
  u32 w = s.pack_size[0], h = s.pack_size[1];
  for (u32 i = 0; i < count; ++i) {
    decoded[i] = (u8*)keep.keep(decode_rgba8(s.sources[i], i, &widths[i], &heights[i]));
    if (!decoded[i]) return false;
    w = std::max(w, widths[i]);
    h = std::max(h, heights[i]);
  }
  if (w < 1) w = 4;
  if (h < 1) h = 4;
  if (!compile_pixels_fit(w, h)) return compile_refuse("vorn / assets / image / a pack canvas of {}x{} is larger than allowed\n", w, h);
  u64 n = (u64)w * h;
  float* canvas = (float*)keep.keep(malloc(n * 16));
  float* values = (float*)keep.keep(malloc(n * 16));
  if (!canvas || !values) return compile_refuse("vorn / assets / image / out of memory for a {}x{} pack canvas\n", w, h);
  for (u64 i = 0; i < n; ++i) memcpy(canvas + 4 * i, s.fill, 16);
  for (u32 i = 0; i < count; ++i) {
    const ImageSource& source = s.sources[i];
    if (source.channel_count == 0) continue;
    // The source's values at canvas size, colour in linear light when it is sRGB.
    bool resize = widths[i] != w || heights[i] != h;
    if (source.srgb) {
      const u8* bytes = decoded[i];
      u8* resized = nullptr;
      if (resize) {
        resized = (u8*)malloc(n * 4);
        if (!resized || !io::image_resize_rgba8(decoded[i], (i32)widths[i], (i32)heights[i], resized, (i32)w, (i32)h)) {
          free(resized);
          return compile_refuse("vorn / assets / image / resizing pack source {} to {}x{} failed\n", i, w, h);
        }
        bytes = resized;
      }
      for (u64 p = 0; p < 4 * n; ++p) values[p] = (p & 3) == 3 ? bytes[p] / 255.0f : srgb_to_linear(bytes[p] / 255.0f);
      free(resized);
    } else {
      float* f = unorm8_to_float(decoded[i], (u64)widths[i] * heights[i] * 4);
      bool ok = f != nullptr;
      if (ok && resize)
        ok = io::image_resize_rgba32f(f, (i32)widths[i], (i32)heights[i], values, (i32)w, (i32)h);
      else if (ok)
        memcpy(values, f, n * 16);
      free(f);
      if (!ok) return compile_refuse("vorn / assets / image / resizing pack source {} to {}x{} failed\n", i, w, h);
    }
    u32 channels = std::min<u32>(source.channel_count, 4);
    for (u32 k = 0; k < channels; ++k) {
      if (source.read[k] > 3 || source.write[k] > 3)
        return compile_refuse("vorn / assets / image / pack source {} names a channel outside rgba\n", i);
    }
    for (u64 p = 0; p < n; ++p)
      for (u32 k = 0; k < channels; ++k) canvas[4 * p + source.write[k]] = values[4 * p + source.read[k]];
  }
  if (s.premultiply == kPremultiplyConvert) premultiply_float(canvas, w, h);
  u8* encoded = nullptr;
  u64 size = 0;
  if (!encode_pixels(canvas, w, h, s.format, &encoded, &size))
    return compile_refuse("vorn / assets / image / a pack cannot be written as `{}`, it takes rgba8, rgba16Float, rgba32Float "
                  "or a block format\n",
                  compile_format_name(s.format));
  keep.keep(encoded);
  ImageLevel level = one_slice_level(w, h, encoded, size);
  return write_single_file(a, s, (u32)ImageType::image2D, s.format, 1, &level, 1, out, out_size);
}

bool cube_faces_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  if (s.source_count != 6) return compile_refuse("vorn / assets / image / a cube needs 6 faces, it has {}\n", s.source_count);
  CompileBuffers keep;
  u8* faces[6];
  u32 w[6], h[6];
  for (u32 f = 0; f < 6; ++f) {
    faces[f] = (u8*)keep.keep(decode_rgba8(s.sources[f], f, &w[f], &h[f]));
    if (!faces[f]) return false;
  }
  for (u32 f = 1; f < 6; ++f)
    if (w[f] != w[0] || h[f] != h[0])
      return compile_refuse("vorn / assets / image / cube face `{}` is `{}x{}` but face 0 is `{}x{}`. every face has to be the "
                    "same size, they are flipped and written out with one byte count and a smaller face is read past "
                    "its own allocation\n",
                    f, w[f], h[f], w[0], h[0]);
  u32 width = w[0], height = h[0];
  for (u32 f = 0; f < 6; ++f) {
    u32* px = (u32*)faces[f];
    if (f == 2 || f == 3) {
      for (u32 y = 0; y < height / 2; ++y)
        std::swap_ranges(px + (u64)y * width, px + (u64)(y + 1) * width, px + (u64)(height - 1 - y) * width);
    } else {
      for (u32 y = 0; y < height; ++y) std::reverse(px + (u64)y * width, px + (u64)(y + 1) * width);
    }
  }
  ImageLevel level;
  if (!rgba8_slices(faces, 6, width, height, s.format, keep, level, "cube")) return false;
  return write_single_file(a, s, (u32)ImageType::imageCube, s.format, 1, &level, 1, out, out_size);
}

bool array_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  if (s.source_count > kMaxArraySlices)
    return compile_refuse("vorn / assets / image / an image2DArray takes at most {} slices, this one has {}\n", kMaxArraySlices,
                  s.source_count);
  CompileBuffers keep;
  u8* slices[kMaxArraySlices];
  u32 w[kMaxArraySlices] = {}, h[kMaxArraySlices] = {};
  for (u32 i = 0; i < s.source_count; ++i) {
    slices[i] = (u8*)keep.keep(decode_rgba8(s.sources[i], i, &w[i], &h[i]));
    if (!slices[i]) return false;
    if (w[i] != w[0] || h[i] != h[0])
      return compile_refuse("vorn / assets / image / array slice `{}` is `{}x{}` but slice 0 is `{}x{}`. every slice of an "
                    "image2DArray has to be the same size, they are written out with one byte count and a smaller "
                    "slice is read past its own allocation\n",
                    i, w[i], h[i], w[0], h[0]);
  }
  if (s.premultiply == kPremultiplyConvert)
    for (u32 i = 0; i < s.source_count; ++i)
      premultiply_rgba8(slices[i], w[0], h[0], s.format == (u32)PixelFormat::rgba8Unorm_srgb);
  ImageLevel level;
  if (!rgba8_slices(slices, s.source_count, w[0], h[0], s.format, keep, level, "array")) return false;
  return write_single_file(a, s, (u32)ImageType::image2DArray, s.format, s.source_count, &level, 1, out, out_size);
}

bool ktx_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  ImageSourceBytes bytes;
  if (!read_image_source(s.sources[0], 0, bytes)) return false;
  KtxInfo* info = (KtxInfo*)malloc(sizeof(KtxInfo));
  if (!info) return compile_refuse("vorn / assets / image / out of memory for a ktx source\n");
  CompileBuffers keep;
  keep.keep(info);
  const char* why = nullptr;
  if (!ktx_read(bytes.bytes, (i64)bytes.size, *info, &why))
    return compile_refuse("vorn / assets / image / ktx source `{}` refused: {}\n", image_source_name(s.sources[0]), why);
  u32 format = ktx_pixel_format(*info);
  if (!format)
    return compile_refuse("vorn / assets / image / ktx source `{}` has the internal format 0x{:x}, which no engine pixel format "
                  "matches\n",
                  image_source_name(s.sources[0]), (u32)info->gl_internal_format);
  bool array = info->array_elements > 0;
  u32 type;
  switch (info->target) {
    case kKtxTexture1D: type = (u32)(array ? ImageType::image1DArray : ImageType::image1D); break;
    case kKtxTexture3D: type = (u32)ImageType::image3D; break;
    case kKtxCubeMap: type = (u32)(array ? ImageType::imageCubeArray : ImageType::imageCube); break;
    default: type = (u32)(array ? ImageType::image2DArray : ImageType::image2D); break;
  }
  ImageLevel* levels = (ImageLevel*)keep.keep(malloc(sizeof(ImageLevel) * kImageMaxLevels));
  if (!levels) return compile_refuse("vorn / assets / image / out of memory for a ktx source\n");
  for (i32 m = 0; m < info->level_count; ++m) {
    const KtxLevel& k = info->levels[m];
    ImageLevel& level = levels[m];
    level = ImageLevel{};
    level.bytes = (u32)k.image_size;
    level.width = k.width;
    level.height = k.height;
    level.depth = k.depth;
    level.slice_count = k.slice_count;
    u64 need = render::pixel_format_data_size(format, (i32)k.width, (i32)k.height) * k.depth;
    for (u32 i = 0; i < k.slice_count; ++i) {
      if (k.slices[i].bytes < need)
        return compile_refuse("vorn / assets / image / ktx source `{}` level {} holds {} bytes a slice, `{}` needs {} for "
                      "{}x{}x{}\n",
                      image_source_name(s.sources[0]), m, k.slices[i].bytes, compile_format_name(format), need, k.width, k.height,
                      k.depth);
      level.slices[i] = {k.slices[i].data, k.slices[i].bytes};
    }
  }
  vn::Array<u8> file(a);
  return write_image(file, type, format, s.generate_mipmaps_at_load, premultiply_flags(s),
                     array ? (u32)info->array_elements : 1, levels, (u32)info->level_count) &&
         hand_out_file(file, out, out_size);
}

enum class SampleElement { none, unorm8, half, float32 };

SampleElement sample_element(u32 format) {
  switch ((PixelFormat)format) {
    case PixelFormat::rgba8Unorm:
    case PixelFormat::rgba8Unorm_srgb:
    case PixelFormat::r8Unorm:
    case PixelFormat::rg8Unorm: return SampleElement::unorm8;
    case PixelFormat::r16Float:
    case PixelFormat::rg16Float:
    case PixelFormat::rgba16Float: return SampleElement::half;
    case PixelFormat::r32Float:
    case PixelFormat::rg32Float:
    case PixelFormat::rgba32Float: return SampleElement::float32;
    default: return SampleElement::none;
  }
}

bool decodes_as_float(u32 format) {
  switch ((PixelFormat)format) {
    case PixelFormat::rgba16Float:
    case PixelFormat::rgba32Float:
    case PixelFormat::r11g11b10Float:
    case PixelFormat::r16Float:
    case PixelFormat::rg16Float:
    case PixelFormat::r32Float:
    case PixelFormat::rg32Float:
    case PixelFormat::bc6h_uf16:
    case PixelFormat::bc6h_sf16:
    case PixelFormat::astc4x4_hdr: return true;
    default: return false;
  }
}

bool single_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  const ImageSource& source = s.sources[0];
  if (is_ktx_source(source)) {
    if (s.premultiply == kPremultiplyConvert)
      return compile_refuse("vorn / assets / image / premultiply `convert` cannot touch a ktx source, its levels are copied "
                    "through as they are. use `keep` to state the source already is\n");
    return ktx_path(a, s, out, out_size);
  }
  ImageSourceBytes bytes;
  if (!read_image_source(source, 0, bytes)) return false;
  bool floats = decodes_as_float(s.format) && !s.force_ldr &&
                (source_is_radiance_hdr(bytes.bytes, bytes.size) || source_is_exr(bytes.bytes, bytes.size));
  i32 wanted = std::max(0, render::pixel_format_channels(s.format));
  u32 w = 0, h = 0, e = 0;
  CompileBuffers keep;
  void* pixels = floats ? (void*)load_float_pixels(bytes.bytes, bytes.size, &w, &h, &e, wanted)
                        : (void*)decode_unorm8(bytes.bytes, bytes.size, wanted, &w, &h, &e);
  keep.keep(pixels);
  if (!pixels) return compile_refuse("vorn / assets / image / source 0 `{}` does not decode as an image: {}\n", image_source_name(source), decode_failure());
  if (!compile_pixels_fit(w, h)) return compile_refuse("vorn / assets / image / a {}x{} image is larger than allowed\n", w, h);
  u64 n = (u64)w * h;
  if (s.premultiply == kPremultiplyConvert && e == 4) {
    if (floats)
      premultiply_float((float*)pixels, w, h);
    else
      premultiply_rgba8((u8*)pixels, w, h, s.format == (u32)PixelFormat::rgba8Unorm_srgb);
  }
  u32 edge = 0, block_bytes = 0;
  ImageLevel levels[kImageMaxLevels];
  u32 level_count = 1;
  u8* mip_buffers[kImageMaxLevels];
  u32 mip_count = 0;
  struct FreeMips {
    u8** items;
    u32* count;
    ~FreeMips() {
      for (u32 i = 0; i < *count; ++i) free(items[i]);
    }
  } free_mips{mip_buffers, &mip_count};

  if (block_shape(s.format, &edge, &block_bytes)) {
    u64 size = compressed_size(s.format, w, h);
    u8* blocks = (u8*)keep.keep(malloc(size));
    if (!blocks) return compile_refuse("vorn / assets / image / out of memory for {} bytes of blocks\n", size);
    bool bc6h = s.format == kBc6hUf16 || s.format == kBc6hSf16;
    bool ok;
    if (s.format >= kAstc4x4Rgba) {
      ok = compress_astc(blocks, pixels, w, h, s.format, floats);
    } else if (bc6h && !floats) {
      // The encoder takes float RGB; 8-bit samples are widened first.
      float* f = (float*)keep.keep(unorm8_to_float((const u8*)pixels, n * e));
      ok = f && compress_bc(blocks, f, w, h, s.format, true);
    } else {
      ok = compress_bc(blocks, pixels, w, h, s.format, floats);
    }
    if (!ok) return compile_refuse("vorn / assets / image / block compression to `{}` failed\n", compile_format_name(s.format));
    levels[0] = one_slice_level(w, h, blocks, size);
  } else if (floats && e == 4 && s.format != (u32)PixelFormat::rgba32Float) {
    u8* encoded = nullptr;
    u64 size = 0;
    if (!encode_pixels((const float*)pixels, w, h, s.format, &encoded, &size))
      return compile_refuse("vorn / assets / image / float samples cannot be written as `{}`\n", compile_format_name(s.format));
    keep.keep(encoded);
    levels[0] = one_slice_level(w, h, encoded, size);
  } else {
    SampleElement element = sample_element(s.format);
    if (element == SampleElement::none || (u32)render::pixel_format_channels(s.format) != e)
      return compile_refuse("vorn / assets / image / `{}` cannot be written from decoded {} samples of {} channel(s), choose an "
                    "8 bit unorm, half or float format of that many channels or a block format\n",
                    compile_format_name(s.format), floats ? "float" : "8 bit", e);
    u64 count = n * e;
    const u8* data = (const u8*)pixels;
    u64 size = count;
    if (element == SampleElement::unorm8 && floats) {
      u8* converted = (u8*)keep.keep(malloc(count));
      if (!converted) return compile_refuse("vorn / assets / image / out of memory converting samples\n");
      io::pixels_to_unorm8(pixels, io::kPixelFloat32, count, converted);
      data = converted;
    } else if (element != SampleElement::unorm8) {
      const float* f = floats ? (const float*)pixels : (const float*)keep.keep(unorm8_to_float((const u8*)pixels, count));
      if (!f) return compile_refuse("vorn / assets / image / out of memory converting samples\n");
      if (element == SampleElement::float32) {
        data = (const u8*)f;
        size = count * 4;
      } else {
        u16* halves = (u16*)keep.keep(malloc(count * 2));
        if (!halves) return compile_refuse("vorn / assets / image / out of memory converting samples\n");
        for (u64 i = 0; i < count; ++i) halves[i] = float_to_half(f[i]);
        data = (const u8*)halves;
        size = count * 2;
      }
    }
    levels[0] = one_slice_level(w, h, data, size);
    if (s.generate_mips) {
      if (!floats && element == SampleElement::unorm8) {
        bool srgb = s.format == (u32)PixelFormat::rgba8Unorm_srgb;
        spdlog::info("vorn / assets / image / mips / building from {}x{}, {} channel(s), filter `{}`, {}\n", w, h, e,
                     mips_filter_name(s.generate_mips_filter), srgb ? "srgb decoded to linear" : "linear");
        level_count = build_mips(data, w, h, e, s.generate_mips_filter, s.generate_mips_cutout, srgb, levels,
                                 mip_buffers, &mip_count);
        u64 total = 0;
        for (u32 m = 0; m < level_count; ++m) total += levels[m].bytes;
        const ImageLevel& last = levels[level_count - 1];
        spdlog::info("vorn / assets / image / mips / wrote {} levels, {}x{} down to {}x{}, {:.2f} MB\n", level_count, w,
                     h, last.width, last.height, total / 1048576.0);
        if (level_count < kImageMaxLevels && (last.width != 1 || last.height != 1))
          spdlog::warn("vorn / assets / image / mips / chain stopped at {}x{} rather than 1x1, it ran out of level or "
                       "allocation room\n",
                       last.width, last.height);
      } else {
        spdlog::warn("vorn / assets / image / a built mip chain is only handled for uncompressed 8 bit r, rg or rgba, "
                     "this image keeps one level\n");
      }
    }
  }
  return write_single_file(a, s, (u32)ImageType::image2D, s.format, 1, levels, level_count, out, out_size);
}

RadianceSettings radiance_settings(const ImageSettings& s, u32 face_size) {
  RadianceSettings r;
  r.face_size = face_size;
  r.mip_count = (u32)std::max(0, s.convolution.mip_count);
  r.lighting_model = s.convolution.lighting_model;
  r.gloss_scale = s.convolution.gloss_scale;
  r.gloss_bias = s.convolution.gloss_bias;
  r.exclude_base = s.convolution.exclude_base;
  r.edge_fixup = 0;
  return r;
}

bool write_result(vn::Allocator* a, const ImageSettings& s, CubeResult& result, u8 face_count, u8** out,
                  u64* out_size) {
  bool ok = write_cube_result(a, result, face_count, s.format, s.generate_mipmaps_at_load, premultiply_flags(s), out,
                              out_size);
  release(result);
  if (!ok)
    return compile_refuse("vorn / assets / image / the cube result cannot be written as `{}`, it takes rgba8, rgba16Float, "
                  "rgba32Float or a block format\n",
                  compile_format_name(s.format));
  return true;
}

bool check_result_format(const ImageSettings& s) {
  if (can_encode_pixels(s.format)) return true;
  return compile_refuse("vorn / assets / image / the cube result cannot be written as `{}`, it takes rgba8, rgba16Float, "
                "rgba32Float or a block format\n",
                compile_format_name(s.format));
}

bool cube_from_image_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  if (!check_result_format(s)) return false;
  u32 w = 0, h = 0;
  float* pixels = decode_rgba32f(s.sources[0], 0, &w, &h);
  if (!pixels) return false;
  u8 layout = cube_layout_code(s.source_layout);
  CubeResult result;
  bool ok = false;
  u8 faces = 6;
  switch (s.convolution.type) {
    case kConvolutionIrradiance:
      ok = compile_irradiance_cube(pixels, w, h, layout, s.convolution.face_size > 0 ? (u32)s.convolution.face_size : 64,
                                   result, a);
      break;
    case kConvolutionRadiance: {
      RadianceSettings r = radiance_settings(s, s.convolution.face_size > 0 ? (u32)s.convolution.face_size : h / 2);
      if (s.convolution.octahedral) {
        faces = 1;
        ok = compile_radiance_octahedral(pixels, w, h, layout, r, result, a);
      } else {
        ok = compile_radiance_cube(pixels, w, h, layout, r, result, a);
      }
      break;
    }
    default: ok = compile_cube(pixels, w, h, layout, (u32)std::max(0, s.cube_face_size), result, a); break;
  }
  free(pixels);
  if (!ok) return compile_refuse("vorn / assets / image / the cube-map compile of a {}x{} source failed\n", w, h);
  return write_result(a, s, result, faces, out, out_size);
}

bool convolution_path(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  if (s.convolution.type != kConvolutionIrradiance && s.convolution.type != kConvolutionRadiance)
    return compile_refuse("vorn / assets / image / convolution type {} is neither irradiance nor radiance\n", s.convolution.type);
  if (!check_result_format(s)) return false;
  CompileBuffers keep;
  float* faces[6] = {};
  u32 size = 0;
  if (s.is_cube) {
    if (s.source_count != 6)
      return compile_refuse("vorn / assets / image / a convolution over faces needs 6 faces, it has {}\n", s.source_count);
    u32 w[6], h[6];
    for (u32 f = 0; f < 6; ++f) {
      faces[f] = (float*)keep.keep(decode_rgba32f(s.sources[f], f, &w[f], &h[f]));
      if (!faces[f]) return false;
      if (w[f] != w[0] || h[f] != h[0] || w[f] != h[f])
        return compile_refuse("vorn / assets / image / convolution face {} is {}x{}, every face has to be square and of face "
                      "0's size {}x{}\n",
                      f, w[f], h[f], w[0], h[0]);
    }
    size = w[0];
  } else if (s.source_count == 1 && is_ktx_source(s.sources[0])) {
    ImageSourceBytes bytes;
    if (!read_image_source(s.sources[0], 0, bytes)) return false;
    KtxInfo* info = (KtxInfo*)keep.keep(malloc(sizeof(KtxInfo)));
    if (!info) return compile_refuse("vorn / assets / image / out of memory for a ktx source\n");
    const char* why = nullptr;
    if (!ktx_read(bytes.bytes, (i64)bytes.size, *info, &why))
      return compile_refuse("vorn / assets / image / ktx source `{}` refused: {}\n", image_source_name(s.sources[0]), why);
    const KtxLevel& level = info->levels[0];
    if (info->target != kKtxCubeMap || info->array_elements > 0 || info->level_count < 1 ||
        level.width != level.height || level.slice_count != 6)
      return compile_refuse("vorn / assets / image / ktx source `{}` is not a square cube map of six faces\n",
                    image_source_name(s.sources[0]));
    size = level.width;
    for (u32 f = 0; f < 6; ++f) {
      faces[f] = (float*)keep.keep(ktx_face_to_float(level.slices[f].data, (i32)level.slices[f].bytes, size, size,
                                                    info->gl_type, info->gl_format));
      if (!faces[f])
        return compile_refuse("vorn / assets / image / ktx face {} of `{}` is not rgb or rgba of bytes, halves or floats, or is "
                      "short\n",
                      f, image_source_name(s.sources[0]));
    }
  } else {
    return compile_refuse("vorn / assets / image / a convolution needs six cube faces, one ktx cube map or a cube source\n");
  }
  CubeResult result;
  bool ok;
  if (s.convolution.type == kConvolutionIrradiance)
    ok = compile_irradiance_faces(faces, size, s.convolution.face_size > 0 ? (u32)s.convolution.face_size : 64, result,
                                  a);
  else
    ok = compile_radiance_faces(faces, size,
                                radiance_settings(s, s.convolution.face_size > 0 ? (u32)s.convolution.face_size : size),
                                result, a);
  if (!ok) return compile_refuse("vorn / assets / image / the convolution of {} faces of {}x{} failed\n", 6, size, size);
  return write_result(a, s, result, 6, out, out_size);
}

}  // namespace

u32 premultiply_flags(const ImageSettings& settings) {
  return settings.premultiply == kPremultiplyKeep || settings.premultiply == kPremultiplyConvert ? kImagePremultiplied
                                                                                                 : 0;
}

bool check_premultiply(const ImageSettings& s) {
  if (s.premultiply != kPremultiplyConvert) return true;
  i32 channels = render::pixel_format_channels(s.format);
  if (channels != 4)
    return compile_refuse("vorn / assets / image / premultiply `convert` needs a four channel format, `{}` has {}\n",
                  compile_format_name(s.format), channels);
  if (s.is_cube || s.cube_from_2d || s.convolution.type != kConvolutionNone)
    return compile_refuse("vorn / assets / image / premultiply `convert` is not supported for a cube or a convolution, alpha is "
                  "not opacity there. use `keep` to state the source already is\n");
  if (s.generate_mips && s.generate_mips_filter != kMipsColor)
    return compile_refuse("vorn / assets / image / premultiply `convert` only holds with the `color` mips filter, `{}` treats "
                  "the channels as something other than premultiplied colour\n",
                  mips_filter_name(s.generate_mips_filter));
  return true;
}

u8 cube_layout_code(u32 layout) {
  if (layout == kSourceOctant) return kLayoutOctahedral;
  return layout > kSourceOctant ? (u8)kLayoutDetect : (u8)layout;
}

float* load_float_pixels(const u8* bytes, u64 size, u32* width, u32* height, u32* channels, i32 wanted) {
  *width = *height = *channels = 0;
  if (!bytes || size == 0 || size > 0x7FFFFFFF) return nullptr;
  if (source_is_exr(bytes, size)) {
    i32 w = 0, h = 0, c = 0;
    u32 type = 0;
    u64 byte_size = 0;
    float* rgba = (float*)io::image_decode(bytes, (i64)size, &w, &h, &c, &type, &byte_size);
    if (!rgba || type != io::kPixelFloat32 || c != 4) {
      const char* reason = io::image_failure_reason();
      spdlog::warn("assets / image / exr / {}\n", reason ? reason : "the file does not decode");
      free(rgba);
      return nullptr;
    }
    u32 keep = wanted > 0 && wanted < 4 ? (u32)wanted : 4;
    if (keep < 4) {
      u64 n = (u64)w * h;
      float* cut = (float*)malloc(n * keep * 4);
      if (cut)
        for (u64 i = 0; i < n; ++i) memcpy(cut + keep * i, rgba + 4 * i, keep * 4);
      free(rgba);
      rgba = cut;
      if (!rgba) return nullptr;
    }
    *width = (u32)w, *height = (u32)h, *channels = keep;
    return rgba;
  }
  i32 w = 0, h = 0, c = 0;
  bool is_float = false;
  u64 byte_size = 0;
  void* pixels = io::image_load(bytes, (i64)size, wanted > 0 ? 4 : 0, &w, &h, &c, &is_float, &byte_size);
  if (!pixels) return nullptr;
  u32 e = wanted > 0 ? (u32)std::min(wanted, 4) : (u32)c;
  if (e < 4 && wanted > 0) keep_first_channels(pixels, (u64)w * h, is_float ? 4 : 1, e);
  if (!is_float) {
    // 8-bit colour to linear light with gamma 2.2; alpha (the last of 2 or 4 channels) stays linear.
    u64 n = (u64)w * h;
    float* f = (float*)malloc(n * e * 4);
    if (f) {
      const u8* b = (const u8*)pixels;
      u32 colour = (e % 2 == 0) ? e - 1 : e;
      for (u64 i = 0; i < n; ++i)
        for (u32 k = 0; k < e; ++k) {
          float v = b[e * i + k] / 255.0f;
          f[e * i + k] = k < colour ? std::pow(v, 2.2f) : v;
        }
    }
    free(pixels);
    pixels = f;
    if (!pixels) return nullptr;
  }
  *width = (u32)w, *height = (u32)h, *channels = e;
  return (float*)pixels;
}

bool compile(vn::Allocator* a, const ImageSettings& s, u8** out, u64* out_size) {
  *out = nullptr;
  *out_size = 0;
  if (s.source_count == 0 && !s.pack) return compile_refuse("vorn / assets / image / nothing to compile: no sources and no pack\n");
  if (!check_premultiply(s)) return false;
  if (s.pack) return pack_path(a, s, out, out_size);
  if (s.source_count == 0) return compile_refuse("vorn / assets / image / nothing to compile: no sources\n");
  bool convolution = s.convolution.type != kConvolutionNone;
  if (!s.cube_from_2d && !convolution) {
    if (s.is_cube) return cube_faces_path(a, s, out, out_size);
    if (s.is_array) return array_path(a, s, out, out_size);
    return single_path(a, s, out, out_size);
  }
  if (s.cube_from_2d) return cube_from_image_path(a, s, out, out_size);
  return convolution_path(a, s, out, out_size);
}

}  // namespace vorn::assets::image
