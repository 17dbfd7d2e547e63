// Layer encoding: destinations resolved into passes (with the depth-format and sample-count
// checks and their limited reports), view and draw constants, material state, the order of a
// render layer's items, and the render, pass and compute encoders with every rule by which an
// item is drawn, skipped or dropped. A stale handle anywhere drops the item; nothing aborts.

#include "core/runtime/render/vorn.render.encode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/vorn.profiler.h"

namespace vorn::render {

namespace {

constexpr ID32 kEncodeInstancingLog = core::id32("engine.render.debug.instancing");
constexpr ID32 kEncodePerDrawLog = core::id32("engine.render.dx12.debug.draw");
constexpr u32 kEncodeHandleTarget = 0x200000;
constexpr u32 kEncodeHandleNone = 0x400000;
constexpr u32 kEncodeReportLimit = 5;

struct EncodeZone {
  explicit EncodeZone(const char* name) { profiler::push(name); }
  ~EncodeZone() { profiler::pop(); }
};

bool encode_setting(ID32 id) { return settings::initialized() && settings::get_bool(id, false); }

glm::mat4 encode_mat(const float4x4& m) {
  glm::mat4 out;
  memcpy(static_cast<void*>(&out), &m, sizeof m);
  return out;
}

float4x4 encode_f44(const glm::mat4& m) {
  float4x4 out;
  memcpy(&out, &m, sizeof out);
  return out;
}

u32 encode_lookup(Renderer* r, ID32 name) {
  if (name == core::id32("screen")) return 1;
  return vn::hash::get(r->_resources, name, 0u);
}

u32 encode_resolve_handle(Renderer* r, ID32 target, ID32 name, u32 handle) {
  if (handle == kEncodeHandleNone) return 0;
  if (handle == kEncodeHandleTarget) return encode_lookup(r, target);
  if (handle == 0) return encode_lookup(r, name == core::id32("target") ? target : name);
  return handle;
}

// Sample count of an attachment image: the swapchain's for image 1, else the descriptor's.
u32 encode_samples(Renderer* r, u32 image, bool depth) {
  if (image == 0) return 0;
  if (image == 1) {
    backend::SwapchainFormats f = r->device->swapchain_formats();
    return depth ? f.depth_samples : f.color_samples;
  }
  ImageDesc d = r->device->image_get_desc(image);
  return d.samples > 1 ? d.samples : 1;
}

u64 encode_key(u32 kind, u32 a, u32 b, u32 c) {
  u64 h = 1469598103934665603ull;
  for (u32 v : {kind, a, b, c}) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h;
}

void encode_image_size(Renderer* r, u32 image, i32 mip, i32 out[2]) {
  out[0] = out[1] = 0;
  if (image == 1) {
    if (const i32* s = r->device->backbuffer_size()) out[0] = s[0], out[1] = s[1];
  } else if (image != 0) {
    image::size(image, out);
  }
  i32 shift = mip > 0 && mip < 31 ? mip : 0;
  for (int i = 0; i < 2; ++i) out[i] = std::max(1, out[i] >> shift);
}

}  // namespace

namespace internal {

bool report_allowed(Renderer* r, u64 key) {
  u32 n = vn::hash::get(r->_report_limits, key, 0u);
  if (n >= kEncodeReportLimit) return false;
  vn::hash::set(r->_report_limits, key, n + 1);
  return true;
}

// ---------------------------------------------------------------------------
// Destinations

void set_pass_from_dest(Renderer* r, ID32 target, const PassDest* dest, backend::RenderPassInfo* pass,
                        f32 viewport[4]) {
  for (int i = 0; i < kPassColors; ++i) {
    const AttachmentColor& c = dest->color[i];
    backend::PassColor& p = pass->color[i];
    p.image = encode_resolve_handle(r, target, c.target_name, c.target);
    p.resolve = encode_resolve_handle(r, target, c.resolve_name, c.resolve);
    memcpy(p.clear, c.clear, sizeof p.clear);
    p.load_action = c.load_action;
    p.store_action = c.store_action;
    p.mip = c.mip;
    p.slice = c.slice;
    p.extra = c.extra;
  }
  const AttachmentDepth& d = dest->depth;
  pass->depth = {d.clear,
                 d.load_action,
                 d.store_action,
                 encode_resolve_handle(r, target, d.target_name, d.target),
                 encode_resolve_handle(r, target, d.resolve_name, d.resolve),
                 d.extra0,
                 d.mip,
                 d.slice,
                 d.extra};
  const AttachmentStencil& s = dest->stencil;
  pass->stencil = {s.clear,
                   s.load_action,
                   s.store_action,
                   encode_resolve_handle(r, target, s.target_name, s.target),
                   encode_resolve_handle(r, target, s.resolve_name, s.resolve),
                   s.extra0,
                   s.mip,
                   s.slice,
                   s.extra};

  // A depth attachment must be a depth image; otherwise the pass runs without depth.
  if (pass->depth.image >= 2) {
    ImageDesc desc = r->device->image_get_desc(pass->depth.image);
    if (!pixel_format_has_depth(desc.format)) {
      ID32 shown = d.target != 0 ? 0u : d.target_name;
      if (report_allowed(r, encode_key(1, shown + (d.target != 0 ? 1u : 0u), pass->label, 0))) {
        const char* what = d.target != 0 ? "an image handle"
                           : d.target_name == core::id32("target") ? "target"
                                                                   : text_of(d.target_name);
        const char* same = pass->depth.image == pass->color[0].image
                               ? "    it is the same image as color[0]: depth defaulted to \"target\", but \"target\" "
                                 "here is an\n    offscreen color image with no paired depth buffer (only the "
                                 "swapchain target has one).\n"
                               : "";
        spdlog::error(
            "vorn / render / error: pass `{}` binds a non depth target as its depth attachment.\n    "
            "depth.render_target `{}` resolves to an image with format `{}`, which is not a depth format.\n{}    If "
            "depth wasn't meant to be enabled, 'disable' or null can be used.\n",
            text_of(pass->label), what, pixel_format_name(desc.format), same);
      }
      pass->depth.image = 0;
    }
  }

  i32 size[2] = {0, 0};
  if (pass->color[0].image)
    encode_image_size(r, pass->color[0].image, pass->color[0].mip, size);
  else if (pass->depth.image)
    encode_image_size(r, pass->depth.image, pass->depth.mip, size);
  else
    encode_image_size(r, pass->stencil.image, pass->stencil.mip, size);
  viewport[0] = (f32)size[0] * pass->region[0];
  viewport[1] = (f32)size[1] * pass->region[1];
  viewport[2] = (f32)size[0] * pass->region[2];
  viewport[3] = (f32)size[1] * pass->region[3];

  if (pass->color[0].image == 1) return;
  const char* label = text_of(pass->label);
  u32 counts[kPassColors];
  for (int i = 0; i < kPassColors; ++i) counts[i] = encode_samples(r, pass->color[i].image, false);
  for (int i = 0; i < kPassColors; ++i) {
    const backend::PassColor& p = pass->color[i];
    bool resolving =
        p.store_action == (u32)StoreAction::resolve || p.store_action == (u32)StoreAction::resolve_and_keep;
    if (resolving && p.image != 0 && counts[i] >= 2 && p.resolve == 0)
      spdlog::error(
          "vorn / render / error: pass `{}` color[{}] has a resolving store action with {} samples but no "
          "resolve_to target.\n    set color.resolve_to to a single sample target, or use store_action store.\n",
          label, i, counts[i]);
  }
  int reference = -1;
  for (int i = 0; i < kPassColors; ++i) {
    if (!pass->color[i].image || counts[i] == 0) continue;
    if (reference < 0) {
      reference = i;
      continue;
    }
    if (counts[i] != counts[reference] &&
        report_allowed(r, encode_key(2, pass->label, counts[reference], counts[i])))
      spdlog::error(
          "vorn / render / error: pass `{}` has mismatched sample counts - color[{}] has {} sample(s) but color[{}] "
          "has {} sample(s).\n    All render targets in a pass must have the same sample count.\n    To fix: "
          "create all color targets with the same sample count, or use\n    Render.get_swapchain_samples() to "
          "match the swapchain MSAA.\n",
          label, reference, counts[reference], i, counts[i]);
  }
  if (reference >= 0 && pass->depth.image != 0) {
    u32 depth = encode_samples(r, pass->depth.image, true);
    if (depth > 0 && depth != counts[reference] &&
        report_allowed(r, encode_key(3, pass->label, counts[reference], depth)))
      spdlog::error(
          "vorn / render / error: pass `{}` has mismatched sample counts - color target has {} sample(s), depth "
          "target has {} sample(s).\n    All render targets in a pass must have the same sample count.\n    To "
          "fix: disable depth if unused (depth.render_target = null), or create your\n    color target with "
          "Render.get_swapchain_samples() to match the swapchain MSAA.\n",
          label, counts[reference], depth);
  }
}

// ---------------------------------------------------------------------------
// Constants

void build_view_constants(ViewConstants* out, Renderer* r, const RenderViewData* view,
                          const backend::RenderPassInfo* pass, const f32 backbuffer[2], const f32 viewport[4]) {
  memset(out, 0, sizeof *out);
  glm::mat4 proj = encode_mat(view->projection);
  glm::mat4 v = encode_mat(view->view);
  glm::mat4 inv_v = glm::inverse(v);
  out->projection = view->projection;
  out->inverse_projection = encode_f44(glm::inverse(proj));
  out->view = view->view;
  out->view_projection = encode_f44(proj * v);
  out->inverse_view = encode_f44(inv_v);
  out->prev_view = view->handle ? view->prev_view : view->view;
  out->prev_projection = view->handle ? view->prev_projection : view->projection;
  for (int i = 0; i < 4; ++i) out->camera_position[i] = inv_v[3][i];
  memcpy(out->region, view->region, sizeof out->region);
  memcpy(out->viewport, viewport, sizeof out->viewport);
  if (view->projection.m[3][3] != 1.0f && view->projection.m[1][1] != 0.0f) {
    f32 vertical = 2.0f * std::atan(1.0f / view->projection.m[1][1]);
    f32 aspect = viewport[3] != 0.0f ? viewport[2] / viewport[3] : 1.0f;
    out->fov[0] = 2.0f * std::atan(aspect * std::tan(vertical / 2.0f));
    out->fov[1] = vertical;
  }
  bool reversed = encode_setting(kSettingReverseDepth);
  if (std::isinf(view->near_plane) || std::isinf(view->far_plane)) {
    projection_near_far(view->projection, reversed, out->near_far);
  } else {
    out->near_far[0] = view->near_plane;
    out->near_far[1] = view->far_plane;
  }
  memcpy(out->data, view->data, sizeof out->data);
  out->backbuffer_size[0] = backbuffer[0];
  out->backbuffer_size[1] = backbuffer[1];
  ID32 backend_id = 0;
  r->device->shader_backend(&backend_id);
  u32 bit = 1;  // the GL family unless the device compiles another language
  if (backend_id == core::id32("spirv") || backend_id == core::id32("vulkan")) bit = 2;
  if (backend_id == core::id32("hlsl") || backend_id == core::id32("dx12")) bit = 4;
  if (backend_id == core::id32("msl") || backend_id == core::id32("metal")) bit = 8;
  if (backend_id == core::id32("wgsl") || backend_id == core::id32("webgpu")) bit = 16;
  out->flags = bit | (reversed ? 32u : 0u) | (pass->color[0].image == 1 ? 64u : 0u) | (u32)view->flags;
}

void write_view_block(InputBinding* out, Renderer* r, const RenderViewData* view, const backend::RenderPassInfo* pass,
                      const f32 backbuffer[2], const f32 viewport[4]) {
  ViewConstants vc;
  build_view_constants(&vc, r, view, pass, backbuffer, viewport);
  ConstantRing* ring = view_constants();
  *out = ring ? constants_write(ring, &vc, (i32)sizeof vc) : InputBinding{0, kUnbound, 0, 0};
}

InputBinding write_draw_block(Renderer* r, const float4x4& view_projection, const float4x4& world) {
  ConstantRing* ring = draw_constants();
  if (!ring) return InputBinding{0, kUnbound, 0, 0};
  if (!r->_pass_full_draw_constants) return constants_write(ring, &world, (i32)sizeof world);
  DrawConstantsFull dc;
  glm::mat4 w = encode_mat(world);
  dc.mvp = encode_f44(encode_mat(view_projection) * w);
  dc.world = world;
  glm::mat4 n(glm::transpose(glm::inverse(glm::mat3(w))));
  dc.normal = encode_f44(n);
  return constants_write(ring, &dc, (i32)sizeof dc);
}

// ---------------------------------------------------------------------------
// Material state

const backend::RenderStateInfo& encode_material(Renderer* r, backend::RenderEncoder* re, const BasisData& basis,
                                                u32 stencil[2]) {
  backend::CommandBuffer* cb = re->cb;
  backend::create(cb, backend::CmdSetCull{basis.cull});
  backend::create(cb, backend::CmdSetWinding{basis.winding});
  backend::create(cb, backend::CmdSetRenderState{basis.state});
  static const backend::DepthStencilDesc kEncodeDefaultDepthStencil{};
  const backend::DepthStencilDesc* ds = vn::hash::get_ptr(r->_basis_depth_stencil, basis.name);
  if (!ds) ds = &kEncodeDefaultDepthStencil;
  backend::CmdSetDepthStencilState cmd;
  cmd.state = *ds;
  backend::create(cb, cmd);
  cb->_queue->counters[backend::kCountRenderState] += 1;
  cb->_queue->counters[backend::kCountDepthStencil] += 1;
  cb->_queue->counters[backend::kCountCull] += 1;
  cb->_queue->counters[backend::kCountWinding] += 1;
  stencil[0] = ds->stencil_backface.reference;
  stencil[1] = ds->stencil_frontface.reference;
  return r->device->render_state_get_desc(basis.state);
}

namespace {

void encode_material_bindings(const MaterialData& m, vn::Array<InputBinding>& out) {
  for (const BasisSlot& s : m.slots)
    if (s.buffer) vn::array::push(out, InputBinding{s.buffer, s.slot, 0, 0});
}

void encode_log_bindings(Material material, const BasisData* basis, const vn::Array<InputBinding>& list) {
  spdlog::info("vorn / instancing / material {:#x} basis `{}` input_buffers {}\n", material,
               basis ? text_of(basis->name) : "", list.count);
  for (u64 i = 0; i < list.count; ++i)
    spdlog::info("vorn / instancing / material   [{}] binding {} buffer {:#x} index {} count {}\n", i,
                 list.items[i].binding, list.items[i].buffer, list.items[i].index, list.items[i].count);
}

void encode_stencil_overrides(const MaterialData& m, u32 stencil[2]) {
  if (m.stencil_back != kStencilNotSet) stencil[0] = m.stencil_back;
  if (m.stencil_front != kStencilNotSet) stencil[1] = m.stencil_front;
}

}  // namespace

void encode_material_instance(Renderer* r, backend::RenderEncoder* re, Material material, u32 stencil[2], bool log) {
  const MaterialData* m = material::data(material);
  if (!m) return;
  encode_stencil_overrides(*m, stencil);
  vn::Array<InputBinding> list(r->_allocator, 8);
  encode_material_bindings(*m, list);
  if (list.count) backend::record_set_input_buffers(re->cb, list.items, list.count);
  if (log) encode_log_bindings(material, basis_data(m->basis), list);
}

// ---------------------------------------------------------------------------
// Order

void sort_layer(PathLayer* layer) {
  const auto* desc = (const RenderLayerDesc*)layer->desc;
  if (!desc || desc->sort == (u32)SortType::none || layer->items.count < 2) return;
  u32 mode = desc->sort;
  auto as_sort = [](const DrawItem& d) {
    return DrawSortItem{d.depth_key, d.basis_index, d.material, (u64)(uintptr_t)d.group, d.z, d.geometry};
  };
  std::sort(layer->items.items, layer->items.items + layer->items.count,
            [&](const DrawItem& a, const DrawItem& b) { return draw_sort_less(as_sort(a), as_sort(b), mode); });
}

// ---------------------------------------------------------------------------
// Encoders

namespace {

backend::RenderPassInfo encode_open_pass(Renderer* r, const PathLayer* layer, const PassDest& dest,
                                         const RenderViewData* view, f32 viewport[4]) {
  backend::RenderPassInfo pass{};
  pass.label = layer->label;
  memcpy(pass.region, view->region, sizeof pass.region);
  set_pass_from_dest(r, view->target, &dest, &pass, viewport);
  return pass;
}

void encode_backbuffer(Renderer* r, f32 out[2]) {
  out[0] = out[1] = 0;
  if (const i32* s = r->device->backbuffer_size()) out[0] = (f32)s[0], out[1] = (f32)s[1];
}

void encode_close(backend::CommandBuffer* cb, backend::RenderEncoder* re) {
  end_render_encoder(re);  // pass_store, unlock
  commit_command_buffer(cb);  // end
}

// Puts {buffer, slot, ...} into the per-draw list: replaces the first entry at or after `start`
// with the same slot, else appends.
void encode_place(vn::Array<InputBinding>& list, u64 start, const InputBinding& b) {
  for (u64 i = start; i < list.count; ++i)
    if (list.items[i].binding == b.binding) {
      list.items[i] = b;
      return;
    }
  vn::array::push(list, b);
}

// The binding slot of a material's declared input of that name, -1 when none.
i64 encode_input_slot(const MaterialData& m, ID32 name) {
  for (u64 i = 0; i < m.bindings.count && i < m.slots.count; ++i)
    if (m.bindings.items[i].input == name) return (i64)m.slots.items[i].slot;
  return -1;
}

}  // namespace

void submit_render_layer(backend::Queue* queue, PathLayer* layer, const RenderViewData* view) {
  Renderer* r = current();
  if (!r || !queue || !layer || layer->kind != kLayerKindRender || !layer->desc || !view) return;
  EncodeZone zone("vorn::render::internal::submit_render_layer");
  const char* label_text = layer->label ? text_of(layer->label) : "render layer";
  EncodeZone label_zone(layer->label ? label_text : "render layer");
  const auto* desc = (const RenderLayerDesc*)layer->desc;
  const bool absolute = sort_is_absolute(desc->sort);
  const bool inst_log = encode_setting(kEncodeInstancingLog);
  const bool draw_log = encode_setting(kEncodePerDrawLog);
  float4x4 view_projection = encode_f44(encode_mat(view->projection) * encode_mat(view->view));
  sort_layer(layer);
  f32 viewport[4];
  backend::RenderPassInfo pass = encode_open_pass(r, layer, desc->dest, view, viewport);

  backend::CommandBuffer* cb = backend::create_command_buffer(queue);
  backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);  // start, pass_load

  vn::Array<InputBinding>* shared = input_bindings();
  f32 backbuffer[2];
  encode_backbuffer(r, backbuffer);
  InputBinding view_binding;
  write_view_block(&view_binding, r, view, &pass, backbuffer, viewport);
  if (shared && shared->count > 1) shared->items[1] = view_binding;

  const BasisData* current_basis = nullptr;
  Material current_material = 0;
  u32 stencil[2] = {0, 0};
  const backend::RenderStateInfo* state = nullptr;
  bool override_active = false;
  bool encode_items = true;
  if (desc->material_override != 0) {
    EncodeZone z("material override");
    const MaterialData* om = material::data(desc->material_override);
    const BasisData* ob = om ? basis_data(om->basis) : nullptr;
    if (ob && basis_ready(om->basis)) {
      override_active = true;
      current_basis = ob;
      current_material = desc->material_override;
      state = &encode_material(r, re, *ob, stencil);
      encode_material_instance(r, re, desc->material_override, stencil, inst_log);
    } else {
      encode_items = false;
    }
  }

  // Instancing groups drawn under this encode (front_to_back), and the open run (other orders).
  vn::Hash<u8> drawn_groups(r->_allocator);
  instancing::Group* previous_group = nullptr;
  instancing::Group* run_group = nullptr;
  vn::Array<InputBinding> per_draw(r->_allocator, 16);
  f32 last_scissor[4] = {0, 0, 0, 0};
  u64 dropped = 0;
  Material seen_material = 0;
  const MaterialData* seen_material_data = nullptr;
  MaterialBasis seen_basis = 0;
  bool seen_basis_live = false;
  const u64 item_count = layer->items.count;

  for (u64 n = 0; encode_items && n < item_count; ++n) {
    const DrawItem& item = layer->items.items[n];
    // Sorted items visit their records in no memory order: fetch a few items ahead.
    if (n + 8 < item_count)
      if (const GeometryData* ahead = geometry::data(layer->items.items[n + 8].geometry)) {
        __builtin_prefetch(ahead);
        __builtin_prefetch((const u8*)ahead + 64);
        __builtin_prefetch((const u8*)ahead + 128);
        __builtin_prefetch((const u8*)ahead + 192);
      }
    const GeometryData* g = geometry::data(item.geometry);
    if (absolute) {
      instancing::Group* group = g ? item.group : nullptr;
      if (group != previous_group) run_group = nullptr;
      previous_group = group;
    }
    if (!g) {
      dropped += 1;
      spdlog::warn("vorn / render / encode / skipping stale geometry handle {}\n", item.geometry);
      continue;
    }
    // Items of one material or basis come together in sorted orders: look each handle up once
    // per run (nothing is destroyed while a layer encodes).
    if (g->material != seen_material) {
      seen_material = g->material;
      seen_material_data = material::data(g->material);
    }
    const MaterialData* gm = seen_material_data;
    if (!gm) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - material {} invalid\n", item.geometry, g->material);
      continue;
    }
    if (g->instance_count == 0) {
      dropped += 1;
      spdlog::trace("vorn / render / encode / drop geo {} - instance_count 0\n", item.geometry);
      continue;
    }
    if (g->basis != seen_basis) {
      seen_basis = g->basis;
      seen_basis_live = basis_data(g->basis) != nullptr;
    }
    if (!seen_basis_live) {
      dropped += 1;
      spdlog::warn("vorn / render / encode / skipping geo {} (stale material_basis {})\n", item.geometry, g->basis);
      continue;
    }
    MaterialBasis chosen = g->basis;
    if (!basis_ready(chosen)) {
      if (MaterialBasis fb = basis_fallback_for(r, chosen)) chosen = fb;
    }
    if (desc->tag != 0) {
      if (const BasisData* cb_data = basis_data(chosen))
        for (const backend::ReplacePair& p : cb_data->replace) {
          if (p.tag != desc->tag) continue;
          MaterialBasis named = vn::hash::get(r->_basis_names, p.basis, (MaterialBasis)0);
          if (named && basis_data(named)) {
            chosen = named;
            break;
          }
        }
    }
    const BasisData* chosen_data = basis_data(chosen);
    if (!chosen_data || !basis_ready(chosen)) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - basis `{}` has no pipelines yet\n", item.geometry,
                    chosen_data ? text_of(chosen_data->name) : "");
      continue;
    }
    if (!override_active) {
      if (chosen_data != current_basis) {
        state = &encode_material(r, re, *chosen_data, stencil);
        current_basis = chosen_data;
      }
      if (g->material != current_material) current_material = g->material;
    }
    encode_stencil_overrides(*gm, stencil);
    if (!absolute && item.group && vn::hash::has(drawn_groups, (u64)(uintptr_t)item.group)) continue;

    const VerticesData* vd = vertices_data(g->vertices);
    if (!vd) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} invalid\n", item.geometry, g->vertices);
      continue;
    }
    if (vd->buffers.count == 0) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} has no buffers\n", item.geometry,
                    g->vertices);
      continue;
    }
    // A slot whose vertex buffer is gone would break the recording: the item is dropped first.
    bool slots_ok = true;
    for (int a = 0; a < kVertexAttributes && state; ++a) {
      const VertexAttribute& at = state->format.attributes[a];
      if (at.format == 0 || at.buffer >= vd->buffers.count) continue;
      u8 kind = at.buffer < vd->kinds.count ? vd->kinds.items[at.buffer] : 0;
      if (kind != (u8)backend::BufferKind::input && !r->device->valid_vertex_buffer(vd->buffers.items[at.buffer])) {
        slots_ok = false;
        break;
      }
    }
    if (!slots_ok) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} names a vertex buffer that is gone\n",
                    item.geometry, g->vertices);
      continue;
    }
    // Instanced draws need the instancing groups' uploads and bindings, which do not exist yet:
    // a geometry that draws instanced cannot bind its group.
    if (g->instancing) {
      bool skip = false;
      if (absolute) {
        if (item.group && item.group == run_group) skip = true;
        else if (item.group) run_group = item.group;
      } else if (item.group) {
        vn::hash::set(drawn_groups, (u64)(uintptr_t)item.group, (u8)1);
      }
      if (skip) continue;
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - instancing group not bound\n", item.geometry);
      continue;
    }
    for (int a = 0; a < kVertexAttributes && state; ++a) {
      const VertexAttribute& at = state->format.attributes[a];
      if (at.format == 0 || at.buffer >= vd->buffers.count) continue;
      u8 kind = at.buffer < vd->kinds.count ? vd->kinds.items[at.buffer] : 0;
      // Checked above; recorded without asking the device again.
      backend::create(cb, backend::CmdSetVertexBuffer{vd->buffers.items[at.buffer], 0, at.buffer, (u32)a,
                                                      (backend::BufferKind)kind});
      cb->_queue->counters[backend::kCountVertexBuffers] += 1;
    }

    per_draw.count = 0;
    const MaterialData* cm = material::data(current_material);
    if (cm) encode_material_bindings(*cm, per_draw);
    for (const GeometryInputBuffer& gb : g->input_buffers) {
      i64 slot = cm ? encode_input_slot(*cm, gb.name) : -1;
      if (slot >= 0) {
        encode_place(per_draw, 0, InputBinding{gb.buffer, (u32)slot, gb.index, gb.count});
      } else if (!override_active) {
        spdlog::error(
            "vorn / render / encode / geometry binds `{}` but its material declares no input by that name, so the "
            "shader would read the block defaults instead\n",
            text_of(gb.name));
      }
    }
    if (per_draw.count) {
      backend::record_set_input_buffers(cb, per_draw.items, per_draw.count);
      if (inst_log) encode_log_bindings(current_material, current_basis, per_draw);
    }

    InputBinding draw_binding = write_draw_block(r, view_projection, g->world);
    if (shared && shared->count > 0) {
      shared->items[0] = draw_binding;
      backend::record_set_input_buffers(cb, shared->items, shared->count);
    }
    if (draw_log)
      spdlog::info("vorn / render / encode / draw f={} geo={:#x} world_pos=({:.2f},{:.2f},{:.2f}) buf={:#x} slot={}\n",
                   constants_frame_index(), item.geometry, g->world.m[3][0], g->world.m[3][1], g->world.m[3][2],
                   draw_binding.buffer, draw_binding.index);

    backend::CmdSetStencilReference sr;
    sr.back = g->stencil_back != kStencilNotSet ? g->stencil_back : stencil[0];
    sr.front = g->stencil_front != kStencilNotSet ? g->stencil_front : stencil[1];
    backend::create(cb, sr);
    cb->_queue->counters[backend::kCountStencilReference] += 1;

    if (memcmp(last_scissor, g->scissor, sizeof last_scissor) != 0) {
      backend::CmdSetScissor sc{};
      if (g->scissor[2] > 0 && g->scissor[3] > 0) {
        memcpy(sc.rect, g->scissor, sizeof sc.rect);
        sc.reset = 0;
      } else {
        sc.reset = 1;
      }
      backend::create(cb, sc);
      cb->_queue->counters[backend::kCountScissor] += 1;
      memcpy(last_scissor, g->scissor, sizeof last_scissor);
    }

    backend::IndirectArgs indirect{};
    memcpy(&indirect, &g->indirect, std::min(sizeof indirect, sizeof g->indirect));
    if (vd->index_type != 0) {
      if (vd->index_buffer == 0 || !r->device->valid_index_buffer(vd->index_buffer)) {
        spdlog::info(
            "vorn / render / encode / ROGUE indexed draw geo={:#x} vtx-bundle index_type={} index_buffer={:#x} "
            "elem_count={}\n",
            item.geometry, vd->index_type, vd->index_buffer, g->vert_count);
        dropped += 1;
        continue;
      }
      backend::CmdDrawIndexed d{};
      d.primitive = (u32)g->primitive;
      d.count = g->vert_count;
      d.index_type = vd->index_type;
      d.index_buffer = vd->index_buffer;
      d.offset = g->vert_start * (vd->index_type == 1 ? 2u : 4u);
      d.instance_count = g->instance_count;
      d.geometry = item.geometry;
      d.indirect = indirect;
      backend::record_draw_indexed(cb, d);
    } else {
      backend::CmdDraw d{};
      d.primitive = (u32)g->primitive;
      d.first = g->vert_start;
      d.count = g->vert_count;
      d.instance_count = g->instance_count;
      d.indirect = indirect;
      d.geometry = item.geometry;
      backend::record_draw(cb, d);
    }
  }

  spdlog::trace("vorn / render / encode / frame {} layer `{}` items {} drawn {} dropped {}\n", constants_frame_index(),
                label_text, item_count, item_count - dropped, dropped);
  {
    EncodeZone z("end and commit");
    encode_close(cb, re);
  }
  EncodeZone z("clear");
  layer->items.count = 0;
}

void submit_pass_layer(backend::Queue* queue, PathLayer* layer, const RenderViewData* view) {
  Renderer* r = current();
  if (!r || !queue || !layer || layer->kind != kLayerKindPass || !layer->desc || !view) return;
  EncodeZone zone("vorn::render::internal::submit_pass_layer");
  const auto* desc = (const PassLayerDesc*)layer->desc;
  const MaterialData* m = material::data(desc->material);
  const BasisData* b = m ? basis_data(m->basis) : nullptr;
  if (!b || !basis_ready(m->basis)) {
    spdlog::debug("vorn / render / encode / skip pass layer `{}` - basis has no pipelines yet\n",
                  text_of(layer->label));
    return;
  }
  VertexBuffer positions = fullscreen_positions(), uvs = fullscreen_uvs();
  if (!r->device->valid_vertex_buffer(positions) || !r->device->valid_vertex_buffer(uvs)) {
    spdlog::error("vorn / render / encode / skip pass layer `{}` - the full-screen triangle buffers are missing\n",
                  text_of(layer->label));
    return;
  }
  f32 viewport[4];
  backend::RenderPassInfo pass = encode_open_pass(r, layer, desc->dest, view, viewport);
  backend::CommandBuffer* cb = backend::create_command_buffer(queue);
  backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);  // start, pass_load

  u32 stencil[2] = {0, 0};
  encode_material(r, re, *b, stencil);
  encode_material_instance(r, re, desc->material, stencil, encode_setting(kEncodeInstancingLog));
  backend::CmdSetStencilReference sr;
  sr.front = stencil[1];
  sr.back = stencil[0];
  backend::create(cb, sr);
  backend::record_set_vertex_buffer(cb, positions, 0, 0, backend::BufferKind::vertex);
  backend::record_set_vertex_buffer(cb, uvs, 2, 1, backend::BufferKind::vertex);

  f32 backbuffer[2];
  encode_backbuffer(r, backbuffer);
  vn::Array<InputBinding>* shared = input_bindings();
  InputBinding view_binding;
  write_view_block(&view_binding, r, view, &pass, backbuffer, viewport);
  float4x4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  float4x4 view_projection = encode_f44(encode_mat(view->projection) * encode_mat(view->view));
  InputBinding draw_binding = write_draw_block(r, view_projection, identity);
  if (shared && shared->count > 1) {
    shared->items[1] = view_binding;
    shared->items[0] = draw_binding;
    backend::record_set_input_buffers(cb, shared->items, shared->count);
  }
  backend::CmdDraw d{};
  d.primitive = (u32)PrimitiveType::triangles;
  d.first = 0;
  d.count = 3;
  d.instance_count = 1;
  backend::record_draw(cb, d);
  encode_close(cb, re);
}

void submit_compute_layer(backend::Queue* queue, PathLayer* layer) {
  Renderer* r = current();
  if (!r || !queue || !layer || layer->kind != kLayerKindCompute || !layer->desc) return;
  EncodeZone zone("vorn::render::internal::submit_compute_layer");
  const auto* desc = (const ComputeLayerDesc*)layer->desc;
  ComputeData* def = vn::hash::get(r->_computes, desc->compute, (ComputeData*)nullptr);
  if (!def) {
    // Nothing is recorded: the layer never reaches the queue.
    spdlog::error("missing compute by id `{}`, was it defined?\n", text_of(desc->compute));
    return;
  }
  backend::CommandBuffer* cb = backend::create_command_buffer(queue);
  backend::ComputeEncoder* ce = backend::create_compute_encoder(cb, desc->encoder_id, desc->label);
  backend::create(cb, backend::CmdSetComputeState{def->state});
  if (vn::Array<InputBinding>* shared = input_bindings())
    backend::record_set_input_buffers(cb, shared->items, shared->count);

  i32 count = std::clamp(desc->binding_count, 0, kComputeLayerBindings);
  for (i32 i = 0; i < count; ++i) {
    const ComputeLayerBinding& b = desc->bindings[i];
    for (u64 k = 0; k < def->bindings.count && k < def->slots.count; ++k) {
      const BasisBinding& db = def->bindings.items[k];
      if (db.block_type == b.key0 && db.library == b.key1 && db.input == b.key2) def->slots.items[k].buffer = b.handle;
    }
  }
  vn::Array<InputBinding> list(r->_allocator, 8);
  for (const BasisSlot& s : def->slots) vn::array::push(list, InputBinding{s.buffer, s.slot, 0, 0});
  for (i32 i = 0; i < count; ++i)
    if (desc->bindings[i].handle) vn::array::push(list, InputBinding{desc->bindings[i].handle, kUnbound, 0, 0});
  if (list.count) backend::record_set_input_buffers(cb, list.items, list.count);
  backend::create(cb, backend::CmdDispatch{(i32)desc->groups[0], (i32)desc->groups[1], (i32)desc->groups[2]});
  cb->_queue->counters[backend::kCountDispatches] += 1;
  end_compute_encoder(ce);  // compute_end, unlock
  commit_command_buffer(cb);
}

void submit_compute_layer_fn(backend::Queue* queue, PathLayer* layer, const RenderViewData*) {
  submit_compute_layer(queue, layer);
}

}  // namespace internal

}  // namespace vorn::render
