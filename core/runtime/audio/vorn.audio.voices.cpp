// Waves, sources, voices, mute and solo.

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::audio {

namespace {

using Voices = parray<Voice>;
using Sources = parray<Source>;
using Buses = parray<BusRecord>;

Source* source_record(u32 source) {
  State& g = mod();
  if (!g.sources || !Sources::valid(*g.sources, source)) return nullptr;
  return &Sources::get(*g.sources, source);
}

void refresh(Source& s) {
  if (s.kind == kKindSource) {
    s.wave = s.asset;
    s.loaded = wave_of(s.wave) != nullptr;
  } else {
    s.loaded = false;
  }
}

f64 wave_length(const mixer::Wav* w) { return w ? w->length() : 0.0; }

mixer::Bus* live_bus_object(u32 bus) {
  BusRecord* b = bus_record(bus);
  return b ? static_cast<mixer::Bus*>(b->bus) : nullptr;
}

// Starts a wave through a bus object when the bus is live, else on the master output.
u32 start_wave(mixer::Wav& w, u32 bus, bool spatial, f32 volume, f32 pan, bool paused) {
  mixer::Engine& e = *engine();
  if (mixer::Bus* b = live_bus_object(bus))
    return spatial ? b->play_3d(w, 0, 0, 0, 0, 0, 0, volume, paused) : b->play(w, volume, pan, paused);
  return spatial ? e.play_3d(w, 0, 0, 0, 0, 0, 0, volume, paused) : e.play(w, volume, pan, paused);
}

void restart_voices(ID32 asset, mixer::Wav& wave) {
  State& g = mod();
  mixer::Engine& e = *g.engine;
  f64 length = wave.length();
  for (Voice& v : *g.voices) {
    if (v.wave != asset || !e.is_valid_voice_handle(v.mixer_handle)) continue;
    f64 time = e.stream_time(v.mixer_handle);
    bool looping = e.looping(v.mixer_handle);
    f32 volume = e.volume(v.mixer_handle);
    f32 pan = e.pan(v.mixer_handle);
    f32 speed = e.relative_play_speed(v.mixer_handle);
    bool was_paused = e.pause(v.mixer_handle);
    e.stop(v.mixer_handle);
    u32 h = start_wave(wave, v.bus, v.spatial, volume, pan, true);
    if (length > 0)
      while (time >= length) time -= length;
    e.seek(h, time);
    e.set_looping(h, looping);
    e.set_relative_play_speed(h, speed);
    e.set_pan(h, pan);
    // A voice paused by its owner (or a spatial voice still waiting for its tick) stays paused.
    if (!was_paused) e.set_pause(h, false);
    v.mixer_handle = h;
    v.length = length;
    v.position = time;
  }
}

u64 source_key(ID32 kind, ID32 asset, u32 probe) { return (u64(probe) << 32) | core::hash_32_combine(kind, asset); }

}  // namespace

mixer::Wav* wave_of(ID32 asset) {
  State& g = mod();
  if (!g.waves) return nullptr;
  return vn::hash::get(*g.waves, (u64)asset, (mixer::Wav*)nullptr);
}

Voice* voice_record(u32 voice) {
  State& g = mod();
  if (!g.voices || !Voices::valid(*g.voices, voice)) return nullptr;
  return &Voices::get(*g.voices, voice);
}

void remove_voice(u32 voice) {
  State& g = mod();
  Voice* v = voice_record(voice);
  if (!v) return;
  bool soloed = v->solo;
  Voices::remove(*g.voices, voice, nullptr);
  if (soloed) {
    g.solo_count = g.solo_count > 0 ? g.solo_count - 1 : 0;
    for (u32 i = 1; i < (u32)g.voices->_items.count; ++i) apply_gain(g.voices->handle_at(i));
  }
}

// --- waves and sources -------------------------------------------------------------------

void define_source(ID32 asset, const void* bytes, u64 count) {
  State& g = mod();
  if (!g.engine) return;
  mixer::Wav* old = wave_of(asset);
  mixer::Wav* w = VN_NEW(g.allocator, mixer::Wav, g.allocator);
  if (bytes && count > 0) {
    // A refused sound's line names the asset (its id when no text is known for it).
    const std::string name = strings::filled_text_or(asset, fmt::format("{:#010x}", asset).c_str());
    w->load_mem(bytes, count, name.c_str());
  }
  vn::hash::set(*g.waves, (u64)asset, w);
  g.definitions += 1;
  for (Source& s : *g.sources) {
    if (s.asset != asset && s.wave != asset) continue;
    refresh(s);
    s.version += 1;
  }
  log::event(kEventSource, old ? kReasonReloaded : kReasonDefined, 0, asset, 0, (f32)w->length());
  if (old) {
    restart_voices(asset, *w);
    // Nothing plays the replaced wave any more.
    VN_DELETE(g.allocator, old);
  }
}

u32 make_source(ID32 kind, ID32 asset) {
  State& g = mod();
  if (!g.sources || asset == 0) return 0;
  // Ids of different pairs may hash alike: probe on until the pair or a free key.
  u32 probe = 0;
  u64 key = source_key(kind, asset, probe);
  for (;;) {
    u32 h = vn::hash::get(*g.source_map, key, 0u);
    if (!Sources::valid(*g.sources, h)) break;
    Source& s = Sources::get(*g.sources, h);
    if (s.kind == kind && s.asset == asset) return h;
    key = source_key(kind, asset, ++probe);
  }
  Source s{0, kind, asset, 0, 0, false};
  u32 h = Sources::add(*g.sources, s);
  if (!h) return 0;
  Source& r = Sources::get(*g.sources, h);
  r.handle = h;
  refresh(r);
  vn::hash::set(*g.source_map, key, h);
  return h;
}

u32 source(ID32 asset) { return make_source(kKindSource, asset); }
u32 cue(ID32 asset) { return make_source(kKindCue, asset); }
u32 container(ID32 asset) { return make_source(kKindContainer, asset); }

bool valid(u32 source) { return source_record(source) != nullptr; }
ID32 kind_of(u32 source) {
  Source* s = source_record(source);
  return s ? s->kind : kEventUnknown;
}
bool loaded(u32 source) {
  Source* s = source_record(source);
  return s && s->loaded;
}
u32 source_asset(u32 source) {
  Source* s = source_record(source);
  return s ? s->asset : 0;
}
u32 source_wave(u32 source) {
  Source* s = source_record(source);
  return s ? s->wave : 0;
}
u32 source_version(u32 source) {
  Source* s = source_record(source);
  return s ? s->version : 0;
}
f64 source_duration(u32 source) {
  Source* s = source_record(source);
  return s ? wave_length(wave_of(s->wave)) : 0.0;
}
f64 duration(ID32 asset) { return wave_length(wave_of(asset)); }
i32 source_count() { return mod().sources ? Sources::size(*mod().sources) : 0; }
u32 source_at(i32 i) {
  if (i < 0 || i >= source_count()) return 0;
  return mod().sources->handle_at((u32)i + 1);
}

void load_audio_assets(ID32 type, const vn::Array<u32>& ids) {
  if (!running()) return;
  for (u64 i = 0; i < ids.count; ++i) {
    ID32 id = ids.items[i];
    u64 count = 0;
    bool owned = false;
    const u8* bytes = assets_db::get_data(type, id, &count, &owned);
    assets_db::set_handle(type, id, id);
    define_source(id, bytes, bytes ? count : 0);
    if (owned && bytes) free((void*)bytes);
  }
}

// --- voices ------------------------------------------------------------------------------

u32 play(u32 source, bool spatial, u32 bus, f32 volume) {
  State& g = mod();
  Source* s = source_record(source);
  if (!s || !g.engine) {
    log::event(kEventRefused, kReasonInvalid, 0, 0, bus, volume);
    return kRefused;
  }
  ID32 wave_id = s->wave;
  mixer::Wav* w = wave_of(wave_id);
  if (!w) {
    log::event(kEventRefused, kReasonNotLoaded, 0, wave_id, bus, volume);
    return kRefused;
  }
  u32 h = start_wave(*w, bus, spatial, volume, 0.0f, spatial);
  if (!g.engine->is_valid_voice_handle(h)) {
    log::event(kEventRefused, kReasonBudgetFull, 0, wave_id, bus, volume);
    return kRefused;
  }
  Voice v{};
  v.wave = wave_id;
  v.mixer_handle = h;
  v.bus = bus;
  v.volume = g.engine->volume(h);
  v.length = w->length();
  v.spatial = spatial;
  v.start_pending = spatial;
  u32 handle = Voices::add(*g.voices, v);
  if (!handle) {
    g.engine->stop(h);
    log::event(kEventRefused, kReasonBudgetFull, 0, wave_id, bus, volume);
    return kRefused;
  }
  Voice& r = Voices::get(*g.voices, handle);
  r.handle = handle;
  if (g.solo_count > 0) apply_gain(handle);
  log::Entry e{0, 0, 0.0, kEventPlayed, kReasonUser, handle, source, wave_id, bus, r.volume};
  log::append(e);
  return handle;
}

u32 loop(u32 source, bool spatial, u32 bus, f32 volume) {
  u32 h = play(source, spatial, bus, volume);
  if (Voice* v = voice_record(h)) {
    engine()->set_looping(v->mixer_handle, true);
    v->looping = true;
  }
  return h;
}

u32 play_asset(ID32 asset) { return play(source(asset), false, 0, -1.0f); }

void stop(u32 voice, ID32 reason) {
  Voice* v = voice_record(voice);
  if (!v) return;
  log::event(kEventStopped, reason, voice, v->wave, v->bus, v->volume);
  engine()->stop(v->mixer_handle);
  remove_voice(voice);
}

void pause(u32 voice, bool paused) {
  mixer::Engine* e = engine();
  if (!e) return;
  if (Voice* v = voice_record(voice)) {
    if (!paused) v->start_pending = false;
    if (paused != e->pause(v->mixer_handle))
      log::event(paused ? kEventPaused : kEventResumed, kReasonUser, voice, v->wave, v->bus, v->volume);
  }
  e->set_pause(voice_handle(voice), paused);
}

u32 voice_handle(u32 voice) {
  Voice* v = voice_record(voice);
  return v ? v->mixer_handle : 0;
}

bool pause_of(u32 voice) { return engine() ? engine()->pause(voice_handle(voice)) : false; }
bool playing(u32 voice) {
  Voice* v = voice_record(voice);
  return v && engine()->is_valid_voice_handle(v->mixer_handle);
}
void volume(u32 voice, f32 value) {
  if (Voice* v = voice_record(voice)) {
    v->volume = value;
    apply_gain(voice);
  }
}
f32 volume_of(u32 voice) {
  Voice* v = voice_record(voice);
  return v ? v->volume : 0.0f;
}
void pan(u32 voice, f32 value) {
  if (engine()) engine()->set_pan(voice_handle(voice), value);
}
f32 pan_of(u32 voice) { return engine() ? engine()->pan(voice_handle(voice)) : 0.0f; }
void pitch(u32 voice, f32 value) {
  if (engine()) engine()->set_relative_play_speed(voice_handle(voice), value);
}
f32 pitch_of(u32 voice) { return engine() ? engine()->relative_play_speed(voice_handle(voice)) : 1.0f; }
void set_looping(u32 voice, bool on) {
  if (!engine()) return;
  engine()->set_looping(voice_handle(voice), on);
  if (Voice* v = voice_record(voice)) v->looping = on;
}
bool looping(u32 voice) { return engine() ? engine()->looping(voice_handle(voice)) : false; }
void seek(u32 voice, f64 seconds) {
  if (engine()) engine()->seek(voice_handle(voice), seconds);
}
f64 position(u32 voice) { return voice_record(voice) ? engine()->stream_position(voice_handle(voice)) : 0.0; }
f64 stream_time(u32 voice) { return voice_record(voice) ? engine()->stream_time(voice_handle(voice)) : 0.0; }

// --- mute, solo and inspection -----------------------------------------------------------

void apply_gain(u32 voice) {
  Voice* v = voice_record(voice);
  if (!v) return;
  f32 gain = v->muted ? 0.0f : 1.0f;
  if (!v->solo && mod().solo_count > 0) gain = 0.0f;
  engine()->set_volume(v->mixer_handle, gain * v->volume);
}

void set_mute(u32 voice, bool on) {
  if (Voice* v = voice_record(voice)) {
    v->muted = on;
    apply_gain(voice);
  }
}

void set_solo(u32 voice, bool on) {
  State& g = mod();
  Voice* v = voice_record(voice);
  if (!v || v->solo == on) return;
  v->solo = on;
  if (on) g.solo_count += 1;
  else if (g.solo_count > 0) g.solo_count -= 1;
  for (u32 i = 1; i < (u32)g.voices->_items.count; ++i) apply_gain(g.voices->handle_at(i));
}

void clear_mutes() {
  State& g = mod();
  if (!g.engine) return;
  g.solo_count = 0;
  for (Voice& v : *g.voices) {
    v.muted = false;
    v.solo = false;
  }
  for (u32 i = 1; i < (u32)g.voices->_items.count; ++i) apply_gain(g.voices->handle_at(i));
}

bool solo_active() { return mod().solo_count > 0; }

void voices_info(vn::Array<VoiceInfo>& out) {
  vn::array::clear(out);
  State& g = mod();
  if (!g.engine) return;
  mixer::Engine& e = *g.engine;
  for (Voice& v : *g.voices) {
    u32 m = v.mixer_handle;
    VoiceInfo row{};
    row.handle = v.handle;
    row.wave = v.wave;
    row.bus = v.bus;
    row.volume = v.volume;
    row.final_volume = e.overall_volume(m);
    row.pan = e.pan(m);
    row.speed = e.relative_play_speed(m);
    row.position = e.stream_position(m);
    row.length = wave_length(wave_of(v.wave));
    row.loop_count = e.loop_count(m);
    row.spatial = v.spatial;
    row.paused = e.pause(m);
    row.looping = v.looping;
    row.active = e.is_voice_active(m);
    row.muted = v.muted;
    row.solo = v.solo;
    vn::array::push(out, row);
  }
}

void waves_info(vn::Array<WaveInfo>& out) {
  vn::array::clear(out);
  State& g = mod();
  if (!g.engine) return;
  for (auto& entry : *g.waves) {
    mixer::Wav* w = entry.value;
    WaveInfo row{};
    row.asset = (u32)entry.key;
    row.length = w->length();
    row.decoded_bytes = u64(w->channels()) * w->sample_count() * 4;
    for (Voice& v : *g.voices) row.voices += v.wave == (ID32)entry.key ? 1 : 0;
    row.sample_rate = (i32)w->base_sample_rate();
    row.channels = w->channels();
    vn::array::push(out, row);
  }
}

bool wave_peaks(ID32 asset, i32 n, vn::Array<f32>& out, u32 channel) {
  vn::array::clear(out);
  mixer::Wav* w = running() && n > 0 ? wave_of(asset) : nullptr;
  if (!w || !w->data() || w->sample_count() == 0) return false;
  u64 frames = w->sample_count();
  u64 d = frames < (u64)n ? 1 : frames / (u64)n;
  u64 stride = w->channels() ? w->channels() : 1;
  if (channel >= stride) return false;
  const f32* data = w->data() + channel;
  for (u64 i = 0; i * d < frames && i < (u64)n; ++i) {
    f32 lo = 0.0f, hi = 0.0f;
    u64 end = (i + 1) * d < frames ? (i + 1) * d : frames;
    for (u64 k = i * d; k < end; ++k) {
      f32 s = data[k * stride];
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
    }
    vn::array::push(out, lo);
    vn::array::push(out, hi);
  }
  return out.count >= 2;
}

}  // namespace vorn::audio
