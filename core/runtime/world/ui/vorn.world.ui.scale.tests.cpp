// Suite "ui", case "scale": how the UI scale, control scales and the render settings combine.
// Five parts, each on a canvas of its own: bounds set by hand (what the setters take, how
// scales multiply down the tree, no drift when a scale goes back), render offsets, render
// scales around an origin, the flex layout under scale, and the answer to a block type
// defined again (control data blocks moved in place, their UIs laid out once more).

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ui.scale");

namespace {

constexpr f32 MAX = layout::kNoMax;

void part_manual() {
  Canvas canvas = make_canvas("ui.scale.test.manual", 0);
  Control root = ui::control_create(canvas.ui);
  ui::control_set_bounds(root, glm::vec4(10, 20, 100, 50));
  EXPECT("scale 1 bounds are the authored bounds", same4(ui::control_get_bounds_abs(root), 10, 20, 100, 50));
  Control child = ui::control_create(canvas.ui);
  ui::control_child_add(root, child, false);
  ui::control_set_bounds(child, glm::vec4(5, 5, 30, 10));
  EXPECT("scale 1 child is placed in its parent", same4(ui::control_get_bounds_abs(child), 15, 25, 30, 10));

  ui::set_scale(canvas.ui, 2);
  EXPECT("ui scale is stored", same1(ui::get_scale(canvas.ui), 2.0f));
  EXPECT("ui scale scales a root position and size", same4(ui::control_get_bounds_abs(root), 20, 40, 200, 100));
  EXPECT("ui scale scales a child offset and size", same4(ui::control_get_bounds_abs(child), 30, 50, 60, 20));
  EXPECT("local bounds are the scaled local offset", same4(ui::control_get_bounds(child), 10, 10, 60, 20));

  ui::control_set_scale(child, 1.5f);
  EXPECT("control scale is stored", same1(ui::control_get_scale(child), 1.5f));
  EXPECT("resolved scale multiplies down the tree", same1(ui::control_get_scale_resolved(child), 3.0f));
  EXPECT("control scale sizes it, the offset stays in parent space", same4(ui::control_get_bounds_abs(child), 30, 50, 90, 30));

  Control grandchild = ui::control_create(canvas.ui);
  ui::control_child_add(child, grandchild, false);
  ui::control_set_bounds(grandchild, glm::vec4(2, 2, 10, 10));
  EXPECT("a grandchild offset uses its parent scale", same4(ui::control_get_bounds_abs(grandchild), 36, 56, 30, 30));

  ui::control_set_scale(child, 1);
  ui::set_scale(canvas.ui, 1);
  EXPECT("scaling back leaves no drift on the root", same4(ui::control_get_bounds_abs(root), 10, 20, 100, 50));
  EXPECT("scaling back leaves no drift on the child", same4(ui::control_get_bounds_abs(child), 15, 25, 30, 10));
  EXPECT("scaling back leaves no drift on the grandchild", same4(ui::control_get_bounds_abs(grandchild), 17, 27, 10, 10));

  ui::set_scale(canvas.ui, 2);
  Control fresh = ui::control_create(canvas.ui);
  EXPECT("a control made under a ui scale starts scaled", same4(ui::control_get_bounds_abs(fresh), 0, 0, 128, 128));
  ui::control_destroy_now(fresh);
  ui::control_set_pos(child, glm::vec2(4, 6));
  EXPECT("set_pos takes unscaled units", same4(ui::control_get_bounds_abs(child), 28, 52, 60, 20));
  ui::control_set_size(child, glm::vec2(12, 8));
  EXPECT("set_size takes unscaled units", same4(ui::control_get_bounds_abs(child), 28, 52, 24, 16));
  ui::control_set_bounds_abs(child, glm::vec4(60, 80, 40, 20));
  EXPECT("set_bounds_abs takes pixels", same4(ui::control_get_bounds_abs(child), 60, 80, 40, 20));
  ui::set_scale(canvas.ui, 1);
  EXPECT("set_bounds_abs keeps its place when the scale changes", same4(ui::control_get_bounds_abs(child), 30, 40, 20, 10));

  Control loose = ui::control_create(canvas.ui);
  ui::control_set_bounds(loose, glm::vec4(0, 0, 10, 10));
  ui::control_set_scale(root, 3);
  ui::control_child_add(root, loose, false);
  EXPECT("a control added under a scaled parent takes its scale", same4(ui::control_get_bounds_abs(loose), 10, 20, 30, 30));
  destroy(canvas.world);
}

void part_offset() {
  Canvas canvas = make_canvas("ui.scale.test.offset", 0);
  Control root = ui::control_create(canvas.ui);
  ui::control_set_bounds(root, glm::vec4(10, 10, 100, 100));
  Control child = ui::control_create(canvas.ui);
  ui::control_child_add(root, child, false);
  ui::control_set_bounds(child, glm::vec4(5, 5, 20, 20));
  ui::control_set_render_offset(root, glm::vec2(7, -3));
  glm::vec2 stored = ui::control_get_render_offset(root);
  EXPECT("render offset is stored", same1(stored.x, 7.0f) && same1(stored.y, -3.0f));
  EXPECT("render offset moves the render bounds", same4(ui::control_get_render_bounds(root), 17, 7, 100, 100));
  EXPECT("render offset carries to children", same4(ui::control_get_render_bounds(child), 22, 12, 20, 20));
  EXPECT("render offset leaves the logical bounds", same4(ui::control_get_bounds_abs(child), 15, 15, 20, 20));
  EXPECT("hit tests stay on the logical bounds", ui::control_contains(child, 16, 16) && !ui::control_contains(child, 36, 34));
  ui::control_set_render_offset(child, glm::vec2(1, 1));
  EXPECT("render offsets add down the tree", same4(ui::control_get_render_bounds(child), 23, 13, 20, 20));
  destroy(canvas.world);
}

void part_render_scale() {
  Canvas canvas = make_canvas("ui.scale.test.render_scale", 0);
  Control root = ui::control_create(canvas.ui);
  ui::control_set_bounds(root, glm::vec4(10, 10, 100, 100));
  Control child = ui::control_create(canvas.ui);
  ui::control_child_add(root, child, false);
  ui::control_set_bounds(child, glm::vec4(10, 10, 20, 20));
  glm::vec2 origin = ui::control_get_render_origin(root);
  EXPECT("render scale defaults to 1", same1(ui::control_get_render_scale(root), 1.0f));
  EXPECT("render origin defaults to the center", same1(origin.x, 0.5f) && same1(origin.y, 0.5f));

  ui::control_set_render_scale(root, 2);
  EXPECT("render scale is stored", same1(ui::control_get_render_scale(root), 2.0f));
  EXPECT("render scale grows the render bounds around the center", same4(ui::control_get_render_bounds(root), -40, -40, 200, 200));
  EXPECT("render scale carries to children around the parent origin", same4(ui::control_get_render_bounds(child), -20, -20, 40, 40));
  EXPECT("render scale leaves the logical bounds",
         same4(ui::control_get_bounds_abs(root), 10, 10, 100, 100) && same4(ui::control_get_bounds_abs(child), 20, 20, 20, 20));
  EXPECT("render scale leaves the resolved layout scale", same1(ui::control_get_scale_resolved(child), 1.0f));
  EXPECT("render scale leaves hit tests on the logical bounds", ui::control_contains(child, 21, 21) && !ui::control_contains(child, 5, 5));

  ui::control_set_render_origin(root, glm::vec2(0, 0));
  EXPECT("a top left origin grows right and down", same4(ui::control_get_render_bounds(root), 10, 10, 200, 200));
  ui::control_set_render_origin(root, glm::vec2(0.5f, 1));
  EXPECT("a bottom center origin keeps the bottom edge", same4(ui::control_get_render_bounds(root), -40, -90, 200, 200));
  ui::control_set_render_origin(root, glm::vec2(0.5f, 0.5f));
  ui::control_set_render_offset(root, glm::vec2(10, 0));
  EXPECT("render offset moves the origin with it", same4(ui::control_get_render_bounds(root), -30, -40, 200, 200));
  ui::control_set_render_offset(child, glm::vec2(5, 0));
  EXPECT("a child render offset scales with the parent", same4(ui::control_get_render_bounds(child), 0, -20, 40, 40));

  ui::control_set_render_offset(root, glm::vec2(0, 0));
  ui::control_set_render_offset(child, glm::vec2(0, 0));
  ui::control_set_render_scale(child, 0.5f);
  EXPECT("render scales multiply down the tree", same4(ui::control_get_render_bounds(child), -10, -10, 20, 20));
  EXPECT("draw scale includes the render scale down the tree", same1(ui::control_get_draw_scale(child), 1.0f));
  ui::set_scale(canvas.ui, 2);
  EXPECT("draw scale includes the layout scale",
         same1(ui::control_get_draw_scale(child), 2.0f) && same1(ui::control_get_draw_scale(root), 4.0f));
  ui::set_scale(canvas.ui, 1);
  ui::control_set_render_scale(child, 1);
  ui::control_set_render_scale(root, 1);
  EXPECT("render scale 1 is the logical bounds", same4(ui::control_get_render_bounds(child), 20, 20, 20, 20));
  destroy(canvas.world);
}

// Three levels, each with a render scale, offset and origin of its own (distinct per axis): a
// control's render bounds are its own mapping (offset, then scale about its pivot) followed by
// its parent's, then the grandparent's; so a composition in the other order shows.
void part_render_chain() {
  Canvas canvas = make_canvas("ui.scale.test.render_chain", 0);
  struct Level {
    glm::vec4 bounds;
    f32 scale;
    glm::vec2 offset, origin;
  };
  const Level levels[] = {
      {{10, 20, 200, 120}, 1.5f, {7, -3}, {0.25f, 0.75f}},
      {{15, 5, 80, 60}, 0.5f, {-4, 9}, {1.0f, 0.0f}},
      {{6, 8, 30, 20}, 3.0f, {2, 5}, {0.0f, 0.5f}},
  };
  Control chain[3];
  for (u32 i = 0; i < 3; ++i) {
    chain[i] = ui::control_create(canvas.ui);
    if (i > 0) ui::control_child_add(chain[i - 1], chain[i], false);
    ui::control_set_bounds(chain[i], levels[i].bounds);
  }
  for (u32 i = 0; i < 3; ++i) {
    ui::control_set_render_scale(chain[i], levels[i].scale);
    ui::control_set_render_offset(chain[i], levels[i].offset);
    ui::control_set_render_origin(chain[i], levels[i].origin);
  }
  // A control's own mapping of a point, from its absolute bounds.
  auto own = [&](u32 i, glm::vec2 p) {
    const glm::vec4 b = ui::control_get_bounds_abs(chain[i]);
    const glm::vec2 pivot = glm::vec2(b.x, b.y) + levels[i].offset + glm::vec2(b.z, b.w) * levels[i].origin;
    return pivot + levels[i].scale * (p + levels[i].offset - pivot);
  };
  for (u32 i = 0; i < 3; ++i) {
    const glm::vec4 b = ui::control_get_bounds_abs(chain[i]);
    glm::vec2 lo(b.x, b.y), hi(b.x + b.z, b.y + b.w);
    for (i32 k = (i32)i; k >= 0; --k) {
      lo = own((u32)k, lo);
      hi = own((u32)k, hi);
    }
    EXPECT("render bounds of level " + std::to_string(i) + " follow its own mapping, then each parent's",
           same4(ui::control_get_render_bounds(chain[i]), lo.x, lo.y, hi.x - lo.x, hi.y - lo.y));
  }
  EXPECT("the draw scale multiplies the three render scales", same1(ui::control_get_draw_scale(chain[2]), 1.5f * 0.5f * 3.0f));
  // The middle level's settings changed alone move the leaf and the middle, not the root.
  const glm::vec4 root_before = ui::control_get_render_bounds(chain[0]);
  ui::control_set_render_origin(chain[1], glm::vec2(0.0f, 1.0f));
  const glm::vec4 b1 = ui::control_get_bounds_abs(chain[1]);
  const glm::vec2 pivot = glm::vec2(b1.x, b1.y) + levels[1].offset + glm::vec2(0.0f, b1.w);
  const glm::vec2 mid = pivot + levels[1].scale * (glm::vec2(b1.x, b1.y) + levels[1].offset - pivot);
  const glm::vec2 at = own(0, mid);
  const glm::vec4 got = ui::control_get_render_bounds(chain[1]);
  EXPECT("an origin changed on the middle level moves it about its new pivot, the root stays",
         same1(got.x, at.x) && same1(got.y, at.y) && ui::control_get_render_bounds(chain[0]) == root_before);
  destroy(canvas.world);
}

void part_layout() {
  Canvas canvas = make_canvas("ui.scale.test.layout", 1);
  Control row = ui::control_create(canvas.ui);
  ui::control_set_bounds(row, glm::vec4(0, 0, 200, 100));
  ui::control_set_contain(row, 10);
  ui::control_set_behave(row, 96);
  ui::control_set_padding(row, glm::vec4(4, 4, 4, 4));
  Control a = ui::control_create(canvas.ui);
  ui::control_child_add(row, a, false);
  ui::control_set_size(a, glm::vec2(20, 10));
  ui::control_set_behave(a, 96);
  ui::control_set_margin(a, glm::vec4(2, 2, 2, 2));
  Control b = ui::control_create(canvas.ui);
  ui::control_child_add(row, b, false);
  ui::control_set_size(b, glm::vec2(30, 10));
  ui::control_set_behave(b, 96);
  ui::commit_now(canvas.ui);
  EXPECT("flex scale 1 first child after padding and margin", same4(ui::control_get_bounds_abs(a), 6, 6, 20, 10));
  EXPECT("flex scale 1 second child after the first", same4(ui::control_get_bounds_abs(b), 28, 4, 30, 10));

  ui::set_scale(canvas.ui, 2);
  ui::commit_now(canvas.ui);
  EXPECT("flex ui scale scales the container", same4(ui::control_get_bounds_abs(row), 0, 0, 400, 200));
  EXPECT("flex ui scale scales padding, margin and size", same4(ui::control_get_bounds_abs(a), 12, 12, 40, 20));
  EXPECT("flex ui scale stacks the scaled sizes", same4(ui::control_get_bounds_abs(b), 56, 8, 60, 20));

  ui::control_set_scale(a, 2);
  ui::commit_now(canvas.ui);
  EXPECT("flex control scale grows it, its margin stays in parent scale", same4(ui::control_get_bounds_abs(a), 12, 12, 80, 40));
  EXPECT("flex control scale pushes its siblings", same4(ui::control_get_bounds_abs(b), 96, 8, 60, 20));
  // A scale changed from a scale already set is laid out by the frame's own pass, and again
  // when it goes back.
  ui::UIData& ctx = ui::context_of(canvas.ui);
  ui::control_set_scale(a, 3);
  ui::commit_and_layout(ctx);
  EXPECT("flex a scale changed again is laid out by the frame",
         same4(ui::control_get_bounds_abs(a), 12, 12, 120, 60) && same4(ui::control_get_bounds_abs(b), 136, 8, 60, 20));
  ui::control_set_scale(a, 2);
  ui::commit_and_layout(ctx);
  EXPECT("flex the scale set back is laid out by the frame",
         same4(ui::control_get_bounds_abs(a), 12, 12, 80, 40) && same4(ui::control_get_bounds_abs(b), 96, 8, 60, 20));

  Control c = ui::control_create(canvas.ui);
  ui::control_child_add(row, c, false);
  ui::control_set_size(c, glm::vec2(0, 0));
  ui::control_set_behave(c, 96);
  ui::control_set_limits(c, glm::vec2(15, 5), glm::vec2(MAX, MAX));
  ui::commit_now(canvas.ui);
  glm::vec4 fitted = ui::control_get_bounds_abs(c);
  EXPECT("flex limits scale, an unbounded max stays unbounded", same1(fitted.z, 30.0f) && same1(fitted.w, 10.0f));

  // A bounded max scales on both axes; a size set after a fitted one (0) no longer fits.
  Control capped = ui::control_create(canvas.ui), sized = ui::control_create(canvas.ui);
  for (Control x : {capped, sized}) {
    ui::control_child_add(row, x, false);
    ui::control_set_behave(x, 96);
    ui::control_set_contain(x, 10);
    Control inside = ui::control_create(canvas.ui);
    ui::control_child_add(x, inside, false);
    ui::control_set_size(inside, glm::vec2(50, 50));
    ui::control_set_behave(inside, 96);
  }
  ui::control_set_size(capped, glm::vec2(0, 0));
  ui::control_set_limits(capped, glm::vec2(0, 0), glm::vec2(20, 10));
  ui::control_set_size(sized, glm::vec2(0, 0));
  ui::control_set_size(sized, glm::vec2(25, 7));
  ui::commit_now(canvas.ui);
  const glm::vec4 cap = ui::control_get_bounds_abs(capped), set = ui::control_get_bounds_abs(sized);
  EXPECT("flex a max of 20 x 10 over 50 x 50 of content is 40 x 20 at ui scale 2", same1(cap.z, 40.0f) && same1(cap.w, 20.0f));
  EXPECT("flex a size of 25 x 7 set after 0 x 0 is 50 x 14 at ui scale 2, not its content's",
         same1(set.z, 50.0f) && same1(set.w, 14.0f));
  ui::control_child_remove(row, capped);
  ui::control_child_remove(row, sized);

  ui::control_set_scale(a, 1);
  ui::set_scale(canvas.ui, 1);
  ui::commit_now(canvas.ui);
  EXPECT("flex scaling back restores the first child", same4(ui::control_get_bounds_abs(a), 6, 6, 20, 10));
  EXPECT("flex scaling back restores the second child", same4(ui::control_get_bounds_abs(b), 28, 4, 30, 10));
  destroy(canvas.world);
}

// Moving or sizing a control asks for a layout: the frame's own pass then places a filling
// child across the new width.
void part_layout_requests() {
  Canvas canvas = make_canvas("ui.scale.test.requests", 1);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control root = ui::control_create(canvas.ui);
  ui::control_set_bounds(root, glm::vec4(0, 0, 100, 50));
  ui::control_set_contain(root, 10);
  Control fill = ui::control_create(canvas.ui);
  ui::control_child_add(root, fill, false);
  ui::control_set_size(fill, glm::vec2(0, 10));
  ui::control_set_behave(fill, 160);
  ui::commit_now(canvas.ui);
  ui::commit_and_layout(ctx);  // no request left over from the set-up
  struct Change {
    const char* what;
    void (*fn)(Control);
    f32 width;
  };
  const Change changes[] = {
      {"bounds", [](Control c) { ui::control_set_bounds(c, glm::vec4(0, 0, 150, 50)); }, 150},
      {"absolute bounds", [](Control c) { ui::control_set_bounds_abs(c, glm::vec4(0, 0, 200, 50)); }, 200},
      {"size", [](Control c) { ui::control_set_size(c, glm::vec2(120, 50)); }, 120},
  };
  EXPECT("requests / a filling child spans its parent's 100", same1(ui::control_get_bounds_abs(fill).z, 100.0f));
  for (const Change& c : changes) {
    c.fn(root);
    ui::commit_and_layout(ctx);
    EXPECT(std::string("requests / new ") + c.what + " are laid out by the frame: the child spans " +
               std::to_string((i32)c.width),
           same1(ui::control_get_bounds_abs(fill).z, c.width));
  }
  destroy(canvas.world);
}

// --- control data ------------------------------------------------------------------------

const char kRefresh1[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 0 tags = [] } ] }";
const char kRefresh2[] =
    "block = { fields = [ { name = \"b\" type = \"number\" default = 7 tags = [] } { name = \"a\" type = \"number\" default = 0 tags = [] } ] }";
const char kRefresh3[] =
    "block = { fields = [ { name = \"c\" type = \"number\" default = 3 tags = [] } { name = \"b\" type = \"number\" default = 7 tags = [] } { "
    "name = \"a\" type = \"number\" default = 0 tags = [] } ] }";
static_assert(sizeof(kRefresh1) - 1 == 77 && sizeof(kRefresh2) - 1 == 130 && sizeof(kRefresh3) - 1 == 183);

blocks::BlockStruct make_defined_rows(ID32 type, bool reload) {
  blocks::BlockStruct rows = blocks::create(strings::add("vorn: blocks/defined.block"));
  blocks::BlockInstance x = blocks::add(rows, 0);
  blocks::BlockFieldValue id;
  id.type = blocks::BlockFieldType::string;
  id.as.string = type;
  blocks::field_set_value(rows, x, blocks::get_field_index(rows, core::id32("id")), -1, id);
  blocks::BlockFieldValue flag;
  flag.type = blocks::BlockFieldType::boolean;
  flag.as.boolean = reload ? 1 : 0;
  blocks::field_set_value(rows, x, blocks::get_field_index(rows, core::id32("reload")), -1, flag);
  return rows;
}

f64 number_of(blocks::BlockStruct block, const char* field) {
  f64 n = 0.0;
  blocks::scalar_number(blocks::field_value(block, blocks::get_instance_at(block, 0), blocks::get_field_index(block, strings::add(field))), &n);
  return n;
}

void reload_pass(ID32 type, bool reload) {
  blocks::BlockStruct rows = make_defined_rows(type, reload);
  ui::relayout_control_blocks(rows);
  blocks::destroy(rows);
}

void part_control_data() {
  ID32 type = strings::add("vorn: ui/test/refresh.control");
  ID32 other = strings::add("vorn: ui/test/refresh_other.block");
  blocks::define(type, kRefresh1, 77);
  Canvas canvas = make_canvas("ui.control_data.test", 0);
  Control control = ui::make_control(canvas.ui, type, 0);
  Control plain = ui::control_create(canvas.ui);
  blocks::BlockStruct data = ui::control_get_data(control);
  blocks::BlockFieldValue five;
  five.type = blocks::BlockFieldType::number;
  five.as.float64 = 5.0;
  blocks::field_set_value(data, blocks::get_instance_at(data, 0), blocks::get_field_index(data, strings::add("a")), -1, five);
  ui::UIData& ctx = ui::context_of(canvas.ui);

  blocks::define(type, kRefresh2, 130);
  bool stale = !blocks::layout_current(data);
  u32 pending_before = ctx.layout_pending;
  {
    vorn::test::LogCapture log(spdlog::level::info);
    reload_pass(type, true);
    EXPECT("control data / a def reload moves a control's data block in place, and says how many it moved",
           stale && ui::control_get_data(control) == data && blocks::layout_current(data) &&
               log.has("moved 1 control data blocks onto their current layout, 1 ui(s) relaid\n"));
  }
  EXPECT("control data / the moved block keeps its value and reads the new field's default",
         number_of(data, "a") == 5.0 && number_of(data, "b") == 7.0);
  EXPECT("control data / its ui is asked to lay out again", ctx.layout_pending == pending_before + 1);
  EXPECT("control data / a control with no data is left alone", ui::valid_control(plain) && ui::control_get_data(plain) == 0);

  pending_before = ctx.layout_pending;
  reload_pass(other, true);
  EXPECT("control data / a reload of another def lays nothing out", ctx.layout_pending == pending_before);

  blocks::define(type, kRefresh3, 183);
  blocks::move_to_current_layout(data);
  pending_before = ctx.layout_pending;
  reload_pass(type, true);
  EXPECT("control data / a block already moved by someone else still lays its ui out",
         ctx.layout_pending == pending_before + 1 && number_of(data, "c") == 3.0);

  pending_before = ctx.layout_pending;
  reload_pass(type, false);
  EXPECT("control data / a first define (no reload) does nothing", ctx.layout_pending == pending_before);

  // A control whose data holds one child: a reload of the child's type alone moves that child
  // and lays the control's ui out.
  ID32 inner = strings::add("vorn: ui/test/refresh_inner.block"), outer = strings::add("vorn: ui/test/refresh_outer.control");
  blocks::define(inner, kRefresh1, 77);
  const char kOuter[] =
      "block = { fields = [ { name = \"inner\" type = \"object\" tags = [ { name = \"reftype\" string = \"vorn: ui/test/refresh_inner.block\" } ] } ] }";
  blocks::define(outer, kOuter, sizeof(kOuter) - 1);
  Control holder = ui::make_control(canvas.ui, outer, 0);
  blocks::BlockStruct held = ui::control_get_data(holder);
  blocks::BlockStruct child = blocks::field_value(held, blocks::get_instance_at(held, 0), blocks::get_field_index(held, strings::add("inner"))).as.object;
  blocks::define(inner, kRefresh2, 130);
  const bool child_stale = blocks::valid_block(child) && !blocks::layout_current(child) && blocks::layout_current(held);
  pending_before = ctx.layout_pending;
  reload_pass(inner, true);
  EXPECT("control data / a reload of the one child's type moves it and lays the ui out",
         child_stale && blocks::layout_current(child) && number_of(child, "b") == 7.0 && ctx.layout_pending == pending_before + 1);

  destroy(canvas.world);
  blocks::reset_defined_block();
  frame::flush_tick_queue();
}

void scale() {
  UIStage stage;
  part_manual();
  part_offset();
  part_render_scale();
  part_render_chain();
  part_layout();
  part_layout_requests();
  part_control_data();
}

}  // namespace

VORN_TEST_REGISTRAR([] { vorn::test::register_test("ui", "scale", scale); });

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
