// "memory.debugvis": the memory panels headless on the panel frame fixture: the internals rule,
// byte texts, the three collectors and the rings tree, the rings chart's layout, hover and
// clicks, the frame strip's drag selection, the tick's settings and sampling, the "Memory"
// window with its two docked panels, the stack pane, and the call-site views (allocators, sites,
// by size) with their clicked rows and exports.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.callstack.h"
#include "core/runtime/core/vorn.callstack.testing.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.rings.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/imgui/vorn.memory.debugvis.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("memory.debugvis");

namespace {

using namespace vorn;
namespace md = vorn::memory::debugvis;
namespace rings = vorn::imgui::rings;
using Frame = vorn::imgui::test::Frame;

const std::string kSep = "\x1f";

// A view over a capture of the case's own, with its own switches.
struct LocalView {
  vorn::memory::Capture source;
  int sel_begin = -1, sel_end = -1;
  bool live_only = false, internals = true;
  std::vector<std::string> path;
  md::SourceView view{&source, &sel_begin, &sel_end, &live_only, &internals, &path};
};

bool has_colour(ImDrawList* dl, const ImVec4& c) {
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(c);
  for (const ImDrawVert& v : dl->VtxBuffer)
    if (v.col == want) return true;
  return false;
}

ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }

void internals_and_bytes() {
  const struct {
    std::string label;
    bool internal;
    const char* what;
  } rows[] = {
      {"", true, "an empty label"},
      {"[Map]", true, "no script caller"},
      {"[Map]" + kSep + "[main line 3] in f", false, "a kind with a caller"},
      {"[?]" + kSep + "[main line 3] in f", false, "an unknown kind with a caller"},
      {"[]" + kSep + "x", true, "an empty kind"},
      {"]x[" + kSep + "x", true, "a reversed bracket"},
      {"Map" + kSep + "x", true, "no brackets"},
      {"[Fn]" + kSep + "x", true, "a listed kind"},
      {"[WrenHandle]" + kSep + "x", true, "another listed kind"},
      {"[Fnx]" + kSep + "x", false, "a kind that only begins with a listed one"},
      {"[fiber]" + kSep + "x", false, "a listed kind in another case"},
      {"[ListBuffer]" + kSep + "x", true, "a kind holding Buffer"},
      {"[Buffer]" + kSep + "x", true, "Buffer itself"},
      {"[Buffe]" + kSep + "x", false, "not quite Buffer"},
  };
  for (const auto& r : rows) EXPECT(r.what, md::is_internal(r.label) == r.internal);

  const struct {
    i64 bytes;
    const char* text;
  } sizes[] = {{1023, "1023 B"},       {1024, "1.0 KB"},         {1048575, "1024.0 KB"},
               {1048576, "1.00 MB"},   {1ll << 30, "1.00 GB"}, {-5, "0 B"}};
  for (const auto& s : sizes) {
    vn::Array<char> buffer(vn::default_allocator());
    EXPECT(s.text, strcmp(md::format_bytes(buffer, s.bytes), s.text) == 0);
  }
  EXPECT("file_name of both separators and of null", strcmp(md::file_name("a/b\\c.cpp"), "c.cpp") == 0 &&
                                                         strcmp(md::file_name("c.cpp"), "c.cpp") == 0 &&
                                                         strcmp(md::file_name(nullptr), "") == 0);
  EXPECT("a null label shows as [?]", md::shown_text(nullptr) == "[?]");
  EXPECT("shown text is cut at a character", md::shown_text("ab\xc3\xa9", 3) == "ab");
}

std::vector<std::string> labels_of(const std::vector<md::ViewRow>& rows) {
  std::vector<std::string> out;
  for (const md::ViewRow& r : rows) out.push_back(r.label);
  return out;
}

void collectors() {
  LocalView v;
  vorn::memory::Capture& c = v.source;
  std::vector<md::ViewRow> rows;
  u64 total = 99;
  md::collect_sites(c, rows, total, true);
  EXPECT("nothing tracked: no rows", rows.empty() && total == 0);
  md::build_rings(rows, v.view.rings);
  EXPECT("the rings tree is the root alone", v.view.rings.size() == 1 && v.view.rings[0].name == "all" &&
                                                 v.view.rings[0].size == 0);

  const std::string a = "[core]" + kSep + "a.cpp:1 f" + kSep + "main", b = "[core]" + kSep + "b.cpp:2 g";
  const std::string internal = "[Fn]" + kSep + "x";
  c.record(a.c_str(), 100, 0x100);  // frame 0
  c.end_frame();
  c.record(b.c_str(), 30, 0x200);  // frame 1
  c.record(a.c_str(), 5, 0x300);
  c.end_frame();
  c.record(internal.c_str(), 7, 0x400);  // frame 2
  c.record(b.c_str(), 1, 0x500);
  c.release(0x200);
  c.end_frame();

  md::collect_sites(c, rows, total, true);
  EXPECT("sites: live rows largest first", labels_of(rows) == (std::vector<std::string>{a, internal, b}) &&
                                               rows[0].bytes == 105 && rows[0].count == 2 && total == 113);
  md::collect_sites(c, rows, total, false);
  EXPECT("sites: internals hidden, the total keeps them", rows.size() == 2 && total == 113);

  std::vector<md::ViewRow> left, right;
  u64 lt = 0, rt = 0;
  md::collect_frames(c, left, lt, true, 1, 2);
  md::collect_frames(c, right, rt, true, 2, 1);
  EXPECT("frames: right to left equals left to right", labels_of(left) == labels_of(right) && lt == rt && lt == 43);
  const md::ViewRow* rb = nullptr;
  for (const md::ViewRow& r : left)
    if (r.label == b) rb = &r;
  EXPECT("frames: sums beside live values", rb && rb->bytes == 31 && rb->count == 2 && rb->live_bytes == 1 &&
                                                rb->live_count == 1);
  md::collect_frames(c, rows, total, true, 5, 9);
  EXPECT("frames: positions above the kept ones give nothing", rows.empty() && total == 0);

  i32 first = 0, last = 0;
  md::frame_window(c, 2, 1, first, last);
  EXPECT("window: positions become frame numbers", first == 1 && last == 2);
  md::collect_live(c, rows, total, true, (u32)first, (u32)last, true);
  EXPECT("live, windowed: allocations born in frames 1-2", labels_of(rows) == (std::vector<std::string>{internal, a, b}) &&
                                                               total == 13 && rows[1].oldest_frame == 1);
  md::collect_live(c, rows, total, true, 0, 0, false);
  EXPECT("live: every live allocation, oldest frame kept", rows.size() == 3 && total == 113 && rows[0].label == a &&
                                                               rows[0].count == 2 && rows[0].oldest_frame == 0);
  md::frame_window(c, 7, 9, first, last);
  md::collect_live(c, rows, total, true, (u32)first, (u32)last, true);
  EXPECT("live, windowed above the kept frames: nothing", rows.empty() && total == 0);

  // The rings tree: shared first segments, a label ending in a separator, two separators in a row.
  std::vector<md::ViewRow> tree_rows = {{1, 10, 1, 0, 0, 0, "[x]" + kSep + "s" + kSep},
                                        {2, 5, 1, 0, 0, 0, "[x]" + kSep + kSep + "t"},
                                        {3, 2, 1, 0, 0, 0, ""}};
  rings::Tree t;
  md::build_rings(tree_rows, t);
  const rings::Node& x = t[t[0].index.at("[x]")];
  const rings::Node& s = t[x.index.at("s")];
  EXPECT("root and shared node carry the sums", t[0].size == 17 && x.size == 15);
  EXPECT("a trailing separator adds no empty node", s.children.empty() && s.size == 10);
  EXPECT("two separators add an empty name", x.index.count("") == 1 && t[x.index.at("")].children.size() == 1);
  EXPECT("an empty label adds to the root only", t[0].children.size() == 1);
}

// The chart drawn into the fixture window with the mouse at `mouse`.
void chart_frame(Frame& f, const rings::Tree& tree, std::vector<std::string>& focus) {
  f.frame([&] { rings::draw(tree, focus, [](u64 v) { return std::to_string(v); }, nullptr, ImVec4(1, 0, 0, 1)); });
}

ImVec2 at_angle(const rings::Layout& l, i32 level, f32 degrees) {
  const f32 radius = l.r0 + (f32)(level - 1) * (l.w + 1) + l.w / 2;
  const f32 k = 3.14159265f / 180.0f;
  return ImVec2(l.centre.x + radius * std::cos(degrees * k), l.centre.y + radius * std::sin(degrees * k));
}

void rings_chart() {
  Frame f(512, ImVec2(400, 460));
  std::vector<std::string> focus;
  rings::Tree two;
  rings::add(two, 0, "a", 3);
  rings::add(two, 0, "b", 1);
  two[0].size = 4;
  chart_frame(f, two, focus);
  const rings::Layout& l = rings::last_layout();
  EXPECT("sizes 3 and 1 give 270 and 90 degrees",
         l.arcs.size() == 2 && l.arcs[0].a0 == 0 && std::fabs(l.arcs[0].a1 - 270) < 0.01f &&
             std::fabs(l.arcs[1].a0 - 270) < 0.01f && std::fabs(l.arcs[1].a1 - 360) < 0.01f);
  EXPECT("first-ring items take their name's colour",
         l.arcs[0].colour.x == rings::name_colour(two[1]).x && l.arcs[0].colour.z == rings::name_colour(two[1]).z);

  const ImVec4 grey(0.38f, 0.38f, 0.42f, 1);
  rings::Tree flat;
  for (i32 i = 0; i < 1000; ++i) rings::add(flat, 0, "n" + std::to_string(i), 1);
  flat[0].size = 1000;
  chart_frame(f, flat, focus);
  const rings::Layout& lf = rings::last_layout();
  EXPECT("1000 children at the first ring draw as one grey arc",
         lf.arcs.size() == 1 && lf.arcs[0].node == -1 && lf.arcs[0].colour.x == grey.x && lf.arcs[0].colour.z == grey.z &&
             has_colour(window(Frame::kWindow)->DrawList, grey));

  rings::Tree deep;
  const i32 top = rings::add(deep, 0, "top", 1000);
  for (i32 i = 0; i < 1000; ++i) rings::add(deep, top, "n" + std::to_string(i), 1);
  deep[0].size = 1000;
  chart_frame(f, deep, focus);
  const ImVec2 group = at_angle(rings::last_layout(), 2, 180);
  f.move(group.x, group.y);
  chart_frame(f, deep, focus);
  const rings::Layout& lh = rings::last_layout();
  EXPECT("one level down the group is named by its count",
         lh.hovered_name == "1000 items collapsed" && lh.hovered_size == 1000 &&
             lh.hovered_path == (std::vector<std::string>{"top"}));
  const ImVec2 arc = at_angle(lh, 1, 90);
  f.click(arc.x, arc.y, [&] { rings::draw(deep, focus, nullptr, nullptr, ImVec4(1, 0, 0, 1)); });
  EXPECT("clicking an arc with children zooms in", focus == (std::vector<std::string>{"top"}));
  const ImVec2 centre = rings::last_layout().centre;
  f.click(centre.x, centre.y, [&] { rings::draw(deep, focus, nullptr, nullptr, ImVec4(1, 0, 0, 1)); });
  EXPECT("clicking the centre zooms out", focus.empty());
  focus = {"top", "gone"};
  chart_frame(f, deep, focus);
  EXPECT("a focus path is cut back to what exists", focus == (std::vector<std::string>{"top"}));
}

f32 bar_x(i32 bar) {
  const md::StripLayout& s = md::last_strip();
  return s.min.x + (f32)(((f64)bar - s.x0) / (s.x1 - s.x0)) * (s.max.x - s.min.x);
}

void frame_strip_and_tick() {
  LocalView v;
  for (i32 i = 0; i < md::kStripSlots; ++i) {
    v.source.record("[x]", 100 + (u64)i, 0x1000 + 16 * (u64)i);
    v.source.end_frame();
  }
  md::State& s = md::state();
  const bool was_recording = s.recording;
  s.recording = true;
  Frame f(600, ImVec2(560, 400));
  auto body = [&] { md::frames_view(v.view, "##test.frames"); };
  f.frame(body);
  const f32 y = (md::last_strip().min.y + md::last_strip().max.y) / 2;
  f.move(bar_x(5), y);
  f.button(true, 1, bar_x(5), y);
  f.frame(body);
  f.move(bar_x(2), y);
  f.frame(body);
  f.button(false, 1, bar_x(2), y);
  f.frame(body);
  md::refresh_view(v.view);
  EXPECT("click bar 5, drag to bar 2: frames 2-5, recording off",
         v.sel_begin == 5 && v.sel_end == 2 && md::range_text(v.view) == "frames 2-5    414 B in range" &&
             !s.recording && !v.view.dragging);
  v.source.clear_frames();
  f.frame(body);
  EXPECT("a cleared source empties the selection", v.sel_begin == -1 && v.sel_end == -1);
  s.recording = was_recording;

  // The trend window's sampling period, then one sample after a period's time.
  const struct {
    i32 seconds;
    double period;
  } periods[] = {{15, 15.0 / 128}, {2, 2.0 / 128}, {1, 1.0 / 128}, {0, 1.0 / 128}, {-4, 1.0 / 128}};
  for (const auto& p : periods) {
    settings::set_int32(md::kTrendSecondsSetting, p.seconds, false);
    EXPECT(("trend window " + std::to_string(p.seconds)).c_str(), md::sample_period() == p.period);
  }
  md::tick(0);
  const u64 samples = md::core_source().history.count;
  runtime::advance_clock(1.0 / 128);
  md::tick(0);
  EXPECT("a window of 0 samples after 1/128 s",
         md::core_source().history.count == std::min<u64>(samples + 1, md::kHistorySamples) &&
             s.allocator_history.count(vn::default_allocator()) == 1);
  // A clock reset behind the last sample (a plugin's frame_reset_clock) samples on the next tick.
  const double before_reset = runtime::now();
  runtime::advance_clock(1000.0);
  md::tick(0);
  const u64 before_count = md::core_source().history.count;
  runtime::reset_clock();
  md::tick(0);
  EXPECT("a reset clock samples at once",
         md::core_source().history.count == std::min<u64>(before_count + 1, md::kHistorySamples));
  runtime::advance_clock(before_reset + 1000.0);
  settings::remove(md::kTrendSecondsSetting);
}

void first_tick() {
  md::State& s = md::state();
  const md::State saved = s;
  const bool tracking = vn::is_tracking();
  settings::set_bool(md::kTrackSetting, true, false);
  s.recording_known = false;
  s.written = false;
  md::tick(0);
  EXPECT("a user-set track setting survives the first tick",
         settings::get_bool(md::kTrackSetting, false) && s.recording && vn::is_tracking());
  // Unchanged switches write nothing: a setting given later is read, not overwritten.
  // The switch stays on, so a tick that wrote its switches back would set the setting true again.
  const bool on_before = s.recording && vn::is_tracking();
  settings::set_bool(md::kTrackSetting, false, false);
  md::tick(0);
  EXPECT("a later setting is taken, not overwritten",
         on_before && s.recording && !vn::is_tracking() && !settings::get_bool(md::kTrackSetting, true));
  s.recording = tracking;
  md::tick(0);
  const u32 handle = s.tick_handle;
  s = saved;
  s.tick_handle = handle;
  vn::set_tracking(tracking);
}

// The host started afresh with the memory panels; both come back as the case found them.
struct PanelsScope {
  bool host_was = vorn::debugvis::started();
  PanelsScope() {
    vorn::debugvis::shutdown();
    vorn::debugvis::init();
    md::shutdown();
    md::init();
  }
  ~PanelsScope() {
    vorn::debugvis::shutdown();
    md::shutdown();
    if (host_was) {
      vorn::debugvis::init();
      md::init();
    }
  }
};

// The host restarted under running memory panels (their own start ran once): the panels come
// back with the memory window's dock space.
void host_restart() {
  PanelsScope scope;
  vorn::debugvis::shutdown();
  vorn::debugvis::init();
  md::init();
  vorn::debugvis::Panel* memory = vorn::debugvis::find_panel("Memory");
  EXPECT("the three panels are registered again", memory && vorn::debugvis::find_panel("Core##memory") &&
                                                      vorn::debugvis::find_panel("Script##memory"));
  EXPECT("the memory window hosts their dock space again", memory && memory->hosted_dock == "memory");
  md::init();
  i32 named = 0;
  for (const vorn::debugvis::Panel& p : vorn::debugvis::panels()) named += p.name == "Memory" ? 1 : 0;
  EXPECT("a second start adds none twice", named == 1);
}

void memory_window() {
  PanelsScope scope;
  vorn::memory::Capture& core = md::core_source();
  core.record("[memory.debugvis]", 64, 0xfeed0);  // the open frame, closed below
  core.end_frame();
  // Something in the scratch ring, so its fill bar has a fill.
  vn::ScratchAllocator* ring = vn::scratch_allocator();
  void* scratch = ring ? VN_ALLOC(ring, 4096, 8) : nullptr;
  Frame f(800, ImVec2(400, 500), vorn::debugvis::instance());
  auto body = [] { vorn::debugvis::draw_contents(800, 800); };
  f.bare(body);
  f.bare(body);
  const ImGuiID dock = ImHashStr("memory", 0, 0);
  ImGuiWindow* core_window = window("Core##memory");
  EXPECT("Core and Script show as the tabs of memory",
         imgui::docked_window_count(dock) == 2 && strcmp(imgui::docked_window(dock, 0), "Core##memory") == 0 &&
             window("Memory") && window("Script##memory"));
  EXPECT("the core panel draws its strip's bars", core_window && has_colour(core_window->DrawList, ImVec4(0.88f, 0.20f, 0.55f, 1.0f)));
  if (ring)
    EXPECT("the scratch ring's fill bar is drawn", core_window && has_colour(core_window->DrawList, ImVec4(0.40f, 0.85f, 0.45f, 1.0f)));
  else
    VORN_SKIP(kSuite, "the scratch ring's fill bar is drawn", "no scratch ring in this run");
  if (ring) ring->deallocate(scratch);
  core.release(0xfeed0);
}

__attribute__((noinline)) i32 capture_here(u64* frames, i32& line) {
  line = __LINE__ + 1;
  const i32 n = callstack::capture(frames, 8, 1);
  asm volatile("" ::: "memory");
  return n;
}

void stack_pane() {
  md::Selection* const was = md::current_selection();
  const md::Selection core_was = md::core_selection(), script_was = md::script_selection();
  md::current_selection() = &md::script_selection();
  md::select(0, "", "", {});
  md::current_selection() = &md::core_selection();
  md::select(0, "", "", {});
  EXPECT("key 0 is never selected", !md::is_selected(0));

  Frame f;
  f.frame([] { md::stack_view(); });
  md::select(7, "scratch", "12 B    x1", {"f  (a.cpp:1)", "g"});
  EXPECT("the picked row is selected in its panel only", md::is_selected(7));
  md::current_selection() = &md::script_selection();
  EXPECT("the other panel's pane keeps its own", !md::is_selected(7));
  md::current_selection() = &md::core_selection();
  f.frame([] { md::stack_view(); });
  const ImGuiStyle& style = ImGui::GetStyle();
  const f32 x = style.WindowPadding.x + ImGui::CalcTextSize("scratch").x + style.ItemSpacing.x + 6;
  const f32 y = style.WindowPadding.y + ImGui::GetTextLineHeight() / 2;
  f.click(x, y, [] { md::stack_view(); });
  EXPECT("copy puts title, text and the numbered frames on the clipboard",
         f.clipboard == "scratch  12 B    x1\n    f  (a.cpp:1)\n    g");

  vorn::memory::Capture c;
  c.record(nullptr, 4, 0x40);
  std::vector<md::ViewRow> rows;
  u64 total = 0;
  md::collect_sites(c, rows, total, true);
  EXPECT("a null label shows as [?]", rows.size() == 1 && rows[0].label == "[?]");
  EXPECT("an unresolved frame shows its address", strcmp(vorn::memory::frame_label(0x30).label, "0x30") == 0);
  u64 frames[8];
  i32 line = 0;
  const i32 n = capture_here(frames, line);
  if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "the call site itself is marked")) {
    EXPECT("the call site itself is marked", n >= 2 && md::frame_is_site(frames[0], __FILE__, line) &&
                                                  !md::frame_is_site(frames[1], __FILE__, line) &&
                                                  !md::frame_is_site(frames[0], nullptr, line));
  }
  md::core_selection() = core_was;
  md::script_selection() = script_was;
  md::current_selection() = was;
}


// --- call-site views ---------------------------------------------------------------------------

void set_row_open(const char* table, const void* pushed, const char* node, bool open) {
  imgui::test::set_table_row_open(Frame::kWindow, table, pushed, node, open);
}

ImDrawList* table_draw_list(const char* table) {
  ImGuiWindow* w = window(Frame::kWindow);
  ImGuiTable* t = w ? ImGui::TableFindByID(ImHashStr(table, 0, w->ID)) : nullptr;
  return t && t->InnerWindow ? t->InnerWindow->DrawList : nullptr;
}

vn::AllocationSite site_of(const char* file, const char* function, u32 line, u64 bytes, u32 count,
                           std::initializer_list<u64> frames) {
  vn::AllocationSite s{};
  s.file = file;
  s.function = function;
  s.line = line;
  s.bytes = bytes;
  s.count = count;
  s.key = 0x5151;
  for (u64 f : frames) s.frames[s.frame_count++] = f;
  return s;
}

u32 line_count(const std::string& text) { return (u32)std::count(text.begin(), text.end(), '\n') + 1; }

void call_site_texts() {
  const struct {
    u64 value;
    const char* text;
  } shorts[] = {{1ull << 9, "512B"},  {1ull << 10, "1K"},  {1ull << 11, "2K"},    {1ull << 20, "1M"},
                {1ull << 21, "2M"},   {1ull << 39, "512G"}, {1ull << 40, "1024G"}, {1, "1B"}};
  for (const auto& c : shorts) {
    char b[24];
    EXPECT(c.text, strcmp(md::format_bytes_short(b, c.value), c.text) == 0);
  }
  const struct {
    std::string label, head;
    std::vector<std::string> frames;
  } labels[] = {
      {"", "", {}},
      {"[a]", "[a]", {}},
      {"[a]" + kSep + "x" + kSep + "y", "[a]", {"x", "y"}},
      {"[a]" + kSep, "[a]", {""}},
      {"[a]" + kSep + "x" + kSep + kSep + "y", "[a]", {"x", "", "y"}},
  };
  for (const auto& c : labels)
    EXPECT(c.label.c_str(), md::label_head(c.label) == c.head && md::label_frames(c.label) == c.frames);

  md::ViewRow row;
  row.bytes = 100;
  row.count = 2;
  row.live_count = 0;
  row.label = "[core]" + kSep + "a.cpp:3 f" + kSep + "g" + kSep + "h";
  EXPECT("a freed row's copy has no age", md::row_text(row, 9, false) == "100 B  x2  live 0  [core]  a.cpp:3 f");
  EXPECT("with its stack: the call site again, then the callers",
         md::row_text(row, 9, true) == "100 B  x2  live 0  [core]  a.cpp:3 f\n    a.cpp:3 f\n    g\n    h");
  row.oldest_frame = 5;
  EXPECT("an age in frames", md::row_text(row, 9, false) == "100 B  x2  live 0  [core]  a.cpp:3 f  alive 4f");
  row.oldest_frame = 9;
  EXPECT("no age at the current frame", md::row_text(row, 9, false).find("alive") == std::string::npos);

  const vn::AllocationSite s = site_of("/x/y/a.cpp", "f", 7, 4096, 3, {0x10, 0x20, 0x30});
  EXPECT("copy is one line", md::track_text(s, false) == "4.0 KB  x3  a.cpp:7 f");
  const std::string stack = md::track_text(s, true);
  EXPECT("copy with stack on three frames gives four lines",
         line_count(stack) == 4 && stack == "4.0 KB  x3  a.cpp:7 f\n    0x10\n    0x20\n    0x30");
  const vn::AllocationSite bare = site_of(nullptr, nullptr, 7, 10, 1, {});
  EXPECT("a null file and function", md::track_text(bare, false) == "10 B  x1  <unknown>:7 " &&
                                         md::track_text(bare, true) == md::track_text(bare, false));

  Frame f;
  const std::string big(md::kExportCap + 100, 'x');
  f.frame([&] { md::set_clipboard_capped(big); });
  EXPECT("a long export is cut and says so",
         f.clipboard.size() <= md::kExportCap && f.clipboard.size() > md::kExportCap - 64 &&
             f.clipboard.compare(f.clipboard.size() - 9, 9, "truncated") == 0);
  std::string accents;
  while (accents.size() < md::kExportCap) accents += "\xc3\xa9";
  f.frame([&] { md::set_clipboard_capped(accents + "y"); });
  EXPECT("the cut lands on a character", f.clipboard.size() <= md::kExportCap &&
                                             f.clipboard[f.clipboard.size() - 11] == '\xa9');
  f.frame([&] { md::set_clipboard_capped("short"); });
  EXPECT("a short export is kept whole", f.clipboard == "short");
}

void allocators_view_case() {
  const bool global_was = vn::is_tracking();
  vn::set_tracking(false);
  vn::Allocator* a = vn::create_scoped("memory.debugvis.allocators", __FILE__, __LINE__);
  vn::Allocator* b = vn::create_scoped("memory.debugvis.other", __FILE__, __LINE__);
  md::State& st = md::state();
  Frame f(4000, ImVec2(600, 3900));
  auto draw = [] { md::allocators_view(); };
  auto& cache = md::track_cache();

  // A block allocated by b and freed through a takes a below zero.
  void* moved = VN_ALLOC(b, 4000, 8);
  a->deallocate(moved);
  f.frame(draw);
  EXPECT("a negative total is drawn in the warning colour", (i64)a->total_allocated() < 0 &&
                                                               has_colour(table_draw_list("##allocators"), ImVec4(0.95f, 0.55f, 0.25f, 1.0f)));
  const ImVec4 line_colour = [&] {
    ImVec4 c = rings::name_colour("memory.debugvis.allocators");
    c.w = 1;
    return c;
  }();
  st.allocator_history[a] = {5};
  f.frame(draw);
  ImDrawList* dl = table_draw_list("##allocators");
  // The name is drawn in the same colour: count the vertices before and after a second sample.
  auto count_colour = [&](ImDrawList* list) {
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(line_colour);
    u32 n = 0;
    for (const ImDrawVert& v : list->VtxBuffer) n += v.col == want;
    return n;
  };
  const u32 one_sample = dl ? count_colour(dl) : 0;
  st.allocator_history[a] = {5, 0, 9};
  f.frame(draw);
  dl = table_draw_list("##allocators");
  EXPECT("one history sample draws no trend line, three do", dl && one_sample > 0 && count_colour(dl) > one_sample);
  st.allocator_history.erase(a);
  b->deallocate(VN_ALLOC(a, 4000, 8));  // both totals back to 0
  EXPECT("totals restored", a->total_allocated() == 0 && b->total_allocated() == 0);

  struct {
    u64 total;
    const char* text;
  } totals[] = {{vn::kSizeUnknown, "unknown"}, {(u64)-4000, "-3.9 KB"}, {1024, "1.0 KB"}, {0, "0 B"}};
  for (const auto& t : totals) EXPECT(std::string("a total shows as ") + t.text, md::total_text(t.total) == t.text);
  vn::SystemAllocator uncounted;
  EXPECT("an allocator that does not count says so",
         md::track_empty_text(&uncounted).rfind("memory of unknown size resident", 0) == 0);

  set_row_open("##allocators", a, "##allocator", true);
  f.frame(draw);
  EXPECT("an open row has its list", cache.count(a) == 1 && cache[a].frames_open == 1 && cache[a].sites.empty());
  EXPECT("with tracking off the resident bytes are unattributed",
         md::track_empty_text(a).find(" resident, unattributed. boot with engine.memory.track") != std::string::npos);
  vn::set_tracking(a, true);
  EXPECT("tracking on: nothing captured yet",
         md::track_empty_text(a).rfind("no new allocations captured yet. the ", 0) == 0);
  void* p = VN_ALLOC(a, 100, 8);
  for (int i = 0; i < 10; ++i) f.frame(draw);
  EXPECT("the list is read again only every 12th frame", cache[a].frames_open == 11 && cache[a].sites.empty());
  f.frame(draw);
  f.frame(draw);
  EXPECT("the 12th open frame reads the new site", cache[a].frames_open == 13 && cache[a].sites.size() == 1 &&
                                                       cache[a].sites[0].count == 1);
  set_row_open("##allocators", a, "##allocator", false);
  f.frame(draw);
  EXPECT("a closed row drops its list", cache.count(a) == 0);
  a->deallocate(p);
  set_row_open("##allocators", a, "##allocator", true);
  f.frame(draw);
  EXPECT("a reopened row re-reads its list", cache.count(a) == 1 && cache[a].sites.empty());

  // Destroyed while open: the next frame lists it no more and drops its copies.
  vn::set_tracking(a, false);
  vn::destroy_scoped(a);
  f.frame(draw);
  EXPECT("a destroyed allocator leaves the view", cache.count(a) == 0);
  f.frame(draw);
  EXPECT("and stays gone", cache.count(a) == 0);
  vn::destroy_scoped(b);
  vn::set_tracking(global_was);
}

void sites_view_case() {
  LocalView lv;
  auto add = [&](const std::string& label, u64 bytes, u32 live, u32 oldest) {
    md::ViewRow r;
    r.key = lv.view.rows.size() + 1;
    r.bytes = bytes;
    r.count = 1;
    r.live_count = live;
    r.live_bytes = live ? bytes : 0;
    r.oldest_frame = oldest;
    r.label = label;
    lv.view.rows.push_back(r);
  };
  add("[core]" + kSep + "a.cpp:1 f" + kSep + "g", 300, 1, 0);
  add("[core]" + kSep + "b.cpp:2 g", 200, 0, 0);
  add("[Map]" + kSep + "main.wren:3", 100, 1, 0);
  std::vector<md::SiteGroup> groups = md::group_rows(lv.view);
  EXPECT("one group for two labels with the same head",
         groups.size() == 2 && groups[0].label == "[core]" && groups[0].bytes == 500 &&
             groups[0].members == std::vector<u32>({0, 1}) && groups[1].label == "[Map]");

  auto shown = [&](const char* filter) {
    snprintf(lv.view.filter.InputBuf, sizeof lv.view.filter.InputBuf, "%s", filter);
    lv.view.filter.Build();
    std::vector<u32> out;
    for (const md::SiteGroup& g : md::group_rows(lv.view)) out.insert(out.end(), g.members.begin(), g.members.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  const struct {
    const char* filter;
    std::vector<u32> rows;
  } filters[] = {
      {"", {0, 1, 2}},
      {"-b.cpp", {0, 2}},
      {"-A.CPP, core", {1}},    // the exclusion comes first and decides for row 0
      {"core , -a.cpp", {0, 1}},  // the plain term first
      {"core", {0, 1}},         // a row with neither is hidden once a plain term is given
      {" , ,-map", {0, 1}},     // empty terms are skipped
  };
  for (const auto& c : filters) EXPECT(c.filter, shown(c.filter) == c.rows);
  shown("-map");
  EXPECT("a filter counts every row but only the groups left",
         lv.view.rows.size() == 3 && md::group_rows(lv.view).size() == 1);
  shown("");

  Frame f(800, ImVec2(700, 2000));
  auto draw = [&] { md::sites_view(lv.view); };
  f.frame(draw);
  set_row_open("##sites", nullptr, "[core]", true);
  f.frame(draw);
  ImDrawList* dl = table_draw_list("##sites");
  EXPECT("a live row's count is green, a freed one disabled",
         dl && has_colour(dl, ImVec4(0.40f, 0.85f, 0.45f, 1.0f)) &&
             has_colour(dl, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));

  lv.view.rows.resize(1);
  add("[Map]" + kSep + "main.wren:3" + kSep + "caller", 100, 1, 2);
  lv.source.end_frame();
  lv.source.end_frame();
  lv.source.end_frame();
  groups = md::group_rows(lv.view);
  EXPECT("copy all of two groups gives two blocks",
         md::sites_text(lv.view, groups, 3) ==
             "300 B  x1  live 1  [core]  a.cpp:1 f\n    a.cpp:1 f\n    g\n\n"
             "100 B  x1  live 1  [Map]  main.wren:3  alive 1f\n    main.wren:3\n    caller\n\n");
}

void sizes_view_case() {
  const bool global_was = vn::is_tracking();
  const int open_was = md::state().open_size_class;
  EXPECT("threshold 1 MiB: class 19 is too small to be named, class 20 is not",
         vn::large_threshold() == (1u << 20) &&
             md::class_empty_text(19) ==
                 "smaller than the 1.00 MB large allocation threshold, so sizes this small are counted but not named" &&
             md::class_empty_text(20).rfind("no call sites recorded. large allocations", 0) == 0);

  vn::set_tracking(true);
  vn::Allocator* a = vn::create_scoped("memory.debugvis.sizes", __FILE__, __LINE__);
  void* big[2];
  for (void*& p : big) p = VN_ALLOC(a, 3u << 19, 16);  // one call site, 1.5 MiB each
  vn::Array<vn::ScopedEntry> only(vn::system_allocator());
  vn::array::push(only, vn::ScopedEntry{"sizes", nullptr, 0, a, a->total_allocated()});
  vn::array::push(only, vn::ScopedEntry{"none", nullptr, 0, nullptr, 0});
  md::ClassSum sums[vn::kSizeClassCount];
  md::class_sums(only, sums);
  EXPECT("two blocks of 1.5 MiB in class 20", sums[20].count == 2 && sums[20].bytes >= (3u << 20));
  bool only_20 = md::class_entries(only, 20).size() == 1 && md::class_entries(only, 20)[0].site.count == 2;
  for (u32 e = 0; e < vn::kSizeClassCount; ++e)
    if (e != 20) only_20 = only_20 && md::class_entries(only, e).empty();
  EXPECT("a call site of 3 MiB and count 2 is listed under class 20 only", only_20);

  // Class 12 holds twice the bytes of class 15's half: full and half bars.
  void* c12[16];
  for (void*& p : c12) p = VN_ALLOC(a, 4096, 8);  // 16 blocks in [4K, 8K)
  Frame f(4000, ImVec2(600, 3900));
  auto draw = [] { md::sizes_view(); };
  md::state().open_size_class = 15;
  f.frame(draw);
  EXPECT("the open class stays open", md::state().open_size_class == 15);
  ImDrawList* dl = table_draw_list("##sizes");
  const ImU32 bar = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  f32 widest = 0;
  std::vector<f32> widths;
  for (int i = 0; dl && i + 3 < dl->VtxBuffer.Size; ++i)
    if (dl->VtxBuffer[i].col == bar) {
      const f32 w = dl->VtxBuffer[i + 2].pos.x - dl->VtxBuffer[i].pos.x;
      if (w > 1) widths.push_back(w), widest = std::max(widest, w);
      i += 3;
    }
  vn::Array<vn::ScopedEntry> all(vn::system_allocator());
  md::list_allocators(all);
  md::class_sums(all, sums);
  u64 largest = 0;
  for (const md::ClassSum& c : sums) largest = std::max(largest, c.bytes);
  // Every class whose share is wide enough to measure draws a bar of that share.
  u32 measured = 0, matched = 0;
  for (const md::ClassSum& c : sums) {
    const f32 want = widest * (f32)((double)c.bytes / (double)largest);
    if (c.count == 0 || want < 2 || want > widest - 2) continue;
    measured += 1;
    bool found = false;
    for (f32 w : widths) found = found || std::fabs(w - want) <= 1.0f;
    matched += found;
  }
  EXPECT("the largest class has a full bar", widest > 100);
  EXPECT("each class draws its share of the full bar", measured > 0 && matched == measured);

  // Clicks on the class rows: class 12 opened while 15 is open takes its place; a click on the
  // open class closes it.
  void* c15 = VN_ALLOC(a, 40000, 8);  // one block in [32K, 64K)
  md::state().open_size_class = 15;
  f.frame(draw);
  const ImGuiID table = ImHashStr("##sizes", 0, window(Frame::kWindow)->ID);
  auto class_id = [&](int e) { return ImHashStr("##class", 0, ImHashData(&e, sizeof e, table)); };
  auto drawn_open = [&](int e) {
    ImGuiTable* t = ImGui::TableFindByID(table);
    return t && t->InnerWindow && t->InnerWindow->StateStorage.GetInt(class_id(e), 0) != 0;
  };
  auto click_class = [&](int e) {
    const ImVec2 at = imgui::test::find_item(f, draw, class_id(e), ImVec2(30, 0), ImVec2(30, 3000), 3);
    if (at.x < 0) return false;
    f.click(at.x, at.y, draw);
    f.frame(draw);
    return true;
  };
  EXPECT("class 15 is drawn open", drawn_open(15) && !drawn_open(12));
  EXPECT("class 12's row is found and clicked", click_class(12));
  EXPECT("opening class 12 while 15 is open closes 15",
         md::state().open_size_class == 12 && drawn_open(12) && !drawn_open(15));
  EXPECT("the open class 12 is clicked again", click_class(12));
  EXPECT("a click on the open class closes it", md::state().open_size_class == -1 && !drawn_open(12));
  a->deallocate(c15);

  for (void* p : c12) a->deallocate(p);
  for (void* p : big) a->deallocate(p);
  vn::destroy_scoped(a);
  vn::set_tracking(global_was);
  md::state().open_size_class = open_was;
}

// The exports as a user reaches them: a right click on a tracked call site of the allocators
// view, then "copy" or "copy with stack"; on a member of the sites view's open group; the sites
// view's "copy all" button.
void copy_menus() {
  const md::Selection core_was = md::core_selection();
  auto pick = [](Frame& f, const std::function<void()>& draw, ImGuiID row, const char* item) {
    const ImVec2 at = imgui::test::find_item(f, draw, row, ImVec2(40, 0), ImVec2(40, 880), 3);
    if (at.x < 0) return false;
    imgui::test::right_click(f, at.x, at.y, draw);
    ImGuiWindow* menu = imgui::test::top_popup();
    if (!menu) return false;
    const f32 x = menu->Pos.x + menu->Size.x / 2;
    const ImVec2 hit = imgui::test::find_item(f, draw, ImHashStr(item, 0, menu->ID), ImVec2(x, menu->Pos.y),
                                              ImVec2(x, menu->Pos.y + menu->Size.y), 2);
    if (hit.x < 0) return false;
    f.clipboard.clear();
    f.click(hit.x, hit.y, draw);
    return imgui::test::top_popup() == nullptr;
  };
  auto under = [](ImGuiID seed, const void* pushed, const char* node) {
    return ImHashStr(node, 0, ImHashData(&pushed, sizeof pushed, seed));
  };

  const bool global_was = vn::is_tracking();
  vn::set_tracking(false);
  vn::Allocator* a = vn::create_scoped("memory.debugvis.menus", __FILE__, __LINE__);
  {
    Frame f(1000, ImVec2(600, 900));
    f.focus = false;
    std::function<void()> draw = [] { md::allocators_view(); };
    f.frame(draw);
    set_row_open("##allocators", a, "##allocator", true);
    f.frame(draw);
    // Tracking off: the row keeps the list it read when it opened.
    const vn::AllocationSite site = site_of("/x/y/a.cpp", "f", 7, 4096, 3, {0x10, 0x20, 0x30});
    md::track_cache()[a].sites = {site};
    f.frame(draw);
    const ImGuiID table = ImHashStr("##allocators", 0, window(Frame::kWindow)->ID);
    const ImGuiID row = under(under(table, a, "##allocator"), (const void*)(uintptr_t)site.key, "##track");
    EXPECT("allocators: copy with stack on three frames gives four lines",
           pick(f, draw, row, "copy with stack") && f.clipboard == "4.0 KB  x3  a.cpp:7 f\n    0x10\n    0x20\n    0x30");
    EXPECT("allocators: copy gives the call site's line", pick(f, draw, row, "copy") && f.clipboard == "4.0 KB  x3  a.cpp:7 f");
    md::track_cache().erase(a);
  }
  vn::destroy_scoped(a);
  vn::set_tracking(global_was);

  LocalView lv;
  auto add = [&](const std::string& label, u64 bytes, u32 oldest) {
    md::ViewRow r;
    r.key = lv.view.rows.size() + 1;
    r.bytes = r.live_bytes = bytes;
    r.count = r.live_count = 1;
    r.oldest_frame = oldest;
    r.label = label;
    lv.view.rows.push_back(r);
  };
  add("[core]" + kSep + "a.cpp:1 f" + kSep + "g", 300, 0);
  add("[Map]" + kSep + "main.wren:3" + kSep + "caller", 100, 2);
  for (int i = 0; i < 3; ++i) lv.source.end_frame();
  Frame f(1000, ImVec2(700, 900));
  f.focus = false;
  std::function<void()> draw = [&] { md::sites_view(lv.view); };
  f.frame(draw);
  set_row_open("##sites", nullptr, "[core]", true);
  f.frame(draw);
  const ImGuiID table = ImHashStr("##sites", 0, window(Frame::kWindow)->ID);
  const ImGuiID member = under(ImHashStr("[core]", 0, table), (const void*)(uintptr_t)1, "##site");
  EXPECT("sites: copy with stack of a member",
         pick(f, draw, member, "copy with stack") && f.clipboard == "300 B  x1  live 1  [core]  a.cpp:1 f\n    a.cpp:1 f\n    g");
  const ImGuiStyle& style = ImGui::GetStyle();
  const f32 y = style.WindowPadding.y + ImGui::GetFrameHeight() / 2;
  const ImVec2 button = imgui::test::find_item(f, draw, ImHashStr("copy all", 0, window(Frame::kWindow)->ID),
                                               ImVec2(0, y), ImVec2(700, y), 4);
  f.clipboard.clear();
  if (button.x >= 0) f.click(button.x, button.y, draw);
  EXPECT("sites: copy all of two groups gives two blocks",
         button.x >= 0 && f.clipboard ==
                              "300 B  x1  live 1  [core]  a.cpp:1 f\n    a.cpp:1 f\n    g\n\n"
                              "100 B  x1  live 1  [Map]  main.wren:3  alive 1f\n    main.wren:3\n    caller\n\n");
  md::core_selection() = core_was;
}

void three_tabs() {
  PanelsScope scope;
  const bool global_was = vn::is_tracking();
  vn::set_tracking(true);
  vn::Allocator* a = vn::create_scoped("memory.debugvis.tabs", __FILE__, __LINE__);
  void* p = VN_ALLOC(a, 2u << 20, 16);
  Frame f(800, ImVec2(400, 500), vorn::debugvis::instance());
  auto body = [] { vorn::debugvis::draw_contents(800, 800); };
  f.bare(body);
  f.bare(body);
  // The child window of a tab drawn this frame, with something in it.
  auto shown = [](const char* child) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (strstr(w->Name, child) && w->LastFrameActive == GImGui->FrameCount)
        return true;
    return false;
  };
  // Picks a tab of the tab bar that holds it for the next frame, as a click would.
  auto pick = [](const char* tab) {
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.TabBars.GetBufSize(); ++i) {
      ImGuiTabBar* bar = g.TabBars.GetByIndex(i);
      const ImGuiID id = ImHashStr(tab, 0, bar->ID);
      for (const ImGuiTabItem& t : bar->Tabs)
        if (t.ID == id) bar->NextSelectedTabId = id;
    }
  };
  EXPECT("the allocators tab is drawn beside the stack pane", shown("##core.allocators") && shown("##stack"));
  const struct {
    const char* tab;
    const char* child;
  } tabs[] = {{"sites", "##core.sites"}, {"by size", "##core.sizes"}, {"allocators", "##core.allocators"}};
  for (const auto& t : tabs) {
    pick(t.tab);
    f.bare(body);
    f.bare(body);
    u32 others = 0;
    for (const auto& o : tabs) others += o.child != t.child && shown(o.child);
    EXPECT(t.tab, shown(t.child) && others == 0);
  }
  vn::Array<vn::ScopedEntry> entries(vn::system_allocator());
  md::list_allocators(entries);
  md::ClassSum sums[vn::kSizeClassCount];
  md::class_sums(entries, sums);
  EXPECT("the tracked allocator's block is in the sizes' class 21", sums[21].count >= 1);
  a->deallocate(p);
  vn::destroy_scoped(a);
  vn::set_tracking(global_was);
}

void register_cases() {
  vorn::test::register_test("memory.debugvis", "internals and bytes", internals_and_bytes);
  vorn::test::register_test("memory.debugvis", "collectors", collectors);
  vorn::test::register_test("memory.debugvis", "rings chart", rings_chart);
  vorn::test::register_test("memory.debugvis", "frame strip and tick", frame_strip_and_tick);
  vorn::test::register_test("memory.debugvis", "first tick", first_tick);
  vorn::test::register_test("memory.debugvis", "panels after a host restart", host_restart);
  vorn::test::register_test("memory.debugvis", "memory window", memory_window);
  vorn::test::register_test("memory.debugvis", "stack pane", stack_pane);
  vorn::test::register_test("memory.debugvis", "call-site texts", call_site_texts);
  vorn::test::register_test("memory.debugvis", "allocators", allocators_view_case);
  vorn::test::register_test("memory.debugvis", "sites", sites_view_case);
  vorn::test::register_test("memory.debugvis", "sizes", sizes_view_case);
  vorn::test::register_test("memory.debugvis", "copy menus", copy_menus);
  vorn::test::register_test("memory.debugvis", "three tabs", three_tabs);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
