// The mesh statistics the "Mesh" debug panel draws every frame: mesh::get_stats of a world of
// 10,000 meshes whose view slots were used over the last eight frames at levels 0 to 7 (target at
// most 2x), beside one walk over the same mesh records reading their slots (the latest use of
// each mesh). Both rows use the one scene, built at the first row and kept to the end.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench.world.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ms = vorn::world::mesh;

constexpr u32 kMeshes = 10000;

struct StatsScene {
  world::Universe* u = nullptr;
  world::World w = 0;

  StatsScene() {
    bench::QuietLog quiet;
    bench::start_world_modules();
    u = bench::init_universe();
    strings::add(ms::kModifierName);
    w = world::create(strings::add("bench.mesh.stats"));
    for (u32 n = 0; n < kMeshes; ++n) ms::create(world::entity::create(w));
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
    for (int i = 0; i < 16; ++i) runtime::frame_counters_begin();
    const u32 frame = (u32)frame::index();
    u32 n = 0;
    for (ms::MeshData& m : meshes().meshes) {
      // One or two views per mesh, some slots stale, a fifth of them fading.
      ms::LodSlot& s = m.slots[n % 4];
      s.view = 1 + n % 3;
      s.frame_used = frame - n % 8;
      s.level_active = (i32)(n % 8);
      s.transition.from = n % 5 == 0 ? 0 : -1;
      if (n % 2) m.slots[(n + 1) % 4] = ms::LodSlot{9, frame - n % 6, 0, (i32)(n % 3), -1, {}};
      m.forced_level = n % 7 == 0 ? 1 : -1;
      ++n;
    }
  }
  ms::WorldMeshes& meshes() { return *world::get_data(w)->_meshes; }
  bool ready() { return world::get_data_live(w) && ms::get_stats(w).total == (i32)kMeshes; }
};

StatsScene* g_stats_scene = nullptr;
StatsScene& scene() {
  if (!g_stats_scene) g_stats_scene = new StatsScene();
  return *g_stats_scene;
}

void BM_MeshGetStats10k(benchmark::State& state) {
  StatsScene& s = scene();
  if (!s.ready()) {
    state.SkipWithError("the mesh scene did not come up");
    return;
  }
  ms::MeshStats stats;
  for (auto _ : state) {
    stats = ms::get_stats(s.w);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["drawn"] = stats.drawn;
  state.SetItemsProcessed(state.iterations() * kMeshes);
}
BENCHMARK(BM_MeshGetStats10k)->Unit(benchmark::kMicrosecond);

void BM_MeshSlotsWalk10k(benchmark::State& state) {
  StatsScene& s = scene();
  if (!s.ready()) {
    state.SkipWithError("the mesh scene did not come up");
    return;
  }
  u64 sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const ms::MeshData& m : s.meshes().meshes) {
      u32 latest = 0;
      for (const ms::LodSlot& slot : m.slots)
        if (slot.view != 0 && slot.frame_used >= latest) latest = slot.frame_used;
      sum += latest;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMeshes);
}
BENCHMARK(BM_MeshSlotsWalk10k)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
