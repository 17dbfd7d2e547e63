// The "Script" debug panel: registration and state, the state line, the dials, the shared
// helpers (phase colours, byte texts, time cells, kinds tables), the heap capture views with
// their rings, the per-frame graphs and the cycle list with its detail.

#include "core/runtime/script/vorn.script.gc.debugvis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::script::debugvis {
namespace plot = vorn::imgui::plot;

namespace {

const ImVec4 kMarking(0.95f, 0.3f, 0.35f, 1.0f);
const ImVec4 kSweeping(0.95f, 0.65f, 0.25f, 1.0f);
const ImVec4 kFreeing(0.4f, 0.85f, 1.0f, 1.0f);
const ImVec4 kIdle(0.55f, 0.55f, 0.6f, 1.0f);
const ImVec4 kHeading(0.95f, 0.88f, 0.4f, 1.0f);
const ImVec4 kShrink(0.45f, 0.9f, 0.5f, 1.0f);
constexpr f64 kMiB = 1048576.0;

ImVec4 dimmed() { return ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]; }

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void dim(const char* text) { ImGui::TextColored(dimmed(), "%s", text); }

void share_bar(f32 fraction) {
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1, ImGui::GetFontSize() * 0.6f), "");
}

bool setting_ready() { return settings::initialized(); }
bool read_bool(ID32 key, bool def) { return setting_ready() ? settings::get_bool(key, def) : def; }
f64 read_number(ID32 key, f64 def) { return setting_ready() ? settings::get_number(key, def) : def; }
i32 read_int32(ID32 key, i32 def) { return setting_ready() ? settings::get_int32(key, def) : def; }

constexpr i32 kDefaultGrowth = 50;

}  // namespace

State& state() {
  static State s;
  return s;
}

void init() {
  State& s = state();
  if (s.registered) return;
  if (!vorn::debugvis::find_panel("Script")) vorn::debugvis::add_panel("Script", draw, 1, nullptr);
  s.registered = true;
  spdlog::debug("vorn / script / debugvis / init\n");
}

void shutdown() {
  State& s = state();
  s.registered = false;
  s.selected_cycle = 0;
  forget_capture();
  s.last_full_ms = -1.0;
}

void draw() {
  if (!ImGui::BeginTabBar("##script.tabs")) return;
  if (ImGui::BeginTabItem("gc")) {
    gc_tab();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void gc_tab() {
  gc::watch();
  // A capture of a VM that is gone has nothing left to show.
  capture_current();
  state_line();
  dials();
  heap_section();
  graphs();
  cycles();
}

// --- helpers ----------------------------------------------------------------------------------

ImVec4 phase_color(int phase) {
  switch (phase) {
    case 1: return kMarking;
    case 2: return kSweeping;
    case 3: return kFreeing;
    default: return kIdle;
  }
}

const char* bytes_text(u64 bytes, char out[64]) {
  strings::format_size(bytes, out, 64);
  return out;
}

std::string bytes_string(u64 bytes) {
  char buffer[64];
  return bytes_text(bytes, buffer);
}

void ms_cell(f64 seconds, bool highlight) {
  if (!(seconds > 0)) {
    dim("-");
    return;
  }
  const f64 ms = seconds * 1000.0;
  if (highlight && ms >= state().spike_ms)
    ImGui::TextColored(kMarking, "%.3f", ms);
  else
    ImGui::Text("%.3f", ms);
}

void kinds_rows(const i64* counts, i32 n, std::vector<i32>& rows, i64& sum) {
  rows.clear();
  sum = 0;
  for (i32 i = 0; i < n; ++i) {
    sum += counts[i];
    if (counts[i] > 0) rows.push_back(i);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](i32 a, i32 b) { return counts[a] > counts[b]; });
}

void kinds_table(const char* id, const char* title, const i64* counts, i32 n, const i64* earlier) {
  std::vector<i32> rows;
  i64 sum = 0;
  kinds_rows(counts, n, rows, sum);
  ImGui::TextColored(kHeading, "%s", title);
  ImGui::SameLine();
  ImGui::TextColored(dimmed(), "%lld", (long long)sum);
  const i32 columns = earlier ? 4 : 3;
  if (!ImGui::BeginTable(id, columns, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn("kind");
  ImGui::TableSetupColumn("count");
  if (earlier) ImGui::TableSetupColumn("change");
  ImGui::TableSetupColumn("share", ImGuiTableColumnFlags_WidthStretch);
  for (i32 i : rows) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(i < gc::kind_count() ? gc::kind_name((u32)i) : "value");
    ImGui::TableSetColumnIndex(1);
    ImGui::Text("%lld", (long long)counts[i]);
    i32 column = 2;
    if (earlier) {
      ImGui::TableSetColumnIndex(column++);
      const i64 d = counts[i] - earlier[i];
      if (earlier[i] < counts[i])
        ImGui::TextColored(kMarking, "+%lld", (long long)d);
      else if (d < 0)
        ImGui::TextColored(kShrink, "%lld", (long long)d);
      else
        dim("0");
    }
    ImGui::TableSetColumnIndex(column);
    share_bar(sum < 1 ? 0.0f : (f32)((f64)counts[i] / (f64)sum));
  }
  ImGui::EndTable();
}

// --- state line -------------------------------------------------------------------------------

StateFigures state_figures() {
  StateFigures f;
  f.heap = gc::bytes_allocated();
  f.next = gc::next_gc();
  f.ratio = f.next ? (f64)f.heap / (f64)f.next : 0.0;
  const u64 written = gc::frames_written();
  const u64 n = std::min<u64>(60, written);
  u64 sum = 0;
  for (u64 back = 0; back < n; ++back)
    if (const gc::FrameSample* sample = gc::frame_at(written - 1 - back)) sum += sample->allocated;
  f.alloc_per_frame = n ? sum / n : 0;
  return f;
}

void state_line() {
  const gc::State phase = gc::state();
  ImGui::TextColored(phase_color(phase), "%s", gc::state_name(phase));
  tooltip(
      "idle: waiting for the heap to pass the next threshold\nmarking: walks every reachable object, in one frame\n"
      "sweeping: walks the object list in slices, collecting the unreachable\nfreeing: frees the collected objects in "
      "slices");
  const StateFigures f = state_figures();
  char a[64], b[64];
  ImGui::SameLine();
  ImGui::Text("heap %s / next %s", bytes_text(f.heap, a), bytes_text(f.next, b));
  tooltip("the heap counter and the threshold that starts the next collection. the counter resets to the live size when "
          "a mark runs");
  ImGui::SameLine();
  ImGui::ProgressBar((f32)std::min(1.0, f.ratio), ImVec2(120, ImGui::GetFontSize() * 0.6f), "");
  tooltip("how close the heap is to starting the next collection");
  ImGui::SameLine();
  ImGui::Text("%.0f%%", f.ratio * 100.0);
  ImGui::SameLine();
  ImGui::Text("to free %lld", (long long)gc::to_free());
  tooltip("objects swept and waiting to be freed");
  ImGui::SameLine();
  ImGui::Text("alloc %s / frame", bytes_text(f.alloc_per_frame, a));
  tooltip("script allocation per frame, averaged over the last 60 frames. the garbage the gc has to keep up with");
  ImGui::SameLine();
  ImGui::Text("pinned %lld (%s)", (long long)gc::pinned_objects(), bytes_text(gc::pinned_bytes(), a));
  tooltip("loaded code (classes, methods, functions, their strings) kept out of mark and sweep. pinned when a frame gc "
          "cycle starts, cleared by a full collect or a capture");
  ImGui::SameLine();
  const u64 cycles = gc::cycles_written();
  ImGui::TextColored(dimmed(), "%llu cycles", (unsigned long long)cycles);
  if (cycles > 0)
    if (const gc::Cycle* newest = gc::cycle_at(cycles - 1)) {
      ImGui::SameLine();
      ImGui::TextColored(dimmed(), "last %.1fs ago", runtime::now() - newest->start);
    }
}

// --- dials ------------------------------------------------------------------------------------

void write_heap_growth(i32 percent) { settings::set_int32(gc::kHeapGrowthSetting, std::clamp(percent, 1, 10000), false); }

void write_min_heap_mb(f32 mb) {
  const f64 clamped = std::clamp((f64)mb, 0.25, 2047.0);
  settings::set_int32(gc::kMinHeapSetting, (i32)(clamped * 1024.0 * 1024.0), false);
}

const char* mark_workers_format(int workers) { return workers == 0 ? "all" : "%d"; }

void full_collect() {
  // A cycle under way is not finished for it: the button measures a whole collection alone.
  state().last_full_ms = gc::state() != gc::kIdle ? -1000.0 : gc::collect_full() * 1000.0;
}

namespace {

void dial_row(const char* label, const char* about) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextUnformatted(label);
  ImGui::TableSetColumnIndex(2);
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(dimmed(), "%s", about);
  ImGui::PopTextWrapPos();
  ImGui::TableSetColumnIndex(1);
  ImGui::SetNextItemWidth(-1);
}

}  // namespace

void dials() {
  if (ImGui::CollapsingHeader("dials###dials", ImGuiTreeNodeFlags_DefaultOpen)) {
    if (ImGui::BeginTable("##gc.dials", 3, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("dial", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 220);
      ImGui::TableSetupColumn("about", ImGuiTableColumnFlags_WidthStretch);
      const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;

      dial_row("frame gc", "on: collect in slices across frames. off: every collection runs whole, inside the allocation "
                           "that triggered it");
      bool frame_gc = read_bool(gc::kFrameGcSetting, true);
      if (ImGui::Checkbox("##frame_gc", &frame_gc)) settings::set_bool(gc::kFrameGcSetting, frame_gc, false);

      dial_row("slice ms", "time budget per frame for sweep and free. read when a collection starts. mark is not sliced");
      f32 slice = (f32)read_number(gc::kSliceMsSetting, 1.0);
      if (ImGui::DragFloat("##slice", &slice, 0.05f, 0.05f, 50.0f, "%.2f ms", clamp))
        settings::set_number(gc::kSliceMsSetting, slice, false);

      dial_row("heap growth %", "the next threshold is the live size plus this percent of it, set at each mark");
      i32 growth = read_int32(gc::kHeapGrowthSetting, kDefaultGrowth);
      if (ImGui::DragInt("##growth", &growth, 1.0f, 1, 10000, "%d %%", clamp)) write_heap_growth(growth);

      dial_row("min heap", "the threshold never goes below this");
      f32 min_heap = (f32)(read_int32(gc::kMinHeapSetting, script::kDefaultMinHeap) / kMiB);
      if (ImGui::DragFloat("##min_heap", &min_heap, 0.25f, 0.25f, 2047.0f, "%.2f MB", clamp)) write_min_heap_mb(min_heap);

      dial_row("initial heap", "the first threshold, only read when the vm is created");
      ImGui::TextColored(dimmed(), "%.2f MB", read_int32(gc::kInitialHeapSetting, script::kDefaultInitialHeap) / kMiB);

      dial_row("free frames cap", "after this many frames of freeing, the rest is freed at once in that frame, ignoring "
                                  "the slice");
      int cap = (int)std::min<i64>(gc::free_max_frames(), 100000);
      if (ImGui::DragInt("##free_cap", &cap, 1.0f, 1, 100000, "%d frames", clamp)) gc::set_free_max_frames(cap);

      dial_row("clock every",
               "sweep and free check the time once per this many objects. reading the clock costs about as much as "
               "freeing a small object, so checking less often gets more done per slice, overshooting it by up to this "
               "many objects");
      int every = gc::clock_every();
      if (ImGui::DragInt("##clock_every", &every, 4.0f, 1, 65536, "%d objects", clamp)) gc::set_clock_every(every);

      dial_row("pin code", "keep loaded code out of mark and sweep, `vorn.script.gc_pin`. off unpins at the next cycle "
                           "start");
      bool pin = gc::pin_code();
      if (ImGui::Checkbox("##pin_code", &pin)) gc::set_pin_code(pin);

      dial_row("parallel mark", "blacken on the job system, `vorn.script.gc_parallel_mark`. off uses wren's serial "
                                "blacken");
      bool parallel = gc::parallel_mark();
      if (ImGui::Checkbox("##parallel_mark", &parallel)) gc::set_parallel_mark(parallel);
      ImGui::SameLine();
      ImGui::TextColored(dimmed(), "%d used", gc::mark_workers_used());

      dial_row("mark workers", "how many workers the parallel mark uses, `vorn.script.gc_mark_workers`. 0 uses every "
                               "task thread");
      int workers = gc::mark_workers();
      if (ImGui::DragInt("##mark_workers", &workers, 0.1f, 0, 256, mark_workers_format(workers), clamp))
        gc::set_mark_workers(workers);

      dial_row("background sweep", "sweep and free on one job system worker, `vorn.script.gc_background_sweep`. read "
                                   "when a mark ends. off sweeps and frees in main thread slices");
      bool background = gc::background_sweep();
      if (ImGui::Checkbox("##background_sweep", &background)) gc::set_background_sweep(background);

      dial_row("background ms", "time budget per frame for the background sweep, `vorn.script.gc_background_ms`");
      f32 background_ms = (f32)gc::background_ms();
      if (ImGui::DragFloat("##background_ms", &background_ms, 0.1f, 0.1f, 100.0f, "%.1f ms", clamp))
        gc::set_background_ms(background_ms);
      ImGui::EndTable();
    }
  }
  if (ImGui::SmallButton(imgui::icon_text("$code.play collect###collect"))) gc::collect_start();
  tooltip("start a sliced collection now, when idle");
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.debug-stop full collect###full"))) full_collect();
  tooltip("run a whole collection right now in one go, when idle, to see what it costs");
  const State& s = state();
  if (s.last_full_ms >= 0) {
    ImGui::SameLine();
    ImGui::TextColored(dimmed(), "last full collect %.3f ms", s.last_full_ms);
  }
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.clear-all clear history###clear"))) gc::clear_history();
}

// --- heap capture -----------------------------------------------------------------------------

void forget_capture() {
  State& s = state();
  s.capture = gc::HeapCapture{};
  s.rings.clear();
  s.rings_path.clear();
  s.selected_root = -1;
}

bool capture_current() {
  State& s = state();
  if (!s.capture.valid) return false;
  if (s.capture_generation == script::vm_generation() && script::vm()) return true;
  forget_capture();
  return false;
}

bool take_capture() {
  State& s = state();
  if (gc::state() != gc::kIdle) return false;
  gc::HeapCapture next;
  if (!gc::capture_heap(&next, s.collect_first)) return false;
  s.capture = std::move(next);
  s.capture_generation = script::vm_generation();
  build_rings();
  s.rings_path.clear();
  s.selected_root = -1;
  return true;
}

i64 pair_value(const gc::KindPair& pair) { return state().by_objects ? pair.count : pair.bytes; }
i64 root_value(const gc::HeapRoot& root) { return state().by_objects ? root.objects : root.bytes; }

std::string ring_label(u64 value) {
  if (state().by_objects) return std::to_string(value) + " objects";
  return bytes_string(value);
}

void build_rings() {
  State& s = state();
  imgui::rings::Tree& tree = s.rings;
  tree.clear();
  const gc::HeapCapture& c = s.capture;
  for (const gc::HeapRoot& root : c.roots) {
    const i32 owner = imgui::rings::add(tree, 0, root.owner, 0);
    const i32 node = imgui::rings::add(tree, owner, root.name, 0);
    for (i32 k = 0; k < gc::kKindCount; ++k) {
      const i64 v = pair_value(root.kinds[k]);
      if (v != 0) imgui::rings::add(tree, node, gc::kind_name((u32)k), (u64)v);
    }
  }
  // Children always follow their parent: from the end, each node gets at least its children's sum.
  for (i64 i = (i64)tree.size() - 1; i >= 1; --i) {
    u64 sum = 0;
    for (i32 child : tree[(u64)i].children) sum += tree[(u64)child].size;
    if (sum > tree[(u64)i].size) tree[(u64)i].size = sum;
  }
  if (!tree.empty()) {
    u64 sum = 0;
    for (i32 child : tree[0].children) sum += tree[(u64)child].size;
    tree[0].size = sum;
  }
  if (s.include_code && c.unretained_objects > 0) {
    const i32 rest = imgui::rings::add(tree, 0, kRestName, 0);
    u64 sum = 0;
    for (i32 k = 0; k < gc::kKindCount; ++k) {
      const i64 v = pair_value(c.rest_kinds[k]);
      if (v == 0) continue;
      imgui::rings::add(tree, rest, gc::kind_name((u32)k), (u64)v);
      sum += (u64)v;
    }
    tree[(u64)rest].size = sum;
    tree[0].size += sum;
  }
}

void select_root(i32 row) {
  State& s = state();
  s.selected_root = row;
  s.rings_path.clear();
  if (row == kRootRest) {
    if (s.include_code) s.rings_path.push_back(kRestName);
  } else if (row >= 0 && (u64)row < s.capture.roots.size()) {
    s.rings_path.push_back(s.capture.roots[(u64)row].owner);
    s.rings_path.push_back(s.capture.roots[(u64)row].name);
  }
}

void select_from_path() {
  State& s = state();
  if (s.rings_path.empty()) return;
  if (s.rings_path[0] == kRestName) {
    s.selected_root = kRootRest;
    return;
  }
  if (s.rings_path.size() < 2) return;
  for (u64 i = 0; i < s.capture.roots.size(); ++i) {
    const gc::HeapRoot& r = s.capture.roots[i];
    if (r.owner == s.rings_path[0] && r.name == s.rings_path[1]) {
      s.selected_root = (i32)i;
      return;
    }
  }
}

namespace {

const char* root_kind_name(i32 kind) {
  switch (kind) {
    case 1: return "statics";
    case 2: return "native";
    case 3: return "fiber";
    default: return "variable";
  }
}

struct RootView {
  const char* owner;
  const char* name;
  i32 kind;
  i64 objects, bytes;
};

RootView root_view(i32 row) {
  const gc::HeapCapture& c = state().capture;
  if (row == kRootRest) return {kRestName, "code, classes, modules", -1, c.unretained_objects, c.unretained_bytes};
  const gc::HeapRoot& r = c.roots[(u64)row];
  return {r.owner.c_str(), r.name.c_str(), r.root_kind, r.objects, r.bytes};
}

int text_order(const char* a, const char* b) {
  const int c = strcmp(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The table's first sort spec (column user id and direction), or the given default.
void table_sort(i32& column, bool& descending) {
  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
    if (specs->SpecsCount > 0) {
      column = (i32)specs->Specs[0].ColumnUserID;
      descending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
    }
    specs->SpecsDirty = false;
  }
}

}  // namespace

void root_rows(std::vector<i32>& rows, i32 column, bool descending) {
  const gc::HeapCapture& c = state().capture;
  rows.clear();
  for (u64 i = 0; i < c.roots.size(); ++i) rows.push_back((i32)i);
  if (c.unretained_objects > 0) rows.push_back(kRootRest);
  std::stable_sort(rows.begin(), rows.end(), [&](i32 x, i32 y) {
    const RootView a = root_view(x), b = root_view(y);
    int o = 0;
    switch (column) {
      case 0: o = text_order(a.owner, b.owner); break;
      case 1: o = text_order(a.name, b.name); break;
      case 2: o = order(a.kind, b.kind); break;
      case 3: o = order(a.objects, b.objects); break;
      default: o = order(a.bytes, b.bytes); break;
    }
    return descending ? o > 0 : o < 0;
  });
}

void class_rows(std::vector<i32>& rows, i32 column, bool descending) {
  const State& s = state();
  rows.clear();
  for (u64 i = 0; i < s.capture.classes.size(); ++i) {
    const std::string& name = s.capture.classes[i].name;
    if (s.class_filter.PassFilter(name.c_str(), name.c_str() + name.size())) rows.push_back((i32)i);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](i32 x, i32 y) {
    const gc::HeapClass& a = s.capture.classes[(u64)x];
    const gc::HeapClass& b = s.capture.classes[(u64)y];
    int o = 0;
    switch (column) {
      case 0: o = a.name.compare(b.name) < 0 ? -1 : a.name.compare(b.name) > 0 ? 1 : 0; break;
      case 1: o = order(a.foreign, b.foreign); break;
      case 3: o = order(a.bytes, b.bytes); break;
      default: o = order(a.count, b.count); break;
    }
    return descending ? o > 0 : o < 0;
  });
}

void retained_tab() {
  State& s = state();
  const f32 row_width = ImGui::GetContentRegionAvail().x;
  if (s.roots_width < 0) s.roots_width = row_width * 0.55f;
  if (ImGui::BeginChild("##heap.retained.table", ImVec2(s.roots_width, 420), false)) {
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##heap.roots", 6, flags)) {
      const ImGuiTableColumnFlags desc = ImGuiTableColumnFlags_PreferSortDescending;
      ImGui::TableSetupScrollFreeze(0, 1);
      ImGui::TableSetupColumn("module / owner", ImGuiTableColumnFlags_WidthFixed, 200, 0);
      ImGui::TableSetupColumn("root", ImGuiTableColumnFlags_WidthFixed, 180, 1);
      ImGui::TableSetupColumn("kind", ImGuiTableColumnFlags_WidthFixed, 0, 2);
      ImGui::TableSetupColumn("objects", ImGuiTableColumnFlags_WidthFixed | desc, 0, 3);
      ImGui::TableSetupColumn("bytes", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort | desc, 0, 4);
      ImGui::TableSetupColumn("share", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoSort, 0, 5);
      ImGui::TableHeadersRow();
      i32 column = 4;
      bool descending = true;
      table_sort(column, descending);
      std::vector<i32> rows;
      root_rows(rows, column, descending);
      const u64 centre = s.rings.empty() ? 0 : s.rings[0].size;
      ImGuiListClipper clipper;
      clipper.Begin((int)rows.size());
      while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const i32 row = rows[(u64)i];
          const RootView v = root_view(row);
          ImGui::TableNextRow();
          ImGui::PushID(row);
          ImGui::TableSetColumnIndex(0);
          if (ImGui::Selectable(v.owner, s.selected_root == row,
                                ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
            select_root(row);
          if (row == kRootRest)
            tooltip("code, classes, modules and what only they reach: fn constants, class method tables, module "
                    "internals");
          ImGui::TableSetColumnIndex(1);
          ImGui::TextUnformatted(v.name);
          ImGui::TableSetColumnIndex(2);
          dim(row == kRootRest ? "-" : root_kind_name(v.kind));
          ImGui::TableSetColumnIndex(3);
          ImGui::Text("%lld", (long long)v.objects);
          ImGui::TableSetColumnIndex(4);
          ImGui::TextUnformatted(bytes_string((u64)std::max<i64>(0, v.bytes)).c_str());
          ImGui::TableSetColumnIndex(5);
          if (row == kRootRest && !s.include_code) {
            dim("-");
          } else {
            const i64 value = s.by_objects ? v.objects : v.bytes;
            share_bar(centre == 0 ? 0.0f : (f32)((f64)value / (f64)centre));
          }
          ImGui::PopID();
        }
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
  tooltip("what each root keeps alive: module variables, class statics, native handles and the running fiber. each "
          "object counts once, under the first root that reaches it");
  vorn::debugvis::side_split("##heap.retained.split", &s.roots_width, row_width);
  if (ImGui::BeginChild("##heap.retained.rings", ImVec2(0, 420), false)) {
    bool changed = ImGui::Checkbox("include code", &s.include_code);
    tooltip("add the objects not under a root (code, classes, modules) to the rings and the share column");
    ImGui::SameLine();
    changed = ImGui::Checkbox("by objects", &s.by_objects) || changed;
    tooltip("size the rings and the share column by object count instead of bytes");
    if (changed && s.capture.valid) {
      build_rings();
      select_root(s.selected_root);
    }
    const std::vector<std::string> before = s.rings_path;
    imgui::rings::draw(s.rings, s.rings_path, ring_label, "capture the heap to see what holds it", kHeading);
    if (s.rings_path != before) select_from_path();
  }
  ImGui::EndChild();
  if (s.selected_root == kRootRest) {
    ImGui::TextColored(kHeading, "%s", kRestName);
    ImGui::SameLine();
    ImGui::TextColored(dimmed(), "%lld objects, %s", (long long)s.capture.unretained_objects,
                       bytes_string((u64)std::max<i64>(0, s.capture.unretained_bytes)).c_str());
    i64 counts[gc::kKindCount];
    for (i32 k = 0; k < gc::kKindCount; ++k) counts[k] = s.capture.rest_kinds[k].count;
    kinds_table("##heap.rest.kinds", "kinds", counts, gc::kKindCount, nullptr);
  } else if (s.selected_root >= 0 && (u64)s.selected_root < s.capture.roots.size()) {
    const gc::HeapRoot& r = s.capture.roots[(u64)s.selected_root];
    ImGui::TextColored(kHeading, "%s . %s", r.owner.c_str(), r.name.c_str());
    ImGui::SameLine();
    ImGui::TextColored(dimmed(), "%lld objects, %s", (long long)r.objects, bytes_string((u64)std::max<i64>(0, r.bytes)).c_str());
    i64 counts[gc::kKindCount];
    for (i32 k = 0; k < gc::kKindCount; ++k) counts[k] = r.kinds[k].count;
    kinds_table("##heap.root.kinds", "kinds", counts, gc::kKindCount, nullptr);
  }
}

void kinds_tab() {
  const gc::HeapCapture& c = state().capture;
  if (!ImGui::BeginTable("##heap.kinds", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn("kind");
  ImGui::TableSetupColumn("objects");
  ImGui::TableSetupColumn("bytes");
  ImGui::TableSetupColumn("share of bytes", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  std::vector<i32> rows;
  for (i32 k = 0; k < gc::kKindCount; ++k)
    if (c.kinds[k].count > 0) rows.push_back(k);
  std::stable_sort(rows.begin(), rows.end(), [&](i32 a, i32 b) { return c.kinds[a].bytes > c.kinds[b].bytes; });
  for (i32 k : rows) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(gc::kind_name((u32)k));
    ImGui::TableSetColumnIndex(1);
    ImGui::Text("%lld", (long long)c.kinds[k].count);
    ImGui::TableSetColumnIndex(2);
    ImGui::TextUnformatted(bytes_string((u64)std::max<i64>(0, c.kinds[k].bytes)).c_str());
    ImGui::TableSetColumnIndex(3);
    share_bar(c.bytes == 0 ? 0.0f : (f32)((f64)c.kinds[k].bytes / (f64)c.bytes));
  }
  ImGui::EndTable();
}

void classes_tab() {
  State& s = state();
  ImGui::SetNextItemWidth(240);
  if (ImGui::InputTextWithHint("##heap.class.filter", "filter class (a,b -c)", s.class_filter.InputBuf,
                               IM_ARRAYSIZE(s.class_filter.InputBuf)))
    s.class_filter.Build();
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##heap.classes", 4, flags, ImVec2(0, 380))) return;
  const ImGuiTableColumnFlags desc = ImGuiTableColumnFlags_PreferSortDescending;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("class", ImGuiTableColumnFlags_WidthFixed, 280, 0);
  ImGui::TableSetupColumn("kind", ImGuiTableColumnFlags_WidthFixed, 0, 1);
  ImGui::TableSetupColumn("count", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort | desc, 0, 2);
  ImGui::TableSetupColumn("bytes", ImGuiTableColumnFlags_WidthStretch | desc, 0, 3);
  ImGui::TableHeadersRow();
  i32 column = 2;
  bool descending = true;
  table_sort(column, descending);
  std::vector<i32> rows;
  class_rows(rows, column, descending);
  ImGuiListClipper clipper;
  clipper.Begin((int)rows.size());
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const gc::HeapClass& c = s.capture.classes[(u64)rows[(u64)i]];
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(c.name.c_str());
      ImGui::TableSetColumnIndex(1);
      dim(c.foreign ? "foreign" : "instance");
      ImGui::TableSetColumnIndex(2);
      ImGui::Text("%lld", (long long)c.count);
      ImGui::TableSetColumnIndex(3);
      ImGui::TextUnformatted(bytes_string((u64)std::max<i64>(0, c.bytes)).c_str());
    }
  ImGui::EndTable();
}

void biggest_tab() {
  const gc::HeapCapture& c = state().capture;
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##heap.biggest", 3, flags, ImVec2(0, 380))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("bytes");
  ImGui::TableSetupColumn("kind");
  ImGui::TableSetupColumn("object", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  ImGuiListClipper clipper;
  clipper.Begin((int)c.biggest.size());
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const gc::HeapObject& o = c.biggest[(u64)i];
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(bytes_string((u64)std::max<i64>(0, o.bytes)).c_str());
      ImGui::TableSetColumnIndex(1);
      dim(gc::kind_name((u32)o.kind));
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(o.description.c_str());
    }
  ImGui::EndTable();
}

void heap_section() {
  if (!ImGui::CollapsingHeader("heap###heap")) return;
  State& s = state();
  const bool idle = gc::state() == gc::kIdle;
  if (!idle) ImGui::BeginDisabled();
  if (ImGui::SmallButton(imgui::icon_text("$code.refresh capture###capture"))) take_capture();
  if (!idle) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("walk the whole heap: sizes by kind and class, the biggest objects, and what each root keeps "
                      "alive. only between gc cycles");
  ImGui::SameLine();
  ImGui::Checkbox("collect first", &s.collect_first);
  tooltip("run a full collection before capturing, so garbage waiting for the next cycle is not counted. costs one stop "
          "the world collection");
  if (!idle) {
    ImGui::SameLine();
    dim("waiting for the gc cycle to finish");
  }
  if (!capture_current()) return;
  const gc::HeapCapture& c = s.capture;
  char a[64], b[64];
  ImGui::SameLine();
  ImGui::TextColored(dimmed(), "%lld objects, %s estimated, vm counter %s, captured in %.1f ms, %.1fs ago",
                     (long long)c.objects, bytes_text((u64)std::max<i64>(0, c.bytes), a), bytes_text(c.vm_bytes, b),
                     c.took * 1000.0, runtime::now() - c.captured_at);
  tooltip("estimated sums each object's own storage. the vm counter is what wren tracks, it can differ");
  if (c.collect_took > 0) {
    ImGui::SameLine();
    ImGui::TextColored(dimmed(), "collected %lld first in %.1f ms", (long long)c.collected_objects, c.collect_took * 1000.0);
  }
  ImGui::TextColored(dimmed(), "class method tables: %lld slots, %lld used (%.1f%%), %lld closures marked",
                     (long long)c.method_slots, (long long)c.method_slots_used,
                     c.method_slots <= 0 ? 0.0 : (f64)c.method_slots_used * 100.0 / (f64)c.method_slots,
                     (long long)c.method_closures);
  tooltip("wren gives every class a method table indexed by the global method symbol, so tables are as long as the "
          "highest symbol a class binds. every mark walks every slot of every class to find its methods");
  if (!ImGui::BeginTabBar("##heap.tabs")) return;
  if (ImGui::BeginTabItem("retained")) {
    retained_tab();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("kinds")) {
    kinds_tab();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("classes")) {
    classes_tab();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("biggest")) {
    biggest_tab();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

// --- graphs -----------------------------------------------------------------------------------

namespace {
GraphLimits g_limits;
}

const GraphLimits& last_graph_limits() { return g_limits; }

void graph_series(GraphSeries& out) {
  out = GraphSeries{};
  const u64 n = gc::frames_written();
  const u64 capacity = gc::frame_capacity();
  out.first = n < capacity ? 0 : n - capacity;
  out.count = (i32)(n - out.first);
  const f32 spike = state().spike_ms;
  for (i32 i = 0; i < out.count; ++i) {
    const gc::FrameSample* f = gc::frame_at(out.first + (u64)i);
    const f64 x = (f64)(i - out.count);
    const f64 ms = f ? f->gc_seconds * 1000.0 : 0.0;
    const f64 heap = f ? (f64)f->heap / kMiB : 0.0, next = f ? (f64)f->next_gc / kMiB : 0.0;
    const f64 kb = f ? (f64)f->allocated / 1024.0 : 0.0;
    out.x.push_back(x);
    out.gc_ms.push_back(ms);
    out.heap_mb.push_back(heap);
    out.next_mb.push_back(next);
    out.alloc_kb.push_back(kb);
    out.colours.push_back(ImGui::ColorConvertFloat4ToU32(ms >= spike ? kMarking : phase_color(f ? f->state : 0)));
    if (f && f->cycle_begun) out.marks.push_back(x);
    out.top_kb = std::max(out.top_kb, kb);
    out.top_mb = std::max(out.top_mb, std::max(heap, next));
  }
}

f64 frame_ms_top(f64 slice_ms, f64 spike_ms) { return std::max(4.0 * slice_ms, 2.0 * spike_ms); }

bool hovered_frame(f64 x, const GraphSeries& series, u64* index) {
  const f64 nearest = std::round(x);  // halves away from zero
  if (!(nearest < 0) || nearest + series.count < 0) return false;
  const u64 at = series.first + (u64)((i64)nearest + series.count);
  if (!gc::frame_at(at)) return false;
  if (index) *index = at;
  return true;
}

void graphs() {
  if (!ImGui::CollapsingHeader("graphs###graphs", ImGuiTreeNodeFlags_DefaultOpen)) return;
  State& s = state();
  GraphSeries g;
  graph_series(g);
  ImGui::Checkbox("fit gc ms", &s.fit_gc_ms);
  tooltip("fit the gc ms graph to its tallest frame. off keeps the slice visible next to the spikes");
  const f64 slice = read_number(gc::kSliceMsSetting, 1.0);
  const f64 spike = s.spike_ms;
  const f64 frames = (f64)gc::frame_capacity();
  g_limits = GraphLimits{-frames, 0, frame_ms_top(slice, spike), std::max(1.08 * g.top_mb, 1.0),
                         std::max(1.08 * g.top_kb, 1.0)};
  const u32 flags = plot::kPlotNoMenus;
  if (plot::begin("##gc.frame.ms", ImVec2(-1, 150), flags)) {
    plot::setup_axis(plot::kX, "frames ago", plot::kAxisNoLabel);
    plot::setup_axis(plot::kY, "gc ms", s.fit_gc_ms ? plot::kAxisAutoFit : plot::kAxisNone);
    plot::setup_axis_limits(plot::kX, -frames, 0, plot::kAlways);
    if (!s.fit_gc_ms) plot::setup_axis_limits(plot::kY, 0, g_limits.ms_top, plot::kAlways);
    if (g.count > 0) {
      plot::BarStyle bars;
      bars.fills = g.colours.data();
      bars.line_weight = 0;
      plot::plot_bars("gc ms", g.x.data(), g.gc_ms.data(), g.count, 0.8, bars);
    }
    plot::plot_inf_lines("slice", &slice, 1, true, plot::LineStyle{ImGui::ColorConvertFloat4ToU32(kShrink), 1});
    plot::plot_inf_lines("spike", &spike, 1, true, plot::LineStyle{ImGui::ColorConvertFloat4ToU32(kMarking), 1});
    plot::end();
  }
  tooltip("gc time each frame, coloured by phase: red mark, orange sweep, blue free. bars over the spike line are red, "
          "and can run off the top unless fit is on");
  if (plot::begin("##gc.heap", ImVec2(-1, 150), flags)) {
    plot::setup_axis(plot::kX, "frames ago", plot::kAxisNoLabel);
    plot::setup_axis(plot::kY, "MB");
    plot::setup_axis_limits(plot::kX, -frames, 0, plot::kAlways);
    plot::setup_axis_limits(plot::kY, 0, g_limits.mb_top, plot::kAlways);
    if (g.count > 0) {
      plot::plot_line("heap", g.x.data(), g.heap_mb.data(), g.count, plot::LineStyle{ImGui::ColorConvertFloat4ToU32(kShrink), 1});
      plot::plot_line("next", g.x.data(), g.next_mb.data(), g.count,
                      plot::LineStyle{ImGui::ColorConvertFloat4ToU32(kSweeping), 1});
    }
    if (!g.marks.empty())
      plot::plot_inf_lines("mark", g.marks.data(), (i64)g.marks.size(), false,
                           plot::LineStyle{ImGui::ColorConvertFloat4ToU32(kMarking), 1});
    if (plot::is_plot_hovered() && g.count > 0) {
      f64 mx = 0, my = 0;
      plot::get_plot_mouse_pos(&mx, &my);
      u64 index = 0;
      if (hovered_frame(mx, g, &index)) {
        const gc::FrameSample* f = gc::frame_at(index);
        char heap[64], next[64], alloc[64];
        ImGui::SetTooltip("frame %llu\n%s\nheap %s\nnext %s\nallocated %s\ngc %.3f ms\nto free %lld",
                          (unsigned long long)f->frame, gc::state_name((gc::State)f->state), bytes_text(f->heap, heap),
                          bytes_text(f->next_gc, next), bytes_text(f->allocated, alloc), f->gc_seconds * 1000.0,
                          (long long)f->to_free);
      }
    }
    plot::end();
  }
  if (plot::begin("##gc.alloc", ImVec2(-1, 112.5f), flags)) {
    plot::setup_axis(plot::kX, "frames ago", plot::kAxisNoLabel);
    plot::setup_axis(plot::kY, "KB alloc");
    plot::setup_axis_limits(plot::kX, -frames, 0, plot::kAlways);
    plot::setup_axis_limits(plot::kY, 0, g_limits.kb_top, plot::kAlways);
    if (g.count > 0) {
      plot::BarStyle bars;
      bars.fill = ImGui::ColorConvertFloat4ToU32(kFreeing);
      bars.line_weight = 0;
      plot::plot_bars("allocated", g.x.data(), g.alloc_kb.data(), g.count, 0.8, bars);
    }
    plot::end();
  }
}

// --- cycles -----------------------------------------------------------------------------------

const gc::Cycle* find_cycle(u64 number) {
  const u64 written = gc::cycles_written();
  const u64 oldest = written > gc::cycle_capacity() ? written - gc::cycle_capacity() : 0;
  for (u64 n = written; n > oldest; --n) {
    const gc::Cycle* c = gc::cycle_at(n - 1);
    if (!c) continue;
    if (c->cycle == number) return c;
    if (c->cycle < number) return nullptr;
  }
  return nullptr;
}

bool spiked(const gc::Cycle& c) { return c.worst_frame * 1000.0 >= state().spike_ms; }

f64 cycle_sort_key(const gc::Cycle& c, i32 column) {
  switch (column) {
    case 1: return (f64)c.frame;
    case 2: return c.full ? 1.0 : 0.0;
    case 3: return c.worst_frame;
    case 4: return c.mark;
    case 5: return c.sweep;
    case 6: return c.free;
    case 7: return c.duration;
    case 8: return (f64)(c.end_frame - c.frame);
    case 9: return (f64)c.bytes_before;
    case 10: return (f64)c.bytes_live;
    case 11: return (f64)c.bytes_before - (f64)c.bytes_live;
    case 12: return (f64)c.next_gc;
    case 13: return c.since_last;
    case 14: return (f64)c.allocated;
    case 15: return c.since_last > 0 ? (f64)c.allocated / c.since_last : 0.0;
    case 16: return (f64)c.unreached;
    case 17: return (f64)c.handles;
    case 18: return (f64)c.live_objects;
    default: return (f64)c.cycle;
  }
}

void cycle_rows(std::vector<u64>& rows, i32& spiked_count) {
  rows.clear();
  spiked_count = 0;
  const State& s = state();
  const u64 written = gc::cycles_written();
  const u64 oldest = written > gc::cycle_capacity() ? written - gc::cycle_capacity() : 0;
  for (u64 n = oldest; n < written; ++n) {
    const gc::Cycle* c = gc::cycle_at(n);
    if (!c) continue;
    const bool hot = spiked(*c);
    if (hot) spiked_count += 1;
    if (s.spikes_only && !hot) continue;
    rows.push_back(n);
  }
}

void sort_cycles(std::vector<u64>& rows, i32 column, bool descending) {
  std::stable_sort(rows.begin(), rows.end(), [&](u64 x, u64 y) {
    const f64 a = cycle_sort_key(*gc::cycle_at(x), column), b = cycle_sort_key(*gc::cycle_at(y), column);
    return descending ? a > b : a < b;
  });
}

namespace {

void sweep_cell(const gc::Cycle& c) {
  if (c.sweep_frames == 0) {
    dim("-");
  } else if (c.background > 0) {
    ImGui::Text("%.2f ms / %d f, bg %.2f ms", c.sweep * 1000.0, c.sweep_frames, c.background * 1000.0);
  } else {
    ImGui::Text("%.2f ms / %d f", c.sweep * 1000.0, c.sweep_frames);
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("total sweep time over its frames, the largest slice %.3f ms, %lld objects visited%s",
                      c.sweep_max * 1000.0, (long long)c.swept,
                      c.background > 0 ? "\nbg is the worker time of the background sweep, which also frees" : "");
}

void free_cell(const gc::Cycle& c) {
  if (c.free_frames == 0)
    dim("-");
  else if (c.free_capped)
    ImGui::TextColored(kMarking, "%.2f ms / %d f", c.free * 1000.0, c.free_frames);
  else
    ImGui::Text("%.2f ms / %d f", c.free * 1000.0, c.free_frames);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("total free time over its frames, the largest slice %.3f ms, %lld objects freed%s",
                      c.free_max * 1000.0, (long long)c.freed,
                      c.free_capped ? "\nhit the free frames cap and freed the rest at once" : "");
}

void handles_cell(const gc::Cycle& c) {
  if (c.full) {
    dim("-");
    return;
  }
  const gc::Cycle* previous = c.cycle > 0 ? find_cycle(c.cycle - 1) : nullptr;
  if (previous && !previous->full && previous->handles < c.handles)
    ImGui::TextColored(kMarking, "%lld +%lld", (long long)c.handles, (long long)(c.handles - previous->handles));
  else
    ImGui::Text("%lld", (long long)c.handles);
  tooltip("handles native code holds on wren values, each one a root the mark walks. red when it grew since the cycle "
          "before");
}

void bytes_cell(u64 bytes) { ImGui::TextUnformatted(bytes_string(bytes).c_str()); }

void cycle_row(const gc::Cycle& c) {
  State& s = state();
  const bool hot = spiked(c);
  ImGui::TableNextRow();
  ImGui::PushID((int)(u32)c.cycle);
  ImGui::TableSetColumnIndex(0);
  char number[32];
  snprintf(number, sizeof number, "%llu", (unsigned long long)c.cycle);
  if (hot) ImGui::PushStyleColor(ImGuiCol_Text, kMarking);
  if (ImGui::Selectable(number, s.selected_cycle == c.cycle,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
    s.selected_cycle = c.cycle;
  if (hot) ImGui::PopStyleColor();
  if (ImGui::TableSetColumnIndex(1)) ImGui::Text("%llu", (unsigned long long)c.frame);
  if (ImGui::TableSetColumnIndex(2)) {
    if (c.full)
      ImGui::TextColored(kMarking, "full");
    else
      ImGui::TextUnformatted("sliced");
    tooltip(c.full ? "a whole collection in one go, inside an allocation (frame gc off, or before the vm was ready)"
                   : "marked in one frame, then swept and freed in slices");
  }
  if (ImGui::TableSetColumnIndex(3)) ms_cell(c.worst_frame, true);
  if (ImGui::TableSetColumnIndex(4)) ms_cell(c.mark, true);
  if (ImGui::TableSetColumnIndex(5)) sweep_cell(c);
  if (ImGui::TableSetColumnIndex(6)) free_cell(c);
  if (ImGui::TableSetColumnIndex(7)) ms_cell(c.duration, false);
  if (ImGui::TableSetColumnIndex(8)) ImGui::Text("%llu", (unsigned long long)(c.end_frame - c.frame));
  if (ImGui::TableSetColumnIndex(9)) bytes_cell(c.bytes_before);
  if (ImGui::TableSetColumnIndex(10)) bytes_cell(c.bytes_live);
  if (ImGui::TableSetColumnIndex(11)) bytes_cell(c.bytes_before > c.bytes_live ? c.bytes_before - c.bytes_live : 0);
  if (ImGui::TableSetColumnIndex(12)) bytes_cell(c.next_gc);
  if (ImGui::TableSetColumnIndex(13)) ImGui::Text("%.2f", c.since_last);
  if (ImGui::TableSetColumnIndex(14)) {
    bytes_cell(c.allocated);
    tooltip("script allocation between the previous cycle starting and this one");
  }
  if (ImGui::TableSetColumnIndex(15)) {
    if (!(c.since_last > 0)) {
      dim("-");
    } else {
      char b[64];
      ImGui::Text("%s/s", bytes_text((u64)((f64)c.allocated / c.since_last), b));
    }
  }
  if (ImGui::TableSetColumnIndex(16)) ImGui::Text("%lld", (long long)c.unreached);
  if (ImGui::TableSetColumnIndex(17)) handles_cell(c);
  if (ImGui::TableSetColumnIndex(18)) {
    if (c.full)
      dim("-");
    else
      ImGui::Text("%lld", (long long)c.live_objects);
  }
  ImGui::PopID();
}

void cycle_detail() {
  const State& s = state();
  const gc::Cycle* selected = nullptr;
  const u64 written = gc::cycles_written();
  const u64 oldest = written > gc::cycle_capacity() ? written - gc::cycle_capacity() : 0;
  for (u64 n = oldest; n < written; ++n)
    if (const gc::Cycle* c = gc::cycle_at(n))
      if (c->cycle == s.selected_cycle && s.selected_cycle != 0) selected = c;
  if (!selected) {
    dim("select a cycle to see where its mark went");
    return;
  }
  const gc::Cycle& c = *selected;
  ImGui::TextColored(kHeading, "cycle %llu", (unsigned long long)c.cycle);
  ImGui::SameLine();
  ImGui::TextColored(dimmed(), "mark %.3f ms, slice %.2f ms", c.mark * 1000.0, c.slice_ms);
  if (c.full) {
    dim("a full collection has no step breakdown");
    return;
  }
  const gc::Cycle* found = c.cycle > 0 ? find_cycle(c.cycle - 1) : nullptr;
  const gc::Cycle* previous = found && !found->full ? found : nullptr;
  if (!ImGui::BeginTable("##gc.detail", 4, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_BordersInnerV)) return;
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(kHeading, "mark steps");
  if (ImGui::BeginTable("##gc.mark.steps", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("step", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("ms", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("share", ImGuiTableColumnFlags_WidthStretch);
    static const char* const kSteps[8] = {"modules", "temp roots", "fiber", "handles", "compiler", "symbols", "pinned",
                                          "blacken"};
    f64 sum = 0;
    for (f64 step : c.mark_steps) sum += step;
    for (i32 i = 0; i < 8; ++i) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(kSteps[i]);
      ImGui::TableSetColumnIndex(1);
      ms_cell(c.mark_steps[i], false);
      ImGui::TableSetColumnIndex(2);
      share_bar(sum == 0 ? 0.0f : (f32)(c.mark_steps[i] / sum));
    }
    ImGui::EndTable();
  }
  ImGui::TextColored(dimmed(), "temp roots %lld", (long long)c.temp_roots);
  i64 handles[gc::kKindCount + 1], before_handles[gc::kKindCount + 1];
  i64 live[gc::kKindCount], before_live[gc::kKindCount], dead[gc::kKindCount];
  for (i32 k = 0; k <= gc::kKindCount; ++k) {
    handles[k] = (i64)c.handle_kinds[k];
    before_handles[k] = previous ? (i64)previous->handle_kinds[k] : 0;
  }
  for (i32 k = 0; k < gc::kKindCount; ++k) {
    live[k] = (i64)c.live_kinds[k];
    before_live[k] = previous ? (i64)previous->live_kinds[k] : 0;
    dead[k] = (i64)c.dead_kinds[k];
  }
  ImGui::TableSetColumnIndex(1);
  kinds_table("##gc.handles", "handles", handles, gc::kKindCount + 1, previous ? before_handles : nullptr);
  tooltip("what the handles native code holds point at. a kind that grows every cycle is likely a handle nobody releases");
  ImGui::TableSetColumnIndex(2);
  kinds_table("##gc.live", "live", live, gc::kKindCount, previous ? before_live : nullptr);
  ImGui::TableSetColumnIndex(3);
  kinds_table("##gc.dead", "dead", dead, gc::kKindCount, nullptr);
  tooltip("what this cycle collected, the garbage the scripts made since the last one");
  ImGui::EndTable();
}

}  // namespace

void cycles() {
  State& s = state();
  ImGui::SetNextItemWidth(140);
  ImGui::DragFloat("##spike", &s.spike_ms, 0.1f, 0.1f, 500.0f, "spike %.1f ms", ImGuiSliderFlags_AlwaysClamp);
  tooltip("frames and cycles at or over this are marked red");
  ImGui::SameLine();
  ImGui::Checkbox("spikes only", &s.spikes_only);
  std::vector<u64> rows;
  i32 hot = 0;
  cycle_rows(rows, hot);
  ImGui::SameLine();
  ImGui::TextColored(dimmed(), "%d shown", (i32)rows.size());
  if (hot > 0) {
    ImGui::SameLine();
    ImGui::TextColored(kMarking, "%d spiked", hot);
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  const f32 height = std::max(ImGui::GetContentRegionAvail().y - 300.0f, 120.0f);
  if (ImGui::BeginTable("##gc.cycles", 19, flags, ImVec2(-1, height))) {
    ImGui::TableSetupScrollFreeze(1, 1);
    const ImGuiTableColumnFlags fixed = ImGuiTableColumnFlags_WidthFixed;
    const ImGuiTableColumnFlags desc = fixed | ImGuiTableColumnFlags_PreferSortDescending;
    static const char* const kHeaders[19] = {"#",      "frame",     "kind",       "worst frame ms", "mark ms",
                                             "sweep",  "free",      "wall ms",    "frames",         "before",
                                             "live",   "collected", "next",       "since last s",   "allocated",
                                             "alloc /s", "unreached", "handles",  "live objects"};
    for (i32 i = 0; i < 19; ++i) {
      ImGuiTableColumnFlags f = i == 0 ? desc | ImGuiTableColumnFlags_DefaultSort : i <= 2 ? fixed : desc;
      if (i == 18) f = ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_PreferSortDescending;
      ImGui::TableSetupColumn(kHeaders[i], f, 0, (ImGuiID)i);
    }
    ImGui::TableHeadersRow();
    i32 column = 0;
    bool descending = true;
    table_sort(column, descending);
    sort_cycles(rows, column, descending);
    ImGuiListClipper clipper;
    clipper.Begin((int)rows.size());
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) cycle_row(*gc::cycle_at(rows[(u64)i]));
    ImGui::EndTable();
  }
  cycle_detail();
}

}  // namespace vorn::script::debugvis
