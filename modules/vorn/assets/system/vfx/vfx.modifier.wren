// The vfx modifier from scripts: an entity's particle machine and its emitters. An emitter is
// named by its id text; the forms without one act on every emitter. Operations on an entity
// without a machine do nothing; the getters answer 0 or false.

class Vfx {
  foreign static destroy(entity)
  foreign static has(entity)

  static play(entity) { play_(entity, null) }
  static play(entity, emitter) { play_(entity, emitter) }
  static stop(entity) { stop_(entity, null) }
  static stop(entity, emitter) { stop_(entity, emitter) }
  static pause(entity) { pause_(entity, null) }
  static pause(entity, emitter) { pause_(entity, emitter) }
  static resume(entity) { resume_(entity, null) }
  static resume(entity, emitter) { resume_(entity, emitter) }
  // Particles gone, time and runs back to 0, playing again.
  static restart(entity) { restart_(entity, null) }
  static restart(entity, emitter) { restart_(entity, emitter) }
  // Removes the live particles.
  static clear(entity) { clear_(entity, null) }
  static clear(entity, emitter) { clear_(entity, emitter) }
  // A new random seed.
  static reseed(entity) { reseed_(entity, null) }
  static reseed(entity, emitter) { reseed_(entity, emitter) }
  // Spawns count particles (cut to a whole number) at each emitter's next step.
  static burst(entity, count) { burst_(entity, count, null) }
  static burst(entity, count, emitter) { burst_(entity, count, emitter) }
  static get_particle_count(entity) { get_particle_count_(entity, null) }
  static get_particle_count(entity, emitter) { get_particle_count_(entity, emitter) }

  foreign static play_(entity, emitter)
  foreign static stop_(entity, emitter)
  foreign static pause_(entity, emitter)
  foreign static resume_(entity, emitter)
  foreign static restart_(entity, emitter)
  foreign static clear_(entity, emitter)
  foreign static reseed_(entity, emitter)
  foreign static burst_(entity, count, emitter)
  // Steps the machine in fixed steps to the time (seconds); an earlier time restarts it first.
  foreign static seek(entity, time)

  foreign static is_playing(entity)
  foreign static is_paused(entity)
  foreign static get_time(entity)
  foreign static get_duration(entity)
  foreign static get_runs(entity)
  foreign static get_particle_count_(entity, emitter)
}
