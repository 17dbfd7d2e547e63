#pragma once

// The native plugin interface's entry points for world ticks, scheduled work and transform
// sync: plain function pointers and user pointers in place of callables. Main thread only.

#include "core/runtime/core/vn/types.h"

namespace vorn::plugin {

using WorldCallback = void (*)(void* user);
using TransformBlockCallback = void (*)(u32 block, void* user);

// when and section are ids ("before", "on", "after"; a tick section name).
void world_request_tick(u32 world, u32 when, u32 section, i32 order);
// callback(user) at each run; on_remove(user) once when the item is removed (may be null).
u32 world_schedule(u32 world, f64 delay, i32 repeat, WorldCallback callback, WorldCallback on_remove, void* user);
bool world_unschedule(u32 world, u32 handle);
f64 world_tick_systems(u32 world);
void world_transform_sync_world(u32 world);
void world_transform_sync(u32 entity);
// callback(block, callback_user) for each published batch; `user` comes back from unlisten.
u32 world_transform_listen(u32 world, TransformBlockCallback callback, void* callback_user, void* user);
u32 world_transform_listen_for(u32 entity, TransformBlockCallback callback, void* callback_user, void* user);
void* world_transform_unlisten(u32 world, u32 handle, bool* removed);
void* world_transform_unlisten_for(u32 entity, u32 handle, bool* removed);

}  // namespace vorn::plugin
