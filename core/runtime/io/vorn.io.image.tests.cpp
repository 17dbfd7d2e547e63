// Image files: encoders, decoders, conversions and the KTX layouts the io module writes.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.io.ktx.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("io.image");

namespace {

using namespace vorn::io::testing;
using vorn::test::LogCapture;
using vorn::io::kPixelFloat16;
using vorn::io::kPixelFloat32;
using vorn::io::kPixelUnorm8;

struct Owned {
  void* p = nullptr;
  u64 size = 0;
  ~Owned() { free(p); }
};

struct Decoded {
  void* p = nullptr;
  i32 w = 0, h = 0, c = 0;
  u32 type = 0;
  u64 size = 0;
  explicit Decoded(const void* data, i64 length) { p = vorn::io::image_decode(data, length, &w, &h, &c, &type, &size); }
  ~Decoded() { free(p); }
  const u8* bytes() const { return (const u8*)p; }
  const float* floats() const { return (const float*)p; }
};

u32 field(const void* file, int i) {
  u32 v;
  memcpy(&v, (const u8*)file + 12 + 4 * i, 4);
  return v;
}

void register_image() {
  vorn::test::register_test("io.image", "png from floats clamps and rounds", [] {
    const float values[4] = {-0.5f, 0.5f, 2.0f, NAN};
    const u16 halves[4] = {0xB800, 0x3800, 0x4000, 0x7E00};  // -0.5, 0.5, 2.0, NaN
    const u8 expected[4] = {0, 128, 255, 0};
    struct Case {
      const char* what;
      const void* pixels;
      u32 type;
    } cases[] = {{"32-bit floats", values, kPixelFloat32}, {"16-bit floats", halves, kPixelFloat16}};
    for (const Case& c : cases) {
      Owned png;
      png.p = vorn::io::image_encode(vorn::io::kImagePng, c.pixels, 4, 1, 1, c.type, &png.size);
      Decoded d(png.p, (i64)png.size);
      bool ok = d.p && d.w == 4 && d.h == 1 && d.c == 4 && d.type == kPixelUnorm8;
      for (int i = 0; ok && i < 4; ++i) ok = d.bytes()[4 * i] == expected[i] && d.bytes()[4 * i + 3] == 255;
      EXPECT(c.what, ok);
    }
  });

  vorn::test::register_test("io.image", "png of every channel count decodes as 8-bit rgba", [] {
    const u8 pixels[2 * 2 * 4] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    for (int comps = 1; comps <= 4; ++comps) {
      Owned png;
      png.p = vorn::io::image_encode(vorn::io::kImagePng, pixels, 2, 2, comps, kPixelUnorm8, &png.size);
      Decoded d(png.p, (i64)png.size);
      bool ok = d.p && d.w == 2 && d.h == 2 && d.c == 4 && d.type == kPixelUnorm8 && d.size == 16;
      // Pixel 1 (second of the top row) read back in rgba.
      const u8* in = pixels + comps;
      u8 want[4] = {in[0], comps >= 3 ? in[1] : in[0], comps >= 3 ? in[2] : in[0],
                    comps == 4 ? in[3] : comps == 2 ? in[1] : (u8)255};
      ok = ok && memcmp(d.bytes() + 4, want, 4) == 0;
      EXPECT("png channels", ok);
    }
  });

  vorn::test::register_test("io.image", "hdr and exr keep floats", [] {
    const float rgba[2 * 1 * 4] = {0.25f, 1.5f, 8.0f, 1.0f, 0.0f, 0.125f, 3.0f, 0.5f};
    Owned hdr;
    hdr.p = vorn::io::image_encode(vorn::io::kImageHdr, rgba, 2, 1, 4, kPixelFloat32, &hdr.size);
    Decoded dh(hdr.p, (i64)hdr.size);
    EXPECT("hdr decodes as 4 floats", dh.p && dh.c == 4 && dh.type == kPixelFloat32 && dh.size == 32);
    EXPECT("hdr values (shared exponent, alpha 1)",
               dh.p && std::fabs(dh.floats()[1] - 1.5f) < 0.02f && std::fabs(dh.floats()[2] - 8.0f) < 0.1f &&
                   dh.floats()[3] == 1.0f);
    for (u32 type : {kPixelFloat32, kPixelFloat16}) {
      std::vector<u8> input(type == kPixelFloat32 ? sizeof(rgba) : 16);
      if (type == kPixelFloat32) {
        memcpy(input.data(), rgba, sizeof(rgba));
      } else {
        const u16 h[8] = {0x3400, 0x3E00, 0x4800, 0x3C00, 0x0000, 0x3000, 0x4200, 0x3800};
        memcpy(input.data(), h, 16);
      }
      Owned exr;
      exr.p = vorn::io::image_encode(vorn::io::kImageExr, input.data(), 2, 1, 4, type, &exr.size);
      Decoded d(exr.p, (i64)exr.size);
      bool ok = d.p && d.w == 2 && d.h == 1 && d.c == 4 && d.type == kPixelFloat32 && d.size == 32;
      for (int i = 0; ok && i < 8; ++i) ok = d.floats()[i] == rgba[i];
      EXPECT(type == kPixelFloat32 ? "exr of floats" : "exr of halves", ok);
    }
    // Each channel count, 3 x 2 pixels whose channels all differ: each value must come back in
    // its own channel (one channel reads back as grey).
    for (i32 n = 1; n <= 4; ++n) {
      float px[3 * 2 * 4];
      for (int i = 0; i < 3 * 2 * n; ++i) px[i] = 0.5f + (float)(i % n) + 0.125f * (float)(i / n);
      Owned exr;
      exr.p = vorn::io::image_encode(vorn::io::kImageExr, px, 3, 2, n, kPixelFloat32, &exr.size);
      Decoded d(exr.p, (i64)exr.size);
      bool ok = d.p && d.w == 3 && d.h == 2 && d.c == 4;
      for (int i = 0; ok && i < 6; ++i)
        for (int c = 0; ok && c < (n == 1 ? 3 : n); ++c) ok = d.floats()[4 * i + c] == px[i * n + (n == 1 ? 0 : c)];
      for (int i = 0; ok && n == 2 && i < 6; ++i) ok = d.floats()[4 * i + 2] == 0.0f;
      EXPECT("exr of " + std::to_string(n) + " channels keeps each channel's values in place (two: blue 0)", ok);
    }
  });

  vorn::test::register_test("io.image", "half floats widen exactly", [] {
    struct {
      u16 half;
      float value;
    } cases[] = {{0x0000, 0.0f},  {0x8000, -0.0f},         {0x3C00, 1.0f},     {0xC000, -2.0f},
                 {0x7BFF, 65504}, {0x0001, 5.9604645e-8f}, {0x03FF, 6.0975552e-5f}, {0x7C00, INFINITY},
                 {0xFC00, -INFINITY}};
    for (auto& c : cases) {
      float f = vorn::io::half_to_float(c.half);
      EXPECT("half value", f == c.value && std::signbit(f) == std::signbit(c.value));
    }
    EXPECT("half NaN", std::isnan(vorn::io::half_to_float(0x7E00)));
  });

  vorn::test::register_test("io.image", "ktx layouts", [] {
    u8 bytes[4 * 4 * 4 * 4 * 4];
    for (u32 i = 0; i < sizeof(bytes); ++i) bytes[i] = (u8)i;
    struct Case {
      const char* what;
      i32 w, h, d, c;
      u32 type;
      u32 gl_type, type_size, format, internal, height, depth, level;
    } cases[] = {
        {"r8 volume", 4, 4, 4, 1, kPixelUnorm8, 0x1401, 1, 0x1903, 0x8229, 4, 4, 64},
        {"r8 flat 8 x 8", 8, 8, 1, 1, kPixelUnorm8, 0x1401, 1, 0x1903, 0x8229, 8, 0, 64},
        {"rgba8 volume", 4, 4, 4, 4, kPixelUnorm8, 0x1401, 1, 0x1908, 0x8058, 4, 4, 256},
        {"8 x 1 has pixel height 0", 8, 1, 1, 1, kPixelUnorm8, 0x1401, 1, 0x1903, 0x8229, 0, 0, 8},
        {"rgb8 rows padded to 4 bytes", 3, 2, 1, 3, kPixelUnorm8, 0x1401, 1, 0x1907, 0x8051, 2, 0, 24},
        {"rg16f", 2, 2, 1, 2, kPixelFloat16, 0x140B, 2, 0x8227, 0x822F, 2, 0, 16},
        {"rgba16f", 2, 2, 1, 4, kPixelFloat16, 0x140B, 2, 0x1908, 0x881A, 2, 0, 32},
        {"r32f volume", 4, 4, 4, 1, kPixelFloat32, 0x1406, 4, 0x1903, 0x822E, 4, 4, 256},
        {"rgb32f", 1, 1, 1, 3, kPixelFloat32, 0x1406, 4, 0x1907, 0x8815, 0, 0, 12},
        {"unknown pixel type is 8-bit", 2, 2, 1, 2, 0x12345678u, 0x1401, 1, 0x8227, 0x822B, 2, 0, 8},
    };
    for (const Case& c : cases) {
      Owned f;
      f.p = vorn::io::ktx_encode(bytes, c.w, c.h, c.d, c.c, c.type, &f.size);
      bool ok = f.p && f.size == 68 + c.level && memcmp(f.p, vorn::io::ktx::kIdentifier, 12) == 0;
      ok = ok && field(f.p, 0) == 0x04030201 && field(f.p, 1) == c.gl_type && field(f.p, 2) == c.type_size &&
           field(f.p, 3) == c.format && field(f.p, 4) == c.internal && field(f.p, 5) == c.format &&
           field(f.p, 6) == (u32)c.w && field(f.p, 7) == c.height && field(f.p, 8) == c.depth &&
           field(f.p, 9) == 0 && field(f.p, 10) == 1 && field(f.p, 11) == 1 && field(f.p, 12) == 0;
      u32 level = 0;
      if (ok) memcpy(&level, (u8*)f.p + 64, 4);
      EXPECT(c.what, ok && level == c.level);
    }
    // Padded rows: the 9 bytes of each rgb8 row, then three zero bytes.
    Owned rgb;
    rgb.p = vorn::io::ktx_encode(bytes, 3, 2, 1, 3, kPixelUnorm8, &rgb.size);
    const u8* level = (const u8*)rgb.p + 68;
    EXPECT("row padding", rgb.p && memcmp(level, bytes, 9) == 0 && level[9] == 0 && level[11] == 0 &&
                              memcmp(level + 12, bytes + 9, 9) == 0);
    EXPECT("bad arguments", !vorn::io::ktx_encode(nullptr, 1, 1, 1, 1, kPixelUnorm8, nullptr) &&
                                !vorn::io::ktx_encode(bytes, 1, 1, 0, 1, kPixelUnorm8, nullptr) &&
                                !vorn::io::ktx_encode(bytes, 1, 1, 1, 5, kPixelUnorm8, nullptr));
  });

  vorn::test::register_test("io.image", "ktx decodes its level 0 and checks it against the data", [] {
    float texels[3 * 2 * 2];
    for (int i = 0; i < 12; ++i) texels[i] = (float)i * 0.5f;
    Owned f;
    f.p = vorn::io::ktx_encode(texels, 3, 2, 1, 2, kPixelFloat32, &f.size);
    Decoded d(f.p, (i64)f.size);
    EXPECT("ktx read back", d.p && d.w == 3 && d.h == 2 && d.c == 2 && d.type == kPixelFloat32 &&
                                d.size == sizeof(texels) && memcmp(d.p, texels, sizeof(texels)) == 0);
    u8 one[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Owned wide;
    wide.p = vorn::io::ktx_encode(one, 8, 1, 1, 1, kPixelUnorm8, &wide.size);
    Decoded dw(wide.p, (i64)wide.size);
    EXPECT("a row of pixels has height 1", dw.p && dw.w == 8 && dw.h == 1 && dw.c == 1);

    std::string file((const char*)f.p, f.size);
    std::string truncated = file.substr(0, file.size() - 1);
    std::string huge_level = file;
    huge_level[64] = huge_level[65] = huge_level[66] = huge_level[67] = (char)0xFF;
    std::string many_levels = file;
    many_levels[12 + 4 * 11] = 40;
    std::string key_values = file;
    key_values[12 + 4 * 12] = (char)0xF0;
    // A level 0 that holds fewer bytes than its pixels: 3x2 float pairs in 0 and in 44 bytes.
    std::string empty_level = file.substr(0, 64) + std::string(4, '\0');
    std::string short_level = file.substr(0, 64) + std::string("\x2c\0\0\0", 4) + file.substr(68, 44);
    std::string big_endian = file;
    std::swap(big_endian[12], big_endian[15]);
    std::swap(big_endian[13], big_endian[14]);
    struct {
      const char* what;
      std::string data;
    } cases[] = {{"truncated level", truncated},
                 {"level size past the end", huge_level},
                 {"more levels than the data holds", many_levels},
                 {"key/value data past the end", key_values},
                 {"other byte order", big_endian},
                 {"header alone", file.substr(0, 64)},
                 {"an empty level 0", empty_level},
                 {"a level 0 shorter than its pixels", short_level}};
    for (auto& c : cases) {
      LogCapture log(spdlog::level::trace);
      Decoded bad(c.data.data(), (i64)c.data.size());
      EXPECT(c.what, !bad.p && bad.w == 0 && log.has("vorn / io / ktx / "));
    }
  });

  vorn::test::register_test("io.image", "decoding refuses what is not a plausible image", [] {
    u8 tiny[2 * 2 * 4] = {};
    Owned png;
    png.p = vorn::io::image_encode(vorn::io::kImagePng, tiny, 2, 2, 4, kPixelUnorm8, &png.size);
    // The same PNG declaring 60000 x 60000 pixels in its header.
    std::string huge((const char*)png.p, png.size);
    const char dims[8] = {0, 0, (char)0xEA, 0x60, 0, 0, (char)0xEA, 0x60};
    huge.replace(16, 8, dims, 8);
    // PGM headers declaring far more pixels than the bytes behind them.
    std::string pgm = "P5\n4000 4000\n255\n" + std::string(20, 'x');
    std::string pgm_over = "P5\n30000 30000\n255\n" + std::string(20, 'x');
    // An EXR header that fails after its channel list was read (it leaked that list; found by
    // the image fuzzer, the leak shows in the sanitizer build).
    const std::string exr_broken(
        "\x76\x2f\x31\x01\x02\x00\x00\x00\x63\x68\x61\x6e\x6e\x65\x6c\x73\x00\x63\x68\x6c\x69\x73\x74\x00"
        "\x13\x00\x00\x00\x52\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x63"
        "\x6f\x6d\x70\x72\x65\x73\x73\x69\x6f\x6e\x00\x63\x6f\x6d\x70\x72\x65\x73\x73\x69\x6f\x6e\x00\x01"
        "\x00\x00\x00\x00\x64\x5f\x74\x61\x57\x69\x6e\x64\x6f\x77\x00\x62\x6f\x78\x32\x69\x00\x10\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x64\x69\x73\x70\x6c\x61\x79"
        "\x57\x69\x6e\x64\x6f\x77\x00\x62\x6f\x78\x32\x69\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x69\x6e\x65\x4f\x72\x64\x65\x72\x00\x6c\x69\x6e\x65\x4f"
        "\x72\x64\x65\x72\x00\x01\x00\x00\x00\x00\x70\x69\x78\x65\x6c\x41\x73\x70\x65\x63\x74\x52\x61\x74"
        "\x69\x6f\x00\x66\x6c\x6f\x61\x74\x00\x04\x00\x00\x00\x00\x00\x80\x3f\x73\x63\x72\x65\x65\x6e\x57"
        "\x69\x6e\x64\x6f\x77\x43\x65\x6e\x74\x65\x72\x00\x76\x32\x66\x00\x08\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x73\x63\x72\x65\x65\x6e\x57\x69\x6e\x64\x6f\x77\x57\x69\x64\x74\x68\x00\x66\x6c"
        "\x6f\x61\x74\x00\x04\x00\x00\x00\x00\x00\x80\x3f\x00\x1d\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x04\x00\x00\x00\x00\x00\x00\x3f",
        297);
    struct {
      const char* what;
      std::string data;
    } cases[] = {{"three bytes", "abc"}, {"png header of 60000 x 60000", huge}, {"pgm of 16M pixels in 20 bytes", pgm},
                 {"pgm over the pixel limit", pgm_over}, {"exr magic alone", std::string("\x76\x2f\x31\x01", 4)},
                 {"exr header that fails part way", exr_broken},
                 // stb reads past its buffer converting these (found by the image fuzzer).
                 {"16-bit pgm", "P5\n2 1\n65535\n" + std::string("\x01\x02\x03\x04", 4)},
                 {"16-bit ppm", "P6\n1 1\n1000\n" + std::string("\x01\x02\x03\x04\x05\x06", 6)},
                 // stb's header reader overflows an int on these (found by the image fuzzer).
                 {"pgm with a 40-digit width", "P5\n" + std::string(40, '1') + " 3\n255\n" + std::string(12, 'x')},
                 {"pgm with a 10-digit maximum after a comment", "P5 # c\n1 1\n4294967295\n" + std::string(2, 'x')}};
    for (auto& c : cases) {
      Decoded d(c.data.data(), (i64)c.data.size());
      EXPECT(c.what, !d.p && d.w == 0 && d.size == 0);
    }
    std::string pgm16 = "P5\n2 1\n65535\n" + std::string("\x01\x02\x03\x04", 4);
    i32 lw = 0, lh = 0, lc = 0;
    bool lf = false;
    u64 ln = 0;
    std::string long_pgm = "P5\n" + std::string(40, '1') + " 3\n255\n" + std::string(12, 'x');
    EXPECT("image_info refuses a pgm header number past an int",
               !vorn::io::image_info(long_pgm.data(), (i64)long_pgm.size(), &lw, &lh, &lc));
    EXPECT("image_load refuses a 16-bit pgm too",
               !vorn::io::image_load(pgm16.data(), (i64)pgm16.size(), 4, &lw, &lh, &lc, &lf, &ln) && ln == 0);
    Decoded none(nullptr, 10);
    Decoded empty("x", 0);
    EXPECT("null and empty input", !none.p && !empty.p);
    std::string ok_pgm = "P5\n2 2\n255\n" + std::string("\x01\x02\x03\x04", 4);
    Decoded small(ok_pgm.data(), (i64)ok_pgm.size());
    EXPECT("a small pgm still decodes", small.p && small.w == 2 && small.bytes()[12] == 4);
  });

  // The head check agrees with the decoders: each format they read is known from its first
  // bytes alone (a long file cut to kImageHeadBytes), and what begins as none of them is not.
  vorn::test::register_test("io.image", "the first bytes tell the formats the decoders read", [] {
    u8 rgba8[4 * 4 * 4] = {};
    const float rgbaf[4 * 4 * 4] = {};
    auto encoded = [](u32 format, const void* px, u32 type) {
      u64 size = 0;
      void* p = vorn::io::image_encode(format, px, 4, 4, 4, type, &size);
      std::string out(p ? (const char*)p : "", p ? size : 0);
      free(p);
      return out;
    };
    u64 ktx_size = 0;
    void* ktx = vorn::io::ktx_encode(rgba8, 4, 4, 1, 4, kPixelUnorm8, &ktx_size);
    const std::string ktx_bytes((const char*)ktx, ktx_size);
    free(ktx);
    // An uncompressed 2 x 2 24-bit TGA, which has no signature: only its header's fields say so.
    const std::string tga = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\0", 18) + std::string(12, '\x7f');
    const std::string png = encoded(vorn::io::kImagePng, rgba8, kPixelUnorm8);
    std::string png_off = png;
    png_off[1] = 'Q';
    struct Case {
      const char* what;
      std::string data;
      bool image;
    };
    const Case cases[] = {
        {"png", png, true},
        {"jpeg", vorn::test::tiny_jpeg(4, 4, false), true},
        {"radiance hdr", encoded(vorn::io::kImageHdr, rgbaf, kPixelFloat32), true},
        {"openexr", encoded(vorn::io::kImageExr, rgbaf, kPixelFloat32), true},
        {"ktx", ktx_bytes, true},
        {"tga", tga, true},
        {"pgm", "P5\n2 2\n255\n" + std::string("\x01\x02\x03\x04", 4), true},
        {"zeros", std::string(4096, '\0'), false},
        {"text", "this is no picture at all, only words", false},
        {"a png signature one byte off", png_off, false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
      const i64 head = std::min<i64>((i64)c.data.size(), vorn::io::kImageHeadBytes);
      Decoded d(c.data.data(), (i64)c.data.size());
      EXPECT(std::string(c.what) + (c.image ? " decodes and is known from its first bytes" : " is neither decoded nor known"),
             vorn::io::image_head_known(c.data.data(), head) == c.image && (d.p != nullptr) == c.image);
    }
  });

  vorn::test::register_test("io.image", "claims past the file or the decoded cap are refused with a line", [] {
    // A 2 x 2 PNG whose third chunk claims 1.4 GB (the decoder sized its buffer from it).
    const std::string overrun(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
        "\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x1a\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x64\x62"
        "\x66\x61\x65\xbe\x67\xe0\xe0\xe4\xe2\xe6\xe1\xe5\x72\xb6\x0d\x24\x00\x00\x00\x1a\x49\x44\x41\x54"
        "\x00\x00\x1a\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x64\x62\x66\x61\x65\xbe\x0a\x67\xe0\xe0\xe4\xe2"
        "\xe6\xe1\xe5\xe3\x27\x00\x0d\x24\x00\x27\x00\x0d\x24\x00\x00\x00\x1a\x49\x44\x41\x54\x00\x00\x49"
        "\x45\x4e\x44\xae\x42\x60\x82",
        127);
    u8 tiny[2 * 2 * 4] = {};
    Owned png;
    png.p = vorn::io::image_encode(vorn::io::kImagePng, tiny, 2, 2, 4, kPixelUnorm8, &png.size);
    std::string cut((const char*)png.p, png.size - 24);  // ends inside its IDAT chunk
    // Radiance data of 8200 x 8200 float pixels: under the pixel cap, over the decoded one.
    std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8200 +X 8200\n" + std::string(5000, '\x01');
    // A JPEG whose second Huffman table (class byte at 112) counts 1 + 15 x 255 codes: stb
    // wrote them past its tables of 256.
    std::string dht = vorn::test::tiny_jpeg(96, 64, true);
    for (int i = 114; i <= 128; ++i) dht[i] = '\xFF';
    const std::string dht_after_fill = "\xFF" + dht;  // stb takes 0xFF bytes before the start marker
    // Scans (at byte 130; the third component's tables at 140) on Huffman tables never defined:
    // stb read whatever its uncleared tables held.
    std::string dc_undefined = vorn::test::tiny_jpeg(96, 64, true), ac_undefined = vorn::test::tiny_jpeg(96, 64, false);
    dc_undefined[140] = '\x10', ac_undefined[140] = '\x01';
    ac_undefined.insert(0, 1, '\xFF');
    // A progressive AC scan (spectral start 1) on an AC table never defined.
    std::string ac_progressive = vorn::test::tiny_jpeg(96, 64, true);
    ac_progressive[140] = '\x01', ac_progressive[141] = '\x01', ac_progressive[142] = '\x3F';
    struct {
      const char* what;
      const std::string& data;
      const char* line;
    } cases[] = {{"png chunk past the end", overrun, "claims 1409286170 bytes"},
                 {"png cut inside a chunk", cut, "past the end of the file"},
                 {"hdr over the decoded cap", hdr, "larger than the decode cap of 1073741824 bytes"},
                 {"jpeg huffman table of 3826 codes", dht, "a JPEG Huffman table at byte 112 counts 3826 codes, more than 256"},
                 {"the same after a fill byte", dht_after_fill, "a JPEG Huffman table at byte 113 counts 3826 codes"},
                 {"a progressive DC scan on a DC table never defined", dc_undefined,
                  "a JPEG scan at byte 130 decodes with a Huffman table never defined"},
                 {"a baseline scan on an AC table never defined (after a fill byte)", ac_undefined,
                  "a JPEG scan at byte 131 decodes with a Huffman table never defined"},
                 {"a progressive AC scan on an AC table never defined", ac_progressive,
                  "a JPEG scan at byte 130 decodes with a Huffman table never defined"}};
    for (auto& c : cases) {
      i32 lines = vorn::test::count_problem_lines(c.line, [&] {
        Decoded d(c.data.data(), (i64)c.data.size());
        EXPECT(c.what, !d.p && d.size == 0);
      });
      EXPECT((std::string(c.what) + ": the refusal is logged").c_str(), lines == 1);
      i32 w = 0, h = 0, n = 0;
      bool f = false;
      u64 bytes = 0;
      EXPECT((std::string(c.what) + ": image_load refuses it too").c_str(),
             !vorn::io::image_load(c.data.data(), (i64)c.data.size(), 4, &w, &h, &n, &f, &bytes));
    }
    Decoded whole(png.p, (i64)png.size);
    EXPECT("the uncut png still decodes", whole.p && whole.w == 2 && whole.h == 2);
    std::string codes_256 = vorn::test::tiny_jpeg(96, 64, true);
    codes_256[128] = '\xFF';  // 1 + 255 codes
    i32 huffman = vorn::test::count_problem_lines("Huffman", [&] { Decoded d(codes_256.data(), (i64)codes_256.size()); });
    EXPECT("a Huffman table of 256 codes is left to the decoder", huffman == 0);
    // A DC refinement scan (successive high 1) reads raw bits, no DC table: not refused for one.
    std::string refinement = vorn::test::tiny_jpeg(96, 64, true);
    refinement[140] = '\x10', refinement[143] = '\x10';
    const i32 undefined =
        vorn::test::count_problem_lines("never defined", [&] { Decoded d(refinement.data(), (i64)refinement.size()); });
    EXPECT("a DC refinement scan is not refused for its DC table", undefined == 0);
    std::string dc_only = vorn::test::tiny_jpeg(96, 64, true);
    dc_only[140] = '\x01';  // a progressive DC scan never reads its AC table
    Decoded dc_scan(dc_only.data(), (i64)dc_only.size());
    EXPECT("a DC scan naming an AC table never defined decodes", dc_scan.p && dc_scan.w == 96);
  });

  // The decode cap bounds what the decoders hold at once, not only what they hand back.
  vorn::test::register_test("io.image", "the decode cap bounds the decoder's peak", [] {
    struct Limit {
      const u64 saved = vorn::io::image_decode_limit();
      ~Limit() { vorn::io::image_set_decode_limit(saved); }
    } restore;
    // A grey PNG asked for four channels: the decoder holds its inflated rows and grey pixels
    // beside the RGBA it hands back.
    std::vector<u8> grey(512 * 256);
    for (u64 i = 0; i < grey.size(); ++i) grey[i] = (u8)(i * 31 % 251);
    Owned png;
    png.p = vorn::io::image_encode(vorn::io::kImagePng, grey.data(), 512, 256, 1, kPixelUnorm8, &png.size);
    const struct {
      const char* what;
      std::string bytes;
      u64 handed;  // the bytes handed back (four channels)
    } sources[] = {
        {"a grey PNG", std::string((const char*)png.p, png.size), 512 * 256 * 4},
        {"a progressive JPEG", vorn::test::tiny_jpeg(96, 64, true), 96 * 64 * 4},
        {"a baseline JPEG", vorn::test::tiny_jpeg(96, 64, false), 96 * 64 * 4},
    };
    for (const auto& src : sources) {
      const std::string what = src.what;
      u64 peak = 0;
      {
        Decoded d(src.bytes.data(), (i64)src.bytes.size());
        peak = vorn::io::image_decode_peak();
        EXPECT((what + " decodes, its decoder holding more than it hands back").c_str(),
               d.p && d.size == src.handed && peak > src.handed);
        if (src.what[2] != 'g')
          EXPECT((what + " decodes flat grey").c_str(), d.p && d.bytes()[0] == 128 && d.bytes()[d.size - 2] == 128);
      }
      vorn::io::image_set_decode_limit(peak);
      {
        Decoded d(src.bytes.data(), (i64)src.bytes.size());
        EXPECT((what + " decodes under a cap of exactly its peak").c_str(), d.p && vorn::io::image_decode_peak() == peak);
      }
      vorn::io::image_set_decode_limit(peak - 1);
      {
        LogCapture log(spdlog::level::warn);
        Decoded d(src.bytes.data(), (i64)src.bytes.size());
        const char* why = vorn::io::image_failure_reason();
        EXPECT((what + " is refused one byte under its peak, the decoder never past the cap").c_str(),
               !d.p && d.size == 0 && vorn::io::image_decode_peak() < peak && why && strstr(why, "decode cap of") &&
                   log.has("decode cap of " + std::to_string(peak - 1) + " bytes"));
        i32 w = 0, h = 0, n = 0;
        bool f = false;
        u64 bytes = 0;
        EXPECT((what + ": image_load refuses it too").c_str(),
               !vorn::io::image_load(src.bytes.data(), (i64)src.bytes.size(), 4, &w, &h, &n, &f, &bytes) && bytes == 0);
      }
      vorn::io::image_set_decode_limit(restore.saved);
    }
    // 16,384 x 16,384 in a few dozen bytes: the planes, coefficients and output would take
    // 3.25 GiB (progressive) or 1.75 GiB (baseline); refused from the frame header, before the
    // decoder holds anything.
    const struct {
      const char* what;
      bool progressive;
      const char* line;
    } huge[] = {
        {"a 16384 x 16384 progressive JPEG", true,
         "a 16384x16384 progressive JPEG takes 3489661063 bytes to decode, more than the decode cap of 1073741824 bytes"},
        {"a 16384 x 16384 baseline JPEG", false,
         "a 16384x16384 baseline JPEG takes 1879048237 bytes to decode, more than the decode cap of 1073741824 bytes"},
    };
    for (const auto& h : huge) {
      const std::string jpeg = vorn::test::tiny_jpeg(16384, 16384, h.progressive);
      LogCapture log(spdlog::level::warn);
      Decoded d(jpeg.data(), (i64)jpeg.size());
      const char* why = vorn::io::image_failure_reason();
      EXPECT(h.what, !d.p && vorn::io::image_decode_peak() == 0 && log.has(h.line) && why && strcmp(why, h.line) == 0);
    }
  });

  // A refusal names the picture's own width and height, in that order, whichever reader
  // refuses it: the plausibility tests (too many pixels for the file, more than the pixel cap)
  // and the JPEG decoder's estimate, on pictures much wider than tall and much taller than wide.
  vorn::test::register_test("io.image", "refusals name the sides of pictures that are not square", [] {
    const struct {
      const char* what;
      std::string data;
      const char* reason;  // how the reason begins (the byte counts after it follow the channels asked)
    } cases[] = {
        {"a wide pgm", "P5\n1000000 1\n255\n" + std::string(20, 'x'), "1000000x1 pixels cannot come from a file of 37 bytes"},
        {"a tall pgm", "P5\n1 1000000\n255\n" + std::string(20, 'x'), "1x1000000 pixels cannot come from a file of 37 bytes"},
        {"a wide pgm past the pixel cap", "P5\n300000000 1\n255\n" + std::string(20, 'x'),
         "a 300000000x1 picture of "},
        {"a wide progressive jpeg", vorn::test::tiny_jpeg(24000, 8000, true), "a 24000x8000 progressive JPEG takes "},
        {"a tall baseline jpeg", vorn::test::tiny_jpeg(8000, 24000, false), "a 8000x24000 baseline JPEG takes "},
    };
    for (const auto& c : cases) {
      const std::string what = c.what;
      vorn::test::LogCapture quiet(spdlog::level::warn);
      Decoded d(c.data.data(), (i64)c.data.size());
      const std::string decoded = vorn::io::image_failure_reason() ? vorn::io::image_failure_reason() : "";
      EXPECT((what + ": the decoder's reason").c_str(), !d.p && decoded.rfind(c.reason, 0) == 0);
      for (i32 wanted : {0, 4}) {
        i32 w = 0, h = 0, n = 0;
        bool f = false;
        u64 bytes = 0;
        void* loaded = vorn::io::image_load(c.data.data(), (i64)c.data.size(), wanted, &w, &h, &n, &f, &bytes);
        const std::string why = vorn::io::image_failure_reason() ? vorn::io::image_failure_reason() : "";
        free(loaded);
        EXPECT((what + ": image_load's reason, " + std::to_string(wanted) + " channels asked").c_str(),
               !loaded && why.rfind(c.reason, 0) == 0);
      }
    }
  });

  vorn::test::register_test("io.image", "encode arguments, saving files and resizing", [] {
    u8 px[4 * 4 * 4];
    for (u32 i = 0; i < sizeof(px); ++i) px[i] = (u8)(i * 7);
    u64 size = 99;
    EXPECT("refused arguments",
               !vorn::io::image_encode(vorn::io::kImagePng, nullptr, 4, 4, 4, kPixelUnorm8, &size) && size == 0 &&
                   !vorn::io::image_encode(vorn::io::kImagePng, px, 0, 4, 4, kPixelUnorm8, &size) &&
                   !vorn::io::image_encode(vorn::io::kImagePng, px, 4, 4, 5, kPixelUnorm8, &size) &&
                   !vorn::io::image_encode(vorn::core::id32("jpg"), px, 4, 4, 4, kPixelUnorm8, &size));
    Owned k;
    k.p = vorn::io::image_encode(vorn::io::kImageKtx, px, 4, 4, 4, kPixelUnorm8, &k.size);
    EXPECT("ktx through image_encode is flat", k.p && k.size == 68 + 64 && field(k.p, 8) == 0);
    for (i32 bad : {0, -1}) {
      const i32 sizes[3][3] = {{bad, 4, 1}, {4, bad, 1}, {4, 4, bad}};
      for (const auto& wh : sizes) {
        LogCapture quiet(spdlog::level::trace);
        Owned refused;
        refused.p = vorn::io::ktx_encode(px, wh[0], wh[1], wh[2], 4, kPixelUnorm8, &refused.size);
        EXPECT("ktx refuses a side of " + std::to_string(bad) + " alone (" + std::to_string(wh[0]) + " x " +
                   std::to_string(wh[1]) + " x " + std::to_string(wh[2]) + ")",
               !refused.p && refused.size == 0);
      }
    }

    TempDir t;
    std::string png = t.at("shot.png"), hdr = t.at("dir/light.hdr"), ktx = t.at("vol.ktx");
    float fl[4 * 4 * 3];
    for (int i = 0; i < 48; ++i) fl[i] = (float)i / 4.0f;
    // The saves are 8 x 2 and 2 x 8 (the same texels), so that a width and height swapped shows.
    EXPECT("save png, hdr and ktx",
               vorn::io::image_save(png.c_str(), px, 8, 2, 4, false) &&
                   vorn::io::image_save((t.path + "/light.hdr").c_str(), fl, 2, 8, 3, true) &&
                   vorn::io::image_save_ktx(ktx.c_str(), fl, 2, 2, 4, 3, true));
    std::string a = get(png), b = get(t.path + "/light.hdr"), c = get(ktx);
    Decoded da(a.data(), (i64)a.size()), db(b.data(), (i64)b.size()), dc(c.data(), (i64)c.size());
    EXPECT("png file reads back 8 x 2", da.p && da.w == 8 && da.h == 2 && memcmp(da.p, px, sizeof(px)) == 0);
    EXPECT("hdr file reads back 2 x 8", db.p && db.w == 2 && db.h == 8 && db.type == kPixelFloat32 &&
                                            std::fabs(db.floats()[4 * 5] - 3.75f) < 0.05f &&
                                            std::fabs(db.floats()[4 * 5 + 1] - 4.0f) < 0.05f);
    EXPECT("ktx file is a float volume", dc.p && dc.type == kPixelFloat32 && field(c.data(), 8) == 4 &&
                                             dc.size == sizeof(fl));
    EXPECT("refused saves", !vorn::io::image_save(nullptr, px, 4, 4, 4, false) &&
                                !vorn::io::image_save(hdr.c_str(), px, -1, 4, 4, false) &&
                                !vorn::io::image_save_ktx(nullptr, px, 1, 1, 1, 1, false));

    u8 flat[8 * 8 * 4];
    for (int i = 0; i < 64; ++i) memcpy(flat + 4 * i, "\x40\x80\xC0\xFF", 4);
    u8 out[3 * 3 * 4] = {};
    bool resized = vorn::io::image_resize_rgba8(flat, 8, 8, out, 3, 3);
    bool same = resized;
    for (int i = 0; same && i < 9; ++i)
      same = std::abs(out[4 * i] - 0x40) <= 1 && std::abs(out[4 * i + 2] - 0xC0) <= 1 && out[4 * i + 3] == 0xFF;
    EXPECT("resizing a flat colour keeps it", same);
    // Each side refused on its own, source and target.
    EXPECT("resize refuses empty sizes", !vorn::io::image_resize_rgba8(flat, 8, 8, out, 0, 3) &&
                                             !vorn::io::image_resize_rgba8(flat, 8, 8, out, 3, 0) &&
                                             !vorn::io::image_resize_rgba8(flat, 0, 8, out, 3, 3) &&
                                             !vorn::io::image_resize_rgba8(flat, 8, 0, out, 3, 3));
    // 8 x 4 to 4 x 2: red rises along x alone, green along y alone, so a width and height
    // swapped anywhere shows in where the colours land.
    u8 ramp[8 * 4 * 4];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        u8* t = ramp + 4 * (y * 8 + x);
        t[0] = (u8)(30 * x);
        t[1] = (u8)(y < 2 ? 20 : 220);
        t[2] = 0;
        t[3] = 255;
      }
    float ramp_f[8 * 4 * 4], half_f[4 * 2 * 4] = {};
    for (int i = 0; i < 8 * 4 * 4; ++i) ramp_f[i] = (float)ramp[i];
    // Each resizer: the 8-bit RGBA one, the one of any channel count, the float one.
    for (int kind = 0; kind < 3; ++kind) {
      u8 half[4 * 2 * 4] = {};
      const bool ramped = kind == 0   ? vorn::io::image_resize_rgba8(ramp, 8, 4, half, 4, 2)
                          : kind == 1 ? vorn::io::image_resize_u8(ramp, 8, 4, half, 4, 2, 4)
                                      : vorn::io::image_resize_rgba32f(ramp_f, 8, 4, half_f, 4, 2);
      if (kind == 2)
        for (int i = 0; i < 4 * 2 * 4; ++i) half[i] = (u8)std::clamp(half_f[i], 0.0f, 255.0f);
      auto at = [&](int x, int y, int c) { return (int)half[4 * (y * 4 + x) + c]; };
      bool along = ramped;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
          along = along && std::abs(at(x, y, 0) - at(x, 1 - y, 0)) <= 2 && std::abs(at(x, y, 1) - at(0, y, 1)) <= 2;
          if (x > 0) along = along && at(x, y, 0) > at(x - 1, y, 0) + 20;
        }
      const char* names[3] = {"rgba8", "u8", "rgba32f"};
      EXPECT(std::string(names[kind]) + ": resizing 8 x 4 to 4 x 2 keeps red along x and green along y",
             along && at(0, 1, 1) > at(0, 0, 1) + 100 && at(3, 0, 0) > 150 && at(0, 0, 0) < 60);
    }
    EXPECT("the resizers refuse a null source or target",
           !vorn::io::image_resize_rgba8(nullptr, 8, 4, (u8*)half_f, 4, 2) &&
               !vorn::io::image_resize_rgba8(ramp, 8, 4, nullptr, 4, 2) &&
               !vorn::io::image_resize_u8(nullptr, 8, 4, (u8*)half_f, 4, 2, 4) &&
               !vorn::io::image_resize_u8(ramp, 8, 4, nullptr, 4, 2, 4) &&
               !vorn::io::image_resize_rgba32f(nullptr, 8, 4, half_f, 4, 2) &&
               !vorn::io::image_resize_rgba32f(ramp_f, 8, 4, nullptr, 4, 2));
    // Straight alpha weighs the colours: an opaque red beside a clear blue halves to red at
    // half cover, for both 8-bit resizers.
    const u8 pair[8] = {255, 0, 0, 255, 0, 0, 255, 0};
    for (int kind = 0; kind < 2; ++kind) {
      u8 one[4] = {};
      const bool ok = kind == 0 ? vorn::io::image_resize_rgba8(pair, 2, 1, one, 1, 1)
                                : vorn::io::image_resize_u8(pair, 2, 1, one, 1, 1, 4);
      EXPECT(std::string(kind == 0 ? "rgba8" : "u8") + ": a clear pixel's colour does not bleed into the resize",
             ok && one[0] > 200 && one[2] < 10 && std::abs((int)one[3] - 128) <= 16);
    }
    const i32 sides[4][4] = {{0, 4, 4, 2}, {8, 0, 4, 2}, {8, 4, 0, 2}, {8, 4, 4, 0}};
    for (const auto& s : sides) {
      const std::string which = std::to_string(s[0]) + " x " + std::to_string(s[1]) + " to " +
                                std::to_string(s[2]) + " x " + std::to_string(s[3]);
      u8 half[4 * 2 * 4] = {};
      EXPECT("the resizers refuse " + which,
             !vorn::io::image_resize_u8(ramp, s[0], s[1], half, s[2], s[3], 4) &&
                 !vorn::io::image_resize_rgba32f(ramp_f, s[0], s[1], half_f, s[2], s[3]));
    }
  });
}

VORN_TEST_REGISTRAR(register_image);

}  // namespace

}}  // namespace VORN_UNIT
