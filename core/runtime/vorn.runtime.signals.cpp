// Stop signals (SIGTERM, SIGINT): the first interrupts the running script at its next loop,
// call or return and is taken by the main loop, which quits; a second ends the process at once.

#include <atomic>
#include <csignal>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"

namespace vorn::runtime {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

std::atomic<int> g_received{0};  // the first stop signal, kept until the handlers go
std::atomic<bool> g_taken{false};
std::atomic<WrenVM*> g_vm{nullptr};
struct sigaction g_previous[2];
bool g_installed = false;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<WrenVM*>::is_always_lock_free,
              "the handler uses only lock-free atomics");

void on_stop_signal(int signal) {
  int none = 0;
  if (!g_received.compare_exchange_strong(none, signal)) _exit(128 + signal);
  if (WrenVM* vm = g_vm.load()) wrenInterrupt(vm, signal);
}

const char* signal_name(int signal) { return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "a signal"; }

}  // namespace

void install_stop_signals() {
  if (g_installed) return;
  g_received.store(0);
  g_taken.store(false);
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &sa, &g_previous[i]);
  g_installed = true;
}

void restore_stop_signals() {
  if (!g_installed) return;
  for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
  g_installed = false;
  g_received.store(0);
  g_taken.store(false);
}

void set_interruptible_vm(WrenVM* vm) { g_vm.store(vm); }
WrenVM* interruptible_vm() { return g_vm.load(); }

int stop_signal() { return g_received.load(); }
bool stop_signal_pending() { return g_received.load() != 0 && !g_taken.load(); }

bool take_stop_signal() {
  int signal = g_received.load();
  if (signal == 0 || g_taken.exchange(true)) return false;
  spdlog::error("vorn / runtime / {} received, shutting down (a second one ends the process at once)\n",
                signal_name(signal));
  // Shutdown may run script again: the interrupt has done its work.
  if (WrenVM* vm = g_vm.load()) wrenClearInterrupt(vm);
  return true;
}

bool quit_on_stop_signal() {
  if (!take_stop_signal()) return false;
  quit(128 + stop_signal());
  return true;
}

}  // namespace vorn::runtime
