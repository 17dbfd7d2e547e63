// The plugin tables of the renderer's objects: "render_atlas", "render_clip", "render_font",
// "render_geometry", "render_image", "render_material", "render_material_input_block",
// "render_pose", "render_pose_graph", "render_pose_node", "render_skeleton" and "render_skin".
// Images cross as vnImageDesc (the engine's record); image uploads are checked against the
// image before the device sees them and read-backs are the device's malloc copy. Pose-node
// kinds a plugin defines are its registrations: at unload they are defined again without an
// update, so their nodes stop calling into the library.

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.render.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.view.h"

namespace vorn::plugin {

namespace {

namespace rd = vorn::render;

static_assert(core::id32("render_atlas") == VN_RENDER_ATLAS_ID && core::id32("render_clip") == VN_RENDER_CLIP_ID &&
              core::id32("render_font") == VN_RENDER_FONT_ID && core::id32("render_geometry") == VN_RENDER_GEOMETRY_ID &&
              core::id32("render_image") == VN_RENDER_IMAGE_ID && core::id32("render_material") == VN_RENDER_MATERIAL_ID &&
              core::id32("render_material_input_block") == VN_RENDER_MATERIAL_INPUT_BLOCK_ID &&
              core::id32("render_pose") == VN_RENDER_POSE_ID && core::id32("render_pose_graph") == VN_RENDER_POSE_GRAPH_ID &&
              core::id32("render_pose_node") == VN_RENDER_POSE_NODE_ID &&
              core::id32("render_skeleton") == VN_RENDER_SKELETON_ID && core::id32("render_skin") == VN_RENDER_SKIN_ID);
static_assert(sizeof(vnImageDesc) == sizeof(rd::ImageDesc) && sizeof(vnImageDesc) == 44 &&
              offsetof(vnImageDesc, samples) == offsetof(rd::ImageDesc, samples) &&
              offsetof(vnImageDesc, file_flags) == offsetof(rd::ImageDesc, file_flags));
static_assert(sizeof(vnPoseNodeUpdate) == 40 && offsetof(vnPoseNodeUpdate, block) == 32);
static_assert(std::is_same_v<vnPoseNodeUpdateFn, rd::PoseNodeUpdateFn>);

rd::ImageDesc desc_in(const vnImageDesc& desc) { return same_bytes<rd::ImageDesc>(desc); }

vnMaterialInput* input_out(rd::MaterialInput* in) { return reinterpret_cast<vnMaterialInput*>(in); }
rd::MaterialInput* input_in(vnMaterialInput* in) { return reinterpret_cast<rd::MaterialInput*>(in); }

// --- images -------------------------------------------------------------------------------------

vnHandle32 image_create(const vnImageDesc* desc) {
  rd::Image out = 0;
  if (desc) rd::image::create(out, desc_in(*desc));
  return out;
}

vnHandle32 image_load(const void* data, int size, vnID32 id) {
  rd::Image out = 0;
  if (data && size > 0) rd::image::load(out, (const u8*)data, size, id);
  return out;
}

vnHandle32 image_from_data(const void* pixels, int bytes, int width, int height, uint32_t format, vnID32 id) {
  rd::Image out = 0;
  if (pixels && bytes > 0 && width > 0 && height > 0)
    rd::image::create_from_data(out, pixels, (u64)bytes, (u32)width, (u32)height, (rd::PixelFormat)format, id);
  return out;
}

// The front end checks the region (negative values arrive above INT32_MAX and are refused).
bool image_replace(vnHandle32 image, int level, int slice, int x, int y, int width, int height, const void* data,
                   int bytes) {
  return rd::image::replace(image, (u32)x, (u32)y, (u32)width, (u32)height, (u32)level, (u32)slice, data,
                            bytes > 0 ? (u64)bytes : 0);
}

// The device's malloc copy of level 0's face or layer `layer`; the plugin frees it.
void* image_bytes(vnHandle32 image, int* size, int layer) {
  i32 n = size ? *size : 0;
  void* out = rd::image::valid(image) && layer >= 0 ? rd::image::get_bytes(image, &n, (u32)layer) : nullptr;
  if (!out) n = 0;
  if (size) *size = n;
  return out;
}

void image_size(vnHandle32 image, float* width, float* height) {
  i32 w = width ? (i32)*width : 0, h = height ? (i32)*height : 0;
  rd::image::get_size(image, &w, &h);
  if (width) *width = (float)w;
  if (height) *height = (float)h;
}

// --- geometries ---------------------------------------------------------------------------------

float obb_ray(vnHandle32 geometry, vnFloat3 origin, vnFloat3 direction, bool* hit) {
  f32 distance = 0.0f;
  bool ok = rd::geometry::obb_intersect_ray(geometry, v3(origin), v3(direction), distance);
  if (hit) *hit = ok;
  return distance;
}

template <typename T, typename Fill>
void list_of(vnRange* out, const char* entry, Fill fill) {
  collect<T>(out, entry, fill);
}

// --- materials ----------------------------------------------------------------------------------

// The description is large: it lives on the heap for the call.
vnHandle32 define_basis(vnID32 name, const vnRenderStateDesc* desc) {
  auto* d = new rd::backend::RenderStateDesc;
  render_state_in(desc, *d);
  vnHandle32 out = rd::define_basis_from(name, *d);
  delete d;
  return out;
}

void input_images(vnHandle32 material, vnID32 input, const vnRange* images) {
  vn::Array<u32> list = temp_array<u32>();
  if (copy_in(images, list, "render_material_set_input_images"))
    rd::material::set_input_images(material, input, list.items, (i32)list.count);
}

// --- pose-node kinds ----------------------------------------------------------------------------

// The update each plugin-defined kind was given (kind -> update).
std::unordered_map<u32, vnPoseNodeUpdateFn>& plugin_kinds() {
  static auto* map = new std::unordered_map<u32, vnPoseNodeUpdateFn>();
  return *map;
}

// Unload: the kind stays defined without an update, unless something else defined it since.
void remove_kind(u32, u32 kind) {
  auto it = plugin_kinds().find(kind);
  if (it == plugin_kinds().end()) return;
  const vnPoseNodeUpdateFn update = it->second;
  plugin_kinds().erase(it);
  rd::Renderer* r = rd::current();
  const rd::PoseNodeDef* def = r ? vn::hash::get(r->_pose_node_defs, kind, (rd::PoseNodeDef*)nullptr) : nullptr;
  if (def && def->update == update) rd::pose_node_define(kind, nullptr, nullptr);
}

void define_kind(vnID32 kind, vnPoseNodeUpdateFn update, void* user) {
  if (!update) warn_null_callback("render_pose_node_define");
  if (plugin_kinds().count(kind)) {
    untrack(remove_kind, 0, kind);
    plugin_kinds().erase(kind);
  }
  rd::pose_node_define(kind, update, user);
  if (!update) return;
  plugin_kinds()[kind] = update;
  track((const void*)update, remove_kind, 0, kind);
}

vnFloat3 bone3(glm::vec3 (*get)(rd::Pose, ID32), vnHandle32 pose, vnID32 bone) { return f3(get(pose, bone)); }

}  // namespace


bool plugin_pose_kind(u32 kind) { return plugin_kinds().count(kind) != 0; }

const vnRenderAtlasTable* render_atlas_table(u32 version) {
  namespace at = rd::atlas;
  static const vnRenderAtlasTable table = {
      [](vnFloat2 size, vnHandle32 material) -> vnHandle32 { return at::create(v2(size), material); },
      [](const void* data, uint64_t size) -> vnHandle32 { return data ? rd::create_atlas((const u8*)data, size) : 0; },
      [](vnHandle32 atlas) { at::destroy(atlas); },
      [](vnHandle32 atlas) { return at::valid(atlas); },
      [](vnHandle32 atlas) { return f2(at::get_size(atlas)); },
      [](vnHandle32 atlas) -> vnHandle32 { return at::get_material(atlas); },
      [](vnHandle32 atlas) -> vnHandle32 { return at::get_image(atlas); },
      [](vnHandle32 atlas, vnID32 rect) { return at::rect_exists(atlas, rect); },
      [](vnHandle32 atlas, vnID32 rect, vnFloat4 frame, vnFloat4 area, bool rotated) {
        at::rect_add(atlas, rect, v4(frame), v4(area), rotated);
      },
      [](vnHandle32 atlas, vnID32 rect) { return at::rect_remove(atlas, rect); },
      [](vnHandle32 atlas, vnID32 rect) { return f4(at::rect_get_frame(atlas, rect)); },
      [](vnHandle32 atlas, vnID32 rect) { return f4(at::rect_get_rect(atlas, rect)); },
      [](vnHandle32 atlas, vnID32 rect) { return at::rect_get_rotated(atlas, rect); },
      [](vnHandle32 atlas, vnID32 rect) { return f4(at::rect_get_pivot(atlas, rect)); },
      [](vnHandle32 atlas) -> uint32_t { return (u32)std::max(at::rect_count(atlas), 0); },
      [](vnHandle32 atlas, uint32_t index) -> vnID32 {
        return index > (u32)INT32_MAX ? 0 : at::rect_id_at(atlas, (i32)index);
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderClipTable* render_clip_table(u32 version) {
  static const vnRenderClipTable table = {
      [](vnHandle32 clip) { return rd::clip_valid(clip); },
      [](vnHandle32 clip) { rd::clip_destroy(clip); },
      [](vnHandle32 clip) -> double { return rd::clip_get_duration(clip); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderFontTable* render_font_table(u32 version) {
  static const vnRenderFontTable table = {
      [](vnHandle32 font) { return rd::font::valid(font); },
      [](vnHandle32 font) -> uint32_t { return rd::font::get_page_count(font); },
      [](vnHandle32 font, int page) -> vnHandle32 { return rd::font::get_page_image(font, page); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderGeometryTable* render_geometry_table(u32 version) {
  namespace ge = rd::geometry;
  static const vnRenderGeometryTable table = {
      [](uint32_t primitive, vnHandle32 material, uint64_t count) -> vnHandle32 {
        return ge::create((rd::PrimitiveType)primitive, material, count);
      },
      [](uint32_t primitive, vnHandle32 material, uint64_t count, vnHandle32 index_buffer, uint32_t index_type)
          -> vnHandle32 { return ge::create_indexed((rd::PrimitiveType)primitive, material, count, index_type, index_buffer); },
      [](vnHandle32 geometry) { ge::destroy(geometry); },
      [](vnHandle32 geometry) { return ge::valid(geometry); },
      [](vnHandle32 geometry, vnFloat4x4 world) { ge::set_world(geometry, same_bytes<rd::float4x4>(world)); },
      [](vnHandle32 geometry) { return m4_out(ge::get_world(geometry)); },
      [](vnHandle32 geometry, int slot, vnHandle32 buffer) {
        ge::set_vertex_buffer(geometry, slot, buffer, (rd::BufferKind)0);
      },
      [](vnHandle32 geometry, int slot) -> vnHandle32 { return ge::get_vertex_buffer(geometry, slot); },
      [](vnHandle32 geometry) -> vnHandle32 { return ge::get_index_buffer(geometry); },
      [](vnHandle32 geometry, vnRange* out) {
        list_of<u32>(out, "render_geometry_get_vertex_buffers",
                     [&](vn::Array<u32>& items) { ge::get_vertex_buffers(geometry, items); });
      },
      [](vnHandle32 geometry, vnRange* out) {
        list_of<i32>(out, "render_geometry_get_vertex_slots",
                     [&](vn::Array<i32>& items) { ge::get_vertex_buffer_slots(geometry, items); });
      },
      [](vnHandle32 geometry, vnHandle32 index_buffer) { ge::set_index_buffer(geometry, index_buffer); },
      [](vnHandle32 geometry) -> vnHandle32 { return ge::get_vertices(geometry); },
      [](vnHandle32 geometry, vnHandle32 vertices, bool owned) { ge::set_vertices(geometry, vertices, owned); },
      [](vnHandle32 geometry, vnHandle32 material) { return ge::compatibility_error(geometry, material); },
      [](vnHandle32 geometry, uint64_t count) { ge::set_instance_count(geometry, count); },
      [](vnHandle32 geometry) -> uint64_t { return ge::get_instance_count(geometry); },
      [](vnHandle32 geometry, uint64_t count) { ge::set_vert_count(geometry, count); },
      [](vnHandle32 geometry) -> uint64_t { return ge::get_vert_count(geometry); },
      [](vnHandle32 geometry, vnHandle32 material, bool clone) { rd::geometry_set_material(geometry, material, clone); },
      [](vnHandle32 geometry) -> vnHandle32 { return ge::get_material(geometry); },
      [](vnHandle32 geometry, uint32_t front, uint32_t back) { ge::set_stencil_references(geometry, back, front); },
      [](vnHandle32 geometry, vnFloat3 center, vnFloat3 radius) { ge::set_aabb(geometry, v3(center), v3(radius)); },
      [](vnHandle32 geometry) { return same_bytes<vnBounds>(ge::get_aabb(geometry)); },
      [](vnHandle32 geometry, vnRange* out) {
        vn::Array<glm::vec3> corners = temp_array<glm::vec3>();
        ge::get_world_obb(geometry, corners);
        points_out(out, "render_geometry_get_world_obb", corners);
      },
      obb_ray,
      [](vnHandle32 geometry, vnID32 layer) { ge::layer_include_add(geometry, layer); },
      [](vnHandle32 geometry, vnID32 layer) { ge::layer_include_remove(geometry, layer); },
      [](vnHandle32 geometry, vnID32 layer) { ge::layer_exclude_add(geometry, layer); },
      [](vnHandle32 geometry, vnID32 layer) { ge::layer_exclude_remove(geometry, layer); },
      [](vnHandle32 geometry) -> vnHandle32 { return ge::clone(geometry); },
      [](vnHandle32 geometry, vnID32 first, vnID32 second) { rd::set_geometry_debug_names(geometry, first, second); },
      [](vnHandle32 geometry) -> vnHandle32 { return ge::get_view_metrics(geometry); },
      [](vnHandle32 geometry, vnHandle32 view) { return same_bytes<vnViewMetric>(ge::get_metrics_for_view(geometry, view)); },
      [](vnHandle32 geometry, vnHandle32 metrics) { return ge::metrics_add(geometry, metrics); },
      [](vnHandle32 geometry, vnHandle32 metrics) { ge::metrics_remove(geometry, metrics); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderImageTable* render_image_table(u32 version) {
  namespace im = rd::image;
  static const vnRenderImageTable table = {
      image_create,
      image_load,
      image_from_data,
      [](vnHandle32 image, const void* data, int size, vnID32 id) {
        return data && size > 0 && im::reload(image, (const u8*)data, size, id);
      },
      [](vnHandle32 image) { im::destroy(image); },
      [](vnHandle32 image) { return im::valid(image); },
      [](vnHandle32 image, const vnImageDesc* desc) {
        if (desc && im::valid(image)) im::redefine(image, desc_in(*desc));
      },
      [](vnHandle32 image) {
        if (im::valid(image)) im::generate_mipmaps(image);
      },
      image_replace,
      [](vnHandle32 image) { return same_bytes<vnImageDesc>(im::get_desc(image)); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_width(image); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_height(image); },
      image_size,
      [](vnHandle32 image) -> uint32_t { return rd::image_get_type(image); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_format(image); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_mips(image); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_layers(image); },
      [](vnHandle32 image) -> uint32_t { return rd::image_get_samples(image); },
      image_bytes,
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderMaterialTable* render_material_table(u32 version) {
  namespace ma = rd::material;
  static const vnRenderMaterialTable table = {
      [](vnID32 basis) -> vnHandle32 {
        rd::Material out = 0;
        ma::create(out, basis, 0);
        return out;
      },
      [](vnHandle32 source) -> vnHandle32 {
        rd::Material out = 0;
        if (ma::valid(source)) rd::material_clone(out, source);
        return out;
      },
      [](vnHandle32 material) {
        if (ma::valid(material)) ma::destroy(material);
      },
      [](vnHandle32 material) { return ma::valid(material); },
      [](vnID32 basis) { return rd::undefine_basis(basis); },
      define_basis,
      [](vnHandle32 material) -> vnID32 { return ma::valid(material) ? ma::get_source_id(material) : 0; },
      [](vnHandle32 material, vnID32 id) { ma::set_source_id(material, id); },
      [](vnHandle32 material, uint32_t front, uint32_t back) { ma::set_stencil_references(material, back, front); },
      [](vnHandle32 material, vnRange* out) {
        collect<ID32>(out, "render_material_get_input_list",
                      [&](vn::Array<ID32>& items) { ma::get_input_list(material, items); });
      },
      [](vnHandle32 material, vnID32 input) -> vnHandle32 { return ma::get_input_image(material, input); },
      [](vnHandle32 material, vnID32 input, vnHandle32 image) { ma::set_input_image(material, input, image); },
      [](vnHandle32 material, vnID32 input) { return ma::has_input(material, input); },
      [](vnHandle32 material, vnID32 input) { return input_out(ma::find_input(material, input)); },
      [](const char* name, const vnMaterialInput* input) {
        if (input) ma::dump_input(name ? name : "", reinterpret_cast<const rd::MaterialInput*>(input));
      },
      [](vnMaterialInput* input, const void* elements) {
        if (input) rd::material_input_write(*input_in(input), elements);
      },
      [](vnHandle32 material, vnID32 input) -> uint32_t { return ma::get_input_element_size(material, input); },
      [](vnHandle32 material, vnID32 input, const void* data, int element_size, bool allow_missing) {
        if (data) ma::set_input(material, input, data, element_size, allow_missing);
      },
      [](vnID32 basis) { return rd::has_basis(basis); },
      [](vnHandle32 material) -> vnHandle32 { return ma::valid(material) ? ma::basis_of(material) : 0; },
      input_images,
      [](vnHandle32 material, vnID32 input) { ma::missing_input(material, input); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderMaterialInputBlockTable* render_material_input_block_table(u32 version) {
  static const vnRenderMaterialInputBlockTable table = {
      [](vnID32 name) { return rd::has_material_input_block(name); },
      [](vnID32 name) -> vnHandle32 { return rd::get_material_input_block(name); },
      [](vnHandle32 block, vnID32 input) { return input_out(rd::material_input_block_find_input(block, input)); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderPoseTable* render_pose_table(u32 version) {
  static const vnRenderPoseTable table = {
      []() -> vnHandle32 { return rd::pose_create(); },
      [](vnHandle32 pose) { rd::pose_destroy(pose); },
      [](vnHandle32 pose) { return rd::pose_valid(pose); },
      [](vnHandle32 pose) { rd::pose_reset(pose); },
      [](vnHandle32 pose, vnHandle32 skeleton) { rd::pose_set_skeleton(pose, skeleton); },
      [](vnHandle32 dest, vnHandle32 source) { rd::pose_copy(source, dest); },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_pos, pose, bone); },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_up, pose, bone); },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_forward, pose, bone); },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_right, pose, bone); },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_pos_joint, pose, bone); },
      [](vnHandle32 pose, vnID32 bone) {
        glm::quat q = rd::pose_get_bone_rotation(pose, bone);
        return vnFloat4{q.x, q.y, q.z, q.w};
      },
      [](vnHandle32 pose, vnID32 bone) { return bone3(rd::pose_get_bone_euler, pose, bone); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderPoseGraphTable* render_pose_graph_table(u32 version) {
  static const vnRenderPoseGraphTable table = {
      [](vnHandle32 skeleton) -> vnHandle32 { return rd::pose_graph_create(skeleton); },
      [](vnHandle32 graph) { rd::pose_graph_destroy(graph); },
      [](vnHandle32 graph) { return rd::pose_graph_valid(graph); },
      [](vnHandle32 graph) -> vnHandle32 { return rd::pose_graph_pose(graph); },
      [](vnHandle32 graph, double delta) { rd::pose_graph_tick(graph, delta); },
      [](vnHandle32 graph, double time) { rd::pose_graph_set_time(graph, time); },
      [](vnHandle32 graph) -> double { return rd::pose_graph_get_time(graph); },
      [](vnHandle32 graph, vnHandle32 node) -> uint32_t { return rd::pose_graph_node_add(graph, node); },
      [](vnHandle32 graph, int index) { rd::pose_graph_node_remove(graph, index); },
      [](vnHandle32 graph, int index) -> vnHandle32 { return rd::pose_graph_node_at(graph, index); },
      [](vnHandle32 graph) -> uint32_t { return rd::pose_graph_node_count(graph); },
      [](vnHandle32 graph, vnHandle32 node) -> int { return rd::pose_graph_node_index(graph, node); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderPoseNodeTable* render_pose_node_table(u32 version) {
  static const vnRenderPoseNodeTable table = {
      [](vnID32 kind) -> vnHandle32 { return rd::pose_node_create(kind); },
      [](vnHandle32 node) { rd::pose_node_destroy(node); },
      [](vnHandle32 node) { return rd::pose_node_valid(node); },
      [](vnHandle32 node) -> vnHandle32 { return rd::pose_node_pose(node); },
      [](vnHandle32 node) -> vnBlockStruct { return rd::pose_node_block(node); },
      define_kind,
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderSkeletonTable* render_skeleton_table(u32 version) {
  static const vnRenderSkeletonTable table = {
      [](vnHandle32 skeleton) { return rd::skeleton_valid(skeleton); },
      [](vnHandle32 skeleton) { rd::skeleton_destroy(skeleton); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderSkinTable* render_skin_table(u32 version) {
  static const vnRenderSkinTable table = {
      [](vnHandle32 skeleton) -> vnHandle32 { return rd::skin_create(skeleton); },
      [](vnHandle32 skin) { return rd::skin_valid(skin); },
      [](vnHandle32 skin) { rd::skin_destroy(skin); },
      [](vnHandle32 skin, vnHandle32 skeleton) { rd::skin_set_source_skeleton(skin, skeleton); },
      [](vnHandle32 skin) -> vnHandle32 { return rd::skin_get_source_skeleton(skin); },
      [](vnHandle32 skin) -> uint32_t { return rd::skin_element_count(skin); },
      [](vnHandle32 skin, uint32_t influences) { rd::skin_add_element(skin, influences); },
      [](vnHandle32 skin, uint32_t index, vnID32 bone, int joint, vnFloat4x4 inverse_bind) {
        if (index <= (u32)INT32_MAX) rd::skin_set_joint(skin, (i32)index, bone, joint, m4(inverse_bind));
      },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
