// The plugin table "world_ui": UI contexts, control types and their callbacks, controls, the
// built-in control kinds, drawing inside a control, focus and input state, and UI events.
// Control-type callbacks, per-control callbacks and event listeners cross as engine callables
// that hold a guard: the UI keeps them for good (types for life, listeners without removal),
// so a plugin's are its registrations, silenced at its unload. Styles are copied whole before
// the engine call; events reach plugins as the engine's own 56-byte records.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::plugin {

namespace {

namespace wu = vorn::world::ui;

static_assert(core::id32("world_ui") == VN_WORLD_UI_ID);
static_assert(sizeof(vnUIEvent) == sizeof(wu::UIEvent) && alignof(vnUIEvent) == alignof(wu::UIEvent) &&
              offsetof(vnUIEvent, type) == offsetof(wu::UIEvent, type) &&
              offsetof(vnUIEvent, control) == offsetof(wu::UIEvent, control) &&
              offsetof(vnUIEvent, data) == offsetof(wu::UIEvent, payload) && offsetof(vnUIEvent, value) == 48);
static_assert(sizeof(vnDrawStyle) == sizeof(draw::PathStyle) && sizeof(vnControl) == sizeof(wu::Control));

constexpr i32 kHorizontal = 0;
constexpr i32 kVertical = 1;

// The caller's style copied once (the engine's default for null).
draw::PathStyle path_style(const vnDrawStyle* s) { return s ? same_bytes<draw::PathStyle>(*s) : draw::PathStyle{}; }

// Engine callables around a plugin's function: empty for null, quiet once the guard is silenced.
using UIGuard = std::shared_ptr<HookGuard>;

wu::RenderCallable control_fn(vnUIControlFn fn, void* user, const UIGuard& g) {
  if (!fn) return {};
  return [fn, user, g](world::Entity e, wu::Control c) {
    if (g->alive) fn(e, c, user);
  };
}

// A silenced child-change answers as a type without one does: not handled.
wu::ChildChangeCallable child_change_fn(vnUIChildChangeFn fn, void* user, const UIGuard& g) {
  if (!fn) return {};
  return [fn, user, g](world::Entity e, wu::Control parent, wu::Control child, bool adding, bool internal) {
    return g->alive && fn(e, parent, child, adding, internal, user);
  };
}

// The events as a view: the engine's records, capacity 0.
wu::ProcessCallable process_fn(vnUIProcessFn fn, void* user, const UIGuard& g) {
  if (!fn) return {};
  return [fn, user, g](world::Entity e, wu::Control c, const vn::Array<wu::UIEvent>& events) {
    if (!g->alive) return;
    const vnRange view{(void*)events.items, events.count, 0, sizeof(vnUIEvent)};
    fn(e, c, &view, user);
  };
}

template <void (*Define)(ID32, wu::RenderCallable)>
void define_kind(vnID32 type, vnUIControlFn fn, void* user, const char* entry) {
  add_hook((const void*)fn, entry, [&](const UIGuard& g) { Define(type, control_fn(fn, user, g)); });
}

// Per-control callbacks: null removes the control's callback of the kind.
template <void (*Set)(wu::Control, wu::RenderCallable)>
void set_kind(vnControl control, vnUIControlFn fn, void* user, const char* entry) {
  add_hook((const void*)fn, entry, [&](const UIGuard& g) { Set(control, control_fn(fn, user, g)); }, true);
}

}  // namespace

const vnWorldUiTable* world_ui_table(u32 version) {
  static const vnWorldUiTable table = {
      /* 0 */ [](vnEntity ui, vnID32 theme) { wu::set_theme(ui, theme); },
      /* 1 */ [](vnEntity ui) -> vnID32 { return wu::get_theme(ui); },
      /* 2 */ [](vnID32 type, vnUIControlFn fn, void* user) { define_kind<wu::define_type_init>(type, fn, user, "world_ui_define_type_init"); },
      /* 3 */ [](vnID32 type, vnUIChildChangeFn fn, void* user) {
        add_hook((const void*)fn, "world_ui_define_type_child_change", [&](const std::shared_ptr<HookGuard>& g) { wu::define_type_child_change(type, child_change_fn(fn, user, g)); });
      },
      /* 4 */ [](vnID32 type, vnUIControlFn fn, void* user) { define_kind<wu::define_type_render>(type, fn, user, "world_ui_define_type_render"); },
      /* 5 */ [](vnID32 type, vnUIControlFn fn, void* user) { define_kind<wu::define_type_prerender>(type, fn, user, "world_ui_define_type_prerender"); },
      /* 6 */ [](vnID32 type, vnUIProcessFn fn, void* user) {
        add_hook((const void*)fn, "world_ui_define_type_process", [&](const std::shared_ptr<HookGuard>& g) { wu::define_type_process(type, process_fn(fn, user, g)); });
      },
      /* 7 */ [](vnControl control) -> vnID32 { return wu::get_style_id(control); },
      /* 8 */ [](vnControl control, vnID32 style) { wu::set_style_id(control, style); },
      /* 9 */ [](vnEntity ui) -> vnControl { return wu::control_create_check(ui); },
      /* 10 */ [](vnEntity ui) -> vnControl { return wu::control_create_image(ui); },
      /* 11 */ [](vnEntity ui) -> vnControl { return wu::control_create_label(ui); },
      /* 12 */ [](vnEntity ui) -> vnControl { return wu::control_create_progress(ui); },
      /* 13 */ [](vnEntity ui) -> vnControl { return wu::control_create_slider(ui); },
      /* 14 */ [](vnEntity ui) -> vnControl { return wu::control_create_button(ui); },
      /* 15 */ [](vnControl label, int32_t start, int32_t end) { const glm::vec4 e = wu::label_get_text_extents(label, start, end); return vnFloat2{e.z, e.w}; },
      /* 16 */ [](vnControl label) { wu::label_auto_size_control(label); },
      /* 17 */ [](vnEntity ui, vnFloat3 pos, vnFloat2 size, vnEntity camera) -> vnHandle32 { return wu::create_ui(ui, v3(pos), v2(size), camera); },
      /* 18 */ [](vnEntity ui) -> bool { return wu::has(ui); },
      /* 19 */ [](vnEntity ui, vnFloat4x4 world) { wu::set_transform(ui, m4(world)); },
      /* 20 */ [](vnEntity ui) { wu::destroy(ui); },
      /* 21 */ [](vnEntity ui) { wu::commit(ui); },
      /* 22 */ [](vnEntity ui) { wu::commit_now(ui); },
      /* 23 */ [](vnEntity ui, uint32_t event) { wu::event_cancel(ui, event); },
      /* 24 */ [](vnEntity ui, uint32_t event) -> bool { return wu::event_cancelled(ui, event); },
      /* 25 */ [](vnEntity ui) -> uint32_t { return wu::event_make_id(ui); },
      /* 26 */ [](vnEntity ui, uint32_t mode) { wu::set_render_mode(ui, (i32)mode); },
      /* 27 */ [](vnEntity ui, uint32_t mode) { wu::set_layout_mode(ui, (u8)mode); },
      /* 28 */ [](vnEntity ui, uint32_t mode) { wu::set_debug_mode(ui, (u8)mode); },
      /* 29 */ [](vnEntity ui, vnHandle32 basis, vnHandle32 second) { wu::set_material_basis(ui, basis, second); },
      /* 30 */ [](vnEntity ui) -> uint32_t { return (uint32_t)wu::get_render_mode(ui); },
      /* 31 */ [](vnEntity ui, vnEntity camera) { wu::set_camera(ui, camera); },
      /* 32 */ [](vnEntity ui, vnFloat3 pos, vnFloat2 size) { wu::set_bounds(ui, v3(pos), v2(size)); },
      /* 33 */ [](vnControl control, int32_t layer) -> float { return wu::draw_depth_of(control, layer); },
      /* 34 */ [](vnControl control, vnFloat4 rect, float depth, const char* text, float size, vnHandle32 font, vnFloat4 color, uint32_t align,
         uint32_t align_vertical, uint32_t wrap, int32_t max_visible, uint32_t interact, uint32_t mode, vnHandle32 style) -> vnHandle32 {
        draw::TextStyle s;
        s.size = size;
        s.font = font;
        s.color = v4(color);
        s.align = align;
        s.align_vertical = align_vertical;
        s.wrap = wrap;
        s.max_visible = max_visible;
        s.interact = interact;
        s.mode = mode;
        s.style = style;
        return wu::draw_text(control, v4(rect), depth, text, s, 0, false);
      },
      /* 35 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv, vnHandle32 image, uint32_t flags) { wu::draw_image(control, x, y, z, w, h, angle, v4(color), v4(uv), image, flags); },
      /* 36 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv, vnHandle32 image) {
        wu::draw_image(control, x, y, z, w, h, angle, v4(color), v4(uv), image, 0);
      },
      /* 37 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color) { wu::draw_quad(control, x, y, z, w, h, angle, v4(color)); },
      /* 38 */ [](vnControl control, vnFloat3 center, vnFloat2 radius, float start, float end, uint32_t segments, vnFloat4 color) { wu::draw_circle(control, v3(center), v2(radius), start, end, segments, v4(color)); },
      /* 39 */ [](vnControl control, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style) {
        wu::draw_line(control, from.x, from.y, to.x, to.y, from.z, path_style(style));
      },
      /* 40 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, const vnDrawStyle* style) {
        wu::draw_rect(control, x, y, z, w, h, angle, path_style(style));
      },
      /* 41 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 radius, vnFloat4 edges, const vnDrawStyle* style) {
        wu::draw_rect_detailed(control, x, y, z, w, h, angle, v4(radius), v4(edges), path_style(style));
      },
      /* 42 */ [](vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 a, vnFloat4 b, vnFloat4 c) { wu::draw_quad_detailed(control, x, y, z, w, h, angle, v4(a), v4(b), v4(c)); },
      /* 43 */ [](vnControl control, vnFloat3 center, vnFloat2 radius, float start, float end, uint32_t segments, const vnDrawStyle* style) {
        wu::draw_ring(control, v3(center), v2(radius), start, end, (i32)segments, path_style(style));
      },
      /* 44 */ [](vnControl control, const vnRange* points, const vnDrawStyle* style, bool closed) {
        vn::Array<glm::vec3> in = temp_array<glm::vec3>();
        if (copy_in(points, in, "world_ui_draw_path")) wu::draw_path(control, in, path_style(style), closed);
      },
      /* 45 */ []() -> bool { return wu::any_marked(); },
      /* 46 */ []() -> bool { return wu::any_focused(); },
      /* 47 */ [](vnEntity ui, float opacity) { wu::set_opacity(ui, opacity); },
      /* 48 */ [](vnEntity ui) -> float { return wu::get_opacity(ui); },
      /* 49 */ [](vnEntity ui, float scale) { wu::set_scale(ui, scale); },
      /* 50 */ [](vnEntity ui) -> float { return wu::get_scale(ui); },
      /* 51 */ [](vnEntity ui) -> vnHandle32 { return wu::get_input_node(ui); },
      /* 52 */ [](vnEntity ui, vnHandle32 node) { wu::set_input_node(ui, node); },
      /* 53 */ [](vnEntity ui) -> vnControl { return wu::get_focused(ui); },
      /* 54 */ [](vnEntity ui) -> vnControl { return wu::get_captured(ui); },
      /* 55 */ [](vnEntity ui) -> vnControl { return wu::get_marked(ui); },
      /* 56 */ [](vnEntity ui) -> vnControl { return wu::get_dragging(ui); },
      /* 57 */ [](vnEntity ui) -> uint32_t { return wu::get_control_count(ui); },
      /* 58 */ [](vnEntity ui, uint32_t index) -> vnControl { return wu::get_control(ui, (i32)index); },
      /* 59 */ [](vnEntity ui) { wu::focus_invalidate(ui); },
      /* 60 */ [](vnControl control) { wu::focus(control); },
      /* 61 */ [](vnControl control) { wu::unfocus(control); },
      /* 62 */ [](vnControl control) { wu::capture(control); },
      /* 63 */ [](vnControl control) { wu::uncapture(control); },
      /* 64 */ [](vnControl control) { wu::mark(control); },
      /* 65 */ [](vnControl control) { wu::unmark(control); },
      /* 66 */ [](vnControl control, uint32_t value) { wu::control_press(control, value != 0); },
      /* 67 */ [](vnControl control, uint32_t value) { wu::control_enter(control, value != 0); },
      /* 68 */ [](vnUIEventFn fn, void* user) -> vnHandle32 {
        u32 handle = 0;
        add_hook((const void*)fn, "world_ui_listen", [&](const std::shared_ptr<HookGuard>& g) {
          handle = wu::listen([fn, user, g](world::Entity e, const wu::UIEvent& event) {
            if (fn && g->alive) fn(e, (const vnUIEvent*)&event, user);
          });
        });
        return handle;
      },
      /* 69 */ [](vnControl control, vnID32 type) -> uint32_t { return wu::emit(control, type); },
      /* 70 */ []() { wu::internal_tick_events(); },
      /* 71 */ [](vnEntity ui, vnID32 type, vnControl parent) -> vnControl {
        const wu::Control c = wu::make_control(ui, type, 0);
        if (c && parent) wu::control_child_add(parent, c, false);
        return c;
      },
      /* 72 */ [](vnControl control) -> vnHandle32 { return wu::control_get_data(control).id; },
      /* 73 */ [](vnEntity ui) -> vnControl { return wu::control_create(ui); },
      /* 74 */ [](vnControl control) { wu::control_destroy(control); },
      /* 75 */ [](vnControl control) { wu::control_destroy_children(control); },
      /* 76 */ [](vnControl control) -> bool { return wu::valid_control(control); },
      /* 77 */ [](vnID32 id) -> vnControl { return wu::control_get(id); },
      /* 78 */ [](vnControl control) -> bool { return wu::valid_control(control); },
      /* 79 */ [](vnControl control, bool flag) { wu::control_clear(control, (u8)flag); },
      /* 80 */ [](vnControl control) -> vnID32 { return wu::control_get_id(control); },
      /* 81 */ [](vnControl control, vnID32 id) { wu::control_set_id(control, id); },
      /* 82 */ [](vnControl control) -> vnID32 { return wu::control_get_name(control); },
      /* 83 */ [](vnControl control) -> const char* { return wu::control_label(control); },
      /* 84 */ [](vnControl control, vnID32 name) { wu::control_set_name(control, name); },
      /* 85 */ [](vnEntity ui, vnID32 name) -> vnControl { return wu::get_named(ui, name); },
      /* 86 */ [](vnEntity ui, vnID32 name, vnRange* controls) {
        collect<wu::Control>(controls, "world_ui_get_named_all", [&](vn::Array<wu::Control>& out) { wu::get_named_all(ui, name, out); });
      },
      /* 87 */ [](vnControl parent, vnID32 name) -> vnControl { return wu::control_get_named_in(parent, name); },
      /* 88 */ [](vnControl parent, vnID32 name, vnRange* controls) {
        collect<wu::Control>(controls, "world_ui_get_named_all_in", [&](vn::Array<wu::Control>& out) { wu::control_get_named_all_in(parent, name, out); });
      },
      /* 89 */ [](vnControl control, vnUIControlFn fn, void* user) { set_kind<wu::control_set_render>(control, fn, user, "world_ui_control_set_render"); },
      /* 90 */ [](vnControl control, vnUIControlFn fn, void* user) { set_kind<wu::control_set_pre_render>(control, fn, user, "world_ui_control_set_pre_render"); },
      /* 91 */ [](vnControl control, vnUIControlFn fn, void* user) { set_kind<wu::control_set_events>(control, fn, user, "world_ui_control_set_events"); },
      /* 92 */ [](vnControl control, vnUIProcessFn fn, void* user) {
        add_hook((const void*)fn, "world_ui_control_set_process", [&](const std::shared_ptr<HookGuard>& g) { wu::control_set_process(control, process_fn(fn, user, g)); }, true);
      },
      /* 93 */ [](vnControl control, vnUIBoundsFn fn, void* user) {
        add_hook((const void*)fn, "world_ui_control_set_boundsfn", [&](const std::shared_ptr<HookGuard>& g) {
          wu::BoundsCallable call;
          if (fn) call = [fn, user, g](world::Entity e, wu::Control c, glm::vec4 b) {
            if (g->alive) fn(e, c, f4(b), user);
          };
          wu::control_set_bounds_fn(control, std::move(call));
        }, true);
      },
      /* 94 */ [](vnControl control, vnID32 type) { wu::control_set_type(control, type); },
      /* 95 */ [](vnControl control) -> vnID32 { return wu::control_get_type(control); },
      /* 96 */ [](vnControl control, vnFloat4 bounds) { wu::control_set_bounds_abs(control, v4(bounds)); },
      /* 97 */ [](vnControl control, vnFloat4 bounds) { wu::control_set_bounds(control, v4(bounds)); },
      /* 98 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_get_bounds_abs(control)); },
      /* 99 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_get_bounds(control)); },
      /* 100 */ [](vnControl control, vnFloat2 pos) { wu::control_set_pos_abs(control, v2(pos)); },
      /* 101 */ [](vnControl control, vnFloat2 pos) { wu::control_set_pos(control, v2(pos)); },
      /* 102 */ [](vnControl control, vnFloat2 size) { wu::control_set_size(control, v2(size)); },
      /* 103 */ [](vnControl control, float x, float y) -> bool { return wu::control_contains(control, x, y); },
      /* 104 */ [](vnControl control) -> vnEntity { return wu::control_get_attached(control); },
      /* 105 */ [](vnControl control) -> vnControl { return wu::control_get_parent(control); },
      /* 106 */ [](vnControl control, bool allow, uint32_t value) { wu::control_set_allow_drag(control, allow, value); },
      /* 107 */ [](vnControl control) -> bool { return wu::control_get_allow_bounds_event(control); },
      /* 108 */ [](vnControl control, bool allow) { wu::control_set_allow_bounds_event(control, allow); },
      /* 109 */ [](vnControl control) -> bool { return wu::control_get_allow_input(control); },
      /* 110 */ [](vnControl control, bool allow) { wu::control_set_allow_input(control, allow); },
      /* 111 */ [](vnControl control) -> bool { return wu::control_get_allow_keys(control); },
      /* 112 */ [](vnControl control, bool allow) { wu::control_set_allow_keys(control, allow); },
      /* 113 */ [](vnControl control) -> bool { return wu::control_get_allow_tab(control); },
      /* 114 */ [](vnControl control, bool allow) { wu::control_set_allow_tab(control, allow); },
      /* 115 */ [](vnControl control) -> bool { return wu::control_get_visible(control); },
      /* 116 */ [](vnControl control, bool visible) { wu::control_set_visible(control, visible); },
      /* 117 */ [](vnControl control) -> bool { return wu::control_get_disabled(control); },
      /* 118 */ [](vnControl control, bool disabled) { wu::control_set_disabled(control, disabled); },
      /* 119 */ [](vnControl control) -> bool { return wu::control_get_clip(control); },
      /* 120 */ [](vnControl control, bool clip) { wu::control_set_clip(control, clip); },
      /* 121 */ [](vnControl control) -> float { return wu::control_get_opacity(control); },
      /* 122 */ [](vnControl control, float opacity) { wu::control_set_opacity(control, opacity); },
      /* 123 */ [](vnControl control) -> float { return wu::control_get_scale(control); },
      /* 124 */ [](vnControl control) -> float { return wu::control_get_scale_resolved(control); },
      /* 125 */ [](vnControl control, float scale) { wu::control_set_scale(control, scale); },
      /* 126 */ [](vnControl control) -> vnFloat2 { return f2(wu::control_get_render_offset(control)); },
      /* 127 */ [](vnControl control, vnFloat2 offset) { wu::control_set_render_offset(control, v2(offset)); },
      /* 128 */ [](vnControl control) -> float { return wu::control_get_render_scale(control); },
      /* 129 */ [](vnControl control, float scale) { wu::control_set_render_scale(control, scale); },
      /* 130 */ [](vnControl control) -> vnFloat2 { return f2(wu::control_get_render_origin(control)); },
      /* 131 */ [](vnControl control, vnFloat2 origin) { wu::control_set_render_origin(control, v2(origin)); },
      /* 132 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_get_render_bounds(control)); },
      /* 133 */ [](vnControl control) -> float { return wu::control_get_draw_scale(control); },
      /* 134 */ [](vnControl control, const vnRange* tags) {
        vn::Array<ID32> in = temp_array<ID32>();
        if (copy_in(tags, in, "world_ui_set_droppable_tags")) wu::control_set_droppable_tags(control, in.items, (u32)in.count);
      },
      /* 135 */ [](vnControl control, vnRange* tags) {
        if (const vn::Array<ID32>* held = wu::control_get_droppable_tags(control)) append_out(tags, *held, "world_ui_get_droppable_tags");
      },
      /* 136 */ [](vnControl control, uint64_t payload) { wu::control_set_droppable_payload(control, payload); },
      /* 137 */ [](vnControl control) -> uint64_t { return wu::control_get_droppable_payload(control); },
      /* 138 */ [](vnControl control) -> uint32_t { return wu::control_get_nodes(control); },
      /* 139 */ [](vnControl control) -> float { return (float)wu::control_get_depth(control); },
      /* 140 */ [](vnControl control) -> float { return wu::control_get_depth_offset(control); },
      /* 141 */ [](vnControl control, float offset) { wu::control_set_depth_offset(control, offset); },
      /* 142 */ [](vnControl control) -> bool { return wu::control_get_input_inside(control); },
      /* 143 */ [](vnControl control) -> bool { return wu::control_get_input_pressed(control); },
      /* 144 */ [](vnControl control) -> uint32_t { return wu::control_child_count(control); },
      /* 145 */ [](vnControl control, uint32_t index) -> vnControl { return wu::control_child_get(control, (i32)index); },
      /* 146 */ [](vnControl control, vnControl child) -> int32_t { return wu::control_child_index(control, child); },
      /* 147 */ [](vnControl parent, vnControl child, bool flag) -> vnControl { return wu::control_child_add(parent, child, flag); },
      /* 148 */ [](vnControl parent, vnControl child) -> vnControl { return wu::control_child_remove(parent, child); },
      /* 149 */ [](vnControl control) { wu::bring_to_front(control); },
      /* 150 */ [](vnEntity ui, float x, float y) { return f3(glm::vec3(wu::mouse_to_canvas(ui, x, y), 0.0f)); },
      /* 151 */ [](vnEntity ui, float x, float y) -> vnFloat3 { return f3(wu::canvas_to_world(ui, x, y)); },
      /* 152 */ [](vnEntity ui, float x, float y) -> vnControl { return wu::control_at_point(ui, x, y); },
      /* 153 */ [](vnEntity ui, float x, float y, vnRange* controls) {
        collect<wu::Control>(controls, "world_ui_controls_at_point", [&](vn::Array<wu::Control>& out) { wu::controls_at_point(ui, x, y, out); });
      },
      /* 154 */ [](vnControl control, float x, float y) -> vnControl { return wu::control_child_at_point(control, x, y); },
      /* 155 */ [](vnControl control, float x, float y) -> int32_t { return wu::control_child_index_at_point(control, x, y); },
      /* 156 */ [](vnControl control, uint32_t flags) { wu::control_set_droppable_flags(control, flags); },
      /* 157 */ [](vnControl control) -> uint32_t { return wu::control_get_droppable_flags(control); },
      /* 158 */ [](vnControl control, vnControl child, uint32_t index) { wu::control_child_move(control, child, (i32)index); },
      /* 159 */ [](uint32_t, float, float, vnRange*) {},
      /* 160 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_children_bounds(control)); },
      /* 161 */ [](vnEntity entity) -> vnControl { return wu::control_attached_to(entity); },
      /* 162 */ [](vnControl control) -> bool { return wu::control_can_see_area(control, wu::control_get_bounds_abs(control)); },
      /* 163 */ [](vnControl control, vnFloat4 area) -> bool { return wu::control_can_see_area(control, v4(area)); },
      /* 164 */ [](vnControl control, vnFloat2 point) -> bool { return wu::control_can_see_point(control, point.x, point.y); },
      /* 165 */ [](vnControl control, vnFloat2 point) -> bool { return wu::control_point_inside(control, point.x, point.y); },
      /* 166 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_get_margin(control)); },
      /* 167 */ [](vnControl control) -> vnFloat4 { return f4(wu::control_get_padding(control)); },
      /* 168 */ [](vnControl control) -> vnFloat2 { return f2(wu::control_get_percents(control)); },
      /* 169 */ [](vnControl control, vnFloat4 margin) { wu::control_set_margin(control, v4(margin)); },
      /* 170 */ [](vnControl control, vnFloat4 padding) { wu::control_set_padding(control, v4(padding)); },
      /* 171 */ [](vnControl control, vnFloat2 percents) { wu::control_set_percents(control, v2(percents)); },
      /* 172 */ [](vnControl control, vnFloat2 min, vnFloat2 max) { wu::control_set_limits(control, v2(min), v2(max)); },
      /* 173 */ [](vnControl control, uint32_t contain) { wu::control_set_contain(control, (i32)contain); },
      /* 174 */ [](vnControl control, uint32_t behave) { wu::control_set_behave(control, (i32)behave); },
      /* 175 */ [](vnControl control) -> uint32_t { return (uint32_t)wu::control_get_behave(control); },
      /* 176 */ [](vnControl control) -> uint32_t { return (uint32_t)wu::control_get_contain(control); },
      /* 177 */ [](vnEntity ui) -> vnControl { return wu::control_create_panel(ui); },
      /* 178 */ [](vnEntity ui) -> vnControl { return wu::control_create_scroll(ui); },
      /* 179 */ [](vnControl scroll, vnControl child) { wu::scroll_add(scroll, child); },
      /* 180 */ [](vnControl scroll, vnControl child) { wu::scroll_remove(scroll, child); },
      /* 181 */ [](vnControl scroll, bool flag) { wu::scroll_clear(scroll, (u8)flag); },
      /* 182 */ [](vnControl scroll) { wu::scroll_refresh(scroll); },
      /* 183 */ [](vnControl scroll, float h, float v) { wu::scroll_set_percent(scroll, v, h); },
      /* 184 */ [](vnControl scroll, float v) { wu::scroll_set_percent_axis(scroll, kVertical, v); },
      /* 185 */ [](vnControl scroll, float h) { wu::scroll_set_percent_axis(scroll, kHorizontal, h); },
      /* 186 */ [](vnControl scroll) { return wu::scroll_get_percent_axis(scroll, kVertical); },
      /* 187 */ [](vnControl scroll) { return wu::scroll_get_percent_axis(scroll, kHorizontal); },
      /* 188 */ [](vnControl scroll, float h, float v) { wu::scroll_set_scroll(scroll, v, h); },
      /* 189 */ [](vnControl scroll, float v) { wu::scroll_set_scroll_axis(scroll, kVertical, v); },
      /* 190 */ [](vnControl scroll, float h) { wu::scroll_set_scroll_axis(scroll, kHorizontal, h); },
      /* 191 */ [](vnControl scroll) { return wu::scroll_get_scroll_axis(scroll, kVertical); },
      /* 192 */ [](vnControl scroll) { return wu::scroll_get_scroll_axis(scroll, kHorizontal); },
      /* 193 */ [](vnControl scroll) { return wu::scroll_can_scroll_axis(scroll, kVertical); },
      /* 194 */ [](vnControl scroll) { return wu::scroll_can_scroll_axis(scroll, kHorizontal); },
      /* 195 */ [](vnControl scroll) { return (uint32_t)wu::scroll_count(scroll); },
      /* 196 */ [](vnControl scroll, uint32_t index) -> vnControl { return wu::scroll_get(scroll, (i32)index); },
      /* 197 */ [](vnControl scroll, vnControl child) -> int32_t { return wu::scroll_index(scroll, child); },
      /* 198 */ [](vnEntity ui) -> vnControl { return wu::control_create_list(ui); },
      /* 199 */ [](vnControl list, vnControl child) { wu::scroll_add(list, child); },
      /* 200 */ [](vnControl list, vnControl child) { wu::scroll_remove(list, child); },
      /* 201 */ [](vnControl list, bool flag) { wu::scroll_clear(list, (u8)flag); },
      /* 202 */ [](vnControl list) { wu::list_refresh(list); },
      /* 203 */ [](vnControl list, bool flex) { wu::list_set_flex_width(list, flex); },
      /* 204 */ [](vnControl list, float h, float v) { wu::scroll_set_percent(list, v, h); },
      /* 205 */ [](vnControl list, float v) { wu::scroll_set_percent_axis(list, kVertical, v); },
      /* 206 */ [](vnControl list, float h) { wu::scroll_set_percent_axis(list, kHorizontal, h); },
      /* 207 */ [](vnControl list) { return wu::scroll_get_percent_axis(list, kVertical); },
      /* 208 */ [](vnControl list) { return wu::scroll_get_percent_axis(list, kHorizontal); },
      /* 209 */ [](vnControl list, float h, float v) { wu::scroll_set_scroll(list, v, h); },
      /* 210 */ [](vnControl list, float v) { wu::scroll_set_scroll_axis(list, kVertical, v); },
      /* 211 */ [](vnControl list, float h) { wu::scroll_set_scroll_axis(list, kHorizontal, h); },
      /* 212 */ [](vnControl list) { return wu::scroll_get_scroll_axis(list, kVertical); },
      /* 213 */ [](vnControl list) { return wu::scroll_get_scroll_axis(list, kHorizontal); },
      /* 214 */ [](vnControl list) { return wu::scroll_can_scroll_axis(list, kHorizontal); },
      /* 215 */ [](vnControl list) { return wu::scroll_can_scroll_axis(list, kVertical); },
      /* 216 */ [](vnControl list) { return (uint32_t)wu::scroll_count(list); },
      /* 217 */ [](vnControl list, uint32_t index) -> vnControl { return wu::scroll_get(list, (i32)index); },
      /* 218 */ [](vnControl list, vnControl child) -> int32_t { return wu::scroll_index(list, child); },
      /* 219 */ [](vnEntity ui) -> vnControl { return wu::control_create_window(ui); },
      /* 220 */ [](vnControl window, bool collapsed) { wu::window_set_collapsed(window, collapsed); },
      /* 221 */ [](vnControl window) { wu::window_close(window); },
      /* 222 */ [](vnEntity ui) -> vnControl { return wu::control_create_text(ui); },
      /* 223 */ [](vnControl text) -> bool { return wu::text_has_selected(text); },
      /* 224 */ [](vnControl text) { wu::text_select_all(text); },
      /* 225 */ [](vnControl text, void* value) { wu::text_invalidate(text, (const char*)value); },
      /* 226 */ [](vnControl control, const char* text) { wu::text_set_text(control, text); },
      /* 227 */ [](vnControl text) -> const char* {
        static std::string held;  // until the next call
        held = wu::text_get_text(text);
        return held.c_str();
      },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
