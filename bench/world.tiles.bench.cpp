// Tilemap commits on the recording device: 100,000 added tiles committed at once beside the
// same vertices written into plain arrays by one loop; 1,000 changed tiles of a committed
// 100,000-tile map; 10,000 Tile.create calls from a Wren loop plus one commit beside the same
// calls from C++. Map set-up runs outside the timing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/bench.world.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace tl = world::tiles;

constexpr int kAdded = 100000;
constexpr int kChanged = 1000;
constexpr int kCreates = 10000;
constexpr int kRow = 400;

// A world on the recording device with one entity whose tilemap has one source and one visual.
struct TilesMap {
  render::test::GeoFixture geo;
  world::World w = 0;
  world::Entity e = 0;
  ID32 source = 0, visual = 0;
  TilesMap() {
    bench::start_world_modules();
    if (!world::universe()) world::init();
    source = strings::add("bench.tiles.source");
    visual = strings::add("bench.tiles.visual");
    w = world::create(strings::add("bench.tiles"));
    e = world::entity::create(w);
    tl::attach_empty(e, tl::kDefaultGrid);
    reset();
  }
  ~TilesMap() {
    world::destroy(w);
    world::process_pending_destroys();
  }
  // An empty map with the source and the visual.
  void reset() {
    tl::clear(e);
    tl::define_source(e, source, geo.plain);
    runtime::EventData props(vn::default_allocator());
    const glm::vec2 size{32, 32};
    const glm::vec4 uv{0, 0, 1, 1};
    props.set(tl::kPropSize, tl::kFloat2, &size, 8);
    props.set(tl::kPropUv, tl::kFloat4, &uv, 16);
    tl::define_visual(e, source, visual, props);
  }
  void add(int n) {
    for (int i = 0; i < n; ++i) tl::tile_create(e, i % kRow, i / kRow, 0, visual);
  }
  u64 vertices() { return render::geometry::get_vert_count(tl::source_geometry(*tl::find(e), source)); }
};

void BM_TilesCommitAdded(benchmark::State& state) {
  TilesMap m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m.add(kAdded);
    state.ResumeTiming();
    tl::commit(m.e);
    state.PauseTiming();
    const bool built = m.vertices() == 6ull * kAdded;
    state.ResumeTiming();
    if (!built) return state.SkipWithError("the commit did not build every tile");
  }
  state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_TilesCommitAdded)->Unit(benchmark::kMillisecond);

// Reference: the same six vertices a tile (positions, colours, uvs) written into three arrays
// sized once, in one plain loop.
void BM_TilesCommitAddedPlainLoop(benchmark::State& state) {
  bench::start_world_modules();
  vn::Array<f32> pos(vn::default_allocator(), 4), col(vn::default_allocator(), 4), uvs(vn::default_allocator(), 4);
  for (auto _ : state) {
    vn::array::clear(pos);
    vn::array::clear(col);
    vn::array::clear(uvs);
    vn::array::set_capacity(pos, 24ull * kAdded);
    vn::array::set_capacity(col, 24ull * kAdded);
    vn::array::set_capacity(uvs, 24ull * kAdded);
    for (int i = 0; i < kAdded; ++i) {
      const f32 x = (f32)(i % kRow) * 32.0f, y = (f32)(i / kRow) * 32.0f;
      geometry::rect_vertices(x, y, 0.0f, 1.0f, 0.0f, 32.0f, 32.0f, pos);
      geometry::quad_colors(glm::vec4(1), col);
      geometry::quad_uvs(glm::vec4(0, 0, 1, 1), uvs);
    }
    benchmark::DoNotOptimize(pos.items);
  }
  state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_TilesCommitAddedPlainLoop)->Unit(benchmark::kMillisecond);

void BM_TilesCommitChanged(benchmark::State& state) {
  TilesMap m;
  m.add(kAdded);
  tl::commit(m.e);
  vn::Array<u32> tiles(vn::default_allocator());
  tl::tile_get_all(m.e, tiles);
  f32 step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step += 1.0f;
    for (int i = 0; i < kChanged; ++i) tl::tile_set_offset(m.e, tiles[(u64)i * 97 % tiles.count], {step, 0});
    state.ResumeTiming();
    tl::commit(m.e);
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_TilesCommitChanged)->Unit(benchmark::kMicrosecond);

// A VM holding the tiles module and a loop that creates tiles on an entity, then commits.
struct TilesScript {
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  TilesScript() {
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    const std::string source = test::blocks_fixture::read_source("modules/vorn/assets/system/tiles.modifier.wren");
    ok = !source.empty() && wrenInterpret(vm, tl::kModifierName, source.c_str()) == WREN_RESULT_SUCCESS;
    const char* loop_source =
        "import \"vorn: system/tiles.modifier\" for Tiles, Tile\n"
        "class Loop {\n"
        "  static run(entity, count) {\n"
        "    for (i in 0...count) Tile.create(entity, i % 400, (i / 400).floor, 0, \"bench.tiles.visual\")\n"
        "    Tiles.commit(entity)\n"
        "    return count\n"
        "  }\n"
        "}\n";
    ok = ok && wrenInterpret(vm, "bench_tiles_loop", loop_source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 3);
    wrenGetVariable(vm, "bench_tiles_loop", "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run(_,_)");
  }
  ~TilesScript() {
    if (loop) wrenReleaseHandle(vm, loop);
    if (run) wrenReleaseHandle(vm, run);
    if (vm) wrenFreeVM(vm);
  }
  bool frame(world::Entity e) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, (double)core::tag(e, core::Tag::entity));
    wrenSetSlotDouble(vm, 2, (double)kCreates);
    return wrenCall(vm, run) == WREN_RESULT_SUCCESS;
  }
};

template <typename Frame>
void run_creates(benchmark::State& state, TilesMap& m, Frame&& frame) {
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    if (!frame()) return state.SkipWithError("the loop failed");
    state.PauseTiming();
    const bool built = m.vertices() == 6ull * kCreates;
    state.ResumeTiming();
    if (!built) return state.SkipWithError("the commit did not build every tile");
  }
  state.SetItemsProcessed(state.iterations() * kCreates);
}

void BM_TilesCreateWren(benchmark::State& state) {
  TilesMap m;
  TilesScript s;
  if (!s.ok) return state.SkipWithError("the tiles module did not load");
  run_creates(state, m, [&] { return s.frame(m.e); });
}
BENCHMARK(BM_TilesCreateWren)->Unit(benchmark::kMillisecond);

// Reference: the same creates and commit from C++.
void BM_TilesCreateCpp(benchmark::State& state) {
  TilesMap m;
  run_creates(state, m, [&] {
    for (int i = 0; i < kCreates; ++i) tl::tile_create(m.e, i % kRow, i / kRow, 0, m.visual);
    tl::commit(m.e);
    return true;
  });
}
BENCHMARK(BM_TilesCreateCpp)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
