#pragma once

// Render bindings from Wren for the script benchmarks: the host VM started (its start-up adds
// the core classes, "vorn: bytes" among them, that the fixtures' VMs bind) and a VM over the
// geometry fixture's renderer holding "vorn: render", with one script class `Loop` whose static
// methods a benchmark calls.

#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.tests.h"

namespace vorn::bench {

using script::render::testing::RenderScript;

inline void ignore_quit(int) {}

// The host VM's start-up adds the core classes ("vorn: bytes" among them) the fixtures' VMs bind.
inline void ensure_host() {
  script::set_quit_fn(ignore_quit);
  if (!script::vm()) script::init("");
}

// A VM over the geometry fixture's renderer holding "vorn: render", and a script module whose
// class `Loop` the benchmark calls: load runs its static make() and leaves the answer in slot 0.
struct ScriptLoop {
  bool host = (ensure_host(), true);
  RenderScript t{true};
  WrenHandle* loop = nullptr;
  bool load(const char* module, const std::string& source) {
    WrenVM* vm = t.script.vm;
    if (!t.module_ok || wrenInterpret(vm, module, source.c_str()) != WREN_RESULT_SUCCESS) return false;
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, module, "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    WrenHandle* make = wrenMakeCallHandle(vm, "make()");
    const bool made = call(make);
    wrenReleaseHandle(vm, make);
    return made;
  }
  // Calls a static method of Loop; its first argument, when it has one, is `arg`.
  bool call(WrenHandle* method, double arg = 0.0) {
    wrenEnsureSlots(t.script.vm, 2);
    wrenSetSlotHandle(t.script.vm, 0, loop);
    wrenSetSlotDouble(t.script.vm, 1, arg);
    return wrenCall(t.script.vm, method) == WREN_RESULT_SUCCESS;
  }
  ~ScriptLoop() {
    if (loop) wrenReleaseHandle(t.script.vm, loop);
  }
};

}  // namespace vorn::bench
