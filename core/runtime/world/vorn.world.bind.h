#pragma once

// Script bindings of the world modules ("vorn: world/..." and "vorn: system/..."): one table
// of rows per part of the world, looked up by module, class and signature. Installed as the
// script host's world binder.

#include <memory>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::world::bind {

struct Binding {
  const char* module;  // null: the class in every module routed to this binder
  const char* class_name;
  const char* signature;
  WrenForeignMethodFn fn;
};

// Adds a table (it must outlive every VM that binds from it); a table is added once.
void add_bindings(const Binding* table, u32 count);
// The world binder: the first row that matches, else null.
WrenForeignMethodFn find(WrenVM* vm, const char* module, const char* class_name, bool is_static, const char* signature);
// Releases the script functions that worlds still hold for the VM (scheduled work); call it
// before freeing a VM other than the host's.
void release_functions(WrenVM* vm);
// The same for the script functions transform listeners hold (release_functions calls it).
void release_transform_functions(WrenVM* vm);

// A script function a world holds. Its handles go when the holder goes (the item's removal
// or the world's teardown), unless its VM went first.
struct ScriptFn {
  WrenVM* vm = nullptr;
  WrenHandle* function = nullptr;
  WrenHandle* call = nullptr;
  bool host = false;  // the script host's VM: released only while the host still runs it
  bool live = true;

  void release();
  ~ScriptFn() { release(); }
};
// Holds the function in the slot with a call handle of the signature ("call()",
// "call(_,_,_)" ...); release_functions reaches it.
std::shared_ptr<ScriptFn> hold(WrenVM* vm, int slot, const char* signature = "call()");

}  // namespace vorn::world::bind
