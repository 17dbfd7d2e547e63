#pragma once

// Test support (`vorn::test::LaneWatch`): the main thread's profiler lane watched across a call (the zones it opened and
// closed, its depth, the spans it recorded).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::test {

// Starts the capture if needed and unpauses it while it lives. Reads lane 0, the main thread's:
// other threads' zones move the process's counts, never this lane's.
struct LaneWatch {
  profiler::Lane* lane = nullptr;
  u64 begins = 0, ends = 0;
  u16 depth = 0;
  u32 first = 0;
  bool was_paused = false;

  LaneWatch() {
    if (!profiler::initialized()) profiler::init_capture();
    was_paused = profiler::paused();
    profiler::set_paused(false);
    profiler::lock_capture();
    lane = profiler::lane_at(0);
    profiler::unlock_capture();
    begins = lane->begins.load();
    ends = lane->ends.load();
    depth = lane->depth;
    first = lane->span_count.load();
  }
  ~LaneWatch() { profiler::set_paused(was_paused); }
  LaneWatch(const LaneWatch&) = delete;
  LaneWatch& operator=(const LaneWatch&) = delete;

  // Zones opened since the start.
  u64 opened() const { return lane->begins.load() - begins; }
  // As many zones closed as opened since the start, and the lane back at its depth.
  bool balanced() const { return opened() == lane->ends.load() - ends && lane->depth == depth; }
  // The names of the spans recorded since the start that begin with `prefix`, in order.
  std::vector<std::string> zones(const char* prefix) const {
    std::vector<std::string> out;
    const u32 last = lane->span_count.load();
    for (u32 i = first; i < last; ++i) {
      const char* name = profiler::name_at(profiler::lane_span(lane, i)->name);
      if (name && std::strncmp(name, prefix, std::strlen(prefix)) == 0) out.push_back(name);
    }
    return out;
  }
};

}  // namespace vorn::test
