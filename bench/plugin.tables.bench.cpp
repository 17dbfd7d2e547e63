// Plugin module tables: a forwarding slot ("colors" hue_to_rgb) called through the table as a
// plugin calls it, beside the direct engine call (target: within 2 ns); and an output range of
// 10,000 ids filled the way the list entries fill it (engine array, then appended to the
// plugin's range), beside filling an engine array of the same ids (target: under 50 us).
// Input through its table, each beside the engine's own call: 1,000 events read through the
// input_events view (at most 1.05x reading input::events()), input_channels_active on an 8-node
// graph (at most 1.1x), and 64 key events delivered to a plugin listener (input_listen_for) and
// to an engine listener that counts them (at most 1.2x).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

void BM_PluginTablesForwardSlot(benchmark::State& state) {
  auto* table = (const vnColorsTable*)plugin::api_table(VN_COLORS_ID, 0);
  benchmark::DoNotOptimize(table);
  float h = 0.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(table->colors_hue_to_rgb(h));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginTablesForwardSlot);

void BM_PluginTablesForwardDirect(benchmark::State& state) {
  float h = 0.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(color::hue_to_rgb(h));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginTablesForwardDirect);

constexpr u32 kIds = 10000;

void fill(vn::Array<ID32>& ids) {
  for (u32 i = 0; i < kIds; ++i) vn::array::push(ids, (ID32)(i * 2654435761u));
}

void BM_PluginTablesOutputRange(benchmark::State& state) {
  for (auto _ : state) {
    vnRange out{nullptr, 0, 0, sizeof(ID32)};
    plugin::collect<ID32>(&out, "bench", fill);
    benchmark::DoNotOptimize(out.data);
    free(out.data);
  }
  state.SetItemsProcessed(state.iterations() * kIds);
}
BENCHMARK(BM_PluginTablesOutputRange)->Unit(benchmark::kMicrosecond);

void BM_PluginTablesEngineArray(benchmark::State& state) {
  for (auto _ : state) {
    vn::Array<ID32> ids = plugin::temp_array<ID32>();
    fill(ids);
    benchmark::DoNotOptimize(ids.items);
  }
  state.SetItemsProcessed(state.iterations() * kIds);
}
BENCHMARK(BM_PluginTablesEngineArray)->Unit(benchmark::kMicrosecond);

// --- input --------------------------------------------------------------------------------------

void input_with_events(int count) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!input::initialized()) input::init();
  vn::array::clear(input::events());
  for (int i = 0; i < count; ++i) input::feed_key_down(0x61 + i % 26, (u16)(4 + i % 26), false, 0, (f64)i, 0);
}

const vnInputTable* input_slots() { return (const vnInputTable*)plugin::api_table(VN_INPUT_ID, 0); }

u64 sum_keys(const vnInputEvent* events, u64 count) {
  u64 sum = 0;
  for (u64 i = 0; i < count; ++i) sum += (u64)events[i].key;
  return sum;
}

void BM_PluginTablesInputEventsView(benchmark::State& state) {
  input_with_events(1000);
  const vnInputTable* t = input_slots();
  for (auto _ : state) {
    const vnRange* v = t->input_events();
    benchmark::DoNotOptimize(sum_keys((const vnInputEvent*)v->data, v->count));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PluginTablesInputEventsView);

void BM_PluginTablesInputEventsDirect(benchmark::State& state) {
  input_with_events(1000);
  for (auto _ : state) {
    const vn::Array<input::InputEvent>& e = input::events();
    benchmark::DoNotOptimize(sum_keys((const vnInputEvent*)e.items, e.count));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PluginTablesInputEventsDirect);

// Eight nodes after "all" and "any", each removing one channel the next one listens on.
ID32 eight_nodes() {
  input_with_events(0);
  input::clear_graph();
  ID32 last = 0;
  for (u32 i = 0; i < 8; ++i) {
    input::InputNode n{};
    n.id = core::id32("bench.node") + i;
    n.channels = (u16)(1u << i);
    n.minus = (u16)(1u << (i + 1));
    input::define_node_back(n);
    last = n.id;
  }
  return last;
}

void BM_PluginTablesInputChannelsSlot(benchmark::State& state) {
  const ID32 node = eight_nodes();
  const vnInputTable* t = input_slots();
  for (auto _ : state) benchmark::DoNotOptimize(t->input_channels_active(node));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginTablesInputChannelsSlot);

void BM_PluginTablesInputChannelsDirect(benchmark::State& state) {
  const ID32 node = eight_nodes();
  for (auto _ : state) benchmark::DoNotOptimize(input::channels_active(node));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginTablesInputChannelsDirect);

void count_key(const vnInputEvent* e, void* user) { *(u64*)user += (u64)e->key; }

void BM_PluginTablesInputListenerSlot(benchmark::State& state) {
  input_with_events(64);
  u64 seen = 0;
  const u32 h = input_slots()->input_listen_for(VN_INPUT_KEY_DOWN, count_key, &seen);
  for (auto _ : state) input::dispatch_events(input::events());
  input::unlisten(h);
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PluginTablesInputListenerSlot);

void BM_PluginTablesInputListenerDirect(benchmark::State& state) {
  input_with_events(64);
  u64 seen = 0;
  const u32 h = input::listen_for(input::key_down, [&seen](const input::InputEvent& e) { seen += (u64)e.key; });
  for (auto _ : state) input::dispatch_events(input::events());
  input::unlisten(h);
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PluginTablesInputListenerDirect);

}}  // namespace VORN_UNIT
