// Geometry records: creation, cloning and destruction, placement and bounds, the vertex range
// and draw settings, bundles and buffers, indirect draws, per-geometry input buffers and
// render-layer overrides, and the view-metrics records geometries write their spheres into.

#include "core/runtime/render/vorn.render.geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

using internal::text_of;

namespace {

struct GeometryZone {
  explicit GeometryZone(const char* name) { profiler::push(name); }
  ~GeometryZone() { profiler::pop(); }
};

float4x4 geometry_identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

glm::mat4 geometry_to_glm(const float4x4& m) {
  glm::mat4 out;
  memcpy(&out[0][0], &m.m[0][0], sizeof(float) * 16);
  return out;
}

Renderer* geometry_renderer() { return current(); }

GeometryData* geometry_of(Renderer* r, Geometry g) {
  return r && g && parray<GeometryData*>::valid(r->_geo, g) ? r->_geo[g] : nullptr;
}

// The gather's dense record of a geometry, at its pool position. The centre is summed in the
// order the gather's depth used before it (bit for bit the same point).
void geometry_draw_refresh(Renderer* r, const GeometryData& g) {
  if (!r || !g.self || !parray<GeometryData*>::valid(r->_geo, g.self)) return;
  const u64 positions = r->_geo._items.count;
  if (r->_geo_draw.count < positions) vn::array::resize(r->_geo_draw, positions);
  const u32 at = parray<GeometryData*>::dense_index(r->_geo, g.self);
  if (at >= r->_geo_draw.count) return;  // the allocator refused; the gather reads the record itself
  GeometryDrawRecord& d = r->_geo_draw.items[at];
  const float4x4& w = g.world;
  const f32* p = g.bounds.center;
  for (int row = 0; row < 4; ++row) d.centre[row] = w.m[0][row] * p[0] + w.m[1][row] * p[1] + w.m[2][row] * p[2] + w.m[3][row];
  d.z = w.m[3][2];
  d.flags = (g.layer_include.count || g.layer_exclude.count ? kGeometryDrawOwnLayers : 0u) |
            (g.instancing ? kGeometryDrawInstanced : 0u);
}

// The local box carried into world space, the sphere around it, and the sphere copied into the
// geometry's own view-metrics record.
void geometry_update_world_bounds(Renderer* r, GeometryData& g) {
  geometry_draw_refresh(r, g);
  const Bounds& b = g.bounds;
  if (b.radius[0] == 0.0f && b.radius[1] == 0.0f && b.radius[2] == 0.0f) {
    g.world_bounds = b;
  } else {
    // The 8 corners carried as points span, per axis, the carried centre plus or minus the
    // absolute matrix times the radius (the bottom row never reaches x, y or z).
    const float4x4& m = g.world;
    for (int i = 0; i < 3; ++i) {
      g.world_bounds.center[i] = m.m[0][i] * b.center[0] + m.m[1][i] * b.center[1] + m.m[2][i] * b.center[2] + m.m[3][i];
      g.world_bounds.radius[i] = std::fabs(m.m[0][i]) * b.radius[0] + std::fabs(m.m[1][i]) * b.radius[1] +
                                 std::fabs(m.m[2][i]) * b.radius[2];
    }
  }
  const f32* wr = g.world_bounds.radius;
  g.sphere[0] = g.world_bounds.center[0];
  g.sphere[1] = g.world_bounds.center[1];
  g.sphere[2] = g.world_bounds.center[2];
  g.sphere[3] = std::sqrt(wr[0] * wr[0] + wr[1] * wr[1] + wr[2] * wr[2]);
  u32 vm = g.view_metrics[0];
  if (vm && parray<ViewMetricsData>::valid(r->_view_metrics, vm)) memcpy(r->_view_metrics[vm].bounds, g.sphere, 16);
}

// Spare records a renderer keeps at most, and the owner sets a record has room for from the start.
constexpr u64 kMaxSpareGeometries = 16384;
constexpr u64 kOwnerRoom = 8;

void geometry_owner_room(GeometryData& g) {
  if (g.sets.capacity != kOwnerRoom) vn::array::set_capacity(g.sets, kOwnerRoom);
  if (g.set_slots.capacity != kOwnerRoom) vn::array::set_capacity(g.set_slots, kOwnerRoom);
}

// A destroyed geometry's record joins the renderer's spares as a new record (its lists freed
// but the owner room), or is freed.
void geometry_release(Renderer* r, GeometryData* g) {
  vn::Allocator* a = r->_allocator;
  if (r->_geo_spare.count >= kMaxSpareGeometries) {
    VN_DELETE(a, g);
    return;
  }
  vn::Array<u32> sets = std::move(g->sets);
  vn::Array<SetSlot> slots = std::move(g->set_slots);
  g->~GeometryData();
  new (g) GeometryData(a);
  g->sets = std::move(sets);
  g->set_slots = std::move(slots);
  vn::array::clear(g->sets);
  vn::array::clear(g->set_slots);
  geometry_owner_room(*g);
  vn::array::push(r->_geo_spare, g);
}

// Asks for the next spare record ahead of its use: spares wait cold,
// and geometries are mostly made in runs.
void geometry_spare_prefetch(const Renderer* r) {
  if (!r->_geo_spare.count) return;
  const GeometryData* next = r->_geo_spare.items[r->_geo_spare.count - 1];
  for (size_t at = 0; at < sizeof(GeometryData); at += 64) __builtin_prefetch((const char*)next + at, 1);
}

// A spare record, else a new one with its owner room (its draw record is the caller's to refresh).
GeometryData* geometry_new(Renderer* r, const char* tag) {
  vn::Allocator* a = r->_allocator;
  GeometryData* g = nullptr;
  if (r->_geo_spare.count) {
    g = vn::array::pop(r->_geo_spare);
    geometry_spare_prefetch(r);
  } else {
    g = VN_NEW_TAG(a, tag, GeometryData, a);
    if (!g) return nullptr;
    geometry_owner_room(*g);
  }
  g->self = parray<GeometryData*>::add(r->_geo, g);
  if (!g->self) {
    spdlog::error("vorn / render / geometry / cannot create a geometry: the pool is full\n");
    VN_DELETE(a, g);
    return nullptr;
  }
  return g;
}

void geometry_ensure_vertices(GeometryData& g) {
  GeometryZone zone("render.ensure_geo_vertices");
  if (g.vertices) return;
  const BasisData* b = basis_data(g.basis);
  g.vertices = vertices_create(material::valid(g.material) && b ? b->vertex_format : 0);
  g.vertices_owned = g.vertices != 0;
}

// A live `shared` bundle is drawn from, not owned, and no bundle of its own is made. With `at`,
// the record starts there: one instance-row world and one world-bounds pass.
Geometry geometry_make(PrimitiveType primitive, Material material, u64 vert_count, u32 index_type,
                       IndexBuffer index_buffer, const char* tag, Vertices shared = 0,
                       const geometry::Placement* at = nullptr) {
  Renderer* r = geometry_renderer();
  if (!r) return 0;
  if (!material::valid(material)) {
    spdlog::error("vorn / render / geometry / {}: material {:#x} is not live\n", tag, material);
    return 0;
  }
  GeometryData* g = geometry_new(r, tag);
  if (!g) return 0;
  g->primitive = primitive;
  g->material = material;
  g->basis = material::basis_of(material);
  g->vert_count = vert_count;
  if (shared && vertices_valid(shared)) {
    g->vertices = shared;
    g->vertices_owned = false;
  } else {
    geometry_ensure_vertices(*g);
    vertices_set_index_buffer(g->vertices, index_buffer, index_type, false);
  }
  const u8 zero_key[16] = {};
  g->view_metrics[0] = view_metrics_create(zero_key);
  if (at) {
    g->world = at->world;
    g->local = at->local;
    g->bounds = at->bounds;
  }
  instancing::geo_refresh_tag(r, *g);
  if (at)
    geometry_update_world_bounds(r, *g);
  else
    geometry_draw_refresh(r, *g);
  return g->self;
}

bool indirect_buffer_ok(InputBuffer buffer, const char* which) {
  if (!buffer) {
    spdlog::error("vorn / render / geometry / set_indirect / {} is a null buffer\n", which);
    return false;
  }
  if (!(input_buffer_usage(buffer) & BufferUsage::indirect)) {
    spdlog::error(
        "vorn / render / geometry / set_indirect / {} was not created with `BufferUsage::indirect`. the gpu reads the "
        "draw arguments straight out of it, so the buffer has to say it can be read that way\n",
        which);
    return false;
  }
  return true;
}

bool indirect_supported(const char* capability, const char* reason) {
  if (supports(core::hash_32(capability, strlen(capability)))) return true;
  spdlog::error(
      "vorn / render / geometry / set_indirect / this device does not support `{}`, so {}. ask `Render.supports` and "
      "take the direct draw path instead\n",
      capability, reason);
  return false;
}

void geometry_refresh(GeometryData& g) {
  instancing::geo_refresh_tag(current(), g);
  geometry_draw_refresh(current(), g);
}

}  // namespace

GeometryData::GeometryData(vn::Allocator* a)
    : world(geometry_identity()),
      local(geometry_identity()),
      input_buffers(a, 4),
      layer_include(a, 4),
      layer_exclude(a, 4),
      sets(a, 4),
      set_slots(a, alignof(SetSlot)) {}

GeometryData* geometry_record(Geometry geometry) { return geometry_of(geometry_renderer(), geometry); }

// ---------------------------------------------------------------------------
// View-metrics records

u32 view_metrics_create(const u8 key[16]) {
  Renderer* r = geometry_renderer();
  if (!r) return 0;
  ViewMetricsData m{};
  memcpy(m.bounds, key, 16);
  return parray<ViewMetricsData>::add(r->_view_metrics, m);
}

bool view_metrics_valid(u32 handle) {
  Renderer* r = geometry_renderer();
  return r && handle && parray<ViewMetricsData>::valid(r->_view_metrics, handle);
}

void view_metrics_destroy(u32 handle) {
  if (view_metrics_valid(handle)) parray<ViewMetricsData>::remove(geometry_renderer()->_view_metrics, handle, nullptr);
}


// ---------------------------------------------------------------------------
// Ray tests

bool bounds_intersect_ray(const Bounds& box, glm::vec3 origin, glm::vec3 direction, f32& t) {
  t = 0.0f;
  if (box.radius[0] == 0.0f && box.radius[1] == 0.0f && box.radius[2] == 0.0f) return false;
  f32 tmin = -std::numeric_limits<f32>::infinity();
  f32 tmax = std::numeric_limits<f32>::infinity();
  for (int i = 0; i < 3; ++i) {
    const f32 c = box.center[i], rad = box.radius[i], o = origin[i], d = direction[i];
    if (std::fabs(d) < 1.1920929e-7f) {
      if (o < c - rad || o > c + rad) return false;
      continue;
    }
    f32 t1 = (c + rad - o) / d;
    f32 t2 = (c - rad - o) / d;
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
    if (tmax < 0.0f || tmin > tmax) return false;
  }
  if (!std::isfinite(tmin) || !std::isfinite(tmax)) return false;
  t = tmin;
  return true;
}

// ---------------------------------------------------------------------------
// Material

namespace {

// Whether a geometry on a bundle's waiting list still waits there.
bool waits_on(const GeometryData* g, Vertices vertices) {
  return g && g->material_check_pending && g->vertices == vertices && g->check_listed_on == vertices;
}

// A waiting geometry stands on its bundle's waiting list, so that an attach through the bundle
// itself (`vertices_set_buffer`, on a bundle shared by many) reaches it too.
void geometry_list_waiting(Renderer* r, GeometryData& g) {
  if (g.check_listed_on == g.vertices) return;
  VerticesData* v = r && parray<VerticesData*>::valid(r->_vertices, g.vertices) ? r->_vertices[g.vertices] : nullptr;
  if (!v) return;
  if (v->waiting.count >= 2 * std::max<u64>(v->waiting_kept, 32)) {
    u64 kept = 0;
    for (u32 h : v->waiting) {
      if (waits_on(geometry_of(r, h), g.vertices)) v->waiting.items[kept++] = h;
    }
    vn::array::resize(v->waiting, kept);
    v->waiting_kept = kept;
  }
  vn::array::push(v->waiting, g.self);
  g.check_listed_on = g.vertices;
}

// The material's slot binding check, once the bundle is complete: a layout that cannot feed the
// basis warns at once, a slot still without its buffer waits (`material_check_pending`) for
// the attach that completes the bundle, which checks the buffers and vertex counts then.
void geometry_check_material(Geometry geometry, GeometryData& g) {
  g.material_check_pending = false;
  bool pending = false;
  const char* problem = g.vertices ? vertices_compatibility_error(g.vertices, g.material, &pending) : nullptr;
  if (pending) {
    g.material_check_pending = true;
    geometry_list_waiting(geometry_renderer(), g);
    return;
  }
  g.check_listed_on = 0;
  if (!problem) return;
  const BasisData* b = basis_data(material::basis_of(g.material));
  spdlog::warn(
      "vorn / render / geometry / set_material: incompatible material on geo {} (vertices={} layout=`{}`) "
      "material={} basis=`{}` required_vertex_format=`{}` - {}\n",
      geometry, g.vertices, text_of(vertices_get_layout(g.vertices)), g.material, text_of(b ? b->name : 0),
      text_of(b ? b->vertex_format : 0), problem);
}

}  // namespace

void geometry_set_material(Geometry geometry, Material material, bool clone) {
  GeometryZone zone("render.geometry_set_material");
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  Material chosen = material;
  if (clone) {
    material_clone(chosen, material);
    if (!chosen) return;
  }
  // A private copy made earlier goes when it is replaced; nothing else refers to it.
  if (g->material_owned && g->material != chosen) material::destroy(g->material);
  g->material_owned = clone;
  g->material = chosen;
  g->basis = material::valid(chosen) ? material::data(chosen)->basis : 0;
  geometry_check_material(geometry, *g);
  geometry_refresh(*g);
}

namespace geometry {

Geometry create(PrimitiveType primitive, Material material, u64 vert_count) {
  return geometry_make(primitive, material, vert_count, 0, 0, "create");
}

Geometry create_on(PrimitiveType primitive, Material material, u64 vert_count, Vertices vertices) {
  return geometry_make(primitive, material, vert_count, 0, 0, "create_on", vertices);
}

Geometry create_on_at(PrimitiveType primitive, Material material, u64 vert_count, Vertices vertices,
                      const Placement& at) {
  return geometry_make(primitive, material, vert_count, 0, 0, "create_on", vertices, &at);
}

Geometry create_indexed(PrimitiveType primitive, Material material, u64 vert_count, u32 index_type,
                        IndexBuffer index_buffer) {
  GeometryZone zone("render.create_geometry_indexed");
  return geometry_make(primitive, material, vert_count, index_type, index_buffer, "create_indexed");
}

void destroy(Geometry geometry) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  if (!g) return;
  set_bvh_internal::geo_destroyed(geometry);
  if (g->material_owned) material::destroy(g->material);
  if (view_metrics_valid(g->view_metrics[0])) view_metrics_destroy(g->view_metrics[0]);
  g->view_metrics[0] = 0;
  if (g->vertices_owned) vertices_destroy(g->vertices);
  g->vertices = 0;
  instancing::geo_detach(*g);
  // The pool moves its last record into the hole; the dense draw records follow it.
  const u64 last = r->_geo._items.count - 1;
  i32 moved = -1;
  parray<GeometryData*>::remove(r->_geo, geometry, &moved);
  if (moved >= 0 && last < r->_geo_draw.count) r->_geo_draw.items[moved] = r->_geo_draw.items[last];
  if (r->_geo_draw.count > r->_geo._items.count) r->_geo_draw.count = r->_geo._items.count;
  geometry_release(r, g);
}

bool valid(Geometry geometry) { return geometry_record(geometry) != nullptr; }

const GeometryData* data(Geometry geometry) { return geometry_record(geometry); }

Geometry clone(Geometry geometry) {
  Renderer* r = geometry_renderer();
  GeometryData* src = geometry_of(r, geometry);
  if (!src) return 0;
  GeometryData* g = geometry_new(r, "clone");
  if (!g) return 0;
  src = geometry_of(r, geometry);  // the pool may have grown
  g->world = src->world;
  g->bounds = src->bounds;
  g->vert_count = src->vert_count;
  g->vert_start = src->vert_start;
  g->flags = src->flags;
  g->instance_count = src->instance_count;
  g->indirect = src->indirect;
  vn::array::append(g->input_buffers, src->input_buffers);
  vn::array::append(g->layer_include, src->layer_include);
  vn::array::append(g->layer_exclude, src->layer_exclude);
  g->material = src->material;
  g->basis = src->basis;
  g->primitive = src->primitive;
  g->stencil_back = src->stencil_back;
  g->stencil_front = src->stencil_front;
  memcpy(g->scissor, src->scissor, sizeof g->scissor);
  g->vertices = src->vertices;
  g->material_check_pending = src->material_check_pending;
  if (g->material_check_pending) geometry_list_waiting(r, *g);
  g->instance_group = src->instance_group;
  instancing::geo_refresh_tag(r, *g);
  geometry_draw_refresh(r, *g);
  return g->self;
}

void set_flags(Geometry geometry, u32 flags) {
  GeometryData* g = geometry_record(geometry);
  if (!g || g->flags == flags) return;
  g->flags = flags;
  geometry_refresh(*g);
}

u32 get_flags(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->flags : 0;
}

bool has_flag(Geometry geometry, u32 mask) { return (get_flags(geometry) & mask) != 0; }

Material get_material(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->material : 0;
}

MaterialBasis get_basis(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->basis : 0;
}

PrimitiveType get_primitive(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->primitive : PrimitiveType::points;
}

void set_world(Geometry geometry, const float4x4& world) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  if (!g) return;
  g->world = world;
  instancing::geo_write_world(*g);
  geometry_update_world_bounds(r, *g);
  if (g->sets.count) set_bvh_internal::geo_world_changed(geometry, *g);
}

void prefetch(Geometry geometry, int stage) {
  Renderer* r = geometry_renderer();
  if (stage >= 2) {
    const u32 index = geometry & parray<GeometryData*>::kIndexMask;
    if (!r || !index || index >= r->_geo._generations.count) return;
    if (stage == 2) {
      __builtin_prefetch(r->_geo._generations.items + index);
      __builtin_prefetch(r->_geo._sparse_to_dense.items + index);
    } else if (const u32 dense = r->_geo._sparse_to_dense.items[index]; dense < r->_geo._items.count) {
      __builtin_prefetch(r->_geo._items.items + dense);
    }
    return;
  }
  const GeometryData* g = geometry_of(r, geometry);
  if (!g) return;
  const char* at = (const char*)g;
  if (stage == 0) {
    // The world and local matrices, the boxes and sphere, up to the instancing ref; the layer
    // lists' counts the draw record reads; the set lists the tree's update reads.
    for (u64 o = 0; o <= offsetof(GeometryData, instancing); o += 64) __builtin_prefetch(at + o, 1);
    const u64 last = offsetof(GeometryData, set_slots) + sizeof(g->set_slots) - 1;
    for (u64 o = offsetof(GeometryData, layer_include) & ~(u64)63; o <= last; o += 64) __builtin_prefetch(at + o);
    return;
  }
  // What the record points at: its set slots, its instancing ref, its draw and view records.
  if (g->set_slots.count) __builtin_prefetch(g->set_slots.items);
  if (g->instancing) __builtin_prefetch(g->instancing);
  const u32 dense = parray<GeometryData*>::dense_index(r->_geo, geometry);
  if (dense < r->_geo_draw.count) __builtin_prefetch(r->_geo_draw.items + dense, 1);
  if (const u32 vm = g->view_metrics[0]; vm && parray<ViewMetricsData>::valid(r->_view_metrics, vm))
    __builtin_prefetch(&r->_view_metrics[vm], 1);
}

float4x4 get_world(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->world : geometry_identity();
}

void set_local(Geometry geometry, const float4x4& local) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  g->local = local;
  instancing::geo_write_world(*g);
  set_bvh_internal::geo_world_changed(geometry);
}

float4x4 get_local(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->local : geometry_identity();
}

void set_aabb(Geometry geometry, glm::vec3 center, glm::vec3 radius) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  if (!g) return;
  for (int i = 0; i < 3; ++i) {
    g->bounds.center[i] = center[i];
    g->bounds.radius[i] = radius[i];
  }
  geometry_update_world_bounds(r, *g);
  set_bvh_internal::geo_bounds_changed(geometry);
}

Bounds get_aabb(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->bounds : Bounds{};
}

Bounds get_world_aabb(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->world_bounds : Bounds{};
}

glm::vec4 get_sphere(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? glm::vec4(g->sphere[0], g->sphere[1], g->sphere[2], g->sphere[3]) : glm::vec4(0.0f);
}

void get_world_obb(Geometry geometry, vn::Array<glm::vec3>& out) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  static constexpr f32 kSigns[8][3] = {{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                                       {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  const glm::mat4 w = geometry_to_glm(g->world);
  for (const auto& s : kSigns) {
    glm::vec4 p(g->bounds.center[0] + s[0] * g->bounds.radius[0], g->bounds.center[1] + s[1] * g->bounds.radius[1],
                g->bounds.center[2] + s[2] * g->bounds.radius[2], 1.0f);
    vn::array::push(out, glm::vec3(w * p));
  }
}

bool obb_intersect_ray(Geometry geometry, glm::vec3 origin, glm::vec3 direction, f32& distance) {
  distance = 0.0f;
  GeometryData* g = geometry_record(geometry);
  if (!g) return false;
  const glm::mat4 w = geometry_to_glm(g->world);
  const glm::mat4 inv = glm::inverse(w);
  const glm::vec3 dir = glm::normalize(direction);
  const glm::vec3 local_origin = glm::vec3(inv * glm::vec4(origin, 1.0f));
  const glm::vec3 local_dir = glm::normalize(glm::vec3(inv * glm::vec4(origin + dir, 1.0f)) - local_origin);
  f32 t = 0.0f;
  if (!bounds_intersect_ray(g->bounds, local_origin, local_dir, t)) return false;
  const glm::vec3 hit = glm::vec3(w * glm::vec4(local_origin + local_dir * t, 1.0f));
  distance = glm::length(hit - origin);
  return true;
}

void set_vert_count(Geometry geometry, u64 count) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  g->vert_count = count;
  geometry_refresh(*g);
}

u64 get_vert_count(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->vert_count : 0;
}

void set_vert_start(Geometry geometry, u64 start) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  g->vert_start = start;
  geometry_refresh(*g);
}

u64 get_vert_start(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->vert_start : 0;
}

void set_instance_count(Geometry geometry, u64 count) {
  if (GeometryData* g = geometry_record(geometry)) g->instance_count = count;
}

u64 get_instance_count(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->instance_count : 0;
}

void set_instance_group(Geometry geometry, u32 group) {
  GeometryData* g = geometry_record(geometry);
  if (!g || g->instance_group == group) return;
  g->instance_group = group;
  geometry_refresh(*g);
}

u32 get_instance_group(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->instance_group : 0;
}

void set_stencil_references(Geometry geometry, u32 back, u32 front) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  g->stencil_back = back;
  g->stencil_front = front;
  geometry_refresh(*g);
}

void get_stencil_references(Geometry geometry, u32 out[2]) {
  GeometryData* g = geometry_record(geometry);
  out[0] = g ? g->stencil_back : 0;
  out[1] = g ? g->stencil_front : 0;
}

void set_scissor(Geometry geometry, glm::vec4 scissor) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  for (int i = 0; i < 4; ++i) g->scissor[i] = scissor[i];
  geometry_refresh(*g);
}

glm::vec4 get_scissor(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? glm::vec4(g->scissor[0], g->scissor[1], g->scissor[2], g->scissor[3]) : glm::vec4(0.0f);
}

Vertices get_vertices(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->vertices : 0;
}

void set_vertices(Geometry geometry, Vertices vertices, bool owned) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  if (g->vertices_owned && g->vertices && g->vertices != vertices) vertices_destroy(g->vertices);
  g->vertices = vertices;
  g->vertices_owned = owned;
  if (g->material_check_pending) geometry_check_material(geometry, *g);
  geometry_refresh(*g);
}

void set_vertex_buffer(Geometry geometry, i32 slot, u32 buffer, BufferKind kind) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  if (!g) return;
  if (kind != BufferKind::input && buffer && !r->device->valid_vertex_buffer(buffer)) {
    spdlog::error("vorn / render / geometry / set_vertex_buffer: {:#x} is not a vertex buffer of this device (geo {}, "
                  "slot {})\n",
                  buffer, geometry, slot);
    return;
  }
  if (!g->vertices) {
    g->vertices = vertices_create(0);
    g->vertices_owned = g->vertices != 0;
  }
  // A waiting geometry stands on its bundle's list: the attach checks it.
  vertices_set_buffer(g->vertices, slot, buffer, false, kind);
}

u32 get_vertex_buffer(Geometry geometry, i32 slot) {
  GeometryData* g = geometry_record(geometry);
  return g ? vertices_get_buffer(g->vertices, slot) : 0;
}

void get_vertex_buffers(Geometry geometry, vn::Array<u32>& out) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  const VerticesData* v = g ? vertices_data(g->vertices) : nullptr;
  if (!v) return;
  for (u32 b : v->buffers)
    if (b && r->device->valid_vertex_buffer(b)) vn::array::push(out, b);
}

void get_vertex_buffer_slots(Geometry geometry, vn::Array<i32>& out) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  const VerticesData* v = g ? vertices_data(g->vertices) : nullptr;
  if (!v) return;
  for (u64 i = 0; i < v->buffers.count; ++i)
    if (v->buffers.items[i] && r->device->valid_vertex_buffer(v->buffers.items[i])) vn::array::push(out, (i32)i);
}

IndexBuffer get_index_buffer(Geometry geometry) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  const VerticesData* v = g ? vertices_data(g->vertices) : nullptr;
  if (!v || v->index_type == 0 || !v->index_buffer) return 0;
  return r->device->valid_index_buffer(v->index_buffer) ? v->index_buffer : 0;
}

void set_index_buffer(Geometry geometry, IndexBuffer buffer) {
  Renderer* r = geometry_renderer();
  GeometryData* g = geometry_of(r, geometry);
  const VerticesData* v = g ? vertices_data(g->vertices) : nullptr;
  if (!v) return;
  if (v->index_type == 0) {
    spdlog::error("vorn / render / geometry / set_index_buffer: geo {} is not indexed\n", geometry);
    return;
  }
  if (!buffer || !r->device->valid_index_buffer(buffer)) {
    spdlog::error("vorn / render / geometry / set_index_buffer: {:#x} is not an index buffer of this device (geo {})\n",
                  buffer, geometry);
    return;
  }
  vertices_set_index_buffer(g->vertices, buffer, v->index_type, v->index_owned);
}

const char* compatibility_error(Geometry geometry, Material material) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return "invalid geometry handle";
  if (!g->vertices) return nullptr;
  return vertices_compatibility_error(g->vertices, material);
}

void set_indirect(Geometry geometry, InputBuffer args, u64 offset, u64 draw_count, u64 stride) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  if (!indirect_buffer_ok(args, "the argument buffer")) return;
  if (!indirect_supported("indirect", "the draw arguments cannot come from a buffer")) return;
  if (draw_count >= 2 && !indirect_supported("multi_draw_indirect", "one call cannot issue more than one draw")) return;
  g->indirect = GeometryIndirect{args, offset, draw_count, stride, 0, 0};
}

void set_indirect_count(Geometry geometry, InputBuffer args, u64 args_offset, InputBuffer count, u64 count_offset,
                        u64 max_draws, u64 stride) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  if (!indirect_buffer_ok(args, "the argument buffer") || !indirect_buffer_ok(count, "the count buffer")) return;
  if (!indirect_supported("indirect", "the draw arguments cannot come from a buffer")) return;
  if (!indirect_supported("indirect_count", "the draw count cannot come from a buffer")) return;
  g->indirect = GeometryIndirect{args, args_offset, max_draws, stride, count, count_offset};
}

void clear_indirect(Geometry geometry) {
  if (GeometryData* g = geometry_record(geometry)) g->indirect = GeometryIndirect{};
}

GeometryIndirect get_indirect(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? g->indirect : GeometryIndirect{};
}

void set_input_buffer(Geometry geometry, ID32 name, InputBuffer buffer, u32 index, u32 count) {
  GeometryData* g = geometry_record(geometry);
  if (!g || !name) return;
  if (!buffer) {
    clear_input_buffer(geometry, name);
    return;
  }
  for (GeometryInputBuffer& e : g->input_buffers)
    if (e.name == name) {
      e = GeometryInputBuffer{name, buffer, index, count};
      return;
    }
  vn::array::push(g->input_buffers, GeometryInputBuffer{name, buffer, index, count});
}

void clear_input_buffer(Geometry geometry, ID32 name) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  for (u64 i = 0; i < g->input_buffers.count; ++i)
    if (g->input_buffers.items[i].name == name) {
      vn::array::remove_ordered(g->input_buffers, i);
      return;
    }
}

void layer_include_add(Geometry geometry, ID32 layer) {
  if (GeometryData* g = geometry_record(geometry)) {
    vn::array::push_unique(g->layer_include, layer);
    geometry_draw_refresh(geometry_renderer(), *g);
  }
}

void layer_exclude_add(Geometry geometry, ID32 layer) {
  if (GeometryData* g = geometry_record(geometry)) {
    vn::array::push_unique(g->layer_exclude, layer);
    geometry_draw_refresh(geometry_renderer(), *g);
  }
}

void layer_include_remove(Geometry geometry, ID32 layer) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  i64 at = vn::array::index_of(g->layer_include, layer);
  if (at >= 0) vn::array::remove_swap(g->layer_include, (u64)at);
  geometry_draw_refresh(geometry_renderer(), *g);
}

void layer_exclude_remove(Geometry geometry, ID32 layer) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  i64 at = vn::array::index_of(g->layer_exclude, layer);
  if (at >= 0) vn::array::remove_swap(g->layer_exclude, (u64)at);
  geometry_draw_refresh(geometry_renderer(), *g);
}

bool on_layer(Geometry geometry, ID32 layer) {
  GeometryData* g = geometry_record(geometry);
  if (!g || vn::array::index_of(g->layer_exclude, layer) >= 0) return false;
  if (vn::array::index_of(g->layer_include, layer) >= 0) return true;
  const BasisData* b = basis_data(g->basis);
  return b && vn::array::index_of(b->layers, layer) >= 0;
}

u64 instancing_key(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  return g ? instancing::geo_tag(*g) : 0;
}

bool has_instanced_input(Geometry geometry, ID32 input) { return instanced_input_size(geometry, input) > 0; }

u32 instanced_input_size(Geometry geometry, ID32 input) {
  GeometryData* g = geometry_record(geometry);
  const BasisData* b = g ? basis_data(g->basis) : nullptr;
  const auto* ib = b ? (const instancing::InstancedBasis*)b->instancing : nullptr;
  const instancing::SchemaField* f = ib ? instancing::basis_find(*ib, input, nullptr) : nullptr;
  return f ? (u32)instancing::field_packed_size(*f) : 0;
}

}  // namespace geometry

namespace internal {

void geometries_bundle_filled(Renderer* r, Vertices vertices, VerticesData& v) {
  // The checks list those still waiting again: they read a copy.
  vn::Array<u32> waiting(r->_allocator);
  vn::array::append(waiting, v.waiting.items, v.waiting.count);
  vn::array::clear(v.waiting);
  v.waiting_kept = 0;
  for (u32 h : waiting) {
    GeometryData* g = geometry_of(r, h);
    if (waits_on(g, vertices)) {
      g->check_listed_on = 0;
      geometry_check_material(h, *g);
    }
  }
}

void geometries_free(Renderer* r) {
  while (parray<GeometryData*>::size(r->_geo) > 0) geometry::destroy(r->_geo.handle_at(1));
  for (GeometryData* g : r->_geo_spare) VN_DELETE(r->_allocator, g);
  vn::array::clear(r->_geo_spare);
  instancing::spares_free(r);
  vertices_free_all(r);
  while (parray<ViewMetricsData>::size(r->_view_metrics) > 0)
    parray<ViewMetricsData>::remove(r->_view_metrics, r->_view_metrics.handle_at(1), nullptr);
}

}  // namespace internal

}  // namespace vorn::render
