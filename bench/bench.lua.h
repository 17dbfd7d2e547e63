#pragma once

// The Lua 5.4 peer of the script benchmarks (built when CMake finds Lua): a state with the
// standard libraries, the given C functions and one loaded script whose global `run(a, n)` a
// benchmark calls once per iteration.

#if VORN_BENCH_LUA

#include <initializer_list>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace vorn::bench {

struct LuaLoop {
  lua_State* L = luaL_newstate();
  bool ok = false;
  LuaLoop(std::initializer_list<std::pair<const char*, lua_CFunction>> functions, const char* source) {
    luaL_openlibs(L);
    for (const auto& f : functions) lua_register(L, f.first, f.second);
    ok = luaL_dostring(L, source) == LUA_OK;
  }
  ~LuaLoop() { lua_close(L); }
  LuaLoop(const LuaLoop&) = delete;
  LuaLoop& operator=(const LuaLoop&) = delete;
  // run(a, n)'s number; -1 after an error.
  double run(lua_Integer a, lua_Integer n) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, a);
    lua_pushinteger(L, n);
    const bool ran = lua_pcall(L, 2, 1, 0) == LUA_OK;
    const double out = ran ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    return out;
  }
};

}  // namespace vorn::bench

#endif
