// Runtime events: listeners by id, immediate emission, and the batch delivered at the frame's
// event step.
#include "core/runtime/vorn.runtime.events.h"

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::runtime {

// --- runtime events ------------------------------------------------------------------------

namespace {

struct Listener {
  ID32 id;
  EventFn callback;
  UUID handle;
  bool removed;
};

struct BatchItem {
  ID32 id;
  EventData* payload;
};

vn::Array<Listener*>* g_listeners = nullptr;
vn::Array<BatchItem*>* g_batch = nullptr;
i32 g_emit_depth = 0;
bool g_listeners_dirty = false;

void free_listener(u64 at) {
  Listener* l = (*g_listeners)[at];
  vn::array::remove_swap(*g_listeners, at);
  delete l;
}

// Drops listeners removed while an emission was delivering.
void sweep_listeners() {
  if (g_emit_depth > 0 || !g_listeners_dirty || !g_listeners) return;
  for (u64 i = 0; i < g_listeners->count;) {
    if ((*g_listeners)[i]->removed)
      free_listener(i);
    else
      ++i;
  }
  g_listeners_dirty = false;
}

void copy_payload(const EventData& from, EventData& to) {
  for (const auto& e : from.values) {
    const EventValue& v = e.value;
    to.set(v.key, v.kind, v.data, v.size);
  }
}

void release_batch() {
  if (!g_batch) return;
  for (BatchItem* item : *g_batch) {
    VN_DELETE(core::alloc(), item->payload);
    VN_DELETE(core::alloc(), item);
  }
  vn::array::clear(*g_batch);
}

}  // namespace

EventData::EventData(vn::Allocator* a) : values(a), allocator(a) {}

EventData::~EventData() {
  for (auto& e : values)
    if (e.value.data) allocator->deallocate(e.value.data);
}

void EventData::set(ID32 key, u8 kind, const void* bytes, u32 size) {
  if (EventValue* old = vn::hash::get_ptr(values, key))
    if (old->data) allocator->deallocate(old->data);
  u32 stored = kind == kEventText ? size + 1 : size;
  void* data = stored ? VN_ALLOC_TAG(allocator, stored, 8, "emit") : nullptr;
  if (data && size && bytes) memcpy(data, bytes, size);
  if (data && kind == kEventText) ((char*)data)[size] = 0;
  vn::hash::set(values, key, EventValue{key, kind, size, data});
}

void EventData::set_number(ID32 key, double value) { set(key, kEventNumber, &value, 8); }
void EventData::set_text(ID32 key, const char* text) {
  set(key, kEventText, text ? text : "", text ? (u32)strlen(text) : 0);
}
void EventData::set_id(ID32 key, ID32 value) { set(key, kEventId, &value, 4); }

const EventValue* EventData::get(ID32 key) const {
  return vn::hash::get_ptr(const_cast<vn::Hash<EventValue>&>(values), key);
}

double EventData::number(ID32 key, double def) const {
  const EventValue* v = get(key);
  if (!v || v->kind != kEventNumber || !v->data) return def;
  double d;
  memcpy(&d, v->data, 8);
  return d;
}

ID32 EventData::id(ID32 key) const {
  const EventValue* v = get(key);
  if (!v || v->kind != kEventId || !v->data) return 0;
  ID32 out;
  memcpy(&out, v->data, 4);
  return out;
}

const char* EventData::text(ID32 key) const {
  const EventValue* v = get(key);
  return v && v->kind == kEventText ? (const char*)v->data : nullptr;
}

void init_events() {
  if (g_listeners) return;
  g_listeners = VN_NEW_TAG(core::alloc(), "init", vn::Array<Listener*>, core::alloc());
  g_batch = VN_NEW_TAG(core::alloc(), "init", vn::Array<BatchItem*>, core::alloc());
}

void shutdown_events() {
  if (!g_listeners) return;
  for (Listener* l : *g_listeners) delete l;
  VN_DELETE(core::alloc(), g_listeners);
  g_listeners = nullptr;
  release_batch();
  VN_DELETE(core::alloc(), g_batch);
  g_batch = nullptr;
}

UUID listen(ID32 id, EventFn callback) {
  if (!g_listeners) return UUID{0, 0};
  Listener* l = new Listener{id, std::move(callback), core::uuid_random(), false};
  vn::array::push(*g_listeners, l);
  return l->handle;
}

void unlisten(const UUID& handle) {
  if (!g_listeners) return;
  for (u64 i = 0; i < g_listeners->count; ++i) {
    Listener* l = (*g_listeners)[i];
    if (l->removed || !(l->handle == handle)) continue;
    if (g_emit_depth > 0) {
      // Delivering: the entry stays in place (nobody is skipped) and is never called again.
      l->removed = true;
      l->callback = nullptr;
      g_listeners_dirty = true;
    } else {
      free_listener(i);
    }
    return;
  }
}

void emit(ID32 id, EventData& payload, bool re_emission) {
  if (!re_emission) {
    payload.set_id(kEventType, id);
    if (g_batch) {
      BatchItem* item = VN_NEW_TAG(core::alloc(), "emit", BatchItem);
      item->id = id;
      item->payload = VN_NEW_TAG(core::alloc(), "emit", EventData, core::alloc());
      copy_payload(payload, *item->payload);
      vn::array::push(*g_batch, item);
    }
  }
  if (!g_listeners) return;
  g_emit_depth += 1;
  u64 n = g_listeners->count;
  for (u64 i = 0; i < n && i < g_listeners->count; ++i) {
    Listener* l = (*g_listeners)[i];
    if (l->removed || !l->callback) continue;
    if (l->id == id || l->id == kEventAll) l->callback(id, payload);
  }
  g_emit_depth -= 1;
  sweep_listeners();
}

void emit_id(ID32 id) {
  vn::ArenaAllocator<64> arena(vn::scratch_allocator());
  EventData payload(&arena);
  emit(id, payload, false);
}

void emit_empty(ID32 id) { emit_id(id); }

u64 event_batch_size() { return g_batch ? g_batch->count : 0; }

}  // namespace vorn::runtime

namespace vorn::frame {

void tick_frame_events() {
  profiler::push("vorn::frame::tick_frame_events");
  if (runtime::g_batch) {
    u64 n = runtime::g_batch->count;
    for (u64 i = 0; i < n; ++i) {
      runtime::BatchItem* item = (*runtime::g_batch)[i];
      runtime::emit(runtime::kEventBatch, *item->payload, true);
    }
    // Events emitted by batch listeners were delivered at once; their copies go too.
    runtime::release_batch();
  }
  profiler::pop();
}

}  // namespace vorn::frame
