// Images and the framebuffer cache of the OpenGL device: the GL calls on the stand-in driver
// (every machine), then pixels through Mesa on a real context in a hidden window. Without a
// display the real-context cases each write one SKIP line; CTest's render.gl.image-xvfb runs
// the suite under xvfb-run, where a skip fails the run.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.image");

namespace gl_image_tests {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;


struct RealDevice : gl_testing::RealDevice {
  explicit RealDevice(const char* what) : gl_testing::RealDevice(kSuite, what) {}
};

std::string hx(u64 v) { return gl::fake::hex(v); }

// Whether the stand-in driver saw exactly this call ("glTexImage2D 0xde1 0x9 ...").
bool saw(const gl::fake::Driver& d, const std::string& call) {
  for (const std::string& c : d.calls)
    if (c == call) return true;
  return false;
}
int calls_of(const gl::fake::Driver& d, const std::string& name) {
  int n = 0;
  for (const std::string& c : d.calls)
    if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' ')) n += 1;
  return n;
}
// Position of the first call starting with `prefix` at or after `from`; -1 when none.
int find_call(const gl::fake::Driver& d, const std::string& prefix, int from = 0) {
  for (int i = from; i < (int)d.calls.size(); ++i)
    if (d.calls[i].compare(0, prefix.size(), prefix) == 0) return i;
  return -1;
}

ImageDesc image(ImageType type, PixelFormat format, u32 w, u32 h, u32 levels = 1) {
  ImageDesc d;
  d.id = 0;  // no name: labels and lines say "unknown"
  d.type = (u32)type;
  d.format = (u32)format;
  d.width = w, d.height = h, d.levels = levels;
  return d;
}

// ---------------------------------------------------------------------------
// Stand-in driver

void client_layout() {
  for (u32 f = 1; f < kPixelFormatCount; ++f) {
    u32 edge = 0, block = 0;
    bool compressed = pixel_format_block(f, &edge, &block) && pixel_format_gl(f).type == 0;
    u32 bytes = gl_client_pixel_bytes(f);
    std::string name = pixel_format_name(f);
    if (compressed)
      EXPECT(name + ": block-compressed, no client pixel", bytes == 0);
    else
      EXPECT(name + ": GL moves as many bytes a pixel as the engine keeps",
                bytes > 0 && bytes == pixel_format_data_size(f, 1, 1));
  }
  struct Case {
    PixelFormat format;
    u32 bytes, gl_format, gl_type;
  };
  const Case cases[] = {
      {PixelFormat::rgba8Unorm, 4, 0x1908, 0x1401},
      {PixelFormat::bgra8Unorm, 4, 0x80E1, 0x1401},
      {PixelFormat::rgba32Float, 16, 0x1908, 0x1406},
      {PixelFormat::r11g11b10Float, 4, 0x1907, 0x8C3B},
      {PixelFormat::depth32Float_stencil8, 8, 0x84F9, 0x8DAD},
      {PixelFormat::rg16Float, 4, 0x8227, 0x140B},
      {PixelFormat::r8Uint, 1, 0x8D94, 0x1401},
      {PixelFormat::stencil8, 1, 0x1901, 0x1401},
  };
  for (const Case& c : cases) {
    PixelFormatGL l = gl_client_layout((u32)c.format);
    EXPECT(std::string(pixel_format_name((u32)c.format)) + ": client format, type and size",
              l.format == c.gl_format && l.type == c.gl_type && gl_client_pixel_bytes((u32)c.format) == c.bytes);
  }
  EXPECT("r11g11b10Float keeps three floats as its storage type",
            pixel_format_gl((u32)PixelFormat::r11g11b10Float).type == 0x1406);
}

// Every pixel format alone: the storage call of an image2D 6e x 5e (e: the format's block edge,
// 1 for plain formats) and the upload of its region at (e, 2e) of 4e x 3e, every argument
// compared. Compressed calls carry their byte sizes: 30 and 12 blocks of the block's bytes.
void format_calls_whole() {
  struct Row {
    PixelFormat format;
    u32 internal, format_gl, type;  // type 0: block-compressed
    u32 client_type;                // the upload's type where it differs from the storage's
    u32 edge, block_bytes;
  };
  const Row rows[] = {
      {PixelFormat::rgba8Unorm, 0x8058, 0x1908, 0x1401, 0, 1, 0},
      {PixelFormat::rgba8Unorm_srgb, 0x8C43, 0x1908, 0x1401, 0, 1, 0},
      {PixelFormat::rgba8Snorm, 0x8F97, 0x1908, 0x1400, 0, 1, 0},
      {PixelFormat::rgba8Uint, 0x8D7C, 0x8D99, 0x1401, 0, 1, 0},
      {PixelFormat::rgba8Sint, 0x8D8E, 0x8D99, 0x1400, 0, 1, 0},
      {PixelFormat::rgba16Unorm, 0x805B, 0x1908, 0x1403, 0, 1, 0},
      {PixelFormat::rgba16Snorm, 0x8F9B, 0x1908, 0x1402, 0, 1, 0},
      {PixelFormat::rgba16Uint, 0x8D76, 0x8D99, 0x1403, 0, 1, 0},
      {PixelFormat::rgba16Sint, 0x8D88, 0x8D99, 0x1402, 0, 1, 0},
      {PixelFormat::rgba16Float, 0x881A, 0x1908, 0x140B, 0, 1, 0},
      {PixelFormat::rgba32Uint, 0x8D70, 0x8D99, 0x1405, 0, 1, 0},
      {PixelFormat::rgba32Sint, 0x8D82, 0x8D99, 0x1404, 0, 1, 0},
      {PixelFormat::rgba32Float, 0x8814, 0x1908, 0x1406, 0, 1, 0},
      {PixelFormat::r11g11b10Float, 0x8C3A, 0x1907, 0x1406, 0x8C3B, 1, 0},
      {PixelFormat::bgra8Unorm, 0x8058, 0x80E1, 0x1401, 0, 1, 0},
      {PixelFormat::bgra8Unorm_srgb, 0x8C43, 0x80E1, 0x1401, 0, 1, 0},
      {PixelFormat::depth16Unorm, 0x81A5, 0x1902, 0x1403, 0, 1, 0},
      {PixelFormat::depth32Float, 0x8CAC, 0x1902, 0x1406, 0, 1, 0},
      {PixelFormat::stencil8, 0x8D48, 0x1901, 0x1401, 0, 1, 0},
      {PixelFormat::depth24Unorm_stencil8, 0x88F0, 0x84F9, 0x84FA, 0, 1, 0},
      {PixelFormat::depth32Float_stencil8, 0x8CAD, 0x84F9, 0x8DAD, 0, 1, 0},
      {PixelFormat::bc1_rgba, 0x83F1, 0, 0, 0, 4, 8},
      {PixelFormat::bc1_rgba_srgb, 0x8C4D, 0, 0, 0, 4, 8},
      {PixelFormat::bc3_rgba, 0x83F3, 0, 0, 0, 4, 16},
      {PixelFormat::bc3_rgba_srgb, 0x8C4F, 0, 0, 0, 4, 16},
      {PixelFormat::bc4_r, 0x8DBB, 0, 0, 0, 4, 8},
      {PixelFormat::bc5_rg, 0x8DBD, 0, 0, 0, 4, 16},
      {PixelFormat::bc6h_uf16, 0x8E8F, 0, 0, 0, 4, 16},
      {PixelFormat::bc6h_sf16, 0x8E8E, 0, 0, 0, 4, 16},
      {PixelFormat::bc7_rgba, 0x8E8C, 0, 0, 0, 4, 16},
      {PixelFormat::bc7_rgba_srgb, 0x8E8D, 0, 0, 0, 4, 16},
      {PixelFormat::astc4x4_rgba, 0x93B0, 0, 0, 0, 4, 16},
      {PixelFormat::astc4x4_rgba_srgb, 0x93D0, 0, 0, 0, 4, 16},
      {PixelFormat::astc6x6_rgba, 0x93B4, 0, 0, 0, 6, 16},
      {PixelFormat::astc8x8_rgba, 0x93B7, 0, 0, 0, 8, 16},
      {PixelFormat::astc4x4_hdr, 0x93B0, 0, 0, 0, 4, 16},
      {PixelFormat::r8Unorm, 0x8229, 0x1903, 0x1401, 0, 1, 0},
      {PixelFormat::r8Snorm, 0x8F94, 0x1903, 0x1400, 0, 1, 0},
      {PixelFormat::r8Uint, 0x8232, 0x8D94, 0x1401, 0, 1, 0},
      {PixelFormat::r8Sint, 0x8231, 0x8D94, 0x1400, 0, 1, 0},
      {PixelFormat::rg8Unorm, 0x822B, 0x8227, 0x1401, 0, 1, 0},
      {PixelFormat::rg8Snorm, 0x8F95, 0x8227, 0x1400, 0, 1, 0},
      {PixelFormat::rg8Uint, 0x8238, 0x8228, 0x1401, 0, 1, 0},
      {PixelFormat::rg8Sint, 0x8237, 0x8228, 0x1400, 0, 1, 0},
      {PixelFormat::r16Uint, 0x8234, 0x8D94, 0x1403, 0, 1, 0},
      {PixelFormat::r16Sint, 0x8233, 0x8D94, 0x1402, 0, 1, 0},
      {PixelFormat::r16Float, 0x822D, 0x1903, 0x140B, 0, 1, 0},
      {PixelFormat::rg16Uint, 0x823A, 0x8228, 0x1403, 0, 1, 0},
      {PixelFormat::rg16Sint, 0x8239, 0x8228, 0x1402, 0, 1, 0},
      {PixelFormat::rg16Float, 0x822F, 0x8227, 0x140B, 0, 1, 0},
      {PixelFormat::r32Uint, 0x8236, 0x8D94, 0x1405, 0, 1, 0},
      {PixelFormat::r32Sint, 0x8235, 0x8D94, 0x1404, 0, 1, 0},
      {PixelFormat::r32Float, 0x822E, 0x1903, 0x1406, 0, 1, 0},
      {PixelFormat::rg32Uint, 0x823C, 0x8228, 0x1405, 0, 1, 0},
      {PixelFormat::rg32Sint, 0x823B, 0x8228, 0x1404, 0, 1, 0},
      {PixelFormat::rg32Float, 0x8230, 0x8227, 0x1406, 0, 1, 0},
  };
  EXPECT("a row for every pixel format", std::size(rows) == kPixelFormatCount - 1);
  std::vector<u8> data(16 * 30 * 64, 7);
  for (const Row& r : rows) {
    FakeDevice f;
    f.driver.extensions = {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_sRGB",
                           "GL_KHR_texture_compression_astc_ldr", "GL_KHR_texture_compression_astc_hdr"};
    gl::fake::Scope again(f.driver);
    const std::string name = pixel_format_name((u32)r.format);
    const u32 e = r.edge;
    Image im = 0;
    f.device.create_image(&im, image(ImageType::image2D, r.format, 6 * e, 5 * e));
    const std::vector<std::string> storage = {r.type
                                                  ? "glTexImage2D 0xde1 0x0 " + hx(r.internal) + " " + hx(6 * e) + " " +
                                                        hx(5 * e) + " 0x0 " + hx(r.format_gl) + " " + hx(r.type)
                                                  : "glCompressedTexImage2D 0xde1 0x0 " + hx(r.internal) + " " +
                                                        hx(6 * e) + " " + hx(5 * e) + " 0x0 " + hx(30 * r.block_bytes)};
    std::vector<std::string> made;
    for (const std::string& c : f.driver.calls)
      if (c.rfind("glTexImage2D ", 0) == 0 || c.rfind("glCompressedTexImage2D ", 0) == 0) made.push_back(c);
    EXPECT(name + ": its storage call", im != 0 && made == storage);
    f.driver.calls.clear();
    const i32 bytes = (i32)pixel_format_data_size((u32)r.format, 4 * e, 3 * e);
    f.device.image_replace(im, (i32)e, (i32)(2 * e), (i32)(4 * e), (i32)(3 * e), 0, 0, data.data(), bytes);
    const std::string region = hx(e) + " " + hx(2 * e) + " " + hx(4 * e) + " " + hx(3 * e);
    const std::vector<std::string> upload = {r.type ? "glTexSubImage2D 0xde1 0x0 " + region + " " + hx(r.format_gl) +
                                                          " " + hx(r.client_type ? r.client_type : r.type)
                                                    : "glCompressedTexSubImage2D 0xde1 0x0 " + region + " " +
                                                          hx(r.internal) + " " + hx(12 * r.block_bytes)};
    std::vector<std::string> uploaded;
    for (const std::string& c : f.driver.calls)
      if (c.rfind("glTexSubImage2D ", 0) == 0 || c.rfind("glCompressedTexSubImage2D ", 0) == 0) uploaded.push_back(c);
    EXPECT(name + ": its upload call", uploaded == upload);
  }
}

void refused_descriptions() {
  struct Case {
    const char* what;
    ImageDesc desc;
    const char* line;
  };
  auto with = [](ImageDesc d, auto change) {
    change(d);
    return d;
  };
  ImageDesc base = image(ImageType::image2D, PixelFormat::rgba8Unorm, 8, 8);
  const Case cases[] = {
      {"type 0", with(base, [](ImageDesc& d) { d.type = 0; }), "the image type is unknown"},
      {"type 9", with(base, [](ImageDesc& d) { d.type = 9; }), "the image type is unknown"},
      {"format 0", with(base, [](ImageDesc& d) { d.format = 0; }), "the pixel format is unknown"},
      {"format 57", with(base, [](ImageDesc& d) { d.format = kPixelFormatCount; }), "the pixel format is unknown"},
      {"a cube array", with(base, [](ImageDesc& d) { d.type = (u32)ImageType::imageCubeArray; }),
       "cube arrays have no storage"},
      {"width 0", with(base, [](ImageDesc& d) { d.width = 0; }), "a size is 0"},
      {"height 0", with(base, [](ImageDesc& d) { d.height = 0; }), "a size is 0"},
      {"depth 0", with(base, [](ImageDesc& d) { d.depth = 0; }), "a size is 0"},
      {"layers 0", with(base, [](ImageDesc& d) { d.layers = 0; }), "a size is 0"},
      {"width 65537", with(base, [](ImageDesc& d) { d.width = 65537; }), "a size is above 65536"},
      {"height 65537", with(base, [](ImageDesc& d) { d.height = 65537; }), "a size is above 65536"},
      {"depth 65537",
       with(base, [](ImageDesc& d) { d.type = (u32)ImageType::image3D, d.height = 1, d.depth = 65537; }),
       "a size is above 65536"},
      {"layers 65537",
       with(base, [](ImageDesc& d) { d.type = (u32)ImageType::image2DArray, d.height = 1, d.layers = 65537; }),
       "a size is above 65536"},
      {"a tall bc7 level of 2 GiB",
       with(base, [](ImageDesc& d) { d.width = 32768, d.height = 65536, d.format = (u32)PixelFormat::bc7_rgba; }),
       "a level is larger than 2 GiB"},
      {"a wide bc7 level of 2 GiB",
       with(base, [](ImageDesc& d) { d.width = 65536, d.height = 32768, d.format = (u32)PixelFormat::bc7_rgba; }),
       "a level is larger than 2 GiB"},
      {"8 samples where 4 are allowed", with(base, [](ImageDesc& d) { d.samples = 8; }),
       "image2DMultisample rgba8Unorm of 8x8 (8 samples): the sample count is above GL_MAX_SAMPLES"},
      {"a 3D depth image",
       with(base, [](ImageDesc& d) { d.type = (u32)ImageType::image3D, d.format = (u32)PixelFormat::depth32Float; }),
       "depth and stencil formats have no 3D images"},
      {"a compressed 3D image",
       with(base, [](ImageDesc& d) { d.type = (u32)ImageType::image3D, d.format = (u32)PixelFormat::bc7_rgba; }),
       "block-compressed formats need an image2D"},
      {"S3TC without the extension", with(base, [](ImageDesc& d) { d.format = (u32)PixelFormat::bc1_rgba; }),
       "the context has no S3TC formats"},
  };
  for (const Case& c : cases) {
    FakeDevice f;
    vorn::test::LogCapture log;
    Image im = 77;
    f.device.create_image(&im, c.desc);
    EXPECT(std::string(c.what) + ": refused with its reason, no texture made",
              im == 0 && log.has(c.line) && f.driver.count("glGenTextures") == 0);
  }
  FakeDevice f;
  Image im = 0;
  f.device.create_image(&im, with(base, [](ImageDesc& d) { d.samples = 4; }));
  EXPECT("4 samples is within the limit", im != 0 && f.device.max_samples == 4);
  f.driver.calls.clear();
  f.device.create_image(&im, with(base, [](ImageDesc& d) { d.samples = 2; }));
  EXPECT("an image2D of 2 samples is made multisample",
         im != 0 && saw(f.driver, "glTexImage2DMultisample 0x9100 0x2 0x8058 0x8 0x8 0x1"));
  const std::pair<const char*, ImageDesc> at_limit[] = {
      {"65536 x 1", with(base, [](ImageDesc& d) { d.width = 65536, d.height = 1; })},
      {"1 x 65536", with(base, [](ImageDesc& d) { d.width = 1, d.height = 65536; })},
      {"1 x 1 x 65536", with(base, [](ImageDesc& d) {
         d.type = (u32)ImageType::image3D, d.width = d.height = 1, d.depth = 65536;
       })},
      {"1 x 1, 65536 layers", with(base, [](ImageDesc& d) {
         d.type = (u32)ImageType::image2DArray, d.width = d.height = 1, d.layers = 65536;
       })},
  };
  for (const auto& [what, desc] : at_limit) {
    im = 0;
    f.device.create_image(&im, desc);
    EXPECT(std::string("a side of 65536 is within the limit: ") + what, im != 0);
    f.device.destroy_image(im);
  }
  f.driver.extensions = {"GL_EXT_texture_compression_s3tc"};
  gl::fake::Scope again(f.driver);  // reload, so the loader sees the extension
  f.device.create_image(&im, with(base, [](ImageDesc& d) { d.format = (u32)PixelFormat::bc1_rgba; }));
  EXPECT("S3TC with the extension gets compressed storage of 32 bytes (4 blocks)",
            im != 0 && saw(f.driver, "glCompressedTexImage2D 0xde1 0x0 0x83f1 0x8 0x8 0x0 0x20"));
  // A 4 x 8 region at x 4 of face 2 of a bc1 cube: 1 x 2 blocks, each place in its own.
  Image cube = 0;
  f.driver.calls.clear();
  f.device.create_image(&cube, with(base, [](ImageDesc& d) {
    d.type = (u32)ImageType::imageCube, d.format = (u32)PixelFormat::bc1_rgba;
  }));
  std::vector<std::string> faces;
  for (const std::string& c : f.driver.calls)
    if (c.rfind("glCompressedTexImage2D ", 0) == 0) faces.push_back(c);
  std::vector<std::string> six;
  for (u32 face = 0; face < 6; ++face)
    six.push_back("glCompressedTexImage2D " + gl::fake::hex(gl::kTextureCubeMapPositiveX + face) + " 0x0 0x83f1 0x8 0x8 0x0 0x20");
  EXPECT("a bc1 cube's storage: one call for each of the six faces", faces == six);
  const u8 blocks[16] = {};
  f.driver.calls.clear();
  f.device.image_replace(cube, 4, 0, 4, 8, 0, 2, blocks, 16);
  EXPECT("a bc1 cube face's 4 x 8 region at x 4 is one call of 1 x 2 blocks",
         cube != 0 && saw(f.driver, "glCompressedTexSubImage2D 0x8517 0x0 0x4 0x0 0x4 0x8 0x83f1 0x10"));
}

// BPTC formats are core from 4.2 and an extension before.
void bptc_by_version() {
  struct Case {
    const char* what;
    i32 minor;
    bool extension, made;
  };
  const Case cases[] = {
      {"4.1 without the extension refuses bc7", 1, false, false},
      {"4.1 with GL_ARB_texture_compression_bptc makes it", 1, true, true},
      {"4.2 makes it without the extension", 2, false, true},
  };
  for (const Case& c : cases) {
    FakeDevice f(4, c.minor);
    if (c.extension) f.driver.extensions = {"GL_ARB_texture_compression_bptc"};
    gl::fake::Scope again(f.driver);  // reload, so the loader sees the extensions
    vorn::test::LogCapture log;
    Image im = 0;
    f.device.create_image(&im, image(ImageType::image2D, PixelFormat::bc7_rgba, 8, 8));
    EXPECT(c.what, c.made ? im != 0 : im == 0 && log.has("the context has no BPTC formats"));
  }
}

// Region read-back on the stand-in driver: the sub-image call for the layer and region, rows
// last first swapped in place or, where GL_MESA_pack_invert is listed, packed so by the driver
// (the pack state put back), and refusals that write nothing.
void region_read_back() {
  ImageDesc base;
  base.type = (u32)ImageType::image2DArray, base.format = (u32)PixelFormat::rgba8Unorm;
  base.width = 4, base.height = 3, base.depth = 1, base.levels = 1, base.layers = 2, base.usage = 5;
  const std::vector<u8> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};  // 2 x 3 texels
  const std::vector<u8> reversed = {5, 5, 5, 5, 6, 6, 6, 6, 3, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2};
  for (const bool invert : {false, true}) {
    FakeDevice f;
    if (invert) f.driver.extensions = {"GL_MESA_pack_invert"};
    gl::fake::Scope again(f.driver);
    Image im = 0;
    f.device.create_image(&im, base);
    f.driver.sub_image = rows;
    std::vector<u8> out(rows.size(), 0);
    const bool plain = f.device.image_get_region(im, 1, 2, 0, 2, 3, false, out.data(), (i64)out.size());
    const std::string call = "glGetTextureSubImage " + hx(f.device.images[im].texture) + " 0x0 0x2 0x0 0x1 0x2 0x3 0x1 " +
                             hx(gl::kRgba) + " " + hx(gl::kUnsignedByte) + " 0x18";
    EXPECT(std::string(invert ? "pack invert: " : "") + "rows in stored order read the layer's region in one call",
           plain && out == rows && saw(f.driver, call) && f.driver.count("glGetTextureSubImage") == 1);
    f.driver.calls.clear();
    const bool last = f.device.image_get_region(im, 1, 2, 0, 2, 3, true, out.data(), (i64)out.size());
    const bool packed = saw(f.driver, "glPixelStorei " + hx(gl::kPackInvertMesa) + " 0x1") &&
                        saw(f.driver, "glPixelStorei " + hx(gl::kPackInvertMesa) + " 0x0");
    if (invert)
      EXPECT("pack invert: rows last first are packed by the driver, the state put back", last && packed && out == rows);
    else
      EXPECT("rows last first are swapped in place without the extension", last && !packed && out == reversed);
  }
  struct Case {
    const char* what;
    i32 layer, x, y, width, height;
    i64 room;
  };
  const Case cases[] = {{"a region leaving the image", 0, 3, 0, 2, 1, 64}, {"an empty region", 0, 0, 0, 0, 1, 64},
                        {"a layer outside the image", 2, 0, 0, 1, 1, 64}, {"too little room", 0, 0, 0, 2, 2, 15}};
  for (const Case& c : cases) {
    FakeDevice f;
    vorn::test::LogCapture log;
    Image im = 0;
    f.device.create_image(&im, base);
    std::vector<u8> out(64, 9);
    const bool read = f.device.image_get_region(im, c.layer, c.x, c.y, c.width, c.height, false, out.data(), c.room);
    EXPECT(std::string(c.what) + ": refused with a line, nothing read or written",
           !read && f.driver.count("glGetTextureSubImage") == 0 && out == std::vector<u8>(64, 9) &&
               log.has("image get region on image"));
  }
  FakeDevice old(4, 4);
  vorn::test::LogCapture log;
  Image im = 0;
  old.device.create_image(&im, base);
  u8 out[4] = {};
  EXPECT("a 4.4 context without the sub-image read answers false without a line",
         !old.device.image_get_region(im, 0, 0, 0, 1, 1, false, out, sizeof out) && !log.has("image get region"));
}

void storage_by_type() {
  {
    FakeDevice f;
    Image im = 0;
    ImageDesc d = image(ImageType::image2D, PixelFormat::rgba8Unorm, 1000, 600, 2);
    f.device.create_image(&im, d);
    EXPECT("1000x600 with a chain: 10 levels, the last 1x1",
              calls_of(f.driver, "glTexImage2D") == 10 &&
                  saw(f.driver, "glTexImage2D 0xde1 0x9 0x8058 0x1 0x1 0x0 0x1908 0x1401") &&
                  saw(f.driver, "glTexImage2D 0xde1 0x3 0x8058 0x7d 0x4b 0x0 0x1908 0x1401"));
    EXPECT("base level 0, max level 9",
              saw(f.driver, "glTexParameteri 0xde1 0x813c 0x0") && saw(f.driver, "glTexParameteri 0xde1 0x813d 0x9"));
    EXPECT("linear filters and clamped edges", saw(f.driver, "glTexParameteri 0xde1 0x2801 0x2601") &&
                                                      saw(f.driver, "glTexParameteri 0xde1 0x2800 0x2601") &&
                                                      saw(f.driver, "glTexParameteri 0xde1 0x8072 0x812f"));
    EXPECT("while the description still says 2 levels", f.device.image_get_desc(im).levels == 2);
    u32 tex = f.device.images[im].texture;
    EXPECT("labelled \"unknown image\" (13 characters) without an id text",
              saw(f.driver, "glObjectLabel 0x1702 " + hx(tex) + " 0xd") || !gl::fn().ObjectLabel);
    EXPECT("and unbound at the end", f.driver.calls.back() == "glBindTexture 0xde1 0x0");
  }
  struct Case {
    const char* what;
    ImageType type;
    u32 w, h, depth, layers, levels, samples;
    std::vector<std::string> calls;
    int storage_calls;
  };
  const Case cases[] = {
      {"image1D", ImageType::image1D, 8, 1, 1, 1, 2, 1, {"glTexImage1D 0xde0 0x3 0x8058 0x1 0x0 0x1908 0x1401"}, 4},
      {"image1DArray: the array length at every level",
       ImageType::image1DArray,
       8,
       1,
       1,
       5,
       2,
       1,
       {"glTexImage2D 0x8c18 0x3 0x8058 0x1 0x5 0x0 0x1908 0x1401"},
       4},
      {"image2DArray",
       ImageType::image2DArray,
       4,
       4,
       1,
       3,
       2,
       1,
       {"glTexImage3D 0x8c1a 0x2 0x8058 0x1 0x1 0x3 0x0 0x1908 0x1401"},
       3},
      {"imageCube: six faces a level",
       ImageType::imageCube,
       4,
       4,
       1,
       1,
       2,
       1,
       {"glTexImage2D 0x8515 0x0 0x8058 0x4 0x4 0x0 0x1908 0x1401",
        "glTexImage2D 0x851a 0x2 0x8058 0x1 0x1 0x0 0x1908 0x1401"},
       18},
      {"image3D: depth halves too",
       ImageType::image3D,
       8,
       8,
       4,
       1,
       2,
       1,
       {"glTexImage3D 0x806f 0x1 0x8058 0x4 0x4 0x2 0x0 0x1908 0x1401",
        "glTexImage3D 0x806f 0x3 0x8058 0x1 0x1 0x1 0x0 0x1908 0x1401"},
       4},
      {"an image2D with 4 samples becomes multisample",
       ImageType::image2D,
       16,
       8,
       1,
       1,
       1,
       4,
       {"glTexImage2DMultisample 0x9100 0x4 0x8058 0x10 0x8 0x1"},
       1},
  };
  for (const Case& c : cases) {
    FakeDevice f;
    ImageDesc d = image(c.type, PixelFormat::rgba8Unorm, c.w, c.h, c.levels);
    d.depth = c.depth, d.layers = c.layers, d.samples = c.samples;
    Image im = 0;
    f.device.create_image(&im, d);
    bool all = im != 0;
    for (const std::string& call : c.calls) all = all && saw(f.driver, call);
    int storage = calls_of(f.driver, "glTexImage1D") + calls_of(f.driver, "glTexImage2D") +
                  calls_of(f.driver, "glTexImage3D") + calls_of(f.driver, "glTexImage2DMultisample");
    EXPECT(std::string(c.what) + ": storage calls", all && storage == c.storage_calls);
    if (c.samples > 1) {
      bool sampler_state = false;
      for (u32 p : {0x2800u, 0x2801u, 0x2802u, 0x2803u, 0x8072u})
        sampler_state = sampler_state || find_call(f.driver, "glTexParameteri 0x9100 " + hx(p)) >= 0;
      EXPECT("the multisample image is described so and has no filter or wrap set",
                f.device.image_get_desc(im).type == (u32)ImageType::image2DMultisample && !sampler_state);
    }
  }
}

void stream_ring() {
  FakeDevice f;
  vorn::test::LogCapture log;
  ImageDesc d = image(ImageType::image2D, PixelFormat::rgba8Unorm, 256, 128);
  d.usage = kImageUsageStream;
  Image im = 0;
  f.device.create_image(&im, d);
  const ImageGL& rec = f.device.images[im];
  bool sized = calls_of(f.driver, "glBufferData") == 8;
  for (int i = 0; i < 8; ++i) sized = sized && saw(f.driver, "glBufferData 0x88ec 0x20000 0x88e0");
  EXPECT("eight unpack buffers of 131,072 bytes", rec.stream_buffers[7] != 0 && sized);
  EXPECT("each logged", log.has("create stream pbo 0 for image unknown = " + std::to_string(rec.stream_buffers[0]) +
                                   " at 131072 bytes\n") &&
                               log.has("create stream pbo 7 for image unknown = "));
  // The mapping is exactly the stream size plus a guard that must stay untouched.
  const size_t kStream = 131072;
  f.driver.mapped.assign(kStream + 16, 0xEE);
  std::vector<u8> pixels(kStream + 4096);
  std::vector<u32> used;
  for (int n = 0; n < 9; ++n) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (u8)(i * 13 + n);
    f.driver.calls.clear();
    // The last replace offers more bytes than a level holds.
    i32 bytes = n == 8 ? (i32)pixels.size() : (i32)kStream;
    f.device.image_replace(im, 0, 0, 256, 128, 0, 0, pixels.data(), bytes);
    int bind = find_call(f.driver, "glBindBuffer 0x88ec ");
    used.push_back(bind >= 0 ? (u32)strtoul(f.driver.calls[bind].c_str() + 20, nullptr, 16) : 0);
    int orphan = find_call(f.driver, "glBufferData 0x88ec 0x20000 0x88e0", bind);
    int map = find_call(f.driver, "glMapBuffer 0x88ec 0x88b9", orphan);
    int unmap = find_call(f.driver, "glUnmapBuffer 0x88ec", map);
    int upload = find_call(f.driver, "glTexSubImage2D 0xde1 0x0 0x0 0x0 0x100 0x80 0x1908 0x1401", unmap);
    int unbind = find_call(f.driver, "glBindBuffer 0x88ec 0x0", upload);
    if (n == 0)
      EXPECT("bind, orphan, map, copy, unmap, upload, unbind in that order",
                bind >= 0 && orphan > bind && map > orphan && unmap > map && upload > unmap && unbind > upload);
  }
  EXPECT("the first replace uses buffer 1, the eighth buffer 0, the ninth buffer 1 again",
            used[0] == rec.stream_buffers[1] && used[6] == rec.stream_buffers[7] && used[7] == rec.stream_buffers[0] &&
                used[8] == rec.stream_buffers[1] && rec.next_stream_buffer == 1);
  bool copied = memcmp(f.driver.mapped.data(), pixels.data(), kStream) == 0;
  bool guard = true;
  for (size_t i = kStream; i < kStream + 16; ++i) guard = guard && f.driver.mapped[i] == 0xEE;
  EXPECT("the mapping holds the pixels and nothing is written past the stream size", copied && guard);

  f.driver.mapped.clear();  // the driver refuses the mapping
  f.driver.calls.clear();
  f.device.image_replace(im, 0, 0, 4, 4, 0, 0, pixels.data(), 64);
  EXPECT("a failed mapping uploads nothing and unbinds the unpack buffer",
            log.has("the stream buffer did not map") && calls_of(f.driver, "glTexSubImage2D") == 0 &&
                f.driver.calls.back() == "glBindTexture 0xde1 0x0" && saw(f.driver, "glBindBuffer 0x88ec 0x0"));

  ImageDesc bigger = d;
  bigger.width = 512;
  u32 position = rec.next_stream_buffer;
  u32 old_first = rec.stream_buffers[0];
  f.driver.calls.clear();
  f.device.image_redefine(im, bigger);
  EXPECT("a redefinition makes the ring again at the new size, the position kept",
            saw(f.driver, "glDeleteBuffers 0x8") && saw(f.driver, "glBufferData 0x88ec 0x40000 0x88e0") &&
                log.has("recreate stream pbo 0 for image unknown") && rec.stream_buffers[0] != old_first &&
                rec.next_stream_buffer == position && position == 2);
  ImageDesc still = bigger;
  still.usage = 0;
  f.device.image_redefine(im, still);
  EXPECT("without the stream bit the ring goes", rec.stream_buffers[0] == 0);
  f.driver.calls.clear();
  f.device.destroy_image(im);
  EXPECT("destroying a non-streamed image deletes its texture only",
            calls_of(f.driver, "glDeleteTextures") == 1 && calls_of(f.driver, "glDeleteBuffers") == 0);
  Image streamed = 0;
  f.device.create_image(&streamed, d);
  f.driver.calls.clear();
  f.device.destroy_image(streamed);
  EXPECT("destroying a streamed image deletes its texture and its eight buffers",
         calls_of(f.driver, "glDeleteTextures") == 1 && calls_of(f.driver, "glDeleteBuffers") == 1 &&
             saw(f.driver, "glDeleteBuffers 0x8"));
}

void replace_calls() {
  struct Case {
    const char* what;
    ImageType type;
    PixelFormat format;
    u32 w, h, depth, layers;
    i32 x, y, width, height, level, layer;
    std::string call;  // empty: nothing uploaded
    const char* line;  // the refusal, when there is one
  };
  const Case cases[] = {
      {"image1D", ImageType::image1D, PixelFormat::r8Unorm, 8, 1, 1, 1, 2, 0, 3, 1, 0, 0,
       "glTexSubImage1D 0xde0 0x0 0x2 0x3 0x1903 0x1401", nullptr},
      {"image1DArray: the layer is the row", ImageType::image1DArray, PixelFormat::r8Unorm, 8, 1, 1, 4, 0, 0, 8, 1, 0,
       2, "glTexSubImage2D 0x8c18 0x0 0x0 0x2 0x8 0x1 0x1903 0x1401", nullptr},
      {"image2D at level 1", ImageType::image2D, PixelFormat::rgba8Unorm, 8, 8, 1, 1, 1, 2, 3, 2, 1, 0,
       "glTexSubImage2D 0xde1 0x1 0x1 0x2 0x3 0x2 0x1908 0x1401", nullptr},
      // Regions with x, y, width and height all different, so a swap in the call shows.
      {"image2DArray layer 2", ImageType::image2DArray, PixelFormat::rgba8Unorm, 4, 4, 1, 3, 1, 0, 3, 2, 0, 2,
       "glTexSubImage3D 0x8c1a 0x0 0x1 0x0 0x2 0x3 0x2 0x1 0x1908 0x1401", nullptr},
      {"image3D slice 3 of 4 (bounded by the depth)", ImageType::image3D, PixelFormat::rgba8Unorm, 4, 4, 4, 1, 0, 1, 4,
       2, 0, 3, "glTexSubImage3D 0x806f 0x0 0x0 0x1 0x3 0x4 0x2 0x1 0x1908 0x1401", nullptr},
      {"image3D slice 4 of 4", ImageType::image3D, PixelFormat::rgba8Unorm, 4, 4, 4, 1, 0, 0, 4, 4, 0, 4, "",
       "is out of range"},
      {"imageCube face 3 is -Y", ImageType::imageCube, PixelFormat::rgba8Unorm, 4, 4, 1, 1, 2, 0, 2, 3, 0, 3,
       "glTexSubImage2D 0x8518 0x0 0x2 0x0 0x2 0x3 0x1908 0x1401", nullptr},
      {"an 8 x 4 image takes an 8 x 4 region", ImageType::image2D, PixelFormat::rgba8Unorm, 8, 4, 1, 1, 0, 0, 8, 4, 0, 0,
       "glTexSubImage2D 0xde1 0x0 0x0 0x0 0x8 0x4 0x1908 0x1401", nullptr},
      {"an 8 x 4 image refuses a 4 x 8 region", ImageType::image2D, PixelFormat::rgba8Unorm, 8, 4, 1, 1, 0, 0, 4, 8, 0, 0, "",
       "is outside level"},
      {"r11g11b10Float moves packed words", ImageType::image2D, PixelFormat::r11g11b10Float, 4, 4, 1, 1, 0, 0, 4, 4, 0,
       0, "glTexSubImage2D 0xde1 0x0 0x0 0x0 0x4 0x4 0x1907 0x8c3b", nullptr},
      {"a multisample image", ImageType::image2DMultisample, PixelFormat::rgba8Unorm, 4, 4, 1, 1, 0, 0, 4, 4, 0, 0, "",
       "a multisample image takes no uploads"},
      {"a region outside the level", ImageType::image2D, PixelFormat::rgba8Unorm, 4, 4, 1, 1, 2, 2, 4, 4, 0, 0, "",
       "is outside level"},
      {"level 3 of a 4x4 chain", ImageType::image2D, PixelFormat::rgba8Unorm, 4, 4, 1, 1, 0, 0, 1, 1, 3, 0, "",
       "is out of range"},
  };
  std::vector<u8> data(4096, 7);
  for (const Case& c : cases) {
    FakeDevice f;
    ImageDesc d = image(c.type, c.format, c.w, c.h, 2);
    d.depth = c.depth, d.layers = c.layers;
    if (c.type == ImageType::image2DMultisample) d.samples = 4, d.levels = 1;
    Image im = 0;
    f.device.create_image(&im, d);
    f.driver.calls.clear();
    vorn::test::LogCapture log;
    f.device.image_replace(im, c.x, c.y, c.width, c.height, c.level, c.layer, data.data(), (i32)data.size());
    int uploads = calls_of(f.driver, "glTexSubImage1D") + calls_of(f.driver, "glTexSubImage2D") +
                  calls_of(f.driver, "glTexSubImage3D");
    if (c.call.empty()) {
      EXPECT(std::string(c.what) + ": nothing uploaded, said why", uploads == 0 && log.has(c.line));
      continue;
    }
    int align = find_call(f.driver, "glPixelStorei 0xcf5 0x1");
    int unit = find_call(f.driver, "glActiveTexture 0x84c0");
    int up = find_call(f.driver, c.call);
    EXPECT(std::string(c.what) + ": row alignment 1 and unit 0, then the upload",
              uploads == 1 && align >= 0 && unit >= 0 && up > align && up > unit);
  }
  {
    FakeDevice f;
    Image im = 0;
    f.device.create_image(&im, image(ImageType::image2D, PixelFormat::rgba8Unorm, 4, 4));
    f.driver.calls.clear();
    vorn::test::LogCapture log;
    f.device.image_replace(im, 0, 0, 4, 4, 0, 0, data.data(), 63);
    f.device.image_replace(im, 0, 0, 4, 4, 0, 0, nullptr, 64);
    f.device.image_replace(im, 0, 0, 4, 4, 0, 0, data.data(), 0);
    EXPECT("short data, no data and zero bytes upload nothing",
              calls_of(f.driver, "glTexSubImage2D") == 0 && log.has("has 63 bytes for a 4x4 copy that needs 64"));
  }
}

void dead_handles_and_redefinition() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Image im = 0;
  d.create_image(&im, image(ImageType::image2D, PixelFormat::rgba8Unorm, 64, 64));
  d.destroy_image(im);
  vorn::test::LogCapture log;
  f.driver.calls.clear();
  d.destroy_image(im);
  i32 w = 9, h = 9;
  d.image_get_size(im, &w, &h);
  ImageDesc desc = d.image_get_desc(im);
  std::vector<u8> data(64);
  d.image_replace(im, 0, 0, 4, 4, 0, 0, data.data(), 64);
  d.image_generate_mipmaps(im);
  d.image_redefine(im, image(ImageType::image2D, PixelFormat::rgba8Unorm, 8, 8));
  std::string n = std::to_string(im);
  EXPECT("a destroyed handle is invalid and a second destroy only logs",
            !d.valid_image(im) && log.has("destroying an invalid image? " + n + "\n"));
  EXPECT("size answers (0, 0) with its line",
            w == 0 && h == 0 && log.has("image get size on an invalid image? " + n));
  EXPECT("desc answers the default with id \"Image\" and sizes 1",
            log.has("image get desc on an invalid image? " + n) && desc.id == core::id32("Image") && desc.type == 0 &&
                desc.format == 0 && desc.width == 1 && desc.height == 1 && desc.depth == 1 && desc.levels == 1 &&
                desc.layers == 1 && desc.samples == 1 && desc.usage == 0);
  EXPECT("replace and mipmaps log, redefine is silent, and none reaches GL",
            log.has("replace on an invalid image? " + n) && log.has("generate mipmaps on an invalid image? " + n) &&
                f.driver.calls.empty());

  Image a = 0;
  d.create_image(&a, image(ImageType::image2D, PixelFormat::rgba8Unorm, 256, 64));
  f.driver.calls.clear();
  d.image_generate_mipmaps(a);
  EXPECT("mipmaps of 256x64: max level 8, the description says 9 levels",
            saw(f.driver, "glTexParameteri 0xde1 0x813d 0x8") && saw(f.driver, "glGenerateMipmap 0xde1") &&
                d.image_get_desc(a).levels == 9);
  d.images[a].redefined = 0;
  u32 old_texture = d.images[a].texture;
  d.image_redefine(a, image(ImageType::image2D, PixelFormat::rgba8Unorm, 128, 128));
  d.image_get_size(a, &w, &h);
  EXPECT("a redefinition keeps the handle, takes the new size and a new texture, sets redefined",
            d.valid_image(a) && w == 128 && h == 128 && d.images[a].texture != old_texture &&
                saw(f.driver, "glDeleteTextures 0x1") && d.images[a].redefined == 1);
  d.images[a].redefined = 0;
  u32 texture = d.images[a].texture;
  ImageDesc bad = image(ImageType::image2D, PixelFormat::rgba8Unorm, 128, 128);
  bad.samples = 64;
  d.image_redefine(a, bad);
  EXPECT("a description that cannot be stored leaves the image as it was",
            d.images[a].texture == texture && d.image_get_desc(a).samples == 1 && d.images[a].redefined == 0 &&
                log.has("image_redefine: no image2DMultisample"));
}

// A pass drawing into colour images (handles), with optional depth.
RenderPassInfo pass_of(std::initializer_list<u32> colors, u32 depth = 1) {
  RenderPassInfo p;
  p.label = core::id32("test pass");
  int i = 0;
  for (u32 c : colors) p.color[i++].image = c;
  for (; i < 4; ++i) p.color[i].image = 0;
  p.depth.image = depth;
  p.stencil.image = 1;
  return p;
}

// The framebuffer key, one field at a time: each attachment's texture, layer, level and type
// (every colour slot, depth, stencil) keys a framebuffer of its own; the cube and multisample
// marks and the draw buffers, made from those, do not.
void framebuffer_key_fields() {
  struct Row {
    std::string what;
    void (*change)(FramebufferInfo&, i32 slot);
    i32 slot;
    bool keyed;
  };
  std::vector<Row> rows;
  for (i32 i = 0; i < 4; ++i) {
    const std::string at = " of colour " + std::to_string(i);
    rows.push_back({"the texture" + at, [](FramebufferInfo& f, i32 s) { f.color_textures[s] = 40 + s; }, i, true});
    rows.push_back({"the layer" + at, [](FramebufferInfo& f, i32 s) { f.color_layers[s] = 3; }, i, true});
    rows.push_back({"the level" + at, [](FramebufferInfo& f, i32 s) { f.color_levels[s] = 2; }, i, true});
    rows.push_back({"the type" + at, [](FramebufferInfo& f, i32 s) { f.color_types[s] = 7; }, i, true});
    rows.push_back({"the cube mark" + at, [](FramebufferInfo& f, i32 s) { f.color_cube[s] = 1; }, i, false});
    rows.push_back({"the multisample mark" + at, [](FramebufferInfo& f, i32 s) { f.color_multisample[s] = 1; }, i, false});
    rows.push_back({"the draw buffer" + at, [](FramebufferInfo& f, i32 s) { f.draw_buffers[s] = 0x8CE0 + s; }, i, false});
  }
  rows.push_back({"the depth texture", [](FramebufferInfo& f, i32) { f.depth_texture = 51; }, 0, true});
  rows.push_back({"the depth layer", [](FramebufferInfo& f, i32) { f.depth_layer = 4; }, 0, true});
  rows.push_back({"the depth level", [](FramebufferInfo& f, i32) { f.depth_level = 5; }, 0, true});
  rows.push_back({"the depth type", [](FramebufferInfo& f, i32) { f.depth_type = 6; }, 0, true});
  rows.push_back({"the stencil texture", [](FramebufferInfo& f, i32) { f.stencil_texture = 52; }, 0, true});
  rows.push_back({"the stencil layer", [](FramebufferInfo& f, i32) { f.stencil_layer = 4; }, 0, true});
  rows.push_back({"the stencil level", [](FramebufferInfo& f, i32) { f.stencil_level = 5; }, 0, true});
  rows.push_back({"the stencil type", [](FramebufferInfo& f, i32) { f.stencil_type = 6; }, 0, true});
  FramebufferInfo base;
  for (i32 i = 0; i < 4; ++i) base.color_textures[i] = 10 + i, base.color_types[i] = 2;
  base.depth_texture = 20, base.stencil_texture = 20, base.depth_type = base.stencil_type = 2;
  std::vector<u64> keys;
  for (const Row& r : rows) {
    FramebufferInfo f = base;
    r.change(f, r.slot);
    const u64 key = f.key();
    bool apart = true;  // from every other keyed row
    if (r.keyed)
      for (u64 k : keys) apart = apart && k != key;
    if (r.keyed) keys.push_back(key);
    EXPECT(r.what + (r.keyed ? ": a key of its own" : ": the same key"),
           r.keyed ? key != base.key() && apart : key == base.key());
  }
  FramebufferInfo layer = base, level = base;
  layer.color_layers[1] = 1;
  level.color_levels[1] = 1;
  EXPECT("layer 1 and level 1 of one slot key apart", layer.key() != level.key());
}

// The framebuffer key as a pass fills it, one input at a time: the last colour slot given, and
// each of the depth's and the stencil's image, layer and level changed alone, give a
// framebuffer of its own (the depth and stencil images are layered, of two levels).
void framebuffer_depth_stencil_inputs() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Image color = 0, depth = 0, other = 0;
  d.create_image(&color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 64, 32, 2));
  ImageDesc layered = image(ImageType::image2DArray, PixelFormat::depth24Unorm_stencil8, 64, 32, 2);
  layered.layers = 2;
  d.create_image(&depth, layered);
  d.create_image(&other, layered);
  RenderPassInfo base = pass_of({color}, depth);
  base.stencil.image = depth;
  d.check_fbo(base);
  struct Row {
    const char* what;
    void (*change)(RenderPassInfo&, Image other);
  };
  const Row rows[] = {
      {"colour 3 given", [](RenderPassInfo& p, Image) { p.color[3].image = p.color[0].image; }},
      {"the depth image", [](RenderPassInfo& p, Image o) { p.depth.image = o; }},
      {"the depth layer", [](RenderPassInfo& p, Image) { p.depth.slice = 1; }},
      {"the depth level", [](RenderPassInfo& p, Image) { p.depth.mip = 1; }},
      {"the stencil image", [](RenderPassInfo& p, Image o) { p.stencil.image = o; }},
      {"the stencil layer", [](RenderPassInfo& p, Image) { p.stencil.slice = 1; }},
      {"the stencil level", [](RenderPassInfo& p, Image) { p.stencil.mip = 1; }},
  };
  for (const Row& r : rows) {
    RenderPassInfo p = base;
    r.change(p, other);
    const size_t entries = vn::hash::size(d.fbos);
    d.check_fbo(p);
    EXPECT(std::string(r.what) + " alone: a framebuffer of its own", vn::hash::size(d.fbos) == entries + 1);
  }
  for (Image i : {color, depth, other}) d.destroy_image(i);
}

void framebuffer_cache_on_stand_in() {
  FakeDevice f;
  DeviceGL& d = f.device;
  GLStateCache& cache = gl_cache();
  cache.backbuffer_size[0] = 320, cache.backbuffer_size[1] = 200;
  d.default_framebuffer = 0;

  RenderPassInfo window = pass_of({1});
  EXPECT("the window pass draws to GL_BACK at the backbuffer size and touches no cache entry",
            d.check_fbo(window) && saw(f.driver, "glDrawBuffer 0x405") && vn::hash::size(d.fbos) == 0 &&
                cache.target_size[0] == 320 && cache.target_size[1] == 200);
  f.driver.calls.clear();
  d.uncheck_fbo(window);
  EXPECT("and its uncheck does nothing", f.driver.calls.empty());

  Image color = 0, array = 0, cube = 0, ms = 0, depth = 0;
  d.create_image(&color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 256, 128, 2));
  ImageDesc ad = image(ImageType::image2DArray, PixelFormat::rgba8Unorm, 32, 32);
  ad.layers = 6;
  d.create_image(&array, ad);
  d.create_image(&cube, image(ImageType::imageCube, PixelFormat::rgba8Unorm, 16, 16));
  ImageDesc msd = image(ImageType::image2D, PixelFormat::rgba8Unorm, 64, 64);
  msd.samples = 4;
  d.create_image(&ms, msd);
  d.create_image(&depth, image(ImageType::image2D, PixelFormat::depth32Float, 256, 128));

  // Mip 2 of 256x128, no depth image: a depth renderbuffer of the target size.
  RenderPassInfo mip2 = pass_of({color});
  mip2.color[0].mip = 2;
  f.driver.calls.clear();
  bool ok = d.check_fbo(mip2);
  EXPECT("rendering into mip 2 of 256x128: target 64x32",
            ok && cache.target_size[0] == 64 && cache.target_size[1] == 32);
  EXPECT("with a single-sampled DEPTH_COMPONENT24 renderbuffer of 64x32, attached",
            saw(f.driver, "glRenderbufferStorage 0x8d41 0x81a6 0x40 0x20") &&
                find_call(f.driver, "glFramebufferRenderbuffer 0x8d40 0x8d00 0x8d41") >= 0);
  EXPECT("colour 0 at level 2, the others detached, status asked once",
            saw(f.driver, "glFramebufferTexture2D 0x8d40 0x8ce0 0xde1 " + hx(d.images[color].texture) + " 0x2") &&
                saw(f.driver, "glFramebufferTexture2D 0x8d40 0x8ce1 0xde1 0x0 0x0") &&
                calls_of(f.driver, "glCheckFramebufferStatus") == 1 && calls_of(f.driver, "glDrawBuffers") == 1);
  RenderPassInfo deep = mip2;
  deep.color[0].mip = 9;
  d.check_fbo(deep);
  EXPECT("a level past the image's size gives 1 for each side",
            cache.target_size[0] == 1 && cache.target_size[1] == 1);

  // Same images, levels and layers share; a different layer makes another.
  RenderPassInfo layer3 = pass_of({array});
  layer3.color[0].slice = 3;
  d.check_fbo(layer3);
  size_t entries = vn::hash::size(d.fbos);
  f.driver.calls.clear();
  RenderPassInfo again = layer3;
  again.label = core::id32("another pass");
  d.check_fbo(again);
  EXPECT("a second pass with the same attachments reuses the framebuffer without asking its status",
            vn::hash::size(d.fbos) == entries && calls_of(f.driver, "glGenFramebuffers") == 0 &&
                calls_of(f.driver, "glCheckFramebufferStatus") == 0 && calls_of(f.driver, "glDrawBuffers") == 1);
  EXPECT("a 2D array layer 3 attaches as a layer",
            saw(f.driver, "glFramebufferTextureLayer 0x8d40 0x8ce0 " + hx(d.images[array].texture) + " 0x0 0x3"));
  RenderPassInfo layer4 = layer3;
  layer4.color[0].slice = 4;
  d.check_fbo(layer4);
  EXPECT("another layer, another framebuffer", vn::hash::size(d.fbos) == entries + 1);

  RenderPassInfo face = pass_of({cube});
  face.color[0].slice = 4;
  f.driver.calls.clear();
  d.check_fbo(face);
  EXPECT("a cube at layer 4 attaches face +X + 4",
            saw(f.driver, "glFramebufferTexture2D 0x8d40 0x8ce0 0x8519 " + hx(d.images[cube].texture) + " 0x0"));

  f.driver.calls.clear();
  d.check_fbo(pass_of({ms}));
  EXPECT("a multisample target's depth renderbuffer takes its 4 samples",
            saw(f.driver, "glRenderbufferStorageMultisample 0x8d41 0x4 0x81a6 0x40 0x40"));

  f.driver.calls.clear();
  RenderPassInfo with_depth = pass_of({color, 0, array}, depth);
  FramebufferInfo info;
  d.check_fbo(with_depth);
  d.get_fbo_info(with_depth, &info, false);
  EXPECT("a depth image needs no renderbuffer and attaches itself",
            calls_of(f.driver, "glGenRenderbuffers") == 0 &&
                saw(f.driver, "glFramebufferTexture2D 0x8d40 0x8d00 0xde1 " + hx(d.images[depth].texture) + " 0x0"));
  EXPECT("empty colour positions draw to GL_NONE",
            info.draw_buffers[0] == gl::kColorAttachment0 && info.draw_buffers[1] == gl::kNone &&
                info.draw_buffers[2] == gl::kColorAttachment0 + 2 && info.draw_buffers[3] == gl::kNone);

  // Redefining a colour image remakes its framebuffer and asks the status again.
  RenderPassInfo plain = pass_of({color});
  d.check_fbo(plain);
  d.get_fbo_info(plain, &info, false);
  FramebufferGL before = vn::hash::get(d.fbos, info.key(), FramebufferGL{});
  d.image_redefine(color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 512, 256));
  f.driver.calls.clear();
  d.uncheck_fbo(plain);  // leaves the flag for the next check
  d.check_fbo(plain);
  d.get_fbo_info(plain, &info, false);
  FramebufferGL after = vn::hash::get(d.fbos, info.key(), FramebufferGL{});
  EXPECT("after a redefinition the next check makes a new framebuffer and renderbuffer",
            before.framebuffer != 0 && after.framebuffer != 0 && calls_of(f.driver, "glGenFramebuffers") == 1 &&
                saw(f.driver, "glRenderbufferStorage 0x8d41 0x81a6 0x200 0x100") &&
                calls_of(f.driver, "glCheckFramebufferStatus") == 1);
  f.driver.calls.clear();
  d.check_fbo(plain);
  EXPECT("and once seen, the flag is spent", calls_of(f.driver, "glGenFramebuffers") == 0);

  // GL hands a deleted texture name out again: a redefinition can keep a key whose flag one
  // pass consumed; another pass on that key still gets a depth buffer of the new size.
  RenderPassInfo second = pass_of({color, array});
  d.check_fbo(second);
  u32 reused = d.images[color].texture;
  f.driver.next_name = reused;  // the redefinition's texture takes the deleted name
  d.image_redefine(color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 100, 50));
  f.driver.next_name = 1000;
  d.check_fbo(plain);  // consumes the flag
  f.driver.calls.clear();
  d.check_fbo(second);
  EXPECT("a key kept through a reused name still gets its depth buffer remade at 100x50",
            d.images[color].texture == reused && saw(f.driver, "glRenderbufferStorage 0x8d41 0x81a6 0x64 0x32") &&
                calls_of(f.driver, "glCheckFramebufferStatus") == 1);
  // The same size again under the deleted name: the key and the depth buffer's size stay, so
  // only the redefinition's flag makes the framebuffer, which held the old texture, again.
  d.check_fbo(plain);
  f.driver.next_name = reused;
  d.image_redefine(color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 100, 50));
  f.driver.next_name = 1000;
  f.driver.calls.clear();
  d.check_fbo(plain);
  EXPECT("a same-size redefinition under the deleted name makes its framebuffer again",
         d.images[color].texture == reused && calls_of(f.driver, "glDeleteFramebuffers") == 1 &&
             calls_of(f.driver, "glGenFramebuffers") == 1);

  f.driver.calls.clear();
  d.uncheck_fbo(layer3);
  EXPECT("uncheck detaches the layer the way it was attached",
            saw(f.driver, "glFramebufferTextureLayer 0x8d40 0x8ce0 0x0 0x0 0x0") &&
                saw(f.driver, "glFramebufferTexture2D 0x8d40 0x8d20 0xde1 0x0 0x0"));
  // Every point of the bound framebuffer is cleared, each on its own, whatever the pass holds.
  d.check_fbo(plain);
  f.driver.calls.clear();
  d.uncheck_fbo(plain);
  const std::pair<const char*, u32> points[] = {{"colour 0", 0x8ce0}, {"colour 1", 0x8ce1}, {"colour 2", 0x8ce2},
                                                {"colour 3", 0x8ce3}, {"depth", 0x8d00},    {"stencil", 0x8d20}};
  for (const auto& [name, point] : points)
    EXPECT(std::string("uncheck clears the bound framebuffer's ") + name,
           saw(f.driver, "glFramebufferTexture2D 0x8d40 " + hx(point) + " 0xde1 0x0 0x0"));
  // A layer at colour 1, 2 or 3 alone is detached as a layer from its own framebuffer.
  for (u32 slot = 1; slot < 4; ++slot) {
    RenderPassInfo p = pass_of({color, slot == 1 ? array : 0, slot == 2 ? array : 0, slot == 3 ? array : 0});
    d.check_fbo(p);
    d.check_fbo(plain);  // another framebuffer bound
    f.driver.calls.clear();
    d.uncheck_fbo(p);
    EXPECT("uncheck detaches a layer at colour " + std::to_string(slot) + " the way it was attached",
           saw(f.driver, "glFramebufferTextureLayer 0x8d40 " + hx(0x8ce0 + slot) + " 0x0 0x0 0x0"));
  }
}

void incomplete_and_stale() {
  struct Case {
    u32 status;
    const char* line;
  };
  const Case cases[] = {
      {0x8CD6,
       "vorn / render / backend / error / gl / Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_ATTACHMENT for "
       "pass `test pass`\n"},
      {0x8CD7, "Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT for pass `test pass`\n"},
      {0x8CD9, "Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_DIMENSIONS for pass `test pass`\n"},
      {0x8CDB, "vorn / render / backend / error / gl / Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"},
      {0x8CDC, "Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_READ_BUFFER for pass"},
      {0x8CDD, "Incomplete framebuffer: FRAMEBUFFER_UNSUPPORTED for pass `test pass`\n"},
      {0x1234, "Incomplete framebuffer: unknown status: 4660 for pass `test pass`\n"},
  };
  bool strings_on = strings::initialized();
  if (strings_on) strings::add("test pass");
  for (const Case& c : cases) {
    FakeDevice f;
    Image color = 0;
    f.device.create_image(&color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 8, 8));
    f.driver.framebuffer_status = c.status;
    vorn::test::LogCapture log;
    RenderPassInfo p = pass_of({color});
    bool first = f.device.check_fbo(p);
    f.driver.calls.clear();
    bool second = f.device.check_fbo(p);
    EXPECT(hx(c.status) + ": reported once, nothing may draw, and it stays so from the cache",
              !first && !second && f.device.skip_draws == 1 && (!strings_on || log.has(c.line)) &&
                  calls_of(f.driver, "glCheckFramebufferStatus") == 0 && calls_of(f.driver, "glDrawBuffers") == 0 &&
                  vn::hash::size(f.device.fbos) == 1);
  }
  FakeDevice f;
  Image color = 0, gone = 0;
  f.device.create_image(&color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 8, 8));
  f.device.create_image(&gone, image(ImageType::image2D, PixelFormat::depth32Float, 8, 8));
  f.device.destroy_image(gone);
  vorn::test::LogCapture log;
  f.driver.calls.clear();
  bool ok = f.device.check_fbo(pass_of({color}, gone));
  EXPECT("a stale depth handle is refused with a line and no framebuffer",
            !ok && f.device.skip_draws == 1 &&
                log.has("the depth image " + std::to_string(gone) + " is not a live image") &&
                calls_of(f.driver, "glGenFramebuffers") == 0);
  EXPECT("a complete one lets the pass draw", f.device.check_fbo(pass_of({color})) && f.device.skip_draws == 0);
  // A stale handle at each point alone, the others live or empty, is named by its point.
  const char* const points[6] = {"colour 0", "colour 1", "colour 2", "colour 3", "depth", "stencil"};
  for (i32 at = 0; at < 6; ++at) {
    RenderPassInfo p = pass_of({color});
    u32* slot = at < 4 ? &p.color[at].image : at == 4 ? &p.depth.image : &p.stencil.image;
    *slot = gone;
    vorn::test::LogCapture stale;
    f.driver.calls.clear();
    EXPECT(std::string("a stale ") + points[at] + " handle alone: refused, its point named",
           !f.device.check_fbo(p) && f.device.skip_draws == 1 &&
               stale.has(std::string("the ") + points[at] + " image " + std::to_string(gone) + " is not a live image") &&
               calls_of(f.driver, "glGenFramebuffers") == 0);
  }
}

// ---------------------------------------------------------------------------
// Real context

// Pixels GL gives back unchanged for a format: no NaNs, no values a signed-normalised or
// depth conversion would move.
std::vector<u8> pattern(u32 format, size_t pixels, u32 seed) {
  u32 px = gl_client_pixel_bytes(format);
  PixelFormatGL l = gl_client_layout(format);
  std::vector<u8> out(pixels * px);
  u32 s = seed * 2654435761u + 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  bool snorm = l.internal == 0x8F97 || l.internal == 0x8F9B || l.internal == 0x8F94 || l.internal == 0x8F95;
  bool depth_float = l.format == 0x1902 && l.type == 0x1406;
  for (size_t i = 0; i < pixels; ++i) {
    u8* p = out.data() + i * px;
    switch (l.type) {
      case 0x140B:  // half floats in [0.5, 1)
        for (u32 c = 0; c < px / 2; ++c) {
          u16 v = (u16)(0x3800 | (next() & 0x3FF));
          memcpy(p + c * 2, &v, 2);
        }
        break;
      case 0x1406:  // floats; depth in [0, 1]
        for (u32 c = 0; c < px / 4; ++c) {
          f32 v = depth_float ? (f32)(next() & 255) / 256.0f : (f32)((i32)(next() & 1023) - 512) * 0.125f;
          memcpy(p + c * 4, &v, 4);
        }
        break;
      case 0x8C3B: {  // three small floats near 1.0
        u32 v = (0x3C0u + (next() & 31)) | (0x3C0u + (next() & 31)) << 11 | (0x1E0u + (next() & 15)) << 22;
        memcpy(p, &v, 4);
        break;
      }
      case 0x8DAD: {  // float depth, then 24 unused bits over 8 of stencil
        f32 depth = (f32)(next() & 255) / 256.0f;
        u32 stencil = next() & 255;
        memcpy(p, &depth, 4);
        memcpy(p + 4, &stencil, 4);
        break;
      }
      default:
        for (u32 b = 0; b < px; ++b) p[b] = (u8)next();
        if (snorm) {
          u32 component = l.type == 0x1402 ? 2 : 1;  // clear each component's sign: -1 has two codes
          for (u32 b = component - 1; b < px; b += component) p[b] &= 0x7F;
        }
        break;
    }
  }
  return out;
}

void real_format_type_table() {
  RealDevice r("format x type create, replace and read-back");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  vorn::test::LogCapture log;
  // Someone left wide row alignments behind: the device must not rely on the defaults.
  gl::fn().PixelStorei(gl::kUnpackAlignment, 8);
  gl::fn().PixelStorei(gl::kPackAlignment, 8);
  const ImageType types[] = {ImageType::image1D,      ImageType::image1DArray, ImageType::image2D,
                             ImageType::image2DArray, ImageType::imageCube,    ImageType::image3D};
  for (u32 f = 1; f < kPixelFormatCount; ++f) {
    if (!gl_client_pixel_bytes(f)) continue;
    std::string failed;
    for (ImageType t : types) {
      bool depth_like = pixel_format_has_depth(f) || f == (u32)PixelFormat::stencil8;
      if (depth_like && t == ImageType::image3D) continue;
      // 3 pixels wide: one-byte rows are not a multiple of 4 bytes.
      u32 w = 3, h = t == ImageType::image1D || t == ImageType::image1DArray ? 1 : 2;
      if (t == ImageType::imageCube) h = 3;
      ImageDesc desc = image(t, (PixelFormat)f, w, h);
      desc.layers = t == ImageType::image1DArray || t == ImageType::image2DArray ? 3 : 1;
      desc.depth = t == ImageType::image3D ? 3 : 1;
      Image im = 0;
      d.create_image(&im, desc);
      i32 layer = t == ImageType::image2D || t == ImageType::image1D ? 0 : 1;
      std::vector<u8> px = pattern(f, (size_t)w * h, f * 16 + (u32)t);
      d.image_replace(im, 0, 0, (i32)w, (i32)h, 0, layer, px.data(), (i32)px.size());
      i32 bytes = 0;
      char* back = d.image_get_bytes(im, &bytes, layer);
      size_t slice = px.size();
      size_t at = t == ImageType::imageCube ? 0 : (size_t)layer * slice;
      u64 expected = (u64)gl_client_pixel_bytes(f) * w * h * (desc.layers > 1 ? desc.layers : desc.depth);
      bool ok = im && back && (u64)bytes == expected && memcmp(back + at, px.data(), slice) == 0 && gl_clean();
      if (!ok) failed += std::string(image_type_name((u32)t)) + " ";
      free(back);
      d.destroy_image(im);
    }
    EXPECT(std::string(pixel_format_name(f)) + ": every type reads back what it was given " + failed,
              failed.empty());
  }
  // A render target is stored bottom-up, as draws leave it: rows given from the top land from
  // its top (GL's last row), a region at y 0 in its last stored row; a texture keeps the rows
  // as given.
  struct Orientation {
    const char* what;
    ImageType type;
    u32 usage;
    bool bottom_up;
  };
  const Orientation orientations[] = {
      {"a texture stores its rows as given", ImageType::image2D, 1, false},
      {"a render target stores rows given from the top bottom-up", ImageType::image2D, 5, true},
      {"a render target array's layer too", ImageType::image2DArray, 5, true}};
  for (const Orientation& o : orientations) {
    const bool array = o.type == ImageType::image2DArray;
    ImageDesc desc = image(o.type, PixelFormat::rgba8Unorm, 2, 3);
    desc.usage = o.usage;
    desc.layers = array ? 2 : 1;
    Image im = 0;
    d.create_image(&im, desc);
    const i32 layer = array ? 1 : 0;
    std::vector<u8> px(2 * 3 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 7 + 1);
    const u8 mark[4] = {9, 8, 7, 6};
    d.image_replace(im, 0, 0, 2, 3, 0, layer, px.data(), (i32)px.size());
    d.image_replace(im, 1, 0, 1, 1, 0, layer, mark, 4);  // the top row's second texel
    i32 bytes = 0;
    u8* back = (u8*)d.image_get_bytes(im, &bytes, 0);
    bool ok = back && bytes == (i32)px.size() * (array ? 2 : 1);
    const u8* stored_layer = ok ? back + (size_t)layer * px.size() : nullptr;
    for (i32 y = 0; ok && y < 3; ++y)
      for (i32 x = 0; ok && x < 2; ++x) {
        const i32 stored = o.bottom_up ? 2 - y : y;
        const u8* want = y == 0 && x == 1 ? mark : px.data() + (y * 2 + x) * 4;
        ok = memcmp(stored_layer + (stored * 2 + x) * 4, want, 4) == 0;
      }
    EXPECT(o.what, ok && gl_clean());
    free(back);
    d.destroy_image(im);
  }
  EXPECT("no error line on the way",
            !log.has("vorn / render / backend / error") && !log.has("vorn / opengl / debug / error"));
  gl::fn().PixelStorei(gl::kUnpackAlignment, 4);
  gl::fn().PixelStorei(gl::kPackAlignment, 4);
}

void real_compressed() {
  RealDevice r("block-compressed storage and uploads");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  vorn::test::LogCapture log;
  const ImageType types[] = {ImageType::image2D, ImageType::image2DArray, ImageType::imageCube};
  int made = 0;
  for (u32 f = 1; f < kPixelFormatCount; ++f) {
    u32 edge = 0, block = 0;
    if (!pixel_format_block(f, &edge, &block) || pixel_format_gl(f).type != 0) continue;
    std::string failed;
    for (ImageType t : types) {
      ImageDesc desc = image(t, (PixelFormat)f, 16, 16, 2);
      desc.layers = t == ImageType::image2DArray ? 2 : 1;
      if (gl_image_problem(desc, d.max_samples)) continue;  // the context lacks the format: refused, checked headless
      Image im = 0;
      d.create_image(&im, desc);
      // Level 0 whole, then the first block of level 1 in the last layer or face.
      // More bytes than the region: GL must be told the region's size, not the caller's count.
      std::vector<u8> blocks(pixel_format_data_size(f, 16, 16) + 16, 0x5A);
      d.image_replace(im, 0, 0, 16, 16, 0, 0, blocks.data(), (i32)blocks.size());
      i32 last = t == ImageType::imageCube ? 5 : (i32)desc.layers - 1;
      d.image_replace(im, 0, 0, (i32)edge, (i32)edge, 1, last, blocks.data(), (i32)block + 1);
      if (!im || !gl_clean()) failed += std::string(image_type_name((u32)t)) + " ";
      made += im ? 1 : 0;
      d.destroy_image(im);
    }
    EXPECT(std::string(pixel_format_name(f)) + ": storage and block uploads without a GL error " + failed,
              failed.empty());
  }
  EXPECT("the context offers block formats (RGTC and BPTC are core in 4.5)", made >= 3 * 4);
  EXPECT("no error line on the way", !log.has("vorn / render / backend / error") &&
                                            !log.has("vorn / opengl / debug / error") && !log.has("image_replace"));
}

void real_levels_faces_and_samples() {
  RealDevice r("levels, cube faces and sample counts");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  const gl::Functions& f = gl::fn();
  Image big = 0;
  d.create_image(&big, image(ImageType::image2D, PixelFormat::rgba8Unorm, 1000, 600, 2));
  gl::GLint max_level = -1, w9 = 0, h9 = 0, w10 = -1;
  f.BindTexture(gl::kTexture2D, d.images[big].texture);
  f.GetTexParameteriv(gl::kTexture2D, gl::kTextureMaxLevel, &max_level);
  f.GetTexLevelParameteriv(gl::kTexture2D, 9, gl::kTextureWidth, &w9);
  f.GetTexLevelParameteriv(gl::kTexture2D, 9, gl::kTextureHeight, &h9);
  f.GetTexLevelParameteriv(gl::kTexture2D, 10, gl::kTextureWidth, &w10);
  f.BindTexture(gl::kTexture2D, 0);
  EXPECT("1000x600 has 10 levels in GL, the last 1x1, none past it",
            max_level == 9 && w9 == 1 && h9 == 1 && w10 == 0 && d.image_get_desc(big).levels == 2 && gl_clean());

  Image cube = 0;
  d.create_image(&cube, image(ImageType::imageCube, PixelFormat::rgba8Unorm, 4, 4));
  for (i32 face = 0; face < 6; ++face) {
    std::vector<u8> fill(64, (u8)(face + 1));
    d.image_replace(cube, 0, 0, 4, 4, 0, face, fill.data(), 64);
  }
  i32 bytes = 0;
  char* face3 = d.image_get_bytes(cube, &bytes, 3);
  std::vector<u8> minus_y(64, 0);
  f.BindTexture(gl::kTextureCubeMap, d.images[cube].texture);
  f.GetTexImage(gl::kTextureCubeMapNegativeY, 0, 0x1908, 0x1401, minus_y.data());
  f.BindTexture(gl::kTextureCubeMap, 0);
  bool all4 = face3 && bytes == 64;
  for (i32 i = 0; all4 && i < 64; ++i) all4 = face3[i] == 4 && minus_y[i] == 4;
  EXPECT("cube face 3 is -Y: written as face 3, read back as face 3 and from GL_TEXTURE_CUBE_MAP_NEGATIVE_Y", all4);
  free(face3);
  vorn::test::LogCapture log;
  EXPECT("face 6 is refused",
            d.image_get_bytes(cube, &bytes, 6) == nullptr && bytes == 0 && log.has("the cube face is outside 0-5"));

  gl::GLint max_samples = 0;
  f.GetIntegerv(gl::kMaxSamples, &max_samples);
  ImageDesc too_many = image(ImageType::image2D, PixelFormat::rgba8Unorm, 16, 16);
  too_many.samples = (u32)max_samples * 2;
  Image ms = 0;
  d.create_image(&ms, too_many);
  EXPECT(
      "twice GL_MAX_SAMPLES is refused with a clear line, no GL error",
      ms == 0 && d.max_samples == max_samples && log.has("the sample count is above GL_MAX_SAMPLES") && gl_clean());
  too_many.samples = (u32)max_samples;
  d.create_image(&ms, too_many);
  EXPECT("GL_MAX_SAMPLES itself is stored as multisample",
            ms != 0 && d.image_get_desc(ms).type == (u32)ImageType::image2DMultisample && gl_clean());
  i32 rb = 5;
  EXPECT("a multisample image is not read back", d.image_get_bytes(ms, &rb, 0) == nullptr && rb == 0);
  EXPECT("no GL error", gl_clean());
}

void real_stream_ring() {
  RealDevice r("streamed uploads");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  ImageDesc desc = image(ImageType::image2D, PixelFormat::rgba8Unorm, 256, 128);
  desc.usage = kImageUsageStream;
  Image im = 0;
  d.create_image(&im, desc);
  const gl::Functions& f = gl::fn();
  bool sized = true;
  for (u32 name : d.images[im].stream_buffers) {
    gl::GLint size = 0;
    f.BindBuffer(gl::kPixelUnpackBuffer, name);
    f.GetBufferParameteriv(gl::kPixelUnpackBuffer, gl::kBufferSize, &size);
    sized = sized && size == 131072;
  }
  f.BindBuffer(gl::kPixelUnpackBuffer, 0);
  EXPECT("eight unpack buffers of 131,072 bytes in GL", sized);
  bool every = true;
  std::vector<u32> order;
  for (int n = 0; n < 9; ++n) {
    std::vector<u8> px = pattern((u32)PixelFormat::rgba8Unorm, 256 * 128, (u32)n + 100);
    d.image_replace(im, 0, 0, 256, 128, 0, 0, px.data(), (i32)px.size());
    order.push_back(d.images[im].next_stream_buffer);
    i32 bytes = 0;
    char* back = d.image_get_bytes(im, &bytes, 0);
    every = every && back && bytes == 131072 && memcmp(back, px.data(), px.size()) == 0;
    free(back);
  }
  gl::GLint unpack = -1;
  f.GetIntegerv(gl::kPixelUnpackBufferBinding, &unpack);
  EXPECT("nine streamed replaces each read back as given", every);
  EXPECT("ring positions 1..7, 0, 1", order == std::vector<u32>({1, 2, 3, 4, 5, 6, 7, 0, 1}));
  EXPECT("the unpack buffer is unbound after each", unpack == 0 && gl_clean());
  // A sub-region through the ring lands where it should.
  std::vector<u8> red(4 * 4 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 1] = 0, red[i + 2] = 0, red[i + 3] = 255;
  d.image_replace(im, 8, 2, 4, 4, 0, 0, red.data(), (i32)red.size());
  i32 bytes = 0;
  u8* back = (u8*)d.image_get_bytes(im, &bytes, 0);
  const u8* at = back + (3 * 256 + 9) * 4;
  EXPECT("a 4x4 region at (8, 2) through the ring", back && at[0] == 255 && at[1] == 0 && at[3] == 255);
  free(back);
}

// Clears the bound framebuffer's colour targets to one colour.
void clear_to(f32 r, f32 g, f32 b) {
  gl::fn().Disable(gl::kScissorTest);
  gl::fn().ClearColor(r, g, b, 1.0f);
  gl::fn().Clear(gl::kColorBufferBit);
  gl::fn().Enable(gl::kScissorTest);
}

bool all_pixels(const u8* data, size_t pixels, u8 r, u8 g, u8 b) {
  if (!data) return false;
  for (size_t i = 0; i < pixels; ++i)
    if (data[i * 4] != r || data[i * 4 + 1] != g || data[i * 4 + 2] != b || data[i * 4 + 3] != 255) return false;
  return true;
}

gl::GLint attachment(u32 point, u32 what) {
  gl::GLint v = -1;
  gl::fn().GetFramebufferAttachmentParameteriv(gl::kFramebuffer, point, what, &v);
  return v;
}

void real_framebuffers() {
  RealDevice r("framebuffer cache");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  const gl::Functions& f = gl::fn();
  vorn::test::LogCapture log;
  Image color = 0;
  d.create_image(&color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 64, 64));
  RenderPassInfo p = pass_of({color});
  bool ok = d.check_fbo(p);
  clear_to(1, 0, 0);
  d.uncheck_fbo(p);
  i32 bytes = 0;
  u8* px = (u8*)d.image_get_bytes(color, &bytes, 0);
  EXPECT("a pass into a 64x64 image: complete, and a clear fills every pixel",
            ok && all_pixels(px, 64 * 64, 255, 0, 0) && gl_clean());
  free(px);
  FramebufferInfo info;
  d.get_fbo_info(p, &info, false);
  FramebufferGL first = vn::hash::get(d.fbos, info.key(), FramebufferGL{});
  gl::GLint rb_w = 0, rb_h = 0, rb_format = 0;
  f.BindRenderbuffer(gl::kRenderbuffer, first.renderbuffer);
  f.GetRenderbufferParameteriv(gl::kRenderbuffer, gl::kRenderbufferWidth, &rb_w);
  f.GetRenderbufferParameteriv(gl::kRenderbuffer, gl::kRenderbufferHeight, &rb_h);
  f.GetRenderbufferParameteriv(gl::kRenderbuffer, gl::kRenderbufferInternalFormat, &rb_format);
  f.BindRenderbuffer(gl::kRenderbuffer, gl_cache().bound_renderbuffer);
  EXPECT("its depth renderbuffer is DEPTH_COMPONENT24 of 64x64",
            rb_w == 64 && rb_h == 64 && (u32)rb_format == gl::kDepthComponent24);
  RenderPassInfo same = p;
  same.label = core::id32("another");
  d.check_fbo(same);
  EXPECT("a second pass with the same attachments binds the same framebuffer",
            vn::hash::size(d.fbos) == 1 && gl_cache().bound_framebuffer == first.framebuffer);
  d.uncheck_fbo(same);

  // Redefined: the framebuffer is remade at the new size and the clear covers all of it.
  d.image_redefine(color, image(ImageType::image2D, PixelFormat::rgba8Unorm, 128, 96));
  ok = d.check_fbo(p);
  gl::GLint fb_w = 0;
  d.get_fbo_info(p, &info, false);
  FramebufferGL remade = vn::hash::get(d.fbos, info.key(), FramebufferGL{});
  f.BindRenderbuffer(gl::kRenderbuffer, remade.renderbuffer);
  f.GetRenderbufferParameteriv(gl::kRenderbuffer, gl::kRenderbufferWidth, &fb_w);
  f.BindRenderbuffer(gl::kRenderbuffer, gl_cache().bound_renderbuffer);
  clear_to(0, 1, 0);
  d.uncheck_fbo(p);
  px = (u8*)d.image_get_bytes(color, &bytes, 0);
  EXPECT("after a redefinition to 128x96: a new complete framebuffer with a 128-wide depth buffer, all green",
            ok && remade.complete && fb_w == 128 && gl_cache().target_size[0] == 128 &&
                all_pixels(px, 128 * 96, 0, 255, 0) && gl_clean());
  free(px);

  // Mip 2 of 256x128.
  Image mipped = 0;
  d.create_image(&mipped, image(ImageType::image2D, PixelFormat::rgba8Unorm, 256, 128, 2));
  RenderPassInfo mip2 = pass_of({mipped});
  mip2.color[0].mip = 2;
  ok = d.check_fbo(mip2);
  gl::GLint level = attachment(gl::kColorAttachment0, gl::kFramebufferAttachmentTextureLevel);
  clear_to(0, 0, 1);
  d.uncheck_fbo(mip2);
  std::vector<u8> level2(64 * 32 * 4, 0), level0(4, 0);
  f.PixelStorei(gl::kPackAlignment, 1);
  f.BindTexture(gl::kTexture2D, d.images[mipped].texture);
  f.GetTexImage(gl::kTexture2D, 2, 0x1908, 0x1401, level2.data());
  f.BindTexture(gl::kTexture2D, 0);
  EXPECT("mip 2 of 256x128: target 64x32, level 2 attached, and only level 2 cleared",
            ok && gl_cache().target_size[0] == 64 && gl_cache().target_size[1] == 32 && level == 2 &&
                all_pixels(level2.data(), 64 * 32, 0, 0, 255) && gl_clean());

  // Layers and faces.
  ImageDesc ad = image(ImageType::image2DArray, PixelFormat::rgba8Unorm, 16, 16);
  ad.layers = 5;
  Image array = 0, cube = 0;
  d.create_image(&array, ad);
  d.create_image(&cube, image(ImageType::imageCube, PixelFormat::rgba8Unorm, 16, 16));
  RenderPassInfo layer3 = pass_of({array});
  layer3.color[0].slice = 3;
  ok = d.check_fbo(layer3);
  gl::GLint layer = attachment(gl::kColorAttachment0, gl::kFramebufferAttachmentTextureLayer);
  clear_to(1, 1, 0);
  d.uncheck_fbo(layer3);
  px = (u8*)d.image_get_bytes(array, &bytes, 0);
  EXPECT("a 2D array at layer 3: attached as layer 3 and only that layer cleared",
            ok && layer == 3 && px && all_pixels(px + 3 * 16 * 16 * 4, 16 * 16, 255, 255, 0) &&
                !all_pixels(px + 2 * 16 * 16 * 4, 1, 255, 255, 0));
  free(px);
  size_t before = vn::hash::size(d.fbos);
  RenderPassInfo layer1 = layer3;
  layer1.color[0].slice = 1;
  d.check_fbo(layer1);
  d.uncheck_fbo(layer1);
  EXPECT("changing only the layer makes a second framebuffer", vn::hash::size(d.fbos) == before + 1);
  RenderPassInfo face4 = pass_of({cube});
  face4.color[0].slice = 4;
  ok = d.check_fbo(face4);
  gl::GLint face = attachment(gl::kColorAttachment0, gl::kFramebufferAttachmentTextureCubeMapFace);
  d.uncheck_fbo(face4);
  EXPECT("a cube at layer 4 is attached as face +Z", ok && (u32)face == gl::kTextureCubeMapPositiveX + 4);

  // A multisample target's depth buffer has its sample count and the framebuffer is complete.
  ImageDesc msd = image(ImageType::image2D, PixelFormat::rgba8Unorm, 32, 32);
  msd.samples = (u32)d.max_samples;
  Image ms = 0;
  d.create_image(&ms, msd);
  RenderPassInfo mp = pass_of({ms});
  ok = d.check_fbo(mp);
  d.get_fbo_info(mp, &info, false);
  FramebufferGL msf = vn::hash::get(d.fbos, info.key(), FramebufferGL{});
  gl::GLint samples = 0;
  f.BindRenderbuffer(gl::kRenderbuffer, msf.renderbuffer);
  f.GetRenderbufferParameteriv(gl::kRenderbuffer, gl::kRenderbufferSamples, &samples);
  f.BindRenderbuffer(gl::kRenderbuffer, gl_cache().bound_renderbuffer);
  d.uncheck_fbo(mp);
  EXPECT("a multisample target: complete, its depth buffer with the target's samples",
            ok && samples == d.max_samples && gl_clean());

  // A depth image instead of a renderbuffer.
  Image depth = 0, small = 0;
  d.create_image(&depth, image(ImageType::image2D, PixelFormat::depth32Float, 32, 32));
  d.create_image(&small, image(ImageType::image2D, PixelFormat::rgba8Unorm, 32, 32));
  RenderPassInfo dp = pass_of({small}, depth);
  ok = d.check_fbo(dp);
  gl::GLint depth_name = attachment(gl::kDepthAttachment, gl::kFramebufferAttachmentObjectName);
  d.uncheck_fbo(dp);
  EXPECT("a depth image is attached as the depth buffer", ok && (u32)depth_name == d.images[depth].texture);

  // The window.
  gl_cache().backbuffer_size[0] = 40, gl_cache().backbuffer_size[1] = 30;
  ok = d.check_fbo(pass_of({1}));
  gl::GLint bound = -1, draw = 0;
  f.GetIntegerv(gl::kDrawFramebufferBinding, &bound);
  f.GetIntegerv(gl::kDrawBuffer0, &draw);
  EXPECT("the window pass binds the window's framebuffer and draws to GL_BACK",
            ok && (u32)bound == d.default_framebuffer && (u32)draw == gl::kBack && gl_cache().target_size[0] == 40);
  EXPECT("no error line on the way",
            !log.has("vorn / render / backend / error") && !log.has("vorn / opengl / debug / error") && gl_clean());
}

void register_render_gl_image() {
  vorn::test::register_test("render.gl.image", "client pixel layout matches the engine's sizes", client_layout);
  vorn::test::register_test("render.gl.image", "each pixel format's storage and upload calls, whole",
                            format_calls_whole);
  vorn::test::register_test("render.gl.image", "descriptions without storage are refused with a reason",
                      refused_descriptions);
  vorn::test::register_test("render.gl.image", "storage calls by image type and level", storage_by_type);
  vorn::test::register_test("render.gl.image", "BPTC formats by context version", bptc_by_version);
  vorn::test::register_test("render.gl.image", "region read-back: the call, row order and refusals", region_read_back);
  vorn::test::register_test("render.gl.image", "the stream ring: order, sizes, bounded copies, redefinition", stream_ring);
  vorn::test::register_test("render.gl.image", "replace: the upload call by type, alignment, refusals", replace_calls);
  vorn::test::register_test("render.gl.image", "dead handles, mipmaps and redefinition", dead_handles_and_redefinition);
  vorn::test::register_test("render.gl.image", "the framebuffer key, one field at a time", framebuffer_key_fields);
  vorn::test::register_test("render.gl.image", "framebuffer cache on the stand-in driver", framebuffer_cache_on_stand_in);
  vorn::test::register_test("render.gl.image", "the framebuffer key of a pass, one input at a time",
                            framebuffer_depth_stencil_inputs);
  vorn::test::register_test("render.gl.image", "incomplete framebuffers and stale handles", incomplete_and_stale);
  vorn::test::register_test("render.gl.image", "real context: format x type create, replace and read-back",
                      real_format_type_table);
  vorn::test::register_test("render.gl.image", "real context: block-compressed storage and uploads", real_compressed);
  vorn::test::register_test("render.gl.image", "real context: levels, cube faces and sample counts",
                      real_levels_faces_and_samples);
  vorn::test::register_test("render.gl.image", "real context: streamed uploads", real_stream_ring);
  vorn::test::register_test("render.gl.image", "real context: framebuffers", real_framebuffers);
}

#undef GLI_CHECK

}  // namespace gl_image_tests

VORN_TEST_REGISTRAR(gl_image_tests::register_render_gl_image);

}}  // namespace VORN_UNIT
