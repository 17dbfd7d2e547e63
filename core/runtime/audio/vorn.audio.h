#pragma once

// The audio module: one mixer engine with its device, the event log, waves decoded from
// audio assets, sources, voices, buses, spatial voices, the per-frame audio tick and the
// loudness meter of the final mix. Main thread only, except the meter's post-mix hook.

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::audio {

// A refused play.
constexpr u32 kRefused = 0xFFFFFFFFu;

constexpr ID32 kSourceAssetType = core::id32("vorn: type/audio.asset");
constexpr ID32 kBusAssetType = core::id32("vorn: type/audio.bus.asset");

// Source kinds.
constexpr ID32 kKindSource = core::id32("source");
constexpr ID32 kKindCue = core::id32("cue");
constexpr ID32 kKindContainer = core::id32("container");

// Event kinds of the log.
constexpr ID32 kEventUnknown = core::id32("unknown");
constexpr ID32 kEventPlayed = core::id32("played");
constexpr ID32 kEventRefused = core::id32("refused");
constexpr ID32 kEventStopped = core::id32("stopped");
constexpr ID32 kEventPaused = core::id32("paused");
constexpr ID32 kEventResumed = core::id32("resumed");
constexpr ID32 kEventVirtualized = core::id32("virtualized");
constexpr ID32 kEventDevirtualized = core::id32("devirtualized");
constexpr ID32 kEventSource = core::id32("source");
constexpr ID32 kEventBus = core::id32("bus");
constexpr ID32 kEventDevice = core::id32("device");

// Reasons of the log.
constexpr ID32 kReasonUnknown = core::id32("unknown");
constexpr ID32 kReasonUser = core::id32("user");
constexpr ID32 kReasonFinished = core::id32("finished");
constexpr ID32 kReasonStolen = core::id32("stolen");
constexpr ID32 kReasonReplaced = core::id32("replaced");
constexpr ID32 kReasonOwnerGone = core::id32("owner_gone");
constexpr ID32 kReasonBudgetFull = core::id32("budget_full");
constexpr ID32 kReasonNotLoaded = core::id32("not_loaded");
constexpr ID32 kReasonInvalid = core::id32("invalid");
constexpr ID32 kReasonOutOfReach = core::id32("out_of_reach");
constexpr ID32 kReasonInReach = core::id32("in_reach");
constexpr ID32 kReasonCooldown = core::id32("cooldown");
constexpr ID32 kReasonLimit = core::id32("limit");
constexpr ID32 kReasonReloaded = core::id32("reloaded");
constexpr ID32 kReasonDefined = core::id32("defined");
constexpr ID32 kReasonCreated = core::id32("created");
constexpr ID32 kReasonDestroyed = core::id32("destroyed");
constexpr ID32 kReasonLost = core::id32("lost");

struct Source {
  u32 handle;
  ID32 kind;
  ID32 asset;
  ID32 wave;
  u32 version;
  bool loaded;
};

struct Voice {
  u32 handle;
  ID32 wave;
  u32 mixer_handle;
  u32 bus;
  f32 volume;
  f64 position;
  f64 length;
  u32 ticks_waited;
  bool spatial;
  bool looping;
  bool muted;
  bool solo;
  bool start_pending;
  bool spatial_set;
};

struct BusRecord {
  ID32 asset;
  u32 handle;
  u32 mixer_handle;
  void* bus;  // the mixer's bus object, owned by the record
};

struct AudioState {
  u32 voices;
  u32 active;
  u32 max_active;
  u32 ceiling;
  u32 waves;
  u32 buses;
  u64 decoded_bytes;
  f32 master_volume;
  u32 sample_rate;
  u32 channels;
  u32 buffer_frames;
  const char* backend;
};

struct VoiceInfo {
  u32 handle;
  ID32 wave;
  u32 bus;
  f32 volume;
  f32 final_volume;
  f32 pan;
  f32 speed;
  f64 position;
  f64 length;
  u32 loop_count;
  bool spatial;
  bool paused;
  bool looping;
  bool active;
  bool muted;
  bool solo;
};

struct WaveInfo {
  u32 asset;
  f64 length;
  u64 decoded_bytes;
  i32 voices;
  i32 sample_rate;
  u32 channels;
};

struct BusInfo {
  u32 handle;
  ID32 asset;
  f32 volume;
  u32 channels;
  u32 voices;
  f32 level0;
  f32 level1;
};

// --- module -----------------------------------------------------------------------------

void init();
void shutdown();
vn::Allocator* alloc();
bool running();
void state(AudioState& out);
void set_visualization(bool on);
i32 source_definitions();
void set_device_hints(i32 buffer_frames, bool raw_stream);
i32 default_device_rate();

// --- sources and waves ------------------------------------------------------------------

void define_source(ID32 asset, const void* bytes, u64 count);
u32 source(ID32 asset);
u32 cue(ID32 asset);
u32 container(ID32 asset);
u32 make_source(ID32 kind, ID32 asset);
bool valid(u32 source);
ID32 kind_of(u32 source);
bool loaded(u32 source);
u32 source_asset(u32 source);
u32 source_wave(u32 source);
u32 source_version(u32 source);
f64 source_duration(u32 source);
f64 duration(ID32 asset);
i32 source_count();
u32 source_at(i32 i);
// Loader of the audio asset type.
void load_audio_assets(ID32 type, const vn::Array<u32>& ids);

// --- voices -----------------------------------------------------------------------------

u32 play(u32 source, bool spatial, u32 bus, f32 volume);
u32 loop(u32 source, bool spatial, u32 bus, f32 volume);
u32 play_asset(ID32 asset);
void stop(u32 voice, ID32 reason = kReasonUser);
void pause(u32 voice, bool paused);
bool pause_of(u32 voice);
bool playing(u32 voice);
void volume(u32 voice, f32 value);
f32 volume_of(u32 voice);
void pan(u32 voice, f32 value);
f32 pan_of(u32 voice);
void pitch(u32 voice, f32 value);
f32 pitch_of(u32 voice);
void set_looping(u32 voice, bool on);
bool looping(u32 voice);
void seek(u32 voice, f64 seconds);
f64 position(u32 voice);
f64 stream_time(u32 voice);
u32 voice_handle(u32 voice);

void set_mute(u32 voice, bool on);
void set_solo(u32 voice, bool on);
void clear_mutes();
bool solo_active();
void apply_gain(u32 voice);
void voices_info(vn::Array<VoiceInfo>& out);
void waves_info(vn::Array<WaveInfo>& out);
// (minimum, maximum) of each of n columns of one channel of a loaded wave; false when it has
// no such channel or no samples.
bool wave_peaks(ID32 asset, i32 n, vn::Array<f32>& out, u32 channel = 0);

// --- spatial audio and the tick ---------------------------------------------------------

void set_listener(const f32 position[3], const f32 at[3], const f32 up[3], const f32 velocity[3]);
void set_3d(u32 voice, const f32 position[3], const f32 velocity[3], f32 doppler, i32 model, f32 min_distance,
            f32 max_distance, f32 rolloff);
void tick_3d_audio(double dt);

// --- buses ------------------------------------------------------------------------------

u32 bus_create(f32 volume, i32 channels, ID32 asset);
bool bus_destroy(u32 bus);
bool bus_valid(u32 bus);
i32 bus_set_channels(u32 bus, i32 channels);
void bus_set_volume(u32 bus, f32 volume);
f32 bus_get_volume(u32 bus);
void bus_set_default_volume(u32 bus, f32 volume);
void bus_annex(u32 bus, u32 voice);
void buses_info(vn::Array<BusInfo>& out);
void load_bus_assets(ID32 type, const vn::Array<u32>& ids);

}  // namespace vorn::audio

namespace vorn::audio::log {

constexpr i32 kCapacity = 4096;

struct Entry {
  u64 sequence;
  u64 frame;
  f64 time;
  ID32 event;
  ID32 reason;
  u32 voice;
  u32 source;
  ID32 asset;
  u32 bus;
  f32 value;
};

void event(ID32 event, ID32 reason, u32 voice, ID32 asset, u32 bus, f32 value);
void append(const Entry& entry);
const Entry& get(i32 i);
i32 count();
i32 capacity();
u64 total();
u64 fell_off();
void set_paused(bool paused);
bool paused();
void clear();
const char* name(ID32 id);

}  // namespace vorn::audio::log

namespace vorn::audio::loudness {

struct LoudnessResult {
  f64 momentary;
  f64 short_term;
  f64 integrated;
  f64 range;
  f64 true_peak;
  f64 sample_peak;
  f64 rms;
  u32 sample_rate;
  u32 channels;
  u64 blocks;
  u64 dropped;
  u64 format_changes;
  bool hooked;
};

struct Format {
  i32 rate;
  i32 channels;
};

void set_target(f64 target, f64 limit);
f64 target();
f64 true_peak_limit();
void start();
void stop();
void reset();
void tick();
const LoudnessResult& result();
i32 history_count();
f32 history(i32 i);
// The post-mix hook: runs on the audio thread with every mixed buffer.
void postmix(void* user, const Format* format, const f32* samples, i32 bytes);
void configure(i32 rate, i32 channels);
f64 k_weight(f64 x, i32 channel);
f64 true_peak(f64 x, i32 channel);

}  // namespace vorn::audio::loudness
