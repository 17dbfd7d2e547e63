// Mip chains of 8-bit images: a 2x2 box step that averages colour in linear light, normals
// as renormalised vectors and data as they are, and for cut-out images a per-level alpha
// rescale that keeps the share of pixels passing the alpha test what it was at level 0.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"

namespace vorn::assets::image {

namespace {

// Byte to linear light, exactly srgb_to_linear(v / 255).
struct SrgbDecodeTable {
  float value[256];
  SrgbDecodeTable() {
    for (int i = 0; i < 256; ++i) value[i] = srgb_to_linear(i / 255.0f);
  }
};

// trunc(255 × clamp(linear_to_srgb(x), 0, 1) + 0.5) by search over the smallest linear value
// of each output byte (found once with the function itself, so the result is the same).
struct SrgbEncodeTable {
  float first[256];  // smallest x giving byte k (first[0] = -inf)
  static u8 direct(float x) {
    float v = std::clamp(linear_to_srgb(x), 0.0f, 1.0f);
    return (u8)(255.0f * v + 0.5f);
  }
  SrgbEncodeTable() {
    first[0] = -INFINITY;
    for (int k = 1; k < 256; ++k) {
      // Bisect over the bit patterns of non-negative floats, which order like the floats.
      u32 lo = 0, hi = 0x3F800000u;  // 0 .. 1
      while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        float x;
        memcpy(&x, &mid, 4);
        if (direct(x) >= k)
          hi = mid;
        else
          lo = mid + 1;
      }
      memcpy(&first[k], &lo, 4);
    }
    fill_bins();
  }
  // Per bin of x in [0, 1) the byte at the bin's start; the answer is found by stepping up.
  static constexpr int kBins = 4096;
  u8 start[kBins];
  void fill_bins() {
    for (int b = 0; b < kBins; ++b) {
      float x = (float)b / kBins;
      int k = 0;
      while (k < 255 && first[k + 1] <= x) ++k;
      start[b] = (u8)k;
    }
  }
  u8 encode(float x) const {
    if (!(x > 0.0f) || x >= 1.0f) return direct(x);
    int k = start[(int)(x * kBins)];  // x * kBins rounds down to the bin or the one before
    while (k < 255 && first[k + 1] <= x) ++k;
    return (u8)k;
  }
};

const SrgbDecodeTable& srgb_decode_table() {
  static const SrgbDecodeTable table;
  return table;
}
const SrgbEncodeTable& srgb_encode_table() {
  static const SrgbEncodeTable table;
  return table;
}

inline u8 mip_store_unorm(float v) { return (u8)(255.0f * std::clamp(v, 0.0f, 1.0f) + 0.5f); }

// Pixels per alpha value.
void alpha_histogram(const u8* rgba, u64 n, u64 counts[256]) {
  memset(counts, 0, 256 * sizeof(u64));
  for (u64 i = 0; i < n; ++i) counts[rgba[4 * i + 3]] += 1;
}

// Pixels whose threshold < (alpha / 255) × scale, from the histogram (the same comparison,
// made once per alpha value).
u64 count_alpha_above(const u64 counts[256], float threshold, float scale) {
  u64 count = 0;
  for (int v = 0; v < 256; ++v)
    if (threshold < (v / 255.0f) * scale) count += counts[v];
  return count;
}

}  // namespace

const char* mips_filter_name(u32 filter) {
  switch (filter) {
    case kMipsNormal: return "normal";
    case kMipsData: return "data";
    case kMipsCutout: return "cutout";
    default: return "color";
  }
}

u8* downsample_2x2(const u8* source, u32 width, u32 height, u32 target_width, u32 target_height, u32 channels,
                   u32 filter, bool srgb) {
  if (!source || width == 0 || height == 0 || target_width == 0 || target_height == 0 || channels == 0 ||
      channels > 4)
    return nullptr;
  u8* out = (u8*)malloc((u64)target_width * target_height * channels);
  if (!out) return nullptr;
  bool decode = srgb && (filter == kMipsColor || filter == kMipsCutout);
  bool normal = filter == kMipsNormal && channels >= 3;
  u32 colour = decode ? std::min(channels, 3u) : 0;
  const float* lut = srgb_decode_table().value;
  const SrgbEncodeTable& enc = srgb_encode_table();
  for (u32 y = 0; y < target_height; ++y) {
    const u8* row0 = source + (u64)std::min(2 * y, height - 1) * width * channels;
    const u8* row1 = source + (u64)std::min(2 * y + 1, height - 1) * width * channels;
    u8* dst = out + (u64)y * target_width * channels;
    for (u32 x = 0; x < target_width; ++x) {
      u64 c0 = (u64)std::min(2 * x, width - 1) * channels, c1 = (u64)std::min(2 * x + 1, width - 1) * channels;
      const u8* p[4] = {row0 + c0, row0 + c1, row1 + c0, row1 + c1};
      float sum[4] = {};
      for (u32 c = 0; c < channels; ++c) {
        if (c < colour) {
          for (int k = 0; k < 4; ++k) sum[c] += lut[p[k][c]];
        } else if (normal && c < 3) {
          for (int k = 0; k < 4; ++k) sum[c] += 2.0f * (p[k][c] / 255.0f) - 1.0f;
        } else {
          for (int k = 0; k < 4; ++k) sum[c] += p[k][c] / 255.0f;
        }
        sum[c] *= 0.25f;
      }
      if (normal) {
        float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        for (int c = 0; c < 3; ++c) sum[c] = (length > 1e-8f ? sum[c] / length : 0.0f) * 0.5f + 0.5f;
      }
      for (u32 c = 0; c < channels; ++c) dst[(u64)x * channels + c] = c < colour ? enc.encode(sum[c]) : mip_store_unorm(sum[c]);
    }
  }
  return out;
}

float alpha_coverage(const u8* rgba, u32 width, u32 height, float threshold) {
  u64 n = (u64)width * height;
  if (n < 1 || !rgba) return 0.0f;
  u64 counts[256];
  alpha_histogram(rgba, n, counts);
  return (float)count_alpha_above(counts, threshold, 1.0f) / (float)n;
}

void scale_alpha_to_coverage(u8* rgba, u32 width, u32 height, float threshold, float coverage) {
  u64 n = (u64)width * height;
  if (n < 1 || !rgba || !(coverage > 0.0f)) return;
  u64 counts[256];
  alpha_histogram(rgba, n, counts);
  float lo = 0.0f, hi = 4.0f, s = 2.0f;
  for (int i = 0; i < 11; ++i) {
    float current = (float)count_alpha_above(counts, threshold, s) / (float)n;
    if (current < coverage)
      lo = s;
    else
      hi = s;
    s = (lo + hi) * 0.5f;
  }
  u8 scaled[256];
  for (int v = 0; v < 256; ++v) scaled[v] = mip_store_unorm((v / 255.0f) * s);
  for (u64 i = 0; i < n; ++i) rgba[4 * i + 3] = scaled[rgba[4 * i + 3]];
}

u32 build_mips(const u8* pixels, u32 width, u32 height, u32 channels, u32 filter, float cutout, bool srgb,
               ImageLevel* levels, u8** buffers, u32* buffer_count) {
  levels[0] = ImageLevel{};
  levels[0].bytes = width * height * channels;
  levels[0].width = width;
  levels[0].height = height;
  levels[0].depth = 1;
  levels[0].slices[0] = {pixels, levels[0].bytes};
  levels[0].slice_count = 1;
  bool cut = filter == kMipsCutout && channels == 4;
  float coverage0 = 0.0f;
  if (cut) {
    coverage0 = alpha_coverage(pixels, width, height, cutout);
    spdlog::info("vorn / assets / image / mips / cutout coverage at level 0 is {:.1f}% above {:.2f}, holding that per level\n",
                 coverage0 * 100.0f, cutout);
  }
  if ((width < 2 && height < 2) || *buffer_count > 31) return 1;
  u32 count = 1;
  const u8* previous = pixels;
  u32 w = width, h = height;
  while (count < kImageMaxLevels && *buffer_count < kImageMaxLevels) {
    bool last = w / 2 < 2 && h / 2 < 2;
    u32 nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    u8* next = downsample_2x2(previous, w, h, nw, nh, channels, filter, srgb);
    if (!next) break;
    if (cut) scale_alpha_to_coverage(next, nw, nh, cutout, coverage0);
    buffers[(*buffer_count)++] = next;
    ImageLevel& level = levels[count++];
    level = ImageLevel{};
    level.bytes = nw * nh * channels;
    level.width = nw;
    level.height = nh;
    level.depth = 1;
    level.slices[0] = {next, level.bytes};
    level.slice_count = 1;
    previous = next;
    w = nw;
    h = nh;
    if (last) break;
  }
  return count;
}

}  // namespace vorn::assets::image
