#pragma once

// Shared helpers of the image suites: an allocator that counts what passes through it,
// and small builders and probes for images.

#include <cstring>

#include "core/runtime/assets/images/vorn.image.cubemaps.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::image::testing {

// Counts requests and remembers any that break the module's rule (alignment 8, no file,
// no function, line -1).
struct CountingAllocator final : vn::Allocator {
  vn::MallocAllocator inner;
  u32 allocations = 0;
  u32 frees = 0;
  bool odd_request = false;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    allocations += 1;
    if (align != 8 || file || function || line != -1) odd_request = true;
    return inner.allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p) return;
    frees += 1;
    inner.deallocate(p);
  }
  u64 allocated_size(void* p) override { return inner.allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return inner.allocated_size_exact(p); }
  u64 total_allocated() override { return inner.total_allocated(); }
  // Bytes still held.
  u64 live() { return inner.total_allocated(); }
};

inline const u8* texel_at(const Image& image, u32 x, u32 y, u32 face, u32 level) {
  u32 offsets[kMaxFaces][kMaxMips];
  mip_offsets(offsets, image);
  u32 w = image.width >> level ? image.width >> level : 1;
  return image.data + offsets[face][level] + ((u64)y * w + x) * format_info(image.format).bytes_per_pixel;
}

inline void put(Image& image, u32 x, u32 y, u32 face, u32 level, u32 rgba) {
  const u8 bytes[4] = {(u8)(rgba >> 24), (u8)(rgba >> 16), (u8)(rgba >> 8), (u8)rgba};
  if (image.format == TextureFormat::RGBA8) {
    memcpy((void*)texel_at(image, x, y, face, level), bytes, 4);
    return;
  }
  float value[4];
  texel_to_rgba32f(value, TextureFormat::RGBA8, bytes);
  texel_from_rgba32f((void*)texel_at(image, x, y, face, level), image.format, value);
}

// The texel as a packed RGBA8 colour.
inline u32 rgba8_at(const Image& image, u32 x, u32 y, u32 face, u32 level) {
  u8 b[4];
  get_texel(b, TextureFormat::RGBA8, x, y, face, level, image);
  return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

// Same fields and same bytes.
inline bool same_image(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.data_size == b.data_size && a.format == b.format &&
         a.num_mips == b.num_mips && a.num_faces == b.num_faces && a.data && b.data &&
         memcmp(a.data, b.data, a.data_size) == 0;
}

// A distinct opaque colour for face k, level m and texel (x, y).
inline u32 marker(u32 k, u32 m, u32 x, u32 y) {
  return ((40 * k + 10) & 0xFFu) << 24 | ((60 * m + 16 * x + 1) & 0xFFu) << 16 | ((16 * y + 3) & 0xFFu) << 8 | 0xFFu;
}

// A cube map (or one-face image) whose every texel holds its marker colour.
inline Image marked(u32 size, u32 levels, u32 faces, TextureFormat format, vn::Allocator* a) {
  Image image;
  create(image, size, size, 0, levels, faces, format, a);
  for (u32 k = 0; k < faces; ++k)
    for (u32 m = 0; m < levels; ++m) {
      u32 s = size >> m ? size >> m : 1;
      for (u32 y = 0; y < s; ++y)
        for (u32 x = 0; x < s; ++x) put(image, x, y, k, m, marker(k, m, x, y));
    }
  return image;
}

}  // namespace vorn::image::testing
