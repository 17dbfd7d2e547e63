// "profiler.panel": the Profiler panel headless on the panel frame fixture (a bridge instance
// that never renders, events through imgui::process_event): the selection, the lane layout and
// self-time table, the frame strip's bars and budget, the timeline's picking and the side pane,
// the clipboard exports, the keys, the edge cases of odd captures, and the dump dialogs'
// completions.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.panel.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("profiler.panel");

namespace {

using namespace vorn;
namespace panel = vorn::profiler::debugvis;
namespace bind = vorn::runtime::game::bind;
namespace fixture = vorn::imgui::test;

// The capture started, and empty and stopped when the case ends; the panel's view reset.
struct CaptureScope {
  CaptureScope() {
    if (!profiler::initialized()) profiler::init_capture();
    profiler::set_recording(false);
    profiler::clear();
    panel::PanelState& st = panel::state();
    panel::reset_view();
    st.step_mode = false;
    st.show_idle_lanes = false;
    st.min_span_ms = 0;
    st.strip_width = 0;
    st.strip_limits[0] = st.strip_limits[1] = 0;
    st.strip_hovered = false;
    panel::set_filter("");
    profiler::set_budget_ms(16);
  }
  ~CaptureScope() {
    profiler::set_recording(false);
    profiler::clear();
    profiler::set_budget_ms(16);
    panel::reset_view();
  }
};

// A lane of the caller's spans outside the capture: its storage points into `spans` (chunks of
// 4096), with frame entries and open-at-start entries as given.
struct FakeLane {
  profiler::Lane* lane;
  explicit FakeLane(std::vector<profiler::Span>& spans, const char* name = "test fake") {
    lane = profiler::create_lane(strdup(name), 0);
    for (u64 at = 0; at < spans.size(); at += profiler::kChunkSpans)
      lane->chunks[at / profiler::kChunkSpans].store(spans.data() + at);
    lane->span_count.store((u32)spans.size());
  }
  ~FakeLane() {
    for (u32 c = 0; c < profiler::kMaxChunks; ++c) lane->chunks[c].store(nullptr);
    profiler::alloc()->deallocate(lane->chunks);
    free(lane->name);
    vn::array::clear(lane->frames);
    vn::array::clear(lane->open_list);
    VN_DELETE(profiler::alloc(), lane);
  }
  void frame(u32 begin, u32 end, u32 open_begin = 0, u16 open_count = 0) {
    vn::array::push(lane->frames, profiler::LaneFrame{begin, end, open_begin, open_count, 0});
  }
};

profiler::Span span(u32 name, u16 depth, f64 start, f64 end, u8 kind = 0) { return {name, depth, kind, 0, start, end}; }

using fixture::rendered_text;

// Filled quads of one colour in a draw list (4 vertices each) inside the last strip's plot.
u32 quads_of(const ImDrawList* list, ImU32 colour) {
  const panel::PanelState& st = panel::state();
  u32 n = 0;
  for (const ImDrawVert& v : list->VtxBuffer)
    if (v.col == colour && v.pos.x >= st.strip_rect_min.x - 1 && v.pos.x <= st.strip_rect_max.x + 1 &&
        v.pos.y >= st.strip_rect_min.y - 1 && v.pos.y <= st.strip_rect_max.y + 1)
      ++n;
  return n / 4;
}

ImDrawList* window_list(const char* name_part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, name_part)) return w->DrawList;
  return nullptr;
}

const ImU32 kUnder = ImGui::ColorConvertFloat4ToU32(ImVec4(0.88f, 0.20f, 0.55f, 1.0f));
const ImU32 kOver = ImGui::ColorConvertFloat4ToU32(ImVec4(0.95f, 0.35f, 0.30f, 1.0f));

void layout_case() {
  CaptureScope scope;
  profiler::inject_test_data();
  panel::PanelState& st = panel::state();
  i64 first = 0, last = 0;
  bool have = panel::selection_range(&first, &last);
  EXPECT("following shows the newest finished frame", have && first == 89 && last == 89);
  panel::pin_range(60, 20);
  panel::selection_range(&first, &last);
  EXPECT("a pinned range is ordered", first == 20 && last == 60 && st.pinned_first == 20);
  panel::pin_range(-5, 400);
  panel::selection_range(&first, &last);
  EXPECT("pins are clamped to the frames", first == 0 && last == 89);

  // Three lanes whose rows have 2, no (idle) and 4 depth lines.
  std::vector<profiler::Span> a = {span(1, 0, 0.0, 1.0), span(1, 1, 0.1, 0.2)};
  std::vector<profiler::Span> b = {};
  std::vector<profiler::Span> c = {span(1, 0, 0.0, 1.0), span(1, 1, 0.1, 0.9), span(1, 2, 0.2, 0.8), span(1, 3, 0.3, 0.4)};
  FakeLane la(a, "test a"), lb(b, "test b"), lc(c, "test c");
  la.frame(0, 2);
  lb.frame(0, 0);
  lc.frame(0, 4);
  profiler::Lane* lanes[3] = {la.lane, lb.lane, lc.lane};
  panel::build_layout_over(lanes, 3, 0, 0, 2.0);
  const i32 lines_off = st.total_lines;
  const bool rows_off = st.rows.size() == 2 && st.rows[0].depth_lines == 2 && st.rows[1].depth_lines == 4 &&
                        st.rows[1].first_line == 3;
  st.show_idle_lanes = true;
  panel::build_layout_over(lanes, 3, 0, 0, 2.0);
  EXPECT("rows of 2 and 4 depth lines take 8 lines; an idle lane adds 2 when shown",
         lines_off == 8 && rows_off && st.total_lines == 10 && st.rows.size() == 3 && st.rows[1].depth_lines == 1);
  st.show_idle_lanes = false;

  // Self time: P 0-10 {A 1-3, B 4-5 {A 4.2-4.8}}, A 11-12, and an A still open from 13.
  std::vector<profiler::Span> s = {span(1, 0, 0, 10), span(2, 1, 1, 3), span(3, 1, 4, 5), span(2, 2, 4.2, 4.8),
                                   span(2, 0, 11, 12), span(2, 0, 13, -1, 1)};
  FakeLane ls(s);
  panel::LaneRow row;
  row.lane = ls.lane;
  row.begin = 0;
  row.end = (u32)s.size();
  std::vector<panel::SelfEntry> entries;
  panel::accumulate_self(row, 16.0, entries);
  auto near = [](f64 x, f64 y) { return std::fabs(x - y) < 1e-9; };
  bool self_ok = entries.size() == 3 && entries[0].name == 2 && entries[1].name == 3 && entries[2].name == 1;
  if (self_ok) {
    const panel::SelfEntry &ea = entries[0], &eb = entries[1], &ep = entries[2];
    self_ok = ea.calls == 4 && near(ea.self, 2 + 0.6 + 1 + 3) && near(ea.total, 6.6) && eb.calls == 1 &&
              near(eb.self, 0.4) && near(ep.self, 7) && near(ep.total, 10) && ea.kind == 0;
  }
  EXPECT("self time per name: children off their parents, open spans to the selection end, in completion order",
         self_ok);

  // Two rows into one table: a name met again adds to its entry, the first entry's name too.
  std::vector<panel::SelfEntry> both;
  panel::accumulate_self(row, 16.0, both);
  panel::accumulate_self(row, 16.0, both);
  EXPECT("two rows accumulate into one entry per name",
         both.size() == 3 && both[0].name == 2 && both[0].calls == 8 && near(both[0].self, 13.2) &&
             both[2].name == 1 && both[2].calls == 2 && near(both[2].self, 14));

  st.self_entries = entries;
  auto order = [&](i32 column, bool ascending) {
    st.self_order.clear();  // only what the sort leaves is read
    panel::sort_self_table(column, ascending);
    std::vector<u32> names;
    for (i32 i : st.self_order) names.push_back(st.self_entries[i].name);
    return names;
  };
  st.self_entries.push_back(panel::SelfEntry{4, 0, 1, entries[1].self, 0.4});  // ties with B on self
  EXPECT("the table sorts by self time, ties in table order", order(1, false) == std::vector<u32>({1, 2, 3, 4}));
  EXPECT("ascending self keeps ties in table order too", order(1, true) == std::vector<u32>({3, 4, 2, 1}));
  EXPECT("calls and total sort their own columns",
         order(3, false) == std::vector<u32>({2, 3, 1, 4}) && order(4, false) == std::vector<u32>({1, 2, 3, 4}));
  // A sort over the order another sort left: every entry once.
  order(4, true);
  panel::sort_self_table(3, false);
  std::vector<i32> resorted = st.self_order;
  std::sort(resorted.begin(), resorted.end());
  EXPECT("a sort after another lists every entry once", resorted == std::vector<i32>({0, 1, 2, 3}));

  // A pick is kept inside its row's range or among the row's open spans, and nowhere else.
  {
    std::vector<profiler::Span> five = {span(1, 0, 0, 0.1), span(1, 0, 0.2, 0.3), span(1, 0, 0.4, 0.5),
                                        span(1, 0, 0.6, -1), span(1, 0, 0.7, 0.8)};
    FakeLane picks(five, "test picks");
    vn::array::push(picks.lane->open_list, 3u);
    panel::LaneRow r;
    r.lane = picks.lane;
    r.end = 2;
    r.open_count = 1;
    st.rows.assign(1, r);
    st.picked_lane = picks.lane;
    auto kept = [&](i32 i) {
      st.picked_span = i;
      return panel::selection_valid();
    };
    EXPECT("a pick in the row's range or open list is valid, one outside both is not",
           kept(1) && kept(3) && !kept(2) && !kept(4));
    st.rows.clear();
    st.picked_lane = nullptr;
    st.picked_span = -1;
  }
}

void strip_case() {
  CaptureScope scope;
  panel::PanelState& st = panel::state();
  // 1000 short frames in a plot of about 300 pixels: bars of 10 frames.
  profiler::set_recording(true);
  for (int i = 0; i < 1000; ++i) {
    profiler::frame_begin();
    profiler::frame_end();
  }
  profiler::set_recording(false);
  fixture::Frame f(800, ImVec2(330, 500));
  st.strip_width = 1000;
  u32 bars = 0;
  f.frame([] { panel::draw_frames(999, 999); });
  if (ImDrawList* list = window_list(fixture::Frame::kWindow)) bars = quads_of(list, kUnder) + quads_of(list, kOver);
  const f32 width = st.strip_rect_max.x - st.strip_rect_min.x;
  EXPECT("1000 frames across 300 pixels draw 100 bars of 10 frames",
         width >= 300 && width < 333 && st.strip_group == 10 && st.strip_bars == 100 && bars == 100);

  // The test data's frames last 10 to 16.7 ms: against the budget the bars split, and the
  // watermark sits at the budget's height.
  profiler::inject_test_data();
  st.strip_width = 0;
  for (f32 budget : {16.0f, 12.0f}) {
    profiler::set_budget_ms(budget);
    u32 over = 0, under = 0;
    f64 tallest = 0;
    for (u32 i = 0; i < 90; ++i) {
      const profiler::ProfileFrame* fr = profiler::frame_at(i);
      const f64 ms = (fr->end - fr->start) * 1000.0;
      tallest = std::max(tallest, ms);
      (ms > budget ? over : under) += 1;
    }
    f.frame([] { panel::draw_frames(89, 89); });
    ImDrawList* list = window_list(fixture::Frame::kWindow);
    const u32 drawn_over = list ? quads_of(list, kOver) : 0, drawn_under = list ? quads_of(list, kUnder) : 0;
    // The watermark's vertices, at y = budget on a y axis from 0 to the range the strip computes.
    const f64 y_max = std::min(4.0 * budget, std::max(1.25 * budget, 1.05 * tallest));
    const f32 expect_y = st.strip_rect_max.y - (f32)(budget / y_max) * (st.strip_rect_max.y - st.strip_rect_min.y);
    f64 sum = 0;
    u32 n = 0;
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col == IM_COL32(255, 255, 255, 64)) {
        sum += v.pos.y;
        ++n;
      }
    char what[96];
    snprintf(what, sizeof what, "budget %.0f ms: bars over and under it, and the watermark at its height", budget);
    EXPECT(what, drawn_over == over && drawn_under == under && over + under == 90 && n > 0 &&
                     std::fabs(sum / n - expect_y) < 1.5);
  }

  // With only the newest frame in view, it alone sets the strip's height (a 4 ms budget: the
  // height is 1.05 of that frame, at least 5 and at most 16 ms).
  st.strip_width = 0.5;
  profiler::set_budget_ms(4);
  f.frame([] { panel::draw_frames(89, 89); });
  {
    const profiler::ProfileFrame* newest = profiler::frame_at(89);
    const f64 y_max = std::min(16.0, std::max(5.0, 1.05 * (newest->end - newest->start) * 1000.0));
    const f32 expect_y = st.strip_rect_max.y - (f32)(4 / y_max) * (st.strip_rect_max.y - st.strip_rect_min.y);
    f64 sum = 0;
    u32 n = 0;
    if (ImDrawList* list = window_list(fixture::Frame::kWindow))
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == IM_COL32(255, 255, 255, 64)) {
          sum += v.pos.y;
          ++n;
        }
    EXPECT("the newest frame alone in view sets the strip's height", n > 0 && std::fabs(sum / n - expect_y) < 1.5);
  }

  // A frame exactly at the budget is within it: frames a 4096th of a second below, at and above
  // a 1/64 s budget (all exact in binary), so the durations meet the budget without rounding.
  st.strip_width = 0;
  profiler::set_budget_ms(15.625f);
  struct Edge {
    f64 seconds;
    bool over;
  };
  const Edge edges[] = {{1.0 / 64 - 1.0 / 4096, false}, {1.0 / 64, false}, {1.0 / 64 + 1.0 / 4096, true}};
  u32 want_over = 0;
  for (u32 i = 0; i < 90; ++i) {
    profiler::ProfileFrame* fr = const_cast<profiler::ProfileFrame*>(profiler::frame_at(i));
    fr->start = 1.0 + i / 32.0;
    fr->end = fr->start + edges[i % 3].seconds;
    want_over += edges[i % 3].over;
  }
  f.frame([] { panel::draw_frames(89, 89); });
  {
    ImDrawList* list = window_list(fixture::Frame::kWindow);
    const u32 drawn_over = list ? quads_of(list, kOver) : 0, drawn_under = list ? quads_of(list, kUnder) : 0;
    EXPECT("a frame of exactly the budget is drawn within it, one just over it over it",
           st.strip_group == 1 && drawn_over == want_over && drawn_under == 90 - want_over);
  }
}

// Pixel centre of span i of the row for `lane` in the last timeline draw.
ImVec2 span_pixel(const panel::LaneRow& row, u32 i) {
  const panel::PanelState& st = panel::state();
  const profiler::Span* s = profiler::lane_span(row.lane, i);
  const f64 t0 = (s->start - st.timeline_s0) * 1000.0, t1 = (s->end - st.timeline_s0) * 1000.0;
  const f32 x = st.timeline_origin.x + (f32)(((t0 + t1) / 2 - st.timeline_limits[0]) * st.timeline_px_per_ms);
  const f32 y = st.timeline_origin.y + ((f32)(row.first_line + 1 + s->depth) + 0.5f) * st.timeline_line_px;
  return ImVec2(x, y);
}

// The test data drawn twice in the fixture (the second frame sees the first one's layout).
void draw_test_data(fixture::Frame& f) {
  profiler::inject_test_data();
  f.frame([] { panel::draw(); });
  f.frame([] { panel::draw(); });
}

// The widest top-level span of a row (its first span when none is wider).
u32 widest_top(const panel::LaneRow& row) {
  u32 pick = row.begin;
  f64 widest = 0;
  for (u32 i = row.begin; i < row.end; ++i) {
    const profiler::Span* s = profiler::lane_span(row.lane, i);
    if (s->depth == 0 && s->end - s->start > widest) {
      widest = s->end - s->start;
      pick = i;
    }
  }
  return pick;
}

void test_data_drawn_case() {
  CaptureScope scope;
  panel::PanelState& st = panel::state();
  fixture::Frame f(900, ImVec2(860, 880));
  draw_test_data(f);
  ImDrawList* list = window_list(fixture::Frame::kWindow);
  const u32 bars = list ? quads_of(list, kUnder) + quads_of(list, kOver) : 0;
  EXPECT("the test data draws 90 frame bars and a row for every lane",
         bars == 90 && st.rows.size() == profiler::lane_count() && st.layout_key.last == 89);

  // The widest top-level span of the main lane, clicked where the layout puts it.
  const panel::LaneRow* row = panel::find_row(profiler::lane_at(0));
  const u32 pick = row ? widest_top(*row) : 0;
  bool picked = false;
  std::string side;
  if (row) {
    const ImVec2 at = span_pixel(*row, pick);
    f.click(at.x, at.y, [] { panel::draw(); });
    picked = st.picked_lane == profiler::lane_at(0) && st.picked_span == (i32)pick;
    f.move(895, 895);
    f.frame([] { panel::draw(); });
    side = rendered_text(f, [] { panel::draw(); });
  }
  f64 s0 = 0, s1 = 0;
  panel::selection_times(89, 89, &s0, &s1);
  const profiler::Span* s = row ? profiler::lane_span(row->lane, pick) : nullptr;
  char self[64] = "";
  if (s)
    snprintf(self, sizeof self, "self  %.3f ms",
             std::max(0.0, s->end - s->start - profiler::children_time(row->lane, pick, row->end, s1)) * 1000.0);
  EXPECT("a click on a span's place picks it", picked);
  EXPECT("the side pane names the picked span and its self time",
         s && side.find(profiler::name_at(s->name)) != std::string::npos && side.find(self) != std::string::npos &&
             side.find("click a span to pick it") == std::string::npos);
  // Picking while following pins the shown frame.
  EXPECT("picking while following pins the frame", st.pinned_first == 89 && st.pinned_last == 89);

  // The strip: a click on frame 40's bar pins it, a drag from 40 back to 30 pins the range.
  auto strip_x = [&](f64 frame) {
    return st.strip_rect_min.x + (f32)((frame - st.strip_limits[0]) / (st.strip_limits[1] - st.strip_limits[0]) *
                                       (st.strip_rect_max.x - st.strip_rect_min.x));
  };
  const f32 y = (st.strip_rect_min.y + st.strip_rect_max.y) / 2;
  f.move(strip_x(40), y);
  f.frame([] { panel::draw(); });
  f.click(strip_x(40), y, [] { panel::draw(); });
  const bool one = st.pinned_first == 40 && st.pinned_last == 40;
  f.button(true, 1, strip_x(40), y);
  f.frame([] { panel::draw(); });
  f.move(strip_x(30), y);
  f.frame([] { panel::draw(); });
  f.button(false, 1, strip_x(30), y);
  f.frame([] { panel::draw(); });
  EXPECT("a click on a strip bar pins its frame, a drag pins the range either way",
         one && st.pinned_first == 30 && st.pinned_last == 40 && !st.strip_dragging);

  // The wheel over the strip zooms about the pointer: the frame under it stays there.
  const f32 px = st.strip_rect_min.x + 0.25f * (st.strip_rect_max.x - st.strip_rect_min.x);
  f.move(px, y);
  f.frame([] { panel::draw(); });
  f.frame([] { panel::draw(); });
  const f64 a0 = st.strip_limits[0], a1 = st.strip_limits[1];
  const f32 w_px = st.strip_rect_max.x - st.strip_rect_min.x;
  input::InputEvent wheel = fixture::mouse_event(input::mouse_wheel, 0, (i16)px, (i16)y);
  wheel.wheel_y = -1;
  f.post(wheel);
  f.frame([] { panel::draw(); });
  const f64 under_before = a0 + (px - st.strip_rect_min.x) / w_px * (a1 - a0);
  const f64 under_after =
      st.strip_limits[0] + (px - st.strip_rect_min.x) / w_px * (st.strip_limits[1] - st.strip_limits[0]);
  EXPECT("a wheel step over the strip zooms about the frame under the pointer",
         a1 > a0 && std::fabs((st.strip_limits[1] - st.strip_limits[0]) - (a1 - a0) * 0.9) < 1e-6 &&
             std::fabs(under_after - under_before) < 1e-6);

  // The toolbar names the span kinds beside their swatches.
  f.move(895, 895);
  f.frame([] { panel::draw(); });
  const std::string toolbar = rendered_text(f, [] { panel::draw(); });
  const u64 k1 = toolbar.find(panel::kind_name(1)), k0 = toolbar.find(panel::kind_name(0)),
            k2 = toolbar.find(panel::kind_name(2));
  EXPECT("the toolbar names the span kinds in their order",
         k1 != std::string::npos && k0 != std::string::npos && k2 != std::string::npos && k1 < k0 && k0 < k2);
}

// A double click on a span zooms time to it; a fit request shows the whole selection again.
void timeline_zoom_case() {
  CaptureScope scope;
  panel::PanelState& st = panel::state();
  fixture::Frame f(900, ImVec2(860, 880));
  draw_test_data(f);
  const panel::LaneRow* row = panel::find_row(profiler::lane_at(0));
  if (!row) {
    EXPECT("the main lane has a row", false);
    return;
  }
  const u32 pick = widest_top(*row);
  const profiler::Span* s = profiler::lane_span(row->lane, pick);
  const ImVec2 at = span_pixel(*row, pick);
  f.move(at.x, at.y);
  f.frame([] { panel::draw(); });
  f.click(at.x, at.y, [] { panel::draw(); });
  f.click(at.x, at.y, [] { panel::draw(); });
  f64 s0 = 0, s1 = 0;
  panel::selection_times(89, 89, &s0, &s1);
  const f64 a = (s->start - s0) * 1000.0, b = (s->end - s0) * 1000.0;
  EXPECT("a double click on a span zooms the time axis to it",
         std::fabs(st.timeline_limits[0] - a) < 1e-6 && std::fabs(st.timeline_limits[1] - b) < 1e-6);
  st.fit_request = true;
  f.frame([] { panel::draw(); });
  f.frame([] { panel::draw(); });
  EXPECT("a fit shows the whole frame again",
         std::fabs(st.timeline_limits[0]) < 1e-9 && std::fabs(st.timeline_limits[1] - (s1 - s0) * 1000.0) < 1e-6);
}

// Sub-pixel spans share one box per pixel column and depth; spans below the shortest drawn
// length are left out.
void timeline_boxes_case() {
  CaptureScope scope;
  profiler::inject_test_data();
  panel::PanelState& st = panel::state();
  const f64 s0 = 10.0, s1 = 10.002;  // 2 ms
  std::vector<profiler::Span> dust, two;
  for (u32 i = 0; i < 2000; ++i) dust.push_back(span(1, 0, s0 + i * 1e-6, s0 + (i + 1) * 1e-6, 2));
  two.push_back(span(1, 0, s0 + 0.0001, s0 + 0.0004, 1));  // 0.3 ms
  two.push_back(span(1, 0, s0 + 0.0005, s0 + 0.0011, 1));  // 0.6 ms
  FakeLane a(dust, "test dust"), b(two, "test two");
  a.frame(0, (u32)dust.size());
  b.frame(0, 2);
  profiler::Lane* lanes[2] = {a.lane, b.lane};
  fixture::Frame f(900, ImVec2(860, 700));
  auto boxes = [&](f32 min_ms, u32* gc, u32* script, f32* width) {
    st.min_span_ms = min_ms;
    st.fit_request = true;
    panel::build_layout_over(lanes, 2, 0, 0, s1);
    for (int i = 0; i < 2; ++i)
      f.frame([&] {
        ImGui::BeginChild("##tl", ImVec2(700, 600));
        panel::draw_timeline(0, 0, s0, s1);
        ImGui::EndChild();
      });
    ImDrawList* list = window_list("##tl");
    *gc = *script = 0;
    for (const ImDrawVert& v : list->VtxBuffer) {
      *gc += v.col == ImGui::ColorConvertFloat4ToU32(panel::span_colour(2, 0));
      *script += v.col == ImGui::ColorConvertFloat4ToU32(panel::span_colour(1, 0));
    }
    *gc /= 4;
    *script /= 4;
    *width = (f32)(st.timeline_px_per_ms * 2.0);
  };
  u32 gc = 0, script = 0;
  f32 width = 0;
  boxes(0.0f, &gc, &script, &width);
  EXPECT("2000 spans of a third of a pixel draw one box per pixel column at most",
         gc > 0 && gc <= (u32)width + 2 && width > 300);
  // A box ends one column past its start, so the next box can start two columns on: none of
  // the dust between is lost.
  EXPECT("the dust leaves no gap wider than the column a box takes", 2 * gc + 4 >= (u32)width);
  EXPECT("with no shortest span the 0.3 and 0.6 ms spans are both drawn", script == 2);
  boxes(0.5f, &gc, &script, &width);
  EXPECT("with a 0.5 ms shortest span, the 0.6 ms span is drawn and the 0.3 ms one is not", script == 1 && gc == 0);
  // A focused name dims every other span to 0.35 of its colour.
  st.focus_name = 7;
  boxes(0.0f, &gc, &script, &width);
  const ImVec4 c = panel::span_colour(1, 0);
  const ImU32 dim = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x * 0.35f, c.y * 0.35f, c.z * 0.35f, c.w));
  u32 dimmed = 0;
  if (ImDrawList* list = window_list("##tl"))
    for (const ImDrawVert& v : list->VtxBuffer) dimmed += v.col == dim;
  st.focus_name = -1;
  EXPECT("a focused name dims the spans of other names", script == 0 && dimmed == 8);

  // Rows scrolled down (shift with the wheel keeps the saved row range): every line in view,
  // the one cut by the top edge and the first whole one too, keeps its spans.
  {
    std::vector<profiler::Span> nest;
    for (u16 d = 0; d < 8; ++d) nest.push_back(span(1, d, s0, s1, 1));
    FakeLane deep(nest, "test deep");
    deep.frame(0, (u32)nest.size());
    profiler::Lane* one[1] = {deep.lane};
    st.fit_request = true;
    panel::build_layout_over(one, 1, 0, 0, s1);
    constexpr i32 kShift = 0x01;
    auto draw = [&] {
      ImGui::BeginChild("##tl", ImVec2(700, 600));
      panel::draw_timeline(0, 0, s0, s1);
      ImGui::EndChild();
    };
    f.frame(draw);
    f.post(fixture::key_event(input::key_down, 0, 0, kShift));
    for (f64 top : {3.0, 2.5, 4.75}) {
      st.timeline_hovered = true;
      st.timeline_limits[2] = top;
      st.timeline_limits[3] = top + 14;
      f.frame(draw);
      const f64 y0 = st.timeline_limits[2], y1 = st.timeline_limits[3];
      // The lines of the drawn span boxes, from their vertices' heights.
      std::vector<bool> boxed(16, false);
      if (ImDrawList* list = window_list("##tl"))
        for (const ImDrawVert& v : list->VtxBuffer)
          if (v.col == ImGui::ColorConvertFloat4ToU32(panel::span_colour(1, 0)) ||
              v.col == ImGui::ColorConvertFloat4ToU32(panel::span_colour(1, 1))) {
            const i32 line = (i32)std::floor((v.pos.y - st.timeline_origin.y) / st.timeline_line_px + 0.01f);
            if (line >= 0 && line < 16) boxed[line] = true;
          }
      bool all = true;
      for (i32 line = 1; line <= 8; ++line)
        if (line + 1 > y0 && line < y1) all = all && boxed[line];
      char what[112];
      snprintf(what, sizeof what, "rows scrolled to line %.2f draw the spans of every line in view", top);
      EXPECT(what, std::fabs(y0 - top) < 1e-6 && all);
    }
    f.post(fixture::key_event(input::key_up, 0, 0, 0));
    f.frame(draw);
  }
  st.rows.clear();
}

// The tree export of span `i` of a fake lane shown whole, over 0 to 1 s.
std::string tree_of(FakeLane& lane, u32 i) {
  panel::PanelState& st = panel::state();
  panel::LaneRow row;
  row.lane = lane.lane;
  row.end = lane.lane->span_count.load();
  st.rows.assign(1, row);
  st.picked_lane = lane.lane;
  st.picked_span = (i32)i;
  std::string text = panel::format_span_text(true, false, 0, 1);
  st.rows.clear();
  st.picked_lane = nullptr;
  return text;
}

void export_case() {
  CaptureScope scope;
  profiler::inject_test_data();
  panel::PanelState& st = panel::state();
  // Frame 0 of the main lane does not depend on how many other lanes the process has.
  panel::pin_range(0, 0);
  f64 s0 = 0, s1 = 0;
  panel::selection_times(0, 0, &s0, &s1);
  panel::build_layout(0, 0, s1);
  const panel::LaneRow* row = panel::find_row(profiler::lane_at(0));
  st.picked_lane = row ? row->lane : nullptr;
  st.picked_span = row ? (i32)row->begin : -1;
  fixture::Frame f;
  std::string tree;
  f.frame([&] { panel::copy_selection(true, false, s0, s1); });
  tree = f.clipboard;
  // The main lane's first span of frame 0, as a tree (same seed, same text everywhere).
  const char* expected =
      "synth/decode\n"
      "lane:  main\n"
      "t+:    0.000ms\n"
      "dur:   5.169ms\n"
      "self:  1.319ms\n"
      "depth: 0\n"
      "\n"
      "tree:\n"
      "synth/decode  t+0.000ms  dur 5.169ms  self 1.319ms  depth 0\n"
      "  synth/sort  t+0.000ms  dur 3.526ms  self 0.290ms  depth 1\n"
      "    synth/upload  t+0.000ms  dur 1.360ms  self 1.360ms  depth 2\n"
      "    synth/sort  t+1.377ms  dur 0.578ms  self 0.016ms  depth 2\n"
      "      synth/update  t+1.377ms  dur 0.284ms  self 0.284ms  depth 3\n"
      "      synth/script  t+1.663ms  dur 0.236ms  self 0.010ms  depth 3\n"
      "        synth/decode  t+1.663ms  dur 0.177ms  self 0.177ms  depth 4\n"
      "        synth/io  x2  total 0.049ms  depth 4\n"
      "      synth/script  t+1.903ms  dur 0.032ms  self 0.023ms  depth 3\n"
      "        synth/update  t+1.903ms  dur 0.009ms  self 0.009ms  depth 4\n"
      "      synth/render  t+1.936ms  dur 0.010ms  self 0.002ms  depth 3\n"
      "        synth/script  t+1.936ms  dur 0.003ms  self 0.003ms  depth 4\n"
      "        synth/gc  t+1.939ms  dur 0.004ms  self 0.004ms  depth 4\n"
      "    synth/script  t+1.996ms  dur 0.911ms  self 0.109ms  depth 2\n"
      "      synth/sort  t+1.996ms  dur 0.687ms  self 0.511ms  depth 3\n"
      "        synth/tick  t+1.996ms  dur 0.175ms  self 0.175ms  depth 4\n"
      "      synth/upload  t+2.696ms  dur 0.115ms  self 0.002ms  depth 3\n"
      "        synth/script  t+2.696ms  dur 0.080ms  self 0.080ms  depth 4\n"
      "        synth/gc  t+2.777ms  dur 0.028ms  self 0.028ms  depth 4\n"
      "        synth/sort  t+2.805ms  dur 0.005ms  self 0.005ms  depth 4\n"
      "        synth/anim  t+2.810ms  dur 0.001ms  self 0.001ms  depth 4\n"
      "    synth/cull  t+2.923ms  dur 0.386ms  self 0.007ms  depth 2\n"
      "      synth/upload  t+2.923ms  dur 0.335ms  self 0.084ms  depth 3\n"
      "        synth/gc  t+2.923ms  dur 0.194ms  self 0.194ms  depth 4\n"
      "        synth/tick  t+3.119ms  dur 0.056ms  self 0.056ms  depth 4\n"
      "      synth/anim  t+3.259ms  dur 0.037ms  self 0.001ms  depth 3\n"
      "        synth/cull  t+3.259ms  dur 0.031ms  self 0.031ms  depth 4\n"
      "        synth/post  x2  total 0.004ms  depth 4\n"
      "      synth/sort  t+3.296ms  dur 0.003ms  self 0.000ms  depth 3\n"
      "        synth/post  t+3.296ms  dur 0.003ms  self 0.003ms  depth 4\n"
      "        synth/gc  x2  total 0.001ms  depth 4\n"
      "      synth/render  t+3.299ms  dur 0.005ms  self 0.000ms  depth 3\n"
      "        synth/lod_decide  t+3.299ms  dur 0.004ms  self 0.004ms  depth 4\n"
      "        synth/tick  t+3.303ms  dur 0.001ms  self 0.001ms  depth 4\n"
      "        synth/post  t+3.304ms  dur 0.000ms  self 0.000ms  depth 4\n"
      "  synth/io  t+3.592ms  dur 0.324ms  self 0.324ms  depth 1\n";
  EXPECT("the tree export of the test data's first span reads exactly so",
         f.clipboard_sets == 1 && tree == std::string(expected));

  // A query over the newest frame: depth 0 gives the matches alone, limit 0 gives them all.
  profiler::set_recording(true);
  vn::Array<profiler::QueryRow> rows(profiler::alloc());
  profiler::ProfilerQuery q;
  q.name = "synth/";
  q.match = profiler::QueryMatch::prefix;
  q.depth = 0;
  q.limit = 0;
  q.lane = "main";
  bool truncated = true;
  const u32 found = q.run(rows, nullptr, &truncated);
  profiler::set_recording(false);
  const profiler::LaneFrame& last = profiler::lane_at(0)->frames.items[89];
  u32 tops = 0;
  for (u32 i = last.first; i < last.end; ++i) tops += profiler::lane_span(profiler::lane_at(0), i)->depth == 0;
  bool depth0 = true;
  for (const profiler::QueryRow& r : rows) depth0 = depth0 && r.depth == 0;
  EXPECT("a query of depth 0 and limit 0 gives every top-level match alone", found == tops && depth0 && !truncated);

  // Runs of childless same-name leaves collapse; a same-name span with children breaks the run;
  // a leaf copied as a tree stands alone.
  {
    const u32 na = profiler::intern_name("test.panel.a"), nc = profiler::intern_name("test.panel.cull"),
              nx = profiler::intern_name("test.panel.x");
    std::vector<profiler::Span> t = {span(na, 0, 0.0, 0.5)};
    for (u32 i = 1; i <= 10; ++i) t.push_back(span(nc, 1, 0.01 * i, 0.01 * i + 0.005));
    t.push_back(span(nc, 1, 0.2, 0.3));
    t.push_back(span(nx, 2, 0.2, 0.25));
    t.push_back(span(nc, 1, 0.31, 0.32));
    FakeLane tl(t);
    const std::string runs = tree_of(tl, 0);
    const std::string leaf = tree_of(tl, 1);
    EXPECT("ten leaves of one name show as one line; a same-name span with children gets its own",
           runs == "test.panel.a\nlane:  test fake\nt+:    0.000ms\ndur:   500.000ms\nself:  340.000ms\ndepth: 0\n\ntree:\n"
                   "test.panel.a  t+0.000ms  dur 500.000ms  self 340.000ms  depth 0\n"
                   "  test.panel.cull  x10  total 50.000ms  depth 1\n"
                   "  test.panel.cull  t+200.000ms  dur 100.000ms  self 50.000ms  depth 1\n"
                   "    test.panel.x  t+200.000ms  dur 50.000ms  self 50.000ms  depth 2\n"
                   "  test.panel.cull  t+310.000ms  dur 10.000ms  self 10.000ms  depth 1\n");
    EXPECT("a leaf copied as a tree lists itself alone",
           leaf.size() > 40 && leaf.substr(leaf.find("\ntree:\n")) == "\ntree:\ntest.panel.cull  t+10.000ms  dur 5.000ms  self 5.000ms  depth 1\n");
  }

  // An export past 16 MiB is cut and says so: a parent over 300,000 leaves of alternating names.
  // Names of its own: the first ids interned in the process depend on the cases before.
  const u32 leaf_names[2] = {profiler::intern_name("test.panel.export.a"), profiler::intern_name("test.panel.export.b")};
  std::vector<profiler::Span> big;
  big.push_back(span(profiler::intern_name("test.panel.export"), 0, 0, 1));
  for (u32 i = 0; i < 300000; ++i) big.push_back(span(leaf_names[i & 1], 1, 0, 1e-7));
  FakeLane lane(big);
  const std::string cut = tree_of(lane, 0);
  EXPECT("a tree export over 16 MiB is cut and says truncated",
         cut.size() <= panel::kExportCap + 16 && cut.size() > panel::kExportCap - 1024 &&
             cut.find("\ntruncated\n") == cut.size() - 11);
}

// Draws that must not fail: no frames, an open frame, a pick that vanished, a lane whose
// ranges point past its spans, a lane deeper than 512 levels.
void edge_case() {
  CaptureScope scope;
  panel::PanelState& st = panel::state();
  fixture::Frame f(900, ImVec2(860, 700));
  std::string empty = rendered_text(f, [] { panel::draw(); });
  EXPECT("no frames: the strip, \"no frames\" and the record hint",
         empty.find("no frames") != std::string::npos && st.rows.empty());
  profiler::set_recording(true);
  std::string waiting = rendered_text(f, [] { panel::draw(); });
  profiler::frame_begin();
  profiler::push("test.panel.open");
  std::string live = rendered_text(f, [] { panel::draw(); });
  profiler::pop();
  profiler::set_recording(false);
  EXPECT("an open frame alone is shown, live", live.find("  live") != std::string::npos && waiting.find("no frames") != std::string::npos);

  // A picked span, then a clear: the pick goes.
  profiler::inject_test_data();
  f.frame([] { panel::draw(); });
  st.picked_lane = profiler::lane_at(0);
  st.picked_span = (i32)st.rows[0].begin;
  profiler::clear();
  f.frame([] { panel::draw(); });
  EXPECT("a pick that vanished with a clear is dropped", st.picked_lane == nullptr && st.picked_span == -1);

  // Ranges past the spans and open entries past them; a lane 600 levels deep.
  std::vector<profiler::Span> few = {span(1, 0, 0, 0.004), span(1, 1, 0.001, 0.002)};
  std::vector<profiler::Span> deep;
  for (u16 d = 0; d < 600; ++d) deep.push_back(span(1, d, 0.0001 * d, 0.01));
  FakeLane bad(few, "test bad"), tall(deep, "test tall");
  bad.frame(0, 50, 0, 5);
  vn::array::push(bad.lane->open_list, 99u);
  vn::array::push(bad.lane->open_list, 1u);
  tall.frame(0, 600);
  profiler::inject_test_data();
  profiler::Lane* lanes[2] = {bad.lane, tall.lane};
  f64 s0 = 0, s1 = 0;
  panel::selection_times(0, 0, &s0, &s1);
  panel::build_layout_over(lanes, 2, 0, 0, s1);
  const bool clamped = st.rows.size() == 2 && st.rows[0].end == 2 && st.rows[0].open_count == 2 && st.rows[0].depth_lines == 2 &&
                       st.rows[1].depth_lines == 512;
  // Shift the fake spans into the shown frame's time and draw.
  for (profiler::Span& s : few) s.start += s0, s.end += s0;
  for (profiler::Span& s : deep) s.start += s0, s.end += s0;
  f.frame([&] {
    ImGui::BeginChild("##edge", ImVec2(600, 600));
    panel::draw_timeline(0, 0, s0, s1);
    ImGui::EndChild();
  });
  EXPECT("ranges past a lane's spans are cut, open entries past them skipped, 512 levels drawn at most", clamped);
  st.rows.clear();
}

void keys_case() {
  CaptureScope scope;
  panel::PanelState& st = panel::state();
  fixture::Frame f(2048, ImVec2(2000, 700));  // wide enough for the whole toolbar row
  auto press = [&](i32 key, u16 scan) {
    f.post(fixture::key_event(input::key_down, key, scan));
    f.frame([] { panel::draw(); });
    f.post(fixture::key_event(input::key_up, key, scan));
    f.frame([] { panel::draw(); });
  };
  constexpr i32 kHome = 0x4000004A, kRight = 0x4000004F;
  press(kHome, 74);
  EXPECT("home with no frames pins nothing", st.pinned_first == -1);
  profiler::inject_test_data();
  f.frame([] { panel::draw(); });
  press(kRight, 79);
  EXPECT("the right arrow on the newest frame keeps it pinned", st.pinned_first == 89 && st.pinned_last == 89);
  press(kHome, 74);
  EXPECT("home pins frame 0", st.pinned_first == 0);
  struct Step {
    f32 from;
    i32 key;
    u16 scan;
    f32 to;
  };
  const Step steps[] = {{0.0015f, '[', 47, 0.0f}, {0.0f, ']', 48, 0.01f}, {80.0f, ']', 48, 100.0f}, {4.0f, '[', 47, 2.0f}};
  bool all = true;
  for (const Step& s : steps) {
    st.min_span_ms = s.from;
    press(s.key, s.scan);
    all = all && std::fabs(st.min_span_ms - s.to) < 1e-6f;
  }
  EXPECT("[ halves the shortest span (0 below 0.001), ] doubles it (0.01 from 0, at most 100)", all);

  // The record button empties stale open stacks; the script setter leaves them.
  profiler::set_recording(true);
  profiler::push("test.panel.stale");
  profiler::push("test.panel.stale");
  profiler::set_recording(false);
  profiler::set_recording(true);
  const u32 kept = profiler::lane_at(0)->depth;
  profiler::set_recording(false);
  profiler::toggle_recording();
  const u32 after = profiler::lane_at(0)->depth;
  profiler::toggle_recording();
  EXPECT("the record button clears the open stacks the setter keeps", kept == 2 && after == 0 && !profiler::is_recording());

  // One orphan pop turns the memory readout red, whatever the memory.
  profiler::set_recording(true);
  profiler::pop();
  profiler::set_recording(false);
  f.frame([] { panel::draw(); });
  u32 red = 0;
  if (ImDrawList* list = window_list(fixture::Frame::kWindow))
    for (const ImDrawVert& v : list->VtxBuffer)
      red += v.col == kOver && v.pos.y < st.strip_rect_min.y;
  EXPECT("an orphan pop turns the readout red", profiler::counters().orphans > 0 && red > 0);

  // ctrl+shift+c copies the picked span's tree; with alt held too, what the other lanes ran.
  panel::pin_range(0, 0);
  f64 s0 = 0, s1 = 0;
  panel::selection_times(0, 0, &s0, &s1);
  f.frame([] { panel::draw(); });
  const panel::LaneRow* row = panel::find_row(profiler::lane_at(0));
  st.picked_lane = row ? row->lane : nullptr;
  st.picked_span = row ? (i32)row->begin : -1;
  auto copied = [&](i32 mods) {
    f.clipboard.clear();
    f.post(fixture::key_event(input::key_down, 'c', 6, mods));
    f.frame([] { panel::draw(); });
    f.post(fixture::key_event(input::key_up, 'c', 6, mods));
    f.frame([] { panel::draw(); });
    f.post(fixture::key_event(input::key_up, 0, 0, 0));
    f.frame([] { panel::draw(); });
    return f.clipboard;
  };
  constexpr i32 kCtrl = 0x04, kShift = 0x01, kAlt = 0x10;
  const std::string tree = panel::format_span_text(true, false, s0, s1), lanes = panel::format_span_text(true, true, s0, s1);
  EXPECT("ctrl+shift+c copies the tree, ctrl+shift+alt+c the tree and the other lanes",
         !tree.empty() && tree != lanes && copied(kCtrl | kShift) == tree && copied(kCtrl | kShift | kAlt) == lanes);
}

// The dialog binding's result, delivered as the main thread receives it.
void finish(bind::DialogRequest* request, const char* output, const char* error) {
  bind::dialog_finish(request, output, error);
  if (tasks::initialized()) tasks::process_messages();
  frame::flush_tick_queue();
}

void dialogs_case() {
  CaptureScope scope;
  vorn::test::TempDir temp;
  const std::string path = std::string(temp.path) + "/round.vnprof";
  profiler::inject_test_data();
  const u64 spans_before = profiler::usage().spans;
  const u64 baseline = profiler::alloc()->total_allocated();
  i32 problems = vorn::test::count_problem_lines("", [&] {
    finish(panel::make_dump_request(bind::kDialogSaveFile), path.c_str(), nullptr);
    frame::process_tick_queue(core::alloc(), frame::Queue::end);
  });
  EXPECT("a chosen save path writes the dump; the request is freed at the end of the frame",
         io::exists(path.c_str()) && problems == 0 && profiler::alloc()->total_allocated() == baseline);
  profiler::clear();
  finish(panel::make_dump_request(bind::kDialogOpenFile), path.c_str(), nullptr);
  frame::process_tick_queue(core::alloc(), frame::Queue::end);
  EXPECT("an opened path loads the capture back",
         profiler::frame_count() == 90 && profiler::usage().spans == spans_before);

  {
    vorn::test::LogCapture log(spdlog::level::info);
    const u32 frames = profiler::frame_count();
    finish(panel::make_dump_request(bind::kDialogSaveFile), nullptr, nullptr);
    frame::process_tick_queue(core::alloc(), frame::Queue::end);
    EXPECT("a cancelled save logs nothing and leaves the capture",
           log.text().find("vorn / profiler") == std::string::npos && profiler::frame_count() == frames);
  }

  i32 unavailable = vorn::test::count_problem_lines("vorn / profiler / file dialog: unavailable", [&] {
    finish(panel::make_dump_request(bind::kDialogOpenFile), nullptr, "unavailable");
    frame::process_tick_queue(core::alloc(), frame::Queue::end);
  });
  EXPECT("an unavailable dialog logs its warning once and changes nothing",
         unavailable == 1 && profiler::frame_count() == 90);

  bind::state().dialog_open.store(true);
  const u64 before = profiler::alloc()->total_allocated();
  i32 refused = vorn::test::count_problem_lines("vorn / profiler / file dialog: another dialog is open",
                                                [] { profiler::browse_for(bind::kDialogSaveFile); });
  bind::state().dialog_open.store(false);
  EXPECT("a refused request warns once and leaves nothing allocated",
         refused == 1 && profiler::alloc()->total_allocated() == before);
}

void register_profiler_panel_tests() {
  vorn::test::register_test("profiler.panel", "selection, layout and self time", layout_case);
  vorn::test::register_test("profiler.panel", "frame strip", strip_case);
  vorn::test::register_test("profiler.panel", "test data drawn and picked", test_data_drawn_case);
  vorn::test::register_test("profiler.panel", "timeline zoom", timeline_zoom_case);
  vorn::test::register_test("profiler.panel", "timeline boxes", timeline_boxes_case);
  vorn::test::register_test("profiler.panel", "exports", export_case);
  vorn::test::register_test("profiler.panel", "odd captures", edge_case);
  vorn::test::register_test("profiler.panel", "keys and record button", keys_case);
  vorn::test::register_test("profiler.panel", "dump dialogs", dialogs_case);
}
VORN_TEST_REGISTRAR(register_profiler_panel_tests);

}  // namespace

}}  // namespace VORN_UNIT
