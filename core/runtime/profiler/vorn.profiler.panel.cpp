// The "Profiler" panel (vorn.profiler.panel.h): its state and registration, the selection of
// the shown frames, the lane layout and self-time table, the clipboard exports, the toolbar,
// the frame strip, the timeline, the side pane, and the dump dialogs. Every walk over the
// capture clamps span, frame and name indices to their counts: a loaded dump is outside input.

#include "core/runtime/profiler/vorn.profiler.panel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::profiler {

namespace bind = vorn::runtime::game::bind;
namespace plot = vorn::imgui::plot;

void toggle_recording() {
  if (!initialized()) return;
  const bool on = !is_recording();
  if (on) reset_open_stacks();
  set_recording(on);
}

namespace debugvis {

namespace {

constexpr u32 kDrawDepth = kMaxDepth;  // deeper levels of a (loaded) lane are not drawn
const ImVec4 kRed(0.95f, 0.35f, 0.30f, 1.0f);
const ImVec4 kYellow(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kPickedName(1.0f, 0.85f, 0.2f, 1.0f);
const ImVec4 kHitColour(0.4f, 0.85f, 1.0f, 1.0f);
constexpr ImU32 kHeaderBg = IM_COL32(18, 18, 23, 217);
constexpr ImU32 kSeparator = IM_COL32(255, 255, 255, 46);
constexpr ImU32 kMarker = IM_COL32(255, 255, 255, 140);
constexpr ImU32 kPickedOutline = IM_COL32(255, 217, 51, 255);
constexpr ImU32 kMatchOutline = IM_COL32(102, 217, 255, 255);
constexpr ImU32 kDimLabel = IM_COL32(255, 255, 255, 110);

PanelState* g_state = nullptr;

// A span's end, or `open_end` while it is open.
f64 end_or(const Span& s, f64 open_end) {
  const f64 e = span_end(s);
  return e < 0.0 ? open_end : e;
}

const char* name_text(u32 name) {
  const char* t = name_at(name);
  return t ? t : "unknown";
}

u32 span_count(const Lane* lane) { return lane ? lane->span_count.load(std::memory_order_acquire) : 0; }

// Walks a lane's spans below the count it read at the start, a chunk pointer at a time.
struct SpanReader {
  Lane* lane;
  u32 count;
  u32 chunk = ~0u;
  const Span* base = nullptr;
  explicit SpanReader(Lane* l) : lane(l), count(span_count(l)) {}
  const Span* at(u32 i) {
    if (i >= count) return nullptr;
    const u32 c = i / kChunkSpans;
    if (c != chunk) {
      chunk = c;
      base = lane->chunks[c].load(std::memory_order_acquire);
    }
    return base ? base + i % kChunkSpans : nullptr;
  }
};

// Self time of span i: its duration minus its direct children, never below 0.
f64 self_time(Lane* lane, u32 i, u32 range_end, f64 open_end) {
  const Span* s = lane_span(lane, i);
  if (!s) return 0.0;
  const f64 d = end_or(*s, open_end) - s->start;
  return std::max(0.0, d - children_time(lane, i, range_end, open_end));
}

// Appends to a text that stops growing at the export cap.
struct Export {
  std::string text;
  bool cut = false;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (cut) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    const i32 n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    const u64 len = std::min<u64>((u64)n, sizeof line - 1);
    if (text.size() + len > kExportCap) {
      cut = true;
      return;
    }
    text.append(line, len);
  }
};

ImU32 u32_of(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

PanelState& state() {
  if (!g_state) g_state = new PanelState();
  return *g_state;
}

// --- colours -----------------------------------------------------------------------------

ImVec4 span_colour(u8 kind, u32 depth) {
  const bool odd = depth & 1;
  switch (kind) {
    case 1:
      return odd ? ImVec4(0.76f, 0.0f, 0.38f, 1.0f) : ImVec4(0.965f, 0.0f, 0.486f, 1.0f);
    case 2:
      return odd ? ImVec4(0.43f, 0.12f, 0.68f, 1.0f) : ImVec4(0.55f, 0.2f, 0.82f, 1.0f);
    default:
      return odd ? ImVec4(0.04f, 0.04f, 0.05f, 1.0f) : ImVec4(0.086f, 0.086f, 0.098f, 1.0f);
  }
}
ImVec4 kind_colour(u8 kind) { return span_colour(kind, 0); }
const char* kind_name(u8 kind) { return kind == 1 ? "script" : kind == 2 ? "gc" : "engine"; }

// --- lifecycle -----------------------------------------------------------------------------

void init() {
  init_capture();
  register_panel();
}

void register_panel() {
  if (!initialized()) init_capture();
  PanelState& st = state();
  // A restarted host starts with an empty panel list.
  if (st.registered && vorn::debugvis::find_panel("Profiler")) return;
  st.registered = true;
  vorn::debugvis::add_panel("Profiler", [] { draw(); }, 1, nullptr);
  spdlog::debug("vorn / profiler / debugvis / init\n");
}

void shutdown() {
  PanelState& st = state();
  st.registered = false;
  reset_view();
  st.rows.clear();
  st.self_entries.clear();
  st.self_order.clear();
  st.total_lines = 0;
  st.layout_key = LayoutKey{};
  st.strip_width = 0;
}

void reset_view() {
  PanelState& st = state();
  st.seen_generation = generation();
  st.pinned_first = st.pinned_last = -1;
  st.strip_follow = true;
  st.strip_dragging = false;
  st.picked_lane = nullptr;
  st.picked_span = -1;
  st.focus_name = -1;
  st.hover_name = -1;
  st.fit_request = true;
  st.layout_key.generation = -1;
  st.filter_cache.clear();
}

// --- selection -----------------------------------------------------------------------------

bool selection_range(i64* first, i64* last) {
  const PanelState& st = state();
  const i64 n = frame_count();
  if (n <= 0) return false;
  i64 a, b;
  if (st.pinned_first < 0) {
    b = n - 1;
    const ProfileFrame* f = frame_at((u32)(n - 1));
    if (n > 1 && f && f->end < 0.0) b = n - 2;
    a = b;
  } else {
    a = std::min(st.pinned_first, n - 1);
    b = std::min(std::max(st.pinned_first, st.pinned_last), n - 1);
  }
  *first = a;
  *last = b;
  return true;
}

void pin_range(i64 a, i64 b) {
  const i64 n = frame_count();
  if (n <= 0) return;
  a = std::clamp<i64>(a, 0, n - 1);
  b = std::clamp<i64>(b, 0, n - 1);
  PanelState& st = state();
  st.pinned_first = std::min(a, b);
  st.pinned_last = std::max(a, b);
}

void selection_times(i64 first, i64 last, f64* s0, f64* s1) {
  *s0 = *s1 = 0;
  const ProfileFrame* a = first >= 0 ? frame_at((u32)first) : nullptr;
  const ProfileFrame* b = last >= 0 ? frame_at((u32)last) : nullptr;
  if (!a || !b) return;
  *s0 = a->start;
  *s1 = b->end > 0.0 ? b->end : runtime::now();
}

// --- filter --------------------------------------------------------------------------------

void set_filter(const char* text) {
  PanelState& st = state();
  snprintf(st.filter.InputBuf, sizeof st.filter.InputBuf, "%s", text ? text : "");
  st.filter.Build();
  st.filter_cache.clear();
}

bool name_passes_filter(u32 name) {
  PanelState& st = state();
  if (!st.filter.IsActive()) return false;
  const u32 names = name_count();
  while (st.filter_cache.size() < names) {
    const u32 i = (u32)st.filter_cache.size();
    st.filter_cache.push_back(st.filter.PassFilter(name_text(i)) ? 1 : 0);
  }
  return name < st.filter_cache.size() && st.filter_cache[name];
}

// --- layout --------------------------------------------------------------------------------

namespace {

// Adds the sums of a run of completed spans of one name to the name's entry (made on its
// first run). Arguments by value: the caller's sums never need a memory home.
[[gnu::noinline]] void flush_run(u32 name, u8 kind, u32 calls, f64 self, f64 total, std::vector<SelfEntry>& entries,
                                 std::vector<i32>& where) {
  if (calls == 0) return;
  i32 at = where[name];
  if (at < 0) {
    at = where[name] = (i32)entries.size();
    entries.push_back(SelfEntry{name, kind, 0, 0.0, 0.0});
  }
  SelfEntry& e = entries[(u32)at];
  e.calls += calls;
  e.self += self;
  e.total += total;
}

}  // namespace

void accumulate_self(const LaneRow& row, f64 x, std::vector<SelfEntry>& entries, i32* deepest) {
  i32 deep = -1;
  struct Open {
    u32 name;
    u16 depth;
    u8 kind;
    f64 start, children, end;
  };
  std::vector<Open> stack;
  stack.reserve(64);
  // Entry of each name index (-1: none yet); an index past the names counts as "unknown" (0).
  std::vector<i32> where(std::max(name_count(), 1u), -1);
  for (u32 i = 0; i < (u32)entries.size(); ++i)
    if (entries[i].name < where.size()) where[entries[i].name] = (i32)i;
  const u32 names = (u32)where.size();
  // A span completes per step: the current run's sums are locals (no stores in the loop).
  u32 run_name = ~0u;
  u8 run_kind = 0;
  u32 run_calls = 0;
  f64 run_self = 0.0, run_total = 0.0;
  auto complete = [&](const Open& t) __attribute__((always_inline)) {
    const f64 duration = (t.end < 0.0 ? x : t.end) - t.start;
    const f64 self = std::max(0.0, duration - t.children);
    const u32 name = t.name < names ? t.name : 0;
    if (name != run_name) {
      flush_run(run_name, run_kind, run_calls, run_self, run_total, entries, where);
      run_name = name;
      run_kind = t.kind;
      run_calls = 0;
      run_self = run_total = 0.0;
    }
    run_calls += 1;
    run_self += self;
    run_total += duration;
  };
  SpanReader spans(row.lane);
  const u32 end = std::min(row.end, spans.count);
  for (u32 i = row.begin; i < end; ++i) {
    const Span* s = spans.at(i);
    if (!s) break;
    deep = std::max<i32>(deep, s->depth);
    const f64 s_end = span_end(*s);
    while (!stack.empty()) {
      Open& t = stack.back();
      if (t.depth < s->depth) {
        if (s->depth == t.depth + 1) t.children += (s_end < 0.0 ? (t.end < 0.0 ? x : t.end) : s_end) - s->start;
        break;
      }
      complete(t);
      stack.pop_back();
    }
    stack.push_back(Open{s->name, s->depth, s->kind, s->start, 0.0, s_end});
  }
  while (!stack.empty()) {
    complete(stack.back());
    stack.pop_back();
  }
  flush_run(run_name, run_kind, run_calls, run_self, run_total, entries, where);
  if (deepest) *deepest = deep;
}

void build_layout(i64 first, i64 last, f64 selection_end) {
  vn::Array<Lane*> lanes(profiler::alloc());
  snapshot_lanes(lanes);
  build_layout_over(lanes.items, lanes.count, first, last, selection_end);
}

void build_layout_over(Lane* const* lane_list, u64 lane_total, i64 first, i64 last, f64 selection_end) {
  PanelState& st = state();
  const ProfileFrame* last_frame = last >= 0 ? frame_at((u32)last) : nullptr;
  const bool finished = last_frame && last_frame->end > 0.0;
  const LayoutKey key{first, last, (i64)(generation() & 0x7fffffff), lane_total, st.show_idle_lanes};
  const LayoutKey& k = st.layout_key;
  if (finished && k.first == key.first && k.last == key.last && k.generation == key.generation &&
      k.lanes == key.lanes && k.idle == key.idle)
    return;
  st.layout_key = key;
  st.rows.clear();
  st.self_entries.clear();
  st.resort = true;
  i32 line = 0;
  for (u64 li = 0; li < lane_total; ++li) {
    Lane* lane = lane_list[li];
    const u32 c = span_count(lane);
    LaneRow row;
    row.lane = lane;
    const u64 frames = lane->frames.count;
    if (first >= 0 && (u64)first < frames) {
      const LaneFrame& a = lane->frames.items[first];
      row.begin = std::min(a.first, c);
      row.open_begin = a.open_offset;
      row.open_count = a.open_count;
      row.end = c;
      if (last >= 0 && (u64)last < frames && finished) row.end = std::min(lane->frames.items[last].end, c);
      if (row.end < row.begin) row.begin = row.end;
    }
    const u64 open_list = lane->open_list.count;
    if (row.open_begin > open_list) row.open_begin = (u32)open_list;
    if ((u64)row.open_begin + row.open_count > open_list) row.open_count = (u16)(open_list - row.open_begin);
    // The self table and the deepest level in one pass (a row without spans adds no entries).
    i32 deep = -1;
    accumulate_self(row, selection_end, st.self_entries, &deep);
    u32 deepest = deep >= 0 ? (u32)deep : 0;
    bool any = deep >= 0;
    for (u32 k2 = 0; k2 < row.open_count; ++k2) {
      const Span* s = lane_span(lane, lane->open_list.items[row.open_begin + k2]);
      if (!s) continue;
      deepest = std::max<u32>(deepest, s->depth);
      any = true;
    }
    u32 depth_lines = any ? std::min(deepest, kDrawDepth - 1) + 1 : 0;
    if (depth_lines == 0) {
      if (!st.show_idle_lanes) continue;
      depth_lines = 1;
    }
    row.depth_lines = (u16)depth_lines;
    row.first_line = line;
    st.rows.push_back(row);
    line += (i32)depth_lines + 1;
  }
  st.total_lines = line;
}

const LaneRow* find_row(const Lane* lane) {
  if (!lane) return nullptr;
  for (const LaneRow& r : state().rows)
    if (r.lane == lane) return &r;
  return nullptr;
}

bool selection_valid() {
  const PanelState& st = state();
  const LaneRow* row = find_row(st.picked_lane);
  if (!row || st.picked_span < 0) return false;
  const u32 i = (u32)st.picked_span;
  if (i >= span_count(row->lane)) return false;
  if (i >= row->begin && i < row->end) return true;
  for (u32 k = 0; k < row->open_count; ++k)
    if (row->lane->open_list.items[row->open_begin + k] == i) return true;
  return false;
}

void sort_self_table(i32 column, bool ascending) {
  PanelState& st = state();
  st.sort_column = column;
  st.sort_ascending = ascending;
  st.resort = false;
  st.self_order.resize(st.self_entries.size());
  for (u32 i = 0; i < (u32)st.self_order.size(); ++i) st.self_order[i] = (i32)i;
  const std::vector<SelfEntry>& e = st.self_entries;
  auto less = [&](i32 a, i32 b) {
    const SelfEntry &x = e[a], &y = e[b];
    switch (column) {
      case 0:
        return strcmp(name_text(x.name), name_text(y.name)) < 0;
      case 3:
        return x.calls < y.calls;
      case 4:
        return x.total < y.total;
      default:
        return x.self < y.self;
    }
  };
  std::stable_sort(st.self_order.begin(), st.self_order.end(),
                   [&](i32 a, i32 b) { return ascending ? less(a, b) : less(b, a); });
}

// --- exports -------------------------------------------------------------------------------

namespace {

void format_span_line(Export& out, Lane* lane, u32 i, u32 r, const char* indent, f64 s0, f64 s1) {
  const Span* s = lane_span(lane, i);
  if (!s) return;
  const f64 d = end_or(*s, s1) - s->start;
  out.add("%s%s  t+%.3fms  dur %.3fms  self %.3fms  depth %u\n", indent, name_text(s->name), (s->start - s0) * 1000.0,
          d * 1000.0, self_time(lane, i, r, s1) * 1000.0, (u32)s->depth);
}

void format_tree(Export& out, Lane* lane, u32 i0, u32 r, f64 s0, f64 s1) {
  const u32 end = std::min(r, span_count(lane));
  const Span* p = lane_span(lane, i0);
  if (!p) return;
  const u32 d0 = p->depth;
  char indent[128];
  u32 i = i0;
  while (i < end && !out.cut) {
    const Span* s = lane_span(lane, i);
    if (!s || (i > i0 && s->depth <= d0)) break;
    const u32 blanks = std::min<u32>(2 * (s->depth - d0), 126);
    memset(indent, ' ', blanks);
    indent[blanks] = 0;
    const Span* next = i + 1 < end ? lane_span(lane, i + 1) : nullptr;
    const bool has_children = next && next->depth > s->depth;
    if (has_children || i == i0) {
      format_span_line(out, lane, i, r, indent, s0, s1);
      ++i;
      continue;
    }
    // A run of childless siblings of the same name shows as one line.
    u32 j = i + 1;
    f64 total = end_or(*s, s1) - s->start;
    while (j < end) {
      const Span* t = lane_span(lane, j);
      if (!t || t->depth != s->depth || t->name != s->name) break;
      const Span* after = j + 1 < end ? lane_span(lane, j + 1) : nullptr;
      if (after && after->depth > t->depth) break;
      total += end_or(*t, s1) - t->start;
      ++j;
    }
    if (j - i > 1) {
      out.add("%s%s  x%u  total %.3fms  depth %u\n", indent, name_text(s->name), j - i, total * 1000.0,
              (u32)s->depth);
      i = j;
    } else {
      format_span_line(out, lane, i, r, indent, s0, s1);
      ++i;
    }
  }
}

void format_concurrent(Export& out, Lane* picked, f64 a, f64 b) {
  vn::Array<Lane*> lanes(profiler::alloc());
  snapshot_lanes(lanes);
  lock_capture();
  for (Lane* lane : lanes) {
    if (lane == picked) continue;
    const u32 c = span_count(lane);
    if (c == 0) continue;
    std::unordered_map<u32, std::pair<u32, f64>> by_name;
    std::vector<u32> order;
    for (u32 i = 0; i < c; ++i) {
      const Span* s = lane_span(lane, i);
      if (!s) break;
      const f64 e = end_or(*s, b);
      const f64 overlap = std::min(e, b) - std::max(s->start, a);
      if (overlap <= 0) continue;
      auto [it, added] = by_name.try_emplace(s->name, 0u, 0.0);
      if (added) order.push_back(s->name);
      it->second.first += 1;
      it->second.second += overlap;
    }
    if (order.empty()) continue;
    out.add("\nconcurrent on %s:\n", lane->name ? lane->name : "unnamed");
    for (u32 name : order)
      out.add("  %s  x%u  total %.3fms\n", name_text(name), by_name[name].first, by_name[name].second * 1000.0);
  }
  unlock_capture();
}

}  // namespace

std::string format_span_text(bool tree, bool lanes, f64 s0, f64 s1) {
  const PanelState& st = state();
  const LaneRow* row = find_row(st.picked_lane);
  if (!row || st.picked_span < 0 || (u32)st.picked_span >= span_count(row->lane)) return {};
  Lane* lane = row->lane;
  const u32 i = (u32)st.picked_span;
  const Span* p = lane_span(lane, i);
  if (!p) return {};
  const f64 d = end_or(*p, s1) - p->start;
  Export out;
  out.add("%s\nlane:  %s\nt+:    %.3fms\ndur:   %.3fms\nself:  %.3fms\ndepth: %u\n", name_text(p->name),
          lane->name ? lane->name : "unnamed", (p->start - s0) * 1000.0, d * 1000.0,
          self_time(lane, i, row->end, s1) * 1000.0, (u32)p->depth);
  if (tree) {
    out.add("\ntree:\n");
    format_tree(out, lane, i, row->end, s0, s1);
  }
  if (lanes) format_concurrent(out, lane, p->start, end_or(*p, s1));
  if (out.cut) out.text += "\ntruncated\n";
  return out.text;
}

void copy_selection(bool tree, bool lanes, f64 s0, f64 s1) {
  std::string text = format_span_text(tree, lanes, s0, s1);
  if (text.empty()) return;
  ImGui::SetClipboardText(text.c_str());
  spdlog::info("vorn / profiler / copied {} to clipboard\n", lanes ? "tree + cross-lane" : tree ? "tree" : "single");
}

// --- toolbar -------------------------------------------------------------------------------

namespace {

void draw_memory_readout() {
  const Usage u = usage();
  const Counters c = counters();
  const f64 mib = (f64)(u.span_bytes + u.frame_bytes + u.name_bytes) / 1048576.0;
  const bool issues = c.orphans != 0 || c.dropped != 0 || u.skipped != 0;
  char text[128];
  snprintf(text, sizeof text, "%s%.1f MiB  %llu spans  %llu frames", issues ? "issues  " : "", mib,
           (unsigned long long)u.spans, (unsigned long long)u.frames);
  ImGui::SameLine();
  const f32 w = ImGui::CalcTextSize(text).x;
  const f32 room = ImGui::GetContentRegionAvail().x;
  if (w < room) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - w);
  const ImVec4 colour = issues || mib > 4096 ? kRed : mib > 1024 ? kYellow : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  ImGui::TextColored(colour, "%s", text);
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::Text("events  total %llu  start %llu  end %llu", (unsigned long long)c.events, (unsigned long long)c.begins,
                (unsigned long long)c.ends);
    ImGui::Text("dropped  pre-init %llu  full %llu", (unsigned long long)c.early_begins, (unsigned long long)c.dropped);
    ImGui::Text("orphan pops %llu  cross frame frames %llu", (unsigned long long)c.orphans,
                (unsigned long long)c.frames_open);
    ImGui::Text("open depth %u  phantom %u", u.open_depth, u.skipped);
    ImGui::Text("names %u", u.names);
    ImGui::Text("mem  spans %.1f  frames %.1f  names %.2f MiB", u.span_bytes / 1048576.0, u.frame_bytes / 1048576.0,
                u.name_bytes / 1048576.0);
    ImGui::EndTooltip();
  }
}

void swatch(const char* id, const ImVec4& colour, ImVec2 size) {
  ImGui::ColorButton(id, colour, ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop, size);
}

}  // namespace

void draw_toolbar(i64 first, i64 last) {
  PanelState& st = state();
  if (is_recording()) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.95f, 0.35f, 0.30f, 0.60f));
    const bool pressed = ImGui::Button(imgui::icon_text("$code.debug-stop stop###record"));
    ImGui::PopStyleColor();
    if (pressed) toggle_recording();
    tooltip("stop recording, the capture is kept");
  } else {
    if (ImGui::Button(imgui::icon_text("$code.record record###record"))) toggle_recording();
    tooltip("record every frame, all lanes. recording is unbounded, watch the memory readout");
  }
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.clear-all clear###clear"))) clear();
  tooltip("drop every recorded frame and span");
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.beaker test data###test"))) inject_test_data();
  tooltip("replace the capture with synthetic frames and worker lanes");
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.save save###save"))) browse_for(bind::kDialogSaveFile);
  tooltip("save the capture as .vnprof");
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.folder-opened load###load"))) browse_for(bind::kDialogOpenFile);
  tooltip("load a .vnprof capture, stops recording");
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  if (st.pinned_first < 0) {
    if (ImGui::Button(imgui::icon_text("$code.pin live###live")) && first >= 0) pin_range(first, last);
    tooltip("showing the newest finished frame. click to pin it");
  } else {
    if (ImGui::Button(imgui::icon_text("$code.pinned pinned###live"))) {
      st.pinned_first = st.pinned_last = -1;
      st.strip_follow = true;
    }
    tooltip("showing a pinned frame or range. click to follow the newest frame again");
  }
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.screen-full fit###fit"))) st.fit_request = true;
  tooltip("fit the timeline to the frame (or double click empty space in it)");
  ImGui::SameLine();
  bool overlay = !exclude_overlay();
  if (ImGui::Checkbox("overlay", &overlay)) set_exclude_overlay(!overlay);
  tooltip("include the debug overlay's own work (these panels) in the capture");
  ImGui::SameLine();
  ImGui::Checkbox("step", &st.step_mode);
  tooltip("RenderDoc aid: the panel only draws on frames where 0 is pressed. \\ toggles");
  ImGui::SameLine();
  vorn::debugvis::game_input_checkbox();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (ImGui::InputTextWithHint("##search", "highlight (a,b -c)", st.filter.InputBuf, sizeof st.filter.InputBuf)) {
    st.filter.Build();
    st.filter_cache.clear();
  }
  tooltip("outlines matching spans and filters the self time table. comma separates terms, - excludes");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  ImGui::DragFloat("##min", &st.min_span_ms, 0.01f, 0.0f, 100.0f, "min %.3f ms", ImGuiSliderFlags_Logarithmic);
  tooltip("hide spans shorter than this. [ and ] halve and double it");
  ImGui::SameLine();
  ImGui::Checkbox("idle lanes", &st.show_idle_lanes);
  tooltip("show lanes with no spans in the selection");
  for (u8 kind : {(u8)1, (u8)0, (u8)2}) {
    ImGui::SameLine();
    ImGui::PushID(kind);
    swatch("##kind", kind_colour(kind), ImVec2(12, 12));
    ImGui::PopID();
    ImGui::SameLine(0, 4);
    ImGui::TextUnformatted(kind_name(kind));
  }
  draw_memory_readout();
}

// --- keys ----------------------------------------------------------------------------------

void handle_keys(i64 first, i64 last, f64 s0, f64 s1) {
  (void)last;
  PanelState& st = state();
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || io.WantTextInput) return;
  namespace k = imgui::keys;
  if (ImGui::IsKeyPressed(k::Backslash, false)) st.step_mode = !st.step_mode;
  const i64 n = frame_count();
  if (n > 0) {
    const i64 d = st.pinned_first >= 0 ? st.pinned_first : first;
    auto step = [&](i32 key, bool repeat, i64 to) {
      if (ImGui::IsKeyPressed(key, repeat)) pin_range(to, to);
    };
    step(k::LeftArrow, true, d - 1);
    step(k::RightArrow, true, d + 1);
    step(k::PageUp, true, d - 10);
    step(k::PageDown, true, d + 10);
    step(k::Home, false, 0);
    step(k::End, false, n - 1);
  }
  if (ImGui::IsKeyPressed(k::LeftBracket, true)) {
    st.min_span_ms *= 0.5f;
    if (st.min_span_ms < 0.001f) st.min_span_ms = 0;
  }
  if (ImGui::IsKeyPressed(k::RightBracket, true)) {
    st.min_span_ms = st.min_span_ms <= 0 ? 0.01f : std::min(st.min_span_ms * 2.0f, 100.0f);
  }
  if (io.KeyCtrl && ImGui::IsKeyPressed(k::C, false)) copy_selection(io.KeyShift, io.KeyShift && io.KeyAlt, s0, s1);
}

// --- frame strip ---------------------------------------------------------------------------

void draw_frames(i64 first, i64 last) {
  PanelState& st = state();
  const i64 n = frame_count();
  const f64 budget = budget_ms();
  if (!plot::begin("##profiler.frames", ImVec2(-1, 72), plot::kPlotNoTitle | plot::kPlotNoLegend | plot::kPlotNoMenus | plot::kPlotNoInputs))
    return;
  if (st.strip_width <= 0) st.strip_width = 160;
  const bool follow = st.strip_follow && !st.strip_hovered;
  f64 x0 = st.strip_limits[0], x1 = st.strip_limits[1];
  if (follow || x1 <= x0) {
    x0 = (f64)n - st.strip_width - 0.5;
    x1 = (f64)n - 0.5;
  }
  // The wheel zooms about the pointer, a right drag pans, a right double click fits every frame.
  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered_before = st.strip_hovered;
  const f32 w_px = std::max(1.0f, st.strip_rect_max.x - st.strip_rect_min.x);
  bool moved = false;
  if (hovered_before && io.MouseWheel != 0) {
    const f64 at = x0 + (io.MousePos.x - st.strip_rect_min.x) / w_px * (x1 - x0);
    const f64 width = std::clamp((x1 - x0) * std::pow(0.9, (f64)io.MouseWheel), 8.0, 1e7);
    const f64 t = (at - x0) / (x1 - x0);
    x0 = at - t * width;
    x1 = x0 + width;
    moved = true;
  }
  if (hovered_before && ImGui::IsMouseDragging(ImGuiMouseButton_Right) && io.MouseDelta.x != 0) {
    const f64 shift = -io.MouseDelta.x / w_px * (x1 - x0);
    x0 += shift;
    x1 += shift;
    moved = true;
  }
  if (hovered_before && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Right)) {
    x0 = -0.5;
    x1 = std::max<f64>((f64)n, 8.0) - 0.5;
    moved = true;
  }
  // The highest finished frame in view sets the y range.
  i64 lo = (i64)std::floor(x0), hi = (i64)std::ceil(x1);
  lo = std::max<i64>(lo, 0);
  hi = std::min<i64>(hi, n - 1);
  f64 tallest = 0;
  for (i64 i = lo; i <= hi; ++i) {
    const ProfileFrame* f = frame_at((u32)i);
    if (f && f->end > 0.0) tallest = std::max(tallest, (f->end - f->start) * 1000.0);
  }
  const f64 y_max = std::min(4.0 * budget, std::max(1.25 * budget, 1.05 * tallest));
  const u32 axis_flags = plot::kAxisNoLabel | plot::kAxisNoTickLabels;
  plot::setup_axis(plot::kX, nullptr, axis_flags);
  plot::setup_axis(plot::kY, nullptr, axis_flags);
  plot::setup_axis_zoom_constraints(plot::kX, 8, 1e7);
  plot::setup_axis_limits(plot::kX, x0, x1, plot::kAlways);
  plot::setup_axis_limits(plot::kY, 0, y_max, plot::kAlways);
  f64 xmin, xmax, ymin, ymax;
  plot::get_axis_limits(plot::kX, &xmin, &xmax);
  plot::get_axis_limits(plot::kY, &ymin, &ymax);
  const bool hovered = plot::is_plot_hovered();
  ImVec2 rmin, rmax;
  plot::get_plot_rect(&rmin, &rmax);
  st.strip_rect_min = rmin;
  st.strip_rect_max = rmax;
  const i64 c = std::max<i64>(0, (i64)std::floor(xmin));
  const i64 a = std::min<i64>((i64)std::ceil(xmax), n - 1);
  st.strip_group = st.strip_bars = 0;
  if (a >= c) {
    const f64 w = rmax.x - rmin.x;
    const i64 k = a - c + 1;
    const i64 g = w > 1 && (f64)k > w / 3 ? (i64)std::ceil((f64)k / (w / 3)) : 1;
    const i64 bars = (a - c + g) / g;
    std::vector<f64> xs(bars), under(bars), over(bars);
    for (i64 i = 0; i < bars; ++i) {
      const i64 z = c + g * i, h = std::min(a, z + g - 1);
      f64 value = 0;
      for (i64 j = z; j <= h; ++j) {
        const ProfileFrame* f = frame_at((u32)j);
        if (f && f->end > 0.0) value = std::max(value, (f->end - f->start) * 1000.0);
      }
      xs[i] = (f64)z + (f64)(h - z) / 2.0;
      // A bar is drawn in one series only; the other takes no point there.
      under[i] = value > budget ? NAN : value;
      over[i] = value > budget ? value : NAN;
    }
    plot::BarStyle under_style, over_style;
    under_style.fill = under_style.line = u32_of(ImVec4(0.88f, 0.20f, 0.55f, 1.0f));
    over_style.fill = over_style.line = u32_of(kRed);
    plot::plot_bars("##under", xs.data(), under.data(), bars, 0.8 * (f64)g, under_style);
    plot::plot_bars("##over", xs.data(), over.data(), bars, 0.8 * (f64)g, over_style);
    st.strip_group = g;
    st.strip_bars = bars;
  }
  plot::LineStyle mark;
  mark.color = IM_COL32(255, 255, 255, 64);
  plot::plot_inf_lines("##watermark", &budget, 1, true, mark);
  ImDrawList* list = ImGui::GetWindowDrawList();
  char label[32];
  snprintf(label, sizeof label, "%.0fms", budget);
  const ImVec2 at = plot::plot_to_pixels(xmin, budget);
  list->AddText(ImVec2(at.x + 4, at.y - ImGui::GetTextLineHeight()), ImGui::GetColorU32(ImGuiCol_TextDisabled), label);
  if (last >= first && first >= 0) {
    ImVec2 p0 = plot::plot_to_pixels((f64)first - 0.5, ymax), p1 = plot::plot_to_pixels((f64)last + 0.5, ymin);
    if (p1.x - p0.x < 2) p1.x = p0.x + 2;
    const f32 alpha = st.pinned_first >= 0 ? 0.35f : 0.20f;
    list->AddRectFilled(p0, p1, u32_of(ImVec4(0.95f, 0.55f, 0.25f, alpha)));
  }
  if (n > 0) {
    f64 mx, my;
    plot::get_plot_mouse_pos(&mx, &my);
    // The mouse may be far outside the plot (or nowhere: NaN); clamp before converting.
    const f64 at = std::floor(mx + 0.5);
    i64 i = at >= (f64)n ? n - 1 : at > 0.0 ? (i64)at : 0;
    if (hovered) {
      const ProfileFrame* f = frame_at((u32)i);
      if (f && f->end > 0.0)
        ImGui::SetTooltip("frame %llu\n%.3f ms\nclick to pin, drag for a range\nwheel zooms, right drag pans, right double click fits",
                          (unsigned long long)f->number, (f->end - f->start) * 1000.0);
      else if (f)
        ImGui::SetTooltip("frame %llu\nstill open", (unsigned long long)f->number);
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        st.strip_dragging = true;
        st.strip_anchor = i;
        pin_range(i, i);
      }
    }
    if (st.strip_dragging) {
      if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
        pin_range(st.strip_anchor, i);
      else
        st.strip_dragging = false;
    }
  }
  if (moved) {
    st.strip_follow = xmax >= (f64)n - 1.5;
    st.strip_width = xmax - xmin;
  }
  st.strip_limits[0] = xmin;
  st.strip_limits[1] = xmax;
  st.strip_hovered = hovered;
  plot::end();
}

// --- timeline ------------------------------------------------------------------------------

namespace {

// One timeline draw's mapping and what the pointer found.
struct Timeline {
  ImDrawList* list = nullptr;
  ImVec2 origin, rmin, rmax;
  f64 xmin = 0, ppm = 0;  // ms at the origin, pixels per ms
  f32 line = 0;
  f64 s0 = 0, s1 = 0, vis0 = 0, vis1 = 0, shortest = 0;
  f64 ymin = 0, ymax = 0;
  i32 highlight = -1;
  bool hovered = false;
  ImVec2 mouse;
  std::vector<f32> edge;  // per depth, the last drawn box's right pixel
  // Per depth, the time before which a span shorter than a pixel (`sub_pixel`) lands in a
  // column already drawn: skipped before any pixel arithmetic.
  std::vector<f64> skip_before;
  f64 sub_pixel = 0;
  const LaneRow* hover_row = nullptr;
  u32 hover_span = 0;
};

f32 px_of(const Timeline& t, f64 seconds) { return t.origin.x + (f32)(((seconds - t.s0) * 1000.0 - t.xmin) * t.ppm); }

void reset_edges(Timeline& t) {
  t.edge.assign(t.edge.size(), -1e9f);
  t.skip_before.assign(t.skip_before.size(), -HUGE_VAL);
}

// The last drawn box at `depth` ends in pixel column `e`. A later span inside the selection
// that ends before column e + 1 and is shorter than a pixel has its box's left edge at or
// before e, so the pixel test would skip it: a thousandth of a pixel is kept off both bounds.
void set_edge(Timeline& t, u16 depth, f32 e) {
  t.edge[depth] = e;
  if (t.skip_before.size() <= depth) t.skip_before.resize(depth + 1, -HUGE_VAL);
  t.skip_before[depth] = t.ppm > 0 && e >= t.rmin.x + 1
                             ? t.s0 + ((e + 1.0 - t.origin.x) / t.ppm + t.xmin) / 1000.0 - 1e-3 / t.ppm / 1000.0
                             : -HUGE_VAL;
}

// A span the pixel test would skip as a sub-pixel box in a column already drawn.
inline bool in_drawn_column(const Timeline& t, const Span& s) {
  if (s.depth >= t.skip_before.size()) return false;
  const f64 a = s.start, b = end_or(s, t.s1);
  return b < t.skip_before[s.depth] && b - a < t.sub_pixel && a >= t.s0 && b <= t.s1;
}

void draw_span(Timeline& t, const LaneRow& row, u32 index, const Span* s, bool markers) {
  if (!s || s->depth >= kDrawDepth) return;
  const f64 a = s->start, b = end_or(*s, t.s1);
  if (b <= t.vis0 || a >= t.vis1) return;
  if (t.shortest > 0 && b - a < t.shortest) return;
  const i32 line_no = row.first_line + 1 + s->depth;
  if (line_no < t.ymin - 1 || line_no > t.ymax) return;
  f32 x0 = std::max(px_of(t, std::max(t.s0, a)), t.rmin.x - 1);
  f32 x1 = std::min(px_of(t, std::min(t.s1, b)), t.rmax.x + 1);
  if (t.edge.size() <= s->depth) t.edge.resize(s->depth + 1, -1e9f);
  if (x1 - x0 < 1) {
    x0 = std::floor(x0);
    if (t.edge[s->depth] >= x0) return;
    x1 = x0 + 1;
  }
  set_edge(t, s->depth, std::floor(x1));
  const f32 top = t.origin.y + (f32)line_no * t.line;
  const f32 bottom = top + t.line - 1;
  ImVec4 colour = span_colour(s->kind, s->depth);
  const bool dimmed = t.highlight >= 0 && (i32)s->name != t.highlight;
  if (dimmed) colour = ImVec4(colour.x * 0.35f, colour.y * 0.35f, colour.z * 0.35f, colour.w);
  t.list->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), u32_of(colour));
  if (markers) {
    if (a < t.s0) t.list->AddRectFilled(ImVec2(x0, top), ImVec2(x0 + 2, bottom), kMarker);
    if (b > t.s1) t.list->AddRectFilled(ImVec2(x1 - 2, top), ImVec2(x1, bottom), kMarker);
  }
  const PanelState& st = state();
  if (st.picked_lane == row.lane && st.picked_span == (i32)index)
    t.list->AddRect(ImVec2(x0, top), ImVec2(x1, bottom), kPickedOutline, 0, 0, 2.0f);
  else if (name_passes_filter(s->name))
    t.list->AddRect(ImVec2(x0, top), ImVec2(x1, bottom), kMatchOutline, 0, 0, 1.0f);
  const f32 font = ImGui::GetFontSize();
  if (x1 - x0 > 36 && t.line >= 0.9f * font) {
    const f32 l = std::max(x0, t.rmin.x) + 3, r = std::min(x1, t.rmax.x) - 3;
    if (r - l > 12) {
      const char* text = name_text(s->name);
      ImGui::PushStyleColor(ImGuiCol_Text, dimmed ? kDimLabel : IM_COL32_WHITE);
      ImGui::RenderTextEllipsis(t.list, ImVec2(l, top + (t.line - 1 - font) / 2), ImVec2(r, bottom), r, r, text,
                                nullptr, nullptr);
      ImGui::PopStyleColor();
    }
  }
  if (t.hovered && t.mouse.x >= x0 && t.mouse.x < x1 && t.mouse.y >= top && t.mouse.y < bottom) {
    t.hover_row = &row;
    t.hover_span = index;
  }
}

void span_tooltip(const Timeline& t) {
  const Span* s = lane_span(t.hover_row->lane, t.hover_span);
  if (!s) return;
  const f64 b = end_or(*s, t.s1);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36);
  ImGui::TextColored(kYellow, "%s", name_text(s->name));
  ImGui::TextDisabled("%s  %s  depth %u", t.hover_row->lane->name, kind_name(s->kind), (u32)s->depth);
  ImGui::Text("t+ %.3f ms   dur %.3f ms   self %.3f ms", (s->start - t.s0) * 1000.0, (b - s->start) * 1000.0,
              self_time(t.hover_row->lane, t.hover_span, t.hover_row->end, t.s1) * 1000.0);
  if (s->start < t.s0 || b > t.s1) ImGui::TextDisabled("crosses the selection edge");
  ImGui::TextDisabled("click to pick, double click to zoom. shift+wheel zooms time only");
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The last frame's span under the pointer (for the double click that zooms to it).
struct HoverMemory {
  Lane* lane = nullptr;
  u32 span = 0;
  bool have = false;
};
HoverMemory g_hover;

}  // namespace

void draw_empty_timeline(const char* message) {
  if (!plot::begin("##profiler.timeline", ImVec2(-1, -1), plot::kPlotNoTitle | plot::kPlotNoLegend | plot::kPlotNoMenus | plot::kPlotNoInputs))
    return;
  plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
  plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
  ImVec2 rmin, rmax;
  plot::get_plot_rect(&rmin, &rmax);
  const ImVec2 size = ImGui::CalcTextSize(message);
  ImGui::GetWindowDrawList()->AddText(ImVec2((rmin.x + rmax.x - size.x) / 2, (rmin.y + rmax.y - size.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_TextDisabled), message);
  plot::end();
}

void draw_timeline(i64 first, i64 last, f64 s0, f64 s1) {
  PanelState& st = state();
  const f64 d_ms = (s1 - s0) * 1000.0;
  if (d_ms <= 0) return;
  const f32 h = ImGui::GetContentRegionAvail().y;
  const i32 total = st.total_lines;
  f64 v = total;
  if (h > 22.0f * total)
    v = h / 22.0;
  else if (14.0f * total > h)
    v = h / 14.0;
  const f64 big_v = std::max(1.0, v);
  const f64 m = std::max<f64>(total, big_v) + 1;
  ImGuiIO& io = ImGui::GetIO();
  // Shift and the wheel zoom time only: the rows keep the previous frame's range.
  const bool shift_zoom = io.KeyShift && st.timeline_hovered && st.timeline_limits[3] > st.timeline_limits[2];
  const f32 saved_wheel = io.MouseWheel, saved_wheel_h = io.MouseWheelH;
  if (io.KeyShift && st.timeline_hovered && io.MouseWheel == 0 && io.MouseWheelH != 0) {
    io.MouseWheel = io.MouseWheelH;
    io.MouseWheelH = 0;
  }
  const bool open = plot::begin("##profiler.timeline", ImVec2(-1, -1), plot::kPlotNoTitle | plot::kPlotNoLegend | plot::kPlotNoMenus);
  if (!open) {
    io.MouseWheel = saved_wheel;
    io.MouseWheelH = saved_wheel_h;
    return;
  }
  plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel);
  plot::setup_axis_format(plot::kX, "%g ms");
  plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisInvert);
  plot::setup_axis_limits_constraints(plot::kX, -0.05 * d_ms, 1.05 * d_ms);
  plot::setup_axis_zoom_constraints(plot::kX, std::min(d_ms, 0.01), 1.1 * d_ms);
  plot::setup_axis_limits_constraints(plot::kY, -1, m);
  plot::setup_axis_zoom_constraints(plot::kY, std::min<f64>(std::max<f64>(2, h / 48.0), m), m + 1);
  plot::setup_axis_limits(plot::kX, 0, d_ms, plot::kOnce);
  // Fits: the toolbar's request, a double click on empty space (all), or on a span (its time).
  const bool inside_before = st.timeline_hovered;
  bool fit = st.fit_request;
  st.fit_request = false;
  bool zoomed_to_span = false;
  if (inside_before && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    const LaneRow* row = g_hover.have ? find_row(g_hover.lane) : nullptr;
    const Span* s = row ? lane_span(row->lane, g_hover.span) : nullptr;
    if (s) {
      const f64 a = (std::max(s0, s->start) - s0) * 1000.0, b = (std::min(s1, end_or(*s, s1)) - s0) * 1000.0;
      plot::setup_axis_limits(plot::kX, a, std::max(b, a + 1e-6), plot::kAlways);
      zoomed_to_span = true;
    } else {
      fit = true;
    }
  }
  if (fit) {
    plot::setup_axis_limits(plot::kX, 0, d_ms, plot::kAlways);
    plot::setup_axis_limits(plot::kY, 0, big_v, plot::kAlways);
  } else if (!zoomed_to_span && d_ms != st.timeline_last_ms && st.timeline_limits[0] <= 1e-9 &&
             st.timeline_limits[1] >= st.timeline_last_ms - 1e-9) {
    plot::setup_axis_limits(plot::kX, 0, d_ms, plot::kAlways);
  }
  if (shift_zoom && !fit)
    plot::setup_axis_limits(plot::kY, st.timeline_limits[2], st.timeline_limits[3], plot::kAlways);
  else
    plot::setup_axis_limits(plot::kY, 0, big_v, plot::kOnce);

  Timeline t;
  plot::get_axis_limits(plot::kX, &t.xmin, nullptr);
  f64 xmax;
  plot::get_axis_limits(plot::kX, nullptr, &xmax);
  plot::get_axis_limits(plot::kY, &t.ymin, &t.ymax);
  t.hovered = plot::is_plot_hovered();
  plot::get_plot_rect(&t.rmin, &t.rmax);
  t.list = ImGui::GetWindowDrawList();
  t.origin = plot::plot_to_pixels(t.xmin, 0);
  const ImVec2 p1 = plot::plot_to_pixels(xmax, 1);
  t.ppm = xmax > t.xmin ? (p1.x - t.origin.x) / (xmax - t.xmin) : 0;
  t.line = p1.y - t.origin.y;
  t.s0 = s0;
  t.s1 = s1;
  t.vis0 = s0 + t.xmin / 1000.0;
  t.vis1 = s0 + xmax / 1000.0;
  t.shortest = st.min_span_ms / 1000.0;
  t.sub_pixel = t.ppm > 0 ? (1.0 - 1e-3) / t.ppm / 1000.0 : 0.0;
  t.highlight = st.hover_name >= 0 ? st.hover_name : st.focus_name;
  t.mouse = io.MousePos;
  st.timeline_origin = t.origin;
  st.timeline_px_per_ms = t.ppm;
  st.timeline_line_px = t.line;
  st.timeline_s0 = s0;

  // Frame separators.
  if (first < last)
    for (i64 f = first; f < last; ++f) {
      const ProfileFrame* fr = frame_at((u32)f);
      if (!fr || fr->end <= 0.0) continue;
      const f32 x = px_of(t, fr->end);
      if (x >= t.rmin.x && x <= t.rmax.x) t.list->AddLine(ImVec2(x, t.rmin.y), ImVec2(x, t.rmax.y), kSeparator);
    }
  const f32 font = ImGui::GetFontSize();
  for (const LaneRow& row : st.rows) {
    const f64 top = row.first_line, bottom = row.first_line + row.depth_lines + 1.0;
    if (bottom < t.ymin || top > t.ymax) continue;
    const f32 y = t.origin.y + (f32)row.first_line * t.line;
    t.list->AddRectFilled(ImVec2(t.rmin.x, y), ImVec2(t.rmax.x, y + t.line - 1), kHeaderBg);
    if (t.line >= 0.8f * font) {
      char label[160];
      snprintf(label, sizeof label, "%s  d%u", row.lane->name ? row.lane->name : "unnamed", (u32)row.depth_lines);
      t.list->AddText(ImVec2(t.rmin.x + 6, y + (t.line - font) / 2), u32_of(kYellow), label);
    }
    reset_edges(t);
    for (u32 k = 0; k < row.open_count; ++k) {
      const u32 index = row.lane->open_list.items[row.open_begin + k];
      if (index < span_count(row.lane)) draw_span(t, row, index, lane_span(row.lane, index), true);
    }
    reset_edges(t);
    // Only the spans that start before the visible end: their starts ascend.
    u32 lo = row.begin, hi = std::min(row.end, span_count(row.lane));
    const u32 end = hi;
    while (lo < hi) {
      const u32 mid = lo + (hi - lo) / 2;
      const Span* s = lane_span(row.lane, mid);
      if (s && s->start < t.vis1)
        lo = mid + 1;
      else
        hi = mid;
    }
    SpanReader spans(row.lane);
    for (u32 i = row.begin; i < lo && i < end; ++i) {
      const Span* s = spans.at(i);
      if (s && in_drawn_column(t, *s)) continue;
      draw_span(t, row, i, s, false);
    }
  }
  if (t.hover_row) span_tooltip(t);
  g_hover.have = t.hover_row != nullptr;
  g_hover.lane = t.hover_row ? t.hover_row->lane : nullptr;
  g_hover.span = t.hover_span;
  // A click (no drag) picks what is under the pointer, or drops the pick.
  if (t.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left);
    if (drag.x == 0 && drag.y == 0) {
      st.picked_lane = t.hover_row ? t.hover_row->lane : nullptr;
      st.picked_span = t.hover_row ? (i32)t.hover_span : -1;
      if (t.hover_row && st.pinned_first < 0) pin_range(first, last);
    }
  }
  st.timeline_limits[0] = t.xmin;
  st.timeline_limits[1] = xmax;
  st.timeline_limits[2] = t.ymin;
  st.timeline_limits[3] = t.ymax;
  st.timeline_hovered = t.hovered;
  st.timeline_last_ms = d_ms;
  plot::end();
  io.MouseWheel = saved_wheel;
  io.MouseWheelH = saved_wheel_h;
}

// --- side pane -----------------------------------------------------------------------------

void draw_side(i64 first, i64 last, f64 s0, f64 s1) {
  PanelState& st = state();
  const f64 l = s1 - s0;
  auto pct = [&](f64 v) { return l > 0 ? v / l * 100.0 : 0.0; };
  const LaneRow* row = find_row(st.picked_lane);
  if (row && st.picked_span >= 0 && (u32)st.picked_span < span_count(row->lane)) {
    const u32 i = (u32)st.picked_span;
    const Span* p = lane_span(row->lane, i);
    const f64 d = end_or(*p, s1) - p->start;
    const f64 self = self_time(row->lane, i, row->end, s1);
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(kPickedName, "%s", name_text(p->name));
    ImGui::PopTextWrapPos();
    ImGui::TextDisabled("%s  %s  depth %u  %u children", row->lane->name, kind_name(p->kind), (u32)p->depth,
                        child_count(row->lane, i, row->end));
    ImGui::Text("t+    %.3f ms", (p->start - s0) * 1000.0);
    ImGui::Text("dur   %.3f ms  (%.1f%%)", d * 1000.0, pct(d));
    ImGui::Text("self  %.3f ms  (%.1f%%)", self * 1000.0, pct(self));
    if (span_end(*p) < 0.0) ImGui::TextDisabled("still open");
    if (ImGui::SmallButton(imgui::icon_text("$code.copy copy###copy"))) copy_selection(false, false, s0, s1);
    tooltip("copy this span (ctrl+c)");
    ImGui::SameLine();
    if (ImGui::SmallButton("tree")) copy_selection(true, false, s0, s1);
    tooltip("copy this span and everything under it (ctrl+shift+c)");
    ImGui::SameLine();
    if (ImGui::SmallButton("tree + lanes")) copy_selection(true, true, s0, s1);
    tooltip("copy the tree plus what other lanes ran during it (ctrl+shift+alt+c)");
    ImGui::SameLine();
    const bool focused = st.focus_name == (i32)p->name;
    if (ImGui::SmallButton(focused ? "unfocus" : "focus")) st.focus_name = focused ? -1 : (i32)p->name;
    tooltip("dim every span with a different name");
    ImGui::SameLine();
    if (ImGui::SmallButton("clear")) {
      st.picked_lane = nullptr;
      st.picked_span = -1;
    }
  } else {
    ImGui::TextDisabled("click a span to pick it");
  }
  ImGui::Separator();
  if (st.filter.IsActive()) {
    u32 hits = 0;
    f64 total = 0;
    for (const SelfEntry& e : st.self_entries)
      if (name_passes_filter(e.name)) {
        hits += e.calls;
        total += e.total;
      }
    ImGui::TextColored(kHitColour, "%u hits  %.3f ms  (%.1f%% of selection)", hits, total * 1000.0, pct(total));
  } else {
    ImGui::TextDisabled("self time, %s", first < last ? "range" : "frame");
  }
  if (st.focus_name != -1) {
    ImGui::SameLine();
    if (ImGui::SmallButton("clear focus")) st.focus_name = -1;
  }
  st.hover_name = -1;
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##profiler.self", 5, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("self ms", ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableSetupColumn("self %", ImGuiTableColumnFlags_NoSort);
  ImGui::TableSetupColumn("calls", ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableSetupColumn("total ms", ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableHeadersRow();
  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
    if (specs->SpecsDirty) {
      st.resort = true;
      if (specs->SpecsCount > 0) {
        st.sort_column = specs->Specs[0].ColumnIndex;
        st.sort_ascending = specs->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
      }
      specs->SpecsDirty = false;
    }
  }
  if (st.resort || st.self_order.size() != st.self_entries.size()) sort_self_table(st.sort_column, st.sort_ascending);
  std::vector<i32> shown;
  shown.reserve(st.self_order.size());
  const bool filtering = st.filter.IsActive();
  for (i32 i : st.self_order)
    if (!filtering || name_passes_filter(st.self_entries[i].name)) shown.push_back(i);
  ImGuiListClipper clipper;
  clipper.Begin((int)shown.size());
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const SelfEntry& e = st.self_entries[shown[r]];
      ImGui::TableNextRow();
      ImGui::PushID((int)e.name);
      ImGui::TableSetColumnIndex(0);
      swatch("##src", kind_colour(e.kind), ImVec2(8, ImGui::GetTextLineHeight()));
      ImGui::SameLine(0, 4);
      const char* text = name_text(e.name);
      if (ImGui::Selectable(text, st.focus_name == (i32)e.name, ImGuiSelectableFlags_SpanAllColumns))
        st.focus_name = st.focus_name == (i32)e.name ? -1 : (i32)e.name;
      if (ImGui::IsItemHovered()) {
        st.hover_name = (i32)e.name;
        ImGui::SetTooltip("%s\n%s  click to focus", text, kind_name(e.kind));
      }
      ImGui::TableSetColumnIndex(1);
      ImGui::Text("%.3f", e.self * 1000.0);
      ImGui::TableSetColumnIndex(2);
      ImGui::Text("%.1f", pct(e.self));
      ImGui::TableSetColumnIndex(3);
      ImGui::Text("%u", e.calls);
      ImGui::TableSetColumnIndex(4);
      ImGui::Text("%.3f", e.total * 1000.0);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

// --- the panel -----------------------------------------------------------------------------

void draw() {
  if (!initialized()) return;
  PanelState& st = state();
  if (st.seen_generation != generation()) reset_view();
  i64 first = 0, last = -1;
  const bool have = selection_range(&first, &last);
  draw_toolbar(have ? first : -1, have ? last : -1);
  f64 s0 = 0, s1 = 0;
  if (have) selection_times(first, last, &s0, &s1);
  handle_keys(have ? first : -1, have ? last : -1, s0, s1);
  if (st.step_mode && !ImGui::IsKeyPressed(imgui::keys::Key0, false)) {
    ImGui::TextDisabled("step mode: press 0 to draw one frame of the profiler, \\ or the step toggle leaves it");
    return;
  }
  const f32 width = ImGui::GetContentRegionAvail().x * 0.7f;
  if (have) {
    draw_frames(first, last);
    const i64 n = frame_count();
    f64 sum = 0, top = 0;
    i32 counted = 0;
    for (i64 i = std::max<i64>(0, n - 60); i < n; ++i) {
      const ProfileFrame* f = frame_at((u32)i);
      if (!f || f->end <= 0.0) continue;
      const f64 ms = (f->end - f->start) * 1000.0;
      sum += ms;
      top = std::max(top, ms);
      ++counted;
    }
    const f64 avg = counted ? sum / counted : 0.0;
    build_layout(first, last, s1);
    if (st.picked_lane && !selection_valid()) {
      st.picked_lane = nullptr;
      st.picked_span = -1;
    }
    u64 spans = 0;
    for (const LaneRow& r : st.rows) spans += r.end - r.begin;
    const ProfileFrame* a = frame_at((u32)first);
    const ProfileFrame* b = frame_at((u32)last);
    const char* live = b && b->end < 0.0 ? "  live" : "";
    const f64 d_ms = (s1 - s0) * 1000.0;
    if (first < last)
      ImGui::Text("frames %llu-%llu (%d)   %.3f ms%s   %u spans", (unsigned long long)a->number,
                  (unsigned long long)b->number, (int)(last - first + 1), d_ms, live, (u32)spans);
    else
      ImGui::Text("frame %llu   %.3f ms%s   %u spans", (unsigned long long)a->number, d_ms, live, (u32)spans);
    ImGui::SameLine();
    ImGui::TextDisabled("   avg(60) %.2f  max(60) %.2f   %s", avg, top, st.pinned_first < 0 ? "following newest" : "pinned");
    ImGui::BeginChild("##profiler.timeline", ImVec2(width, 0), false);
    draw_timeline(first, last, s0, s1);
    ImGui::EndChild();
  } else {
    draw_frames(0, -1);
    st.rows.clear();
    st.self_entries.clear();
    st.self_order.clear();
    st.total_lines = 0;
    st.layout_key.generation = -1;
    st.picked_lane = nullptr;
    st.picked_span = -1;
    ImGui::TextDisabled("no frames");
    ImGui::BeginChild("##profiler.timeline", ImVec2(width, 0), false);
    draw_empty_timeline(is_recording() ? "waiting for the first frame" : "press record to capture a frame");
    ImGui::EndChild();
  }
  ImGui::SameLine();
  ImGui::BeginChild("##profiler.side", ImVec2(0, 0), true);
  draw_side(have ? first : 0, have ? last : 0, s0, s1);
  ImGui::EndChild();
}

// --- dump dialogs --------------------------------------------------------------------------

namespace {

struct DumpRequest {
  bind::DialogRequest request;
  char location[512];
};

void free_request(DumpRequest* r) {
  if (initialized()) VN_DELETE(profiler::alloc(), r);
}

void dump_dialog_done(void* user, const vn::Array<const char*>* paths, const char* error) {
  DumpRequest* r = (DumpRequest*)user;
  if (paths && paths->count > 0 && initialized()) {
    if (r->request.kind == bind::kDialogSaveFile)
      save(paths->items[0]);
    else
      load(paths->items[0]);
  } else if (error) {
    spdlog::warn("vorn / profiler / file dialog: {}\n", error);
  }
  frame::tick_end([r] { free_request(r); });
}

}  // namespace

bind::DialogRequest* make_dump_request(i32 kind) {
  if (!initialized()) return nullptr;
  DumpRequest* r = VN_NEW_TAG(profiler::alloc(), "browse_for", DumpRequest);
  snprintf(r->location, sizeof r->location, "%s", dump_name());
  r->request.kind = kind;
  r->request.allow_many = 0;
  r->request.location = r->location;
  r->request.on_done = dump_dialog_done;
  r->request.user = r;
  r->request.filters[0] = bind::DialogFilter{"vorn profile", "vnprof"};
  r->request.filter_count = 1;
  return &r->request;
}

}  // namespace debugvis

void browse_for(i32 kind) {
  bind::DialogRequest* request = debugvis::make_dump_request(kind);
  if (!request) return;
  if (!bind::show_dialog(request)) {
    // Refused (another dialog is open): no result will come for it.
    spdlog::warn("vorn / profiler / file dialog: another dialog is open\n");
    VN_DELETE(profiler::alloc(), (debugvis::DumpRequest*)request->user);
  }
}

}  // namespace vorn::profiler
