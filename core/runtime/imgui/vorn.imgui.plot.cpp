// The plot layer: per-plot state by ImGui id, axis setup and mapping, ticks, items, input and
// the demo window.

#include "core/runtime/imgui/vorn.imgui.plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <spdlog/spdlog.h>

namespace vorn::imgui::plot {

namespace {

constexpr f64 kInf = INFINITY;
constexpr f64 kLogFloor = 1e-300;  // log axes never map 0 or less
constexpr f32 kPad = 4.0f;

// What a plot keeps from frame to frame.
struct PlotState {
  f64 min[2] = {0, 0}, max[2] = {1, 1};
  bool initialized[2] = {false, false};
  bool fit = false;
  bool panning = false;
  bool boxing = false;
  ImVec2 box_start{0, 0};
  f32 y_labels_width = 0;  // the last frame's, for the layout
};

struct AxisSetup {
  const char* label = nullptr;
  u32 flags = 0;
  Scale scale = kLinear;
  f64 limit_min = -kInf, limit_max = kInf;
  f64 zoom_min = 0, zoom_max = kInf;
  bool always = false;
  f64 always_min = 0, always_max = 1;
  const char* format = nullptr;
  Formatter formatter = nullptr;
  void* user = nullptr;
  // This frame's data extents (finite points, and above 0 on a log axis).
  bool have_data = false;
  f64 data_min = kInf, data_max = -kInf;
};

// The plot between begin and end.
struct Current {
  bool open = false;
  bool ready = false;  // setup finished: limits final, layout and mapping known
  ImGuiID id = 0;
  PlotState* state = nullptr;
  u32 flags = 0;
  const char* title = nullptr;
  ImRect frame, area;
  AxisSetup axis[2];
  bool hovered = false;
  ImDrawList* list = nullptr;
};

Current g_plot;
ImVector<ImVec2> g_points;  // a line's screen points, reused

std::unordered_map<ImGuiContext*, std::unordered_map<ImGuiID, PlotState>>& state_table() {
  static auto* const table = new std::unordered_map<ImGuiContext*, std::unordered_map<ImGuiID, PlotState>>();
  return *table;
}

bool is_log(Axis a) { return g_plot.axis[a].scale == kLog10; }

f64 forward(Axis a, f64 v) { return is_log(a) ? std::log10(std::max(v, kLogFloor)) : v; }
f64 backward(Axis a, f64 t) { return is_log(a) ? std::pow(10.0, t) : t; }

// Keeps a range finite, positive on a log axis and of some width.
void widen(Axis a, f64& min, f64& max) {
  if (!std::isfinite(min) || !std::isfinite(max)) {
    min = is_log(a) ? 0.1 : 0.0;
    max = 1.0;
  }
  if (min > max) std::swap(min, max);
  if (is_log(a)) {
    if (max <= 0) max = 1.0;
    if (min <= 0) min = max * 1e-3;
    if (!(max > min)) {
      min /= std::sqrt(10.0);
      max *= std::sqrt(10.0);
    }
  } else if (!(max > min)) {
    min -= 0.5;
    max += 0.5;
  }
}

void constrain(Axis a) {
  const AxisSetup& s = g_plot.axis[a];
  f64& min = g_plot.state->min[a];
  f64& max = g_plot.state->max[a];
  widen(a, min, max);
  f64 tmin = forward(a, min), tmax = forward(a, max);
  const f64 width = tmax - tmin, centre = (tmin + tmax) / 2;
  if (width < s.zoom_min) {
    tmin = centre - s.zoom_min / 2;
    tmax = centre + s.zoom_min / 2;
  } else if (width > s.zoom_max) {
    tmin = centre - s.zoom_max / 2;
    tmax = centre + s.zoom_max / 2;
  }
  min = backward(a, tmin);
  max = backward(a, tmax);
  if (min < s.limit_min) min = s.limit_min;
  if (max > s.limit_max) max = s.limit_max;
  widen(a, min, max);
}

f32 to_px(Axis a, f64 v) {
  const f64 t0 = forward(a, g_plot.state->min[a]), t1 = forward(a, g_plot.state->max[a]);
  f64 u = (forward(a, v) - t0) / (t1 - t0);
  if (g_plot.axis[a].flags & kAxisInvert) u = 1.0 - u;
  return a == kX ? (f32)(g_plot.area.Min.x + u * g_plot.area.GetWidth())
                 : (f32)(g_plot.area.Max.y - u * g_plot.area.GetHeight());
}

f64 from_px(Axis a, f32 px) {
  const f64 t0 = forward(a, g_plot.state->min[a]), t1 = forward(a, g_plot.state->max[a]);
  const f32 extent = a == kX ? g_plot.area.GetWidth() : g_plot.area.GetHeight();
  f64 u = extent > 0 ? (a == kX ? (px - g_plot.area.Min.x) : (g_plot.area.Max.y - px)) / extent : 0.0;
  if (g_plot.axis[a].flags & kAxisInvert) u = 1.0 - u;
  return backward(a, t0 + u * (t1 - t0));
}

bool locked(Axis a, u32 lock) { return (g_plot.axis[a].flags & lock) != 0; }

void zoom(Axis a, f64 about, f64 factor) {
  PlotState& st = *g_plot.state;
  const f64 m = forward(a, about), t0 = forward(a, st.min[a]), t1 = forward(a, st.max[a]);
  if (!locked(a, kAxisLockMin)) st.min[a] = backward(a, m - (m - t0) * factor);
  if (!locked(a, kAxisLockMax)) st.max[a] = backward(a, m + (t1 - m) * factor);
}

void pan(Axis a, f32 pixels) {
  PlotState& st = *g_plot.state;
  if (locked(a, kAxisLockMin) || locked(a, kAxisLockMax) || pixels == 0) return;
  const f32 extent = a == kX ? g_plot.area.GetWidth() : g_plot.area.GetHeight();
  if (extent <= 0) return;
  const f64 t0 = forward(a, st.min[a]), t1 = forward(a, st.max[a]);
  f64 d = (f64)pixels / extent * (t1 - t0);
  if (a == kX) d = -d;
  if (g_plot.axis[a].flags & kAxisInvert) d = -d;
  st.min[a] = backward(a, t0 + d);
  st.max[a] = backward(a, t1 + d);
}

void handle_input() {
  PlotState& st = *g_plot.state;
  bool hovered = false, held = false;
  ImGui::ButtonBehavior(g_plot.area, g_plot.id, &hovered, &held,
                        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                            ImGuiButtonFlags_PressedOnClick);
  g_plot.hovered = hovered;
  if (g_plot.flags & kPlotNoInputs) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    st.fit = true;
    st.panning = false;
  } else if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    st.panning = true;
  }
  if (st.panning) {
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      pan(kX, io.MouseDelta.x);
      pan(kY, io.MouseDelta.y);
    } else {
      st.panning = false;
    }
  }
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    st.boxing = true;
    st.box_start = io.MousePos;
  }
  if (st.boxing && !ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
    st.boxing = false;
    const ImVec2 a = st.box_start, b = io.MousePos;
    if (std::fabs(a.x - b.x) > 2 && std::fabs(a.y - b.y) > 2) {
      const f64 x0 = from_px(kX, a.x), x1 = from_px(kX, b.x), y0 = from_px(kY, a.y), y1 = from_px(kY, b.y);
      if (!locked(kX, kAxisLock)) {
        st.min[kX] = std::min(x0, x1);
        st.max[kX] = std::max(x0, x1);
      }
      if (!locked(kY, kAxisLock)) {
        st.min[kY] = std::min(y0, y1);
        st.max[kY] = std::max(y0, y1);
      }
    }
  }
  if (hovered && io.MouseWheel != 0) {
    const f64 factor = std::pow(0.9, (f64)io.MouseWheel);
    zoom(kX, from_px(kX, io.MousePos.x), factor);
    zoom(kY, from_px(kY, io.MousePos.y), factor);
  }
}

f32 label_width(const Ticks& t) {
  f32 w = 0;
  for (i32 i = 0; i < t.count; ++i) w = std::max(w, ImGui::CalcTextSize(t.labels[i]).x);
  return w;
}

// Limits final, layout, input, then the frame, grid, ticks and labels; items draw after it.
void finish_setup() {
  if (g_plot.ready) return;
  g_plot.ready = true;
  PlotState& st = *g_plot.state;
  for (i32 a = 0; a < 2; ++a)
    if (!st.initialized[a]) {
      st.min[a] = is_log((Axis)a) ? 0.1 : 0.0;
      st.max[a] = 1.0;
      st.initialized[a] = true;
    }
  const f32 line = ImGui::GetTextLineHeight();
  const AxisSetup& xs = g_plot.axis[kX];
  const AxisSetup& ys = g_plot.axis[kY];
  const bool title = !(g_plot.flags & kPlotNoTitle) && g_plot.title && *g_plot.title &&
                     ImGui::FindRenderedTextEnd(g_plot.title) != g_plot.title;
  const bool x_label = !(xs.flags & kAxisNoLabel) && xs.label && *xs.label;
  const bool y_label = !(ys.flags & kAxisNoLabel) && ys.label && *ys.label;
  ImRect area = g_plot.frame;
  area.Min.x += kPad;
  area.Max.x -= kPad;
  area.Min.y += kPad + (title || y_label ? line : 0);
  area.Max.y -= kPad + (x_label ? line : 0) + (xs.flags & kAxisNoTickLabels ? 0 : line);
  if (!(ys.flags & kAxisNoTickLabels)) area.Min.x += st.y_labels_width + kPad;
  if (area.Max.x < area.Min.x + 1) area.Max.x = area.Min.x + 1;
  if (area.Max.y < area.Min.y + 1) area.Max.y = area.Min.y + 1;
  g_plot.area = area;

  for (i32 a = 0; a < 2; ++a) constrain((Axis)a);
  handle_input();
  for (i32 a = 0; a < 2; ++a) {
    const AxisSetup& s = g_plot.axis[a];
    if (s.always) {
      st.min[a] = s.always_min;
      st.max[a] = s.always_max;
    }
    constrain((Axis)a);
  }

  ImDrawList* dl = g_plot.list;
  const ImGuiStyle& style = ImGui::GetStyle();
  dl->AddRectFilled(g_plot.frame.Min, g_plot.frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  dl->AddRectFilled(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));
  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  static Ticks ticks;
  compute_ticks(st.min[kX], st.max[kX], area.GetWidth(), xs.scale, xs.format, xs.formatter, xs.user, ticks);
  for (i32 i = 0; i < ticks.count; ++i) {
    const f32 x = to_px(kX, ticks.values[i]);
    dl->AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), grid);
    if (!(xs.flags & kAxisNoTickLabels)) {
      const f32 w = ImGui::CalcTextSize(ticks.labels[i]).x;
      dl->AddText(ImVec2(x - w / 2, area.Max.y + 1), text, ticks.labels[i]);
    }
  }
  compute_ticks(st.min[kY], st.max[kY], area.GetHeight(), ys.scale, ys.format, ys.formatter, ys.user, ticks);
  for (i32 i = 0; i < ticks.count; ++i) {
    const f32 y = to_px(kY, ticks.values[i]);
    dl->AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), grid);
    if (!(ys.flags & kAxisNoTickLabels)) {
      const f32 w = ImGui::CalcTextSize(ticks.labels[i]).x;
      dl->AddText(ImVec2(area.Min.x - kPad - w, y - line / 2), text, ticks.labels[i]);
    }
  }
  st.y_labels_width = ys.flags & kAxisNoTickLabels ? 0 : label_width(ticks);
  if (title) {
    const ImVec2 size = ImGui::CalcTextSize(g_plot.title, nullptr, true);
    dl->AddText(ImVec2((g_plot.frame.Min.x + g_plot.frame.Max.x - size.x) / 2, g_plot.frame.Min.y + kPad), text,
                g_plot.title, ImGui::FindRenderedTextEnd(g_plot.title));
  }
  if (y_label) dl->AddText(ImVec2(g_plot.frame.Min.x + kPad, g_plot.frame.Min.y + kPad), text, ys.label);
  if (x_label) {
    const f32 w = ImGui::CalcTextSize(xs.label).x;
    dl->AddText(ImVec2((area.Min.x + area.Max.x - w) / 2, g_plot.frame.Max.y - kPad - line), text, xs.label);
  }
  dl->AddRect(area.Min, area.Max, grid);
  dl->PushClipRect(area.Min, area.Max, true);
}

bool item_ready() {
  if (!g_plot.open) return false;
  finish_setup();
  return true;
}

i32 point_count(const char* label, i64 count) {
  if (count <= 0) return 0;
  if (count > INT32_MAX) {
    spdlog::warn("vorn / imgui / plot / series `{}` has {} points, drawing the first {}\n", label ? label : "", count,
                 INT32_MAX);
    return INT32_MAX;
  }
  return (i32)count;
}

// A value the fit may take: finite, and above 0 on a log axis.
bool fits(Axis a, f64 v) { return std::isfinite(v) && (!is_log(a) || v > 0); }

void extend(Axis a, f64 v) {
  if (!fits(a, v)) return;
  AxisSetup& s = g_plot.axis[a];
  s.have_data = true;
  s.data_min = std::min(s.data_min, v);
  s.data_max = std::max(s.data_max, v);
}

// Screen position of a point; a value at or below 0 on a log axis sits at that axis's minimum.
ImVec2 point_px(f64 x, f64 y) {
  if (is_log(kX) && x <= 0) x = g_plot.state->min[kX];
  if (is_log(kY) && y <= 0) y = g_plot.state->min[kY];
  return ImVec2(to_px(kX, x), to_px(kY, y));
}

void flush_line(const LineStyle& style) {
  if (g_points.Size >= 2) g_plot.list->AddPolyline(g_points.Data, g_points.Size, style.color, 0, style.weight);
  g_points.resize(0);
}

}  // namespace

bool begin(const char* title_id, ImVec2 size, u32 flags) {
  if (g_plot.open) {
    spdlog::error("vorn / imgui / plot / `{}` begun inside another plot, skipped\n", title_id ? title_id : "");
    return false;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (!window || window->SkipItems || !title_id) return false;
  const ImGuiID id = window->GetID(title_id);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (size.x <= 0) size.x = std::max(avail.x, 32.0f);
  if (size.y <= 0) size.y = std::max(avail.y, 32.0f);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect frame(at, ImVec2(at.x + size.x, at.y + size.y));
  ImGui::ItemSize(frame);
  if (!ImGui::ItemAdd(frame, id)) return false;
  g_plot = Current{};
  g_plot.open = true;
  g_plot.id = id;
  g_plot.state = &state_table()[ImGui::GetCurrentContext()][id];
  g_plot.flags = flags;
  g_plot.title = title_id;
  g_plot.frame = frame;
  g_plot.list = window->DrawList;
  return true;
}

void end() {
  if (!g_plot.open) return;
  finish_setup();
  PlotState& st = *g_plot.state;
  g_plot.list->PopClipRect();
  if (st.boxing) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const ImVec2 a(std::min(st.box_start.x, m.x), std::min(st.box_start.y, m.y));
    const ImVec2 b(std::max(st.box_start.x, m.x), std::max(st.box_start.y, m.y));
    g_plot.list->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
    g_plot.list->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_NavHighlight));
  }
  // Fits take effect in the next frame, over the data this frame drew.
  for (i32 a = 0; a < 2; ++a) {
    const AxisSetup& s = g_plot.axis[a];
    if (!(st.fit || (s.flags & kAxisAutoFit)) || !s.have_data) continue;
    if (!(s.flags & kAxisLockMin)) st.min[a] = s.data_min;
    if (!(s.flags & kAxisLockMax)) st.max[a] = s.data_max;
    widen((Axis)a, st.min[a], st.max[a]);
  }
  st.fit = false;
  g_plot.open = false;
}

void setup_axis(Axis axis, const char* label, u32 flags) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].label = label;
  g_plot.axis[axis].flags = flags;
}

void setup_axis_limits(Axis axis, f64 min, f64 max, Cond cond) {
  if (!g_plot.open || g_plot.ready) return;
  PlotState& st = *g_plot.state;
  if (cond == kAlways) {
    g_plot.axis[axis].always = true;
    g_plot.axis[axis].always_min = min;
    g_plot.axis[axis].always_max = max;
  }
  if (cond == kAlways || !st.initialized[axis]) {
    st.min[axis] = min;
    st.max[axis] = max;
    st.initialized[axis] = true;
  }
}

void setup_axis_limits_constraints(Axis axis, f64 min, f64 max) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].limit_min = std::min(min, max);
  g_plot.axis[axis].limit_max = std::max(min, max);
}

void setup_axis_zoom_constraints(Axis axis, f64 min_width, f64 max_width) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].zoom_min = std::max(0.0, std::min(min_width, max_width));
  g_plot.axis[axis].zoom_max = std::max(min_width, max_width);
}

void setup_axis_scale(Axis axis, Scale scale) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].scale = scale;
}

void setup_axis_format(Axis axis, const char* format) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].format = format;
  g_plot.axis[axis].formatter = nullptr;
}

void setup_axis_format(Axis axis, Formatter formatter, void* user) {
  if (!g_plot.open || g_plot.ready) return;
  g_plot.axis[axis].formatter = formatter;
  g_plot.axis[axis].user = user;
}

void plot_line(const char* label, const f64* xs, const f64* ys, i64 count, const LineStyle& style) {
  if (!item_ready() || !xs || !ys) return;
  const i32 n = point_count(label, count);
  g_points.resize(0);
  for (i32 i = 0; i < n; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
      flush_line(style);
      continue;
    }
    extend(kX, xs[i]);
    extend(kY, ys[i]);
    g_points.push_back(point_px(xs[i], ys[i]));
  }
  flush_line(style);
}

void plot_line(const char* label, const f64* ys, i64 count, f64 dx, f64 x0, const LineStyle& style) {
  if (!item_ready() || !ys) return;
  const i32 n = point_count(label, count);
  g_points.resize(0);
  for (i32 i = 0; i < n; ++i) {
    const f64 x = x0 + (f64)i * dx;
    if (!std::isfinite(x) || !std::isfinite(ys[i])) {
      flush_line(style);
      continue;
    }
    extend(kX, x);
    extend(kY, ys[i]);
    g_points.push_back(point_px(x, ys[i]));
  }
  flush_line(style);
}

void plot_bars(const char* label, const f64* xs, const f64* ys, i64 count, f64 width, const BarStyle& style) {
  if (!item_ready() || !xs || !ys) return;
  const i32 n = point_count(label, count);
  const f64 half = std::isfinite(width) ? std::fabs(width) / 2 : 0.0;
  for (i32 i = 0; i < n; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    extend(kX, xs[i] - half);
    extend(kX, xs[i] + half);
    extend(kY, ys[i]);
    extend(kY, 0.0);
    const ImVec2 a = point_px(xs[i] - half, 0.0), b = point_px(xs[i] + half, ys[i]);
    const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
    g_plot.list->AddRectFilled(lo, hi, style.fills ? style.fills[i] : style.fill);
    if (style.line_weight > 0) g_plot.list->AddRect(lo, hi, style.line, 0.0f, 0, style.line_weight);
  }
}

void plot_shaded(const char* label, const f64* xs, const f64* ys, i64 count, f64 reference, ImU32 color) {
  if (!item_ready() || !xs || !ys || !std::isfinite(reference)) return;
  const i32 n = point_count(label, count);
  bool have = false;
  f64 px = 0, py = 0;
  extend(kY, reference);
  for (i32 i = 0; i < n; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
      have = false;
      continue;
    }
    extend(kX, xs[i]);
    extend(kY, ys[i]);
    if (have) {
      const f64 x0 = px, y0 = py, x1 = xs[i], y1 = ys[i];
      const f64 d0 = y0 - reference, d1 = y1 - reference;
      if (d0 * d1 < 0) {
        // The segment crosses the reference: two triangles meeting there.
        const f64 xc = x0 + (x1 - x0) * d0 / (d0 - d1);
        g_plot.list->AddTriangleFilled(point_px(x0, y0), point_px(xc, reference), point_px(x0, reference), color);
        g_plot.list->AddTriangleFilled(point_px(xc, reference), point_px(x1, y1), point_px(x1, reference), color);
      } else {
        const ImVec2 quad[4] = {point_px(x0, y0), point_px(x1, y1), point_px(x1, reference), point_px(x0, reference)};
        g_plot.list->AddConvexPolyFilled(quad, 4, color);
      }
    }
    have = true;
    px = xs[i];
    py = ys[i];
  }
}

void plot_inf_lines(const char* label, const f64* values, i64 count, bool horizontal, const LineStyle& style) {
  if (!item_ready() || !values) return;
  const i32 n = point_count(label, count);
  const ImRect& r = g_plot.area;
  for (i32 i = 0; i < n; ++i) {
    if (!fits(horizontal ? kY : kX, values[i])) continue;
    extend(horizontal ? kY : kX, values[i]);
    if (horizontal) {
      const f32 y = to_px(kY, values[i]);
      g_plot.list->AddLine(ImVec2(r.Min.x, y), ImVec2(r.Max.x, y), style.color, style.weight);
    } else {
      const f32 x = to_px(kX, values[i]);
      g_plot.list->AddLine(ImVec2(x, r.Min.y), ImVec2(x, r.Max.y), style.color, style.weight);
    }
  }
}

bool is_plot_hovered() { return item_ready() && g_plot.hovered; }

ImVec2 get_plot_mouse_pos_px() { return ImGui::GetIO().MousePos; }

void get_plot_mouse_pos(f64* x, f64* y) { pixels_to_plot(ImGui::GetIO().MousePos, x, y); }

ImVec2 plot_to_pixels(f64 x, f64 y) {
  if (!item_ready()) return ImVec2(0, 0);
  return ImVec2(to_px(kX, x), to_px(kY, y));
}

void pixels_to_plot(ImVec2 pixel, f64* x, f64* y) {
  if (!item_ready()) {
    if (x) *x = 0;
    if (y) *y = 0;
    return;
  }
  if (x) *x = from_px(kX, pixel.x);
  if (y) *y = from_px(kY, pixel.y);
}

void get_plot_rect(ImVec2* min, ImVec2* max) {
  if (!item_ready()) return;
  if (min) *min = g_plot.area.Min;
  if (max) *max = g_plot.area.Max;
}

void get_axis_limits(Axis axis, f64* min, f64* max) {
  if (!item_ready()) return;
  if (min) *min = g_plot.state->min[axis];
  if (max) *max = g_plot.state->max[axis];
}

const char* checked_format(const char* format) {
  if (!format) return "%g";
  i32 conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (!*p || !strchr("fFeEgGaA", *p)) return "%g";
    ++conversions;
  }
  return conversions == 1 ? format : "%g";
}

void compute_ticks(f64 min, f64 max, f32 pixels, Scale scale, const char* format, Formatter formatter, void* user,
                   Ticks& out) {
  out.count = 0;
  if (!std::isfinite(min) || !std::isfinite(max) || !(max > min)) return;
  const char* fmt = checked_format(format);
  const auto add = [&](f64 v) {
    if (out.count >= kMaxTicks) return;
    char* label = out.labels[out.count];
    if (formatter)
      formatter(v, label, kTickLabelBytes, user);
    else
      snprintf(label, kTickLabelBytes, fmt, v);
    label[kTickLabelBytes - 1] = 0;
    out.values[out.count++] = v;
  };
  if (scale == kLog10 && min > 0) {
    const f64 first = std::ceil(std::log10(min)), last = std::floor(std::log10(max));
    if (last - first >= 1) {
      const f64 step = std::max(1.0, std::ceil((last - first + 1) / kMaxTicks));
      for (f64 e = first; e <= last && out.count < kMaxTicks; e += step) add(std::pow(10.0, e));
      return;
    }
  }
  const f64 target = std::clamp((f64)pixels / 60.0, 2.0, 16.0);
  const f64 raw = (max - min) / target;
  const f64 magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const f64 r = raw / magnitude;
  const f64 step = (r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10) * magnitude;
  if (!(step > 0) || !std::isfinite(step)) return;
  const f64 first = std::ceil(min / step) * step;
  for (i32 i = 0; i < kMaxTicks; ++i) {
    const f64 v = first + (f64)i * step;
    if (v > max + step * 1e-9) break;
    add(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
}

void show_demo_window(bool* open) {
  if (!ImGui::Begin("ImPlot Demo", open, 0)) {
    ImGui::End();
    return;
  }
  static f64 xs[200], ys[200], bars_x[24], bars_y[24], marks[2] = {0.25, 0.75};
  static ImU32 colors[24];
  for (int i = 0; i < 200; ++i) {
    xs[i] = i / 199.0;
    ys[i] = 0.5 + 0.4 * std::sin(xs[i] * 12.0 + ImGui::GetTime());
  }
  for (int i = 0; i < 24; ++i) {
    bars_x[i] = i;
    bars_y[i] = 1 + (i * 7) % 10;
    colors[i] = ImGui::ColorConvertFloat4ToU32(ImVec4(i / 24.0f, 1.0f - i / 24.0f, 0.4f, 1.0f));
  }
  ImGui::TextUnformatted("wheel: zoom, left drag: pan, right drag: box zoom, double-click: fit");
  if (begin("lines and shading", ImVec2(-1, 180))) {
    setup_axis(kX, "x");
    setup_axis(kY, "y");
    plot_shaded("##area", xs, ys, 200, 0.0, 0x4020A0FF);
    plot_line("##line", xs, ys, 200, {0xFF40C0FF, 2.0f});
    plot_inf_lines("##marks", marks, 2, false, {0xFF4040FF, 2.0f});
    plot_inf_lines("##level", marks + 1, 1, true, {0xFF40FF40, 2.0f});
    end();
  }
  if (begin("bars, one colour a bar", ImVec2(-1, 160))) {
    setup_axis_limits(kX, -1, 24);
    setup_axis_limits(kY, 0, 11);
    plot_bars("##bars", bars_x, bars_y, 24, 0.8, {0, colors, 0xFFFFFFFF, 1.0f});
    end();
  }
  if (begin("log scale", ImVec2(-1, 160))) {
    static f64 powers[40];
    for (int i = 0; i < 40; ++i) powers[i] = std::pow(1.4, i);
    setup_axis_scale(kY, kLog10);
    setup_axis_format(kY, "%.0e");
    setup_axis_limits(kY, 1, 1e6);
    setup_axis_limits(kX, 0, 40);
    plot_line("##powers", powers, 40, 1.0, 0.0, {0xFFFFC040, 1.5f});
    end();
  }
  ImGui::End();
}

void forget_context(ImGuiContext* context) { state_table().erase(context); }

}  // namespace vorn::imgui::plot
