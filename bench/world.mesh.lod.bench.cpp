// Mesh levels of detail, on the recording device: one lod_for over 100,000 meshes of two levels
// at the default budget of 8,192 (target under 4 ms on the task workers; the worker count is
// reported beside it), beside building a render set from the same 100,000 geometries (the set
// lod_for answers costs at least that); and classifying 100,000 items (target under 2 ms) in
// chunks and inline, each reporting the signature it found, which must agree.
#include <benchmark/benchmark.h>

#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench.world.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"
#include "core/runtime/world/vorn.world.render.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ms = vorn::world::mesh;

constexpr u32 kMeshes = 100000;

// 100,000 meshes on a 316-wide grid, each with two levels of one geometry, the thresholds
// 0.35 and 0.18, and a camera above the grid's corner.
struct LodScene {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture fx;
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity cam = 0;
  std::vector<world::Entity> entities;
  std::vector<render::Geometry> geometries;
  bool started_tasks = false;
  // The scene's registry once it is built: the scene lives to the end of the process, and the
  // process's own registry (the started project's assets) is current again.
  assets::detail::Registry* own_registry = nullptr;

  LodScene() {
    bench::QuietLog quiet;
    bench::start_world_modules();
    if (!tasks::initialized()) {
      tasks::init();
      started_tasks = true;
    }
    u = bench::init_universe();
    strings::add(ms::kModifierName);
    world::camera::define_block();
    w = world::create(strings::add("bench.mesh.lod"));
    for (u32 n = 0; n < kMeshes; ++n) {
      world::Entity e = world::entity::create(w);
      ms::create(e);
      entities.push_back(e);
    }
    cam = world::entity::create(w);
    world::camera::create(cam);
    world::camera::set3D(cam, 60.0f, 1.0f, 0.1f, 5000.0f, ms::kKindApi);
    world::camera::set_view(cam, glm::lookAt(glm::vec3(-10, 30, -10), glm::vec3(300, 0, 300), glm::vec3(0, 1, 0)));
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
    ms::LodMetric metrics[2];
    metrics[0].threshold = 0.35f;
    metrics[1].threshold = 0.18f;
    for (u32 n = 0; n < kMeshes; ++n) {
      const f32 x = (f32)(n % 316) * 2.0f, z = (f32)(n / 316) * 2.0f;
      for (i32 level = 0; level < 2; ++level) {
        render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, fx.plain, 3);
        render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(0.5f));
        render::geometry::set_world(g, render::test::geo_translation(x, 0, z));
        ms::set_geometry(entities[n], level, 0, g);
        geometries.push_back(g);
      }
      ms::set_lod(entities[n], metrics, 2);
    }
    own_registry = assets::detail::swap_registry(registry.saved);
  }
  ~LodScene() {
    bench::QuietLog quiet;
    assets::detail::swap_registry(own_registry);
    world::destroy(w);
    world::process_pending_destroys();
    for (render::Geometry g : geometries) render::geometry::destroy(g);
    world::before_end();
    bench::shutdown_universe(u);
    if (started_tasks) tasks::shutdown();
  }
  bool ready() const { return ms::level_get_count(entities.back()) == 2 && world::camera::has(cam); }
};

// Built once for every row and kept to the end of the process.
LodScene* g_scene = nullptr;
LodScene& scene() {
  if (!g_scene) g_scene = new LodScene();
  return *g_scene;
}

void BM_LodFor100k(benchmark::State& state) {
  LodScene& s = scene();
  if (!s.ready()) {
    state.SkipWithError("the mesh scene did not come up");
    return;
  }
  const render::RenderSet source = world::get_render_set(s.w);
  u64 emitted = 0;
  for (auto _ : state) {
    render::RenderSet out = ms::lod_for(s.w, s.cam, source);
    benchmark::DoNotOptimize(out);
    emitted = (u64)render::set_get_count(out);
  }
  state.counters["workers"] = tasks::thread_count();
  state.counters["emitted"] = (double)emitted;
  state.SetItemsProcessed(state.iterations() * (int64_t)emitted);
}

void BM_SetFrom100kGeometries(benchmark::State& state) {
  LodScene& s = scene();
  vn::Array<render::Geometry> list(vn::default_allocator());
  for (u32 n = 0; n < kMeshes; ++n) vn::array::push(list, s.geometries[n * 2]);
  const render::RenderSet source = world::get_render_set(s.w);
  for (auto _ : state) {
    render::RenderSet out = 0;
    render::create_set_from(out, list, source);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    render::destroy_set(out);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)list.count);
}

void classify(benchmark::State& state, i32 threshold) {
  LodScene& s = scene();
  world::WorldData& wd = *world::get_data(s.w);
  vn::Array<u32> items(vn::default_allocator());
  for (u32 n = 0; n < kMeshes; ++n) vn::array::push(items, s.geometries[n * 2]);
  const ms::LodSource source{wd._meshes, &wd._render->_render_entities};
  vn::Array<ms::MeshData*> meshes(vn::default_allocator());
  vn::Array<u32> passthrough(vn::default_allocator());
  u64 signature = 0;
  i32 chunks = 0;
  for (auto _ : state) {
    chunks = ms::classify_items(*wd._meshes->lod, source, items.items, (u32)items.count, meshes, passthrough, signature,
                                threshold, ms::kLodChunkSize);
    benchmark::DoNotOptimize(meshes.items);
  }
  state.counters["workers"] = tasks::thread_count();
  state.counters["chunks"] = chunks;
  state.counters["meshes"] = (double)meshes.count;
  // The low 32 bits of the signature: equal in the chunked and the inline rows.
  state.counters["signature_lo"] = (double)(u32)signature;
  state.SetItemsProcessed(state.iterations() * (int64_t)items.count);
}

void BM_LodClassify100kChunked(benchmark::State& state) { classify(state, 1024); }
void BM_LodClassify100kInline(benchmark::State& state) { classify(state, 2147483647); }


BENCHMARK(BM_LodFor100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetFrom100kGeometries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LodClassify100kChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LodClassify100kInline)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
