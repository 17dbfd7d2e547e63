#pragma once

// Test support of the audio suites: the module on the offline mixer (no device; a test mixes
// by hand) and sound data made in memory.

#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"

namespace vorn::audio::testing {

using Bytes = std::vector<u8>;

constexpr f64 kTau = 6.283185307179586;
constexpr u32 kRate = 44100;  // the offline mixer's own rate

// Runs the module on the offline mixer (no device: the test mixes by hand) and puts back
// whatever ran before.
struct Offline {
  bool was_running;
  Offline() : was_running(running()) {
    if (was_running) audio::shutdown();
    init_with(mixer::OFFLINE);
  }
  ~Offline() {
    audio::shutdown();
    if (was_running) audio::init();
  }
};

inline void put16(Bytes& b, u32 v) {
  b.push_back(u8(v));
  b.push_back(u8(v >> 8));
}
inline void put32(Bytes& b, u32 v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A 32-bit float RIFF WAVE of `channels` interleaved channels; samples from fn(frame, channel).
template <typename Fn>
Bytes wav_channels(f64 seconds, u32 rate, u32 channels, Fn fn) {
  u32 frames = u32(seconds * rate);
  Bytes b;
  b.reserve(44 + u64(frames) * channels * 4);
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(u8(t[i]));
  };
  tag("RIFF");
  put32(b, 36 + frames * channels * 4);
  tag("WAVE");
  tag("fmt ");
  put32(b, 16);
  put16(b, 3);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * 4);
  put16(b, channels * 4);
  put16(b, 32);
  tag("data");
  put32(b, frames * channels * 4);
  for (u32 i = 0; i < frames; ++i)
    for (u32 c = 0; c < channels; ++c) {
      f32 s = f32(fn(i, c));
      u32 u;
      memcpy(&u, &s, 4);
      put32(b, u);
    }
  return b;
}
// A mono 32-bit float RIFF WAVE of the given length; samples from fn(frame).
template <typename Fn>
Bytes wav(f64 seconds, u32 rate, Fn fn) {
  return wav_channels(seconds, rate, 1, [&](u32 i, u32) { return fn(i); });
}
inline Bytes tone(f64 seconds) {
  return wav(seconds, kRate, [](u32 i) { return 0.25 * std::sin(kTau * 440.0 * i / kRate); });
}

}  // namespace vorn::audio::testing
