// World tick: an idle resolve of one world (target: under 1 us) and 10,000 transform changes
// applied as one batch, published rows included (target: under 3 ms); beside each, a
// reference doing the least the same work needs: three emptiness tests, and the rows written
// into plain columns.
#include <benchmark/benchmark.h>

#include <cmath>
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
#include "core/runtime/world/vorn.world.transform.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kChanges = 10000;

void BM_IdleResolve(benchmark::State& state) {
  bench::start_world_modules();
  world::Universe* u = bench::init_universe();
  world::World w = world::create(strings::add("bench.idle"));
  world::WorldData* wd = world::get_data(w);
  world::resolve_all(*wd);
  for (auto _ : state) benchmark::DoNotOptimize(world::resolve_all(*wd));
  state.SetItemsProcessed(state.iterations());
  world::destroy(w);
  world::before_end();
  bench::shutdown_universe(u);
}
BENCHMARK(BM_IdleResolve)->Unit(benchmark::kNanosecond);

void BM_ReferenceIdleCheck(benchmark::State& state) {
  std::vector<u32> created, events, destroys;
  for (auto _ : state) {
    benchmark::DoNotOptimize(created.empty() && events.empty() && destroys.empty());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceIdleCheck)->Unit(benchmark::kNanosecond);

world::transform::TransformChange change_of(world::Entity e, u32 i) {
  world::transform::TransformChange c;
  c.entity = e;
  c.matrix[3] = glm::vec4((f32)i, 1.0f, 2.0f, 1.0f);
  c.matrix[0][0] = 2.0f;
  c.tag = world::transform::kChangeNormal;
  return c;
}

void BM_TransformChanges10k(benchmark::State& state) {
  bench::start_world_modules();
  world::Universe* u = bench::init_universe();
  static const char kText[] =
      "block = { fields = [ { name = \"pos\" type = \"float3\" tags = [] } { name = \"rotation\" type = \"float4\" tags = [] } "
      "{ name = \"scale\" type = \"float3\" tags = [] } { name = \"changed_entity\" type = \"number\" default = 0 tags = [] } "
      "{ name = \"tag\" type = \"id32\" tags = [] } ] }";
  ID32 type = strings::add(world::transform::kChangeBlockName);
  if (!blocks::has_block(type)) blocks::define(type, kText, sizeof(kText) - 1);
  world::World w = world::create(strings::add("bench.transform"));
  std::vector<world::Entity> entities;
  for (u32 i = 0; i < kChanges; ++i) entities.push_back(world::entity::create(w));
  world::resolve_all(*world::get_data(w));
  u64 rows = 0;
  world::transform::on_change(w, 0, [&rows](blocks::BlockStruct b) { rows += (u64)blocks::instance_count(b); });
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < kChanges; ++i) world::transform::record_change(w, change_of(entities[i], i));
    state.ResumeTiming();
    world::transform::sync_world(w);
    state.PauseTiming();
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
    state.ResumeTiming();
  }
  state.counters["rows"] = (double)rows / (double)state.iterations();
  state.SetItemsProcessed(state.iterations() * kChanges);
  world::destroy(w);
  world::before_end();
  bench::shutdown_universe(u);
}
BENCHMARK(BM_TransformChanges10k)->Unit(benchmark::kMicrosecond);

// Reference: the same rows (position, rotation, column lengths, entity, tag) into plain columns.
void BM_ReferenceTransformRows10k(benchmark::State& state) {
  std::vector<world::transform::TransformChange> changes;
  for (u32 i = 0; i < kChanges; ++i) changes.push_back(change_of(i + 1, i));
  std::vector<glm::vec3> pos, scale;
  std::vector<glm::vec4> rot;
  std::vector<f64> ent;
  std::vector<u32> tag;
  for (auto _ : state) {
    pos.clear(), scale.clear(), rot.clear(), ent.clear(), tag.clear();
    for (const auto& c : changes) {
      pos.push_back(glm::vec3(c.matrix[3]));
      rot.push_back(c.rotation);
      scale.push_back(glm::vec3(glm::length(glm::vec3(c.matrix[0])), glm::length(glm::vec3(c.matrix[1])), glm::length(glm::vec3(c.matrix[2]))));
      ent.push_back((f64)core::tag(c.entity, core::Tag::entity));
      tag.push_back(c.tag);
    }
    benchmark::DoNotOptimize(pos.data());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_ReferenceTransformRows10k)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
