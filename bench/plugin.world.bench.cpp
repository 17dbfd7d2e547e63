// The plugin world tables: 10,000 transforms moved through the "world_transform" table's
// set_pos (the function pointers a plugin's tick calls, skip_if_same true) and synced, beside
// the same loop on the engine's transform::set_pos (target: within 10 %); and 10,000 sprites of
// the started project given a world matrix through "world_sprite"'s set_world_matrix, beside
// the same loop on sprite::set_world (target: at most 1.1 times it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

#include "bench/bench.sprite.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kMoved = 10000;

struct Movers {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<world::Entity> entities;

  Movers() {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.plugin.world"));
    for (u32 i = 0; i < kMoved; ++i) {
      world::Entity e = world::entity::create(w);
      entities.push_back(e);
      world::transform::make(e);
    }
    world::resolve_all(*world::get_data(w));
    end_frame();
  }
  ~Movers() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
  void end_frame() {
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
  }
};

template <typename Move>
void run(benchmark::State& state, Move move) {
  Movers m;
  f32 step = 0.0f;
  for (auto _ : state) {
    step += 1.0f;
    for (u32 i = 0; i < kMoved; ++i) move(m.entities[i], step, (f32)i);
    world::transform::sync_world(m.w);
    state.PauseTiming();
    m.end_frame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMoved);
}

void BM_PluginWorldTransformTable(benchmark::State& state) {
  auto* t = (const vnWorldTransformTable*)plugin::api_table(VN_WORLD_TRANSFORM_ID, 0);
  run(state, [t](world::Entity e, f32 x, f32 y) { t->set_pos(e, vnFloat3{x, y, 0.0f}, true); });
}
BENCHMARK(BM_PluginWorldTransformTable)->Unit(benchmark::kMillisecond);

void BM_PluginWorldTransformDirect(benchmark::State& state) {
  run(state, [](world::Entity e, f32 x, f32 y) { world::transform::set_pos(e, glm::vec3(x, y, 0.0f)); });
}
BENCHMARK(BM_PluginWorldTransformDirect)->Unit(benchmark::kMillisecond);

// 10,000 sprites each given a world matrix (a translation moving every round) per iteration.
template <typename Place>
void place_sprites(benchmark::State& state, Place place) {
  bench::SpriteScene scene(kMoved);
  if (scene.problem) return state.SkipWithError(scene.problem);
  f32 step = 0.0f;
  for (auto _ : state) {
    step += 1.0f;
    for (u32 i = 0; i < kMoved; ++i) {
      vnFloat4x4 m{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, step, (f32)i, 0, 1}};
      place(scene.entities[i], m);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMoved);
}

void BM_PluginWorldSpriteMatrixTable(benchmark::State& state) {
  auto* t = (const vnWorldSpriteTable*)plugin::api_table(VN_WORLD_SPRITE_ID, 0);
  place_sprites(state, [t](world::Entity e, const vnFloat4x4& m) { t->world_sprite_set_world_matrix(e, m); });
}
BENCHMARK(BM_PluginWorldSpriteMatrixTable)->Unit(benchmark::kMillisecond);

// Reference: the same matrices through the engine's sprite::set_world.
void BM_PluginWorldSpriteMatrixDirect(benchmark::State& state) {
  place_sprites(state, [](world::Entity e, const vnFloat4x4& m) {
    render::float4x4 r;
    memcpy(&r, &m, sizeof r);
    world::sprite::set_world(e, r);
  });
}
BENCHMARK(BM_PluginWorldSpriteMatrixDirect)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
