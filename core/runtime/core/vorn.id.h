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
// A finaliser that spreads every input bit over the whole word (a bijection), for keys whose
// inputs differ in a few low bits, where hash_64_combine lets neighbours collide.
constexpr u64 hash_64_mix(u64 x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

static_assert(id32("") == 0x811c9dc5u);
static_assert(id32("sim") == 0xdd302594u);

}  // namespace vorn::core

namespace vorn {

// 128-bit identifier; valid when both words are non-zero.
struct UUID {
  u64 hi;
  u64 lo;
};

constexpr bool operator==(const UUID& a, const UUID& b) { return a.hi == b.hi && a.lo == b.lo; }

}  // namespace vorn

namespace vorn::core {

using vorn::UUID;

constexpr u64 uuid_hash(const UUID& u) { return hash_64_combine(u.hi, u.lo); }
constexpr UUID uuid_combine(const UUID& a, const UUID& b) {
  return UUID{hash_64_combine(a.hi, b.hi), hash_64_combine(a.lo, b.lo)};
}
constexpr bool uuid_valid(const UUID& u) { return u.hi != 0 && u.lo != 0; }

// Random ids come from the process random generator: unique, not secret.
UUID uuid_random();
u64 random_id64();
// SpookyHash 128 of the text's bytes with both seeds 0.
UUID uuid_from_name(const char* text);
void hash_128(const void* data, u64 count, u64* hi, u64* lo);

// 36 characters and a NUL into out; returns the characters written.
i32 uuid_to_string(const UUID& uuid, char out[37]);
// Text form in a per-thread buffer, valid until this thread's next call.
const char* uuid_cstr(const UUID& uuid);
// The zero UUID when the text is not five '-'-separated hex groups of at most 8-4-4-4-12 digits.
UUID uuid_parse(const char* text);
// "hi-lo" in base 62, most significant digit first, on the C heap (free it).
char* uuid_to_base62(const UUID& uuid);
UUID uuid_from_base62(const char* text);

// Base-62 digits least significant first from buf[offset]; no NUL is written.
void to_base62_u32(u32 value, char* buf, i32 offset, i32 max);
void to_base62(u64 value, char* buf, i32 depth, i32 max);

ID32 random_id32();
void random_base62(char* buf, u32 length);

}  // namespace vorn::core

namespace vorn::random {
struct State;
}

namespace vorn::core {

void random_base62_with(vorn::random::State* state, char* buf, u32 length);

// Kind of object a handle given to scripts or plugins refers to.
enum class Tag : i8 {
  invalid = 0,
  path = 1,
  render_set = 2,
  geo = 3,
  ib = 4,
  vb = 5,
  mat = 6,
  mat_block = 7,
  image = 8,
  world = 9,
  entity = 10,
  camera = 11,
  transform = 12,
  text = 13,
  anim = 14,
  interval = 15,
  clock = 16,
  shape2D = 17,
  ray2D = 18,
  context = 19,
  ui = 20,
  control = 21,
  tile = 22,
  block = 23,
  block_slot = 24,
  set = 25,
  atlas = 26,
  wire_connection = 27,
  edit_buffer = 28,
  render_view = 29,
  net_input = 30,
  net_host = 31,
  net_connection = 32,
  net_session = 33,
};

constexpr u64 tag(u32 handle, Tag t) { return handle == 0 ? 0 : (u64)handle | ((u64)(i64)(i8)t << 32); }
constexpr u64 untag(u64 tagged) { return tagged; }
constexpr bool check_tag(u64 tagged, Tag t) { return tagged != 0 && (u8)(tagged >> 32) == (u8)t; }

// XOR with a fixed 16-byte key; applying it twice restores the input. data may equal out.
void scramble(const void* data, i32 count, void* out);

void log_text(const char* text);

}  // namespace vorn::core
