#pragma once

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

// Timestamped, named events kept per frame for the last frames. Main thread only.
namespace vorn::marks {

struct Mark {
  f64 time;
  ID32 id;
  ID32 display;
};

// Int32 setting: frames of marks kept (default 20); -1 keeps everything.
constexpr ID32 kHistorySetting = core::id32("engine.runtime.frame_mark_history");
static_assert(kHistorySetting == 0x64E83BC5u);
constexpr i32 kDefaultHistory = 20;

// Stores {now, id, display} under the current frame, then drops the frames that fell out
// of the history.
void mark(ID32 id, ID32 display);
// Appends the marks of a frame, newest first as a rule.
void get(u64 frame, vn::Array<Mark>& out);
// Frees the table; the next mark makes it again.
void shutdown();

}  // namespace vorn::marks
