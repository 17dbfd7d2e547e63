#pragma once

// The "Script" debug panel over the script collector: its "gc" tab holds the state line, the
// dials (the collector's live settings) with the collect buttons, the heap capture views (what
// each root keeps alive beside a rings chart, kinds, classes, the biggest objects), the
// per-frame graphs and the list of recent cycles with the detail of one. The rows it shows are
// rebuilt every frame; it keeps only its selections, switches, filter and the capture, which is
// dropped as soon as the VM it came from is gone. Main thread only. See docs/debugvis.md.

#include <string>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/imgui/vorn.imgui.rings.h"
#include "core/runtime/script/vorn.script.gc.h"

namespace vorn::script::debugvis {

constexpr i32 kRootRest = -2;  // the row "not under a root"
constexpr const char* kRestName = "not under a root";

struct State {
  bool registered = false;
  i32 selected_root = -1;
  f64 last_full_ms = -1.0;
  bool collect_first = true;
  bool include_code = false;
  bool by_objects = false;
  bool fit_gc_ms = false;
  f32 spike_ms = 4.0f;
  bool spikes_only = false;
  u64 selected_cycle = 0;
  gc::HeapCapture capture;
  u64 capture_generation = 0;  // the VM generation the capture was taken under
  imgui::rings::Tree rings;
  std::vector<std::string> rings_path;
  ImGuiTextFilter class_filter;
  f32 roots_width = -1;  // the roots table's width beside the rings (-1: 55% at first)
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};
State& state();

void init();
void shutdown();
void draw();
void gc_tab();

// --- shared helpers ---------------------------------------------------------------------------

ImVec4 phase_color(int phase);
// "%lluB", "%.1fK", "%.2fM", ... into `out` (64 bytes).
const char* bytes_text(u64 bytes, char out[64]);
std::string bytes_string(u64 bytes);
void ms_cell(f64 seconds, bool highlight);
// The indices of the counts above 0, largest first (stable); `sum` of every count.
void kinds_rows(const i64* counts, i32 n, std::vector<i32>& rows, i64& sum);
void kinds_table(const char* id, const char* title, const i64* counts, i32 n, const i64* earlier);

// --- state line and dials ---------------------------------------------------------------------

void state_line();
// The state line's figures.
struct StateFigures {
  u64 heap = 0, next = 0;
  f64 ratio = 0;  // heap / next, not clamped (0 when next is 0)
  u64 alloc_per_frame = 0;
};
StateFigures state_figures();
void dials();
// What the dials write (clamped to their ranges).
void write_heap_growth(i32 percent);
void write_min_heap_mb(f32 mb);
// The mark workers dial's format.
const char* mark_workers_format(int workers);
// The "full collect" button: -1000 when there is no VM or a cycle runs.
void full_collect();

// --- heap capture -----------------------------------------------------------------------------

// Takes a capture into the panel (false, the old one kept, when the collector is not idle).
bool take_capture();
// Empties the capture's views when the VM it came from is gone; true while it is current.
bool capture_current();
void forget_capture();
void heap_section();
void build_rings();
void select_root(i32 row);
void select_from_path();
i64 pair_value(const gc::KindPair& pair);
i64 root_value(const gc::HeapRoot& root);
std::string ring_label(u64 value);
// Root rows (indices, kRootRest for the rest) sorted by a roots-table column.
void root_rows(std::vector<i32>& rows, i32 column, bool descending);
// Class rows passing the filter, sorted by a classes-table column.
void class_rows(std::vector<i32>& rows, i32 column, bool descending);
void retained_tab();
void kinds_tab();
void classes_tab();
void biggest_tab();

// --- graphs -----------------------------------------------------------------------------------

struct GraphSeries {
  u64 first = 0;
  i32 count = 0;
  std::vector<f64> x, gc_ms, heap_mb, next_mb, alloc_kb, marks;
  std::vector<ImU32> colours;
  f64 top_mb = 0, top_kb = 0;
};
void graph_series(GraphSeries& out);
// The frame-time plot's y top with "fit gc ms" off.
f64 frame_ms_top(f64 slice_ms, f64 spike_ms);
// The frame under plot x (frames ago), as an index into the frame ring; false when none.
bool hovered_frame(f64 x, const GraphSeries& series, u64* index);
void graphs();
// Limits of the last drawn plots, for checks.
struct GraphLimits {
  f64 x0 = 0, x1 = 0, ms_top = 0, mb_top = 0, kb_top = 0;
};
const GraphLimits& last_graph_limits();

// --- cycles -----------------------------------------------------------------------------------

const gc::Cycle* find_cycle(u64 number);
f64 cycle_sort_key(const gc::Cycle& cycle, i32 column);
// Write indices of the kept cycles shown (spikes only applied), and how many are spiked.
void cycle_rows(std::vector<u64>& rows, i32& spiked);
void sort_cycles(std::vector<u64>& rows, i32 column, bool descending);
bool spiked(const gc::Cycle& cycle);
void cycles();

}  // namespace vorn::script::debugvis
