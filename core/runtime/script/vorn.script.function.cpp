// Script functions the engine keeps: one holder shared by every binding that calls a script
// function later (block listeners, world schedules and events, animation events).

#include <vector>

#include "core/runtime/script/vorn.script.h"

namespace vorn::script {

namespace {

std::vector<std::weak_ptr<ScriptFunction>>& held() {
  static std::vector<std::weak_ptr<ScriptFunction>> all;
  return all;
}

}  // namespace

void ScriptFunction::release() {
  if (!live) return;
  live = false;
  if (host && script::vm() != vm) return;  // the host freed its VM and every handle with it
  if (function) wrenReleaseHandle(vm, function);
  if (call) wrenReleaseHandle(vm, call);
}

bool ScriptFunction::prepare(int slots) const {
  if (!live || (host && script::vm() != vm)) return false;
  wrenEnsureSlots(vm, slots);
  wrenSetSlotHandle(vm, 0, function);
  return true;
}

void ScriptFunction::invoke(const char* origin) const {
  if (live) call_receiver(vm, call, function, origin);
}

std::shared_ptr<ScriptFunction> make_script_function(WrenVM* vm, int slot, const char* signature) {
  auto fn = std::make_shared<ScriptFunction>();
  fn->vm = vm;
  fn->function = wrenGetSlotHandle(vm, slot);
  fn->call = wrenMakeCallHandle(vm, signature);
  fn->host = vm == script::vm();
  auto& all = held();
  // Expired entries are dropped as new ones come, so the list follows the live holders.
  for (size_t i = 0; i < all.size();)
    if (all[i].expired()) {
      all[i] = all.back();
      all.pop_back();
    } else {
      ++i;
    }
  all.push_back(fn);
  return fn;
}

void release_script_functions(WrenVM* vm) {
  for (auto& weak : held())
    if (auto fn = weak.lock())
      if (fn->vm == vm) fn->release();
}

u64 script_function_count(WrenVM* vm) {
  u64 n = 0;
  for (auto& weak : held())
    if (auto fn = weak.lock())
      if (fn->vm == vm && fn->live) ++n;
  return n;
}

}  // namespace vorn::script
