// The "Audio" debug panel: start and stop, the per-frame draw with the state line and the tab
// bar, the metering rules, the shared helpers, the "master" tab (loudness readouts, the
// momentary history plot, the mixer strips with their peak-holding meters), the "voices",
// "sources" and "memory" lists, the "files" preview with its waveform and the event "log".

#include "core/runtime/audio/vorn.audio.debugvis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::audio::debugvis {

namespace {

const ImVec4 kAudioRed(0.95f, 0.30f, 0.35f, 1.0f);
const ImVec4 kAudioYellow(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kAudioOrange(0.95f, 0.55f, 0.25f, 1.0f);
const ImVec4 kAudioBlue(0.30f, 0.72f, 0.95f, 1.0f);
const ImVec4 kAudioGreen(0.45f, 0.90f, 0.50f, 1.0f);
const ImVec4 kAudioAmber(0.95f, 0.80f, 0.30f, 1.0f);

struct Panel {
  PanelState s;
  std::unordered_map<u64, PeakHold> holds;
  ImGuiTextFilter sources_filter;
  ImGuiTextFilter files_filter;
  ImGuiTextFilter log_filter;
  std::vector<f32> waveform;  // (minimum, maximum) per column, one lane per channel after another
  i32 waveform_lanes = 0;
};

const ImVec4 kAudioMagenta(0.965f, 0.0f, 0.486f, 1.0f);
const ImVec4 kLoopOn(0.27f, 0.54f, 0.30f, 1.0f);

// Stops the preview voice, when there is one.
void stop_preview(Panel& p) {
  if (p.s.preview_voice && running()) stop(p.s.preview_voice, kReasonUser);
  p.s.preview_voice = 0;
}

Panel& panel() {
  static Panel p;
  return p;
}

// Copies at most size - 1 bytes of text, cut back to a UTF-8 boundary.
void copy_utf8(char* out, i32 size, const char* text) {
  i32 n = (i32)strlen(text);
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) --n;
  }
  memcpy(out, text, (size_t)n);
  out[n] = 0;
}

// snprintf, then the cut moved back to a UTF-8 boundary when the text did not fit.
template <typename... A>
void format_utf8(char* out, i32 size, const char* format, A... args) {
  i32 n = snprintf(out, (size_t)size, format, args...);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && ((u8)out[n] & 0xC0) == 0x80) --n;
    out[n] = 0;
  }
}

void text_coloured(const ImVec4& c, const char* text) { ImGui::TextColored(c, "%s", text); }
void text_dimmed(const char* text) { ImGui::TextDisabled("%s", text); }

}  // namespace

// --- start, stop, frame rules -----------------------------------------------------------

void init() {
  Panel& p = panel();
  // A restarted panel host has forgotten its panels: register again whenever the panel is missing.
  if (!vorn::debugvis::find_panel(kPanelName)) vorn::debugvis::add_panel(kPanelName, draw, 1, nullptr);
  if (p.s.initialised) return;
  p.s.initialised = true;
  if (!p.s.tick_handle) p.s.tick_handle = frame::tick_after(frame::kSectionBegin, check_drawn, 0.0f);
  spdlog::debug("vorn / audio / debugvis / init\n");
}

void shutdown() {
  Panel& p = panel();
  if (!p.s.initialised) return;
  p.s.initialised = false;
  // A looping preview would play on with no control left to stop it.
  stop_preview(p);
  p.holds.clear();
  p.waveform.clear();
  p.waveform_lanes = 0;
  p.s.waveform_source = 0;
  p.s.waveform_columns = 0;
  p.s.waveform_generation = 0;
  p.s.peak_holds = 0;
}

const PanelState& panel_state() {
  Panel& p = panel();
  p.s.peak_holds = (i32)p.holds.size();
  return p.s;
}

void check_drawn(double) {
  Panel& p = panel();
  if (p.s.last_drawn_frame + 1 < frame::index()) {
    set_visualization(false);
    // A closed panel leaves no control to stop a looping preview.
    stop_preview(p);
  }
}

void draw() {
  Panel& p = panel();
  p.s.last_drawn_frame = frame::index();
  p.s.master_shown = false;
  p.s.files_shown = false;
  if (!running()) {
    text_coloured(kAudioRed, "audio backend not running");
    set_visualization(false);
    return;
  }
  AudioState st;
  state(st);
  vorn::debugvis::game_input_checkbox();
  ImGui::SameLine();
  text_coloured(kAudioYellow, "audio");
  ImGui::SameLine();
  char line[256];
  state_line(st, line, sizeof line);
  if (st.active >= st.max_active)
    text_coloured(kAudioOrange, line);
  else
    text_dimmed(line);

  if (ImGui::BeginTabBar("##audio.views")) {
    if (ImGui::BeginTabItem("master")) {
      master_view();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("voices")) {
      voices_view();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("sources")) {
      sources_view();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("files")) {
      files_view();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("memory")) {
      memory_view();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("log")) {
      log_view();
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  if (!p.s.files_shown) stop_preview(p);
  set_visualization(p.s.master_shown);
}

// --- shared helpers ---------------------------------------------------------------------

const char* name_of(ID32 id) {
  const char* t = id ? strings::find(id) : nullptr;
  return t ? t : "unknown";
}

// A selectable row showing a name as it is: ImGui would end a label at "##" in the name.
bool name_selectable(const char* name, bool selected, ImGuiSelectableFlags flags) {
  const ImVec2 at = ImGui::GetCursorPos();
  const bool clicked = ImGui::Selectable("##name", selected, flags | ImGuiSelectableFlags_AllowItemOverlap,
                                         ImVec2(0, ImGui::GetTextLineHeight()));
  ImGui::SetCursorPos(at);
  ImGui::TextUnformatted(name);
  return clicked;
}

void bus_label(u32 bus, const vn::Array<BusInfo>& buses, char* out) {
  if (bus == 0) {
    copy_utf8(out, kBusLabelBytes, "master");
    return;
  }
  for (const BusInfo& b : buses)
    if (b.handle == bus && b.asset) {
      copy_utf8(out, kBusLabelBytes, name_of(b.asset));
      return;
    }
  snprintf(out, kBusLabelBytes, "bus %u", bus);
}

f32 gain_to_db(f32 gain) { return gain <= 1e-7f ? -80.0f : 20.0f * std::log10(gain); }

f64 buffer_ms(const AudioState& s) { return s.sample_rate > 0 ? f64(s.buffer_frames) / s.sample_rate * 1000.0 : 0.0; }

i32 state_line(const AudioState& s, char* out, i32 size) {
  const char* backend = s.backend ? s.backend : "unknown";
  i32 n = snprintf(out, (size_t)size,
                   "%s    %d hz    %d ch    buffer %d (%.1f ms)    voices %d live (%d bus) / %d active / %d max / %d ceiling",
                   backend, (i32)s.sample_rate, (i32)s.channels, (i32)s.buffer_frames, buffer_ms(s), (i32)s.voices,
                   (i32)s.buses, (i32)s.active, (i32)s.max_active, (i32)s.ceiling);
  return std::min(n, size - 1);
}

// --- the master tab ---------------------------------------------------------------------

void readouts(const loudness::LoudnessResult& r, f64 target, f64 limit, Readout out[5]) {
  const ImVec4 normal = ImGui::GetCurrentContext() ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : ImVec4(1, 1, 1, 1);
  struct Row {
    const char* label;
    f64 value;
    const char* unit;
    f64 floor;
  };
  const Row rows[5] = {{"integrated", r.integrated, "LUFS", -70},
                       {"short term", r.short_term, "LUFS", -70},
                       {"momentary", r.momentary, "LUFS", -70},
                       {"range", r.range, "LU", 0},
                       {"true peak", r.true_peak, "dB", -70}};
  for (i32 i = 0; i < 5; ++i) {
    Readout& o = out[i];
    o.label = rows[i].label;
    o.unit = rows[i].unit;
    o.valid = r.blocks != 0 && rows[i].value > rows[i].floor;
    o.colour = normal;
    if (o.valid) snprintf(o.text, sizeof o.text, "%.1f", rows[i].value);
    else snprintf(o.text, sizeof o.text, "--");
  }
  if (out[0].valid && r.integrated > target + 1) out[0].colour = kAudioOrange;
  if (out[4].valid && r.true_peak > limit) out[4].colour = kAudioRed;
}

void loudness_readouts(const loudness::LoudnessResult& r) {
  Readout rs[5];
  readouts(r, loudness::target(), loudness::true_peak_limit(), rs);
  if (!ImGui::BeginTable("##loudness", 5, ImGuiTableFlags_None)) return;
  for (i32 i = 0; i < 5; ++i) ImGui::TableSetupColumn(rs[i].label, ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableNextRow();
  const f32 base_font = ImGui::GetFontSize();
  for (i32 i = 0; i < 5; ++i) {
    ImGui::TableSetColumnIndex(i);
    text_dimmed(rs[i].label);
    imgui::push_font_size(base_font * 1.7f);
    if (rs[i].valid) text_coloured(rs[i].colour, rs[i].text);
    else text_dimmed(rs[i].text);
    imgui::pop_font_size();
    ImGui::SameLine();
    text_dimmed(rs[i].unit);
  }
  ImGui::EndTable();
}

void history_range(i32 count, f64* x0, f64* x1) {
  *x0 = 0;
  *x1 = count >= 2 ? f64(count - 1) : 1.0;
}

void history_values(vn::Array<f64>& out) {
  vn::array::clear(out);
  const i32 n = loudness::history_count();
  for (i32 i = 0; i < n; ++i) vn::array::push(out, std::max(f64(loudness::history(i)), -60.0));
}

void master_view() {
  Panel& p = panel();
  p.s.master_shown = true;
  const loudness::LoudnessResult& r = loudness::result();
  if (!r.hooked) text_coloured(kAudioRed, "postmix hook not installed, no master metering");
  ImGui::TextDisabled("target %.1f LUFS    true peak limit %.1f dB", loudness::target(), loudness::true_peak_limit());
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.refresh reset meters"))) loudness::reset();
  loudness_readouts(r);

  vn::Array<f64> values(vn::scratch_or_default());
  history_values(values);
  if (imgui::plot::begin("##loudness.history", ImVec2(-1, 150),
                         imgui::plot::kPlotNoTitle | imgui::plot::kPlotNoLegend | imgui::plot::kPlotNoMenus)) {
    f64 x0, x1;
    history_range((i32)values.count, &x0, &x1);
    imgui::plot::setup_axis(imgui::plot::kX, nullptr, imgui::plot::kAxisNoLabel | imgui::plot::kAxisNoTickLabels);
    imgui::plot::setup_axis(imgui::plot::kY, "LUFS");
    imgui::plot::setup_axis_limits(imgui::plot::kX, x0, x1, imgui::plot::kAlways);
    imgui::plot::setup_axis_limits(imgui::plot::kY, -60, 0, imgui::plot::kAlways);
    if (values.count > 0) {
      vn::Array<f64> xs(vn::scratch_or_default());
      for (u64 i = 0; i < values.count; ++i) vn::array::push(xs, f64(i));
      ImVec4 fill = kAudioBlue;
      fill.w = 0.35f;
      imgui::plot::plot_shaded("momentary", xs.items, values.items, (i64)values.count, -60.0,
                               ImGui::GetColorU32(fill));
      imgui::plot::LineStyle line;
      line.color = ImGui::GetColorU32(kAudioBlue);
      imgui::plot::plot_line("momentary", values.items, (i64)values.count, 1.0, 0.0, line);
    }
    const f64 target = loudness::target();
    imgui::plot::LineStyle orange;
    orange.color = ImGui::GetColorU32(kAudioOrange);
    imgui::plot::plot_inf_lines("target", &target, 1, true, orange);
    imgui::plot::end();
  }
  ImGui::TextDisabled("rms %.1f dB    sample peak %.1f dB    blocks %llu    dropped %llu    device %d hz %d ch    format changes %llu",
                      r.rms, r.sample_peak, (unsigned long long)r.blocks, (unsigned long long)r.dropped,
                      (i32)r.sample_rate, (i32)r.channels, (unsigned long long)r.format_changes);
  ImGui::Spacing();
  text_coloured(kAudioYellow, "mixer");

  vn::Array<BusInfo> buses(vn::scratch_or_default());
  buses_info(buses);
  AudioState st;
  state(st);
  ImGui::BeginChild("##mixer", ImVec2(0, 330), false, ImGuiWindowFlags_HorizontalScrollbar);
  char volume[48], voices[48];
  format_utf8(volume, sizeof volume, "vol %.2f", st.master_volume);
  format_utf8(voices, sizeof voices, "%d voices", (i32)st.active);
  mixer_strip("master", "master", "pk", "rms", (f32)r.sample_peak, (f32)r.rms, 0, volume, voices, r.blocks != 0);
  for (const BusInfo& b : buses) {
    ImGui::SameLine(0, 8);
    char id[32], name[kBusLabelBytes];
    snprintf(id, sizeof id, "bus%u", b.handle);
    bus_label(b.handle, buses, name);
    format_utf8(volume, sizeof volume, "vol %.2f", b.volume);
    format_utf8(voices, sizeof voices, "%d voices  %dch", (i32)b.voices, (i32)b.channels);
    char shown[48];
    copy_utf8(shown, sizeof shown, name);
    mixer_strip(id, shown, "L", "R", gain_to_db(b.level0), gain_to_db(b.level1), u64(b.handle) + 1, volume, voices,
                b.voices > 0);
  }
  if (buses.count == 0) {
    ImGui::SameLine();
    text_dimmed("no buses, everything is on master");
  }
  ImGui::EndChild();
}

f32 meter_fraction(f32 db) { return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f); }

ImU32 level_color(f32 db) {
  return ImGui::GetColorU32(db > -3.0f ? kAudioRed : db > -12.0f ? kAudioAmber : kAudioGreen);
}

f32 peak_hold(u64 key, f32 level) {
  const f64 now = runtime::now();
  PeakHold& h = panel().holds[key];
  if (level >= h.held || now - h.time > kPeakHoldSeconds) {
    h.held = level;
    h.time = now;
    return level;
  }
  return h.held;
}

void meter_bar(ImDrawList* dl, ImVec2 pos, ImVec2 size, f32 level, f32 held) {
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_FrameBg));
  const f32 f = meter_fraction(level);
  if (f > 0) dl->AddRectFilled(ImVec2(pos.x, pos.y + (1 - f) * size.y), end, level_color(level));
  const f32 g = meter_fraction(held);
  if (g > 0) {
    const f32 y = pos.y + (1 - g) * size.y;
    dl->AddLine(ImVec2(pos.x, y), ImVec2(end.x, y), level_color(held), 2.0f);
  }
}

i32 level_text(f32 level0, f32 level1, char* out, i32 size) {
  const f32 m = std::max(level1, std::max(level0, -80.0f));
  i32 n = m <= -60.0f ? snprintf(out, (size_t)size, "-inf") : snprintf(out, (size_t)size, "%.1f dB", m);
  return std::min(n, size - 1);
}

void mixer_strip(const char* id, const char* name, const char* label0, const char* label1, f32 level0, f32 level1,
                 u64 index, const char* volume, const char* voices, bool active) {
  ImGui::BeginGroup();
  ImGui::PushID(id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const f32 line = ImGui::GetFontSize();
  dl->AddRectFilled(pos, ImVec2(pos.x + 92, pos.y + 310), ImGui::GetColorU32(ImGuiCol_ChildBg), 4.0f);
  const ImU32 text = ImGui::GetColorU32(active ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  dl->PushClipRect(ImVec2(pos.x + 4, pos.y), ImVec2(pos.x + 88, pos.y + 30), true);
  const f32 name_w = std::min(ImGui::CalcTextSize(name).x, 84.0f);
  dl->AddText(ImVec2(pos.x + (92 - name_w) / 2, pos.y + 6), text, name);
  dl->PopClipRect();

  const f32 top = pos.y + 30;
  const f32 levels[2] = {level0, level1};
  const char* labels[2] = {label0, label1};
  for (i32 i = 0; i < 2; ++i) {
    const f32 x = pos.x + 29 + 20.0f * i;
    const f32 held = peak_hold(2 * index + (u64)i, levels[i]);
    meter_bar(dl, ImVec2(x, top), ImVec2(14, 200), levels[i], held);
    dl->AddText(ImVec2(x + (14 - ImGui::CalcTextSize(labels[i]).x) / 2, top + 202), dim, labels[i]);
  }
  for (f32 db : {0.0f, -15.0f, -30.0f, -45.0f, -60.0f}) {
    const f32 y = top + 200 * (1 - meter_fraction(db));
    dl->AddLine(ImVec2(pos.x + 24, y), ImVec2(pos.x + 28, y), dim, 1.0f);
  }
  char level[32];
  level_text(level0, level1, level, sizeof level);
  const f32 m = std::max(level1, std::max(level0, -80.0f));
  auto centred = [&](const char* t, f32 y, ImU32 c) {
    dl->AddText(ImVec2(pos.x + (92 - ImGui::CalcTextSize(t).x) / 2, y), c, t);
  };
  const f32 level_y = top + 200 + line + 6;
  centred(level, level_y, level_color(m));
  centred(volume, level_y + line + 2, dim);
  centred(voices, level_y + 2 * line + 4, dim);
  ImGui::Dummy(ImVec2(92, 310));
  ImGui::PopID();
  ImGui::EndGroup();
}

// Table flags shared by the list tabs.
constexpr ImGuiTableFlags kListTable = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                       ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                       ImGuiTableFlags_SizingFixedFit;

// --- the voices tab ---------------------------------------------------------------------

void voice_state(const VoiceInfo& v, char* out, i32 size, ImVec4* colour) {
  const char* word = v.paused ? "paused" : v.active ? "active" : "virtual";
  snprintf(out, (size_t)size, "%s%s%s", word, v.spatial ? " 3d" : "", v.looping ? " loop" : "");
  *colour = v.paused ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled) : v.active ? kAudioGreen : kAudioOrange;
}

bool icon_toggle(const char* id, const char* on_label, const char* off_label, bool on, const ImVec4& on_colour,
                 const char* tooltip) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, on ? on_colour : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushID(id);
  const char* text = imgui::icon_text(on ? on_label : off_label);
  const f32 c = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text, nullptr, true).x) / 2;
  if (c > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + c);
  const bool clicked = ImGui::SmallButton(text);
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  if (hovered) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

void progress_text(f32 fraction, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.135f, 0.324f, 0.4275f, 1.0f));
  ImGui::ProgressBar(fraction, ImVec2(-1, ImGui::GetTextLineHeight()), "");
  ImGui::PopStyleColor();
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  const ImVec2 ts = ImGui::CalcTextSize(text);
  ImGui::GetWindowDrawList()->AddText(ImVec2((lo.x + hi.x - ts.x) / 2, (lo.y + hi.y - ts.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_Text), text);
}

void voices_view() {
  vn::Array<VoiceInfo> voices(vn::scratch_or_default());
  vn::Array<BusInfo> buses(vn::scratch_or_default());
  voices_info(voices);
  buses_info(buses);
  if (solo_active()) {
    text_coloured(kAudioGreen, "solo active");
    ImGui::SameLine();
  }
  if (ImGui::SmallButton("clear mutes")) clear_mutes();
  if (voices.count == 0) {
    text_dimmed("no voices");
    return;
  }
  if (!ImGui::BeginTable("##voices", 11, kListTable, ImVec2(0, 0))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  const char* names[11] = {"mute", "solo", "source", "state", "vol", "dB", "final", "pan", "pitch", "position", "bus"};
  for (i32 i = 0; i < 11; ++i)
    ImGui::TableSetupColumn(names[i], i == 2 ? ImGuiTableColumnFlags_WidthStretch
                                             : i == 9 ? ImGuiTableColumnFlags_WidthFixed : ImGuiTableColumnFlags_None,
                            i == 9 ? 160.0f : 0.0f);
  ImGui::TableHeadersRow();
  Panel& p = panel();
  ImGuiListClipper clipper;
  clipper.Begin((int)voices.count);
  while (clipper.Step())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const VoiceInfo& v = voices.items[row];
      ImGui::PushID((int)v.handle);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      if (icon_toggle("mute", "$code.mute", "$code.unmute", v.muted, kAudioRed, "mute")) set_mute(v.handle, !v.muted);
      ImGui::TableSetColumnIndex(1);
      if (icon_toggle("solo", "$code.circle-filled", "$code.circle-large-outline", v.solo, kAudioGreen, "solo"))
        set_solo(v.handle, !v.solo);
      ImGui::TableSetColumnIndex(2);
      if (name_selectable(name_of(v.wave), p.s.selected_voice == v.handle, ImGuiSelectableFlags_SpanAllColumns)) {
        p.s.selected_voice = v.handle;
        p.s.selected_source = v.wave;
      }
      ImGui::TableSetColumnIndex(3);
      char text[48];
      ImVec4 colour;
      voice_state(v, text, sizeof text, &colour);
      text_coloured(colour, text);
      ImGui::TableSetColumnIndex(4);
      ImGui::Text("%.3f", v.volume);
      ImGui::TableSetColumnIndex(5);
      ImGui::TextDisabled("%.1f", gain_to_db(v.volume));
      ImGui::TableSetColumnIndex(6);
      if (v.final_volume < 0.01f) ImGui::TextDisabled("%.3f", v.final_volume);
      else ImGui::Text("%.3f", v.final_volume);
      ImGui::TableSetColumnIndex(7);
      ImGui::TextDisabled("%+.2f", v.pan);
      ImGui::TableSetColumnIndex(8);
      ImGui::TextDisabled("%.2f", v.speed);
      ImGui::TableSetColumnIndex(9);
      snprintf(text, sizeof text, "%.2f / %.2f", v.position, v.length);
      progress_text(v.length > 0 ? f32(v.position / v.length) : 0.0f, text);
      ImGui::TableSetColumnIndex(10);
      char bus[kBusLabelBytes];
      bus_label(v.bus, buses, bus);
      text_dimmed(bus);
      ImGui::PopID();
    }
  ImGui::EndTable();
}

// --- the sources and memory tabs -------------------------------------------------------

i32 compare_sources(const WaveInfo& a, const WaveInfo& b, i32 column) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  switch (column) {
    case 0: return sign(strcmp(name_of(a.asset), name_of(b.asset)), 0);
    case 1: return sign(a.length, b.length);
    case 2: return a.sample_rate != b.sample_rate ? sign(a.sample_rate, b.sample_rate) : sign(a.channels, b.channels);
    case 3: return sign(a.decoded_bytes, b.decoded_bytes);
    case 4: return sign(a.voices, b.voices);
    default: return 0;
  }
}

void sort_sources(vn::Array<WaveInfo>& list, i32 column, bool ascending) {
  std::stable_sort(list.items, list.items + list.count, [&](const WaveInfo& a, const WaveInfo& b) {
    const i32 c = compare_sources(a, b, column);
    return ascending ? c < 0 : c > 0;
  });
}

ImGuiTextFilter& sources_filter() { return panel().sources_filter; }

void sources_view() {
  Panel& p = panel();
  vn::Array<WaveInfo> all(vn::scratch_or_default());
  waves_info(all);
  p.sources_filter.Draw("filter", 240);
  vn::Array<WaveInfo> shown(vn::scratch_or_default());
  for (const WaveInfo& w : all)
    if (p.sources_filter.PassFilter(name_of(w.asset))) vn::array::push(shown, w);
  p.s.sources_shown = (i32)shown.count;
  p.s.sources_total = (i32)all.count;
  ImGui::SameLine();
  ImGui::TextDisabled("%d / %d sources", p.s.sources_shown, p.s.sources_total);
  if (shown.count == 0) {
    text_dimmed("no sources loaded");
    return;
  }
  if (!ImGui::BeginTable("##sources", 5, kListTable | ImGuiTableFlags_Sortable, ImVec2(0, 0))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("source", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("length", ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableSetupColumn("format");
  ImGui::TableSetupColumn("memory", ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableSetupColumn("voices", ImGuiTableColumnFlags_PreferSortDescending);
  ImGui::TableHeadersRow();
  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs())
    if (specs->SpecsCount > 0) {
      p.s.sort_column = specs->Specs[0].ColumnIndex;
      p.s.sort_ascending = specs->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
      sort_sources(shown, p.s.sort_column, p.s.sort_ascending);
    }
  ImGuiListClipper clipper;
  clipper.Begin((int)shown.count);
  while (clipper.Step())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const WaveInfo& w = shown.items[row];
      ImGui::PushID((int)w.asset);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      if (w.voices == 0) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      if (name_selectable(name_of(w.asset), p.s.selected_source == w.asset, ImGuiSelectableFlags_SpanAllColumns))
        p.s.selected_source = w.asset;
      if (w.voices == 0) ImGui::PopStyleColor();
      ImGui::TableSetColumnIndex(1);
      ImGui::TextDisabled("%.2fs", w.length);
      ImGui::TableSetColumnIndex(2);
      ImGui::TextDisabled("%d hz  %d ch", (i32)w.sample_rate, (i32)w.channels);
      ImGui::TableSetColumnIndex(3);
      char size[64];
      strings::format_size(w.decoded_bytes, size, sizeof size);
      text_dimmed(size);
      ImGui::TableSetColumnIndex(4);
      if (w.voices > 0) ImGui::TextColored(kAudioGreen, "%d", (i32)w.voices);
      else text_dimmed("0");
      ImGui::PopID();
    }
  ImGui::EndTable();
}

void memory_view() {
  vn::Array<WaveInfo> list(vn::scratch_or_default());
  waves_info(list);
  AudioState st;
  state(st);
  char size[64];
  strings::format_size(st.decoded_bytes, size, sizeof size);
  ImGui::Text("decoded audio  %s  across %d sources", size, (i32)st.waves);
  sort_sources(list, 3, false);
  const f64 largest = list.count > 0 && list.items[0].decoded_bytes > 0 ? f64(list.items[0].decoded_bytes) : 1.0;
  if (!ImGui::BeginTable("##audio.memory", 3, kListTable, ImVec2(0, 0))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("source", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("memory");
  ImGui::TableSetupColumn("share", ImGuiTableColumnFlags_WidthFixed, 220.0f);
  ImGui::TableHeadersRow();
  for (const WaveInfo& w : list) {
    ImGui::PushID((int)w.asset);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    if (w.voices > 0) ImGui::TextUnformatted(name_of(w.asset));
    else text_dimmed(name_of(w.asset));
    ImGui::TableSetColumnIndex(1);
    strings::format_size(w.decoded_bytes, size, sizeof size);
    text_dimmed(size);
    ImGui::TableSetColumnIndex(2);
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram,
                          w.voices > 0 ? kAudioBlue : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::ProgressBar(f32(f64(w.decoded_bytes) / largest), ImVec2(-1, ImGui::GetTextLineHeight()), "");
    ImGui::PopStyleColor();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// --- the files and log tabs ------------------------------------------------------------

void select_source(ID32 source) { panel().s.selected_source = source; }
ImGuiTextFilter& log_filter() { return panel().log_filter; }

void preview(ID32 source) {
  Panel& p = panel();
  if (p.s.preview_voice) {
    stop_preview(p);
    return;
  }
  p.s.preview_voice = play_asset(source);
  set_looping(p.s.preview_voice, p.s.loop);
}

void toggle_loop() {
  Panel& p = panel();
  p.s.loop = !p.s.loop;
  if (p.s.preview_voice) set_looping(p.s.preview_voice, p.s.loop);
}

void waveform(ID32 source, f64 length, f32 width) {
  Panel& p = panel();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const f32 w = std::max(width, 1.0f);
  p.s.waveform_x = pos.x;
  p.s.waveform_y = pos.y;
  p.s.waveform_width = w;
  ImGui::InvisibleButton("##waveform", ImVec2(w, 160));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + 160), ImGui::GetColorU32(ImGuiCol_FrameBg));

  const i32 columns = i32(w / 2);
  const u32 generation = (u32)source_definitions();
  if (p.s.waveform_source != source || p.s.waveform_columns != columns || p.s.waveform_generation != generation) {
    p.waveform.clear();
    p.waveform_lanes = 0;
    // Stereo shows both channels, left above right; more channels show the first two.
    vn::Array<f32> peaks(vn::scratch_or_default());
    for (u32 channel = 0; channel < 2 && wave_peaks(source, columns, peaks, channel); ++channel) {
      p.waveform.insert(p.waveform.end(), peaks.items, peaks.items + peaks.count);
      p.waveform_lanes += 1;
    }
    p.s.waveform_source = source;
    p.s.waveform_columns = columns;
    p.s.waveform_generation = generation;
    p.s.waveform_builds += 1;
  }
  const ImU32 blue = ImGui::GetColorU32(kAudioBlue);
  const i32 lanes = std::max(p.waveform_lanes, 1);
  const size_t per_lane = p.waveform.size() / (size_t)lanes;
  const f32 lane_height = 160.0f / (f32)lanes;
  for (i32 lane = 0; lane < lanes; ++lane) {
    const f32 mid = pos.y + lane_height * ((f32)lane + 0.5f);
    const f32 scale = 0.96f * lane_height / 2;
    const f32* peaks = p.waveform.data() + per_lane * (size_t)lane;
    for (size_t i = 0; 2 * i + 1 < per_lane; ++i) {
      const f32 top = mid - scale * peaks[2 * i + 1];
      f32 bottom = mid - scale * peaks[2 * i];
      if (bottom - top < 1) bottom = top + 1;
      dl->AddRectFilled(ImVec2(pos.x + 2.0f * i, top), ImVec2(pos.x + 2.0f * i + 1.5f, bottom), blue);
    }
  }

  const bool held = ImGui::IsItemActive();
  if (held && length > 0) {
    // One start a drag: a refused play is not tried again every frame of the same drag.
    if (!p.s.preview_voice && !p.s.drag_started) preview(source);
    p.s.drag_started = true;
    const f64 x = f64(ImGui::GetIO().MousePos.x - pos.x);
    if (playing(p.s.preview_voice)) seek(p.s.preview_voice, std::clamp(length * x / w, 0.0, length));
  }
  if (!held) p.s.drag_started = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("click or drag to preview from there");
  if (length > 0 && playing(p.s.preview_voice)) {
    const f32 x = pos.x + f32(w * position(p.s.preview_voice) / length);
    dl->AddLine(ImVec2(x, pos.y), ImVec2(x, pos.y + 160), ImGui::GetColorU32(kAudioMagenta), 1.5f);
  }
}

void files_view() {
  Panel& p = panel();
  p.s.files_shown = true;
  vn::Array<WaveInfo> list(vn::scratch_or_default());
  waves_info(list);
  if (list.count == 0) {
    text_dimmed("no audio loaded");
    return;
  }
  if (p.s.selected_source == 0) p.s.selected_source = list.items[0].asset;
  ImGui::BeginChild("##files.list", ImVec2(280, 0), true);
  p.files_filter.Draw("##files.filter", -1);
  for (const WaveInfo& w : list) {
    if (!p.files_filter.PassFilter(name_of(w.asset))) continue;
    ImGui::PushID((int)w.asset);
    if (name_selectable(name_of(w.asset), p.s.selected_source == w.asset, 0)) p.s.selected_source = w.asset;
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##files.view");
  WaveInfo sel{};
  for (const WaveInfo& w : list)
    if (w.asset == p.s.selected_source) sel = w;
  const bool is_playing = p.s.preview_voice && playing(p.s.preview_voice);
  if (!is_playing) p.s.preview_voice = 0;
  const f64 pos = is_playing ? position(p.s.preview_voice) : 0.0;
  text_coloured(kAudioYellow, name_of(p.s.selected_source));
  if (ImGui::Button(imgui::icon_text(is_playing ? "$code.debug-stop stop###preview" : "$code.play preview###preview")))
    preview(p.s.selected_source);
  ImGui::SameLine();
  if (p.s.loop) ImGui::PushStyleColor(ImGuiCol_Button, kLoopOn);
  const bool loop_clicked = ImGui::Button(imgui::icon_text("$code.debug-restart loop###loop"));
  if (p.s.loop) ImGui::PopStyleColor();
  if (loop_clicked) toggle_loop();
  ImGui::SameLine();
  if (is_playing)
    ImGui::TextDisabled("%.1fs / %.2fs    %d hz    %d ch", pos, sel.length, (i32)sel.sample_rate, (i32)sel.channels);
  else
    ImGui::TextDisabled("%.2fs    %d hz    %d ch", sel.length, (i32)sel.sample_rate, (i32)sel.channels);
  waveform(p.s.selected_source, sel.length, ImGui::GetContentRegionAvail().x);
  ImGui::EndChild();
}

ImVec4 event_color(ID32 event, ID32 reason) {
  if (event == kEventPlayed) return kAudioGreen;
  if (event == kEventRefused) return kAudioRed;
  if (event == kEventStopped)
    return reason == kReasonFinished ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled) : kAudioOrange;
  if (event == kEventDevice) return kAudioYellow;
  return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

i32 log_line(char* out, i32 size) {
  const i32 n = snprintf(out, (size_t)size, "%d of %d held    %llu total    %llu fell off", log::count(),
                         log::capacity(), (unsigned long long)log::total(), (unsigned long long)log::fell_off());
  return std::min(n, size - 1);
}

void log_view() {
  Panel& p = panel();
  const bool paused = log::paused();
  if (ImGui::SmallButton(imgui::icon_text(paused ? "$code.play paused###pause" : "$code.debug-pause live###pause")))
    log::set_paused(!paused);
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.clear-all clear###clear"))) log::clear();
  ImGui::SameLine();
  ImGui::Checkbox("follow", &p.s.follow);
  ImGui::SameLine();
  p.log_filter.Draw("filter", 200);
  ImGui::SameLine();
  char line[128];
  log_line(line, sizeof line);
  text_dimmed(line);
  const i32 count = log::count();
  if (count == 0) {
    p.s.log_rows = 0;
    text_dimmed("nothing logged yet");
    return;
  }
  vn::Array<BusInfo> buses(vn::scratch_or_default());
  buses_info(buses);
  vn::Array<i32> rows(vn::scratch_or_default());
  const bool filtering = p.log_filter.IsActive();
  for (i32 i = 0; i < count; ++i) {
    if (filtering) {
      const log::Entry& e = log::get(i);
      char text[256];
      format_utf8(text, sizeof text, "%s %s %s", log::name(e.event), log::name(e.reason),
                  e.asset ? name_of(e.asset) : "");
      if (!p.log_filter.PassFilter(text)) continue;
    }
    vn::array::push(rows, i);
  }
  p.s.log_rows = (i32)rows.count;
  if (!ImGui::BeginTable("##audio.log", 8, kListTable, ImVec2(0, 0))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  const char* names[8] = {"time", "frame", "event", "reason", "source", "voice", "bus", "vol"};
  for (i32 i = 0; i < 8; ++i)
    ImGui::TableSetupColumn(names[i], i == 4 ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_None);
  ImGui::TableHeadersRow();
  ImGuiListClipper clipper;
  clipper.Begin((int)rows.count);
  while (clipper.Step())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const log::Entry& e = log::get(rows.items[row]);
      const ImVec4 colour = event_color(e.event, e.reason);
      ImGui::PushID((int)(u32)e.sequence);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      char text[32];
      snprintf(text, sizeof text, "%.3f", e.time);
      if (ImGui::Selectable(text, false, ImGuiSelectableFlags_SpanAllColumns)) {
        if (e.asset) p.s.selected_source = e.asset;
        if (e.voice) p.s.selected_voice = e.voice;
      }
      ImGui::TableSetColumnIndex(1);
      ImGui::TextDisabled("%llu", (unsigned long long)e.frame);
      ImGui::TableSetColumnIndex(2);
      text_coloured(colour, log::name(e.event));
      ImGui::TableSetColumnIndex(3);
      text_coloured(colour, log::name(e.reason));
      ImGui::TableSetColumnIndex(4);
      ImGui::TextUnformatted(e.asset ? name_of(e.asset) : "-");
      ImGui::TableSetColumnIndex(5);
      if (e.voice) ImGui::TextDisabled("%u", e.voice);
      else text_dimmed("-");
      ImGui::TableSetColumnIndex(6);
      char bus[kBusLabelBytes];
      bus_label(e.bus, buses, bus);
      text_dimmed(bus);
      ImGui::TableSetColumnIndex(7);
      ImGui::TextDisabled("%.3f", e.value);
      ImGui::PopID();
    }
  // Follow keeps the newest row in view; the wheel over the table hands the view back.
  if (ImGui::IsWindowHovered() && ImGui::GetIO().MouseWheel != 0) p.s.follow = false;
  if (p.s.follow) ImGui::SetScrollY(ImGui::GetScrollMaxY());
  ImGui::EndTable();
}

}  // namespace vorn::audio::debugvis
