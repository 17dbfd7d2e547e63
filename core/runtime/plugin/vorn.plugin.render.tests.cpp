// Suite "plugin.tables", the render tables: the test plugin makes an image and reads it back,
// builds a geometry and a material of the geometry fixture's basis into a render set, queries
// the set's box tree and draws it through a path and a view on the recording device; the
// tables' edge cases (pixel formats, touching bounds, empty input lists, metrics, material
// inputs, clip durations); checked buffer and image ranges; dead views and unknown resources;
// and a plugin's pose-node kind, called with its own user until the plugin is unloaded.

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.render.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::render_tables_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::Project;
using render::backend::CommandKind;
using vorn::test::LogCapture;

template <typename T>
const T* table(u32 id) {
  return (const T*)api_request(id, 0);
}

template <typename Fn>
Fn symbol(u32 plugin, const char* name) {
  const PluginRecord* r = find(plugin);
  return r ? (Fn)dlsym(r->handle, name) : nullptr;
}

// The geometry fixture's bases on a ready recording renderer, with a plugin host of its own.
struct RenderScene {
  render::test::GeoFixture geo;
  ScopedHost host;
  Project project;
  const vnRenderTable* r = table<vnRenderTable>(VN_RENDER_ID);
  const vnRenderGeometryTable* ge = table<vnRenderGeometryTable>(VN_RENDER_GEOMETRY_ID);
  const vnRenderImageTable* im = table<vnRenderImageTable>(VN_RENDER_IMAGE_ID);
  const vnRenderMaterialTable* ma = table<vnRenderMaterialTable>(VN_RENDER_MATERIAL_ID);
  RenderScene() {
    render::ready(geo.f.r);
    strings::add("screen");
  }
  u32 load_plugin(const char* name) {
    const u32 id = core::id32(name);
    load(project.copy("libvorn_test_plugin.so", (std::string("lib") + name + ".so").c_str()).c_str(), id, id);
    return id;
  }
  u32 draws() {
    u32 n = 0;
    for (CommandKind k : geo.f.device.kinds()) n += k == CommandKind::draw;
    return n;
  }
};

void render_through_plugin() {
  RenderScene s;
  const u32 id = s.load_plugin("plugin.render");
  auto run = symbol<void (*)(u32, u32, u32, const u8*, int*, u32*)>(id, "vorn_test_plugin_render");
  const u8 pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6};
  int out[13];
  u32 made[6] = {};
  for (int& o : out) o = -9;
  s.geo.f.device.clear_calls();
  if (run)
    run(render::test::geo_id("test: basis/geo_plain"), s.geo.layer_main, core::id32("screen"), pixels, out, made);
  EXPECT("the plugin ran", run != nullptr);
  EXPECT("the image's description reads back: 2 x 2 rgba8", out[0] == 2 && out[1] == 2 && out[2] == 1);
  EXPECT("its bytes read back as a malloc copy of the pixels", out[3] == 16 && out[4] == 1);
  EXPECT("the geometry and its material are live, the set made from a list holds it",
         render::geometry::valid(made[2]) && render::material::valid(made[1]) &&
             render::geometry::get_material(made[2]) == made[1] && render::set_get_count_all(made[3]) == 1);
  EXPECT("a box over the geometry finds it (4-byte handles)", out[5] == 1 && out[6] == 1);
  EXPECT("the ray down -z hits its box at distance 4", out[7] == 1 && out[8] == 1 && std::abs(out[9] - 4000) <= 2);
  EXPECT("ray_all appends one 100-byte hit", out[10] == 1 && out[11] == 1);
  EXPECT("the submission through the path and the view recorded the geometry's draw", s.draws() == 1 && out[12] == 1);

  // A destroyed view and an unknown resource change nothing and do not abort.
  render::destroy_render_view(made[5]);
  s.geo.f.device.clear_calls();
  s.r->render_define_resource(core::id32("test.kept"), 7);
  {
    LogCapture log;
    s.r->render_submit_view(made[3], made[4], made[5]);
    s.r->render_submit_now_view(made[3], made[4], made[5], 1);
    s.r->render_undefine_resource(core::id32("test.never defined"));
    EXPECT("both submissions are refused with a line, nothing recorded",
           log.has("submit_view: view") && log.has("submit_now_view: view") && s.draws() == 0 &&
               s.geo.f.r->_frame_queue->buffers.count == 0);
    EXPECT("the unknown resource is refused with a line, the others stay",
           log.has("not defined: nothing done") && s.r->render_resource_get_image(core::id32("test.kept")) == 7);
  }
  s.r->render_undefine_resource(core::id32("test.kept"));
  EXPECT("a defined resource still undefines", s.r->render_resource_get_image(core::id32("test.kept")) == 0);

  s.r->render_destroy_set(made[3]);
  s.r->render_destroy_path(made[4]);
  s.ge->render_geometry_destroy(made[2]);
  s.ma->render_material_destroy(made[1]);
  s.im->render_image_destroy(made[0]);
}

// Edge cases of the tables' conversions, called the way a plugin calls them.
void render_edges() {
  RenderScene s;
  const vnRenderTable* r = s.r;
  struct Format {
    u32 format;
    bool depth;
  };
  bool channels = r->render_pixel_format_channels(0) == 0 && r->render_pixel_format_bytes(0) == 0 &&
                  r->render_pixel_format_channels(57) == 0 && r->render_pixel_format_bytes(57) == 0 &&
                  r->render_pixel_format_channels(~0u) == 0 && r->render_pixel_format_bytes(1) == 4 &&
                  r->render_pixel_format_channels(56) == 2;
  EXPECT("channels and bytes are 0 for format 0 and above 56", channels);
  const Format formats[] = {{16, false}, {17, true}, {18, true}, {19, false}, {20, true}, {21, true}, {22, false}, {0, false}};
  bool depth = true;
  for (const Format& f : formats) depth = depth && r->render_pixel_format_is_depth(f.format) == f.depth;
  EXPECT("is_depth: 17, 18, 20 and 21, not stencil-only 19", depth);

  const vnBounds a{{0, 0, 0}, {1, 1, 1}}, touching{{2, 0, 0}, {1, 1, 1}}, apart{{2.01f, 0, 0}, {1, 1, 1}};
  EXPECT("touching bounds overlap, bounds apart do not, a null one never",
         r->render_bounds_overlap(&a, &touching) && !r->render_bounds_overlap(&a, &apart) &&
             !r->render_bounds_overlap(&a, nullptr));

  vnRange empty{nullptr, 0, 0, 4};
  const vnHandle32 none = r->render_create_set_from(&empty);
  EXPECT("an empty input list makes an empty set", r->render_valid_set(none) && r->render_set_get_total_count(none) == 0);
  r->render_destroy_set(none);
  u32 two[2] = {1, 2};
  vnRange wide{two, 1, 0, 8};
  {
    LogCapture log;
    EXPECT("an input list of another element size is refused with a line",
           r->render_create_set_from(&wide) == 0 && log.has("input element_size 8 where 4 is expected"));
  }

  vnRenderViewData view{};
  for (int i = 0; i < 4; ++i) view.projection.m[i * 5] = 2.0f, view.view.m[i * 5] = 1.0f;
  view.view.m[12] = 3.0f;
  const vnFloat4x4 pv = r->render_view_projection(&view);
  EXPECT("view_projection is projection x view", pv.m[0] == 2.0f && pv.m[12] == 6.0f && pv.m[15] == 2.0f);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT("a metrics key is set unless its first float is minus infinity",
         !r->render_metrics_key_is_set({-inf, 0, 0, 0}) && r->render_metrics_key_is_set({inf, 0, 0, 0}) &&
             r->render_metrics_key_is_set({nan, 0, 0, 0}));

  // Metrics: a clone has no record of its own.
  const vnHandle32 g = s.ge->render_geometry_create(3, s.geo.plain, 3);
  const vnHandle32 copy = s.ge->render_geometry_clone(g);
  const vnHandle32 v = r->render_create_render_view(&view);
  const vnViewMetric m = s.ge->render_geometry_get_metric_for(copy, v);
  const u8 zero[12] = {};
  EXPECT("get_metric_for without a metrics record is 12 zero bytes",
         sizeof m == 12 && s.ge->render_geometry_get_metrics(copy) == 0 && memcmp(&m, zero, sizeof m) == 0);
  vnRange corners{nullptr, 0, 0, 12};
  s.ge->render_geometry_get_world_obb(g, &corners);
  EXPECT("the world box appends 8 corners of 12 bytes", corners.count == 8);
  free(corners.data);
  bool hit = true;
  const float distance = s.ge->render_geometry_obb_intersect_ray(g, {0, 0, 5}, {0, 0, -1}, &hit);
  EXPECT("a geometry without a box is missed: distance 0, hit false", !hit && distance == 0.0f);
  r->render_destroy_render_view(v);
  s.ge->render_geometry_destroy(copy);
  s.ge->render_geometry_destroy(g);

  const vnHandle32 mat = s.ma->render_material_create(render::test::geo_id("test: basis/geo_plain"));
  EXPECT("find_input of an unknown name is null with element size 0",
         s.ma->render_material_valid(mat) && s.ma->render_material_find_input(mat, core::id32("no such input")) == nullptr &&
             s.ma->render_material_get_input_element_size(mat, core::id32("no such input")) == 0);
  vnRange inputs{nullptr, 0, 0, 4};
  s.ma->render_material_get_input_list(mat, &inputs);
  const vnID32 first = inputs.count ? ((const vnID32*)inputs.data)[0] : 0;
  EXPECT("a listed input is found, with the engine's element size",
         first && s.ma->render_material_find_input(mat, first) != nullptr &&
             s.ma->render_material_get_input_element_size(mat, first) ==
                 render::material::find_input(mat, first)->element_size);
  free(inputs.data);
  s.ma->render_material_destroy(mat);

  // A clip whose stored duration is not a double: the float widened.
  skeletal::RawAnimation raw;
  raw.duration = 2.1f;
  raw.name = "walk";
  raw.tracks.resize(1);
  raw.tracks[0].translations = {{0.0f, {0, 0, 0}}};
  skeletal::Animation anim(vn::default_allocator());
  skeletal::build_animation(raw, anim);
  vn::Array<u8> bytes(vn::default_allocator());
  skeletal::write_animation(anim, bytes, skeletal::ByteOrder::little);
  const render::Clip clip = render::clip_add_from_archive(bytes.items, bytes.count, 0);
  const vnRenderClipTable* clips = table<vnRenderClipTable>(VN_RENDER_CLIP_ID);
  EXPECT("get_duration is the stored float widened to double",
         clips->render_clip_valid(clip) && clips->render_clip_get_duration(clip) == (double)2.1f &&
             clips->render_clip_get_duration(clip) != 2.1);
  clips->render_clip_destroy(clip);
  EXPECT("a destroyed clip reads 0", !clips->render_clip_valid(clip) && clips->render_clip_get_duration(clip) == 0.0);
}

// Byte ranges of buffers and images are checked before the device sees them.
void render_ranges() {
  RenderScene s;
  const vnRenderTable* r = s.r;
  const u8 data[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  u8 back[32] = {};
  const vnHandle32 vb = r->render_create_vertex_buffer(data, 16);
  const vnHandle32 ib = r->render_create_index_buffer(data, 16);
  r->render_vertex_buffer_get_data(vb, back, 16, 0);
  EXPECT("a fitting read gives the buffer's bytes", memcmp(back, data, 16) == 0);
  // Sizes past the int range (2^31 bytes) are refused before a byte is read; a null replacement writes nothing.
  vnHandle32 huge_vb = 1, huge_ib = 1;
  const i32 huge = vorn::test::count_problem_lines("is more than a buffer holds", [&] {
    huge_vb = r->render_create_vertex_buffer(data, 0x80000000u);
    huge_ib = r->render_create_index_buffer(data, 0x80000000u);
    r->render_vertex_buffer_replace(vb, data, 0x80000000u);
    r->render_index_buffer_replace(ib, data, 0xffffffffu);
  });
  r->render_vertex_buffer_replace(vb, nullptr, 8);
  r->render_index_buffer_replace(ib, nullptr, 8);
  u8 kept[16] = {};
  r->render_vertex_buffer_get_data(vb, kept, 16, 0);
  EXPECT("buffers of 2^31 bytes or more are refused with a line each; null data replaces nothing",
         huge == 4 && huge_vb == 0 && huge_ib == 0 && memcmp(kept, data, 16) == 0 && r->render_vertex_buffer_get_size(vb) == 16 &&
             r->render_index_buffer_get_size(ib) == 16);
  struct Range {
    const char* what;
    u32 size;
    int offset;
    bool fits;
  };
  const Range ranges[] = {
      {"the whole buffer", 16, 0, true},     {"the last byte", 1, 15, true},
      {"one byte past the end", 2, 15, false}, {"a negative offset", 4, -1, false},
      {"a size above 2 GiB", 0x80000000u, 0, false}, {"an offset that wraps 32 bits", 0xfffffff0u, 0x20, false},
  };
  for (const Range& g : ranges) {
    LogCapture log;
    s.geo.f.device.clear_calls();
    r->render_vertex_buffer_update(vb, data, g.size, 0, g.offset);
    r->render_index_buffer_update(ib, data, g.size, 0, g.offset);
    r->render_vertex_buffer_get_data(vb, back, g.size > 32 ? 32 : g.size, g.offset);
    r->render_index_buffer_get_data(ib, back, g.size > 32 ? 32 : g.size, g.offset);
    const bool refused = log.has("do not fit resource");
    EXPECT(std::string("vertex and index ranges: ") + g.what, refused == !g.fits);
  }
  {
    LogCapture log;
    r->render_vertex_buffer_get_data(0x7777, back, 1, 0);
    EXPECT("a dead buffer holds nothing: every range is refused", log.has("do not fit resource"));
  }
  // A fitting update writes the plugin's bytes from its source offset, and only those.
  u8 vertices[16], indices[16], want_v[16], want_i[16];
  r->render_vertex_buffer_get_data(vb, want_v, 16, 0);
  r->render_index_buffer_get_data(ib, want_i, 16, 0);
  const u8 fresh[8] = {90, 91, 92, 93, 94, 95, 96, 97};
  r->render_vertex_buffer_update(vb, fresh, 4, 2, 4);
  r->render_index_buffer_update(ib, fresh, 4, 0, 8);
  memcpy(want_v + 4, fresh + 2, 4);
  memcpy(want_i + 8, fresh, 4);
  r->render_vertex_buffer_get_data(vb, vertices, 16, 0);
  r->render_index_buffer_get_data(ib, indices, 16, 0);
  EXPECT("a fitting vertex and index update reads back, from offset 2 and from offset 0",
         memcmp(vertices, want_v, 16) == 0 && memcmp(indices, want_i, 16) == 0);
  r->render_destroy_vertex_buffer(vb);
  r->render_destroy_index_buffer(ib);

  // Image uploads: the region must lie in the level's slice.
  const u8 pixels[64] = {};
  const vnHandle32 image = s.im->render_image_create_from_data(pixels, 64, 4, 4, 1, 0);
  struct Upload {
    const char* what;
    int level, slice, x, y, w, h;
    bool fits;
  };
  const Upload uploads[] = {
      {"the whole level", 0, 0, 0, 0, 4, 4, true},    {"a corner", 0, 0, 2, 2, 2, 2, true},
      {"past the right edge", 0, 0, 3, 0, 2, 1, false}, {"a negative x", 0, 0, -1, 0, 1, 1, false},
      {"a missing level", 1, 0, 0, 0, 1, 1, false},     {"a missing slice", 0, 1, 0, 0, 1, 1, false},
      {"a width that wraps", 0, 0, 1, 0, 0x7fffffff, 1, false},
  };
  for (const Upload& u : uploads)
    EXPECT(std::string("image_replace: ") + u.what,
           s.im->render_image_replace(image, u.level, u.slice, u.x, u.y, u.w, u.h, pixels, 64) == u.fits);

  int size = -1;
  void* copy = s.im->render_image_get_bytes(image, &size, 0);
  EXPECT("get_bytes answers a copy of level 0 that the plugin frees with free", copy && size == 64);
  free(copy);
  size = 5;
  EXPECT("a dead image answers null and size 0", !s.im->render_image_get_bytes(0x1234, &size, 0) && size == 0);
  float w = 0, h = 0;
  s.im->render_image_get_size(image, &w, &h);
  EXPECT("get_size and the getters read the description",
         w == 4 && h == 4 && s.im->render_image_get_width(image) == 4 && s.im->render_image_get_pixel_format(image) == 1 &&
             s.im->render_image_get_mipmap_levels(image) == 1 && s.im->render_image_get_array_length(image) == 1);
  s.im->render_image_destroy(image);
}

// A 4-byte output range that already holds one item (the lists append behind it).
struct Held {
  vnRange range{nullptr, 0, 0, 4};
  explicit Held(u64 element_size = 4, bool one = false) {
    range.element_size = element_size;
    if (one) {
      range.data = calloc(8, element_size);
      range.count = 1;
      range.capacity = 8;
    }
  }
  ~Held() { free(range.data); }
  template <typename T>
  const T& at(u64 i) const {
    return ((const T*)range.data)[i];
  }
};

// The output lists of the set, tree, frustum, geometry, pass and mesh entries, each with its
// element size, on a `full` set of one unit quad and a hidden box.
void render_lists() {
  RenderScene s;
  const vnRenderTable* r = s.r;
  const render::Material quad_mat = render::test::pos4_material(s.geo);
  const vnHandle32 vb = r->render_create_vertex_buffer(render::test::kUnitQuad, sizeof render::test::kUnitQuad);
  const vnHandle32 bundle = r->render_vertices_create(0);
  r->render_vertices_set_buffer(bundle, 0, vb, false);
  const vnHandle32 quad = s.ge->render_geometry_create(3, quad_mat, 6);
  s.ge->render_geometry_set_vertices(quad, bundle, true);
  s.ge->render_geometry_set_aabb(quad, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0});
  vnFloat4x4 world{};
  for (int i = 0; i < 4; ++i) world.m[i * 5] = 1.0f;
  world.m[14] = -5.0f;
  s.ge->render_geometry_set_world(quad, world);
  const vnHandle32 box = s.ge->render_geometry_create(3, s.geo.plain, 3);
  s.ge->render_geometry_set_aabb(box, {0, 0, 0}, {1, 1, 1});
  world.m[12] = 4.0f;
  s.ge->render_geometry_set_world(box, world);
  const vnHandle32 set = r->render_create_set();
  r->render_set_add(set, quad);
  r->render_set_add(set, box);
  r->render_set_geo_visible(set, box, false);

  Held shown(4, true), hidden, all;
  r->render_set_get_geometry(set, &shown.range);
  r->render_set_get_hidden_geometry(set, &hidden.range);
  r->render_set_get_all_geometry(set, &all.range);
  EXPECT("set lists append behind what the range holds: shown, hidden, all",
         shown.range.count == 2 && shown.at<u32>(0) == 0 && shown.at<u32>(1) == quad && hidden.range.count == 1 &&
             hidden.at<u32>(0) == box && all.range.count == 2);
  {
    LogCapture log;
    Held wide(8);
    r->render_set_get_geometry(set, &wide.range);
    EXPECT("an output range of another element size gets nothing and one line",
           wide.range.count == 0 && log.has("render_set_get_geometry: element_size 8 where 4 is expected"));
  }

  r->render_set_bvh_set_type(set, 1);
  r->render_set_bvh_force_sync(set);
  Held nodes(sizeof(vnBvhNode)), indices, transforms(sizeof(vnBvhInstance)), geometries, blas_nodes(sizeof(vnBvhNode)),
      blas_indices, triangles(sizeof(vnBvhTriangle));
  const u32 n_nodes = r->render_set_bvh_get_nodes(set, &nodes.range);
  const u32 n_indices = r->render_set_bvh_get_indices(set, &indices.range);
  const u32 n_instances = r->render_set_bvh_get_transforms(set, &transforms.range);
  r->render_set_bvh_get_geometries(set, &geometries.range);
  const u32 n_blas = r->render_set_bvh_get_counter(set);
  r->render_set_bvh_geo_get_nodes(set, 0, &blas_nodes.range);
  r->render_set_bvh_geo_get_indices(set, 0, &blas_indices.range);
  const u32 n_triangles = r->render_set_bvh_geo_get_triangles(set, 0, &triangles.range);
  EXPECT("the tree's nodes, indices and instances come out at their sizes, as many as answered",
         n_nodes >= 1 && nodes.range.count == n_nodes && n_indices >= 1 && indices.range.count == n_indices &&
             n_instances >= 1 && transforms.range.count == n_instances && geometries.range.count == n_instances);
  bool quad_instance = false;
  for (u64 i = 0; i < geometries.range.count; ++i) quad_instance = quad_instance || geometries.at<u32>(i) == quad;
  EXPECT("the quad's triangle tree: two triangles of 36 bytes with its corners",
         quad_instance && n_blas >= 1 && blas_nodes.range.count >= 1 && blas_indices.range.count == 2 &&
             n_triangles == 2 && triangles.range.count == 2 && r->render_set_bvh_geo_triangle_count(set, quad) == 2);

  const vnFloat4x4 projection = r->render_make_perspective(60.0f, 1.0f, 0.1f, 100.0f);
  Held near_quad(sizeof(vnNearestVertex));
  const u32 n_near = r->render_set_get_nearest_vertices_screen(set, projection, {50, 50}, {100, 100}, 100.0f, 0,
                                                               &near_quad.range);
  EXPECT("nearest vertices: 32-byte records of the quad, as many as answered",
         n_near >= 1 && near_quad.range.count == n_near && near_quad.at<vnNearestVertex>(0).geometry == quad);
  Held hits(sizeof(vnSetRayHit));
  const u32 n_hits = r->render_set_bvh_ray_all(set, {0.5f, 0.5f, 0}, {0, 0, -1}, 100.0f, &hits.range, true);
  EXPECT("ray_all appends 100-byte hits", n_hits >= 1 && hits.range.count == n_hits &&
                                              hits.at<vnSetRayHit>(0).geometry == quad &&
                                              hits.at<vnSetRayHit>(0).triangle >= 0);

  const vnHandle32 frustum = r->render_frustum_create();
  r->render_frustum_set_matrix(frustum, projection);
  const vnFrustumPlanes planes = r->render_frustum_get(frustum), direct = r->render_frustum_from_matrix(projection);
  Held in_view, culled;
  r->render_set_bvh_query_frustum(set, frustum, &in_view.range);
  const u32 n_visible = r->render_frustum_cull_set(frustum, set, &culled.range);
  EXPECT("a frustum's planes are the matrix's; its queries list handles",
         memcmp(&planes, &direct, sizeof planes) == 0 && in_view.range.count >= 1 && culled.range.count == 1 &&
             culled.at<u32>(0) == quad && n_visible == 1);
  r->render_frustum_destroy(frustum);

  Held buffers, slots;
  s.ge->render_geometry_get_vertex_buffers(quad, &buffers.range);
  s.ge->render_geometry_get_vertex_slots(quad, &slots.range);
  EXPECT("a geometry's vertex buffers and their slots", buffers.range.count == 1 && buffers.at<u32>(0) == vb &&
                                                            slots.range.count == 1 && slots.at<i32>(0) == 0);

  auto* desc = (vnRenderStateDesc*)calloc(1, sizeof(vnRenderStateDesc));
  desc->id = render::test::geo_id("test: basis/geo_plain");
  Held passes(sizeof(vnPassDesc));
  const u32 n_passes = r->render_state_pass_usages(desc, &passes.range);
  EXPECT("pass usages: the swap-chain passes first, 68 bytes each",
         n_passes >= 2 && passes.range.count == n_passes && passes.at<vnPassDesc>(0).primary == 1);
  free(desc);

  vorn::test::TempDir temp;
  const std::string missing = temp.path + "/missing.gltf";
  Held roots, clips, takes, materials;
  {
    LogCapture log;
    const bool any = r->render_get_mesh_skeleton_roots(missing.c_str(), &roots.range) ||
                     r->render_get_mesh_clip_list(missing.c_str(), &clips.range) ||
                     r->render_get_mesh_node_anim_list(missing.c_str(), &takes.range) ||
                     r->render_get_mesh_materials(missing.c_str(), &materials.range);
    EXPECT("the mesh lists of a missing source answer false and append nothing",
           !any && roots.range.count + clips.range.count + takes.range.count + materials.range.count == 0);
  }

  for (const char* name : {"two_mats.gltf", "two_mats.fbx"}) {
    const std::string path = script::project_testing::engine_module_folder() + "/assets/mesh_content/fixtures/" + name;
    std::vector<render::MeshMaterialDesc> found;
    if (!render::get_mesh_materials(path.c_str(), found)) {
      VORN_SKIP("plugin.tables", "the mesh materials of a source", (std::string("the fixture ") + name + " does not load here").c_str());
      continue;
    }
    Held names;
    const bool listed = r->render_get_mesh_materials(path.c_str(), &names.range);
    bool same = listed && names.range.count == found.size() && found.size() == 2;
    for (size_t i = 0; same && i < found.size(); ++i) same = names.at<u32>(i) == strings::add(found[i].name.c_str());
    EXPECT((std::string("the materials of ") + name + ": the source's names as ids, in its order").c_str(),
           same && names.at<u32>(0) == strings::add("left") && names.at<u32>(1) == strings::add("right"));
  }

  r->render_destroy_set(set);
  s.ge->render_geometry_destroy(quad);
  s.ge->render_geometry_destroy(box);
  r->render_destroy_vertex_buffer(vb);
  render::material::destroy(quad_mat);
}

// Input buffer writes through the table: a whole write (row ~0) fills every row, a row write
// one stride; a row past the count and sizes past the room are refused before the device. Paths
// take a layer of each kind, and only a render layer takes a render layer's description.
void render_inputs_and_layers() {
  RenderScene s;
  const vnRenderTable* r = s.r;
  const vnHandle32 b = r->render_create_input_buffer_for(render::test::kGeoLib, render::test::geo_id("Surface"),
                                                         render::test::geo_id("surface"), 3);
  const auto* store = s.geo.f.device.input_store(b);
  EXPECT("an input buffer of three float4 rows", store && render::input_buffer_stride(b) == 16 &&
                                                     render::input_buffer_count(b) == 3 && store->ring.source.count == 48);
  if (!store || store->ring.source.count != 48) return r->render_destroy_input_buffer(b);
  auto row_of = [&](int row) {
    float v[4];
    memcpy(v, store->ring.source.items + 16 * row, 16);
    return std::vector<float>(v, v + 4);
  };
  float whole[12];
  for (int i = 0; i < 12; ++i) whole[i] = (float)(i + 1);
  r->render_input_buffer_set_data(b, whole, (int)sizeof whole, ~0u);
  EXPECT("a whole write fills the three rows",
         row_of(0) == std::vector<float>({1, 2, 3, 4}) && row_of(2) == std::vector<float>({9, 10, 11, 12}));
  const float one[8] = {50, 51, 52, 53, 60, 61, 62, 63};
  r->render_input_buffer_set_data(b, one, 16, 1);
  EXPECT("a row write changes that row only", row_of(1) == std::vector<float>({50, 51, 52, 53}) &&
                                                  row_of(0) == std::vector<float>({1, 2, 3, 4}) &&
                                                  row_of(2) == std::vector<float>({9, 10, 11, 12}));
  struct Refused {
    const char* what;
    int size;
    u32 row;
    bool line;
  };
  const Refused refused[] = {
      {"a row past the count", 16, 3, false},
      {"a row write of two strides", 32, 0, true},
      {"a whole write of four rows", 64, ~0u, true},
  };
  for (const Refused& c : refused) {
    LogCapture log;
    r->render_input_buffer_set_data(b, one, c.size, c.row);
    EXPECT(std::string("input buffer writes refused: ") + c.what,
           row_of(0) == std::vector<float>({1, 2, 3, 4}) && row_of(1) == std::vector<float>({50, 51, 52, 53}) &&
               row_of(2) == std::vector<float>({9, 10, 11, 12}) && log.has("do not fit resource") == c.line);
  }
  r->render_destroy_input_buffer(b);

  const vnHandle32 path = r->render_create_path();
  const vnID32 drawn = core::id32("test.layer.render"), passed = core::id32("test.layer.pass"),
               computed = core::id32("test.layer.compute");
  vnRenderLayerDesc render_layer{};
  vnPassLayerDesc pass_layer{};
  auto* compute_layer = (vnComputeLayerDesc*)calloc(1, sizeof(vnComputeLayerDesc));
  r->render_path_add_render_layer(path, drawn, &render_layer, nullptr, nullptr);
  r->render_path_add_pass_layer(path, passed, &pass_layer);
  r->render_path_add_compute_layer(path, computed, compute_layer);
  free(compute_layer);
  EXPECT("a path takes a render, a pass and a compute layer", r->render_path_remove(path, core::id32("nobody")) == 3);
  {
    LogCapture log;
    EXPECT("a render layer's description updates the render layer, not the compute one",
           r->render_path_update(path, drawn, &render_layer) && !r->render_path_update(path, computed, &render_layer) &&
               log.has("is a ") && log.has("not a render layer"));
  }
  EXPECT("removing the compute layer leaves two", r->render_path_remove(path, computed) == 2);
  r->render_destroy_path(path);

  // A state description's named passes: only those after the two swap-chain passes.
  vnPassDesc named{};
  named.valid = 1;
  named.colors[0] = {1, 1};
  const vnID32 pass = core::id32("test.pass.named");
  r->render_define_pass(pass, &named);
  auto* desc = (vnRenderStateDesc*)calloc(1, sizeof(vnRenderStateDesc));
  desc->id = render::test::geo_id("test: basis/geo_plain");
  desc->pass_usage_count = 1;
  desc->pass_usage[0] = pass;
  Held passes(sizeof(vnPassDesc));
  const u32 n_passes = r->render_state_pass_usages(desc, &passes.range);
  EXPECT("pass usages of a description naming one pass: the swap-chain passes and that pass",
         n_passes == 3 && passes.range.count == 3 && passes.at<vnPassDesc>(2).name == pass &&
             passes.at<vnPassDesc>(2).primary == 0);
  free(desc);
  r->render_undefine_pass(pass);
}

// The object tables' answers for what is not there (no description, no bytes, a dead
// material, an atlas without rects, an index past the int range) and the calls that only reach
// the device or the log: mipmaps, and a material input's debug line.
void render_object_answers() {
  RenderScene s;
  const vnRenderAtlasTable* at = table<vnRenderAtlasTable>(VN_RENDER_ATLAS_ID);
  EXPECT("no description and no bytes make no image",
         s.im->render_image_create(nullptr) == 0 && s.im->render_image_load(nullptr, 8, 0) == 0);

  const vnHandle32 atlas = at->render_atlas_create({64, 64}, 0);
  EXPECT("an atlas without rects counts 0 and names none",
         at->render_atlas_valid(atlas) && at->render_atlas_rect_count(atlas) == 0 && at->render_atlas_rect_id_at(atlas, 0) == 0);
  const vnID32 rect = core::id32("test.rect");
  at->render_atlas_rect_add(atlas, rect, {0, 0, 8, 8}, {0, 0, 8, 8}, false);
  EXPECT("one rect: counted, named at 0, none at an index past the int range",
         at->render_atlas_rect_count(atlas) == 1 && at->render_atlas_rect_id_at(atlas, 0) == rect &&
             at->render_atlas_rect_id_at(atlas, 0x80000000u) == 0 && at->render_atlas_rect_id_at(atlas, ~0u) == 0);
  at->render_atlas_destroy(atlas);

  const u8 pixels[64] = {};
  const vnHandle32 image = s.im->render_image_create_from_data(pixels, 64, 4, 4, 1, 0);
  s.geo.f.device.mipmaps_generated.clear();
  s.im->render_image_generate_mipmaps(image);
  s.im->render_image_generate_mipmaps(0x1234);
  EXPECT("generate_mipmaps reaches the device for a live image only",
         s.geo.f.device.mipmaps_generated == std::vector<render::Image>({image}));
  s.im->render_image_destroy(image);

  const vnID32 basis = render::test::geo_id("test: basis/geo_plain");
  const vnHandle32 mat = s.ma->render_material_create(basis);
  EXPECT("a material's basis; a dead material has none",
         s.ma->render_material_get_basis(mat) == render::material::basis_of(mat) && s.ma->render_material_get_basis(mat) != 0 &&
             s.ma->render_material_get_basis(0x4321) == 0);
  vnRange inputs{nullptr, 0, 0, 4};
  s.ma->render_material_get_input_list(mat, &inputs);
  const vnID32 first = inputs.count ? ((const vnID32*)inputs.data)[0] : 0;
  free(inputs.data);
  const vnMaterialInput* input = s.ma->render_material_find_input(mat, first);
  {
    LogCapture log(spdlog::level::debug);
    s.ma->render_material_log_inputs("plugin.inputs", input);
    EXPECT("log_inputs writes the input's debug line",
           input && log.has(std::string("material / input / plugin.inputs / `") + strings::get(first) + "`"));
  }

  // Each argument a plugin can get wrong, alone.
  const u8 four[128] = {7};
  const vnHandle32 made = s.im->render_image_create_from_data(four, 128, 8, 4, 1, 0);
  EXPECT("create_from_data refuses null pixels, no bytes, no width and no height, each alone; load refuses no size",
         made && s.im->render_image_create_from_data(nullptr, 64, 4, 4, 1, 0) == 0 &&
             s.im->render_image_create_from_data(four, 0, 4, 4, 1, 0) == 0 && s.im->render_image_create_from_data(four, 64, 0, 4, 1, 0) == 0 &&
             s.im->render_image_create_from_data(four, 64, 4, 0, 1, 0) == 0 && s.im->render_image_load(four, 0, 0) == 0);
  i32 lines = vorn::test::count_problem_lines("", [&] {
    EXPECT("replace without bytes is refused", !s.im->render_image_replace(made, 0, 0, 0, 0, 8, 4, four, 0));
  });
  void* unsized = s.im->render_image_get_bytes(made, nullptr, 0);
  int size = 3;
  void* below = s.im->render_image_get_bytes(made, &size, -1);
  EXPECT("get_bytes without a size pointer still copies; layer -1 answers null and size 0",
         unsized && ((const u8*)unsized)[0] == 7 && !below && size == 0 && lines >= 0);
  free(unsized);
  float w = -1, h = -1;
  s.im->render_image_get_size(made, nullptr, &h);
  s.im->render_image_get_size(made, &w, nullptr);
  EXPECT("get_size fills the one pointer it is given: width 8, height 4", w == 8 && h == 4);
  s.im->render_image_destroy(made);

  const vnHandle32 box = s.ge->render_geometry_create(3, s.geo.plain, 3);
  EXPECT("obb_intersect_ray without a hit pointer answers the distance", s.ge->render_geometry_obb_intersect_ray(box, {0, 0, 5}, {0, 0, -1}, nullptr) == 0.0f);
  s.ge->render_geometry_destroy(box);

  const vnHandle32 other = s.ma->render_material_create(basis);
  s.ma->render_material_destroy(other);
  s.ma->render_material_destroy(other);
  const vnID32 image_input = render::test::geo_id("albedo");
  const u16 narrow[1] = {1};
  const vnRange narrow_images{(void*)narrow, 1, 1, sizeof narrow[0]};
  const vnHandle32 third = s.ma->render_material_create(basis);
  const i32 refused = vorn::test::count_problem_lines("render_material_set_input_images",
                                                      [&] { s.ma->render_material_set_input_images(third, image_input, &narrow_images); });
  const render::MaterialInput* held = render::material::find_input(third, first);
  std::vector<u8> known(held ? held->element_size : 0, 0x5a);
  if (held) render::material::set_input(third, first, known.data(), (i32)known.size(), false);
  s.ma->render_material_set_input(third, first, nullptr, (int)known.size(), true);
  s.ma->render_material_input_write(nullptr, known.data());
  const bool kept = held && held->values && !known.empty() && memcmp(held->values, known.data(), known.size()) == 0;
  {
    LogCapture log(spdlog::level::debug);
    s.ma->render_material_log_inputs("plugin.none", nullptr);
    s.ma->render_material_log_inputs(nullptr, s.ma->render_material_find_input(third, first));
    EXPECT("log_inputs of no input writes nothing; of no name, the input's line under an empty name",
           !log.has("plugin.none") && log.has(std::string("material / input /  / `") + strings::get(first) + "`"));
  }
  EXPECT("a destroyed material: destroy again is harmless, no source id",
         !s.ma->render_material_valid(other) && s.ma->render_material_get_source_id(other) == 0);
  EXPECT("set_input_images refuses handles of another size with a line; set_input without data writes nothing",
         refused == 1 && kept);
  s.ma->render_material_destroy(third);
  s.ma->render_material_destroy(mat);
}

// A plugin's pose-node kind: called with its own user while loaded, never after unload.
void pose_kinds() {
  RenderScene s;
  const u32 id = s.load_plugin("plugin.pose");
  auto define = symbol<void (*)(u32, int*)>(id, "vorn_test_plugin_pose_kind");
  const u32 kind = core::id32("test: pose_node/plugin");
  int seen[2] = {0, 0};
  if (define) define(kind, seen);
  const vnRenderPoseNodeTable* nodes = table<vnRenderPoseNodeTable>(VN_RENDER_POSE_NODE_ID);
  const vnRenderPoseGraphTable* graphs = table<vnRenderPoseGraphTable>(VN_RENDER_POSE_GRAPH_ID);
  const vnHandle32 graph = graphs->render_pose_graph_create(0);
  const vnHandle32 node = nodes->render_pose_node_create(kind);
  graphs->render_pose_graph_node_add(graph, node);
  graphs->render_pose_graph_tick(graph, 0.5);
  graphs->render_pose_graph_tick(graph, 0.5);
  EXPECT("the kind is updated with the plugin's user, per tick",
         seen[0] == 2 && seen[1] == (int)node && graphs->render_pose_graph_get_time(graph) == 1.0);
  EXPECT("the kind is recorded as the plugin's registration", tracked_count(id) == 1 && plugin_pose_kind(kind));
  unload(id);
  graphs->render_pose_graph_tick(graph, 0.5);
  EXPECT("after unload the kind stays defined and its nodes never call the library",
         seen[0] == 2 && !plugin_pose_kind(kind) && nodes->render_pose_node_valid(node));
  {
    LogCapture log(spdlog::level::warn);
    nodes->render_pose_node_define(core::id32("test: pose_node/none"), nullptr, nullptr);
    EXPECT("a null update is accepted with one line", log.has("no function, it is registered and never called"));
  }
  graphs->render_pose_graph_destroy(graph);
}

void _vorn_test_register_plugin_render_tables() {
  using vorn::test::register_test;
  register_test("plugin.tables", "render: the plugin's image, geometry, set queries and draw", render_through_plugin);
  register_test("plugin.tables", "render: pixel formats, bounds, input lists, metrics, inputs, clips", render_edges);
  register_test("plugin.tables", "render: buffer and image ranges checked, read-backs freed by the plugin",
                render_ranges);
  register_test("plugin.tables", "render: set, tree, frustum, geometry, pass and mesh lists", render_lists);
  register_test("plugin.tables", "render: input buffer rows, path layers of each kind, named pass usages",
                render_inputs_and_layers);
  register_test("plugin.tables", "render objects: answers for what is not there, mipmaps and an input's log line",
                render_object_answers);
  register_test("plugin.tables", "render_pose_node: a plugin's kind until unload", pose_kinds);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_render_tables);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::render_tables_test
