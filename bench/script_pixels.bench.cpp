// Script pixel and BVH classes beside their C++ references: Pixels.blit of a 4096 x 4096 RGBA8
// buffer (target: under 8 ms on 4 workers) against geometry::pixels_blit on the same buffers,
// and 1,000 Bvh.ray_any calls from a script loop (target: at least 100,000 rays a second)
// against bvh::ray_any over the same tree and rays.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench.tasks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/geometry/vorn.geometry.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr i32 kSpxSide = 4096;
constexpr int kSpxRays = 1000;

struct ScriptPixelsBench {
  WrenVM* vm = nullptr;
  WrenHandle* receiver = nullptr;
  WrenHandle* call = nullptr;
  bvh::Bvh tree = 0;
  ScriptPixelsBench() {
    bench::ensure_tasks();
    if (!strings::initialized()) strings::init();
    bvh::init();
    script::add_core_classes();
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> pos(-100, 100), size(0.05f, 2.0f);
    tree = bvh::create();
    for (int i = 0; i < 10000; ++i) {
      float c[3] = {pos(rng), pos(rng), pos(rng)}, h = size(rng);
      bvh::add(tree, float3(c[0] - h, c[1] - h, c[2] - h), float3(c[0] + h, c[1] + h, c[2] + h), (u64)i + 1);
    }
    bvh::sync(tree);
    std::string src =
        "import \"vorn: bytes\" for Bytes\n"
        "import \"vorn: asset/pixels\" for Pixels\n"
        "import \"vorn: bvh\" for Bvh\n"
        "var T = Bytes.new(4096 * 4096 * 4)\n"
        "var S = Bytes.new(4096 * 4096 * 4)\n"
        "var Tree = " + std::to_string(tree) + "\n"
        "var Rays = []\n"
        "var R = 5\n"
        "for (i in 0...1000) {\n"
        "  R = (R * 1103515245 + 12345) % 2147483648\n"
        "  var a = R / 2147483648 * 240 - 120\n"
        "  Rays.add([[a, -a / 2, a / 3], [1 - a / 120, a / 240, 0.5]])\n"
        "}\n"
        "class B {\n"
        "  static blit() { Pixels.blit(T, 4096, 4096, S, 4096, 4096, 0, 0, 4, false) }\n"
        "  static rays() {\n"
        "    var hits = 0\n"
        "    for (r in Rays) if (Bvh.ray_any(Tree, r[0], r[1], 1000, 0xffff)) hits = hits + 1\n"
        "    return hits\n"
        "  }\n"
        "}\n";
    wrenInterpret(vm, "bench_script_pixels", src.c_str());
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_script_pixels", "B", 0);
    receiver = wrenGetSlotHandle(vm, 0);
  }
  void run(const char* signature) {
    if (!call) call = wrenMakeCallHandle(vm, signature);
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, receiver);
    wrenCall(vm, call);
  }
  ~ScriptPixelsBench() {
    if (call) wrenReleaseHandle(vm, call);
    wrenReleaseHandle(vm, receiver);
    script::release_frame_callbacks(vm);
    wrenFreeVM(vm);
    bvh::destroy(tree);
  }
};

// Reference: the kit's blit of the same 4096 x 4096 RGBA8 buffers.
void BM_ScriptPixelsBlitReference(benchmark::State& state) {
  bench::ensure_tasks();
  std::vector<u8> target((size_t)kSpxSide * kSpxSide * 4), source(target.size(), 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(geometry::pixels_blit(target.data(), target.size(), kSpxSide, kSpxSide, source.data(),
                                                   source.size(), kSpxSide, kSpxSide, 0, 0, 4, false));
  state.SetBytesProcessed(state.iterations() * (i64)source.size());
}
BENCHMARK(BM_ScriptPixelsBlitReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Target: under 8 ms (4 workers).
void BM_ScriptPixelsBlit4096(benchmark::State& state) {
  ScriptPixelsBench b;
  for (auto _ : state) b.run("blit()");
  state.SetBytesProcessed(state.iterations() * (i64)kSpxSide * kSpxSide * 4);
}
BENCHMARK(BM_ScriptPixelsBlit4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same 1,000 rays through bvh::ray_any.
void BM_ScriptBvhRaysReference(benchmark::State& state) {
  ScriptPixelsBench b;
  std::vector<std::pair<float3, float3>> rays;
  i64 r = 5;
  for (int i = 0; i < kSpxRays; ++i) {
    r = (r * 1103515245 + 12345) % 2147483648;
    float a = (float)((double)r / 2147483648.0 * 240 - 120);
    rays.push_back({float3(a, -a / 2, a / 3), float3(1 - a / 120, a / 240, 0.5f)});
  }
  for (auto _ : state) {
    int hits = 0;
    for (auto& ray : rays) hits += bvh::ray_any(b.tree, ray.first, ray.second, 1000.0f, 0xffff) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kSpxRays);
}
BENCHMARK(BM_ScriptBvhRaysReference);

// Target: at least 100,000 rays a second (items_per_second).
void BM_ScriptBvhRays(benchmark::State& state) {
  ScriptPixelsBench b;
  for (auto _ : state) b.run("rays()");
  state.SetItemsProcessed(state.iterations() * kSpxRays);
}
BENCHMARK(BM_ScriptBvhRays);

}}  // namespace VORN_UNIT
