// UI controls from scripts: 1,000 plain controls created and placed through `Control`
// ("vorn: ui/control") from one script call, then one commit, beside the same controls made
// through the world UI's C++ calls in the same run. The controls are freed outside the timing.

#include <benchmark/benchmark.h>

#include "bench/bench.world.h"
#include "bench/bench.wren.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;

constexpr int kControls = 1000;

struct ControlScript {
  world::Entity ui_entity = 0;
  WrenVM* vm = nullptr;
  bench::WrenLoop* loop = nullptr;
  u64 kept = 0;
  bool ok = false;
  ControlScript() {
    bench::start_world_modules();
    if (!world::universe()) world::init();
    const world::World w = world::create(strings::add("bench.script.ui.controls"));
    const world::Entity cam = world::entity::create(w);
    world::camera::create(cam);
    ui_entity = world::entity::create(w);
    ui::create_ui(ui_entity, glm::vec3(0.0f), glm::vec2(1920.0f, 1080.0f), cam);
    kept = ui::context_of(ui_entity).roots.count;
    vm = bench::new_world_script_vm(&ok);
    ok = bench::interpret_module(vm, "vorn: ui/control", "modules/vorn/assets/ui/control.wren") && ok;
    loop = new bench::WrenLoop(vm, ok,
                               "bench_script_ui_controls",
                               "import \"vorn: world\" for UI\n"
                               "import \"vorn: ui/control\" for Control\n"
                               "class Loop {\n"
                               "  static make(ui, n) {\n"
                               "    for (i in 0...n) {\n"
                               "      var c = Control.create(ui)\n"
                               "      Control.set_bounds(c, (i % 40) * 40, (i / 40).floor * 40, 32, 32)\n"
                               "    }\n"
                               "    UI.commit_now(ui)\n"
                               "    return n\n"
                               "  }\n"
                               "}\n",
                               "make(_,_)");
    ok = loop->ok;
  }
  // Frees the root controls made since the context was (its own stay).
  void free_made() {
    ui::UIData& ctx = ui::context_of(ui_entity);
    while (ctx.roots.count > kept) {
      const u64 before = ctx.roots.count;
      ui::control_destroy_now(ctx.roots[ctx.roots.count - 1]);
      if (ctx.roots.count == before) break;
    }
  }
};

ControlScript& control_script() {
  static ControlScript s;
  return s;
}

void BM_ScriptUIControlsCreate(benchmark::State& state) {
  bench::QuietLog quiet;
  ControlScript& s = control_script();
  if (!s.ok) return state.SkipWithError("the modules did not load");
  const double entity = (double)core::tag(s.ui_entity, core::Tag::entity);
  for (auto _ : state) {
    if (s.loop->run(entity, kControls) != kControls) return state.SkipWithError("the script failed");
    state.PauseTiming();
    s.free_made();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIControlsCreate)->Unit(benchmark::kMillisecond);

// The reference: the same controls and commit through the C++ calls.
void BM_ScriptUIControlsCreateNative(benchmark::State& state) {
  bench::QuietLog quiet;
  ControlScript& s = control_script();
  if (!s.ok) return state.SkipWithError("the modules did not load");
  for (auto _ : state) {
    for (int i = 0; i < kControls; ++i) {
      const ui::Control c = ui::control_create(s.ui_entity);
      ui::control_set_bounds(c, glm::vec4((f32)(i % 40) * 40.0f, (f32)(i / 40) * 40.0f, 32.0f, 32.0f));
    }
    ui::commit_now(s.ui_entity);
    state.PauseTiming();
    s.free_made();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIControlsCreateNative)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
