#pragma once

#include "core/runtime/core/vn/types.h"

// WELL512 pseudo-random numbers: one process-wide state (main thread, no lock) and any
// number of caller-owned states. Not for secrets.
namespace vorn::random {

struct alignas(4) State {
  u32 words[16];
  u32 index;
};

// Allocates the process-wide state from the io allocator and seeds it from the OS entropy
// source mixed with the time and the process id, so that processes started in the same
// second differ.
void init();
void shutdown();
bool initialized();

State* init_state(State* state, i32 seed);
State* copy_state(State* destination, const State* source);

// Caller-owned state.
void seed_from_time(State* state);
void seed(State* state, i32 seed);
void set_state(State* state, const u32 words[16]);
u32 state_index(const State* state);
u32 next_u32(State* state);
u64 next_u64(State* state);
f64 unit(State* state);
f64 scaled(State* state, f64 max);
f64 range(State* state, f64 min, f64 max);
u32 below(State* state, u32 n);
i32 int_range(State* state, i32 min, i32 max);

// Process-wide state; before init these log an error and return 0.
void seed_from_time();
void seed(i32 seed);
void set_state(const u32 words[16]);
u32 state_index();
u32 next_u32();
u64 next_u64();
f64 unit();
f64 scaled(f64 max);
f64 range(f64 min, f64 max);
u32 below(u32 n);
i32 int_range(i32 min, i32 max);

}  // namespace vorn::random
