#pragma once

// The native plugin interface's entry points for animation: clocks, intervals and the
// animations of entities, with plain values, arrays with a capacity and a function pointer
// with a user pointer in place of callables. Main thread only. A dead world or a stale
// interval makes the interval functions do nothing (getters answer 0); the animation functions
// answer 0 or nothing for an entity without the anim modifier or a stopped animation.

#include "core/runtime/core/vn/types.h"

namespace vorn::plugin {

// entity, anim, progress, value, track kind, track id, event ("start", "tick", "complete" or a
// track event's id), user.
using AnimEventCallback = void (*)(u32 entity, u32 anim, f64 progress, f64 value, u32 kind, u32 track, u32 event, void* user);

u32 world_clock_create(u32 world, f32 rate, bool running);
f64 world_clock_time(u32 world, u32 clock);
f64 world_clock_prev_time(u32 world, u32 clock);
// time minus prev_time: what the clock moved in its last advance.
f64 world_clock_delta(u32 world, u32 clock);

u32 world_interval_create(u32 world, f32 duration, f32 rate);
void world_interval_destroy(u32 world, u32 interval);
f32 world_interval_time(u32 world, u32 interval);
void world_interval_set_time(u32 world, u32 interval, f32 value);
void world_interval_set_now(u32 world, u32 interval, f32 offset);
void world_interval_set_play_count(u32 world, u32 interval, i32 count);
void world_interval_set_clock(u32 world, u32 interval, u32 clock);
void world_interval_set_rate(u32 world, u32 interval, f32 rate);
void world_interval_set_duration(u32 world, u32 interval, f32 duration);
void world_interval_set_start(u32 world, u32 interval, f32 start);
void world_interval_set_end(u32 world, u32 interval, f32 end);
f32 world_interval_get_now(u32 world, u32 interval);
i32 world_interval_get_play_count(u32 world, u32 interval);
u32 world_interval_get_clock(u32 world, u32 interval);
f32 world_interval_get_rate(u32 world, u32 interval);
f32 world_interval_get_duration(u32 world, u32 interval);
f32 world_interval_get_start(u32 world, u32 interval);
f32 world_interval_get_end(u32 world, u32 interval);

// Attaches the anim modifier (its state exists once the modifier's pre hook ran).
void world_anim_create(u32 entity);
void world_anim_destroy(u32 entity);
bool world_anim_has(u32 entity);
u32 world_anim_play(u32 entity, u32 asset, f32 offset, f64 blend);
u32 world_anim_play_block(u32 entity, u32 block, u32 instance, u32 asset, f32 offset, f64 blend, bool refresh);
u32 world_anim_play_on(u32 entity, f32 offset, f64 blend);
u32 world_anim_play_only(u32 entity, u32 asset, f32 offset);
void world_anim_stop(u32 entity, u32 anim, bool reset);
void world_anim_stop_all(u32 entity, bool reset);
bool world_anim_valid(u32 entity, u32 anim);
// Writes at most `capacity` handles and answers how many there are.
u32 world_anim_get_active(u32 entity, u32* out, u32 capacity);
u32 world_anim_get_source_id(u32 entity, u32 anim);
u8 world_anim_get_state(u32 entity, u32 anim);
void world_anim_set_persist(u32 entity, u32 anim, bool persist);
bool world_anim_has_track(u32 entity, u32 anim, u32 track);
// -1 when the animation has no such track; what the kind's retarget answers otherwise.
i32 world_anim_track_set(u32 entity, u32 anim, u32 track, u32 key, const void* value);
void world_anim_track_set_range(u32 entity, u32 anim, u32 track, f64 from, f64 to);
void world_anim_track_get_range(u32 entity, u32 anim, u32 track, f64* from, f64* to);
// Replaces the animation's listener; a null callback removes it.
void world_anim_on_event(u32 entity, u32 anim, AnimEventCallback callback, void* user);
// The animation's interval: its controls are the interval functions with the entity's world.
u32 world_anim_get_interval(u32 entity, u32 anim);
f32 world_anim_get_interval_time(u32 entity, u32 anim);
void world_anim_set_interval_time(u32 entity, u32 anim, f32 t);
// The controls of the animation's interval (nothing, or 0, for an animation that is not valid).
void world_anim_set_play_count(u32 entity, u32 anim, i32 count);
void world_anim_set_rate(u32 entity, u32 anim, f32 rate);
void world_anim_set_duration(u32 entity, u32 anim, f32 duration);
void world_anim_set_start(u32 entity, u32 anim, f32 start);
void world_anim_set_end(u32 entity, u32 anim, f32 end);
i32 world_anim_get_play_count(u32 entity, u32 anim);
f32 world_anim_get_rate(u32 entity, u32 anim);
f32 world_anim_get_duration(u32 entity, u32 anim);
f32 world_anim_get_start(u32 entity, u32 anim);
f32 world_anim_get_end(u32 entity, u32 anim);
// Stops every active animation at once (with reset) and empties the active list.
void world_anim_clear_active(u32 entity);
void world_anim_set_auto_play(u32 entity, const u32* assets, u32 count);
u32 world_anim_get_auto_play(u32 entity, u32* out, u32 capacity);
u32 world_anim_get_auto_played(u32 entity, u32* out, u32 capacity);
void world_anim_stop_auto_played(u32 entity);
// A track of kind `kind` appended to the entity's inline animation: the track's block (0 without
// the anim modifier); tracks_clear empties the inline animation's tracks.
u32 world_anim_tracks_add(u32 entity, u32 kind);
void world_anim_tracks_clear(u32 entity);

}  // namespace vorn::plugin
