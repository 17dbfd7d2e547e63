// Transform system: 100,000 transforms in a five-level hierarchy (10 roots, 10 children per
// node down to 10,000 nodes of the fourth level, 88,890 leaves under them), one frame moving
// 10% of them and syncing (target: under 5 ms). BM_TransformFrameLeaves moves 10,000 leaves;
// BM_TransformFrameAny moves 10,000 transforms of any level, whose subtrees come along;
// BM_TransformLeavesMovesOnly and BM_TransformLeavesSyncOnly time the two halves of the leaves
// frame. Beside them, a reference recomputes the same world matrices in plain arrays.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kTotal = 100000;
constexpr u32 kMoved = kTotal / 10;

// Parent index of each node (-1 for a root), level by level.
std::vector<i32> hierarchy_parents(u32& first_leaf) {
  std::vector<i32> parents;
  u32 level_start = 0, level_count = 10;
  for (u32 i = 0; i < 10; ++i) parents.push_back(-1);
  for (u32 level = 1; level < 4; ++level) {
    for (u32 p = 0; p < level_count; ++p)
      for (u32 c = 0; c < 10; ++c) parents.push_back((i32)(level_start + p));
    level_start += level_count;
    level_count *= 10;
  }
  first_leaf = (u32)parents.size();
  for (u32 i = 0; first_leaf + i < kTotal; ++i) parents.push_back((i32)(level_start + i % level_count));
  return parents;
}

struct Scene {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<world::Entity> entities;
  std::vector<i32> parents;
  u32 first_leaf = 0;

  Scene() {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.transform.scene"));
    parents = hierarchy_parents(first_leaf);
    for (u32 i = 0; i < kTotal; ++i) {
      world::Entity e = world::entity::create(w);
      entities.push_back(e);
      world::transform::make_with(e, glm::vec3((f32)(i % 7), 0.0f, 1.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
      if (parents[i] >= 0) world::transform::link(e, entities[(u32)parents[i]], world::transform::kKeepLocal);
    }
    world::resolve_all(*world::get_data(w));
    frame_end();
  }
  ~Scene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
  void frame_end() {
    world::transform::sync_world(w);
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
  }
};

// What a frame's timing covers: the moves and the sync, or one of the two.
enum class FramePart { whole, moves, sync };

void run_frames(benchmark::State& state, bool leaves_only, FramePart part = FramePart::whole) {
  Scene scene;
  std::mt19937 rng(7);
  u32 from = leaves_only ? scene.first_leaf : 0;
  std::uniform_int_distribution<u32> pick(from, kTotal - 1);
  u64 changes = 0;
  f32 step = 0.0f;
  for (auto _ : state) {
    step += 1.0f;
    if (part == FramePart::sync) state.PauseTiming();
    for (u32 i = 0; i < kMoved; ++i) world::transform::set_pos(scene.entities[pick(rng)], glm::vec3(step, (f32)i, 0.0f));
    changes += world::transform::pending_count(scene.w);
    if (part == FramePart::sync) state.ResumeTiming();
    if (part == FramePart::moves) state.PauseTiming();
    world::transform::sync_world(scene.w);
    if (part != FramePart::moves) state.PauseTiming();
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
    state.ResumeTiming();
  }
  state.counters["changes"] = (double)changes / (double)state.iterations();
  state.SetItemsProcessed(state.iterations() * kMoved);
}

void BM_TransformFrameLeaves(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_TransformFrameLeaves)->Unit(benchmark::kMillisecond);

void BM_TransformFrameAny(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_TransformFrameAny)->Unit(benchmark::kMillisecond);

// The leaves frame in two halves: the 10,000 moves alone, and the sync alone.
void BM_TransformLeavesMovesOnly(benchmark::State& state) { run_frames(state, true, FramePart::moves); }
BENCHMARK(BM_TransformLeavesMovesOnly)->Unit(benchmark::kMillisecond);

void BM_TransformLeavesSyncOnly(benchmark::State& state) { run_frames(state, true, FramePart::sync); }
BENCHMARK(BM_TransformLeavesSyncOnly)->Unit(benchmark::kMillisecond);

// Reference: 10,000 leaves' world matrices recomputed from their parents' in plain arrays.
void BM_ReferenceLeafMatrices(benchmark::State& state) {
  u32 first_leaf = 0;
  std::vector<i32> parents = hierarchy_parents(first_leaf);
  std::vector<glm::mat4> world(kTotal, glm::mat4(1.0f));
  std::vector<glm::vec3> pos(kTotal, glm::vec3(1.0f));
  std::mt19937 rng(7);
  std::uniform_int_distribution<u32> pick(first_leaf, kTotal - 1);
  f32 step = 0.0f;
  for (auto _ : state) {
    step += 1.0f;
    for (u32 i = 0; i < kMoved; ++i) {
      u32 n = pick(rng);
      pos[n] = glm::vec3(step, (f32)i, 0.0f);
      world[n] = world[(u32)parents[n]] * glm::translate(glm::mat4(1.0f), pos[n]);
    }
    benchmark::DoNotOptimize(world.data());
  }
  state.SetItemsProcessed(state.iterations() * kMoved);
}
BENCHMARK(BM_ReferenceLeafMatrices)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
