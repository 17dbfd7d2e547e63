// The cases "commit order" and "image detailed" of suite "draw": a draw context on the live
// renderer commits shapes, images and texts into a render set, a render layer sorted by z
// orders the geometries, and the vertices are read back through the device (OpenGL under
// Xvfb; the null device skips). "commit order" names the geometries of each commit in layer
// order and checks their keys, worlds and vertex z in both split modes; "image detailed"
// compares the rounded image against the plain image and against quad_detailed.

#include <cmath>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.gather.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

constexpr const char* kSuite = "draw";
#define DRAW_CHECK(description, expr) VORN_CHECK(kSuite, description, expr)

constexpr glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};

bool device_is_none(Renderer* r) { return !r->device || r->device->get_id() == core::id32("none"); }

// The geometry's vertices of one vertex-buffer slot (four floats each), read through the device
// from its first vertex; empty for no geometry or no vertices.
std::vector<glm::vec4> read_back(Renderer* r, Geometry g, i32 slot) {
  const u64 count = g ? geometry::get_vert_count(g) : 0;
  const VertexBuffer vb = count ? geometry::get_vertex_buffer(g, slot) : 0;
  if (!vb) return {};
  std::vector<glm::vec4> out(count);
  r->device->vertex_buffer_get_data(vb, out.data(), (i32)(count * 16), (i32)(geometry::get_vert_start(g) * 16));
  return out;
}

std::vector<glm::vec4> read_back_positions(Renderer* r, Geometry g) { return read_back(r, g, 0); }
std::vector<glm::vec4> read_back_uvs(Renderer* r, Geometry g) { return read_back(r, g, 2); }

glm::vec4 world_translation(Geometry g) {
  const float4x4 m = geometry::get_world(g);
  return {m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]};
}

bool is_identity(const float4x4& m) {
  for (i32 c = 0; c < 4; ++c)
    for (i32 row = 0; row < 4; ++row)
      if (m.m[c][row] != (c == row ? 1.0f : 0.0f)) return false;
  return true;
}

float4x4 translation(f32 x, f32 y, f32 z) {
  float4x4 m{};
  for (i32 i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Every vertex, taken through the geometry's world, lands within 1e-5 of z.
bool draw_order_world_z(Renderer* r, Geometry g, f32 z) {
  const std::vector<glm::vec4> p = read_back_positions(r, g);
  if (p.empty()) return false;
  const float4x4 m = geometry::get_world(g);
  for (const glm::vec4& v : p)
    if (!(std::fabs(m.m[0][2] * v.x + m.m[1][2] * v.y + m.m[2][2] * v.z + m.m[3][2] - z) <= 1e-5f)) return false;
  return true;
}

// Every vertex's own z is exactly z.
bool draw_order_local_z(Renderer* r, Geometry g, f32 z) {
  const std::vector<glm::vec4> p = read_back_positions(r, g);
  if (p.empty()) return false;
  for (const glm::vec4& v : p)
    if (v.z != z) return false;
  return true;
}

// The first geometry of the set drawn with the material; 0 when none.
Geometry geometry_with_material(RenderSet set, Material material) {
  vn::Array<Geometry> list(vn::default_allocator());
  set_get_geometry(set, list);
  for (Geometry g : list)
    if (geometry::get_material(g) == material) return g;
  return 0;
}

// --- commit order ------------------------------------------------------------------------

struct OrderFixture {
  Renderer* render;
  RenderSet set = 0;
  draw::Context ctx = 0;
  Material solid = 0, image_b = 0, image_g = 0, outside_material = 0, text_material = 0;
  vn::Array<ID32> tags{vn::default_allocator()};
  RenderPath path = 0;
  Text text_ext = 0, text_e = 0, text_p = 0;
  Geometry a = 0, b = 0;
  draw::TextStyle style;

  OrderFixture(Renderer* r, Font font) : render(r) {
    create_set(set);
    ctx = draw::create(set);
    solid = draw::get_material(ctx);
    const Material text = draw::get_text_material(ctx);
    material_clone(image_b, solid);
    material_clone(image_g, solid);
    material_clone(outside_material, solid);
    material_clone(text_material, text);
    for (Material m : {solid, text})
      if (const BasisData* basis = basis_data(material::basis_of(m)))
        for (ID32 tag : basis->layers)
          if (vn::array::index_of(tags, tag) < 0) vn::array::push(tags, tag);
    path = create_path();
    RenderLayerDesc desc{};
    desc.sort = (u32)SortType::sort_by_z;
    path_add_render_layer(path, core::id32("test draw/order"), desc, &tags, nullptr);
    text_ext = text::create(text_material, 14, font, kWhite, 0);
    a = geometry::create(PrimitiveType::triangles, outside_material, 3);
    b = geometry::create(PrimitiveType::triangles, outside_material, 3);
    geometry::set_world(a, translation(0, 0, 1.5f));
    geometry::set_world(b, translation(0, 0, 2.5f));
    style.font = font;
    style.size = 14;
    style.color = kWhite;
    style.mode = core::id32("none");
  }
  ~OrderFixture() {
    draw::destroy(ctx);
    text::destroy(text_ext);
    geometry::destroy(a);
    geometry::destroy(b);
    for (Material m : {image_b, image_g, outside_material, text_material})
      if (material::valid(m)) material::destroy(m);
    destroy_set(set);
    destroy_path(path);
  }
  OrderFixture(const OrderFixture&) = delete;
  OrderFixture& operator=(const OrderFixture&) = delete;

  void quad(f32 x, f32 y, f32 z) const { draw::quad(ctx, x, y, z, 10, 10, 0, kWhite, nullptr, nullptr); }
  void image(f32 x, f32 y, f32 z, Material m) const {
    draw::image(ctx, x, y, z, 10, 10, 0, kWhite, glm::vec4(0, 0, 1, 1), m, nullptr, nullptr);
  }
  Text text(const char* s, f32 x, f32 y, f32 z, Text into) const {
    return draw::text_styled(ctx, glm::vec4(x, y, 100, 20), z, s, style, into);
  }

  // The set's geometries gathered by the path's layer under an identity view, sorted by z.
  std::vector<Geometry> draw_order() const {
    vn::Array<Geometry> list(vn::default_allocator());
    set_get_geometry(set, list);
    PathLayer* layer = (*path_layers(path))[0];
    vn::array::clear(layer->items);
    const RenderViewData view = default_render_view();
    gather(path, list, &view, GatherSettings{});
    internal::sort_layer(layer);
    std::vector<Geometry> out;
    for (const DrawItem& d : layer->items) out.push_back(d.geometry);
    vn::array::clear(layer->items);
    return out;
  }

  std::string order_name(Geometry g) const {
    if (g == draw::get_geometry(ctx)) return "geometry:" + std::to_string(geometry::get_vert_count(g));
    if (g == a) return "outside:a";
    if (g == b) return "outside:b";
    if (text_e && g == text::get_geometry(text_e)) return "text:e";
    if (text_p && g == text::get_geometry(text_p)) return "text:p";
    if (g == text::get_geometry(text_ext)) return "text:ext";
    const Material m = geometry::get_material(g);
    if (m == image_b) return "image:b";
    if (m == image_g) return "image:g";
    if (m == solid) return "run:" + std::to_string(geometry::get_vert_count(g));
    return "unknown";
  }

  void expect_order(const char* description, const std::vector<Geometry>& order, const char* expected) const {
    std::string got;
    for (Geometry g : order) got += (got.empty() ? "" : " ") + order_name(g);
    if (got != expected) spdlog::error("  draw/{} got `{}`, expected `{}`\n", description, got, expected);
    DRAW_CHECK(description, got == expected);
  }

  Geometry find_in(const std::vector<Geometry>& order, const char* name) const {
    for (Geometry g : order)
      if (order_name(g) == name) return g;
    return 0;
  }
};

}}  // namespace VORN_UNIT

void draw_commit_order_case(Renderer* r) {
  using namespace VORN_UNIT;
  if (device_is_none(r)) {
    VORN_SKIP(kSuite, "order", kDeviceIsNone);
    return;
  }
  const Font font = assets::get_handle(kFontAssetType, core::id32("vorn: font/lato"));
  if (!get_basis(draw::kSolidBasis) || !get_basis(draw::kFontBasis) || !font) {
    VORN_SKIP(kSuite, "order",
              "`vorn: material_basis/solid`, `vorn: material_basis/font` or `vorn: font/lato` is not loaded");
    return;
  }
  OrderFixture fx(r, font);
  const f32 up = INFINITY;

  // Shapes, images and text in automatic mode.
  for (f32 x : {0.0f, 40.0f, 80.0f, 120.0f}) fx.quad(x, 0, 5);
  fx.quad(0, 20, 1);
  fx.image(0, 40, 2, fx.image_b);
  fx.quad(0, 60, 3);
  fx.quad(40, 60, 3);
  fx.image(0, 80, 3, fx.image_g);
  for (f32 x : {0.0f, 40.0f, 80.0f}) fx.quad(x, 100, 3.5f);
  fx.text_e = fx.text("E", 5, 6, 4, 0);
  draw::commit(fx.ctx);
  std::vector<Geometry> order = fx.draw_order();
  fx.expect_order("order/automatic/shapes, images and text sort by z through the layer", order,
                  "geometry:6 image:b run:12 image:g run:18 text:e run:24");
  const f32 keys[7] = {1.0f, 2.0f, 3.0f, std::nextafter(3.0f, up), 3.5f, 4.0f, 5.0f};
  bool keys_ok = order.size() == 7;
  for (size_t i = 0; keys_ok && i < 7; ++i) keys_ok = world_translation(order[i]).z == keys[i];
  DRAW_CHECK("order/automatic/each geometry carries its z as its key, a tie steps one float", keys_ok);
  DRAW_CHECK("order/automatic/run vertices land at their drawn z",
             draw_order_world_z(r, fx.find_in(order, "geometry:6"), 1.0f) &&
                 draw_order_world_z(r, fx.find_in(order, "run:12"), 3.0f) &&
                 draw_order_world_z(r, fx.find_in(order, "run:18"), 3.5f) &&
                 draw_order_world_z(r, fx.find_in(order, "run:24"), 5.0f));
  DRAW_CHECK("order/automatic/image vertices sit at zero and the world carries z",
             draw_order_local_z(r, fx.find_in(order, "image:b"), 0.0f) &&
                 draw_order_world_z(r, fx.find_in(order, "image:b"), 2.0f) &&
                 draw_order_local_z(r, fx.find_in(order, "image:g"), 0.0f) &&
                 draw_order_world_z(r, fx.find_in(order, "image:g"), 3.0f));
  const glm::vec4 text_at = world_translation(text::get_geometry(fx.text_e));
  DRAW_CHECK("order/automatic/text keeps its bounds and z in its world", text_at == glm::vec4(5.0f, 6.0f, 4.0f, 1.0f));
  fx.text_e = 0;

  // Shapes alone stay in the context's geometry, in z order.
  fx.quad(0, 0, 2);
  fx.quad(20, 0, 1);
  draw::commit(fx.ctx);
  order = fx.draw_order();
  fx.expect_order("order/automatic/shapes alone stay one geometry", order, "geometry:12");
  const Geometry base = draw::get_geometry(fx.ctx);
  const std::vector<glm::vec4> p = read_back_positions(r, base);
  bool untouched = p.size() == 12;
  for (size_t i = 0; untouched && i < 12; ++i) untouched = p[i].z == (i < 6 ? 1.0f : 2.0f);
  DRAW_CHECK("order/automatic/shapes alone keep the context world and their vertex z",
             is_identity(geometry::get_world(base)) && untouched);

  // Depth mode: every z its own geometry, outside geometry between them.
  draw::set_split(fx.ctx, draw::kSplitDepth);
  DRAW_CHECK("order/depth/split mode reads back", draw::get_split(fx.ctx) == draw::kSplitDepth);
  set_add(fx.set, fx.a);
  set_add(fx.set, fx.b);
  fx.quad(0, 0, 2);
  fx.quad(0, 20, 1);
  for (f32 x : {0.0f, 40.0f, 80.0f}) fx.quad(x, 40, 3);
  fx.quad(20, 20, 1);
  draw::commit(fx.ctx);
  order = fx.draw_order();
  fx.expect_order("order/depth/each z is its own geometry and other geometry lands between", order,
                  "geometry:12 outside:a run:6 outside:b run:18");
  const Geometry run_1 = fx.find_in(order, "geometry:12"), run_2 = fx.find_in(order, "run:6"),
                 run_3 = fx.find_in(order, "run:18");
  DRAW_CHECK("order/depth/each run key is its z exactly", world_translation(run_1).z == 1.0f &&
                                                              world_translation(run_2).z == 2.0f &&
                                                              world_translation(run_3).z == 3.0f);
  DRAW_CHECK("order/depth/run vertices sit at zero", draw_order_local_z(r, run_1, 0.0f) &&
                                                         draw_order_local_z(r, run_2, 0.0f) &&
                                                         draw_order_local_z(r, run_3, 0.0f));
  glm::mat4 moved(1.0f);
  moved[3] = glm::vec4(10, 20, 0, 1);
  draw::set_world(fx.ctx, moved);
  DRAW_CHECK("order/depth/set_world keeps each run key",
             world_translation(run_1) == glm::vec4(10.0f, 20.0f, 1.0f, 1.0f) &&
                 world_translation(run_2) == glm::vec4(10.0f, 20.0f, 2.0f, 1.0f) &&
                 world_translation(run_3) == glm::vec4(10.0f, 20.0f, 3.0f, 1.0f));
  draw::set_world(fx.ctx, glm::mat4(1.0f));

  // Back to automatic: the runs are released.
  draw::set_split(fx.ctx, draw::kSplitAutomatic);
  fx.quad(0, 0, 3);
  fx.quad(20, 0, 1);
  draw::commit(fx.ctx);
  order = fx.draw_order();
  fx.expect_order("order/automatic/switching back releases the runs", order, "geometry:12 outside:a outside:b");
  DRAW_CHECK("order/automatic/switching back restores the context world",
             is_identity(geometry::get_world(draw::get_geometry(fx.ctx))));
  set_remove(fx.set, fx.a);
  set_remove(fx.set, fx.b);

  // A text drawn twice is placed once, where the last call put it.
  fx.quad(0, 0, 7);
  fx.text_p = fx.text("P", 3, 4, 7, 0);
  fx.text("T", 1, 1, 7, fx.text_ext);
  fx.text("T", 50, 60, 9, fx.text_ext);
  draw::commit(fx.ctx);
  order = fx.draw_order();
  fx.expect_order("order/automatic/a text drawn twice is placed once", order, "geometry:6 text:p text:ext");
  DRAW_CHECK("order/automatic/a text tied with a shape steps one float above it",
             world_translation(draw::get_geometry(fx.ctx)).z == 7.0f &&
                 world_translation(text::get_geometry(fx.text_p)) ==
                     glm::vec4(3.0f, 4.0f, std::nextafter(7.0f, up), 1.0f));
  DRAW_CHECK("order/automatic/a text drawn twice keeps the last call's place",
             world_translation(text::get_geometry(fx.text_ext)) == glm::vec4(50.0f, 60.0f, 9.0f, 1.0f));
}

// --- image detailed ----------------------------------------------------------------------

void draw_image_detailed_case(Renderer* r) {
  using namespace VORN_UNIT;
  if (device_is_none(r)) {
    VORN_SKIP(kSuite, "image_detailed", kDeviceIsNone);
    return;
  }
  if (!get_basis(draw::kSolidBasis)) {
    VORN_SKIP(kSuite, "image_detailed", "`vorn: material_basis/solid` is not loaded");
    return;
  }
  RenderSet set = 0;
  create_set(set);
  const draw::Context ctx = draw::create(set);
  Material clones[4] = {};
  for (Material& m : clones) material_clone(m, draw::get_material(ctx));
  const glm::vec4 uv(0.1f, 0.2f, 0.7f, 0.9f), radii(4, 6, 8, 10), segments(3, 4, 5, 6);
  draw::image(ctx, 10, 20, 1, 100, 50, 0, kWhite, uv, clones[0], nullptr, nullptr);
  draw::image_detailed(ctx, 10, 20, 2, 100, 50, 0, glm::vec4(0), segments, kWhite, uv, clones[1], nullptr, nullptr);
  draw::image_detailed(ctx, 10, 20, 3, 100, 50, 0, radii, segments, kWhite, uv, clones[2], nullptr, nullptr);
  draw::image_detailed(ctx, 10, 20, 4, 100, 50, 30, radii, segments, kWhite, uv, clones[3], nullptr, nullptr);
  draw::quad_detailed(ctx, 10, 20, 5, 100, 50, 0, radii, segments, kWhite, nullptr, nullptr);
  draw::commit(ctx);

  const Geometry plain = geometry_with_material(set, clones[0]), zero = geometry_with_material(set, clones[1]),
                 rounded = geometry_with_material(set, clones[2]), turned = geometry_with_material(set, clones[3]);
  const std::vector<glm::vec4> plain_pos = read_back_positions(r, plain), zero_pos = read_back_positions(r, zero),
                               round_pos = read_back_positions(r, rounded), turned_pos = read_back_positions(r, turned),
                               quad_pos = read_back_positions(r, draw::get_geometry(ctx));
  const std::vector<glm::vec4> plain_uvs = read_back_uvs(r, plain), zero_uvs = read_back_uvs(r, zero),
                               round_uvs = read_back_uvs(r, rounded), turned_uvs = read_back_uvs(r, turned);

  DRAW_CHECK("image_detailed/zero radius draws the same quad as image",
             plain_pos.size() == 6 && plain_pos == zero_pos && plain_uvs == zero_uvs);
  bool round_uvs_ok = round_pos.size() >= 7 && round_pos.size() % 3 == 0 && round_uvs.size() == round_pos.size();
  for (size_t i = 0; round_uvs_ok && i < round_pos.size(); ++i) {
    const glm::vec4 p = round_pos[i], t = round_uvs[i];
    round_uvs_ok = p.x >= 9.9999f && p.x <= 110.0001f && p.y >= 19.9999f && p.y <= 70.0001f &&
                   std::fabs(t.x - ((p.x - 10.0f) / 100.0f * 0.59999996f + 0.1f)) <= 1e-6f &&
                   std::fabs(t.y - ((p.y - 20.0f) / 50.0f * -0.7f + 0.9f)) <= 1e-6f;
  }
  DRAW_CHECK("image_detailed/uvs map from position the same way the quad does", round_uvs_ok);
  bool outline_ok = quad_pos.size() == round_pos.size();
  for (size_t i = 0; outline_ok && i < round_pos.size(); ++i)
    outline_ok = quad_pos[i].x == round_pos[i].x && quad_pos[i].y == round_pos[i].y;
  DRAW_CHECK("image_detailed/outline matches quad_detailed vertex for vertex", outline_ok);
  bool turned_ok = turned_pos.size() == round_pos.size() && turned_uvs == round_uvs;
  for (size_t i = 0; turned_ok && i < round_pos.size(); ++i) {
    const f32 f = turned_pos[i].x - 60.0f, g = turned_pos[i].y - 45.0f;
    turned_ok = std::fabs(f * 0.8660254f + g * 0.5f + 60.0f - round_pos[i].x) <= 0.001f &&
                std::fabs(f * -0.5f + g * 0.8660254f + 45.0f - round_pos[i].y) <= 0.001f;
  }
  DRAW_CHECK("image_detailed/rotation turns the shape and keeps its uvs", turned_ok);
  DRAW_CHECK("image_detailed/keeps its z for ordering like an image",
             world_translation(rounded).z == 3.0f && world_translation(turned).z == 4.0f &&
                 draw_order_local_z(r, rounded, 0.0f) && draw_order_local_z(r, turned, 0.0f));

  draw::destroy(ctx);
  for (Material m : clones)
    if (material::valid(m)) material::destroy(m);
  destroy_set(set);
}

}  // namespace vorn::render::suite

#undef DRAW_CHECK
