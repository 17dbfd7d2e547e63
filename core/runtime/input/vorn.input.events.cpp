#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/input/vorn.input.internal.h"

// Named input events and listeners by event kind.
namespace vorn::input {

using detail::EventListener;
using detail::g;
using detail::TypeListener;

namespace {

template <typename T>
vn::Array<T>* new_list(u64 capacity) {
  auto* a = VN_NEW_TAG(g.allocator, "init", vn::Array<T>, g.allocator);
  vn::array::set_capacity(*a, capacity);
  return a;
}

template <typename T>
void free_list(vn::Array<T>*& a) {
  if (a) VN_DELETE(g.allocator, a);
  a = nullptr;
}

void free_definition(EventDefinition* d) {
  if (d->codes) VN_DELETE(g.allocator, d->codes);
  VN_DELETE(g.allocator, d);
}

EventState& state_of(ID32 name) {
  for (EventState& s : *g.states)
    if (s.name == name) return s;
  EventState fresh{};
  fresh.name = name;
  return g.states->items[vn::array::push(*g.states, fresh)];
}

void press(ID32 name) {
  EventState& s = state_of(name);
  if (s.held == 0) s.began = 1;
  s.held += 1;
  s.active = 1;
}

void release(ID32 name) {
  EventState& s = state_of(name);
  if (s.held == 0) return;
  s.held -= 1;
  if (s.held == 0) {
    s.ended = 1;
    s.active = 0;
  }
}

bool has_code(const EventDefinition* d, i32 value, bool low_byte) {
  if (!d->codes) return false;
  for (i32 c : *d->codes)
    if ((low_byte ? (i32)(u8)c : c) == value) return true;
  return false;
}

enum class Change : u8 { none, press, release };

// Whether an event matches a definition, and the state change it makes.
bool match(const EventDefinition* d, const InputEvent& e, Change* change) {
  *change = Change::none;
  switch (d->kind) {
    case binding_key:
      if (e.type == key_down && has_code(d, e.key, false)) {
        if (!e.repeat) *change = Change::press;
        return true;
      }
      if (e.type == key_up && has_code(d, e.key, false)) {
        *change = Change::release;
        return true;
      }
      return false;
    case binding_mouse:
      if ((e.type == mouse_down || e.type == mouse_up) && has_code(d, e.mouse_button, true)) {
        *change = e.type == mouse_down ? Change::press : Change::release;
        return true;
      }
      return false;
    case binding_mouse_axis:
      return e.type == mouse_move;
    case binding_touch:
      if (e.type == touch_down || e.type == touch_up) {
        *change = e.type == touch_down ? Change::press : Change::release;
        return true;
      }
      return false;
    case binding_touch_axis:
      return e.type == touch_move;
    case binding_gamepad_button:
      if ((e.type == pad_down || e.type == pad_up) && has_code(d, e.gamepad_button, true)) {
        *change = e.type == pad_down ? Change::press : Change::release;
        return true;
      }
      return false;
    case binding_gamepad_axis:
      return e.type == pad_axis && has_code(d, e.gamepad_axis, true);
    default:
      return false;
  }
}

void free_event_listener(u32 handle) {
  if (!g.event_listeners || !parray<EventListener*>::valid(*g.event_listeners, handle)) return;
  EventListener* l = (*g.event_listeners)[handle];
  parray<EventListener*>::remove(*g.event_listeners, handle, nullptr);
  VN_DELETE(g.allocator, l);
}

// Removal while a processing runs is deferred, so a listener may remove itself.
bool remove_event_listener(u32 handle) {
  if (!g.event_listeners || !parray<EventListener*>::valid(*g.event_listeners, handle)) return false;
  EventListener* l = (*g.event_listeners)[handle];
  if (l->removed) return false;
  if (g.processing > 0) {
    l->removed = 1;
    vn::array::push(*g.event_removals, handle);
    return true;
  }
  free_event_listener(handle);
  return true;
}

// --- listeners by kind ---

TypeListener* type_listener(u32 handle) {
  if (!g.type_listeners || !parray<TypeListener*>::valid(*g.type_listeners, handle)) return nullptr;
  return (*g.type_listeners)[handle];
}

i32 position_of(u32 handle) {
  TypeListener* l = type_listener(handle);
  return l ? l->node_position : -1;
}

void insert_sorted(u32 handle) {
  TypeListener* l = type_listener(handle);
  if (!l || l->type >= kInputTypeCount) return;
  vn::Array<u32>& list = *g.kind_lists[l->type];
  i32 p = l->node_position;
  u64 at = list.count;
  if (p >= 0) {
    for (u64 i = 0; i < list.count; ++i) {
      i32 q = position_of(list.items[i]);
      if (q < 0 || q >= p) {
        at = i;
        break;
      }
    }
  }
  vn::array::push(list, handle);
  for (u64 i = list.count - 1; i > at; --i) list.items[i] = list.items[i - 1];
  list.items[at] = handle;
}

void take_out(vn::Array<u32>& list, u32 handle) {
  i64 at = vn::array::index_of(list, handle);
  if (at >= 0) vn::array::remove_ordered(list, (u64)at);
}

void free_type_listener(u32 handle) {
  TypeListener* l = type_listener(handle);
  if (!l) return;
  if (l->type < kInputTypeCount) take_out(*g.kind_lists[l->type], handle);
  take_out(*g.pending_add, handle);
  parray<TypeListener*>::remove(*g.type_listeners, handle, nullptr);
  VN_DELETE(g.allocator, l);
}

void defer_removal(TypeListener* l) {
  if (l->removed) return;
  l->removed = 1;
  vn::array::push(*g.pending_removal, l->handle);
}

}  // namespace

namespace detail {

void init_listeners() {
  g.event_listeners = VN_NEW_TAG(g.allocator, "init", parray<EventListener*>, g.allocator);
  g.type_listeners = VN_NEW_TAG(g.allocator, "init", parray<TypeListener*>, g.allocator);
  for (u32 t = 0; t < kInputTypeCount; ++t) g.kind_lists[t] = new_list<u32>(8);
  g.pending_add = new_list<u32>(8);
  g.pending_removal = new_list<u32>(8);
  g.delivering = 0;
}

void shutdown_listeners() {
  if (g.event_listeners) {
    for (EventListener* l : *g.event_listeners) VN_DELETE(g.allocator, l);
    VN_DELETE(g.allocator, g.event_listeners);
    g.event_listeners = nullptr;
  }
  for (u32 t = 0; t < kInputTypeCount; ++t) free_list(g.kind_lists[t]);
  free_list(g.pending_add);
  free_list(g.pending_removal);
  if (g.type_listeners) {
    for (TypeListener* l : *g.type_listeners) VN_DELETE(g.allocator, l);
    VN_DELETE(g.allocator, g.type_listeners);
    g.type_listeners = nullptr;
  }
}

void free_definitions() {
  if (!g.definitions) return;
  for (EventDefinition* d : *g.definitions) free_definition(d);
  vn::array::clear(*g.definitions);
}

}  // namespace detail

// --- named events ----------------------------------------------------------------------------

void define_event(ID32 name, u8 kind, const i32* codes, u32 count) {
  if (!g.definitions) return;
  bool with_codes = codes && count > 0;
  EventDefinition* d = nullptr;
  for (EventDefinition* each : *g.definitions)
    if (each->name == name && each->kind == kind) {
      d = each;
      break;
    }
  if (d) {
    if (d->codes) VN_DELETE(g.allocator, d->codes);
    d->codes = nullptr;
  } else {
    d = VN_NEW_TAG(g.allocator, "define_event", EventDefinition);
    *d = EventDefinition{name, kind, nullptr};
    vn::array::push(*g.definitions, d);
  }
  if (with_codes) {
    d->codes = VN_NEW_TAG(g.allocator, "define_event", vn::Array<i32>, g.allocator);
    vn::array::append(*d->codes, codes, count);
  }
}

void define_event(ID32 name, u8 kind, const vn::Array<i32>& codes) {
  define_event(name, kind, codes.items, (u32)codes.count);
}

void define_event(ID32 name, u8 kind) { define_event(name, kind, nullptr, 0); }

void undefine_event(ID32 name, u8 kind) {
  if (!g.definitions) return;
  for (u64 i = 0; i < g.definitions->count; ++i) {
    EventDefinition* d = g.definitions->items[i];
    if (d->name == name && d->kind == kind) {
      vn::array::remove_ordered(*g.definitions, i);
      free_definition(d);
      return;
    }
  }
}

void undefine_event(ID32 name) {
  if (!g.definitions) return;
  for (u64 i = g.definitions->count; i-- > 0;) {
    EventDefinition* d = g.definitions->items[i];
    if (d->name == name) {
      vn::array::remove_ordered(*g.definitions, i);
      free_definition(d);
    }
  }
  for (u64 i = 0; i < g.states->count; ++i)
    if (g.states->items[i].name == name) {
      vn::array::remove_ordered(*g.states, i);
      break;
    }
}

const vn::Array<EventDefinition*>& event_definitions() {
  static const vn::Array<EventDefinition*> empty;
  return g.definitions ? *g.definitions : empty;
}

const vn::Array<EventState>& event_states() {
  static const vn::Array<EventState> empty;
  return g.states ? *g.states : empty;
}

u32 listen_for_event(ID32 event, ID32 node, NamedEventFn callback) {
  if (!g.event_listeners) return 0;
  auto* l = VN_NEW_TAG(g.allocator, "listen_for_event", EventListener);
  l->handle = 0;
  l->event = event;
  l->node = node;
  l->callback = std::move(callback);
  l->removed = 0;
  u32 handle = parray<EventListener*>::add(*g.event_listeners, l);
  if (handle == 0) {
    VN_DELETE(g.allocator, l);
    return 0;
  }
  l->handle = handle;
  return handle;
}

bool unlisten_for_event(u32 handle) { return remove_event_listener(handle); }

bool unlisten_for_event(ID32 event, ID32 node) {
  if (!g.event_listeners) return false;
  for (EventListener* l : *g.event_listeners)
    if (!l->removed && l->event == event && l->node == node) return remove_event_listener(l->handle);
  return false;
}

namespace {
const EventState* find_state(ID32 name) {
  if (!g.states) return nullptr;
  for (const EventState& s : *g.states)
    if (s.name == name) return &s;
  return nullptr;
}
}  // namespace

bool event_active(ID32 event, ID32 node) {
  const EventState* s = find_state(event);
  return s && s->active && channels_active(node);
}

bool event_began(ID32 event, ID32 node) {
  const EventState* s = find_state(event);
  return s && s->began && channels_active(node);
}

bool event_ended(ID32 event, ID32 node) {
  const EventState* s = find_state(event);
  return s && s->ended && channels_active(node);
}

void process_events(const vn::Array<InputEvent>& list) {
  if (!g.definitions || list.count == 0 || g.definitions->count == 0) return;
  g.processing += 1;
  const u64 definition_count = g.definitions->count;
  const u64 event_count = list.count;
  for (u64 d = 0; d < definition_count; ++d) {
    for (u64 i = 0; i < event_count; ++i) {
      // Listeners may define, undefine, clear and feed: read everything afresh each step
      // and work on copies.
      if (d >= g.definitions->count || i >= list.count) break;
      const EventDefinition* def = g.definitions->items[d];
      const InputEvent e = list.items[i];
      Change change;
      if (!match(def, e, &change)) continue;
      const ID32 name = def->name;
      if (change == Change::press) press(name);
      if (change == Change::release) release(name);

      // Listeners to call, in registry order, stacked above any outer processing's.
      const u64 base = g.event_calls->count;
      for (EventListener* l : *g.event_listeners)
        if (!l->removed && l->event == name) vn::array::push(*g.event_calls, l->handle);
      for (u64 k = base; k < g.event_calls->count; ++k) {
        u32 handle = g.event_calls->items[k];
        if (!parray<EventListener*>::valid(*g.event_listeners, handle)) continue;
        EventListener* l = (*g.event_listeners)[handle];
        if (l->removed || !channels_active(l->node)) continue;
        l->callback((InputType)e.type);
      }
      g.event_calls->count = base;
    }
  }
  g.processing -= 1;
  if (g.processing == 0) {
    for (u32 handle : *g.event_removals) free_event_listener(handle);
    vn::array::clear(*g.event_removals);
  }
}

void clear_graph() {
  if (!g.definitions) return;
  detail::free_definitions();
  vn::array::clear(*g.states);
  for (u64 i = g.nodes->count; i-- > 0;) {
    ID32 id = g.nodes->items[i].id;
    if (id != id_all && id != id_any) vn::array::remove_ordered(*g.nodes, i);
  }
  g.graph_changed = true;
  g.graph_version += 1;
}

// --- listeners by kind -----------------------------------------------------------------------

u32 listen_for_at(u8 type, ID32 node, InputEventFn callback) {
  if (!g.type_listeners) return 0;
  if (type >= kInputTypeCount) {
    spdlog::error("vorn / input / listen_for_at: no listener list for kind {} (kinds are 0 to 14)\n", type);
    return 0;
  }
  auto* l = VN_NEW_TAG(g.allocator, "listen_for_at", TypeListener);
  l->handle = 0;
  l->type = type;
  l->node = node;
  l->node_position = node_position(node);
  l->callback = std::move(callback);
  l->removed = 0;
  l->active = 0;
  l->active_version = 0;
  u32 handle = parray<TypeListener*>::add(*g.type_listeners, l);
  if (handle == 0) {
    VN_DELETE(g.allocator, l);
    return 0;
  }
  l->handle = handle;
  if (g.delivering > 0)
    vn::array::push(*g.pending_add, handle);
  else
    insert_sorted(handle);
  return handle;
}

u32 listen_for(u8 type, InputEventFn callback) { return listen_for_at(type, id_any, std::move(callback)); }

void unlisten(u32 handle) {
  TypeListener* l = type_listener(handle);
  if (!l) return;
  if (g.delivering > 0)
    defer_removal(l);
  else
    free_type_listener(handle);
}

void unlisten(u8 type, ID32 node) {
  if (type >= kInputTypeCount || !g.type_listeners) return;
  vn::Array<u32>& list = *g.kind_lists[type];
  if (g.delivering > 0) {
    for (u32 handle : list) {
      TypeListener* l = type_listener(handle);
      if (l && l->node == node) defer_removal(l);
    }
    for (u32 handle : *g.pending_add) {
      TypeListener* l = type_listener(handle);
      if (l && l->type == type && l->node == node) defer_removal(l);
    }
    return;
  }
  for (u64 i = list.count; i-- > 0;) {
    TypeListener* l = type_listener(list.items[i]);
    if (l && l->node == node) free_type_listener(l->handle);
  }
  for (u64 i = g.pending_add->count; i-- > 0;) {
    TypeListener* l = type_listener(g.pending_add->items[i]);
    if (l && l->type == type && l->node == node) free_type_listener(l->handle);
  }
}

void dispatch_events(const vn::Array<InputEvent>& list) {
  if (!g.type_listeners) return;
  g.delivering += 1;
  const u64 event_count = list.count;
  for (u64 i = 0; i < event_count && i < list.count; ++i) {
    // A listener may feed the very list being delivered, moving its storage: deliver a copy.
    const InputEvent e = list.items[i];
    if (e.type == none || e.type >= kInputTypeCount) {
      if (e.type != none) spdlog::warn("vorn / input / dispatch_events: event kind {} skipped\n", e.type);
      continue;
    }
    const vn::Array<u32>& kind = *g.kind_lists[e.type];
    for (u64 k = 0; k < kind.count; ++k) {
      TypeListener* l = type_listener(kind.items[k]);
      if (!l || l->removed) continue;
      // Activity is recomputed only after the graph or its masks changed.
      if (l->active_version != g.graph_version) {
        l->active = channels_active(l->node) ? 1 : 0;
        l->active_version = g.graph_version;
      }
      if (!l->active) continue;
      l->callback(e);
    }
  }
  g.delivering -= 1;
  if (g.delivering > 0) return;
  for (u64 k = 0; k < g.pending_removal->count; ++k) free_type_listener(g.pending_removal->items[k]);
  vn::array::clear(*g.pending_removal);
  for (u64 k = 0; k < g.pending_add->count; ++k) insert_sorted(g.pending_add->items[k]);
  vn::array::clear(*g.pending_add);
}

void sort_listeners() {
  if (!g.type_listeners) return;
  for (TypeListener* l : *g.type_listeners) l->node_position = node_position(l->node);
  for (u32 t = 0; t < kInputTypeCount; ++t) {
    vn::Array<u32>& list = *g.kind_lists[t];
    for (u64 i = 1; i < list.count; ++i) {
      u32 handle = list.items[i];
      i32 p = position_of(handle);
      if (p < 0) continue;
      u64 j = i;
      while (j > 0) {
        i32 q = position_of(list.items[j - 1]);
        if (q < 0 || q <= p) break;
        list.items[j] = list.items[j - 1];
        --j;
      }
      list.items[j] = handle;
    }
  }
}

}  // namespace vorn::input
