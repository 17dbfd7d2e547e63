// Frustum culling of render sets on the recording device, each beside `cull_frustum` (the
// reference, which tests every member) in the same run:
// - `cull_frustum_bvh` of a 100,000-member set with about 20 % in view, on the task workers
//   (target under 2 ms and at most a quarter of the reference); the counters give the task
//   threads and the share listed;
// - a 3,000-member set culled inline (target under 0.1 ms, no job submitted: the counter
//   `worker_states` stays 0, the walk made no per-thread state).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.cull.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;

struct Started {
  Started() {
    bench::ensure_tasks();
    if (!strings::initialized()) strings::init();
  }
};

// `count` unit boxes on a grid 100 wide along x (two units apart), 100 along y, then z; a set
// of them all, and an orthographic frustum down -z over the first fifth of the x range.
struct Scene {
  Started started;
  render::test::GeoFixture fx;
  std::vector<Geometry> geos;
  RenderSet set = 0;
  Frustum frustum = 0;

  explicit Scene(u32 count) {
    geos.reserve(count);
    for (u32 i = 0; i < count; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
      geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(0.5f));
      geometry::set_world(g, render::test::geo_translation((f32)(i % 100) * 2.0f, (f32)((i / 100) % 100) * 2.0f,
                                                           -(f32)(i / 10000) * 2.0f));
      geos.push_back(g);
    }
    create_set_from(set, geos.data(), geos.size(), 0);
    set_bvh_force_sync(set);
    float4x4 proj;
    make_ortho(proj, 0.0f, 39.0f, -1.0f, 200.0f, 0.0f, 1000.0f);
    frustum = frustum_create();
    // The view moves the eye to z = 10, looking down -z.
    float4x4 view = render::test::geo_translation(0.0f, 0.0f, -10.0f);
    float4x4 vp{};
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) vp.m[c][r] += proj.m[k][r] * view.m[c][k];
    frustum_set_matrix(frustum, vp);
  }
  ~Scene() {
    frustum_destroy(frustum);
    destroy_set(set);
    for (Geometry g : geos) geometry::destroy(g);
    frustum_workers_destroy();
  }
};

template <bool kTree>
void cull_run(benchmark::State& state) {
  Scene scene((u32)state.range(0));
  frustum_workers_destroy();
  vn::Array<Geometry> out(vn::default_allocator(), 4);
  vn::array::set_capacity(out, scene.geos.size());
  for (auto _ : state) {
    vn::array::clear(out);
    if (kTree)
      benchmark::DoNotOptimize(cull_frustum_bvh(scene.frustum, scene.set, out));
    else
      benchmark::DoNotOptimize(cull_frustum(scene.frustum, scene.set, out));
  }
  state.counters["listed_share"] = (double)out.count / (double)scene.geos.size();
  state.counters["task_threads"] = (double)tasks::thread_count();
  state.counters["worker_states"] = (double)frustum_worker_count();
  state.SetItemsProcessed(state.iterations() * (int64_t)scene.geos.size());
}

void BM_CullFrustumBvh(benchmark::State& state) { cull_run<true>(state); }
BENCHMARK(BM_CullFrustumBvh)->Arg(100000)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_CullFrustumReference(benchmark::State& state) { cull_run<false>(state); }
BENCHMARK(BM_CullFrustumReference)->Arg(100000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
