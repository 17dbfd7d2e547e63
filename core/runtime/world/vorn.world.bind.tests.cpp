// Case "tick.bindings" of the "world" suite: the script bindings and plugin entry points of
// tick requests, scheduled work and transform sync, driven through a VM of the case's own.

#include <algorithm>
#include <string>
#include <vector>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.plugin.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::bind_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.bind");


const char kWorldModule[] =
    "class World {\n"
    "  foreign static tick(world, when, section, order)\n"
    "  foreign static tick_(world, unused)\n"
    "  foreign static schedule(world, delay, repeat, fn)\n"
    "  foreign static unschedule(world, handle)\n"
    "  foreign static on_event(world, fn)\n"
    "}\n";
const char kTransformModule[] =
    "class Transform {\n"
    "  foreign static sync_world(world)\n"
    "  foreign static sync(entity)\n"
    "}\n";

i32 g_quits = 0;
void count_quit(int) { g_quits += 1; }

// A VM configured like the host's, with the two modules declared.
struct BindVM : test_support::BindingVM {
  BindVM()
      : BindingVM("world_bind_case_",
                  "import \"vorn: world/world\" for World\n"
                  "import \"vorn: system/transform.modifier\" for Transform\n"
                  "import \"world_bind_count\" for Count\n") {
    g_quits = 0;
    script::set_quit_fn(count_quit);
    declare("vorn: world/world", kWorldModule);
    declare("vorn: system/transform.modifier", kTransformModule);
    declare("world_bind_count", "class Count {\n  static n { __n }\n  static n=(v) { __n = v }\n}\nCount.n = 0\n");
  }
  ~BindVM() {
    close();
    script::set_quit_fn(nullptr);
  }
  double count() {
    std::string out = run("return Count.n");
    return out.empty() || (out[0] != '-' && (out[0] < '0' || out[0] > '9')) ? -1.0 : std::stod(out);
  }
};

void tick_frames(World w, int frames, double dt) {
  for (int i = 0; i < frames; ++i) {
    do_tick(w, dt);
    frame::flush_tick_queue();
  }
}

void run_bindings() {
  test_support::ScopedUniverse scope;
  BindVM s;
  World w = create(strings::add("world.bind.test"));
  std::string W = test_support::script_world(w);

  // Delay 1, repeat 3, at 0.25 s steps: runs at 1, 2 and 3.
  std::string handle = s.run("Count.n = 0\nreturn World.schedule(" + W + ", 1, 3, Fn.new { Count.n = Count.n + 1 })");
  std::vector<double> runs_at;
  for (int i = 0; i < 16; ++i) {
    double before = s.count();
    tick_frames(w, 1, 0.25);
    if (s.count() != before) runs_at.push_back(get_time(w));
  }
  EXPECT("a scheduled script function runs at 1, 2 and 3 seconds of world time",
          handle != "0" && runs_at == std::vector<double>({1.0, 2.0, 3.0}));
  EXPECT("and is gone after its last run", s.run("return World.unschedule(" + W + ", " + handle + ")") == "false");

  std::string endless = s.run("return World.schedule(" + W + ", 0.5, 0, Fn.new { Count.n = Count.n + 1 })");
  EXPECT("unschedule answers true once", s.run("return World.unschedule(" + W + ", " + endless + ")") == "true" &&
                                              s.run("return World.unschedule(" + W + ", " + endless + ")") == "false");

  // The delta of the latest tick, as tick_ returns it.
  set_rate(w, 0.5);
  do_tick(w, 0.02);
  EXPECT("tick_ runs the systems and returns the latest delta", s.run("return World.tick_(" + W + ", 99)") == "0.01");
  set_rate(w, 1.0);

  // A tick request from a script lands on the named section's list and ticks once.
  const vn::Array<u32>& on_list = *frame::section_list(frame::kSectionSim, frame::kTickOn);
  std::vector<u32> before(on_list.items, on_list.items + on_list.count);
  f64 time = get_time(w);
  s.run("World.tick(" + W + ", \"on\", \"sim\", 2.7)");
  vn::Array<u32> added(vn::default_allocator());
  for (u32 h : on_list)
    if (std::find(before.begin(), before.end(), h) == before.end()) vn::array::push(added, h);
  frame::run_tick_list(0.05, added);
  frame::run_tick_list(0.05, added);
  EXPECT("World.tick asks for one tick in the section", added.count == 1 && get_time(w) == time + 0.05);
  s.run("World.tick(" + W + ", \"sideways\", \"sim\", 0)");
  EXPECT("a when other than before, on and after adds nothing", on_list.count == before.size());

  // Schedule handles read only in the world and for the kind they were made for: numbers that
  // are no handle, another world's and a world listener's are refused and nothing stops.
  {
    World a = create(strings::add("world.bind.handles.a")), b = create(strings::add("world.bind.handles.b"));
    const std::string A = test_support::script_world(a), B = test_support::script_world(b);
    s.run("Count.n = 0");
    std::vector<std::string> in_a;
    for (int i = 0; i < 3; ++i) in_a.push_back(s.run("return World.schedule(" + A + ", 0, 0, Fn.new { Count.n = Count.n + 1 })"));
    const std::string in_b = s.run("return World.schedule(" + B + ", 0, 0, Fn.new { Count.n = Count.n + 100 })");
    const std::string listener = s.run("return World.on_event(" + A + ", Fn.new {|w, k, n, d| })");
    std::string refused;
    for (const std::string& bad : {std::string("0"), std::string("0.5"), std::string("-1"), std::string("4294967296"), std::string("1e300"),
                                   std::string("0 / 0"), listener}) {
      if (s.run("return World.unschedule(" + A + ", " + bad + ")") != "false") refused += " " + bad;
    }
    for (const std::string& h : in_a)
      if (s.run("return World.unschedule(" + B + ", " + h + ")") != "false") refused += " a's " + h + " in b";
    if (s.run("return World.unschedule(" + A + ", " + in_b + ")") != "false") refused += " b's in a";
    EXPECT("handles of no schedule, of another world and of a listener are refused:" + refused, refused.empty());
    tick_frames(a, 1, 0.1);
    tick_frames(b, 1, 0.1);
    EXPECT("and every item still runs (got " + std::to_string(s.count()) + ")", s.count() == 103);
    std::string answers;
    for (const std::string& h : in_a) answers += s.run("return World.unschedule(" + A + ", " + h + ")");
    answers += s.run("return World.unschedule(" + B + ", " + in_b + ")");
    s.run("Count.n = 0");
    tick_frames(a, 1, 0.1);
    tick_frames(b, 1, 0.1);
    EXPECT("each world's own handles unschedule, the first made included (got " + answers + ")",
           answers == "truetruetruetrue" && s.count() == 0);
    EXPECT("a listener of a world that does not exist answers handle 0",
           s.run("return World.on_event(" + test_support::script_world(12345) + ", Fn.new {|w, k, n, d| })") == "0");
    destroy(a);
    destroy(b);
    process_pending_destroys();
  }

  // Wrong arguments stop the fiber with a message; nothing is scheduled.
  EXPECT("a schedule without a function is refused", s.run("return World.schedule(" + W + ", 1, 1, 5)") == "!fn must be a function.");
  EXPECT("a bool where a world belongs is refused as a text is", s.run("return World.tick_(false, 0)") == "!invalid world");
  EXPECT("a text where a world belongs is refused as another tag is", s.run("return World.tick_(\"w\", 0)") == "!invalid world");
  EXPECT("a dead world schedules nothing", s.run("return World.schedule(" + test_support::script_world(12345) + ", 1, 1, Fn.new { })") == "0");
  EXPECT("a lookup without a class or a signature finds nothing",
         bind::find(s.vm, "vorn: world/world", nullptr, true, "tick(_,_,_,_)") == nullptr &&
             bind::find(s.vm, "vorn: world/world", "World", true, nullptr) == nullptr);
  {
    test::LogCapture log;
    EXPECT("a world method without a binding is logged",
            bind::find(s.vm, "vorn: world/world", "World", true, "no_such(_)") == nullptr &&
                log.has("module:`vorn: world/world` className:`World` is_static:`true` signature:`no_such(_)`"));
  }

  // Transform sync from a script publishes at once.
  transform::define_change_block();
  Entity e = entity::create(w);
  transform::make_with(e, {1, 2, 3}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::sync_world(w);
  frame::flush_tick_queue();
  i32 blocks_seen = 0;
  transform::listen(w, [&](u32) { blocks_seen += 1; }, 0);
  s.run("Transform.sync(" + test_support::script_entity(e) + ")");
  frame::flush_tick_queue();
  EXPECT("Transform.sync publishes one batch", blocks_seen == 1);
  transform::set_pos(e, {4, 5, 6});
  s.run("Transform.sync_world(" + W + ")");
  frame::flush_tick_queue();
  EXPECT("Transform.sync_world applies the pending list", blocks_seen == 2 && transform::pending_count(w) == 0);

  // A function still scheduled when the VM goes is released with it, not at world teardown.
  s.run("World.schedule(" + W + ", 5, 0, Fn.new { Count.n = 100 })");
  bind::release_functions(s.vm);
  tick_frames(w, 24, 0.25);
  EXPECT("a released script function is not called any more", s.count() != 100);
  EXPECT("no script error stopped the engine", g_quits == 0);
  destroy(w);
  process_pending_destroys();
}

// --- the world hooks -----------------------------------------------------------------------

// A host-like VM whose class World answers the two hooks into World.log.
struct HookVM : test_support::BindingVM {
  explicit HookVM(const std::string& prefix)
      : BindingVM(prefix, "import \"vorn: world/world\" for World\nimport \"vorn: system/anim.modifier\" for Anim\n") {
    declare("vorn: world/world",
            "class World {\n"
            "  foreign static tick_(world, unused)\n"
            "  static log { __log }\n"
            "  static log=(v) { __log = v }\n"
            "  static handle_pre_modifiers(world, root) { __log.add([world, root]) }\n"
            "  static handle_pre_modifiers_created() { __log.add(\"created\") }\n"
            "}\n"
            "World.log = []\n");
    declare("vorn: system/anim.modifier", "class Anim {\n  foreign static create(entity)\n}\n");
  }
};

void run_hooks() {
  test_support::ScopedUniverse scope;
  World w = create(strings::add("world.bind.hooks"));
  Entity root = entity::create(w), plain = entity::create(w);
  const std::string W = test_support::script_world(w), ROOT = test_support::script_entity(root);
  HookVM a("world_bind_hooks_a_");
  WrenVM* held = script::exchange_vm_for_tests(a.vm);
  EXPECT("the World lookups registered the hooks", bind::world_hooks_bound());
  EXPECT("the pre hook calls World with the world and the root",
         bind::scripted_pre(w, root) && a.run("return World.log") == "[[" + W + ", " + ROOT + "]]");
  {
    test::LogCapture log;
    a.run("World.log = []\nAnim.create(" + test_support::script_entity(plain) + ")");
    EXPECT("inside a binding the created hook calls nothing and tries no call", a.run("return World.log") == "[]" && !log.has("unsafe wrenCall"));
  }
  EXPECT("outside one it calls World", bind::scripted_pre_created() && a.run("return World.log") == "[created]");

  // The destroy step tears the worlds down while the VM is alive (their listeners hear it) and
  // lets go of the hooks' handles on it; a new host VM's hooks call its own World.
  i32 torn_down = 0;
  on_event(w, [&](World, const WorldEventInfo& info, f64) { torn_down += info.kind == kWorldTornDown; });
  bind::end_script_worlds(a.vm);
  EXPECT("the destroy step tears every world down before it returns", torn_down == 1 && !get_data(w) && !valid(w));
  {
    HookVM b("world_bind_hooks_b_");
    script::exchange_vm_for_tests(b.vm);
    const bool called = bind::scripted_pre_created();
    EXPECT("after the host's VM changed, the hook calls the new VM's World and not the old one's",
           called && b.run("return World.log") == "[created]" && a.run("return World.log") == "[created]");
    bind::end_script_worlds(b.vm);
    script::exchange_vm_for_tests(held);
  }
}

// --- plugin entry points -------------------------------------------------------------------

struct Counts {
  i32 runs = 0;
  i32 removed = 0;
  i32 blocks = 0;
};

void run_plugin() {
  test_support::ScopedUniverse scope;
  World w = create(strings::add("world.plugin.test"));
  Counts counts;
  u32 h = plugin::world_schedule(
      w, 1.0, 3, [](void* u) { ((Counts*)u)->runs += 1; }, [](void* u) { ((Counts*)u)->removed += 1; }, &counts);
  tick_frames(w, 16, 0.25);
  EXPECT("a plugin item runs three times and is removed once", counts.runs == 3 && counts.removed == 1 && !plugin::world_unschedule(w, h));
  h = plugin::world_schedule(w, 1.0, 0, [](void* u) { ((Counts*)u)->runs += 1; }, nullptr, &counts);
  EXPECT("a plugin item without on_remove unschedules once",
          h != 0 && plugin::world_unschedule(w, h) && !plugin::world_unschedule(w, h) && counts.removed == 1);
  EXPECT("a schedule without a callback is refused", plugin::world_schedule(w, 1.0, 1, nullptr, nullptr, nullptr) == 0);

  transform::define_change_block();
  Entity e = entity::create(w);
  transform::make(e);
  EXPECT("a transform listener without a callback is refused, for the world and for an entity",
         plugin::world_transform_listen(w, nullptr, nullptr, nullptr) == 0 && plugin::world_transform_listen_for(e, nullptr, nullptr, nullptr) == 0);
  int token = 7;
  u32 l = plugin::world_transform_listen_for(e, [](u32, void* u) { ((Counts*)u)->blocks += 1; }, &counts, &token);
  plugin::world_transform_sync(e);
  frame::flush_tick_queue();
  bool removed = false;
  void* user = plugin::world_transform_unlisten_for(e, l, &removed);
  EXPECT("a plugin listener hears the sync and gives its user pointer back once",
          counts.blocks == 1 && user == &token && removed && plugin::world_transform_unlisten(w, l, &removed) == nullptr && !removed);

  // A world listener hears every sync of its world: the callback gets the change block, which
  // holds the moved entity's row, with its own pointer; unlisten gives the user pointer back.
  struct Heard {
    Entity entity = 0;
    i32 calls = 0;
    i32 rows_with_entity = 0;
  };
  Heard heard{e, 0, 0};
  int world_token = 9;
  u32 wl = plugin::world_transform_listen(
      w,
      [](u32 block, void* u) {
        Heard* h = (Heard*)u;
        h->calls += 1;
        blocks::BlockStruct b(block);
        h->rows_with_entity += blocks::valid_block(b) && blocks::valid_instance(b, blocks::get_instance(b, h->entity));
      },
      &heard, &world_token);
  transform::set_pos(e, {3, 0, 0});
  plugin::world_transform_sync_world(w);
  frame::flush_tick_queue();
  bool world_removed = false;
  void* world_user = plugin::world_transform_unlisten(w, wl, &world_removed);
  transform::set_pos(e, {4, 0, 0});
  plugin::world_transform_sync_world(w);
  frame::flush_tick_queue();
  EXPECT("a plugin world listener hears its world's sync with the moved entity's row, and no sync after unlisten",
         wl != 0 && heard.calls == 1 && heard.rows_with_entity == 1 && world_user == &world_token && world_removed);
  destroy(w);
  process_pending_destroys();
}

#undef B_CHECK

void _vorn_test_register_world_bind() {
  vorn::test::register_test("world", "tick.bindings", run_bindings);
  vorn::test::register_test("world", "tick.plugin", run_plugin);
  vorn::test::register_test("world", "tick.hooks", run_hooks);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_bind);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::bind_test
