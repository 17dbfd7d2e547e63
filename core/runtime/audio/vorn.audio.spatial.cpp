// The listener, spatial voices and the per-frame audio tick.

#include <algorithm>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::audio {

void set_listener(const f32 p[3], const f32 at[3], const f32 up[3], const f32 v[3]) {
  if (mixer::Engine* e = engine())
    e->set_3d_listener_parameters(p[0], p[1], p[2], at[0], at[1], at[2], up[0], up[1], up[2], v[0], v[1], v[2]);
}

void set_3d(u32 voice, const f32 p[3], const f32 v[3], f32 doppler, i32 model, f32 min_distance, f32 max_distance,
            f32 rolloff) {
  mixer::Engine* e = engine();
  if (!e) return;
  if (Voice* r = voice_record(voice)) r->spatial_set = true;
  u32 h = voice_handle(voice);
  e->set_3d_source_attenuation(h, model, rolloff);
  e->set_3d_source_doppler_factor(h, doppler);
  e->set_3d_source_min_max_distance(h, min_distance, max_distance);
  e->set_3d_source_parameters(h, p[0], p[1], p[2], v[0], v[1], v[2]);
}

void tick_3d_audio(double dt) {
  State& g = mod();
  if (!g.engine) return;
  mixer::Engine& e = *g.engine;
  profiler::push("vorn::audio::tick_3d_audio");
  e.update_3d_audio();
  loudness::tick();

  for (Voice& v : *g.voices) {
    if (!v.start_pending) continue;
    u32 waited = v.ticks_waited;
    v.ticks_waited += 1;
    if (waited > 0 || v.spatial_set) {
      v.start_pending = false;
      e.set_pause(v.mixer_handle, false);
    }
  }

  vn::Array<u32> ended(vn::scratch_allocator());
  for (Voice& v : *g.voices) {
    if (!e.is_valid_voice_handle(v.mixer_handle)) {
      vn::array::push(ended, v.handle);
    } else if (!v.start_pending) {
      f64 p = e.stream_position(v.mixer_handle);
      if (p > 0) v.position = p;
    }
  }

  f64 window = std::max(2.0 * dt, 0.05);
  for (u64 i = 0; i < ended.count; ++i) {
    Voice* v = voice_record(ended.items[i]);
    if (!v) continue;
    // A sound of no length has nothing left to play (or loop) once it started: it finished.
    bool finished = v->length <= 0 || (!v->looping && v->position >= v->length - window);
    log::event(kEventStopped, finished ? kReasonFinished : kReasonStolen, v->handle, v->wave, v->bus, v->volume);
    remove_voice(v->handle);
  }
  profiler::pop();
}

}  // namespace vorn::audio
