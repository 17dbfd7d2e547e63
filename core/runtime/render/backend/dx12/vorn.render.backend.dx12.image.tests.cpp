// The Direct3D 12 device's images on vkd3d over Mesa's CPU driver (headless): uploads and
// read-back of every readable format, the subresources uploads address and read-backs read,
// refused descriptions and reads, redefinition and destruction with their descriptor slots,
// the typed-UAV line, and the render suite's "images" case.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12.image");

namespace {

using namespace vorn;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using render::Image;
using render::ImageDesc;
using render::ImageType;
using render::PixelFormat;

// The Vulkan suites' description with usage bits (1 read, 2 storage, 4 render target).
ImageDesc desc_of(PixelFormat f, ImageType t, u32 w, u32 h, u32 levels = 1, u32 layers = 1, u32 usage = 0) {
  ImageDesc d = vk_testing::image_desc(f, t, w, h, levels, layers);
  d.usage = usage;
  return d;
}

Image make(DeviceDX12* d, const ImageDesc& desc) {
  Image img = 0;
  d->create_image(&img, desc);
  return img;
}

using vorn::render::suite::all_equal;
using vorn::render::suite::read_back;

// The first byte of one subresource of a colour image (w x h texels of bpp bytes), copied out
// directly on the upload list: what an upload wrote where.
u8 first_byte(DeviceDX12* d, Image img, u32 subresource, u32 w, u32 h, u32 bpp) {
  return dxt::read_subresource(d, img, subresource, w, h, bpp)[0];
}

// Every format with a byte size: a 4 x 4 image written with a pattern reads the same bytes back
// (depth included; depth with stencil is refused).
void round_trips() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "round trips")) return;
  DeviceDX12* d = run.d;
  for (u32 f = 1; f < render::kPixelFormatCount; ++f) {
    i32 bpp = render::pixel_format_bytes(f);
    if (bpp == 0 || dx12_format_of(f) == DXGI_FORMAT_UNKNOWN) continue;
    std::string n = render::pixel_format_name(f);
    Image img = make(d, desc_of((PixelFormat)f, ImageType::image2D, 4, 4));
    std::vector<u8> px((size_t)(16 * bpp));
    for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 7 + f);
    // Float formats: keep every value an ordinary number (no NaN patterns that a copy may change).
    if (f == (u32)PixelFormat::r11g11b10Float || strstr(n.c_str(), "Float"))
      for (size_t i = 0; i < px.size(); ++i) px[i] &= 0x3F;
    test::LogCapture log(spdlog::level::err);
    d->image_replace(img, 0, 0, 4, 4, 0, 0, px.data(), (i32)px.size());
    std::vector<u8> got = read_back(d, img);
    // Depth with stencil: a copy takes one plane, so there is no packed upload or read-back.
    if (dx12_depth_with_stencil(f))
      EXPECT(n + ": no upload or read-back, their lines",
             got.empty() && log.has("is depth with stencil, which has no packed layout") &&
                 log.has("image_get_bytes: unsupported pixel format"));
    else
      EXPECT(n + ": the bytes written read back", got == px);
    d->destroy_image(img);
  }
  d->retire_now();
}

void subresources() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "subresources")) return;
  DeviceDX12* d = run.d;
  // Slice 2 of level 1 of a 16 x 16 array of 5 levels is subresource 1 + 2 x 5.
  Image array = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::image2DArray, 16, 16, 2, 3));
  // A new image's bytes are whatever its memory held: levels 0 and 1 of every slice get another
  // value first.
  const std::vector<u8> other0(16 * 16 * 4, 0x11), other1(8 * 8 * 4, 0x11);
  for (i32 s = 0; s < 3; ++s) {
    d->image_replace(array, 0, 0, 16, 16, 0, s, other0.data(), (i32)other0.size());
    d->image_replace(array, 0, 0, 8, 8, 1, s, other1.data(), (i32)other1.size());
  }
  std::vector<u8> level1(8 * 8 * 4, 0xA5);
  d->image_replace(array, 0, 0, 8, 8, 1, 2, level1.data(), (i32)level1.size());
  EXPECT("slice 2, level 1 of 5 writes subresource 11 only",
         first_byte(d, array, 11, 8, 8, 4) == 0xA5 && first_byte(d, array, 6, 8, 8, 4) != 0xA5 &&
             first_byte(d, array, 10, 16, 16, 4) != 0xA5);
  for (i32 s = 0; s < 3; ++s) {
    std::vector<u8> px(16 * 16 * 4, (u8)(100 + s));
    d->image_replace(array, 0, 0, 16, 16, 0, s, px.data(), (i32)px.size());
  }
  std::vector<u8> got = read_back(d, array);
  const size_t layer = 16 * 16 * 4;
  EXPECT("a 3-layer array reads back all three layers", got.size() == 3 * layer && all_equal(got, 0, layer, 100) &&
                                                           all_equal(got, layer, layer, 101) &&
                                                           all_equal(got, 2 * layer, layer, 102));

  // A mipped cube: face f at level 0 holds 40 + f, level 1 other values.
  Image cube = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::imageCube, 8, 8, 2));
  for (i32 f = 0; f < 6; ++f) {
    std::vector<u8> px(8 * 8 * 4, (u8)(40 + f)), small(4 * 4 * 4, (u8)(90 + f));
    d->image_replace(cube, 0, 0, 8, 8, 0, f, px.data(), (i32)px.size());
    d->image_replace(cube, 0, 0, 4, 4, 1, f, small.data(), (i32)small.size());
  }
  got = read_back(d, cube, 3);
  EXPECT("face 3 of a mipped cube reads its level 0", got.size() == 256 && all_equal(got, 0, 256, 43));
  got = read_back(d, cube, 5);
  EXPECT("face 5, the last, reads its level 0", got.size() == 256 && all_equal(got, 0, 256, 45));
  {
    test::LogCapture log(spdlog::level::err);
    std::vector<u8> px(8 * 8 * 4, 7);
    d->image_replace(cube, 0, 0, 8, 8, 0, 6, px.data(), (i32)px.size());
    EXPECT("a cube has no face 6 to write: refused with its line", !log.text().empty());
  }

  ImageDesc vd = desc_of(PixelFormat::rgba8Unorm, ImageType::image3D, 4, 4);
  vd.depth = 3;
  Image volume = make(d, vd);
  for (i32 z = 0; z < 3; ++z) {
    std::vector<u8> px(64, (u8)(200 + z));
    d->image_replace(volume, 0, 0, 4, 4, 0, z, px.data(), 64);
  }
  got = read_back(d, volume);
  EXPECT("a 3D image: slice z written at depth z, every slice read back",
         got.size() == 3 * 64 && all_equal(got, 0, 64, 200) && all_equal(got, 64, 64, 201) &&
             all_equal(got, 128, 64, 202));

  Image small = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 3, 2));
  std::vector<u8> px(24);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i + 1);
  d->image_replace(small, 0, 0, 3, 2, 0, 0, px.data(), 24);
  got = read_back(d, small);
  EXPECT("a 3 x 2 rgba8 image gives 24 bytes, rows packed from a pitch of 256", got == px);

  // An 8 x 8 region of a bc1 image: 2 rows of 2 blocks.
  Image bc1 = make(d, desc_of(PixelFormat::bc1_rgba, ImageType::image2D, 16, 16));
  std::vector<u8> blocks(32, 0x11);
  test::LogCapture log(spdlog::level::warn);
  d->image_replace(bc1, 8, 8, 8, 8, 0, 0, blocks.data(), 32);
  EXPECT("a bc1 region upload is accepted", bc1 != 0 && log.text().empty());
  {
    test::LogCapture refused(spdlog::level::err);
    d->image_replace(bc1, 2, 0, 8, 8, 0, 0, blocks.data(), 32);
    d->image_replace(bc1, 0, 0, 6, 8, 0, 0, blocks.data(), 32);
    d->image_replace(bc1, 0, 2, 8, 8, 0, 0, blocks.data(), 32);
    d->image_replace(bc1, 0, 0, 8, 6, 0, 0, blocks.data(), 32);
    EXPECT("bc1 regions off the 4 x 4 blocks are refused, across and down",
           vk_testing::lines_starting(refused.text(), "vorn / render / dx12 / error / image_replace: region") == 4);
  }
  {
    // Regions that end on a level's edge off the blocks are taken: level 2 of a wide 32 x 8
    // (8 x 2: x 4, the full height 2) and of a tall 8 x 32 (2 x 8: y 4, the full width 2).
    Image wide = make(d, desc_of(PixelFormat::bc1_rgba, ImageType::image2D, 32, 8, 3));
    Image tall = make(d, desc_of(PixelFormat::bc1_rgba, ImageType::image2D, 8, 32, 3));
    test::LogCapture quiet(spdlog::level::err);
    d->image_replace(wide, 4, 0, 4, 2, 2, 0, blocks.data(), 8);
    d->image_replace(tall, 0, 4, 2, 4, 2, 0, blocks.data(), 8);
    EXPECT("bc1 regions that end on a mip level's edge are taken, across and down",
           wide != 0 && tall != 0 && quiet.text().empty());
    d->destroy_image(wide);
    d->destroy_image(tall);
  }
  for (Image img : {array, cube, volume, small, bc1}) d->destroy_image(img);
  d->retire_now();
}

void refusals() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "refusals")) return;
  DeviceDX12* d = run.d;
  ImageDesc depth3d = desc_of(PixelFormat::depth32Float, ImageType::image3D, 8, 8);
  depth3d.depth = 4;
  struct Refused {
    const char* what;
    ImageDesc desc;
    const char* line;
  };
  const Refused refused[] = {
      {"stencil8", desc_of(PixelFormat::stencil8, ImageType::image2D, 8, 8),
       "create_image: unsupported pixel format 19 for `Image`"},
      {"astc4x4_rgba", desc_of(PixelFormat::astc4x4_rgba, ImageType::image2D, 8, 8),
       "create_image: unsupported pixel format 32 for `Image`"},
      {"a format outside the table", desc_of((PixelFormat)200, ImageType::image2D, 8, 8),
       "create_image: unsupported pixel format 200"},
      {"width 0", desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 0, 8),
       "create_image: invalid dimensions 0x8 for `Image`"},
      {"height 0", desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 0),
       "create_image: invalid dimensions 8x0 for `Image`"},
      {"a depth image3D", depth3d, "is a 3D image with a depth format"},
      {"70,000 layers", desc_of(PixelFormat::rgba8Unorm, ImageType::image2DArray, 4, 4, 1, 70000),
       "create_image: 70000 layers for `Image` (at most 2048)"},
  };
  for (const Refused& r : refused) {
    test::LogCapture log(spdlog::level::err);
    Image img = make(d, r.desc);
    EXPECT(std::string(r.what) + ": handle 0 and its line", img == 0 && log.has(r.line));
  }

  Image bc7 = make(d, desc_of(PixelFormat::bc7_rgba, ImageType::image2D, 8, 8));
  Image cube = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::imageCube, 4, 4));
  Image stencil = make(d, desc_of(PixelFormat::depth32Float_stencil8, ImageType::image2D, 8, 8));
  ImageDesc msd = desc_of(PixelFormat::rgba8Unorm, ImageType::image2DMultisample, 8, 8, 1, 1, 4);
  msd.samples = 4;
  Image ms = make(d, msd);
  ImageDesc two = desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8);
  two.samples = 2;
  Image ms2 = make(d, two);
  struct Unread {
    const char* what;
    Image image;
    i32 face;
    const char* line;
  };
  const Unread unread[] = {
      {"bc7", bc7, 0, "image_get_bytes: unsupported pixel format"},
      {"depth with stencil", stencil, 0, "image_get_bytes: unsupported pixel format"},
      {"cube face 6", cube, 6, "cube face 6 is outside 0-5"},
      {"cube face -1", cube, -1, "cube face -1 is outside 0-5"},
      {"4 samples", ms, 0, "a multisampled image cannot be read"},
      {"a 2D image of 2 samples", ms2, 0, "a multisampled image cannot be read"},
  };
  for (const Unread& u : unread) {
    test::LogCapture log(spdlog::level::err);
    i32 n = -1;
    char* p = d->image_get_bytes(u.image, &n, u.face);
    EXPECT(std::string(u.what) + ": null, 0 bytes and its line", u.image && !p && n == 0 && log.has(u.line));
    free(p);
  }
  i32 n = -1;
  EXPECT("an unknown handle reads nothing", d->image_get_bytes(12345, &n, 0) == nullptr && n == 0);

  // A description whose level 0 is 16384 x 16384 rgba16Float (2 GiB, past an i32 count): a
  // record that says so over a small resource, refused before anything is copied.
  Image big = make(d, desc_of(PixelFormat::rgba16Float, ImageType::image2D, 4, 4));
  d->image_record(big)->desc.width = d->image_record(big)->desc.height = 16384;
  {
    test::LogCapture log(spdlog::level::err);
    char* p = d->image_get_bytes(big, &n, 0);
    EXPECT("16384 x 16384 rgba16Float: null and the size line",
           !p && n == 0 && log.has("image_get_bytes: 2147483648 bytes do not fit one read"));
    free(p);
  }
  d->image_record(big)->desc.width = d->image_record(big)->desc.height = 4;
  for (Image img : {bc7, cube, stencil, ms, ms2, big}) d->destroy_image(img);
  d->retire_now();
}

// The views an image's shaders read, by type and layers: the dimension and, where the type has
// them, the layers (a cube array's cubes) and levels the view spans.
void views_by_type() {
  struct Row {
    const char* what;
    ImageType type;
    u32 layers, samples;
    D3D12_SRV_DIMENSION srv;
    u32 span;  // layers, or cubes of a cube array
    D3D12_UAV_DIMENSION uav;
    u32 uav_span;  // layers (a cube's six faces), or a 3D image's slices: -1 for every one
  };
  constexpr u32 kEvery = (u32)-1;
  const Row rows[] = {
      {"a 1D image", ImageType::image1D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE1D, 1, D3D12_UAV_DIMENSION_TEXTURE1D, 1},
      {"a 1D array of one layer", ImageType::image1DArray, 1, 1, D3D12_SRV_DIMENSION_TEXTURE1D, 1,
       D3D12_UAV_DIMENSION_TEXTURE1D, 1},
      {"a 1D array of 2", ImageType::image1DArray, 2, 1, D3D12_SRV_DIMENSION_TEXTURE1DARRAY, 2,
       D3D12_UAV_DIMENSION_TEXTURE1DARRAY, 2},
      {"a 2D image", ImageType::image2D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE2D, 1, D3D12_UAV_DIMENSION_TEXTURE2D, 1},
      {"a 2D array of one layer", ImageType::image2DArray, 1, 1, D3D12_SRV_DIMENSION_TEXTURE2D, 1,
       D3D12_UAV_DIMENSION_TEXTURE2D, 1},
      {"a 2D array of 2", ImageType::image2DArray, 2, 1, D3D12_SRV_DIMENSION_TEXTURE2DARRAY, 2,
       D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 2},
      {"a 2D array of 3", ImageType::image2DArray, 3, 1, D3D12_SRV_DIMENSION_TEXTURE2DARRAY, 3,
       D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 3},
      {"a cube", ImageType::imageCube, 1, 1, D3D12_SRV_DIMENSION_TEXTURECUBE, 1, D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 6},
      {"a cube array of one cube", ImageType::imageCubeArray, 6, 1, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY, 1,
       D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 6},
      {"a cube array of 5 cubes", ImageType::imageCubeArray, 30, 1, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY, 5,
       D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 30},
      {"a cube array of 8 layers, not whole cubes", ImageType::imageCubeArray, 8, 1,
       D3D12_SRV_DIMENSION_TEXTURE2DARRAY, 8, D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 8},
      {"a 2D image of 4 samples", ImageType::image2D, 1, 4, D3D12_SRV_DIMENSION_TEXTURE2DMS, 1,
       D3D12_UAV_DIMENSION_TEXTURE2D, 1},
      {"a 3D image of 4 slices", ImageType::image3D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE3D, 1,
       D3D12_UAV_DIMENSION_TEXTURE3D, kEvery},
  };
  for (const Row& row : rows) {
    // Mipped: the five levels of 16 x 16 (a multisampled view has none).
    ImageDesc desc = desc_of(PixelFormat::rgba8Unorm, row.type, 16, 16, 2, row.layers);
    desc.samples = row.samples;
    desc.depth = row.type == ImageType::image3D ? 4 : 1;
    const D3D12_SHADER_RESOURCE_VIEW_DESC sv = dx12_shader_view(desc, DXGI_FORMAT_R8G8B8A8_UNORM);
    const D3D12_UNORDERED_ACCESS_VIEW_DESC uv = dx12_storage_view(desc, DXGI_FORMAT_R8G8B8A8_UNORM);
    const u32 levels = row.samples > 1 ? 0 : 5;
    u32 srv_span = 1, srv_levels = 0, uav_span = 1;
    switch (sv.ViewDimension) {
      case D3D12_SRV_DIMENSION_TEXTURE1D: srv_levels = sv.Texture1D.MipLevels; break;
      case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
        srv_levels = sv.Texture1DArray.MipLevels, srv_span = sv.Texture1DArray.ArraySize;
        break;
      case D3D12_SRV_DIMENSION_TEXTURE2D: srv_levels = sv.Texture2D.MipLevels; break;
      case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
        srv_levels = sv.Texture2DArray.MipLevels, srv_span = sv.Texture2DArray.ArraySize;
        break;
      case D3D12_SRV_DIMENSION_TEXTURECUBE: srv_levels = sv.TextureCube.MipLevels; break;
      case D3D12_SRV_DIMENSION_TEXTURE3D: srv_levels = sv.Texture3D.MipLevels; break;
      case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
        srv_levels = sv.TextureCubeArray.MipLevels, srv_span = sv.TextureCubeArray.NumCubes;
        break;
      default: break;
    }
    if (uv.ViewDimension == D3D12_UAV_DIMENSION_TEXTURE1DARRAY) uav_span = uv.Texture1DArray.ArraySize;
    if (uv.ViewDimension == D3D12_UAV_DIMENSION_TEXTURE2DARRAY) uav_span = uv.Texture2DArray.ArraySize;
    if (uv.ViewDimension == D3D12_UAV_DIMENSION_TEXTURE3D) uav_span = uv.Texture3D.WSize;
    EXPECT(std::string(row.what) + ": its shader view's dimension, layers and levels",
           sv.ViewDimension == row.srv && srv_span == row.span && srv_levels == levels &&
               sv.Format == DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT(std::string(row.what) + ": its storage view's dimension and layers",
           uv.ViewDimension == row.uav && uav_span == row.uav_span && uv.Format == DXGI_FORMAT_R8G8B8A8_UNORM);
  }
}

// The 8-byte blocks of level `level` of a bc1 image (w x h texels at that level), row after row:
// read_texture copies rows of w x bpp bytes, so a level read as (blocks across x 4) texels of 2
// bytes gives a row of blocks in each of its first rows.
std::vector<u8> bc1_blocks(DeviceDX12* d, Image img, u32 level, u32 w, u32 h) {
  const u32 across = (w + 3) / 4, down = (h + 3) / 4;
  ImageDX12* r = d->image_record(img);
  std::vector<u8> out = dxt::read_texture(d, r->resource, r->state, DXGI_FORMAT_BC1_UNORM, level, across * 4,
                                          down * 4, 2);
  out.resize((size_t)across * down * 8);
  return out;
}

// How regions lie in an upload buffer: rows of 4 x 4 blocks (8 bytes in bc1, 16 in bc7) with a
// footprint of whole blocks, rows of texels otherwise, nothing for a format without a size.
void region_layouts() {
  struct Row {
    const char* what;
    PixelFormat format;
    i32 width, height;
    RegionLayoutDX12 want;
  };
  const Row rows[] = {
      {"bc1 4 x 4", PixelFormat::bc1_rgba, 4, 4, {8, 1, 4, 4}},
      {"bc1 16 x 8", PixelFormat::bc1_rgba, 16, 8, {32, 2, 16, 8}},
      {"bc1 1 x 1 (a last level)", PixelFormat::bc1_rgba, 1, 1, {8, 1, 4, 4}},
      {"bc1 13 x 5 (to a level's edge)", PixelFormat::bc1_rgba, 13, 5, {32, 2, 16, 8}},
      {"bc7 20 x 16", PixelFormat::bc7_rgba, 20, 16, {80, 4, 20, 16}},
      {"rgba8 3 x 2", PixelFormat::rgba8Unorm, 3, 2, {12, 2, 3, 2}},
      {"no format", PixelFormat::invalid, 4, 4, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const RegionLayoutDX12 got = dx12_region_layout((u32)row.format, row.width, row.height);
    EXPECT(std::string(row.what) + ": " + std::to_string(got.row) + " bytes x " + std::to_string(got.rows) +
               " rows, footprint " + std::to_string(got.width) + " x " + std::to_string(got.height),
           got.row == row.want.row && got.rows == row.want.rows && got.width == row.want.width &&
               got.height == row.want.height);
  }
}

// Regions of bc1 images uploaded and read back block by block: the level filled with one value a
// block, then the region with others; every block of the region holds its own, the rest theirs.
void block_regions() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "block-compressed regions")) return;
  DeviceDX12* d = run.d;
  struct Row {
    const char* what;
    u32 width, height, levels, level;
    i32 x, y, w, h;
  };
  const Row rows[] = {
      {"the block at (4, 4) of 32 x 16", 32, 16, 1, 0, 4, 4, 4, 4},
      {"a whole level of 8 x 4 blocks", 32, 16, 1, 0, 0, 0, 32, 16},
      {"2 x 2 blocks at (8, 4) of 32 x 16", 32, 16, 1, 0, 8, 4, 8, 8},
      {"the 1 x 1 level 4 of 16 x 16", 16, 16, 5, 4, 0, 0, 1, 1},
      {"2 x 2 texels ending on the edge of the 6 x 6 level 2 of 24 x 24", 24, 24, 3, 2, 4, 4, 2, 2},
  };
  for (const Row& row : rows) {
    Image img = make(d, desc_of(PixelFormat::bc1_rgba, ImageType::image2D, row.width, row.height, row.levels));
    const u32 lw = std::max(1u, row.width >> row.level), lh = std::max(1u, row.height >> row.level);
    const u32 across = (lw + 3) / 4, down = (lh + 3) / 4;
    const u32 rx = (u32)row.x / 4, ry = (u32)row.y / 4, rw = ((u32)row.w + 3) / 4, rh = ((u32)row.h + 3) / 4;
    auto blocks = [](u32 n_across, u32 n_down, u8 base) {
      std::vector<u8> b((size_t)n_across * n_down * 8);
      for (size_t i = 0; i < b.size(); ++i) b[i] = (u8)(base + i / 8 * 3 + i % 8);
      return b;
    };
    const std::vector<u8> level = blocks(across, down, 1), region = blocks(rw, rh, 128);
    d->image_replace(img, 0, 0, (i32)lw, (i32)lh, (i32)row.level, 0, level.data(), (i32)level.size());
    d->image_replace(img, row.x, row.y, row.w, row.h, (i32)row.level, 0, region.data(), (i32)region.size());
    std::vector<u8> want = level;
    for (u32 by = 0; by < rh; ++by)
      memcpy(&want[((size_t)(ry + by) * across + rx) * 8], &region[(size_t)by * rw * 8], (size_t)rw * 8);
    EXPECT(std::string(row.what) + ": each block holds what was written there",
           img && bc1_blocks(d, img, row.level, lw, lh) == want);
    d->destroy_image(img);
  }
  d->retire_now();
}

void redefine_and_destroy() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "redefine and destroy")) return;
  DeviceDX12* d = run.d;
  auto rtvs = [d] { return dxt::live_slots(d->rtv_heap_used, d->rtv_free); };
  auto dsvs = [d] { return dxt::live_slots(d->dsv_heap_used, d->dsv_free); };
  auto srvs = [d] { return dxt::live_slots(d->srv_heap_used, d->srv_free); };
  const i32 rtv0 = rtvs(), dsv0 = dsvs(), srv0 = srvs();
  Image img = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64, 1, 1, 4));
  ImageDX12 before = *d->image_record(img);
  EXPECT("a 64 x 64 rgba8 target: an RTV, an SRV and a UAV",
         rtvs() == rtv0 + 1 && dsvs() == dsv0 && srvs() == srv0 + 2 && before.uav_slot != kNoSlot);
  d->image_redefine(img, desc_of(PixelFormat::depth32Float, ImageType::image2D, 32, 32));
  ImageDX12* r = d->image_record(img);
  EXPECT("redefined as 32 x 32 depth32Float: a DSV, the same SRV slot, no RTV or UAV",
         r && r->resource && r->is_depth && r->dsv_slot != kNoSlot && r->rtv_slot == kNoSlot &&
             r->uav_slot == kNoSlot && r->srv_slot == before.srv_slot && r->desc.width == 32);
  d->retire_now();
  EXPECT("after the frame: no live RTV slot and one DSV slot",
         rtvs() == rtv0 && dsvs() == dsv0 + 1 && srvs() == srv0 + 1);

  // And back: the DSV goes, an RTV comes.
  d->image_redefine(img, desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 16, 16, 1, 1, 4));
  d->retire_now();
  EXPECT("redefined as a colour target again: one RTV, no DSV", rtvs() == rtv0 + 1 && dsvs() == dsv0);

  // A refused description leaves no resource and the old description.
  d->image_redefine(img, desc_of(PixelFormat::stencil8, ImageType::image2D, 16, 16));
  EXPECT("a refused redefinition: no resource, the old description",
         d->image_record(img)->resource == nullptr && d->image_get_desc(img).format == (u32)PixelFormat::rgba8Unorm);
  d->image_redefine(img, desc_of(PixelFormat::depth16Unorm, ImageType::image2D, 8, 8));

  d->destroy_image(img);
  d->destroy_image(img);
  EXPECT("destroy_image keeps the handle valid until its frame's releases ran", d->valid_image(img));
  d->retire_now();
  EXPECT("then the handle and every slot are gone",
         !d->valid_image(img) && rtvs() == rtv0 && dsvs() == dsv0 && srvs() == srv0);
  EXPECT("an invalid handle: size 0 x 0 and the default description",
         d->image_get_desc(img).id == core::id32("Image") && d->image_get_desc(img).format == 0);
}

void typed_uav_line() {
  test::LogCapture log(spdlog::level::warn);
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "the typed-UAV line")) return;
  DeviceDX12* d = run.d;
  Image a = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8, 1, 1, 2));
  Image b = make(d, desc_of(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8, 1, 1, 2));
  EXPECT("two rgba8 storage images", a && b);
  EXPECT("the typed-UAV warn line once",
         vk_testing::lines_starting(log.text(), "vorn / render / dx12 / warn / image `Image` pixel format 1 does not "
                                                "support UAV typed load/store (load=false, store=false)") == 1);
  d->destroy_image(a);
  d->destroy_image(b);
}

void render_suite_images() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "the render suite's images")) return;
  DeviceDX12* d = run.d;
  render::suite::images_case(d, [d] { d->retire_now(); });
}

// Every pixel format alone: an image2D 6e x 5e (e the block edge, 1 for plain formats) whose
// resource description is compared whole (depth formats are typeless resources), then an upload
// of its region at (e, 2e), 4e x 3e: the texels read back in place where the format has a byte
// size and one plane. Formats without a DXGI format are refused with their line.
void formats_whole() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "every pixel format's resource and upload")) return;
  DeviceDX12* d = run.d;
  struct Row {
    PixelFormat format;
    DXGI_FORMAT resource;  // UNKNOWN: refused
    u32 edge;
  };
  const Row rows[] = {
      {PixelFormat::rgba8Unorm, DXGI_FORMAT_R8G8B8A8_UNORM, 1},
      {PixelFormat::rgba8Unorm_srgb, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 1},
      {PixelFormat::rgba8Snorm, DXGI_FORMAT_R8G8B8A8_SNORM, 1},
      {PixelFormat::rgba8Uint, DXGI_FORMAT_R8G8B8A8_UINT, 1},
      {PixelFormat::rgba8Sint, DXGI_FORMAT_R8G8B8A8_SINT, 1},
      {PixelFormat::rgba16Unorm, DXGI_FORMAT_R16G16B16A16_UNORM, 1},
      {PixelFormat::rgba16Snorm, DXGI_FORMAT_R16G16B16A16_SNORM, 1},
      {PixelFormat::rgba16Uint, DXGI_FORMAT_R16G16B16A16_UINT, 1},
      {PixelFormat::rgba16Sint, DXGI_FORMAT_R16G16B16A16_SINT, 1},
      {PixelFormat::rgba16Float, DXGI_FORMAT_R16G16B16A16_FLOAT, 1},
      {PixelFormat::rgba32Uint, DXGI_FORMAT_R32G32B32A32_UINT, 1},
      {PixelFormat::rgba32Sint, DXGI_FORMAT_R32G32B32A32_SINT, 1},
      {PixelFormat::rgba32Float, DXGI_FORMAT_R32G32B32A32_FLOAT, 1},
      {PixelFormat::r11g11b10Float, DXGI_FORMAT_R11G11B10_FLOAT, 1},
      {PixelFormat::bgra8Unorm, DXGI_FORMAT_B8G8R8A8_UNORM, 1},
      {PixelFormat::bgra8Unorm_srgb, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 1},
      {PixelFormat::depth16Unorm, DXGI_FORMAT_R16_TYPELESS, 1},
      {PixelFormat::depth32Float, DXGI_FORMAT_R32_TYPELESS, 1},
      {PixelFormat::stencil8, DXGI_FORMAT_UNKNOWN, 1},
      {PixelFormat::depth24Unorm_stencil8, DXGI_FORMAT_R24G8_TYPELESS, 1},
      {PixelFormat::depth32Float_stencil8, DXGI_FORMAT_R32G8X24_TYPELESS, 1},
      {PixelFormat::bc1_rgba, DXGI_FORMAT_BC1_UNORM, 4},
      {PixelFormat::bc1_rgba_srgb, DXGI_FORMAT_BC1_UNORM_SRGB, 4},
      {PixelFormat::bc3_rgba, DXGI_FORMAT_BC3_UNORM, 4},
      {PixelFormat::bc3_rgba_srgb, DXGI_FORMAT_BC3_UNORM_SRGB, 4},
      {PixelFormat::bc4_r, DXGI_FORMAT_BC4_UNORM, 4},
      {PixelFormat::bc5_rg, DXGI_FORMAT_BC5_UNORM, 4},
      {PixelFormat::bc6h_uf16, DXGI_FORMAT_BC6H_UF16, 4},
      {PixelFormat::bc6h_sf16, DXGI_FORMAT_BC6H_SF16, 4},
      {PixelFormat::bc7_rgba, DXGI_FORMAT_BC7_UNORM, 4},
      {PixelFormat::bc7_rgba_srgb, DXGI_FORMAT_BC7_UNORM_SRGB, 4},
      {PixelFormat::astc4x4_rgba, DXGI_FORMAT_UNKNOWN, 4},
      {PixelFormat::astc4x4_rgba_srgb, DXGI_FORMAT_UNKNOWN, 4},
      {PixelFormat::astc6x6_rgba, DXGI_FORMAT_UNKNOWN, 6},
      {PixelFormat::astc8x8_rgba, DXGI_FORMAT_UNKNOWN, 8},
      {PixelFormat::astc4x4_hdr, DXGI_FORMAT_UNKNOWN, 4},
      {PixelFormat::r8Unorm, DXGI_FORMAT_R8_UNORM, 1},
      {PixelFormat::r8Snorm, DXGI_FORMAT_R8_SNORM, 1},
      {PixelFormat::r8Uint, DXGI_FORMAT_R8_UINT, 1},
      {PixelFormat::r8Sint, DXGI_FORMAT_R8_SINT, 1},
      {PixelFormat::rg8Unorm, DXGI_FORMAT_R8G8_UNORM, 1},
      {PixelFormat::rg8Snorm, DXGI_FORMAT_R8G8_SNORM, 1},
      {PixelFormat::rg8Uint, DXGI_FORMAT_R8G8_UINT, 1},
      {PixelFormat::rg8Sint, DXGI_FORMAT_R8G8_SINT, 1},
      {PixelFormat::r16Uint, DXGI_FORMAT_R16_UINT, 1},
      {PixelFormat::r16Sint, DXGI_FORMAT_R16_SINT, 1},
      {PixelFormat::r16Float, DXGI_FORMAT_R16_FLOAT, 1},
      {PixelFormat::rg16Uint, DXGI_FORMAT_R16G16_UINT, 1},
      {PixelFormat::rg16Sint, DXGI_FORMAT_R16G16_SINT, 1},
      {PixelFormat::rg16Float, DXGI_FORMAT_R16G16_FLOAT, 1},
      {PixelFormat::r32Uint, DXGI_FORMAT_R32_UINT, 1},
      {PixelFormat::r32Sint, DXGI_FORMAT_R32_SINT, 1},
      {PixelFormat::r32Float, DXGI_FORMAT_R32_FLOAT, 1},
      {PixelFormat::rg32Uint, DXGI_FORMAT_R32G32_UINT, 1},
      {PixelFormat::rg32Sint, DXGI_FORMAT_R32G32_SINT, 1},
      {PixelFormat::rg32Float, DXGI_FORMAT_R32G32_FLOAT, 1},
  };
  EXPECT("a row for every pixel format", std::size(rows) == render::kPixelFormatCount - 1);
  std::vector<u8> data(16 * 30 * 64);
  for (const Row& r : rows) {
    const std::string n = render::pixel_format_name((u32)r.format);
    const u32 e = r.edge;
    test::LogCapture log(spdlog::level::err);
    Image img = make(d, desc_of(r.format, ImageType::image2D, 6 * e, 5 * e));
    if (r.resource == DXGI_FORMAT_UNKNOWN) {
      EXPECT(n + ": refused with its line", img == 0 && log.has("create_image: unsupported pixel format"));
      continue;
    }
    ImageDX12* rec = d->image_record(img);
    D3D12_RESOURCE_DESC rd{};
    if (rec && rec->resource) rd = rec->resource->GetDesc();
    EXPECT(n + ": the resource description",
           rec && rd.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D && rd.Width == 6 * e && rd.Height == 5 * e &&
               rd.DepthOrArraySize == 1 && rd.MipLevels == 1 && rd.Format == r.resource && rd.SampleDesc.Count == 1);
    const i32 bpp = render::pixel_format_bytes((u32)r.format);
    const bool planes =
        r.format == PixelFormat::depth24Unorm_stencil8 || r.format == PixelFormat::depth32Float_stencil8;
    const i32 bytes = (i32)render::pixel_format_data_size((u32)r.format, (i32)(4 * e), (i32)(3 * e));
    // Bytes kept ordinary numbers for the float formats, and depths within 0 to 1.
    for (i32 i = 0; i < bytes; ++i) data[(size_t)i] = (u8)((i * 7 + 3) & 0x3F);
    d->image_replace(img, (i32)e, (i32)(2 * e), (i32)(4 * e), (i32)(3 * e), 0, 0, data.data(), bytes);
    if (bpp > 0 && !planes) {
      const std::vector<u8> got = read_back(d, img);
      bool landed = got.size() == (size_t)(30 * bpp);
      for (i32 t = 0; landed && t < 12; ++t)
        landed = memcmp(got.data() + ((2 + t / 4) * 6 + 1 + t % 4) * bpp, data.data() + t * bpp, (size_t)bpp) == 0;
      EXPECT(n + ": the region's texels land in place", landed);
    }
    // Depth with stencil has two planes and no packed upload: refused with its line.
    if (planes)
      EXPECT(n + ": the upload refused with its line",
             log.count("error") == 1 && log.has("is depth with stencil, which has no packed layout"));
    else
      EXPECT(n + ": no error line", !log.has("error"));
    d->destroy_image(img);
  }
  d->retire_now();
}

void register_dx12_image() {
  test::register_test("render.dx12.image", "round trips of every format with a byte size", round_trips);
  test::register_test("render.dx12.image", "each pixel format's resource and upload, whole", formats_whole);
  test::register_test("render.dx12.image", "subresources of uploads and read-backs", subresources);
  test::register_test("render.dx12.image", "refused descriptions and reads", refusals);
  test::register_test("render.dx12.image", "redefinition, destruction and their slots", redefine_and_destroy);
  test::register_test("render.dx12.image", "block-compressed regions read back", block_regions);
  test::register_test("render.dx12.image", "how regions lie in an upload buffer", region_layouts);
  test::register_test("render.dx12.image", "shader and storage views by image type", views_by_type);
  test::register_test("render.dx12.image", "the typed-UAV line", typed_uav_line);
  test::register_test("render.dx12.image", "images", render_suite_images);
}

}  // namespace

VORN_TEST_REGISTRAR(register_dx12_image);

}}  // namespace VORN_UNIT
