// The Direct3D 12 device's RTV slot allocator: 1,000,000 allocate/free pairs beside the same
// pairs on a plain std::vector<int> free stack in the same run. The allocator needs no device
// (slots are indices; no descriptor is written). Built with VORN_DX12 only.
#include <benchmark/benchmark.h>

#include <vector>

#ifdef VORN_DX12
#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace { namespace VORN_UNIT {

using namespace vorn::render::backend;

constexpr int kPairs = 1000000;

void BM_DX12RtvSlotPairs(benchmark::State& state) {
  DeviceDX12 device;
  // A few slots in use, as after start-up, so pairs take freed slots and bump alike.
  for (int i = 0; i < 16; ++i) device.alloc_rtv_slot();
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      int slot = device.alloc_rtv_slot();
      sum += slot;
      device.free_rtv_slot(slot);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_DX12RtvSlotPairs)->Unit(benchmark::kMillisecond);

void BM_DX12RtvSlotPairsVectorReference(benchmark::State& state) {
  std::vector<int> free_stack;
  int used = 0;
  const int capacity = kRTVSlots;
  auto alloc = [&]() -> int {
    if (!free_stack.empty()) {
      int s = free_stack.back();
      free_stack.pop_back();
      return s;
    }
    return used < capacity ? used++ : -1;
  };
  auto release = [&](int slot) {
    if (slot >= 0 && slot < used) free_stack.push_back(slot);
  };
  for (int i = 0; i < 16; ++i) alloc();
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      int slot = alloc();
      sum += slot;
      release(slot);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_DX12RtvSlotPairsVectorReference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
#endif
