// "debugvis.audio": the audio panel headless: the module on the offline mixer, the panel on
// the frame fixture. The state line, the no-backend line, metering after the last draw, bus
// labels and decibels, registration, the loudness readouts, meters, peak holds and level texts,
// the voices, sources and memory tabs, the files preview and its waveform, and the log tab.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/audio/vorn.audio.debugvis.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.audio");

namespace {

using namespace vorn;
namespace ad = vorn::audio::debugvis;
using Frame = vorn::imgui::test::Frame;

bool has_colour(ImDrawList* dl, const ImVec4& c) {
  const ImU32 want = ImGui::GetColorU32(c);
  for (const ImDrawVert& v : dl->VtxBuffer)
    if (v.col == want) return true;
  return false;
}

bool metering() { return audio::mod().visualization; }

// The centre of the tab labelled `label` as last laid out; (-1, -1) when there is none.
ImVec2 tab_centre(const char* label) {
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(n))
      for (ImGuiTabItem& t : bar->Tabs)
        if (t.NameOffset >= 0 && strcmp(bar->GetTabName(&t), label) == 0)
          return ImVec2(bar->BarRect.Min.x + t.Offset + t.Width / 2, (bar->BarRect.Min.y + bar->BarRect.Max.y) / 2);
  return ImVec2(-1, -1);
}

// The table whose inner window is named after `name`, as last laid out.
ImGuiTable* find_table(const char* name) {
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n)
    if (ImGuiTable* t = g.Tables.TryGetMapData(n))
      if (t->InnerWindow && t->InnerWindow != t->OuterWindow && strstr(t->InnerWindow->Name, name)) return t;
  return nullptr;
}

// The plain rectangles (four vertices each) of colour `c` in a draw list, in order.
std::vector<ImRect> rects_of(ImDrawList* dl, const ImVec4& c) {
  const ImU32 want = ImGui::GetColorU32(c);
  std::vector<ImRect> out;
  for (int i = 0; i + 3 < dl->VtxBuffer.Size;) {
    if (dl->VtxBuffer[i].col == want && dl->VtxBuffer[i + 3].col == want) {
      out.push_back(ImRect(dl->VtxBuffer[i].pos, dl->VtxBuffer[i + 2].pos));
      i += 4;
    } else {
      ++i;
    }
  }
  return out;
}

void draw_panel() { ad::draw(); }

// Two frames of the panel (tabs are laid out in the frame after they were first submitted),
// then a click on the tab labelled `label`: the first click of the fixture's context.
void open_tab(Frame& f, const char* label) {
  f.frame(draw_panel);
  f.frame(draw_panel);
  const ImVec2 tab = tab_centre(label);
  f.click(tab.x, tab.y, draw_panel);
}

u32 play_tone(const char* name, bool looping, f64 seconds = 1.0) {
  const audio::testing::Bytes b = audio::testing::tone(seconds);
  const ID32 id = strings::add(name);
  audio::define_source(id, b.data(), b.size());
  const u32 src = audio::source(id);
  return looping ? audio::loop(src, false, 0, 1.0f) : audio::play(src, false, 0, 1.0f);
}

const audio::VoiceInfo* voice_info(const vn::Array<audio::VoiceInfo>& vs, u32 handle) {
  for (const audio::VoiceInfo& v : vs)
    if (v.handle == handle) return &v;
  return nullptr;
}

// The module stopped for the case; put back as it was.
struct NoAudio {
  bool was = audio::running();
  NoAudio() {
    if (was) audio::shutdown();
  }
  ~NoAudio() {
    if (was) audio::init();
  }
};

void state_line_and_backend() {
  const struct {
    u32 rate, channels, frames;
    const char* want;
  } cases[] = {{48000, 2, 1024, "48000 hz    2 ch    buffer 1024 (21.3 ms)"},
               {0, 2, 1024, "0 hz    2 ch    buffer 1024 (0.0 ms)"}};
  for (const auto& c : cases) {
    audio::AudioState s{};
    s.backend = "test";
    s.sample_rate = c.rate;
    s.channels = c.channels;
    s.buffer_frames = c.frames;
    char line[256];
    ad::state_line(s, line, sizeof line);
    EXPECT("the state line carries rate, channels and the buffer in ms", strstr(line, c.want) != nullptr);
  }
  {
    audio::testing::Offline offline;
    audio::AudioState s;
    audio::state(s);
    char line[256];
    ad::state_line(s, line, sizeof line);
    EXPECT("the offline mixer's line starts with its backend name", strncmp(line, s.backend, strlen(s.backend)) == 0);
    // The header is one row: the yellow audio label, then the dimmed state line beside it.
    Frame f;
    f.frame([] { ad::draw(); });
    const ImU32 yellow = ImGui::GetColorU32(ImVec4(0.95f, 0.88f, 0.40f, 1.0f));
    const ImU32 dimmed = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    f32 top = 1e9f, right = -1e9f, line_top = 1e9f;
    const ImVector<ImDrawVert>& verts = ImGui::FindWindowByName(Frame::kWindow)->DrawList->VtxBuffer;
    for (const ImDrawVert& v : verts)
      if (v.col == yellow) top = std::min(top, v.pos.y), right = std::max(right, v.pos.x);
    for (const ImDrawVert& v : verts)
      if (v.col == dimmed && v.pos.x > right) line_top = std::min(line_top, v.pos.y);
    EXPECT("the state line sits right of the audio label, on its row", top < 1e9f && std::fabs(line_top - top) < 2);
  }
  NoAudio none;
  Frame f;
  audio::set_visualization(true);
  f.frame([] { ad::draw(); });
  ImGuiWindow* w = ImGui::FindWindowByName(Frame::kWindow);
  EXPECT("no backend draws the red state line", has_colour(w->DrawList, ImVec4(0.95f, 0.30f, 0.35f, 1.0f)));
  EXPECT("no backend draws no tab", !ad::panel_state().master_shown);
  EXPECT("no backend keeps metering off", !metering());
}

void metering_after_last_draw() {
  audio::testing::Offline offline;
  Frame f;
  runtime::frame_counters_begin();
  f.frame([] { ad::draw(); });
  ad::check_drawn(0);
  EXPECT("the master tab is selected at first use", ad::panel_state().master_shown);
  EXPECT("metering is on while the master tab is drawn", metering());
  runtime::frame_counters_begin();
  ad::check_drawn(0);
  EXPECT("the first frame without a draw keeps metering on", metering());
  runtime::frame_counters_begin();
  ad::check_drawn(0);
  EXPECT("the second frame without a draw switches metering off", !metering());
  runtime::frame_counters_begin();
  f.frame([] { ad::draw(); });
  EXPECT("drawing the master tab again switches it back on", metering());
}

void labels_and_decibels() {
  audio::testing::Offline offline;
  vn::Array<audio::BusInfo> buses(vn::default_allocator());
  char out[ad::kBusLabelBytes];
  ad::bus_label(0, buses, out);
  EXPECT("bus 0 is master with an empty list", std::string(out) == "master");
  const u32 unnamed = audio::bus_create(1.0f, 2, 0);
  const u32 named = audio::bus_create(1.0f, 2, strings::add("debugvis.audio.music"));
  audio::buses_info(buses);
  ad::bus_label(unnamed, buses, out);
  EXPECT("an unnamed bus shows its handle", std::string(out) == "bus " + std::to_string(unnamed));
  ad::bus_label(named, buses, out);
  EXPECT("a named bus shows its name", std::string(out) == "debugvis.audio.music");
  ad::bus_label(9999, buses, out);
  EXPECT("a handle not in the list shows as bus %u", std::string(out) == "bus 9999");
  EXPECT("an id without text is unknown", std::string(ad::name_of(core::id32("debugvis.audio.no such text"))) == "unknown");
  audio::bus_destroy(unnamed);
  audio::bus_destroy(named);

  const struct {
    f32 gain, db;
  } gains[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {0.0f, -80.0f}, {1e-7f, -80.0f}};
  for (const auto& g : gains) EXPECT("gain_to_db", std::fabs(ad::gain_to_db(g.gain) - g.db) < 1e-3f);
}

void registers_once() {
  ad::init();
  const u32 tick = ad::panel_state().tick_handle;
  ad::init();
  i32 panels = 0;
  for (const vorn::debugvis::Panel& p : vorn::debugvis::panels()) panels += p.name == ad::kPanelName;
  EXPECT("two inits register one panel", panels == 1);
  EXPECT("two inits add one tick callback", tick != 0 && ad::panel_state().tick_handle == tick);
}

void loudness_readouts() {
  Frame f;
  f.frame([] {
    audio::loudness::LoudnessResult r{};
    r.integrated = r.short_term = r.momentary = r.true_peak = -70;
    r.range = 0;
    ad::Readout out[5];
    ad::readouts(r, -16, -1, out);
    bool all_dashes = true;
    for (const ad::Readout& o : out) all_dashes = all_dashes && !o.valid && std::string(o.text) == "--";
    EXPECT("blocks 0 shows -- everywhere", all_dashes);

    const ImVec4 orange(0.95f, 0.55f, 0.25f, 1.0f), red(0.95f, 0.30f, 0.35f, 1.0f);
    const ImVec4 normal = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    auto same = [](const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    const struct {
      f64 integrated, true_peak;
      bool orange, red;
    } cases[] = {{-14.9, -1.0, true, false}, {-15.0, -0.9, false, true}};
    for (const auto& c : cases) {
      r.blocks = 10;
      r.integrated = c.integrated;
      r.true_peak = c.true_peak;
      r.range = 0;
      ad::readouts(r, -16, -1, out);
      EXPECT("integrated is orange only above target + 1", same(out[0].colour, c.orange ? orange : normal));
      EXPECT("true peak is red only above the limit", same(out[4].colour, c.red ? red : normal));
      EXPECT("range 0 is -- with blocks measured", !out[3].valid && std::string(out[3].text) == "--");
      EXPECT("a valid readout has one decimal", std::string(out[0].text) == (c.orange ? "-14.9" : "-15.0"));
    }
  });
  f64 x0, x1;
  ad::history_range(1, &x0, &x1);
  EXPECT("one history value spans 0 to 1", x0 == 0 && x1 == 1);
  ad::history_range(512, &x0, &x1);
  EXPECT("512 values span 0 to 511", x0 == 0 && x1 == 511);
}

void meters_and_holds() {
  Frame f;
  f.frame([] {
    const ImVec4 red(0.95f, 0.30f, 0.35f, 1.0f), amber(0.95f, 0.80f, 0.30f, 1.0f), green(0.45f, 0.90f, 0.50f, 1.0f);
    const struct {
      f32 db;
      ImVec4 colour;
    } edges[] = {{-2.9f, red}, {-3.0f, amber}, {-11.9f, amber}, {-12.0f, green}};
    for (const auto& e : edges) EXPECT("meter colour edges", ad::level_color(e.db) == ImGui::GetColorU32(e.colour));
    EXPECT("0 dB fills the meter", ad::meter_fraction(0) == 1 && ad::meter_fraction(6) == 1);
    EXPECT("-60 dB leaves it empty", ad::meter_fraction(-60) == 0 && ad::meter_fraction(-75) == 0);

    // A bar at -30 dB fills its lower half in green.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first = dl->VtxBuffer.Size;
    ad::meter_bar(dl, ImVec2(10, 20), ImVec2(14, 200), -30, -80);
    f32 top = 1e9f, bottom = -1e9f;
    for (int i = first; i < dl->VtxBuffer.Size; ++i)
      if (dl->VtxBuffer[i].col == ImGui::GetColorU32(green)) {
        top = std::min(top, dl->VtxBuffer[i].pos.y);
        bottom = std::max(bottom, dl->VtxBuffer[i].pos.y);
      }
    EXPECT("the level rectangle runs from the level to the bottom", top == 120 && bottom == 220);
  });

  // Past the hold of a key's first entry (held 0 at time 0).
  runtime::advance_clock(2.0);
  const u64 key = 0xA0D10000u;
  EXPECT("a new peak is shown at once", ad::peak_hold(key, -1) == -1);
  runtime::advance_clock(0.75);
  EXPECT("the peak is held while the level sinks", ad::peak_hold(key, -20) == -1);
  runtime::advance_clock(1.5);
  EXPECT("after 1.5 s the hold drops to the level", ad::peak_hold(key, -20) == -20);

  char text[32];
  ad::level_text(-70, -59.9f, text, sizeof text);
  EXPECT("-59.9 shows its level", std::string(text) == "-59.9 dB");
  ad::level_text(-70, -60, text, sizeof text);
  EXPECT("-60 shows -inf", std::string(text) == "-inf");
}

void voices_tab() {
  audio::testing::Offline offline;
  Frame f(800, ImVec2(780, 700));
  auto body = [] { ad::draw(); };
  // Tabs are laid out at the start of the frame after they were first submitted.
  f.frame(body);
  f.frame(body);
  const ImVec2 tab = tab_centre("voices");
  EXPECT("the voices tab is laid out", tab.x > 0);
  EXPECT("metering is on with the master tab", metering());
  f.click(tab.x, tab.y, body);
  EXPECT("switching to the voices tab switches metering off in the same frame", !metering() &&
                                                                                 !ad::panel_state().master_shown);

  const u32 a = play_tone("debugvis.audio.a", false), b = play_tone("debugvis.audio.b", false),
            c = play_tone("debugvis.audio.c", false);
  audio::set_solo(b, true);
  vn::Array<audio::VoiceInfo> vs(vn::default_allocator());
  audio::voices_info(vs);
  EXPECT("a solo silences the other voices", voice_info(vs, a)->final_volume == 0 &&
                                                 voice_info(vs, c)->final_volume == 0 &&
                                                 voice_info(vs, b)->final_volume > 0);
  f.frame(body);
  ImGuiWindow* w = ImGui::FindWindowByName(Frame::kWindow);
  EXPECT("solo active is shown in green", has_colour(w->DrawList, ImVec4(0.45f, 0.90f, 0.50f, 1.0f)));
  audio::set_mute(c, true);
  audio::clear_mutes();
  audio::voices_info(vs);
  bool none = !audio::solo_active();
  for (const audio::VoiceInfo& v : vs) none = none && !v.muted && !v.solo;
  EXPECT("clear mutes removes the solo and every mute", none);

  const struct {
    bool paused, active, spatial, looping;
    const char* text;
    ImVec4 colour;
  } states[] = {{true, true, true, true, "paused 3d loop", ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)},
                {false, false, false, false, "virtual", ImVec4(0.95f, 0.55f, 0.25f, 1.0f)},
                {false, true, false, true, "active loop", ImVec4(0.45f, 0.90f, 0.50f, 1.0f)}};
  for (const auto& st : states) {
    audio::VoiceInfo v{};
    v.paused = st.paused;
    v.active = st.active;
    v.spatial = st.spatial;
    v.looping = st.looping;
    char text[48];
    ImVec4 colour;
    ad::voice_state(v, text, sizeof text, &colour);
    EXPECT("the state word and its colour", std::string(text) == st.text && colour.x == st.colour.x &&
                                                colour.y == st.colour.y && colour.z == st.colour.z);
  }
}

void sources_and_memory() {
  // Compare cases on hand-made rows: text, length, rate then channels, bytes, voices.
  audio::WaveInfo a{}, b{};
  a.asset = strings::add("debugvis.audio.cmp.a");
  b.asset = strings::add("debugvis.audio.cmp.b");
  a.sample_rate = b.sample_rate = 44100;
  a.channels = 2;
  b.channels = 1;
  a.decoded_bytes = 1ull << 40;
  b.decoded_bytes = 1;
  a.length = b.length = 2.0;
  a.voices = 0;
  b.voices = 3;
  const struct {
    i32 column, want;
  } cmps[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {4, -1}, {7, 0}};
  for (const auto& c : cmps) EXPECT("compare_sources by column", ad::compare_sources(a, b, c.column) == c.want);
  b.sample_rate = 48000;
  EXPECT("the rate decides before the channels", ad::compare_sources(a, b, 2) == -1);

  audio::testing::Offline offline;
  const u32 full = play_tone("debugvis.audio.src.alpha", false);
  const u32 half = play_tone("debugvis.audio.src.gamma", false, 0.5);
  const audio::testing::Bytes same = audio::testing::tone(1.0);
  audio::define_source(strings::add("debugvis.audio.src.beta"), same.data(), same.size());
  EXPECT("two previews play", audio::playing(full) && audio::playing(half));

  // Equal sizes keep the module's list order in both directions.
  vn::Array<audio::WaveInfo> list(vn::default_allocator());
  audio::waves_info(list);
  std::vector<ID32> equal;
  for (const audio::WaveInfo& w : list)
    if (w.length == 1.0) equal.push_back(w.asset);
  for (bool ascending : {false, true}) {
    ad::sort_sources(list, 3, ascending);
    std::vector<ID32> order;
    for (const audio::WaveInfo& w : list)
      if (w.length == 1.0) order.push_back(w.asset);
    EXPECT("equal sizes keep their list order", equal.size() == 2 && order == equal);
    EXPECT("the half-size source sorts by direction", (list.items[0].length == 0.5) == ascending);
  }

  Frame f(800, ImVec2(780, 700));
  auto body = draw_panel;
  open_tab(f, "sources");
  f.frame(body);  // the new table fits its columns to their contents
  EXPECT("the sources list counts every source", ad::panel_state().sources_total == 3 &&
                                                     ad::panel_state().sources_shown == 3);
  EXPECT("the table sorts by memory, descending, at first use",
         ad::panel_state().sort_column == 3 && !ad::panel_state().sort_ascending);
  ImGuiTextFilter& filter = ad::sources_filter();
  snprintf(filter.InputBuf, sizeof filter.InputBuf, "GAMMA");
  filter.Build();
  f.frame(body);
  EXPECT("a filter word of any case keeps the matching source",
         ad::panel_state().sources_shown == 1 && ad::panel_state().sources_total == 3);
  filter.Clear();

  // A fresh frame fixture: the memory tab's click is the first of its context.
  Frame g(800, ImVec2(780, 700));
  open_tab(g, "memory");
  g.frame(body);
  ImGuiTable* m = find_table("##audio.memory");
  EXPECT("the memory table is laid out", m != nullptr);
  if (m) {
    const std::vector<ImRect> fills = rects_of(m->InnerWindow->DrawList, ImVec4(0.30f, 0.72f, 0.95f, 1.0f));
    const std::vector<ImRect> frames = rects_of(m->InnerWindow->DrawList, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    EXPECT("the sources with voices get blue share bars", fills.size() == 2 && frames.size() == 3);
    if (fills.size() == 2 && frames.size() == 3) {
      const f32 bar = frames[0].GetWidth();
      EXPECT("the largest source's bar is full", std::fabs(fills[0].GetWidth() - bar) < 0.5f && bar > 50);
      EXPECT("a source half its size shows a half bar", std::fabs(fills[1].GetWidth() - bar / 2) < 0.5f);
    }
  }
}

// Events of kind `event` among the entries logged after the total was `since`.
i32 logged_since(u64 since, ID32 event) {
  const u64 added = audio::log::total() - since;
  i32 n = 0;
  for (i32 i = audio::log::count() - (i32)std::min<u64>(added, (u64)audio::log::count()); i < audio::log::count(); ++i)
    n += audio::log::get(i).event == event;
  return n;
}

void define_wav(const char* name, const audio::testing::Bytes& b) {
  audio::define_source(strings::add(name), b.data(), b.size());
}

// A stereo sound shows both channels, left above right; a name holding "##" shows whole in the
// files list as in its title.
void stereo_and_names() {
  audio::testing::Offline offline;
  const char* name = "debugvis.audio.file##stereo";
  const ID32 stereo = strings::add(name);
  define_wav(name, audio::testing::wav_channels(1.0, audio::testing::kRate, 2, [](u32, u32 c) { return c == 1 ? 0.5 : 0.0; }));
  Frame f(800, ImVec2(780, 700));
  ImVec2 pos;
  f.frame([&] {
    pos = ImGui::GetCursorScreenPos();
    ad::waveform(stereo, 1.0, 600);
  });
  i32 left = 0, right = 0;
  for (const ImRect& r : rects_of(ImGui::FindWindowByName(Frame::kWindow)->DrawList, ImVec4(0.30f, 0.72f, 0.95f, 1.0f))) {
    left += r.Min.y == pos.y + 40 && r.GetHeight() == 1;
    right += r.Max.y == pos.y + 120 && std::fabs(r.GetHeight() - 19.2f) < 0.01f;
  }
  EXPECT("the silent left channel is a line in the upper lane (" + std::to_string(left) + ")", left == 300);
  EXPECT("the right channel's half-scale samples fill the lower lane (" + std::to_string(right) + ")", right == 300);
  ad::select_source(stereo);
  std::string logged;
  f.frame([&] {
    ImGui::LogToBuffer();
    ad::files_view();
    logged = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  i32 whole = 0;
  for (size_t at = logged.find(name); at != std::string::npos; at = logged.find(name, at + 1)) ++whole;
  EXPECT("the name shows whole in the list and the title (" + std::to_string(whole) + ")", whole == 2);
}

void files_preview() {
  audio::testing::Offline offline;
  const ID32 ten = strings::add("debugvis.audio.file.ten"), silent = strings::add("debugvis.audio.file.silent");
  define_wav("debugvis.audio.file.ten", audio::testing::tone(10.0));
  define_wav("debugvis.audio.file.silent", audio::testing::wav(1.0, audio::testing::kRate, [](u32) { return 0.0; }));
  Frame f(800, ImVec2(780, 700));

  // 2-pixel columns: one more pixel keeps the cache, two rebuild it.
  const struct {
    f32 width;
    i32 columns;
    bool rebuilt;
  } widths[] = {{600, 300, true}, {601, 300, false}, {602, 301, true}};
  for (const auto& c : widths) {
    const u64 builds = ad::panel_state().waveform_builds;
    f.frame([&] { ad::waveform(ten, 10.0, c.width); });
    EXPECT("waveform columns and cache", ad::panel_state().waveform_columns == c.columns &&
                                             (ad::panel_state().waveform_builds != builds) == c.rebuilt);
  }
  const u64 builds = ad::panel_state().waveform_builds;
  define_wav("debugvis.audio.file.ten", audio::testing::tone(10.0));
  f.frame([&] { ad::waveform(ten, 10.0, 602); });
  EXPECT("a new definition rebuilds the cache", ad::panel_state().waveform_builds == builds + 1);

  ImVec2 pos;
  f.frame([&] {
    pos = ImGui::GetCursorScreenPos();
    ad::waveform(silent, 1.0, 600);
  });
  const std::vector<ImRect> lines = rects_of(ImGui::FindWindowByName(Frame::kWindow)->DrawList,
                                             ImVec4(0.30f, 0.72f, 0.95f, 1.0f));
  bool middle = lines.size() == 300;
  for (const ImRect& r : lines) middle = middle && r.Min.y == pos.y + 80 && r.GetHeight() == 1;
  EXPECT("a silent sound draws a 1-pixel line in the middle", middle);

  // Each press below is the first of a fresh frame fixture.
  auto files = [] { ad::files_view(); };
  auto press = [&](Frame& g, i32 frames, f32* x, f32* y) {
    g.frame(files);
    g.frame(files);
    const ad::PanelState& s = ad::panel_state();
    *x = s.waveform_x + s.waveform_width / 2;
    *y = s.waveform_y + 80;
    g.move(*x, *y);
    g.button(true, 1, *x, *y);
    for (i32 i = 0; i < frames; ++i) {
      g.move(*x + 3 * i, *y);
      g.frame(files);
    }
  };
  const ad::PanelState& s = ad::panel_state();
  ad::select_source(ten);
  {
    // A press in the middle of a 10 s sound starts a preview there.
    Frame g(800, ImVec2(780, 700));
    f32 mx, my;
    press(g, 1, &mx, &my);
    const u32 voice = s.preview_voice;
    const f64 want = 10.0 * (f64((i16)mx) - s.waveform_x) / s.waveform_width;
    EXPECT("a press on the waveform starts a preview and seeks it",
           s.files_shown && audio::playing(voice) && std::fabs(audio::position(voice) - want) < 1e-3 &&
               std::fabs(audio::position(voice) - 5.0) < 0.05);
    g.button(false, 1, mx, my);
    g.frame(files);

    ad::toggle_loop();
    EXPECT("the loop button loops the playing preview", audio::looping(voice));
    ad::toggle_loop();
    EXPECT("and unloops it", !audio::looping(voice));
    ad::preview(ten);
    EXPECT("the preview button stops a playing preview", !audio::playing(voice) && s.preview_voice == 0);
  }
  ad::toggle_loop();
  {
    Frame g(800, ImVec2(780, 700));
    auto body = draw_panel;
    open_tab(g, "files");
    ad::preview(ten);
    const u32 looping = s.preview_voice;
    EXPECT("a loop set before the preview applies to it", audio::looping(looping));
    // The panel closes with a looping preview: the voice stops with it.
    runtime::frame_counters_begin();
    g.frame(body);
    runtime::frame_counters_begin();
    ad::check_drawn(0);
    EXPECT("the files tab and the first frame without a draw keep the preview", audio::playing(looping));
    runtime::frame_counters_begin();
    ad::check_drawn(0);
    EXPECT("a closed panel stops its looping preview", !audio::playing(looping) && s.preview_voice == 0);
    const audio::log::Entry& last = audio::log::get(audio::log::count() - 1);
    EXPECT("the stop is logged with reason user", last.event == audio::kEventStopped && last.voice == looping &&
                                                      last.reason == audio::kReasonUser);
  }
  ad::init();
  if (s.preview_voice) ad::preview(ten);
  ad::preview(ten);
  const u32 again = s.preview_voice;
  EXPECT("a looping preview plays", audio::playing(again) && audio::looping(again));
  ad::shutdown();
  ad::init();
  EXPECT("shutdown stops a looping preview", !audio::playing(again) && s.preview_voice == 0);
  ad::toggle_loop();

  // The voice table is full: a drag of ten frames tries the refused preview once.
  const u32 src = audio::source(ten);
  while (audio::play(src, false, 0, 0.1f) != audio::kRefused) {
  }
  const u64 since = audio::log::total();
  for (i32 drag = 1; drag <= 2; ++drag) {
    Frame g(800, ImVec2(780, 700));
    f32 mx, my;
    press(g, drag == 1 ? 10 : 1, &mx, &my);
    g.button(false, 1, mx, my);
    g.frame(files);
    EXPECT("a refused preview is tried once a press", logged_since(since, audio::kEventRefused) == drag);
  }
}

void log_tab() {
  Frame f;
  f.frame([&] {
    const ImVec4 normal = ImGui::GetStyleColorVec4(ImGuiCol_Text),
                 dimmed = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    const struct {
      ID32 event, reason;
      ImVec4 colour;
    } rows[] = {{audio::kEventPlayed, audio::kReasonUser, ImVec4(0.45f, 0.90f, 0.50f, 1.0f)},
                {audio::kEventRefused, audio::kReasonBudgetFull, ImVec4(0.95f, 0.30f, 0.35f, 1.0f)},
                {audio::kEventStopped, audio::kReasonUser, ImVec4(0.95f, 0.55f, 0.25f, 1.0f)},
                {audio::kEventStopped, audio::kReasonFinished, dimmed},
                {audio::kEventDevice, audio::kReasonLost, ImVec4(0.95f, 0.88f, 0.40f, 1.0f)},
                {audio::kEventBus, audio::kReasonCreated, normal}};
    for (const auto& r : rows) {
      const ImVec4 c = ad::event_color(r.event, r.reason);
      EXPECT("event colours", c.x == r.colour.x && c.y == r.colour.y && c.z == r.colour.z && c.w == r.colour.w);
    }
  });

  audio::testing::Offline offline;
  audio::log::clear();
  const u64 start = audio::log::total();
  for (i32 i = 0; i < 5000; ++i) audio::log::event(audio::kEventBus, audio::kReasonCreated, 0, 0, 0, 0);
  char line[128], want[128];
  ad::log_line(line, sizeof line);
  snprintf(want, sizeof want, "4096 of 4096 held    %llu total    904 fell off", (unsigned long long)(start + 5000));
  EXPECT("after 5000 events the ring holds 4096", std::string(line) == want);
  audio::log::clear();
  ad::log_line(line, sizeof line);
  snprintf(want, sizeof want, "0 of 4096 held    %llu total    0 fell off", (unsigned long long)(start + 5000));
  EXPECT("clear empties the ring and keeps the total", std::string(line) == want);
  audio::log::set_paused(true);
  audio::log::event(audio::kEventBus, audio::kReasonCreated, 0, 0, 0, 0);
  EXPECT("paused adds nothing", audio::log::count() == 0 && audio::log::total() == start + 5000);
  audio::log::set_paused(false);

  // The log tab: a filter keeps the matching rows; a row without a voice selects only its source.
  play_tone("debugvis.audio.log.kick", false);
  play_tone("debugvis.audio.log.snare", false);
  const ID32 snare = strings::add("debugvis.audio.log.snare");
  Frame g(800, ImVec2(780, 700));
  auto body = draw_panel;
  open_tab(g, "log");
  EXPECT("the log tab keeps every row without a filter", ad::panel_state().log_rows == audio::log::count());
  i32 snares = 0;
  for (i32 i = 0; i < audio::log::count(); ++i) snares += audio::log::get(i).asset == snare;
  ImGuiTextFilter& filter = ad::log_filter();
  snprintf(filter.InputBuf, sizeof filter.InputBuf, "SNARE");
  filter.Build();
  g.frame(body);
  EXPECT("the filter keeps the rows of the matching source", snares == 2 && ad::panel_state().log_rows == snares);
  snprintf(filter.InputBuf, sizeof filter.InputBuf, "no such event");
  filter.Build();
  g.frame(body);
  EXPECT("a filter matching nothing keeps no row", ad::panel_state().log_rows == 0);
  filter.Clear();
}

// Whether the table `name` freezes its header row and no column, stretches only `stretch` and is
// laid out wider than `width`.
bool list_table(const char* name, i32 stretch, f32 width) {
  const ImGuiTable* t = find_table(name);
  if (!t || t->FreezeRowsRequest != 1 || t->FreezeColumnsRequest != 0 || t->OuterRect.GetWidth() <= width) return false;
  for (i32 i = 0; i < t->ColumnsCount; ++i)
    if (((t->Columns[i].Flags & ImGuiTableColumnFlags_WidthStretch) != 0) != (i == stretch)) return false;
  return true;
}

// The list tabs as a user reads them: each table's header, each row's cells in their columns, the
// frozen header row and the one stretching column; the log tab's count line, its filter and a
// log of a single entry.
void list_tabs_read() {
  using vorn::imgui::test::rendered_text;
  audio::testing::Offline offline;
  const u32 kick = play_tone("debugvis.audio.rows.kick", false);
  play_tone("debugvis.audio.rows.snare", false);
  play_tone("debugvis.audio.rows.hat", false, 0.5);
  audio::volume(kick, 0.5f);
  {
    Frame g(800, ImVec2(780, 700));
    open_tab(g, "voices");
    const std::string text = rendered_text(g, draw_panel);
    EXPECT("the voices header names its 11 columns",
           text.find("| mute | solo | source | state | vol | dB | final | pan | pitch | position | bus |") != std::string::npos);
    EXPECT("a voice's cells sit in their columns (got " + text + ")",
           text.find("| debugvis.audio.rows.kick | active | 0.500 | -6.0 | 0.500 | +0.00 | 1.00 | | master |") != std::string::npos);
    EXPECT("the voices table", list_table("##voices", 2, 400));
    const ImGuiTable* t = find_table("##voices");
    const size_t highlighted = t ? rects_of(t->InnerWindow->DrawList, ImGui::GetStyleColorVec4(ImGuiCol_Header)).size() : 99;
    EXPECT("no row but a selected one is highlighted (" + std::to_string(highlighted) + ")", highlighted <= 1);
  }
  {
    Frame g(800, ImVec2(780, 700));
    open_tab(g, "sources");
    g.frame(draw_panel);
    const std::string text = rendered_text(g, draw_panel);
    EXPECT("the sources header names its 5 columns",
           text.find("| source | length | format | memory | voices |") != std::string::npos);
    EXPECT("the sources table", list_table("##sources", 0, 400));
  }
  {
    Frame g(800, ImVec2(780, 700));
    open_tab(g, "memory");
    const std::string text = rendered_text(g, draw_panel);
    const ImGuiTable* t = find_table("##audio.memory");
    EXPECT("each source is a row of the memory table", t && t->CurrentRow == 3 && text.find("debugvis.audio.rows.hat") != std::string::npos);
    EXPECT("the memory table", list_table("##audio.memory", 0, 400));
  }
  audio::log::clear();
  audio::log::event(audio::kEventBus, audio::kReasonCreated, 7, strings::add("debugvis.audio.rows.kick"), 0, 0.5f);
  {
    Frame g(800, ImVec2(780, 700));
    open_tab(g, "log");
    const std::string text = rendered_text(g, draw_panel);
    EXPECT("a log of one entry shows its row", ad::panel_state().log_rows == 1);
    const audio::log::Entry& e = audio::log::get(0);
    char cells[160];
    snprintf(cells, sizeof cells, "%.3f | %llu | bus | created | debugvis.audio.rows.kick | 7 | master | 0.500 |", e.time,
             (unsigned long long)e.frame);
    EXPECT("the entry's cells, its time and frame first, sit in their columns (got " + text + ")",
           text.find(cells) != std::string::npos);
    EXPECT("the log tab shows its count line and filter",
           text.find("1 of 4096 held") != std::string::npos && text.find("{ } filter") != std::string::npos);
    EXPECT("the log header names its 8 columns",
           text.find("| time | frame | event | reason | source | voice | bus | vol |") != std::string::npos);
    EXPECT("the log table", list_table("##audio.log", 4, 400));
  }
}

// Where the strip, meter, toggle and playhead draw: the held line at its level, the level text
// centred below the meters, an icon toggle centred in its cell, the playhead at the preview's
// place over the waveform's height and its hint when hovered.
void drawn_places() {
  Frame f(800, ImVec2(780, 700));
  f.frame([] {
    const ImVec4 amber(0.95f, 0.80f, 0.30f, 1.0f), green(0.45f, 0.90f, 0.50f, 1.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    i32 first = dl->VtxBuffer.Size;
    ad::meter_bar(dl, ImVec2(10, 20), ImVec2(14, 200), -70, -6);
    f32 y0 = 1e9f, y1 = -1e9f;
    for (i32 i = first; i < dl->VtxBuffer.Size; ++i)
      if (dl->VtxBuffer[i].col == ImGui::GetColorU32(amber)) {
        y0 = std::min(y0, dl->VtxBuffer[i].pos.y);
        y1 = std::max(y1, dl->VtxBuffer[i].pos.y);
      }
    EXPECT("a held -6 dB line is drawn at 90 % of the bar", y0 < y1 && std::fabs((y0 + y1) / 2 - 40.5f) < 0.5f);

    ImGui::SetCursorScreenPos(ImVec2(200, 50));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    first = dl->VtxBuffer.Size;
    ad::mixer_strip("strip", "name", "L", "R", -80, -80, 0xD0A1, "vol 1.00", "2 voices", true);
    f32 lo = 1e9f, hi = -1e9f, top = 1e9f;
    for (i32 i = first; i < dl->VtxBuffer.Size; ++i)
      if (dl->VtxBuffer[i].col == ImGui::GetColorU32(green)) {
        lo = std::min(lo, dl->VtxBuffer[i].pos.x);
        hi = std::max(hi, dl->VtxBuffer[i].pos.x);
        top = std::min(top, dl->VtxBuffer[i].pos.y);
      }
    EXPECT("the level text is centred in the strip", lo < hi && std::fabs((lo + hi) / 2 - (pos.x + 46)) < 3);
    EXPECT("the level text sits a line below the meters", top >= pos.y + 236 + ImGui::GetFontSize() / 2);

    ImGui::SetCursorScreenPos(ImVec2(8, 400));
    const f32 left = ImGui::GetCursorScreenPos().x, avail = ImGui::GetContentRegionAvail().x;
    ad::icon_toggle("toggle", "$code.mute", "$code.unmute", true, ImVec4(1, 0, 0, 1), "mute");
    const f32 middle = (ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2;
    EXPECT("an icon toggle is centred in its cell", std::fabs(middle - (left + avail / 2)) < 1.5f);
  });

  vn::Array<f64> values(vn::default_allocator());
  for (f64 v : {1.0, 2.0, 3.0}) vn::array::push(values, v);
  ad::history_values(values);
  EXPECT("the history replaces what the list held", (i32)values.count == audio::loudness::history_count());

  audio::testing::Offline offline;
  const ID32 ten = strings::add("debugvis.audio.places.ten");
  define_wav("debugvis.audio.places.ten", audio::testing::tone(10.0));
  if (ad::panel_state().preview_voice) ad::preview(ten);
  ad::preview(ten);
  const u32 voice = ad::panel_state().preview_voice;
  audio::seek(voice, 2.5);
  Frame g(800, ImVec2(780, 700));
  ImVec2 pos;
  auto body = [&] {
    pos = ImGui::GetCursorScreenPos();
    ad::waveform(ten, 10.0, 600);
  };
  g.frame(body);
  const ImU32 magenta = ImGui::GetColorU32(ImVec4(0.965f, 0.0f, 0.486f, 1.0f));
  f32 x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  for (const ImDrawVert& v : ImGui::FindWindowByName(Frame::kWindow)->DrawList->VtxBuffer)
    if (v.col == magenta) {
      x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
      y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    }
  EXPECT("the playhead is a quarter of the way along a quarter-played sound",
         audio::playing(voice) && x0 <= x1 && std::fabs((x0 + x1) / 2 - (pos.x + 150)) < 1);
  EXPECT("the playhead spans the waveform's height", std::fabs(y0 - pos.y) < 1 && std::fabs(y1 - (pos.y + 160)) < 1);
  g.move(pos.x + 300, pos.y + 80);
  g.frame(body);
  g.frame(body);
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT("the waveform shows its hint when hovered", tip && tip->Active);
  ad::preview(ten);
}

}  // namespace

void register_cases() {
  vorn::test::register_test("debugvis.audio", "state line and backend", state_line_and_backend);
  vorn::test::register_test("debugvis.audio", "metering after the last draw", metering_after_last_draw);
  vorn::test::register_test("debugvis.audio", "labels and decibels", labels_and_decibels);
  vorn::test::register_test("debugvis.audio", "registers once", registers_once);
  vorn::test::register_test("debugvis.audio", "loudness readouts", loudness_readouts);
  vorn::test::register_test("debugvis.audio", "meters and holds", meters_and_holds);
  vorn::test::register_test("debugvis.audio", "voices tab", voices_tab);
  vorn::test::register_test("debugvis.audio", "sources and memory tabs", sources_and_memory);
  vorn::test::register_test("debugvis.audio", "files preview", files_preview);
  vorn::test::register_test("debugvis.audio", "stereo previews and names with ##", stereo_and_names);
  vorn::test::register_test("debugvis.audio", "log tab", log_tab);
  vorn::test::register_test("debugvis.audio", "list tabs as read", list_tabs_read);
  vorn::test::register_test("debugvis.audio", "drawn places", drawn_places);
}
VORN_TEST_REGISTRAR(register_cases);

}}  // namespace VORN_UNIT
