#pragma once

// The usage answer: what `vorn` prints for a command line that names no action, asks for help,
// or starts with a word that is no action. main() gives it before anything starts (no memory set-up, task workers,
// log sinks or script VM), since the runtime would print nothing else; every other command
// line goes to the runtime. The runtime script prints the same usage lines (IO.usage_lines).

#include <string>

#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime {

// The usage lines, in order; each is printed as one line.
struct UsageLines {
  const char* const* lines;
  int count;
};
UsageLines usage_lines();

// The engine version the runtime script reports (the stored version module's RuntimeVersion).
std::string script_runtime_version();

// What main() prints for a command line that needs nothing but the usage, and how it ends.
struct UsageAnswer {
  std::string text;
  int exit_code = 0;       // 0 for the usage asked for, 2 for a command line that names no action
  bool to_stderr = false;  // the usage after an error goes to standard error
};

// Fills `out` and returns true when the command line needs nothing but the usage: no argument
// after the executable, a first argument that only asks for help ("--help", "-h", "--version"),
// a first argument that is no action ("run", "module", "install", ...), or only flags without
// "--run-tests" (there is nothing for them to act on). No argument may hold a double quote
// (the runtime splits its command line at them). False, with `out` untouched, when the
// runtime must start.
bool usage_answer(int argc, char** argv, UsageAnswer& out);

// The release boot's switch: "--release" after the action "run" (a plain `vorn run` never sets
// it). The project's settings then name the entry module ("engine.release.entry") and the
// renderer module ("engine.release.renderer", default "none"); its release parcels are the
// "*.parcel" files of its "parcels" folder (see docs/boot.md).
constexpr const char* kReleaseFlag = "--release";
constexpr const char* kReleaseParcelFolder = "parcels";
constexpr ID32 kReleaseEntrySetting = core::id32("engine.release.entry");
constexpr ID32 kReleaseRendererSetting = core::id32("engine.release.renderer");
bool release_requested(int argc, char** argv);

}  // namespace vorn::runtime
