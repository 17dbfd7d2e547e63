// Suite "plugin.tables", the "world_ui" table: the test plugin's context, control type, styled
// rectangle (read from a draw context on a recording renderer) and listener, and its unload;
// the table's callbacks (replacing, removing, the event view), the tree, drag and lookup edge
// cases and the neutral answers for dead handles.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::plugin::ui_table_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
namespace ui = vorn::world::ui;
using plugin::testing::Project;
using plugin::testing::symbol;
using wo::ui_test::Canvas;
using wo::ui_test::DrawStage;
using wo::ui_test::make_canvas;
using wo::ui_test::UIStage;

// Counters a callback of the engine's side bumps through its user pointer.
void count_control(vnEntity, vnControl, void* user) { ++*(int*)user; }

struct View {
  int calls = 0;
  u64 element_size = 0, capacity = 1, count = 0;
  vnID32 type = 0;
};
void read_view(vnEntity, vnControl, const vnRange* events, void* user) {
  View& v = *(View*)user;
  ++v.calls;
  v.element_size = events->element_size;
  v.capacity = events->capacity;
  v.count = events->count;
  if (events->count) v.type = ((const vnUIEvent*)events->data)[events->count - 1].type;
}

// Solid vertices one walk of every context draws into the stage's emptied draw context.
u64 rendered(DrawStage& ds, const Canvas& cv) {
  ui::render_state(ui::context_of(cv.ui)).draw_target = ds.ctx;
  draw::clear(ds.ctx);
  vn::Array<ui::Control> unrendered(vn::default_allocator());
  ui::render(cv.world, unrendered);
  return ds.data().solid_pos.count / 4;
}

void plugin_ui() {
  DrawStage ds;
  EXPECT("the recording renderer gives a draw context", draw::valid(ds.ctx));
  if (!draw::valid(ds.ctx)) return;
  Canvas canvas = make_canvas("plugin.ui", 0);
  Canvas cv = canvas;
  cv.ui = wo::entity::create(cv.world);

  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.ui");
  load(project.copy("libvorn_test_plugin.so", "libui.so").c_str(), id, id);
  using Exercise = void (*)(vnEntity, vnEntity, vnID32, vnID32, vnFloat2, vnFloat4, u32*);
  using Seen = void (*)(int*, vnID32*, vnControl*);
  auto exercise = symbol<Exercise>(id, "vorn_test_plugin_ui");
  auto seen = symbol<Seen>(id, "vorn_test_plugin_ui_seen");
  EXPECT("the test plugin exports its UI exercise", exercise && seen);
  if (!exercise || !seen) return;
  const ID32 type = core::id32("test: ui/plugin.control"), event = core::id32("plugin_poke");
  u32 out[7] = {};
  exercise(cv.ui, cv.camera, type, event, vnFloat2{640, 480}, vnFloat4{0.25f, 0.5f, 0.75f, 1.0f}, out);
  const ui::Control root = ui::get_debug_control(cv.ui), control = out[1];
  EXPECT("world_ui_create: a context whose root is disabled, named debug_vis, with the given size",
         out[0] != 0 && ui::has(cv.ui) && root && ui::control_get_disabled(root) &&
             ui::control_get_name(root) == core::id32(ui::kDebugControlName) &&
             wo::ui_test::same4(ui::control_get_bounds_abs(root), 0, 0, 640, 480));
  int counts[4] = {};
  vnID32 heard_type = 0;
  vnControl heard_control = 0;
  seen(counts, &heard_type, &heard_control);
  EXPECT("the type's init ran for its one control; its child change saw both children",
         ui::control_get_type(control) == type && counts[0] == 1 && counts[1] == 2);
  EXPECT("the child change's true took the first child, its false let the UI list the second", out[2] == 1);
  EXPECT("no focus before, the control focused after", out[3] == 0 && out[4] == control && ui::any_focused());
  EXPECT("the plugin's callbacks are its registrations", tracked_count(id) >= 4);

  ui::control_set_visible(root, false);
  const u64 first = rendered(ds, cv);
  seen(counts, &heard_type, &heard_control);
  bool styled = first > 0;
  f32 lo = 1e9f, hi = -1e9f;
  const u64 end = ds.data().solid_pos.count / 4;
  for (u64 v = end - first; v < end; ++v) {
    const glm::vec4 c = ds.at(ds.data().solid_color, v), p = ds.at(ds.data().solid_pos, v);
    styled = styled && std::fabs(c.r - 0.25f) < 1e-5f && std::fabs(c.g - 0.5f) < 1e-5f && std::fabs(c.b - 0.75f) < 1e-5f;
    lo = std::fmin(lo, p.y);
    hi = std::fmax(hi, p.y);
  }
  EXPECT("the type's render drew the rectangle in the plugin's style colour", counts[2] == 1 && styled);
  EXPECT("the rectangle spans canvas y 20 .. 60 (draw y 420 .. 460) give or take its 3-unit line",
         lo > 415.0f && lo < 422.0f && hi > 458.0f && hi < 465.0f);
  ui::internal_tick_events();
  seen(counts, &heard_type, &heard_control);
  EXPECT("the listener heard the emitted event", counts[3] >= 1 && heard_type == event && heard_control == control);

  unload(id);
  ui::emit(control, event);
  const ui::Control more = ui::make_control(cv.ui, type, 0);
  ui::control_child_add(control, ui::control_create(cv.ui), false);
  const u64 after = rendered(ds, cv);
  ui::internal_tick_events();
  EXPECT("after the unload its type, control and listener call nothing: nothing drawn, no crash",
         after == 0 && more != 0 && ui::control_child_count(control) == 2);
}

void callbacks() {
  UIStage stage;
  Canvas cv = make_canvas("plugin.ui.callbacks", 0);
  ui::control_set_visible(ui::get_debug_control(cv.ui), false);
  const vnWorldUiTable* t = world_ui_table(0);
  const ID32 type = core::id32("test: ui/twice.control");
  int first = 0, second = 0, own = 0;
  t->world_ui_define_type_render(type, count_control, &first);
  t->world_ui_define_type_render(type, count_control, &second);
  const vnControl c = t->world_ui_create_typed(cv.ui, type, 0);
  vn::Array<ui::Control> unrendered(vn::default_allocator());
  ui::render(cv.world, unrendered);
  EXPECT("define_type_render twice keeps only the second", first == 0 && second == 1);

  const vnControl plain = t->world_ui_control_create(cv.ui);
  t->world_ui_control_set_render(plain, count_control, &own);
  ui::render(cv.world, unrendered);
  {
    vorn::test::LogCapture log;
    t->world_ui_control_set_render(plain, nullptr, nullptr);
    ui::render(cv.world, unrendered);
    EXPECT("control_set_render with null removes the render, with no warning", own == 1 && !log.has("no function"));
  }
  {
    vorn::test::LogCapture log;
    t->world_ui_control_set_boundsfn(plain, nullptr, nullptr);
    t->world_ui_control_set_process(plain, nullptr, nullptr);
    EXPECT("control_set_boundsfn and control_set_process with null warn of nothing", !log.has("no function"));
  }
  EXPECT("the typed control kept its type's render meanwhile", second == 3);

  // Nothing in the UI calls a control's events function: call its slot as a native caller would.
  int heard = 0;
  const ui::BoundsCallable bounds = [](wo::Entity, ui::Control, glm::vec4) {};
  ui::control_set_bounds_fn(plain, bounds);
  t->world_ui_control_set_events(plain, count_control, &heard);
  ui::ControlData* rec = ui::control_record(plain);
  const bool stored = rec->events_fn != nullptr;
  if (stored) rec->events_fn(*ui::control_context(plain), *rec);
  t->world_ui_control_set_events(plain, nullptr, nullptr);
  EXPECT("control_set_events stores a slot that calls the plugin's function; null empties it",
         stored && heard == 1 && !rec->events_fn && !rec->events_override);
  t->world_ui_control_set_events(plain, count_control, &heard);
  ui::control_set_events_direct(plain, nullptr);
  EXPECT("unsetting the events function drops its callback and keeps the bounds callback",
         !rec->events_fn && !rec->events_override && rec->bounds_fn && rec->bounds_override);

  const ID32 processed = core::id32("test: ui/view.control");
  View view;
  t->world_ui_define_type_process(processed, read_view, &view);
  const vnControl p = t->world_ui_create_typed(cv.ui, processed, 0);
  t->world_ui_emit(p, core::id32("poke"));
  t->world_ui_tick_events();
  EXPECT("a process callback's view: element_size 56, capacity 0, the engine's events",
         view.calls >= 1 && view.element_size == 56 && view.capacity == 0 && view.count >= 1 && view.type == core::id32("poke"));

  View own_view;
  const vnControl q = t->world_ui_control_create(cv.ui);
  t->world_ui_control_set_process(q, read_view, &own_view);
  t->world_ui_emit(q, core::id32("poke.own"));
  t->world_ui_tick_events();
  EXPECT("control_set_process hands one control's events to the plugin's function",
         own_view.calls >= 1 && own_view.element_size == 56 && own_view.type == core::id32("poke.own"));

  // A plugin's bounds function hears each move and resize as the engine's own callback does.
  struct Heard {
    int calls = 0;
    vnControl control = 0;
    glm::vec4 change{0.0f};
  };
  Heard plugin_heard, engine_heard;
  const vnControl moved = t->world_ui_control_create(cv.ui), twin = t->world_ui_control_create(cv.ui);
  t->world_ui_control_set_boundsfn(moved, [](vnEntity, vnControl control, vnFloat4 change, void* user) {
    auto* h = (Heard*)user;
    h->calls += 1;
    h->control = control;
    h->change = glm::vec4(change.x, change.y, change.z, change.w);
  }, &plugin_heard);
  ui::control_set_bounds_fn(twin, [&](wo::Entity, ui::Control control, glm::vec4 change) {
    engine_heard.calls += 1;
    engine_heard.control = control;
    engine_heard.change = change;
  });
  const vnFloat4 steps[] = {{10, 20, 30, 40}, {15, 20, 30, 40}, {15, 20, 60, 10}};
  for (const vnFloat4& b : steps) {
    t->world_ui_set_bounds_abs(moved, b);
    t->world_ui_set_bounds_abs(twin, b);
    EXPECT("control_set_boundsfn: the plugin hears its control and the change the engine's callback hears",
           plugin_heard.calls == engine_heard.calls && plugin_heard.calls >= 1 && plugin_heard.control == moved &&
               engine_heard.control == twin && plugin_heard.change == engine_heard.change);
  }
  EXPECT("the last step's change: the size from 30 x 40 to 60 x 10",
         plugin_heard.change == glm::vec4(0.0f, 0.0f, 30.0f, -30.0f));

  {
    vorn::test::LogCapture log;
    t->world_ui_define_type_init(type, nullptr, nullptr);
    t->world_ui_create_typed(cv.ui, type, 0);
    EXPECT("define_type_init with null: accepted with one warning, never called",
           log.has("world_ui_define_type_init: no function") && c != 0);
  }
  {
    vorn::test::LogCapture log;
    EXPECT("listen with null: accepted with one warning, a handle, never called",
           t->world_ui_listen(nullptr, nullptr) != 0 && log.has("world_ui_listen: no function"));
    t->world_ui_emit(c, core::id32("poke"));
    t->world_ui_tick_events();
  }
}

// A closed square path (ending where it starts) drawn through the table in a render callback:
// (10, 10) to (50, 50) in the control, its points a range of the element size the case gives.
struct PathDraw {
  vnDrawStyle style{};
  u64 element_size = sizeof(vnFloat3);
};
void draw_square(vnEntity, vnControl c, void* user) {
  const PathDraw& p = *(const PathDraw*)user;
  const vnFloat3 points[5] = {{10, 10, 0}, {50, 10, 0}, {50, 50, 0}, {10, 50, 0}, {10, 10, 0}};
  const vnRange range{(void*)points, 5, 5, p.element_size};
  world_ui_table(0)->world_ui_draw_path(c, &range, &p.style, true);
}

// A label drawn through the table in a render callback with the font the case gives; the
// table's answer is kept.
struct TextDraw {
  vnHandle32 font = 0, drawn = 0;
};
void draw_label(vnEntity, vnControl c, void* user) {
  TextDraw& d = *(TextDraw*)user;
  d.drawn = world_ui_table(0)->world_ui_draw_text(c, {0, 0, 200, 40}, 1, "Hi there", 20, d.font, {1, 1, 1, 1}, 0, 0, 0, -1, 0, 0, 0);
}

void paths() {
  assets::testing::ScopedRegistry registry;
  DrawStage ds;
  EXPECT("the recording renderer gives a draw context", draw::valid(ds.ctx));
  if (!draw::valid(ds.ctx)) return;
  Canvas cv = make_canvas("plugin.ui.paths", 0);
  ui::control_set_visible(ui::get_debug_control(cv.ui), false);
  const vnWorldUiTable* t = world_ui_table(0);
  PathDraw square;
  const draw::PathStyle defaults;
  memcpy((void*)&square.style, &defaults, sizeof square.style);
  square.style.color = {0.0f, 1.0f, 0.0f, 1.0f};
  square.style.thickness = 2;
  const vnControl c = t->world_ui_control_create(cv.ui);
  t->world_ui_control_set_bounds(c, {0, 0, 100, 100});
  t->world_ui_control_set_render(c, draw_square, &square);
  const u64 drawn = rendered(ds, cv);
  bool green = drawn > 0;
  const u64 end = ds.data().solid_pos.count / 4;
  for (u64 v = end - drawn; green && v < end; ++v) {
    const glm::vec4 col = ds.at(ds.data().solid_color, v);
    green = col.r == 0.0f && col.g == 1.0f && col.b == 0.0f;
  }
  EXPECT("draw_path draws the points' outline in the style's colour", green);
  square.element_size = 8;
  u64 refused = 1;
  const int lines = wo::ui_test::logged(spdlog::level::err, "world_ui_draw_path", [&] { refused = rendered(ds, cv); });
  EXPECT("points of another element size draw nothing, with one line", refused == 0 && lines == 1);

  const vnControl typed = t->world_ui_create_typed(cv.ui, core::id32("test: ui/paths.control"), c);
  EXPECT("create_typed with a parent makes the control its child", typed && t->world_ui_get_parent(typed) == c);

  static const std::vector<u8> font_bytes = render::test::compile_font(render::test::kLatoFile, {{0x20, 0x7e}});
  if (font_bytes.empty() || render::test::face_file(render::test::kLatoFile).empty())
    return (void)VORN_SKIP(kSuite, "draw_text answers the text it drew", "the test font cannot be compiled here (no face file or font libraries)");
  const ID32 font_id = core::id32("test: font/plugin ui");
  render::test::load_face(font_id, render::test::face_file(render::test::kLatoFile));
  TextDraw label;
  label.font = render::test::load_font(font_id, font_bytes);
  t->world_ui_control_set_render(c, draw_label, &label);
  rendered(ds, cv);
  const vnRenderTextTable* texts = render_text_table(0);
  int length = 0;
  const char* bytes = label.drawn ? texts->render_text_get_text(label.drawn, &length) : nullptr;
  EXPECT("draw_text answers the text it drew, of its font and bytes",
         label.font && label.drawn && texts->render_text_valid(label.drawn) && texts->render_text_get_font(label.drawn) == label.font &&
             bytes && std::string(bytes, (size_t)length) == "Hi there");
}

void edges() {
  UIStage stage;
  Canvas cv = make_canvas("plugin.ui.edges", 0);
  const vnWorldUiTable* t = world_ui_table(0);
  EXPECT("any_focused with no focus is false", !t->world_ui_any_focused() && t->world_ui_get_focused(cv.ui) == 0);

  const vnControl parent = t->world_ui_control_create(cv.ui);
  vnControl kids[3];
  for (vnControl& k : kids) t->world_ui_child_add(parent, k = t->world_ui_control_create(cv.ui), false);
  const vnControl again = t->world_ui_child_add(parent, kids[0], false);
  EXPECT("child_add of an existing child returns it and keeps the order",
         again == kids[0] && t->world_ui_child_count(parent) == 3 && t->world_ui_child_get(parent, 0) == kids[0] &&
             t->world_ui_child_get(parent, 2) == kids[2] && t->world_ui_child_index(parent, kids[1]) == 1);

  t->world_ui_set_allow_drag(kids[1], true, 5);
  ui::control_record(kids[1])->drag_state = 2;
  t->world_ui_set_allow_drag(kids[1], false, 0);
  EXPECT("set_allow_drag(false) clears the drag state", ui::control_record(kids[1])->drag_state == 0);

  t->world_ui_set_id(kids[2], core::id32("plugin.ui.known"));
  EXPECT("get finds a control by id; an unknown id is 0",
         t->world_ui_get(core::id32("plugin.ui.known")) == kids[2] && t->world_ui_get(core::id32("plugin.ui.unknown")) == 0);

  vnControl held[1] = {7};
  vnRange out{held, 1, 1, sizeof(vnControl)};
  t->world_ui_reserved_at_point(0, 1, 1, &out);
  EXPECT("reserved_at_point leaves the range's count", out.count == 1 && held[0] == 7);

  const vnControl list = t->world_ui_list_create(cv.ui), scroll = t->world_ui_scroll_create(cv.ui);
  t->world_ui_list_add(list, kids[0]);
  t->world_ui_scroll_add(scroll, t->world_ui_control_create(cv.ui));
  EXPECT("list and scroll entries reach the items", t->world_ui_list_count(list) == 1 && t->world_ui_list_index(list, kids[0]) == 0 &&
                                                         t->world_ui_scroll_count(scroll) == 1 && t->world_ui_list_get(list, 5) == 0);

  const ID32 tags[2] = {11, 22};
  const vnRange in{(void*)tags, 2, 2, sizeof(ID32)};
  t->world_ui_set_droppable_tags(kids[1], &in);
  vnRange got{nullptr, 0, 0, sizeof(ID32)};
  t->world_ui_get_droppable_tags(kids[1], &got);
  EXPECT("droppable tags cross as 4-byte ranges", got.count == 2 && ((ID32*)got.data)[1] == 22);
  free(got.data);

  const vnControl text = t->world_ui_text_create(cv.ui);
  t->world_ui_text_set_text(text, "plugin text");
  EXPECT("a text control's text round-trips", std::string(t->world_ui_text_get_text(text)) == "plugin text");

  const vnControl dead = t->world_ui_control_create(cv.ui);
  t->world_ui_control_destroy(dead);
  ui::internal_tick_events();
  int never = 0;
  t->world_ui_control_set_render(dead, count_control, &never);
  EXPECT("a dead control: false, 0 and empty answers", !t->world_ui_control_valid(dead) && !t->world_ui_exists(dead) &&
                                                          t->world_ui_child_count(dead) == 0 && t->world_ui_get_parent(dead) == 0 &&
                                                          t->world_ui_get_type(dead) == 0 && t->world_ui_scroll_count(dead) == 0);
  t->world_ui_set_visible(dead, false);
  t->world_ui_set_visible(dead, true);
  EXPECT("set_visible on a dead control changes nothing", !t->world_ui_control_valid(dead));
  EXPECT("a context entity without a UI answers false and 0", !t->world_ui_has(cv.camera) && t->world_ui_get_focused(cv.camera) == 0 &&
                                                                   t->world_ui_get_control_count(cv.camera) == 0);
  EXPECT("... and no captured or marked control", t->world_ui_get_captured(cv.camera) == 0 && t->world_ui_get_marked(cv.camera) == 0);
}

void _vorn_test_register_plugin_tables_ui() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_ui: the test plugin's context, type, rectangle and listener; its unload", plugin_ui);
  register_test("plugin.tables", "world_ui: type and control callbacks, the event view, null functions", callbacks);
  register_test("plugin.tables", "world_ui: a path and a text drawn in a render callback", paths);
  register_test("plugin.tables", "world_ui: the tree, drag, lookups, ranges and dead handles", edges);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_ui);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::ui_table_test
