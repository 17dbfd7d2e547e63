// "render.geometry": geometry records on the recording device: defaults and teardown, bounds
// carried into world space (the 45-degree case), world corners and the ray table, clones,
// materials with the compatibility warning (and the geometries waiting on a shared bundle),
// buffers and the device-handle refusals, indirect draws with their refusal texts, input
// buffers and layers, instancing keys and render sets, geometries following a redefinition of
// their basis, and the records of destroyed geometries serving the next ones.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.geometry");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

bool geo_near(float a, float b, float eps = 1e-4f) { return std::fabs(a - b) < eps; }

bool geo_bounds_near(const Bounds& b, glm::vec3 c, glm::vec3 r, float eps = 1e-4f) {
  for (int i = 0; i < 3; ++i)
    if (!geo_near(b.center[i], c[i], eps) || !geo_near(b.radius[i], r[i], eps)) return false;
  return true;
}

bool geo_indirect_equal(const GeometryIndirect& a, const GeometryIndirect& b) {
  return a.buffer == b.buffer && a.offset == b.offset && a.draw_count == b.draw_count && a.stride == b.stride &&
         a.count_buffer == b.count_buffer && a.count_offset == b.count_offset;
}

float4x4 geo_rotation_z(float degrees) {
  float a = degrees * 3.14159265358979f / 180.0f;
  float4x4 m = geo_identity();
  m.m[0][0] = std::cos(a);
  m.m[0][1] = std::sin(a);
  m.m[1][0] = -std::sin(a);
  m.m[1][1] = std::cos(a);
  return m;
}

// An affine world from its three axis columns and its translation.
float4x4 geo_columns(glm::vec3 x, glm::vec3 y, glm::vec3 z, glm::vec3 t) {
  float4x4 m = geo_identity();
  const glm::vec3 cols[4] = {x, y, z, t};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) m.m[c][r] = cols[c][r];
  return m;
}

float4x4 geo_scale(float s) {
  float4x4 m = geo_identity();
  for (int i = 0; i < 3; ++i) m.m[i][i] = s;
  return m;
}

void geometry_defaults_case() {
  GeoFixture fx;
  IndexBuffer ib = 0;
  u32 idx[3] = {0, 1, 2};
  fx.f.device.create_index_buffer(&ib, idx, sizeof idx);
  {
    // The pools grow once; the leak count starts after that.
    Geometry w1 = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    Geometry w2 = geometry::create_indexed(PrimitiveType::triangles, fx.plain, 3, 2, ib);
    RenderSet ws = 0;
    create_set(ws);
    set_add(ws, w1);
    geometry::destroy(w1);
    geometry::destroy(w2);
    destroy_set(ws);
  }
  RenderLeakWatch watch;
  const size_t live = watch.live->size();
  const u32 buffers = fx.f.device.live_vertex_buffers();
  Geometry g = geometry::create(PrimitiveType::lines, fx.plain, 6);
  const GeometryData* d = geometry::data(g);
  u32 stencil[2];
  geometry::get_stencil_references(g, stencil);
  EXPECT("a new geometry has the documented defaults",
         d && geometry::valid(g) && d->self == g && geometry::get_instance_count(g) == 1 &&
             geometry::get_primitive(g) == PrimitiveType::lines && geometry::get_vert_count(g) == 6 &&
             geometry::get_vert_start(g) == 0 && stencil[0] == 511 && stencil[1] == 511 &&
             geometry::get_scissor(g) == glm::vec4(0.0f) && geo_same_matrix(geometry::get_world(g), geo_identity()) &&
             geo_same_matrix(geometry::get_local(g), geo_identity()) && geometry::get_flags(g) == 0 &&
             geometry::get_instance_group(g) == 0 && geometry::get_indirect(g).buffer == 0 &&
             geometry::get_material(g) == fx.plain && geometry::get_basis(g) == fx.plain_basis);
  Vertices v = geometry::get_vertices(g);
  EXPECT("its own bundle is in the basis's layout, not indexed, and owned",
         vertices_valid(v) && vertices_get_layout(v) == kGeoFormat && vertices_get_index_type(v) == 0 &&
             d->vertices_owned);
  const u32 metrics = d->view_metrics[0];
  EXPECT("it has a view-metrics record in slot 0 and nothing in the others",
         view_metrics_valid(metrics) && d->view_metrics[1] == 0 && d->view_metrics[2] == 0 && d->view_metrics[3] == 0);

  Geometry gi = geometry::create_indexed(PrimitiveType::triangles, fx.plain, 3, 2, ib);
  EXPECT("an indexed geometry's bundle holds the index buffer, unowned",
         geometry::get_index_buffer(gi) == ib && vertices_get_index_type(geometry::get_vertices(gi)) == 2 &&
             !vertices_data(geometry::get_vertices(gi))->index_owned);

  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a dead material makes no geometry", geometry::create(PrimitiveType::triangles, 0, 3) == 0 &&
                                                     log.has("vorn / render / geometry / create: material 0x0 is not live"));
  }
  RenderSet set = 0;
  create_set(set);
  set_add(set, g);
  geometry::destroy(g);
  geometry::destroy(gi);
  EXPECT("destroy frees the bundle and the view-metrics record and leaves every set",
         !geometry::valid(g) && !vertices_valid(v) && !view_metrics_valid(metrics) && set_get_count_all(set) == 0);
  EXPECT("an unowned index buffer outlives its geometry", fx.f.device.valid_index_buffer(ib));
  geometry::destroy(g);
  EXPECT("destroying a dead handle does nothing", !geometry::valid(g));
  destroy_set(set);
  fx.f.device.destroy_index_buffer(ib);
  EXPECT("nothing allocated on the renderer is left, nor any device buffer",
         watch.live->size() == live && fx.f.device.live_vertex_buffers() == buffers);
  EXPECT("getters of a dead geometry give the zero value",
         geometry::get_vertices(g) == 0 && geometry::get_vert_count(g) == 0 && geometry::get_material(g) == 0 &&
             geometry::get_index_buffer(g) == 0);
}

struct GeoBoundsCase {
  const char* what;
  float4x4 world;
  glm::vec3 center, radius;
  glm::vec3 world_center, world_radius;
};

void geometry_bounds_case() {
  GeoFixture fx;
  const float s2 = std::sqrt(2.0f);
  std::vector<GeoBoundsCase> cases = {
      {"identity", geo_identity(), {1, 2, 3}, {1, 1, 1}, {1, 2, 3}, {1, 1, 1}},
      {"45 degrees about z", geo_rotation_z(45), {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {s2, s2, 1}},
      {"a translation moves the centre only", geo_translation(5, -2, 1), {1, 0, 0}, {1, 2, 3}, {6, -2, 1}, {1, 2, 3}},
      {"a scale of 2", geo_scale(2), {1, 1, 1}, {0.5f, 1, 2}, {2, 2, 2}, {1, 2, 4}},
      {"the bottom row of the matrix never reaches the box", [] {
         float4x4 m = geo_translation(1, 0, 0);
         m.m[0][3] = 0.5f;
         m.m[3][3] = 2.0f;
         return m;
       }(), {0, 0, 0}, {1, 2, 3}, {1, 0, 0}, {1, 2, 3}},
      {"a zero radius is not moved by the matrix", geo_translation(5, 5, 5), {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}},
      {"a box of x extent only is carried", geo_translation(5, -2, 1), {1, 2, 3}, {3, 0, 0}, {6, 0, 4}, {3, 0, 0}},
      {"a box of y extent only is carried", geo_translation(5, -2, 1), {1, 2, 3}, {0, 3, 0}, {6, 0, 4}, {0, 3, 0}},
      {"a box of z extent only is carried", geo_translation(5, -2, 1), {1, 2, 3}, {0, 0, 3}, {6, 0, 4}, {0, 0, 3}},
      // Every entry of the upper 3x3 its own value, some negative: each term moves the result.
      {"a sheared, signed world", geo_columns({2, -1, 0.5f}, {0.25f, 3, -2}, {-1.5f, 0.75f, 4}, {10, 20, 30}),
       {1, -2, 3}, {0.5f, 1, 2}, {7, 15.25f, 46.5f}, {4.25f, 5, 10.25f}},
  };
  for (const GeoBoundsCase& c : cases) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    // What a view measured of the geometry stays beside the sphere its new box and world give.
    view_metrics_write_slot(fx.f.r->_view_metrics[geometry::data(g)->view_metrics[0]], 7, 11, 0.25f, 40.0f);
    geometry::set_aabb(g, c.center, c.radius);
    geometry::set_world(g, c.world);
    Bounds wb = geometry::get_world_aabb(g);
    glm::vec4 sphere = geometry::get_sphere(g);
    glm::vec4 metrics = view_metrics_get(geometry::data(g)->view_metrics[0]);
    const ViewMetricsResult measured = geometry::get_metrics_for_view(g, 7);
    EXPECT(std::string(c.what) + ": the record keeps the view's measure",
           measured.frame == 11 && measured.screen_size == 0.25f && measured.pixel_size == 40.0f);
    EXPECT(std::string(c.what) + ": world bounds", geo_bounds_near(wb, c.world_center, c.world_radius));
    EXPECT(std::string(c.what) + ": the local bounds stay", geo_bounds_near(geometry::get_aabb(g), c.center, c.radius));
    EXPECT(std::string(c.what) + ": the sphere sits on the world box and reaches its corners",
           geo_near(sphere.x, c.world_center.x) && geo_near(sphere.y, c.world_center.y) &&
               geo_near(sphere.z, c.world_center.z) && geo_near(sphere.w, glm::length(c.world_radius)));
    EXPECT(std::string(c.what) + ": the view-metrics record holds the sphere",
           memcmp(&metrics[0], &sphere[0], 16) == 0);
    geometry::destroy(g);
  }

  // Setting the bounds after the world carries them over too.
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  geometry::set_world(g, geo_translation(10, 0, 0));
  geometry::set_aabb(g, {0, 0, 0}, {1, 1, 1});
  EXPECT("set_aabb updates the world bounds under the current world",
         geo_bounds_near(geometry::get_world_aabb(g), {10, 0, 0}, {1, 1, 1}));

  geometry::set_aabb(g, {1, 2, 3}, {1, 2, 3});
  geometry::set_world(g, geo_translation(10, 20, 30));
  vn::Array<glm::vec3> corners(fx.f.r->_allocator);
  geometry::get_world_obb(g, corners);
  const glm::vec3 want[8] = {{10, 20, 36}, {12, 20, 36}, {12, 24, 36}, {10, 24, 36},
                             {10, 20, 30}, {12, 20, 30}, {12, 24, 30}, {10, 24, 30}};
  bool order = corners.count == 8;
  for (int i = 0; order && i < 8; ++i) order = glm::length(corners.items[i] - want[i]) < 1e-4f;
  EXPECT("the 8 world corners come in the documented sign order", order);
  geometry::get_world_obb(0, corners);
  EXPECT("a dead geometry appends no corners", corners.count == 8);
  geometry::destroy(g);
}

struct GeoRayCase {
  const char* what;
  float4x4 world;
  glm::vec3 center, radius;
  glm::vec3 origin, direction;
  bool hit;
  float distance;
};

void geometry_ray_case() {
  GeoFixture fx;
  std::vector<GeoRayCase> cases = {
      {"straight on from -z", geo_identity(), {0, 0, 0}, {1, 1, 1}, {0, 0, -10}, {0, 0, 1}, true, 9},
      {"a direction that is not normalised", geo_identity(), {0, 0, 0}, {1, 1, 1}, {0, 0, -10}, {0, 0, 5}, true, 9},
      {"from inside: the entry lies behind the origin", geo_identity(), {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, true, 1},
      {"passing beside the box", geo_identity(), {0, 0, 0}, {1, 1, 1}, {3, 0, -10}, {0, 0, 1}, false, 0},
      {"parallel to an axis outside the slab", geo_identity(), {0, 0, 0}, {1, 1, 1}, {-10, 5, 0}, {1, 0, 0}, false, 0},
      {"the box behind the ray", geo_identity(), {0, 0, 0}, {1, 1, 1}, {0, 0, 10}, {0, 0, 1}, false, 0},
      {"a zero box never hits", geo_identity(), {0, 0, 0}, {0, 0, 0}, {0, 0, -10}, {0, 0, 1}, false, 0},
      {"a zero box off the origin, the ray through its point", geo_identity(), {2, 3, 0}, {0, 0, 0}, {2, 3, -10},
       {0, 0, 1}, false, 0},
      {"a box of x extent only, end on", geo_identity(), {0, 0, 0}, {1, 0, 0}, {-10, 0, 0}, {1, 0, 0}, true, 9},
      {"a box of y extent only, end on", geo_identity(), {0, 0, 0}, {0, 1, 0}, {0, -10, 0}, {0, 1, 0}, true, 9},
      {"a box of z extent only, end on", geo_identity(), {0, 0, 0}, {0, 0, 1}, {0, 0, -10}, {0, 0, 1}, true, 9},
      {"a scaled world: the distance is measured in world space", geo_scale(2), {0, 0, 0}, {1, 1, 1}, {0, 0, -10},
       {0, 0, 1}, true, 8},
      {"a moved world", geo_translation(0, 0, 20), {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, true, 19},
      {"a rotated box hit on its corner diagonal", geo_rotation_z(45), {0, 0, 0}, {1, 1, 1}, {-10, 0, 0}, {1, 0, 0},
       true, 10 - std::sqrt(2.0f)},
  };
  for (const GeoRayCase& c : cases) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    geometry::set_aabb(g, c.center, c.radius);
    geometry::set_world(g, c.world);
    float distance = -1;
    bool hit = geometry::obb_intersect_ray(g, c.origin, c.direction, distance);
    EXPECT(std::string(c.what) + (c.hit ? ": hits at the expected distance" : ": misses with distance 0"),
           hit == c.hit && geo_near(distance, c.distance, 1e-3f));
    geometry::destroy(g);
  }
  float t = 1;
  EXPECT("a dead geometry misses", !geometry::obb_intersect_ray(0, {0, 0, 0}, {0, 0, 1}, t) && t == 0);
}

void geometry_clones_case() {
  GeoFixture fx;
  Geometry src = geometry::create(PrimitiveType::triangle_strip, fx.plain, 12);
  geometry::set_world(src, geo_translation(1, 2, 3));
  geometry::set_local(src, geo_translation(4, 0, 0));
  geometry::set_aabb(src, {0, 0, 0}, {1, 1, 1});
  geometry::set_vert_start(src, 4);
  geometry::set_flags(src, 6);
  geometry::set_instance_count(src, 7);
  geometry::set_stencil_references(src, 3, 4);
  geometry::set_scissor(src, {1, 2, 30, 40});
  geometry::set_instance_group(src, 9);
  geometry::set_input_buffer(src, geo_id("Skin"), 77, 1, 2);
  geometry::layer_include_add(src, geo_id("test: layer/extra"));
  geometry::layer_exclude_add(src, fx.layer_main);
  RenderSet set = 0;
  create_set(set);
  set_add(set, src);

  Geometry c = geometry::clone(src);
  const GeometryData* s = geometry::data(src);
  const GeometryData* d = geometry::data(c);
  u32 stencil[2];
  geometry::get_stencil_references(c, stencil);
  EXPECT("a clone copies the draw settings",
         d && d->vert_count == 12 && d->vert_start == 4 && d->flags == 6 && d->instance_count == 7 &&
             d->primitive == PrimitiveType::triangle_strip && stencil[0] == 3 && stencil[1] == 4 &&
             geometry::get_scissor(c) == glm::vec4(1, 2, 30, 40) && d->instance_group == 9 &&
             d->material == fx.plain && d->basis == fx.plain_basis && d->vertices == s->vertices &&
             geo_same_matrix(d->world, s->world) && geo_bounds_near(d->bounds, {0, 0, 0}, {1, 1, 1}));
  EXPECT("and the input buffers and layer lists",
         d->input_buffers.count == 1 && d->input_buffers.items[0].buffer == 77 && d->layer_include.count == 1 &&
             d->layer_exclude.count == 1 && !geometry::on_layer(c, fx.layer_main));
  EXPECT("but owns nothing, is in no set, has no view metrics, an identity local and zero world bounds",
         !d->vertices_owned && !d->material_owned && d->sets.count == 0 && d->view_metrics[0] == 0 &&
             geo_same_matrix(d->local, geo_identity()) && geo_bounds_near(d->world_bounds, {0, 0, 0}, {0, 0, 0}));
  Vertices shared = d->vertices;
  geometry::destroy(c);
  EXPECT("destroying the clone leaves the source's bundle and material", vertices_valid(shared) && material::valid(fx.plain));
  geometry::destroy(src);
  destroy_set(set);

  // Set material: a layout that cannot feed the basis is warned about at once, naming
  // everything, and the material is set all the same.
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  VertexFormat other{};
  other.attributes[0] = {geo_id("pos"), 15, 0, 0, 0};
  other.strides[0] = 12;
  ID32 pos_only = geo_id("test: vertex/pos_only");
  define_vertex_format(pos_only, other);
  geometry::set_vertices(g, vertices_create(pos_only), true);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    geometry_set_material(g, fx.inst, false);
    std::string want = "vorn / render / geometry / set_material: incompatible material on geo " + std::to_string(g) +
                       " (vertices=" + std::to_string(geometry::get_vertices(g)) +
                       " layout=`test: vertex/pos_only`) material=" + std::to_string(fx.inst) +
                       " basis=`test: basis/geo_inst` required_vertex_format=`test: vertex/geo` - slot 1: material "
                       "requires `normal` not present in vertices layout `test: vertex/pos_only`";
    EXPECT("an incompatible material is warned about in one line", log.has(want));
    EXPECT("and set all the same", geometry::get_material(g) == fx.inst && geometry::get_basis(g) == fx.inst_basis);
  }
  EXPECT("compatibility_error answers for another material",
         std::string(geometry::compatibility_error(g, fx.plain) ? geometry::compatibility_error(g, fx.plain) : "") ==
             "slot 1: material requires `normal` not present in vertices layout `test: vertex/pos_only`");
  EXPECT("compatibility_error of a dead geometry", std::string(geometry::compatibility_error(0, fx.plain)) == "invalid geometry handle");

  const i32 materials = parray<MaterialData*>::size(fx.f.r->_materials);
  {
    Quiet quiet;
    geometry_set_material(g, fx.plain, true);
  }
  Material copy = geometry::get_material(g);
  EXPECT("a cloned material is a private copy", copy != fx.plain && material::valid(copy) &&
                                                    geometry::data(g)->material_owned &&
                                                    parray<MaterialData*>::size(fx.f.r->_materials) == materials + 1);
  {
    Quiet quiet;
    geometry_set_material(g, fx.plain, true);
  }
  EXPECT("replacing a private copy destroys it", !material::valid(copy) &&
                                                     parray<MaterialData*>::size(fx.f.r->_materials) == materials + 1);
  Material second = geometry::get_material(g);
  geometry::destroy(g);
  EXPECT("the private copy goes with the geometry; the shared material stays",
         !material::valid(second) && material::valid(fx.plain) &&
             parray<MaterialData*>::size(fx.f.r->_materials) == materials);
}

void geometry_buffers_case() {
  GeoFixture fx;
  backend::DeviceRecording& dev = fx.f.device;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  VertexBuffer pos = fx.vertex_buffer(3), normal = fx.vertex_buffer(3);
  geometry::set_vertex_buffer(g, 0, pos, BufferKind::vertex);
  geometry::set_vertex_buffer(g, 2, normal, BufferKind::vertex);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    geometry::set_vertex_buffer(g, 1, 0xdead, BufferKind::vertex);
    EXPECT("a vertex buffer the device does not know is refused with a line, not an abort",
           geometry::get_vertex_buffer(g, 1) == 0 && log.has("is not a vertex buffer of this device"));
  }
  InputBuffer stream = 0;
  create_input_buffer_for(&stream, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 3,
                          BufferUsage::gpu | BufferUsage::vertex);
  geometry::set_vertex_buffer(g, 1, stream, BufferKind::input);
  vn::Array<u32> list(fx.f.r->_allocator);
  vn::Array<i32> slots(fx.f.r->_allocator);
  geometry::get_vertex_buffers(g, list);
  geometry::get_vertex_buffer_slots(g, slots);
  EXPECT("the buffer lists hold the device's vertex buffers in slot order",
         list.count == 2 && list.items[0] == pos && list.items[1] == normal && slots.count == 2 && slots.items[0] == 0 &&
             slots.items[1] == 2 && geometry::get_vertex_buffer(g, 1) == stream);
  EXPECT("slots bound through the geometry are not owned by its bundle",
         vertices_data(geometry::get_vertices(g))->owned.items[0] == 0);

  // A geometry without a bundle gets an owned one without a layout.
  Geometry bare = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  Vertices old = geometry::get_vertices(bare);
  geometry::set_vertices(bare, 0, false);
  EXPECT("set_vertices destroys an owned bundle it replaces", !vertices_valid(old) && geometry::get_vertices(bare) == 0);
  EXPECT("without a bundle there is nothing to check", geometry::compatibility_error(bare, fx.plain) == nullptr);
  geometry::set_vertex_buffer(bare, 0, pos, BufferKind::vertex);
  Vertices made = geometry::get_vertices(bare);
  EXPECT("binding a buffer makes an owned bundle with no layout",
         vertices_valid(made) && vertices_get_layout(made) == 0 && geometry::data(bare)->vertices_owned);

  // Index buffers.
  IndexBuffer a = 0, b = 0;
  u16 idx[3] = {0, 1, 2};
  dev.create_index_buffer(&a, idx, sizeof idx);
  dev.create_index_buffer(&b, idx, sizeof idx);
  Geometry indexed = geometry::create_indexed(PrimitiveType::triangles, fx.plain, 3, 1, a);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    geometry::set_index_buffer(indexed, 0xbeef);
    EXPECT("an index buffer the device does not know is refused", geometry::get_index_buffer(indexed) == a &&
                                                                      log.has("is not an index buffer of this device"));
    geometry::set_index_buffer(g, b);
    EXPECT("a bundle that is not indexed takes no index buffer",
           geometry::get_index_buffer(g) == 0 && log.has("is not indexed"));
  }
  geometry::set_index_buffer(indexed, b);
  EXPECT("a known buffer replaces it, the type stays",
         geometry::get_index_buffer(indexed) == b && vertices_get_index_type(geometry::get_vertices(indexed)) == 1);
  dev.destroy_index_buffer(b);
  EXPECT("a buffer the device no longer knows reads as none", geometry::get_index_buffer(indexed) == 0);

  geometry::destroy(g);
  geometry::destroy(bare);
  geometry::destroy(indexed);
  EXPECT("buffers bound through geometries outlive them", dev.valid_vertex_buffer(pos) && dev.valid_vertex_buffer(normal));
  dev.destroy_index_buffer(a);
  dev.destroy_vertex_buffer(pos);
  dev.destroy_vertex_buffer(normal);
  destroy_input_buffer(stream);
}

struct GeoIndirectCase {
  const char* what;
  std::vector<const char*> capabilities;
  bool count_form;
  int args;   // 0 none, 1 indirect usage, 2 without it
  int count;  // the same, for the count form
  u64 draws;
  const char* line;  // null: accepted
};

// A material set before the bundle's buffers are attached waits for the last one: nothing is
// logged while the bundle fills, a complete bundle that cannot feed the basis warns once then,
// and a complete one that can stays silent.
void geometry_material_waits_case() {
  GeoFixture fx;
  const char* kLine = "vorn / render / geometry / set_material: incompatible material";
  struct Case {
    const char* what;
    int pos_verts, normal_verts;
    const char* problem;  // null: the pair can draw
  };
  const Case cases[] = {
      {"both slots holding the vertices", 4, 4, nullptr},
      {"a normal slot short of vertices", 4, 3, "slot 1 (`normal`): holds 3 verts, pos holds 4"},
  };
  for (const Case& c : cases) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    const std::string what = c.what;
    EXPECT(what + ": a material set on a bundle without buffers logs nothing",
           vorn::test::count_problem_lines(kLine, [&] { geometry_set_material(g, fx.inst, false); }) == 0 &&
               geometry::data(g)->material_check_pending);
    EXPECT(what + ": nor does the first buffer",
           vorn::test::count_problem_lines(kLine, [&] {
             geometry::set_vertex_buffer(g, 0, fx.vertex_buffer(c.pos_verts), BufferKind::vertex);
           }) == 0);
    vorn::test::LogCapture log(spdlog::level::warn);
    const i32 lines = vorn::test::count_problem_lines(kLine, [&] {
      geometry::set_vertex_buffer(g, 1, fx.vertex_buffer(c.normal_verts), BufferKind::vertex);
    });
    if (c.problem)
      EXPECT(what + ": the buffer that completes the bundle warns once, naming the problem",
             lines == 1 && log.has(c.problem) && !geometry::data(g)->material_check_pending);
    else
      EXPECT(what + ": the buffer that completes the bundle checks it silently",
             lines == 0 && !geometry::data(g)->material_check_pending);
    EXPECT(what + ": later attaches check nothing again",
           vorn::test::count_problem_lines(kLine, [&] {
             geometry::set_vertex_buffer(g, 1, fx.vertex_buffer(c.normal_verts), BufferKind::vertex);
           }) == 0);
    geometry::destroy(g);
  }
  // A bundle set later completes the check as an attach does.
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  geometry_set_material(g, fx.inst, false);
  Vertices full = vertices_create(kGeoFormat);
  vertices_set_buffer(full, 0, fx.vertex_buffer(4), true, BufferKind::vertex);
  vertices_set_buffer(full, 1, fx.vertex_buffer(2), true, BufferKind::vertex);
  EXPECT("a complete bundle set on a waiting geometry is checked then",
         vorn::test::count_problem_lines(kLine, [&] { geometry::set_vertices(g, full, true); }) == 1 &&
             !geometry::data(g)->material_check_pending);
  geometry::destroy(g);
}

// Geometries made on one shared bundle wait for its buffers together: a buffer attached to
// the bundle itself (`vertices_set_buffer`) completes them all, one warning for each on a real
// mismatch and none on a match; a geometry destroyed or moved to a bundle of its own is left
// alone, and the waiting list of a bundle that never fills does not grow with the geometries
// made and destroyed on it.
void geometry_shared_bundle_waits_case() {
  GeoFixture fx;
  const char* kLine = "vorn / render / geometry / set_material: incompatible material";
  struct Case {
    const char* what;
    int normal_verts;
    const char* problem;  // null: the pair can draw
  };
  const Case cases[] = {
      {"both slots holding the vertices", 4, nullptr},
      {"a normal slot short of vertices", 3, "slot 1 (`normal`): holds 3 verts, pos holds 4"},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    Vertices shared = vertices_create(kGeoFormat);
    Geometry a = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, shared);
    Geometry b = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, shared);
    Geometry gone = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, shared);
    Geometry moved = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, shared);
    EXPECT(what + ": materials set on the empty shared bundle log nothing and wait",
           vorn::test::count_problem_lines(kLine, [&] {
             for (Geometry g : {a, b, gone, moved}) geometry_set_material(g, fx.inst, false);
           }) == 0 && geometry::data(a)->material_check_pending && geometry::data(b)->material_check_pending);
    geometry::destroy(gone);
    geometry::set_vertices(moved, vertices_create(kGeoFormat), true);
    EXPECT(what + ": the first buffer on the bundle logs nothing",
           vorn::test::count_problem_lines(kLine, [&] {
             vertices_set_buffer(shared, 0, fx.vertex_buffer(4), true, BufferKind::vertex);
           }) == 0 && geometry::data(a)->material_check_pending);
    vorn::test::LogCapture log(spdlog::level::warn);
    const i32 lines = vorn::test::count_problem_lines(kLine, [&] {
      vertices_set_buffer(shared, 1, fx.vertex_buffer(c.normal_verts), true, BufferKind::vertex);
    });
    const bool done = !geometry::data(a)->material_check_pending && !geometry::data(b)->material_check_pending;
    if (c.problem)
      EXPECT(what + ": the buffer that completes the bundle warns once for each geometry on it (" +
                 std::to_string(lines) + " lines)",
             lines == 2 && log.has(c.problem) && log.has("geo " + std::to_string(a) + " ") &&
                 log.has("geo " + std::to_string(b) + " ") && done);
    else
      EXPECT(what + ": the buffer that completes the bundle checks its geometries silently (" +
                 std::to_string(lines) + " lines)",
             lines == 0 && done);
    EXPECT(what + ": the geometry moved to a bundle of its own still waits", geometry::data(moved)->material_check_pending);
    EXPECT(what + ": later attaches check nothing again",
           vorn::test::count_problem_lines(kLine, [&] {
             vertices_set_buffer(shared, 1, fx.vertex_buffer(c.normal_verts), true, BufferKind::vertex);
           }) == 0);
    for (Geometry g : {a, b, moved}) geometry::destroy(g);
    vertices_destroy(shared);
  }

  // Geometries made and destroyed on a bundle that never fills: the list keeps what waits.
  Vertices never = vertices_create(kGeoFormat);
  Geometry stays = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, never);
  geometry_set_material(stays, fx.inst, false);
  u64 longest = 0;
  for (int i = 0; i < 1000; ++i) {
    Geometry g = geometry::create_on(PrimitiveType::triangles, fx.plain, 3, never);
    geometry_set_material(g, fx.inst, false);
    geometry::destroy(g);
    longest = std::max<u64>(longest, vertices_data(never)->waiting.count);
  }
  EXPECT("1,000 waiting geometries made and destroyed leave a short list (longest " + std::to_string(longest) + ")",
         longest <= 64);
  vertices_set_buffer(never, 0, fx.vertex_buffer(4), true, BufferKind::vertex);
  EXPECT("the one still waiting is checked when the bundle fills",
         vorn::test::count_problem_lines(kLine, [&] {
           vertices_set_buffer(never, 1, fx.vertex_buffer(2), true, BufferKind::vertex);
         }) == 1 && !geometry::data(stays)->material_check_pending);
  geometry::destroy(stays);
  vertices_destroy(never);
}

void geometry_indirect_case() {
  GeoFixture fx;
  backend::DeviceRecording& dev = fx.f.device;
  auto buffer_with = [&](u32 usage) {
    InputBuffer b = 0;
    create_input_buffer_for(&b, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 4, usage);
    return b;
  };
  InputBuffer good = buffer_with(BufferUsage::gpu | BufferUsage::indirect | BufferUsage::storage);
  InputBuffer plain = buffer_with(BufferUsage::gpu | BufferUsage::storage);
  auto pick = [&](int which) { return which == 1 ? good : which == 2 ? plain : 0u; };
  const std::string prefix = "vorn / render / geometry / set_indirect / ";
  const char* usage_text =
      " was not created with `BufferUsage::indirect`. the gpu reads the draw arguments straight out of it, so the "
      "buffer has to say it can be read that way";
  const std::string argument_usage = prefix + "the argument buffer" + usage_text;
  const std::string count_usage = prefix + "the count buffer" + usage_text;
  const std::string no_indirect = prefix +
                                  "this device does not support `indirect`, so the draw arguments cannot come from a "
                                  "buffer. ask `Render.supports` and take the direct draw path instead";
  const std::string no_multi = prefix +
                               "this device does not support `multi_draw_indirect`, so one call cannot issue more than "
                               "one draw. ask `Render.supports` and take the direct draw path instead";
  const std::string no_count = prefix +
                               "this device does not support `indirect_count`, so the draw count cannot come from a "
                               "buffer. ask `Render.supports` and take the direct draw path instead";
  const std::string null_args = prefix + "the argument buffer is a null buffer";
  const std::string null_count = prefix + "the count buffer is a null buffer";
  std::vector<GeoIndirectCase> cases = {
      {"one draw with the capability", {"indirect"}, false, 1, 0, 1, nullptr},
      {"a null argument buffer", {"indirect"}, false, 0, 0, 1, null_args.c_str()},
      {"an argument buffer without the usage", {"indirect"}, false, 2, 0, 1, argument_usage.c_str()},
      {"a device without indirect", {}, false, 1, 0, 1, no_indirect.c_str()},
      {"two draws without multi_draw_indirect", {"indirect"}, false, 1, 0, 2, no_multi.c_str()},
      {"two draws with it", {"indirect", "multi_draw_indirect"}, false, 1, 0, 2, nullptr},
      {"a count buffer with every capability", {"indirect", "indirect_count"}, true, 1, 1, 8, nullptr},
      {"a null count buffer", {"indirect", "indirect_count"}, true, 1, 0, 8, null_count.c_str()},
      {"a count buffer without the usage", {"indirect", "indirect_count"}, true, 1, 2, 8, count_usage.c_str()},
      {"the count form without indirect_count", {"indirect"}, true, 1, 1, 8, no_count.c_str()},
      {"the count form without indirect", {"indirect_count"}, true, 1, 1, 8, no_indirect.c_str()},
  };
  for (const GeoIndirectCase& c : cases) {
    for (const char* cap : {"indirect", "multi_draw_indirect", "indirect_count"})
      dev.set_capability(core::hash_32(cap, strlen(cap)), true);
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    geometry::set_indirect(g, good, 4, 1, 16);
    const GeometryIndirect before{good, 4, 1, 16, 0, 0};
    for (const char* cap : {"indirect", "multi_draw_indirect", "indirect_count"})
      dev.set_capability(core::hash_32(cap, strlen(cap)), false);
    for (const char* cap : c.capabilities) dev.set_capability(core::hash_32(cap, strlen(cap)), true);
    vorn::test::LogCapture log(spdlog::level::err);
    if (c.count_form)
      geometry::set_indirect_count(g, pick(c.args), 32, pick(c.count), 8, c.draws, 20);
    else
      geometry::set_indirect(g, pick(c.args), 32, c.draws, 20);
    GeometryIndirect got = geometry::get_indirect(g);
    if (c.line) {
      EXPECT(std::string(c.what) + ": refused with its line", log.has(c.line));
      EXPECT(std::string(c.what) + ": the record is unchanged", geo_indirect_equal(got, before));
    } else {
      GeometryIndirect want = c.count_form ? GeometryIndirect{good, 32, c.draws, 20, good, 8}
                                           : GeometryIndirect{good, 32, c.draws, 20, 0, 0};
      EXPECT(std::string(c.what) + ": stored with no line", log.text().empty() && geo_indirect_equal(got, want));
    }
    geometry::clear_indirect(g);
    GeometryIndirect cleared = geometry::get_indirect(g);
    EXPECT(std::string(c.what) + ": clear_indirect zeroes the record",
           cleared.buffer == 0 && cleared.offset == 0 && cleared.draw_count == 0 && cleared.stride == 0 &&
               cleared.count_buffer == 0 && cleared.count_offset == 0);
    geometry::destroy(g);
  }
  destroy_input_buffer(good);
  destroy_input_buffer(plain);
}

void geometry_layers_case() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  const ID32 a = geo_id("A"), b = geo_id("B"), c = geo_id("C");
  geometry::set_input_buffer(g, a, 10, 0, 1);
  geometry::set_input_buffer(g, b, 20, 0, 1);
  geometry::set_input_buffer(g, c, 30, 0, 1);
  geometry::set_input_buffer(g, b, 21, 2, 3);
  geometry::set_input_buffer(g, 0, 99, 0, 1);
  auto names = [&]() {
    std::vector<std::pair<ID32, u32>> out;
    for (const GeometryInputBuffer& e : geometry::data(g)->input_buffers) out.push_back({e.name, e.buffer});
    return out;
  };
  EXPECT("an entry of the same name is replaced in place; a name of 0 does nothing",
         names() == (std::vector<std::pair<ID32, u32>>{{a, 10}, {b, 21}, {c, 30}}) &&
             geometry::data(g)->input_buffers.items[1].index == 2 && geometry::data(g)->input_buffers.items[1].count == 3);
  geometry::set_input_buffer(g, a, 0, 0, 0);
  EXPECT("a buffer of 0 clears, keeping the order of the rest", names() == (std::vector<std::pair<ID32, u32>>{{b, 21}, {c, 30}}));
  geometry::clear_input_buffer(g, c);
  geometry::clear_input_buffer(g, c);
  EXPECT("clear_input_buffer removes the entry once", names() == (std::vector<std::pair<ID32, u32>>{{b, 21}}));

  const ID32 extra = geo_id("test: layer/extra");
  EXPECT("a geometry draws on its basis's layers only", geometry::on_layer(g, fx.layer_main) && !geometry::on_layer(g, extra));
  geometry::layer_include_add(g, extra);
  geometry::layer_include_add(g, extra);
  EXPECT("an included layer is added once", geometry::on_layer(g, extra) && geometry::data(g)->layer_include.count == 1);
  geometry::layer_include_add(g, fx.layer_main);
  geometry::layer_exclude_add(g, fx.layer_main);
  EXPECT("exclude wins over the basis and over include", !geometry::on_layer(g, fx.layer_main));
  geometry::layer_exclude_remove(g, fx.layer_main);
  geometry::layer_include_remove(g, extra);
  EXPECT("removing both puts it back on the basis's layer only",
         geometry::on_layer(g, fx.layer_main) && !geometry::on_layer(g, extra));
  geometry::destroy(g);
}

// Rows in the draw group of a geometry's ref; 0 when it has none.
i32 geo_group_rows(Geometry g) {
  const GeometryData* d = geometry::data(g);
  return d && d->instancing && d->instancing->group ? instancing::group_count(*d->instancing->group) : 0;
}

void geometry_keys_case() {
  GeoFixture fx;
  Geometry a = geometry::create(PrimitiveType::triangles, fx.inst, 6);
  Geometry b = geometry::create(PrimitiveType::triangles, fx.inst, 6);
  geometry::set_vertices(b, geometry::get_vertices(a), false);
  EXPECT("two geometries with equal settings share a key and a group",
         geometry::instancing_key(a) == geometry::instancing_key(b) && geo_group_rows(a) == 2);
  struct Change {
    const char* what;
    void (*apply)(Geometry);
  };
  const Change changes[] = {
      {"the instance group", [](Geometry g) { geometry::set_instance_group(g, 5); }},
      {"the vertex count", [](Geometry g) { geometry::set_vert_count(g, 7); }},
      {"the first vertex", [](Geometry g) { geometry::set_vert_start(g, 1); }},
      {"a stencil reference", [](Geometry g) { geometry::set_stencil_references(g, 511, 3); }},
      {"the scissor", [](Geometry g) { geometry::set_scissor(g, {0, 0, 10, 10}); }},
      {"flag bit 0", [](Geometry g) { geometry::set_flags(g, kGeometryNoBatching); }},
  };
  for (const Change& c : changes) {
    Geometry x = geometry::clone(a);
    geometry::set_vert_count(x, 6);  // attaches the clone
    const bool shared_before = geometry::instancing_key(x) == geometry::instancing_key(a) && geo_group_rows(a) == 3;
    c.apply(x);
    EXPECT(std::string("changing ") + c.what + " gives another key and group",
           shared_before && geometry::instancing_key(x) != geometry::instancing_key(a) && geo_group_rows(x) == 1 &&
               geo_group_rows(a) == 2);
    geometry::destroy(x);
  }
  {
    // Made on a bundle: in its group from the start, the bundle left to its owner.
    const i32 rows_before = geo_group_rows(a);
    Geometry on = geometry::create_on(PrimitiveType::triangles, fx.inst, 6, geometry::get_vertices(a));
    EXPECT("a geometry made on a bundle shares its key and group at once, owning no bundle",
           geometry::get_vertices(on) == geometry::get_vertices(a) && !geometry::data(on)->vertices_owned &&
               geometry::instancing_key(on) == geometry::instancing_key(a) && geo_group_rows(a) == rows_before + 1);
    geometry::destroy(on);
    EXPECT("and its destroy leaves the bundle", vertices_valid(geometry::get_vertices(a)) && geo_group_rows(a) == rows_before);
    Vertices dead = vertices_create(0);
    vertices_destroy(dead);
    Geometry own = geometry::create_on(PrimitiveType::triangles, fx.inst, 6, dead);
    EXPECT("a dead bundle handle makes one of its own, as create does",
           vertices_valid(geometry::get_vertices(own)) && geometry::data(own)->vertices_owned);
    geometry::destroy(own);
    // Placed at creation: as create_on followed by set_aabb, set_local and set_world.
    geometry::Placement at;
    at.world = float4x4{};
    at.local = float4x4{};
    for (int i = 0; i < 4; ++i) at.world.m[i][i] = i == 1 ? -2.0f : 1.0f, at.local.m[i][i] = i == 0 ? 3.0f : 1.0f;
    at.world.m[2][0] = 0.5f;
    at.world.m[3][0] = 40.0f;
    at.world.m[3][1] = -7.0f;
    at.local.m[3][1] = 2.0f;
    at.bounds = Bounds{{1, 2, 0}, {4, 0.5f, 0}};
    Geometry placed = geometry::create_on_at(PrimitiveType::triangles, fx.inst, 6, geometry::get_vertices(a), at);
    Geometry later = geometry::create_on(PrimitiveType::triangles, fx.inst, 6, geometry::get_vertices(a));
    geometry::set_aabb(later, {1, 2, 0}, {4, 0.5f, 0});
    geometry::set_local(later, at.local);
    geometry::set_world(later, at.world);
    auto same = [](const void* x, const void* y, size_t n) { return memcmp(x, y, n) == 0; };
    const Bounds pw = geometry::get_world_aabb(placed), lw = geometry::get_world_aabb(later);
    const float4x4 prow = instances::get_world(placed, instances::at(placed, 0));
    const float4x4 lrow = instances::get_world(later, instances::at(later, 0));
    EXPECT("a geometry placed at creation has the world box, sphere and row world of one placed after",
           same(&pw, &lw, sizeof pw) && pw.radius[0] != 0 && geometry::get_sphere(placed) == geometry::get_sphere(later) &&
               same(&prow, &lrow, sizeof prow) && prow.m[3][0] == 40.0f && prow.m[0][0] == 3.0f &&
               geometry::instancing_key(placed) == geometry::instancing_key(a));
    geometry::destroy(placed);
    geometry::destroy(later);
  }
  geometry::set_flags(a, kGeometryNoBatching);
  geometry::set_flags(b, kGeometryNoBatching);
  EXPECT("with flag bit 0 two otherwise equal geometries never share",
         geometry::instancing_key(a) != geometry::instancing_key(b) && geo_group_rows(a) == 1);
  Geometry p = geometry::create(PrimitiveType::triangles, fx.plain, 6);
  EXPECT("a geometry whose basis has no schema is not attached", geometry::data(p)->instancing == nullptr &&
                                                                      geo_group_rows(p) == 0);
  EXPECT("instanced inputs are those of the instanced block",
         geometry::has_instanced_input(a, geo_id("tint")) && geometry::instanced_input_size(a, geo_id("tint")) == 16 &&
             geometry::instanced_input_size(a, geo_id("glow")) == 4 && !geometry::has_instanced_input(a, geo_id("base")) &&
             !geometry::has_instanced_input(p, geo_id("tint")));
  {
    settings::set_bool(kSettingInstancingTrace, true, false);
    vorn::test::LogCapture log(spdlog::level::info);
    geometry::set_vert_count(p, 3);
    settings::set_bool(kSettingInstancingTrace, false, false);
    EXPECT("with instancing logging on, the skip names the reason",
           log.has("vorn / instancing / attach skip geo - material") && log.has("has no instanced material (old path)"));
  }

  // Render sets follow moves and bounds: their trees find the geometry where it is now.
  Renderer* r = fx.f.r;
  auto queued = [r](RenderSet s) {
    u64 n = 0;
    for (RenderSet q : r->_sets_queued) n += q == s ? 1 : 0;
    return n;
  };
  auto finds = [](RenderSet s, float x, float y) {
    return set_bvh_any_aabb(s, float3(x - 0.5f, y - 0.5f, -0.5f), float3(x + 0.5f, y + 0.5f, 0.5f));
  };
  RenderSet s1 = 0, s2 = 0;
  create_set(s1);
  create_set(s2);
  geometry::set_aabb(a, {0, 0, 0}, {1, 1, 1});
  set_add(s1, a);
  set_add(s2, a);
  set_add(s1, a);
  EXPECT("a geometry joins a set once", set_get_own_count(s1) == 1 && geometry::data(a)->sets.count == 2);
  set_bvh_internal::sync_all();
  geometry::set_world(a, geo_translation(10, 0, 0));
  EXPECT("set_world queues every set that holds it, once", queued(s1) == 1 && queued(s2) == 1);
  EXPECT("and both trees find it at its new place", finds(s1, 10, 0) && !finds(s1, 0, 0) && finds(s2, 10, 0));
  geometry::set_aabb(a, {0, 0, 0}, {0, 0, 0});
  EXPECT("set_aabb with an empty box takes it out of the tree",
         !finds(s1, 10, 0) && vn::hash::has(set_data(s1)->outside, a) && set_get_own_count(s1) == 1);
  geometry::set_aabb(a, {0, 0, 0}, {1, 1, 1});
  EXPECT("and a usable box brings it back", finds(s1, 10, 0) && !vn::hash::has(set_data(s1)->outside, a));
  set_bvh_internal::sync_all();
  geometry::set_local(a, geo_translation(0, 1, 0));
  geometry::set_instance_count(a, 4);
  EXPECT("set_local queues its sets; plain stores do not", queued(s1) == 1 && queued(s2) == 1);
  set_remove(s2, a);
  EXPECT("set_remove leaves the other sets", geometry::data(a)->sets.count == 1 && set_get_count_all(s2) == 0);
  geometry::destroy(a);
  EXPECT("destroy leaves every set and its tree", set_get_count_all(s1) == 0 && !finds(s1, 10, 0));
  geometry::destroy(b);
  geometry::destroy(p);
  destroy_set(s1);
  destroy_set(s2);
}

// Set membership against a model list with the same swap-removal, through removals by
// set_remove, by destroy and by set_clear, with visibility and states on the members.
void geometry_set_members_case() {
  GeoFixture fx;
  RenderSet set = 0;
  create_set(set);
  std::vector<Geometry> model, gone;
  for (int i = 0; i < 300; ++i) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    set_add(set, g);
    model.push_back(g);
  }
  auto model_remove = [&](Geometry g) {
    auto at = std::find(model.begin(), model.end(), g);
    *at = model.back();
    model.pop_back();
    gone.push_back(g);
  };
  auto listed = [&] {
    vn::Array<Geometry> out(vn::default_allocator());
    set_get_geometry(set, out);
    return std::vector<Geometry>(out.items, out.items + out.count);
  };
  // Every 7th member from the front by set_remove, then every 5th of the rest by destroy.
  for (size_t i = 0; i < model.size(); i += 7) set_remove(set, model[i]), model_remove(model[i]);
  std::vector<Geometry> doomed;
  for (size_t i = 0; i < model.size(); i += 5) doomed.push_back(model[i]);
  for (Geometry g : doomed) geometry::destroy(g), model_remove(g);
  EXPECT("the set lists the model's members in the model's order", listed() == model);
  bool members = true;
  for (Geometry g : model) members = members && set_get_geo_visible(set, g);
  bool strangers = true;
  for (Geometry g : gone) strangers = strangers && !set_get_geo_visible(set, g);
  EXPECT("members answer as members and removed geometries as strangers", members && strangers);
  set_geo_visible(set, model[3], false);
  set_geo_state(set, 9, model[4], false);
  set_remove(set, model.back());
  model_remove(model.back());
  EXPECT("hiding and states still find members after removals",
         set_get_count(set) == (i32)model.size() - 1 && !set_get_geo_state(set, 9, model[4]) &&
             set_get_geo_state(set, 9, model[5]));
  std::vector<Geometry> alive = model;
  set_clear(set);
  EXPECT("a cleared set has no members, and their switched-off states went with them",
         set_get_count(set) == 0 && !set_get_geo_visible(set, alive[0]) && set_get_geo_state(set, 9, alive[4]) &&
             vn::hash::size(set_data(set)->states_off) == 0);
  set_add(set, alive[0]);
  EXPECT("a geometry joins again after a clear", listed() == std::vector<Geometry>({alive[0]}));
  for (Geometry g : alive) geometry::destroy(g);
  for (Geometry g : gone)
    if (geometry::valid(g)) geometry::destroy(g);
  destroy_set(set);
}

// A redefinition that gives a basis an instancing schema, or takes it away, reaches the
// geometries of its materials at once, with no setter of theirs called.
void geometry_redefined_basis_case() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  const GeometryData* d = geometry::data(g);
  const bool plain_before = d && d->instancing == nullptr;
  const ID32 name = geo_id("test: basis/geo_plain");
  define_basis_from(name, geo_basis_desc(kGeoFormat, "geo_vs", "geo_fs", fx.layer_main));
  const BasisData* b = basis_data(fx.plain_basis);
  const auto* schema = b ? (const instancing::InstancedBasis*)b->instancing : nullptr;
  EXPECT("a redefinition that gives the basis a schema attaches its geometries",
         plain_before && schema && d->instancing && d->instancing->group && d->instancing->group->basis == schema &&
             geo_group_rows(g) == 1);
  define_basis_from(name, geo_basis_desc(kGeoFormat, "geo_plain_vs", "geo_plain_fs", fx.layer_main));
  b = basis_data(fx.plain_basis);
  EXPECT("one that takes the schema away detaches them",
         b && b->instancing == nullptr && d->instancing == nullptr && geo_group_rows(g) == 0);
  geometry::destroy(g);
}

// A destroyed geometry's record and instancing ref serve the next geometry as new ones: its
// defaults, no list or set left over, and the instance ids a first geometry is given.
void geometry_recycled_case() {
  GeoFixture fx;
  RenderSet set = 0;
  create_set(set);
  auto instance_ids = [](Geometry g) {
    std::vector<u32> ids;
    for (i32 i = 0; i < instances::count(g); ++i) ids.push_back(instances::at(g, i));
    return ids;
  };
  // The same instance history on each geometry: three added, the middle one removed, one more.
  auto instance_history = [&](Geometry g) {
    instances::add(g);
    const u32 middle = instances::add(g);
    instances::add(g);
    instances::remove(g, middle);
    instances::add(g);
    return instance_ids(g);
  };
  Geometry first = geometry::create(PrimitiveType::triangles, fx.inst, 6);
  const GeometryData* record = geometry::data(first);
  const std::vector<u32> first_ids = instance_history(first);
  geometry::set_world(first, geo_translation(3, 4, 5));
  geometry::set_local(first, geo_scale(2));
  geometry::set_aabb(first, {1, 1, 1}, {2, 2, 2});
  geometry::set_flags(first, kGeometryNoBatching);
  geometry::set_stencil_references(first, 3, 4);
  geometry::set_scissor(first, glm::vec4(1, 2, 3, 4));
  geometry::set_instance_group(first, 7);
  geometry::set_input_buffer(first, geo_id("tint"), 10, 0, 1);
  geometry::layer_include_add(first, fx.layer_main);
  geometry::layer_exclude_add(first, geo_id("test: layer/extra"));
  set_add(set, first);
  geometry::destroy(first);

  Geometry next = geometry::create(PrimitiveType::lines, fx.inst, 6);
  const GeometryData* d = geometry::data(next);
  EXPECT("the next geometry takes the destroyed one's record (else this case checks nothing)", d == record);
  u32 stencil[2];
  geometry::get_stencil_references(next, stencil);
  EXPECT("it has a new geometry's defaults",
         d && d->self == next && next != first && !geometry::valid(first) &&
             geometry::get_primitive(next) == PrimitiveType::lines && geometry::get_flags(next) == 0 &&
             geo_same_matrix(geometry::get_world(next), geo_identity()) &&
             geo_same_matrix(geometry::get_local(next), geo_identity()) &&
             geo_bounds_near(geometry::get_aabb(next), {0, 0, 0}, {0, 0, 0}) && stencil[0] == 511 && stencil[1] == 511 &&
             geometry::get_scissor(next) == glm::vec4(0.0f) && geometry::get_instance_group(next) == 0 &&
             !d->material_owned && d->vertices_owned && d->bounds_warned == 0);
  EXPECT("and none of the old one's lists, layers or sets",
         d && d->input_buffers.count == 0 && d->layer_include.count == 0 && d->layer_exclude.count == 0 &&
             d->sets.count == 0 && d->set_slots.count == 0 && set_get_count_all(set) == 0 &&
             !geometry::on_layer(next, geo_id("test: layer/extra")));
  EXPECT("its ref is automatic with one row, its own", d && d->instancing && d->instancing->automatic &&
                                                             instances::count(next) == 1 && geo_group_rows(next) == 1);
  EXPECT("the same instance history gives it the first geometry's instance ids",
         first_ids.size() == 3 && instance_history(next) == first_ids);
  set_add(set, next);
  EXPECT("it joins a set as a new geometry does",
         set_get_own_count(set) == 1 && d->sets.count == 1 && d->sets.items[0] == set);
  geometry::destroy(next);
  destroy_set(set);
}

void register_geometry_tests() {
  vorn::test::register_test("render.geometry", "defaults and teardown", geometry_defaults_case);
  vorn::test::register_test("render.geometry", "bounds and world corners", geometry_bounds_case);
  vorn::test::register_test("render.geometry", "the ray table", geometry_ray_case);
  vorn::test::register_test("render.geometry", "clones and materials", geometry_clones_case);
  vorn::test::register_test("render.geometry", "buffers and device handles", geometry_buffers_case);
  vorn::test::register_test("render.geometry", "a material waits for the bundle's buffers",
                            geometry_material_waits_case);
  vorn::test::register_test("render.geometry", "geometries on a shared bundle wait for its buffers",
                            geometry_shared_bundle_waits_case);
  vorn::test::register_test("render.geometry", "indirect draws", geometry_indirect_case);
  vorn::test::register_test("render.geometry", "input buffers and layers", geometry_layers_case);
  vorn::test::register_test("render.geometry", "instancing keys and render sets", geometry_keys_case);
  vorn::test::register_test("render.geometry", "render set members", geometry_set_members_case);
  vorn::test::register_test("render.geometry", "records of destroyed geometries serve again", geometry_recycled_case);
  vorn::test::register_test("render.geometry", "a redefined basis refreshes its geometries",
                            geometry_redefined_basis_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_geometry_tests);

}}  // namespace VORN_UNIT
