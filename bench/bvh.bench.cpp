// The BVH kit and module: a build over 100,000 boxes, a refit of 100,000 moved boxes,
// closest-hit rays over 10,000 boxes, and a 100,000-triangle mesh (build and closest-hit
// rays). When CMake finds Embree 3 (an optional peer, tools/bench-packages.txt), the box
// build runs beside rtcBuildBVH over the same boxes and the mesh beside an Embree triangle
// scene traced with rtcIntersect1, all on one thread; without it our figures run alone. The
// box build also runs on the engine's task workers, beside Embree with as many threads.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/shapes/vorn.bvh.internal.h"

#include "bench/bench.tasks.h"

#if VORN_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

// The BVH module takes its records from the core allocator, which vorn's entry makes.
void start_module() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  bvh::init();
}

std::vector<bvh_kit::Box> random_boxes(u32 count, u32 seed, float extent) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-extent, extent), size(0.05f, 2.0f);
  std::vector<bvh_kit::Box> boxes(count);
  for (bvh_kit::Box& b : boxes) {
    for (int a = 0; a < 3; ++a) {
      float c = pos(rng), h = size(rng);
      b.min[a] = c - h;
      b.max[a] = c + h;
    }
    b.pad0 = b.pad1 = 0;
  }
  return boxes;
}

// A height field of 224 x 224 quads: 100,352 triangles, three float4 vertices each.
std::vector<float> terrain(u32& tri_count) {
  const int n = 224;
  auto height = [](int x, int z) { return 2.0f * std::sin(x * 0.11f) * std::cos(z * 0.07f) + 0.5f * std::sin(x * z * 0.013f); };
  std::vector<float> v;
  auto push = [&](int x, int z) { v.insert(v.end(), {(float)x, height(x, z), (float)z, 0.0f}); };
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      push(x, z), push(x + 1, z), push(x, z + 1);
      push(x + 1, z), push(x + 1, z + 1), push(x, z + 1);
    }
  tri_count = (u32)(v.size() / 12);
  return v;
}

struct TerrainRays {
  std::vector<std::array<float, 6>> rays;  // origin, direction
  TerrainRays() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xz(0, 224), d(-0.5f, 0.5f);
    rays.resize(4096);
    for (auto& r : rays) r = {xz(rng), 20.0f, xz(rng), d(rng), -1.0f, d(rng)};
  }
};

// ---------------------------------------------------------------------------
// Boxes

void BVH_BuildBoxes100k(benchmark::State& state) {
  auto boxes = random_boxes(100000, 1, 200);
  bvh_kit::Tree tree;
  for (auto _ : state) {
    tree.build_boxes(boxes.data(), (u32)boxes.size());
    benchmark::DoNotOptimize(tree.nodes);
  }
  state.counters["nodes"] = tree.node_count();
  state.counters["sah"] = tree.sah_cost();
  state.SetItemsProcessed(state.iterations() * (i64)boxes.size());
}
BENCHMARK(BVH_BuildBoxes100k)->Unit(benchmark::kMillisecond);

// The same build on the engine's task workers: the top levels on this thread, the subtrees
// below them on the workers (the same tree as the one-thread build).
void BVH_BuildBoxes100kWorkers(benchmark::State& state) {
  bench::ensure_tasks();
  auto boxes = random_boxes(100000, 1, 200);
  bvh_kit::Tree tree;
  tree.workers = bvh::task_workers();
  for (auto _ : state) {
    tree.build_boxes(boxes.data(), (u32)boxes.size());
    benchmark::DoNotOptimize(tree.nodes);
  }
  state.counters["threads"] = tasks::thread_count();
  state.counters["sah"] = tree.sah_cost();
  state.SetItemsProcessed(state.iterations() * (i64)boxes.size());
}
BENCHMARK(BVH_BuildBoxes100kWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// set_box on every entry, then the sync that refits (timed: the sync alone).
void BVH_Refit100k(benchmark::State& state) {
  start_module();
  auto boxes = random_boxes(100000, 2, 200);
  bvh::Bvh b = bvh::create();
  std::vector<bvh::Item> items;
  for (auto& x : boxes)
    items.push_back(bvh::add(b, float3(x.min[0], x.min[1], x.min[2]), float3(x.max[0], x.max[1], x.max[2]), items.size()));
  bvh::sync(b);
  float shift = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shift = shift > 0 ? -0.25f : 0.25f;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& x = boxes[i];
      bvh::set_box(b, items[i], float3(x.min[0] + shift, x.min[1], x.min[2]), float3(x.max[0] + shift, x.max[1], x.max[2]));
    }
    state.ResumeTiming();
    bvh::sync(b);
  }
  state.SetItemsProcessed(state.iterations() * (i64)boxes.size());
  bvh::destroy(b);
}
BENCHMARK(BVH_Refit100k)->Unit(benchmark::kMillisecond);

void BVH_RayClosest10k(benchmark::State& state) {
  start_module();
  auto boxes = random_boxes(10000, 4, 100);
  bvh::Bvh b = bvh::create();
  for (auto& x : boxes)
    bvh::add(b, float3(x.min[0], x.min[1], x.min[2]), float3(x.max[0], x.max[1], x.max[2]), 1);
  bvh::sync(b);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> p(-120, 120), d(-1, 1);
  std::vector<std::array<float3, 2>> rays(4096);
  for (auto& r : rays) r = {float3(p(rng), p(rng), p(rng)), float3(d(rng), d(rng), d(rng))};
  size_t i = 0, hits = 0;
  bvh::RayHit hit;
  for (auto _ : state) {
    const auto& r = rays[i++ & 4095];
    hits += bvh::ray_closest(b, r[0], r[1], 1000.0f, hit) ? 1 : 0;
  }
  state.counters["hit_ratio"] = (double)hits / (double)state.iterations();
  state.SetItemsProcessed(state.iterations());
  bvh::destroy(b);
}
BENCHMARK(BVH_RayClosest10k);

// ---------------------------------------------------------------------------
// Triangles

void BVH_BuildTriangles100k(benchmark::State& state) {
  u32 tris;
  std::vector<float> v = terrain(tris);
  bvh_kit::Tree tree;
  for (auto _ : state) {
    tree.build_triangles(v.data(), tris);
    benchmark::DoNotOptimize(tree.nodes);
  }
  state.SetItemsProcessed(state.iterations() * (i64)tris);
}
BENCHMARK(BVH_BuildTriangles100k)->Unit(benchmark::kMillisecond);

void BVH_TriangleRays100k(benchmark::State& state) {
  u32 tris;
  std::vector<float> v = terrain(tris);
  bvh_kit::Tree tree;
  tree.build_triangles(v.data(), tris);
  TerrainRays rays;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& r = rays.rays[i++ & 4095];
    bvh_kit::Ray ray = bvh_kit::make_ray(&r[0], &r[3]);
    hits += tree.intersect(ray) ? 1 : 0;
  }
  state.counters["hit_ratio"] = (double)hits / (double)state.iterations();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BVH_TriangleRays100k);

#if VORN_BENCH_EMBREE

struct EmbreeDevice {
  RTCDevice device;
  explicit EmbreeDevice(const char* config = "threads=1") : device(rtcNewDevice(config)) {}
  ~EmbreeDevice() { rtcReleaseDevice(device); }
};

struct EmbreeNode {
  float bounds[2][6];
  void* children[2];
  bool leaf;
  u32 first, count;
};

void* embree_create_node(RTCThreadLocalAllocator alloc, unsigned int, void*) {
  auto* n = (EmbreeNode*)rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
  n->leaf = false;
  return n;
}
void embree_set_children(void* node, void** children, unsigned int count, void*) {
  for (unsigned int i = 0; i < count; ++i) ((EmbreeNode*)node)->children[i] = children[i];
}
void embree_set_bounds(void* node, const RTCBounds** bounds, unsigned int count, void*) {
  for (unsigned int i = 0; i < count; ++i) {
    float* b = ((EmbreeNode*)node)->bounds[i];
    b[0] = bounds[i]->lower_x, b[1] = bounds[i]->lower_y, b[2] = bounds[i]->lower_z;
    b[3] = bounds[i]->upper_x, b[4] = bounds[i]->upper_y, b[5] = bounds[i]->upper_z;
  }
}
void* embree_create_leaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* prims, size_t count, void*) {
  auto* n = (EmbreeNode*)rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
  n->leaf = true;
  n->first = prims[0].primID;
  n->count = (u32)count;
  return n;
}

// rtcBuildBVH over the same boxes; `threads` as an Embree device setting.
void embree_build_boxes(benchmark::State& state, const char* threads) {
  auto boxes = random_boxes(100000, 1, 200);
  std::vector<RTCBuildPrimitive> source(boxes.size()), prims(boxes.size() * 2);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto& b = boxes[i];
    source[i] = RTCBuildPrimitive{b.min[0], b.min[1], b.min[2], 0, b.max[0], b.max[1], b.max[2], (unsigned)i};
  }
  EmbreeDevice d(threads);
  RTCBVH bvh = rtcNewBVH(d.device);
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(prims.data(), source.data(), source.size() * sizeof(RTCBuildPrimitive));
    state.ResumeTiming();
    RTCBuildArguments args = rtcDefaultBuildArguments();
    args.buildQuality = RTC_BUILD_QUALITY_MEDIUM;
    args.maxBranchingFactor = 2;
    args.maxLeafSize = 8;
    args.bvh = bvh;
    args.primitives = prims.data();
    args.primitiveCount = source.size();
    args.primitiveArrayCapacity = prims.size();
    args.createNode = embree_create_node;
    args.setNodeChildren = embree_set_children;
    args.setNodeBounds = embree_set_bounds;
    args.createLeaf = embree_create_leaf;
    benchmark::DoNotOptimize(rtcBuildBVH(&args));
  }
  rtcReleaseBVH(bvh);
  state.SetItemsProcessed(state.iterations() * (i64)boxes.size());
}

void Embree_BuildBoxes100k(benchmark::State& state) { embree_build_boxes(state, "threads=1"); }
BENCHMARK(Embree_BuildBoxes100k)->Unit(benchmark::kMillisecond);

// As many threads as the engine's task system runs (workers and this thread).
void Embree_BuildBoxes100kThreads(benchmark::State& state) {
  bench::ensure_tasks();
  std::string config = "threads=" + std::to_string(tasks::thread_count());
  embree_build_boxes(state, config.c_str());
  state.counters["threads"] = tasks::thread_count();
}
BENCHMARK(Embree_BuildBoxes100kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

struct EmbreeTerrain {
  EmbreeDevice d;
  RTCScene scene = nullptr;
  u32 tris = 0;
  void build(const std::vector<float>& v) {
    if (scene) rtcReleaseScene(scene);
    scene = rtcNewScene(d.device);
    RTCGeometry geom = rtcNewGeometry(d.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* verts = (float*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 4 * sizeof(float),
                                                   tris * 3);
    memcpy(verts, v.data(), v.size() * sizeof(float));
    auto* index = (unsigned*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                      tris);
    for (u32 i = 0; i < tris * 3; ++i) index[i] = i;
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
  }
  ~EmbreeTerrain() {
    if (scene) rtcReleaseScene(scene);
  }
};

void Embree_BuildTriangles100k(benchmark::State& state) {
  EmbreeTerrain t;
  std::vector<float> v = terrain(t.tris);
  for (auto _ : state) t.build(v);
  state.SetItemsProcessed(state.iterations() * (i64)t.tris);
}
BENCHMARK(Embree_BuildTriangles100k)->Unit(benchmark::kMillisecond);

void Embree_TriangleRays100k(benchmark::State& state) {
  EmbreeTerrain t;
  std::vector<float> v = terrain(t.tris);
  t.build(v);
  TerrainRays rays;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& r = rays.rays[i++ & 4095];
    RTCRayHit rh{};
    rh.ray.org_x = r[0], rh.ray.org_y = r[1], rh.ray.org_z = r[2];
    rh.ray.dir_x = r[3], rh.ray.dir_y = r[4], rh.ray.dir_z = r[5];
    rh.ray.tnear = 0;
    rh.ray.tfar = 1e30f;
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(t.scene, &context, &rh);
    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
  }
  state.counters["hit_ratio"] = (double)hits / (double)state.iterations();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Embree_TriangleRays100k);

#endif

}}  // namespace VORN_UNIT
