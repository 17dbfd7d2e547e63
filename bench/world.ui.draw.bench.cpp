// The UI drawing primitives and clip masks on a renderer on the null device: 2,000 UI
// primitives built into a context's draw target (target: under 1 ms) beside 2,000 plain quads
// drawn into a draw context; the walk and draw of 5,000 panels (target: under 3 ms); 500 clip
// regions asked for and committed (target: under 0.5 ms); one UI frame of 1,000 controls whose
// render callback is a plugin's, through the "world_ui" table, beside the same controls with an
// engine callback doing the same drawing (target: at most 1.1 x). The null device loads no shader
// library, so the three UI bases and the draw contexts' own are defined here in the draw contexts' vertex layout: the
// context makes its own draw target and mask page passes, and every draw lands in a live
// context; the uploads that need a device do nothing.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

#include "bench/bench.render.h"
#include "bench/bench.ui.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;

struct UIDrawBench {
  bench::NullDeviceRenderer renderer;
  spdlog::level::level_enum kept_level = spdlog::get_level();
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity entity = 0;
  ui::UIData* ctx = nullptr;
  ui::Control control = 0;

  UIDrawBench() {
    spdlog::set_level(spdlog::level::err);
    bench::start_world_modules();
    if (!settings::initialized()) settings::init();
    for (const char* basis : {ui::kSolidBasisName, "vorn: material_basis/ui_font", ui::kMaskBasisName})
      draw::test::define_draw_basis(core::hash_32(basis, strlen(basis)));
    for (ID32 basis : {draw::kSolidBasis, draw::kFontBasis, draw::kLineBasis}) draw::test::define_draw_basis(basis);
    draw::init();
    u = bench::init_universe();
    w = world::create(strings::add("bench.ui.draw"));
    entity = bench::make_ui_canvas(w, glm::vec2(1920, 1080));
    ctx = ui::find(entity);
    ui::control_set_visible(ctx->debug_control, false);
    control = ui::control_create(entity);
    ui::control_set_bounds_abs(control, glm::vec4(0, 0, 1920, 1080));
  }
  ~UIDrawBench() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
    draw::shutdown();
    spdlog::set_level(kept_level);
  }
  // One UI frame (the walk and every render callback) an iteration, the draw target emptied
  // between them untimed; the last frame's solid vertices.
  u64 walk(benchmark::State& state) {
    vn::Array<ui::Control> unrendered(vn::default_allocator());
    const draw::Context target = ui::render_state(*ctx).draw_target;
    u64 vertices = 0;
    for (auto _ : state) {
      vn::array::clear(unrendered);
      ui::render(w, unrendered);
      state.PauseTiming();
      vertices = draw::internal::context_of(target)->solid_pos.count / 4;
      draw::clear(target);
      state.ResumeTiming();
    }
    return vertices;
  }
  UIDrawBench(const UIDrawBench&) = delete;
  UIDrawBench& operator=(const UIDrawBench&) = delete;
};

constexpr i32 kPrimitives = 2000;

void BM_UIPrimitives2000(benchmark::State& state) {
  UIDrawBench b;
  const draw::Context target = ui::render_state(*b.ctx).draw_target;
  for (auto _ : state) {
    for (i32 i = 0; i < kPrimitives; ++i)
      ui::draw_quad(b.control, (f32)(i % 64) * 30.0f, (f32)(i / 64) * 30.0f, 1.0f, 24.0f, 24.0f, 0.0f,
                    glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    state.PauseTiming();
    draw::clear(target);
    state.ResumeTiming();
  }
  state.counters["primitives"] = kPrimitives;
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_UIPrimitives2000)->Unit(benchmark::kMicrosecond);

// The reference: the same quads straight into a draw context, without flip, fade or clip data.
void BM_DrawQuads2000(benchmark::State& state) {
  UIDrawBench b;
  const draw::Context target = ui::render_state(*b.ctx).draw_target;
  for (auto _ : state) {
    for (i32 i = 0; i < kPrimitives; ++i)
      draw::quad(target, (f32)(i % 64) * 30.0f, (f32)(i / 64) * 30.0f, 1.0f, 24.0f, 24.0f, 0.0f,
                 glm::vec4(1.0f, 0.5f, 0.25f, 1.0f), nullptr, nullptr);
    state.PauseTiming();
    draw::clear(target);
    state.ResumeTiming();
  }
  state.counters["primitives"] = kPrimitives;
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_DrawQuads2000)->Unit(benchmark::kMicrosecond);

// 50 clipping rows of 100 panels each: the walk (render transforms, clip rectangles, a mask
// region a row, culling) and each panel's styled box.
void BM_UIWalkDraw5000(benchmark::State& state) {
  UIDrawBench b;
  ui::control_set_visible(b.control, false);
  for (i32 r = 0; r < 50; ++r) {
    ui::Control row = ui::control_create(b.entity);
    ui::control_set_bounds_abs(row, glm::vec4(0, (f32)r * 21.0f, 1920, 20));
    ui::control_set_clip(row, true);
    for (i32 k = 0; k < 100; ++k) {
      ui::Control panel = ui::control_create_panel(b.entity);
      ui::control_child_add(row, panel, false);
      ui::control_set_bounds_abs(panel, glm::vec4((f32)k * 19.0f, (f32)r * 21.0f, 18, 20));
    }
  }
  const u64 vertices = b.walk(state);
  state.counters["controls"] = 5000;
  state.counters["vertices"] = (f64)vertices;
  state.SetItemsProcessed(state.iterations() * (int64_t)vertices);
}
BENCHMARK(BM_UIWalkDraw5000)->Unit(benchmark::kMicrosecond);

// 500 regions of assorted sizes placed in the atlas, then the commit (table rows, growth check).
void BM_UIMaskCommit500(benchmark::State& state) {
  UIDrawBench b;
  for (auto _ : state) {
    ui::render_prepare(*b.ctx);
    for (i32 i = 0; i < 500; ++i) {
      const f32 x = (f32)(i % 25) * 70.0f, y = (f32)(i / 25) * 50.0f;
      ui::mask_region(*b.ctx, x, y, x + 20.0f + (f32)(i % 7) * 6.0f, y + 12.0f + (f32)(i % 5) * 6.0f);
    }
    ui::mask_commit(*b.ctx);
  }
  state.counters["regions"] = 500;
  state.counters["free_rects"] = (f64)ui::render_state(*b.ctx).mask.packers[0].free.count;
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_UIMaskCommit500)->Unit(benchmark::kMicrosecond);

// 1,000 controls in 10 rows, each drawing one styled rectangle in its render callback.
constexpr i32 kCallbackControls = 1000;

vnDrawStyle g_plugin_style;

// A plugin's render callback: the rectangle through the table, as a plugin draws it.
const vnWorldUiTable* g_ui_table = nullptr;
void plugin_render(vnEntity, vnControl control, void*) {
  g_ui_table->world_ui_draw_rect(control, 2, 2, 1, 14, 14, 0, &g_plugin_style);
}

template <bool Plugin>
void BM_UICallbacks1000(benchmark::State& state) {
  UIDrawBench b;
  ui::control_set_visible(b.control, false);
  g_ui_table = plugin::world_ui_table(0);
  draw::PathStyle style;
  style.color = glm::vec4(1.0f, 0.5f, 0.25f, 1.0f);
  style.thickness = 2.0f;
  memcpy(&g_plugin_style, &style, sizeof style);
  for (i32 i = 0; i < kCallbackControls; ++i) {
    ui::Control c = ui::control_create(b.entity);
    ui::control_set_bounds_abs(c, glm::vec4((f32)(i % 100) * 19.0f, (f32)(i / 100) * 21.0f, 18, 20));
    if (Plugin)
      g_ui_table->world_ui_control_set_render(c, plugin_render, nullptr);
    else
      ui::control_set_render(c, [style](world::Entity, ui::Control control) { ui::draw_rect(control, 2, 2, 1, 14, 14, 0, style); });
  }
  const u64 vertices = b.walk(state);
  state.SetItemsProcessed((i64)state.iterations() * kCallbackControls);
  state.counters["vertices"] = (f64)vertices;
}
BENCHMARK_TEMPLATE(BM_UICallbacks1000, false)->Name("BM_UIEngineCallbacks1000")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_UICallbacks1000, true)->Name("BM_UIPluginCallbacks1000")->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
