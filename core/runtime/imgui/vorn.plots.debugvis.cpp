#include "core/runtime/imgui/vorn.plots.debugvis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.h"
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
  for (u64 i = 0; i < count; ++i) {
    const f64 v = values[i];
    min = std::min(min, v);
    max = std::max(max, v);
    if (v > 0) min_positive = std::min(min_positive, v);
  }
}

void panel_history(ID32 id, u32 kind, vn::Array<Sample>& out) {
  vn::array::clear(out);
  history(id, out);
  if (kind == kCounter && out.count && out.items[out.count - 1].frame == frame::index()) --out.count;
}

void build_series(ID32 id, u32 kind, i32 history_length, vn::Array<Sample>& scratch, vn::Array<f64>& xs,
                  vn::Array<f64>& ys) {
  panel_history(id, kind, scratch);
  const u64 now = frame::index();
  vn::array::clear(xs);
  vn::array::clear(ys);
  if (kind == kCounter) {
    const u64 n = (u64)std::max(history_length, 2);
    vn::array::resize(xs, n);
    vn::array::resize(ys, n);
    for (u64 i = 0; i < n; ++i) {
      xs.items[i] = -(f64)(n - i);
      ys.items[i] = 0;
    }
    for (const Sample& s : scratch) {
      if (s.frame == now || s.frame > now || now - s.frame > n) continue;
      ys.items[n - (now - s.frame)] = s.value;
    }
    return;
  }
  vn::array::resize(xs, scratch.count);
  vn::array::resize(ys, scratch.count);
  for (u64 i = 0; i < scratch.count; ++i) {
    xs.items[i] = -((f64)now - (f64)scratch.items[i].frame);
    ys.items[i] = scratch.items[i].value;
  }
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

f32 normalize(f64 v, f64 low, f64 high, bool log) {
  f64 t = log ? (std::log(std::max(low, v)) - std::log(low)) / (std::log(high) - std::log(low))
              : (v - low) / (high - low);
  if (!(t >= 0)) t = 0;  // NaN too
  return (f32)std::min(t, 1.0);
}

int format_value(char* out, int capacity, f64 value, ID32 unit) {
  if (capacity <= 0) return 0;
  int n;
  if (unit == kUnitSeconds) {
    n = std::snprintf(out, (size_t)capacity, "%.3f s", value);
  } else if (unit == kUnitMilliseconds) {
    n = std::snprintf(out, (size_t)capacity, "%.3f ms", value * 1000.0);
  } else if (unit == kUnitBytes) {
    const f64 magnitude = std::fabs(value);
    // Past u64 (or NaN) the size text saturates instead of converting out of range.
    const u64 bytes = !(magnitude < 18446744073709551616.0) ? ~0ull : (u64)magnitude;
    char size[64];
    strings::format_size(bytes, size, sizeof size);
    n = std::snprintf(out, (size_t)capacity, "%s%s", value < 0 ? "-" : "", size);
  } else {
    n = std::snprintf(out, (size_t)capacity, plots_whole(value) ? "%.0f" : "%.3f", value);
  }
  return n < 0 ? 0 : std::min(n, capacity - 1);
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
bool plots_writable(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n]") == std::string::npos;
}

}  // namespace

PanelState& state() { return g_plots_panel; }

void toggle_pin(const char* name) {
  auto& pins = g_plots_panel.pins;
  auto at = std::find(pins.begin(), pins.end(), name);
  if (at != pins.end())
    pins.erase(at);
  else
    pins.emplace_back(name);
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
    if (std::find(s.pins.begin(), s.pins.end(), name) == s.pins.end()) s.pins.push_back(name);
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
