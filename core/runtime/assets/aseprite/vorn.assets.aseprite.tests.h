#pragma once

// Writers of sprite-editor files for tests, byte by byte: header, frames, chunks (layers, cels,
// palettes, tags, slices), so every field a reader takes from a file is set by the test that
// checks it.

#include <zlib.h>

#include <string>
#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::assets::aseprite_fixture {

using Bytes = std::vector<u8>;

inline void put16(Bytes& b, u32 v) {
  b.push_back((u8)v);
  b.push_back((u8)(v >> 8));
}
inline void put32(Bytes& b, u32 v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put_string(Bytes& b, const std::string& s) {
  put16(b, (u32)s.size());
  b.insert(b.end(), s.begin(), s.end());
}
inline void zeros(Bytes& b, u32 n) { b.insert(b.end(), n, 0); }

inline Bytes chunk(u16 type, const Bytes& body) {
  Bytes c;
  put32(c, (u32)(body.size() + 6));
  put16(c, type);
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

inline Bytes layer(const std::string& name, u32 flags = 1, u32 type = 0, u32 level = 0, u8 opacity = 255, u32 blend = 0) {
  Bytes b;
  put16(b, flags), put16(b, type), put16(b, level), put16(b, 0), put16(b, 0), put16(b, blend);
  b.push_back(opacity), zeros(b, 3), put_string(b, name);
  return chunk(0x2004, b);
}

// A cel of `type` whose data follows offset 26 as given (raw pixels, a zlib stream, ...).
inline Bytes cel(u32 layer_index, i16 x, i16 y, u8 opacity, u32 type, u32 w, u32 h, const Bytes& data) {
  Bytes b;
  put16(b, layer_index), put16(b, (u16)x), put16(b, (u16)y), b.push_back(opacity), put16(b, type);
  zeros(b, 7), put16(b, w), put16(b, h);
  b.insert(b.end(), data.begin(), data.end());
  return chunk(0x2005, b);
}

inline Bytes linked_cel(u32 layer_index, u8 opacity, u32 frame) {
  Bytes b;
  put16(b, layer_index), put16(b, 0), put16(b, 0), b.push_back(opacity), put16(b, 1), zeros(b, 7), put16(b, frame);
  return chunk(0x2005, b);
}

inline Bytes deflate(const Bytes& raw) {
  uLongf n = compressBound((uLong)raw.size());
  Bytes out(n);
  compress(out.data(), &n, raw.data(), (uLong)raw.size());
  out.resize(n);
  return out;
}

inline Bytes solid(u32 w, u32 h, std::vector<u8> pixel) {
  Bytes b;
  for (u32 i = 0; i < w * h; ++i) b.insert(b.end(), pixel.begin(), pixel.end());
  return b;
}

struct Entry {
  u8 r, g, b, a;
  std::string name;
};

inline Bytes palette(u32 size, u32 first, const std::vector<Entry>& entries) {
  Bytes b;
  put32(b, size), put32(b, first), put32(b, first + (u32)entries.size() - 1), zeros(b, 8);
  for (const Entry& e : entries) {
    put16(b, e.name.empty() ? 0 : 1), b.push_back(e.r), b.push_back(e.g), b.push_back(e.b), b.push_back(e.a);
    if (!e.name.empty()) put_string(b, e.name);
  }
  return chunk(0x2019, b);
}

struct Packet {
  u8 skip;
  std::vector<std::vector<u8>> colours;
};

inline Bytes old_palette(const std::vector<Packet>& packets) {
  Bytes b;
  put16(b, (u32)packets.size());
  for (const Packet& p : packets) {
    b.push_back(p.skip), b.push_back((u8)p.colours.size());
    for (const auto& c : p.colours) b.insert(b.end(), c.begin(), c.end());
  }
  return chunk(0x0004, b);
}

inline Bytes frame(const std::vector<Bytes>& chunks, u32 duration = 100, u16 magic = 0xF1FA) {
  Bytes body;
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes f;
  put32(f, (u32)(body.size() + 16)), put16(f, magic), put16(f, (u32)chunks.size()), put16(f, duration);
  zeros(f, 2), put32(f, 0);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

inline Bytes sprite(u32 w, u32 h, u32 depth, const std::vector<Bytes>& frames, u8 transparent = 0, u32 colours = 0) {
  Bytes b;
  u32 total = 128;
  for (const Bytes& f : frames) total += (u32)f.size();
  put32(b, total), put16(b, 0xA5E0), put16(b, (u32)frames.size()), put16(b, w), put16(b, h), put16(b, depth);
  zeros(b, 28 - (u32)b.size()), b.push_back(transparent), zeros(b, 3), put16(b, colours);
  zeros(b, 128 - (u32)b.size());
  for (const Bytes& f : frames) b.insert(b.end(), f.begin(), f.end());
  return b;
}

inline Bytes slice(const std::string& name, u32 flags, i32 x, i32 y, i32 px, i32 py, u32 keys = 1) {
  Bytes b;
  put32(b, keys), put32(b, flags), put32(b, 0), put_string(b, name);
  for (u32 k = 0; k < keys; ++k) {
    put32(b, 0), put32(b, (u32)x), put32(b, (u32)y), put32(b, 16), put32(b, 16);
    if (flags & 1) zeros(b, 16);
    if (flags & 2) put32(b, (u32)px), put32(b, (u32)py);
  }
  return chunk(0x2022, b);
}

struct Tag {
  u32 from, to;
  u8 direction;
  u32 repeat;
  std::string name;
};

// A tags chunk (0x2018).
inline Bytes tags_chunk(const std::vector<Tag>& list) {
  Bytes b;
  put16(b, (u32)list.size()), zeros(b, 8);
  for (const Tag& t : list) {
    put16(b, t.from), put16(b, t.to), b.push_back(t.direction), put16(b, t.repeat), zeros(b, 10);
    put_string(b, t.name);
  }
  return chunk(0x2018, b);
}

}  // namespace vorn::assets::aseprite_fixture
