// Audio from scripts: playables named by text (sources hold sound data, cues and containers
// never do), the voices that playing them makes, the 3D listener, and mixing buses. Every
// playable, voice and bus is a number holding its handle; a handle that is not live is no
// error, its getters answer 0 (pitch 1) and false. A refused play answers 4294967295.

class Audio {
  foreign static source_(name)
  foreign static cue_(name)
  foreign static container_(name)
  foreign static kind_of(playable)
  foreign static valid(playable)
  foreign static loaded(playable)
  foreign static duration(sound)
  foreign static play(playable, volume)
  foreign static play(playable, is_3d, bus, volume)
  foreign static loop(playable, volume)
  foreign static loop(playable, is_3d, bus, volume)
  foreign static stop(voice)
  foreign static stop(voice, reason)
  foreign static playing(voice)
  foreign static volume(voice, volume)
  foreign static volume_of(voice)
  foreign static pan(voice, pan)
  foreign static pan_of(voice)
  foreign static pitch(voice, pitch)
  foreign static pitch_of(voice)
  foreign static pause(voice, paused)
  foreign static pause_of(voice)
  // Positions and velocities are [x, y] or [x, y, z]; range is [min, max]; the attenuation
  // model is 0 none, 1 inverse distance, 2 linear distance, 3 exponential distance.
  foreign static set3D(voice, position, velocity, doppler, model, range, rolloff)
  foreign static set_listener(position, at, up, velocity)
}

class Bus {
  foreign static create(volume, channels)
  foreign static destroy(bus)
  foreign static valid(bus)
  foreign static set_channels(bus, channels)
  foreign static set_volume(bus, volume)
  foreign static get_volume(bus)
}
