#pragma once

#include <cstring>

#include "core/runtime/core/vn/types.h"

namespace vorn {

// 32-bit FNV-1a hash of a text's bytes; 0 means no id.
using ID32 = u32;

}  // namespace vorn

namespace vorn::core {

constexpr u32 kFnv32Basis = 0x811c9dc5u;
constexpr u32 kFnv32Prime = 16777619u;
constexpr u64 kFnv64Basis = 0xcbf29ce484222325ull;
constexpr u64 kFnv64Prime = 1099511628211ull;

constexpr ID32 hash_32(const char* data, u64 count) {
  u32 h = kFnv32Basis;
  for (u64 i = 0; i < count; ++i) h = (h ^ (u8)data[i]) * kFnv32Prime;
  return h;
}

inline ID32 hash_32(const void* data, u64 count) { return hash_32((const char*)data, count); }

constexpr u64 hash_64(const char* data, u64 count) {
  u64 h = kFnv64Basis;
  for (u64 i = 0; i < count; ++i) h = (h ^ (u8)data[i]) * kFnv64Prime;
  return h;
}

inline u64 hash_64(const void* data, u64 count) { return hash_64((const char*)data, count); }

constexpr u64 cstr_length(const char* text) {
  u64 n = 0;
  while (text[n]) ++n;
  return n;
}

// ID32 of a NUL-terminated text.
constexpr ID32 id32(const char* text) { return hash_32(text, cstr_length(text)); }

constexpr u32 hash_32_combine(u32 a, u32 b) { return a ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2)); }
constexpr u64 hash_64_combine(u64 a, u64 b) { return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2)); }

static_assert(id32("") == 0x811c9dc5u);
static_assert(id32("sim") == 0xdd302594u);

}  // namespace vorn::core
