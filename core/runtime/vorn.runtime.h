#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime {

// --- logging -----------------------------------------------------------------------------

// Builds the process logger "vorn" and its sinks from the joined command line.
void setup_logging(const char* command_line);
// Adds the log file sink (see kLogPathSetting); null names mean the engine's own. False
// when no file could be opened.
bool start_file_log(const char* organisation, const char* application);
// The same with the configured path given directly (the setting is not read).
bool start_file_log_at(const char* path, const char* organisation, const char* application);
// Closes every log file sink.
void stop_file_logs();

// String setting: where the log file goes.
constexpr const char* kDefaultLogPath = "vorn.project/logs/.log.txt";
constexpr ID32 kLogPathSetting = core::id32("engine.runtime.log_path");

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
// Entries at the end of the problem list whose sequence is greater than since, oldest first.
void log_messages_since(u64 since, std::vector<LogMessage>& out);
// The last limit lines of the in-memory ring (all for 0), oldest first.
void log_last_formatted(u64 limit, std::vector<std::string>& out);
constexpr u32 kLogRingSize = 4096;

// --- clock and frame counters --------------------------------------------------------------

// Starts the clock: now() counts seconds from here.
void init_clock();
// Seconds on the runtime clock; 0 before init_clock. Any thread.
double now();
// The clock restarts from about 0.
void reset_clock();
// Moves the clock forward by seconds (tools and tests drive time through this).
void advance_clock(double seconds);
// The runtime clock read from the CPU's time-stamp counter, scaled against CLOCK_MONOTONIC
// (a quarter of the cost of now(); for hot paths such as profiler zones). Same value as
// now() to within microseconds; equals now() where the counter is not steady.
double now_fast();
// Re-scales now_fast() on the span since init_clock; the frame calls this once per frame.
void calibrate_fast_clock();

// Frame step 1: frame_start = now, index += 1.
void frame_counters_begin();
// Frame delta step: time since the last call (the first call measures from itself);
// 1/60 when that is not positive. Returns the delta.
double frame_counters_delta();

// --- status and quit -----------------------------------------------------------------------

struct Status {
  bool run_tests = false;
  char run_tests_filter[128] = {};
  double boot_start = 0.0;
  bool quitting = false;
  i32 exit_code = 0;
};

void scan_run_tests(Status& status, const char* command_line);
void scan_run_tests(const char* command_line);
bool run_tests_requested();
const char* run_tests_filter();
void set_boot_start(double seconds);
double time_since_boot();
void log_boot_step(const char* label, double start);

// Stores the first exit code, runs the "shutdown" section once and flushes the log.
// Returns false when quit had already run.
bool quit(Status& status, i32 exit_code);
// The same on the process status, then asks the main loop to stop.
void quit(int exit_code);
bool quitting();
int exit_code();
// The main loop's stop request, called by quit (the window layer installs it).
void set_quit_request(void (*request)());

void init(int argc, char** argv, const char* command_line);

// `vorn <action> <project>`: the project argument is the word after a project action ("run",
// "build", ...) unless it is a flag. It names a project file (".vorn" optional) in the working
// folder, a project file in another folder, or a folder holding "project.vorn". For the last
// two, `folder` is where the process goes first and `name` the project file's name there.
struct ProjectArgument {
  int index = -1;      // in argv; -1 when there is none
  std::string folder;  // empty: stay in the working folder
  std::string name;    // what the runtime script gets in place of the argument
};
ProjectArgument find_project_argument(int argc, char** argv);
// True for the actions that run on a project.
bool is_project_action(const char* word);
// The command line the runtime script reads: every argument in double quotes, one blank apart.
std::string join_arguments(int argc, char** argv);
void destroy();

// Log level by spdlog's level names ("warning" and "err" too); any other name turns logging off.
void set_log_level(const char* name);
constexpr ID32 kLogLevelSetting = core::id32("engine.runtime.log");
static_assert(kLogLevelSetting == 0x30338ed9u);
void reset_log_level();
void report_crashes();

// One runtime frame: counters, task messages, queues, tick sections, wire and timings.
void frame();
// Number settings written every frame.
constexpr ID32 kAllocatedBytesSetting = 0xe5de74b5u;
constexpr ID32 kFrameWorkSetting = 0xe8965d6fu;

// --- libuv loop and file watching ------------------------------------------------------------

bool init_uv();
void tick_uv();
void* uv_loop();
void init_filewatch();
void shutdown_filewatch();
// A folder and every folder below it (dot folders and deploy folders left out).
void filewatch_add(const char* folder);
// Watches of the path, of folders below it and of folders above it; returns how many.
i32 filewatch_remove(const char* path);
bool add_watch(const char* folder);
bool remove_watch(const char* folder);
i32 watch_count();
const char* watch_path(i32 index);
void record_change(const char* path, const char* root, const char* name, const char* text);
// The file-change block (0 when none), sent on "vorn.assets.watch".
u32 filewatch_block();
void filewatch_send_changes();
void filewatch_clear_changes();
void filewatch_idle_step();

// --- tick sections -------------------------------------------------------------------------

// Every section in order, scheduled ticks first, with queue drains after each list.
void tick_callbacks(double dt);

// --- runtime events ------------------------------------------------------------------------

enum EventKind : u8 { kEventBool = 1, kEventNumber = 2, kEventText = 3, kEventId = 4 };

// One field of an event payload; data belongs to the payload's allocator.
struct EventValue {
  ID32 key;
  u8 kind;
  u32 size;
  void* data;
};
static_assert(sizeof(EventValue) == 24);

struct EventData {
  vn::Hash<EventValue> values;
  vn::Allocator* allocator;

  explicit EventData(vn::Allocator* a);
  ~EventData();
  EventData(const EventData&) = delete;
  EventData& operator=(const EventData&) = delete;

  // Copies size bytes (text values get a NUL that size does not count).
  void set(ID32 key, u8 kind, const void* bytes, u32 size);
  void set_number(ID32 key, double value);
  void set_text(ID32 key, const char* text);
  void set_id(ID32 key, ID32 value);
  const EventValue* get(ID32 key) const;
  double number(ID32 key, double def = 0.0) const;
  ID32 id(ID32 key) const;
  const char* text(ID32 key) const;
};

constexpr ID32 kEventType = core::id32("type");
constexpr ID32 kEventAll = core::id32("*");
// The end-of-frame batch is delivered under this id.
constexpr ID32 kEventBatch = core::id32("engine.runtime.event");
static_assert(kEventBatch == 0x8a019477u);

using EventFn = std::function<void(ID32 id, EventData& payload)>;
void init_events();
void shutdown_events();
UUID listen(ID32 id, EventFn callback);
void unlisten(const UUID& handle);
void emit(ID32 id, EventData& payload, bool re_emission);
void emit_id(ID32 id);
void emit_empty(ID32 id);
u64 event_batch_size();

// --- system cursor requests ----------------------------------------------------------------

constexpr i32 kMaxCursorRequests = 32;
constexpr i32 kDefaultCursor = 1;
void push_mouse_system_cursor(i32 cursor, i32 owner, i32 priority);
void pop_mouse_system_cursor(i32 owner);
void apply_mouse_system_cursor();
i32 current_mouse_system_cursor();
i32 mouse_system_cursor_requests();
// Installs a cursor by index (the window layer sets this).
void set_mouse_system_cursor_handler(void (*install)(i32 cursor));

}  // namespace vorn::runtime

namespace vorn::frame {

using TickFn = std::function<void(double dt)>;
using RemoveFn = std::function<void(void* user)>;
using QueuedFn = std::function<void()>;

enum : u8 { kTickOn = 0, kTickBefore = 1, kTickAfter = 2 };

constexpr ID32 kSectionShutdown = core::id32("shutdown");
constexpr ID32 kSectionInternal = core::id32("internal");
constexpr ID32 kSectionBegin = core::id32("begin");
constexpr ID32 kSectionInit = core::id32("init");
constexpr ID32 kSectionSim = core::id32("sim");
constexpr ID32 kSectionVisual = core::id32("visual");
constexpr ID32 kSectionDebug = core::id32("debug");
constexpr ID32 kSectionEnd = core::id32("end");
constexpr i32 kSectionCount = 8;

void init_ticks();
void shutdown_ticks();
bool ticks_initialized();

// Adding returns the tick handle, 0 when the section or the kind is unknown.
u32 tick_add(ID32 section, u8 kind, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_on(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_before(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_after(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_on_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_before_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_after_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_on(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_before(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_after(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
void make_once(u32 handle);
bool tick_off(u32 handle);
bool tick_valid(u32 handle);

// Runs one list of handles: every callback at most once, later additions in later passes.
void run_tick_list(double dt, vn::Array<u32>& list);
// The list of a section by kind; null for an unknown section or kind.
vn::Array<u32>* section_list(ID32 section, u8 kind);
// Runs one section's before, on and after lists, draining the tick queue after each.
void run_section(i32 index, double dt);

// One-shot queues.
enum class Queue : u8 { tick = 0, next = 1, end = 2 };
void tick_queue(QueuedFn callback);
void tick_next(QueuedFn callback);
void tick_end(QueuedFn callback);
void process_tick_queue(vn::Allocator* allocator, Queue queue);
void flush_tick_queue();
u64 queued_count(Queue queue);
constexpr u64 kQueueDrainLimit = 9999998;

// Scheduled ticks: count 0 runs forever, a negative count ends after the first run.
u32 tick_schedule(double interval, int count, QueuedFn callback, RemoveFn on_remove, void* user);
bool schedule_off(u32 handle);
bool tick_unschedule(u32 handle);
bool schedule_valid(u32 handle);
void process_tick_scheduled();

// Frame counters.
u64 index();
double delta();
double start_time();
// Average of the "engine.frame.delta" samples; 0 without any.
double delta_average();

// Delivers the frame's runtime events again under the batch id, then drops them.
void tick_frame_events();

}  // namespace vorn::frame

namespace vorn::engine {

int run(int argc, char** argv);
int main(int argc, char** argv);
void shutdown();

}  // namespace vorn::engine
