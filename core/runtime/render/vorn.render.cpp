// Renderer lifetime (init, ready, shutdown), the module services beside the record (the
// submit-thread wait, basis-build state, capability and tuning queries), images, named resources, render
// paths and the vertex and index buffer forwarders.

#include "core/runtime/render/vorn.render.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/render/vorn.atlas_pack.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.cull.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

Renderer* g_current = nullptr;
bool g_track_allocations = false;

struct PlotRow {
  const char* name;
  u32 mode;
  i32 history;
  const char* unit;
};

constexpr PlotRow kPlots[] = {
    {"render.layer.frame", 1, 60, "count"},
    {"render.geo.frame", 1, 60, "count"},
    {"render.basis.frame", 1, 60, "count"},
    {"render.mats.frame", 1, 60, "count"},
    {"render.basis.pending", 0, 20, "count"},
    {"render.basis.skipped", 1, 60, "count"},
    {"render.basis.fallback", 1, 60, "count"},
    {"render.tick", 0, 20, "time_ms"},
    {"render.submits.frame", 1, 60, "count"},
    {"render.passes.frame", 1, 60, "count"},
    {"render.draws.frame", 1, 60, "count"},
    {"render.tris.frame", 1, 60, "count"},
    {"render.dispatch.frame", 1, 60, "count"},
    {"render.instanced.draws.frame", 1, 60, "count"},
    {"render.vb.frame", 1, 60, "count"},
    {"render.ib.frame", 1, 60, "count"},
    {"render.pipeline.frame", 1, 60, "count"},
    {"render.descriptor.used", 1, 60, "count"},
    {"render.descriptor.alloc", 1, 60, "count"},
    {"render.input.written.frame", 1, 61, "bytes"},
    {"render.input.synced.frame", 1, 61, "bytes"},
    {"render.vb.total", 0, 30, "count"},
    {"render.ib.total", 0, 30, "count"},
    {"render.image.total", 0, 30, "count"},
    {"render.pipeline.total", 0, 30, "count"},
    {"render.instancing.groups", 1, 60, "count"},
    {"render.instancing.instances", 1, 60, "count"},
    {"render.instancing.buffers", 1, 60, "count"},
    {"render.instancing.mapped_groups", 1, 60, "count"},
    {"render.instancing.mapped", 1, 60, "count"},
};

constexpr const char* kInternedNames[] = {"screen",    "view.target_region", "view.target_region_size",
                                          "view.resolution", "view.world", "view.proj",
                                          "view.view", "view.mvp",   "view",
                                          "draw",      "frame"};

constexpr f32 kTrianglePositions[12] = {-1, 1, 0, 1, -1, -3, 0, 1, 3, 1, 0, 1};
constexpr f32 kTriangleUvs[12] = {0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0};
constexpr u32 kZeroBufferBytes = 4194304;

bool setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }
i32 setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

}  // namespace

namespace internal {

const char* text_of(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

}  // namespace internal

Renderer::Renderer(backend::Device* device_, vn::Allocator* allocator)
    : device(device_),
      _allocator(allocator),
      _images(allocator, 4),
      _libs(allocator),
      _vertex_formats(allocator),
      _render_data_pass(allocator),
      _sampler_states(allocator),
      _sampler_handles(allocator),
      _pass_usages(allocator, 4),
      _resources(allocator),
      _basis_names(allocator),
      _mat_block_names(allocator),
      _input_buffer_usage(allocator),
      _input_buffer_origin(allocator),
      _basis_depth_stencil(allocator),
      _paths(allocator),
      _frusta(allocator),
      _views(allocator),
      _bases(allocator),
      _mat_blocks(allocator),
      _materials(allocator),
      _computes(allocator),
      _geo(allocator),
      _geo_draw(allocator),
      _geo_spare(allocator),
      _ref_spare(allocator),
      _vertices(allocator),
      _view_metrics(allocator),
      _sets(allocator),
      _sets_queued(allocator, 4),
      _sets_changed(allocator, 4),
      _atlases(allocator),
      _faces(allocator),
      _font(allocator),
      _texts(allocator),
      _text_styles(allocator),
      _text_effects(allocator),
      _text_effect_defs(allocator),
      _skeletons(allocator),
      _clips(allocator),
      _skins(allocator),
      _retarget_maps(allocator),
      _retarget_tables(allocator),
      _skeleton_constraints(allocator),
      _constraints_by_skeleton(allocator),
      _poses(allocator),
      _pose_graphs(allocator),
      _pose_nodes(allocator),
      _pose_node_defs(allocator),
      _meshes(allocator),
      _report_limits(allocator) {}

Renderer::~Renderer() = default;

Renderer* current() { return g_current; }
void set_current(Renderer* render) { g_current = render; }
vn::Allocator* allocator() { return g_current ? g_current->_allocator : nullptr; }
bool supports(ID32 capability) { return g_current && g_current->device && g_current->device->supports(capability); }
const i32* screen_size() {
  static const i32 none[2] = {0, 0};
  return g_current ? g_current->_screen : none;
}
VertexBuffer fullscreen_positions() { return g_current ? g_current->_fullscreen_positions : 0; }
VertexBuffer fullscreen_uvs() { return g_current ? g_current->_fullscreen_uvs : 0; }

void set_track_allocations(bool on) { g_track_allocations = on; }

Renderer* init(backend::Device* device) {
  if (!device) return nullptr;
  if (plot::initialized())
    for (const PlotRow& p : kPlots)
      plot::define(intern(p.name), p.mode ? plot::kCounter : plot::kNormal, p.history, core::id32(p.unit));

  vn::Allocator* a = vn::create_scoped("render", __FILE__, __LINE__);
  // When asked, every forgotten object is named by its allocation site in the leak report.
  if (g_track_allocations) vn::set_tracking(a, true);
  auto* r = new Renderer(device, a);

  r->_pass_full_draw_constants = setting_bool(kSettingPassFullDrawConstants, false);
  r->_instanced_variants = setting_bool(kSettingInstancedVariants, true);

  r->_frame_queue = device->create_queue(0);
  r->_pending_queue = device->create_queue(0);
  if (r->_frame_queue) r->_frame_queue->frame = 1;
  if (r->_pending_queue) r->_pending_queue->frame = 1;

  r->_zero_buffer_size = kZeroBufferBytes;
  if (void* zeros = calloc(1, kZeroBufferBytes)) {
    device->create_vertex_buffer(&r->_zero_buffer, zeros, (i32)kZeroBufferBytes);
    free(zeros);
  }

  if (i32* size = device->backbuffer_size()) {
    runtime::game::bind::drawable_size(&size[0], &size[1]);
    r->_screen[0] = size[0];
    r->_screen[1] = size[1];
  }

  vn::hash::set(r->_resources, core::id32("screen"), 1u);
  device->create_vertex_buffer(&r->_fullscreen_positions, kTrianglePositions, (i32)sizeof(kTrianglePositions));
  device->create_vertex_buffer(&r->_fullscreen_uvs, kTriangleUvs, (i32)sizeof(kTriangleUvs));
  for (const char* name : kInternedNames) intern(name);

  // Line and word break tables of the text content (once per process).
  internal::text_breaks_init();
  // Texts on the default palette lay out again after a palette change.
  internal::text_palette_listen(r);
  // FreeType starts with the first font face (the face loader), not with the renderer.
  register_loaders();
  internal::basis_build_init(a);
  atlas_pack::init(r);
  return r;
}

void ready(Renderer* render) {
  if (!render) return;
  if (settings::initialized() &&
      settings::get_type(runtime::game::bind::kRenderDeviceSetting) == (u32)settings::ValueType::string) {
    u64 length = 0;
    const char* name = settings::get_string(runtime::game::bind::kRenderDeviceSetting, "", &length);
    if (name && length > 0 && core::hash_32(name, length) == core::id32("none")) return;
  }
  internal::CurrentScope scope(render);

  const u8 white[4] = {0xff, 0xff, 0xff, 0xff};
  const u8 zero[4] = {0, 0, 0, 0};
  image::create_from_data(render->_white, white, 4, 1, 1, PixelFormat::rgba8Unorm, core::id32("vorn.image.white"));
  image::create_from_data(render->_zero, zero, 4, 1, 1, PixelFormat::rgba8Unorm, core::id32("vorn.image.zero"));

  ImageDesc atlas;
  atlas.id = intern("vorn.image.gradient_atlas");
  atlas.type = (u32)ImageType::image2D;
  atlas.format = (u32)PixelFormat::rgba16Float;
  atlas.width = 1024;
  atlas.height = 64;
  atlas.depth = 1;
  atlas.levels = 1;
  atlas.layers = 1;
  atlas.samples = 1;
  atlas.usage = 1;
  atlas.file_flags = 0;
  image::create(render->_gradient_atlas, atlas);

  // The engine's fallback material, when its basis was loaded; 0 otherwise.
  if (get_basis(kFallbackBasis)) material::create(render->_fallback_material, kFallbackBasis, 0);
  create_path(render->_default_path);
  RenderLayerDesc desc{};
  desc.label = core::id32("vorn.debug");
  desc.sort = (u32)SortType::sort_by_z;
  desc.dest.region[2] = 1;
  desc.dest.region[3] = 1;
  desc.dest.color[0].target_name = core::id32("screen");
  for (AttachmentColor& c : desc.dest.color) {
    c.clear[3] = 1;
    c.load_action = (u32)LoadAction::load;
    c.store_action = (u32)StoreAction::store;
  }
  desc.dest.depth.target_name = core::id32("screen");
  desc.dest.depth.clear = 1.0;
  desc.dest.depth.load_action = (u32)LoadAction::clear;
  desc.dest.depth.store_action = (u32)StoreAction::dont_care;
  desc.dest.stencil.load_action = (u32)LoadAction::load;
  desc.dest.stencil.store_action = (u32)StoreAction::store;
  path_add_render_layer(render->_default_path, core::id32("default"), desc, nullptr, nullptr);

  // The overlay's set: what is added to it is drawn over the frame by the default path.
  if (!valid_set(render->_default_set)) create_set(render->_default_set);
  // Its draw context, once the solid basis is loaded (the module is absent in bare renderers).
  if (draw::initialized() && !draw::valid(render->_default_draw) && get_basis(draw::kSolidBasis))
    render->_default_draw = draw::create(render->_default_set);

  internal::constants_create(render);
  // The text tick after "visual" and the built-in text effects.
  internal::text_hooks_add(render);
  // Also syncs the render-set trees before "visual".
  internal::tick_hooks_add(render);
}

void shutdown(Renderer* render) {
  if (!render) return;
  internal::CurrentScope scope(render);
  scope.forget(render);
  backend::Device* d = render->device;
  vn::Allocator* a = render->_allocator;

  // The submit thread may still replay a queue that names what is freed below.
  internal::tick_hooks_remove(render);
  internal::text_hooks_remove(render);
  if (render == internal::text_palette_listener()) internal::text_palette_unlisten();
  internal::submit_free(render);
  atlas_pack::shutdown();
  internal::basis_build_shutdown();
  internal::texts_free(render);
  internal::meshes_free(render);
  internal::skeletal_free(render);
  internal::geometries_free(render);
  internal::sets_free(render);
  frustum_workers_destroy();
  internal::materials_free(render);
  internal::fonts_free(render);
  internal::atlases_free(render);
  internal::bases_free(render);

  d->destroy_queue(render->_frame_queue);
  d->destroy_queue(render->_pending_queue);
  render->_frame_queue = nullptr;
  render->_pending_queue = nullptr;

  internal::constants_destroy(render);

  for (Image img : render->_images) d->destroy_image(img);
  vn::array::clear(render->_images);

  for (auto& e : render->_libs) zede_library_free(a, e.value);
  vn::hash::clear(render->_libs);

  for (u32 i = 0; i < (u32)parray<RenderPathRecord*>::size(render->_paths); ++i)
    internal::path_free(render, render->_paths.begin()[i]);

  vn::hash::clear(render->_basis_depth_stencil);
  vn::hash::clear(render->_vertex_formats);
  vn::hash::clear(render->_sampler_states);
  vn::hash::clear(render->_resources);
  vn::hash::clear(render->_basis_names);
  vn::hash::clear(render->_mat_block_names);

  d->destroy_vertex_buffer(render->_fullscreen_positions);
  d->destroy_vertex_buffer(render->_fullscreen_uvs);
  d->destroy_vertex_buffer(render->_zero_buffer);
  render->_fullscreen_positions = render->_fullscreen_uvs = 0;

  if (render->_freetype)
    if (const fontlib::Api* fonts = fontlib::api()) fonts->FT_Done_FreeType((FT_Library)render->_freetype);
  render->_freetype = nullptr;
  capture::shutdown();

  delete render;
  vn::destroy_scoped(a);
}

// ---------------------------------------------------------------------------
// Module services

void wait_submit_idle() { submit_thread_join_started(); }

i32 basis_async_mode() { return setting_int(kSettingBasisAsync, 1); }

i32 basis_log_level() {
  static i32 level = setting_int(kSettingBasisTiming, 0);
  return level;
}

double basis_log_threshold_ms() {
  static double ms = (double)setting_int(kSettingBasisTimingSlowMs, 100);
  return ms;
}

// ---------------------------------------------------------------------------
// Named resources and paths

void define_resource(ID32 name, u32 value) {
  Renderer* r = current();
  if (!r) return;
  if (vn::hash::has(r->_resources, name))
    spdlog::info("vorn / render / resource / defining resource that already existed.. `{}`\n", internal::text_of(name));
  vn::hash::set(r->_resources, name, value);
}

void get_resource(u32& out, ID32 name) {
  Renderer* r = current();
  out = r ? vn::hash::get(r->_resources, name, 0u) : 0u;
}

void undefine_resource(ID32 name) {
  Renderer* r = current();
  if (!r) return;
  if (!internal::defined_for_undefine(vn::hash::has(r->_resources, name), "resource", name)) return;
  vn::hash::remove(r->_resources, name);
}

namespace internal {
bool defined_for_undefine(bool held, const char* kind, ID32 name) {
  if (!held) spdlog::error("vorn / render / undefine of {} `{}`, which is not defined: nothing done\n", kind, text_of(name));
  return held;
}
}  // namespace internal

bool has_basis(ID32 basis) {
  Renderer* r = current();
  return r && vn::hash::get(r->_basis_names, basis, 0u) != 0;
}

// ---------------------------------------------------------------------------
// Forwarders

namespace {
backend::Device* device() { return g_current ? g_current->device : nullptr; }
}  // namespace

void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) {
  *out = 0;
  if (backend::Device* d = device()) d->create_vertex_buffer(out, data, bytes);
}
void create_empty_vertex_buffer(VertexBuffer* out) {
  *out = 0;
  if (backend::Device* d = device()) d->create_empty_vertex_buffer(out);
}
void destroy_vertex_buffer(VertexBuffer buffer) {
  if (backend::Device* d = device()) d->destroy_vertex_buffer(buffer);
}
void vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  if (backend::Device* d = device()) d->vertex_buffer_get_data(buffer, dst, bytes, offset);
}
void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  if (backend::Device* d = device()) d->vertex_buffer_update(buffer, data, bytes, src_offset, dst_offset);
}
void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) {
  *out = 0;
  if (backend::Device* d = device()) d->create_index_buffer(out, data, bytes);
}
void destroy_index_buffer(IndexBuffer buffer) {
  if (backend::Device* d = device()) d->destroy_index_buffer(buffer);
}
bool valid_vertex_buffer(VertexBuffer buffer) {
  backend::Device* d = device();
  return d && buffer && d->valid_vertex_buffer(buffer);
}
void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) {
  if (backend::Device* d = device()) d->vertex_buffer_replace(buffer, data, bytes);
}
bool valid_index_buffer(IndexBuffer buffer) {
  backend::Device* d = device();
  return d && buffer && d->valid_index_buffer(buffer);
}
i32 index_buffer_get_size(IndexBuffer buffer) {
  backend::Device* d = device();
  return d && buffer ? d->index_buffer_get_size(buffer) : 0;
}
void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) {
  if (backend::Device* d = device()) d->index_buffer_replace(buffer, data, bytes);
}

}  // namespace vorn::render
