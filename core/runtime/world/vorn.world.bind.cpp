// The world binder and the bindings of the world tick, scheduled work and transform sync:
// World.tick(_,_,_,_), World.tick_(_,_), World.schedule(_,_,_,_) and World.unschedule(_,_) of
// "vorn: world/world"; Transform.sync_world(_) and Transform.sync(_) of
// "vorn: system/transform.modifier".

#include "core/runtime/world/vorn.world.bind.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::bind {

namespace {

struct Table {
  const Binding* rows;
  u32 count;
};

std::vector<Table>& tables() {
  static std::vector<Table> all;
  return all;
}

std::vector<std::weak_ptr<ScriptFn>>& held() {
  static std::vector<std::weak_ptr<ScriptFn>> all;
  return all;
}

}  // namespace

void ScriptFn::release() {
  if (!live) return;
  live = false;
  if (host && script::vm() != vm) return;  // the host freed its VM and every handle with it
  wrenReleaseHandle(vm, function);
  wrenReleaseHandle(vm, call);
}

std::shared_ptr<ScriptFn> hold(WrenVM* vm, int slot, const char* signature) {
  auto fn = std::make_shared<ScriptFn>();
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

namespace {

bool read_text_id(WrenVM* vm, int slot, const char* role, ID32* out) {
  const char* text = nullptr;
  if (!script::read_string(vm, slot, role, &text)) return false;
  *out = strings::add(text);
  return true;
}

// --- World ---------------------------------------------------------------------------------

void world_tick(WrenVM* vm) {
  u32 world = 0;
  ID32 when = 0, section = 0;
  double order = 0.0;
  if (!script::read_handle(vm, 1, "world", &world) || !read_text_id(vm, 2, "when", &when) || !read_text_id(vm, 3, "section", &section) ||
      !script::read_number(vm, 4, "order", &order))
    return;
  // Cut to an integer; values beyond i32 are held at its ends, NaN is 0.
  double cut = std::isnan(order) ? 0.0 : std::trunc(order);
  i32 at = cut >= 2147483647.0 ? INT32_MAX : cut <= -2147483648.0 ? INT32_MIN : (i32)cut;
  request_tick(world, when, section, at);
}

void world_tick_systems(WrenVM* vm) {
  u32 world = 0;
  if (!script::read_handle(vm, 1, "world", &world)) return;
  wrenSetSlotDouble(vm, 0, tick_systems(world));
}

void world_schedule(WrenVM* vm) {
  u32 world = 0;
  double delay = 0.0;
  i32 repeat = 0;
  if (!script::read_handle(vm, 1, "world", &world) || !script::read_number(vm, 2, "delay", &delay) ||
      !script::read_int32(vm, 3, "repeat", &repeat))
    return;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_UNKNOWN) {
    script::abort_fiber(vm, "fn must be a function.");
    return;
  }
  if (!valid(world)) {
    wrenSetSlotDouble(vm, 0, 0.0);
    return;
  }
  std::shared_ptr<ScriptFn> fn = hold(vm, 4);
  u32 handle = schedule(world, delay, repeat, [fn]() {
    if (!fn->live) return;
    wrenEnsureSlots(fn->vm, 1);
    wrenSetSlotHandle(fn->vm, 0, fn->function);
    script::call(fn->vm, fn->call, "World.schedule");
  });
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void world_unschedule(WrenVM* vm) {
  u32 world = 0, handle = 0;
  if (!script::read_handle(vm, 1, "world", &world) || !script::read_handle(vm, 2, "handle", &handle)) return;
  wrenSetSlotBool(vm, 0, unschedule(world, handle));
}

// --- Transform -----------------------------------------------------------------------------

void transform_sync_world(WrenVM* vm) {
  u32 world = 0;
  if (script::read_handle(vm, 1, "world", &world)) transform::sync_world(world);
}

void transform_sync(WrenVM* vm) {
  u32 e = 0;
  if (script::read_handle(vm, 1, "entity", &e)) transform::sync(e);
}

constexpr const char* kWorldModule = "vorn: world/world";
constexpr const char* kTransformModule = "vorn: system/transform.modifier";

const Binding kTickBindings[] = {
    {kWorldModule, "World", "tick(_,_,_,_)", world_tick},
    {kWorldModule, "World", "tick_(_,_)", world_tick_systems},
    {kWorldModule, "World", "schedule(_,_,_,_)", world_schedule},
    {kWorldModule, "World", "unschedule(_,_)", world_unschedule},
    {kTransformModule, "Transform", "sync_world(_)", transform_sync_world},
    {kTransformModule, "Transform", "sync(_)", transform_sync},
};

struct Installer {
  Installer() {
    add_bindings(kTickBindings, sizeof(kTickBindings) / sizeof(kTickBindings[0]));
    script::set_method_binder(script::Binder::world, find);
  }
};
Installer g_installer;

}  // namespace

void add_bindings(const Binding* table, u32 count) {
  for (const Table& t : tables())
    if (t.rows == table) return;
  tables().push_back({table, count});
}

WrenForeignMethodFn find(WrenVM*, const char* module, const char* class_name, bool is_static, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  for (const Table& t : tables())
    for (u32 i = 0; i < t.count; ++i) {
      const Binding& b = t.rows[i];
      if ((!b.module || strcmp(b.module, module) == 0) && strcmp(b.class_name, class_name) == 0 &&
          strcmp(b.signature, signature) == 0)
        return b.fn;
    }
  // The host logs nothing after a routed binder: a world method without a row is said here.
  spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module, class_name, is_static, signature);
  return nullptr;
}

void release_functions(WrenVM* vm) {
  for (auto& weak : held())
    if (auto fn = weak.lock())
      if (fn->vm == vm) fn->release();
  release_transform_functions(vm);
}

}  // namespace vorn::world::bind
