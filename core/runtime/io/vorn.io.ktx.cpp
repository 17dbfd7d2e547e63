#include "core/runtime/io/vorn.io.ktx.h"

#include <cstring>

namespace vorn::io::ktx {

namespace {

void put_u32(vn::Array<u8>& out, u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  vn::array::append(out, b, 4);
}

u32 get_u32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

u64 pad4(u64 n) { return (n + 3) & ~3ull; }

bool fail(ErrorFn error, void* user, const char* message) {
  if (error) error(message, user);
  return false;
}

}  // namespace

bool write(const Image& im, vn::Array<u8>& out, ErrorFn error, void* user) {
  if (im.width == 0 || im.height == 0 || im.depth == 0 || im.slices == 0)
    return fail(error, user, "every dimension must be at least 1");
  if (im.faces != 1 && im.faces != 6) return fail(error, user, "an image has 1 face, or 6 for a cube map");
  if (im.faces == 6 && (im.depth != 1 || im.width != im.height))
    return fail(error, user, "cube maps are square and flat");
  if (im.levels == 0 || im.levels > kMaxLevels) return fail(error, user, "between 1 and 32 mipmap levels");
  if (!im.level_bytes || !im.level_data) return fail(error, user, "no level data");
  u64 start = out.count;
  vn::array::append(out, kIdentifier, sizeof(kIdentifier));
  const u32 fields[13] = {kEndianness,
                          im.gl_type,
                          im.gl_type_size,
                          im.gl_format,
                          im.gl_internal_format,
                          im.gl_base_internal_format,
                          im.width,
                          im.height == 1 ? 0u : im.height,
                          im.depth == 1 ? 0u : im.depth,
                          im.slices == 1 ? 0u : im.slices,
                          im.faces,
                          im.levels,
                          0u};
  for (u32 f : fields) put_u32(out, f);
  for (u32 level = 0; level < im.levels; ++level) {
    u32 h = im.height >> level ? im.height >> level : 1;
    u32 d = im.depth >> level ? im.depth >> level : 1;
    u64 bytes = im.level_bytes[level];
    const u8* src = (const u8*)im.level_data[level];
    u64 rows = (u64)h * d * im.slices * im.faces;
    if (!src || bytes == 0 || bytes % rows != 0) {
      out.count = start;
      return fail(error, user, "a level's byte count does not split into whole rows");
    }
    u64 row = bytes / rows;
    u64 padded_row = pad4(row);
    // For a plain cube map the size is that of one face; otherwise of the whole level.
    u64 declared = padded_row * rows / (im.faces == 6 && im.slices == 1 ? 6 : 1);
    if (declared > 0xFFFFFFFFull) {
      out.count = start;
      return fail(error, user, "a level is larger than 4 GiB");
    }
    put_u32(out, (u32)declared);
    u64 before = out.count;
    vn::array::resize(out, before + padded_row * rows);
    if (out.count != before + padded_row * rows) {
      out.count = start;
      return fail(error, user, "out of memory");
    }
    u8* dst = out.items + before;
    for (u64 r = 0; r < rows; ++r) {
      memcpy(dst + r * padded_row, src + r * row, row);
      memset(dst + r * padded_row + row, 0, padded_row - row);
    }
    // Levels already end on 4 bytes: every row does.
  }
  return true;
}

bool read(Reader& r, const void* data, u64 size, const char** error) {
  const char* unused;
  if (!error) error = &unused;
  memset(&r, 0, sizeof(r));
  r.data = (const u8*)data;
  r.size = size;
  if (!data || size < kHeaderBytes) return (*error = "the data is shorter than a KTX header", false);
  if (memcmp(data, kIdentifier, sizeof(kIdentifier)) != 0) return (*error = "not a KTX 1.1 file", false);
  u32 f[13];
  for (int i = 0; i < 13; ++i) f[i] = get_u32(r.data + 12 + 4 * i);
  if (f[0] != kEndianness) return (*error = "only little-endian KTX files are read", false);
  Header& h = r.header;
  h = Header{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
  if (h.pixel_width == 0) return (*error = "the width is 0", false);
  if (h.pixel_depth > 0 && h.pixel_height == 0) return (*error = "a volume needs a height", false);
  if (h.faces != 1 && h.faces != 6) return (*error = "the face count is neither 1 nor 6", false);
  if (h.mip_levels > kMaxLevels) return (*error = "more than 32 mipmap levels", false);
  u64 at = kHeaderBytes + (u64)h.key_value_bytes;
  if (at > size) return (*error = "the key/value data runs past the end", false);
  r.levels = h.mip_levels ? h.mip_levels : 1;
  bool plain_cube = h.faces == 6 && h.array_elements == 0;
  for (u32 level = 0; level < r.levels; ++level) {
    if (size - at < 4) return (*error = "a level's size runs past the end", false);
    u64 image = get_u32(r.data + at);
    at += 4;
    u64 bytes = plain_cube ? 6 * pad4(image) : image;
    if (bytes > size - at) return (*error = "a level runs past the end of the data", false);
    r.level_offset[level] = at;
    r.level_size[level] = bytes;
    at += pad4(bytes);
    if (at > size) at = size;  // padding after the last level may be missing
  }
  return true;
}

void dimensions(const Reader& r, u32* width, u32* height, u32* depth, u32* slices) {
  if (width) *width = r.header.pixel_width;
  if (height) *height = r.header.pixel_height ? r.header.pixel_height : 1;
  if (depth) *depth = r.header.pixel_depth ? r.header.pixel_depth : 1;
  if (slices) *slices = r.header.array_elements ? r.header.array_elements : 1;
}

u64 image_size(const Reader& r, u32 level) { return level < r.levels ? r.level_size[level] : 0; }

const u8* image_data(const Reader& r, u32 level) {
  return level < r.levels && r.data ? r.data + r.level_offset[level] : nullptr;
}

}  // namespace vorn::io::ktx
