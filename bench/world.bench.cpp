// Worlds: 100,000 entities created in one world and torn down with it (target: under 100 ms),
// plain and with a name, a note and an asset id each; beside them the least bookkeeping an
// entity registry does: a handle pool with generations, an entity -> world map and a name map.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kEntities = 100000;

struct WorldScope {
  world::Universe* u = nullptr;
  WorldScope() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    if (!vorn::random::initialized()) vorn::random::init();
    u = bench::init_universe();
  }
  ~WorldScope() {
    if (u) bench::shutdown_universe(u);
  }
};

void create_and_tear_down(bool with_records) {
  ID32 name = core::id32("crate"), note = core::id32("loot");
  world::World w = world::create(core::id32("bench"));
  for (u32 i = 0; i < kEntities; ++i) {
    world::Entity e = world::entity::create_named(w, i & 1 ? name : 0);
    if (with_records) {
      world::entity::note_add(e, note);
      world::entity::set_asset_id(e, "assets/crate.prototype");
    }
  }
  world::destroy(w);
  world::before_end();
}

void BM_WorldEntities100k(benchmark::State& state) {
  WorldScope scope;
  for (auto _ : state) create_and_tear_down(false);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_WorldEntities100k)->Unit(benchmark::kMillisecond);

void BM_WorldEntities100kWithRecords(benchmark::State& state) {
  WorldScope scope;
  for (auto _ : state) create_and_tear_down(true);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_WorldEntities100kWithRecords)->Unit(benchmark::kMillisecond);

// Reference: generations per slot, a freed-slot list, entity -> world and name -> entities.
void BM_ReferenceRegistry100k(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<u32> generations(1, 0);
    std::vector<u32> freed;
    std::unordered_map<u32, u32> entity_world;
    std::unordered_map<u32, u32> entity_name;
    std::unordered_map<u32, std::unordered_set<u32>> named;
    std::vector<u32> entities;
    for (u32 i = 0; i < kEntities; ++i) {
      u32 slot = (u32)generations.size();
      generations.push_back(1);
      u32 e = slot | (1u << 21);
      u32 name = i & 1 ? 7u : 0u;
      entity_world[e] = 1;
      entity_name[e] = name;
      if (name) named[name].insert(e);
      entities.push_back(e);
    }
    for (u32 e : entities) {
      u32 name = entity_name[e];
      if (name) named[name].erase(e);
      entity_name.erase(e);
      entity_world.erase(e);
      generations[e & 0x1FFFFFu] += 1;
      freed.push_back(e & 0x1FFFFFu);
    }
    benchmark::DoNotOptimize(freed.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ReferenceRegistry100k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
