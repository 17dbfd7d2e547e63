// The mixer under the audio module, on SDL audio: sources, engine set-up, streams fed by a
// worker thread, voices, the 3D listener and sources, and the mixing callback that runs on
// the audio device's thread. See docs/audio.md.

#include "core/runtime/audio/mixer/vorn.mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>
#include <spdlog/spdlog.h>

#include "core/runtime/audio/mixer/vorn.mixer.decode.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::mixer {

namespace {

constexpr u32 kGenBits = 22;
constexpr u32 kSlotBits = 10;
static_assert((1u << kSlotBits) == kVoiceSlots);
constexpr u64 kNoEnd = ~u64(0);
constexpr u32 kRingFrames = 16384;
constexpr u32 kWraps = 16;
constexpr i32 kMaxBusDepth = 8;
constexpr f32 kPi = 3.14159265358979323846f;

// Speaker side of each output channel: -1 left, +1 right, 0 centre, 2 low-frequency.
constexpr i32 kLfe = 2;
constexpr i32 kSides[9][8] = {
    {0},
    {0},
    {-1, 1},
    {0},
    {-1, 1, -1, 1},
    {0},
    {-1, 1, 0, kLfe, -1, 1},
    {0},
    {-1, 1, 0, kLfe, -1, 1, -1, 1},
};
// Speaker directions (x right, z front) for 3D panning over 4, 6 and 8 channels.
constexpr f32 kD = 0.70710678f;
constexpr f32 kSpeakerDir[9][8][2] = {
    {},
    {},
    {},
    {},
    {{-kD, kD}, {kD, kD}, {-kD, -kD}, {kD, -kD}},
    {},
    {{-kD, kD}, {kD, kD}, {0, 1}, {0, 0}, {-kD, -kD}, {kD, -kD}},
    {},
    {{-kD, kD}, {kD, kD}, {0, 1}, {0, 0}, {-kD, -kD}, {kD, -kD}, {-1, 0}, {1, 0}},
};

bool valid_channels(u32 c) { return c == 1 || c == 2 || c == 4 || c == 6 || c == 8; }

}  // namespace

struct Wrap {
  u64 at;  // ring frame where the decoder went back
  u64 to;  // source frame it went back to
};

// One streaming voice's decoder and ring. The feeder writes [w, r + cap), the audio
// thread reads [r, w).
struct StreamInstance {
  Decoder dec;
  WavStream* source = nullptr;
  f32* ring = nullptr;
  u32 cap = 0;
  u32 channels = 0;
  std::atomic<u64> w{0};
  std::atomic<u64> r{0};
  std::atomic<u64> end{kNoEnd};
  std::atomic<bool> looping{false};
  std::atomic<u64> loop_frame{0};
  std::atomic<bool> released{false};
  Wrap wraps[kWraps]{};
  std::atomic<u32> wrap_w{0};
  std::atomic<u32> wrap_r{0};
  u64 last_wrap_at = kNoEnd;
};

struct Engine::Voice {
  Source* source;
  StreamInstance* stream;
  Handle parent;
  u32 gen;
  u32 channels;
  f32 rate;
  bool used;
  bool paused;
  bool looping;
  bool spatial;
  bool active;
  f32 volume;
  f32 pan;
  f32 speed;
  f64 pos;   // source frames (waves: with fraction; streams: whole frames)
  f64 frac;  // streams: fraction past the ring read index
  f64 time;  // seconds of source played
  f64 loop_point;
  u32 loops;
  u64 order;
  f32 p[3];
  f32 v[3];
  i32 model;
  f32 rolloff;
  f32 min_d;
  f32 max_d;
  f32 doppler_factor;
  f32 att;
  f32 doppler;
  f32 spk[kMaxChannels];
};

void pan_gains(f32 pan, u32 source_channels, f32& left, f32& right) {
  pan = std::clamp(pan, -1.0f, 1.0f);
  if (source_channels <= 1) {
    f32 a = (pan + 1.0f) * kPi * 0.25f;
    left = std::cos(a);
    right = std::sin(a);
  } else {
    left = std::min(1.0f, 1.0f - pan);
    right = std::min(1.0f, 1.0f + pan);
  }
}

f32 attenuate(i32 model, f32 distance, f32 min_distance, f32 max_distance, f32 rolloff) {
  if (model <= NO_ATTENUATION || model > EXPONENTIAL_DISTANCE) return 1.0f;
  f32 lo = std::max(min_distance, 1e-6f);
  f32 hi = std::max(max_distance, lo);
  f32 d = std::clamp(distance, lo, hi);
  switch (model) {
    case INVERSE_DISTANCE:
      return lo / (lo + rolloff * (d - lo));
    case LINEAR_DISTANCE:
      return hi > lo ? std::clamp(1.0f - rolloff * (d - lo) / (hi - lo), 0.0f, 1.0f) : 1.0f;
    case EXPONENTIAL_DISTANCE:
      return std::pow(d / lo, -rolloff);
  }
  return 1.0f;
}

// ---------------------------------------------------------------------------------------
// Sources

Source::Source(Kind kind, vn::Allocator* allocator)
    : kind_(kind), alloc_(allocator ? allocator : vn::default_allocator()) {}

Source::~Source() {
  stop();
  detach();
}

void Source::stop() {
  if (engine_) engine_->stop_source(*this);
}

void Source::detach() {
  if (!engine_) return;
  std::lock_guard<std::mutex> g(engine_->lock_);
  if (prev_) prev_->next_ = next_;
  else engine_->sources_ = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  engine_ = nullptr;
}

Wav::Wav(vn::Allocator* allocator) : Source(Kind::wave, allocator) {}

Wav::~Wav() {
  stop();
  detach();
  clear();
}

void Wav::clear() {
  stop();
  if (samples_) alloc_->deallocate(samples_);
  samples_ = nullptr;
  frames_ = 0;
  channels_ = 1;
  rate_ = kDefaultRate;
}

Result Wav::load_mem(const void* data, u64 size, const char* name) {
  clear();
  Decoder dec;
  Result r = dec.open(static_cast<const u8*>(data), size, name);
  if (r != OK) return r;
  u64 frames = 0;
  f32* out = nullptr;
  r = decode_whole(dec, alloc_, kMaxDecodedBytes, name, out, frames);
  if (r != OK) return r;
  samples_ = out;
  frames_ = frames;
  channels_ = dec.channels;
  rate_ = dec.rate;
  return OK;
}

Result Wav::load(const char* path) {
  clear();
  u64 size = 0;
  u8* bytes = read_file(alloc_, path, size);
  if (!bytes) {
    spdlog::warn("vorn / mixer / decode / cannot read `{}`\n", path ? path : "");
    return FILE_NOT_FOUND;
  }
  Result r = load_mem(bytes, size, path);
  alloc_->deallocate(bytes);
  return r;
}

Result Wav::load_raw(const f32* interleaved, u64 frames, u32 channels, f32 rate) {
  clear();
  if (!interleaved || channels < 1 || channels > kMaxChannels || rate <= 0) return INVALID_PARAMETER;
  if (frames > 0) {
    samples_ = static_cast<f32*>(VN_ALLOC(alloc_, frames * channels * sizeof(f32), 16));
    if (!samples_) return OUT_OF_MEMORY;
    memcpy(samples_, interleaved, frames * channels * sizeof(f32));
  }
  frames_ = frames;
  channels_ = channels;
  rate_ = rate;
  return OK;
}

WavStream::WavStream(vn::Allocator* allocator) : Source(Kind::stream, allocator) {}

WavStream::~WavStream() {
  stop();
  detach();
  clear();
}

void WavStream::clear() {
  stop();
  if (bytes_) alloc_->deallocate(bytes_);
  bytes_ = nullptr;
  size_ = 0;
  frames_ = 0;
  channels_ = 1;
  rate_ = kDefaultRate;
}

Result WavStream::load_mem(const void* data, u64 size, const char* name) {
  clear();
  Decoder dec;
  Result r = dec.open(static_cast<const u8*>(data), size, name);
  if (r != OK) return r;
  bytes_ = static_cast<u8*>(VN_ALLOC(alloc_, size, 16));
  if (!bytes_) return OUT_OF_MEMORY;
  memcpy(bytes_, data, size);
  size_ = size;
  frames_ = dec.frames;
  channels_ = dec.channels;
  rate_ = dec.rate;
  return OK;
}

Result WavStream::load(const char* path) {
  clear();
  u64 size = 0;
  u8* bytes = read_file(alloc_, path, size);
  if (!bytes) {
    spdlog::warn("vorn / mixer / decode / cannot read `{}`\n", path ? path : "");
    return FILE_NOT_FOUND;
  }
  Decoder dec;
  Result r = dec.open(bytes, size, path);
  if (r != OK) {
    alloc_->deallocate(bytes);
    return r;
  }
  bytes_ = bytes;
  size_ = size;
  frames_ = dec.frames;
  channels_ = dec.channels;
  rate_ = dec.rate;
  return OK;
}

Bus::Bus(vn::Allocator* allocator) : Source(Kind::bus, allocator) {
  channels_ = 2;
  buffer_ = static_cast<f32*>(VN_ALLOC(alloc_, kChunkFrames * kMaxChannels * sizeof(f32), 16));
  if (buffer_) memset(buffer_, 0, kChunkFrames * kMaxChannels * sizeof(f32));
  for (auto& l : levels_) l.store(0.0f, std::memory_order_relaxed);
}

Bus::~Bus() {
  stop();
  detach();
  if (buffer_) alloc_->deallocate(buffer_);
}

Result Bus::set_channels(u32 channels) {
  if (!valid_channels(channels)) return INVALID_PARAMETER;
  channels_ = channels;
  if (engine_) {
    std::lock_guard<std::mutex> g(engine_->lock_);
    if (Engine::Voice* v = engine_->find(voice_)) v->channels = channels;
  }
  return OK;
}

Handle Bus::handle() const { return engine_ && engine_->is_valid_voice_handle(voice_) ? voice_ : 0; }

Handle Bus::play(Source& source, f32 volume, f32 pan, bool paused) {
  Handle h = handle();
  return h ? engine_->play(source, volume, pan, paused, h) : 0;
}

Handle Bus::play_3d(Source& source, f32 x, f32 y, f32 z, f32 vx, f32 vy, f32 vz, f32 volume, bool paused) {
  Handle h = handle();
  return h ? engine_->play_3d(source, x, y, z, vx, vy, vz, volume, paused, h) : 0;
}

void Bus::annex(Handle voice) {
  if (!engine_) return;
  std::lock_guard<std::mutex> g(engine_->lock_);
  Engine::Voice* bv = engine_->find(voice_);
  Engine::Voice* v = engine_->find(voice);
  if (!bv || !v || v == bv) return;
  // Refuse to make a bus part of its own children.
  for (Handle p = bv->parent; p; ) {
    if (p == voice) return;
    Engine::Voice* pv = engine_->find(p);
    p = pv ? pv->parent : 0;
  }
  v->parent = voice_;
}

u32 Bus::active_voice_count() const {
  if (!engine_) return 0;
  std::lock_guard<std::mutex> g(engine_->lock_);
  if (!engine_->find(voice_)) return 0;
  u32 n = 0;
  for (u32 i = 0; i < kVoiceSlots; ++i)
    if (engine_->voices_[i].used && engine_->voices_[i].parent == voice_) ++n;
  return n;
}

f32 Bus::approximate_volume(u32 ch) const {
  if (ch >= kMaxChannels || !visualize_.load(std::memory_order_relaxed)) return 0.0f;
  return levels_[ch].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Engine set-up

Engine::Engine(vn::Allocator* allocator) : alloc_(allocator ? allocator : vn::default_allocator()) {
  for (auto& l : levels_) l.store(0.0f, std::memory_order_relaxed);
}

Engine::~Engine() { deinit(); }

const char* Engine::backend_name() const {
  if (!initialized_) return nullptr;
  return device_ ? "SDL2" : "offline";
}

QuietStderr::QuietStderr() {
  fflush(stderr);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  saved_ = dup(2);
  if (saved_ >= 0) dup2(null_fd, 2);
  close(null_fd);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
}

// Starts SDL audio when nobody has and opens the default device; the error text, empty on success.
std::string Engine::open_device(SDL_AudioSpec& want, SDL_AudioSpec& have) {
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::string("SDL audio failed: ") + SDL_GetError();
    owns_sdl_audio_ = true;
  }
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) return SDL_GetError();
  return {};
}

void Engine::close_device() {
  if (device_) {
    SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
  }
  if (owns_sdl_audio_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    owns_sdl_audio_ = false;
  }
}

Result Engine::init(u32 flags, Backend backend, u32 rate, u32 buffer_frames, u32 channels) {
  deinit();
  if (channels == 0) channels = 2;
  if (!valid_channels(channels)) return INVALID_PARAMETER;
  flags_ = flags;
  backend_ = backend;
  rate_ = rate ? rate : kDefaultRate;
  buffer_ = buffer_frames ? buffer_frames : kDefaultBufferFrames;
  channels_ = channels;
  max_active_ = kDefaultActiveVoices;
  global_volume_ = 1.0f;
  voices_ = static_cast<Voice*>(VN_ALLOC(alloc_, sizeof(Voice) * kVoiceSlots, 16));
  live_ = static_cast<u32*>(VN_ALLOC(alloc_, sizeof(u32) * kVoiceSlots, 16));
  candidates_ = static_cast<u32*>(VN_ALLOC(alloc_, sizeof(u32) * kVoiceSlots, 16));
  scratch_ = static_cast<f32*>(VN_ALLOC(alloc_, sizeof(f32) * kChunkFrames * kMaxChannels, 16));
  streams_ = static_cast<StreamInstance**>(VN_ALLOC(alloc_, sizeof(StreamInstance*) * kVoiceSlots, 16));
  memset(voices_, 0, sizeof(Voice) * kVoiceSlots);
  stream_count_ = 0;
  live_count_ = 0;
  cursor_ = 0;
  initialized_ = true;

  if (backend != OFFLINE) {
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = i32(rate_);
    want.format = AUDIO_F32SYS;
    want.channels = u8(channels_);
    want.samples = u16(std::min<u32>(buffer_, 32768));
    want.callback = device_callback;
    want.userdata = this;
    std::string failure;
    {
      QuietStderr quiet;
      failure = open_device(want, have);
      if (!failure.empty() && SDL_WasInit(SDL_INIT_AUDIO)) {
        // No device: SDL's dummy driver stands in, so the mixer still runs at device pace.
        SDL_AudioQuit();
        if (SDL_AudioInit("dummy") == 0 && open_device(want, have).empty()) {
          spdlog::info("vorn / mixer / no audio device ({}): the dummy driver stands in\n", failure);
          failure.clear();
        }
      }
    }
    if (!failure.empty()) {
      spdlog::warn("vorn / mixer / cannot open the audio device `{}`\n", failure);
      deinit();
      return BACKEND_FAILED;
    }
    buffer_ = have.samples;
  }
  feeder_quit_ = false;
  feeder_ = std::thread([this] { feeder_main(); });
  if (device_) SDL_PauseAudioDevice(device_, 0);
  return OK;
}

void Engine::deinit() {
  close_device();
  if (feeder_.joinable()) {
    {
      std::lock_guard<std::mutex> g(feeder_wait_);
      feeder_quit_ = true;
    }
    feeder_cv_.notify_all();
    feeder_.join();
  }
  if (!initialized_) return;
  stop_all();
  purge_streams(true);
  while (sources_) sources_->detach();
  alloc_->deallocate(voices_);
  alloc_->deallocate(live_);
  alloc_->deallocate(candidates_);
  alloc_->deallocate(scratch_);
  alloc_->deallocate(streams_);
  voices_ = nullptr;
  live_ = candidates_ = nullptr;
  scratch_ = nullptr;
  streams_ = nullptr;
  initialized_ = false;
  rate_ = channels_ = buffer_ = 0;
  std::lock_guard<std::mutex> hook(post_mix_lock_);
  post_mix_ = nullptr;
  post_mix_user_ = nullptr;
}

void Engine::device_callback(void* user, u8* stream, i32 len) {
  Engine* e = static_cast<Engine*>(user);
  u32 frame_bytes = e->channels_ * sizeof(f32);
  e->mix(reinterpret_cast<f32*>(stream), frame_bytes ? u32(len) / frame_bytes : 0);
}

void Engine::set_post_mix(PostMixFn fn, void* user) {
  std::lock_guard<std::mutex> g(post_mix_lock_);
  post_mix_ = fn;
  post_mix_user_ = user;
}

// ---------------------------------------------------------------------------------------
// Streams

namespace {

void fill_stream(StreamInstance& s) {
  if (s.end.load(std::memory_order_relaxed) != kNoEnd || s.released.load(std::memory_order_relaxed)) return;
  for (;;) {
    u64 w = s.w.load(std::memory_order_relaxed);
    u64 r = s.r.load(std::memory_order_acquire);
    u64 space = s.cap - (w - r);
    if (space == 0) return;
    u64 at = w % s.cap;
    u64 n = std::min<u64>({space, s.cap - at, 2048});
    u64 got = s.dec.read(s.ring + at * s.channels, n);
    if (got > 0) {
      s.w.store(w + got, std::memory_order_release);
      continue;
    }
    if (s.looping.load(std::memory_order_relaxed) && s.dec.frames > 0 && s.last_wrap_at != w) {
      u32 ww = s.wrap_w.load(std::memory_order_relaxed);
      if (ww - s.wrap_r.load(std::memory_order_acquire) >= kWraps) return;  // come back later
      u64 to = s.loop_frame.load(std::memory_order_relaxed);
      if (to >= s.dec.frames) to = 0;
      if (s.dec.seek(to)) {
        s.wraps[ww % kWraps] = Wrap{w, to};
        s.wrap_w.store(ww + 1, std::memory_order_release);
        s.last_wrap_at = w;
        continue;
      }
    }
    s.end.store(w, std::memory_order_release);
    return;
  }
}

}  // namespace

void Engine::purge_streams(bool all) {
  std::lock_guard<std::mutex> g(stream_lock_);
  u32 keep = 0;
  for (u32 i = 0; i < stream_count_; ++i) {
    StreamInstance* s = streams_[i];
    if (all || s->released.load(std::memory_order_acquire)) {
      s->dec.close();
      alloc_->deallocate(s->ring);
      VN_DELETE(alloc_, s);
    } else {
      streams_[keep++] = s;
    }
  }
  stream_count_ = keep;
}

void Engine::pump_streams() {
  if (!initialized_) return;
  purge_streams(false);
  std::lock_guard<std::mutex> g(stream_lock_);
  for (u32 i = 0; i < stream_count_; ++i) fill_stream(*streams_[i]);
}

void Engine::feeder_main() {
  std::unique_lock<std::mutex> lk(feeder_wait_);
  while (!feeder_quit_) {
    lk.unlock();
    pump_streams();
    lk.lock();
    feeder_cv_.wait_for(lk, std::chrono::milliseconds(5), [this] { return feeder_quit_; });
  }
}

// ---------------------------------------------------------------------------------------
// Voices

Engine::Voice* Engine::find(Handle h) {
  if (!h || !voices_) return nullptr;
  Voice& v = voices_[h & (kVoiceSlots - 1)];
  return v.used && v.gen == (h >> kSlotBits) ? &v : nullptr;
}

Handle Engine::play(Source& source, f32 volume, f32 pan, bool paused, Handle bus) {
  return play_3d_or_plain(source, volume, pan, paused, bus, false, nullptr, nullptr);
}

Handle Engine::play_3d(Source& source, f32 x, f32 y, f32 z, f32 vx, f32 vy, f32 vz, f32 volume, bool paused,
                       Handle bus) {
  f32 p[3] = {x, y, z};
  f32 v[3] = {vx, vy, vz};
  return play_3d_or_plain(source, volume, 0.0f, paused, bus, true, p, v);
}

Handle Engine::play_3d_or_plain(Source& source, f32 volume, f32 pan, bool paused, Handle bus, bool spatial,
                                const f32* p, const f32* v) {
  if (!initialized_) return 0;
  StreamInstance* si = nullptr;
  if (source.kind() == Source::Kind::stream) {
    WavStream& ws = static_cast<WavStream&>(source);
    if (!ws.bytes_) return 0;
    purge_streams(false);
    si = VN_NEW(alloc_, StreamInstance);
    si->source = &ws;
    if (si->dec.open(ws.bytes_, ws.size_, "stream") != OK) {
      VN_DELETE(alloc_, si);
      return 0;
    }
    si->channels = si->dec.channels;
    si->cap = kRingFrames;
    si->ring = static_cast<f32*>(VN_ALLOC(alloc_, sizeof(f32) * si->cap * si->channels, 16));
    if (!si->ring) {
      VN_DELETE(alloc_, si);
      return 0;
    }
    si->looping.store(ws.looping_);
    si->loop_frame.store(frame_at(ws.loop_point_, ws.rate_));
    fill_stream(*si);
    std::lock_guard<std::mutex> g(stream_lock_);
    if (stream_count_ >= kVoiceSlots) {
      alloc_->deallocate(si->ring);
      VN_DELETE(alloc_, si);
      return 0;
    }
    streams_[stream_count_++] = si;
  }
  Handle h = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    h = play_locked(source, volume, pan, paused, bus, spatial, p, v, si);
  }
  if (!h && si) si->released.store(true, std::memory_order_release);
  return h;
}

Handle Engine::play_locked(Source& source, f32 volume, f32 pan, bool paused, Handle bus, bool spatial, const f32* p,
                           const f32* v, StreamInstance* stream) {
  Handle parent = 0;
  if (bus) {
    Voice* bv = find(bus);
    if (!bv || bv->source->kind() != Source::Kind::bus) return 0;
    parent = bus;
  }
  if (source.kind() == Source::Kind::bus) {
    Bus& b = static_cast<Bus&>(source);
    if (!b.buffer_) return 0;
    if (Voice* old = (b.engine_ == this ? find(b.voice_) : nullptr)) free_voice(u32(old - voices_));
    if (bus && find(bus) == nullptr) return 0;  // the old voice was the requested parent
  }
  u32 slot = kVoiceSlots;
  for (u32 k = 0; k < kVoiceSlots; ++k) {
    u32 s = (cursor_ + k) & (kVoiceSlots - 1);
    if (!voices_[s].used) {
      slot = s;
      break;
    }
  }
  if (slot == kVoiceSlots) return 0;
  cursor_ = (slot + 1) & (kVoiceSlots - 1);

  if (source.engine_ != this) {
    if (source.engine_) return 0;  // played by another engine
    source.engine_ = this;
    source.prev_ = nullptr;
    source.next_ = sources_;
    if (sources_) sources_->prev_ = &source;
    sources_ = &source;
  }

  Voice& vo = voices_[slot];
  u32 gen = (vo.gen + 1) & ((1u << kGenBits) - 1);
  if (gen == 0) gen = 1;
  memset(&vo, 0, sizeof(Voice));
  vo.gen = gen;
  vo.source = &source;
  vo.stream = stream;
  vo.parent = parent;
  vo.channels = source.channels_;
  vo.rate = source.rate_;
  vo.used = true;
  vo.paused = paused;
  vo.looping = source.looping_;
  vo.spatial = spatial;
  vo.volume = volume < 0 ? source.volume_ : volume;
  vo.pan = std::clamp(pan, -1.0f, 1.0f);
  vo.speed = 1.0f;
  vo.loop_point = source.loop_point_;
  vo.order = ++play_order_;
  vo.model = NO_ATTENUATION;
  vo.rolloff = 1.0f;
  vo.min_d = 1.0f;
  vo.max_d = 1000000.0f;
  vo.doppler_factor = 1.0f;
  vo.att = 1.0f;
  vo.doppler = 1.0f;
  if (spatial) {
    memcpy(vo.p, p, sizeof(vo.p));
    memcpy(vo.v, v, sizeof(vo.v));
    update_3d_voice(vo);
  }
  Handle h = (gen << kSlotBits) | slot;
  if (source.kind() == Source::Kind::bus) static_cast<Bus&>(source).voice_ = h;
  return h;
}

void Engine::free_voice(u32 slot) {
  Voice& v = voices_[slot];
  if (!v.used) return;
  Handle h = (v.gen << kSlotBits) | slot;
  v.used = false;
  v.active = false;
  if (v.stream) v.stream->released.store(true, std::memory_order_release);
  v.stream = nullptr;
  v.source = nullptr;
  for (u32 i = 0; i < kVoiceSlots; ++i)
    if (voices_[i].used && voices_[i].parent == h) free_voice(i);
}

void Engine::stop(Handle voice) {
  {
    std::lock_guard<std::mutex> g(lock_);
    Voice* v = find(voice);
    if (!v) return;
    free_voice(u32(v - voices_));
  }
  purge_streams(false);
}

void Engine::stop_all() {
  if (!initialized_) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (u32 i = 0; i < kVoiceSlots; ++i) free_voice(i);
  }
  purge_streams(false);
}

void Engine::stop_source(Source& source) {
  if (!initialized_) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (u32 i = 0; i < kVoiceSlots; ++i)
      if (voices_[i].used && voices_[i].source == &source) free_voice(i);
  }
  purge_streams(false);  // waits for the feeder to leave the source's bytes
}

bool Engine::is_valid_voice_handle(Handle voice) {
  std::lock_guard<std::mutex> g(lock_);
  return find(voice) != nullptr;
}

u32 Engine::voice_count() {
  if (!initialized_) return 0;
  std::lock_guard<std::mutex> g(lock_);
  u32 n = 0;
  for (u32 i = 0; i < kVoiceSlots; ++i) n += voices_[i].used ? 1 : 0;
  return n;
}

void Engine::select_active() {
  u32 n = 0;
  for (u32 i = 0; i < kVoiceSlots; ++i) {
    Voice& v = voices_[i];
    if (!v.used) continue;
    if (v.source->kind() == Source::Kind::bus) {
      v.active = !v.paused;
      continue;
    }
    v.active = false;
    if (!v.paused) candidates_[n++] = i;
  }
  u32 keep = std::min(n, max_active_);
  if (keep < n) {
    Voice* vs = voices_;
    auto louder = [vs](u32 a, u32 b) {
      f32 ga = vs[a].volume * vs[a].att;
      f32 gb = vs[b].volume * vs[b].att;
      if (ga != gb) return ga > gb;
      return vs[a].order < vs[b].order;
    };
    std::nth_element(candidates_, candidates_ + keep, candidates_ + n, louder);
  }
  for (u32 i = 0; i < keep; ++i) voices_[candidates_[i]].active = true;
}

u32 Engine::active_voice_count() {
  if (!initialized_) return 0;
  std::lock_guard<std::mutex> g(lock_);
  select_active();
  u32 n = 0;
  for (u32 i = 0; i < kVoiceSlots; ++i) n += voices_[i].used && voices_[i].active ? 1 : 0;
  return n;
}

bool Engine::is_voice_active(Handle voice) {
  std::lock_guard<std::mutex> g(lock_);
  Voice* v = find(voice);
  if (!v) return false;
  select_active();
  return v->active;
}

Result Engine::set_max_active_voice_count(u32 count) {
  if (count == 0 || count >= kVoiceSlots) return INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(lock_);
  max_active_ = count;
  return OK;
}

void Engine::set_global_volume(f32 volume) {
  std::lock_guard<std::mutex> g(lock_);
  global_volume_ = volume;
}

#define VORN_MIXER_VOICE(h, fallback) \
  std::lock_guard<std::mutex> g(lock_); \
  Voice* v = find(h);                   \
  if (!v) return fallback

void Engine::set_pause(Handle voice, bool paused) {
  VORN_MIXER_VOICE(voice, );
  v->paused = paused;
}
bool Engine::pause(Handle voice) {
  VORN_MIXER_VOICE(voice, false);
  return v->paused;
}
void Engine::set_volume(Handle voice, f32 volume) {
  VORN_MIXER_VOICE(voice, );
  v->volume = volume;
}
f32 Engine::volume(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0f);
  return v->volume;
}
f32 Engine::overall_volume(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0f);
  return v->volume * v->att;
}
void Engine::set_pan(Handle voice, f32 pan) {
  VORN_MIXER_VOICE(voice, );
  v->pan = std::clamp(pan, -1.0f, 1.0f);
}
f32 Engine::pan(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0f);
  return v->pan;
}
Result Engine::set_relative_play_speed(Handle voice, f32 speed) {
  if (!(speed > 0.0f)) return INVALID_PARAMETER;
  VORN_MIXER_VOICE(voice, INVALID_PARAMETER);
  v->speed = speed;
  return OK;
}
f32 Engine::relative_play_speed(Handle voice) {
  VORN_MIXER_VOICE(voice, 1.0f);
  return v->speed;
}
void Engine::set_looping(Handle voice, bool on) {
  VORN_MIXER_VOICE(voice, );
  v->looping = on;
  if (v->stream) v->stream->looping.store(on, std::memory_order_relaxed);
}
bool Engine::looping(Handle voice) {
  VORN_MIXER_VOICE(voice, false);
  return v->looping;
}
void Engine::set_loop_point(Handle voice, f64 seconds) {
  VORN_MIXER_VOICE(voice, );
  v->loop_point = held_seconds(seconds);
  if (v->stream) v->stream->loop_frame.store(frame_at(v->loop_point, v->rate), std::memory_order_relaxed);
}
f64 Engine::loop_point(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0);
  return v->loop_point;
}
f64 Engine::stream_position(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0);
  return v->rate > 0 ? (v->pos + v->frac) / v->rate : 0.0;
}
f64 Engine::stream_time(Handle voice) {
  VORN_MIXER_VOICE(voice, 0.0);
  return v->time;
}
u32 Engine::loop_count(Handle voice) {
  VORN_MIXER_VOICE(voice, 0);
  return v->loops;
}
Handle Engine::voice_bus(Handle voice) {
  VORN_MIXER_VOICE(voice, 0);
  return v->parent;
}

Result Engine::seek(Handle voice, f64 seconds) {
  seconds = held_seconds(seconds);
  StreamInstance* si = nullptr;
  {
    VORN_MIXER_VOICE(voice, INVALID_PARAMETER);
    if (v->source->kind() == Source::Kind::bus) return INVALID_PARAMETER;
    if (!v->stream) {
      const Wav& w = static_cast<const Wav&>(*v->source);
      f64 frame = seconds * v->rate;
      f64 frames = f64(w.frames_);
      if (frame >= frames && v->looping && frames > 0) {
        f64 ls = v->loop_point * v->rate;
        if (ls >= frames) ls = 0;
        frame = ls + std::fmod(frame - frames, frames - ls);
      }
      v->pos = std::min(frame, frames);
      return OK;
    }
    si = v->stream;
  }
  // Streams: the decoder seeks with the feeder kept out, then the ring restarts empty.
  std::lock_guard<std::mutex> sg(stream_lock_);
  if (si->released.load(std::memory_order_acquire)) return INVALID_PARAMETER;
  u64 frame = frame_at(seconds, si->dec.rate);
  if (si->dec.frames > 0 && frame >= si->dec.frames) {
    u64 ls = si->loop_frame.load(std::memory_order_relaxed);
    if (ls >= si->dec.frames) ls = 0;
    frame = si->looping.load() ? ls + (frame - si->dec.frames) % (si->dec.frames - ls) : si->dec.frames;
  }
  if (!si->dec.seek(frame)) return INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> g(lock_);
    Voice* v = find(voice);
    if (!v || v->stream != si) return INVALID_PARAMETER;
    si->r.store(0, std::memory_order_relaxed);
    si->w.store(0, std::memory_order_relaxed);
    si->end.store(kNoEnd, std::memory_order_relaxed);
    si->wrap_r.store(0, std::memory_order_relaxed);
    si->wrap_w.store(0, std::memory_order_relaxed);
    si->last_wrap_at = kNoEnd;
    v->pos = f64(frame);
    v->frac = 0;
  }
  fill_stream(*si);
  return OK;
}

// ---------------------------------------------------------------------------------------
// 3D

void Engine::set_3d_listener_parameters(f32 px, f32 py, f32 pz, f32 ax, f32 ay, f32 az, f32 ux, f32 uy, f32 uz,
                                        f32 vx, f32 vy, f32 vz) {
  std::lock_guard<std::mutex> g(lock_);
  f32 l[12] = {px, py, pz, ax, ay, az, ux, uy, uz, vx, vy, vz};
  memcpy(listener_, l, sizeof(l));
}

void Engine::set_3d_sound_speed(f32 speed) {
  if (!(speed > 0)) return;
  std::lock_guard<std::mutex> g(lock_);
  sound_speed_ = speed;
}

void Engine::set_3d_source_parameters(Handle voice, f32 px, f32 py, f32 pz, f32 vx, f32 vy, f32 vz) {
  VORN_MIXER_VOICE(voice, );
  f32 p[3] = {px, py, pz};
  f32 vel[3] = {vx, vy, vz};
  memcpy(v->p, p, sizeof(p));
  memcpy(v->v, vel, sizeof(vel));
}

void Engine::set_3d_source_attenuation(Handle voice, i32 model, f32 rolloff) {
  VORN_MIXER_VOICE(voice, );
  v->model = model;
  v->rolloff = rolloff;
}

void Engine::set_3d_source_doppler_factor(Handle voice, f32 factor) {
  VORN_MIXER_VOICE(voice, );
  v->doppler_factor = factor;
}

void Engine::set_3d_source_min_max_distance(Handle voice, f32 min_distance, f32 max_distance) {
  VORN_MIXER_VOICE(voice, );
  v->min_d = min_distance;
  v->max_d = max_distance;
}

#undef VORN_MIXER_VOICE

namespace {
f32 dot3(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void normalize3(f32* a) {
  f32 l = std::sqrt(dot3(a, a));
  if (l > 1e-12f) a[0] /= l, a[1] /= l, a[2] /= l;
}
}  // namespace

void Engine::update_3d_voice(Voice& v) {
  const f32* lp = listener_;
  const f32* lv = listener_ + 9;
  f32 fwd[3] = {listener_[3], listener_[4], listener_[5]};
  f32 up[3] = {listener_[6], listener_[7], listener_[8]};
  normalize3(fwd);
  normalize3(up);
  f32 right[3] = {fwd[1] * up[2] - fwd[2] * up[1], fwd[2] * up[0] - fwd[0] * up[2], fwd[0] * up[1] - fwd[1] * up[0]};
  normalize3(right);
  f32 rel[3] = {v.p[0] - lp[0], v.p[1] - lp[1], v.p[2] - lp[2]};
  f32 d = std::sqrt(dot3(rel, rel));
  v.att = attenuate(v.model, d, v.min_d, v.max_d, v.rolloff);
  f32 x = 0, z = 0;
  if (d > 1e-6f) {
    x = dot3(rel, right) / d;
    z = dot3(rel, fwd) / d;
  }
  for (f32& s : v.spk) s = 0;
  if (channels_ == 1) {
    v.spk[0] = 1;
  } else if (channels_ == 2) {
    pan_gains(x, 1, v.spk[0], v.spk[1]);
  } else {
    for (u32 c = 0; c < channels_; ++c)
      if (kSides[channels_][c] != kLfe)
        v.spk[c] = 0.5f + 0.5f * (x * kSpeakerDir[channels_][c][0] + z * kSpeakerDir[channels_][c][1]);
  }
  v.doppler = 1.0f;
  if (d > 1e-6f && v.doppler_factor > 0) {
    f32 u[3] = {-rel[0] / d, -rel[1] / d, -rel[2] / d};  // source towards listener
    f32 c = sound_speed_;
    f32 limit = c / v.doppler_factor;
    f32 vls = std::min(dot3(lv, u), limit);
    f32 vss = std::min(dot3(v.v, u), limit);
    f32 den = c - v.doppler_factor * vss;
    f32 num = c - v.doppler_factor * vls;
    v.doppler = den > 1e-6f ? std::clamp(num / den, 0.0f, 16.0f) : 16.0f;
  }
}

void Engine::update_3d_audio() {
  if (!initialized_) return;
  std::lock_guard<std::mutex> g(lock_);
  for (u32 i = 0; i < kVoiceSlots; ++i)
    if (voices_[i].used && voices_[i].spatial) update_3d_voice(voices_[i]);
}

f32 Engine::approximate_volume(u32 ch) const {
  if (ch >= kMaxChannels || !visualize_.load(std::memory_order_relaxed)) return 0.0f;
  return levels_[ch].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Mixing

namespace {

using Gains = f32[kMaxChannels][kMaxChannels];

// Gains from each source channel s to each output channel c.
void build_gains(f32 volume, f32 pan, bool spatial, const f32* spk, u32 S, u32 C, Gains g) {
  memset(g, 0, sizeof(Gains));
  if (S == 1) {
    f32 l, r;
    pan_gains(pan, 1, l, r);
    for (u32 c = 0; c < C; ++c) {
      i32 side = kSides[C][c];
      f32 k = C == 1 ? 1.0f : side < 0 ? l : side == 1 ? r : 0.0f;
      g[c][0] = volume * (spatial ? spk[c] : k);
    }
    return;
  }
  f32 l = 1, r = 1;
  if (!spatial) pan_gains(pan, S, l, r);
  if (C == 1) {
    u32 n = 0;
    for (u32 s = 0; s < S; ++s) n += kSides[S][s] != kLfe ? 1 : 0;
    for (u32 s = 0; s < S; ++s)
      if (kSides[S][s] != kLfe) g[0][s] = volume / f32(n) * (spatial ? spk[0] : 1.0f);
    return;
  }
  for (u32 s = 0; s < S; ++s) {
    i32 side = kSides[S][s];
    if (s < C && kSides[C][s] == side) {
      g[s][s] = side < 0 ? l : side == 1 ? r : 1.0f;
      continue;
    }
    if (side == kLfe) continue;
    if (side <= 0) g[0][s] += (side < 0 ? 1.0f : kD) * l;
    if (side >= 0) g[1][s] += (side > 0 ? 1.0f : kD) * r;
  }
  for (u32 c = 0; c < C; ++c)
    for (u32 s = 0; s < S; ++s) g[c][s] *= volume * (spatial ? spk[c] : 1.0f);
}

// Mixes frames while both interpolation taps lie inside [0, limit); returns frames done.
template <u32 S_, u32 C_>
u32 mix_span(const f32* data, u32 s_rt, u32 c_rt, u64 limit, f64& pos, f64 step, f32* dst, u32 n, const Gains g) {
  const u32 S = S_ ? S_ : s_rt;
  const u32 C = C_ ? C_ : c_rt;
  u32 f = 0;
  for (; f < n; ++f) {
    u64 i = u64(pos);
    if (i + 1 >= limit) break;
    f32 t = f32(pos - f64(i));
    const f32* a = data + i * S;
    const f32* b = a + S;
    f32 x[kMaxChannels];
    for (u32 s = 0; s < S; ++s) x[s] = a[s] + (b[s] - a[s]) * t;
    f32* o = dst + u64(f) * C;
    for (u32 c = 0; c < C; ++c) {
      f32 acc = 0;
      for (u32 s = 0; s < S; ++s) acc += g[c][s] * x[s];
      o[c] += acc;
    }
    pos += step;
  }
  return f;
}

u32 mix_span_any(const f32* data, u32 S, u32 C, u64 limit, f64& pos, f64 step, f32* dst, u32 n, const Gains g) {
  if (S == 1 && C == 2) return mix_span<1, 2>(data, S, C, limit, pos, step, dst, n, g);
  if (S == 2 && C == 2) return mix_span<2, 2>(data, S, C, limit, pos, step, dst, n, g);
  if (S == 1 && C == 1) return mix_span<1, 1>(data, S, C, limit, pos, step, dst, n, g);
  if (S == 2 && C == 1) return mix_span<2, 1>(data, S, C, limit, pos, step, dst, n, g);
  return mix_span<0, 0>(data, S, C, limit, pos, step, dst, n, g);
}

void mix_frame(const f32* a, const f32* b, f32 t, u32 S, u32 C, f32* o, const Gains g) {
  for (u32 c = 0; c < C; ++c) {
    f32 acc = 0;
    for (u32 s = 0; s < S; ++s) acc += g[c][s] * (a[s] + (b[s] - a[s]) * t);
    o[c] += acc;
  }
}

}  // namespace

// Moves a wave voice that ran past its end back to its loop point; false when it ends.
static bool wrap_wave(Engine::Voice& v, u64 frames) {
  if (!v.looping || frames == 0) return false;
  f64 ls = v.loop_point * v.rate;
  if (ls >= f64(frames)) ls = 0;
  f64 span = f64(frames) - ls;
  while (v.pos >= f64(frames)) {
    v.pos = ls + std::fmod(v.pos - f64(frames), span);
    ++v.loops;
  }
  return true;
}

void Engine::render_wave(Voice& v, f32* dst, u32 C, u32 n) {
  const Wav& w = static_cast<const Wav&>(*v.source);
  const u64 F = w.frames_;
  const u32 S = v.channels;
  if (F == 0 || !w.samples_) {
    free_voice(u32(&v - voices_));
    return;
  }
  const f64 step = f64(v.rate) / f64(rate_) * v.speed * v.doppler;
  Gains g;
  build_gains(v.volume * v.att, v.pan, v.spatial, v.spk, S, C, g);
  u32 f = 0;
  while (f < n) {
    f += mix_span_any(w.samples_, S, C, F, v.pos, step, dst + u64(f) * C, n - f, g);
    if (f >= n) break;
    u64 i = u64(v.pos);
    if (i >= F) {
      if (!wrap_wave(v, F)) break;
      continue;
    }
    // Last frame: interpolate towards the loop point, or hold it.
    f64 ls = v.loop_point * v.rate;
    u64 lsi = ls < f64(F) ? u64(ls) : 0;
    const f32* a = w.samples_ + i * S;
    const f32* b = v.looping ? w.samples_ + lsi * S : a;
    mix_frame(a, b, f32(v.pos - f64(i)), S, C, dst + u64(f) * C, g);
    v.pos += step;
    ++f;
    if (v.pos >= f64(F) && !wrap_wave(v, F)) break;
  }
  v.time += f64(f) * step / v.rate;
  if (f < n || (!v.looping && v.pos >= f64(F))) free_voice(u32(&v - voices_));
}

static void consume_stream(Engine::Voice& v, StreamInstance& s, u64 k) {
  u64 r = s.r.load(std::memory_order_relaxed) + k;
  s.r.store(r, std::memory_order_release);
  v.pos += f64(k);
  v.time += f64(k) / v.rate;
  for (;;) {
    u32 wr = s.wrap_r.load(std::memory_order_relaxed);
    if (wr == s.wrap_w.load(std::memory_order_acquire)) break;
    const Wrap& wrap = s.wraps[wr % kWraps];
    if (wrap.at > r) break;
    v.pos = f64(wrap.to + (r - wrap.at));
    ++v.loops;
    s.wrap_r.store(wr + 1, std::memory_order_release);
  }
}

void Engine::render_stream(Voice& v, f32* dst, u32 C, u32 n) {
  StreamInstance& s = *v.stream;
  const u32 S = s.channels;
  const u64 r = s.r.load(std::memory_order_relaxed);
  const u64 w = s.w.load(std::memory_order_acquire);
  const f64 step = f64(v.rate) / f64(rate_) * v.speed * v.doppler;
  Gains g;
  build_gains(v.volume * v.att, v.pan, v.spatial, v.spk, S, C, g);
  f64 frac = v.frac;
  u32 f = 0;
  for (; f < n; ++f) {
    u64 i = r + u64(frac);
    if (i >= w) break;
    // The ring's last frame: wait for the next, or hold it when it ends the stream.
    bool last = i + 1 >= w;
    if (last && s.end.load(std::memory_order_acquire) != w) break;
    const f32* a = s.ring + (i % s.cap) * S;
    const f32* b = last ? a : s.ring + ((i + 1) % s.cap) * S;
    mix_frame(a, b, f32(frac - std::floor(frac)), S, C, dst + u64(f) * C, g);
    frac += step;
  }
  u64 k = u64(frac);
  if (r + k > w) k = w - r;
  v.frac = frac - std::floor(frac);
  consume_stream(v, s, k);
  u64 end = s.end.load(std::memory_order_acquire);
  if (end != kNoEnd && r + k >= end) free_voice(u32(&v - voices_));
}

void Engine::advance_virtual(Voice& v, u32 n) {
  const f64 step = f64(v.rate) / f64(rate_) * v.speed * v.doppler;
  if (v.stream) {
    StreamInstance& s = *v.stream;
    u64 r = s.r.load(std::memory_order_relaxed);
    u64 w = s.w.load(std::memory_order_acquire);
    f64 frac = v.frac + step * n;
    u64 k = std::min<u64>(u64(frac), w > r ? w - r - 1 : 0);
    v.frac = frac - std::floor(frac);
    consume_stream(v, s, k);
    u64 end = s.end.load(std::memory_order_acquire);
    if (end != kNoEnd && r + k + 1 >= end) free_voice(u32(&v - voices_));
    return;
  }
  const Wav& w = static_cast<const Wav&>(*v.source);
  v.pos += step * n;
  v.time += step * n / v.rate;
  if (v.pos >= f64(w.frames_) && !wrap_wave(v, w.frames_)) free_voice(u32(&v - voices_));
}

void Engine::mix_group(Handle parent, f32* dst, u32 C, u32 n, i32 depth) {
  for (u32 j = 0; j < live_count_; ++j) {
    Voice& v = voices_[live_[j]];
    if (!v.used || v.parent != parent || v.paused) continue;
    if (v.source->kind() == Source::Kind::bus) {
      Bus& b = static_cast<Bus&>(*v.source);
      const u32 S = v.channels;
      Handle h = (v.gen << kSlotBits) | live_[j];
      memset(b.buffer_, 0, sizeof(f32) * n * S);
      if (depth < kMaxBusDepth) mix_group(h, b.buffer_, S, n, depth + 1);
      if (b.visualize_.load(std::memory_order_relaxed)) {
        for (u32 c = 0; c < kMaxChannels; ++c) {
          f32 peak = 0;
          if (c < S)
            for (u32 f = 0; f < n; ++f) peak = std::max(peak, std::fabs(b.buffer_[f * S + c]));
          b.levels_[c].store(peak, std::memory_order_relaxed);
        }
      }
      Gains g;
      build_gains(v.volume * v.att, v.pan, v.spatial, v.spk, S, C, g);
      for (u32 f = 0; f < n; ++f) mix_frame(b.buffer_ + f * S, b.buffer_ + f * S, 0.0f, S, C, dst + f * C, g);
      v.time += f64(n) / f64(rate_);
      v.pos += f64(n);
    } else if (v.active) {
      if (v.stream) render_stream(v, dst, C, n);
      else render_wave(v, dst, C, n);
    } else {
      advance_virtual(v, n);
    }
  }
}

void Engine::mix_chunk(f32* out, u32 n) {
  const u32 C = channels_;
  select_active();
  live_count_ = 0;
  for (u32 i = 0; i < kVoiceSlots; ++i)
    if (voices_[i].used) live_[live_count_++] = i;
  memset(scratch_, 0, sizeof(f32) * n * C);
  mix_group(0, scratch_, C, n, 0);
  const f32 gv = global_volume_;
  const u32 count = n * C;
  if (flags_ & CLIP_ROUNDOFF) {
    for (u32 k = 0; k < count; ++k) out[k] = soft_clip(scratch_[k] * gv);
  } else {
    for (u32 k = 0; k < count; ++k) out[k] = std::clamp(scratch_[k] * gv, -1.0f, 1.0f);
  }
  if (visualize_.load(std::memory_order_relaxed)) {
    for (u32 c = 0; c < kMaxChannels; ++c) {
      f32 peak = 0;
      if (c < C)
        for (u32 f = 0; f < n; ++f) peak = std::max(peak, std::fabs(out[f * C + c]));
      levels_[c].store(peak, std::memory_order_relaxed);
    }
  }
}

void Engine::mix(f32* out, u32 frames) {
  if (!initialized_ || !out) {
    if (out) memset(out, 0, sizeof(f32) * frames * (channels_ ? channels_ : 1));
    return;
  }
  const u32 C = channels_;
  u32 done = 0;
  while (done < frames) {
    u32 n = std::min(kChunkFrames, frames - done);
    std::lock_guard<std::mutex> g(lock_);
    mix_chunk(out + u64(done) * C, n);
    done += n;
  }
  std::lock_guard<std::mutex> hook(post_mix_lock_);
  if (post_mix_) {
    Format format{i32(rate_), i32(C)};
    post_mix_(post_mix_user_, &format, out, i32(frames * C * sizeof(f32)));
  }
}

}  // namespace vorn::mixer
