#pragma once

// The "Log" panel: every message of the default logger from the panel's start on, preceded by
// what the log ring held then; level and text filters, follow, highlighted lines, click, shift
// and ctrl selection copied with Ctrl+C, clear. Its sink joins the logger through the runtime's
// locked capture sink, so it starts and stops safely while other threads log.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/imgui/vorn.imgui.h"

namespace vorn::imgui::log_panel {

// Messages kept by the sink and lines kept by the panel, at most.
constexpr u64 kMaxLines = 65536;

struct Entry {
  i32 level;
  std::string text;
};

// Called by whichever thread logs, under the sink's mutex; drained on the main thread.
class PanelSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Moves every queued entry, oldest first, to the end of out.
  void drain(std::vector<Entry>& out);
  // Empties the queue and refills it from the runtime's log ring.
  void back_fill();
  u64 queued();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  void push(i32 level, const char* text, u64 length);
  std::deque<Entry> queue_;
};

struct LogLine {
  u64 id;
  i32 level;
  std::string text;
  bool spans_ready = false;
  std::vector<TextRun> spans;
};

void init();
void draw();
void shutdown();
bool started();
// The panel's sink while started, else null.
std::shared_ptr<PanelSink> sink();

// What the panel holds (main thread): lines oldest first, the ids that pass the filter, the
// filter text and the six level toggles (trace to critical), follow.
const std::deque<LogLine>& lines();
const std::deque<u64>& visible();
void set_filter(const char* text);
void set_level_shown(i32 level, bool on);
bool level_shown(i32 level);
// Moves what the sink queued into lines; true when any arrived.
bool pull();
void refilter();
bool passes(const LogLine& line);
void clear();
// The selected visible lines, each followed by "\n".
std::string selected_text();
void copy();
Selection& selection();

}  // namespace vorn::imgui::log_panel
