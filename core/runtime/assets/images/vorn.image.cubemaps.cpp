// The image record: texel codecs, offsets, bulk format conversions and views.

#include <cmath>
#include <cstring>

#include "core/runtime/assets/images/vorn.image.internal.h"
#include "core/runtime/io/vorn.io.image.h"

namespace vorn::image {

using detail::allocate;
using detail::bpp;
using detail::kMaxBytes;
using detail::level_size;

namespace {

constexpr FormatInfo kFormats[(int)TextureFormat::Count] = {
    {3, 3, 0, (u8)ChannelType::UNORM8},  {3, 3, 0, (u8)ChannelType::UNORM8},  {6, 3, 0, (u8)ChannelType::UNORM16},
    {6, 3, 0, (u8)ChannelType::HALF},    {12, 3, 0, (u8)ChannelType::FLOAT},  {4, 4, 0, (u8)ChannelType::UNORM8},
    {4, 4, 1, (u8)ChannelType::UNORM8},  {4, 4, 1, (u8)ChannelType::UNORM8},  {8, 4, 1, (u8)ChannelType::UNORM16},
    {8, 4, 1, (u8)ChannelType::HALF},    {16, 4, 1, (u8)ChannelType::FLOAT},
};

constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

bool known(TextureFormat f) { return (i8)f >= 0 && f < TextureFormat::Count; }

u8 to_unorm8(float c) { return c > 1.0f ? 255 : (c >= 0.0f ? (u8)(c * 255.0f) : 0); }
u16 to_unorm16(float c) { return c > 1.0f ? 65535 : (c >= 0.0f ? (u16)(c * 65535.0f) : 0); }

u16 read16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
void write16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
float read32f(const u8* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
void write32f(u8* p, float v) { memcpy(p, &v, 4); }

// Shared-exponent encoding of r, g, b. Negative and NaN channels count as 0; values too
// small for the exponent byte give black, too large ones the largest code.
void encode_rgbe(u8* out, const float rgba[4]) {
  float c[3];
  for (int i = 0; i < 3; ++i) c[i] = rgba[i] > 0.0f ? rgba[i] : 0.0f;
  float m = std::fmax(c[0], std::fmax(c[1], c[2]));
  if (!(m > 0.0f)) {
    memset(out, 0, 4);
    return;
  }
  if (std::isinf(m)) m = 3.4028235e38f;
  int e = (int)std::ceil(std::log2(m));
  if (e < -127) {
    memset(out, 0, 4);
    return;
  }
  if (e > 127) e = 127;
  float scale = 255.0f / std::ldexp(1.0f, e);
  for (int i = 0; i < 3; ++i) {
    float v = c[i] * scale;
    out[i] = v >= 255.0f ? 255 : (u8)v;
  }
  out[3] = (u8)(e + 128);
}

}  // namespace

// ---- Formats and texels

const FormatInfo& format_info(TextureFormat format) {
  VORN_IMAGE_ASSERT(known(format), "_format >= 0 && _format < TextureFormat::Count");
  return kFormats[(int)format];
}

u32 bytes_per_channel(TextureFormat format) {
  if (format == TextureFormat::RGBE) return 1;
  const FormatInfo& info = format_info(format);
  return info.bytes_per_pixel / info.num_channels;
}

float half_to_float(u16 half) { return vorn::io::half_to_float(half); }

u16 float_to_half(float value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  u16 sign = (u16)((bits >> 16) & 0x8000u);
  u32 e = (bits >> 23) & 0xFFu;
  u32 m = bits & 0x7FFFFFu;
  if (e == 255) {
    // A NaN whose payload lies below the kept bits stays a NaN.
    u16 top = (u16)(m >> 13);
    if (m && !top) top = 0x200;
    return (u16)(sign | 0x7C00u | top);
  }
  if (e > 142) return (u16)(sign | 0x7BFFu);
  if (e >= 113) return (u16)(sign | ((e - 112) << 10) | (m >> 13));
  if (e >= 102) return (u16)(sign | ((m | 0x800000u) >> (126 - e)));
  return sign;
}

void texel_to_rgba32f(float out[4], TextureFormat format, const void* texel) {
  const u8* p = (const u8*)texel;
  out[3] = 1.0f;
  switch (format) {
    case TextureFormat::BGR8:
    case TextureFormat::BGRA8:
      out[0] = p[2] * kInv255;
      out[1] = p[1] * kInv255;
      out[2] = p[0] * kInv255;
      if (format == TextureFormat::BGRA8) out[3] = p[3] * kInv255;
      return;
    case TextureFormat::RGB8:
    case TextureFormat::RGBA8:
      for (int i = 0; i < 3; ++i) out[i] = p[i] * kInv255;
      if (format == TextureFormat::RGBA8) out[3] = p[3] * kInv255;
      return;
    case TextureFormat::RGB16:
    case TextureFormat::RGBA16:
      for (int i = 0; i < 3; ++i) out[i] = read16(p + 2 * i) * kInv65535;
      if (format == TextureFormat::RGBA16) out[3] = read16(p + 6) * kInv65535;
      return;
    case TextureFormat::RGB16F:
    case TextureFormat::RGBA16F:
      for (int i = 0; i < 3; ++i) out[i] = half_to_float(read16(p + 2 * i));
      if (format == TextureFormat::RGBA16F) out[3] = half_to_float(read16(p + 6));
      return;
    case TextureFormat::RGB32F:
    case TextureFormat::RGBA32F:
      for (int i = 0; i < 3; ++i) out[i] = read32f(p + 4 * i);
      if (format == TextureFormat::RGBA32F) out[3] = read32f(p + 12);
      return;
    case TextureFormat::RGBE:
      if (p[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
      } else {
        for (int i = 0; i < 3; ++i) out[i] = std::ldexp((float)p[i], (int)p[3] - 136);
      }
      return;
    default:
      VORN_IMAGE_ASSERT(false, "false");
  }
}

void texel_from_rgba32f(void* out, TextureFormat format, const float rgba[4]) {
  u8* p = (u8*)out;
  switch (format) {
    case TextureFormat::BGR8:
    case TextureFormat::BGRA8:
      p[0] = to_unorm8(rgba[2]);
      p[1] = to_unorm8(rgba[1]);
      p[2] = to_unorm8(rgba[0]);
      if (format == TextureFormat::BGRA8) p[3] = to_unorm8(rgba[3]);
      return;
    case TextureFormat::RGB8:
    case TextureFormat::RGBA8:
      for (int i = 0; i < 3; ++i) p[i] = to_unorm8(rgba[i]);
      if (format == TextureFormat::RGBA8) p[3] = to_unorm8(rgba[3]);
      return;
    case TextureFormat::RGB16:
    case TextureFormat::RGBA16:
      for (int i = 0; i < 3; ++i) write16(p + 2 * i, to_unorm16(rgba[i]));
      if (format == TextureFormat::RGBA16) write16(p + 6, to_unorm16(rgba[3]));
      return;
    case TextureFormat::RGB16F:
    case TextureFormat::RGBA16F:
      for (int i = 0; i < 3; ++i) write16(p + 2 * i, float_to_half(rgba[i]));
      if (format == TextureFormat::RGBA16F) write16(p + 6, float_to_half(rgba[3]));
      return;
    case TextureFormat::RGB32F:
    case TextureFormat::RGBA32F:
      for (int i = 0; i < 3; ++i) write32f(p + 4 * i, rgba[i]);
      if (format == TextureFormat::RGBA32F) write32f(p + 12, rgba[3]);
      return;
    case TextureFormat::RGBE:
      encode_rgbe(p, rgba);
      return;
    default:
      VORN_IMAGE_ASSERT(false, "false");
  }
}

// ---- Records

u64 layout_bytes(u32 width, u32 height, u32 num_mips, u32 num_faces, TextureFormat format) {
  if (!known(format)) return 0;
  u64 texels = 0;
  for (u32 m = 0; m < num_mips; ++m) texels += (u64)level_size(width, m) * level_size(height, m);
  return texels * num_faces * kFormats[(int)format].bytes_per_pixel;
}

bool holds_layout(const Image& image) {
  if (!image.data || !known(image.format)) return false;
  if (image.width == 0 || image.height == 0) return false;
  if (image.num_faces < 1 || image.num_faces > kMaxFaces || image.num_mips < 1 || image.num_mips > kMaxMips)
    return false;
  return layout_bytes(image.width, image.height, image.num_mips, image.num_faces, image.format) <= image.data_size;
}

void unload(Image& image, vn::Allocator* a) {
  if (image.data) a->deallocate(image.data);
  image.data = nullptr;
}

void move(Image& dst, Image& src, vn::Allocator* a) {
  if (&dst == &src) return;
  unload(dst, a);
  dst = src;
  src.data = nullptr;
}

void copy(Image& dst, const Image& src, vn::Allocator* a) {
  if (&dst == &src) return;
  unload(dst, a);
  dst = src;
  dst.data = nullptr;
  if (!src.data) return;
  dst.data = allocate(a, src.data_size);
  VORN_IMAGE_ASSERT(dst.data, "_dst.data");
  memcpy(dst.data, src.data, src.data_size);
}

namespace detail {

bool make_rgba32f(Image& out, u32 width, u32 height, u32 mips, u32 faces, vn::Allocator* a) {
  u64 bytes = layout_bytes(width, height, mips, faces, TextureFormat::RGBA32F);
  if (bytes == 0 || bytes > kMaxBytes) return false;
  out = Image{};
  out.data = allocate(a, bytes);
  VORN_IMAGE_ASSERT(out.data, "dstData");
  out.width = width;
  out.height = height;
  out.data_size = (u32)bytes;
  out.format = TextureFormat::RGBA32F;
  out.num_mips = (u8)mips;
  out.num_faces = (u8)faces;
  return true;
}

bool finish_as(Image& dst, Image& result, TextureFormat format, vn::Allocator* a) {
  if (format == TextureFormat::RGBA32F) {
    move(dst, result, a);
    return true;
  }
  bool ok = from_rgba32f(dst, format, result, a);
  unload(result, a);
  return ok;
}

}  // namespace detail

bool create(Image& dst, u32 width, u32 height, u32 rgba, u32 levels, u32 faces, TextureFormat format,
            vn::Allocator* a) {
  if (levels == 0) levels = 1;
  if (faces == 0) faces = 1;
  if (width == 0 || height == 0 || levels > kMaxMips || faces > kMaxFaces) return false;
  format_info(format);
  if (layout_bytes(width, height, levels, faces, format) > kMaxBytes) return false;
  Image filled;
  if (!detail::make_rgba32f(filled, width, height, levels, faces, a)) return false;
  const u8 packed[4] = {(u8)(rgba >> 24), (u8)(rgba >> 16), (u8)(rgba >> 8), (u8)rgba};
  float colour[4];
  texel_to_rgba32f(colour, TextureFormat::RGBA8, packed);
  float* texels = (float*)filled.data;
  u64 n = num_texels(filled);
  for (u64 i = 0; i < n; ++i) memcpy(texels + 4 * i, colour, 16);
  return detail::finish_as(dst, filled, format, a);
}

u64 num_texels(const Image& image) {
  VORN_IMAGE_ASSERT(image.num_mips != 0, "0 != _image.num_mips");
  VORN_IMAGE_ASSERT(image.num_faces != 0, "0 != _image.num_faces");
  u64 texels = 0;
  for (u32 m = 0; m < image.num_mips; ++m)
    texels += (u64)level_size(image.width, m) * level_size(image.height, m);
  return texels * image.num_faces;
}

void mip_offsets(u32 out[kMaxFaces][kMaxMips], const Image& image) {
  u64 texel = bpp(image.format);
  u32 faces = image.num_faces < kMaxFaces ? image.num_faces : kMaxFaces;
  u32 mips = image.num_mips < kMaxMips ? image.num_mips : kMaxMips;
  u64 sum = 0;
  for (u32 f = 0; f < faces; ++f) {
    for (u32 m = 0; m < mips; ++m) {
      out[f][m] = (u32)sum;
      sum += texel * level_size(image.width, m) * level_size(image.height, m);
    }
  }
}

void face_offsets(u32 out[kMaxFaces], const Image& image) {
  u32 offsets[kMaxFaces][kMaxMips];
  mip_offsets(offsets, image);
  u32 faces = image.num_faces < kMaxFaces ? image.num_faces : kMaxFaces;
  if (image.num_mips == 0) return;
  for (u32 f = 0; f < faces; ++f) out[f] = offsets[f][0];
}

bool to_rgba32f(Image& dst, const Image& src, vn::Allocator* a) {
  if (!holds_layout(src)) return false;
  Image result;
  if (!detail::make_rgba32f(result, src.width, src.height, src.num_mips, src.num_faces, a)) return false;
  if (src.format == TextureFormat::RGBA32F) {
    memcpy(result.data, src.data, result.data_size);
  } else {
    u32 step = bpp(src.format);
    u64 n = num_texels(src);
    float* out = (float*)result.data;
    for (u64 i = 0; i < n; ++i) texel_to_rgba32f(out + 4 * i, src.format, src.data + i * step);
  }
  move(dst, result, a);
  return true;
}

bool to_rgba32f(Image& image, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return to_rgba32f(temp, image, a); });
}

bool from_rgba32f(Image& dst, TextureFormat format, const Image& src, vn::Allocator* a) {
  VORN_IMAGE_ASSERT(TextureFormat::RGBA32F == src.format, "TextureFormat::RGBA32F == _src.format");
  u32 step = bpp(format);
  if (!holds_layout(src)) return false;
  u64 bytes = layout_bytes(src.width, src.height, src.num_mips, src.num_faces, format);
  if (bytes > kMaxBytes) return false;
  u8* data = allocate(a, bytes);
  VORN_IMAGE_ASSERT(data, "dstData");
  u64 n = num_texels(src);
  const float* in = (const float*)src.data;
  for (u64 i = 0; i < n; ++i) texel_from_rgba32f(data + i * step, format, in + 4 * i);
  unload(dst, a);
  dst = src;
  dst.format = format;
  dst.data_size = (u32)bytes;
  dst.data = data;
  return true;
}

bool from_rgba32f(Image& image, TextureFormat format, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return from_rgba32f(temp, format, image, a); });
}

bool convert(Image& dst, TextureFormat format, const Image& src, vn::Allocator* a) {
  format_info(format);
  ImageRef view;
  if (!ref_or_convert(view, TextureFormat::RGBA32F, src, a)) return false;
  bool ok = true;
  if (format != TextureFormat::RGBA32F) {
    Image temp;
    ok = from_rgba32f(temp, format, view.image, a);
    if (ok) move(dst, temp, a);
  } else if (view.is_ref) {
    ok = holds_layout(view.image);
    if (ok) copy(dst, view.image, a);
  } else {
    move(dst, view, a);
  }
  unload(view, a);
  return ok;
}

bool convert(Image& image, TextureFormat format, vn::Allocator* a) {
  if (image.format == format) return true;
  return detail::in_place(image, a, [&](Image& temp) { return convert(temp, format, image, a); });
}

void get_texel(void* out, TextureFormat format, u32 x, u32 y, u32 face, u32 level, const Image& image) {
  VORN_IMAGE_ASSERT(x < image.width, "_x < _image.width");
  VORN_IMAGE_ASSERT(y < image.height, "_y < _image.height");
  VORN_IMAGE_ASSERT(face < image.num_faces, "_face < _image.num_faces");
  VORN_IMAGE_ASSERT(level < image.num_mips, "_mip < _image.num_mips");
  u32 lw = level_size(image.width, level);
  u32 lh = level_size(image.height, level);
  VORN_IMAGE_ASSERT(x < lw, "_x < _image.width");
  VORN_IMAGE_ASSERT(y < lh, "_y < _image.height");
  u32 offsets[kMaxFaces][kMaxMips];
  mip_offsets(offsets, image);
  u32 step = bpp(image.format);
  u64 at = offsets[face][level] + ((u64)y * lw + x) * step;
  VORN_IMAGE_ASSERT(image.data && at + step <= image.data_size, "_image.data");
  const u8* texel = image.data + at;
  if (format == image.format) {
    memcpy(out, texel, step);
    return;
  }
  float rgba[4];
  texel_to_rgba32f(rgba, image.format, texel);
  texel_from_rgba32f(out, format, rgba);
}

// ---- Views

void ref(ImageRef& view, const Image& image) {
  view.image = image;
  view.is_ref = 1;
}

void ref(ImageTakeRef& view, Image& image) {
  view.image = image;
  view.owner_data = &image.data;
}

bool ref_or_convert(ImageRef& view, TextureFormat format, const Image& image, vn::Allocator* a) {
  if (format == image.format) {
    unload(view, a);
    ref(view, image);
    return true;
  }
  unload(view, a);
  view.image = Image{};
  view.is_ref = 0;
  return format == TextureFormat::RGBA32F ? to_rgba32f(view.image, image, a) : convert(view.image, format, image, a);
}

bool ref_or_convert(ImageTakeRef& view, TextureFormat format, Image& image, vn::Allocator* a) {
  if (format == image.format) {
    unload(view, a);
    ref(view, image);
    return true;
  }
  unload(view, a);
  view.image = Image{};
  view.owner_data = nullptr;
  return format == TextureFormat::RGBA32F ? to_rgba32f(view.image, image, a) : convert(view.image, format, image, a);
}

void unload(ImageRef& view, vn::Allocator* a) {
  if (!view.is_ref) unload(view.image, a);
  view.image.data = nullptr;
}

void unload(ImageTakeRef& view, vn::Allocator* a) {
  if (!view.owner_data) unload(view.image, a);
  view.image.data = nullptr;
}

void move(Image& dst, ImageRef& view, vn::Allocator* a) {
  VORN_IMAGE_ASSERT(!view.is_ref, "false");
  move(dst, view.image, a);
}

void move(Image& dst, ImageTakeRef& view, vn::Allocator* a) {
  Image taken = view.image;
  view.image.data = nullptr;
  if (view.owner_data) {
    *view.owner_data = nullptr;
    view.owner_data = nullptr;
  }
  unload(dst, a);
  dst = taken;
}

}  // namespace vorn::image
