// Drawing and 2D shape tests from scripts: one frame of 10,000 `Draw.rect_` calls from Wren on
// the recording device, beside the same rects drawn from C++ (the draw module's own cost) and
// beside Lua 5.4 calling a C function that reads the same 31 style numbers and draws the rect
// (built when CMake finds Lua); and 10,000 SAT2D overlap tests of two polygons from Wren beside
// the same tests called on vorn::sat2d from C++.
// Target: the binding cost of the 10,000 rects (Wren minus C++) under 4 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/shapes/vorn.sat2d.h"
#include "core/runtime/shapes/vorn.shape2d.h"

#if VORN_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace { namespace VORN_UNIT {

using namespace vorn;
constexpr int kCalls = 10000;

// The draw fixture, the shape store and a VM holding "vorn: blocks", "vorn: draw", "vorn:
// shape2D" and "vorn: sat2D" with a class whose methods run one frame.
struct Frame {
  test::blocks_fixture::Scope blocks;
  draw::test::DrawFixture fx;
  bool own_shapes = !shape2d::initialized();
  std::optional<script::bindings_testing::ModuleVM> vm;
  WrenHandle* loop = nullptr;
  WrenHandle* rects = nullptr;
  WrenHandle* tests = nullptr;
  u32 a = 0, b = 0;
  bool ok = false;
  Frame() {
    if (own_shapes) shape2d::init();
    const glm::vec2 pts[6] = {{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}};
    a = shape2d::create_poly({0, 0}, 0, {1, 1}, pts, 6);
    b = shape2d::create_poly({1.5f, 0.5f}, 30, {1, 1}, pts, 6);
    vm.emplace(std::initializer_list<const char*>{"vorn: blocks", "vorn: draw", "vorn: shape2D", "vorn: sat2D"}, "");
    const std::string source = "import \"vorn: draw\" for Draw, LineStyle\nimport \"vorn: sat2D\" for SAT2D\n"
                               "class Loop {\n"
                               "  static rects(c) {\n"
                               "    var s = LineStyle.new().list\n"
                               "    for (i in 0..." + std::to_string(kCalls) + ") Draw.rect_(c, i, 0, 0, 10, 5, 0, s)\n"
                               "    return 1\n"
                               "  }\n"
                               "  static tests(a, b) {\n"
                               "    var n = 0\n"
                               "    for (i in 0..." + std::to_string(kCalls) + ") {\n"
                               "      if (SAT2D.collide_shape(a, b)[2] > 0) n = n + 1\n"
                               "    }\n"
                               "    return n\n"
                               "  }\n"
                               "}\n";
    if (!vm->ok || !vm->interpret("bench_draw", source)) return;
    wrenEnsureSlots(vm->vm, 3);
    wrenGetVariable(vm->vm, "bench_draw", "Loop", 0);
    loop = wrenGetSlotHandle(vm->vm, 0);
    rects = wrenMakeCallHandle(vm->vm, "rects(_)");
    tests = wrenMakeCallHandle(vm->vm, "tests(_,_)");
    ok = a && b;
  }
  ~Frame() {
    for (WrenHandle* h : {tests, rects, loop})
      if (h) wrenReleaseHandle(vm->vm, h);
    vm.reset();
    shape2d::destroy(a);
    shape2d::destroy(b);
    if (own_shapes) shape2d::shutdown();
  }
  // Calls Loop.<method> on two numbers; the number it returns, -1 on failure.
  double call(WrenHandle* method, double x, double y) {
    WrenVM* v = vm->vm;
    wrenEnsureSlots(v, 3);
    wrenSetSlotHandle(v, 0, loop);
    wrenSetSlotDouble(v, 1, x);
    wrenSetSlotDouble(v, 2, y);
    return wrenCall(v, method) == WREN_RESULT_SUCCESS ? wrenGetSlotDouble(v, 0) : -1;
  }
};

void BM_ScriptDrawRectWren(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("the draw fixture or its script did not come up");
  const double ctx = (double)core::tag(f.fx.ctx, core::Tag::context);
  for (auto _ : state) {
    f.fx.clear();
    if (f.call(f.rects, ctx, 0) != 1) return state.SkipWithError("the rect loop failed");
  }
  if (f.fx.solid_verts() == 0) return state.SkipWithError("nothing was drawn");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptDrawRectWren)->Unit(benchmark::kMillisecond);

void BM_ScriptDrawRectCpp(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("the draw fixture did not come up");
  const draw::PathStyle style;
  for (auto _ : state) {
    f.fx.clear();
    for (int i = 0; i < kCalls; ++i) draw::rect(f.fx.ctx, (f32)i, 0, 0, 10, 5, 0, style, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptDrawRectCpp)->Unit(benchmark::kMillisecond);

#if VORN_BENCH_LUA
draw::Context g_lua_ctx = 0;

// rect(x, y, z, w, h, angle, style): the 31 style numbers read from the table, as the binding
// reads them, then the rect.
int lua_rect(lua_State* L) {
  f32 v[31];
  luaL_checktype(L, 7, LUA_TTABLE);
  for (int i = 0; i < 31; ++i) {
    lua_rawgeti(L, 7, i + 1);
    v[i] = (f32)luaL_checknumber(L, -1);
    lua_pop(L, 1);
  }
  draw::PathStyle s;
  s.color = {v[0], v[1], v[2], v[3]};
  s.thickness = v[4], s.feather = v[5], s.cap = (i32)v[6], s.join = (i32)v[7], s.miter_limit = v[8];
  s.dash_size = v[9], s.dash_spacing = v[10], s.dash_offset = v[11], s.dash_reset = v[12] != 0;
  s.dash_modifier = v[13], s.dash_space = (i32)v[14], s.dash_snap = (i32)v[15], s.dash_type = (i32)v[16];
  s.normal = {v[17], v[18], v[19]}, s.twist = v[20], s.thickness_space = (i32)v[21], s.texture = (u32)v[22];
  s.tile_world_size = v[23], s.tile_v = v[24], s.texture_offset = v[25], s.texture_rotated = v[26] != 0;
  s.tile_count = v[27], s.texture_phase = v[28], s.texture_debug_solid = v[29] != 0, s.style_flag10 = v[30] != 0;
  draw::rect(g_lua_ctx, (f32)luaL_checknumber(L, 1), (f32)luaL_checknumber(L, 2), (f32)luaL_checknumber(L, 3),
             (f32)luaL_checknumber(L, 4), (f32)luaL_checknumber(L, 5), (f32)luaL_checknumber(L, 6), s, nullptr, nullptr);
  return 0;
}

void BM_ScriptDrawRectLua(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("the draw fixture did not come up");
  g_lua_ctx = f.fx.ctx;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "rect", lua_rect);
  const std::string source = "local s = {1, 1, 1, 1, 1, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}\n"
                             "function frame()\n"
                             "  for i = 0, " + std::to_string(kCalls - 1) + " do rect(i, 0, 0, 10, 5, 0, s) end\n"
                             "  return 1\n"
                             "end\n";
  if (luaL_dostring(L, source.c_str()) != LUA_OK) {
    lua_close(L);
    return state.SkipWithError("the Lua loop did not load");
  }
  for (auto _ : state) {
    f.fx.clear();
    lua_getglobal(L, "frame");
    const bool ran = lua_pcall(L, 0, 1, 0) == LUA_OK && lua_tonumber(L, -1) == 1;
    lua_pop(L, 1);
    if (!ran) {
      lua_close(L);
      return state.SkipWithError("the Lua loop failed");
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptDrawRectLua)->Unit(benchmark::kMillisecond);
#endif

void BM_ScriptSat2DPolygonsWren(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("the shapes or their script did not come up");
  const double a = (double)core::tag(f.a, core::Tag::shape2D), b = (double)core::tag(f.b, core::Tag::shape2D);
  for (auto _ : state)
    if (f.call(f.tests, a, b) != kCalls) return state.SkipWithError("the polygons did not overlap every time");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptSat2DPolygonsWren)->Unit(benchmark::kMillisecond);

void BM_ScriptSat2DPolygonsCpp(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("the shapes did not come up");
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < kCalls; ++i) n += sat2d::collide_shape(f.a, f.b).overlap > 0 ? 1 : 0;
    if (n != kCalls) return state.SkipWithError("the polygons did not overlap every time");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptSat2DPolygonsCpp)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
