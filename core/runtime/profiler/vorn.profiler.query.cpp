// Profiler queries: rows of matching zones and their descendants from the newest captured
// frames, read under the capture lock.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::profiler {

namespace {

bool profq_name_matches(const std::string& text, const char* filter, QueryMatch match) {
  if (!filter || !filter[0]) return true;
  switch (match) {
    case QueryMatch::exact:
      return text == filter;
    case QueryMatch::prefix:
      return text.compare(0, strlen(filter), filter) == 0;
    default:
      return text.find(filter) != std::string::npos;
  }
}

double profq_end(const Span* s, double now) {
  double end = span_end(*s);
  return end < 0.0 ? now : end;
}

// Milliseconds of span i minus its direct children, at least 0.
double profq_self(Lane* lane, u32 i, u32 end, double now) {
  const Span* s = lane_span(lane, i);
  double self = (profq_end(s, now) - s->start - children_time(lane, i, end, now)) * 1000.0;
  return self > 0.0 ? self : 0.0;
}

}  // namespace

u32 ProfilerQuery::run(vn::Array<QueryRow>& out, u32* frames_scanned, bool* truncated) const {
  vn::array::clear(out);
  if (frames_scanned) *frames_scanned = 0;
  if (truncated) *truncated = false;
  if (!initialized() || !is_recording()) return 0;
  // Which names match, decided before the capture lock (the name table has a lock of its own).
  std::vector<u8> matches(name_count());
  for (u32 i = 0; i < (u32)matches.size(); ++i) {
    const char* text = name_at(i);
    matches[i] = text && profq_name_matches(text, name, match);
  }
  const u32 max_depth = depth < 1 ? 0u : (u32)depth;
  const u64 max_rows = limit < 1 ? ~0ull : (u64)limit;
  const double now = runtime::now_fast();
  const char* lane_text = lane ? lane : "";
  bool full = false;
  u32 scanned = 0;
  lock_capture();
  u32 total_frames = frame_count();
  u32 wanted = frames < 1 ? 1u : (u32)frames;
  for (u32 k = 0; k < wanted && k < total_frames && !full; ++k) {
    u32 fi = total_frames - 1 - k;
    const ProfileFrame* frame = frame_at(fi);
    ++scanned;
    for (u32 li = 0; li < lane_count() && !full; ++li) {
      Lane* ln = lane_at(li);
      if (!ln || (lane_text[0] && (!ln->name || strcmp(ln->name, lane_text) != 0))) continue;
      if (fi >= ln->frames.count) continue;
      const LaneFrame& lf = ln->frames.items[fi];
      // The running frame's spans end at the lane's published count.
      u32 end = frame->end < 0.0 ? ln->span_count.load(std::memory_order_acquire) : lf.end;
      u32 i = lf.first;
      while (i < end && !full) {
        const Span* s = lane_span(ln, i);
        if (!s) break;
        u32 next = i + 1;
        while (next < end) {
          const Span* c = lane_span(ln, next);
          if (!c || c->depth <= s->depth) break;
          ++next;
        }
        if (s->name < matches.size() && matches[s->name]) {
          for (u32 j = i; j < next && !full; ++j) {
            const Span* z = lane_span(ln, j);
            u32 rel = z->depth - s->depth;
            if (rel > max_depth) continue;
            vn::array::push(out, QueryRow{z->name, li, frame->number, (i32)rel, (z->start - frame->start) * 1000.0,
                                          (profq_end(z, now) - z->start) * 1000.0, profq_self(ln, j, end, now)});
            full = out.count >= max_rows;
          }
          i = next;
        } else {
          ++i;
        }
      }
    }
  }
  unlock_capture();
  if (frames_scanned) *frames_scanned = scanned;
  if (truncated) *truncated = full;
  return (u32)out.count;
}

}  // namespace vorn::profiler
