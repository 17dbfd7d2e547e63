#pragma once

// The runtime clock and the frame counters. Any module may read them; the runtime drives them.

#include "core/runtime/core/vn/types.h"

namespace vorn::runtime {

// Starts the clock: now() counts seconds from here.
void init_clock();
// Seconds on the runtime clock; 0 before init_clock. Any thread.
double now();
// The clock restarts from about 0.
void reset_clock();
// Moves the clock forward by seconds (tools and tests drive time through this).
void advance_clock(double seconds);
// The runtime clock read from the CPU's time-stamp counter, scaled against CLOCK_MONOTONIC
// (a quarter of the cost of now(); for hot paths such as profiler zones). Same value as
// now() to within microseconds; equals now() where the counter is not steady.
double now_fast();
// Re-scales now_fast() on the span since init_clock; the frame calls this once per frame.
void calibrate_fast_clock();

// Frame step 1: frame_start = now, index += 1.
void frame_counters_begin();
// Frame delta step: time since the last call (the first call measures from itself);
// 1/60 when that is not positive. Returns the delta.
double frame_counters_delta();

}  // namespace vorn::runtime

namespace vorn::frame {

// Frame counters.
u64 index();
double delta();
double start_time();
// Average of the "engine.frame.delta" samples; 0 without any.
double delta_average();

}  // namespace vorn::frame
