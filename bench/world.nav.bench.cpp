// Nav meshes and volumes: the build of a 100,000-triangle level (target: under 2 s); a smoothed
// path along a 1,024-polygon corridor (target: under 1 ms) beside Detour's own corridor and
// straight path on it; 1,000 precise point queries over 10,000 volumes (target: under 2 ms)
// beside the same queries without `precise`.
#include <benchmark/benchmark.h>

#include <DetourNavMeshQuery.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.internal.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"

#include "bench/bench.tasks.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace nav = world::nav;
namespace vol = world::volume;

// One element of triangles over a grid of n × n quads of `cell` units, with rolling heights.
render::MeshLevel* grid_level(u32 n, f32 cell, f32 bump) {
  auto* level = new render::MeshLevel(vn::default_allocator());
  render::MeshElement& e = *level->add_element();
  e.index_format = render::kMeshIndex32;
  std::vector<f32> pos;
  for (u32 z = 0; z <= n; ++z)
    for (u32 x = 0; x <= n; ++x) pos.insert(pos.end(), {x * cell, bump * std::sin(x * 0.05f) * std::cos(z * 0.05f), z * cell});
  for (u32 z = 0; z < n; ++z)
    for (u32 x = 0; x < n; ++x) {
      const u32 a = z * (n + 1) + x, b = a + 1, d = a + n + 1, c = d + 1;
      for (u32 i : {a, c, b, a, d, c}) vn::array::push(e.indices, i);
    }
  e.count = e.indices.count;
  e.add_attribute(strings::add("pos"), 0, render::kMeshFloat3, pos.data(), pos.size() * 4);
  level->center = glm::vec3(n * cell * 0.5f, 0.0f, n * cell * 0.5f);
  level->extent = glm::vec3(n * cell * 0.5f, bump + 1.0f, n * cell * 0.5f);
  return level;
}

struct NavScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  render::MeshLevel* big = nullptr;
  render::MeshLevel* strip = nullptr;
  world::Entity builder = 0, corridor = 0;

  NavScene() {
    bench::start_world_modules();
    bench::ensure_tasks();
    u = world::universe() ? world::universe() : world::init();
    w = world::create(strings::add("bench.nav.scene"));
    // 224 × 224 quads: 100,352 triangles.
    big = grid_level(224, 1.0f, 2.0f);
    builder = world::entity::create(w);
    nav::create(builder);
    // A strip one tile wide and 1,024 tiles long, one polygon a tile.
    strip = new render::MeshLevel(vn::default_allocator());
    render::MeshElement& e = *strip->add_element();
    e.index_format = render::kMeshIndex32;
    const f32 length = 1024 * 8 * 0.3f, width = 2.4f;
    const f32 pos[] = {0, 0, 0, length, 0, 0, length, 0, width, 0, 0, width};
    for (u32 i : {0u, 2u, 1u, 0u, 3u, 2u}) vn::array::push(e.indices, i);
    e.count = 6;
    e.add_attribute(strings::add("pos"), 0, render::kMeshFloat3, pos, sizeof pos);
    strip->center = glm::vec3(length * 0.5f, 0.0f, width * 0.5f);
    strip->extent = glm::vec3(length * 0.5f, 1.0f, width * 0.5f);
    corridor = world::entity::create(w);
    nav::create(corridor);
    nav::NavSettings& s = *nav::settings(corridor);
    s.tile_size = 8.0f;
    s.agent_radius = 0.3f;
    s.max_edge_length = 0.0f;
    s.min_region_size = 1.0f;
    nav::build_level(*nav::record(corridor), *strip);
  }
};

NavScene& nav_scene() {
  static NavScene* s = new NavScene();
  return *s;
}

void BM_NavBuild100kTriangles(benchmark::State& state) {
  NavScene& s = nav_scene();
  for (auto _ : state) nav::build_level(*nav::record(s.builder), *s.big);
  state.counters["tiles"] = (double)nav::built_tiles(s.builder);
  state.SetItemsProcessed(state.iterations() * (int64_t)nav::built_tiles(s.builder));
}
BENCHMARK(BM_NavBuild100kTriangles)->Unit(benchmark::kMillisecond)->Iterations(3);

const glm::vec3 kCorridorStart(1.0f, 0.0f, 1.2f), kCorridorEnd(1024 * 8 * 0.3f - 1.0f, 0.0f, 1.2f);

void BM_NavSmoothedPathCorridor(benchmark::State& state) {
  NavScene& s = nav_scene();
  vn::Array<glm::vec3> path(vn::default_allocator());
  for (auto _ : state) {
    vn::array::clear(path);
    benchmark::DoNotOptimize(nav::get_path(s.corridor, kCorridorStart, kCorridorEnd, glm::vec3(2, 2, 2), path));
  }
  state.counters["points"] = (double)path.count;
  state.SetItemsProcessed(state.iterations() * (int64_t)path.count);
}
BENCHMARK(BM_NavSmoothedPathCorridor)->Unit(benchmark::kMicrosecond);

// Detour's corridor search and straight path between the same points.
void BM_ReferenceDetourStraightPath(benchmark::State& state) {
  NavScene& s = nav_scene();
  const nav::EntityNav& r = *nav::record(s.corridor);
  dtQueryFilter filter;
  const f32 ext[3] = {2, 2, 2};
  dtPolyRef start = 0, end = 0, polys[nav::kMaxCorridor];
  f32 sp[3], ep[3], straight[nav::kMaxCorridor * 3];
  int npolys = 0, nstraight = 0;
  for (auto _ : state) {
    r.query->findNearestPoly(&kCorridorStart.x, ext, &filter, &start, sp);
    r.query->findNearestPoly(&kCorridorEnd.x, ext, &filter, &end, ep);
    r.query->findPath(start, end, sp, ep, &filter, polys, &npolys, nav::kMaxCorridor);
    r.query->findStraightPath(sp, ep, polys, npolys, straight, nullptr, nullptr, &nstraight, nav::kMaxCorridor);
    benchmark::DoNotOptimize(straight);
  }
  state.counters["polygons"] = (double)npolys;
  state.counters["corners"] = (double)nstraight;
  state.SetItemsProcessed(state.iterations() * nstraight);
}
BENCHMARK(BM_ReferenceDetourStraightPath)->Unit(benchmark::kMicrosecond);

// --- volumes ---------------------------------------------------------------------------------

constexpr u32 kVolumeCount = 10000;
constexpr u32 kQueries = 1000;
constexpr f32 kVolumeSpread = 100.0f;

struct VolumeScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<glm::vec3> points;

  VolumeScene() {
    bench::start_world_modules();
    bench::ensure_tasks();
    u = world::universe() ? world::universe() : world::init();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.volume.scene"));
    std::mt19937 rng(91);
    std::uniform_real_distribution<f32> place(-kVolumeSpread, kVolumeSpread), size(1.0f, 6.0f), coin(0.0f, 1.0f);
    for (u32 i = 0; i < kVolumeCount; ++i) {
      world::Entity e = world::entity::create(w);
      world::transform::make_with(e, {place(rng), place(rng), place(rng)}, glm::quat(1, 0, 0, 0),
                                  glm::vec3(size(rng), size(rng), size(rng)));
      const bool sphere = coin(rng) < 0.5f;
      world::modifier_create(vol::kModifier, e, [sphere](const world::ModifierInitInfo& info) {
        const char* t = sphere ? "{ kind = \"sphere\" blend_distance = 0.5 blend_mode = \"centered\" }" : "{ blend_distance = 0.5 }";
        blocks::parse_fields_vn_text(info.data, info.instance, t, strlen(t));
      });
    }
    world::resolve_all(*world::get_data(w));
    for (u32 i = 0; i < kQueries; ++i) points.push_back({place(rng), place(rng), place(rng)});
  }
};

VolumeScene& volume_scene() {
  static VolumeScene* s = new VolumeScene();
  return *s;
}

void run_point_queries(benchmark::State& state, bool precise) {
  VolumeScene& s = volume_scene();
  vn::Array<u32> out(vn::default_allocator());
  vol::VolumeRegion r;
  r.kind = vol::kRegionPoint;
  r.precise = precise;
  for (auto _ : state) {
    vn::array::clear(out);
    for (const glm::vec3& p : s.points) {
      r.center = p;
      vol::query(s.w, r, out);
    }
    benchmark::DoNotOptimize(out.items);
  }
  state.counters["found"] = (double)out.count;
  state.counters["workers"] = (double)tasks::thread_count();
  state.SetItemsProcessed(state.iterations() * (int64_t)s.points.size());
}

void BM_Volume1000PreciseQueries(benchmark::State& state) { run_point_queries(state, true); }
BENCHMARK(BM_Volume1000PreciseQueries)->Unit(benchmark::kMicrosecond);

void BM_ReferenceVolume1000BoxQueries(benchmark::State& state) { run_point_queries(state, false); }
BENCHMARK(BM_ReferenceVolume1000BoxQueries)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
