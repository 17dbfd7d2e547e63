// The values modifier from scripts: 10,000 Values.set_number + Values.get_number pairs from a
// Wren loop through "vorn: system/values.modifier" (entity check, key hash and registration,
// the typed store), beside Lua 5.4 calling the same store through two C functions in the same
// run (built when CMake finds Lua).
// Target: 10,000 pairs from Wren in under 10 ms on one core.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.lua.h"
#include "bench/bench.wren.h"
#include "bench/bench.world.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.values.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kPairsPerRun = 10000;

// A world with one entity carrying values, and a VM holding the values module and the loop.
struct ValuesScript {
  world::Universe* universe = nullptr;
  world::World w = 0;
  world::Entity e = 0;
  bench::WrenLoop* wren = nullptr;
  bool ok = false;
  ValuesScript() {
    bench::start_world_modules();
    universe = world::universe() ? world::universe() : world::init();
    w = world::create(strings::add("bench.script.values"));
    e = world::entity::create(w);
    world::values::create(e);
    WrenVM* vm = bench::new_engine_vm();
    const bool modules = bench::interpret_module(vm, world::values::kModifierName, "modules/vorn/assets/system/values.modifier.wren");
    wren = new bench::WrenLoop(vm, modules, "bench_script_values",
                               "import \"vorn: system/values.modifier\" for Values\n"
                               "class Loop {\n"
                               "  static run(entity, n) {\n"
                               "    var sum = 0\n"
                               "    for (i in 1..n) {\n"
                               "      Values.set_number(entity, \"hp\", i)\n"
                               "      sum = sum + Values.get_number(entity, \"hp\", 0)\n"
                               "    }\n"
                               "    return sum\n"
                               "  }\n"
                               "}\n",
                               "run(_,_)");
    ok = world::values::values_has(e) && wren->ok;
  }
  // The sum the loop read back, or -1 after a script error.
  double pairs(int n) { return wren->run((double)core::tag(e, core::Tag::entity), (double)n); }
};

ValuesScript& values_script() {
  static ValuesScript s;
  return s;
}

constexpr double kExpectedSum = (double)kPairsPerRun * (kPairsPerRun + 1) / 2;

void BM_ScriptValuesNumberWren(benchmark::State& state) {
  ValuesScript& s = values_script();
  if (!s.ok) return state.SkipWithError("the values module did not load");
  for (auto _ : state) {
    if (s.pairs(kPairsPerRun) != kExpectedSum) return state.SkipWithError("the loop read back other numbers");
  }
  state.SetItemsProcessed(state.iterations() * kPairsPerRun);
}
BENCHMARK(BM_ScriptValuesNumberWren)->Unit(benchmark::kMillisecond);

#if VORN_BENCH_LUA
// The Lua peer: the same untag, liveness check, key hash (and registration for the setter) and
// typed store the bindings make.
world::Entity lua_entity(lua_State* L) {
  u64 tagged = (u64)luaL_checkinteger(L, 1);
  world::Entity e = core::check_tag(tagged, core::Tag::entity) ? (world::Entity)tagged : 0;
  return e && world::entity::valid(e) ? e : 0;
}

int lua_set_number(lua_State* L) {
  world::Entity e = lua_entity(L);
  size_t length = 0;
  const char* key = luaL_checklstring(L, 2, &length);
  double value = luaL_checknumber(L, 3);
  if (!e) return luaL_error(L, "invalid entity");
  const ID32 id = core::hash_32(key, (u64)length);
  strings::add_key(id, key, (u32)length);
  world::values::set_number(e, id, value);
  return 0;
}

int lua_get_number(lua_State* L) {
  world::Entity e = lua_entity(L);
  size_t length = 0;
  const char* key = luaL_checklstring(L, 2, &length);
  double def = luaL_checknumber(L, 3);
  if (!e) return luaL_error(L, "invalid entity");
  lua_pushnumber(L, world::values::get_number(e, core::hash_32(key, (u64)length), def));
  return 1;
}

void BM_ScriptValuesNumberLua(benchmark::State& state) {
  ValuesScript& s = values_script();
  bench::LuaLoop lua({{"set_number", lua_set_number}, {"get_number", lua_get_number}},
      "function run(entity, n)\n"
      "  local sum = 0\n"
      "  for i = 1, n do\n"
      "    set_number(entity, \"hp\", i)\n"
      "    sum = sum + get_number(entity, \"hp\", 0)\n"
      "  end\n"
      "  return sum\n"
      "end\n");
  if (!lua.ok) return state.SkipWithError("the Lua loop did not load");
  for (auto _ : state) {
    if (lua.run((lua_Integer)core::tag(s.e, core::Tag::entity), kPairsPerRun) != kExpectedSum)
      return state.SkipWithError("the Lua loop read back other numbers");
  }
  state.SetItemsProcessed(state.iterations() * kPairsPerRun);
}
BENCHMARK(BM_ScriptValuesNumberLua)->Unit(benchmark::kMillisecond);
#endif

}}  // namespace VORN_UNIT
