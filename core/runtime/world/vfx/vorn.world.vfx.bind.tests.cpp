// Suite "script.vfx": the class Vfx of "vorn: system/vfx/vfx.modifier" driven through a VM of
// the case's own on a machine of two emitters without modules (their states, bursts and the
// machine's time need no fx library): the module binds whole, bursts, seeks and their step
// cap, the play states, emitter selection, and entities without a machine.

#include <cmath>
#include <string>

#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"

namespace vorn::world::vfx_bind_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.vfx");

namespace {

using test_support::script_entity;

const char kModuleFile[] = "modules/vorn/assets/system/vfx/vfx.modifier.wren";

void set_number(blocks::BlockStruct b, blocks::BlockInstance row, const char* field, f64 v) {
  blocks::BlockFieldValue x;
  x.type = blocks::BlockFieldType::float64;
  x.as.float64 = v;
  blocks::field_set_value(b, row, blocks::get_field_index(b, strings::add(field)), -1, x);
}

struct VfxVM {
  test_support::ScopedUniverse scope;
  World w = 0;
  test_support::BindingVM script{"vfx_bind_case_", std::string("import \"") + vfx::kModifierName + "\" for Vfx\n"};
  bool declared = false;
  VfxVM() {
    w = create(strings::add("script.vfx.test"));
    const std::string source = test::blocks_fixture::read_source(kModuleFile);
    declared = !source.empty() && script.declare(vfx::kModifierName, source.c_str());
  }
  ~VfxVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
  }
  // An entity whose machine runs 1,000 s at 60 steps a second, with the emitters "a" and "b".
  Entity effect() {
    Entity e = entity::create(w);
    modifier_create(vfx::kModifier, e, [](const ModifierInitInfo& info) {
      set_number(info.data, info.instance, "duration", 1000);
      set_number(info.data, info.instance, "fps", 60);
      const i32 f = blocks::get_field_index(info.data, strings::add("emitters"));
      for (const char* name : {"a", "b"}) {
        blocks::field_array_add(info.data, info.instance, f);
        const i32 n = blocks::field_array_count(info.data, info.instance, f);
        blocks::BlockStruct child = blocks::field_value_at(info.data, info.instance, f, n - 1).as.object;
        blocks::BlockFieldValue id;
        id.type = blocks::BlockFieldType::id32;
        id.as.id_32 = strings::add(name);
        blocks::field_set_value(child, blocks::get_instance_at(child, 0), blocks::get_field_index(child, strings::add("id")), -1, id);
      }
    });
    test_support::deliver_queued();
    test_support::settle_world(w);
    return e;
  }
  std::string run(const std::string& body) { return script.run(body); }
};

bool near(f64 a, f64 b, f64 tol) { return std::fabs(a - b) <= tol; }

void module_case() {
  VfxVM t;
  EXPECT("the engine's vfx module declares with every method bound", t.declared);
  EXPECT("Vfx has 17 rows", bind::bound_signatures(vfx::kModifierName, "Vfx").size() == 17);
}

void burst_case() {
  VfxVM t;
  const Entity e = t.effect();
  vfx::Machine* m = vfx::machine_of(e);
  EXPECT("the effect has a machine of two emitters", m && m->emitters.size() == 2);
  if (!m || m->emitters.size() != 2) return;
  const std::string E = script_entity(e);
  auto pending = [&] { return std::to_string(m->emitters[0]->pending_spawns) + " " + std::to_string(m->emitters[1]->pending_spawns); };
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"Vfx.burst_(" + E + ", 2.9, null)", "2 2"},
      {"Vfx.burst_(" + E + ", 0, null)", "2 2"},
      {"Vfx.burst_(" + E + ", -3, null)", "2 2"},
      {"Vfx.burst_(" + E + ", 0/0, null)", "2 2"},
      {"Vfx.burst(" + E + ", 3, \"b\")", "2 5"},
      {"Vfx.burst(" + E + ", 1, \"a\")", "3 5"},
      {"Vfx.burst(" + E + ", 1.9, \"b\")", "3 6"},
      {"Vfx.burst(" + E + ", 1, \"nobody\")", "3 6"},
  };
  for (const Case& c : cases) {
    t.run(c.body);
    EXPECT((c.body + " leaves the pending bursts at " + c.expect).c_str(), pending() == c.expect);
  }
  // The first step opens the emitters and spawns what was asked before it; the next spawns
  // what was asked after. The count reads the named emitter, or every one without a name.
  t.run("Vfx.seek(" + E + ", 0.05)");
  EXPECT("the bursts asked before the first step spawn in it", m->emitters[0]->count == 3 && m->emitters[1]->count == 6);
  t.run("Vfx.burst(" + E + ", 1, \"a\")\nVfx.burst(" + E + ", 4.5, \"b\")\nVfx.seek(" + E + ", 0.1)");
  EXPECT("the bursts spawn at the next step", m->emitters[0]->count == 4 && m->emitters[1]->count == 10);
  EXPECT("get_particle_count by emitter and in all",
         t.run("return [Vfx.get_particle_count(" + E + ", \"a\"), Vfx.get_particle_count(" + E + ", \"b\"), "
               "Vfx.get_particle_count(" + E + ")]") == "[4, 10, 14]");
  // Bursts add up to 2^31 - 1 and stop there (taken back before any step spawns them).
  vfx::burst(e, 2147483647, core::id32("b"));
  vfx::burst(e, 2147483647, core::id32("b"));
  EXPECT("two bursts of 2^31 - 1 leave 2^31 - 1 pending", m->emitters[1]->pending_spawns == 2147483647);
  m->emitters[1]->pending_spawns = 0;
}

void seek_case() {
  VfxVM t;
  const Entity e = t.effect();
  const std::string E = script_entity(e);
  vfx::Machine* m = vfx::machine_of(e);
  if (!m) return EXPECT("the effect has a machine", false);
  const f64 step = 1.0 / 60.0;
  t.run("Vfx.seek(" + E + ", 2.0)");
  const f64 at_two = vfx::get_time(e);
  const u32 before = m->tick_counter;
  m->emitters[0]->pending_spawns = 4;
  t.run("Vfx.seek(" + E + ", 1.0)");
  EXPECT("seek forward steps the machine to the time", near(at_two, 2.0, step));
  EXPECT("seek(e, 1.0) at time 2.0 restarts the machine and steps it to 1.0 in fixed steps",
         near(vfx::get_time(e), 1.0, step) && m->tick_counter - before >= 60 && m->tick_counter - before <= 61 &&
             m->emitters[0]->state == vfx::kActive);
  EXPECT("the script reads the time", near(std::stod(t.run("return Vfx.get_time(" + E + ")")), vfx::get_time(e), 1e-9));

  const f64 from = vfx::get_time(e);
  const i32 warned = test::count_problem_lines("running the first 10000", [&] { t.run("Vfx.seek(" + E + ", 1e9)"); });
  EXPECT("a seek far past the machine's time stops at the step cap with one warning",
         warned == 1 && near(vfx::get_time(e), from + vfx::kMaxSeekSteps * step, 1e-3 * vfx::kMaxSeekSteps * step));
  const f64 held = vfx::get_time(e);
  t.run("Vfx.seek(" + E + ", 1/0)");
  EXPECT("an infinite seek does nothing", vfx::get_time(e) == held);
}

void state_case() {
  VfxVM t;
  const Entity e = t.effect(), bare = entity::create(t.w);
  vfx::Machine* m = vfx::machine_of(e);
  if (!m) return EXPECT("the effect has a machine", false);
  const std::string E = script_entity(e), B = script_entity(bare);
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"return [Vfx.has(" + E + "), Vfx.is_playing(" + E + "), Vfx.is_paused(" + E + "), Vfx.get_duration(" + E + ")]",
       "[true, true, false, 1000]"},
      {"Vfx.pause(" + E + ")\nreturn [Vfx.is_playing(" + E + "), Vfx.is_paused(" + E + ")]", "[false, true]"},
      {"Vfx.resume(" + E + ")\nreturn [Vfx.is_playing(" + E + "), Vfx.is_paused(" + E + ")]", "[true, false]"},
      {"Vfx.seek(" + E + ", 0.5)\nVfx.stop(" + E + ")\nreturn [Vfx.is_playing(" + E + "), Vfx.get_time(" + E + "), Vfx.get_runs(" + E + ")]",
       "[false, 0, 0]"},
      {"Vfx.play(" + E + ")\nreturn Vfx.is_playing(" + E + ")", "true"},
      {"return Vfx.get_particle_count(" + E + ")", "0"},
      // An entity without a machine: operations do nothing, getters answer their defaults.
      {"Vfx.play(" + B + ")\nVfx.burst(" + B + ", 5)\nVfx.seek(" + B + ", 3)\nVfx.destroy(" + B + ")\nreturn [Vfx.has(" + B +
           "), Vfx.is_playing(" + B + "), Vfx.get_time(" + B + "), Vfx.get_runs(" + B + "), Vfx.get_particle_count(" + B + ", \"a\")]",
       "[false, false, 0, 0, 0]"},
      {"Vfx.play_(" + E + ", 7)", "!emitter must be a string."},
      {"Vfx.play(" + test_support::script_handle(0xfffff, core::Tag::entity) + ")",
       "!invalid or destroyed entity `1048575` for arg `entity`!"},
      {"return Vfx.has(" + test_support::script_handle(0xfffff, core::Tag::entity) + ")", "false"},
      {"return Vfx.get_time(" + test_support::script_world(t.w) + ")", "!invalid entity"},
  };
  for (const Case& c : cases) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);

  const u32 other = m->emitters[1]->state;
  t.run("Vfx.pause(" + E + ", \"a\")");
  EXPECT("an emitter named by text is the only one selected", m->emitters[0]->state == vfx::kPaused && m->emitters[1]->state == other);
  t.run("Vfx.destroy(" + E + ")");
  EXPECT("destroy removes the machine", !vfx::has(e) && t.run("return Vfx.has(" + E + ")") == "false");
}

}  // namespace

static void register_script_vfx() {
  test::register_test("script.vfx", "module", module_case);
  test::register_test("script.vfx", "bursts", burst_case);
  test::register_test("script.vfx", "seek", seek_case);
  test::register_test("script.vfx", "states", state_case);
}
VORN_TEST_REGISTRAR(register_script_vfx);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::vfx_bind_test
