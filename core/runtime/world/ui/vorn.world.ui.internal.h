#pragma once

// What the UI's sources share and nothing else needs.

#include <string>

#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui {

// The id of a field or event name.
constexpr ID32 id(const char* text) { return core::id32(text); }

// The universe's registry, made on first use.
UIRegistry& make_registry();
bool finite(f32 v);
// Whether absolute bounds of non-zero size hold the point, edges included.
inline bool bounds_contain(const glm::vec4& b, f32 x, f32 y) {
  return b.z != 0.0f && b.w != 0.0f && x >= b.x && x <= b.x + b.z && y >= b.y && y <= b.y + b.w;
}
// Frees one control's record and data block and drops it from every map and list of the
// registry and of its context (no events, no tree bookkeeping beyond the context's lists).
void release_control(UIRegistry& r, UIData& ui, Control c);
// Recomputes the absolute bounds of a control and its subtree from their relative bounds.
void rescale_subtree(UIData& ui, Control c);
// Start-up pieces of the modifiers: their block types (when no asset defined them), their
// hooks, and the listener of block redefinitions.
void define_modifier_blocks();
void register_modifier_hooks();
void connect_defined(UIRegistry& r);
// Stops listening for block redefinitions and configuration changes.
void disconnect_defined(UIRegistry& r);
// Frees the text store a control owns (control release).
void release_text_store(UIRegistry& r, ControlData& d);
// Drops the render state of a context (context release).
void release_render(UIData& ui);
// Frees the type definition records and the text stores left (universe release).
void release_type_handlers(UIRegistry& r);
// Frees the listeners, the event block, the event texts and the string table, and takes the
// event tick off "visual" (universe release).
void release_events(UIRegistry& r);
// Puts the event tick on the before list of "visual" once per registry.
void connect_event_tick(UIRegistry& r);
// The check of the event block type (at the first event tick, after start-up's asset build):
// one error line a process when it is missing.
bool check_event_block();
bool is_ancestor_or_self(Control a, Control of);
void drop_input_walk(UIData& ui, Control c, u32 guard);

// Field reads of one block row that fall back to a default when the row is not valid, the
// block lacks the field or the field has another type; writes skip in those cases.
struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  bool valid = false;
};
Row row_of(const ModifierView& v);
// The first row of a control's data block, of an object block, of a view's object field.
Row data_row(const ControlData& d);
Row object_view(blocks::BlockStruct object);
Row sub_view(const Row& view, const char* name);
// The first row of the control's "override" object.
Row override_view(const ControlData& c);
// The text style record of a style or override view: its "text" object, or that object's own
// "text" when it is set there (controls whose text is a nested part).
Row text_record(const Row& view);

// --- styles (override view first when its field is set, then the style view) ---
f64 style_number(const Row& over, const Row& style, const char* path, f64 fallback);
glm::vec2 style_float2(const Row& over, const Row& style, const char* path, glm::vec2 fallback);
glm::vec4 style_float4(const Row& over, const Row& style, const char* path, glm::vec4 fallback);
ID32 style_id32(const Row& over, const Row& style, const char* path, ID32 fallback);
// The first own palette up the parents, else the context's, the theme's, the configured, the
// default one.
ID32 control_palette(const UIData& ui, const ControlData& c);
bool palette_color(const UIData& ui, const ControlData& c, ID32 color_id, glm::vec4& out);
// A colour "name" with its "name_id" and "name_opacity": a set override colour, the override's
// id, the caller's fallback id (unless "none"), the style's id, the style's colour, the default;
// then times the opacity (NaN reads 0).
glm::vec4 style_color(const UIData& ui, const ControlData& c, const Row& over, const Row& style, const char* name,
                      glm::vec4 fallback, ID32 palette_fallback);
bool style_state_usable(ID32 state, const Row& over, const Row& style);
// "disabled", "press", "hover" (each only when set on the control and usable) or "normal".
ID32 style_state(const ControlData& c, const Row& over, const Row& style);
// The text colour slot of a control's state (render::kColorDisabled, kColorPlaceholder,
// kColorHover), -1 for the style's own colours.
i32 control_text_state(const ControlData& c, const Row& over, const Row& style, bool placeholder);
// The primitives for a control of `ui` the caller already holds (the walk's renders), without
// looking the control and its context up.
void draw_quad(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color);
void draw_quad_detailed(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii,
                        glm::vec4 smoothness, glm::vec4 color);
void draw_rect(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::PathStyle& style);
void draw_rect_detailed(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii,
                        glm::vec4 smoothness, const draw::PathStyle& style);
// Image quads through a material: with rounded corners (the UI image primitive's detailed
// form) and cut into the cells of a slice asset (`factors`: the image's size in pixels).
void draw_image_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                         glm::vec4 color, glm::vec4 uv, u32 material);
void draw_image_sliced(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, glm::vec4 color, u32 material, ID32 slice,
                       glm::vec2 factors);
// The gradient of a view's "gradient" record over the rectangle: false unless "enabled" is set
// and "curve" names a gradient curve.
bool style_gradient(const UIData& ui, const Row& view, glm::vec4 rect, UIGradient& out);
// A linear gradient laid over `reference` (canvas units) recast for the piece (x, y, w, h)
// drawn turned by `angle` degrees around its centre: the same value at every canvas point,
// in the piece's texture units. False when the recast direction degenerates.
bool linear_piece(UIGradient& g, glm::vec4 piece, f32 angle, glm::vec4 reference);
// The image a slice asset's "source" names, 0 when the slice, its row or the image is missing.
u32 slice_image(ID32 slice);
// The debug views (vorn.world.ui.debug.cpp), on while the context's debug mode is set and the
// setting "vorn.ui.debug" is on: the overlay's text (with `every_control` the controls under
// the pointer by depth, else those it is inside that can be seen), the overlay drawn beside the
// pointer into the context's own draw context, and a walked control's outlines and id.
bool debug_views_on(const UIData& ui);
void debug_overlay_text(const UIData& ui, bool every_control, std::string& out);
void render_debug_overlay(UIData& ui);
void render_debug_outline(UIData& ui, ControlData& c);
// Radii at most half the shorter side, NaN read as 0.
glm::vec4 clamp_radii(glm::vec4 radii, f32 w, f32 h);
// time x speed + offset, wrapped into [0, 2) unless clamped; NaN or infinite reads 0.
f32 gradient_phase(f64 time, f64 speed, f64 offset, bool clamp);
// (value - min) / (max - min) in [0, 1]; 0 for an empty or reversed range or a NaN.
f32 bar_fraction(f64 value, f64 lo, f64 hi);
// The fill colour of a styled box in the control's state.
glm::vec4 style_box_fill(const UIData& ui, const ControlData& c, const Row& style, const Row& over, ID32 palette_fallback);
// One styled box: shadow, fill (a sliced image, a gradient or a plain or rounded quad) and
// border (none over a sliced image) of the state's record, at the control's depth for the layer.
void draw_style_box(UIData& ui, ControlData& c, glm::vec4 rect, const Row& style, const Row& over, i32 layer,
                    ID32 palette_fallback);
// Forgets the box looks the context's controls keep (the next walk reads each box's blocks again).
void drop_style_box_caches(UIData& ui);
// The base and fill boxes of a progress bar or slider over its render bounds.
struct BarBoxes {
  glm::vec4 base{0.0f};
  glm::vec4 fill{0.0f};
  f32 fraction = 0.0f;
  bool has_fill = false;
};
BarBoxes bar_boxes(const ControlData& c, const Row& style, bool slider);
// The row of an asset in its type's block; the style a control uses (its own when loaded,
// else its theme's for its type) and that style's "settings" view.
Row asset_row(ID32 type, ID32 asset);
ID32 control_style(const UIData& ui, const ControlData& c);
Row style_view(const UIData& ui, const ControlData& c);
// The "type" of a style asset's settings, and that of the theme's style for a control type
// (0 when unknown).
ID32 style_kind(ID32 style);
ID32 theme_style_kind(const UIData& ui, ID32 type);
// Built-in renders.
void render_progress(UIData& ui, ControlData& c);
void render_slider(UIData& ui, ControlData& c);
void ui_control_panel_render(UIData& ui, ControlData& c);
void ui_control_button_render(UIData& ui, ControlData& c);
void ui_control_check_render(UIData& ui, ControlData& c);
i32 field_of(const Row& r, const char* name);
bool has_field(const Row& r, const char* name);
blocks::BlockFieldValue value_of(const Row& r, const char* name, i32 element = -1);
f64 read_number(const Row& r, const char* name, f64 fallback);
bool read_bool(const Row& r, const char* name, bool fallback);
glm::vec2 read_vec2(const Row& r, const char* name, glm::vec2 fallback);
glm::vec4 read_vec4(const Row& r, const char* name, glm::vec4 fallback);
ID32 read_id(const Row& r, const char* name, ID32 fallback);
blocks::BlockLink read_address(const Row& r, const char* name, i32 element = -1);
blocks::BlockStruct read_object(const Row& r, const char* name);
u32 read_handle(const Row& r, const char* name);
void write_number(const Row& r, const char* name, f64 value);
void write_bool(const Row& r, const char* name, bool value);
void write_vec2(const Row& r, const char* name, glm::vec2 value);
// Writes with the row marked transient, so the control modifier's change hook skips them.
template <typename F>
void transient_write(const Row& r, F&& write) {
  if (!r.valid) return;
  blocks::set_transient(r.block, r.instance, true);
  write();
  blocks::set_transient(r.block, r.instance, false);
}
// The control's resolved scale (its own, its ancestors', the context's); 1 when 0 or not finite.
f32 absolute_scale_of(Control c);
// The row's "align", vertical alignment and "max_visible" as a text look (vorn.world.ui.label.cpp).
ControlTextLook control_text_look(const Row& row);
// Clamps a scroll control's "scroll" to [0, overflow] per axis and moves the content by it.
void scroll_apply(UIData& ui, ControlData& scroll, const Row& row);

}  // namespace vorn::world::ui
