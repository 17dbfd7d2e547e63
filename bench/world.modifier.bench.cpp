// World modifiers: a batch of 10,000 change events delivered to a type's changed hooks
// (target: under 2 ms; also with a wire listener reading the published event rows) and the tick rows of 100,000 instances built and handed to a tick
// hook (target: under 3 ms); beside each, a reference that does the least the same work
// needs: plain arrays of event records, sorted and walked, and two plain row columns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kEvents = 10000;
constexpr u32 kInstances = 100000;

// One world with `count` instances of a one-field modifier type.
struct ModifierWorld {
  world::Universe* u = nullptr;
  world::World w = 0;
  ID32 type = 0;
  std::vector<world::Entity> entities;
  blocks::BlockStruct data = 0;

  explicit ModifierWorld(u32 count) {
    bench::start_world_modules();
    u = bench::init_universe();
    static const char kText[] = "block = { fields = [ { name = \"n\" type = \"number\" default = 0 tags = [] } ] }";
    type = strings::add("bench: world/counter.modifier");
    if (!blocks::has_block(type)) blocks::define(type, kText, sizeof(kText) - 1);
    w = world::create(strings::add("bench.modifiers"));
    data = bench::add_modifier_entities(w, type, count, entities);
  }
  ~ModifierWorld() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

// Delivers 10,000 change events; with `published`, a wire listener reads the event rows.
void event_batch(benchmark::State& state, bool published) {
  ModifierWorld mw(kEvents);
  i32 listener = 0;
  u64 published_rows = 0;
  if (published)
    listener = wire::connect(wire::make_id(world::kWorldEventChannel), [&published_rows](u64, u32 block, u32) {
                 published_rows += (u64)blocks::instance_count(block);
               }).id;
  u64 rows = 0;
  world::modifier::on_changed(mw.type, [&rows](world::World, blocks::BlockStruct, const world::EventSets& s) { rows += s.count(); });
  world::WorldData* wd = world::get_data(mw.w);
  vn::Array<world::ModifierEvent> detaches(world::get_allocator());
  ID32 path = strings::add("n");
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < kEvents; ++i) {
      world::Entity e = mw.entities[i];
      world::append_modifier_event(*wd, world::ModifierEvent{e, i + 1u, 0, world::ModifierEventType::change, mw.type,
                                                             blocks::get_instance(mw.data, e), 0, path, blocks::events::field_set, 0, 0});
    }
    vn::array::clear(detaches);
    state.ResumeTiming();
    world::resolve_modifiers(*wd, detaches);
  }
  state.counters["rows"] = (double)rows / (double)state.iterations();
  state.counters["published"] = (double)published_rows / (double)state.iterations();
  state.SetItemsProcessed(state.iterations() * kEvents);
  if (listener) wire::disconnect(listener);
}

void BM_ModifierEventBatch10k(benchmark::State& state) { event_batch(state, false); }
BENCHMARK(BM_ModifierEventBatch10k)->Unit(benchmark::kMicrosecond);

void BM_ModifierEventBatch10kPublished(benchmark::State& state) { event_batch(state, true); }
BENCHMARK(BM_ModifierEventBatch10kPublished)->Unit(benchmark::kMicrosecond);

// Reference: the events as plain records, sorted by (type position, arrival), cut into runs
// and copied into nine plain columns.
void BM_ReferenceEventBatch10k(benchmark::State& state) {
  std::vector<world::ModifierEvent> pending;
  for (u32 i = 0; i < kEvents; ++i)
    pending.push_back(world::ModifierEvent{i + 1, i + 1u, 0, world::ModifierEventType::change, 7, i + 1, i + 1, 3, 4, 0, 0});
  std::vector<u32> columns[9];
  u64 rows = 0;
  for (auto _ : state) {
    std::vector<world::ModifierEvent> local = pending;
    std::sort(local.begin(), local.end(), [](const world::ModifierEvent& a, const world::ModifierEvent& b) { return a.order < b.order; });
    for (auto& c : columns) c.clear();
    for (const world::ModifierEvent& e : local) {
      columns[0].push_back(e.entity);
      columns[1].push_back((u32)e.change_id);
      columns[2].push_back(e.change_tag);
      columns[3].push_back((u32)e.type);
      columns[4].push_back(e.instance);
      columns[5].push_back(e.field_path);
      columns[6].push_back(e.block_event);
      columns[7].push_back(e.transient);
      columns[8].push_back(e.shared);
    }
    rows += columns[0].size();
    benchmark::DoNotOptimize(columns[0].data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReferenceEventBatch10k)->Unit(benchmark::kMicrosecond);

void BM_ModifierTickRows100k(benchmark::State& state) {
  ModifierWorld mw(kInstances);
  u64 rows = 0;
  world::modifier::on_tick(mw.type, [&rows](world::World, blocks::BlockStruct, const world::EventSets& s, double) { rows += s.count(); });
  for (auto _ : state) world::modifier_tick(mw.w, mw.type, 1.0 / 60.0);
  state.counters["rows"] = (double)rows / (double)state.iterations();
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_ModifierTickRows100k)->Unit(benchmark::kMicrosecond);

// Reference: the same rows read from the data block into two plain columns.
void BM_ReferenceTickRows100k(benchmark::State& state) {
  ModifierWorld mw(kInstances);
  std::vector<u32> entities, instances;
  for (auto _ : state) {
    entities.clear();
    instances.clear();
    i32 n = blocks::instance_count(mw.data);
    for (i32 i = 0; i < n; ++i) {
      blocks::BlockInstance x = blocks::get_instance_at(mw.data, i);
      instances.push_back(x);
      entities.push_back(blocks::get_handle(mw.data, x));
    }
    benchmark::DoNotOptimize(entities.data());
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_ReferenceTickRows100k)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
