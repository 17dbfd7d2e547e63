// Handle-array lookups beside a plain vector index; allocate+free with the capture hook
// installed and tracking off, beside the malloc allocator's own figure (memory.bench.cpp).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/core/vn/parray.h"

namespace { namespace VORN_UNIT {

constexpr u32 kLookups = 4096;

struct Fixture {
  vn::MallocAllocator alloc;
  vorn::parray<u64> pool{&alloc};
  std::vector<u32> handles;
  std::vector<u64> plain;
  std::vector<u32> indices;
  explicit Fixture(u32 kItems) {
    std::vector<u32> all;
    for (u32 i = 0; i < kItems; ++i) {
      all.push_back(vorn::parray<u64>::add(pool, i));
      plain.push_back(i);
    }
    // Churn a little so dense and sparse orders differ.
    std::mt19937 rng(3);
    for (u32 i = 0; i < kItems / 4; ++i) {
      u32 k = rng() % kItems;
      if (!vorn::parray<u64>::valid(pool, all[k])) continue;
      vorn::parray<u64>::remove(pool, all[k], nullptr);
      all[k] = vorn::parray<u64>::add(pool, k);
    }
    for (u32 i = 0; i < kLookups; ++i) {
      u32 k = rng() % kItems;
      handles.push_back(all[k]);
      indices.push_back(k);
    }
  }
};

// Pools of 4,096 items (fits the first cache levels) and 65,536 items.
Fixture& fixture(i64 items) {
  static Fixture* small = new Fixture(1u << 12);
  static Fixture* large = new Fixture(1u << 16);
  return items <= (1 << 12) ? *small : *large;
}

void BM_parray_valid_get(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 h : f.handles)
      if (vorn::parray<u64>::valid(f.pool, h)) sum += f.pool[h];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_parray_valid_get)->Arg(1 << 12)->Arg(1 << 16);

void BM_parray_get(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 h : f.handles) sum += f.pool[h];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_parray_get)->Arg(1 << 12)->Arg(1 << 16);

void BM_vector_index(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 i : f.indices) sum += f.plain[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_vector_index)->Arg(1 << 12)->Arg(1 << 16);

constexpr u32 kBatch = 64;

// Same sizes and shape as the malloc allocator benchmark, with the capture hook installed.
void BM_malloc_allocator_alloc_free_hook_tracking_off(benchmark::State& state) {
  std::vector<u64> sizes(kBatch);
  std::mt19937 rng(7);
  for (auto& v : sizes) v = 16 + (rng() % 241);
  vn::AllocationHook saved = vn::allocation_hook();
  vorn::memory::install_hook();
  vn::MallocAllocator alloc;
  void* blocks[kBatch];
  for (auto _ : state) {
    for (u32 i = 0; i < kBatch; ++i) blocks[i] = alloc.allocate(sizes[i], 8, __FILE__, __func__, __LINE__);
    benchmark::DoNotOptimize(blocks);
    for (u32 i = 0; i < kBatch; ++i) alloc.deallocate(blocks[i]);
  }
  vn::set_allocation_hook(saved);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_malloc_allocator_alloc_free_hook_tracking_off);

}}  // namespace VORN_UNIT
