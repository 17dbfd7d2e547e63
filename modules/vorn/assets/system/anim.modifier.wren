// Animation from scripts. AnimInterval: free-standing spans of time of a world, driven by a
// clock (0: the world's own time), answering a normalised position. Anim: animations playing
// on an entity that carries the anim modifier, each with an interval of its own. Worlds,
// entities, anims, intervals and clocks are tagged handles; names are texts.

class AnimInterval {
  foreign static create(world, duration, rate)
  foreign static time(world, interval)
  foreign static set_time(world, interval, time)
  foreign static set_now(world, interval, offset)
  foreign static set_play_count(world, interval, count)
  foreign static set_clock(world, interval, clock)
  foreign static set_rate(world, interval, rate)
  foreign static set_duration(world, interval, duration)
  foreign static set_start(world, interval, start)
  foreign static set_end(world, interval, end)
  foreign static get_now(world, interval)
  foreign static get_play_count(world, interval)
  foreign static get_clock(world, interval)
  foreign static get_rate(world, interval)
  foreign static get_duration(world, interval)
  foreign static get_start(world, interval)
  foreign static get_end(world, interval)
}

class Anim {
  // lifetime and queries
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static valid(entity, anim)
  foreign static get_source_id(entity, anim)
  foreign static get_state(entity, anim)
  foreign static get_active_anims(entity)

  // playing and stopping
  foreign static play(entity, asset, offset)
  foreign static blend(entity, asset, blend_time, offset)
  foreign static play_only(entity, asset, offset)
  foreign static play_block(entity, block, instance, offset, reparse)
  foreign static play_on(entity, offset, blend_time)
  foreign static stop(entity, anim, run_stop_hooks)
  foreign static stop_all(entity, run_stop_hooks)

  // tracks
  foreign static create_track(entity, anim, name, kind)
  foreign static track_set_channel_(entity, anim, track, channel, a, b, c)
  foreign static has_track(entity, anim, track)
  foreign static track_set(entity, anim, track, kind, value)
  foreign static track_set_range(entity, anim, track, from, to)
  foreign static track_get_range(entity, anim, track)
  foreign static tracks_add_(entity, type)
  foreign static tracks_clear(entity)

  // the animation's interval
  foreign static set_play_count(entity, anim, count)
  foreign static set_rate(entity, anim, rate)
  foreign static set_start(entity, anim, start)
  foreign static set_end(entity, anim, end)
  foreign static get_play_count(entity, anim)
  foreign static get_rate(entity, anim)
  foreign static get_duration(entity, anim)
  foreign static get_start(entity, anim)
  foreign static get_end(entity, anim)
  foreign static set_interval_time(entity, anim, time)
  foreign static get_interval_time(entity, anim)
  foreign static set_persist(entity, anim, persist)

  // events: fn receives (entity, anim, a, b, id0, id1, event)
  foreign static on_event(entity, anim, fn)
}
