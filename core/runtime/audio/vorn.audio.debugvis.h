#pragma once

// The "Audio" debug panel: the backend's state line, the tab bar, the "master" tab with its
// loudness readouts, loudness history and mixer strips, the "voices", "sources" and "memory"
// lists, the "files" preview and the event "log"; the rules that switch level metering with the master tab; the helpers the tabs
// share. Main thread only.

#include <imgui.h>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::audio::debugvis {

constexpr const char* kPanelName = "Audio";
constexpr i32 kBusLabelBytes = 96;
constexpr f64 kPeakHoldSeconds = 1.5;

struct PeakHold {
  f32 held = 0;
  f64 time = 0;
};

// What the panel keeps between frames (read by the tests).
struct PanelState {
  bool initialised = false;
  u32 tick_handle = 0;
  u64 last_drawn_frame = 0;
  bool master_shown = false;
  bool files_shown = false;
  u32 preview_voice = 0;
  i32 peak_holds = 0;
  u32 selected_voice = 0;
  ID32 selected_source = 0;
  // The sources tab's last draw: its count line and the sort of its table.
  i32 sources_shown = 0;
  i32 sources_total = 0;
  i32 sort_column = -1;
  bool sort_ascending = false;
  // The files tab: the loop toggle, the waveform cache's key and how often it was built, and
  // whether the current press on the waveform already tried to start a preview.
  bool loop = false;
  ID32 waveform_source = 0;
  i32 waveform_columns = 0;
  u32 waveform_generation = 0;
  u64 waveform_builds = 0;
  bool drag_started = false;
  f32 waveform_x = 0, waveform_y = 0, waveform_width = 0;
  // The log tab: the follow toggle and the rows kept by its filter in the last draw.
  bool follow = true;
  i32 log_rows = 0;
};

void init();
// The host's draw callback of "Audio": the panel's contents in the current window.
void draw();
// After-callback of the tick section "begin": metering off from the second frame without a draw.
void check_drawn(double dt);
// Forgets the run's state (peak holds, preview); registration and the user's choices stay.
void shutdown();
const PanelState& panel_state();

// The string table's text of an id, "unknown" when it has none.
const char* name_of(ID32 id);
// "master" for 0, the bus's name when it is in `buses` and named, else "bus %u"; `out` holds
// kBusLabelBytes.
void bus_label(u32 bus, const vn::Array<BusInfo>& buses, char* out);
// 20 log10(gain); -80 for a gain of 1e-7 or less.
f32 gain_to_db(f32 gain);
// Device buffer length in milliseconds (0 when the rate is 0).
f64 buffer_ms(const AudioState& s);
// The state line's text; returns its length.
i32 state_line(const AudioState& s, char* out, i32 size);

// --- the master tab ---------------------------------------------------------------------

struct Readout {
  const char* label;
  const char* unit;
  char text[24];  // "%.1f", or "--" when not valid
  bool valid;
  ImVec4 colour;  // when valid; dimmed text otherwise
};
// The five readouts of a loudness result against the target and true-peak limit.
void readouts(const loudness::LoudnessResult& r, f64 target, f64 limit, Readout out[5]);

void master_view();
void loudness_readouts(const loudness::LoudnessResult& r);
void mixer_strip(const char* id, const char* name, const char* label0, const char* label1, f32 level0, f32 level1,
                 u64 index, const char* volume, const char* voices, bool active);
void meter_bar(ImDrawList* dl, ImVec2 pos, ImVec2 size, f32 level, f32 held);
// The held level of a meter key at runtime::now(): a peak shows for 1.5 s after it was last reached.
f32 peak_hold(u64 key, f32 level);
// clamp((dB + 60) / 60, 0, 1).
f32 meter_fraction(f32 db);
// Red above -3 dB, amber above -12 dB, green otherwise.
ImU32 level_color(f32 db);
// The strip's level text of its two levels: "-inf" at or below -60, else "%.1f dB".
i32 level_text(f32 level0, f32 level1, char* out, i32 size);
// The momentary history as plotted (raised to -60); the x range it is drawn over.
void history_values(vn::Array<f64>& out);
void history_range(i32 count, f64* x0, f64* x1);

// --- the voices tab ---------------------------------------------------------------------

void voices_view();
// The state text of a voice ("paused", "active" or "virtual", then " 3d", " loop") and its colour.
void voice_state(const VoiceInfo& v, char* out, i32 size, ImVec4* colour);
// A frameless small button with an icon label, centred in its cell; true when clicked.
bool icon_toggle(const char* id, const char* on_label, const char* off_label, bool on, const ImVec4& on_colour,
                 const char* tooltip);
// A progress bar of full width and one line with `text` centred over it.
void progress_text(f32 fraction, const char* text);

// --- the sources and memory tabs -------------------------------------------------------

void sources_view();
void memory_view();
// The sources tab's text filter (kept for the process).
ImGuiTextFilter& sources_filter();
// Below, equal to or above 0 as `a` sorts before, with or after `b` by a sources column
// (0 text, 1 length, 2 rate then channels, 3 bytes, 4 voices; any other: equal).
i32 compare_sources(const WaveInfo& a, const WaveInfo& b, i32 column);
// Stable: equal sources keep their order.
void sort_sources(vn::Array<WaveInfo>& list, i32 column, bool ascending);

// --- the files and log tabs ------------------------------------------------------------

void files_view();
void log_view();
// Picks the source the files tab shows, as a click on its row does.
void select_source(ID32 source);
// The log tab's text filter (kept for the process).
ImGuiTextFilter& log_filter();
// The preview button: stops the preview voice when there is one, else starts one of `source`
// with the loop toggle.
void preview(ID32 source);
// The loop button: flips the loop toggle and the preview voice's looping.
void toggle_loop();
// The waveform area at the cursor, `width` pixels wide and 160 high: the peaks of `source` in
// 2-pixel columns (cached by source, columns and the module's definitions), the playhead, and
// a press or drag that seeks the preview, starting it once a press.
void waveform(ID32 source, f64 length, f32 width);
// The text colour of a log row.
ImVec4 event_color(ID32 event, ID32 reason);
// The log tab's count line; returns its length.
i32 log_line(char* out, i32 size);

}  // namespace vorn::audio::debugvis
