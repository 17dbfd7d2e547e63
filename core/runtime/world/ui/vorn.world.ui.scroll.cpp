// Scroll areas and lists: a scroll control shows its one content control (its first, internal
// child) through a window of its own size, with draggable thumbs and wheel steps; a list holds
// a scroll control whose content stacks the list's items. The script operations of both.

#include <cmath>

#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr const char* kShowV = "show_vertical";
constexpr const char* kShowH = "show_horizontal";
constexpr const char* kSwapWheel = "swap_wheel";
constexpr const char* kOverV = "over_vertical";
constexpr const char* kOverH = "over_horizontal";
constexpr const char* kDragV = "dragging_vertical";
constexpr const char* kDragH = "dragging_horizontal";
// Style setting: outline the scroll control and its content while the context's debug mode is on.
constexpr const char* kDebugOutlineSetting = "debug_outline";
constexpr f32 kThumb = 32.0f, kBand = 8.0f;

Control content_of(const ControlData& d) { return d.all_children.count ? d.all_children.items[0] : 0; }

// The geometry of one scroll control from its absolute (or render) bounds.
struct Bars {
  glm::vec4 box{0.0f};
  glm::vec2 overflow{0.0f}, fraction{0.0f};
  f32 s = 1.0f;
  bool taller = false, wider = false;
  glm::vec4 thumb_v{0.0f}, thumb_h{0.0f};
};
Bars bars_of(const ControlData& d, glm::vec4 box, f32 s) {
  Bars b;
  b.box = box;
  b.s = s;
  const glm::vec4 sa = d.bounds_abs;
  const glm::vec4 ca = control_get_bounds_abs(content_of(d));
  for (i32 i = 0; i < 2; ++i) {
    const f32 over = std::fmax(ca[2 + i] - sa[2 + i], 0.0f);
    b.overflow[i] = over;
    b.fraction[i] = over != 0.0f ? std::fmax(sa[i] - ca[i], 0.0f) / over : 0.0f;
  }
  b.taller = ca.w > sa.w;
  b.wider = ca.z > sa.z;
  const f32 t = kThumb * s, band = kBand * s;
  b.thumb_v = glm::vec4(box.x + box.z - band, box.y + (box.w - t) * b.fraction.y, band, t);
  b.thumb_h = glm::vec4(box.x + (box.z - t) * b.fraction.x, box.y + box.w - band, t, band);
  return b;
}

bool inside(glm::vec4 r, f32 x, f32 y) { return r.z > 0.0f && r.w > 0.0f && x >= r.x && x <= r.x + r.z && y >= r.y && y <= r.y + r.w; }

// The scroll position a thumb at `point` gives on one axis; a track no longer than the thumb
// gives 0 (nothing to map), never NaN.
f32 thumb_scroll(f32 point, f32 lo, f32 length, f32 thumb, f32 overflow) {
  const f32 track = length - thumb;
  if (!(track > 0.0f)) return 0.0f;
  const f32 at = std::fmin(std::fmax(point, lo), lo + track);
  return overflow * (at - lo) / track;
}

ControlData* scroll_record(Control c) {
  ControlData* d = control_record(c);
  return d && d->type == kScrollType ? d : nullptr;
}

// The list's scroll control: its first, internal child.
Control list_scroll(Control list) {
  ControlData* d = control_record(list);
  if (!d) return 0;
  if (d->type == kScrollType) return list;
  return d->type == kListType ? content_of(*d) : 0;
}

// In layout mode 1 the layout engine sizes the content: a new size re-applies the scroll, so
// that it stays within the new overflow.
void content_on_bounds(UIData& ui, ControlData& content, glm::vec4 change) {
  if (ui.layout_mode != 1 || (change.z == 0.0f && change.w == 0.0f)) return;
  ControlData* s = scroll_record(content.parent);
  if (s && content_of(*s) == content.control) scroll_apply(ui, *s, data_row(*s));
}

}  // namespace

void scroll_apply(UIData& ui, ControlData& d, const Row& row) {
  Control content = content_of(d);
  if (!content) return;
  const Bars b = bars_of(d, d.bounds_abs, absolute_scale_of(d.control));
  glm::vec2 sc = read_vec2(row, "scroll", glm::vec2(0.0f));
  for (i32 i = 0; i < 2; ++i) sc[i] = std::isfinite(sc[i]) ? std::fmin(std::fmax(sc[i], 0.0f), b.overflow[i]) : 0.0f;
  if (ui.layout_mode == 0)
    control_set_pos_abs(content, glm::vec2(std::floor(d.bounds_abs.x - sc.x), std::floor(d.bounds_abs.y - sc.y)));
  const f32 a = absolute_scale_of(d.control);
  control_set_margin(content, glm::vec4(-std::floor(sc.x) / a, -std::floor(sc.y) / a, 0.0f, 0.0f));
  mark_changed(ui, true);
  transient_write(row, [&] { write_vec2(row, "scroll", sc); });
}

void scroll_refresh(Control c) {
  ControlData* d = scroll_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  Control content = d ? content_of(*d) : 0;
  if (!ui || !content) return;
  if (ui->layout_mode != 1) {
    const glm::vec4 kids = control_children_bounds(content);
    const glm::vec4 own = control_get_bounds(c);
    control_set_size(content, glm::vec2(std::fmax(kids.x + kids.z, own.z), std::fmax(kids.y + kids.w, own.w)));
    mark_changed(*ui, true);
  } else if (ControlData* cd = control_record(content)) {
    // The layout engine fits the content to its children; the area is its least size.
    const glm::vec2 least = glm::vec2(d->bounds_abs.z, d->bounds_abs.w) / absolute_scale_of(content);
    if (cd->min_size != least) {
      control_set_limits(content, least, cd->max_size);
      mark_changed(*ui, true);
    }
  }
  scroll_apply(*ui, *d, data_row(*d));
}

void ui_control_scroll_init(UIData& ui, ControlData& d) {
  control_set_bounds(d.control, glm::vec4(0.0f, 0.0f, 200.0f, 200.0f));
  // The content is larger than the window: only the window takes input for it.
  control_set_clip(d.control, true);
  control_set_allow_input(d.control, true);
  Control content = control_create(ui.entity);
  control_set_clip(content, true);
  control_set_size(content, glm::vec2(0.0f));
  control_set_behave(content, 96);
  control_set_contain(content, 0x30000);
  if (ControlData* cd = control_record(content)) cd->bounds_fn = content_on_bounds;
  control_child_add(d.control, content, true);
}

bool ui_control_scroll_child_change(UIData&, ControlData& parent, ControlData& child, bool adding, bool internal) {
  if (internal) return false;
  if (adding)
    scroll_add(parent.control, child.control);
  else
    scroll_remove(parent.control, child.control);
  return true;
}

void ui_control_scroll_render(UIData& ui, ControlData& d) {
  const Row row = data_row(d);
  const f32 s = d.draw_scale;
  const Bars b = bars_of(d, d.render_bounds, s);
  const f32 z = draw_depth_of(d.control, 0) + (f32)control_get_nodes(d.control) * ui.depth_scale;
  draw::PathStyle line;
  if (ui.debug_mode && style_number(override_view(d), style_view(ui, d), kDebugOutlineSetting, 1.0) != 0.0) {
    // The content's absolute bounds mapped into render space, both outlined above the content.
    const glm::vec4 sa = d.bounds_abs, ca = control_get_bounds_abs(content_of(d));
    const f32 a = absolute_scale_of(d.control), k = s / a;
    const glm::vec4 cr(b.box.x + (ca.x - sa.x) * k, b.box.y + (ca.y - sa.y) * k, ca.z * k, ca.w * k);
    draw::PathStyle outline;
    outline.color = glm::vec4(0.066f, 0.066f, 0.066f, 1.0f);
    draw_rect(d.control, b.box.x, b.box.y, z, b.box.z, b.box.w, 0.0f, outline);
    outline.color = glm::vec4(0.6f, 0.6f, 0.6f, 1.0f);
    draw_rect(d.control, cr.x, cr.y, z, cr.z, cr.w, 0.0f, outline);
  }
  if (b.taller && read_bool(row, kShowV, true)) {
    const f32 g = read_bool(row, kOverV, false) || read_bool(row, kDragV, false) ? 0.6f : 0.29f;
    line.color = glm::vec4(g, g, g, 1.0f);
    line.thickness = 6.0f * s;
    const f32 x = b.box.x + b.box.z - 4.0f * s, ty = b.thumb_v.y;
    draw_line(d.control, x, ty + 4.0f * s, x, ty + kThumb * s - 4.0f * s, z, line);
  }
  if (b.wider && read_bool(row, kShowH, true)) {
    const f32 g = read_bool(row, kOverH, false) || read_bool(row, kDragH, false) ? 0.6f : 0.29f;
    line.color = glm::vec4(g, g, g, 1.0f);
    line.thickness = 6.0f * s;
    const f32 y = b.box.y + b.box.w - 4.0f * s, tx = b.thumb_h.x;
    draw_line(d.control, tx + 4.0f * s, y, tx + kThumb * s - 4.0f * s, y, z, line);
  }
}

void ui_control_scroll_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  const Row row = data_row(d);
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.control != d.control) continue;
    const f32 t = absolute_scale_of(d.control);
    const Bars b = bars_of(d, d.bounds_abs, t);
    const glm::vec4 box = d.bounds_abs;
    auto consume = [&] { event_cancel(ui.entity, e.id); };
    if (e.type == id("press")) {
      const EventPointer& p = payload_of<EventPointer>(e);
      glm::vec2 drag = read_vec2(row, "drag", glm::vec2(0.0f));
      if (read_bool(row, kOverH, false) && b.wider) {
        consume();
        drag.x = p.x - b.thumb_h.x;
        transient_write(row, [&] {
          write_vec2(row, "drag", drag);
          write_bool(row, kDragH, true);
        });
        capture(d.control);
      } else if (read_bool(row, kOverV, false) && b.taller) {
        consume();
        drag.y = p.y - b.thumb_v.y;
        transient_write(row, [&] {
          write_vec2(row, "drag", drag);
          write_bool(row, kDragV, true);
        });
        capture(d.control);
      }
    } else if (e.type == id("release")) {
      if (read_bool(row, kDragV, false) || read_bool(row, kDragH, false)) consume();
      transient_write(row, [&] {
        write_bool(row, kDragV, false);
        write_bool(row, kDragH, false);
      });
      uncapture(d.control);
    } else if (e.type == id("move")) {
      const EventMotion& m = payload_of<EventMotion>(e);
      const bool sized = kThumb * t != 0.0f && kBand * t != 0.0f;
      transient_write(row, [&] {
        write_bool(row, kOverV, sized && inside(b.thumb_v, m.x, m.y));
        write_bool(row, kOverH, sized && inside(b.thumb_h, m.x, m.y));
      });
      const glm::vec2 drag = read_vec2(row, "drag", glm::vec2(0.0f));
      glm::vec2 sc = read_vec2(row, "scroll", glm::vec2(0.0f));
      if (read_bool(row, kDragH, false)) {
        consume();
        sc.x = thumb_scroll(m.x - drag.x, box.x, box.z, kThumb * t, b.overflow.x);
      } else if (read_bool(row, kDragV, false)) {
        consume();
        sc.y = thumb_scroll(m.y - drag.y, box.y, box.w, kThumb * t, b.overflow.y);
      } else {
        continue;
      }
      transient_write(row, [&] { write_vec2(row, "scroll", sc); });
      scroll_apply(ui, d, row);
    } else if (e.type == id("bounds")) {
      scroll_refresh(d.control);
    } else if (e.type == id("exit")) {
      transient_write(row, [&] {
        write_bool(row, kOverV, false);
        write_bool(row, kOverH, false);
      });
    } else if (e.type == id("scroll")) {
      const EventPointer& p = payload_of<EventPointer>(e);
      const glm::vec2 units = read_vec2(row, "units", glm::vec2(32.0f));
      const bool swap = read_bool(row, kSwapWheel, false);
      auto sign = [](f32 v) { return (f32)((v > 0.0f) - (v < 0.0f)); };
      auto step = [&](i32 axis, f32 v) {
        if (v == 0.0f) return;
        glm::vec2 sc = read_vec2(row, "scroll", glm::vec2(0.0f));
        sc[axis] += units[axis] * t * sign(v);
        transient_write(row, [&] { write_vec2(row, "scroll", sc); });
        scroll_apply(ui, d, row);
        consume();
      };
      step(0, swap ? p.y : p.x);
      step(1, swap ? p.x : p.y);
    }
  }
}

// --- lists ----------------------------------------------------------------------------------------

void list_on_bounds(UIData& ui, ControlData& d) {
  Control scroll = list_scroll(d.control);
  if (!scroll || scroll == d.control) return;
  control_set_bounds_abs(scroll, d.bounds_abs);
  const f32 s = control_get_scale_resolved(scroll);
  if (s != 0.0f) control_set_size(scroll, glm::vec2(d.bounds_abs.z, d.bounds_abs.w) / s);
  (void)ui;
  scroll_refresh(scroll);
}

void ui_control_list_init(UIData& ui, ControlData& d) {
  control_set_bounds_fn(d.control, [](Entity e, Control c, glm::vec4) {
    ControlData* l = control_record(c);
    UIData* u = l ? control_context(c) : nullptr;
    if (u && u->entity == e) list_on_bounds(*u, *l);
  });
  Control scroll = control_create_scroll(ui.entity);
  control_set_behave(scroll, 480);
  if (ControlData* s = control_record(scroll)) {
    control_set_contain(content_of(*s), 11);
    control_set_behave(content_of(*s), 96);
  }
  control_child_add(d.control, scroll, true);
  list_set_flex_width(d.control, true);
  control_set_clip(d.control, true);
}

// The scroll control's rule: scroll_add and scroll_remove reach a list's scroll control.
bool ui_control_list_child_change(UIData& ui, ControlData& parent, ControlData& child, bool adding, bool internal) {
  return ui_control_scroll_child_change(ui, parent, child, adding, internal);
}

void list_refresh(Control list) {
  Control scroll = list_scroll(list);
  ControlData* s = scroll_record(scroll);
  UIData* ui = s ? control_context(scroll) : nullptr;
  Control content = s ? content_of(*s) : 0;
  if (!ui || !content) return;
  if (ui->layout_mode == 0) {
    const glm::vec4 ca = control_get_bounds_abs(content);
    f32 y = ca.y;
    for (i32 i = 0, n = control_child_count(content); i < n; ++i) {
      Control item = control_child_get(content, i);
      if (!control_get_visible(item)) continue;
      const glm::vec4 ia = control_get_bounds_abs(item);
      control_set_pos_abs(item, glm::vec2(ia.x, y));
      y += ia.w;
    }
  }
  mark_changed(*ui, true);
  scroll_refresh(scroll);
}

void list_set_flex_width(Control list, bool on) {
  ControlData* s = scroll_record(list_scroll(list));
  if (s) control_set_behave(content_of(*s), on ? 224 : 96);
}

// --- script operations ------------------------------------------------------------------------------

void scroll_add(Control c, Control child) {
  ControlData* l = control_record(c);
  if (l && l->type == kListType) {
    if (control_get_behave(child) == kUnset || control_get_contain(child) == kUnset) control_set_behave(child, 96);
  }
  Control scroll = list_scroll(c);
  ControlData* s = scroll_record(scroll);
  UIData* ui = s ? control_context(scroll) : nullptr;
  if (!ui || !content_of(*s)) return;
  control_child_add(content_of(*s), child, false);
  scroll_refresh(scroll);
  mark_changed(*ui, false);
}

void scroll_remove(Control c, Control child) {
  Control scroll = list_scroll(c);
  ControlData* s = scroll_record(scroll);
  UIData* ui = s ? control_context(scroll) : nullptr;
  if (!ui || !content_of(*s)) return;
  control_child_remove(content_of(*s), child);
  scroll_refresh(scroll);
  mark_changed(*ui, false);
}

void scroll_set_scroll(Control c, f32 vertical, f32 horizontal) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s) return;
  const Row row = data_row(*s);
  transient_write(row, [&] { write_vec2(row, "scroll", glm::vec2(horizontal, vertical)); });
  scroll_refresh(s->control);
}

void scroll_set_scroll_axis(Control c, i32 axis, f32 value) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s) return;
  const Row row = data_row(*s);
  glm::vec2 sc = read_vec2(row, "scroll", glm::vec2(0.0f));
  sc[axis & 1] = value;
  transient_write(row, [&] { write_vec2(row, "scroll", sc); });
  scroll_refresh(s->control);
}

f32 scroll_get_scroll_axis(Control c, i32 axis) {
  ControlData* s = scroll_record(list_scroll(c));
  return s ? read_vec2(data_row(*s), "scroll", glm::vec2(0.0f))[axis & 1] : 0.0f;
}

void scroll_clear(Control c, u8 mode) {
  Control scroll = list_scroll(c);
  ControlData* s = scroll_record(scroll);
  if (!s || !content_of(*s)) return;
  control_clear(content_of(*s), mode);
  scroll_refresh(scroll);
}

void scroll_set_percent(Control c, f32 vertical, f32 horizontal) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s) return;
  const glm::vec2 over = bars_of(*s, s->bounds_abs, 1.0f).overflow;
  const Row row = data_row(*s);
  transient_write(row, [&] { write_vec2(row, "scroll", glm::vec2(horizontal * over.x, vertical * over.y)); });
  scroll_refresh(s->control);
}

void scroll_set_percent_axis(Control c, i32 axis, f32 fraction) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s) return;
  scroll_set_scroll_axis(c, axis, fraction * bars_of(*s, s->bounds_abs, 1.0f).overflow[axis & 1]);
}

f32 scroll_get_percent_axis(Control c, i32 axis) {
  ControlData* s = scroll_record(list_scroll(c));
  return s ? bars_of(*s, s->bounds_abs, 1.0f).fraction[axis & 1] : 0.0f;
}

bool scroll_can_scroll_axis(Control c, i32 axis) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s) return false;
  const glm::vec4 ca = control_get_bounds_abs(content_of(*s));
  return ca[2 + (axis & 1)] > s->bounds_abs[2 + (axis & 1)];
}

i32 scroll_count(Control c) {
  ControlData* s = scroll_record(list_scroll(c));
  return s ? control_child_count(content_of(*s)) : 0;
}

i32 scroll_index(Control c, Control item) {
  ControlData* s = scroll_record(list_scroll(c));
  return s ? control_child_index(content_of(*s), item) : -1;
}

Control scroll_get(Control c, i32 index) {
  ControlData* s = scroll_record(list_scroll(c));
  if (!s || index < 0 || index >= control_child_count(content_of(*s))) return 0;
  return control_child_get(content_of(*s), index);
}

}  // namespace vorn::world::ui
