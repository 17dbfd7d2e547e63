// Transform bindings from scripts: 10,000 Transform.set_pos(_,_,_,_) calls from a Wren loop
// through "vorn: system/transform.modifier" and one Transform.sync_world(_), beside the same
// writes and sync through vorn::world::transform in C++ and beside Lua 5.4 calling C functions
// that do them (built when CMake finds Lua), all on the same 10,000 root transforms.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench.wren.h"
#include "bench/bench.world.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

#if VORN_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace { namespace VORN_UNIT {

using namespace vorn;

namespace tf = world::transform;

constexpr int kWrites = 10000;

// A world of 10,000 root transforms, and a VM holding the transform module, the entities as a
// list and a loop that moves each of them once then syncs the world.
struct TransformScript {
  world::World w = 0;
  std::vector<world::Entity> entities;
  bench::WrenLoop* wren = nullptr;
  bool ok = false;
  TransformScript() {
    bench::start_world_modules();
    if (!world::universe()) world::init();
    tf::define_change_block();
    w = world::create(strings::add("bench.script.transform"));
    for (int i = 0; i < kWrites; ++i) {
      world::Entity e = world::entity::create(w);
      tf::make_with(e, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
      entities.push_back(e);
    }
    world::resolve_all(*world::get_data(w));
    end_frame();
    WrenVM* vm = bench::new_engine_vm();
    const bool modules =
        bench::interpret_module(vm, "vorn: system/transform.modifier", "modules/vorn/assets/system/transform.modifier.wren");
    wren = new bench::WrenLoop(vm, modules, "bench_script_transform",
                               "import \"vorn: system/transform.modifier\" for Transform\n"
                               "class Loop {\n"
                               "  static entities=(v) { __entities = v }\n"
                               "  static run(world, step) {\n"
                               "    var i = 0\n"
                               "    for (e in __entities) {\n"
                               "      Transform.set_pos(e, step, i, 0)\n"
                               "      i = i + 1\n"
                               "    }\n"
                               "    Transform.sync_world(world)\n"
                               "    return i\n"
                               "  }\n"
                               "}\n",
                               "run(_,_)");
    if (!wren->ok) return;
    WrenHandle* set_entities = wrenMakeCallHandle(vm, "entities=(_)");
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, wren->loop);
    wrenSetSlotNewList(vm, 1);
    for (world::Entity e : entities) {
      wrenSetSlotDouble(vm, 2, (double)core::tag(e, core::Tag::entity));
      wrenInsertInList(vm, 1, -1, 2);
    }
    ok = wrenCall(vm, set_entities) == WREN_RESULT_SUCCESS;
    wrenReleaseHandle(vm, set_entities);
  }
  // What follows a sync in a frame: ticks, the wire and the blocks' frame end.
  void end_frame() {
    tf::sync_world(w);
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
  }
  // The number of writes the loop made, or -1 after a script error.
  double frame(double step) { return wren->run((double)core::tag(w, core::Tag::world), step); }
  // The entity's local position as the last write left it.
  bool moved(double step) const {
    glm::vec3 p = tf::get_pos(entities.back());
    return p.x == (f32)step && p.y == (f32)(kWrites - 1) && tf::pending_count(w) == 0;
  }
};

TransformScript& transform_script() {
  static TransformScript s;
  return s;
}

// Times the writes and the sync only; the rest of the frame runs outside the timing.
template <typename Frame>
void run_frames(benchmark::State& state, TransformScript& s, Frame&& frame) {
  double step = 0.0;
  for (auto _ : state) {
    step += 1.0;
    if (!frame(step)) return state.SkipWithError("the writes did not land");
    state.PauseTiming();
    bool landed = s.moved(step);
    s.end_frame();
    state.ResumeTiming();
    if (!landed) return state.SkipWithError("the last entity did not move");
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_ScriptTransformSetPosWren(benchmark::State& state) {
  TransformScript& s = transform_script();
  if (!s.ok) return state.SkipWithError("the transform module did not load");
  run_frames(state, s, [&](double step) { return s.frame(step) == kWrites; });
}
BENCHMARK(BM_ScriptTransformSetPosWren)->Unit(benchmark::kMillisecond);

// Reference: the same writes and sync from C++.
void BM_ScriptTransformSetPosCpp(benchmark::State& state) {
  TransformScript& s = transform_script();
  run_frames(state, s, [&](double step) {
    for (int i = 0; i < kWrites; ++i) tf::set_pos(s.entities[(size_t)i], glm::vec3((f32)step, (f32)i, 0.0f));
    tf::sync_world(s.w);
    return true;
  });
}
BENCHMARK(BM_ScriptTransformSetPosCpp)->Unit(benchmark::kMillisecond);

#if VORN_BENCH_LUA
// The Lua peers: the same untag, checks and write the binding makes, and the world sync.
int lua_set_pos(lua_State* L) {
  u64 tagged = (u64)luaL_checkinteger(L, 1);
  world::Entity e = core::check_tag(tagged, core::Tag::entity) ? (world::Entity)tagged : 0;
  if (!e || !world::entity::valid(e) || !tf::has(e)) return luaL_error(L, "this entity has no transform attached!");
  tf::set_pos(e, glm::vec3((f32)luaL_checknumber(L, 2), (f32)luaL_checknumber(L, 3), (f32)luaL_checknumber(L, 4)));
  return 0;
}

int lua_sync_world(lua_State* L) {
  u64 tagged = (u64)luaL_checkinteger(L, 1);
  if (!core::check_tag(tagged, core::Tag::world)) return luaL_error(L, "invalid world");
  tf::sync_world((world::World)tagged);
  return 0;
}

void BM_ScriptTransformSetPosLua(benchmark::State& state) {
  TransformScript& s = transform_script();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "set_pos", lua_set_pos);
  lua_register(L, "sync_world", lua_sync_world);
  const char* source =
      "function run(entities, world, step)\n"
      "  for i = 1, #entities do set_pos(entities[i], step, i - 1, 0) end\n"
      "  sync_world(world)\n"
      "  return #entities\n"
      "end\n";
  if (luaL_dostring(L, source) != LUA_OK) {
    lua_close(L);
    return state.SkipWithError("the Lua loop did not load");
  }
  lua_createtable(L, kWrites, 0);
  for (int i = 0; i < kWrites; ++i) {
    lua_pushinteger(L, (lua_Integer)core::tag(s.entities[(size_t)i], core::Tag::entity));
    lua_rawseti(L, -2, i + 1);
  }
  int entities = luaL_ref(L, LUA_REGISTRYINDEX);
  run_frames(state, s, [&](double step) {
    lua_getglobal(L, "run");
    lua_rawgeti(L, LUA_REGISTRYINDEX, entities);
    lua_pushinteger(L, (lua_Integer)core::tag(s.w, core::Tag::world));
    lua_pushnumber(L, step);
    bool ran = lua_pcall(L, 3, 1, 0) == LUA_OK;
    double writes = ran ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    return writes == kWrites;
  });
  lua_close(L);
}
BENCHMARK(BM_ScriptTransformSetPosLua)->Unit(benchmark::kMillisecond);
#endif

}}  // namespace VORN_UNIT
