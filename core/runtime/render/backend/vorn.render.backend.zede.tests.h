#pragma once

// The ZEDE probe of the flag tests and bit functions shared by the backends' ZEDE suites: a
// compute function whose storage block of uint4 rows holds each probe's first argument, read
// and written in place with the call's result, and the C++ reference values of the rules the
// ZEDE preludes define.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::render::backend::zede_testing {

// What the ZEDE preludes define, written out in C++ as the reference.
inline uint32_t glzede_extract(uint32_t value, int offset, int bits) {
  if (bits <= 0) return 0u;
  if (bits >= 32) return value >> (uint32_t)offset;
  return (value >> (uint32_t)offset) & ((1u << (uint32_t)bits) - 1u);
}

inline uint32_t glzede_insert(uint32_t base, uint32_t insert, int offset, int bits) {
  if (bits <= 0) return base;
  uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << (uint32_t)bits) - 1u) << (uint32_t)offset;
  return (base & ~mask) | ((insert << (uint32_t)offset) & mask);
}

inline uint32_t glzede_reverse(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) r |= 1u << (31 - i);
  return r;
}

// One word of the storage buffer: it holds `first` when uploaded, the call's first argument,
// which the GPU reads back (so no compiler can fold the call away), and `function(first, rest)`
// after the dispatch, which must equal `expected`.
struct GlzedeProbe {
  const char* what;
  const char* function;
  uint32_t first;
  const char* rest;
  uint32_t expected;
};

inline std::vector<GlzedeProbe> glzede_probes() {
  const uint32_t yes = 1u, no = 0u;
  return {
      {"check_flag: every wanted bit set", "check_flag", 0x0Fu, ", 0x05u", yes},
      {"check_flag: one wanted bit missing", "check_flag", 0x0Au, ", 0x03u", no},
      {"check_flag: nothing wanted", "check_flag", 0u, ", 0u", yes},
      {"check_flag: the top bit", "check_flag", 0x7FFFFFFFu, ", 0x80000000u", no},
      {"instance_overrides: bit 31", "instance_overrides", 0x80000001u, ", 31u", yes},
      {"instance_overrides: bit 0", "instance_overrides", 0x80000001u, ", 0u", yes},
      {"instance_overrides: a clear bit", "instance_overrides", 0x80000001u, ", 1u", no},
      {"instance_overrides: bit 4 alone", "instance_overrides", 0x10u, ", 4u", yes},
      {"bit_extract: a middle byte", "bit_extract", 0xDEADBEEFu, ", 4, 8", glzede_extract(0xDEADBEEFu, 4, 8)},
      {"bit_extract: the top nibble", "bit_extract", 0xDEADBEEFu, ", 28, 4", glzede_extract(0xDEADBEEFu, 28, 4)},
      {"bit_extract: the whole word", "bit_extract", 0xDEADBEEFu, ", 0, 32", glzede_extract(0xDEADBEEFu, 0, 32)},
      {"bit_extract: no bits", "bit_extract", 0xDEADBEEFu, ", 3, 0", glzede_extract(0xDEADBEEFu, 3, 0)},
      {"bit_insert: a middle byte", "bit_insert", 0xFFFF0000u, ", 0xABu, 8, 8",
       glzede_insert(0xFFFF0000u, 0xABu, 8, 8)},
      {"bit_insert: the top nibble", "bit_insert", 0x12345678u, ", 0xFu, 28, 4",
       glzede_insert(0x12345678u, 0xFu, 28, 4)},
      {"bit_insert: the whole word", "bit_insert", 0x12345678u, ", 0xCAFEF00Du, 0, 32",
       glzede_insert(0x12345678u, 0xCAFEF00Du, 0, 32)},
      {"bit_insert: no bits", "bit_insert", 0x12345678u, ", 0xFFu, 5, 0", glzede_insert(0x12345678u, 0xFFu, 5, 0)},
      {"bit_reverse: one", "bit_reverse", 1u, "", glzede_reverse(1u)},
      {"bit_reverse: a pattern", "bit_reverse", 0x12345678u, "", glzede_reverse(0x12345678u)},
      {"bit_reverse: the top nibble", "bit_reverse", 0xF0000000u, "", glzede_reverse(0xF0000000u)},
      {"bit_reverse: zero", "bit_reverse", 0u, "", glzede_reverse(0u)},
  };
}

// The ZEDE source: one storage block of uint4 rows, each probe one component, read and then
// written in place; the words past the probes become zero.
inline std::string glzede_source(const std::vector<GlzedeProbe>& probes) {
  static const char* const kGlzedeLanes = "xyzw";
  std::string s = "#buffer #readwrite input Probe { uint4 v }\n"
                  "stage compute probe(input { Probe result }) {\n";
  for (size_t row = 0; row * 4 < probes.size(); ++row) {
    const std::string cell = "input.result[" + std::to_string(row) + "].v";
    s += "  " + cell + " = uint4(";
    for (size_t k = 0; k < 4; ++k) {
      size_t i = row * 4 + k;
      std::string e = "0u";
      if (i < probes.size()) {
        const GlzedeProbe& p = probes[i];
        e = std::string(p.function) + "(" + cell + "." + kGlzedeLanes[k] + p.rest + ")";
        if (p.function == std::string("check_flag") || p.function == std::string("instance_overrides"))
          e = "(" + e + " ? 1u : 0u)";
      }
      s += (k ? ", " : "") + e;
    }
    s += ");\n";
  }
  return s + "}\n";
}

}  // namespace vorn::render::backend::zede_testing
