#pragma once

#include <mutex>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"

// Groups live memory by a readable label (allocator, call site, symbolised stack).
namespace vorn::memory {

struct LabelStats {
  u64 bytes;
  u32 count;
  const char* text;  // owned by the capture's text pool; lives as long as the capture
};

struct PointerRecord {
  u64 label;  // FNV-1a 64 of the label text
  u64 size;
  u32 frame;  // the capture's frame_count when recorded: the number its frame gets when closed
};

// Frames a capture keeps, oldest dropped first.
constexpr i32 kKeptFrames = 240;

// One closed frame: the bytes allocated in it and its allocations by label.
struct FrameRecord {
  u64 bytes = 0;
  vn::Hash<LabelStats> sites;
};

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void record(const char* label, u64 size, u64 pointer);
  // The same with the label's hash known and its text living as long as the capture.
  void record_kept(u64 label_hash, const char* kept_text, u64 size, u64 pointer);
  void release(u64 pointer);

  // Consistent copies of the counters, taken under the lock.
  u64 live();
  u64 total();
  bool label(u64 label_hash, LabelStats& out);
  bool cumulative_label(u64 label_hash, LabelStats& out);
  bool pointer(u64 pointer, PointerRecord& out);

  // Frames, each under the lock. end_frame closes the open frame (frame_count += 1, the oldest
  // of more than kKeptFrames dropped); reset forgets live and frame data; clear_frames only the
  // frames. frame_count never goes back.
  void end_frame();
  void reset();
  void clear_frames();
  // The kept frames, 0 the oldest; with the lock held.
  i32 kept_frames() const { return _kept; }
  const FrameRecord& kept_frame(i32 index) const { return _frames[(_first + index) % kKeptFrames]; }

  std::mutex mutex;
  vn::Hash<LabelStats> labels;
  vn::Hash<PointerRecord> pointers;
  u64 live_bytes = 0;
  vn::Array<u64> history;  // total bytes per trend sample, kept by the memory panels (main thread)
  u64 total_bytes = 0;
  vn::Hash<LabelStats> cumulative;
  // The open frame: bytes and labels allocated since the last end_frame.
  u64 frame_bytes = 0;
  vn::Hash<LabelStats> frame_sites;
  i32 frame_count = 0;

 private:
  const char* pooled(u64 h, const char* text);
  void add_locked(u64 h, const char* kept, u64 size, u64 pointer);
  vn::Hash<const char*> _texts;
  FrameRecord _frames[kKeptFrames];
  i32 _first = 0;
  i32 _kept = 0;
};

// Native allocations (through the allocation hook) and script VM allocations.
Capture& native_capture();
Capture& script_capture();

// Routes every tracked malloc-allocator allocation and free into the native capture.
void install_hook();
void on_script_allocation(bool is_allocation, const char* label, f64 size, u64 pointer);

struct FrameLabel {
  const char* label;  // "name  (file:line)" or "0x..." when unresolved
  const char* file;   // "" when unknown
  u32 line;
};

// Cached label of one return address, made on first use and kept for the process. The address
// is symbolised outside the cache's lock (the first of two racing threads to insert wins).
FrameLabel frame_label(u64 address);

}  // namespace vorn::memory
