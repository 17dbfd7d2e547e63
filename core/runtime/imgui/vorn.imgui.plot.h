#pragma once

// The plot layer the debug panels draw with: plots drawn with ImGui into the current window,
// with two axes (linear or log, optionally inverted), limits and their constraints, ticks with
// formats or formatter callbacks, line, bar, shaded and infinite-line items, hover queries,
// and wheel zoom, drag pan, box zoom and double-click fit. Input comes only through ImGui's
// frame; each plot keeps its limits and interaction state in a table keyed by its ImGui id.
// Main thread only. See docs/imgui.md.

#include <imgui.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::imgui::plot {

enum Axis : i32 { kX = 0, kY = 1 };

enum PlotFlags : u32 {
  kPlotNone = 0,
  kPlotNoTitle = 1,
  kPlotNoLegend = 2,  // there is no legend: accepted for the callers' sake
  kPlotNoMenus = 4,   // there are no menus: accepted for the callers' sake
  kPlotNoInputs = 8,  // no zoom, pan, box or fit
};

enum AxisFlags : u32 {
  kAxisNone = 0,
  kAxisNoLabel = 1,
  kAxisNoTickLabels = 2,
  kAxisAutoFit = 4,  // fit to the data every frame
  kAxisLockMin = 8,
  kAxisLockMax = 16,
  kAxisLock = kAxisLockMin | kAxisLockMax,
  kAxisInvert = 32,
};

enum Cond : i32 { kOnce = 0, kAlways = 1 };
enum Scale : i32 { kLinear = 0, kLog10 = 1 };

// Writes the label of `value` into `buffer` (of `size` bytes, terminated); returns its length.
using Formatter = i32 (*)(f64 value, char* buffer, i32 size, void* user);

constexpr i32 kMaxTicks = 64;
constexpr i32 kTickLabelBytes = 32;

struct LineStyle {
  ImU32 color = 0xFFFFFFFF;
  f32 weight = 1.0f;
};

struct BarStyle {
  ImU32 fill = 0xFFFFFFFF;
  const ImU32* fills = nullptr;  // one a bar, instead of `fill`
  ImU32 line = 0xFFFFFFFF;
  f32 line_weight = 0.0f;        // 0: no outline
};

// A plot of `size` (a width or height <= 0 takes what is left of the window's content region)
// in the current window; false when it is clipped away (then skip its items and end()).
bool begin(const char* title_id, ImVec2 size, u32 flags = kPlotNone);
void end();

void setup_axis(Axis axis, const char* label, u32 flags = kAxisNone);
void setup_axis_limits(Axis axis, f64 min, f64 max, Cond cond = kOnce);
// The limits never leave [min, max]; the range never narrows below `min_width` nor widens past
// `max_width`.
void setup_axis_limits_constraints(Axis axis, f64 min, f64 max);
void setup_axis_zoom_constraints(Axis axis, f64 min_width, f64 max_width);
void setup_axis_scale(Axis axis, Scale scale);
// A printf format with one floating conversion and nothing else taking an argument ("%.1f ms");
// any other text falls back to "%g". Given only the tick's own value.
void setup_axis_format(Axis axis, const char* format);
void setup_axis_format(Axis axis, Formatter formatter, void* user);

// Items. Counts are i32 as ImGui takes them; a longer series is cut with one log line. NaN and
// infinite points are skipped, in the fit and in the drawing.
void plot_line(const char* label, const f64* xs, const f64* ys, i64 count, const LineStyle& style = {});
// ys at x = x0 + i * dx.
void plot_line(const char* label, const f64* ys, i64 count, f64 dx, f64 x0, const LineStyle& style = {});
void plot_bars(const char* label, const f64* xs, const f64* ys, i64 count, f64 width, const BarStyle& style = {});
// The area between the line and y = reference.
void plot_shaded(const char* label, const f64* xs, const f64* ys, i64 count, f64 reference, ImU32 color);
// Lines across the whole plot at each value: vertical at x values, or horizontal at y values.
void plot_inf_lines(const char* label, const f64* values, i64 count, bool horizontal, const LineStyle& style = {});

// Between begin and end.
bool is_plot_hovered();
ImVec2 get_plot_mouse_pos_px();
void get_plot_mouse_pos(f64* x, f64* y);
ImVec2 plot_to_pixels(f64 x, f64 y);
void pixels_to_plot(ImVec2 pixel, f64* x, f64* y);
// The plot area in screen pixels and the current limits.
void get_plot_rect(ImVec2* min, ImVec2* max);
void get_axis_limits(Axis axis, f64* min, f64* max);

// The labels of one axis's ticks over [min, max] drawn across `pixels`: at most kMaxTicks, each
// in a fixed buffer. Exposed for checks.
struct Ticks {
  i32 count = 0;
  f64 values[kMaxTicks];
  char labels[kMaxTicks][kTickLabelBytes];
};
void compute_ticks(f64 min, f64 max, f32 pixels, Scale scale, const char* format, Formatter formatter, void* user,
                   Ticks& out);
// The format a caller's text becomes: itself when it takes one floating argument, else "%g".
const char* checked_format(const char* format);

// One plot of each item kind with its interactions ("ImPlot Demo" of the panel host).
void show_demo_window(bool* open);

// Drops the plots' state kept for a context (its instance calls it when destroyed).
void forget_context(ImGuiContext* context);

}  // namespace vorn::imgui::plot
