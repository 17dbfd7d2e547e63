// Input routing of the world UI: the input pass that turns the frame's input events into UI
// events (keys and text from the focused control, presses and releases from the focused and
// marked controls, motion, wheel), the hover pick and enter/exit tracking, drags with their
// scheduled start, drop targets and drag cursors, interactive label text, the hit tests and
// the projection from the window onto the canvas, and focus, capture and marking.
//
// Main thread only, inside the UI tick; the drag start runs later from the scheduled ticks.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr u32 kChainMax = layout::kMaxDepth + 1;
// Where the pointer is kept while its ray misses the canvas plane: far outside any canvas.
constexpr f32 kOffCanvas = -1.0e9f;

bool accepts_input(const ControlData* d) { return d && d->allow_input && !d->disabled && d->visible; }
bool accepts_keys(const ControlData* d) { return d && d->allow_keys && !d->disabled && d->visible; }
// Valid, allows input and is not disabled (visibility is checked per delivery).
bool usable(Control c) {
  ControlData* d = valid_control(c) ? control_record(c) : nullptr;
  return d && d->allow_input && !d->disabled;
}

UIData* ui_of(Control c) { return control_context(c); }

bool edit_world(const UIData& ui) { return tag_has(ui.world, id("edit")); }

template <typename F>
void walk_up(Control c, F&& fn) {
  u32 steps = 0;
  for (ControlData* d = control_record(c); d && steps < kChainMax; d = control_record(d->parent), ++steps) fn(*d);
}

void queue_pointer(UIData& ui, const char* type, Control c, u32 id_, f32 x, f32 y, i32 button) {
  UIEvent e = new_event(ui, id(type), c);
  e.id = id_;
  payload_of<EventPointer>(e) = EventPointer{x, y, button};
  queue_event(ui, e);
}

void queue_interact(UIData& ui, Control c, u32 id_, ID32 kind, ID32 tag, f32 x, f32 y) {
  UIEvent e = new_event(ui, id("interact"), c);
  e.id = id_;
  payload_of<EventInteract>(e) = EventInteract{kind, tag, x, y};
  queue_event(ui, e);
}

void queue_drag(UIData& ui, Control c, u32 id_, const char* phase, const ControlData& dragged, glm::vec2 at) {
  UIEvent e = new_event(ui, id("drag"), c);
  e.id = id_;
  payload_of<EventDrag>(e) =
      EventDrag{id(phase), dragged.drag_tag, dragged.droppable_payload, dragged.drag_start.x, dragged.drag_start.y, at.x, at.y};
  queue_event(ui, e);
}

void queue_plain(UIData& ui, const char* type, Control c) { queue_event(ui, new_event(ui, id(type), c)); }

// --- interactive label text ---

render::Text label_text(const ControlData& d) {
  if (d.type != kLabelType || !d.data) return 0;
  Row row = data_row(d);
  render::Text t = (render::Text)read_number(row, kFieldTextObject, 0.0);
  return t && render::text::valid(t) ? t : 0;
}

// The label's text with attributes set since its last draw applied (the commit rebuilds the
// runs and lays out again), so a span set then is read by the next press or move.
render::Text label_spans(const ControlData& d) {
  render::Text t = label_text(d);
  const render::TextData* held = t ? render::text::data(t) : nullptr;
  if (held && held->attrs_dirty) render::text::commit(t);
  return t;
}

i32 cluster_at(const UIData& ui, const ControlData& d, render::Text t, f32 x, f32 y) {
  f32 s = control_get_scale_resolved(d.control);
  (void)ui;
  if (s == 0.0f) s = 1.0f;
  // The text's frame has y up from the control's bottom edge; the canvas has y down.
  glm::vec2 local((x - d.bounds_abs.x) / s, (d.bounds_abs.y + d.bounds_abs.w - y) / s);
  return render::text::character_at_local(t, local);
}

void interact_point(UIData& ui, const ControlData& d, u32 id_, const char* attr, f32 x, f32 y) {
  render::Text t = label_spans(d);
  if (!t) return;
  i32 cluster = cluster_at(ui, d, t, x, y);
  if (cluster < 0) return;
  ID32 tag = render::text::get_attr_string(t, cluster, id(attr));
  if (tag) queue_interact(ui, d.control, id_, id(attr), tag, x, y);
}

// Hovers the glyph of the label's text under the point: its "enter" (else "exit") attribute.
ID32 hover_glyph(UIData& ui, ControlData& d, render::Text t, f32 x, f32 y) {
  i32 cluster = cluster_at(ui, d, t, x, y);
  render::text::set_hover_cluster(t, cluster);
  ID32 tag = 0;
  if (cluster >= 0) {
    tag = render::text::get_attr_string(t, cluster, id("enter"));
    if (!tag) tag = render::text::get_attr_string(t, cluster, id("exit"));
  }
  return tag;
}

void interact_hover(UIData& ui, ControlData& d, u32 id_, f32 x, f32 y) {
  render::Text t = label_spans(d);
  if (!t) return;
  control_hover_span(ui, d, id_, hover_glyph(ui, d, t, x, y), x, y);
}

// A label entered without motion (shown, enabled or moved under a still pointer) hovers the
// span under the pointer at once; after a move the span is hovered already.
void enter_hover(UIData& ui, ControlData& d) {
  render::Text t = label_spans(d);
  if (!t) return;
  const f32 x = ui.pointer.x, y = ui.pointer.y;
  const ID32 tag = hover_glyph(ui, d, t, x, y);
  if (tag != d.hover_value) control_hover_span(ui, d, event_make_id(ui), tag, x, y);
}

// --- drags ---

struct DragStart {
  Universe* universe;
  Entity ui;
  Control control;
  u32 id;
  glm::vec2 at;
};

void drag_start(const DragStart& s) {
  // A start that outlived its universe (a suite's) does nothing.
  if (s.universe != universe()) return;
  UIData* ui = find(s.ui);
  ControlData* d = valid_control(s.control) ? control_record(s.control) : nullptr;
  if (!ui || !d || !d->input_pressed) return;
  capture(s.control);
  d->drag_state = 1;
  d->drag_time = runtime::now();
  d->drag_start = s.at;
  queue_drag(*ui, s.control, s.id, "drag.start", *d, s.at);
}

void schedule_drag(UIData& ui, Control c, u32 id_, f32 x, f32 y) {
  f64 delay = settings::initialized() ? settings::get_number(kDragDelaySetting, kDragDelayDefault) : kDragDelayDefault;
  if (!std::isfinite(delay) || delay < 0.0) delay = kDragDelayDefault;
  DragStart s{universe(), ui.entity, c, id_, glm::vec2(x, y)};
  frame::tick_schedule(delay, -1, [s] { drag_start(s); }, frame::RemoveFn(), nullptr);
}

void end_drag_state(ControlData& d) {
  if (d.drag_state) runtime::pop_mouse_system_cursor(kDragCursorOwner);
  d.drag_state = 0;
  d.drag_start = glm::vec2(0.0f);
  d.drag_time = 0.0;
}

bool in_bounds(const ControlData& d, f32 x, f32 y) { return bounds_contain(d.bounds_abs, x, y); }

ControlData* record_in(parray<ControlData*>& pool, Control c) {
  return c && parray<ControlData*>::valid(pool, c) ? pool[c] : nullptr;
}

// Calls fn with each control under the point, in pre-order: invisible subtrees are skipped,
// and so are the children of a clipping control the point misses.
template <typename F>
void visit_at(parray<ControlData*>& pool, Control c, f32 x, f32 y, F& fn, u32 level) {
  ControlData* d = record_in(pool, c);
  if (!d || !d->visible || level > kChainMax) return;
  bool inside = in_bounds(*d, x, y);
  if (inside) fn(*d);
  else if (d->clip) return;
  for (Control child : d->all_children) visit_at(pool, child, x, y, fn, level + 1);
}

f32 effective_depth(const ControlData& d) { return (f32)d.depth + d.depth_offset; }

Control top_at(const vn::Array<Control>& list, f32 x, f32 y, u32 level) {
  Control best = 0;
  f32 best_depth = 0.0f;
  for (Control c : list) {
    ControlData* d = valid_control(c) ? control_record(c) : nullptr;
    if (!d || !d->visible || !in_bounds(*d, x, y)) continue;
    f32 depth = effective_depth(*d);
    if (depth >= best_depth) {
      best = c;
      best_depth = depth;
    }
  }
  if (!best || level >= kChainMax) return best;
  Control deeper = top_at(control_record(best)->all_children, x, y, level + 1);
  return deeper ? deeper : best;
}

Control lift_to_listed(Control c) {
  u32 steps = 0;
  for (ControlData* d = control_record(c); d && d->parent && steps < kChainMax; ++steps) {
    ControlData* p = control_record(d->parent);
    if (!p || vn::array::index_of(p->children, c) >= 0) break;
    c = d->parent;
    d = p;
  }
  return c;
}

void press_from(UIData& ui, Control c, u32 id_, f32 x, f32 y, i32 b, bool down) {
  if (down) control_on_press(ui, c, id_, x, y, b);
  else control_on_release(ui, c, id_, x, y, b);
}

// The press and release selection of the focused F and marked M controls.
void route_button(UIData& ui, i32 b, f32 x, f32 y, bool down) {
  u32 id_ = event_make_id(ui);
  Control f = ui.focused, m = ui.marked;
  bool f_ok = f && usable(f);
  if (m && m != f && usable(m)) {
    if (f && is_ancestor_or_self(m, f)) {
      if (f_ok) press_from(ui, f, id_, x, y, b, down);
    } else if (f && is_ancestor_or_self(f, m)) {
      press_from(ui, m, id_, x, y, b, down);
    } else {
      if (f_ok) press_from(ui, f, id_, x, y, b, down);
      press_from(ui, m, id_, x, y, b, down);
    }
  } else if (f_ok) {
    press_from(ui, f, id_, x, y, b, down);
  }
  ui.pointer = glm::vec2(x, y);
  ui.pointer_rel = glm::vec2(0.0f);
}

// Marks c (0 leaves nothing marked), unmarking the marked control first. A control marked
// again while the pointer is still inside it (back from a child) shows its cursor again.
void mark_in(UIData& ui, Control c) {
  if (ui.marked) runtime::pop_mouse_system_cursor((i32)ui.marked);
  ui.marked = c;
  const ControlData* d = valid_control(c) ? control_record(c) : nullptr;
  if (d && d->input_inside && d->system_cursor) runtime::push_mouse_system_cursor((i32)d->system_cursor, (i32)c, 0);
}

void move_from(UIData& ui, Control c, u32 id_, f32 x, f32 y, f32 rx, f32 ry) { control_on_move(ui, c, id_, x, y, rx, ry); }

u32 drag_cursor_for(Control target) {
  if (!valid_control(target)) return 3;
  return (control_record(target)->droppable_flags & 2u) ? 2 : 1;
}

}  // namespace

// --- the pass ----------------------------------------------------------------------------------

void process_input(UIData& ui) {
  if (edit_world(ui) || !input::initialized() || !input::channels_active(ui.input_node)) return;
  vn::Array<input::InputEvent>& queue = input::events();
  for (u64 i = 0; i < queue.count; ++i) {
    const input::InputEvent& e = queue.items[i];
    switch (e.type) {
      case input::key_down: on_key_down(ui, e.key, (i16)e.scancode, e.mods, e.repeat); break;
      case input::key_up: on_key_up(ui, e.key, (i16)e.scancode, e.mods); break;
      case input::text: {
        // A text longer than one record came as several: the later ones are marked as
        // continuing it, and the control gets it whole.
        std::string whole(e.text, strnlen(e.text, sizeof e.text));
        while (i + 1 < queue.count && queue.items[i + 1].type == input::text && queue.items[i + 1].repeat == 1 &&
               queue.items[i + 1].text_kind == e.text_kind && whole.size() <= kTextInputCap) {
          const input::InputEvent& more = queue.items[++i];
          whole.append(more.text, strnlen(more.text, sizeof more.text));
        }
        on_text(ui, whole.data(), (u32)whole.size(), e.text_start, e.text_length, (i8)e.text_kind);
        break;
      }
      case input::mouse_down:
      case input::mouse_up: {
        CanvasPoint p = window_to_canvas(ui, e.mouse_x, e.mouse_y);
        // A press off the canvas plane keeps the last position (a release must still end drags).
        glm::vec2 at = p.hit ? glm::vec2((f32)p.x, (f32)p.y) : ui.pointer;
        if (e.type == input::mouse_down) on_pointer_down(ui, e.mouse_button, at.x, at.y);
        else on_pointer_up(ui, e.mouse_button, at.x, at.y);
        break;
      }
      case input::mouse_move: {
        CanvasPoint p = window_to_canvas(ui, e.mouse_x, e.mouse_y);
        // A ray that misses the canvas plane puts the pointer off the canvas.
        glm::vec2 at = p.hit ? glm::vec2((f32)p.x, (f32)p.y) : glm::vec2(kOffCanvas);
        on_pointer_move(ui, at.x, at.y, (f32)e.mouse_x_rel, (f32)e.mouse_y_rel);
        break;
      }
      case input::mouse_wheel: on_wheel(ui, (f32)e.wheel_x, (f32)e.wheel_y); break;
      default: break;
    }
  }
  update_marked(ui);
  update_inside(ui);
}

void on_key_down(UIData& ui, i32 key, i16 scan, i32 mods, u8 repeat) {
  u32 id_ = event_make_id(ui);
  ControlData* f = valid_control(ui.focused) ? control_record(ui.focused) : nullptr;
  if (!f || !f->allow_keys) return;
  control_on_key(ui, ui.focused, id_, EventKey{key, scan, (u32)mods, true, (i8)repeat});
}

void on_key_up(UIData& ui, i32 key, i16 scan, i32 mods) {
  u32 id_ = event_make_id(ui);
  ControlData* f = valid_control(ui.focused) ? control_record(ui.focused) : nullptr;
  if (!f || !f->allow_keys) return;
  control_on_key(ui, ui.focused, id_, EventKey{key, scan, (u32)mods, false, 0});
}

void on_text(UIData& ui, const char* text, u32 bytes, i64 start, i64 length, i8 type) {
  u32 id_ = event_make_id(ui);
  ControlData* f = valid_control(ui.focused) ? control_record(ui.focused) : nullptr;
  if (!f || !f->allow_keys) return;
  // The row holds a copy that lives until the event tick ends, never the input ring's bytes.
  control_on_text(ui, ui.focused, id_, EventText{event_text(text, bytes), start, length, type});
}

void on_pointer_down(UIData& ui, i32 button, f32 x, f32 y) { route_button(ui, button, x, y, true); }
void on_pointer_up(UIData& ui, i32 button, f32 x, f32 y) { route_button(ui, button, x, y, false); }

void on_pointer_move(UIData& ui, f32 x, f32 y, f32 rx, f32 ry) {
  u32 id_ = event_make_id(ui);
  bool inside = ui.size.x != 0.0f && ui.size.y != 0.0f && x >= ui.pos.x && x <= ui.pos.x + ui.size.x && y >= ui.pos.y &&
                y <= ui.pos.y + ui.size.y;
  if (ui.captured) {
    ControlData* c = control_record(ui.captured);
    if (c && c->drag_state) {
      Control t = find_drop_target(ui, x, y, c->drag_tag);
      spdlog::debug("vorn / ui / drop target `{}` `{}`\n", bind::id_text(c->drag_tag), t);
      runtime::push_mouse_system_cursor((i32)drag_cursor_for(t), kDragCursorOwner, kDragCursorPriority);
      queue_drag(ui, ui.captured, id_, "drag.move", *c, glm::vec2(x, y));
      if (valid_control(t)) queue_drag(ui, t, id_, "drag.over", *c, glm::vec2(x, y));
    }
    if (c && c->allow_input && !c->disabled) {
      Control h = input_target_at(c->children, x, y);
      if (ui.captured == ui.focused) mark_in(ui, h ? h : ui.captured);
      if (ui.marked && usable(ui.marked)) move_from(ui, ui.marked, id_, x, y, rx, ry);
    }
  } else if (inside) {
    if (ui.marked && !valid_control(ui.marked)) ui.marked = 0;
    else if (ui.marked && !in_bounds(*control_record(ui.marked), x, y)) unmark(ui.marked);
    if (ui.focused && !valid_control(ui.focused)) ui.focused = 0;
    else if (ui.focused) move_from(ui, ui.focused, id_, x, y, rx, ry);
    ui.pointer = glm::vec2(x, y);  // the mark follows this move's point, not the last one's
    update_marked(ui);
    if (ui.marked && ui.marked != ui.focused && usable(ui.marked)) move_from(ui, ui.marked, id_, x, y, rx, ry);
  } else if (ui.marked) {
    unmark(ui.marked);
  }
  ui.pointer = glm::vec2(x, y);
  ui.pointer_rel = glm::vec2(rx, ry);
}

void on_wheel(UIData& ui, f32 wx, f32 wy) {
  u32 id_ = event_make_id(ui);
  if (ui.focused && control_can_see_point(ui.focused, ui.pointer.x, ui.pointer.y) && usable(ui.focused))
    control_on_scroll(ui, ui.focused, id_, wx, wy);
  if (ui.marked && ui.marked != ui.focused && usable(ui.marked)) control_on_scroll(ui, ui.marked, id_, wx, wy);
}

void update_marked(UIData& ui) {
  if (ui.captured || edit_world(ui)) return;
  Control h = input_target_at(ui.roots, ui.pointer.x, ui.pointer.y);
  if (h != ui.marked) mark_in(ui, h);
}

void update_inside(UIData& ui) {
  if (ui.captured) return;
  Control chain[kChainMax];
  u32 n = 0;
  for (Control c = ui.marked; c && valid_control(c) && n < kChainMax; c = control_record(c)->parent) chain[n++] = c;
  bool trace = spdlog::should_log(spdlog::level::trace);
  if (trace) spdlog::trace("inside `{}`, under mouse `{}`\n", ui.inside.count, n);
  auto in_chain = [&](Control c) { return std::find(chain, chain + n, c) != chain + n; };
  for (u64 i = ui.inside.count; i-- > 0;) {
    Control c = ui.inside[i];
    if (!valid_control(c)) {
      if (trace) spdlog::trace("  - removed invalid 'inside' {} at {}\n", c, i);
      vn::array::remove_swap(ui.inside, i);
      continue;
    }
    ControlData* d = control_record(c);
    bool stays = in_chain(c) && !d->disabled && d->visible;
    if (trace) spdlog::trace("  - 'inside' {} `{}` at {} - still inside? {}\n", c, control_label(c), i, stays);
    if (stays) continue;
    if (trace) spdlog::trace("     - 'exit' {} `{}`\n", c, control_label(c));
    control_set_inside(ui, c, false);
    vn::array::remove_swap(ui.inside, i);
  }
  for (u32 k = 0; k < n; ++k) {
    Control c = chain[k];
    ControlData* d = control_record(c);
    bool was = vn::array::index_of(ui.inside, c) >= 0;
    if (trace) {
      spdlog::trace("  - 'under mouse' {} `{}` at {} - was inside? {}\n", c, control_label(c), k, was);
      if (!was) spdlog::trace("     - 'potential enter' {} `{}` - disabled? {} input? {}\n", c, control_label(c), d->disabled, d->allow_input);
    }
    if (was || !accepts_input(d)) continue;
    vn::array::push(ui.inside, c);
    if (trace) spdlog::trace("     - 'enter' {} `{}`\n", c, control_label(c));
    control_set_inside(ui, c, true);
    if (d->input_inside) enter_hover(ui, *d);
  }
}

// --- per-control delivery -----------------------------------------------------------------------

void control_on_press(UIData& ui, Control c, u32 id_, f32 x, f32 y, i32 button) {
  walk_up(c, [&](ControlData& d) {
    if (!accepts_input(&d)) return;
    queue_pointer(ui, "press", d.control, id_, x, y, button);
    notify_control_wire(d.control, 1);
    interact_point(ui, d, id_, "press", x, y);
    d.input_pressed = true;
    if (d.allow_drag) schedule_drag(ui, d.control, id_, x, y);
  });
}

void control_on_release(UIData& ui, Control c, u32 id_, f32 x, f32 y, i32 button) {
  walk_up(c, [&](ControlData& d) {
    if (accepts_input(&d)) {
      bool dragging = false;
      if (d.allow_drag) {
        uncapture(d.control);
        dragging = d.drag_state > 0;
      }
      if (dragging) {
        queue_drag(ui, d.control, id_, "drag.end", d, glm::vec2(x, y));
        Control t = find_drop_target(ui, x, y, d.drag_tag);
        if (valid_control(t)) queue_drag(ui, t, id_, "drag.drop", d, glm::vec2(x, y));
      } else {
        queue_pointer(ui, "release", d.control, id_, x, y, button);
        notify_control_wire(d.control, 2);
        interact_point(ui, d, id_, "release", x, y);
      }
    }
    d.input_pressed = false;
    end_drag_state(d);
  });
}

void control_on_move(UIData& ui, Control c, u32 id_, f32 x, f32 y, f32 rx, f32 ry) {
  if (!id_) return;
  walk_up(c, [&](ControlData& d) {
    if (!accepts_input(&d)) return;
    UIEvent e = new_event(ui, id("move"), d.control);
    e.id = id_;
    payload_of<EventMotion>(e) = EventMotion{x, y, rx, ry};
    queue_event(ui, e);
    interact_hover(ui, d, id_, x, y);
  });
}

void control_on_scroll(UIData& ui, Control c, u32 id_, f32 wx, f32 wy) {
  walk_up(c, [&](ControlData& d) {
    if (!accepts_input(&d)) return;
    UIEvent e = new_event(ui, id("scroll"), d.control);
    e.id = id_;
    payload_of<EventMotion>(e) = EventMotion{wx, wy, 0.0f, 0.0f};
    queue_event(ui, e);
  });
}

void control_on_key(UIData& ui, Control c, u32 id_, const EventKey& key) {
  walk_up(c, [&](ControlData& d) {
    if (!accepts_keys(&d)) return;
    UIEvent e = new_event(ui, id("key"), d.control);
    e.id = id_;
    payload_of<EventKey>(e) = key;
    queue_event(ui, e);
  });
}

void control_on_text(UIData& ui, Control c, u32 id_, const EventText& text) {
  walk_up(c, [&](ControlData& d) {
    if (!accepts_keys(&d)) return;
    UIEvent e = new_event(ui, id("text"), d.control);
    e.id = id_;
    payload_of<EventText>(e) = text;
    queue_event(ui, e);
  });
}

void control_hover_span(UIData& ui, ControlData& d, u32 id_, ID32 tag, f32 x, f32 y) {
  if (tag == d.hover_value) return;
  if (d.hover_value) queue_interact(ui, d.control, id_, id("exit"), d.hover_value, x, y);
  d.hover_value = tag;
  if (tag) queue_interact(ui, d.control, id_, id("enter"), tag, x, y);
}

bool drop_highlight(UIData& ui, glm::vec4& rect) {
  ControlData* c = control_record(ui.captured);
  if (!c || c->dead || c->drag_state == 0) return false;
  Control t = find_drop_target(ui, ui.pointer.x, ui.pointer.y, c->drag_tag);
  if (!valid_control(t) || !(control_record(t)->droppable_flags & 1u)) return false;
  rect = control_record(t)->bounds_abs;
  return true;
}

void control_set_inside(UIData& ui, Control c, bool on) {
  ControlData* d = control_record(c);
  if (!d || !d->allow_input) return;
  queue_plain(ui, on ? "enter" : "exit", c);
  notify_control_wire(c, on ? 3 : 4);
  d->input_inside = on;
  if (on) {
    if (d->system_cursor) runtime::push_mouse_system_cursor((i32)d->system_cursor, (i32)c, 0);
    return;
  }
  d->input_pressed = false;
  if (render::Text t = label_text(*d)) render::text::set_hover_cluster(t, -1);
  if (d->hover_value) {
    queue_interact(ui, c, event_make_id(ui), id("exit"), d->hover_value, 0.0f, 0.0f);
    d->hover_value = 0;
  }
  if (d->system_cursor) runtime::pop_mouse_system_cursor((i32)c);
}

// --- hit tests ---------------------------------------------------------------------------------

void collect_at_point(const vn::Array<Control>& list, f32 x, f32 y, vn::Array<Control>& out) {
  UIRegistry* r = registry();
  if (!r) return;
  auto push = [&](ControlData& d) {
    if (!d.dead) vn::array::push(out, d.control);  // a destroyed control waits for its removal
  };
  for (Control c : list) visit_at(r->controls, c, x, y, push, 0);
}

Control input_target_at(const vn::Array<Control>& list, f32 x, f32 y) {
  UIRegistry* r = registry();
  if (!r) return 0;
  Control best = 0;
  f32 best_depth = 0.0f;
  auto pick = [&](ControlData& d) {
    if (!d.allow_input || d.disabled || d.dead) return;  // a destroyed control waits for its removal
    f32 depth = effective_depth(d);
    if (!best || depth > best_depth) {
      best = d.control;
      best_depth = depth;
    }
  };
  for (Control c : list) visit_at(r->controls, c, x, y, pick, 0);
  return best;
}

Control top_control_at(const vn::Array<Control>& list, f32 x, f32 y) { return top_at(list, x, y, 0); }

Control control_at_point(Entity e, f32 x, f32 y) {
  UIData* ui = find(e);
  if (!ui) return 0;
  Control hit = top_control_at(ui->roots, x, y);
  return hit ? lift_to_listed(hit) : 0;
}

void controls_at_point(Entity e, f32 x, f32 y, vn::Array<Control>& out) {
  if (UIData* ui = find(e)) collect_at_point(ui->roots, x, y, out);
}

Control control_child_at_point(Control c, f32 x, f32 y) {
  ControlData* d = control_record(c);
  if (!d) return 0;
  Control hit = top_control_at(d->children, x, y);
  return hit ? lift_to_listed(hit) : 0;
}

bool control_can_see_area(Control c, glm::vec4 r) {
  ControlData* d = control_record(c);
  UIData* ui = ui_of(c);
  if (!d || !ui || !d->visible) return false;
  if (!d->parent) return true;
  glm::vec4 region(0.0f, 0.0f, ui->size.x, ui->size.y);  // x0, y0, x1, y1
  u32 steps = 0;
  for (ControlData* p = control_record(d->parent); p && steps < kChainMax; p = control_record(p->parent), ++steps) {
    if (!p->visible) return false;
    if (p->clip) {
      glm::vec4 b = p->bounds_abs;
      region.x = std::max(region.x, b.x);
      region.y = std::max(region.y, b.y);
      region.z = std::max(region.x, std::min(region.z, b.x + b.z));
      region.w = std::max(region.y, std::min(region.w, b.y + b.w));
    }
    if (region.z - region.x == 0.0f || region.w - region.y == 0.0f || r.z == 0.0f || r.w == 0.0f) return false;
    if (r.x > region.z || r.x + r.z < region.x || r.y > region.w || r.y + r.w < region.y) return false;
  }
  return true;
}

bool control_can_see_point(Control c, f32 x, f32 y) {
  return control_can_see_area(c, glm::vec4(std::floor(x), std::floor(y), 1.0f, 1.0f));
}

bool control_point_inside(Control c, f32 x, f32 y) {
  UIData* ui = ui_of(c);
  if (!ui) return false;
  vn::Array<Control> hits(vn::scratch_allocator());
  collect_at_point(ui->roots, x, y, hits);
  return vn::array::index_of(hits, c) >= 0;
}

Control find_drop_target(UIData& ui, f32 x, f32 y, u32 tag) {
  vn::Array<Control> hits(vn::scratch_allocator());
  collect_at_point(ui.roots, x, y, hits);
  std::sort(hits.items, hits.items + hits.count, [](Control a, Control b) {
    return effective_depth(*control_record(a)) < effective_depth(*control_record(b));
  });
  Control target = 0;
  for (Control c : hits) {
    ControlData* d = control_record(c);
    if (vn::array::index_of(d->droppable_tags, (ID32)tag) >= 0 && control_can_see_point(c, x, y)) target = c;
  }
  return target;
}

// --- projection --------------------------------------------------------------------------------

bool ray_plane_hit(glm::vec3 point, glm::vec3 normal, glm::vec3 origin, glm::vec3 direction, glm::vec3& out) {
  f32 d = glm::dot(normal, direction);
  if (!(std::fabs(d) >= 1e-6f)) return false;
  f32 t = (glm::dot(normal, point) - glm::dot(normal, origin)) / d;
  // A plane behind the ray's origin is no hit.
  if (!(t >= 0.0f) || !std::isfinite(t)) return false;
  out = origin + t * direction;
  return true;
}

CanvasPoint window_to_canvas(const UIData& ui, f32 wx, f32 wy) {
  Entity cam = entity::valid(ui.camera) ? ui.camera : camera::get_default(ui.world);
  CanvasPoint p;
  if (!entity::valid(cam) || !camera::has(cam)) {
    p.x = (i32)wx;
    p.y = (i32)wy;
    p.depth = ui.pos.z;
    p.hit = true;
    return p;
  }
  // The window's size as the camera has it (0 x 0 without a window: no ray then).
  i32 w = 0, h = 0;
  if (const auto size = camera::window_hooks().size) size(&w, &h);
  glm::vec3 origin, direction;
  camera::screen_point_to_world(cam, glm::vec2(wx, wy), glm::vec2((f32)w, (f32)h), origin, direction);
  glm::vec3 plane = ui.pos, normal(0.0f, 0.0f, 1.0f);
  bool moved = transform::has(ui.entity);
  if (moved) {
    plane = transform::get_pos_world(ui.entity);
    glm::mat4 m = transform::get_world_matrix(ui.entity);
    glm::vec3 z(m[2]);
    normal = glm::length(z) > 0.0f ? glm::normalize(z) : glm::vec3(0.0f, 0.0f, 1.0f);
  }
  glm::vec3 hit;
  if (!ray_plane_hit(plane, normal, origin, direction, hit)) return p;
  glm::mat4 m = moved ? transform::get_world_matrix(ui.entity) : ui.transform;
  glm::vec3 local = glm::vec3(glm::inverse(m) * glm::vec4(hit, 1.0f));
  p.x = (i32)local.x;
  p.y = (i32)(ui.size.y - local.y);
  p.depth = (f32)(i32)local.z;
  p.hit = true;
  return p;
}

glm::vec2 mouse_to_canvas(Entity e, f32 wx, f32 wy) {
  UIData* ui = find(e);
  if (!ui) return glm::vec2(0.0f);
  CanvasPoint p = window_to_canvas(*ui, wx, wy);
  return glm::vec2((f32)p.x, (f32)p.y);
}

glm::vec3 canvas_to_world(Entity e, f32 x, f32 y) {
  UIData* ui = find(e);
  if (!ui) return glm::vec3(0.0f);
  return transform::local_point_to_world(e, glm::vec3(x, ui->size.y - y, 0.0f), true);
}

// --- focus, capture and marking ------------------------------------------------------------------

void focus(Control c) {
  UIData* ui = ui_of(c);
  if (!c || !ui || ui->focused == c) return;
  if (ui->focused) unfocus(ui->focused);
  ui->focused = c;
  queue_plain(*ui, "focus", c);
}

void unfocus(Control c) {
  UIData* ui = ui_of(c);
  if (!c || !ui || ui->focused != c) return;
  queue_plain(*ui, "unfocus", c);
  ui->focused = 0;
}

void focus_invalidate(Entity e) {
  UIData* ui = find(e);
  if (!ui) return;
  if (ui->focused) unfocus(ui->focused);
  ui->focused = 0;
}

void capture(Control c) {
  UIData* ui = ui_of(c);
  if (!c || !ui) return;
  if (ui->captured) queue_plain(*ui, "uncapture", ui->captured);
  if (ui->marked != c) mark_in(*ui, c);
  ui->captured = c;
  queue_plain(*ui, "capture", c);
}

void uncapture(Control c) {
  UIData* ui = ui_of(c);
  if (!c || !ui || ui->captured != c) return;
  ui->captured = 0;
  queue_plain(*ui, "uncapture", c);
}

void mark(Control c) {
  if (UIData* ui = ui_of(c)) mark_in(*ui, c);
}

void unmark(Control c) {
  UIData* ui = ui_of(c);
  if (!c || !ui || ui->marked != c) return;
  ui->marked = 0;
  runtime::pop_mouse_system_cursor((i32)c);
}

Control get_focused(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->focused : 0;
}
Control get_captured(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->captured : 0;
}
Control get_marked(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->marked : 0;
}
Control get_dragging(Entity e) {
  UIData* ui = find(e);
  if (!ui || !valid_control(ui->captured)) return 0;
  ControlData* d = control_record(ui->captured);
  return d->allow_drag && d->drag_state > 0 ? ui->captured : 0;
}

bool any_focused() {
  UIRegistry* r = registry();
  if (!r) return false;
  for (UIData* ui : r->uis)
    if (ui->focused) return true;
  return false;
}

bool any_marked() {
  UIRegistry* r = registry();
  if (!r) return false;
  for (UIData* ui : r->uis)
    if (ui->marked && !edit_world(*ui)) return true;
  return false;
}

void control_press(Control c, bool down) {
  UIData* ui = ui_of(c);
  if (!ui || !usable(c)) return;
  glm::vec4 b = control_record(c)->bounds_abs;
  f32 x = b.x + std::floor(b.z / 2.0f), y = b.y + std::floor(b.w / 2.0f);
  press_from(*ui, c, event_make_id(*ui), x, y, 0, down);
}

void control_enter(Control c, bool on) {
  UIData* ui = ui_of(c);
  if (!ui || !usable(c)) return;
  control_set_inside(*ui, c, on);
}

}  // namespace vorn::world::ui
