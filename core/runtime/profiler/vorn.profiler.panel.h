#pragma once

// The "Profiler" debug panel over the profiler capture: a toolbar (record, clear, test data,
// save and load through file dialogs, live or pinned, fit, overlay, step, search, shortest span,
// idle lanes, memory readout), the frame strip, the timeline of lane rows and spans, and a side
// pane with the picked span, its clipboard exports and the self-time table. Main thread only.
// See docs/profiler.md.

#include <string>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::profiler {

// The record button: flips recording; starting it also empties every lane's open stack.
void toggle_recording();
// The save (kind 1) and load (kind 0) buttons: a file dialog for ".vnprof" files, then the
// capture saved to or loaded from the chosen path when the dialog's result arrives.
void browse_for(i32 dialog_kind);

}  // namespace vorn::profiler

namespace vorn::runtime::game::bind {
struct DialogRequest;
}

namespace vorn::profiler::debugvis {

// A lane's part of the shown frames.
struct LaneRow {
  Lane* lane = nullptr;
  u32 begin = 0, end = 0;  // span range of the selection
  u32 open_begin = 0;      // the first frame's open-at-start entries
  u16 open_count = 0;
  u16 depth_lines = 0;  // deepest depth + 1 (1 for an idle lane)
  i32 first_line = 0;   // the header's timeline line; depth k sits on first_line + 1 + k
};

// Self time by span name over the shown rows.
struct SelfEntry {
  u32 name = 0;
  u8 kind = 0;
  u32 calls = 0;
  f64 self = 0;   // seconds
  f64 total = 0;  // seconds
};

struct LayoutKey {
  i64 first = -1, last = -1, generation = -1;
  u64 lanes = 0;
  bool idle = false;
};

struct PanelState {
  bool registered = false;
  u64 seen_generation = 0;
  i64 pinned_first = -1, pinned_last = -1;
  bool strip_follow = true;
  bool strip_hovered = false;
  bool strip_dragging = false;
  i64 strip_anchor = -1;
  f64 strip_width = 0;
  f64 strip_limits[2] = {0, 0};
  ImGuiTextFilter filter;
  std::vector<u8> filter_cache;
  f32 min_span_ms = 0;
  bool show_idle_lanes = false;
  bool step_mode = false;
  Lane* picked_lane = nullptr;
  i32 picked_span = -1;
  i32 focus_name = -1;
  i32 hover_name = -1;
  bool fit_request = true;
  f64 timeline_last_ms = 0;
  f64 timeline_limits[4] = {0, 0, 0, 0};
  bool timeline_hovered = false;
  LayoutKey layout_key;
  std::vector<LaneRow> rows;
  std::vector<SelfEntry> self_entries;
  std::vector<i32> self_order;
  i32 total_lines = 0;
  bool resort = true;
  // The table's sort (column, ascending) last acknowledged.
  i32 sort_column = 1;
  bool sort_ascending = false;
  // What the last draw measured, for the pointer and for checks: the strip's plot rectangle and
  // frames per bar; the timeline's origin pixel, pixels per millisecond and line height.
  ImVec2 strip_rect_min{0, 0}, strip_rect_max{0, 0};
  i64 strip_group = 0, strip_bars = 0;
  ImVec2 timeline_origin{0, 0};
  f64 timeline_px_per_ms = 0;
  f32 timeline_line_px = 0;
  f64 timeline_s0 = 0;
};

PanelState& state();

// init_capture, then the panel's registration (once).
void init();
void register_panel();
// Forgets the run's view; the toggles, search and sort stay.
void shutdown();
// The panel's draw callback (inside its window).
void draw();

void reset_view();
// The shown frames: the newest finished one while following, else the pinned range; false
// without frames.
bool selection_range(i64* first, i64* last);
void pin_range(i64 a, i64 b);
// Seconds: the first frame's start and the last one's end (now while it is open).
void selection_times(i64 first, i64 last, f64* s0, f64* s1);

// Rebuilds `rows`, `self_entries` and `total_lines` for the selection when it changed.
void build_layout(i64 first, i64 last, f64 selection_end);
// The same over a given list of lanes (build_layout passes the capture's).
void build_layout_over(Lane* const* lanes, u64 lane_count, i64 first, i64 last, f64 selection_end);
// Adds a row's spans to `entries` (open spans last until `selection_end`); `deepest` gets the
// deepest span level seen (-1 for none).
void accumulate_self(const LaneRow& row, f64 selection_end, std::vector<SelfEntry>& entries, i32* deepest = nullptr);
// `self_order` rebuilt and stably sorted by a column (0 name, 1 and 2 self, 3 calls, 4 total).
void sort_self_table(i32 column, bool ascending);
const LaneRow* find_row(const Lane* lane);
bool selection_valid();

void set_filter(const char* text);
bool name_passes_filter(u32 name);

// The picked span as clipboard text: the span, with `tree` its subtree, with `lanes` what the
// other lanes ran during it. Empty without a pick. At most kExportCap bytes, then "truncated".
constexpr u64 kExportCap = 16ull << 20;
std::string format_span_text(bool tree, bool lanes, f64 s0, f64 s1);
void copy_selection(bool tree, bool lanes, f64 s0, f64 s1);

// The dump dialog's request that browse_for shows (from the "profiler" allocator; its result
// frees it at the end of that frame). Null before the capture starts.
runtime::game::bind::DialogRequest* make_dump_request(i32 dialog_kind);

ImVec4 span_colour(u8 kind, u32 depth);
ImVec4 kind_colour(u8 kind);
const char* kind_name(u8 kind);

// The parts of the draw (each inside the current window).
void draw_toolbar(i64 first, i64 last);
void handle_keys(i64 first, i64 last, f64 s0, f64 s1);
void draw_frames(i64 first, i64 last);
void draw_timeline(i64 first, i64 last, f64 s0, f64 s1);
void draw_empty_timeline(const char* message);
void draw_side(i64 first, i64 last, f64 s0, f64 s1);

}  // namespace vorn::profiler::debugvis
