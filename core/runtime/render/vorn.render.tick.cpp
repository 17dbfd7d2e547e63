// The render tick (gradient atlas refresh, drawable size, debug overlay, the end of the
// frame's queue: inline replay or resolve and defer for the submit thread, constant-slot
// flip) and the half-float packing of gradient atlas rows.

#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/render/vorn.render.capture.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::render {

namespace {

constexpr i32 kTickAtlasWidth = 1024;
u32 g_tick_begin_hook = 0;
u32 g_set_sync_hook = 0;  // render-set trees sync before "visual"
i32 g_tick_hook_users = 0;  // renderers that added the hooks and have not ended

struct TickZone {
  explicit TickZone(const char* name) { profiler::push(name); }
  ~TickZone() { profiler::pop(); }
  TickZone(const TickZone&) = delete;
  TickZone& operator=(const TickZone&) = delete;
};

bool tick_sample_atlas_row(i32 row, glm::vec4* texels) {
  switch (color_atlas::row_kind(row)) {
    case color_atlas::RowKind::palette:
      return palette::bake_row(row, texels, kTickAtlasWidth);
    case color_atlas::RowKind::gradient:
      return curve::bake_gradient_row(row, texels, kTickAtlasWidth);
    default:
      return false;
  }
}

void tick_async_log(const char* line) {
  if (submit_state().async_log) spdlog::debug("{}", line);
}

void tick_overlay(Renderer* r) {
  if (!r->_default_set || !valid_set(r->_default_set) || !r->_default_path) return;
  i32 w = 0, h = 0;
  runtime::game::bind::window_size(&w, &h);
  RenderViewData view = default_render_view();
  make_ortho(view.projection, 0.0f, (f32)w, 0.0f, (f32)h, -2000.0f, 2000.0f);
  for (int i = 0; i < 4; ++i) view.view.m[i][i] = view.prev_view.m[i][i] = 1.0f;
  view.prev_projection = view.projection;
  view.near_plane = -2000.0f;
  view.far_plane = 2000.0f;
  view.flags = 0;
  get_resource(view.target, core::id32("screen"));
  view.region[0] = view.region[1] = 0.0f;
  view.region[2] = view.region[3] = 1.0f;
  submit_with(r->_default_set, r->_default_path, &view);
}

}  // namespace

u16 half_from_float(f32 value) {
  u32 x;
  memcpy(&x, &value, 4);
  const u32 sign = (x >> 16) & 0x8000u;
  const u32 exponent = (x >> 23) & 0xffu;
  u32 mantissa = x & 0x7fffffu;
  if (exponent == 0xffu) return (u16)(sign | 0x7c00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
  const i32 e = (i32)exponent - 127 + 15;
  if (e >= 31) return (u16)(sign | 0x7c00u);
  if (e <= 0) {
    if (e < -10) return (u16)sign;
    mantissa |= 0x800000u;
    const u32 shift = (u32)(14 - e);
    u32 h = mantissa >> shift;
    const u32 rest = mantissa & ((1u << shift) - 1u);
    const u32 halfway = 1u << (shift - 1u);
    if (rest > halfway || (rest == halfway && (h & 1u))) h += 1;
    return (u16)(sign | h);
  }
  u32 h = ((u32)e << 10) | (mantissa >> 13);
  const u32 rest = mantissa & 0x1fffu;
  // A carry out of the mantissa moves into the exponent, up to infinity: still the right half.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) h += 1;
  return (u16)(sign | h);
}

u64 pack_half4(const glm::vec4& c) {
  return (u64)half_from_float(c.r) | ((u64)half_from_float(c.g) << 16) | ((u64)half_from_float(c.b) << 32) |
         ((u64)half_from_float(c.a) << 48);
}

namespace internal {

i32 gradient_atlas_upload(Renderer* r, vn::Array<u32>& rows, i32 row_count, AtlasRowSampler sample) {
  if (!r || !r->device || !r->_gradient_atlas) return 0;
  ImageDesc desc = r->device->image_get_desc(r->_gradient_atlas);
  if ((i64)desc.height < (i64)row_count) {
    u32 height = desc.height > 0 ? desc.height : 1;
    while ((i64)height < (i64)row_count) height *= 2;
    desc.height = height;
    r->device->image_redefine(r->_gradient_atlas, desc);
    vn::array::clear(rows);
    for (i32 i = 0; i < row_count; ++i) vn::array::push(rows, (u32)i);
  }
  if (rows.count == 0) return 0;
  glm::vec4 texels[kTickAtlasWidth];
  u64 packed[kTickAtlasWidth];
  i32 uploaded = 0;
  for (u32 row : rows) {
    if (!sample((i32)row, texels)) continue;
    for (i32 i = 0; i < kTickAtlasWidth; ++i) packed[i] = pack_half4(texels[i]);
    image::replace(r->_gradient_atlas, 0, row, kTickAtlasWidth, 1, 0, 0, packed, sizeof(packed));
    uploaded += 1;
  }
  return uploaded;
}

void define_gradient_atlas_block(Renderer* r) {
  const ZEDELibrary* lib = r ? vn::hash::get(r->_libs, kBuiltinLibrary, (ZEDELibrary*)nullptr) : nullptr;
  if (!lib || get_material_input_block(kGradientAtlasBlock)) return;
  bool declared = false;
  for (const ZEDEInputBlock* b : lib->input_blocks) declared = declared || (b && b->name_id == kGradientAtlasBlockType);
  if (!declared) return;
  for (const char* name : {"vorn: block/gradient_atlas", "GradientAtlas", "gradient_atlas", "gradient_atlas.gradient_atlas"})
    intern_text(name);
  MaterialInput in;
  in.name = kGradientAtlasInput;
  in.type = MaterialInputType::image;
  in.element_size = (u32)material_input_type_size(in.type);
  in.values = (u8*)r->_allocator->allocate(in.element_size, 8, __FILE__, "define_gradient_atlas_block", __LINE__);
  const u32 binding[3] = {0, 0, (u32)ImageType::image2D};
  memcpy(in.values, binding, sizeof binding);
  vn::Array<MaterialInput> inputs(r->_allocator);
  vn::array::push(inputs, in);
  material_input_block_store(r, kGradientAtlasBlock, kBuiltinLibrary, kGradientAtlasBlockType, kGradientAtlasInput,
                             inputs);
}

void sync_gradient_atlas_block(Renderer* r) {
  if (!r || !r->_gradient_atlas) return;
  MaterialInput* in = material_input_block_find_input(get_material_input_block(kGradientAtlasBlock), kGradientAtlasInput);
  if (!in || in->type != MaterialInputType::image || !in->values) return;
  u32 binding[3];
  memcpy(binding, in->values, sizeof binding);
  if (binding[0] == r->_gradient_atlas) return;
  binding[0] = r->_gradient_atlas;
  material_input_write(*in, binding);
}

// The hooks are the process's, kept while any renderer that added them lives: a second renderer
// (a tool's, a check's) ending leaves the first's frame ticking.
void tick_hooks_add(Renderer* r) {
  if (!r || r->_ticks_hooked || !frame::ticks_initialized()) return;
  r->_ticks_hooked = true;
  ++g_tick_hook_users;
  if (g_tick_begin_hook) return;
  g_tick_begin_hook = frame::tick_before(frame::kSectionInternal, [](double) { frame_begin_dispatch(); }, 0.0f);
  g_set_sync_hook = frame::tick_before(frame::kSectionVisual, [](double) { set_bvh_internal::sync_all(); }, -1.0f);
}

void tick_hooks_remove(Renderer* r) {
  if (!r || !r->_ticks_hooked) return;
  r->_ticks_hooked = false;
  if (--g_tick_hook_users > 0) return;
  if (g_tick_begin_hook && frame::ticks_initialized()) frame::tick_off(g_tick_begin_hook);
  if (g_set_sync_hook && frame::ticks_initialized()) frame::tick_off(g_set_sync_hook);
  g_tick_begin_hook = 0;
  g_set_sync_hook = 0;
}

}  // namespace internal

void refresh_gradient_atlas(Renderer* r) {
  if (!r || !r->_gradient_atlas) return;
  if (color_atlas::initialized()) {
    vn::Array<u32> rows(r->_allocator);
    color_atlas::take_dirty_rows(rows);
    internal::gradient_atlas_upload(r, rows, color_atlas::row_count(), tick_sample_atlas_row);
  }
  internal::sync_gradient_atlas_block(r);
}

void tick() {
  Renderer* r = current();
  if (!r || !r->device) return;
  const double start = runtime::now();
  TickZone zone("vorn::render::tick");
  backend::Device* device = r->device;
  SubmitState& st = submit_state();

  refresh_gradient_atlas(r);

  // A palette change reaches every text laid out once (its commit lays out again only when
  // its key changed or the palette listener marked it).
  const u32 palette_epoch = palette::initialized() ? palette::epoch() : 0;
  if (palette_epoch != r->_text_palette_epoch || r->_text_palette_marked) {
    r->_text_palette_epoch = palette_epoch;
    r->_text_palette_marked = 0;
    internal::texts_recommit(r);
  }

  if (i32* size = device->backbuffer_size()) {
    runtime::game::bind::drawable_size(&size[0], &size[1]);
    st.backbuffer[0] = size[0];
    st.backbuffer[1] = size[1];
  }

  // The overlay's draw context publishes this frame's drawing; its zones stay out of the capture.
  if (draw::valid(r->_default_draw)) {
    profiler::suspend_thread();
    draw::commit(r->_default_draw);
    profiler::resume_thread();
  }
  tick_overlay(r);

  capture::record(r->_frame_queue, 0);
  capture::end_frame();

  bool joined = false;
  if (st.dispatched) {
    TickZone join_zone("render.tick.join");
    tick_async_log("vorn / render / async / [main] finalize: join worker\n");
    submit_thread_join();
    tick_async_log("vorn / render / async / [main] finalize: join done\n");
    st.dispatched = false;
    joined = true;
  }

  if (st.async && submit_thread_started()) {
    if (!joined) {
      TickZone submit_zone("render.tick.submit");
      tick_async_log("vorn / render / async / [main] finalize: warm-up prime submit\n");
      backend::queue_submit(device, r->_pending_queue);
    }
    tick_async_log("vorn / render / async / [main] finalize: resolve + defer recording\n");
    std::swap(r->_frame_queue, r->_pending_queue);
    device->queue_resolve(r->_pending_queue);
    st.deferred = true;
  } else {
    TickZone submit_zone("render.tick.submit");
    if (st.deferred) {
      // Asynchronous submission went off with a frame resolved and never dispatched: it
      // replays now, ahead of this frame, while its slot of the per-frame constants still
      // holds its values (a frame later the slot is written again).
      tick_async_log("vorn / render / async / [main] finalize: replay deferred frame\n");
      backend::queue_submit(device, r->_pending_queue);
    }
    tick_async_log("vorn / render / async / [main] finalize: inline submit\n");
    std::swap(r->_frame_queue, r->_pending_queue);
    backend::queue_submit(device, r->_pending_queue);
    st.deferred = false;
  }

  constexpr ID32 kTickPlot = core::id32("render.tick");
  plot::record_defined(kTickPlot, runtime::now() - start);

  // Groups that stayed empty past the reclaim window go.
  instancing::reclaim_tick(r);

  constants_frame_flip();
  if (r->_pending_queue) memset(r->_pending_queue->counters, 0, sizeof(r->_pending_queue->counters));
}

}  // namespace vorn::render
