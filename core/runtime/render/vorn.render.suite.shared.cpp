// The device cases' shared pieces that suites outside the "render" suite's sources use, so
// that a build compiling only some suites (the ThreadSanitizer build) links them: the image
// description every image-making case starts from, a clear pass, one pass recorded and
// submitted, and the layered targets case.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::suite {

void make_image_desc(ImageDesc& out, PixelFormat format, u32 width, u32 height, u32 usage) {
  out = ImageDesc{};
  out.id = core::id32("Image");
  out.type = (u32)ImageType::image2D;
  out.format = (u32)format;
  out.width = width;
  out.height = height;
  out.depth = 1;
  out.levels = 1;
  out.layers = 1;
  out.samples = 1;
  out.usage = usage;
  out.file_flags = 0;
}

Image make_image(backend::Device* device, PixelFormat format, u32 width, u32 height, u32 usage) {
  ImageDesc desc;
  make_image_desc(desc, format, width, height, usage);
  Image img = 0;
  device->create_image(&img, desc);
  return img;
}

backend::RenderPassInfo clear_pass(Image target, i32 layer, f32 r, f32 g, f32 b, f32 a) {
  backend::RenderPassInfo pass{};
  pass.color[0].image = target;
  pass.color[0].slice = layer;
  pass.color[0].clear[0] = r;
  pass.color[0].clear[1] = g;
  pass.color[0].clear[2] = b;
  pass.color[0].clear[3] = a;
  pass.color[0].load_action = (u32)LoadAction::clear;
  pass.color[0].store_action = (u32)StoreAction::store;
  pass.label = core::id32("unknown pass");
  return pass;
}

void render_pass(backend::Device* device, const backend::RenderPassInfo& pass,
                 const std::function<void(backend::CommandBuffer*)>& commands) {
  backend::Queue* q = device->create_queue(0);
  backend::CommandBuffer* cb = backend::create_command_buffer(q);
  backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
  if (commands) commands(cb);
  backend::end_render_encoder(re);
  backend::commit_command_buffer(cb);
  backend::queue_submit(device, q);
  device->destroy_queue(q);
}

void layered_targets_case(backend::Device* device, const char* suite_name,
                          const std::function<void(const backend::RenderPassInfo&)>& run,
                          const std::function<void()>& retire) {
  if (!device || device->get_id() == core::id32("none")) {
    VORN_SKIP(suite_name, "layered targets: each layer of a colour and a depth array", kDeviceIsNone);
    return;
  }
  constexpr u32 kWidth = 8, kHeight = 4, kLayers = 3;
  ImageDesc cd, dd;
  make_image_desc(cd, PixelFormat::rgba8Unorm, kWidth, kHeight, 1 | 4);
  make_image_desc(dd, PixelFormat::depth32Float, kWidth, kHeight, 1 | 4);
  cd.type = dd.type = (u32)ImageType::image2DArray;
  cd.layers = dd.layers = kLayers;
  Image colour = 0, depth = 0;
  device->create_image(&colour, cd);
  device->create_image(&depth, dd);
  if (!colour || !depth) {
    VORN_CHECK(suite_name, "layered targets: the colour and depth arrays are made", colour && depth);
    return;
  }
  // Rounds of one pass per layer, in the order 1, 0, 2: colour-only and depth-only passes (a
  // key or binding without the layer of one target shows even where the other target's layer
  // would set the passes apart), then passes on both with the depth layers reversed (2 - l
  // beside colour layer l, so a colour layer taken for a depth layer shows too).
  struct Round {
    const char* what;
    bool colour_only_then_depth_only;
    u8 colours[kLayers][4];
    f32 depths[kLayers];
  };
  static const Round kRounds[] = {
      {"colour-only and depth-only passes", true,
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, {0.25f, 0.5f, 0.75f}},
      {"passes on both targets, depth layer 2 - l beside colour layer l", false,
       {{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}}, {0.125f, 0.375f, 0.625f}},
  };
  auto submit = [&](const backend::RenderPassInfo& pass) {
    if (run)
      run(pass);
    else
      render_pass(device, pass, nullptr);
  };
  auto with_depth = [&](backend::RenderPassInfo& pass, u32 layer, f32 value) {
    pass.depth.image = depth;
    pass.depth.slice = (i32)layer;
    pass.depth.clear = value;
    pass.depth.load_action = (u32)LoadAction::clear;
    pass.depth.store_action = (u32)StoreAction::store;
  };
  const size_t texels = (size_t)kWidth * kHeight;
  for (const Round& round : kRounds) {
    for (u32 l : {1u, 0u, 2u}) {
      const u8* c = round.colours[l];
      backend::RenderPassInfo pass = clear_pass(colour, (i32)l, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
      if (round.colour_only_then_depth_only) {
        submit(pass);
        backend::RenderPassInfo depth_pass{};
        depth_pass.label = core::id32("unknown pass");
        with_depth(depth_pass, l, round.depths[l]);
        submit(depth_pass);
      } else {
        with_depth(pass, kLayers - 1 - l, round.depths[kLayers - 1 - l]);
        submit(pass);
      }
    }
    const std::vector<u8> got = read_back(device, colour);
    std::string seen;
    bool colours = got.size() == texels * 4 * kLayers;
    for (u32 l = 0; colours && l < kLayers; ++l)
      for (size_t t = 0; t < texels; ++t)
        if (memcmp(got.data() + (l * texels + t) * 4, round.colours[l], 4) != 0) {
          const u8* at = got.data() + (l * texels + t) * 4;
          seen = " layer " + std::to_string(l) + " texel " + std::to_string(t) + " reads " + std::to_string(at[0]) + "," +
                 std::to_string(at[1]) + "," + std::to_string(at[2]) + "," + std::to_string(at[3]);
          colours = false;
          break;
        }
    VORN_CHECK(suite_name,
               std::string("layered targets, ") + round.what +
                   ": each layer of an 8 x 4 colour array reads back the clear of its own pass (" +
                   std::to_string(got.size()) + " bytes" + seen + ")",
               colours);
    i32 n = -1;
    char* bytes = device->image_get_bytes(depth, &n, 0);
    bool depths = bytes && n == (i32)(texels * 4 * kLayers);
    seen.clear();
    for (u32 l = 0; depths && l < kLayers; ++l)
      for (size_t t = 0; t < texels; ++t) {
        f32 v = 0;
        memcpy(&v, bytes + (l * texels + t) * 4, 4);
        if (std::fabs(v - round.depths[l]) > 1e-6f) {
          seen = " layer " + std::to_string(l) + " texel " + std::to_string(t) + " reads " + std::to_string(v);
          depths = false;
          break;
        }
      }
    free(bytes);
    VORN_CHECK(suite_name,
               std::string("layered targets, ") + round.what +
                   ": each layer of an 8 x 4 depth array reads back the depth of its own pass (" + std::to_string(n) +
                   " bytes" + seen + ")",
               depths);
  }
  device->destroy_image(colour);
  device->destroy_image(depth);
  if (retire) retire();
}

}  // namespace vorn::render::suite
