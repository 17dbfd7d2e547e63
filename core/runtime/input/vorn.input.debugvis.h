#pragma once

// The "Input" debug panel: the input graph as a strip of nodes with the channels flowing
// between them (a channel toggles at the node before a connector), the named events with their
// state, last change and bindings, and a log of the raw input events and of named events
// beginning and ending. A sampler on the "end" section fills the log every frame, whether the
// panel is open or not; the log is a ring of preformatted lines with their colour runs, repeated
// key downs, mouse moves and axis changes merged into one counted line. Main thread only.
// See docs/debugvis.md.

#include <string>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/input/vorn.input.h"

namespace vorn::input::debugvis {

constexpr u32 kLogCapacity = 4096;
constexpr i32 kLineBytes = 240;  // 239 characters and the terminating zero
constexpr i32 kLineSegments = 7;
constexpr i32 kChannelTextBytes = 97;
constexpr i32 kBindingSegments = 48;
constexpr i32 kBindingBytes = 512;

enum InputLogKind : u32 {
  kLogKey = 0,
  kLogText = 1,
  kLogMouseButton = 2,
  kLogMouseMove = 3,
  kLogMouseWheel = 4,
  kLogTouch = 5,
  kLogPadButton = 6,
  kLogPadAxis = 7,
  kLogPadDevice = 8,
  kLogNamed = 9,
  kLogKindCount = 10,
};

struct InputLogEntry {
  u64 frame = 0;
  u32 kind = 0;
  u32 key = 0;
  u32 count = 0;
  char text[kLineBytes] = {};
  i32 length = 0;
  imgui::TextRun segments[kLineSegments] = {};
  i32 segment_count = 0;
};

struct NamedEventSeen {
  ID32 name = 0;
  f64 began = -1.0;
  f64 ended = -1.0;
  i32 times = 0;
};

struct State {
  bool initialised = false;
  u32 sampler = 0;  // the "end" tick, added once a process
  std::vector<InputLogEntry> log;
  u32 oldest = 0;
  u64 logged = 0;
  i32 kind_counts[kLogKindCount] = {};
  std::vector<NamedEventSeen> seen;
  bool follow = true;
  bool visible[kLogKindCount] = {true, true, true, true, true, true, true, true, true, true};
  ImGuiTextFilter events_filter;
  ImGuiTextFilter log_filter;
  f32 events_width = -1;  // the named events' width beside the log (-1: 38% at first)
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};
State& state();

void init();
void shutdown();
void draw();

// The sampler: the frame's events (and the named events' changes) into the log.
void sample();
void sample_events(const vn::Array<InputEvent>& events, u64 frame, f64 now);
u32 log_kind(u8 type);
// The entry `i` counted from the oldest (0 <= i < log size).
const InputLogEntry& entry(u32 i);
u32 log_size();
// Empties the ring (the logged count stays).
void clear_log();

// An event's line (its frame number, then its parts).
void format_event(const InputEvent& event, u64 frame, InputLogEntry& out);
void format_named(ID32 name, bool began, u64 frame, InputLogEntry& out);
// "all", "none" or the set channels as 1-based runs ("1-3 5"); the length.
i32 channel_text(u16 mask, char* out, i32 size);
std::string channel_string(u16 mask);

// The mask flowing into each node of the graph, in graph order (0xffff into the first).
void flow_masks(std::vector<u16>& out);
ImVec4 connector_colour(u16 mask);
// A click on channel k (0-based) of a connector whose flowing mask is `mask`, at the node
// before it.
void toggle_channel(ID32 node, i32 k, u16 mask);

// The bindings text of a named event as coloured runs.
struct RunLine {
  char text[kBindingBytes] = {};
  i32 length = 0;
  imgui::TextRun runs[kBindingSegments] = {};
  i32 run_count = 0;
};
void bindings_text(ID32 name, RunLine& out);
const NamedEventSeen* seen(ID32 name);
// The state column: "began", "ended", "active" or "-", and its colour.
const char* state_label(ID32 name, ImVec4* colour);

void draw_graph();
void channel_toggles(ID32 before, u16 mask, bool enabled);
void node_tooltip(const InputNode& node, i32 position);
void draw_events();
void draw_log();

}  // namespace vorn::input::debugvis
