// Alpha masks, square dilation (plain loops and SSE2 forms that give the same bytes) and the
// tracing of mask outlines into contours along pixel edges.

#include <emmintrin.h>

#include <algorithm>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.internal.h"

namespace vorn::geometry {

using detail::image_fits;

// --- alpha masks -----------------------------------------------------------------------------

bool alpha_mask_scalar(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, u8 threshold,
                       vn::Array<u8>& out) {
  vn::array::clear(out);
  if (!image_fits("alpha_mask", pixels, size, width, height, bpp)) return false;
  u64 n = (u64)width * (u64)height;
  vn::array::resize(out, n);
  for (u64 i = 0; i < n; ++i) out[i] = pixels[i * (u64)bpp + (u64)bpp - 1] >= threshold ? 0xFF : 0;
  return true;
}

bool alpha_mask_simd(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, u8 threshold,
                     vn::Array<u8>& out) {
  if (bpp != 4 || width <= 0 || height <= 0 || (u64)width * (u64)height < 16)
    return alpha_mask_scalar(pixels, size, width, height, bpp, threshold, out);
  vn::array::clear(out);
  if (!image_fits("alpha_mask", pixels, size, width, height, bpp)) return false;
  u64 n = (u64)width * (u64)height;
  vn::array::resize(out, n);
  const __m128i t = _mm_set1_epi8((char)threshold);
  u64 i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i* p = (const __m128i*)(pixels + i * 4);
    // The alpha byte is the top byte of each little-endian 32-bit pixel.
    __m128i a0 = _mm_srli_epi32(_mm_loadu_si128(p + 0), 24);
    __m128i a1 = _mm_srli_epi32(_mm_loadu_si128(p + 1), 24);
    __m128i a2 = _mm_srli_epi32(_mm_loadu_si128(p + 2), 24);
    __m128i a3 = _mm_srli_epi32(_mm_loadu_si128(p + 3), 24);
    __m128i a = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    __m128i set = _mm_cmpeq_epi8(_mm_max_epu8(a, t), a);  // a >= t, unsigned
    _mm_storeu_si128((__m128i*)(out.items + i), set);
  }
  for (; i < n; ++i) out[i] = pixels[i * 4 + 3] >= threshold ? 0xFF : 0;
  return true;
}

bool alpha_mask(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, u8 threshold, vn::Array<u8>& out) {
  return alpha_mask_simd(pixels, size, width, height, bpp, threshold, out);
}

// --- dilation --------------------------------------------------------------------------------

namespace {

bool normalise(const u8* mask, u64 n, vn::Array<u8>& out) {
  vn::array::resize(out, n);
  for (u64 i = 0; i < n; ++i) out[i] = mask[i] ? 0xFF : 0;
  return true;
}

}  // namespace

bool dilate_scalar(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out) {
  vn::array::clear(out);
  if (!image_fits("dilate", mask, size, width, height, 1)) return false;
  u64 n = (u64)width * (u64)height;
  if (radius <= 0) return normalise(mask, n, out);
  // A radius beyond the image reaches the same pixels as one of the image's size.
  i64 r = std::min<i64>(radius, std::max(width, height));
  i64 w = width, h = height;
  vn::Array<u8> tmp(vn::scratch_allocator(), 1);
  vn::array::resize(tmp, n);
  vn::array::resize(out, n);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      u8 v = 0;
      for (i64 k = std::max<i64>(0, x - r); k <= std::min(w - 1, x + r) && !v; ++k) v = mask[y * w + k] ? 0xFF : 0;
      tmp[(u64)(y * w + x)] = v;
    }
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      u8 v = 0;
      for (i64 k = std::max<i64>(0, y - r); k <= std::min(h - 1, y + r) && !v; ++k) v = tmp[(u64)(k * w + x)];
      out[(u64)(y * w + x)] = v;
    }
  return true;
}

bool dilate_simd(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out) {
  if (width < 16 || height <= 0 || radius <= 0) return dilate_scalar(mask, size, width, height, radius, out);
  vn::array::clear(out);
  if (!image_fits("dilate", mask, size, width, height, 1)) return false;
  u64 n = (u64)width * (u64)height;
  i64 r = std::min<i64>(radius, std::max(width, height));
  i64 w = width, h = height;
  vn::Array<u8> tmp(vn::scratch_allocator(), 16);
  vn::Array<u8> pad(vn::scratch_allocator(), 16);
  vn::array::resize(tmp, n);
  vn::array::resize(pad, (u64)(w + 2 * r));
  vn::array::resize(out, n);
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8((char)0xFF);
  // Horizontal pass: each row normalised into the middle of a zero-padded line. ORing the line
  // with itself shifted by 1, 2, 4, ... gives windows of the largest power of two s <= 2r + 1;
  // two such windows, s apart at most, cover each output pixel's 2r + 1 bytes.
  const i64 span = 2 * r + 1, line_length = w + 2 * r;
  i64 s = 1;
  while (s * 2 <= span) s *= 2;
  u8* line = pad.items;
  for (i64 y = 0; y < h; ++y) {
    const u8* row = mask + y * w;
    memset(line, 0, (size_t)r);
    memset(line + r + w, 0, (size_t)r);
    i64 x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i v = _mm_loadu_si128((const __m128i*)(row + x));
      _mm_storeu_si128((__m128i*)(line + r + x), _mm_xor_si128(_mm_cmpeq_epi8(v, zero), ones));
    }
    for (; x < w; ++x) line[r + x] = row[x] ? 0xFF : 0;
    for (i64 step = 1; step < s; step *= 2) {
      // In place, front to back: each store lands before any byte a later load reads.
      i64 i = 0, end = line_length - step;
      for (; i + 16 <= end; i += 16)
        _mm_storeu_si128((__m128i*)(line + i), _mm_or_si128(_mm_loadu_si128((const __m128i*)(line + i)),
                                                            _mm_loadu_si128((const __m128i*)(line + i + step))));
      for (; i < end; ++i) line[i] |= line[i + step];
    }
    u8* dst = tmp.items + y * w;
    const u8* far = line + (span - s);
    x = 0;
    for (; x + 16 <= w; x += 16)
      _mm_storeu_si128((__m128i*)(dst + x), _mm_or_si128(_mm_loadu_si128((const __m128i*)(line + x)),
                                                         _mm_loadu_si128((const __m128i*)(far + x))));
    for (; x < w; ++x) dst[x] = line[x] | far[x];
  }
  // Vertical pass: each output row ORs the rows of its window, 64 bytes at a time in four
  // independent chains, then 16 at a time.
  for (i64 y = 0; y < h; ++y) {
    i64 y0 = std::max<i64>(0, y - r), y1 = std::min(h - 1, y + r);
    u8* dst = out.items + y * w;
    i64 x = 0;
    for (; x + 64 <= w; x += 64) {
      __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
      for (i64 k = y0; k <= y1; ++k) {
        const __m128i* src = (const __m128i*)(tmp.items + k * w + x);
        a0 = _mm_or_si128(a0, _mm_loadu_si128(src + 0));
        a1 = _mm_or_si128(a1, _mm_loadu_si128(src + 1));
        a2 = _mm_or_si128(a2, _mm_loadu_si128(src + 2));
        a3 = _mm_or_si128(a3, _mm_loadu_si128(src + 3));
      }
      _mm_storeu_si128((__m128i*)(dst + x), a0);
      _mm_storeu_si128((__m128i*)(dst + x + 16), a1);
      _mm_storeu_si128((__m128i*)(dst + x + 32), a2);
      _mm_storeu_si128((__m128i*)(dst + x + 48), a3);
    }
    for (; x + 16 <= w; x += 16) {
      __m128i acc = zero;
      for (i64 k = y0; k <= y1; ++k) acc = _mm_or_si128(acc, _mm_loadu_si128((const __m128i*)(tmp.items + k * w + x)));
      _mm_storeu_si128((__m128i*)(dst + x), acc);
    }
    for (; x < w; ++x) {
      u8 v = 0;
      for (i64 k = y0; k <= y1 && !v; ++k) v = tmp.items[k * w + x];
      dst[x] = v;
    }
  }
  return true;
}

bool dilate(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out) {
  return dilate_simd(mask, size, width, height, radius, out);
}

// --- contour tracing -------------------------------------------------------------------------

namespace {

// Edge directions as stored in a node's two 4-bit slots (0: empty).
constexpr i32 kStepX[5] = {0, 1, 0, -1, 0};
constexpr i32 kStepY[5] = {0, 0, 1, 0, -1};
enum : u8 { kRight = 1, kDown = 2, kLeft = 3, kUp = 4 };

inline void add_edge(u8* slots, u64 node, u8 dir) {
  u8& s = slots[node];
  if ((s & 15) == 0)
    s |= dir;
  else if ((s >> 4) == 0)
    s |= (u8)(dir << 4);
}

}  // namespace

i32 trace_contours(const u8* mask, u64 size, i32 width, i32 height, i32 stride, vn::Array<glm::vec2>& points,
                   vn::Array<u32>& starts) {
  vn::array::clear(points);
  vn::array::clear(starts);
  vn::array::push(starts, 0u);
  if (width <= 0 || height <= 0 || stride < width) {
    spdlog::error("vorn / geometry / trace_contours: refused {}x{} with stride {}\n", width, height, stride);
    return 0;
  }
  u64 w = (u64)width, h = (u64)height, st = (u64)stride;
  if (!mask || (h - 1) * st + w > size) {
    spdlog::error("vorn / geometry / trace_contours: {}x{} with stride {} do not fit a buffer of {} bytes\n", width,
                  height, stride, mask ? size : 0);
    return 0;
  }
  u64 gw = w + 1, nodes = (w + 1) * (h + 1);
  if (nodes > kMaxTraceNodes) {
    spdlog::error("vorn / geometry / trace_contours: {}x{} needs {} corner nodes, more than {}\n", width, height, nodes,
                  kMaxTraceNodes);
    return 0;
  }
  vn::Array<u8> slot_array(vn::scratch_allocator(), 1);
  vn::array::resize(slot_array, nodes);
  u8* slots = slot_array.items;
  memset(slots, 0, (size_t)nodes);
  for (u64 y = 0; y < h; ++y) {
    const u8* row = mask + y * st;
    const u8* above = y > 0 ? row - st : nullptr;
    const u8* below = y + 1 < h ? row + st : nullptr;
    for (u64 x = 0; x < w; ++x) {
      if (!row[x]) continue;
      if (!above || !above[x]) add_edge(slots, y * gw + x, kRight);
      if (x + 1 == w || !row[x + 1]) add_edge(slots, y * gw + x + 1, kDown);
      if (!below || !below[x]) add_edge(slots, (y + 1) * gw + x + 1, kLeft);
      if (x == 0 || !row[x - 1]) add_edge(slots, (y + 1) * gw + x, kUp);
    }
  }
  vn::Array<u32> walk(vn::scratch_allocator(), 4);
  u64 limit = 4 * nodes + 4;
  i32 contours = 0;
  for (u64 start = 0; start < nodes; ++start) {
    while (slots[start]) {
      vn::array::clear(walk);
      u64 cur = start, steps = 0;
      i32 dx = 0, dy = 0;
      for (;;) {
        u8& s = slots[cur];
        u8 s0 = s & 15, s1 = s >> 4;
        if (!s0 && !s1) break;
        bool second;
        if (s0 && s1 && steps > 0) {
          i32 c0 = dx * kStepY[s0] - dy * kStepX[s0];
          i32 c1 = dx * kStepY[s1] - dy * kStepX[s1];
          second = c1 > c0;
        } else {
          second = !s0;
        }
        u8 dir = second ? s1 : s0;
        s = second ? (u8)(s & 15) : (u8)(s & 0xF0);
        vn::array::push(walk, (u32)cur);
        dx = kStepX[dir];
        dy = kStepY[dir];
        cur = (u64)((i64)cur + dx + dy * (i64)gw);
        if (cur == start || ++steps >= limit) break;
      }
      u64 m = walk.count;
      if (m < 3) continue;
      for (u64 k = 0; k < m; ++k) {
        u32 a = walk[(k + m - 1) % m], b = walk[k], c = walk[(k + 1) % m];
        i64 ax = a % gw, ay = a / gw, bx = b % gw, by = b / gw, cx = c % gw, cy = c / gw;
        if (2 * bx == ax + cx && 2 * by == ay + cy) continue;
        vn::array::push(points, glm::vec2((f32)bx, (f32)by));
      }
      vn::array::push(starts, (u32)points.count);
      ++contours;
    }
  }
  return contours;
}

}  // namespace vorn::geometry
