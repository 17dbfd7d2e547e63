#include "core/runtime/imgui/vorn.plots.debugvis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::plot::debugvis {

namespace {

constexpr f64 kPlotsLn10 = 2.302585092994046;

f64 plots_log10(f64 v) { return std::log(v) / kPlotsLn10; }

bool plots_whole(f64 v) { return std::fabs(v) < 1e15 && v == std::trunc(v); }

}  // namespace

const char* unit_name(ID32 unit) {
  if (unit == kUnitBytes) return "bytes";
  if (unit == kUnitSeconds) return "seconds";
  if (unit == kUnitMilliseconds) return "ms";
  return "count";
}

const char* series_mode_name(u32 mode) {
  static const char* const names[] = {"last", "avg", "min", "max"};
  return mode < 4 ? names[mode] : "last";
}

const char* fit_mode_name(u32 mode) {
  static const char* const names[] = {"auto", "peaks", "zero"};
  return mode < 3 ? names[mode] : "peaks";
}

void RangeStats::add(const f64* values, u64 count) {
  // Two lanes halve the chains of dependent compares; min and max skip NaNs in any order.
  constexpr f64 kNone = 1.7976931348623157e308;
  f64 lo[2] = {min, min}, hi[2] = {max, max}, positive[2] = {min_positive, min_positive};
  u64 i = 0;
  for (; i + 2 <= count; i += 2)
    for (int k = 0; k < 2; ++k) {
      const f64 v = values[i + (u64)k];
      lo[k] = std::min(lo[k], v);
      hi[k] = std::max(hi[k], v);
      positive[k] = std::min(positive[k], v > 0 ? v : kNone);
    }
  if (i < count) {
    const f64 v = values[i];
    lo[0] = std::min(lo[0], v);
    hi[0] = std::max(hi[0], v);
    positive[0] = std::min(positive[0], v > 0 ? v : kNone);
  }
  min = std::min(lo[0], lo[1]);
  max = std::max(hi[0], hi[1]);
  min_positive = std::min(positive[0], positive[1]);
}

void panel_history(ID32 id, u32 kind, vn::Array<Sample>& out) {
  vn::array::clear(out);
  history(id, out);
  if (kind == kCounter && out.count && out.items[out.count - 1].frame == frame::index()) --out.count;
}

namespace {

// build_series' y values, the samples left in `scratch`.
void series_values(ID32 id, u32 kind, i32 history_length, u64 now, vn::Array<Sample>& scratch,
                   vn::Array<f64>& ys) {
  panel_history(id, kind, scratch);
  if (kind == kCounter) {
    const u64 n = (u64)std::max(history_length, 2);
    vn::array::resize(ys, n);
    std::fill(ys.items, ys.items + n, 0.0);
    for (const Sample& s : scratch) {
      if (s.frame == now || s.frame > now || now - s.frame > n) continue;
      ys.items[n - (now - s.frame)] = s.value;
    }
    return;
  }
  vn::array::resize(ys, scratch.count);
  for (u64 i = 0; i < scratch.count; ++i) ys.items[i] = scratch.items[i].value;
}

}  // namespace

void build_series(ID32 id, u32 kind, i32 history_length, vn::Array<Sample>& scratch, vn::Array<f64>& xs,
                  vn::Array<f64>& ys) {
  const u64 now = frame::index();
  series_values(id, kind, history_length, now, scratch, ys);
  vn::array::resize(xs, ys.count);
  if (kind == kCounter) {
    for (u64 i = 0; i < xs.count; ++i) xs.items[i] = -(f64)(xs.count - i);
    return;
  }
  for (u64 i = 0; i < xs.count; ++i) xs.items[i] = -((f64)now - (f64)scratch.items[i].frame);
}

void roll_series(const vn::Array<f64>& ys, u32 mode, i32 roll, vn::Array<f64>& out) {
  vn::array::resize(out, ys.count);
  if (ys.count) std::copy(ys.begin(), ys.end(), out.items);
  if (mode == kLast || mode > kMax) return;
  const u64 window = (u64)std::max(roll, 2);
  for (u64 i = 0; i < ys.count; ++i) {
    const u64 first = i + 1 >= window ? i + 1 - window : 0;
    f64 acc = ys.items[first];
    for (u64 k = first + 1; k <= i; ++k) {
      const f64 v = ys.items[k];
      acc = mode == kAvg ? acc + v : mode == kMin ? std::min(acc, v) : std::max(acc, v);
    }
    out.items[i] = mode == kAvg ? acc / (f64)(i - first + 1) : acc;
  }
}

f64 nice_signed(f64 value, bool up) {
  if (value == 0 || !std::isfinite(value)) return value;
  if (value < 0) return -nice_signed(-value, !up);
  const f64 p = std::pow(10.0, std::floor(plots_log10(value)));
  const f64 m = value / p;
  if (up) {
    if (m <= 1.000000001) return p;
    if (m <= 2.000000002) return 2 * p;
    if (m <= 2.5000000025) return 2.5 * p;
    if (m <= 5.000000005) return 5 * p;
    return 10 * p;
  }
  if (m >= 9.999999990000001) return 10 * p;
  if (m >= 4.9999999950000005) return 5 * p;
  if (m >= 2.4999999975000002) return 2.5 * p;
  if (m >= 1.999999998) return 2 * p;
  return p;
}

Range wanted_range(const RangeStats& shown, const RangeStats& history, u32 fit, bool log) {
  const RangeStats& s = fit == kFitAuto ? shown : history;
  f64 a = s.min, b = s.max;
  if (a > b) return {0, 1};
  if (log) {
    const f64 top = b > 0 ? b : 1;
    const bool any_positive = s.min_positive < 1.7976931348623157e308;
    f64 smallest = any_positive ? s.min_positive : top * 0.001;
    if (fit == kFitZero) smallest = std::min(smallest, top * 0.001);
    f64 high = std::pow(10.0, std::ceil(plots_log10(top) - 1e-9));
    const f64 low = std::pow(10.0, std::floor(plots_log10(smallest) + 1e-9));
    if (!(low < high)) high = low * 10;
    return {low, high};
  }
  const bool zero = fit == kFitZero;
  if (zero) a = std::min(a, 0.0), b = std::max(b, 0.0);
  const f64 margin = b - a > 0 ? (b - a) * 0.05 : std::fabs(b) > 0 ? std::fabs(b) * 0.1 : 1.0;
  f64 high = zero && b == 0 ? 0 : nice_signed(b + margin, true);
  const f64 low = zero && a == 0 ? 0 : nice_signed(a - margin, false);
  if (!(low < high)) high = low + nice_step(margin);
  return {low, high};
}

void settle_bound(f64& bound, f64 wanted, bool widens, f64& waiting_since, f64 now) {
  if (widens) {
    bound = wanted;
    waiting_since = -1.0;
  } else if (wanted == bound) {
    waiting_since = -1.0;
  } else if (waiting_since < 0) {
    waiting_since = now;
  } else if (now - waiting_since >= kShrinkDelay) {
    bound = wanted;
    waiting_since = -1.0;
  }
}

void FitState::update(const RangeStats& shown, const RangeStats& history, u32 fit, bool log) {
  const Range want = wanted_range(shown, history, fit, log);
  if (!valid) {
    low = want.low, high = want.high;
    valid = true;
    low_since = high_since = -1.0;
    return;
  }
  const f64 t = runtime::now();
  settle_bound(high, want.high, want.high > high, high_since, t);
  settle_bound(low, want.low, want.low < low, low_since, t);
}

int format_value(char* out, int capacity, f64 value, ID32 unit) {
  if (capacity <= 0) return 0;
  // to_chars writes what printf's "%.3f" would, without the format parsing; the widest text
  // (-DBL_MAX with three decimals and a unit) fits the buffer.
  char text[400];
  char* const last = text + sizeof text - 8;
  char* end = text;
  const char* suffix = "";
  if (unit == kUnitBytes) {
    const f64 magnitude = std::fabs(value);
    // Past u64 (or NaN) the size text saturates instead of converting out of range.
    const u64 bytes = !(magnitude < 18446744073709551616.0) ? ~0ull : (u64)magnitude;
    if (value < 0) *end++ = '-';
    strings::format_size(bytes, end, 64);
    end += std::strlen(end);
  } else {
    const bool ms = unit == kUnitMilliseconds;
    const f64 shown = ms ? value * 1000.0 : value;
    if (unit != kUnitSeconds && !ms && plots_whole(value)) {
      // A whole number below 1e15 is exact as an integer; "%.0f" keeps the sign of -0.
      if (std::signbit(value)) *end++ = '-';
      end = std::to_chars(end, last, (u64)std::fabs(value)).ptr;
    } else {
      const std::to_chars_result r = std::to_chars(text, last, shown, std::chars_format::fixed, 3);
      end = r.ec == std::errc() ? r.ptr : text;
    }
    suffix = unit == kUnitSeconds ? " s" : ms ? " ms" : "";
  }
  while (*suffix) *end++ = *suffix++;
  const int n = std::min((int)(end - text), capacity - 1);
  std::memcpy(out, text, (size_t)n);
  out[n] = 0;
  return n;
}

int format_raw(char* out, f64 value) {
  const int n = std::snprintf(out, 64, plots_whole(value) ? "%.0f" : "%.6g", value);
  return n < 0 ? 0 : std::min(n, 63);
}

// --- the panel's state and its ini entry ---------------------------------------------------

namespace {

PanelState g_plots_panel;

constexpr u64 kPlotsNameMax = 1024;  // longest pin or small-mode name read back

void plots_mark_dirty() {
  if (ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

// A name that can be written as one ini line: no line break, no "]", not empty.
bool plots_writable(const std::string& name) { return imgui::storable_pin(name); }

}  // namespace

PanelState& state() { return g_plots_panel; }

void toggle_pin(const char* name) {
  const std::string pin = name ? name : "";
  if (!g_plots_panel.pins.contains(pin) && !imgui::storable_pin(pin)) {
    spdlog::warn("vorn / plot / debugvis / not pinned: the name is empty or holds a line break or \"]\", which the "
                 "saved panel state cannot hold\n");
    return;
  }
  g_plots_panel.pins.toggle(pin);
  plots_mark_dirty();
}

void select_series(ID32 id, u32 mode, bool additive) {
  g_plots_panel.big_fit.clear();
  auto& big = g_plots_panel.big;
  if (!additive) {
    big.assign(1, GraphSeries{id, mode});
    return;
  }
  for (auto it = big.begin(); it != big.end(); ++it)
    if (it->id == id && it->mode == mode) {
      big.erase(it);
      return;
    }
  big.push_back(GraphSeries{id, mode});
}

void set_small_mode(const char* name, u32 mode) {
  auto& modes = g_plots_panel.small_modes;
  for (auto it = modes.begin(); it != modes.end(); ++it) {
    if (it->name != name) continue;
    if (mode == kLast)
      modes.erase(it);
    else if (it->mode != mode)
      it->mode = mode;
    else
      return;
    plots_mark_dirty();
    return;
  }
  if (mode == kLast) return;
  modes.push_back(SmallMode{name, mode});
  plots_mark_dirty();
}

u32 small_mode(const char* name) {
  for (const SmallMode& m : g_plots_panel.small_modes)
    if (m.name == name) return m.mode;
  return kLast;
}

void clear_fits() {
  g_plots_panel.big_fit.clear();
  g_plots_panel.small_fits.clear();
  plots_mark_dirty();
}

void settings_clear(ImGuiContext*, ImGuiSettingsHandler*) {
  g_plots_panel.pins.clear();
  g_plots_panel.small_modes.clear();
  g_plots_panel.roll = 30;
  g_plots_panel.fit = kFitPeaks;
  g_plots_panel.log = false;
}

void* settings_open(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
  return std::strcmp(name, "pins") == 0 ? (void*)&g_plots_panel : nullptr;
}

void settings_read_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
  if (!entry) return;
  const u64 length = std::strlen(line);
  auto starts = [&](const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; };
  auto decimal = [](const char* text, long fallback) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end == text ? fallback : v;
  };
  PanelState& s = *(PanelState*)entry;
  if (starts("pin=")) {
    const std::string name(line + 4, length - 4);
    if (name.empty() || name.size() > kPlotsNameMax || !plots_writable(name)) return;
    s.pins.add(name);
  } else if (starts("fit=")) {
    for (u32 m = kFitAuto; m <= kFitZero; ++m)
      if (std::strcmp(line + 4, fit_mode_name(m)) == 0) s.fit = m;
  } else if (starts("log=")) {
    s.log = decimal(line + 4, 0) != 0;
  } else if (starts("roll=")) {
    const long v = decimal(line + 5, 30);
    s.roll = v < 3 ? 2 : v > 600 ? 600 : (i32)v;
  } else if (starts("small=")) {
    const char* comma = std::strchr(line + 6, ',');
    if (!comma || comma[1] == 0) return;
    const std::string mode(line + 6, (size_t)(comma - (line + 6))), name(comma + 1);
    if (name.size() > kPlotsNameMax || !plots_writable(name)) return;
    for (u32 m = kAvg; m <= kMax; ++m)
      if (mode == series_mode_name(m)) {
        s.small_modes.push_back(SmallMode{name, m});
        return;
      }
  }
}

void settings_write(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
  const PanelState& s = g_plots_panel;
  out->appendf("[%s][pins]\n", handler->TypeName);
  out->appendf("roll=%d\n", s.roll);
  out->appendf("fit=%s\n", fit_mode_name(s.fit));
  out->appendf("log=%d\n", s.log ? 1 : 0);
  for (const std::string& pin : s.pins) {
    if (plots_writable(pin))
      out->appendf("pin=%s\n", pin.c_str());
    else
      spdlog::warn("vorn / plot / debugvis / pin not written: its name holds a line break or \"]\"\n");
  }
  for (const SmallMode& m : s.small_modes) {
    if (plots_writable(m.name))
      out->appendf("small=%s,%s\n", series_mode_name(m.mode), m.name.c_str());
    else
      spdlog::warn("vorn / plot / debugvis / small graph mode not written: its name holds a line break or \"]\"\n");
  }
  out->append("\n");
}

ImGuiSettingsHandler settings_handler() {
  ImGuiSettingsHandler h;
  h.TypeName = "VornPlots";
  h.TypeHash = ImHashStr("VornPlots");
  h.ClearAllFn = settings_clear;
  h.ReadOpenFn = settings_open;
  h.ReadLineFn = settings_read_line;
  h.WriteAllFn = settings_write;
  return h;
}

}  // namespace vorn::plot::debugvis

// --- the panel -------------------------------------------------------------------------------

namespace vorn::plot::debugvis {

namespace {

const ImVec4 kPlotsYellow(0.95f, 0.88f, 0.40f, 1.0f);

bool g_plots_initialised = false;
bool g_plots_first_draw = false;
ImGuiSettingsHandler g_plots_handler;

// Line colours of the big graph's series, in turn.
const ImU32 kPlotsLines[] = {IM_COL32(76, 158, 230, 255), IM_COL32(230, 140, 60, 255), IM_COL32(90, 190, 110, 255),
                             IM_COL32(220, 80, 90, 255),  IM_COL32(160, 120, 210, 255), IM_COL32(200, 190, 90, 255)};

void plots_tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool plots_ctrl() { return ImGui::GetIO().KeyCtrl; }

int plots_cmp(f64 a, f64 b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

void init() {
  if (g_plots_initialised) return;
  g_plots_initialised = true;
  g_plots_first_draw = true;
  g_plots_handler = settings_handler();
  vorn::debugvis::add_settings_handler(&g_plots_handler);
  if (!vorn::debugvis::find_panel(kPanelName)) vorn::debugvis::add_panel(kPanelName, draw, 1, nullptr);
  spdlog::debug("vorn / plot / debugvis / init\n");
}

void shutdown() {
  g_plots_initialised = false;
  g_plots_first_draw = false;
  g_plots_panel.big.clear();
  g_plots_panel.big_fit.clear();
  g_plots_panel.name_cells.clear();
}

void build_rows(vn::Array<PlotRow>& out) {
  vn::array::clear(out);
  PanelState& s = g_plots_panel;
  vn::Array<ID32> ids(vn::scratch_or_default());
  vn::Array<Sample> samples(vn::scratch_or_default());
  list(ids);
  if (out.capacity < ids.count) vn::array::set_capacity(out, ids.count);
  for (ID32 id : ids) {
    PlotRow r;
    r.id = id;
    const char* name = strings::find(id);
    r.name = name ? name : "<unknown>";
    if (s.filter.IsActive() && !s.filter.PassFilter(r.name)) continue;
    if (!info(id, &r.kind, &r.history, &r.unit)) continue;
    panel_history(id, r.kind, samples);
    r.samples = (i32)samples.count;
    if (samples.count) {
      r.last = samples.items[samples.count - 1].value;
      r.min = r.max = samples.items[0].value;
      f64 sum = 0;
      for (const Sample& x : samples) {
        sum += x.value;
        r.min = std::min(r.min, x.value);
        r.max = std::max(r.max, x.value);
      }
      r.avg = sum / (f64)samples.count;
    }
    r.pinned = s.pins.contains(r.name);
    vn::array::push(out, r);
  }
}

int compare_rows(const PlotRow& a, const PlotRow& b, int column) {
  switch (column) {
    case 2: return plots_cmp(a.kind, b.kind);
    case 3: return std::strcmp(unit_name(a.unit), unit_name(b.unit));
    case 4: return plots_cmp(a.samples, b.samples);
    case 5: return plots_cmp(a.last, b.last);
    case 6: return plots_cmp(a.avg, b.avg);
    case 7: return plots_cmp(a.min, b.min);
    case 8: return plots_cmp(a.max, b.max);
    default: return std::strcmp(a.name, b.name);
  }
}

void sort_rows(vn::Array<PlotRow>& rows, int column, bool descending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const PlotRow& a, const PlotRow& b) {
    if (a.pinned != b.pinned) return a.pinned;
    const int c = compare_rows(a, b, column);
    return descending ? c > 0 : c < 0;
  });
}

void toolbar() {
  PanelState& s = g_plots_panel;
  ImGui::SetNextItemWidth(260);
  if (ImGui::InputTextWithHint("##filter", "filter (a,b -c)", s.filter.InputBuf, IM_ARRAYSIZE(s.filter.InputBuf)))
    s.filter.Build();
  plots_tooltip("comma separates terms, - excludes");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  if (ImGui::DragInt("##roll", &s.roll, 0.25f, 2, 600, "roll %d samples")) plots_mark_dirty();
  if (s.roll < 2) s.roll = 2;
  plots_tooltip("how many trailing samples the avg, min and max graphs roll over");
  static const char* const fit_tips[] = {"fit the y range to what the graph is showing",
                                         "fit the y range to the lowest and highest value in the history",
                                         "the y range starts at zero and goes to the highest value in the history"};
  for (u32 m = kFitAuto; m <= kFitZero; ++m) {
    ImGui::SameLine();
    if (ImGui::RadioButton(fit_mode_name(m), s.fit == m)) {
      s.fit = m;
      clear_fits();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s. bounds round to nice steps and only shrink after the data stays smaller for a couple of "
                        "seconds",
                        fit_tips[m]);
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("log", &s.log)) clear_fits();
  plots_tooltip("log10 y scale, bounds round to whole decades");
}

namespace {

// What every row of a frame shares, looked up once: colours, the font size, ctrl, icon texts.
struct RowStyle {
  ImU32 text, dim;
  ImVec4 disabled;
  f32 font;
  bool ctrl;
  const char* pin;
  const char* pinned;
};

RowStyle row_style() {
  RowStyle r;
  r.text = ImGui::GetColorU32(ImGuiCol_Text);
  r.dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  r.disabled = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  r.font = ImGui::GetFontSize();
  r.ctrl = plots_ctrl();
  r.pin = imgui::icon_text("$code.pin");
  r.pinned = imgui::icon_text("$code.pinned");
  return r;
}

// A row's graph choices, looked up once for its cells (and again after a click of one of them
// changed them): its small-graph mode, and which modes (bit m for mode m) and whether any
// series of it are on the big graph.
struct RowModes {
  u32 small = kLast;
  u32 big = 0;
  bool graphed = false;
};

RowModes row_modes(const PlotRow& row) {
  RowModes m;
  m.small = small_mode(row.name);
  for (const GraphSeries& g : g_plots_panel.big)
    if (g.id == row.id) {
      m.graphed = true;
      if (g.mode < 32) m.big |= 1u << g.mode;
    }
  return m;
}

// The arrays of the small graphs, reused from row to row; `steps` holds the points' x offsets
// for a graph `steps_width` wide, which every row of one column shares.
struct GraphArrays {
  vn::Array<Sample> samples;
  vn::Array<f64> ys, rolled;
  vn::Array<ImVec2> points;
  vn::Array<f32> steps;
  f32 steps_width = -1;
  GraphArrays()
      : samples(vn::scratch_or_default()),
        ys(vn::scratch_or_default()),
        rolled(vn::scratch_or_default()),
        points(vn::scratch_or_default()),
        steps(vn::scratch_or_default()) {}
};

void draw_graph_buttons(const PlotRow& row, u32 mode, const RowStyle& rs, RowModes& rm) {
  const f32 s = rs.font, w = 0.6f * s, h = 0.5f * s;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at = window->DC.CursorPos;
  const f32 x = at.x, y = at.y;
  // One item holds both buttons: its upper half graphs the plot big, the lower half small. A
  // press counts where it went down and came up in the same half, as two buttons would.
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiID id = window->GetID((int)mode);
  const ImRect bb(at, ImVec2(x + w, y + 2 * h));
  bool pressed = false;
  if (!window->SkipItems) {
    ImGui::ItemSize(bb.GetSize());
    bool over, held;
    if (ImGui::ItemAdd(bb, id)) pressed = ImGui::ButtonBehavior(bb, id, &over, &held);
  }
  const bool hovered = ImGui::IsItemHovered(), upper = io.MousePos.y < y + h;
  if (pressed && upper == (io.MouseClickedPos[0].y < y + h)) {
    if (upper)
      select_series(row.id, mode, rs.ctrl);
    else
      set_small_mode(row.name, mode);
    rm = row_modes(row);
  }
  if (hovered) ImGui::SetTooltip("%s", upper ? "display on big graph (ctrl click to add)" : "display on the small graph");
  ImDrawList* dl = window->DrawList;
  const bool big = mode < 32 && ((rm.big >> mode) & 1u) != 0;
  dl->AddTriangleFilled(ImVec2(x + w / 2, y + 1), ImVec2(x + w - 1, y + h - 1), ImVec2(x + 1, y + h - 1),
                        big ? kAccent : hovered && upper ? rs.text : rs.dim);
  dl->AddTriangleFilled(ImVec2(x + 1, y + h + 1), ImVec2(x + w - 1, ((y + h + 1) + (y + s - 1)) / 2),
                        ImVec2(x + 1, y + s - 1), rm.small == mode ? kAccent : hovered && !upper ? rs.text : rs.dim);
}

void draw_value_cell(const PlotRow& row, u32 mode, const RowStyle& rs, RowModes& rm) {
  const f32 x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
  const f32 button = 0.6f * rs.font;
  if (row.samples > 0) {
    const f64 v = mode == kAvg ? row.avg : mode == kMin ? row.min : mode == kMax ? row.max : row.last;
    char text[64];
    const int n = format_value(text, sizeof text, v, row.unit);
    ImGui::TextUnformatted(text, text + n);
    if (row.unit != kUnitCount && ImGui::IsItemHovered()) {
      char raw[64];
      format_raw(raw, v);
      ImGui::SetTooltip("%s", raw);
    }
  } else {
    ImGui::TextDisabled("-");
  }
  ImGui::SameLine(0, 2);
  if (button < avail && x + avail - button > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x + avail - button);
  draw_graph_buttons(row, mode, rs, rm);
}

void draw_graph_cell(const PlotRow& row, u32 mode, f32 font, GraphArrays& a) {
  PanelState& st = g_plots_panel;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const f32 W = ImGui::GetContentRegionAvail().x, s = font;
  ImGui::Dummy(ImVec2(std::max(W, 1.0f), s));
  series_values(row.id, row.kind, row.history, frame::index(), a.samples, a.ys);
  const vn::Array<f64>& ys = a.ys;
  if (ys.count < 2 || W < 4) return;
  // The plain mode shows the history itself: no rolled copy, one pass for both ranges.
  const bool rolls = mode >= kAvg && mode <= kMax;
  if (rolls) roll_series(ys, mode, st.roll, a.rolled);
  const vn::Array<f64>& line = rolls ? a.rolled : ys;
  RangeStats shown, history;
  history.add(ys.items, ys.count);
  if (rolls)
    shown.add(a.rolled.items, a.rolled.count);
  else
    shown = history;
  FitState& fit = st.small_fits[row.id];
  fit.update(shown, history, st.fit, st.log);
  const f64 low = fit.low, high = fit.high > low ? fit.high : low + 1;
  // The segments between consecutive points, as one open polyline.
  const u64 n = line.count;
  if (a.steps.count != n || a.steps_width != W) {
    vn::array::resize(a.steps, n);
    for (u64 i = 0; i < n; ++i) a.steps.items[i] = W * (f32)i / (f32)(n - 1);
    a.steps_width = W;
  }
  vn::array::resize(a.points, n);
  ImVec2* points = a.points.items;
  const f32* steps = a.steps.items;
  const f32 base = at.y + s - 1, span = s - 2;
  if (st.log) {
    for (u64 i = 0; i < n; ++i) points[i] = ImVec2(at.x + steps[i], base - span * normalize(line.items[i], low, high, true));
  } else {
    for (u64 i = 0; i < n; ++i) points[i] = ImVec2(at.x + steps[i], base - span * normalize(line.items[i], low, high, false));
  }
  ImGui::GetWindowDrawList()->AddPolyline(points, (int)n, kAccent, ImDrawFlags_None, 1.0f);
}

}  // namespace

void graph_buttons(const PlotRow& row, u32 mode) {
  RowModes modes = row_modes(row);
  draw_graph_buttons(row, mode, row_style(), modes);
}

void graph_cell(const PlotRow& row) {
  GraphArrays arrays;
  draw_graph_cell(row, small_mode(row.name), ImGui::GetFontSize(), arrays);
}

i32 tick_format(f64 value, char* buffer, i32 size, void* user) {
  return format_value(buffer, size, value, (ID32)(uintptr_t)user);
}

ID32 big_graph_unit() {
  ID32 unit = 0;
  bool first = true;
  for (const GraphSeries& g : g_plots_panel.big) {
    u32 kind;
    i32 history;
    ID32 u;
    if (!info(g.id, &kind, &history, &u)) continue;
    if (first) unit = u, first = false;
    else if (u != unit) return 0;
  }
  return unit == kUnitCount ? 0 : unit;
}

void big_graph() {
  PanelState& st = g_plots_panel;
  struct Line {
    char label[256];
    vn::Array<f64> xs, ys;
  };
  std::vector<Line> lines;
  lines.reserve(st.big.size());
  vn::Array<Sample> scratch(vn::scratch_or_default());
  vn::Array<f64> ys(vn::scratch_or_default());
  RangeStats shown, history;
  for (const GraphSeries& g : st.big) {
    u32 kind;
    i32 length;
    ID32 unit;
    if (!info(g.id, &kind, &length, &unit)) continue;
    lines.push_back(Line{{}, vn::Array<f64>(vn::default_allocator()), vn::Array<f64>(vn::default_allocator())});
    Line& l = lines.back();
    build_series(g.id, kind, length, scratch, l.xs, ys);
    roll_series(ys, g.mode, st.roll, l.ys);
    shown.add(l.ys.items, l.ys.count);
    history.add(ys.items, ys.count);
    const char* name = strings::find(g.id);
    if (!name) name = "<unknown>";
    if (g.mode >= kAvg && g.mode <= kMax)
      std::snprintf(l.label, sizeof l.label, "%s (%s)", name, series_mode_name(g.mode));
    else
      std::snprintf(l.label, sizeof l.label, "%s", name);
  }
  st.big_fit.update(shown, history, st.fit, st.log);
  ImGui::BeginChild("##plots.detail", ImVec2(0, 220), false);
  if (imgui::plot::begin("##plots.selected", ImVec2(-1, -1), imgui::plot::kPlotNoTitle | imgui::plot::kPlotNoMenus)) {
    imgui::plot::setup_axis(imgui::plot::kX, "frames ago", imgui::plot::kAxisAutoFit);
    imgui::plot::setup_axis(imgui::plot::kY, nullptr);
    imgui::plot::setup_axis_scale(imgui::plot::kY, st.log ? imgui::plot::kLog10 : imgui::plot::kLinear);
    imgui::plot::setup_axis_limits(imgui::plot::kY, st.big_fit.low, st.big_fit.high, imgui::plot::kAlways);
    if (const ID32 unit = lines.empty() ? 0 : big_graph_unit())
      imgui::plot::setup_axis_format(imgui::plot::kY, tick_format, (void*)(uintptr_t)unit);
    for (u64 i = 0; i < lines.size(); ++i) {
      imgui::plot::LineStyle style;
      style.color = kPlotsLines[i % IM_ARRAYSIZE(kPlotsLines)];
      imgui::plot::plot_line(lines[i].label, lines[i].xs.items, lines[i].ys.items, (i64)lines[i].ys.count, style);
    }
    imgui::plot::end();
  }
  ImGui::EndChild();
}

namespace {

void plots_pin_cell(const PlotRow& row, const RowStyle& rs) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, row.pinned ? kPlotsYellow : rs.disabled);
  const bool pressed = ImGui::SmallButton(row.pinned ? rs.pinned : rs.pin);
  ImGui::PopStyleColor(2);
  plots_tooltip(row.pinned ? "unpin" : "pin to the top");
  if (pressed) toggle_pin(row.name);
}

// The name is drawn beside an unlabelled selectable: as its label, ImGui would hide whatever
// follows a "##" in it.
void plots_name_cell(const PlotRow& row, const RowStyle& rs, RowModes& rm) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  if (ImGui::Selectable("##name", rm.graphed)) {
    select_series(row.id, kLast, rs.ctrl);
    rm = row_modes(row);
  }
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  if (ImGui::IsItemVisible()) {
    const char* end = row.name + std::strlen(row.name);
    const ImVec2 size = ImGui::CalcTextSize(row.name, end);
    const ImRect clip(lo, hi);
    ImGui::RenderTextClippedEx(window->DrawList, at, ImVec2(at.x + size.x, at.y + size.y), row.name, end, &size,
                               ImVec2(0, 0), &clip);
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, row.name, end);
  }
  g_plots_panel.name_cells.push_back({row.id, ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2)});
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\nclick to graph it above, ctrl+click to add it", row.name);
  if (ImGui::BeginPopupContextItem("##row")) {
    if (ImGui::MenuItem(row.pinned ? "unpin" : "pin")) toggle_pin(row.name);
    if (ImGui::MenuItem("reset history")) clear(row.id);
    if (ImGui::MenuItem("copy name")) ImGui::SetClipboardText(row.name);
    ImGui::EndPopup();
  }
}

// "samples / history" without format parsing.
void plots_samples_cell(const PlotRow& row) {
  char text[32];
  char* end = std::to_chars(text, text + 12, row.samples).ptr;
  *end++ = ' ', *end++ = '/', *end++ = ' ';
  end = std::to_chars(end, text + sizeof text, row.history).ptr;
  ImGui::TextUnformatted(text, end);
}

void plots_table(vn::Array<PlotRow>& rows) {
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##plots.list", 10, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  const int fixed = ImGuiTableColumnFlags_WidthFixed, down = fixed | ImGuiTableColumnFlags_PreferSortDescending;
  ImGui::TableSetupColumn(imgui::icon_text("$code.pinned"),
                          ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoReorder |
                              ImGuiTableColumnFlags_NoHide | ImGuiTableColumnFlags_NoSort,
                          0, 0);
  ImGui::TableSetupColumn("name", fixed | ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_NoHide, 240, 1);
  ImGui::TableSetupColumn("type", fixed, 0, 2);
  ImGui::TableSetupColumn("kind", fixed, 0, 3);
  ImGui::TableSetupColumn("samples", down, 0, 4);
  ImGui::TableSetupColumn("last", down, 100, 5);
  ImGui::TableSetupColumn("avg", down, 100, 6);
  ImGui::TableSetupColumn("min", down, 100, 7);
  ImGui::TableSetupColumn("max", down, 100, 8);
  ImGui::TableSetupColumn("graph", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoSort, 0, 9);
  ImGui::TableHeadersRow();
  int column = 1;
  bool descending = false;
  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsCount > 0) {
    column = (int)specs->Specs[0].ColumnUserID;
    descending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
  }
  sort_rows(rows, column, descending);
  const RowStyle rs = row_style();
  GraphArrays arrays;
  ImGuiListClipper clipper;
  clipper.Begin((int)rows.count);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PlotRow& row = rows.items[i];
      RowModes rm = row_modes(row);
      ImGui::PushID((int)row.id);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      plots_pin_cell(row, rs);
      ImGui::TableSetColumnIndex(1);
      plots_name_cell(row, rs, rm);
      if (ImGui::TableSetColumnIndex(2)) ImGui::TextUnformatted(row.kind == kCounter ? "counter" : "normal");
      if (ImGui::TableSetColumnIndex(3)) ImGui::TextUnformatted(unit_name(row.unit));
      if (ImGui::TableSetColumnIndex(4)) plots_samples_cell(row);
      for (u32 m = kLast; m <= kMax; ++m)
        if (ImGui::TableSetColumnIndex(5 + (int)m)) draw_value_cell(row, m, rs, rm);
      if (ImGui::TableSetColumnIndex(9)) draw_graph_cell(row, rm.small, rs.font, arrays);
      ImGui::PopID();
    }
  ImGui::EndTable();
}

}  // namespace

void draw() {
  PanelState& st = g_plots_panel;
  st.name_cells.clear();
  if (g_plots_first_draw) {
    g_plots_first_draw = false;
    const ID32 delta = core::id32("engine.frame.delta");
    if (st.big.empty() && info(delta, nullptr, nullptr, nullptr)) st.big.push_back(GraphSeries{delta, kLast});
  }
  toolbar();
  vn::Array<PlotRow> rows(vn::scratch_or_default());
  build_rows(rows);
  ImGui::SameLine();
  ImGui::TextDisabled("%d plots  %d pinned", (int)rows.count, (int)st.pins.size());
  if (!st.big.empty()) {
    ImGui::SameLine();
    if (ImGui::SmallButton("clear graph")) {
      st.big.clear();
      st.big_fit.clear();
    }
  }
  if (!st.big.empty()) big_graph();
  plots_table(rows);
}

}  // namespace vorn::plot::debugvis
