// Blocks from scripts: a number field written and read back from Wren through "vorn: blocks"
// (one Block.field_set + Block.field_get pair per item), beside Lua 5.4 calling the same store
// functions through a C function pair in the same run (built when CMake finds Lua), and the
// host VM's id text cache, whose hits must not allocate. Then one tick of 10,000 tweens by
// BlockAnim.tick from Wren, beside vorn::blocks::anim::tick called from C++ and from a Lua
// C function on the same pool.
// Targets: at least 1M pairs/s from Wren on one core; the Wren tick within 1.2x of C++.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/bench.wren.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"

#if VORN_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace bs = vorn::blocks;

constexpr int kPairsPerCall = 1000;

void ignore_quit(int) {}

// The store with one row of a number field, and the host VM holding "vorn: blocks" and a
// loop that runs n set + get pairs on that row.
struct Store {
  bs::BlockStruct block = 0;
  bs::BlockInstance row = 0;
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  Store() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!core::alloc()) core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    frame::init_ticks();
    if (!random::initialized()) random::init();
    if (!bs::initialized()) bs::init();
    static const char kType[] = "block = { fields = [ { name = \"value\" type = \"number\" } ] }";
    ID32 type = strings::add("bench: script.number.block");
    bs::define(type, kType, sizeof(kType) - 1);
    block = bs::create(type);
    row = bs::add(block);
    script::set_quit_fn(ignore_quit);
    if (!script::vm()) script::init("");
    vm = script::vm();
    std::string module = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    std::string loop_source = "import \"vorn: blocks\" for Block\n"
                              "class Loop {\n"
                              "  static run(block, row, n) {\n"
                              "    var sum = 0\n"
                              "    for (i in 1..n) {\n"
                              "      Block.field_set(block, row, 0, i)\n"
                              "      sum = sum + Block.field_get(block, row, 0)\n"
                              "    }\n"
                              "    return sum\n"
                              "  }\n"
                              "}\n";
    ok = bench::interpret_once(vm, "vorn: blocks", module) &&
         wrenInterpret(vm, "bench_script_blocks", loop_source.c_str()) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_script_blocks", "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run(_,_,_)");
  }
  ~Store() {
    if (run) wrenReleaseHandle(vm, run);
    if (loop) wrenReleaseHandle(vm, loop);
    bs::destroy(block);
  }
  // The sum the loop answers (1 + 2 + ... + n), or -1 after a script error.
  double pairs(int n) {
    wrenEnsureSlots(vm, 4);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, (double)(u32)block);
    wrenSetSlotDouble(vm, 2, (double)row);
    wrenSetSlotDouble(vm, 3, (double)n);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_ScriptBlocksFieldSetGetWren(benchmark::State& state) {
  Store& s = store();
  if (!s.ok) return state.SkipWithError("the \"vorn: blocks\" module did not load");
  const double expect = (double)kPairsPerCall * (kPairsPerCall + 1) / 2;
  for (auto _ : state) {
    if (s.pairs(kPairsPerCall) != expect) return state.SkipWithError("the loop read back other values");
  }
  state.SetItemsProcessed(state.iterations() * kPairsPerCall);
}
BENCHMARK(BM_ScriptBlocksFieldSetGetWren);

#if VORN_BENCH_LUA
// The Lua peer: the same two store calls the Wren binding makes for a number field.
int lua_field_set(lua_State* L) {
  bs::BlockFieldValue v;
  v.type = bs::BlockFieldType::number;
  v.as.float64 = luaL_checknumber(L, 4);
  bs::field_set_value((u32)luaL_checkinteger(L, 1), (u32)luaL_checkinteger(L, 2), (i32)luaL_checkinteger(L, 3), 0, v);
  return 0;
}

int lua_field_get(lua_State* L) {
  bs::BlockFieldValue v =
      bs::field_value_at((u32)luaL_checkinteger(L, 1), (u32)luaL_checkinteger(L, 2), (i32)luaL_checkinteger(L, 3), 0);
  lua_pushnumber(L, v.as.float64);
  return 1;
}

void BM_ScriptBlocksFieldSetGetLua(benchmark::State& state) {
  Store& s = store();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "field_set", lua_field_set);
  lua_register(L, "field_get", lua_field_get);
  const char* source =
      "function run(block, row, n)\n"
      "  local sum = 0\n"
      "  for i = 1, n do\n"
      "    field_set(block, row, 0, i)\n"
      "    sum = sum + field_get(block, row, 0)\n"
      "  end\n"
      "  return sum\n"
      "end\n";
  if (luaL_dostring(L, source) != LUA_OK) {
    lua_close(L);
    return state.SkipWithError("the Lua loop did not load");
  }
  const double expect = (double)kPairsPerCall * (kPairsPerCall + 1) / 2;
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, (u32)s.block);
    lua_pushinteger(L, s.row);
    lua_pushinteger(L, kPairsPerCall);
    bool ran = lua_pcall(L, 3, 1, 0) == LUA_OK;
    double sum = ran ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    if (sum != expect) {
      lua_close(L);
      return state.SkipWithError("the Lua loop read back other values");
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kPairsPerCall);
}
BENCHMARK(BM_ScriptBlocksFieldSetGetLua);
#endif

// An id's text through the host VM's cache after its first look-up: the counter is the VM's
// bytes allocated per hit (target 0).
void BM_ScriptBlocksId32CacheHit(benchmark::State& state) {
  Store& s = store();
  ID32 id = strings::add("bench: a cached id text");
  wrenEnsureSlots(s.vm, 4);
  script::blocks::id32_to_wren(s.vm, 1, 2, id);
  u64 before = wrenGetBytesAllocated(s.vm);
  for (auto _ : state) {
    script::blocks::id32_to_wren(s.vm, 1, 2, id);
    benchmark::DoNotOptimize(wrenGetSlotType(s.vm, 1));
  }
  u64 after = wrenGetBytesAllocated(s.vm);
  state.counters["vm_bytes_per_hit"] = after >= before ? (double)(after - before) / (double)state.iterations() : -1.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptBlocksId32CacheHit);

// --- tweens ------------------------------------------------------------------------------------

constexpr int kTweens = 10000;
constexpr double kTweenStep = 1.0 / 60.0;

// 10,000 linear tweens (as BlockAnim.add makes them) on rows of a number field, long enough
// that none ends during the run, and a loop in the host VM that ticks the pool once.
struct Tweens {
  bs::BlockStruct target = 0;
  bs::BlockAnims pool{0};
  WrenHandle* loop = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  explicit Tweens(Store& s) {
    static const char kType[] = "block = { fields = [ { name = \"value\" type = \"number\" default = 0 } ] }";
    ID32 type = strings::add("bench: script.tween.block");
    bs::define(type, kType, sizeof(kType) - 1);
    target = bs::create(type);
    pool = bs::anim::create();
    bs::BlockFieldValue to;
    to.type = bs::BlockFieldType::number;
    to.as.float64 = 1.0;
    for (int i = 0; i < kTweens; ++i) bs::anim::add(pool, target, bs::add(target), "value", bs::anim::FROM_CURRENT, to, 1e9, core::id32("linear"));
    const char* loop_source = "import \"vorn: blocks\" for BlockAnim\n"
                              "class AnimLoop {\n"
                              "  static run(pool, dt) {\n"
                              "    BlockAnim.tick(pool, dt)\n"
                              "    return BlockAnim.count(pool)\n"
                              "  }\n"
                              "}\n";
    ok = s.ok && bs::anim::count(pool) == kTweens && wrenInterpret(s.vm, "bench_script_blocks_anim", loop_source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(s.vm, 1);
    wrenGetVariable(s.vm, "bench_script_blocks_anim", "AnimLoop", 0);
    loop = wrenGetSlotHandle(s.vm, 0);
    run = wrenMakeCallHandle(s.vm, "run(_,_)");
  }
  // The tweens still running after one tick from Wren, or -1 after a script error.
  double tick(WrenVM* vm) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, (double)pool.id);
    wrenSetSlotDouble(vm, 2, kTweenStep);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

Tweens& tweens() {
  static Tweens t(store());
  return t;
}

void BM_ScriptBlockAnimTickWren(benchmark::State& state) {
  Store& s = store();
  Tweens& t = tweens();
  if (!t.ok) return state.SkipWithError("the tweens or the loop did not load");
  for (auto _ : state) {
    if (t.tick(s.vm) != kTweens) return state.SkipWithError("the pool lost tweens");
  }
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_ScriptBlockAnimTickWren)->Unit(benchmark::kMicrosecond);

// Reference: the same tick from C++.
void BM_ScriptBlockAnimTickCpp(benchmark::State& state) {
  Tweens& t = tweens();
  if (!t.ok) return state.SkipWithError("the tweens did not load");
  for (auto _ : state) {
    bs::anim::tick(t.pool, kTweenStep);
    if (bs::anim::count(t.pool) != kTweens) return state.SkipWithError("the pool lost tweens");
  }
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_ScriptBlockAnimTickCpp)->Unit(benchmark::kMicrosecond);

#if VORN_BENCH_LUA
// The Lua peer: the binding's pool check and tick, then the count.
int lua_anim_tick(lua_State* L) {
  bs::BlockAnims p{(u32)luaL_checkinteger(L, 1)};
  if (p.id && bs::anim::valid(p)) bs::anim::tick(p, luaL_checknumber(L, 2));
  lua_pushinteger(L, p.id && bs::anim::valid(p) ? bs::anim::count(p) : 0);
  return 1;
}

void BM_ScriptBlockAnimTickLua(benchmark::State& state) {
  Tweens& t = tweens();
  if (!t.ok) return state.SkipWithError("the tweens did not load");
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "anim_tick", lua_anim_tick);
  if (luaL_dostring(L, "function run(pool, dt) return anim_tick(pool, dt) end\n") != LUA_OK) {
    lua_close(L);
    return state.SkipWithError("the Lua loop did not load");
  }
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, t.pool.id);
    lua_pushnumber(L, kTweenStep);
    bool ran = lua_pcall(L, 2, 1, 0) == LUA_OK;
    double left = ran ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    if (left != kTweens) {
      lua_close(L);
      return state.SkipWithError("the pool lost tweens");
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_ScriptBlockAnimTickLua)->Unit(benchmark::kMicrosecond);
#endif

}}  // namespace VORN_UNIT
