#include "core/runtime/script/vorn.script.debugger.h"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "core/runtime/vorn.config.h"

namespace vorn::script::debugger {

namespace {
struct State {
  bool default_enabled = true;
  bool settings_read = false;
  bool listening = false;
};
State g;
}  // namespace

void set_enabled_default(bool enabled) { g.default_enabled = enabled; }
bool enabled_default() { return g.default_enabled; }

Settings read_settings() {
  Settings s;
  s.enabled = g.default_enabled;
  s.port = kDefaultPort;
  if (vorn::config::initialized()) {
    s.enabled = vorn::config::get_bool(kEnabledKey, g.default_enabled);
    f64 port = vorn::config::get_number(kPortKey, (f64)kDefaultPort);
    s.port = (port >= -2147483648.0 && port <= 2147483647.0) ? (i32)port : kDefaultPort;
  }
  return s;
}

void init(WrenVM* vm) {
  (void)vm;
  reset();
}

bool listen(WrenVM* vm) {
  if (!vm) return false;
  if (g.settings_read) return g.listening;
  g.settings_read = true;
  Settings s = read_settings();
  if (!s.enabled) {
    wrenDebuggerSetEnabled(vm, false);
    spdlog::info("vorn / wren / debugger / off, `vorn.debugger.enabled` is false\n");
    g.listening = false;
    return false;
  }
  char port[16];
  snprintf(port, sizeof(port), "%d", s.port);
  g.listening = wrenDebuggerListen(vm, port);
  if (g.listening) spdlog::info("vorn / wren / debugger / listening on port {}\n", s.port);
  return g.listening;
}

void poll(WrenVM* vm) {
  if (listen(vm)) wrenDebuggerPoll(vm);
}

void wait_for_client(WrenVM* vm) {
  if (listen(vm)) wrenDebuggerWaitForClient(vm);
}

void reset() {
  g.settings_read = false;
  g.listening = false;
}

}  // namespace vorn::script::debugger
