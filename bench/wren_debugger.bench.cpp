// Script speed with the debugger: each VM benchmark program on a fresh VM with the
// debugger switched off, beside the same program with the debugger on and its listener
// open but no client attached (target: within 5%).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

extern "C" {
#include "core/runtime/lib/wren/wren.h"
}

#include "bench/wren_programs.h"

namespace { namespace VORN_UNIT {

using vorn_bench::Program;

std::string free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&address, sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, (sockaddr*)&address, &length);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

void run(benchmark::State& state, bool debugger) {
  const Program& program = vorn_bench::programs()[(size_t)state.range(0)];
  state.SetLabel(program.name);
  std::string port = free_port();
  for (auto _ : state) {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.debuggerEnabled = debugger ? 1 : 0;
    WrenVM* vm = wrenNewVM(&config);
    if (debugger && !wrenDebuggerListen(vm, port.c_str())) state.SkipWithError("cannot listen");
    // The host polls once a frame; a program here is one frame.
    if (debugger) wrenDebuggerPoll(vm);
    if (wrenInterpret(vm, "bench", program.wren.c_str()) != WREN_RESULT_SUCCESS) state.SkipWithError("script failed");
    wrenFreeVM(vm);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WrenDebuggerOff(benchmark::State& state) { run(state, false); }
void BM_WrenDebuggerListening(benchmark::State& state) { run(state, true); }


BENCHMARK(BM_WrenDebuggerOff)->DenseRange(0, vorn_bench::programCount() - 1)->ArgName("program")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrenDebuggerListening)->DenseRange(0, vorn_bench::programCount() - 1)->ArgName("program")->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
