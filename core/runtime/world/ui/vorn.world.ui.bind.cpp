// Script bindings of the class UI (answered by class name in every world module): UI contexts
// made, placed and configured, focus, capture and marking, root controls and hit tests, canvas
// coordinates, events, palettes and styles, the drawing mirrors of Draw that render handlers
// use, and the UI string table. The internal methods of script-defined control types are in
// vorn.world.ui.dispatch.bind.cpp.
//
// A UI entity is an entity-tagged number; a method that needs the context and finds none is a
// fiber error ("Entity doesn't have a UI attached?"). Controls are read with the checked
// control read of the world binder.

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world {

namespace {

using core::Tag;
using ui::Control;
namespace sd = script::draw;

constexpr const char* kNoContext = "Entity doesn't have a UI attached?";

// The UI entity of the slot, which must carry a context.
bool uib_ui(WrenVM* vm, int slot, Entity* out) {
  if (!bind::slot_entity(vm, slot, out)) return false;
  if (!ui::find(*out)) {
    script::abort_fiber(vm, kNoContext);
    return false;
  }
  return true;
}

// The entity argument check (live entity in a world) before the context check.
bool uib_ui_checked(WrenVM* vm, int slot, Entity* out) {
  if (!bind::check_entity_arg(vm, slot, "entity", out)) return false;
  if (!ui::find(*out)) {
    script::abort_fiber(vm, kNoContext);
    return false;
  }
  return true;
}

bool uib_control(WrenVM* vm, int slot, Control* out) { return bind::slot_control(vm, slot, out); }

void uib_control_or_null(WrenVM* vm, Control c) {
  if (c)
    bind::write_tagged(vm, 0, c, Tag::control);
  else
    wrenSetSlotNull(vm, 0);
}

// A text argument; anything else is the VM's type error.
bool uib_name(WrenVM* vm, int slot, const char* role, ID32* out) { return bind::read_name(vm, slot, role, out); }

// --- life and placement ------------------------------------------------------------------------

void vorn_world_UI_create(WrenVM* vm) {
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3), w = a.num(4), h = a.num(5), depth = a.num(6);
  if (!a.ok) return;
  if (!(w > 0.0f)) return script::abort_fiber(vm, "width for a UI canvas must be bigger than 0");
  if (!(h > 0.0f)) return script::abort_fiber(vm, "height for a UI canvas must be bigger than 0");
  Entity e = 0, cam = 0;
  if (!bind::slot_entity(vm, 1, &e)) return;
  if (!entity::valid(e)) return bind::fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", e, "entity");
  const World world = entity::get_world(e);
  if (!valid(world)) return bind::fail(vm, "world `%u` is an invalid world?!", 0u);
  if (!bind::slot_entity(vm, 7, &cam)) return;
  if (!entity::valid(cam))
    return bind::fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", cam, "camera (required for a UI)");
  const World cam_world = entity::get_world(cam);
  if (cam_world != world)
    return bind::fail(vm,
                      "Camera entity `%s` is not in the same world as the UI entity `%s`!\n> [Error] The camera is in a "
                      "world named `%s`, and the ui is in a world named `%s`",
                      bind::id_text(entity::get_name(cam)), bind::id_text(entity::get_name(e)),
                      bind::id_text(get_id(cam_world)), bind::id_text(get_id(world)));
  if (!camera::has(cam))
    return bind::fail(vm, "entity `%s` has no camera attached? expected one!", bind::id_text(entity::get_name(cam)));
  const glm::vec4 bounds(x, y, w, h);
  modifier_create(ui::kUIModifier, e, [bounds, depth](const ModifierInitInfo& info) {
    if (!info.valid) return;
    const ui::Row row{info.data, info.instance, true};
    if (ui::has_field(row, "bounds")) blocks::field_set<glm::vec4>(info.data, info.instance, ui::field_of(row, "bounds"), -1, bounds);
    ui::write_number(row, "depth", depth);
    // The canvas takes the bounds, not the preview size.
    ui::write_bool(row, "preview", false);
  });
  if (ui::find(e)) ui::set_camera(e, cam);
}

void vorn_world_UI_destroy(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) ui::destroy(e);
}

void vorn_world_UI_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::slot_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, ui::has(e));
}

template <void (*Op)(Entity)>
void uib_entity_op(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) Op(e);
}

void vorn_world_UI_set_camera(WrenVM* vm) {
  Entity e = 0, cam = 0;
  if (uib_ui(vm, 1, &e) && bind::slot_entity(vm, 2, &cam)) ui::set_camera(e, cam);
}

void vorn_world_UI_set_bounds(WrenVM* vm) {
  Entity e = 0;
  if (!uib_ui(vm, 1, &e)) return;
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3), w = a.num(4), h = a.num(5), depth = a.num(6);
  if (!a.ok) return;
  ui::set_bounds(e, glm::vec3(x, y, depth), glm::vec2(w, h));
  ui::commit_now(e);
  ui::commit(e);
}

void vorn_world_UI_get_pos(WrenVM* vm) {
  Entity e = 0;
  if (!uib_ui(vm, 1, &e)) return;
  const glm::vec3 p = ui::get_pos(e);
  const double v[3] = {p.x, p.y, p.z};
  script::write_number_list(vm, v, 3);
}

void vorn_world_UI_get_size(WrenVM* vm) {
  Entity e = 0;
  if (!uib_ui(vm, 1, &e)) return;
  const glm::vec2 s = ui::get_size(e);
  const double v[2] = {s.x, s.y};
  script::write_number_list(vm, v, 2);
}

// --- modes and appearance ----------------------------------------------------------------------

void vorn_world_UI_set_render_mode(WrenVM* vm) {
  Entity e = 0;
  sd::Args a{vm};
  if (!uib_ui(vm, 1, &e)) return;
  const i32 mode = a.count(2);
  if (a.ok) ui::set_render_mode(e, mode);
}

template <void (*Set)(Entity, u8)>
void uib_set_u8(WrenVM* vm) {
  Entity e = 0;
  sd::Args a{vm};
  if (!uib_ui(vm, 1, &e)) return;
  const i32 mode = a.count(2);
  if (a.ok) Set(e, (u8)(mode & 0xff));
}

void vorn_world_UI_set_color_space(WrenVM* vm) {
  Entity e = 0;
  ID32 space = 0;
  if (uib_ui(vm, 1, &e) && uib_name(vm, 2, "color space", &space)) ui::set_color_space(e, space);
}

void vorn_world_UI_get_color_space(WrenVM* vm) {
  Entity e = 0;
  if (!uib_ui(vm, 1, &e)) return;
  const ID32 space = ui::get_color_space(e);
  wrenSetSlotString(vm, 0, space == kColorLinear ? "linear" : space == kColorInherit ? "inherit" : "srgb");
}

void vorn_world_UI_set_material_basis(WrenVM* vm) {
  Entity e = 0;
  ID32 solid = 0, text = 0;
  if (uib_ui_checked(vm, 1, &e) && uib_name(vm, 2, "solid basis", &solid) && uib_name(vm, 3, "text basis", &text))
    ui::set_material_basis(e, solid, text);
}

template <f32 (*Get)(Entity)>
void uib_get_f32(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) wrenSetSlotDouble(vm, 0, (double)Get(e));
}

template <void (*Set)(Entity, f32)>
void uib_set_f32(WrenVM* vm) {
  Entity e = 0;
  sd::Args a{vm};
  if (!uib_ui(vm, 1, &e)) return;
  const f32 v = a.num(2);
  if (a.ok) Set(e, v);
}

void vorn_world_UI_get_debug_control(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) bind::write_tagged(vm, 0, ui::get_debug_control(e), Tag::control);
}

// --- input, focus, capture and marking ---------------------------------------------------------

void vorn_world_UI_get_input_node(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) wrenSetSlotDouble(vm, 0, (double)ui::get_input_node(e));
}

void vorn_world_UI_set_input_node(WrenVM* vm) {
  Entity e = 0;
  ID32 node = 0;
  if (uib_ui(vm, 1, &e) && uib_name(vm, 2, "input node", &node)) ui::set_input_node(e, node);
}

void vorn_world_UI_any_marked(WrenVM* vm) { wrenSetSlotBool(vm, 0, ui::any_marked()); }
void vorn_world_UI_any_focused(WrenVM* vm) { wrenSetSlotBool(vm, 0, ui::any_focused()); }

template <Control (*Get)(Entity)>
void uib_get_control(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) uib_control_or_null(vm, Get(e));
}

void vorn_world_UI_get_focused(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui_checked(vm, 1, &e)) uib_control_or_null(vm, ui::get_focused(e));
}

template <void (*Op)(Control)>
void uib_control_op(WrenVM* vm) {
  Control c = 0;
  if (uib_control(vm, 1, &c)) Op(c);
}

// --- controls, points and coordinates ----------------------------------------------------------

void vorn_world_UI_get_control_count(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) wrenSetSlotDouble(vm, 0, (double)ui::get_control_count(e));
}

void vorn_world_UI_get_control(WrenVM* vm) {
  Entity e = 0;
  double index = 0.0;
  if (!uib_ui(vm, 1, &e) || !script::read_number(vm, 2, "index", &index)) return;
  const i32 count = ui::get_control_count(e);
  if (!(index >= 0.0) || !(index < (double)count))
    return script::abort_fiber(vm, "index out of range for get_control! must be >= 0 and < get_control_count");
  bind::write_tagged(vm, 0, ui::get_control(e, (i32)index), Tag::control);
}

void vorn_world_UI_get_named(WrenVM* vm) {
  Entity e = 0;
  ID32 name = 0;
  if (!bind::slot_entity(vm, 1, &e) || !uib_name(vm, 2, "name", &name)) return;
  uib_control_or_null(vm, ui::find(e) ? ui::get_named(e, name) : 0);
}

void vorn_world_UI_get_named_all(WrenVM* vm) {
  Entity e = 0;
  ID32 name = 0;
  if (!bind::slot_entity(vm, 1, &e) || !uib_name(vm, 2, "name", &name)) return;
  vn::Array<Control> found(vn::scratch_allocator());
  if (ui::find(e)) ui::get_named_all(e, name, found);
  bind::write_handle_list(vm, found.items, found.count, Tag::control);
}

void vorn_world_UI_control_at_point(WrenVM* vm) {
  Entity e = 0;
  sd::Args a{vm};
  if (!uib_ui(vm, 1, &e)) return;
  const f32 x = a.num(2), y = a.num(3);
  if (a.ok) uib_control_or_null(vm, ui::control_at_point(e, x, y));
}

void vorn_world_UI_controls_at_point(WrenVM* vm) {
  Entity e = 0;
  sd::Args a{vm};
  if (!uib_ui(vm, 1, &e)) return;
  const f32 x = a.num(2), y = a.num(3);
  if (!a.ok) return;
  vn::Array<Control> found(vn::scratch_allocator());
  ui::controls_at_point(e, x, y, found);
  bind::write_handle_list(vm, found.items, found.count, Tag::control);
}

void write_vec3(WrenVM* vm, glm::vec3 p) {
  const double v[3] = {p.x, p.y, p.z};
  script::write_number_list(vm, v, 3);
}

void vorn_world_UI_mouse_to_canvas(WrenVM* vm) {
  Entity e = 0;
  if (!bind::slot_entity(vm, 1, &e)) return;
  ui::UIData* ctx = ui::find(e);
  if (!ctx) return script::abort_fiber(vm, "Invalid UI Entity in `mouse_to_canvas`.");
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3);
  if (!a.ok) return;
  const ui::CanvasPoint p = ui::window_to_canvas(*ctx, x, y);
  write_vec3(vm, glm::vec3((f32)p.x, (f32)p.y, p.depth));
}

void vorn_world_UI_canvas_to_world(WrenVM* vm) {
  Entity e = 0;
  if (!bind::slot_entity(vm, 1, &e)) return;
  if (!ui::find(e)) return script::abort_fiber(vm, "Invalid UI Entity in `mouse_to_canvas`.");
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3);
  if (a.ok) write_vec3(vm, ui::canvas_to_world(e, x, y));
}

void vorn_world_UI_draw_depth_of(WrenVM* vm) {
  Control c = 0;
  sd::Args a{vm};
  if (!uib_control(vm, 1, &c)) return;
  const i32 layer = a.count(2);
  if (a.ok) wrenSetSlotDouble(vm, 0, (double)ui::draw_depth_of(c, layer));
}

// --- events ------------------------------------------------------------------------------------

bool uib_event_id(WrenVM* vm, int slot, u32* out) {
  double id = 0.0;
  if (!script::read_number(vm, slot, "event id", &id)) return false;
  // A row's "id" is the id read as a signed 32-bit number (negative once the tick passes 32,767).
  if (id >= 0.0 && id < 4294967296.0)
    *out = (u32)id;
  else
    *out = (id < 0.0 && id >= -2147483648.0) ? (u32)(i32)id : 0u;
  return true;
}

void vorn_world_UI_event_cancel(WrenVM* vm) {
  Entity e = 0;
  u32 id = 0;
  if (uib_ui(vm, 1, &e) && uib_event_id(vm, 2, &id)) ui::event_cancel(e, id);
}

void vorn_world_UI_event_cancelled(WrenVM* vm) {
  Entity e = 0;
  u32 id = 0;
  if (uib_ui_checked(vm, 1, &e) && uib_event_id(vm, 2, &id)) wrenSetSlotBool(vm, 0, ui::event_cancelled(e, id));
}

void vorn_world_UI_event_make_id(WrenVM* vm) {
  Entity e = 0;
  if (uib_ui(vm, 1, &e)) wrenSetSlotDouble(vm, 0, (double)ui::event_make_id(e));
}

// --- styles and palettes -----------------------------------------------------------------------

void vorn_world_UI_get_style_for(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  ui::UIData* ctx = ui::control_context(c);
  const ui::Row style = ui::style_view(*ctx, *ui::control_record(c));
  wrenSetSlotDouble(vm, 0, style.valid ? (double)style.block : 0.0);
}

void vorn_world_UI_palette_color(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING || !*wrenGetSlotString(vm, 2)) return wrenSetSlotNull(vm, 0);
  const ID32 name = strings::add(wrenGetSlotString(vm, 2));
  glm::vec4 colour;
  if (!ui::palette_color(*ui::control_context(c), *ui::control_record(c), name, colour)) return wrenSetSlotNull(vm, 0);
  const double v[4] = {colour.r, colour.g, colour.b, colour.a};
  script::write_number_list(vm, v, 4);
}

// A palette id from a string; anything else or an empty string clears it.
ID32 uib_palette_arg(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  const char* text = wrenGetSlotString(vm, slot);
  return *text ? strings::add(text) : 0;
}

void vorn_world_UI_set_palette(WrenVM* vm) {
  Control c = 0;
  if (uib_control(vm, 1, &c)) ui::control_set_palette(c, uib_palette_arg(vm, 2));
}

void vorn_world_UI_get_palette(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  const ID32 palette = ui::control_get_palette(c);
  const char* text = palette ? strings::find(palette) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_world_UI_set_ui_palette(WrenVM* vm) {
  Entity e = 0;
  if (!bind::slot_entity(vm, 1, &e)) return;
  if (ui::find(e)) ui::set_ui_palette(e, uib_palette_arg(vm, 2));
}

// --- drawing ---------------------------------------------------------------------------------
// The arguments after the control are those of the Draw method mirrored, from slot 2.

struct Box {
  f32 x, y, z, w, h, angle;
};
Box uib_box(sd::Args& a) { return {a.num(2), a.num(3), a.num(4), a.num(5), a.num(6), a.num(7)}; }

// The last argument of a shape: a line style for outlines, a colour for filled shapes.
bool uib_last(WrenVM* vm, int slot, draw::PathStyle* out) { return sd::read_path_style(vm, slot, out); }
bool uib_last(WrenVM* vm, int slot, glm::vec4* out) { return sd::read_vec4(vm, slot, out); }

template <typename Style, void (*Draw)(Control, f32, f32, f32, f32, f32, f32, Style)>
void uib_box_shape(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const Box b = uib_box(a);
  std::decay_t<Style> style;
  if (a.ok && uib_last(vm, 8, &style)) Draw(c, b.x, b.y, b.z, b.w, b.h, b.angle, style);
}

template <typename Style, void (*Draw)(Control, f32, f32, f32, f32, f32, f32, glm::vec4, glm::vec4, Style)>
void uib_rounded_shape(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const Box b = uib_box(a);
  glm::vec4 radii, smoothness;
  std::decay_t<Style> style;
  if (a.ok && sd::read_vec4(vm, 8, &radii) && sd::read_vec4(vm, 9, &smoothness) && uib_last(vm, 10, &style))
    Draw(c, b.x, b.y, b.z, b.w, b.h, b.angle, radii, smoothness, style);
}

// x, y, z, radius x, radius y, start, end, segments from slot 2.
struct Arc {
  glm::vec3 centre;
  glm::vec2 radii;
  f32 start, end;
  i32 segments;
};
Arc uib_arc(sd::Args& a) {
  Arc r;
  r.centre = glm::vec3(a.num(2), a.num(3), a.num(4));
  r.radii = glm::vec2(a.num(5), a.num(6));
  r.start = a.num(7);
  r.end = a.num(8);
  r.segments = a.count(9);
  return r;
}

template <typename Style, void (*Draw)(Control, glm::vec3, glm::vec2, f32, f32, i32, Style)>
void uib_arc_shape(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const Arc r = uib_arc(a);
  std::decay_t<Style> style;
  if (a.ok && uib_last(vm, 10, &style)) Draw(c, r.centre, r.radii, r.start, r.end, r.segments, style);
}

void vorn_world_UI_draw_line(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const f32 x1 = a.num(2), y1 = a.num(3), x2 = a.num(4), y2 = a.num(5), z = a.num(6);
  draw::PathStyle style;
  if (a.ok && sd::read_path_style(vm, 7, &style)) ui::draw_line(c, x1, y1, x2, y2, z, style);
}

void vorn_world_UI_draw_path(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  vn::Array<glm::vec3> points(vn::scratch_allocator());
  draw::PathStyle style;
  if (!sd::read_points(vm, 2, 2, points) || !sd::read_path_style(vm, 3, &style)) return;
  sd::Args a{vm};
  const bool closed = a.flag(4);
  if (a.ok && sd::check_path_count(vm, points.count, closed)) ui::draw_path(c, points, style, closed);
}

// text(control, x, y, depth, width, height, text, size, font, colour, align, vertical[, existing])
template <bool Reuse>
void uib_draw_text(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3), z = a.num(4), w = a.num(5), h = a.num(6);
  if (!a.ok) return;
  const char* text = nullptr;
  if (!script::read_string(vm, 7, "text", &text)) return;
  draw::TextStyle style;
  style.size = a.num(8);
  if (!a.ok || !sd::read_font_arg(vm, 9, &style.font) || !sd::read_vec4(vm, 10, &style.color)) return;
  style.align = (u32)a.count(11);
  style.align_vertical = (u32)a.count(12);
  if (!a.ok) return;
  u32 existing = 0;
  if (Reuse) {
    const u64 v = bind::slot_tagged(vm, 13);
    if (core::check_tag(v, Tag::text) && render::text::valid((render::Text)(u32)v)) existing = (u32)v;
  }
  bind::write_tagged(vm, 0, ui::draw_text(c, glm::vec4(x, y, w, h), z, text, style, existing, Reuse), Tag::text);
}

void vorn_world_UI_draw_image(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const Box b = uib_box(a);
  glm::vec4 colour, uv;
  if (!a.ok || !sd::read_vec4(vm, 8, &colour) || !sd::read_vec4(vm, 9, &uv)) return;
  const u64 image = bind::slot_tagged(vm, 10);
  if (image == 0) return script::abort_fiber(vm, "invalid image passed into UI.draw_image!");
  if (!core::check_tag(image, Tag::image)) return script::abort_fiber(vm, "invalid image");
  const i32 flags = a.count(11);
  if (a.ok) ui::draw_image(c, b.x, b.y, b.z, b.w, b.h, b.angle, colour, uv, (u32)image, (u32)flags);
}

// gradient(control, x, y, depth, width, height, angle, colour, curve)
void vorn_world_UI_draw_gradient(WrenVM* vm) {
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const Box b = uib_box(a);
  glm::vec4 colour;
  u32 curve = 0;
  if (a.ok && sd::read_vec4(vm, 8, &colour) && script::read_handle(vm, 9, "curve", &curve))
    ui::draw_gradient(c, b.x, b.y, b.z, b.w, b.h, b.angle, colour, curve);
}

// style_gradient(control, x, y, depth, width, height, colour) and (..., angle, colour,
// reference rectangle): false unless the style's gradient was drawn.
template <bool Angled>
void uib_draw_style_gradient(WrenVM* vm) {
  wrenSetSlotBool(vm, 0, false);
  Control c = 0;
  if (!uib_control(vm, 1, &c)) return;
  sd::Args a{vm};
  const f32 x = a.num(2), y = a.num(3), z = a.num(4), w = a.num(5), h = a.num(6);
  const f32 angle = Angled ? a.num(7) : 0.0f;
  glm::vec4 colour, reference;
  if (!a.ok || !sd::read_vec4(vm, Angled ? 8 : 7, &colour) || (Angled && !sd::read_vec4(vm, 9, &reference))) return;
  const bool drawn = Angled ? ui::draw_style_gradient(c, x, y, z, w, h, angle, colour, reference)
                           : ui::draw_style_gradient(c, x, y, z, w, h, colour);
  wrenSetSlotBool(vm, 0, drawn);
}

// --- strings -----------------------------------------------------------------------------------

void vorn_world_UI_get_string(WrenVM* vm) {
  double handle = 0.0;
  if (!script::read_number(vm, 1, "string handle", &handle)) return;
  const char* text = handle >= 1.0 && handle < 4294967296.0 ? ui::get_string((u32)handle) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_world_UI_set_string(WrenVM* vm) {
  double handle = 0.0;
  const char* text = nullptr;
  if (!script::read_number(vm, 1, "string handle", &handle) || !script::read_string(vm, 2, "text", &text)) return;
  const u32 h = handle >= 1.0 && handle < 4294967296.0 ? (u32)handle : 0u;
  wrenSetSlotDouble(vm, 0, (double)ui::set_string(h, text));
}

const bind::Binding kUIRows[] = {
    {nullptr, "UI", "create(_,_,_,_,_,_,_)", vorn_world_UI_create},
    {nullptr, "UI", "destroy(_)", vorn_world_UI_destroy},
    {nullptr, "UI", "has(_)", vorn_world_UI_has},
    {nullptr, "UI", "commit(_)", uib_entity_op<ui::commit>},
    {nullptr, "UI", "commit_now(_)", uib_entity_op<ui::commit_now>},
    {nullptr, "UI", "set_camera(_,_)", vorn_world_UI_set_camera},
    {nullptr, "UI", "set_bounds(_,_,_,_,_,_)", vorn_world_UI_set_bounds},
    {nullptr, "UI", "get_pos(_)", vorn_world_UI_get_pos},
    {nullptr, "UI", "get_size(_)", vorn_world_UI_get_size},
    {nullptr, "UI", "set_render_mode(_,_)", vorn_world_UI_set_render_mode},
    {nullptr, "UI", "set_layout_mode(_,_)", uib_set_u8<ui::set_layout_mode>},
    {nullptr, "UI", "set_color_space(_,_)", vorn_world_UI_set_color_space},
    {nullptr, "UI", "get_color_space(_)", vorn_world_UI_get_color_space},
    {nullptr, "UI", "set_debug_mode(_,_)", uib_set_u8<ui::set_debug_mode>},
    {nullptr, "UI", "set_material_basis(_,_,_)", vorn_world_UI_set_material_basis},
    {nullptr, "UI", "get_opacity(_)", uib_get_f32<ui::get_opacity>},
    {nullptr, "UI", "set_opacity(_,_)", uib_set_f32<ui::set_opacity>},
    {nullptr, "UI", "get_scale(_)", uib_get_f32<ui::get_scale>},
    {nullptr, "UI", "set_scale(_,_)", uib_set_f32<ui::set_scale>},
    {nullptr, "UI", "get_debug_control(_)", vorn_world_UI_get_debug_control},
    {nullptr, "UI", "get_debug_draw_depth(_)", uib_get_f32<ui::get_debug_draw_depth>},
    {nullptr, "UI", "get_input_node(_)", vorn_world_UI_get_input_node},
    {nullptr, "UI", "set_input_node(_,_)", vorn_world_UI_set_input_node},
    {nullptr, "UI", "any_marked()", vorn_world_UI_any_marked},
    {nullptr, "UI", "any_focused()", vorn_world_UI_any_focused},
    {nullptr, "UI", "get_focused(_)", vorn_world_UI_get_focused},
    {nullptr, "UI", "get_captured(_)", uib_get_control<ui::get_captured>},
    {nullptr, "UI", "get_marked(_)", uib_get_control<ui::get_marked>},
    {nullptr, "UI", "get_dragging(_)", uib_get_control<ui::get_dragging>},
    {nullptr, "UI", "focus(_)", uib_control_op<ui::focus>},
    {nullptr, "UI", "unfocus(_)", uib_control_op<ui::unfocus>},
    {nullptr, "UI", "focus_invalidate(_)", uib_entity_op<ui::focus_invalidate>},
    {nullptr, "UI", "mark(_)", uib_control_op<ui::mark>},
    {nullptr, "UI", "unmark(_)", uib_control_op<ui::unmark>},
    {nullptr, "UI", "capture(_)", uib_control_op<ui::capture>},
    {nullptr, "UI", "uncapture(_)", uib_control_op<ui::uncapture>},
    {nullptr, "UI", "bring_to_front(_)", uib_control_op<ui::bring_to_front>},
    {nullptr, "UI", "get_control_count(_)", vorn_world_UI_get_control_count},
    {nullptr, "UI", "get_control(_,_)", vorn_world_UI_get_control},
    {nullptr, "UI", "get_named(_,_)", vorn_world_UI_get_named},
    {nullptr, "UI", "get_named_all(_,_)", vorn_world_UI_get_named_all},
    {nullptr, "UI", "control_at_point(_,_,_)", vorn_world_UI_control_at_point},
    {nullptr, "UI", "controls_at_point(_,_,_)", vorn_world_UI_controls_at_point},
    {nullptr, "UI", "mouse_to_canvas(_,_,_)", vorn_world_UI_mouse_to_canvas},
    {nullptr, "UI", "canvas_to_world(_,_,_)", vorn_world_UI_canvas_to_world},
    {nullptr, "UI", "draw_depth_of(_,_)", vorn_world_UI_draw_depth_of},
    {nullptr, "UI", "event_cancel(_,_)", vorn_world_UI_event_cancel},
    {nullptr, "UI", "event_cancelled(_,_)", vorn_world_UI_event_cancelled},
    {nullptr, "UI", "event_make_id(_)", vorn_world_UI_event_make_id},
    {nullptr, "UI", "get_style_for_(_)", vorn_world_UI_get_style_for},
    {nullptr, "UI", "palette_color(_,_)", vorn_world_UI_palette_color},
    {nullptr, "UI", "set_palette(_,_)", vorn_world_UI_set_palette},
    {nullptr, "UI", "get_palette(_)", vorn_world_UI_get_palette},
    {nullptr, "UI", "set_ui_palette(_,_)", vorn_world_UI_set_ui_palette},
    {nullptr, "UI", "draw_text(_,_,_,_,_,_,_,_,_,_,_,_)", uib_draw_text<false>},
    {nullptr, "UI", "draw_text(_,_,_,_,_,_,_,_,_,_,_,_,_)", uib_draw_text<true>},
    {nullptr, "UI", "draw_quad(_,_,_,_,_,_,_,_)", uib_box_shape<glm::vec4, ui::draw_quad>},
    {nullptr, "UI", "draw_circle(_,_,_,_,_,_,_,_,_,_)", uib_arc_shape<glm::vec4, ui::draw_circle>},
    {nullptr, "UI", "draw_line_(_,_,_,_,_,_,_)", vorn_world_UI_draw_line},
    {nullptr, "UI", "draw_rect_(_,_,_,_,_,_,_,_)", uib_box_shape<const draw::PathStyle&, ui::draw_rect>},
    {nullptr, "UI", "draw_rect_detailed_(_,_,_,_,_,_,_,_,_,_)", uib_rounded_shape<const draw::PathStyle&, ui::draw_rect_detailed>},
    {nullptr, "UI", "draw_quad_detailed(_,_,_,_,_,_,_,_,_,_)", uib_rounded_shape<glm::vec4, ui::draw_quad_detailed>},
    {nullptr, "UI", "draw_ring_(_,_,_,_,_,_,_,_,_,_)", uib_arc_shape<const draw::PathStyle&, ui::draw_ring>},
    {nullptr, "UI", "draw_path_(_,_,_,_)", vorn_world_UI_draw_path},
    {nullptr, "UI", "draw_image(_,_,_,_,_,_,_,_,_,_,_)", vorn_world_UI_draw_image},
    {nullptr, "UI", "draw_gradient(_,_,_,_,_,_,_,_,_)", vorn_world_UI_draw_gradient},
    {nullptr, "UI", "draw_style_gradient(_,_,_,_,_,_,_)", uib_draw_style_gradient<false>},
    {nullptr, "UI", "draw_style_gradient(_,_,_,_,_,_,_,_,_)", uib_draw_style_gradient<true>},
    {nullptr, "UI", "get_string(_)", vorn_world_UI_get_string},
    {nullptr, "UI", "set_string(_,_)", vorn_world_UI_set_string},
};

struct UIRowsInstaller {
  UIRowsInstaller() { bind::add_bindings(kUIRows, sizeof(kUIRows) / sizeof(kUIRows[0])); }
};
UIRowsInstaller g_ui_rows_installer;

}  // namespace

}  // namespace vorn::world
