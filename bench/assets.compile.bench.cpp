// Needs-compile scans and the compile order at 10,000 records (targets: under 20 ms each).
// - BM_AssetsModifiedUnchanged: `db_modified` over 10,000 records whose compile records match
//   (same time, same handler version), so nothing is read from disk and nothing is listed. Its
//   reference, BM_AssetsModifiedUnchangedReference, does the same lookups and comparisons over
//   a std::unordered_map.
// - BM_AssetsCompileOrder: `db_compile_order` of 10,000 records with 50,000 dependency pairs
//   (each record depends on five earlier ones, listed newest first so that most have to wait).
//   Its reference, BM_AssetsCompileOrderReference, orders the same graph with a plain
//   std::vector/std::unordered_map queue. Both copy the list into place each iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench.assets.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"


namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kRecords = 10000;
constexpr int kDepsEach = 5;

UUID uuid_of(int i) { return UUID{0x1000000ull + (u64)i, 0x2000000ull + (u64)i}; }

// A database of kRecords in-memory records, each with a matching compile record, and
// kRecords * kDepsEach dependency pairs.
struct Compiled {
  u32 handle = 0;
  assets::DBData* d = nullptr;
  std::vector<std::vector<int>> deps;  // per record, the records it depends on
  Compiled() {
    bench::start_asset_modules();
    handle = assets::db::init();
    d = assets::db::data(handle);
    const u64 type = assets::compile_hash("image"), version = assets::compile_hash("v1");
    char name[64];
    for (int i = 0; i < kRecords; ++i) {
      int n = snprintf(name, sizeof(name), "d%d/f%d.png", i / 100, i % 100);
      assets::DBItem item;
      item.asset = (char*)malloc((size_t)n + 1);
      memcpy(item.asset, name, (size_t)n + 1);
      item.asset_len = n;
      item.asset_key = core::hash_32(name, (u64)n);
      item.uuid = uuid_of(i);
      item.modified_time = 1000.0 + i;
      item.root_index = 0;
      vn::hash::set(d->asset_index, item.asset_key, d->items.count);
      vn::hash::set(d->uuid_index, assets::uuid_key(item.uuid), d->items.count);
      vn::array::push(d->items, item);
      assets::DBTimes t;
      t.time = item.modified_time;
      t.root = 0;
      t.hash = UUID{1, 1};
      assets::times_add_version(t, type, version);
      vn::hash::set(d->times, item.asset_key, t);
    }
    std::mt19937 rng(51);
    deps.resize(kRecords);
    for (int i = 1; i < kRecords; ++i)
      while ((int)deps[i].size() < std::min(kDepsEach, i)) {
        int j = (int)(rng() % (u32)i);
        if (std::find(deps[i].begin(), deps[i].end(), j) == deps[i].end()) deps[i].push_back(j);
      }
    // The first records have fewer earlier ones: the last records take one more each until
    // there are kRecords * kDepsEach pairs, so the graph stays free of cycles.
    size_t pairs = 0;
    for (const auto& list : deps) pairs += list.size();
    for (int i = kRecords - 1; pairs < (size_t)kRecords * kDepsEach; --i) {
      int j = (int)(rng() % (u32)i);
      if (std::find(deps[i].begin(), deps[i].end(), j) != deps[i].end()) {
        ++i;
        continue;
      }
      deps[i].push_back(j);
      ++pairs;
    }
    for (int i = 0; i < kRecords; ++i)
      for (int j : deps[i]) assets::db_references_add(*d, uuid_of(i), uuid_of(j), true);
  }
};

Compiled& compiled() {
  static Compiled c;
  return c;
}

void BM_AssetsModifiedUnchanged(benchmark::State& state) {
  Compiled& c = compiled();
  vn::Array<assets::DBItem> out(vn::default_allocator());
  for (auto _ : state) {
    out.count = 0;
    assets::db_modified(*c.d, "image", "v1", out);
    benchmark::DoNotOptimize(out.count);
  }
  state.counters["records"] = (double)c.d->items.count;
  state.counters["listed"] = (double)out.count;
  state.SetItemsProcessed(state.iterations() * (int64_t)c.d->items.count);
}

void BM_AssetsModifiedUnchangedReference(benchmark::State& state) {
  Compiled& c = compiled();
  struct Rec {
    double time;
    u64 type, version;
  };
  std::unordered_map<u32, Rec> times;
  std::vector<std::pair<u32, double>> items;
  for (const assets::DBItem& item : c.d->items) {
    times[item.asset_key] = Rec{item.modified_time, assets::compile_hash("image"), assets::compile_hash("v1")};
    items.emplace_back(item.asset_key, item.modified_time);
  }
  const u64 type = assets::compile_hash("image"), version = assets::compile_hash("v1");
  std::vector<u32> out;
  for (auto _ : state) {
    out.clear();
    for (const auto& [key, time] : items) {
      auto it = times.find(key);
      if (it == times.end() || it->second.time != time || it->second.type != type || it->second.version != version)
        out.push_back(key);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)items.size());
}

// The records newest first, so that a record comes before the ones it depends on.
std::vector<assets::DBItem> backwards(const Compiled& c) {
  std::vector<assets::DBItem> list(c.d->items.items, c.d->items.items + c.d->items.count);
  std::reverse(list.begin(), list.end());
  return list;
}

void BM_AssetsCompileOrder(benchmark::State& state) {
  Compiled& c = compiled();
  std::vector<assets::DBItem> list = backwards(c);
  vn::Array<assets::DBItem> work(vn::default_allocator());
  vn::array::resize(work, list.size());
  for (auto _ : state) {
    memcpy(work.items, list.data(), sizeof(assets::DBItem) * list.size());
    assets::db_compile_order(*c.d, work);
    benchmark::DoNotOptimize(work.items);
  }
  state.counters["items"] = (double)work.count;
  state.counters["pairs"] = (double)kRecords * kDepsEach;
  state.SetItemsProcessed(state.iterations() * (int64_t)work.count);
}

void BM_AssetsCompileOrderReference(benchmark::State& state) {
  Compiled& c = compiled();
  std::vector<assets::DBItem> list = backwards(c);
  std::vector<std::vector<int>> users(kRecords);
  for (int i = 0; i < kRecords; ++i)
    for (int j : c.deps[i]) users[j].push_back(i);
  std::vector<assets::DBItem> work(list.size()), result;
  result.reserve(list.size());
  for (auto _ : state) {
    work = list;
    std::unordered_map<u64, size_t> position;
    for (size_t i = 0; i < work.size(); ++i) position[assets::uuid_key(work[i].uuid)] = i;
    std::vector<u32> pending(work.size());
    std::vector<size_t> queue;
    std::vector<char> placed(work.size(), 0);
    for (size_t i = 0; i < work.size(); ++i) {
      int record = (int)(work[i].uuid.hi - 0x1000000ull);
      for (int j : c.deps[record])
        if (position.count(assets::uuid_key(uuid_of(j)))) ++pending[i];
      if (pending[i] == 0) queue.push_back(i);
    }
    result.clear();
    for (size_t head = 0; head < queue.size(); ++head) {
      size_t p = queue[head];
      placed[p] = 1;
      result.push_back(work[p]);
      for (int u : users[(int)(work[p].uuid.hi - 0x1000000ull)]) {
        auto it = position.find(assets::uuid_key(uuid_of(u)));
        if (it != position.end() && pending[it->second] > 0 && --pending[it->second] == 0) queue.push_back(it->second);
      }
    }
    for (size_t i = 0; i < work.size(); ++i)
      if (!placed[i]) result.push_back(work[i]);
    std::copy(result.begin(), result.end(), work.begin());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)result.size());
}

BENCHMARK(BM_AssetsModifiedUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsModifiedUnchangedReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsCompileOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsCompileOrderReference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
