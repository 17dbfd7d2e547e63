#pragma once

// An fx program blob read back (header length, register count, the source, destination and
// constant io tables, then the code), for the suites that check what the fx back end wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/fx/emslc.fx.h"

namespace emslc::fx::testing {

inline uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// A program blob read back.
struct Program {
  bool ok = false;
  uint32_t header_length = 0, register_count = 0;
  std::vector<IoEntry> sources, destinations, constants;
  std::vector<uint8_t> code;
};

inline Program read_program(const std::vector<uint8_t>& blob) {
  Program p;
  size_t at = 0;
  auto u32 = [&](uint32_t& v) {
    if (at + 4 > blob.size()) return false;
    v = u32_at(blob, at);
    at += 4;
    return true;
  };
  auto table = [&](std::vector<IoEntry>& out, bool with_class) {
    uint32_t count = 0;
    if (!u32(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      IoEntry e;
      if (with_class) {
        if (at >= blob.size()) return false;
        e.register_class = blob[at++];
      }
      uint32_t length = 0, offsets = 0;
      if (!u32(length) || at + length > blob.size()) return false;
      e.name.assign(reinterpret_cast<const char*>(blob.data() + at), length);
      at += length;
      if (!u32(offsets)) return false;
      for (uint32_t k = 0; k < offsets; ++k) {
        uint32_t o = 0;
        if (!u32(o)) return false;
        e.offsets.push_back(o);
      }
      out.push_back(std::move(e));
    }
    return true;
  };
  if (!u32(p.header_length) || !u32(p.register_count)) return p;
  if (!table(p.sources, true) || !table(p.destinations, true) || !table(p.constants, false)) return p;
  if (at != 4 + p.header_length) return p;
  p.code.assign(blob.begin() + at, blob.end());
  p.ok = true;
  return p;
}

}  // namespace emslc::fx::testing
