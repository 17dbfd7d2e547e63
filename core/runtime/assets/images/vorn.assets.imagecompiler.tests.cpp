// Suite "blockcompress": block sizes and placement, edge repetition, refusals, the BC6H half
// conversion, the format classes, and encode-decode quality floors on a test picture.

#include <astcenc.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.image.bptc.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blockcompress");

namespace {

using namespace vorn::assets::image;
namespace bptc = vorn::image::bptc;



constexpr u32 kGuard = 64;

// An RGBA8 test picture: smooth gradients, a soft ripple, a hard diagonal edge and an
// alpha ramp.
std::vector<u8> picture(u32 w, u32 h) {
  std::vector<u8> out(4ull * w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8* p = &out[4 * ((u64)y * w + x)];
      float ripple = 0.5f + 0.5f * std::sin(x * 0.19f) * std::cos(y * 0.13f);
      bool edge = x + y > (w + h) / 2;
      p[0] = (u8)(255.0f * x / (w - 1));
      p[1] = (u8)(edge ? 40 + 150.0f * y / (h - 1) : 200.0f * ripple);
      p[2] = (u8)(edge ? 220 : 60 + 120.0f * ripple);
      p[3] = (u8)(255.0f * y / (h - 1));
    }
  return out;
}

// Decodes BC blocks into an image of w x h pixels of `channels` bytes.
template <typename DecodeBlock>
std::vector<u8> decode_blocks(const std::vector<u8>& blocks, u32 w, u32 h, u32 block_bytes, u32 channels,
                              DecodeBlock decode) {
  std::vector<u8> out((u64)w * h * channels);
  u32 bw = (w + 3) / 4;
  for (u32 by = 0; by < (h + 3) / 4; ++by)
    for (u32 bx = 0; bx < bw; ++bx) {
      u8 pixels[16 * 4];
      decode(&blocks[((u64)by * bw + bx) * block_bytes], pixels);
      for (u32 m = 0; m < 4; ++m)
        for (u32 k = 0; k < 4; ++k) {
          u32 x = 4 * bx + k, y = 4 * by + m;
          if (x < w && y < h) memcpy(&out[((u64)y * w + x) * channels], pixels + (4 * m + k) * channels, channels);
        }
    }
  return out;
}

// One BC4 block (also each half of a BC5 block) to 16 bytes.
void decode_bc4(const u8* block, u8 out[16]) {
  int e0 = block[0], e1 = block[1], palette[8] = {e0, e1};
  if (e0 > e1) {
    for (int k = 1; k <= 6; ++k) palette[k + 1] = ((7 - k) * e0 + k * e1) / 7;
  } else {
    for (int k = 1; k <= 4; ++k) palette[k + 1] = ((5 - k) * e0 + k * e1) / 5;
    palette[6] = 0, palette[7] = 255;
  }
  u64 bits = 0;
  for (int i = 0; i < 6; ++i) bits |= (u64)block[2 + i] << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = (u8)palette[(bits >> (3 * i)) & 7];
}

// PSNR over the first `used` of every `stride` bytes.
double psnr(const std::vector<u8>& a, const std::vector<u8>& b, u32 stride, u32 used) {
  double sum = 0;
  u64 n = 0;
  for (u64 i = 0; i + stride <= a.size(); i += stride)
    for (u32 c = 0; c < used; ++c, ++n) {
      double d = (double)a[i + c] - b[i + c];
      sum += d * d;
    }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / (double)n));
}

// Compresses into a buffer with guard bytes after the level; false if the guard changed.
bool compress_guarded(std::vector<u8>& out, u32 format, const void* src, u32 w, u32 h, bool is_float, bool* ok) {
  u64 size = compressed_size(format, w, h);
  out.assign(size + kGuard, 0xA5);
  bool astc = format >= kAstc4x4Rgba;
  *ok = astc ? compress_astc(out.data(), src, w, h, format, is_float) : compress_bc(out.data(), src, w, h, format, is_float);
  for (u64 i = size; i < out.size(); ++i)
    if (out[i] != 0xA5) return false;
  out.resize(size);
  return true;
}

void sizes_and_placement() {
  struct Case {
    u32 format, w, h;
    u64 bytes;
  };
  const Case cases[] = {
      {kBc1Rgba, 5, 5, 32},         {kBc1Rgba, 1, 1, 8},         {kBc4R, 9, 4, 24},
      {kBc3Rgba, 8, 8, 64},         {kBc7Rgba, 5, 5, 64},        {kBc5Rg, 4, 5, 32},
      {kBc6hUf16, 4, 4, 16},        {kAstc8x8Rgba, 10, 10, 64},  {kAstc6x6Rgba, 10, 10, 64},
      {kAstc4x4Rgba, 10, 10, 144},  {kAstc4x4Hdr, 4, 4, 16},     {21, 4, 4, 0},
  };
  std::vector<u8> rgba = picture(10, 10);
  std::vector<float> floats(10 * 10 * 4);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = rgba[i] / 64.0f;
  for (const Case& c : cases) {
    std::string what = "format " + std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT(what + " takes " + std::to_string(c.bytes) + " bytes", compressed_size(c.format, c.w, c.h) == c.bytes);
    if (c.bytes == 0) continue;
    // Sources packed to the level's own width.
    bool is_float = c.format == kBc6hUf16 || c.format == kBc6hSf16;
    u32 channels = c.format == kBc4R ? 1 : c.format == kBc5Rg ? 2 : is_float ? 3 : 4;
    std::vector<u8> src8((u64)c.w * c.h * channels);
    std::vector<float> srcf((u64)c.w * c.h * 3);
    for (u32 i = 0; i < c.w * c.h; ++i) {
      for (u32 ch = 0; ch < channels && !is_float; ++ch) src8[i * channels + ch] = rgba[4 * i + ch];
      for (u32 ch = 0; ch < 3; ++ch) srcf[3 * i + ch] = floats[4 * i + ch];
    }
    std::vector<u8> out;
    bool ok = false;
    bool inside = compress_guarded(out, c.format, is_float ? (const void*)srcf.data() : src8.data(), c.w, c.h,
                                   is_float, &ok);
    EXPECT(what + " writes exactly its blocks", ok && inside);
  }

  // 5x5: the second block column repeats source column 4.
  std::vector<u8> five = picture(5, 5), edge(4 * 16);
  for (u32 m = 0; m < 4; ++m)
    for (u32 k = 0; k < 4; ++k) memcpy(&edge[4 * (4 * m + k)], &five[4 * (m * 5 + 4)], 4);
  for (u32 format : {kBc1Rgba, kBc3Rgba, kBc7Rgba}) {
    std::vector<u8> whole, column;
    bool a = false, b = false;
    compress_guarded(whole, format, five.data(), 5, 5, false, &a);
    compress_guarded(column, format, edge.data(), 4, 4, false, &b);
    u32 bytes = format == kBc1Rgba ? 8 : 16;
    EXPECT("format " + std::to_string(format) + ": the right block of 5x5 repeats the last column",
          a && b && memcmp(&whole[bytes], column.data(), bytes) == 0);
  }
  std::vector<u8> one = {10, 200, 30, 255}, sixteen;
  for (int i = 0; i < 16; ++i) sixteen.insert(sixteen.end(), one.begin(), one.end());
  std::vector<u8> single, filled;
  bool a = false, b = false;
  compress_guarded(single, kBc7Rgba, one.data(), 1, 1, false, &a);
  compress_guarded(filled, kBc7Rgba, sixteen.data(), 4, 4, false, &b);
  EXPECT("a 1x1 level is one block of 16 equal pixels", a && b && single == filled);

  std::vector<u8> pic = picture(16, 16), linear, srgb;
  for (auto [plain, s] : {std::pair{kBc1Rgba, kBc1RgbaSrgb}, std::pair{kBc3Rgba, kBc3RgbaSrgb},
                          std::pair{kBc7Rgba, kBc7RgbaSrgb}}) {
    compress_guarded(linear, plain, pic.data(), 16, 16, false, &a);
    compress_guarded(srgb, s, pic.data(), 16, 16, false, &b);
    EXPECT("format " + std::to_string(s) + " gives the bytes of " + std::to_string(plain), a && b && linear == srgb);
  }
}

void refusals() {
  std::vector<u8> pixels = picture(8, 8);
  std::vector<float> floats(8 * 8 * 3, 1.0f);
  struct Case {
    const char* what;
    u32 format;
    bool astc, is_float;
    u32 w;
  };
  const Case cases[] = {
      {"8-bit data to BC6H", kBc6hUf16, false, false, 8},
      {"float data to BC1", kBc1Rgba, false, true, 8},
      {"an ASTC format to the BC path", kAstc4x4Rgba, false, false, 8},
      {"a BC format to the ASTC path", kBc7Rgba, true, false, 8},
      {"an uncompressed format", 7, false, false, 8},
      {"a zero width", kBc1Rgba, false, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<u8> out(256, 0x5A);
    const void* src = c.is_float ? (const void*)floats.data() : pixels.data();
    bool done = c.astc ? compress_astc(out.data(), src, c.w, 8, c.format, c.is_float)
                       : compress_bc(out.data(), src, c.w, 8, c.format, c.is_float);
    bool untouched = true;
    for (u8 v : out) untouched = untouched && v == 0x5A;
    EXPECT(std::string("refused: ") + c.what, !done && untouched);
  }
}

void helpers() {
  struct HalfCase {
    float value;
    u16 want;
  };
  const HalfCase halves[] = {{1.0f, 0x3C00},     {65504.0f, 0x7BFF}, {65536.0f, 0x7C00},        {1e-5f, 0x0000},
                             {-1e-5f, 0x8000},   {-2.5f, 0xC100},    {INFINITY, 0x7C00},        {-INFINITY, 0xFC00},
                             {0x1p-14f, 0x0400}, {1.0009765625f, 0x3C01}, {1.00048828125f, 0x3C00},
                             // Exponent field 112, [2^-15, 2^-14): flushed to a signed zero.
                             {0x1.8p-15f, 0x0000}, {-0x1.fffffep-15f, 0x8000}, {0x1p-15f, 0x0000}};
  for (const HalfCase& c : halves)
    EXPECT("BC6H half of " + std::to_string(c.value), float_to_half(c.value) == c.want);
  EXPECT("BC6H half of NaN is infinity", (float_to_half(std::nanf("")) & 0x7FFF) == 0x7C00);

  struct ClassCase {
    u32 format;
    bool uncompressed;
  };
  const ClassCase classes[] = {{0, false}, {1, true},   {16, true}, {17, false}, {21, false}, {22, false},
                               {36, false}, {37, true}, {56, true}, {57, false}, {1000, false}};
  for (const ClassCase& c : classes)
    EXPECT("format " + std::to_string(c.format) + " class", is_uncompressed_color_format(c.format) == c.uncompressed);
}

void own_codecs() {
  // One p-bit per end: a solid colour of mixed channel parities lands within one step.
  const u8 solids[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {13, 201, 77, 129}, {13, 200, 77, 128}, {1, 2, 254, 3}};
  bool close = true;
  for (const u8* colour : solids) {
    u8 pixels[64], block[16], back[64];
    for (int i = 0; i < 16; ++i) memcpy(pixels + 4 * i, colour, 4);
    bptc::encode_bc7(pixels, block);
    bool same_parity = (colour[0] & 1) == (colour[1] & 1) && (colour[1] & 1) == (colour[2] & 1) &&
                       (colour[2] & 1) == (colour[3] & 1);
    close = close && bptc::decode_bc7(block, back);
    for (int i = 0; i < 64 && close; ++i) close = std::abs((int)back[i] - pixels[i]) <= (same_parity ? 0 : 1);
  }
  EXPECT("BC7 solid blocks decode exactly, or within one step for mixed parities", close);
  u8 zeros[16] = {}, mode0[16] = {1}, back[64];
  u16 halves[48];
  EXPECT("the BC7 decoder refuses modes it does not read", !bptc::decode_bc7(zeros, back) && !bptc::decode_bc7(mode0, back));
  EXPECT("the BC6H decoder refuses modes it does not read", !bptc::decode_bc6h(zeros, false, halves));

  // Two colours only: every pixel lands exactly on an end.
  u8 two[64];
  for (int i = 0; i < 16; ++i) {
    const u8 a[4] = {20, 40, 60, 255}, b[4] = {220, 140, 60, 0};
    memcpy(two + 4 * i, (i * 7) % 3 ? a : b, 4);
  }
  u8 block[16];
  bptc::encode_bc7(two, block);
  bool two_close = bptc::decode_bc7(block, back);
  for (int i = 0; i < 64 && two_close; ++i) two_close = std::abs((int)back[i] - two[i]) <= 2;
  EXPECT("BC7 of a two-colour block lands within two steps of both colours", two_close);

  u16 constant[48], out[48];
  for (int i = 0; i < 16; ++i) constant[3 * i] = 0x3C00, constant[3 * i + 1] = 0x4500, constant[3 * i + 2] = 0x2E66;
  bool near_constant = true;
  for (bool is_signed : {false, true}) {
    bptc::encode_bc6h(constant, is_signed, block);
    near_constant = near_constant && bptc::decode_bc6h(block, is_signed, out);
    for (int i = 0; i < 48 && near_constant; ++i) near_constant = std::abs((int)out[i] - (int)constant[i]) <= 40;
  }
  EXPECT("BC6H of a constant block stays within a few half steps", near_constant);
  u16 negative[48];
  for (int i = 0; i < 48; ++i) negative[i] = (u16)(0x8000 | 0x3C00);
  bptc::encode_bc6h(negative, false, block);
  bptc::decode_bc6h(block, false, out);
  EXPECT("unsigned BC6H clamps negatives to 0", out[0] == 0 && out[47] == 0);
  bptc::encode_bc6h(negative, true, block);
  bptc::decode_bc6h(block, true, out);
  EXPECT("signed BC6H keeps negatives", (out[0] & 0x8000) && std::abs((int)(out[0] & 0x7FFF) - 0x3C00) <= 40);
}

void quality() {
  const u32 w = 64, h = 64;
  std::vector<u8> pic = picture(w, h);
  std::vector<u8> blocks;
  bool ok = false;

  compress_guarded(blocks, kBc7Rgba, pic.data(), w, h, false, &ok);
  bool decodable = true;
  std::vector<u8> bc7 = decode_blocks(blocks, w, h, 16, 4, [&](const u8* b, u8* p) { decodable &= bptc::decode_bc7(b, p); });
  double bc7_db = psnr(pic, bc7, 4, 4);
  EXPECT("BC7 keeps at least 35 dB (" + std::to_string(bc7_db) + ")", ok && decodable && bc7_db >= 35.0);

  // BC1 keeps one bit of alpha: its quality is measured on the opaque picture.
  std::vector<u8> opaque = pic;
  for (u32 i = 0; i < w * h; ++i) opaque[4 * i + 3] = 255;
  compress_guarded(blocks, kBc1Rgba, opaque.data(), w, h, false, &ok);
  std::vector<u8> bc1 = decode_blocks(blocks, w, h, 8, 4, [](const u8* b, u8* p) { squish::Decompress(p, b, squish::kDxt1); });
  double bc1_db = psnr(opaque, bc1, 4, 3);
  EXPECT("BC1 keeps at least 30 dB of colour (" + std::to_string(bc1_db) + ")", ok && bc1_db >= 30.0);

  compress_guarded(blocks, kBc3Rgba, pic.data(), w, h, false, &ok);
  std::vector<u8> bc3 = decode_blocks(blocks, w, h, 16, 4, [](const u8* b, u8* p) { squish::Decompress(p, b, squish::kDxt5); });
  EXPECT("BC3 keeps at least 30 dB with alpha", ok && psnr(pic, bc3, 4, 4) >= 30.0);

  std::vector<u8> green(w * h), rg(2 * w * h);
  for (u32 i = 0; i < w * h; ++i) green[i] = pic[4 * i + 1], rg[2 * i] = pic[4 * i], rg[2 * i + 1] = pic[4 * i + 1];
  compress_guarded(blocks, kBc4R, green.data(), w, h, false, &ok);
  std::vector<u8> bc4 = decode_blocks(blocks, w, h, 8, 1, [](const u8* b, u8* p) { decode_bc4(b, p); });
  EXPECT("BC4 keeps at least 35 dB of its channel", ok && psnr(green, bc4, 1, 1) >= 35.0);
  compress_guarded(blocks, kBc5Rg, rg.data(), w, h, false, &ok);
  std::vector<u8> bc5 = decode_blocks(blocks, w, h, 16, 2, [](const u8* b, u8* p) {
    u8 r[16], g[16];
    decode_bc4(b, r);
    decode_bc4(b + 8, g);
    for (int i = 0; i < 16; ++i) p[2 * i] = r[i], p[2 * i + 1] = g[i];
  });
  EXPECT("BC5 keeps at least 35 dB of both channels", ok && psnr(rg, bc5, 2, 2) >= 35.0);

  // ASTC 4x4, decoded by the encoder library.
  compress_guarded(blocks, kAstc4x4Rgba, pic.data(), w, h, false, &ok);
  astcenc_config config;
  astcenc_context* context = nullptr;
  std::vector<u8> astc(pic.size());
  void* slice = astc.data();
  astcenc_image image{w, h, 1, ASTCENC_TYPE_U8, &slice};
  astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  bool decoded = astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_MEDIUM, ASTCENC_FLG_DECOMPRESS_ONLY,
                                     &config) == ASTCENC_SUCCESS &&
                 astcenc_context_alloc(&config, 1, &context) == ASTCENC_SUCCESS &&
                 astcenc_decompress_image(context, blocks.data(), blocks.size(), &image, &swizzle, 0) == ASTCENC_SUCCESS;
  if (context) astcenc_context_free(context);
  EXPECT("ASTC 4x4 keeps at least 35 dB", ok && decoded && psnr(pic, astc, 4, 4) >= 35.0);

  // BC6H on a high-dynamic-range picture spanning 10 stops across and +-1.5 stops down each
  // channel out of phase (hard for one-region blocks): error measured in stops (log2).
  std::vector<float> hdr(3ull * w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x)
      for (u32 c = 0; c < 3; ++c)
        hdr[3 * (y * w + x) + c] = std::exp2(-4.0f + 10.0f * x / (w - 1) + std::sin(y * 0.2f + c) * 1.5f);
  for (u32 format : {kBc6hUf16, kBc6hSf16}) {
    compress_guarded(blocks, format, hdr.data(), w, h, true, &ok);
    bool is_signed = format == kBc6hSf16;
    double sum = 0;
    bool read = true;
    u32 bw = w / 4;
    for (u32 by = 0; by < h / 4; ++by)
      for (u32 bx = 0; bx < bw; ++bx) {
        u16 halves[48];
        read &= bptc::decode_bc6h(&blocks[(by * bw + bx) * 16], is_signed, halves);
        for (u32 i = 0; i < 16; ++i)
          for (u32 c = 0; c < 3; ++c) {
            float want = hdr[3 * ((4 * by + i / 4) * w + 4 * bx + i % 4) + c];
            float got = vorn::io::half_to_float(halves[3 * i + c]);
            double d = std::log2(std::max(got, 1e-6f)) - std::log2(want);
            sum += d * d;
          }
      }
    double rmse = std::sqrt(sum / (3.0 * w * h));
    EXPECT("BC6H " + std::string(is_signed ? "signed" : "unsigned") + " stays within 0.15 stop log-RMSE (" +
              std::to_string(rmse) + ")",
          ok && read && rmse <= 0.15);
  }
}

void register_blockcompress() {
  vorn::test::register_test("blockcompress", "sizes and placement", sizes_and_placement);
  vorn::test::register_test("blockcompress", "refusals", refusals);
  vorn::test::register_test("blockcompress", "helpers", helpers);
  vorn::test::register_test("blockcompress", "own codecs", own_codecs);
  vorn::test::register_test("blockcompress", "quality", quality);
}

}  // namespace

VORN_TEST_REGISTRAR(register_blockcompress);

}}  // namespace VORN_UNIT
