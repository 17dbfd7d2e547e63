#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <unistd.h>

#include "core/runtime/audio/mixer/vorn.mixer.decode.h"
#include "core/runtime/audio/mixer/vorn.mixer.h"
#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("audio.mixer");

namespace {

using namespace vorn::mixer;
using Bytes = std::vector<u8>;
constexpr f64 kTau = 6.283185307179586;

void put16(Bytes& b, u32 v) {
  b.push_back(u8(v));
  b.push_back(u8(v >> 8));
}
void put32(Bytes& b, u32 v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put_tag(Bytes& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(t[i]));
}

// A RIFF WAVE file of `samples` (interleaved, -1..1) in the given encoding.
Bytes make_wav(u32 tag, u32 bits, u32 channels, u32 rate, const std::vector<f64>& samples, bool extensible = false) {
  Bytes data;
  for (f64 s : samples) {
    if (tag == 3 && bits == 32) {
      f32 f = f32(s);
      u32 u;
      memcpy(&u, &f, 4);
      put32(data, u);
    } else if (tag == 3 && bits == 64) {
      u64 u;
      memcpy(&u, &s, 8);
      put32(data, u32(u));
      put32(data, u32(u >> 32));
    } else if (bits == 8) {
      data.push_back(u8(std::lround(std::clamp(s * 128.0 + 128.0, 0.0, 255.0))));
    } else if (bits == 16) {
      put16(data, u32(i32(std::lround(std::clamp(s * 32768.0, -32768.0, 32767.0)))));
    } else if (bits == 24) {
      u32 v = u32(i32(std::lround(std::clamp(s * 8388608.0, -8388608.0, 8388607.0))));
      data.push_back(u8(v));
      data.push_back(u8(v >> 8));
      data.push_back(u8(v >> 16));
    } else {
      put32(data, u32(i32(std::llround(std::clamp(s * 2147483648.0, -2147483648.0, 2147483647.0)))));
    }
  }
  Bytes fmt;
  put16(fmt, extensible ? 0xFFFE : tag);
  put16(fmt, channels);
  put32(fmt, rate);
  put32(fmt, rate * channels * bits / 8);
  put16(fmt, channels * bits / 8);
  put16(fmt, bits);
  if (extensible) {
    put16(fmt, 22);
    put16(fmt, bits);
    put32(fmt, 0);
    put16(fmt, tag);
    for (int i = 0; i < 14; ++i) fmt.push_back(0);
  }
  Bytes out;
  put_tag(out, "RIFF");
  put32(out, u32(4 + 8 + fmt.size() + 8 + data.size() + 8 + 4));
  put_tag(out, "WAVE");
  put_tag(out, "LIST");  // a chunk the reader skips
  put32(out, 4);
  put_tag(out, "INFO");
  put_tag(out, "fmt ");
  put32(out, u32(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  put_tag(out, "data");
  put32(out, u32(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<f64> generate(u32 frames, u32 channels, const std::function<f64(u32, u32)>& fn) {
  std::vector<f64> s(size_t(frames) * channels);
  for (u32 f = 0; f < frames; ++f)
    for (u32 c = 0; c < channels; ++c) s[size_t(f) * channels + c] = fn(f, c);
  return s;
}

using vorn::audio::testing::ogg;

std::string temp_file(const vorn::test::TempDir& dir, const char* name, const Bytes& bytes) {
  std::string path = dir.at(name);
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

// A constant mono wave (every sample `value`).
void dc(Wav& w, f32 value, u32 frames = 48000, f32 rate = 48000) {
  std::vector<f32> s(frames, value);
  w.load_raw(s.data(), frames, 1, rate);
}

std::vector<f32> mix(Engine& e, u32 frames) {
  std::vector<f32> out(size_t(frames) * e.channels());
  e.mix(out.data(), frames);
  return out;
}

f64 rms(const std::vector<f32>& s, u32 channels, u32 ch) {
  f64 sum = 0;
  size_t n = 0;
  for (size_t i = ch; i < s.size(); i += channels, ++n) sum += f64(s[i]) * s[i];
  return n ? std::sqrt(sum / f64(n)) : 0.0;
}

bool near(f64 a, f64 b, f64 eps = 1e-4) { return std::fabs(a - b) <= eps; }

void register_mixer() {
  vorn::test::register_test("audio.mixer", "engine start-up and refused settings", [] {
    Engine e;
    EXPECT("3 output channels are refused", e.init(CLIP_ROUNDOFF, OFFLINE, 48000, 512, 3) == INVALID_PARAMETER);
    EXPECT("refused engine has no backend", !e.initialized() && e.backend_name() == nullptr);
    EXPECT("zero rate, buffer and channels take defaults", e.init(CLIP_ROUNDOFF, OFFLINE, 0, 0, 0) == OK);
    EXPECT("defaults 44100 Hz, 1024 frames, stereo",
               e.sample_rate() == 44100 && e.buffer_size() == 1024 && e.channels() == 2);
    EXPECT("offline backend name", std::string(e.backend_name()) == "offline");
    EXPECT("16 mixed voices at start", e.max_active_voice_count() == 16);
    EXPECT("a limit of 1024 is refused", e.set_max_active_voice_count(1024) == INVALID_PARAMETER);
    EXPECT("a limit of 0 is refused", e.set_max_active_voice_count(0) == INVALID_PARAMETER);
    EXPECT("refusals keep 16", e.max_active_voice_count() == 16);
    EXPECT("1023 is taken", e.set_max_active_voice_count(1023) == OK && e.max_active_voice_count() == 1023);
    Wav w;
    const f32 one_sample = 0.5f;
    EXPECT("a raw wave of 0 channels or a rate of 0 is refused, a rate of 1 taken",
           w.load_raw(&one_sample, 1, 0, 48000) == INVALID_PARAMETER && w.load_raw(&one_sample, 1, 1, 0) == INVALID_PARAMETER &&
               w.load_raw(&one_sample, 1, 1, 1) == OK);
    dc(w, 0.1f, 16);
    EXPECT("handle 0 is never a voice", !e.is_valid_voice_handle(0));
    EXPECT("getters of handle 0 give defaults",
               e.volume(0) == 0.0f && e.relative_play_speed(0) == 1.0f && e.stream_position(0) == 0.0 && !e.pause(0));
    std::vector<Handle> hs;
    for (u32 i = 0; i < kVoiceSlots; ++i) hs.push_back(e.play(w, 0.0f, 0, true));
    bool all = true;
    for (Handle h : hs) all = all && h != 0;
    EXPECT("1024 voices fit the table", all && e.voice_count() == kVoiceSlots);
    EXPECT("the 1025th play is refused with handle 0", e.play(w) == 0);
    // The voice of slot 5 leaves every field it has away from its default, played through its
    // loop twice, before it stops; the table is full, so the next play takes that slot.
    e.set_volume(hs[5], 0.7f);
    e.set_pan(hs[5], -0.8f);
    e.set_relative_play_speed(hs[5], 2.0f);
    e.set_looping(hs[5], true);
    e.set_loop_point(hs[5], 0.0001);
    e.set_3d_source_parameters(hs[5], 5, 6, 7, 1, 2, 3);
    e.set_3d_source_attenuation(hs[5], INVERSE_DISTANCE, 3.0f);
    e.set_3d_source_min_max_distance(hs[5], 0.5f, 2.0f);
    e.set_3d_source_doppler_factor(hs[5], 4.0f);
    e.set_pause(hs[5], false);
    e.update_3d_audio();
    mix(e, 40);
    const bool moved = e.loop_count(hs[5]) >= 2 && e.stream_time(hs[5]) > 0 && e.stream_position(hs[5]) > 0;
    e.stop(hs[5]);
    Handle again = e.play(w, 0.5f, 0, true);
    EXPECT("a stopped slot is reused under a new handle", moved && again != 0 && again != hs[5]);
    EXPECT("the old handle stays invalid", !e.is_valid_voice_handle(hs[5]) && e.is_valid_voice_handle(again));
    EXPECT("the voice in the reused slot starts from the defaults: place, time, loops, pan, speed, loop, bus, volume",
           e.stream_position(again) == 0 && e.stream_time(again) == 0 && e.loop_count(again) == 0 && e.pan(again) == 0 &&
               e.relative_play_speed(again) == 1.0f && !e.looping(again) && e.loop_point(again) == 0 &&
               e.voice_bus(again) == 0 && e.volume(again) == 0.5f && e.overall_volume(again) == 0.5f && e.pause(again));
    e.set_pause(again, false);
    e.update_3d_audio();
    const std::vector<f32> out = mix(e, 8);
    // Mono 0.1 at volume 0.5 and pan 0: 0.05 * cos(pi/4) on both channels, one source frame a
    // frame's worth of time.
    const f32 want = f32(0.05 * std::cos(kTau / 8));
    bool even = out.size() == 16;
    for (size_t i = 0; i < out.size() && even; ++i) even = near(out[i], want, 1e-5);
    EXPECT("it mixes as a new plain voice would", even && near(e.stream_time(again), 8.0 / 44100.0, 1e-9));
    e.set_pause(again, true);
    e.stop_all();
    EXPECT("stop_all empties the table", e.voice_count() == 0);
    e.deinit();
    EXPECT("play after deinit is refused", e.play(w) == 0 && !e.initialized());
  });

  vorn::test::register_test("audio.mixer", "sine RMS, volume, global volume", [] {
    Engine e;
    e.init(CLIP_ROUNDOFF, OFFLINE, 48000, 1024, 2);
    std::vector<f32> sine(48000);
    for (u32 i = 0; i < sine.size(); ++i) sine[i] = f32(std::sin(kTau * 1000.0 * i / 48000.0));
    Wav mono;
    mono.load_raw(sine.data(), sine.size(), 1, 48000);
    Handle h = e.play(mono, 0.5f);
    auto out = mix(e, 4800);  // 100 periods
    // Mono at pan 0: 0.5 * cos(pi/4) per channel, RMS of a unit sine is 1/sqrt(2).
    EXPECT("mono sine at 0.5 has RMS 0.25 per channel",
               near(rms(out, 2, 0), 0.25, 1e-3) && near(rms(out, 2, 1), 0.25, 1e-3));
    EXPECT("time advanced by the mixed frames", near(e.stream_time(h), 0.1, 1e-9));
    e.set_global_volume(0.5f);
    out = mix(e, 4800);
    EXPECT("global volume 0.5 halves the RMS", near(rms(out, 2, 0), 0.125, 1e-3));
    e.set_global_volume(1.0f);
    e.stop(h);

    std::vector<f32> st(2 * 48000);
    for (u32 i = 0; i < 48000; ++i) st[2 * i] = st[2 * i + 1] = sine[i];
    Wav stereo;
    stereo.load_raw(st.data(), 48000, 2, 48000);
    e.play(stereo, 0.5f);
    out = mix(e, 4800);
    EXPECT("stereo sine at 0.5 keeps 0.5 / sqrt(2)", near(rms(out, 2, 0), 0.5 / std::sqrt(2.0), 1e-3));
  });

  vorn::test::register_test("audio.mixer", "pan table", [] {
    Engine e;
    e.init(CLIP_ROUNDOFF, OFFLINE, 48000, 1024, 2);
    Wav mono, stereo;
    dc(mono, 1.0f);
    std::vector<f32> s2(2 * 1000, 1.0f);
    stereo.load_raw(s2.data(), 1000, 2, 48000);
    struct Case {
      f32 pan;
      f64 ml, mr, sl, sr;
    } cases[] = {
        {-1.0f, 1.0, 0.0, 1.0, 0.0},
        {-0.5f, 0.9238795, 0.3826834, 1.0, 0.5},
        {0.0f, 0.7071068, 0.7071068, 1.0, 1.0},
        {0.5f, 0.3826834, 0.9238795, 0.5, 1.0},
        {1.0f, 0.0, 1.0, 0.0, 1.0},
        {3.0f, 0.0, 1.0, 0.0, 1.0},  // clamped
    };
    for (const Case& c : cases) {
      Handle a = e.play(mono, 0.25f, c.pan);
      auto out = mix(e, 8);
      bool mono_ok = near(out[0], 0.25 * c.ml) && near(out[1], 0.25 * c.mr);
      e.stop(a);
      Handle b = e.play(stereo, 0.25f, c.pan);
      out = mix(e, 8);
      bool stereo_ok = near(out[0], 0.25 * c.sl) && near(out[1], 0.25 * c.sr);
      e.stop(b);
      EXPECT("mono pan is constant power", mono_ok);
      EXPECT("stereo pan is a balance", stereo_ok);
    }
    Handle h = e.play(mono, 0.25f);
    e.set_pan(h, 0.5f);
    EXPECT("pan reads back", e.pan(h) == 0.5f);
  });

  vorn::test::register_test("audio.mixer", "channel routing between layouts", [] {
    // Source channel s holds the constant (s + 1) / 10; played at volume 0.25 and the row's pan
    // (a multichannel pan scales the far side by 1 - |pan|).
    const f64 h = 0.7071068;
    struct Case {
      u32 source, output;
      f32 pan;
      std::vector<f64> expect;
    } cases[] = {
        {1, 6, 0, {0.1 * h, 0.1 * h, 0, 0, 0.1 * h, 0.1 * h}},
        {2, 6, 0, {0.1, 0.2, 0, 0, 0, 0}},
        {4, 4, 0, {0.1, 0.2, 0.3, 0.4}},
        {6, 2, 0, {0.1 + h * 0.3 + 0.5, 0.2 + h * 0.3 + 0.6}},
        {6, 2, -0.5f, {0.1 + h * 0.3 + 0.5, (0.2 + h * 0.3 + 0.6) * 0.5}},
        {6, 2, 0.75f, {(0.1 + h * 0.3 + 0.5) * 0.25, 0.2 + h * 0.3 + 0.6}},
        {8, 6, 0, {0.1 + 0.7, 0.2 + 0.8, 0.3, 0.4, 0.5, 0.6}},
        {8, 6, -0.5f, {0.1 + 0.7, (0.2 + 0.8) * 0.5, 0.3, 0.4, 0.5, 0.6 * 0.5}},
        {2, 1, 0, {(0.1 + 0.2) / 2}},
        {6, 1, 0, {(0.1 + 0.2 + 0.3 + 0.5 + 0.6) / 5}},
    };
    for (const Case& c : cases) {
      Engine e;
      e.init(0, OFFLINE, 48000, 1024, c.output);
      std::vector<f32> s(64 * c.source);
      for (u32 f = 0; f < 64; ++f)
        for (u32 ch = 0; ch < c.source; ++ch) s[f * c.source + ch] = f32(ch + 1) / 10.0f;
      Wav w;
      w.load_raw(s.data(), 64, c.source, 48000);
      e.play(w, 0.25f, c.pan);
      auto out = mix(e, 4);
      bool ok = true;
      for (u32 ch = 0; ch < c.output; ++ch) ok = ok && near(out[c.output + ch], 0.25 * c.expect[ch], 1e-5);
      EXPECT("source channels reach the right speakers", ok);
    }
  });

  vorn::test::register_test("audio.mixer", "3D attenuation, direction and Doppler", [] {
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    Wav w;
    dc(w, 1.0f);
    struct Case {
      i32 model;
      f32 min, max, rolloff, distance;
      f64 gain;
    } cases[] = {
        {NO_ATTENUATION, 1, 100, 1, 10, 1.0},
        {INVERSE_DISTANCE, 1, 100, 1, 10, 0.1},
        {INVERSE_DISTANCE, 2, 100, 0.5f, 10, 2.0 / 6.0},
        {INVERSE_DISTANCE, 1, 100, 1, 0.5f, 1.0},
        {LINEAR_DISTANCE, 1, 11, 1, 6, 0.5},
        {LINEAR_DISTANCE, 1, 11, 1, 20, 0.0},
        {EXPONENTIAL_DISTANCE, 1, 100, 2, 4, 0.0625},
        {EXPONENTIAL_DISTANCE, 1, 8, 1, 20, 0.125},
    };
    e.set_3d_listener_parameters(0, 0, 0, 0, 0, -1, 0, 1, 0);
    for (const Case& c : cases) {
      Handle h = e.play_3d(w, 0, 0, 0, 0, 0, 0, 1.0f, true);
      e.set_3d_source_attenuation(h, c.model, c.rolloff);
      e.set_3d_source_min_max_distance(h, c.min, c.max);
      e.set_3d_source_parameters(h, 0, 0, -c.distance);
      e.update_3d_audio();
      e.set_pause(h, false);
      auto out = mix(e, 4);
      EXPECT("attenuation table", near(out[3], c.gain) && near(e.overall_volume(h), c.gain));
      EXPECT("attenuate() agrees", near(attenuate(c.model, c.distance, c.min, c.max, c.rolloff), c.gain));
      e.stop(h);
    }
    e.deinit();

    e.init(0, OFFLINE, 48000, 1024, 2);
    e.set_3d_listener_parameters(0, 0, 0, 0, 0, -1, 0, 1, 0);
    struct Dir {
      f32 x, z;
      f64 l, r;
    } dirs[] = {{5, 0, 0.0, 1.0}, {-5, 0, 1.0, 0.0}, {0, -5, 0.7071068, 0.7071068}};
    for (const Dir& d : dirs) {
      Handle h = e.play_3d(w, d.x, 0, d.z, 0, 0, 0, 0.5f);
      auto out = mix(e, 4);
      EXPECT("3D direction pans (listener faces -z)", near(out[0], 0.5 * d.l) && near(out[1], 0.5 * d.r));
      e.stop(h);
    }
    {
      // A stereo wave in 3D keeps its two channels apart, each at its speaker's gain.
      std::vector<f32> st(2 * 64);
      for (u32 f = 0; f < 64; ++f) {
        st[2 * f] = 0.1f;
        st[2 * f + 1] = 0.2f;
      }
      Wav sw;
      sw.load_raw(st.data(), 64, 2, 48000);
      Handle h = e.play_3d(sw, 0, 0, -5, 0, 0, 0, 0.5f);
      auto out = mix(e, 4);
      EXPECT("a stereo wave in 3D keeps each channel at its direction's gain",
             near(out[2], 0.5 * 0.7071068 * 0.1, 1e-5) && near(out[3], 0.5 * 0.7071068 * 0.2, 1e-5));
      e.stop(h);
    }
    // Over 4 and 6 speakers a source at (3, 0, -4) lies 0.6 to the right and 0.8 ahead.
    struct Surround {
      u32 channels;
      std::vector<f64> gain;
    } surrounds[] = {
        {4, {0.5707107, 0.9949747, 0.0050253, 0.4292893}},
        {6, {0.5707107, 0.9949747, 0.9, 0.0, 0.0050253, 0.4292893}},
    };
    for (const Surround& s : surrounds) {
      Wav sw;  // a source plays on one engine only
      dc(sw, 1.0f);
      Engine se;
      se.init(0, OFFLINE, 48000, 1024, s.channels);
      se.set_3d_listener_parameters(0, 0, 0, 0, 0, -1, 0, 1, 0);
      se.play_3d(sw, 3, 0, -4, 0, 0, 0, 0.5f);
      auto out = mix(se, 4);
      bool ok = true;
      for (u32 c = 0; c < s.channels; ++c) ok = ok && near(out[s.channels + c], 0.5 * s.gain[c], 1e-5);
      EXPECT("3D direction over surround speakers", ok);
    }
    // Doppler: a source 100 m in front; the ratio shows in the position the voice reaches.
    struct Dop {
      f32 source_v, listener_v, factor;
      f64 speed;
      f32 z = -100;
    } dops[] = {
        {34.3f, 0, 1, 343.0 / (343.0 - 34.3)},   // source approaching
        {-34.3f, 0, 1, 343.0 / (343.0 + 34.3)},  // source receding
        {0, -34.3f, 1, (343.0 + 34.3) / 343.0},  // listener approaching
        {34.3f, 0, 0, 1.0},                      // Doppler off
        {34.3f, 0, 1, 1.0, 0},                   // at the listener: no direction to shift along
    };
    for (const Dop& d : dops) {
      e.set_3d_listener_parameters(0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, d.listener_v);
      // The source sits at z = -100 (or the row's z) and moves along +z towards the listener.
      Handle h = e.play_3d(w, 0, 0, d.z, 0, 0, d.source_v, 0.5f);
      e.set_3d_source_doppler_factor(h, d.factor);
      e.update_3d_audio();
      mix(e, 4800);
      EXPECT("Doppler speed ratio", near(e.stream_position(h), 0.1 * d.speed, 1e-5));
      e.stop(h);
    }
    // The speed of sound: a faster one shifts less; none or a negative one is refused.
    e.set_3d_listener_parameters(0, 0, 0, 0, 0, -1, 0, 1, 0);
    for (f32 speed : {686.0f, 0.0f, -343.0f}) {
      e.set_3d_sound_speed(speed);
      Handle h = e.play_3d(w, 0, 0, -100, 0, 0, 34.3f, 0.5f);
      mix(e, 4800);
      EXPECT("Doppler follows the speed of sound", near(e.stream_position(h), 0.1 * 686.0 / (686.0 - 34.3), 1e-5));
      e.stop(h);
    }
  });

  vorn::test::register_test("audio.mixer", "loop seam, loop count and seek", [] {
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    std::vector<f32> ramp(100);
    for (u32 i = 0; i < 100; ++i) ramp[i] = f32(i) / 100.0f;
    Wav w;
    w.load_raw(ramp.data(), 100, 1, 48000);
    Handle h = e.play(w, 1.0f, 0, true);
    e.set_looping(h, true);
    e.set_loop_point(h, 40.0 / 48000.0);
    e.set_pause(h, false);
    auto out = mix(e, 250);
    bool seam = true;
    for (u32 k = 0; k < 250; ++k) {
      u32 expect = k < 100 ? k : 40 + (k - 100) % 60;
      seam = seam && near(out[k], expect / 100.0, 1e-6);
    }
    EXPECT("looping wave continues at its loop point without a gap", seam);
    EXPECT("three loops counted", e.loop_count(h) == 3);
    EXPECT("position is back inside the loop", near(e.stream_position(h), 70.0 / 48000.0, 1e-9));
    EXPECT("stream time counts every frame played", near(e.stream_time(h), 250.0 / 48000.0, 1e-9));
    e.seek(h, 30.0 / 48000.0);
    out = mix(e, 2);
    EXPECT("seek moves the read point", near(out[0], 0.30, 1e-6) && near(out[1], 0.31, 1e-6));
    e.seek(h, 130.0 / 48000.0);
    out = mix(e, 1);
    EXPECT("seeking past the end of a loop wraps into the loop", near(out[0], 0.70, 1e-6));
    e.stop(h);

    // Half speed interpolates between frames.
    h = e.play(w, 1.0f);
    e.set_relative_play_speed(h, 0.5f);
    out = mix(e, 4);
    EXPECT("half speed interpolates", near(out[1], 0.005, 1e-6) && near(out[2], 0.01, 1e-6));
    EXPECT("speed 0 is refused", e.set_relative_play_speed(h, 0) == INVALID_PARAMETER);
    e.stop(h);

    // At half speed the last frame leans towards the loop point's frame, or holds on a one-shot.
    h = e.play(w, 1.0f, 0, true);
    e.set_looping(h, true);
    e.set_loop_point(h, 40.0 / 48000.0);
    e.set_relative_play_speed(h, 0.5f);
    e.set_pause(h, false);
    out = mix(e, 200);
    EXPECT("half way past a looping wave's last frame is half way to its loop point's",
           near(out[197], 0.985, 1e-6) && near(out[198], 0.99, 1e-6) && near(out[199], (0.99 + 0.40) / 2, 1e-6));
    e.stop(h);
    h = e.play(w, 1.0f);
    e.set_relative_play_speed(h, 0.5f);
    out = mix(e, 201);
    EXPECT("and a one-shot holds its last frame", near(out[199], 0.99, 1e-6) && out[200] == 0.0f);
    e.stop(h);

    // A one-shot ends at its last frame and frees its slot.
    h = e.play(w, 1.0f);
    out = mix(e, 150);
    EXPECT("one-shot plays its frames", near(out[99], 0.99, 1e-6));
    EXPECT("silence after the end", out[100] == 0.0f && out[149] == 0.0f);
    EXPECT("the ended voice is gone", !e.is_valid_voice_handle(h) && e.voice_count() == 0);
    h = e.play(w, 1.0f);
    mix(e, 100);
    EXPECT("a one-shot whose last frame ends the mix is gone with it", !e.is_valid_voice_handle(h) && e.voice_count() == 0);
    h = e.play(w, 1.0f);
    e.seek(h, 1.0);
    mix(e, 1);
    EXPECT("seeking a one-shot past its end ends it", !e.is_valid_voice_handle(h));

    // A negative loop point is the start; a negative seek too; a bus voice has no place to seek.
    h = e.play(w, 1.0f, 0, true);
    e.set_loop_point(h, -1.0);
    e.seek(h, 50.0 / 48000.0);
    EXPECT("a negative loop point is 0", e.loop_point(h) == 0.0 && e.loop_point(0xFFFFFu) == 0.0);
    EXPECT("a negative seek goes to the start", e.seek(h, -2.0) == OK && e.stream_position(h) == 0.0);
    {
      // Times that are no number or no finite one are 0 too.
      const f64 odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
      for (f64 t : odd) {
        e.seek(h, 50.0 / 48000.0);
        e.set_loop_point(h, t);
        EXPECT("a loop point of no finite number is 0", e.loop_point(h) == 0.0);
        EXPECT("a seek to no finite time goes to the start", e.seek(h, t) == OK && e.stream_position(h) == 0.0);
      }
      e.set_pause(h, false);
      auto played = mix(e, 10);
      EXPECT("and the voice plays on from there", e.is_valid_voice_handle(h) && near(played[3], 0.03, 1e-6) &&
                                                      near(e.stream_position(h), 10.0 / 48000.0, 1e-12));
      e.set_pause(h, true);
    }
    Bus bus;
    Handle bh = e.play(bus);
    EXPECT("a bus voice refuses a seek", e.seek(bh, 0.5) == INVALID_PARAMETER);
    EXPECT("so does a dead handle", e.seek(0xFFFFFu, 0.5) == INVALID_PARAMETER);
    e.stop(bh);
    e.stop(h);

    // A source's own volume, looping and loop point are what its new voices start with;
    // a volume given to play wins.
    Wav own;
    own.load_raw(ramp.data(), 100, 1, 48000);
    EXPECT("a new source plays once at full volume from its start",
           own.volume() == 1.0f && !own.looping() && own.loop_point() == 0.0);
    own.set_volume(0.25f);
    own.set_looping(true);
    own.set_loop_point(-3.0);
    EXPECT("a negative source loop point reads 0", own.loop_point() == 0.0);
    own.set_loop_point(40.0 / 48000.0);
    EXPECT("the source's settings read back",
           own.volume() == 0.25f && own.looping() && near(own.loop_point(), 40.0 / 48000.0, 1e-12));
    h = e.play(own);
    EXPECT("its voice starts with them", e.volume(h) == 0.25f && e.looping(h) &&
                                             near(e.loop_point(h), 40.0 / 48000.0, 1e-12));
    out = mix(e, 150);
    EXPECT("and loops back to the source's loop point at a quarter volume",
           near(out[99], 0.99 * 0.25, 1e-6) && near(out[100], 0.40 * 0.25, 1e-6) && e.is_valid_voice_handle(h));
    Handle loud_voice = e.play(own, 0.5f);
    EXPECT("a volume given to play wins", e.volume(loud_voice) == 0.5f);
    e.stop(loud_voice);
    e.stop(h);
  });

  // An engine that was never started, or is stopped again, plays nothing and mixes silence.
  vorn::test::register_test("audio.mixer", "an engine that is not started", [] {
    Wav w;
    dc(w, 1.0f);
    for (int pass = 0; pass < 2; ++pass) {
      Engine e;
      if (pass == 1) {
        e.init(0, OFFLINE, 48000, 1024, 2);
        e.deinit();
      }
      EXPECT("it refuses voices", e.play(w, 1.0f) == 0 && e.play_3d(w, 1, 2, 3, 0, 0, 0, 1.0f) == 0);
      e.stop_all();
      e.stop_source(w);
      e.update_3d_audio();
      EXPECT("it counts none", e.voice_count() == 0 && e.active_voice_count() == 0 && !e.is_voice_active(1));
      std::vector<f32> out(8, 1.0f);
      e.mix(out.data(), 4);
      e.mix(nullptr, 4);
      EXPECT("its mix is silence", std::all_of(out.begin(), out.begin() + 4, [](f32 x) { return x == 0.0f; }) &&
                                       (pass == 1 || out[4] == 1.0f));
    }
  });

  vorn::test::register_test("audio.mixer", "virtual voices beyond the active maximum", [] {
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    e.set_max_active_voice_count(2);
    Wav w;
    dc(w, 1.0f);
    Handle quiet = e.play(w, 0.1f);
    Handle mid = e.play(w, 0.2f);
    Handle loud = e.play(w, 0.3f);
    EXPECT("three voices held, two mixed", e.voice_count() == 3 && e.active_voice_count() == 2);
    EXPECT("the quietest goes virtual", !e.is_voice_active(quiet) && e.is_voice_active(mid) && e.is_voice_active(loud));
    auto out = mix(e, 480);
    EXPECT("only the two loudest are heard", near(out[0], 0.5, 1e-6) && near(out[479], 0.5, 1e-6));
    EXPECT("a virtual voice keeps its time", near(e.stream_position(quiet), 0.01, 1e-9));
    e.stop(loud);
    EXPECT("it comes back when a slot frees", e.is_voice_active(quiet));
    out = mix(e, 4);
    EXPECT("and is heard again", near(out[0], 0.3, 1e-6));
    e.set_pause(mid, true);
    Handle other = e.play(w, 0.05f);
    EXPECT("paused voices leave their place to others", e.is_voice_active(other) && !e.is_voice_active(mid));
    e.set_volume(other, 0.5f);
    e.set_pause(mid, false);
    EXPECT("a volume change reorders the voices", e.is_voice_active(other) && e.is_voice_active(mid) && !e.is_voice_active(quiet));
  });

  vorn::test::register_test("audio.mixer", "buses: channels, routing, volume, levels", [] {
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    Bus bus;
    EXPECT("a bus mixes 2 channels", bus.channels() == 2);
    for (u32 bad : {0u, 3u, 5u, 7u, 9u}) EXPECT("odd channel counts refused", bus.set_channels(bad) == INVALID_PARAMETER);
    EXPECT("a refused count keeps 2", bus.channels() == 2);
    for (u32 good : {1u, 2u, 4u, 6u, 8u}) EXPECT("1, 2, 4, 6, 8 accepted", bus.set_channels(good) == OK && bus.channels() == good);
    bus.set_channels(1);
    Wav w;
    dc(w, 1.0f);
    EXPECT("a bus that is not playing refuses voices", bus.play(w) == 0 && bus.handle() == 0);
    Handle bh = e.play(bus);
    EXPECT("the bus plays as one voice", bh != 0 && bus.handle() == bh && e.voice_count() == 1);
    Handle a = bus.play(w, 0.25f);
    e.set_volume(bh, 0.5f);
    auto out = mix(e, 8);
    EXPECT("bus volume scales its voices", near(out[7], 0.125, 1e-6));
    EXPECT("the voice's bus is known", e.voice_bus(a) == bh);
    Handle b = e.play(w, 0.25f);
    bus.annex(b);
    EXPECT("annex moves a voice into the bus", e.voice_bus(b) == bh && bus.active_voice_count() == 2);
    EXPECT("levels read 0 while visualisation is off", bus.approximate_volume(0) == 0.0f);
    bus.set_visualization(true);
    e.set_visualization(true);
    mix(e, 8);
    EXPECT("bus level is the peak of its mix", near(bus.approximate_volume(0), 0.5, 1e-6));
    EXPECT("output level after bus volume", near(e.approximate_volume(0), 0.25, 1e-6));
    Bus inner;
    inner.set_channels(1);
    Handle ih = bus.play(inner, 0.5f);
    Handle c = inner.play(w, 1.0f);
    out = mix(e, 4);
    EXPECT("nested buses multiply", near(out[0], 0.5 * (0.25 + 0.25 + 0.5), 1e-6));
    bus.annex(bh);
    inner.annex(bh);
    EXPECT("a bus cannot be annexed into itself or its child", e.voice_bus(bh) == 0);
    e.set_pause(bh, true);
    out = mix(e, 4);
    EXPECT("a paused bus silences its voices", out[0] == 0.0f);
    e.set_pause(bh, false);
    e.stop(bh);
    EXPECT("stopping a bus stops the voices in it",
               !e.is_valid_voice_handle(a) && !e.is_valid_voice_handle(b) && !e.is_valid_voice_handle(ih) &&
                   !e.is_valid_voice_handle(c) && e.voice_count() == 0 && bus.active_voice_count() == 0);
    // A stereo bus on a mono output folds down; replaying a bus replaces its voice.
    bus.set_channels(2);
    Handle first = e.play(bus);
    Handle second = e.play(bus);
    EXPECT("a bus plays once", !e.is_valid_voice_handle(first) && bus.handle() == second);
  });

  vorn::test::register_test("audio.mixer", "WAV formats decode", [] {
    auto ramp = [](u32 f, u32 c) { return (f64(f % 50) / 50.0 - 0.5) * (c + 1) / 8.0; };
    struct Case {
      u32 tag, bits, channels, rate, frames;
      bool extensible;
      f64 eps;
    } cases[] = {
        {1, 8, 1, 8000, 101, false, 1.0 / 100}, {1, 16, 2, 22050, 333, false, 1e-4}, {1, 24, 1, 44100, 64, false, 1e-6},
        {1, 32, 2, 48000, 7, false, 1e-7},      {3, 32, 1, 48000, 500, false, 0},    {3, 64, 2, 96000, 9, false, 0},
        {1, 16, 6, 48000, 40, true, 1e-4},      {3, 32, 8, 48000, 12, true, 0},      {1, 16, 1, 11025, 0, false, 0},
    };
    // Float samples come back as the nearest f32 to the bit: a 64-bit sample's low word counts.
    for (const Case& c : cases) {
      auto samples = generate(c.frames, c.channels, ramp);
      Bytes bytes = make_wav(c.tag, c.bits, c.channels, c.rate, samples, c.extensible);
      Wav w;
      Result r = w.load_mem(bytes.data(), bytes.size());
      bool values = w.sample_count() == c.frames;
      for (size_t i = 0; values && i < samples.size(); ++i) values = near(w.data()[i], f32(samples[i]), c.eps);
      EXPECT("wave decodes to its frame count and values", r == OK && values);
      EXPECT("channels and rate", w.channels() == c.channels && w.base_sample_rate() == f32(c.rate));
      EXPECT("length in seconds", near(w.length(), f64(c.frames) / c.rate, 1e-9));
    }
    auto samples = generate(4410, 2, ramp);
    vorn::test::TempDir dir;
    std::string path = temp_file(dir, "file.wav", make_wav(1, 16, 2, 44100, samples));
    Wav w;
    EXPECT("a wave file on disk loads", w.load(path.c_str()) == OK && w.sample_count() == 4410);
    unlink(path.c_str());
    vorn::test::LogCapture log;
    EXPECT("a missing file is reported", w.load(path.c_str()) == FILE_NOT_FOUND && w.sample_count() == 0);
    EXPECT("with a message", log.has("cannot read"));
  });

  vorn::test::register_test("audio.mixer", "truncated and unsupported WAV give length 0 and a message", [] {
    auto samples = generate(100, 1, [](u32 f, u32) { return f / 100.0; });
    Bytes good = make_wav(1, 16, 1, 48000, samples);
    auto with = [&](size_t offset, std::initializer_list<u8> bytes) {
      Bytes b = good;
      size_t i = offset;
      for (u8 x : bytes) b[i++] = x;
      return b;
    };
    // fmt chunk body starts at 12 + 12 (LIST chunk) + 8 = 32.
    struct Case {
      const char* what;
      Bytes bytes;
      const char* message;
    } cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 10), "truncated"},
        {"cut inside the data", Bytes(good.begin(), good.end() - 20), "truncated data chunk"},
        {"cut inside the format chunk", Bytes(good.begin(), good.begin() + 40), "truncated format chunk"},
        {"no data chunk", Bytes(good.begin(), good.begin() + 48), "no data chunk"},
        {"ADPCM", with(32, {2, 0}), "unsupported sample format"},
        {"12-bit", with(32 + 14, {12, 0}), "unsupported sample format"},
        {"9 channels", with(32 + 2, {9, 0}), "unsupported channel count"},
        {"block size mismatch", with(32 + 12, {7, 0}), "block size"},
        {"not audio", Bytes{'h', 'e', 'l', 'l', 'o', '!'}, "not a RIFF WAVE or Ogg Vorbis file"},
        {"RIFF of another kind", with(8, {'A', 'V', 'I', ' '}), "not a wave"},
        {"broken Ogg", Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0, 0}, "not a valid Ogg Vorbis stream"},
    };
    for (const Case& c : cases) {
      vorn::test::LogCapture log;
      Wav w;
      Result r = w.load_mem(c.bytes.data(), c.bytes.size(), c.what);
      EXPECT("refused with length 0", r != OK && w.sample_count() == 0 && w.length() == 0.0);
      EXPECT("the message names the fault", log.has(c.message) && log.has(c.what));
      WavStream s;
      EXPECT("streams refuse it too", s.load_mem(c.bytes.data(), c.bytes.size(), c.what) != OK && s.length() == 0.0);
    }
    Wav w;
    EXPECT("a previously loaded wave is emptied by a failed load",
               w.load_mem(good.data(), good.size()) == OK && w.load_mem(good.data(), 10) != OK && w.sample_count() == 0);
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    Handle h = e.play(w);
    mix(e, 4);
    EXPECT("an empty wave's voice ends at once", !e.is_valid_voice_handle(h));
  });

  vorn::test::register_test("audio.mixer", "Ogg Vorbis decodes fully and streamed", [] {
    const u32 frames = 44100;
    Bytes sine = ogg(2, 44100, frames, [](u32 f, u32 c) { return f32(0.5 * std::sin(kTau * (440.0 + 220.0 * c) * f / 44100.0)); });
    EXPECT("encoder made a file", sine.size() > 100);
    Wav w;
    EXPECT("decodes", w.load_mem(sine.data(), sine.size(), "sine.ogg") == OK);
    EXPECT("frame count, channels, rate", w.sample_count() == frames && w.channels() == 2 && w.base_sample_rate() == 44100.0f);
    std::vector<f32> dec(w.data(), w.data() + w.sample_count() * 2);
    EXPECT("decoded sine keeps its level", near(rms(dec, 2, 0), 0.5 / std::sqrt(2.0), 0.02) && near(rms(dec, 2, 1), 0.5 / std::sqrt(2.0), 0.02));

    vorn::test::TempDir dir;
    std::string path = temp_file(dir, "mono.ogg", ogg(1, 22050, 10000, [](u32 f, u32) { return f32(0.25 * std::sin(kTau * f / 50.0)); }));
    Wav m;
    EXPECT("an Ogg file on disk decodes to its frame count", m.load(path.c_str()) == OK && m.sample_count() == 10000 && m.channels() == 1);

    // The shortest stream, and the lowest rate a header carries (0 is refused by the reader).
    auto level = [](u32, u32) { return 0.3f; };
    Bytes one = ogg(1, 22050, 1, level);
    Wav w1;
    EXPECT("a one-frame Ogg decodes to its frame", w1.load_mem(one.data(), one.size()) == OK && w1.sample_count() == 1 &&
                                                      near(w1.data()[0], 0.3, 0.05));
    Bytes slow = ogg(1, 8000, 300, level, 1);
    Bytes still = ogg(1, 8000, 300, level, 0);
    WavStream ws;
    EXPECT("an Ogg at 1 Hz loads", w1.load_mem(slow.data(), slow.size()) == OK && w1.base_sample_rate() == 1.0f &&
                                       w1.sample_count() == 300 && ws.load_mem(slow.data(), slow.size()) == OK &&
                                       ws.base_sample_rate() == 1.0f);
    Bytes empty = ogg(1, 22050, 0, level);
    EXPECT("an Ogg of no frames loads empty", w1.load_mem(empty.data(), empty.size()) == OK && w1.sample_count() == 0 &&
                                                  ws.load_mem(empty.data(), empty.size()) == OK && ws.sample_count() == 0);
    EXPECT("an Ogg at 0 Hz is refused", w1.load_mem(still.data(), still.size()) != OK && w1.sample_count() == 0);


    WavStream s;
    EXPECT("a stream opens the same data", s.load(path.c_str()) == OK && s.sample_count() == 10000);
    unlink(path.c_str());
    Engine e;
    e.init(0, OFFLINE, 22050, 1024, 1);
    Handle h = e.play(s, 1.0f);
    u32 mixed = 0;
    bool same = true;
    // The first mix comes before any pump: play fills the ring.
    while (e.is_valid_voice_handle(h) && mixed < 40000) {
      auto out = mix(e, 256);
      for (u32 i = 0; i < 256 && mixed + i < 10000; ++i) same = same && near(out[i], m.data()[mixed + i], 1e-5);
      mixed += 256;
      e.pump_streams();
    }
    EXPECT("a stream plays the same samples as the decoded wave", same);
    EXPECT("and ends after its length", mixed >= 9984 && mixed <= 10240);

    // Looping stream with a seek.
    Bytes mono = ogg(1, 22050, 1000, [](u32 f, u32) { return f32(f) / 2000.0f; });
    WavStream l;
    l.load_mem(mono.data(), mono.size());
    l.set_looping(true);
    h = e.play(l, 1.0f);
    for (int i = 0; i < 10; ++i) {
      e.pump_streams();
      mix(e, 256);
    }
    EXPECT("a looping stream keeps playing and counts loops", e.is_valid_voice_handle(h) && e.loop_count(h) == 2);
    EXPECT("its position wraps", near(e.stream_position(h), (2560 - 2000) / 22050.0, 1e-6));
    e.seek(h, 500.0 / 22050.0);
    EXPECT("seek sets the stream position", near(e.stream_position(h), 500.0 / 22050.0, 1e-9));
    auto out = mix(e, 2);
    Wav lw;
    lw.load_mem(mono.data(), mono.size());
    EXPECT("and plays from there", near(out[0], lw.data()[500], 1e-5) && near(out[1], lw.data()[501], 1e-5));
    // A seek past the end wraps into the loop (from its loop point) while looping, else
    // stops at the end.
    e.set_loop_point(h, 200.0 / 22050.0);
    EXPECT("the loop point reads back", near(e.loop_point(h), 200.0 / 22050.0, 1e-12));
    EXPECT("a seek past the end of a looping stream", e.seek(h, 1300.0 / 22050.0) == OK &&
                                                         near(e.stream_position(h), 500.0 / 22050.0, 1e-9));
    e.set_loop_point(h, 5000.0 / 22050.0);
    EXPECT("a loop point past the end loops from the start", e.seek(h, 1300.0 / 22050.0) == OK &&
                                                                 near(e.stream_position(h), 300.0 / 22050.0, 1e-9));
    // A loop point or seek past what a frame index holds, or of no number.
    e.set_loop_point(h, 1e30);
    EXPECT("a loop point past every frame index loops from the start", e.seek(h, 1300.0 / 22050.0) == OK &&
                                                                         near(e.stream_position(h), 300.0 / 22050.0, 1e-9));
    EXPECT("a seek past every frame index wraps into the loop", e.seek(h, 1e30) == OK && e.stream_position(h) < 1000.0 / 22050.0);
    e.set_loop_point(h, std::nan(""));
    EXPECT("a loop point of no number is the start", e.loop_point(h) == 0.0);
    EXPECT("a seek to no number goes to the start", e.seek(h, std::nan("")) == OK && e.stream_position(h) == 0.0);
    // Stopping another stream's voices leaves this one playing and seeking.
    WavStream other;
    other.load_mem(mono.data(), mono.size());
    Handle o = e.play(other, 0.0f);
    e.stop_source(other);
    EXPECT("stop_source stops only that source", !e.is_valid_voice_handle(o) && e.is_valid_voice_handle(h));
    EXPECT("the other stream still seeks", e.seek(h, 100.0 / 22050.0) == OK);
    out = mix(e, 1);
    EXPECT("and plays from there", near(out[0], lw.data()[100], 1e-5));
    // Looping on past what one ring holds: the feeder still refills it after the seek.
    for (int i = 0; i < 40; ++i) {
      e.pump_streams();
      out = mix(e, 1024);
    }
    EXPECT("the other stream keeps looping after the seek", e.is_valid_voice_handle(h) && rms(out, 1, 0) > 0.2);
    e.set_looping(h, false);
    EXPECT("a seek past the end of a one-shot stream holds its end",
           e.seek(h, 1300.0 / 22050.0) == OK && near(e.stream_position(h), 1000.0 / 22050.0, 1e-9));
    e.stop(h);
    EXPECT("a stopped stream voice does not seek", e.seek(h, 0.0) == INVALID_PARAMETER);
    // A virtual stream voice whose end is already in the ring runs on until that end.
    e.set_max_active_voice_count(1);
    Wav loud;
    dc(loud, 0.5f);
    e.play(loud, 1.0f);
    WavStream quiet;
    quiet.load_mem(mono.data(), mono.size());
    Handle q = e.play(quiet, 0.1f);
    mix(e, 256);
    EXPECT("a virtual stream voice keeps its place", !e.is_voice_active(q) && e.is_valid_voice_handle(q) &&
                                                         near(e.stream_position(q), 256.0 / 22050.0, 1e-9));
    mix(e, 1024);
    EXPECT("and ends after its length", !e.is_valid_voice_handle(q));
  });

  // An Ogg file's length is its last page's granule position, which the file sets as it likes;
  // a whole decode takes frames x channels x 4 bytes of it.
  vorn::test::register_test("audio.mixer", "a length that does not fit or passes the decode cap is refused", [] {
    const u64 real = 4 * 44100;
    const std::string fit = "do not fit in 64-bit sizes";
    const std::string cap = "more than the 1073741824 bytes a sound may take decoded";
    struct Case {
      const char* what;
      u32 channels;
      u64 granule;
      std::string wave_line;    // empty: the wave decodes what the file holds
      std::string stream_line;  // empty: the stream plays what the file holds
    } cases[] = {
        {"stereo claiming 2^61 + 100 frames", 2, (1ull << 61) + 100, fit, fit},
        {"mono claiming 2^62 + 100 frames", 1, (1ull << 62) + 100, fit, fit},
        {"stereo claiming 2^61 - 1 frames", 2, (1ull << 61) - 1, cap, ""},
        {"stereo claiming 2^40 frames", 2, 1ull << 40, cap, ""},
        {"stereo claiming twice what it holds", 2, 2 * real, "", ""},
        {"stereo claiming half what it holds", 2, real / 2, "", ""},
    };
    for (const Case& c : cases) {
      Bytes file = vorn::audio::testing::ogg_claiming(c.channels, 4.0, c.granule);
      const std::string what = c.what;
      vorn::test::CountingAllocator counted;
      {
        vorn::test::LogCapture log(spdlog::level::warn);
        Wav w(&counted);
        Result r = w.load_mem(file.data(), file.size(), c.what);
        if (!c.wave_line.empty()) {
          EXPECT((what + ": the wave is refused, empty, before anything is allocated").c_str(),
                 r != OK && w.sample_count() == 0 && w.data() == nullptr && counted.alloc_count == 0);
          EXPECT((what + ": in one line naming it (" + log.text() + ")").c_str(),
                 log.count("vorn / ") == 1 && log.has(c.wave_line) && log.has(std::string("`") + c.what + "`"));
        } else {
          // A claim past the end does not cut the last packet: up to one block more than the 4 s.
          // A claim short of it is all a wave takes.
          const u64 got = w.sample_count(), frame_bytes = u64(c.channels) * 4;
          const bool short_claim = c.granule < real;
          EXPECT((what + ": the wave holds " + (short_claim ? "the frames claimed" : "the frames the file holds") +
                  " (" + std::to_string(got) + ")").c_str(),
                 r == OK && w.channels() == c.channels &&
                     (short_claim ? got == c.granule : got >= real && got < real + 2048));
          EXPECT((what + ": in a buffer of their size").c_str(),
                 short_claim ? counted.alloc_count == 1 && counted.requested == got * frame_bytes
                             : counted.alloc_count == 2 && counted.dealloc_count == 1 &&
                                   counted.requested == (c.granule + got) * frame_bytes);
        }
      }
      vorn::test::LogCapture log(spdlog::level::warn);
      WavStream s;
      Result r = s.load_mem(file.data(), file.size(), c.what);
      if (!c.stream_line.empty()) {
        EXPECT((what + ": the stream is refused in one line naming it").c_str(),
               r != OK && s.length() == 0.0 && log.count("vorn / ") == 1 && log.has(c.stream_line) && log.has(c.what));
        continue;
      }
      Engine e;
      e.init(0, OFFLINE, 44100, 1024, 2);
      Handle h = r == OK ? e.play(s, 1.0f) : 0;
      u64 mixed = 0;
      f64 level = 0;
      while (e.is_valid_voice_handle(h) && mixed < 2 * real) {
        level = std::max(level, rms(mix(e, 1024), 2, 0));
        mixed += 1024;
        e.pump_streams();
      }
      // A stream reads on to the file's end, whatever its length claims (give or take the last
      // page, which a claim short of the pages before it leaves out).
      EXPECT((what + ": the stream plays the frames the file holds and ends (" + std::to_string(mixed) + ")").c_str(),
             r == OK && mixed + 2048 >= real && mixed <= real + 2048 && level > 0.1);
    }

    // The cap itself, on a wave of 100 mono frames (400 bytes decoded).
    Bytes small = make_wav(1, 16, 1, 8000, generate(100, 1, [](u32 f, u32) { return f / 200.0; }));
    for (u64 limit : {u64(400), u64(399)}) {
      Decoder d;
      f32* out = nullptr;
      u64 frames = 7;
      vorn::test::LogCapture log(spdlog::level::warn);
      Result r = d.open(small.data(), small.size(), "small.wav") == OK
                     ? decode_whole(d, vn::default_allocator(), limit, "small.wav", out, frames)
                     : FILE_LOAD_FAILED;
      const std::string what = "a cap of " + std::to_string(limit) + " bytes";
      if (limit == 400)
        EXPECT((what + " takes the 100 frames").c_str(), r == OK && frames == 100 && out && near(out[99], 99 / 200.0, 1e-4));
      else
        EXPECT((what + " refuses them in one line").c_str(),
               r != OK && frames == 0 && !out && log.has("`small.wav` is refused: its 100 frames of 1 channel take more than the 399 bytes"));
      if (out) vn::default_allocator()->deallocate(out);
    }
  });

  vorn::test::register_test("audio.mixer", "WAV chunk order and padding", [] {
    auto samples = generate(30, 1, [](u32 f, u32) { return (f32(f) - 15.0f) / 32.0f; });
    Bytes good = make_wav(1, 16, 1, 16000, samples);
    // make_wav's layout: fmt body at 32 (16 bytes), data body at 56.
    Bytes fmt(good.begin() + 32, good.begin() + 48);
    Bytes pcm(good.begin() + 56, good.end());
    Bytes odd{1, 2, 3, 4, 5};
    Bytes fmt_rate0 = fmt, fmt_mute = fmt;
    for (int i = 4; i < 8; ++i) fmt_rate0[size_t(i)] = 0;
    fmt_mute[2] = 0;  // 0 channels, the block size left at 2
    Bytes wide = make_wav(1, 32, 1, 16000, samples);
    Bytes fmt_adpcm32(wide.begin() + 32, wide.begin() + 48);
    fmt_adpcm32[0] = 2;  // a compressed tag at 32 bits
    // Chunks with their pad byte after an odd size.
    auto riff = [](std::initializer_list<std::pair<const char*, const Bytes*>> chunks) {
      Bytes out;
      put_tag(out, "RIFF");
      put32(out, 0);
      put_tag(out, "WAVE");
      for (const auto& [tag, body] : chunks) {
        put_tag(out, tag);
        put32(out, u32(body->size()));
        out.insert(out.end(), body->begin(), body->end());
        if (body->size() & 1) out.push_back(0);
      }
      u32 n = u32(out.size() - 8);
      for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = u8(n >> (8 * i));
      return out;
    };
    struct Case {
      const char* what;
      Bytes bytes;
      const char* message;  // nullptr: it loads
      Result refusal = UNSUPPORTED;
    } cases[] = {
        {"an odd chunk before the format", riff({{"LIST", &odd}, {"fmt ", &fmt}, {"data", &pcm}}), nullptr},
        {"an odd chunk between format and data", riff({{"fmt ", &fmt}, {"junk", &odd}, {"data", &pcm}}), nullptr},
        {"two odd chunks", riff({{"bext", &odd}, {"fmt ", &fmt}, {"cue ", &odd}, {"data", &pcm}, {"LIST", &odd}}), nullptr},
        {"data before the format", riff({{"data", &pcm}, {"fmt ", &fmt}}), "data chunk before the format chunk"},
        {"sample rate 0", riff({{"fmt ", &fmt_rate0}, {"data", &pcm}}), "sample rate 0"},
        {"0 channels", riff({{"fmt ", &fmt_mute}, {"data", &pcm}}), "unsupported channel count"},
        {"a compressed tag at 32 bits", riff({{"fmt ", &fmt_adpcm32}, {"data", &pcm}}), "unsupported sample format"},
        {"only a list", riff({{"LIST", &odd}}), "no format chunk", FILE_LOAD_FAILED},
    };
    for (const Case& c : cases) {
      vorn::test::LogCapture log;
      Wav w;
      Result r = w.load_mem(c.bytes.data(), c.bytes.size(), c.what);
      if (!c.message) {
        bool values = r == OK && w.sample_count() == 30 && w.channels() == 1 && w.base_sample_rate() == 16000.0f;
        for (size_t i = 0; values && i < samples.size(); ++i) values = near(w.data()[i], samples[i], 1e-4);
        EXPECT("the wave loads past the chunks it skips", values);
      } else {
        EXPECT("refused with length 0", r == c.refusal && w.sample_count() == 0);
        EXPECT("the message names the fault", log.has(c.message) && log.has(c.what));
      }
    }
    // An empty file is read, then refused as too short, not as missing.
    vorn::test::TempDir dir;
    std::string empty = dir.at("empty.wav");
    EXPECT("an empty file is written", vorn::test::put_file(empty, ""));
    vorn::test::LogCapture log;
    Wav w;
    WavStream s;
    EXPECT("an empty file on disk is truncated", w.load(empty.c_str()) == FILE_LOAD_FAILED &&
                                                     s.load(empty.c_str()) == FILE_LOAD_FAILED);
    EXPECT("with its message", log.has("truncated file") && !log.has("cannot read"));
  });

  vorn::test::register_test("audio.mixer", "WAV streams play the decoded samples across refills", [] {
    // Longer than one feeder read (2048 frames) and than the ring (16384), in formats of distinct block sizes.
    struct Case {
      u32 tag, bits;
    } cases[] = {{1, 24}, {1, 16}, {3, 32}, {1, 8}};
    for (const Case& c : cases) {
      const u32 frames = 20000;
      auto samples = generate(frames, 1, [](u32 f, u32) { return std::sin(kTau * f / 97.0) * 0.5 + (f % 3) / 16.0 - 0.06; });
      Bytes bytes = make_wav(c.tag, c.bits, 1, 22050, samples);
      Wav w;
      WavStream s;
      EXPECT("both load", w.load_mem(bytes.data(), bytes.size()) == OK && s.load_mem(bytes.data(), bytes.size()) == OK &&
                              s.sample_count() == frames);
      Engine e;
      e.init(0, OFFLINE, 22050, 1024, 1);
      Handle h = e.play(s, 1.0f);
      u32 mixed = 0;
      bool same = true;
      while (e.is_valid_voice_handle(h) && mixed < 40000) {
        auto out = mix(e, 256);
        for (u32 i = 0; i < 256 && mixed + i < frames; ++i) same = same && near(out[i], w.data()[mixed + i], 1e-6);
        mixed += 256;
        e.pump_streams();
      }
      EXPECT("a WAV stream plays the same samples as the loaded wave", same && mixed >= frames);
      // The last frame left over for the next mix still plays.
      h = e.play(s, 1.0f);
      e.seek(h, (frames - 257 + 0.5) / 22050.0);
      mix(e, 256);
      auto tail = mix(e, 2);
      EXPECT("the last frame plays in a mix of its own", near(tail[0], w.data()[frames - 1], 1e-6) && tail[1] == 0.0f &&
                                                           !e.is_valid_voice_handle(h));
      h = e.play(s, 1.0f);
      e.seek(h, 17001.0 / 22050.0);
      auto out = mix(e, 3);
      EXPECT("and after a seek into a later refill", near(out[0], w.data()[17001], 1e-6) &&
                                                         near(out[1], w.data()[17002], 1e-6) && near(out[2], w.data()[17003], 1e-6));
    }
  });

  vorn::test::register_test("audio.mixer", "clipper", [] {
    struct Case {
      f32 in, out;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.25f}, {0.5f, 0.5f}, {1.0f, 0.875f}, {1.5f, 1.0f}, {4.0f, 1.0f}, {-1.0f, -0.875f}, {-9.0f, -1.0f}};
    for (const Case& c : cases) EXPECT("soft clip table", near(soft_clip(c.in), c.out, 1e-6));
    bool monotonic = true;
    for (f32 x = -2.0f; x < 2.0f; x += 0.01f) monotonic = monotonic && soft_clip(x + 0.01f) >= soft_clip(x);
    EXPECT("soft clip never falls", monotonic);
    Wav w;
    dc(w, 1.0f);
    for (u32 flags : {0u, u32(CLIP_ROUNDOFF)}) {
      Engine e;
      e.init(flags, OFFLINE, 48000, 1024, 1);
      e.play(w, 1.0f);
      auto out = mix(e, 4);
      EXPECT("full scale: hard clamp keeps 1, the clipper rounds it off", near(out[0], flags ? 0.875 : 1.0, 1e-6));
      e.set_global_volume(3.0f);
      out = mix(e, 4);
      EXPECT("overdrive stays within [-1, 1]", near(out[0], 1.0, 1e-6));
    }
  });

  vorn::test::register_test("audio.mixer", "post-mix hook and SDL device", [] {
    struct Seen {
      std::atomic<int> calls{0};
      std::atomic<int> rate{0};
      std::atomic<int> channels{0};
      std::atomic<int> bytes{0};
      std::atomic<bool> values_ok{true};
    } seen;
    PostMixFn hook = [](void* user, const Format* f, const f32* samples, i32 bytes) {
      Seen* s = static_cast<Seen*>(user);
      s->rate = f->rate;
      s->channels = f->channels;
      s->bytes = bytes;
      if (samples[0] != 0.25f) s->values_ok = false;
      s->calls.fetch_add(1);
    };
    Wav w;
    dc(w, 0.25f);
    {
      Engine e;
      e.init(0, OFFLINE, 32000, 1024, 4);
      e.set_post_mix(hook, &seen);
      Handle h = e.play(w, 1.0f, -1.0f);
      mix(e, 1000);
      EXPECT("offline mix calls the hook once with the whole buffer",
                 seen.calls == 1 && seen.rate == 32000 && seen.channels == 4 && seen.bytes == 1000 * 4 * 4 && seen.values_ok);
      e.stop(h);
    }
    {
      // A hook taken away while a mix on another thread is inside it: the call that takes it
      // away returns only once the hook has returned (its user data may go then).
      struct Held {
        std::atomic<bool> inside{false}, go{false};
        std::atomic<int> calls{0};
      } held;
      PostMixFn holding = [](void* user, const Format*, const f32*, i32) {
        Held* h = static_cast<Held*>(user);
        h->calls += 1;
        h->inside = true;
        vorn::test::wait_until([&] { return h->go.load(); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        h->inside = false;
      };
      Engine e;
      e.init(0, OFFLINE, 32000, 1024, 1);
      e.set_post_mix(holding, &held);
      std::thread mixer([&] { mix(e, 64); });
      vorn::test::wait_until([&] { return held.inside.load(); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      std::atomic<bool> cleared{false}, inside_at_return{false};
      std::thread clearer([&] {
        e.set_post_mix(nullptr, nullptr);
        inside_at_return = held.inside.load();
        cleared = true;
      });
      // The clearer waits on the hook; it is let go only after a while to give a fault room to
      // show (returning at once, the hook still inside).
      vorn::test::wait_until([&] { return cleared.load(); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, 0.2);
      held.go = true;
      clearer.join();
      mixer.join();
      EXPECT("taking the hook away waits for the hook running on the mixing thread",
             held.inside == false && cleared && !inside_at_return);
      mix(e, 64);
      EXPECT("and it is not called again", held.calls == 1);
    }
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The audio module holds the one device a default-only driver opens: it steps aside.
    struct AudioAside {
      bool was_running = vorn::audio::running();
      AudioAside() {
        if (was_running) vorn::audio::shutdown();
      }
      ~AudioAside() {
        if (was_running) vorn::audio::init();
      }
    } aside;
    seen.calls = 0;
    Engine e;
    Result r = e.init(CLIP_ROUNDOFF, AUTO, 48000, 512, 2);
    EXPECT("the SDL device opens", r == OK && e.has_device());
    if (r != OK) return;
    EXPECT("backend name and format", std::string(e.backend_name()) == "SDL2" && e.sample_rate() == 48000 && e.channels() == 2 && e.buffer_size() > 0);
    e.set_post_mix(hook, &seen);
    e.play(w, 1.0f, -1.0f);
    vorn::test::wait_until([&] { return seen.calls >= 3; }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    EXPECT("the device callback mixes and calls the hook", seen.calls >= 3 && seen.rate == 48000 && seen.channels == 2);
    e.deinit();
    EXPECT("deinit closes the device", !e.has_device() && e.backend_name() == nullptr);

    // With SDL audio stopped, the engine starts it for its device and stops it again at
    // deinit; what was running before is started again afterwards.
    u32 quits = 0;
    while (SDL_WasInit(SDL_INIT_AUDIO) && quits < 16) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      ++quits;
    }
    if (SDL_WasInit(SDL_INIT_AUDIO)) {
      VORN_SKIP("audio.mixer", "the engine starts SDL audio itself", "SDL audio does not stop here");
    } else {
      Engine own;
      const Result opened = own.init(CLIP_ROUNDOFF, AUTO, 48000, 512, 2);
      EXPECT("with SDL audio stopped, the engine starts it and opens its device",
             opened == OK && own.has_device() && SDL_WasInit(SDL_INIT_AUDIO) != 0);
      own.deinit();
      EXPECT("and its deinit stops what it started", !SDL_WasInit(SDL_INIT_AUDIO));
    }
    for (u32 i = 0; i < quits; ++i) SDL_InitSubSystem(SDL_INIT_AUDIO);
  });

  vorn::test::register_test("audio.mixer", "sources outliving or dying before the engine", [] {
    Engine e;
    e.init(0, OFFLINE, 48000, 1024, 1);
    Handle h;
    {
      Wav w;
      dc(w, 0.5f);
      h = e.play(w);
      EXPECT("default volume is the source's", e.volume(h) == 1.0f);
    }
    EXPECT("deleting a source stops its voices", !e.is_valid_voice_handle(h) && e.voice_count() == 0);
    Bytes bytes = make_wav(1, 16, 1, 48000, generate(48000, 1, [](u32, u32) { return 0.5; }));
    {
      WavStream s;
      s.load_mem(bytes.data(), bytes.size());
      s.set_volume(0.5f);
      h = e.play(s);
      EXPECT("a stream voice takes the default volume", e.volume(h) == 0.5f);
      mix(e, 512);
    }
    EXPECT("deleting a stream while it plays stops it", e.voice_count() == 0);
    auto out = mix(e, 16);
    EXPECT("and the mix is silent", out[0] == 0.0f);
    Wav late;
    dc(late, 0.5f);
    e.play(late);
    e.deinit();
    EXPECT("a source deleted after the engine is safe", late.sample_count() == 48000);
  });
}

VORN_TEST_REGISTRAR(register_mixer);

}  // namespace

}}  // namespace VORN_UNIT
