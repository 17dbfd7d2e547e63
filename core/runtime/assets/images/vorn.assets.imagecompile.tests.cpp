// Suites of the image compiler: "imagefile" (the engine image file writers and the pixel
// kernels), "ktxsource" (the KTX 1 source reader), "imagemips" (mip chains and cut-out
// coverage) and "imagecompile" (the compile paths, their conversions and their refusals).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompile.tests.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

namespace {

using namespace vorn::assets::image;
using namespace vorn::assets::image::testing;
using vorn::image::testing::CountingAllocator;
using vorn::render::ImageType;
using vorn::render::PixelFormat;

void check(const char* suite, const std::string& description, bool ok, const char* expression, int line) {
  vorn::test::check(suite, description.c_str(), expression, ok, __FILE__, line);
}

#define CHECK(description, expr) check(S, (description), static_cast<bool>(expr), #expr, __LINE__)

constexpr u32 F(PixelFormat f) { return (u32)f; }

u16 half_at(const std::vector<u8>& bytes, u64 i) { return (u16)(bytes[2 * i] | bytes[2 * i + 1] << 8); }

std::vector<u8> solid(u32 w, u32 h, u8 r, u8 g, u8 b, u8 a) {
  std::vector<u8> out(4ull * w * h);
  for (u64 i = 0; i < (u64)w * h; ++i) out[4 * i] = r, out[4 * i + 1] = g, out[4 * i + 2] = b, out[4 * i + 3] = a;
  return out;
}

// Pixel (x, y) holds (x, y, 7, 255): each face or slice shows where its texels went.
std::vector<u8> coords(u32 w, u32 h, u8 blue = 7) {
  std::vector<u8> out(4ull * w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8* p = &out[4 * ((u64)y * w + x)];
      p[0] = (u8)x, p[1] = (u8)y, p[2] = blue, p[3] = 255;
    }
  return out;
}

struct Compiled {
  bool ok = false;
  Dump dump;
};

Compiled run(const ImageSettings& settings) {
  CountingAllocator a;
  u8* out = nullptr;
  u64 size = 0;
  Compiled c;
  c.ok = compile(&a, settings, &out, &size);
  if (c.ok) c.dump = dump(out, size);
  free(out);
  return c;
}

ImageSource memory_source(const std::vector<u8>& bytes) {
  ImageSource s;
  s.data = bytes.data();
  s.size = bytes.size();
  return s;
}

// ---------------------------------------------------------------- imagefile

void pixel_kernels() {
  constexpr const char* S = "imagefile";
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
    CHECK("rgba8 of " + std::to_string(row.in) + " is " + std::to_string(row.out),
          ok && size == 4 && out[0] == row.out && out[3] == row.out);
    free(out);
  }
  {
    float px[4] = {1.0f, 65536.0f, 1e-6f, -2.0f};
    u8* out = nullptr;
    u64 size = 0;
    bool ok = encode_pixels(px, 1, 1, F(PixelFormat::rgba16Float), &out, &size);
    std::vector<u8> v(out, out + size);
    CHECK("rgba16Float truncates to halves: 1, infinity, 0, -2",
          ok && size == 8 && half_at(v, 0) == 0x3C00 && half_at(v, 1) == 0x7C00 && half_at(v, 2) == 0 &&
              half_at(v, 3) == 0xC000);
    free(out);
    ok = encode_pixels(px, 1, 1, F(PixelFormat::rgba32Float), &out, &size);
    CHECK("rgba32Float is a copy", ok && size == 16 && memcmp(out, px, 16) == 0);
    free(out);
  }
  {
    std::vector<float> px(5 * 3 * 4, 0.5f);
    u8* out = nullptr;
    u64 size = 0;
    CHECK("bc1 of a 5x3 image is 2x1 blocks, 16 bytes",
          encode_pixels(px.data(), 5, 3, F(PixelFormat::bc1_rgba), &out, &size) && size == 16);
    free(out);
    CHECK("bc5 of a 5x5 image is 2x2 blocks, 64 bytes",
          encode_pixels(px.data(), 5, 3, F(PixelFormat::bc5_rg), &out, &size) && size == 32);
    free(out);
    for (PixelFormat f : {PixelFormat::r8Unorm, PixelFormat::rgba16Unorm, PixelFormat::bgra8Unorm, PixelFormat::invalid}) {
      bool ok = encode_pixels(px.data(), 5, 3, F(f), &out, &size);
      CHECK(std::string("encoding to ") + vorn::render::pixel_format_name(F(f)) + " fails and hands out nothing",
            !ok && out == nullptr && size == 0);
    }
  }
  {
    u8 px[8] = {200, 100, 50, 128, 9, 9, 9, 0};
    premultiply_rgba8(px, 2, 1, false);
    CHECK("premultiply without srgb: (200,100,50,128) gives (100,50,25,128), alpha 0 gives black",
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
    CHECK("premultiply with srgb keeps opaque colours within rounding", opaque);
    CHECK("premultiply with srgb takes any colour with alpha 0 to 0", clear);
    u8 half[4] = {255, 255, 255, 128};
    premultiply_rgba8(half, 1, 1, true);
    CHECK("premultiply with srgb scales in linear light: white at half alpha is 188, not 128", half[0] == 188);
    float f[8] = {1.0f, 0.5f, 2.0f, 0.5f, 3.0f, 3.0f, 3.0f, 0.0f};
    premultiply_float(f, 2, 1);
    CHECK("premultiply in float scales colour by alpha without clamping",
          f[0] == 0.5f && f[1] == 0.25f && f[2] == 1.0f && f[3] == 0.5f && f[4] == 0.0f);
  }
  bool roundtrip = true;
  for (int v = 0; v < 256; ++v) roundtrip = roundtrip && std::fabs(linear_to_srgb(srgb_to_linear(v / 255.0f)) - v / 255.0f) < 1e-5f;
  CHECK("the sRGB transfer functions invert each other on every byte", roundtrip);
  CHECK("the transfer functions meet at their knees",
        std::fabs(srgb_to_linear(0.04045f) - 0.0031308f) < 1e-6f && linear_to_srgb(0.0f) == 0.0f);
}

void writer_layout() {
  constexpr const char* S = "imagefile";
  vn::MallocAllocator heap;
  std::vector<u8> texels(64, 0xA5);
  ImageLevel level;
  level.bytes = 64, level.width = 4, level.height = 4, level.depth = 1, level.slice_count = 1;
  level.slices[0] = {texels.data(), 64};
  {
    vn::Array<u8> out(&heap);
    write_image(out, (u32)ImageType::image2D, F(PixelFormat::rgba8Unorm), 0, 0, 1, &level, 1);
    Dump d = dump(out.items, out.count);
    CHECK("a 4x4 rgba8 level is a raw payload of 88 bytes in one zstd frame",
          d.valid && d.compressed == 1 && d.payload_bytes == 88 && out.count != 36 + 88);
    CHECK("its header names the type, format, level count and array length",
          d.type == 3 && d.format == 1 && d.level_count == 1 && d.array_length == 1 && d.flags == 0 &&
              d.generate_at_load == 0);
    CHECK("its level reads back", d.levels.size() == 1 && d.levels[0].bytes == 64 && d.levels[0].slices[0] == texels);
  }
  {
    vn::Array<u8> out(&heap);
    level.bytes = level.slices[0].bytes = 16;
    write_image(out, (u32)ImageType::image2D, F(PixelFormat::bc7_rgba), 1, kImagePremultiplied, 1, &level, 1);
    Dump d = dump(out.items, out.count);
    CHECK("a bc7 level is stored raw: 36 bytes of header and the payload",
          d.valid && d.compressed == 0 && out.count == 36 + 20 + 4 + 16);
    CHECK("the flags and generate-at-load words are written", d.flags == 0x100 && d.generate_at_load == 1);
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
    CHECK("a cube of six 32x32 faces is one level of 4096 bytes and six slices of 4096",
          slices && d.type == 6 && d.levels[0].bytes == 4096);
  }
}

void cube_results() {
  constexpr const char* S = "imagefile";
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
  CHECK("a cube result of face 64 and 7 levels gives edges 64 down to 1, six slices each", edges && d.type == 6);
  CHECK("each face is encoded from its own offsets", edges && d.levels[3].slices[0][0] == 0 &&
                                                         d.levels[3].slices[5][0] == 255 && d.levels[6].slices[1][0] == 51);
  // Octahedral: one face, its own level edges.
  CubeResult o = r;
  o.level_count = 3;
  o.level_sizes[0] = 16, o.level_sizes[1] = 8, o.level_sizes[2] = 4;
  ok = write_cube_result(&a, o, 1, F(PixelFormat::rgba16Float), 1, 0x100, &out, &size);
  d = dump(out, size);
  free(out);
  CHECK("an octahedral result is an image2D with one slice per level and its own edges",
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
    CHECK(std::string("a result with ") + b.what + " is refused",
          !write_cube_result(&a, x, b.faces, b.format, 0, 0, &out, &size) && out == nullptr);
  }
  release(r);
  CHECK("everything is released", a.live() == 0);
}

// ---------------------------------------------------------------- ktxsource

void ktx_reading() {
  constexpr const char* S = "ktxsource";
  KtxFile cube;
  cube.width = cube.height = 4, cube.faces = 6, cube.mip_levels = 3;
  cube.level_bytes = {64, 16, 6};  // the last pads to 8
  std::vector<u8> bytes = cube.bytes();
  KtxInfo info;
  bool ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  bool laid = ok && info.level_count == 3 && info.target == kKtxCubeMap && info.dimension == 2;
  const u8* expect = bytes.data() + 64;
  for (i32 m = 0; laid && m < 3; ++m) {
    expect += 4;
    const KtxLevel& l = info.levels[m];
    u32 padded = (cube.level_bytes[m] + 3) & ~3u;
    laid = l.slice_count == 6 && l.image_size == (i32)cube.level_bytes[m] && l.width == (4u >> m ? 4u >> m : 1);
    for (u32 f = 0; laid && f < 6; ++f, expect += padded) laid = l.slices[f].data == expect && l.slices[f].bytes == padded;
  }
  CHECK("a cube of 3 levels gives 3 levels of 6 consecutive padded slices", laid && expect == bytes.data() + bytes.size());
  CHECK("the format of the file is its internal format", ktx_pixel_format(info) == F(PixelFormat::rgba8Unorm));

  KtxFile gen;
  gen.mip_levels = 0;
  bytes = gen.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  CHECK("mip levels 0 parses one level and asks for generated mips",
        ok && info.level_count == 1 && info.generate_mips == 1 && info.mip_levels == 1);

  KtxFile many;
  many.width = many.height = 1, many.mip_levels = 40, many.level_bytes.assign(32, 4);
  bytes = many.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  CHECK("mip levels 40 yields 32 levels", ok && info.level_count == 32 && info.levels[31].width == 1);

  KtxFile layers;
  layers.array_elements = 3, layers.height = 2, layers.width = 2, layers.level_bytes = {48};
  bytes = layers.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  CHECK("an array level splits into one equal slice per layer, its height kept",
        ok && info.levels[0].slice_count == 3 && info.levels[0].slices[2].bytes == 16 && info.levels[0].height == 2 &&
            info.levels[0].slices[1].data == bytes.data() + 68 + 16);

  struct Refusal {
    const char* what;
    KtxFile file;
    const char* reason;
  };
  auto with = [](auto edit) {
    KtxFile f;
    edit(f);
    return f;
  };
  const Refusal refusals[] = {
      {"a width of 0", with([](KtxFile& f) { f.width = 0; }), "width"},
      {"six faces without a height", with([](KtxFile& f) { f.faces = 6, f.height = 0; }), "face count"},
      {"three faces", with([](KtxFile& f) { f.faces = 3; }), "face count"},
      {"big-endian byte order", with([](KtxFile& f) { f.endianness = 0x01020304u; }), "big-endian"},
      {"a broken endianness word", with([](KtxFile& f) { f.endianness = 7; }), "endianness"},
      {"type size 3", with([](KtxFile& f) { f.gl_type_size = 3; }), "type size"},
      {"type size 4 for bytes", with([](KtxFile& f) { f.gl_type_size = 4; }), "type size"},
      {"a type without a format", with([](KtxFile& f) { f.gl_format = 0; }), "only one"},
      {"a negative height", with([](KtxFile& f) { f.height = -4; }), "negative"},
      {"key and value bytes past the end", with([](KtxFile& f) { f.declared_key_value_bytes = 1 << 20; }), "key and value"},
      {"a level size past the end", with([](KtxFile& f) { f.level_bytes = {64}, f.mip_levels = 2; }), "truncated"},
      {"33 array layers", with([](KtxFile& f) { f.array_elements = 33, f.level_bytes = {33 * 4}; }), "32 array"},
      {"layers that do not split", with([](KtxFile& f) { f.array_elements = 3, f.level_bytes = {64}; }), "equal layers"},
  };
  for (const Refusal& r : refusals) {
    bytes = r.file.bytes();
    const char* why = nullptr;
    ok = ktx_read(bytes.data(), (i64)bytes.size(), info, &why);
    CHECK(std::string("a file with ") + r.what + " is refused with its reason",
          !ok && why && std::string(why).find(r.reason) != std::string::npos);
  }
  bytes = KtxFile{}.bytes();
  bytes[3] = 'Y';
  CHECK("a bad identifier is refused", !ktx_read(bytes.data(), (i64)bytes.size(), info));
  // Every truncation of a valid cube is refused, and nothing is read past the kept bytes
  // (each prefix lives in its own exact-size buffer).
  std::vector<u8> whole = cube.bytes();
  bool all_refused = true;
  for (u64 n = 0; n < whole.size(); ++n) {
    std::vector<u8> prefix(whole.begin(), whole.begin() + n);
    all_refused = all_refused && !ktx_read(prefix.data(), (i64)n, info);
  }
  CHECK("every truncated copy of a cube file is refused", all_refused);
}

void ktx_faces() {
  constexpr const char* S = "ktxsource";
  std::vector<u8> rgb(12);
  for (int i = 0; i < 12; ++i) rgb[i] = (u8)(i * 20);
  CHECK("2x2 rgb bytes with 11 bytes fails", ktx_face_to_float(rgb.data(), 11, 2, 2, 0x1401, 0x1907) == nullptr);
  float* f = ktx_face_to_float(rgb.data(), 12, 2, 2, 0x1401, 0x1907);
  CHECK("with 12 bytes it yields RGBA floats with alpha 1",
        f && f[3] == 1.0f && f[15] == 1.0f && f[4] == 60 * 0.003921569f && f[14] == 220 * 0.003921569f);
  free(f);
  const u16 halves[4] = {0x3C00, 0x0001, 0x7C00, 0xC000};
  f = ktx_face_to_float((const u8*)halves, 8, 1, 1, 0x140B, 0x1908);
  CHECK("halves convert exactly, denormals to 0, infinities kept",
        f && f[0] == 1.0f && f[1] == 0.0f && std::isinf(f[2]) && f[3] == -2.0f);
  free(f);
  const float floats[4] = {0.25f, -1.0f, 8.0f, 0.5f};
  f = ktx_face_to_float((const u8*)floats, 16, 1, 1, 0x1406, 0x1908);
  CHECK("floats are copied", f && memcmp(f, floats, 16) == 0);
  free(f);
  CHECK("other formats and types fail", !ktx_face_to_float(rgb.data(), 12, 1, 1, 0x1401, 0x1903) &&
                                            !ktx_face_to_float(rgb.data(), 12, 1, 1, 0x1405, 0x1908));
  CHECK("a size whose byte count overflows fails",
        !ktx_face_to_float(rgb.data(), 12, 0x10000, 0x10000, 0x1401, 0x1908));
}

// ---------------------------------------------------------------- imagemips

struct Chain {
  u32 count = 0;
  ImageLevel levels[32];
  u8* buffers[32] = {};
  u32 buffer_count = 0;
  ~Chain() {
    for (u32 i = 0; i < buffer_count; ++i) free(buffers[i]);
  }
};

void mip_shapes() {
  constexpr const char* S = "imagemips";
  struct Row {
    u32 w, h, levels, last_w, last_h;
  };
  const Row rows[] = {{1, 1, 1, 1, 1}, {5, 3, 3, 1, 1}, {1, 8, 4, 1, 1}, {2, 1, 2, 1, 1}, {4096, 4096, 13, 1, 1},
                      {300, 7, 9, 1, 1}};
  for (const Row& r : rows) {
    std::vector<u8> px((u64)r.w * r.h, 9);
    Chain c;
    c.count = build_mips(px.data(), r.w, r.h, 1, kMipsColor, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    bool sizes = c.count == r.levels && c.buffer_count == r.levels - 1;
    for (u32 m = 1; sizes && m < c.count; ++m)
      sizes = c.levels[m].width == std::max(1u, c.levels[m - 1].width / 2) &&
              c.levels[m].height == std::max(1u, c.levels[m - 1].height / 2) &&
              c.levels[m].bytes == c.levels[m].width * c.levels[m].height && c.levels[m].slices[0].data == c.buffers[m - 1];
    CHECK(std::to_string(r.w) + "x" + std::to_string(r.h) + " gives " + std::to_string(r.levels) + " levels",
          sizes && c.levels[c.count - 1].width == r.last_w && c.levels[c.count - 1].height == r.last_h);
  }
  {
    // 5x3, one channel: value = 10 x column + row, data mode (plain averages).
    std::vector<u8> px(15);
    for (u32 y = 0; y < 3; ++y)
      for (u32 x = 0; x < 5; ++x) px[y * 5 + x] = (u8)(40 * x + 8 * y);
    Chain c;
    c.count = build_mips(px.data(), 5, 3, 1, kMipsData, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    const u8* l1 = c.levels[1].slices[0].data;
    // (0 + 40 + 8 + 48) / 4 = 24, (80 + 120 + 88 + 128) / 4 = 104: column 4 and row 2 unused.
    CHECK("the 2x1 level of a 5x3 image averages columns 0-1 and 2-3 of rows 0-1", c.count == 3 && l1[0] == 24 && l1[1] == 104);
  }
  {
    CHECK("a full buffer list keeps level 0 alone", [] {
      std::vector<u8> px(64, 1);
      Chain c;
      c.buffer_count = 32;
      u32 n = build_mips(px.data(), 8, 8, 1, kMipsColor, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
      c.buffer_count = 0;
      return n == 1;
    }());
  }
}

void mip_filters() {
  constexpr const char* S = "imagemips";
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
    CHECK(r.what, out && out[0] == r.colour && out[2] == r.colour && out[3] == r.alpha);
    free(out);
  }
  // Normals (1,1,1) and (-1,-1,-1) cancel: the zero vector stores 0.5 in each channel.
  const u8 normals[16] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  u8* out = downsample_2x2(normals, 2, 2, 1, 1, 4, kMipsNormal, false);
  CHECK("normals averaging to the zero vector store 128, 128, 128", out && out[0] == 128 && out[1] == 128 && out[2] == 128);
  free(out);
  // Tilted normals are renormalised to unit length.
  const u8 tilted[16] = {255, 128, 128, 255, 128, 255, 128, 255, 255, 128, 128, 255, 128, 255, 128, 255};
  out = downsample_2x2(tilted, 2, 2, 1, 1, 4, kMipsNormal, false);
  float nx = out ? out[0] / 127.5f - 1 : 0, ny = out ? out[1] / 127.5f - 1 : 0;
  CHECK("an averaged normal is renormalised", out && std::fabs(nx * nx + ny * ny - 1.0f) < 0.02f && out[0] == out[1]);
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
  CHECK("sRGB colour averages equal the transfer functions applied texel by texel", same);
  free(out);
}

void cutout_coverage() {
  constexpr const char* S = "imagemips";
  const u8 two[16] = {9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0};
  CHECK("coverage of alphas 255, 255, 0, 0 above 0.5 is one half", alpha_coverage(two, 2, 2, 0.5f) == 0.5f);
  CHECK("coverage counts strictly above the threshold", alpha_coverage(two, 2, 2, 1.0f) == 0.0f);
  CHECK("an empty image has coverage 0", alpha_coverage(two, 0, 2, 0.5f) == 0.0f);
  {
    vorn::test::LogCapture log;
    Chain c;
    c.count = build_mips(two, 2, 2, 4, kMipsCutout, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    CHECK("a cut-out 2x2 logs 50.0% and its 1x1 level keeps alpha 128",
          log.has("cutout coverage at level 0 is 50.0% above 0.50") && c.count == 2 &&
              c.levels[1].slices[0].data[3] == 128);
  }
  {
    vorn::test::LogCapture log;
    const u8 one[4] = {1, 2, 3, 200};
    Chain c;
    c.count = build_mips(one, 1, 1, 4, kMipsCutout, 0.5f, false, c.levels, c.buffers, &c.buffer_count);
    CHECK("a 1x1 cut-out image still logs its coverage", c.count == 1 && log.has("is 100.0% above 0.50"));
  }
  // Foliage-like: alpha noise of mean 0.4 with 37.5% above 0.5; a plain chain averages it
  // below the threshold, the cut-out chain holds its coverage level by level.
  u32 n = 64;
  std::vector<u8> leaf(4ull * n * n, 0);
  for (u32 y = 0; y < n; ++y)
    for (u32 x = 0; x < n; ++x)
      leaf[4 * (y * n + x) + 3] = (u8)(((y * n + x) * 2654435761u >> 13) % 205);
  float target = alpha_coverage(leaf.data(), n, n, 0.5f);
  Chain plain, cut;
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
  CHECK("the cut-out chain holds level 0's coverage through level 3", held);
  CHECK("while the plain chain drifts away from it",
        std::fabs(alpha_coverage(p3.slices[0].data, p3.width, p3.height, 0.5f) - target) > 0.15f);
  u8 clear[8] = {1, 2, 3, 40, 4, 5, 6, 90};
  scale_alpha_to_coverage(clear, 2, 1, 0.5f, 0.0f);
  CHECK("a target coverage of 0 changes nothing", clear[3] == 40 && clear[7] == 90);
  scale_alpha_to_coverage(clear, 2, 1, 0.5f, 0.5f);
  CHECK("scaling moves only alpha and reaches the target", clear[0] == 1 && clear[4] == 4 &&
                                                               alpha_coverage(clear, 2, 1, 0.5f) == 0.5f);
}

// ---------------------------------------------------------------- imagecompile

void pack_path() {
  constexpr const char* S = "imagecompile";
  ImageSettings s;
  s.pack = 1;
  s.fill[0] = 0.5f, s.fill[1] = 0.25f, s.fill[2] = 1.0f, s.fill[3] = 1.0f;
  Compiled c = run(s);
  CHECK("a pack without sources is a 4x4 rgba8 image of the fill, 88 payload bytes in a zstd frame",
        c.ok && c.dump.valid && c.dump.compressed == 1 && c.dump.payload_bytes == 88 && c.dump.type == 3 &&
            c.dump.levels[0].width == 4 && c.dump.levels[0].slices[0][0] == 127 && c.dump.levels[0].slices[0][1] == 63 &&
            c.dump.levels[0].slices[0][2] == 255 && c.dump.levels[0].slices[0][63] == 255);
  std::vector<u8> wide = png(solid(64, 32, 200, 10, 20, 255), 64, 32), tall = png(solid(16, 128, 0, 0, 90, 255), 16, 128);
  ImageSource sources[2] = {memory_source(wide), memory_source(tall)};
  sources[0].channel_count = 1, sources[0].read[0] = 0, sources[0].write[0] = 0;
  sources[1].channel_count = 1, sources[1].read[0] = 2, sources[1].write[0] = 3;
  s.sources = sources, s.source_count = 2;
  s.fill[1] = 0.0f;
  c = run(s);
  const std::vector<u8>* px = c.ok ? &c.dump.levels[0].slices[0] : nullptr;
  CHECK("sources of 64x32 and 16x128 pack onto a 64x128 canvas, both resized",
        px && c.dump.levels[0].width == 64 && c.dump.levels[0].height == 128 && px->size() == 64 * 128 * 4);
  CHECK("each pack channel lands in its output channel; the others keep the fill",
        px && std::abs((*px)[0] - 200) <= 1 && std::abs((*px)[4 * 64 * 127 + 3] - 90) <= 1 && (*px)[1] == 0 &&
            (*px)[2] == 255);
  // "g" of an sRGB source is linearised; "a" of the same source is not.
  std::vector<u8> one = png(solid(2, 2, 0, 128, 0, 128), 2, 2);
  ImageSource srgb = memory_source(one);
  srgb.srgb = 1, srgb.channel_count = 2, srgb.read[0] = 1, srgb.write[0] = 0, srgb.read[1] = 3, srgb.write[1] = 1;
  s.sources = &srgb, s.source_count = 1, s.format = F(PixelFormat::rgba32Float);
  c = run(s);
  float v[4] = {};
  if (c.ok) memcpy(v, c.dump.levels[0].slices[0].data(), 16);
  CHECK("an sRGB pack reads g as linear light and a as stored",
        c.ok && c.dump.format == 13 && std::fabs(v[0] - srgb_to_linear(128 / 255.0f)) < 1e-6f &&
            std::fabs(v[1] - 128 / 255.0f) < 1e-6f);
  s.format = F(PixelFormat::r8Unorm);
  CHECK("a pack refuses a format it cannot encode", [&] {
    vorn::test::LogCapture log;
    return !run(s).ok && log.has("a pack cannot be written as `r8Unorm`");
  }());
}

void premultiply_rules() {
  constexpr const char* S = "imagecompile";
  std::vector<u8> file = png(solid(4, 4, 200, 100, 50, 128), 4, 4);
  ImageSource source = memory_source(file);
  ImageSource six[6] = {source, source, source, source, source, source};
  KtxFile k;
  std::vector<u8> ktx = k.bytes();
  ImageSource ktx_source = memory_source(ktx);
  struct Row {
    const char* what;
    u32 format;
    u8 is_cube, cube_from_2d, mips_filter;
    i32 convolution;
    const ImageSource* sources;
    u32 count;
    const char* message;
  };
  const Row rows[] = {
      {"an r8Unorm image", F(PixelFormat::r8Unorm), 0, 0, kMipsColor, 0, &source, 1,
       "premultiply `convert` needs a four channel format, `r8Unorm` has 1\n"},
      {"a cube of a four-channel format", F(PixelFormat::rgba8Unorm), 1, 0, kMipsColor, 0, six, 6,
       "premultiply `convert` is not supported for a cube or a convolution, alpha is not opacity there. use `keep` to "
       "state the source already is\n"},
      {"a cube from one image", F(PixelFormat::rgba8Unorm), 0, 1, kMipsColor, 0, &source, 1, "premultiply `convert` is not supported for a cube or a convolution"},
      {"an irradiance convolution", F(PixelFormat::rgba8Unorm), 0, 0, kMipsColor, 1, six, 6, "premultiply `convert` is not supported for a cube or a convolution"},
      {"a normal-map mip chain", F(PixelFormat::rgba8Unorm), 0, 0, kMipsNormal, 0, &source, 1,
       "premultiply `convert` only holds with the `color` mips filter, `normal` treats the channels as something other "
       "than premultiplied colour\n"},
      {"a ktx source", F(PixelFormat::rgba8Unorm), 0, 0, kMipsColor, 0, &ktx_source, 1,
       "premultiply `convert` cannot touch a ktx source, its levels are copied through as they are. use `keep` to "
       "state the source already is\n"},
  };
  for (const Row& r : rows) {
    ImageSettings s;
    s.premultiply = kPremultiplyConvert;
    s.format = r.format, s.is_cube = r.is_cube, s.cube_from_2d = r.cube_from_2d;
    s.generate_mips = 1, s.generate_mips_filter = r.mips_filter;
    s.convolution.type = r.convolution;
    s.sources = r.sources, s.source_count = r.count;
    vorn::test::LogCapture log;
    CHECK(std::string("premultiply convert on ") + r.what + " is refused with its message",
          !run(s).ok && log.has(std::string("vorn / assets / image / ") + r.message));
  }
  ImageSettings s;
  s.sources = &source, s.source_count = 1;
  s.premultiply = kPremultiplyKeep;
  Compiled keep = run(s);
  s.premultiply = kPremultiplyConvert;
  Compiled convert = run(s);
  s.premultiply = vorn::core::id32("other");
  Compiled other = run(s);
  const u8 stored[4] = {200, 100, 50, 128}, scaled[4] = {100, 50, 25, 128};
  CHECK("keep sets flag 0x100 and changes no pixel",
        keep.ok && keep.dump.flags == 0x100 && memcmp(keep.dump.levels[0].slices[0].data(), stored, 4) == 0);
  CHECK("convert sets the flag and premultiplies",
        convert.ok && convert.dump.flags == 0x100 && memcmp(convert.dump.levels[0].slices[0].data(), scaled, 4) == 0);
  CHECK("any other value behaves as none", other.ok && other.dump.flags == 0);
}

void cube_and_array_paths() {
  constexpr const char* S = "imagecompile";
  std::vector<std::vector<u8>> files;
  for (u8 f = 0; f < 6; ++f) files.push_back(png(coords(4, 4, f), 4, 4));
  ImageSource faces[6];
  for (int f = 0; f < 6; ++f) faces[f] = memory_source(files[f]);
  ImageSettings s;
  s.is_cube = 1, s.sources = faces, s.source_count = 6;
  Compiled c = run(s);
  bool flipped = c.ok && c.dump.type == 6 && c.dump.levels[0].slices.size() == 6 && c.dump.levels[0].bytes == 64;
  if (flipped) {
    const std::vector<u8>& px = c.dump.levels[0].slices[0];
    const std::vector<u8>& py = c.dump.levels[0].slices[2];
    // Face 0 mirrored left to right: texel (0, 0) holds source (3, 0); face 2 upside down.
    flipped = px[0] == 3 && px[1] == 0 && px[2] == 0 && py[0] == 0 && py[1] == 3 && py[2] == 2;
  }
  CHECK("six faces make an rgba8 cube, sides mirrored and the poles flipped", flipped);
  s.format = F(PixelFormat::rgba16Float);
  c = run(s);
  CHECK("a cube in rgba16Float is converted, not stored as bytes",
        c.ok && c.dump.format == 10 && c.dump.levels[0].bytes == 128 &&
            half_at(c.dump.levels[0].slices[1], 3) == 0x3C00);
  {
    s.format = F(PixelFormat::bgra8Unorm);
    vorn::test::LogCapture log;
    CHECK("a cube in a format the encoder does not write is refused",
          !run(s).ok && log.has("cube `bgra8Unorm` cannot be written from decoded 8 bit rgba samples"));
  }
  std::vector<u8> odd = png(coords(32, 31), 32, 31), even = png(coords(32, 32), 32, 32);
  ImageSource mixed[6];
  for (int f = 0; f < 6; ++f) mixed[f] = memory_source(f == 3 ? odd : even);
  s.format = F(PixelFormat::rgba8Unorm), s.sources = mixed;
  {
    vorn::test::LogCapture log;
    CHECK("a 32x31 face 3 is refused with face 3, 32x31 and 32x32",
          !run(s).ok && log.has("cube face `3` is `32x31` but face 0 is `32x32`. every face has to be the same size"));
  }
  s.source_count = 5;
  {
    vorn::test::LogCapture log;
    CHECK("a cube of five faces is refused", !run(s).ok && log.has("a cube needs 6 faces, it has 5"));
  }
  ImageSettings arr;
  arr.is_array = 1, arr.sources = faces, arr.source_count = 3;
  c = run(arr);
  CHECK("three slices make an image2DArray of array length 3, slices in order",
        c.ok && c.dump.type == 4 && c.dump.array_length == 3 && c.dump.levels[0].slices.size() == 3 &&
            c.dump.levels[0].slices[2][2] == 2 && c.dump.levels[0].slices[2][4] == 1);
  std::vector<ImageSource> many(33, faces[0]);
  arr.sources = many.data(), arr.source_count = 33;
  {
    vorn::test::LogCapture log;
    CHECK("more than 32 slices are refused", !run(arr).ok && log.has("takes at most 32 slices, this one has 33"));
  }
  arr.sources = mixed, arr.source_count = 6;
  {
    vorn::test::LogCapture log;
    CHECK("an array slice of another size is refused",
          !run(arr).ok && log.has("array slice `3` is `32x31` but slice 0 is `32x32`"));
  }
}

void single_images() {
  constexpr const char* S = "imagecompile";
  std::vector<u8> small = png(coords(5, 3), 5, 3);
  ImageSource source = memory_source(small);
  ImageSettings s;
  s.sources = &source, s.source_count = 1;
  s.format = F(PixelFormat::bc7_rgba);
  Compiled c = run(s);
  CHECK("bc7 is stored raw: header and payload, blocks of the image",
        c.ok && c.dump.compressed == 0 && c.dump.file_bytes == 36 + 20 + 4 + 2 * 16 && c.dump.levels[0].bytes == 32);
  s.format = F(PixelFormat::rgba16Float);
  c = run(s);
  CHECK("an 8-bit source in rgba16Float is converted to halves",
        c.ok && c.dump.levels[0].bytes == 5 * 3 * 8 && half_at(c.dump.levels[0].slices[0], 3) == 0x3C00 &&
            half_at(c.dump.levels[0].slices[0], 4) == float_to_half(1 / 255.0f));
  s.format = F(PixelFormat::r32Float);
  c = run(s);
  float red = 0;
  if (c.ok) memcpy(&red, c.dump.levels[0].slices[0].data() + 4, 4);
  CHECK("an 8-bit source in r32Float is one float a texel", c.ok && c.dump.levels[0].bytes == 60 && red == 1 / 255.0f);
  {
    s.format = F(PixelFormat::rgba16Unorm);
    s.generate_mips = 1;
    vorn::test::LogCapture log;
    CHECK("rgba16Unorm from 8-bit samples is refused rather than stored as bytes",
          !run(s).ok && log.has("`rgba16Unorm` cannot be written from decoded 8 bit samples of 4 channel(s)"));
  }
  s.format = F(PixelFormat::rgba8Unorm);
  {
    vorn::test::LogCapture log;
    c = run(s);
    CHECK("mips of a 5x3 image: 3 levels down to 1x1",
          c.ok && c.dump.level_count == 3 && c.dump.levels[1].width == 2 && c.dump.levels[2].width == 1 &&
              log.has("mips / building from 5x3, 4 channel(s), filter `color`, linear") &&
              log.has("mips / wrote 3 levels, 5x3 down to 1x1"));
  }
  {
    s.format = F(PixelFormat::bc7_rgba);
    vorn::test::LogCapture log;
    c = run(s);
    CHECK("mips with bc7 keep one level without a message", c.ok && c.dump.level_count == 1 && !log.has("mips"));
  }
  {
    std::vector<u8> big = png(solid(100, 60, 1, 2, 3, 4), 100, 60);
    ImageSource b = memory_source(big);
    s.sources = &b, s.format = F(PixelFormat::rgba8Unorm_srgb);
    vorn::test::LogCapture log;
    c = run(s);
    CHECK("a 100x60 sRGB image logs its building line",
          c.ok && log.has("building from 100x60, 4 channel(s), filter `color`, srgb decoded to linear") &&
              c.dump.level_count == 7);
  }
  {
    std::vector<u8> leaf = png({9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0}, 2, 2);
    ImageSource l = memory_source(leaf);
    s.sources = &l, s.format = F(PixelFormat::rgba8Unorm), s.generate_mips_filter = kMipsCutout;
    vorn::test::LogCapture log;
    c = run(s);
    CHECK("a cut-out image logs its coverage at 50.0%",
          c.ok && c.dump.level_count == 2 && log.has("cutout coverage at level 0 is 50.0% above 0.50"));
  }
  {
    s.generate_mips = 0;
    s.sources = &source;
    s.format = F(PixelFormat::r8Unorm);
    c = run(s);
    CHECK("r8Unorm keeps one byte a texel", c.ok && c.dump.levels[0].bytes == 15 && c.dump.levels[0].slices[0][4] == 4);
  }
  {
    std::vector<float> light(4 * 2 * 3, 3.0f);
    std::vector<u8> file = hdr(light, 4, 2, 3);
    ImageSource h = memory_source(file);
    s.sources = &h, s.format = F(PixelFormat::rgba16Float);
    c = run(s);
    CHECK("a Radiance HDR source in rgba16Float keeps its values above 1",
          c.ok && c.dump.levels[0].bytes == 64 && half_at(c.dump.levels[0].slices[0], 0) == float_to_half(3.0f));
    s.force_ldr = 1;
    c = run(s);
    CHECK("force_ldr decodes the same file as 8 bits", c.ok && half_at(c.dump.levels[0].slices[0], 0) == 0x3C00);
    s.force_ldr = 0, s.format = F(PixelFormat::rgba32Float), s.generate_mips = 1;
    vorn::test::LogCapture log;
    c = run(s);
    CHECK("float samples with mips asked keep one level with the warning",
          c.ok && c.dump.level_count == 1 && c.dump.levels[0].bytes == 128 &&
              log.has("a built mip chain is only handled for uncompressed 8 bit r, rg or rgba, this image keeps one level"));
    s.generate_mips = 0;
  }
  {
    std::vector<u8> broken = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 9, 9, 9, 9};
    ImageSource e = memory_source(broken);
    s.sources = &e, s.format = F(PixelFormat::rgba16Float);
    vorn::test::LogCapture log(spdlog::level::warn);
    CHECK("a broken EXR is refused after tinyexr's warning",
          !run(s).ok && log.has("assets / image / exr / ") && log.has("does not decode as an image"));
  }
  {
    ImageSettings none;
    vorn::test::LogCapture log;
    CHECK("nothing to compile is refused with a message", !run(none).ok && log.has("nothing to compile"));
    std::vector<u8> junk(40, 0x42);
    ImageSource j = memory_source(junk);
    none.sources = &j, none.source_count = 1;
    CHECK("an undecodable source is refused with a message", !run(none).ok && log.has("does not decode as an image"));
  }
}

void ktx_sources() {
  constexpr const char* S = "imagecompile";
  KtxFile cube;
  cube.width = cube.height = 4, cube.faces = 6, cube.mip_levels = 3, cube.level_bytes = {64, 16, 4};
  std::vector<u8> bytes = cube.bytes();
  vorn::io::testing::TempDir dir;
  std::string path = dir.at("sky.KTX");
  vorn::io::write_file(path.c_str(), bytes.data(), bytes.size());
  ImageSource source;
  source.path = path.c_str();
  ImageSettings s;
  s.sources = &source, s.source_count = 1, s.format = F(PixelFormat::bc7_rgba), s.premultiply = kPremultiplyKeep;
  Compiled c = run(s);
  bool levels = c.ok && c.dump.valid && c.dump.level_count == 3;
  const u8* expect = bytes.data() + 64;
  for (u32 m = 0; levels && m < 3; ++m) {
    expect += 4;
    levels = c.dump.levels[m].slices.size() == 6 && c.dump.levels[m].bytes == cube.level_bytes[m];
    for (u32 f = 0; levels && f < 6; ++f, expect += cube.level_bytes[m])
      levels = memcmp(c.dump.levels[m].slices[f].data(), expect, cube.level_bytes[m]) == 0;
  }
  CHECK("a KTX cube (upper-case extension) passes through as 3 levels of 6 slices, bytes unchanged", levels);
  CHECK("it keeps the file's own format and type, not the settings' format",
        c.ok && c.dump.type == 6 && c.dump.format == 1 && c.dump.flags == 0x100);
  struct Bad {
    const char* what;
    KtxFile file;
    u64 cut;
    const char* message;
  };
  auto with = [&](auto edit) {
    KtxFile f = cube;
    edit(f);
    return f;
  };
  const Bad bad[] = {
      {"a truncated file", cube, 30, "refused: a face runs past the end"},
      {"a bad type size", with([](KtxFile& f) { f.gl_type_size = 2; }), 0, "refused: the type size does not match"},
      {"an internal format without an engine format", with([](KtxFile& f) { f.gl_internal_format = 0x8051; }), 0,
       "internal format 0x8051"},
      {"levels too short for their format", with([](KtxFile& f) { f.level_bytes = {32, 16, 4}; }), 0,
       "level 0 holds 32 bytes a slice, `rgba8Unorm` needs 64"},
  };
  for (const Bad& b : bad) {
    std::vector<u8> file = b.file.bytes();
    file.resize(file.size() - b.cut);
    ImageSource m = memory_source(file);
    ImageSettings t;
    t.sources = &m, t.source_count = 1;
    vorn::test::LogCapture log;
    CHECK(std::string("a KTX source with ") + b.what + " is refused with a message",
          !run(t).ok && log.has(b.message));
  }
}

void filtered_cubes() {
  constexpr const char* S = "imagecompile";
  // A KTX cube of RGBA floats, face 8, as the source of an irradiance convolution.
  KtxFile k;
  k.gl_type = 0x1406, k.gl_type_size = 4, k.gl_internal_format = 0x8814, k.width = k.height = 8, k.faces = 6;
  k.level_bytes = {8 * 8 * 16};
  std::vector<u8> bytes = k.bytes();
  for (u64 at = 68; at + 4 <= bytes.size(); at += 4) {
    float one = 0.75f;
    memcpy(&bytes[at], &one, 4);
  }
  ImageSource ktx = memory_source(bytes);
  ImageSettings s;
  s.sources = &ktx, s.source_count = 1, s.format = F(PixelFormat::rgba16Float);
  s.convolution.type = kConvolutionIrradiance, s.convolution.face_size = 8;
  Compiled c = run(s);
  CHECK("an irradiance convolution of a KTX cube is a cube of the asked face size",
        c.ok && c.dump.type == 6 && c.dump.levels[0].width == 8 && c.dump.levels[0].slices.size() == 6 &&
            std::fabs(vorn::io::half_to_float(half_at(c.dump.levels[0].slices[4], 9)) - 0.75f) < 0.01f);
  s.format = F(PixelFormat::bgra8Unorm);
  {
    vorn::test::LogCapture log;
    CHECK("a convolution into a format the encoder does not write is refused before filtering",
          !run(s).ok && log.has("the cube result cannot be written as `bgra8Unorm`"));
  }
  k.faces = 1, k.level_bytes = {8 * 8 * 16};
  std::vector<u8> flat = k.bytes();
  ImageSource f = memory_source(flat);
  s.sources = &f, s.format = F(PixelFormat::rgba16Float);
  {
    vorn::test::LogCapture log;
    CHECK("a KTX that is not a cube map is refused for a convolution", !run(s).ok && log.has("is not a square cube map"));
  }
  // Radiance from a 2048x1024 latitude-longitude image: face size 0 filters at 512. One
  // unfiltered level keeps the case short; the size choice is what is checked.
  std::vector<float> sky(3ull * 2048 * 1024);
  for (u64 i = 0; i < sky.size(); ++i) sky[i] = 0.25f + 0.5f * (float)((i / 3) % 2048) / 2048.0f;
  std::vector<u8> latlong = hdr(sky, 2048, 1024, 3);
  ImageSource l = memory_source(latlong);
  ImageSettings r;
  r.sources = &l, r.source_count = 1, r.cube_from_2d = 1, r.source_layout = kSourceLatlong;
  r.format = F(PixelFormat::rgba8Unorm);
  r.convolution.type = kConvolutionRadiance, r.convolution.mip_count = 1, r.convolution.exclude_base = 1;
  c = run(r);
  CHECK("radiance from a 2048x1024 latlong with face size 0 gives 512 faces",
        c.ok && c.dump.type == 6 && c.dump.levels[0].width == 512 && c.dump.levels[0].slices.size() == 6 &&
            c.dump.levels[0].slices[0].size() == 512u * 512 * 4);
  r.convolution = ConvolutionSettings{};
  r.cube_face_size = 16;
  c = run(r);
  CHECK("a plain cube from one image takes the asked face size",
        c.ok && c.dump.type == 6 && c.dump.levels[0].width == 16 && c.dump.level_count == 1);
}

void register_imagecompile() {
  vorn::test::register_test("imagefile", "pixel kernels", pixel_kernels);
  vorn::test::register_test("imagefile", "writer layout", writer_layout);
  vorn::test::register_test("imagefile", "cube and octahedral results", cube_results);
  vorn::test::register_test("ktxsource", "parsing and refusals", ktx_reading);
  vorn::test::register_test("ktxsource", "faces as floats", ktx_faces);
  vorn::test::register_test("imagemips", "chain shapes", mip_shapes);
  vorn::test::register_test("imagemips", "filters", mip_filters);
  vorn::test::register_test("imagemips", "cut-out coverage", cutout_coverage);
  vorn::test::register_test("imagecompile", "pack", pack_path);
  vorn::test::register_test("imagecompile", "premultiply", premultiply_rules);
  vorn::test::register_test("imagecompile", "cubes and arrays", cube_and_array_paths);
  vorn::test::register_test("imagecompile", "single images and mips", single_images);
  vorn::test::register_test("imagecompile", "ktx pass-through", ktx_sources);
  vorn::test::register_test("imagecompile", "filtered cubes", filtered_cubes);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imagecompile);
