// Plugin module tables: a forwarding slot ("colors" hue_to_rgb) called through the table as a
// plugin calls it, beside the direct engine call (target: within 2 ns); and an output range of
// 10,000 ids filled the way the list entries fill it (engine array, then appended to the
// plugin's range), beside filling an engine array of the same ids (target: under 50 us).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"

namespace {

using namespace vorn;

void BM_PluginTablesForwardSlot(benchmark::State& state) {
  auto* table = (const vnColorsTable*)plugin::api_table(VN_COLORS_ID, 0);
  benchmark::DoNotOptimize(table);
  float h = 0.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(table->colors_hue_to_rgb(h));
  }
}
BENCHMARK(BM_PluginTablesForwardSlot);

void BM_PluginTablesForwardDirect(benchmark::State& state) {
  float h = 0.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(color::hue_to_rgb(h));
  }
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
}
BENCHMARK(BM_PluginTablesOutputRange)->Unit(benchmark::kMicrosecond);

void BM_PluginTablesEngineArray(benchmark::State& state) {
  for (auto _ : state) {
    vn::Array<ID32> ids = plugin::temp_array<ID32>();
    fill(ids);
    benchmark::DoNotOptimize(ids.items);
  }
}
BENCHMARK(BM_PluginTablesEngineArray)->Unit(benchmark::kMicrosecond);

}  // namespace
