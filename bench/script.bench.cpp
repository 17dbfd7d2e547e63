// Script host: the safe call beside a bare wrenCall on the same method, and creating and
// removing 100k callbacks.
#include <benchmark/benchmark.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

struct Bench {
  WrenVM* vm;
  WrenHandle* receiver;
  WrenHandle* method;
  Bench() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    wrenInterpret(vm, "bench", "class Counter {\n  construct new() { _n = 0 }\n  add(x) { _n = _n + x }\n}\n"
                               "var C = Counter.new()\n");
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench", "C", 0);
    receiver = wrenGetSlotHandle(vm, 0);
    method = wrenMakeCallHandle(vm, "add(_)");
  }
  ~Bench() {
    wrenReleaseHandle(vm, method);
    wrenReleaseHandle(vm, receiver);
    wrenFreeVM(vm);
  }
  void args() {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, receiver);
    wrenSetSlotDouble(vm, 1, 1.0);
  }
};

void BM_ScriptBareWrenCall(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.args();
    benchmark::DoNotOptimize(wrenCall(b.vm, b.method));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptBareWrenCall);

// Target: at most 0.2 us above BM_ScriptBareWrenCall.
void BM_ScriptSafeCall(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.args();
    benchmark::DoNotOptimize(script::call(b.vm, b.method, "bench"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptSafeCall);

// Target: under 10 ms for 100k creates and 100k removes.
void BM_ScriptCallbacks100k(benchmark::State& state) {
  Bench b;
  static u32 handles[100000];
  for (auto _ : state) {
    script::Callback proto{0, 0, b.vm, b.receiver, b.method};
    for (u32 i = 0; i < 100000; ++i) handles[i] = script::create_callback(proto, (i32)i);
    for (u32 i = 0; i < 100000; ++i) script::remove_callback(handles[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ScriptCallbacks100k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
