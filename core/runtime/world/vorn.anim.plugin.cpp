// Plugin entry points for animation clocks, intervals and the animations of entities.

#include "core/runtime/world/vorn.anim.plugin.h"

#include <algorithm>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::plugin {

namespace anim = world::anim;

namespace {

// Copies at most `capacity` items and answers the whole count.
template <typename T>
u32 anim_plugin_copy_out(const vn::Array<T>& items, u32* out, u32 capacity) {
  u32 n = std::min((u32)items.count, out ? capacity : 0u);
  for (u32 i = 0; i < n; ++i) out[i] = (u32)items.items[i];
  return (u32)items.count;
}

template <typename T, T (*Op)(world::World, u32)>
T anim_plugin_interval_get(u32 world, u32 interval) {
  return anim::interval_valid(world, interval) ? Op(world, interval) : T{};
}

}  // namespace

u32 world_clock_create(u32 world, f32 rate, bool running) { return anim::clock_create(world, rate, running); }
f64 world_clock_time(u32 world, u32 clock) { return anim::clock_time(world, clock); }
f64 world_clock_prev_time(u32 world, u32 clock) { return anim::clock_prev_time(world, clock); }
f64 world_clock_delta(u32 world, u32 clock) { return anim::clock_time(world, clock) - anim::clock_prev_time(world, clock); }

u32 world_interval_create(u32 world, f32 duration, f32 rate) { return anim::interval_create(world, duration, rate); }
void world_interval_destroy(u32 world, u32 interval) { anim::interval_destroy(world, interval); }
f32 world_interval_time(u32 world, u32 interval) { return anim_plugin_interval_get<f32, anim::interval_time>(world, interval); }

#define VORN_ANIM_PLUGIN_SET(name, T) \
  void world_interval_##name(u32 world, u32 interval, T v) { \
    if (anim::interval_valid(world, interval)) anim::interval_##name(world, interval, v); \
  }
VORN_ANIM_PLUGIN_SET(set_time, f32)
VORN_ANIM_PLUGIN_SET(set_now, f32)
VORN_ANIM_PLUGIN_SET(set_play_count, i32)
VORN_ANIM_PLUGIN_SET(set_clock, u32)
VORN_ANIM_PLUGIN_SET(set_rate, f32)
VORN_ANIM_PLUGIN_SET(set_duration, f32)
VORN_ANIM_PLUGIN_SET(set_start, f32)
VORN_ANIM_PLUGIN_SET(set_end, f32)
#undef VORN_ANIM_PLUGIN_SET

f32 world_interval_get_now(u32 world, u32 interval) { return anim_plugin_interval_get<f32, anim::interval_get_now>(world, interval); }
i32 world_interval_get_play_count(u32 world, u32 interval) {
  return anim_plugin_interval_get<i32, anim::interval_get_play_count>(world, interval);
}
u32 world_interval_get_clock(u32 world, u32 interval) { return anim_plugin_interval_get<u32, anim::interval_get_clock>(world, interval); }
f32 world_interval_get_rate(u32 world, u32 interval) { return anim_plugin_interval_get<f32, anim::interval_get_rate>(world, interval); }
f32 world_interval_get_duration(u32 world, u32 interval) {
  return anim_plugin_interval_get<f32, anim::interval_get_duration>(world, interval);
}
f32 world_interval_get_start(u32 world, u32 interval) { return anim_plugin_interval_get<f32, anim::interval_get_start>(world, interval); }
f32 world_interval_get_end(u32 world, u32 interval) { return anim_plugin_interval_get<f32, anim::interval_get_end>(world, interval); }

void world_anim_create(u32 entity) {
  if (world::entity::valid(entity)) world::modifier_create(core::id32(anim::kAnimModifier), entity);
}
void world_anim_destroy(u32 entity) {
  if (anim::has(entity)) anim::destroy(entity);
}
bool world_anim_has(u32 entity) { return anim::has(entity); }
u32 world_anim_play(u32 entity, u32 asset, f32 offset, f64 blend) { return anim::play(entity, asset, offset, blend); }
u32 world_anim_play_block(u32 entity, u32 block, u32 instance, u32 asset, f32 offset, f64 blend, bool refresh) {
  return anim::play_block(entity, block, instance, asset, offset, blend, refresh);
}
u32 world_anim_play_on(u32 entity, f32 offset, f64 blend) { return anim::play_on(entity, offset, blend); }
u32 world_anim_play_only(u32 entity, u32 asset, f32 offset) { return anim::play_only(entity, asset, offset); }
void world_anim_stop(u32 entity, u32 anim, bool reset) { anim::stop_anim(entity, anim, reset); }
void world_anim_stop_all(u32 entity, bool reset) { anim::stop_all(entity, reset); }
bool world_anim_valid(u32 entity, u32 anim) { return anim::valid(entity, anim); }

u32 world_anim_get_active(u32 entity, u32* out, u32 capacity) {
  vn::Array<u32> active(vn::default_allocator());
  anim::get_active_anims(entity, active);
  return anim_plugin_copy_out(active, out, capacity);
}

u32 world_anim_get_source_id(u32 entity, u32 anim) { return anim::get_source_id(entity, anim); }
u8 world_anim_get_state(u32 entity, u32 anim) { return anim::get_state(entity, anim); }
void world_anim_set_persist(u32 entity, u32 anim, bool persist) { anim::set_persist(entity, anim, persist); }
bool world_anim_has_track(u32 entity, u32 anim, u32 track) { return anim::has_track(entity, anim, track); }
i32 world_anim_track_set(u32 entity, u32 anim, u32 track, u32 key, const void* value) {
  return anim::track_set(entity, anim, track, key, value);
}
void world_anim_track_set_range(u32 entity, u32 anim, u32 track, f64 from, f64 to) {
  anim::track_set_range(entity, anim, track, from, to);
}
void world_anim_track_get_range(u32 entity, u32 anim, u32 track, f64* from, f64* to) {
  anim::AnimRange r = anim::track_get_range(entity, anim, track);
  if (from) *from = r.from;
  if (to) *to = r.to;
}

void world_anim_on_event(u32 entity, u32 anim, AnimEventCallback callback, void* user) {
  if (!callback) {
    anim::on_event(entity, anim, {});
    return;
  }
  anim::on_event(entity, anim, [callback, user](world::Entity e, u32 a, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event) {
    callback(e, a, progress, value, kind, track, event, user);
  });
}

u32 world_anim_get_interval(u32 entity, u32 anim) { return anim::get_interval(entity, anim); }
f32 world_anim_get_interval_time(u32 entity, u32 anim) { return anim::get_interval_time(entity, anim); }
void world_anim_set_interval_time(u32 entity, u32 anim, f32 t) { anim::set_interval_time(entity, anim, t); }

// The animation's interval is the interval functions' with the entity's world; an animation
// that is not valid has none (its 0 would be the world's placeholder interval).
#define VORN_ANIM_PLUGIN_ANIM_SET(name, T) \
  void world_anim_set_##name(u32 entity, u32 anim, T v) { \
    if (anim::valid(entity, anim)) world_interval_set_##name(world::entity::get_world(entity), anim::get_interval(entity, anim), v); \
  }
#define VORN_ANIM_PLUGIN_ANIM_GET(name, T) \
  T world_anim_get_##name(u32 entity, u32 anim) { \
    return anim::valid(entity, anim) ? world_interval_get_##name(world::entity::get_world(entity), anim::get_interval(entity, anim)) : T{}; \
  }
VORN_ANIM_PLUGIN_ANIM_SET(play_count, i32)
VORN_ANIM_PLUGIN_ANIM_SET(rate, f32)
VORN_ANIM_PLUGIN_ANIM_SET(duration, f32)
VORN_ANIM_PLUGIN_ANIM_SET(start, f32)
VORN_ANIM_PLUGIN_ANIM_SET(end, f32)
VORN_ANIM_PLUGIN_ANIM_GET(play_count, i32)
VORN_ANIM_PLUGIN_ANIM_GET(rate, f32)
VORN_ANIM_PLUGIN_ANIM_GET(duration, f32)
VORN_ANIM_PLUGIN_ANIM_GET(start, f32)
VORN_ANIM_PLUGIN_ANIM_GET(end, f32)
#undef VORN_ANIM_PLUGIN_ANIM_SET
#undef VORN_ANIM_PLUGIN_ANIM_GET

void world_anim_clear_active(u32 entity) { anim::stop_all(entity, true); }

void world_anim_set_auto_play(u32 entity, const u32* assets, u32 count) {
  vn::Array<ID32> list(vn::default_allocator());
  for (u32 i = 0; assets && i < count; ++i) vn::array::push(list, (ID32)assets[i]);
  anim::set_auto_play(entity, list);
}

u32 world_anim_get_auto_play(u32 entity, u32* out, u32 capacity) {
  vn::Array<ID32> list(vn::default_allocator());
  anim::get_auto_play(entity, list);
  return anim_plugin_copy_out(list, out, capacity);
}

u32 world_anim_get_auto_played(u32 entity, u32* out, u32 capacity) {
  vn::Array<u32> list(vn::default_allocator());
  anim::get_auto_played(entity, list);
  return anim_plugin_copy_out(list, out, capacity);
}

void world_anim_stop_auto_played(u32 entity) { anim::stop_auto_played(entity); }

u32 world_anim_tracks_add(u32 entity, u32 kind) { return anim::has(entity) ? (u32)anim::tracks_add(entity, kind) : 0u; }
void world_anim_tracks_clear(u32 entity) {
  if (anim::has(entity)) anim::tracks_clear(entity);
}

}  // namespace vorn::plugin
