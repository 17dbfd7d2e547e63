// "debugvis.panels": the plots panel's series (counter zero-fill, rolling windows), range
// fitting (nice steps, modes, log decades, the delayed shrink on the runtime clock), value
// texts, the state's operations and its ini entry written and read back on bridge instances;
// the panel's rows (values, pinned-first sorting, filter), tick units, and its drawing (the
// default series, name clicks with and without ctrl, the small graphs).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/imgui/vorn.plots.debugvis.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.panels");

using namespace vorn;
using namespace vorn::plot::debugvis;

namespace {

struct Registry {
  bool own = !plot::initialized();
  bool own_strings = !strings::initialized();
  Registry() {
    if (own_strings) strings::init();
    if (own) plot::init();
  }
  ~Registry() {
    if (own) plot::shutdown();
    if (own_strings) strings::shutdown();
  }
};

vn::Array<f64> values(std::initializer_list<f64> l) {
  vn::Array<f64> a(vn::default_allocator());
  for (f64 v : l) vn::array::push(a, v);
  return a;
}

RangeStats stats_of(std::initializer_list<f64> l) {
  vn::Array<f64> a = values(l);
  RangeStats s;
  s.add(a.items, a.count);
  return s;
}

bool near(f64 a, f64 b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

void series() {
  Registry r;
  const ID32 counter = strings::add("test.debugvis.plots.counter");
  const ID32 normal = strings::add("test.debugvis.plots.normal");
  plot::define(counter, plot::kCounter, 60, kUnitCount);
  plot::define(normal, plot::kNormal, 10, kUnitBytes);
  runtime::frame_counters_begin();
  const u64 start = frame::index();
  for (int i = 0; i < 6; ++i) {
    if (i == 1 || i == 4) plot::record(counter, 10.0 + i);
    plot::record(normal, (f64)i);
    runtime::frame_counters_begin();
  }
  plot::record(counter, 99);  // the current frame: still summing, not shown
  const u64 now = frame::index();
  vn::Array<plot::Sample> scratch(vn::default_allocator());
  vn::Array<f64> xs(vn::default_allocator()), ys(vn::default_allocator());
  build_series(counter, plot::kCounter, 60, scratch, xs, ys);
  bool zeros = xs.count == 60 && ys.count == 60 && xs[0] == -60 && xs[59] == -1;
  for (u64 i = 0; zeros && i < 60; ++i) {
    const f64 ago = -xs[i];
    const f64 want = ago == (f64)(now - (start + 1)) ? 11 : ago == (f64)(now - (start + 4)) ? 14 : 0;
    zeros = ys[i] == want;
  }
  EXPECT("a counter fills its 60 frames, zeros but where it was recorded, the current frame left out",
         zeros && now - (start + 1) == 5 && now - (start + 4) == 2);
  build_series(normal, plot::kNormal, 10, scratch, xs, ys);
  EXPECT("a normal plot gives one point per sample, frames ago as x",
         xs.count == 6 && ys[0] == 0 && ys[5] == 5 && xs[5] == -1 && xs[0] == -6);
  build_series(strings::add("test.debugvis.plots.none"), plot::kCounter, 1, scratch, xs, ys);
  EXPECT("an unknown counter gives two zeros", xs.count == 2 && ys[0] == 0 && ys[1] == 0);
  plot::remove(counter);
  plot::remove(normal);

  vn::Array<f64> in = values({1, 2, 3, 4}), out(vn::default_allocator());
  struct Roll {
    u32 mode;
    f64 want[4];
  } rolls[] = {{kLast, {1, 2, 3, 4}}, {kAvg, {1, 1.5, 2, 3}}, {kMin, {1, 1, 1, 2}}, {kMax, {1, 2, 3, 4}}};
  for (const Roll& c : rolls) {
    roll_series(in, c.mode, 3, out);
    EXPECT((std::string("roll 3 of 1, 2, 3, 4 as ") + series_mode_name(c.mode)).c_str(),
           out.count == 4 && out[0] == c.want[0] && out[1] == c.want[1] && out[2] == c.want[2] &&
               out[3] == c.want[3]);
  }
  vn::Array<f64> falling = values({5, 1, 4});
  roll_series(falling, kMin, 1, out);
  EXPECT("a window below 2 rolls over 2", out[0] == 5 && out[1] == 1 && out[2] == 1);
}

void fitting() {
  struct Case {
    const char* description;
    RangeStats stats;
    u32 fit;
    bool log;
    f64 low, high;
  } cases[] = {
      {"peaks over 0.13 to 0.87", stats_of({0.13, 0.5, 0.87}), kFitPeaks, false, 0.05, 1},
      {"zero over 3 to 7", stats_of({3, 7}), kFitZero, false, 0, 10},
      {"all 4", stats_of({4, 4}), kFitAuto, false, 2.5, 5},
      {"all 0 in auto", stats_of({0, 0}), kFitAuto, false, -1, 1},
      {"all 0 in zero", stats_of({0}), kFitZero, false, 0, 1},
      {"negatives round away from zero", stats_of({-7, -3}), kFitAuto, false, -10, -2.5},
      {"log over 0.02 to 350", stats_of({0.02, 350}), kFitPeaks, true, 0.01, 1000},
      {"log without a value above 0", stats_of({-5, 0}), kFitPeaks, true, 0.001, 1},
      {"log of one decade edge", stats_of({100}), kFitAuto, true, 100, 1000},
      {"no data", RangeStats{}, kFitAuto, false, 0, 1},
  };
  for (const Case& c : cases) {
    const Range got = wanted_range(c.stats, c.stats, c.fit, c.log);
    EXPECT((std::string(c.description) + " wants " + std::to_string(c.low) + " to " + std::to_string(c.high) +
            " (got " + std::to_string(got.low) + " to " + std::to_string(got.high) + ")")
               .c_str(),
           near(got.low, c.low) && near(got.high, c.high));
  }
  const Range auto_fit = wanted_range(stats_of({1, 2}), stats_of({0, 100}), kFitAuto, false);
  const Range peaks = wanted_range(stats_of({1, 2}), stats_of({0, 100}), kFitPeaks, false);
  EXPECT("auto fits the shown values, peaks the history",
         near(auto_fit.high, 2.5) && near(auto_fit.low, 0.5) && near(peaks.high, 200) && near(peaks.low, -5));
  struct Nice {
    f64 value;
    bool up;
    f64 want;
  } nice[] = {{0.907, true, 1},  {0.093, false, 0.05}, {3.6, false, 2.5}, {2.1, true, 2.5},
              {1.0, true, 1},    {-3.6, true, -2.5},   {-3.6, false, -5}, {0, true, 0},
              {19.9, false, 10}, {7.2, true, 10}};
  for (const Nice& c : nice)
    EXPECT((std::to_string(c.value) + (c.up ? " up" : " down") + " is " + std::to_string(c.want)).c_str(),
           near(nice_signed(c.value, c.up), c.want));

  EXPECT("normalize clamps and reads log scales",
         normalize(5, 0, 10, false) == 0.5f && normalize(-1, 0, 10, false) == 0.0f &&
             normalize(20, 0, 10, false) == 1.0f && std::fabs(normalize(10, 1, 100, true) - 0.5f) < 1e-6f &&
             normalize(0, 1, 100, true) == 0.0f && normalize(NAN, 0, 1, false) == 0.0f);
}

void delayed_shrink() {
  if (runtime::now() == 0.0) runtime::init_clock();
  FitState fit;
  const RangeStats peak = stats_of({0, 100}), low = stats_of({0, 10}), mid = stats_of({0, 150});
  fit.update(peak, peak, kFitZero, false);
  const f64 top = fit.high;
  EXPECT("the first update takes the wanted range", fit.valid && fit.low == 0 && top == 200);
  fit.update(low, low, kFitZero, false);
  runtime::advance_clock(1.5);
  fit.update(low, low, kFitZero, false);
  EXPECT("a smaller range waits", fit.high == top && fit.high_since >= 0);
  runtime::advance_clock(0.6);
  fit.update(low, low, kFitZero, false);
  EXPECT("after two seconds it drops at once to the latest wanted bound", fit.high == 20 && fit.high_since < 0);
  fit.update(low, low, kFitZero, false);
  fit.update(peak, peak, kFitZero, false);
  EXPECT("a larger range is taken at once", fit.high == 200);
  fit.update(low, low, kFitZero, false);
  runtime::advance_clock(1.0);
  FitState wide = fit;
  wide.update(stats_of({0, 300}), stats_of({0, 300}), kFitZero, false);
  EXPECT("a higher bound during the wait widens at once and ends the wait",
         wide.high == 500 && wide.high_since < 0);
  fit.update(mid, mid, kFitZero, false);
  EXPECT("a wanted bound equal to the current one ends the wait", fit.high == 200 && fit.high_since < 0);
  runtime::advance_clock(1.5);
  fit.update(low, low, kFitZero, false);
  runtime::advance_clock(1.0);
  fit.update(low, low, kFitZero, false);
  EXPECT("the wait starts over after a break", fit.high == 200 && fit.high_since >= 0);
  fit.clear();
  fit.update(low, low, kFitZero, false);
  EXPECT("a cleared state takes the wanted range again", fit.valid && fit.high == 20);
}

void texts() {
  struct Case {
    f64 value;
    ID32 unit;
    const char* want;
  } cases[] = {
      {1536, kUnitBytes, "1.5K"},
      {-2048, kUnitBytes, "-2.0K"},
      {100, kUnitBytes, "100B"},
      {1e30, kUnitBytes, "16777216.00T"},
      {0.0125, kUnitMilliseconds, "12.500 ms"},
      {0.25, kUnitSeconds, "0.250 s"},
      {3, kUnitCount, "3"},
      {-3, kUnitCount, "-3"},
      {-0.0, kUnitCount, "-0"},
      {999999999999999, kUnitCount, "999999999999999"},
      {2.5, kUnitCount, "2.500"},
      {2.5, core::id32("furlongs"), "2.500"},
      {1e15, kUnitCount, "1000000000000000.000"},
  };
  for (const Case& c : cases) {
    char out[64];
    const int n = format_value(out, sizeof out, c.value, c.unit);
    EXPECT((std::string(c.want) + " (got " + out + ")").c_str(),
           std::strcmp(out, c.want) == 0 && n == (int)std::strlen(c.want));
  }
  char small[4];
  EXPECT("a short buffer is cut and the length says so",
         format_value(small, sizeof small, 12345, kUnitCount) == 3 && std::strcmp(small, "123") == 0);
  char raw[64];
  format_raw(raw, 42);
  std::string a = raw;
  format_raw(raw, 0.1 + 0.2);
  EXPECT("raw texts", a == "42" && std::string(raw) == "0.3");
  struct Name {
    ID32 unit;
    const char* want;
  } names[] = {{kUnitBytes, "bytes"}, {kUnitSeconds, "seconds"}, {kUnitMilliseconds, "ms"},
               {kUnitCount, "count"}, {core::id32("ms"), "count"}};
  for (const Name& c : names) EXPECT((std::string("unit name ") + c.want).c_str(), std::strcmp(unit_name(c.unit), c.want) == 0);
  Registry r;
  ID32 unit = 0;
  const bool defined = plot::info(core::id32("engine.tick.duration"), nullptr, nullptr, &unit);
  if (defined)
    EXPECT("the engine's tick time is shown in ms", std::strcmp(unit_name(unit), "ms") == 0);
  else
    VORN_SKIP(kSuite, "the engine's tick time is shown in ms", "the engine's plots are defined at engine start");
}

// The panel's state for one test, put back afterwards.
struct SavedState {
  PanelState saved = state();
  ~SavedState() { state() = saved; }
};

void add_handler() {
  ImGuiSettingsHandler h = settings_handler();
  ImGui::GetCurrentContext()->SettingsHandlers.push_back(h);
}

void state_operations() {
  SavedState keep;
  state() = PanelState{};
  const ID32 a = core::id32("a"), b = core::id32("b");
  select_series(a, kLast, false);
  select_series(b, kMax, true);
  EXPECT("a plain click graphs one series, ctrl adds one", state().big.size() == 2 && state().big[1].id == b);
  select_series(a, kLast, true);
  EXPECT("ctrl on a graphed series removes it", state().big.size() == 1 && state().big[0].id == b);
  state().big_fit.valid = true;
  select_series(a, kAvg, false);
  EXPECT("a plain click replaces the graph and fits again",
         state().big.size() == 1 && state().big[0].mode == kAvg && !state().big_fit.valid);
  set_small_mode("p", kMin);
  set_small_mode("p", kMax);
  set_small_mode("q", kLast);
  EXPECT("a small mode is replaced, last adds nothing",
         state().small_modes.size() == 1 && small_mode("p") == kMax && small_mode("q") == kLast);
  set_small_mode("p", kLast);
  EXPECT("last drops the entry", state().small_modes.empty());
  toggle_pin("x");
  toggle_pin("y");
  toggle_pin("x");
  EXPECT("pins toggle", state().pins.size() == 1 && state().pins[0] == "y");
}

void ini_round_trip() {
  SavedState keep;
  std::string text;
  {
    vorn::imgui::test::Frame f;
    add_handler();
    state() = PanelState{};
    toggle_pin("engine.frame.delta");
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      toggle_pin("bad]name");
      toggle_pin("two\nlines");
      const std::string lines = log.text();
      const size_t at = lines.find("not pinned");
      EXPECT("a name with \"]\" or a line break, which the ini cannot hold, is not pinned, with a line each (got " +
                 lines + ")",
             state().pins == std::vector<std::string>{"engine.frame.delta"} && at != std::string::npos &&
                 lines.find("not pinned", at + 1) != std::string::npos);
    }
    // Such names pinned some other way are still left out of the text.
    state().pins.add("bad]name");
    state().pins.add("two\nlines");
    set_small_mode("render.tick", kAvg);
    set_small_mode("gone", kMax);
    set_small_mode("gone", kLast);
    state().roll = 7;
    state().fit = kFitAuto;
    state().log = true;
    vorn::test::LogCapture log(spdlog::level::warn);
    text = ImGui::SaveIniSettingsToMemory();
    EXPECT("a pin with \"]\" or a line break is not written, one warning each",
           log.text().find("pin not written") != std::string::npos &&
               log.text().find("pin not written") != log.text().rfind("pin not written"));
  }
  EXPECT(("the entry holds roll, fit, log, pins and small modes (got " + text + ")").c_str(),
         text.find("[VornPlots][pins]\nroll=7\nfit=auto\nlog=1\npin=engine.frame.delta\nsmall=avg,render.tick\n\n") !=
                 std::string::npos &&
             text.find("bad]") == std::string::npos && text.find("two") == std::string::npos);
  {
    vorn::imgui::test::Frame f;
    add_handler();
    state() = PanelState{};
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    EXPECT("a new instance reads the pins, small modes, roll, fit and log back",
           state().pins == std::vector<std::string>{"engine.frame.delta"} && state().small_modes.size() == 1 &&
               state().small_modes[0].name == "render.tick" && state().small_modes[0].mode == kAvg &&
               state().roll == 7 && state().fit == kFitAuto && state().log);
    const std::string odd = "[VornPlots][pins]\nroll=1\nfit=bogus\nlog=0\npin=\npin=a\npin=a\nsmall=avg\nsmall=min,\n"
                            "small=last,b\nsmall=huge,c\nwhat=ever\npin=" + std::string(2000, 'n') +
                            "\nsmall=max,d\n\n[VornPlots][other]\npin=elsewhere\n";
    ImGui::LoadIniSettingsFromMemory(odd.c_str(), odd.size());
    EXPECT("malformed, unknown and overlong lines are ignored, roll 1 reads as 2",
           (state().pins == std::vector<std::string>{"engine.frame.delta", "a"}) && state().small_modes.size() == 2 &&
               state().small_modes[1].name == "d" && state().small_modes[1].mode == kMax && state().roll == 2 &&
               state().fit == kFitAuto && !state().log);
    settings_clear(nullptr, nullptr);
    const std::string three = "[VornPlots][pins]\nroll=3\n";
    ImGui::LoadIniSettingsFromMemory(three.c_str(), three.size());
    EXPECT("roll 3 reads as 3; cleared settings start at roll 30, peaks, no pins",
           state().roll == 3 && state().fit == kFitPeaks && state().pins.empty() && state().small_modes.empty());
  }
}

// Pins are a set: 20,000 pin lines (half of them repeats) compare names a bounded number of
// times each (a list searched per line compared them 100 million times), keep the first order,
// and the panel's reader takes them all.
struct CountingEqual {
  static inline u64 calls = 0;
  bool operator()(const std::string& a, const std::string& b) const {
    ++calls;
    return a == b;
  }
};

void pins_at_scale() {
  CountingEqual::calls = 0;
  vorn::imgui::BasicPinSet<CountingEqual> pins;
  for (int i = 0; i < 20000; ++i) pins.add("plot." + std::to_string(i % 10000));
  EXPECT("10,000 names kept once, in the order first pinned",
         pins.size() == 10000 && pins[0] == "plot.0" && pins[9999] == "plot.9999" && pins.contains("plot.77"));
  EXPECT("a few comparisons a line (" + std::to_string(CountingEqual::calls) + ")", CountingEqual::calls < 4 * 20000);
  pins.toggle("plot.5");
  EXPECT("a toggle unpins, and pins again at the end",
         !pins.contains("plot.5") && pins.size() == 9999 && (pins.toggle("plot.5"), pins[9999] == "plot.5"));
  SavedState keep;
  vorn::imgui::test::Frame f;
  add_handler();
  std::string text = "[VornPlots][pins]\n";
  for (int i = 0; i < 20000; ++i) text += "pin=plot." + std::to_string(i % 10000) + "\n";
  ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
  EXPECT("the panel reads 20,000 pin lines into 10,000 pins", state().pins.size() == 10000 && state().pins[1] == "plot.1");
}

void set_filter(const char* text) {
  std::snprintf(state().filter.InputBuf, sizeof state().filter.InputBuf, "%s", text);
  state().filter.Build();
}

// Plots of the panel cases, removed at the end.
struct PanelPlots : Registry {
  SavedState keep;
  ID32 a = strings::add("test.debugvis.panel.a");
  ID32 b = strings::add("test.debugvis.panel.b");
  ID32 c = strings::add("test.debugvis.panel.c");
  ID32 d = strings::add("test.debugvis.panel.d");
  PanelPlots() {
    state() = PanelState{};
    plot::define(a, plot::kNormal, 10, kUnitBytes);
    plot::define(b, plot::kNormal, 10, kUnitBytes);
    plot::define(c, plot::kNormal, 10, kUnitMilliseconds);
    plot::define(d, plot::kNormal, 10, kUnitCount);
    const f64 values[4][3] = {{1, 5, 3}, {2, 9, 4}, {0.5, 0.25, 0.75}, {7, 1, 2}};
    const ID32 ids[4] = {a, b, c, d};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) plot::record(ids[k], values[k][i]);
      runtime::frame_counters_begin();
    }
    set_filter("test.debugvis.panel");
  }
  ~PanelPlots() {
    for (ID32 id : {a, b, c, d}) plot::remove(id);
  }
};

std::string names(const vn::Array<PlotRow>& rows) {
  std::string out;
  for (const PlotRow& r : rows) out += (out.empty() ? "" : ",") + std::string(r.name).substr(std::strlen("test.debugvis.panel."));
  return out;
}

void panel_rows() {
  PanelPlots p;
  toggle_pin("test.debugvis.panel.c");
  toggle_pin("test.debugvis.panel.a");
  vn::Array<PlotRow> rows(vn::default_allocator());
  build_rows(rows);
  const PlotRow* b = nullptr;
  for (const PlotRow& r : rows)
    if (r.id == p.b) b = &r;
  EXPECT("a row holds the history's last, avg, min and max",
         rows.count == 4 && b && b->samples == 3 && b->last == 4 && b->avg == 5 && b->min == 2 && b->max == 9 &&
             !b->pinned && b->unit == kUnitBytes);
  sort_rows(rows, 8, true);
  EXPECT("descending on max: pinned rows first, each group by max", names(rows) == "a,c,b,d");
  sort_rows(rows, 8, false);
  EXPECT("ascending on max: pinned rows still first", names(rows) == "c,a,d,b");
  sort_rows(rows, 1, false);
  EXPECT("by name within the groups", names(rows) == "a,c,b,d");
  set_filter("-panel.b,-panel.d,test.debugvis.panel");
  build_rows(rows);
  EXPECT("the filter picks rows by name, exclusions tried first", names(rows) == "a,c");

  state().big = {{p.a, kLast}, {p.b, kMax}};
  EXPECT("series of one unit write their ticks in it", big_graph_unit() == kUnitBytes);
  state().big.push_back({p.c, kLast});
  EXPECT("mixed units give plain tick numbers", big_graph_unit() == 0);
  state().big = {{p.d, kLast}};
  EXPECT("counts give plain tick numbers", big_graph_unit() == 0);
  state().big = {{strings::add("test.debugvis.panel.gone"), kLast}, {p.c, kAvg}};
  EXPECT("undefined series are skipped", big_graph_unit() == kUnitMilliseconds);
}

// The centre of the named plot's name cell in the last frame, (-1, -1) when it was not drawn.
ImVec2 name_cell(ID32 id) {
  for (const auto& [at, centre] : state().name_cells)
    if (at == id) return centre;
  return ImVec2(-1, -1);
}

bool has_colour(ImGuiWindow* w, ImU32 colour) {
  if (!w) return false;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    if (v.col == colour) return true;
  return false;
}

void panel_drawing() {
  PanelPlots p;
  const ID32 delta = core::id32("engine.frame.delta");
  const bool defined = plot::info(delta, nullptr, nullptr, nullptr);
  if (!defined) plot::define(delta, plot::kNormal, 10, kUnitMilliseconds);
  vorn::plot::debugvis::shutdown();
  vorn::plot::debugvis::init();
  vorn::imgui::test::Frame f(1200, ImVec2(1150, 900));
  auto body = [] { vorn::plot::debugvis::draw(); };
  f.frame(body);
  EXPECT("the first draw after init graphs the frame delta",
         state().big.size() == 1 && state().big[0].id == delta && state().big[0].mode == kLast);
  f.frame(body);
  const ImVec2 a = name_cell(p.a), b = name_cell(p.b);
  EXPECT("the filtered rows are drawn", a.x > 0 && b.x > 0);
  f.click(a.x, a.y, body);
  EXPECT("a plain click on a name graphs only that plot", state().big.size() == 1 && state().big[0].id == p.a);
  f.click(b.x, b.y, body, vorn::imgui::test::kModCtrl);
  EXPECT("ctrl+click on a second name adds it", state().big.size() == 2 && state().big[1].id == p.b);
  f.frame(body);  // the ctrl release reaches ImGui
  f.click(b.x, b.y, body, vorn::imgui::test::kModCtrl);
  EXPECT("ctrl+click on a graphed series removes it", state().big.size() == 1 && state().big[0].id == p.a);
  // A name is shown whole, also past a "##" (which ImGui labels hide).
  const ID32 hashed = strings::add("test.debugvis.panel.e##f");
  plot::define(hashed, plot::kNormal, 10, kUnitCount);
  std::string logged;
  f.move(1190, 1190);  // off the rows: a tooltip window's end would end the log
  f.frame(body);
  f.frame([&] {
    ImGui::LogToBuffer();
    vorn::plot::debugvis::draw();
    logged = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  plot::remove(hashed);
  EXPECT("a name with \"##\" is shown whole", logged.find("test.debugvis.panel.e##f") != std::string::npos &&
                                                   logged.find("test.debugvis.panel.a") != std::string::npos);
  // A small graph draws accent lines once its plot has two samples.
  vn::Array<PlotRow> rows(vn::default_allocator());
  build_rows(rows);
  const ID32 single = strings::add("test.debugvis.panel.single");
  plot::define(single, plot::kNormal, 10, kUnitCount);
  plot::record(single, 1);
  runtime::frame_counters_begin();
  PlotRow one;
  one.id = single;
  one.name = "test.debugvis.panel.single";
  one.history = 10;
  f.frame([&] { graph_cell(one); });
  const bool none = !has_colour(ImGui::FindWindowByName(vorn::imgui::test::Frame::kWindow), kAccent);
  f.frame([&] { graph_cell(rows.items[0]); });
  EXPECT("a small graph draws its line from two samples on",
         none && has_colour(ImGui::FindWindowByName(vorn::imgui::test::Frame::kWindow), kAccent));
  plot::remove(single);
  vorn::plot::debugvis::shutdown();
  EXPECT("shutdown empties the big graph", state().big.empty());
  vorn::plot::debugvis::init();
  f.frame(body);
  EXPECT("the next init graphs the frame delta again", state().big.size() == 1 && state().big[0].id == delta);
  if (!defined) plot::remove(delta);
}

// A value cell's two graph buttons: the upper half graphs the series big, the lower half picks
// the small graph's mode; a press counts only where it went down and came up in the same half.
void graph_button_halves() {
  PanelPlots p;
  vn::Array<PlotRow> rows(vn::default_allocator());
  build_rows(rows);
  PlotRow row;
  for (const PlotRow& r : rows)
    if (r.id == p.b) row = r;
  vorn::imgui::test::Frame f(600, ImVec2(300, 200));
  ImVec2 at;
  u32 mode = kMax;
  auto body = [&] {
    at = ImGui::GetCursorScreenPos();
    graph_buttons(row, mode);
  };
  f.frame(body);
  const f32 s = ImGui::GetFontSize(), w = 0.6f * s, h = 0.5f * s;
  const ImVec2 upper(at.x + w / 2, at.y + h / 2), lower(at.x + w / 2, at.y + 1.5f * h);
  f.frame(body);
  ImGuiWindow* window = ImGui::FindWindowByName(vorn::imgui::test::Frame::kWindow);
  const bool plain = !has_colour(window, kAccent);
  f.click(upper.x, upper.y, body);
  f.frame(body);
  EXPECT("the upper half graphs the series big and lights its triangle",
         plain && state().big.size() == 1 && state().big[0].id == p.b && state().big[0].mode == kMax &&
             has_colour(window, kAccent));
  mode = kAvg;
  f.click(upper.x, upper.y, body, vorn::imgui::test::kModCtrl);
  EXPECT("ctrl adds the mode's series", state().big.size() == 2 && state().big[1].mode == kAvg);
  f.frame(body);
  f.click(lower.x, lower.y, body);
  EXPECT("the lower half picks the small graph's mode", small_mode(row.name) == kAvg);
  mode = kMin;
  f.move(upper.x, upper.y);
  f.button(true, 1, upper.x, upper.y);
  f.frame(body);
  f.move(lower.x, lower.y);
  f.button(false, 1, lower.x, lower.y);
  f.frame(body);
  f.frame(body);
  EXPECT("a press that moves to the other half does neither",
         state().big.size() == 2 && small_mode(row.name) == kAvg);
}

}  // namespace

static void register_plots_debugvis() {
  test::register_test("debugvis.panels", "plot series and rolling", series);
  test::register_test("debugvis.panels", "plot range fitting", fitting);
  test::register_test("debugvis.panels", "plot range delayed shrink", delayed_shrink);
  test::register_test("debugvis.panels", "plot value texts", texts);
  test::register_test("debugvis.panels", "plots panel state", state_operations);
  test::register_test("debugvis.panels", "plots pins at scale", pins_at_scale);
  test::register_test("debugvis.panels", "plots panel ini entry", ini_round_trip);
  test::register_test("debugvis.panels", "plots panel rows", panel_rows);
  test::register_test("debugvis.panels", "plots panel drawing", panel_drawing);
  test::register_test("debugvis.panels", "plots panel graph buttons", graph_button_halves);
}
VORN_TEST_REGISTRAR(register_plots_debugvis);

}}  // namespace VORN_UNIT
