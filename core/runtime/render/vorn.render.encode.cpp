// Layer encoding: destinations resolved into passes (with the depth-format and sample-count
// checks and their limited reports), view and draw constants, material state, the order of a
// render layer's items, and the render, pass and compute encoders with every rule by which an
// item is drawn, skipped or dropped. A stale handle anywhere drops the item; nothing aborts.

#include "core/runtime/render/vorn.render.encode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <glm/glm.hpp>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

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
  // A level past the image's size is 1 x 1, as the devices size it.
  const i32 shift = mip > 0 ? std::min(mip, 31) : 0;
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

}  // namespace internal

namespace {

// One row of draw constants in `out` (room for DrawConstantsFull); its size in bytes.
i32 encode_draw_row(Renderer* r, const float4x4& view_projection, const float4x4& world, u8* out) {
  if (!r->_pass_full_draw_constants) {
    memcpy(out, &world, sizeof world);
    return (i32)sizeof world;
  }
  internal::DrawConstantsFull dc;
  glm::mat4 w = encode_mat(world);
  dc.mvp = encode_f44(encode_mat(view_projection) * w);
  dc.world = world;
  glm::mat4 n(glm::transpose(glm::inverse(glm::mat3(w))));
  dc.normal = encode_f44(n);
  memcpy(out, &dc, sizeof dc);
  return (i32)sizeof dc;
}

}  // namespace

namespace internal {

InputBinding write_draw_block(Renderer* r, const float4x4& view_projection, const float4x4& world) {
  ConstantRing* ring = draw_constants();
  if (!ring) return InputBinding{0, kUnbound, 0, 0};
  alignas(16) u8 row[sizeof(DrawConstantsFull)];
  i32 size = encode_draw_row(r, view_projection, world, row);
  return constants_write(ring, row, size);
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

// The material's own buffers after what the list holds; a slot an instanced group already bound
// (its draw and instance blocks) keeps the group's buffer.
void encode_material_bindings(const MaterialData& m, vn::Array<InputBinding>& out) {
  const u64 bound = out.count;
  for (const BasisSlot& s : m.slots) {
    if (!s.buffer) continue;
    bool taken = false;
    for (u64 i = 0; i < bound && !taken; ++i) taken = out.items[i].binding == s.slot;
    if (!taken) vn::array::push(out, InputBinding{s.buffer, s.slot, 0, 0});
  }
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

namespace {

// The layer order is an LSD radix sort over the items' sort fields packed into up to three
// 64-bit words (most significant first), a byte per pass. Each pass is stable, so items equal
// in every field keep their gather order. Bytes that hold one value in every item take no pass.
constexpr u32 kOrderWords = 3;

// A z as an unsigned key in the order of the numbers (−0 and +0 equal), reversed for
// sort_by_z_reverse; a NaN draws after every number in both orders.
inline u64 order_z_key(f32 z, bool reverse) {
  u32 bits;
  memcpy(&bits, &z, sizeof bits);
  if ((bits & 0x7fffffffu) > 0x7f800000u) return 0xffffffffu;
  if ((bits & 0x7fffffffu) == 0) bits = 0;
  const u32 ordered = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
  return reverse ? ~ordered : ordered;
}

// draw_sort_less's fields as words: front_to_back (and any mode draw_sort_less treats like
// it) by state, material, then nearer first; the others by their own key, then state, group
// and material.
template <u32 Mode>
inline void order_words(const DrawItem& d, u64 w[kOrderWords]) {
  const u64 group = (u64)(uintptr_t)d.group;
  if constexpr (Mode == 1) {
    w[0] = ~d.depth_key;
    w[1] = ((u64)d.basis_index << 32) | (group >> 32);
    w[2] = (group << 32) | d.material;
  } else if constexpr (Mode == 2 || Mode == 3) {
    w[0] = (order_z_key(d.z, Mode == 3) << 32) | d.basis_index;
    w[1] = group;
    w[2] = d.material;
  } else {
    w[0] = ((u64)d.basis_index << 32) | d.material;
    w[1] = d.depth_key;
    w[2] = 0;
  }
}

// Sorts items[0, count) using `spare` (as large) for the passes; the sorted items are in the
// buffer returned, items or spare.
template <u32 Mode>
DrawItem* order_radix(DrawItem* items, DrawItem* spare, u64 count) {
  u64 first[kOrderWords], differ[kOrderWords] = {};
  order_words<Mode>(items[0], first);
  for (u64 i = 1; i < count; ++i) {
    u64 w[kOrderWords];
    order_words<Mode>(items[i], w);
    for (u32 k = 0; k < kOrderWords; ++k) differ[k] |= w[k] ^ first[k];
  }
  // Passes from the least significant byte up.
  u8 pass_word[kOrderWords * 8], pass_shift[kOrderWords * 8];
  u32 passes = 0;
  for (u32 k = kOrderWords; k-- > 0;)
    for (u32 b = 0; b < 8; ++b)
      if ((differ[k] >> (b * 8)) & 0xff) {
        pass_word[passes] = (u8)k;
        pass_shift[passes] = (u8)(b * 8);
        passes += 1;
      }
  if (!passes) return items;
  u32 counts[kOrderWords * 8][256];  // counts below 2^32: layers index their items in u32
  memset(counts, 0, sizeof counts[0] * passes);
  for (u64 i = 0; i < count; ++i) {
    u64 w[kOrderWords];
    order_words<Mode>(items[i], w);
    for (u32 p = 0; p < passes; ++p) counts[p][(w[pass_word[p]] >> pass_shift[p]) & 0xff] += 1;
  }
  DrawItem* from = items;
  DrawItem* to = spare;
  for (u32 p = 0; p < passes; ++p) {
    u32* offsets = counts[p];
    u32 sum = 0;
    for (u32 d = 0; d < 256; ++d) {
      const u32 n = offsets[d];
      offsets[d] = sum;
      sum += n;
    }
    const u32 word = pass_word[p], shift = pass_shift[p];
    for (u64 i = 0; i < count; ++i) {
      u64 w[kOrderWords];
      order_words<Mode>(from[i], w);
      to[offsets[(w[word] >> shift) & 0xff]++] = from[i];
    }
    std::swap(from, to);
  }
  return from;
}

}  // namespace

DrawItem* sort_draw_items(DrawItem* items, DrawItem* spare, u64 count, u32 mode) {
  if (mode == (u32)SortType::none || count < 2) return items;
  switch (mode) {
    case 1:
      return order_radix<1>(items, spare, count);
    case 2:
      return order_radix<2>(items, spare, count);
    case 3:
      return order_radix<3>(items, spare, count);
    default:
      return order_radix<0>(items, spare, count);
  }
}

void sort_layer(PathLayer* layer) {
  const auto* desc = (const RenderLayerDesc*)layer->desc;
  if (!desc || desc->sort == (u32)SortType::none || layer->items.count < 2) return;
  const u64 count = layer->items.count;
  vn::Allocator* scratch = vn::scratch_allocator();
  if (!scratch) scratch = layer->items.allocator;
  auto* spare =
      (DrawItem*)scratch->allocate(sizeof(DrawItem) * count, alignof(DrawItem), __FILE__, __func__, __LINE__);
  const DrawItem* sorted = sort_draw_items(layer->items.items, spare, count, desc->sort);
  if (sorted != layer->items.items) memcpy(layer->items.items, sorted, sizeof(DrawItem) * count);
  scratch->deallocate(spare);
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

// What the render encoder reads of one item, copied in gather order. Sorted orders visit the
// geometries in no memory order; walking these compact rows instead of the records (geometry,
// then its bundle, then the bundle's arrays) keeps the sorted walk off the cache misses.
constexpr u32 kEncodeRowSlots = 4;  // vertex slots copied; a bundle with more is read in place

// The rest of a row, read by the items that draw; in an array of its own, so that the lines
// of the rows an instanced layer only reads in part lie together.
struct EncodeRowBody {
  const VerticesData* vd;      // null: a stale bundle
  float4x4 world;
  f32 scissor[4];
  u64 vert_count;
  u64 vert_start;
  Vertices vertices;
  u32 stencil_back;
  u32 stencil_front;
  u32 primitive;
  u32 index_type;
  IndexBuffer index_buffer;
  u32 buffer_count;
  u32 buffers[kEncodeRowSlots];
  u8 kinds[kEncodeRowSlots];  // a BufferKind per slot, 0 past the bundle's kinds
};

// What the encoder reads of every item, instanced or not: one line.
struct alignas(64) EncodeRow {
  const GeometryData* g;       // null: a stale geometry handle
  u64 instance_count;
  instancing::Group* group;    // the item's instancing group
  const instancing::Ref* ref;  // the geometry's instancing record, null when it has none
  instancing::Group* collected;  // the group front_to_back collected the item into (its ref's)
  Geometry geometry;
  Material material;
  MaterialBasis basis;
  bool instancing;
  bool whole;                  // false: only this line is set (an instanced item before it draws)
  bool inputs;                 // the geometry binds input buffers
  bool indirect;               // the geometry's indirect arguments are not all zero
  EncodeRowBody* body;         // the row's rest, set by the gather (filled when `whole`)
};
static_assert(sizeof(EncodeRow) == 64, "the fields every item reads share one line");

void encode_prefetch_lines(const void* p, u32 bytes) {
  for (u32 o = 0; o < bytes; o += 64) __builtin_prefetch((const u8*)p + o);
}

// The lines of a geometry record the rows copy.
void encode_prefetch_geometry(const GeometryData* g) {
  __builtin_prefetch(&g->world.m[0][0]);
  __builtin_prefetch(&g->world.m[3][3]);
  __builtin_prefetch(&g->material);
  __builtin_prefetch(&g->instance_count);
  __builtin_prefetch(&g->indirect.count_offset);
  __builtin_prefetch(&g->scissor[3]);
  __builtin_prefetch(&g->input_buffers.count);
  __builtin_prefetch(&g->instancing);
}

// The record part of a row: what the draw reads of the geometry record itself.
inline void encode_row_record(EncodeRow& row, const GeometryData* g) {
  row.body->world = g->world;
  memcpy(row.body->scissor, g->scissor, sizeof row.body->scissor);
  row.body->vert_count = g->vert_count;
  row.body->vert_start = g->vert_start;
  row.body->vertices = g->vertices;
  row.body->stencil_back = g->stencil_back;
  row.body->stencil_front = g->stencil_front;
  row.body->primitive = (u32)g->primitive;
  row.inputs = g->input_buffers.count != 0;
  const GeometryIndirect& ind = g->indirect;
  row.indirect = ind.buffer || ind.offset || ind.draw_count || ind.stride || ind.count_buffer || ind.count_offset;
  row.body->vd = vertices_data(g->vertices);
}

// The bundle part of a row.
inline void encode_row_bundle(EncodeRow& row, const VerticesData* vd) {
  row.body->index_type = vd->index_type;
  row.body->index_buffer = vd->index_buffer;
  row.body->buffer_count = (u32)vd->buffers.count;
  for (u32 s = 0; s < kEncodeRowSlots; ++s) {
    row.body->buffers[s] = s < vd->buffers.count ? vd->buffers.items[s] : 0;
    row.body->kinds[s] = s < vd->kinds.count ? vd->kinds.items[s] : 0;
  }
}

// Fills rows [start, end) in gather order (the order the records were met, so the nearest to
// memory order), in three sweeps so each sweep's loads are independent of each other: handles
// to records, records to bundles, bundles to their slot arrays. An instanced item's row is
// left partial (what the encoder reads before it knows whether the item draws, `whole`
// false): most of a group's items are covered by its one draw, and encode_row_complete fills
// the rest for those that draw.
void encode_gather_rows(Renderer* r, const DrawItem* items, u64 start, u64 end, EncodeRow* rows,
                        EncodeRowBody* bodies) {
  constexpr u64 kAhead = 16;
  for (u64 i = start; i < end; ++i) {
    // The rows are fresh scratch lines: ask for them ahead of the writes.
    if (i + kAhead * 2 < end) __builtin_prefetch(&rows[i + kAhead * 2], 1);
    const Geometry geometry = items[i].geometry;
    rows[i].geometry = geometry;
    rows[i].group = items[i].group;
    rows[i].collected = nullptr;
    rows[i].body = bodies + i;
    rows[i].g = geometry && parray<GeometryData*>::valid(r->_geo, geometry) ? r->_geo[geometry] : nullptr;
  }
  for (u64 i = start; i < end; ++i) {
    if (i + kAhead < end)
      if (const GeometryData* ahead = rows[i + kAhead].g) {
        if (rows[i + kAhead].group) {
          __builtin_prefetch(&ahead->material);
          __builtin_prefetch(&ahead->instancing);  // the same line in the record's layout
        } else {
          encode_prefetch_geometry(ahead);
        }
      }
    EncodeRow& row = rows[i];
    const GeometryData* g = row.g;
    row.whole = true;
    if (!g) {
      row.body->vd = nullptr;
      continue;
    }
    row.instance_count = g->instance_count;
    row.material = g->material;
    row.basis = g->basis;
    row.ref = g->instancing;
    row.instancing = g->instancing != nullptr;
    if (row.group)
      row.whole = false;
    else
      encode_row_record(row, g);
  }
  for (u64 i = start; i < end; ++i) {
    if (i + kAhead * 2 < end && rows[i + kAhead * 2].whole && rows[i + kAhead * 2].body->vd)
      __builtin_prefetch(rows[i + kAhead * 2].body->vd);
    if (i + kAhead < end && rows[i + kAhead].whole)
      if (const VerticesData* ahead = rows[i + kAhead].body->vd) {
        __builtin_prefetch(ahead->buffers.items);
        __builtin_prefetch(ahead->kinds.items);
      }
    EncodeRow& row = rows[i];
    if (row.whole && row.body->vd) encode_row_bundle(row, row.body->vd);
  }
}

// Fills what encode_gather_rows left out of an instanced item's row.
void encode_row_complete(EncodeRow& row) {
  if (row.whole) return;
  row.whole = true;
  encode_row_record(row, row.g);
  if (row.body->vd) encode_row_bundle(row, row.body->vd);
}

struct EncodeGatherJob {
  Renderer* r;
  const DrawItem* items;
  EncodeRow* rows;
  EncodeRowBody* bodies;
};

void encode_gather_job(u32 start, u32 end, u32, void* user) {
  auto* job = (EncodeGatherJob*)user;
  encode_gather_rows(job->r, job->items, start, end, job->rows, job->bodies);
}

// Large layers gather on the task workers while the caller sorts: the sweeps only read
// records, and nothing changes them while a layer encodes. Null when the rows are already
// filled (small layers, or no task system), else the task to wait for and destroy.
constexpr u64 kEncodeGatherThreshold = 2048;

tasks::Task* encode_gather_start(EncodeGatherJob* job, u64 count) {
  if (count < kEncodeGatherThreshold || !tasks::initialized()) {
    encode_gather_rows(job->r, job->items, 0, count, job->rows, job->bodies);
    return nullptr;
  }
  return tasks::start(encode_gather_job, (u32)count, job);
}

// The buffer and kind at a bundle slot below the row's buffer count.
void encode_row_slot(const EncodeRow& row, u32 slot, u32* buffer, u8* kind) {
  if (slot < kEncodeRowSlots) {
    *buffer = row.body->buffers[slot];
    *kind = row.body->kinds[slot];
    return;
  }
  *buffer = row.body->vd->buffers.items[slot];
  *kind = slot < row.body->vd->kinds.count ? row.body->vd->kinds.items[slot] : 0;
}

// Writes the rows in draw order into `order`: exactly the order sort_layer gives the items,
// through the same sort over copies whose geometry field holds the row.
void encode_sort_order(const DrawItem* items, u64 count, u32 mode, u32* order, vn::Allocator* scratch) {
  if (mode == (u32)SortType::none || count < 2) {
    for (u64 i = 0; i < count; ++i) order[i] = (u32)i;
    return;
  }
  auto* copies =
      (DrawItem*)scratch->allocate(sizeof(DrawItem) * count * 2, alignof(DrawItem), __FILE__, __func__, __LINE__);
  for (u64 i = 0; i < count; ++i) {
    copies[i] = items[i];
    copies[i].geometry = (Geometry)i;
  }
  const DrawItem* sorted = sort_draw_items(copies, copies + count, count, mode);
  for (u64 i = 0; i < count; ++i) order[i] = sorted[i].geometry;
  scratch->deallocate(copies);
}

// The attributes of a render state's vertex format that read a buffer: (attribute, slot).
struct EncodeStateSlots {
  u32 count = 0;
  u32 attribute[kVertexAttributes];
  u32 slot[kVertexAttributes];

  void take(const backend::RenderStateInfo* state) {
    count = 0;
    for (int a = 0; a < kVertexAttributes && state; ++a) {
      const VertexAttribute& at = state->format.attributes[a];
      if (at.format == 0) continue;
      attribute[count] = (u32)a;
      slot[count] = at.buffer;
      count += 1;
    }
  }
};

// A layer's draw constants, handed out row by row as write_draw_block does but written to the
// device once per run of adjacent rows of one ring buffer instead of once per draw.
struct EncodeDrawRows {
  Renderer* r = nullptr;
  ConstantRing* ring = nullptr;
  vn::Allocator* allocator = nullptr;
  u8* staging = nullptr;  // up to rows_per_buffer rows, `size` bytes apart
  InputBuffer buffer = 0;
  u32 first = 0;
  u32 count = 0;
  i32 size = 0;

  EncodeDrawRows(Renderer* renderer, vn::Allocator* a) : r(renderer), ring(draw_constants()), allocator(a) {
    size = r->_pass_full_draw_constants ? (i32)sizeof(internal::DrawConstantsFull) : (i32)sizeof(float4x4);
    if (ring) staging = (u8*)a->allocate((u64)size * (u64)ring->rows_per_buffer, 16, __FILE__, __func__, __LINE__);
  }
  ~EncodeDrawRows() {
    flush();
    if (staging) allocator->deallocate(staging);
  }
  EncodeDrawRows(const EncodeDrawRows&) = delete;
  EncodeDrawRows& operator=(const EncodeDrawRows&) = delete;

  InputBinding add(const float4x4& view_projection, const float4x4& world) {
    if (!ring || !staging) return InputBinding{0, kUnbound, 0, 0};
    InputBinding b = constants_reserve(ring);
    if (count && (b.buffer != buffer || b.index != first + count)) flush();
    if (!count) {
      buffer = b.buffer;
      first = b.index;
    }
    encode_draw_row(r, view_projection, world, staging + (u64)count * (u64)size);
    count += 1;
    return b;
  }

  // One write when the rows lie back to back in the buffer, else one per row.
  void flush() {
    if (!count) return;
    const i32 stride = input_buffer_stride(buffer);
    if (stride == size && input_buffer_element_size(buffer) == size)
      r->device->input_buffer_write(buffer, staging, size * (i32)count, (i32)first * stride);
    else
      for (u32 k = 0; k < count; ++k) input_buffer_set_data(buffer, staging + (u64)k * (u64)size, size, first + k);
    count = 0;
  }
};

// Whether the device still holds a vertex buffer, asked once per buffer per layer (nothing is
// destroyed while a layer encodes).
struct EncodeBufferCheck {
  static constexpr u32 kWays = 32;
  u32 handle[kWays] = {};
  u8 state[kWays] = {};  // 0 unknown, 1 gone, 2 live

  bool live(backend::Device* device, u32 buffer) {
    u32 w = (buffer * 2654435761u) >> 27;
    if (state[w] != 0 && handle[w] == buffer) return state[w] == 2;
    bool ok = device->valid_vertex_buffer(buffer);
    handle[w] = buffer;
    state[w] = ok ? 2 : 1;
    return ok;
  }
};

// Says which rows a group mapped for this layer.
void encode_log_map(const char* layer, const instancing::Group& group) {
  std::string rows;
  const i32 shown = group.map_count < 32 ? group.map_count : 32;
  for (i32 i = 0; i < shown; ++i) {
    if (i) rows += ',';
    rows += std::to_string(group.map_rows.items[i]);
  }
  if (group.map_count > 32) rows += ",..";
  spdlog::info("vorn / instancing / map / layer `{}` group {:#x} slot {} buffer {:#x} rows {} of {} [{}]\n", layer,
               (u64)(uintptr_t)&group, group.map_slot, instancing::group_map_buffer(group), group.map_count,
               instancing::group_count(group), rows);
}

void encode_plot_mapped(const instancing::Group* const* groups, u64 count) {
  i64 mapped = 0;
  for (u64 i = 0; i < count; ++i) mapped += groups[i]->map_count;
  plot::record_defined(core::id32("render.instancing.mapped_groups"), (f64)count);
  plot::record_defined(core::id32("render.instancing.mapped"), (f64)mapped);
}

// front_to_back: every instanced item adds its rows to its group's map under the layer's mark,
// then every mapped group uploads once.
void encode_map_groups(EncodeRow* rows, const u32* order, u64 count, u64 mark, const char* layer, bool log) {
  EncodeZone zone("map groups");
  vn::Array<instancing::Group*> collected(current()->_allocator, 8);
  constexpr u64 kAhead = 8;
  for (u64 n = 0; n < count; ++n) {
    for (int stage = 0; stage < 2; ++stage) {
      const u64 ahead = n + kAhead * (2 - stage);
      if (ahead < count && rows[order[ahead]].g && rows[order[ahead]].group)
        instancing::ref_collect_prefetch(rows[order[ahead]].ref, stage);
    }
    EncodeRow& row = rows[order[n]];
    if (row.g && row.group) row.collected = instancing::ref_group_collect(row.ref, collected, mark);
  }
  instancing::groups_upload(collected);
  if (log)
    for (const instancing::Group* g : collected) encode_log_map(layer, *g);
  encode_plot_mapped(collected.items, collected.count);
}

// Absolute orders: the run of consecutive items of the group at `n` maps and uploads it.
void encode_map_run(const EncodeRow* rows, const u32* order, u64 n, u64 count, const char* layer, bool log) {
  instancing::Group* group = rows[order[n]].group;
  instancing::group_map_begin(*group);
  for (u64 k = n; k < count; ++k) {
    const EncodeRow& row = rows[order[k]];
    if (!row.g || row.group != group) break;
    instancing::ref_collect_rows(row.ref);
  }
  instancing::group_upload(*group);
  if (log) encode_log_map(layer, *group);
  encode_plot_mapped(&group, 1);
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
  const bool inst_log = encode_setting(kSettingInstancingTrace);
  const bool draw_log = encode_setting(kEncodePerDrawLog);
  float4x4 view_projection = encode_f44(encode_mat(view->projection) * encode_mat(view->view));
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

  // The layer's mark (collect and draw), the open run of absolute orders, and the bindings of
  // the group an instanced draw reads.
  const u64 mark = instancing::collect_mark_next();
  instancing::Group* previous_group = nullptr;
  instancing::Group* run_group = nullptr;
  vn::Array<InputBinding> per_draw(r->_allocator, 16);
  f32 last_scissor[4] = {0, 0, 0, 0};
  u64 dropped = 0;
  Material seen_material = 0;
  const MaterialData* seen_material_data = nullptr;
  // The basis each item names, and the one it draws with (fallback and tag replacement applied).
  MaterialBasis seen_basis = 0;
  bool seen_basis_live = false;
  const BasisData* seen_chosen_data = nullptr;
  bool seen_chosen_ready = false;
  const MaterialData* override_data = override_active ? material::data(desc->material_override) : nullptr;
  EncodeBufferCheck buffer_check;
  const u64 item_count = layer->items.count;

  // Rows and sort keys live in the scratch ring for this call only.
  vn::Allocator* scratch = vn::scratch_allocator();
  if (!scratch) scratch = r->_allocator;
  EncodeRow* rows = nullptr;
  EncodeRowBody* bodies = nullptr;
  u32* order = nullptr;
  if (encode_items && item_count > 0) {
    rows = (EncodeRow*)scratch->allocate(sizeof(EncodeRow) * item_count, alignof(EncodeRow), __FILE__, __func__,
                                         __LINE__);
    bodies = (EncodeRowBody*)scratch->allocate(sizeof(EncodeRowBody) * item_count, alignof(EncodeRowBody), __FILE__,
                                               __func__, __LINE__);
    order = (u32*)scratch->allocate(sizeof(u32) * item_count, alignof(u32), __FILE__, __func__, __LINE__);
    EncodeGatherJob gather{r, layer->items.items, rows, bodies};
    tasks::Task* gathering = encode_gather_start(&gather, item_count);
    encode_sort_order(layer->items.items, item_count, desc->sort, order, scratch);
    if (gathering) {
      tasks::wait(gathering);
      tasks::destroy(gathering);
    }
  }
  EncodeDrawRows draw_rows(r, scratch);
  // The vertex slots the current state reads, taken again whenever the state changes.
  EncodeStateSlots state_slots;
  const backend::RenderStateInfo* slots_of = state;
  state_slots.take(state);
  if (encode_items && !absolute && item_count > 0) encode_map_groups(rows, order, item_count, mark, label_text, inst_log);

  for (u64 n = 0; encode_items && n < item_count; ++n) {
    if (n + 8 < item_count) {
      const EncodeRow& ahead = rows[order[n + 8]];
      __builtin_prefetch(&ahead);
      if (ahead.whole) encode_prefetch_lines(ahead.body, sizeof(EncodeRowBody));
    }
    EncodeRow& row = rows[order[n]];
    instancing::Group* item_group = row.group;
    const Geometry geometry = row.geometry;
    if (absolute) {
      instancing::Group* group = row.g ? item_group : nullptr;
      if (group != previous_group) run_group = nullptr;
      previous_group = group;
    }
    if (!row.g) {
      dropped += 1;
      spdlog::warn("vorn / render / encode / skipping stale geometry handle {}\n", geometry);
      continue;
    }
    // Items of one material or basis come together in sorted orders: look each handle up once
    // per run (nothing is destroyed while a layer encodes).
    if (row.material != seen_material) {
      seen_material = row.material;
      seen_material_data = material::data(row.material);
    }
    const MaterialData* gm = seen_material_data;
    if (!gm) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - material {} invalid\n", geometry, row.material);
      continue;
    }
    if (row.instance_count == 0) {
      dropped += 1;
      spdlog::trace("vorn / render / encode / drop geo {} - instance_count 0\n", geometry);
      continue;
    }
    if (row.basis != seen_basis) {
      seen_basis = row.basis;
      seen_basis_live = basis_data(row.basis) != nullptr;
      seen_chosen_data = nullptr;
      seen_chosen_ready = false;
      if (seen_basis_live) {
        MaterialBasis chosen = row.basis;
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
        seen_chosen_data = basis_data(chosen);
        seen_chosen_ready = seen_chosen_data && basis_ready(chosen);
      }
    }
    if (!seen_basis_live) {
      dropped += 1;
      spdlog::warn("vorn / render / encode / skipping geo {} (stale material_basis {})\n", geometry, row.basis);
      continue;
    }
    const BasisData* chosen_data = seen_chosen_data;
    if (!seen_chosen_ready) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - basis `{}` has no pipelines yet\n", geometry,
                    chosen_data ? text_of(chosen_data->name) : "");
      continue;
    }
    if (!override_active) {
      if (chosen_data != current_basis) {
        state = &encode_material(r, re, *chosen_data, stencil);
        current_basis = chosen_data;
      }
      if (row.material != current_material) current_material = row.material;
    }
    encode_stencil_overrides(*gm, stencil);
    // The collected group is the ref's (nothing changes the records while a layer encodes),
    // so this is ref_group_drawn without reading the ref again.
    if (!absolute && item_group && row.collected && row.collected->draw_mark == mark) continue;
    encode_row_complete(row);

    if (!row.body->vd) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} invalid\n", geometry, row.body->vertices);
      continue;
    }
    if (row.body->buffer_count == 0) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} has no buffers\n", geometry,
                    row.body->vertices);
      continue;
    }
    if (state != slots_of) {
      state_slots.take(state);
      slots_of = state;
    }
    // A slot whose vertex buffer is gone would break the recording: the item is dropped first.
    bool slots_ok = true;
    for (u32 k = 0; k < state_slots.count; ++k) {
      if (state_slots.slot[k] >= row.body->buffer_count) continue;
      u32 buffer;
      u8 kind;
      encode_row_slot(row, state_slots.slot[k], &buffer, &kind);
      if (kind != (u8)backend::BufferKind::input && !buffer_check.live(r->device, buffer)) {
        slots_ok = false;
        break;
      }
    }
    if (!slots_ok) {
      dropped += 1;
      spdlog::debug("vorn / render / encode / drop geo {} - vertices {} names a vertex buffer that is gone\n",
                    geometry, row.body->vertices);
      continue;
    }
    // Instanced: the first item of a group (front_to_back) or of a run (absolute orders) draws
    // every mapped row of the group; the per-draw list starts with the group's blocks.
    per_draw.count = 0;
    i32 instances = 0;
    if (row.instancing) {
      bool bound = false;
      if (absolute) {
        if (item_group && item_group == run_group) continue;
        if (item_group) {
          run_group = item_group;
          encode_map_run(rows, order, n, item_count, label_text, inst_log);
          bound = instancing::group_bind(item_group, per_draw, &instances);
        }
      } else if (item_group && item_group->map_mark == mark) {
        bool covered = false;
        bound = instancing::geo_group_bind(*row.g, mark, per_draw, &instances, &covered);
        if (covered) continue;
      }
      if (!bound) {
        dropped += 1;
        spdlog::debug("vorn / render / encode / drop geo {} - instancing group not bound\n", geometry);
        continue;
      }
    }
    for (u32 k = 0; k < state_slots.count; ++k) {
      const u32 slot = state_slots.slot[k];
      if (slot >= row.body->buffer_count) continue;
      u32 buffer;
      u8 kind;
      encode_row_slot(row, slot, &buffer, &kind);
      // Checked above; recorded without asking the device again.
      backend::create(cb, backend::CmdSetVertexBuffer{buffer, 0, slot, state_slots.attribute[k],
                                                      (backend::BufferKind)kind});
      cb->_queue->counters[backend::kCountVertexBuffers] += 1;
    }

    const u64 start = per_draw.count;
    const MaterialData* cm = override_active ? override_data : gm;
    if (cm) encode_material_bindings(*cm, per_draw);
    if (row.inputs)
      for (const GeometryInputBuffer& gb : row.g->input_buffers) {
        i64 slot = cm ? encode_input_slot(*cm, gb.name) : -1;
        if (slot >= 0) {
          encode_place(per_draw, start, InputBinding{gb.buffer, (u32)slot, gb.index, gb.count});
          if (row.instancing && gb.count > 0)
            spdlog::error(
                "vorn / render / encode / geometry binds a slice of `{}` but draws instanced, and a binding is per "
                "draw call, not per instance. every geometry in the batch would read this one slice. bind the whole "
                "buffer and index it by `stage.instance_index` instead\n",
                text_of(gb.name));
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

    // An instanced group's draw block stands in for the draw constants; its map is bound for
    // this draw only.
    InputBinding draw_binding;
    const bool group_constants = row.instancing && instancing::geo_draw_block_binding(*row.g, &draw_binding);
    if (!group_constants) draw_binding = draw_rows.add(view_projection, row.body->world);
    InputBinding map_binding;
    const bool mapped = row.instancing && instancing::geo_map_binding(*row.g, &map_binding);
    if (shared && shared->count > 0) {
      shared->items[0] = draw_binding;
      if (mapped) vn::array::push(*shared, map_binding);
      backend::record_set_input_buffers(cb, shared->items, shared->count);
      if (mapped) shared->count -= 1;
    }
    if (row.instancing) {
      if (inst_log) {
        const instancing::Group* group = row.g->instancing->group;
        spdlog::info("vorn / instancing / draw / layer `{}` geo {} group {:#x} slot {} map buffer {:#x} binding {} "
                     "instances {}\n",
                     label_text, geometry, (u64)(uintptr_t)group, group ? group->map_slot : -1,
                     mapped ? map_binding.buffer : 0, mapped ? (i32)map_binding.binding : -1, instances);
        spdlog::info("vorn / instancing / encode geo {} instances {} draw_constants buffer {:#x} index {} binding {} "
                     "world ({:.2f},{:.2f},{:.2f})\n",
                     geometry, instances, draw_binding.buffer, draw_binding.index, (i32)draw_binding.binding,
                     row.body->world.m[3][0], row.body->world.m[3][1], row.body->world.m[3][2]);
      }
      instancing::group_draw_stats(*row.g, instances);
    }
    const u64 draw_instances = row.instancing ? (u64)instances : row.instance_count;
    if (draw_log)
      spdlog::info("vorn / render / encode / draw f={} geo={:#x} world_pos=({:.2f},{:.2f},{:.2f}) buf={:#x} slot={}\n",
                   constants_frame_index(), geometry, row.body->world.m[3][0], row.body->world.m[3][1],
                   row.body->world.m[3][2], draw_binding.buffer, draw_binding.index);

    backend::CmdSetStencilReference sr;
    sr.back = row.body->stencil_back != kStencilNotSet ? row.body->stencil_back : stencil[0];
    sr.front = row.body->stencil_front != kStencilNotSet ? row.body->stencil_front : stencil[1];
    backend::create(cb, sr);
    cb->_queue->counters[backend::kCountStencilReference] += 1;

    if (memcmp(last_scissor, row.body->scissor, sizeof last_scissor) != 0) {
      backend::CmdSetScissor sc{};
      if (row.body->scissor[2] > 0 && row.body->scissor[3] > 0) {
        memcpy(sc.rect, row.body->scissor, sizeof sc.rect);
        sc.reset = 0;
      } else {
        sc.reset = 1;
      }
      backend::create(cb, sc);
      cb->_queue->counters[backend::kCountScissor] += 1;
      memcpy(last_scissor, row.body->scissor, sizeof last_scissor);
    }

    // Commands start from zeroed copies (cheaper than zeroing each in place).
    static const backend::IndirectArgs kEncodeNoIndirect{};
    backend::IndirectArgs indirect = kEncodeNoIndirect;
    if (row.indirect) memcpy(&indirect, &row.g->indirect, std::min(sizeof indirect, sizeof row.g->indirect));
    if (row.body->index_type != 0) {
      if (row.body->index_buffer == 0 || !r->device->valid_index_buffer(row.body->index_buffer)) {
        spdlog::info(
            "vorn / render / encode / ROGUE indexed draw geo={:#x} vtx-bundle index_type={} index_buffer={:#x} "
            "elem_count={}\n",
            geometry, row.body->index_type, row.body->index_buffer, row.body->vert_count);
        dropped += 1;
        continue;
      }
      static const backend::CmdDrawIndexed kEncodeZeroIndexed{};
      backend::CmdDrawIndexed d = kEncodeZeroIndexed;
      d.primitive = row.body->primitive;
      d.count = row.body->vert_count;
      d.index_type = row.body->index_type;
      d.index_buffer = row.body->index_buffer;
      d.offset = row.body->vert_start * (row.body->index_type == 1 ? 2u : 4u);
      d.instance_count = draw_instances;
      d.geometry = geometry;
      d.indirect = indirect;
      backend::record_draw_indexed(cb, d);
    } else {
      static const backend::CmdDraw kEncodeZeroDraw{};
      backend::CmdDraw d = kEncodeZeroDraw;
      d.primitive = row.body->primitive;
      d.first = row.body->vert_start;
      d.count = row.body->vert_count;
      d.instance_count = draw_instances;
      d.indirect = indirect;
      d.geometry = geometry;
      backend::record_draw(cb, d);
    }
  }
  draw_rows.flush();
  if (order) scratch->deallocate(order);
  if (bodies) scratch->deallocate(bodies);
  if (rows) scratch->deallocate(rows);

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
  VertexBuffer positions = r->_fullscreen_positions, uvs = r->_fullscreen_uvs;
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
  encode_material_instance(r, re, desc->material, stencil, encode_setting(kSettingInstancingTrace));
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
