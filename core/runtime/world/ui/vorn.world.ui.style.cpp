// Styles: views of style records and of a control's "override" object, field reads that
// prefer a set override, palette colours through the control's palette chain, state
// selection, the styled box (shadow, fill, border), the style of a control from its own id or
// its context's theme, and the renders of the panel, button base, check, progress bar and
// slider.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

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
  if (!object || !blocks::initialized()) return {};
  // The first row, 0 for a dead block or one without rows.
  const blocks::BlockInstance x = blocks::get_instance_at(object, 0);
  return x ? Row{object, x, true} : Row{};
}

Row sub_view(const Row& view, const char* name) { return object_view(read_object(view, name)); }

Row override_view(const ControlData& c) { return sub_view(data_row(c), "override"); }

Row text_record(const Row& view) {
  const Row text = sub_view(view, "text");
  Row r;
  std::string leaf;
  return set_in(text, "text", r, leaf) ? sub_view(text, "text") : text;
}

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
  if (const ID32 own = read_id(asset_row(kThemeAssetType, ui.theme), "palette", 0)) return own;
  if (UIRegistry* r = registry(); r && r->default_palette) return r->default_palette;
  return palette::initialized() ? palette::get_default() : 0;
}

bool palette_color(const UIData& ui, const ControlData& c, ID32 color_id, glm::vec4& out) {
  if (!color_id || !palette::initialized()) return false;
  return palette::get_color(control_palette(ui, c), color_id, &out);
}

glm::vec4 style_color(const UIData& ui, const ControlData& c, const Row& over, const Row& style, const char* name,
                      glm::vec4 fallback, ID32 palette_fallback) {
  // The "<name>_id" and "<name>_opacity" fields, named on the stack unless a name is long.
  char id_buffer[64], opacity_buffer[64];
  std::string id_long, opacity_long;
  const char* id_name = id_buffer;
  const char* opacity_name = opacity_buffer;
  const size_t n = strlen(name);
  if (n + sizeof "_opacity" <= sizeof opacity_buffer) {
    memcpy(id_buffer, name, n);
    memcpy(id_buffer + n, "_id", sizeof "_id");
    memcpy(opacity_buffer, name, n);
    memcpy(opacity_buffer + n, "_opacity", sizeof "_opacity");
  } else {
    id_long = std::string(name) + "_id";
    opacity_long = std::string(name) + "_opacity";
    id_name = id_long.c_str();
    opacity_name = opacity_long.c_str();
  }
  glm::vec4 out = fallback;
  Row r;
  std::string leaf;
  glm::vec4 p;
  if (set_in(over, name, r, leaf)) {
    out = read_vec4(r, leaf.c_str(), fallback);
  } else if (over.valid && palette_color(ui, c, read_id(over, id_name, 0), p)) {
    out = p;
  } else if (palette_fallback != core::id32("none") && palette_color(ui, c, palette_fallback, p)) {
    out = p;
  } else if (style.valid && palette_color(ui, c, read_id(style, id_name, 0), p)) {
    out = p;
  } else if (style.valid && has_field(style, name)) {
    out = read_vec4(style, name, fallback);
  }
  f32 opacity = nan_to_zero((f32)style_number(over, style, opacity_name, 1.0));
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

i32 control_text_state(const ControlData& c, const Row& over, const Row& style, bool placeholder) {
  if (c.disabled && style_state_usable(core::id32("disabled"), over, style)) return render::kColorDisabled;
  if (placeholder) return render::kColorPlaceholder;
  if (c.input_inside && style_state_usable(core::id32("hover"), over, style)) return render::kColorHover;
  return -1;
}

u32 draw_control_text(Control control, glm::vec4 rect, f32 z, const char* text, bool placeholder, u32 existing, bool cache,
                      const ControlTextLook* look) {
  ControlData* c = control_record(control);
  UIData* ui = c ? control_context(control) : nullptr;
  if (!c || !ui || !text) return 0;
  const Row style = style_view(*ui, *c), over = override_view(*c);
  const ID32 asset = style_id32(over, style, "style", 0);
  const bool whole = look && look->whole_records;
  const Row texts[2] = {whole ? style : text_record(style), whole ? over : text_record(over)};
  blocks::BlockStruct objects[2] = {0, 0};
  blocks::BlockInstance rows[2] = {0, 0};
  for (i32 i = 0; i < 2; ++i)
    if (texts[i].valid) objects[i] = texts[i].block, rows[i] = texts[i].instance;
  draw::TextStyle s;
  s.font = assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0;
  s.size = 14.0f;
  s.palette = control_palette(*ui, *c);
  if (asset && assets::initialized()) s.style = assets::get_handle(render::kTextStyleAssetType, asset);
  s.style_block[0] = objects[0];
  s.style_block[1] = rows[0];
  s.style_block[2] = objects[1];
  s.style_block[3] = rows[1];
  const i32 state = control_text_state(*c, over, style, placeholder);
  if (state >= 0) {
    render::TextStyle resolved;
    render::text::resolve_style(0, asset, objects, rows, resolved);
    render::text::resolve_color(s.color, resolved.colors[state], s.palette);
  }
  if (look) {
    // The text lays out y up in (0, 0, width, height): its origin is the rectangle's
    // bottom-left corner, so every vertical alignment lands inside the rectangle.
    rect.y += rect.w;
    s.align = look->align;
    s.align_vertical = look->align_vertical;
    s.max_visible = look->max_visible;
    s.markup = look->markup ? 1 : 0;
    glm::vec4 face;
    if (state < 0 && look->face != core::id32("none") && palette_color(*ui, *c, look->face, face)) s.color = face;
  }
  return draw_text(control, rect, z, text, s, existing, cache);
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

u32 slice_image(ID32 slice) {
  const Row row = slice && assets::initialized() ? asset_row(assets::asset_type(geometry::kSliceAssetType), slice) : Row{};
  const u32 image = assets::get::image(read_id(row, "source", 0));
  return image && render::image::valid(image) ? image : 0u;
}

bool style_gradient(const UIData& ui, const Row& view, glm::vec4 rect, UIGradient& out) {
  const Row g = sub_view(view, "gradient");
  if (!has_field(g, "enabled") || !read_bool(g, "enabled", false)) return false;
  const ID32 curve = read_id(g, "curve", 0);
  const u32 handle = curve && assets::initialized() ? assets::get_handle(curve::kCurveAssetType, curve) : 0u;
  const i32 row = handle ? curve::get_gradient_row(curve::Curve{handle}) : -1;
  if (row < 0) return false;
  out = UIGradient{};
  out.curve_row = row;
  const ID32 shape = read_id(g, "shape", core::id32("linear")), wrap = read_id(g, "repeat", core::id32("mirror"));
  out.shape = shape == kGradientShapeRadial      ? 1
              : shape == core::id32("angular")   ? 2
              : shape == kGradientShapeReflected ? 3
              : shape == core::id32("diamond")   ? 4
                                                 : 0;
  out.wrap = wrap == core::id32("clamp") ? 0 : (wrap == core::id32("repeat") ? 1 : 2);
  out.angle = nan_to_zero((f32)(read_number(g, "angle", 0.0) * 0.017453292519943295));
  out.center = read_vec2(g, "center", glm::vec2(0.5f));
  out.scale = (f32)read_number(g, "scale", 1.0);
  out.deband = (f32)read_number(g, "deband", 2.0);
  const f64 t = read_bool(g, "world_time", true) ? world::get_time(ui.world) : runtime::now();
  out.phase = gradient_phase(t, read_number(g, "speed", 0.0), read_number(g, "offset", 0.0), out.wrap == 0);
  ID32 space = ui.color_space;
  if (!space || space == kColorInherit) space = world::get_color_space_resolved(ui.world);
  out.srgb = space == core::id32("srgb") ? 1 : 0;
  out.rect = rect;
  return true;
}

namespace {

// The override's and the style's records of the control's state.
void state_views(const ControlData& c, const Row& style, const Row& over, Row& os, Row& ss) {
  const ID32 state = style_state(c, over, style);
  const char* name = strings::initialized() ? strings::find(state, nullptr) : "normal";
  os = sub_view(over, name ? name : "normal");
  ss = sub_view(style, name ? name : "normal");
}

}  // namespace

glm::vec4 style_box_fill(const UIData& ui, const ControlData& c, const Row& style, const Row& over, ID32 palette_fallback) {
  Row os, ss;
  state_views(c, style, over, os, ss);
  return style_color(ui, c, os, ss, "color", kFillDefault, palette_fallback);
}

namespace {

// A styled box's look: colours in the control's state, sizes before the control's scale, the
// slice asset and whether its style's gradient is on (then the look is read again every frame).
struct BoxLook {
  glm::vec4 fill, border_color, shadow, radius, smooth;
  glm::vec2 shadow_offset;
  f32 border;
  ID32 slice;
  bool gradient;
};

BoxLook box_look(const UIData& ui, const ControlData& c, const Row& style, const Row& over, ID32 palette_fallback) {
  Row os, ss;
  state_views(c, style, over, os, ss);
  BoxLook k;
  k.fill = style_color(ui, c, os, ss, "color", kFillDefault, palette_fallback);
  k.border_color = style_color(ui, c, os, ss, "border_color", kBorderDefault, core::id32("none"));
  k.shadow = style_color(ui, c, os, ss, "shadow_color", glm::vec4(0.0f), core::id32("none"));
  k.border = (f32)style_number(os, ss, "border", 1.0);
  k.radius = style_float4(over, style, "radius", glm::vec4(0.0f));
  k.smooth = style_float4(over, style, "smoothness", glm::vec4(6.0f));
  k.shadow_offset = style_float2(over, style, "shadow_offset", glm::vec2(0.0f, 6.0f));
  k.slice = style_id32(over, style, "slice", 0);
  const Row g = sub_view(style, "gradient");
  k.gradient = has_field(g, "enabled") && read_bool(g, "enabled", false);
  return k;
}

// Shadow, fill (a sliced image, a gradient or a plain or rounded quad) and border (none over a
// sliced image) of a look; `style` is read only for a slice or a gradient.
void paint_box(UIData& ui, ControlData& c, glm::vec4 rect, const BoxLook& k, const Row& style, i32 layer) {
  const f32 s = c.scale;
  const glm::vec4 fill = k.fill, border_color = k.border_color, shadow = k.shadow, smooth = k.smooth;
  const f32 border = nan_to_zero(s * k.border);
  const glm::vec4 radii = clamp_radii(s * k.radius, rect.z, rect.w);
  const glm::vec2 offset = s * k.shadow_offset;
  f32 z = ui.depth_scale * (f32)c.depth + c.depth_offset + ui.depth_scale * (f32)std::abs(layer) / 10.0f;
  if (layer < 0) z += ui.depth_scale * (f32)c.nodes;
  const bool square = radii == glm::vec4(0.0f);
  const ID32 slice = k.slice;
  const u32 sliced = slice ? slice_image(slice) : 0u;
  if (shadow.a > 0.0f) {
    const f32 zs = z - 0.05f * ui.depth_scale;
    if (square)
      draw_quad(ui, c, rect.x + offset.x, rect.y + offset.y, zs, rect.z, rect.w, 0.0f, shadow);
    else
      draw_quad_detailed(ui, c, rect.x + offset.x, rect.y + offset.y, zs, rect.z, rect.w, 0.0f, radii, smooth, shadow);
  }
  UIGradient gradient;
  if (fill.a > 0.0f) {
    if (sliced) {
      i32 size[2] = {0, 0};
      render::image::size(sliced, size);
      draw_image_sliced(c.control, rect.x, rect.y, z, rect.z, rect.w, fill, ui_solid_material(ui, sliced, 0), slice,
                        glm::vec2((f32)size[0], (f32)size[1]));
    } else if (k.gradient && style_gradient(ui, style, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), gradient)) {
      draw_image_detailed(c.control, rect.x, rect.y, z, rect.z, rect.w, 0.0f, radii, smooth, fill,
                          glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), ui_solid_material(ui, render::image::white(), 0, &gradient));
    } else if (square) {
      draw_quad(ui, c, rect.x, rect.y, z, rect.z, rect.w, 0.0f, fill);
    } else {
      draw_quad_detailed(ui, c, rect.x, rect.y, z, rect.z, rect.w, 0.0f, radii, smooth, fill);
    }
  }
  if (border > 0.0f && !sliced) {
    draw::PathStyle line;
    line.color = border_color;
    line.thickness = border;
    const f32 zb = ui.depth_scale * (f32)c.depth + c.depth_offset + ui.depth_scale / 10.0f;
    const glm::vec4 in(rect.x + border / 2, rect.y + border / 2, rect.z - border, rect.w - border);
    const glm::vec4 r2 = glm::max(radii - glm::vec4(border / 2), glm::vec4(0.0f));
    if (square)
      draw_rect(ui, c, in.x, in.y, zb, in.z, in.w, 0.0f, line);
    else
      draw_rect_detailed(ui, c, in.x, in.y, zb, in.z, in.w, 0.0f, r2, smooth, line);
  }
}

// What a box look depends on outside the control's own blocks, worked out again only when a
// block was written, a palette changed or the context's theme or palettes moved.
u64 style_key(UIData& ui) {
  UIRender& r = render_state(ui);
  const u64 written = blocks::last_generation();
  const u32 palettes = palette::initialized() ? palette::epoch() : 0u;
  const UIRegistry* reg = registry();
  const ID32 inputs[4] = {ui.theme, ui.palette, reg ? reg->default_palette : 0u,
                          palette::initialized() ? palette::get_default() : 0u};
  if (r.style_key && r.style_key_blocks == written && r.style_key_palettes == palettes &&
      memcmp(inputs, r.style_key_inputs, sizeof inputs) == 0)
    return r.style_key;
  struct {
    u64 generations[2];
    u32 blocks[2];
    u32 palettes;
    ID32 inputs[4];
  } key{};
  const ID32 types[2] = {kStyleAssetType, kThemeAssetType};
  for (i32 i = 0; i < 2; ++i) {
    key.blocks[i] = assets::initialized() ? (u32)assets::get_block(types[i]) : 0u;
    key.generations[i] = blocks::generation(key.blocks[i]);
  }
  key.palettes = palettes;
  memcpy(key.inputs, inputs, sizeof inputs);
  r.style_key = core::hash_64(&key, sizeof key) | 1u;
  r.style_key_blocks = written;
  r.style_key_palettes = palettes;
  memcpy(r.style_key_inputs, inputs, sizeof inputs);
  return r.style_key;
}

// The control's cache entry as it would be filled now, without the look.
StyleBoxCache box_key(UIData& ui, const ControlData& c) {
  StyleBoxCache k;
  k.generation = blocks::generation(c.data);
  k.style_key = style_key(ui);
  k.state = (c.disabled ? 1u : 0u) | (c.input_pressed ? 2u : 0u) | (c.input_inside ? 4u : 0u);
  if (c.style_id && assets::initialized() && assets::get_handle(kStyleAssetType, c.style_id) != 0) k.state |= 8u;
  u32 guard = 0;
  for (const ControlData* d = &c; d && guard <= layout::kMaxDepth; d = control_record(d->parent), ++guard)
    if (d->palette) {
      k.own_palette = d->palette;
      break;
    }
  k.style_id = c.style_id;
  k.type = c.type;
  return k;
}

bool same_key(const StyleBoxCache& a, const StyleBoxCache& b) {
  return a.generation != 0 && a.generation == b.generation && a.style_key == b.style_key && a.state == b.state &&
         a.own_palette == b.own_palette && a.style_id == b.style_id && a.type == b.type;
}

// The control's one styled box from its cache while the key holds; otherwise read, drawn and
// kept when nothing in it is read every frame (no slice, no gradient).
template <typename Views>
void draw_cached_box(UIData& ui, ControlData& c, glm::vec4 rect, Views&& views) {
  StyleBoxCache key = box_key(ui, c);
  StyleBoxCache& kept = c.box_cache;
  if (same_key(kept, key)) {
    const BoxLook k{kept.fill, kept.border_color, kept.shadow, kept.radius, kept.smooth, kept.shadow_offset, kept.border, 0, false};
    paint_box(ui, c, rect, k, Row{}, 0);
    return;
  }
  Row style, over;
  ID32 palette_fallback = 0;
  views(style, over, palette_fallback);
  const BoxLook k = box_look(ui, c, style, over, palette_fallback);
  paint_box(ui, c, rect, k, style, 0);
  if (k.slice || k.gradient || key.generation == 0) {
    kept.generation = 0;
    return;
  }
  key.fill = k.fill;
  key.border_color = k.border_color;
  key.shadow = k.shadow;
  key.radius = k.radius;
  key.smooth = k.smooth;
  key.shadow_offset = k.shadow_offset;
  key.border = k.border;
  kept = key;
}

}  // namespace

void draw_style_box(UIData& ui, ControlData& c, glm::vec4 rect, const Row& style, const Row& over, i32 layer,
                    ID32 palette_fallback) {
  paint_box(ui, c, rect, box_look(ui, c, style, over, palette_fallback), style, layer);
}

void drop_style_box_caches(UIData& ui) {
  UIRegistry* r = registry();
  if (!r) return;
  for (ControlData* d : r->controls)
    if (d && d->ui == ui.entity) d->box_cache.generation = 0;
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

// --- style lookup and the renders of the simple types ---------------------------------------

Row asset_row(ID32 type, ID32 asset) {
  if (!asset || !assets::initialized() || !blocks::initialized()) return {};
  blocks::BlockStruct b = assets::get_block(type);
  if (!b || !blocks::valid_block(b)) return {};
  blocks::BlockInstance x = blocks::get_instance(b, asset);
  return Row{b, x, x != 0 && blocks::valid_instance(b, x)};
}

ID32 control_style(const UIData& ui, const ControlData& c) {
  if (c.style_id && assets::initialized() && assets::get_handle(kStyleAssetType, c.style_id) != 0) return c.style_id;
  const Row theme = asset_row(kThemeAssetType, ui.theme);
  const i32 f = field_of(theme, "styles");
  const i32 n = f >= 0 ? blocks::field_array_count(theme.block, theme.instance, f) : 0;
  for (i32 i = 0; i < n; ++i) {
    const Row e = object_view(blocks::field_value_at(theme.block, theme.instance, f, i).as.object);
    if (e.valid && read_id(e, "control", 0) == c.type) return read_id(e, "style", 0);
  }
  return 0;
}

ID32 style_kind(ID32 style) { return read_id(sub_view(asset_row(kStyleAssetType, style), "settings"), "type", 0); }

ID32 theme_style_kind(const UIData& ui, ID32 type) {
  ControlData probe(ui.allocator);
  probe.type = type;
  return style_kind(control_style(ui, probe));
}

void set_style_id(Control c, ID32 style) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (!d || !ui) return;
  const ID32 expected = style ? theme_style_kind(*ui, d->type) : 0, kind = style ? style_kind(style) : 0;
  if (expected && kind && expected != kind) {
    auto text = [](ID32 id) {
      const char* t = strings::initialized() ? strings::find(id, nullptr) : nullptr;
      return t ? t : "?";
    };
    spdlog::info("vorn / ui / style / `{}` is a `{}` but control `{}` uses `{}`, ignoring it\n", text(style), text(kind),
                 text(d->type), text(expected));
    style = 0;
  }
  d->style_id = style;
}

Row style_view(const UIData& ui, const ControlData& c) { return sub_view(asset_row(kStyleAssetType, control_style(ui, c)), "settings"); }

blocks::BlockStruct get_style_for(Control control) {
  const ControlData* c = control_record(control);
  const UIData* ui = c ? control_context(control) : nullptr;
  const Row settings = ui ? style_view(*ui, *c) : Row{};
  return settings.valid ? settings.block : blocks::BlockStruct(0);
}

bool draw_style_gradient(Control control, f32 x, f32 y, f32 z, f32 w, f32 h, glm::vec4 color) {
  ControlData* c = control_record(control);
  UIData* ui = c ? control_context(control) : nullptr;
  UIGradient g;
  if (!c || !ui) return false;
  const Row settings = style_view(*ui, *c);
  if (!style_gradient(*ui, settings, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), g)) return false;
  const glm::vec4 radii = clamp_radii(style_float4(Row{}, settings, "radius", glm::vec4(0.0f)), w, h);
  const glm::vec4 smooth = style_float4(Row{}, settings, "smoothness", glm::vec4(6.0f));
  draw_image_detailed(control, x, y, z, w, h, 0.0f, radii, smooth, color, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f),
                      ui_solid_material(*ui, render::image::white(), 0, &g));
  return true;
}

bool linear_piece(UIGradient& g, glm::vec4 piece, f32 angle, glm::vec4 reference) {
  // Over the reference, t = A . P + B for a canvas point P (y down); the piece's texture point
  // (u, v) lies at P = C + M ((u - 0.5) w, (v - 0.5) h), M its turn on the canvas.
  const glm::vec2 d(std::cos(g.angle), std::sin(g.angle));
  const f32 s = g.scale != 0.0f ? g.scale : 1.0f;
  const glm::vec2 A(d.x / (reference.z * s), d.y / (reference.w * s));
  const f32 B = -(d.x * reference.x / reference.z + d.y * reference.y / reference.w + glm::dot(g.center, d)) / s + 0.5f;
  const f32 a = angle * 0.017453292519943295f, co = std::cos(a), si = std::sin(a);
  const glm::vec2 C(piece.x + piece.z * 0.5f, piece.y + piece.w * 0.5f);
  const glm::vec2 mu(co, -si), mv(si, co);  // M's columns
  const glm::vec2 K(piece.z * glm::dot(A, mu), piece.w * glm::dot(A, mv));
  const f32 k2 = glm::dot(K, K);
  if (!(k2 >= 1e-7f)) return false;
  // t = K . (u, v) + t0 = dot(uv - c', d') / s' + 0.5 with d' = K / |K| and s' = 1 / |K|.
  const f32 t0 = glm::dot(A, C) + B - glm::dot(K, glm::vec2(0.5f));
  const f32 k = std::sqrt(k2);
  const glm::vec2 dn = K / k;
  g.angle = std::atan2(dn.y, dn.x);
  g.scale = 1.0f / k;
  g.center = dn * ((0.5f - t0) / k);
  return true;
}

bool draw_style_gradient(Control control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 reference) {
  ControlData* c = control_record(control);
  UIData* ui = c ? control_context(control) : nullptr;
  UIGradient g;
  if (!c || !ui || !(w > 0.0f) || !(h > 0.0f) || !(reference.z > 0.0f) || !(reference.w > 0.0f)) return false;
  if (!style_gradient(*ui, style_view(*ui, *c), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), g)) return false;
  if (g.shape == 0 && !linear_piece(g, glm::vec4(x, y, w, h), nan_to_zero(angle), reference)) return false;
  const u32 material = ui_solid_material(*ui, render::image::white(), 0, &g);
  if (material) draw_image_material(control, x, y, z, w, h, nan_to_zero(angle), color, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), material);
  return true;
}

namespace {

ID32 face_of(const ControlData& c, const char* field) { return read_id(data_row(c), field, core::id32("none")); }

void render_bar(UIData& ui, ControlData& c, bool slider) {
  const Row style = style_view(ui, c), over = override_view(c);
  const BarBoxes b = bar_boxes(c, style, slider);
  draw_style_box(ui, c, b.base, sub_view(style, "base"), sub_view(over, "base"), 0, face_of(c, "face"));
  if (b.has_fill)
    draw_style_box(ui, c, b.fill, sub_view(style, "fill"), sub_view(over, "fill"), 1, face_of(c, kFieldFillFace));
}

}  // namespace

void render_progress(UIData& ui, ControlData& c) { render_bar(ui, c, false); }
void render_slider(UIData& ui, ControlData& c) { render_bar(ui, c, true); }

void ui_control_panel_render(UIData& ui, ControlData& c) {
  draw_cached_box(ui, c, c.render_bounds, [&](Row& style, Row& over, ID32& face) {
    const Row row = data_row(c);
    style = style_view(ui, c);
    over = sub_view(row, "override");
    face = read_id(row, "face", core::id32("none"));
  });
}

void ui_control_button_render(UIData& ui, ControlData& c) {
  draw_cached_box(ui, c, c.render_bounds, [&](Row& style, Row& over, ID32& face) {
    style = sub_view(style_view(ui, c), "base");
    over = sub_view(override_view(c), "base");
    face = face_of(c, "face");
  });
}

void ui_control_check_render(UIData& ui, ControlData& c) {
  const Row style = style_view(ui, c), over = override_view(c), row = data_row(c);
  const glm::vec4 r = c.render_bounds;
  const glm::vec2 base_scale = style_float2(over, style, "base_scale", glm::vec2(1.0f));
  const glm::vec2 toggle_scale = style_float2(over, style, "toggle_scale", glm::vec2(1.0f));
  const glm::vec2 bs(r.z * base_scale.x, r.w * base_scale.y);
  const glm::vec4 base(r.x + (r.z - bs.x) / 2, r.y + (r.w - bs.y) / 2, bs.x, bs.y);
  draw_style_box(ui, c, base, sub_view(style, "base"), sub_view(over, "base"), 0, face_of(c, "face"));
  const bool on = read_bool(row, "state", false);
  const glm::vec2 ts(base.z / 2 * toggle_scale.x, base.w * toggle_scale.y);
  const f32 half_x = on ? base.x + base.z / 2 : base.x;
  const glm::vec4 toggle(half_x + (base.z / 2 - ts.x) / 2, base.y + (base.w - ts.y) / 2, ts.x, ts.y);
  draw_style_box(ui, c, toggle, sub_view(style, "toggle"), sub_view(over, "toggle"), 0, face_of(c, kFieldToggleFace));
  Row sr;
  std::string leaf;
  bool show = true;
  if (set_in(over, "show_mark", sr, leaf) || (style.valid && resolve(style, "show_mark", sr, leaf)))
    show = read_bool(sr, leaf.c_str(), true);
  if (!show) return;
  const f32 side = std::fmin(toggle.z, toggle.w) * 0.75f;
  const f32 mw = side, mh = side, mx = toggle.x + (toggle.z - mw) / 2, my = toggle.y + (toggle.w - mh) / 2;
  draw::PathStyle line;
  line.thickness = 0.15f * mw;
  const f32 z = draw_depth_of(c.control, 2);
  if (on) {
    line.color = style_float4(over, style, "accent_on", glm::vec4(1.0f));
    vn::Array<glm::vec3> points(ui.allocator);
    vn::array::push(points, glm::vec3(mx + 0.25f * mw, my + 0.5f * mw, z));
    vn::array::push(points, glm::vec3(mx + mw / 3.0f, my + 0.75f * mh, z));
    vn::array::push(points, glm::vec3(mx + 0.75f * mw, my + 0.25f * mh, z));
    draw_path(c.control, points, line, false);
  } else {
    line.color = style_float4(over, style, "accent_off", glm::vec4(0.6f, 0.6f, 0.6f, 1.0f));
    draw_line(c.control, mx + 0.25f * mw, my + 0.25f * mh, mx + 0.75f * mw, my + 0.75f * mh, z, line);
    draw_line(c.control, mx + 0.25f * mw, my + 0.75f * mh, mx + 0.75f * mw, my + 0.25f * mh, z, line);
  }
}

}  // namespace vorn::world::ui
