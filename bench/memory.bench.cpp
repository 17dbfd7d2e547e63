// Allocators and the hash map, each beside its reference in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"

namespace { namespace VORN_UNIT {

constexpr u32 kBatch = 64;

// Block sizes from 16 to 256 bytes in a fixed mixed order.
const std::vector<u64>& block_sizes() {
  static std::vector<u64> sizes = [] {
    std::vector<u64> s(kBatch);
    std::mt19937 rng(7);
    for (auto& v : s) v = 16 + (rng() % 241);
    return s;
  }();
  return sizes;
}

void BM_malloc_allocator_alloc_free(benchmark::State& state) {
  vn::MallocAllocator alloc;
  const auto& sizes = block_sizes();
  void* blocks[kBatch];
  for (auto _ : state) {
    for (u32 i = 0; i < kBatch; ++i) blocks[i] = alloc.allocate(sizes[i], 8, __FILE__, __func__, __LINE__);
    benchmark::DoNotOptimize(blocks);
    for (u32 i = 0; i < kBatch; ++i) alloc.deallocate(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_malloc_allocator_alloc_free);

void BM_libc_malloc_free(benchmark::State& state) {
  const auto& sizes = block_sizes();
  void* blocks[kBatch];
  for (auto _ : state) {
    for (u32 i = 0; i < kBatch; ++i) blocks[i] = malloc(sizes[i]);
    benchmark::DoNotOptimize(blocks);
    for (u32 i = 0; i < kBatch; ++i) free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_libc_malloc_free);

void BM_scratch_ring_alloc_free_in_order(benchmark::State& state) {
  vn::MallocAllocator backing;
  vn::ScratchAllocator ring(&backing, 1u << 20);
  const auto& sizes = block_sizes();
  void* blocks[kBatch];
  for (auto _ : state) {
    for (u32 i = 0; i < kBatch; ++i) blocks[i] = ring.allocate(sizes[i], 8, __FILE__, __func__, __LINE__);
    benchmark::DoNotOptimize(blocks);
    for (u32 i = 0; i < kBatch; ++i) ring.deallocate(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  bool in_ring = (char*)blocks[0] >= ring.buffer_begin() && (char*)blocks[kBatch - 1] < ring.buffer_end();
  if (!in_ring) state.SkipWithError("ring fell back to its backing");
}
BENCHMARK(BM_scratch_ring_alloc_free_in_order);

constexpr u64 kKeys = 1u << 20;

std::vector<u64> make_keys(bool pointer_like) {
  std::vector<u64> keys(kKeys);
  for (u64 i = 0; i < kKeys; ++i) keys[i] = pointer_like ? 0x7f3a00000000ull + i * 16 : i;
  return keys;
}

// Lookup order: a fixed shuffle of the keys, so that neither map gets a sequential walk.
std::vector<u64> lookup_order(const std::vector<u64>& keys) {
  std::vector<u64> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
  return order;
}

void BM_vn_hash_get(benchmark::State& state) {
  bool pointer_like = state.range(0) != 0;
  std::vector<u64> keys = make_keys(pointer_like);
  std::vector<u64> order = lookup_order(keys);
  vn::MallocAllocator alloc;
  vn::Hash<u64> map(&alloc);
  for (u64 k : keys) vn::hash::set(map, k, k ^ 0x55);
  u64 i = 0, sum = 0;
  for (auto _ : state) {
    sum += vn::hash::get(map, order[i], (u64)0);
    i = (i + 1) & (kKeys - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(pointer_like ? "pointer-like keys" : "sequential keys");
}
BENCHMARK(BM_vn_hash_get)->Arg(0)->Arg(1);

void BM_std_unordered_map_find(benchmark::State& state) {
  bool pointer_like = state.range(0) != 0;
  std::vector<u64> keys = make_keys(pointer_like);
  std::vector<u64> order = lookup_order(keys);
  std::unordered_map<u64, u64> map;
  for (u64 k : keys) map.emplace(k, k ^ 0x55);
  u64 i = 0, sum = 0;
  for (auto _ : state) {
    auto it = map.find(order[i]);
    sum += it == map.end() ? 0 : it->second;
    i = (i + 1) & (kKeys - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(pointer_like ? "pointer-like keys" : "sequential keys");
}
BENCHMARK(BM_std_unordered_map_find)->Arg(0)->Arg(1);

}}  // namespace VORN_UNIT
