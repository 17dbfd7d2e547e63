// "debugvis.console": the console's hotkeys and chords driven through the input state, the
// log-line highlighter, the performance overlay's counts, layout and texts (drawn into the
// renderer's draw context when there is one), and, headless on the panel
// frame fixture, the panel host (menu, close and reopen, registration, input gating, fonts,
// ini file), the Log panel (back-fill, filters, limits, selection and copy, threads) and the
// Tests panel (stored runs, header rule, count colours).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.ini.h"
#include "core/runtime/imgui/vorn.imgui.log_panel.h"
#include "core/runtime/imgui/vorn.imgui.test_panel.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.perfvis.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.console");

namespace {

using namespace vorn;
namespace con = vorn::runtime::debugvis;
namespace host = vorn::debugvis;
namespace logp = vorn::imgui::log_panel;
namespace testp = vorn::imgui::test_panel;
namespace fixture = vorn::imgui::test;

// The input module for a case (started when the runtime has not), with nothing held.
struct InputScope {
  bool owned = !input::initialized();
  InputScope() {
    if (owned) input::init();
    input::clear_held();
  }
  ~InputScope() {
    input::clear_held();
    if (owned) input::shutdown();
  }
};

void down(u16 scan) { input::feed_key_down(0, scan, false, 0, 0, 1); }
void up(u16 scan) { input::feed_key_up(0, scan, 0, 0, 1); }

// The console as the case found it comes back when the case ends.
struct ConsoleScope {
  bool was = con::initialised();
  ~ConsoleScope() {
    con::shutdown();
    if (was) con::init();
    con::set_hotkey(con::kDefaultHotkey);
  }
};

// A host started afresh for the case; the state the case found comes back when it ends.
struct HostScope {
  bool was = host::started();
  HostScope() {
    host::shutdown();
    host::init();
  }
  ~HostScope() {
    host::shutdown();
    if (was) host::init();
  }
};

std::string spans_text(const std::string& line) {
  std::vector<con::HighlightSpan> spans;
  con::highlight_spans(line.data(), line.size(), spans);
  std::string out;
  char buf[96];
  for (const con::HighlightSpan& s : spans) {
    snprintf(buf, sizeof buf, "%s%06X:%s%s", out.empty() ? "" : " ", s.color,
             line.substr(s.begin, s.end - s.begin).c_str(), s.alpha < 1 ? "@" : "");
    out += buf;
  }
  return out;
}

bool ordered(const std::vector<con::HighlightSpan>& spans) {
  u64 last = 0;
  for (const con::HighlightSpan& s : spans) {
    if (s.begin < last || s.end <= s.begin) return false;
    last = s.end;
  }
  return true;
}

void hotkeys() {
  struct Case {
    const char* text;
    std::vector<std::vector<u16>> modifiers;
    std::vector<u16> keys;
  };
  const Case cases[] = {
      {"alt + backquote", {{226}}, {53}},
      {"  ralt+f1 ", {{230}}, {58}},
      {"ALT + key_a", {{}}, {4}},  // ALT is no modifier; a later key token replaces it anyway
      {"alt + key_1", {}, {}},     // digits are not usable keys
      {"alt", {}, {}},
      {"ctrl+shift+key_k, lmeta + space", {{224, 225}, {227}}, {14, 44}},
      {",, ,", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    con::parse_hotkeys(c.text);
    bool same = con::console_hotkeys.size() == c.keys.size();
    for (u64 i = 0; same && i < c.keys.size(); ++i)
      same = con::console_hotkeys[i].key == c.keys[i] && con::console_hotkeys[i].modifiers == c.modifiers[i];
    EXPECT(std::string("hotkey text `") + c.text + "` parses as its table", same);
  }
  EXPECT("key scancodes", con::key_scancode(8) == 42 && con::key_scancode(9) == 43 && con::key_scancode(13) == 40 &&
                              con::key_scancode(27) == 41 && con::key_scancode('z') == 29 && con::key_scancode('1') == 0 &&
                              con::key_scancode((1 << 30) | 58) == 58 && con::key_scancode('-') == 0);

  InputScope in;
  ConsoleScope keep;
  con::parse_hotkeys("alt + backquote");
  down(230);
  down(53);
  const bool right_alt = con::console_hotkey_pressed();
  const bool held_again = con::console_hotkey_pressed();
  up(230);
  down(226);
  const bool modifier_again = con::console_hotkey_pressed();
  up(53);
  const bool released = con::console_hotkey_pressed();
  down(53);
  const bool rearmed = con::console_hotkey_pressed();
  EXPECT("the right alt counts for alt; holding fires once; a modifier pressed again does not fire; release re-arms",
         right_alt && !held_again && !modifier_again && !released && rearmed);
  up(53);
  up(226);
  con::parse_hotkeys("ralt + backquote");
  down(226);
  down(53);
  const bool left_for_right = con::console_hotkey_pressed();
  up(53);
  up(226);
  EXPECT("ralt needs the right alt key", !left_for_right);

  con::parse_hotkeys("alt + key_a, ctrl + key_a");
  down(226);
  down(224);
  down(4);
  const bool both = con::console_hotkey_pressed();
  EXPECT("two alternatives down in one frame: one press, both latched",
         both && con::console_hotkeys.size() == 2 && con::console_hotkeys[0].latched && con::console_hotkeys[1].latched);
  input::clear_held();

  // The chords through the console's tick.
  con::init();
  const i32 mode0 = con::perfvis_mode(), anchor0 = con::perfvis_anchor();
  std::vector<i32> modes;
  for (int i = 0; i < 3; ++i) {
    down(226);
    down(30);
    con::overlay_tick(0);
    con::overlay_tick(0);  // held: once
    up(30);
    con::overlay_tick(0);
    modes.push_back(con::perfvis_mode());
    up(226);
  }
  EXPECT("alt+1 three times cycles the mode through all three and back",
         modes == (std::vector<i32>{(mode0 + 1) % 3, (mode0 + 2) % 3, mode0}));
  con::perfvis_set_anchor(-1);
  down(226);
  down(225);
  down(30);
  con::overlay_tick(0);
  const i32 anchor = con::perfvis_anchor(), mode_after = con::perfvis_mode();
  up(225);
  con::overlay_tick(0);
  const i32 mode_released_shift = con::perfvis_mode();
  input::clear_held();
  con::overlay_tick(0);
  EXPECT("alt+shift+1 moves the anchor from unset to 1, not the mode", anchor == 1 && mode_after == mode0);
  EXPECT("releasing shift with alt and 1 held fires the mode chord", mode_released_shift == (mode0 + 1) % 3);
  if (settings::initialized()) {
    EXPECT("the chords store the settings", settings::get_int32(con::kPerfvisModeSetting, -1) == mode_released_shift &&
                                                settings::get_int32(con::kPerfvisAnchorSetting, -1) == 1);
    settings::remove(con::kPerfvisModeSetting);
    settings::remove(con::kPerfvisAnchorSetting);
  }
  con::perfvis_set_mode(mode0);
  con::perfvis_set_anchor(anchor0);

  con::set_hotkey(con::kDefaultHotkey);
  down(226);
  down(53);
  con::overlay_tick(0);
  const bool opened = con::console_open();
  input::clear_held();
  con::shutdown();
  EXPECT("the hotkey opens the console; shutdown closes it", opened && !con::console_open());
}

void highlighter() {
  EXPECT("a word path and a quoted name",
         spans_text("vorn / render / load `tex.png`") == "55CDFC:vorn F6007C:render 888888:load AE81FF:tex.png");
  EXPECT("four words give the third word white",
         spans_text("vorn / imgui / debugvis / init") == "55CDFC:vorn F6007C:imgui FFFFFF:debugvis 888888:init");
  EXPECT("a script location before a method: only its first letter, no argument list",
         spans_text("[main line 12] in update(_,_)") ==
             "444444:[ 55CDFC:main 444444: line  AE81FF:12 444444:] FFFFFF:u");
  EXPECT("a one-letter method takes its argument list",
         spans_text("[main line 12] in f(_,_)") == "444444:[ 55CDFC:main 444444: line  AE81FF:12 444444:] FFFFFF:f 444444:(_,_)");
  EXPECT("a location followed by other text is one dim prefix",
         spans_text("[main line 12] boom `x`") == "FFFFFF:[main line 12]@ AE81FF:x");
  EXPECT("a stack line is one dark span", spans_text("  - from: main line 3") == "444444:  - from: main line 3");
  EXPECT("no match, no spans; empty line none", spans_text("plain text").empty() && spans_text("").empty());

  // A path whose last word is the bracket that opens a location: equal spans keep one.
  const std::string both = "a / b / [main line 3] in f(_)";
  std::vector<con::HighlightSpan> raw, spans;
  con::highlight(both.data(), both.size(), raw);
  con::highlight_spans(both.data(), both.size(), spans);
  u64 at_bracket = 0;
  for (const con::HighlightSpan& s : spans) at_bracket += s.begin == 8;
  EXPECT("overlapping raw spans come out sorted, without overlaps, one of two equal spans kept",
         raw.size() > spans.size() && ordered(spans) && at_bracket == 1);

  // Outside text: only the first 2,048 bytes are highlighted.
  std::string long_line = "`early`" + std::string(3000, 'x') + "`late`";
  con::highlight_spans(long_line.data(), long_line.size(), spans);
  EXPECT("only the first 2048 bytes are highlighted",
         spans.size() == 1 && spans[0].begin == 1 && spans[0].end == 6 && ordered(spans));
  std::string slashes;
  while (slashes.size() < 4000) slashes += "a / ";
  con::highlight_spans(slashes.data(), slashes.size(), spans);
  bool inside = true;
  for (const con::HighlightSpan& s : spans) inside = inside && s.end <= con::kHighlightLimit;
  EXPECT("a long run of path separators stays inside the limit, in order", ordered(spans) && inside);
}

u64 count_rects(const con::PerfLayout& l, f32 depth, const f32* color = nullptr) {
  u64 n = 0;
  for (const con::PerfRect& r : l.rects)
    if (r.depth == depth && (!color || (r.color[0] == color[0] && r.color[1] == color[1] && r.color[2] == color[2]))) ++n;
  return n;
}

void overlay() {
  char buf[32];
  std::string counts;
  for (double c : {999.0, 1000.0, 2500000.0}) {
    con::format_count(buf, c);
    counts += std::string(counts.empty() ? "" : " ") + buf;
  }
  EXPECT("counts 999, 1000 and 2,500,000", counts == "999 1.0k 2.50M");

  const f32 saved_widths[2] = {con::perfvis_widths[0], con::perfvis_widths[1]};
  con::perfvis_widths[0] = con::perfvis_widths[1] = 0;
  con::PerfFigures f;
  con::PerfLayout l;
  struct Corner {
    i32 anchor;
    f32 x, y;
  };
  // 800 x 600 points, y up: anchor 0 top right, 1 top left, 2 bottom left, 3 bottom right.
  for (f32 S : {1.0f, 2.0f}) {
    f.scale = S;
    const f32 W = 160 * S, H = 48 * S;
    const Corner corners[] = {{0, 800 - W, 600 - H - 8 * S}, {1, 0, 600 - H - 8 * S}, {2, 0, 8 * S}, {3, 800 - W, 8 * S}};
    for (const Corner& c : corners) {
      f.anchor = c.anchor;
      con::perfvis_layout(f, 800, 600, l);
      const con::PerfRect& bg = l.rects[0];
      EXPECT("scale " + std::to_string((int)S) + " anchor " + std::to_string(c.anchor) + ": the panel in its corner",
             bg.x == c.x && bg.y == c.y && bg.width == W && bg.height == H && bg.depth == 1990 && l.rects.size() == 1 &&
                 l.texts.size() == 4);
    }
  }
  f.scale = 1;
  f.anchor = 7;
  con::perfvis_layout(f, 800, 600, l);
  EXPECT("an anchor out of range is placed as 0", l.x == 640);
  f.anchor = 0;
  f.icons = true;
  con::perfvis_layout(f, 800, 600, l);
  EXPECT("the icon settings add the two counter rows, 39 taller", l.height == 48 + 39 && l.texts.size() == 12);
  f.icons = false;
  f.mode = 2;
  con::perfvis_layout(f, 800, 600, l);
  EXPECT("mode 2 lays out nothing", l.rects.empty() && l.texts.empty());

  f.mode = 1;
  const f32 cpu[4] = {0.95f, 0.45f, 0.55f, 1.0f};
  struct Buckets {
    u64 samples, bars;
  };
  for (const Buckets& b : {Buckets{1, 0}, Buckets{30, 30}, Buckets{31, 16}}) {
    f.cpu_history.assign(b.samples, 5.0);
    con::perfvis_layout(f, 800, 600, l);
    EXPECT(std::to_string(b.samples) + " samples draw " + std::to_string(b.bars) + " bars",
           count_rects(l, 1992, cpu) == b.bars);
  }
  // 30 samples: one bar each, (W - 12) / 30 wide, 5 / 16.7 of the graph high.
  f.cpu_history.assign(30, 5.0);
  con::perfvis_layout(f, 800, 600, l);
  const con::PerfRect* first_bar = nullptr;
  for (const con::PerfRect& r : l.rects)
    if (r.depth == 1992 && r.color[0] == cpu[0] && !first_bar) first_bar = &r;
  EXPECT("a bar is a thirtieth of the graph wide and its value high",
         first_bar && test::approx(first_bar->width, (160 - 12) / 30.0, 1e-4) &&
             test::approx(first_bar->height, 28 * 5 / 16.7, 1e-3) && first_bar->x == l.x + 6);
  f.cpu_history.assign(30, 40.0);
  f.cpu_history[0] = 0.01;
  con::perfvis_layout(f, 800, 600, l);
  const f32 line_color[4] = {0.55f, 0.55f, 0.58f, 1};
  const con::PerfRect* line = nullptr;
  f32 tallest = 0, lowest = 1e9f;
  for (const con::PerfRect& r : l.rects) {
    if (r.depth == 1992 && r.color[0] == line_color[0] && !line) line = &r;
    if (r.depth == 1992 && r.color[0] == cpu[0]) {
      tallest = std::max(tallest, r.height);
      lowest = std::min(lowest, r.height);
    }
  }
  // The CPU row is the upper one: its graph starts 6 + D above the panel's bottom.
  const f32 cpu_graph_y = l.y + 6 + 46;
  EXPECT("a 40 ms frame moves the 16.7 ms line to 16.7 / 40 of the graph; bars stay within it and at least 1 high",
         line && test::approx(line->y, cpu_graph_y + 28 * 16.7 / 40, 1e-3) && line->height == 1 && tallest <= 28 &&
             lowest >= 1);
  f.gpu_ms = f.gpu_avg = 0;
  con::perfvis_layout(f, 800, 600, l);
  bool dashes = false;
  for (const con::PerfText& t : l.texts) dashes = dashes || t.text == "gpu   --";
  EXPECT("without GPU timing the GPU row reads dashes; its graph still draws", dashes && count_rects(l, 1991) == 2);
  con::perfvis_widths[0] = saved_widths[0];
  con::perfvis_widths[1] = saved_widths[1];
}

const con::PerfText* perf_text(const con::PerfLayout& l, i32 slot) {
  for (const con::PerfText& t : l.texts)
    if (t.slot == slot) return &t;
  return nullptr;
}

// Slots of the overlay's texts (perfvis_text_slots' order).
enum PerfSlot { kCpuLabel, kCpuAvg, kGpuLabel, kGpuAvg, kCalls, kDraws, kTris, kCull, kLayers, kSymbol, kBreakpoint, kCamera };

// What the overlay's texts read and where they sit: both timing rows and the counter rows, at
// scale 2 in the top-right corner.
void overlay_texts() {
  const f32 saved_widths[2] = {con::perfvis_widths[0], con::perfvis_widths[1]};
  con::perfvis_widths[0] = con::perfvis_widths[1] = 0;
  con::PerfFigures f;
  f.scale = 2;
  f.icons = true;
  f.cpu_ms = 12.5;
  f.cpu_avg = 20.25;
  f.gpu_ms = 3;
  f.tris = 2500;
  f.calls = 12;
  f.draws = 1500000;
  f.submitted = 4;
  f.visible = 1;
  con::PerfLayout l;
  con::perfvis_layout(f, 800, 600, l);
  // 320 wide, 12 + 2 x 36 + 12 + 78 high, 16 below the top: x 480, y 410. Rows from the bottom:
  // gpu at 422, cpu at 458, then the counter rows at 494 and 536.
  const std::string dim = "](color=#e6e6eb80)";
  struct Row {
    i32 slot;
    std::string text;
    f32 y;
  };
  const Row rows[] = {{kCpuLabel, "cpu  12.50", 458},
                      {kCpuAvg, " 20.25 avg", 458},
                      {kGpuLabel, "gpu   3.00", 422},
                      {kGpuAvg, "  0.00 avg", 422},
                      {kTris, "[2.5k" + dim, 494},
                      {kCull, "[75%](color=#f6f6f680 scale=0.8 baseline=0.4) [1/4" + dim, 494},
                      {kBreakpoint, "[$code.debug-breakpoint-function-unverified](scale=1.25)", 494},
                      {kCamera, "$code.device-camera-video", 494},
                      {kCalls, "[12" + dim, 536},
                      {kDraws, "[1.50M" + dim, 536},
                      {kLayers, "$code.layers-active", 536},
                      {kSymbol, "$code.symbol-misc", 536}};
  for (const Row& r : rows) {
    const con::PerfText* t = perf_text(l, r.slot);
    EXPECT("scale 2: slot " + std::to_string(r.slot) + " reads `" + r.text + "` in its row's box",
           t && t->text == r.text && t->box[1] == r.y && t->box[3] == 36);
  }
  EXPECT("the panel is 320 x 174 at 480, 410", l.x == 480 && l.y == 410 && l.width == 320 && l.height == 174);
  const con::PerfText *cpu = perf_text(l, kCpuLabel), *gpu = perf_text(l, kGpuLabel);
  EXPECT("an average over 16.7 ms turns its row orange; the GPU row keeps its violet",
         cpu && gpu && cpu->color[0] == 0.95f && cpu->color[1] == 0.55f && cpu->color[2] == 0.25f &&
             gpu->color[0] == 0.7f && gpu->color[1] == 0.55f && gpu->color[2] == 0.95f);

  struct Cull {
    f64 submitted, visible;
    std::string text;
  };
  const Cull culls[] = {{0, 0, "[none" + dim},
                        {1, 1, "[0%](color=#f6f6f680 scale=0.8 baseline=0.4) [1/1" + dim},
                        {2000, 500, "[75%](color=#f6f6f680 scale=0.8 baseline=0.4) [500/2.0k" + dim}};
  for (const Cull& c : culls) {
    f.submitted = c.submitted;
    f.visible = c.visible;
    con::perfvis_layout(f, 800, 600, l);
    const con::PerfText* t = perf_text(l, kCull);
    EXPECT("culling " + std::to_string((int)c.visible) + " of " + std::to_string((int)c.submitted) + " reads `" +
               c.text + "`",
           t && t->text == c.text);
  }
  f.mode = 1;
  con::perfvis_layout(f, 800, 600, l);
  const con::PerfText *calls = perf_text(l, kCalls), *draws = perf_text(l, kDraws), *tris = perf_text(l, kTris),
                      *cull = perf_text(l, kCull);
  EXPECT("expanded, the counters name themselves",
         calls && calls->text == "calls [12" + dim && draws && draws->text == "[1.50M" + dim + " draws" && tris &&
             tris->text == "tris [2.5k" + dim && cull && cull->text == "[75%](color=#f6f6f680 scale=0.8 baseline=0.4) [500/2.0k" + dim + " cull");
  con::perfvis_widths[0] = saved_widths[0];
  con::perfvis_widths[1] = saved_widths[1];
}

// A markup text as it reads: each "[x](attributes)" becomes x.
std::string markup_visible(const std::string& s) {
  std::string out;
  for (u64 i = 0; i < s.size(); ++i) {
    const u64 close = s[i] == '[' ? s.find("](", i) : std::string::npos;
    const u64 end = close == std::string::npos ? close : s.find(')', close);
    if (end == std::string::npos) {
      out += s[i];
      continue;
    }
    out += s.substr(i + 1, close - i - 1);
    i = end;
  }
  return out;
}

// The overlay's settings as a player sets them: a mode outside 0 to 2 or an anchor outside 0 to 3
// reads as 0, a scale that is not above 0 (or not a number) as 1; the anchor is read while the
// kept one is unset (-1).
void overlay_settings() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "overlay settings' special values", "no settings map in this process");
    return;
  }
  const i32 mode0 = con::perfvis_mode(), anchor0 = con::perfvis_anchor();
  constexpr double kUnset = -0.5;  // the row leaves the setting out
  struct Row {
    const char* what;
    double mode, scale, anchor;
    const char* scale_text;  // a string put in the scale setting, or null
    i32 want_mode;
    f32 want_scale;
    i32 want_anchor;
  };
  const Row rows[] = {
      {"all unset", kUnset, kUnset, kUnset, nullptr, 0, 1.0f, 0},
      {"the top of each range", 2, 3.5, 3, nullptr, 2, 3.5f, 3},
      {"the middle", 1, 0.5, 2, nullptr, 1, 0.5f, 2},
      {"one past the top", 3, kUnset, 4, nullptr, 0, 1.0f, 0},
      {"negative", -1, -2, -1, nullptr, 0, 1.0f, 0},
      {"zero", 0, 0, 0, nullptr, 0, 1.0f, 0},
      {"a scale that is not a number", kUnset, kUnset, 1, "big", 0, 1.0f, 1},
  };
  for (const Row& row : rows) {
    if (row.mode != kUnset) settings::set_number(con::kPerfvisModeSetting, row.mode, false);
    if (row.scale != kUnset) settings::set_number(con::kPerfvisScaleSetting, row.scale, false);
    if (row.anchor != kUnset) settings::set_number(con::kPerfvisAnchorSetting, row.anchor, false);
    if (row.scale_text) settings::set_string(con::kPerfvisScaleSetting, row.scale_text, strlen(row.scale_text), false);
    con::perfvis_set_anchor(-1);
    con::PerfFigures f;
    con::perfvis_figures(f);
    EXPECT(std::string("the overlay's mode, scale and anchor, ") + row.what,
           f.mode == row.want_mode && f.scale == row.want_scale && f.anchor == row.want_anchor &&
               con::perfvis_mode() == row.want_mode && con::perfvis_anchor() == row.want_anchor);
    for (ID32 key : {con::kPerfvisModeSetting, con::kPerfvisScaleSetting, con::kPerfvisAnchorSetting})
      settings::remove(key);
  }
  // A kept anchor, 0 among them, stays whatever the setting says.
  settings::set_number(con::kPerfvisAnchorSetting, 2, false);
  for (i32 kept : {0, 1}) {
    con::perfvis_set_anchor(kept);
    con::PerfFigures f;
    con::perfvis_figures(f);
    EXPECT("a kept anchor is not read again: " + std::to_string(kept), f.anchor == kept);
  }
  settings::remove(con::kPerfvisAnchorSetting);
  con::perfvis_set_mode(mode0);
  con::perfvis_set_anchor(anchor0);
}

// The overlay drawn into the renderer's draw context: the text objects hold what the layout
// reads, in its colours, and the widest counter row widens the panel.
void overlay_drawn() {
  render::Renderer* r = render::current();
  if (!r || !r->_default_draw || !settings::initialized()) {
    VORN_SKIP(kSuite, "the overlay draws its texts", "no renderer");
    return;
  }
  const f32 saved_widths[2] = {con::perfvis_widths[0], con::perfvis_widths[1]};
  const i32 mode0 = con::perfvis_mode(), anchor0 = con::perfvis_anchor();
  con::perfvis_reset();
  settings::set_int32(con::kPerfvisModeSetting, 2, false);
  con::perfvis_draw(r->_default_draw, 800, 600);
  u32 hidden = 0;
  for (u32 slot : con::perfvis_text_slots) hidden += slot != 0;
  EXPECT("mode 2 draws no text", hidden == 0);

  settings::set_int32(con::kPerfvisModeSetting, 0, false);
  con::perfvis_draw(r->_default_draw, 800, 600);
  con::PerfFigures f;
  con::perfvis_figures(f);
  con::PerfLayout l;
  con::perfvis_layout(f, 800, 600, l);
  f32 row_width[2] = {0, 0};
  u64 with_material = 0;
  for (const con::PerfText& t : l.texts) {
    const u32 slot = con::perfvis_text_slots[t.slot];
    vn::Array<char> shown(vn::default_allocator());
    strings::icons_apply(t.text.c_str(), (i32)t.text.size(), shown);
    const std::string glyphs(shown.items, shown.count);
    i32 length = 0;
    const char* buffer = slot && render::text::valid(slot) ? render::text::get_text_buffer(slot, &length) : nullptr;
    const glm::vec4 c = buffer ? render::text::get_color(slot) : glm::vec4(-1);
    EXPECT("slot " + std::to_string(t.slot) + " draws `" + t.text + "` in its colour",
           buffer && std::string(buffer, length) == (t.counter ? markup_visible(glyphs) : glyphs) && c.r == t.color[0] &&
               c.g == t.color[1] && c.b == t.color[2] && c.a == t.color[3]);
    if (buffer && t.row >= 0) row_width[t.row] += render::text::get_extents(slot, 0, -1).z;
    const render::Material m = buffer ? render::text::get_material(slot) : 0;
    with_material += render::material::valid(m) && m != draw::get_text_material(r->_default_draw);
  }
  EXPECT("each text draws with a copy of the draw context's text material", with_material == l.texts.size());
  if (!f.icons) {
    VORN_SKIP(kSuite, "the widest counter row widens the panel", "no code-icon settings");
  } else {
    // The row's values, its two icons 19.2 wide with 2 after each, and 6 each side.
    const f32 need = std::max(row_width[0], row_width[1]) + 2 * (19.2f + 2) + 12;
    EXPECT("the widest counter row widens the panel", row_width[0] > 0 && row_width[1] > 0 &&
                                                          test::approx(con::perfvis_widths[0], need, 1e-3) &&
                                                          con::perfvis_widths[1] == 0);
  }
  settings::remove(con::kPerfvisModeSetting);
  draw::clear(r->_default_draw);
  con::perfvis_reset();
  con::perfvis_set_mode(mode0);
  con::perfvis_set_anchor(anchor0);
  con::perfvis_widths[0] = saved_widths[0];
  con::perfvis_widths[1] = saved_widths[1];
}

// --- host ------------------------------------------------------------------------------------

ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }

// The child window of `parent` whose name holds `id`.
ImGuiWindow* child_window(const char* id) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, id)) return w;
  return nullptr;
}

void host_menu_and_panels() {
  HostScope scope;
  const u64 logs = std::count_if(host::panels().begin(), host::panels().end(), [](const host::Panel& p) { return p.name == "Log"; });
  host::init();
  const u64 logs_again = std::count_if(host::panels().begin(), host::panels().end(), [](const host::Panel& p) { return p.name == "Log"; });
  EXPECT("two inits register each panel once", logs == 1 && logs_again == 1 && host::find_panel("Tests"));
  {
    // Starting the host leaves the caller's ImGui context current.
    fixture::Frame caller(256, ImVec2(100, 100));
    ImGuiContext* mine = ImGui::GetCurrentContext();
    host::shutdown();
    imgui::make_current(caller.in);
    host::init();
    EXPECT("starting the host keeps the caller's ImGui context current", mine && ImGui::GetCurrentContext() == mine);
  }
  int drawn_a = 0;
  host::add_panel("A", [&] { ++drawn_a; }, 1, nullptr);
  fixture::Frame f(800, ImVec2(400, 500), host::instance());
  auto body = [] { host::draw_contents(800, 800); };
  f.bare(body);
  f.bare(body);
  ImGuiWindow* bar = window("##MainMenuBar");
  ImGuiWindow* a = window("A");
  EXPECT("a menu bar and the open panel's window", bar && a && drawn_a == 2);
  if (!bar || !a) return;
  // Close with the title bar's close button.
  const ImGuiStyle& style = ImGui::GetStyle();
  const f32 fs = ImGui::GetFontSize();
  const ImVec2 close(a->Pos.x + a->Size.x - style.FramePadding.x - fs * 0.5f, a->Pos.y + style.FramePadding.y + fs * 0.5f);
  f.move(close.x, close.y);
  f.bare(body);
  f.button(true, 1, close.x, close.y);
  f.bare(body);
  f.button(false, 1, close.x, close.y);
  f.bare(body);
  f.bare(body);
  const int after_close = drawn_a;
  f.bare(body);
  EXPECT("the close button closes the panel: unchecked, no longer drawn",
         !host::find_panel("A")->open && drawn_a == after_close);
  // Reopen through "Panels": the menu's first item... is "Log"; A is the last panel.
  const ImVec2 menu(bar->Pos.x + 20, bar->Pos.y + bar->Size.y * 0.5f);
  f.move(menu.x, menu.y);
  f.bare(body);
  f.button(true, 1, menu.x, menu.y);
  f.bare(body);
  f.button(false, 1, menu.x, menu.y);
  f.bare(body);
  ImGuiWindow* popup = GImGui->OpenPopupStack.Size > 0 ? GImGui->OpenPopupStack[0].Window : nullptr;
  EXPECT("a click on Panels opens the menu", popup != nullptr);
  if (!popup) return;
  i32 index = 0;
  for (const host::Panel& p : host::panels()) {
    if (p.name == "A") break;
    ++index;
  }
  const f32 row = ImGui::GetTextLineHeightWithSpacing();
  const ImVec2 item(popup->DC.CursorStartPos.x + 20,
                    popup->DC.CursorStartPos.y + row * (f32)index + ImGui::GetTextLineHeight() * 0.5f);
  f.move(item.x, item.y);
  f.bare(body);
  f.button(true, 1, item.x, item.y);
  f.bare(body);
  f.button(false, 1, item.x, item.y);
  f.bare(body);
  f.bare(body);
  EXPECT("checking it in Panels shows it again", host::find_panel("A")->open && drawn_a > after_close);
  // A panel that hosts a dock space, and one docked into it by its dock target.
  host::add_panel("H", [] { imgui::dock_space("debugvis.test.dock", ImVec2(0, 40)); }, 1, nullptr);
  host::set_panel_dockspace("H", "debugvis.test.dock");
  host::add_panel("T", [] {}, 1, "debugvis.test.dock");
  f.bare(body);
  f.bare(body);
  const ImGuiID dock = ImHashStr("debugvis.test.dock", 0, 0);
  const char* docked = imgui::docked_window(dock, 0);
  EXPECT("a dock target shows its panel as a tab of the dock space another panel hosts",
         imgui::docked_window_count(dock) == 1 && docked && strcmp(docked, "T") == 0 &&
             host::find_panel("H")->hosted_dock == "debugvis.test.dock");
  EXPECT("naming a panel's dock space leaves the other panels hosting none",
         host::find_panel("T")->hosted_dock.empty() && host::find_panel("A")->hosted_dock.empty());
  // The look: bars and grips a user sees are opaque; only the shadows, row tints and dimming
  // are see-through.
  {
    const ImGuiStyle& look = ImGui::GetStyle();
    bool opaque = true;
    for (ImGuiCol c : {ImGuiCol_Text, ImGuiCol_WindowBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed,
                       ImGuiCol_TitleBgActive, ImGuiCol_MenuBarBg, ImGuiCol_SeparatorHovered, ImGuiCol_SeparatorActive,
                       ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive, ImGuiCol_CheckMark, ImGuiCol_Button})
      opaque = opaque && look.Colors[c].w == 1;
    EXPECT("the host's bars, grips and separators are opaque; the dimming behind a modal is 0.35",
           opaque && look.Colors[ImGuiCol_MenuBarBg].x == 0.109f && look.Colors[ImGuiCol_BorderShadow].w == 0 &&
               look.Colors[ImGuiCol_ModalWindowDimBg].w == 0.35f);
  }
  if (!render::current()) {
    host::draw(640, 480);
    EXPECT("without a renderer the host draws nothing", !host::drawn());
  }
  host::shutdown();
  EXPECT("after stop the panel list is empty", host::panels().empty() && !host::started());
}

void host_input_and_fonts() {
  InputScope in;
  HostScope scope;
  constexpr ID32 kGame = core::id32("debugvis.test.game");
  input::InputNode node;
  node.id = kGame;
  node.channels = 1;
  input::define_node_back(node);
  int game_events = 0;
  const u32 listener = input::listen_for_at(input::mouse_down, kGame, [&](const input::InputEvent&) { ++game_events; });
  auto deliver = [&] {
    input::reset_frame();
    input::feed_mouse_down(1, 1, 1, 0, 1);
    input::dispatch_events(input::events());
  };
  con::capture_input(true, true);
  deliver();
  const int blocked = game_events;
  // "game input" ticked in a drawn panel lets input through for the frame.
  fixture::Frame f(512, ImVec2(400, 300));
  auto body = [] { host::game_input_checkbox(); };
  f.frame(body);
  const ImVec2 start = window(fixture::Frame::kWindow)->DC.CursorStartPos;
  const ImVec2 box(start.x + ImGui::GetFrameHeight() * 0.5f, start.y + ImGui::GetFrameHeight() * 0.5f);
  con::let_input_through(false);
  f.click(box.x, box.y, body);
  con::let_input_through(false);
  f.frame(body);
  con::capture_input(true, !con::input_let_through());
  deliver();
  const int ticked = game_events;
  f.click(box.x, box.y, body);
  con::let_input_through(false);
  f.frame(body);
  con::capture_input(true, !con::input_let_through());
  deliver();
  const int unticked = game_events;
  con::capture_input(false, false);
  deliver();
  EXPECT("behind the open console a listener gets nothing, with game input ticked it does, unticked not",
         blocked == 0 && ticked == 1 && unticked == 1 && host::game_input() == false);
  EXPECT("closing the console removes its node and passes input again",
         game_events == 2 && !input::node_defined(con::kConsoleNode));
  input::unlisten(listener);
  input::undefine_node(kGame);

  test::LogCapture log(spdlog::level::err);
  const bool added = host::add_font("vorn: font/debugvis-test-missing", true, 0.5f);
  EXPECT("a font without face bytes is skipped with its line",
         !added && log.has("vorn / imgui / debugvis / font `vorn: font/debugvis-test-missing` has no face file bytes, not added"));

  // A frame's framebuffer scale is the drawable's pixels per point on each axis; a display
  // whose drawable differs from its window (high density, or a scaled axis) sets them apart.
  {
    const struct {
      f32 w, h;
      i32 pw, ph;
      f32 sx, sy;
    } cases[] = {{640, 480, 640, 480, 1, 1}, {640, 480, 1280, 960, 2, 2}, {640, 480, 960, 960, 1.5f, 2},
                 {640, 480, 0, 0, 1, 1}};
    for (const auto& c : cases) {
      const imgui::FrameDesc d = host::frame_desc(c.w, c.h, c.pw, c.ph, 0.25f);
      char what[128];
      snprintf(what, sizeof what, "a frame of %.0f x %.0f points on a %d x %d drawable has the scale %g x %g", c.w, c.h,
               c.pw, c.ph, c.sx, c.sy);
      EXPECT(what, d.display_size[0] == c.w && d.display_size[1] == c.h && d.target_size[0] == c.w &&
                       d.target_size[1] == c.h && d.framebuffer_scale[0] == c.sx && d.framebuffer_scale[1] == c.sy &&
                       d.delta == 0.25f);
    }
  }

  // The overlay's geometry leaves the set in the frame the console closes.
  render::Renderer* r = render::current();
  if (!r || !r->_default_set || !r->_default_draw) {
    VORN_SKIP(kSuite, "the overlay leaves the set in the frame the console closes", "no renderer");
    return;
  }
  vn::Array<u32>* begin_after = frame::section_list(frame::kSectionBegin, frame::kTickAfter);
  if (!begin_after) {
    VORN_SKIP(kSuite, "the overlay leaves the set in the frame the console closes", "no tick sections");
    return;
  }
  // The host's own tick: what a restart adds to the begin section's after list, which the frame
  // loop runs each frame.
  host::shutdown();
  const std::vector<u32> before(begin_after->items, begin_after->items + begin_after->count);
  host::init();
  vn::Array<u32> mine(vn::default_allocator());
  for (u64 i = 0; i < begin_after->count; ++i)
    if (std::find(before.begin(), before.end(), begin_after->items[i]) == before.end())
      vn::array::push(mine, begin_after->items[i]);
  ConsoleScope keep;
  con::init();
  // A frame drawn while open (what the tick does then), a next frame in which it closes.
  host::draw(640, 480);
  const bool shown = host::drawn() && host::instance()->shown > 0 && host::instance()->set == r->_default_set;
  runtime::frame_counters_begin();
  con::set_console_open(false);
  con::overlay_tick(0);
  frame::run_tick_list(0, mine);
  EXPECT("the overlay leaves the set in the frame the console closes",
         mine.count > 0 && shown && !host::drawn() && host::instance()->shown == 0);
  // The frame is the window's size in points, scaled to its drawable pixels.
  i32 pw = 0, ph = 0;
  runtime::game::bind::drawable_size(&pw, &ph);
  host::draw(640, 480);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui::make_current(host::instance());
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT("a drawn frame is 640 x 480 points at the drawable's scale",
         io.DisplaySize.x == 640 && io.DisplaySize.y == 480 &&
             io.DisplayFramebufferScale.x == (pw > 0 ? (f32)pw / 640 : 1.0f) &&
             io.DisplayFramebufferScale.y == (ph > 0 ? (f32)ph / 480 : 1.0f));
  ImGui::SetCurrentContext(previous);
  runtime::frame_counters_begin();
  host::frame_check(0);
  host::shutdown();
  host::draw(640, 480);
  EXPECT("a stopped host draws nothing", !host::drawn() && !host::started());
}

// What the "HostTest" handler of `recording_handler` was fed: "clear;", "open <name>;" and each
// line of entry "e" (the only one it opens), each with ";".
std::string& recorded_settings() {
  static std::string seen;
  return seen;
}

ImGuiSettingsHandler recording_handler() {
  recorded_settings().clear();
  ImGuiSettingsHandler h;
  h.TypeName = "HostTest";
  h.TypeHash = ImHashStr("HostTest");
  h.ClearAllFn = [](ImGuiContext*, ImGuiSettingsHandler*) { recorded_settings() += "clear;"; };
  h.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char* name) -> void* {
    recorded_settings() += std::string("open ") + name + ";";
    return std::strcmp(name, "e") == 0 ? (void*)&recorded_settings() : nullptr;
  };
  h.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line) { recorded_settings() += std::string(line) + ";"; };
  h.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer*) {};
  return h;
}

void host_ini() {
  test::TempDir dir;
  const std::string path = dir.at(host::kIniName);
  auto body = [] {
    host::draw_contents(800, 800);
  };
  {
    HostScope scope;
    host::add_panel("A", [] {}, 1, nullptr);
    host::set_ini_path(path.c_str());
    fixture::Frame f(800, ImVec2(400, 500), host::instance());
    f.bare(body);
    f.bare([&] {
      body();
      ImGui::SetWindowPos("A", ImVec2(123, 234));
    });
    f.bare(body);
    // Saved while another ImGui context is current, without a problem line.
    std::string text;
    i32 problems = 0;
    {
      fixture::Frame other(256, ImVec2(100, 100));
      problems = test::count_problem_lines("", [&] { EXPECT("the ini file is written", host::save_ini()); });
      text = test::get_file(path);
    }
    EXPECT("the ini file holds the moved window", text.find("[Window][A]\nPos=123,234") != std::string::npos &&
                                                        !io::exists((path + ".tmp").c_str()) && problems == 0);
    host::set_ini_path(dir.at("missing/debugvis.ini").c_str());
    const i32 refused = test::count_problem_lines("could not write the ini file", [&] {
      EXPECT("an ini file in a missing folder is not written", !host::save_ini());
    });
    EXPECT("a failed save says so once", refused == 1);
    // A link at the name beside the file ("<ini>.tmp", where the save once wrote) is not
    // written through: neither the file it names nor a missing one it would make.
    const std::string victim = dir.at("victim.txt"), made = dir.at("made.txt"), temp = path + ".tmp";
    EXPECT("the victim is made", test::put_file(victim, "the user's own text"));
    for (const std::string& target : {victim, made}) {
      EXPECT("the link is made", symlink(target.c_str(), temp.c_str()) == 0);
      host::set_ini_path(path.c_str());
      const bool saved = host::save_ini();
      const std::string name = target.substr(target.rfind('/') + 1);
      EXPECT("with `<ini>.tmp` a link to `" + name + "` the ini is saved as a file of its own, the link's target untouched",
             saved && !test::is_link(path) && test::get_file(path).find("[Window][A]") != std::string::npos &&
                 test::get_file(victim) == "the user's own text" && !io::exists(made.c_str()) && test::is_link(temp));
      unlink(temp.c_str());
    }
  }
  {
    HostScope scope;
    host::add_panel("A", [] {}, 1, nullptr);
    host::set_ini_path(path.c_str());
    fixture::Frame f(800, ImVec2(400, 500), host::instance());
    f.bare(body);
    ImGuiWindow* a = window("A");
    EXPECT("read back, the moved window comes back at its place", a && a->Pos.x == 123 && a->Pos.y == 234);
  }
  {
    test::put_file(path, "[Window][A]\nPos=1,1\nnonsense\n[Window][B]\nPos=9,9\n");
    HostScope scope;
    host::add_panel("A", [] {}, 1, nullptr);
    const i32 lines = test::count_problem_lines("section(s) left out", [&] { host::set_ini_path(path.c_str()); });
    fixture::Frame f(800, ImVec2(400, 500), host::instance());
    f.bare(body);
    ImGuiWindow* a = window("A");
    const ImGuiWindowSettings* b = ImGui::FindWindowSettings(ImHashStr("B"));
    EXPECT("a malformed section is left out with one line, the next one read",
           lines == 1 && a && a->Pos.x != 1 && b && b->Pos.x == 9);
  }
  {
    // A handler added after the file was read still gets its entries, once per type.
    test::put_file(path, "[Window][A]\nPos=5,5\n[HostTest][e]\nk=1\n[HostTest][other]\nk=2\n[Other][e]\nk=3\n");
    HostScope scope;
    host::set_ini_path(path.c_str());
    std::string& seen = recorded_settings();
    const ImGuiSettingsHandler h = recording_handler();
    ImGui::SetCurrentContext(nullptr);
    host::add_settings_handler(&h);
    const bool none_current = ImGui::GetCurrentContext() == nullptr;
    host::add_settings_handler(&h);
    EXPECT("adding a handler leaves the caller's context current, none included", none_current);
    int copies = 0;
    for (const ImGuiSettingsHandler& x : host::instance()->context->SettingsHandlers) copies += x.TypeHash == h.TypeHash;
    EXPECT("a late handler reads its own entries from the file, and is kept once",
           seen == "clear;open e;k=1;open other;clear;open e;k=1;open other;" && copies == 1);
  }
  {
    // Saved state that is a FIFO, or a link to a device, is refused with its line at once and
    // nothing of it is read (the device is /dev/null: one that never ends, as /dev/zero, would
    // fill the memory of a build that reads it).
    const std::string fifo = dir.at("state.fifo"), device = dir.at("state.device");
    const bool made = mkfifo(fifo.c_str(), 0600) == 0 && symlink("/dev/null", device.c_str()) == 0;
    EXPECT("the fixture is made", made);
    for (const std::string& state : {fifo, device}) {
      HostScope scope;
      const u64 reads = host::ini_file_reads();
      i32 lines = 0;
      const bool returned = test::returns_beside_fifo(fifo, [&] {
        lines = test::count_problem_lines("not a regular file", [&] { host::set_ini_path(state.c_str()); });
      });
      EXPECT("saved state `" + state.substr(state.rfind('/') + 1) + "` is refused at once with one line, nothing read",
             returned && lines == 1 && host::ini_file_reads() == reads);
    }
  }
}

// Table sections ImGui's table settings cannot take (a crash at load for a count below one or
// past what its storage holds, values out of range once a table reads them) are left out
// before ImGui sees the file, with one warning; the rest of the file is read. Each file is
// loaded in a child process: ImGui asserts abort, and before the check the load crashed.
void host_ini_tables() {
  const struct {
    const char* what;
    const char* section;
  } cases[] = {
      {"a negative column count", "[Table][0x00000001,-5]\nColumn 0  Width=10\n"},
      {"a huge column count", "[Table][0x00000001,2147483647]\nColumn 0  Width=10\n"},
      {"more columns than a table holds", "[Table][0x00000001,65]\n"},
      {"an id that is not hexadecimal", "[Table][0x0000000g,2]\n"},
      {"a column past the count", "[Table][0x00000001,2]\nColumn 5  Width=10\n"},
      {"a display order past the count", "[Table][0x00000001,2]\nColumn 0  Order=9\n"},
      {"a sort order below zero", "[Table][0x00000001,2]\nColumn 1  Sort=-3v\n"},
      {"a stretch weight of zero", "[Table][0x00000001,2]\nColumn 0  Weight=0\n"},
      {"a weight that is not a number", "[Table][0x00000001,2]\nColumn 0  Weight=nan\n"},
      {"a line of another form", "[Table][0x00000001,2]\nColumn 0  Width=1x\n"},
      // ImGui ends a line at a carriage return too, and takes a header only without blanks
      // around it: these two crashed or read out of range before.
      {"a header after a carriage return", "[Window][B]\nPos=1,1\r[Table][0x00000001,2147483647]\nColumn 0  Width=10\n"},
      {"a line after a header with a trailing blank", "[Table][0x00000001,1]\n[Table][0x00000003,64] \nColumn 0  Order=50\n"},
  };
  const std::string good =
      "[Table][0x00000002,3]\nRefScale=18\nColumn 0  UserID=0x0000ABCD Width=50 Visible=1 Order=0 Sort=0v\n"
      "Column 1  Width=20 Visible=0 Order=1\nColumn 2  Weight=1.0000 Order=2\n";
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir.at(host::kIniName);
    test::put_file(path, std::string(c.section) + good + "[Window][A]\nPos=7,7\n");
    const test::ChildResult r = test::run_child(
        [&] {
          HostScope scope;
          const i32 lines = test::count_problem_lines("1 section(s) left out",
                                                      [&] { host::set_ini_path(path.c_str()); });
          imgui::make_current(host::instance());
          const ImGuiTableSettings* kept = ImGui::TableSettingsFindByID(2);
          const bool read = kept && kept->ColumnsCount == 3 && ImGui::FindWindowSettings(ImHashStr("A"));
          _exit(lines == 1 && read && !ImGui::TableSettingsFindByID(1) ? 0 : 3);
        },
        test::kChildNone);
    EXPECT(std::string(c.what) + ": left out with one warning, the rest read", r.clean());
  }
  imgui::IniCheck check;
  const std::string kept = imgui::checked_ini(good.data(), good.size(), &check);
  EXPECT("a table section as ImGui writes it is kept, its user id with the 0x ImGui reads",
         kept == "[Table][0x00000002,3]\nRefScale=18\nColumn 0 UserID=0x0000ABCD Width=50 Visible=1 Order=0 Sort=0v\n"
                 "Column 1 Width=20 Visible=0 Order=1\nColumn 2 Weight=1.0000 Order=2\n" &&
             check.dropped == 0 && check.mended == 0);
  const std::string nul("[Window][B]\nPos=1,1\n[Table\0x][0x00000001,2147483647]\n", 53);
  const std::string cut = imgui::checked_ini(nul.data(), nul.size(), &check);
  EXPECT("a zero byte leaves its section out, so no header ImGui reads is cut by one",
         check.dropped == 1 && cut == "[Window][B]\nPos=1,1\n" && check.first == "line 3: a zero byte");
  const std::string skipped = "[Table][0x00000001,1]\n[Junk]\nColumn 0  Order=5\n" + good;
  EXPECT("a header ImGui skips does not end the table before it",
         imgui::checked_ini(skipped.data(), skipped.size(), &check) == kept && check.dropped == 1);
  // Both ends of each range, in a table of three columns; a kept line as the check writes it.
  const struct {
    const char* line;
    const char* written;  // null: the section is left out
  } ends[] = {
      {"Column 2  Width=1", "Column 2 Width=1"},
      {"Column 3  Width=1", nullptr},
      {"Column 0  Width=-1", "Column 0 Width=-1"},
      {"Column 0  Width=-2", nullptr},
      {"Column 0  Width=100000", "Column 0 Width=100000"},
      {"Column 0  Width=100001", nullptr},
      {"Column 0  Weight=0.0001", "Column 0 Weight=0.0001"},
      {"Column 0  Weight=0.00009", nullptr},
      {"Column 0  Weight=-0.0001", "Column 0 Weight=-0.0001"},
      {"Column 0  Weight=1000000", "Column 0 Weight=1000000"},
      {"Column 0  Weight=1000001", nullptr},
      {"Column 0  Sort=2^", "Column 0 Sort=2^"},
      {"Column 0  Sort=3v", nullptr},
      {"Column 0  Order=3", nullptr},
      {"Column 0  Visible=2", nullptr},
      {"Column 0  UserID=0X00AB", "Column 0 UserID=0x00AB"},
      {"Column 0  UserID=00AB Width=4 Width=5", "Column 0 UserID=0x00AB Width=5"},
      {"RefScale=0.001", "RefScale=0.001"},
      {"RefScale=0.0009", nullptr},
      {"RefScale=1000", "RefScale=1000"},
      {"RefScale=1001", nullptr},
      {"RefScale=18  ", "RefScale=18"},
  };
  for (const auto& e : ends) {
    const std::string text = std::string("[Table][0x00000001,3]\n") + e.line + "\n";
    const std::string out = imgui::checked_ini(text.data(), text.size(), &check);
    EXPECT(std::string("a table line at the end of its range: ") + e.line + " -> " + out,
           e.written ? out == "[Table][0x00000001,3]\n" + std::string(e.written) + "\n" && check.dropped == 0
                     : out.empty() && check.dropped == 1);
  }
}

// The sections of the panels' file are checked before any of their text is taken: a section not
// of ImGui's form is left out whole, the others kept, and lines end alike at a line feed, a
// carriage return or both, for ImGui and for the handlers the host feeds later.
void host_ini_sections() {
  const struct {
    const char* what;
    std::string text, kept, first;
    i32 dropped;
  } cases[] = {
      {"comments and blank lines kept", "; c\n\n[Window][x]\nPos=1,2\n# d\n\n", "; c\n\n[Window][x]\nPos=1,2\n# d\n\n", "", 0},
      {"a line before any section", "Pos=1,2\n[Window][x]\nPos=3,4\n", "[Window][x]\nPos=3,4\n",
       "line 1: a line before any section", 1},
      {"a line without '='", "[Window][a]\nk=1\nnonsense\n[Window][b]\nk=2\n", "[Window][b]\nk=2\n",
       "line 3: a line without '='", 1},
      {"a header with a gap before the name", "[Window]x[a]\nk=1\n[Window][b]\nk=2\n", "[Window][b]\nk=2\n",
       "line 1: a header not of the form [type][name]", 1},
      {"a header-like line without a name is a line of the section before", "[Window][a]\nk=1\n[Window]\n[Other][b]\n",
       "[Other][b]\n", "line 3: a line without '='", 1},
      {"CR, CRLF and LF line ends alike", "[Window][a]\r\nk=1\r[Window][b]\nk=2\r\n", "[Window][a]\nk=1\n[Window][b]\nk=2\n", "", 0},
      // A carriage return ends a line: "[x]" is a line (of no section ImGui opens), not a header.
      {"a bracketed line after a carriage return", "[Window][a]\nk=1\r[x]\n[Window][b]\nk=2\n", "[Window][b]\nk=2\n",
       "line 3: a line without '='", 1},
      {"a panel's header after a carriage return", "[Window][W]\nPos=60,60\r[VornWires]\n", "", "line 3: a line without '='", 1},
  };
  for (const auto& c : cases) {
    imgui::IniCheck check;
    const std::string out = imgui::checked_ini(c.text.data(), c.text.size(), &check);
    EXPECT(std::string(c.what) + ": " + out + " / " + check.first,
           out == c.kept && check.dropped == c.dropped && check.first == c.first && check.mended == 0);
  }
  // A header of an empty type ("[][a]") is kept: ImGui's hash of the empty text, never of what
  // follows it (ImGui read on past the text to a zero byte). Each text ends at an unreadable
  // page, so that the read past it faults; in a child, where a fault ends the child alone.
  for (const std::string text : {"[][a]", "[Window][b]\nk=1\n[][a]", "[][a]\nk=2"}) {
    const test::ChildResult r = test::run_child(
        [&] {
          const test::GuardedBytes bytes(text);
          imgui::IniCheck check;
          const std::string out = bytes.data ? imgui::checked_ini(bytes.data, bytes.size, &check) : "";
          _exit(out == text + "\n" && check.dropped == 0 && check.first.empty() ? 0 : 3);
        },
        test::kChildNone);
    EXPECT("a header of an empty type, kept: " + text, r.clean());
  }
  const std::string_view header = "[][Table]";
  EXPECT("the empty type's hash is the empty text's, a type's the hash of its bytes alone",
         imgui::ini_detail::hash_text(header.substr(1, 0)) == ImHashStr("") &&
             imgui::ini_detail::hash_text(header.substr(3, 5)) == ImHashStr("Table"));
  // The two files that threw at every start: a late handler reads the file's good sections, the
  // bad one is left out with one line naming the file and the problem. In a child: the throw
  // ended the process.
  for (const char* bad : {"[Window][a]\nk=1\r[x]\n", "[Window][W]\nPos=60,60\r[VornWires]\n"}) {
    test::TempDir dir;
    const std::string path = dir.at(host::kIniName);
    test::put_file(path, std::string(bad) + "[HostTest][e]\r\nk=2\r\n");
    const test::ChildResult r = test::run_child(
        [&] {
          HostScope scope;
          test::LogCapture log(spdlog::level::warn);
          host::set_ini_path(path.c_str());
          const std::string& seen = recorded_settings();
          const ImGuiSettingsHandler h = recording_handler();
          host::add_settings_handler(&h);
          imgui::make_current(host::instance());
          const bool named = log.has("ini file `" + path + "`: line 3: a line without '='; 1 section(s) left out");
          const bool left_out = !ImGui::FindWindowSettings(ImHashStr("a")) && !ImGui::FindWindowSettings(ImHashStr("W"));
          _exit(seen == "clear;open e;k=2;" && named && left_out && GImGui->SettingsDirtyTimer > 0 ? 0 : 3);
        },
        test::kChildNone);
    EXPECT(std::string("a carriage return before a bracketed line: read without it, with one line: ") + bad, r.clean());
  }
}

// Table settings ImGui reads but cannot lay out or write back: every column hidden (its layout
// asserts) and display orders on some columns only (dropped at load, written back as -1, which
// the next load left out). The checks mend both before ImGui sees them, so the table draws and
// the saved file comes back whole. In a child: ImGui's assertion aborts.
void host_ini_table_mends() {
  const struct {
    const char* what;
    const char* section;
    const char* mended;  // the check's text of the table
    const char* first;
    i32 shown[3], order[3];
  } cases[] = {
      {"every column hidden", "[Table][0x00000001,3]\nColumn 0 Visible=0\nColumn 1  Visible=0\nColumn 2 Visible=0\n",
       "[Table][0x00000001,3]\nColumn 0 Visible=1\nColumn 1 Visible=0\nColumn 2 Visible=0\n",
       "line 1: every column hidden, the first shown", {1, 0, 0}, {0, 1, 2}},
      {"an order on one column only", "[Table][0x1,3]\nColumn0 Weight=1\nColumn1 Weight=2\nColumn2 Visible=0 Order=1\n",
       "[Table][0x1,3]\nColumn 0 Weight=1 Order=0\nColumn 1 Weight=2 Order=2\nColumn 2 Visible=0 Order=1\n",
       "line 1: column orders made whole", {1, 1, 0}, {0, 2, 1}},
      {"an order given twice, one column unlisted", "[Table][0x1,3]\nColumn 1 Order=0\nColumn 2 Order=0\n",
       "[Table][0x1,3]\nColumn 0 Order=2\nColumn 1 Order=0\nColumn 2 Order=1\n", "line 1: column orders made whole",
       {1, 1, 1}, {2, 0, 1}},
      {"a whole order kept as it is", "[Table][0x1,3]\nColumn 0 Order=2\nColumn 1 Order=0\nColumn 2 Order=1\n",
       "[Table][0x1,3]\nColumn 0 Order=2\nColumn 1 Order=0\nColumn 2 Order=1\n", "", {1, 1, 1}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    imgui::IniCheck check;
    const std::string text = std::string("[Window][A]\nPos=7,7\n") + c.section;
    const std::string out = imgui::checked_ini(text.data(), text.size(), &check);
    const std::string first = *c.first ? std::string("line 3") + std::string(c.first).substr(6) : "";
    EXPECT(std::string(c.what) + ": mended in the check: " + out,
           out == std::string("[Window][A]\nPos=7,7\n") + c.mended && check.dropped == 0 &&
               check.mended == (*c.first ? 1 : 0) && check.first == first);
    test::TempDir dir;
    const std::string path = dir.at(host::kIniName);
    test::put_file(path, text);
    const test::ChildResult r = test::run_child(
        [&] {
          i32 code = 0;
          {
            HostScope scope;
            host::set_ini_path(path.c_str());
            fixture::Frame f(800, ImVec2(400, 500), host::instance());
            f.frame([] {
              const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable;
              if (ImGui::BeginTableEx("t", 1, 3, flags)) {
                for (int i = 0; i < 3; ++i) ImGui::TableSetupColumn("c", i ? ImGuiTableColumnFlags_WidthStretch : 0);
                ImGui::TableHeadersRow();
                ImGui::EndTable();
              }
            });
            const ImGuiTable* table = ImGui::TableFindByID(1);
            for (int i = 0; table && i < 3; ++i)
              if (table->Columns[i].IsEnabled != (c.shown[i] != 0) || table->Columns[i].DisplayOrder != c.order[i]) code = 4;
            if (!table) code = 5;
            if (!host::save_ini()) code = 6;
          }
          // The saved file passes the checks whole and reads back to the same orders.
          const std::string saved = test::get_file(path);
          imgui::IniCheck again;
          imgui::checked_ini(saved.data(), saved.size(), &again);
          if (again.dropped || again.mended) code = 7;
          HostScope scope;
          host::set_ini_path(path.c_str());
          imgui::make_current(host::instance());
          // ImGui writes no orders for a table in index order.
          const bool identity = c.order[0] == 0 && c.order[1] == 1 && c.order[2] == 2;
          ImGuiTableSettings* kept = ImGui::TableSettingsFindByID(1);
          for (int i = 0; kept && i < 3; ++i)
            if (kept->GetColumnSettings()[i].DisplayOrder != (identity ? -1 : c.order[i])) code = 8;
          _exit(kept ? code : 9);
        },
        test::kChildNone);
    EXPECT(std::string(c.what) + ": drawn, saved and read back (child ended " + std::to_string(r.exit_code) + ")", r.clean());
  }
}

// ImGui calls a handler's read-open, read-line and write functions without looking: a handler
// lacking one is refused with one line, and the next save and load still work.
void host_settings_handler_refused() {
  test::TempDir dir;
  const std::string path = dir.at(host::kIniName);
  test::put_file(path, "[NoWrite][e]\nk=1\n");
  const test::ChildResult r = test::run_child(
      [&] {
        HostScope scope;
        host::set_ini_path(path.c_str());
        ImGuiSettingsHandler h;
        h.TypeName = "NoWrite";
        h.TypeHash = ImHashStr("NoWrite");
        h.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char*) -> void* { return nullptr; };
        h.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void*, const char*) {};
        const i32 lines = test::count_problem_lines("settings handler `NoWrite` refused", [&] { host::add_settings_handler(&h); });
        bool listed = false;
        for (const ImGuiSettingsHandler& x : host::instance()->context->SettingsHandlers) listed = listed || x.TypeHash == h.TypeHash;
        const bool saved = host::save_ini() && host::load_ini();
        _exit(lines == 1 && !listed && saved ? 0 : 3);
      },
      test::kChildNone);
  EXPECT("a handler without a write function is refused with one line; save and load still work", r.clean());
}

// A large file: 20,000 entries of a handler registered after the load and 10,000 tables. The
// file is read once, however many handlers come later, and a save allocates a few times, not
// once a table (ImGui's table writer grew its text a little before each table).
void host_ini_large() {
  test::TempDir dir;
  const std::string path = dir.at(host::kIniName);
  std::string text = "[Window][A]\nPos=7,7\n\n[LargeTest][e]\n";
  for (int i = 0; i < 20000; ++i) text += "pin=p." + std::to_string(i % 19000) + "\n";
  char line[64];
  for (int i = 1; i <= 10000; ++i) {
    snprintf(line, sizeof line, "[Table][0x%08X,3]\nColumn 0  Width=%d\n", i, 10 + i % 50);
    text += line;
  }
  test::put_file(path, text);
  const test::ChildResult r = test::run_child(
      [&] {
        HostScope scope;
        const u64 reads = host::ini_file_reads();
        host::set_ini_path(path.c_str());
        static u64 lines_seen;
        lines_seen = 0;
        ImGuiSettingsHandler h;
        h.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char*) -> void* { return &lines_seen; };
        h.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void*, const char*) { lines_seen += 1; };
        h.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer*) {};
        for (const char* name : {"LargeTest", "LargeOther", "LargeThird"}) {
          h.TypeName = name;
          h.TypeHash = ImHashStr(name);
          host::add_settings_handler(&h);
        }
        const bool read_once = host::ini_file_reads() == reads + 1 && lines_seen == 20000;
        imgui::make_current(host::instance());
        static u64 allocations;
        ImGuiMemAllocFunc alloc = nullptr;
        ImGuiMemFreeFunc free_fn = nullptr;
        void* user = nullptr;
        ImGui::GetAllocatorFunctions(&alloc, &free_fn, &user);
        ImGui::SetAllocatorFunctions([](size_t n, void*) { allocations += 1; return malloc(n); },
                                     [](void* p, void*) { free(p); });
        allocations = 0;
        const bool saved = host::save_ini();
        const u64 during = allocations;
        ImGui::SetAllocatorFunctions(alloc, free_fn, user);
        const std::string written = test::get_file(path);
        const bool whole = written.find("[Table][0x00002710,3]") != std::string::npos;
        _exit(read_once && saved && whole && during < 64 ? 0 : 3);
      },
      test::kChildNone);
  EXPECT("the file is read once for three handlers, and 10,000 tables save in a few allocations", r.clean());
}

// --- Log panel -------------------------------------------------------------------------------

// The Log panel started afresh for the case, as found when it ends.
struct LogScope {
  bool was = logp::started();
  LogScope() {
    logp::shutdown();
    logp::init();
  }
  ~LogScope() {
    logp::set_filter("");
    for (i32 l = 0; l < 6; ++l) logp::set_level_shown(l, true);
    logp::shutdown();
    if (was) logp::init();
  }
};

std::vector<std::string> visible_texts() {
  std::vector<std::string> out;
  const std::deque<logp::LogLine>& lines = logp::lines();
  for (u64 id : logp::visible()) out.push_back(lines[id - lines.front().id].text);
  return out;
}

// The runner logs every check: cases take what they read first and check it at the end, so no
// check's line lands among the lines they count.
void log_filters() {
  spdlog::info("debugvis test ring back-fill\r\n");
  LogScope scope;
  logp::pull();
  bool found = false;
  for (const logp::LogLine& l : logp::lines()) found = found || (l.text == "debugvis test ring back-fill" && l.level == 2);
  logp::clear();
  const u64 first_id = logp::lines().empty() ? 0 : logp::lines().front().id;
  spdlog::info("debugvis test: Load mesh\n");
  spdlog::info("debugvis test: load texture\n");
  spdlog::info("debugvis test: save\n");
  spdlog::info("\n\n");
  logp::pull();
  const bool four = logp::lines().size() == 4 && logp::lines()[3].text.empty() && logp::lines()[0].id > first_id;
  logp::set_filter("-texture,load");
  const std::vector<std::string> exclude_first = visible_texts();
  logp::set_filter("load,-texture");
  const std::vector<std::string> include_first = visible_texts();
  logp::set_filter("");
  logp::clear();
  spdlog::warn("debugvis test early warning\n");
  for (i32 l = 0; l < 4; ++l) logp::set_level_shown(l, false);
  spdlog::error("debugvis test error\n");
  spdlog::warn("debugvis test late warning\n");
  logp::pull();
  const std::vector<std::string> errors_only = visible_texts();
  logp::set_level_shown(3, true);
  const std::vector<std::string> with_warnings = visible_texts();
  EXPECT("the panel fills itself from the ring, line endings trimmed", found);
  EXPECT("lines after a clear continue the ids; a message of line feeds is an empty line", four);
  EXPECT("an excluding first term keeps load without texture",
         exclude_first == (std::vector<std::string>{"debugvis test: Load mesh"}));
  EXPECT("an including first term decides for lines with both",
         include_first == (std::vector<std::string>{"debugvis test: Load mesh", "debugvis test: load texture"}));
  EXPECT("with only error and critical ticked a later warning does not show",
         errors_only == (std::vector<std::string>{"debugvis test error"}));
  EXPECT("ticking warning shows the earlier warnings in their places",
         with_warnings == (std::vector<std::string>{"debugvis test early warning", "debugvis test error",
                                                    "debugvis test late warning"}));
}

void log_limits() {
  LogScope scope;
  logp::pull();
  logp::clear();
  // 70,000 messages while the panel is not drawn, into its sink as the logger hands them over.
  for (int i = 0; i < 70000; ++i) {
    const std::string text = "m " + std::to_string(i);
    logp::sink()->log(spdlog::details::log_msg("vorn", spdlog::level::info, text));
  }
  const u64 queued = logp::sink()->queued();
  logp::pull();
  const bool read = logp::visible().size() == logp::kMaxLines && logp::lines().size() == logp::kMaxLines &&
                    logp::lines().front().text == "m 4464";
  for (int i = 0; i < 10; ++i) logp::sink()->log(spdlog::details::log_msg("vorn", spdlog::level::info, "more"));
  logp::pull();
  const bool trimmed = logp::lines().size() == logp::kMaxLines && logp::visible().size() == logp::kMaxLines &&
                       logp::visible().front() == logp::lines().front().id && logp::lines().front().text == "m 4474";
  EXPECT("the sink keeps the newest 65,536", queued == logp::kMaxLines);
  EXPECT("the panel reads 65,536 of 65,536, the oldest kept message 4,464", read);
  EXPECT("past 65,536 lines the oldest leave, with their visible ids", trimmed);
}

void log_selection() {
  LogScope scope;
  fixture::Frame f(512, ImVec2(500, 400));
  auto body = [] { logp::draw(); };
  f.frame(body);
  logp::clear();
  spdlog::info("debugvis row one\n");
  spdlog::info("debugvis row two\n");
  spdlog::info("debugvis row three\n");
  f.frame(body);
  ImGuiWindow* list = child_window("##log.lines");
  EXPECT("the list region exists with three rows", list && logp::visible().size() == 3);
  if (!list) return;
  const f32 row = ImGui::GetTextLineHeightWithSpacing(), half = ImGui::GetTextLineHeight() * 0.5f;
  f.click(list->Pos.x + 20, list->Pos.y + half, body);
  f.click(list->Pos.x + 20, list->Pos.y + 2 * row + half, body, fixture::kModShift);
  EXPECT("shift-click selects the range", logp::selection().size == 3);
  logp::set_filter("-two");
  logp::copy();
  EXPECT("copy takes the selected lines the filter shows", f.clipboard == "debugvis row one\ndebugvis row three\n");
  f.clipboard.clear();
  f.post(fixture::key_event(input::key_down, 'c', 6, fixture::kModCtrl));
  f.frame(body);
  f.post(fixture::key_event(input::key_up, 'c', 6, 0));
  f.frame(body);
  EXPECT("ctrl+c in the list copies the same", f.clipboard == "debugvis row one\ndebugvis row three\n");
  logp::clear();
  EXPECT("clear empties the selection", logp::selection().size == 0 && logp::visible().empty());
}

void log_threads() {
  // The threads' lines reach every sink but standard output, which is kept quiet meanwhile.
  std::vector<std::pair<std::shared_ptr<spdlog::sinks::sink>, spdlog::level::level_enum>> quiet;
  for (const std::shared_ptr<spdlog::sinks::sink>& sink : spdlog::default_logger()->sinks())
    if (std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sink)) {
      quiet.emplace_back(sink, sink->level());
      sink->set_level(spdlog::level::off);
    }
  u64 seen = 0;
  bool stopped = false;
  {
    LogScope scope;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&stop, t] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) spdlog::info("debugvis test thread {} line {}\n", t, i);
      });
    for (int i = 0; i < 100; ++i) {
      logp::init();
      logp::pull();
      seen += logp::lines().size();
      logp::shutdown();
    }
    stopped = !logp::started();
    stop = true;
    for (std::thread& t : threads) t.join();
  }
  for (auto& [sink, level] : quiet) sink->set_level(level);
  EXPECT("the panel starts and stops a hundred times while four threads log", stopped && seen > 0);
}

// --- Tests panel -----------------------------------------------------------------------------

// Suites of the sandboxed runner (not literal arguments: CTest reads those as suites).
const char* const kFake = "debugvis.fake";
const char* const kOther = "debugvis.other";
void pass_case() { VORN_CHECK(kFake, "fine", true); }
void fail_case() { VORN_CHECK(kFake, "broken", false); }

// The vertices of the fixture window's draw list in a colour.
i32 vertices_of(ImU32 color) {
  ImGuiWindow* w = ImGui::FindWindowByName(fixture::Frame::kWindow);
  i32 n = 0;
  if (w)
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == color;
  return n;
}

void tests_panel() {
  const bool was = testp::started();
  testp::shutdown();
  testp::init();
  i32 lines_in_frame = -1, lines_after = 0, failed = 0;
  std::string first_line, filtered;
  i32 red_before = -1, red_after = -1, disabled_before = 0;
  bool second_dropped = false;
  i32 runs_of_first = 0, runs_of_second = 0;
  {
    test::Sandbox sandbox;
    test::register_test(kFake, "passes", pass_case);
    test::register_test(kFake, "fails", fail_case);
    test::register_test(kOther, "passes", pass_case);
    fixture::Frame f(800, ImVec2(780, 500));
    auto body = [] { testp::draw(); };
    f.frame(body);
    const ImU32 red = ImGui::GetColorU32(ImVec4(0.92f, 0.38f, 0.4f, 1));
    red_before = vertices_of(red);
    disabled_before = vertices_of(ImGui::GetColorU32(ImGuiCol_TextDisabled));
    // "Run All" is the window's first item.
    const ImVec2 start = ImGui::FindWindowByName(fixture::Frame::kWindow)->DC.CursorStartPos;
    const ImVec2 run_all(start.x + 10, start.y + ImGui::GetFrameHeight() * 0.5f);
    f.click(run_all.x, run_all.y, [&] {
      testp::draw();
      if (testp::pending() && lines_in_frame < 0) lines_in_frame = test::line_count();
    });
    testp::perform_pending(0);
    lines_after = test::line_count();
    first_line = test::line(0);
    failed = test::last_failed();
    f.frame(body);
    red_after = vertices_of(red);
    testp::set_shown(false, true, true);
    std::vector<i32> shown;
    testp::filter_lines(shown);
    for (i32 i : shown) filtered += std::string(test::line(i)) + "\n";
    testp::set_shown(true, true, true);
    testp::store_run([&] { ++runs_of_first; });
    second_dropped = !testp::store_run([&] { ++runs_of_second; });
    testp::perform_pending(0);
    testp::perform_pending(0);
  }
  testp::shutdown();
  if (was) testp::init();
  EXPECT("Run All is stored in the frame and performed after it",
         lines_in_frame == 0 && lines_after > 0 && first_line == "--- running: all tests" && failed == 1);
  EXPECT("unticking passed hides the all-pass headers and keeps the failing test's",
         filtered.find("  ---- debugvis.fake / fails\n") != std::string::npos &&
             filtered.find("  ---- debugvis.fake / passes") == std::string::npos &&
             filtered.find("  ---- debugvis.other / passes") == std::string::npos &&
             filtered.find(" FAIL ") != std::string::npos && filtered.find(" PASS ") == std::string::npos);
  EXPECT("the failed toggle is disabled-coloured before a failing run and red after it",
         red_before == 0 && disabled_before > 0 && red_after > 0);
  EXPECT("two stored runs in one frame perform only the first", second_dropped && runs_of_first == 1 && runs_of_second == 0);
}

}  // namespace

void register_debugvis_tests() {
  vorn::test::register_test("debugvis.console", "hotkeys", hotkeys);
  vorn::test::register_test("debugvis.console", "highlighter", highlighter);
  vorn::test::register_test("debugvis.console", "overlay layout", overlay);
  vorn::test::register_test("debugvis.console", "overlay texts", overlay_texts);
  vorn::test::register_test("debugvis.console", "overlay drawn", overlay_drawn);
  vorn::test::register_test("debugvis.console", "host menu and panels", host_menu_and_panels);
  vorn::test::register_test("debugvis.console", "host input and fonts", host_input_and_fonts);
  vorn::test::register_test("debugvis.console", "host ini file", host_ini);
  vorn::test::register_test("debugvis.console", "host ini tables", host_ini_tables);
  vorn::test::register_test("debugvis.console", "host ini sections", host_ini_sections);
  vorn::test::register_test("debugvis.console", "host ini table mends", host_ini_table_mends);
  vorn::test::register_test("debugvis.console", "host refuses incomplete settings handlers", host_settings_handler_refused);
  vorn::test::register_test("debugvis.console", "host ini at scale", host_ini_large);
  vorn::test::register_test("debugvis.console", "log filters", log_filters);
  vorn::test::register_test("debugvis.console", "log limits", log_limits);
  vorn::test::register_test("debugvis.console", "log selection", log_selection);
  vorn::test::register_test("debugvis.console", "log threads", log_threads);
  vorn::test::register_test("debugvis.console", "tests panel", tests_panel);
  vorn::test::register_test("debugvis.console", "overlay settings' special values", overlay_settings);
}

VORN_TEST_REGISTRAR(register_debugvis_tests);

}}  // namespace VORN_UNIT
