// Suite "script.ui": the class UI of "vorn: world" driven through a VM of the case's own that
// holds the engine's world module files. "module": every UI method binds. "class": creation
// checks, colour spaces, focus events, root controls, canvas points, draw arguments and the
// refusals of a missing context or control. "dispatch": script-defined control types through
// their render, init and process functions, the bounded queues and their takes, World.render_ui_,
// listeners, and the handles a redefinition releases. "cancelled": what process handlers and
// listeners see of cancelled events. "context": what a script sets on a context and its
// controls read back, and their number arguments of another kind refused. "mirrors": every drawing mirror of `Draw` adds the vertices
// of the engine's own call, and its bad arguments draw nothing. "gradients": the gradient draws reach a
// draw context on a recording renderer, and their bad arguments are fiber errors. "text": the
// texts UI.draw_text answers, with Lato loaded (skipped without it). The hook
// module "script_ui_hooks" makes controls from inside a foreign call, as the control class will.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/ui/vorn.world.ui.bind.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_script_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.ui");

namespace ui = vorn::world::ui;
using test_support::script_entity;
using test_support::script_handle;
using test_support::script_world;
using ui::Control;


i32 g_quits = 0;
void count_quit(int) { g_quits += 1; }

// Hooks.make(ui, type, count): makes `count` root controls of the type (by name) inside this
// foreign call and answers the last, tagged.
void hooks_make(WrenVM* vm) {
  const Entity e = bind::slot_entity_quiet(vm, 1);
  const char* type = wrenGetSlotString(vm, 2);
  const i32 n = (i32)wrenGetSlotDouble(vm, 3);
  Control c = 0;
  for (i32 i = 0; i < n; ++i) c = ui::make_control(e, core::id32(type), 0);
  bind::write_tagged(vm, 0, c, core::Tag::control);
}

WrenForeignMethodFn hooks_binder(WrenVM* vm, const char* module, const char* class_name, bool is_static, const char* signature) {
  if (strcmp(module, "script_ui_hooks") == 0 && strcmp(signature, "make(_,_,_)") == 0) return hooks_make;
  return script::bind_foreign_method(vm, module, class_name, is_static, signature);
}

// A VM with the five world modules from the engine's module folder, the blocks module the
// event reader imports, the hooks, and "script_ui_keep" whose Keep.log collects what the
// script functions see.
struct UIScriptVM : test_support::BindingVM {
  bool modules_ok = true;
  UIScriptVM()
      : BindingVM("script_ui_case_",
                  "import \"vorn: world\" for World, Entity, UI, UIEvent\n"
                  "import \"script_ui_hooks\" for Hooks\n"
                  "import \"script_ui_keep\" for Keep\n",
                  hooks_binder) {
    g_quits = 0;
    script::set_quit_fn(count_quit);
    std::string blocks_source = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    modules_ok = !blocks_source.empty() && declare("vorn: blocks", blocks_source.c_str());
    for (const auto& m : test_support::kWorldModuleFiles) {
      std::string source = test::blocks_fixture::read_source(m[1]);
      modules_ok = modules_ok && !source.empty() && declare(m[0], source.c_str());
    }
    declare("script_ui_hooks", "class Hooks {\n  foreign static make(ui, type, count)\n}\n");
    declare("script_ui_keep", "class Keep {\n  static log { __log }\n  static log=(v) { __log = v }\n}\nKeep.log = []\n");
  }
  ~UIScriptVM() {
    close();
    script::set_quit_fn(nullptr);
  }
  std::string log() { return run("return Keep.log"); }
  void clear_log() { run("Keep.log = []"); }
};

struct ScriptCase {
  std::string what, body, expect;
};

void run_cases(UIScriptVM& s, const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    std::string got = s.run(c.body);
    EXPECT(c.what + ": " + c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

std::string C(Control c) { return script_handle(c, core::Tag::control); }

// A world with a camera entity and a UI entity carrying an 800 x 600 context.
struct Scene {
  test_support::ScopedUniverse scope;
  test_support::ScopedInput input;
  World w = 0;
  Entity camera = 0, ui_entity = 0;
  Scene() {
    w = create(strings::add("script.ui.test"));
    camera = entity::create_named(w, strings::add("ui camera"));
    camera::create(camera);
    ui_entity = entity::create_named(w, strings::add("ui root"));
    ui::create_ui(ui_entity, glm::vec3(0.0f), glm::vec2(800.0f, 600.0f), camera);
  }
  ~Scene() {
    destroy(w);
    process_pending_destroys();
  }
  ui::UIData& ctx() { return ui::context_of(ui_entity); }
  // The types of the events queued since the last call, by name.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const ui::UIEvent& e : ctx().events) {
      const char* t = e.type == core::id32("focus") ? "focus" : e.type == core::id32("unfocus") ? "unfocus" : "other";
      out.push_back(std::string(t) + " " + std::to_string(e.control));
    }
    vn::array::clear(ctx().events);
    return out;
  }
};

bool event_block_ready() {
  assets::testing::define_once(ui::kEventBlockName,
                               assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/ui/event.block.vn")));
  return blocks::has_block(ui::kEventBlock) && ui::ensure_event_block() != 0;
}

// --- module ----------------------------------------------------------------------------------

void module_case() {
  test_support::ScopedUniverse scope;
  test::LogCapture log;
  {
    UIScriptVM s;
    EXPECT("the world modules compile with every UI method bound", s.modules_ok);
    EXPECT("the class UI is the one of \"vorn: world\"", s.run("return UI.has(0)") == "false");
  }
  EXPECT("and no UI method was reported missing", !log.has("className:`UI`") && !log.has("Could not find foreign method"));
}

// --- class -------------------------------------------------------------------------------------

void class_case() {
  Scene sc;
  UIScriptVM s;
  const std::string UIE = script_entity(sc.ui_entity), CAM = script_entity(sc.camera);
  Entity fresh = entity::create_named(sc.w, strings::add("fresh"));
  Entity bare = entity::create(sc.w);
  Entity gone = entity::create(sc.w);
  entity::destroy(gone);
  process_pending_destroys();
  World other = create(strings::add("script.ui.other"));
  Entity far_camera = entity::create_named(other, strings::add("far camera"));
  camera::create(far_camera);
  Entity no_camera = entity::create_named(sc.w, strings::add("plain"));
  const std::string GONE = script_entity(gone), FRESH = script_entity(fresh), BARE = script_entity(bare);

  run_cases(s, {
      {"width 0 is told first, even for a dead entity", "UI.create(" + GONE + ", 0, 0, 0, 10, 0, " + CAM + ")",
       "!width for a UI canvas must be bigger than 0"},
      {"then the height", "UI.create(" + GONE + ", 0, 0, 10, 0, 0, " + CAM + ")", "!height for a UI canvas must be bigger than 0"},
      {"then the entity", "UI.create(" + GONE + ", 0, 0, 10, 10, 0, " + CAM + ")",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"a dead camera", "UI.create(" + FRESH + ", 0, 0, 10, 10, 0, " + GONE + ")",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `camera (required for a UI)`!"},
      {"a camera of another world", "UI.create(" + FRESH + ", 0, 0, 10, 10, 0, " + script_entity(far_camera) + ")",
       "!Camera entity `far camera` is not in the same world as the UI entity `fresh`!\n> [Error] The camera is in a world "
       "named `script.ui.other`, and the ui is in a world named `script.ui.test`"},
      {"a camera entity without a camera", "UI.create(" + FRESH + ", 0, 0, 10, 10, 0, " + script_entity(no_camera) + ")",
       "!entity `plain` has no camera attached? expected one!"},
      {"nothing was made by the refusals", "return UI.has(" + FRESH + ")", "false"},
      {"a context is made with its bounds and depth",
       "UI.create(" + FRESH + ", 10, 20, 300, 200, 5, " + CAM + ")\nreturn [UI.has(" + FRESH + "), UI.get_pos(" + FRESH +
           "), UI.get_size(" + FRESH + ")]",
       "[true, [10, 20, 5], [300, 200]]"},
      {"and destroyed by a script", "UI.destroy(" + FRESH + ")\nreturn UI.has(" + FRESH + ")", "false"},
      {"the colour space after linear", "UI.set_color_space(" + UIE + ", \"linear\")\nreturn UI.get_color_space(" + UIE + ")", "linear"},
      {"after inherit", "UI.set_color_space(" + UIE + ", \"inherit\")\nreturn UI.get_color_space(" + UIE + ")", "inherit"},
      {"after another name", "UI.set_color_space(" + UIE + ", \"display-p3\")\nreturn UI.get_color_space(" + UIE + ")", "srgb"},
      {"a new context holds one root", "return UI.get_control_count(" + UIE + ")", "1"},
      {"index 0 is that root", "return UI.get_control(" + UIE + ", 0) == UI.get_debug_control(" + UIE + ")", "true"},
      {"the index at the count fails", "return UI.get_control(" + UIE + ", 1)",
       "!index out of range for get_control! must be >= 0 and < get_control_count"},
      {"a negative index fails", "return UI.get_control(" + UIE + ", -1)",
       "!index out of range for get_control! must be >= 0 and < get_control_count"},
      {"an entity without a context is a fiber error", "return UI.get_size(" + BARE + ")", "!Entity doesn't have a UI attached?"},
      {"also for focus_invalidate", "UI.focus_invalidate(" + BARE + ")", "!Entity doesn't have a UI attached?"},
      {"event_cancelled checks the entity first", "return UI.event_cancelled(" + GONE + ", 1)",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"mouse_to_canvas needs a context", "return UI.mouse_to_canvas(" + BARE + ", 1, 2)", "!Invalid UI Entity in `mouse_to_canvas`."},
      {"get_named without a context is null", "return UI.get_named(" + BARE + ", \"x\")", "null"},
      {"get_named_all without a context is empty", "return UI.get_named_all(" + BARE + ", \"x\")", "[]"},
      {"a control of another tag", "UI.focus(" + UIE + ")", "!invalid control (expected a control handle)"},
      {"a control that is no number", "UI.focus(\"x\")", "!invalid control passed in (expected control handle)"},
      {"control 0", "UI.focus(0)", "!invalid control (expected a valid control, got an empty handle)"},
      {"strings round-trip", "var h = UI.set_string(0, \"hello\")\nreturn [UI.get_string(h), UI.set_string(h, \"again\") == h, UI.get_string(h)]",
       "[hello, true, again]"},
      {"a handle past 32 bits names no string, and setting it makes a new one",
       "var h = UI.set_string(0, \"kept\")\nvar far = h + 4294967296\nreturn [UI.get_string(far), UI.set_string(far, \"other\") != h, UI.get_string(h)]",
       "[null, true, kept]"},
  });

  // Focus: another control queues "unfocus" of the old before "focus" of the new; again, nothing.
  const Control a = ui::make_control(sc.ui_entity, 0, 0), b = ui::make_control(sc.ui_entity, 0, 0);
  sc.queued();
  s.run("UI.focus(" + C(a) + ")");
  const std::vector<std::string> first = sc.queued();
  s.run("UI.focus(" + C(b) + ")");
  const std::vector<std::string> second = sc.queued();
  s.run("UI.focus(" + C(b) + ")");
  const std::vector<std::string> third = sc.queued();
  EXPECT("focus queues focus", first == std::vector<std::string>{"focus " + std::to_string(a)});
  EXPECT("focusing another control queues unfocus of the old, then focus",
         second == (std::vector<std::string>{"unfocus " + std::to_string(a), "focus " + std::to_string(b)}));
  EXPECT("refocusing the focused control queues nothing", third.empty());
  EXPECT("get_focused answers it", s.run("return UI.get_focused(" + UIE + ") == " + C(b)) == "true");
  // The second cycle: back to the first control, then unfocused, and focused once more.
  s.run("UI.focus(" + C(a) + ")");
  const std::vector<std::string> back = sc.queued();
  s.run("UI.unfocus(" + C(a) + ")");
  const std::vector<std::string> off = sc.queued();
  const std::string none = s.run("return UI.get_focused(" + UIE + ")");
  s.run("UI.focus(" + C(a) + ")");
  const std::vector<std::string> again = sc.queued();
  EXPECT("focus back on the first: unfocus of the second, then focus; unfocus: unfocus and nothing focused; focus again: focus",
         back == (std::vector<std::string>{"unfocus " + std::to_string(b), "focus " + std::to_string(a)}) &&
             off == std::vector<std::string>{"unfocus " + std::to_string(a)} && none == "null" &&
             again == std::vector<std::string>{"focus " + std::to_string(a)});

  EXPECT("internal_emit_ answers the id event_make_id announced",
         s.run("var next = UI.event_make_id(" + UIE + ")\nreturn UI.internal_emit_(" + C(b) + ", 5) == next && next != 0") == "true");
  sc.queued();
  // The type a script emits: a whole number as it is, anything past 32 bits or below 0 as 0;
  // a type that is no number emits nothing.
  struct EmitType {
    const char* script;
    ID32 type;
  };
  for (const EmitType& row : {EmitType{"7", 7u}, EmitType{"4294967295", 0xffffffffu}, EmitType{"-5", 0u}, EmitType{"4294967303", 0u}}) {
    vn::array::clear(sc.ctx().events);
    s.run("UI.internal_emit_(" + C(b) + ", " + row.script + ")");
    EXPECT(std::string("an emitted type ") + row.script + " is queued as " + std::to_string(row.type),
           sc.ctx().events.count == 1 && sc.ctx().events[0].type == row.type && sc.ctx().events[0].control == b);
  }
  vn::array::clear(sc.ctx().events);
  EXPECT("a type that is no number is a fiber error and emits nothing",
         s.run("UI.internal_emit_(" + C(b) + ", \"x\")") == "!event type must be a number." && sc.ctx().events.count == 0);

  // A script's event id reaches the engine as the unsigned id it stands for: whole numbers
  // as they are, a row's negative id as its 32 bits, and a number past both ranges as 0.
  struct CancelId {
    const char* script;
    u32 id;
  };
  const CancelId cancel_ids[] = {
      {"7", 7u},         {"40000", 40000u},           {"3000000000", 3000000000u}, {"-5", 0xfffffffbu},
      {"-2147483648", 0x80000000u}, {"4294967296", 0u}, {"-2147483649", 0u},
  };
  for (const CancelId& row : cancel_ids) {
    vn::array::clear(sc.ctx().cancelled_events);
    const std::string got = s.run("UI.event_cancel(" + UIE + ", " + row.script + ")\nreturn UI.event_cancelled(" + UIE + ", " + row.script + ")");
    EXPECT(std::string("a script cancelling event ") + row.script + " cancels engine id " + std::to_string(row.id) + " and no other (got " + got + ")",
           got == "true" && ui::event_cancelled(sc.ui_entity, row.id) && sc.ctx().cancelled_events.count == 1);
  }
  vn::array::clear(sc.ctx().cancelled_events);
  EXPECT("the UI render commit refuses a handle that is no world",
         s.run("UI.internal_ui_render_commit_(" + UIE + ")") == "!invalid world");
  const World ended = create(strings::add("script.ui.ended"));
  destroy(ended);
  process_pending_destroys();
  EXPECT("the UI render commit and reset refuse a destroyed world",
         s.run("UI.internal_ui_render_commit_(" + script_world(ended) + ")") == "!invalid world" &&
             s.run("UI.internal_ui_render_reset_(" + script_world(ended) + ")") == "!invalid world");

  // A destroyed control is a fiber error, not an assertion.
  ui::control_destroy(a);
  EXPECT("a destroyed control", s.run("UI.mark(" + C(a) + ")") == "!invalid control (it has been destroyed?)");

  // Drawing: a three-number colour is refused; four draw.
  EXPECT("a three-number colour in a draw call",
         s.run("UI.draw_quad(" + C(b) + ", 0, 0, 0, 10, 10, 0, [1, 1, 1])") == "!float4 arguments require at least 4 elements (x,y,z,w)");
  EXPECT("a colour that is no list", s.run("UI.draw_quad(" + C(b) + ", 0, 0, 0, 10, 10, 0, 7)") == "!float4 expected a list as input");
  EXPECT("four numbers draw", s.run("UI.draw_quad(" + C(b) + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1])\nreturn 1") == "1");
  EXPECT("an image of 0", s.run("UI.draw_image(" + C(b) + ", 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], 0, 0)") ==
                              "!invalid image passed into UI.draw_image!");
  EXPECT("an image of another tag", s.run("UI.draw_image(" + C(b) + ", 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], " + UIE +
                                          ", 0)") == "!invalid image");

  // Mouse to canvas: the camera destroyed and no default camera: the point as it is, at the
  // context's depth.
  ui::set_bounds(sc.ui_entity, glm::vec3(0.0f, 0.0f, 7.0f), glm::vec2(800.0f, 600.0f));
  entity::destroy(sc.camera);
  process_pending_destroys();
  const bool no_default = !entity::valid(camera::get_default(sc.w));
  EXPECT("mouse_to_canvas without a camera answers the point at the context's depth",
         no_default && s.run("return UI.mouse_to_canvas(" + UIE + ", 12, 34)") == "[12, 34, 7]");
  EXPECT("no script error ended the engine", g_quits == 0);
  destroy(other);
}

// --- dispatch ----------------------------------------------------------------------------------

void dispatch_case() {
  Scene sc;
  UIScriptVM s;
  const std::string UIE = script_entity(sc.ui_entity), W = script_world(sc.w);
  const char* kType = "test: counter.control";
  const ID32 type = core::id32(kType);
  const std::string T = std::string("\"") + kType + "\"";

  run_cases(s, {
      {"a render function", "UI.define_render(" + T + ", Fn.new {|c, x, y, w, h| Keep.log.add([\"r\", c, x, y, w, h]) })\nreturn 1", "1"},
      {"an init function", "UI.define_init(" + T + ", Fn.new {|c| Keep.log.add([\"i\", c]) })\nreturn 1", "1"},
      {"a process function",
       "UI.define_process(" + T + ", Fn.new {|ui, c, e| Keep.log.add([\"p\", c, e.type, e.field(\"no_such_field\")]) })\nreturn 1", "1"},
      {"a type name that is no string is ignored", "UI.internal_define_type_render_(3, Fn.new {})\nreturn 1", "1"},
      {"a render that is no function is refused", "UI.internal_define_type_render_(" + T + ", 5)", "!fn must be a function."},
      {"an init that is no function", "UI.internal_define_type_init_(" + T + ", null)", "!fn must be a function."},
      {"a process that is no function", "UI.internal_define_type_process_(" + T + ", \"f\")", "!fn must be a function."},
  });

  // Direct (no foreign call running): init at once, then render with the render bounds, the
  // refused definitions above leaving the first ones in place. Each comes right after a module
  // load, which leaves the VM without slots (as a game's start does).
  const Control c1 = ui::make_control(sc.ui_entity, type, 0);
  ui::control_set_bounds(c1, glm::vec4(10.0f, 20.0f, 30.0f, 40.0f));
  s.declare("script_ui_loaded_before_init", "var Loaded = 1\n");
  ui::commit_now(sc.ui_entity);
  EXPECT("an init outside a foreign call runs at once", s.log() == "[[i, " + C(c1) + "]]");
  s.clear_log();
  s.declare("script_ui_loaded_before_render", "var Loaded = 2\n");
  vn::Array<Control> left(vn::scratch_allocator());
  ui::render(sc.w, left);
  const glm::vec4 rb = ui::control_get_render_bounds(c1);
  char bounds[128];
  snprintf(bounds, sizeof bounds, "%g, %g, %g, %g", rb.x, rb.y, rb.z, rb.w);
  EXPECT("a render outside a foreign call runs at once with the render bounds",
         s.log() == "[[r, " + C(c1) + ", " + bounds + "]]" && ui_bind::pending_renders() == 0);
  s.clear_log();

  // Inside a foreign call: queued; a take hands (control, function) pairs in queue order.
  const Control plain1 = ui::make_control(sc.ui_entity, 0, 0);
  const Control c2 = ui::make_control(sc.ui_entity, type, 0), c3 = ui::make_control(sc.ui_entity, type, 0);
  const Control plain2 = ui::make_control(sc.ui_entity, 0, 0);
  s.clear_log();
  vn::Array<Control> native_left(vn::scratch_allocator());
  ui::render(sc.w, native_left);
  s.clear_log();
  const std::string unrendered = s.run("return World.render_ui_(" + W + ")");
  EXPECT("a render inside a foreign call is queued", ui_bind::pending_renders() == 3 && s.log() == "[]");
  std::string expect_left = "[";
  for (u64 i = 0; i < native_left.count; ++i) expect_left += (i ? ", " : "") + C(native_left.items[i]);
  expect_left += "]";
  EXPECT("render_ui_ answers the controls without a render, in render order (" + unrendered + ")",
         unrendered == expect_left && unrendered.find(C(plain1)) < unrendered.find(C(plain2)) &&
             unrendered.find(C(c2)) == std::string::npos);
  EXPECT("three queued renders take as six items in queue order",
         s.run("var t = UI.internal_take_pending_renders_()\nreturn [t.count, t[0], t[2], t[4], t[1] is Fn, t[5] is Fn]") ==
             "[6, " + C(c1) + ", " + C(c2) + ", " + C(c3) + ", true, true]");
  EXPECT("and a second take is empty", s.run("return UI.internal_take_pending_renders_()") == "[]");
  EXPECT("drain runs queued renders", s.run("World.render_ui_(" + W + ")\nUI.drain()\nreturn Keep.log.count") == "3" &&
                                          ui_bind::pending_renders() == 0);
  s.clear_log();

  // Inits made inside a foreign call are queued as well.
  EXPECT("an init inside a foreign call is queued",
         s.run("var c = Hooks.make(" + UIE + ", " + T + ", 1)\nreturn [Keep.log.count, UI.internal_take_pending_inits_()[0] == c]") ==
             "[0, true]");

  // The bounds: the 1,025th render and the 513th init are dropped with the warning.
  s.run("Hooks.make(" + UIE + ", " + T + ", 510)");  // 514 controls of the type now, 510 inits queued
  i32 init_warnings = ui_test::warnings("vorn / ui / init / pending overflow, dropping control", [&] {
    s.run("Hooks.make(" + UIE + ", " + T + ", 3)");
  });
  EXPECT("the 513th init is dropped with the warning", init_warnings == 1 && ui_bind::pending_inits() == 512);
  s.run("UI.internal_take_pending_inits_()");
  // 517 typed controls; 508 more make 1,025 renders in one walk.
  for (int i = 0; i < 508; ++i) ui::make_control(sc.ui_entity, type, 0);
  s.run("UI.internal_take_pending_inits_()");
  i32 render_warnings = ui_test::warnings("vorn / ui / render / pending overflow, dropping control", [&] {
    s.run("World.render_ui_(" + W + ")");
  });
  EXPECT("the 1,025th render is dropped with the warning (" + std::to_string(render_warnings) + ", " +
             std::to_string(ui_bind::pending_renders()) + ")",
         render_warnings == 1 && ui_bind::pending_renders() == 1024);
  EXPECT("the full queue takes as 2,048 items", s.run("return UI.internal_take_pending_renders_().count") == "2048");
  s.clear_log();

  // Process: target 0 reaches every control of the type; rows are read by field name (the
  // cancelled events are the "cancelled" case's).
  if (!event_block_ready()) {
    VORN_SKIP("script.ui", "process", "block `vorn: ui/event.block` is not registered");
  } else {
    ui::UIData& ctx = sc.ctx();
    vn::array::clear(ctx.events);
    ui::UIEvent broadcast = ui::new_event(ctx, strings::add("ping"), 0);
    ui::queue_event(ctx, broadcast);
    ui::internal_tick_events();
    const std::string seen = s.log();
    const std::string ping = std::to_string(core::id32("ping"));
    EXPECT("target 0 reaches every control of the type (" + seen.substr(0, 120) + ")",
           seen.find("[p, " + C(c1) + ", " + ping + ", null]") != std::string::npos &&
               seen.find("[p, " + C(c2) + ", " + ping + ", null]") != std::string::npos &&
               seen.find("[p, " + C(c3) + ", " + ping + ", null]") != std::string::npos);
    s.clear_log();

    // Listeners get the context's entity and the routed rows.
    const std::string handle = s.run("return UI.listen(Fn.new {|ui, e| Keep.log.add([ui, e.type, e.control]) })");
    EXPECT("listen answers a handle", handle != "0" && handle[0] != '!');
    ui::emit(c1, core::id32("pong"));
    ui::internal_tick_events();
    const std::string heard = s.log();
    EXPECT("a listener hears the event with the context's entity (" + heard.substr(0, 120) + ")",
           heard.find("[" + UIE + ", " + std::to_string(core::id32("pong")) + ", " + C(c1) + "]") != std::string::npos);
    s.clear_log();
    script::remove_callback((u32)std::stoul(handle));
    ui::emit(c1, core::id32("pong"));
    ui::internal_tick_events();
    EXPECT("once its callback is removed the listener hears nothing (" + s.log().substr(0, 120) + ")",
           s.log().find(UIE + ", " + std::to_string(core::id32("pong"))) == std::string::npos);
    s.clear_log();

    // A control's own process function gets the events aimed at it until it is undefined.
    const Control own = ui::control_create(sc.ui_entity);
    s.run("UI.define_control_process(" + C(own) + ", Fn.new {|u, c, e| Keep.log.add([\"own\", u, c, e.type]) })");
    s.clear_log();
    ui::emit(own, core::id32("poke"));
    ui::internal_tick_events();
    const std::string poke = "[own, " + UIE + ", " + C(own) + ", " + std::to_string(core::id32("poke")) + "]";
    EXPECT("a control's own process function gets its event with the UI entity (" + s.log().substr(0, 160) + ")",
           s.log().find(poke) != std::string::npos);
    s.run("UI.undefine_control_process(" + C(own) + ")");
    s.clear_log();
    ui::emit(own, core::id32("poke"));
    ui::internal_tick_events();
    EXPECT("undefined, it gets nothing", s.log().find("own") == std::string::npos);
    s.clear_log();
    const std::string unset = s.run("UI.define_control_process(" + C(own) + ", Fn.new {|u, c, e| Keep.log.add(\"own\") })\n"
                                    "UI.internal_control_unset_process_(" + C(own) + ")\nreturn 1");
    s.clear_log();
    ui::emit(own, core::id32("poke"));
    ui::internal_tick_events();
    EXPECT("its process entry unset, it gets nothing either (got " + unset + ")", unset == "1" && s.log().find("own") == std::string::npos);
    s.clear_log();

    // A type's process function gets the events of its control and of that control's own parts
    // (internal children), not those of a child added to it or of another control; an event a
    // part's handler cancelled is not handed on to the control holding it.
    const ID32 nest = core::id32("test: nest.control"), x = core::id32("nest.x"), y = core::id32("nest.y");
    const std::string X = std::to_string(x), Y = std::to_string(y);
    s.run("UI.define_process(\"test: nest.control\", Fn.new {|u, c, e|\n"
          "  Keep.log.add([c, e.type])\n"
          "  if (e.type == " + Y + ") UI.event_cancel(u, e.id)\n"
          "})");
    const Control holder = ui::make_control(sc.ui_entity, nest, 0), part = ui::make_control(sc.ui_entity, nest, 0),
                  added = ui::make_control(sc.ui_entity, nest, 0);
    ui::make_control(sc.ui_entity, nest, 0);  // another control of the type
    ui::control_child_add(holder, part, true);
    ui::control_child_add(holder, added, false);
    struct Reach {
      const char* what;
      Control target;
      ID32 type;
      std::string want;
    };
    const Reach reaches[] = {
        {"an event of a part reaches the part's handler, then the holder's", part, x,
         "[[" + C(part) + ", " + X + "], [" + C(holder) + ", " + X + "]]"},
        {"an event of an added child only the child's", added, x, "[[" + C(added) + ", " + X + "]]"},
        {"an event the part cancelled stops at the part", part, y, "[[" + C(part) + ", " + Y + "]]"},
    };
    for (const Reach& r : reaches) {
      s.clear_log();
      ui::emit(r.target, r.type);
      ui::internal_tick_events();
      EXPECT(std::string(r.what) + " (" + s.log() + ", want " + r.want + ")", s.log() == r.want);
    }
    s.clear_log();
  }

  // The render log tells deferred and drained renders apart.
  s.run("UI.set_render_log(true)");
  const i32 deferred = ui_test::logged(spdlog::level::info, "/ render / deferred control", [&] { s.run("World.render_ui_(" + W + ")"); });
  const i32 queued = ui_bind::pending_renders();
  const i32 drained = ui_test::logged(spdlog::level::info, "/ render / draining", [&] { s.run("UI.drain()"); });
  const i32 direct = ui_test::logged(spdlog::level::info, "/ render / direct control", [&] {
    vn::Array<Control> walked(vn::scratch_allocator());
    ui::render(sc.w, walked);
  });
  s.run("UI.set_render_log(false)");
  const i32 quiet = ui_test::logged(spdlog::level::info, "/ render / deferred control", [&] { s.run("World.render_ui_(" + W + ")\nUI.drain()"); });
  EXPECT("with the render log on, each deferred render, the drain and each direct render log a line; off, none do (" +
             std::to_string(deferred) + ", " + std::to_string(drained) + ", " + std::to_string(direct) + ")",
         deferred > 0 && deferred == queued && drained == 1 && direct >= deferred && quiet == 0);

  // Of two definitions, controls made afterwards render through the second.
  s.run("UI.define_render(\"test: twice.control\", Fn.new {|c, x, y, w, h| Keep.log.add(\"first\") })\n"
        "UI.define_render(\"test: twice.control\", Fn.new {|c, x, y, w, h| Keep.log.add(\"second\") })");
  s.run("UI.internal_take_pending_renders_()");
  for (Control c : sc.ctx().controls)
    if (ui::control_get_type(c) == type) ui::control_set_visible(c, false);
  ui::make_control(sc.ui_entity, core::id32("test: twice.control"), 0);
  s.clear_log();
  vn::Array<Control> walked(vn::scratch_allocator());
  ui::render(sc.w, walked);
  EXPECT("a type defined twice renders through the second function", s.log() == "[second]");
  s.clear_log();

  // A control's own render function defined from script is called with the control and its
  // render bounds, and no longer once undefined.
  {
    const Control mine = ui::control_create(sc.ui_entity);
    ui::control_set_bounds_abs(mine, glm::vec4(4.0f, 5.0f, 60.0f, 70.0f));
    s.run("UI.define_control_render(" + C(mine) + ", Fn.new {|c, x, y, w, h| Keep.log.add([\"mine\", c, x, y, w, h]) })");
    s.clear_log();
    vn::Array<Control> drawn(vn::scratch_allocator());
    ui::render(sc.w, drawn);
    const glm::vec4 b = ui::control_get_render_bounds(mine);
    auto text = [](f32 v) { return std::to_string((i64)v); };
    const std::string want = "[mine, " + C(mine) + ", " + text(b.x) + ", " + text(b.y) + ", " + text(b.z) + ", " + text(b.w) + "]";
    EXPECT("a control's own render function from script gets the control and its render bounds (" + s.log().substr(0, 160) + ")",
           b.z > 0.0f && s.log().find(want) != std::string::npos);
    s.run("UI.undefine_control_render(" + C(mine) + ")");
    s.clear_log();
    ui::render(sc.w, drawn);
    EXPECT("undefined, it is not called", s.log().find("mine") == std::string::npos);
    const std::string unset = s.run("UI.define_control_render(" + C(mine) + ", Fn.new {|c, x, y, w, h| Keep.log.add(\"mine\") })\n"
                                    "UI.internal_control_unset_render_(" + C(mine) + ")\nreturn 1");
    s.clear_log();
    ui::render(sc.w, drawn);
    EXPECT("its render entry unset, it is not called either (got " + unset + ")", unset == "1" && s.log().find("mine") == std::string::npos);
    s.clear_log();
  }

  // A redefinition releases the function it replaces.
  s.run("UI.define_render(\"test: once.control\", Fn.new {|c, x, y, w, h| })");
  const u64 held = script::script_function_count(s.vm);
  s.run("for (i in 0...10) UI.define_render(\"test: once.control\", Fn.new {|c, x, y, w, h| })");
  EXPECT("ten redefinitions leave the live handles where one left them", script::script_function_count(s.vm) == held);
  s.run("for (i in 0...10) UI.define_process(\"test: once.control\", Fn.new {|u, c, e| })");
  const u64 with_process = script::script_function_count(s.vm);
  s.run("for (i in 0...10) UI.define_process(\"test: once.control\", Fn.new {|u, c, e| })");
  EXPECT("and so do process redefinitions", script::script_function_count(s.vm) == with_process);
  s.run("UI.define_init(\"test: once.control\", Fn.new {|c| })");
  const u64 with_init = script::script_function_count(s.vm);
  s.run("for (i in 0...10) UI.define_init(\"test: once.control\", Fn.new {|c| })");
  EXPECT("and init redefinitions", script::script_function_count(s.vm) == with_init);

  // A second VM that closes takes its queued renders with it and leaves the first VM's.
  s.run("UI.internal_take_pending_renders_()");
  i32 mine = 0, both = 0;
  Control theirs = 0;
  // A take hands a VM its own queued calls only and keeps the others'.
  s.run("UI.internal_take_pending_inits_()");
  i32 own_take_left = 0, inits_before = ui_bind::pending_inits(), their_inits = 0;
  std::string their_take;
  {
    UIScriptVM t;
    t.run("UI.define_render(\"test: theirs.control\", Fn.new {|c, x, y, w, h| })\n"
          "UI.define_init(\"test: theirs.control\", Fn.new {|c| })");
    theirs = ui::make_control(sc.ui_entity, core::id32("test: theirs.control"), 0);
    s.run("World.render_ui_(" + W + ")");
    mine = ui_bind::pending_renders();
    t.run("World.render_ui_(" + W + ")");
    their_take = t.run("var t = UI.internal_take_pending_renders_()\nreturn [t.count, t.contains(" + C(theirs) + ")]");
    own_take_left = ui_bind::pending_renders();
    t.run("World.render_ui_(" + W + ")");
    both = ui_bind::pending_renders();
    t.run("Hooks.make(" + UIE + ", \"test: theirs.control\", 1)");
    their_inits = ui_bind::pending_inits();
  }
  const i32 kept = ui_bind::pending_renders();
  const std::string taken = s.run("var t = UI.internal_take_pending_renders_()\nreturn [t.count, t.contains(" + C(theirs) + ")]");
  EXPECT("a second VM's take hands it only its own render and leaves the first VM's (" + their_take + ", " +
             std::to_string(own_take_left) + ")",
         their_take == "[2, true]" && own_take_left == mine);
  EXPECT("closing a second VM drops its queued render and init and keeps the first VM's (" + std::to_string(mine) + ", " +
             std::to_string(both) + ", " + std::to_string(kept) + ", " + std::to_string(their_inits) + ", " + taken + ")",
         mine > 0 && both == mine + 1 && kept == mine && their_inits == inits_before + 1 &&
             ui_bind::pending_inits() == inits_before && taken == "[" + std::to_string(2 * mine) + ", false]");
  // A take of the VM whose call was queued first: the other VM's calls behind it move up, none lost.
  {
    UIScriptVM t;
    t.run("UI.define_render(\"test: theirs.control\", Fn.new {|c, x, y, w, h| })");
    t.run("World.render_ui_(" + W + ")");
    s.run("World.render_ui_(" + W + ")");
    const i32 queued = ui_bind::pending_renders();
    const std::string their = t.run("return UI.internal_take_pending_renders_().count");
    const i32 left = ui_bind::pending_renders();
    const std::string ours = s.run("return UI.internal_take_pending_renders_().count");
    EXPECT("a take ahead of another VM's queued renders leaves all of those to its own take (" + std::to_string(queued) +
               ", " + their + ", " + std::to_string(left) + ", " + ours + ")",
           left > 0 && left < queued && their == std::to_string(2 * (queued - left)) && ours == std::to_string(2 * left));
  }
  ui::control_destroy(theirs);

  // Once the VM's functions are released (the first step of its close), the engine's init,
  // render and events of a script-defined type call nothing.
  s.run("UI.internal_take_pending_inits_()");
  for (Control c : sc.ctx().controls)
    if (ui::control_get_type(c) == type) ui::control_set_visible(c, true);
  bind::release_functions(s.vm);
  s.clear_log();
  ui::make_control(sc.ui_entity, type, 0);
  vn::Array<Control> after(vn::scratch_allocator());
  ui::render(sc.w, after);
  ui::emit(c1, core::id32("ping"));
  ui::internal_tick_events();
  EXPECT("after the release no script function is called (" + s.log().substr(0, 120) + ")", s.log() == "[]");
  EXPECT("no script error ended the engine", g_quits == 0);
}

// --- cancelled events --------------------------------------------------------------------------

// Script process handlers, `UI.listen` and `UI.internal_listen_` never see a cancelled event, also
// one cancelled by an earlier listener of the same batch; a batch of cancelled events makes no
// script call; a native block listener still gets every row. The context's tick is past 32,767,
// so the rows' ids read negative and a script's cancel must still name the event.
void cancelled_case() {
  std::vector<i32> native;  // rows per call of a native block listener; outlives the registry
  Scene sc;
  UIScriptVM s;
  if (!event_block_ready()) {
    VORN_SKIP("script.ui", "cancelled", "block `vorn: ui/event.block` is not registered");
    return;
  }
  const std::string T = "\"test: cancel.control\"";
  const ID32 A = core::id32("cancel.a"), B = core::id32("cancel.b"), Cx = core::id32("cancel.c");
  const std::string a = std::to_string(A), b = std::to_string(B), c = std::to_string(Cx);
  // The listener cancels the event after each "a" it hears: the next one queued (id + 1).
  s.run("UI.define_process(" + T + ", Fn.new {|ui, c, e| Keep.log.add([\"p\", e.type]) })\n"
        "UI.listen(Fn.new {|ui, e|\n"
        "  Keep.log.add([\"l\", e.type])\n"
        "  if (e.type == " + a + ") UI.event_cancel(ui, e.id + 1)\n"
        "})\n"
        "UI.internal_listen_(Fn.new {|ui, block|\n"
        "  var t = []\n"
        "  for (row in 0...UIEvent.blocks_.count(block)) t.add(UIEvent.new(block, row).type)\n"
        "  Keep.log.add([\"r\", t])\n"
        "})");
  ui::listen_block([&](Entity, blocks::BlockStruct block) { native.push_back(blocks::instance_count(block)); });
  const Control control = ui::make_control(sc.ui_entity, core::id32("test: cancel.control"), 0);
  ui::UIData& ctx = sc.ctx();
  vn::array::clear(ctx.events);
  s.clear_log();
  ctx.tick = 40000;

  const u32 ia = ui::emit(control, A), ib = ui::emit(control, B), ic = ui::emit(control, Cx);
  ui::event_cancel(sc.ui_entity, ic);
  ui::internal_tick_events();
  EXPECT("the ids are past the signed range", ia >= 0x80000000u && ib == ia + 1);
  const std::string want = "[[p, " + a + "], [p, " + b + "], [l, " + a + "], [r, [" + a + "]]]";
  EXPECT("the process handler skips the cancelled event; UI.listen and the raw listener also skip the one the listener "
         "cancelled (" + s.log() + ", want " + want + ")",
         s.log() == want);
  EXPECT("the native block listener gets all three rows", native == std::vector<i32>{3});
  s.clear_log();
  native.clear();

  const u32 id = ui::emit(control, B), ie = ui::emit(control, Cx);
  ui::event_cancel(sc.ui_entity, id);
  ui::event_cancel(sc.ui_entity, ie);
  ui::internal_tick_events();
  EXPECT("a batch of cancelled events makes no script call (" + s.log() + ")", s.log() == "[]");
  EXPECT("and the native block listener still gets its two rows", native == std::vector<i32>{2});
  EXPECT("no script error ended the engine", g_quits == 0);
}

// --- gradients ---------------------------------------------------------------------------------

// The vertices an image draw of the case added to the draw context since `from` (4 floats a
// vertex in each stream).
struct Drawn {
  u64 vertices = 0;
  f32 min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
  glm::vec4 color{0.0f};
  f32 depth = -1.0f;  // the last draw item's
};
Drawn drawn_since(const ui_test::DrawStage& ds, u64 from) {
  Drawn d;
  const auto& c = ds.data();
  for (u64 v = from; v < c.image_streams[0].count / 4; ++v) {
    const glm::vec4 p = ds.at(c.image_streams[0], v);
    d.min_x = std::fmin(d.min_x, p.x);
    d.max_x = std::fmax(d.max_x, p.x);
    d.min_y = std::fmin(d.min_y, p.y);
    d.max_y = std::fmax(d.max_y, p.y);
    d.color = ds.at(c.image_streams[1], v);
    d.vertices += 1;
  }
  if (c.items.count) d.depth = c.items[c.items.count - 1].depth;
  return d;
}

// A canvas of its own drawing into a draw context on a recording renderer, with the UI's
// solid basis in the draw layout.
struct DrawScene {
  ui_test::DrawStage ds;
  test_support::ScopedInput input;
  ui_test::Canvas cv;
  explicit DrawScene(const char* name) {
    draw::test::define_draw_basis(core::id32(ui::kSolidBasisName));
    cv = ui_test::make_canvas(name, 0);
    ui::render_state(ctx()).draw_target = ds.ctx;
  }
  ui::UIData& ctx() { return *ui::find(cv.ui); }
};

void gradient_case() {
  DrawScene scene("script.ui.gradients");
  ui_test::DrawStage& ds = scene.ds;
  ui_test::Canvas& cv = scene.cv;
  ui::UIData& ctx = scene.ctx();
  ui_test::StyleRows rows;
  const bool own_curves = !curve::initialized();
  if (own_curves) curve::init();
  curve::Curve ramp = curve::create(), keys = curve::create();
  curve::set_mode(ramp, curve::CurveMode::gradient);
  assets::set_handle(curve::kCurveAssetType, core::id32("test: curve/script_ramp"), ramp.id);
  const bool styled_ok = rows.add("test: ui/style/script_gradient",
                                  "settings = { gradient = { enabled = true curve = \"test: curve/script_ramp\" } }");
  assets::set_handle(ui::kStyleAssetType, core::id32("test: ui/style/script_gradient"), 1);  // loaded
  const Control styled = ui::control_create(cv.ui), plain = ui::control_create(cv.ui);
  ui::set_style_id(styled, core::id32("test: ui/style/script_gradient"));
  EXPECT("the case draws into a draw context with a gradient curve and a gradient style",
         draw::valid(ds.ctx) && curve::get_gradient_row(ramp) >= 0 && styled_ok && ui::style_view(ctx, *ui::control_record(styled)).valid);
  if (!draw::valid(ds.ctx) || !styled_ok) return;

  UIScriptVM s;
  const std::string S = C(styled), P = C(plain), RAMP = std::to_string(ramp.id), KEYS = std::to_string(keys.id);
  // Each draw is one quad from canvas x 10 to 50 at y 50, height 20 (draw y 530 .. 550), at depth
  // 3, in its colour, with one solid material taken.
  struct Draws {
    std::string what, call, answer;
    glm::vec4 color;
  };
  const Draws draws[] = {
      {"draw_gradient over a gradient curve", "UI.draw_gradient(" + P + ", 10, 50, 3, 40, 20, 0, [1, 0.5, 0.25, 1], " + RAMP + ")\nreturn 1",
       "1", glm::vec4(1.0f, 0.5f, 0.25f, 1.0f)},
      {"draw_style_gradient, the style's gradient", "return UI.draw_style_gradient(" + S + ", 10, 50, 3, 40, 20, [0, 1, 0, 1])", "true",
       glm::vec4(0, 1, 0, 1)},
      {"its angled form, a part of the reference",
       "return UI.draw_style_gradient(" + S + ", 10, 50, 3, 40, 20, 0, [0, 0, 1, 1], [0, 0, 100, 100])", "true", glm::vec4(0, 0, 1, 1)},
  };
  u64 from = 0;
  for (const Draws& w : draws) {
    const u64 taken = ui::render_state(ctx).materials_in_use.count;
    from = ds.data().image_streams[0].count / 4;
    const std::string got = s.run(w.call);
    const Drawn d = drawn_since(ds, from);
    EXPECT(w.what + " draws one quad at its depth in its colour (got " + got + ")",
           got == w.answer && d.vertices == 6 && ui_test::same1(d.min_x, 10.0f) && ui_test::same1(d.max_x, 50.0f) &&
               ui_test::same1(d.min_y, 530.0f) && ui_test::same1(d.max_y, 550.0f) &&
               d.color == w.color && d.depth == 3.0f && ui::render_state(ctx).materials_in_use.count == taken + 1);
  }

  from = ds.data().image_streams[0].count / 4;
  run_cases(s, {
      {"a curve that is no gradient", "UI.draw_gradient(" + P + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], " + KEYS + ")\nreturn 1", "1"},
      {"curve 0", "UI.draw_gradient(" + P + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], 0)\nreturn 1", "1"},
      {"a style without a gradient answers false", "return UI.draw_style_gradient(" + P + ", 0, 0, 0, 10, 10, [1, 1, 1, 1])", "false"},
      {"and in the angled form", "return UI.draw_style_gradient(" + P + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], [0, 0, 10, 10])", "false"},
      {"a reference without width answers false",
       "return UI.draw_style_gradient(" + S + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], [0, 0, 0, 10])", "false"},
      {"a box without width answers false", "return UI.draw_style_gradient(" + S + ", 0, 0, 0, 0, 10, 0, [1, 1, 1, 1], [0, 0, 10, 10])", "false"},
      {"a box without height answers false", "return UI.draw_style_gradient(" + S + ", 0, 0, 0, 10, 0, 0, [1, 1, 1, 1], [0, 0, 10, 10])", "false"},
  });
  EXPECT("and none of them drew", drawn_since(ds, from).vertices == 0);

  // Bad arguments are fiber errors and draw nothing.
  from = ds.data().image_streams[0].count / 4;
  const std::string four = "!float4 arguments require at least 4 elements (x,y,z,w)";
  run_cases(s, {
      {"a three-number colour", "UI.draw_gradient(" + P + ", 0, 0, 0, 10, 10, 0, [1, 1, 1], " + RAMP + ")", four},
      {"a colour that is no list", "UI.draw_gradient(" + P + ", 0, 0, 0, 10, 10, 0, 7, " + RAMP + ")", "!float4 expected a list as input"},
      {"a curve that is no number", "UI.draw_gradient(" + P + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], \"ramp\")", "!curve must be a number."},
      {"a position that is no number", "UI.draw_gradient(" + P + ", \"x\", 0, 0, 10, 10, 0, [1, 1, 1, 1], " + RAMP + ")",
       "!argument must be a number."},
      {"a style colour of three numbers", "UI.draw_style_gradient(" + S + ", 0, 0, 0, 10, 10, [1, 1, 1])", four},
      {"a short reference", "UI.draw_style_gradient(" + S + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], [0, 0, 1])", four},
      {"a reference that is no list", "UI.draw_style_gradient(" + S + ", 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], null)",
       "!float4 expected a list as input"},
      {"control 0", "UI.draw_gradient(0, 0, 0, 0, 10, 10, 0, [1, 1, 1, 1], " + RAMP + ")",
       "!invalid control (expected a valid control, got an empty handle)"},
      {"an entity for a control", "UI.draw_style_gradient(" + script_entity(cv.ui) + ", 0, 0, 0, 10, 10, [1, 1, 1, 1])",
       "!invalid control (expected a control handle)"},
  });
  EXPECT("the refused calls drew nothing", drawn_since(ds, from).vertices == 0);
  EXPECT("no script error ended the engine", g_quits == 0);
  curve::destroy(ramp);
  curve::destroy(keys);
  if (own_curves) curve::shutdown();
}

// --- context -----------------------------------------------------------------------------------

// What a script sets on a context and its controls reads back (through UI or the engine), each
// argument a distinct value, and each number argument of another kind is a fiber error that
// changes nothing.
void context_case() {
  Scene sc;
  UIScriptVM s;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const char colors[] = "colors = [\n  { name = \"mine\" color = [0 1 0.5 1] }\n]\n";
  palette::load_vn(strings::add("test: palette/script.ui"), colors, strlen(colors));
  const std::string UIE = script_entity(sc.ui_entity), BARE = script_entity(entity::create(sc.w));
  const Control a = ui::make_control(sc.ui_entity, 0, 0), b = ui::make_control(sc.ui_entity, 0, 0);
  ui::control_set_bounds(a, glm::vec4(100, 50, 40, 30));
  ui::control_set_bounds(b, glm::vec4(300, 200, 50, 20));
  ui::control_set_name(a, strings::add("twin"));
  ui::control_set_name(b, strings::add("twin"));
  ui::commit_now(sc.ui_entity);
  const std::string A = C(a), B = C(b);
  const std::string num = "!argument must be a number.", count = "!count must be a number.";
  ui::UIData& ctx = sc.ctx();

  run_cases(s, {
      {"the control at a point inside the first", "return UI.control_at_point(" + UIE + ", 110, 60) == " + A, "true"},
      {"inside the second", "return UI.control_at_point(" + UIE + ", 310, 205) == " + B, "true"},
      {"x and y swapped is only the canvas root",
       "return UI.control_at_point(" + UIE + ", 60, 110) == UI.get_debug_control(" + UIE + ")", "true"},
      {"a point's y that is no number", "return UI.control_at_point(" + UIE + ", 1, \"y\")", num},
      {"the controls at a point: the root and the second",
       "var l = UI.controls_at_point(" + UIE + ", 310, 205)\nreturn [l.count, l.contains(" + B + "), l.contains(" + A + ")]",
       "[2, true, false]"},
      {"at the swapped point only the root", "var l = UI.controls_at_point(" + UIE + ", 205, 310)\nreturn [l.count, l.contains(" + B + ")]",
       "[1, false]"},
      {"a point's x that is no number", "return UI.controls_at_point(" + UIE + ", \"x\", 1)", num},
      {"both controls of a name", "var l = UI.get_named_all(" + UIE + ", \"twin\")\nreturn [l.count, l.contains(" + A + "), l.contains(" + B + ")]",
       "[2, true, true]"},
      {"one control of the name", "var n = UI.get_named(" + UIE + ", \"twin\")\nreturn n == " + A + " || n == " + B, "true"},
      {"a name no control carries", "return [UI.get_named(" + UIE + ", \"none\"), UI.get_named_all(" + UIE + ", \"none\")]", "[null, []]"},
      {"bounds and depth are read back", "UI.set_bounds(" + UIE + ", 15, 25, 640, 360, 3)\nreturn [UI.get_pos(" + UIE +
           "), UI.get_size(" + UIE + ")]",
       "[[15, 25, 3], [640, 360]]"},
      {"a height that is no number", "UI.set_bounds(" + UIE + ", 1, 2, 3, \"h\", 5)", num},
      {"a depth that is no number", "UI.set_bounds(" + UIE + ", 1, 2, 3, 4, null)", num},
      {"and the refusals kept the bounds", "return [UI.get_pos(" + UIE + "), UI.get_size(" + UIE + ")]", "[[15, 25, 3], [640, 360]]"},
      {"opacity", "UI.set_opacity(" + UIE + ", 0.25)\nreturn UI.get_opacity(" + UIE + ")", "0.25"},
      {"an opacity that is no number", "UI.set_opacity(" + UIE + ", \"o\")", num},
      {"and the opacity stays", "return UI.get_opacity(" + UIE + ")", "0.25"},
      {"scale", "UI.set_scale(" + UIE + ", 1.5)\nreturn UI.get_scale(" + UIE + ")", "1.5"},
      {"a scale of 0 keeps the old one", "UI.set_scale(" + UIE + ", 0)\nreturn UI.get_scale(" + UIE + ")", "1.5"},
      {"a render mode that is no number", "UI.set_render_mode(" + UIE + ", \"m\")", count},
      {"a layout mode that is no number", "UI.set_layout_mode(" + UIE + ", [])", count},
      {"a solid basis that is no string", "UI.set_material_basis(" + UIE + ", 3, \"t\")", "!solid basis must be a string."},
      {"a text basis that is no string", "UI.set_material_basis(" + UIE + ", \"s\", 3)", "!text basis must be a string."},
      {"nothing focused", "return UI.any_focused()", "false"},
      {"one focused", "UI.focus(" + B + ")\nreturn UI.any_focused()", "true"},
      {"unfocused again", "UI.unfocus(" + B + ")\nreturn UI.any_focused()", "false"},
      {"nothing marked", "return [UI.any_marked(), UI.get_marked(" + UIE + ")]", "[false, null]"},
      {"one marked", "UI.mark(" + B + ")\nreturn [UI.any_marked(), UI.get_marked(" + UIE + ") == " + B + "]", "[true, true]"},
      {"unmarked again", "UI.unmark(" + B + ")\nreturn [UI.any_marked(), UI.get_marked(" + UIE + ")]", "[false, null]"},
      {"captured", "UI.capture(" + A + ")\nreturn UI.get_captured(" + UIE + ") == " + A, "true"},
      {"uncaptured", "UI.uncapture(" + A + ")\nreturn UI.get_captured(" + UIE + ")", "null"},
      {"nothing dragged", "return UI.get_dragging(" + UIE + ")", "null"},
      {"canvas to world needs a context", "return UI.canvas_to_world(" + BARE + ", 1, 2)", "!Invalid UI Entity in `mouse_to_canvas`."},
      {"a canvas point that is no number", "return UI.canvas_to_world(" + UIE + ", 1, false)", num},
      {"a mouse point that is no number", "return UI.mouse_to_canvas(" + UIE + ", \"x\", 1)", num},
      {"a draw layer that is no number", "return UI.draw_depth_of(" + A + ", \"l\")", count},
      {"a control without a style", "return UI.get_style_for_(" + A + ")", "0"},
      {"a palette colour of no palette", "return UI.palette_color(" + A + ", \"mine\")", "null"},
      {"an own palette reads back", "UI.set_palette(" + A + ", \"test: palette/script.ui\")\nreturn UI.get_palette(" + A + ")",
       "test: palette/script.ui"},
      {"and gives its colours", "return UI.palette_color(" + A + ", \"mine\")", "[0, 1, 0.5, 1]"},
      {"a name it lacks", "return UI.palette_color(" + A + ", \"theirs\")", "null"},
      {"an empty name", "return UI.palette_color(" + A + ", \"\")", "null"},
      {"a name that is no string", "return UI.palette_color(" + A + ", 5)", "null"},
      {"the other control has none", "return [UI.get_palette(" + B + "), UI.palette_color(" + B + ", \"mine\")]", "[null, null]"},
      {"an empty palette clears it", "UI.set_palette(" + A + ", \"\")\nreturn UI.get_palette(" + A + ")", "null"},
      {"so does one that is no string", "UI.set_palette(" + B + ", \"test: palette/script.ui\")\nUI.set_palette(" + B +
           ", 3)\nreturn UI.get_palette(" + B + ")",
       "null"},
      {"the context palette reaches every control", "UI.set_ui_palette(" + UIE + ", \"test: palette/script.ui\")\nreturn UI.palette_color(" +
           B + ", \"mine\")",
       "[0, 1, 0.5, 1]"},
      {"a context palette on an entity without a context changes nothing", "UI.set_ui_palette(" + BARE + ", \"x\")\nreturn 1", "1"},
      {"an input node reads back", "UI.set_input_node(" + UIE + ", \"test: node\")\nreturn UI.get_input_node(" + UIE + ") == " +
           std::to_string(core::id32("test: node")),
       "true"},
      {"an input node that is no string", "UI.set_input_node(" + UIE + ", 4)", "!input node must be a string."},
      {"a camera that is no entity", "UI.set_camera(" + UIE + ", 5)", "!invalid entity"},
      {"destroying a context of an entity without one", "UI.destroy(" + BARE + ")", "!Entity doesn't have a UI attached?"},
      {"reading one", "return UI.get_opacity(" + BARE + ")", "!Entity doesn't have a UI attached?"},
      {"setting one", "UI.set_opacity(" + BARE + ", 1)", "!Entity doesn't have a UI attached?"},
  });
  const Entity bare = (Entity)(std::stoull(BARE) & 0xffffffffu);
  s.run("UI.set_camera(" + UIE + ", " + BARE + ")");
  EXPECT("a camera set from a script reaches the context", ui::get_camera(sc.ui_entity) == bare);
  ui::set_camera(sc.ui_entity, sc.camera);

  // Every method given an entity without a context as its first argument is a fiber error: a
  // context method says the entity has none, a control method that it is no control.
  const std::vector<std::string> other_first = {"create", "has", "set_ui_palette", "get_string", "set_string", "mouse_to_canvas",
                                                "canvas_to_world", "any_marked", "any_focused", "get_named", "get_named_all"};
  // The foreign methods of class UI as "vorn: world" declares them: name and argument count.
  const std::string world_source = test::blocks_fixture::read_source("modules/vorn/assets/world.wren");
  const size_t ui_class = world_source.find("\nclass UI {"), ui_end = world_source.find("\n}", ui_class);
  std::vector<std::pair<std::string, size_t>> methods;
  for (size_t at = world_source.find("foreign static ", ui_class); at != std::string::npos && at < ui_end;
       at = world_source.find("foreign static ", at + 1)) {
    const size_t name = at + strlen("foreign static "), open = world_source.find('(', name), close = world_source.find(')', open);
    if (open == std::string::npos || close == std::string::npos || world_source.find('\n', name) < open) continue;
    const std::string list = world_source.substr(open + 1, close - open - 1);
    methods.push_back({world_source.substr(name, open - name), list.empty() ? 0 : (size_t)std::count(list.begin(), list.end(), ',') + 1});
  }
  EXPECT("class UI declares foreign methods", !methods.empty());
  EXPECT("a name looked up on an entity without a context finds nothing",
         s.run("return [UI.get_named(" + BARE + ", \"x\"), UI.get_named_all(" + BARE + ", \"x\")]") == "[null, []]");
  for (const auto& [name, args] : methods) {
    if (args == 0 || name.rfind("internal_", 0) == 0 || std::find(other_first.begin(), other_first.end(), name) != other_first.end())
      continue;
    std::string call = "UI." + name + "(" + BARE;
    for (size_t i = 1; i < args; ++i) call += ", 0";
    const std::string got = s.run(call + ")\nreturn 1");
    EXPECT("UI." + name + " on an entity without a context is a fiber error (got " + got + ")",
           got == "!Entity doesn't have a UI attached?" || got == "!invalid control (expected a control handle)");
  }

  // What the engine keeps of the rest.
  s.run("UI.set_render_mode(" + UIE + ", 2)\nUI.set_layout_mode(" + UIE + ", 257)\nUI.set_debug_mode(" + UIE +
        ", 3)\nUI.set_material_basis(" + UIE + ", \"test: basis/solid\", \"test: basis/text\")");
  EXPECT("the render mode is kept", ui::get_render_mode(sc.ui_entity) == 2);
  EXPECT("the layout and debug modes keep their low byte", ui::get_layout_mode(sc.ui_entity) == 1 && ui::get_debug_mode(sc.ui_entity) == 3);
  EXPECT("the solid basis is the first name, the text basis the second",
         ctx.solid_basis == strings::add("test: basis/solid") && ctx.font_basis == strings::add("test: basis/text"));
  s.run("UI.set_layout_mode(" + UIE + ", 0)");
  for (const double layer : {3.0, -2.0}) {
    const std::string got = s.run("return UI.draw_depth_of(" + A + ", " + std::to_string((int)layer) + ")");
    EXPECT("draw_depth_of layer " + std::to_string((int)layer) + " is the engine's (" + got + ")",
           std::fabs(std::stod(got) - ui::draw_depth_of(a, (i32)layer)) < 1e-5 &&
               ui::draw_depth_of(a, 3) != ui::draw_depth_of(a, -2));
  }
  const glm::vec3 world = ui::canvas_to_world(sc.ui_entity, 70, 20);
  char want[96];
  snprintf(want, sizeof want, "[%g, %g, %g]", world.x, world.y, world.z);
  EXPECT("canvas_to_world is the engine's point (" + std::string(want) + ")",
         s.run("return UI.canvas_to_world(" + UIE + ", 70, 20)") == want && world.x != world.y);
  EXPECT("the debug draw depth is the engine's, not under the last control",
         std::fabs(std::stod(s.run("return UI.get_debug_draw_depth(" + UIE + ")")) - ui::get_debug_draw_depth(sc.ui_entity)) < 1e-5 &&
             ui::get_debug_draw_depth(sc.ui_entity) >= ui::draw_depth_of(b, 0) && ui::get_debug_draw_depth(sc.ui_entity) > 0.0f);
  EXPECT("the context palette is kept", ui::get_ui_palette(sc.ui_entity) == strings::add("test: palette/script.ui"));
  EXPECT("no script error ended the engine", g_quits == 0);
  if (own_palette) palette::shutdown();
}

// --- mirrors -----------------------------------------------------------------------------------

// The floats every vertex stream of the draw context gained since `from` was taken.
struct Tail {
  std::vector<u64> from;
  std::vector<std::vector<f32>> added;
  bool empty() const {
    for (const auto& a : added)
      if (!a.empty()) return false;
    return true;
  }
};
std::vector<const vn::Array<f32>*> streams_of(const ui_test::DrawStage& ds) {
  auto& c = ds.data();
  std::vector<const vn::Array<f32>*> out = {&c.solid_pos, &c.solid_color, &c.solid_custom};
  for (const auto& s : c.image_streams) out.push_back(&s);
  for (const auto& s : c.line_streams) out.push_back(&s);
  return out;
}
Tail tail_start(const ui_test::DrawStage& ds) {
  Tail t;
  for (const vn::Array<f32>* s : streams_of(ds)) t.from.push_back(s->count);
  return t;
}
Tail tail_since(const ui_test::DrawStage& ds, const Tail& start) {
  Tail t;
  const auto streams = streams_of(ds);
  for (u64 i = 0; i < streams.size(); ++i)
    t.added.emplace_back(streams[i]->items + start.from[i], streams[i]->items + streams[i]->count);
  return t;
}

// Each drawing mirror of `Draw` called from a script adds the very vertices the engine's own
// call adds with the same arguments, all of them distinct, so a swap or a dropped argument
// shows; its bad arguments are fiber errors that draw nothing.
void mirrors_case() {
  DrawScene scene("script.ui.mirrors");
  const ui_test::DrawStage& ds = scene.ds;
  const Control c = ui::control_create(scene.cv.ui);
  const u8 texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  render::Image image = 0;
  render::image::create_from_data(image, texels, sizeof texels, 2, 2, render::PixelFormat::rgba8Unorm, core::id32("script.ui.mirrors"));
  EXPECT("the case draws into a draw context with an image of its own", draw::valid(ds.ctx) && image != 0);
  if (!draw::valid(ds.ctx) || !image) return;

  UIScriptVM s;
  const std::string K = C(c), IMG = script_handle(image, core::Tag::image);
  // A style of a colour, thickness 3, feather 0.5, round caps and joins; the rest as a fresh
  // style holds them.
  const std::string STYLE =
      "[0.9, 0.2, 0.3, 0.8, 3, 0.5, 1, 1, 8, 0, 1, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, false, 0, 0, false, false]";
  draw::PathStyle style;
  style.color = glm::vec4(0.9f, 0.2f, 0.3f, 0.8f);
  style.thickness = 3.0f;
  style.feather = 0.5f;
  style.cap = 1;
  style.join = 1;
  const glm::vec4 colour(0.8f, 0.6f, 0.4f, 0.9f), radii(1.0f, 2.0f, 3.0f, 4.0f), smooth(0.5f, 1.0f, 1.5f, 2.0f);
  const glm::vec4 uv(0.1f, 0.2f, 0.7f, 0.9f);
  const std::string COL = "[0.8, 0.6, 0.4, 0.9]", RAD = "[1, 2, 3, 4]", SMO = "[0.5, 1, 1.5, 2]", UV = "[0.1, 0.2, 0.7, 0.9]";
  // x 11, y 23, depth 0.25, width 37, height 19, angle 0.3; arcs at (61, 47) with radii 15
  // and 9 from 0.2 to 2.9 in 12 segments.
  const std::string BOX = K + ", 11, 23, 0.25, 37, 19, 0.3", ARC = K + ", 61, 47, 0.25, 15, 9, 0.2, 2.9, 12";
  const glm::vec3 centre(61.0f, 47.0f, 0.25f);
  const glm::vec2 arc_radii(15.0f, 9.0f);
  struct Mirror {
    std::string what, call;
    std::function<void()> native;
  };
  const Mirror mirrors[] = {
      {"draw_quad", "UI.draw_quad(" + BOX + ", " + COL + ")", [&] { ui::draw_quad(c, 11, 23, 0.25f, 37, 19, 0.3f, colour); }},
      {"draw_quad_detailed", "UI.draw_quad_detailed(" + BOX + ", " + RAD + ", " + SMO + ", " + COL + ")",
       [&] { ui::draw_quad_detailed(c, 11, 23, 0.25f, 37, 19, 0.3f, radii, smooth, colour); }},
      {"draw_rect_", "UI.draw_rect_(" + BOX + ", " + STYLE + ")", [&] { ui::draw_rect(c, 11, 23, 0.25f, 37, 19, 0.3f, style); }},
      {"draw_rect_detailed_", "UI.draw_rect_detailed_(" + BOX + ", " + RAD + ", " + SMO + ", " + STYLE + ")",
       [&] { ui::draw_rect_detailed(c, 11, 23, 0.25f, 37, 19, 0.3f, radii, smooth, style); }},
      {"draw_circle", "UI.draw_circle(" + ARC + ", " + COL + ")",
       [&] { ui::draw_circle(c, centre, arc_radii, 0.2f, 2.9f, 12, colour); }},
      {"draw_ring_", "UI.draw_ring_(" + ARC + ", " + STYLE + ")", [&] { ui::draw_ring(c, centre, arc_radii, 0.2f, 2.9f, 12, style); }},
      {"draw_line_", "UI.draw_line_(" + K + ", 11, 23, 71, 5, 0.25, " + STYLE + ")",
       [&] { ui::draw_line(c, 11, 23, 71, 5, 0.25f, style); }},
      {"draw_path_ open", "UI.draw_path_(" + K + ", [[10, 20], [40, 25], [30, 60]], " + STYLE + ", false)",
       [&] {
         vn::Array<glm::vec3> p(vn::scratch_allocator());
         for (glm::vec3 v : {glm::vec3(10, 20, 0), glm::vec3(40, 25, 0), glm::vec3(30, 60, 0)}) vn::array::push(p, v);
         ui::draw_path(c, p, style, false);
       }},
      {"draw_path_ closed, at a depth", "UI.draw_path_(" + K + ", [[10, 20, 0.5], [40, 25, 0.5], [30, 60, 0.5], [10, 20, 0.5]], " + STYLE + ", true)",
       [&] {
         vn::Array<glm::vec3> p(vn::scratch_allocator());
         for (glm::vec3 v : {glm::vec3(10, 20, 0.5f), glm::vec3(40, 25, 0.5f), glm::vec3(30, 60, 0.5f), glm::vec3(10, 20, 0.5f)}) vn::array::push(p, v);
         ui::draw_path(c, p, style, true);
       }},
      {"draw_image", "UI.draw_image(" + BOX + ", " + COL + ", " + UV + ", " + IMG + ", 0)",
       [&] { ui::draw_image(c, 11, 23, 0.25f, 37, 19, 0.3f, colour, uv, image, 0); }},
      {"draw_image pixelated", "UI.draw_image(" + BOX + ", " + COL + ", " + UV + ", " + IMG + ", 1)",
       [&] { ui::draw_image(c, 11, 23, 0.25f, 37, 19, 0.3f, colour, uv, image, 1); }},
  };
  for (const Mirror& m : mirrors) {
    const Tail start = tail_start(ds);
    const std::string got = s.run(m.call + "\nreturn 1");
    const Tail scripted = tail_since(ds, start);
    const Tail again = tail_start(ds);
    m.native();
    const Tail native = tail_since(ds, again);
    EXPECT(m.what + " from a script adds the vertices of the engine's call (got " + got + ")",
           got == "1" && !native.empty() && scripted.added == native.added);
  }

  const std::string num = "!argument must be a number.", four = "!float4 arguments require at least 4 elements (x,y,z,w)",
                    list = "!float4 expected a list as input", styled = "!a style must be a list of 31 numbers",
                    count = "!count must be a number.";
  const Tail start = tail_start(ds);
  run_cases(s, {
      {"a quad's height that is no number", "UI.draw_quad(" + K + ", 11, 23, 0.25, 37, \"h\", 0.3, " + COL + ")", num},
      {"a quad's angle that is no number", "UI.draw_quad(" + K + ", 11, 23, 0.25, 37, 19, null, " + COL + ")", num},
      {"a detailed quad's short radii", "UI.draw_quad_detailed(" + BOX + ", [1, 2, 3], " + SMO + ", " + COL + ")", four},
      {"its smoothness that is no list", "UI.draw_quad_detailed(" + BOX + ", " + RAD + ", 2, " + COL + ")", list},
      {"its colour that is no list", "UI.draw_quad_detailed(" + BOX + ", " + RAD + ", " + SMO + ", 2)", list},
      {"a rect's style of three numbers", "UI.draw_rect_(" + BOX + ", [1, 2, 3])", styled},
      {"a detailed rect's x that is no number", "UI.draw_rect_detailed_(" + K + ", \"x\", 23, 0.25, 37, 19, 0.3, " + RAD + ", " + SMO +
           ", " + STYLE + ")", num},
      {"a detailed rect's style that is no list", "UI.draw_rect_detailed_(" + BOX + ", " + RAD + ", " + SMO + ", 7)", styled},
      {"a circle's end that is no number", "UI.draw_circle(" + K + ", 61, 47, 0.25, 15, 9, 0.2, \"e\", 12, " + COL + ")", num},
      {"a circle's segments that are no number", "UI.draw_circle(" + K + ", 61, 47, 0.25, 15, 9, 0.2, 2.9, \"n\", " + COL + ")", count},
      {"a circle's colour of three numbers", "UI.draw_circle(" + ARC + ", [1, 1, 1])", four},
      {"a ring's style that is no list", "UI.draw_ring_(" + ARC + ", 1)", styled},
      {"a line's second y that is no number", "UI.draw_line_(" + K + ", 11, 23, 71, \"y\", 0.25, " + STYLE + ")", num},
      {"a line's style of three numbers", "UI.draw_line_(" + K + ", 11, 23, 71, 5, 0.25, [1, 2, 3])", styled},
      {"a path's points that are no list", "UI.draw_path_(" + K + ", 3, " + STYLE + ", false)", "!points must be a list of [x, y] lists"},
      {"a path's style that is no list", "UI.draw_path_(" + K + ", [[1, 2], [3, 4]], 3, false)", styled},
      {"a path's flag that is no bool", "UI.draw_path_(" + K + ", [[1, 2], [3, 4]], " + STYLE + ", 1)", "!flag must be a bool."},
      {"an image's uv of three numbers", "UI.draw_image(" + BOX + ", " + COL + ", [0, 0, 1], " + IMG + ", 0)", four},
      {"an image's flags that are no number", "UI.draw_image(" + BOX + ", " + COL + ", " + UV + ", " + IMG + ", \"f\")", count},
      {"a text that is no string", "UI.draw_text(" + K + ", 1, 2, 0, 30, 10, 5, 14, 1, " + COL + ", 0, 0)", "!text must be a string."},
      {"a text's width that is no number", "UI.draw_text(" + K + ", 1, 2, 0, \"w\", 10, \"hi\", 14, 1, " + COL + ", 0, 0)", num},
      {"a text's size that is no number", "UI.draw_text(" + K + ", 1, 2, 0, 30, 10, \"hi\", null, 1, " + COL + ", 0, 0)", num},
      {"a text's font that names no font", "UI.draw_text(" + K + ", 1, 2, 0, 30, 10, \"hi\", 14, 0, " + COL + ", 0, 0, 0)",
       "!invalid font!"},
      {"a control of another tag", "UI.draw_line_(" + IMG + ", 11, 23, 71, 5, 0.25, " + STYLE + ")",
       "!invalid control (expected a control handle)"},
  });
  EXPECT("the refused calls drew nothing", tail_since(ds, start).empty());
  EXPECT("no script error ended the engine", g_quits == 0);

  // On a destroyed control a script's mirror is a fiber error and the engine's call draws
  // nothing.
  ui::control_destroy(c);
  for (const Mirror& m : mirrors) {
    const Tail before = tail_start(ds);
    const std::string got = s.run(m.call + "\nreturn 1");
    m.native();
    EXPECT(m.what + " on a destroyed control is refused and draws nothing (got " + got + ")", got == "!invalid control (it has been destroyed?)" && tail_since(ds, before).empty());
  }
  render::image::destroy(image);
}

// --- text --------------------------------------------------------------------------------------

// A canvas drawing into a draw context of the draw layout, with Lato loaded.
struct TextScene {
  ui_test::UIStage stage;
  test_support::ScopedInput input;
  ui_test::Canvas cv = ui_test::make_canvas("script.ui.text", 0);
  ui_test::TextDraw text{*ui::find(cv.ui)};
  render::Font& font = text.font;
  draw::Context& ctx = text.ctx;
};

// What a drawn text holds.
struct TextLook {
  std::string text;
  f64 size = 0.0;
  u32 font = 0, align = 0, vertical = 0;
  glm::vec4 color{0.0f}, bounds{0.0f};
  bool operator==(const TextLook&) const = default;
};
TextLook look_of(render::Text t) {
  TextLook l;
  if (!render::text::valid(t)) return l;
  i32 length = 0;
  const char* bytes = render::text::get_text_buffer(t, &length);
  l.text = bytes ? std::string(bytes, (size_t)std::max(length, 0)) : std::string();
  l.size = render::text::get_size(t);
  l.font = render::text::get_font(t);
  l.align = (u32)render::text::get_align_horizontal(t);
  l.vertical = (u32)render::text::get_align_vertical(t);
  l.color = render::text::get_color(t);
  l.bounds = render::text::get_bounds(t);
  return l;
}

// The text a script's answer names: its low 32 bits, 0 for an error or anything but a number.
render::Text text_answer(const std::string& got) {
  if (got.empty() || !(got[0] >= '0' && got[0] <= '9')) return 0;
  return (render::Text)(std::stoull(got) & 0xffffffffu);
}

// Where a drawn text stands in its draw context: its item's offset and depth (-1s when it has
// no item there).
glm::vec3 placed(draw::Context ctx, render::Text t) {
  namespace di = draw::internal;
  const di::ContextData& d = *di::context_of(ctx);
  for (const di::DrawItem& item : d.items) {
    const vn::Array<u32>* list = item.kind == di::kItemText ? &d.texts : item.kind == di::kItemExternalText ? &d.external_texts : nullptr;
    if (list && item.index < list->count && (*list)[item.index] == t) return {item.offset, item.depth};
  }
  return glm::vec3(-1.0f);
}

// UI.draw_text answers the text it drew, tagged, holding what the engine's own call gives for
// the same arguments (each a distinct value, so a swap shows); given a live text it draws into
// that one and answers it, and given a handle that is no text it draws a text of its own.
void text_case() {
  TextScene scene;
  if (!scene.font) {
    VORN_SKIP("script.ui", "text", "fonts-lato or the font compiler is missing, so no font loads");
    return;
  }
  EXPECT("the case draws into a draw context", draw::valid(scene.ctx));
  if (!draw::valid(scene.ctx)) return;
  UIScriptVM s;
  const Control c = ui::control_create(scene.cv.ui);
  const std::string K = C(c), F = std::to_string(scene.font), COL = "[0.8, 0.6, 0.4, 0.9]";
  draw::TextStyle style;
  style.size = 14.0f;
  style.font = scene.font;
  style.color = glm::vec4(0.8f, 0.6f, 0.4f, 0.9f);
  style.align = 2;
  style.align_vertical = 1;

  const std::string got = s.run("return UI.draw_text(" + K + ", 11, 23, 0.25, 137, 19, \"Hi there\", 14, " + F + ", " + COL + ", 2, 1)");
  const render::Text t = text_answer(got);
  const render::Text native = ui::draw_text(c, glm::vec4(11, 23, 137, 19), 0.25f, "Hi there", style, 0, false);
  const TextLook seen = look_of(t);
  EXPECT("draw_text answers the tagged text it drew (got " + got + ")",
         render::text::valid(t) && got == script_handle(t, core::Tag::text) && seen.text == "Hi there" && seen.size == 14.0 &&
             seen.font == scene.font);
  EXPECT("and it holds what the engine's call draws with the same arguments",
         render::text::valid(native) && native != t && seen == look_of(native) && seen.align != seen.vertical);
  EXPECT("and stands where the engine's call puts it, at its depth",
         placed(scene.ctx, t) == placed(scene.ctx, native) && placed(scene.ctx, t).z == 0.25f && placed(scene.ctx, t).x == 11.0f);

  const std::string again = s.run("return UI.draw_text(" + K + ", 5, 7, 0.5, 90, 30, \"Again\", 16, " + F + ", " + COL + ", 0, 0, " + got + ")");
  const TextLook redrawn = look_of(t);
  EXPECT("given its text it draws into that one and answers it (got " + again + ")",
         again == got && redrawn.text == "Again" && redrawn.size == 16.0 && redrawn.bounds != seen.bounds);
  const std::string other = s.run("return UI.draw_text(" + K + ", 5, 7, 0.5, 90, 30, \"Other\", 16, " + F + ", " + COL + ", 0, 0, " + K + ")");
  const render::Text fresh = text_answer(other);
  EXPECT("given a control for its text it draws a text of its own (got " + other + ")",
         render::text::valid(fresh) && fresh != t && look_of(fresh).text == "Other" && look_of(t).text == "Again");
  EXPECT("no script error ended the engine", g_quits == 0);
}

static void register_script_ui() {
  test::register_test("script.ui", "module", module_case);
  test::register_test("script.ui", "class", class_case);
  test::register_test("script.ui", "dispatch", dispatch_case);
  test::register_test("script.ui", "cancelled", cancelled_case);
  test::register_test("script.ui", "gradients", gradient_case);
  test::register_test("script.ui", "context", context_case);
  test::register_test("script.ui", "mirrors", mirrors_case);
  test::register_test("script.ui", "text", text_case);
}
VORN_TEST_REGISTRAR(register_script_ui);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_script_test
