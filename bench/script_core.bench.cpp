// Script core classes: one frame of 10,000 Frame.on callbacks beside 10,000 plain wrenCalls of
// the same functions; the difference is the host's per-frame overhead.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kCallbacks = 10000;

struct FrameBench {
  WrenVM* vm;
  std::vector<WrenHandle*> functions;
  WrenHandle* call = nullptr;
  FrameBench() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    if (!frame::ticks_initialized()) frame::init_ticks();
    script::add_core_classes();
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    wrenInterpret(vm, "bench_frame",
                  "import \"vorn: frame\" for Frame\n"
                  "var N = 0\n"
                  "var Fns = []\n"
                  "for (i in 0...10000) Fns.add(Fn.new {|dt| N = N + 1 })\n"
                  "class B {\n"
                  "  static register() { Fns.map {|f| Frame.on(\"sim\", 0, f) }.toList }\n"
                  "}\n");
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_frame", "Fns", 0);
    for (int i = 0; i < kCallbacks; ++i) {
      wrenGetListElement(vm, 0, i, 1);
      functions.push_back(wrenGetSlotHandle(vm, 1));
    }
    call = wrenMakeCallHandle(vm, "call(_)");
  }
  void register_all() { wrenInterpret(vm, "bench_frame_register", "import \"bench_frame\" for B\nB.register()\n"); }
  ~FrameBench() {
    script::release_frame_callbacks(vm);
    for (WrenHandle* h : functions) wrenReleaseHandle(vm, h);
    wrenReleaseHandle(vm, call);
    wrenFreeVM(vm);
  }
};

// Reference: the same 10,000 functions called directly.
void BM_ScriptFrameOnReferenceWrenCall(benchmark::State& state) {
  FrameBench b;
  for (auto _ : state) {
    for (WrenHandle* f : b.functions) {
      wrenEnsureSlots(b.vm, 2);
      wrenSetSlotHandle(b.vm, 0, f);
      wrenSetSlotDouble(b.vm, 1, 0.016);
      benchmark::DoNotOptimize(wrenCall(b.vm, b.call));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
BENCHMARK(BM_ScriptFrameOnReferenceWrenCall)->Unit(benchmark::kMillisecond);

// Target: at most 2 ms per frame above BM_ScriptFrameOnReferenceWrenCall.
void BM_ScriptFrameOn10k(benchmark::State& state) {
  FrameBench b;
  b.register_all();
  vn::Array<u32>* list = frame::section_list(frame::kSectionSim, frame::kTickOn);
  if (!list || script::frame_callback_count(b.vm) != (u64)kCallbacks) {
    state.SkipWithError("callbacks were not registered");
    return;
  }
  for (auto _ : state) frame::run_tick_list(0.016, *list);
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
BENCHMARK(BM_ScriptFrameOn10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
