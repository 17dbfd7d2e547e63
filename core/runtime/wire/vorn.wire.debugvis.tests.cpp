// "debugvis.runtime", the wires part: the "Wires" panel headless on the panel frame fixture:
// rates, rows and their sort with pins, late and unheard sends in the log and the problems,
// "clear", handle texts and names, and the "[VornWires][pins]" ini entry.

#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.debugvis.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.runtime");

namespace {

using namespace vorn;
namespace wd = vorn::wire::debugvis;
using Frame = vorn::imgui::test::Frame;
using vorn::imgui::test::drawn_in;

// The panel's and the bus's switches, put back when the case ends.
struct WireScope {
  bool tracking = wire::tracking(), recording = wire::recording();
  std::vector<std::string> pins = wd::state().pins;
  bool unnamed = wd::state().unnamed;
  i32 selected = wd::state().selected;
  WireScope() {
    wire::set_tracking(true);
    wire::set_recording(true);
    wd::state().activity.clear();
    wd::state().last_rate_time = -1;
    wd::state().filter.Clear();
  }
  ~WireScope() {
    wire::set_tracking(tracking);
    wire::set_recording(recording);
    wd::state().pins = pins;
    wd::state().unnamed = unnamed;
    wd::state().selected = selected;
    wd::state().selected_only = wd::state().late_only = false;
    wd::state().filter.Clear();
  }
};

i32 index_of(const UUID& w) {
  for (u64 i = 0; i < wire::id_count(); ++i)
    if (wire::id_at(i).uuid == w) return (i32)i;
  return -1;
}

bool has_row(const std::vector<wd::WireRow>& rows, i32 index) {
  for (const wd::WireRow& r : rows)
    if (r.index == index) return true;
  return false;
}

void rates_and_rows() {
  if (!wire::running()) {
    VORN_SKIP(kSuite, "wires: rates and rows", "the wire bus is not running");
    return;
  }
  WireScope scope;
  const UUID w = wire::make_id("debugvis.test.rate");
  wire::WireConnection c = wire::connect(w, [](u64, u32, u32) {});
  const u64 base = wire::find_id(w)->sends;
  const i32 index = index_of(w);
  auto send = [&](i32 n) {
    for (i32 i = 0; i < n; ++i) wire::send(w, 0, 0, 0, 0);
    wire::dispatch();
  };
  wd::sample_activity(100.0);  // the first sample sets the baseline
  const wd::WireActivity& a = wd::state().activity[index];
  EXPECT("wires: the first sample counts every send so far as one second's", a.last_sends == base && a.rate == (f64)base);
  send(3);
  wd::sample_activity(100.5);
  EXPECT("wires: within the second the rate waits and the sends are pending", a.rate == (f64)base && a.pending == 3);
  send(4);
  wd::sample_activity(101.25);
  EXPECT("wires: after a second the rate is the sends since the update over the time since it",
         a.rate == 7 / 1.25 && a.pending == 0);
  const i32 last = (a.position + wd::kHistory - 1) % wd::kHistory;
  const i32 before = (a.position + wd::kHistory - 2) % wd::kHistory;
  EXPECT("wires: the history holds sends per drawn frame", a.history[last] == 4 && a.history[before] == 3);
  wire::reset_stats();
  wd::sample_activity(101.5);
  EXPECT("wires: a count that went down counts 0", a.history[(a.position + wd::kHistory - 1) % wd::kHistory] == 0);

  // A raw wire: sent on with a UUID that was never made.
  const UUID raw = UUID{core::hash_64("debugvis.test", 13), core::hash_64("raw", 3)};
  wire::send(raw, 0, 0, 0, 0);
  wire::dispatch();
  const i32 raw_index = index_of(raw);
  std::vector<wd::WireRow> rows;
  wd::state().unnamed = false;
  wd::build_rows(rows);
  EXPECT("wires: unnamed off leaves raw wires out", raw_index >= 0 && !has_row(rows, raw_index) && has_row(rows, index));
  wd::state().unnamed = true;
  wd::build_rows(rows);
  bool raw_named = false;
  for (const wd::WireRow& r : rows)
    if (r.index == raw_index) raw_named = r.name == core::uuid_cstr(raw);
  EXPECT("wires: unnamed on lists them under their uuid text", raw_named);
  strcpy(wd::state().filter.InputBuf, "-rate, debugvis.test.r");
  wd::state().filter.Build();
  wd::build_rows(rows);
  EXPECT("wires: the filter's terms include and exclude", !has_row(rows, index));
  wd::state().filter.Clear();

  // A pin wins over every column in both directions.
  const UUID p = wire::make_id("debugvis.test.pinned");
  wire::make_id("debugvis.test.after");
  wd::state().pins = {"debugvis.test.pinned"};
  const i32 pinned = index_of(p);
  wd::build_rows(rows);
  bool first_always = true, grouped = true;
  for (i32 column = wd::kColWire; column < wd::kColumnCount; ++column)
    for (bool descending : {false, true}) {
      wd::sort_rows(rows, column, descending);
      first_always = first_always && !rows.empty() && rows[0].index == pinned;
      for (u64 i = 1; i < rows.size(); ++i) grouped = grouped && !(rows[i].pinned && !rows[i - 1].pinned);
    }
  EXPECT("wires: a pinned wire comes first in every sort order", first_always && grouped);
  wd::sort_rows(rows, wd::kColWire, false);
  bool by_name = true;
  for (u64 i = 2; i < rows.size(); ++i) by_name = by_name && rows[i - 1].name <= rows[i].name;
  EXPECT("wires: the rest sort by name, bytewise", by_name);
  wire::disconnect(c);
}

void late_unheard_and_clear() {
  if (!wire::running()) {
    VORN_SKIP(kSuite, "wires: late and unheard sends", "the wire bus is not running");
    return;
  }
  WireScope scope;
  const UUID w = wire::make_id("debugvis.test.late");
  const UUID deaf = wire::make_id("debugvis.test.unheard");
  wire::WireConnection c = wire::connect(w, [](u64, u32, u32) {});
  wire::dispatch();
  // Sent after the frame's pass, delivered by the next frame's.
  wire::send(w, core::tag(5, core::Tag::render_set), 3, 4, 0);
  runtime::frame_counters_begin();
  wire::dispatch();
  wire::send(deaf, 0, 0, 0, 0);
  wire::dispatch();
  const i32 late = index_of(w), unheard = index_of(deaf);

  wd::state().late_only = true;
  std::vector<u64> shown;
  wd::collect_log(shown);
  bool only_late = !shown.empty();
  bool has_it = false;
  for (u64 n : shown) {
    const wire::WireRecord* r = wire::record_at(n);
    only_late = only_late && r && r->send_frame < r->dispatch_frame;
    has_it = has_it || (r && r->wire == late && r->dispatch_frame == r->send_frame + 1);
  }
  EXPECT("wires: the late send passes \"late only\", and only late sends do", only_late && has_it);
  wd::state().selected = late;
  wd::state().selected_only = true;
  Frame f(900, ImVec2(900, 600));
  f.frame([] { wd::draw_log(); });
  f.frame([] { wd::draw_log(); });
  EXPECT("wires: its \"waited\" cell is orange (\"1 frame\")", drawn_in("fixture", ImVec4(0.95f, 0.65f, 0.25f, 1)));
  wd::state().selected_only = wd::state().late_only = false;

  wd::Problems problems;
  wd::collect_problems(problems);
  auto listed = [](const std::vector<i32>& list, i32 index) {
    for (i32 i : list)
      if (i == index) return true;
    return false;
  };
  EXPECT("wires: it counts under \"delivered late\"", listed(problems.late, late) && problems.late_counts[late] >= 1);
  EXPECT("wires: an unheard send lists its wire under \"unheard sends\"",
         listed(problems.unheard, unheard) && wire::find_id(deaf)->unheard == 1 && !listed(problems.unheard, late));

  wd::state().pins = {"debugvis.test.late"};
  wd::state().selected = late;
  wd::sample_activity(runtime::now());
  wd::clear();
  std::vector<wd::WireRow> rows;
  wd::build_rows(rows);
  wd::sort_rows(rows, wd::kColSends, true);
  bool zero = true;
  for (u64 i = 0; i < wire::id_count(); ++i) {
    const wire::WireId& id = wire::id_at(i);
    zero = zero && id.sends == 0 && id.unheard == 0 && id.time_total == 0;
  }
  EXPECT("wires: clear zeroes the counts, empties the log and the rates",
         zero && wire::records_written() == 0 && wd::state().activity.empty() && wd::state().last_rate_time < 0);
  EXPECT("wires: clear keeps the pins and the selection",
         wd::state().selected == late && wd::is_pinned("debugvis.test.late") && !rows.empty() && rows[0].index == late);
  f.frame([] { wd::draw_detail(); });
  f.frame([] { wd::draw_problems(); });
  wire::disconnect(c);
}

void texts() {
  const struct {
    u64 handle;
    const char* text;
  } handles[] = {
      {0, "0"},
      {(2ull << 32) | 5, "render_set 5"},
      {(33ull << 32) | 7, "net_session 7"},
      {(34ull << 32) | 5, "146028888069"},
      {1ull << 40 | (2ull << 32), "1108101562368"},
      {12345, "12345"},
  };
  for (const auto& h : handles) EXPECT(h.text, wd::handle_text(h.handle) == h.text);
  if (!wire::running()) {
    VORN_SKIP(kSuite, "wires: names of made and raw wires", "the wire bus is not running");
    return;
  }
  WireScope scope;
  const UUID made = wire::make_id("debugvis.test.name"), indexed = wire::make_id("debugvis.test.name", 7);
  const UUID raw = UUID{11, 22};
  wire::send(raw, 0, 0, 0, 0);
  wire::dispatch();
  const wire::WireId* r = wire::find_id(raw);
  EXPECT("wires: a made wire is named by its key",
         wd::wire_name(*wire::find_id(made)) == "debugvis.test.name" &&
             wd::wire_name(*wire::find_id(indexed)) == "debugvis.test.name:7");
  EXPECT("wires: a raw wire by its uuid text", r && wd::wire_name(*r) == core::uuid_cstr(raw));
}

void pins_ini() {
  WireScope scope;
  std::string text;
  {
    Frame f;
    const ImGuiSettingsHandler handler = wd::settings_handler();
    GImGui->SettingsHandlers.push_back(handler);
    wd::state().pins.clear();
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      wd::toggle_pin("line\nbreak");
      wd::toggle_pin("bad]name");
      EXPECT("wires: a name with a line break or ']', which the ini cannot hold, is not pinned, with a line each (got " +
                 log.text() + ")",
             wd::state().pins.empty() && log.text().find("not pinned") != log.text().rfind("not pinned"));
    }
    // Such names pinned some other way are still left out of the text.
    wd::state().pins = {"a.wire", "bad]name", "line\nbreak", "b.wire:2"};
    wd::state().unnamed = false;
    vorn::test::LogCapture log(spdlog::level::warn);
    text = ImGui::SaveIniSettingsToMemory();
    EXPECT("wires: the pins entry holds the flag and the writable pins in order",
           text.find("[VornWires][pins]\nunnamed=0\npin=a.wire\npin=b.wire:2\n\n") != std::string::npos);
    EXPECT("wires: names with a line break or ']' are not written, with one log line",
           text.find("bad") == std::string::npos && text.find("break") == std::string::npos &&
               log.has("2 pinned wire name(s)"));
  }
  wd::state().pins.clear();
  wd::state().unnamed = true;
  const std::string extra = "[VornWires][pins]\npin=a.wire\npin=c.wire\npin=\npin=" + std::string(wd::kPinMax + 1, 'x') +
                            "\nunnamed=0\n\n[VornWires][other]\npin=d.wire\n";
  {
    Frame f;
    const ImGuiSettingsHandler handler = wd::settings_handler();
    GImGui->SettingsHandlers.push_back(handler);
    const std::string all = text + extra;
    ImGui::LoadIniSettingsFromMemory(all.c_str(), all.size());
    const std::vector<std::string> want = {"a.wire", "b.wire:2", "c.wire"};
    EXPECT("wires: a new instance reads the pins back, a repeated pin once, empty, long and other entries not",
           wd::state().pins == want);
    EXPECT("wires: and the unnamed flag", !wd::state().unnamed);
  }
}

void register_cases() {
  vorn::test::register_test("debugvis.runtime", "wires: rates and rows", rates_and_rows);
  vorn::test::register_test("debugvis.runtime", "wires: late, unheard and clear", late_unheard_and_clear);
  vorn::test::register_test("debugvis.runtime", "wires: texts", texts);
  vorn::test::register_test("debugvis.runtime", "wires: pins in the ini", pins_ini);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
