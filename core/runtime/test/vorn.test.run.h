#pragma once

// What the runtime sets up for a `--run-tests` run besides the filter: the suites' order
// ("--shuffle[=SEED]"), the stop signals that end a stuck run and the line naming the case a
// fault ends.

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::test {

// How the suites are ordered. Shuffled: the suites in an order drawn from the seed (cases keep
// their order within a suite), the seed printed when the run starts.
struct Order {
  bool shuffle = false;
  u64 seed = 0;
  std::string error;  // a "--shuffle=" whose seed is not a decimal number
};

// Reads "--shuffle" or "--shuffle=SEED" from a command line of quoted arguments; a bare
// "--shuffle" draws a new seed.
Order scan_order(const char* command_line);
// The order of the next runs (a default Order: registration order).
void set_order(const Order& order);

// From here on the first SIGTERM or SIGINT ends the process at once (128 + the signal) with
// a line naming the case that was running. A forked child keeps the default action.
void end_on_stop_signals();
// From here on a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) writes the line "vorn / test /
// SIGSEGV while running `suite / case`: the run ends" and then ends the process as the action
// installed before would have. A forked child writes no line.
void name_case_on_faults();
// "suite / case" of the running case ("" between cases).
std::string running_case();

}  // namespace vorn::test
