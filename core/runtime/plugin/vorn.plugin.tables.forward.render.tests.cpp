// Suite "plugin.tables", the forwarding rows of the render object tables (render_geometry,
// render_material, render_atlas, render_image) and of render_text on the recording device. Each slot, taken from
// the table a plugin requests, is called with arguments of distinct values and what it answers
// or changes is compared with the engine's own function called the same way; one row per slot.

#include <cstring>
#include <string>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_render_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace rd = vorn::render;
using rd::test::geo_id;
using vorn::test::LogCapture;

template <typename Table>
const Table* requested(u32 id) {
  return (const Table*)api_request(id, 0);
}

// The geometry fixture's bases on a ready recording renderer, with the tables a plugin gets.
struct Scene {
  rd::test::GeoFixture geo;
  ScopedHost host;
  const vnRenderGeometryTable* ge = requested<vnRenderGeometryTable>(VN_RENDER_GEOMETRY_ID);
  const vnRenderMaterialTable* ma = requested<vnRenderMaterialTable>(VN_RENDER_MATERIAL_ID);
  const vnRenderAtlasTable* at = requested<vnRenderAtlasTable>(VN_RENDER_ATLAS_ID);
  const vnRenderImageTable* im = requested<vnRenderImageTable>(VN_RENDER_IMAGE_ID);
  Scene() { rd::ready(geo.f.r); }
  // A geometry of the instanced material, destroyed by the caller.
  rd::Geometry geometry(u64 verts = 6) { return rd::geometry::create(rd::PrimitiveType::triangle_strip, geo.inst, verts); }
  rd::IndexBuffer index_buffer() {
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    rd::IndexBuffer b = 0;
    rd::create_index_buffer(&b, indices, sizeof indices);
    return b;
  }
};

// One slot's check: its name and whether its effect matched the engine's.
struct Row {
  const char* name;
  bool (*same)(Scene&);
};

template <size_t N>
void check_rows(Scene& s, const char* table, const Row (&rows)[N]) {
  for (const Row& r : rows) EXPECT(std::string(table) + " / " + r.name + ": the engine's own answer", r.same(s));
}

bool same_matrix(vnFloat4x4 a, const rd::float4x4& b) { return memcmp(&a, &b, sizeof a) == 0; }

void geometry_rows() {
  Scene s;
  const Row rows[] = {
      {"render_geometry_valid",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const bool live = s.ge->render_geometry_valid(g) == rd::geometry::valid(g) && s.ge->render_geometry_valid(g);
         rd::geometry::destroy(g);
         return live && !s.ge->render_geometry_valid(g) && !rd::geometry::valid(g);
       }},
      {"render_geometry_create_indexed",
       [](Scene& s) {
         const rd::IndexBuffer b = s.index_buffer();
         const vnHandle32 g = s.ge->render_geometry_create_indexed(3, s.geo.plain, 9, b, 2);
         const rd::GeometryData* d = rd::geometry::data(g);
         const bool ok = d && rd::geometry::get_primitive(g) == rd::PrimitiveType(3) &&
                         rd::geometry::get_material(g) == s.geo.plain && rd::geometry::get_vert_count(g) == 9 &&
                         rd::geometry::get_index_buffer(g) == b && rd::vertices_get_index_type(d->vertices) == 2;
         rd::geometry::destroy(g);
         rd::destroy_index_buffer(b);
         return ok;
       }},
      {"render_geometry_get_world",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         rd::geometry::set_world(g, rd::test::geo_translation(2, -3, 7));
         const bool ok = same_matrix(s.ge->render_geometry_get_world(g), rd::geometry::get_world(g)) &&
                         rd::geometry::get_world(g).m[3][1] == -3;
         rd::geometry::destroy(g);
         return ok;
       }},
      {"render_geometry_get_vertex_buffer",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const rd::VertexBuffer a = s.geo.vertex_buffer(6), b = s.geo.vertex_buffer(6);
         rd::geometry::set_vertex_buffer(g, 0, a, (rd::BufferKind)0);
         rd::geometry::set_vertex_buffer(g, 1, b, (rd::BufferKind)0);
         const bool ok = s.ge->render_geometry_get_vertex_buffer(g, 1) == rd::geometry::get_vertex_buffer(g, 1) &&
                         s.ge->render_geometry_get_vertex_buffer(g, 1) == b &&
                         s.ge->render_geometry_get_vertex_buffer(g, 0) == a;
         rd::geometry::destroy(g);
         s.geo.f.device.destroy_vertex_buffer(a);
         s.geo.f.device.destroy_vertex_buffer(b);
         return ok;
       }},
      {"render_geometry_get_index_buffer / set_index_buffer",
       [](Scene& s) {
         const rd::IndexBuffer a = s.index_buffer(), b = s.index_buffer();
         const rd::Geometry g = rd::geometry::create_indexed(rd::PrimitiveType::triangles, s.geo.plain, 6, 2, a);
         const bool first = s.ge->render_geometry_get_index_buffer(g) == rd::geometry::get_index_buffer(g) &&
                            s.ge->render_geometry_get_index_buffer(g) == a;
         s.ge->render_geometry_set_index_buffer(g, b);
         const bool second = rd::geometry::get_index_buffer(g) == b && s.ge->render_geometry_get_index_buffer(g) == b;
         rd::geometry::destroy(g);
         rd::destroy_index_buffer(a);
         rd::destroy_index_buffer(b);
         return first && second;
       }},
      {"render_geometry_get_vertices",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const vnHandle32 v = s.ge->render_geometry_get_vertices(g);
         const bool ok = v == rd::geometry::get_vertices(g) && v != 0;
         rd::geometry::destroy(g);
         return ok;
       }},
      {"render_geometry_compatibility_error",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const char* a = s.ge->render_geometry_compatibility_error(g, s.geo.plain);
         const char* b = rd::geometry::compatibility_error(g, s.geo.plain);
         const bool ok = (a == b || (a && b && !strcmp(a, b)));
         // A dead geometry against a live material answers as the engine does too.
         const char* c = s.ge->render_geometry_compatibility_error(0x4321, s.geo.inst);
         const char* d = rd::geometry::compatibility_error(0x4321, s.geo.inst);
         rd::geometry::destroy(g);
         return ok && (c == d || (c && d && !strcmp(c, d)));
       }},
      {"render_geometry_set_instance_count / get_instance_count",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         s.ge->render_geometry_set_instance_count(g, 5);
         const bool set = rd::geometry::get_instance_count(g) == 5;
         rd::geometry::set_instance_count(g, 11);
         const bool got = s.ge->render_geometry_get_instance_count(g) == 11;
         rd::geometry::destroy(g);
         return set && got;
       }},
      {"render_geometry_set_vert_count / get_vert_count",
       [](Scene& s) {
         const rd::Geometry g = s.geometry(6);
         s.ge->render_geometry_set_vert_count(g, 13);
         const bool set = rd::geometry::get_vert_count(g) == 13;
         rd::geometry::set_vert_count(g, 21);
         const bool got = s.ge->render_geometry_get_vert_count(g) == 21;
         rd::geometry::destroy(g);
         return set && got;
       }},
      {"render_geometry_set_material / get_material",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         s.ge->render_geometry_set_material(g, s.geo.plain, false);
         const bool shared = rd::geometry::get_material(g) == s.geo.plain &&
                             s.ge->render_geometry_get_material(g) == rd::geometry::get_material(g);
         s.ge->render_geometry_set_material(g, s.geo.inst, true);
         const rd::Material clone = rd::geometry::get_material(g);
         const bool cloned = clone != s.geo.inst && rd::material::valid(clone) &&
                             rd::material::basis_of(clone) == s.geo.inst_basis &&
                             s.ge->render_geometry_get_material(g) == clone;
         rd::geometry::destroy(g);
         return shared && cloned;
       }},
      {"render_geometry_set_stencil_references",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         s.ge->render_geometry_set_stencil_references(g, 3, 9);  // front, back
         u32 out[2] = {};
         rd::geometry::get_stencil_references(g, out);  // back, front
         rd::geometry::destroy(g);
         return out[0] == 9 && out[1] == 3;
       }},
      {"render_geometry_get_aabb",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         rd::geometry::set_aabb(g, {1, -2, 3}, {4, 5, 6});
         const vnBounds a = s.ge->render_geometry_get_aabb(g);
         const rd::Bounds b = rd::geometry::get_aabb(g);
         rd::geometry::destroy(g);
         return memcmp(&a, &b, sizeof a) == 0 && b.center[1] == -2 && b.radius[2] == 6;
       }},
      {"render_geometry_layer_include_add / remove",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const ID32 a = geo_id("test: layer/include a"), b = geo_id("test: layer/include b");
         s.ge->render_geometry_layer_include_add(g, a);
         s.ge->render_geometry_layer_include_add(g, b);
         const bool added = rd::geometry::on_layer(g, a) && rd::geometry::on_layer(g, b) &&
                            rd::geometry::data(g)->layer_include.count == 2;
         s.ge->render_geometry_layer_include_remove(g, a);
         const bool removed = !rd::geometry::on_layer(g, a) && rd::geometry::on_layer(g, b);
         rd::geometry::destroy(g);
         return added && removed;
       }},
      {"render_geometry_layer_exclude_add / remove",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const ID32 other = geo_id("test: layer/exclude other");
         s.ge->render_geometry_layer_exclude_add(g, other);
         s.ge->render_geometry_layer_exclude_add(g, s.geo.layer_main);
         const bool added = !rd::geometry::on_layer(g, s.geo.layer_main);
         s.ge->render_geometry_layer_exclude_remove(g, s.geo.layer_main);
         const bool removed = rd::geometry::on_layer(g, s.geo.layer_main) &&
                              rd::geometry::data(g)->layer_exclude.count == 1;
         rd::geometry::destroy(g);
         return added && removed;
       }},
      {"render_geometry_set_values",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const ID32 first = geo_id("test: debug/first"), second = geo_id("test: debug/second");
         s.ge->render_geometry_set_values(g, first, second);
         const rd::GeometryData* d = rd::geometry::data(g);
         const bool ok = d && d->debug_names[0] == first && d->debug_names[1] == second;
         rd::geometry::destroy(g);
         return ok;
       }},
      {"render_geometry_metrics_add / metrics_remove",
       [](Scene& s) {
         const rd::Geometry g = s.geometry();
         const u8 key[16] = {7, 1, 9};
         const u32 m = rd::view_metrics_create(key);
         const bool added = s.ge->render_geometry_metrics_add(g, m);
         const rd::GeometryData* d = rd::geometry::data(g);
         bool linked = false;
         for (u32 slot : d->view_metrics) linked |= slot == m;
         s.ge->render_geometry_metrics_remove(g, m);
         bool still = false;
         for (u32 slot : d->view_metrics) still |= slot == m;
         const bool refused = !s.ge->render_geometry_metrics_add(0x4321, m) && !rd::geometry::metrics_add(0x4321, m);
         rd::geometry::destroy(g);
         rd::view_metrics_destroy(m);
         return added && linked && !still && refused;
       }},
  };
  check_rows(s, "render_geometry", rows);
}

using plugin::testing::same4;

void material_rows() {
  Scene s;
  const Row rows[] = {
      {"render_material_clone",
       [](Scene& s) {
         const float base[4] = {0.25f, 0.5f, 0.75f, 1.0f};
         rd::material::set_input(s.geo.plain, geo_id("base"), base, 16, false);
         const vnHandle32 c = s.ma->render_material_clone(s.geo.plain);
         const rd::MaterialInput* in = rd::material::find_input(c, geo_id("base"));
         const bool ok = c != s.geo.plain && rd::material::valid(c) && rd::material::basis_of(c) == s.geo.plain_basis &&
                         in && in->values && memcmp(in->values, base, 16) == 0;
         rd::material::destroy(c);
         return ok && s.ma->render_material_clone(0x4321) == 0;
       }},
      {"render_material_define_basis / has_basis / undefine_basis",
       [](Scene& s) {
         const ID32 name = geo_id("test: basis/forwarded");
         const rd::backend::RenderStateDesc d =
             rd::test::geo_basis_desc(rd::test::kGeoFormat, "geo_plain_vs", "geo_plain_fs", s.geo.layer_main);
         vnRenderStateDesc* v = new vnRenderStateDesc;
         memcpy(v, &d, sizeof *v);
         const vnHandle32 b = s.ma->render_material_define_basis(name, v);
         delete v;
         const bool defined = b != 0 && rd::has_basis(name) && s.ma->render_material_has_basis(name) &&
                              !s.ma->render_material_has_basis(geo_id("test: basis/never"));
         rd::Material m = 0;
         rd::material::create(m, name, 0);
         const bool made = rd::material::basis_of(m) == b;
         rd::material::destroy(m);
         const bool gone = s.ma->render_material_undefine_basis(name) && !rd::has_basis(name) &&
                           !s.ma->render_material_has_basis(name) && !s.ma->render_material_undefine_basis(name);
         return defined && made && gone;
       }},
      {"render_material_get_source_id / set_source_id",
       [](Scene& s) {
         rd::Material m = 0;
         rd::material::create(m, geo_id("test: basis/geo_plain"), 0);
         s.ma->render_material_set_source_id(m, 0x5eed);
         const bool set = rd::material::get_source_id(m) == 0x5eed;
         rd::material::set_source_id(m, 0xb0a7);
         const bool got = s.ma->render_material_get_source_id(m) == 0xb0a7;
         rd::material::destroy(m);
         return set && got;
       }},
      {"render_material_set_stencil_references",
       [](Scene& s) {
         rd::Material m = 0;
         rd::material::create(m, geo_id("test: basis/geo_plain"), 0);
         s.ma->render_material_set_stencil_references(m, 4, 12);  // front, back
         const rd::MaterialData* d = rd::material::data(m);
         const bool ok = d && d->stencil_front == 4 && d->stencil_back == 12;
         rd::material::destroy(m);
         return ok;
       }},
      {"render_material_has_input",
       [](Scene& s) {
         return s.ma->render_material_has_input(s.geo.plain, geo_id("base")) &&
                rd::material::has_input(s.geo.plain, geo_id("base")) &&
                !s.ma->render_material_has_input(s.geo.plain, geo_id("tint")) &&
                s.ma->render_material_has_input(s.geo.inst, geo_id("tint")) == rd::material::has_input(s.geo.inst, geo_id("tint"));
       }},
      {"render_material_input_write",
       [](Scene& s) {
         const float values[4] = {0.125f, -2.0f, 3.5f, 9.0f};
         vnMaterialInput* in = s.ma->render_material_find_input(s.geo.plain, geo_id("base"));
         if (!in) return false;
         s.ma->render_material_input_write(in, values);
         const rd::MaterialInput* e = rd::material::find_input(s.geo.plain, geo_id("base"));
         return e && e->values && memcmp(e->values, values, 16) == 0;
       }},
      {"render_material_set_input",
       [](Scene& s) {
         const float values[4] = {0.5f, 0.25f, -1.0f, 6.0f};
         s.ma->render_material_set_input(s.geo.plain, geo_id("base"), values, 16, false);
         const rd::MaterialInput* e = rd::material::find_input(s.geo.plain, geo_id("base"));
         const bool ok = e && e->values && memcmp(e->values, values, 16) == 0;
         // The element size goes through: a wrong one is refused with the engine's line.
         const float other[4] = {7, 7, 7, 7};
         LogCapture log;
         s.ma->render_material_set_input(s.geo.plain, geo_id("base"), other, 12, true);
         return ok && memcmp(e->values, values, 16) == 0 && log.has("holds 16-byte elements, not 12");
       }},
      {"render_material_report_missing_input",
       [](Scene& s) {
         LogCapture log;
         s.ma->render_material_report_missing_input(s.geo.inst, geo_id("glow"));
         return log.has("missing input `glow`") && log.has("test: basis/geo_inst") &&
                log.has(std::to_string(s.geo.inst).c_str());
       }},
  };
  check_rows(s, "render_material", rows);
}

void atlas_rows() {
  Scene s;
  const Row rows[] = {
      {"render_atlas_get_size / get_material / get_image",
       [](Scene& s) {
         const rd::Atlas a = rd::atlas::create({64, 32}, s.geo.plain);
         const vnFloat2 size = s.at->render_atlas_get_size(a);
         const bool ok = size.x == 64 && size.y == 32 && s.at->render_atlas_get_material(a) == s.geo.plain &&
                         s.at->render_atlas_get_image(a) == rd::atlas::get_image(a);
         rd::atlas::destroy(a);
         return ok;
       }},
      {"render_atlas_rect_exists / rect_remove",
       [](Scene& s) {
         const rd::Atlas a = rd::atlas::create({64, 32}, s.geo.plain);
         const ID32 r1 = geo_id("test: rect/one"), r2 = geo_id("test: rect/two");
         rd::atlas::rect_add(a, r1, {0, 0, 8, 8}, {1, 2, 3, 4}, false);
         rd::atlas::rect_add(a, r2, {0, 0, 8, 8}, {5, 6, 7, 8}, true);
         const bool exists = s.at->render_atlas_rect_exists(a, r2) && !s.at->render_atlas_rect_exists(a, geo_id("x"));
         const bool removed = s.at->render_atlas_rect_remove(a, r1) && !rd::atlas::rect_exists(a, r1) &&
                              rd::atlas::rect_exists(a, r2) && !s.at->render_atlas_rect_remove(a, r1);
         rd::atlas::destroy(a);
         return exists && removed;
       }},
      {"render_atlas_rect_get_frame / get_rect / get_rotated / get_pivot",
       [](Scene& s) {
         const rd::Atlas a = rd::atlas::create({64, 32}, s.geo.plain);
         const ID32 r1 = geo_id("test: rect/one"), r2 = geo_id("test: rect/two");
         rd::atlas::rect_add(a, r1, {1, 2, 3, 4}, {5, 6, 7, 8}, false);
         rd::atlas::rect_add(a, r2, {9, 10, 11, 12}, {13, 14, 15, 16}, true);
         bool ok = true;
         for (ID32 r : {r1, r2})
           ok = ok && same4(s.at->render_atlas_rect_get_frame(a, r), rd::atlas::rect_get_frame(a, r)) &&
                same4(s.at->render_atlas_rect_get_rect(a, r), rd::atlas::rect_get_rect(a, r)) &&
                s.at->render_atlas_rect_get_rotated(a, r) == rd::atlas::rect_get_rotated(a, r) &&
                same4(s.at->render_atlas_rect_get_pivot(a, r), rd::atlas::rect_get_pivot(a, r));
         const bool distinct = s.at->render_atlas_rect_get_frame(a, r2).y == 10 &&
                               s.at->render_atlas_rect_get_rect(a, r2).z == 15 && s.at->render_atlas_rect_get_rotated(a, r2) &&
                               !s.at->render_atlas_rect_get_rotated(a, r1);
         rd::atlas::destroy(a);
         return ok && distinct;
       }},
  };
  check_rows(s, "render_atlas", rows);
}

void image_rows() {
  Scene s;
  const Row rows[] = {
      {"render_image_valid / get_height",
       [](Scene& s) {
         const u8 px[32] = {};
         rd::Image i = 0;
         rd::image::create_from_data(i, px, sizeof px, 4, 2, rd::PixelFormat::rgba8Unorm, 0);
         const bool ok = s.im->render_image_valid(i) && s.im->render_image_get_height(i) == 2 &&
                         s.im->render_image_get_height(i) == rd::image_get_height(i);
         rd::image::destroy(i);
         return ok && !s.im->render_image_valid(i);
       }},
      {"render_image_get_type / get_sample_count / redefine",
       [](Scene& s) {
         rd::ImageDesc d;
         d.type = 1;
         d.width = 8;
         d.height = 16;
         d.samples = 4;
         d.format = (u32)rd::PixelFormat::rgba8Snorm;  // not 1, so type and format differ
         rd::Image i = 0;
         rd::image::create(i, d);
         const bool got = s.im->render_image_get_type(i) == rd::image_get_type(i) && rd::image_get_type(i) == 1 &&
                          s.im->render_image_get_sample_count(i) == rd::image_get_samples(i) && rd::image_get_samples(i) == 4;
         vnImageDesc v;
         rd::ImageDesc e = d;
         e.width = 12;
         e.height = 20;
         e.samples = 1;
         memcpy(&v, &e, sizeof v);
         s.im->render_image_redefine(i, &v);
         const rd::ImageDesc after = rd::image::get_desc(i);
         rd::image::destroy(i);
         return got && after.width == 12 && after.height == 20 && after.samples == 1;
       }},
  };
  check_rows(s, "render_image", rows);
}

// A text object of the draw fixture's text material (no font), with the text table.
struct TextScene {
  vorn::draw::test::DrawFixture fx;
  ScopedHost host;
  const vnRenderTextTable* t = requested<vnRenderTextTable>(VN_RENDER_TEXT_ID);
  rd::Text text = 0;
  TextScene() { text = rd::text::create(vorn::draw::get_text_material(fx.ctx), 14, 0, {1, 1, 1, 1}, 0); }
  ~TextScene() { rd::text::destroy(text); }
};

struct TextRow {
  const char* name;
  bool (*same)(TextScene&);
};

void text_rows() {
  namespace tx = rd::text;
  TextScene s;
  const TextRow rows[] = {
      {"render_text_get_size", [](TextScene& s) {
         tx::set_size(s.text, 23.5);
         return s.t->render_text_get_size(s.text) == tx::get_size(s.text) && tx::get_size(s.text) == 23.5;
       }},
      {"render_text_set_material / get_material", [](TextScene& s) {
         const rd::Material before = tx::get_material(s.text);
         rd::Material other = 0;
         rd::material_clone(other, before);
         s.t->render_text_set_material(s.text, other);
         const bool set = tx::get_material(s.text) == other && s.t->render_text_get_material(s.text) == other;
         tx::set_material(s.text, before);
         const bool back = s.t->render_text_get_material(s.text) == before;
         rd::material::destroy(other);
         return set && back;
       }},
      {"render_text_set_own_material / get_own_material", [](TextScene& s) {
         // Owning needs the text's geometry: a text of its own with one committed character.
         const rd::Material shared = vorn::draw::get_text_material(s.fx.ctx);
         const rd::Text t = tx::create(shared, 14, 0, {1, 1, 1, 1}, 0);
         tx::set_text_buffer(t, "ab", 2);
         tx::commit(t);
         const bool before = !s.t->render_text_get_own_material(t) && !tx::get_own_material(t);
         s.t->render_text_set_own_material(t, true);
         const bool owned = tx::get_own_material(t) && s.t->render_text_get_own_material(t) &&
                            tx::get_material(t) != shared;
         tx::destroy(t);
         return before && owned;
       }},
      {"render_text_get_wrap", [](TextScene& s) {
         tx::set_wrap(s.text, core::id32("word"));
         return s.t->render_text_get_wrap(s.text) == tx::get_wrap(s.text) && tx::get_wrap(s.text) == core::id32("word");
       }},
      {"render_text_set_color / get_color", [](TextScene& s) {
         s.t->render_text_set_color(s.text, vnFloat4{0.1f, 0.2f, 0.3f, 0.4f});
         const glm::vec4 c = tx::get_color(s.text);
         const vnFloat4 g = s.t->render_text_get_color(s.text);
         return c == glm::vec4(0.1f, 0.2f, 0.3f, 0.4f) && g.x == c.x && g.y == c.y && g.z == c.z && g.w == c.w;
       }},
      {"render_text_set_enable_markup / get_enable_markup", [](TextScene& s) {
         const bool was = tx::get_enable_markup(s.text);
         s.t->render_text_set_enable_markup(s.text, !was);
         const bool set = tx::get_enable_markup(s.text) == !was && s.t->render_text_get_enable_markup(s.text) == !was;
         tx::set_enable_markup(s.text, was);
         return set && s.t->render_text_get_enable_markup(s.text) == was;
       }},
      {"render_text_set_max_visible / get_max_visible", [](TextScene& s) {
         s.t->render_text_set_max_visible(s.text, 7);
         const bool set = tx::get_max_visible(s.text) == 7;
         tx::set_max_visible(s.text, 3);
         return set && s.t->render_text_get_max_visible(s.text) == 3;
       }},
      {"render_text_set_visible_lines / get_visible_lines_first / get_visible_lines_count", [](TextScene& s) {
         s.t->render_text_set_visible_lines(s.text, 2, 5);
         const bool set = tx::get_visible_line_start(s.text) == 2 && tx::get_visible_line_count(s.text) == 5;
         tx::set_visible_lines(s.text, 4, 9);
         return set && s.t->render_text_get_visible_lines_first(s.text) == 4 &&
                s.t->render_text_get_visible_lines_count(s.text) == 9;
       }},
      {"render_text_set_max_visible_rate / get_max_visible_rate", [](TextScene& s) {
         s.t->render_text_set_max_visible_rate(s.text, 12.5f);
         const bool set = tx::get_max_visible_rate(s.text) == 12.5f;
         tx::set_max_visible_rate(s.text, 3.25f);
         return set && s.t->render_text_get_max_visible_rate(s.text) == 3.25f;
       }},
      {"render_text_set_option / get_option", [](TextScene& s) {
         s.t->render_text_set_option(s.text, core::id32("hover"));
         const bool set = tx::get_interact(s.text) == core::id32("hover");
         tx::set_interact(s.text, core::id32("press"));
         return set && s.t->render_text_get_option(s.text) == core::id32("press");
       }},
      {"render_text_set_align_horizontal / get_align, set_align_vertical / get_align_vertical", [](TextScene& s) {
         s.t->render_text_set_align_horizontal(s.text, 2);
         s.t->render_text_set_align_vertical(s.text, 3);
         const bool set = tx::get_align_horizontal(s.text) == rd::TextAlign::right &&
                          tx::get_align_vertical(s.text) == rd::TextAlign::top;
         tx::set_align_horizontal(s.text, rd::TextAlign::center);
         tx::set_align_vertical(s.text, rd::TextAlign::bottom);
         return set && s.t->render_text_get_align(s.text) == 1 && s.t->render_text_get_align_vertical(s.text) == 4;
       }},
      {"render_text_get_bounds", [](TextScene& s) {
         tx::set_bounds(s.text, {1, 2, 30, 40});
         const vnFloat4 b = s.t->render_text_get_bounds(s.text);
         const glm::vec4 e = tx::get_bounds(s.text);
         return b.x == e.x && b.y == e.y && b.z == e.z && b.w == e.w && e.y == 2 && e.w == 40;
       }},
      {"render_text_set_pos / set_world / world_to_local", [](TextScene& s) {
         const rd::Text t = tx::create(vorn::draw::get_text_material(s.fx.ctx), 14, 0, {1, 1, 1, 1}, 0);
         tx::set_text_buffer(t, "ab", 2);
         tx::commit(t);
         s.t->render_text_set_pos(t, vnFloat3{3, -5, 0});
         const vnFloat2 a = s.t->render_text_world_to_local(t, vnFloat2{10, 20});
         const glm::vec2 ea = tx::world_to_local(t, {10, 20});
         vnFloat4x4 w;
         const rd::float4x4 m = rd::test::geo_translation(-2, 4, 0);
         memcpy(&w, &m, sizeof w);
         s.t->render_text_set_world(t, w);
         const vnFloat2 b = s.t->render_text_world_to_local(t, vnFloat2{10, 20});
         tx::destroy(t);
         return a.x == ea.x && a.y == ea.y && a.x == 7 && a.y == 25 && b.x == 12 && b.y == 16;
       }},
      {"render_text_set_hover_cluster / get_hover_cluster", [](TextScene& s) {
         const rd::Text t = tx::create(vorn::draw::get_text_material(s.fx.ctx), 14, 0, {1, 1, 1, 1}, 0);
         tx::set_text_buffer(t, "abcde", 5);
         tx::commit(t);
         s.t->render_text_set_hover_cluster(t, 2);
         const bool set = tx::get_hover_cluster(t) == 2;
         tx::set_hover_cluster(t, 0);
         const bool got = s.t->render_text_get_hover_cluster(t) == 0;
         tx::destroy(t);
         return set && got;
       }},
      {"render_text_get_line_pitch", [](TextScene& s) {
         return s.t->render_text_get_line_pitch(s.text) == tx::get_line_pitch(s.text);
       }},
  };
  for (const TextRow& r : rows) EXPECT(std::string("render_text / ") + r.name + ": the engine's own answer", r.same(s));
}

void _vorn_test_register_plugin_forward_render() {
  using vorn::test::register_test;
  register_test("plugin.tables", "forward: render_geometry slots against the engine's own", geometry_rows);
  register_test("plugin.tables", "forward: render_material slots against the engine's own", material_rows);
  register_test("plugin.tables", "forward: render_atlas slots against the engine's own", atlas_rows);
  register_test("plugin.tables", "forward: render_image slots against the engine's own", image_rows);
  register_test("plugin.tables", "forward: render_text slots against the engine's own", text_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_forward_render);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_render_test
