// Suite "render", case "imgui", its third group (called after the draw group): the image
// inspector's region read-back of colour, 16-bit float and depth targets (single layers of depth
// arrays too), in rows from the top, and the command capture of a submitted queue decoded back
// into passes, draws, bindings and image uses, immediate queues first. Needs a real device and
// the four inspect bases; on the null device it skips with "device is none".

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::imgui::tests {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

namespace backend = render::backend;
namespace capture = render::capture;
using render::Image;
using render::ImageType;
using render::PixelFormat;

bool near4(const f32* t, f32 r, f32 g, f32 b, f32 a) {
  return std::fabs(t[0] - r) < 0.01f && std::fabs(t[1] - g) < 0.01f && std::fabs(t[2] - b) < 0.01f &&
         std::fabs(t[3] - a) < 0.01f;
}

bool near_depth(f32 got, f32 want) { return std::fabs(got - want) < 0.001f; }

Image make_depth_target(ImageType type, u32 layers, PixelFormat format) {
  render::ImageDesc d;
  render::suite::make_image_desc(d, format, 8, 8, 5);
  d.id = strings::add("test.inspect.depth");
  d.type = (u32)type;
  d.layers = layers;
  Image image = 0;
  render::image::create(image, d);
  return image;
}

void clear_depth(backend::Device* device, Image image, i32 layer, f32 depth) {
  backend::RenderPassInfo pass{};
  pass.label = core::id32("unknown pass");
  pass.depth.image = image;
  pass.depth.slice = layer;
  pass.depth.clear = depth;
  pass.depth.load_action = (u32)render::LoadAction::clear;
  pass.depth.store_action = (u32)render::StoreAction::store;
  render::suite::render_pass(device, pass, nullptr);
}

void clear_color(backend::Device* device, Image image, const f32 c[4]) {
  render::suite::render_pass(device, render::suite::clear_pass(image, 0, c[0], c[1], c[2], c[3]), nullptr);
}

// One queue 0 with one command buffer and one render encoder on `target`, committed.
backend::Queue* encode_pass(backend::Device* device, const char* name, Image target, u32 load,
                            const std::function<void(backend::CommandBuffer*)>& body) {
  backend::Queue* q = device->create_queue(0);
  backend::CommandBuffer* cb = backend::create_command_buffer(q);
  backend::RenderPassInfo pass{};
  pass.label = strings::add(name);
  pass.color[0].image = target;
  pass.color[0].clear[3] = 1;
  pass.color[0].load_action = load;
  pass.color[0].store_action = (u32)render::StoreAction::store;
  backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
  if (body) body(cb);
  backend::end_render_encoder(re);
  backend::commit_command_buffer(cb);
  return q;
}

// Records queues into one captured frame (the recording state put back after), and gives that
// frame's summary.
bool capture_frame(std::initializer_list<std::pair<backend::Queue*, u8>> queues, capture::FrameHeader* info) {
  const bool was = capture::enabled();
  capture::set_enabled(true);
  for (const auto& [q, kind] : queues) capture::record(q, kind);
  capture::end_frame();
  capture::set_enabled(was);
  return capture::frame_header(capture::count() - 1, info);
}

const capture::DecodedImage* image_record(const capture::DecodedFrame& f, Image image) {
  for (const capture::DecodedImage& i : f.images)
    if (i.image == image) return &i;
  return nullptr;
}

// A source of the read-back comparison: every texel and channel of every layer differs.
struct ReadSource {
  const char* what;
  PixelFormat format;
  ImageType type;
  u32 usage;
  i32 layer;
};
constexpr i32 kSourceWidth = 40, kSourceHeight = 24;

f32 source_value(PixelFormat format, i32 layer, i32 x, i32 y, i32 c) {
  if (format == PixelFormat::rgba8Unorm) return (f32)((x * 5 + y * 11 + c * 64 + layer * 29) & 255) / 255.0f;
  return (f32)(layer * 100000 + y * 1000 + x) + (f32)c * 0.25f;
}

// The source with its texels uploaded, rows from the top; 0 when the device makes none.
Image make_read_source(const ReadSource& s) {
  render::ImageDesc d;
  render::suite::make_image_desc(d, s.format, kSourceWidth, kSourceHeight, s.usage);
  d.id = strings::add("test.inspect.read.source");
  d.type = (u32)s.type;
  d.layers = s.type == ImageType::image2DArray ? 2 : 1;
  Image image = 0;
  render::image::create(image, d);
  for (i32 layer = 0; image && layer < (i32)d.layers; ++layer) {
    std::vector<u8> bytes;
    std::vector<f32> floats;
    for (i32 y = 0; y < kSourceHeight; ++y)
      for (i32 x = 0; x < kSourceWidth; ++x)
        for (i32 c = 0; c < 4; ++c) {
          const f32 v = source_value(s.format, layer, x, y, c);
          if (s.format == PixelFormat::rgba8Unorm)
            bytes.push_back((u8)std::lround(v * 255.0f));
          else
            floats.push_back(v);
        }
    const void* data = bytes.empty() ? (const void*)floats.data() : (const void*)bytes.data();
    const u64 size = bytes.empty() ? floats.size() * sizeof(f32) : bytes.size();
    render::image::replace(image, 0, 0, kSourceWidth, kSourceHeight, 0, (u32)layer, data, size);
  }
  return image;
}

// The first texel of `got` (a width x height region at x, y from the top) that is not the
// source's, or -1. Rows uploaded from the top read back from the top on every device, render
// targets stored bottom-up too.
i64 first_wrong_texel(const ReadSource& s, i32 x, i32 y, i32 width, i32 height, const std::vector<f32>& got) {
  for (i32 row = 0; row < height; ++row)
    for (i32 col = 0; col < width; ++col)
      for (i32 c = 0; c < 4; ++c) {
        const f32 want = source_value(s.format, s.layer, x + col, y + row, c), have = got[(size_t)((row * width + col) * 4 + c)];
        // Float texels pass through exactly; a device's unorm conversion may differ from x / 255
        // by an ulp or two (far below one step of 1/255).
        if (s.format == PixelFormat::rgba32Float ? have != want : !(std::fabs(have - want) <= 4e-7f)) {
          spdlog::info("  imgui/inspect: texel {},{} channel {} read {} for {}\n", x + col, y + row, c, have, want);
          return (i64)row * width + col;
        }
      }
  return -1;
}

// Both read paths of each source give its texels exactly, in place, for the whole image and a
// region off its corner; float RGBA sources are copied without a draw where the device reads
// regions.
void check_read_paths(backend::Device* device) {
  static const ReadSource kSources[] = {
      {"an rgba32Float target", PixelFormat::rgba32Float, ImageType::image2D, 5, 0},
      {"an rgba32Float texture", PixelFormat::rgba32Float, ImageType::image2D, 1, 0},
      {"an rgba32Float target array's second layer", PixelFormat::rgba32Float, ImageType::image2DArray, 5, 1},
      {"an rgba8 target", PixelFormat::rgba8Unorm, ImageType::image2D, 5, 0},
      {"an rgba8 texture", PixelFormat::rgba8Unorm, ImageType::image2D, 1, 0},
  };
  static const i32 kRegions[][4] = {{0, 0, kSourceWidth, kSourceHeight}, {3, 5, 29, 13}, {kSourceWidth - 1, kSourceHeight - 1, 1, 1}};
  f32 probe[4] = {};
  const Image probed = make_read_source(kSources[0]);
  const bool regions = probed && device->image_get_region(probed, 0, 0, 0, 1, 1, false, probe, sizeof probe);
  render::image::destroy(probed);
  for (const ReadSource& s : kSources) {
    const Image image = make_read_source(s);
    bool same = image != 0, direct = true;
    for (const i32* g : kRegions) {
      std::vector<f32> read((size_t)g[2] * g[3] * 4, -1.0f), drawn((size_t)g[2] * g[3] * 4, -2.0f);
      const u64 before = inspect::direct_read_count();
      const bool ok = inspect::read_pixels(image, s.layer, g[0], g[1], g[2], g[3], read.data());
      const bool copied = inspect::direct_read_count() == before + 1;
      direct = direct && copied == (regions && s.format == PixelFormat::rgba32Float);
      const bool drew = inspect::read_pixels_drawn(image, s.layer, g[0], g[1], g[2], g[3], drawn.data());
      const i64 wrong_read = ok ? first_wrong_texel(s, g[0], g[1], g[2], g[3], read) : -2;
      const i64 wrong_drawn = drew ? first_wrong_texel(s, g[0], g[1], g[2], g[3], drawn) : -2;
      if (wrong_read != -1 || wrong_drawn != -1) {
        spdlog::info("  imgui/inspect: {} region {},{} {}x{}: read_pixels texel {} wrong, drawn texel {} wrong (-2: no read)\n",
                     s.what, g[0], g[1], g[2], g[3], wrong_read, wrong_drawn);
        same = false;
      }
    }
    EXPECT(std::string("imgui/inspect/both read paths give the texels of ") + s.what, same);
    EXPECT(std::string("imgui/inspect/") + s.what + (s.format == PixelFormat::rgba32Float ? " is copied without a draw" : " is drawn"),
           direct);
    render::image::destroy(image);
  }
  if (!regions) VORN_SKIP(kSuite, "imgui/inspect/region read-back", "the device reads no regions");
}

}}  // namespace VORN_UNIT

const u8* rgba8_fixture_texel(i32 x, i32 y) {
  static const u8 R[4] = {255, 0, 0, 255}, G[4] = {0, 255, 0, 255}, B[4] = {0, 0, 255, 255}, W[4] = {255, 255, 255, 255};
  static const u8* const rows[4][4] = {{R, R, R, R}, {G, G, W, G}, {G, G, G, G}, {B, B, B, B}};
  return rows[y & 3][x & 3];
}

u32 make_rgba8_fixture() {
  u8 pixels[64];
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 4; ++x) memcpy(pixels + (y * 4 + x) * 4, rgba8_fixture_texel(x, y), 4);
  render::Image image = 0;
  render::image::create_from_data(image, pixels, 64, 4, 4, render::PixelFormat::rgba8Unorm,
                                  strings::add("test.inspect.rgba8"));
  return image;
}

void run_capture_tests(render::Renderer* r) {
  using namespace VORN_UNIT;
  backend::Device* device = r->device;
  u8 white[16];
  memset(white, 0xFF, sizeof white);
  Image source = 0, target = 0;
  render::image::create_from_data(source, white, 16, 2, 2, PixelFormat::rgba8Unorm, strings::add("test.capture.source"));
  render::image::create_from_data(target, white, 16, 2, 2, PixelFormat::rgba8Unorm, strings::add("test.capture.target"));
  render::Material material = 0;
  render::material::create(material, inspect::kInspectBasis, 0);
  render::material::set_input_image(material, core::id32("image"), source);
  const render::Geometry geo = render::geometry::create(render::PrimitiveType::triangles, material, 3);
  std::vector<render::InputBinding> bindings;
  if (const render::MaterialData* m = render::material::data(material))
    for (const render::BasisSlot& s : m->slots)
      if (s.buffer) bindings.push_back({s.buffer, s.slot, 0, 0});

  backend::Queue* q = encode_pass(device, "test.capture.pass", target, (u32)render::LoadAction::clear, [&](backend::CommandBuffer* cb) {
    if (!bindings.empty()) {
      backend::record_set_input_buffers(cb, bindings.data(), bindings.size());
      render::InputBinding later = bindings[0];
      later.index = 7;
      backend::record_set_input_buffers(cb, &later, 1);
    }
    backend::CmdDraw draw{};
    draw.primitive = (u32)render::PrimitiveType::triangles;
    draw.first = 0;
    draw.count = 3;
    draw.instance_count = 2;
    draw.geometry = geo;
    backend::record_draw(cb, draw);
  });
  capture::FrameHeader info{};
  const bool recorded = capture_frame({{q, capture::kImmediate}}, &info);
  device->destroy_queue(q);
  EXPECT("imgui/capture/a recorded frame counts its pass and draw", recorded && info.passes == 1 && info.draws == 1);

  capture::DecodedFrame frame;
  const bool decoded = recorded && capture::decode(info.frame, &frame);
  EXPECT("imgui/capture/the pass decodes with its name and target",
         decoded && frame.passes.count == 1 && frame.passes[0].id == strings::add("test.capture.pass") &&
             frame.passes[0].pass.color[0].image == target);
  const bool drawn = decoded && frame.draws.count == 1;
  EXPECT("imgui/capture/the draw recalls its geometry and material",
         drawn && frame.draws[0].geometry == geo && frame.draws[0].material == material && frame.draws[0].count == 3 &&
             frame.draws[0].instance_count == 2);
  bool slot_replaced = drawn && !bindings.empty() && frame.draws[0].binding_count == bindings.size();
  for (u32 k = 0; slot_replaced && k < frame.draws[0].binding_count; ++k) {
    const render::InputBinding& b = frame.bindings[frame.draws[0].first_binding + k];
    if (b.binding == bindings[0].binding) slot_replaced = b.index == 7;
  }
  EXPECT("imgui/capture/a later binding replaces the same slot", slot_replaced);
  const capture::DecodedImage* source_use = decoded ? image_record(frame, source) : nullptr;
  const capture::DecodedImage* target_use = decoded ? image_record(frame, target) : nullptr;
  EXPECT("imgui/capture/an image bound through an input buffer is recalled", source_use != nullptr);
  const u32 target_writes = target_use ? target_use->writes : 0, source_reads = source_use ? source_use->reads : 0;
  EXPECT("imgui/capture/image uses count the write and the read", target_writes == 1 && source_reads == 1);

  backend::Queue* first = encode_pass(device, "test.capture.immediate", target, (u32)render::LoadAction::load, nullptr);
  backend::Queue* second = encode_pass(device, "test.capture.main", target, (u32)render::LoadAction::load, nullptr);
  capture::FrameHeader both_info{};
  const bool both_recorded = capture_frame({{first, capture::kImmediate}, {second, capture::kFrameQueue}}, &both_info);
  device->destroy_queue(first);
  device->destroy_queue(second);
  capture::DecodedFrame both;
  const bool ok = both_recorded && both_info.passes == 2 && capture::decode(both_info.frame, &both) && both.passes.count == 2;
  EXPECT("imgui/capture/immediate queues join the frame before the main queue",
         ok && both.passes[0].immediate && !both.passes[1].immediate &&
             both.passes[0].id == strings::add("test.capture.immediate"));

  render::geometry::destroy(geo);
  render::material::destroy(material);
  render::image::destroy(source);
  render::image::destroy(target);
}

void run_inspect_tests(render::Renderer* r) {
  using namespace VORN_UNIT;
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, "imgui/inspect", render::suite::kDeviceIsNone);
    return;
  }
  static const char* const kBases[] = {"vorn: material_basis/imgui_inspect", "vorn: material_basis/imgui_inspect_array",
                                       "vorn: material_basis/imgui_inspect_read",
                                       "vorn: material_basis/imgui_inspect_read_array"};
  bool built = true;
  for (const char* name : kBases) {
    const render::MaterialBasis b = render::get_basis(core::hash_32(name, (u32)strlen(name)));
    if (!b || !render::basis_ready(b)) {
      spdlog::info("  imgui/inspect: basis `{}` did not build\n", name);
      built = false;
    }
  }
  EXPECT("imgui/inspect/the inspect bases build", built);
  if (!built) return;
  // The read-back resources live until the inspector stops.
  const bool started = inspect::started();
  if (!started) inspect::init();
  run_capture_tests(r);
  backend::Device* device = r->device;

  const Image rgba8 = make_rgba8_fixture();
  f32 texels[8 * 8 * 4] = {};
  bool read = inspect::read_pixels(rgba8, 0, 0, 0, 4, 4, texels);
  EXPECT("imgui/inspect/rgba8 texels read back in place",
         read && near4(texels + 0, 1, 0, 0, 1) && near4(texels + (3 * 4 + 3) * 4, 0, 0, 1, 1) &&
             near4(texels + (1 * 4 + 2) * 4, 1, 1, 1, 1) && near4(texels + (2 * 4 + 0) * 4, 0, 1, 0, 1));
  f32 one[4] = {};
  const bool region = inspect::read_pixels(rgba8, 0, 2, 1, 1, 1, one);
  EXPECT("imgui/inspect/a region reads from its offset", region && near4(one, 1, 1, 1, 1));
  render::image::destroy(rgba8);

  Image depth = make_depth_target(ImageType::image2D, 1, PixelFormat::depth32Float);
  clear_depth(device, depth, 0, 0.25f);
  read = inspect::read_pixels(depth, 0, 0, 0, 8, 8, texels);
  EXPECT("imgui/inspect/a depth target reads back its depth",
         read && near_depth(texels[0], 0.25f) && near_depth(texels[(8 * 8 - 1) * 4], 0.25f));
  render::image::destroy(depth);

  Image depth16 = make_depth_target(ImageType::image2D, 1, PixelFormat::depth16Unorm);
  clear_depth(device, depth16, 0, 0.25f);
  f32 texel[4] = {};
  read = inspect::read_pixels(depth16, 0, 3, 3, 1, 1, texel);
  EXPECT("imgui/inspect/a depth16 target reads back its depth", read && near_depth(texel[0], 0.25f));
  render::image::destroy(depth16);

  Image half = 0;
  render::ImageDesc hd;
  render::suite::make_image_desc(hd, PixelFormat::rgba16Float, 8, 8, 5);
  hd.id = strings::add("test.inspect.rgba16f");
  render::image::create(half, hd);
  const f32 colour[4] = {0.5f, 2.0f, 0.25f, 1.0f};
  clear_color(device, half, colour);
  read = inspect::read_pixels(half, 0, 3, 3, 1, 1, texel);
  EXPECT("imgui/inspect/an rgba16f target reads back past one", read && near4(texel, 0.5f, 2.0f, 0.25f, 1.0f));
  render::image::destroy(half);

  Image array = make_depth_target(ImageType::image2DArray, 2, PixelFormat::depth32Float);
  clear_depth(device, array, 0, 0.25f);
  clear_depth(device, array, 1, 0.75f);
  f32 first[4] = {}, second[4] = {};
  read = inspect::read_pixels(array, 0, 3, 3, 1, 1, first) && inspect::read_pixels(array, 1, 3, 3, 1, 1, second);
  EXPECT("imgui/inspect/a depth array reads back each layer",
         read && near_depth(first[0], 0.25f) && near_depth(second[0], 0.75f));
  if (!read || !near_depth(first[0], 0.25f) || !near_depth(second[0], 0.75f))
    spdlog::info("  imgui/inspect: depth array layers read {} and {}\n", first[0], second[0]);
  render::image::destroy(array);
  check_read_paths(device);
  if (!started) inspect::shutdown();
}

}  // namespace vorn::imgui::tests
