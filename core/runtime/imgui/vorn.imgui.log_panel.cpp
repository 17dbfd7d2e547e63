// The "Log" panel: its sink, its lines and filter, and its drawing.

#include "core/runtime/imgui/vorn.imgui.log_panel.h"

#include <algorithm>
#include <memory>

#include <spdlog/spdlog.h>

#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.log.h"

namespace vorn::imgui::log_panel {

void PanelSink::push(i32 level, const char* text, u64 length) {
  queue_.push_back(Entry{level, std::string(text, length)});
  while (queue_.size() > kMaxLines) queue_.pop_front();
}

void PanelSink::sink_it_(const spdlog::details::log_msg& msg) {
  push((i32)msg.level, msg.payload.data(), msg.payload.size());
}

void PanelSink::drain(std::vector<Entry>& out) {
  std::deque<Entry> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(queue_);
  }
  for (Entry& e : taken) out.push_back(std::move(e));
}

void PanelSink::back_fill() {
  // The panel sink's mutex, then the ring's (taken inside the copy): never the other order.
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  std::vector<runtime::LogRingEntry> ring;
  runtime::log_ring_messages(ring);
  for (const runtime::LogRingEntry& e : ring) push(e.level, e.text.data(), e.text.size());
}

u64 PanelSink::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

namespace {

struct State {
  std::shared_ptr<PanelSink> sink;
  std::deque<LogLine> lines;
  std::deque<u64> visible;
  ImGuiTextFilter filter;
  bool levels[6] = {true, true, true, true, true, true};
  bool follow = true;
  bool scroll_to_end = false;
  Selection selection;
  std::vector<Entry> scratch;
  std::vector<runtime::debugvis::HighlightSpan> spans;
};
State& state() {
  static auto* const s = new State();
  return *s;
}

u64 g_next_id = 0;  // never reset: ids keep counting across clears and restarts

const char* const kLevelNames[6] = {"trace", "debug", "info", "warning", "error", "critical"};

// The selection keys a row by the low 32 bits of its line's id.
ImGuiID row_key(void*, i32 row) {
  const State& s = state();
  return row >= 0 && (u64)row < s.visible.size() ? (ImGuiID)(s.visible[(u64)row] & 0xffffffffu) : 0xffffffffu;
}

LogLine* line_by_id(u64 id) {
  State& s = state();
  if (s.lines.empty() || id < s.lines.front().id) return nullptr;
  const u64 at = id - s.lines.front().id;
  return at < s.lines.size() ? &s.lines[at] : nullptr;
}

void compute_spans(LogLine& line) {
  State& s = state();
  line.spans_ready = true;
  runtime::debugvis::highlight_spans(line.text.data(), line.text.size(), s.spans);
  line.spans.clear();
  for (const runtime::debugvis::HighlightSpan& h : s.spans)
    line.spans.push_back(TextRun{(i32)h.begin, (i32)(h.end - h.begin),
                                 {((h.color >> 16) & 255) / 255.0f, ((h.color >> 8) & 255) / 255.0f,
                                  (h.color & 255) / 255.0f, h.alpha}});
}

}  // namespace

void init() {
  State& s = state();
  if (s.sink) return;
  s.sink = std::make_shared<PanelSink>();
  runtime::add_capture_sink(s.sink);
  s.sink->back_fill();
  s.scroll_to_end = true;
  s.selection.key = row_key;
  // Once a host run: the host's stop empties its list.
  if (!debugvis::find_panel("Log")) debugvis::add_panel("Log", draw, 1, nullptr);
}

void shutdown() {
  State& s = state();
  if (!s.sink) return;
  runtime::remove_capture_sink(s.sink);
  s.sink.reset();
  clear();
  s.scratch.clear();
  s.filter.Clear();
}

bool started() { return state().sink != nullptr; }
std::shared_ptr<PanelSink> sink() { return state().sink; }
const std::deque<LogLine>& lines() { return state().lines; }
const std::deque<u64>& visible() { return state().visible; }
Selection& selection() { return state().selection; }

void set_filter(const char* text) {
  State& s = state();
  snprintf(s.filter.InputBuf, sizeof s.filter.InputBuf, "%s", text ? text : "");
  s.filter.Build();
  refilter();
}

void set_level_shown(i32 level, bool on) {
  if (level < 0 || level > 5) return;
  state().levels[level] = on;
  refilter();
}

bool level_shown(i32 level) { return level >= 0 && level <= 5 && state().levels[level]; }

bool passes(const LogLine& line) {
  const State& s = state();
  if (line.level >= 0 && line.level <= 5 && !s.levels[line.level]) return false;
  return s.filter.PassFilter(line.text.c_str(), line.text.c_str() + line.text.size());
}

bool pull() {
  State& s = state();
  s.scratch.clear();
  if (!s.sink) return false;
  s.sink->drain(s.scratch);
  if (s.scratch.empty()) return false;
  for (Entry& e : s.scratch) {
    while (!e.text.empty() && (e.text.back() == '\n' || e.text.back() == '\r')) e.text.pop_back();
    LogLine line;
    line.id = g_next_id++;
    line.level = e.level;
    line.text = std::move(e.text);
    const bool shown = passes(line);
    s.lines.push_back(std::move(line));
    if (shown) s.visible.push_back(s.lines.back().id);
  }
  s.scratch.clear();
  while (s.lines.size() > kMaxLines) s.lines.pop_front();
  while (!s.visible.empty() && s.visible.front() < s.lines.front().id) s.visible.pop_front();
  return true;
}

void refilter() {
  State& s = state();
  s.visible.clear();
  for (const LogLine& line : s.lines)
    if (passes(line)) s.visible.push_back(line.id);
}

void clear() {
  State& s = state();
  s.lines.clear();
  s.visible.clear();
  selection_clear(s.selection);
  s.selection.anchor = -1;
}

std::string selected_text() {
  State& s = state();
  std::string out;
  for (u64 row = 0; row < s.visible.size(); ++row) {
    if (!is_selected(s.selection, (i32)row)) continue;
    if (const LogLine* line = line_by_id(s.visible[row])) {
      out += line->text;
      out += '\n';
    }
  }
  return out;
}

void copy() {
  const std::string text = selected_text();
  if (!text.empty()) ImGui::SetClipboardText(text.c_str());
}

void draw() {
  State& s = state();
  const bool arrived = pull();
  bool changed = false;
  ImGui::SetNextItemWidth(240);
  if (ImGui::InputTextWithHint("##filter", "filter (a,b -c)", s.filter.InputBuf, sizeof s.filter.InputBuf)) {
    s.filter.Build();
    changed = true;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("comma separates terms, - excludes");
  for (i32 level = 0; level < 6; ++level) {
    ImGui::SameLine();
    changed |= ImGui::Checkbox(kLevelNames[level], &s.levels[level]);
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("follow", &s.follow) && s.follow) s.scroll_to_end = true;
  ImGui::SameLine();
  if (ImGui::Button("clear")) clear();
  ImGui::SameLine();
  ImGui::TextDisabled("%zu / %zu", s.visible.size(), s.lines.size());
  if (changed) refilter();
  ImGui::Separator();
  ImGui::BeginChild("##log.lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  selection_escape(s.selection);
  const f32 available = ImGui::GetContentRegionAvail().x;
  const f32 row_height = ImGui::GetTextLineHeight();
  ImGuiListClipper clipper;
  clipper.Begin((int)s.visible.size(), ImGui::GetTextLineHeightWithSpacing());
  // The row a range selection starts from is always laid out.
  if (s.selection.anchor >= 0 && (u64)s.selection.anchor < s.visible.size())
    clipper.ForceDisplayRangeByIndices(s.selection.anchor, s.selection.anchor + 1);
  ImFont* font = ImGui::GetFont();
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      LogLine* line = line_by_id(s.visible[(u64)row]);
      if (!line) continue;
      if (!line->spans_ready) compute_spans(*line);
      ImGui::PushID((int)(line->id & 0xffffffffu));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const f32 text_w =
          font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, line->text.c_str(), line->text.c_str() + line->text.size()).x;
      if (ImGui::Selectable("##line", is_selected(s.selection, row), 0, ImVec2(std::max(text_w, available), row_height))) {
        const ImGuiIO& io = ImGui::GetIO();
        selection_click(s.selection, row, io.KeyCtrl, io.KeyShift);
      }
      draw_text_runs(at, line->text.c_str(), (i32)line->text.size(), line->spans.data(), (i32)line->spans.size());
      ImGui::PopID();
    }
  }
  if (copy_pressed()) copy();
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  if (s.follow && (s.scroll_to_end || (arrived && at_bottom))) ImGui::SetScrollHereY(1.0f);
  s.scroll_to_end = false;
  ImGui::EndChild();
  if (ImGui::BeginPopupContextItem("##log.context", ImGuiPopupFlags_MouseButtonRight)) {
    if (ImGui::MenuItem("copy", "ctrl+c", false, s.selection.size > 0)) copy();
    if (ImGui::MenuItem("clear")) clear();
    ImGui::EndPopup();
  }
}

}  // namespace vorn::imgui::log_panel
