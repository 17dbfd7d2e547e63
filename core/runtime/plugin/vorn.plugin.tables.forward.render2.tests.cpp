// Suite "plugin.tables", more forwarding rows of the "render" table (pixel formats, projections,
// vertex bundles, render sets, frusta, device buffers, input buffers, samplers, vertex formats,
// computes, views and metrics, submission, dispatch, paths, passes and mesh compiles) and of
// render_font, render_material's image inputs, render_material_input_block, render_atlas's file
// atlases, render_image's reload and render_text_style. Each slot, taken from the table a
// plugin requests, is called with arguments of distinct values and what it answers or changes
// is compared with the engine's own function called the same way; one row per slot.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/backend/recording/vorn.render.backend.recording.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/render/vorn.render.files.tests.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.mesh.tests.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_render2_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace rd = vorn::render;
using plugin::testing::check_rows;
using plugin::testing::requested;
using plugin::testing::SceneSlot;
using rd::test::geo_id;
using vorn::test::LogCapture;

// The geometry fixture's bases on a ready recording renderer, with the "render" table.
struct Scene {
  rd::test::GeoFixture geo;
  ScopedHost host;
  const vnRenderTable* r = requested<vnRenderTable>(VN_RENDER_ID);
  Scene() { rd::ready(geo.f.r); }
  rd::backend::DeviceRecording& device() { return geo.f.device; }
  // A geometry of the plain material with its box, destroyed by the caller.
  rd::Geometry geometry(glm::vec3 center, glm::vec3 radius) {
    const rd::Geometry g = rd::geometry::create(rd::PrimitiveType::triangles, geo.plain, 3);
    rd::geometry::set_aabb(g, center, radius);
    return g;
  }
  std::vector<u8> vertex_bytes(rd::VertexBuffer b) {
    std::vector<u8> out((size_t)rd::vertex_buffer_size(b));
    if (!out.empty()) rd::vertex_buffer_get_data(b, out.data(), (i32)out.size(), 0);
    return out;
  }
  std::vector<u8> index_bytes(rd::IndexBuffer b) {
    std::vector<u8> out((size_t)rd::index_buffer_get_size(b));
    if (!out.empty()) rd::index_buffer_get_data(b, out.data(), (i32)out.size(), 0);
    return out;
  }
};
using Row = SceneSlot<Scene>;

template <typename A, typename B>
bool same_bytes_of(const A& a, const B& b) {
  static_assert(sizeof(A) == sizeof(B));
  return memcmp(&a, &b, sizeof a) == 0;
}
using plugin::testing::same4;

void format_rows() {
  Scene s;
  const Row rows[] = {
      {"render_pixel_format_data_size",
       [](Scene& s) {
         // Width and height only ever multiply: the format and the sizes are what can swap.
         struct Case {
           u32 format;
           int width, height;
         };
         const Case cases[] = {{1, 7, 3}, {(u32)rd::PixelFormat::rgba8Snorm, 5, 9}, {0, 4, 4}, {57, 2, 2}};
         bool ok = s.r->render_pixel_format_data_size(1, 7, 3) == 84;
         for (const Case& c : cases)
           ok = ok && s.r->render_pixel_format_data_size(c.format, c.width, c.height) ==
                          rd::pixel_format_data_size(c.format, c.width, c.height);
         return ok;
       }},
      {"render_pixel_format_from_name",
       [](Scene& s) {
         bool ok = true;
         for (u32 f = 1; f < 57; ++f) {
           const char* name = rd::pixel_format_name(f);
           ok = ok && s.r->render_pixel_format_from_name(name) == (u32)rd::pixel_format_from_name(name);
         }
         return ok && s.r->render_pixel_format_from_name(rd::pixel_format_name(2)) == 2 &&
                s.r->render_pixel_format_from_name("no such format") == (u32)rd::PixelFormat::rgba8Unorm &&
                s.r->render_pixel_format_from_name(nullptr) == 0;
       }},
      {"render_text_align_from_id",
       [](Scene& s) {
         bool ok = true;
         for (const char* name : {"left", "center", "right", "top", "bottom", "middle"})
           ok = ok && s.r->render_text_align_from_id(core::id32(name)) == (int)rd::text::align_from_id(core::id32(name));
         return ok && s.r->render_text_align_from_id(core::id32("bottom")) == 4;
       }},
      {"render_make_ortho",
       [](Scene& s) {
         rd::float4x4 m;
         rd::make_ortho(m, -3, 5, -7, 11, 0.5f, 40);
         const vnFloat4x4 t = s.r->render_make_ortho(-3, 5, -7, 11, 0.5f, 40);
         return same_bytes_of(t, m) && t.m[0] != t.m[5];
       }},
  };
  check_rows(s, "render", rows);
}

void vertices_rows() {
  Scene s;
  const Row rows[] = {
      {"render_vertices_valid / destroy",
       [](Scene& s) {
         const rd::Vertices a = rd::vertices_create(rd::test::kGeoFormat), b = rd::vertices_create(rd::test::kGeoFormat);
         const bool live = s.r->render_vertices_valid(a) && s.r->render_vertices_valid(b) && !s.r->render_vertices_valid(0);
         s.r->render_vertices_destroy(b);
         const bool gone = !rd::vertices_valid(b) && rd::vertices_valid(a) && !s.r->render_vertices_valid(b);
         rd::vertices_destroy(a);
         return live && gone && !s.r->render_vertices_valid(a);
       }},
      {"render_vertices_get_format",
       [](Scene& s) {
         const rd::Vertices a = rd::vertices_create(rd::test::kGeoFormat), b = rd::vertices_create(geo_id("test: vertex/other"));
         const bool ok = s.r->render_vertices_get_format(a) == rd::test::kGeoFormat &&
                         s.r->render_vertices_get_format(b) == rd::vertices_get_layout(b) &&
                         s.r->render_vertices_get_format(b) == geo_id("test: vertex/other");
         rd::vertices_destroy(a);
         rd::vertices_destroy(b);
         return ok;
       }},
      {"render_vertices_get_buffer",
       [](Scene& s) {
         const rd::Vertices v = rd::vertices_create(rd::test::kGeoFormat);
         const rd::VertexBuffer a = s.geo.vertex_buffer(3), b = s.geo.vertex_buffer(3);
         rd::vertices_set_buffer(v, 0, a, true, (rd::BufferKind)0);
         rd::vertices_set_buffer(v, 1, b, true, (rd::BufferKind)0);
         const bool ok = s.r->render_vertices_get_buffer(v, 1) == b && s.r->render_vertices_get_buffer(v, 0) == a &&
                         s.r->render_vertices_get_buffer(v, 2) == rd::vertices_get_buffer(v, 2) &&
                         s.r->render_vertices_get_buffer(v, -1) == 0;
         rd::vertices_destroy(v);
         return ok;
       }},
      {"render_vertices_set_index_buffer",
       [](Scene& s) {
         const u16 indices[3] = {0, 1, 2};
         rd::IndexBuffer kept = 0, owned = 0;
         rd::create_index_buffer(&kept, indices, sizeof indices);
         rd::create_index_buffer(&owned, indices, sizeof indices);
         const rd::Vertices v = rd::vertices_create(rd::test::kGeoFormat);
         s.r->render_vertices_set_index_buffer(v, kept, 2, false);
         const rd::VerticesData* d = rd::vertices_data(v);
         const bool first = d && d->index_buffer == kept && d->index_type == 2 && !d->index_owned;
         s.r->render_vertices_set_index_buffer(v, owned, 1, true);
         const bool second = d && d->index_buffer == owned && d->index_type == 1 && d->index_owned;
         rd::vertices_destroy(v);
         // The owned buffer went with the bundle, the other one stays.
         const bool owner = !rd::valid_index_buffer(owned) && rd::valid_index_buffer(kept);
         rd::destroy_index_buffer(kept);
         return first && second && owner;
       }},
      {"render_vertices_get_index_buffer / get_index_type",
       [](Scene& s) {
         const u16 indices[3] = {0, 1, 2};
         rd::IndexBuffer b = 0;
         rd::create_index_buffer(&b, indices, sizeof indices);
         const rd::Vertices v = rd::vertices_create(rd::test::kGeoFormat);
         rd::vertices_set_index_buffer(v, b, 2, false);
         const bool ok = s.r->render_vertices_get_index_buffer(v) == b && s.r->render_vertices_get_index_type(v) == 2 &&
                         s.r->render_vertices_get_index_buffer(0) == 0 && s.r->render_vertices_get_index_type(0) == 0;
         rd::vertices_destroy(v);
         rd::destroy_index_buffer(b);
         return ok;
       }},
      {"render_vertices_compatibility_error",
       [](Scene& s) {
         // A bundle of another layout against each material, and one of the right layout.
         const rd::Vertices other = rd::vertices_create(geo_id("test: vertex/other"));
         const rd::Vertices right = rd::vertices_create(rd::test::kGeoFormat);
         rd::vertices_set_buffer(right, 0, s.geo.vertex_buffer(3), true, (rd::BufferKind)0);
         rd::vertices_set_buffer(right, 1, s.geo.vertex_buffer(3), true, (rd::BufferKind)0);
         bool ok = true;
         for (rd::Vertices v : {other, right})
           for (rd::Material m : {s.geo.plain, s.geo.inst}) {
             const std::string engine = rd::vertices_compatibility_error(v, m) ? rd::vertices_compatibility_error(v, m) : "";
             const char* table = s.r->render_vertices_compatibility_error(v, m);
             ok = ok && engine == (table ? table : "");
           }
         const char* refused = s.r->render_vertices_compatibility_error(other, s.geo.plain);
         const bool named = refused && std::string(refused).find("test: vertex/other") != std::string::npos;
         const bool fits = s.r->render_vertices_compatibility_error(right, s.geo.plain) == nullptr;
         rd::vertices_destroy(other);
         rd::vertices_destroy(right);
         return ok && named && fits;
       }},
  };
  check_rows(s, "render", rows);
}

void set_rows() {
  Scene s;
  const Row rows[] = {
      {"render_set_add_child / remove_child",
       [](Scene& s) {
         rd::RenderSet parent = 0, child = 0;
         rd::create_set(parent);
         rd::create_set(child);
         const rd::Geometry g = s.geometry({0, 0, 0}, {1, 1, 1});
         rd::set_add(child, g);
         s.r->render_set_add_child(parent, child);
         const bool added = rd::set_get_count_all(parent) == 1 && rd::set_get_count_all(child) == 1;
         s.r->render_set_remove_child(parent, child);
         const bool removed = rd::set_get_count_all(parent) == 0 && rd::set_get_count_all(child) == 1;
         rd::destroy_set(parent);
         rd::destroy_set(child);
         rd::geometry::destroy(g);
         return added && removed;
       }},
      {"render_set_remove",
       [](Scene& s) {
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::Geometry a = s.geometry({0, 0, 0}, {1, 1, 1}), b = s.geometry({4, 0, 0}, {1, 2, 3});
         rd::set_add(set, a);
         rd::set_add(set, b);
         s.r->render_set_remove(set, a);
         vn::Array<rd::Geometry> left(vn::default_allocator());
         rd::set_get_geometry_all(set, left);
         const bool ok = left.count == 1 && left.items[0] == b;
         rd::destroy_set(set);
         rd::geometry::destroy(a);
         rd::geometry::destroy(b);
         return ok;
       }},
      {"render_set_get_count / get_visible_count",
       [](Scene& s) {
         // Two shown and one hidden member, and a child set's member: the counts differ.
         rd::RenderSet set = 0, child = 0;
         rd::create_set(set);
         rd::create_set(child);
         const rd::Geometry a = s.geometry({0, 0, 0}, {1, 1, 1}), b = s.geometry({4, 0, 0}, {1, 1, 1}),
                            c = s.geometry({8, 0, 0}, {1, 1, 1}), d = s.geometry({12, 0, 0}, {1, 1, 1});
         for (rd::Geometry g : {a, b, c}) rd::set_add(set, g);
         rd::set_geo_visible(set, c, false);
         rd::set_add(child, d);
         rd::set_add_child(set, child);
         const bool ok = s.r->render_set_get_count(set) == (u64)rd::set_get_count(set) &&
                         s.r->render_set_get_visible_count(set) == rd::set_get_own_count(set) &&
                         s.r->render_set_get_count(child) == 1 && s.r->render_set_get_visible_count(child) == 1 &&
                         s.r->render_set_get_count(0x4321) == 0;
         const bool differ = rd::set_get_count(set) != (i64)rd::set_get_own_count(set) ||
                             rd::set_get_count(set) != rd::set_get_count_all(set);
         rd::destroy_set(set);
         rd::destroy_set(child);
         for (rd::Geometry g : {a, b, c, d}) rd::geometry::destroy(g);
         return ok && differ;
       }},
      {"render_set_set_enabled / get_enabled",
       [](Scene& s) {
         rd::RenderSet set = 0;
         rd::create_set(set);
         const bool was = s.r->render_set_get_enabled(set) == rd::set_get_visible(set) && rd::set_get_visible(set);
         const bool answer = s.r->render_set_set_enabled(set, false);
         const bool hidden = !rd::set_get_visible(set) && !s.r->render_set_get_enabled(set);
         // The answer is the engine's for the same change.
         rd::set_visible(set, true);
         const bool engine = rd::set_visible(set, false);
         s.r->render_set_set_enabled(set, true);
         const bool shown = rd::set_get_visible(set);
         rd::destroy_set(set);
         return was && answer == engine && hidden && shown;
       }},
      {"render_set_all_visible",
       [](Scene& s) {
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::Geometry a = s.geometry({0, 0, 0}, {1, 1, 1}), b = s.geometry({4, 0, 0}, {1, 1, 1});
         rd::set_add(set, a);
         rd::set_add(set, b);
         s.r->render_set_all_visible(set, false);
         const bool hidden = !rd::set_get_geo_visible(set, a) && !rd::set_get_geo_visible(set, b) && rd::set_get_visible(set);
         s.r->render_set_all_visible(set, true);
         const bool shown = rd::set_get_geo_visible(set, a) && rd::set_get_geo_visible(set, b);
         rd::destroy_set(set);
         rd::geometry::destroy(a);
         rd::geometry::destroy(b);
         return hidden && shown;
       }},
      {"render_set_bvh_geo_triangle_count / bvh_query_aabb of nothing",
       [](Scene& s) {
         // A geometry outside the set and a dead set count no triangles; no box finds nothing.
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::Geometry g = s.geometry({0, 0, 0}, {1, 1, 1});
         rd::set_bvh_force_sync(set);
         vnRange out{nullptr, 0, 0, 4};
         const bool ok = s.r->render_set_bvh_geo_triangle_count(set, g) == 0 &&
                         s.r->render_set_bvh_geo_triangle_count(0x4321, g) == 0 &&
                         rd::set_bvh_geo_triangle_count(set, g) == 0 && s.r->render_set_bvh_query_aabb(set, nullptr, &out) == 0 &&
                         out.count == 0;
         rd::destroy_set(set);
         rd::geometry::destroy(g);
         return ok;
       }},
      {"render_frustum_valid",
       [](Scene& s) {
         const rd::Frustum a = rd::frustum_create(), b = rd::frustum_create();
         rd::frustum_destroy(a);
         const bool ok = !s.r->render_frustum_valid(a) && s.r->render_frustum_valid(b) == rd::frustum_valid(b) &&
                         s.r->render_frustum_valid(b) && !s.r->render_frustum_valid(0);
         rd::frustum_destroy(b);
         return ok;
       }},
  };
  check_rows(s, "render", rows);
}

void buffer_rows() {
  Scene s;
  const Row rows[] = {
      {"render_create_vertex_buffer_empty",
       [](Scene& s) {
         const u32 before = s.device().live_vertex_buffers();
         const vnHandle32 b = s.r->render_create_vertex_buffer_empty();
         const bool ok = b != 0 && rd::valid_vertex_buffer(b) && rd::vertex_buffer_size(b) == 0 &&
                         s.device().live_vertex_buffers() == before + 1;
         rd::destroy_vertex_buffer(b);
         return ok;
       }},
      {"render_valid_vertex_buffer / vertex_buffer_get_size",
       [](Scene& s) {
         const u8 data[24] = {1, 2, 3};
         rd::VertexBuffer a = 0, b = 0;
         rd::create_vertex_buffer(&a, data, 24);
         rd::create_vertex_buffer(&b, data, 12);
         rd::destroy_vertex_buffer(b);
         return s.r->render_valid_vertex_buffer(a) && !s.r->render_valid_vertex_buffer(b) &&
                s.r->render_vertex_buffer_get_size(a) == 24 && s.r->render_vertex_buffer_get_size(b) == 0 &&
                (rd::destroy_vertex_buffer(a), !s.r->render_valid_vertex_buffer(a));
       }},
      {"render_vertex_buffer_replace",
       [](Scene& s) {
         const u8 first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         u8 second[20];
         for (int i = 0; i < 20; ++i) second[i] = (u8)(40 + i);
         rd::VertexBuffer b = 0;
         rd::create_vertex_buffer(&b, first, sizeof first);
         s.r->render_vertex_buffer_replace(b, second, 20);
         const std::vector<u8> now = s.vertex_bytes(b);
         s.r->render_vertex_buffer_replace(b, nullptr, 4);
         const bool kept = s.vertex_bytes(b) == now;
         rd::destroy_vertex_buffer(b);
         return now == std::vector<u8>(second, second + 20) && kept;
       }},
      {"render_valid_index_buffer / index_buffer_get_size",
       [](Scene& s) {
         const u16 indices[5] = {0, 1, 2, 3, 4};
         rd::IndexBuffer a = 0, b = 0;
         rd::create_index_buffer(&a, indices, 10);
         rd::create_index_buffer(&b, indices, 6);
         rd::destroy_index_buffer(b);
         const bool ok = s.r->render_valid_index_buffer(a) && !s.r->render_valid_index_buffer(b) &&
                         s.r->render_index_buffer_get_size(a) == 10 &&
                         s.r->render_index_buffer_get_size(a) == (u32)rd::index_buffer_get_size(a) &&
                         s.r->render_index_buffer_get_size(b) == 0;
         rd::destroy_index_buffer(a);
         return ok && !s.r->render_valid_index_buffer(a);
       }},
      {"render_index_buffer_replace",
       [](Scene& s) {
         const u16 first[3] = {0, 1, 2}, second[6] = {9, 8, 7, 6, 5, 4};
         rd::IndexBuffer b = 0;
         rd::create_index_buffer(&b, first, sizeof first);
         s.r->render_index_buffer_replace(b, second, 12);
         const std::vector<u8> now = s.index_bytes(b);
         rd::destroy_index_buffer(b);
         return now == std::vector<u8>((const u8*)second, (const u8*)second + 12);
       }},
      {"render_input_buffer_set",
       [](Scene& s) {
         // The same value written through the table and by the engine into two buffers of three
         // rows, each at row 2: the two stores hold the same bytes, row 2 only.
         rd::InputBuffer a = 0, b = 0;
         rd::create_input_buffer_for(&a, rd::test::kGeoLib, geo_id("Surface"), geo_id("surface"), 3, 0);
         rd::create_input_buffer_for(&b, rd::test::kGeoLib, geo_id("Surface"), geo_id("surface"), 3, 0);
         const float base[4] = {0.5f, -1.5f, 2.25f, 8.0f};
         s.r->render_input_buffer_set(a, geo_id("surface.base"), base, 2);
         rd::input_buffer_set(b, geo_id("surface.base"), base, 2);
         const auto* sa = s.device().input_store(a);
         const auto* sb = s.device().input_store(b);
         const bool ok = sa && sb && sa->ring.source.count == 48 && sb->ring.source.count == 48 &&
                         memcmp(sa->ring.source.items, sb->ring.source.items, 48) == 0 &&
                         memcmp(sa->ring.source.items + 32, base, 16) == 0;
         rd::destroy_input_buffer(a);
         rd::destroy_input_buffer(b);
         return ok;
       }},
  };
  check_rows(s, "render", rows);
}

void registry_rows() {
  Scene s;
  const Row rows[] = {
      {"render_state_build",
       [](Scene& s) {
         const rd::backend::RenderState plain = rd::basis_data(s.geo.plain_basis)->state;
         const rd::backend::RenderState inst = rd::basis_data(s.geo.inst_basis)->state;
         auto* p = s.device().state_record(plain);
         auto* i = s.device().state_record(inst);
         if (!p || !i) return false;
         const u32 plain_builds = p->builds, inst_builds = i->builds;
         const bool built = s.r->render_state_build(plain);
         const bool once = p->builds == plain_builds + 1 && i->builds == inst_builds;
         rd::rebuild_render_state(plain);
         return built && once && p->builds == plain_builds + 2 && !s.r->render_state_build(0);
       }},
      {"render_define_sampler_state / get_sampler_state / undefine_sampler_state",
       [](Scene& s) {
         const ID32 name = geo_id("test: sampler/forwarded");
         const vnSamplerStateDesc desc{name, 1, 2, 3, 4, 5, 6, 1, 7};
         const u32 made = s.device().samplers_made;
         s.r->render_define_sampler_state(name, &desc);
         const rd::SamplerStateDesc none{};
         const rd::SamplerStateDesc held = vn::hash::get(s.geo.f.r->_sampler_states, name, none);
         const bool defined = same_bytes_of(held, desc) && s.device().samplers_made == made + 1;
         const bool got = s.r->render_get_sampler_state(name) == rd::get_sampler_state(name) &&
                          s.r->render_get_sampler_state(name) != 0 &&
                          s.r->render_get_sampler_state(geo_id("test: sampler/never")) == 0;
         s.r->render_undefine_sampler_state(name);
         const bool gone = !vn::hash::has(s.geo.f.r->_sampler_states, name);
         s.r->render_define_sampler_state(geo_id("test: sampler/none"), nullptr);
         return defined && got && gone && !vn::hash::has(s.geo.f.r->_sampler_states, geo_id("test: sampler/none"));
       }},
      {"render_define_vertex_format / get_vertex_format / undefine_vertex_format",
       [](Scene& s) {
         const ID32 name = geo_id("test: vertex/forwarded");
         vnVertexFormat f{};
         f.attributes[0] = {geo_id("pos"), 3, 4, 1, 1};
         f.attributes[1] = {geo_id("uv"), 2, 12, 0, 0};
         f.strides[0] = 20;
         f.strides[1] = 28;
         s.r->render_define_vertex_format(name, &f);
         const bool defined = same_bytes_of(rd::get_vertex_format(name), f);
         const bool got = same_bytes_of(s.r->render_get_vertex_format(name), rd::get_vertex_format(name)) &&
                          same_bytes_of(s.r->render_get_vertex_format(rd::test::kGeoFormat), rd::test::geo_format());
         s.r->render_undefine_vertex_format(name);
         const rd::VertexFormat none{};
         return defined && got && same_bytes_of(rd::get_vertex_format(name), none);
       }},
      {"render_dispatch",
       [](Scene& s) {
         s.device().dispatches.clear();
         const bool sent = s.r->render_dispatch(rd::test::kGeoLib, geo_id("geo_vs"), 4, 2, 7);
         const auto& d = s.device().dispatches;
         const bool ok = sent && d.size() == 1 && d[0].library == rd::zede_library(rd::test::kGeoLib) &&
                         d[0].function == geo_id("geo_vs") && d[0].x == 4 && d[0].y == 2 && d[0].z == 7;
         LogCapture log;
         const bool refused = !s.r->render_dispatch(geo_id("test: shader/none"), geo_id("geo_vs"), 1, 1, 1) && d.size() == 1;
         return ok && refused;
       }},
      {"render_valid_path",
       [](Scene& s) {
         const rd::RenderPath a = rd::create_path(), b = rd::create_path();
         rd::destroy_path(a);
         const bool ok = !s.r->render_valid_path(a) && s.r->render_valid_path(b) && !s.r->render_valid_path(0);
         rd::destroy_path(b);
         return ok && !s.r->render_valid_path(b);
       }},
      {"render_get_pass",
       [](Scene& s) {
         rd::PassDesc d{};
         d.valid = 1;
         d.primary = 0;
         d.on_demand = 1;
         d.color_count = 2;
         d.colors[0] = {(u32)rd::PixelFormat::rgba8Unorm, 1};
         d.colors[1] = {(u32)rd::PixelFormat::rgba8Snorm, 4};
         d.depth = {(u32)rd::PixelFormat::depth32Float, 4};
         d.stencil = {19, 4};
         const ID32 name = geo_id("test: pass/forwarded");
         d.name = name;
         rd::define_pass(name, d);
         const rd::PassDesc e = rd::get_pass(name);
         const vnPassFormats t = s.r->render_get_pass(name);
         rd::undefine_pass(name);
         return memcmp(&t, &e, sizeof t) == 0 && t.name == name && t.colors[1].samples == 4 && t.stencil_format == 19 &&
                t.on_demand == 1;
       }},
  };
  check_rows(s, "render", rows);
}

// The view of a perspective projection and distinct matrices, target and region.
vnRenderViewData view_data(float shift) {
  vnRenderViewData v{};
  for (int i = 0; i < 4; ++i) v.projection.m[i * 5] = v.view.m[i * 5] = v.prev_projection.m[i * 5] = v.prev_view.m[i * 5] = 1;
  v.projection.m[0] = 1.5f;
  v.projection.m[5] = 2.5f;
  v.view.m[12] = shift;
  v.view.m[13] = -2 * shift;
  v.near_plane = 0.25f;
  v.far_plane = 90.0f;
  v.flags = 3;
  v.target = core::id32("screen");
  v.region[2] = 0.75f;
  v.region[3] = 0.5f;
  v.data[1][2] = 6.5f;
  return v;
}

rd::RenderViewData engine_view(const vnRenderViewData& v) {
  rd::RenderViewData out;
  memcpy((void*)&out, &v, sizeof out);
  return out;
}

void view_rows() {
  Scene s;
  const Row rows[] = {
      {"render_render_view_set",
       [](Scene& s) {
         const rd::RenderView view = rd::create_render_view(engine_view(view_data(1)));
         const vnRenderViewData next = view_data(4);
         s.r->render_render_view_set(view, &next);
         const rd::RenderViewData* d = rd::get_render_view(view);
         const bool ok = d->view.m[3][0] == 4 && d->view.m[3][1] == -8 && d->far_plane == 90.0f && d->handle == view &&
                         d->region[2] == 0.75f && d->data[1][2] == 6.5f;
         s.r->render_render_view_set(view, nullptr);
         const bool kept = rd::get_render_view(view)->view.m[3][0] == 4;
         rd::destroy_render_view(view);
         return ok && kept;
       }},
      {"render_get_render_view",
       [](Scene& s) {
         // Two views of distinct targets read one after the other: the second summary holds its
         // own target, not what the first one left.
         const rd::RenderView view = rd::create_render_view(engine_view(view_data(3)));
         rd::RenderViewData other_data = engine_view(view_data(5));
         other_data.target = geo_id("test: target/summary");
         const rd::RenderView other = rd::create_render_view(other_data);
         const vnRenderViewSummary t = s.r->render_get_render_view(view);
         const vnRenderViewSummary u = s.r->render_get_render_view(other);
         const bool ok = memcmp(&t, rd::get_render_view(view), sizeof t) == 0 && t.view.m[13] == -6 && t.flags == 3 &&
                         t.target == core::id32("screen") && memcmp(&u, rd::get_render_view(other), sizeof u) == 0 &&
                         u.target == geo_id("test: target/summary");
         rd::destroy_render_view(view);
         rd::destroy_render_view(other);
         return ok;
       }},
      {"render_render_view_set_target",
       [](Scene& s) {
         const rd::RenderView view = rd::create_render_view(engine_view(view_data(1)));
         s.r->render_render_view_set_target(view, geo_id("test: target/forwarded"), vnFloat4{0.125f, 0.25f, 0.5f, 0.625f}, 9);
         const rd::RenderViewData* d = rd::get_render_view(view);
         const bool ok = d->target == geo_id("test: target/forwarded") && d->region[0] == 0.125f && d->region[1] == 0.25f &&
                         d->region[2] == 0.5f && d->region[3] == 0.625f && d->flags == 9;
         rd::destroy_render_view(view);
         return ok;
       }},
      {"render_view_set_data / view_set_data_float / view_get_data",
       [](Scene& s) {
         const rd::RenderView view = rd::create_render_view(engine_view(view_data(1)));
         s.r->render_view_set_data(view, 2, vnFloat4{1, 2, 3, 4});
         const bool row = rd::view_get_data(view, 2) == glm::vec4(1, 2, 3, 4) && rd::view_get_data(view, 1).z == 6.5f;
         s.r->render_view_set_data_float(view, 3, 1, 7.5f);
         const bool one = rd::view_get_data(view, 3) == glm::vec4(0, 7.5f, 0, 0);
         rd::view_set_data(view, 0, {9, 8, 7, 6});
         const bool got = same4(s.r->render_view_get_data(view, 0), {9, 8, 7, 6}) &&
                          same4(s.r->render_view_get_data(view, 3), rd::view_get_data(view, 3));
         rd::destroy_render_view(view);
         return row && one && got;
       }},
      {"render_submit_now_with / submit_now_view",
       [](Scene& s) {
         // Each submission at once is one queue of its own, its wait flag the one given; no view
         // submits nothing.
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::RenderPath path = rd::create_path();
         const vnRenderViewData v = view_data(0);
         s.device().waits.clear();
         const u32 starts = s.device().submit_starts;
         s.r->render_submit_now_with(set, path, &v, 1);
         s.r->render_submit_now_with(set, path, &v, 0);
         s.r->render_submit_now_with(set, path, nullptr, 1);
         const rd::RenderView view = rd::create_render_view(engine_view(v));
         s.r->render_submit_now_view(set, path, view, 0);
         s.r->render_submit_now_view(set, path, view, 1);
         const bool ok = s.device().submit_starts == starts + 4 && s.device().waits == std::vector<u8>({1, 0, 0, 1});
         rd::destroy_render_view(view);
         rd::destroy_path(path);
         rd::destroy_set(set);
         return ok;
       }},
      {"render_submit_with",
       [](Scene& s) {
         // A set and a path submitted with a view record: the frame queue takes the same
         // recording as the engine's own submission; no view submits nothing.
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::Geometry g = s.geometry({0, 0, -5}, {1, 1, 1});
         rd::set_add(set, g);
         const rd::RenderPath path = rd::create_path();
         rd::RenderLayerDesc layer{};
         layer.label = s.geo.layer_main;
         layer.dest.region[2] = layer.dest.region[3] = 1;
         layer.dest.color[0].target_name = core::id32("screen");
         rd::path_add_render_layer(path, s.geo.layer_main, layer, nullptr, nullptr);
         const vnRenderViewData v = view_data(0);
         auto& buffers = s.geo.f.r->_frame_queue->buffers;
         const u64 before = buffers.count;
         s.r->render_submit_with(set, path, &v);
         const u64 table = buffers.count - before;
         s.r->render_submit_with(set, path, nullptr);
         const u64 none = buffers.count - before - table;
         rd::RenderViewData e = engine_view(v);
         rd::submit_with(set, path, &e);
         const u64 engine = buffers.count - before - table;
         rd::destroy_path(path);
         rd::destroy_set(set);
         rd::geometry::destroy(g);
         return table > 0 && none == 0 && engine == table;
       }},
  };
  check_rows(s, "render", rows);
}

void metrics_rows() {
  Scene s;
  const Row rows[] = {
      {"render_view_metrics_create / valid / destroy",
       [](Scene& s) {
         const vnHandle32 a = s.r->render_view_metrics_create(vnFloat4{1, -2, 3, 4});
         const vnHandle32 b = s.r->render_view_metrics_create(vnFloat4{5, 6, 7, 8});
         const bool made = rd::view_metrics_valid(a) && rd::view_metrics_get(a) == glm::vec4(1, -2, 3, 4) &&
                           s.r->render_view_metrics_valid(b) && !s.r->render_view_metrics_valid(0);
         s.r->render_view_metrics_destroy(a);
         const bool gone = !rd::view_metrics_valid(a) && !s.r->render_view_metrics_valid(a) && rd::view_metrics_valid(b);
         rd::view_metrics_destroy(b);
         return made && gone;
       }},
      {"render_view_metrics_set / get",
       [](Scene& s) {
         const u8 key[16] = {};
         const rd::ViewMetrics m = rd::view_metrics_create(key);
         s.r->render_view_metrics_set(m, vnFloat4{2, 3, -4, 5});
         const bool set = rd::view_metrics_get(m) == glm::vec4(2, 3, -4, 5);
         rd::view_metrics_set_bounds(m, {6, 7, 8, 0.5f});
         const bool got = same4(s.r->render_view_metrics_get(m), {6, 7, 8, 0.5f});
         rd::view_metrics_destroy(m);
         return set && got && same4(s.r->render_view_metrics_get(m), {0, 0, 0, 0});
       }},
      {"render_view_metrics_set_from_geometry / set_from_geometries",
       [](Scene& s) {
         const rd::Geometry a = s.geometry({1, 2, 3}, {1, 1, 1}), b = s.geometry({-4, 0, 2}, {2, 1, 3});
         const u8 key[16] = {};
         const rd::ViewMetrics m = rd::view_metrics_create(key), e = rd::view_metrics_create(key);
         s.r->render_view_metrics_set_from_geometry(m, b);
         rd::view_metrics_set_from_geometry(e, b);
         const bool one = rd::view_metrics_get(m) == rd::view_metrics_get(e) && rd::view_metrics_get(m).x == -4;
         u32 list[2] = {a, b};
         const vnRange range{list, 2, 0, 4};
         s.r->render_view_metrics_set_from_geometries(m, &range);
         vn::Array<rd::Geometry> both(vn::default_allocator());
         vn::array::push(both, a);
         vn::array::push(both, b);
         rd::view_metrics_set_from_geometries(e, both);
         const bool two = rd::view_metrics_get(m) == rd::view_metrics_get(e) && rd::view_metrics_get(m) != glm::vec4(-4, 0, 2, 0) &&
                          rd::view_metrics_get(m).w > 3;
         rd::view_metrics_destroy(m);
         rd::view_metrics_destroy(e);
         rd::geometry::destroy(a);
         rd::geometry::destroy(b);
         return one && two;
       }},
      {"render_record_view_metrics / view_metrics_get_for",
       [](Scene& s) {
         // A geometry's metrics record measured for one view through the table, another view
         // left unmeasured: the table reads back the engine's slot for each.
         rd::RenderSet set = 0;
         rd::create_set(set);
         const rd::Geometry g = s.geometry({0, 0, -6}, {1, 1, 1});
         rd::set_add(set, g);
         const u8 key[16] = {};
         const rd::ViewMetrics m = rd::view_metrics_create(key);
         rd::view_metrics_set_bounds(m, {0, 0, -6, 1});
         rd::geometry::metrics_add(g, m);
         vnRenderViewData v = view_data(0);
         v.projection = s.r->render_make_perspective(60, 1, 0.1f, 100);
         const rd::RenderView seen = rd::create_render_view(engine_view(v)), other = rd::create_render_view(engine_view(v));
         s.r->render_record_view_metrics(set, seen);
         const rd::ViewMetricsResult e = rd::view_metrics_get_for_view(m, seen);
         const vnViewMetric t = s.r->render_view_metrics_get_for(m, seen), none = s.r->render_view_metrics_get_for(m, other);
         const bool ok = e.screen_size > 0 && same_bytes_of(t, e) && none.screen_size == 0 &&
                         same_bytes_of(none, rd::view_metrics_get_for_view(m, other));
         rd::destroy_render_view(seen);
         rd::destroy_render_view(other);
         rd::destroy_set(set);
         rd::geometry::destroy(g);
         rd::view_metrics_destroy(m);
         return ok;
       }},
  };
  check_rows(s, "render", rows);
}

// The basis fixture (a material of "test: basis/mat" with the "albedo" image input, the
// shared input block "Shared" and the compute function "cs") under a registry of its own,
// with the object tables a plugin gets.
struct Objects {
  assets::testing::ScopedRegistry registry;
  rd::test::MaterialFixture x;
  ScopedHost host;
  const vnRenderTable* r = requested<vnRenderTable>(VN_RENDER_ID);
  const vnRenderMaterialTable* ma = requested<vnRenderMaterialTable>(VN_RENDER_MATERIAL_ID);
  const vnRenderMaterialInputBlockTable* mb = requested<vnRenderMaterialInputBlockTable>(VN_RENDER_MATERIAL_INPUT_BLOCK_ID);
  const vnRenderFontTable* fo = requested<vnRenderFontTable>(VN_RENDER_FONT_ID);
  const vnRenderAtlasTable* at = requested<vnRenderAtlasTable>(VN_RENDER_ATLAS_ID);
  const vnRenderImageTable* im = requested<vnRenderImageTable>(VN_RENDER_IMAGE_ID);
  const vnRenderTextStyleTable* st = requested<vnRenderTextStyleTable>(VN_RENDER_TEXT_STYLE_ID);
  rd::Material material = 0;
  Objects() { rd::create_material_from_basis(material, *x.f.r, x.basis); }
  ~Objects() { rd::material::destroy(material); }
  const ID32 albedo = core::id32("albedo");
};
using ObjectRow = SceneSlot<Objects>;

void object_rows() {
  Objects s;
  const ObjectRow rows[] = {
      {"render_define_compute / undefine_compute",
       [](Objects& s) {
         // The same compute through the table and by the engine: the same slots; the library
         // and the function arrive in their places.
         const ID32 name = rd::test::fixture_id("test: compute/forwarded"), mine = rd::test::fixture_id("test: compute/engine");
         u32 blocks[1] = {s.x.block};
         const vnRange shared{blocks, 1, 0, 4};
         const bool defined = s.r->render_define_compute(name, vnShaderRef{rd::test::kBasisLib, core::id32("cs")}, &shared);
         vn::Array<rd::MaterialInputBlock> list(vn::default_allocator());
         vn::array::push(list, s.x.block);
         rd::define_compute(mine, (u64)rd::test::kBasisLib | ((u64)core::id32("cs") << 32), &list);
         const rd::ComputeData* c = rd::compute_data(name);
         const rd::ComputeData* e = rd::compute_data(mine);
         const bool same = c && e && c->library == rd::test::kBasisLib && c->function == core::id32("cs") &&
                           c->slots.count == e->slots.count && c->slots.count == 2 &&
                           c->slots.items[1].buffer == e->slots.items[1].buffer && c->slots.items[1].buffer != 0;
         LogCapture log;
         const bool refused = !s.r->render_define_compute(name, vnShaderRef{core::id32("cs"), rd::test::kBasisLib}, nullptr);
         const bool gone = s.r->render_undefine_compute(name) && !rd::compute_data(name) && rd::compute_data(mine) &&
                           !s.r->render_undefine_compute(name);
         rd::undefine_compute(mine);
         return defined && same && refused && gone;
       }},
      {"render_material_get_input_image / set_input_image",
       [](Objects& s) {
         rd::material::set_input_image(s.material, s.albedo, 42);
         const bool got = s.ma->render_material_get_input_image(s.material, s.albedo) == 42 &&
                          s.ma->render_material_get_input_image(s.material, s.albedo) ==
                              rd::material::get_input_image(s.material, s.albedo);
         s.ma->render_material_set_input_image(s.material, s.albedo, 77);
         const bool set = rd::material::get_input_image(s.material, s.albedo) == 77;
         LogCapture log;
         s.ma->render_material_set_input_image(s.material, core::id32("rough"), 91);
         return got && set && rd::material::get_input_image(s.material, s.albedo) == 77 && log.has("is not an image");
       }},
      {"render_material_set_input_images",
       [](Objects& s) {
         // The input holds one element: one image lands, two are more than it holds.
         u32 one[1] = {55}, two[2] = {61, 62};
         const vnRange first{one, 1, 0, 4}, both{two, 2, 0, 4};
         s.ma->render_material_set_input_images(s.material, s.albedo, &first);
         const bool landed = rd::material::get_input_image(s.material, s.albedo) == 55;
         s.ma->render_material_set_input_images(s.material, s.albedo, &both);
         rd::Material e = 0;
         rd::material_clone(e, s.material);
         rd::material::set_input_images(e, s.albedo, two, 2);
         const bool same = rd::material::get_input_image(s.material, s.albedo) == rd::material::get_input_image(e, s.albedo) &&
                           rd::material::get_input_image(s.material, s.albedo) == 55;
         rd::material::destroy(e);
         return landed && same;
       }},
      {"render_material_input_block_defined / get",
       [](Objects& s) {
         const ID32 shared = rd::test::fixture_id("test: material_input/shared"), never = core::id32("test: material_input/none");
         return s.mb->render_material_input_block_defined(shared) && !s.mb->render_material_input_block_defined(never) &&
                s.mb->render_material_input_block_get(shared) == rd::get_material_input_block(shared) &&
                s.mb->render_material_input_block_get(shared) == s.x.block &&
                s.mb->render_material_input_block_get(never) == rd::get_material_input_block(never);
       }},
      {"render_material_input_block_find_input",
       [](Objects& s) {
         const rd::MaterialInput* wind = rd::material_input_block_find_input(s.x.block, core::id32("wind"));
         const rd::MaterialInput* strength = rd::material_input_block_find_input(s.x.block, core::id32("strength"));
         return wind && strength && wind != strength &&
                (const void*)s.mb->render_material_input_block_find_input(s.x.block, core::id32("wind")) == wind &&
                (const void*)s.mb->render_material_input_block_find_input(s.x.block, core::id32("strength")) == strength &&
                !s.mb->render_material_input_block_find_input(s.x.block, core::id32("tint"));
       }},
      {"render_atlas_create_from_data",
       [](Objects& s) {
         const u8 px[4] = {1, 2, 3, 4};
         rd::Image sheet = 0;
         rd::image::create_from_data(sheet, px, 4, 1, 1, rd::PixelFormat::rgba8Unorm, 0);
         assets::set_handle(rd::kImageAssetType, rd::test::fixture_id("test: image/forwarded sheet"), sheet);
         const std::vector<u8> file = rd::test::atlas_file_bytes("test: image/forwarded sheet", {"hero", "tall"});
         const vnHandle32 a = s.at->render_atlas_create_from_data(file.data(), file.size());
         const bool made = rd::atlas::valid(a) && rd::atlas::get_image(a) == sheet &&
                           rd::atlas::get_size(a) == glm::vec2(64, 64) && rd::atlas::rect_count(a) == 2 &&
                           rd::atlas::rect_get_rect(a, rd::test::fixture_id("tall")) == glm::vec4(8, 0, 8, 8);
         LogCapture log;
         // The length goes through: a cut file is refused as the engine refuses it.
         const bool cut = s.at->render_atlas_create_from_data(file.data(), 20) == 0 &&
                          log.has("refused an atlas file of 20 bytes") && s.at->render_atlas_create_from_data(nullptr, 20) == 0;
         rd::atlas::destroy(a);
         rd::image::destroy(sheet);
         return made && cut;
       }},
      {"render_image_load_into",
       [](Objects& s) {
         const std::vector<u8> first = rd::test::image_file_bytes(4, 2, 10), second = rd::test::image_file_bytes(2, 8, 90);
         rd::Image i = 0;
         rd::image::load(i, first.data(), (i32)first.size(), 0);
         const ID32 id = rd::test::fixture_id("test: image/forwarded");
         const bool ok = s.im->render_image_load_into(i, second.data(), (int)second.size(), id);
         const rd::ImageDesc d = rd::image::get_desc(i);
         i32 bytes = 0;
         char* texels = rd::image::get_bytes(i, &bytes, 0);
         const bool read = texels && bytes == 64 && (u8)texels[0] == 90 && (u8)texels[63] == 90;
         free(texels);
         LogCapture log;
         const bool refused = !s.im->render_image_load_into(i, second.data(), 30, id) &&
                              !s.im->render_image_load_into(i, nullptr, 30, id) &&
                              !s.im->render_image_load_into(i, second.data(), 0, id) &&
                              !s.im->render_image_load_into(i, second.data(), -1, id) && rd::image::get_desc(i).height == 8;
         rd::image::destroy(i);
         return ok && d.width == 2 && d.height == 8 && d.id == id && read && refused;
       }},
      {"render_text_style_valid",
       [](Objects& s) {
         vn::Array<ID32> list(vn::default_allocator());
         vn::array::push(list, rd::test::fixture_id("test: text_style/forwarded a"));
         vn::array::push(list, rd::test::fixture_id("test: text_style/forwarded b"));
         rd::text::text_style_loader(rd::kTextStyleAssetType, list);
         const u32 a = assets::get_handle(rd::kTextStyleAssetType, list.items[0]);
         const u32 b = assets::get_handle(rd::kTextStyleAssetType, list.items[1]);
         return a && b && a != b && s.st->render_text_style_valid(a) && s.st->render_text_style_valid(b) &&
                s.st->render_text_style_valid(b) == rd::text::style_valid(b) && !s.st->render_text_style_valid(0) &&
                s.st->render_text_style_valid(b + 1) == rd::text::style_valid(b + 1);
       }},
      {"render_font_valid / get_page_count / get_page_image",
       [](Objects& s) {
         static const std::vector<u8> bytes = rd::test::compile_font(rd::test::kLatoFile, {{0x20, 0x7e}});
         if (bytes.empty() || rd::test::face_file(rd::test::kLatoFile).empty()) {
           VORN_SKIP("plugin.tables", "render_font rows", "the Lato face (fonts-lato) or the font compiler is missing");
           return true;
         }
         const ID32 id = rd::test::fixture_id("test: font/forwarded");
         rd::test::load_face(id, rd::test::face_file(rd::test::kLatoFile));
         const rd::Font f = rd::test::load_font(id, bytes);
         const u32 pages = rd::font::get_page_count(f);
         bool images = pages >= 1;
         for (u32 p = 0; p < pages; ++p)
           images = images && s.fo->render_font_get_page_image(f, (int)p) == rd::font::get_page_image(f, (i32)p) &&
                    rd::image::valid(s.fo->render_font_get_page_image(f, (int)p));
         return f && s.fo->render_font_valid(f) && !s.fo->render_font_valid(0) && !s.fo->render_font_valid(f + 1) &&
                s.fo->render_font_get_page_count(f) == pages && images &&
                s.fo->render_font_get_page_image(f, (int)pages) == rd::font::get_page_image(f, (i32)pages) &&
                s.fo->render_font_get_page_count(0) == 0;
       }},
  };
  check_rows(s, "render objects", rows);
}

// The mesh compile bridge with a stand-in fbx importer that records what it is asked.
struct Meshes {
  rd::test::MeshBridgeScene bridge;
  ScopedHost host;
  const vnRenderTable* r = requested<vnRenderTable>(VN_RENDER_ID);
  // What the stand-in importer was last asked.
  static std::string& asked() {
    static std::string text;
    return text;
  }
  Meshes() {
    asked().clear();
    rd::MeshImporter imp;
    imp.skeleton_from_root = [](const char*, const char* root, skeletal::RawSkeleton& out) {
      asked() = std::string("skeleton ") + root;
      skeletal::Transform t{};
      t.rotation = glm::quat(1, 0, 0, 0);
      t.scale = glm::vec3(1);
      out.joints = {{root, -1, t}, {"spine", 0, t}};
      return true;
    };
    imp.extract_clip = [](const char*, const char* clip, f64 start, f64 end, const skeletal::Skeleton& skeleton,
                          skeletal::RawAnimation& out) {
      asked() += std::string(" clip ") + clip + " " + std::to_string((int)(start * 10)) + " " + std::to_string((int)(end * 10));
      out.duration = (float)(end - start);
      out.name = clip;
      out.tracks.resize((size_t)skeleton.joint_count());
      return true;
    };
    imp.compile_node_anim = [](const char* path, const char* take, const char* output) {
      asked() = std::string(path) + " | " + take + " | " + output;
      return true;
    };
    rd::mesh_set_importer(rd::kMeshSourceFbx, imp);
  }
  std::vector<u8> file(const std::string& path) { return rd::test::file_bytes(path); }
};
using MeshRow = SceneSlot<Meshes>;

void mesh_rows() {
  Meshes s;
  const MeshRow rows[] = {
      {"render_compile_mesh",
       [](Meshes& s) {
         const auto [b, r] = s.bridge.mesh_row("levels = [ { id = \"near\" } { id = \"far\" } ]");
         const std::string mine = s.bridge.temp.at("table.mesh"), engine = s.bridge.temp.at("engine.mesh");
         const ID32 asset = rd::test::mesh_id("test: mesh/forwarded");
         LogCapture log(spdlog::level::info);
         const bool built = s.r->render_compile_mesh(asset, b, r, mine.c_str());
         rd::compile_mesh(asset, b, r, engine.c_str());
         const std::vector<u8> a = s.file(mine), e = s.file(engine);
         // Two levels: more than the magic and a level count of an empty mesh.
         return built && a == e && a.size() > 12 && log.has("compile mesh for `test: mesh/forwarded`") &&
                !s.r->render_compile_mesh(asset, b, r, nullptr);
       }},
      {"render_mesh_valid",
       [](Meshes& s) {
         const std::string path = s.bridge.temp.at("valid.mesh");
         rd::compile_mesh(rd::test::mesh_id("test: mesh/valid"), 0, 0, path.c_str());
         const std::vector<u8> bytes = s.file(path);
         const u32 mesh = assets::testing::load_bytes(rd::kMeshAssetType, rd::test::mesh_id("test: mesh/valid"), bytes.data(),
                                                      bytes.size());
         return mesh && rd::mesh_valid(mesh) && s.r->render_mesh_valid(mesh) && !s.r->render_mesh_valid(mesh + 1) &&
                s.r->render_mesh_valid(mesh + 1) == rd::mesh_valid(mesh + 1) && !s.r->render_mesh_valid(0);
       }},
      {"render_compile_mesh_skeleton",
       [](Meshes& s) {
         const std::string rig = s.bridge.source("rig.fbx");
         const std::string row = "from = \"" + rig + "\" root = \"hips\"";
         const auto [b, r] = s.bridge.row("vorn: asset/skeleton.block", "modules/vorn/assets/asset/skeleton.block.vn", row.c_str());
         const std::string mine = s.bridge.temp.at("table.skeleton"), engine = s.bridge.temp.at("engine.skeleton");
         const ID32 asset = rd::test::mesh_id("test: skeleton/forwarded");
         LogCapture log(spdlog::level::info);
         const bool built = s.r->render_compile_mesh_skeleton(asset, b, r, mine.c_str());
         const std::string asked = Meshes::asked();
         rd::compile_mesh_skeleton(asset, b, r, engine.c_str());
         const std::vector<u8> a = s.file(mine);
         return built && asked == "skeleton hips" && !a.empty() && a == s.file(engine) &&
                log.has("compile mesh skeleton for `test: skeleton/forwarded`");
       }},
      {"render_compile_mesh_clip",
       [](Meshes& s) {
         const std::string rig = s.bridge.source("walk.fbx");
         const std::string row = "from = \"" + rig + "\" name = \"walk\" start = 0.5 end = 2";
         const auto [b, r] = s.bridge.row("vorn: asset/clip.block", "modules/vorn/assets/asset/clip.block.vn", row.c_str());
         const std::string mine = s.bridge.temp.at("table.animation"), engine = s.bridge.temp.at("engine.animation");
         const ID32 asset = rd::test::mesh_id("test: clip/forwarded");
         const bool built = s.r->render_compile_mesh_clip(asset, b, r, rd::test::mesh_id(rig.c_str()),
                                                          rd::test::mesh_id("pelvis"), mine.c_str());
         const std::string asked = Meshes::asked();
         rd::compile_mesh_clip(asset, b, r, rd::test::mesh_id(rig.c_str()), rd::test::mesh_id("pelvis"), engine.c_str());
         const std::vector<u8> a = s.file(mine);
         LogCapture log;
         const bool swapped = !s.r->render_compile_mesh_clip(asset, b, r, rd::test::mesh_id("pelvis"),
                                                             rd::test::mesh_id(rig.c_str()), mine.c_str());
         return built && asked == "skeleton pelvis clip walk 5 20" && !a.empty() && a == s.file(engine) && swapped;
       }},
      {"render_compile_mesh_node_anim",
       [](Meshes& s) {
         const std::string out = s.bridge.temp.at("take.anim");
         const bool built = s.r->render_compile_mesh_node_anim("scene.fbx", "wave", out.c_str());
         return built && Meshes::asked() == "scene.fbx | wave | " + out &&
                !s.r->render_compile_mesh_node_anim("scene.fbx", nullptr, out.c_str());
       }},
  };
  check_rows(s, "render", rows);
}

void _vorn_test_register_plugin_forward_render2() {
  using vorn::test::register_test;
  register_test("plugin.tables", "forward: render pixel formats, alignment and projections against the engine's own",
                format_rows);
  register_test("plugin.tables", "forward: render vertex bundles against the engine's own", vertices_rows);
  register_test("plugin.tables", "forward: render sets and frusta against the engine's own", set_rows);
  register_test("plugin.tables", "forward: render device and input buffers against the engine's own", buffer_rows);
  register_test("plugin.tables", "forward: render states, samplers, vertex formats, dispatch, paths, passes", registry_rows);
  register_test("plugin.tables", "forward: render views and submission against the engine's own", view_rows);
  register_test("plugin.tables", "forward: render view metrics against the engine's own", metrics_rows);
  register_test("plugin.tables", "forward: computes, image inputs, input blocks, file atlases, reloads, styles, fonts",
                object_rows);
  register_test("plugin.tables", "forward: render mesh compiles through a stand-in importer", mesh_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_forward_render2);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_render2_test
