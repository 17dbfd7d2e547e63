// The UI's debug views, on while the context's debug mode is set and the UI debug setting
// ("vorn.ui.debug") is on: each walked control's outline, render outline and id, and the
// overlay beside the pointer that lists the context's handles and the controls under it.

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

// SDL's left shift key code.
constexpr i32 kLeftShift = 0x400000E1;

const char* text_or(ID32 id, const char* fallback) {
  const char* t = id && strings::initialized() ? strings::find(id, nullptr) : nullptr;
  return t ? t : fallback;
}

u32 lato() { return assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0u; }

void handle_line(std::string& out, const char* label, Control c) {
  out += label;
  out += ": [";
  if (valid_control(c))
    out += std::string(text_or(control_get_name(c), "")) + " (" + std::to_string(c) + ")";
  else
    out += "none";
  out += "](color=#fff)\n";
}

}  // namespace

bool debug_views_on(const UIData& ui) {
  return ui.debug_mode && (!settings::initialized() || settings::get_bool(kDebugSetting, true));
}

void sort_by_depth(vn::Array<Control>& list) {
  auto depth = [](Control c) {
    const ControlData* d = control_record(c);
    return d ? (f32)d->depth + d->depth_offset : 0.0f;
  };
  std::sort(list.items, list.items + list.count, [&](Control a, Control b) { return depth(a) < depth(b); });
}

void debug_overlay_text(const UIData& ui, bool every_control, std::string& out) {
  out += "handle: [" + std::to_string(ui.ui) + "](color=#fff)\n";
  out += "nodes: [" + std::to_string(ui.node_count) + "](color=#fff)\n";
  handle_line(out, "focused", ui.focused);
  handle_line(out, "marked", ui.marked);
  handle_line(out, "captured", ui.captured);
  vn::Array<Control> under(ui.allocator);
  if (every_control) {
    collect_at_point(ui.roots, ui.pointer.x, ui.pointer.y, under);
    sort_by_depth(under);
  } else {
    vn::array::append(under, ui.inside);
  }
  out += "input inside: " + std::to_string(under.count) + "\n";
  char line[256];
  for (Control c : under) {
    const ControlData* d = valid_control(c) ? control_record(c) : nullptr;
    if (!d || (!every_control && !control_can_see_area(c, d->bounds_abs))) continue;
    out += std::string("   - [") + text_or(control_get_name(c), "") + "](color=#fff size=14) (" + std::to_string(c) + ") ";
    if (const char* type = text_or(d->type, nullptr)) out += std::string("[") + type + "](color=#fff size=14)";
    const glm::vec4 rel = control_get_bounds(c), abs = control_get_bounds_abs(c), m = d->margin;
    snprintf(line, sizeof line, " / (%d %d) %d %d [%d %d](color=#fff size=14) @ %.2f / margin %d %d %d %d\n", (i32)rel.x,
             (i32)rel.y, (i32)abs.x, (i32)abs.y, (i32)abs.z, (i32)abs.w, (f64)d->depth, (i32)m.x, (i32)m.y, (i32)m.z,
             (i32)m.w);
    out += line;
    snprintf(line, sizeof line, "     - input allowed [%s](color=#fff) enabled [%s](color=#fff)\n",
             d->allow_input ? "true" : "false", d->disabled ? "false" : "true");
    out += line;
    out += "     - contain( ";
    flags_text(d->contain, true, out);
    out += ")  - behave( ";
    flags_text(d->behave, false, out);
    out += ")\n";
  }
}

void render_debug_overlay(UIData& ui) {
  UIRender& r = render_state(ui);
  if (!r.draw || !debug_views_on(ui)) return;
  std::string text;
  debug_overlay_text(ui, input::key_state_down(kLeftShift), text);
  const f32 z = (f32)ui.node_count + ui.pos.z;
  draw::TextStyle style;
  style.font = lato();
  style.size = 12.0f;
  style.color = glm::vec4(1.0f, 1.0f, 1.0f, 0.6f);
  style.markup = 1;
  const u32 t = draw::text_styled(r.draw, glm::vec4(0.0f, 0.0f, 4096.0f, 4096.0f), z + 2.0f, text.c_str(), style, 0);
  if (!t) return;
  const glm::vec4 extent = render::text::get_extents(t, 0, -1);
  // Beside the pointer, turned to its other side where the window's edge is near.
  i32 wn = 0, hn = 0;
  runtime::game::bind::window_size(&wn, &hn);
  const f32 mx = (f32)input::mouse_x(), my = (f32)input::mouse_y();
  const glm::vec2 canvas = mouse_to_canvas(ui.entity, mx, (f32)hn - my);
  const i32 cx = (i32)canvas.x, cy = (i32)canvas.y, tw = (i32)(extent.z + 16.0f), th = (i32)(extent.w + 16.0f);
  const i32 dx = mx + (f32)tw > (f32)wn ? tw : 0, dy = (my < (f32)th && (f32)th < (f32)hn - my) ? th : 0;
  render::text::set_bounds(t, glm::vec4((f32)(cx - dx + 8), (f32)(cy - dy) + (f32)hn - ui.size.y, (f32)tw, (f32)th));
  render::text::commit(t);
  draw::quad_detailed(r.draw, (f32)(cx - dx), (f32)(cy - dy), z + 1.0f, (f32)tw, (f32)th, 0.0f, glm::vec4(4.0f), glm::vec4(4.0f),
                      glm::vec4(0.1f, 0.1f, 0.1f, 1.0f), nullptr, nullptr);
}

void render_debug_outline(UIData& ui, ControlData& c) {
  const f32 z = ui.depth_scale * (f32)(c.depth + c.nodes) + c.depth_offset;
  const glm::vec4 b = c.bounds_abs, rb = c.render_bounds;
  draw::PathStyle line;
  line.thickness = 1.0f;
  line.color = glm::vec4(1.0f, 0.2f, 0.1f, 1.0f);
  draw_rect(c.control, b.x + 0.5f, b.y + 0.5f, z, b.z - 1.0f, b.w - 1.0f, 0.0f, line);
  if (rb != b) {
    line.color = glm::vec4(0.1f, 0.6f, 1.0f, 1.0f);
    draw_rect(c.control, rb.x + 0.5f, rb.y + 0.5f, z, rb.z - 1.0f, rb.w - 1.0f, 0.0f, line);
    draw_line(c.control, rb.x, rb.y, b.x, b.y, z, line);
  }
  draw::TextStyle style;
  style.font = lato();
  style.size = 10.0f;
  style.color = glm::vec4(1.0f, 0.2f, 0.1f, 0.6f);
  if (style.font) draw_text(c.control, glm::vec4(rb.x, rb.y, rb.z - 1.0f, rb.w - 1.0f), z, text_or(c.id, "."), style, 0, false);
}

}  // namespace vorn::world::ui
