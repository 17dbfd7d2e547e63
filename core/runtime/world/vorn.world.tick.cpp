// World tick, tick requests and scheduled work.

#include "core/runtime/world/vorn.world.tick.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/vorn.world.text.h"

namespace vorn::world {

namespace {

const char* world_id_text(const WorldData& wd) {
  const char* text = strings::initialized() ? strings::get(wd._id) : nullptr;
  return text ? text : "";
}

void free_scheduled(WorldData& wd, ScheduledWork* item) { VN_DELETE(wd._allocator, item); }

void remove_scheduled(WorldData& wd, u32 handle) {
  ScheduledWork* item = parray<ScheduledWork*>::get(wd._scheduled, handle);
  // Out of the array before on_remove runs, so an on_remove that unschedules it finds nothing.
  parray<ScheduledWork*>::remove(wd._scheduled, handle, nullptr);
  if (item->on_remove) item->on_remove(item->user);
  free_scheduled(wd, item);
}

void run_scheduled(World world, u32 handle) {
  WorldData* wd = get_data(world);
  if (!wd || !parray<ScheduledWork*>::valid(wd->_scheduled, handle)) return;
  ScheduledWork* item = parray<ScheduledWork*>::get(wd->_scheduled, handle);
  if (item->repeat != 0 && item->count >= item->repeat) return;
  // An item queued twice for one due time runs once: the first run moved its due time on.
  if (wd->_time < item->due) return;
  ScheduledFn callback = item->callback;  // the item may go while it runs
  callback();
  wd = get_data_live(world);
  if (!wd || !parray<ScheduledWork*>::valid(wd->_scheduled, handle)) return;
  item = parray<ScheduledWork*>::get(wd->_scheduled, handle);
  item->due = wd->_time + item->delay;
  if (item->repeat == 0) return;
  item->count += 1;
  if (item->count >= item->repeat) vn::array::push(wd->_scheduled_run, handle);
}

}  // namespace

void do_tick(World world, f64 dt) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  ProfileZone zone("world.do_tick");
  resolve_all(*wd);
  if (!(wd = get_data_live(world))) return;
  marks::mark(intern("world.tick"), wd->_id);
  spdlog::trace("- `{}` - ticking world `{}` `{}`\n", frame::index(), world, world_id_text(*wd));
  wd->_delta = dt * wd->_rate;
  wd->_time = wd->_time + wd->_delta;
  process_scheduled(*wd);
  marks::mark(intern("world.tick.event"), wd->_id);
  emit_world_event(*wd, WorldEventInfo{world, kWorldTick, 0}, wd->_delta);
  tick_systems(world);
  if (!(wd = get_data_live(world))) return;
  vn::Array<ID32> types(vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator());
  get_sorted_modifiers(world, types);
  for (ID32 t : types) {
    if (!(wd = get_data_live(world))) return;
    emit_world_event(*wd, WorldEventInfo{world, kWorldModifierTick, t}, wd->_delta);
  }
  if ((wd = get_data_live(world))) transform::sync_all(*wd);
}

f64 tick_systems(World world) {
  WorldData* wd = get_data_live(world);
  if (!wd) return 0.0;
  ProfileZone zone("vorn::world::tick_systems");
  marks::mark(intern("world.tick.systems"), wd->_id);
  {
    ProfileZone step("world.systems.transform");
    transform::sync_all(*wd);
  }
  if (!(wd = get_data_live(world))) return 0.0;
  anim::tick_animation(*wd, wd->_delta);
  if (!(wd = get_data_live(world))) return 0.0;
  text::tick(world, wd->_delta);
  mesh::tick(world, wd->_delta);
  if (!(wd = get_data_live(world))) return 0.0;
  {
    ProfileZone step("world.systems.camera");
    camera::debug_tick(world, wd->_delta);
  }
  if (!(wd = get_data_live(world))) return 0.0;
  {
    ProfileZone step("world.systems.transform");
    transform::sync_all(*wd);
  }
  return wd->_delta;
}

void request_tick(World world, ID32 when, ID32 section, i32 order) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  marks::mark(intern("world.tick.request"), wd->_id);
  spdlog::trace("---- `{}` - request tick for world `{}` `{}`\n", frame::index(), world, world_id_text(*wd));
  f32 at = (f32)order;
  frame::TickFn tick = [world](double dt) { do_tick(world, dt); };
  if (when == core::id32("after"))
    frame::tick_once_after(section, std::move(tick), {}, nullptr, at);
  else if (when == core::id32("on"))
    frame::tick_once_on(section, std::move(tick), {}, nullptr, at);
  else if (when == core::id32("before"))
    frame::tick_once_before(section, std::move(tick), {}, nullptr, at);
}

u32 schedule(World world, f64 delay, i32 repeat, ScheduledFn callback, ScheduledRemoveFn on_remove, void* user) {
  WorldData* wd = get_data_live(world);
  if (!wd) return 0;
  ScheduledWork* item = VN_NEW_TAG(wd->_allocator, "schedule", ScheduledWork);
  item->delay = delay;
  item->due = wd->_time + delay;
  item->repeat = repeat;
  item->user = user;
  item->callback = std::move(callback);
  item->on_remove = std::move(on_remove);
  item->handle = parray<ScheduledWork*>::add(wd->_scheduled, item);
  return item->handle;
}

bool unschedule(World world, u32 handle) {
  WorldData* wd = get_data_live(world);
  if (!wd || !parray<ScheduledWork*>::valid(wd->_scheduled, handle)) return false;
  remove_scheduled(*wd, handle);
  return true;
}

void process_scheduled(WorldData& wd) {
  vn::Array<u32> finished(wd._allocator);
  vn::array::append(finished, wd._scheduled_run.items, wd._scheduled_run.count);
  vn::array::clear(wd._scheduled_run);
  for (u32 h : finished)
    if (parray<ScheduledWork*>::valid(wd._scheduled, h)) remove_scheduled(wd, h);
  World world = wd._handle;
  for (ScheduledWork* item : wd._scheduled) {
    if (wd._time < item->due) continue;
    u32 handle = item->handle;
    frame::tick_queue([world, handle]() { run_scheduled(world, handle); });
  }
}

void release_scheduled(WorldData& wd) {
  vn::Array<u32> handles(wd._allocator);
  for (ScheduledWork* item : wd._scheduled) vn::array::push(handles, item->handle);
  for (u32 h : handles) {
    ScheduledWork* item = parray<ScheduledWork*>::get(wd._scheduled, h);
    parray<ScheduledWork*>::remove(wd._scheduled, h, nullptr);
    free_scheduled(wd, item);
  }
  vn::array::clear(wd._scheduled_run);
}

}  // namespace vorn::world
