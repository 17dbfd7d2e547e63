// Render objects from scripts: one frame of 10,000 `Instances.set_world` placements from Wren on
// an instanced geometry of the recording device, beside Lua 5.4 calling a C function that
// composes the same placements from nine numbers and writes them through
// vorn::render::instances (built when CMake finds Lua); and a 32-input basis defined from a
// script description list, beside the same description defined from C++.
// Targets: the 10,000 placements under 3 ms; the 32-input basis under 1 ms.

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.render.h"
#include "bench/bench.script_render.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.tests.h"

#if VORN_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace vr = vorn::render;
using script::render::testing::RenderScript;

constexpr int kPlacements = 10000;

using bench::ScriptLoop;

// A VM over the geometry fixture's renderer holding "vorn: render" and a script that makes an
// instanced geometry with kPlacements rows and places each row once per call.
struct Placements {
  ScriptLoop s;
  WrenHandle* frame = nullptr;
  vr::Geometry geometry = 0;
  bool ok = false;
  Placements() {
    if (!s.t.module_ok) return;
    const std::string inst = script::render::testing::tagged(s.t.geo->inst, core::Tag::mat);
    const std::string source = std::string(script::render::testing::kImports) +
                               "class Loop {\n"
                               "  static make() {\n"
                               "    __g = Geometry.create(3, " + inst + ", 3)\n"
                               "    __ids = (0..." + std::to_string(kPlacements) + ").map { Instances.add(__g) }.toList\n"
                               "    __r = [0, 0, 0]\n"
                               "    __s = [1, 1, 1]\n"
                               "    return __g\n"
                               "  }\n"
                               "  static frame(t) {\n"
                               "    var x = 0\n"
                               "    for (i in __ids) {\n"
                               "      Instances.set_world(__g, i, [x, t, 0], __r, __s)\n"
                               "      x = x + 1\n"
                               "    }\n"
                               "    return x\n"
                               "  }\n"
                               "}\n";
    WrenVM* vm = s.t.script.vm;
    ok = s.load("bench_instances", source) && wrenGetSlotType(vm, 0) == WREN_TYPE_NUM;
    if (ok) geometry = (vr::Geometry)(u32)(u64)wrenGetSlotDouble(vm, 0);
    frame = wrenMakeCallHandle(vm, "frame(_)");
    ok = ok && vr::instances::count(geometry) == kPlacements;
  }
  ~Placements() {
    if (frame) wrenReleaseHandle(s.t.script.vm, frame);
  }
  bool run(double time) { return s.call(frame, time) && wrenGetSlotDouble(s.t.script.vm, 0) == kPlacements; }
};

void BM_ScriptInstancesSetWorldWren(benchmark::State& state) {
  Placements p;
  if (!p.ok) return state.SkipWithError("the instanced geometry or its script did not come up");
  double t = 0;
  for (auto _ : state)
    if (!p.run(t += 1)) return state.SkipWithError("the placement loop failed");
  const u32 last = vr::instances::at(p.geometry, kPlacements - 1);
  if (vr::instances::get_world(p.geometry, last).m[3][0] != (f32)(kPlacements - 1))
    return state.SkipWithError("the last row was not placed");
  state.SetItemsProcessed(state.iterations() * kPlacements);
}
BENCHMARK(BM_ScriptInstancesSetWorldWren)->Unit(benchmark::kMillisecond);

#if VORN_BENCH_LUA
vr::Geometry g_lua_geometry = 0;

// set_world(id, position, rotation, scale as nine numbers): the T x R x S the script binding
// composes from its three lists.
int lua_set_world(lua_State* L) {
  f32 v[9];
  for (int i = 0; i < 9; ++i) v[i] = (f32)luaL_checknumber(L, 2 + i);
  const glm::quat q(glm::vec3(v[3], v[4], v[5]));
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(v[0], v[1], v[2])) * glm::mat4_cast(q) *
                      glm::scale(glm::mat4(1.0f), glm::vec3(v[6], v[7], v[8]));
  vr::float4x4 out;
  memcpy(out.m, &m[0][0], sizeof(out.m));
  vr::instances::set_world(g_lua_geometry, (u32)luaL_checkinteger(L, 1), out);
  return 0;
}

void BM_ScriptInstancesSetWorldLua(benchmark::State& state) {
  Placements p;
  if (!p.ok) return state.SkipWithError("the instanced geometry did not come up");
  g_lua_geometry = p.geometry;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "set_world", lua_set_world);
  lua_newtable(L);
  for (int i = 0; i < kPlacements; ++i) {
    lua_pushinteger(L, vr::instances::at(p.geometry, i));
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "ids");
  const char* source =
      "function frame(t)\n"
      "  local x = 0\n"
      "  for i = 1, #ids do\n"
      "    set_world(ids[i], x, t, 0, 0, 0, 0, 1, 1, 1)\n"
      "    x = x + 1\n"
      "  end\n"
      "  return x\n"
      "end\n";
  if (luaL_dostring(L, source) != LUA_OK) {
    lua_close(L);
    return state.SkipWithError("the Lua loop did not load");
  }
  double t = 0;
  for (auto _ : state) {
    lua_getglobal(L, "frame");
    lua_pushnumber(L, t += 1);
    bool ran = lua_pcall(L, 1, 1, 0) == LUA_OK && lua_tonumber(L, -1) == kPlacements;
    lua_pop(L, 1);
    if (!ran) {
      lua_close(L);
      return state.SkipWithError("the Lua loop failed");
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kPlacements);
}
BENCHMARK(BM_ScriptInstancesSetWorldLua)->Unit(benchmark::kMillisecond);
#endif


// A basis of the fixture's plain functions with 32 float4 inputs "in0" ... "in31", each with a
// default, as a script description list `__list` and as the same description from C++.
constexpr int kBasisInputs = 32;

struct BasisDefinition {
  ScriptLoop s;
  WrenHandle* define = nullptr;
  bool ok = false;
  BasisDefinition() {
    if (!s.t.module_ok) return;
    for (int i = 0; i < kBasisInputs; ++i) vr::test::geo_id(("in" + std::to_string(i)).c_str());
    vr::test::geo_id("bench: basis/script");
    vr::test::geo_id("bench: basis/native");
    const std::string source = std::string(script::render::testing::kImports) +
                               "class Loop {\n"
                               "  static make() {\n"
                               "    var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
                               "    d.vertex(\"test: shader/geo\", \"geo_plain_vs\")\n"
                               "    d.fragment(\"test: shader/geo\", \"geo_plain_fs\")\n"
                               "    for (i in 0..." + std::to_string(kBasisInputs) + ") d.add_input(\"in%(i)\", MaterialInputType.float4, 0, [i, 0, 0, 1])\n"
                               "    __list = d.list\n"
                               "  }\n"
                               "  static keep() { Material.define_(\"bench: basis/script\", __list) }\n"
                               "  static define() {\n"
                               "    Material.define_(\"bench: basis/script\", __list)\n"
                               "    Material.undefine(\"bench: basis/script\")\n"
                               "  }\n"
                               "}\n";
    ok = s.load("bench_basis", source);
    define = wrenMakeCallHandle(s.t.script.vm, "define()");
  }
  ~BasisDefinition() {
    if (define) wrenReleaseHandle(s.t.script.vm, define);
  }
  bool run() { return s.call(define); }
};

void BM_ScriptBasisDefine32Wren(benchmark::State& state) {
  BasisDefinition b;
  if (!b.ok) return state.SkipWithError("the basis script did not come up");
  for (auto _ : state)
    if (!b.run()) return state.SkipWithError("the definition failed");
  // One more definition, kept, shows what the script defines.
  WrenHandle* keep = wrenMakeCallHandle(b.s.t.script.vm, "keep()");
  const bool kept = b.s.call(keep);
  wrenReleaseHandle(b.s.t.script.vm, keep);
  const ID32 name = vr::test::geo_id("bench: basis/script");
  vr::BasisData* data = kept ? vr::basis_data(vr::get_basis(name)) : nullptr;
  if (!data) return state.SkipWithError("the script defined no basis");
  vr::undefine_basis(name);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptBasisDefine32Wren)->Unit(benchmark::kMicrosecond);

void BM_ScriptBasisDefine32Native(benchmark::State& state) {
  BasisDefinition b;  // the same fixture and names
  if (!b.ok) return state.SkipWithError("the fixture did not come up");
  std::vector<std::vector<u8>> defaults((size_t)kBasisInputs, std::vector<u8>(16));
  const ID32 name = vr::test::geo_id("bench: basis/native");
  for (auto _ : state) {
    vr::backend::RenderStateDesc d;
    vr::backend::reset_state_desc(d);
    d.id = name;
    d.vertex_format = vr::test::geo_id("test: vertex/geo");
    d.vertex = {vr::test::geo_id("test: shader/geo"), vr::test::geo_id("geo_plain_vs")};
    d.fragment = {vr::test::geo_id("test: shader/geo"), vr::test::geo_id("geo_plain_fs")};
    d.input_count = kBasisInputs;
    for (int i = 0; i < kBasisInputs; ++i) {
      vr::MaterialInput& in = d.inputs[i];
      in.name = vr::test::geo_id(("in" + std::to_string(i)).c_str());
      in.type = vr::MaterialInputType::float4;
      in.count = 0;
      in.element_size = (u32)vr::material_input_type_size(in.type);
      const f32 v[4] = {(f32)i, 0, 0, 1};
      memcpy(defaults[(size_t)i].data(), v, 16);
      in.values = defaults[(size_t)i].data();
    }
    vr::define_basis_from(name, d);
    vr::undefine_basis(name);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptBasisDefine32Native)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
