// Uploads and read-back of the Vulkan device's images on Mesa's CPU device (headless): what
// comes back of 2D images, arrays, cube faces and 3D slices, refused reads, regions of a layer
// read back, and the upload ring's waits for its slots and its byte budget.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.vk.loader.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.image");

namespace {

using namespace vorn;
using render::Image;
using render::ImageType;
using render::PixelFormat;
using render::backend::DeviceVK;
namespace vkmem = render::backend::vkmem;
namespace vkt = vorn::render::backend::vk_testing;

using vorn::render::suite::all_equal;
using vorn::render::suite::read_back;

// Fills one whole slice of level 0 with one byte value.
void fill_slice(DeviceVK* d, Image img, i32 w, i32 h, i32 slice, u8 value) {
  std::vector<u8> px((size_t)(w * h * 4), value);
  d->image_replace(img, 0, 0, w, h, 0, slice, px.data(), (i32)px.size());
}

void uploads_and_read_back() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "uploads and read-back")) return;
  DeviceVK* d = h.d;
  i32 before = h.vulkan.layer_messages();

  Image flat = 0;
  d->create_image(&flat, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 2));
  fill_slice(d, flat, 4, 2, 0, 0x5A);
  std::vector<u8> got = read_back(d, flat);
  EXPECT("rgba8Unorm 4 x 2 reads back 32 equal bytes", got.size() == 32 && all_equal(got, 0, 32, 0x5A));
  const u8 corner[4] = {1, 2, 3, 4};
  d->image_replace(flat, 3, 1, 1, 1, 0, 0, corner, 4);
  got = read_back(d, flat);
  EXPECT("a one-pixel region lands at its place", got.size() == 32 && memcmp(got.data() + 28, corner, 4) == 0 &&
                                                      all_equal(got, 0, 28, 0x5A));

  // An array with a mip chain: every layer comes back; a slice replace touches its layer only.
  Image array = 0;
  d->create_image(&array, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 16, 8, 2, 4));
  for (i32 s = 0; s < 4; ++s) fill_slice(d, array, 16, 8, s, (u8)(10 + s));
  std::vector<u8> level2(4 * 2 * 4, 0x77);
  test::LogCapture quiet(spdlog::level::warn);
  d->image_replace(array, 0, 0, 4, 2, 2, 3, level2.data(), (i32)level2.size());
  EXPECT("level 2, slice 3 of an array is accepted", quiet.text().empty());
  fill_slice(d, array, 16, 8, 3, 0x99);
  got = read_back(d, array);
  const size_t layer = 16 * 8 * 4;
  EXPECT("an array reads back every layer", got.size() == 4 * layer && all_equal(got, 0, layer, 10) &&
                                               all_equal(got, layer, layer, 11) && all_equal(got, 2 * layer, layer, 12) &&
                                               all_equal(got, 3 * layer, layer, 0x99));

  Image three = 0;
  d->create_image(&three, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 8, 8, 1, 3));
  for (i32 s = 0; s < 3; ++s) fill_slice(d, three, 8, 8, s, (u8)(100 + s));
  got = read_back(d, three);
  EXPECT("a 3-layer array reads back all three layers", got.size() == 3 * 256 && all_equal(got, 0, 256, 100) &&
                                                           all_equal(got, 256, 256, 101) && all_equal(got, 512, 256, 102));

  Image cube = 0;
  d->create_image(&cube, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::imageCube, 8, 8));
  for (i32 f = 0; f < 6; ++f) fill_slice(d, cube, 8, 8, f, (u8)(40 + f));
  for (i32 f = 0; f < 6; ++f) {
    got = read_back(d, cube, f);
    EXPECT("cube face " + std::to_string(f) + " reads back that face",
           got.size() == 256 && all_equal(got, 0, 256, (u8)(40 + f)));
  }
  {
    test::LogCapture refused(spdlog::level::warn);
    fill_slice(d, cube, 8, 8, 6, 0x66);
    EXPECT("an upload to face 6 is refused with its line",
           refused.has("level 0 slice 6 is out of range, image has 1 levels 6 layers"));
  }

  render::ImageDesc volume_desc = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image3D, 4, 4);
  volume_desc.depth = 3;
  Image volume = 0;
  d->create_image(&volume, volume_desc);
  for (i32 z = 0; z < 3; ++z) fill_slice(d, volume, 4, 4, z, (u8)(200 + z));
  got = read_back(d, volume);
  EXPECT("a 3D image reads back every slice, addressed as depth", got.size() == 3 * 64 && all_equal(got, 0, 64, 200) &&
                                                                     all_equal(got, 64, 64, 201) &&
                                                                     all_equal(got, 128, 64, 202));
  EXPECT("no message from the layers", h.vulkan.layer_messages() == before);
  if (h.vulkan.layer_messages() != before) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());

  // Refused reads and uploads: a line each, null and nothing written.
  Image bc1 = 0, depth = 0;
  d->create_image(&bc1, vkt::image_desc(PixelFormat::bc1_rgba, ImageType::image2D, 16, 16));
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2D, 16, 16));
  struct Refusal {
    const char* what;
    Image image;
    i32 face;
    const char* line;
  };
  const Refusal refusals[] = {
      {"cube face 6", cube, 6, "cube face 6 is outside 0-5"},
      {"cube face -1", cube, -1, "cube face -1 is outside 0-5"},
      {"bc1", bc1, 0, "image_get_bytes: unsupported pixel format"},
      {"depth with stencil (two planes)", depth, 0, "image_get_bytes: unsupported pixel format"},
  };
  for (const Refusal& r : refusals) {
    test::LogCapture log(spdlog::level::err);
    i32 n = -1;
    char* p = d->image_get_bytes(r.image, &n, r.face);
    EXPECT(std::string(r.what) + ": null, 0 bytes and its line", p == nullptr && n == 0 && log.has(r.line));
    free(p);
  }
  {
    i32 n = -1;
    EXPECT("an unknown image reads nothing", d->image_get_bytes(4321, &n, 0) == nullptr && n == 0);
    test::LogCapture log(spdlog::level::warn);
    std::vector<u8> px(64, 1);
    d->image_replace(three, 0, 0, 4, 4, 0, 3, px.data(), 64);
    d->image_replace(three, 6, 6, 4, 4, 0, 0, px.data(), 64);
    d->image_replace(three, 0, 0, 4, 4, 0, 0, px.data(), 32);
    EXPECT("uploads outside the image are refused with their lines",
           log.has("is out of range") && log.has("is outside level") && log.has("that needs 64"));
    got = read_back(d, three);
    EXPECT("refused uploads write nothing", all_equal(got, 0, 256, 100));
  }
  for (Image img : {flat, array, three, cube, volume, bc1, depth}) d->destroy_image(img);
  d->flush_deferred_releases();
}

// The ring: the ninth upload in a row takes the first slot back, waiting for its upload; a
// byte budget smaller than what is in flight retires slots before it is exceeded.
void upload_ring() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "the upload ring")) return;
  DeviceVK* d = h.d;
  Image img = 0;
  d->create_image(&img, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 256));
  std::vector<u8> px(256 * 256 * 4, 3);
  d->retire_all_uploads();
  const i64 one = 16 * 16 * 4;
  for (i32 i = 0; i < 8; ++i) d->image_replace(img, 0, 0, 16, 16, 0, 0, px.data(), (i32)one);
  bool all_busy = true;
  for (const auto& s : d->staging_ring) all_busy = all_busy && s.in_use;
  EXPECT("eight uploads fill the ring without a wait", all_busy && d->staging_pending_bytes == 8 * one);
  d->image_replace(img, 0, 0, 32, 16, 0, 0, px.data(), (i32)(2 * one));
  EXPECT("the ninth upload waits for the first and takes its slot",
         d->staging_ring[0].in_use && d->staging_ring[0].staging.size == (u64)(2 * one) &&
             d->staging_pending_bytes == 9 * one && d->staging_next == 1);
  d->retire_all_uploads();
  EXPECT("a read-back's wait empties the ring", d->staging_pending_bytes == 0);

  vkt::SettingsScope budget;
  budget.set_int(render::backend::kVKStagingBudgetSetting, 1);
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "a 1 MiB budget retires early", "settings are not running");
  } else {
    const i32 full = 256 * 256 * 4;  // 256 KiB: four fit the budget, each further one retires the oldest
    for (i32 i = 0; i < 6; ++i) d->image_replace(img, 0, 0, 256, 256, 0, 0, px.data(), full);
    i32 busy = 0;
    for (const auto& s : d->staging_ring) busy += s.in_use ? 1 : 0;
    EXPECT("a 1 MiB budget keeps at most 1 MiB in flight", d->staging_pending_bytes == 1048576 && busy == 4);
  }
  d->retire_all_uploads();
  d->destroy_image(img);
  d->flush_deferred_releases();
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// One level of one layer of an rgba8 image, copied out on the GPU (the device's staged read-back).
std::vector<u8> read_level(DeviceVK* d, Image img, i32 level, u32 layer) {
  render::backend::ImageVK* r = d->image_record(img);
  u32 w = std::max(1u, r->desc.width >> level), hh = std::max(1u, r->desc.height >> level);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (u32)level, layer, 1};
  copy.imageExtent = {w, hh, 1};
  std::vector<u8> out((size_t)w * hh * 4);
  d->read_back(r->image, copy, out.data(), out.size());
  return out;
}

// Mip chains on every layer, by the nearest texel for integer formats; a redefined image's old
// storage goes with the deferred releases.
void mips_and_redefine() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "mip chains and redefinition")) return;
  DeviceVK* d = h.d;
  i32 before = h.vulkan.layer_messages();

  Image img = 0;
  d->create_image(&img, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 64, 2));
  std::vector<u8> px(256 * 64 * 4);
  u64 sum = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = (u8)((i / 4) % 256 < 128 ? 40 : 200);
    if (i % 4 == 0) sum += px[i];
  }
  d->image_replace(img, 0, 0, 256, 64, 0, 0, px.data(), (i32)px.size());
  d->retire_all_uploads();
  d->image_generate_mipmaps(img);
  std::vector<u8> last = read_level(d, img, 8, 0);
  i32 mean = (i32)(sum / (256 * 64));
  EXPECT("256 x 64 with mips 2: 9 levels", d->image_record(img)->mips == 9 && d->image_get_desc(img).levels == 9);
  EXPECT("level 8 is 1 x 1 within 1 of the mean", last.size() == 4 && std::abs((i32)last[0] - mean) <= 1);

  Image layers = 0;
  d->create_image(&layers, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 8, 8, 2, 6));
  for (i32 s = 0; s < 6; ++s) {
    std::vector<u8> fill(8 * 8 * 4, (u8)(20 * s + 10));
    d->image_replace(layers, 0, 0, 8, 8, 0, s, fill.data(), (i32)fill.size());
  }
  d->retire_all_uploads();
  d->image_generate_mipmaps(layers);
  bool every = true;
  for (u32 s = 0; s < 6; ++s) {
    std::vector<u8> top = read_level(d, layers, 3, s);
    every = every && top.size() == 4 && top[0] == (u8)(20 * s + 10);
  }
  EXPECT("a 6-layer array mips every layer", every);

  Image ints = 0;
  d->create_image(&ints, vkt::image_desc(PixelFormat::rgba8Uint, ImageType::image2D, 4, 4, 2));
  std::vector<u8> ipx(4 * 4 * 4, 7);
  d->image_replace(ints, 0, 0, 4, 4, 0, 0, ipx.data(), (i32)ipx.size());
  d->retire_all_uploads();
  d->image_generate_mipmaps(ints);
  std::vector<u8> itop = read_level(d, ints, 2, 0);
  EXPECT("an rgba8Uint chain by the nearest texel", itop.size() == 4 && itop[0] == 7);
  EXPECT("mips: no message from the layers", h.vulkan.layer_messages() == before);
  if (h.vulkan.layer_messages() != before) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());

  Image bc1 = 0;
  d->create_image(&bc1, vkt::image_desc(PixelFormat::bc1_rgba, ImageType::image2D, 16, 16, 2));
  {
    test::LogCapture log(spdlog::level::err);
    d->image_generate_mipmaps(bc1);
    EXPECT("a format without blits logs and makes no mips", log.has("format bc1_rgba cannot be blitted, no mips"));
  }
  d->destroy_image(bc1);

  Image one = 0;
  d->create_image(&one, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4));
  d->image_generate_mipmaps(one);
  EXPECT("a one-level image keeps one level", d->image_record(one)->mips == 1);

  // Redefinition keeps the handle; the old image lives until the release runs.
  VkImage old = d->image_record(one)->image;
  size_t pending = d->deferred_releases.size();
  d->image_redefine(one, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 32, 16));
  EXPECT("redefine keeps the handle with the new size",
         d->valid_image(one) && d->image_get_desc(one).width == 32 && d->image_record(one)->image != old);
  EXPECT("the old image waits for the deferred releases", d->deferred_releases.size() == pending + 1);
  for (Image i : {img, layers, ints, one}) d->destroy_image(i);
  d->flush_deferred_releases();
  EXPECT("no message from the layers", h.vulkan.layer_messages() == before);
}

// One table for both devices: a pixel format is named `_srgb` exactly when the format each
// device makes of it is an sRGB one.
void srgb_formats() {
  // The sRGB internal formats of OpenGL: SRGB8, SRGB8_ALPHA8, the S3TC, BPTC, ETC2 and ASTC ones.
  auto gl_srgb = [](u32 f) {
    return f == 0x8C41 || f == 0x8C43 || (f >= 0x8C4C && f <= 0x8C4F) || f == 0x8E8D || f == 0x9275 || f == 0x9277 ||
           f == 0x9279 || (f >= 0x93D0 && f <= 0x93DD);
  };
  std::string wrong;
  for (u32 f = 1; f < render::kPixelFormatCount; ++f) {
    const std::string name = render::pixel_format_name(f);
    const bool named = name.size() > 5 && name.compare(name.size() - 5, 5, "_srgb") == 0;
    const u32 gl = render::backend::pixel_format_gl(f).internal;
    const VkFormat vk = render::backend::vk_format_of((PixelFormat)f);
    const bool vk_srgb = strstr(runtime::game::bind::vk_format_name(vk), "_SRGB") != nullptr;
    if (gl != 0 && gl_srgb(gl) != named) wrong += " " + name + " (OpenGL)";
    if (vk != VK_FORMAT_UNDEFINED && vk_srgb != named) wrong += " " + name + " (Vulkan)";
  }
  EXPECT("every `_srgb` format, and only those, is sRGB on OpenGL and Vulkan:" + wrong, wrong.empty());
}

// A region of one layer read back: a 6 x 4 array of three layers whose every texel is
// (x, y, layer, 200), read at (3, 1) 2 x 3 of layer 2 in stored order and last row first;
// regions past either side, of either side 0 or below 0, of a layer outside the array, and
// images of a depth, block or multisampled format are refused with a line, nothing written.
void region_read_back() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "region read-back")) return;
  DeviceVK* d = h.d;
  const i32 before = h.vulkan.layer_messages();
  const i32 w = 6, ht = 4, layers = 3;
  Image array = 0;
  d->create_image(&array, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, w, ht, 1, layers));
  for (i32 l = 0; l < layers; ++l) {
    std::vector<u8> px;
    for (i32 y = 0; y < ht; ++y)
      for (i32 x = 0; x < w; ++x) px.insert(px.end(), {(u8)x, (u8)y, (u8)l, 200});
    d->image_replace(array, 0, 0, w, ht, 0, l, px.data(), (i32)px.size());
  }
  auto region = [](i32 x0, i32 y0, i32 rw, i32 rh, i32 l, bool last_row_first) {
    std::vector<u8> px;
    for (i32 r = 0; r < rh; ++r)
      for (i32 x = x0; x < x0 + rw; ++x)
        px.insert(px.end(), {(u8)x, (u8)(last_row_first ? y0 + rh - 1 - r : y0 + r), (u8)l, 200});
    return px;
  };
  for (const bool last : {false, true}) {
    std::vector<u8> out(2 * 3 * 4, 9);
    const bool read = d->image_get_region(array, 2, 3, 1, 2, 3, last, out.data(), (i64)out.size());
    EXPECT(std::string("layer 2's region at (3, 1), 2 x 3, ") + (last ? "last row first" : "in stored order"),
           read && out == region(3, 1, 2, 3, 2, last));
  }
  std::vector<u8> whole(w * ht * 4, 9);
  EXPECT("layer 0 read whole", d->image_get_region(array, 0, 0, 0, w, ht, false, whole.data(), (i64)whole.size()) &&
                                   whole == region(0, 0, w, ht, 0, false));

  Image depth = 0, bc1 = 0, msaa = 0;
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float, ImageType::image2D, 8, 8));
  d->create_image(&bc1, vkt::image_desc(PixelFormat::bc1_rgba, ImageType::image2D, 8, 8));
  d->create_image(&msaa, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8, 1, 1, 4));
  struct Case {
    const char* what;
    Image image;
    i32 layer, x, y, width, height;
    const char* line;
  };
  const char* leaves = "image_get_region: the region leaves the image";
  const char* format = "image_get_region: unsupported pixel format";
  const Case cases[] = {
      {"past the right side", array, 0, 5, 0, 2, 1, leaves},
      {"past the bottom", array, 0, 0, 2, 1, 3, leaves},
      {"a width of 0", array, 0, 0, 0, 0, 1, leaves},
      {"a height of 0", array, 0, 0, 0, 1, 0, leaves},
      {"x below 0", array, 0, -1, 0, 1, 1, leaves},
      {"y below 0", array, 0, 0, -1, 1, 1, leaves},
      {"layer -1", array, -1, 0, 0, 1, 1, leaves},
      {"layer 3 of 3", array, 3, 0, 0, 1, 1, leaves},
      {"a depth image", depth, 0, 0, 0, 1, 1, format},
      {"a block format", bc1, 0, 0, 0, 4, 4, format},
      {"a multisampled image", msaa, 0, 0, 0, 1, 1, format},
  };
  for (const Case& c : cases) {
    test::LogCapture log(spdlog::level::err);
    std::vector<u8> out(64, 9);
    const bool read = d->image_get_region(c.image, c.layer, c.x, c.y, c.width, c.height, false, out.data(), 64);
    EXPECT(std::string(c.what) + ": refused with its line, nothing written",
           c.image && !read && out == std::vector<u8>(64, 9) && log.has(c.line));
  }
  EXPECT("the region reads leave no message from the layers", h.vulkan.layer_messages() == before);
}

// What the driver is asked for each pixel format: the image create info and the upload's copy
// region, recorded on their way through and then passed on.
struct SeenImages {
  std::vector<VkImageCreateInfo> images;
  std::vector<VkBufferImageCopy> copies;
};
SeenImages g_seen_images;
vk::Functions g_real_images;

VkResult VKAPI_CALL seen_create_image(VkDevice d, const VkImageCreateInfo* info, const VkAllocationCallbacks* a,
                                      VkImage* out) {
  g_seen_images.images.push_back(*info);
  return g_real_images.CreateImage(d, info, a, out);
}
void VKAPI_CALL seen_copy_to_image(VkCommandBuffer cb, VkBuffer b, VkImage i, VkImageLayout l, u32 n,
                                   const VkBufferImageCopy* regions) {
  g_seen_images.copies.insert(g_seen_images.copies.end(), regions, regions + n);
  g_real_images.CmdCopyBufferToImage(cb, b, i, l, n, regions);
}

// Every pixel format alone: an image2D 6e x 5e (e the format's block edge, 1 for plain formats)
// and an upload of its region at (e, 2e), 4e x 3e. The create info and the copy region are
// compared whole; a format the device does not offer is refused with its line, nothing made.
void formats_whole() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "every pixel format's image and upload")) return;
  DeviceVK* d = h.d;
  struct Row {
    PixelFormat format;
    VkFormat vk;
    u32 edge;
    VkImageAspectFlags aspect;
  };
  const VkImageAspectFlags C = VK_IMAGE_ASPECT_COLOR_BIT, D = VK_IMAGE_ASPECT_DEPTH_BIT,
                           S = VK_IMAGE_ASPECT_STENCIL_BIT;
  const Row rows[] = {
      {PixelFormat::rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM, 1, C},
      {PixelFormat::rgba8Unorm_srgb, VK_FORMAT_R8G8B8A8_SRGB, 1, C},
      {PixelFormat::rgba8Snorm, VK_FORMAT_R8G8B8A8_SNORM, 1, C},
      {PixelFormat::rgba8Uint, VK_FORMAT_R8G8B8A8_UINT, 1, C},
      {PixelFormat::rgba8Sint, VK_FORMAT_R8G8B8A8_SINT, 1, C},
      {PixelFormat::rgba16Unorm, VK_FORMAT_R16G16B16A16_UNORM, 1, C},
      {PixelFormat::rgba16Snorm, VK_FORMAT_R16G16B16A16_SNORM, 1, C},
      {PixelFormat::rgba16Uint, VK_FORMAT_R16G16B16A16_UINT, 1, C},
      {PixelFormat::rgba16Sint, VK_FORMAT_R16G16B16A16_SINT, 1, C},
      {PixelFormat::rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT, 1, C},
      {PixelFormat::rgba32Uint, VK_FORMAT_R32G32B32A32_UINT, 1, C},
      {PixelFormat::rgba32Sint, VK_FORMAT_R32G32B32A32_SINT, 1, C},
      {PixelFormat::rgba32Float, VK_FORMAT_R32G32B32A32_SFLOAT, 1, C},
      {PixelFormat::r11g11b10Float, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 1, C},
      {PixelFormat::bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM, 1, C},
      {PixelFormat::bgra8Unorm_srgb, VK_FORMAT_B8G8R8A8_SRGB, 1, C},
      {PixelFormat::depth16Unorm, VK_FORMAT_D16_UNORM, 1, D},
      {PixelFormat::depth32Float, VK_FORMAT_D32_SFLOAT, 1, D},
      {PixelFormat::stencil8, VK_FORMAT_S8_UINT, 1, S},
      {PixelFormat::depth24Unorm_stencil8, VK_FORMAT_D24_UNORM_S8_UINT, 1, D | S},
      {PixelFormat::depth32Float_stencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, 1, D | S},
      {PixelFormat::bc1_rgba, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 4, C},
      {PixelFormat::bc1_rgba_srgb, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 4, C},
      {PixelFormat::bc3_rgba, VK_FORMAT_BC3_UNORM_BLOCK, 4, C},
      {PixelFormat::bc3_rgba_srgb, VK_FORMAT_BC3_SRGB_BLOCK, 4, C},
      {PixelFormat::bc4_r, VK_FORMAT_BC4_UNORM_BLOCK, 4, C},
      {PixelFormat::bc5_rg, VK_FORMAT_BC5_UNORM_BLOCK, 4, C},
      {PixelFormat::bc6h_uf16, VK_FORMAT_BC6H_UFLOAT_BLOCK, 4, C},
      {PixelFormat::bc6h_sf16, VK_FORMAT_BC6H_SFLOAT_BLOCK, 4, C},
      {PixelFormat::bc7_rgba, VK_FORMAT_BC7_UNORM_BLOCK, 4, C},
      {PixelFormat::bc7_rgba_srgb, VK_FORMAT_BC7_SRGB_BLOCK, 4, C},
      {PixelFormat::astc4x4_rgba, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 4, C},
      {PixelFormat::astc4x4_rgba_srgb, VK_FORMAT_ASTC_4x4_SRGB_BLOCK, 4, C},
      {PixelFormat::astc6x6_rgba, VK_FORMAT_ASTC_6x6_UNORM_BLOCK, 6, C},
      {PixelFormat::astc8x8_rgba, VK_FORMAT_ASTC_8x8_UNORM_BLOCK, 8, C},
      {PixelFormat::astc4x4_hdr, VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK, 4, C},
      {PixelFormat::r8Unorm, VK_FORMAT_R8_UNORM, 1, C},
      {PixelFormat::r8Snorm, VK_FORMAT_R8_SNORM, 1, C},
      {PixelFormat::r8Uint, VK_FORMAT_R8_UINT, 1, C},
      {PixelFormat::r8Sint, VK_FORMAT_R8_SINT, 1, C},
      {PixelFormat::rg8Unorm, VK_FORMAT_R8G8_UNORM, 1, C},
      {PixelFormat::rg8Snorm, VK_FORMAT_R8G8_SNORM, 1, C},
      {PixelFormat::rg8Uint, VK_FORMAT_R8G8_UINT, 1, C},
      {PixelFormat::rg8Sint, VK_FORMAT_R8G8_SINT, 1, C},
      {PixelFormat::r16Uint, VK_FORMAT_R16_UINT, 1, C},
      {PixelFormat::r16Sint, VK_FORMAT_R16_SINT, 1, C},
      {PixelFormat::r16Float, VK_FORMAT_R16_SFLOAT, 1, C},
      {PixelFormat::rg16Uint, VK_FORMAT_R16G16_UINT, 1, C},
      {PixelFormat::rg16Sint, VK_FORMAT_R16G16_SINT, 1, C},
      {PixelFormat::rg16Float, VK_FORMAT_R16G16_SFLOAT, 1, C},
      {PixelFormat::r32Uint, VK_FORMAT_R32_UINT, 1, C},
      {PixelFormat::r32Sint, VK_FORMAT_R32_SINT, 1, C},
      {PixelFormat::r32Float, VK_FORMAT_R32_SFLOAT, 1, C},
      {PixelFormat::rg32Uint, VK_FORMAT_R32G32_UINT, 1, C},
      {PixelFormat::rg32Sint, VK_FORMAT_R32G32_SINT, 1, C},
      {PixelFormat::rg32Float, VK_FORMAT_R32G32_SFLOAT, 1, C},
  };
  EXPECT("a row for every pixel format", std::size(rows) == render::kPixelFormatCount - 1);
  g_real_images = vk::snapshot();
  vk::table().CreateImage = seen_create_image;
  vk::table().CmdCopyBufferToImage = seen_copy_to_image;
  std::vector<u8> data(16 * 30 * 64, 0);
  const i32 before = h.vulkan.layer_messages();
  for (const Row& r : rows) {
    const std::string name = render::pixel_format_name((u32)r.format);
    const u32 e = r.edge;
    VkFormatProperties props{};
    vk::fn().GetPhysicalDeviceFormatProperties(d->physical_device, r.vk, &props);
    const bool offered = (props.optimalTilingFeatures &
                          (VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) != 0;
    g_seen_images = SeenImages{};
    test::LogCapture log(spdlog::level::err);
    Image im = 0;
    d->create_image(&im, vkt::image_desc(r.format, ImageType::image2D, (i32)(6 * e), (i32)(5 * e)));
    if (!offered) {
      EXPECT(name + ": not offered here, refused with its line, nothing made",
             im == 0 && g_seen_images.images.empty() && log.has("is not supported by this device"));
      continue;
    }
    bool made = im != 0 && g_seen_images.images.size() == 1;
    if (made) {
      const VkImageCreateInfo& i = g_seen_images.images[0];
      made = i.imageType == VK_IMAGE_TYPE_2D && i.format == r.vk && i.extent.width == 6 * e &&
             i.extent.height == 5 * e && i.extent.depth == 1 && i.mipLevels == 1 && i.arrayLayers == 1 &&
             i.samples == VK_SAMPLE_COUNT_1_BIT && i.tiling == VK_IMAGE_TILING_OPTIMAL && i.flags == 0;
    }
    EXPECT(name + ": the create info", made);
    if (r.aspect == (D | S)) {
      d->image_replace(im, (i32)e, (i32)(2 * e), 4, 3, 0, 0, data.data(),
                       4 * 3 * render::pixel_format_bytes((u32)r.format));
      EXPECT(name + ": two planes take no upload, with its line",
             g_seen_images.copies.empty() && log.has("is depth with stencil, which has no packed layout"));
      d->destroy_image(im);
      continue;
    }
    const i32 bytes = (i32)render::pixel_format_data_size((u32)r.format, (i32)(4 * e), (i32)(3 * e));
    // A depth plane gets distinct depths in range: 16-bit steps, or sixteenths as floats.
    for (i32 t = 0; r.aspect == D && t < 12; ++t) {
      const u16 step = (u16)(1000 + t);
      const f32 depth = (f32)(t + 1) / 16.0f;
      if (r.format == PixelFormat::depth16Unorm)
        memcpy(data.data() + 2 * t, &step, 2);
      else
        memcpy(data.data() + 4 * t, &depth, 4);
    }
    d->image_replace(im, (i32)e, (i32)(2 * e), (i32)(4 * e), (i32)(3 * e), 0, 0, data.data(), bytes);
    if (r.aspect == D) {
      const std::vector<u8> got = read_back(d, im);
      const i32 bpp = render::pixel_format_bytes((u32)r.format);
      bool landed = got.size() == (size_t)(30 * bpp);
      for (i32 t = 0; landed && t < 12; ++t)
        landed = memcmp(got.data() + ((2 + t / 4) * 6 + 1 + t % 4) * bpp, data.data() + t * bpp, (size_t)bpp) == 0;
      EXPECT(name + ": the depths land in the region", landed);
      std::fill(data.begin(), data.end(), 0);
    }
    bool copied = g_seen_images.copies.size() == 1;
    if (copied) {
      const VkBufferImageCopy& c = g_seen_images.copies[0];
      copied = c.bufferOffset == 0 && c.bufferRowLength == 0 && c.bufferImageHeight == 0 &&
               c.imageSubresource.aspectMask == r.aspect && c.imageSubresource.mipLevel == 0 &&
               c.imageSubresource.baseArrayLayer == 0 && c.imageSubresource.layerCount == 1 &&
               c.imageOffset.x == (i32)e && c.imageOffset.y == (i32)(2 * e) && c.imageOffset.z == 0 &&
               c.imageExtent.width == 4 * e && c.imageExtent.height == 3 * e && c.imageExtent.depth == 1;
    }
    EXPECT(name + ": the upload's copy region", copied);
    d->destroy_image(im);
  }
  EXPECT("no message from the layers", h.vulkan.layer_messages() == before);
}

// The fallback image stands in for sampled and storage images a draw leaves unbound: 1 x 1
// rgba8, made with both uses where the device offers storage for the format.
void fallback_image_create_info() {
  vkt::HeadlessDevice h(false);
  if (vkt::headless_skipped(kSuite, h, "the fallback image's create info")) return;
  g_real_images = vk::snapshot();
  vk::table().CreateImage = seen_create_image;
  g_seen_images = SeenImages{};
  h.d->init(runtime::game::bind::WindowDesc{});
  VkFormatProperties props{};
  vk::fn().GetPhysicalDeviceFormatProperties(h.d->physical_device, VK_FORMAT_R8G8B8A8_UNORM, &props);
  const VkImageUsageFlags storage = VK_IMAGE_USAGE_STORAGE_BIT;
  const VkImageUsageFlags uses =
      VK_IMAGE_USAGE_SAMPLED_BIT | ((props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) ? storage : 0u);
  i32 fallbacks = 0;
  for (const VkImageCreateInfo& i : g_seen_images.images)
    if (i.format == VK_FORMAT_R8G8B8A8_UNORM && i.extent.width == 1 && i.extent.height == 1 &&
        (i.usage & uses) == uses)
      fallbacks += 1;
  EXPECT("one 1 x 1 rgba8 image made sampled and storage", h.d->fallback_image != 0 && fallbacks == 1);
}

void register_render_vk_image() {
  test::register_test("render.vk.image", "uploads and read-back of 2D, array, cube and 3D images", uploads_and_read_back);
  test::register_test("render.vk.image", "the upload ring's slots and budget", upload_ring);
  test::register_test("render.vk.image", "mip chains on every layer and redefinition", mips_and_redefine);
  test::register_test("render.vk.image", "sRGB formats by name on both devices", srgb_formats);
  test::register_test("render.vk.image", "each pixel format's create info and upload region, whole", formats_whole);
  test::register_test("render.vk.image", "the fallback image's create info", fallback_image_create_info);
  test::register_test("render.vk.image", "a region of one layer read back, and refused regions", region_read_back);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_image);

}}  // namespace VORN_UNIT
