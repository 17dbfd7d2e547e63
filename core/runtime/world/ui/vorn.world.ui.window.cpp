// The window control: a box with a header that holds a title and the close and collapse
// buttons, moved by dragging the header, resized by the corner grip and collapsed to its
// header. What the user asks for is reported as "change" numbers: 0 close, 2 collapsed,
// 3 expanded, 4 moved.

#include <cmath>

#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr const char* kHeaderHeight = "header_height";
constexpr const char* kClosable = "closable";
constexpr const char* kCollapsible = "collapsible";
constexpr const char* kMovable = "movable";
constexpr const char* kRestoreSize = "restore_size";
constexpr const char* kHeaderFace = "header_face";
constexpr const char* kResizing = "resizing";
constexpr const char* kOverClose = "over_close";
constexpr const char* kOverCollapse = "over_collapse";
constexpr const char* kOverResize = "over_resize";
constexpr const char* kOverHeader = "over_header";

// The parts of a window with bounds (x, y, w, h) at scale s.
struct Parts {
  glm::vec4 header, close, collapse, resize;
  f32 bs, e;
  i32 buttons;
};
Parts parts_of(const Row& row, glm::vec4 b, f32 s) {
  Parts p;
  const f32 hh = (f32)read_number(row, kHeaderHeight, 40.0) * s;
  const bool closable = read_bool(row, kClosable, true), collapsible = read_bool(row, kCollapsible, true);
  p.header = glm::vec4(b.x, b.y, b.z, hh);
  p.bs = 0.65f * hh;
  p.e = hh - 2.0f * s;
  p.close = closable ? glm::vec4(b.x + 4.0f * s, b.y + s, p.bs, p.e) : glm::vec4(0.0f);
  const f32 cx = closable ? b.x + 4.0f * s + p.bs + 2.0f * s : b.x + 4.0f * s;
  p.collapse = collapsible ? glm::vec4(cx, b.y + s, p.bs, p.e) : glm::vec4(0.0f);
  p.resize = glm::vec4(b.x + b.z - 24.0f * s, b.y + b.w - 24.0f * s, 24.0f * s, 24.0f * s);
  p.buttons = (closable ? 1 : 0) + (collapsible ? 1 : 0);
  return p;
}

bool hit(glm::vec4 r, glm::vec2 q) { return r.z > 0.0f && r.w > 0.0f && q.x >= r.x && q.x <= r.x + r.z && q.y >= r.y && q.y <= r.y + r.w; }

}  // namespace

void ui_control_window_render(UIData& ui, ControlData& d) {
  const Row row = data_row(d), style = style_view(ui, d), over = override_view(d);
  const f32 s = d.draw_scale;
  const glm::vec4 b = d.render_bounds;
  const Parts p = parts_of(row, b, s);
  const std::string title = control_shown_text(d.control);
  const f32 z3 = draw_depth_of(d.control, 3);
  draw::PathStyle line;
  auto grey = [](bool lit) {
    const f32 g = lit ? 0.6f : 0.219f;
    return glm::vec4(g, g, g, 1.0f);
  };
  if (read_bool(row, kClosable, true)) {
    const f32 c = 0.25f * p.e, cx = p.close.x + p.bs / 2.0f, cy = p.close.y + p.e / 2.0f;
    line.color = grey(read_bool(row, kOverClose, false));
    line.thickness = 3.0f * s;
    draw_line(d.control, cx - c / 2, cy - c / 2, cx + c / 2, cy + c / 2, z3, line);
    draw_line(d.control, cx - c / 2, cy + c / 2, cx + c / 2, cy - c / 2, z3, line);
  }
  const bool collapsed = read_bool(row, "collapsed", false);
  if (read_bool(row, kCollapsible, true)) {
    const f32 r = 0.2f * p.e, cx = p.collapse.x + p.bs / 2.0f, cy = b.y + s + p.e / 2.0f;
    line.color = grey(read_bool(row, kOverCollapse, false));
    line.thickness = 2.0f * s;
    draw_ring(d.control, glm::vec3(cx, cy, z3), glm::vec2(r), 0.0f, 360.0f, std::max(1, (i32)std::floor(2.0f * r)), line);
    const f32 qw = (collapsed ? 0.1f : 0.2f) * p.e, qh = (collapsed ? 0.2f : 0.1f) * p.e;
    draw_quad(d.control, cx - qw / 2, cy - qh / 2, z3, qw, qh, 0.0f, line.color);
  }
  if (read_bool(row, "resizable", true) && !collapsed) {
    const f32 X = b.x + b.z, Y = b.y + b.w;
    const f32 z = draw_depth_of(d.control, 0) + (f32)control_get_nodes(d.control) * ui.depth_scale;
    line.color = grey(read_bool(row, kOverResize, false));
    line.thickness = 2.0f * s;
    draw_line(d.control, X - 8 * s, Y - 4 * s, X - 4 * s, Y - 4 * s, z, line);
    draw_line(d.control, X - 4 * s, Y - 8 * s, X - 4 * s, Y - 4 * s, z, line);
  }
  draw_style_box(ui, d, b, sub_view(style, "base"), sub_view(over, "base"), 0, read_id(row, "face", id("none")));
  draw_style_box(ui, d, p.header, sub_view(style, "header"), sub_view(over, "header"), 0, read_id(row, kHeaderFace, id("none")));
  const glm::vec4 pad = read_vec4(row, kFieldTextPadding, glm::vec4(8.0f, 0.0f, 8.0f, 0.0f)) * s;
  const glm::vec4 rect(b.x + (f32)p.buttons * p.bs + pad.x, b.y + pad.y, b.z - pad.x - pad.z, p.header.w - pad.y - pad.w);
  const u32 own = (u32)read_number(row, kFieldTextObject, 0.0);
  const ControlTextLook look = control_text_look(row);
  u32 t = draw_control_text(d.control, rect, draw_depth_of(d.control, 1), title.c_str(), false, 0, false, &look);
  if (t != own) transient_write(row, [&] { write_number(row, kFieldTextObject, (f64)t); });
}

void ui_control_window_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  const Row row = data_row(d);
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.control != d.control) continue;
    if (e.type == id("press")) {
      const EventPointer& pt = payload_of<EventPointer>(e);
      if (row.valid) {
        if (!read_bool(row, "collapsed", false) && read_bool(row, kOverResize, false)) {
          transient_write(row, [&] {
            write_bool(row, kResizing, true);
            write_vec2(row, "drag", glm::vec2(pt.x, pt.y));
          });
          capture(d.control);
        } else if (!read_bool(row, kOverClose, false) && !read_bool(row, kOverCollapse, false) &&
                   read_bool(row, kOverHeader, false) && read_bool(row, kMovable, true)) {
          transient_write(row, [&] {
            write_bool(row, "dragging", true);
            write_vec2(row, "drag", glm::vec2(pt.x, pt.y));
          });
          capture(d.control);
          queue_change_number(ui, d.control, 4);
        }
      }
      if (!row.valid || read_bool(row, "bring_to_front", true)) bring_to_front(d.control);
    } else if (e.type == id("release")) {
      if (!row.valid) continue;
      if (read_bool(row, "dragging", false) || read_bool(row, kResizing, false)) {
        transient_write(row, [&] {
          write_bool(row, "dragging", false);
          write_bool(row, kResizing, false);
        });
        uncapture(d.control);
        mark_changed(ui, true);
      } else if (read_bool(row, kOverClose, false)) {
        window_close(d.control);
      } else if (read_bool(row, kOverCollapse, false)) {
        window_toggle_collapsed(ui, d);
      }
    } else if (e.type == id("move")) {
      const EventMotion& m = payload_of<EventMotion>(e);
      const glm::vec2 q(m.x, m.y);
      const f32 s = absolute_scale_of(d.control);
      const glm::vec4 b = d.bounds_abs;
      const Parts p = parts_of(row, b, s);
      transient_write(row, [&] {
        write_bool(row, kOverHeader, hit(p.header, q));
        write_bool(row, kOverClose, read_bool(row, kClosable, true) && hit(p.close, q));
        write_bool(row, kOverResize, read_bool(row, "resizable", true) && hit(p.resize, q));
        write_bool(row, kOverCollapse, read_bool(row, kCollapsible, true) && hit(p.collapse, q));
      });
      const glm::vec2 last = read_vec2(row, "drag", q);
      const glm::vec2 dd = q - last;
      if (read_bool(row, "dragging", false)) {
        transient_write(row, [&] { write_vec2(row, "drag", q); });
        if (ui.layout_mode != 1 || d.behave == kUnset || d.contain == kUnset) {
          control_set_pos_abs(d.control, glm::vec2(std::floor(b.x + dd.x), std::floor(b.y + dd.y)));
        } else {
          Control parent = control_get_parent(d.control);
          const f32 ps = parent ? control_get_scale_resolved(parent) : ui.scale;
          if (ps != 0.0f) {
            glm::vec4 mg = control_get_margin(d.control);
            control_set_margin(d.control, glm::vec4(mg.x + dd.x / ps, mg.y + dd.y / ps, mg.z, mg.w));
          }
        }
        queue_change_number(ui, d.control, 4);
      } else if (read_bool(row, kResizing, false)) {
        transient_write(row, [&] { write_vec2(row, "drag", q); });
        // Never below one unit on an axis the window sizes itself.
        glm::vec2 size(std::fmax(std::floor(dd.x + b.z), s), std::fmax(std::floor(dd.y + b.w), s));
        if (fit_width(d.contain, d.layout_flags)) size.x = 0.0f;
        if (fit_height(d.contain, d.layout_flags)) size.y = 0.0f;
        control_set_size(d.control, size / s);
      }
      mark_changed(ui, true);
    } else if (e.type == id("exit")) {
      transient_write(row, [&] {
        write_bool(row, kOverHeader, false);
        write_bool(row, kOverClose, false);
        write_bool(row, kOverResize, false);
        write_bool(row, kOverCollapse, false);
      });
    }
  }
}

void window_set_collapsed(Control c, bool collapse) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (!d || !ui) return;
  const Row row = data_row(*d);
  // The state the window already has changes nothing: collapsing twice would keep the
  // header's size as the size to restore.
  if (row.valid && read_bool(row, "collapsed", false) == collapse) return;
  const f32 u = absolute_scale_of(c);
  const glm::vec4 a = d->bounds_abs;
  glm::vec2 size;
  if (collapse) {
    // An axis the layout fits restores to 0, fitted again; without the layout every axis keeps
    // its size (a fit flag then fits nothing).
    const bool laid_out = ui->layout_mode != 0;
    const glm::vec2 restore(laid_out && fit_width(d->contain, d->layout_flags) ? 0.0f : a.z / u,
                            laid_out && fit_height(d->contain, d->layout_flags) ? 0.0f : a.w / u);
    transient_write(row, [&] {
      write_vec2(row, kRestoreSize, restore);
      write_bool(row, "collapsed", true);
    });
    size = glm::vec2(std::trunc(a.z / u), std::trunc((f32)read_number(row, kHeaderHeight, 40.0)));
    d->collapse[0] += 1;
    d->collapse[1] += 1;
  } else {
    const glm::vec2 restore = read_vec2(row, kRestoreSize, glm::vec2(0.0f));
    transient_write(row, [&] { write_bool(row, "collapsed", false); });
    size = glm::vec2(std::trunc(restore.x), std::trunc(restore.y));
    d->collapse[0] -= 1;
    d->collapse[1] -= 1;
  }
  control_set_size(c, size);
  mark_changed(*ui, true);
  queue_change_number(*ui, c, row.valid && read_bool(row, "collapsed", false) ? 2 : 3);
}

void window_toggle_collapsed(UIData&, ControlData& d) {
  const Row row = data_row(d);
  window_set_collapsed(d.control, !(row.valid && read_bool(row, "collapsed", false)));
}

void window_close(Control c) {
  UIData* ui = valid_control(c) ? control_context(c) : nullptr;
  if (ui) queue_change_number(*ui, c, 0);
}

}  // namespace vorn::world::ui
