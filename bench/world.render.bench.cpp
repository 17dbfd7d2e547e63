// The world's render bookkeeping, on the recording device: world::render_set_add of 10,000 new
// geometries, one per entity, each with usable bounds (the world set's tree takes them), with
// the entities' entries kept (empty) from the last round, made by the add (a first attach), or
// with their own sets asked for before the round (the add goes into a live set); beside
// render::set_add of the same geometries into one plain set.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench.world.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kCount = 10000;

struct RenderScene {
  render::test::GeoFixture fx;
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<world::Entity> entities;
  std::vector<render::Geometry> geos;

  RenderScene() {
    bench::start_world_modules();
    u = bench::init_universe();
    w = world::create(strings::add("bench.world.render"));
    for (u32 n = 0; n < kCount; ++n) entities.push_back(world::entity::create(w));
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
    geos.assign(kCount, 0);
  }
  ~RenderScene() {
    drop_geometry();
    bench::QuietLog quiet;
    world::destroy(w);
    world::process_pending_destroys();
    world::before_end();
    bench::shutdown_universe(u);
  }
  // New geometries on a 100 x 100 grid of unit boxes, as attaching sprites makes them.
  void make_geometry() {
    for (u32 i = 0; i < kCount; ++i) {
      render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, fx.plain, 3);
      render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
      render::geometry::set_world(g, render::test::geo_translation((f32)(i % 100) * 2.0f, (f32)(i / 100) * 2.0f, 0.0f));
      geos[i] = g;
    }
  }
  void drop_geometry() {
    for (render::Geometry& g : geos)
      if (g) render::geometry::destroy(g), g = 0;
  }
};

// range(0) 0: the entities' entries stay from the last round; 1: they are dropped, so the add
// makes them; 2: each entity's own set is asked for before the round.
void BM_WorldRenderSetAdd10k(benchmark::State& state) {
  RenderScene scene;
  if (!world::get_render_set(scene.w)) return state.SkipWithError("the world has no render set");
  world::WorldData& wd = *world::get_data(scene.w);
  const bool first = state.range(0) == 1, asked = state.range(0) == 2;
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < kCount; ++i)
      if (scene.geos[i]) world::render_set_remove(scene.w, scene.geos[i], scene.entities[i]);
    if (first)
      for (world::Entity e : scene.entities) world::internal::render_forget_entity(wd, e);
    scene.drop_geometry();
    scene.make_geometry();
    if (asked)
      for (world::Entity e : scene.entities) world::render_get_entity_set(scene.w, e);
    state.ResumeTiming();
    for (u32 i = 0; i < kCount; ++i) world::render_set_add(scene.w, scene.geos[i], scene.entities[i]);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_WorldRenderSetAdd10k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reference: the same new geometries added to one plain set made for the round.
void BM_WorldRenderSetAddReferencePlainSet10k(benchmark::State& state) {
  RenderScene scene;
  render::RenderSet set = 0;
  for (auto _ : state) {
    state.PauseTiming();
    render::destroy_set(set);
    scene.drop_geometry();
    scene.make_geometry();
    render::create_set(set);
    state.ResumeTiming();
    for (render::Geometry g : scene.geos) render::set_add(set, g);
  }
  render::destroy_set(set);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_WorldRenderSetAddReferencePlainSet10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
