#include "core/runtime/audio/vorn.audio.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::audio::assets_db {

bool available() { return vorn::assets::initialized(); }
const u8* get_data(ID32 type, ID32 id, u64* count, bool* owned) {
  if (owned) *owned = false;
  if (count) *count = 0;
  return available() ? vorn::assets::get_data(type, id, count, owned) : nullptr;
}
u32 get_handle(ID32 type, ID32 id) { return available() ? vorn::assets::get_handle(type, id) : 0; }
void set_handle(ID32 type, ID32 id, u32 handle) {
  if (available()) vorn::assets::set_handle(type, id, handle);
}
bool is_loaded(ID32 type, ID32 id) { return available() && vorn::assets::is_loaded(type, id); }
blocks::BlockStruct get_block(ID32 type) {
  return available() ? vorn::assets::get_block(type) : blocks::BlockStruct(0);
}
// Sources read their compiled bytes (the registry's second list), buses their data rows (the first).
u32 register_loader(ID32 type, LoaderFn fn, bool reads_bytes) {
  if (!available()) return 0;
  return vorn::assets::register_loader(
      type, [fn, reads_bytes](ID32 t, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32) {
        fn(t, reads_bytes ? data : rows);
      });
}

}  // namespace vorn::audio::assets_db

namespace vorn::audio {

namespace {

State g;

const char* const kEventNames[] = {"unknown", "played",        "refused", "stopped", "paused", "resumed",
                                   "virtualized", "devirtualized", "source",  "bus",     "device"};
const char* const kReasonNames[] = {"unknown",  "user",       "finished",    "stolen",    "replaced", "owner_gone",
                                    "budget_full", "not_loaded", "invalid",  "out_of_reach", "in_reach", "cooldown",
                                    "limit",    "reloaded",   "defined",     "created",   "destroyed", "lost"};
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == 11);
static_assert(sizeof(kReasonNames) / sizeof(kReasonNames[0]) == 18);

const log::Entry kEmptyEntry{0, 0, 0.0, kEventUnknown, kReasonUnknown, 0, 0, 0, 0, 0.0f};

i32 config_int(const char* key, i32 def) { return config::initialized() ? config::get_int32(key, def) : def; }
f64 config_number(const char* key, f64 def) { return config::initialized() ? config::get_number(key, def) : def; }
bool config_bool(const char* key, bool def) { return config::initialized() ? config::get_bool(key, def) : def; }

void register_names() {
  if (!strings::initialized()) return;
  for (const char* n : kEventNames) strings::add_key(core::hash_32(n, (u32)strlen(n)), n, (u32)strlen(n));
  for (const char* n : kReasonNames) strings::add_key(core::hash_32(n, (u32)strlen(n)), n, (u32)strlen(n));
}

}  // namespace

State& mod() { return g; }
mixer::Engine* engine() { return g.engine; }
vn::Allocator* alloc() { return g.allocator; }
bool running() { return g.engine != nullptr; }
i32 source_definitions() { return g.definitions; }

void set_device_hints(i32 buffer_frames, bool raw_stream) {
  if (buffer_frames > 0) SDL_SetHint("SDL_AUDIO_DEVICE_SAMPLE_FRAMES", std::to_string(buffer_frames).c_str());
  SDL_SetHint("SDL_AUDIO_DEVICE_RAW_STREAM", raw_stream ? "1" : "0");
}

i32 default_device_rate() {
  // Audio started only to ask is stopped again: the mixer starts it itself, with its fallback.
  mixer::QuietStderr quiet;
  bool started = false;
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    started = true;
  }
  SDL_AudioSpec spec{};
  i32 rate = SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq > 0 ? spec.freq : 0;
  if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return rate;
}

void init() { init_with(mixer::AUTO); }

void init_with(mixer::Backend backend) {
  if (g.engine) return;
  g.allocator = VN_CREATE_SCOPED("audio");

  i32 rate = config_int("vorn.audio.sample_rate", 0);
  i32 buffer_frames = config_int("vorn.audio.buffer_frames", 1024);
  i32 channels = config_int("vorn.audio.channels", 2);
  i32 max_voices = config_int("vorn.audio.max_voices", 128);
  f64 master = config_number("vorn.audio.master_volume", 1.0);
  bool raw_stream = config_bool("vorn.audio.raw_stream", false);
  bool meter = config_bool("vorn.audio.loudness_meter", true);

  if (backend != mixer::OFFLINE) {
    set_device_hints(buffer_frames, raw_stream);
    if (rate <= 0) rate = default_device_rate();
  }

  g.engine = VN_NEW(g.allocator, mixer::Engine, g.allocator);
  // A refused start leaves the module running without sound.
  g.engine->init(mixer::CLIP_ROUNDOFF, backend, rate > 0 ? (u32)rate : 0, buffer_frames > 0 ? (u32)buffer_frames : 0,
                 channels > 0 ? (u32)channels : 2);
  g.engine->set_max_active_voice_count(max_voices > 0 ? (u32)max_voices : 128);
  g.engine->set_global_volume((f32)master);

  g.waves = VN_NEW(g.allocator, vn::Hash<mixer::Wav*>, g.allocator);
  g.buses = VN_NEW(g.allocator, parray<BusRecord>, g.allocator);
  g.voices = VN_NEW(g.allocator, parray<Voice>, g.allocator);
  g.sources = VN_NEW(g.allocator, parray<Source>, g.allocator);
  g.source_map = VN_NEW(g.allocator, vn::Hash<u32>, g.allocator);
  g.solo_count = 0;
  g.visualization = false;
  g.definitions = 0;

  g.log = VN_NEW(g.allocator, LogRing);
  log::clear();
  register_names();

  u32 device_rate = g.engine->sample_rate();
  log::event(kEventDevice, kReasonCreated, 0, 0, 0, (f32)device_rate);
  const char* backend_name = g.engine->backend_name();
  u32 buffer = g.engine->buffer_size();
  spdlog::info("vorn / audio / device / {} / {} hz / {} ch / buffer {} ({:.1f} ms)\n",
               backend_name ? backend_name : "unknown", device_rate, g.engine->channels(), buffer,
               device_rate ? f64(buffer) / f64(device_rate) * 1000.0 : 0.0);

  g.tick = frame::tick_before(frame::kSectionVisual, [](double dt) { tick_3d_audio(dt); });

  // Loaders stay with the registry they were added to: a registry started since gets its own.
  if (assets_db::available()) {
    if (!vorn::assets::has_loader(kSourceAssetType)) assets_db::register_loader(kSourceAssetType, load_audio_assets, true);
    if (!vorn::assets::has_loader(kBusAssetType)) assets_db::register_loader(kBusAssetType, load_bus_assets, false);
  }

  if (meter) {
    loudness::set_target(config_number("vorn.audio.loudness_target", -23.0),
                         config_number("vorn.audio.true_peak_limit", -1.0));
    loudness::start();
  }
}

void shutdown() {
  loudness::stop();
  if (g.tick) {
    frame::tick_off(g.tick);
    g.tick = 0;
  }
  if (g.log) {
    log::clear();
    VN_DELETE(g.allocator, g.log);
    g.log = nullptr;
  }
  if (g.buses) {
    for (BusRecord& b : *g.buses) VN_DELETE(g.allocator, static_cast<mixer::Bus*>(b.bus));
    VN_DELETE(g.allocator, g.buses);
    g.buses = nullptr;
  }
  if (g.waves) {
    for (auto& e : *g.waves) VN_DELETE(g.allocator, e.value);
    VN_DELETE(g.allocator, g.waves);
    g.waves = nullptr;
  }
  if (g.voices) VN_DELETE(g.allocator, g.voices);
  if (g.source_map) VN_DELETE(g.allocator, g.source_map);
  if (g.sources) VN_DELETE(g.allocator, g.sources);
  g.voices = nullptr;
  g.source_map = nullptr;
  g.sources = nullptr;
  if (g.engine) {
    g.engine->stop_all();
    g.engine->deinit();
    VN_DELETE(g.allocator, g.engine);
    g.engine = nullptr;
  }
  g.solo_count = 0;
  g.visualization = false;
  if (g.allocator) {
    vn::destroy_scoped(g.allocator);
    g.allocator = nullptr;
  }
}

void state(AudioState& out) {
  out = AudioState{};
  out.backend = "none";
  if (!g.engine) return;
  mixer::Engine& e = *g.engine;
  out.voices = e.voice_count();
  out.active = e.active_voice_count();
  out.max_active = e.max_active_voice_count();
  out.ceiling = mixer::kVoiceSlots;
  out.waves = g.waves ? (u32)vn::hash::size(*g.waves) : 0;
  out.buses = g.buses ? (u32)parray<BusRecord>::size(*g.buses) : 0;
  if (g.waves)
    for (auto& w : *g.waves) out.decoded_bytes += u64(w.value->channels()) * w.value->sample_count() * 4;
  out.master_volume = e.global_volume();
  out.sample_rate = e.sample_rate();
  out.channels = e.channels();
  out.buffer_frames = e.buffer_size();
  out.backend = e.backend_name() ? e.backend_name() : "unknown";
}

void set_visualization(bool on) {
  if (!g.engine || on == g.visualization) return;
  g.visualization = on;
  g.engine->set_visualization(on);
  for (BusRecord& b : *g.buses) static_cast<mixer::Bus*>(b.bus)->set_visualization(on);
}

}  // namespace vorn::audio

namespace vorn::audio::log {

namespace {
u64 g_sequence = 0;  // never reset
}

void event(ID32 ev, ID32 reason, u32 voice, ID32 asset, u32 bus, f32 value) {
  Entry e{0, 0, 0.0, ev, reason, voice, 0, asset, bus, value};
  append(e);
}

void append(const Entry& entry) {
  LogRing* r = g.log;
  if (!r || r->paused) return;
  Entry& slot = r->entries[r->write];
  slot = entry;
  slot.sequence = ++g_sequence;
  slot.frame = frame::index();
  slot.time = runtime::now();
  r->write = (r->write + 1) % kCapacity;
  if (r->held < kCapacity) r->held += 1;
  else r->fell_off += 1;
}

const Entry& get(i32 i) {
  LogRing* r = g.log;
  if (!r || i < 0 || i >= r->held) return kEmptyEntry;
  i32 first = (r->write - r->held + 2 * kCapacity) % kCapacity;
  return r->entries[(i + first) % kCapacity];
}

i32 count() { return g.log ? g.log->held : 0; }
i32 capacity() { return kCapacity; }
u64 total() { return g_sequence; }
u64 fell_off() { return g.log ? g.log->fell_off : 0; }
void set_paused(bool on) {
  if (g.log) g.log->paused = on;
}
bool paused() { return g.log ? g.log->paused : false; }

void clear() {
  LogRing* r = g.log;
  if (!r) return;
  memset(r->entries, 0, sizeof(r->entries));
  r->write = 0;
  r->held = 0;
  r->fell_off = 0;
}

const char* name(ID32 id) {
  const char* text = strings::initialized() ? strings::find(id) : nullptr;
  return text ? text : "unknown";
}

}  // namespace vorn::audio::log
