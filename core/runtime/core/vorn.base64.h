#pragma once

// Streaming Base64 (standard alphabet, "=" padding, no line breaks). The decoder skips every
// character outside the alphabet, padding included.

#include "core/runtime/core/vn/types.h"

namespace vorn::base64 {

struct EncodeState {
  int step = 0;  // bytes of the current 3-byte group already seen
  u8 pending = 0;
};

struct DecodeState {
  int step = 0;  // characters of the current group seen
  u8 pending = 0;
};

// 4 × ceil(n / 3).
constexpr u64 encoded_size(u64 n) { return (n + 2) / 3 * 4; }
// Enough room for decoding n characters.
constexpr u64 decoded_size(u64 n) { return (n + 3) / 4 * 3; }

// Characters written to out.
u64 encode_block(EncodeState& state, const void* data, u64 length, char* out);
u64 encode_end(EncodeState& state, char* out);
// The 6-bit value of a character, or -1 outside the alphabet.
int decode_value(char c);
// Bytes written to out.
u64 decode_block(DecodeState& state, const char* text, u64 length, void* out);

}  // namespace vorn::base64
