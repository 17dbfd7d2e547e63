// Submission on the null device: gathering 100k geometries into two render layers serially and
// as task jobs (target: under 2 ms on 8 workers), beside filling the same draw items straight
// from an array; and one frame's hand-over to the render-submit thread (post an empty queue,
// join it; target: one lock pair and one wake-up), beside a bare ping-pong between two threads
// over one mutex and two condition variables.

#include <benchmark/benchmark.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"
#include "bench/bench.render.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;

const ID32 kSubmitBenchLib = core::id32("bench: shader/submit");
const ID32 kSubmitBenchFormat = core::id32("bench: vertex/submit");
constexpr i32 kSubmitBenchGeometries = 100000;

std::vector<uint8_t> submit_bench_library() {
  emslc::NodePtr module = emslc::testing::module_of("#material input BenchSurface { float4 base }\n");
  auto vs = emslc::testing::glsl_function("vs", "void main() {}", {});
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", {});
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

// 100k geometries on one basis that two of the path's three layers take; one in eight also
// names the third layer in its own include list.
struct SubmitBenchScene : bench::NullDeviceRenderer {
  RenderPath path = 0;
  std::vector<Geometry> geometries;
  vn::Array<Geometry> list;
  SubmitBenchScene()
      : NullDeviceRenderer(kSubmitBenchLib, submit_bench_library, kSubmitBenchFormat, "pos"),
        list(r->_allocator) {
    const ID32 opaque = strings::add("bench: layer/opaque"), shadow = strings::add("bench: layer/shadow"),
               extra = strings::add("bench: layer/extra");
    backend::RenderStateDesc d;
    d.vertex_format = kSubmitBenchFormat;
    d.vertex = {kSubmitBenchLib, core::id32("vs")};
    d.fragment = {kSubmitBenchLib, core::id32("fs")};
    d.layers[0] = opaque;
    d.layers[1] = shadow;
    d.layer_count = 2;
    MaterialBasis basis = define_basis_from(strings::add("bench: basis/submit"), d);
    Material material = 0;
    create_material_from_basis(material, *r, basis);
    path = create_path();
    RenderLayerDesc layer{};
    for (ID32 id : {opaque, shadow, extra}) path_add_render_layer(path, id, layer, nullptr, nullptr);
    for (i32 i = 0; i < kSubmitBenchGeometries; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, material, 3);
      float4x4 w{};
      for (int k = 0; k < 4; ++k) w.m[k][k] = 1.0f;
      w.m[3][0] = (float)(i % 317);
      w.m[3][2] = -(float)(i / 317);
      geometry::set_world(g, w);
      if (i % 8 == 0) geometry::layer_include_add(g, extra);
      geometries.push_back(g);
    }
    vn::array::append(list, geometries.data(), geometries.size());
  }
  ~SubmitBenchScene() {
    for (Geometry g : geometries) geometry::destroy(g);
    destroy_path(path);
  }
  void empty_layers() {
    for (PathLayer* l : *path_layers(path)) vn::array::clear(l->items);
  }
};

RenderViewData submit_bench_view() {
  RenderViewData v = default_render_view();
  make_perspective(v.projection, 60.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
  v.target = core::id32("screen");
  v.region[2] = v.region[3] = 1.0f;
  return v;
}

// Arg 0: on the calling thread; arg 1: as task jobs (from 4,096 geometries, 512 per job).
void BM_gather_100k(benchmark::State& state) {
  bench::ensure_tasks();
  SubmitBenchScene scene;
  RenderViewData view = submit_bench_view();
  const GatherSettings settings = state.range(0) ? GatherSettings{} : GatherSettings{INT_MAX, 512};
  i32 jobs = 0;
  u64 items = 0;
  for (auto _ : state) {
    jobs = gather(scene.path, scene.list, &view, settings);
    state.PauseTiming();
    items = 0;
    for (PathLayer* l : *path_layers(scene.path)) items += l->items.count;
    scene.empty_layers();
    state.ResumeTiming();
  }
  state.counters["threads"] = (double)tasks::thread_count();
  state.counters["jobs"] = (double)jobs;
  state.counters["items"] = (double)items;
  state.SetItemsProcessed(state.iterations() * (int64_t)items);
}
BENCHMARK(BM_gather_100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same 212.5k draw items written straight into three arrays from records laid
// out in a plain array, on one thread (no handle lookups, no layer rules, no depth keys).
void BM_gather_100k_reference(benchmark::State& state) {
  struct BenchRecord {
    float4x4 world;
    u32 material;
    u8 extra;
  };
  std::vector<BenchRecord> records((size_t)kSubmitBenchGeometries);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].world.m[3][2] = -(float)(i / 317);
    records[i].material = 7;
    records[i].extra = i % 8 == 0;
  }
  std::vector<DrawItem> layers[3];
  for (auto& l : layers) l.reserve(records.size());
  for (auto _ : state) {
    for (auto& l : layers) l.clear();
    for (size_t i = 0; i < records.size(); ++i) {
      const BenchRecord& rec = records[i];
      DrawItem item{(u64)i, 1, rec.material, nullptr, rec.world.m[3][2], (Geometry)i};
      layers[0].push_back(item);
      layers[1].push_back(item);
      if (rec.extra) layers[2].push_back(item);
    }
    benchmark::DoNotOptimize(layers[2].data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)records.size());
}
BENCHMARK(BM_gather_100k_reference)->Unit(benchmark::kMillisecond);

// One frame's hand-over: post an empty queue to the render-submit thread and join it.
void BM_submit_handover(benchmark::State& state) {
  bench::NullDeviceRenderer nr(kSubmitBenchLib, submit_bench_library(), kSubmitBenchFormat, strings::add("pos"));
  backend::Queue* queue = nr.device.create_queue(0);
  submit_thread_start();
  for (auto _ : state) {
    submit_thread_post(&nr.device, queue);
    submit_thread_join();
  }
  state.SetItemsProcessed(state.iterations());
  submit_thread_stop();
  nr.device.destroy_queue(queue);
}
BENCHMARK(BM_submit_handover)->UseRealTime();

// Reference: the bare round trip, one job handed to a waiting thread and waited for.
void BM_submit_handover_reference(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable work, done;
  bool posted = false, busy = false, stop = false;
  std::thread worker([&] {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      work.wait(lock, [&] { return posted || stop; });
      if (stop) return;
      posted = false;
      busy = false;
      lock.unlock();
      done.notify_one();
    }
  });
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      posted = busy = true;
    }
    work.notify_one();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return !busy; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  work.notify_one();
  worker.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_submit_handover_reference)->UseRealTime();

}}  // namespace VORN_UNIT
