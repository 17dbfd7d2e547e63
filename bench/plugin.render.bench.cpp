// The plugin render table: 100,000 render_set_add/render_set_remove pairs through the table's
// function pointers (what a plugin calls), beside the same pairs on the engine's set_add and
// set_remove (target: within 5 %). The pairs cycle over 1,000 boxed geometries of the geometry
// fixture on the recording device; the set holds one member at a time.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

constexpr u32 kPairs = 100000;
constexpr u32 kGeometries = 1000;

struct Pairs {
  Pairs() {
    bench::ensure_tasks();
    if (!strings::initialized()) strings::init();
  }
};

template <typename Add, typename Remove>
void run(benchmark::State& state, Add add, Remove remove) {
  Pairs started;
  render::test::GeoFixture fx;
  std::vector<Geometry> geos;
  for (u32 i = 0; i < kGeometries; ++i) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
    geometry::set_world(g, render::test::geo_translation((f32)i * 2.0f, 0, 0));
    geos.push_back(g);
  }
  RenderSet set = 0;
  create_set(set);
  for (auto _ : state) {
    for (u32 i = 0; i < kPairs; ++i) {
      Geometry g = geos[i % kGeometries];
      add(set, g);
      remove(set, g);
    }
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kPairs);
  destroy_set(set);
  for (Geometry g : geos) geometry::destroy(g);
}

void BM_PluginRenderSetPairsTable(benchmark::State& state) {
  auto* t = (const vnRenderTable*)plugin::api_table(VN_RENDER_ID, 0);
  run(state, t->render_set_add, t->render_set_remove);
}
BENCHMARK(BM_PluginRenderSetPairsTable)->Unit(benchmark::kMillisecond);

void BM_PluginRenderSetPairsDirect(benchmark::State& state) {
  run(state, [](RenderSet s, Geometry g) { set_add(s, g); }, [](RenderSet s, Geometry g) { set_remove(s, g); });
}
BENCHMARK(BM_PluginRenderSetPairsDirect)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
