#pragma once

// A Wren VM configured as the engine's for the script binding benchmarks: it holds engine
// modules interpreted from their sources and a benchmark module whose class `Loop` is called
// through one call handle. Made once per benchmark file and kept to the process's end.

#include <initializer_list>
#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.blocks.tests.h"

namespace vorn::bench {

struct WrenModule {
  const char* name;
  const char* path;  // below the repository root
};

struct WrenLoop {
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;  // the class `Loop` of the benchmark module
  WrenHandle* call = nullptr;  // its static method `signature`
  bool ok = false;
  WrenLoop(std::initializer_list<WrenModule> modules, const char* module, const char* source, const char* signature) {
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    ok = true;
    for (const WrenModule& m : modules) {
      const std::string text = test::blocks_fixture::read_source(m.path);
      ok = ok && !text.empty() && wrenInterpret(vm, m.name, text.c_str()) == WREN_RESULT_SUCCESS;
    }
    ok = ok && wrenInterpret(vm, module, source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    call = wrenMakeCallHandle(vm, signature);
  }
  // Calls `Loop.<signature>` with two numbers; its number result, or -1 after a script error.
  double run(double a, double b) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, a);
    wrenSetSlotDouble(vm, 2, b);
    if (wrenCall(vm, call) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

}  // namespace vorn::bench
