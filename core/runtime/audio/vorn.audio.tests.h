#pragma once

// Test support of the audio suites: the module on the offline mixer (no device; a test mixes
// by hand) and sound data made in memory (RIFF WAVE, Ogg Vorbis encoded here, and Ogg Vorbis
// whose last page claims a length of its own).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <vorbis/vorbisenc.h>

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

// An Ogg Vorbis file encoded here with libvorbisenc; empty when encoding fails. A header_rate of
// 0 or more is written over the rate its header names.
inline Bytes ogg(u32 channels, u32 rate, u32 frames, const std::function<f32(u32, u32)>& fn, i64 header_rate = -1) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, long(channels), long(rate), 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 77);
  ogg_page og;
  auto append = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  if (header_rate >= 0)
    for (int i = 0; i < 4; ++i) h0.packet[12 + i] = u8(u64(header_rate) >> (8 * i));
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  while (ogg_stream_flush(&os, &og)) append();
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) append();
      }
    }
  };
  for (u32 done = 0; done < frames;) {
    u32 n = std::min<u32>(1024, frames - done);
    f32** buf = vorbis_analysis_buffer(&vd, int(n));
    for (u32 c = 0; c < channels; ++c)
      for (u32 f = 0; f < n; ++f) buf[c][f] = fn(done + f, c);
    vorbis_analysis_wrote(&vd, int(n));
    drain();
    done += n;
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) append();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// The file with its last page's granule position (the length a reader takes from it) set to
// `granule` and the page's checksum made again; unchanged when it holds no whole page.
inline Bytes with_last_granule(Bytes file, u64 granule) {
  size_t last = file.size();
  for (size_t at = 0; at + 27 <= file.size() && memcmp(&file[at], "OggS", 4) == 0;) {
    size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
    if (at + 27 + segments + body > file.size()) break;
    last = at;
    at += 27 + segments + body;
  }
  if (last == file.size()) return file;
  for (int i = 0; i < 8; ++i) file[last + 6 + i] = u8(granule >> (8 * i));
  ogg_page page{};
  page.header = &file[last];
  page.header_len = long(27 + file[last + 26]);
  page.body = &file[last] + page.header_len;
  page.body_len = 0;
  for (long i = 0; i < long(file[last + 26]); ++i) page.body_len += file[last + 27 + i];
  ogg_page_checksum_set(&page);
  return file;
}

// A tone of `seconds` at 44.1 kHz whose last page claims `granule` frames (the shape of file
// whose length wraps a size: 4 s of stereo at 2^61 + 100, of mono at 2^62 + 100).
inline Bytes ogg_claiming(u32 channels, f64 seconds, u64 granule) {
  return with_last_granule(ogg(channels, kRate, u32(seconds * kRate), [](u32 f, u32 c) {
                             return f32(0.25 * std::sin(kTau * (440.0 + 110.0 * c) * f / kRate));
                           }),
                           granule);
}

}  // namespace vorn::audio::testing
