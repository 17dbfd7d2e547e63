// The Vulkan device's pipeline code on a headless device (Mesa's CPU device where the loader is
// pinned to it, no validation): a render-pass cache hit beside a plain lookup of the same key in
// a hash map of the same size; `build_render_state` of 8 pass usages, reporting per pass usage
// the work outside vkCreateGraphicsPipelines and vkCreateRenderPass (from the build's timings)
// beside the whole build. Without a Vulkan device the rows are skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/runtime/core/vorn.hash_words.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace vkt = vorn::render::backend::vk_testing;

RenderPassInfo bench_pass(Image color, Image depth) {
  RenderPassInfo p;
  p.color[0].image = color;
  p.color[0].load_action = (u32)LoadAction::clear;
  p.depth.image = depth;
  p.label = core::id32("bench pass");
  return p;
}

void BM_VkPassCacheHit(benchmark::State& state) {
  vkt::HeadlessDevice h(true, false);
  if (!h.ok()) return state.SkipWithError(h.reason());
  DeviceVK* d = h.d;
  Image color = 0, depth = 0;
  d->create_image(&color, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 256));
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float, ImageType::image2D, 256, 256));
  RenderPassInfo p = bench_pass(color, depth);
  VkRenderPass first = d->get_pass(p).render_pass;
  bool same = true;
  for (auto _ : state) {
    PassVK hit = d->get_pass(p);
    same = same && hit.render_pass == first;
    benchmark::DoNotOptimize(hit);
  }
  if (!same) state.SkipWithError("a hit made a new pass");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VkPassCacheHit);

// The reference: the same key looked up in a hash map of one PassVK, the key hashed once.
void BM_VkPassCacheHashReference(benchmark::State& state) {
  vn::Hash<PassVK> map(vn::default_allocator());
  u32 words[37] = {};
  words[1] = 2;
  u64 key = core::hash_words(words, 37);
  PassVK p;
  p.key = key;
  vn::hash::set(map, key, p);
  for (auto _ : state) {
    benchmark::DoNotOptimize(words);
    u64 k = core::hash_words(words, 37);
    PassVK hit = *vn::hash::get_ptr(map, k);
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VkPassCacheHashReference);

void BM_VkBuildRenderState8Usages(benchmark::State& state) {
  vkt::HeadlessDevice h(true, false);
  if (!h.ok()) return state.SkipWithError(h.reason());
  DeviceVK* d = h.d;
  emslc::CompileRequest request;
  request.source = "input Material { float4 tint }\n"
                   "stage vertex VA(vertex in { float4 pos }) { stage.pos = float4(in.pos.xyz, 1.0); }\n"
                   "stage fragment FB(input { Material m }) { stage.color[0] = input.m.tint; }\n";
  request.targets = {"glsl.450.vulkan"};
  emslc::CompileResult compiled = emslc::compile_targets(request);
  if (compiled.status != 0) return state.SkipWithError("the fixture does not compile");
  ZEDELibrary* lib = zede_library_read(vn::default_allocator(), core::id32("bench: vk/program"),
                                       compiled.library.data(), (i64)compiled.library.size())
                         .library;
  if (!lib) return state.SkipWithError("the fixture does not read back");
  RenderStateInfo info;
  memset((void*)&info.format, 0, sizeof(info.format));
  info.vertex = StageFunction{lib->id, core::id32("VA")};
  info.fragment = StageFunction{lib->id, core::id32("FB")};
  info.format.attributes[0] = VertexAttribute{core::id32("pos"), 16, 0, 0, 0};
  vn::Array<PassDesc> usages(vn::default_allocator());
  const PixelFormat formats[] = {PixelFormat::rgba8Unorm, PixelFormat::rgba16Float, PixelFormat::rgba32Float,
                                 PixelFormat::r32Float};
  for (i32 i = 0; i < 8; ++i) {
    PassDesc p{};
    p.color_count = 1;
    p.colors[0] = {(u32)formats[i % 4], 1};
    p.depth = {(u32)(i < 4 ? PixelFormat::depth32Float : PixelFormat::invalid), 1};
    vn::array::push(usages, p);
  }
  const ZEDELibrary* libs[3] = {lib, lib, nullptr};
  // The build's timings read the runtime clock.
  if (runtime::now() == 0.0) runtime::init_clock();
  RenderState s = 0;
  d->render_state_reserve(&s, info);
  f64 outside = 0, whole = 0;
  i64 builds = 0;
  for (auto _ : state) {
    RenderStateBuild b;
    b.pass_usages = &usages;
    b.alloc = vn::default_allocator();
    b.staging = d->render_state_staging(s);
    d->build_render_state(s, info, libs, &b);
    d->publish_render_state(s);
    outside += b.state_ms - b.pipelines_ms - b.render_passes_ms;
    whole += b.state_ms;
    builds += 1;
    state.PauseTiming();
    d->flush_deferred_releases();
    state.ResumeTiming();
  }
  state.counters["outside_ms_per_usage"] = builds ? outside / (f64)builds / 8.0 : 0.0;
  state.counters["build_ms"] = builds ? whole / (f64)builds : 0.0;
  state.SetItemsProcessed((int64_t)builds * 8);
  zede_library_free(vn::default_allocator(), lib);
}
BENCHMARK(BM_VkBuildRenderState8Usages)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
