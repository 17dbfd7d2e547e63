#pragma once

// Helpers shared by the image sources: allocation, assertion texts and level addressing.

#include "core/runtime/assets/images/vorn.image.cubemaps.h"
#include "core/runtime/core/vn/assert.h"

// Stops with a fixed assertion text.
#define VORN_IMAGE_ASSERT(cond, text) \
  ((cond) ? (void)0 : ::vorn::debug_assert_failed(::vorn::AssertSite{__FILE__, (u32)__LINE__}, (text)))

namespace vorn::image::detail {

inline constexpr u64 kMaxBytes = 0xFFFFFFFFull;

inline u8* allocate(vn::Allocator* a, u64 size) { return (u8*)a->allocate(size, 8, nullptr, nullptr, -1); }

inline u32 level_size(u32 size, u32 level) {
  u32 s = level < 32 ? size >> level : 0;
  return s ? s : 1;
}

inline u32 bpp(TextureFormat format) { return format_info(format).bytes_per_pixel; }

// One level of one face of an RGBA32F image.
struct Level {
  const float* texels;
  u32 width;
  u32 height;
};

inline Level level_of(const Image& image, u32 face, u32 level) {
  u32 offsets[kMaxFaces][kMaxMips];
  mip_offsets(offsets, image);
  return {(const float*)(image.data + offsets[face][level]), level_size(image.width, level),
          level_size(image.height, level)};
}

// Samples r, g, b at a texel position (scaled so that 1 is the centre of the last texel).
void sample(float out[3], const Level& level, float px, float py, bool bilinear);

// An empty RGBA32F image of the given shape; false when its bytes exceed 32 bits.
bool make_rgba32f(Image& out, u32 width, u32 height, u32 mips, u32 faces, vn::Allocator* a);

// Moves an RGBA32F result into dst, encoded to the format on the way; the result is
// consumed either way.
bool finish_as(Image& dst, Image& result, TextureFormat format, vn::Allocator* a);

// The in-place form of a conversion: converts into a temporary with `to(temp)` and, on
// success, moves the temporary over `image`.
template <class To>
bool in_place(Image& image, vn::Allocator* a, To&& to) {
  Image temp;
  if (!to(temp)) return false;
  move(image, temp, a);
  return true;
}

}  // namespace vorn::image::detail
