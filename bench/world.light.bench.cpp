// Light queries: a precise sphere query over 10,000 lights (target: under 0.5 ms): the index
// search, the shapes of the candidates and their exact tests on the task workers. Beside it,
// a reference tests every light's sphere against the query in a plain array.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

#include "bench/bench.tasks.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kLightCount = 10000;
constexpr f32 kLightSpread = 100.0f;
const glm::vec3 kQueryCentre(10.0f, -5.0f, 20.0f);
constexpr f32 kQueryRadius = 15.0f;

const char kBenchLightBlock[] =
    "block = { fields = [\n"
    "  { name = \"light\" type = \"id32\" tags = [] }\n"
    "  { name = \"settings\" type = \"object\" tags = [] }\n"
    "  { name = \"intensity\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"range\" type = \"number\" default = 10 tags = [] }\n"
    "] }";

struct LightScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<glm::vec4> spheres;  // position, range

  LightScene() {
    bench::start_world_modules();
    bench::ensure_tasks();
    u = bench::init_universe();
    world::transform::define_change_block();
    blocks::define(world::light::kModifier, kBenchLightBlock, sizeof(kBenchLightBlock) - 1);
    w = world::create(strings::add("bench.light.scene"));
    std::mt19937 rng(74);
    std::uniform_real_distribution<f32> place(-kLightSpread, kLightSpread), reach(1.0f, 6.0f);
    for (u32 i = 0; i < kLightCount; ++i) {
      world::Entity e = world::entity::create(w);
      glm::vec3 p(place(rng), place(rng), place(rng));
      f64 range = reach(rng);
      world::transform::make_with(e, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
      world::modifier_create(world::light::kModifier, e, [range](const world::ModifierInitInfo& info) {
        blocks::field_set<f64>(info.data, info.instance, blocks::get_field_index(info.data, world::light::kFieldRange), -1, range);
      });
      spheres.push_back(glm::vec4(p, (f32)range));
    }
    world::resolve_all(*world::get_data(w));
  }
  ~LightScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

LightScene& light_scene() {
  static LightScene* s = new LightScene();
  return *s;
}

void BM_LightSphereQueryPrecise(benchmark::State& state) {
  LightScene& s = light_scene();
  world::light::LightRegion region;
  region.kind = world::light::kRegionSphere;
  region.center = kQueryCentre;
  region.radius = kQueryRadius;
  region.precise = true;
  vn::Array<world::Entity> out(vn::default_allocator());
  for (auto _ : state) {
    vn::array::clear(out);
    benchmark::DoNotOptimize(world::light::query(s.w, region, out));
  }
  state.counters["found"] = (double)out.count;
  state.counters["workers"] = (double)tasks::thread_count();
  state.SetItemsProcessed(state.iterations() * kLightCount);
}
BENCHMARK(BM_LightSphereQueryPrecise)->Unit(benchmark::kMicrosecond);

void BM_ReferenceLightSphereScan(benchmark::State& state) {
  LightScene& s = light_scene();
  std::vector<u32> out;
  out.reserve(kLightCount);
  for (auto _ : state) {
    out.clear();
    for (u32 i = 0; i < (u32)s.spheres.size(); ++i) {
      glm::vec3 d = glm::vec3(s.spheres[i]) - kQueryCentre;
      f32 reach = kQueryRadius + s.spheres[i].w;
      if (glm::dot(d, d) <= reach * reach) out.push_back(i);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = (double)out.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)s.spheres.size());
}
BENCHMARK(BM_ReferenceLightSphereScan)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
