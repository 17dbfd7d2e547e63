#include "core/runtime/core/vorn.base64.h"

namespace vorn::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

u64 encode_block(EncodeState& state, const void* data, u64 length, char* out) {
  const u8* in = (const u8*)data;
  char* o = out;
  for (u64 i = 0; i < length; ++i) {
    u8 b = in[i];
    switch (state.step) {
      case 0:
        *o++ = kAlphabet[b >> 2];
        state.pending = (u8)((b & 0x03) << 4);
        state.step = 1;
        break;
      case 1:
        *o++ = kAlphabet[state.pending | (b >> 4)];
        state.pending = (u8)((b & 0x0f) << 2);
        state.step = 2;
        break;
      default:
        *o++ = kAlphabet[state.pending | (b >> 6)];
        *o++ = kAlphabet[b & 0x3f];
        state.pending = 0;
        state.step = 0;
        break;
    }
  }
  return (u64)(o - out);
}

u64 encode_end(EncodeState& state, char* out) {
  char* o = out;
  if (state.step == 1) {
    *o++ = kAlphabet[state.pending];
    *o++ = '=';
    *o++ = '=';
  } else if (state.step == 2) {
    *o++ = kAlphabet[state.pending];
    *o++ = '=';
  }
  state.step = 0;
  state.pending = 0;
  return (u64)(o - out);
}

int decode_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

u64 decode_block(DecodeState& state, const char* text, u64 length, void* out) {
  u8* o = (u8*)out;
  for (u64 i = 0; i < length; ++i) {
    int v = decode_value(text[i]);
    if (v < 0) continue;
    switch (state.step) {
      case 0:
        state.pending = (u8)(v << 2);
        state.step = 1;
        break;
      case 1:
        *o++ = (u8)(state.pending | (v >> 4));
        state.pending = (u8)((v & 0x0f) << 4);
        state.step = 2;
        break;
      case 2:
        *o++ = (u8)(state.pending | (v >> 2));
        state.pending = (u8)((v & 0x03) << 6);
        state.step = 3;
        break;
      default:
        *o++ = (u8)(state.pending | v);
        state.pending = 0;
        state.step = 0;
        break;
    }
  }
  return (u64)(o - (u8*)out);
}

}  // namespace vorn::base64
