// The physics listener pairs from scripts: listen_(_,_) and unlisten(_,_) of Body3D,
// Character3D, Physics3D, Joint3D, Vehicle3D, Body2D, Joint2D and Physics2D. A listener calls
// its script function with the handle of the event block it is handed; the script holds a
// callback handle whose record names the world, the class's pool and the entity, so an
// unlisten through another entity, world or class finds nothing.

#include <functional>
#include <memory>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"

namespace vorn::world::bind {

namespace {

using EventFn = std::function<void(u32)>;

// One listening class: its pool kind and the system's operations, by entity or by world.
struct ListenClass {
  ListenerKind kind;
  u32 (*listen)(Entity, EventFn);
  bool (*unlisten)(Entity, u32);
  u32 (*listen_world)(World, EventFn);
  bool (*unlisten_world)(World, u32);
};

const ListenClass kClasses[] = {
    {ListenerKind::body3D, body3D_listen, body3D_unlisten, nullptr, nullptr},
    {ListenerKind::character3D, character3D_listen, character3D_unlisten, nullptr, nullptr},
    {ListenerKind::physics3D, nullptr, nullptr, physics3D_listen, physics3D_unlisten},
    {ListenerKind::joint3D, joint3D_listen, joint3D_unlisten, nullptr, nullptr},
    {ListenerKind::vehicle3D, vehicle3D_listen, vehicle3D_unlisten, nullptr, nullptr},
    {ListenerKind::body2D, body2D_listen, body2D_unlisten, nullptr, nullptr},
    {ListenerKind::joint2D, joint2D_listen, joint2D_unlisten, nullptr, nullptr},
    {ListenerKind::physics2D, nullptr, nullptr, physics2D_listen, physics2D_unlisten},
};

// Slot 1 as the class reads it: the entity (its argument check) or, for the world classes, a
// non-zero world. False after the error.
bool plb_target(WrenVM* vm, const ListenClass& c, World* w, Entity* e) {
  *e = 0;
  if (c.listen) return check_entity_arg(vm, 1, "entity", e, w);
  if (!slot_world(vm, 1, w)) return false;
  if (*w) return true;
  fail(vm, "world `%u` is an invalid world?!", 0u);
  return false;
}

template <u32 I>
void plb_listen(WrenVM* vm) {
  const ListenClass& c = kClasses[I];
  World w = 0;
  Entity e = 0;
  if (!plb_target(vm, c, &w, &e)) return;
  std::shared_ptr<ScriptFn> fn = hold(vm, 2, "call(_)");
  // The function object owns the record: it goes with the listener, its entity or its world.
  auto record = std::make_shared<ListenerRecord>(w, c.kind, e);
  EventFn event = [fn, record](u32 block) {
    if (!fn->prepare(2)) return;
    wrenSetSlotDouble(fn->vm, 1, (double)block);
    fn->invoke("vorn.script.world:wrenCall");
  };
  const u32 listener = c.listen ? c.listen(e, std::move(event)) : c.listen_world(w, std::move(event));
  wrenSetSlotDouble(vm, 0, (double)record->issue(listener));
}

template <u32 I>
void plb_unlisten(WrenVM* vm) {
  const ListenClass& c = kClasses[I];
  World w = 0;
  Entity e = 0;
  double handle = 0.0;
  if (!plb_target(vm, c, &w, &e) || !script::read_number(vm, 2, "handle", &handle)) return;
  const u32 listener = listener_for(w, c.kind, e, handle);
  bool removed = false;
  if (listener) removed = c.unlisten ? c.unlisten(e, listener) : c.unlisten_world(w, listener);
  wrenSetSlotBool(vm, 0, removed);
}

#define VORN_LISTEN_ROWS(module, class_name, index)                             \
  {"vorn: system/physics/" module ".modifier", class_name, "listen_(_,_)", plb_listen<index>}, \
  {"vorn: system/physics/" module ".modifier", class_name, "unlisten(_,_)", plb_unlisten<index>}

const Binding kPhysicsListenRows[] = {
    VORN_LISTEN_ROWS("body3D", "Body3D", 0),       VORN_LISTEN_ROWS("character3D", "Character3D", 1),
    VORN_LISTEN_ROWS("physics3D", "Physics3D", 2), VORN_LISTEN_ROWS("joint3D", "Joint3D", 3),
    VORN_LISTEN_ROWS("vehicle3D", "Vehicle3D", 4), VORN_LISTEN_ROWS("body2D", "Body2D", 5),
    VORN_LISTEN_ROWS("joint2D", "Joint2D", 6),     VORN_LISTEN_ROWS("physics2D", "Physics2D", 7),
};

#undef VORN_LISTEN_ROWS

struct PhysicsListenInstaller {
  PhysicsListenInstaller() { add_bindings(kPhysicsListenRows, sizeof(kPhysicsListenRows) / sizeof(kPhysicsListenRows[0])); }
};
PhysicsListenInstaller g_physics_listen_rows;

}  // namespace

}  // namespace vorn::world::bind
