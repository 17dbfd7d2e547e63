// Plugin entry points for world ticks, scheduled work and transform sync.

#include "core/runtime/world/vorn.world.plugin.h"

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::plugin {

void world_request_tick(u32 world, u32 when, u32 section, i32 order) { world::request_tick(world, when, section, order); }

u32 world_schedule(u32 world, f64 delay, i32 repeat, WorldCallback callback, WorldCallback on_remove, void* user) {
  if (!callback) return 0;
  world::ScheduledRemoveFn removed;
  if (on_remove) removed = [on_remove](void* u) { on_remove(u); };
  return world::schedule(world, delay, repeat, [callback, user]() { callback(user); }, std::move(removed), user);
}

bool world_unschedule(u32 world, u32 handle) { return world::unschedule(world, handle); }
f64 world_tick_systems(u32 world) { return world::tick_systems(world); }
void world_transform_sync_world(u32 world) { world::transform::sync_world(world); }
void world_transform_sync(u32 entity) { world::transform::sync(entity); }

// Entity listeners live in their world's list: both kinds are recorded as (world, handle).
static void remove_transform_listener(u32 world, u32 handle) {
  bool done = false;
  world::transform::unlisten(world, handle, done);
}

u32 world_transform_listen(u32 world, TransformBlockCallback callback, void* callback_user, void* user) {
  if (!callback) return 0;
  u32 h = world::transform::listen(world, [callback, callback_user](u32 block) { callback(block, callback_user); }, (u64)(uintptr_t)user);
  track((const void*)callback, remove_transform_listener, world, h);
  return h;
}

u32 world_transform_listen_for(u32 entity, TransformBlockCallback callback, void* callback_user, void* user) {
  if (!callback) return 0;
  u32 h = world::transform::listen_for(entity, [callback, callback_user](u32 block) { callback(block, callback_user); }, (u64)(uintptr_t)user);
  track((const void*)callback, remove_transform_listener, world::entity::get_world(entity), h);
  return h;
}

void* world_transform_unlisten(u32 world, u32 handle, bool* removed) {
  bool done = false;
  u64 user = world::transform::unlisten(world, handle, done);
  if (done) untrack(remove_transform_listener, world, handle);
  if (removed) *removed = done;
  return (void*)(uintptr_t)user;
}

void* world_transform_unlisten_for(u32 entity, u32 handle, bool* removed) {
  bool done = false;
  u32 world = world::entity::get_world(entity);
  u64 user = world::transform::unlisten_for(entity, handle, done);
  if (done) untrack(remove_transform_listener, world, handle);
  if (removed) *removed = done;
  return (void*)(uintptr_t)user;
}

}  // namespace vorn::plugin
