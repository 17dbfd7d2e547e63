#pragma once

// The plot series of the plots panel: a plot's history as graph points (counters zero-filled
// over their history length), rolling avg/min/max windows, y ranges fitted to nice steps
// that grow at once and shrink only after two seconds, and value texts by unit; and the
// panel's state (pins, small-graph modes, roll, fit, log, the big graph's series) with its
// "VornPlots" ini entry; the "Plots" panel drawn from them (toolbar, the sortable table of
// every plot with value cells and small graphs, the big graph of chosen series). Main thread
// only. See docs/debugvis.md.

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.pins.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.plot.h"

namespace vorn::plot::debugvis {

// Units a plot's values are shown in; seconds and milliseconds both hold seconds.
constexpr ID32 kUnitBytes = core::id32("bytes");
constexpr ID32 kUnitCount = core::id32("count");
constexpr ID32 kUnitSeconds = core::id32("time_seconds");
constexpr ID32 kUnitMilliseconds = core::id32("time_ms");

// "bytes", "seconds", "ms", or "count" for any other unit.
const char* unit_name(ID32 unit);

enum SeriesMode : u32 { kLast = 0, kAvg = 1, kMin = 2, kMax = 3 };
enum FitMode : u32 { kFitAuto = 0, kFitPeaks = 1, kFitZero = 2 };
const char* series_mode_name(u32 mode);  // "last", "avg", "min", "max"
const char* fit_mode_name(u32 mode);     // "auto", "peaks", "zero"

struct RangeStats {
  f64 min = 1.7976931348623157e308;
  f64 max = -1.7976931348623157e308;
  f64 min_positive = 1.7976931348623157e308;
  void add(const f64* values, u64 count);
};

// The plot's samples; a counter's sample of the current frame (still summing) is left out.
void panel_history(ID32 id, u32 kind, vn::Array<Sample>& out);
// x: frames ago (negative), y: values. A counter gets max(history, 2) points, frames without
// a sample reading 0; a normal plot one point per sample.
void build_series(ID32 id, u32 kind, i32 history, vn::Array<Sample>& scratch, vn::Array<f64>& xs,
                  vn::Array<f64>& ys);
// Mode 0 copies; 1 to 3 take the average, minimum or maximum of the trailing `roll` values
// (fewer at the start).
void roll_series(const vn::Array<f64>& ys, u32 mode, i32 roll, vn::Array<f64>& out);

// Rounds to 1, 2, 2.5, 5 or 10 times a power of ten, up or down; 0 stays 0.
f64 nice_signed(f64 value, bool up);
inline f64 nice_step(f64 value) { return nice_signed(value, true); }

struct Range {
  f64 low, high;
};
// The y range the statistics want: "auto" fits the shown values, "peaks" and "zero" the
// history's; `log` rounds to whole decades.
Range wanted_range(const RangeStats& shown, const RangeStats& history, u32 fit, bool log);

constexpr f64 kShrinkDelay = 2.0;  // seconds a smaller range must be wanted before it is taken

// Moves one bound towards `wanted`: at once when that widens the range, after kShrinkDelay
// of waiting (`waiting_since`, -1 when not waiting) when it narrows it.
void settle_bound(f64& bound, f64 wanted, bool widens, f64& waiting_since, f64 now);

struct FitState {
  bool valid = false;
  f64 low = 0, high = 1;
  f64 low_since = -1.0, high_since = -1.0;
  // Takes the wanted range on the first update, then settles each bound on the runtime clock.
  void update(const RangeStats& shown, const RangeStats& history, u32 fit, bool log);
  void clear() { valid = false; }
};

// `v` in 0..1 over [low, high], on a log scale when `log`.
inline f32 normalize(f64 v, f64 low, f64 high, bool log) {
  f64 t = log ? (std::log(std::max(low, v)) - std::log(low)) / (std::log(high) - std::log(low))
              : (v - low) / (high - low);
  if (!(t >= 0)) t = 0;  // NaN too
  return (f32)std::min(t, 1.0);
}

// A value's text by unit ("%.3f s", "%.3f ms" of v * 1000, sizes for bytes, else "%.0f" for
// whole numbers below 1e15 and "%.3f"); returns its length.
int format_value(char* out, int capacity, f64 value, ID32 unit);
// "%.0f" for whole numbers below 1e15, else "%.6g"; `out` holds 64 bytes.
int format_raw(char* out, f64 value);

// --- the panel's state and its ini entry ----------------------------------------------------

struct GraphSeries {
  ID32 id;
  u32 mode;
};
struct SmallMode {
  std::string name;
  u32 mode;  // never kLast
};
struct PanelState {
  imgui::PinSet pins;
  std::vector<SmallMode> small_modes;
  i32 roll = 30;
  u32 fit = kFitPeaks;
  bool log = false;
  std::vector<GraphSeries> big;
  FitState big_fit;
  std::unordered_map<ID32, FitState> small_fits;
  imgui::TextFilter filter;
  // The centre of each name cell drawn in the last frame, by plot (where a click selects it).
  std::vector<std::pair<ID32, ImVec2>> name_cells;
};
PanelState& state();

// Each marks ImGui's ini settings dirty when it changed something kept there.
void toggle_pin(const char* name);
// Plain: the big graph shows just (id, mode); additive: (id, mode) is added or removed.
void select_series(ID32 id, u32 mode, bool additive);
// kLast drops the plot's entry; other modes replace or add it.
void set_small_mode(const char* name, u32 mode);
u32 small_mode(const char* name);
// After a fit-mode or log change: every graph fits again.
void clear_fits();

// The ini handler "VornPlots", entry "pins": roll, fit, log, one "pin=" and one "small=mode,name"
// line each. Names with a line break or "]" are not written (a warning each); names read back
// past 1024 bytes and malformed lines are ignored.
void settings_clear(ImGuiContext*, ImGuiSettingsHandler*);
void* settings_open(ImGuiContext*, ImGuiSettingsHandler*, const char* name);
void settings_read_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line);
void settings_write(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out);
// The handler filled in, for `vorn::debugvis::add_settings_handler`.
ImGuiSettingsHandler settings_handler();

// --- the panel ------------------------------------------------------------------------------

constexpr const char* kPanelName = "Plots";
constexpr ImU32 kAccent = IM_COL32(224, 51, 140, 255);  // (0.88, 0.2, 0.55)

// Registers the ini handler and the panel once; the next draw may graph "engine.frame.delta".
void init();
// Empties the big graph; pins, small modes, roll, fit, log and the handler stay.
void shutdown();
void draw();

// One table row: a defined plot with its history's last, avg, min and max (0 without samples).
struct PlotRow {
  ID32 id = 0;
  const char* name = "";
  u32 kind = 0;
  ID32 unit = 0;
  i32 history = 0;
  i32 samples = 0;
  f64 last = 0, avg = 0, min = 0, max = 0;
  bool pinned = false;
};
// The rows of every defined plot whose name passes the state's filter, in registry order.
void build_rows(vn::Array<PlotRow>& out);
// Three-way comparison on a column: 2 type, 3 unit name, 4 samples, 5-8 last/avg/min/max,
// names otherwise.
int compare_rows(const PlotRow& a, const PlotRow& b, int column);
// Pinned rows first in either direction, each group stable-sorted on the column.
void sort_rows(vn::Array<PlotRow>& rows, int column, bool descending);

void toolbar();
void graph_buttons(const PlotRow& row, u32 mode);
void graph_cell(const PlotRow& row);
void big_graph();
// The unit the big graph's y ticks are written in: the one unit all its defined series share,
// 0 (plain numbers) for mixed units, counts or no series.
ID32 big_graph_unit();
// The big graph's tick labels: format_value with the unit passed as `user`.
i32 tick_format(f64 value, char* buffer, i32 size, void* user);

}  // namespace vorn::plot::debugvis
