// Asset handle lookups: assets::get_handle over a registry of 10,000 assets of 16 types, beside
// its reference, a lookup of the same keys in a plain std::unordered_map. Each iteration does
// 4,096 lookups (hits), so items/s is lookups per second.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kAssets = 10000;
constexpr u32 kTypes = 16;
constexpr u32 kLookups = 4096;

struct Keys {
  std::vector<ID32> types, assets;
};

const Keys& keys() {
  static Keys k = [] {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    if (!assets::initialized()) assets::init();
    Keys out;
    for (u32 i = 0; i < kAssets; ++i) {
      u32 t = i % kTypes;
      ID32 type = core::hash_32(&t, sizeof(t));
      ID32 asset = core::hash_32(&i, sizeof(i));
      assets::set_handle(type, asset, i + 1);
      out.types.push_back(type);
      out.assets.push_back(asset);
    }
    return out;
  }();
  return k;
}

void BM_AssetsGetHandle(benchmark::State& state) {
  const Keys& k = keys();
  u64 sum = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kLookups; ++i) {
      u32 at = (i * 2654435761u) % kAssets;
      sum += assets::get_handle(k.types[at], k.assets[at]);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations() * kLookups);
}
BENCHMARK(BM_AssetsGetHandle);

void BM_AssetsGetHandleReference(benchmark::State& state) {
  const Keys& k = keys();
  std::unordered_map<u64, u32> map;
  for (u32 i = 0; i < kAssets; ++i) map[((u64)k.types[i] << 32) | k.assets[i]] = i + 1;
  u64 sum = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kLookups; ++i) {
      u32 at = (i * 2654435761u) % kAssets;
      auto it = map.find(((u64)k.types[at] << 32) | k.assets[at]);
      sum += it == map.end() ? 0 : it->second;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((i64)state.iterations() * kLookups);
}
BENCHMARK(BM_AssetsGetHandleReference);

}}  // namespace VORN_UNIT
