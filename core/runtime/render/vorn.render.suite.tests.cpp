// "render": the renderer's self-test suite. Its cases drive the live renderer and the one device
// that start-up made (the null device, or OpenGL under a display), so they run inside a project
// whose game reached its ready step (`vorn run <project> --run-tests=render`, see
// samples/render_tests). Every case first reads the global renderer and is silent without one.
//
// Cases, in registration order: the built-in library's View and Draw blocks against the
// renderer's constant records, vertex and index buffers, images, samplers, depth-stencil states,
// the backend's identity, render to texture, compute (vorn.render.suite.compute.tests.cpp),
// material inputs and alts (vorn.render.suite.materials.tests.cpp), instanced materials
// (vorn.render.suite.instancing.tests.cpp), basis reloads, colour targets and basis builds
// (vorn.render.suite.basis.tests.cpp), the render state's primitive list, text layout, frustum
// culling (vorn.render.suite.cull.tests.cpp), render sets, and the suite "draw"
// (vorn.render.suite.draw.tests.cpp).

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

// The pass the suite's states draw into unless they name their own: one rgba8 target without
// depth. A device that bakes pipelines per pass (Vulkan) needs it named; others ignore it.
constexpr ID32 kSuiteTargetPass = core::id32("vorn: render/tests/target_pass");

void define_target_pass() {
  if (get_pass(kSuiteTargetPass).valid) return;
  PassDesc pass{};
  pass.name = kSuiteTargetPass;
  pass.valid = 1;
  pass.color_count = 1;
  pass.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
  for (int i = 1; i < kPassColors; ++i) pass.colors[i] = {0, 1};
  pass.depth = {0, 1};
  pass.stencil = {0, 1};
  define_pass(kSuiteTargetPass, pass);
}

}}  // namespace VORN_UNIT

backend::RenderState make_state(Renderer* r, const backend::RenderStateDesc& desc, const VertexFormat& format) {
  using namespace VORN_UNIT;
  const ZEDELibrary* lib = zede_library(kTestsLibrary);
  if (!lib) return 0;
  auto* info = VN_NEW_TAG(r->_allocator, "render suite state", backend::RenderStateInfo);
  info->format = format;
  info->desc = desc;
  if (info->desc.pass_usage_count == 0) {
    define_target_pass();
    info->desc.pass_usage[0] = kSuiteTargetPass;
    info->desc.pass_usage_count = 1;
  }
  info->vertex = desc.vertex;
  info->fragment = desc.fragment;
  for (int i = 0; i < 4; ++i) info->blends[i] = backend::TargetBlend{0, desc.targets[i]};
  backend::RenderState state = 0;
  r->device->render_state_reserve(&state, *info);
  if (state) {
    const ZEDELibrary* libs[3] = {lib, lib, nullptr};
    internal::BasisBuild* build = internal::basis_build_create(r, desc.id, *info, libs, state);
    internal::basis_build_inline(build);
    if (!r->device->render_state_ready(state)) state = 0;
  }
  VN_DELETE(r->_allocator, info);
  return state;
}

// ---------------------------------------------------------------------------
// Built-in constants layout

i32 builtin_block_packed_end(Renderer* r, ID32 block_id) {
  const ZEDELibrary* lib = r ? vn::hash::get(r->_libs, kBuiltinLibrary, (ZEDELibrary*)nullptr) : nullptr;
  if (!lib || lib->input_blocks.count == 0) return -1;
  // The last block of that name counts.
  const ZEDEInputBlock* block = nullptr;
  for (const ZEDEInputBlock* b : lib->input_blocks) {
    if (!b || !b->name) continue;
    ID32 id = strings::initialized() ? strings::add(b->name) : core::hash_32(b->name, (u32)strlen(b->name));
    if (id == block_id) block = b;
  }
  if (!block) return -1;
  static vn::Array<ZEDEBlockField*>* const kNoUniformFields = nullptr;
  const vn::Array<ZEDEBlockField*>* fields = vn::hash::get(block->fields, core::id32("Uniform"), kNoUniformFields);
  if (!fields) return -1;
  // Laid out as the renderer lays out the constant rings' rows (std140, arrays element by element).
  i32 offset = 0, end = -1;
  for (const ZEDEBlockField* f : *fields) {
    MaterialInputType type = f && f->type ? material_input_type_from_name(core::hash_32(f->type, (u32)strlen(f->type)))
                                          : MaterialInputType::invalid;
    if (input_store_detail::value_size(type) == 0) {
      spdlog::error("vorn / render / tests / builtin `{}` field `{}` has a type the layout cannot express\n", block->name,
                    f && f->name ? f->name : "<unknown>");
      return -1;
    }
    i32 size = input_layout_advance(InputLayoutRule::std140, offset, type, f->array > 0 ? f->array : 0);
    end = offset + size;
    offset = end;
  }
  return end;
}

bool constants_size_matches(i32 packed_end, i32 expected) { return packed_end > 0 && (packed_end + 3) / 4 * 4 == expected; }

void builtin_constants_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  const i32 view_packed = builtin_block_packed_end(r, core::id32("View"));
  const i32 draw_packed = builtin_block_packed_end(r, core::id32("Draw"));
  const i32 draw_size = 64 + 128 * (r->_pass_full_draw_constants ? 1 : 0);
  const bool view_ok = constants_size_matches(view_packed, (i32)sizeof(internal::ViewConstants));
  const bool draw_ok = constants_size_matches(draw_packed, draw_size);
  EXPECT("builtins/View block found", view_packed > 0);
  EXPECT("builtins/Draw block found", draw_packed > 0);
  EXPECT("builtins/View matches ViewConstants", view_ok);
  EXPECT("builtins/Draw matches DrawConstants", draw_ok);
  if (view_packed > 0 && !view_ok)
    spdlog::error(
        "vorn / render / tests / `input View` fields end at {} bytes but ViewConstants is {}. they must declare the "
        "same fields in the same order\n",
        view_packed, sizeof(internal::ViewConstants));
  if (draw_packed > 0 && !draw_ok)
    spdlog::error(
        "vorn / render / tests / `input Draw` fields end at {} bytes but the draw constants are {}. they must declare "
        "the same fields in the same order\n",
        draw_packed, draw_size);
}

}  // namespace vorn::render::suite

namespace { namespace VORN_UNIT {

namespace render_suite_cases {

using namespace vorn;
using namespace vorn::render;
using backend::Device;
using vorn::render::suite::make_image_desc;
namespace suite = vorn::render::suite;

// ---------------------------------------------------------------------------
// Vertex and index buffers

void rs_vertex_buffers(Device* device, const std::function<void()>& retire) {
  u8 z48[48] = {}, z16[16] = {}, z8[8] = {};
  u8 p32[32], r32[32], a64[64];
  for (int i = 0; i < 32; ++i) p32[i] = (u8)(7 + 3 * i);
  for (int i = 0; i < 32; ++i) r32[i] = (u8)(i + 1);
  memset(a64, 0xAA, sizeof a64);

  VertexBuffer vb = 0;
  device->create_empty_vertex_buffer(&vb);
  EXPECT("vb/create_empty/handle_nonzero", vb != 0);
  EXPECT("vb/create_empty/valid", device->valid_vertex_buffer(vb));
  device->destroy_vertex_buffer(vb);

  vb = 0;
  device->create_vertex_buffer(&vb, z48, 48);
  EXPECT("vb/create_with_data/valid", device->valid_vertex_buffer(vb));
  EXPECT("vb/create_with_data/size", device->vertex_buffer_get_size(vb) == 48);
  device->destroy_vertex_buffer(vb);

  vb = 0;
  device->create_vertex_buffer(&vb, p32, 32);
  {
    u8 got[32] = {};
    device->vertex_buffer_get_data(vb, got, 32, 0);
    bool match = memcmp(got, p32, 32) == 0;
    EXPECT("vb/data_roundtrip", match);
  }
  device->destroy_vertex_buffer(vb);

  vb = 0;
  device->create_vertex_buffer(&vb, z16, 16);
  device->vertex_buffer_replace(vb, (const char*)r32, 32);
  EXPECT("vb/replace/size", device->vertex_buffer_get_size(vb) == 32);
  {
    u8 readback[32] = {};
    device->vertex_buffer_get_data(vb, readback, 32, 0);
    EXPECT("vb/replace/content", readback[0] == 1 && readback[31] == 32);
  }
  device->destroy_vertex_buffer(vb);

  vb = 0;
  device->create_vertex_buffer(&vb, a64, 64);
  device->vertex_buffer_update(vb, (const char*)r32, 16, 0, 32);
  {
    u8 got[64] = {};
    device->vertex_buffer_get_data(vb, got, 64, 0);
    bool before_ok = true, patch_ok = true, after_ok = true;
    for (int i = 0; i < 32; ++i) before_ok = before_ok && got[i] == 0xAA;
    for (int i = 32; i < 48; ++i) patch_ok = patch_ok && got[i] == (u8)(i - 31);
    for (int i = 48; i < 64; ++i) after_ok = after_ok && got[i] == 0xAA;
    EXPECT("vb/update_partial/before_unchanged", before_ok);
    EXPECT("vb/update_partial/patch_correct", patch_ok);
    EXPECT("vb/update_partial/after_unchanged", after_ok);
  }
  device->destroy_vertex_buffer(vb);

  vb = 0;
  device->create_vertex_buffer(&vb, z8, 8);
  device->destroy_vertex_buffer(vb);
  if (retire) retire();
  EXPECT("vb/destroy_invalidates", !device->valid_vertex_buffer(vb));

  VertexBuffer many[8] = {};
  for (VertexBuffer& b : many) device->create_vertex_buffer(&b, z16, 16);
  bool all_valid = true, all_unique = true;
  for (int i = 0; i < 8; ++i) {
    if (!device->valid_vertex_buffer(many[i])) {
      all_valid = false;
      break;
    }
    for (int j = i + 1; j < 8; ++j) all_unique = all_unique && many[i] != many[j];
  }
  EXPECT("vb/multiple_buffers/all_valid", all_valid);
  EXPECT("vb/multiple_buffers/all_unique", all_unique);
  for (VertexBuffer b : many) device->destroy_vertex_buffer(b);
}

void rs_index_buffers(Device* device, const std::function<void()>& retire) {
  u8 z24[24] = {}, z8[8] = {}, z32[32] = {}, z4[4] = {};
  u8 b32[32], q8[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  memset(b32, 0xBB, sizeof b32);
  const u8 i4[8] = {0, 0, 1, 0, 2, 0, 3, 0};

  IndexBuffer ib = 0;
  device->create_index_buffer(&ib, z24, 24);
  EXPECT("ib/create_with_data/valid", device->valid_index_buffer(ib));
  EXPECT("ib/create_with_data/size", device->index_buffer_get_size(ib) == 24);
  device->destroy_index_buffer(ib);

  ib = 0;
  device->create_index_buffer(&ib, i4, 8);
  {
    u8 got[8] = {};
    device->index_buffer_get_data(ib, got, 8, 0);
    bool match = true;
    for (int i = 0; i < 4; ++i) match = match && (u16)(got[2 * i] | (got[2 * i + 1] << 8)) == (u16)i;
    EXPECT("ib/data_roundtrip", match);
  }
  device->destroy_index_buffer(ib);

  ib = 0;
  device->create_index_buffer(&ib, z8, 8);
  device->index_buffer_replace(ib, (const char*)z32, 32);
  EXPECT("ib/replace/size", device->index_buffer_get_size(ib) == 32);
  device->destroy_index_buffer(ib);

  ib = 0;
  device->create_index_buffer(&ib, b32, 32);
  device->index_buffer_update(ib, (const char*)q8, 8, 0, 16);
  {
    u8 got[32] = {};
    device->index_buffer_get_data(ib, got, 32, 0);
    bool before_ok = true, patch_ok = true;
    for (int i = 0; i < 16; ++i) before_ok = before_ok && got[i] == 0xBB;
    for (int i = 16; i < 24; ++i) patch_ok = patch_ok && got[i] == (u8)(i - 11);
    EXPECT("ib/update_partial/before_unchanged", before_ok);
    EXPECT("ib/update_partial/patch_correct", patch_ok);
  }
  device->destroy_index_buffer(ib);

  ib = 0;
  device->create_index_buffer(&ib, z4, 4);
  device->destroy_index_buffer(ib);
  if (retire) retire();
  EXPECT("ib/destroy_invalidates", !device->valid_index_buffer(ib));
}

// ---------------------------------------------------------------------------
// Images

struct RsSize {
  i32 x = 0, y = 0;
};

RsSize rs_image_size(Device* device, Image img) {
  RsSize sz;
  device->image_get_size(img, &sz.x, &sz.y);
  return sz;
}

void rs_images(Device* device, const std::function<void()>& retire) {
  Image img = suite::make_image(device, PixelFormat::rgba8Unorm, 64, 64, 1);
  EXPECT("img/create_rgba8/valid", device->valid_image(img));
  RsSize sz = rs_image_size(device, img);
  EXPECT("img/create_rgba8/width", sz.x == 64);
  EXPECT("img/create_rgba8/height", sz.y == 64);
  device->destroy_image(img);

  img = suite::make_image(device, PixelFormat::r8Unorm, 32, 32, 1);
  EXPECT("img/create_r8/valid", device->valid_image(img));
  device->destroy_image(img);
  img = suite::make_image(device, PixelFormat::rgba16Float, 16, 16, 1);
  EXPECT("img/create_rgba16f/valid", device->valid_image(img));
  device->destroy_image(img);
  img = suite::make_image(device, PixelFormat::rgba32Float, 8, 8, 1);
  EXPECT("img/create_rgba32f/valid", device->valid_image(img));
  device->destroy_image(img);

  img = suite::make_image(device, PixelFormat::depth32Float, 128, 128, 4);
  EXPECT("img/create_depth/valid", device->valid_image(img));
  sz = rs_image_size(device, img);
  EXPECT("img/create_depth/size_w", sz.x == 128);
  EXPECT("img/create_depth/size_h", sz.y == 128);
  device->destroy_image(img);

  {
    ImageDesc desc;
    make_image_desc(desc, PixelFormat::rgba8Unorm, 64, 64, 1);
    desc.levels = 1;
    img = 0;
    device->create_image(&img, desc);
    ImageDesc got = device->image_get_desc(img);
    EXPECT("img/desc_roundtrip/format", got.format == (u32)PixelFormat::rgba8Unorm);
    EXPECT("img/desc_roundtrip/type", got.type == (u32)ImageType::image2D);
    EXPECT("img/desc_roundtrip/width", got.width == 64);
    EXPECT("img/desc_roundtrip/height", got.height == 64);
    EXPECT("img/desc_roundtrip/mipmaps", got.levels >= 1);
    device->destroy_image(img);
  }

  {
    u8 d64[64];
    for (int i = 0; i < 64; ++i) d64[i] = (u8)(10 + i);
    img = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 1);
    device->image_replace(img, 0, 0, 4, 4, 0, 0, d64, 64);
    i32 count = 0;
    char* bytes = device->image_get_bytes(img, &count, 0);
    bool ok = bytes && count >= 64 && memcmp(bytes, d64, 64) == 0;
    free(bytes);
    EXPECT("img/replace_and_readback", ok);
    device->destroy_image(img);
  }

  {
    img = suite::make_image(device, PixelFormat::rgba8Unorm, 64, 64, 1);
    ImageDesc bigger;
    make_image_desc(bigger, PixelFormat::rgba8Unorm, 128, 128, 1);
    device->image_redefine(img, bigger);
    EXPECT("img/redefine/still_valid", device->valid_image(img));
    sz = rs_image_size(device, img);
    EXPECT("img/redefine/new_width", sz.x == 128);
    EXPECT("img/redefine/new_height", sz.y == 128);
    device->destroy_image(img);
  }

  if (current() && current()->device == device) {
    Image white = image::white();
    Image zero = image::zero();
    EXPECT("img/fallback/white_valid", vorn::render::image::valid(white));
    EXPECT("img/fallback/zero_valid", vorn::render::image::valid(zero));
    EXPECT("img/fallback/are_distinct", white != zero);
    RsSize white_size = rs_image_size(device, white);
    EXPECT("img/fallback/white_is_1x1", white_size.x == 1 && white_size.y == 1);
  }

  img = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 1);
  device->destroy_image(img);
  if (retire) retire();
  EXPECT("img/destroy_invalidates", !device->valid_image(img));

  const PixelFormat formats[] = {PixelFormat::rgba8Unorm,  PixelFormat::r8Unorm,  PixelFormat::rgba16Float,
                                 PixelFormat::rgba32Float, PixelFormat::r16Float, PixelFormat::r32Float,
                                 PixelFormat::bgra8Unorm};
  bool all_ok = true;
  for (PixelFormat f : formats) {
    Image each = suite::make_image(device, f, 4, 4, 1);
    all_ok = device->valid_image(each) && all_ok;
    device->destroy_image(each);
  }
  EXPECT("img/multiple_formats", all_ok);
}

// ---------------------------------------------------------------------------
// Samplers, depth-stencil states, backend identity

struct RsSamplerVariant {
  u32 wrap[3];
  u32 min, mag, mip;
};

void rs_samplers(Device* device) {
  backend::SamplerDesc base{};
  base.compare_function = kLess;
  backend::SamplerState ss = 0;
  device->create_sampler_state(&ss, base);
  EXPECT("sampler/create_default/handle_nonzero", ss != 0);

  const RsSamplerVariant variants[] = {
      {{1, 1, 1}, 1, 1, 2},
      {{2, 2, 0}, 0, 0, 1},
      {{0, 0, 0}, 1, 0, 0},
      {{1, 0, 0}, 0, 1, 2},
  };
  bool all_valid = true;
  for (const RsSamplerVariant& v : variants) {
    backend::SamplerDesc d{};
    d.wrap_u = v.wrap[0];
    d.wrap_v = v.wrap[1];
    d.wrap_w = v.wrap[2];
    d.filter_min = v.min;
    d.filter_mag = v.mag;
    d.filter_mip = v.mip;
    d.compare = 0;
    d.compare_function = kLess;
    backend::SamplerState s = 0;
    device->create_sampler_state(&s, d);
    if (s == 0) {
      all_valid = false;
      break;
    }
  }
  EXPECT("sampler/create_variants", all_valid);
}

void rs_depth_stencil(Device* device) {
  {
    backend::DepthStencilDesc desc{};
    backend::DepthStencilState ds{};
    ds.depth_test = 7;  // anything the device does not write back shows
    device->create_depth_stencil_state(&ds, desc);
    EXPECT("ds/create_default/depth_test_preserved", ds.depth_test == desc.depth_test);
  }
  {
    backend::DepthStencilDesc desc{};
    desc.depth_test = 1;
    desc.depth_write = 1;
    desc.depth_compare = kLessEqual;
    backend::DepthStencilState ds{};
    device->create_depth_stencil_state(&ds, desc);
    EXPECT("ds/create_depth_only/depth_test_preserved", ds.depth_test == 1);
    EXPECT("ds/create_depth_only/depth_write_preserved", ds.depth_write == 1);
    EXPECT("ds/create_depth_only/compare_preserved", ds.depth_compare == kLessEqual);
  }
  {
    backend::DepthStencilDesc desc{};
    desc.depth_test = 1;
    desc.depth_write = 1;
    desc.depth_compare = kLess;
    desc.stencil_test = 1;
    desc.stencil_backface.stencil_compare = kAlways;
    desc.stencil_frontface.stencil_compare = kEqual;
    backend::DepthStencilState ds{};
    device->create_depth_stencil_state(&ds, desc);
    EXPECT("ds/create_full/depth_test", ds.depth_test == 1);
    EXPECT("ds/create_full/stencil_test", ds.stencil_test == 1);
    EXPECT("ds/create_full/stencil_back", ds.stencil_backface.stencil_compare == kAlways);
    EXPECT("ds/create_full/stencil_front", ds.stencil_frontface.stencil_compare == kEqual);
  }
}

// The backend ids a device may report: the five named backends and one known only by its id.
constexpr ID32 kRsKnownBackends[] = {core::id32("dx12"),  core::id32("vulkan"), core::id32("opengl"),
                                     core::id32("metal"), core::id32("none"),   0xE9C6CBF9u};

void rs_backend_identity(Device* device) {
  ID32 id = device->get_id();
  bool is_none = id == core::id32("none");
  bool known = false;
  for (ID32 k : kRsKnownBackends) known = known || id == k;
  EXPECT("backend/get_id/recognized", known);
  if (is_none) {
    VORN_SKIP(kSuite, "backend/swapchain_formats/color_valid", suite::kDeviceIsNone);
    VORN_SKIP(kSuite, "backend/backbuffer_size/positive", suite::kDeviceIsNone);
    return;
  }
  {
    backend::SwapchainFormats formats = device->swapchain_formats();
    EXPECT("backend/swapchain_formats/color_valid", formats.color_format != 0);
  }
  {
    const i32* size = device->backbuffer_size();
    EXPECT("backend/backbuffer_size/positive", size && size[0] > 0 && size[1] > 0);
  }
}

// ---------------------------------------------------------------------------
// Render to texture

using suite::kTestsLibrary;
constexpr ID32 kRttStencilState = core::id32("vorn: render/tests/stencil_state");
constexpr ID32 kRttMsaaState = core::id32("vorn: render/tests/msaa_state");
constexpr ID32 kRttStencilPass = core::id32("vorn: render/tests/stencil_pass");
constexpr ID32 kRttMsaaPass = core::id32("vorn: render/tests/msaa_pass");

backend::RenderStateDesc* rtt_state_desc(Renderer* r, ID32 id, const char* vertex_function, ID32 pass = 0) {
  auto* d = VN_NEW_TAG(r->_allocator, "render suite state", backend::RenderStateDesc);
  d->id = id;
  if (pass) {
    d->pass_usage[0] = pass;
    d->pass_usage_count = 1;
  }
  d->vertex = {kTestsLibrary, core::id32(vertex_function)};
  d->fragment = {kTestsLibrary, core::id32("F")};
  d->cull = (u32)CullMode::none;
  return d;
}

void rtt_draw3(backend::CommandBuffer* cb) {
  backend::CmdDraw draw{};
  draw.primitive = (u32)PrimitiveType::triangles;
  draw.first = 0;
  draw.count = 3;
  draw.instance_count = 1;
  backend::record_draw(cb, draw);
}

// Pixel tests on rgba8 bytes.
bool rtt_red_clear(const u8* p) { return p[0] > 199 && p[1] < 51 && p[2] < 51 && p[3] > 199; }
bool rtt_blue_clear(const u8* p) { return p[0] < 51 && p[1] < 51 && p[2] > 199 && p[3] > 199; }
bool rtt_red_draw(const u8* p) { return p[0] >= 200 && p[1] <= 50 && p[2] <= 50 && p[3] >= 200; }
bool rtt_green_draw(const u8* p) { return p[0] <= 50 && p[1] >= 200 && p[2] <= 50 && p[3] >= 200; }

// Reads layer 0 of a 4 x 4 target and tests all 16 pixels.
bool rtt_all_pixels(Device* device, Image target, bool (*test)(const u8*)) {
  i32 count = 0;
  char* bytes = device->image_get_bytes(target, &count, 0);
  bool ok = bytes && count >= 64;
  for (int i = 0; ok && i < 16; ++i) ok = test((const u8*)bytes + 4 * i);
  free(bytes);
  return ok;
}

struct RttStencilRun {
  Device* device;
  backend::RenderState state;
  backend::DepthStencilState ds;
};

bool draw_with_stencil_reference(const RttStencilRun& run, u32 reference) {
  Device* device = run.device;
  Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
  Image stencil = suite::make_image(device, PixelFormat::depth32Float_stencil8, 4, 4, 4);
  backend::RenderPassInfo pass = suite::clear_pass(target, 0, 0, 0, 0, 1);
  pass.depth.image = stencil;
  pass.depth.clear = 1.0;
  pass.depth.load_action = (u32)LoadAction::clear;
  pass.depth.store_action = (u32)StoreAction::store;
  pass.stencil.image = stencil;
  pass.stencil.clear = 0;
  pass.stencil.load_action = (u32)LoadAction::clear;
  pass.stencil.store_action = (u32)StoreAction::store;
  suite::render_pass(device, pass, [&](backend::CommandBuffer* cb) {
    backend::create(cb, backend::CmdSetRenderState{run.state});
    backend::create(cb, backend::CmdSetDepthStencilState{run.ds});
    backend::create(cb, backend::CmdSetStencilReference{reference, reference});
    rtt_draw3(cb);
  });
  i32 count = 0;
  char* bytes = device->image_get_bytes(target, &count, 0);
  bool drew = false;
  if (bytes && count >= 64) {
    const u8* p = (const u8*)bytes;
    drew = p[0] > 200 && p[1] < 50 && p[2] < 50;
  }
  free(bytes);
  device->destroy_image(target);
  device->destroy_image(stencil);
  return drew;
}

// One draw of three vertices of `vertex` and `fragment` (no vertex buffer) over a cleared 4 x 4
// target: "<check>/state_created", then "<check>/<pixels>" when every pixel passes `pixel` (the
// first that fails is logged), a SKIP on the device "none".
void rtt_full_draw(Renderer* r, bool is_none, ID32 state_id, const char* vertex, const char* fragment,
                   const std::string& check, const char* pixels, bool (*pixel)(const u8*)) {
  Device* device = r->device;
  Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
  backend::RenderStateDesc* desc = rtt_state_desc(r, state_id, vertex);
  desc->fragment = {kTestsLibrary, core::id32(fragment)};
  backend::RenderState state = suite::make_state(r, *desc, VertexFormat{});
  VN_DELETE(r->_allocator, desc);
  suite::render_pass(device, suite::clear_pass(target, 0, 0, 0, 0, 0), [&](backend::CommandBuffer* cb) {
    if (!state) return;
    backend::create(cb, backend::CmdSetRenderState{state});
    rtt_draw3(cb);
  });
  EXPECT(check + "/state_created", state != 0);
  bool pixel_ok = false;
  if (!is_none && state) {
    i32 count = 0;
    char* bytes = device->image_get_bytes(target, &count, 0);
    pixel_ok = bytes && count >= 64;
    for (int i = 0; pixel_ok && i < 16; ++i) {
      const u8* p = (const u8*)bytes + 4 * i;
      if (!pixel(p)) {
        spdlog::error("  {}/{}: pixel[{}] = ({},{},{},{})\n", check, pixels, i, p[0], p[1], p[2], p[3]);
        pixel_ok = false;
      }
    }
    free(bytes);
  }
  if (is_none)
    VORN_SKIP(kSuite, (check + "/" + pixels).c_str(), suite::kDeviceIsNone);
  else
    EXPECT(check + "/" + pixels, pixel_ok);
  device->destroy_image(target);
}

constexpr i32 kRttCubeSize = 128;
constexpr u32 kRttCubeBase[6] = {20, 60, 100, 140, 180, 220};

void rs_render_to_texture(Renderer* r) {
  Device* device = r->device;
  bool is_none = device->get_id() == core::id32("none");
  const ZEDELibrary* lib = zede_library(kTestsLibrary);
  if (!lib) spdlog::info("vorn / render / tests / render - tests library not found, shader tests will be skipped\n");

  // Cube faces: every face read returns what its own clear wrote, in eight rounds.
  {
    i32 torn = 0, reads = 0;
    if (!is_none) {
      for (u32 k = 0; k < 8; ++k) {
        ImageDesc desc;
        make_image_desc(desc, PixelFormat::rgba8Unorm, kRttCubeSize, kRttCubeSize, 5);
        desc.type = (u32)ImageType::imageCube;
        Image cube = 0;
        device->create_image(&cube, desc);
        for (i32 f = 0; f < 6; ++f) {
          f32 x = (f32)((kRttCubeBase[f] + k) % 256) / 255.0f;
          suite::render_pass(device, suite::clear_pass(cube, f, x, x, x, 1), nullptr);
        }
        for (i32 f = 0; f < 6; ++f) {
          i32 count = 0;
          char* bytes = device->image_get_bytes(cube, &count, f);
          if (!bytes) continue;
          reads += 1;
          i32 expected = (i32)((kRttCubeBase[f] + k) % 256);
          // A read shorter than the face is torn and is not compared (never read past the copy).
          bool whole = count >= kRttCubeSize * kRttCubeSize * 4;
          bool face_ok = whole;
          for (i32 i = 0; face_ok && i < kRttCubeSize * kRttCubeSize; ++i) {
            i32 red = ((const u8*)bytes)[4 * i];
            face_ok = red - expected <= 2 && expected - red <= 2;
          }
          if (!face_ok) torn += 1;
          free(bytes);
        }
        device->destroy_image(cube);
      }
      if (torn > 0) spdlog::info("vorn / render / tests / cube readback torn {} of {} face reads\n", torn, reads);
    }
    if (is_none)
      VORN_SKIP(kSuite, "image/cube readback returns the face that was written", suite::kDeviceIsNone);
    else
      EXPECT("image/cube readback returns the face that was written", reads == 48 && torn == 0);
  }

  // A clear alone, then a clear with a depth target.
  {
    Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
    suite::render_pass(device, suite::clear_pass(target, 0, 1, 0, 0, 1), nullptr);
    if (is_none)
      VORN_SKIP(kSuite, "render/clear_only", suite::kDeviceIsNone);
    else
      EXPECT("render/clear_only", rtt_all_pixels(device, target, rtt_red_clear));
    device->destroy_image(target);
  }
  {
    Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
    Image depth = suite::make_image(device, PixelFormat::depth32Float, 4, 4, 4);
    backend::RenderPassInfo pass = suite::clear_pass(target, 0, 0, 0, 1, 1);
    pass.depth.image = depth;
    pass.depth.clear = 1.0;
    pass.depth.load_action = (u32)LoadAction::clear;
    pass.depth.store_action = (u32)StoreAction::store;
    suite::render_pass(device, pass, nullptr);
    if (is_none)
      VORN_SKIP(kSuite, "render/clear_depth", suite::kDeviceIsNone);
    else
      EXPECT("render/clear_depth", rtt_all_pixels(device, target, rtt_blue_clear));
    device->destroy_image(target);
    device->destroy_image(depth);
  }

  if (!lib) {
    spdlog::info("vorn / render / tests / render/vertex_bounds - skipped (tests library not available)\n");
    spdlog::info("vorn / render / tests / render/draw_solid_color - skipped (tests library not available)\n");
    spdlog::info("vorn / render / tests / render/stencil_gate - skipped (tests library not available)\n");
    spdlog::info("vorn / render / tests / render/msaa_resolve - skipped (tests library not available)\n");
    return;
  }

  // A draw whose three vertices lie past a 12-byte buffer is skipped and leaves the clear.
  {
    Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
    backend::RenderStateDesc* desc = rtt_state_desc(r, core::id32("vorn: render/tests/bounds_state"), "V1");
    desc->vertex_format = core::id32("vorn: render/tests/bounds_format");
    VertexFormat format{};
    format.attributes[0] = VertexAttribute{core::id32("pos"), 15, 0, 0, 0};
    format.strides[0] = 12;
    backend::RenderState state = suite::make_state(r, *desc, format);
    VN_DELETE(r->_allocator, desc);
    u8 z12[12] = {};
    VertexBuffer vb = 0;
    device->create_vertex_buffer(&vb, z12, 12);
    suite::render_pass(device, suite::clear_pass(target, 0, 0, 0, 0, 0), [&](backend::CommandBuffer* cb) {
      if (!state) return;
      backend::create(cb, backend::CmdSetRenderState{state});
      backend::record_set_vertex_buffer(cb, vb, 0, 0, backend::BufferKind::vertex);
      rtt_draw3(cb);
    });
    if (is_none) {
      VORN_SKIP(kSuite, "render/vertex_bounds/survived_short_buffer", suite::kDeviceIsNone);
      VORN_SKIP(kSuite, "render/vertex_bounds/draw_was_skipped", suite::kDeviceIsNone);
    } else {
      // The device lived through the draw: the target reads back whole, and still clear.
      i32 count = 0;
      char* bytes = device->image_get_bytes(target, &count, 0);
      EXPECT("render/vertex_bounds/survived_short_buffer", bytes && count >= 64);
      EXPECT("render/vertex_bounds/draw_was_skipped", state && bytes && count >= 64 && ((const u8*)bytes)[0] == 0);
      free(bytes);
    }
    device->destroy_vertex_buffer(vb);
    device->destroy_image(target);
  }

  // A solid red triangle over the whole target.
  rtt_full_draw(r, is_none, core::id32("vorn: render/tests/solid_state"), "V1", "F", "render/draw_solid_color",
                "pixels_red", rtt_red_draw);
  // Green over the whole target, carried from VK to FK in stage fields named with words the
  // shader targets reserve (`sample`, `shared`).
  rtt_full_draw(r, is_none, core::id32("vorn: render/tests/keyword_state"), "VK", "FK", "render/draw_keyword_varyings",
                "pixels_green", rtt_green_draw);

  // Stencil "equal" against a stencil cleared to 0: reference 0 draws, 1 culls.
  {
    PassDesc stencil_pass{};
    stencil_pass.name = kRttStencilPass;
    stencil_pass.valid = 1;
    stencil_pass.color_count = 1;
    stencil_pass.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
    stencil_pass.depth = {(u32)PixelFormat::depth32Float_stencil8, 1};
    stencil_pass.stencil = {(u32)PixelFormat::depth32Float_stencil8, 1};
    define_pass(kRttStencilPass, stencil_pass);
    backend::RenderStateDesc* desc = rtt_state_desc(r, kRttStencilState, "V1", kRttStencilPass);
    backend::RenderState state = suite::make_state(r, *desc, VertexFormat{});
    VN_DELETE(r->_allocator, desc);
    backend::DepthStencilDesc sd{};
    sd.depth_test = 0;
    sd.depth_write = 0;
    sd.depth_compare = kAlways;
    sd.stencil_test = 1;
    sd.stencil_backface.stencil_compare = kEqual;
    sd.stencil_frontface.stencil_compare = kEqual;
    RttStencilRun run{device, state, {}};
    device->create_depth_stencil_state(&run.ds, sd);
    bool state_ok = state != 0;
    EXPECT("render/stencil_gate/state_created", state_ok);
    if (is_none) {
      VORN_SKIP(kSuite, "render/stencil_gate/ref_match_draws", suite::kDeviceIsNone);
      VORN_SKIP(kSuite, "render/stencil_gate/ref_mismatch_culls", suite::kDeviceIsNone);
    } else {
      // Without a state neither draw can be checked: both fail.
      bool match_drew = state_ok && draw_with_stencil_reference(run, 0);
      bool mismatch_drew = !state_ok || draw_with_stencil_reference(run, 1);
      EXPECT("render/stencil_gate/ref_match_draws", match_drew);
      EXPECT("render/stencil_gate/ref_mismatch_culls", !mismatch_drew);
    }
    undefine_pass(kRttStencilPass);
  }

  // A 4-sample triangle edge resolved into one sample: full, clear and partly covered pixels.
  {
    PassDesc msaa_pass{};
    msaa_pass.name = kRttMsaaPass;
    msaa_pass.valid = 1;
    msaa_pass.color_count = 1;
    msaa_pass.colors[0] = {(u32)PixelFormat::rgba8Unorm, 4};
    define_pass(kRttMsaaPass, msaa_pass);
    backend::RenderStateDesc* desc = rtt_state_desc(r, kRttMsaaState, "V2", kRttMsaaPass);
    backend::RenderState state = suite::make_state(r, *desc, VertexFormat{});
    VN_DELETE(r->_allocator, desc);
    bool state_ok = state != 0;
    EXPECT("render/msaa_resolve/state_created", state_ok);
    bool intermediate = false;
    if (!is_none && state_ok) {
      ImageDesc md;
      make_image_desc(md, PixelFormat::rgba8Unorm, 16, 16, 4);
      md.samples = 4;
      Image ms = 0;
      device->create_image(&ms, md);
      Image resolve = suite::make_image(device, PixelFormat::rgba8Unorm, 16, 16, 5);
      backend::RenderPassInfo pass = suite::clear_pass(ms, 0, 0, 0, 0, 1);
      pass.color[0].store_action = (u32)StoreAction::resolve;
      pass.color[0].resolve = resolve;
      suite::render_pass(device, pass, [&](backend::CommandBuffer* cb) {
        backend::create(cb, backend::CmdSetRenderState{state});
        rtt_draw3(cb);
      });
      i32 count = 0;
      char* bytes = device->image_get_bytes(resolve, &count, 0);
      bool full = false, clear = false, mid = false;
      if (bytes && count >= 1024) {
        for (int i = 0; i < 256; ++i) {
          u8 red = ((const u8*)bytes)[4 * i];
          if (red >= 236)
            full = true;
          else if (red <= 19)
            clear = true;
          else
            mid = true;
        }
      }
      free(bytes);
      intermediate = full && clear && mid;
      device->destroy_image(ms);
      device->destroy_image(resolve);
      if (!intermediate)
        spdlog::error("  msaa_resolve: full {} clear {} mid {} (expected all true)\n", full, clear, mid);
    }
    if (is_none)
      VORN_SKIP(kSuite, "render/msaa_resolve/edge_antialiased", suite::kDeviceIsNone);
    else
      EXPECT("render/msaa_resolve/edge_antialiased", intermediate);
    undefine_pass(kRttMsaaPass);
  }
}

// ---------------------------------------------------------------------------
// The render state's primitive list

// A description zeroed, then default-constructed, so nothing of an earlier one shows through.
backend::RenderStateDesc* pso_fresh(vn::Allocator* a) {
  void* at = a->allocate(sizeof(backend::RenderStateDesc), alignof(backend::RenderStateDesc), __FILE__,
                         "render suite pso", __LINE__);
  memset(at, 0, sizeof(backend::RenderStateDesc));
  return new (at) backend::RenderStateDesc();
}

void run_pso_topology_tests() {
  vn::Allocator* a = allocator();
  {
    backend::RenderStateDesc* d = pso_fresh(a);
    bool ok = d->primitive_count == 1 && d->primitives[0] == (u32)PrimitiveType::triangles;
    EXPECT("pso_topo/default_triangle", ok);
    a->deallocate(d);
  }
  struct PsoRow {
    const char* description;
    u32 count;
    PrimitiveType primitives[3];
  };
  const PsoRow rows[] = {
      {"pso_topo/primitive_count_field", 2, {PrimitiveType::triangles, PrimitiveType::lines, PrimitiveType::triangles}},
      {"pso_topo/point_field", 1, {PrimitiveType::points, PrimitiveType::triangles, PrimitiveType::triangles}},
      {"pso_topo/all_three", 3, {PrimitiveType::triangles, PrimitiveType::lines, PrimitiveType::points}},
  };
  for (const PsoRow& row : rows) {
    backend::RenderStateDesc* d = pso_fresh(a);
    d->primitive_count = row.count;
    for (u32 i = 0; i < row.count; ++i) d->primitives[i] = (u32)row.primitives[i];
    bool ok = d->primitive_count == row.count;
    for (u32 i = 0; i < row.count; ++i) ok = ok && d->primitives[i] == (u32)row.primitives[i];
    EXPECT(row.description, ok);
    a->deallocate(d);
  }
}

}  // namespace render_suite_cases

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

// What makes destroyed handles go now on a device that defers their release (Vulkan keeps
// them three frames); nothing elsewhere.
std::function<void()> device_retire(backend::Device* device) {
  if (!device || device->get_id() != core::id32("vulkan")) return nullptr;
  auto* vk = static_cast<backend::DeviceVK*>(device);
  return [vk] { vk->retire_now(); };
}

}}  // namespace VORN_UNIT

void vertex_buffers_case(backend::Device* device, const std::function<void()>& retire) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_vertex_buffers(device, retire);
}
void index_buffers_case(backend::Device* device, const std::function<void()>& retire) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_index_buffers(device, retire);
}
void images_case(backend::Device* device, const std::function<void()>& retire) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_images(device, retire);
}
void samplers_case(backend::Device* device) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_samplers(device);
}
void depth_stencil_case(backend::Device* device) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_depth_stencil(device);
}
void backend_identity_case(backend::Device* device) {
  using namespace ::VORN_UNIT;
  render_suite_cases::rs_backend_identity(device);
}

}  // namespace vorn::render::suite

// Every case's function object reads the global renderer first: without one the case reports
// nothing. The body gets the renderer or its device.
namespace { namespace VORN_UNIT {

void _vorn_test_register_render_backend() {
  using namespace render_suite_cases;
  using vorn::render::current;
  vorn::test::register_test("render", "builtin constants layout", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::builtin_constants_case(r);
  });
  vorn::test::register_test("render", "vertex buffers", [] {
    if (vorn::render::Renderer* r = current()) rs_vertex_buffers(r->device, vorn::render::suite::VORN_UNIT::device_retire(r->device));
  });
  vorn::test::register_test("render", "index buffers", [] {
    if (vorn::render::Renderer* r = current()) rs_index_buffers(r->device, vorn::render::suite::VORN_UNIT::device_retire(r->device));
  });
  vorn::test::register_test("render", "images", [] {
    if (vorn::render::Renderer* r = current()) rs_images(r->device, vorn::render::suite::VORN_UNIT::device_retire(r->device));
  });
  vorn::test::register_test("render", "samplers", [] {
    if (vorn::render::Renderer* r = current()) rs_samplers(r->device);
  });
  vorn::test::register_test("render", "depth stencil", [] {
    if (vorn::render::Renderer* r = current()) rs_depth_stencil(r->device);
  });
  vorn::test::register_test("render", "layered targets", [] {
    vorn::render::Renderer* r = current();
    if (!r) return;
    vorn::render::suite::layered_targets_case(r->device, "render", nullptr,
                                              vorn::render::suite::VORN_UNIT::device_retire(r->device));
  });
  vorn::test::register_test("render", "backend identity", [] {
    if (vorn::render::Renderer* r = current()) rs_backend_identity(r->device);
  });
  vorn::test::register_test("render", "render to texture", [] {
    if (vorn::render::Renderer* r = current()) rs_render_to_texture(r);
  });
  vorn::test::register_test("render", "compute", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::compute_case(r);
  });
  vorn::test::register_test("instancing", "gpu", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::instancing_gpu_case(r);
  });
  vorn::test::register_test("render", "material inputs", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_inputs_case(r);
  });
  vorn::test::register_test("render", "material alts", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_alts_case(r);
  });
  vorn::test::register_test("render", "instance writer", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::instance_writer_case(r);
  });
  vorn::test::register_test("render", "material arrays", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_arrays_case(r);
  });
  vorn::test::register_test("render", "material batch", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_batch_case(r);
  });
  vorn::test::register_test("render", "material rebase", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_rebase_case(r);
  });
  vorn::test::register_test("render", "material switch", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::material_switch_case(r);
  });
  vorn::test::register_test("render", "basis reload", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::basis_reload_case(r);
  });
  vorn::test::register_test("render", "color targets", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::color_targets_case(r);
  });
  vorn::test::register_test("render", "basis async", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::basis_async_case(r);
  });
  vorn::test::register_test("render", "basis async wait", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::basis_async_wait_case(r);
  });
  vorn::test::register_test("render", "pso topology", [] {
    if (current()) run_pso_topology_tests();
  });
  vorn::test::register_test("render", "text layout", [] { vorn::render::suite::text_layout_case(); });
  vorn::test::register_test("render", "frustum cull", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::frustum_cull_case(r);
  });
  vorn::test::register_test("render", "frustum cull bvh", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::frustum_cull_bvh_case(r);
  });
  vorn::test::register_test("render", "bvh local transform", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::bvh_local_transform_case(r);
  });
  vorn::test::register_test("render", "geometry bounds", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::geometry_bounds_case(r);
  });
  vorn::test::register_test("render", "render set", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::render_set_case(r);
  });
  vorn::test::register_test("render", "geometry buffers", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::geometry_buffers_case(r);
  });
  vorn::test::register_test("render", "font face", [] {
    if (current()) vorn::render::suite::font_face_case();
  });
  vorn::test::register_test("render", "font pages", [] { vorn::render::suite::font_pages_case(current()); });
  vorn::test::register_test("render", "scissor", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::scissor_case(r);
  });
  vorn::test::register_test("render", "layer gather", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::layer_gather_case(r);
  });
  vorn::test::register_test("sort", "draw order", [] { vorn::render::suite::draw_order_case(); });
  vorn::test::register_test("draw", "commit order", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::draw_commit_order_case(r);
  });
  vorn::test::register_test("draw", "image detailed", [] {
    if (vorn::render::Renderer* r = current()) vorn::render::suite::draw_image_detailed_case(r);
  });
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_backend);

}}  // namespace VORN_UNIT
