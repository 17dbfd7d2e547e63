// Suite "script.ui.controls": `Control` and the built-in control classes driven through a VM of
// the case's own that holds the engine's world modules and the twelve UI control modules.
// "modules": every declared method binds and each class has its full set of rows. "control":
// ids, the tree, clearing, visibility, filled lists, hit tests, drop tags and the refusals of
// destroyed controls and cycles. "kinds": scroll offsets, list indices, window collapsing and
// label text, including a forged text-store field.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.ui.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::script::ui_controls_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.ui.controls");

namespace ui = vorn::world::ui;
namespace ts = vorn::world::test_support;
using ui::Control;
using world::Entity;
using world::World;

// The UI control modules, their classes and how many methods each binds.
struct ControlModule {
  const char* module;
  const char* class_name;
  u32 methods;
};
constexpr ControlModule kModules[] = {
    {"vorn: ui/control", "Control", 107},          {"vorn: ui/button.control", "UIButton", 3},
    {"vorn: ui/scroll.control", "UIScroll", 20},   {"vorn: ui/list.control", "UIList", 21},
    {"vorn: ui/slider.control", "UISlider", 1},    {"vorn: ui/panel.control", "UIPanel", 1},
    {"vorn: ui/window.control", "UIWindow", 5},    {"vorn: ui/check.control", "UICheck", 1},
    {"vorn: ui/image.control", "UIImage", 1},      {"vorn: ui/progress.control", "UIProgress", 1},
    {"vorn: ui/text.control", "UIText", 6},        {"vorn: ui/label.control", "UILabel", 5},
};

std::string file_of(const char* module) { return std::string("modules/vorn/assets/") + (module + strlen("vorn: ")) + ".wren"; }

std::string import_lines() {
  std::string out = "import \"vorn: world\" for UI\n";
  for (const ControlModule& m : kModules) out += std::string("import \"") + m.module + "\" for " + m.class_name + "\n";
  return out;
}

// A VM with the blocks module, the world modules and the control modules from the engine's
// module folder.
struct ControlVM : ts::BindingVM {
  bool modules_ok = true;
  ControlVM() : BindingVM("script_ui_controls_case_", import_lines()) {
    std::string blocks_source = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    modules_ok = !blocks_source.empty() && declare("vorn: blocks", blocks_source.c_str());
    for (const auto& m : ts::kWorldModuleFiles) {
      std::string source = test::blocks_fixture::read_source(m[1]);
      modules_ok = modules_ok && !source.empty() && declare(m[0], source.c_str());
    }
    for (const ControlModule& m : kModules) {
      std::string source = test::blocks_fixture::read_source(file_of(m.module).c_str());
      modules_ok = modules_ok && !source.empty() && declare(m.module, source.c_str());
    }
  }
};

void run_cases(ControlVM& s, const std::vector<ts::ScriptCase>& cases) { ts::run_script_cases(kSuite, s, cases); }

// A world with a camera entity and a UI entity carrying an 800 x 600 context.
struct Scene {
  ts::ScopedUniverse scope;
  ts::ScopedInput input;
  World w = 0;
  Entity camera = 0, ui_entity = 0, other_ui = 0;
  Scene() {
    w = world::create(strings::add("script.ui.controls"));
    camera = world::entity::create_named(w, strings::add("ui camera"));
    world::camera::create(camera);
    ui_entity = world::entity::create_named(w, strings::add("ui root"));
    ui::create_ui(ui_entity, glm::vec3(0.0f), glm::vec2(800.0f, 600.0f), camera);
    other_ui = world::entity::create_named(w, strings::add("other ui"));
    ui::create_ui(other_ui, glm::vec3(0.0f), glm::vec2(320.0f, 200.0f), camera);
  }
  ~Scene() {
    world::destroy(w);
    world::process_pending_destroys();
  }
};

// --- modules ---------------------------------------------------------------------------------

void modules_case() {
  ts::ScopedUniverse scope;
  test::LogCapture log;
  {
    ControlVM s;
    EXPECT("the world and control modules compile with every method bound", s.modules_ok);
    EXPECT("a control class answers", s.run("return Control.valid(0)") == "false");
    EXPECT("importing the control module sets the render bounds reader", s.run("return UI.render_bounds_reader != null") == "true");
  }
  EXPECT("no control method was reported missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));
  for (const ControlModule& m : kModules)
    EXPECT(std::string(m.class_name) + " binds its methods", script::ui::bound_signatures(m.module, m.class_name).size() == m.methods);
  EXPECT("a class of another module binds nothing", script::ui::find(nullptr, "vorn: ui/button.control", "Control", true, "create(_)") == nullptr);
  test::LogCapture missing;
  EXPECT("a signature without a row binds nothing", script::ui::find(nullptr, "vorn: ui/control", "Control", true, "nope(_)") == nullptr);
  EXPECT("and is named in the log", missing.has("missing bind method") && missing.has("nope(_)"));
}

// --- refusals --------------------------------------------------------------------------------

// Every bound method whose first argument is a control, given a destroyed control, is a fiber
// error that names it; the methods that take no control first answer without one.
void refusals_case() {
  Scene sc;
  ControlVM s;
  const std::string UIE = ts::script_entity(sc.ui_entity);
  const std::string dead = s.run("var c = Control.create(" + UIE + ")\nControl.destroy(c)\nreturn c");
  const std::vector<std::string> no_control = {"create(_)", "internal_create_typed_(_,_)", "valid(_)", "get(_)", "exists(_)"};
  for (const ControlModule& m : kModules)
    for (const std::string& sig : script::ui::bound_signatures(m.module, m.class_name)) {
      const size_t open = sig.find('(');
      const size_t args = (size_t)std::count(sig.begin(), sig.end(), '_') - (size_t)std::count(sig.begin(), sig.begin() + (long)open, '_');
      if (std::find(no_control.begin(), no_control.end(), sig) != no_control.end() || args == 0) continue;
      std::string call = std::string(m.class_name) + "." + sig.substr(0, open) + "(" + dead;
      for (size_t i = 1; i < args; ++i) call += ", 0";
      call += ")";
      const std::string got = s.run(call + "\nreturn 1");
      EXPECT(std::string(m.class_name) + "." + sig + " on a destroyed control is a fiber error (got " + got + ")",
             got == "!invalid control (it has been destroyed?)");
    }
  EXPECT("the methods that take no control first answer a dead handle without an error",
         s.run("return [Control.valid(" + dead + "), Control.exists(\"none\"), Control.get(\"none\")]") == "[false, false, null]");
  // A control's tag on handle 0, and a live control's handle under another tag.
  const std::string ZERO = std::to_string((u64)(i64)(i8)core::Tag::control << 32);
  const std::string live = s.run("return Control.create(" + UIE + ")");
  const std::string AS_ENTITY = ts::script_handle((u32)std::stoull(live), core::Tag::entity);
  run_cases(s, {
      {"a tagged handle 0 is refused", "return Control.get_width(" + ZERO + ")", "!invalid control (untagged handle is empty)"},
      {"a live control's handle under another tag is refused", "return Control.get_width(" + AS_ENTITY + ")",
       "!invalid control (expected a control handle)"},
      {"valid reads a live control, and no other tag or handle 0",
       "return [Control.valid(" + live + "), Control.valid(" + AS_ENTITY + "), Control.valid(" + ZERO + ")]", "[true, false, false]"},
  });
}

// --- control ---------------------------------------------------------------------------------

void control_case() {
  Scene sc;
  ControlVM s;
  const std::string UIE = ts::script_entity(sc.ui_entity);
  const std::string OTHER = ts::script_entity(sc.other_ui);
  run_cases(s, {
      {"a control reads its UI entity and no attached entity",
       "var c = Control.create(" + UIE + ")\nreturn [Control.get_ui(c) == " + UIE + ", Control.get_entity(c) == " + UIE +
           ", Control.get_ui(Control.create(" + OTHER + ")) == " + OTHER + ", Control.get_attached(c)]",
       "[true, true, true, 0]"},
      {"set_type reads back", "var c = Control.create(" + UIE + ")\nControl.set_type(c, \"test: retyped\")\nreturn Control.get_type(c)",
       std::to_string(core::id32("test: retyped"))},
      {"get_named_all_in lists every child of the name",
       "var p = Control.create(" + UIE + ")\nvar k = (0...3).map {|i| Control.child_add(p, Control.create(" + UIE +
           "), false) }.toList\nControl.set_name(k[0], \"twin\")\nControl.set_name(k[2], \"twin\")\nControl.set_name(k[1], \"other\")\n"
           "var all = Control.get_named_all_in(p, \"twin\")\nreturn [all.count, all.contains(k[0]), all.contains(k[2]), Control.get_named_all_in(p, \"none\")]",
       "[2, true, true, []]"},
      {"a style id reads back and null clears it",
       "var c = Control.create(" + UIE + ")\nvar a = Control.get_style_id(c)\nControl.set_style_id(c, \"test: style\")\nvar b = Control.get_style_id(c)\n"
           "Control.set_style_id(c, null)\nreturn [a, b, Control.get_style_id(c)]",
       "[null, test: style, null]"},
      {"drop flags and payloads read back, out of range as 0",
       "var c = Control.create(" + UIE + ")\nvar r = []\nfor (f in [5, 4294967295, -3, 4294967296]) {\n  Control.set_droppable_flags(c, f)\n"
           "  r.add(Control.get_droppable_flags(c))\n}\nfor (v in [123456789, -1]) {\n  Control.set_droppable_payload(c, v)\n"
           "  r.add(Control.get_droppable_payload(c))\n}\nreturn r",
       "[5, 4294967295, 0, 0, 123456789, 0]"},
      {"child_remove answers the child and leaves it a root",
       "var p = Control.create(" + UIE + ")\nvar c = Control.child_add(p, Control.create(" + UIE +
           "), false)\nreturn [Control.child_remove(p, c) == c, Control.child_count(p), Control.get_parent(c)]",
       "[true, 0, null]"},
      {"child_at_point finds the child under a point, null off them",
       "var p = Control.create(" + UIE + ")\nvar a = Control.child_add(p, Control.create(" + UIE +
           "), false)\nvar b = Control.child_add(p, Control.create(" + UIE +
           "), false)\nControl.set_bounds_abs(a, 0, 0, 10, 30)\nControl.set_bounds_abs(b, 10, 0, 10, 30)\n"
           "return [Control.child_at_point(p, 15, 25) == b, Control.child_at_point(p, 5, 25) == a, Control.child_at_point(p, 50, 5)]",
       "[true, true, null]"},
      {"render offset and origin read back per axis",
       "var c = Control.create(" + UIE + ")\nControl.set_render_offset(c, 3, -7)\nControl.set_render_origin(c, 0.25, 0.75)\n"
           "return [Control.get_render_offset_x(c), Control.get_render_offset_y(c), Control.get_render_origin_x(c), Control.get_render_origin_y(c)]",
       "[3, -7, 0.25, 0.75]"},
      {"child_add across two UIs is refused and attaches nothing",
       "var a = Control.create(" + UIE + ")\nvar b = Control.create(" + OTHER +
           ")\nvar f = Fiber.new { Control.child_add(a, b, false) }\nf.try()\nreturn [f.error, Control.child_count(a), Control.get_parent(b)]",
       "[cannot add child control to parent if their UI context is not the same. i.e a control from a different UI is involved!, 0, null]"},
      {"a plain control is live and a root", "var c = Control.create(" + UIE + ")\nreturn [Control.valid(c), Control.get_parent(c), Control.get_type(c) == " +
                                                  std::to_string(ui::kPlainControlType) + "]",
       "[true, null, true]"},
      {"set_id of an id taken is refused",
       "var c = Control.create(" + UIE + ")\nControl.set_id(c, \"ok\")\nControl.set_id(Control.create(" + UIE + "), \"ok\")",
       "!cannot set control id to `ok`, a control with this id already exists"},
      {"set_id of the control's own id too",
       "var c = Control.create(" + UIE + ")\nControl.set_id(c, \"mine\")\nControl.set_id(c, \"mine\")",
       "!cannot set control id to `mine`, a control with this id already exists"},
      {"get finds a control by id, null clears it",
       "var c = Control.create(" + UIE + ")\nControl.set_id(c, \"found\")\nvar a = Control.get(\"found\") == c\n"
       "Control.set_id(c, null)\nreturn [a, Control.exists(\"found\"), Control.get(\"found\")]",
       "[true, false, null]"},
      {"names", "var c = Control.create(" + UIE + ")\nvar before = Control.name(c)\nControl.set_name(c, \"knob\")\nreturn [before, Control.name(c)]",
       "[<unknown>, knob]"},
      {"get_id reads the id back", "var c = Control.create(" + UIE + ")\nControl.set_id(c, \"read back\")\nreturn Control.get_id(c)",
       std::to_string(core::id32("read back"))},
      {"a renamed control is found by its new name only",
       "var p = Control.create(" + UIE + ")\nvar c = Control.child_add(p, Control.create(" + UIE + "), false)\n"
       "Control.set_name(c, \"old\")\nControl.set_name(c, \"new\")\n"
       "return [UI.get_named(" + UIE + ", \"old\"), UI.get_named(" + UIE + ", \"new\") == c, Control.get_named_in(p, \"old\")]",
       "[null, true, null]"},
      {"child_move to 99 of three ends at 2",
       "var p = Control.create(" + UIE + ")\nvar k = (0...3).map {|i| Control.child_add(p, Control.create(" + UIE +
           "), false) }.toList\nControl.child_move(p, k[0], 99)\nreturn [Control.child_index(p, k[0]), Control.child_get(p, 0) == k[1]]",
       "[2, true]"},
      {"child_get past the end names count and index",
       "var p = Control.create(" + UIE + ")\nControl.child_add(p, Control.create(" + UIE + "), false)\nreturn Control.child_get(p, 1)",
       "!control child get index out of bounds. control has `1` children, index `1` requested"},
      {"clear mode 1 leaves the children as roots at (0, 0)",
       "var p = Control.create(" + UIE + ")\nControl.set_pos_abs(p, 100, 50)\nvar c = Control.create(" + UIE +
           ")\nControl.child_add(p, c, false)\nControl.set_pos(c, 5, 6)\nvar was = [Control.get_pos_x_abs(c), Control.get_pos_y_abs(c)]\n"
           "Control.clear(p, 1)\nreturn [was, Control.get_parent(c), Control.child_count(p), Control.get_pos_x_abs(c), Control.get_pos_y_abs(c)]",
       "[[105, 56], null, 0, 0, 0]"},
      {"set_visible with a number is refused", "Control.set_visible(Control.create(" + UIE + "), 1)",
       "!set visible requires a bool for the second arg."},
      {"set_opacity with a string is refused", "Control.set_opacity(Control.create(" + UIE + "), \"x\")",
       "!set opacity requires a number for the second arg."},
      {"child_add of the control's own parent is refused",
       "var p = Control.create(" + UIE + ")\nvar c = Control.child_add(p, Control.create(" + UIE + "), false)\nControl.child_add(c, p, false)",
       "!cannot add child control to parent: the child is the parent itself or one of its ancestors"},
      {"and of a grandparent",
       "var a = Control.create(" + UIE + ")\nvar b = Control.child_add(a, Control.create(" + UIE +
           "), false)\nvar c = Control.child_add(b, Control.create(" + UIE + "), false)\nControl.child_add(c, a, false)",
       "!cannot add child control to parent: the child is the parent itself or one of its ancestors"},
      {"get_bounds fills the caller's list",
       "var c = Control.create(" + UIE + ")\nControl.set_bounds_abs(c, 1, 2, 30, 40)\nvar l = [9, 9, 9, 9, 9]\nreturn [Control.get_bounds(c, l) == l, l]",
       "[true, [1, 2, 30, 40, 9]]"},
      {"a short list is refused and left as it was",
       "var l = [7, 7, 7]\nvar f = Fiber.new { Control.get_bounds_abs(Control.create(" + UIE + "), l) }\nf.try()\nreturn [f.error, l]",
       "[get bounds expects a float4 to fill up with the bounds!, [7, 7, 7]]"},
      {"a map is refused", "Control.get_render_bounds(Control.create(" + UIE + "), {})",
       "!get render bounds expects a float4 to fill up with the bounds!"},
      {"contains: edges in, a width of 0 never",
       "var c = Control.create(" + UIE + ")\nControl.set_bounds_abs(c, 10, 10, 20, 20)\nvar a = [Control.contains(c, 10, 10), Control.contains(c, 30, 30), Control.contains(c, 31, 30)]\n"
           "Control.set_size(c, 0, 20)\nreturn [a, Control.contains(c, 10, 15)]",
       "[[true, true, false], false]"},
      {"child_index_at_point in a column",
       "var p = Control.create(" + UIE + ")\nControl.set_contain(p, 3)\nvar a = Control.child_add(p, Control.create(" + UIE +
           "), false)\nvar b = Control.child_add(p, Control.create(" + UIE +
           "), false)\nControl.set_bounds_abs(a, 0, 0, 10, 10)\nControl.set_bounds_abs(b, 0, 10, 10, 10)\n"
           "return [4, 6, 30].map {|y| Control.child_index_at_point(p, 0, y) }.toList",
       "[0, 1, 2]"},
      {"child_index_at_point in a row",
       "var p = Control.create(" + UIE + ")\nvar a = Control.child_add(p, Control.create(" + UIE +
           "), false)\nvar b = Control.child_add(p, Control.create(" + UIE +
           "), false)\nControl.set_bounds_abs(a, 0, 0, 10, 10)\nControl.set_bounds_abs(b, 10, 0, 10, 10)\n"
           "return [4, 6, 16].map {|x| Control.child_index_at_point(p, x, 0) }.toList",
       "[0, 1, 2]"},
      {"can_see_area takes a float4", "Control.can_see_area(Control.create(" + UIE + "), [1, 2])",
       "!float4 arguments require at least 4 elements (x,y,z,w)"},
      {"drop tags take strings only", "Control.set_droppable_tags(Control.create(" + UIE + "), [\"a\", 3])",
       "!set droppable tags expects a list of strings (item 1 is not a string)"},
      {"drop tags must be a list", "Control.set_droppable_tags(Control.create(" + UIE + "), \"a\")",
       "!set droppable tags expects a list of strings"},
      {"drop tags read back as ids",
       "var c = Control.create(" + UIE + ")\nControl.set_droppable_tags(c, [\"card\"])\nreturn Control.get_droppable_tags(c)",
       "[" + std::to_string(core::id32("card")) + "]"},
      {"a payload must be a number", "Control.set_droppable_payload(Control.create(" + UIE + "), \"x\")",
       "!Currently only integer numbers (including things like hashed strings or block handles), are valid payloads."},
      {"margins and percents", "var c = Control.create(" + UIE + ")\nControl.set_margin(c, 1, 2, 3, 4)\nControl.set_contain(c, 3)\nreturn [Control.get_margin(c), Control.get_behave(c)]",
       "[[1, 2, 3, 4], 96]"},
      {"a destroyed control is invalid at once, before the context removes it",
       "var c = Control.create(" + UIE + ")\nControl.destroy(c)\nreturn Control.valid(c)", "false"},
      {"and every method on it is a fiber error", "var c = Control.create(" + UIE + ")\nControl.destroy(c)\nreturn Control.get_width(c)",
       "!invalid control (it has been destroyed?)"},
      {"name of it answers the error", "var c = Control.create(" + UIE + ")\nControl.destroy(c)\nreturn Control.name(c)",
       "!invalid control (it has been destroyed?)"},
      {"creation checks the entity", "Control.create(" + ts::script_handle(999999, core::Tag::entity) + ")",
       "!invalid or destroyed entity `999999` for arg `entity`!"},
      {"set_visible off then on reads back",
       "var c = Control.create(" + UIE + ")\nControl.set_visible(c, false)\nvar a = Control.get_visible(c)\nControl.set_visible(c, true)\n"
           "return [a, Control.get_visible(c)]",
       "[false, true]"},
      {"can_see: a child inside its clipping parent is seen, one outside is not",
       "var p = Control.create(" + UIE + ")\nControl.set_bounds_abs(p, 0, 0, 50, 40)\nControl.set_clip(p, true)\n"
           "var a = Control.child_add(p, Control.create(" + UIE + "), false)\nvar b = Control.child_add(p, Control.create(" + UIE + "), false)\n"
           "Control.set_bounds_abs(a, 10, 10, 10, 10)\nControl.set_bounds_abs(b, 100, 10, 10, 10)\nreturn [Control.can_see(a), Control.can_see(b)]",
       "[true, false]"},
      {"can_see_area and can_see_point answer the clipping parent's area on each axis",
       "var p = Control.create(" + UIE + ")\nControl.set_bounds_abs(p, 0, 0, 50, 40)\nControl.set_clip(p, true)\n"
           "var a = Control.child_add(p, Control.create(" + UIE + "), false)\nControl.set_bounds_abs(a, 10, 10, 10, 10)\n"
           "return [Control.can_see_area(a, [20, 5, 10, 10]), Control.can_see_area(a, [60, 5, 10, 10]), Control.can_see_area(a, [5, 45, 10, 10]),\n"
           "  Control.can_see_point(a, [30, 20]), Control.can_see_point(a, [30, 45]), Control.can_see_point(a, [55, 20])]",
       "[true, false, false, true, false, false]"},
      {"opacity, scale and render scale read back, each its own",
       "var c = Control.create(" + UIE + ")\nControl.set_opacity(c, 0.25)\nControl.set_scale(c, 2)\nControl.set_render_scale(c, 1.5)\n"
           "return [Control.get_opacity(c), Control.get_scale(c), Control.get_render_scale(c)]",
       "[0.25, 2, 1.5]"},
      {"child_add with a number for the inner part is refused and attaches nothing",
       "var a = Control.create(" + UIE + ")\nvar b = Control.create(" + UIE +
           ")\nvar f = Fiber.new { Control.child_add(a, b, 1) }\nf.try()\nreturn [f.error, Control.child_count(a), Control.get_parent(b)]",
       "[inner part must be a bool., 0, null]"},
  });
  // Setters without a script getter, read from the control's record.
  struct Native {
    const char* what;
    std::string script;
    std::function<bool(const ui::ControlData&)> holds;
  };
  const Native natives[] = {
      {"set_limits stores the least size, then the largest", "Control.set_limits(c, 1, 2, 30, 40)",
       [](const ui::ControlData& d) { return d.min_size == glm::vec2(1, 2) && d.max_size == glm::vec2(30, 40); }},
      {"set_width_percent then set_height_percent keep each other's axis",
       "Control.set_width_percent(c, 30)\nControl.set_height_percent(c, 70)",
       [](const ui::ControlData& d) { return d.percents == glm::vec2(30, 70); }},
      {"set_height_percent then set_width_percent too", "Control.set_height_percent(c, 70)\nControl.set_width_percent(c, 30)",
       [](const ui::ControlData& d) { return d.percents == glm::vec2(30, 70); }},
      {"set_allow_drag with a tag", "Control.set_allow_drag(c, true, \"card\")",
       [](const ui::ControlData& d) { return d.allow_drag && d.drag_tag == core::id32("card"); }},
      {"set_allow_drag off with no tag", "Control.set_allow_drag(c, true, \"card\")\nControl.set_allow_drag(c, false, null)",
       [](const ui::ControlData& d) { return !d.allow_drag && d.drag_tag == 0; }},
      {"set_system_cursor", "Control.set_system_cursor(c, 3)", [](const ui::ControlData& d) { return d.system_cursor == 3; }},
  };
  for (const Native& n : natives) {
    const std::string got = s.run("var c = Control.create(" + UIE + ")\n" + n.script + "\nreturn c");
    const ui::ControlData* d = got.empty() || got[0] == '!' ? nullptr : ui::control_record((Control)(std::stoull(got) & 0xffffffffu));
    EXPECT(std::string(n.what) + " (got " + got + ")", d && n.holds(*d));
  }
  // Redefining one control's render or process function releases the function it replaces.
  const std::string made = s.run("return Control.create(" + UIE + ")");
  s.run("UI.define_control_render(" + made + ", Fn.new {|c, x, y, w, h| })\nUI.define_control_process(" + made + ", Fn.new {|u, c, e| })");
  const u64 held = script::script_function_count(s.vm);
  s.run("for (i in 0...10) UI.define_control_render(" + made + ", Fn.new {|c, x, y, w, h| })");
  EXPECT("ten render redefinitions of a control leave the live handles where one left them", script::script_function_count(s.vm) == held);
  s.run("for (i in 0...10) UI.define_control_process(" + made + ", Fn.new {|u, c, e| })");
  EXPECT("and so do process redefinitions", script::script_function_count(s.vm) == held);

  // A typed control of a script type runs the type's init through the queue the drain empties.
  EXPECT("a typed control takes its script type's init",
         s.run("var seen = []\nUI.define_init(\"test: typed.control\", Fn.new {|c| seen.add(Control.get_type(c)) })\n"
               "var c = Control.internal_create_typed_(" + UIE + ", \"test: typed.control\")\nUI.drain()\nreturn seen") ==
             "[" + std::to_string(core::id32("test: typed.control")) + "]");
  EXPECT("the render bounds reader answers a control's render bounds",
         s.run("var c = Control.create(" + UIE + ")\nControl.set_bounds_abs(c, 4, 5, 60, 70)\nreturn UI.render_bounds_reader.call(c)") ==
             "[4, 5, 60, 70]");
}

// --- kinds -------------------------------------------------------------------------------------

// Control.enter and Control.press taken twice on each of two controls, each alone: the
// inside and pressed states a script reads follow for that control only; a disabled control
// takes neither.
void pairs_case() {
  Scene sc;
  ControlVM s;
  const std::string UIE = ts::script_entity(sc.ui_entity);
  const std::string make = "var cs = [Control.create(" + UIE + "), Control.create(" + UIE + ")]\n"
                           "Control.set_bounds_abs(cs[0], 0, 0, 100, 100)\nControl.set_bounds_abs(cs[1], 200, 0, 100, 100)\n"
                           "for (c in cs) Control.set_allow_input(c, true)\n"
                           "var read = Fn.new { cs.map {|c| (Control.get_input_inside(c) ? \"i\" : \"-\") + (Control.get_input_pressed(c) ? \"p\" : \"-\") }.join(\" \") }\n";
  const std::string cycle = "var out = []\nfor (k in 0..1) {\n  var c = cs[k]\n  for (round in 1..2) {\n"
                            "    Control.enter(c, true)\n    out.add(read.call())\n    Control.press(c, true)\n    out.add(read.call())\n"
                            "    Control.press(c, false)\n    out.add(read.call())\n    Control.enter(c, false)\n    out.add(read.call())\n  }\n}\n";
  run_cases(s, {
      {"enter, press, release and exit, twice on each of two controls", make + cycle + "return out.join(\", \")",
       "i- --, ip --, i- --, -- --, i- --, ip --, i- --, -- --, -- i-, -- ip, -- i-, -- --, -- i-, -- ip, -- i-, -- --"},
      {"a disabled control takes neither enter nor press",
       make + "Control.set_disabled(cs[0], true)\nControl.enter(cs[0], true)\nControl.press(cs[0], true)\nreturn read.call()", "-- --"},
  });
}

void kinds_case() {
  Scene sc;
  ControlVM s;
  const std::string UIE = ts::script_entity(sc.ui_entity);
  std::string long_text(200, 'x');
  for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = (char)('a' + i % 26);
  run_cases(s, {
      {"a button is of its kind with a data block",
       "var b = UIButton.create(" + UIE + ")\nreturn [Control.get_type(b) == " + std::to_string(ui::kButtonType) + ", Control.get_data(b) != 0]",
       "[true, true]"},
      {"button text", "var b = UIButton.create(" + UIE + ")\nvar a = UIButton.get_text(b)\nUIButton.set_text(b, \"Go\")\nreturn [a, UIButton.get_text(b)]",
       "[, Go]"},
      {"set_scroll(10, 20) stores horizontal 20 and vertical 10",
       "var s = UIScroll.create(" + UIE + ")\nControl.set_bounds_abs(s, 0, 0, 100, 100)\nvar big = Control.create(" + UIE +
           ")\nControl.set_bounds_abs(big, 0, 0, 500, 500)\nUIScroll.add(s, big)\nUIScroll.set_scroll(s, 10, 20)\n"
           "return [UIScroll.get_scroll_h(s), UIScroll.get_scroll_v(s), UIScroll.count(s), UIScroll.index(s, big)]",
       "[20, 10, 1, 0]"},
      {"a scroll's content not taller than it reads 0 percent",
       "var s = UIScroll.create(" + UIE + ")\nControl.set_bounds_abs(s, 0, 0, 100, 100)\nreturn [UIScroll.get_percent_v(s), UIScroll.can_scroll_v(s)]",
       "[0, false]"},
      {"a list get at 2 of two items names both",
       "var l = UIList.create(" + UIE + ")\nUIList.add(l, Control.create(" + UIE + "))\nUIList.add(l, Control.create(" + UIE +
           "))\nreturn UIList.get(l, 2)",
       "!list get index out of bounds. list has `2` items, index `2` requested"},
      {"scroll and list add across two UIs are refused and add nothing",
       "var s = UIScroll.create(" + UIE + ")\nvar l = UIList.create(" + UIE + ")\nvar b = Control.create(" + ts::script_entity(sc.other_ui) +
           ")\nvar f = Fiber.new { UIScroll.add(s, b) }\nf.try()\nvar g = Fiber.new { UIList.add(l, b) }\ng.try()\n"
           "return [f.error, g.error, UIScroll.count(s), UIList.count(l)]",
       "[cannot add child control to parent (via scroll add) if their UI context is not the same. i.e a control from a different UI is "
       "involved!, cannot add child control (via list add) to parent if their UI context is not the same. i.e a control from a "
       "different UI is involved!, 0, 0]"},
      {"remove takes an item out, index of none or a stranger is -1",
       "var s = UIScroll.create(" + UIE + ")\nvar a = Control.create(" + UIE + ")\nvar b = Control.create(" + UIE +
           ")\nUIScroll.add(s, a)\nUIScroll.add(s, b)\nUIScroll.remove(s, a)\nvar l = UIList.create(" + UIE + ")\nUIList.add(l, a)\n"
           "UIList.remove(l, a)\nreturn [UIScroll.count(s), UIScroll.index(s, b), UIScroll.index(s, a), UIScroll.index(s, null), UIList.count(l)]",
       "[1, 0, -1, -1, 0]"},
      {"clear mode 2 hides the items, mode 0 destroys them",
       "var s = UIScroll.create(" + UIE + ")\nvar a = Control.create(" + UIE + ")\nUIScroll.add(s, a)\nUIScroll.clear(s, 2)\n"
           "var hidden = [UIScroll.count(s), Control.get_visible(a)]\nvar l = UIList.create(" + UIE + ")\nvar b = Control.create(" + UIE +
           ")\nUIList.add(l, b)\nUIList.clear(l, 0)\nreturn [hidden, Control.valid(b)]",
       "[[1, false], false]"},
      {"a scroll get below 0", "UIScroll.get(UIScroll.create(" + UIE + "), -1)",
       "!scroll get index out of bounds. scroll has `0` items, index `-1` requested"},
      {"list add gives unset items the left-top behave",
       "var l = UIList.create(" + UIE + ")\nvar c = Control.create(" + UIE + ")\nUIList.add(l, c)\nreturn [UIList.count(l), Control.get_behave(c)]",
       "[1, 96]"},
      {"scroll add refuses a cycle",
       "var s = UIScroll.create(" + UIE + ")\nvar p = Control.create(" + UIE + ")\nControl.child_add(p, s, false)\nUIScroll.add(s, p)",
       "!cannot add child control to parent: the child is the parent itself or one of its ancestors"},
      {"collapse then expand restores a window's size",
       "var w = UIWindow.create(" + UIE + ")\nControl.set_size(w, 300, 200)\nUIWindow.set_collapsed(w, true)\nvar mid = [Control.get_width(w), Control.get_height(w)]\n"
           "UIWindow.set_collapsed(w, false)\nreturn [mid, Control.get_width(w), Control.get_height(w)]",
       "[[300, 40], 300, 200]"},
      {"a label's text of 200 characters reads back whole",
       "var l = UILabel.create(" + UIE + ")\nUILabel.set_text(l, \"" + long_text + "\")\nreturn UILabel.get_text(l)", long_text},
      {"text control text", "var t = UIText.create(" + UIE + ")\nUIText.set_text(t, \"hello\")\nreturn [UIText.get_text(t), UIText.has_selected(t)]",
       "[hello, false]"},
      {"a text control given a non-string is empty", "var t = UIText.create(" + UIE + ")\nUIText.set_text(t, \"a\")\nUIText.set_text(t, 12)\nreturn UIText.get_text(t)",
       ""},
      {"kind creation checks the entity", "UIPanel.create(" + ts::script_handle(999999, core::Tag::entity) + ")",
       "!invalid or destroyed entity `999999` for arg `entity`!"},
      {"each scroll axis and percent is set on its own",
       "var s = UIScroll.create(" + UIE + ")\nControl.set_bounds_abs(s, 0, 0, 100, 100)\nvar big = Control.create(" + UIE +
           ")\nControl.set_bounds_abs(big, 0, 0, 300, 500)\nUIScroll.add(s, big)\nUIScroll.set_scroll_v(s, 40)\nUIScroll.set_scroll_h(s, 30)\n"
           "var a = [UIScroll.get_scroll_v(s), UIScroll.get_scroll_h(s)]\nUIScroll.set_percent_v(s, 0.5)\nUIScroll.set_percent_h(s, 0.25)\n"
           "return [a, UIScroll.get_scroll_v(s), UIScroll.get_scroll_h(s), UIScroll.get_percent_v(s), UIScroll.get_percent_h(s)]",
       "[[40, 30], 200, 50, 0.5, 0.25]"},
      {"scroll and list get answer the item at an index",
       "var s = UIScroll.create(" + UIE + ")\nvar a = Control.create(" + UIE + ")\nvar b = Control.create(" + UIE +
           ")\nUIScroll.add(s, a)\nUIScroll.add(s, b)\nvar l = UIList.create(" + UIE + ")\nvar c = Control.create(" + UIE + ")\nUIList.add(l, c)\n"
           "return [UIScroll.get(s, 1) == b, UIScroll.get(s, 0) == a, UIList.get(l, 0) == c]",
       "[true, true, true]"},
      {"invalidate focuses the text control, with a text or with null",
       "var t = UIText.create(" + UIE + ")\nvar u = UIText.create(" + UIE + ")\nUIText.invalidate(t, \"before\")\nvar a = UI.get_focused(" + UIE +
           ") == t\nUIText.invalidate(u, null)\nreturn [a, UI.get_focused(" + UIE + ") == u]",
       "[true, true]"},
  });
  // A label's extents from a script are the engine's own measure.
  const std::string lab = s.run("var l = UILabel.create(" + UIE + ")\nUILabel.set_text(l, \"measure me\")\nreturn l");
  const Control measured = lab.empty() || lab[0] == '!' ? 0 : (Control)(std::stoull(lab) & 0xffffffffu);
  const glm::vec4 extents = ui::label_get_text_extents(measured, 2, 6);
  const std::string got_extents = s.run("return UILabel.get_text_extents(" + ts::script_handle(measured, core::Tag::control) + ", 2, 6)");
  if (!(extents.z > 0.0f && extents.w > 0.0f))
    VORN_SKIP(kSuite, "a label's text extents from a script", "no font is loaded here: a label measures nothing");
  else
    EXPECT("a label's text extents from a script are the engine's width and height (got " + got_extents + ")",
           measured && got_extents == s.run("return [" + std::to_string(extents.z) + ", " + std::to_string(extents.w) + "]"));

  // A text-store field overwritten with a number (as Block.field_set could) is refused: the
  // label reads empty and writes nothing.
  const std::string made = s.run("var l = UILabel.create(" + UIE + ")\nUILabel.set_text(l, \"mine\")\nreturn l");
  const Control label = (Control)(std::stoull(made) & 0xffffffffu);
  const ui::Row row = ui::data_row(*ui::control_record(label));
  const std::string L = ts::script_handle(label, core::Tag::control);
  blocks::field_set<f64>(row.block, row.instance, ui::field_of(row, "text_store"), -1, 12345.0);
  EXPECT("a forged text store reads empty", s.run("return UILabel.get_text(" + L + ")") == "");
  EXPECT("and a write through it changes nothing",
         s.run("UILabel.set_text(" + L + ", \"other\")\nreturn UILabel.get_text(" + L + ")") == "");

  // A text control's edit-buffer field pointed at another text control's buffer names nothing:
  // the control keeps its own.
  const std::string pair = s.run("var a = UIText.create(" + UIE + ")\nUIText.set_text(a, \"secret\")\nvar b = UIText.create(" + UIE +
                                 ")\nUIText.set_text(b, \"plain\")\nreturn [a, b]");
  const Control ta = (Control)(std::stoull(pair.substr(1)) & 0xffffffffu);
  const Control tb = (Control)(std::stoull(pair.substr(pair.find(", ") + 2)) & 0xffffffffu);
  const ui::Row ra = ui::data_row(*ui::control_record(ta)), rb = ui::data_row(*ui::control_record(tb));
  const f64 buffer_a = blocks::field_get<f64>(ra.block, ra.instance, ui::field_of(ra, "edit_buffer"), -1);
  blocks::field_set<f64>(rb.block, rb.instance, ui::field_of(rb, "edit_buffer"), -1, buffer_a);
  EXPECT("a forged edit-buffer field reads the control's own text",
         s.run("return UIText.get_text(" + ts::script_handle(tb, core::Tag::control) + ")") == "plain");
  s.run("UIText.set_text(" + ts::script_handle(tb, core::Tag::control) + ", \"over\")");
  EXPECT("and a write through it leaves the other control's text", s.run("return UIText.get_text(" + ts::script_handle(ta, core::Tag::control) + ")") == "secret");
}

static void register_script_ui_controls() {
  test::register_test("script.ui.controls", "modules", modules_case);
  test::register_test("script.ui.controls", "control", control_case);
  test::register_test("script.ui.controls", "refusals", refusals_case);
  test::register_test("script.ui.controls", "kinds", kinds_case);
  test::register_test("script.ui.controls", "enter and press pairs", pairs_case);
}
VORN_TEST_REGISTRAR(register_script_ui_controls);

}}  // namespace VORN_UNIT

}  // namespace vorn::script::ui_controls_test
