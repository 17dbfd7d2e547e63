// "render.dx12.commands": the Direct3D 12 device's pass and state commands replayed through the
// handler table on vkd3d over Mesa's CPU driver (headless): clears read back, a multisampled
// pass into the back buffer, stale entries, resolves by store action, a cube face and an array
// slice, the pass region and scissor rectangles, the clear values handed on; and, under a
// display, a cleared back buffer shown in the window after a present (read with xwd).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "core/runtime/test/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12.commands");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using runtime::game::bind::WindowDesc;

constexpr f32 kBlue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr f32 kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr f32 kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};

WindowDesc small_window(i32 antialiasing = 2) {
  WindowDesc w;
  w.width = 32;
  w.height = 32;
  w.antialiasing = antialiasing;
  return w;
}

Image target(DeviceDX12* d, ImageType type, u32 w, u32 h, u32 layers = 1, u32 samples = 1) {
  ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, type, w, h, 1, layers, samples);
  desc.usage = 4 | 1;
  Image img = 0;
  d->create_image(&img, desc);
  return img;
}

// A pass over colour entry 0 of `image` (slice `slice`) with a load action and clear colour.
RenderPassInfo colour_pass(Image image, u32 load, const f32 clear[4], i32 slice = 0) {
  RenderPassInfo p{};
  p.color[0].image = image;
  p.color[0].load_action = load;
  p.color[0].store_action = (u32)StoreAction::store;
  p.color[0].slice = slice;
  memcpy(p.color[0].clear, clear, 16);
  return p;
}

// A pass over a depth32Float target of w x h (and `samples`) alone, cleared and stored; its
// image in `image` (0 when none could be made).
RenderPassInfo depth_alone(DeviceDX12* d, u32 w, u32 h, u32 samples, Image& image) {
  ImageDesc desc = vk_testing::image_desc(PixelFormat::depth32Float,
                                          samples > 1 ? ImageType::image2DMultisample : ImageType::image2D, w, h, 1,
                                          1, samples);
  desc.usage = 4 | 1;
  image = 0;
  d->create_image(&image, desc);
  RenderPassInfo p{};
  p.depth.image = image;
  p.depth.load_action = (u32)LoadAction::clear;
  p.depth.store_action = (u32)StoreAction::store;
  return p;
}

void run_pass(DeviceDX12* d, const RenderPassInfo& p) {
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdPassLoad{p});
    create(cb, CmdPassStore{p});
  });
}

// Every texel of rgba8 bytes is the colour (0-1 floats at 8 bits).
bool all_texels(const std::vector<u8>& bytes, const f32 c[4]) {
  if (bytes.empty()) return false;
  for (size_t i = 0; i < bytes.size(); i += 4)
    for (size_t k = 0; k < 4; ++k)
      if (bytes[i + k] != (u8)(c[k] * 255.0f + 0.5f)) return false;
  return true;
}

void passes() {
  dxt::RunningDevice run(small_window());
  if (dxt::device_skipped(kSuite, run, "passes")) return;
  DeviceDX12* d = run.d;

  Image img = target(d, ImageType::image2D, 16, 16);
  const u32 before = d->image_record(img)->state;
  run_pass(d, colour_pass(img, (u32)LoadAction::clear, kBlue));
  EXPECT("a pass cleared and stored reads back its clear colour", all_texels(dxt::image_bytes(d, img), kBlue));
  EXPECT("the target is back in the state it had before the pass", d->image_record(img)->state == before);

  // Entries 0 and 1 valid, 2 stale: two targets bound, each cleared with its entry's colour.
  Image second = target(d, ImageType::image2D, 16, 16);
  Image stale = target(d, ImageType::image2D, 16, 16);
  d->destroy_image(stale);
  d->retire_now();
  RenderPassInfo three = colour_pass(img, (u32)LoadAction::clear, kRed);
  three.color[1] = three.color[0];
  three.color[1].image = second;
  memcpy(three.color[1].clear, kGreen, 16);
  three.color[2] = three.color[0];
  three.color[2].image = stale;
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdPassLoad{three});
    create(cb, CmdPassStore{three});
  });
  EXPECT("entries 0 and 1 valid and 2 stale bind two targets", d->pass_color_count == 2 && !d->in_pass);
  EXPECT("both targets hold their entry's clear colour",
         all_texels(dxt::image_bytes(d, img), kRed) && all_texels(dxt::image_bytes(d, second), kGreen));

  // Resolves by store action: resolve and resolve + keep resolve into the target, store does not.
  struct Case {
    StoreAction action;
    bool resolved;
  };
  for (Case c : {Case{StoreAction::store, false}, Case{StoreAction::resolve, true},
                 Case{StoreAction::resolve_and_keep, true}}) {
    Image ms = target(d, ImageType::image2DMultisample, 8, 8, 1, 4);
    Image into = target(d, ImageType::image2D, 8, 8);
    run_pass(d, colour_pass(into, (u32)LoadAction::clear, kRed));
    RenderPassInfo p = colour_pass(ms, (u32)LoadAction::clear, kGreen);
    p.color[0].store_action = (u32)c.action;
    p.color[0].resolve = into;
    run_pass(d, p);
    const std::string what = std::string("store action ") + std::to_string((u32)c.action);
    EXPECT(what + (c.resolved ? " resolves the multisampled target" : " resolves nothing"),
           all_texels(dxt::image_bytes(d, into), c.resolved ? kGreen : kRed) && d->image_record(ms)->state == 0 &&
               d->image_record(into)->state == 0);
  }

  // Two samples, the fewest that multisample: the pass keys with them, colour or depth alone.
  {
    Image two = target(d, ImageType::image2DMultisample, 8, 8, 1, 2);
    run_pass(d, colour_pass(two, (u32)LoadAction::clear, kRed));
    const DXGI_FORMAT rgba8 = DXGI_FORMAT_R8G8B8A8_UNORM;
    EXPECT("a colour target of 2 samples keys its pass with 2",
           d->pass_compat_key == make_compat_key(&rgba8, 1, DXGI_FORMAT_UNKNOWN, 2));
    Image depth = 0;
    run_pass(d, depth_alone(d, 8, 8, 2, depth));
    EXPECT("a depth target alone of 2 samples keys its pass with 2",
           depth != 0 && d->pass_compat_key == make_compat_key(nullptr, 0, DXGI_FORMAT_D32_FLOAT, 2));
  }

  // Four multisampled targets, each resolved into its own image: the last entry too.
  {
    const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const f32* colours[4] = {kRed, kGreen, kBlue, white};
    RenderPassInfo four{};
    Image into[4] = {};
    for (i32 k = 0; k < 4; ++k) {
      into[k] = target(d, ImageType::image2D, 8, 8);
      four.color[k] = colour_pass(target(d, ImageType::image2DMultisample, 8, 8, 1, 4), (u32)LoadAction::clear,
                                  colours[k])
                          .color[0];
      four.color[k].store_action = (u32)StoreAction::resolve;
      four.color[k].resolve = into[k];
    }
    run_pass(d, four);
    bool resolved = d->pass_color_count == 4;
    for (i32 k = 0; k < 4; ++k) resolved = resolved && all_texels(dxt::image_bytes(d, into[k]), colours[k]);
    EXPECT("four multisampled targets each resolve into their own image", resolved);
  }

  // The pass's size is the least width and the least height over every target, the last
  // entry's too: three of 16 x 16 and one of 8 x 4 give 8 x 4.
  {
    RenderPassInfo sizes{};
    for (i32 k = 0; k < 4; ++k) {
      sizes.color[k] =
          colour_pass(k < 3 ? target(d, ImageType::image2D, 16, 16) : target(d, ImageType::image2D, 8, 4),
                      (u32)LoadAction::clear, kRed)
              .color[0];
    }
    run_pass(d, sizes);
    EXPECT("three targets of 16 x 16 and a fourth of 8 x 4 make a pass of 8 x 4",
           d->pass_color_count == 4 && d->pass_size[0] == 8 && d->pass_size[1] == 4);
    // A depth target alone of 4 x 8 sets it; a pass with no target takes the 32 x 32 window's.
    Image depth = 0;
    run_pass(d, depth_alone(d, 4, 8, 1, depth));
    EXPECT("a depth target alone of 4 x 8 makes a pass of 4 x 8",
           depth != 0 && d->pass_color_count == 0 && d->pass_size[0] == 4 && d->pass_size[1] == 8);
    run_pass(d, RenderPassInfo{});
    EXPECT("a pass with no target is the window's 32 x 32", d->pass_size[0] == 32 && d->pass_size[1] == 32);
  }

  // A cube face and an array slice: only that layer is written.
  Image cube = target(d, ImageType::imageCube, 8, 8, 6);
  for (i32 face = 0; face < 6; ++face) run_pass(d, colour_pass(cube, (u32)LoadAction::clear, kRed, face));
  run_pass(d, colour_pass(cube, (u32)LoadAction::clear, kGreen, 3));
  EXPECT("a cleared cube face reads back, the other faces kept",
         all_texels(dxt::image_bytes(d, cube, 3), kGreen) && all_texels(dxt::image_bytes(d, cube, 0), kRed) &&
             all_texels(dxt::image_bytes(d, cube, 4), kRed));
  Image array = target(d, ImageType::image2DArray, 8, 8, 3);
  for (i32 slice = 0; slice < 3; ++slice) run_pass(d, colour_pass(array, (u32)LoadAction::clear, kRed, slice));
  run_pass(d, colour_pass(array, (u32)LoadAction::clear, kBlue, 2));
  run_pass(d, colour_pass(array, (u32)LoadAction::dont_care, kBlue, 2));
  std::vector<u8> layers = dxt::image_bytes(d, array);
  const size_t layer = 8 * 8 * 4;
  EXPECT("array slice 2 cleared reads back; slices 0 and 1 kept through a discarding pass on slice 2",
         layers.size() == 3 * layer &&
             all_texels(std::vector<u8>(layers.begin(), layers.begin() + 2 * layer), kRed) &&
             all_texels(std::vector<u8>(layers.begin() + 2 * layer, layers.end()), kBlue));

  // The pass region: 50.5 rounds away from zero; on a target that is not square, x and the
  // width come from its width, y and the height from its height.
  const struct {
    u32 w, h;
    f32 fractions[4];
    i32 want[4];
  } regions[] = {{101, 101, {0.5f, 0.5f, 0.5f, 0.5f}, {51, 51, 51, 51}}, {101, 41, {0.25f, 0.5f, 0.5f, 0.25f}, {25, 21, 51, 10}}};
  for (const auto& c : regions) {
    Image t = target(d, ImageType::image2D, c.w, c.h);
    RenderPassInfo region = colour_pass(t, (u32)LoadAction::load, kRed);
    memcpy(region.region, c.fractions, 16);
    run_pass(d, region);
    const i32* a = d->pass_region;
    EXPECT("region (" + std::to_string(c.fractions[0]) + ", " + std::to_string(c.fractions[1]) + ", " +
               std::to_string(c.fractions[2]) + ", " + std::to_string(c.fractions[3]) + ") on " + std::to_string(c.w) +
               " x " + std::to_string(c.h) + " gives " + std::to_string(c.want[0]) + ", " + std::to_string(c.want[1]) +
               " and " + std::to_string(c.want[2]) + " x " + std::to_string(c.want[3]),
           d->pass_size[0] == (i32)c.w && d->pass_size[1] == (i32)c.h && a[0] == c.want[0] && a[1] == c.want[1] &&
               a[2] == c.want[2] && a[3] == c.want[3]);
  }
}

void swapchain_pass() {
  for (i32 antialiasing : {4, 1}) {
    dxt::RunningDevice run(small_window(antialiasing));
    const std::string what = "a pass into the back buffer with antialiasing " + std::to_string(antialiasing);
    if (dxt::device_skipped(kSuite, run, what.c_str())) return;
    DeviceDX12* d = run.d;
    const i32 samples = antialiasing >= 4 ? 4 : 1;
    EXPECT(what + ": the sample count", d->msaa_samples == samples);
    RenderPassInfo p = colour_pass(1, (u32)LoadAction::clear, kGreen);
    p.depth.image = 1;
    p.depth.load_action = (u32)LoadAction::clear;
    p.depth.clear = 1.0;
    dxt::replay(d, [&](CommandBuffer* cb) {
      create(cb, CmdPassLoad{p});
      dxt::at_replay(cb, [&] {
        DXGI_FORMAT swap = (DXGI_FORMAT)d->swapchain_format;
        EXPECT(what + ": the pass key of the swap chain's formats and samples",
               d->pass_compat_key ==
                   make_compat_key(&swap, 1, (DXGI_FORMAT)d->swapchain_depth_format, (u32)samples));
      });
      create(cb, CmdPassStore{p});
    });
    const i32 index = d->backbuffer_index;
    EXPECT(what + ": the back buffer ends in state 0", d->backbuffer_states[index] == 0);
    if (samples > 1)
      EXPECT("the multisampled target ends in state 0", d->image_record(d->msaa_color_image)->state == 0);
    std::vector<u8> back = dxt::read_texture(d, d->backbuffers[index], 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0,
                                             (u32)d->backbuffer_extent[0], (u32)d->backbuffer_extent[1], 4);
    EXPECT(what + (samples > 1 ? ": resolved into the back buffer" : ": cleared in the back buffer"),
           all_texels(back, kGreen));
  }
}

// What a pass into the back buffer and a resize do with a multisampled window reads the device's
// sample count alone. The CPU driver offers 1 and 4 samples, so the device of a 4-sample window
// is told it has 2 over its 4-sample target: the pass is drawn there and resolved at its end, and
// a resize gives that target back.
void two_sample_back_buffer() {
  dxt::RunningDevice run(small_window(4));
  if (dxt::device_skipped(kSuite, run, "a back buffer of 2 samples")) return;
  DeviceDX12* d = run.d;
  if (d->msaa_samples != 4 || !d->valid_image(d->msaa_color_image)) {
    VORN_SKIP(kSuite, "a back buffer of 2 samples", "the driver gives the window no 4-sample target");
    return;
  }
  u64 key = 0;
  auto clear_to = [&](const f32 colour[4]) {
    RenderPassInfo p = colour_pass(1, (u32)LoadAction::clear, colour);
    dxt::replay(d, [&](CommandBuffer* cb) {
      create(cb, CmdPassLoad{p});
      dxt::at_replay(cb, [&] { key = d->pass_compat_key; });
      create(cb, CmdPassStore{p});
    });
    return dxt::read_texture(d, d->backbuffers[d->backbuffer_index], 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0,
                             (u32)d->backbuffer_extent[0], (u32)d->backbuffer_extent[1], 4);
  };
  clear_to(kRed);  // both the back buffer and the multisampled target red
  d->msaa_samples = 2;
  const std::vector<u8> back = clear_to(kGreen);
  DXGI_FORMAT swap = (DXGI_FORMAT)d->swapchain_format;
  EXPECT("told 2 samples: the pass keys with 2 and its clear is resolved into the back buffer",
         key == make_compat_key(&swap, 1, DXGI_FORMAT_UNKNOWN, 2) && all_texels(back, kGreen));
  const Image old = d->msaa_color_image;
  d->resize_swapchain(40, 24);
  d->retire_now();  // the frame's releases run
  EXPECT("told 2 samples: a resize gives back the old multisampled target",
         !d->valid_image(old) && d->valid_image(d->msaa_color_image));
}

void rectangles_and_clear_values() {
  const i32 region[4] = {0, 0, 8, 8}, size[2] = {8, 8};
  struct Case {
    f32 rect[4];
    bool reset;
    LONG left, top, right, bottom;
  };
  const Case cases[] = {
      {{0.25f, 0.25f, 0.5f, 0.5f}, false, 2, 2, 6, 6},
      {{0.75f, 0.25f, 0.5f, 0.5f}, false, 6, 2, 8, 6},
      {{-0.5f, -0.5f, 1.0f, 1.0f}, false, 0, 0, 4, 4},
      {{1.5f, 0.0f, 0.25f, 0.25f}, false, 8, 0, 8, 2},
      {{0.1f, 0.2f, 0.3f, 0.4f}, true, 0, 0, 8, 8},
  };
  // A reset on a region that is neither square nor at the origin gives that region whole.
  const i32 offset_region[4] = {4, 2, 12, 6}, wide[2] = {16, 16};
  const f32 any[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const D3D12_RECT whole = dx12_scissor(offset_region, wide, any, true);
  EXPECT("a reset on the region 12 x 6 at (4, 2) of 16 x 16 gives (4, 2)-(16, 8)",
         whole.left == 4 && whole.top == 2 && whole.right == 16 && whole.bottom == 8);
  for (const Case& c : cases) {
    D3D12_RECT r = dx12_scissor(region, size, c.rect, c.reset);
    EXPECT("scissor (" + std::to_string(c.rect[0]) + ", " + std::to_string(c.rect[1]) + ") on 8 x 8 gives (" +
               std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
               std::to_string(r.bottom) + ")",
           r.left == c.left && r.top == c.top && r.right == c.right && r.bottom == c.bottom);
  }
  struct Rounding {
    f32 v;
    i32 nearest;
  };
  for (Rounding c : {Rounding{50.5f, 51}, Rounding{-50.5f, -51}, Rounding{50.49f, 50}, Rounding{0.0f, 0}})
    EXPECT("nearest of " + std::to_string(c.v), dx12_round(c.v) == c.nearest);
  struct Clear {
    f64 depth;
    u32 stencil;
    f32 want_depth;
    u8 want_stencil;
  };
  for (Clear c : {Clear{1.0, 0x1FF, 1.0f, 0xFF}, Clear{0.25, 0x80, 0.25f, 0x80}, Clear{0.0, 0x100, 0.0f, 0}}) {
    DepthStencilClearDX12 v = dx12_depth_stencil_clear(c.depth, c.stencil);
    EXPECT("depth " + std::to_string(c.depth) + ", stencil " + std::to_string(c.stencil),
           v.depth == c.want_depth && v.stencil == c.want_stencil);
  }
}

// The pixel at the window's centre on the X screen (vorn::test::screen_pixel).
bool window_centre(SDL_Window* window, u8 out[3], std::string& why) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) {
    why = "no X display (the case runs under Xvfb)";
    return false;
  }
  i32 x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  return vorn::test::screen_pixel(x + w / 2, y + h / 2, out, why);
}

void window_shows_pass() {
  WindowDesc desc = small_window();
  desc.width = desc.height = 64;
  dxt::RunningDevice run(desc);
  if (dxt::device_skipped(kSuite, run, "a cleared pass shown in the window")) return;
  DeviceDX12* d = run.d;
  SDL_Window* window = runtime::game::bind::state().window;
  u8 rgb[3] = {};
  std::string why;
  dxt::replay(d, [&](CommandBuffer* cb) {
    RenderPassInfo p = colour_pass(1, (u32)LoadAction::clear, kRed);
    create(cb, CmdPassLoad{p});
    create(cb, CmdPassStore{p});
  });
  d->tick();
  if (!window || !window_centre(window, rgb, why)) {
    VORN_SKIP(kSuite, "a cleared pass shown in the window", why.empty() ? "no window" : why.c_str());
    return;
  }
  EXPECT("the window's centre shows the pass's clear colour after tick", rgb[0] >= 250 && rgb[1] <= 5 && rgb[2] <= 5);
}

void _vorn_test_register() {
  vorn::test::register_test("render.dx12.commands", "passes", passes);
  vorn::test::register_test("render.dx12.commands", "a pass into the back buffer", swapchain_pass);
  vorn::test::register_test("render.dx12.commands", "a back buffer of 2 samples", two_sample_back_buffer);
  vorn::test::register_test("render.dx12.commands", "scissor rectangles, rounding and clear values",
                            rectangles_and_clear_values);
  vorn::test::register_test("render.dx12.commands", "a cleared pass shown in the window", window_shows_pass);
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register);

}}  // namespace VORN_UNIT
