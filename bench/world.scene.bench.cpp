// Scene instancing: a scene of 10,000 entities carrying 20,000 modifier rows (two types) loaded
// into a fresh world, context records, world-context registration and pre hooks included
// (target: under 30 ms); beside it, a reference doing the least the same work needs: 10,000
// records made, 20,000 rows copied into two columns with their entities, and one address key
// per entity in a hash map.
#include <benchmark/benchmark.h>

#include <unordered_map>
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
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.scene.writer.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kEntities = 10000;
constexpr const char kDefinition[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";

std::vector<u8> scene_rows(ID32 type, double base) {
  blocks::BlockStruct b = blocks::create(type);
  i32 f = blocks::get_field_index(b, strings::add("n"));
  for (u32 i = 1; i <= kEntities; ++i) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = base + i;
    blocks::field_set_value(b, blocks::add(b, i), f, -1, v);
  }
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}

std::vector<u8> big_scene() {
  const char* types[2] = {"vorn: bench/scene_a.modifier", "vorn: bench/scene_b.modifier"};
  world::scene_writer::FileSpec f;
  f.uuid = UUID{1, 1};
  for (u32 i = 0; i < kEntities; ++i) f.entities.push_back({i % 10 ? "" : "named", 1, UUID{0x100 + i, 0x200 + i}, i % 7 ? "" : "group"});
  for (const char* t : types) {
    blocks::define(strings::add(t), kDefinition, sizeof(kDefinition) - 1);
    f.modifiers.push_back({t, scene_rows(strings::add(t), 0.0)});
  }
  return world::scene_writer::write(f);
}

void BM_SceneInstance10k(benchmark::State& state) {
  bench::start_world_modules();
  world::Universe* u = bench::init_universe();
  std::vector<u8> bytes = big_scene();
  world::Scene s = world::add_scene(strings::add("bench/big.scene"), bytes.data(), bytes.size());
  for (auto _ : state) {
    state.PauseTiming();
    world::World w = world::create(strings::add("bench.scene"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(world::scene::load(w, s));
    state.PauseTiming();
    u32 rows = 0;
    for (const char* t : {"vorn: bench/scene_a.modifier", "vorn: bench/scene_b.modifier"})
      rows += (u32)blocks::instance_count(world::modifier::get_blocks(w, strings::add(t)).data);
    if (rows != 2 * kEntities) state.SkipWithError("the scene's modifier rows were not all instanced");
    world::destroy(w);
    world::before_end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
  world::remove_scene(s);
  bench::shutdown_universe(u);
}
BENCHMARK(BM_SceneInstance10k)->Unit(benchmark::kMillisecond);

void BM_ReferenceInstance10k(benchmark::State& state) {
  struct Record {
    u32 name, folder;
    UUID uuid;
  };
  std::vector<double> source_a(kEntities), source_b(kEntities);
  for (u32 i = 0; i < kEntities; ++i) source_a[i] = source_b[i] = i;
  for (auto _ : state) {
    std::vector<Record> records;
    std::vector<u32> ents_a, ents_b;
    std::vector<double> col_a, col_b;
    std::unordered_map<u64, u32> by_ref;
    records.reserve(kEntities);
    for (u32 i = 0; i < kEntities; ++i) {
      records.push_back({i, 0, UUID{0x100 + i, 0x200 + i}});
      by_ref.emplace(core::uuid_hash(core::uuid_combine(UUID{7, 7}, records.back().uuid)), i);
    }
    for (u32 i = 0; i < kEntities; ++i) {
      ents_a.push_back(i);
      col_a.push_back(source_a[i]);
      ents_b.push_back(i);
      col_b.push_back(source_b[i]);
    }
    benchmark::DoNotOptimize(by_ref.size() + col_a.size() + col_b.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ReferenceInstance10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
