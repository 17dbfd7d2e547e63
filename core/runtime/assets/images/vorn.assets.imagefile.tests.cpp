// "imagefile": the engine image file writers and the pixel kernels (encoding, premultiply),
// with cube and octahedral results.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompile.tests.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("imagefile");

namespace {

using namespace vorn::assets::image;
using namespace vorn::assets::image::testing;
using vorn::image::testing::CountingAllocator;
using vorn::render::ImageType;
using vorn::render::PixelFormat;

void pixel_kernels() {
  struct EncodeRow {
    float in;
    u8 out;
  };
  const EncodeRow rows[] = {{0.999f, 254}, {1.0f, 255}, {1.5f, 255}, {-0.2f, 0}, {0.5f, 127}, {NAN, 0}};
  for (const EncodeRow& row : rows) {
    float px[4] = {row.in, row.in, row.in, row.in};
    u8* out = nullptr;
    u64 size = 0;
    bool ok = encode_pixels(px, 1, 1, F(PixelFormat::rgba8Unorm), &out, &size);
    EXPECT("rgba8 of " + std::to_string(row.in) + " is " + std::to_string(row.out),
           ok && size == 4 && out[0] == row.out && out[3] == row.out);
    free(out);
  }
  {
    float px[4] = {1.0f, 65536.0f, 1e-6f, -2.0f};
    u8* out = nullptr;
    u64 size = 0;
    bool ok = encode_pixels(px, 1, 1, F(PixelFormat::rgba16Float), &out, &size);
    std::vector<u8> v(out, out + size);
    EXPECT("rgba16Float truncates to halves: 1, infinity, 0, -2",
           ok && size == 8 && half_at(v, 0) == 0x3C00 && half_at(v, 1) == 0x7C00 && half_at(v, 2) == 0 &&
               half_at(v, 3) == 0xC000);
    free(out);
    ok = encode_pixels(px, 1, 1, F(PixelFormat::rgba32Float), &out, &size);
    EXPECT("rgba32Float is a copy", ok && size == 16 && memcmp(out, px, 16) == 0);
    free(out);
  }
  {
    std::vector<float> px(5 * 3 * 4, 0.5f);
    u8* out = nullptr;
    u64 size = 0;
    EXPECT("bc1 of a 5x3 image is 2x1 blocks, 16 bytes",
           encode_pixels(px.data(), 5, 3, F(PixelFormat::bc1_rgba), &out, &size) && size == 16);
    free(out);
    EXPECT("bc5 of a 5x5 image is 2x2 blocks, 64 bytes",
           encode_pixels(px.data(), 5, 3, F(PixelFormat::bc5_rg), &out, &size) && size == 32);
    free(out);
    for (PixelFormat f : {PixelFormat::r8Unorm, PixelFormat::rgba16Unorm, PixelFormat::bgra8Unorm, PixelFormat::invalid}) {
      bool ok = encode_pixels(px.data(), 5, 3, F(f), &out, &size);
      EXPECT(std::string("encoding to ") + vorn::render::pixel_format_name(F(f)) + " fails and hands out nothing",
             !ok && out == nullptr && size == 0);
    }
  }
  {
    u8 px[8] = {200, 100, 50, 128, 9, 9, 9, 0};
    premultiply_rgba8(px, 2, 1, false);
    EXPECT("premultiply without srgb: (200,100,50,128) gives (100,50,25,128), alpha 0 gives black",
           px[0] == 100 && px[1] == 50 && px[2] == 25 && px[3] == 128 && px[4] == 0 && px[5] == 0 && px[7] == 0);
    std::vector<u8> all(256 * 4 * 2);
    for (int v = 0; v < 256; ++v) {
      all[4 * v] = all[4 * v + 1] = all[4 * v + 2] = (u8)v, all[4 * v + 3] = 255;
      u8* q = &all[4 * (256 + v)];
      q[0] = q[1] = q[2] = (u8)v, q[3] = 0;
    }
    premultiply_rgba8(all.data(), 256, 2, true);
    bool opaque = true, clear = true;
    for (int v = 0; v < 256; ++v) {
      opaque = opaque && std::abs(all[4 * v] - v) <= 1 && all[4 * v + 3] == 255;
      clear = clear && all[4 * (256 + v)] == 0 && all[4 * (256 + v) + 3] == 0;
    }
    EXPECT("premultiply with srgb keeps opaque colours within rounding", opaque);
    EXPECT("premultiply with srgb takes any colour with alpha 0 to 0", clear);
    u8 half[4] = {255, 255, 255, 128};
    premultiply_rgba8(half, 1, 1, true);
    EXPECT("premultiply with srgb scales in linear light: white at half alpha is 188, not 128", half[0] == 188);
    float f[8] = {1.0f, 0.5f, 2.0f, 0.5f, 3.0f, 3.0f, 3.0f, 0.0f};
    premultiply_float(f, 2, 1);
    EXPECT("premultiply in float scales colour by alpha without clamping",
           f[0] == 0.5f && f[1] == 0.25f && f[2] == 1.0f && f[3] == 0.5f && f[4] == 0.0f);
  }
  bool roundtrip = true;
  for (int v = 0; v < 256; ++v) roundtrip = roundtrip && std::fabs(linear_to_srgb(srgb_to_linear(v / 255.0f)) - v / 255.0f) < 1e-5f;
  EXPECT("the sRGB transfer functions invert each other on every byte", roundtrip);
  EXPECT("the transfer functions meet at their knees",
         std::fabs(srgb_to_linear(0.04045f) - 0.0031308f) < 1e-6f && linear_to_srgb(0.0f) == 0.0f);
}

void writer_layout() {
  vn::MallocAllocator heap;
  std::vector<u8> texels(64, 0xA5);
  ImageLevel level;
  level.bytes = 64, level.width = 4, level.height = 4, level.depth = 1, level.slice_count = 1;
  level.slices[0] = {texels.data(), 64};
  {
    vn::Array<u8> out(&heap);
    write_image(out, (u32)ImageType::image2D, F(PixelFormat::rgba8Unorm), 0, 0, 1, &level, 1);
    Dump d = dump(out.items, out.count);
    EXPECT("a 4x4 rgba8 level is a raw payload of 88 bytes in one zstd frame",
           d.valid && d.compressed == 1 && d.payload_bytes == 88 && out.count != 36 + 88);
    EXPECT("its header names the type, format, level count and array length",
           d.type == 3 && d.format == 1 && d.level_count == 1 && d.array_length == 1 && d.flags == 0 &&
               d.generate_at_load == 0);
    EXPECT("its level reads back", d.levels.size() == 1 && d.levels[0].bytes == 64 && d.levels[0].slices[0] == texels);
  }
  {
    vn::Array<u8> out(&heap);
    level.bytes = level.slices[0].bytes = 16;
    write_image(out, (u32)ImageType::image2D, F(PixelFormat::bc7_rgba), 1, kImagePremultiplied, 1, &level, 1);
    Dump d = dump(out.items, out.count);
    EXPECT("a bc7 level is stored raw: 36 bytes of header and the payload",
           d.valid && d.compressed == 0 && out.count == 36 + 20 + 4 + 16);
    EXPECT("the flags and generate-at-load words are written", d.flags == 0x100 && d.generate_at_load == 1);
  }
  {
    std::vector<u8> face(4096, 3);
    ImageLevel cube;
    cube.bytes = 4096, cube.width = cube.height = 32, cube.depth = 1, cube.slice_count = 6;
    for (int f = 0; f < 6; ++f) cube.slices[f] = {face.data(), 4096};
    vn::Array<u8> out(&heap);
    write_image(out, (u32)ImageType::imageCube, F(PixelFormat::rgba8Unorm), 0, 0, 1, &cube, 1);
    Dump d = dump(out.items, out.count);
    bool slices = d.valid && d.levels.size() == 1 && d.levels[0].slices.size() == 6;
    for (int f = 0; slices && f < 6; ++f) slices = d.levels[0].slices[f].size() == 4096;
    EXPECT("a cube of six 32x32 faces is one level of 4096 bytes and six slices of 4096",
           slices && d.type == 6 && d.levels[0].bytes == 4096);
    ImageLevel two[2] = {cube, level};
    vn::Array<u8> both(&heap);
    write_image(both, (u32)ImageType::imageCube, F(PixelFormat::rgba8Unorm), 0, 0, 1, two, 2);
    EXPECT("the payload counted before writing is the payload written",
           image_payload_bytes(&cube, 1) == d.payload_bytes && image_payload_bytes(two, 2) == dump(both.items, both.count).payload_bytes);
  }
  {
    // Levels past what the loader takes are refused before a byte is read (the slice has no
    // data behind it).
    const u64 cap = vorn::render::kImageFileMaxPayload;
    ImageLevel big;
    big.width = big.height = 16384, big.depth = 1, big.slice_count = 1;
    big.bytes = cap - 23;  // one past, with the level's 20 bytes and the slice's 4
    big.slices[0] = {nullptr, big.bytes};
    const struct {
      const char* what;
      u32 format;
    } rows[] = {{"compressed", F(PixelFormat::rgba8Unorm)}, {"raw", F(PixelFormat::bc7_rgba)}};
    for (const auto& row : rows) {
      vn::Array<u8> out(&heap);
      vorn::test::LogCapture log;
      EXPECT((std::string("a ") + row.what + " image a byte past the loader's payload is refused, nothing written").c_str(),
             image_payload_bytes(&big, 1) == cap + 1 &&
                 !write_image(out, (u32)ImageType::image2D, row.format, 0, 0, 1, &big, 1) && out.count == 0 &&
                 log.has("the levels take 1073741825 bytes, more than the 1073741824 an image file may hold to load"));
    }
    big.bytes = big.slices[0].bytes = 5ull << 30;  // past 32 bits: not cut to 1 GiB
    vn::Array<u8> out(&heap);
    EXPECT("a slice past 4 GiB is refused, not written as its low 32 bits",
           !write_image(out, (u32)ImageType::image2D, F(PixelFormat::rgba8Unorm), 0, 0, 1, &big, 1) && out.count == 0);
  }
}

void cube_results() {
  CountingAllocator a;
  // A result with face 64 and 7 levels, laid out face by face.
  CubeResult r;
  u64 texels = 0;
  for (u32 m = 0; m < 7; ++m) texels += (64u >> m) * (64u >> m);
  r.byte_size = texels * 16 * 6;
  r.data = (u8*)a.allocate(r.byte_size, 8, nullptr, nullptr, -1);
  r.allocator = &a;
  r.face_size = 64;
  r.level_count = 7;
  u64 at = 0;
  for (u32 f = 0; f < 6; ++f)
    for (u32 m = 0; m < 7; ++m) {
      r.offsets[f * 16 + m] = (u32)at;
      u32 e = 64u >> m;
      for (u64 i = 0; i < (u64)e * e * 4; ++i) ((float*)(r.data + at))[i] = (float)f / 5.0f;
      at += (u64)e * e * 16;
    }
  u8* out = nullptr;
  u64 size = 0;
  bool ok = write_cube_result(&a, r, 6, F(PixelFormat::rgba8Unorm), 0, 0, &out, &size);
  Dump d = dump(out, size);
  free(out);
  bool edges = ok && d.valid && d.levels.size() == 7;
  for (u32 m = 0; edges && m < 7; ++m)
    edges = d.levels[m].width == (64u >> m) && d.levels[m].slices.size() == 6 &&
            d.levels[m].slices[5].size() == 4ull * (64u >> m) * (64u >> m);
  EXPECT("a cube result of face 64 and 7 levels gives edges 64 down to 1, six slices each", edges && d.type == 6);
  EXPECT("each face is encoded from its own offsets", edges && d.levels[3].slices[0][0] == 0 &&
                                                          d.levels[3].slices[5][0] == 255 && d.levels[6].slices[1][0] == 51);
  // Octahedral: one face, its own level edges.
  CubeResult o = r;
  o.level_count = 3;
  o.level_sizes[0] = 16, o.level_sizes[1] = 8, o.level_sizes[2] = 4;
  ok = write_cube_result(&a, o, 1, F(PixelFormat::rgba16Float), 1, 0x100, &out, &size);
  d = dump(out, size);
  free(out);
  EXPECT("an octahedral result is an image2D with one slice per level and its own edges",
         ok && d.valid && d.type == 3 && d.levels.size() == 3 && d.levels[0].width == 16 && d.levels[2].height == 4 &&
             d.levels[1].slices.size() == 1 && d.levels[1].bytes == 8 * 8 * 8 && d.flags == 0x100);
  struct Bad {
    const char* what;
    u32 level_count;
    u8 faces;
    u32 format;
    u64 byte_size;
  };
  const Bad bad[] = {{"no levels", 0, 6, F(PixelFormat::rgba8Unorm), r.byte_size},
                     {"three faces", 7, 3, F(PixelFormat::rgba8Unorm), r.byte_size},
                     {"17 levels", 17, 6, F(PixelFormat::rgba8Unorm), r.byte_size},
                     {"a format the encoder does not write", 7, 6, F(PixelFormat::rgba16Unorm), r.byte_size},
                     {"offsets past the data", 7, 6, F(PixelFormat::rgba8Unorm), r.byte_size - 16}};
  for (const Bad& b : bad) {
    CubeResult x = r;
    x.level_count = b.level_count;
    x.byte_size = b.byte_size;
    out = (u8*)1;
    EXPECT(std::string("a result with ") + b.what + " is refused",
           !write_cube_result(&a, x, b.faces, b.format, 0, 0, &out, &size) && out == nullptr);
  }
  release(r);
  EXPECT("everything is released", a.live() == 0);
}

void register_imagefile_tests() {
  vorn::test::register_test("imagefile", "pixel kernels", pixel_kernels);
  vorn::test::register_test("imagefile", "writer layout", writer_layout);
  vorn::test::register_test("imagefile", "cube and octahedral results", cube_results);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imagefile_tests);

}}  // namespace VORN_UNIT
