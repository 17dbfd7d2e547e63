// The world UI's per-tick layout of about 10,000 visible controls (items built from the
// controls, the engine run, bounds applied; target: under 2 ms) beside the layout engine's run
// alone over the same items, and moving a root control with 1,000 descendants (target: under
// 0.1 ms).
#include <benchmark/benchmark.h>

#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;
namespace lay = vorn::layout;

struct UIScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity panel = 0;  // 20 rows of 20 columns of 24 leaves, laid out
  world::Entity loose = 0;  // a root with 1,000 descendants, not laid out
  ui::Control mover = 0;

  UIScene() {
    bench::start_world_modules();
    u = bench::init_universe();
    w = world::create(strings::add("bench.ui.scene"));
    world::Entity cam = world::entity::create(w);
    world::transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    world::camera::create(cam);
    panel = world::entity::create(w);
    ui::create_ui(panel, glm::vec3(0.0f), glm::vec2(1920, 1080), cam);
    ui::set_layout_mode(panel, 1);
    ui::Control root = ui::control_create(panel);
    ui::control_set_bounds(root, glm::vec4(0, 0, 1920, 1080));
    ui::control_set_contain(root, lay::kColumn | lay::kStart);
    for (u32 r = 0; r < 20; ++r) {
      ui::Control row = ui::control_create(panel);
      ui::control_child_add(root, row, false);
      ui::control_set_size(row, glm::vec2(0, 50));
      ui::control_set_contain(row, lay::kRow | lay::kJustify);
      ui::control_set_behave(row, lay::kHFill);
      ui::control_set_padding(row, glm::vec4(2));
      for (u32 k = 0; k < 20; ++k) {
        ui::Control column = ui::control_create(panel);
        ui::control_child_add(row, column, false);
        ui::control_set_size(column, glm::vec2(0, 0));
        ui::control_set_contain(column, lay::kColumn | lay::kStart);
        ui::control_set_margin(column, glm::vec4(1, 0, 1, 0));
        for (u32 n = 0; n < 24; ++n) {
          ui::Control leaf = ui::control_create(panel);
          ui::control_child_add(column, leaf, false);
          ui::control_set_size(leaf, glm::vec2((f32)(40 + n % 7), 2));
          ui::control_set_behave(leaf, n % 3 == 0 ? lay::kHFill : lay::kLeft);
          ui::control_set_margin(leaf, glm::vec4(0, 0.5f, 0, 0.5f));
        }
      }
    }
    ui::commit_now(panel);

    loose = world::entity::create(w);
    ui::create_ui(loose, glm::vec3(0.0f), glm::vec2(1920, 1080), cam);
    mover = ui::control_create(loose);
    ui::control_set_bounds(mover, glm::vec4(0, 0, 400, 400));
    for (u32 g = 0; g < 10; ++g) {
      ui::Control group = ui::control_create(loose);
      ui::control_child_add(mover, group, false);
      ui::control_set_bounds(group, glm::vec4((f32)g * 20, 0, 20, 400));
      for (u32 n = 0; n < 99; ++n) {
        ui::Control leaf = ui::control_create(loose);
        ui::control_child_add(group, leaf, false);
        ui::control_set_bounds(leaf, glm::vec4(0, (f32)n * 4, 20, 4));
      }
    }
  }
  ~UIScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

UIScene& scene() {
  static UIScene* s = new UIScene();
  return *s;
}

void BM_ui_layout_controls_10k(benchmark::State& state) {
  ui::UIData& ctx = ui::context_of(scene().panel);
  for (auto _ : state) {
    ui::layout_controls(ctx);
    benchmark::DoNotOptimize(ctx.layout.rects[ctx.layout.count - 1]);
  }
  state.SetItemsProcessed(state.iterations() * ctx.layout.count);
}
BENCHMARK(BM_ui_layout_controls_10k)->Unit(benchmark::kMicrosecond);

// The reference: the engine's run alone over the items the UI built.
void BM_ui_layout_engine_run_10k(benchmark::State& state) {
  ui::UIData& ctx = ui::context_of(scene().panel);
  ui::layout_controls(ctx);
  for (auto _ : state) {
    lay::run(ctx.layout);
    benchmark::DoNotOptimize(ctx.layout.rects[ctx.layout.count - 1]);
  }
  state.SetItemsProcessed(state.iterations() * ctx.layout.count);
}
BENCHMARK(BM_ui_layout_engine_run_10k)->Unit(benchmark::kMicrosecond);

void BM_ui_move_root_1000(benchmark::State& state) {
  UIScene& s = scene();
  f32 x = 0.0f;
  for (auto _ : state) {
    x = x == 0.0f ? 5.0f : 0.0f;
    ui::control_set_pos(s.mover, glm::vec2(x, x));
    benchmark::DoNotOptimize(ui::control_get_bounds_abs(s.mover));
  }
  state.SetItemsProcessed(state.iterations() * 1001);
}
BENCHMARK(BM_ui_move_root_1000)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
