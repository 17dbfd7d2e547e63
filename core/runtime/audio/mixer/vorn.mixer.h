#pragma once

// Software mixer: a voice table mixed in software into an SDL2 playback device (or
// offline through Engine::mix). Sources are fully decoded waves (Wav), streams decoded
// on a feeder thread (WavStream) and buses that mix their own voices as one voice (Bus).
//
// Threads: every call except mix() is meant for one controlling thread. The audio
// thread mixes under the engine lock in chunks of at most kChunkFrames frames, so a
// control call waits for at most one chunk; the audio thread never allocates.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

struct SDL_AudioSpec;

namespace vorn::mixer {

// Sends standard error to /dev/null for its scope: the sound libraries print their own
// complaints while SDL looks for a device on a machine without audio.
struct QuietStderr {
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

using Handle = u32;

constexpr u32 kVoiceSlots = 1024;
constexpr u32 kMaxChannels = 8;
constexpr u32 kDefaultActiveVoices = 16;
constexpr u32 kChunkFrames = 256;
constexpr u32 kDefaultRate = 44100;
constexpr u32 kDefaultBufferFrames = 1024;

enum Result : i32 {
  OK = 0,
  INVALID_PARAMETER = 1,
  FILE_NOT_FOUND = 2,
  FILE_LOAD_FAILED = 3,
  BACKEND_FAILED = 4,
  UNSUPPORTED = 5,
  OUT_OF_MEMORY = 6,
  NOT_INITIALIZED = 7,
};

enum Flags : u32 {
  CLIP_ROUNDOFF = 1,  // soft clipper on the final mix; hard clamp otherwise
};

enum Backend : u32 {
  AUTO = 0,     // the SDL2 device
  SDL2 = 1,
  OFFLINE = 2,  // no device: the owner calls mix()
};

enum Attenuation : i32 {
  NO_ATTENUATION = 0,
  INVERSE_DISTANCE = 1,
  LINEAR_DISTANCE = 2,
  EXPONENTIAL_DISTANCE = 3,
};

// Format of the buffer handed to the post-mix hook: interleaved f32 samples.
struct Format {
  i32 rate;
  i32 channels;
};
using PostMixFn = void (*)(void* user, const Format* format, const float* samples, i32 bytes);

// Gains of a mono voice panned to stereo (constant power): left = cos((pan + 1) pi / 4),
// right = sin((pan + 1) pi / 4). Voices of two or more channels use a balance instead:
// left = min(1, 1 - pan), right = min(1, 1 + pan).
void pan_gains(f32 pan, u32 source_channels, f32& left, f32& right);

// Distance gain of a 3D voice for an attenuation model (distance clamped to [min, max]).
f32 attenuate(i32 model, f32 distance, f32 min_distance, f32 max_distance, f32 rolloff);

// Soft clipper: identity up to 0.5, a quadratic knee to 1 at 1.5, 1 beyond (odd).
inline f32 soft_clip(f32 x) {
  f32 a = x < 0 ? -x : x;
  if (a <= 0.5f) return x;
  f32 y = a >= 1.5f ? 1.0f : a - (a - 0.5f) * (a - 0.5f) * 0.5f;
  return x < 0 ? -y : y;
}

// A loop point or seek time as the mixer keeps it: below 0, not a number or infinite is 0.
inline f64 held_seconds(f64 seconds) { return seconds > 0 && seconds < 1e300 ? seconds : 0; }
// The frame at a time, held to what a u64 holds.
inline u64 frame_at(f64 seconds, f64 rate) {
  f64 f = seconds * rate;
  return f >= 18446744073709551616.0 ? ~u64(0) : f > 0 ? u64(f) : 0;
}

class Engine;
struct StreamInstance;

class Source {
 public:
  enum class Kind : u8 { wave, stream, bus };

  Source(Kind kind, vn::Allocator* allocator);
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  Kind kind() const { return kind_; }
  u32 channels() const { return channels_; }
  f32 base_sample_rate() const { return rate_; }
  // Volume, looping and loop point new voices of this source start with.
  void set_volume(f32 volume) { volume_ = volume; }
  f32 volume() const { return volume_; }
  void set_looping(bool on) { looping_ = on; }
  bool looping() const { return looping_; }
  void set_loop_point(f64 seconds) { loop_point_ = held_seconds(seconds); }
  f64 loop_point() const { return loop_point_; }
  // Stops every voice that plays this source.
  void stop();

 protected:
  friend class Engine;
  friend class Bus;
  void detach();

  Kind kind_;
  vn::Allocator* alloc_;
  Engine* engine_ = nullptr;
  Source* prev_ = nullptr;  // engine's list of sources it has played
  Source* next_ = nullptr;
  u32 channels_ = 1;
  f32 rate_ = kDefaultRate;
  f32 volume_ = 1.0f;
  bool looping_ = false;
  f64 loop_point_ = 0.0;
};

// A sound decoded fully into interleaved f32 samples (RIFF WAVE or Ogg Vorbis).
class Wav : public Source {
 public:
  explicit Wav(vn::Allocator* allocator = nullptr);
  ~Wav() override;

  // Decodes the bytes (not kept). On failure the wave is empty (length 0) and a
  // message is logged.
  Result load_mem(const void* data, u64 size, const char* name = "memory");
  Result load(const char* path);
  // Takes samples already decoded (copied).
  Result load_raw(const f32* interleaved, u64 frames, u32 channels, f32 rate);
  f64 length() const { return rate_ > 0 ? f64(frames_) / rate_ : 0.0; }
  u64 sample_count() const { return frames_; }
  const f32* data() const { return samples_; }

 private:
  friend class Engine;
  void clear();
  f32* samples_ = nullptr;
  u64 frames_ = 0;
};

// A sound decoded while it plays: each voice has its own decoder, run by the engine's
// feeder thread into a ring the audio thread reads. The encoded bytes are kept.
class WavStream : public Source {
 public:
  explicit WavStream(vn::Allocator* allocator = nullptr);
  ~WavStream() override;

  Result load_mem(const void* data, u64 size, const char* name = "memory");
  Result load(const char* path);
  f64 length() const { return rate_ > 0 ? f64(frames_) / rate_ : 0.0; }
  u64 sample_count() const { return frames_; }

 private:
  friend class Engine;
  void clear();
  u8* bytes_ = nullptr;
  u64 size_ = 0;
  u64 frames_ = 0;
};

// A group of voices mixed into the bus's own buffer; the bus plays as one voice.
class Bus : public Source {
 public:
  explicit Bus(vn::Allocator* allocator = nullptr);
  ~Bus() override;

  // 1, 2, 4, 6 or 8; any other count is refused and the count stays.
  Result set_channels(u32 channels);
  // Voices on the bus; 0 when the bus itself is not playing.
  Handle play(Source& source, f32 volume = -1.0f, f32 pan = 0.0f, bool paused = false);
  Handle play_3d(Source& source, f32 x, f32 y, f32 z, f32 vx = 0, f32 vy = 0, f32 vz = 0, f32 volume = -1.0f,
                 bool paused = false);
  // Moves a voice (of any bus or the master output) into this bus.
  void annex(Handle voice);
  // The voice that plays the bus, 0 when it is not playing.
  Handle handle() const;
  u32 active_voice_count() const;
  void set_visualization(bool on) { visualize_.store(on, std::memory_order_relaxed); }
  // Peak of channel ch over the last mixed chunk, while visualisation is on.
  f32 approximate_volume(u32 ch) const;

 private:
  friend class Engine;
  f32* buffer_ = nullptr;  // kChunkFrames x kMaxChannels
  Handle voice_ = 0;
  std::atomic<bool> visualize_{false};
  std::atomic<f32> levels_[kMaxChannels];
};

class Engine {
 public:
  explicit Engine(vn::Allocator* allocator = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // rate 0 = 44100, buffer 0 = 1024 frames, channels 0 = 2; channels must be 1, 2, 4, 6
  // or 8. On failure the engine stays uninitialised.
  Result init(u32 flags = CLIP_ROUNDOFF, Backend backend = AUTO, u32 rate = 0, u32 buffer_frames = 0,
              u32 channels = 2);
  void deinit();
  bool initialized() const { return initialized_; }
  bool has_device() const { return device_ != 0; }
  // "SDL2", "offline", or nullptr before init.
  const char* backend_name() const;
  u32 sample_rate() const { return rate_; }
  u32 channels() const { return channels_; }
  u32 buffer_size() const { return buffer_; }

  // Offline mix of `frames` interleaved frames into out (the device callback uses the same).
  void mix(f32* out, u32 frames);
  // Called with the final buffer at the end of every mix.
  void set_post_mix(PostMixFn fn, void* user);
  // Decodes ahead for streaming voices; the feeder thread calls it every few ms.
  void pump_streams();

  Handle play(Source& source, f32 volume = -1.0f, f32 pan = 0.0f, bool paused = false, Handle bus = 0);
  Handle play_3d(Source& source, f32 x, f32 y, f32 z, f32 vx = 0, f32 vy = 0, f32 vz = 0, f32 volume = -1.0f,
                 bool paused = false, Handle bus = 0);
  void stop(Handle voice);
  void stop_all();
  void stop_source(Source& source);

  bool is_valid_voice_handle(Handle voice);
  u32 voice_count();
  u32 active_voice_count();
  bool is_voice_active(Handle voice);
  // 1..1023 mixed at once; other values are refused and the limit stays (16 at start).
  Result set_max_active_voice_count(u32 count);
  u32 max_active_voice_count() const { return max_active_; }
  void set_global_volume(f32 volume);
  f32 global_volume() const { return global_volume_; }

  void set_pause(Handle voice, bool paused);
  bool pause(Handle voice);
  void set_volume(Handle voice, f32 volume);
  f32 volume(Handle voice);
  // Volume times 3D attenuation.
  f32 overall_volume(Handle voice);
  void set_pan(Handle voice, f32 pan);
  f32 pan(Handle voice);
  Result set_relative_play_speed(Handle voice, f32 speed);
  f32 relative_play_speed(Handle voice);
  void set_looping(Handle voice, bool on);
  bool looping(Handle voice);
  void set_loop_point(Handle voice, f64 seconds);
  f64 loop_point(Handle voice);
  Result seek(Handle voice, f64 seconds);
  // Place in the source in seconds, and seconds of source played (loops included).
  f64 stream_position(Handle voice);
  f64 stream_time(Handle voice);
  u32 loop_count(Handle voice);
  // Bus voice that a voice is mixed into, 0 for the master output.
  Handle voice_bus(Handle voice);

  void set_3d_listener_parameters(f32 px, f32 py, f32 pz, f32 ax, f32 ay, f32 az, f32 ux, f32 uy, f32 uz,
                                  f32 vx = 0, f32 vy = 0, f32 vz = 0);
  void set_3d_sound_speed(f32 speed);
  void set_3d_source_parameters(Handle voice, f32 px, f32 py, f32 pz, f32 vx = 0, f32 vy = 0, f32 vz = 0);
  void set_3d_source_attenuation(Handle voice, i32 model, f32 rolloff);
  void set_3d_source_doppler_factor(Handle voice, f32 factor);
  void set_3d_source_min_max_distance(Handle voice, f32 min_distance, f32 max_distance);
  // Turns the 3D parameters into channel gains, attenuation and Doppler speed.
  void update_3d_audio();

  void set_visualization(bool on) { visualize_.store(on, std::memory_order_relaxed); }
  f32 approximate_volume(u32 ch) const;

  struct Voice;

 private:
  friend class Source;
  friend class Bus;
  friend class WavStream;

  Handle play_3d_or_plain(Source& source, f32 volume, f32 pan, bool paused, Handle bus, bool spatial, const f32* p,
                          const f32* v);
  Handle play_locked(Source& source, f32 volume, f32 pan, bool paused, Handle bus, bool spatial, const f32* p,
                     const f32* v, StreamInstance* stream);
  Voice* find(Handle voice);
  void free_voice(u32 slot);
  void select_active();
  void update_3d_voice(Voice& v);
  void mix_chunk(f32* out, u32 frames);
  void mix_group(Handle parent, f32* dst, u32 channels, u32 frames, i32 depth);
  void render_wave(Voice& v, f32* dst, u32 channels, u32 frames);
  void render_stream(Voice& v, f32* dst, u32 channels, u32 frames);
  void advance_virtual(Voice& v, u32 frames);
  void purge_streams(bool all);
  void feeder_main();
  static void device_callback(void* user, u8* stream, i32 len);

  vn::Allocator* alloc_;
  std::mutex lock_;         // voice table; the audio thread holds it for one chunk
  std::mutex stream_lock_;  // stream decoders; never taken by the audio thread
  Voice* voices_ = nullptr;
  u32* live_ = nullptr;
  u32 live_count_ = 0;
  u32* candidates_ = nullptr;
  f32* scratch_ = nullptr;
  u32 cursor_ = 0;
  u64 play_order_ = 0;
  bool initialized_ = false;
  bool owns_sdl_audio_ = false;
  std::string open_device(SDL_AudioSpec& want, SDL_AudioSpec& have);
  void close_device();
  u32 flags_ = 0;
  Backend backend_ = OFFLINE;
  u32 device_ = 0;
  u32 rate_ = 0;
  u32 channels_ = 0;
  u32 buffer_ = 0;
  u32 max_active_ = kDefaultActiveVoices;
  f32 global_volume_ = 1.0f;
  f32 listener_[12] = {0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0};
  f32 sound_speed_ = 343.0f;
  // The post-mix hook, called under its own lock: once set_post_mix returns, the hook it
  // replaced is not running and is not called again.
  std::mutex post_mix_lock_;
  PostMixFn post_mix_ = nullptr;
  void* post_mix_user_ = nullptr;
  std::atomic<bool> visualize_{false};
  std::atomic<f32> levels_[kMaxChannels];
  Source* sources_ = nullptr;
  StreamInstance** streams_ = nullptr;  // kVoiceSlots entries, under stream_lock_
  u32 stream_count_ = 0;
  std::thread feeder_;
  std::mutex feeder_wait_;
  std::condition_variable feeder_cv_;
  bool feeder_quit_ = false;
};

}  // namespace vorn::mixer
