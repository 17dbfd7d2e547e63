// UI events to scripts: the event queue of a context (ids, the per-tick cap, cancellation),
// the event texts that live until the event tick ends, the UI string table, the rows of the
// event block, the listener lists and the event tick on the before list of "visual": the
// destroy events, bounded delivery passes (process callbacks with the Tab step, native
// listeners, block listeners, script listeners on the batch's uncancelled rows), then texts,
// strings and cancelled ids released.
//
// Main thread only; nothing is locked.

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

// Strings under 32-bit serial handles: a handle is live while its serial is in the map, and
// serials only grow (0 is skipped), so a released handle never names another string.
struct StringTable {
  vn::Hash<char*> texts;
  u32 next = 1;
  explicit StringTable(vn::Allocator* a) : texts(a) {}
};

namespace {

char* copy_text(vn::Allocator* a, const char* text, u64 bytes, const char* tag) {
  char* out = (char*)VN_ALLOC_TAG(a, bytes + 1, 1, tag);
  if (!out) return nullptr;
  if (bytes) memcpy(out, text, bytes);
  out[bytes] = 0;
  return out;
}

// The length of text cut to the cap at a UTF-8 boundary.
u64 capped_length(const char* text, u64 bytes) {
  if (bytes <= kEventTextMax) return bytes;
  u64 n = kEventTextMax;
  while (n > 0 && ((u8)text[n] & 0xc0) == 0x80) --n;
  return n;
}

StringTable& strings_of(UIRegistry& r) {
  if (!r.strings) r.strings = VN_NEW_TAG(r.allocator, "ui_strings", StringTable, r.allocator);
  return *r.strings;
}

void free_strings(UIRegistry& r) {
  if (!r.strings) return;
  for (auto& entry : r.strings->texts) r.allocator->deallocate(entry.value);
  vn::hash::clear(r.strings->texts);
}

void free_event_texts(UIRegistry& r) {
  for (char* t : r.event_texts) r.allocator->deallocate(t);
  vn::array::clear(r.event_texts);
}

// --- rows ---

// The row fields the fill writes, looked up once per fill.
enum RowField : u32 { f_control, f_type, f_id, f_change_kind, f_number, f_boolean, f_text, f_text_before, f_kind, f_tag, f_payload, f_x, f_y, f_x_rel, f_y_rel, f_button, f_key, f_scan, f_mod, f_down, f_repeat, f_text_start, f_text_length, f_text_type, kRowFieldCount };
constexpr const char* kRowFieldNames[kRowFieldCount] = {"control", "type", "id", "change_kind", "number", "boolean", "text", "text_before", "kind", "tag", "payload", "x", "y", "x_rel", "y_rel", "button", "key", "scan", "mod", "down", "repeat", "text_start", "text_length", "text_type"};

struct RowWriter {
  blocks::BlockStruct block;
  blocks::BlockInstance row;
  bool valid;
  const i32* index;
  i32 field(RowField f) const { return valid ? index[f] : -1; }
  void number(RowField name, f64 v) const {
    i32 f = field(name);
    if (f >= 0) blocks::field_set<f64>(block, row, f, -1, v);
  }
  void boolean(RowField name, bool v) const {
    i32 f = field(name);
    if (f >= 0) blocks::field_set<bool>(block, row, f, -1, v);
  }
  void xy(f32 x, f32 y) const {
    number(f_x, x);
    number(f_y, y);
  }
  void rel(f32 x, f32 y) const {
    number(f_x_rel, x);
    number(f_y_rel, y);
  }
  void id32(RowField name, ID32 v) const {
    i32 f = field(name);
    if (f >= 0) blocks::field_set<ID32>(block, row, f, -1, v);
  }
};

f64 new_string(const char* text) { return (f64)set_string(0, text ? text : ""); }

void fill_row(const RowWriter& w, const UIEvent& e) {
  w.number(f_control, (f64)core::tag(e.control, core::Tag::control));
  w.number(f_type, (f64)(u32)e.type);
  w.number(f_id, (f64)(i32)e.id);
  const ID32 t = e.type;
  if (t == id("press") || t == id("release")) {
    const EventPointer& p = payload_of<EventPointer>(e);
    w.xy(p.x, p.y);
    w.number(f_button, p.button);
  } else if (t == id("interact")) {
    const EventInteract& p = payload_of<EventInteract>(e);
    w.number(f_kind, p.kind);
    w.number(f_tag, p.tag);
    w.xy(p.x, p.y);
  } else if (t == id("move") || t == id("bounds")) {
    const EventMotion& p = payload_of<EventMotion>(e);
    w.xy(p.x, p.y);
    w.rel(p.x_rel, p.y_rel);
  } else if (t == id("scroll")) {
    const EventMotion& p = payload_of<EventMotion>(e);
    w.xy(p.x, p.y);
  } else if (t == id("drag")) {
    const EventDrag& p = payload_of<EventDrag>(e);
    w.number(f_kind, p.kind);
    w.number(f_tag, p.tag);
    w.number(f_payload, (f64)p.payload);
    w.xy(p.x, p.y);
    w.rel(p.x_rel, p.y_rel);
  } else if (t == id("key")) {
    const EventKey& p = payload_of<EventKey>(e);
    w.number(f_key, p.key);
    w.number(f_scan, p.scan);
    w.number(f_mod, p.mod);
    w.boolean(f_down, p.down);
    w.number(f_repeat, p.repeat);
  } else if (t == id("text")) {
    const EventText& p = payload_of<EventText>(e);
    w.number(f_text, new_string(p.text));
    w.number(f_text_start, (f64)p.text_start);
    w.number(f_text_length, (f64)p.text_length);
    w.number(f_text_type, p.text_type);
  } else if (t == id("change") || t == id("commit")) {
    const EventChange& p = payload_of<EventChange>(e);
    if (p.change_kind == 3) {
      w.id32(f_change_kind, id("boolean"));
      w.boolean(f_boolean, p.boolean);
    } else if (p.change_kind == 2) {
      w.id32(f_change_kind, id("number"));
      w.number(f_number, p.number);
    } else if (p.change_kind == 1) {
      w.id32(f_change_kind, id("text"));
      w.number(f_text, new_string(p.text));
      if (p.text_before) w.number(f_text_before, new_string(p.text_before));
    }
  }
}

// --- delivery ---

bool tab_kept(const ControlData& d) {
  Row row = data_row(d);
  return row.valid && has_field(row, kFieldKeepTab) && read_bool(row, kFieldKeepTab, false);
}

// The batch's uncancelled Tab presses (key 9 down, not a repeat, for a control). A press
// reaches every control up the chain that allows keys, each copy with the press's id; only
// the first, at the control the press started from, steps the focus.
void tab_presses(const UIData& ui, const vn::Array<UIEvent>& batch, vn::Array<const UIEvent*>& out) {
  const ID32 key = id("key");
  for (const UIEvent& e : batch) {
    if (e.type != key || !e.control) continue;
    const EventKey& k = payload_of<EventKey>(e);
    if (!k.down || k.repeat != 0 || k.key != 9 || event_cancelled(ui, e.id)) continue;
    bool copy = false;
    for (const UIEvent* seen : out) copy = copy || seen->id == e.id;
    if (!copy) vn::array::push(out, &e);
  }
}

void deliver(UIData& ui, Control c, const vn::Array<UIEvent>& batch, const vn::Array<const UIEvent*>& tabs, u32 level) {
  ControlData* d = control_record(c);
  if (!d || level > layout::kMaxDepth) return;
  for (const UIEvent* e : tabs) {
    // A process callback earlier in the batch may have cancelled it since.
    if (e->control != c || event_cancelled(ui, e->id) || tab_kept(*d)) continue;
    focus_step(ui, c, (payload_of<EventKey>(*e).mod & 3u) ? -1 : 1);
  }
  // Callbacks may change the children meanwhile: the list is read again at every step.
  for (u64 i = 0; (d = control_record(c)) && i < d->all_children.count; ++i)
    deliver(ui, d->all_children.items[i], batch, tabs, level + 1);
  d = control_record(c);
  if (d && d->process_fn) d->process_fn(ui, *d, batch);
}

// An event block kept in `slot`, made again when it is gone.
blocks::BlockStruct ensure_block(blocks::BlockStruct& slot) {
  if (slot && blocks::valid_block(slot)) return slot;
  slot = 0;
  if (!check_event_block()) return 0;
  slot = blocks::create(kEventBlock);
  if (slot) blocks::set_record_history(slot, false);
  return slot;
}

// The block listeners of one batch, in list order: the whole event block to the plain ones; to
// the uncancelled ones the listener block, refilled whenever a listener before cancelled more of
// the batch (ids are only ever added to the cancelled list, so a count tells the change).
void deliver_blocks(UIRegistry& r, u32 h, Entity entity, blocks::BlockStruct block, const vn::Array<UIEvent>& batch) {
  vn::Array<UIEvent> kept(vn::scratch_allocator());
  bool filled = false;
  for (u32 i = 1; i < r.block_listeners._handles.count; ++i) {
    BlockListenerSlot* l = r.block_listeners[r.block_listeners.handle_at(i)];
    if (!l || !l->fn) continue;
    if (!l->uncancelled) {
      l->fn(entity, block);
      continue;
    }
    // The cancelled ids went with a context a listener destroyed.
    if (!parray<UIData*>::valid(r.uis, h)) continue;
    const UIData& ui = *r.uis[h];
    u64 live = 0;
    for (const UIEvent& e : batch) live += !event_cancelled(ui, e.id);
    if (live == 0) continue;
    if (!filled || live != kept.count) {
      vn::array::clear(kept);
      for (const UIEvent& e : batch)
        if (!event_cancelled(ui, e.id)) vn::array::push(kept, e);
      blocks::BlockStruct rows = ensure_block(r.listener_block);
      if (!rows) continue;
      fill_event_block(rows, kept);
      filled = true;
    }
    l->fn(entity, r.listener_block);
  }
}

// One pass over the contexts: each context's queue in batches, at most kBatchesPerPassMax.
void deliver_pass(UIRegistry& r) {
  vn::Array<u32> contexts(vn::scratch_allocator());
  for (u32 i = 1; i < r.uis._handles.count; ++i) vn::array::push(contexts, r.uis.handle_at(i));
  for (u32 h : contexts) {
    if (!parray<UIData*>::valid(r.uis, h)) continue;
    UIData* ui = r.uis[h];
    u64 u = 0;
    u32 batches = 0;
    while (u < ui->events.count) {
      if (batches == kBatchesPerPassMax) {
        spdlog::warn("vorn / ui / events / context `{}` kept queuing past {} batches in one pass, {} events dropped\n",
                     ui->entity, kBatchesPerPassMax, ui->events.count - u);
        break;
      }
      ++batches;
      vn::Array<UIEvent> batch(vn::scratch_allocator(), 8);
      vn::array::append(batch, ui->events.items + u, ui->events.count - u);
      blocks::BlockStruct block = ensure_event_block();
      if (block) fill_event_block(block, batch);
      vn::Array<Control> roots(vn::scratch_allocator());
      vn::array::append(roots, ui->roots.items, ui->roots.count);
      Entity entity = ui->entity;
      vn::Array<const UIEvent*> tabs(vn::scratch_allocator());
      tab_presses(*ui, batch, tabs);
      for (Control root : roots) {
        if (!control_record(root)) continue;
        deliver(*ui, root, batch, tabs, 0);
        if (!parray<UIData*>::valid(r.uis, h)) break;
      }
      if (!parray<UIData*>::valid(r.uis, h)) break;
      for (u32 i = 1; i < r.listeners._handles.count; ++i) {
        EventListener* fn = r.listeners[r.listeners.handle_at(i)];
        if (!fn || !*fn) continue;
        // A listener may destroy the context: its record is not read once it is gone.
        for (const UIEvent& e : batch)
          if (parray<UIData*>::valid(r.uis, h) && !event_cancelled(*ui, e.id)) (*fn)(entity, e);
      }
      if (block) deliver_blocks(r, h, entity, block, batch);
      if (!parray<UIData*>::valid(r.uis, h)) break;
      u += batch.count;
    }
    if (parray<UIData*>::valid(r.uis, h)) {
      vn::array::clear(ui->events);
      ui->events_full_warned = false;
    }
  }
}

}  // namespace

// --- queue ---------------------------------------------------------------------------------------

u32 event_make_id(const UIData& ui) { return (ui.tick << 16) | ((u32)ui.events.count & 0xffffu); }

bool queue_event(UIData& ui, const UIEvent& event) {
  if (ui.events.count >= kEventsPerTickMax) {
    if (!ui.events_full_warned)
      spdlog::warn("vorn / ui / events / context `{}` queued more than {} events this tick, the rest are refused\n",
                   ui.entity, kEventsPerTickMax);
    ui.events_full_warned = true;
    return false;
  }
  vn::array::push(ui.events, event);
  return true;
}

UIEvent new_event(const UIData& ui, ID32 type, Control c) {
  UIEvent e;
  memset(&e, 0, sizeof e);
  e.id = event_make_id(ui);
  e.type = type;
  e.control = c;
  return e;
}

void push_event(vn::Array<UIEvent>& events, const UIEvent& event) { vn::array::push(events, event); }

const char* event_text(const char* text, u64 bytes) {
  static const char empty[1] = {0};
  if (!text) return empty;
  UIRegistry& r = make_registry();
  char* copy = copy_text(r.allocator, text, capped_length(text, bytes), "event_text");
  if (!copy) return empty;
  vn::array::push(r.event_texts, copy);
  return copy;
}

const char* event_text(const char* text) { return event_text(text, text ? strlen(text) : 0); }

void queue_change_number(UIData& ui, Control c, i32 value) {
  UIEvent e = new_event(ui, id("change"), c);
  EventChange& p = payload_of<EventChange>(e);
  p.change_kind = 2;
  p.number = (f64)value;
  queue_event(ui, e);
}

u32 emit(Control c, ID32 type) {
  UIData* ui = valid_control(c) ? control_context(c) : nullptr;
  if (!ui) return 0;
  UIEvent e = new_event(*ui, type, c);
  return queue_event(*ui, e) ? e.id : 0;
}

u32 event_make_id(Entity e) {
  UIData* ui = find(e);
  return ui ? event_make_id(*ui) : 0;
}

void event_cancel(Entity e, u32 event_id) {
  if (UIData* ui = find(e)) vn::array::push(ui->cancelled_events, event_id);
}

bool event_cancelled(Entity e, u32 event_id) {
  UIData* ui = find(e);
  return ui && event_cancelled(*ui, event_id);
}

u32 listen(EventListener fn) {
  UIRegistry& r = make_registry();
  EventListener* slot = VN_NEW_TAG(r.allocator, "listen", EventListener, std::move(fn));
  return parray<EventListener*>::add(r.listeners, slot);
}

namespace {

u32 add_block_listener(BlockListener fn, bool uncancelled) {
  UIRegistry& r = make_registry();
  BlockListenerSlot* slot = VN_NEW_TAG(r.allocator, "listen_block", BlockListenerSlot,
                                       (BlockListenerSlot{std::move(fn), uncancelled}));
  return parray<BlockListenerSlot*>::add(r.block_listeners, slot);
}

}  // namespace

u32 listen_block(BlockListener fn) { return add_block_listener(std::move(fn), false); }
u32 listen_block_uncancelled(BlockListener fn) { return add_block_listener(std::move(fn), true); }

blocks::BlockStruct get_event_block() {
  UIRegistry* r = registry();
  if (r && r->event_block && blocks::valid_block(r->event_block)) return r->event_block;
  return 0;
}

bool check_event_block() {
  static bool said = false;
  if (blocks::initialized() && blocks::has_block(kEventBlock)) return true;
  if (!said)
    spdlog::error("vorn / ui / events / block `{}` is missing, events will not reach script\n", kEventBlockName);
  said = true;
  return false;
}

blocks::BlockStruct ensure_event_block() { return ensure_block(make_registry().event_block); }

bool control_in_process_scope(Control owner, Control target) {
  if (!target || target == owner) return true;
  Control at = target;
  for (u32 steps = 0; steps <= layout::kMaxDepth; ++steps) {
    ControlData* d = valid_control(at) ? control_record(at) : nullptr;
    if (!d || !d->parent) return false;
    ControlData* p = control_record(d->parent);
    if (!p || vn::array::index_of(p->children, at) >= 0) return false;
    if (d->parent == owner) return true;
    at = d->parent;
  }
  return false;
}

// --- strings -------------------------------------------------------------------------------------

u32 set_string(u32 handle, const char* text) {
  UIRegistry& r = make_registry();
  StringTable& t = strings_of(r);
  if (!text) text = "";
  char* copy = copy_text(r.allocator, text, strlen(text), "ui_string");
  if (!copy) return 0;
  if (handle) {
    if (char** old = vn::hash::get_ptr(t.texts, (u64)handle)) {
      r.allocator->deallocate(*old);
      *old = copy;
      return handle;
    }
  }
  if (t.next == 0) t.next = 1;
  u32 h = t.next++;
  vn::hash::set(t.texts, (u64)h, copy);
  return h;
}

const char* get_string(u32 handle) {
  UIRegistry* r = registry();
  if (!handle || !r || !r->strings) return nullptr;
  char** text = vn::hash::get_ptr(r->strings->texts, (u64)handle);
  return text ? *text : nullptr;
}

void strings_release() {
  if (UIRegistry* r = registry()) free_strings(*r);
}

// --- rows ----------------------------------------------------------------------------------------

void fill_event_block(blocks::BlockStruct block, const vn::Array<UIEvent>& events) {
  bool ok = blocks::initialized() && block && blocks::valid_block(block);
  if (ok) {
    blocks::clear(block);
    blocks::move_to_current_layout(block);
  }
  i32 index[kRowFieldCount];
  for (u32 f = 0; f < kRowFieldCount; ++f) index[f] = ok ? blocks::get_field_index(block, core::id32(kRowFieldNames[f])) : -1;
  for (const UIEvent& e : events) {
    blocks::BlockInstance row = ok ? blocks::add(block) : 0;
    RowWriter w{block, row, ok && blocks::valid_instance(block, row), index};
    fill_row(w, e);
  }
}

// --- the event tick ------------------------------------------------------------------------------

void internal_tick_events() {
  ProfileZone zone("vorn::world::ui::internal_tick_events");
  UIRegistry* r = registry();
  if (!r) return;
  vn::Array<Control> taken(vn::scratch_allocator());
  take_pending_destroys(taken);
  for (u32 pass = 0;; ++pass) {
    deliver_pass(*r);
    u32 waiting = 0;
    for (UIData* ui : r->uis) waiting += ui->events.count > 0;
    if (!waiting) break;
    if (pass + 1 >= kEventPassesMax) {
      spdlog::warn("vorn / ui / events / broke 9999 recursive event loops, something is probably wrong!\n");
      // What the limit left is dropped; its texts go with the others below.
      for (UIData* ui : r->uis) {
        vn::array::clear(ui->events);
        ui->events_full_warned = false;
      }
      break;
    }
  }
  free_event_texts(*r);
  strings_release();
  for (UIData* ui : r->uis) vn::array::clear(ui->cancelled_events);
  finish_pending_destroys(taken);
}

// --- Tab -----------------------------------------------------------------------------------------

Control focus_next(UIData& ui, Control c, i32 direction) {
  i32 step = direction >= 0 ? 1 : -1;
  ControlData* d = valid_control(c) ? control_record(c) : nullptr;
  if (!d) return 0;
  const vn::Array<Control>* list = &ui.roots;
  if (ControlData* p = control_record(d->parent)) list = &p->children;
  i64 n = (i64)list->count;
  i64 at = vn::array::index_of(*list, c);
  if (at < 0 || n == 0) return 0;
  i64 next = at + step;
  if (next >= n) next = 0;
  if (next < 0) next = n - 1;
  Control candidate = list->items[next];
  return valid_control(candidate) ? candidate : 0;
}

void focus_step(UIData& ui, Control c, i32 direction) {
  Control candidate = focus_next(ui, c, direction);
  // The search ends at a control that takes Tab, at a gap, or once it is back at its start.
  while (candidate && candidate != c) {
    ControlData* d = control_record(candidate);
    if (d->allow_tab && !d->disabled) break;
    candidate = focus_next(ui, candidate, direction);
  }
  if (candidate == c) return;
  focus(candidate);
}

// --- start-up and release ------------------------------------------------------------------------

void connect_event_tick(UIRegistry& r) {
  if (r.events_tick || !frame::ticks_initialized()) return;
  Universe* u = universe();
  r.events_tick = frame::tick_before_with(
      frame::kSectionVisual,
      [u](double) {
        if (u != universe()) return;
        // The first tick runs after start-up's asset build has defined the module's blocks.
        static bool checked = false;
        if (!checked) check_event_block();
        checked = true;
        internal_tick_events();
      },
      frame::RemoveFn(), nullptr, 0.0f);
}

void release_events(UIRegistry& r) {
  if (r.events_tick && frame::ticks_initialized()) frame::tick_off(r.events_tick);
  r.events_tick = 0;
  for (EventListener* fn : r.listeners) VN_DELETE(r.allocator, fn);
  for (BlockListenerSlot* fn : r.block_listeners) VN_DELETE(r.allocator, fn);
  for (blocks::BlockStruct* b : {&r.event_block, &r.listener_block}) {
    if (*b && blocks::initialized() && blocks::valid_block(*b)) blocks::destroy(*b);
    *b = 0;
  }
  free_event_texts(r);
  free_strings(r);
  if (r.strings) VN_DELETE(r.allocator, r.strings);
  r.strings = nullptr;
}

}  // namespace vorn::world::ui
