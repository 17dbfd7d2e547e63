#pragma once

// A fast hash of 32-bit words, two at a time, for keys that live in memory only (cache keys):
// never store it, it is no id (ids are the FNV-1a hashes of vorn.id.h).

#include "core/runtime/core/vn/types.h"

namespace vorn::core {

inline u64 hash_words(const u32* words, u64 count) {
  constexpr u64 k1 = 0xff51afd7ed558ccdull, k2 = 0xc4ceb9fe1a85ec53ull;
  u64 h = 0x9e3779b97f4a7c15ull ^ (count * k2);
  u64 i = 0;
  for (; i + 1 < count; i += 2) {
    const u64 w = (u64)words[i] | ((u64)words[i + 1] << 32);
    h ^= w * k1;
    h = ((h << 31) | (h >> 33)) * k2;
  }
  if (i < count) h = (h ^ ((u64)words[i] * k1)) * k2;
  h ^= h >> 33;
  h *= k1;
  h ^= h >> 33;
  h *= k2;
  return h ^ (h >> 33);
}

}  // namespace vorn::core
