#pragma once

// The usage answer: what `vorn` prints for a command line that names no action, or a word
// that is no action. main() gives it before anything starts (no memory set-up, task workers,
// log sinks or script VM), since the runtime would print nothing else; every other command
// line goes to the runtime. The runtime script prints the same usage lines (IO.usage_lines).

#include <string>

namespace vorn::runtime {

// The usage lines, in order; each is printed as one line.
struct UsageLines {
  const char* const* lines;
  int count;
};
UsageLines usage_lines();

// The engine version the runtime script reports (the stored version module's RuntimeVersion).
std::string script_runtime_version();

// Fills `out` with the whole answer and returns true when the command line needs nothing but
// the usage: no argument after the executable, or a first argument that is no action
// ("run", "module", "install", ...) or only asks for help ("--help", "-h", "--version"), with
// no later argument that is a flag and no double quote in any argument (the runtime splits
// its command line at them). False, with `out` untouched, when the runtime must start.
bool usage_answer(int argc, char** argv, std::string& out);

}  // namespace vorn::runtime
