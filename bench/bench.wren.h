#pragma once

// Wren VMs configured as the engine's for the script binding benchmarks: engine modules
// interpreted from their sources, and a benchmark module whose class `Loop` is called through
// one call handle. Made once per benchmark file and kept to the process's end.

#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::bench {

inline WrenVM* new_engine_vm() {
  WrenConfiguration config;
  script::configure(config);
  return wrenNewVM(&config);
}

// Interprets `source` as module `name` unless vm holds that module already: the host VM is shared
// by every benchmark of the process, and a module interpreted twice redefines its classes.
inline bool interpret_once(WrenVM* vm, const char* name, const std::string& source) {
  return wrenHasModule(vm, name) || (!source.empty() && wrenInterpret(vm, name, source.c_str()) == WREN_RESULT_SUCCESS);
}

// Interprets the module at `path` (below the repository root) under `name`.
inline bool interpret_module(WrenVM* vm, const char* name, const char* path) {
  const std::string source = vorn::test::blocks_fixture::read_source(path);
  return !source.empty() && wrenInterpret(vm, name, source.c_str()) == WREN_RESULT_SUCCESS;
}

// A VM holding the engine's world module files; *ok is false when one did not load.
inline WrenVM* new_world_script_vm(bool* ok) {
  WrenVM* vm = new_engine_vm();
  *ok = true;
  for (const auto& m : world::test_support::kWorldModuleFiles) *ok = interpret_module(vm, m[0], m[1]) && *ok;
  return vm;
}

// The benchmark module `module` interpreted from `source` into vm, and its class `Loop`'s static
// method `signature`; `ok` stays false when the modules before it or this one did not load.
struct WrenLoop {
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* call = nullptr;
  bool ok = false;
  WrenLoop(WrenVM* vm_, bool modules_ok, const char* module, const char* source, const char* signature) : vm(vm_) {
    ok = modules_ok && wrenInterpret(vm, module, source) == WREN_RESULT_SUCCESS;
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
