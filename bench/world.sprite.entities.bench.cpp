// Making and ending N sprite entities on the null device (N = 5,000 and 50,000), as a game's
// start and quit do: each entity made with a transform and a 32 x 32 sprite on the logo image,
// then every one destroyed and the world resolved. Creation and destruction are timed apart;
// each counts the entities it processed. Beside them, in the same run: the plain block rows of
// the same fields, one row added to a bare copy of the transform block and one to a bare copy
// of the sprite block for each entity, then every row removed.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench.sprite.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace sp = world::sprite;
namespace tf = world::transform;

void make(bench::SpriteScene& scene, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    world::Entity e = world::entity::create(scene.w);
    world::modifier_create(tf::kModifier, e);
    sp::create_at(e, scene.logo, 32.0f, 32.0f);
    scene.entities.push_back(e);
  }
  scene.flush();
}

void end(bench::SpriteScene& scene) {
  for (world::Entity e : scene.entities) world::entity::destroy(e);
  scene.entities.clear();
  scene.flush();
}

// A problem with what was made: not every sprite attached, or one is not on its image.
const char* check_made(bench::SpriteScene& scene, u32 n) {
  if (scene.entities.size() != n) return "fewer entities than asked for";
  if (!sp::find(scene.entities.front()) || !sp::find(scene.entities.back())) return "a sprite did not attach";
  if (!tf::has(scene.entities.back())) return "a transform did not attach";
  return nullptr;
}

const char* check_ended(const std::vector<world::Entity>& ended) {
  for (world::Entity e : ended) {
    if (world::entity::valid_handle(e) || sp::find(e)) return "an entity outlived its destroy";
  }
  return nullptr;
}

// range(0) entities made and ended each iteration; the making timed, or (ending) the ending.
void entities(benchmark::State& state, bool ending) {
  const u32 n = (u32)state.range(0);
  bench::QuietLog quiet;
  bench::SpriteScene scene(0);
  if (scene.problem) return state.SkipWithError(scene.problem);
  for (auto _ : state) {
    if (ending) state.PauseTiming();
    make(scene, n);
    if (!ending) state.PauseTiming();
    const char* problem = check_made(scene, n);
    const std::vector<world::Entity> ended = scene.entities;
    if (ending) state.ResumeTiming();
    end(scene);
    if (ending) {
      state.PauseTiming();
      if (!problem) problem = check_ended(ended);
    }
    state.ResumeTiming();
    if (problem) return state.SkipWithError(problem);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SpriteEntitiesCreate(benchmark::State& state) { entities(state, false); }
BENCHMARK(BM_SpriteEntitiesCreate)->Arg(5000)->Arg(50000)->ArgName("n")->Unit(benchmark::kMillisecond);

void BM_SpriteEntitiesDestroy(benchmark::State& state) { entities(state, true); }
BENCHMARK(BM_SpriteEntitiesDestroy)->Arg(5000)->Arg(50000)->ArgName("n")->Unit(benchmark::kMillisecond);

// Reference: the bare block rows of the same two blocks, range(1) 0 adding them, 1 removing
// them (newest first is no cheaper for a dense block; oldest first, as the entities go).
void BM_SpriteEntitiesReferenceRows(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  const bool removing = state.range(1) != 0;
  state.SetLabel(removing ? "remove" : "add");
  bench::QuietLog quiet;
  bench::SpriteScene scene(1);
  if (scene.problem) return state.SkipWithError(scene.problem);
  world::modifier_create(tf::kModifier, scene.entities[0]);
  scene.flush();
  const blocks::BlockStruct tf_rows = world::modifier::get_blocks(scene.w, tf::kModifier).data;
  const blocks::BlockStruct sp_rows = world::modifier::get_blocks(scene.w, sp::kModifier).data;
  if (!tf_rows || !sp_rows) return state.SkipWithError("no transform or sprite block");
  std::vector<blocks::BlockInstance> tf_made(n), sp_made(n);
  for (auto _ : state) {
    state.PauseTiming();
    blocks::BlockStruct t = blocks::type_create(blocks::get_type(tf_rows).key());
    blocks::BlockStruct s = blocks::type_create(blocks::get_type(sp_rows).key());
    if (removing) {
      for (u32 i = 0; i < n; ++i) tf_made[i] = blocks::add(t, i + 1), sp_made[i] = blocks::add(s, i + 1);
    }
    state.ResumeTiming();
    if (removing) {
      for (u32 i = 0; i < n; ++i) blocks::remove(t, tf_made[i]), blocks::remove(s, sp_made[i]);
    } else {
      for (u32 i = 0; i < n; ++i) tf_made[i] = blocks::add(t, i + 1), sp_made[i] = blocks::add(s, i + 1);
    }
    state.PauseTiming();
    const i32 left = blocks::instance_count(t) + blocks::instance_count(s);
    blocks::destroy(t);
    blocks::destroy(s);
    state.ResumeTiming();
    if (left != (removing ? 0 : 2 * (i32)n)) return state.SkipWithError("the rows are not what was asked for");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpriteEntitiesReferenceRows)
    ->ArgsProduct({{5000, 50000}, {0, 1}})
    ->ArgNames({"n", "remove"})
    ->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
