// Profiler dumps (".vnprof"): any file loads or is refused without reading outside it. What
// loads holds only spans, frames and open lists that its own tables cover, and saves to a
// dump that loads again. Each input gets a fresh capture.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// Loading records nothing: no frame loop, no clock, no task workers, no script VM here.
namespace vorn::runtime {
double now() { return 0.0; }
double now_fast() { return 0.0; }
}  // namespace vorn::runtime
namespace vorn::frame {
u64 index() { return 0; }
}  // namespace vorn::frame
namespace vorn::tasks {
bool initialized() { return false; }
void on_thread_start(ThreadCallback) { __builtin_trap(); }
}  // namespace vorn::tasks
namespace vorn::memory {
void on_script_allocation(bool, const char*, f64, u64) { __builtin_trap(); }
}  // namespace vorn::memory
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

std::string g_path;
std::string g_saved;

// Every loaded span names a table entry, every lane frame and every capture frame covers
// spans and open entries its lane holds (capture frames: the first lane).
void check_capture() {
  using namespace vorn::profiler;
  lock_capture();
  u32 names = name_count();
  for (u32 i = 0; i < names; ++i)
    if (!name_at(i)) __builtin_trap();
  u32 lanes = lane_count();
  for (u32 l = 0; l < lanes; ++l) {
    Lane* lane = lane_at(l);
    u32 spans = lane->span_count.load();
    for (u32 i = 0; i < spans; ++i) {
      const Span* s = lane_span(lane, i);
      if (!s || s->name >= names) __builtin_trap();
    }
    for (u32 open : lane->open_list)
      if (open >= spans) __builtin_trap();
    for (const LaneFrame& f : lane->frames)
      if (f.first > f.end || f.end > spans || (u64)f.open_offset + f.open_count > lane->open_list.count) __builtin_trap();
  }
  Lane* main = lanes ? lane_at(0) : nullptr;
  for (u32 i = 0; i < frame_count(); ++i) {
    const ProfileFrame* f = frame_at(i);
    if (!main || f->first > f->end_span || f->end_span > main->span_count.load() ||
        (u64)f->open_offset + f->open_count > main->open_list.count)
      __builtin_trap();
  }
  unlock_capture();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  const std::string folder = vorn::fuzz::temp_folder("vorn_profiler_fuzz");
  g_path = folder + "/input.vnprof";
  g_saved = folder + "/saved.vnprof";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(g_path.c_str(), "wb");
  if (!file) abort();
  if (size && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  // A fresh capture per input, so that a crash replays alone.
  vorn::profiler::init_capture();
  if (vorn::profiler::load(g_path.c_str())) {
    check_capture();
    if (!vorn::profiler::save(g_saved.c_str())) abort();
    if (!vorn::profiler::load(g_saved.c_str())) __builtin_trap();  // our own dump must load
    check_capture();
  }
  vorn::profiler::shutdown_capture();
  return 0;
}
