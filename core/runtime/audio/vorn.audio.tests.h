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

// A mono 32-bit float RIFF WAVE of the given length; samples from fn(frame).
template <typename Fn>
Bytes wav(f64 seconds, u32 rate, Fn fn) {
  u32 frames = u32(seconds * rate);
  Bytes b;
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(u8(t[i]));
  };
  tag("RIFF");
  put32(b, 36 + frames * 4);
  tag("WAVE");
  tag("fmt ");
  put32(b, 16);
  put16(b, 3);
  put16(b, 1);
  put32(b, rate);
  put32(b, rate * 4);
  put16(b, 4);
  put16(b, 32);
  tag("data");
  put32(b, frames * 4);
  for (u32 i = 0; i < frames; ++i) {
    f32 s = f32(fn(i));
    u32 u;
    memcpy(&u, &s, 4);
    put32(b, u);
  }
  return b;
}
inline Bytes tone(f64 seconds) {
  return wav(seconds, kRate, [](u32 i) { return 0.25 * std::sin(kTau * 440.0 * i / kRate); });
}

}  // namespace vorn::audio::testing
