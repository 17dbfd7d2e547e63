#pragma once

// The "Wires" debug panel over the wire bus's tracking: the list of wires with their counts,
// rates and timings, the selected wire's handlers and recent sends, the delivery log and the
// problems (bails, unheard sends, late deliveries, unnamed wires). Pins and the "unnamed"
// switch live in the debug UI's ini entry "[VornWires][pins]". It reads the bus only through
// its queries and changes nothing but the tracking switches. Main thread only.
// See docs/debugvis.md.

#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/imgui/vorn.imgui.pins.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::wire::debugvis {

constexpr i32 kHistory = 120;
constexpr i32 kRecentSends = 64;
constexpr i32 kDetailHandlers = 16;
// A pin longer than this is not read back from the ini text.
constexpr u64 kPinMax = 1024;

struct WireActivity {
  u64 last_sends = 0;
  u64 pending = 0;  // sends counted since the last rate update
  f64 rate = 0.0;   // sends per second
  f32 history[kHistory] = {};
  i32 position = 0;
};

struct WireRow {
  i32 index = 0;
  std::string name;
  bool pinned = false;
};

struct State {
  bool initialised = false;
  imgui::PinSet pins;
  bool unnamed = true;
  ImGuiTextFilter filter;
  i32 selected = -1;
  bool selected_only = false;
  bool late_only = false;
  std::unordered_map<i32, WireActivity> activity;
  f64 last_rate_time = -1.0;
  f32 list_width = -1;  // the list's width beside the detail (-1: 70% of the row at first)
};
State& state();

void init();
void shutdown();
void draw();

// Samples every wire's send count at `now` (the runtime clock); rates update once a second.
void sample_activity(f64 now);
// The list's rows before sorting: made wires (and raw ones with "unnamed" on) passing the filter.
void build_rows(std::vector<WireRow>& rows);
// List columns by position.
enum Column : i32 {
  kColPin = 0,
  kColWire,
  kColHandlers,
  kColSends,
  kColRate,
  kColUnheard,
  kColCalls,
  kColAvg,
  kColMax,
  kColLast,
  kColSent,
  kColPass,
  kColActivity,
  kColUuid,
  kColumnCount
};
// Stable; pinned rows first, then by the column (ascending unless `descending`).
void sort_rows(std::vector<WireRow>& rows, i32 column, bool descending);

// The toolbar's "clear": the bus's counters and log, and the panel's activity.
void clear();
void draw_toolbar(i32 rows);
void draw_list(std::vector<WireRow>& rows);
void draw_detail();
void draw_log();
void draw_problems();

// The record numbers the log shows, newest first.
void collect_log(std::vector<u64>& out);
struct Problems {
  std::vector<i32> unheard, late, unnamed;
  std::unordered_map<i32, u64> late_counts;
};
void collect_problems(Problems& out);

// "0", "<tag> <low>" for a tagged handle below 2^40, else the decimal value.
std::string handle_text(u64 handle);
std::string wire_name(const WireId& id);
const char* pass_name(WirePass pass);

bool is_pinned(const std::string& name);
void toggle_pin(const std::string& name);
// The "VornWires" settings handler (the host adds it at start).
ImGuiSettingsHandler settings_handler();

}  // namespace vorn::wire::debugvis
