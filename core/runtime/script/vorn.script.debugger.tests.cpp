#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/vorn.test.h"

namespace {

using namespace vorn::script;

WrenVM* new_vm() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.debuggerEnabled = 1;
  return wrenNewVM(&config);
}

bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((uint16_t)port);
  bool ok = connect(fd, (sockaddr*)&address, sizeof(address)) == 0;
  close(fd);
  return ok;
}

void register_host() {
  vorn::test::register_test("script.debugger", "host settings and listener", [] {
    bool saved = debugger::enabled_default();

    // The release runtime's default: no listener, the VM's switch off, and only once.
    debugger::set_enabled_default(false);
    VORN_CHECK("script.debugger", "off by default under the release runtime", !debugger::read_settings().enabled);
    debugger::reset();
    WrenVM* vm = new_vm();
    VORN_CHECK("script.debugger", "listen refuses when off", !debugger::listen(vm) && !wrenDebuggerIsListening(vm));
    debugger::poll(vm);
    VORN_CHECK("script.debugger", "polling stays off", !wrenDebuggerIsListening(vm));
    wrenFreeVM(vm);

    // The development runtime's default: the listener opens on the default port, or the
    // port is taken and the attempt is not repeated.
    debugger::set_enabled_default(true);
    debugger::Settings settings = debugger::read_settings();
    VORN_CHECK("script.debugger", "on by default under the development runtime",
               settings.enabled && settings.port == debugger::kDefaultPort);
    debugger::reset();
    vm = new_vm();
    bool open = debugger::listen(vm);
    VORN_CHECK("script.debugger", "the answer matches the listener", open == wrenDebuggerIsListening(vm));
    if (open) VORN_CHECK("script.debugger", "a client reaches the loopback port", connects(debugger::kDefaultPort));
    VORN_CHECK("script.debugger", "a second listen gives the same answer", debugger::listen(vm) == open);
    wrenFreeVM(vm);

    debugger::reset();
    debugger::set_enabled_default(saved);
  });
}
VORN_TEST_REGISTRAR(register_host);

}  // namespace
