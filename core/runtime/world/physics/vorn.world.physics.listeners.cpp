// An entity's teardown takes its physics listeners with it: every listener that filters on the
// entity leaves the world's 2D contact, 3D contact, character, joint and vehicle pools.

#include <vector>

#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.events.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"

namespace vorn::world {

void physics_unlisten_entity(WorldData& w, ListenerTable* table, Entity e) {
  if (!table || !e) return;
  std::vector<u32> drop;
  for (u32 i = 1; i <= (u32)ListenerTable::size(*table); ++i) {
    const u32 h = table->handle_at(i);
    PhysicsListener* l = ListenerTable::valid(*table, h) ? (*table)[h] : nullptr;
    if (l && l->entity == e) drop.push_back(h);
  }
  for (u32 h : drop) physics_unlisten(w, table, h);
}

void physics_forget_entity(WorldData& w, Entity e) {
  if (Physics2DWorld* pw = w._physics2D ? physics2D_world(w) : nullptr) physics_unlisten_entity(w, pw->listeners, e);
  if (Physics3DData* p = w._physics3D ? physics3D_data(w._handle) : nullptr) {
    physics_unlisten_entity(w, p->contact_listeners, e);
    physics_unlisten_entity(w, p->character_listeners, e);
  }
  if (w._physics3D && w._physics3D->vehicles) physics_unlisten_entity(w, w._physics3D->vehicles->listeners, e);
  if (w._joints) {
    physics_unlisten_entity(w, w._joints->events2D.listeners, e);
    physics_unlisten_entity(w, w._joints->events3D.listeners, e);
  }
}

}  // namespace vorn::world
