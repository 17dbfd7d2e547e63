#include "core/runtime/io/vorn.random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"

namespace vorn::random {
namespace {

State* g_state = nullptr;
vn::Allocator* g_state_alloc = nullptr;

// The platform C runtime's rand() sequence, used only to spread a seed over the words.
inline u32 lcg_next(u32& x) {
  x = x * 214013u + 2531011u;
  return (x >> 16) & 0x7FFFu;
}

State* process_state(const char* operation) {
  if (!g_state) spdlog::error("vorn / random / {} called before init\n", operation);
  return g_state;
}

}  // namespace

void init() {
  if (g_state) return;
  g_state_alloc = vorn::io::alloc() ? vorn::io::alloc() : vn::default_allocator();
  g_state = (State*)VN_ALLOC_TAG(g_state_alloc, sizeof(State), alignof(State), "init");
  if (!g_state) return;
  u32 words[16] = {};
  u64 got = 0;
  while (got < sizeof(words)) {
    ssize_t n = getrandom((char*)words + got, sizeof(words) - got, 0);
    if (n <= 0) break;
    got += (u64)n;
  }
  // Time and pid go in on top, so that a failed entropy read still differs per process.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  u32 x = (u32)ts.tv_sec ^ (u32)ts.tv_nsec ^ ((u32)getpid() << 16);
  for (u32 i = 0; i < 16; ++i) words[i] ^= lcg_next(x) | lcg_next(x) << 15 | lcg_next(x) << 30;
  words[0] ^= (u32)ts.tv_sec;
  words[1] ^= (u32)ts.tv_nsec;
  words[2] ^= (u32)getpid();
  // WELL512 must not start from all zero words.
  bool zero = true;
  for (u32 w : words) zero = zero && w == 0;
  if (zero) words[0] = 1;
  set_state(g_state, words);
}

void shutdown() {
  if (!g_state) return;
  g_state_alloc->deallocate(g_state);
  g_state = nullptr;
  g_state_alloc = nullptr;
}

bool initialized() { return g_state != nullptr; }

State* init_state(State* state, i32 s) {
  seed(state, s);
  return state;
}

State* copy_state(State* destination, const State* source) {
  memcpy(destination->words, source->words, sizeof(destination->words));
  destination->index = 0;
  return destination;
}

void seed_from_time(State* state) { seed(state, (i32)(u32)time(nullptr)); }

void seed(State* state, i32 s) {
  state->index = 0;
  u32 x = (u32)s;
  for (u32 i = 0; i < 16; ++i) state->words[i] = lcg_next(x);
}

void set_state(State* state, const u32 words[16]) {
  state->index = 0;
  memcpy(state->words, words, sizeof(state->words));
}

u32 state_index(const State* state) { return state->index; }

u32 next_u32(State* state) {
  u32* s = state->words;
  u32 i = state->index;
  u32 a = s[i];
  u32 c = s[(i + 13) & 15];
  u32 b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i + 9) & 15];
  c ^= c >> 11;
  u32 n = b ^ c;
  s[i] = n;
  i = (i + 15) & 15;
  a = s[i];
  s[i] = a ^ c ^ (a << 2) ^ (b << 18) ^ (c << 28) ^ ((n << 5) & 0xDA442D20u);
  state->index = i;
  return s[i];
}

u64 next_u64(State* state) {
  u64 hi = next_u32(state);
  u64 lo = next_u32(state);
  return hi << 32 | lo;
}

f64 unit(State* state) {
  u64 a = next_u32(state);
  u64 b = next_u32(state);
  return (f64)((a << 21) + (b & 0x1FFFFFu)) * 0x1.0p-53;
}

f64 scaled(State* state, f64 max) { return unit(state) * max; }

f64 range(State* state, f64 min, f64 max) { return std::fma(max - min, unit(state), min); }

u32 below(State* state, u32 n) { return (u32)std::floor(unit(state) * (f64)n); }

i32 int_range(State* state, i32 min, i32 max) {
  u32 d = (u32)max - (u32)min;
  return (i32)((u32)min + (u32)std::floor(unit(state) * (f64)d));
}

void seed_from_time() {
  if (State* s = process_state("seed_from_time")) seed_from_time(s);
}
void seed(i32 value) {
  if (State* s = process_state("seed")) seed(s, value);
}
void set_state(const u32 words[16]) {
  if (State* s = process_state("set_state")) set_state(s, words);
}
u32 state_index() {
  State* s = process_state("state_index");
  return s ? state_index(s) : 0;
}
u32 next_u32() {
  State* s = process_state("next_u32");
  return s ? next_u32(s) : 0;
}
u64 next_u64() {
  State* s = process_state("next_u64");
  return s ? next_u64(s) : 0;
}
f64 unit() {
  State* s = process_state("unit");
  return s ? unit(s) : 0.0;
}
f64 scaled(f64 max) {
  State* s = process_state("scaled");
  return s ? scaled(s, max) : 0.0;
}
f64 range(f64 min, f64 max) {
  State* s = process_state("range");
  return s ? range(s, min, max) : 0.0;
}
u32 below(u32 n) {
  State* s = process_state("below");
  return s ? below(s, n) : 0;
}
i32 int_range(i32 min, i32 max) {
  State* s = process_state("int_range");
  return s ? int_range(s, min, max) : 0;
}

}  // namespace vorn::random
