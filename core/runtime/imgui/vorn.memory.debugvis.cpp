// The memory panels: module state and the per-frame tick, the rows and rings collectors, the
// "Memory", "Core##memory" and "Script##memory" panels with their trend, frame strip and range
// line, the scratch ring view and the stack pane.

#include "core/runtime/imgui/vorn.memory.debugvis.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::memory::debugvis {

namespace {

constexpr char kLabelSeparator = '\x1f';
const ImVec4 kMemoryHeader(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kMemoryOrange(0.95f, 0.55f, 0.25f, 1.0f);
const ImVec4 kMemoryGreen(0.40f, 0.85f, 0.45f, 1.0f);

bool memory_settings_on() { return settings::initialized(); }
bool memory_setting_bool(ID32 key, bool def) { return memory_settings_on() ? settings::get_bool(key, def) : def; }
bool memory_setting_set(ID32 key) { return memory_settings_on() && settings::get_type(key) != (u32)settings::ValueType::none; }
i32 memory_trend_seconds() {
  const i32 n = memory_settings_on() ? settings::get_int32(kTrendSecondsSetting, 15) : 15;
  return n < 2 ? 1 : n;
}

// What the tick last applied from the settings (edge-triggered: others may switch in between).
struct TickApplied {
  bool known = false;
  bool track = false;
  bool leak_set = false;
  bool leak = false;
};
TickApplied g_tick_applied;
StripLayout g_memory_strip;

void push_history_sample(std::vector<u64>& history, u64 value) {
  history.push_back(value);
  if ((i32)history.size() > kHistorySamples) history.erase(history.begin());
}
// The captures' own histories (main thread only, outside their lock).
void push_history_sample(vn::Array<u64>& history, u64 value) {
  vn::array::push(history, value);
  if ((i32)history.count > kHistorySamples) {
    memmove(history.items, history.items + 1, (history.count - 1) * sizeof(u64));
    history.count -= 1;
  }
}

u64 scoped_total(const vn::Array<vn::ScopedEntry>& entries) {
  u64 sum = 0;
  for (const vn::ScopedEntry& e : entries)
    if (e.total != vn::kSizeUnknown) sum += e.total;
  return sum;
}

void sample_history(State& s) {
  vn::Array<vn::ScopedEntry> scoped(vn::scratch_or_default());
  vn::list_scoped(scoped);
  std::unordered_map<vn::Allocator*, bool> seen;
  if (vn::Allocator* def = vn::default_allocator()) {
    seen[def] = true;
    push_history_sample(s.allocator_history[def], def->total_allocated());
  }
  for (const vn::ScopedEntry& e : scoped) {
    seen[e.allocator] = true;
    push_history_sample(s.allocator_history[e.allocator], e.total == vn::kSizeUnknown ? 0 : e.total);
  }
  for (auto it = s.allocator_history.begin(); it != s.allocator_history.end();)
    it = seen.count(it->first) ? std::next(it) : s.allocator_history.erase(it);
  push_history_sample(core_source().history, scoped_total(scoped));
  push_history_sample(script_source().history, script_live_bytes());
}

// Text segments of a label, up to the next separator.
template <typename Fn>
void each_label_segment(const std::string& label, Fn fn) {
  u64 at = 0;
  while (at < label.size()) {
    const u64 sep = label.find(kLabelSeparator, at);
    fn(label.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
}

void sort_view_rows(std::vector<ViewRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ViewRow& a, const ViewRow& b) { return a.bytes > b.bytes; });
}

const char* stats_label(const LabelStats& s) { return s.text ? s.text : "[?]"; }

// The selection ints of both views back to none.
void clear_view_selections() {
  State& s = state();
  s.core_sel_begin = s.core_sel_end = s.script_sel_begin = s.script_sel_end = -1;
}

void memory_text_disabled(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void memory_rings_tab(bool* live_only, SourceView& view) {
  if (!ImGui::BeginTabItem("rings")) return;
  if (live_only) ImGui::Checkbox("live only", live_only);
  rings_view(view);
  ImGui::EndTabItem();
}

}  // namespace

// --- state ------------------------------------------------------------------------------------

State& state() {
  static auto* const s = new State();
  return *s;
}

Source& core_source() { return native_capture(); }
Source& script_source() { return script_capture(); }

SourceView& core_view() {
  static auto* const v = [] {
    State& s = state();
    return new SourceView(&core_source(), &s.core_sel_begin, &s.core_sel_end, &s.core_live_only,
                          &s.core_internals, &s.core_path);
  }();
  return *v;
}

SourceView& script_view() {
  static auto* const v = [] {
    State& s = state();
    return new SourceView(&script_source(), &s.script_sel_begin, &s.script_sel_end, &s.script_live_only,
                          &s.script_internals, &s.script_path);
  }();
  return *v;
}

Selection& core_selection() {
  static auto* const s = new Selection();
  return *s;
}
Selection& script_selection() {
  static auto* const s = new Selection();
  return *s;
}
Selection*& current_selection() {
  static Selection* current = &core_selection();
  return current;
}

void clear_selections() { clear_view_selections(); }

// --- start, stop, tick ------------------------------------------------------------------------

void init() {
  State& s = state();
  // A restarted panel host has forgotten its panels: register again whenever one is missing.
  if (!vorn::debugvis::find_panel("Memory")) vorn::debugvis::add_panel("Memory", memory_panel, 1, nullptr);
  vorn::debugvis::set_panel_dockspace("Memory", "memory");
  if (!vorn::debugvis::find_panel("Core##memory")) vorn::debugvis::add_panel("Core##memory", core_panel, 1, "memory");
  if (!vorn::debugvis::find_panel("Script##memory"))
    vorn::debugvis::add_panel("Script##memory", script_panel, 1, "memory");
  if (s.initialised) return;
  s.initialised = true;
  strings::add("engine.memory.alloc.total");
  if (plot::initialized()) plot::define(kTotalPlot, plot::kNormal, 120, core::id32("bytes"));
  s.tick_handle = frame::tick_on(frame::kSectionBegin, tick, 0.0f);
  spdlog::debug("vorn / memory / debugvis / init\n");
}

void shutdown() {
  State& s = state();
  if (!s.initialised) return;
  s.initialised = false;
  track_cache().clear();
  // A tick left behind would run twice after the next start.
  if (s.tick_handle) frame::tick_off(s.tick_handle);
  s.tick_handle = 0;
}

double sample_period() { return (double)memory_trend_seconds() * 0.0078125; }

void tick(double) {
  State& s = state();
  if (vn::Allocator* def = vn::default_allocator())
    if (plot::initialized()) plot::record(kTotalPlot, (f64)def->total_allocated());
  if (!s.recording_known) {
    // A user-set tracking switch is the starting state; else what runs already.
    if (memory_setting_set(kTrackSetting))
      s.recording = memory_setting_bool(kTrackSetting, false);
    else
      s.recording = vn::is_tracking() || memory_setting_bool(kScriptTrackSetting, false);
    s.recording_known = true;
  }
  // The settings are written only when a switch changed them.
  const bool want_track = s.recording && s.capture_core;
  const bool want_script = s.recording && s.capture_script;
  if (memory_settings_on() && (!s.written || want_track != s.written_track || want_script != s.written_script)) {
    settings::set_bool(kTrackSetting, want_track, false);
    settings::set_bool(kScriptTrackSetting, want_script, false);
    s.written = true;
    s.written_track = want_track;
    s.written_script = want_script;
  }
  const bool track = memory_settings_on() ? memory_setting_bool(kTrackSetting, false) : want_track;
  if ((!g_tick_applied.known || track != g_tick_applied.track) && track != vn::is_tracking()) vn::set_tracking(track);
  g_tick_applied.track = track;
  // The leak report keeps the engine's own default until the setting is given.
  const bool leak_set = memory_setting_set(kLeakReportSetting);
  const bool leak = memory_setting_bool(kLeakReportSetting, false);
  if (leak_set && (!g_tick_applied.leak_set || leak != g_tick_applied.leak)) vn::set_leak_reports(leak);
  g_tick_applied.leak_set = leak_set;
  g_tick_applied.leak = leak;
  g_tick_applied.known = true;
  vn::memory_tick();

  const double now = runtime::now();
  // A clock set back (a reset) samples at once rather than waiting out the time it lost.
  if (s.last_capture_time < 0 || now < s.last_capture_time || now - s.last_capture_time >= sample_period()) {
    s.last_capture_time = now;
    sample_history(s);
  }

  const bool t = memory_setting_bool(kScriptTrackSetting, false);
  if (t != s.last_script_tracking) {
    if (t) script_source().reset();
    script::set_tracking(t ? 1 : 0);
    s.last_script_tracking = t;
  }
  if (t) script_source().end_frame();
  const bool u = vn::is_tracking();
  if (u != s.last_core_tracking) {
    if (u) core_source().reset();
    s.last_core_tracking = u;
  }
  if (u) core_source().end_frame();
}

// --- helpers ----------------------------------------------------------------------------------

u64 script_live_bytes() { return script_source().live(); }

const char* file_name(const char* path) { return path ? vn::path_last_component(path) : ""; }

bool frame_is_site(u64 address, const char* file, i32 line) {
  if (!file) return false;
  const FrameLabel f = frame_label(address);
  return (i32)f.line == line && f.file && f.file[0] && strcmp(file_name(f.file), file_name(file)) == 0;
}

void list_allocators(vn::Array<vn::ScopedEntry>& out) {
  if (vn::Allocator* def = vn::default_allocator())
    vn::array::push(out, vn::ScopedEntry{"global (alloc)", nullptr, 0, def, def->total_allocated()});
  vn::Array<vn::ScopedEntry> scoped(vn::scratch_or_default());
  vn::list_scoped(scoped);
  vn::array::append(out, scoped);
  std::sort(out.begin(), out.end(),
            [](const vn::ScopedEntry& a, const vn::ScopedEntry& b) { return (i64)a.total > (i64)b.total; });
}

const char* allocator_name(const vn::ScopedEntry& entry) {
  if (entry.allocator && entry.allocator->name)
    if (const char* n = entry.allocator->name()) return n;
  return entry.name ? entry.name : "?";
}

const char* format_bytes(char (&buffer)[32], i64 bytes) {
  // to_chars writes what printf's "%.Nf" would, without the format parsing.
  const u64 m = bytes < 0 ? 0 : (u64)bytes;
  char* const last = buffer + sizeof buffer - 4;  // room for the unit and the terminator
  std::to_chars_result r;
  const char* unit;
  if (bytes >= (i64)(1ll << 30))
    r = std::to_chars(buffer, last, (double)m / (double)(1ll << 30), std::chars_format::fixed, 2), unit = " GB";
  else if (bytes >= (i64)(1 << 20))
    r = std::to_chars(buffer, last, (double)m / (double)(1 << 20), std::chars_format::fixed, 2), unit = " MB";
  else if (bytes >= 1024)
    r = std::to_chars(buffer, last, (double)m / 1024.0, std::chars_format::fixed, 1), unit = " KB";
  else
    r = std::to_chars(buffer, last, m), unit = " B";
  char* end = r.ec == std::errc() ? r.ptr : buffer;
  while (*unit) *end++ = *unit++;
  *end = 0;
  return buffer;
}

const char* format_bytes(vn::Array<char>& buffer, i64 bytes) {
  char text[32];
  format_bytes(text, bytes);
  vn::array::resize(buffer, 32);
  memcpy(buffer.items, text, sizeof text);
  return buffer.items;
}

std::string format_bytes(i64 bytes) {
  char text[32];
  return format_bytes(text, bytes);
}

std::string shown_text(const char* text, u64 cap) {
  if (!text) return "[?]";
  char* copy = imgui::copy_valid_utf8(text, cap);
  std::string out = copy ? copy : "";
  free(copy);
  return out;
}

// --- rows and rings -------------------------------------------------------------------------

bool is_internal(const std::string& label) {
  if (label.empty()) return true;
  if (label.find(kLabelSeparator) == std::string::npos) return true;
  const u64 open = label.find('['), close = label.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open + 2) return true;
  const std::string kind = label.substr(open + 1, close - open - 1);
  if (kind.size() >= 6 && kind.find("Buffer") != std::string::npos) return true;
  static const char* const kKinds[] = {"CallFrame", "Upvalue", "FnDebug", "Fn",     "Fiber",  "Module", "Class",
                                       "Foreign",   "WrenHandle", "Result", "Option", "Range", "Symbol", "Method"};
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

void collect_sites(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals) {
  std::lock_guard<std::mutex> lock(source.mutex);
  rows.clear();
  total = source.live_bytes;
  rows.reserve(vn::hash::size(source.labels));
  for (const auto& e : source.labels) {
    const char* text = stats_label(e.value);
    if (!internals && is_internal(text)) continue;
    rows.push_back(ViewRow{e.key, e.value.bytes, e.value.count, e.value.bytes, e.value.count, 0, text});
  }
  sort_view_rows(rows);
}

void collect_frames(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals, i32 sel_begin,
                    i32 sel_end) {
  std::lock_guard<std::mutex> lock(source.mutex);
  rows.clear();
  total = 0;
  struct Sum {
    u64 key, bytes;
    u32 count;
    const char* label;
  };
  std::vector<Sum> sums;
  std::unordered_map<u64, u64> at;
  const i32 lo = std::min(sel_begin, sel_end), hi = std::max(sel_begin, sel_end);
  const i32 kept = source.kept_frames();
  for (i32 p = lo; p <= hi; ++p) {
    if (p < 0 || p >= kept) continue;
    for (const auto& e : source.kept_frame(p).sites) {
      auto found = at.find(e.key);
      if (found == at.end()) {
        found = at.emplace(e.key, sums.size()).first;
        sums.push_back(Sum{e.key, 0, 0, stats_label(e.value)});
      }
      sums[found->second].bytes += e.value.bytes;
      sums[found->second].count += e.value.count;
    }
  }
  for (const Sum& m : sums) {
    if (!internals && is_internal(m.label)) continue;
    const LabelStats* live = vn::hash::get_ptr(source.labels, m.key);
    rows.push_back(ViewRow{m.key, m.bytes, m.count, live ? live->bytes : 0, live ? live->count : 0, 0, m.label});
    total += m.bytes;
  }
  sort_view_rows(rows);
}

void collect_live(Source& source, std::vector<ViewRow>& rows, u64& total, bool internals, u32 first_frame,
                  u32 last_frame, bool windowed) {
  std::lock_guard<std::mutex> lock(source.mutex);
  rows.clear();
  total = 0;
  struct Sum {
    u64 key, bytes;
    u32 count, oldest;
  };
  std::vector<Sum> sums;
  vn::Hash<u64> at(vn::system_allocator());
  for (const auto& e : source.pointers) {
    const PointerRecord& r = e.value;
    if (windowed && (r.frame < first_frame || r.frame > last_frame)) continue;
    u64 index;
    if (const u64* found = vn::hash::get_ptr(at, r.label)) {
      index = *found;
    } else {
      index = sums.size();
      vn::hash::set(at, r.label, index);
      sums.push_back(Sum{r.label, 0, 0, 0xFFFFFFFFu});
    }
    Sum& m = sums[index];
    m.bytes += r.size;
    m.count += 1;
    if (r.frame < m.oldest) m.oldest = r.frame;
  }
  for (const Sum& m : sums) {
    const LabelStats* live = vn::hash::get_ptr(source.labels, m.key);
    const char* label = live ? stats_label(*live) : "";
    if (!internals && is_internal(label)) continue;
    rows.push_back(ViewRow{m.key, m.bytes, m.count, m.bytes, m.count, m.oldest, label});
    total += m.bytes;
  }
  sort_view_rows(rows);
}

void frame_window(Source& source, i32 sel_begin, i32 sel_end, i32& first_frame, i32& last_frame) {
  std::lock_guard<std::mutex> lock(source.mutex);
  const i32 n = source.kept_frames();
  const i32 base = source.frame_count - n > 0 ? source.frame_count - n : 0;
  const i32 lo = std::min(sel_begin, sel_end), hi = std::max(sel_begin, sel_end);
  first_frame = base + (lo < 0 ? 0 : lo);
  last_frame = hi < n ? base + hi : base + (n > 0 ? n - 1 : 0);
}

void build_rings(const std::vector<ViewRow>& rows, imgui::rings::Tree& tree) {
  tree.clear();
  tree.emplace_back();
  tree[0].name = "all";
  for (const ViewRow& row : rows) {
    tree[0].size += row.bytes;
    i32 node = 0;
    each_label_segment(row.label, [&](const std::string& segment) { node = imgui::rings::add(tree, node, segment, row.bytes); });
  }
}

void refresh_view(SourceView& view) {
  const int a = *view.sel_begin, e = *view.sel_end;
  const bool live_only = *view.live_only, internals = *view.internals;
  if (a == view.last_sel_begin && e == view.last_sel_end && live_only == view.last_live_only &&
      internals == view.last_internals) {
    const i32 before = view.refresh_count++;
    if (before % kRefreshEvery != 0) return;
  } else {
    view.last_sel_begin = a;
    view.last_sel_end = e;
    view.last_live_only = live_only;
    view.last_internals = internals;
    view.refresh_count = 1;
  }
  Source& src = *view.source;
  if (live_only && a >= 0) {
    i32 first = 0, last = 0;
    frame_window(src, a, e, first, last);
    collect_live(src, view.rows, view.range_bytes, internals, (u32)first, (u32)last, true);
  } else if (live_only) {
    collect_live(src, view.rows, view.range_bytes, internals, 0, 0, false);
  } else if (a < 0) {
    collect_sites(src, view.rows, view.range_bytes, internals);
  } else {
    collect_frames(src, view.rows, view.range_bytes, internals, a, e);
  }
  build_rings(view.rows, view.rings);
}

// --- panels -----------------------------------------------------------------------------------

void record_switch() {
  State& s = state();
  const bool on = s.recording;
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, kMemoryGreen);
  const bool clicked = ImGui::SmallButton(on ? "recording###record" : "record###record");
  if (on) ImGui::PopStyleColor();
  if (clicked) {
    s.recording = !s.recording;
    if (s.recording) clear_view_selections();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("one switch for both sources, core and script");
}

void memory_panel() {
  State& s = state();
  record_switch();
  ImGui::SameLine();
  if (ImGui::SmallButton("clear frames")) {
    core_source().clear_frames();
    script_source().clear_frames();
    clear_view_selections();
  }
  ImGui::SameLine();
  bool mute_core = !s.capture_core;
  if (ImGui::Checkbox("mute core", &mute_core)) s.capture_core = !mute_core;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "skip native capture while recording. core capture takes a call stack on every allocation in every "
        "allocator, so muting it makes recording script only much cheaper");
  ImGui::SameLine();
  bool mute_script = !s.capture_script;
  if (ImGui::Checkbox("mute script", &mute_script)) s.capture_script = !mute_script;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("skip wren allocation events while recording");
  imgui::dock_space("memory", ImVec2(0, ImGui::GetFrameHeight() + 2));
}

void core_panel() {
  State& s = state();
  current_selection() = &core_selection();
  vn::Array<vn::ScopedEntry> scoped(vn::scratch_or_default());
  vn::list_scoped(scoped);
  ImGui::TextColored(kMemoryHeader, "core heap");
  ImGui::SameLine();
  ImGui::Text("%s live", format_bytes((i64)scoped_total(scoped)).c_str());
  ImGui::SameLine();
  ImGui::TextDisabled("%s", !s.capture_core ? "muted" : vn::is_tracking() ? "capturing" : "not recording");
  trend_view("##core.trend", core_source().history, "core total", true);
  scratch_view();
  SourceView& view = core_view();
  frames_view(view, "##core.frames");
  refresh_view(view);
  range_view(view);
  if (ImGui::BeginTabBar("##core.views")) {
    if (ImGui::BeginTabItem("allocators")) {
      view_with_stack("##core.allocators", [] { allocators_view(); });
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("sites")) {
      view_with_stack("##core.sites", [] { core_sites_tab(); });
      ImGui::EndTabItem();
    }
    memory_rings_tab(&s.core_live_only, view);
    if (ImGui::BeginTabItem("by size")) {
      view_with_stack("##core.sizes", [] { sizes_view(); });
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
}

void script_panel() {
  State& s = state();
  current_selection() = &script_selection();
  const bool tracking = memory_setting_bool(kScriptTrackSetting, false);
  ImGui::TextColored(kMemoryHeader, "script heap (wren)");
  ImGui::SameLine();
  ImGui::Text("%s live", format_bytes((i64)script_live_bytes()).c_str());
  ImGui::SameLine();
  ImGui::TextDisabled("%s", !s.capture_script ? "muted" : tracking ? "capturing" : "not recording");
  trend_view("##script.trend", script_source().history, "script total", false);
  SourceView& view = script_view();
  frames_view(view, "##script.frames");
  refresh_view(view);
  range_view(view);
  ImGui::Checkbox("live only", &s.script_live_only);
  ImGui::SameLine();
  ImGui::Checkbox("internals", &s.script_internals);
  if (view.rows.empty()) {
    ImGui::TextDisabled("%s", tracking ? "no tracked script allocations yet" : "record to capture the wren heap by type + caller");
    return;
  }
  if (ImGui::BeginTabBar("##script.views")) {
    if (ImGui::BeginTabItem("sites")) {
      view_with_stack("##script.sites", [] { script_sites_tab(); });
      ImGui::EndTabItem();
    }
    memory_rings_tab(nullptr, view);
    ImGui::EndTabBar();
  }
}

namespace {

i32 memory_axis_bytes(f64 value, char* buffer, i32 size, void*) {
  return snprintf(buffer, (size_t)size, "%s", format_bytes(value > 0 ? (i64)value : 0).c_str());
}

// A history as a line, the newest sample at x = 0. Hidden lines are left out: the plot layer has
// no legend to show them from.
void trend_line(const char* label, const u64* history, u64 c, bool hidden, f64 period) {
  if (c == 0 || hidden) return;
  std::vector<f64> xs(c), ys(c);
  for (u64 i = 0; i < c; ++i) {
    xs[i] = -period * (f64)(c - 1 - i);
    ys[i] = (i64)history[i] > 0 ? (f64)history[i] : 0;
  }
  imgui::plot::plot_line(label, xs.data(), ys.data(), (i64)c);
}

}  // namespace

void trend_view(const char* plot_id, const vn::Array<u64>& history, const char* total_label, bool per_allocator) {
  namespace pl = imgui::plot;
  const i32 n = memory_trend_seconds();
  const f64 period = (f64)n * 0.0078125;
  if (!pl::begin(plot_id, ImVec2(-1, 170), pl::kPlotNoTitle | pl::kPlotNoMenus | pl::kPlotNoInputs)) return;
  pl::setup_axis(pl::kX, nullptr, pl::kAxisNoLabel);
  pl::setup_axis(pl::kY, nullptr, pl::kAxisNoLabel | pl::kAxisAutoFit);
  pl::setup_axis_limits(pl::kX, -(f64)n, 0, pl::kAlways);
  pl::setup_axis_format(pl::kX, "%.0fs");
  pl::setup_axis_format(pl::kY, memory_axis_bytes, nullptr);
  trend_line(total_label, history.items, history.count, false, period);
  if (per_allocator) {
    vn::Array<vn::ScopedEntry> entries(vn::scratch_or_default());
    list_allocators(entries);
    const State& s = state();
    for (const vn::ScopedEntry& e : entries) {
      auto found = s.allocator_history.find(e.allocator);
      if (found != s.allocator_history.end()) trend_line(allocator_name(e), found->second.data(), found->second.size(), true, period);
    }
  }
  pl::end();
}

void frames_view(SourceView& view, const char* plot_id) {
  namespace pl = imgui::plot;
  std::vector<f64> bytes;
  i32 frame_count = 0;
  {
    Source& src = *view.source;
    std::lock_guard<std::mutex> lock(src.mutex);
    const i32 kept = src.kept_frames();
    bytes.reserve((u64)kept);
    for (i32 i = 0; i < kept; ++i) bytes.push_back((f64)src.kept_frame(i).bytes);
    frame_count = src.frame_count;
  }
  // A source cleared or reset since the selection was made drops it.
  const i32 kept = (i32)bytes.size();
  if (*view.sel_begin >= kept || *view.sel_end >= kept || (*view.sel_begin < 0) != (*view.sel_end < 0))
    *view.sel_begin = *view.sel_end = -1;
  const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (!pl::begin(plot_id, ImVec2(-1, 90), pl::kPlotNoTitle | pl::kPlotNoLegend | pl::kPlotNoMenus | pl::kPlotNoInputs)) {
    if (!down) view.dragging = false;
    return;
  }
  const i32 b = (i32)bytes.size();
  pl::setup_axis(pl::kX, nullptr, pl::kAxisNoLabel | pl::kAxisNoTickLabels | pl::kAxisLock);
  pl::setup_axis(pl::kY, nullptr, pl::kAxisNoLabel | pl::kAxisNoTickLabels | pl::kAxisAutoFit);
  pl::setup_axis_limits(pl::kX, -0.5, kStripSlots - 0.5, pl::kAlways);
  std::vector<f64> xs((u64)b);
  for (i32 i = 0; i < b; ++i) xs[(u64)i] = (f64)(i - b + kStripSlots);
  pl::BarStyle bars;
  bars.fill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.88f, 0.20f, 0.55f, 1.0f));
  pl::plot_bars("frames", xs.data(), bytes.data(), b, 0.8, bars);
  pl::get_plot_rect(&g_memory_strip.min, &g_memory_strip.max);
  pl::get_axis_limits(pl::kX, &g_memory_strip.x0, &g_memory_strip.x1);
  int& sb = *view.sel_begin;
  int& se = *view.sel_end;
  if (sb >= 0) {
    const i32 lo = std::min(sb, se), hi = std::max(sb, se);
    std::vector<f64> picked((u64)b, 0.0);
    for (i32 i = std::max(lo, 0); i <= hi && i < b; ++i) picked[(u64)i] = bytes[(u64)i];
    pl::BarStyle sel;
    sel.fill = ImGui::ColorConvertFloat4ToU32(kMemoryOrange);
    pl::plot_bars("selected", xs.data(), picked.data(), b, 0.8, sel);
  }
  if (pl::is_plot_hovered() && b > 0) {
    f64 mx = 0, my = 0;
    pl::get_plot_mouse_pos(&mx, &my);
    i32 index = (i32)std::floor(mx + 0.5) - (kStripSlots - b);
    index = std::clamp(index, 0, b - 1);
    ImGui::SetTooltip("frame %u    %s allocated", (unsigned)(frame_count - b + index),
                      format_bytes((i64)bytes[(u64)index]).c_str());
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
      state().recording = false;
      if (sb == index && se == index) {
        sb = se = -1;
      } else {
        sb = se = index;
        view.dragging = true;
      }
    } else if (view.dragging && down && sb >= 0) {
      se = index;
    }
  }
  if (!down) view.dragging = false;
  pl::end();
}

std::string range_text(const SourceView& view) {
  const int sb = *view.sel_begin, se = *view.sel_end;
  if (sb < 0) return "";
  char line[128];
  snprintf(line, sizeof line, "frames %d-%d    %s in range", std::min(sb, se), std::max(sb, se),
           format_bytes((i64)view.range_bytes).c_str());
  return line;
}

void range_view(SourceView& view) {
  if (*view.sel_begin < 0) return;
  ImGui::PushStyleColor(ImGuiCol_Text, kMemoryOrange);
  ImGui::TextUnformatted(range_text(view).c_str());
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (ImGui::SmallButton("all frames")) *view.sel_begin = *view.sel_end = -1;
}

const StripLayout& last_strip() { return g_memory_strip; }

void rings_view(SourceView& view) {
  imgui::rings::draw(view.rings, *view.path, [](u64 size) { return format_bytes((i64)size); },
                     "no allocations to show", kMemoryOrange);
}

void view_with_stack(const char* child_id, void (*view)()) {
  const f32 w = ImGui::GetContentRegionAvail().x;
  if (ImGui::BeginChild(child_id, ImVec2(0.6f * w, 0), false, 0) && view) view();
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##stack", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar)) stack_view();
  ImGui::EndChild();
}

// --- stack pane -------------------------------------------------------------------------------

bool is_selected(u64 key) { return key != 0 && current_selection() && current_selection()->key == key; }

void select(u64 key, const std::string& title, const std::string& text, const std::vector<std::string>& frames) {
  Selection* s = current_selection();
  if (!s) return;
  s->key = key;
  s->title = title;
  s->text = text;
  s->frames = frames;
}

void stack_view() {
  const Selection* s = current_selection();
  if (!s || s->key == 0) {
    ImGui::TextDisabled("select a row to see its call stack");
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, kMemoryHeader);
  ImGui::TextUnformatted(shown_text(s->title.c_str()).c_str());
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (ImGui::SmallButton("copy")) {
    std::string copy = s->title + "  " + s->text;
    for (const std::string& f : s->frames) copy += "\n    " + f;
    char* valid = imgui::copy_valid_utf8(copy.c_str(), imgui::kClipboardCap);
    ImGui::SetClipboardText(valid ? valid : "");
    free(valid);
  }
  memory_text_disabled(shown_text(s->text.c_str()));
  ImGui::Separator();
  if (s->frames.empty()) {
    ImGui::TextDisabled("no call stack captured");
    return;
  }
  for (u64 i = 0; i < s->frames.size(); ++i) {
    ImGui::TextDisabled("%2d", (int)i);
    ImGui::SameLine();
    ImGui::TextUnformatted(shown_text(s->frames[i].c_str()).c_str());
  }
}

// --- scratch ring -----------------------------------------------------------------------------

namespace {

struct ScratchSiteRow {
  u64 bytes;
  u32 count;
  u64 oldest;
  const vn::LiveAllocation* sample;
  u64 key;
};

u64 scratch_site_key(const vn::LiveAllocation& a) {
  u64 k = core::hash_64_combine((u64)(uintptr_t)a.file, (u64)a.line);
  for (u32 i = 0; i < a.frame_count && i < vn::kMaxTrackedFrames; ++i) k = core::hash_64_combine(k, a.frames[i]);
  return k;
}

void scratch_site_row(const ScratchSiteRow& row, u64 now) {
  const vn::LiveAllocation& a = *row.sample;
  const u32 n = a.frame_count < vn::kMaxTrackedFrames ? a.frame_count : vn::kMaxTrackedFrames;
  u32 caller = 0;
  while (caller < n && frame_is_site(a.frames[caller], a.file, (i32)a.line)) ++caller;
  std::vector<std::string> frames;
  for (u32 i = 0; i < n; ++i) frames.emplace_back(frame_label(a.frames[i]).label);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID((void*)(uintptr_t)row.key);
  u32 flags = ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanFullWidth;
  if (is_selected(row.key)) flags |= ImGuiTreeNodeFlags_Selected;
  char label[512];
  snprintf(label, sizeof label, "%s:%d %s%s%s", file_name(a.file), (int)a.line, a.function ? a.function : "",
           caller < n ? "  <- " : "", caller < n ? frame_label(a.frames[caller]).label : "");
  ImGui::TreeNodeEx("##scratch.site", (ImGuiTreeNodeFlags)flags, "%s", shown_text(label).c_str());
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    char text[256];
    snprintf(text, sizeof text, "%s    x%u    %s:%d %s", format_bytes((i64)row.bytes).c_str(), row.count,
             file_name(a.file), (int)a.line, a.function ? a.function : "");
    select(row.key, "scratch", text, frames);
  }
  ImGui::PopID();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(format_bytes((i64)row.bytes).c_str());
  ImGui::TableSetColumnIndex(2);
  ImGui::Text("%u", row.count);
  ImGui::TableSetColumnIndex(3);
  ImGui::TextDisabled("%lluf", (unsigned long long)(now - row.oldest));
}

}  // namespace

void scratch_view() {
  vn::ScratchAllocator* ring = vn::scratch_allocator();
  if (!ring) {
    ImGui::TextDisabled("no scratch ring");
    return;
  }
  const u64 capacity = (u64)(ring->buffer_end() - ring->buffer_begin());
  const char* head = ring->allocate_ptr();
  const char* tail = ring->free_ptr();
  u64 in_use = head >= tail ? (u64)(head - tail) : (u64)(head - tail) + capacity;
  const f32 percent = capacity ? (f32)in_use * 100.0f / (f32)capacity : 0.0f;
  char header[160];
  snprintf(header, sizeof header, "scratch ring    %s / %s    (%.1f%%)###scratch", format_bytes((i64)in_use).c_str(),
           format_bytes((i64)capacity).c_str(), percent);
  const bool open = ImGui::CollapsingHeader(header);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, percent > 90.0f ? kMemoryOrange : kMemoryGreen);
  ImGui::ProgressBar(capacity ? (f32)in_use / (f32)capacity : 0.0f, ImVec2(-1, 8), "");
  ImGui::PopStyleColor();
  const vn::ScratchFrameStats last = ring->last_frame();
  ImGui::PushStyleColor(ImGuiCol_Text, last.used != 0 ? kMemoryOrange : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::Text("last frame    %llu allocs    %s churn    peak %s    residual %s", (unsigned long long)last.count,
              format_bytes((i64)last.bytes).c_str(), format_bytes((i64)last.peak).c_str(),
              format_bytes((i64)last.used).c_str());
  ImGui::PopStyleColor();
  if (!open) return;

  vn::Array<vn::LiveAllocation> live(vn::system_allocator());
  ring->live(live);
  const u64 now = vn::memory_frame_index();
  std::vector<ScratchSiteRow> rows;
  std::unordered_map<u64, u64> at;
  u32 untracked = 0, tracked = 0;
  u64 untracked_bytes = 0;
  for (const vn::LiveAllocation& a : live) {
    if (!a.file) {
      untracked += 1;
      untracked_bytes += a.size;
      continue;
    }
    tracked += 1;
    const u64 key = scratch_site_key(a);
    auto found = at.find(key);
    if (found == at.end()) {
      at.emplace(key, rows.size());
      rows.push_back(ScratchSiteRow{a.size, 1, a.frame, &a, key});
    } else {
      ScratchSiteRow& r = rows[found->second];
      r.bytes += a.size;
      r.count += 1;
      if (a.frame < r.oldest) r.oldest = a.frame;
    }
  }
  std::sort(rows.begin(), rows.end(), [](const ScratchSiteRow& a, const ScratchSiteRow& b) { return a.bytes > b.bytes; });
  ImGui::TextDisabled("%d live    %d sites    %d tracked    tracking %s", (int)live.count, (int)rows.size(), (int)tracked,
                      vn::is_tracking() ? "on" : "off");
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##scratch", 4, flags, ImVec2(0, 10 * ImGui::GetTextLineHeightWithSpacing()))) return;
  ImGui::TableSetupColumn("site", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("bytes");
  ImGui::TableSetupColumn("count");
  ImGui::TableSetupColumn("oldest");
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  for (const ScratchSiteRow& row : rows) scratch_site_row(row, now);
  if (untracked) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("untracked (allocated before tracking on)");
    ImGui::TableSetColumnIndex(1);
    ImGui::TextDisabled("%s", format_bytes((i64)untracked_bytes).c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::TextDisabled("%u", untracked);
  }
  ImGui::EndTable();
}

}  // namespace vorn::memory::debugvis
