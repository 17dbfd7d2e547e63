// Sprites: the sprite tick hook with 10,000 plain sprites in the world (target: under 50 us),
// beside a plain loop over 10,000 records that reads the world time once each; and 10,000
// colour writes into sprite block rows resolved through the sprite change hook (target: under
// 5 ms), beside the same 10,000 writes on a modifier type of the same block with no hook and with
// a hook that only walks the change view. The
// sprites have no renderer: records on their block rows, without geometry.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kSprites = 10000;
constexpr const char* kCopyType = "bench: world/sprite_copy.modifier";
constexpr const char* kViewType = "bench: world/sprite_view.modifier";

// One world with `count` instances of `type` (the sprite modifier, or a copy of its block with
// no hooks); sprite rows also get their records.
struct SpriteWorld {
  bench::QuietLog quiet;
  world::Universe* u = nullptr;
  world::World w = 0;
  ID32 type = 0;
  blocks::BlockStruct data = 0;
  std::vector<world::Entity> entities;

  SpriteWorld(const char* type_name, u32 count) {
    bench::start_world_modules();
    u = bench::init_universe();
    type = strings::add(type_name);
    for (i32 i = 0; i < world::sprite::kFieldCount; ++i) strings::add(world::sprite::kFieldNames[i]);
    u64 length = 0;
    const char* text = world::sprite::block_definition(&length);
    if (!blocks::has_block(type)) blocks::define(type, text, length);
    w = world::create(strings::add("bench.sprites"));
    data = bench::add_modifier_entities(w, type, count, entities);
    if (type != world::sprite::kModifier) return;
    world::WorldData& wd = *world::get_data(w);
    world::sprite::SpriteWorldData& s = *world::sprite::storage(wd);
    for (world::Entity e : entities) {
      world::sprite::SpriteRecord r;
      r.block = data;
      r.instance = blocks::get_instance(data, (u32)e);
      world::sprite::bind_paths(data, r.instance);
      world::keyed_add(s.sprite_of_entity, s.sprites, e, r);
    }
  }
  ~SpriteWorld() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_SpriteTick10k(benchmark::State& state) {
  SpriteWorld sw(world::sprite::kModifierName, kSprites);
  const world::EventSets none{};
  for (auto _ : state) world::sprite::on_tick(sw.w, sw.data, none, 1.0 / 60.0);
  state.counters["sprites"] = (double)parray<world::sprite::SpriteRecord>::size(world::sprite::storage(*world::get_data(sw.w))->sprites);
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteTick10k)->Unit(benchmark::kMicrosecond);

// Reference: 10,000 plain records, each given the world time.
void BM_ReferenceTimeLoop10k(benchmark::State& state) {
  SpriteWorld sw(kCopyType, 0);
  struct Record {
    f32 time;
    u32 pad[3];
  };
  std::vector<Record> records(kSprites);
  for (auto _ : state) {
    for (Record& r : records) r.time = (f32)world::get_time(sw.w);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_ReferenceTimeLoop10k)->Unit(benchmark::kMicrosecond);

// 10,000 colour writes, then the resolve that hands them to the type's change hooks.
void colour_writes(benchmark::State& state, const char* type_name) {
  SpriteWorld sw(type_name, kSprites);
  std::vector<blocks::BlockInstance> rows;
  for (world::Entity e : sw.entities) rows.push_back(blocks::get_instance(sw.data, (u32)e));
  const blocks::BlockFieldPath color = blocks::field_path_from_cstr(sw.data, rows[0], "color");
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::f32vec4;
  u32 round = 0;
  for (auto _ : state) {
    ++round;
    v.as.f32vec4 = glm::vec4(1, (f32)(round & 1), 1, 1);
    for (blocks::BlockInstance row : rows) blocks::field_path_set(sw.data, row, color, v);
    frame::flush_tick_queue();
    wire::dispatch();
    while (world::resolve(sw.w)) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_SpriteColourChanges10k(benchmark::State& state) { colour_writes(state, world::sprite::kModifierName); }
BENCHMARK(BM_SpriteColourChanges10k)->Unit(benchmark::kMillisecond);

// Reference: the same writes and resolve on a type with no hook.
void BM_ReferenceColourWrites10k(benchmark::State& state) { colour_writes(state, kCopyType); }
BENCHMARK(BM_ReferenceColourWrites10k)->Unit(benchmark::kMillisecond);

// Reference: the same on a type whose change hook only walks the change view (each row's path
// resolved and its dotted name interned), the part of the sprite hook that is the world's.
void BM_ReferenceColourChangeView10k(benchmark::State& state) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    world::modifier::on_changed(core::id32(kViewType), [](world::World w, blocks::BlockStruct b, const world::EventSets& s) {
      world::ModifierInstView{w, b, s}.each_changed([](world::Entity e, const world::ModifierChangedItem&) {
        benchmark::DoNotOptimize(e);
      });
    });
  }
  colour_writes(state, kViewType);
}
BENCHMARK(BM_ReferenceColourChangeView10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
