// "imagecompile": the image compiler's paths (pack, premultiply, cubes and arrays, single images
// and mips, KTX pass-through, filtered cubes), their conversions and their refusals, and the
// image source cap on source files.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompile.tests.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("imagecompile");

namespace {

using namespace vorn::assets::image;
using namespace vorn::assets::image::testing;
using vorn::image::testing::CountingAllocator;
using vorn::render::ImageType;
using vorn::render::PixelFormat;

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

void pack_path() {
  ImageSettings s;
  s.pack = 1;
  s.fill[0] = 0.5f, s.fill[1] = 0.25f, s.fill[2] = 1.0f, s.fill[3] = 1.0f;
  Compiled c = run(s);
  EXPECT("a pack without sources is a 4x4 rgba8 image of the fill, 88 payload bytes in a zstd frame",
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
  EXPECT("sources of 64x32 and 16x128 pack onto a 64x128 canvas, both resized",
         px && c.dump.levels[0].width == 64 && c.dump.levels[0].height == 128 && px->size() == 64 * 128 * 4);
  EXPECT("each pack channel lands in its output channel; the others keep the fill",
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
  EXPECT("an sRGB pack reads g as linear light and a as stored",
         c.ok && c.dump.format == 13 && std::fabs(v[0] - srgb_to_linear(128 / 255.0f)) < 1e-6f &&
             std::fabs(v[1] - 128 / 255.0f) < 1e-6f);
  s.format = F(PixelFormat::r8Unorm);
  EXPECT("a pack refuses a format it cannot encode", [&] {
     vorn::test::LogCapture log;
     return !run(s).ok && log.has("a pack cannot be written as `r8Unorm`");
  }());
}

void premultiply_rules() {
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
    EXPECT(std::string("premultiply convert on ") + r.what + " is refused with its message",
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
  EXPECT("keep sets flag 0x100 and changes no pixel",
         keep.ok && keep.dump.flags == 0x100 && memcmp(keep.dump.levels[0].slices[0].data(), stored, 4) == 0);
  EXPECT("convert sets the flag and premultiplies",
         convert.ok && convert.dump.flags == 0x100 && memcmp(convert.dump.levels[0].slices[0].data(), scaled, 4) == 0);
  EXPECT("any other value behaves as none", other.ok && other.dump.flags == 0);
}

void cube_and_array_paths() {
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
  EXPECT("six faces make an rgba8 cube, sides mirrored and the poles flipped", flipped);
  s.format = F(PixelFormat::rgba16Float);
  c = run(s);
  EXPECT("a cube in rgba16Float is converted, not stored as bytes",
         c.ok && c.dump.format == 10 && c.dump.levels[0].bytes == 128 &&
             half_at(c.dump.levels[0].slices[1], 3) == 0x3C00);
  {
    s.format = F(PixelFormat::bgra8Unorm);
    vorn::test::LogCapture log;
    EXPECT("a cube in a format the encoder does not write is refused",
           !run(s).ok && log.has("cube `bgra8Unorm` cannot be written from decoded 8 bit rgba samples"));
  }
  std::vector<u8> odd = png(coords(32, 31), 32, 31), even = png(coords(32, 32), 32, 32);
  ImageSource mixed[6];
  for (int f = 0; f < 6; ++f) mixed[f] = memory_source(f == 3 ? odd : even);
  s.format = F(PixelFormat::rgba8Unorm), s.sources = mixed;
  {
    vorn::test::LogCapture log;
    EXPECT("a 32x31 face 3 is refused with face 3, 32x31 and 32x32",
           !run(s).ok && log.has("cube face `3` is `32x31` but face 0 is `32x32`. every face has to be the same size"));
  }
  s.source_count = 5;
  {
    vorn::test::LogCapture log;
    EXPECT("a cube of five faces is refused", !run(s).ok && log.has("a cube needs 6 faces, it has 5"));
  }
  ImageSettings arr;
  arr.is_array = 1, arr.sources = faces, arr.source_count = 3;
  c = run(arr);
  EXPECT("three slices make an image2DArray of array length 3, slices in order",
         c.ok && c.dump.type == 4 && c.dump.array_length == 3 && c.dump.levels[0].slices.size() == 3 &&
             c.dump.levels[0].slices[2][2] == 2 && c.dump.levels[0].slices[2][4] == 1);
  std::vector<ImageSource> many(33, faces[0]);
  arr.sources = many.data(), arr.source_count = 33;
  {
    vorn::test::LogCapture log;
    EXPECT("more than 32 slices are refused", !run(arr).ok && log.has("takes at most 32 slices, this one has 33"));
  }
  arr.sources = mixed, arr.source_count = 6;
  {
    vorn::test::LogCapture log;
    EXPECT("an array slice of another size is refused",
           !run(arr).ok && log.has("array slice `3` is `32x31` but slice 0 is `32x32`"));
  }
}

void single_images() {
  std::vector<u8> small = png(coords(5, 3), 5, 3);
  ImageSource source = memory_source(small);
  ImageSettings s;
  s.sources = &source, s.source_count = 1;
  s.format = F(PixelFormat::bc7_rgba);
  Compiled c = run(s);
  EXPECT("bc7 is stored raw: header and payload, blocks of the image",
         c.ok && c.dump.compressed == 0 && c.dump.file_bytes == 36 + 20 + 4 + 2 * 16 && c.dump.levels[0].bytes == 32);
  s.format = F(PixelFormat::rgba16Float);
  c = run(s);
  EXPECT("an 8-bit source in rgba16Float is converted to halves",
         c.ok && c.dump.levels[0].bytes == 5 * 3 * 8 && half_at(c.dump.levels[0].slices[0], 3) == 0x3C00 &&
             half_at(c.dump.levels[0].slices[0], 4) == float_to_half(1 / 255.0f));
  s.format = F(PixelFormat::r32Float);
  c = run(s);
  float red = 0;
  if (c.ok) memcpy(&red, c.dump.levels[0].slices[0].data() + 4, 4);
  EXPECT("an 8-bit source in r32Float is one float a texel", c.ok && c.dump.levels[0].bytes == 60 && red == 1 / 255.0f);
  {
    s.format = F(PixelFormat::rgba16Unorm);
    s.generate_mips = 1;
    vorn::test::LogCapture log;
    EXPECT("rgba16Unorm from 8-bit samples is refused rather than stored as bytes",
           !run(s).ok && log.has("`rgba16Unorm` cannot be written from decoded 8 bit samples of 4 channel(s)"));
  }
  s.format = F(PixelFormat::rgba8Unorm);
  {
    vorn::test::LogCapture log;
    c = run(s);
    EXPECT("mips of a 5x3 image: 3 levels down to 1x1",
           c.ok && c.dump.level_count == 3 && c.dump.levels[1].width == 2 && c.dump.levels[2].width == 1 &&
               log.has("mips / building from 5x3, 4 channel(s), filter `color`, linear") &&
               log.has("mips / wrote 3 levels, 5x3 down to 1x1"));
  }
  {
    s.format = F(PixelFormat::bc7_rgba);
    vorn::test::LogCapture log;
    c = run(s);
    EXPECT("mips with bc7 keep one level without a message", c.ok && c.dump.level_count == 1 && !log.has("mips"));
  }
  {
    std::vector<u8> big = png(solid(100, 60, 1, 2, 3, 4), 100, 60);
    ImageSource b = memory_source(big);
    s.sources = &b, s.format = F(PixelFormat::rgba8Unorm_srgb);
    vorn::test::LogCapture log;
    c = run(s);
    EXPECT("a 100x60 sRGB image logs its building line",
           c.ok && log.has("building from 100x60, 4 channel(s), filter `color`, srgb decoded to linear") &&
               c.dump.level_count == 7);
  }
  {
    std::vector<u8> leaf = png({9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0}, 2, 2);
    ImageSource l = memory_source(leaf);
    s.sources = &l, s.format = F(PixelFormat::rgba8Unorm), s.generate_mips_filter = kMipsCutout;
    vorn::test::LogCapture log;
    c = run(s);
    EXPECT("a cut-out image logs its coverage at 50.0%",
           c.ok && c.dump.level_count == 2 && log.has("cutout coverage at level 0 is 50.0% above 0.50"));
  }
  {
    s.generate_mips = 0;
    s.sources = &source;
    s.format = F(PixelFormat::r8Unorm);
    c = run(s);
    EXPECT("r8Unorm keeps one byte a texel", c.ok && c.dump.levels[0].bytes == 15 && c.dump.levels[0].slices[0][4] == 4);
  }
  {
    std::vector<float> light(4 * 2 * 3, 3.0f);
    std::vector<u8> file = hdr(light, 4, 2, 3);
    ImageSource h = memory_source(file);
    s.sources = &h, s.format = F(PixelFormat::rgba16Float);
    c = run(s);
    EXPECT("a Radiance HDR source in rgba16Float keeps its values above 1",
           c.ok && c.dump.levels[0].bytes == 64 && half_at(c.dump.levels[0].slices[0], 0) == float_to_half(3.0f));
    s.force_ldr = 1;
    c = run(s);
    EXPECT("force_ldr decodes the same file as 8 bits", c.ok && half_at(c.dump.levels[0].slices[0], 0) == 0x3C00);
    s.force_ldr = 0, s.format = F(PixelFormat::rgba32Float), s.generate_mips = 1;
    vorn::test::LogCapture log;
    c = run(s);
    EXPECT("float samples with mips asked keep one level with the warning",
           c.ok && c.dump.level_count == 1 && c.dump.levels[0].bytes == 128 &&
               log.has("a built mip chain is only handled for uncompressed 8 bit r, rg or rgba, this image keeps one level"));
    s.generate_mips = 0;
  }
  {
    std::vector<u8> broken = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 9, 9, 9, 9};
    ImageSource e = memory_source(broken);
    s.sources = &e, s.format = F(PixelFormat::rgba16Float);
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("a broken EXR is refused after tinyexr's warning",
           !run(s).ok && log.has("assets / image / exr / ") && log.has("does not decode as an image"));
  }
  {
    ImageSettings none;
    vorn::test::LogCapture log;
    EXPECT("nothing to compile is refused with a message", !run(none).ok && log.has("nothing to compile"));
    std::vector<u8> junk(40, 0x42);
    ImageSource j = memory_source(junk);
    none.sources = &j, none.source_count = 1;
    EXPECT("an undecodable source is refused with a message", !run(none).ok && log.has("does not decode as an image"));
  }
}

// What the compiler writes, the loader's reader takes; a source whose decode would pass the
// decode cap is refused at build time with the reason.
void decode_cap_at_build() {
  const std::vector<u8> small = [] {
    const std::string j = vorn::test::tiny_jpeg(96, 64, true);
    return std::vector<u8>(j.begin(), j.end());
  }();
  ImageSource source = memory_source(small);
  ImageSettings s;
  s.sources = &source, s.source_count = 1;
  const u32 formats[] = {F(PixelFormat::rgba8Unorm_srgb), F(PixelFormat::bc7_rgba), F(PixelFormat::rgba16Float)};
  for (u32 format : formats) {
    s.format = format;
    s.generate_mips = format == F(PixelFormat::rgba8Unorm_srgb);
    CountingAllocator a;
    u8* out = nullptr;
    u64 size = 0;
    const bool ok = compile(&a, s, &out, &size);
    vorn::render::ImageDesc desc;
    vorn::render::ImageFileLevel levels[vorn::render::kImageFileLevels];
    vn::Array<u8> buffer(vn::default_allocator());
    const bool loads = ok && vorn::render::image::parse_file(out, (i32)size, 0, desc, levels, nullptr, buffer);
    free(out);
    EXPECT((std::string("a 96 x 64 progressive JPEG compiles as ") + vorn::render::pixel_format_name(format) +
            " into a file the loader reads")
               .c_str(),
           loads && desc.width == 96 && desc.height == 64 && desc.format == format &&
               desc.levels == (s.generate_mips ? 7u : 1u));
  }
  const std::vector<u8> huge = [] {
    const std::string j = vorn::test::tiny_jpeg(16384, 16384, true);
    return std::vector<u8>(j.begin(), j.end());
  }();
  source = memory_source(huge);
  s.format = F(PixelFormat::rgba8Unorm_srgb), s.generate_mips = 0;
  vorn::test::LogCapture log;
  EXPECT("a 16 KB progressive JPEG of 16384 x 16384 is refused at build time with the decode's reason",
         !run(s).ok &&
             log.has("source 0 `(memory)` does not decode as an image: a 16384x16384 progressive JPEG takes 3489661063 "
                     "bytes to decode, more than the decode cap of 1073741824 bytes"));
}

// Every compile that reads a source file (the build's and a script's Assets.compile_images) reads
// it within the image source cap (1 MiB here): a JPEG with a sparse GiB behind it is refused
// with one line naming it, its size and the cap, nothing of it read; the JPEG alone compiles.
void sources_within_cap() {
  const u64 kCap = 1 << 20, kBig = u64(1) << 30;
  const std::string jpeg = vorn::test::tiny_jpeg(8, 8, false);
  vorn::io::testing::TempDir dir;
  const std::string small = dir.at("small.jpg"), big = dir.at("big.jpg");
  std::error_code e;
  const bool made = vorn::test::put_file(small, jpeg) && vorn::test::put_file(big, jpeg);
  std::filesystem::resize_file(big, kBig, e);
  if (!made || e) {
    VORN_SKIP("imagecompile", "a source past the image source cap", "the temporary folder takes no sparse file");
    return;
  }
  const u64 saved = vorn::assets::source_cap(vorn::assets::SourceKind::image);
  vorn::assets::set_source_cap(vorn::assets::SourceKind::image, kCap);
  for (const std::string& path : {small, big}) {
    const bool past = path == big;
    ImageSource source;
    source.path = path.c_str();
    ImageSettings s;
    s.sources = &source, s.source_count = 1;
    vorn::test::LogCapture log(spdlog::level::err);
    Compiled c;
    u64 read = 0;
    {
      vorn::test::CountedReads reads(path);
      c = run(s);
      read = reads.bytes();
    }
    const std::string what = path + ": ";
    if (past) {
      EXPECT(what + "refused with one line naming it, its size and the cap, nothing read (" + std::to_string(read) + ")",
             !c.ok && read == 0 &&
                 log.count("vorn / assets / image / source 0: `" + big + "` is 1073741824 bytes, more than the image "
                           "source cap of 1048576 bytes\n") == 1);
    } else {
      EXPECT(what + "compiles, read whole", c.ok && c.dump.valid && read == jpeg.size());
    }
  }
  vorn::assets::set_source_cap(vorn::assets::SourceKind::image, saved);
}

void ktx_sources() {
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
  EXPECT("a KTX cube (upper-case extension) passes through as 3 levels of 6 slices, bytes unchanged", levels);
  EXPECT("it keeps the file's own format and type, not the settings' format",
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
    EXPECT(std::string("a KTX source with ") + b.what + " is refused with a message",
           !run(t).ok && log.has(b.message));
  }
}

void filtered_cubes() {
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
  EXPECT("an irradiance convolution of a KTX cube is a cube of the asked face size",
         c.ok && c.dump.type == 6 && c.dump.levels[0].width == 8 && c.dump.levels[0].slices.size() == 6 &&
             std::fabs(vorn::io::half_to_float(half_at(c.dump.levels[0].slices[4], 9)) - 0.75f) < 0.01f);
  s.format = F(PixelFormat::bgra8Unorm);
  {
    vorn::test::LogCapture log;
    EXPECT("a convolution into a format the encoder does not write is refused before filtering",
           !run(s).ok && log.has("the cube result cannot be written as `bgra8Unorm`"));
  }
  k.faces = 1, k.level_bytes = {8 * 8 * 16};
  std::vector<u8> flat = k.bytes();
  ImageSource f = memory_source(flat);
  s.sources = &f, s.format = F(PixelFormat::rgba16Float);
  {
    vorn::test::LogCapture log;
    EXPECT("a KTX that is not a cube map is refused for a convolution", !run(s).ok && log.has("is not a square cube map"));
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
  EXPECT("radiance from a 2048x1024 latlong with face size 0 gives 512 faces",
         c.ok && c.dump.type == 6 && c.dump.levels[0].width == 512 && c.dump.levels[0].slices.size() == 6 &&
             c.dump.levels[0].slices[0].size() == 512u * 512 * 4);
  r.convolution = ConvolutionSettings{};
  r.cube_face_size = 16;
  c = run(r);
  EXPECT("a plain cube from one image takes the asked face size",
         c.ok && c.dump.type == 6 && c.dump.levels[0].width == 16 && c.dump.level_count == 1);
}

void register_imagecompile_tests() {
  vorn::test::register_test("imagecompile", "pack", pack_path);
  vorn::test::register_test("imagecompile", "premultiply", premultiply_rules);
  vorn::test::register_test("imagecompile", "cubes and arrays", cube_and_array_paths);
  vorn::test::register_test("imagecompile", "single images and mips", single_images);
  vorn::test::register_test("imagecompile", "ktx pass-through", ktx_sources);
  vorn::test::register_test("imagecompile", "source files are read within the image source cap", sources_within_cap);
  vorn::test::register_test("imagecompile", "what the build writes loads", decode_cap_at_build);
  vorn::test::register_test("imagecompile", "filtered cubes", filtered_cubes);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imagecompile_tests);

}}  // namespace VORN_UNIT
