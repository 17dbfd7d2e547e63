#pragma once

#include <atomic>
#include <cstdint>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

// Profiler capture: per-thread lanes of zone spans, per-frame bookkeeping, and dumps.
namespace vorn::profiler {

struct Span {
  u32 name;      // index into the name table
  u16 depth;     // spans open on the lane when it began
  u8 kind;       // 0 engine zone, 1 script zone, 2 script collector
  u8 reserved;
  double start;  // runtime clock seconds
  double end;    // -1.0 while open
};
static_assert(sizeof(Span) == 24);

// A span's end, written by its owner thread while other threads read it.
inline double span_end(const Span& s) {
  return std::atomic_ref<double>(const_cast<double&>(s.end)).load(std::memory_order_relaxed);
}
inline void set_span_end(Span& s, double end) {
  std::atomic_ref<double>(s.end).store(end, std::memory_order_relaxed);
}

struct LaneFrame {
  u32 first;
  u32 end;
  u32 open_offset;
  u16 open_count;
  u16 padding;
};
static_assert(sizeof(LaneFrame) == 16);

struct ProfileFrame {
  i64 number;
  double start;
  double end;
  u32 first;
  u32 end_span;
  u32 open_offset;
  u16 open_count;
  u16 padding;
};
static_assert(sizeof(ProfileFrame) == 40);

constexpr u32 kChunkSpans = 4096;
constexpr u32 kMaxChunks = 16384;
constexpr u32 kMaxSpans = kChunkSpans * kMaxChunks;
constexpr u32 kMaxDepth = 512;

// One recording thread (or one lane read from a dump). Spans never move once stored; the
// span count is published with release order after the span is written.
struct Lane {
  char* name = nullptr;
  u32 thread = 0;
  std::atomic<Span*>* chunks = nullptr;  // kMaxChunks entries
  std::atomic<u32> span_count{0};
  vn::Array<u32> open_list;
  vn::Array<LaneFrame> frames;
  u32 open_stack[kMaxDepth] = {};
  u16 depth = 0;
  i32 skipped = 0;
  // Held by the lane's thread while it records, and by frame begin, frame end, clear, save and
  // load while they read or rewrite the lane. It points at the recording thread's slot (which
  // outlives the lane, so a thread racing a shutdown never touches a freed lane) or, for lanes
  // no thread records into, at `own_busy`.
  std::atomic<u32>* busy = &own_busy;
  std::atomic<u32> own_busy{0};
  // Statistics counted by the lane's own thread (added to the global counters on read).
  std::atomic<u64> events{0}, begins{0}, ends{0};
};

// Setting keys.
constexpr ID32 kCaptureFromStartSetting = core::id32("engine.profiler.capture_from_start");
constexpr ID32 kAutoSaveFrameSetting = core::id32("engine.profiler.autosave_frame");
constexpr ID32 kDumpNameSetting = core::id32("engine.profiler.dump_name");
constexpr ID32 kBudgetSetting = core::id32("engine.profiler.budget_ms");
constexpr const char* kDefaultDumpName = "profile.vnprof";
constexpr i32 kDefaultBudgetMs = 16;

// Capture start-up (once): allocator, tables, settings, the "main" lane for the calling
// thread, lane registration for task workers.
void init_capture();
// Frees the capture (process end).
void shutdown_capture();
bool initialized();
vn::Allocator* alloc();

// Zones. A name's text is copied on its first use (the pointer only finds the copy again), so
// it may go away or change after the call.
void push(const char* name);
void pop();
void push_span(const char* name, u8 kind);
void pop_span();
// While suspended (calls nest), push and pop on the calling thread record nothing.
void suspend_thread();
void resume_thread();

void frame_begin();
void frame_end();

void register_thread(const char* name);
void register_lane(const char* name, u32 thread_id);
Lane* create_lane(char* owned_name, u32 thread_id);

void suppress_begin();
void suppress_end();
void set_exclude_overlay(bool on);

// The script VM's profile callback.
void script_hook(void* user, i32 type, const char* name, u64 size, void* address);

u32 intern_name(const char* name);

bool paused();
void set_paused(bool paused);

struct Counters {
  u64 events, begins, ends, dropped, orphans, frames_open, early_begins;
  u32 loads;
};
Counters counters();

// Readers: take the capture lock around these.
void lock_capture();
void unlock_capture();
u32 lane_count();
Lane* lane_at(u32 i);
u32 frame_count();
const ProfileFrame* frame_at(u32 i);
i64 current_frame();
u32 name_count();
const char* name_at(u32 i);
// Span i of a lane (i below its published count).
const Span* lane_span(Lane* lane, u32 i);

// Lanes in registration order, copied under the capture lock (lanes live until shutdown).
void snapshot_lanes(vn::Array<Lane*>& out);
// Bumped by clear, load and the test data: views of the capture start over when it changes.
u64 generation();
// The frame budget in milliseconds (the frame strip's watermark).
f32 budget_ms();
void set_budget_ms(f32 ms);
bool exclude_overlay();
// The dump path of the automatic save, also the file dialogs' default.
const char* dump_name();
// Sets every lane's open depth and skipped count to 0 (a fresh start of recording).
void reset_open_stacks();

// What the capture holds and costs, from counts only (the lanes are held one by one).
struct Usage {
  u64 span_bytes = 0, frame_bytes = 0, name_bytes = 0;
  u64 spans = 0, frames = 0;
  u32 open_depth = 0, skipped = 0, names = 0;
};
Usage usage();

// The summed duration (seconds) and the number of span i's direct children: the spans after it
// one level deeper, up to the first back at its level, `range_end` or the lane's count. An open
// child lasts until its parent's end, or until `open_end` when the parent is open too.
double children_time(Lane* lane, u32 i, u32 range_end, double open_end);
u32 child_count(Lane* lane, u32 i, u32 range_end);

// Replaces the capture with 90 synthetic frames on every lane plus three "test worker" lanes,
// the same spans at every call; recording stops.
void inject_test_data();
// The test data's generator: whole numbers 0 to 32767 from a fixed seed.
struct SynthRandom {
  u32 state = 1337;
  u32 next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFFu;
  }
  double unit() { return (double)next() / 32767.0; }
};

// Capture switch (the pause flag the other way round) and dropping every captured frame (lanes
// keep their spans' storage; nothing while the profiler is off).
bool is_recording();
void set_recording(bool on);
void clear();

// A query over the captured frames (vorn.profiler.query.cpp): the newest `frames` frames (at
// least one), newest first, lane by lane (an empty lane text matches every lane, else the names
// must be equal); each zone whose name matches gives a row, followed by its descendants down to
// `depth` levels below it (below 1: none), then the scan goes on behind its subtree. At `limit`
// rows (below 1: no limit) it stops and reports truncated. Nothing while the profiler is off.
enum class QueryMatch : u8 { exact = 0, prefix = 1, contains = 2 };
struct QueryRow {
  u32 name;         // name-table index of the zone
  u32 lane;         // lane index
  i64 frame;        // the frame's number
  i32 depth;        // levels below the matched zone
  double t;         // ms from the frame's start to the zone's start
  double duration;  // ms; an open zone ends now
  double self;      // ms of the zone minus its children, at least 0
};
struct ProfilerQuery {
  const char* name = "";  // empty matches every zone
  const char* lane = "";
  QueryMatch match = QueryMatch::contains;
  i32 frames = 1;
  i32 depth = 2;
  i32 limit = 256;
  u32 run(vn::Array<QueryRow>& out, u32* frames_scanned, bool* truncated) const;
};

// Dumps (".vnprof").
bool save(const char* path);
bool load(const char* path);
constexpr u32 kDumpVersion = 1;
constexpr u64 kDumpHeaderSize = 18;

}  // namespace vorn::profiler
