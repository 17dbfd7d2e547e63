#pragma once

#include <cstring>

// The script VM benchmark programs, each with its Lua counterpart (wren_vm.bench.cpp,
// wren_debugger.bench.cpp). Where the Lua program keeps its state in locals, the Wren
// program does too (a block at module level), not in module variables.

namespace vorn_bench {

struct Program {
  const char* name;
  const char* wren;
  const char* lua;
};

inline const Program kPrograms[] = {
    {"fib",
     "class Fib {\n  static get(n) {\n    if (n < 2) return n\n    return get(n - 1) + get(n - 2)\n  }\n}\n"
     "var r = Fib.get(27)\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\nlocal r = fib(27)\n"},
    {"method_calls",
     "class Counter {\n  construct new() { _n = 0 }\n  inc() { _n = _n + 1 }\n  n { _n }\n}\n"
     "{\n  var c = Counter.new()\n  var i = 0\n  while (i < 1000000) {\n    c.inc()\n    i = i + 1\n  }\n}\n",
     "local Counter = {}\nCounter.__index = Counter\n"
     "function Counter.new() return setmetatable({n = 0}, Counter) end\n"
     "function Counter:inc() self.n = self.n + 1 end\n"
     "local c = Counter.new()\nfor i = 1, 1000000 do c:inc() end\n"},
    {"binary_trees",
     "class Tree {\n  construct new(l, r) {\n    _l = l\n    _r = r\n  }\n"
     "  check { _l == null ? 1 : 1 + _l.check + _r.check }\n}\n"
     "var make\nmake = Fn.new {|d| d == 0 ? Tree.new(null, null) : Tree.new(make.call(d - 1), make.call(d - 1)) }\n"
     "{\n  var total = 0\n  for (i in 1..8) total = total + make.call(14).check\n}\n",
     "local function make(d) if d == 0 then return {} end return {make(d - 1), make(d - 1)} end\n"
     "local function check(t) if t[1] == nil then return 1 end return 1 + check(t[1]) + check(t[2]) end\n"
     "local total = 0\nfor i = 1, 8 do total = total + check(make(14)) end\n"},
    {"numeric_map",
     "{\n  var m = {}\n  var i = 0\n  while (i < 200000) {\n    m[i] = i\n    i = i + 1\n  }\n"
     "  var sum = 0\n  i = 0\n  while (i < 200000) {\n    sum = sum + m[i]\n    i = i + 1\n  }\n}\n",
     "local m = {}\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = i end\nlocal sum = 0\n"
     "for i = 0, 199999 do sum = sum + m[i * 1.0 + 0.5] end\n"},
    {"string_equality",
     "{\n  var a = \"hello world\"\n  var b = \"hello \" + \"world\"\n  var n = 0\n  var i = 0\n"
     "  while (i < 1000000) {\n    if (a == b) n = n + 1\n    i = i + 1\n  }\n}\n",
     "local a = \"hello world\"\nlocal b = \"hello \" .. \"world\"\nlocal n = 0\n"
     "for i = 1, 1000000 do if a == b then n = n + 1 end end\n"},
    {"map_remove",
     "{\n  var m = {}\n  for (i in 0...200000) m[i] = i\n  var sum = 0\n  for (i in 0...200000) sum = sum + m[i]\n"
     "  for (i in 0...200000) m.remove(i)\n}\n",
     "local m = {}\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = i end\nlocal sum = 0\n"
     "for i = 0, 199999 do sum = sum + m[i * 1.0 + 0.5] end\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = nil end\n"},
    {"string_map_remove",
     "{\n  var keys = []\n  for (i in 0...100000) keys.add(\"key %(i)\")\n  var m = {}\n  for (k in keys) m[k] = 1\n"
     "  var sum = 0\n  for (k in keys) sum = sum + m[k]\n  for (k in keys) m.remove(k)\n}\n",
     "local keys = {}\nfor i = 0, 99999 do keys[#keys + 1] = \"key \" .. i end\nlocal m = {}\n"
     "for _, k in ipairs(keys) do m[k] = 1 end\nlocal sum = 0\nfor _, k in ipairs(keys) do sum = sum + m[k] end\n"
     "for _, k in ipairs(keys) do m[k] = nil end\n"},
    {"for",
     "{\n  var list = []\n  for (i in 0...1000000) list.add(i)\n  var sum = 0\n  for (i in list) sum = sum + i\n}\n",
     "local list = {}\nfor i = 0, 999999 do list[#list + 1] = i end\nlocal sum = 0\n"
     "for _, v in ipairs(list) do sum = sum + v end\n"},
    {"map_string",
     "{\n  var keys = []\n  for (i in 0...100000) keys.add(\"key %(i)\")\n  var m = {}\n  for (k in keys) m[k] = 1\n"
     "  var sum = 0\n  for (round in 0...4) {\n    for (k in keys) sum = sum + m[k]\n  }\n}\n",
     "local keys = {}\nfor i = 0, 99999 do keys[#keys + 1] = \"key \" .. i end\nlocal m = {}\n"
     "for _, k in ipairs(keys) do m[k] = 1 end\nlocal sum = 0\n"
     "for round = 0, 3 do for _, k in ipairs(keys) do sum = sum + m[k] end end\n"},
    {"loop_10m",
     "{\n  var i = 0\n  while (i < 10000000) {\n    i = i + 1\n  }\n}\n",
     "local i = 0\nwhile i < 10000000 do i = i + 1 end\n"},
    // A range loop summing its variable (a numeric for in Lua).
    {"range_loop",
     "{\n  var sum = 0\n  for (i in 0...10000000) sum = sum + i\n  if (sum != 49999995000000) Fiber.abort(\"summed %(sum)\")\n}\n",
     "local sum = 0\nfor i = 0, 9999999 do sum = sum + i end\n"
     "if sum ~= 49999995000000 then error(\"summed \" .. sum) end\n"},
    // 100,000 fibers kept to the end, each resumed three times (two yields and a return);
    // the sum is checked, and the VM's end frees every fiber.
    {"fibers",
     "{\n  var fibers = []\n  for (i in 0...100000) {\n    fibers.add(Fiber.new {|x|\n"
     "      var y = Fiber.yield(x * 2)\n      var z = Fiber.yield(y + i)\n      return z - 1\n    })\n  }\n"
     "  var sum = 0\n  for (f in fibers) sum = sum + f.call(1)\n  for (f in fibers) sum = sum + f.call(3)\n"
     "  for (f in fibers) sum = sum + f.call(5)\n"
     "  if (sum != 5000850000) Fiber.abort(\"fibers summed %(sum)\")\n}\n",
     "local fibers = {}\nfor i = 0, 99999 do\n  fibers[#fibers + 1] = coroutine.create(function(x)\n"
     "    local y = coroutine.yield(x * 2)\n    local z = coroutine.yield(y + i)\n    return z - 1\n  end)\nend\n"
     "local sum = 0\nfor _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 1) sum = sum + v end\n"
     "for _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 3) sum = sum + v end\n"
     "for _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 5) sum = sum + v end\n"
     "if sum ~= 5000850000 then error(\"fibers summed \" .. sum) end\n"},
};

constexpr int kProgramCount = (int)(sizeof(kPrograms) / sizeof(kPrograms[0]));

// The index of the program called name in kPrograms (-1 when there is none).
inline int programIndex(const char* name) {
  for (int i = 0; i < kProgramCount; i++) {
    if (std::strcmp(kPrograms[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace vorn_bench
