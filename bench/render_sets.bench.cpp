// Render-set trees on the recording device, each beside a reference in the same run:
// - `sync_all` and a forced sync of a 10,000-member set after 1,000 moves (a refit; target under
//   1 ms) and after 6,000 (a rebuild; under 5 ms), beside the kit's `build_boxes` over the same 10,000 boxes;
// - `create_set_from` of 20,000 geometries and its first query, which builds the pending tree
//   (under 15 ms), beside `build_boxes` of the same boxes alone; the counter `allocations` is
//   what the set took from the renderer's allocator (its hashes and arrays are sized once);
// - `set_bvh_query_aabb` of a box holding 1 % of a 100,000-member set (at least 10x faster than
//   the loop that tests every member's box);
// - `set_bvh_ray_closest` over a 10,000-member box set (at least 1 M rays/s), beside a
//   brute-force slab test of the same boxes;
// - a `full` set's triangle tree of a 100,000-triangle indexed mesh, read back from the
//   recording device's buffers (within 1.5x), beside the kit's `build_triangles` of the same
//   triangles alone;
// - `set_bvh_ray_closest` over a `full` set of 1,000 instances of one 2,000-triangle mesh,
//   beside Embree's rtcIntersect1 on the same scene when CMake finds Embree 3 (an optional
//   peer, tools/bench-packages.txt).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/shapes/vorn.bvh.kit.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "bench/bench.tasks.h"

#if VORN_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;

// Member i sits on a 100 x 100 x n grid, two units apart, with a unit box.
glm::vec3 grid_place(u32 i) { return glm::vec3((f32)(i % 100) * 2.0f, (f32)((i / 100) % 100) * 2.0f, (f32)(i / 10000) * 2.0f); }

bvh_kit::Box grid_box(u32 i) {
  glm::vec3 p = grid_place(i);
  bvh_kit::Box b{};
  for (int a = 0; a < 3; ++a) {
    b.min[a] = p[a];
    b.max[a] = b.min[a] + 1.0f;
  }
  return b;
}

// Memory, strings and the task workers, before any renderer.
struct Started {
  Started() {
    bench::ensure_tasks();
    if (!strings::initialized()) strings::init();
  }
};

// The geometry fixture with `count` unit boxes placed on the grid.
struct Members {
  Started started;
  render::test::GeoFixture fx;
  std::vector<Geometry> geos;
  explicit Members(u32 count) {
    geos.reserve(count);
    for (u32 i = 0; i < count; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
      geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
      glm::vec3 p = grid_place(i);
      geometry::set_world(g, render::test::geo_translation(p.x, p.y, p.z));
      geos.push_back(g);
    }
  }
  ~Members() {
    for (Geometry g : geos) geometry::destroy(g);
  }
  RenderSet set_of_all() {
    RenderSet s = 0;
    create_set(s);
    for (Geometry g : geos) set_add(s, g);
    set_bvh_force_sync(s);
    return s;
  }
};

std::vector<bvh_kit::Box> grid_boxes(u32 count) {
  std::vector<bvh_kit::Box> boxes(count);
  for (u32 i = 0; i < count; ++i) boxes[i] = grid_box(i);
  return boxes;
}

// range(0) members moved back and forth by half a unit, then the timed sync.
void BM_RenderSetSyncAll(benchmark::State& state) {
  Members m(10000);
  RenderSet set = m.set_of_all();
  set_bvh_internal::sync_all();
  const u32 moved = (u32)state.range(0);
  f32 shift = 0.5f;
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < moved; ++i) {
      glm::vec3 p = grid_place(i * (10000 / moved));
      geometry::set_world(m.geos[i * (10000 / moved)], render::test::geo_translation(p.x + shift, p.y, p.z));
    }
    shift = shift > 0.0f ? 0.0f : 0.5f;
    state.ResumeTiming();
    // The frame's sync stores the boxes; the forced sync refits or rebuilds the nodes.
    set_bvh_internal::sync_all();
    set_bvh_force_sync(set);
  }
  state.SetItemsProcessed(state.iterations() * moved);
  destroy_set(set);
}
BENCHMARK(BM_RenderSetSyncAll)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond);

// The kit's box build over range(0) boxes: the reference of both benchmarks above and below.
void BM_RenderSetBuildBoxesReference(benchmark::State& state) {
  Started started;
  std::vector<bvh_kit::Box> boxes = grid_boxes((u32)state.range(0));
  for (auto _ : state) {
    bvh_kit::Tree tree;
    tree.build_boxes(boxes.data(), (u32)boxes.size());
    benchmark::DoNotOptimize(tree.used_nodes);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)boxes.size());
}
BENCHMARK(BM_RenderSetBuildBoxesReference)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A set made from a list of 20,000, then the first query (the pending build), timed together;
// the set is destroyed untimed. Every allocation of the set goes through a counting allocator.
void BM_RenderSetCreateFromFirstQuery(benchmark::State& state) {
  Members m(20000);
  Renderer* r = m.fx.f.r;
  vn::Allocator* renderer_allocator = r->_allocator;
  vorn::test::CountingAllocator counting;
  u32 allocations = 0;
  for (auto _ : state) {
    r->_allocator = &counting;
    const u32 before = counting.alloc_count;
    RenderSet set = 0;
    create_set_from(set, m.geos.data(), m.geos.size(), 0);
    benchmark::DoNotOptimize(set_bvh_any_aabb(set, float3(0.0f), float3(1.0f)));
    allocations = counting.alloc_count - before;
    state.PauseTiming();
    destroy_set(set);
    r->_allocator = renderer_allocator;
    state.ResumeTiming();
  }
  state.counters["allocations"] = allocations;
  state.SetItemsProcessed(state.iterations() * (int64_t)m.geos.size());
}
BENCHMARK(BM_RenderSetCreateFromFirstQuery)->Unit(benchmark::kMillisecond);

// The 1 % box: the first 10 x 10 columns of every layer of the 100,000-member grid.
const float3 kQueryMin(-0.25f, -0.25f, -0.25f);
const float3 kQueryMax(19.25f, 19.25f, 19.25f);

// The 100,000-member set both query benchmarks read, made once.
struct QuerySet {
  Members members{100000};
  RenderSet set = members.set_of_all();
};

QuerySet& query_set() {
  static QuerySet q;
  return q;
}

void BM_RenderSetQueryAabb(benchmark::State& state) {
  QuerySet& q = query_set();
  vn::Array<Geometry> out(vn::scratch_allocator(), 1024);
  i32 found = 0;
  for (auto _ : state) {
    vn::array::clear(out);
    found = set_bvh_query_aabb(q.set, kQueryMin, kQueryMax, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.counters["found"] = found;
  state.SetItemsProcessed(state.iterations() * found);
}
BENCHMARK(BM_RenderSetQueryAabb)->Unit(benchmark::kMicrosecond);

// The same box tested against every member's box as the set's tree holds it, copied into one
// array beside the handles.
void BM_RenderSetQueryAabbLinearReference(benchmark::State& state) {
  QuerySet& q = query_set();
  const SetData* record = set_data(q.set);
  if (!record || !record->bvh_data) return state.SkipWithError("the set has no tree");
  const SetBVHData& tree = *record->bvh_data;
  std::vector<bvh_kit::Box> boxes(tree.aabbs.items, tree.aabbs.items + tree.aabbs.count);
  std::vector<Geometry> handles(tree.geo_index.items, tree.geo_index.items + tree.geo_index.count);
  std::vector<Geometry> out;
  out.reserve(1024);
  for (auto _ : state) {
    out.clear();
    for (size_t i = 0; i < boxes.size(); ++i) {
      const bvh_kit::Box& b = boxes[i];
      if (b.min[0] <= kQueryMax.x && b.max[0] >= kQueryMin.x && b.min[1] <= kQueryMax.y && b.max[1] >= kQueryMin.y &&
          b.min[2] <= kQueryMax.z && b.max[2] >= kQueryMin.z)
        out.push_back(handles[i]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = (double)out.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)boxes.size());
}
BENCHMARK(BM_RenderSetQueryAabbLinearReference)->Unit(benchmark::kMicrosecond);

// Rays straight down onto the 10,000-member grid (one layer), spread over it.
constexpr u32 kRays = 1024;
float3 ray_origin(u32 k) { return float3((f32)(k % 32) * 6.2f + 0.3f, (f32)(k / 32) * 6.2f + 0.6f, 50.0f); }
const float3 kDown(0.0f, 0.0f, -1.0f);

// kRays closest-hit rays from origin(k) straight down, per iteration; counts the hits.
template <typename OriginFn>
void trace_rays(benchmark::State& state, RenderSet set, OriginFn origin) {
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 k = 0; k < kRays; ++k) {
      SetRayHit hit;
      hits += set_bvh_ray_closest(set, origin(k), kDown, 1000.0f, hit, false) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed((i64)state.iterations() * kRays);
  state.counters["hits"] = hits;
}

void BM_RenderSetRayClosest(benchmark::State& state) {
  Members m(10000);
  RenderSet set = m.set_of_all();
  trace_rays(state, set, ray_origin);
  destroy_set(set);
}
BENCHMARK(BM_RenderSetRayClosest)->Unit(benchmark::kMicrosecond);

// The same rays against every box of the set's tree by the slab test, keeping the nearest.
void BM_RenderSetRayClosestBruteReference(benchmark::State& state) {
  Members m(10000);
  RenderSet set = m.set_of_all();
  const SetData* record = set_data(set);
  if (!record || !record->bvh_data) return state.SkipWithError("the set has no tree");
  std::vector<bvh_kit::Box> boxes(record->bvh_data->aabbs.items, record->bvh_data->aabbs.items + record->bvh_data->aabbs.count);
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 k = 0; k < kRays; ++k) {
      const float3 o = ray_origin(k);
      const float inv[3] = {1e9f, 1e9f, -1.0f};
      f32 best = 1000.0f;
      bool found = false;
      for (const bvh_kit::Box& b : boxes) {
        f32 lo = -1e30f, hi = 1e30f;
        for (int a = 0; a < 3; ++a) {
          const f32 t1 = (b.min[a] - o[a]) * inv[a], t2 = (b.max[a] - o[a]) * inv[a];
          lo = std::max(lo, std::min(t1, t2));
          hi = std::min(hi, std::max(t1, t2));
        }
        const f32 t = lo > 0.0f ? lo : 0.0f;
        if (lo <= hi && hi >= 0.0f && t < best) {
          best = t;
          found = true;
        }
      }
      hits += found ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed((i64)state.iterations() * kRays);
  state.counters["hits"] = hits;
  destroy_set(set);
}
BENCHMARK(BM_RenderSetRayClosestBruteReference)->Unit(benchmark::kMicrosecond);

// A w x h grid of quads (2wh triangles) in the plane z ~ 0: four-float positions and 32-bit
// indices.
struct GridMesh {
  u32 w, h;
  std::vector<f32> positions;
  std::vector<u32> indices;
  std::vector<f32> corners;  // the triangles resolved, three float4 corners each
  GridMesh(u32 width, u32 height) : w(width), h(height) {
    for (u32 y = 0; y <= h; ++y)
      for (u32 x = 0; x <= w; ++x) positions.insert(positions.end(), {(f32)x, (f32)y, 0.01f * (f32)((x * y) % 7), 1.0f});
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        const u32 a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
        indices.insert(indices.end(), {a, b, c, c, b, d});
      }
    for (u32 i : indices) corners.insert(corners.end(), {positions[i * 4], positions[i * 4 + 1], positions[i * 4 + 2], 0.0f});
  }
};

// A grid mesh in device buffers, with geometries drawing it through a position-four material.
struct MeshOnDevice {
  GridMesh mesh;
  Material mat;
  VertexBuffer vb = 0;
  IndexBuffer ib = 0;
  MeshOnDevice(render::test::GeoFixture& fx, u32 w, u32 h) : mesh(w, h), mat(render::test::pos4_material(fx)) {
    create_vertex_buffer(&vb, mesh.positions.data(), (i32)(mesh.positions.size() * sizeof(f32)));
    create_index_buffer(&ib, mesh.indices.data(), (i32)(mesh.indices.size() * sizeof(u32)));
  }
  ~MeshOnDevice() {
    destroy_index_buffer(ib);
    destroy_vertex_buffer(vb);
    material::destroy(mat);
  }
  Geometry geometry() {
    Geometry g = geometry::create(PrimitiveType::triangles, mat, mesh.indices.size());
    Vertices v = vertices_create(0);
    vertices_set_buffer(v, 0, vb, false, backend::BufferKind::vertex);
    vertices_set_index_buffer(v, ib, 2, false);
    geometry::set_vertices(g, v, true);
    const f32 hw = 0.5f * (f32)mesh.w, hh = 0.5f * (f32)mesh.h;
    geometry::set_aabb(g, glm::vec3(hw, hh, 0.05f), glm::vec3(hw, hh, 0.05f));
    return g;
  }
};

// Adding the mesh to a `full` set: the read-back of both buffers and the triangle tree.
void BM_RenderSetBuildBlas(benchmark::State& state) {
  Started started;
  render::test::GeoFixture fx;
  MeshOnDevice m(fx, 250, 200);
  Geometry g = m.geometry();
  i32 triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RenderSet set = 0;
    create_set(set);
    set_bvh_set_type(set, RenderSetBVHType::full);
    state.ResumeTiming();
    set_add(set, g);
    state.PauseTiming();
    triangles = set_bvh_geo_triangle_count(set, g);
    destroy_set(set);
    state.ResumeTiming();
  }
  state.counters["triangles"] = triangles;
  state.SetItemsProcessed(state.iterations() * triangles);
  geometry::destroy(g);
}
BENCHMARK(BM_RenderSetBuildBlas)->Unit(benchmark::kMillisecond);

void BM_RenderSetBuildBlasKitReference(benchmark::State& state) {
  Started started;
  GridMesh mesh(250, 200);
  for (auto _ : state) {
    bvh_kit::Tree tree;
    tree.build_triangles(mesh.corners.data(), (u32)(mesh.corners.size() / 12));
    benchmark::DoNotOptimize(tree.used_nodes);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)(mesh.corners.size() / 12));
}
BENCHMARK(BM_RenderSetBuildBlasKitReference)->Unit(benchmark::kMillisecond);

// The ray scene: 1,000 instances of a 50 x 20 grid mesh (2,000 triangles), ten by ten by ten,
// 60 units apart along x, 30 along y and 10 along z; rays come straight down from above.
constexpr u32 kInstances = 1000;
glm::vec3 instance_place(u32 i) { return glm::vec3((f32)(i % 10) * 60.0f, (f32)((i / 10) % 10) * 30.0f, -(f32)(i / 100) * 10.0f); }
float3 full_ray_origin(u32 k) { return float3((f32)(k % 32) * 18.7f + 0.31f, (f32)(k / 32) * 9.3f + 0.17f, 50.0f); }

void BM_RenderSetFullRayClosest(benchmark::State& state) {
  Started started;
  render::test::GeoFixture fx;
  MeshOnDevice m(fx, 50, 20);
  std::vector<Geometry> geos;
  RenderSet set = 0;
  create_set(set);
  set_bvh_set_type(set, RenderSetBVHType::full);
  for (u32 i = 0; i < kInstances; ++i) {
    Geometry g = m.geometry();
    const glm::vec3 p = instance_place(i);
    geometry::set_world(g, render::test::geo_translation(p.x, p.y, p.z));
    set_add(set, g);
    geos.push_back(g);
  }
  set_bvh_force_sync(set);
  trace_rays(state, set, full_ray_origin);
  state.counters["blas"] = set_bvh_blas_count(set);
  destroy_set(set);
  for (Geometry g : geos) geometry::destroy(g);
}
BENCHMARK(BM_RenderSetFullRayClosest)->Unit(benchmark::kMicrosecond);

#if VORN_BENCH_EMBREE

// The same scene in Embree: one triangle mesh scene instanced 1,000 times, one thread.
void BM_RenderSetFullRayEmbreeReference(benchmark::State& state) {
  GridMesh mesh(50, 20);
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene blas = rtcNewScene(device);
  RTCGeometry tris = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  const size_t vertex_count = mesh.positions.size() / 4;
  auto* v = (float*)rtcSetNewGeometryBuffer(tris, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                            vertex_count);
  for (size_t i = 0; i < vertex_count; ++i)
    for (int a = 0; a < 3; ++a) v[i * 3 + a] = mesh.positions[i * 4 + a];
  auto* idx = (unsigned*)rtcSetNewGeometryBuffer(tris, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                 mesh.indices.size() / 3);
  for (size_t i = 0; i < mesh.indices.size(); ++i) idx[i] = mesh.indices[i];
  rtcCommitGeometry(tris);
  rtcAttachGeometry(blas, tris);
  rtcReleaseGeometry(tris);
  rtcCommitScene(blas);
  RTCScene top = rtcNewScene(device);
  for (u32 i = 0; i < kInstances; ++i) {
    RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(inst, blas);
    const glm::vec3 p = instance_place(i);
    const float xfm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, p.x, p.y, p.z};
    rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, xfm);
    rtcCommitGeometry(inst);
    rtcAttachGeometry(top, inst);
    rtcReleaseGeometry(inst);
  }
  rtcCommitScene(top);
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 k = 0; k < kRays; ++k) {
      const float3 o = full_ray_origin(k);
      RTCRayHit rh{};
      rh.ray.org_x = o.x, rh.ray.org_y = o.y, rh.ray.org_z = o.z;
      rh.ray.dir_x = 0.0f, rh.ray.dir_y = 0.0f, rh.ray.dir_z = -1.0f;
      rh.ray.tnear = 0.0f;
      rh.ray.tfar = 1000.0f;
      rh.ray.mask = 0xffffffffu;
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(top, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed((i64)state.iterations() * kRays);
  state.counters["hits"] = hits;
  rtcReleaseScene(top);
  rtcReleaseScene(blas);
  rtcReleaseDevice(device);
}
BENCHMARK(BM_RenderSetFullRayEmbreeReference)->Unit(benchmark::kMicrosecond);

#endif

}}  // namespace VORN_UNIT
