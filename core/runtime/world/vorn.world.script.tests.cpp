// Cases of the "world" suite for the world modules from scripts: the five module files bind
// every method, the binder's class rows and hooks, the handle readers every world binding
// shares, and the World, Entity, Modifier, Scene and Clock classes driven through a VM of the
// case's own, with the engine's module files; the transform and animation module files against
// the binder's rows; and two games run on the null device.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>
#include <vector>

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.script_api.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::script_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.script");

using test_support::script_entity;
using test_support::script_handle;
using test_support::script_world;
using test_support::settle_world;


i32 g_quits = 0;
void count_quit(int) { g_quits += 1; }

// A VM holding the five world modules from the engine's module folder, the system classes the
// reader cases use, and a module "world_script_keep" whose Keep.log collects what listeners see.
struct WorldScriptVM : test_support::BindingVM {
  bool modules_ok = true;
  WorldScriptVM()
      : BindingVM("world_script_case_",
                  "import \"vorn: world\" for World, Entity, Clock, Modifier, Stage, Scene, Prototype\n"
                  "import \"vorn: system/transform.modifier\" for Transform\n"
                  "import \"vorn: system/anim.modifier\" for Anim\n"
                  "import \"vorn: system/camera.modifier\" for Camera\n"
                  "import \"world_script_keep\" for Keep\n") {
    g_quits = 0;
    script::set_quit_fn(count_quit);
    for (const auto& m : test_support::kWorldModuleFiles) {
      std::string source = test::blocks_fixture::read_source(m[1]);
      modules_ok = modules_ok && !source.empty() && declare(m[0], source.c_str());
    }
    declare("vorn: system/transform.modifier",
            "class Transform {\n  foreign static get_pos(e)\n  foreign static get_pos_world(e, out)\n  foreign static sync(e)\n"
            "  foreign static create(e)\n}\n");
    declare("vorn: system/anim.modifier", "class Anim {\n  foreign static has(e)\n}\n");
    declare("vorn: system/camera.modifier", "class Camera {\n  foreign static has(e)\n}\n");
    declare("world_script_keep", "class Keep {\n  static log { __log }\n  static log=(v) { __log = v }\n}\nKeep.log = []\n");
  }
  ~WorldScriptVM() {
    close();
    script::set_quit_fn(nullptr);
  }
};

struct ScriptCase {
  std::string what, body, expect;
};

void run_cases(WorldScriptVM& s, const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    std::string got = s.run(c.body);
    EXPECT(c.what + ": " + c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

void tick_frames(World w, int frames, double dt) {
  for (int i = 0; i < frames; ++i) {
    do_tick(w, dt);
    frame::flush_tick_queue();
  }
}

u32 set_of(const std::string& text) { return text.empty() || text[0] == '!' ? 0 : (u32)std::stoull(text); }

// --- modules and binder ----------------------------------------------------------------------

void modules_and_binder() {
  test_support::ScopedUniverse scope;
  test::LogCapture log;
  {
    WorldScriptVM s;
    EXPECT("the five world modules compile with every foreign method bound", s.modules_ok);
    EXPECT("and nothing was reported missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));
  }
  {
    // Entity lives in "vorn: world/prototype"; "vorn: world" hands the same class on.
    test_support::BindingVM p("world_script_prototype_case_",
                              "import \"vorn: world/prototype\" for Entity\nimport \"vorn: world\" for World\n"
                              "import \"world_script_same\" for Same\n");
    bool declared = true;
    for (const auto& m : test_support::kWorldModuleFiles)
      declared = declared && p.declare(m[0], test::blocks_fixture::read_source(m[1]).c_str());
    declared = declared && p.declare("world_script_same", "import \"vorn: world\" for Entity\nclass Same {\n  static entity { Entity }\n}\n");
    World w = create(strings::add("world.script.prototype_module"));
    EXPECT("Entity imported from the prototype module creates and checks entities",
           declared && p.run("return Entity.valid(Entity.create(" + script_world(w) + "))") == "true");
    EXPECT("and is the class \"vorn: world\" gives", p.run("return Same.entity == Entity") == "true");
  }
  using bind::find;
  EXPECT("the first World lookup, of an unknown signature, registers the hooks",
         find(nullptr, "vorn: world/world", "World", true, "no_such(_,_)") == nullptr && bind::world_hooks_bound() &&
             scripted_pre_hook() && pre_created_hook());
  // Later lookups register nothing: a hook put in place meanwhile stays.
  i32 calls = 0;
  set_scripted_pre_hook([&](World, Entity) {
    calls += 1;
    return false;
  });
  find(nullptr, "vorn: world/world", "World", true, "create_(_)");
  scripted_pre_hook()(0, 0);
  EXPECT("a later World lookup registers nothing", calls == 1);
  set_scripted_pre_hook(bind::scripted_pre);

  struct Lookup {
    const char *module, *class_name, *signature;
    bool answered;
  };
  const Lookup lookups[] = {
      {"vorn: world/world", "Entity", "get_visual_obb(_)", true},
      {"vorn: system/tiles.modifier", "Entity", "valid(_)", true},
      {"vorn: world/scene", "Clock", "time(_,_)", true},
      {"vorn: system/camera.modifier", "UI", "internal_finish_deferred_render_()", true},
      {"vorn: world/world", "World", "get_zoom2D(_)", false},
      {"vorn: system/tiles.modifier", "Other", "valid(_)", false},
      {"vorn: world/modifier", "Modifier", "take_created()", true},
      {"vorn: world/scene", "Modifier", "take_created()", false},
  };
  for (const Lookup& l : lookups) {
    bool got = find(nullptr, l.module, l.class_name, false, l.signature) != nullptr;
    bool got_static = find(nullptr, l.module, l.class_name, true, l.signature) != nullptr;
    EXPECT(std::string(l.module) + " " + l.class_name + "." + l.signature + (l.answered ? " is answered" : " is not answered"),
           got == l.answered && got_static == got);
  }
}

// --- handle readers ----------------------------------------------------------------------------

void readers() {
  test_support::ScopedUniverse scope;
  WorldScriptVM s;
  World w = create(strings::add("world.script.readers"));
  Entity e = entity::create(w);
  transform::make(e);
  const std::string W = script_world(w), E = script_entity(e), RAW_W = std::to_string(w), RAW_E = std::to_string(e);
  run_cases(s, {
                   {"a world where Transform wants an entity", "return Transform.get_pos(" + W + ")", "!invalid entity"},
                   {"a world where Anim wants an entity", "return Anim.has(" + W + ")", "!invalid entity"},
                   {"a world where Camera wants an entity", "return Camera.has(" + W + ")", "!invalid entity"},
                   {"a world where Entity wants one", "return Entity.get_uuid(" + W + ")", "!invalid entity"},
                   {"an untagged world in World.tick", "return World.tick(" + RAW_W + ", \"on\", \"sim\", 0)", "!invalid world"},
                   {"an untagged entity in Transform.sync", "return Transform.sync(" + RAW_E + ")", "!invalid entity"},
                   {"an entity where World wants a world", "return World.get_rate(" + E + ")", "!invalid world"},
                   {"null reads as world 0", "return World.get_rate(null)", "0"},
                   {"a string where Entity.valid wants an entity", "return Entity.valid(\"crate\")", "!invalid entity"},
                   {"a string where Transform wants an entity", "return Transform.get_pos(\"crate\")", "!invalid entity"},
                   {"a string where World wants a world", "return World.get_rate(\"main\")", "!invalid world"},
                   {"null reads as no entity", "return Entity.valid(null)", "false"},
                   {"a tagged entity is read", "return Transform.get_pos(" + E + ")", "[0, 0, 0]"},
                   {"a list of five gets its first three replaced",
                    "var l = [9, 9, 9, 9, 9]\nTransform.get_pos_world(" + E + ", l)\nreturn l", "[0, 0, 0, 9, 9]"},
                   {"an empty list gains three", "var l = []\nTransform.get_pos_world(" + E + ", l)\nreturn l", "[0, 0, 0]"},
               });
  // Of the kinds of value, only null and 0 read as no handle; every other kind is refused as
  // a number of another tag is, by the entity and the world readers alike.
  std::vector<ScriptCase> kinds;
  const std::pair<const char*, std::string> kRefused[] = {
      {"a string", "\"crate\""}, {"true", "true"},          {"false", "false"},         {"a list", "[" + RAW_E + "]"},
      {"a map", "{1: 2}"},         {"a range", "1..2"},       {"a function", "Fn.new { 0 }"}, {"a class", "Entity"},
      {"a negative number", "-1"}, {"a fraction", "0.5"},     {"NaN", "0 / 0"},            {"infinity", "1 / 0"},
  };
  for (const auto& [what, v] : kRefused) {
    kinds.push_back({std::string(what) + " where Entity.valid wants an entity", "return Entity.valid(" + v + ")", "!invalid entity"});
    kinds.push_back({std::string(what) + " where Transform wants an entity", "return Transform.get_pos(" + v + ")", "!invalid entity"});
    kinds.push_back({std::string(what) + " where World wants a world", "return World.get_rate(" + v + ")", "!invalid world"});
  }
  kinds.push_back({"0 reads as no entity", "return Entity.valid(0)", "false"});
  kinds.push_back({"0 reads as world 0", "return World.get_rate(0)", "0"});
  run_cases(s, kinds);
  entity::destroy(e);
  settle_world(w);
  run_cases(s, {{"a destroyed entity fails the entity check", "return Entity.get_uuid(" + E + ")",
                 "!invalid or destroyed entity `" + RAW_E + "` for arg `entity`!"}});
  EXPECT("no script error ended the engine", g_quits == 0);
  destroy(w);
  process_pending_destroys();
}

// --- World -----------------------------------------------------------------------------------

void world_class() {
  test_support::ScopedUniverse scope;
  WorldScriptVM s;
  EXPECT("get_default before any world answers 0", s.run("return World.get_default()") == "0");
  std::string created = s.run("return World.create_(\"world.script.main\")");
  World w = (World)std::stoull(created);
  const std::string W = script_world(w);
  EXPECT("create_ answers a tagged world", created == W && valid(w));
  // The world's own entities (its physics) count in the lists.
  test_support::settle_world(w);
  const u64 own = vn::hash::size(get_data(w)->_entities);
  Entity named = entity::create_named(w, strings::add("named")), unnamed = entity::create(w);
  run_cases(s, {
                   {"get by name", "return World.get(\"world.script.main\")", W},
                   {"get of a name no world has", "return World.get(\"nowhere\")", "null"},
                   {"exists of an unknown name", "return World.exists(\"nowhere\")", "false"},
                   {"exists", "return World.exists(\"world.script.main\")", "true"},
                   {"valid of null", "return World.valid(null)", "false"},
                   {"valid of 0", "return World.valid(0)", "false"},
                   {"valid reads any tag's low bits", "return World.valid(" + script_entity(w) + ")", "true"},
                   {"set_default of null", "World.set_default(null)", "!world `0` is an invalid world?!"},
                   {"get_scene_roots of null", "World.get_scene_roots(null)", "!world `0` is an invalid world?!"},
                   {"set_default", "World.set_default(" + W + ")\nreturn World.get_default()", W},
                   {"colour space inherit", "World.set_color_space(" + W + ", \"inherit\")\nreturn World.get_color_space(" + W + ")", "inherit"},
                   {"an unknown colour space reads srgb", "World.set_color_space(" + W + ", \"sepia\")\nreturn World.get_color_space(" + W + ")",
                    "srgb"},
                   {"tags", "World.tag_add(" + W + ", \"level\")\nreturn [World.tag_has(" + W + ", \"level\"), World.tag_has(" + W + ", \"x\")]",
                    "[true, false]"},
                   {"tag_remove takes the one tag off",
                    "World.tag_add(" + W + ", \"gone\")\nWorld.tag_add(" + W + ", \"kept\")\nWorld.tag_remove(" + W +
                        ", \"gone\")\nreturn [World.tag_has(" + W + ", \"gone\"), World.tag_has(" + W + ", \"kept\")]",
                    "[false, true]"},
                   {"rate and time", "World.set_rate(" + W + ", 2)\nWorld.set_time(" + W + ", 5)\nreturn [World.get_rate(" + W + "), World.time(" + W + ")]",
                    "[2, 5]"},
                   {"set_id and get_id", "World.set_id(" + W + ", \"renamed\")\nreturn World.get_id(" + W + ") == " + std::to_string(core::id32("renamed")),
                    "true"},
                   {"list() holds the world", "return World.list().contains(" + W + ")", "true"},
                   {"list(_) includes the unnamed", "return World.list(" + W + ").count", std::to_string(own + 2)},
                   {"list_ids(_) leaves them out",
                    "var ids = World.list_ids(" + W + ")\nreturn [ids.contains(" + std::to_string(core::id32("named")) + "), ids.count]",
                    "[true, " + std::to_string(own + 1) + "]"},
                   {"a string listener handle", "World.off_event(" + W + ", \"x\")", "!expected a event handle from on_event?"},
                   {"a string entity listener handle", "World.entity_off_event(" + W + ", \"x\")",
                    "!expected a event handle from entity_on_event?"},
                   {"a string registration handle", "World.off_register_system(" + W + ", \"x\")", "!expected a event handle from on_event?"},
               });
  (void)named;
  (void)unnamed;
  World twin = (World)std::stoull(s.run("return World.duplicate(" + W + ")"));
  EXPECT("duplicate answers a new live world", twin != 0 && twin != w && valid(twin));
  s.run("World.clear(" + script_world(twin) + ")");
  test_support::settle_world(twin);
  EXPECT("clear takes the entities of the world it is given, and no other's",
         valid(twin) && entity::get_named(twin, strings::add("named")) == 0 && entity::valid(named));
  destroy(twin);

  // list(_) answers the entities in the world's entry order.
  std::string order = "[";
  for (const auto& item : get_data(w)->_entities) order += (order.size() > 1 ? ", " : "") + script_entity((Entity)item.key);
  order += "]";
  EXPECT("list(_) answers the world's entities in entry order", s.run("return World.list(" + W + ")") == order && own + 2 >= 2);

  // The sorted modifiers and each phase part's are the engine's own lists, in order.
  auto same_ids = [](u32 set_handle, const vn::Array<ID32>& want) {
    bool same = set_handle && set::valid(set_handle) && (u64)set::count(set_handle) == want.count;
    for (u64 i = 0; same && i < want.count; ++i) same = set::at(set_handle, (i32)i) == want.items[i];
    if (set_handle) set::destroy(set_handle);
    return same;
  };
  vn::Array<ID32> sorted(vn::default_allocator());
  get_sorted_modifiers(w, sorted);
  EXPECT("get_sorted_modifiers answers the world's sorted modifier ids",
         sorted.count > 0 && same_ids(set_of(s.run("return World.get_sorted_modifiers(" + W + ")")), sorted));
  vn::Array<ID32> phase_ids(vn::default_allocator());
  get_phases(w, phase_ids);
  bool part_held = false, parts_same = true;
  for (ID32 phase : phase_ids)
    for (const char* part : {"on", "before", "after"}) {
      vn::Array<ID32> want(vn::default_allocator());
      get_phase_modifiers(w, phase, core::id32(part), want);
      part_held = part_held || want.count > 0;
      parts_same = parts_same && same_ids(set_of(s.run("return World.get_phase_modifiers(" + W + ", " + std::to_string(phase) + ", " +
                                                       std::to_string(core::id32(part)) + ")")),
                                          want);
    }
  EXPECT("each phase part answers the engine's modifier ids, and some part holds one", part_held && parts_same);

  // internal_tick runs the named modifier's tick hooks on that world with the delta given.
  std::vector<std::pair<World, double>> ticked;
  modifier::on_tick(strings::add("test: world.script.ticked"),
                    [&ticked](World tw, blocks::BlockStruct, const EventSets&, double dt) { ticked.push_back({tw, dt}); });
  s.run("World.internal_tick(" + W + ", \"test: world.script.ticked\", 0.25)");
  EXPECT("internal_tick ticks the named modifier on its world by the delta",
         ticked.size() == 1 && ticked[0].first == w && ticked[0].second == 0.25);

  // A system listener answers its handle and hears a type's first record with the world, the
  // event and the type's name.
  const char def[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 1 tags = [] } ] }";
  const ID32 registered = strings::add("test: world.script.registered");
  blocks::define(registered, def, sizeof(def) - 1);
  s.run("Keep.log = []");
  const std::string system_handle =
      s.run("return World.on_register_system(" + W + ", Fn.new {|world, event, type| Keep.log.add([world, event, type]) })");
  modifier_has(registered, unnamed);
  frame::flush_tick_queue();
  EXPECT("on_register_system answers a handle, and its function hears the world, \"register\" and the type (" +
             s.run("return Keep.log") + ")",
         system_handle != "0" && system_handle[0] != '!' &&
             s.run("return Keep.log").find("[" + W + ", " + std::to_string(core::id32("register")) + ", test: world.script.registered]") !=
                 std::string::npos);
  EXPECT("off_register_system takes that handle once",
         s.run("return World.off_register_system(" + W + ", " + system_handle + ")") == "true" &&
             s.run("return World.off_register_system(" + W + ", " + system_handle + ")") == "false");
  const std::string entity_handle = s.run("return World.entity_on_event(" + W + ", Fn.new {|world, kind, set, type| })");
  EXPECT("entity_on_event answers a handle entity_off_event takes once (" + entity_handle + ")",
         entity_handle != "0" && entity_handle[0] != '!' &&
             s.run("return World.entity_off_event(" + W + ", " + entity_handle + ")") == "true" &&
             s.run("return World.entity_off_event(" + W + ", " + entity_handle + ")") == "false");

  set_rate(w, 0.5);
  do_tick(w, 0.02);
  EXPECT("tick_ answers the stored delta, not the one passed", s.run("return World.tick_(" + W + ", 99)") == "0.01");
  set_rate(w, 1.0);

  u32 bad_part = set_of(s.run("return World.get_phase_modifiers(" + W + ", " + std::to_string(core::id32("tick")) + ", 7)"));
  EXPECT("a part id that is none of on, before, after gives an empty set", bad_part && set::valid(bad_part) && set::count(bad_part) == 0);
  if (bad_part) set::destroy(bad_part);
  u32 phases = set_of(s.run("return World.get_phases(" + W + ")"));
  EXPECT("get_phases answers the ids in phase order", phases && set::count(phases) == 3 && set::at(phases, 0) == core::id32("early"));
  if (phases) set::destroy(phases);

  // Schedules: times 1, times 0, delay 0.
  s.run("Keep.log = []");
  const u64 before_schedules = script::callback_count();
  std::string once = s.run("return World.schedule(" + W + ", 1, 1, Fn.new { Keep.log.add(\"once\") })");
  std::string endless = s.run("return World.schedule(" + W + ", 1, 0, Fn.new { Keep.log.add(\"endless\") })");
  std::string every = s.run("return World.schedule(" + W + ", 0, 0, Fn.new { Keep.log.add(\"every\") })");
  tick_frames(w, 4, 0.5);
  std::string log = s.run("return [Keep.log.where {|x| x == \"once\" }.count, Keep.log.where {|x| x == \"endless\" }.count, "
                          "Keep.log.where {|x| x == \"every\" }.count]");
  EXPECT("times 1 fires once, times 0 every delay, delay 0 every tick (got " + log + ")", log == "[1, 2, 4]");
  EXPECT("a schedule of times 1 removed itself", s.run("return World.unschedule(" + W + ", " + once + ")") == "false");
  EXPECT("unschedule answers true, then false", s.run("return World.unschedule(" + W + ", " + endless + ")") == "true" &&
                                                    s.run("return World.unschedule(" + W + ", " + endless + ")") == "false");
  EXPECT("a handle is refused by another world", s.run("return World.unschedule(" + script_world(twin) + ", " + every + ")") == "false");
  s.run("World.unschedule(" + W + ", " + every + ")");
  EXPECT("a schedule's record goes when it has fired its times or is unscheduled", script::callback_count() == before_schedules);

  // A registration listener sees the id of "register" as a number and the type's name.
  s.run("Keep.log = []");
  s.run("World.on_register_system(" + W + ", Fn.new {|world, event, name| Keep.log.add([event, name]) })");
  modifier::get_blocks(w, strings::add("world.script/new.modifier"));
  frame::flush_tick_queue();
  EXPECT("register arrives as a number with the type's name",
         s.run("return Keep.log") == "[[" + std::to_string(core::id32("register")) + ", world.script/new.modifier]]");

  // World events: kind 3 once per tick before any kind 4.
  s.run("World.unschedule(" + W + ", " + every + ")");
  s.run("Keep.log = []");
  std::string listener =
      s.run("return World.on_event(" + W + ", Fn.new {|world, kind, name, delta|\n"
            "  if (kind != 4 || name == \"world.script/new.modifier\") Keep.log.add([world == " + W + ", kind, name])\n})");
  tick_frames(w, 2, 0.25);
  std::string events = s.run("return Keep.log");
  std::string tick_event = "[true, 3, <unknown>]";
  std::string type_event = "[true, 4, world.script/new.modifier]";
  EXPECT("kind 3 comes once per tick before its kind 4 (got " + events + ")",
         events == "[" + tick_event + ", " + type_event + ", " + tick_event + ", " + type_event + "]");
  EXPECT("off_event of a string leaves the listener in place", s.run("World.off_event(" + W + ", \"x\")")[0] == '!' &&
                                                                    (tick_frames(w, 1, 0.25), s.run("return Keep.log.count")) == "6");
  EXPECT("off_event answers true, then false", s.run("return World.off_event(" + W + ", " + listener + ")") == "true" &&
                                                   s.run("return World.off_event(" + W + ", " + listener + ")") == "false");

  // Entity events: one call per batch, with a set that is gone afterwards.
  s.run("Keep.log = []");
  s.run("World.entity_on_event(" + W + ", Fn.new {|world, kind, sets, name| Keep.log.add([kind, sets, name]) })");
  entity::create(w);
  settle_world(w);
  std::string batches = s.run("return Keep.log.count > 0 && Keep.log[0][0] == 1");
  EXPECT("an entity-event listener sees the created batch (got " + batches + ")", batches == "true");
  // Each batch's set in the third place and its modifier's name (null for none) in the fourth.
  const std::string created_batch = s.run("var b = Keep.log[0]\nreturn [b[1] is Num ? (b[1] / 4294967296).floor : b[1], b[2]]");
  EXPECT("the created batch hands its set, then null for the modifier (got " + created_batch + ")",
         created_batch == "[" + std::to_string((u32)core::Tag::set) + ", null]");

  // A listener handle of a world that is gone never reaches a later world's listener.
  std::string old = s.run("return World.on_event(" + W + ", Fn.new {|w, k, n, d| })");
  destroy(w);
  process_pending_destroys();
  World later = create(strings::add("world.script.later"));
  std::string fresh = s.run("return World.on_event(" + script_world(later) + ", Fn.new {|w, k, n, d|\n  if (k == 3) Keep.log.add(\"later\")\n})");
  EXPECT("a stale listener handle answers false in a later world",
         s.run("return World.off_event(" + script_world(later) + ", " + old + ")") == "false" && fresh != old);
  s.run("Keep.log = []");
  tick_frames(later, 1, 0.1);
  EXPECT("and the later world's listener still hears its tick", s.run("return Keep.log") == "[later]");
  EXPECT("no script error ended the engine", g_quits == 0);
  destroy(later);
  process_pending_destroys();
}

// --- Entity ----------------------------------------------------------------------------------

void entity_class() {
  test_support::ScopedUniverse scope;
  WorldScriptVM s;
  World w = create(strings::add("world.script.entities"));
  World other = create(strings::add("world.script.elsewhere"));
  const std::string W = script_world(w), OTHER = script_world(other);
  Entity e = (Entity)std::stoull(s.run("return Entity.create(" + W + ", \"hero\")"));
  const std::string E = script_entity(e);
  Entity gone = entity::create(w);
  entity::destroy(gone);
  settle_world(w);
  Entity stray = entity::create(other);
  const std::string GONE = script_entity(gone), RAW_GONE = std::to_string(gone);
  std::string uuid = s.run("return Entity.get_uuid(" + E + ")");
  run_cases(s, {
                   {"create(_, name) names it", "return Entity.name(" + E + ")", "hero"},
                   {"create of world 0", "return Entity.create(0)", "!world `0` is an invalid world?!"},
                   {"create with a number for the name", "return Entity.create(" + W + ", 3)", "!expected a String for the Entity name"},
                   {"name of 0", "return Entity.name(0)", "<invalid>"},
                   {"name of a destroyed entity", "return Entity.name(" + GONE + ")", "<invalid>"},
                   {"name of a world handle", "return Entity.name(" + W + ")", "<invalid>"},
                   {"get_name of 0", "return Entity.get_name(0) == " + std::to_string(core::id32("<invalid>")), "true"},
                   {"get_name of a destroyed entity", "return Entity.get_name(" + GONE + ") == " + std::to_string(core::id32("<invalid>")), "true"},
                   {"get_name of a world handle", "return Entity.get_name(" + W + ")", "!invalid entity"},
                   {"valid", "return [Entity.valid(" + E + "), Entity.valid(" + GONE + "), Entity.valid(0)]", "[true, false, false]"},
                   {"get_world", "return Entity.get_world(" + E + ")", W},
                   {"get_named", "return Entity.get_named(" + W + ", \"hero\")", E},
                   {"get_named_all", "return Entity.get_named_all(" + W + ", \"hero\")", "[" + E + "]"},
                   {"get by uuid", "return Entity.get(\"" + uuid + "\")", E},
                   {"get with a number", "return Entity.get(3)", "!expected a string for the uuid!"},
                   {"get with text that is no uuid", "return Entity.get(\"not a uuid\")", "!is this a valid uuid? `not a uuid`"},
                   {"get of a uuid nobody holds", "return Entity.get(\"5d000000-0000-0000-0000-00000000abcd\")", "null"},
                   {"UUIDs with one half zero find their entities, by get and by address",
                    "var lo = \"00000000-0000-0000-0000-0000000000ab\"\nvar hi = \"00000000-0000-00cd-0000-000000000000\"\n"
                    "var a = Entity.create(" + W + ")\nvar b = Entity.create(" + W + ")\nEntity.set_uuid(a, lo)\nEntity.set_uuid(b, hi)\n"
                    "return [Entity.get(lo) == a, Entity.get(hi) == b, Entity.get_addressed(" + E + ", [lo]) == a, Entity.get_addressed(" + E +
                        ", [hi]) == b, Entity.get_uuid(a)]",
                    "[true, true, true, true, 00000000-0000-0000-0000-0000000000ab]"},
                   {"get of the zero uuid", "return Entity.get(\"00000000-0000-0000-0000-000000000000\")",
                    "!is this a valid uuid? `00000000-0000-0000-0000-000000000000`"},
                   {"get_context outside any context", "return Entity.get_context(" + E + ")", "0"},
                   {"get_context_type of a plain entity", "return Entity.get_context_type(" + E + ")", "0"},
                   {"get_origin_address outside any context", "return Entity.get_origin_address(" + E + ")", "[" + uuid + "]"},
                   {"a destroyed entity", "return Entity.get_uuid(" + GONE + ")", "!invalid or destroyed entity `" + RAW_GONE + "` for arg `entity`!"},
                   {"a destroyed context names its argument", "return Entity.get_context_is_direct(" + GONE + ", " + E + ")",
                    "!invalid or destroyed entity `" + RAW_GONE + "` for arg `context`!"},
                   {"folders", "Entity.set_folder(" + E + ", \"props\")\nvar a = Entity.get_folder(" + E + ")\nEntity.set_folder(" + E +
                                   ", null)\nreturn [a, Entity.get_folder(" + E + ")]",
                    "[props, null]"},
                   {"asset ids", "Entity.set_asset_id(" + E + ", \"a/b\")\nvar a = Entity.get_asset_id(" + E + ")\nEntity.set_asset_id(" + E +
                                     ", null)\nreturn [a, Entity.get_asset_id(" + E + ")]",
                    "[a/b, null]"},
                   {"notes", "Entity.note_add(" + E + ", \"tool.ignore\")\nvar a = [Entity.note_has(" + E + ", \"tool.ignore\"), Entity.notes(" + E +
                                 ")]\nEntity.note_remove(" + E + ", \"tool.ignore\")\nreturn [a, Entity.note_has(" + E + ", \"tool.ignore\")]",
                    "[[true, [tool.ignore]], false]"},
                   {"relative address across worlds", "return Entity.get_relative_address(" + E + ", " + script_entity(stray) + ")",
                    "!relative address requires the entities exist in the same world. Worlds don't match!"},
                   {"context address across worlds", "return Entity.get_context_address(" + E + ", " + script_entity(stray) + ")",
                    "!vorn / entity / context / expected context and entity to be in the same world?"},
                   {"an address of a non-uuid", "return Entity.get_addressed(" + E + ", [\"nope\"])", "!is this a valid uuid? `nope`"},
                   {"an address of a number", "return Entity.get_addressed(" + E + ", [3])", "!an address must be a list of uuid strings"},
                   {"an address of 65 uuids", "return Entity.get_addressed(" + E + ", (0...65).map {|i| \"" + uuid + "\" }.toList)",
                    "!an address holds at most 64 uuids, this one holds 65"},
                   {"an address of its own uuid finds it", "return Entity.get_addressed(" + E + ", [\"" + uuid + "\"])", E},
                   {"an address of 64 uuids is read", "return Entity.get_addressed(" + E + ", (0...64).map {|i| \"" + uuid + "\" }.toList)",
                    "null"},
                   {"an entity destroyed this frame is not found by its address",
                    "var t = Entity.create(" + W + ")\nvar u = Entity.get_uuid(t)\nEntity.destroy(t)\n"
                    "return [Entity.valid_handle(t), Entity.get_addressed(" + E + ", [u])]",
                    "[true, null]"},
                   {"set_name null clears the name", "Entity.set_name(" + E + ", null)\nreturn [Entity.name(" + E + "), Entity.get_named(" + W +
                                                         ", \"hero\")]",
                    "[<unknown>, null]"},
               });
  Entity copy = (Entity)std::stoull(s.run("return Entity.duplicate(" + E + ", 0)"));
  EXPECT("duplicate(_, 0) copies into the entity's own world", copy && entity::get_world(copy) == w);
  Entity moved = (Entity)std::stoull(s.run("return Entity.duplicate(" + E + ", " + OTHER + ")"));
  EXPECT("duplicate(_, world) copies into that world", moved && entity::get_world(moved) == other);
  s.run("Entity.destroy(" + E + ")");
  settle_world(w);
  EXPECT("destroy ends the entity", !entity::valid(e));
  EXPECT("no script error ended the engine", g_quits == 0);
  destroy(w);
  destroy(other);
  process_pending_destroys();
}

// --- Modifier and Clock ------------------------------------------------------------------------

void modifier_and_clock() {
  test_support::ScopedUniverse scope;
  WorldScriptVM s;
  transform::define_change_block();
  World w = create(strings::add("world.script.modifiers"));
  const std::string W = script_world(w);
  Entity e = entity::create(w);
  const std::string E = script_entity(e), T = std::string("\"") + transform::kModifierName + "\"";
  s.run("Keep.log = []\nWorld.entity_on_event(" + W + ", Fn.new {|world, kind, sets, name| Keep.log.add([kind, sets is Num ? (sets / 4294967296).floor : sets, name]) })");
  s.run("Modifier.create_(" + T + ", " + E + ")");
  EXPECT("has_attached is false until the world resolves", s.run("return Modifier.has_attached(" + T + ", " + E + ")") == "false");
  u32 first = set_of(s.run("return Modifier.take_created()"));
  u32 second = set_of(s.run("return Modifier.take_created()"));
  auto pairs = [](u32 owner) { return owner && set::count(owner) == 2 ? (i32)set::count(set::at(owner, 0)) : -1; };
  EXPECT("take_created answers the pairs once, then two empty sets", pairs(first) == 1 && pairs(second) == 0);
  for (u32 owner : {first, second})
    if (owner) EventSets::view(owner).destroy(), set::valid(owner) ? set::destroy(owner) : void();
  settle_world(w);
  const std::string batches = s.run("return Keep.log");
  EXPECT("the attach batch hands its set, then the modifier's name (got " + batches + ")",
         batches.find(", " + std::to_string((u32)core::Tag::set) + ", " + transform::kModifierName + "]") != std::string::npos);
  u32 attached = set_of(s.run("return Modifier.get_attached(" + E + ")"));
  EXPECT("get_attached answers a set of the types", attached && set::count(attached) == 1 && set::at(attached, 0) == transform::kModifier);
  if (attached) set::destroy(attached);

  run_cases(s, {
                   {"has_attached after the resolve", "return Modifier.has_attached(" + T + ", " + E + ")", "true"},
                   {"has_error of a type without errors", "return Modifier.has_error(" + W + ", " + T + ")", "false"},
                   {"set_error and has_error", "Modifier.set_error(" + W + ", " + T + ", \"broken\", true)\nreturn [Modifier.has_error(" + W + ", " + T +
                                                   ", \"broken\"), Modifier.has_error(" + W + ", " + T + ")]",
                    "[true, true]"},
                   {"set_error of world 0", "Modifier.set_error(0, " + T + ", \"broken\", true)", "!world `0` is an invalid world?!"},
                   {"destroy_ then has without pending", "Modifier.destroy_(" + T + ", " + E + ")\nreturn [Modifier.has(" + T + ", " + E +
                                                              ", false), Modifier.has(" + T + ", " + E + ", true)]",
                    "[false, true]"},
                   {"has of a dead entity", "return Modifier.has(" + T + ", 0, true)", "false"},
                   {"a type's block names the type back",
                    "return Modifier.get_modifier_id(" + W + ", World.get_modifier_block(" + W + ", " + T + "))", transform::kModifierName},
                   {"a block of no type", "return Modifier.get_modifier_id(" + W + ", 0)", "null"},
                   {"world 0 where no check is named: a clock", "return Clock.create(0, 1, false)", "0"},
                   {"world 0: a stage", "return [Stage.create_(0, 1), Stage.take_loaded_(0), Stage.has(" + E + "), Stage.list(" + E + ")]",
                    "[null, [], false, []]"},
                   {"a stage without asset data holds no scenes",
                    "var st = Stage.create_(" + W + ", \"world.script/empty.stage\")\nreturn [Entity.name(st), Stage.has(st), Stage.list(st), "
                    "Stage.take_loaded_(" + W + ")]",
                    "[world.script/empty.stage, true, [], []]"},
                   {"a stage by its asset id's number",
                    "var st = Stage.create_(" + W + ", " + std::to_string(strings::add("world.script/empty.stage")) + ")\nreturn [Entity.name(st), Stage.has(st)]",
                    "[world.script/empty.stage, true]"},
                   {"world 0: scenes", "return [Scene.loaded(0, 1), Scene.root(0, 1)]", "[false, null]"},
                   {"world 0: a prototype", "return Prototype.create_(0, 1)", "0"},
                   {"prototype 0", "return Prototype.create_(" + W + ", 0)", "!invalid prototype passed to Prototype.create!"},
               });
  // A stage lists the live roots it holds.
  const std::string holding = s.run("return Stage.create_(" + W + ", \"world.script/holding.stage\")");
  const Entity held_root = entity::create(w);
  stage::hold((Entity)(std::stoull(holding) & 0xffffffffu), held_root);
  EXPECT("Stage.list answers the root a stage holds (" + holding + ")",
         s.run("return Stage.list(" + holding + ")") == "[" + script_entity(held_root) + "]");
  std::string ticking = s.run("return Clock.create(" + W + ", 2, false)");
  std::string paused = s.run("return Clock.create(" + W + ", 1, true)");
  EXPECT("a clock is tagged clock", ticking != "0" && (std::stoull(ticking) >> 32) == (u64)core::Tag::clock);
  tick_frames(w, 3, 0.25);
  run_cases(s, {
                   {"a clock at rate 2 reads twice the world's time", "return Clock.time(" + W + ", " + ticking + ")", "1.5"},
                   {"a paused clock keeps 0", "return Clock.time(" + W + ", " + paused + ")", "0"},
                   {"clock 0", "return Clock.time(" + W + ", 0)", "0"},
                   {"a clock of another tag", "return Clock.time(" + W + ", " + W + ")", "!invalid clock"},
               });
  EXPECT("no script error ended the engine", g_quits == 0);
  destroy(w);
  process_pending_destroys();
}

// --- scene data --------------------------------------------------------------------------------

// Keep.log becomes a string of the bytes.
void keep_bytes(WorldScriptVM& s, const char* data, size_t n) {
  wrenEnsureSlots(s.vm, 2);
  wrenGetVariable(s.vm, "world_script_keep", "Keep", 0);
  wrenSetSlotBytes(s.vm, 1, data, n);
  WrenHandle* setter = wrenMakeCallHandle(s.vm, "log=(_)");
  script::call(s.vm, setter, "world.script.test");
  wrenReleaseHandle(s.vm, setter);
}

UUID sc_uid(u64 n) { return UUID{0x7d00000000000000ull + n, 0x7e00000000000000ull + n}; }

void scene_data() {
  test::TempDir dir;
  std::string path = dir.at("room.scnd");
  scene_writer::FileSpec room;
  room.uuid = sc_uid(1);
  room.entities = {{"room", 1, sc_uid(1), ""}, {"crate", 1, sc_uid(2), ""}};
  scene_writer::FileSpec door_file;
  door_file.uuid = sc_uid(20);
  door_file.entities = {{"door", 1, sc_uid(20), ""}, {"knob", 1, sc_uid(21), ""}};
  std::string saved;
  for (int pass = 0; pass < 2; ++pass) {
    test_support::ScopedUniverse scope;
    scene_fixture::SceneAssets assets;
    WorldScriptVM s;
    World w = create(strings::add("world.script.scenes"));
    Scene sc = assets.scene("test/world_script/room.scene", room);
    const std::string W = script_world(w), S = std::to_string(sc);
    std::string root = s.run("return Scene.create_(" + W + ", " + S + ")");
    settle_world(w);
    EXPECT("Scene.create_ answers the root, and the scene reads as loaded",
           root != "null" && root[0] != '!' && s.run("return Scene.loaded(" + W + ", " + S + ")") == "true");
    EXPECT("a second create_ of the scene answers null", s.run("return Scene.create_(" + W + ", " + S + ")") == "null" &&
                                                              s.run("return Scene.root(" + W + ", " + S + ")") == root);
    EXPECT("scene 0 is refused", s.run("return Scene.create_(" + W + ", 0)") == "!invalid scene passed to Scene.create!");
    std::string crate = s.run("return Entity.get_named_in(" + root + ", \"crate\")");
    if (pass == 0) {
      Prototype door = assets.prototype("test/world_script/door", door_file);
      std::string instance = s.run("return Prototype.create_(" + W + ", " + std::to_string(door) + ")");
      settle_world(w);
      std::string nested = s.run("return Prototype.create_(" + W + ", " + std::to_string(door) + ", " + root + ", \"door\", \"" +
                                 "7d000000-0000-0000-7e00-000000000009\", \"doors\")");
      std::string detached = s.run("return Prototype.create_detached_(" + W + ", " + std::to_string(door) + ", " + root + ", \"loose\", 5)");
      settle_world(w);
      run_cases(s, {
                       {"a scene root's context type", "return Entity.get_context_type(" + root + ")", "1"},
                       {"a prototype instance's context type", "return Entity.get_context_type(" + instance + ")", "2"},
                       {"a nested instance joins the scene's context", "return Entity.get_context(" + nested + ")", root},
                       {"a nested and a detached instance take the names given",
                        "return [Entity.name(" + nested + "), Entity.name(" + detached + ")]", "[door, loose]"},
                       {"a nested instance goes into the sub-folder given",
                        "var f = Entity.get_folder(" + nested + ")\nreturn f is String && f.endsWith(\"doors\")", "true"},
                       {"a member's relative address under one origin is its origin address",
                        "return Entity.get_relative_address(" + crate + ", " + root + ").toString == Entity.get_origin_address(" + crate + ").toString",
                        "true"},
                       {"a nested instance found by its address",
                        "return Entity.get_addressed_in(" + root + ", Entity.get_context_address(" + nested + ", " + root + "))", nested},
                       {"a detached instance with a number for the folder takes no sub-folder",
                        "return Entity.get_folder(" + detached + ") == Entity.get_folder(" + root + ")", "true"},
                       {"a scene's members", "return Entity.get_named_all_in(" + root + ", \"crate\")", "[" + crate + "]"},
                       {"direct members: the scene's own, not a nested instance's",
                        "return [Entity.get_context_is_direct(" + root + ", " + crate + "), Entity.get_context_is_direct(" + root + ", " + nested +
                            "), Entity.get_context_is_direct(" + root + ", Entity.get_named_in(" + nested + ", \"knob\"))]",
                        "[true, true, false]"},
                       {"init_into_context moves a plain entity in as a direct member",
                        "var p = Entity.create(" + W + ", \"plain\")\nEntity.init_into_context(p, " + root + ")\nreturn [Entity.get_context(p) == " +
                            root + ", Entity.get_context_is_direct(" + root + ", p), Entity.get_named_in(" + root + ", \"plain\") == p]",
                        "[true, true, true]"},
                       {"a nested instance's UUID, and one with a half zero, read as their texts",
                        "var half = Prototype.create_(" + W + ", " + std::to_string(door) + ", " + root +
                            ", \"half\", \"00000000-0000-0000-0000-000000000009\", \"doors\")\nreturn [Entity.get_context_instance_uuid(" +
                            nested + "), Entity.get_context_instance_uuid(half)]",
                        "[7d000000-0000-0000-7e00-000000000009, 00000000-0000-0000-0000-000000000009]"},
                       {"init_into_context with a uuid is found by it",
                        "var p = Entity.create(" + W + ")\nEntity.init_into_context(p, " + root +
                            ", \"7d000000-0000-0000-7e00-0000000000aa\")\nreturn Entity.get_addressed_in(" + root +
                            ", [\"7d000000-0000-0000-7e00-0000000000aa\"]) == p",
                        "true"},
                   });
      s.run("Scene.set_data(" + root + ", " + crate + ", \"hp\", \"ten\", \"persist\")");
      s.run("Scene.set_data(" + root + ", " + root + ", \"old\", \"kept\", \"vorn: scene/data.persistent\")");
      EXPECT("get_data answers the bytes", s.run("return Scene.get_data(" + root + ", " + crate + ", \"hp\")") == "ten");
      EXPECT("get_data_tags lists the tag of the kind \"persist\" only", s.run("return Scene.get_data_tags(" + root + ")") == "[hp]");
      EXPECT("serialize_data_to_file writes the file",
             s.run("return Scene.serialize_data_to_file(" + root + ", \"hp\", \"" + path + "\")") == "true");
      EXPECT("a path that cannot be written answers false",
             s.run("return Scene.serialize_data_to_file(" + root + ", \"hp\", \"" + dir.at("no/such/dir/x") + "\")") == "false");
      u64 size = 0;
      u8* bytes = io::read_file(path.c_str(), &size);
      if (bytes) saved.assign((const char*)bytes, size);
      std::free(bytes);
      EXPECT("get_data_serialized answers the bytes the file holds, and null for a tag without data",
             !saved.empty() && s.run("var b = Scene.get_data_serialized(" + root + ", \"hp\")\nreturn [b == null ? -1 : b.bytes.count, "
                                     "Scene.get_data_serialized(" + root + ", \"zz\")]") == "[" + std::to_string(saved.size()) + ", null]");
      run_cases(s, {{"a member destroyed this frame is found neither by name nor by its address",
                     "var at = Entity.get_context_address(" + crate + ", " + root + ")\nEntity.destroy(" + crate + ")\nreturn [Entity.valid_handle(" +
                         crate + "), Entity.get_named_in(" + root + ", \"crate\"), Entity.get_named_all_in(" + root +
                         ", \"crate\"), Entity.get_addressed_in(" + root + ", at)]",
                     "[true, null, [], null]"}});
    } else {
      EXPECT("a fresh load holds no data", s.run("return Scene.get_data(" + root + ", " + crate + ", \"hp\")") == "null");
      // Every truncation of the file stores nothing.
      bool all_refused = true;
      for (size_t n = 0; n < saved.size(); ++n) {
        keep_bytes(s, saved.data(), n);
        s.run("Scene.load_serialized_data(" + root + ", Keep.log)");
        all_refused = all_refused && s.run("return Scene.get_data_tags(" + root + ")") == "[]";
      }
      EXPECT("every truncation of the file stores nothing", all_refused && !saved.empty());
      keep_bytes(s, saved.data(), saved.size());
      s.run("Scene.load_serialized_data(" + root + ", Keep.log)");
      EXPECT("the saved file loads into a fresh load and finds its entity",
             s.run("return Scene.get_data(" + root + ", " + crate + ", \"hp\")") == "ten");
      s.run("Scene.remove_data(" + root + ", " + crate + ", \"hp\")");
      EXPECT("remove_data drops the entity's bytes and its tag",
             s.run("return [Scene.get_data(" + root + ", " + crate + ", \"hp\"), Scene.get_data_tags(" + root + ")]") == "[null, []]");
    }
    EXPECT("no script error ended the engine", g_quits == 0);
    destroy(w);
    process_pending_destroys();
  }
}

// --- the transform and animation modules ------------------------------------------------------

// "name(_,_)" for every "foreign static name(a, b)" of a module's source.

// Every foreign signature a module file declares, in file order (below).
std::vector<std::string> declared_signatures(const std::string& source);

void system_modules() {
  test_support::ScopedUniverse scope;
  struct Module {
    const char *name, *file;
    std::vector<const char*> classes;
  };
  const Module modules[] = {
      {"vorn: system/transform.modifier", "modules/vorn/assets/system/transform.modifier.wren", {"Transform"}},
      {"vorn: system/anim.modifier", "modules/vorn/assets/system/anim.modifier.wren", {"AnimInterval", "Anim"}},
      {"vorn: system/camera.modifier", "modules/vorn/assets/system/camera.modifier.wren", {"Camera"}},
      {"vorn: system/mesh.modifier", "modules/vorn/assets/system/mesh.modifier.wren", {"Mesh"}},
  };
  test::LogCapture log;
  test_support::BindingVM vm("system_module_case_",
                             "import \"vorn: system/transform.modifier\" for Transform\n"
                             "import \"vorn: system/anim.modifier\" for AnimInterval, Anim\n"
                             "import \"vorn: system/camera.modifier\" for Camera\n"
                             "import \"vorn: system/mesh.modifier\" for Mesh\n");
  for (const Module& m : modules) {
    std::string source = test::blocks_fixture::read_source(m.file);
    EXPECT(std::string(m.name) + " compiles with every method bound", !source.empty() && vm.declare(m.name, source.c_str()));
    std::vector<std::string> declared = declared_signatures(source);
    for (const char* class_name : m.classes) {
      std::vector<std::string> missing;
      std::vector<std::string> bound = bind::bound_signatures(m.name, class_name);
      for (const std::string& signature : bound)
        if (std::find(declared.begin(), declared.end(), signature) == declared.end()) missing.push_back(signature);
      EXPECT(std::string("every bound row of ") + class_name + " is declared in " + m.file, !bound.empty() && missing.empty());
      for (const std::string& signature : missing) spdlog::info("    not declared: {}.{}\n", class_name, signature);
    }
  }
  EXPECT("nothing was reported missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));
  EXPECT("all import into a script",
         vm.run("return [Transform.name, AnimInterval.name, Anim.name, Camera.name, Mesh.name]") ==
             "[Transform, AnimInterval, Anim, Camera, Mesh]");

  // The engine defines the anim modifier's block and the anim asset's: a script can attach the
  // modifier and add tracks to its inline animation.
  World w = create(strings::add("world.script.anim_types"));
  Entity e = entity::create(w);
  const std::string E = script_entity(e);
  vm.run("Anim.create(" + E + ")");
  settle_world(w);
  EXPECT("the anim modifier and anim asset block types are defined",
         blocks::has_block(core::id32(anim::kAnimModifier)) && blocks::has_block(core::id32(anim::kAnimAssetType)));
  EXPECT("Anim.create attaches the modifier", vm.run("return Anim.has(" + E + ")") == "true");
  EXPECT("tracks_add_ answers the new track's block",
         vm.run("return Anim.tracks_add_(" + E + ", \"vorn: type/anim/modifier.anim_track\") != 0") == "true");
}

// --- the API table ------------------------------------------------------------------------------

// The foreign signatures of each class a module file declares ("name(_,_)", "name" for a getter,
// "name=(_)" for a setter), by class, in file order.
std::vector<std::pair<std::string, std::vector<std::string>>> foreign_classes(const std::string& source) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  size_t at = 0;
  while (at < source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(at, end - at);
    at = end + 1;
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.resize(comment);
    for (const char* head : {"class ", "foreign class "})
      if (line.rfind(head, 0) == 0) {
        const size_t from = strlen(head), to = line.find_first_of(" {", from);
        out.push_back({line.substr(from, to == std::string::npos ? std::string::npos : to - from), {}});
      }
    const size_t f = line.find("foreign ");
    if (f == std::string::npos || out.empty() || line.find("class ", f) != std::string::npos) continue;
    size_t name_at = f + 8;
    if (line.compare(name_at, 7, "static ") == 0) name_at += 7;
    size_t name_end = line.find_first_of(" (", name_at);
    std::string signature = line.substr(name_at, name_end == std::string::npos ? std::string::npos : name_end - name_at);
    const size_t open = line.find('(', name_at), close = line.find(')', name_at);
    if (open != std::string::npos && close != std::string::npos) {
      const std::string params = line.substr(open + 1, close - open - 1);
      const bool any = params.find_first_not_of(' ') != std::string::npos;
      signature += "(";
      for (size_t i = 0, n = any ? 1 + std::count(params.begin(), params.end(), ',') : 0; i < n; ++i) signature += i ? ",_" : "_";
      signature += ")";
    }
    out.back().second.push_back(signature);
  }
  return out;
}

// Every foreign signature the file declares, in file order.
std::vector<std::string> declared_signatures(const std::string& source) {
  std::vector<std::string> out;
  for (const auto& c : foreign_classes(source)) out.insert(out.end(), c.second.begin(), c.second.end());
  return out;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == 0) {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (!*c) break;
    } else {
      w += *c;
    }
  }
  return out;
}

// Each class of a table is declared in its module's file with every signature, each binds
// through `binder`, and no foreign the class declares is left without a binding; the number of
// signatures the table holds.
// The file an engine module's source is read from: the io module is stored with the script host.
std::string module_file(const std::string& module) {
  if (module == "vorn/io") return "core/runtime/script/stored/io.wren";
  return "modules/vorn/assets/" + module.substr(strlen("vorn: ")) + ".wren";
}

template <typename Binder>
u64 check_api(const script_api::ApiClass* table, u64 count, Binder binder) {
  u64 signatures = 0;
  for (u64 k = 0; k < count; ++k) {
    const script_api::ApiClass& c = table[k];
    const std::string module = c.module, file = module_file(module);
    const std::string source = test::blocks_fixture::read_source(file.c_str());
    const auto classes = foreign_classes(source);
    const std::vector<std::string>* declared = nullptr;
    std::string class_name = c.class_name;
    for (const auto& d : classes)
      if (d.first == class_name || (class_name.empty() && !d.second.empty())) {
        declared = &d.second;
        class_name = d.first;
        break;
      }
    const std::string what = (c.class_name[0] ? c.class_name : "the nav class") + std::string(" of \"") + module + "\"";
    if (!declared) {
      EXPECT(what + " is declared in " + file, false);
      continue;
    }
    std::string problems;
    const std::vector<std::string> listed = words(c.signatures);
    signatures += listed.size();
    for (const std::string& sig : listed) {
      if (std::find(declared->begin(), declared->end(), sig) == declared->end()) problems += " not declared: " + sig + ";";
      if (!binder(c.module, class_name.c_str(), sig.c_str())) problems += " binds to nothing: " + sig + ";";
    }
    for (const std::string& sig : *declared)
      if (!binder(c.module, class_name.c_str(), sig.c_str())) problems += " declared without a binding: " + sig + ";";
    EXPECT(what + ": " + std::to_string(listed.size()) + " signatures declared and bound" + problems, problems.empty());
  }
  return signatures;
}

// The API tables against the engine's module files and binders: the world binder's classes, and
// the service classes through the script host's master binder.
void api_table() {
  test_support::ScopedUniverse scope;
  const u64 world = check_api(script_api::kWorldApi, std::size(script_api::kWorldApi), [](const char* m, const char* c, const char* s) {
    return bind::find(nullptr, m, c, true, s) != nullptr;
  });
  EXPECT("the table holds the world binder's 783 signatures", world == 783);
  test_support::BindingVM vm("world_script_service_case_", "");
  const auto host = [&](const char* m, const char* c, const char* s) { return script::bind_foreign_method(vm.vm, m, c, true, s) != nullptr; };
  check_api(script_api::kServiceApi, std::size(script_api::kServiceApi), host);
  check_api(script_api::kRenderUiApi, std::size(script_api::kRenderUiApi), host);
  check_api(script_api::kIoApi, std::size(script_api::kIoApi), host);
}

// The parameter names of a foreign signature as its module file writes them.
std::vector<std::string> param_names(const std::string& source, const std::string& class_name, const std::string& signature) {
  const std::string name = signature.substr(0, signature.find('('));
  const size_t class_at = source.find("class " + class_name + " ");
  for (size_t at = source.find("foreign static " + name + "(", class_at == std::string::npos ? 0 : class_at); at != std::string::npos;
       at = source.find("foreign static " + name + "(", at + 1)) {
    const size_t open = source.find('(', at), close = source.find(')', open);
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = open + 1; i <= close; ++i) {
      const char ch = source[i];
      if (ch == ',' || ch == ')') {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else if (ch != ' ') {
        cur += ch;
      }
    }
    const size_t params_at = signature.find('(');
    if (out.size() == (size_t)std::count(signature.begin() + (i64)params_at, signature.end(), '_')) return out;
  }
  return {};
}

// Every bound signature of the API table called with a destroyed entity, a handle of another
// kind, null, a huge number and a string (a path in the case's own folder) in each argument
// (the others null, or a live world or entity where the module names one): each call ends,
// with a value or a fiber error, and a destroyed entity given to a row whose one argument is
// the entity gets the entity error. Not called: the rows that act outside the process
// (`acts_outside`) and the instance methods of the io module's foreign classes.
// The engine's module files for every class of the API table, declared in a VM of the case's own
// that imports each class.
struct ApiVM {
  std::vector<const script_api::ApiClass*> classes;
  std::vector<std::string> sources, class_names, call_names;
  std::unique_ptr<test_support::BindingVM> vm;
  bool declared = true;
  // The world classes are declared from their files; the service classes (with `services`)
  // come through the host's module loader.
  explicit ApiVM(bool services = false) {
    std::string imports;
    for (const script_api::ApiClass& c : script_api::kWorldApi) classes.push_back(&c);
    if (services)
      for (const auto& table : {std::span<const script_api::ApiClass>(script_api::kServiceApi),
                                std::span<const script_api::ApiClass>(script_api::kRenderUiApi),
                                std::span<const script_api::ApiClass>(script_api::kIoApi)})
        for (const script_api::ApiClass& c : table) classes.push_back(&c);
    for (size_t k = 0; k < classes.size(); ++k) {
      const script_api::ApiClass& c = *classes[k];
      sources.push_back(test::blocks_fixture::read_source(module_file(c.module).c_str()));
      std::string name = c.class_name;
      if (name.empty())
        for (const auto& d : foreign_classes(sources.back()))
          if (!d.second.empty()) name = d.first;
      class_names.push_back(name);
      // A name two modules give their classes is imported the second time under another.
      std::string call = name;
      if (std::find(call_names.begin(), call_names.end(), call) != call_names.end()) call += "_" + std::to_string(k);
      call_names.push_back(call);
      imports += "import \"" + std::string(c.module) + "\" for " + name + (call == name ? "" : " as " + call) + "\n";
    }
    vm = std::make_unique<test_support::BindingVM>("world_script_api_case_", imports);
    for (const auto& m : test_support::kWorldModuleFiles)
      declared = vm->declare(m[0], test::blocks_fixture::read_source(m[1]).c_str()) && declared;
    std::vector<std::string> done;
    for (const auto& m : test_support::kWorldModuleFiles) done.push_back(m[0]);
    for (size_t k = 0; k < std::size(script_api::kWorldApi); ++k) {
      const std::string module = script_api::kWorldApi[k].module;
      if (std::find(done.begin(), done.end(), module) != done.end()) continue;
      done.push_back(module);
      declared = vm->declare(module.c_str(), sources[k].c_str()) && declared;
    }
    // The service modules, each after the modules it imports ("vorn/io" comes through the
    // host's loader at the first import).
    if (services) {
      for (const char* module : {"vorn: blocks", "vorn: render", "vorn: draw", "vorn: assets", "vorn: audio"}) {
        done.push_back(module);
        declared = vm->declare(module, test::blocks_fixture::read_source(module_file(module).c_str()).c_str()) && declared;
      }
      for (size_t k = 0; k < classes.size(); ++k) {
        const std::string module = classes[k]->module;
        if (module == "vorn/io" || std::find(done.begin(), done.end(), module) != done.end()) continue;
        done.push_back(module);
        declared = vm->declare(module.c_str(), sources[k].c_str()) && declared;
      }
    }
  }
  std::string run(const std::string& body) { return vm->run(body); }
};

// The rows that read their entity without the entity check: the quiet name and validity reads,
// the render view's read, the tag-only read of Volume.forget_tags and the two track rows that
// take any arguments and do nothing.
bool quiet_entity(const std::string& class_name, const std::string& sig) {
  static const char* const kQuiet[] = {"Entity.name(_)",         "Entity.get_name(_)",        "Entity.valid(_)",
                                       "Entity.valid_handle(_)", "Camera.get_render_view(_)", "Volume.forget_tags(_)",
                                       "Anim.create_track(_,_,_,_)", "Anim.track_set_channel_(_,_,_,_,_,_,_)"};
  const std::string full = class_name + "." + sig;
  for (const char* q : kQuiet)
    if (full == q) return true;
  return false;
}
// The classes every one of whose entity rows makes the entity argument check.
bool entity_checked(const std::string& class_name) {
  for (const char* c : {"Camera", "Parallax2D", "Values", "Skeleton", "Volume", "Light", "Entity", "Transform", "Body3D", "Joint3D",
                        "Vehicle3D", "Wheel3D", "Character3D", "Body2D", "Joint2D", "Anim", "Sprite", "Text", "Tiles", "Tile",
                        "Mesh", "Tags"})
    if (class_name == c) return true;
  return false;
}
// The rows of the classes whose tables say row by row which make the entity check (Vfx by its
// column, UI in its rows' text).
bool entity_checked_row(const std::string& class_name, const std::string& sig) {
  static const char* const kRows[] = {"Vfx.destroy(_)",  "Vfx.play_(_,_)",   "Vfx.stop_(_,_)",    "Vfx.pause_(_,_)",
                                      "Vfx.resume_(_,_)", "Vfx.restart_(_,_)", "Vfx.clear_(_,_)", "Vfx.reseed_(_,_)",
                                      "Vfx.burst_(_,_,_)", "Vfx.seek(_,_)", "UI.create(_,_,_,_,_,_,_)",
                                      "UI.event_cancelled(_,_)", "UI.get_focused(_)"};
  if (entity_checked(class_name)) return !quiet_entity(class_name, sig);
  const std::string full = class_name + "." + sig;
  for (const char* row : kRows)
    if (full == row) return true;
  return false;
}

// Rows the bad-argument sweep does not call: they act on the process or the world outside it
// (working folder, environment, log level and files, settings, clipboard, dialogs, plugins,
// child processes, standard input, HTTP requests, name lookups and listening ports).
bool acts_outside(const std::string& module, const std::string& class_name, const std::string& sig) {
  static const char* const kOutside[] = {
      "IO.set_cwd(_)", "IO.env_set(_,_)", "IO.env_unset(_)", "IO.env_path_add(_)", "IO.set_log_level(_)", "IO.set_log(_)",
      "IO.start_file_log_(_,_)", "IO.filewatch_add(_)", "IO.apply_settings_vn(_,_)", "IO.apply_config_vn(_,_)",
      "IO.load_entry_configs(_,_)", "IO.process_exec_detached(_,_,_)", "IO.modify_exe(_,_,_,_)", "IO.clipboard_set(_)",
      "IO.show_dialog(_,_,_,_,_)", "IO.plugin_load_(_,_)", "IO.plugin_unload_(_)", "IO.run_task(_,_,_)",
      "IO.http_(_,_,_,_,_,_,_,_)", "IO.http_sync_(_,_,_,_)",
      "Proc.create(_,_,_,_)", "Process.run_(_,_,_)", "Process.create_(_)", "Process.run_(_)", "Stdio.listen(_,_)",
      "Server.create(_,_)", "NetAddress.resolve(_)", "TCP.connect(_,_)", "TCP.listen(_)", "UDP.open(_)",
      "UDP.send(_,_,_,_)", "Input.set_mouse_capture(_)", "Input.set_mouse_pos(_,_)", "Input.set_mouse_visible(_)"};
  if (module.rfind("vorn: ui", 0) == 0 || module.rfind("vorn: world", 0) == 0 || module.rfind("vorn: system", 0) == 0) return false;
  const std::string full = class_name + "." + sig;
  for (const char* row : kOutside)
    if (full == row) return true;
  return false;
}

void bad_arguments() {
  // The text argument is a path in a folder of the case's own, for the bindings that write files.
  test::TempWorkingDir cwd;
  const std::string TEXT = "\"" + cwd.dir.at("text") + "\"";
  test_support::ScopedUniverse scope;
  g_quits = 0;
  script::set_quit_fn(count_quit);
  ApiVM s(true);
  EXPECT("every module of the table declares", s.declared);
  const std::vector<std::string>& sources = s.sources;
  World w = create(strings::add("world.script.bad_arguments"));
  Entity gone = entity::create(w);
  entity::destroy(gone);
  settle_world(w);
  const std::string W = script_world(w), DEAD = script_entity(gone), OTHER = script_handle(7, core::Tag::render_set);
  const std::string dead_message = "invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!";
  std::string crashed, unchecked;
  for (size_t k = 0; k < s.classes.size(); ++k) {
    const script_api::ApiClass& c = *s.classes[k];
    const std::string& class_name = s.class_names[k];
    // The instance methods of the io module's foreign classes need an object of their own.
    if (sources[k].find("foreign class " + class_name + " ") != std::string::npos) continue;
    std::string body = "var R = []\nvar F = null\n";
    std::vector<std::string> expect_dead;
    for (const std::string& sig : words(c.signatures)) {
      if (acts_outside(c.module, class_name, sig)) continue;
      const std::vector<std::string> names = param_names(sources[k], class_name, sig);
      if (names.empty() && sig.find("(_") != std::string::npos) {
        crashed += " " + class_name + "." + sig + " (no parameter names)";
        continue;
      }
      // A fresh live entity for every signature: a call may destroy the one it is given.
      const std::string E = script_entity(entity::create(w));
      for (size_t slot = 0; slot < names.size(); ++slot)
        for (const std::string& bad : {DEAD, OTHER, std::string("null"), std::string("1e300"), TEXT}) {
          std::string call = s.call_names[k] + "." + sig.substr(0, sig.find('(')) + "(";
          for (size_t i = 0; i < names.size(); ++i) {
            std::string arg = "null";
            if (i == slot) arg = bad;
            else if (i == 0 && names[0] == "world") arg = W;
            else if (i == 0 && names[0] == "entity") arg = E;
            call += (i ? ", " : "") + arg;
          }
          call += ")";
          body += "F = Fiber.new { " + call + " }\nF.try()\nR.add(F.error)\n";
          if (slot == 0 && bad == DEAD && names.size() == 1 && names[0] == "entity" && entity_checked_row(class_name, sig))
            expect_dead.push_back(call);
          else expect_dead.push_back("");
        }
    }
    if (expect_dead.empty()) continue;
    body += "return R.map {|e| e == null ? \"<ok>\" : e.toString }.join(\"\\n\")\n";
    const std::string got = s.run(body);
    if (got.empty() || got[0] == '!' || got == "<compile error>" || got == "<none>") {
      crashed += " " + class_name + " (" + got.substr(0, 80) + ")";
      continue;
    }
    std::vector<std::string> answers;
    for (size_t at = 0;;) {
      size_t nl = got.find('\n', at);
      answers.push_back(got.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    for (size_t i = 0; i < expect_dead.size() && i < answers.size(); ++i)
      if (!expect_dead[i].empty() && answers[i] != dead_message) {
        unchecked += " " + expect_dead[i] + " -> " + answers[i] + ";";
        spdlog::info("    no entity check: {} -> {}\n", expect_dead[i], answers[i]);
      }
  }
  EXPECT("every class answers every bad call with a value or a fiber error:" + crashed, crashed.empty());
  EXPECT("a destroyed entity in the entity argument gets the entity error:" + unchecked, unchecked.empty());
  EXPECT("no call asked the process to quit", g_quits == 0);
  destroy(w);
  script::set_quit_fn(nullptr);
}

// What a live entity is given before its class's rows are tried: the modifier they act on.
std::string equip(const std::string& class_name, const std::string& E) {
  static const char* const kEquip[][2] = {{"Transform", "Transform.create(%)"}, {"Sprite", "Sprite.create(%)"},
                                          {"Tiles", "Tiles.create(%, 16, 16)"},  {"Tile", "Tiles.create(%, 16, 16)"},
                                          {"Anim", "Anim.create(%)"},            {"Tags", "Tags.create(%)"},
                                          {"Mesh", "Mesh.create(%)"},            {"Camera", "Camera.create(%)"},
                                          {"Values", "Values.create(%)"}};
  for (const auto& row : kEquip)
    if (class_name == row[0]) {
      std::string line = row[1];
      line.replace(line.find('%'), 1, E);
      return "Fiber.new { " + line + " }.try()\n";
    }
  return "";
}

// The entity rows with more arguments than the entity, tried with a live entity that carries the
// class's modifier: one other argument at a time goes through a few candidates (numbers, a text,
// a list, a bool, a function, the world, another entity), keeping the one whose error is the
// rarest (the others fail on that argument), until the call ends without a fiber error. With
// those arguments, a destroyed entity gets the entity error. Rows the search finds no such
// arguments for are named in the log.
void entity_rows() {
  test::TempWorkingDir cwd;
  test_support::ScopedUniverse scope;
  ApiVM s;
  EXPECT("every module of the table declares", s.declared);
  World w = create(strings::add("world.script.entity_rows"));
  Entity gone = entity::create(w);
  entity::destroy(gone);
  settle_world(w);
  const std::string W = script_world(w), DEAD = script_entity(gone), OTHER = script_entity(entity::create(w));
  const std::string dead_message = "invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!";
  std::string unchecked;
  u64 checked = 0, unsearched = 0;
  for (size_t k = 0; k < s.classes.size(); ++k) {
    const std::string& class_name = s.class_names[k];
    for (const std::string& sig : words(s.classes[k]->signatures)) {
      if (!entity_checked_row(class_name, sig)) continue;
      const std::vector<std::string> names = param_names(s.sources[k], class_name, sig);
      const auto at = std::find(names.begin(), names.end(), std::string("entity"));
      if (names.size() < 2 || at == names.end()) continue;
      const size_t ep = (size_t)(at - names.begin());
      std::string params, args;
      for (size_t i = 0; i < names.size(); ++i) {
        if (i == ep) continue;
        params += params.empty() ? "" : ", ";
        params += "0";
      }
      for (size_t i = 0, o = 0; i < names.size(); ++i) args += (i ? ", " : "") + (i == ep ? std::string("e") : "a[" + std::to_string(o++) + "]");
      const std::string LIVE = script_entity(entity::create(w));
      const std::string body =
          "var call = Fn.new {|e, a| " + s.call_names[k] + "." + sig.substr(0, sig.find('(')) + "(" + args + ") }\n"
          "var attempt = Fn.new {|e, a|\n  var f = Fiber.new { call.call(e, a) }\n  f.try()\n  return f.error\n}\n"
          "var cands = [0, 1, \"a\", [0, 0, 0, 0], true, Fn.new {|a, b, c, d| }, " + W + ", " + OTHER + "]\n" +
          equip(class_name, LIVE) +
          "var a = [" + params + "]\nvar err = attempt.call(" + LIVE + ", a)\n"
          "for (pass in 0...2) {\n  for (p in 0...a.count) {\n    if (err == null) break\n    var seen = {}\n    var errs = []\n"
          "    for (c in cands) {\n      a[p] = c\n      var e2 = attempt.call(" + LIVE + ", a)\n      if (e2 == null) {\n"
          "        err = null\n        break\n      }\n      errs.add(e2.toString)\n"
          "      seen[e2.toString] = (seen[e2.toString] == null ? 0 : seen[e2.toString]) + 1\n    }\n    if (err == null) break\n"
          "    var pick = 0\n    for (i in 0...errs.count) if (seen[errs[i]] < seen[errs[pick]]) pick = i\n    a[p] = cands[pick]\n"
          "    err = errs[pick]\n  }\n}\n"
          "if (err != null) return \"<none>\"\nvar d = attempt.call(" + DEAD + ", a)\nreturn d == null ? \"<ok>\" : d.toString\n";
      const std::string got = s.run(body);
      if (got == "<none>") {
        ++unsearched;
        spdlog::info("    no valid arguments found: {}.{}\n", class_name, sig);
        continue;
      }
      ++checked;
      if (got != dead_message) unchecked += " " + class_name + "." + sig + " -> " + got + ";";
    }
  }
  spdlog::info("    entity rows checked with valid arguments: {}, without: {}\n", checked, unsearched);
  EXPECT("the search found valid arguments for entity rows", checked > 0);
  EXPECT("with the other arguments valid, a destroyed entity gets the entity error:" + unchecked, unchecked.empty());
  destroy(w);
}

// The rows that answer null or a tagged handle, each called with an argument that leads there:
// null stays null (not 0), a handle carries its kind's tag.
void result_conventions() {
  test_support::ScopedUniverse scope;
  ApiVM s;
  EXPECT("every module of the table declares", s.declared);
  World w = create(strings::add("world.script.results"));
  const std::string W = script_world(w), P = script_entity(entity::create(w)),
                    T = script_entity(entity::create(w)), M = script_entity(entity::create(w));
  const std::string tag = ") / 4294967296).floor";
  const std::string unknown_uuid = "\"3b1f8a52-7d0e-4c6b-9a11-5e2f0c7d9b40\"";
  const std::vector<ScriptCase> cases = {
      // World
      {"World.get of an unknown id", "return World.get(\"world.script.no_such\")", "null"},
      {"World.render_get_entity_set without a set", "return World.render_get_entity_set(" + P + ")", "null"},
      // Entity
      {"Entity.create", "return ((Entity.create(" + W + ")" + tag, "10"},
      {"Entity.get_world", "return ((Entity.get_world(" + P + ")" + tag, "9"},
      {"Entity.get of an unknown uuid", "return Entity.get(" + unknown_uuid + ")", "null"},
      {"Entity.get_named of an unknown name", "return Entity.get_named(" + W + ", \"nobody\")", "null"},
      {"Entity.get_context outside any context is 0", "return Entity.get_context(" + P + ")", "0"},
      {"Entity.get_context_instance_uuid without a context", "return Entity.get_context_instance_uuid(" + P + ")", "null"},
      {"Entity.get_folder without one", "return Entity.get_folder(" + P + ")", "null"},
      {"Entity.get_asset_id without one", "return Entity.get_asset_id(" + P + ")", "null"},
      {"Entity.get_addressed of an unknown address", "return Entity.get_addressed(" + P + ", [" + unknown_uuid + "])", "null"},
      // Camera
      {"Camera.get_render_view without a camera", "return Camera.get_render_view(" + P + ")", "null"},
      {"Camera.get_debug_camera without one", "return Camera.get_debug_camera(" + W + ")", "null"},
      {"Camera.get_default_for an empty slot", "return Camera.get_default_for(" + W + ", \"nothing\")", "null"},
      {"Camera.get_default after clearing", "Camera.set_default_for(" + W + ", \"render\", null)\nreturn Camera.get_default(" + W + ")", "null"},
      // Volume and Light: sets, also for world 0
      {"Volume.get_volumes_in_sphere", "return ((Volume.get_volumes_in_sphere(" + W + ", [0, 0, 0], 1, false)" + tag, "25"},
      {"Volume.forget_tags", "return Volume.forget_tags(" + P + ")", "null"},
      {"Light.get_lights_in_sphere", "return ((Light.get_lights_in_sphere(" + W + ", [0, 0, 0], 1, false, false)" + tag, "25"},
      {"Light.get_lights_in_sphere in world 0", "return ((Light.get_lights_in_sphere(0, [0, 0, 0], 1, false, false)" + tag, "25"},
      {"Light.get_lights_at_point", "return ((Light.get_lights_at_point(" + W + ", [0, 0, 0], false, false)" + tag, "25"},
      {"Light.get_nearest_lights", "return ((Light.get_nearest_lights(" + W + ", [0, 0, 0], 5, 2, false, false)" + tag, "25"},
      {"Light.get_directional_lights", "return ((Light.get_directional_lights(" + W + ")" + tag, "25"},
      {"Light.get_shadow_casters", "return ((Light.get_shadow_casters(0)" + tag, "25"},
      // Nav without a mesh
      {"Nav raycast without a mesh", "return " + s.class_names[17] + ".raycast(" + P + ", [0, 0, 0], [1, 0, 0], [1, 1, 1])", "null"},
      {"Nav nearest_point without a mesh", "return " + s.class_names[17] + ".nearest_point(" + P + ", [0, 0, 0], [1, 1, 1])", "null"},
      {"Nav get_path without a mesh", "return " + s.class_names[17] + ".get_path(" + P + ", [0, 0, 0], [1, 0, 0], [1, 1, 1])", "null"},
      // Transform
      {"Transform.get_link without a parent", "Transform.create(" + T + ")\nreturn Transform.get_link(" + T + ")", "null"},
      {"Transform.get_forward into a list", "return Transform.get_forward(" + T + ", [0, 0, 0])", "null"},
      // Tiles
      {"Tiles.get_asset_id of 0", "Tiles.create(" + M + ", 16, 16)\nreturn Tiles.get_asset_id(" + M + ")", "null"},
      {"Tile.get_at of an empty cell", "return Tile.get_at(" + M + ", 0, 0, 0)", "null"},
      // Anim
      {"AnimInterval.create", "return ((AnimInterval.create(" + W + ", 1, 1)" + tag, "15"},
  };
  for (const ScriptCase& c : cases) {
    const std::string got = s.run(c.body);
    EXPECT(c.what + ": " + c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
  destroy(w);
}

// The recording device's renderer, a world with an entity and the script API over them; `G`
// makes a geometry.
struct RenderRig {
  render::test::GeoFixture fx;
  test_support::ScopedUniverse scope;
  ApiVM s{true};
  World w;
  Entity owner;
  std::string W, O, G;
  explicit RenderRig(const char* world)
      : w(create(strings::add(world))), owner(entity::create(w)), W(script_world(w)), O(script_entity(owner)),
        G("Geometry.create(3, " + script_handle(fx.plain, core::Tag::mat) + ", 3)") {
    EXPECT("every module of the table declares", s.declared);
  }
  void check(const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) {
      const std::string got = s.run(c.body);
      EXPECT(c.what + ": " + c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
    }
  }
  ~RenderRig() {
    destroy(w);
    process_pending_destroys();
  }
};

// The rows that answer null or a tagged handle and need a renderer (the recording device):
// render sets, geometries and their owners, ray tests that miss.
void render_result_conventions() {
  RenderRig r("world.script.render_results");
  const std::string &W = r.W, &O = r.O, &G = r.G, X = script_entity(entity::create(r.w));
  const std::string tag = ") / 4294967296).floor";
  const std::string box = "var g = " + G + "\nGeometry.set_aabb(g, 0, 0, 0, 1, 1, 1)\n";
  const std::vector<ScriptCase> cases = {
      {"World.render_set", "return ((World.render_set(" + W + ")" + tag, "2"},
      {"Render.create_set", "return ((Render.create_set()" + tag, "2"},
      {"Geometry.create", "return ((" + G + tag, "3"},
      {"World.render_get_entity of a geometry no entity owns", "return World.render_get_entity(" + W + ", " + G + ")", "null"},
      {"World.render_get_entity of an owned geometry",
       "var g = " + G + "\nWorld.render_set_add(" + W + ", g, " + O + ")\nreturn World.render_get_entity(" + W + ", g) == " + O,
       "true"},
      {"Geometry.obb_intersect_ray that misses", box + "return Geometry.obb_intersect_ray(g, 5, 5, 5, 1, 0, 0)", "null"},
      {"Geometry.obb_intersect_ray that hits", box + "return Geometry.obb_intersect_ray(g, -5, 0, 0, 1, 0, 0)", "4"},
      {"Mesh.obb_intersect_ray of a mesh without elements", "Mesh.create(" + X + ")\nreturn Mesh.obb_intersect_ray(" + X + ", 0, 0, -5, 0, 0, 1)",
       "null"},
  };
  r.check(cases);
}

// The render rows read the world as every world binding does (null and 0 are world 0, which
// only render_set(_) refuses by name), and render_fill_set_from(_,_,_,_) skips list elements
// that are not entity handles.
void render_world_reads() {
  RenderRig r("world.script.render_reads");
  Entity gone = entity::create(r.w);
  entity::destroy(gone);
  process_pending_destroys();
  const std::string &W = r.W, &O = r.O, &G = r.G, D = script_entity(gone);
  const std::string P = script_handle(1, core::Tag::path);
  // The owner holds two geometries; each case fills a set of its own.
  EXPECT("the owner takes two geometries",
         r.s.run("World.render_set_add(" + W + ", " + G + ", " + O + ")\nWorld.render_set_add(" + W + ", " + G + ", " + O + ")\nreturn 1") == "1");
  const std::string owned = "var S = Render.create_set()\n";
  std::vector<ScriptCase> cases = {
      {"a list of the owner alone", owned + "return World.render_fill_set_from(" + W + ", [" + O + "], null, S)", "2"},
      {"World.render_set of an entity's handle", "return World.render_set(" + O + ")", "!invalid world"},
      {"a list holding numbers that are no entities", owned + "return World.render_fill_set_from(" + W + ", [" + O + ", 12], null, S)", "2"},
      {"a list holding a string", owned + "return World.render_fill_set_from(" + W + ", [" + O + ", \"x\"], null, S)", "2"},
      {"a list holding null, a world, a list and a fraction",
       owned + "return World.render_fill_set_from(" + W + ", [null, " + W + ", [1], 1.5, " + O + "], null, S)", "2"},
      {"a list holding a destroyed entity", owned + "return World.render_fill_set_from(" + W + ", [" + D + "], null, S)", "0"},
  };
  for (const char* zero : {"0", "null"}) {
    const std::string Z = zero;
    const std::vector<ScriptCase> rows = {
        {"World.render_set of world " + Z, "return World.render_set(" + Z + ")", "!world `0` is an invalid world?!"},
        {"World.render_set_add to world " + Z, "var g = " + G + "\nWorld.render_set_add(" + Z + ", g, " + O +
                                                   ")\nreturn [World.render_get_entity(" + Z + ", g), World.render_get_entity(" + W + ", g)]",
         "[null, null]"},
        {"World.render_set_remove from world " + Z, "World.render_set_remove(" + Z + ", " + G + ", " + O + ")\nreturn 1", "1"},
        {"World.render_fill_set_from in world " + Z, owned + "return World.render_fill_set_from(" + Z + ", [" + O + "], null, S)", "0"},
        {"World.render_ui_ of world " + Z, "return World.render_ui_(" + Z + ")", "!world `0` is an invalid world?!"},
        {"World.render_ of world " + Z, "World.render_(" + Z + ", " + O + ", " + P + ", \"main\", null, null)\nreturn 1", "1"},
        {"World.render_world_ of world " + Z, "World.render_world_(" + Z + ", " + O + ", " + P + ", Render.create_set(), \"main\", null, null)\nreturn 1", "1"},
        {"World.render_world_now_ of world " + Z,
         "World.render_world_now_(" + Z + ", " + O + ", " + P + ", Render.create_set(), \"main\", null, null, false)\nreturn 1", "1"},
    };
    cases.insert(cases.end(), rows.begin(), rows.end());
  }
  r.check(cases);
  EXPECT("no render of world 0 is left pending", !deferred_render().pending);
}

// --- a game ------------------------------------------------------------------------------------

const char kFixtureGame[] = R"GAME(import "vorn/io" for IO
import "vorn: world" for World, Entity, Modifier
import "vorn: blocks" for Block

class Game {
  construct new(handler) {
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? 8 : Num.fromString(quit_after)
    _ticks = 0
    _calls = 0
  }

  ready() {
    _world = World.create_("fixture.world")
    _kept = World.create_("fixture.kept")
    var own = World.list_ids(_world).count
    for (name in ["a", "b", "c"]) Entity.create(_world, name)
    Sys.print("fixture / world / named %(World.list_ids(_world).count - own), b is %(Entity.name(Entity.get_named(_world, "b")))")
    World.on_pre_modifiers_created(Fn.new { Sys.print("fixture / world / modifiers created") })
    Block.define("fixture/thing.modifier", "block = { fields = [ { name = \"n\" type = \"number\" } ] }")
    Modifier.create_("fixture/thing.modifier", Entity.get_named(_world, "a"))
    World.schedule(_world, 0, 3, Fn.new {
      _calls = _calls + 1
      Sys.print("fixture / world / schedule call %(_calls)")
    })
    World.on_event(_world, Fn.new {|world, kind, name, delta|
      if (kind == 3 || (kind == 4 && name == "fixture/thing.modifier")) Sys.print("fixture / world / event %(kind)")
    })
    World.on_event(_kept, Fn.new {|world, kind, name, delta|
      if (kind == 2) Sys.print("fixture / world / kept world torn down")
    })
  }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks == 2) Modifier.reload(_world, "fixture/thing.modifier")
    if (_ticks <= 5) World.tick(_world, "on", "sim", 0)
    if (_ticks == _quit_after) {
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void fixture_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP(kSuite, "a game drives a world", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = pt::copy_sample(t);
  pt::put(project + "/game.wren", kFixtureGame);
  pt::ChildRun r = pt::run_engine(project, {"run", "--quit_after", "8"});
  EXPECT("the game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  // The game's three, beside the world's own.
  EXPECT("it named three entities", pt::has(r, "fixture / world / named 3, b is b"));
  EXPECT("the schedule ran three times and no more", pt::has(r, "schedule call 3") && !pt::has(r, "schedule call 4"));
  // Every tick's kind 3 comes before its kind 4.
  std::vector<std::string> events;
  for (size_t at = r.out.find("fixture / world / event "); at != std::string::npos; at = r.out.find("fixture / world / event ", at + 1))
    events.push_back(r.out.substr(at + 24, 1));
  bool alternating = events.size() >= 6 && events.size() % 2 == 0;
  for (size_t i = 0; alternating && i < events.size(); ++i) alternating = events[i] == (i % 2 ? "4" : "3");
  EXPECT("one kind-3 event per tick, each before the tick's kind 4 (" + std::to_string(events.size()) + " events)", alternating);
  // Inside Modifier.create_ (a foreign method) the hook calls nothing; after the reload, run by
  // the world's tick, it calls World.
  EXPECT("the hook called World after the reload attached its modifiers again, not from inside a binding",
         pt::before(r, "fixture / world / event 3", "fixture / world / modifiers created"));
  EXPECT("the host's destroy ended the world the game kept, with the VM alive",
         pt::has(r, "fixture / world / kept world torn down") && pt::has(r, "ended 1 world(s) at script destroy"));
  EXPECT("no method was missing and nothing leaked", !pt::has(r, "missing bind method") && !pt::has(r, "Could not find foreign method") &&
                                                         !pt::has(r, "leaks in"));
  if (r.exit_code != 0 || !alternating || !pt::has(r, "modifiers created")) spdlog::info("{}\n", r.out);
}


// A game that moves and turns a parent under which a child hangs, hears the child's changes,
// plays an animation from a block it builds, and reads the child's world matrix.
const char kTransformGame[] = R"GAME(import "vorn/io" for IO
import "vorn: world" for World, Entity
import "vorn: blocks" for Block
import "vorn: bytes" for Floats
import "vorn: system/transform.modifier" for Transform
import "vorn: system/anim.modifier" for Anim

class Game {
  construct new(handler) {
    _ticks = 0
    _heard = 0
  }

  define(type, text) {
    if (!Block.has(type)) Block.define(type, text)
  }

  ready() {
    define("vorn: system/transform.modifier", """block = { fields = [
      { name = "pos" type = "f64vec3" default = [0, 0, 0] }
      { name = "rotation" type = "float3" default = [0, 0, 0] }
      { name = "scale" type = "float3" default = [1, 1, 1] }
      { name = "link" type = "link" }
    ] }""")
    define("vorn: system/anim.modifier", """block = { fields = [
      { name = "internal" type = "object" }
      { name = "play" type = "[id32]" }
    ] }""")
    define("fixture/sway.anim", """block = {
      types = [
        { name = "Key" fields = [ { name = "time" type = "number" } { name = "value" type = "number" } ] }
        { name = "Track" fields = [ { name = "id" type = "id32" } { name = "kind" type = "id32" } { name = "keys" type = "[.Key]" } ] }
      ]
      fields = [ { name = "loop" type = "boolean" default = false } { name = "tracks" type = "[.Track]" } ]
    }""")
    _sway = Block.create("fixture/sway.anim")
    _row = Block.add(_sway, 1)
    Block.parse_fields_vn(_sway, _row, """{ loop = true tracks = [ { id = "sway" kind = "fixture/quiet.anim_track"
      keys = [ { time = 0 value = 0 } { time = 1 value = 1 } ] } ] }""")

    _world = World.create_("fixture.transform")
    _parent = Entity.create(_world, "parent")
    _child = Entity.create(_world, "child")
    Transform.create(_parent)
    Transform.create(_child)
    Transform.link(_child, _parent, 1)
    Transform.set_pos(_child, 1, 0, 0)
    Transform.listen(_child, Fn.new {|entity| _heard = _heard + 1 })
    Anim.create(_child)
    _matrix = Floats.new(16)
  }

  round(v) { (v * 1000).round / 1000 + 0 }

  tick(delta) {
    _ticks = _ticks + 1
    World.tick(_world, "on", "sim", 0)
    Transform.translate(_parent, 1, 0, 0)
    Transform.rotate_angle_axis(_parent, 9, 0, 0, 1)
    if (_ticks == 3) {
      _anim = Anim.play_block(_child, _sway, _row, 0, false)
      Sys.print("fixture / transform / playing %(Anim.valid(_child, _anim))")
    }
    if (_ticks == 10) {
      Transform.sync_world(_world)
      Transform.get_world_matrix(_child, _matrix)
      var at = [12, 13, 14].map {|i| round(_matrix.get(i)) }.toList
      Sys.print("fixture / transform / child at %(at.join(", ")), heard %(_heard > 0), still playing %(Anim.valid(_child, _anim))")
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void transform_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP(kSuite, "a game moves, hears and animates", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = pt::copy_sample(t);
  pt::put(project + "/game.wren", kTransformGame);
  pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("the animation from its block plays", pt::has(r, "fixture / transform / playing true"));
  // After ten ticks the parent is at (10, 0, 0) turned 90 degrees about z: the child's (1, 0, 0)
  // lands at (10, 1, 0).
  EXPECT("the child's world position comes from its world matrix, and its listener heard it",
         pt::has(r, "fixture / transform / child at 10, 1, 0, heard true, still playing true"));
  EXPECT("no method was missing and no fiber failed", !pt::has(r, "missing bind method") && !pt::has(r, "Could not find foreign method") &&
                                                         !pt::has(r, "[Error]") && !pt::has(r, "leaks in"));
  if (r.exit_code != 0 || !pt::has(r, "child at 10, 1, 0")) spdlog::info("{}\n", r.out);
}

void _vorn_test_register_world_script() {
  vorn::test::register_test("world", "script.modules and binder", modules_and_binder);
  vorn::test::register_test("world", "script.handle readers", readers);
  vorn::test::register_test("world", "script.World", world_class);
  vorn::test::register_test("world", "script.Entity", entity_class);
  vorn::test::register_test("world", "script.Modifier and Clock", modifier_and_clock);
  vorn::test::register_test("world", "script.scene data", scene_data);
  vorn::test::register_test("world", "script.transform and anim modules", system_modules);
  vorn::test::register_test("world", "script.the world API table: modules, classes and bindings", api_table);
  vorn::test::register_test("world", "script.every binding refuses bad arguments", bad_arguments);
  vorn::test::register_test("world", "script.entity rows check the entity when the rest is valid", entity_rows);
  vorn::test::register_test("world", "script.null and tagged answers", result_conventions);
  vorn::test::register_test("world", "script.null and tagged answers with a renderer", render_result_conventions);
  vorn::test::register_test("world", "script.render rows: world 0 and entity lists", render_world_reads);
  vorn::test::register_test("world", "script.a game drives a world", fixture_game);
  vorn::test::register_test("world", "script.a game moves, hears and animates", transform_game);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_script);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::script_test
