// World bindings from scripts: Entity.valid(_) called from a Wren loop through "vorn: world"
// (the tagged handle read and the pool check), beside Lua 5.4 calling the same pool check
// through a C function in the same run (built when CMake finds Lua).
// Target: 100,000 calls from Wren in under 20 ms on one core.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.lua.h"
#include "bench/bench.wren.h"
#include "bench/bench.world.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kCallsPerRun = 100000;

// A world with one entity, and a VM holding the world modules and a loop of Entity.valid calls.
struct WorldScript {
  world::Universe* universe = nullptr;
  world::World w = 0;
  world::Entity e = 0;
  bench::WrenLoop* wren = nullptr;
  bool ok = false;
  WorldScript() {
    bench::start_world_modules();
    universe = world::universe() ? world::universe() : world::init();
    w = world::create(strings::add("bench.script.world"));
    e = world::entity::create(w);
    bool modules = false;
    WrenVM* vm = bench::new_world_script_vm(&modules);
    wren = new bench::WrenLoop(vm, modules, "bench_script_world",
                               "import \"vorn: world\" for Entity\n"
                               "class Loop {\n"
                               "  static run(entity, n) {\n"
                               "    var live = 0\n"
                               "    for (i in 1..n) if (Entity.valid(entity)) live = live + 1\n"
                               "    return live\n"
                               "  }\n"
                               "}\n",
                               "run(_,_)");
    ok = wren->ok;
  }
  // The number of calls that found the entity live, or -1 after a script error.
  double calls(int n) { return wren->run((double)core::tag(e, core::Tag::entity), (double)n); }
};

WorldScript& world_script() {
  static WorldScript s;
  return s;
}

void BM_ScriptWorldEntityValidWren(benchmark::State& state) {
  WorldScript& s = world_script();
  if (!s.ok) return state.SkipWithError("the world modules did not load");
  for (auto _ : state) {
    if (s.calls(kCallsPerRun) != kCallsPerRun) return state.SkipWithError("the loop saw a dead entity");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}
BENCHMARK(BM_ScriptWorldEntityValidWren)->Unit(benchmark::kMillisecond);

#if VORN_BENCH_LUA
// The Lua peer: the same untag and pool check the binding makes.
int lua_entity_valid(lua_State* L) {
  u64 tagged = (u64)luaL_checkinteger(L, 1);
  world::Entity e = core::check_tag(tagged, core::Tag::entity) ? (world::Entity)tagged : 0;
  lua_pushboolean(L, e && world::entity::valid(e));
  return 1;
}

void BM_ScriptWorldEntityValidLua(benchmark::State& state) {
  WorldScript& s = world_script();
  bench::LuaLoop lua({{"entity_valid", lua_entity_valid}},
      "function run(entity, n)\n"
      "  local live = 0\n"
      "  for i = 1, n do if entity_valid(entity) then live = live + 1 end end\n"
      "  return live\n"
      "end\n");
  if (!lua.ok) return state.SkipWithError("the Lua loop did not load");
  for (auto _ : state) {
    if (lua.run((lua_Integer)core::tag(s.e, core::Tag::entity), kCallsPerRun) != kCallsPerRun)
      return state.SkipWithError("the Lua loop saw a dead entity");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}
BENCHMARK(BM_ScriptWorldEntityValidLua)->Unit(benchmark::kMillisecond);
#endif

}}  // namespace VORN_UNIT
