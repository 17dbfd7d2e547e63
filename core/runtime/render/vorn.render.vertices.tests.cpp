// "render.vertices": vertex bundles on the recording device (slot growth, ownership of vertex
// and index buffers through replacement, destruction and clones) and the slot binding check's
// message table.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vertices");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

void vertices_ownership_case() {
  GeoFixture fx;
  backend::DeviceRecording& dev = fx.f.device;
  const u32 base_buffers = dev.live_vertex_buffers();
  Vertices v = vertices_create(kGeoFormat);
  EXPECT("a new bundle is live, keeps its layout and has no slots",
         vertices_valid(v) && vertices_get_layout(v) == kGeoFormat && vertices_slot_count(v) == 0 &&
             vertices_get_index_type(v) == 0 && vertices_get_index_buffer(v) == 0);

  VertexBuffer a = fx.vertex_buffer(4), b = fx.vertex_buffer(4), shared = fx.vertex_buffer(4);
  vertices_set_buffer(v, 3, a, true, BufferKind::vertex);
  const VerticesData* d = vertices_data(v);
  bool skipped_empty = d && d->buffers.count == 4;
  for (int s = 0; skipped_empty && s < 3; ++s)
    skipped_empty = d->buffers.items[s] == 0 && d->owned.items[s] == 0 && d->kinds.items[s] == 0;
  EXPECT("binding slot 3 first fills slots 0 to 2 with empty, unowned entries",
         skipped_empty && vertices_get_buffer(v, 3) == a && d->owned.items[3] == 1);
  EXPECT("slots past the end, negative slots and dead bundles read 0",
         vertices_get_buffer(v, 4) == 0 && vertices_get_buffer(v, -1) == 0 && vertices_get_buffer(0, 0) == 0);

  vertices_set_buffer(v, 3, a, true, BufferKind::vertex);
  EXPECT("re-binding the same owned buffer keeps it alive", dev.valid_vertex_buffer(a));
  vertices_set_buffer(v, 3, b, true, BufferKind::vertex);
  EXPECT("replacing an owned buffer with another destroys it", !dev.valid_vertex_buffer(a) && dev.valid_vertex_buffer(b));
  vertices_set_buffer(v, 0, shared, false, BufferKind::vertex);
  vertices_set_buffer(v, 0, 0, false, BufferKind::vertex);
  EXPECT("replacing an unowned buffer leaves it alive", dev.valid_vertex_buffer(shared));
  vertices_set_buffer(v, 0, shared, false, BufferKind::vertex);

  IndexBuffer i1 = 0, i2 = 0;
  u16 idx[6] = {0, 1, 2, 2, 1, 3};
  dev.create_index_buffer(&i1, idx, sizeof idx);
  dev.create_index_buffer(&i2, idx, sizeof idx);
  vertices_set_index_buffer(v, i1, 1, true);
  vertices_set_index_buffer(v, i2, 2, true);
  EXPECT("replacing an owned index buffer destroys it and stores the new type",
         !dev.valid_index_buffer(i1) && vertices_get_index_buffer(v) == i2 && vertices_get_index_type(v) == 2);

  Vertices c = vertices_clone(v);
  const VerticesData* cd = vertices_data(c);
  bool owns_nothing = cd && cd->buffers.count == 4 && !cd->index_owned;
  for (u64 s = 0; owns_nothing && s < cd->owned.count; ++s) owns_nothing = cd->owned.items[s] == 0;
  EXPECT("a clone has the layout, buffers and index buffer and owns none of them",
         owns_nothing && vertices_get_layout(c) == kGeoFormat && vertices_get_buffer(c, 3) == b &&
             vertices_get_buffer(c, 0) == shared && vertices_get_index_buffer(c) == i2 && vertices_get_index_type(c) == 2);
  vertices_destroy(c);
  EXPECT("destroying the clone destroys nothing of the source's",
         !vertices_valid(c) && dev.valid_vertex_buffer(b) && dev.valid_index_buffer(i2));

  InputBuffer stream = 0;
  create_input_buffer_for(&stream, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 4,
                          BufferUsage::gpu | BufferUsage::vertex);
  vertices_set_buffer(v, 5, stream, true, BufferKind::input);
  EXPECT("an input buffer bound as a stream keeps its kind",
         vertices_get_buffer_kind(v, 5) == BufferKind::input && vertices_get_buffer_kind(v, 3) == BufferKind::vertex);
  vertices_destroy(v);
  EXPECT("destroying the bundle destroys its owned vertex and index buffers only",
         !vertices_valid(v) && !dev.valid_vertex_buffer(b) && !dev.valid_index_buffer(i2) &&
             dev.valid_vertex_buffer(shared) && dev.live_input_buffers() > 0 && dev.live_vertex_buffers() == base_buffers + 1);
  vertices_destroy(v);
  EXPECT("destroying a dead handle does nothing", dev.valid_vertex_buffer(shared));
  destroy_input_buffer(stream);
  dev.destroy_vertex_buffer(shared);
}

struct VerticesSlotCheckCase {
  const char* what;
  ID32 layout;                       // registered from `held` when not 0
  VertexFormat held;
  std::vector<std::pair<int, int>> buffers;  // slot, vertices
  bool zero_buffer;
  const char* expected;  // null: the pair can draw
  const char* logged;    // a warning the check writes, or null
};

void vertices_slot_check_case() {
  GeoFixture fx;
  Renderer* r = fx.f.r;
  const VertexBuffer zero = r->_zero_buffer;
  auto with = [](std::function<void(VertexFormat&)> edit) {
    VertexFormat f = geo_format();
    edit(f);
    return f;
  };
  const ID32 L = geo_id("test: vertex/held");
  std::vector<VerticesSlotCheckCase> cases = {
      {"the same layout with both buffers", L, geo_format(), {{0, 4}, {1, 4}}, true, nullptr, nullptr},
      {"an attribute the layout lacks", L, with([](VertexFormat& f) { f.attributes[1] = {}; }), {{0, 4}, {1, 4}}, true,
       "slot 1: material requires `normal` not present in vertices layout `test: vertex/held`", nullptr},
      {"the attribute in another slot counts as absent", L, with([](VertexFormat& f) { f.attributes[1].buffer = 2; }),
       {{0, 4}, {1, 4}}, true, "slot 1: material requires `normal` not present in vertices layout `test: vertex/held`",
       nullptr},
      {"another value type", L, with([](VertexFormat& f) { f.attributes[0].format = 16; }), {{0, 4}, {1, 4}}, true,
       "slot 0 (`pos`): material wants float3, vertices layout `test: vertex/held` holds float4", nullptr},
      {"another stride", L, with([](VertexFormat& f) { f.strides[1] = 16; }), {{0, 4}, {1, 4}}, true,
       "slot 1 (`normal`): material wants stride 12, vertices layout `test: vertex/held` has stride 16", nullptr},
      {"another offset", L, with([](VertexFormat& f) { f.attributes[1].offset = 4; }), {{0, 4}, {1, 4}}, true,
       "slot 1 (`normal`): material wants offset 0, vertices layout `test: vertex/held` has offset 4", nullptr},
      {"another input rate", L, with([](VertexFormat& f) { f.attributes[1].rate = 1; }), {{0, 4}, {1, 4}}, true,
       "slot 1 (`normal`): material and vertices layout `test: vertex/held` disagree on input rate", nullptr},
      {"a missing secondary buffer without the zero buffer", L, geo_format(), {{0, 4}}, false,
       "slot 1 (`normal`): no buffer attached", nullptr},
      {"a missing secondary buffer that the zero buffer covers", L, geo_format(), {{0, 4}}, true, nullptr,
       "vorn / render / vertices / slot 1 (`normal`) has no buffer, left unbound"},
      {"a missing position buffer is never covered", L, geo_format(), {{1, 4}}, true, "slot 0 (`pos`): no buffer attached",
       nullptr},
      {"a secondary slot holding fewer vertices than pos", L, geo_format(), {{0, 4}, {1, 3}}, true,
       "slot 1 (`normal`): holds 3 verts, pos holds 4", nullptr},
      {"a secondary slot holding more vertices passes", L, geo_format(), {{0, 4}, {1, 9}}, true, nullptr, nullptr},
      {"no layout skips the comparisons", 0, VertexFormat{}, {{0, 4}, {1, 1}}, true, nullptr, nullptr},
      {"no layout: a missing buffer is always unattached", 0, VertexFormat{}, {{0, 4}}, true,
       "slot 1 (`normal`): no buffer attached", nullptr},
  };
  for (const VerticesSlotCheckCase& c : cases) {
    if (c.layout) define_vertex_format(c.layout, c.held);
    r->_zero_buffer = c.zero_buffer ? zero : 0;
    Vertices v = vertices_create(c.layout);
    for (auto [slot, verts] : c.buffers) vertices_set_buffer(v, slot, fx.vertex_buffer(verts), true, BufferKind::vertex);
    vorn::test::LogCapture log(spdlog::level::warn);
    const char* got = vertices_compatibility_error(v, fx.plain);
    std::string text = got ? got : "";
    const std::string logged = log.text();
    EXPECT(std::string(c.what) + ": " + (c.expected ? c.expected : "can draw"),
           c.expected ? text == c.expected : got == nullptr);
    EXPECT(std::string(c.what) + ": the check logs only the unbound slot",
           c.logged ? logged.find(c.logged) != std::string::npos
                    : logged.find("vorn / render / vertices") == std::string::npos);
    vertices_destroy(v);
  }
  r->_zero_buffer = zero;

  // Asked for `pending`, a bundle whose layout fits but that lacks a buffer is not complete yet:
  // null, nothing logged; a layout that does not fit is still its problem.
  struct Pending {
    const char* what;
    ID32 layout;
    VertexFormat held;
    std::vector<std::pair<i32, i32>> buffers;
    bool pending;
    const char* expected;
  };
  const std::vector<Pending> waits = {
      {"no buffers yet", L, geo_format(), {}, true, nullptr},
      {"the position buffer only, the zero buffer at hand", L, geo_format(), {{0, 4}}, true, nullptr},
      {"a layout without an attribute, no buffers yet", L, with([](VertexFormat& f) { f.attributes[1] = {}; }), {},
       false, "slot 1: material requires `normal` not present in vertices layout `test: vertex/held`"},
      {"every buffer, too few normals", L, geo_format(), {{0, 4}, {1, 3}}, false,
       "slot 1 (`normal`): holds 3 verts, pos holds 4"},
      {"every buffer", L, geo_format(), {{0, 4}, {1, 4}}, false, nullptr},
  };
  for (const Pending& c : waits) {
    define_vertex_format(c.layout, c.held);
    Vertices v = vertices_create(c.layout);
    for (auto [slot, verts] : c.buffers) vertices_set_buffer(v, slot, fx.vertex_buffer(verts), true, BufferKind::vertex);
    vorn::test::LogCapture log(spdlog::level::warn);
    bool pending = !c.pending;
    const char* got = vertices_compatibility_error(v, fx.plain, &pending);
    EXPECT(std::string("pending: ") + c.what,
           pending == c.pending && (c.expected ? got && std::string(got) == c.expected : got == nullptr) &&
               log.text().empty());
    vertices_destroy(v);
  }

  Vertices v = vertices_create(kGeoFormat);
  std::vector<std::pair<std::string, const char*>> handles;
  handles.push_back({vertices_compatibility_error(0, fx.plain), "invalid vertices handle"});
  handles.push_back({vertices_compatibility_error(v, 0), "invalid material handle"});
  Material orphan = 0;
  backend::RenderStateDesc d;
  d.vertex_format = kGeoFormat;
  d.vertex = {kGeoLib, geo_id("geo_plain_vs")};
  d.fragment = {kGeoLib, geo_id("geo_plain_fs")};
  MaterialBasis gone = define_basis_from(geo_id("test: basis/geo_gone"), d);
  create_material_from_basis(orphan, *r, gone);
  undefine_basis(geo_id("test: basis/geo_gone"));
  handles.push_back({vertices_compatibility_error(v, orphan), "material missing data"});
  for (auto& [got, want] : handles) EXPECT(std::string("handle check: ") + want, got == want);
  material::destroy(orphan);
  vertices_destroy(v);

  // The text is one bounded line in a per-thread buffer.
  std::string long_name(400, 'n');
  ID32 long_layout = geo_id(long_name.c_str());
  define_vertex_format(long_layout, with([](VertexFormat& f) { f.attributes[1] = {}; }));
  Vertices lv = vertices_create(long_layout);
  vertices_set_buffer(lv, 0, fx.vertex_buffer(3), true, BufferKind::vertex);
  vertices_set_buffer(lv, 1, fx.vertex_buffer(3), true, BufferKind::vertex);
  const char* text = vertices_compatibility_error(lv, fx.plain);
  EXPECT("a layout name too long for the line is cut at 255 characters", text && strlen(text) == 255);
  vertices_destroy(lv);
}

void register_vertices_tests() {
  vorn::test::register_test("render.vertices", "bundle slots and ownership", vertices_ownership_case);
  vorn::test::register_test("render.vertices", "the slot binding check", vertices_slot_check_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_vertices_tests);

}}  // namespace VORN_UNIT
