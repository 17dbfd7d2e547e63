// "debugvis.runtime", the input part: the "Input" panel's sampler over events fed through the
// input module (merged key repeats and mouse moves, the ring's overwrite and "clear", named
// events), channel texts, a channel toggle in the graph strip, and the panel drawn headless on
// the panel frame fixture.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/input/vorn.input.debugvis.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/input/vorn.input.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.runtime");

namespace {

using namespace vorn;
namespace ivis = vorn::input::debugvis;
using Frame = vorn::imgui::test::Frame;
using vorn::imgui::test::drawn_in;

constexpr i32 kKeyA = 'a';
constexpr u16 kScanA = 4;

// The panel's log emptied for the case and emptied again after it.
struct LogScope {
  bool initialised = ivis::state().initialised;
  LogScope() { reset(); }
  ~LogScope() {
    reset();
    ivis::state().initialised = initialised;
  }
  static void reset() {
    ivis::clear_log();
    ivis::state().logged = 0;
    ivis::state().seen.clear();
  }
};

std::string text_of(const ivis::InputLogEntry& e) { return std::string(e.text, (u64)e.length); }

// One frame: the sampler over what was fed, then the frame's reset.
void end_frame(u64 frame) {
  ivis::sample_events(input::events(), frame, 0.0);
  input::reset_frame();
}

void sampler() {
  input::testing::Fresh fresh;
  LogScope scope;
  input::clear_held();
  input::feed_key_down(kKeyA, kScanA, false, 0, 0, 1);
  end_frame(10);
  input::feed_key_down(kKeyA, kScanA, true, 0, 0, 1);
  end_frame(11);
  input::feed_key_down(kKeyA, kScanA, true, 0, 0, 1);
  end_frame(12);
  const std::string held = ivis::log_size() ? text_of(ivis::entry(0)) : "";
  EXPECT("input: a held key logs one line counting its repeats",
         ivis::log_size() == 1 && ivis::entry(0).count == 3 && ivis::entry(0).frame == 12 &&
             held.rfind("12    key / down / ", 0) == 0 && held.find("code = 97  scan = ") != std::string::npos &&
             held.find(" / repeat") != std::string::npos);
  const ivis::InputLogEntry& e = ivis::entry(0);
  EXPECT("input: the frame number is the first segment, in grey, then the parts in their colours",
         e.segment_count >= 4 && e.segments[0].start == 0 && e.segments[0].length == 2 && e.segments[0].color[0] == 0.40f &&
             e.segments[1].color[0] == 0.33f && e.segments[2].color[0] == 0.96f);
  input::feed_key_up(kKeyA, kScanA, 0, 0, 1);
  end_frame(13);
  EXPECT("input: the release adds a key up line",
         ivis::log_size() == 2 && text_of(ivis::entry(1)).rfind("13    key / up / ", 0) == 0 && ivis::entry(1).count == 1 &&
             ivis::state().kind_counts[ivis::kLogKey] == 2);

  for (i32 i = 0; i < 5; ++i) {
    input::feed_mouse_move(10 + i, 20 + i, 1, 1, 0, 1);
    input::feed_mouse_move(30 + i, 40 + i, 2, 3, 0, 1);
    end_frame(14 + (u64)i);
  }
  const std::string moved = text_of(ivis::entry(2));
  EXPECT("input: mouse moves over many frames merge into one line with the latest position",
         ivis::log_size() == 3 && ivis::entry(2).count == 10 && moved == "18    mouse / move / 34,44 / rel 2,3");
  input::feed_mouse_wheel(0, 1, 0, 1);
  input::feed_mouse_move(1, 2, 0, 0, 0, 1);
  end_frame(19);
  EXPECT("input: another event between moves starts a new line", ivis::log_size() == 5 && ivis::entry(4).count == 1);
  input::feed_key_down('b', 5, false, 0, 0, 1);
  input::feed_key_down('b', 5, true, 0, 0, 1);
  end_frame(20);
  {
    // The log's rows show the counts of merged lines (3, 10 and 2 here), and none of a single event.
    Frame f(900, ImVec2(900, 600));
    f.frame([] { ivis::draw_log(); });
    const std::string rows = vorn::imgui::test::rendered_text(f, [] { ivis::draw_log(); });
    size_t ones = 0;
    for (size_t at = rows.find("x1"); at != std::string::npos; at = rows.find("x1", at + 1)) ++ones;
    EXPECT("input: the log rows show the counts x3, x10 and x2 of merged lines, none for one event",
           rows.find("x3") != std::string::npos && rows.find("x10") != std::string::npos && rows.find("x2") != std::string::npos &&
               ones == 1);
  }

  // The ring: 4,096 lines, the oldest overwritten in order.
  LogScope::reset();
  input::feed_key_down(kKeyA, kScanA, false, 0, 0, 1);
  end_frame(20);
  for (u32 i = 0; i < ivis::kLogCapacity - 1; ++i) input::feed_mouse_wheel(0, 1, 0, 1);
  end_frame(21);
  EXPECT("input: a full ring still holds the first line", ivis::log_size() == ivis::kLogCapacity &&
                                                              ivis::entry(0).kind == ivis::kLogKey &&
                                                              ivis::state().kind_counts[ivis::kLogKey] == 1);
  input::feed_mouse_wheel(0, 2, 0, 1);
  end_frame(22);
  EXPECT("input: the 4,097th line overwrites the oldest and its kind's count drops",
         ivis::log_size() == ivis::kLogCapacity && ivis::state().kind_counts[ivis::kLogKey] == 0 &&
             ivis::state().kind_counts[ivis::kLogMouseWheel] == (i32)ivis::kLogCapacity &&
             text_of(ivis::entry(ivis::kLogCapacity - 1)) == "22    mouse / wheel / 0.0,2.0" && ivis::state().logged == 4097);
  EXPECT("input: ... and the oldest line left is the second logged, the one before the newest the last but one",
         text_of(ivis::entry(0)) == "21    mouse / wheel / 0.0,1.0" &&
             text_of(ivis::entry(ivis::kLogCapacity - 2)) == "21    mouse / wheel / 0.0,1.0");
  ivis::clear_log();
  input::feed_mouse_wheel(0, 1, 0, 1);
  end_frame(23);
  EXPECT("input: clear empties the ring and the kind counts while the logged count keeps growing",
         ivis::log_size() == 1 && ivis::state().kind_counts[ivis::kLogMouseWheel] == 1 && ivis::state().logged == 4098);
}

void line_limits() {
  // A text of 31 two-byte characters can not push the line past its bytes or split a character.
  input::InputEvent e;
  e.type = input::text;
  std::string wide;
  for (i32 i = 0; i < 15; ++i) wide += "\xc3\xa9";
  memcpy(e.text, wide.c_str(), wide.size());
  ivis::InputLogEntry out;
  ivis::format_event(e, 7, out);
  EXPECT("input: a text event's line, its text in the second part's colour",
         text_of(out) == "7    text / " + wide && out.segment_count == 3 && out.segments[2].color[0] == 0.96f);
  input::InputEvent pad;
  pad.type = input::pad_device;
  pad.gamepad = 3;
  const std::string long_name(400, 'n');
  pad.gamepad_name = long_name.c_str();
  ivis::format_event(pad, 123456789, out);
  EXPECT("input: a long part is cut to the line's 239 bytes and later parts fall away",
         out.length <= 239 && (u64)out.length == strlen(out.text) && out.segment_count <= ivis::kLineSegments &&
             text_of(out).find(" / pad 3") == std::string::npos);
  // Each kind of event names its type and action; a pad axis line has all five parts, each run
  // in its opaque colour after the frame number's grey.
  struct Format {
    input::InputEvent e;
    std::string want;
  };
  std::vector<Format> formats;
  for (u8 type : {input::touch_down, input::touch_up, input::touch_move}) {
    input::InputEvent t;
    t.type = type;
    t.touch_id = 5;
    formats.push_back({t, std::string("2    touch / ") + (type == input::touch_down ? "down" : type == input::touch_up ? "up" : "move") +
                              " / id 5 / 0.000,0.000"});
  }
  input::InputEvent button;
  button.type = input::pad_down;
  button.gamepad = 1;
  button.gamepad_button = 0;
  formats.push_back({button, std::string("2    pad / down / ") + input::gamepad_button_name(0) + " / pad 1"});
  input::InputEvent device;
  device.type = input::pad_device;
  device.gamepad = 2;
  device.gamepad_name = "stick";
  formats.push_back({device, "2    pad / device / stick / pad 2"});
  for (const Format& fm : formats) {
    ivis::format_event(fm.e, 2, out);
    EXPECT("input: \"" + fm.want + "\" (" + text_of(out) + ")", text_of(out) == fm.want);
  }
  input::InputEvent axis;
  axis.type = input::pad_axis;
  axis.gamepad = 1;
  axis.gamepad_axis = 0;
  axis.gamepad_value = 0.5f;
  ivis::format_event(axis, 2, out);
  const float colours[6][4] = {{0.40f, 0.40f, 0.44f, 1}, {0.33f, 0.80f, 0.99f, 1}, {0.96f, 0.00f, 0.49f, 1},
                               {1, 1, 1, 1},             {0.53f, 0.53f, 0.53f, 1}, {0.68f, 0.51f, 1.0f, 1}};
  bool coloured = out.segment_count == 6;
  for (i32 i = 0; coloured && i < 6; ++i) coloured = memcmp(out.segments[i].color, colours[i], sizeof colours[i]) == 0;
  EXPECT("input: a pad axis line's six runs take the frame's grey and the five parts' colours, all opaque", coloured);
  input::InputEvent odd;
  odd.type = 200;
  ivis::format_event(odd, 1, out);
  EXPECT("input: an unknown type reads none", text_of(out) == "1    none" && ivis::log_kind(200) == ivis::kLogPadDevice);

  const struct {
    u16 mask;
    const char* text;
  } masks[] = {{0x17, "1-3 5"}, {0xffff, "all"}, {0, "none"}, {0x8001, "1 16"}, {0x7fff, "1-15"}, {0xfffe, "2-16"},
                {0xc000, "15-16"}, {0x5555, "1 3 5 7 9 11 13 15"}};
  for (const auto& m : masks) EXPECT(m.text, ivis::channel_string(m.mask) == m.text);
  char small[4];
  EXPECT("input: channel text is cut to its buffer", ivis::channel_text(0x5555, small, sizeof small) == 3 &&
                                                          strcmp(small, "1 3") == 0);
}

// The strip's text in one frame with the pointer at (x, y), a popup's or tooltip's text
// included: the log goes to the clipboard, which their window's end hands over.
std::string strip_text_at(Frame& f, f32 x, f32 y) {
  f.move(x, y);
  f.clipboard.clear();
  f.frame([] {
    ImGui::LogToClipboard();
    ivis::draw_graph();
    ImGui::LogFinish();
  });
  return f.clipboard;
}

// Sweeps the pointer over the strip row by row until a frame's text holds `heading`: the text
// from the heading on, or "" when no place shows it.
std::string hover_strip(Frame& f, const std::string& heading) {
  for (f32 y = 2; y < 120; y += 4)
    for (f32 x = 2; x < f.size.x; x += 4) {
      const std::string text = strip_text_at(f, x, y);
      const size_t at = text.find(heading);
      if (at != std::string::npos) return text.substr(at);
    }
  return "";
}

const ID32 kFirst = core::id32("debugvis.test.first");
const ID32 kSecond = core::id32("debugvis.test.second");

void graph_toggle() {
  input::testing::Fresh fresh;
  strings::add("debugvis.test.first");
  strings::add("debugvis.test.second");
  input::define_node_front(input::InputNode{kSecond, 1, 0, 0xffff, 0, 0});
  input::define_node_front(input::InputNode{kFirst, 1, 0, 0xffff, 0, 0});
  std::vector<u16> flow;
  ivis::flow_masks(flow);
  const i32 first = input::node_position(kFirst), second = input::node_position(kSecond);
  const u64 at = second < 0 ? 0 : (u64)second;
  EXPECT("input: every channel flows into the second node at first",
         first >= 0 && second == first + 1 && flow.size() > at && flow[at] == 0xffff &&
             ivis::connector_colour(flow[at]).x == 0.40f);
  if (flow.size() <= at) return;
  ivis::toggle_channel(kFirst, 2, flow[at]);
  ivis::flow_masks(flow);
  EXPECT("input: a toggle at the second connector adds channel 3 to the first node's minus and turns it amber",
         input::channels_minus_at(kFirst) == 0x4 && flow[at] == (0xffff & ~0x4) &&
             ivis::connector_colour(flow[at]).x == 0.95f && ivis::connector_colour(flow[at]).y == 0.80f);
  Frame f(900, ImVec2(900, 400));
  f.frame([] { ivis::draw_graph(); });
  f.frame([] { ivis::draw_graph(); });
  EXPECT("input: the strip draws the amber connector", drawn_in("fixture", ImVec4(0.95f, 0.80f, 0.30f, 1)));
  // The strip's row is centred in what its scroll bar leaves: so is the events label.
  {
    ImGuiWindow* strip = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (strstr(w->Name, "##input.graph")) strip = w;
    const ImU32 grey = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    f32 y0 = 1e9f, y1 = -1e9f;
    if (strip)
      for (const ImDrawVert& v : strip->DrawList->VtxBuffer)
        if (v.col == grey) y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    const f32 middle = strip ? strip->Pos.y + (strip->Size.y - ImGui::GetStyle().ScrollbarSize) / 2 : 0;
    EXPECT("input: the events label sits half way down the strip", y0 < y1 && std::fabs((y0 + y1) / 2 - middle) < 3);
  }
  // Pointed at, the connector into the second node names the first as where a click toggles,
  // and the first node's tooltip lists its masks and ends with its state row.
  const std::string into = hover_strip(f, "channels into `debugvis.test.second`");
  EXPECT("input: the connector into the second node toggles at the first (" + into + ")",
         into.find("click to toggle at `debugvis.test.first`") != std::string::npos);
  std::string toggles = "\n";
  for (i32 k = 1; k <= 16; ++k) toggles += "[ " + std::to_string(k) + " ]" + (k < 16 ? " " : "\nclick to toggle");
  EXPECT("input: ... over its sixteen channel toggles, 1 to 16", into.find(toggles) != std::string::npos);
  const std::string tip = hover_strip(f, "debugvis.test.first\n#" + std::to_string(first) + "    ");
  const std::string rows = "| channels | all |\n| plus | none |\n| minus | 3 |\n| state | all |\n";
  EXPECT("input: the first node's tooltip (" + tip + ")",
         tip.size() > rows.size() && tip.compare(tip.size() - rows.size(), rows.size(), rows) == 0);
  ivis::toggle_channel(kFirst, 2, flow[at]);
  ivis::flow_masks(flow);
  EXPECT("input: toggling it again clears the minus and adds the plus",
         input::channels_minus_at(kFirst) == 0 && (input::channels_plus_at(kFirst) & 0x4) && flow[at] == 0xffff);
  EXPECT("input: the channels tooltip's text", ivis::channel_string(input::channels_at(kFirst)) == "all");
  ivis::toggle_channel(kFirst, 15, 0xffff);
  EXPECT("input: channel 16, the last, toggles too", input::channels_minus_at(kFirst) == 0x8000);
  ivis::toggle_channel(kFirst, 15, 0x7fff);
  EXPECT("input: ... and back", input::channels_minus_at(kFirst) == 0 && (input::channels_plus_at(kFirst) & 0x8000));
  // With the input stopped the strip has no graph to draw and says so.
  input::shutdown();
  Frame stopped(900, ImVec2(900, 400));
  const std::string strip = vorn::imgui::test::rendered_text(stopped, [] { ivis::draw_graph(); });
  input::init();
  EXPECT("input: with the input stopped the strip reads no graph nodes", strip.find("events no graph nodes") != std::string::npos);
}

void named_events() {
  input::testing::Fresh fresh;
  LogScope scope;
  input::clear_held();
  const ID32 jump = core::id32("debugvis.test.jump");
  strings::add("debugvis.test.jump");
  const i32 codes[] = {kKeyA};
  input::define_event(jump, input::binding_key, codes, 1);
  input::feed_key_down(kKeyA, kScanA, false, 0, 0, 1);
  input::process_events(input::events());
  ImVec4 colour;
  EXPECT("input: a named event that begins shows began in green",
         strcmp(ivis::state_label(jump, &colour), "began") == 0 && colour.x == 0.45f && colour.y == 0.90f);
  ivis::RunLine line;
  ivis::bindings_text(jump, line);
  EXPECT("input: its binding names the held key in pink",
         std::string(line.text, (u64)line.length) == std::string("key ") + input::key_name(kKeyA) && line.run_count == 2 && line.runs[1].color[0] == 0.965f);
  end_frame(30);
  bool logged = false;
  for (u32 i = 0; i < ivis::log_size(); ++i)
    logged = logged || text_of(ivis::entry(i)) == "30    event / began / debugvis.test.jump";
  const ivis::NamedEventSeen* seen = ivis::seen(jump);
  EXPECT("input: and logs an event line", logged && seen && seen->times == 1 && seen->began == 0.0 &&
                                              ivis::state().kind_counts[ivis::kLogNamed] == 1);
  input::process_events(input::events());
  EXPECT("input: in the next frame it reads active while held",
         strcmp(ivis::state_label(jump, &colour), "active") == 0 && colour.x == 0.40f);
  Frame f(900, ImVec2(900, 600));
  f.frame([] { ivis::draw(); });
  f.frame([] { ivis::draw(); });
  EXPECT("input: the panel draws the active event in light blue", drawn_in("fixture", ImVec4(0.40f, 0.85f, 1.0f, 1)));
  // The panel's text: the header counts, the events table with the event, the log's switches
  // and each kind's checkbox with its count, in two rows of groups at this width.
  const std::string panel_text = vorn::imgui::test::rendered_text(f, [] { ivis::draw(); });
  for (const char* want : {"input graph 2 nodes    1 bindings    0 events this frame    2 logged [ ] game input\n",
                           "named events\n", "| event | state | last | bindings |\n| debugvis.test.jump | active | began ",
                           "\nlog\n{ } [x] follow [ clear ]\n",
                           "\nkeys [x] key 1 [x] text 0 mouse [x] button 0 [x] move 0 [x] wheel 0\n"
                           "touch [x] touch 0 gamepad [x] button 0 [x] axis 0 [x] device 0\nnamed [x] event 1"})
    EXPECT(std::string("input: the panel's text holds \"") + want + "\"", panel_text.find(want) != std::string::npos);
  // The event's row fills each of the table's four columns: name, state, last seen, bindings.
  std::vector<f32> widths;
  for (i32 i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
    const ImGuiTable* t = GImGui->Tables.TryGetMapData(i);
    if (!t || t->ColumnsCount != 4 || strcmp(ImGui::TableGetColumnName(t, 3), "bindings") != 0) continue;
    for (i32 c = 0; c < 4; ++c)
      widths.push_back(std::max(t->Columns[c].ContentMaxXFrozen, t->Columns[c].ContentMaxXUnfrozen) - t->Columns[c].WorkMinX);
  }
  EXPECT("input: the event's row holds something in each column of the events table",
         widths.size() == 4 && std::all_of(widths.begin(), widths.end(), [](f32 w) { return w > 0; }));
  input::feed_key_up(kKeyA, kScanA, 0, 0, 1);
  input::process_events(input::events());
  end_frame(31);
  EXPECT("input: the release ends it", seen && seen->ended == 0.0 &&
                                           text_of(ivis::entry(ivis::log_size() - 1)) == "31    event / ended / debugvis.test.jump");
  input::undefine_event(jump);

  // Bindings of each kind name their codes; two of one event are parted by " / "; a binding of
  // more codes than the line has runs stops at its runs.
  const ID32 many = core::id32("debugvis.test.many");
  const i32 one_code[] = {0};
  input::define_event(many, input::binding_key, codes, 1);
  input::define_event(many, input::binding_mouse, one_code, 1);
  input::define_event(many, input::binding_gamepad_button, one_code, 1);
  input::define_event(many, input::binding_gamepad_axis, one_code, 1);
  ivis::bindings_text(many, line);
  const std::string kinds = std::string("key ") + input::key_name(kKeyA) + "  /  mouse " + input::mouse_button_name(0) + "  /  pad " +
                            input::gamepad_button_name(0) + "  /  pad axis " + input::gamepad_axis_name(0);
  EXPECT("input: each kind's binding names its codes, the bindings parted (" + std::string(line.text, (u64)line.length) + ")",
         std::string(line.text, (u64)line.length) == kinds);
  input::undefine_event(many);
  std::vector<i32> keys(60, kKeyA);
  input::define_event(many, input::binding_key, keys.data(), (u32)keys.size());
  ivis::bindings_text(many, line);
  EXPECT("input: sixty codes stop at the line's 48 runs", line.run_count == ivis::kBindingSegments && line.length < ivis::kBindingBytes);
  input::undefine_event(many);

  // A pad binding reads held on any of the eight pads, the first and the last among them: a
  // button down, an axis pushed past 0.2 either way; released, or an axis back at 0.1, grey.
  // Held on pad 8, past them, it stays grey.
  const i32 pad_code[] = {1};
  for (const u8 pad : {(u8)0, (u8)7, (u8)8})
    for (const bool axis : {false, true}) {
      input::define_event(many, axis ? input::binding_gamepad_axis : input::binding_gamepad_button, pad_code, 1);
      if (axis)
        input::feed_gamepad_axis(pad, 1, pad ? -0.6 : 0.6, 0);
      else
        input::feed_gamepad_down(pad, 1, 1.0, 0);
      ivis::bindings_text(many, line);
      const bool held = line.run_count == 2 && line.runs[1].color[0] == (pad < 8 ? 0.965f : 0.75f);
      if (axis)
        input::feed_gamepad_axis(pad, 1, 0.1, 0);
      else
        input::feed_gamepad_up(pad, 1, 0.0, 0);
      ivis::bindings_text(many, line);
      const bool released = line.run_count == 2 && line.runs[1].color[0] == 0.75f;
      EXPECT(std::string("input: a pad ") + (axis ? "axis" : "button") + " binding held on pad " + std::to_string(pad) +
                 (pad < 8 ? " shows pink, then grey once let go" : " shows grey, and grey once let go"),
             held && released);
      input::undefine_event(many);
    }
}

void sampler_tick() {
  const u32 handle = ivis::state().sampler;
  if (!handle) {
    VORN_SKIP(kSuite, "input: the sampler runs before the end section", "the panels were not started in this run");
    return;
  }
  bool listed = false;
  if (vn::Array<u32>* before = frame::section_list(frame::kSectionEnd, frame::kTickBefore))
    for (u32 h : *before) listed = listed || h == handle;
  EXPECT("input: the sampler is on the before list of end", listed && frame::tick_valid(handle));
  input::testing::Fresh fresh;
  LogScope scope;
  ivis::state().initialised = true;
  vorn::debugvis::Panel* panel = vorn::debugvis::find_panel("Input");
  const bool was_open = panel && panel->open;
  if (panel) panel->open = false;
  input::feed_mouse_wheel(0, 1, 0, 1);
  ivis::sample();
  EXPECT("input: the sampler logs with the panel closed", ivis::log_size() == 1 && ivis::state().logged == 1);
  if (panel) panel->open = was_open;
  input::reset_frame();
}

void register_cases() {
  vorn::test::register_test("debugvis.runtime", "input: sampler", sampler);
  vorn::test::register_test("debugvis.runtime", "input: line limits and channel texts", line_limits);
  vorn::test::register_test("debugvis.runtime", "input: graph toggle", graph_toggle);
  vorn::test::register_test("debugvis.runtime", "input: named events", named_events);
  vorn::test::register_test("debugvis.runtime", "input: sampler tick", sampler_tick);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
