// "vfx": particle machines built from modifier rows on entities of a world of the case's own,
// their modules taken from a module type whose fx library is the engine's tests.fx (its five
// stage functions count their runs in module registers, spawn what their inputs ask and kill
// the particle their input names). Covers the fixed-step advance and prewarm, building
// emitters, renderers and modules with their inputs, one machine step with emitter windows and
// runs, spawn and kill, the script operations, the bounds on what rows ask for, and teardown.
// Needs a started project (the renderer holds tests.fx); without one the suite is skipped.

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.random.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vfx/vorn.world.vfx.render.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"
#include "core/runtime/world/vfx/vorn.world.vfx.testing.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("vfx");

using namespace vorn;
using namespace vorn::world;
using namespace vorn::world::vfx;
using blocks::BlockFieldType;
using blocks::BlockFieldValue;

constexpr ID32 kTestsLibrary = core::id32("vorn: shader/tests.fx");
constexpr const char* kModuleName = "vfx/tests.module";

// The module type as a module asset defines it: its default row names tests.fx and holds the
// inputs object of its local type "Inputs".
const char kModuleText[] = R"(block = {
  types = [
    { name = "Shape" options = [ { value = "smoke" tags = [] } { value = "fire" tags = [] } { value = "spark" tags = [] } ] }
    { name = "Inputs" fields = [
        { name = "speed" type = "number" default = 1 }
        { name = "spawn_at_init" type = "number" default = 0 }
        { name = "spawn_per_tick" type = "number" default = 0 }
        { name = "kill_id" type = "number" default = 0 }
        { name = "direction" type = "float3" default = [0 0 1] }
        { name = "offset" type = "float2" default = [0 0] }
        { name = "tint" type = "float4" default = [0 0 0 0] }
        { name = "enabled" type = "boolean" default = false }
        { name = "shape" type = ".Shape" default = "fire" }
        { name = "label" type = "string" default = "" }
      ] }
  ]
  fields = [
    { name = "module" type = "asset" default = "vorn: shader/tests.fx" }
    { name = "inputs" type = ".Inputs" }
  ]
})";

ID32 intern(const char* text) { return strings::add(text); }

bool near(f64 a, f64 b, f64 eps = 1e-4) { return std::fabs(a - b) <= eps; }

// Writes fields of one row (the modifier's, an element's or an inputs object's).
struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  std::vector<blocks::BlockStruct>* made = nullptr;

  i32 field(const char* name) const { return blocks::get_field_index(block, intern(name)); }
  Row& put(const char* name, const BlockFieldValue& v) {
    blocks::field_set_value(block, instance, field(name), -1, v);
    return *this;
  }
  Row& number(const char* name, f64 v) {
    BlockFieldValue x;
    x.type = BlockFieldType::float64;
    x.as.float64 = v;
    return put(name, x);
  }
  Row& id(const char* name, const char* text) {
    BlockFieldValue x;
    x.type = BlockFieldType::id32;
    x.as.id_32 = intern(text);
    return put(name, x);
  }
  Row& flag(const char* name, bool on) {
    BlockFieldValue x;
    x.type = BlockFieldType::boolean;
    x.as.boolean = on ? 1 : 0;
    return put(name, x);
  }
  Row& asset(const char* name, ID32 asset) {
    BlockFieldValue x;
    x.type = BlockFieldType::asset;
    x.as.asset.asset = asset;
    return put(name, x);
  }
  // A new element of an array of objects.
  Row element(const char* array) {
    const i32 f = field(array);
    blocks::field_array_add(block, instance, f);
    const i32 n = blocks::field_array_count(block, instance, f);
    blocks::BlockStruct child = blocks::field_value_at(block, instance, f, n - 1).as.object;
    return Row{child, blocks::get_instance_at(child, 0), made};
  }
  // Element `index` of an array of objects.
  Row at(const char* array, i32 index) const {
    blocks::BlockStruct child = blocks::field_value_at(block, instance, field(array), index).as.object;
    return Row{child, blocks::get_instance_at(child, 0), made};
  }
  // The row of an object field.
  Row held(const char* name) const {
    blocks::BlockStruct child = blocks::field_value(block, instance, field(name)).as.object;
    return Row{child, blocks::valid_block(child) ? blocks::get_instance_at(child, 0) : 0, made};
  }
  // A new object of the type `key` in an object field.
  Row object(const char* name, u64 key) {
    blocks::BlockStruct child = blocks::type_create(key);
    blocks::BlockInstance row = blocks::add(child);
    made->push_back(child);
    BlockFieldValue x;
    x.type = BlockFieldType::object;
    x.as.object = child;
    put(name, x);
    return Row{child, row, made};
  }
};

// Sets a configuration key for the case and puts the old value back after it.
struct ConfigNumber {
  std::string key;
  f64 old;
  ConfigNumber(const char* k, f64 v) : key(k), old(config::get_number(k, 0)) { config::set_number(k, v); }
  ~ConfigNumber() { config::set_number(key.c_str(), old); }
};

struct Effects {
  test_support::ScopedUniverse scope;
  World w = 0;
  ID32 module_type = 0;
  std::vector<blocks::BlockStruct> made;

  Effects() {
    for (const char* s : {kModuleName, "Inputs", "sparks", "smoke", "fire", "spark", "fixed", "per_play", "m0", "m1",
                          "a", "b", "vfx.test", "speed", "direction", "enabled", "shape", "label"})
      intern(s);
    module_type = intern(kModuleName);
    if (!blocks::has_block(module_type)) blocks::define(module_type, kModuleText, sizeof(kModuleText) - 1);
    w = create(intern("vfx.test"));
  }
  ~Effects() {
    if (w) {
      world::destroy(w);
      process_pending_destroys();
    }
    for (blocks::BlockStruct b : made)
      if (blocks::valid_block(b)) blocks::destroy(b);
  }
  void settle() {
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  // An entity whose modifier row `fill` writes; its machine is built when this returns.
  Entity add(const std::function<void(Row&)>& fill, const char* name = "effect") {
    Entity e = entity::create_named(w, intern(name));
    modifier_create(kModifier, e, [&](const ModifierInitInfo& info) {
      Row row{info.data, info.instance, &made};
      fill(row);
    });
    settle();
    return e;
  }
  Row module(Row& emitter, const char* id = "m0") {
    Row m = emitter.element("modules");
    m.asset("module", module_type).id("id", id);
    return m;
  }
  Row inputs(Row module) {
    return module.object("inputs", blocks::BlockTypeKey{module_type, core::id32("Inputs")}.key());
  }
  // One emitter of one module, open for the whole run.
  Entity simple(const std::function<void(Row&, Row&, Row&)>& more = {}) {
    return add([&](Row& row) {
      Row e = row.element("emitters");
      Row m = module(e);
      if (more) more(row, e, m);
    });
  }
};

IoRegister* machine_register(Machine& m, const std::string& name) {
  auto it = m.io.map.find(core::hash_32(name.data(), name.size()));
  return it == m.io.map.end() ? nullptr : m.io.registers[it->second].get();
}
Lanes reg(Machine& m, const std::string& name, u32 emitter = 0) {
  IoRegister* r = machine_register(m, name);
  return r && r->values.size() > emitter ? r->values[emitter] : Lanes{{-1, -1, -1, -1}};
}
f32 counter(Machine& m, const char* name, u32 emitter = 0, u32 module = 0) {
  return reg(m, std::string("module.") + name + "." + std::to_string(module), emitter).v[0];
}
void set_input(Machine& m, const char* name, f32 v, u32 emitter = 0, u32 module = 0) {
  IoRegister* r = machine_register(m, std::string("module.") + name + "." + std::to_string(module));
  if (!r) return;
  if (r->values.size() <= emitter) r->values.resize(emitter + 1);
  r->values[emitter] = Lanes{{v, v, v, v}};
}
IoRegister* stream(Emitter& e, const char* name) {
  auto it = e.particles.map.find(core::id32(name));
  return it == e.particles.map.end() ? nullptr : e.particles.registers[it->second].get();
}
Lanes stream_at(Emitter& e, const char* name, i32 row) {
  IoRegister* r = stream(e, name);
  return r && static_cast<i32>(r->values.size()) > row ? r->values[static_cast<size_t>(row)] : Lanes{{-1, -1, -1, -1}};
}
bool lanes_are(const Lanes& l, f32 x, f32 y, f32 z, f32 w) {
  return near(l.v[0], x) && near(l.v[1], y) && near(l.v[2], z) && near(l.v[3], w);
}
// Particles spawned into emitter i at its next spawn processing.
void queue(Machine& m, i32 n, u32 i = 0) { m.emitters[i]->pending_spawns += n; }
void queue_kills(Machine& m, std::initializer_list<i32> ids, u32 i = 0) {
  for (i32 id : ids) m.emitters[i]->kill_list.push_back(id);
}

// ---- the fixed-step advance and prewarm ----

void advance_case() {
  Effects fx;
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 100); });
    Machine& m = *machine_of(e);
    modifier_tick(fx.w, kModifier, 0.25);
    EXPECT("fps 0 steps once per tick with the world delta", m.tick_counter == 1 && near(m.time, 0.25));
    vn::Array<ID32> late(vn::default_allocator());
    get_phase_modifiers(fx.w, core::id32("late"), core::id32("on"), late);
    EXPECT("the engine's modifier asset places the type in the late phase", vn::array::index_of(late, kModifier) >= 0);
  }
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 100).number("fps", 10); });
    Machine& m = *machine_of(e);
    do_tick(e, 0.25);
    EXPECT("fps 10 and 0.25 s: two steps, 0.05 s kept", m.tick_counter == 2 && near(m.time, 0.2) && near(m.accumulator, 0.05));
    restart(e, 0);
    const u32 ticks = m.tick_counter;
    do_tick(e, 0.05);
    EXPECT("a restart empties the kept time: 0.05 s after it runs no step",
           m.tick_counter == ticks && vfx::get_time(e) == 0 && near(m.accumulator, 0.05));
  }
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 100).number("fps", 60); });
    Machine& m = *machine_of(e);
    test::LogCapture log(spdlog::level::warn);
    do_tick(e, 2.0);
    EXPECT("fps 60 and 2 s: 100 steps, then 20 behind and an empty accumulator",
           m.tick_counter == 100 && log.has("is 20 steps behind at 60 fps") && m.accumulator == 0);
  }
  {
    ConfigNumber substeps("vorn.vfx.max_substeps", 0);
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("fps", 60); });
    Machine& m = *machine_of(e);
    test::LogCapture log(spdlog::level::warn);
    do_tick(e, 0.01);
    const bool short_tick = m.tick_counter == 0 && !log.has("steps behind") && near(m.accumulator, 0.01);
    do_tick(e, 0.01);
    EXPECT("max substeps 0: no step runs; a tick reaching one step warns and empties",
           short_tick && m.tick_counter == 0 && log.has("is 1 steps behind") && m.accumulator == 0);
  }
  {
    Entity a = fx.simple([](Row& row, Row&, Row&) { row.number("prewarm", 0.5); });
    Entity b = fx.simple([](Row& row, Row&, Row&) { row.number("prewarm_step", 0); });
    EXPECT("prewarm 0.5 s is 30 steps of 1/60 s", machine_of(a)->tick_counter == 30 && near(machine_of(a)->time, 0.5));
    EXPECT("prewarm_step 0 becomes 0.001", machine_of(b)->step == 0.001);
  }
  {
    ConfigNumber fps("vorn.vfx.fps", 30), step("vorn.vfx.prewarm_step", 0.02);
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("fps", -5).number("prewarm_step", -1); });
    Entity own = fx.simple([](Row& row, Row&, Row&) { row.number("fps", 12).number("prewarm_step", 0.5); });
    EXPECT("negative fps and prewarm_step take the configuration", machine_of(e)->fps == 30 && machine_of(e)->step == 0.02);
    EXPECT("the row's own values stand", machine_of(own)->fps == 12 && machine_of(own)->step == 0.5);
  }
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 100).flag("use_frame_delta", true); });
    Machine& m = *machine_of(e);
    set_rate(fx.w, 0.0);
    runtime::frame_counters_delta();
    runtime::advance_clock(0.25);
    runtime::frame_counters_delta();
    const f64 frame = frame::delta();
    modifier_tick(fx.w, kModifier, advance_clock(fx.w, 1.0));
    EXPECT("the frame-delta flag at time scale 0 advances by the frame delta",
           frame >= 0.25 && near(m.time, static_cast<f32>(frame)) && m.tick_counter == 1);
    set_rate(fx.w, 1.0);
  }
  {
    Entity e = fx.simple();
    const u32 before = machine_count();
    vfx::destroy(e);
    const bool first = !has(e) && machine_count() == before - 1 && !machine_of(e);
    vfx::destroy(e);
    modifier_destroy(kModifier, e);
    fx.settle();
    EXPECT("a second destroy, and the detach after a destroy, do nothing", first && machine_count() == before - 1);
  }
}

// ---- building emitters, renderers and modules ----

void build_case() {
  Effects fx;
  {
    Entity e = fx.add([&](Row& row) {
      row.element("emitters");
      row.element("emitters").id("id", "sparks");
    });
    Machine& m = *machine_of(e);
    EXPECT("an unnamed emitter is \"emitter\" with id 0", m.emitters.size() == 2 && m.emitters[0]->name == "emitter" &&
                                                            m.emitters[0]->id == 0 && m.emitters[0]->index == 0);
    EXPECT("a named emitter takes its id's text", m.emitters[1]->name == "sparks" && m.emitters[1]->id == core::id32("sparks") &&
                                                       m.emitters[1]->index == 1);
  }
  {
    Entity e = fx.add([&](Row& row) {
      row.element("emitters").number("reserve", -1);
      Row zero = row.element("emitters").number("reserve", 0);
      fx.module(zero);
    });
    Machine& m = *machine_of(e);
    Emitter& zero = *m.emitters[1];
    EXPECT("reserve -1 takes the configuration (128)", m.emitters[0]->reserve == 128);
    EXPECT("reserve 0 stays 0, with storage for one row",
           zero.reserve == 0 && static_cast<i32>(zero.registers.size()) >= register_storage_for(zero.register_width, 1));
  }
  {
    test::LogCapture log(spdlog::level::info);
    Entity e = fx.simple([&](Row&, Row&, Row& module) {
      Row in = fx.inputs(module);
      in.number("speed", 0.5);
      BlockFieldValue v;
      v.type = BlockFieldType::f32vec3;
      v.as.f32vec3 = glm::vec3(1, 2, 3);
      in.put("direction", v);
      v.type = BlockFieldType::f32vec2;
      v.as.f32vec2 = glm::vec2(4, 5);
      in.put("offset", v);
      v.type = BlockFieldType::f32vec4;
      v.as.f32vec4 = glm::vec4(6, 7, 8, 9);
      in.put("tint", v);
      in.flag("enabled", true);
      BlockFieldValue o;
      o.type = BlockFieldType::option;
      o.as.option = intern("spark");
      in.put("shape", o);
    });
    Machine& m = *machine_of(e);
    Module& mod = *m.emitters[0]->modules[0];
    EXPECT("a number widens to all four lanes", lanes_are(reg(m, "module.speed.0"), 0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT("a float2 widens with z and w 0, a float3 with w 0, a float4 keeps its lanes",
           lanes_are(reg(m, "module.offset.0"), 4, 5, 0, 0) && lanes_are(reg(m, "module.direction.0"), 1, 2, 3, 0) &&
               lanes_are(reg(m, "module.tint.0"), 6, 7, 8, 9));
    EXPECT("a boolean true is all ones", lanes_are(reg(m, "module.enabled.0"), 1, 1, 1, 1));
    const f32 spark = static_cast<f32>(core::id32("spark") & 0xFFFFFFu);
    EXPECT("an option is the float of its id's low 24 bits", lanes_are(reg(m, "module.shape.0"), spark, spark, spark, spark));
    const std::vector<ID32> declared = {core::id32("smoke"), core::id32("fire"), core::id32("spark")};
    EXPECT("option ids list every declared option, defaults' then the element's",
           mod.option_ids.size() == 6 && std::vector<ID32>(mod.option_ids.begin(), mod.option_ids.begin() + 3) == declared &&
               std::vector<ID32>(mod.option_ids.begin() + 3, mod.option_ids.end()) == declared);
    EXPECT("a string input is skipped with its line",
           log.has("input `module.label.0` has type `string` which cannot be widened to a vm lane, skipping") &&
               lanes_are(reg(m, "module.label.0"), 0, 0, 0, 0));
    EXPECT("the module takes its element's id, the asset's library and its index",
           mod.id == core::id32("m0") && mod.fx_library == kTestsLibrary && mod.index == 0);
    EXPECT("a stage the library lacks is absent, with its info line",
           log.has("for `machine_init` function not found in library `vorn: shader/tests.fx` (not always an error!)") &&
               !mod.stages[0].enabled && mod.stages[1].enabled && mod.stages[5].enabled);
  }
  {
    Entity e = fx.simple([&](Row&, Row&, Row& module) { fx.inputs(module).number("kill_id", 4); });
    Machine& m = *machine_of(e);
    EXPECT("element inputs over the asset's defaults", lanes_are(reg(m, "module.kill_id.0"), 4, 4, 4, 4) &&
                                                           lanes_are(reg(m, "module.speed.0"), 1, 1, 1, 1) &&
                                                           lanes_are(reg(m, "module.direction.0"), 0, 0, 1, 0));
  }
  {
    Entity e = fx.add([&](Row& row) {
      Row a = row.element("emitters");
      fx.inputs(fx.module(a, "m0")).number("speed", 2);
      fx.inputs(fx.module(a, "m1")).number("speed", 3);
      Row b = row.element("emitters");
      fx.inputs(fx.module(b, "m0")).number("speed", 7);
    });
    Machine& m = *machine_of(e);
    EXPECT("module.speed.0 and .1 hold each module's value at each emitter's index",
           reg(m, "module.speed.0", 0).v[0] == 2 && reg(m, "module.speed.1", 0).v[0] == 3 && reg(m, "module.speed.0", 1).v[0] == 7);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity e = fx.add([&](Row& row) {
      Row em = row.element("emitters").id("id", "sparks");
      em.element("modules").id("id", "a");
      em.element("modules").asset("module", intern("vfx/no such.module")).id("id", "b");
      fx.module(em);
      em.element("renderers").id("kind", "smoke");
    });
    Machine& m = *machine_of(e);
    EXPECT("modules without an asset or a block type are skipped with their lines; the rest keep their indices",
           log.has("skipping module `a` in emitter `sparks`. no module asset set yet?") &&
               log.has("skipping module `b` type `vfx/no such.module` in emitter `sparks`. no block found for module type?") &&
               !log.has("module asset not found?") && m.emitters[0]->modules.size() == 1 &&
               m.emitters[0]->modules[0]->index == 2);
    EXPECT("a renderer of a kind no class serves is skipped",
           log.has("vorn / vfx / render / unknown render kind, skipping!") && m.emitters[0]->renderers.empty());
  }
  {
    std::set<u32> seeds;
    for (u32 k = 0; k < 6; ++k) seeds.insert(stage_seed(0x1234567u, core::id32("m0"), k));
    bool all_change = true;
    for (u32 k = 0; k < 6; ++k) all_change = all_change && stage_seed(0x1234567u, core::id32("m1"), k) != stage_seed(0x1234567u, core::id32("m0"), k);
    EXPECT("six distinct stage seeds, all changing with the module id", seeds.size() == 6 && all_change);
  }
  {
    Entity e = fx.simple();
    Machine& m = *machine_of(e);
    Emitter& em = *m.emitters[0];
    machine_step(m, 0.1f);
    queue(m, 5);
    machine_step(m, 0.1f);
    queue_kills(m, {2});
    machine_step(m, 0.1f);
    queue(m, 2);
    queue_kills(m, {9});
    const bool filled = em.count == 4 && em.next_id == 6 && !em.free_ids.empty();
    emitter_clear(em);
    EXPECT("emitter_clear empties the particles and their bookkeeping",
           filled && em.count == 0 && em.pending_spawns == 0 && em.next_id == 1 && em.kill_list.empty() &&
               em.free_ids.empty() && em.id_map.empty() && stream(em, "particle.id")->values.size() == 1 &&
               stream(em, "particle.age")->values.size() == 1);
  }
}

// ---- one machine step ----

void step_case() {
  Effects fx;
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("play_count", 1); });
    Machine& m = *machine_of(e);
    std::vector<f64> times;
    for (int i = 0; i < 3; ++i) {
      do_tick(e, 0.5);
      times.push_back(m.time);
    }
    queue(m, 2);
    EXPECT("duration 2 at 0.5 s steps: 0.5, 1, 1.5", times == std::vector<f64>({0.5, 1.0, 1.5}));
    do_tick(e, 0.5);
    const f32 age = stream_at(*m.emitters[0], "particle.age", 0).v[0];
    EXPECT("play count 1: the fourth step ends the run and the machine", m.state == kEnded && m.time == 0 && m.runs == 0);
    const f32 ticks = counter(m, "machine_ticks");
    do_tick(e, 0.5);
    EXPECT("an ended machine ticks its particles, not its machine stage; time stays 0",
           m.emitters[0]->count == 2 && stream_at(*m.emitters[0], "particle.age", 0).v[0] > age &&
               counter(m, "machine_ticks") == ticks && m.time == 0 && m.emitters[0]->state == kInactive &&
               counter(m, "emitter_inits") == 1);
    // What a script reads of the ended run, and of a second run played after it to its end.
    const bool ended = !is_playing(e) && !is_paused(e);
    play(e, 0);
    const bool again = is_playing(e) && !is_paused(e);
    for (int i = 0; i < 4; ++i) do_tick(e, 0.5);
    EXPECT("ended: neither playing nor paused; played again it plays, and its own end ends it once more",
           ended && again && m.state == kEnded && !is_playing(e) && !is_paused(e) && counter(m, "emitter_inits") == 2);
  }
  {
    // The tick stage reads emitter.count as the live count before its own spawns: 3 from the
    // init, then 2 more a step.
    Entity e = fx.simple([&](Row& row, Row&, Row& module) {
      row.number("duration", 100);
      fx.inputs(module).number("spawn_at_init", 3).number("spawn_per_tick", 2);
    });
    Machine& m = *machine_of(e);
    std::vector<f32> seen;
    for (int i = 0; i < 3; ++i) {
      do_tick(e, 0.5);
      seen.push_back(counter(m, "emitter_count"));
    }
    EXPECT("the tick stage reads emitter.count 3, 5, 7 as the emitter grows by 2 a step",
           seen == std::vector<f32>({3, 5, 7}) && m.emitters[0]->count == 9);
  }
  {
    // A lone particle is ticked too.
    Entity e = fx.simple();
    Machine& m = *machine_of(e);
    do_tick(e, 0.5);
    queue(m, 1);
    do_tick(e, 0.5);
    const f32 age = stream_at(*m.emitters[0], "particle.age", 0).v[0];
    do_tick(e, 0.5);
    EXPECT("one live particle ages", m.emitters[0]->count == 1 && stream_at(*m.emitters[0], "particle.age", 0).v[0] > age);
  }
  {
    // Play count 3: the ends of the first two runs start the next, the third's ends the machine.
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("play_count", 3); });
    Machine& m = *machine_of(e);
    for (int i = 0; i < 8; ++i) do_tick(e, 0.5);
    const bool two_runs = m.state == kActive && m.runs == 2 && counter(m, "emitter_inits") == 2;
    for (int i = 0; i < 4; ++i) do_tick(e, 0.5);
    EXPECT("play count 3: two runs end and the machine plays on", two_runs);
    EXPECT("play count 3: the third run's end ends the machine", m.state == kEnded && !is_playing(e));
  }
  {
    Entity e = fx.simple();
    Machine& m = *machine_of(e);
    for (int i = 0; i < 12; ++i) do_tick(e, 0.5);
    EXPECT("play count 0: runs grow and the machine never ends", m.runs == 3 && m.state == kActive &&
                                                                    counter(m, "emitter_inits") == 3 &&
                                                                    counter(m, "machine_ticks") == 12);
  }
  {
    Entity e = fx.add([&](Row& row) {
      fx.module(row.element("emitters").number("start", 0.5));
      fx.module(row.element("emitters").number("duration", 0));
      fx.module(row.element("emitters").number("start", 3));
      fx.module(row.element("emitters").number("start", 0.5).number("duration", 0));
      fx.module(row.element("emitters").number("start", 0.5).number("duration", 0.5));
    });
    Machine& m = *machine_of(e);
    do_tick(e, 0.25);
    const bool closed = m.emitters[0]->state == kInactive && counter(m, "emitter_inits", 0) == 0;
    do_tick(e, 0.25);
    const bool opened = m.emitters[0]->state == kActive && counter(m, "emitter_inits", 0) == 1 &&
                        near(counter(m, "emitter_age", 0), 0);
    for (int i = 0; i < 5; ++i) do_tick(e, 0.25);
    const f32 age_at_end = counter(m, "emitter_age", 0), life_at_end = counter(m, "emitter_life", 0);
    const bool open_at_end = m.emitters[0]->state == kActive && near(m.time, 1.75);
    do_tick(e, 0.25);
    EXPECT("start 0.5, duration -1: opens at 0.5 with age 0, open through 2.0 with age 1",
           closed && opened && open_at_end && near(age_at_end, 1.25f / 1.5f) && near(life_at_end, 0.25f / 1.5f) && near(counter(m, "emitter_age", 0), 1) &&
               counter(m, "emitter_ticks", 0) == 7 && m.runs == 1);
    EXPECT("duration 0 (also at a step landing on its start) and start 3 (negative length) never open",
           counter(m, "emitter_inits", 1) == 0 && counter(m, "emitter_inits", 2) == 0 && counter(m, "emitter_ticks", 1) == 0 &&
               counter(m, "emitter_ticks", 2) == 0 && counter(m, "emitter_inits", 3) == 0 &&
               counter(m, "emitter_ticks", 3) == 0);
    EXPECT("a window shorter than a second (0.5 from 0.5) opens once, for three steps",
           counter(m, "emitter_inits", 4) == 1 && counter(m, "emitter_ticks", 4) == 3);
  }
  {
    // Bursts asked while an emitter is closed: before the first step and between two runs it
    // opens in that step and spawns them; with its window still ahead they are dropped.
    Entity e = fx.add([&](Row& row) {
      row.number("play_count", 0);
      fx.module(row.element("emitters").id("id", "a"));
      fx.module(row.element("emitters").id("id", "b").number("start", 0.5));
    });
    Machine& m = *machine_of(e);
    Emitter &a = *m.emitters[0], &b = *m.emitters[1];
    burst(e, 3, 0);
    do_tick(e, 0.25);
    const bool first = a.count == 3 && b.count == 0 && b.pending_spawns == 0;
    for (int i = 0; i < 40 && m.runs == 0; ++i) do_tick(e, 0.25);
    const i32 before = a.count;
    const bool between = m.runs == 1 && a.state == kInactive;
    burst(e, 2, core::id32("a"));
    do_tick(e, 0.25);
    EXPECT("a burst before the first step spawns in it; one ahead of a window is dropped", first);
    EXPECT("a burst between two runs spawns as the next run opens", between && a.count == before + 2);
  }
  {
    Entity e = fx.simple();
    Machine& m = *machine_of(e);
    do_tick(e, 0.5);
    queue(m, 3);
    do_tick(e, 0.5);
    pause(e, 0);
    const f64 time = m.time;
    const f32 age = stream_at(*m.emitters[0], "particle.age", 0).v[0], ticks = counter(m, "machine_ticks");
    const u32 counter_before = m.tick_counter;
    do_tick(e, 0.5);
    EXPECT("a paused machine's step changes only the tick counter",
           m.tick_counter == counter_before + 1 && m.time == time && stream_at(*m.emitters[0], "particle.age", 0).v[0] == age &&
               counter(m, "machine_ticks") == ticks && m.emitters[0]->count == 3);
  }
  {
    Entity e = fx.add([&](Row& row) { fx.module(row.element("emitters").id("randomness", "fixed").number("seed", 7)); });
    Machine& m = *machine_of(e);
    bool fixed = m.emitters[0]->random_state == 7;
    for (int i = 0; i < 4; ++i) do_tick(e, 0.5);
    fixed = fixed && m.runs == 1 && m.emitters[0]->random_state == 7;
    machine_play(m);
    EXPECT("\"fixed\" seed 7 repeats at build, run end and play", fixed && m.emitters[0]->random_state == 7);
    Entity p = fx.simple([](Row&, Row& em, Row&) { em.number("seed", 7); });
    Machine& q = *machine_of(p);
    std::set<u32> states = {q.emitters[0]->random_state};
    for (int run = 0; run < 3; ++run) {
      for (int i = 0; i < 4; ++i) do_tick(p, 0.5);
      states.insert(q.emitters[0]->random_state);
    }
    EXPECT("per-play draws a new state at every run", states.size() == 4);
  }
  if (!random::initialized()) {
    VORN_SKIP(kSuite, "an emitter's seed with the engine's random seeded alike", "the engine's random is not started");
  } else {
    // With the engine's random seeded alike the drawn base repeats, so the seed alone tells the
    // states apart: each seed its own, the same seed the same one.
    for (const char* mode : {"emitter", "per_play"}) {
      auto state_for = [&](f64 seed) {
        random::seed(77);
        Entity x = fx.simple([&](Row&, Row& em, Row&) { em.id("randomness", mode).number("seed", seed); });
        return machine_of(x)->emitters[0]->random_state;
      };
      const u32 three = state_for(3), four = state_for(4), again = state_for(3);
      EXPECT(fmt::format("\"{}\" randomness: seeds 3 and 4 draw apart, seed 3 again repeats", mode),
             three != four && three == again);
    }
    random::seed_from_time();
  }
  {
    // The clock a machine tick stage reads, from a time already moved on and at the next step.
    testing::Rig rig;
    testing::Code c;
    c.op(Op::copy).out(RoEmitter, "emitter.seen_dt").in(RiGlobal, "engine.dt");
    c.op(Op::copy).out(RoEmitter, "emitter.seen_age").in(RiSystem, "system.age");
    c.op(Op::copy).out(RoEmitter, "emitter.seen_life").in(RiSystem, "system.life").end();
    rig.load(c, 1);
    rig.update(0);
    Machine& m = *rig.machine;
    m.state = kActive;
    m.duration = 2;
    m.time = 0.5;
    auto seen = [&](const char* name) {
      IoRegister* r = rig.machine_register(name);
      return r && !r->values.empty() ? r->values[0].v[0] : -1.0f;
    };
    struct {
      f32 dt, age;
    } const kSteps[] = {{0.25f, 0.375f}, {0.5f, 0.625f}};
    for (const auto& step : kSteps) {
      machine_step(m, step.dt);
      EXPECT(fmt::format("a machine tick stage reads dt {}, system.age {} and system.life {}", step.dt, step.age,
                         1 - step.age),
             near(seen("emitter.seen_dt"), step.dt) && near(seen("emitter.seen_age"), step.age) &&
                 near(seen("emitter.seen_life"), 1 - step.age));
    }
  }
}

// ---- spawn and kill ----

void spawn_kill_case() {
  Effects fx;
  Entity e = fx.simple([](Row& row, Row& emitter, Row&) {
    row.number("duration", 1000);
    emitter.id("id", "sparks");
  });
  Machine& m = *machine_of(e);
  Emitter& em = *m.emitters[0];
  do_tick(e, 0.1);
  auto ids_hold = [&](std::vector<i32> want) {
    if (em.count != static_cast<i32>(want.size())) return false;
    for (i32 r = 0; r < em.count; ++r) {
      Lanes v = stream_at(em, "particle.id", r);
      auto it = em.id_map.find(want[static_cast<size_t>(r)]);
      if (!lanes_are(v, static_cast<f32>(want[static_cast<size_t>(r)]), static_cast<f32>(r), 0, 0) || it == em.id_map.end() ||
          it->second != r)
        return false;
    }
    return true;
  };
  queue(m, 3);
  const i32 stray = test::count_problem_lines("is not registered on this emitter", [&] { kill_then_spawn(m, em); });
  EXPECT("a new emitter's particles get ids 1, 2, 3", ids_hold({1, 2, 3}));
  EXPECT("a spawn over the emitter's own streams warns about none", stray == 0);
  queue(m, 2);
  kill_then_spawn(m, em);
  EXPECT("the spawn inputs read first and n in the particle init stage",
         lanes_are(stream_at(em, "particle.born", 0), 0, 3, 1, 0) && lanes_are(stream_at(em, "particle.born", 3), 3, 2, 1, 0) &&
             lanes_are(stream_at(em, "particle.born", 4), 3, 2, 1, 0));
  {
    do_tick(e, 0.1);
    queue(m, 1);
    kill_then_spawn(m, em);
    EXPECT("new rows' other streams start at 0", stream_at(em, "particle.age", 5).v[0] == 0 &&
                                                   stream_at(em, "particle.age", 0).v[0] > 0);
  }
  {
    // Every particle dead, the emitter keeps row 0 of each stream with what the last one left:
    // the next particle spawned into it starts from the defaults, age first, with its own id.
    emitter_clear(em);
    queue(m, 2);
    kill_then_spawn(m, em);
    do_tick(e, 0.1);
    for (auto& r : em.particles.registers)
      for (Lanes& v : r->values) v = Lanes{{5, 6, 7, 8}};
    queue_kills(m, {1, 2});
    kill_then_spawn(m, em);
    const bool left = em.count == 0 && lanes_are(stream_at(em, "particle.age", 0), 5, 6, 7, 8);
    queue(m, 1);
    kill_then_spawn(m, em);
    EXPECT("a particle spawned into the row the dead left starts from the defaults in every stream",
           left && em.count == 1 && lanes_are(stream_at(em, "particle.age", 0), 0, 0, 0, 0) &&
               lanes_are(stream_at(em, "particle.id", 0), 3, 0, 0, 0) &&
               lanes_are(stream_at(em, "particle.born", 0), 0, 1, 1, 0));
    do_tick(e, 0.25);
    EXPECT("its age counts from 0", em.count == 1 && near(stream_at(em, "particle.age", 0).v[0], 0.25));
  }
  emitter_clear(em);
  queue(m, 3);
  kill_then_spawn(m, em);
  stream(em, "particle.age")->values[2] = Lanes{{5, 5, 5, 5}};
  queue_kills(m, {3});
  kill_then_spawn(m, em);
  EXPECT("killing the last row moves nothing", ids_hold({1, 2}) && em.free_ids.size() == 1);
  emitter_clear(em);
  queue(m, 3);
  kill_then_spawn(m, em);
  stream(em, "particle.age")->values[2] = Lanes{{5, 5, 5, 5}};
  queue_kills(m, {1});
  kill_then_spawn(m, em);
  EXPECT("killing row 0 of three moves row 2 into it", ids_hold({3, 2}) && stream_at(em, "particle.age", 0).v[0] == 5);
  {
    // Rows past the live count keep what the dead left in their temporaries; a spawn clears
    // exactly the new rows' and leaves the live rows' alone.
    testing::Rig rig;
    testing::Code c;
    c.op(Op::copy).r(1).r(1).end();
    rig.load(c, 4);
    rig.update(5);
    Emitter& re = rig.emitter();
    re.state = kActive;
    for (i32 row = 0; row < 5; ++row)
      for (u8 n = 0; n < 2; ++n) rig.temp(row, n) = Lanes{{9, 9, 9, 9}};
    re.count = 2;
    re.pending_spawns = 3;
    kill_then_spawn(*rig.machine, re);
    bool cleared = re.count == 5 && re.register_width == 2, kept = true;
    for (i32 row = 0; row < 5; ++row)
      for (u8 n = 0; n < 2; ++n) {
        if (row < 2) kept = kept && lanes_are(rig.temp(row, n), 9, 9, 9, 9);
        else cleared = cleared && lanes_are(rig.temp(row, n), 0, 0, 0, 0);
      }
    EXPECT("a spawn clears the new rows' temporaries", cleared);
    EXPECT("a spawn leaves the live rows' temporaries", kept);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    queue_kills(m, {2, 2});
    kill_then_spawn(m, em);
    EXPECT("one id twice is killed once, the second with its line",
           ids_hold({3}) && log.has("couldn't find particle index in dense data from id 2"));
  }
  {
    emitter_clear(em);
    queue_kills(m, {1});
    kill_then_spawn(m, em);
    const bool waits = em.kill_list.size() == 1;
    em.kill_list.clear();
    EXPECT("with no particles a kill waits in the list", waits);
  }
  {
    emitter_clear(em);
    queue(m, 33);
    kill_then_spawn(m, em);
    for (i32 id = 1; id <= 32; ++id) em.kill_list.push_back(id);
    kill_then_spawn(m, em);
    queue(m, 1);
    kill_then_spawn(m, em);
    const bool fresh = em.count == 2 && stream_at(em, "particle.id", 1).v[0] == 34;
    queue_kills(m, {33});
    kill_then_spawn(m, em);
    queue(m, 1);
    kill_then_spawn(m, em);
    EXPECT("an id is reused only after 33 kills, oldest first",
           fresh && em.count == 2 && stream_at(em, "particle.id", 1).v[0] == 1);
  }
  {
    emitter_clear(em);
    pause(e, 0);
    queue(m, 2);
    kill_then_spawn(m, em);
    const bool kept_machine = em.count == 0 && em.pending_spawns == 2;
    resume(e, 0);
    pause(e, em.id);
    kill_then_spawn(m, em);
    const bool kept_emitter = em.count == 0 && em.pending_spawns == 2;
    resume(e, em.id);
    kill_then_spawn(m, em);
    EXPECT("spawns are kept while the machine or the emitter is paused", kept_machine && kept_emitter && em.count == 2);
    queue(m, 3);
    stop(e, em.id);
    const bool dropped = em.pending_spawns == 0;
    queue(m, 4);
    kill_then_spawn(m, em);
    EXPECT("a stop drops the spawns asked before it; those asked after wait for the emitter to open again",
           dropped && em.count == 2 && em.pending_spawns == 4);
  }
  {
    do_tick(e, 0.1);
    emitter_clear(em);
    set_input(m, "kill_id", 2);
    queue(m, 3);
    kill_then_spawn(m, em);
    do_tick(e, 0.1);
    set_input(m, "kill_id", 0);
    EXPECT("the particle tick stage's kill removes its particle at the step", ids_hold({1, 3}) || ids_hold({3, 1}));
  }
}

// ---- the script operations ----

void operations_case() {
  Effects fx;
  Entity e = fx.add([&](Row& row) {
    fx.module(row.element("emitters").id("id", "a"));
    fx.module(row.element("emitters").id("id", "b").id("randomness", "fixed").number("seed", 7));
  });
  Machine& m = *machine_of(e);
  Emitter &a = *m.emitters[0], &b = *m.emitters[1];
  do_tick(e, 0.25);
  burst(e, 3, 0);
  do_tick(e, 0.25);
  {
    pause(e, 0);
    const f64 t = vfx::get_time(e);
    do_tick(e, 0.25);
    const bool held = is_paused(e) && !is_playing(e) && vfx::get_time(e) == t;
    resume(e, 0);
    EXPECT("pause holds time over ticks; resume plays again", held && is_playing(e) && !is_paused(e));
  }
  {
    stop(e, 0);
    const f32 age = stream_at(a, "particle.age", 0).v[0];
    const bool stopped = !is_playing(e) && vfx::get_time(e) == 0 && get_runs(e) == 0;
    do_tick(e, 0.25);
    const bool moving = stream_at(a, "particle.age", 0).v[0] > age && vfx::get_time(e) == 0;
    play(e, 0);
    do_tick(e, 0.25);
    EXPECT("stop ends the machine, its particles keep moving; play starts a new run from 0",
           stopped && moving && is_playing(e) && near(vfx::get_time(e), 0.25));
  }
  {
    const f32 inits = counter(m, "emitter_inits", 0);
    stop(e, core::id32("a"));
    const bool stopped = a.state == kInactive;
    do_tick(e, 0.25);
    EXPECT("stopping an emitter in its window starts it again at the next step, with its init",
           stopped && a.state == kActive && counter(m, "emitter_inits", 0) == inits + 1);
  }
  {
    pause(e, core::id32("a"));
    const f32 age = stream_at(a, "particle.age", 0).v[0], ticks = counter(m, "emitter_ticks", 0);
    do_tick(e, 0.25);
    const bool paused = a.state == kPaused && counter(m, "emitter_ticks", 0) == ticks && stream_at(a, "particle.age", 0).v[0] > age &&
                        b.state == kActive;
    play(e, core::id32("a"));
    EXPECT("a paused emitter holds, its particles still ticked, until play names it", paused && a.state == kActive);
  }
  {
    restart(e, 0);
    EXPECT("restart removes every particle, time and runs 0, machine active",
           get_particle_count(e, 0) == 0 && vfx::get_time(e) == 0 && get_runs(e) == 0 && is_playing(e) && a.state == kInactive);
    // A machine stopped or paused before the restart plays again as well.
    struct {
      const char* label;
      void (*before)(Entity);
    } const kFrom[] = {{"stopped", [](Entity x) { stop(x, 0); }}, {"paused", [](Entity x) { pause(x, 0); }}};
    for (const auto& from : kFrom) {
      do_tick(e, 0.25);
      from.before(e);
      const bool held = !is_playing(e);
      restart(e, 0);
      do_tick(e, 0.25);
      EXPECT(fmt::format("restart of a {} machine plays it from 0", from.label),
             held && is_playing(e) && !is_paused(e) && near(vfx::get_time(e), 0.25) && a.state == kActive);
    }
    restart(e, 0);
  }
  {
    const u32 before = m.tick_counter;
    seek(e, 1.0);
    const bool forward = m.tick_counter == before + 60 && near(vfx::get_time(e), 1.0);
    seek(e, 0.5);
    const bool back = m.tick_counter == before + 90 && near(vfx::get_time(e), 0.5);
    seek(e, vfx::get_time(e));
    const bool same = m.tick_counter == before + 90 && near(vfx::get_time(e), 0.5);
    pause(e, 0);
    seek(e, 1.5);
    const bool held = near(vfx::get_time(e), 0.5);
    resume(e, 0);
    EXPECT("seek: 60 steps to 1 s, backwards restarts first, to the same time does nothing, a paused machine holds",
           forward && back && same && held);
  }
  {
    burst(e, 0, 0);
    burst(e, -3, 0);
    const bool none = a.pending_spawns == 0 && b.pending_spawns == 0;
    burst(e, 10, 0);
    const bool all = a.pending_spawns == 10 && b.pending_spawns == 10;
    burst(e, 5, core::id32("b"));
    burst(e, 1, core::id32("a"));
    EXPECT("burst 0 and -3 do nothing; 10 for all, 5 and 1 for one",
           none && all && a.pending_spawns == 11 && b.pending_spawns == 15);
    do_tick(e, 0.25);
    EXPECT("particle counts by selector", get_particle_count(e, 0) == 26 && get_particle_count(e, core::id32("b")) == 15 &&
                                              get_particle_count(e, core::id32("nobody")) == 0);
  }
  {
    const u32 fixed = b.random_state;
    reseed(e, core::id32("b"));
    const bool changed = fixed == 7 && b.random_state != 7;
    for (int i = 0; i < 8 && m.runs == 0; ++i) do_tick(e, 0.25);
    EXPECT("reseed changes a \"fixed\" emitter until the run's end restores it; the end counts a run",
           changed && b.random_state == 7 && m.runs > 0 && get_runs(e) == m.runs);
  }
  {
    // Restart and play replay an "emitter"-random emitter's sequence and draw a new "per_play" one;
    // reseed draws another for both.
    Entity r = fx.add([&](Row& row) {
      fx.module(row.element("emitters").id("id", "a").id("randomness", "emitter"));
      fx.module(row.element("emitters").id("id", "b"));
    }, "replay");
    Emitter &kept = *machine_of(r)->emitters[0], &fresh = *machine_of(r)->emitters[1];
    const u32 first = kept.random_state, play0 = fresh.random_state;
    do_tick(r, 0.25);
    restart(r, 0);
    const u32 play1 = fresh.random_state;
    const bool restarted = kept.random_state == first && play1 != play0;
    do_tick(r, 0.25);
    play(r, core::id32("a"));
    play(r, core::id32("b"));
    const bool played = kept.random_state == first && fresh.random_state != play1;
    const u32 play2 = fresh.random_state;
    restart(r, core::id32("b"));
    const bool one = fresh.random_state != play2;
    reseed(r, core::id32("a"));
    EXPECT("restart and play keep an \"emitter\"-random sequence and draw a new \"per_play\" one; reseed changes it",
           restarted && played && one && kept.random_state != first);
  }
  {
    // One emitter named: the other emitter and the machine's clock are left as they were.
    const ID32 ia = core::id32("a"), ib = core::id32("b");
    burst(e, 4, 0);
    do_tick(e, 0.25);
    const i32 na = get_particle_count(e, ia), nb = get_particle_count(e, ib);
    vfx::clear(e, ib);
    const bool cleared = na > 0 && nb > 0 && get_particle_count(e, ib) == 0 && get_particle_count(e, ia) == na;
    stop(e, ib);
    const bool stopped = b.state == kInactive && a.state == kActive && is_playing(e);
    const f64 t = vfx::get_time(e);
    const i32 runs = get_runs(e);
    restart(e, ia);
    EXPECT("clear, stop and restart naming one emitter leave the other and the machine's time and runs",
           cleared && stopped && get_particle_count(e, ia) == 0 && a.state == kInactive && vfx::get_time(e) == t &&
               get_runs(e) == runs && is_playing(e));
    do_tick(e, 0.25);
    pause(e, ia);
    resume(e, ib);
    const bool kept = a.state == kPaused;
    resume(e, 0);
    EXPECT("resume naming another emitter leaves a paused one; resume of the machine resumes it", kept && a.state == kActive);
  }
  {
    Entity plain = entity::create_named(fx.w, intern("plain"));
    play(plain, 0), stop(plain, 0), pause(plain, 0), resume(plain, 0), restart(plain, 0), vfx::clear(plain, 0);
    reseed(plain, 0), burst(plain, 4, 0), seek(plain, 3), set_user_value(plain, 9), vfx::destroy(plain);
    bool none = !has(plain) && !is_playing(plain) && !is_paused(plain) && vfx::get_time(plain) == 0 && get_duration(plain) == 0 &&
                get_runs(plain) == 0 && get_particle_count(plain, 0) == 0;
    none = none && !has(0) && !is_playing(0) && get_particle_count(0, 0) == 0;
    set_user_value(e, 9);
    auto user_value = [&](Entity x) {
      WorldData* data = get_data(fx.w);
      u32 h = data && data->_vfx ? vn::hash::get(data->_vfx->by_entity, static_cast<u64>(x), 0u) : 0u;
      return parray<VfxRecord>::valid(data->_vfx->records, h) ? data->_vfx->records[h].user_value : -1;
    };
    EXPECT("every operation on an entity without a vfx does nothing",
           none && user_value(plain) == -1 && user_value(e) == 9 && has(e) && get_duration(e) == 2);
  }
}

// ---- bounds and mends ----

void bounds_case() {
  Effects fx;
  auto lines = [](const test::LogCapture& log, const char* text) {
    std::string s = log.text();
    i32 n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
  };
  {
    test::LogCapture log(spdlog::level::warn);
    Entity e = fx.add([&](Row& row) {
      for (int i = 0; i < 65; ++i) row.element("emitters");
    });
    EXPECT("65 emitters build 64, with one line", machine_of(e)->emitters.size() == 64 &&
                                                      lines(log, "has 65 emitters, building the first 64") == 1);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity e = fx.add([&](Row& row) {
      Row em = row.element("emitters");
      for (int i = 0; i < 17; ++i) em.element("renderers").id("kind", "smoke");
    });
    EXPECT("17 renderers read 16, with one line", machine_of(e)->emitters.size() == 1 &&
                                                      lines(log, "has 17 renderers, building the first 16") == 1 &&
                                                      lines(log, "unknown render kind, skipping!") == 16);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity e = fx.add([&](Row& row) {
      row.number("fps", std::numeric_limits<f64>::quiet_NaN());
      row.element("emitters").number("reserve", 2147483647.0).number("start", std::numeric_limits<f64>::infinity())
          .number("duration", std::numeric_limits<f64>::quiet_NaN());
    });
    Machine& m = *machine_of(e);
    EXPECT("a reserve of 2^31 - 1 is the particle limit, with its line",
           m.emitters[0]->reserve == kMaxParticles && lines(log, "reserves 2147483647 particles, the limit is 1048576") == 1);
    EXPECT("a NaN fps, an infinite start and a NaN emitter duration take their defaults, each with its line",
           m.fps == 0 && m.emitters[0]->start == 0 && m.emitters[0]->duration == -1 &&
               lines(log, "`fps` is nan, using its default") == 1 && lines(log, "`start` is inf, using its default") == 1 &&
               lines(log, "`duration` is nan, using its default") == 1);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity zero = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 0); });
    Entity nan = fx.simple([](Row& row, Row&, Row&) { row.number("duration", std::numeric_limits<f64>::quiet_NaN()); });
    Machine& m = *machine_of(zero);
    do_tick(zero, 0.0005);
    EXPECT("a run duration of 0 or NaN is 0.001 s, with its line",
           m.duration == 0.001 && machine_of(nan)->duration == 0.001 && lines(log, "running 0.001s runs") == 2 &&
               m.runs == 0 && std::isfinite(m.time));
  }
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 1e9); });
    Machine& m = *machine_of(e);
    test::LogCapture log(spdlog::level::warn);
    const u32 before = m.tick_counter;
    seek(e, 1e9);
    EXPECT("a far seek runs 10,000 steps and warns once",
           m.tick_counter == before + 10000 && lines(log, "vorn / vfx / seek /") == 1);
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 1e9).number("prewarm", 1e9); });
    EXPECT("a far prewarm runs 10,000 steps and warns once",
           machine_of(e)->tick_counter == 10000 && lines(log, "vorn / vfx / prewarm /") == 1);
  }
  {
    Entity e = fx.simple([](Row& row, Row&, Row&) { row.number("duration", 1); });
    Machine& m = *machine_of(e);
    Emitter& em = *m.emitters[0];
    do_tick(e, 0.1);
    test::LogCapture log(spdlog::level::warn);
    burst(e, 2147483647, 0);
    kill_then_spawn(m, em);
    burst(e, 10, 0);
    kill_then_spawn(m, em);
    EXPECT("spawns past 1,048,576 live particles are dropped with one line per run, counting the dropped ones",
           em.count == kMaxParticles && em.pending_spawns == 0 && lines(log, "holds at most 1048576 particles") == 1 &&
               lines(log, "particles, dropping 2146435071 spawns") == 1);
    do_tick(e, 1.0);
    do_tick(e, 0.1);
    burst(e, 10, 0);
    kill_then_spawn(m, em);
    EXPECT("the next run warns again, of its own dropped spawns",
           m.runs == 1 && em.count == kMaxParticles && lines(log, "holds at most 1048576 particles, dropping 10 spawns") == 1);
    emitter_clear(em);
    em.registers.shrink_to_fit();
    for (auto& r : em.particles.registers) r->values.shrink_to_fit();
  }
}

// ---- teardown ----

void teardown_case() {
  {
    Effects fx;
    const u32 base = machine_count();
    for (int i = 0; i < 100; ++i) fx.simple([](Row&, Row&, Row&) {});
    const bool built = machine_count() == base + 100;
    const u64 before = get_allocator()->total_allocated();
    world::destroy(fx.w);
    process_pending_destroys();
    fx.w = 0;
    const u64 after = get_allocator()->total_allocated();
    EXPECT("a world destroyed with 100 machines frees them and leaves nothing in its allocator",
           built && machine_count() == base && last_teardown_leak_bytes() == 0 && after + 100 * sizeof(Machine) <= before);
  }
}

// ---- edits and reloads ----

// The live row of an entity's modifier.
Row live_row(Effects& fx, Entity e) {
  const ModifierView v = modifier::get_view(kModifier, e);
  return Row{v.data, v.instance, &fx.made};
}

// Sends one reload batch row through the asset system's batch and clears it.
void send_reloaded(ID32 type, ID32 asset) {
  assets::clear_reloaded();
  assets::record_reloaded(type, asset, core::id32("vfx.test"));
  on_fx_reloaded(assets::reloaded_block());
  assets::clear_reloaded();
}

void edits_case() {
  Effects fx;
  const u64 path_inputs = blocks::BlockTypeKey{kRendererPath, kInputsType}.key();
  Entity e = fx.simple([&](Row& row, Row& em, Row& m) {
    row.number("duration", 100);
    fx.inputs(m).number("speed", 2);
    Row r = em.element("renderers");
    r.id("kind", "vorn: vfx/renderer/path");
    r.object("inputs", path_inputs);
    // A second renderer without an inputs row: built with its defaults, it matches as it is.
    em.element("renderers").id("kind", "vorn: vfx/renderer/path");
  });
  Entity other = fx.add([](Row& row) { row.number("duration", 100).element("emitters"); }, "other");
  Machine& m = *machine_of(e);
  do_tick(e, 0.25);
  const i32 resets = m.resets;
  {
    live_row(fx, e).at("emitters", 0).at("modules", 0).held("inputs").number("speed", 5);
    fx.settle();
    EXPECT("a module-input edit rewrites its register without a rebuild",
           counter(m, "speed") == 5 && m.resets == resets);
  }
  {
    auto* path = m.emitters[0]->renderers.empty()
                     ? nullptr
                     : dynamic_cast<ParticleRendererPath*>(m.emitters[0]->renderers[0].get());
    live_row(fx, e).at("emitters", 0).at("renderers", 0).held("inputs").number("samples", 3);
    fx.settle();
    EXPECT("a renderer-input edit re-applies its inputs without a rebuild",
           path && path->samples == 3 && m.resets == resets && m.emitters[0]->renderers[0].get() == path);
  }
  {
    // A tick draws its particles through the emitter's renderers: the path takes their points.
    auto* path = m.emitters[0]->renderers.empty()
                     ? nullptr
                     : dynamic_cast<ParticleRendererPath*>(m.emitters[0]->renderers[0].get());
    burst(e, 4, 0);
    do_tick(e, 0.25);
    EXPECT("a tick draws the emitter's particles through its path renderer",
           path && get_particle_count(e, 0) >= 2 && path->points.count > 0);
  }
  {
    live_row(fx, e).number("fps", 30);
    live_row(fx, e).at("emitters", 0).number("start", 0.5);
    fx.settle();
    EXPECT("fps and an emitter's start apply at once without a rebuild",
           m.fps == 30 && m.emitters[0]->start == 0.5 && m.resets == resets);
  }
  {
    const f64 time = m.time;
    const u32 state = m.state;
    m.runs = 2;
    live_row(fx, e).at("emitters", 0).number("seed", 11);
    fx.settle();
    EXPECT("a seed edit rebuilds once, keeping time and play state; runs back to 0",
           m.resets == resets + 1 && m.time == time && m.state == state && m.runs == 0 &&
               m.emitters[0]->seed == 11);
  }
  {
    const i32 before = m.resets, other_before = machine_of(other)->resets;
    live_row(fx, e).number("prewarm", 0.1).number("prewarm_step", 0.05);
    fx.settle();
    EXPECT("prewarm and prewarm_step in one batch rebuild once; an unchanged entity does not",
           m.resets == before + 1 && machine_of(other)->resets == other_before && m.step == 0.05);
  }
  {
    const i32 before = m.resets;
    Row module = live_row(fx, e).at("emitters", 0).at("modules", 0);
    const blocks::BlockStruct inputs = module.held("inputs").block;
    module.asset("module", fx.module_type);
    fx.settle();
    EXPECT("a module change to the same inputs type keeps its block and rebuilds",
           m.resets == before + 1 && live_row(fx, e).at("emitters", 0).at("modules", 0).held("inputs").block == inputs &&
               blocks::valid_block(inputs));
  }
  {
    // Another module type: the element's inputs are replaced by a live row of that type's inputs.
    const ID32 other = intern("vfx.test/other.module");
    if (!blocks::has_block(other)) blocks::define(other, kModuleText, sizeof(kModuleText) - 1);
    Row module = live_row(fx, e).at("emitters", 0).at("modules", 0);
    const blocks::BlockStruct old_inputs = module.held("inputs").block;
    // What a plugin listening to the row hears of the module's inputs while the system swaps them.
    std::vector<std::pair<std::string, bool>> heard;
    const blocks::BlockStruct root = live_row(fx, e).block;
    const u32 listener = blocks::listen(root, [&](ID32, blocks::BlockStruct, blocks::BlockInstance, const char* path, u64,
                                                  ID32, bool transient) { heard.emplace_back(path ? path : "", transient); });
    module.asset("module", other);
    fx.settle();
    blocks::unlisten(root, listener);
    std::string inputs_heard;
    for (const auto& [path, transient] : heard)
      if (path == "emitters.0.modules.0.inputs") inputs_heard += transient ? " transient" : " plain";
    EXPECT("the system empties the old inputs as a transient change, then sets the new ones as a plain one (heard" +
               inputs_heard + ")",
           inputs_heard == " transient plain");
    Row now = live_row(fx, e).at("emitters", 0).at("modules", 0);
    const Row fresh = now.held("inputs");
    EXPECT("a module change to another type makes that type's inputs and frees the old ones",
           !blocks::valid_block(old_inputs) && blocks::valid_block(fresh.block) &&
               blocks::valid_instance(fresh.block, fresh.instance) &&
               blocks::get_type(fresh.block).source == other && !blocks::get_transient(now.block, now.instance));
  }
  {
    // A module type defined again without one of its inputs: the row's inputs moved onto the new
    // definition keep the dropped input as a hidden gap, which the rebuild reads as no input.
    const ID32 cut = intern("vfx.test/cut.module");
    blocks::define(cut, kModuleText, sizeof(kModuleText) - 1);
    Entity c = fx.add([&](Row& row) {
      row.number("duration", 100);
      Row module = row.element("emitters").element("modules");
      module.asset("module", cut).id("id", "m0");
      module.object("inputs", blocks::BlockTypeKey{cut, core::id32("Inputs")}.key()).number("speed", 3).number("kill_id", 2);
    }, "cut");
    Machine& cm = *machine_of(c);
    const bool read = counter(cm, "kill_id") == 2 && counter(cm, "speed") == 3;
    std::string text = kModuleText;
    const std::string line = "        { name = \"kill_id\" type = \"number\" default = 0 }\n";
    text.erase(text.find(line), line.size());
    blocks::define(cut, text.c_str(), text.size());
    const blocks::BlockStruct inputs = live_row(fx, c).at("emitters", 0).at("modules", 0).held("inputs").block;
    blocks::move_to_current_layout(inputs);
    reset_entity(c);
    EXPECT(fmt::format("an input dropped from its module type is not read after a rebuild (kill_id {}), the others are",
                       counter(cm, "kill_id")),
           read && blocks::get_field_index(inputs, core::id32("kill_id")) < 0 && counter(cm, "kill_id") != 2 &&
               counter(cm, "speed") == 3);
    blocks::define(cut, kModuleText, sizeof(kModuleText) - 1);
  }
  {
    const i32 before = m.resets, other_before = machine_of(other)->resets;
    send_reloaded(core::id32("vorn: type/shader.asset"), kTestsLibrary);
    const bool once = m.resets == before + 1 && machine_of(other)->resets == other_before;
    send_reloaded(core::id32("vorn: type/image.asset"), kTestsLibrary);
    send_reloaded(core::id32("vorn: type/shader.asset"), core::id32("vfx.test/no library"));
    EXPECT("a library reload rebuilds each machine using it once and nothing else",
           once && m.resets == before + 1 && m.emitters.size() == 1 && m.emitters[0]->modules.size() == 1 &&
               m.emitters[0]->modules[0]->fx_library == kTestsLibrary);
  }
  {
    // The effect destroyed while its modifier row stays: an edit of any kind finds no machine,
    // makes none and leaves the other entity's alone.
    struct {
      const char* label;
      void (*edit)(Effects&, Entity);
    } const kEdits[] = {
        {"a module input", [](Effects& f, Entity x) { live_row(f, x).at("emitters", 0).at("modules", 0).held("inputs").number("speed", 6); }},
        {"a renderer input", [](Effects& f, Entity x) { live_row(f, x).at("emitters", 0).at("renderers", 0).held("inputs").number("samples", 4); }},
        {"the fps", [](Effects& f, Entity x) { live_row(f, x).number("fps", 20); }},
        {"an emitter's start", [](Effects& f, Entity x) { live_row(f, x).at("emitters", 0).number("start", 0.25); }},
    };
    vfx::destroy(e);
    const i32 other_before = machine_of(other)->resets;
    for (const auto& edit : kEdits) {
      edit.edit(fx, e);
      fx.settle();
      EXPECT(fmt::format("an edit of {} on a destroyed vfx leaves it destroyed", edit.label),
             !has(e) && !machine_of(e) && machine_of(other)->resets == other_before);
    }
  }
}

void run_case(void (*fn)()) {
  if (!render::zede_library(kTestsLibrary)) {
    VORN_SKIP(kSuite, "vfx", "no renderer with the engine's tests.fx library (needs a started project)");
    return;
  }
  fn();
}

void register_vfx_tests() {
  vorn::test::register_test("vfx", "advance", [] { run_case(advance_case); });
  vorn::test::register_test("vfx", "build", [] { run_case(build_case); });
  vorn::test::register_test("vfx", "step", [] { run_case(step_case); });
  vorn::test::register_test("vfx", "spawn and kill", [] { run_case(spawn_kill_case); });
  vorn::test::register_test("vfx", "operations", [] { run_case(operations_case); });
  vorn::test::register_test("vfx", "bounds", [] { run_case(bounds_case); });
  vorn::test::register_test("vfx", "teardown", [] { run_case(teardown_case); });
  vorn::test::register_test("vfx", "edits and reloads", [] { run_case(edits_case); });
}

}  // namespace

VORN_TEST_REGISTRAR(register_vfx_tests);

}}  // namespace VORN_UNIT
