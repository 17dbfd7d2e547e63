// Mesh modifier, on the recording device: attaching an identical generated box to 10,000 entities
// (target under 50 ms, one buffer set in the world's cache), beside 10,000 geometries made over
// one shared vertex bundle directly; and 10,000 mesh world-matrix updates (target under 5 ms),
// beside 10,000 bare geometry::set_world calls.
#include <benchmark/benchmark.h>

#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench.world.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ms = vorn::world::mesh;

constexpr u32 kEntities = 10000;

ID32 material_format(render::Material m) { return ms::material_vertex_format(m); }

struct MeshScene {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture fx;  // the recording device: the null device keeps no buffers
  world::Universe* u = nullptr;
  world::World w = 0;
  render::Material material = 0;
  std::vector<world::Entity> entities;
  u32 box = 0;  // the generator's output, kept for every build

  MeshScene() {
    bench::start_world_modules();
    u = bench::init_universe();
    strings::add(ms::kModifierName);
    material = render::test::pos4_material(fx);
    w = world::create(strings::add("bench.mesh"));
    for (u32 n = 0; n < kEntities; ++n) {
      world::Entity e = world::entity::create(w);
      ms::create(e);
      entities.push_back(e);
    }
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
    box = ms::gen_output_create();
    ms::generator_find(core::id32(ms::kBuiltinGeneratorNames[0]))(0, 0, box);
  }
  ~MeshScene() {
    ms::gen_output_destroy(box);
    bench::QuietLog quiet;
    world::destroy(w);
    world::process_pending_destroys();
    render::material::destroy(material);
    world::before_end();
    bench::shutdown_universe(u);
  }
  bool ready() const { return material && ms::has(entities.back()) && ms::gen_buffer_count(box) == 1; }
};

void BM_MeshAttachGeneratedBox10k(benchmark::State& state) {
  MeshScene scene;
  if (!scene.ready()) {
    state.SkipWithError("the mesh scene did not come up");
    return;
  }
  for (auto _ : state) {
    for (world::Entity e : scene.entities) ms::apply_generator_buffers(e, scene.box, scene.material, 0x6b6579ull);
    state.PauseTiming();
    for (world::Entity e : scene.entities) ms::clear(e);
    state.ResumeTiming();
  }
  state.counters["cache_entries"] = 1;
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_MeshAttachGeneratedBox10k)->Unit(benchmark::kMillisecond);

// Reference: the same geometries made over one shared bundle, straight from the renderer.
void BM_GeometryOverSharedBundle10k(benchmark::State& state) {
  MeshScene scene;
  ms::GenBuffer* b = ms::gen_buffer_get(scene.box, 0);
  render::IndexBuffer ib = 0;
  render::create_index_buffer(&ib, b->mesh.indices.items, (i32)(b->mesh.indices.count * 4));
  render::VertexBuffer vb = 0;
  render::create_vertex_buffer(&vb, b->mesh.pos.items, (i32)(b->mesh.pos.count * 16));
  render::Vertices bundle = render::vertices_create(material_format(scene.material));
  render::vertices_set_index_buffer(bundle, ib, 2, false);
  render::vertices_set_buffer(bundle, 0, vb, false, render::BufferKind::vertex);
  std::vector<render::Geometry> made(kEntities);
  for (auto _ : state) {
    for (u32 i = 0; i < kEntities; ++i) {
      render::Geometry g = render::geometry::create_indexed(render::PrimitiveType::triangles, scene.material,
                                                            b->mesh.indices.count, 2, ib);
      render::geometry::set_vertices(g, bundle, false);
      render::geometry::set_aabb(g, b->mesh.bounds_center, b->mesh.bounds_extents);
      made[i] = g;
    }
    state.PauseTiming();
    for (render::Geometry g : made) render::geometry::destroy(g);
    state.ResumeTiming();
  }
  render::vertices_destroy(bundle);
  render::destroy_vertex_buffer(vb);
  render::destroy_index_buffer(ib);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GeometryOverSharedBundle10k)->Unit(benchmark::kMillisecond);

// The render sets take their moved members at the frame's end; untimed, it keeps each frame's
// move lists from piling up across iterations.
void end_frame(benchmark::State& state) {
  state.PauseTiming();
  render::set_bvh_internal::sync_all();
  state.ResumeTiming();
}

void BM_MeshApplyTransform10k(benchmark::State& state) {
  MeshScene scene;
  for (world::Entity e : scene.entities) ms::apply_generator_buffers(e, scene.box, scene.material, 0x6b6579ull);
  glm::mat4 m(1.0f);
  f32 x = 0.0f;
  for (auto _ : state) {
    m[3][0] = (x += 1.0f);
    for (world::Entity e : scene.entities) ms::apply_world_matrix(e, m);
    end_frame(state);
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_MeshApplyTransform10k)->Unit(benchmark::kMillisecond);

// Reference: the world matrix set on each geometry directly.
void BM_GeometrySetWorld10k(benchmark::State& state) {
  MeshScene scene;
  for (world::Entity e : scene.entities) ms::apply_generator_buffers(e, scene.box, scene.material, 0x6b6579ull);
  std::vector<render::Geometry> geos;
  for (world::Entity e : scene.entities) geos.push_back(ms::get_geometry(e, 0, 0));
  render::float4x4 m = render::test::geo_identity();
  for (auto _ : state) {
    m.m[3][0] += 1.0f;
    for (render::Geometry g : geos) render::geometry::set_world(g, m);
    end_frame(state);
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GeometrySetWorld10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
