// Suite "plugin.tables", the "world_ui" table's forwarding (its contexts, control kinds and
// identity, geometry and flags, focus and input state, drawing inside a control and the
// prerender callbacks). Each slot, taken from the table a plugin requests, is compared with the
// engine's own function called the same way: a setter is called on one context or control and
// the engine's function on its twin (built the same way), and the two records must then agree
// and differ from where they started; a getter is read on several records whose values differ,
// so a neighbouring field or a swapped argument shows. Draws are compared vertex for vertex.

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::plugin::forward_ui1_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
namespace ui = vorn::world::ui;
using plugin::testing::requested;
using plugin::testing::Slot;
using wo::ui_test::DrawStage;
using wo::ui_test::UIStage;

// The world the rows run in: a camera, a second camera entity, and `ui` (the context the
// control rows use).
struct Rig {
  const vnWorldUiTable* t = nullptr;
  wo::World w = 0;
  wo::Entity camera = 0, other_camera = 0, ui = 0;
  // Getter fixtures: contexts (settings, input state) and controls whose values differ.
  wo::Entity g = 0, h = 0, bare = 0;
  ui::Control c1 = 0, c2 = 0, cs[4] = {};
};
Rig* g_rig = nullptr;

// Makes the rig's world, cameras and context; unmarks every context at the end, since a mark
// holds a place on the process's cursor stack.
struct RigScope {
  Rig r;
  RigScope(const char* name) {
    g_rig = &r;
    r.t = requested<vnWorldUiTable>(VN_WORLD_UI_ID);
    r.w = wo::create(strings::add(name));
    r.camera = wo::entity::create(r.w);
    wo::transform::make_with(r.camera, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    wo::camera::create(r.camera);
    r.other_camera = wo::entity::create(r.w);
  }
  ~RigScope() {
    if (ui::UIRegistry* reg = ui::registry())
      for (ui::UIData* u : reg->uis)
        if (u->marked) ui::unmark(u->marked);
    g_rig = nullptr;
  }
};

bool eq(f32 a, f32 b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool eq(u32 a, u32 b) { return a == b; }
bool eq(bool a, bool b) { return a == b; }
bool eq(vnFloat4 a, glm::vec4 b) { return eq(a.x, b.x) && eq(a.y, b.y) && eq(a.z, b.z) && eq(a.w, b.w); }
bool eq(glm::vec4 a, glm::vec4 b) { return eq(f4(a), b); }
bool eq(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// A context of its own at the origin, 800 x 600, over the rig's camera.
wo::Entity context() {
  const wo::Entity e = wo::entity::create(g_rig->w);
  ui::create_ui(e, glm::vec3(0.0f), glm::vec2(800.0f, 600.0f), g_rig->camera);
  ui::control_set_visible(ui::get_debug_control(e), false);
  return e;
}

i64 index_in(const ui::UIData& u, ui::Control c) { return c ? vn::array::index_of(u.controls, c) : -1; }

// What a context holds, as text: its settings, its input state (controls by their place in its
// list), its cancelled ids and queued events.
std::string context_state(wo::Entity e) {
  const ui::UIData* u = ui::find(e);
  if (!u) return "none";
  std::ostringstream s;
  s.precision(9);
  s << u->theme << ' ' << u->input_node << ' ' << u->solid_basis << ' ' << u->font_basis << ' ' << u->camera << ' '
    << (int)u->layout_mode << ' ' << (int)u->debug_mode << ' ' << u->render_mode << ' ' << u->opacity << ' ' << u->scale
    << " commit " << u->commit_pending << ' ' << u->node_count << " at " << u->pos.x << ',' << u->pos.y << ',' << u->pos.z
    << " size " << u->size.x << ',' << u->size.y << " m";
  for (int i = 0; i < 16; ++i) s << ' ' << (&u->transform[0][0])[i];
  s << " input " << index_in(*u, u->focused) << ' ' << index_in(*u, u->captured) << ' ' << index_in(*u, u->marked) << " cancelled";
  for (u32 id : u->cancelled_events) s << ' ' << id;
  s << " events";
  for (const ui::UIEvent& ev : u->events) s << ' ' << ev.type << '@' << index_in(*u, ev.control);
  s << " roots";
  for (ui::Control c : u->roots) {
    const ui::ControlData* d = ui::control_record(c);
    s << ' ' << index_in(*u, c) << ':' << (d ? d->depth : -1) << '/' << (d ? d->nodes : -1) << '/' << (d ? d->input_inside : 0)
      << (d ? d->input_pressed : 0);
  }
  return s.str();
}

// The table's slot on one fresh context, the engine's function on another, both prepared alike.
using ContextTable = void (*)(const vnWorldUiTable*, wo::Entity);
using ContextEngine = void (*)(wo::Entity);
bool context_twin(ContextTable table, ContextEngine engine, ContextEngine prepare = nullptr) {
  const wo::Entity a = context(), b = context();
  if (prepare) {
    prepare(a);
    prepare(b);
  }
  const std::string before = context_state(a);
  table(g_rig->t, a);
  engine(b);
  const std::string sa = context_state(a), sb = context_state(b);
  if (sa != sb || sa == before) fprintf(stderr, "  table:  %s\n  engine: %s\n  before: %s\n", sa.c_str(), sb.c_str(), before.c_str());
  return sa == sb && sa != before;
}

#define CONTEXT_SET(slot, table_call, engine_call)                                                                  \
  {#slot, [] {                                                                                                     \
     return context_twin([](const vnWorldUiTable* t, wo::Entity e) { table_call; }, [](wo::Entity e) { engine_call; }); \
   }}
#define CONTEXT_SET_ON(slot, prepare_call, table_call, engine_call)                                                 \
  {#slot, [] {                                                                                                     \
     return context_twin([](const vnWorldUiTable* t, wo::Entity e) { table_call; }, [](wo::Entity e) { engine_call; }, \
                         [](wo::Entity e) { prepare_call; });                                                       \
   }}

// The context's n-th control of its own (roots in the order they were made, past the debug
// control).
ui::Control nth(wo::Entity e, u32 n) {
  const ui::UIData& u = *ui::find(e);
  for (ui::Control c : u.roots)
    if (c != u.debug_control && n-- == 0) return c;
  return 0;
}

// Three input controls side by side: (20, 30, 100, 40), (140, 30, ...), (260, 30, ...).
void three_inputs(wo::Entity e) {
  for (int i = 0; i < 3; ++i) {
    const ui::Control c = ui::control_create(e);
    ui::control_set_bounds(c, glm::vec4(20.0f + 120.0f * (f32)i, 30.0f, 100.0f, 40.0f));
    ui::control_set_allow_input(c, true);
  }
}

// A getter read through the table and the engine on the getter contexts: the same on each, and
// not the same on all of them (so a neighbouring field shows).
#define CONTEXT_GET(slot, table_call, engine_call)                  \
  {#slot, [] {                                                     \
     const vnWorldUiTable* t = g_rig->t;                           \
     bool same = true, differ = false;                             \
     wo::Entity e = g_rig->bare;                                   \
     const auto first = engine_call;                               \
     for (wo::Entity each : {g_rig->g, g_rig->h, g_rig->bare}) {   \
       e = each;                                                   \
       same = same && eq(table_call, engine_call);                 \
       differ = differ || !eq(engine_call, first);                 \
     }                                                             \
     return same && differ;                                        \
   }}

const glm::mat4 kMatrix{0.5f, 0.1f, 0.2f, 0.0f, -0.3f, 0.6f, 0.7f, 0.0f, 0.8f, -0.9f, 1.1f, 0.0f, 3.0f, 5.0f, 7.0f, 1.0f};

// any_marked over every context: false once none is marked, true once one is.
bool any_marked_row() {
  const vnWorldUiTable* t = g_rig->t;
  const ui::Control held = ui::find(g_rig->g)->marked;
  for (ui::UIData* u : ui::registry()->uis)
    if (u->marked) ui::unmark(u->marked);
  const bool none = !t->world_ui_any_marked() && !ui::any_marked();
  ui::mark(held);
  return none && t->world_ui_any_marked() && ui::any_marked();
}

bool get_control_row() {
  const wo::Entity g = g_rig->g;
  bool same = true;
  for (u32 i = 0; i < 5; ++i) same = same && g_rig->t->world_ui_get_control(g, i) == ui::get_control(g, (i32)i);
  return same && ui::get_control(g, 1) != ui::get_control(g, 3) && ui::get_control(g, 3) == nth(g, 2) && ui::get_control(g, 4) == 0;
}

bool event_cancelled_row() {
  const wo::Entity g = g_rig->g;
  bool same = true;
  for (u32 id : {0x50001u, 0x50002u, 0x50003u, 0x10003u})
    same = same && g_rig->t->world_ui_event_cancelled(g, id) == ui::event_cancelled(g, id);
  return same && ui::event_cancelled(g, 0x50003u) && !ui::event_cancelled(g, 0x50002u) && !g_rig->t->world_ui_event_cancelled(g_rig->bare, 0x50003u);
}

void context_rows() {
  UIStage stage;
  RigScope scope("plugin.tables.ui1.contexts");
  Rig& r = scope.r;
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t) return;

  // Getter contexts: `g` with every setting off its default and each unlike the others, a
  // captured control that is dragging and another marked; `h` with a captured control that is
  // not dragging; `bare` as made.
  r.g = context();
  ui::set_theme(r.g, core::id32("test: theme/ui1"));
  ui::set_opacity(r.g, 0.35f);
  ui::set_scale(r.g, 1.75f);
  ui::set_input_node(r.g, core::id32("test: node/ui1"));
  ui::set_render_mode(r.g, 0);
  ui::set_layout_mode(r.g, 1);
  ui::set_debug_mode(r.g, 3);
  three_inputs(r.g);
  ui::find(r.g)->tick = 5;
  ui::emit(nth(r.g, 1), core::id32("ui1.one"));
  ui::emit(nth(r.g, 2), core::id32("ui1.two"));
  ui::event_cancel(r.g, 0x50001u);
  ui::event_cancel(r.g, 0x50003u);
  ui::capture(nth(r.g, 1));
  ui::control_set_allow_drag(nth(r.g, 1), true, 4);
  ui::control_record(nth(r.g, 1))->drag_state = 1;
  ui::mark(nth(r.g, 2));
  r.h = context();
  three_inputs(r.h);
  ui::capture(nth(r.h, 0));
  r.bare = context();

  const Slot rows[] = {
      CONTEXT_SET(world_ui_set_theme, t->world_ui_set_theme(e, core::id32("test: theme/set")), ui::set_theme(e, core::id32("test: theme/set"))),
      CONTEXT_SET(world_ui_set_world_matrix, t->world_ui_set_world_matrix(e, same_bytes<vnFloat4x4>(kMatrix)), ui::set_transform(e, kMatrix)),
      CONTEXT_SET(world_ui_destroy, t->world_ui_destroy(e), ui::destroy(e)),
      CONTEXT_SET(world_ui_commit, (t->world_ui_commit(e), t->world_ui_commit(e)), (ui::commit(e), ui::commit(e))),
      CONTEXT_SET_ON(world_ui_commit_now, (three_inputs(e), ui::control_child_add(nth(e, 0), ui::control_create(e), false)),
                     t->world_ui_commit_now(e), ui::commit_now(e)),
      CONTEXT_SET(world_ui_event_cancel, (t->world_ui_event_cancel(e, 0x70009u), t->world_ui_event_cancel(e, 0x7000bu)),
                  (ui::event_cancel(e, 0x70009u), ui::event_cancel(e, 0x7000bu))),
      CONTEXT_SET(world_ui_set_render_mode, t->world_ui_set_render_mode(e, 0), ui::set_render_mode(e, 0)),
      CONTEXT_SET(world_ui_set_layout_mode, t->world_ui_set_layout_mode(e, 1), ui::set_layout_mode(e, 1)),
      CONTEXT_SET(world_ui_set_debug_mode, t->world_ui_set_debug_mode(e, 3), ui::set_debug_mode(e, 3)),
      CONTEXT_SET(world_ui_set_material_basis,
                  t->world_ui_set_material_basis(e, core::id32("test: basis/ui1 solid"), core::id32("test: basis/ui1 font")),
                  ui::set_material_basis(e, core::id32("test: basis/ui1 solid"), core::id32("test: basis/ui1 font"))),
      CONTEXT_SET(world_ui_set_camera, t->world_ui_set_camera(e, g_rig->other_camera), ui::set_camera(e, g_rig->other_camera)),
      CONTEXT_SET(world_ui_set_bounds, t->world_ui_set_bounds(e, (vnFloat3{3, 5, 7}), (vnFloat2{320, 240})),
                  ui::set_bounds(e, glm::vec3(3, 5, 7), glm::vec2(320, 240))),
      CONTEXT_SET(world_ui_set_opacity, t->world_ui_set_opacity(e, 0.35f), ui::set_opacity(e, 0.35f)),
      CONTEXT_SET(world_ui_set_scale, t->world_ui_set_scale(e, 1.75f), ui::set_scale(e, 1.75f)),
      CONTEXT_SET(world_ui_set_input_node, t->world_ui_set_input_node(e, core::id32("test: node/set")),
                  ui::set_input_node(e, core::id32("test: node/set"))),
      CONTEXT_SET_ON(world_ui_focus_invalidate, (three_inputs(e), ui::focus(nth(e, 1))), t->world_ui_focus_invalidate(e),
                     ui::focus_invalidate(e)),
      CONTEXT_SET_ON(world_ui_unfocus, (three_inputs(e), ui::focus(nth(e, 1))), t->world_ui_unfocus(nth(e, 1)), ui::unfocus(nth(e, 1))),
      CONTEXT_SET_ON(world_ui_capture, three_inputs(e), t->world_ui_capture(nth(e, 2)), ui::capture(nth(e, 2))),
      CONTEXT_SET_ON(world_ui_uncapture, (three_inputs(e), ui::capture(nth(e, 2))), t->world_ui_uncapture(nth(e, 2)), ui::uncapture(nth(e, 2))),
      CONTEXT_SET_ON(world_ui_mark, three_inputs(e), t->world_ui_mark(nth(e, 1)), ui::mark(nth(e, 1))),
      CONTEXT_SET_ON(world_ui_unmark, (three_inputs(e), ui::mark(nth(e, 1))), t->world_ui_unmark(nth(e, 1)), ui::unmark(nth(e, 1))),
      // A value other than 1 presses, 0 releases.
      CONTEXT_SET_ON(world_ui_press, three_inputs(e), (t->world_ui_press(nth(e, 1), 7), t->world_ui_press(nth(e, 1), 0)),
                     (ui::control_press(nth(e, 1), true), ui::control_press(nth(e, 1), false))),
      CONTEXT_SET_ON(world_ui_enter, three_inputs(e),
                     (t->world_ui_enter(nth(e, 0), 9), t->world_ui_enter(nth(e, 2), 5), t->world_ui_enter(nth(e, 0), 0)),
                     (ui::control_enter(nth(e, 0), true), ui::control_enter(nth(e, 2), true), ui::control_enter(nth(e, 0), false))),

      CONTEXT_GET(world_ui_get_theme, t->world_ui_get_theme(e), ui::get_theme(e)),
      CONTEXT_GET(world_ui_get_opacity, t->world_ui_get_opacity(e), ui::get_opacity(e)),
      CONTEXT_GET(world_ui_get_scale, t->world_ui_get_scale(e), ui::get_scale(e)),
      CONTEXT_GET(world_ui_get_input_node, t->world_ui_get_input_node(e), ui::get_input_node(e)),
      CONTEXT_GET(world_ui_get_render_mode, t->world_ui_get_render_mode(e), (u32)ui::get_render_mode(e)),
      CONTEXT_GET(world_ui_event_make_id, t->world_ui_event_make_id(e), ui::event_make_id(e)),
      CONTEXT_GET(world_ui_get_captured, t->world_ui_get_captured(e), ui::get_captured(e)),
      CONTEXT_GET(world_ui_get_marked, t->world_ui_get_marked(e), ui::get_marked(e)),
      CONTEXT_GET(world_ui_get_dragging, t->world_ui_get_dragging(e), ui::get_dragging(e)),
      {"world_ui_get_control", get_control_row},
      {"world_ui_event_cancelled", event_cancelled_row},
      {"world_ui_any_marked", any_marked_row},
  };
  plugin::testing::check_rows("world_ui", rows);
}

// --- controls --------------------------------------------------------------------------------

// What a control holds, as text: identity, flags, values, geometry, which callbacks it has,
// and its children.
std::string control_state(ui::Control c) {
  const ui::ControlData* d = ui::control_record(c);
  if (!d) return "none";
  std::ostringstream s;
  s.precision(9);
  s << ui::valid_control(c) << d->dead << ' ' << d->type << ' ' << d->style_id << ' ' << ui::control_get_name(c) << ' ' << d->visible
    << d->disabled << d->clip << d->allow_input << d->allow_keys << d->allow_tab << d->allow_drag << d->allow_bounds_event << ' '
    << d->opacity << ' ' << d->scale << ' ' << d->depth_offset;
  for (const glm::vec4& v : {d->bounds, d->bounds_abs}) s << " (" << v.x << ',' << v.y << ',' << v.z << ',' << v.w << ')';
  s << " fns " << (d->render_fn != nullptr) << (d->pre_render_fn != nullptr) << (d->events_fn != nullptr) << (d->process_fn != nullptr)
    << (d->bounds_fn != nullptr) << " children";
  for (ui::Control k : d->all_children) s << ' ' << control_state(k);
  return s.str();
}

// Twins in the rig's context: each the child of its own parent at (100, 200, 300, 200), at
// (10, 20, 64, 48) inside it, with children at (5, 6, 7, 8) and (15, 16, 17, 18).
ui::Control twin_control() {
  const wo::Entity e = g_rig->ui;
  const ui::Control parent = ui::control_create(e), c = ui::control_create(e);
  ui::control_set_bounds(parent, glm::vec4(100, 200, 300, 200));
  ui::control_child_add(parent, c, false);
  ui::control_set_bounds(c, glm::vec4(10, 20, 64, 48));
  for (glm::vec4 b : {glm::vec4(5, 6, 7, 8), glm::vec4(15, 16, 17, 18)}) {
    const ui::Control k = ui::control_create(e);
    ui::control_child_add(c, k, false);
    ui::control_set_bounds(k, b);
  }
  return c;
}

using ControlTable = void (*)(const vnWorldUiTable*, ui::Control);
using ControlEngine = void (*)(ui::Control);
bool control_twin(ControlTable table, ControlEngine engine) {
  const ui::Control a = twin_control(), b = twin_control();
  const std::string before = control_state(a);
  table(g_rig->t, a);
  engine(b);
  const std::string sa = control_state(a), sb = control_state(b);
  if (sa != sb || sa == before) fprintf(stderr, "  table:  %s\n  engine: %s\n  before: %s\n", sa.c_str(), sb.c_str(), before.c_str());
  return sa == sb && sa != before;
}

// A flag's setter: on (from off), then off again, each step compared.
using FlagTable = void (*)(const vnWorldUiTable*, ui::Control, bool);
using FlagEngine = void (*)(ui::Control, bool);
bool flag_twin(FlagTable table, FlagEngine engine) {
  const ui::Control a = twin_control(), b = twin_control();
  bool ok = true;
  for (bool v : {true, false}) {
    const std::string before = control_state(a);
    table(g_rig->t, a, v);
    engine(b, v);
    ok = ok && control_state(a) == control_state(b) && control_state(a) != before;
  }
  return ok;
}

#define CONTROL_SET(slot, table_call, engine_call) \
  {#slot, [] { return control_twin([](const vnWorldUiTable* t, ui::Control c) { table_call; }, [](ui::Control c) { engine_call; }); }}
#define FLAG_SET(slot, table_call, engine_call) \
  {#slot, [] { return flag_twin([](const vnWorldUiTable* t, ui::Control c, bool v) { table_call; }, [](ui::Control c, bool v) { engine_call; }); }}
// A control getter through the table and the engine on the getter controls, whose values differ.
#define CONTROL_GET(slot, table_call, engine_call) \
  {#slot, [] {                                      \
     const vnWorldUiTable* t = g_rig->t;            \
     ui::Control c = g_rig->c1;                     \
     const auto first = engine_call;                \
     bool same = true, differ = false;              \
     for (ui::Control each : g_rig->cs) {           \
       c = each;                                    \
       same = same && eq(table_call, engine_call);  \
       differ = differ || !eq(engine_call, first);  \
     }                                              \
     return same && differ;                         \
   }}

// A built-in kind made through the table: a live control of the context with the engine's type
// for that kind (each kind's type its own).
bool made(ui::Control a, ui::Control (*engine)(wo::Entity)) {
  const ui::Control b = engine(g_rig->ui);
  return a && b && a != b && ui::valid_control(a) && ui::control_context(a) == ui::find(g_rig->ui) &&
         ui::control_get_type(a) == ui::control_get_type(b) && ui::control_get_type(a) != ui::kPlainControlType &&
         (bool)ui::control_get_data(a) == (bool)ui::control_get_data(b);
}

bool contains_row() {
  bool same = true, inside = false, outside = false;
  // c1 is at (110, 220, 64, 48) on the canvas: (150, 230) is inside it, (230, 150) is not.
  for (glm::vec2 p : {glm::vec2(150, 230), glm::vec2(230, 150), glm::vec2(111, 267), glm::vec2(175, 230)}) {
    const bool engine = ui::control_contains(g_rig->c1, p.x, p.y);
    same = same && g_rig->t->world_ui_contains(g_rig->c1, p.x, p.y) == engine;
    (engine ? inside : outside) = true;
  }
  return same && inside && outside;
}

bool depth_row() {
  bool same = true;
  std::vector<f32> seen;
  for (ui::Control c : {g_rig->c1, g_rig->c2})
    for (i32 layer : {2, -3, 0}) {
      same = same && eq(g_rig->t->world_ui_draw_depth_of(c, layer), ui::draw_depth_of(c, layer));
      seen.push_back(ui::draw_depth_of(c, layer));
    }
  return same && seen[0] != seen[1] && seen[0] != seen[3] && seen[1] != seen[2];
}

bool data_row() {
  const ui::Control button = ui::control_create_button(g_rig->ui), check = ui::control_create_check(g_rig->ui);
  return g_rig->t->world_ui_get_data(button) == ui::control_get_data(button).id &&
         g_rig->t->world_ui_get_data(check) == ui::control_get_data(check).id && ui::control_get_data(button).id != 0 &&
         ui::control_get_data(button).id != ui::control_get_data(check).id && g_rig->t->world_ui_get_data(g_rig->c1) == 0;
}

// Names: c1 "ui1.first", c2 "ui1.second", and under c1's parent two more "ui1.shared" (one
// inside c1) beside one elsewhere.
const ID32 kFirst = core::id32("ui1.first"), kSecond = core::id32("ui1.second"), kShared = core::id32("ui1.shared");
ui::Control g_shared_parent = 0;

bool named_row() {
  const vnWorldUiTable* t = g_rig->t;
  const wo::Entity e = g_rig->ui;
  return t->world_ui_get_named(e, kSecond) == ui::get_named(e, kSecond) && ui::get_named(e, kSecond) == g_rig->c2 &&
         t->world_ui_get_named(e, kFirst) == g_rig->c1 && t->world_ui_get_named(e, core::id32("ui1.none")) == 0;
}

bool named_in_row() {
  const vnWorldUiTable* t = g_rig->t;
  const ui::Control in = ui::control_get_named_in(g_rig->c1, kShared);
  return in && t->world_ui_get_named_in(g_rig->c1, kShared) == in && t->world_ui_get_named_in(g_rig->c2, kShared) == ui::control_get_named_in(g_rig->c2, kShared) &&
         t->world_ui_get_named_in(g_shared_parent, kShared) == ui::control_get_named_in(g_shared_parent, kShared);
}

// The range a gathering slot fills, against the engine's array.
bool same_controls(const vnRange& got, const vn::Array<ui::Control>& want) {
  bool same = got.count == want.count && got.element_size == sizeof(vnControl);
  for (u64 i = 0; same && i < want.count; ++i) same = ((const vnControl*)got.data)[i] == want[i];
  return same;
}

bool named_all_row() {
  vnRange got{nullptr, 0, 0, sizeof(vnControl)};
  g_rig->t->world_ui_get_named_all(g_rig->ui, kShared, &got);
  vn::Array<ui::Control> want(vn::default_allocator());
  ui::get_named_all(g_rig->ui, kShared, want);
  const bool same = want.count == 3 && same_controls(got, want);
  free(got.data);
  return same;
}

bool named_all_in_row() {
  bool same = true;
  u64 counts[2] = {};
  int i = 0;
  for (ui::Control parent : {g_shared_parent, g_rig->c1}) {
    vnRange got{nullptr, 0, 0, sizeof(vnControl)};
    g_rig->t->world_ui_get_named_all_in(parent, kShared, &got);
    vn::Array<ui::Control> want(vn::default_allocator());
    ui::control_get_named_all_in(parent, kShared, want);
    same = same && same_controls(got, want);
    counts[i++] = want.count;
    free(got.data);
  }
  return same && counts[0] == 2 && counts[1] == 1;
}

void control_rows() {
  UIStage stage;
  RigScope scope("plugin.tables.ui1.controls");
  Rig& r = scope.r;
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t) return;
  r.ui = context();

  // Getter controls under a parent at (100, 200): flag n of control i is bit i of n + 1, so no
  // two flags agree on all four and none is the same on all; c1 and c2 hold distinct values
  // (c3 and c4 the defaults).
  g_shared_parent = ui::control_create(r.ui);
  ui::control_set_bounds(g_shared_parent, glm::vec4(100, 200, 400, 300));
  for (ui::Control& c : r.cs) {
    c = ui::control_create(r.ui);
    ui::control_child_add(g_shared_parent, c, false);
  }
  r.c1 = r.cs[0];
  r.c2 = r.cs[1];
  for (int i = 0; i < 4; ++i) {
    const ui::Control c = r.cs[i];
    const auto flag = [&](int n) { return (((n + 1) >> i) & 1) != 0; };
    ui::control_set_bounds(c, glm::vec4(10 + 20 * i, 20 + 30 * i, 64 + 26 * i, 48 + 22 * i));
    ui::control_set_allow_bounds_event(c, flag(0));
    ui::control_set_allow_input(c, flag(1));
    ui::control_set_allow_keys(c, flag(2));
    ui::control_set_allow_tab(c, flag(3));
    ui::control_set_visible(c, flag(4));
    ui::control_set_disabled(c, flag(5));
    ui::control_set_clip(c, flag(6));
    if (i > 1) continue;
    ui::control_set_opacity(c, i ? 0.6f : 0.35f);
    ui::set_style_id(c, core::id32(i ? "test: style/ui1 second" : "test: style/ui1 first"));
    ui::control_set_id(c, core::id32(i ? "test: id/ui1 second" : "test: id/ui1 first"));
    ui::control_set_name(c, strings::add(i ? "ui1.second" : "ui1.first"));
    ui::control_set_depth_offset(c, i ? 0.75f : 0.25f);
  }
  for (ui::Control parent : {r.c1, g_shared_parent, ui::control_create(r.ui)}) {
    const ui::Control k = ui::control_create(r.ui);
    ui::control_child_add(parent, k, false);
    ui::control_set_name(k, strings::add("ui1.shared"));
  }
  ui::control_child_add(r.c2, ui::control_create(r.ui), false);
  ui::commit_now(r.ui);
  ui::UIRegistry* reg = ui::registry();
  const wo::Entity holders[2] = {wo::entity::create(r.w), wo::entity::create(r.w)};
  vn::hash::set(reg->attached, (u64)r.c1, holders[0]);
  vn::hash::set(reg->attached, (u64)r.c2, holders[1]);

  const Slot rows[] = {
      CONTROL_GET(world_ui_get_style_id, t->world_ui_get_style_id(c), ui::get_style_id(c)),
      CONTROL_SET(world_ui_set_style_id, t->world_ui_set_style_id(c, core::id32("test: style/set")), ui::set_style_id(c, core::id32("test: style/set"))),
      {"world_ui_check_create", [] { return made(g_rig->t->world_ui_check_create(g_rig->ui), ui::control_create_check); }},
      {"world_ui_image_create", [] { return made(g_rig->t->world_ui_image_create(g_rig->ui), ui::control_create_image); }},
      {"world_ui_label_create", [] { return made(g_rig->t->world_ui_label_create(g_rig->ui), ui::control_create_label); }},
      {"world_ui_progress_create", [] { return made(g_rig->t->world_ui_progress_create(g_rig->ui), ui::control_create_progress); }},
      {"world_ui_slider_create", [] { return made(g_rig->t->world_ui_slider_create(g_rig->ui), ui::control_create_slider); }},
      {"world_ui_button_create", [] { return made(g_rig->t->world_ui_button_create(g_rig->ui), ui::control_create_button); }},
      {"world_ui_draw_depth_of", depth_row},
      {"world_ui_get_data", data_row},
      CONTROL_SET(world_ui_destroy_children, t->world_ui_destroy_children(c), ui::control_destroy_children(c)),
      // A true flag keeps the children (taken out, at 0, 0); false destroys them.
      CONTROL_SET(world_ui_clear, t->world_ui_clear(c, true), ui::control_clear(c, 1)),
      CONTROL_SET(world_ui_clear, t->world_ui_clear(c, false), ui::control_clear(c, 0)),
      CONTROL_GET(world_ui_get_id, t->world_ui_get_id(c), ui::control_get_id(c)),
      CONTROL_GET(world_ui_get_name, t->world_ui_get_name(c), ui::control_get_name(c)),
      CONTROL_GET(world_ui_name, t->world_ui_name(c), ui::control_label(c)),
      CONTROL_SET(world_ui_set_name, t->world_ui_set_name(c, strings::add("ui1.set")), ui::control_set_name(c, strings::add("ui1.set"))),
      {"world_ui_get_named", named_row},
      {"world_ui_get_named_all", named_all_row},
      {"world_ui_get_named_in", named_in_row},
      {"world_ui_get_named_all_in", named_all_in_row},
      CONTROL_SET(world_ui_set_type, t->world_ui_set_type(c, core::id32("test: ui/ui1.kind")), ui::control_set_type(c, core::id32("test: ui/ui1.kind"))),
      CONTROL_SET(world_ui_set_bounds_abs, t->world_ui_set_bounds_abs(c, (vnFloat4{111, 222, 33, 44})),
                  ui::control_set_bounds_abs(c, glm::vec4(111, 222, 33, 44))),
      CONTROL_GET(world_ui_control_get_bounds_abs, t->world_ui_control_get_bounds_abs(c), ui::control_get_bounds_abs(c)),
      CONTROL_GET(world_ui_control_get_bounds, t->world_ui_control_get_bounds(c), ui::control_get_bounds(c)),
      CONTROL_SET(world_ui_set_pos_abs, t->world_ui_set_pos_abs(c, (vnFloat2{131, 247})), ui::control_set_pos_abs(c, glm::vec2(131, 247))),
      CONTROL_SET(world_ui_set_pos, t->world_ui_set_pos(c, (vnFloat2{13, 27})), ui::control_set_pos(c, glm::vec2(13, 27))),
      CONTROL_SET(world_ui_set_size, t->world_ui_set_size(c, (vnFloat2{41, 29})), ui::control_set_size(c, glm::vec2(41, 29))),
      {"world_ui_contains", contains_row},
      CONTROL_GET(world_ui_get_entity, t->world_ui_get_entity(c), ui::control_get_attached(c)),
      CONTROL_GET(world_ui_get_allow_bounds_event, t->world_ui_get_allow_bounds_event(c), ui::control_get_allow_bounds_event(c)),
      FLAG_SET(world_ui_set_allow_bounds_event, t->world_ui_set_allow_bounds_event(c, v), ui::control_set_allow_bounds_event(c, v)),
      CONTROL_GET(world_ui_get_allow_input, t->world_ui_get_allow_input(c), ui::control_get_allow_input(c)),
      CONTROL_GET(world_ui_get_allow_keys, t->world_ui_get_allow_keys(c), ui::control_get_allow_keys(c)),
      FLAG_SET(world_ui_set_allow_keys, t->world_ui_set_allow_keys(c, v), ui::control_set_allow_keys(c, v)),
      CONTROL_GET(world_ui_get_allow_tab, t->world_ui_get_allow_tab(c), ui::control_get_allow_tab(c)),
      FLAG_SET(world_ui_set_allow_tab, t->world_ui_set_allow_tab(c, v), ui::control_set_allow_tab(c, v)),
      CONTROL_GET(world_ui_get_visible, t->world_ui_get_visible(c), ui::control_get_visible(c)),
      CONTROL_GET(world_ui_get_disabled, t->world_ui_get_disabled(c), ui::control_get_disabled(c)),
      FLAG_SET(world_ui_set_disabled, t->world_ui_set_disabled(c, v), ui::control_set_disabled(c, v)),
      CONTROL_GET(world_ui_get_clip, t->world_ui_get_clip(c), ui::control_get_clip(c)),
      FLAG_SET(world_ui_set_clip, t->world_ui_set_clip(c, v), ui::control_set_clip(c, v)),
      CONTROL_GET(world_ui_control_get_opacity, t->world_ui_control_get_opacity(c), ui::control_get_opacity(c)),
  };
  plugin::testing::check_rows("world_ui", rows);
  for (ui::Control c : {r.c1, r.c2}) vn::hash::remove(reg->attached, (u64)c);
}

// --- drawing and prerender ------------------------------------------------------------------

draw::Context g_target = 0;
ui::Control g_canvas_control = 0;

// The image inputs of a pooled UI material: textured, the two flag values and the image in
// each of the three image inputs.
void add_material(std::vector<double>& out, render::Material m) {
  for (const char* name : {"ui_textured", "ui_flag0", "ui_flag1"}) {
    const render::MaterialInput* in = render::material::find_input(m, core::id32(name));
    out.push_back(in ? *(const f32*)in->values : -1.0);
  }
  for (const char* name : {"ui_image", "ui_image_flag0", "ui_image_flag1"})
    out.push_back((double)render::material::get_input_image(m, core::id32(name)));
}

// Everything a draw left in the target: the solid and image streams, the batches' sizes and
// depths, the items' kinds and depths, and the image inputs of the context's last pooled
// material.
std::vector<double> drawn() {
  const draw::internal::ContextData& d = *draw::internal::context_of(g_target);
  std::vector<double> out;
  for (const vn::Array<f32>* a : {&d.solid_pos, &d.solid_color, &d.solid_custom, &d.image_streams[0], &d.image_streams[1],
                                  &d.image_streams[2], &d.image_streams[3]}) {
    out.push_back((double)a->count);
    out.insert(out.end(), a->items, a->items + a->count);
  }
  for (const draw::internal::DrawBatch& b : d.batches) out.insert(out.end(), {(double)b.count, b.depth});
  for (const draw::internal::DrawItem& i : d.items) out.insert(out.end(), {(double)i.kind, i.depth});
  const ui::UIRender& r = ui::render_state(*ui::control_context(g_canvas_control));
  if (r.materials_in_use.count) add_material(out, r.materials_in_use[r.materials_in_use.count - 1]);
  return out;
}

// The table's draw and the engine's, each into the emptied target: the same, and something
// drawn.
using DrawCall = void (*)(const vnWorldUiTable*, ui::Control);
bool same_draw(DrawCall table, DrawCall engine) {
  draw::clear(g_target);
  const std::vector<double> empty = drawn();
  table(g_rig->t, g_canvas_control);
  const std::vector<double> a = drawn();
  draw::clear(g_target);
  engine(g_rig->t, g_canvas_control);
  const std::vector<double> b = drawn();
  return a == b && a != empty;
}
#define DRAW_ROW(slot, table_call, engine_call) \
  {#slot, [] { return same_draw([](const vnWorldUiTable* t, ui::Control c) { table_call; }, [](const vnWorldUiTable*, ui::Control c) { engine_call; }); }}

// A line style whose every field differs from the defaults.
vnDrawStyle style_of(glm::vec4 color, f32 thickness) {
  draw::PathStyle s;
  s.color = color;
  s.thickness = thickness;
  s.feather = 0.75f;
  vnDrawStyle out;
  memcpy((void*)&out, &s, sizeof out);
  return out;
}
const vnDrawStyle kStyle = style_of(glm::vec4(0.9f, 0.2f, 0.4f, 0.7f), 3.5f);
const draw::PathStyle kEngineStyle = same_bytes<draw::PathStyle>(kStyle);
const vnFloat4 kColor{0.1f, 0.3f, 0.6f, 0.9f}, kUV{0.05f, 0.15f, 0.7f, 0.8f};

void draw_rows() {
  DrawStage ds;
  EXPECT("the recording renderer gives a draw context", draw::valid(ds.ctx));
  if (!draw::valid(ds.ctx)) return;
  RigScope scope("plugin.tables.ui1.draws");
  Rig& r = scope.r;
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t) return;
  r.ui = context();
  ui::render_state(*ui::find(r.ui)).draw_target = g_target = ds.ctx;
  // A faded control, so the colours the engine hands on are its own.
  g_canvas_control = ui::control_create(r.ui);
  ui::control_set_bounds(g_canvas_control, glm::vec4(40, 60, 300, 200));
  ui::control_set_opacity(g_canvas_control, 0.8f);

  const Slot rows[] = {
      DRAW_ROW(world_ui_draw_quad, t->world_ui_draw_quad(c, 13, 17, 0.25f, 41, 29, 7, kColor),
               ui::draw_quad(c, 13, 17, 0.25f, 41, 29, 7, v4(kColor))),
      DRAW_ROW(world_ui_draw_circle, t->world_ui_draw_circle(c, (vnFloat3{120, 90, 0.5f}), (vnFloat2{30, 18}), 15, 250, 9, kColor),
               ui::draw_circle(c, glm::vec3(120, 90, 0.5f), glm::vec2(30, 18), 15, 250, 9, v4(kColor))),
      DRAW_ROW(world_ui_draw_line, t->world_ui_draw_line(c, (vnFloat3{10, 20, 0.3f}), (vnFloat3{70, 45, 0.9f}), &kStyle),
               ui::draw_line(c, 10, 20, 70, 45, 0.3f, kEngineStyle)),
      DRAW_ROW(world_ui_draw_rect_detailed,
               t->world_ui_draw_rect_detailed(c, 13, 17, 0.25f, 61, 39, 7, (vnFloat4{1, 2, 3, 4}), (vnFloat4{0.5f, 1, 1.5f, 2}), &kStyle),
               ui::draw_rect_detailed(c, 13, 17, 0.25f, 61, 39, 7, glm::vec4(1, 2, 3, 4), glm::vec4(0.5f, 1, 1.5f, 2), kEngineStyle)),
      DRAW_ROW(world_ui_draw_quad_detailed,
               t->world_ui_draw_quad_detailed(c, 13, 17, 0.25f, 61, 39, 7, (vnFloat4{1, 2, 3, 4}), (vnFloat4{0.5f, 1, 1.5f, 2}), kColor),
               ui::draw_quad_detailed(c, 13, 17, 0.25f, 61, 39, 7, glm::vec4(1, 2, 3, 4), glm::vec4(0.5f, 1, 1.5f, 2), v4(kColor))),
      DRAW_ROW(world_ui_draw_ring, t->world_ui_draw_ring(c, (vnFloat3{120, 90, 0.5f}), (vnFloat2{30, 18}), 15, 250, 9, &kStyle),
               ui::draw_ring(c, glm::vec3(120, 90, 0.5f), glm::vec2(30, 18), 15, 250, 9, kEngineStyle)),
  };
  plugin::testing::check_rows("world_ui", rows);

  g_target = 0;
}

// Images go through the UI's pooled materials, made of the engine's UI bases, so this case runs
// in a started project (tools/render_suite.sh); without one it skips. The image drawn is the
// renderer's zero image, so the white the other inputs take shows which input it went to.
void image_rows() {
  if (!render::current() || !render::has_basis(core::id32(ui::kSolidBasisName)) || !render::has_basis(core::id32(ui::kMaskBasisName)) ||
      !render::image::zero())
    return (void)VORN_SKIP(kSuite, "world_ui / world_ui_draw_image and world_ui_draw_image_basic",
                           "no renderer with the engine's UI bases (needs a started project)");
  wo::test_support::ScopedUniverse universe;
  RigScope scope("plugin.tables.ui1.images");
  Rig& r = scope.r;
  r.ui = context();
  g_target = ui::render_state(*ui::find(r.ui)).draw_target;
  EXPECT("a context on the renderer draws into a target of its own", draw::valid(g_target));
  if (!draw::valid(g_target)) return;
  g_canvas_control = ui::control_create(r.ui);
  ui::control_set_bounds(g_canvas_control, glm::vec4(40, 60, 300, 200));
  ui::control_set_opacity(g_canvas_control, 0.8f);
  const Slot rows[] = {
      DRAW_ROW(world_ui_draw_image, t->world_ui_draw_image(c, 13, 17, 0.25f, 41, 29, 7, kColor, kUV, render::image::zero(), 2),
               ui::draw_image(c, 13, 17, 0.25f, 41, 29, 7, v4(kColor), v4(kUV), render::image::zero(), 2)),
      DRAW_ROW(world_ui_draw_image_basic, t->world_ui_draw_image_basic(c, 13, 17, 0.25f, 41, 29, 7, kColor, kUV, render::image::zero()),
               ui::draw_image(c, 13, 17, 0.25f, 41, 29, 7, v4(kColor), v4(kUV), render::image::zero(), 0)),
  };
  plugin::testing::check_rows("world_ui", rows);
  draw::clear(g_target);
  g_target = 0;
}

// What a callback of the plugin's side heard: how often, with which context and control.
struct Heard {
  int calls = 0;
  vnEntity ui = 0;
  vnControl control = 0;
};
void hear(vnEntity e, vnControl c, void* user) {
  Heard& h = *(Heard*)user;
  ++h.calls;
  h.ui = e;
  h.control = c;
}

// One walk of the rig's world (the roots' prerender callbacks run in it).
void walk() {
  vn::Array<ui::Control> unrendered(vn::default_allocator());
  ui::render(g_rig->w, unrendered);
}

bool pre_render_row() {
  static Heard ha, hb;
  ha = hb = Heard{};
  const ui::Control a = ui::control_create(g_rig->ui), b = ui::control_create(g_rig->ui);
  g_rig->t->world_ui_control_set_pre_render(a, hear, &ha);
  ui::control_set_pre_render(b, [](wo::Entity e, ui::Control c) { hear(e, c, &hb); });
  const bool same = control_state(a) == control_state(b);
  walk();
  return same && ha.calls == 1 && hb.calls == 1 && ha.control == a && hb.control == b && ha.ui == g_rig->ui && hb.ui == g_rig->ui;
}

// Types of the case's own: the plugin's callbacks are emptied at the end, as the UI keeps types.
const ID32 kTableType = core::id32("test: ui/ui1.prerender.table"), kEngineType = core::id32("test: ui/ui1.prerender.engine");

bool type_prerender_row() {
  static Heard ha, hb;
  ha = hb = Heard{};
  g_rig->t->world_ui_define_type_prerender(kTableType, hear, &ha);
  ui::define_type_prerender(kEngineType, [](wo::Entity e, ui::Control c) { hear(e, c, &hb); });
  const ui::Control a = ui::make_control(g_rig->ui, kTableType, 0), b = ui::make_control(g_rig->ui, kEngineType, 0);
  const bool kinds = ui::type_get_prerender(kTableType) == ui::type_get_prerender(kEngineType) && ui::type_get_prerender(kTableType) &&
                     ui::type_get_render(kTableType) == ui::type_get_render(kEngineType) &&
                     ui::type_get_init(kTableType) == ui::type_get_init(kEngineType) &&
                     ui::control_record(a)->pre_render_fn == ui::control_record(b)->pre_render_fn &&
                     ui::control_record(a)->render_fn == ui::control_record(b)->render_fn;
  walk();
  const bool heard = ha.calls == 1 && hb.calls == 1 && ha.control == a && hb.control == b && ha.ui == g_rig->ui;
  ui::define_type_prerender(kTableType, {});
  ui::define_type_prerender(kEngineType, {});
  return kinds && heard;
}

// Labels measured and sized through the table and the engine: the text "Hello there" in the
// engine's font, compiled from the face the UI uses.
ui::Control text_label(const char* text) {
  const ui::Control c = ui::control_create_label(g_rig->ui);
  ui::ControlData& d = *ui::control_record(c);
  const ui::Row row = ui::data_row(d);
  blocks::field_set<ID32>(row.block, row.instance, ui::field_of(row, "text"), -1, strings::add(text));
  blocks::field_set<ID32>(row.block, row.instance, ui::field_of(row, "auto_size"), -1, core::id32("width"));
  ui::control_set_bounds(c, glm::vec4(20, 30, 96, 32));
  d.render_bounds = ui::control_get_bounds_abs(c);
  d.draw_scale = 1.0f;
  ui::ui_control_label_render(*ui::find(g_rig->ui), d);
  return c;
}

bool extents_row() {
  const ui::Control label = text_label("Hello there");
  bool same = true;
  std::vector<f32> widths;
  for (glm::ivec2 span : {glm::ivec2(1, 3), glm::ivec2(0, 6), glm::ivec2(3, 1), glm::ivec2(4, 4)}) {
    const vnFloat2 got = g_rig->t->world_ui_label_get_text_extents(label, span.x, span.y);
    const glm::vec4 want = ui::label_get_text_extents(label, span.x, span.y);
    same = same && got.x == want.z && got.y == want.w;
    widths.push_back(want.z);
  }
  return same && widths[0] > 0.0f && widths[1] > widths[0] && widths[3] > 0.0f && widths[3] != widths[0];
}

bool auto_size_row() {
  const ui::Control a = text_label("Hello there, a longer one"), b = text_label("Hello there, a longer one");
  // A drawn label sizes itself once; the request asks for one pass more after the text changed.
  for (ui::Control c : {a, b}) ui::control_set_bounds(c, glm::vec4(20, 30, 96, 32));
  const std::string before = control_state(a);
  g_rig->t->world_ui_label_auto_size(a);
  ui::label_auto_size_control(b);
  return control_state(a) == control_state(b) && control_state(a) != before;
}

void callback_rows() {
  assets::testing::ScopedRegistry registry;
  DrawStage ds;
  RigScope scope("plugin.tables.ui1.callbacks");
  Rig& r = scope.r;
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t || !draw::valid(ds.ctx)) return;
  r.ui = context();
  ui::render_state(*ui::find(r.ui)).draw_target = ds.ctx;
  const Slot rows[] = {
      {"world_ui_control_set_pre_render", pre_render_row},
      {"world_ui_define_type_prerender", type_prerender_row},
  };
  plugin::testing::check_rows("world_ui", rows);

  static const std::vector<u8> font_bytes =
      io::exists(render::test::kLatoFile) ? render::test::compile_font(render::test::kLatoFile, {{0x20, 0x7e}}) : std::vector<u8>();
  if (font_bytes.empty())
    return (void)VORN_SKIP(kSuite, "world_ui / the label slots", "the test font cannot be compiled here (no face file or font libraries)");
  const ID32 lato = core::id32("vorn: font/lato");
  render::test::load_face(lato, render::test::face_file(render::test::kLatoFile));
  render::test::load_font(lato, font_bytes);
  const Slot labels[] = {
      {"world_ui_label_get_text_extents", extents_row},
      {"world_ui_label_auto_size", auto_size_row},
  };
  plugin::testing::check_rows("world_ui", labels);
}

void _vorn_test_register_plugin_tables_forward_ui1() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_ui forwarding: contexts, their settings and input state", context_rows);
  register_test("plugin.tables", "world_ui forwarding: control kinds, identity, geometry and flags", control_rows);
  register_test("plugin.tables", "world_ui forwarding: drawing inside a control", draw_rows);
  register_test("plugin.tables", "world_ui images: drawn through the UI's pooled materials", image_rows);
  register_test("plugin.tables", "world_ui forwarding: prerender callbacks and labels", callback_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward_ui1);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_ui1_test
