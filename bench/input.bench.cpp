// Input: 200 events delivered to 100 listeners of their kind through the graph (goal under
// 0.2 ms), beside a plain loop that calls 100 std::function per event.

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/input/vorn.input.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

u64 g_sink = 0;

void ensure_input() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!input::initialized()) input::init();
}

// A graph of a few layers, as a game with a UI would have.
void build_graph() {
  input::clear_graph();
  const char* layers[] = {"ui", "menu", "game", "camera"};
  for (const char* name : layers) {
    input::InputNode n{};
    n.id = core::id32(name);
    n.channels = 0x0001;
    input::define_node_back(n);
  }
}

void feed_events(int count) {
  vn::array::clear(input::events());
  for (int i = 0; i < count; ++i) input::feed_key_down(0x61 + i % 26, (u16)(4 + i % 26), i > 0, 0, (f64)i, 1);
}

void BM_input_dispatch_200_events_100_listeners(benchmark::State& state) {
  ensure_input();
  build_graph();
  const ID32 nodes[] = {input::id_any, core::id32("ui"), core::id32("menu"), core::id32("game"),
                        core::id32("camera")};
  std::vector<u32> handles;
  for (int i = 0; i < 100; ++i)
    handles.push_back(input::listen_for_at(input::key_down, nodes[i % 5],
                                           [](const input::InputEvent& e) { g_sink += (u64)e.key; }));
  feed_events(200);
  for (auto _ : state) input::dispatch_events(input::events());
  state.SetItemsProcessed(state.iterations() * (int64_t)input::events().count);
  for (u32 h : handles) input::unlisten(h);
  input::reset_frame();
  benchmark::DoNotOptimize(g_sink);
  state.counters["goal_ms"] = 0.2;
}
BENCHMARK(BM_input_dispatch_200_events_100_listeners)->Unit(benchmark::kMicrosecond);

void BM_reference_200_events_100_functions(benchmark::State& state) {
  ensure_input();
  std::vector<std::function<void(const input::InputEvent&)>> fns;
  for (int i = 0; i < 100; ++i) fns.emplace_back([](const input::InputEvent& e) { g_sink += (u64)e.key; });
  feed_events(200);
  const vn::Array<input::InputEvent>& list = input::events();
  for (auto _ : state)
    for (const input::InputEvent& e : list)
      for (auto& fn : fns) fn(e);
  state.SetItemsProcessed(state.iterations() * (int64_t)list.count);
  input::reset_frame();
  benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_reference_200_events_100_functions)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
