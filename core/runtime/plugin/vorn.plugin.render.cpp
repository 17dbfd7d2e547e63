// The plugin table "render": pixel formats, projections, vertex bundles, render sets and their
// trees, frusta, device buffers, input buffers, named resources, samplers, vertex formats,
// computes, views and metrics, submission, paths and layers, mesh compiles and passes. Records
// the engine shares with plugins are copied byte for byte (their layouts asserted here); the
// layer descriptions are copied field by field. Byte ranges a plugin hands for buffer data are
// checked against the resource before the device sees them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.render.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.cull.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::plugin {

namespace {

namespace rd = vorn::render;

static_assert(core::id32("render") == VN_RENDER_ID);

// Records copied byte for byte.
static_assert(sizeof(vnBounds) == sizeof(rd::Bounds) && sizeof(vnBounds) == 24 &&
              offsetof(vnBounds, radius) == offsetof(rd::Bounds, radius));
static_assert(sizeof(vnVertexFormat) == sizeof(rd::VertexFormat) && sizeof(vnVertexFormat) == 352 &&
              offsetof(vnVertexFormat, strides) == offsetof(rd::VertexFormat, strides) &&
              offsetof(vnVertexAttribute, rate) == offsetof(rd::VertexAttribute, rate));
static_assert(sizeof(vnSamplerStateDesc) == sizeof(rd::SamplerStateDesc) && sizeof(vnSamplerStateDesc) == 36 &&
              offsetof(vnSamplerStateDesc, compare_function) == offsetof(rd::SamplerStateDesc, compare_function));
static_assert(sizeof(vnPassDesc) == sizeof(rd::PassDesc) && sizeof(vnPassDesc) == 68 &&
              offsetof(vnPassDesc, colors) == offsetof(rd::PassDesc, colors) &&
              offsetof(vnPassDesc, stencil) == offsetof(rd::PassDesc, stencil));
static_assert(sizeof(vnPassFormats) == 64 && offsetof(vnPassFormats, stencil_format) == offsetof(rd::PassDesc, stencil));
static_assert(sizeof(vnRenderStateDesc) == sizeof(rd::backend::RenderStateDesc) && sizeof(vnRenderStateDesc) == 6400 &&
              sizeof(vnMaterialInputDesc) == sizeof(rd::MaterialInput) &&
              offsetof(vnMaterialInputDesc, values) == offsetof(rd::MaterialInput, values) &&
              offsetof(vnRenderStateDesc, depth_stencil) == offsetof(rd::backend::RenderStateDesc, depth_stencil) &&
              offsetof(vnRenderStateDesc, targets) == offsetof(rd::backend::RenderStateDesc, targets) &&
              offsetof(vnRenderStateDesc, primitives) == offsetof(rd::backend::RenderStateDesc, primitives) &&
              offsetof(vnRenderStateDesc, inputs) == offsetof(rd::backend::RenderStateDesc, inputs) &&
              offsetof(vnRenderStateDesc, blocks) == offsetof(rd::backend::RenderStateDesc, blocks) &&
              offsetof(vnRenderStateDesc, replace) == offsetof(rd::backend::RenderStateDesc, replace) &&
              offsetof(vnRenderStateDesc, pass_usage) == offsetof(rd::backend::RenderStateDesc, pass_usage));
static_assert(sizeof(vnComputeLayerDesc) == sizeof(rd::ComputeLayerDesc) && sizeof(vnComputeLayerDesc) == 2076 &&
              offsetof(vnComputeLayerDesc, bindings) == offsetof(rd::ComputeLayerDesc, bindings));
static_assert(sizeof(vnRenderViewData) == sizeof(rd::RenderViewData) && sizeof(vnRenderViewData) == 356 &&
              offsetof(vnRenderViewData, near_plane) == offsetof(rd::RenderViewData, near_plane) &&
              offsetof(vnRenderViewData, target) == offsetof(rd::RenderViewData, target) &&
              offsetof(vnRenderViewData, data) == offsetof(rd::RenderViewData, data) &&
              offsetof(vnRenderViewData, handle) == offsetof(rd::RenderViewData, handle));
static_assert(sizeof(vnRenderViewSummary) == offsetof(rd::RenderViewData, region));
static_assert(sizeof(vnFrustumPlanes) == sizeof(rd::FrustumPlanes) && sizeof(vnFrustumPlanes) == 96);
static_assert(sizeof(vnSetRayHit) == sizeof(rd::SetRayHit) &&
              offsetof(vnSetRayHit, geometry) == offsetof(rd::SetRayHit, geometry) &&
              offsetof(vnSetRayHit, barycentric) == offsetof(rd::SetRayHit, barycentric) &&
              offsetof(vnSetRayHit, triangle) == offsetof(rd::SetRayHit, triangle) &&
              offsetof(vnSetRayHit, corners) == offsetof(rd::SetRayHit, corners) &&
              offsetof(vnSetRayHit, position) == offsetof(rd::SetRayHit, position));
static_assert(sizeof(vnNearestVertex) == sizeof(rd::NearestVertex) &&
              offsetof(vnNearestVertex, geometry) == offsetof(rd::NearestVertex, geometry));
static_assert(sizeof(vnBvhNode) == sizeof(bvh_kit::Node) && offsetof(vnBvhNode, count) == offsetof(bvh_kit::Node, count));
static_assert(sizeof(vnBvhInstance) == sizeof(rd::SetBVHInstanceInfo) && sizeof(vnBvhInstance) == 132 &&
              offsetof(vnBvhInstance, blas) == offsetof(rd::SetBVHInstanceInfo, blas));
static_assert(sizeof(vnBvhTriangle) == sizeof(rd::SetBVHTriangle) && sizeof(vnBvhTriangle) == 36);
// The layer descriptions are copied field by field; the same fields keep the same sizes.
static_assert(sizeof(vnViewMetric) == sizeof(rd::ViewMetricsResult) && sizeof(vnViewMetric) == 12);
static_assert(sizeof(vnRenderLayerDesc) == sizeof(rd::RenderLayerDesc) && sizeof(vnRenderLayerDesc) == 344 &&
              sizeof(vnPassLayerDesc) == sizeof(rd::PassLayerDesc));

rd::float4x4 mat_in(const vnFloat4x4& m) { return same_bytes<rd::float4x4>(m); }

float3 f3_in(vnFloat3 v) { return float3(v.x, v.y, v.z); }

rd::RenderViewData view_in(const vnRenderViewData* view) {
  rd::RenderViewData out = rd::default_render_view();
  if (view) memcpy((void*)&out, view, sizeof out);
  return out;
}


template <typename Attachment, typename From>
void attachment_in(Attachment& to, const From& from) {
  to.target_name = from.target_name;
  to.target = from.target;
  to.resolve_name = from.resolve_name;
  to.resolve = from.resolve;
  to.clear = from.clear;
  to.load_action = from.load_action;
  to.store_action = from.store_action;
  to.mip = from.mip;
  to.slice = from.slice;
  to.extra = from.extra;
}

rd::PassDest dest_in(const vnPassDest& from) {
  rd::PassDest to{};
  memcpy(to.region, from.region, sizeof to.region);
  for (int i = 0; i < 4; ++i) {
    rd::AttachmentColor& c = to.color[i];
    const vnAttachmentColor& f = from.color[i];
    c.target_name = f.target_name;
    c.target = f.target;
    c.resolve_name = f.resolve_name;
    c.resolve = f.resolve;
    memcpy(c.clear, f.clear, sizeof c.clear);
    c.load_action = f.load_action;
    c.store_action = f.store_action;
    c.mip = f.mip;
    c.slice = f.slice;
    c.extra = f.extra;
  }
  attachment_in(to.depth, from.depth);
  to.depth.extra0 = from.depth.extra0;
  attachment_in(to.stencil, from.stencil);
  to.stencil.extra0 = from.stencil.extra0;
  return to;
}

rd::RenderLayerDesc render_layer_in(const vnRenderLayerDesc& from) {
  rd::RenderLayerDesc to{};
  to.label = from.label;
  to.sort = from.sort;
  to.material_override = from.material_override;
  to.tag = from.tag;
  to.dest = dest_in(from.dest);
  return to;
}

// --- checked buffer ranges ----------------------------------------------------------------------

// A byte range of a resource that holds `held` bytes: offsets not negative, the end inside, all
// in 64 bits. A refusal writes one line.
bool range_fits(const char* entry, u32 handle, i64 offset, i64 size, u64 held) {
  if (offset >= 0 && size >= 0 && (u64)offset + (u64)size <= held) return true;
  spdlog::error("vorn / plugin / {}: {} bytes at {} do not fit resource {:#x} of {} bytes, nothing done\n", entry,
                size, offset, handle, held);
  return false;
}

bool size_fits(const char* entry, u64 size) {
  if (size <= (u64)std::numeric_limits<i32>::max()) return true;
  spdlog::error("vorn / plugin / {}: {} bytes is more than a buffer holds, nothing done\n", entry, size);
  return false;
}

u64 vertex_bytes(vnHandle32 buffer) { return rd::valid_vertex_buffer(buffer) ? (u64)rd::vertex_buffer_size(buffer) : 0; }
u64 index_bytes(vnHandle32 buffer) { return rd::valid_index_buffer(buffer) ? (u64)rd::index_buffer_get_size(buffer) : 0; }

void vertex_get_data(vnHandle32 buffer, void* out, uint32_t size, int offset) {
  if (!out || !range_fits("render_vertex_buffer_get_data", buffer, offset, size, vertex_bytes(buffer))) return;
  rd::vertex_buffer_get_data(buffer, out, (i32)size, offset);
}

void vertex_update(vnHandle32 buffer, const void* data, uint32_t size, int src_offset, int dst_offset) {
  if (!data || src_offset < 0 ||
      !range_fits("render_vertex_buffer_update", buffer, dst_offset, size, vertex_bytes(buffer)))
    return;
  rd::vertex_buffer_update(buffer, (const char*)data, (i32)size, src_offset, dst_offset);
}

void index_get_data(vnHandle32 buffer, void* out, uint32_t size, int offset) {
  if (!out || !range_fits("render_index_buffer_get_data", buffer, offset, size, index_bytes(buffer))) return;
  rd::index_buffer_get_data(buffer, out, (i32)size, offset);
}

void index_update(vnHandle32 buffer, const void* data, uint32_t size, int src_offset, int dst_offset) {
  if (!data || src_offset < 0 || !range_fits("render_index_buffer_update", buffer, dst_offset, size, index_bytes(buffer)))
    return;
  rd::index_buffer_update(buffer, (const char*)data, (i32)size, src_offset, dst_offset);
}

// A whole-buffer write (row ~0) holds count x stride bytes, one row a stride.
void input_set_data(vnHandle32 buffer, const void* data, int size, uint32_t row) {
  const u64 stride = (u64)std::max(rd::input_buffer_stride(buffer), 0);
  const u64 rows = (u64)std::max(rd::input_buffer_count(buffer), 0);
  const bool whole = row == rd::kUnbound;
  if (!data || (!whole && row >= rows) ||
      !range_fits("render_input_buffer_set_data", buffer, 0, size, whole ? stride * rows : stride))
    return;
  rd::input_buffer_set_data(buffer, data, size, row);
}

// --- output lists -------------------------------------------------------------------------------

// The engine's list of `From` appended as the plugin's `To` items (the same bytes).
template <typename To, typename From, typename Fill>
u32 listed(vnRange* out, const char* entry, Fill fill) {
  static_assert(sizeof(To) == sizeof(From));
  vn::Array<From> items = temp_array<From>();
  u32 n = (u32)fill(items);
  append_out(out, items, entry);
  return n;
}

u32 set_list(vnRange* out, const char* entry, void (*get)(rd::RenderSet, vn::Array<rd::Geometry>&), vnHandle32 set) {
  return listed<vnHandle32, rd::Geometry>(out, entry, [&](vn::Array<rd::Geometry>& items) {
    get(set, items);
    return items.count;
  });
}

bool mesh_list(const char* path, vnRange* out, const char* entry, bool (*get)(const char*, vn::Array<ID32>&)) {
  bool ok = false;
  listed<vnID32, ID32>(out, entry, [&](vn::Array<ID32>& items) {
    ok = path && get(path, items);
    return items.count;
  });
  return ok;
}

// Material names of a mesh source, as interned ids.
bool mesh_materials(const char* path, vnRange* out) {
  std::vector<rd::MeshMaterialDesc> found;
  if (!path || !rd::get_mesh_materials(path, found)) return false;
  collect<ID32>(out, "render_get_mesh_materials", [&](vn::Array<ID32>& items) {
    for (const rd::MeshMaterialDesc& m : found) vn::array::push(items, strings::add(m.name.c_str()));
  });
  return true;
}

// An input list of 32-bit handles or ids (element_size 4); false when refused.
bool handles_in(const vnRange* in, vn::Array<u32>& to, const char* entry) { return copy_in(in, to, entry); }

vnHandle32 set_from(const vnRange* geometries) {
  vn::Array<u32> list = temp_array<u32>();
  if (!handles_in(geometries, list, "render_create_set_from")) return 0;
  rd::RenderSet out = 0;
  rd::create_set_from(out, list.items, list.count, 0);
  return out;
}

bool define_compute(vnID32 name, vnShaderRef shader, const vnRange* inputs) {
  vn::Array<u32> blocks = temp_array<u32>();
  if (!handles_in(inputs, blocks, "render_define_compute")) return false;
  return rd::define_compute(name, (u64)shader.function << 32 | shader.library, &blocks);
}

void metrics_from_geometries(vnHandle32 metrics, const vnRange* geometries) {
  vn::Array<u32> list = temp_array<u32>();
  if (handles_in(geometries, list, "render_view_metrics_set_from_geometries"))
    rd::view_metrics_set_from_geometries(metrics, list);
}

void add_render_layer(vnHandle32 path, vnID32 layer, const vnRenderLayerDesc* desc, const vnRange* include,
                      const vnRange* exclude) {
  if (!desc) return;
  vn::Array<u32> in = temp_array<u32>(), ex = temp_array<u32>();
  if (!handles_in(include, in, "render_path_add_render_layer") || !handles_in(exclude, ex, "render_path_add_render_layer"))
    return;
  rd::path_add_render_layer(path, layer, render_layer_in(*desc), include ? &in : nullptr, exclude ? &ex : nullptr);
}

void add_pass_layer(vnHandle32 path, vnID32 layer, const vnPassLayerDesc* desc) {
  if (!desc) return;
  rd::PassLayerDesc to{};
  to.label = desc->label;
  to.material = desc->material;
  to.dest = dest_in(desc->dest);
  rd::path_add_pass_layer(path, layer, to);
}

vnRenderViewSummary view_summary(vnHandle32 view) {
  vnRenderViewSummary out;
  memcpy(&out, rd::get_render_view(view), sizeof out);
  return out;
}

vnPassFormats pass_formats(vnID32 name) {
  rd::PassDesc pass = rd::get_pass(name);
  vnPassFormats out;
  memcpy(&out, &pass, sizeof out);
  return out;
}

u32 ray_all(vnHandle32 set, vnFloat3 origin, vnFloat3 direction, float max_distance, vnRange* out, bool hidden) {
  return listed<vnSetRayHit, rd::SetRayHit>(out, "render_set_bvh_ray_all", [&](vn::Array<rd::SetRayHit>& items) {
    return rd::set_bvh_ray_all(set, f3_in(origin), f3_in(direction), max_distance, items, hidden);
  });
}

u32 nearest_vertices(vnHandle32 set, vnFloat4x4 view_projection, vnFloat2 point, vnFloat2 screen_size, float distance,
                     int count, vnRange* out) {
  return listed<vnNearestVertex, rd::NearestVertex>(
      out, "render_set_get_nearest_vertices_screen", [&](vn::Array<rd::NearestVertex>& items) {
        return rd::set_get_nearest_vertices_screen(set, mat_in(view_projection), v2(screen_size), v2(point), distance,
                                                   count, items);
      });
}

// The tree exports resize their list to what they return: they fill a temporary of their own.
template <typename To, typename From>
u32 tree_export(vnRange* out, const char* entry, i32 (*get)(rd::RenderSet, vn::Array<From>&), vnHandle32 set) {
  return listed<To, From>(out, entry, [&](vn::Array<From>& items) { return std::max(get(set, items), 0); });
}

template <typename To, typename From>
u32 blas_export(vnRange* out, const char* entry, i32 (*get)(rd::RenderSet, i32, vn::Array<From>&), vnHandle32 set,
                int blas) {
  return listed<To, From>(out, entry, [&](vn::Array<From>& items) { return std::max(get(set, blas, items), 0); });
}

u32 pass_usages(const vnRenderStateDesc* desc, vnRange* out) {
  auto* engine = new rd::backend::RenderStateDesc;
  render_state_in(desc, *engine);
  u32 n = listed<vnPassDesc, rd::PassDesc>(out, "render_state_pass_usages", [&](vn::Array<rd::PassDesc>& items) {
    return rd::render_state_pass_usages(*engine, items);
  });
  delete engine;
  return n;
}

vnHandle32 vertex_buffer(const void* data, uint32_t size) {
  rd::VertexBuffer out = 0;
  if (size_fits("render_create_vertex_buffer", size)) rd::create_vertex_buffer(&out, data, (i32)size);
  return out;
}

vnHandle32 index_buffer(const void* data, uint32_t size) {
  rd::IndexBuffer out = 0;
  if (size_fits("render_create_index_buffer", size)) rd::create_index_buffer(&out, data, (i32)size);
  return out;
}

}  // namespace

void render_state_in(const vnRenderStateDesc* desc, render::backend::RenderStateDesc& out) {
  render::backend::reset_state_desc(out);
  if (desc) memcpy((void*)&out, desc, sizeof out);
}

const vnRenderTable* render_table(u32 version) {
  static const vnRenderTable table = {
      [](const vnRenderViewData* view) {
        rd::RenderViewData v = view_in(view);
        return m4_out(same_bytes<glm::mat4>(v.projection) * same_bytes<glm::mat4>(v.view));
      },
      [](uint32_t format) -> int { return rd::pixel_format_channels(format); },
      [](uint32_t format) -> int { return rd::pixel_format_bytes(format); },
      [](uint32_t format) { return rd::pixel_format_has_depth(format); },
      [](uint32_t format, int width, int height) -> uint64_t { return rd::pixel_format_data_size(format, width, height); },
      [](const char* name) -> uint32_t { return name ? (u32)rd::pixel_format_from_name(name) : 0u; },
      [](vnID32 name) -> int { return (int)rd::text::align_from_id(name); },
      [](float left, float right, float bottom, float top, float near_plane, float far_plane) {
        rd::float4x4 m;
        rd::make_ortho(m, left, right, bottom, top, near_plane, far_plane);
        return m4_out(m);
      },
      [](float fov, float aspect, float near_plane, float far_plane) {
        rd::float4x4 m;
        rd::make_perspective(m, fov, aspect, near_plane, far_plane);
        return m4_out(m);
      },
      [](const vnBounds* a, const vnBounds* b) {
        return a && b && rd::box_overlap(same_bytes<rd::Bounds>(*a), same_bytes<rd::Bounds>(*b));
      },
      pass_usages,
      [](vnID32 format) -> vnHandle32 { return rd::vertices_create(format); },
      [](vnHandle32 vertices) { rd::vertices_destroy(vertices); },
      [](vnHandle32 vertices) { return rd::vertices_valid(vertices); },
      [](vnHandle32 vertices) -> vnID32 { return rd::vertices_get_layout(vertices); },
      [](vnHandle32 vertices, int slot, vnHandle32 buffer, bool owned) {
        rd::vertices_set_buffer(vertices, slot, buffer, owned, (rd::BufferKind)0);
      },
      [](vnHandle32 vertices, int slot) -> vnHandle32 { return rd::vertices_get_buffer(vertices, slot); },
      [](vnHandle32 vertices, vnHandle32 index_buffer, uint32_t index_type, bool owned) {
        rd::vertices_set_index_buffer(vertices, index_buffer, index_type, owned);
      },
      [](vnHandle32 vertices) -> vnHandle32 { return rd::vertices_get_index_buffer(vertices); },
      [](vnHandle32 vertices) -> uint32_t { return rd::vertices_get_index_type(vertices); },
      [](vnHandle32 vertices, vnHandle32 material) { return rd::vertices_compatibility_error(vertices, material); },
      [](vnHandle32 state) { return rd::rebuild_render_state(state); },
      []() -> vnHandle32 {
        rd::RenderSet out = 0;
        rd::create_set(out);
        return out;
      },
      set_from,
      [](vnHandle32 set) { rd::destroy_set(set); },
      [](vnHandle32 set) { return rd::valid_set(set); },
      [](vnHandle32 set, vnHandle32 geometry) { rd::set_add(set, geometry); },
      [](vnHandle32 set, vnHandle32 child) { rd::set_add_child(set, child); },
      [](vnHandle32 set, vnHandle32 geometry) { rd::set_remove(set, geometry); },
      [](vnHandle32 set, vnHandle32 child) { rd::set_remove_child(set, child); },
      [](vnHandle32 set, vnRange* out) { set_list(out, "render_set_get_geometry", rd::set_get_geometry, set); },
      [](vnHandle32 set) -> uint64_t { return (u64)std::max<i64>(rd::set_get_count(set), 0); },
      [](vnHandle32 set) { return rd::set_get_visible(set); },
      [](vnHandle32 set, vnHandle32 geometry, bool visible) { rd::set_geo_visible(set, geometry, visible); },
      [](vnHandle32 set, bool enabled) { return rd::set_visible(set, enabled); },
      [](vnHandle32 set, bool visible) { rd::set_visible_all(set, visible); },
      [](vnHandle32 set, vnRange* out) { set_list(out, "render_set_get_hidden_geometry", rd::set_get_hidden, set); },
      [](vnHandle32 set, vnRange* out) { set_list(out, "render_set_get_all_geometry", rd::set_get_geometry_all, set); },
      [](vnHandle32 set) -> uint32_t { return rd::set_get_own_count(set); },
      [](vnHandle32 set) -> uint64_t { return (u64)std::max<i64>(rd::set_get_count_all(set), 0); },
      [](vnHandle32 set, uint32_t type) {
        if (type <= (u32)rd::RenderSetBVHType::full) rd::set_bvh_set_type(set, (rd::RenderSetBVHType)type);
      },
      [](vnHandle32 set) { rd::set_bvh_force_sync(set); },
      [](vnHandle32 set, vnFloat3 origin, vnFloat3 direction, float max_distance, vnSetRayHit* hit, bool hidden) {
        rd::SetRayHit found;
        bool ok = rd::set_bvh_ray_closest(set, f3_in(origin), f3_in(direction), max_distance, found, hidden);
        if (hit) memcpy((void*)hit, &found, sizeof *hit);
        return ok;
      },
      ray_all,
      [](vnHandle32 set, const vnBox* box, vnRange* out) -> uint32_t {
        if (!box) return 0;
        return listed<vnHandle32, rd::Geometry>(out, "render_set_bvh_query_aabb", [&](vn::Array<rd::Geometry>& items) {
          return rd::set_bvh_query_aabb(set, f3_in(box->min), f3_in(box->max), items);
        });
      },
      [](vnHandle32 set, vnHandle32 frustum, vnRange* out) -> uint32_t {
        return listed<vnHandle32, rd::Geometry>(out, "render_set_bvh_query_frustum", [&](vn::Array<rd::Geometry>& items) {
          return rd::set_bvh_query_frustum(set, frustum, items);
        });
      },
      nearest_vertices,
      [](vnHandle32 set, vnHandle32 geometry) -> uint32_t {
        return (u32)std::max(rd::set_bvh_geo_triangle_count(set, geometry), 0);
      },
      [](vnHandle32 set, vnRange* out) {
        return tree_export<vnBvhNode, bvh_kit::Node>(out, "render_set_bvh_get_nodes", rd::set_bvh_get_nodes, set);
      },
      [](vnHandle32 set, vnRange* out) {
        return tree_export<u32, u32>(out, "render_set_bvh_get_indices", rd::set_bvh_get_prim_indices, set);
      },
      [](vnHandle32 set, vnRange* out) {
        return tree_export<vnBvhInstance, rd::SetBVHInstanceInfo>(out, "render_set_bvh_get_transforms",
                                                                   rd::set_bvh_get_instances, set);
      },
      [](vnHandle32 set, vnRange* out) {
        return tree_export<vnHandle32, rd::Geometry>(out, "render_set_bvh_get_geometries",
                                                     rd::set_bvh_get_instance_geometry, set);
      },
      [](vnHandle32 set) -> uint32_t { return (u32)std::max(rd::set_bvh_blas_count(set), 0); },
      [](vnHandle32 set, int blas, vnRange* out) {
        return blas_export<vnBvhNode, bvh_kit::Node>(out, "render_set_bvh_geo_get_nodes", rd::set_bvh_blas_get_nodes,
                                                     set, blas);
      },
      [](vnHandle32 set, int blas, vnRange* out) {
        return blas_export<u32, u32>(out, "render_set_bvh_geo_get_indices", rd::set_bvh_blas_get_prim_indices, set, blas);
      },
      [](vnHandle32 set, int blas, vnRange* out) {
        return blas_export<vnBvhTriangle, rd::SetBVHTriangle>(out, "render_set_bvh_geo_get_triangles",
                                                              rd::set_bvh_blas_get_triangles, set, blas);
      },
      []() -> vnHandle32 { return rd::frustum_create(); },
      [](vnHandle32 frustum) { rd::frustum_destroy(frustum); },
      [](vnHandle32 frustum) { return rd::frustum_valid(frustum); },
      [](vnHandle32 frustum, vnFloat4x4 m) { rd::frustum_set_matrix(frustum, mat_in(m)); },
      [](vnHandle32 frustum) {
        vnFrustumPlanes out{};
        if (const rd::FrustumPlanes* p = rd::frustum_get(frustum)) memcpy(&out, p, sizeof out);
        return out;
      },
      [](vnFloat4x4 m) {
        rd::FrustumPlanes planes;
        rd::frustum_planes_from_matrix(planes, mat_in(m));
        return same_bytes<vnFrustumPlanes>(planes);
      },
      [](vnHandle32 frustum, vnHandle32 set, vnRange* out) -> uint32_t {
        i32 n = 0;
        collect<rd::Geometry>(out, "render_frustum_cull_set",
                              [&](vn::Array<rd::Geometry>& items) { n = rd::cull_frustum_bvh(frustum, set, items); });
        return (u32)std::max(n, 0);
      },
      []() -> vnHandle32 {
        rd::VertexBuffer out = 0;
        rd::create_empty_vertex_buffer(&out);
        return out;
      },
      vertex_buffer,
      [](vnHandle32 buffer) { rd::destroy_vertex_buffer(buffer); },
      [](vnHandle32 buffer) { return rd::valid_vertex_buffer(buffer); },
      [](vnHandle32 buffer) -> uint32_t { return (u32)vertex_bytes(buffer); },
      vertex_get_data,
      [](vnHandle32 buffer, const void* data, uint32_t size) {
        if (data && size_fits("render_vertex_buffer_replace", size))
          rd::vertex_buffer_replace(buffer, (const char*)data, (i32)size);
      },
      vertex_update,
      index_buffer,
      [](vnHandle32 buffer) { rd::destroy_index_buffer(buffer); },
      [](vnHandle32 buffer) { return rd::valid_index_buffer(buffer); },
      [](vnHandle32 buffer) -> uint32_t { return (u32)index_bytes(buffer); },
      index_get_data,
      [](vnHandle32 buffer, const void* data, uint32_t size) {
        if (data && size_fits("render_index_buffer_replace", size))
          rd::index_buffer_replace(buffer, (const char*)data, (i32)size);
      },
      index_update,
      [](vnID32 library, vnID32 block, vnID32 input, int count) -> vnHandle32 {
        rd::InputBuffer out = 0;
        rd::create_input_buffer_for(&out, library, block, input, count, 0);
        return out;
      },
      [](vnHandle32 buffer) { rd::destroy_input_buffer(buffer); },
      input_set_data,
      [](vnHandle32 buffer, vnID32 field, const void* data, uint32_t entry) {
        if (data) rd::input_buffer_set(buffer, field, data, entry);
      },
      [](vnID32 name, uint32_t value) { rd::define_resource(name, value); },
      [](vnID32 name) { rd::undefine_resource(name); },
      [](vnID32 name) -> vnHandle32 { return rd::resource_get_image(name); },
      [](vnID32 name, const vnSamplerStateDesc* desc) {
        if (desc) rd::define_sampler_state(name, same_bytes<rd::SamplerStateDesc>(*desc));
      },
      [](vnID32 name) { rd::undefine_sampler_state(name); },
      [](vnID32 name) -> vnHandle32 { return rd::get_sampler_state(name); },
      [](vnID32 name, const vnVertexFormat* format) {
        if (format) rd::define_vertex_format(name, same_bytes<rd::VertexFormat>(*format));
      },
      [](vnID32 name) { rd::undefine_vertex_format(name); },
      [](vnID32 name) { return same_bytes<vnVertexFormat>(rd::get_vertex_format(name)); },
      define_compute,
      [](vnID32 name) { return rd::undefine_compute(name); },
      [](const vnRenderViewData* view) -> vnHandle32 { return view ? rd::create_render_view(view_in(view)) : 0; },
      [](vnHandle32 view) { rd::destroy_render_view(view); },
      [](vnHandle32 view) { return rd::render_view_valid(view); },
      [](vnHandle32 view, const vnRenderViewData* data) {
        if (data) rd::render_view_set(view, view_in(data));
      },
      view_summary,
      [](vnHandle32 view, vnID32 target, vnFloat4 region, int flags) {
        rd::render_view_set_target(view, target, v4(region), flags);
      },
      [](vnHandle32 view, uint32_t row, vnFloat4 value) { rd::view_set_data(view, row, v4(value)); },
      [](vnHandle32 view, uint32_t row, uint32_t component, float value) {
        rd::view_set_data(view, row, component, value);
      },
      [](vnHandle32 view, uint32_t row) { return f4(rd::view_get_data(view, row)); },
      [](vnFloat4 key) -> vnHandle32 {
        u8 bytes[16];
        memcpy(bytes, &key, sizeof bytes);
        return rd::view_metrics_create(bytes);
      },
      [](vnHandle32 metrics) { rd::view_metrics_destroy(metrics); },
      [](vnHandle32 metrics) { return rd::view_metrics_valid(metrics); },
      [](vnHandle32 metrics, vnFloat4 sphere) { rd::view_metrics_set_bounds(metrics, v4(sphere)); },
      [](vnHandle32 metrics) { return f4(rd::view_metrics_get(metrics)); },
      [](vnHandle32 metrics, vnHandle32 view) {
        return same_bytes<vnViewMetric>(rd::view_metrics_get_for_view(metrics, view));
      },
      [](vnHandle32 metrics, vnHandle32 geometry) { rd::view_metrics_set_from_geometry(metrics, geometry); },
      metrics_from_geometries,
      [](vnHandle32 set, vnHandle32 view) { rd::record_view_metrics(view, set); },
      [](vnHandle32 set, vnHandle32 path, vnHandle32 view) { rd::submit_view(set, path, view); },
      [](vnHandle32 set, vnHandle32 path, const vnRenderViewData* view) {
        if (!view) return;
        rd::RenderViewData v = view_in(view);
        rd::submit_with(set, path, &v);
      },
      [](vnHandle32 set, vnHandle32 path, vnHandle32 view, int wait) { rd::submit_now_view(set, path, view, wait); },
      [](vnHandle32 set, vnHandle32 path, const vnRenderViewData* view, int wait) {
        if (!view) return;
        rd::RenderViewData v = view_in(view);
        rd::submit_now_with(set, path, &v, wait);
      },
      [](vnID32 library, vnID32 function, int x, int y, int z) { return rd::dispatch(library, function, x, y, z); },
      []() -> vnHandle32 { return rd::create_path(); },
      [](vnHandle32 path) { rd::destroy_path(path); },
      [](vnHandle32 path) { return rd::valid_path(path); },
      add_render_layer,
      add_pass_layer,
      [](vnHandle32 path, vnID32 layer, const vnComputeLayerDesc* desc) {
        if (!desc) return;
        auto* d = new rd::ComputeLayerDesc;
        memcpy((void*)d, desc, sizeof *d);
        rd::path_add_compute_layer(path, layer, *d);
        delete d;
      },
      [](vnHandle32 path, vnID32 layer) -> int { return rd::path_remove(path, layer); },
      [](vnHandle32 path, vnID32 layer, const vnRenderLayerDesc* desc) {
        return desc && rd::path_update(path, layer, render_layer_in(*desc));
      },
      [](vnFloat4 key) { return !(std::isinf(key.x) && key.x < 0); },
      [](vnHandle32 mesh) { return rd::mesh_valid(mesh); },
      [](vnID32 source, vnBlockStruct block, vnBlockInstance instance, const char* path) {
        return path && rd::compile_mesh(source, block, instance, path);
      },
      [](vnID32 source, vnBlockStruct block, vnBlockInstance instance, vnID32 skeleton_source, vnID32 skeleton_root,
         const char* path) {
        return path && rd::compile_mesh_clip(source, block, instance, skeleton_source, skeleton_root, path);
      },
      [](vnID32 source, vnBlockStruct block, vnBlockInstance instance, const char* path) {
        return path && rd::compile_mesh_skeleton(source, block, instance, path);
      },
      [](const char* path, vnRange* out) {
        return mesh_list(path, out, "render_get_mesh_skeleton_roots", rd::get_mesh_skeleton_roots);
      },
      [](const char* path, vnRange* out) {
        return mesh_list(path, out, "render_get_mesh_clip_list", rd::get_mesh_clip_list);
      },
      [](const char* path, vnRange* out) {
        return mesh_list(path, out, "render_get_mesh_node_anim_list", rd::get_mesh_node_anim_list);
      },
      [](const char* source, const char* node, const char* path) {
        return source && node && path && rd::compile_mesh_node_anim(source, node, path);
      },
      mesh_materials,
      [](vnID32 name, const vnPassDesc* desc) {
        if (desc) rd::define_pass(name, same_bytes<rd::PassDesc>(*desc));
      },
      pass_formats,
      [](vnID32 name) { rd::undefine_pass(name); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
