// Styles: views of style records and of a control's "override" object, field reads that
// prefer a set override, palette colours through the control's palette chain, state
// selection, the styled box (shadow, fill, border), and the progress bar and slider drawn as
// two styled boxes.

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.ui.h"
#include "core/runtime/world/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr glm::vec4 kFillDefault{0.125f, 0.125f, 0.133f, 1.0f};
constexpr glm::vec4 kBorderDefault{0.2f, 0.2f, 0.214f, 1.0f};

f32 nan_to_zero(f32 v) { return std::isnan(v) ? 0.0f : v; }
glm::vec4 nan_to_zero(glm::vec4 v) { return {nan_to_zero(v.x), nan_to_zero(v.y), nan_to_zero(v.z), nan_to_zero(v.w)}; }

// The row and leaf name a dotted path names in a view; false when an object on the way or the
// leaf field is missing.
bool resolve(const Row& view, const char* path, Row& row, std::string& leaf) {
  row = view;
  const char* at = path;
  for (const char* dot; (dot = strchr(at, '.')); at = dot + 1) {
    row = object_view(read_object(row, std::string(at, (size_t)(dot - at)).c_str()));
    if (!row.valid) return false;
  }
  leaf = at;
  return has_field(row, leaf.c_str());
}

bool set_in(const Row& view, const char* path, Row& row, std::string& leaf) {
  if (!view.valid || !resolve(view, path, row, leaf)) return false;
  return blocks::field_get_modified(row.block, row.instance, field_of(row, leaf.c_str())) != blocks::BlockFieldModified::none;
}

// The row a field is read from: a set override, else the style, else none.
bool source_of(const Row& over, const Row& style, const char* path, Row& row, std::string& leaf) {
  if (set_in(over, path, row, leaf)) return true;
  return style.valid && resolve(style, path, row, leaf);
}

}  // namespace

Row object_view(blocks::BlockStruct object) {
  if (!object || !blocks::initialized() || !blocks::valid_block(object) || blocks::instance_count(object) < 1) return {};
  blocks::BlockInstance x = blocks::get_instance_at(object, 0);
  return Row{object, x, blocks::valid_instance(object, x)};
}

Row sub_view(const Row& view, const char* name) { return object_view(read_object(view, name)); }

Row override_view(const ControlData& c) { return sub_view(data_row(c), "override"); }

f64 style_number(const Row& over, const Row& style, const char* path, f64 fallback) {
  Row r;
  std::string leaf;
  return source_of(over, style, path, r, leaf) ? read_number(r, leaf.c_str(), fallback) : fallback;
}
glm::vec2 style_float2(const Row& over, const Row& style, const char* path, glm::vec2 fallback) {
  Row r;
  std::string leaf;
  return source_of(over, style, path, r, leaf) ? read_vec2(r, leaf.c_str(), fallback) : fallback;
}
glm::vec4 style_float4(const Row& over, const Row& style, const char* path, glm::vec4 fallback) {
  Row r;
  std::string leaf;
  return source_of(over, style, path, r, leaf) ? read_vec4(r, leaf.c_str(), fallback) : fallback;
}
ID32 style_id32(const Row& over, const Row& style, const char* path, ID32 fallback) {
  Row r;
  std::string leaf;
  return source_of(over, style, path, r, leaf) ? read_id(r, leaf.c_str(), fallback) : fallback;
}

void set_ui_palette(Entity e, ID32 palette) {
  if (UIData* ui = find(e)) ui->palette = palette;
}
ID32 get_ui_palette(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->palette : 0;
}

ID32 control_palette(const UIData& ui, const ControlData& c) {
  u32 guard = 0;
  for (const ControlData* d = &c; d && guard <= layout::kMaxDepth; d = control_record(d->parent), ++guard)
    if (d->palette) return d->palette;
  if (ui.palette) return ui.palette;
  if (UIRegistry* r = registry(); r && r->default_palette) return r->default_palette;
  return palette::initialized() ? palette::get_default() : 0;
}

bool palette_color(const UIData& ui, const ControlData& c, ID32 color_id, glm::vec4& out) {
  if (!color_id || !palette::initialized()) return false;
  return palette::get_color(control_palette(ui, c), color_id, &out);
}

glm::vec4 style_color(const UIData& ui, const ControlData& c, const Row& over, const Row& style, const char* name,
                      glm::vec4 fallback, ID32 palette_fallback) {
  const std::string id_name = std::string(name) + "_id", opacity_name = std::string(name) + "_opacity";
  glm::vec4 out = fallback;
  Row r;
  std::string leaf;
  glm::vec4 p;
  if (set_in(over, name, r, leaf)) {
    out = read_vec4(r, leaf.c_str(), fallback);
  } else if (over.valid && palette_color(ui, c, read_id(over, id_name.c_str(), 0), p)) {
    out = p;
  } else if (palette_fallback != core::id32("none") && palette_color(ui, c, palette_fallback, p)) {
    out = p;
  } else if (style.valid && palette_color(ui, c, read_id(style, id_name.c_str(), 0), p)) {
    out = p;
  } else if (style.valid && has_field(style, name)) {
    out = read_vec4(style, name, fallback);
  }
  f32 opacity = nan_to_zero((f32)style_number(over, style, opacity_name.c_str(), 1.0));
  if (opacity != 1.0f) out.a *= opacity;
  return out;
}

bool style_state_usable(ID32 state, const Row& over, const Row& style) {
  if (over.valid && has_field(over, kFieldStatesInUse) && !read_bool(over, kFieldStatesInUse, true)) return false;
  if (style.valid && has_field(style, kFieldStatesInUse) && !read_bool(style, kFieldStatesInUse, true)) return false;
  const char* name = strings::initialized() ? strings::find(state, nullptr) : nullptr;
  if (!name) return true;
  Row os = sub_view(over, name), ss = sub_view(style, name);
  if (os.valid && has_field(os, "used") && !read_bool(os, "used", true)) return false;
  if (ss.valid && has_field(ss, "used")) return read_bool(ss, "used", true);
  return true;
}

ID32 style_state(const ControlData& c, const Row& over, const Row& style) {
  const ID32 disabled = core::id32("disabled"), press = core::id32("press"), hover = core::id32("hover");
  if (c.disabled && style_state_usable(disabled, over, style)) return disabled;
  if (c.input_pressed && style_state_usable(press, over, style)) return press;
  if (c.input_inside && style_state_usable(hover, over, style)) return hover;
  return core::id32("normal");
}

glm::vec4 clamp_radii(glm::vec4 radii, f32 w, f32 h) {
  const f32 most = std::fmax(0.0f, std::fmin(w, h) * 0.5f);
  radii = nan_to_zero(radii);
  for (i32 i = 0; i < 4; ++i) radii[i] = std::fmin(radii[i], most);
  return radii;
}

f32 gradient_phase(f64 time, f64 speed, f64 offset, bool clamp) {
  f64 phase = time * speed + offset;
  if (!std::isfinite(phase)) return 0.0f;
  if (!clamp) phase = phase - 2.0 * std::floor(phase / 2.0);
  return (f32)phase;
}

f32 bar_fraction(f64 value, f64 lo, f64 hi) {
  const f64 span = hi - lo;
  if (!(span > 0.0) || !std::isfinite(span) || !std::isfinite(value)) return 0.0f;
  f64 f = (value - lo) / span;
  return (f32)(f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f));
}

void draw_style_box(UIData& ui, ControlData& c, glm::vec4 rect, const Row& style, const Row& over, i32 layer,
                    ID32 palette_fallback) {
  const ID32 state = style_state(c, over, style);
  const char* name = strings::initialized() ? strings::find(state, nullptr) : "normal";
  const Row os = sub_view(over, name ? name : "normal"), ss = sub_view(style, name ? name : "normal");
  const f32 s = c.scale;
  const glm::vec4 fill = style_color(ui, c, os, ss, "color", kFillDefault, palette_fallback);
  const glm::vec4 border_color = style_color(ui, c, os, ss, "border_color", kBorderDefault, core::id32("none"));
  const glm::vec4 shadow = style_color(ui, c, os, ss, "shadow_color", glm::vec4(0.0f), core::id32("none"));
  const f32 border = nan_to_zero(s * (f32)style_number(os, ss, "border", 1.0));
  const glm::vec4 radii = clamp_radii(s * style_float4(over, style, "radius", glm::vec4(0.0f)), rect.z, rect.w);
  const glm::vec4 smooth = style_float4(over, style, "smoothness", glm::vec4(6.0f));
  const glm::vec2 offset = s * style_float2(over, style, "shadow_offset", glm::vec2(0.0f, 6.0f));
  f32 z = ui.depth_scale * (f32)c.depth + c.depth_offset + ui.depth_scale * (f32)std::abs(layer) / 10.0f;
  if (layer < 0) z += ui.depth_scale * (f32)c.nodes;
  const bool square = radii == glm::vec4(0.0f);
  if (shadow.a > 0.0f) {
    const f32 zs = z - 0.05f * ui.depth_scale;
    if (square)
      draw_quad(c.control, rect.x + offset.x, rect.y + offset.y, zs, rect.z, rect.w, 0.0f, shadow);
    else
      draw_quad_detailed(c.control, rect.x + offset.x, rect.y + offset.y, zs, rect.z, rect.w, 0.0f, radii, smooth, shadow);
  }
  if (fill.a > 0.0f) {
    if (square)
      draw_quad(c.control, rect.x, rect.y, z, rect.z, rect.w, 0.0f, fill);
    else
      draw_quad_detailed(c.control, rect.x, rect.y, z, rect.z, rect.w, 0.0f, radii, smooth, fill);
  }
  if (border > 0.0f) {
    draw::PathStyle line;
    line.color = border_color;
    line.thickness = border;
    const f32 zb = ui.depth_scale * (f32)c.depth + c.depth_offset + ui.depth_scale / 10.0f;
    const glm::vec4 in(rect.x + border / 2, rect.y + border / 2, rect.z - border, rect.w - border);
    const glm::vec4 r2 = glm::max(radii - glm::vec4(border / 2), glm::vec4(0.0f));
    if (square)
      draw_rect(c.control, in.x, in.y, zb, in.z, in.w, 0.0f, line);
    else
      draw_rect_detailed(c.control, in.x, in.y, zb, in.z, in.w, 0.0f, r2, smooth, line);
  }
}

BarBoxes bar_boxes(const ControlData& c, const Row& style, bool slider) {
  const Row over = override_view(c), row = data_row(c);
  const glm::vec4 b = c.render_bounds;
  const glm::vec2 base_scale = style_float2(over, style, "base_scale", glm::vec2(1.0f));
  const glm::vec2 fill_scale = style_float2(over, style, "fill_scale", glm::vec2(1.0f, 0.8f));
  BarBoxes out;
  const f32 bw = b.z * base_scale.x, bh = b.w * base_scale.y;
  out.base = glm::vec4(b.x + (b.z - bw) / 2, b.y + (b.w - bh) / 2, bw, bh);
  f32 f = slider ? bar_fraction(read_number(row, "value", 1.0), read_number(row, "min", 0.0), read_number(row, "max", 1.0))
                 : bar_fraction(read_number(row, "progress", 0.0), 0.0, 1.0);
  out.fraction = f;
  if (!(f > 0.0f)) return out;
  const f32 fh = bh * fill_scale.y, inset = bw * (1.0f - fill_scale.x);
  const f32 fw = std::fmax(fh, (bw - inset) * f);
  f32 x = out.base.x + inset / 2;
  if (slider && read_bool(row, "invert", false)) x = out.base.x + bw - inset / 2 - fw;
  out.fill = glm::vec4(x, out.base.y + (bh - fh) / 2, fw, fh);
  out.has_fill = true;
  return out;
}

}  // namespace vorn::world::ui
