// Cube maps to and from crosses, strips and face lists (texel rows copied, never filtered),
// and the dispatch that turns any recognised single image into a cube map.

#include <cmath>
#include <cstring>

#include "core/runtime/assets/images/vorn.image.internal.h"

namespace vorn::image {

using detail::allocate;
using detail::bpp;
using detail::kMaxBytes;
using detail::level_size;

namespace {

// Cell (column, row) of each face in a horizontal and a vertical cross.
constexpr u32 kHorizontalCells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}};
constexpr u32 kVerticalCells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {1, 3}};

// Fills bytes with opaque black in the format.
void fill_black(u8* data, u64 bytes, TextureFormat format) {
  u8 black[16];
  u32 step = bpp(format);
  VORN_IMAGE_ASSERT(step <= sizeof(black), "bytesPerPixel <= sizeof(blackPixel)");
  const float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  texel_from_rgba32f(black, format, rgba);
  for (u64 at = 0; at + step <= bytes; at += step) memcpy(data + at, black, step);
}

u8* allocate_checked(vn::Allocator* a, u64 bytes) {
  u8* data = allocate(a, bytes);
  VORN_IMAGE_ASSERT(data, "dstData");
  return data;
}

Image shaped(u32 width, u32 height, u32 mips, u32 faces, TextureFormat format, u8* data, u64 bytes) {
  Image out;
  out.width = width;
  out.height = height;
  out.data_size = (u32)bytes;
  out.format = format;
  out.num_mips = (u8)mips;
  out.num_faces = (u8)faces;
  out.data = data;
  return out;
}

// Cross grid of a source: false unless its aspect is 4:3 or 3:4 and it holds whole cells.
bool cross_grid(const Image& src, bool& vertical, u32& f) {
  float a = (float)(i32)src.width / (float)(i32)src.height;
  vertical = std::fabs(a - 0.75f) < 0.0001f;
  bool horizontal = std::fabs(a - 4.0f / 3.0f) < 0.0001f;
  if (!vertical && !horizontal) return false;
  u32 columns = vertical ? 3 : 4, rows = vertical ? 4 : 3;
  if (src.width % columns != 0) return false;
  f = src.width / columns;
  return f > 0 && (u64)rows * f <= src.height;
}

}  // namespace

void face_rotate_180(Image& image, u32 face) {
  VORN_IMAGE_ASSERT(face < image.num_faces, "_faceIdx < _image.num_faces");
  u8 scratch[16];
  u32 step = bpp(image.format);
  VORN_IMAGE_ASSERT(step <= sizeof(scratch), "bpp <= sizeof(scratch)");
  u32 offsets[kMaxFaces];
  face_offsets(offsets, image);
  u64 n = (u64)image.width * image.height;
  if (n < 2) return;
  VORN_IMAGE_ASSERT(image.data && offsets[face] + n * step <= image.data_size, "_image.data");
  u8* base = image.data + offsets[face];
  for (u64 i = 0; i < n / 2; ++i) {
    u8* p = base + i * step;
    u8* q = base + (n - 1 - i) * step;
    memcpy(scratch, p, step);
    memcpy(p, q, step);
    memcpy(q, scratch, step);
  }
}

bool cubemap_from_cross(Image& dst, const Image& src, vn::Allocator* a) {
  bool vertical = false;
  u32 f = 0;
  if (!cross_grid(src, vertical, f) || !holds_layout(src)) return false;
  u32 step = bpp(src.format);
  u64 row = (u64)f * step, bytes = 6 * row * f;
  if (bytes > kMaxBytes) return false;
  u8* data = allocate(a, bytes);
  VORN_IMAGE_ASSERT(data, "data");
  const u32(*cells)[2] = vertical ? kVerticalCells : kHorizontalCells;
  u8* out = data;
  for (u32 k = 0; k < 6; ++k) {
    for (u32 r = 0; r < f; ++r, out += row) {
      u64 y = (u64)cells[k][1] * f + r, x = (u64)cells[k][0] * f;
      memcpy(out, src.data + (y * src.width + x) * step, row);
    }
  }
  Image result = shaped(f, f, 1, 6, src.format, data, bytes);
  if (vertical) face_rotate_180(result, 5);
  move(dst, result, a);
  return true;
}

bool cross_from_cubemap(Image& dst, const Image& src, bool vertical, vn::Allocator* a) {
  if (!is_cubemap(src) || !holds_layout(src)) return false;
  u32 f = src.width, columns = vertical ? 3 : 4, rows = vertical ? 4 : 3;
  u32 width = columns * f, height = rows * f;
  if ((u64)columns * f > 0xFFFFFFFFull || (u64)rows * f > 0xFFFFFFFFull) return false;
  u64 bytes = layout_bytes(width, height, src.num_mips, 1, src.format);
  if (bytes > kMaxBytes) return false;
  u8* data = allocate_checked(a, bytes);
  fill_black(data, bytes, src.format);
  Image result = shaped(width, height, src.num_mips, 1, src.format, data, bytes);
  u32 step = bpp(src.format);
  u32 in_offsets[kMaxFaces][kMaxMips], out_offsets[kMaxFaces][kMaxMips];
  mip_offsets(in_offsets, src);
  mip_offsets(out_offsets, result);
  const u32(*cells)[2] = vertical ? kVerticalCells : kHorizontalCells;
  for (u32 m = 0; m < src.num_mips; ++m) {
    // Cells of a level are the faces' level size; levels too small for whole cells stay black.
    u32 fm = f >> m;
    if (fm == 0) continue;
    u64 level_width = level_size(width, m);
    for (u32 k = 0; k < 6; ++k) {
      const u8* face = src.data + in_offsets[k][m];
      u8* cell = data + out_offsets[0][m] + ((u64)cells[k][1] * fm * level_width + (u64)cells[k][0] * fm) * step;
      bool rotate = vertical && k == 5 && m == 0;
      for (u32 r = 0; r < fm; ++r) {
        u8* out = cell + r * level_width * step;
        if (!rotate) {
          memcpy(out, face + (u64)r * fm * step, (u64)fm * step);
          continue;
        }
        // A vertical cross keeps -Z turned by 180 degrees in its base level.
        for (u32 c = 0; c < fm; ++c)
          memcpy(out + (u64)c * step, face + ((u64)(fm - 1 - r) * fm + (fm - 1 - c)) * step, step);
      }
    }
  }
  move(dst, result, a);
  return true;
}

bool cubemap_from_strip(Image& dst, const Image& src, vn::Allocator* a) {
  bool horizontal = is_hstrip(src), vertical = is_vstrip(src);
  if ((!horizontal && !vertical) || !holds_layout(src)) return false;
  u32 f = horizontal ? src.height : src.width;
  // Every level must hold six whole faces.
  for (u32 m = 0; m < src.num_mips; ++m) {
    u64 long_side = horizontal ? level_size(src.width, m) : level_size(src.height, m);
    if (6ull * level_size(f, m) > long_side) return false;
  }
  u64 bytes = layout_bytes(f, f, src.num_mips, 6, src.format);
  if (bytes > kMaxBytes) return false;
  u8* data = allocate_checked(a, bytes);
  Image result = shaped(f, f, src.num_mips, 6, src.format, data, bytes);
  u32 step = bpp(src.format);
  u32 in_offsets[kMaxFaces][kMaxMips], out_offsets[kMaxFaces][kMaxMips];
  mip_offsets(in_offsets, src);
  mip_offsets(out_offsets, result);
  for (u32 m = 0; m < src.num_mips; ++m) {
    u32 fm = level_size(f, m);
    u64 src_row = level_size(src.width, m);
    const u8* level = src.data + in_offsets[0][m];
    for (u32 k = 0; k < 6; ++k) {
      u8* out = data + out_offsets[k][m];
      for (u32 r = 0; r < fm; ++r, out += (u64)fm * step) {
        u64 y = horizontal ? r : (u64)k * fm + r, x = horizontal ? (u64)k * fm : 0;
        memcpy(out, level + (y * src_row + x) * step, (u64)fm * step);
      }
    }
  }
  move(dst, result, a);
  return true;
}

bool strip_from_cubemap(Image& dst, const Image& src, bool vertical, vn::Allocator* a) {
  if (!is_cubemap(src) || !holds_layout(src)) return false;
  u32 f = src.width;
  if (6ull * f > 0xFFFFFFFFull) return false;
  u32 width = vertical ? f : 6 * f, height = vertical ? 6 * f : f;
  for (u32 m = 0; m < src.num_mips; ++m)
    if (6ull * level_size(f, m) > level_size(6 * f, m)) return false;
  u64 bytes = layout_bytes(width, height, src.num_mips, 1, src.format);
  if (bytes > kMaxBytes) return false;
  u8* data = allocate_checked(a, bytes);
  fill_black(data, bytes, src.format);
  Image result = shaped(width, height, src.num_mips, 1, src.format, data, bytes);
  u32 step = bpp(src.format);
  u32 in_offsets[kMaxFaces][kMaxMips], out_offsets[kMaxFaces][kMaxMips];
  mip_offsets(in_offsets, src);
  mip_offsets(out_offsets, result);
  for (u32 m = 0; m < src.num_mips; ++m) {
    u32 fm = level_size(f, m);
    u64 out_row = level_size(width, m);
    u8* level = data + out_offsets[0][m];
    for (u32 k = 0; k < 6; ++k) {
      const u8* in = src.data + in_offsets[k][m];
      for (u32 r = 0; r < fm; ++r, in += (u64)fm * step) {
        u64 y = vertical ? (u64)k * fm + r : r, x = vertical ? 0 : (u64)k * fm;
        memcpy(level + (y * out_row + x) * step, in, (u64)fm * step);
      }
    }
  }
  move(dst, result, a);
  return true;
}

bool face_list_from_cubemap(Image faces[6], const Image& src, vn::Allocator* a) {
  if (!is_cubemap(src) || !holds_layout(src)) return false;
  u64 bytes = layout_bytes(src.width, src.height, src.num_mips, 1, src.format);
  u32 offsets[kMaxFaces];
  face_offsets(offsets, src);
  for (u32 k = 0; k < 6; ++k) {
    u8* data = allocate_checked(a, bytes);
    memcpy(data, src.data + offsets[k], bytes);
    Image face = shaped(src.width, src.height, src.num_mips, 1, src.format, data, bytes);
    move(faces[k], face, a);
  }
  return true;
}

bool cubemap_from_face_list(Image& dst, const Image faces[6], vn::Allocator* a) {
  if (!is_face_list(faces)) return false;
  const Image& first = faces[0];
  for (u32 k = 0; k < 6; ++k)
    if (faces[k].format != first.format || !holds_layout(faces[k])) return false;
  u64 face_bytes = layout_bytes(first.width, first.height, first.num_mips, 1, first.format);
  if (6 * face_bytes > kMaxBytes) return false;
  u8* data = allocate_checked(a, 6 * face_bytes);
  for (u32 k = 0; k < 6; ++k) memcpy(data + k * face_bytes, faces[k].data, face_bytes);
  Image result = shaped(first.width, first.height, first.num_mips, 6, first.format, data, 6 * face_bytes);
  move(dst, result, a);
  return true;
}

// ---- In-place forms: convert into a temporary, move it back on success

bool cubemap_from_cross(Image& image, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return cubemap_from_cross(temp, image, a); });
}

bool cross_from_cubemap(Image& image, bool vertical, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return cross_from_cubemap(temp, image, vertical, a); });
}

bool cubemap_from_strip(Image& image, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return cubemap_from_strip(temp, image, a); });
}

bool strip_from_cubemap(Image& image, bool vertical, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return strip_from_cubemap(temp, image, vertical, a); });
}

// ---- Dispatch

bool to_cubemap(Image& dst, const Image& src, vn::Allocator* a) {
  if (is_cubemap(src)) {
    if (!holds_layout(src)) return false;
    copy(dst, src, a);
    return true;
  }
  if (cubemap_from_cross(dst, src, a)) return true;
  if (cubemap_from_latlong(dst, src, true, a)) return true;
  return cubemap_from_strip(dst, src, a);
}

bool to_cubemap(Image& image, vn::Allocator* a) {
  if (!is_cubemap(image)) {
    if (is_cross(image, true))
      cubemap_from_cross(image, a);
    else if (is_latlong(image))
      cubemap_from_latlong(image, true, a);
    else if (is_hstrip(image) || is_vstrip(image))
      cubemap_from_strip(image, a);
  }
  return holds_layout(image) && is_cubemap(image);
}

bool to_cubemap(ImageRef& view, const Image& src, vn::Allocator* a) {
  if (is_cubemap(src)) {
    if (!holds_layout(src)) return false;
    unload(view, a);
    ref(view, src);
    return true;
  }
  Image temp;
  if (!to_cubemap(temp, src, a)) return false;
  unload(view, a);
  view.image = temp;
  view.is_ref = 0;
  return true;
}

}  // namespace vorn::image
