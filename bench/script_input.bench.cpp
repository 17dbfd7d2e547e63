// Input to scripts: one frame of 64 key events through the input jobs (the events list written
// in batches of 8, internal_events() per batch, a script listener called per event, tick_pre)
// beside the same 64 events delivered to a C++ listener of the input module in the same run.
// Goal: under 0.3 ms a frame, and no script heap growth per frame (key events carry no text).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.wren.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kEvents = 64;
u64 g_sink = 0;

void ignore_quit(int) {}

void feed_frame() {
  input::reset_frame();
  for (int i = 0; i < kEvents; ++i) input::feed_key_down(0x61 + i % 26, (u16)(4 + i % 26), false, 0, (f64)i, 1);
}

// The host VM with "vorn: input" bound and one script listener of key_down at `any`.
struct ScriptInput {
  bool ok = false;
  ScriptInput() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!core::alloc()) core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    frame::init_ticks();
    if (!input::initialized()) input::init();
    script::set_quit_fn(ignore_quit);
    if (!script::vm()) script::init("");
    WrenVM* vm = script::vm();
    if (script::input::bound()) {
      ok = true;
      return;
    }
    std::string module = test::blocks_fixture::read_source("modules/vorn/assets/input.wren");
    ok = bench::interpret_once(vm, "vorn: input", module) &&
         wrenInterpret(vm, "bench_script_input",
                       "import \"vorn: input\" for Input, InputType\n"
                       "class Sum {\n  static value { __value }\n  static value=(v) { __value = v }\n}\n"
                       "Sum.value = 0\n") ==
             WREN_RESULT_SUCCESS &&
         script::input::bound();
  }
};

void BM_script_input_64_key_events_through_the_jobs(benchmark::State& state) {
  static ScriptInput setup;
  if (!setup.ok) {
    state.SkipWithError("the input module did not load");
    return;
  }
  WrenVM* vm = script::vm();
  wrenInterpret(vm, "bench_script_input_listen",
                "import \"vorn: input\" for Input, InputType\nimport \"bench_script_input\" for Sum\n"
                "var Id = Input.listen_for(InputType.key_down) { |key, scan, repeat, mods| Sum.value = Sum.value + key }\n");
  feed_frame();
  script::input::tick_events();  // warm: first calls make nothing new afterwards
  u64 before = script::bytes_allocated();
  for (auto _ : state) script::input::tick_events();
  u64 after = script::bytes_allocated();
  wrenInterpret(vm, "bench_script_input_unlisten",
                "import \"vorn: input\" for Input\nimport \"bench_script_input_listen\" for Id\nInput.unlisten(Id)\n");
  state.SetItemsProcessed(state.iterations() * (int64_t)input::events().count);
  input::reset_frame();
  state.counters["goal_ms"] = 0.3;
  state.counters["vm_bytes_grown"] = (double)(after > before ? after - before : 0);
}
BENCHMARK(BM_script_input_64_key_events_through_the_jobs)->Unit(benchmark::kMicrosecond);

void BM_reference_64_key_events_to_a_cpp_listener(benchmark::State& state) {
  static ScriptInput setup;  // the same module state (the script row's listener is gone)
  u32 handle = input::listen_for_at(input::key_down, input::id_any, [](const input::InputEvent& e) { g_sink += (u64)e.key; });
  feed_frame();
  for (auto _ : state) {
    input::dispatch_events(input::events());
    input::process_events(input::events());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)input::events().count);
  input::unlisten(handle);
  input::reset_frame();
  benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_reference_64_key_events_to_a_cpp_listener)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
