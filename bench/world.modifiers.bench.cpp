// World modifiers: 1,000 parallax layers following one 2D camera for one world tick (target:
// under 1 ms), beside the transform sync of the same moves alone; and listing the entities of
// one tag among 100,000 tagged entities (target: under 1 µs, one map lookup), beside a plain
// hash-map lookup of the same list.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "bench/bench.render.h"
#include "bench/bench.world.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kLayers = 1000;
constexpr u32 kTagged = 100000;

struct ParallaxScene {
  bench::NullDeviceRenderer renderer;
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity cam = 0;
  std::vector<world::Entity> layers;

  explicit ParallaxScene(bool with_modifier) {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.parallax"));
    cam = world::entity::create(w);
    world::transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    world::camera::create(cam);
    world::camera::set2D(cam, -400, -300, 800, 600, -10, 10, world::camera::kFromBlock);
    world::camera::set_default(w, cam);
    for (u32 i = 0; i < kLayers; ++i) {
      world::Entity e = world::entity::create(w);
      world::transform::make_with(e, glm::vec3((f32)i, 0, 0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
      if (with_modifier) world::modifier_create(world::parallax2D::kModifier, e);
      layers.push_back(e);
    }
    world::resolve_all(*world::get_data(w));
    world::transform::sync_world(w);
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
  }
  ~ParallaxScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_ParallaxTick1000(benchmark::State& state) {
  ParallaxScene s(true);
  f32 x = 0.0f;
  for (auto _ : state) {
    x += 1.0f;
    world::transform::set_pos(s.cam, glm::vec3(x, 0, 0));
    world::modifier_tick(s.w, world::parallax2D::kModifier, 1.0 / 60.0);
    world::transform::sync_world(s.w);
    state.PauseTiming();
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLayers);
}
BENCHMARK(BM_ParallaxTick1000)->Unit(benchmark::kMillisecond);

// Reference: the same entities moved by the same amount and synced, without the modifier.
void BM_ParallaxReferenceTransformSync1000(benchmark::State& state) {
  ParallaxScene s(false);
  f32 x = 0.0f;
  for (auto _ : state) {
    x += 1.0f;
    world::transform::set_pos(s.cam, glm::vec3(x, 0, 0));
    for (u32 i = 0; i < kLayers; ++i) world::transform::set_pos(s.layers[i], glm::vec3((f32)i + x * 0.5f, 0, 0));
    world::transform::sync_world(s.w);
    state.PauseTiming();
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLayers);
}
BENCHMARK(BM_ParallaxReferenceTransformSync1000)->Unit(benchmark::kMillisecond);

struct TagScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  TagScene() {
    bench::start_world_modules();
    u = bench::init_universe();
    w = world::create(strings::add("bench.tags"));
    const ID32 tags[4] = {core::id32("a"), core::id32("b"), core::id32("c"), core::id32("rare")};
    for (u32 i = 0; i < kTagged; ++i) {
      world::Entity e = world::entity::create(w);
      world::tags::make(e);
      world::tags::add(e, tags[i % 3]);
      if (i % 1000 == 0) world::tags::add(e, tags[3]);
    }
  }
  ~TagScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_TagsListOneTag(benchmark::State& state) {
  TagScene s;
  vn::Array<world::Entity> out(vn::default_allocator());
  for (auto _ : state) {
    world::tags::list(s.w, core::id32("rare"), out);
    benchmark::DoNotOptimize(out.items);
  }
  state.counters["entities"] = (double)out.count;
  state.SetItemsProcessed(state.iterations() * (int64_t)out.count);
}
BENCHMARK(BM_TagsListOneTag)->Unit(benchmark::kNanosecond);

// Reference: a standard hash map from tag to a vector of the same 100 entities, copied out.
void BM_TagsReferenceMapCopy(benchmark::State& state) {
  std::unordered_map<u32, std::vector<u32>> map;
  for (u32 i = 0; i < kTagged; ++i) {
    map[i % 3].push_back(i);
    if (i % 1000 == 0) map[3].push_back(i);
  }
  std::vector<u32> out;
  for (auto _ : state) {
    auto it = map.find(3);
    out.assign(it->second.begin(), it->second.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_TagsReferenceMapCopy)->Unit(benchmark::kNanosecond);

}}  // namespace VORN_UNIT
