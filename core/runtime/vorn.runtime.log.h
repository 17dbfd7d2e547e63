#pragma once

// The process logger: sinks, the log file, the main-thread line callback, the problem list
// and the in-memory ring; log levels.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime {

// Builds the process logger "vorn" and its sinks from the joined command line.
void setup_logging(const char* command_line);
// Adds the log file sink (see kLogPathSetting); null names mean the engine's own. False
// when no file could be opened.
bool start_file_log(const char* organisation, const char* application);
// The same with the configured path given directly (the setting is not read).
bool start_file_log_at(const char* path, const char* organisation, const char* application);
// Closes every log file sink.
void stop_file_logs();
// The console (standard output): a line waits for room up to kConsoleWaitSeconds; past that, text
// is dropped without waiting until there is room again, and one line first says how many bytes
// went. finish_console says it on standard error
// when no later line could (the end of the run).
constexpr double kConsoleWaitSeconds = 5.0;
void finish_console();
// A console sink writing to fd, timed by `now` (with the logger's "%v" pattern). For tests.
std::shared_ptr<spdlog::sinks::sink> make_console_sink(int fd, double wait_seconds, double (*now)());
// Adds and removes a sink that sees every line from then on (a test's log capture), safely
// while other threads log: the logger's own sink list never changes after set-up. False
// before setup_logging made the logger.
bool add_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// String setting: where the log file goes, below the project's folder (the working folder at
// start) or the engine's log folder in the preferences folder; a path elsewhere is refused for
// the default one with a line.
constexpr const char* kDefaultLogPath = "vorn.project/logs/.log.txt";
constexpr ID32 kLogPathSetting = core::id32("engine.runtime.log_path");
// The first line of each log file the engine writes: what lets a start move aside only the logs
// the engine wrote (a file without it is left as it is, except at the default log's names and
// the preferences folder's ".log.txt", where logs of builds before it count as the engine's).
constexpr const char* kLogFileMarker = "vorn / log / log file of vorn: each start moves it aside\n";

// Receives each formatted line on the main thread; lines logged on other threads are kept
// and handed over on the main thread, in order.
using LogCallback = std::function<void(const char* text, i32 length)>;
void log_set_callback(LogCallback callback);
// Main thread: hands lines logged on other threads to the callback.
void log_deliver_pending();

struct LogMessage {
  i32 level;
  u64 count;
  u64 sequence;
  std::string text;
};
// Messages of warn level and above seen so far.
u64 log_message_counter();
// Entries at the end of the problem list whose sequence is greater than since, oldest first;
// an entry folding lines from before since counts only those after it.
void log_messages_since(u64 since, std::vector<LogMessage>& out);
// The last limit lines of the in-memory ring (all for 0), oldest first.
void log_last_formatted(u64 limit, std::vector<std::string>& out);
// Every message the ring holds, oldest first: its level and its payload (no decorations).
struct LogRingEntry {
  i32 level;
  std::string text;
};
void log_ring_messages(std::vector<LogRingEntry>& out);
constexpr u32 kLogRingSize = 4096;

// Log level by spdlog's level names ("warning" and "err" too); any other name turns logging off.
void set_log_level(const char* name);
constexpr ID32 kLogLevelSetting = core::id32("engine.runtime.log");
static_assert(kLogLevelSetting == 0x30338ed9u);
void reset_log_level();
void report_crashes();


}  // namespace vorn::runtime
