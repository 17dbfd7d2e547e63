// Images and the framebuffer cache of the OpenGL device, in order: the client pixel layout,
// the checks a description must pass, texture storage for every level, the nine image
// operations (uploads go straight from the caller's memory or, for streamed images, through
// a ring of eight pixel-unpack buffers), and the framebuffers that render passes draw into.
//
// Uploads and read-back set GL's row alignment to 1 themselves: rows are tightly packed and
// the byte counts checked here are the bytes GL touches.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace gl_image_detail {

const gl::Functions& img_gl() { return gl::fn(); }

const char* img_id_text(ID32 id) {
  if (!id || !strings::initialized()) return nullptr;
  const char* t = strings::find(id);
  return t && *t ? t : nullptr;
}

const char* img_name_or(ID32 id, const char* otherwise) {
  const char* t = img_id_text(id);
  return t ? t : otherwise;
}

// A profiler zone for one scope.
struct ImgZone {
  explicit ImgZone(const char* name) { profiler::push(name); }
  ~ImgZone() { profiler::pop(); }
  ImgZone(const ImgZone&) = delete;
  ImgZone& operator=(const ImgZone&) = delete;
};

bool img_compressed(u32 format) {
  u32 edge = 0, bytes = 0;
  return pixel_format_block(format, &edge, &bytes) && pixel_format_gl(format).type == 0;
}

// Levels of a description: one without a chain, else the full chain (single precision, as
// the engine counts it everywhere).
i32 img_levels(const ImageDesc& desc) { return image_mip_count(desc); }

i32 img_level_size(u32 size, i32 level) {
  u32 s = size >> (level < 31 ? level : 31);
  return s > 0 ? (i32)s : 1;
}

// Level 0 of one layer or face: what one streamed upload can hold.
u64 img_stream_size(const ImageDesc& desc) {
  return pixel_format_data_size(desc.format, (i32)desc.width, (i32)desc.height);
}

// Bytes glGetTexImage writes for level 0 (every layer, slice or one face); 0 when it cannot.
u64 img_read_bytes(const ImageDesc& d) {
  u64 px = gl_client_pixel_bytes(d.format);
  u64 w = d.width, h = d.height, layers = d.layers > 1 ? d.layers : 1, depth = d.depth > 1 ? d.depth : 1;
  switch ((ImageType)d.type) {
    case ImageType::image1D:
      return px * w;
    case ImageType::image1DArray:
      return px * w * layers;
    case ImageType::image2D:
    case ImageType::imageCube:
      return px * w * h;
    case ImageType::image2DArray:
      return px * w * h * layers;
    case ImageType::image3D:
      return px * w * h * depth;
    default:
      return 0;
  }
}

// Swaps `height` rows of `pitch` bytes end for end in place, a stack-sized piece at a time.
void img_reverse_rows(char* rows, i64 pitch, i32 height) {
  char piece[1024];
  for (i32 top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    char* a = rows + (i64)top * pitch;
    char* b = rows + (i64)bottom * pitch;
    for (i64 at = 0; at < pitch; at += (i64)sizeof piece) {
      const size_t n = (size_t)(pitch - at < (i64)sizeof piece ? pitch - at : (i64)sizeof piece);
      memcpy(piece, a + at, n);
      memcpy(a + at, b + at, n);
      memcpy(b + at, piece, n);
    }
  }
}

}  // namespace gl_image_detail
using namespace gl_image_detail;

// ---------------------------------------------------------------------------
// Client layout

PixelFormatGL gl_client_layout(u32 format) {
  PixelFormatGL pf = pixel_format_gl(format);
  // Three floats a pixel would be 12 bytes against the 4 the engine keeps for this format.
  if (format == (u32)PixelFormat::r11g11b10Float) pf.type = gl::kUnsignedInt10f11f11fRev;
  return pf;
}

u32 gl_client_pixel_bytes(u32 format) {
  PixelFormatGL pf = gl_client_layout(format);
  switch (pf.type) {
    case 0:
      return 0;
    case 0x84FA:  // UNSIGNED_INT_24_8
    case 0x8C3B:  // UNSIGNED_INT_10F_11F_11F_REV
      return 4;
    case 0x8DAD:  // FLOAT_32_UNSIGNED_INT_24_8_REV
      return 8;
    default:
      break;
  }
  u32 channels = 0;
  switch (pf.format) {
    case 0x1903:  // RED
    case 0x8D94:  // RED_INTEGER
    case 0x1902:  // DEPTH_COMPONENT
    case 0x1901:  // STENCIL_INDEX
      channels = 1;
      break;
    case 0x8227:  // RG
    case 0x8228:  // RG_INTEGER
      channels = 2;
      break;
    case 0x1907:  // RGB
    case 0x8D98:  // RGB_INTEGER
      channels = 3;
      break;
    case 0x1908:  // RGBA
    case 0x80E1:  // BGRA
    case 0x8D99:  // RGBA_INTEGER
      channels = 4;
      break;
    default:
      return 0;
  }
  switch (pf.type) {
    case 0x1400:  // BYTE
    case 0x1401:  // UNSIGNED_BYTE
      return channels;
    case 0x1402:  // SHORT
    case 0x1403:  // UNSIGNED_SHORT
    case 0x140B:  // HALF_FLOAT
      return channels * 2;
    case 0x1404:  // INT
    case 0x1405:  // UNSIGNED_INT
    case 0x1406:  // FLOAT
      return channels * 4;
    default:
      return 0;
  }
}

const char* gl_image_problem(const ImageDesc& d, i32 max_samples) {
  if (d.type < 1 || d.type > 8) return "the image type is unknown";
  if (d.format < 1 || d.format >= kPixelFormatCount) return "the pixel format is unknown";
  if (d.type == (u32)ImageType::imageCubeArray) return "cube arrays have no storage on this device";
  if (d.width < 1 || d.height < 1 || d.depth < 1 || d.layers < 1) return "a size is 0";
  if (d.width > 65536 || d.height > 65536 || d.depth > 65536 || d.layers > 65536) return "a size is above 65536";
  if (d.type == (u32)ImageType::image3D && (pixel_format_has_depth(d.format) || d.format == (u32)PixelFormat::stencil8))
    return "depth and stencil formats have no 3D images";
  if (d.type == (u32)ImageType::image2DMultisample) {
    if (d.samples < 1) return "a multisample image needs at least 1 sample";
    if (max_samples > 0 && d.samples > (u32)max_samples) return "the sample count is above GL_MAX_SAMPLES";
  }
  if (img_compressed(d.format)) {
    if (d.type != (u32)ImageType::image2D && d.type != (u32)ImageType::image2DArray &&
        d.type != (u32)ImageType::imageCube)
      return "block-compressed formats need an image2D, image2DArray or imageCube";
    u32 f = d.format;
    i32 v = gl::context_version();
    if (f >= (u32)PixelFormat::bc1_rgba && f <= (u32)PixelFormat::bc3_rgba_srgb) {
      if (!gl::has_extension("GL_EXT_texture_compression_s3tc")) return "the context has no S3TC formats";
      bool srgb = f == (u32)PixelFormat::bc1_rgba_srgb || f == (u32)PixelFormat::bc3_rgba_srgb;
      if (srgb && !gl::has_extension("GL_EXT_texture_sRGB") &&
          !gl::has_extension("GL_EXT_texture_compression_s3tc_srgb"))
        return "the context has no sRGB S3TC formats";
    } else if (f >= (u32)PixelFormat::bc6h_uf16 && f <= (u32)PixelFormat::bc7_rgba_srgb) {
      if (v < 42 && !gl::has_extension("GL_ARB_texture_compression_bptc")) return "the context has no BPTC formats";
    } else if (f >= (u32)PixelFormat::astc4x4_rgba && f <= (u32)PixelFormat::astc4x4_hdr) {
      if (!gl::has_extension("GL_KHR_texture_compression_astc_ldr")) return "the context has no ASTC formats";
      if (f == (u32)PixelFormat::astc4x4_hdr && !gl::has_extension("GL_KHR_texture_compression_astc_hdr"))
        return "the context has no HDR ASTC formats";
    }
    // Every level of the largest layer set must fit GL's 32-bit image size.
    u64 level0 = pixel_format_data_size(f, (i32)d.width, (i32)d.height) * (d.layers > 1 ? d.layers : 1);
    if (level0 > 0x7FFFFFFFull) return "a level is larger than 2 GiB";
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Storage

namespace gl_image_detail {

// Makes a texture with storage for every level of a description that passed gl_image_problem.
u32 img_define(const ImageDesc& desc) {
  ImgZone zone("vorn::render::backend::define_image");
  const gl::Functions& f = img_gl();
  u32 target = image_target_gl(desc.type);
  PixelFormatGL pf = pixel_format_gl(desc.format);
  bool compressed = pf.type == 0;
  u32 texture = 0;
  f.GenTextures(1, &texture);
  f.BindTexture(target, texture);
  if (desc.type != (u32)ImageType::image2DMultisample) {
    f.TexParameteri(target, gl::kTextureMinFilter, (i32)gl::kLinear);
    f.TexParameteri(target, gl::kTextureMagFilter, (i32)gl::kLinear);
    f.TexParameteri(target, gl::kTextureWrapS, (i32)gl::kClampToEdge);
    f.TexParameteri(target, gl::kTextureWrapT, (i32)gl::kClampToEdge);
    f.TexParameteri(target, gl::kTextureWrapR, (i32)gl::kClampToEdge);
  }
  i32 levels = img_levels(desc);
  f.TexParameteri(target, gl::kTextureBaseLevel, 0);
  f.TexParameteri(target, gl::kTextureMaxLevel, levels - 1);
  i32 internal = (i32)pf.internal;
  i32 layers = (i32)desc.layers;
  for (i32 i = 0; i < levels; ++i) {
    i32 w = img_level_size(desc.width, i), h = img_level_size(desc.height, i), dd = img_level_size(desc.depth, i);
    if (compressed) {
      i32 bytes = (i32)pixel_format_data_size(desc.format, w, h);
      switch ((ImageType)desc.type) {
        case ImageType::image2D:
          f.CompressedTexImage2D(target, i, pf.internal, w, h, 0, bytes, nullptr);
          break;
        case ImageType::image2DArray:
          f.CompressedTexImage3D(target, i, pf.internal, w, h, layers, 0, bytes * layers, nullptr);
          break;
        case ImageType::imageCube:
          for (u32 face = 0; face < 6; ++face)
            f.CompressedTexImage2D(gl::kTextureCubeMapPositiveX + face, i, pf.internal, w, h, 0, bytes, nullptr);
          break;
        default:
          break;
      }
      continue;
    }
    switch ((ImageType)desc.type) {
      case ImageType::image1D:
        f.TexImage1D(target, i, internal, w, 0, pf.format, pf.type, nullptr);
        break;
      case ImageType::image1DArray:
        f.TexImage2D(target, i, internal, w, layers, 0, pf.format, pf.type, nullptr);
        break;
      case ImageType::image2D:
        f.TexImage2D(target, i, internal, w, h, 0, pf.format, pf.type, nullptr);
        break;
      case ImageType::image2DArray:
        f.TexImage3D(target, i, internal, w, h, layers, 0, pf.format, pf.type, nullptr);
        break;
      case ImageType::image2DMultisample:
        f.TexImage2DMultisample(target, (i32)desc.samples, pf.internal, w, h, gl::kTrue);
        break;
      case ImageType::imageCube:
        for (u32 face = 0; face < 6; ++face)
          f.TexImage2D(gl::kTextureCubeMapPositiveX + face, i, internal, w, h, 0, pf.format, pf.type, nullptr);
        break;
      case ImageType::image3D:
        f.TexImage3D(target, i, internal, w, h, dd, 0, pf.format, pf.type, nullptr);
        break;
      default:
        break;
    }
  }
  if (f.ObjectLabel) {
    const char* text = img_name_or(desc.id, "unknown image");
    f.ObjectLabel(gl::kLabelTexture, texture, (gl::GLsizei)strlen(text), text);
  }
  f.BindTexture(target, 0);
  return texture;
}

// An image2D with two or more samples is stored as a multisample image.
ImageDesc img_adjusted(const ImageDesc& desc) {
  ImageDesc d = desc;
  if (d.type == (u32)ImageType::image2D && d.samples >= 2) d.type = (u32)ImageType::image2DMultisample;
  return d;
}

void img_log_problem(const char* operation, const ImageDesc& d, const char* problem) {
  spdlog::error("vorn / render / backend / error / gl / {}: no {} {} of {}x{} ({} samples): {}\n", operation,
                image_type_name(d.type), pixel_format_name(d.format), d.width, d.height, d.samples, problem);
}

}  // namespace gl_image_detail

void DeviceGL::make_stream_ring(ImageGL& im, const char* verb) {
  const gl::Functions& f = img_gl();
  u64 size = img_stream_size(im.desc);
  f.GenBuffers(8, im.stream_buffers);
  for (u32 i = 0; i < 8; ++i) {
    f.BindBuffer(gl::kPixelUnpackBuffer, im.stream_buffers[i]);
    f.BufferData(gl::kPixelUnpackBuffer, (gl::GLsizeiptr)size, nullptr, gl::kStreamDraw);
    f.BindBuffer(gl::kPixelUnpackBuffer, 0);
    spdlog::info("{} stream pbo {} for image {} = {} at {} bytes\n", verb, i, img_name_or(im.desc.id, "unknown"),
                 im.stream_buffers[i], size);
  }
}

// ---------------------------------------------------------------------------
// Image operations

void DeviceGL::create_image(Image* out, const ImageDesc& desc) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::create_image");
  *out = 0;
  ImageDesc d = img_adjusted(desc);
  if (const char* problem = gl_image_problem(d, max_samples)) {
    img_log_problem("create_image", d, problem);
    return;
  }
  ImageGL im;
  im.texture = img_define(d);
  im.desc = d;
  im.redefined = 1;
  if (d.usage & kImageUsageStream) make_stream_ring(im, "create");
  *out = parray<ImageGL>::add(images, im);
}

void DeviceGL::destroy_image(Image image) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::destroy_image");
  if (!valid_image(image)) {
    spdlog::error("vorn / render / backend / error / gl / destroying an invalid image? {}\n", image);
    return;
  }
  ImageGL& im = images[image];
  img_gl().DeleteTextures(1, &im.texture);
  if (im.stream_buffers[0]) img_gl().DeleteBuffers(8, im.stream_buffers);
  parray<ImageGL>::remove(images, image, nullptr);
}

bool DeviceGL::valid_image(Image image) { return parray<ImageGL>::valid(images, image); }

char* DeviceGL::image_get_bytes(Image image, i32* bytes, i32 face) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::image_get_bytes");
  if (!valid_image(image)) {
    spdlog::error("vorn / render / backend / error / gl / image get bytes on an invalid image? {}\n", image);
    return nullptr;
  }
  const ImageGL& im = images[image];
  const ImageDesc& d = im.desc;
  const char* why = nullptr;
  if (d.type == (u32)ImageType::image2DMultisample)
    why = "a multisample image cannot be read";
  else if (img_compressed(d.format))
    why = "block-compressed images are not read back";
  else if (d.type == (u32)ImageType::imageCube && (face < 0 || face > 5))
    why = "the cube face is outside 0-5";
  u64 count = why ? 0 : img_read_bytes(d);
  if (!why && (count == 0 || count > 0x7FFFFFFFull)) why = "the image is too large to read in one block";
  if (why) {
    spdlog::error("vorn / render / backend / error / gl / image get bytes on image {} ({} {}, face {}): {}\n", image,
                  image_type_name(d.type), pixel_format_name(d.format), face, why);
    if (bytes) *bytes = 0;
    return nullptr;
  }
  char* block = (char*)malloc((size_t)count);
  if (!block) {
    spdlog::error("vorn / render / backend / error / gl / image get bytes: no memory for {} bytes\n", count);
    if (bytes) *bytes = 0;
    return nullptr;
  }
  if (bytes) *bytes = (i32)count;
  u32 target = image_target_gl(d.type);
  u32 read = d.type == (u32)ImageType::imageCube ? gl::kTextureCubeMapPositiveX + (u32)face : target;
  PixelFormatGL pf = gl_client_layout(d.format);
  const gl::Functions& f = img_gl();
  f.PixelStorei(gl::kPackAlignment, 1);
  f.BindTexture(target, im.texture);
  f.GetTexImage(read, 0, pf.format, pf.type, block);
  f.BindTexture(target, 0);
  return block;
}

bool DeviceGL::image_get_region(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, bool last_row_first, void* out,
                                i64 bytes) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::image_get_region");
  const gl::Functions& f = img_gl();
  // Without the sub-image read the caller takes another way; that is not an error.
  if (!f.GetTextureSubImage) return false;
  if (!valid_image(image)) {
    spdlog::error("vorn / render / backend / error / gl / image get region on an invalid image? {}\n", image);
    return false;
  }
  const ImageDesc& d = images[image].desc;
  const i64 layers = d.layers > 1 ? (i64)d.layers : 1;
  const i64 texel = gl_client_pixel_bytes(d.format);
  const char* why = nullptr;
  if (d.type != (u32)ImageType::image2D && d.type != (u32)ImageType::image2DArray)
    why = "only 2d and 2d array images are read by region";
  else if (img_compressed(d.format) || texel == 0)
    why = "block-compressed images are not read back";
  else if (width <= 0 || height <= 0 || x < 0 || y < 0 || (i64)x + width > (i64)d.width ||
           (i64)y + height > (i64)d.height || layer < 0 || layer >= layers)
    why = "the region leaves the image";
  else if (!out || bytes < texel * width * height || texel * width * height > 0x7FFFFFFFll)
    why = "the region does not fit the room given";
  if (why) {
    spdlog::error("vorn / render / backend / error / gl / image get region on image {} ({}, {}x{} at {},{} layer {}): {}\n",
                  image, pixel_format_name(d.format), width, height, x, y, layer, why);
    return false;
  }
  PixelFormatGL pf = gl_client_layout(d.format);
  // Mesa packs the rows last first itself; elsewhere they are swapped after the read.
  if (pack_invert < 0) pack_invert = gl::has_extension("GL_MESA_pack_invert") ? 1 : 0;
  const bool invert = last_row_first && pack_invert == 1;
  f.PixelStorei(gl::kPackAlignment, 1);
  if (invert) f.PixelStorei(gl::kPackInvertMesa, 1);
  f.GetTextureSubImage(images[image].texture, 0, x, y, layer, width, height, 1, pf.format, pf.type,
                       (gl::GLsizei)(texel * width * height), out);
  if (invert) f.PixelStorei(gl::kPackInvertMesa, 0);
  if (last_row_first && !invert) img_reverse_rows((char*)out, texel * width, height);
  return true;
}

void DeviceGL::image_get_size(Image image, i32* width, i32* height) {
  i32 w = 0, h = 0;
  if (valid_image(image)) {
    w = (i32)images[image].desc.width;
    h = (i32)images[image].desc.height;
  } else {
    spdlog::error("vorn / render / backend / error / gl / image get size on an invalid image? {}\n", image);
  }
  if (width) *width = w;
  if (height) *height = h;
}

ImageDesc DeviceGL::image_get_desc(Image image) {
  if (valid_image(image)) return images[image].desc;
  spdlog::error("vorn / render / backend / error / gl / image get desc on an invalid image? {}\n", image);
  return ImageDesc{};
}

void DeviceGL::image_generate_mipmaps(Image image) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::image_generate_mipmaps");
  if (!valid_image(image)) {
    spdlog::error("vorn / render / backend / error / gl / generate mipmaps on an invalid image? {}\n", image);
    return;
  }
  ImageGL& im = images[image];
  if (im.desc.type == (u32)ImageType::image2DMultisample) {
    spdlog::error("vorn / render / backend / error / gl / generate mipmaps: image {} is multisample\n", image);
    return;
  }
  u32 target = image_target_gl(im.desc.type);
  u32 edge = im.desc.width > im.desc.height ? im.desc.width : im.desc.height;
  i32 n = (i32)std::floor(std::log2((float)(edge > 0 ? edge : 1)));
  const gl::Functions& f = img_gl();
  f.BindTexture(target, im.texture);
  f.TexParameteri(target, gl::kTextureMaxLevel, n);
  f.GenerateMipmap(target);
  f.BindTexture(target, 0);
  im.desc.levels = (u32)(n + 1);
}

void DeviceGL::image_redefine(Image image, const ImageDesc& desc) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::image_redefine");
  if (!valid_image(image)) return;
  ImageDesc d = img_adjusted(desc);
  // A description that cannot be stored leaves the image as it was.
  if (const char* problem = gl_image_problem(d, max_samples)) {
    img_log_problem("image_redefine", d, problem);
    return;
  }
  ImageGL& im = images[image];
  const gl::Functions& f = img_gl();
  f.DeleteTextures(1, &im.texture);
  im.texture = img_define(d);
  im.desc = d;
  im.redefined = 1;
  if (im.stream_buffers[0]) {
    f.DeleteBuffers(8, im.stream_buffers);
    memset(im.stream_buffers, 0, sizeof(im.stream_buffers));
  }
  if (d.usage & kImageUsageStream) make_stream_ring(im, "recreate");
}

void DeviceGL::image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer, const void* data,
                             i32 bytes) {
  ImgZone zone("virtual vorn::render::backend::DeviceGL::image_replace");
  if (!valid_image(image)) {
    spdlog::error("vorn / render / backend / error / gl / replace on an invalid image? {}\n", image);
    return;
  }
  ImageGL& im = images[image];
  const ImageDesc& d = im.desc;
  ImageType type = (ImageType)d.type;
  // Slices of a 3D image are bounded by its depth at that level.
  if (!image_replace_check(d, img_levels(d), image_level_slices(d, level), x, y, width, height, level, layer, data,
                           bytes))
    return;
  PixelFormatGL pf = gl_client_layout(d.format);
  bool compressed = pf.type == 0;
  const char* refused = nullptr;
  if (type == ImageType::image2DMultisample)
    refused = "a multisample image takes no uploads";
  else if (compressed && type != ImageType::image2D && type != ImageType::image2DArray && type != ImageType::imageCube)
    refused = "block-compressed uploads need an image2D, image2DArray or imageCube";
  else if (!compressed && gl_client_pixel_bytes(d.format) != pixel_format_data_size(d.format, 1, 1))
    refused = "the pixel format has no matching client layout";
  if (refused) {
    spdlog::error("vorn / render / backend / error / gl / replace on image {} ({} {}): {}\n", image,
                  image_type_name(d.type), pixel_format_name(d.format), refused);
    return;
  }
  // What GL reads: the region, tightly packed (the check made sure the caller has it).
  u64 needed = pixel_format_data_size(d.format, width, height);
  // Render targets are stored bottom-up, as draws leave them: rows given from the top land
  // from the top there too, so a target reads back and shows the same whichever way it was filled.
  std::vector<char> flipped;
  if (!compressed && (d.usage & 4) && (type == ImageType::image2D || type == ImageType::image2DArray)) {
    const i64 pitch = (i64)pixel_format_data_size(d.format, width, 1);
    const i32 level_height = std::max(1, (i32)d.height >> level);
    flipped.assign((const char*)data, (const char*)data + pitch * height);
    img_reverse_rows(flipped.data(), pitch, height);
    data = flipped.data();
    y = level_height - y - height;
  }
  const gl::Functions& f = img_gl();
  u32 target = image_target_gl(d.type);
  f.PixelStorei(gl::kUnpackAlignment, 1);
  f.ActiveTexture(gl::kTexture0);
  f.BindTexture(target, im.texture);
  const void* src = data;
  bool streamed = im.stream_buffers[0] != 0;
  if (streamed) {
    ImgZone pbo("pbo");
    u64 size = img_stream_size(d);
    im.next_stream_buffer = (im.next_stream_buffer + 1) & 7;
    f.BindBuffer(gl::kPixelUnpackBuffer, im.stream_buffers[im.next_stream_buffer]);
    f.BufferData(gl::kPixelUnpackBuffer, (gl::GLsizeiptr)size, nullptr, gl::kStreamDraw);
    void* mapped = nullptr;
    {
      ImgZone subdata("subdata");
      mapped = f.MapBuffer(gl::kPixelUnpackBuffer, gl::kWriteOnly);
      if (mapped) {
        memcpy(mapped, data, (size_t)(needed < size ? needed : size));
        f.UnmapBuffer(gl::kPixelUnpackBuffer);
      }
    }
    if (!mapped) {
      spdlog::error("vorn / render / backend / error / gl / replace on image {}: the stream buffer did not map\n",
                    image);
      f.BindBuffer(gl::kPixelUnpackBuffer, 0);
      f.BindTexture(target, 0);
      return;
    }
    src = nullptr;  // an offset into the bound unpack buffer from here on
  }
  {
    ImgZone upload("upload");
    u32 face_target = gl::kTextureCubeMapPositiveX + (u32)layer;
    if (!compressed) {
      switch (type) {
        case ImageType::image1D:
          f.TexSubImage1D(target, level, x, width, pf.format, pf.type, src);
          break;
        case ImageType::image1DArray:
          f.TexSubImage2D(target, level, x, layer, width, 1, pf.format, pf.type, src);
          break;
        case ImageType::image2D:
          f.TexSubImage2D(target, level, x, y, width, height, pf.format, pf.type, src);
          break;
        case ImageType::image2DArray:
        case ImageType::image3D:
          f.TexSubImage3D(target, level, x, y, layer, width, height, 1, pf.format, pf.type, src);
          break;
        case ImageType::imageCube:
          f.TexSubImage2D(face_target, level, x, y, width, height, pf.format, pf.type, src);
          break;
        default:
          break;
      }
    } else {
      i32 size = (i32)needed;
      switch (type) {
        case ImageType::image2D:
          f.CompressedTexSubImage2D(target, level, x, y, width, height, pf.internal, size, src);
          break;
        case ImageType::image2DArray:
          f.CompressedTexSubImage3D(target, level, x, y, layer, width, height, 1, pf.internal, size, src);
          break;
        case ImageType::imageCube:
          f.CompressedTexSubImage2D(face_target, level, x, y, width, height, pf.internal, size, src);
          break;
        default:
          break;
      }
    }
  }
  if (streamed) f.BindBuffer(gl::kPixelUnpackBuffer, 0);
  f.BindTexture(target, 0);
}

// ---------------------------------------------------------------------------
// Framebuffer cache

u64 FramebufferInfo::key() const {
  static_assert(offsetof(FramebufferInfo, color_cube) == 24 * 4, "the key covers the first 24 words");
  return core::hash_64((const char*)this, 24 * 4);
}

namespace gl_image_detail {

bool img_layered(u32 type) {
  return type == (u32)ImageType::image1DArray || type == (u32)ImageType::image2DArray ||
         type == (u32)ImageType::image3D;
}

const char* img_status_line(u32 status) {
  switch (status) {
    case gl::kFramebufferIncompleteAttachment:
      return "FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case gl::kFramebufferIncompleteMissingAttachment:
      return "FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case gl::kFramebufferIncompleteDimensions:
      return "FRAMEBUFFER_INCOMPLETE_DIMENSIONS";
    case gl::kFramebufferIncompleteDrawBuffer:
      return "FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
    case gl::kFramebufferIncompleteReadBuffer:
      return "FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
    case gl::kFramebufferUnsupported:
      return "FRAMEBUFFER_UNSUPPORTED";
    default:
      return nullptr;
  }
}

// Detaches one point the way it was attached.
void img_detach(u32 point, u32 type, bool cube, i32 layer) {
  if (img_layered(type)) {
    img_gl().FramebufferTextureLayer(gl::kFramebuffer, point, 0, 0, 0);
  } else {
    u32 target = cube ? gl::kTextureCubeMapPositiveX + (u32)layer : image_target_gl(type ? type : 3);
    img_gl().FramebufferTexture2D(gl::kFramebuffer, point, target, 0, 0);
  }
}

}  // namespace gl_image_detail

void gl_fbo_attach(u32 point, u32 texture, u32 type, i32 level, i32 layer, bool cube) {
  const gl::Functions& f = img_gl();
  VORN_ASSERT_MSG(type <= (u32)ImageType::image3D, "false");
  u32 target;
  if (cube) {
    f.FramebufferTexture2D(gl::kFramebuffer, point, gl::kTexture2D, 0, 0);
    target = gl::kTextureCubeMapPositiveX + (u32)layer;
  } else {
    target = type <= (u32)ImageType::image3D ? image_target_gl(type ? type : (u32)ImageType::image2D) : gl::kTexture2D;
  }
  i32 lvl = texture ? level : 0;
  if (img_layered(type))
    f.FramebufferTextureLayer(gl::kFramebuffer, point, texture, lvl, layer);
  else
    f.FramebufferTexture2D(gl::kFramebuffer, point, target, texture, lvl);
}

bool DeviceGL::fbo_handles_live(const RenderPassInfo& pass) {
  u32 handles[6] = {pass.color[0].image, pass.color[1].image, pass.color[2].image,
                    pass.color[3].image, pass.depth.image,    pass.stencil.image};
  static const char* const kWhere[6] = {"colour 0", "colour 1", "colour 2", "colour 3", "depth", "stencil"};
  for (i32 i = 0; i < 6; ++i) {
    u32 h = handles[i];
    if (h > 1 && !valid_image(h)) {
      spdlog::error("vorn / render / backend / error / gl / pass `{}`: the {} image {} is not a live image\n",
                    img_name_or(pass.label, "<unknown>"), kWhere[i], h);
      return false;
    }
  }
  return true;
}

bool DeviceGL::get_fbo_info(const RenderPassInfo& pass, FramebufferInfo* out, bool consume) {
  ImgZone zone("vorn::render::backend::get_fbo_info");
  FramebufferInfo info;
  // Handle 1 (the window) and dead handles stand for no image: entry 0.
  auto image_of = [this](u32 h) -> ImageGL& { return images[h != 1 && valid_image(h) ? h : 0]; };
  if (pass.depth.image != 1) {
    const ImageGL& im = image_of(pass.depth.image);
    info.depth_texture = im.texture;
    info.depth_type = im.desc.type;
  }
  if (pass.stencil.image != 1) {
    const ImageGL& im = image_of(pass.stencil.image);
    info.stencil_texture = im.texture;
    info.stencil_type = im.desc.type;
  }
  info.depth_layer = pass.depth.slice, info.depth_level = pass.depth.mip;
  info.stencil_layer = pass.stencil.slice, info.stencil_level = pass.stencil.mip;
  bool invalidated = false;
  for (i32 i = 0; i < 4; ++i) {
    const PassColor& c = pass.color[i];
    ImageGL& im = image_of(c.image);
    invalidated = invalidated || im.redefined != 0;
    if (consume) im.redefined = 0;
    info.color_textures[i] = im.texture;
    info.color_types[i] = im.desc.type;
    info.color_layers[i] = c.slice;
    info.color_levels[i] = c.mip;
    info.draw_buffers[i] = im.texture ? gl::kColorAttachment0 + (u32)i : gl::kNone;
    info.color_multisample[i] = im.desc.type == (u32)ImageType::image2DMultisample;
    info.color_cube[i] = im.desc.type == (u32)ImageType::imageCube;
  }
  *out = info;
  return invalidated;
}

bool DeviceGL::check_fbo(const RenderPassInfo& pass) {
  ImgZone zone("vorn::render::backend::check_fbo");
  GLStateCache& cache = gl_cache();
  const gl::Functions& f = img_gl();
  if (pass.color[0].image == 1) {
    cache.target_size[0] = cache.backbuffer_size[0];
    cache.target_size[1] = cache.backbuffer_size[1];
    // Bound first: GL_BACK names a buffer of the window's framebuffer only.
    gl_bind_framebuffer(default_framebuffer);
    gl_bind_renderbuffer(default_renderbuffer);
    f.DrawBuffer(gl::kBack);
    skip_draws = 0;
    return true;
  }
  if (!fbo_handles_live(pass)) {
    skip_draws = 1;
    return false;
  }
  const ImageDesc& color = images[pass.color[0].image].desc;
  ImageDesc depth = pass.depth.image == 1 ? ImageDesc{} : images[pass.depth.image].desc;
  spdlog::trace("check fbo pass `{}` -- color image `{}`({}) / depth image `{}`({})\n",
                img_name_or(pass.label, "unknown"), img_name_or(color.id, "unknown"), color.id,
                img_name_or(depth.id, "unknown"), depth.id);
  const ImageDesc& sized = color.type == 0 ? depth : color;
  i32 mip = pass.color[0].mip > 0 ? pass.color[0].mip : 0;
  cache.target_size[0] = img_level_size(sized.width, mip);
  cache.target_size[1] = img_level_size(sized.height, mip);

  FramebufferInfo info;
  bool invalidated = get_fbo_info(pass, &info);
  u64 key = info.key();
  FramebufferGL entry = vn::hash::get(fbos, key, FramebufferGL{});
  bool cached = entry.framebuffer != 0;
  // GL reuses deleted texture names, so a key can outlive a redefinition whose flag another
  // pass consumed: a depth renderbuffer made for another size or sample count is remade too.
  i32 samples = info.color_multisample[0] ? (i32)color.samples : 0;
  if (entry.renderbuffer &&
      (entry.width != cache.target_size[0] || entry.height != cache.target_size[1] || entry.samples != samples))
    invalidated = true;
  if (invalidated) {
    ImgZone inv("invalidated");
    if (entry.framebuffer) {
      if (cache.bound_framebuffer == entry.framebuffer) gl_bind_framebuffer(default_framebuffer);
      f.DeleteFramebuffers(1, &entry.framebuffer);
    }
    if (entry.renderbuffer) {
      if (cache.bound_renderbuffer == entry.renderbuffer) gl_bind_renderbuffer(default_renderbuffer);
      f.DeleteRenderbuffers(1, &entry.renderbuffer);
    }
    entry = FramebufferGL{};
    cached = false;
  }
  if (!entry.framebuffer) {
    ImgZone make("make FBO");
    f.GenFramebuffers(1, &entry.framebuffer);
    gl_bind_framebuffer(entry.framebuffer);
    if (info.depth_texture == 0) {
      f.GenRenderbuffers(1, &entry.renderbuffer);
      gl_bind_renderbuffer(entry.renderbuffer);
      // The depth buffer takes the target's sample count.
      if (samples)
        f.RenderbufferStorageMultisample(gl::kRenderbuffer, samples, gl::kDepthComponent24, cache.target_size[0],
                                         cache.target_size[1]);
      else
        f.RenderbufferStorage(gl::kRenderbuffer, gl::kDepthComponent24, cache.target_size[0], cache.target_size[1]);
      entry.width = cache.target_size[0], entry.height = cache.target_size[1], entry.samples = samples;
    }
    vn::hash::set(fbos, key, entry);
  }
  {
    ImgZone bind("vorn::render::backend::bind_fbo");
    gl_bind_framebuffer(entry.framebuffer);
    gl_bind_renderbuffer(entry.renderbuffer);
    for (u32 i = 0; i < 4; ++i)
      gl_fbo_attach(gl::kColorAttachment0 + i, info.color_textures[i], info.color_types[i], info.color_levels[i],
                    info.color_layers[i], info.color_cube[i] != 0);
    // Depth and stencil images attach by their own kind (a 2D depth image under a cube pass
    // stays a 2D attachment).
    if (entry.renderbuffer && info.depth_texture == 0)
      f.FramebufferRenderbuffer(gl::kFramebuffer, gl::kDepthAttachment, gl::kRenderbuffer, entry.renderbuffer);
    else
      gl_fbo_attach(gl::kDepthAttachment, info.depth_texture, info.depth_type, info.depth_level, info.depth_layer,
                    info.depth_type == (u32)ImageType::imageCube);
    gl_fbo_attach(gl::kStencilAttachment, info.stencil_texture, info.stencil_type, info.stencil_level,
                  info.stencil_layer, info.stencil_type == (u32)ImageType::imageCube);
  }
  if (cached) {
    if (entry.complete) f.DrawBuffers(4, info.draw_buffers);
    skip_draws = entry.complete ? 0 : 1;
    return entry.complete != 0;
  }
  ImgZone status_zone("vorn::render::backend::check_fbo_status");
  // Draw buffers first, so a pass without a first colour target is not judged by the default
  // draw buffer.
  f.DrawBuffers(4, info.draw_buffers);
  u32 status = f.CheckFramebufferStatus(gl::kFramebuffer);
  entry.complete = status == gl::kFramebufferComplete;
  vn::hash::set(fbos, key, entry);
  if (!entry.complete) {
    const char* name = img_name_or(pass.label, "<unknown>");
    if (const char* s = img_status_line(status))
      spdlog::error("vorn / render / backend / error / gl / Incomplete framebuffer: {} for pass `{}`\n", s, name);
    else
      spdlog::error("vorn / render / backend / error / gl / Incomplete framebuffer: unknown status: {} for pass `{}`\n",
                    status, name);
  }
  skip_draws = entry.complete ? 0 : 1;
  return entry.complete != 0;
}

void DeviceGL::uncheck_fbo(const RenderPassInfo& pass) {
  ImgZone zone("vorn::render::backend::uncheck_fbo");
  if (pass.color[0].image == 1) return;
  FramebufferInfo info;
  // The redefined flags are left for the next check, which must see them.
  get_fbo_info(pass, &info, false);
  FramebufferGL entry = vn::hash::get(fbos, info.key(), FramebufferGL{});
  const gl::Functions& f = img_gl();
  static const u32 kPoints[6] = {gl::kColorAttachment0,     gl::kColorAttachment0 + 1, gl::kColorAttachment0 + 2,
                                 gl::kColorAttachment0 + 3, gl::kDepthAttachment,      gl::kStencilAttachment};
  u32 bound = gl_cache().bound_framebuffer;
  if (bound != 0 && bound != default_framebuffer)
    for (u32 point : kPoints) f.FramebufferTexture2D(gl::kFramebuffer, point, gl::kTexture2D, 0, 0);
  if (!entry.framebuffer) return;
  gl_bind_framebuffer(entry.framebuffer);
  gl_bind_renderbuffer(entry.renderbuffer);
  for (u32 i = 0; i < 4; ++i)
    if (info.color_textures[i])
      img_detach(gl::kColorAttachment0 + i, info.color_types[i], info.color_cube[i] != 0, info.color_layers[i]);
  if (info.depth_texture)
    img_detach(gl::kDepthAttachment, info.depth_type, info.depth_type == (u32)ImageType::imageCube, info.depth_layer);
  if (info.stencil_texture)
    img_detach(gl::kStencilAttachment, info.stencil_type, info.stencil_type == (u32)ImageType::imageCube,
               info.stencil_layer);
}

}  // namespace vorn::render::backend
