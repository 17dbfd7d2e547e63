// The plugin draw table: 100,000 draw_quad calls through the table's function pointer (what a
// plugin calls), beside the same quads through draw::quad (target: within 5 %). The context's
// streams are cleared untimed between rounds.
#include <benchmark/benchmark.h>

#include "bench/bench.render.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.set.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr i32 kCalls = 100000;

template <typename Quad>
void run(benchmark::State& state, Quad quad) {
  bench::NullDeviceRenderer renderer;
  draw::test::define_draw_basis(draw::kSolidBasis);
  draw::init();
  render::RenderSet set = 0;
  render::create_set(set);
  const draw::Context ctx = draw::create_custom(set, draw::kSolidBasis, draw::kSolidBasis, 0);
  for (auto _ : state) {
    for (i32 i = 0; i < kCalls; ++i) quad(ctx, (f32)(i % 100) * 10.0f, (f32)(i / 100) * 10.0f);
    state.PauseTiming();
    draw::clear(ctx);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kCalls);
  draw::shutdown();
  render::destroy_set(set);
}

void BM_PluginDrawQuadTable(benchmark::State& state) {
  auto* t = (const vnDrawTable*)plugin::api_table(VN_DRAW_ID, 0);
  run(state, [t](draw::Context c, f32 x, f32 y) {
    t->draw_quad(c, x, y, 0, 8, 8, 0, vnFloat4{1, 1, 1, 1}, nullptr, nullptr);
  });
}
BENCHMARK(BM_PluginDrawQuadTable)->Unit(benchmark::kMillisecond);

void BM_PluginDrawQuadDirect(benchmark::State& state) {
  run(state, [](draw::Context c, f32 x, f32 y) {
    draw::quad(c, x, y, 0, 8, 8, 0, glm::vec4(1.0f), nullptr, nullptr);
  });
}
BENCHMARK(BM_PluginDrawQuadDirect)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
