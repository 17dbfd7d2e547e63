// Suite "render.encode": layer encoding on the recording device. Item order per sort type,
// destinations resolved into passes (with the depth-format drop and the sample-count reports,
// each limited where it must be), the command sequences of render, pass and compute layers,
// scissor and stencil filtering, and stale handles that drop an item without stopping the layer.

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

// A check that prints what it saw when it fails.
#define ENCODE_EXPECT_MSG(description, expr, ...) \
  do {                                            \
    const bool encode_ok_ = (expr);               \
    if (!encode_ok_) {                            \
      fprintf(stderr, __VA_ARGS__);               \
      fprintf(stderr, "\n");                      \
    }                                             \
    EXPECT(description, encode_ok_);              \
  } while (0)

namespace vorn::render::encode_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.encode");

using backend::CommandKind;
using render::test::GeoFixture;

// A ready renderer with the geometry fixture's bases and materials, a render path with one
// render layer, and helpers to gather items and replay what was recorded.
struct EncodeFixture {
  GeoFixture geo;
  RenderPath path = 0;
  EncodeFixture() {
    ready(geo.f.r);
    path = create_path();
  }
  ~EncodeFixture() { destroy_path(path); }

  PathLayer* add_render(u32 sort, u32 material_override = 0) {
    RenderLayerDesc d{};
    d.label = render::test::geo_id("encode test layer");
    d.sort = sort;
    d.material_override = material_override;
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    d.dest.color[0].load_action = (u32)LoadAction::clear;
    d.dest.color[0].store_action = (u32)StoreAction::store;
    path_add_render_layer(path, core::id32("opaque"), d, nullptr, nullptr);
    return last_layer();
  }
  PathLayer* last_layer() { return path_layers(path)->items[path_layers(path)->count - 1]; }

  // A plain geometry whose bundle holds live buffers for both slots.
  Geometry geometry(f32 x = 0, Material material = 0) {
    Geometry g = geometry::create(PrimitiveType::triangles, material ? material : geo.plain, 3);
    Vertices v = geometry::get_vertices(g);
    vertices_set_buffer(v, 0, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    vertices_set_buffer(v, 1, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    geometry::set_world(g, render::test::geo_translation(x, 0, 0));
    return g;
  }
  static void gather(PathLayer* layer, const std::vector<Geometry>& list) {
    for (Geometry g : list) {
      const GeometryData* d = geometry::data(g);
      instancing::Group* group = d && d->instancing && d->vert_count && d->instance_count ? d->instancing->group : nullptr;
      DrawItem item{0, 0, d ? d->material : 0, group, d ? d->world.m[3][2] : 0.0f, g};
      vn::array::push(layer->items, item);
    }
  }
  RenderViewData view() {
    RenderViewData v = default_render_view();
    v.target = core::id32("screen");
    v.region[2] = v.region[3] = 1;
    v.near_plane = 0.1f;
    v.far_plane = 100.0f;
    return v;
  }
  // Encodes one layer and replays the queue; the device's calls are what it recorded.
  void encode(PathLayer* layer) {
    RenderViewData v = view();
    geo.f.device.clear_calls();
    layer->submit(geo.f.r->_frame_queue, layer, &v);
    backend::queue_submit(&geo.f.device, geo.f.r->_frame_queue);
  }
  std::vector<CommandKind> kinds() { return geo.f.device.kinds(); }
  // The matrix a binding of draw constants names, as the device holds it; zeros when none.
  float4x4 draw_row(const InputBinding& b) {
    float4x4 row{};
    const auto* store = geo.f.device.input_store(b.buffer);
    if (store && (u64)(b.index + 1) * (u64)store->stride <= store->ring.source.count)
      memcpy(&row, store->ring.source.items + (u64)b.index * (u64)store->stride, sizeof row);
    return row;
  }
  // The draw binding (the shared list's first) in force at each draw.
  std::vector<InputBinding> draw_bindings() {
    std::vector<InputBinding> out;
    InputBinding last{0, kUnbound, 0, 0};
    for (const auto& c : geo.f.device.calls()) {
      if (c.kind == CommandKind::set_input_buffers) {
        u64 n = 0;
        memcpy(&n, c.payload.data(), 8);
        if (n) memcpy(&last, c.payload.data() + 16, sizeof last);
      } else if (c.kind == CommandKind::draw || c.kind == CommandKind::draw_indexed) {
        out.push_back(last);
      }
    }
    return out;
  }
  u32 count(CommandKind k) {
    u32 n = 0;
    for (CommandKind c : kinds()) n += c == k ? 1 : 0;
    return n;
  }
  template <typename P>
  std::vector<P> payloads(CommandKind k) {
    std::vector<P> out;
    for (const auto& c : geo.f.device.calls())
      if (c.kind == k) {
        P p;
        memcpy(&p, c.payload.data(), sizeof p);
        out.push_back(p);
      }
    return out;
  }
};

// ---------------------------------------------------------------------------
// Order

void encode_sort_orders() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  struct SortCase {
    SortType sort;
    std::vector<Geometry> want;
  };
  // Items 1..3: depth keys 5, 9, 1; bases 2, 1, 1; z 3, 1, 2.
  const SortCase cases[] = {
      {SortType::none, {1, 2, 3}},
      {SortType::front_to_back, {3, 2, 1}},  // by basis, then nearer first
      {SortType::back_to_front, {2, 1, 3}},
      {SortType::sort_by_z, {2, 3, 1}},
      {SortType::sort_by_z_reverse, {1, 3, 2}},
  };
  for (const SortCase& c : cases) {
    ((RenderLayerDesc*)layer->desc)->sort = (u32)c.sort;
    layer->items.count = 0;
    vn::array::push(layer->items, DrawItem{5, 2, 7, nullptr, 3.0f, 1});
    vn::array::push(layer->items, DrawItem{9, 1, 7, nullptr, 1.0f, 2});
    vn::array::push(layer->items, DrawItem{1, 1, 7, nullptr, 2.0f, 3});
    internal::sort_layer(layer);
    std::vector<Geometry> got;
    for (const DrawItem& d : layer->items) got.push_back(d.geometry);
    ENCODE_EXPECT_MSG("the items come out in the sort type's order", got == c.want, "sort %u", (u32)c.sort);
  }
  layer->items.count = 0;
  EXPECT("only front_to_back is not an absolute order",
         !internal::sort_is_absolute((u32)SortType::front_to_back) &&
             internal::sort_is_absolute((u32)SortType::back_to_front) &&
             internal::sort_is_absolute((u32)SortType::none));
}

// sort_layer's radix order equals std::stable_sort under draw_sort_less on random items of
// every sort type: wide and narrow keys, ties, signed zeros, infinities, denormals and groups
// whose pointers differ in either half (two only in bit 31, two only in bit 32, one in every
// byte below bit 48, so that the wide keys differ in each byte the sort reads); narrow keys over
// two groups and over all of them, the latter with materials of the top bit too.
void encode_sort_matches_stable_sort() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  std::mt19937_64 rng(20261219);
  const f32 inf = std::numeric_limits<f32>::infinity();
  const f32 zs[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, inf, -inf, 1e30f, -1e-40f, 1e-40f, 3.0f};
  const u64 groups[] = {0, 0x7f0012345000ull, 0x7f0012346000ull, 0x5555ff000000ull, 0x100000000ull, 0x7f0092345000ull,
                        0x7f01aabbccddull};
  auto pick = [&](u64 n) { return (u64)(rng() % n); };
  const SortType sorts[] = {SortType::front_to_back, SortType::back_to_front, SortType::sort_by_z,
                            SortType::sort_by_z_reverse};
  for (u32 count : {2u, 3u, 50u, 700u, 5000u})
    for (SortType sort : sorts)
      for (u32 shape : {0u, 1u, 2u}) {
        const bool narrow = shape < 2;
        // Narrow: few values per field, so most comparisons reach the later fields or tie.
        std::vector<DrawItem> items;
        for (u32 i = 0; i < count; ++i) {
          DrawItem d{};
          d.depth_key = narrow ? pick(4) : (pick(2) ? rng() : rng() >> pick(64));
          d.basis_index = narrow ? (u32)pick(3) : (u32)rng();
          // A material handle may have its top bit set (a slot's later generations).
          d.material = shape == 0 ? (u32)pick(3) + 1 : shape == 1 ? (u32)pick(3) + 1 + (pick(2) ? 0x80000000u : 0) : (u32)rng();
          d.group = (instancing::Group*)(uintptr_t)groups[pick(shape == 0 ? 2 : std::size(groups))];
          u32 bits = (u32)rng();
          f32 random_z;
          memcpy(&random_z, &bits, sizeof random_z);
          if (std::isnan(random_z)) random_z = 2.0f;
          d.z = narrow || pick(2) ? zs[pick(narrow ? 4 : std::size(zs))] : random_z;
          d.geometry = i + 1;
          items.push_back(d);
        }
        std::vector<DrawItem> want = items;
        std::stable_sort(want.begin(), want.end(), [&](const DrawItem& a, const DrawItem& b) {
          auto as_sort = [](const DrawItem& x) {
            return DrawSortItem{x.depth_key, x.basis_index, x.material, (u64)(uintptr_t)x.group, x.z, x.geometry};
          };
          return draw_sort_less(as_sort(a), as_sort(b), (u32)sort);
        });
        ((RenderLayerDesc*)layer->desc)->sort = (u32)sort;
        layer->items.count = 0;
        for (const DrawItem& d : items) vn::array::push(layer->items, d);
        internal::sort_layer(layer);
        u32 first_difference = 0;
        while (first_difference < count && layer->items.items[first_difference].geometry == want[first_difference].geometry)
          first_difference += 1;
        ENCODE_EXPECT_MSG("sort_layer gives std::stable_sort's order", first_difference == count,
                          "sort %u, %u %s items: first difference at %u", (u32)sort, count,
                          shape == 0 ? "narrow" : shape == 1 ? "narrow, every group" : "wide",
                          first_difference);
      }
  // A NaN z draws after every number in both z orders, NaNs in gather order.
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  for (SortType sort : {SortType::sort_by_z, SortType::sort_by_z_reverse}) {
    ((RenderLayerDesc*)layer->desc)->sort = (u32)sort;
    layer->items.count = 0;
    const f32 z[] = {nan, 1.0f, -nan, -1.0f};
    for (u32 i = 0; i < 4; ++i) vn::array::push(layer->items, DrawItem{0, 0, 1, nullptr, z[i], i + 1});
    internal::sort_layer(layer);
    std::vector<Geometry> got;
    for (const DrawItem& d : layer->items) got.push_back(d.geometry);
    const std::vector<Geometry> want =
        sort == SortType::sort_by_z ? std::vector<Geometry>{4, 2, 1, 3} : std::vector<Geometry>{2, 4, 1, 3};
    ENCODE_EXPECT_MSG("a NaN z draws last", got == want, "sort %u: %u %u %u %u", (u32)sort, got[0], got[1], got[2],
                      got[3]);
  }
  layer->items.count = 0;
}

// ---------------------------------------------------------------------------
// Destinations

struct PassImages {
  Image color = 0, color_msaa = 0, color_2x = 0, depth = 0, depth_msaa = 0;
  explicit PassImages() {
    ImageDesc d;
    d.type = (u32)ImageType::image2D;
    d.width = 256;
    d.height = 128;
    d.format = (u32)PixelFormat::rgba8Unorm;
    image::create(color, d);
    d.samples = 4;
    image::create(color_msaa, d);
    d.samples = 2;
    image::create(color_2x, d);
    d.samples = 1;
    d.format = (u32)PixelFormat::depth32Float;
    image::create(depth, d);
    d.samples = 4;
    image::create(depth_msaa, d);
  }
};

void encode_destinations_resolve() {
  EncodeFixture fx;
  PassImages im;
  define_resource(core::id32("encode: offscreen"), im.color);
  define_resource(core::id32("encode: depth"), im.depth);
  const ID32 target = core::id32("encode: offscreen");
  struct HandleCase {
    const char* what;
    u32 name;
    u32 handle;
    u32 want;
  };
  const HandleCase cases[] = {
      {"no attachment wins over a name", core::id32("encode: depth"), 0x400000, 0},
      {"the target handle takes the submission target", 0, 0x200000, im.color},
      {"the name \"target\" is the submission target", core::id32("target"), 0, im.color},
      {"\"screen\" is the swapchain", core::id32("screen"), 0, 1},
      {"a named resource", core::id32("encode: depth"), 0, im.depth},
      {"an unknown name resolves to nothing", core::id32("encode: nowhere"), 0, 0},
      {"any other handle is used as it is", 0, im.depth, im.depth},
  };
  // Each colour attachment alone, the others naming nothing.
  for (const HandleCase& c : cases)
    for (int slot = 0; slot < kPassColors; ++slot) {
      PassDest dest{};
      for (AttachmentColor& other : dest.color) other.target = other.resolve = 0x400000;
      dest.color[slot].target_name = c.name;
      dest.color[slot].target = c.handle;
      dest.color[slot].resolve_name = c.name;
      dest.color[slot].resolve = c.handle;
      backend::RenderPassInfo pass{};
      f32 viewport[4];
      internal::set_pass_from_dest(fx.geo.f.r, target, &dest, &pass, viewport);
      bool others_empty = true;
      for (int i = 0; i < kPassColors; ++i)
        if (i != slot) others_empty = others_empty && pass.color[i].image == 0 && pass.color[i].resolve == 0;
      ENCODE_EXPECT_MSG("a colour image and its resolve image resolve alike",
                        pass.color[slot].image == c.want && pass.color[slot].resolve == c.want && others_empty,
                        "%s, colour %d", c.what, slot);
    }

  // Clears and actions are copied; the viewport comes from colour 0's image at its mip.
  PassDest dest{};
  dest.color[0].target_name = core::id32("target");
  dest.color[0].mip = 1;
  dest.color[0].clear[0] = 0.25f;
  dest.color[0].load_action = (u32)LoadAction::clear;
  dest.color[0].store_action = (u32)StoreAction::dont_care;
  dest.depth.target_name = core::id32("encode: depth");
  dest.depth.clear = 1.0;
  backend::RenderPassInfo pass{};
  // Four distinct fractions on a 2:1 image, so a swapped side or axis shows in every figure.
  pass.region[0] = 0.25f;
  pass.region[1] = 0.125f;
  pass.region[2] = 0.5f;
  pass.region[3] = 0.75f;
  f32 viewport[4];
  internal::set_pass_from_dest(fx.geo.f.r, target, &dest, &pass, viewport);
  EXPECT("clear, actions and a depth image are carried into the pass",
         pass.color[0].clear[0] == 0.25f && pass.color[0].load_action == (u32)LoadAction::clear &&
             pass.color[0].store_action == (u32)StoreAction::dont_care && pass.depth.image == im.depth &&
             pass.depth.clear == 1.0);
  auto viewport_is = [&](f32 x, f32 y, f32 w, f32 h) {
    return viewport[0] == x && viewport[1] == y && viewport[2] == w && viewport[3] == h;
  };
  EXPECT("the viewport is the region of the mip's size (128 x 64): 32, 8, 64 x 48", viewport_is(32, 8, 64, 48));
  dest.color[0] = AttachmentColor{};
  dest.depth.mip = 2;
  internal::set_pass_from_dest(fx.geo.f.r, target, &dest, &pass, viewport);
  EXPECT("without colour 0 the depth image's mip size (64 x 32) is the reference: 16, 4, 32 x 24",
         viewport_is(16, 4, 32, 24));
  // With a display the renderer's start took the window's size; the recording device's is set here.
  fx.geo.f.device.resize_swapchain(640, 480);
  dest.color[0].target_name = core::id32("screen");
  pass.region[0] = 0;
  pass.region[2] = 1;
  internal::set_pass_from_dest(fx.geo.f.r, target, &dest, &pass, viewport);
  EXPECT("the swapchain's size is the backbuffer's (640 x 480): 0, 60, 640 x 360", viewport_is(0, 60, 640, 360));

  // Each side halves per level down to 1, as the devices size a level; a level past the
  // image's size (or past every image's) is 1 x 1, a negative one is level 0.
  struct MipCase {
    i32 mip;
    f32 w, h;
  };
  const MipCase mips[] = {{-1, 256, 128}, {7, 2, 1}, {8, 1, 1}, {30, 1, 1}, {31, 1, 1}, {40, 1, 1}};
  dest.color[0] = AttachmentColor{};
  dest.color[0].target = im.color;
  pass.region[0] = pass.region[1] = 0;
  pass.region[2] = pass.region[3] = 1;
  for (const MipCase& c : mips) {
    dest.color[0].mip = c.mip;
    internal::set_pass_from_dest(fx.geo.f.r, target, &dest, &pass, viewport);
    ENCODE_EXPECT_MSG("a level's viewport is the 256 x 128 image's size at that level", viewport_is(0, 0, c.w, c.h),
                      "mip %d: %g x %g", c.mip, viewport[2], viewport[3]);
  }
}

void encode_depth_format_drop() {
  EncodeFixture fx;
  PassImages im;
  define_resource(core::id32("encode: offscreen"), im.color);
  PassDest dest{};
  dest.color[0].target_name = core::id32("target");
  dest.depth.target_name = core::id32("target");  // the script default: the colour image again
  vorn::test::LogCapture log(spdlog::level::err);
  bool always_dropped = true;
  for (int i = 0; i < 8; ++i) {
    backend::RenderPassInfo pass{};
    pass.label = render::test::geo_id("encode pass a");
    f32 viewport[4];
    internal::set_pass_from_dest(fx.geo.f.r, core::id32("encode: offscreen"), &dest, &pass, viewport);
    always_dropped = always_dropped && pass.depth.image == 0 && pass.color[0].image == im.color;
  }
  std::string text = log.text();
  auto count_of = [&](const std::string& s) {
    u32 n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) n += 1;
    return n;
  };
  EXPECT("a colour image as depth is dropped every time", always_dropped);
  ENCODE_EXPECT_MSG("but reported five times only, naming the shared image",
             count_of("binds a non depth target") == 5 && log.has("it is the same image as color[0]") &&
                 log.has("`target`"),
             "%s", text.c_str());

  // Another pass label counts apart; a real depth image is kept without a report.
  backend::RenderPassInfo pass{};
  pass.label = render::test::geo_id("encode pass b");
  f32 viewport[4];
  internal::set_pass_from_dest(fx.geo.f.r, core::id32("encode: offscreen"), &dest, &pass, viewport);
  text = log.text();
  EXPECT("another pass has reports of its own",
         count_of("binds a non depth target") == 6 && log.has("pass `encode pass b`"));
  dest.depth.target_name = 0;
  dest.depth.target = im.depth;
  internal::set_pass_from_dest(fx.geo.f.r, core::id32("encode: offscreen"), &dest, &pass, viewport);
  EXPECT("a depth image is kept", pass.depth.image == im.depth);
  dest.depth.target = 0;
  dest.depth.target_name = core::id32("screen");
  const u32 reports = count_of("binds a non depth target");
  internal::set_pass_from_dest(fx.geo.f.r, core::id32("encode: offscreen"), &dest, &pass, viewport);
  text = log.text();
  EXPECT("the swapchain's depth is kept without a report",
         pass.depth.image == 1 && count_of("binds a non depth target") == reports);

  // A device's first images (handles 2 and 3; 1 is the swapchain's) are checked as any other.
  backend::DeviceRecording fresh;
  backend::Device* const device = fx.geo.f.r->device;
  fx.geo.f.r->device = &fresh;
  ImageDesc cd;
  cd.type = (u32)ImageType::image2D;
  cd.width = cd.height = 4;
  cd.format = (u32)PixelFormat::rgba8Unorm;
  Image first[3] = {0, 0, 0};
  for (Image& i : first) fresh.create_image(&i, cd);
  for (Image colour : {first[1], first[2]}) {
    PassDest alone{};
    for (AttachmentColor& c : alone.color) c.target = 0x400000;
    alone.depth.target = colour;
    internal::set_pass_from_dest(fx.geo.f.r, 0, &alone, &pass, viewport);
    ENCODE_EXPECT_MSG("a colour image of a low handle is dropped as depth", colour <= 3 && pass.depth.image == 0,
                      "handle %u kept as %u", colour, pass.depth.image);
  }
  fx.geo.f.r->device = device;
}

void encode_sample_checks() {
  EncodeFixture fx;
  PassImages im;
  struct SampleCase {
    const char* what;
    u32 color0, color1, depth;
    u32 store0;
    u32 resolve0;
    const char* line;
    u32 reports_of_8;
  };
  const SampleCase cases[] = {
      {"a resolving store of 4 samples without resolve_to reports every time", im.color_msaa, 0, 0,
       (u32)StoreAction::resolve, 0, "has a resolving store action with 4 samples", 8},
      {"the same with one sample reports nothing", im.color, 0, 0, (u32)StoreAction::resolve, 0, "vorn / render / error",
       0},
      {"two samples are already multisampled", im.color_2x, 0, 0, (u32)StoreAction::resolve, 0,
       "has a resolving store action with 2 samples", 8},
      {"a resolving store with a resolve target reports nothing", im.color_msaa, 0, 0, (u32)StoreAction::resolve_and_keep,
       im.color, "vorn / render / error", 0},
      {"colour sample counts that differ report five times", im.color, im.color_msaa, 0, (u32)StoreAction::store, 0,
       "color[0] has 1 sample(s) but color[1] has 4 sample(s)", 5},
      {"a depth count unlike the colour's reports five times", im.color, 0, im.depth_msaa, (u32)StoreAction::store, 0,
       "color target has 1 sample(s), depth target has 4 sample(s)", 5},
      {"matching counts report nothing", im.color_msaa, im.color_msaa, im.depth_msaa, (u32)StoreAction::store, 0,
       "vorn / render / error", 0},
      {"with the swapchain as colour 0 nothing is checked", 1, im.color_msaa, im.depth_msaa, (u32)StoreAction::resolve,
       0, "vorn / render / error", 0},
  };
  u32 label = 0;
  for (const SampleCase& c : cases) {
    PassDest dest{};
    dest.color[0].target = c.color0;
    dest.color[0].store_action = c.store0;
    dest.color[0].resolve = c.resolve0;
    dest.color[0].resolve_name = 0;
    dest.color[1].target = c.color1 ? c.color1 : 0x400000;
    dest.depth.target = c.depth ? c.depth : 0x400000;
    dest.stencil.target = 0x400000;
    for (int i = 2; i < 4; ++i) dest.color[i].target = 0x400000;
    if (!c.resolve0) dest.color[0].resolve = 0x400000;
    vorn::test::LogCapture log(spdlog::level::err);
    label += 1;
    for (int i = 0; i < 8; ++i) {
      backend::RenderPassInfo pass{};
      pass.label = core::id32("encode sample pass") + label;
      f32 viewport[4];
      internal::set_pass_from_dest(fx.geo.f.r, 0, &dest, &pass, viewport);
    }
    const std::string text = log.text();
    u32 n = 0;
    for (size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) n += 1;
    ENCODE_EXPECT_MSG("sample checks report as often as they must", n == c.reports_of_8, "%s: %u reports\n%s", c.what, n,
               text.c_str());
  }
}

// ---------------------------------------------------------------------------
// Render layers

// The encoder sorts its own copy of the items: it must draw them in sort_layer's order for
// every sort, ties included (many equal keys), both for a small layer gathered inline and a
// large one gathered on the task workers.
void encode_draw_order_matches_sort_layer() {
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  {
    EncodeFixture fx;
    PathLayer* layer = fx.add_render((u32)SortType::none);
    PathLayer* reference = fx.add_render((u32)SortType::none);
    constexpr u32 kLarge = 2100;
    std::vector<Geometry> geos;
    for (u32 i = 0; i < kLarge; ++i) geos.push_back(fx.geometry((f32)(i % 13)));
    const SortType sorts[] = {SortType::none, SortType::front_to_back, SortType::back_to_front, SortType::sort_by_z,
                              SortType::sort_by_z_reverse};
    // The same items in both layers: sort_layer's order of the reference, then the draws the
    // encoder records for the other.
    struct Orders {
      std::vector<Geometry> sorted, drawn;
    };
    auto orders = [&](SortType sort, const std::vector<DrawItem>& items) {
      ((RenderLayerDesc*)layer->desc)->sort = (u32)sort;
      ((RenderLayerDesc*)reference->desc)->sort = (u32)sort;
      layer->items.count = reference->items.count = 0;
      for (const DrawItem& item : items) {
        vn::array::push(layer->items, item);
        vn::array::push(reference->items, item);
      }
      internal::sort_layer(reference);
      Orders out;
      for (const DrawItem& d : reference->items) out.sorted.push_back(d.geometry);
      reference->items.count = 0;
      fx.encode(layer);
      constants_frame_flip();
      constants_frame_flip();
      for (const backend::CmdDraw& d : fx.payloads<backend::CmdDraw>(CommandKind::draw)) out.drawn.push_back(d.geometry);
      return out;
    };
    for (u32 count : {2u, 3u, 96u, kLarge}) {
      for (SortType sort : sorts) {
        // Few distinct keys, states and depths: most comparisons meet ties.
        std::vector<DrawItem> items;
        for (u32 i = 0; i < count; ++i)
          items.push_back(DrawItem{(u64)((i * 7) % 11), i % 3, fx.geo.plain, nullptr, (f32)(i % 5), geos[i]});
        const Orders o = orders(sort, items);
        const std::vector<Geometry>& want = o.sorted;
        const std::vector<Geometry>& got = o.drawn;
        u32 first_difference = 0;
        while (first_difference < got.size() && first_difference < want.size() &&
               got[first_difference] == want[first_difference])
          first_difference += 1;
        ENCODE_EXPECT_MSG("the encoder draws in sort_layer's order, ties included", got == want,
                          "sort %u, %u items: %zu draws, first difference at %u", (u32)sort, count, got.size(),
                          first_difference);
      }
    }
    // Items equal in every sorted field keep their gather order in both sorts: equal-depth
    // draws never swap between frames.
    for (SortType sort : sorts) {
      const std::vector<Geometry> want(geos.begin(), geos.begin() + 1000);
      std::vector<DrawItem> items;
      for (Geometry g : want) items.push_back(DrawItem{7, 1, fx.geo.plain, nullptr, 2.0f, g});
      const Orders o = orders(sort, items);
      ENCODE_EXPECT_MSG("1,000 equal items keep their gather order in sort_layer and the encoder",
                        o.sorted == want && o.drawn == want, "sort %u: sort_layer %s, encoder %s", (u32)sort,
                        o.sorted == want ? "kept it" : "moved items", o.drawn == want ? "kept it" : "moved items");
    }
    for (Geometry g : geos) geometry::destroy(g);
  }
  if (own_tasks) tasks::shutdown();
}

// The encoder's sort takes twice the items' room in scratch (its passes write the second half):
// with the ring's free room ending at a live block, wherever that end falls past what a sort-none
// layer takes, the sort writes nothing over the block and every item still draws.
void encode_sort_copies_keep_to_their_room() {
  if (!vn::scratch_allocator()) {
    VORN_SKIP(kSuite, "the sort copies stay in their room", "no scratch ring");
    return;
  }
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  constexpr u32 kCount = 1500;  // gathered inline
  std::vector<Geometry> geos;
  std::vector<DrawItem> items;
  for (u32 i = 0; i < kCount; ++i) {
    geos.push_back(fx.geometry());
    items.push_back(DrawItem{0, 0, fx.geo.plain, nullptr, (f32)((i * 7919) % kCount), geos.back()});
  }
  auto encode = [&](SortType sort) {
    ((RenderLayerDesc*)layer->desc)->sort = (u32)sort;
    layer->items.count = 0;
    for (const DrawItem& item : items) vn::array::push(layer->items, item);
    fx.encode(layer);
    constants_frame_flip();
    constants_frame_flip();
  };
  // What a sort-none layer takes at most: the rows and everything but the copies.
  u64 plain = 0;
  {
    vorn::test::ScratchGuard all(vn::scratch_allocator()->total_allocated() / 2, 64, 0x5a);
    vn::scratch_allocator()->roll_frame();
    const u64 before = vn::scratch_allocator()->used();
    encode(SortType::none);
    vn::scratch_allocator()->roll_frame();
    plain = vn::scratch_allocator()->last_frame().peak - before;
    EXPECT("the ring was arranged for the sort-none layer", all.ready && all.whole());
  }
  const u64 copies = sizeof(DrawItem) * kCount;
  for (u64 step = 9; step-- > 0;) {
    const u64 room = plain + step * copies / 4;
    bool whole = false, ready = false;
    std::vector<Geometry> drawn;
    {
      vorn::test::ScratchGuard guard(room, copies, 0x5a);  // as deep as a sort without its room writes
      ready = guard.ready;
      encode(SortType::sort_by_z);
      whole = guard.whole();
    }
    for (const backend::CmdDraw& d : fx.payloads<backend::CmdDraw>(CommandKind::draw)) drawn.push_back(d.geometry);
    ENCODE_EXPECT_MSG("the sort writes nothing past its room in the ring", ready && whole && drawn.size() == kCount,
                      "room %llu bytes (sort-none peak %llu + %llu): ring arranged %d, guard whole %d, %zu draws",
                      (unsigned long long)room, (unsigned long long)plain, (unsigned long long)(step * copies / 4),
                      ready, whole, drawn.size());
  }
  for (Geometry g : geos) geometry::destroy(g);
}

void encode_render_layer_sequence() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  Geometry a = fx.geometry(1), b = fx.geometry(2);
  EncodeFixture::gather(layer, {a, b});
  fx.encode(layer);
  using K = CommandKind;
  const std::vector<K> per_draw = {K::set_vertex_buffer, K::set_vertex_buffer, K::set_input_buffers,
                                   K::set_stencil_reference, K::draw};
  std::vector<K> want = {K::start,         K::pass_load,   K::set_cull,
                         K::set_winding,   K::set_render_state, K::set_depth_stencil_state};
  std::vector<K> got = fx.kinds();
  // The material's own buffers add one set_input_buffers per draw when it has any.
  const bool material_lists = fx.count(K::set_input_buffers) == 4;
  for (int i = 0; i < 2; ++i) {
    want.insert(want.end(), per_draw.begin(), per_draw.begin() + 2);
    if (material_lists) want.push_back(K::set_input_buffers);
    want.insert(want.end(), per_draw.begin() + 2, per_draw.end());
  }
  want.push_back(K::pass_store);
  want.push_back(K::end);
  std::string shown;
  for (K k : got) shown += std::string(backend::command_kind_name(k)) + " ";
  ENCODE_EXPECT_MSG("one material state, then per draw its buffers, bindings, stencil and draw", got == want, "%s",
             shown.c_str());
  std::vector<backend::CmdDraw> draws = fx.payloads<backend::CmdDraw>(K::draw);
  EXPECT("the draws are the geometries' in gather order, with their counts",
         draws.size() == 2 && draws[0].geometry == a && draws[1].geometry == b && draws[0].count == 3 &&
             draws[0].instance_count == 1 && draws[0].primitive == (u32)PrimitiveType::triangles);
  std::vector<backend::CmdPassLoad> loads = fx.payloads<backend::CmdPassLoad>(K::pass_load);
  EXPECT("the pass is the swapchain, cleared, labelled by the layer",
         loads.size() == 1 && loads[0].pass.color[0].image == 1 &&
             loads[0].pass.color[0].load_action == (u32)LoadAction::clear &&
             loads[0].pass.label == core::id32("encode test layer"));
  EXPECT("the layer's items are consumed", layer->items.count == 0);

  // An indexed bundle draws indexed with the byte offset of its first element.
  IndexBuffer ib = 0;
  u32 idx[6] = {0, 1, 2, 2, 1, 0};
  fx.geo.f.device.create_index_buffer(&ib, idx, sizeof idx);
  Geometry c = fx.geometry(3);
  vertices_set_index_buffer(geometry::get_vertices(c), ib, 1, false);
  geometry::set_vert_start(c, 3);
  EncodeFixture::gather(layer, {c});
  fx.encode(layer);
  std::vector<backend::CmdDrawIndexed> indexed = fx.payloads<backend::CmdDrawIndexed>(K::draw_indexed);
  EXPECT("a 16-bit indexed draw starts at 2 bytes per element",
         indexed.size() == 1 && indexed[0].index_buffer == ib && indexed[0].index_type == 1 &&
             indexed[0].offset == 6 && indexed[0].geometry == c && fx.count(K::draw) == 0);
  for (Geometry g : {a, b, c}) geometry::destroy(g);
}

// Each draw binds the row of draw constants that holds its own world, one run of rows carried
// over from one ring buffer into the next.
void encode_draw_constants_rows() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  constants_frame_flip();
  constants_frame_flip();
  const u32 count = (u32)draw_constants()->rows_per_buffer + 2;
  std::vector<Geometry> list;
  std::vector<float4x4> worlds;
  for (u32 i = 0; i < count; ++i) {
    float4x4 w;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) w.m[c][k] = (f32)(i * 16 + c * 4 + k + 1);
    list.push_back(fx.geometry());
    geometry::set_world(list.back(), w);
    worlds.push_back(w);
  }
  EncodeFixture::gather(layer, list);
  fx.encode(layer);
  const std::vector<InputBinding> bound = fx.draw_bindings();
  const u32 draws = (u32)bound.size();
  u32 right = 0;
  std::vector<InputBuffer> buffers;
  for (u32 i = 0; i < draws && i < count; ++i) {
    right += render::test::geo_same_matrix(fx.draw_row(bound[i]), worlds[i]) ? 1 : 0;
    if (std::find(buffers.begin(), buffers.end(), bound[i].buffer) == buffers.end()) buffers.push_back(bound[i].buffer);
  }
  ENCODE_EXPECT_MSG("every draw's constants row holds its world, across two ring buffers",
                    draws == count && right == count && buffers.size() == 2, "%u draws, %u right, %zu buffers", draws,
                    right, buffers.size());
  for (Geometry g : list) geometry::destroy(g);
}

void encode_scissor_and_stencil() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  std::vector<Geometry> list;
  for (int i = 0; i < 4; ++i) list.push_back(fx.geometry((f32)i));
  for (int i = 0; i < 3; ++i) list.push_back(fx.geometry((f32)(4 + i)));
  geometry::set_scissor(list[0], glm::vec4(0.125f, 0.25f, 0.5f, 0.375f));
  geometry::set_scissor(list[1], glm::vec4(0.125f, 0.25f, 0.5f, 0.375f));  // unchanged: nothing recorded
  geometry::set_scissor(list[2], glm::vec4(0.1f, 0, 0.0f, 0.5f));  // width 0: scissor off
  geometry::set_scissor(list[3], glm::vec4(0.1f, 0, 0.0f, 0.5f));
  geometry::set_scissor(list[4], glm::vec4(0.0625f, 0.75f, 0.25f, 0.125f));  // on again
  geometry::set_scissor(list[5], glm::vec4(0.2f, 0.3f, 0.5f, 0.0f));  // height 0: off too
  geometry::set_scissor(list[6], glm::vec4(0.25f, 0.0f, 0.5f, 0.5f));  // on along the top edge
  geometry::set_stencil_references(list[1], 7, 511);
  material::set_stencil_references(fx.geo.plain, 3, 4);
  EncodeFixture::gather(layer, list);
  fx.encode(layer);
  std::vector<backend::CmdSetScissor> sc = fx.payloads<backend::CmdSetScissor>(CommandKind::set_scissor);
  auto rect_is = [&](size_t i, u32 reset, f32 x, f32 y, f32 w, f32 h) {
    return i < sc.size() && sc[i].reset == reset && sc[i].rect[0] == x && sc[i].rect[1] == y && sc[i].rect[2] == w &&
           sc[i].rect[3] == h;
  };
  EXPECT("only a changed scissor records, and width 0 or height 0 switches it off",
         sc.size() == 5 && rect_is(0, 0, 0.125f, 0.25f, 0.5f, 0.375f) && sc[1].reset == 1 && sc[1].rect[0] == 0 &&
             sc[1].rect[2] == 0 && rect_is(2, 0, 0.0625f, 0.75f, 0.25f, 0.125f) && sc[3].reset == 1 &&
             rect_is(4, 0, 0.25f, 0.0f, 0.5f, 0.5f));
  std::vector<backend::CmdSetStencilReference> st =
      fx.payloads<backend::CmdSetStencilReference>(CommandKind::set_stencil_reference);
  EXPECT("a geometry's own reference wins, 511 takes the material's",
         st.size() == 7 && st[0].back == 3 && st[0].front == 4 && st[1].back == 7 && st[1].front == 4);
  for (Geometry g : list) geometry::destroy(g);
}

void encode_stale_handles_drop() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none);
  Geometry good = fx.geometry(0);
  Geometry dead = fx.geometry(1);
  geometry::destroy(dead);
  Material own = 0;
  material_clone(own, fx.geo.plain);
  Geometry dead_material = fx.geometry(2);
  geometry_set_material(dead_material, own, false);
  material::destroy(own);
  Geometry dead_bundle = fx.geometry(3);
  Vertices bundle = vertices_create(render::test::kGeoFormat);
  geometry::set_vertices(dead_bundle, bundle, false);
  vertices_destroy(bundle);
  Geometry gone_buffer = fx.geometry(4);
  VertexBuffer vb = fx.geo.vertex_buffer(3);
  vertices_set_buffer(geometry::get_vertices(gone_buffer), 0, vb, false, backend::BufferKind::vertex);
  fx.geo.f.device.destroy_vertex_buffer(vb);
  Geometry no_instances = fx.geometry(5);
  geometry::set_instance_count(no_instances, 0);
  Geometry dead_basis = fx.geometry(6);
  const_cast<GeometryData*>(geometry::data(dead_basis))->basis = 0xdead;  // a basis handle gone stale
  Geometry no_slots = fx.geometry(7);
  geometry::set_vertices(no_slots, vertices_create(render::test::kGeoFormat), true);
  EncodeFixture::gather(layer,
                        {dead, dead_material, good, dead_bundle, gone_buffer, no_instances, dead_basis, no_slots, good});
  vorn::test::LogCapture log(spdlog::level::trace);
  auto saved = spdlog::default_logger()->level();
  spdlog::default_logger()->set_level(spdlog::level::trace);
  fx.encode(layer);
  spdlog::default_logger()->set_level(saved);
  std::vector<backend::CmdDraw> draws = fx.payloads<backend::CmdDraw>(CommandKind::draw);
  ENCODE_EXPECT_MSG("every stale item is dropped and the layer goes on",
             draws.size() == 2 && draws[0].geometry == good && draws[1].geometry == good &&
                 fx.count(CommandKind::pass_store) == 1,
             "%zu draws", draws.size());
  struct LineCase {
    const char* line;
  };
  const LineCase lines[] = {
      {"skipping stale geometry handle"}, {"material"},          {"vertices"},
      {"no longer"},                      {"instance_count 0"},  {"stale material_basis"},
      {"has no buffers"},                 {"items 9 drawn 2 dropped 7"},
  };
  for (const LineCase& c : lines) {
    const std::string want = c.line;
    const std::string text = log.text();
    bool found = text.find(want) != std::string::npos ||
                 (want == "no longer" && text.find("names a vertex buffer that is gone") != std::string::npos);
    ENCODE_EXPECT_MSG("each drop says why", found, "%s\n%s", c.line, text.c_str());
  }
  for (Geometry g : {good, dead_material, dead_bundle, gone_buffer, no_instances, dead_basis, no_slots})
    geometry::destroy(g);
}

// ---------------------------------------------------------------------------
// Pass and compute layers

void encode_pass_and_compute_layers() {
  EncodeFixture fx;
  PassLayerDesc pd{};
  pd.label = core::id32("encode tonemap");
  pd.material = fx.geo.plain;
  pd.dest.region[2] = pd.dest.region[3] = 1;
  pd.dest.color[0].target_name = core::id32("screen");
  path_add_pass_layer(fx.path, core::id32("post"), pd);
  PathLayer* pass = fx.last_layer();
  fx.encode(pass);
  using K = CommandKind;
  std::vector<K> got = fx.kinds();
  std::vector<K> head = {K::start, K::pass_load, K::set_cull, K::set_winding, K::set_render_state,
                         K::set_depth_stencil_state};
  std::vector<K> tail = {K::set_stencil_reference, K::set_vertex_buffer, K::set_vertex_buffer, K::set_input_buffers,
                         K::draw, K::pass_store, K::end};
  std::string shown;
  for (K k : got) shown += std::string(backend::command_kind_name(k)) + " ";
  ENCODE_EXPECT_MSG("a pass layer draws one full-screen triangle",
             got.size() >= head.size() + tail.size() && std::equal(head.begin(), head.end(), got.begin()) &&
                 std::equal(tail.begin(), tail.end(), got.end() - (long)tail.size()),
             "%s", shown.c_str());
  std::vector<backend::CmdDraw> draws = fx.payloads<backend::CmdDraw>(K::draw);
  std::vector<backend::CmdSetVertexBuffer> vbs = fx.payloads<backend::CmdSetVertexBuffer>(K::set_vertex_buffer);
  EXPECT("three vertices, one instance, the two triangle streams in slots 0 and 2",
         draws.size() == 1 && draws[0].count == 3 && draws[0].instance_count == 1 && draws[0].geometry == 0 &&
             vbs.size() == 2 && vbs[0].slot == 0 && vbs[0].binding == 0 && vbs[1].slot == 2 && vbs[1].binding == 1);
  const std::vector<InputBinding> bound = fx.draw_bindings();
  EXPECT("its draw constants are the identity",
         bound.size() == 1 && render::test::geo_same_matrix(fx.draw_row(bound[0]), render::test::geo_identity()));

  ((PassLayerDesc*)pass->desc)->material = 0xdead;
  fx.encode(pass);
  EXPECT("a pass layer without a live material records nothing", fx.kinds().empty());

  ComputeLayerDesc cd{};
  cd.label = core::id32("encode cull");
  cd.compute = core::id32("encode: compute/none");
  cd.groups[0] = 4;
  path_add_compute_layer(fx.path, core::id32("compute"), cd);
  PathLayer* compute = fx.last_layer();
  PathLayer* after = fx.add_render((u32)SortType::none);
  Geometry g = fx.geometry();
  EncodeFixture::gather(after, {g});
  vorn::test::LogCapture log(spdlog::level::err);
  RenderViewData v = fx.view();
  fx.geo.f.device.clear_calls();
  compute->submit(fx.geo.f.r->_frame_queue, compute, &v);
  after->submit(fx.geo.f.r->_frame_queue, after, &v);
  backend::queue_submit(&fx.geo.f.device, fx.geo.f.r->_frame_queue);
  EXPECT("an unknown compute records nothing and the next layer still draws",
         log.has("missing compute by id") && fx.count(K::compute_start) == 0 && fx.count(K::dispatch) == 0 &&
             fx.count(K::draw) == 1);
  geometry::destroy(g);

  // A defined compute dispatches the layer's groups, each count in its own place.
  render::test::load_basis_fixture();
  ComputeLayerDesc groups{};
  groups.label = core::id32("encode groups");
  groups.compute = core::id32("encode: compute/groups");
  groups.groups[0] = 4, groups.groups[1] = 5, groups.groups[2] = 6;
  const bool defined =
      define_compute(groups.compute, (u64)render::test::kBasisLib | ((u64)core::id32("cs") << 32), nullptr);
  path_add_compute_layer(fx.path, core::id32("compute"), groups);
  fx.encode(fx.last_layer());
  const std::vector<backend::CmdDispatch> dispatches = fx.payloads<backend::CmdDispatch>(K::dispatch);
  EXPECT("a compute layer dispatches 4 x 5 x 6 groups",
         defined && dispatches.size() == 1 && dispatches[0].x == 4 && dispatches[0].y == 5 && dispatches[0].z == 6);
  undefine_compute(groups.compute);
}

// The bindings of each cmd:set_input_buffers, in order.
std::vector<std::vector<InputBinding>> encode_binding_lists(EncodeFixture& fx) {
  std::vector<std::vector<InputBinding>> out;
  for (const auto& c : fx.geo.f.device.calls()) {
    if (c.kind != CommandKind::set_input_buffers) continue;
    u64 count = 0;
    memcpy(&count, c.payload.data(), 8);
    std::vector<InputBinding> list(count);
    if (count) memcpy(list.data(), c.payload.data() + 16, count * sizeof(InputBinding));
    out.push_back(list);
  }
  return out;
}

// Instanced items draw once per group (front_to_back) or once per run of one group (absolute
// orders), reading the group's rows through its blocks and its draw map.
void encode_instancing_runs() {
  EncodeFixture fx;
  struct RunCase {
    SortType sort;
    const char* items;  // a, b, d: one group; e: another group; p: plain
    std::vector<char> draws;  // the geometry each draw is for
    std::vector<u64> instances;
  };
  const RunCase cases[] = {
      {SortType::front_to_back, "abpd", {'a', 'p'}, {3, 1}},
      {SortType::none, "abpd", {'a', 'p', 'd'}, {2, 1, 1}},
      {SortType::none, "aebd", {'a', 'e', 'b'}, {1, 1, 2}},
  };
  for (const RunCase& c : cases) {
    PathLayer* layer = fx.add_render((u32)c.sort);
    Geometry a = fx.geometry(0, fx.geo.inst), b = fx.geometry(0, fx.geo.inst), p = fx.geometry(0),
             d = fx.geometry(0, fx.geo.inst), e = fx.geometry(0, fx.geo.inst);
    // Geometries that share a bundle (and everything else in their key) share a group.
    for (Geometry g : {b, d}) geometry::set_vertices(g, geometry::get_vertices(a), false);
    const instancing::Group* group = geometry::data(a)->instancing->group;
    const bool grouped = group && geometry::data(d)->instancing->group == group &&
                         geometry::data(e)->instancing->group && geometry::data(e)->instancing->group != group;
    std::vector<Geometry> items;
    auto named = [&](char n) { return n == 'a' ? a : n == 'b' ? b : n == 'd' ? d : n == 'e' ? e : p; };
    for (const char* n = c.items; *n; ++n) items.push_back(named(*n));
    EncodeFixture::gather(layer, items);
    fx.encode(layer);
    std::vector<backend::CmdDraw> draws = fx.payloads<backend::CmdDraw>(CommandKind::draw);
    bool same = grouped && draws.size() == c.draws.size();
    for (size_t i = 0; same && i < draws.size(); ++i)
      same = draws[i].geometry == named(c.draws[i]) && draws[i].instance_count == c.instances[i];
    std::string seen;
    for (const auto& dr : draws) seen += std::to_string(dr.geometry) + "x" + std::to_string(dr.instance_count) + " ";
    ENCODE_EXPECT_MSG("instanced items draw once per group or run", same, "sort %u items %s: %s", (u32)c.sort,
                      c.items, seen.c_str());
    if (c.sort == SortType::front_to_back && group) {
      // The group's draw: its blocks, then its draw block in place of the constants and its map last.
      const auto lists = encode_binding_lists(fx);
      const InputBinding map = instancing::group_map_binding(*group);
      const InputBinding draw_block = instancing::group_block_binding(*group, group->basis->draw_block);
      const InputBinding tint = instancing::group_block_binding(*group, 0);
      bool blocks = false, shared = false;
      for (const auto& l : lists) {
        blocks = blocks || (!l.empty() && l[0].buffer == tint.buffer && l[0].binding == tint.binding);
        shared = shared || (l.size() >= 2 && l[0].buffer == draw_block.buffer && l.back().buffer == map.buffer &&
                            l.back().binding == map.binding);
      }
      std::string text;
      for (const auto& l : lists) {
        for (const InputBinding& x : l) text += std::to_string(x.buffer) + "@" + std::to_string(x.binding) + " ";
        text += "| ";
      }
      ENCODE_EXPECT_MSG("the group's draw binds its blocks, its draw block as the constants and its map",
                        tint.buffer && draw_block.buffer && map.buffer && blocks && shared,
                        "tint %u@%u draw %u map %u@%u: %s", tint.buffer, tint.binding, draw_block.buffer, map.buffer,
                        map.binding, text.c_str());
      const auto* store = fx.geo.f.device.input_store(map.buffer);
      std::vector<u32> mapped(3);
      if (store && store->ring.source.count >= 12) memcpy(mapped.data(), store->ring.source.items, 12);
      EXPECT("the map lists the group's three rows", mapped == std::vector<u32>({0, 1, 2}));
    }
    for (Geometry g : {b, p, d, e, a}) geometry::destroy(g);
  }

  // A geometry that binds a slice of a buffer while drawing instanced.
  PathLayer* layer = fx.add_render((u32)SortType::front_to_back);
  Geometry g = fx.geometry(0, fx.geo.inst);
  InputBuffer surface = 0;
  create_input_buffer_for(&surface, render::test::kGeoLib, render::test::geo_id("Surface"),
                          render::test::geo_id("surface"), 4, 0);
  geometry::set_input_buffer(g, render::test::geo_id("surface"), surface, 1, 1);
  EncodeFixture::gather(layer, {g});
  vorn::test::LogCapture log(spdlog::level::err);
  fx.encode(layer);
  EXPECT("a slice bound by an instanced geometry is reported",
         log.has("geometry binds a slice of `surface` but draws instanced") &&
             fx.count(CommandKind::draw) == 1);
  geometry::destroy(g);
  destroy_input_buffer(surface);
}

// The encoder reads little of an instanced item until it knows the item draws (most are
// covered by their group's one draw): the item that draws must still record its own vertex
// buffers, range, scissor and stencil. Small layers and large ones (gathered on the task
// workers), front to back and in gather order.
void encode_instanced_draw_reads_its_row() {
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  {
    EncodeFixture fx;
    Geometry a = fx.geometry(0, fx.geo.inst), b = fx.geometry(0, fx.geo.inst), d = fx.geometry(0, fx.geo.inst);
    for (Geometry g : {b, d}) geometry::set_vertices(g, geometry::get_vertices(a), false);
    for (Geometry g : {a, b, d}) {
      geometry::set_scissor(g, glm::vec4(1, 2, 30, 40));
      geometry::set_vert_start(g, 1);
      geometry::set_vert_count(g, 2);
      geometry::set_stencil_references(g, 5, 6);
    }
    const Vertices bundle = geometry::get_vertices(a);
    const u32 want_buffers[2] = {vertices_get_buffer(bundle, 0), vertices_get_buffer(bundle, 1)};
    std::vector<Geometry> fillers;
    for (u32 i = 0; i < 2100; ++i) fillers.push_back(fx.geometry((f32)i));
    for (SortType sort : {SortType::front_to_back, SortType::none})
      for (u32 filler_count : {1u, 2100u}) {
        PathLayer* layer = fx.add_render((u32)sort);
        std::vector<Geometry> items(fillers.begin(), fillers.begin() + filler_count);
        for (Geometry g : {a, b, d}) items.push_back(g);
        EncodeFixture::gather(layer, items);
        fx.encode(layer);
        // What is set when the group's draw is recorded.
        f32 scissor[4] = {0, 0, 0, 0};
        u32 buffers[2] = {0, 0}, stencil[2] = {0, 0};
        bool seen = false, ok = false;
        u64 group_draws = 0;
        for (const auto& c : fx.geo.f.device.calls()) {
          if (c.kind == CommandKind::set_scissor) {
            backend::CmdSetScissor sc;
            memcpy(&sc, c.payload.data(), sizeof sc);
            memcpy(scissor, sc.rect, sizeof scissor);
          } else if (c.kind == CommandKind::set_vertex_buffer) {
            backend::CmdSetVertexBuffer vb;
            memcpy(&vb, c.payload.data(), sizeof vb);
            if (vb.slot < 2) buffers[vb.slot] = vb.buffer;
          } else if (c.kind == CommandKind::set_stencil_reference) {
            backend::CmdSetStencilReference sr;
            memcpy(&sr, c.payload.data(), sizeof sr);
            stencil[0] = sr.back, stencil[1] = sr.front;
          } else if (c.kind == CommandKind::draw) {
            backend::CmdDraw dr;
            memcpy(&dr, c.payload.data(), sizeof dr);
            if (dr.geometry != a && dr.geometry != b && dr.geometry != d) continue;
            group_draws += 1;
            seen = true;
            ok = dr.geometry == a && dr.instance_count == 3 && dr.first == 1 && dr.count == 2 &&
                 dr.primitive == (u32)PrimitiveType::triangles && scissor[0] == 1 && scissor[1] == 2 &&
                 scissor[2] == 30 && scissor[3] == 40 && buffers[0] == want_buffers[0] &&
                 buffers[1] == want_buffers[1] && stencil[0] == 5 && stencil[1] == 6;
          }
        }
        ENCODE_EXPECT_MSG("the group's one draw carries its first item's buffers, range, scissor and stencil",
                          seen && ok && group_draws == 1 && want_buffers[0] && want_buffers[1],
                          "sort %u, %u fillers: %llu group draws, scissor %g %g %g %g, buffers %u %u (want %u %u), "
                          "stencil %u %u", (u32)sort, filler_count, (unsigned long long)group_draws, scissor[0],
                          scissor[1], scissor[2], scissor[3], buffers[0], buffers[1], want_buffers[0], want_buffers[1],
                          stencil[0], stencil[1]);
      }
    for (Geometry g : fillers) geometry::destroy(g);
    for (Geometry g : {b, d, a}) geometry::destroy(g);
  }
  if (own_tasks) tasks::shutdown();
}

void encode_override_not_ready() {
  EncodeFixture fx;
  PathLayer* layer = fx.add_render((u32)SortType::none, 0xdead);
  Geometry g = fx.geometry();
  EncodeFixture::gather(layer, {g});
  fx.encode(layer);
  using K = CommandKind;
  EXPECT("an override without a ready basis draws nothing but still loads and stores the pass",
         fx.kinds() == std::vector<K>({K::start, K::pass_load, K::pass_store, K::end}) && layer->items.count == 0);
  geometry::destroy(g);
}

void encode_view_constants() {
  EncodeFixture fx;
  RenderViewData v = fx.view();
  make_perspective(v.projection, 1.0f, 2.0f, 0.5f, 50.0f);
  v.view = render::test::geo_translation(0, 0, -5);
  v.flags = 0x100;
  v.data[2][1] = 9.0f;
  backend::RenderPassInfo pass{};
  pass.color[0].image = 1;
  const f32 backbuffer[2] = {640, 480};
  const f32 viewport[4] = {0, 0, 400, 200};
  internal::ViewConstants vc;
  internal::build_view_constants(&vc, fx.geo.f.r, &v, &pass, backbuffer, viewport);
  EXPECT("the camera sits at the translation of the inverse view",
         vc.camera_position[0] == 0 && vc.camera_position[2] == 5.0f && vc.camera_position[3] == 1.0f);
  EXPECT("without a view handle the previous pair is the current one",
         render::test::geo_same_matrix(vc.prev_view, v.view) &&
             render::test::geo_same_matrix(vc.prev_projection, v.projection));
  const f32 vertical = 2.0f * std::atan(1.0f / v.projection.m[1][1]);
  EXPECT("fov from the projection and the viewport's aspect",
         std::fabs(vc.fov[1] - vertical) < 1e-6f &&
             std::fabs(vc.fov[0] - 2.0f * std::atan(2.0f * std::tan(vertical / 2))) < 1e-6f);
  EXPECT("near and far, data rows, backbuffer and flags are carried",
         vc.near_far[0] == 0.1f && vc.near_far[1] == 100.0f && vc.data[2][1] == 9.0f && vc.backbuffer_size[0] == 640 &&
             (vc.flags & 64) && (vc.flags & 0x100) && (vc.flags & 1));
  v.near_plane = std::numeric_limits<f32>::infinity();
  internal::build_view_constants(&vc, fx.geo.f.r, &v, &pass, backbuffer, viewport);
  EXPECT("an infinite near takes both planes from the projection",
         std::fabs(vc.near_far[0] - 0.5f) < 1e-3f && std::fabs(vc.near_far[1] - 50.0f) < 1e-1f);

  // An orthographic projection has no field of view; a viewport of no height takes the
  // vertical one for both.
  make_ortho(v.projection, -4, 4, -2, 2, 0.5f, 50.0f);
  internal::build_view_constants(&vc, fx.geo.f.r, &v, &pass, backbuffer, viewport);
  EXPECT("an orthographic view has no field of view", vc.fov[0] == 0 && vc.fov[1] == 0);
  make_perspective(v.projection, 1.0f, 2.0f, 0.5f, 50.0f);
  const f32 flat[4] = {0, 0, 400, 0};
  internal::build_view_constants(&vc, fx.geo.f.r, &v, &pass, backbuffer, flat);
  EXPECT("a viewport of no height takes an aspect of 1",
         std::fabs(vc.fov[1] - vertical) < 1e-6f && std::fabs(vc.fov[0] - vertical) < 1e-6f);

  // The flags name the shading language the device compiles, each by both of its names; any
  // other name is the GL family's.
  struct LanguageCase {
    const char* backend;
    u32 bit;
  };
  const LanguageCase languages[] = {{"glsl.450", 1}, {"spirv", 2}, {"vulkan", 2}, {"hlsl", 4},    {"dx12", 4},
                                    {"msl", 8},      {"metal", 8}, {"wgsl", 16}, {"webgpu", 16}, {"gles", 1}};
  const ID32 saved_backend = fx.geo.f.device.backend_name;
  for (const LanguageCase& c : languages) {
    fx.geo.f.device.backend_name = core::id32(c.backend);
    internal::build_view_constants(&vc, fx.geo.f.r, &v, &pass, backbuffer, viewport);
    ENCODE_EXPECT_MSG("the flags hold the language's bit, the swapchain's and the view's", vc.flags == (c.bit | 64 | 0x100),
                      "%s: %#x", c.backend, vc.flags);
  }
  fx.geo.f.device.backend_name = saved_backend;
}

void register_encode_tests() {
  vorn::test::register_test("render.encode", "sort none keeps gather order, the others reorder", encode_sort_orders);
  vorn::test::register_test("render.encode", "the sort copies stay in their room", encode_sort_copies_keep_to_their_room);
  vorn::test::register_test("render.encode", "the layer sort gives std::stable_sort's order", encode_sort_matches_stable_sort);
  vorn::test::register_test("render.encode", "destinations resolve handles, names and the viewport",
                      encode_destinations_resolve);
  vorn::test::register_test("render.encode", "a colour image as depth is dropped, reported five times",
                      encode_depth_format_drop);
  vorn::test::register_test("render.encode", "sample-count checks and their limits", encode_sample_checks);
  vorn::test::register_test("render.encode", "the encoder draws in sort_layer's order, ties included",
                            encode_draw_order_matches_sort_layer);
  vorn::test::register_test("render.encode", "a render layer records its command sequence", encode_render_layer_sequence);
  vorn::test::register_test("render.encode", "each draw's constants row holds its world", encode_draw_constants_rows);
  vorn::test::register_test("render.encode", "scissor and stencil filtering", encode_scissor_and_stencil);
  vorn::test::register_test("render.encode", "stale handles drop the item, never abort", encode_stale_handles_drop);
  vorn::test::register_test("render.encode", "pass and compute layers", encode_pass_and_compute_layers);
  vorn::test::register_test("render.encode", "an override without a ready basis", encode_override_not_ready);
  vorn::test::register_test("render.encode", "instanced items per sort type", encode_instancing_runs);
  vorn::test::register_test("render.encode", "an instanced draw reads its item's whole row",
                            encode_instanced_draw_reads_its_row);
  vorn::test::register_test("render.encode", "view constants", encode_view_constants);
}

VORN_TEST_REGISTRAR(register_encode_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::encode_test

#undef ENCODE_EXPECT_MSG
