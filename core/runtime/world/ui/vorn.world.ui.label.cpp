// The label control: one text (its own or a localised one), optionally sized to fit it and
// optionally scrolling sideways as a marquee (wait, scroll to the end, pause, start again).
// Measuring lays the text out in the label's own text object without drawing it.

#include <cmath>

#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr const char* kUniqueMaterial = "unique_material";
constexpr const char* kTextFace = "text_face";
constexpr const char* kPasses = "auto_size_passes";
constexpr const char* kScrollOffset = "scroll_offset";
constexpr const char* kScrollTimer = "scroll_timer";
constexpr const char* kOverflowMode = "overflow";

bool auto_sized(const Row& row) {
  const ID32 a = read_id(row, kFieldAutoSize, 0);
  return a == id("width") || a == id("height") || a == id("both");
}

render::Text own_text(const ControlData& d) {
  return d.own_text_object && render::text::valid(d.own_text_object) ? d.own_text_object : 0;
}

render::TextAlign align_of(ID32 a, bool vertical) {
  if (a == id("center") || a == id("centre")) return render::TextAlign::center;
  if (vertical) return a == id("bottom") ? render::TextAlign::bottom : render::TextAlign::top;
  return a == id("right") ? render::TextAlign::right : render::TextAlign::left;
}

}  // namespace

ControlTextLook control_text_look(const Row& row) {
  ControlTextLook look;
  look.align = (u32)align_of(read_id(row, "align", 0), false);
  look.align_vertical = (u32)align_of(read_id(row, kFieldAlignVertical, 0), true);
  const f64 v = read_number(row, "max_visible", -1.0);
  look.max_visible = std::isfinite(v) && v >= 0.0 ? (i32)std::fmin(v, 2147483647.0) : -1;
  return look;
}

void label_scroll_step(LabelScroll& st, f32 overflow, f32 speed, f32 dt, f32 wait, f32 pause) {
  if (!(speed > 0.0f) || !std::isfinite(dt)) return;
  if (st.timer == 0.0f) {
    st.offset += speed * dt;
    if (std::fabs(st.offset) >= overflow) {
      st.timer = -pause;
      st.offset = overflow;
    }
  } else if (st.timer > 0.0f) {
    st.timer -= dt;
    if (st.timer <= 0.0f) st.timer = 0.0f, st.offset = 0.0f;
  } else {
    st.timer += dt;
    if (st.timer >= 0.0f) st.timer = wait, st.offset = 0.0f;
  }
}

glm::vec2 label_wanted_size(ID32 mode, glm::vec2 measured, glm::vec2 unscaled) {
  if (mode == id("width")) return glm::vec2(measured.x, unscaled.y);
  if (mode == id("height")) return glm::vec2(unscaled.x, measured.y);
  if (mode == id("both")) return measured;
  return unscaled;
}

glm::vec4 label_measure(ControlData& d, const std::string& text, glm::vec4 box) {
  render::Text t = own_text(d);
  if (!t) return glm::vec4(0.0f);
  render::text::set_bounds(t, box);
  render::text::set_text_buffer(t, text.data(), (i32)text.size());
  render::text::commit(t);
  return render::text::get_extents(t, 0, -1);
}

void label_auto_size(ControlData& d) {
  UIData* ui = control_context(d.control);
  const Row row = data_row(d);
  const i32 n = (i32)read_number(row, kPasses, 0.0);
  if (!ui || !row.valid || n <= 0 || !auto_sized(row)) return;
  const ID32 mode = read_id(row, kFieldAutoSize, 0);
  f32 s = control_get_scale_resolved(d.control);
  if (s == 0.0f || !std::isfinite(s)) s = 1.0f;
  const glm::vec2 u(d.bounds_abs.z / s, d.bounds_abs.w / s);
  render::Text t = own_text(d);
  if (t) {
    const render::TextAlign h = align_of(read_id(row, "align", 0), false), v = align_of(read_id(row, kFieldAlignVertical, 0), true);
    if (mode == id("width")) render::text::set_align(t, render::TextAlign::left, v);
    if (mode == id("height")) render::text::set_align(t, h, render::TextAlign::bottom);
    glm::vec4 box(0.0f, 0.0f, mode == id("height") ? u.x : 0.0f, mode == id("width") ? u.y : 0.0f);
    const glm::vec4 e = label_measure(d, control_shown_text(d.control), box);
    render::text::set_align(t, h, v);
    const glm::vec2 want = label_wanted_size(mode, glm::vec2(e.z, e.w), u);
    // Set through the bounds, which keep fractions (a size setter would truncate 37.5 to 37).
    if (want != u) {
      const glm::vec4 b = control_get_bounds(d.control);
      control_set_bounds(d.control, glm::vec4(b.x, b.y, want.x, want.y));
    }
  }
  ui->commit_pending += 1;
  ui->layout_pending += 1;
  transient_write(row, [&] { write_number(row, kPasses, n >= 2 ? (f64)(n - 1) : 0.0); });
}

void ui_control_label_render(UIData& ui, ControlData& d) {
  const Row row = data_row(d);
  f32 G = (f32)read_number(row, kScrollOffset, 0.0), T = (f32)read_number(row, kScrollTimer, 0.0);
  label_auto_size(d);
  const Row style = style_view(ui, d), over = override_view(d);
  render::Text t = own_text(d);
  // Once per text object: its geometry gets a material of its own.
  if (t && read_bool(row, kUniqueMaterial, false) && !render::text::get_own_material(t)) render::text::set_own_material(t, true);
  ControlTextLook look = control_text_look(row);
  look.whole_records = true;
  // An animated reveal owns the count of glyphs shown.
  if (t && render::text::get_max_visible_rate(t) > 0.0f) look.max_visible = render::text::get_max_visible(t);
  look.face = read_id(row, kTextFace, 0);
  if (!look.face) look.face = id("none");
  const std::string shown = control_shown_text(d.control);
  const f32 s = d.draw_scale;
  const glm::vec4 R = d.render_bounds;
  const ID32 mode = style_id32(over, style, "scroll.mode", 0);
  bool scrolling = false;
  if (row.valid && (mode == id("always") || mode == id(kOverflowMode))) {
    const f32 speed = (f32)style_number(over, style, "scroll.speed", 16.0);
    const f32 wait = (f32)style_number(over, style, "scroll.wait", 2.0);
    const f32 pause = (f32)style_number(over, style, "scroll.pause", 2.0);
    const glm::vec4 e = t ? render::text::get_extents(t, 0, -1) : glm::vec4(0.0f);
    // The text's width past the label's: the laid-out position follows the alignment and the
    // offset of the frame before, so it must not count.
    const f32 O = e.z * s - R.z;
    scrolling = mode == id("always") || O > 0.0f;
    if (scrolling) {
      LabelScroll st{G, T};
      label_scroll_step(st, O, std::fabs(speed * s), (f32)frame::delta(), wait, pause);
      G = st.offset;
      T = st.timer;
    }
  }
  if (scrolling) look.align = (u32)render::TextAlign::left;
  const u32 drawn = draw_control_text(d.control, glm::vec4(R.x - G, R.y, R.z, R.w), draw_depth_of(d.control, 0), shown.c_str(),
                                      false, t, false, &look);
  transient_write(row, [&] {
    if (drawn) write_number(row, kFieldTextObject, (f64)drawn);
    write_number(row, kScrollOffset, G);
    write_number(row, kScrollTimer, T);
  });
}

void ui_control_label_init(UIData&, ControlData& d) {
  control_set_bounds(d.control, glm::vec4(0.0f, 0.0f, 96.0f, 32.0f));
  control_set_allow_input(d.control, false);
  make_own_text(d);
  make_label_text_store(d);
  const Row row = data_row(d);
  if (auto_sized(row)) transient_write(row, [&] { write_number(row, kPasses, (f64)((i32)read_number(row, kPasses, 0.0) + 2)); });
  // The first auto-size run, measured without drawing: a draw here would fall outside the
  // control walk (unclipped for one frame) and advance the marquee an extra step.
  label_auto_size(d);
}

void ui_control_label_prerender(UIData&, ControlData& d) { label_auto_size(d); }

void ui_control_label_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.type != id("language") || (e.control != 0 && e.control != d.control)) continue;
    const Row row = data_row(d);
    Row loc = sub_view(row, "localization");
    if (!loc.valid || !read_id(loc, "key", 0)) continue;
    const f64 w = style_number(override_view(d), style_view(ui, d), "scroll.wait", 2.0);
    transient_write(row, [&] {
      write_number(row, kScrollOffset, 0.0);
      write_number(row, kScrollTimer, w);
      write_number(row, kPasses, (f64)((i32)read_number(row, kPasses, 0.0) + 2));
    });
  }
}

void label_auto_size_control(Control c) {
  ControlData* d = control_record(c);
  if (!d || d->type != kLabelType) return;
  const Row row = data_row(*d);
  // A request runs one pass now, also after the passes of init or a language change ran out.
  if (row.valid && (i32)read_number(row, kPasses, 0.0) <= 0) transient_write(row, [&] { write_number(row, kPasses, 1.0); });
  label_auto_size(*d);
}

glm::vec4 label_get_text_extents(Control c, i32 first, i32 last) {
  ControlData* d = control_record(c);
  render::Text t = d ? own_text(*d) : 0;
  if (!t) return glm::vec4(0.0f);
  // Measured from the current text, laid out without drawing: a measure outside the walk
  // would draw unclipped and advance the marquee a second time.
  label_measure(*d, control_shown_text(c), render::text::get_bounds(t));
  return render::text::get_extents(t, first, last < first ? 0 : last - first + 1);
}

}  // namespace vorn::world::ui
