// Pixel rectangle operations on raw images: trim to the visible pixels, crop with zero fill,
// blit (upright or turned 90 degrees clockwise, large sources row-parallel on the task
// workers) and extrusion of a rectangle's border pixels.

#include <algorithm>
#include <cstring>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.internal.h"

namespace vorn::geometry {

using detail::image_fits;

glm::ivec4 pixels_trim(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, vn::Array<u8>& out) {
  vn::array::clear(out);
  if (!image_fits("pixels_trim", pixels, size, width, height, bpp)) return glm::ivec4(0);
  i64 w = width, h = height, b = bpp;
  i64 x0 = w, y0 = h, x1 = -1, y1 = -1;
  if (bpp > 3)
    for (i64 y = 0; y < h; ++y)
      for (i64 x = 0; x < w; ++x)
        if (pixels[(y * w + x) * b + 3]) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
  glm::ivec4 r = x1 < 0 ? glm::ivec4(0, 0, width, height) : glm::ivec4(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  vn::array::resize(out, (u64)r.z * (u64)r.w * (u64)b);
  for (i64 y = 0; y < r.w; ++y)
    memcpy(out.items + y * r.z * b, pixels + ((r.y + y) * w + r.x) * b, (size_t)(r.z * b));
  return r;
}

bool pixels_crop(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, i32 x, i32 y, i32 w, i32 h,
                 vn::Array<u8>& out) {
  vn::array::clear(out);
  if (!image_fits("pixels_crop", pixels, size, width, height, bpp)) return false;
  u64 ow = (u64)std::max(w, 0), oh = (u64)std::max(h, 0), b = (u64)bpp;
  if ((unsigned __int128)ow * oh * b > kMaxPixelOutput) {
    spdlog::error("vorn / geometry / pixels_crop: {}x{}x{} bytes are more than {}\n", w, h, bpp, kMaxPixelOutput);
    return false;
  }
  vn::array::resize(out, ow * oh * b);
  if (out.count) memset(out.items, 0, (size_t)out.count);
  // Only the columns and rows inside the image are copied; i64 keeps x + j from wrapping.
  i64 j0 = std::max<i64>(0, -(i64)x), j1 = std::min<i64>((i64)ow, (i64)width - x);
  for (i64 i = 0; i < (i64)oh && j0 < j1; ++i) {
    i64 sy = (i64)y + i;
    if (sy < 0 || sy >= height) continue;
    memcpy(out.items + ((u64)i * ow + (u64)j0) * b, pixels + ((u64)sy * (u64)width + (u64)(x + j0)) * b,
           (size_t)((u64)(j1 - j0) * b));
  }
  return true;
}

namespace {

struct Blit {
  u8* dst;
  const u8* src;
  u64 dw, sw, sh, x, y, b;
  bool rotate;
};

void blit_rows(u32 start, u32 end, u32, void* user) {
  const Blit& p = *(const Blit*)user;
  for (u64 i = start; i < end; ++i) {
    if (!p.rotate) {
      memcpy(p.dst + ((p.y + i) * p.dw + p.x) * p.b, p.src + i * p.sw * p.b, (size_t)(p.sw * p.b));
      continue;
    }
    // Row i of the footprint is source column i, read from the bottom up.
    u8* row = p.dst + ((p.y + i) * p.dw + p.x) * p.b;
    for (u64 j = 0; j < p.sh; ++j) memcpy(row + j * p.b, p.src + ((p.sh - 1 - j) * p.sw + i) * p.b, (size_t)p.b);
  }
}

}  // namespace

bool pixels_blit(u8* dst, u64 dst_size, i32 dst_width, i32 dst_height, const u8* src, u64 src_size,
                 i32 src_width, i32 src_height, i32 x, i32 y, i32 bpp, bool rotate) {
  if (!image_fits("pixels_blit", dst, dst_size, dst_width, dst_height, bpp)) return false;
  if (!image_fits("pixels_blit", src, src_size, src_width, src_height, bpp)) return false;
  u64 b = (u64)bpp, sw = (u64)src_width, sh = (u64)src_height;
  u64 dst_bytes = (u64)dst_width * (u64)dst_height * b, src_bytes = sw * sh * b;
  if (src < dst + dst_bytes && dst < src + src_bytes) {
    spdlog::error("vorn / geometry / pixels_blit: source and destination overlap\n");
    return false;
  }
  // The fit test in 64 bits: x + footprint in 32 bits could wrap and pass.
  i64 fw = rotate ? src_height : src_width, fh = rotate ? src_width : src_height;
  if (x < 0 || y < 0 || (i64)x + fw > dst_width || (i64)y + fh > dst_height) return false;
  Blit job{dst, src, (u64)dst_width, sw, sh, (u64)x, (u64)y, b, rotate};
  u32 rows = (u32)fh;
  if (sw * sh < 4096 || !tasks::initialized())
    blit_rows(0, rows, 0, &job);
  else
    tasks::run_wait(blit_rows, rows, &job);
  return true;
}

bool pixels_extrude(u8* pixels, u64 size, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, i32 amount,
                    i32 bpp) {
  if (!image_fits("pixels_extrude", pixels, size, width, height, bpp)) return false;
  if (w <= 0 || h <= 0 || amount <= 0) return true;
  if (x < 0 || y < 0 || (i64)x + w > width || (i64)y + h > height) {
    spdlog::error("vorn / geometry / pixels_extrude: rectangle {},{} {}x{} leaves the {}x{} image\n", x, y, w, h,
                  width, height);
    return false;
  }
  i64 W = width, H = height, b = bpp, a = std::min<i64>(amount, std::max(width, height));
  auto px = [&](i64 cx, i64 cy) { return pixels + (cy * W + cx) * b; };
  for (i64 c = x; c < (i64)x + w; ++c)
    for (i64 k = 1; k <= a; ++k) {
      if (y - k >= 0) memcpy(px(c, y - k), px(c, y), (size_t)b);
      i64 below = (i64)y + h - 1 + k;
      if (below < H) memcpy(px(c, below), px(c, (i64)y + h - 1), (size_t)b);
    }
  for (i64 r = std::max<i64>(0, (i64)y - a); r < std::min<i64>(H, (i64)y + h + a); ++r) {
    i64 sr = std::clamp<i64>(r, y, (i64)y + h - 1);
    for (i64 k = 1; k <= a; ++k) {
      if (x - k >= 0) memcpy(px(x - k, r), px(x, sr), (size_t)b);
      i64 right = (i64)x + w - 1 + k;
      if (right < W) memcpy(px(right, r), px((i64)x + w - 1, sr), (size_t)b);
    }
  }
  return true;
}

}  // namespace vorn::geometry
