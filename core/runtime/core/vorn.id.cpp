#include "core/runtime/core/vorn.id.h"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/io/vorn.random.h"

namespace vorn::core {
namespace {

constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// ---------------------------------------------------------------------------
// SpookyHash (version 2), 128-bit result.

constexpr u64 kSpookyConst = 0xdeadbeefdeadbeefull;
constexpr u64 kBlockBytes = 96;   // 12 words
constexpr u64 kShortLimit = 192;  // inputs below this take the short path

inline u64 rot(u64 x, int k) { return (x << k) | (x >> (64 - k)); }

inline u64 load64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}

inline u32 load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void short_mix(u64& h0, u64& h1, u64& h2, u64& h3) {
  h2 = rot(h2, 50); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 52); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 30); h0 += h1; h2 ^= h0;
  h1 = rot(h1, 41); h1 += h2; h3 ^= h1;
  h2 = rot(h2, 54); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 48); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 38); h0 += h1; h2 ^= h0;
  h1 = rot(h1, 37); h1 += h2; h3 ^= h1;
  h2 = rot(h2, 62); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 34); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 5);  h0 += h1; h2 ^= h0;
  h1 = rot(h1, 36); h1 += h2; h3 ^= h1;
}

inline void short_end(u64& h0, u64& h1, u64& h2, u64& h3) {
  h3 ^= h2; h2 = rot(h2, 15); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 52); h0 += h3;
  h1 ^= h0; h0 = rot(h0, 26); h1 += h0;
  h2 ^= h1; h1 = rot(h1, 51); h2 += h1;
  h3 ^= h2; h2 = rot(h2, 28); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 9);  h0 += h3;
  h1 ^= h0; h0 = rot(h0, 47); h1 += h0;
  h2 ^= h1; h1 = rot(h1, 54); h2 += h1;
  h3 ^= h2; h2 = rot(h2, 32); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 25); h0 += h3;
  h1 ^= h0; h0 = rot(h0, 63); h1 += h0;
}

void spooky_short(const u8* p, u64 length, u64* hash1, u64* hash2) {
  u64 remainder = length % 32;
  u64 a = *hash1, b = *hash2, c = kSpookyConst, d = kSpookyConst;
  if (length > 15) {
    const u8* end = p + (length / 32) * 32;
    for (; p < end; p += 32) {
      c += load64(p);
      d += load64(p + 8);
      short_mix(a, b, c, d);
      a += load64(p + 16);
      b += load64(p + 24);
    }
    if (remainder >= 16) {
      c += load64(p);
      d += load64(p + 8);
      short_mix(a, b, c, d);
      p += 16;
      remainder -= 16;
    }
  }
  // The last 0..15 bytes, with the length in the top byte of d.
  d += length << 56;
  switch (remainder) {
    case 15: d += (u64)p[14] << 48; [[fallthrough]];
    case 14: d += (u64)p[13] << 40; [[fallthrough]];
    case 13: d += (u64)p[12] << 32; [[fallthrough]];
    case 12:
      d += load32(p + 8);
      c += load64(p);
      break;
    case 11: d += (u64)p[10] << 16; [[fallthrough]];
    case 10: d += (u64)p[9] << 8; [[fallthrough]];
    case 9: d += (u64)p[8]; [[fallthrough]];
    case 8: c += load64(p); break;
    case 7: c += (u64)p[6] << 48; [[fallthrough]];
    case 6: c += (u64)p[5] << 40; [[fallthrough]];
    case 5: c += (u64)p[4] << 32; [[fallthrough]];
    case 4: c += load32(p); break;
    case 3: c += (u64)p[2] << 16; [[fallthrough]];
    case 2: c += (u64)p[1] << 8; [[fallthrough]];
    case 1: c += (u64)p[0]; break;
    case 0:
      c += kSpookyConst;
      d += kSpookyConst;
      break;
  }
  short_end(a, b, c, d);
  *hash1 = a;
  *hash2 = b;
}

constexpr int kMixRot[12] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
constexpr int kEndRot[12] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};

inline void mix(const u8* data, u64* s) {
  for (int i = 0; i < 12; ++i) {
    s[i] += load64(data + 8 * i);
    s[(i + 2) % 12] ^= s[(i + 10) % 12];
    s[(i + 11) % 12] ^= s[i];
    s[i] = rot(s[i], kMixRot[i]);
    s[(i + 11) % 12] += s[(i + 1) % 12];
  }
}

inline void end_partial(u64* h) {
  for (int i = 0; i < 12; ++i) {
    h[(i + 11) % 12] += h[(i + 1) % 12];
    h[(i + 2) % 12] ^= h[(i + 11) % 12];
    h[(i + 1) % 12] = rot(h[(i + 1) % 12], kEndRot[i]);
  }
}

void spooky_128(const void* message, u64 length, u64* hash1, u64* hash2) {
  const u8* p = (const u8*)message;
  if (length < kShortLimit) {
    spooky_short(p, length, hash1, hash2);
    return;
  }
  u64 h[12];
  for (int i = 0; i < 12; i += 3) {
    h[i] = *hash1;
    h[i + 1] = *hash2;
    h[i + 2] = kSpookyConst;
  }
  const u8* end = p + (length / kBlockBytes) * kBlockBytes;
  for (; p < end; p += kBlockBytes) mix(p, h);
  u64 remainder = length - (u64)(end - (const u8*)message);
  u8 last[kBlockBytes] = {};
  memcpy(last, end, remainder);
  last[kBlockBytes - 1] = (u8)remainder;
  for (int i = 0; i < 12; ++i) h[i] += load64(last + 8 * i);
  end_partial(h);
  end_partial(h);
  end_partial(h);
  *hash1 = h[0];
  *hash2 = h[1];
}

// Fixed key of the text scrambler; every writer and reader shares it.
constexpr u8 kScrambleKey[16] = {0x5c, 0x91, 0x3e, 0xa7, 0x12, 0xd8, 0x6b, 0xf4,
                                 0x29, 0x80, 0xc5, 0x4d, 0xb3, 0x1a, 0x77, 0xe6};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Most significant digit first, exact; returns the characters written.
u32 base62_msd(u64 value, char* out) {
  char tmp[16];
  u32 n = 0;
  do {
    tmp[n++] = kBase62[value % 62];
    value /= 62;
  } while (value);
  for (u32 i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

u64 base62_read(const char* text, const char* end) {
  u64 v = 0;
  for (const char* p = text; p < end; ++p) {
    int c = (u8)*p;
    int digit = c > 96 ? c - 61 : (c <= 64 ? c - 48 : c - 55);
    v = v * 62 + (u64)(i64)digit;
  }
  return v;
}

UUID make_v4(u64 a, u64 b, u64 c, u64 d) {
  u64 hi = (a << 32) + (b & 0xFFFF0FFFull) + 0x4000ull;
  u64 lo = ((c & 0x3FFFFFFFull) << 32) | d | 0x8000000000000000ull;
  return UUID{hi, lo};
}

}  // namespace

void hash_128(const void* data, u64 count, u64* hi, u64* lo) {
  u64 a = 0, b = 0;
  spooky_128(data, count, &a, &b);
  *hi = a;
  *lo = b;
}

UUID uuid_from_name(const char* text) {
  UUID u{0, 0};
  hash_128(text ? text : "", text ? strlen(text) : 0, &u.hi, &u.lo);
  return u;
}

UUID uuid_random() {
  u64 a = random::below(4294967294u);
  u64 b = random::below(4294967294u);
  u64 c = random::below(4294967294u);
  u64 d = random::below(4294967294u);
  return make_v4(a, b, c, d);
}

u64 random_id64() {
  u64 a = random::below(4294967294u);
  u64 b = random::below(4294967294u);
  return make_v4(a, b, 0, 0).hi;
}

// 8-4-4-4-12 lower-case hex digits, most significant first (asset listings format one per record).
i32 uuid_to_string(const UUID& u, char out[37]) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Where each of the 16 bytes' two digits go.
  static constexpr u8 kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i) {
    const u8 byte = (u8)((i < 8 ? u.hi >> (56 - 8 * i) : u.lo >> (56 - 8 * (i - 8))) & 0xFF);
    out[kAt[i]] = kHex[byte >> 4];
    out[kAt[i] + 1] = kHex[byte & 0xF];
  }
  out[8] = out[13] = out[18] = out[23] = '-';
  out[36] = 0;
  return 36;
}

const char* uuid_cstr(const UUID& u) {
  thread_local char buffer[37];
  uuid_to_string(u, buffer);
  return buffer;
}

UUID uuid_parse(const char* text) {
  if (!text) return UUID{0, 0};
  static constexpr int kDigits[5] = {8, 4, 4, 4, 12};
  u64 g[5];
  const char* p = text;
  for (int k = 0; k < 5; ++k) {
    while (is_blank(*p)) ++p;
    u64 v = 0;
    int n = 0;
    for (int h; (h = hex_value(*p)) >= 0; ++p, ++n) {
      if (n == kDigits[k]) return UUID{0, 0};  // longer than its place
      v = v << 4 | (u64)h;
    }
    if (n == 0) return UUID{0, 0};
    g[k] = v;
    if (k < 4) {
      while (is_blank(*p)) ++p;
      if (*p != '-') return UUID{0, 0};
      ++p;
    }
  }
  if (*p != 0) return UUID{0, 0};
  return UUID{g[0] << 32 | g[1] << 16 | g[2], g[3] << 48 | g[4]};
}

char* uuid_to_base62(const UUID& u) {
  char* out = (char*)malloc(32);
  if (!out) return nullptr;
  u32 n = base62_msd(u.hi, out);
  out[n++] = '-';
  n += base62_msd(u.lo, out + n);
  out[n] = 0;
  return out;
}

UUID uuid_from_base62(const char* text) {
  const char* found = text ? strchr(text, '-') : nullptr;
  VORN_ASSERT(found != nullptr);
  return UUID{base62_read(text, found), base62_read(found + 1, found + 1 + strlen(found + 1))};
}

void to_base62_u32(u32 value, char* buf, i32 offset, i32 max) {
  for (;;) {
    VORN_ASSERT(offset < max - 1);
    buf[offset] = kBase62[value % 62];
    value /= 62;
    if (value == 0) return;
    ++offset;
  }
}

void to_base62(u64 value, char* buf, i32 depth, i32 max) {
  while (depth < max) {
    buf[depth] = kBase62[value % 62];
    // The quotient goes through a double; above 2^53 later digits follow the rounded value.
    value = (u64)(double)(value / 62);
    if (value == 0) return;
    ++depth;
  }
}

ID32 random_id32() {
  u32 n = random::below(4294967295u);
  char buf[16] = {};
  to_base62_u32(n, buf, 0, 16);
  return hash_32(buf, strlen(buf));
}

void random_base62(char* buf, u32 length) {
  for (u32 i = 0; i < length; ++i) buf[i] = kBase62[random::next_u64() % 62];
  buf[length] = 0;
}

void random_base62_with(random::State* state, char* buf, u32 length) {
  for (u32 i = 0; i < length; ++i) buf[i] = kBase62[random::next_u64(state) % 62];
  buf[length] = 0;
}

void scramble(const void* data, i32 count, void* out) {
  const u8* in = (const u8*)data;
  u8* o = (u8*)out;
  for (i32 i = 0; i < count; ++i) o[i] = in[i] ^ kScrambleKey[i & 15];
}

void log_text(const char* text) { spdlog::info("{}", text ? text : ""); }

}  // namespace vorn::core
