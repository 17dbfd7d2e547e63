// "imagemips": mip chain shapes, the mip filters and cut-out coverage.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompile.tests.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("imagemips");

namespace {

using namespace vorn::assets::image;
using namespace vorn::assets::image::testing;
using vorn::render::ImageType;
using vorn::render::PixelFormat;

struct MipChain {
  u32 count = 0;
  ImageLevel levels[32];
  u8* buffers[32] = {};
  u32 buffer_count = 0;
  ~MipChain() {
    for (u32 i = 0; i < buffer_count; ++i) free(buffers[i]);
  }
};

void mip_shapes() {
  struct Row {
    u32 w, h, levels, last_w, last_h;
  };
  const Row rows[] = {{1, 1, 1, 1, 1}, {5, 3, 3, 1, 1}, {1, 8, 4, 1, 1}, {2, 1, 2, 1, 1}, {4096, 4096, 13, 1, 1},
                      {300, 7, 9, 1, 1}};
  for (const Row& r : rows) {
    std::vector<u8> px((u64)r.w * r.h, 9);
    MipChain c;
    c.count = build_mips(px.data(), r.w, r.h, 1, kMipsColor, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    bool sizes = c.count == r.levels && c.buffer_count == r.levels - 1;
    for (u32 m = 1; sizes && m < c.count; ++m)
      sizes = c.levels[m].width == std::max(1u, c.levels[m - 1].width / 2) &&
              c.levels[m].height == std::max(1u, c.levels[m - 1].height / 2) &&
              c.levels[m].bytes == c.levels[m].width * c.levels[m].height && c.levels[m].slices[0].data == c.buffers[m - 1];
    EXPECT(std::to_string(r.w) + "x" + std::to_string(r.h) + " gives " + std::to_string(r.levels) + " levels",
           sizes && c.levels[c.count - 1].width == r.last_w && c.levels[c.count - 1].height == r.last_h);
  }
  {
    // 5x3, one channel: value = 10 x column + row, data mode (plain averages).
    std::vector<u8> px(15);
    for (u32 y = 0; y < 3; ++y)
      for (u32 x = 0; x < 5; ++x) px[y * 5 + x] = (u8)(40 * x + 8 * y);
    MipChain c;
    c.count = build_mips(px.data(), 5, 3, 1, kMipsData, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    const u8* l1 = c.levels[1].slices[0].data;
    // (0 + 40 + 8 + 48) / 4 = 24, (80 + 120 + 88 + 128) / 4 = 104: column 4 and row 2 unused.
    EXPECT("the 2x1 level of a 5x3 image averages columns 0-1 and 2-3 of rows 0-1", c.count == 3 && l1[0] == 24 && l1[1] == 104);
  }
  {
    EXPECT("a full buffer list keeps level 0 alone", [] {
       std::vector<u8> px(64, 1);
       MipChain c;
       c.buffer_count = 32;
       u32 n = build_mips(px.data(), 8, 8, 1, kMipsColor, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
       c.buffer_count = 0;
       return n == 1;
    }());
  }
}

void mip_filters() {
  // Two zeros and two 255s in every channel of a 2x2 block.
  const u8 block[16] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  struct Row {
    const char* what;
    u32 filter;
    bool srgb;
    u8 colour, alpha;
  };
  const Row rows[] = {{"sRGB colour stores linear 0.5 encoded", kMipsColor, true, 188, 128},
                      {"sRGB cut-out colour is decoded as colour", kMipsCutout, true, 188, 128},
                      {"data mode stores the plain average", kMipsData, true, 128, 128},
                      {"linear colour stores the plain average", kMipsColor, false, 128, 128}};
  for (const Row& r : rows) {
    u8* out = downsample_2x2(block, 2, 2, 1, 1, 4, r.filter, r.srgb);
    EXPECT(r.what, out && out[0] == r.colour && out[2] == r.colour && out[3] == r.alpha);
    free(out);
  }
  // Normals (1,1,1) and (-1,-1,-1) cancel: the zero vector stores 0.5 in each channel.
  const u8 normals[16] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  u8* out = downsample_2x2(normals, 2, 2, 1, 1, 4, kMipsNormal, false);
  EXPECT("normals averaging to the zero vector store 128, 128, 128", out && out[0] == 128 && out[1] == 128 && out[2] == 128);
  free(out);
  // Tilted normals are renormalised to unit length.
  const u8 tilted[16] = {255, 128, 128, 255, 128, 255, 128, 255, 255, 128, 128, 255, 128, 255, 128, 255};
  out = downsample_2x2(tilted, 2, 2, 1, 1, 4, kMipsNormal, false);
  float nx = out ? out[0] / 127.5f - 1 : 0, ny = out ? out[1] / 127.5f - 1 : 0;
  EXPECT("an averaged normal is renormalised", out && std::fabs(nx * nx + ny * ny - 1.0f) < 0.02f && out[0] == out[1]);
  free(out);
  // sRGB through the chain matches the transfer functions texel by texel.
  std::vector<u8> picture(64 * 64 * 4);
  u32 seed = 12345;
  for (u8& v : picture) seed = seed * 1664525u + 1013904223u, v = (u8)(seed >> 24);
  out = downsample_2x2(picture.data(), 64, 64, 32, 32, 4, kMipsColor, true);
  bool same = out != nullptr;
  for (u32 y = 0; same && y < 32; ++y)
    for (u32 x = 0; same && x < 32; ++x)
      for (u32 c = 0; c < 3; ++c) {
        float sum = 0;
        for (u32 k = 0; k < 4; ++k) sum += srgb_to_linear(picture[4 * ((2 * y + k / 2) * 64 + 2 * x + k % 2) + c] / 255.0f);
        float v = std::clamp(linear_to_srgb(sum * 0.25f), 0.0f, 1.0f);
        same = same && out[4 * (y * 32 + x) + c] == (u8)(255.0f * v + 0.5f);
      }
  EXPECT("sRGB colour averages equal the transfer functions applied texel by texel", same);
  free(out);
}

void cutout_coverage() {
  const u8 two[16] = {9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0};
  EXPECT("coverage of alphas 255, 255, 0, 0 above 0.5 is one half", alpha_coverage(two, 2, 2, 0.5f) == 0.5f);
  EXPECT("coverage counts strictly above the threshold", alpha_coverage(two, 2, 2, 1.0f) == 0.0f);
  EXPECT("an empty image has coverage 0", alpha_coverage(two, 0, 2, 0.5f) == 0.0f);
  {
    vorn::test::LogCapture log;
    MipChain c;
    c.count = build_mips(two, 2, 2, 4, kMipsCutout, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    EXPECT("a cut-out 2x2 logs 50.0% and its 1x1 level keeps alpha 128",
           log.has("cutout coverage at level 0 is 50.0% above 0.50") && c.count == 2 &&
               c.levels[1].slices[0].data[3] == 128);
  }
  {
    vorn::test::LogCapture log;
    const u8 one[4] = {1, 2, 3, 200};
    MipChain c;
    c.count = build_mips(one, 1, 1, 4, kMipsCutout, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    EXPECT("a 1x1 cut-out image still logs its coverage", c.count == 1 && log.has("is 100.0% above 0.50"));
  }
  // Foliage-like: alpha noise of mean 0.4 with 37.5% above 0.5; a plain chain averages it
  // below the threshold, the cut-out chain holds its coverage level by level.
  u32 n = 64;
  std::vector<u8> leaf(4ull * n * n, 0);
  for (u32 y = 0; y < n; ++y)
    for (u32 x = 0; x < n; ++x)
      leaf[4 * (y * n + x) + 3] = (u8)(((y * n + x) * 2654435761u >> 13) % 205);
  float target = alpha_coverage(leaf.data(), n, n, 0.5f);
  MipChain plain, cut;
  plain.count = build_mips(leaf.data(), n, n, 4, kMipsColor, 0.5f, false, plain.levels, plain.buffers, &plain.buffer_count);
  {
    vorn::test::LogCapture quiet;
    cut.count = build_mips(leaf.data(), n, n, 4, kMipsCutout, 0.5f, false, cut.levels, cut.buffers, &cut.buffer_count);
  }
  bool held = cut.count == 7;
  for (u32 m = 1; held && m < 4; ++m) {
    const ImageLevel& l = cut.levels[m];
    held = std::fabs(alpha_coverage(l.slices[0].data, l.width, l.height, 0.5f) - target) < 0.08f;
  }
  const ImageLevel& p3 = plain.levels[3];
  EXPECT("the cut-out chain holds level 0's coverage through level 3", held);
  EXPECT("while the plain chain drifts away from it",
         std::fabs(alpha_coverage(p3.slices[0].data, p3.width, p3.height, 0.5f) - target) > 0.15f);
  u8 clear[8] = {1, 2, 3, 40, 4, 5, 6, 90};
  scale_alpha_to_coverage(clear, 2, 1, 0.5f, 0.0f);
  EXPECT("a target coverage of 0 changes nothing", clear[3] == 40 && clear[7] == 90);
  scale_alpha_to_coverage(clear, 2, 1, 0.5f, 0.5f);
  EXPECT("scaling moves only alpha and reaches the target", clear[0] == 1 && clear[4] == 4 &&
                                                                alpha_coverage(clear, 2, 1, 0.5f) == 0.5f);
}

void register_imagemips_tests() {
  vorn::test::register_test("imagemips", "chain shapes", mip_shapes);
  vorn::test::register_test("imagemips", "filters", mip_filters);
  vorn::test::register_test("imagemips", "cut-out coverage", cutout_coverage);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imagemips_tests);

}}  // namespace VORN_UNIT
