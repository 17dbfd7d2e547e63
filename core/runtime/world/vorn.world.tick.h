#pragma once

// The world tick, tick requests and scheduled work. A world ticks only when asked: do_tick
// resolves until quiet, moves the clock by dt x rate, runs due scheduled work, sends the tick
// world event, runs the built-in systems and sends one world event per modifier type in
// type order. Main thread only.

#include <functional>

#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

// One full tick; nothing for a world that is not valid.
void do_tick(World world, f64 dt);
// The built-in systems with the world's current delta; returns it (0 for a dead world).
f64 tick_systems(World world);
// One do_tick in the next run of `section`'s "before", "on" or "after" list; any other
// `when` adds nothing.
void request_tick(World world, ID32 when, ID32 section, i32 order);

using ScheduledFn = std::function<void()>;
using ScheduledRemoveFn = std::function<void(void* user)>;
// Runs `callback` each time world time passes the item's due time (first after `delay`,
// then one delay after each run), `repeat` times in all (0: until unscheduled). on_remove is
// called once with `user` when the item is removed, not at world teardown. 0 for a dead world.
u32 schedule(World world, f64 delay, i32 repeat, ScheduledFn callback, ScheduledRemoveFn on_remove = {}, void* user = nullptr);
// Removes the item at once; false when the handle is not live in the world.
bool unschedule(World world, u32 handle);

}  // namespace vorn::world
