#pragma once

// The memory panels: "Memory" (the record switch shared by both sources, "clear frames", the
// two mute switches and the "memory" dock space), "Core##memory" over the native capture and
// "Script##memory" over the script VM's, each with a trend of its total, a strip of the bytes
// allocated per kept frame with a frame-range selection, and its views; the scratch ring view;
// the rows and rings tree the views draw from; the stack pane of the picked row; and the
// per-frame tick that drives tracking and closes the captures' frames. Main thread only,
// apart from the captures' feeds. See docs/memory.md.

#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/imgui/vorn.imgui.rings.h"

namespace vorn::memory::debugvis {

// A memory source is the landed capture: labels, live tables, frames.
using Source = Capture;
Source& core_source();
Source& script_source();

constexpr ID32 kTrackSetting = core::id32("engine.memory.track");
constexpr ID32 kScriptTrackSetting = core::id32("engine.memory.script.track");
constexpr ID32 kLeakReportSetting = core::id32("engine.memory.leak_report");
constexpr ID32 kTrendSecondsSetting = core::id32("engine.memory.trend.seconds");
constexpr ID32 kTotalPlot = core::id32("engine.memory.alloc.total");
constexpr i32 kHistorySamples = 128;
constexpr i32 kStripSlots = kKeptFrames;
constexpr i32 kRefreshEvery = 12;

struct ViewRow {
  u64 key = 0;
  u64 bytes = 0;
  u32 count = 0;
  u64 live_bytes = 0;
  u32 live_count = 0;
  u32 oldest_frame = 0;
  std::string label;
};

struct SourceView {
  Source* source = nullptr;
  int* sel_begin = nullptr;  // kept-frame indices in either order; -1 none
  int* sel_end = nullptr;
  bool* live_only = nullptr;
  bool* internals = nullptr;
  std::vector<std::string>* path = nullptr;
  bool dragging = false;
  std::vector<ViewRow> rows;
  u64 range_bytes = 0;
  imgui::rings::Tree rings;
  i32 refresh_count = 0;
  i32 last_sel_begin = -2, last_sel_end = -2;
  bool last_live_only = false, last_internals = false;
  ImGuiTextFilter filter;

  SourceView() = default;
  SourceView(Source* source_, int* sel_begin_, int* sel_end_, bool* live_only_, bool* internals_,
             std::vector<std::string>* path_)
      : source(source_), sel_begin(sel_begin_), sel_end(sel_end_), live_only(live_only_), internals(internals_),
        path(path_) {}
  // Built in place: ImGui's text filter copies through a null memcpy when empty.
  SourceView(const SourceView&) = delete;
  SourceView& operator=(const SourceView&) = delete;
};
SourceView& core_view();
SourceView& script_view();

struct Selection {
  u64 key = 0;  // 0: nothing selected
  std::string title;
  std::string text;
  std::vector<std::string> frames;
};
Selection& core_selection();
Selection& script_selection();
// The selection of the panel being drawn.
Selection*& current_selection();

// Module state the panels and the tick share.
struct State {
  bool initialised = false;
  bool recording = false;
  bool recording_known = false;
  bool capture_core = true, capture_script = true;
  bool last_core_tracking = false, last_script_tracking = false;
  bool written = false;  // the settings were written once
  bool written_track = false, written_script = false;
  double last_capture_time = -1;
  // The total histories are the captures' own `history` (core: the scoped allocators' sum;
  // script: its live bytes).
  std::unordered_map<vn::Allocator*, std::vector<u64>> allocator_history;
  int core_sel_begin = -1, core_sel_end = -1, script_sel_begin = -1, script_sel_end = -1;
  bool core_live_only = false, script_live_only = false, script_internals = false;
  bool core_internals = true;
  std::vector<std::string> core_path, script_path;
  u32 tick_handle = 0;
  int open_size_class = -1;  // the one open class of the sizes view
};
State& state();

// The call sites of an allocator whose row is open in the allocators view, copied.
struct TrackList {
  std::vector<vn::AllocationSite> sites;
  u32 frames_open = 0;
};
// Open allocator rows; an entry goes when its row closes, its allocator leaves the list, or at
// shutdown.
std::unordered_map<vn::Allocator*, TrackList>& track_cache();

void init();
void shutdown();
// The per-frame capture ("begin"): tracking switches, the memory frame, history samples, and
// the captures' frames.
void tick(double dt);
void memory_panel();
void record_switch();
void core_panel();
void script_panel();
void clear_selections();

// --- rows and rings -------------------------------------------------------------------------

void collect_sites(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals);
void collect_frames(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals, i32 sel_begin,
                    i32 sel_end);
void collect_live(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals, u32 first_frame,
                  u32 last_frame, bool windowed);
// Kept-frame positions to frame numbers.
void frame_window(Source& source, i32 sel_begin, i32 sel_end, i32& first_frame, i32& last_frame);
void build_rings(const std::vector<ViewRow>& rows, imgui::rings::Tree& tree);
bool is_internal(const std::string& label);
void refresh_view(SourceView& view);

// --- pieces of the panels ---------------------------------------------------------------------

void trend_view(const char* plot_id, const vn::Array<u64>& history, const char* total_label, bool per_allocator);
void frames_view(SourceView& view, const char* plot_id);
void range_view(SourceView& view);
// The range line's text ("" without a selection).
std::string range_text(const SourceView& view);
// Where the last frame strip was drawn, for checks: its plot rectangle and x limits.
struct StripLayout {
  ImVec2 min{0, 0}, max{0, 0};
  f64 x0 = 0, x1 = 0;
};
const StripLayout& last_strip();
void rings_view(SourceView& view);
// The view callback in a child beside the stack pane "##stack".
void view_with_stack(const char* child_id, void (*view)());
void scratch_view();
void stack_view();
bool is_selected(u64 key);
void select(u64 key, const std::string& title, const std::string& text, const std::vector<std::string>& frames);

// --- call-site views ----------------------------------------------------------------------------

// The "allocators" tab: one row per allocator with its total and trend; open rows list the
// allocator's tracked call sites.
void allocators_view();
// One call-site row of the current table (label, bytes, count); `title` titles the selection.
void track_row(const vn::AllocationSite& site, const char* title);
// The disabled text of an open allocator row without records.
std::string track_empty_text(vn::Allocator* allocator);
// An allocator's live bytes as the view shows them: "unknown" for an allocator that does not
// count, a minus for a total below zero.
std::string total_text(u64 total);
// "copy" and "copy with stack" texts of a call-site row.
std::string track_text(const vn::AllocationSite& site, bool with_stack);
// The "sites" tab over a view's rows, grouped by label head and filtered.
void sites_view(SourceView& view);
// A group of sites rows sharing a label head; members index the view's rows in row order.
struct SiteGroup {
  std::string label;
  u64 bytes = 0;
  u32 count = 0;
  u64 live = 0;
  std::vector<u32> members;
};
// The view's rows that pass its filter, grouped by head; largest bytes first.
std::vector<SiteGroup> group_rows(const SourceView& view);
// The "copy all" text: every member row with its stack, each followed by an empty line.
std::string sites_text(const SourceView& view, const std::vector<SiteGroup>& groups, u32 now);
void core_sites_tab();
void script_sites_tab();
// Text before the first 0x1F (the whole label without one).
std::string label_head(const std::string& label);
// The parts after the first 0x1F, split at every further one.
std::vector<std::string> label_frames(const std::string& label);
// Clipboard text of one sites row; `now` is the source's frame count.
std::string row_text(const ViewRow& row, u32 now, bool with_stack);
// The "by size" tab: live blocks by power-of-two class over all allocators.
void sizes_view();
struct ClassSum {
  u64 count = 0;
  u64 bytes = 0;
};
void class_sums(const vn::Array<vn::ScopedEntry>& entries, ClassSum (&sums)[vn::kSizeClassCount]);
struct ClassEntry {
  const char* allocator;
  vn::AllocationSite site;
};
// The large call sites whose average size falls in class `e`, largest first.
std::vector<ClassEntry> class_entries(const vn::Array<vn::ScopedEntry>& entries, u32 e);
// The disabled text of an open class without named sites.
std::string class_empty_text(u32 e);
// "%lluG", "%lluM", "%lluK" or "%lluB" of a power of two.
const char* format_bytes_short(char (&buffer)[24], u64 value);
// Clipboard text capped at 16 MiB, cut at a character and ending with "truncated" when cut.
void set_clipboard_capped(const std::string& text);
constexpr u64 kExportCap = 16ull << 20;

// --- helpers ----------------------------------------------------------------------------------

u64 script_live_bytes();
// Text after the last '/' or '\\' ("" for null).
const char* file_name(const char* path);
// Whether a stack frame is the allocation call site itself.
bool frame_is_site(u64 address, const char* file, i32 line);
// The default allocator as "global (alloc)", then the scoped allocators; largest total first.
void list_allocators(vn::Array<vn::ScopedEntry>& out);
const char* allocator_name(const vn::ScopedEntry& entry);
// "%.2f GB", "%.2f MB", "%.1f KB" or "%llu B" into `buffer`; negative counts print as 0 B.
const char* format_bytes(char (&buffer)[32], i64 bytes);
const char* format_bytes(vn::Array<char>& buffer, i64 bytes);
std::string format_bytes(i64 bytes);
// Text as shown: valid UTF-8 of at most `cap` bytes, cut at a character; null is "[?]".
std::string shown_text(const char* text, u64 cap = 1024);
// The trend's sampling period: the trend-window setting (1 below 2) over 128 samples.
double sample_period();

}  // namespace vorn::memory::debugvis
