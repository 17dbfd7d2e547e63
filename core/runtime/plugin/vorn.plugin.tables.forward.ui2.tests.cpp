// Suite "plugin.tables", the "world_ui" table's control geometry and flags, the tree and point
// lookups, layout values, scroll areas, lists, windows and text controls. Two canvases are built
// alike; a setter slot is called on the first canvas's control and the engine's function on the
// second's twin, with arguments of distinct values, and the two must then read back alike and
// differ from where they started. A getter slot is compared with the engine's function on a
// control whose fixture values are distinct and not the defaults. Last, the control an entity's
// control modifier made, beside the modifier's row.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::plugin::forward_ui2_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
namespace ui = vorn::world::ui;
using plugin::testing::Slot;
using ui::Control;

bool near(f64 a, f64 b) { return std::fabs(a - b) <= 1e-4; }
bool near(vnFloat2 a, glm::vec2 b) { return near(a.x, b.x) && near(a.y, b.y); }
bool near(vnFloat3 a, glm::vec3 b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z); }
bool near(vnFloat4 a, glm::vec4 b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z) && near(a.w, b.w); }
bool near(const std::vector<f64>& a, const std::vector<f64>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!near(a[i], b[i])) return false;
  return true;
}

// One canvas of the pair: a parent with three children (and a fourth outside its clipped
// area), a scroll area that overflows both ways and one that overflows downwards only, the
// same for lists, a window and three text controls. Window points are canvas points (the
// camera entity has no camera).
struct Side {
  wo::ui_test::Canvas cv;
  ui::UIData* ctx = nullptr;
  Control parent = 0, kids[4] = {}, made = 0;
  Control scroll = 0, items[3] = {}, tall = 0;
  Control list = 0, rows[3] = {}, narrow = 0;
  Control window = 0, text = 0, plain_text = 0, edited = 0;
  u64 answer = 0;  // what the last slot or engine call answered
};

Control child(Side& s, Control parent, glm::vec4 bounds) {
  const Control c = ui::control_create(s.cv.ui);
  ui::control_set_bounds(c, bounds);
  if (parent) ui::control_child_add(parent, c, false);
  return c;
}

void build(Side& s, const char* name) {
  s.cv = wo::ui_test::make_canvas(name, 0);
  ui::set_camera(s.cv.ui, wo::entity::create(s.cv.world));
  s.ctx = &ui::context_of(s.cv.ui);
  ui::control_set_visible(ui::get_debug_control(s.cv.ui), false);

  s.parent = child(s, 0, {40, 30, 300, 200});
  ui::control_set_clip(s.parent, true);
  ui::control_set_scale(s.parent, 1.25f);
  s.kids[0] = child(s, s.parent, {10, 20, 50, 60});
  s.kids[1] = child(s, s.parent, {120, 15, 70, 40});
  s.kids[2] = child(s, s.parent, {200, 90, 30, 80});
  s.kids[3] = child(s, s.parent, {400, 10, 20, 20});
  ui::control_set_scale(s.parent, 1.0f);

  s.scroll = ui::control_create_scroll(s.cv.ui);
  ui::control_set_bounds(s.scroll, {400, 50, 200, 150});
  s.items[0] = child(s, 0, {0, 0, 350, 260});
  s.items[1] = child(s, 0, {0, 260, 100, 90});
  s.items[2] = child(s, 0, {0, 350, 60, 40});
  for (Control c : s.items) ui::scroll_add(s.scroll, c);
  ui::scroll_set_scroll(s.scroll, 50, 30);
  s.tall = ui::control_create_scroll(s.cv.ui);
  ui::control_set_bounds(s.tall, {620, 50, 150, 100});
  ui::scroll_add(s.tall, child(s, 0, {0, 0, 120, 300}));

  s.list = ui::control_create_list(s.cv.ui);
  ui::control_set_bounds(s.list, {400, 300, 120, 100});
  const f32 heights[3] = {30, 50, 45};
  for (int i = 0; i < 3; ++i) ui::scroll_add(s.list, s.rows[i] = child(s, 0, {0, 0, 160, heights[i]}));
  ui::list_refresh(s.list);
  ui::scroll_set_scroll(s.list, 10, 20);
  s.narrow = ui::control_create_list(s.cv.ui);
  ui::control_set_bounds(s.narrow, {620, 300, 120, 60});
  for (int i = 0; i < 3; ++i) ui::scroll_add(s.narrow, child(s, 0, {0, 0, 100, 40}));
  ui::list_refresh(s.narrow);

  s.window = ui::control_create_window(s.cv.ui);
  ui::control_set_bounds(s.window, {100, 300, 250, 180});
  s.text = ui::control_create_text(s.cv.ui);
  s.plain_text = ui::control_create_text(s.cv.ui);
  s.edited = ui::control_create_text(s.cv.ui);
  for (Control t : {s.text, s.plain_text, s.edited}) ui::text_set_text(t, "plugin text");
  ui::commit_now(s.cv.ui);
  ui::text_select_all(s.text);

  // Values the getters read: distinct, none of them a default.
  const Control g = s.kids[0], h = s.kids[1];
  ui::control_set_scale(h, 1.75f);
  ui::control_set_scale(s.parent, 1.25f);
  ui::control_set_render_offset(g, {3.5f, -7.25f});
  ui::control_set_render_scale(g, 0.8f);
  ui::control_set_render_origin(g, {0.2f, 0.9f});
  ui::control_set_droppable_payload(g, 0xfedcba9876543210ull);
  ui::control_set_droppable_flags(g, 6);
  ui::control_set_depth_offset(g, 2.5f);
  ui::control_set_margin(g, {1, 2, 3, 4});
  ui::control_set_padding(g, {5, 6, 7, 8});
  ui::control_set_percents(g, {0.25f, 0.75f});
  ui::control_set_contain(g, 5);
  ui::control_set_behave(g, 96);
  ui::ControlData& gd = *ui::control_record(g);
  gd.nodes = 7;
  gd.depth = 3;
  gd.input_inside = true;
  gd.input_pressed = false;
  ui::control_record(h)->input_inside = false;
  ui::control_record(h)->input_pressed = true;
}

struct Rig {
  const vnWorldUiTable* t = nullptr;
  Side a, b;
};
Rig* g_rig = nullptr;

// The table and the two canvases; false (with a failed check) when the table is not served.
bool open(Rig& r, const std::string& name) {
  r.t = plugin::testing::requested<vnWorldUiTable>(VN_WORLD_UI_ID);
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t) return false;
  build(r.a, (name + ".a").c_str());
  build(r.b, (name + ".b").c_str());
  g_rig = &r;
  return true;
}

// The slot on the first canvas, the engine's function on the second, from alike starts.
using TableFn = void (*)(const vnWorldUiTable*, Side&);
using EngineFn = void (*)(Side&);
using ReadFn = std::vector<f64> (*)(Side&);
bool twin(TableFn table, EngineFn engine, ReadFn read) {
  Rig& r = *g_rig;
  const std::vector<f64> before = read(r.a);
  if (!near(before, read(r.b))) return false;
  table(r.t, r.a);
  engine(r.b);
  const std::vector<f64> x = read(r.a);
  return near(x, read(r.b)) && !near(x, before);
}

#define SET(slot, table_call, engine_call, ...)                                      \
  {#slot, [] {                                                                       \
     return twin([](const vnWorldUiTable* t, Side& s) { table_call; }, [](Side& s) { engine_call; }, \
                 [](Side& s) { return std::vector<f64>{__VA_ARGS__}; });             \
   }}
#define GET(slot, table_call, engine_call, distinct) \
  {#slot, [] {                                       \
     const vnWorldUiTable* t = g_rig->t;             \
     Side& s = g_rig->a;                             \
     (void)t;                                        \
     return near(table_call, engine_call) && (distinct); \
   }}

f64 vec(glm::vec4 v, int i) { return v[i]; }
f64 is(Control a, Control b) { return a == b ? 1.0 : 0.0; }
Control content_of(Control scroll) { return ui::control_record(scroll)->all_children.items[0]; }
Control list_content(Control list) { return content_of(ui::control_record(list)->all_children.items[0]); }
f64 changes_of(Side& s, Control c, f64 number) {
  f64 n = 0;
  for (const ui::UIEvent& e : s.ctx->events)
    if (e.control == c && e.type == core::id32("change") && ui::payload_of<ui::EventChange>(e).number == number) ++n;
  return n;
}

// The controls the table's range and the engine's array give at a point.
bool same_hits(Side& s, f32 x, f32 y) {
  vn::Array<Control> engine(vn::default_allocator());
  ui::controls_at_point(s.cv.ui, x, y, engine);
  vnRange out{nullptr, 0, 0, sizeof(vnControl)};
  g_rig->t->world_ui_controls_at_point(s.cv.ui, x, y, &out);
  const bool same = engine.count > 0 && out.count == engine.count && std::memcmp(out.data, engine.items, engine.count * sizeof(Control)) == 0;
  free(out.data);
  return same;
}

void control_rows() {
  wo::ui_test::UIStage stage;
  Rig r;
  if (!open(r, "plugin.tables.ui2")) return;

  const Slot rows[] = {
      SET(world_ui_control_set_opacity, t->world_ui_control_set_opacity(s.kids[1], 0.37f), ui::control_set_opacity(s.kids[1], 0.37f),
          ui::control_get_opacity(s.kids[1]), ui::control_get_opacity(s.kids[2])),
      GET(world_ui_control_get_scale, t->world_ui_control_get_scale(s.kids[1]), ui::control_get_scale(s.kids[1]),
          ui::control_get_scale(s.kids[1]) == 1.75f),
      GET(world_ui_get_scale_resolved, t->world_ui_get_scale_resolved(s.kids[1]), ui::control_get_scale_resolved(s.kids[1]),
          !near(ui::control_get_scale_resolved(s.kids[1]), ui::control_get_scale(s.kids[1]))),
      SET(world_ui_control_set_scale, t->world_ui_control_set_scale(s.kids[2], 1.6f), ui::control_set_scale(s.kids[2], 1.6f),
          ui::control_get_scale(s.kids[2]), ui::control_get_scale(s.kids[1])),
      GET(world_ui_get_render_offset, t->world_ui_get_render_offset(s.kids[0]), ui::control_get_render_offset(s.kids[0]),
          ui::control_get_render_offset(s.kids[0]).y == -7.25f),
      SET(world_ui_set_render_offset, t->world_ui_set_render_offset(s.kids[2], (vnFloat2{-4.5f, 6.25f})),
          ui::control_set_render_offset(s.kids[2], {-4.5f, 6.25f}), ui::control_get_render_offset(s.kids[2]).x,
          ui::control_get_render_offset(s.kids[2]).y),
      GET(world_ui_get_render_scale, t->world_ui_get_render_scale(s.kids[0]), ui::control_get_render_scale(s.kids[0]),
          ui::control_get_render_scale(s.kids[0]) == 0.8f),
      SET(world_ui_set_render_scale, t->world_ui_set_render_scale(s.kids[2], 1.3f), ui::control_set_render_scale(s.kids[2], 1.3f),
          ui::control_get_render_scale(s.kids[2]), ui::control_get_scale(s.kids[2])),
      GET(world_ui_get_render_origin, t->world_ui_get_render_origin(s.kids[0]), ui::control_get_render_origin(s.kids[0]),
          ui::control_get_render_origin(s.kids[0]).x == 0.2f),
      SET(world_ui_set_render_origin, t->world_ui_set_render_origin(s.kids[2], (vnFloat2{0.85f, 0.15f})),
          ui::control_set_render_origin(s.kids[2], {0.85f, 0.15f}), ui::control_get_render_origin(s.kids[2]).x,
          ui::control_get_render_origin(s.kids[2]).y),
      GET(world_ui_control_get_render_bounds, t->world_ui_control_get_render_bounds(s.kids[0]),
          ui::control_get_render_bounds(s.kids[0]),
          !near(f4(ui::control_get_render_bounds(s.kids[0])), ui::control_get_bounds_abs(s.kids[0]))),
      GET(world_ui_get_draw_scale, t->world_ui_get_draw_scale(s.kids[1]), ui::control_get_draw_scale(s.kids[1]),
          !near(ui::control_get_draw_scale(s.kids[1]), 1.0)),
      SET(world_ui_set_droppable_payload, t->world_ui_set_droppable_payload(s.kids[1], 0x123456789abcdef0ull),
          ui::control_set_droppable_payload(s.kids[1], 0x123456789abcdef0ull), (f64)(ui::control_get_droppable_payload(s.kids[1]) >> 32),
          (f64)(ui::control_get_droppable_payload(s.kids[1]) & 0xffffffffu)),
      {"world_ui_get_droppable_payload (all 64 bits)",
       [] {
         const Control c = g_rig->a.kids[0];
         const u64 got = g_rig->t->world_ui_get_droppable_payload(c);
         return got == ui::control_get_droppable_payload(c) && got == 0xfedcba9876543210ull;
       }},
      GET(world_ui_get_nodes, t->world_ui_get_nodes(s.kids[0]), ui::control_get_nodes(s.kids[0]), ui::control_get_nodes(s.kids[0]) == 7),
      GET(world_ui_get_depth, t->world_ui_get_depth(s.kids[0]), ui::control_get_depth(s.kids[0]), ui::control_get_depth(s.kids[0]) == 3),
      GET(world_ui_get_depth_offset, t->world_ui_get_depth_offset(s.kids[0]), ui::control_get_depth_offset(s.kids[0]),
          ui::control_get_depth_offset(s.kids[0]) == 2.5f),
      SET(world_ui_set_depth_offset, t->world_ui_set_depth_offset(s.kids[2], -1.75f), ui::control_set_depth_offset(s.kids[2], -1.75f),
          ui::control_get_depth_offset(s.kids[2])),
      GET(world_ui_get_input_inside (one control inside, one pressed),
          (f64)t->world_ui_get_input_inside(s.kids[0]) + 2 * t->world_ui_get_input_inside(s.kids[1]),
          (f64)ui::control_get_input_inside(s.kids[0]) + 2 * ui::control_get_input_inside(s.kids[1]), ui::control_get_input_inside(s.kids[0])),
      GET(world_ui_get_input_pressed (one control inside, one pressed),
          (f64)t->world_ui_get_input_pressed(s.kids[0]) + 2 * t->world_ui_get_input_pressed(s.kids[1]),
          (f64)ui::control_get_input_pressed(s.kids[0]) + 2 * ui::control_get_input_pressed(s.kids[1]), ui::control_get_input_pressed(s.kids[1])),

      // Point lookups: (250, 150) is in the third child; (150, 250) is below the parent.
      GET(world_ui_mouse_to_canvas, t->world_ui_mouse_to_canvas(s.cv.ui, 123.0f, 47.0f),
          glm::vec3(ui::mouse_to_canvas(s.cv.ui, 123.0f, 47.0f), 0.0f), ui::mouse_to_canvas(s.cv.ui, 123.0f, 47.0f).x == 123.0f),
      GET(world_ui_canvas_to_world, t->world_ui_canvas_to_world(s.cv.ui, 123.5f, 47.25f), ui::canvas_to_world(s.cv.ui, 123.5f, 47.25f),
          !near(ui::canvas_to_world(s.cv.ui, 123.5f, 47.25f).x, ui::canvas_to_world(s.cv.ui, 47.25f, 123.5f).x)),
      GET(world_ui_control_at_point, (f64)t->world_ui_control_at_point(s.cv.ui, 250.0f, 150.0f),
          (f64)ui::control_at_point(s.cv.ui, 250.0f, 150.0f),
          ui::control_at_point(s.cv.ui, 250.0f, 150.0f) != ui::control_at_point(s.cv.ui, 150.0f, 250.0f)),
      {"world_ui_controls_at_point", [] { return same_hits(g_rig->a, 250.0f, 150.0f) && same_hits(g_rig->a, 500.0f, 100.0f); }},
      GET(world_ui_child_at_point, (f64)t->world_ui_child_at_point(s.parent, 250.0f, 150.0f),
          (f64)ui::control_child_at_point(s.parent, 250.0f, 150.0f), ui::control_child_at_point(s.parent, 250.0f, 150.0f) == s.kids[2]),
      GET(world_ui_child_index_at_point, t->world_ui_child_index_at_point(s.parent, 150.0f, 70.0f),
          ui::control_child_index_at_point(s.parent, 150.0f, 70.0f),
          ui::control_child_index_at_point(s.parent, 150.0f, 70.0f) == 1 && ui::control_child_index_at_point(s.parent, 70.0f, 150.0f) == 0),
      GET(world_ui_point_inside (inside, and the swapped point outside),
          (f64)t->world_ui_point_inside(s.kids[2], (vnFloat2{250.0f, 150.0f})) + 2 * t->world_ui_point_inside(s.kids[2], (vnFloat2{150.0f, 250.0f})),
          (f64)ui::control_point_inside(s.kids[2], 250.0f, 150.0f) + 2 * ui::control_point_inside(s.kids[2], 150.0f, 250.0f),
          ui::control_point_inside(s.kids[2], 250.0f, 150.0f)),
      GET(world_ui_can_see (a child inside its clipping parent, one outside),
          (f64)t->world_ui_can_see(s.kids[0]) + 2 * t->world_ui_can_see(s.kids[3]),
          (f64)ui::control_can_see_area(s.kids[0], ui::control_get_bounds_abs(s.kids[0])) +
              2 * ui::control_can_see_area(s.kids[3], ui::control_get_bounds_abs(s.kids[3])),
          ui::control_can_see_area(s.kids[0], ui::control_get_bounds_abs(s.kids[0]))),
      GET(world_ui_can_see_area (inside, and the area with x and y swapped),
          (f64)t->world_ui_can_see_area(s.kids[0], (vnFloat4{300, 60, 20, 10})) + 2 * t->world_ui_can_see_area(s.kids[0], (vnFloat4{60, 300, 10, 20})),
          (f64)ui::control_can_see_area(s.kids[0], {300, 60, 20, 10}) + 2 * ui::control_can_see_area(s.kids[0], {60, 300, 10, 20}),
          ui::control_can_see_area(s.kids[0], {300, 60, 20, 10})),
      GET(world_ui_can_see_point (inside, and the point with x and y swapped),
          (f64)t->world_ui_can_see_point(s.kids[0], (vnFloat2{300.5f, 60.5f})) + 2 * t->world_ui_can_see_point(s.kids[0], (vnFloat2{60.5f, 300.5f})),
          (f64)ui::control_can_see_point(s.kids[0], 300.5f, 60.5f) + 2 * ui::control_can_see_point(s.kids[0], 60.5f, 300.5f),
          ui::control_can_see_point(s.kids[0], 300.5f, 60.5f)),
      SET(world_ui_set_droppable_flags, t->world_ui_set_droppable_flags(s.kids[1], 5), ui::control_set_droppable_flags(s.kids[1], 5),
          (f64)ui::control_get_droppable_flags(s.kids[1])),
      GET(world_ui_get_droppable_flags, t->world_ui_get_droppable_flags(s.kids[0]), ui::control_get_droppable_flags(s.kids[0]),
          ui::control_get_droppable_flags(s.kids[0]) == 6),
      GET(world_ui_children_bounds, t->world_ui_children_bounds(s.parent), ui::control_children_bounds(s.parent),
          ui::control_children_bounds(s.parent).z > 0.0f),

      // Layout values.
      GET(world_ui_get_margin, t->world_ui_get_margin(s.kids[0]), ui::control_get_margin(s.kids[0]), ui::control_get_margin(s.kids[0]).w == 4.0f),
      GET(world_ui_get_padding, t->world_ui_get_padding(s.kids[0]), ui::control_get_padding(s.kids[0]), ui::control_get_padding(s.kids[0]).x == 5.0f),
      GET(world_ui_get_percents, t->world_ui_get_percents(s.kids[0]), ui::control_get_percents(s.kids[0]),
          ui::control_get_percents(s.kids[0]).y == 0.75f),
      SET(world_ui_set_margin, t->world_ui_set_margin(s.kids[2], (vnFloat4{9, 10, 11, 12})), ui::control_set_margin(s.kids[2], {9, 10, 11, 12}),
          vec(ui::control_get_margin(s.kids[2]), 0), vec(ui::control_get_margin(s.kids[2]), 1), vec(ui::control_get_margin(s.kids[2]), 2),
          vec(ui::control_get_margin(s.kids[2]), 3), vec(ui::control_get_padding(s.kids[2]), 0)),
      SET(world_ui_set_padding, t->world_ui_set_padding(s.kids[2], (vnFloat4{13, 14, 15, 16})), ui::control_set_padding(s.kids[2], {13, 14, 15, 16}),
          vec(ui::control_get_padding(s.kids[2]), 0), vec(ui::control_get_padding(s.kids[2]), 1), vec(ui::control_get_padding(s.kids[2]), 2),
          vec(ui::control_get_padding(s.kids[2]), 3), vec(ui::control_get_margin(s.kids[2]), 0)),
      SET(world_ui_set_percents, t->world_ui_set_percents(s.kids[2], (vnFloat2{0.4f, 0.65f})), ui::control_set_percents(s.kids[2], {0.4f, 0.65f}),
          ui::control_get_percents(s.kids[2]).x, ui::control_get_percents(s.kids[2]).y),
      SET(world_ui_set_limits, t->world_ui_set_limits(s.kids[2], (vnFloat2{12, 34}), (vnFloat2{560, 780})),
          ui::control_set_limits(s.kids[2], {12, 34}, {560, 780}), ui::control_record(s.kids[2])->min_size.x,
          ui::control_record(s.kids[2])->min_size.y, ui::control_record(s.kids[2])->max_size.x, ui::control_record(s.kids[2])->max_size.y),
      SET(world_ui_set_contain, t->world_ui_set_contain(s.kids[2], 0x23), ui::control_set_contain(s.kids[2], 0x23),
          (f64)ui::control_get_contain(s.kids[2]), (f64)ui::control_get_behave(s.kids[2])),
      SET(world_ui_set_behave, t->world_ui_set_behave(s.kids[2], 0x61), ui::control_set_behave(s.kids[2], 0x61),
          (f64)ui::control_get_behave(s.kids[2]), (f64)ui::control_get_contain(s.kids[2])),
      GET(world_ui_get_behave, t->world_ui_get_behave(s.kids[0]), (u32)ui::control_get_behave(s.kids[0]), ui::control_get_behave(s.kids[0]) == 96),
      GET(world_ui_get_contain, t->world_ui_get_contain(s.kids[0]), (u32)ui::control_get_contain(s.kids[0]), ui::control_get_contain(s.kids[0]) == 5),

      // The tree: the first child to the front, moved back, the second removed.
      SET(world_ui_bring_to_front, t->world_ui_bring_to_front(s.kids[0]), ui::bring_to_front(s.kids[0]),
          (f64)ui::control_child_index(s.parent, s.kids[0]), (f64)ui::control_child_index(s.parent, s.kids[3])),
      SET(world_ui_child_move, t->world_ui_child_move(s.parent, s.kids[0], 1), ui::control_child_move(s.parent, s.kids[0], 1),
          (f64)ui::control_child_index(s.parent, s.kids[0]), (f64)ui::control_child_index(s.parent, s.kids[1]),
          (f64)ui::control_child_index(s.parent, s.kids[3])),
      SET(world_ui_child_remove, s.answer = t->world_ui_child_remove(s.parent, s.kids[1]), s.answer = ui::control_child_remove(s.parent, s.kids[1]),
          is((Control)s.answer, s.kids[1]), (f64)ui::control_child_count(s.parent), is(ui::control_get_parent(s.kids[1]), s.parent),
          (f64)ui::control_child_index(s.parent, s.kids[2])),
      SET(world_ui_panel_create, s.made = t->world_ui_panel_create(s.cv.ui), s.made = ui::control_create_panel(s.cv.ui),
          (f64)ui::valid_control(s.made), (f64)ui::control_get_type(s.made),
          is(ui::control_get_ui(s.made), s.cv.ui)),
  };
  plugin::testing::check_rows("world_ui", rows);
  g_rig = nullptr;
}

// A row whose effect is where the area scrolled to: (horizontal, vertical).
#define SCROLLS(slot, area, table_call, engine_call) SET(slot, table_call, engine_call, scroll_h(s.area), scroll_v(s.area))
f64 scroll_h(Control c) { return ui::scroll_get_scroll_axis(c, 0); }
f64 scroll_v(Control c) { return ui::scroll_get_scroll_axis(c, 1); }
f64 top_in(Control item, Control content) { return ui::control_get_bounds_abs(item).y - ui::control_get_bounds_abs(content).y; }

// Scroll areas and lists: a vertical and a horizontal answer are told apart by an area whose
// overflows differ, and the can-scroll pairs by an area that overflows one way only.
void scroll_rows() {
  wo::ui_test::UIStage stage;
  Rig r;
  if (!open(r, "plugin.tables.ui2.scroll")) return;

  const Slot rows[] = {
      GET(world_ui_scroll_get_percent_v, t->world_ui_scroll_get_percent_v(s.scroll), ui::scroll_get_percent_axis(s.scroll, 1),
          !near(ui::scroll_get_percent_axis(s.scroll, 1), ui::scroll_get_percent_axis(s.scroll, 0)) && ui::scroll_get_percent_axis(s.scroll, 1) > 0.0f),
      GET(world_ui_scroll_get_percent_h, t->world_ui_scroll_get_percent_h(s.scroll), ui::scroll_get_percent_axis(s.scroll, 0),
          ui::scroll_get_percent_axis(s.scroll, 0) > 0.0f),
      GET(world_ui_scroll_get_scroll_v, t->world_ui_scroll_get_scroll_v(s.scroll), scroll_v(s.scroll), scroll_v(s.scroll) == 50.0),
      GET(world_ui_scroll_get_scroll_h, t->world_ui_scroll_get_scroll_h(s.scroll), scroll_h(s.scroll), scroll_h(s.scroll) == 30.0),
      GET(world_ui_scroll_can_scroll_v, t->world_ui_scroll_can_scroll_v(s.tall), ui::scroll_can_scroll_axis(s.tall, 1),
          ui::scroll_can_scroll_axis(s.tall, 1) && !ui::scroll_can_scroll_axis(s.tall, 0)),
      GET(world_ui_scroll_can_scroll_h, t->world_ui_scroll_can_scroll_h(s.tall), ui::scroll_can_scroll_axis(s.tall, 0),
          !ui::scroll_can_scroll_axis(s.tall, 0)),
      GET(world_ui_scroll_get, (f64)t->world_ui_scroll_get(s.scroll, 1), (f64)ui::scroll_get(s.scroll, 1), ui::scroll_get(s.scroll, 1) == s.items[1]),
      GET(world_ui_scroll_index, t->world_ui_scroll_index(s.scroll, s.items[2]), ui::scroll_index(s.scroll, s.items[2]),
          ui::scroll_index(s.scroll, s.items[2]) == 2),
      SCROLLS(world_ui_scroll_set_percent, scroll, t->world_ui_scroll_set_percent(s.scroll, 0.25f, 0.6f), ui::scroll_set_percent(s.scroll, 0.6f, 0.25f)),
      SCROLLS(world_ui_scroll_set_percent_v, scroll, t->world_ui_scroll_set_percent_v(s.scroll, 0.4f), ui::scroll_set_percent_axis(s.scroll, 1, 0.4f)),
      SCROLLS(world_ui_scroll_set_percent_h, scroll, t->world_ui_scroll_set_percent_h(s.scroll, 0.7f), ui::scroll_set_percent_axis(s.scroll, 0, 0.7f)),
      SCROLLS(world_ui_scroll_set_scroll, scroll, t->world_ui_scroll_set_scroll(s.scroll, 35.0f, 80.0f), ui::scroll_set_scroll(s.scroll, 80.0f, 35.0f)),
      SCROLLS(world_ui_scroll_set_scroll_v, scroll, t->world_ui_scroll_set_scroll_v(s.scroll, 120.0f), ui::scroll_set_scroll_axis(s.scroll, 1, 120.0f)),
      SCROLLS(world_ui_scroll_set_scroll_h, scroll, t->world_ui_scroll_set_scroll_h(s.scroll, 15.0f), ui::scroll_set_scroll_axis(s.scroll, 0, 15.0f)),
      SET(world_ui_scroll_refresh (after the first item grew), (ui::control_set_size(s.items[0], {420, 300}), t->world_ui_scroll_refresh(s.scroll)),
          (ui::control_set_size(s.items[0], {420, 300}), ui::scroll_refresh(s.scroll)), vec(ui::control_get_bounds(content_of(s.scroll)), 2),
          vec(ui::control_get_bounds(content_of(s.scroll)), 3)),
      SET(world_ui_scroll_remove, t->world_ui_scroll_remove(s.scroll, s.items[1]), ui::scroll_remove(s.scroll, s.items[1]),
          (f64)ui::scroll_count(s.scroll), (f64)ui::scroll_index(s.scroll, s.items[2]), is(ui::control_get_parent(s.items[1]), 0)),
      SET(world_ui_scroll_clear (taking the items out, alive), t->world_ui_scroll_clear(s.scroll, true), ui::scroll_clear(s.scroll, 1),
          (f64)ui::scroll_count(s.scroll), (f64)ui::valid_control(s.items[0]), is(ui::control_get_parent(s.items[2]), 0)),

      GET(world_ui_list_get_percent_v, t->world_ui_list_get_percent_v(s.list), ui::scroll_get_percent_axis(s.list, 1),
          !near(ui::scroll_get_percent_axis(s.list, 1), ui::scroll_get_percent_axis(s.list, 0)) && ui::scroll_get_percent_axis(s.list, 1) > 0.0f),
      GET(world_ui_list_get_percent_h, t->world_ui_list_get_percent_h(s.list), ui::scroll_get_percent_axis(s.list, 0),
          ui::scroll_get_percent_axis(s.list, 0) > 0.0f),
      GET(world_ui_list_get_scroll_v, t->world_ui_list_get_scroll_v(s.list), scroll_v(s.list), scroll_v(s.list) == 10.0),
      GET(world_ui_list_get_scroll_h, t->world_ui_list_get_scroll_h(s.list), scroll_h(s.list), scroll_h(s.list) == 20.0),
      GET(world_ui_list_can_scroll_h, t->world_ui_list_can_scroll_h(s.narrow), ui::scroll_can_scroll_axis(s.narrow, 0),
          ui::scroll_can_scroll_axis(s.narrow, 1) && !ui::scroll_can_scroll_axis(s.narrow, 0)),
      GET(world_ui_list_can_scroll_v, t->world_ui_list_can_scroll_v(s.narrow), ui::scroll_can_scroll_axis(s.narrow, 1),
          ui::scroll_can_scroll_axis(s.narrow, 1)),
      SET(world_ui_list_set_flex_width (off), t->world_ui_list_set_flex_width(s.list, false), ui::list_set_flex_width(s.list, false),
          (f64)ui::control_get_behave(list_content(s.list))),
      SCROLLS(world_ui_list_set_percent, list, t->world_ui_list_set_percent(s.list, 0.3f, 0.8f), ui::scroll_set_percent(s.list, 0.8f, 0.3f)),
      SCROLLS(world_ui_list_set_percent_v, list, t->world_ui_list_set_percent_v(s.list, 0.45f), ui::scroll_set_percent_axis(s.list, 1, 0.45f)),
      SCROLLS(world_ui_list_set_percent_h, list, t->world_ui_list_set_percent_h(s.list, 0.9f), ui::scroll_set_percent_axis(s.list, 0, 0.9f)),
      SCROLLS(world_ui_list_set_scroll, list, t->world_ui_list_set_scroll(s.list, 12.0f, 18.0f), ui::scroll_set_scroll(s.list, 18.0f, 12.0f)),
      SCROLLS(world_ui_list_set_scroll_v, list, t->world_ui_list_set_scroll_v(s.list, 7.0f), ui::scroll_set_scroll_axis(s.list, 1, 7.0f)),
      SCROLLS(world_ui_list_set_scroll_h, list, t->world_ui_list_set_scroll_h(s.list, 33.0f), ui::scroll_set_scroll_axis(s.list, 0, 33.0f)),
      SET(world_ui_list_refresh (after the first row grew), (ui::control_set_size(s.rows[0], {160, 70}), t->world_ui_list_refresh(s.list)),
          (ui::control_set_size(s.rows[0], {160, 70}), ui::list_refresh(s.list)), top_in(s.rows[1], list_content(s.list)),
          top_in(s.rows[2], list_content(s.list))),
      SET(world_ui_list_remove, t->world_ui_list_remove(s.list, s.rows[1]), ui::scroll_remove(s.list, s.rows[1]), (f64)ui::scroll_count(s.list),
          (f64)ui::scroll_index(s.list, s.rows[2]), is(ui::control_get_parent(s.rows[1]), 0)),
      SET(world_ui_list_clear (taking the rows out, alive), t->world_ui_list_clear(s.list, true), ui::scroll_clear(s.list, 1),
          (f64)ui::scroll_count(s.list), (f64)ui::valid_control(s.rows[0]), is(ui::control_get_parent(s.rows[2]), 0)),

      SET(world_ui_window_create, s.made = t->world_ui_window_create(s.cv.ui), s.made = ui::control_create_window(s.cv.ui),
          (f64)ui::valid_control(s.made), (f64)ui::control_get_type(s.made), is(ui::control_get_ui(s.made), s.cv.ui)),
      SET(world_ui_window_set_collapsed (collapsed), t->world_ui_window_set_collapsed(s.window, true), ui::window_set_collapsed(s.window, true),
          vec(ui::control_get_bounds_abs(s.window), 3), changes_of(s, s.window, 2)),
      SET(world_ui_window_set_collapsed (expanded again), t->world_ui_window_set_collapsed(s.window, false),
          ui::window_set_collapsed(s.window, false), vec(ui::control_get_bounds_abs(s.window), 3), changes_of(s, s.window, 3)),
      SET(world_ui_window_close, t->world_ui_window_close(s.window), ui::window_close(s.window), changes_of(s, s.window, 0)),

      GET(world_ui_text_has_selected (one text selected, one not),
          (f64)t->world_ui_text_has_selected(s.text) + 2 * t->world_ui_text_has_selected(s.plain_text),
          (f64)ui::text_has_selected(s.text) + 2 * ui::text_has_selected(s.plain_text), ui::text_has_selected(s.text)),
      SET(world_ui_text_select_all, t->world_ui_text_select_all(s.plain_text), ui::text_select_all(s.plain_text),
          (f64)ui::text_has_selected(s.plain_text), ui::read_number(ui::data_row(*ui::control_record(s.plain_text)), "index", -1.0)),
      SET(world_ui_text_invalidate, t->world_ui_text_invalidate(s.edited, (void*)"plugin pending"), ui::text_invalidate(s.edited, "plugin pending"),
          is(s.ctx->focused, s.edited), (f64)(s.ctx->pending_text && std::strcmp(s.ctx->pending_text, "plugin pending") == 0)),
  };
  plugin::testing::check_rows("world_ui", rows);
  g_rig = nullptr;
}

#undef SCROLLS
#undef SET
#undef GET

// The control a control modifier made for an entity, as the modifier's row holds it.
Control modifier_control(wo::Entity e) {
  const wo::ModifierView v = wo::modifier::get_view(ui::kControlModifier, e);
  return v.valid ? (Control)(u64)blocks::field_get<f64>(v.data, v.instance, blocks::get_field_index(v.data, core::id32("control"))) : 0;
}

// get_attached: two entities with control modifiers, one without, beside the modifier's rows.
void attached_rows() {
  wo::ui_test::UIStage stage;
  const vnWorldUiTable* t = plugin::testing::requested<vnWorldUiTable>(VN_WORLD_UI_ID);
  EXPECT("the table is served", t != nullptr);
  if (!t) return;
  const wo::World w = wo::create(strings::add("plugin.tables.ui2.attached"));
  const wo::Entity camera = wo::entity::create(w), canvas = wo::entity::create(w);
  wo::transform::make_with(camera, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  wo::camera::create(camera);
  wo::modifier_create(ui::kUIModifier, canvas);
  wo::test_support::settle_world(w);
  const wo::Entity first = wo::entity::create(w), second = wo::entity::create(w), bare = wo::entity::create(w);
  wo::modifier_create(ui::kControlModifier, first);
  wo::modifier_create(ui::kControlModifier, second);
  wo::test_support::deliver_queued();
  wo::test_support::settle_world(w);
  const Control a = modifier_control(first), b = modifier_control(second);
  EXPECT("world_ui / world_ui_get_attached: the control of the entity's control modifier, 0 without one",
         a && b && a != b && ui::control_get_attached(a) == first && t->world_ui_get_attached(first) == a &&
             t->world_ui_get_attached(second) == b && t->world_ui_get_attached(bare) == 0 && t->world_ui_get_attached(canvas) == 0);
}

void _vorn_test_register_forward_ui2() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_ui: control geometry, flags, the tree, point lookups and layout values", control_rows);
  register_test("plugin.tables", "world_ui: scroll areas, lists, windows and text controls", scroll_rows);
  register_test("plugin.tables", "world_ui: the control an entity's control modifier made", attached_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_forward_ui2);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_ui2_test
