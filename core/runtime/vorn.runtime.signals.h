#pragma once

// Stop signals (SIGTERM, SIGINT). The first interrupts the script VM named here at its next
// loop, call or return, and waits for the main loop to take it; a second ends the process
// at once with the exit code 128 + the signal.

typedef struct WrenVM WrenVM;

namespace vorn::runtime {

void install_stop_signals();
void restore_stop_signals();
void set_interruptible_vm(WrenVM* vm);
WrenVM* interruptible_vm();
int stop_signal();  // the signal received, 0 for none
bool stop_signal_pending();  // received and not yet taken
// True once, for the first signal: logs it and clears the VM's interrupt (shutdown may run
// script again).
bool take_stop_signal();
// take_stop_signal, then quit with 128 + the signal (before the main loop runs; the loop
// turns a taken signal into its quit event).
bool quit_on_stop_signal();

}  // namespace vorn::runtime
