// Suite "world.ui.core": UI contexts and their lifetime, the commit's numbering, the tree
// operations and their refusals, deferred destruction, the UI and control modifiers with
// children lists, their rows loaded with a scene, the UI frame, the relayout after a block
// type is defined again, the transform sync, what a world's shutdown and a universe's end leave behind;
// stale handles, clear modes, tree edges and layout limits.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.core");

namespace {

ID32 id(const char* text) { return strings::add(text); }

Control make_under(Entity ui_entity, Control parent, glm::vec4 bounds) {
  Control c = ui::control_create(ui_entity);
  if (parent) ui::control_child_add(parent, c, false);
  ui::control_set_bounds(c, bounds);
  return c;
}

// Runs one destroy pass: the events it queued, by control, in order.
std::vector<Control> destroy_pass(ui::UIData& ctx) {
  vn::Array<Control> taken(vn::default_allocator());
  u64 before = ctx.events.count;
  ui::take_pending_destroys(taken);
  std::vector<Control> order;
  for (u64 i = before; i < ctx.events.count; ++i)
    if (ctx.events[i].type == core::id32("destroy") && ui::valid_control(ctx.events[i].control)) order.push_back(ctx.events[i].control);
  ui::finish_pending_destroys(taken);
  vn::array::clear(ctx.events);
  return order;
}

// --- contexts ---------------------------------------------------------------------------------

void contexts() {
  UIStage stage;
  loc::set_language(core::id32("en"));
  Canvas canvas = make_canvas("ui.core.contexts", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control debug = ui::get_debug_control(canvas.ui);
  EXPECT("a new context holds one root, the debug control",
         ui::get_control_count(canvas.ui) == 1 && ui::get_control(canvas.ui, 0) == debug);
  EXPECT("the debug control is named debug_vis, disabled, over the whole canvas",
         ui::control_get_name(debug) == id("debug_vis") && ui::control_get_disabled(debug) &&
             same4(ui::control_get_bounds_abs(debug), 0, 0, 800, 600));
  EXPECT("the context records the language and the default theme",
         ctx.language == loc::get_language() && ctx.theme == id("vorn: ui/style/vorn"));
  EXPECT("a second context on the same entity is refused", ui::create_ui(canvas.ui, glm::vec3(0.0f), glm::vec2(10, 10), canvas.camera) == 0);
  Entity bare = entity::create(canvas.world);
  EXPECT("a context needs a camera on its camera entity", ui::create_ui(bare, glm::vec3(0.0f), glm::vec2(10, 10), bare) == 0 && !ui::has(bare));
  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  for (glm::vec2 size : {glm::vec2(0, 10), glm::vec2(10, 0), glm::vec2(nan, 10), glm::vec2(10, inf), glm::vec2(-5, 5)})
    EXPECT("a canvas size that is 0, NaN, infinite or negative is refused",
           ui::create_ui(bare, glm::vec3(0.0f), size, canvas.camera) == 0 && !ui::has(bare));
  // The largest canvas on each side is taken; the next size up is refused with a warning.
  const f32 past = std::nextafter(ui::kMaxCanvas, inf);
  struct Side {
    glm::vec2 size;
    bool taken;
  };
  for (const Side& side : {Side{{ui::kMaxCanvas, 10}, true}, Side{{10, ui::kMaxCanvas}, true}, Side{{past, 10}, false}, Side{{10, past}, false}}) {
    u32 made = 0;
    const i32 warned = warnings("create_ui refused a canvas size", [&] { made = ui::create_ui(bare, glm::vec3(0.0f), side.size, canvas.camera); });
    EXPECT("a canvas of " + std::to_string(side.size.x) + " x " + std::to_string(side.size.y) + (side.taken ? " is taken" : " is refused with a warning"),
           side.taken ? made != 0 && ui::has(bare) && ui::get_size(bare) == side.size && warned == 0 : made == 0 && !ui::has(bare) && warned == 1);
    ui::destroy(bare);
  }
  // A position with one component NaN or infinite is refused by create_ui and by set_bounds,
  // which keeps the old place.
  for (glm::vec3 pos : {glm::vec3(nan, 2, 3), glm::vec3(1, inf, 3), glm::vec3(1, 2, nan), glm::vec3(1, 2, -inf)}) {
    const std::string at = fmt::format("({}, {}, {})", pos.x, pos.y, pos.z);
    EXPECT("a context at " + at + " is refused", ui::create_ui(bare, pos, glm::vec2(10, 10), canvas.camera) == 0 && !ui::has(bare));
    ui::create_ui(bare, glm::vec3(4, 5, 6), glm::vec2(10, 10), canvas.camera);
    ui::set_bounds(bare, pos, glm::vec2(20, 30));
    EXPECT("set_bounds to " + at + " keeps (4, 5, 6) and 10 x 10",
           ui::get_pos(bare) == glm::vec3(4, 5, 6) && ui::get_size(bare) == glm::vec2(10, 10));
    ui::destroy(bare);
  }

  // What a plugin reads of an entity that carries no context: neutral values, and setters that
  // make none.
  ui::set_camera(bare, canvas.camera);
  ui::set_render_mode(bare, 1);
  ui::set_layout_mode(bare, 1);
  ui::set_debug_mode(bare, 1);
  ui::set_color_space(bare, kColorLinear);
  ui::set_theme(bare, id("vorn: ui/style/vorn"));
  ui::set_material_basis(bare, id("a"), id("b"));
  ui::set_input_node(bare, id("any"));
  ui::set_bounds(bare, glm::vec3(1, 2, 3), glm::vec2(40, 50));
  ui::set_opacity(bare, 0.5f);
  ui::set_scale(bare, 2.0f);
  ui::set_transform(bare, glm::mat4(2.0f));
  ui::commit(bare);
  ui::commit_now(bare);
  vn::Array<Control> named(vn::default_allocator());
  ui::get_named_all(bare, id("debug_vis"), named);
  EXPECT("an entity without a context reads camera 0, modes 0, no colour space, theme or input node",
         ui::get_camera(bare) == 0 && ui::get_render_mode(bare) == 0 && ui::get_layout_mode(bare) == 0 && ui::get_debug_mode(bare) == 0 &&
             ui::get_color_space(bare) == 0 && ui::get_theme(bare) == 0 && ui::get_input_node(bare) == 0);
  EXPECT("... position and size 0, opacity 0, scale 1, the identity transform, no debug control and depth 0",
         ui::get_pos(bare) == glm::vec3(0.0f) && ui::get_size(bare) == glm::vec2(0.0f) && ui::get_opacity(bare) == 0.0f &&
             ui::get_scale(bare) == 1.0f && ui::get_transform(bare) == glm::mat4(1.0f) && ui::get_debug_control(bare) == 0 &&
             ui::get_debug_draw_depth(bare) == 0.0f);
  EXPECT("... no roots, no named control, and the setters made no context",
         ui::get_control_count(bare) == 0 && ui::get_control(bare, 0) == 0 && ui::get_named(bare, id("debug_vis")) == 0 &&
             named.count == 0 && !ui::has(bare) && ui::find(bare) == nullptr);
  EXPECT("a root index below 0 or past the last is 0; a name 0 finds nothing",
         ui::get_control(canvas.ui, -1) == 0 && ui::get_control(canvas.ui, 1) == 0 && ui::get_named(canvas.ui, 0) == 0);
  Entity gone = entity::create(canvas.world);
  entity::destroy(gone);
  test_support::settle_world(canvas.world);
  EXPECT("a context on a destroyed entity is refused",
         logged(spdlog::level::err, "the entity has no world", [&] { ui::create_ui(gone, glm::vec3(0.0f), glm::vec2(10, 10), canvas.camera); }) == 1 &&
             !ui::find(gone));

  // The material bases: either one changed alone is taken.
  struct Basis {
    const char *solid, *text;
  };
  for (const Basis& b : {Basis{"test: basis/solid", "test: basis/text"}, Basis{"test: basis/solid", "test: basis/text2"},
                         Basis{"test: basis/solid2", "test: basis/text2"}}) {
    ui::set_material_basis(canvas.ui, id(b.solid), id(b.text));
    EXPECT(std::string("the material bases ") + b.solid + " and " + b.text + " are kept",
           ctx.solid_basis == id(b.solid) && ctx.font_basis == id(b.text));
  }

  Control root = make_under(canvas.ui, 0, glm::vec4(10, 20, 100, 50));
  u32 commits = ctx.commit_pending, layouts = ctx.layout_pending;
  ui::set_scale(canvas.ui, 1.0f);
  EXPECT("setting the scale already stored requests nothing", ctx.commit_pending == commits && ctx.layout_pending == layouts);
  ui::set_scale(canvas.ui, 2.0f);
  EXPECT("scale 2 gives (20, 40, 200, 100)", same4(ui::control_get_bounds_abs(root), 20, 40, 200, 100));
  ui::set_scale(canvas.ui, 1.0f);
  glm::vec4 back = ui::control_get_bounds_abs(root);
  EXPECT("back to 1 restores (10, 20, 100, 50) exactly", back == glm::vec4(10, 20, 100, 50));
  for (f32 bad : {0.0f, -1.0f, nan, inf}) {
    const std::string line = fmt::format("vorn / ui / set_scale refused `{}` for the UI of `{}`\n", bad, canvas.ui);
    i32 warned = warnings(line.c_str(), [&] { ui::set_scale(canvas.ui, bad); });
    EXPECT("a UI scale of 0, below 0, NaN or infinite is refused with one warning",
           warned == 1 && ui::get_scale(canvas.ui) == 1.0f && ui::control_get_bounds_abs(root) == back);
  }

  Entity second = entity::create(canvas.world);
  ui::create_ui(second, glm::vec3(0.0f), glm::vec2(64, 64), canvas.camera);
  WorldData* wd = get_data(canvas.world);
  EXPECT("the world lists both contexts", wd->_uis.count == 2);
  ui::destroy(canvas.ui);
  EXPECT("destroying the first context removes it from the world's list", wd->_uis.count == 1 && !ui::has(canvas.ui) && ui::has(second));
  EXPECT("its controls are released with it", !ui::valid_control(root) && !ui::valid_control(debug) && ui::control_get_data(root) == 0);
  // A context made next (in the freed place) belongs to its own entity only, and the first
  // entity can carry one again.
  Entity third = entity::create(canvas.world);
  ui::create_ui(third, glm::vec3(0.0f), glm::vec2(32, 32), canvas.camera);
  EXPECT("a context made after a destroy is not the destroyed entity's",
         ui::has(third) && ui::find(canvas.ui) == nullptr && !ui::has(canvas.ui) &&
             ui::create_ui(canvas.ui, glm::vec3(0.0f), glm::vec2(16, 16), canvas.camera) != 0 && ui::find(canvas.ui) != ui::find(third));
  ui::destroy(canvas.ui);
  ui::destroy(third);
  entity::destroy(second);
  test_support::settle_world(canvas.world);
  EXPECT("destroying an entity destroys its context", !ui::has(second) && wd->_uis.count == 0);
  destroy(canvas.world);
}

void commit_numbering() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.commit", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  ui::control_destroy(ui::get_debug_control(canvas.ui));
  destroy_pass(ctx);
  glm::vec4 box(0, 0, 10, 10);
  Control a = make_under(canvas.ui, 0, box), a1 = make_under(canvas.ui, a, box), a11 = make_under(canvas.ui, a1, box),
          a2 = make_under(canvas.ui, a, box), b = make_under(canvas.ui, 0, box);
  ui::commit(canvas.ui);
  ui::commit_and_layout(ctx);
  struct Row {
    Control c;
    i32 depth, nodes;
    u32 root;
  };
  const Row rows[] = {{a, 1, 4, 1}, {a1, 2, 2, 1}, {a11, 3, 1, 1}, {a2, 4, 1, 1}, {b, 5, 1, 2}};
  for (const Row& r : rows)
    EXPECT("the commit numbers depth front-ward, subtree sizes and root positions",
           ui::control_get_depth(r.c) == r.depth && ui::control_get_nodes(r.c) == r.nodes && ui::control_record(r.c)->root_index == r.root);
  EXPECT("node_count is the number of controls", ctx.node_count == 5 && ctx.commit_pending == 0 && ctx.layout_pending == 0);
  EXPECT("draw depth of a negative layer lies in front of the subtree",
         same1(ui::draw_depth_of(a, 0), 1.0f) && same1(ui::draw_depth_of(a, -1), 1.0f + 4.1f));
  destroy(canvas.world);
}

// --- the tree -----------------------------------------------------------------------------------

void tree_operations() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.tree", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control p = make_under(canvas.ui, 0, glm::vec4(0, 0, 100, 100));
  Control x = make_under(canvas.ui, p, glm::vec4(0, 0, 10, 10)), y = make_under(canvas.ui, p, glm::vec4(0, 0, 10, 10)),
          z = make_under(canvas.ui, p, glm::vec4(0, 0, 10, 10));
  ui::control_child_move(p, z, -1);
  EXPECT("child_move with -1 moves to the front", ui::control_child_get(p, 0) == z && ui::control_child_index(p, x) == 1);
  ui::control_child_move(p, z, 99);
  EXPECT("child_move with 99 moves to the back", ui::control_child_get(p, 2) == z && ui::control_child_index(p, y) == 1);
  EXPECT("all_children follows the listed order", ui::control_record(p)->all_children[2] == z);

  u32 commits = ctx.commit_pending;
  ui::control_child_add(p, x, false);
  EXPECT("adding a child twice changes nothing and requests nothing",
         ui::control_child_count(p) == 3 && ui::control_record(p)->all_children.count == 3 && ctx.commit_pending == commits);

  // A child moved to another parent leaves the old one: destroying the old parent keeps it.
  Control old_parent = make_under(canvas.ui, 0, glm::vec4(0, 0, 50, 50)), new_parent = make_under(canvas.ui, 0, glm::vec4(0, 0, 50, 50));
  Control kid = make_under(canvas.ui, old_parent, glm::vec4(0, 0, 10, 10));
  ui::control_child_add(new_parent, kid, false);
  ui::control_destroy_now(old_parent);
  EXPECT("a child moved to another parent outlives its old parent",
         ui::valid_control(kid) && ui::control_get_parent(kid) == new_parent && ui::control_child_get(new_parent, 0) == kid);

  Control other = make_under(canvas.ui, 0, glm::vec4(0, 0, 10, 10));
  u64 roots = ctx.roots.count;
  ui::control_child_remove(other, y);
  EXPECT("child_remove of a control that is not the child changes nothing",
         ui::control_get_parent(y) == p && ctx.roots.count == roots && ui::control_child_count(p) == 3);
  ui::control_child_remove(p, y);
  EXPECT("child_remove makes the child a root once", ui::control_get_parent(y) == 0 && ctx.roots.count == roots + 1);
  ui::control_child_remove(p, y);
  EXPECT("removing it again does not list it as a root twice", ctx.roots.count == roots + 1);

  // The size setter calls the bounds callback when either side changes.
  std::vector<glm::vec4> changes;
  ui::control_set_bounds_fn(x, [&](Entity, Control, glm::vec4 change) { changes.push_back(change); });
  ui::control_set_size(x, glm::vec2(30, 10));
  EXPECT("a width-only size change reaches the bounds callback", changes.size() == 1 && changes[0] == glm::vec4(0, 0, 20, 0));
  ui::control_set_size(x, glm::vec2(30.7f, 0.2f));
  EXPECT("sizes are whole numbers; a zero height fits the content",
         ui::control_record(x)->bounds.z == 30.0f && (ui::control_get_layout_flags(x) & ui::kLayoutVFit) && changes.size() == 2);

  // Callables reach the slots through trampolines; an empty one empties the slot.
  Entity seen_ui = 0;
  Control seen = 0;
  ui::control_set_render(y, [&](Entity e, Control c) { seen_ui = e, seen = c; });
  ui::ControlData* yd = ui::control_record(y);
  if (yd->render_fn) yd->render_fn(ctx, *yd);
  EXPECT("a render callable is called through the slot with the UI entity and the control", seen_ui == canvas.ui && seen == y);
  ui::control_set_render(y, {});
  EXPECT("an empty callable leaves the slot empty", yd->render_fn == nullptr);
  Control blockless = ui::make_control(canvas.ui, id("test: ui/blockless.control"), 0);
  EXPECT("a typed control without a registered block type works without data",
         ui::control_get_type(blockless) == core::id32("test: ui/blockless.control") && ui::control_get_data(blockless) == 0);

  // Changes under one pixel store nothing.
  ui::control_set_allow_bounds_event(x, true);
  changes.clear();
  vn::array::clear(ctx.events);
  glm::vec4 before = ui::control_get_bounds_abs(x);
  ui::control_apply_layout_rect(ctx, x, before + glm::vec4(0.5f, 0.9f, -0.9f, 0.4f));
  EXPECT("a layout change of under one pixel stores nothing, queues nothing, calls nothing",
         ui::control_get_bounds_abs(x) == before && ctx.events.count == 0 && changes.empty());
  ui::control_apply_layout_rect(ctx, x, before + glm::vec4(3, 0, 0, 0));
  EXPECT("a whole-pixel change queues one bounds event and calls the callback",
         ctx.events.count == 1 && ctx.events[0].type == core::id32("bounds") && changes.size() == 1 && changes[0].x == 3.0f);
  vn::array::clear(ctx.events);
  ui::control_apply_layout_rect(ctx, x, before + glm::vec4(4, 2, 5, 7));
  f32 moved[4] = {};
  if (ctx.events.count == 1) memcpy(moved, ctx.events[0].payload, sizeof(moved));
  EXPECT("the bounds event's payload holds the whole change, each edge",
         ctx.events.count == 1 && moved[0] == 1.0f && moved[1] == 2.0f && moved[2] == 5.0f && moved[3] == 7.0f);
  // Made on a stack whose bytes start out 0xA5, an event's word and the payload past its data
  // are zeros all the same: a plugin reads the record byte for byte.
  {
    Control doomed = make_under(canvas.ui, 0, glm::vec4(0, 0, 10, 10));
    const struct {
      const char* type;
      size_t data;  // payload bytes the event's type fills
      std::function<void()> make;
    } made[] = {
        {"bounds", 16, [&] { ui::control_apply_layout_rect(ctx, x, before + glm::vec4(6, 4, 5, 7)); }},
        {"poke", 0, [&] { ui::emit(x, id("poke")); }},
        {"destroy", 0,
         [&] {
           ui::control_destroy(doomed);
           vn::Array<Control> taken(vn::default_allocator());
           ui::take_pending_destroys(taken);
           ui::finish_pending_destroys(taken);
         }},
    };
    for (const auto& m : made) {
      vn::array::clear(ctx.events);
      const bool ran = vorn::test::run_on_stack(256 * 1024, m.make, 0xA5);
      const ui::UIEvent* e = nullptr;
      for (const ui::UIEvent& q : ctx.events)
        if (q.type == id(m.type)) e = &q;
      bool zeros = e && e->word == 0;
      for (size_t i = m.data; zeros && i < sizeof e->payload; ++i) zeros = e->payload[i] == 0;
      EXPECT(std::string("a ") + m.type + " event made on a stack of 0xA5 bytes has a zero word and zeros past its data",
             ran && zeros);
    }
    vn::array::clear(ctx.events);
  }
  // A move carries the descendants along, down the tree, each axis by its own change.
  Control mover = make_under(canvas.ui, 0, glm::vec4(10, 20, 100, 100));
  Control kid_of = make_under(canvas.ui, mover, glm::vec4(15, 30, 40, 40));
  Control grandkid = make_under(canvas.ui, kid_of, glm::vec4(17, 35, 10, 10));
  const glm::vec4 kid_was = ui::control_get_bounds_abs(kid_of), grandkid_was = ui::control_get_bounds_abs(grandkid);
  ui::control_apply_layout_rect(ctx, mover, ui::control_get_bounds_abs(mover) + glm::vec4(5, -12, 0, 0));
  EXPECT("a parent moved by (5, -12) moves its child by (5, -12)",
         ui::control_get_bounds_abs(kid_of) == kid_was + glm::vec4(5, -12, 0, 0));
  EXPECT("... and its grandchild by (5, -12)", ui::control_get_bounds_abs(grandkid) == grandkid_was + glm::vec4(5, -12, 0, 0));

  // A hidden control takes no room in a laid-out row: the sibling after it moves to its place.
  Canvas flex = make_canvas("ui.core.tree.flex", 1);
  Control row = make_under(flex.ui, 0, glm::vec4(0, 0, 200, 100));
  ui::control_set_contain(row, 10);
  ui::control_set_behave(row, 96);
  Control first = make_under(flex.ui, row, glm::vec4(0, 0, 20, 10)), second = make_under(flex.ui, row, glm::vec4(0, 0, 30, 10));
  ui::control_set_behave(first, 96);
  ui::control_set_behave(second, 96);
  ui::commit_now(flex.ui);
  const glm::vec4 shown = ui::control_get_bounds_abs(second);
  ui::control_set_visible(first, false);
  ui::commit_now(flex.ui);
  EXPECT("a hidden control leaves its place in a row to the next one",
         same4(shown, 20, 0, 30, 10) && same4(ui::control_get_bounds_abs(second), 0, 0, 30, 10));
  destroy(flex.world);
  destroy(canvas.world);
}

void tree_refusals() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.refusals", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control a = make_under(canvas.ui, 0, glm::vec4(0, 0, 50, 50));
  Control b = make_under(canvas.ui, a, glm::vec4(1, 1, 10, 10));
  Control c = make_under(canvas.ui, b, glm::vec4(1, 1, 5, 5));
  u64 roots = ctx.roots.count;
  u32 commits = ctx.commit_pending;
  for (const auto& pair : {std::pair{c, a}, std::pair{b, a}, std::pair{a, a}}) {
    const Control parent = pair.first, child = pair.second;  // lambdas capture no structured bindings in clang 14
    i32 warned = warnings("would sit under itself", [&] { ui::control_child_add(parent, child, false); });
    EXPECT("adding a control under itself or its descendant is refused with one warning, the tree unchanged",
           warned == 1 && ui::control_get_parent(a) == 0 && ui::control_get_parent(b) == a && ui::control_get_parent(c) == b &&
               ui::control_child_count(c) == 0 && ctx.roots.count == roots && ctx.commit_pending == commits);
  }
  Canvas far = make_canvas("ui.core.refusals.far", 0);
  Control stranger = make_under(far.ui, 0, glm::vec4(0, 0, 5, 5));
  i32 warned = warnings("not from the same UI context", [&] { ui::control_child_add(a, stranger, false); });
  EXPECT("a child of another context is refused", warned == 1 && ui::control_child_count(a) == 1 && ui::control_get_parent(stranger) == 0);

  // A chain as deep as the layout allows, then one more level.
  Control top = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5)), last = top;
  for (u32 i = 2; i < layout::kMaxDepth; ++i) last = make_under(canvas.ui, last, glm::vec4(0, 0, 5, 5));
  Control extra = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5));
  warned = warnings("would pass", [&] { ui::control_child_add(last, extra, false); });
  EXPECT("a tree deeper than the layout's cap is refused at the add that would pass it",
         warned == 1 && ui::control_get_parent(extra) == 0 && ui::control_child_count(last) == 0);
  ui::set_layout_mode(canvas.ui, 1);
  warned = warnings("vorn / ui /", [&] { ui::commit_now(canvas.ui); });
  EXPECT("the deepest allowed tree lays out without a refusal", warned == 0 && ctx.layout.count >= layout::kMaxDepth);

  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  glm::vec4 kept = ui::control_get_bounds_abs(b);
  struct Bad {
    const char* what;
    std::function<void()> call;
  };
  const Bad bad[] = {
      {"set_size", [&] { ui::control_set_size(b, glm::vec2(nan, 4)); }},
      {"set_bounds", [&] { ui::control_set_bounds(b, glm::vec4(0, inf, 1, 1)); }},
      {"set_bounds_abs", [&] { ui::control_set_bounds_abs(b, glm::vec4(nan, 0, 1, 1)); }},
      {"set_scale", [&] { ui::control_set_scale(b, 0.0f); }},
      {"set_scale", [&] { ui::control_set_scale(b, nan); }},
      {"set_render_scale", [&] { ui::control_set_render_scale(b, inf); }},
      {"set_pos", [&] { ui::control_set_pos(b, glm::vec2(1, nan)); }},
      {"set_pos_abs", [&] { ui::control_set_pos_abs(b, glm::vec2(inf, 1)); }},
      {"set_render_offset", [&] { ui::control_set_render_offset(b, glm::vec2(nan, 0)); }},
      {"set_render_origin", [&] { ui::control_set_render_origin(b, glm::vec2(0, -inf)); }},
      {"set_margin", [&] { ui::control_set_margin(b, glm::vec4(1, 1, 1, nan)); }},
      {"set_padding", [&] { ui::control_set_padding(b, glm::vec4(inf, 1, 1, 1)); }},
      {"set_percents", [&] { ui::control_set_percents(b, glm::vec2(0, nan)); }},
      {"set_limits", [&] { ui::control_set_limits(b, glm::vec2(0), glm::vec2(inf, 5)); }},
      {"set_limits", [&] { ui::control_set_limits(b, glm::vec2(nan, 0), glm::vec2(5)); }},
  };
  // Everything a refused setter could have written, read back through the control's getters.
  const auto held = [&] {
    const ui::ControlData& d = *ui::control_record(b);
    return std::vector<glm::vec4>{ui::control_get_bounds_abs(b),
                                  glm::vec4(ui::control_get_scale(b), ui::control_get_render_scale(b), 0, 0),
                                  glm::vec4(ui::control_get_render_offset(b), ui::control_get_render_origin(b)),
                                  ui::control_get_margin(b), ui::control_get_padding(b),
                                  glm::vec4(ui::control_get_percents(b), 0, 0), glm::vec4(d.min_size, d.max_size)};
  };
  const std::vector<glm::vec4> before = held();
  for (const Bad& k : bad) {
    warned = warnings(k.what, k.call);
    EXPECT(std::string("a NaN, infinite or zero value is refused once by ") + k.what + " and the old values kept",
           warned == 1 && ui::control_get_bounds_abs(b) == kept && held() == before);
  }
  destroy(far.world);
  destroy(canvas.world);
}

// A universe (its UI among others) connects to the definition and config wires while it runs
// and lets go of both with it.
void wires_let_go() {
  if (!wire::running()) {
    VORN_SKIP("world.ui.core", "a universe's UI lets go of its wires", "the wire bus is not running");
    return;
  }
  auto handlers = [](const char* key) {
    wire::WireHandlerInfo info[64];
    return wire::handlers_of(wire::make_id(key), info, 64);
  };
  const i32 defined = handlers("vorn.blocks.defined"), config = handlers("vorn.config.change");
  i32 defined_on = 0, config_on = 0;
  {
    UIStage stage;
    defined_on = handlers("vorn.blocks.defined");
    config_on = handlers("vorn.config.change");
  }
  EXPECT("a universe connects to the definition and config wires and lets go of both with it",
         defined_on > defined && config_on > config && handlers("vorn.blocks.defined") == defined &&
             handlers("vorn.config.change") == config);
}

void deferred_destroy() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.destroy", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  ID32 type = id("vorn: ui/test/destroy.control");
  const char def[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 1 tags = [] } ] }";
  blocks::define(type, def, sizeof(def) - 1);
  Control p = make_under(canvas.ui, 0, glm::vec4(0, 0, 100, 100));
  Control c1 = ui::make_control(canvas.ui, type, 0);
  ui::control_child_add(p, c1, false);
  Control g = make_under(canvas.ui, c1, glm::vec4(0, 0, 5, 5));
  Control inner = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5));
  ui::control_child_add(p, inner, true);
  blocks::BlockStruct data = ui::control_get_data(c1);
  ui::control_set_id(g, id("ui.core.destroy.g"));
  ui::control_set_name(g, id("grand"));
  ui::control_destroy(p);
  EXPECT("a destroy request invalidates the control and its subtree at once",
         !ui::valid_control(p) && !ui::valid_control(c1) && !ui::valid_control(g) && !ui::valid_control(inner) && ctx.layout_pending == 1);
  EXPECT("a dead control is not found by name", ui::get_named(canvas.ui, id("grand")) == 0);
  std::vector<Control> order = destroy_pass(ctx);
  EXPECT("the pass queues one destroy per control, children before parents, while they are valid",
         order == std::vector<Control>({g, c1, inner, p}));
  EXPECT("after the pass the handles are released", !ui::control_record(p) && !ui::control_record(g) && !ui::control_record(inner));
  EXPECT("ids, names and data blocks go with them",
         !ui::control_exists(id("ui.core.destroy.g")) && !blocks::valid_block(data) && ui::get_control_count(canvas.ui) == 1);
  destroy(canvas.world);
}

// --- stale handles -----------------------------------------------------------------------------

// A script or game may keep a control's handle past its destroy: a dead control (destroy asked,
// pass not yet run) and a released one answer the defaults, and their setters reach nothing.
void stale_handles() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.stale", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control keep = make_under(canvas.ui, 0, glm::vec4(5, 6, 70, 40));
  Control gone = make_under(canvas.ui, 0, glm::vec4(10, 20, 30, 40));
  Control child = make_under(canvas.ui, gone, glm::vec4(1, 2, 3, 4));
  ui::control_set_id(gone, id("ui.core.stale.gone"));
  ui::control_set_name(gone, id("gone"));
  ui::control_set_name(child, id("inner"));
  ui::control_destroy(gone);
  EXPECT("a dead control answers no id, name, type or label while its record waits for the pass",
         ui::control_record(gone) && ui::control_get_id(gone) == 0 && ui::control_get_name(gone) == 0 &&
             ui::control_get_type(gone) == 0 && std::string(ui::control_label(gone)) == "<invalid>" &&
             ui::control_get_named_in(gone, id("inner")) == 0);
  u32 commits = ctx.commit_pending;
  ui::control_destroy(gone);
  ui::control_clear(gone, 0);
  ui::control_set_name(gone, id("again"));
  EXPECT("destroying, clearing or naming a dead control again queues and changes nothing",
         ctx.pending_destroy.count == 1 && ctx.commit_pending == commits && ui::get_named(canvas.ui, id("again")) == 0);
  destroy_pass(ctx);

  struct Read {
    const char* what;
    std::function<bool(Control)> is_default;
  };
  const Read reads[] = {
      {"child_count", [](Control c) { return ui::control_child_count(c) == 0; }},
      {"child_index", [](Control c) { return ui::control_child_index(c, 1) == -1; }},
      {"child_get", [](Control c) { return ui::control_child_get(c, 0) == 0; }},
      {"child_index_at_point", [](Control c) { return ui::control_child_index_at_point(c, 1, 1) == 0; }},
      {"get_parent", [](Control c) { return ui::control_get_parent(c) == 0; }},
      {"children_bounds", [](Control c) { return ui::control_children_bounds(c) == glm::vec4(0.0f); }},
      {"nodes and depth", [](Control c) { return ui::control_get_nodes(c) == 0 && ui::control_get_depth(c) == 0; }},
      {"depth offset", [](Control c) { return ui::control_get_depth_offset(c) == 0.0f && ui::draw_depth_of(c, -1) == 0.0f; }},
      {"id and name", [](Control c) { return ui::control_get_id(c) == 0 && ui::control_get_name(c) == 0; }},
      {"label", [](Control c) { return std::string(ui::control_label(c)) == "<invalid>"; }},
      {"named_in", [](Control c) { return ui::control_get_named_in(c, id("inner")) == 0; }},
      {"type, data, ui, attached",
       [](Control c) {
         return ui::control_get_type(c) == 0 && ui::control_get_data(c) == 0 && ui::control_get_ui(c) == 0 &&
                ui::control_get_attached(c) == 0;
       }},
      {"bounds", [](Control c) { return ui::control_get_bounds(c) == glm::vec4(0.0f) && ui::control_get_bounds_abs(c) == glm::vec4(0.0f); }},
      {"contains", [](Control c) { return !ui::control_contains(c, 0, 0); }},
      {"scales", [](Control c) { return ui::control_get_scale(c) == 1.0f && ui::control_get_scale_resolved(c) == 1.0f; }},
      {"render offset, scale, origin",
       [](Control c) {
         return ui::control_get_render_offset(c) == glm::vec2(0.0f) && ui::control_get_render_scale(c) == 1.0f &&
                ui::control_get_render_origin(c) == glm::vec2(0.5f);
       }},
      {"render bounds and draw scale",
       [](Control c) { return ui::control_get_render_bounds(c) == glm::vec4(0.0f) && ui::control_get_draw_scale(c) == 1.0f; }},
      {"visible, disabled, input",
       [](Control c) {
         return !ui::control_get_visible(c) && !ui::control_get_disabled(c) && !ui::control_get_allow_input(c) &&
                !ui::control_get_allow_bounds_event(c);
       }},
      {"opacity, palette, style",
       [](Control c) { return ui::control_get_opacity(c) == 0.0f && ui::control_get_palette(c) == 0 && ui::get_style_id(c) == 0; }},
      {"behave and contain", [](Control c) { return ui::control_get_behave(c) == ui::kUnset && ui::control_get_contain(c) == ui::kUnset; }},
      {"margin, padding, percents",
       [](Control c) {
         return ui::control_get_margin(c) == glm::vec4(0.0f) && ui::control_get_padding(c) == glm::vec4(0.0f) &&
                ui::control_get_percents(c) == glm::vec2(0.0f);
       }},
      {"layout flags", [](Control c) { return ui::control_get_layout_flags(c) == 0; }},
      {"keys, tab, drag, clip",
       [](Control c) {
         return !ui::control_get_allow_keys(c) && !ui::control_get_allow_tab(c) && !ui::control_get_allow_drag(c) &&
                !ui::control_get_clip(c);
       }},
      {"inside and pressed", [](Control c) { return !ui::control_get_input_inside(c) && !ui::control_get_input_pressed(c); }},
      {"droppable",
       [](Control c) {
         return ui::control_get_droppable_tags(c) == nullptr && ui::control_get_droppable_flags(c) == 0 &&
                ui::control_get_droppable_payload(c) == 0;
       }},
  };
  for (const Read& r : reads)
    for (Control c : {gone, child, Control(0)})
      EXPECT(std::string("a released or empty handle answers the default of ") + r.what, r.is_default(c));

  const ID32 tag = id("tag");
  const std::function<void(Control)> writes[] = {
      [](Control c) { ui::control_destroy_children(c); },
      [](Control c) { ui::control_clear(c, 3); },
      [&](Control c) { ui::control_child_add(c, keep, false); },
      [&](Control c) { ui::control_child_add(keep, c, false); },
      [&](Control c) { ui::control_child_remove(c, keep); },
      [&](Control c) { ui::control_child_move(c, keep, 0); },
      [](Control c) { ui::bring_to_front(c); },
      [](Control c) { ui::control_set_depth_offset(c, 3); },
      [](Control c) { ui::control_set_id(c, id("ui.core.stale.again")); },
      [](Control c) { ui::control_set_type(c, id("t")); },
      [](Control c) { ui::control_set_bounds(c, glm::vec4(1, 2, 3, 4)); },
      [](Control c) { ui::control_set_bounds_abs(c, glm::vec4(1, 2, 3, 4)); },
      [](Control c) { ui::control_set_pos(c, glm::vec2(1, 2)); },
      [](Control c) { ui::control_set_pos_abs(c, glm::vec2(1, 2)); },
      [](Control c) { ui::control_set_size(c, glm::vec2(1, 2)); },
      [](Control c) { ui::control_set_scale(c, 2); },
      [](Control c) { ui::control_set_render_offset(c, glm::vec2(1, 2)); },
      [](Control c) { ui::control_set_render_scale(c, 2); },
      [](Control c) { ui::control_set_render_origin(c, glm::vec2(1, 2)); },
      [](Control c) { ui::control_set_visible(c, false); },
      [](Control c) { ui::control_set_disabled(c, true); },
      [](Control c) { ui::control_set_allow_input(c, true); },
      [](Control c) { ui::control_set_allow_bounds_event(c, true); },
      [](Control c) { ui::control_set_opacity(c, 0.5f); },
      [](Control c) { ui::control_set_palette(c, id("p")); },
      [](Control c) { ui::control_set_behave(c, 96); },
      [](Control c) { ui::control_set_contain(c, 3); },
      [](Control c) { ui::control_set_margin(c, glm::vec4(1)); },
      [](Control c) { ui::control_set_padding(c, glm::vec4(1)); },
      [](Control c) { ui::control_set_percents(c, glm::vec2(0.5f)); },
      [](Control c) { ui::control_set_limits(c, glm::vec2(1), glm::vec2(2)); },
      [](Control c) { ui::control_drop_input(c); },
      [](Control c) { ui::control_set_allow_keys(c, true); },
      [](Control c) { ui::control_set_allow_tab(c, true); },
      [&](Control c) { ui::control_set_allow_drag(c, true, tag); },
      [](Control c) { ui::control_set_clip(c, true); },
      [](Control c) { ui::control_set_system_cursor(c, 3); },
      [&](Control c) { ui::control_set_droppable_tags(c, &tag, 1); },
      [](Control c) { ui::control_set_droppable_flags(c, 1); },
      [](Control c) { ui::control_set_droppable_payload(c, 9); },
      [](Control c) { ui::control_set_render(c, [](Entity, Control) {}); },
      [](Control c) { ui::control_set_pre_render(c, [](Entity, Control) {}); },
      [](Control c) { ui::control_set_events(c, [](Entity, Control) {}); },
      [](Control c) { ui::control_set_process(c, [](Entity, Control, const vn::Array<ui::UIEvent>&) {}); },
      [](Control c) { ui::control_set_bounds_fn(c, [](Entity, Control, glm::vec4) {}); },
      [](Control c) { ui::control_set_render_direct(c, [](ui::UIData&, ui::ControlData&) {}); },
      [](Control c) { ui::control_set_process_direct(c, [](ui::UIData&, ui::ControlData&, const vn::Array<ui::UIEvent>&) {}); },
      [](Control c) { ui::control_set_events_direct(c, [](ui::UIData&, ui::ControlData&) {}); },
      [](Control c) { ui::control_destroy_now(c); },
  };
  const i32 count = ui::get_control_count(canvas.ui);
  for (const auto& write : writes)
    for (Control c : {gone, Control(0)}) write(c);
  EXPECT("setters on a released or empty handle leave the live controls as they were",
         ui::get_control_count(canvas.ui) == count && same4(ui::control_get_bounds_abs(keep), 5, 6, 70, 40) &&
             ui::control_get_parent(keep) == 0 && ui::control_child_count(keep) == 0 && !ui::control_exists(id("ui.core.stale.again")) &&
             ui::control_record(gone) == nullptr);
  destroy(canvas.world);
}

// --- tree edges --------------------------------------------------------------------------------

void tree_edges() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.edges", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Entity bare = entity::create(canvas.world);
  Control none = 1;
  i32 warned = warnings("carries no UI", [&] { none = ui::control_create(bare); });
  EXPECT("a control made on an entity without a UI is refused with one warning", none == 0 && warned == 1);

  ID32 type = id("vorn: ui/test/edges.control");
  const char def[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 1 tags = [] } ] }";
  blocks::define(type, def, sizeof(def) - 1);
  blocks::BlockStruct given = blocks::create(type);
  blocks::add(given, 0);
  Control typed = ui::make_control(canvas.ui, type, given);
  Control fresh = ui::make_control(canvas.ui, type, 0);
  EXPECT("a typed control keeps the data block it was given and makes one when given none",
         ui::control_get_data(typed) == given && ui::control_get_data(fresh) != 0 && ui::control_get_data(fresh) != given);

  // Clear modes: 0 destroys the children, 1 makes them roots at (0, 0), 2 hides them, 3 both.
  struct Clear {
    u8 mode;
    bool alive, root, shown;
  };
  for (Clear k : {Clear{0, false, false, false}, Clear{1, true, true, true}, Clear{2, true, false, false}, Clear{3, true, true, false}}) {
    Control p = make_under(canvas.ui, 0, glm::vec4(100, 50, 80, 80));
    Control a = make_under(canvas.ui, p, glm::vec4(7, 9, 10, 10)), b = make_under(canvas.ui, p, glm::vec4(3, 4, 10, 10));
    ui::control_clear(p, k.mode);
    bool ok = true;
    for (Control c : {a, b}) {
      ok = ok && ui::valid_control(c) == k.alive;
      if (!k.alive) continue;
      ok = ok && (ui::control_get_parent(c) == 0) == k.root && ui::control_get_visible(c) == k.shown;
      ok = ok && (k.root ? same4(ui::control_get_bounds_abs(c), 0, 0, 10, 10) : ui::control_get_parent(c) == p);
    }
    destroy_pass(ctx);
    EXPECT(std::string("clear mode ") + std::to_string(k.mode) + " destroys, detaches or hides the children as asked",
           ok && ui::control_child_count(p) == (k.root || !k.alive ? 0 : 2) && ui::valid_control(p));
  }

  // Moves that change nothing, and reads past the ends.
  Control p = make_under(canvas.ui, 0, glm::vec4(0, 0, 200, 100));
  Control x = make_under(canvas.ui, p, glm::vec4(0, 0, 20, 10)), y = make_under(canvas.ui, p, glm::vec4(30, 0, 20, 10)),
          z = make_under(canvas.ui, p, glm::vec4(60, 0, 20, 10));
  Control inner = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5));
  ui::control_child_add(p, inner, true);
  ui::commit_now(canvas.ui);
  u32 commits = ctx.commit_pending;
  ui::control_child_move(p, inner, 0);
  ui::control_child_move(p, y, 1);
  EXPECT("moving an internal child or a child to its own place changes nothing and requests nothing",
         ui::control_child_get(p, 0) == x && ui::control_child_get(p, 1) == y && ui::control_child_get(p, 2) == z &&
             ctx.commit_pending == commits);
  ui::control_child_move(p, x, 1);
  EXPECT("a move keeps internal children in all_children, after the listed ones moved past",
         ui::control_child_get(p, 1) == x && ui::control_record(p)->all_children.count == 4 &&
             vn::array::index_of(ui::control_record(p)->all_children, x) == 1 &&
             vn::array::back(ui::control_record(p)->all_children) == inner);
  ui::control_child_move(p, x, 0);
  EXPECT("child_get past either end answers 0",
         ui::control_child_get(p, -1) == 0 && ui::control_child_get(p, 3) == 0 && ui::control_child_get(p, 2) == z);

  // The insertion index under a point follows the container's axis.
  struct At {
    i32 contain;
    f32 px, py;
    i32 index;
  };
  for (At k : {At{ui::kUnset, 35, 500, 1}, At{ui::kUnset, 500, 2, 3}, At{layout::kRow, 5, 500, 0}, At{layout::kColumn, 35, 500, 3},
               At{layout::kColumn, 500, 2, 0}}) {
    ui::control_record(p)->contain = k.contain;
    EXPECT("the index under a point counts centres along x, or along y in a column",
           ui::control_child_index_at_point(p, k.px, k.py) == k.index);
  }

  // Bringing to the front: a root goes last among the roots, a child last among its siblings, in place.
  Control r1 = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5)), r2 = make_under(canvas.ui, 0, glm::vec4(0, 0, 5, 5));
  ui::bring_to_front(r1);
  EXPECT("a root brought to the front is drawn last", vn::array::back(ctx.roots) == r1 && vn::array::index_of(ctx.roots, r2) >= 0);
  ui::bring_to_front(x);
  EXPECT("a child brought to the front is the last child and keeps its place",
         ui::control_child_get(p, 2) == x && same4(ui::control_get_bounds_abs(x), 0, 0, 20, 10) &&
             vn::array::back(ui::control_record(p)->all_children) == x);
  Control placed = make_under(canvas.ui, 0, glm::vec4(30, 40, 60, 60));
  Control front = make_under(canvas.ui, placed, glm::vec4(5, 7, 10, 12));
  make_under(canvas.ui, placed, glm::vec4(1, 2, 3, 4));
  ui::bring_to_front(front);
  EXPECT("a child brought to the front keeps its offset in a parent away from the origin",
         ui::control_child_get(placed, 1) == front && same4(ui::control_get_bounds_abs(front), 35, 47, 10, 12));

  EXPECT("the children's bounds of a childless control are empty", ui::control_children_bounds(r1) == glm::vec4(0.0f));
  ui::control_set_margin(z, glm::vec4(1, 2, 3, 4));
  const glm::vec4 all = ui::control_children_bounds(p);
  ui::control_destroy(z);
  EXPECT("a child being destroyed takes no room in the children's bounds",
         same4(all, 0, 0, 84, 16) && same4(ui::control_children_bounds(p), 0, 0, 50, 10));
  ui::control_destroy(inner);
  ui::control_destroy(y);
  ui::control_destroy(x);
  EXPECT("with every child being destroyed the children's bounds are empty", ui::control_children_bounds(p) == glm::vec4(0.0f));
  destroy_pass(ctx);

  // Dropping input clears focus, capture and mark anywhere in the subtree, and nothing outside it.
  Control box = make_under(canvas.ui, 0, glm::vec4(0, 0, 50, 50));
  Control deep = make_under(canvas.ui, make_under(canvas.ui, box, glm::vec4(0, 0, 20, 20)), glm::vec4(0, 0, 5, 5));
  Control outside = make_under(canvas.ui, 0, glm::vec4(60, 0, 5, 5));
  for (Control c : {deep, outside}) ui::control_set_allow_input(c, true), ui::control_set_allow_keys(c, true);
  ui::focus(deep);
  ui::capture(deep);
  ui::mark(outside);
  ui::control_drop_input(box);
  EXPECT("drop_input clears focus and capture under the control and keeps the mark outside it",
         ui::get_focused(canvas.ui) == 0 && ctx.captured == 0 && ctx.marked == outside);
  ui::capture(outside);
  ui::control_drop_input(outside);
  EXPECT("drop_input on the marked and captured control clears both", ctx.marked == 0 && ctx.captured == 0);

  // Direct slots replace a callable; the drag switch reads back.
  i32 called = 0;
  ui::control_set_render(box, [&](Entity, Control) { ++called; });
  ui::control_set_process(box, [&](Entity, Control, const vn::Array<ui::UIEvent>&) { ++called; });
  static i32 direct = 0;
  direct = 0;
  const ui::RenderFn render = [](ui::UIData&, ui::ControlData&) { direct += 1; };
  const ui::ProcessFn process = [](ui::UIData&, ui::ControlData&, const vn::Array<ui::UIEvent>&) { direct += 10; };
  ui::control_set_render_direct(box, render);
  ui::control_set_process_direct(box, process);
  ui::ControlData& bd = *ui::control_record(box);
  vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
  bd.render_fn(ctx, bd);
  bd.process_fn(ctx, bd, batch);
  EXPECT("a direct render and process function replaces the callable in its slot",
         direct == 11 && called == 0 && !bd.render_override && !bd.process_override);
  ui::control_set_allow_drag(box, true, 7);
  const bool on = ui::control_get_allow_drag(box);
  ui::control_set_allow_drag(box, false, 0);
  EXPECT("allow_drag reads back on and off", on && !ui::control_get_allow_drag(box));
  ui::control_set_pre_render(box, [&](Entity, Control) { ++called; });
  const bool pre = bd.pre_render_fn != nullptr;
  ui::control_set_pre_render(box, {});
  EXPECT("an empty pre-render callable empties the slot it filled", pre && bd.pre_render_fn == nullptr);

  // Drop tags replaced and cleared; lookups by an empty name or entity find nothing.
  const ID32 tags[] = {id("a"), id("b")};
  ui::control_set_droppable_tags(box, tags, 2);
  const u64 listed = ui::control_get_droppable_tags(box)->count;
  ui::control_set_droppable_tags(box, tags + 1, 1);
  const bool replaced = ui::control_get_droppable_tags(box)->count == 1 && ui::control_get_droppable_tags(box)->items[0] == tags[1];
  ui::control_set_droppable_tags(box, nullptr, 5);
  EXPECT("drop tags are replaced by each set and cleared by none",
         listed == 2 && replaced && ui::control_get_droppable_tags(box)->count == 0);
  ui::control_set_name(deep, id("deep"));
  vn::Array<Control> named(vn::default_allocator());
  ui::control_get_named_all_in(box, 0, named);
  EXPECT("an empty name finds nothing under a control; its own name does",
         ui::control_get_named_in(box, 0) == 0 && named.count == 0 && ui::control_get_named_in(box, id("deep")) == deep);
  Control holder = make_under(canvas.ui, 0, glm::vec4(0, 0, 10, 10));
  Control branch = make_under(canvas.ui, holder, glm::vec4(0, 0, 10, 10));
  Control twig = make_under(canvas.ui, branch, glm::vec4(0, 0, 10, 10));
  Control early = make_under(canvas.ui, twig, glm::vec4(0, 0, 10, 10)), late = make_under(canvas.ui, holder, glm::vec4(0, 0, 10, 10));
  ui::control_set_name(early, id("twin"));
  ui::control_set_name(late, id("twin"));
  EXPECT("a name lookup answers the first match depth first, not a later sibling",
         ui::control_get_named_in(holder, id("twin")) == early);
  EXPECT("no control is attached to the empty entity", ui::control_attached_to(0) == 0);
  commits = ctx.commit_pending;
  EXPECT("removing a root from no parent changes nothing",
         ui::control_child_remove(0, box) == box && ui::control_get_parent(box) == 0 && ctx.commit_pending == commits);
  destroy(canvas.world);
}

// --- layout limits -----------------------------------------------------------------------------

void layout_limits() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.limits", 1);
  Control col = make_under(canvas.ui, 0, glm::vec4(0, 0, 300, 200));
  ui::control_set_contain(col, layout::kColumn | layout::kStart);
  ui::control_set_behave(col, layout::kLeft | layout::kTop);
  Control half = make_under(canvas.ui, col, glm::vec4(0, 0, 10, 10));
  ui::control_set_behave(half, layout::kLeft | layout::kTop);
  ui::control_set_percents(half, glm::vec2(0.5f, 0.25f));
  Control capped = make_under(canvas.ui, col, glm::vec4(0, 0, 0, 10));
  ui::control_set_behave(capped, layout::kHFill | layout::kTop);
  ui::control_set_scale(capped, 2.0f);
  ui::control_set_limits(capped, glm::vec2(0.0f), glm::vec2(40.0f, layout::kNoMax));
  ui::commit_now(canvas.ui);
  EXPECT("percents size a child by its parent's width and height",
         same4(ui::control_get_bounds_abs(half), 0, 0, 150, 50));
  EXPECT("a maximum width is scaled with the control; an open height stays open",
         same4(ui::control_get_bounds_abs(capped), 0, 50, 80, 20));

  // A behave set alone fills an unset contain with free; a contain set before stays.
  Control loose = make_under(canvas.ui, 0, glm::vec4(400, 0, 300, 200));
  ui::control_set_behave(loose, layout::kLeft | layout::kTop);
  Control kept = make_under(canvas.ui, 0, glm::vec4(400, 0, 300, 200));
  ui::control_set_contain(kept, layout::kRow);
  ui::control_set_behave(kept, layout::kLeft | layout::kTop);
  EXPECT("a behave set alone makes the contain free, and one set before stays (got " +
             std::to_string(ui::control_get_contain(loose)) + ", " + std::to_string(ui::control_get_contain(kept)) + ")",
         ui::control_get_contain(loose) == (i32)layout::kFree && ui::control_get_contain(kept) == (i32)layout::kRow);
  destroy(canvas.world);
}

// --- modifiers and the frame ---------------------------------------------------------------------

// Attaches the control modifier with a children list of entity links.
void attach_control(Entity e, const std::vector<Entity>& children) {
  modifier_create(ui::kControlModifier, e, [children](const ModifierInitInfo& info) {
    i32 f = blocks::get_field_index(info.data, core::id32("children"));
    for (u32 i = 0; i < children.size(); ++i) {
      vn::Array<UUID> path(vn::default_allocator());
      vn::array::push(path, entity::get_uuid(children[i]));
      blocks::field_array_add(info.data, info.instance, f);
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::link;
      v.as.link.address = blocks::make_address(path);
      blocks::field_set_value(info.data, info.instance, f, (i32)i, v);
    }
  });
}

Control control_of(Entity e) {
  ModifierView v = modifier::get_view(ui::kControlModifier, e);
  return (Control)(u64)blocks::field_get<f64>(v.data, v.instance, blocks::get_field_index(v.data, core::id32("control")));
}

void modifiers() {
  UIStage stage;
  World w = create(id("ui.core.modifiers"));
  Entity cam = entity::create(w);
  transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  camera::create(cam);
  Entity u = entity::create(w);
  modifier_create(ui::kUIModifier, u);
  test_support::settle_world(w);
  ui::UIData* ctx = ui::find(u);
  EXPECT("a field-less UI modifier gives 1280 x 720 at (0, 0, 0)",
         ctx && ctx->size == glm::vec2(1280, 720) && ctx->pos == glm::vec3(0.0f));
  EXPECT("... layout on, debug off, render mode 2, colour space inherit, the default camera",
         ctx && ctx->layout_mode == 1 && ctx->debug_mode == 0 && ctx->render_mode == 2 && ctx->color_space == kColorInherit &&
             ctx->camera == camera::get_default(w));
  // A row made with its switches set: the context has them once the row settles.
  struct Made {
    const char* fields;
    u8 debug, layout;
    ID32 space;
  };
  const Made made[] = {
      {"debug_draw = true layout = false", 1, 0, kColorInherit},
      {"debug_draw = false layout = true color_space = \"linear\"", 0, 1, kColorLinear},
      {"debug_draw = true color_space = \"srgb\"", 1, 1, kColorSrgb},
  };
  for (const Made& row : made) {
    Entity m = entity::create(w);
    modifier_create(ui::kUIModifier, m, [&](const ModifierInitInfo& info) { test_support::physics_rows::write(info.data, info.instance, row.fields); });
    test_support::physics_rows::settle(w);
    EXPECT(std::string("a UI row made with ") + row.fields + " gives its context those modes",
           ui::has(m) && ui::get_debug_mode(m) == row.debug && ui::get_layout_mode(m) == row.layout && ui::get_color_space(m) == row.space);
    modifier_destroy(ui::kUIModifier, m);
    test_support::physics_rows::settle(w);
  }

  // Placement from "bounds" while not previewing; a preview keeps the bounds position.
  Entity placed = entity::create(w);
  modifier_create(ui::kUIModifier, placed, [](const ModifierInitInfo& info) {
    auto field = [&](const char* n) { return blocks::get_field_index(info.data, core::id32(n)); };
    blocks::field_set<bool>(info.data, info.instance, field("preview"), -1, false);
    blocks::field_set<glm::vec4>(info.data, info.instance, field("bounds"), -1, glm::vec4(10, 20, 300, 200));
    blocks::field_set<f64>(info.data, info.instance, field("depth"), -1, 5.0);
  });
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("with preview off the canvas takes bounds and depth",
         ui::get_pos(placed) == glm::vec3(10, 20, 5) && ui::get_size(placed) == glm::vec2(300, 200));
  ModifierView pv = modifier::get_view(ui::kUIModifier, placed);
  auto edit = [&](const char* name, auto value) {
    blocks::field_set(pv.data, pv.instance, blocks::get_field_index(pv.data, core::id32(name)), -1, value);
    test_support::deliver_queued();
    test_support::settle_world(w);
  };
  edit("preview", true);
  EXPECT("turning preview on keeps the bounds position with the preview size",
         ui::get_pos(placed) == glm::vec3(10, 20, 5) && ui::get_size(placed) == glm::vec2(1280, 720));
  edit("bounds", glm::vec4(1, 2, 30, 40));
  EXPECT("changing bounds while previewing changes nothing", ui::get_pos(placed) == glm::vec3(10, 20, 5));
  edit("depth", 9.0);
  EXPECT("a new depth waits for the next change of the placement", ui::get_pos(placed).z == 5.0f);
  edit("preview", false);
  EXPECT("turning preview off takes the bounds and the new depth",
         ui::get_pos(placed) == glm::vec3(1, 2, 9) && ui::get_size(placed) == glm::vec2(30, 40));

  Entity b = entity::create_named(w, id("B")), c = entity::create_named(w, id("C")), d = entity::create_named(w, id("D"));
  attach_control(b, {});
  attach_control(c, {});
  Entity a = entity::create_named(w, id("A"));
  attach_control(a, {b, c, b});
  test_support::deliver_queued();
  test_support::settle_world(w);
  i32 warned = warnings("skipped duplicate entity",
                                         [&] { ui::resolve_children(modifier::get_view(ui::kControlModifier, a)); });
  Control ca = control_of(a), cb = control_of(b), cc = control_of(c);
  EXPECT("children [B, C, B] give B and C in order and one warning",
         warned == 1 && ui::control_child_count(ca) == 2 && ui::control_child_get(ca, 0) == cb && ui::control_child_get(ca, 1) == cc);
  EXPECT("controls made by the modifier are attached to their entities and named after them",
         ui::control_get_attached(cb) == b && ui::control_get_name(cb) == id("B") && ui::control_get_ui(cb) == u);
  {
    // A copy's row starts out naming the original's control: the copy makes a control of its
    // own and leaves the original's alone.
    Entity copy = entity::duplicate(c);
    test_support::deliver_queued();
    test_support::settle_world(w);
    const Control made = control_of(copy);
    EXPECT("a copied control entity gets its own control; the original keeps its own",
           copy && made && made != cc && ui::valid_control(made) && ui::control_get_attached(made) == copy && ui::valid_control(cc) &&
               ui::control_get_attached(cc) == c && ui::control_get_parent(cc) == ca);
    entity::destroy(copy);
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  {
    // The modifier stores the control it made inside a transient span, so a listener (history,
    // an editor) sees a bookkeeping write, not an edit of the row.
    Entity t = entity::create_named(w, id("T"));
    attach_control(t, {});
    const ModifierView tv = modifier::get_view(ui::kControlModifier, t);
    i32 control_writes = 0, kept_transient = 0;
    const u32 listener = blocks::listen(tv.data, [&](ID32, blocks::BlockStruct, blocks::BlockInstance x, const char* path, u64, ID32,
                                                     bool transient) {
      if (x != tv.instance || !path || strcmp(path, "control") != 0) return;
      control_writes += 1;
      kept_transient += transient ? 1 : 0;
    });
    test_support::deliver_queued();
    test_support::settle_world(w);
    vorn::frame::flush_tick_queue();
    blocks::unlisten(tv.data, listener);
    EXPECT("the control the modifier makes is written to its row as a transient change, and the span ends",
           ui::valid_control(control_of(t)) && control_writes >= 1 && kept_transient == control_writes &&
               !blocks::get_transient(tv.data, tv.instance));
    entity::destroy(t);
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  const ui::Row brow = ui::row_of(modifier::get_view(ui::kControlModifier, b));
  EXPECT("a row without a ui link gets one naming the context it was found in",
         entity::resolve_link(ui::read_address(brow, "ui"), b) == u && (Entity)ui::read_handle(brow, ui::kFieldUIEntity) == u);
  attach_control(d, {b});
  test_support::deliver_queued();
  test_support::settle_world(w);
  ui::resolve_children(modifier::get_view(ui::kControlModifier, d));
  Control cd = control_of(d);
  ModifierView av = modifier::get_view(ui::kControlModifier, a);
  EXPECT("D then steals B: B moves to D's control and leaves A's list",
         ui::control_get_parent(cb) == cd && ui::control_child_count(ca) == 1 && ui::control_child_get(ca, 0) == cc &&
             blocks::field_array_count(av.data, av.instance, blocks::get_field_index(av.data, core::id32("children"))) == 1);

  // A field change reaches the control through the change hook.
  ModifierView bv = modifier::get_view(ui::kControlModifier, b);
  blocks::field_set<f64>(bv.data, bv.instance, blocks::get_field_index(bv.data, core::id32("width")), -1, 42.0);
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("changing width resizes the control", ui::control_record(cb)->bounds.z == 42.0f);
  blocks::field_set<glm::vec4>(bv.data, bv.instance, blocks::get_field_index(bv.data, core::id32("margin")), -1, glm::vec4(1, 2, 3, 4));
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("changing margin reaches the control", ui::control_get_margin(cb) == glm::vec4(1, 2, 3, 4));
  auto edit_b = [&](const char* name, auto value) {
    blocks::field_set(bv.data, bv.instance, blocks::get_field_index(bv.data, core::id32(name)), -1, value);
    test_support::deliver_queued();
    test_support::settle_world(w);
  };
  edit_b("height", 17.0);
  EXPECT("changing height keeps the width: 42 x 17", ui::control_record(cb)->bounds.z == 42.0f && ui::control_record(cb)->bounds.w == 17.0f);
  edit_b("opacity", 0.4);
  EXPECT("changing opacity reaches the control", ui::control_get_opacity(cb) == 0.4f);
  edit_b("visible", false);
  EXPECT("visible off hides it", !ui::control_get_visible(cb));
  edit_b("visible", true);
  EXPECT("and on shows it again", ui::control_get_visible(cb));
  edit_b("allow_input", false);
  EXPECT("allow_input off closes it to input", !ui::control_get_allow_input(cb));
  edit_b("allow_input", true);
  EXPECT("and on opens it again", ui::control_get_allow_input(cb));

  // The UI modifier's switches and the preview size reach the context.
  edit("debug_draw", true);
  EXPECT("debug_draw on sets debug mode 1", ui::get_debug_mode(placed) == 1);
  edit("debug_draw", false);
  EXPECT("and off 0", ui::get_debug_mode(placed) == 0);
  edit(ui::kFieldLayoutMode, false);
  EXPECT("layout off sets layout mode 0", ui::get_layout_mode(placed) == 0);
  edit(ui::kFieldLayoutMode, true);
  EXPECT("and on 1", ui::get_layout_mode(placed) == 1);
  edit("color_space", core::id32("linear"));
  EXPECT("a colour space reaches the context", ui::get_color_space(placed) == kColorLinear);
  edit("preview_size", glm::vec2(640, 360));
  EXPECT("a preview size while not previewing changes nothing", ui::get_size(placed) == glm::vec2(30, 40));
  edit("preview", true);
  EXPECT("previewing takes the new preview size, 640 x 360", ui::get_size(placed) == glm::vec2(640, 360));
  edit("preview_size", glm::vec2(320, 200));
  EXPECT("and a preview size while previewing takes it at once", ui::get_size(placed) == glm::vec2(320, 200));
  EXPECT("... at the bounds position (1, 2) and depth 9", ui::get_pos(placed) == glm::vec3(1, 2, 9));

  // The frame: a tick advances the counter, consumes the requests and lays out: a control
  // moved by hand goes back where its row places it; after a new canvas size the debug
  // control covers it.
  modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
  const glm::vec4 cc_laid = ui::control_get_bounds_abs(cc);
  ui::control_set_bounds(cc, cc_laid + glm::vec4(7, 9, 11, 13));
  const bool moved = ui::control_get_bounds_abs(cc) != cc_laid;
  u32 tick = ctx->tick;
  ui::commit(u);
  modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
  EXPECT("a tick advances the counter and zeroes both requests", ctx->tick == tick + 1 && ctx->commit_pending == 0 && ctx->layout_pending == 0);
  EXPECT("its layout puts a control moved by hand back by its row",
         moved && same4(ui::control_get_bounds_abs(cc), cc_laid.x, cc_laid.y, cc_laid.z, cc_laid.w));
  const glm::vec2 size = ui::get_size(u) + glm::vec2(24, 16);
  ui::set_bounds(u, ui::get_pos(u), size);
  modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
  EXPECT("after a new canvas size the tick's debug control covers it",
         same4(ui::control_get_bounds_abs(ui::get_debug_control(u)), 0, 0, size.x, size.y));
  EXPECT("without debug mode the frame draws no marks, not even the pointer mark", ctx->marks.count == 0);
  ui::set_debug_mode(u, 1);
  modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
  EXPECT("with debug mode the frame draws its marks and the 12 x 12 pointer mark in green",
         ctx->marks.count == 3 && ctx->marks[2].rect.z == 12.0f && ctx->marks[2].filled && ctx->marks[2].colour == glm::vec4(0, 1, 0, 1));
  {
    // Each mark whole: the pointer's red dot, the canvas's green outline, the pointer's green square.
    const glm::vec2 p = ctx->pointer, c = ctx->size;
    const ui::DebugMark want[] = {{glm::vec4(p.x - 2, p.y - 2, 4, 4), glm::vec4(1, 0, 0, 1), 0, true},
                                  {glm::vec4(0, 0, c.x, c.y), glm::vec4(0, 1, 0, 1), 0, false},
                                  {glm::vec4(p.x - 6, p.y - 6, 12, 12), glm::vec4(0, 1, 0, 1), 0, true}};
    bool whole = ctx->marks.count == 3;
    for (u64 i = 0; whole && i < 3; ++i)
      whole = ctx->marks[i].rect == want[i].rect && ctx->marks[i].colour == want[i].colour && ctx->marks[i].filled == want[i].filled;
    EXPECT("the debug marks: a red 4 x 4 dot, the canvas outlined in green, a green 12 x 12 square", whole);
  }
  if (!loc::initialized()) {
    VORN_SKIP(kSuite, "a language change queues one language event", "the localisation module is not running");
  } else {
    ID32 lang = loc::get_language();
    loc::set_language(core::id32(lang == core::id32("fr") ? "de" : "fr"));
    vn::array::clear(ctx->events);
    modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
    modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
    u32 language_events = 0;
    for (const ui::UIEvent& e : ctx->events) language_events += e.type == core::id32("language");
    EXPECT("a language change queues one language event", language_events == 1);
    loc::set_language(lang);
  }

  tag_add(w, id("edit"));
  tick = ctx->tick;
  ui::commit(u);
  modifier_tick(w, ui::kUIModifier, 1.0 / 60.0);
  EXPECT("an edit world freezes its contexts", ctx->tick == tick && ctx->commit_pending == 1);
  tag_remove(w, id("edit"));

  // Wire notifications follow the entity's switch.
  u32 sent = 0;
  auto conn = wire::connect(wire::make_id(ui::kControlModifierName, 1), [&](u64 payload, u32, u32) { sent += payload == core::tag(b, core::Tag::entity); });
  ui::notify_control_wire(cb, 1);
  wire::dispatch();
  EXPECT("with the wire switch off nothing is sent", sent == 0);
  blocks::field_set<bool>(bv.data, bv.instance, blocks::get_field_index(bv.data, core::id32(ui::kFieldWireNotify)), -1, true);
  ui::notify_control_wire(cb, 1);
  wire::dispatch();
  EXPECT("with it on a press sends the entity's tagged handle on the channel of index 1", sent == 1);
  wire::disconnect(conn);
  {
    // A press of the control itself sends on index 1, its release on index 2.
    ui::control_set_allow_input(cb, true);
    u32 pressed = 0, released = 0;
    const u64 tagged = core::tag(b, core::Tag::entity);
    auto on_press = wire::connect(wire::make_id(ui::kControlModifierName, 1), [&](u64 payload, u32, u32) { pressed += payload == tagged; });
    auto on_release = wire::connect(wire::make_id(ui::kControlModifierName, 2), [&](u64 payload, u32, u32) { released += payload == tagged; });
    ui::control_on_press(*ctx, cb, 1, 0, 0, 0);
    wire::dispatch();
    const bool press_only = pressed == 1 && released == 0;
    ui::control_on_release(*ctx, cb, 1, 0, 0, 0);
    wire::dispatch();
    EXPECT("a press of the control sends on index 1 and its release on index 2", press_only && pressed == 1 && released == 1);
    wire::disconnect(on_press);
    wire::disconnect(on_release);
    // The pointer entering it sends on index 3, leaving on index 4.
    u32 entered = 0, left = 0;
    auto on_enter = wire::connect(wire::make_id(ui::kControlModifierName, 3), [&](u64 payload, u32, u32) { entered += payload == tagged; });
    auto on_exit = wire::connect(wire::make_id(ui::kControlModifierName, 4), [&](u64 payload, u32, u32) { left += payload == tagged; });
    ui::control_set_inside(*ctx, cb, true);
    wire::dispatch();
    const bool enter_only = entered == 1 && left == 0;
    ui::control_set_inside(*ctx, cb, false);
    wire::dispatch();
    EXPECT("the pointer entering sends on index 3 and leaving on index 4", enter_only && entered == 1 && left == 1);
    wire::disconnect(on_enter);
    wire::disconnect(on_exit);
  }

  modifier_destroy(ui::kControlModifier, a);
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("detaching the control modifier destroys its control", !ui::valid_control(ca));
  modifier_destroy(ui::kUIModifier, u);
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("detaching the UI modifier destroys the context", !ui::has(u));
  destroy(w);
}

// Scene rows as a game writes them: links to cameras and contexts, assets, keyword lists,
// a control's kind and context changed after it was made, and children lists that name what
// cannot be a child.
void modifier_rows() {
  UIStage stage;
  namespace rows = test_support::physics_rows;
  World w = create(id("ui.core.modifier_rows"));
  Entity cam_a = entity::create(w), cam_b = entity::create(w);
  for (Entity c : {cam_a, cam_b}) {
    transform::make_with(c, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    camera::create(c);
  }
  const ID32 theme = id("test: ui/style/rows");
  const auto set_asset = [](blocks::BlockStruct data, blocks::BlockInstance row, const char* field, ID32 asset) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::asset;
    v.as.asset = {asset, 0, 0};
    blocks::field_set_value(data, row, blocks::get_field_index(data, core::id32(field)), -1, v);
  };
  Entity u = entity::create_named(w, id("U")), u2 = entity::create_named(w, id("U2"));
  modifier_create(ui::kUIModifier, u, [&](const ModifierInitInfo& info) {
    rows::link_field(info.data, info.instance, "camera", cam_b);
    set_asset(info.data, info.instance, "theme", theme);
  });
  modifier_create(ui::kUIModifier, u2);
  rows::settle(w);
  EXPECT("a UI row's camera link and theme reach the new context",
         ui::get_camera(u) == cam_b && ui::get_theme(u) == theme && ui::get_camera(u2) == camera::get_default(w));
  ModifierView uv = modifier::get_view(ui::kUIModifier, u);
  rows::link_field(uv.data, uv.instance, "camera", cam_a);
  set_asset(uv.data, uv.instance, "theme", id("test: ui/style/rows.two"));
  rows::settle(w);
  EXPECT("changing the camera link and the theme moves the context to them",
         ui::get_camera(u) == cam_a && ui::get_theme(u) == id("test: ui/style/rows.two"));
  World far = create(id("ui.core.modifier_rows.far"));
  Entity far_cam = entity::create(far);
  transform::make_with(far_cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  camera::create(far_cam);
  rows::link_field(uv.data, uv.instance, "camera", far_cam);
  rows::settle(w);
  EXPECT("a camera link that names no entity of this world falls back to the world's default camera", ui::get_camera(u) == camera::get_default(w));
  // A link may carry its entity's live handle beside the address: one of another world is
  // refused as well, one of this world is taken.
  const auto live_link = [&](Entity target) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::link;
    v.as.link = {};
    v.as.link.rest[1] = target;
    blocks::field_set_value(uv.data, uv.instance, blocks::get_field_index(uv.data, core::id32("camera")), -1, v);
    rows::settle(w);
  };
  live_link(cam_b);
  EXPECT("a camera link holding a live camera of this world moves the context to it", ui::get_camera(u) == cam_b);
  live_link(far_cam);
  EXPECT("... and one holding a live camera of another world falls back to the default camera", ui::get_camera(u) == camera::get_default(w));
  EXPECT("a context's camera is 0 for an entity without a context", ui::get_camera(cam_a) == 0);

  // Keyword lists become layout flags, at creation and on every change; unknown words add nothing.
  Entity k = entity::create_named(w, id("K"));
  modifier_create(ui::kControlModifier, k, [&](const ModifierInitInfo& info) {
    rows::write(info.data, info.instance, "contain = [\"row\", \"wrap\"] behave = [\"left\", \"top\"]");
    set_asset(info.data, info.instance, "style", id("test: ui/style/k"));
  });
  rows::settle(w);
  Control ck = control_of(k);
  EXPECT("contain [row wrap] gives 6 and behave [left top] 96 at creation",
         ui::control_get_contain(ck) == 6 && ui::control_get_behave(ck) == 96 && ui::get_style_id(ck) == id("test: ui/style/k"));
  ModifierView kv = modifier::get_view(ui::kControlModifier, k);
  struct Words {
    const char* fields;
    i32 contain, behave;
    const char* logged;
  };
  const Words words[] = {
      {"contain = [\"column\", \"justify\", \"hfit\"]", 3 | 24 | 0x20000, 96, "contain( row column layout flex start middle end justify hfit )  - behave( left top hcenter"},
      {"contain = [\"flex\", \"start\", \"vfit\", \"sideways\"]", 2 | 8 | 0x10000, 96, "contain( row layout flex start middle vfit )"},
      {"contain = [\"end\"] behave = [\"right\", \"bottom\"]", 16, 384, "behave( right bottom hcenter vcenter center )"},
      {"behave = [\"hfill\"]", 16, 160, "behave( left right hfill hcenter vcenter center )"},
      {"behave = [\"vfill\", \"break\"]", 16, 320 | 512, "behave( top bottom vfill hcenter vcenter center break )"},
      {"contain = [\"row\", \"hfit\", \"vfit\"]", 2 | 0x20000 | 0x10000, 320 | 512, "contain( row layout flex middle hfit vfit )"},
      {"contain = [\"row\", \"justify\"]", 2 | 24, 320 | 512, "contain( row layout flex start middle end justify )"},
      {"contain = [\"row\", \"wrap\", \"end\"]", 2 | 4 | 16, 320 | 512, "contain( row layout flex wrap middle end )"},
      {"behave = [\"fill\"] contain = [\"sideways\"]", 0, 480, "contain( layout middle )  - behave( left top right bottom hfill vfill hcenter vcenter center fill )"},
  };
  for (const Words& row : words) {
    vorn::test::LogCapture log(spdlog::level::debug);
    rows::write(kv.data, kv.instance, row.fields);
    rows::settle(w);
    EXPECT(std::string("keywords ") + row.fields + " reach the control's flags and its debug line",
           ui::control_get_contain(ck) == row.contain && ui::control_get_behave(ck) == row.behave && log.has(row.logged));
  }
  std::string unset;
  ui::flags_text(ui::kUnset, true, unset);
  EXPECT("unset flags read as none", unset == "none ");
  set_asset(kv.data, kv.instance, "style", id("test: ui/style/k2"));
  rows::settle(w);
  EXPECT("a style change reaches the control", ui::get_style_id(ck) == id("test: ui/style/k2"));
  modifier_tick(w, ui::kControlModifier, 1.0 / 60.0);
  EXPECT("a tick of the control modifier leaves the control as it was", ui::valid_control(ck) && ui::control_get_behave(ck) == 480);

  // A kind change makes a new control of that kind in the parent's place; a context change
  // carries the settings of the same kind along.
  const ID32 kind = id("vorn: ui/test/rows.control");
  const char def[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 1 tags = [] } ] }";
  if (!blocks::has_block(kind)) blocks::define(kind, def, sizeof(def) - 1);
  Entity child = entity::create_named(w, id("Child")), parent = entity::create_named(w, id("Parent"));
  attach_control(child, {});
  attach_control(parent, {child});
  rows::settle(w);
  Control old_child = control_of(child), cp = control_of(parent);
  ModifierView chv = modifier::get_view(ui::kControlModifier, child);
  rows::write(chv.data, chv.instance,
              "width = 33 height = 44 opacity = 0.25 visible = false allow_input = false margin = [1, 2, 3, 4] "
              "behave = [\"hfill\", \"break\"] contain = [\"column\", \"wrap\"]");
  set_asset(chv.data, chv.instance, "style", id("test: ui/style/child"));
  rows::settle(w);
  set_asset(chv.data, chv.instance, "kind", kind);
  rows::settle(w);
  Control typed = control_of(child);
  EXPECT("a kind change replaces the control with one of that kind, back under its parent",
         !ui::valid_control(old_child) && ui::control_get_type(typed) == kind && ui::control_get_parent(typed) == cp &&
             ui::control_child_count(cp) == 1 && ui::control_get_attached(typed) == child);
  // The new control takes every field of the row, none of them changed since.
  const struct {
    const char* field;
    bool kept;
  } remade[] = {
      {"width and height", ui::control_record(typed)->bounds.z == 33.0f && ui::control_record(typed)->bounds.w == 44.0f},
      {"opacity", ui::control_get_opacity(typed) == 0.25f},
      {"visible", !ui::control_get_visible(typed)},
      {"allow_input", !ui::control_get_allow_input(typed)},
      {"margin", ui::control_get_margin(typed) == glm::vec4(1, 2, 3, 4)},
      {"behave", ui::control_get_behave(typed) == (160 | 512)},
      {"contain", ui::control_get_contain(typed) == (3 | 4)},
      {"style", ui::get_style_id(typed) == id("test: ui/style/child")},
  };
  for (const auto& row : remade) EXPECT(std::string("the control a kind change made keeps the row's ") + row.field, row.kept);
  const ui::Row data = ui::data_row(*ui::control_record(typed));
  ui::write_number(data, "n", 7.0);
  rows::link_field(chv.data, chv.instance, "ui", u2);
  rows::settle(w);
  // The old control goes at the destroy pass; the settings must not go with it.
  destroy_pass(*ui::find(u));
  Control moved = control_of(child);
  EXPECT("a change of the ui link remakes the control in that context with its settings",
         moved != typed && !ui::valid_control(typed) && ui::control_get_ui(moved) == u2 && ui::control_get_type(moved) == kind &&
             ui::read_number(ui::data_row(*ui::control_record(moved)), "n", 0.0) == 7.0 &&
             (Entity)ui::read_handle(ui::row_of(modifier::get_view(ui::kControlModifier, child)), ui::kFieldUIEntity) == u2);
  // A change to another kind takes none of the old kind's settings: the new control's data is
  // its own kind's, at its defaults.
  const ID32 other_kind = id("vorn: ui/test/rows2.control");
  const char other_def[] = "block = { fields = [ { name = \"m\" type = \"number\" default = 2 tags = [] } ] }";
  if (!blocks::has_block(other_kind)) blocks::define(other_kind, other_def, sizeof(other_def) - 1);
  set_asset(chv.data, chv.instance, "kind", other_kind);
  rows::settle(w);
  moved = control_of(child);
  const ui::Row retyped = ui::data_row(*ui::control_record(moved));
  EXPECT("a change to another kind makes its control with that kind's own settings, not the old kind's",
         ui::control_get_type(moved) == other_kind && ui::read_number(retyped, "m", -1.0) == 2.0 &&
             !ui::has_field(retyped, "n"));

  // Children that are dead, carry no control or belong to another context are skipped, one
  // warning each.
  Entity dead = entity::create(w), bare = entity::create(w), lister = entity::create_named(w, id("Lister"));
  attach_control(lister, {dead, bare, child});
  entity::destroy(dead);
  rows::settle(w);
  Control cl = control_of(lister);
  const ModifierView lv = modifier::get_view(ui::kControlModifier, lister);
  EXPECT("a list of a dead entity, a bare entity and another context's control adds no child, one warning each",
         warnings("skipped invalid entity", [&] { ui::resolve_children(lv); }) == 1 &&
             warnings("failed to find control modifier", [&] { ui::resolve_children(lv); }) == 1 &&
             warnings("belongs to a different ui", [&] { ui::resolve_children(lv); }) == 1 && ui::control_child_count(cl) == 0 &&
             ui::control_get_parent(moved) == 0 &&
             (Entity)ui::read_handle(ui::row_of(modifier::get_view(ui::kControlModifier, child)), ui::kFieldParent) == parent);

  // A row whose stored context no longer is its control's (a script wrote the field) keeps
  // its children as they are, with a warning.
  const ui::Row lr = ui::row_of(lv);
  ui::write_number(lr, ui::kFieldUIEntity, (f64)core::tag(u2, core::Tag::entity));
  Control kept_child = ui::control_create(u);
  ui::control_child_add(cl, kept_child, false);
  EXPECT("a row naming another context than its control's resolves nothing and warns once",
         warnings("doesn't match the control ui", [&] { ui::resolve_children(lv); }) == 1 && ui::control_child_count(cl) == 1);
  ui::write_number(lr, ui::kFieldUIEntity, (f64)core::tag(u, core::Tag::entity));

  // A ui link to an entity without a context leaves the row without a control, with a warning.
  Entity plain = entity::create_named(w, id("Plain"));
  const ModifierView mv = modifier::get_view(ui::kControlModifier, child);
  i32 lost = warnings("no valid UI found", [&] {
    rows::link_field(mv.data, mv.instance, "ui", plain);
    rows::settle(w);
  });
  EXPECT("linking a control row to an entity without a context destroys its control and warns once",
         lost == 1 && !ui::valid_control(moved) && !ui::valid_control(control_of(child)));

  // A parent made before the child it lists holds the child's control once both settle.
  Entity late_parent = entity::create_named(w, id("LateParent")), late_child = entity::create_named(w, id("LateChild"));
  attach_control(late_parent, {late_child});
  attach_control(late_child, {});
  rows::settle(w);
  EXPECT("a parent made before its listed child holds the child's control",
         ui::control_child_count(control_of(late_parent)) == 1 && ui::control_get_parent(control_of(late_child)) == control_of(late_parent));

  // A control row in a world without any UI makes no control.
  World empty = create(id("ui.core.modifier_rows.empty"));
  Entity lone = entity::create(empty);
  i32 warned = warnings("no valid UI found", [&] {
    attach_control(lone, {});
    rows::settle(empty);
  });
  EXPECT("a control row in a world without a UI warns and makes no control", warned == 1 && control_of(lone) == 0);
  destroy(empty);
  destroy(far);
  destroy(w);
}

// Rows in the binary form of a scene file: one row per (entity index, fields text), and for
// each link, its field and the UUID it names.
struct FileRow {
  u32 entity;
  const char* fields;
  std::vector<std::pair<const char*, UUID>> links;
};
std::vector<u8> file_rows(ID32 type, const std::vector<FileRow>& rows) {
  blocks::BlockStruct b = blocks::create(type);
  for (const FileRow& r : rows) {
    blocks::BlockInstance x = blocks::add(b, r.entity);
    test_support::physics_rows::write(b, x, r.fields);
    for (const auto& [field, uuid] : r.links) {
      i32 f = blocks::get_field_index(b, core::id32(field));
      i32 element = -1;
      if (blocks::field_is_array(b, f)) {
        element = blocks::field_array_count(b, x, f);
        blocks::field_array_add(b, x, f);
      }
      vn::Array<UUID> path(vn::default_allocator());
      vn::array::push(path, uuid);
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::link;
      v.as.link = {};
      v.as.link.address = blocks::make_address(path);
      blocks::field_set_value(b, x, f, element, v);
    }
  }
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}

// A scene's UI and control rows: no change follows a load, so the context and the controls
// take the rows as made; a list naming a control made later in the same load is resolved on
// the next simulation tick.
void scene_rows() {
  UIStage stage;
  scene_fixture::SceneAssets assets;
  World w = create(id("ui.core.scene_rows"));
  Entity cam = entity::create(w);
  transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  camera::create(cam);
  const UUID root_id{0x5ce0000000000001ull, 1}, canvas_id{0x5ce0000000000002ull, 2}, panel_id{0x5ce0000000000003ull, 3},
      item_id{0x5ce0000000000004ull, 4};
  scene_writer::FileSpec f;
  f.uuid = root_id;
  f.entities = {{"root", 1, root_id, ""}, {"canvas", 1, canvas_id, ""}, {"panel", 1, panel_id, ""}, {"item", 1, item_id, ""}};
  f.modifiers = {
      {ui::kUIModifierName,
       file_rows(ui::kUIModifier,
                 {{2,
                   "debug_draw = true layout = false color_space = \"linear\" theme = \"test: ui/style/scene\" preview = false "
                   "bounds = [5, 6, 70, 80] depth = 3",
                   {}}})},
      {ui::kControlModifierName,
       file_rows(ui::kControlModifier,
                 {{3, "width = 10", {{"children", item_id}}},
                  {4,
                   "width = 33 height = 44 opacity = 0.25 visible = false allow_input = false margin = [1, 2, 3, 4] "
                   "behave = [\"hfill\", \"break\"] contain = [\"column\", \"wrap\"]",
                   {}}})},
  };
  Scene sc = assets.scene("test: ui/scene_rows.scene", f);
  vn::Array<u32>* sim = frame::section_list(frame::kSectionSim, frame::kTickOn);
  const std::vector<u32> ticks_before = sim ? std::vector<u32>(sim->items, sim->items + sim->count) : std::vector<u32>();
  Entity root = scene::load(w, sc);
  test_support::physics_rows::settle(w);
  Entity canvas = entity::get_named_in(root, id("canvas")), panel = entity::get_named_in(root, id("panel")),
         item = entity::get_named_in(root, id("item"));
  EXPECT("the scene loads its four entities", root && canvas && panel && item);
  EXPECT("the loaded UI row's switches reach the context: debug 1, layout 0, linear, its theme",
         ui::has(canvas) && ui::get_debug_mode(canvas) == 1 && ui::get_layout_mode(canvas) == 0 &&
             ui::get_color_space(canvas) == kColorLinear && ui::get_theme(canvas) == id("test: ui/style/scene"));
  EXPECT("... and, not previewing, its bounds and depth",
         ui::get_pos(canvas) == glm::vec3(5, 6, 3) && ui::get_size(canvas) == glm::vec2(70, 80));
  const Control ci = control_of(item), cp = control_of(panel);
  EXPECT("the loaded control rows make controls in the scene's context",
         ui::valid_control(ci) && ui::valid_control(cp) && ui::control_get_ui(ci) == canvas && ui::control_get_ui(cp) == canvas);
  const struct {
    const char* field;
    bool kept;
  } loaded[] = {
      {"width and height", ui::valid_control(ci) && ui::control_record(ci)->bounds.z == 33.0f && ui::control_record(ci)->bounds.w == 44.0f},
      {"opacity", ui::control_get_opacity(ci) == 0.25f},
      {"visible", ui::valid_control(ci) && !ui::control_get_visible(ci)},
      {"allow_input", ui::valid_control(ci) && !ui::control_get_allow_input(ci)},
      {"margin", ui::control_get_margin(ci) == glm::vec4(1, 2, 3, 4)},
      {"behave", ui::control_get_behave(ci) == (160 | 512)},
      {"contain", ui::control_get_contain(ci) == (3 | 4)},
  };
  for (const auto& row : loaded) EXPECT(std::string("a loaded control takes its row's ") + row.field, row.kept);
  // Only the simulation ticks the load added run: others of the process stay as they are.
  vn::Array<u32> added(vn::default_allocator());
  for (u64 i = 0; sim && i < sim->count; ++i)
    if (std::find(ticks_before.begin(), ticks_before.end(), sim->items[i]) == ticks_before.end()) vn::array::push(added, sim->items[i]);
  frame::run_tick_list(0.0, added);
  EXPECT("the panel, loaded before the item it lists, holds the item's control after a simulation tick",
         ui::control_child_count(cp) == 1 && ui::control_child_get(cp, 0) == ci && ui::control_get_parent(ci) == cp);
  destroy(w);
}

void relayout_on_redefinition() {
  UIStage stage;
  ID32 type = id("vorn: ui/test/relayout.control");
  const char first[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 1 tags = [] } ] }";
  const char second[] = "block = { fields = [ { name = \"z\" type = \"number\" default = 2 tags = [] } { name = \"a\" type = \"number\" default = 1 tags = [] } ] }";
  blocks::define(type, first, sizeof(first) - 1);
  Canvas one = make_canvas("ui.core.relayout.one", 0);
  Canvas two = make_canvas("ui.core.relayout.two", 0);
  Control x = ui::make_control(one.ui, type, 0);
  Control y = ui::make_control(one.ui, type, 0);
  ui::control_create(two.ui);
  ui::UIData &c1 = ui::context_of(one.ui), &c2 = ui::context_of(two.ui);
  u32 l1 = c1.layout_pending, l2 = c2.layout_pending;
  test_support::deliver_queued();
  blocks::reset_defined_block();
  blocks::define(type, second, sizeof(second) - 1);
  blocks::send_defined_rows();
  test_support::deliver_queued();
  EXPECT("a redefinition asks one relayout of the affected context only", c1.layout_pending == l1 + 1 && c2.layout_pending == l2);
  EXPECT("the data blocks are on the new layout",
         blocks::layout_current(ui::control_get_data(x)) && blocks::layout_current(ui::control_get_data(y)));
  blocks::reset_defined_block();
  destroy(one.world);
  destroy(two.world);
}

void transform_sync() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.core.transform", 0);
  transform::make_with(canvas.ui, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::sync_world(canvas.world);
  transform::set_pos(canvas.ui, {3, 4, 5});
  EXPECT("the UI keeps its matrix until the sync", ui::get_transform(canvas.ui)[3] == glm::vec4(0, 0, 0, 1));
  transform::sync_world(canvas.world);
  EXPECT("a UI on a moved entity follows at the next transform sync", ui::get_transform(canvas.ui)[3] == glm::vec4(3, 4, 5, 1));
  destroy(canvas.world);
}

void shutdown_leaves_nothing() {
  UIStage stage;
  vn::Allocator* a = get_allocator();
  bool tracked = vn::is_tracking(a);
  vn::set_tracking(a, true);
  Canvas canvas = make_canvas("ui.core.shutdown", 1);
  Entity second = entity::create(canvas.world);
  ui::create_ui(second, glm::vec3(0.0f), glm::vec2(320, 200), canvas.camera);
  ID32 type = id("vorn: ui/test/shutdown.control");
  const char def[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 1 tags = [] } ] }";
  blocks::define(type, def, sizeof(def) - 1);
  for (Entity e : {canvas.ui, second}) {
    Control p = ui::control_create(e);
    ui::control_set_name(p, id("panel"));
    ui::control_set_id(p, id(e == second ? "ui.core.shutdown.b" : "ui.core.shutdown.a"));
    ui::control_child_add(p, ui::make_control(e, type, 0), false);
    ui::control_destroy(ui::control_create(e));
    ui::control_set_text(ui::control_create_button(e), "a text store");
    ui::render_state(*ui::find(e));
    ui::commit_now(e);
  }
  blocks::BlockStruct data = ui::control_get_data(ui::control_child_get(ui::get_named(second, id("panel")), 0));
  destroy(canvas.world);
  process_pending_destroys();
  const u64 world_left = last_teardown_leak_bytes();
  vn::Array<vn::AllocationSite> sites(vn::default_allocator());
  vn::call_sites(a, sites);
  u32 ui_sites = 0;
  for (const vn::AllocationSite& s : sites)
    if (s.file && strstr(s.file, "vorn.world.ui")) ui_sites += s.count;
  vn::Array<vn::ScopedEntry> scoped(vn::default_allocator());
  vn::list_scoped(scoped);
  bool layout_alive = false;
  for (const vn::ScopedEntry& s : scoped) layout_alive = layout_alive || (s.name && strcmp(s.name, "ui.layout") == 0 && s.total > 0);
  EXPECT("a world shut down with two UIs leaves no UI record, text store or render state in the world allocator",
         ui_sites == 0);
  EXPECT("... no layout storage", !layout_alive);
  EXPECT("... and no control data block or id", !blocks::valid_block(data) && !ui::control_exists(id("ui.core.shutdown.b")));
  EXPECT("... and nothing in the world's own allocator", world_left == 0);
  vn::set_tracking(a, tracked);
}

// The universe's end takes the UI's event tick, event block and strings with it; a lookup with
// no universe left finds nothing.
void universe_end() {
  {
    UIStage ending;
    Canvas late = make_canvas("ui.core.shutdown.universe", 0);
    const Control c = ui::control_create(late.ui);
    assets::testing::define_once(ui::kEventBlockName,
                                 assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/ui/event.block.vn")));
    const blocks::BlockStruct events = ui::ensure_event_block();
    const u32 tick = ui::registry() ? ui::registry()->events_tick : 0;
    const u32 text = ui::set_string(0, "kept until the end");
    shutdown(ending.scope.u);
    EXPECT("the universe's end takes the UI's event tick and event block",
           tick != 0 && !frame::tick_valid(tick) && events != 0 && !blocks::valid_block(events));
    EXPECT("with no universe a context, a control and a string are found nowhere",
           ui::registry() == nullptr && ui::find(late.ui) == nullptr && !ui::has(late.ui) && ui::control_context(c) == nullptr &&
               ui::control_record(c) == nullptr && ui::get_string(text) == nullptr);
  }
}

}  // namespace

void register_world_ui_tests() {
  vorn::test::register_test("world.ui.core", "contexts", contexts);
  vorn::test::register_test("world.ui.core", "commit", commit_numbering);
  vorn::test::register_test("world.ui.core", "tree", tree_operations);
  vorn::test::register_test("world.ui.core", "refusals", tree_refusals);
  vorn::test::register_test("world.ui.core", "deferred destroy", deferred_destroy);
  vorn::test::register_test("world.ui.core", "wires let go", wires_let_go);
  vorn::test::register_test("world.ui.core", "stale handles", stale_handles);
  vorn::test::register_test("world.ui.core", "tree edges", tree_edges);
  vorn::test::register_test("world.ui.core", "layout limits", layout_limits);
  vorn::test::register_test("world.ui.core", "modifiers", modifiers);
  vorn::test::register_test("world.ui.core", "modifier rows", modifier_rows);
  vorn::test::register_test("world.ui.core", "scene rows", scene_rows);
  vorn::test::register_test("world.ui.core", "relayout", relayout_on_redefinition);
  vorn::test::register_test("world.ui.core", "transform sync", transform_sync);
  vorn::test::register_test("world.ui.core", "shutdown", shutdown_leaves_nothing);
  vorn::test::register_test("world.ui.core", "universe end", universe_end);
}
VORN_TEST_REGISTRAR(register_world_ui_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
