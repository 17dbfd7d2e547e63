// Submission of render sets through render paths (frame constants, gather, basis waits, layer
// encoders), the one-off immediate form, and the submission record of the render debug view.

#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.capture.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render {

namespace {

struct SubmitZone {
  explicit SubmitZone(const char* name) { profiler::push(name); }
  ~SubmitZone() { profiler::pop(); }
  SubmitZone(const SubmitZone&) = delete;
  SubmitZone& operator=(const SubmitZone&) = delete;
};

struct SubmitRecord {
  vn::Array<u32> lists[2];
  u64 frame[2] = {0, 0};
  u32 submits[2] = {0, 0};
  bool valid[2] = {false, false};
  u32 current = 0;  // which of the two is the current entry
  explicit SubmitRecord(vn::Allocator* a) : lists{vn::Array<u32>(a), vn::Array<u32>(a)} {}
};
SubmitRecord* g_submit_record = nullptr;
bool g_submit_recording = false;

// The time (seconds, as a float) and the frame index (as a uint) into this frame's element of
// the Frame block: the block's fields are four bytes wide.
void submit_frame_constants(Renderer* r) {
  vn::Array<InputBinding>* list = input_bindings();
  if (!list || list->count < 3 || !r->device) return;
  const InputBinding frame_entry = list->items[2];
  if (frame_entry.buffer == 0) return;
  const f32 time = (f32)runtime::now();
  const u32 index = (u32)frame::index();
  r->device->input_buffer_set(frame_entry.buffer, kFrameFieldTime, &time, (i32)frame_entry.index);
  r->device->input_buffer_set(frame_entry.buffer, kFrameFieldIndex, &index, (i32)frame_entry.index);
}

bool submit_material_live(Renderer* r, Material m) { return m && parray<MaterialData*>::valid(r->_materials, m); }

void submit_wait_basis(MaterialBasis basis) {
  if (const BasisData* b = basis_data(basis)) basis_wait_state(b->state);
}

void submit_wait_render_layer(Renderer* r, const PathLayer* layer) {
  const auto* desc = (const RenderLayerDesc*)layer->desc;
  if (desc->material_override) {
    if (!submit_material_live(r, desc->material_override)) return;
    MaterialBasis basis = parray<MaterialData*>::get(r->_materials, desc->material_override)->basis;
    submit_wait_basis(basis);
    // An override that is still not ready draws nothing: its items need no basis.
    if (!basis_ready(basis)) return;
  }
  MaterialBasis previous = 0;
  for (const DrawItem& item : layer->items) {
    if (basis_unpublished() <= 0) return;
    const GeometryData* g = geometry::data(item.geometry);
    if (!g || !submit_material_live(r, g->material) || g->instance_count == 0 || !basis_data(g->basis)) continue;
    if (g->basis != previous) {
      previous = g->basis;
      submit_wait_basis(g->basis);
    }
    if (desc->tag == 0) continue;
    MaterialBasis chosen = g->basis;
    if (!basis_ready(chosen))
      if (MaterialBasis fb = basis_fallback_for(r, chosen)) chosen = fb;
    if (const BasisData* b = basis_data(chosen))
      for (const backend::ReplacePair& p : b->replace) {
        if (p.tag != desc->tag) continue;
        MaterialBasis named = vn::hash::get(r->_basis_names, p.basis, (MaterialBasis)0);
        if (named && basis_data(named)) {
          submit_wait_basis(named);
          break;
        }
      }
  }
}

}  // namespace

void submit_basis_wait(Renderer* r, RenderPath path) {
  SubmitZone zone("basis wait");
  const vn::Array<PathLayer*>* layers = path_layers(path);
  if (!r || !layers) return;
  for (const PathLayer* layer : *layers) {
    if (basis_unpublished() <= 0) return;
    if (layer->kind == kLayerKindRender) {
      if (layer->items.count) submit_wait_render_layer(r, layer);
    } else if (layer->kind == kLayerKindPass) {
      const auto* desc = (const PassLayerDesc*)layer->desc;
      if (submit_material_live(r, desc->material))
        submit_wait_basis(parray<MaterialData*>::get(r->_materials, desc->material)->basis);
    }
  }
}

void submit_to_queue(backend::Queue* queue, RenderSet set, RenderPath path, RenderViewData* view) {
  SubmitZone zone("vorn::render::submit_to_queue");
  Renderer* r = current();
  if (!r || !queue || !view) return;
  submit_frame_constants(r);
  const vn::Array<PathLayer*>* layers = path_layers(path);
  if (!layers) {
    spdlog::error("vorn / render / submit / render path {} is not a live path, nothing is drawn\n", path);
    return;
  }
  vn::Array<Geometry> list(r->_allocator);
  vn::array::set_capacity(list, (u64)set_get_count(set));
  set_get_geometry(set, list);
  if (g_submit_recording) submit_record_add(list);

  const u64 layer_count = layers->count;
  gather(path, list, view, GatherSettings{});
  if (basis_async_mode() > 1) {
    // Builds that finished on a worker count as built only once published.
    basis_poll();
    if (basis_unpublished() > 0) submit_basis_wait(r, path);
  }
  {
    SubmitZone layers_zone("submit layers");
    for (u64 i = 0; i < layer_count && i < layers->count; ++i) {
      PathLayer* layer = layers->items[i];
      if (layer->submit) layer->submit(queue, layer, view);
      // Only the render encoder consumes items; no other layer may carry any into the next frame.
      if (layer->kind != kLayerKindRender) vn::array::clear(layer->items);
    }
  }
}

void submit_with(RenderSet set, RenderPath path, RenderViewData* view) {
  SubmitZone zone("vorn::render::submit_with");
  Renderer* r = current();
  if (!r) return;
  submit_to_queue(r->_frame_queue, set, path, view);
}

void submit_now_with(RenderSet set, RenderPath path, RenderViewData* view, int wait) {
  SubmitZone zone("vorn::render::submit_now_with");
  Renderer* r = current();
  if (!r || !r->device) return;
  submit_thread_join_started();
  backend::Queue* queue = r->device->create_queue(1);
  if (!queue) return;
  queue->one_off = 1;
  queue->wait = wait == 1 ? 1 : 0;
  submit_to_queue(queue, set, path, view);
  capture::record(queue, 1);
  backend::queue_submit(r->device, queue);
  r->device->destroy_queue(queue);
}

void view_keep_previous(RenderView view) { render_view_submitted(view); }

namespace {
// A submission through a view that is not live is refused with one line.
bool submit_view_live(Renderer* r, RenderView view, const char* entry) {
  if (parray<RenderViewData>::valid(r->_views, view)) return true;
  spdlog::error("vorn / render / {}: view {:#x} is not live, nothing submitted\n", entry, view);
  return false;
}
}  // namespace

void submit_view(RenderSet set, RenderPath path, RenderView view) {
  Renderer* r = current();
  if (!r) return;
  if (!submit_view_live(r, view, "submit_view")) return;
  submit_with(set, path, &parray<RenderViewData>::get(r->_views, view));
  view_keep_previous(view);
}

void submit_now_view(RenderSet set, RenderPath path, RenderView view, int wait) {
  Renderer* r = current();
  if (!r) return;
  if (!submit_view_live(r, view, "submit_now_view")) return;
  submit_now_with(set, path, &parray<RenderViewData>::get(r->_views, view), wait);
  view_keep_previous(view);
}

// ---------------------------------------------------------------------------
// The submission record

void submit_record_start() {
  Renderer* r = current();
  if (!r) return;
  if (!g_submit_record) g_submit_record = VN_NEW_TAG(r->_allocator, "submit_record_start", SubmitRecord, r->_allocator);
  for (u32 i = 0; i < 2; ++i) {
    vn::array::clear(g_submit_record->lists[i]);
    g_submit_record->valid[i] = false;
  }
  g_submit_recording = true;
}

void submit_record_stop() {
  g_submit_recording = false;
  SubmitRecord* s = g_submit_record;
  if (!s) return;
  const u32 c = s->current;
  if (s->valid[c] && s->frame[c] >= frame::index()) {
    vn::array::clear(s->lists[c]);
    s->valid[c] = false;
  }
}

bool submit_record_active() { return g_submit_recording; }

void submit_record_add(const vn::Array<Geometry>& geometries) {
  SubmitRecord* s = g_submit_record;
  if (!s) return;
  const u64 f = frame::index();
  u32 c = s->current;
  if (s->valid[c] && s->frame[c] != f) {
    c = s->current = c ^ 1u;
    vn::array::clear(s->lists[c]);
    s->frame[c] = f;
    s->submits[c] = 0;
    s->valid[c] = true;
  } else if (!s->valid[c]) {
    vn::array::clear(s->lists[c]);
    s->frame[c] = f;
    s->submits[c] = 0;
    s->valid[c] = true;
  }
  vn::array::append(s->lists[c], geometries.items, geometries.count);
  s->submits[c] += 1;
}

const vn::Array<u32>* submit_record_get(u64 frame_limit, u64* frame_out, u32* submit_count) {
  SubmitRecord* s = g_submit_record;
  if (!s) return nullptr;
  const u32 c = s->current, p = c ^ 1u;
  u32 pick;
  if (s->valid[c] && s->frame[c] < frame_limit)
    pick = c;
  else if (s->valid[p])
    pick = p;
  else
    return nullptr;
  if (frame_out) *frame_out = s->frame[pick];
  if (submit_count) *submit_count = s->submits[pick];
  return &s->lists[pick];
}

namespace internal {

void submit_free(Renderer* r) {
  submit_thread_stop();
  gather_chunks_free(r);
  if (g_submit_record) VN_DELETE(r->_allocator, g_submit_record);
  g_submit_record = nullptr;
  g_submit_recording = false;
  submit_state() = SubmitState{};
}

}  // namespace internal

}  // namespace vorn::render
