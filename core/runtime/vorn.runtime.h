#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.events.h"
#include "core/runtime/vorn.runtime.filewatch.h"
#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::runtime {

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
// The project file a project action would open, as the runtime script names it, when it is not
// there (relative to the working folder); empty when it is there or the action opens none. A
// missing one ends the start with one line and exit 1, before the runtime script boots.
std::string missing_project_file(int argc, char** argv);
// True for the actions that run on a project.
bool is_project_action(const char* word);
// The command line the runtime script reads: every argument in double quotes, one blank apart.
std::string join_arguments(int argc, char** argv);
void destroy();

// One runtime frame: counters, task messages, queues, tick sections, wire and timings.
void frame();
// Number settings written every frame.
constexpr ID32 kAllocatedBytesSetting = 0xe5de74b5u;
constexpr ID32 kFrameWorkSetting = 0xe8965d6fu;

// --- tick sections -------------------------------------------------------------------------

// Every section in order, scheduled ticks first, with queue drains after each list.
void tick_callbacks(double dt);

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
// Installs a system cursor at once, outside the request table (the next change of the requests
// installs their winner again).
void set_mouse_system_cursor(i32 cursor);

}  // namespace vorn::runtime


namespace vorn::engine {

int run(int argc, char** argv);
int main(int argc, char** argv);
void shutdown();

}  // namespace vorn::engine
