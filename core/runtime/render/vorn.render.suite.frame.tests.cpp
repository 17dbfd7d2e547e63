// The render-frame cases, registered by vorn.render.suite.tests.cpp: "geometry buffers",
// "font face", "scissor" and "layer gather" of suite "render" (on the live renderer; their
// draws need a device other than the null one and the render test project's test basis) and
// "draw order" of suite "sort" (pure functions of the render core, run with or without a
// renderer).
//
// "geometry buffers": the placement rule of a geometry binding in a draw's list, then one draw
// that reads a geometry's input buffer and its material's block, with an override material and
// after the binding is cleared. "font face": the engine fonts hand out their sfnt face bytes.
// "scissor": the resolve rule, the instancing tag, backend scissor commands read back, the
// orientation of scissor y, and geometry scissors through a render layer. "layer gather": the
// per-layer gather rules against a reference of the case's own, and the chunked gather against
// the inline one. "draw order": depth keys, the layer comparison per sort type, view depth,
// near and far planes under both depth conventions, and the instanced run rule.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.gather.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

constexpr const char* kRender = "render";
constexpr const char* kSort = "sort";

// A check shown with the given expression text (the computed value is `ok`).
#define FRAME_CHECK(suite, description, text, ok) \
  ::vorn::test::check((suite), (description), (text), static_cast<bool>(ok), __FILE__, __LINE__)

ID32 id(const char* text) { return strings::add(text); }

bool device_is_none(Renderer* r) { return !r->device || r->device->get_id() == core::id32("none"); }

constexpr ID32 kTestBasis = core::id32("vorn: material_basis/test");

// A description copied from a basis record, on the renderer's allocator (it is large).
backend::RenderStateDesc* desc_of(Renderer* r, const BasisData& record) {
  void* at = r->_allocator->allocate(sizeof(backend::RenderStateDesc), alignof(backend::RenderStateDesc), __FILE__,
                                     "render suite frame", __LINE__);
  auto* d = new (at) backend::RenderStateDesc();
  basis_state_desc(record, *d);
  d->replace_count = 0;
  d->alt_count = 0;
  d->origin = 0;
  return d;
}

void desc_free(Renderer* r, backend::RenderStateDesc* d) { r->_allocator->deallocate(d); }

// The pass of the geometry-buffer and scissor bases: one rgba8 target, no depth.
void define_test_pass(ID32 name) {
  PassDesc pass{};
  pass.name = name;
  pass.valid = 1;
  pass.primary = 0;
  pass.color_count = 1;
  pass.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
  for (int i = 1; i < 4; ++i) pass.colors[i] = {0, 1};
  pass.depth = {0, 1};
  pass.stencil = {0, 1};
  define_pass(name, pass);
}

// The test basis with the full-target triangle (V1) and the geometry-buffer fragment (FG),
// drawing only into `pass`. False when it did not build (its check reports it).
struct FrameBasis {
  ID32 pass = 0, basis = 0;
};

bool define_frame_basis(Renderer* r, const BasisData& test, const char* pass_name, const char* basis_name,
                        FrameBasis& out) {
  out.pass = id(pass_name);
  out.basis = id(basis_name);
  define_test_pass(out.pass);
  backend::RenderStateDesc* d = desc_of(r, test);
  d->id = out.basis;
  d->vertex.function = core::id32("V1");
  d->fragment.function = core::id32("FG");
  d->pass_usage_count = 1;
  d->pass_usage[0] = out.pass;
  define_basis_from(out.basis, *d);
  desc_free(r, d);
  const BasisData* built = find_basis(r, out.basis);
  return built && built->state_ready;
}

void undefine_frame_basis(const FrameBasis& b) {
  if (get_basis(b.basis)) undefine_basis(b.basis);
  undefine_pass(b.pass);
}

RenderViewData whole_target_view(const f32 region[4]) {
  RenderViewData view = default_render_view();
  memcpy(view.region, region, sizeof view.region);
  return view;
}

// Renders the set once through one render layer into a new 8 x 8 rgba8 target cleared to blue
// and returns its bytes (freed by the caller) and their count; null when none came back.
char* render_set_region(Renderer* r, RenderSet set, const char* label, SortType sort, Material override_material,
                        const f32 region[4], i32* length) {
  *length = 0;
  Image target = make_image(r->device, PixelFormat::rgba8Unorm, 8, 8, 5);
  RenderLayerDesc desc{};
  desc.label = id(label);
  desc.sort = (u32)sort;
  desc.material_override = override_material;
  AttachmentColor& c = desc.dest.color[0];
  c.target = target;
  c.clear[0] = 0, c.clear[1] = 0, c.clear[2] = 1, c.clear[3] = 1;
  c.load_action = (u32)LoadAction::clear;
  c.store_action = (u32)StoreAction::store;
  RenderPath path = create_path();
  path_add_render_layer(path, id("default"), desc, nullptr, nullptr);
  RenderViewData view = whole_target_view(region);
  submit_now_with(set, path, &view, 1);
  char* bytes = target ? r->device->image_get_bytes(target, length, 0) : nullptr;
  destroy_path(path);
  r->device->destroy_image(target);
  return bytes;
}

// The vertices of the full-target draws: one buffer of 48 zero bytes in slots 0 and 1 (the
// vertex function reads only the vertex index), freed with the fixture.
struct ZeroVertices {
  VertexBuffer vb = 0;
  Vertices vertices = 0;
  ZeroVertices() {
    const u8 zeros[48] = {};
    create_vertex_buffer(&vb, zeros, 48);
    vertices = vertices_create(0);
    vertices_set_buffer(vertices, 0, vb, false, backend::BufferKind::vertex);
    vertices_set_buffer(vertices, 1, vb, false, backend::BufferKind::vertex);
  }
  ~ZeroVertices() {
    vertices_destroy(vertices);
    destroy_vertex_buffer(vb);
  }
  ZeroVertices(const ZeroVertices&) = delete;
  ZeroVertices& operator=(const ZeroVertices&) = delete;
};

struct Pixel {
  i32 r = -1, g = -1, b = -1, a = -1;
};

Pixel read_center_pixel(Renderer* r, RenderSet set, Material override_material) {
  const f32 whole[4] = {0, 0, 1, 1};
  i32 length = 0;
  char* bytes = render_set_region(r, set, "test geometry buffer", SortType::front_to_back, override_material, whole,
                                  &length);
  Pixel p;
  if (bytes && length >= 256) {
    const u8* at = (const u8*)bytes + 144;  // row 4, column 4 in memory order
    p = Pixel{at[0], at[1], at[2], at[3]};
  }
  free(bytes);
  return p;
}

// The test basis for a case's draws: null after the case's skip on the null device, or after
// its info line when the basis is not loaded.
const BasisData* drawing_test_basis(Renderer* r, const char* skip_description, const char* case_name) {
  if (device_is_none(r)) {
    VORN_SKIP(kRender, skip_description, kDeviceIsNone);
    return nullptr;
  }
  const BasisData* test = find_basis(r, kTestBasis);
  if (!test)
    spdlog::info("vorn / render / tests / {} - basis `vorn: material_basis/test` not loaded, skipping\n", case_name);
  return test;
}

}}  // namespace VORN_UNIT

const BasisData* find_basis(Renderer* r, ID32 name) {
  const MaterialBasis handle = r ? vn::hash::get(r->_basis_names, name, 0u) : 0;
  return handle ? basis_data(handle) : nullptr;
}

// ---------------------------------------------------------------------------
// geometry buffers

void geometry_buffers_case(Renderer* r) {
  using namespace VORN_UNIT;
  {
    const BufferBinding group_block{11, 3, 0, 0};
    const BufferBinding geometry_block{99, 5, 2, 4};
    const BufferBinding over_claimed{77, 3, 0, 0};
    const BufferBinding fresh{55, 7, 0, 0};
    vn::Array<BufferBinding> bindings(allocator(), 4);
    vn::array::push(bindings, group_block);
    vn::array::push(bindings, BufferBinding{0, 3, 0, 0});
    vn::array::push(bindings, BufferBinding{21, 5, 0, 0});
    // A binding's words: buffer, slot (`index` here), first element, count.
    place_binding(bindings, 1, geometry_block);
    FRAME_CHECK(kRender, "geometry_buffer/place replaces the material entry at its slot",
                "vn::array::size(bindings) == 3 && bindings[2].buffer == geometry_block.buffer && bindings[2].index == "
                "2 && bindings[2].count == 4",
                vn::array::size(bindings) == 3 && bindings[2].buffer == geometry_block.buffer &&
                    bindings[2].index == 5 && bindings[2].count == 2 && bindings[2].extra == 4);
    place_binding(bindings, 1, over_claimed);
    FRAME_CHECK(kRender, "geometry_buffer/place leaves the group entries before its start alone",
                "vn::array::size(bindings) == 3 && bindings[0].buffer == group_block.buffer && bindings[1].buffer == "
                "over_claimed.buffer",
                vn::array::size(bindings) == 3 && bindings[0].buffer == group_block.buffer &&
                    bindings[1].buffer == over_claimed.buffer);
    place_binding(bindings, 1, fresh);
    FRAME_CHECK(kRender, "geometry_buffer/place appends a slot the list does not hold",
                "vn::array::size(bindings) == 4 && bindings[3].buffer == fresh.buffer",
                vn::array::size(bindings) == 4 && bindings[3].buffer == fresh.buffer);
  }

  const BasisData* test = drawing_test_basis(r, "geometry_buffer/draws", "geometry_buffer");
  if (!test) return;
  FrameBasis fb;
  const bool built = define_frame_basis(r, *test, "vorn: test/geometry_buffer.pass", "vorn: test/geometry_buffer", fb);
  FRAME_CHECK(kRender, "geometry_buffer/basis builds", "built", built);
  if (!built) {
    undefine_frame_basis(fb);
    return;
  }

  const ID32 color_input = id("v_float4");
  const f32 green[4] = {0, 1, 0, 1}, half_green[4] = {0, 0.5f, 0, 1}, red[4] = {1, 0, 0, 1};
  Material plain = 0, over = 0;
  material::create(plain, fb.basis, 0);
  material::create(over, fb.basis, 0);
  material::set_input(plain, color_input, green, 16, false);
  material::set_input(over, color_input, half_green, 16, false);
  InputBuffer geo = 0;
  create_input_buffer_for(&geo, kTestsLibrary, id("TestGeo"), id("geo"), 1, 16);
  input_buffer_set_data(geo, red, 16, 0);
  const ZeroVertices zero;
  Geometry g = geometry::create(PrimitiveType::triangles, plain, 3);
  geometry::set_vertices(g, zero.vertices, false);
  RenderSet set = 0;
  create_set(set);
  set_add(set, g);
  // Count 0 binds from the first element to the end.
  geometry::set_input_buffer(g, id("geo"), geo, 0, 0);

  {
    const Pixel p = read_center_pixel(r, set, 0);
    const bool ok = p.r >= 200 && p.g >= 200 && p.b <= 50;
    if (!ok)
      spdlog::error("  geometry_buffer/one_draw: pixel ({},{},{},{}). red is the geometry buffer, green the material "
                    "block, blue the clear. no red means the geometry binding was lost, no green means it replaced "
                    "the material bindings\n",
                    p.r, p.g, p.b, p.a);
    FRAME_CHECK(kRender, "geometry_buffer/the geometry buffer and the material block reach one draw", "ok", ok);
  }
  {
    const Pixel p = read_center_pixel(r, set, over);
    const bool ok = p.b <= 50 && p.r >= 200 && p.g >= 100 && p.g <= 160;
    if (!ok)
      spdlog::error("  geometry_buffer/override: pixel ({},{},{},{}). green near 128 is the override material, green "
                    "at 255 means the item's own material was bound over it, no red means the geometry buffer was "
                    "lost\n",
                    p.r, p.g, p.b, p.a);
    FRAME_CHECK(kRender, "geometry_buffer/an override draws its block with the geometry buffer", "ok", ok);
  }
  geometry::clear_input_buffer(g, id("geo"));
  {
    const Pixel p = read_center_pixel(r, set, 0);
    const bool ok = p.b <= 50 && p.r <= 50 && p.g >= 200;
    if (!ok)
      spdlog::error("  geometry_buffer/cleared: pixel ({},{},{},{}). red should be gone with the geometry buffer, "
                    "green is the material block\n",
                    p.r, p.g, p.b, p.a);
    FRAME_CHECK(kRender, "geometry_buffer/without a geometry buffer the material's own is read", "ok", ok);
  }

  destroy_set(set);
  geometry::destroy(g);
  destroy_input_buffer(geo);
  material::destroy(plain);
  material::destroy(over);
  undefine_frame_basis(fb);
}

// ---------------------------------------------------------------------------
// font face

namespace { namespace VORN_UNIT {

bool face_bytes_are_sfnt(const char* asset) {
  const Font font = assets::get_handle(core::id32("vorn: type/font.asset"), id(asset));
  u64 length = 0;
  const u8* bytes = font::get_face_bytes(font, &length);
  // Twelve bytes at least (an sfnt header's version and table count) before the tag is read.
  if (!bytes || length < 12) {
    spdlog::error("  font face/{}: {} bytes\n", asset, length);
    return false;
  }
  const u8 truetype[4] = {0x00, 0x01, 0x00, 0x00};
  if (memcmp(bytes, truetype, 4) == 0 || memcmp(bytes, "OTTO", 4) == 0 || memcmp(bytes, "true", 4) == 0) return true;
  spdlog::error("  font face/{}: tag is {:02x} {:02x} {:02x} {:02x}\n", asset, bytes[0], bytes[1], bytes[2], bytes[3]);
  return false;
}

}}  // namespace VORN_UNIT

void font_face_case() {
  using namespace VORN_UNIT;
  FRAME_CHECK(kRender, "font face/lato gives its face file", "face_bytes_are_sfnt(\"vorn: font/lato\")",
              face_bytes_are_sfnt("vorn: font/lato"));
  FRAME_CHECK(kRender, "font face/codeicons gives its face file", "face_bytes_are_sfnt(\"vorn: font/code/codeicons\")",
              face_bytes_are_sfnt("vorn: font/code/codeicons"));
  FRAME_CHECK(kRender, "font face/vornicons gives its face file", "face_bytes_are_sfnt(\"vorn: font/vorn/vornicons\")",
              face_bytes_are_sfnt("vorn: font/vorn/vornicons"));
  u64 length = 7;
  const u8* bytes = font::get_face_bytes(0, &length);
  FRAME_CHECK(kRender, "font face/an invalid font gives nothing", "bytes == nullptr && length == 0",
              bytes == nullptr && length == 0);
}

// ---------------------------------------------------------------------------
// scissor

namespace { namespace VORN_UNIT {

struct Rgb {
  i32 r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kBlack{0, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

using Bytes = std::unique_ptr<char, decltype(&free)>;

// One draw of three vertices with `state` into a new 8 x 8 target cleared to black, over the
// viewport region, with an optional scissor and an optional reset after it.
Bytes backend_draw(Renderer* r, backend::RenderState state, const f32 viewport[4], bool has_scissor,
                   const f32 rect[4], bool reset, i32* length) {
  *length = 0;
  Image target = make_image(r->device, PixelFormat::rgba8Unorm, 8, 8, 5);
  backend::RenderPassInfo pass = clear_pass(target, 0, 0, 0, 0, 1);
  memcpy(pass.region, viewport, sizeof pass.region);
  render_pass(r->device, pass, [&](backend::CommandBuffer* cb) {
    backend::create(cb, backend::CmdSetRenderState{state});
    if (has_scissor) backend::create(cb, backend::CmdSetScissor{{rect[0], rect[1], rect[2], rect[3]}, 0});
    if (reset) backend::create(cb, backend::CmdSetScissor{{0, 0, 0, 0}, 1});
    backend::CmdDraw draw{};
    draw.primitive = (u32)PrimitiveType::triangles;
    draw.count = 3;
    draw.instance_count = 1;
    backend::record_draw(cb, draw);
  });
  Bytes bytes(target ? r->device->image_get_bytes(target, length, 0) : nullptr, &free);
  r->device->destroy_image(target);
  return bytes;
}

bool near_colour(const u8* p, const Rgb& c) {
  return std::abs(p[0] - c.r) <= 50 && std::abs(p[1] - c.g) <= 50 && std::abs(p[2] - c.b) <= 50;
}

bool check_scissor_rect(const Bytes& bytes, i32 length, const backend::PixelRect& rect, const Rgb& inside,
                        const Rgb& outside, const char* name) {
  if (!bytes || length < 256) {
    spdlog::error("  scissor/{}: readback gave {} bytes\n", name, length);
    return false;
  }
  const u8* px = (const u8*)bytes.get();
  for (i32 row = 0; row < 8; ++row)
    for (i32 col = 0; col < 8; ++col) {
      const bool in = col >= rect.x && col < rect.x + rect.width && row >= rect.y && row < rect.y + rect.height;
      const Rgb& want = in ? inside : outside;
      const u8* p = px + (row * 8 + col) * 4;
      if (!near_colour(p, want)) {
        spdlog::error("  scissor/{}: pixel ({},{}) is ({},{},{}), expected ({},{},{})\n", name, col, row, p[0], p[1],
                      p[2], want.r, want.g, want.b);
        return false;
      }
    }
  return true;
}

bool matches_reference(const Bytes& reference, i32 reference_length, const Bytes& bytes, i32 length,
                       const char* name) {
  if (!reference || !bytes || reference_length < 256 || length < 256) {
    spdlog::error("  scissor/{}: readback gave {} and {} bytes\n", name, reference_length, length);
    return false;
  }
  const u8* a = (const u8*)reference.get();
  const u8* b = (const u8*)bytes.get();
  i32 drawn = 0;
  for (i32 i = 0; i < 64; ++i) {
    const u8* pa = a + i * 4;
    const u8* pb = b + i * 4;
    if (std::abs(pa[0] - pb[0]) > 50 || std::abs(pa[1] - pb[1]) > 50 || std::abs(pa[2] - pb[2]) > 50) {
      spdlog::error("  scissor/{}: pixel ({},{}) is ({},{},{}), the viewport region gave ({},{},{})\n", name, i % 8,
                    i / 8, pb[0], pb[1], pb[2], pa[0], pa[1], pa[2]);
      return false;
    }
    if (pa[0] >= 200 || pa[1] >= 200) drawn += 1;
  }
  if (drawn == 0 || drawn == 64) {
    spdlog::error("  scissor/{}: the viewport region reference is uniform, {} of {} pixels drawn\n", name, drawn, 64);
    return false;
  }
  return true;
}

backend::RenderState scissor_state(Renderer* r, const char* name, const char* vertex) {
  backend::RenderStateDesc* d = VN_NEW_TAG(r->_allocator, "render suite state", backend::RenderStateDesc);
  d->id = id(name);
  d->vertex = {kTestsLibrary, core::id32(vertex)};
  d->fragment = {kTestsLibrary, core::id32("F")};
  d->cull = (u32)CullMode::none;
  backend::RenderState state = make_state(r, *d, VertexFormat{});
  VN_DELETE(r->_allocator, d);
  return state;
}

// The scissor rule's rows: region, rectangle, reset and the expected pixel rectangle; `width_only`
// checks only that the width is 0.
struct ResolveRow {
  const char* description;
  const char* expression;
  backend::PixelRect region;
  f32 rect[4];
  bool reset;
  backend::PixelRect want;
  bool width_only;
};

bool same_rect(const backend::PixelRect& a, const backend::PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void scissor_rule_checks() {
  const backend::PixelRect full{0, 0, 8, 8};
  const ResolveRow rows[] = {
      {"scissor/resolve/reset is the region",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(0.25f), true) == full",
       full, {0.25f, 0.25f, 0.25f, 0.25f}, true, full, false},
      {"scissor/resolve/a whole rect is the region",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(0.0f, 0.0f, 1.0f, 1.0f), false) == full",
       full, {0, 0, 1, 1}, false, full, false},
      {"scissor/resolve/a rect scales into the region",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(0.25f, 0.25f, 0.5f, 0.5f), false) == "
       "glm::ivec4(2, 2, 4, 4)",
       full, {0.25f, 0.25f, 0.5f, 0.5f}, false, {2, 2, 4, 4}, false},
      {"scissor/resolve/a rect is relative to the region origin",
       "vorn::render::backend::scissor_resolve(glm::ivec4(4, 0, 4, 8), size, glm::fvec4(0.0f, 0.0f, 0.5f, 0.5f), "
       "false) == glm::ivec4(4, 0, 2, 4)",
       {4, 0, 4, 8}, {0, 0, 0.5f, 0.5f}, false, {4, 0, 2, 4}, false},
      {"scissor/resolve/a rect scales by the region size",
       "vorn::render::backend::scissor_resolve(glm::ivec4(2, 2, 4, 4), size, glm::fvec4(0.5f, 0.5f, 0.5f, 0.5f), "
       "false) == glm::ivec4(4, 4, 2, 2)",
       {2, 2, 4, 4}, {0.5f, 0.5f, 0.5f, 0.5f}, false, {4, 4, 2, 2}, false},
      {"scissor/resolve/a rect past the region is cut to it",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(0.75f, 0.25f, 0.5f, 0.5f), false) == "
       "glm::ivec4(6, 2, 2, 4)",
       full, {0.75f, 0.25f, 0.5f, 0.5f}, false, {6, 2, 2, 4}, false},
      {"scissor/resolve/a negative origin is cut to the region",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(-0.5f, -0.5f, 1.0f, 1.0f), false) == "
       "glm::ivec4(0, 0, 4, 4)",
       full, {-0.5f, -0.5f, 1, 1}, false, {0, 0, 4, 4}, false},
      {"scissor/resolve/a rect outside the region is empty",
       "vorn::render::backend::scissor_resolve(full, size, glm::fvec4(1.5f, 0.0f, 0.25f, 0.25f), false).z == 0",
       full, {1.5f, 0, 0.25f, 0.25f}, false, {0, 0, 0, 0}, true},
      {"scissor/resolve/a region past the attachment is clamped to it",
       "vorn::render::backend::scissor_resolve(glm::ivec4(0, 0, 16, 16), size, glm::fvec4(0.0f), true) == full",
       {0, 0, 16, 16}, {0, 0, 0, 0}, true, full, false},
  };
  for (const ResolveRow& row : rows) {
    const backend::PixelRect got = backend::scissor_resolve(row.region, 8, 8, row.rect, row.reset);
    FRAME_CHECK(kRender, row.description, row.expression, row.width_only ? got.width == 0 : same_rect(got, row.want));
  }
}

void scissor_tag_checks() {
  GeometryData first(allocator()), second(allocator());
  FRAME_CHECK(kRender, "scissor/instancing/tags match without a scissor",
              "vorn::render::instancing::geo_tag(&first) == vorn::render::instancing::geo_tag(&second)",
              instancing::geo_tag(first) == instancing::geo_tag(second));
  const f32 quarter[4] = {0, 0, 0.5f, 0.5f};
  memcpy(second.scissor, quarter, sizeof quarter);
  FRAME_CHECK(kRender, "scissor/instancing/tags differ by scissor",
              "vorn::render::instancing::geo_tag(&first) != vorn::render::instancing::geo_tag(&second)",
              instancing::geo_tag(first) != instancing::geo_tag(second));
  memcpy(first.scissor, quarter, sizeof quarter);
  FRAME_CHECK(kRender, "scissor/instancing/tags match with the same scissor",
              "vorn::render::instancing::geo_tag(&first) == vorn::render::instancing::geo_tag(&second)",
              instancing::geo_tag(first) == instancing::geo_tag(second));
}

// Backend draws with the red state: rectangles, reset, regions, and the viewport equivalence.
void scissor_backend_checks(Renderer* r, backend::RenderState state) {
  const f32 whole[4] = {0, 0, 1, 1}, right_half[4] = {0.5f, 0, 0.5f, 1}, left[4] = {0, 0.25f, 0.5f, 0.5f};
  const f32 past[4] = {0.75f, 0.25f, 0.5f, 0.5f};
  struct Row {
    const char* description;
    const char* name;
    const f32* viewport;
    const f32* rect;
    bool reset;
    backend::PixelRect inside;
  };
  const Row rows[] = {
      {"scissor/backend/a draw is clipped to the rect", "backend/set", whole, left, false, {0, 2, 4, 4}},
      {"scissor/backend/a reset puts the region back", "backend/reset", whole, left, true, {0, 0, 8, 8}},
      {"scissor/backend/a rect is relative to the pass region", "backend/region", right_half, left, false, {4, 2, 2, 4}},
      {"scissor/backend/a rect past the target is cut to it", "backend/clamped", whole, past, false, {6, 2, 2, 4}},
  };
  for (const Row& row : rows) {
    i32 length = 0;
    Bytes bytes = backend_draw(r, state, row.viewport, true, row.rect, row.reset, &length);
    FRAME_CHECK(kRender, row.description, "ok", check_scissor_rect(bytes, length, row.inside, kRed, kBlack, row.name));
  }
  struct Match {
    const char* description;
    const char* name;
    f32 reference_viewport[4];
    f32 viewport[4];
    f32 rect[4];
  };
  const Match matches[] = {
      {"scissor/backend/a rect covers what the same viewport region covers", "backend/matches viewport",
       {0, 0, 1, 0.5f}, {0, 0, 1, 1}, {0, 0, 1, 0.5f}},
      {"scissor/backend/a rect in an offset region covers what the viewport covers", "backend/matches offset viewport",
       {0, 0.5f, 1, 0.25f}, {0, 0.5f, 1, 0.5f}, {0, 0, 1, 0.5f}},
  };
  for (const Match& m : matches) {
    i32 reference_length = 0, length = 0;
    Bytes reference = backend_draw(r, state, m.reference_viewport, false, nullptr, false, &reference_length);
    Bytes bytes = backend_draw(r, state, m.viewport, true, m.rect, false, &length);
    FRAME_CHECK(kRender, m.description, "ok", matches_reference(reference, reference_length, bytes, length, m.name));
  }
}

// Which memory row is the top of normalized device coordinates (the probe triangle lights more
// of the bottom edge than of the top), and whether a scissor at y 0 lights it.
void scissor_orientation_check(Renderer* r, backend::RenderState state, backend::RenderState probe) {
  const f32 whole[4] = {0, 0, 1, 1}, upper[4] = {0, 0, 1, 0.5f};
  i32 first = -1, last = -1;
  if (probe) {
    i32 length = 0;
    Bytes bytes = backend_draw(r, probe, whole, false, nullptr, false, &length);
    if (bytes && length >= 256) {
      const u8* px = (const u8*)bytes.get();
      first = last = 0;
      for (i32 col = 0; col < 8; ++col) {
        first += px[col * 4] >= 200 ? 1 : 0;
        last += px[(7 * 8 + col) * 4] >= 200 ? 1 : 0;
      }
    }
  }
  const i32 top_row = first < last ? 0 : 7;
  bool top_lit = false;
  {
    i32 length = 0;
    Bytes bytes = backend_draw(r, state, whole, true, upper, false, &length);
    if (bytes && length >= 256) top_lit = ((const u8*)bytes.get())[top_row * 32] >= 200;
  }
  const bool found = first >= 0 && first != last;
  if (!(found && top_lit))
    spdlog::error("  scissor/backend/ndc top: half triangle rows lit first {} last {}, ndc top is row {}, scissor lit it "
                  "{}\n",
                  first, last, top_row, top_lit);
  FRAME_CHECK(kRender, "scissor/backend/rect y zero is the ndc top", "found && top_lit", found && top_lit);
}

float4x4 translation_z(f32 z) {
  float4x4 m{};
  for (i32 i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][2] = z;
  return m;
}

// Geometry scissors through a render layer with the derived test basis (green inside, the
// blue clear outside).
void scissor_geometry_checks(Renderer* r, const FrameBasis& fb) {
  const f32 green[4] = {0, 1, 0, 1};
  Material material = 0;
  material::create(material, fb.basis, 0);
  material::set_input(material, id("v_float4"), green, 16, false);
  const ZeroVertices zero;
  Geometry first = geometry::create(PrimitiveType::triangles, material, 3);
  Geometry second = geometry::create(PrimitiveType::triangles, material, 3);
  geometry::set_vertices(first, zero.vertices, false);
  geometry::set_vertices(second, zero.vertices, false);
  geometry::set_world(second, translation_z(0.25f));
  const glm::vec4 left(0.0f, 0.25f, 0.5f, 0.5f), none(0.0f);

  FRAME_CHECK(kRender, "scissor/geometry/starts with none",
              "vorn::render::geometry::get_scissor(first) == glm::fvec4(0.0f)", geometry::get_scissor(first) == none);
  geometry::set_scissor(first, left);
  FRAME_CHECK(kRender, "scissor/geometry/get returns what was set", "vorn::render::geometry::get_scissor(first) == left",
              geometry::get_scissor(first) == left);
  Geometry copy = geometry::clone(first);
  FRAME_CHECK(kRender, "scissor/geometry/clone keeps the scissor", "vorn::render::geometry::get_scissor(copy) == left",
              geometry::get_scissor(copy) == left);
  geometry::destroy(copy);

  RenderSet set_a = 0, set_b = 0;
  create_set(set_a);
  set_add(set_a, first);
  const f32 whole[4] = {0, 0, 1, 1}, upper[4] = {0, 0, 1, 0.5f};
  auto draw_checked = [&](RenderSet set, SortType sort, const char* description, const char* name,
                          const backend::PixelRect& inside) {
    i32 length = 0;
    Bytes bytes(render_set_region(r, set, "test scissor", sort, 0, whole, &length), &free);
    FRAME_CHECK(kRender, description, "ok", check_scissor_rect(bytes, length, inside, kGreen, kBlue, name));
  };
  draw_checked(set_a, SortType::front_to_back, "scissor/geometry/a draw is clipped to its rect", "geometry/set",
               {0, 2, 4, 4});
  geometry::set_scissor(first, none);
  draw_checked(set_a, SortType::front_to_back, "scissor/geometry/a cleared scissor draws the whole region",
               "geometry/cleared", {0, 0, 8, 8});
  create_set(set_b);
  set_add(set_b, first);
  set_add(set_b, second);
  geometry::set_scissor(first, left);
  geometry::set_scissor(second, none);
  draw_checked(set_b, SortType::sort_by_z, "scissor/geometry/a draw after a clipped one is not clipped",
               "geometry/reset", {0, 0, 8, 8});
  geometry::set_scissor(second, glm::vec4(0.5f, 0.25f, 0.5f, 0.5f));
  draw_checked(set_b, SortType::sort_by_z, "scissor/geometry/each draw uses its own rect", "geometry/change",
               {0, 2, 8, 4});
  {
    geometry::set_scissor(first, none);
    i32 reference_length = 0, length = 0;
    Bytes reference(render_set_region(r, set_a, "test scissor", SortType::front_to_back, 0, upper, &reference_length),
                    &free);
    geometry::set_scissor(first, glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
    Bytes bytes(render_set_region(r, set_a, "test scissor", SortType::front_to_back, 0, whole, &length), &free);
    FRAME_CHECK(kRender, "scissor/geometry/a rect covers what the same view region covers", "ok",
                matches_reference(reference, reference_length, bytes, length, "geometry/matches view region"));
  }

  destroy_set(set_a);
  destroy_set(set_b);
  geometry::destroy(first);
  geometry::destroy(second);
  material::destroy(material);
}

}}  // namespace VORN_UNIT

void scissor_case(Renderer* r) {
  using namespace VORN_UNIT;
  scissor_rule_checks();
  scissor_tag_checks();
  if (device_is_none(r)) {
    VORN_SKIP(kRender, "scissor/draws", kDeviceIsNone);
    return;
  }
  if (!zede_library(kTestsLibrary)) {
    spdlog::info("vorn / render / tests / scissor - tests library not found, draws skipped\n");
    return;
  }
  const backend::RenderState state = scissor_state(r, "vorn: render/tests/scissor_state", "V1");
  FRAME_CHECK(kRender, "scissor/backend/state created", "state.id != 0", state != 0);
  if (!state) return;
  scissor_backend_checks(r, state);
  scissor_orientation_check(r, state, scissor_state(r, "vorn: render/tests/scissor_probe", "VP"));

  const BasisData* test = find_basis(r, kTestBasis);
  if (!test) {
    spdlog::info(
        "vorn / render / tests / scissor - basis `vorn: material_basis/test` not loaded, geometry draws skipped\n");
    return;
  }
  FrameBasis fb;
  const bool built = define_frame_basis(r, *test, "vorn: test/scissor.pass", "vorn: test/scissor", fb);
  FRAME_CHECK(kRender, "scissor/basis builds", "built", built);
  if (built) scissor_geometry_checks(r, fb);
  undefine_frame_basis(fb);
}

// ---------------------------------------------------------------------------
// layer gather

namespace { namespace VORN_UNIT {

struct GatherCaptured {
  const PathLayer* layer;
  std::vector<DrawItem> items;
};

// What the layers' submit callbacks saw during one submission; empty between cases.
std::vector<GatherCaptured> gather_captured;

void capture_layer(backend::Queue*, PathLayer* layer, const RenderViewData*) {
  gather_captured.push_back(GatherCaptured{layer, std::vector<DrawItem>(layer->items.begin(), layer->items.end())});
  layer->items.count = 0;
}

bool same_item(const DrawItem& a, const DrawItem& b) {
  return a.depth_key == b.depth_key && a.basis_index == b.basis_index && a.material == b.material &&
         a.group == b.group && a.z == b.z && a.geometry == b.geometry;
}

bool same_items(const std::vector<DrawItem>& a, const std::vector<DrawItem>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_item);
}

// The per-layer rules, written out: what a layer of the path must hold after a gather of
// `list`. Only render layers take items.
std::vector<DrawItem> expected_layer_items(const PathLayer& layer, const vn::Array<Geometry>& list,
                                           const RenderViewData& view) {
  std::vector<DrawItem> out;
  if (layer.kind != kLayerKindRender) return out;
  for (Geometry g : list) {
    const GeometryData* gd = geometry::data(g);
    const BasisData* basis = gd ? basis_data(gd->basis) : nullptr;
    if (!gd || gd->vert_count == 0 || !basis) continue;
    if (vn::array::index_of(gd->layer_exclude, layer.id) >= 0) continue;
    bool take = vn::array::index_of(gd->layer_include, layer.id) >= 0;
    for (u64 i = 0; !take && i < basis->layers.count; ++i) {
      const ID32 l = basis->layers.items[i];
      const bool named = l == layer.id || vn::array::index_of(layer.include, l) >= 0;
      take = named && vn::array::index_of(layer.exclude, l) < 0;
    }
    if (!take) continue;
    DrawItem item;
    item.depth_key = float_order_key(view_depth(view.view, gd->world, gd->bounds.center));
    item.basis_index = basis->index;
    item.material = gd->material;
    item.group = gd->instancing && gd->instance_count ? gd->instancing->group : nullptr;
    item.z = gd->world.m[3][2];
    item.geometry = g;
    out.push_back(item);
  }
  return out;
}

struct GatherFixture {
  Renderer* r;
  ID32 a, b, c, m1, m2;
  std::vector<ID32> bases;  // m1, m2, both, none, late
  std::vector<Material> materials;
  vn::Array<Geometry> geometries;
  RenderPath path = 0;
  RenderSet set = 0;
  vn::Array<ID32> tags_m1, tags_m1_m2, tags_m2;
  i32 layer_count = 0;

  explicit GatherFixture(Renderer* render)
      : r(render),
        geometries(render->_allocator, 16),
        tags_m1(render->_allocator, 4),
        tags_m1_m2(render->_allocator, 4),
        tags_m2(render->_allocator, 4) {}

  const std::vector<DrawItem>& items_at(i32 index) const {
    static const std::vector<DrawItem> kNone;
    const vn::Array<PathLayer*>* layers = path_layers(path);
    if (!layers || index < 0 || (u64)index >= layers->count) return kNone;
    for (const GatherCaptured& c : gather_captured)
      if (c.layer == layers->items[index]) return c.items;
    return kNone;
  }
  static i32 gather_count(const std::vector<DrawItem>& items, Geometry g) {
    return (i32)std::count_if(items.begin(), items.end(), [g](const DrawItem& d) { return d.geometry == g; });
  }
  i32 total_of(Geometry g) const {
    i32 n = 0;
    for (i32 i = 0; i < layer_count; ++i) n += gather_count(items_at(i), g);
    return n;
  }

  // Empties every layer, gathers the list with {threshold, 1} and moves each layer's items out.
  i32 gather_all(i32 threshold, const vn::Array<Geometry>& list, const RenderViewData& view,
                 std::vector<std::vector<DrawItem>>& out) {
    const vn::Array<PathLayer*>* layers = path_layers(path);
    for (PathLayer* l : *layers) l->items.count = 0;
    GatherSettings settings;
    settings.threshold = threshold;
    settings.items_per_job = 1;
    const i32 chunks = gather(path, list, &view, settings);
    out.clear();
    for (PathLayer* l : *layers) {
      out.emplace_back(l->items.begin(), l->items.end());
      l->items.count = 0;
    }
    return chunks;
  }
};

// How many of the probe's four slots record the view.
i32 slots_recording(Renderer* r, u32 probe, RenderView view) {
  if (!parray<ViewMetricsData>::valid(r->_view_metrics, probe)) return 0;
  const ViewMetricsData& d = parray<ViewMetricsData>::get(r->_view_metrics, probe);
  i32 n = 0;
  for (const ViewMetricsSlot& s : d.slots) n += s.view == view ? 1 : 0;
  return n;
}

u32 make_probe() {
  const f32 sphere[4] = {1, 2, 3, 2};
  u8 key[16];
  memcpy(key, sphere, sizeof key);
  return view_metrics_create(key);
}

}}  // namespace VORN_UNIT

void layer_gather_case(Renderer* r) {
  using namespace VORN_UNIT;
  const BasisData* test = drawing_test_basis(r, "gather/every layer holds what the per layer rules give", "gather");
  if (!test) return;
  GatherFixture fx(r);
  fx.a = id("test gather/a");
  fx.b = id("test gather/b");
  fx.c = id("test gather/c");
  fx.m1 = id("test gather/m1");
  fx.m2 = id("test gather/m2");
  const ID32 gone = id("vorn: test/gather.gone");
  fx.bases = {id("vorn: test/gather.m1"), id("vorn: test/gather.m2"), id("vorn: test/gather.both"),
              id("vorn: test/gather.none"), id("vorn: test/gather.late")};
  auto define_with_layers = [&](ID32 name, std::vector<ID32> layers) {
    backend::RenderStateDesc* d = desc_of(r, *test);
    d->id = name;
    d->layer_count = (u32)layers.size();
    std::fill(std::begin(d->layers), std::end(d->layers), 0u);
    std::copy(layers.begin(), layers.end(), d->layers);
    define_basis_from(name, *d);
    desc_free(r, d);
  };
  define_with_layers(gone, {fx.a});
  define_with_layers(fx.bases[0], {fx.m1});
  define_with_layers(fx.bases[1], {fx.m2});
  define_with_layers(fx.bases[2], {fx.m2, fx.m1});
  define_with_layers(fx.bases[3], {});
  if (get_basis(gone)) undefine_basis(gone);
  define_with_layers(fx.bases[4], {fx.a});
  bool defined = !find_basis(r, gone);
  for (ID32 b : fx.bases) defined = defined && find_basis(r, b);
  FRAME_CHECK(kRender, "gather/the test bases define", "defined", defined);
  auto undefine_bases = [&] {
    for (ID32 b : fx.bases)
      if (get_basis(b)) undefine_basis(b);
  };
  if (!defined) {
    undefine_bases();
    return;
  }

  for (ID32 b : fx.bases) {
    Material m = 0;
    material::create(m, b, 0);
    fx.materials.push_back(m);
  }
  const Material m1 = fx.materials[0], m2 = fx.materials[1], both = fx.materials[2], none = fx.materials[3],
                 late = fx.materials[4];
  auto make = [&](Material m) {
    Geometry g = geometry::create(PrimitiveType::triangles, m, 3);
    vn::array::push(fx.geometries, g);
    return g;
  };
  const Geometry m1_plain = make(m1);
  const Geometry m1_excludes_m1 = make(m1);
  geometry::layer_exclude_add(m1_excludes_m1, fx.m1);
  const Geometry m1_adds_m1 = make(m1);
  geometry::layer_include_add(m1_adds_m1, fx.m1);
  const Geometry m2_plain = make(m2);
  const Geometry m2_adds_and_excludes_m2 = make(m2);
  geometry::layer_include_add(m2_adds_and_excludes_m2, fx.m2);
  geometry::layer_exclude_add(m2_adds_and_excludes_m2, fx.m2);
  const Geometry both_plain = make(both);
  const Geometry both_adds_a = make(both);
  geometry::layer_include_add(both_adds_a, fx.a);
  const Geometry none_plain = make(none);
  const Geometry none_adds_a = make(none);
  geometry::layer_include_add(none_adds_a, fx.a);
  const Geometry late_plain = make(late);

  vn::array::push(fx.tags_m1, fx.m1);
  vn::array::push(fx.tags_m1_m2, fx.m1);
  vn::array::push(fx.tags_m1_m2, fx.m2);
  vn::array::push(fx.tags_m2, fx.m2);
  fx.path = create_path();
  const RenderLayerDesc plain_layer{};
  path_add_render_layer(fx.path, fx.a, plain_layer, nullptr, nullptr);
  path_add_render_layer(fx.path, fx.b, plain_layer, &fx.tags_m1, nullptr);
  path_add_pass_layer(fx.path, fx.m1, PassLayerDesc{});
  path_add_render_layer(fx.path, fx.m1, plain_layer, nullptr, nullptr);
  path_add_render_layer(fx.path, fx.c, plain_layer, &fx.tags_m1_m2, &fx.tags_m2);
  path_add_render_layer(fx.path, fx.m2, plain_layer, nullptr, nullptr);
  const i32 at_a = 0, at_b = 1, at_m1 = 3, at_c = 4, at_m2 = 5;
  const vn::Array<PathLayer*>* layers = path_layers(fx.path);
  fx.layer_count = layers ? (i32)layers->count : 0;
  for (PathLayer* l : *layers) l->submit = capture_layer;
  create_set(fx.set);
  for (Geometry g : fx.geometries) set_add(fx.set, g);

  const f32 whole[4] = {0, 0, 1, 1};
  RenderViewData view = whole_target_view(whole);
  gather_captured.clear();
  submit_now_with(fx.set, fx.path, &view, 1);
  vn::Array<Geometry> list(r->_allocator, 16);
  set_get_geometry(fx.set, list);

  const i32 layer_count = fx.layer_count;
  FRAME_CHECK(kRender, "gather/every layer is submitted once", "(int32_t)gather_captured.size() == layer_count",
              (i32)gather_captured.size() == layer_count);
  bool all_match = true;
  for (i32 i = 0; i < layer_count; ++i) {
    const PathLayer* layer = layers->items[i];
    const std::vector<DrawItem> want = expected_layer_items(*layer, list, view);
    const bool captured = std::any_of(gather_captured.begin(), gather_captured.end(),
                                      [&](const GatherCaptured& c) { return c.layer == layer; });
    if (captured && same_items(fx.items_at(i), want)) continue;
    spdlog::error("  gather/layer {} `{}` holds {} items, the per layer rules give {}\n", i, strings::get(layer->id),
                  captured ? (i64)fx.items_at(i).size() : -1, want.size());
    all_match = false;
  }
  FRAME_CHECK(kRender, "gather/every layer holds what the per layer rules give", "all_match", all_match);

  auto items_at = [&](i32 i) -> const std::vector<DrawItem>& { return fx.items_at(i); };
  auto gather_count = [](const std::vector<DrawItem>& items, Geometry g) { return GatherFixture::gather_count(items, g); };
  auto total_of = [&](Geometry g) { return fx.total_of(g); };
  FRAME_CHECK(kRender, "gather/a layer that adds a material layer holds that material's geometry",
              "gather_count(items_at(at_b), m1_plain) == 1", gather_count(items_at(at_b), m1_plain) == 1);
  FRAME_CHECK(kRender, "gather/a layer that excludes a material layer leaves that material out",
              "gather_count(items_at(at_c), m1_plain) == 1 && gather_count(items_at(at_c), m2_plain) == 0",
              gather_count(items_at(at_c), m1_plain) == 1 && gather_count(items_at(at_c), m2_plain) == 0);
  FRAME_CHECK(kRender, "gather/a geometry excluding a layer is only left out of that layer",
              "gather_count(items_at(at_m1), m1_excludes_m1) == 0 && gather_count(items_at(at_b), m1_excludes_m1) == 1",
              gather_count(items_at(at_m1), m1_excludes_m1) == 0 && gather_count(items_at(at_b), m1_excludes_m1) == 1);
  FRAME_CHECK(kRender, "gather/a geometry adding its material's own layer lands there once",
              "gather_count(items_at(at_m1), m1_adds_m1) == 1", gather_count(items_at(at_m1), m1_adds_m1) == 1);
  FRAME_CHECK(kRender, "gather/a geometry excluding a layer it adds is left out of it",
              "gather_count(items_at(at_m2), m2_adds_and_excludes_m2) == 0",
              gather_count(items_at(at_m2), m2_adds_and_excludes_m2) == 0);
  FRAME_CHECK(kRender, "gather/a basis in two layers lands in both",
              "gather_count(items_at(at_m1), both_plain) == 1 && gather_count(items_at(at_m2), both_plain) == 1 && "
              "gather_count(items_at(at_a), both_adds_a) == 1",
              gather_count(items_at(at_m1), both_plain) == 1 && gather_count(items_at(at_m2), both_plain) == 1 &&
                  gather_count(items_at(at_a), both_adds_a) == 1);
  FRAME_CHECK(kRender, "gather/a basis in no layer lands only where its geometry adds",
              "total_of(none_plain) == 0 && total_of(none_adds_a) == 1 && gather_count(items_at(at_a), none_adds_a) == "
              "1",
              total_of(none_plain) == 0 && total_of(none_adds_a) == 1 && gather_count(items_at(at_a), none_adds_a) == 1);
  FRAME_CHECK(kRender, "gather/a basis defined after another was undefined lands in its own layers",
              "total_of(late_plain) == 1 && gather_count(items_at(at_a), late_plain) == 1",
              total_of(late_plain) == 1 && gather_count(items_at(at_a), late_plain) == 1);

  // The inline gather against the chunked one, with a probe three geometries share.
  const RenderView render_view = create_render_view(view);
  const RenderViewData gather_view = *get_render_view(render_view);
  const Geometry probed[3] = {m1_plain, m2_plain, late_plain};
  struct Run {
    i32 chunks = 0;
    std::vector<std::vector<DrawItem>> lists;
    ViewMetricsResult value{};
    i32 slots = 0;
  };
  auto run = [&](i32 threshold) {
    Run out;
    const u32 probe = make_probe();
    for (Geometry g : probed) geometry::metrics_add(g, probe);
    out.chunks = fx.gather_all(threshold, list, gather_view, out.lists);
    out.value = view_metrics_get_for_view(probe, render_view);
    out.slots = slots_recording(r, probe, render_view);
    for (Geometry g : probed) geometry::metrics_remove(g, probe);
    view_metrics_destroy(probe);
    return out;
  };
  const Run inline_run = run(2147483647);
  const Run wide_run = run(0);
  destroy_render_view(render_view);
  const i32 inline_chunks = inline_run.chunks, wide_chunks = wide_run.chunks;
  bool wide_matches = (i32)inline_run.lists.size() == layer_count && wide_run.lists.size() == inline_run.lists.size();
  u64 inline_total = 0;
  for (size_t i = 0; wide_matches && i < inline_run.lists.size(); ++i) {
    wide_matches = same_items(inline_run.lists[i], wide_run.lists[i]);
    inline_total += inline_run.lists[i].size();
  }
  const ViewMetricsResult& inline_value = inline_run.value;
  const ViewMetricsResult& wide_value = wide_run.value;
  const i32 inline_slots = inline_run.slots, wide_slots = wide_run.slots;
  FRAME_CHECK(kRender, "gather/inline runs without chunks", "inline_chunks == 0", inline_chunks == 0);
  FRAME_CHECK(kRender, "gather/wide splits the geometry into chunks", "wide_chunks > 1", wide_chunks > 1);
  FRAME_CHECK(kRender, "gather/wide holds what inline holds, in the same order", "wide_matches && inline_total > 0",
              wide_matches && inline_total > 0);
  FRAME_CHECK(kRender, "gather/wide records a probe its geometries share once, as inline does",
              "inline_slots == 1 && wide_slots == 1 && inline_value.screen_size_normalized > 0.0f && inline_value.frame "
              "== wide_value.frame && inline_value.screen_size_normalized == wide_value.screen_size_normalized && "
              "inline_value.screen_size_pixels == wide_value.screen_size_pixels",
              inline_slots == 1 && wide_slots == 1 && inline_value.screen_size > 0.0f &&
                  inline_value.frame == wide_value.frame && inline_value.screen_size == wide_value.screen_size &&
                  inline_value.pixel_size == wide_value.pixel_size);

  gather_captured.clear();
  destroy_set(fx.set);
  destroy_path(fx.path);
  for (Geometry g : fx.geometries) geometry::destroy(g);
  for (Material m : fx.materials) material::destroy(m);
  undefine_bases();
}

// ---------------------------------------------------------------------------
// draw order

namespace { namespace VORN_UNIT {

// The case's names for the render core's order functions.
u32 depth_to_32bits(float d) { return float_order_key(d); }
u32 depth_to_10bits(float d) { return float_order_bucket(d); }
bool draw_item_less(const DrawSortItem& a, const DrawSortItem& b, SortType t) { return draw_sort_less(a, b, (u32)t); }
bool layer_order_is_absolute(SortType t) { return internal::sort_is_absolute((u32)t); }
bool close(float a, float b) { return std::fabs(a - b) < 0.01f; }

DrawSortItem make_sort_item(float d, u32 basis, u32 material) {
  return DrawSortItem{depth_to_32bits(d), basis, material, 0, d, 0};
}

std::vector<u32> sorted_order(const std::vector<DrawSortItem>& items, SortType t) {
  std::vector<u32> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](u32 a, u32 b) { return draw_item_less(items[a], items[b], t); });
  return order;
}

struct RunEntry {
  u32 group;
  bool dropped;
};

// Ids 1 to 15 are instanced groups, every other id an uninstanced item.
const void* group_object(u32 group) {
  static const int kGroups[16] = {};
  return group >= 1 && group <= 15 ? &kGroups[group] : nullptr;
}

// The encoder's run rule for absolute layer orders: one instanced draw per run of a group.
std::vector<std::pair<int, int>> collect_runs(const std::vector<RunEntry>& entries) {
  std::vector<std::pair<int, int>> out;
  const void* previous = nullptr;
  const void* open = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const void* g = group_object(entries[i].group);
    if (g != previous) open = nullptr;
    if (g && !entries[i].dropped && g != open) {
      size_t n = i;
      while (n < entries.size() && entries[n].group == entries[i].group) n += 1;
      out.emplace_back((int)entries[i].group, (int)(n - i));
      open = g;
    }
    previous = g;
  }
  return out;
}

float4x4 identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

struct OrderRow {
  const char* description;
  const char* expression;
  std::vector<DrawSortItem> items;
  SortType mode;
  std::vector<u32> expected;
};

DrawSortItem with_z(DrawSortItem item, float z) {
  item.z = z;
  return item;
}
DrawSortItem with_group(DrawSortItem item, u64 group) {
  item.group = group;
  return item;
}

void order_rows(const std::vector<OrderRow>& rows) {
  for (const OrderRow& row : rows)
    FRAME_CHECK(kSort, row.description, row.expression, sorted_order(row.items, row.mode) == row.expected);
}

}}  // namespace VORN_UNIT

void draw_order_case() {
  using namespace VORN_UNIT;
  {
    bool monotonic = true, rough_monotonic = true;
    for (float d = 0.05f; d < 400.0f;) {
      const float next = d * 1.03f;
      monotonic = monotonic && depth_to_32bits(d) <= depth_to_32bits(next);
      rough_monotonic = rough_monotonic && depth_to_10bits(d) <= depth_to_10bits(next);
      d = next;
    }
    FRAME_CHECK(kSort, "depth/32bit_monotonic", "monotonic", monotonic);
    FRAME_CHECK(kSort, "depth/10bit_monotonic", "rough_monotonic", rough_monotonic);
    VORN_CHECK(kSort, "depth/32bit_separates_1m_at_10m", depth_to_32bits(10.0f) != depth_to_32bits(11.0f));
    VORN_CHECK(kSort, "depth/10bit_buckets_by_design", depth_to_10bits(10.0f) == depth_to_10bits(11.0f));
  }
  const char* three = "order[0] == 1 && order[1] == 2 && order[2] == 0";
  const char* swapped = "order[0] == 1 && order[1] == 0";
  using S = SortType;
  order_rows({
      {"back_to_front/farthest_first", three,
       {make_sort_item(5, 0, 0), make_sort_item(40, 0, 0), make_sort_item(18, 0, 0)}, S::back_to_front, {1, 2, 0}},
      {"back_to_front/panes_1m5_apart_at_10m", three,
       {make_sort_item(9, 0, 0), make_sort_item(12, 0, 0), make_sort_item(10.5f, 0, 0)}, S::back_to_front, {1, 2, 0}},
      {"back_to_front/depth_beats_material", swapped, {make_sort_item(5, 9, 9), make_sort_item(40, 0, 0)},
       S::back_to_front, {1, 0}},
      {"back_to_front/equal_depth_by_basis", swapped, {make_sort_item(10, 5, 0), make_sort_item(10, 1, 0)},
       S::back_to_front, {1, 0}},
      {"front_to_back/nearest_first", three,
       {make_sort_item(40, 0, 0), make_sort_item(5, 0, 0), make_sort_item(18, 0, 0)}, S::front_to_back, {1, 2, 0}},
      {"front_to_back/state_beats_depth", swapped, {make_sort_item(5, 7, 0), make_sort_item(40, 1, 0)},
       S::front_to_back, {1, 0}},
  });

  const float4x4 eye = identity();
  const Bounds near_bounds{{0, 0, -5}, {0, 0, 0}}, far_bounds{{0, 0, -50}, {0, 0, 0}};
  const float near_d = view_depth(eye, eye, near_bounds.center);
  const float far_d = view_depth(eye, eye, far_bounds.center);
  VORN_CHECK(kSort, "distance/uses_bounds_centre", near_d < far_d);

  order_rows({
      {"sort_by_z/z0_draws_after_z_minus_1", three,
       {with_z(make_sort_item(10, 0, 0), 0), with_z(make_sort_item(10, 0, 0), -1),
        with_z(make_sort_item(10, 0, 0), -0.5f)},
       S::sort_by_z, {1, 2, 0}},
      {"sort_by_z_reverse/inverts", "order[0] == 0 && order[1] == 1",
       {with_z(make_sort_item(10, 0, 0), 0), with_z(make_sort_item(10, 0, 0), -1)}, S::sort_by_z_reverse, {0, 1}},
      {"sort_by_z/z_beats_material", swapped, {with_z(make_sort_item(10, 9, 9), 0), with_z(make_sort_item(10, 0, 0), -1)},
       S::sort_by_z, {1, 0}},
      {"sort_by_z/equal_z_by_basis", swapped, {with_z(make_sort_item(10, 5, 0), 0), with_z(make_sort_item(10, 1, 0), 0)},
       S::sort_by_z, {1, 0}},
  });

  {
    const std::vector<DrawSortItem> items = {with_group(make_sort_item(10, 0, 1), 1),
                                             with_group(make_sort_item(10, 0, 2), 2),
                                             with_group(make_sort_item(10, 0, 3), 1)};
    const std::vector<u32> back = sorted_order(items, S::back_to_front);
    const std::vector<u32> by_z = sorted_order(items, S::sort_by_z);
    const std::vector<u32> by_z_reverse = sorted_order(items, S::sort_by_z_reverse);
    VORN_CHECK(kSort, "back_to_front/equal_depth_by_group_before_material", back[0] == 0 && back[1] == 2 && back[2] == 1);
    VORN_CHECK(kSort, "sort_by_z/equal_z_by_group_before_material", by_z[0] == 0 && by_z[1] == 2 && by_z[2] == 1);
    VORN_CHECK(kSort, "sort_by_z_reverse/equal_z_by_group_before_material",
               by_z_reverse[0] == 0 && by_z_reverse[1] == 2 && by_z_reverse[2] == 1);
    std::vector<RunEntry> entries;
    for (u32 i : back) entries.push_back(RunEntry{(u32)(items[i].group & 0xffffffffu), false});
    const std::vector<std::pair<int, int>> out = collect_runs(entries);
    VORN_CHECK(kSort, "runs/equal_depth_keeps_each_group_to_one_run",
               out.size() == 2 && out[0] == std::make_pair(1, 2) && out[1] == std::make_pair(2, 1));
  }

  order_rows({
      {"back_to_front/depth_beats_group", "order[0] == 0 && order[1] == 2 && order[2] == 1",
       {with_group(make_sort_item(40, 0, 1), 2), with_group(make_sort_item(5, 0, 2), 1),
        with_group(make_sort_item(20, 0, 3), 1)},
       S::back_to_front, {0, 2, 1}},
      {"back_to_front/basis_beats_group", swapped,
       {with_group(make_sort_item(10, 5, 0), 1), with_group(make_sort_item(10, 1, 0), 2)}, S::back_to_front, {1, 0}},
  });

  // The depth convention changes the projections, never the view distances.
  const bool had_settings = settings::initialized();
  const bool reverse_before = had_settings && settings::get_bool(kSettingReverseDepth, false);
  auto set_reverse = [&](bool on) {
    if (had_settings) settings::set_bool(kSettingReverseDepth, on, false);
  };
  {
    bool stable = true;
    float4x4 scratch{};
    for (bool reverse : {false, true}) {
      set_reverse(reverse);
      make_perspective(scratch, 60.0f, 1.7777778f, 0.1f, 100.0f);
      make_perspective(scratch, 60.0f, 1.7777778f, 0.1f, -1.0f);
      make_ortho(scratch, -10, 10, -10, 10, 0.1f, 100.0f);
      stable = stable && view_depth(eye, eye, near_bounds.center) == near_d &&
               view_depth(eye, eye, far_bounds.center) == far_d;
    }
    set_reverse(false);
    VORN_CHECK(kSort, "distance/independent_of_depth_convention", stable && near_d < far_d);
  }
  for (bool reverse_z : {false, true}) {
    const std::string name = reverse_z ? "reverse_z" : "standard";
    set_reverse(reverse_z);
    float4x4 projection{};
    float persp_xy[2], ortho_xy[2], inf_xy[2];
    make_perspective(projection, 60.0f, 1.7777778f, 0.5f, 250.0f);
    projection_near_far(projection, reverse_z, persp_xy);
    make_ortho(projection, -10, 10, -10, 10, 0.5f, 250.0f);
    projection_near_far(projection, reverse_z, ortho_xy);
    make_perspective(projection, 60.0f, 1.7777778f, 0.5f, -1.0f);
    projection_near_far(projection, reverse_z, inf_xy);
    const glm::vec2 persp(persp_xy[0], persp_xy[1]), ortho(ortho_xy[0], ortho_xy[1]), inf(inf_xy[0], inf_xy[1]);
    VORN_CHECK(kSort, "depth/near_far/perspective/" + name, close(persp.x, 0.5f) && close(persp.y, 250.0f));
    VORN_CHECK(kSort, "depth/near_far/ortho/" + name, close(ortho.x, 0.5f) && close(ortho.y, 250.0f));
    VORN_CHECK(kSort, "depth/near_far/infinite/" + name, close(inf.x, 0.5f) && inf.y == -1.0f);
  }
  set_reverse(reverse_before);

  VORN_CHECK(kSort, "runs/front_to_back_collapses", !layer_order_is_absolute(SortType::front_to_back));
  VORN_CHECK(kSort, "runs/ordered_modes_keep_order",
             layer_order_is_absolute(SortType::back_to_front) && layer_order_is_absolute(SortType::sort_by_z) &&
                 layer_order_is_absolute(SortType::sort_by_z_reverse) && layer_order_is_absolute(SortType::none));
  {
    std::vector<std::pair<int, int>> out = collect_runs({{1, false}, {1, false}, {1, false}});
    VORN_CHECK(kSort, "runs/one_group_is_one_draw", out.size() == 1 && out[0] == std::make_pair(1, 3));
    out = collect_runs({{1, false}, {1, false}, {2, false}, {2, false}, {1, false}});
    VORN_CHECK(kSort, "runs/interleaved_groups_split",
               out.size() == 3 && out[0] == std::make_pair(1, 2) && out[1] == std::make_pair(2, 2) &&
                   out[2] == std::make_pair(1, 1));
    out = collect_runs({{1, false}, {0, false}, {1, false}});
    VORN_CHECK(kSort, "runs/uninstanced_item_breaks_a_run",
               out.size() == 2 && out[0] == std::make_pair(1, 1) && out[1] == std::make_pair(1, 1));
    out = collect_runs({{1, true}, {1, false}, {1, false}});
    VORN_CHECK(kSort, "runs/dropped_head_still_opens_the_run", out.size() == 1 && out[0] == std::make_pair(1, 2));
    out = collect_runs({{1, false}, {2, true}, {1, false}});
    VORN_CHECK(kSort, "runs/dropped_item_does_not_leave_a_run_open",
               out.size() == 2 && out[0] == std::make_pair(1, 1) && out[1] == std::make_pair(1, 1));
    out = collect_runs({{1, true}, {1, true}});
    VORN_CHECK(kSort, "runs/all_dropped_emits_nothing", out.empty());
  }
}

}  // namespace vorn::render::suite

#undef FRAME_CHECK
