// Script-defined UI control types: one frame's renders of 1,000 controls of a script type,
// dispatched directly (the UI render outside any foreign call: each control through
// UI.internal_invoke_render(_,_,_,_,_,_) into its render function) and queued (World.render_ui_
// inside a script, then UI.drain()), beside the same number of plain script calls through the
// host's call handles (a static method that calls the function with the same arguments) in the
// same run. The queues are fixed arrays: the queued frame allocates nothing for them.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.world.h"
#include "bench/bench.wren.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/ui/vorn.world.ui.bind.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;

constexpr int kControls = 1000;

struct UIScript {
  world::World w = 0;
  world::Entity ui_entity = 0;
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* frame = nullptr;
  WrenHandle* plain = nullptr;
  WrenHandle* count = nullptr;
  bool ok = false;
  UIScript() {
    bench::start_world_modules();
    if (!world::universe()) world::init();
    w = world::create(strings::add("bench.script.ui"));
    world::Entity cam = world::entity::create(w);
    world::camera::create(cam);
    ui_entity = world::entity::create(w);
    ui::create_ui(ui_entity, glm::vec3(0.0f), glm::vec2(1920.0f, 1080.0f), cam);
    vm = bench::new_world_script_vm(&ok);
    const char* loop_source =
        "import \"vorn: world\" for World, UI\n"
        "class Loop {\n"
        "  static renders { __renders }\n"
        "  static define() {\n"
        "    __renders = 0\n"
        "    __fn = Fn.new {|c, x, y, w, h| __renders = __renders + 1 }\n"
        "    UI.define_render(\"bench: counter.control\", __fn)\n"
        "  }\n"
        "  static frame(world) {\n"
        "    World.render_ui_(world)\n"
        "    UI.drain()\n"
        "  }\n"
        "  static plain(n) {\n"
        "    for (i in 1..n) UI.internal_invoke_render(__fn, 0, 1, 2, 3, 4)\n"
        "  }\n"
        "}\n";
    ok = ok && wrenInterpret(vm, "bench_script_ui", loop_source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_script_ui", "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    frame = wrenMakeCallHandle(vm, "frame(_)");
    plain = wrenMakeCallHandle(vm, "plain(_)");
    count = wrenMakeCallHandle(vm, "renders");
    WrenHandle* define = wrenMakeCallHandle(vm, "define()");
    wrenSetSlotHandle(vm, 0, loop);
    ok = wrenCall(vm, define) == WREN_RESULT_SUCCESS;
    wrenReleaseHandle(vm, define);
    for (int i = 0; i < kControls && ok; ++i) {
      ui::Control c = ui::make_control(ui_entity, core::id32("bench: counter.control"), 0);
      ui::control_set_bounds(c, glm::vec4((f32)(i % 40) * 40.0f, (f32)(i / 40) * 40.0f, 32.0f, 32.0f));
    }
    ui::commit_now(ui_entity);
  }
  double renders() {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, loop);
    if (wrenCall(vm, count) != WREN_RESULT_SUCCESS) return -1.0;
    return wrenGetSlotDouble(vm, 0);
  }
};

UIScript& ui_script() {
  static UIScript s;
  return s;
}

// The UI render outside a foreign call: every script render runs at once.
void BM_ScriptUIRenderDirect(benchmark::State& state) {
  bench::QuietLog quiet;
  UIScript& s = ui_script();
  if (!s.ok) return state.SkipWithError("the world modules did not load");
  vn::Array<ui::Control> left(vn::default_allocator());
  const double before = s.renders();
  for (auto _ : state) {
    vn::array::clear(left);
    ui::render(s.w, left);
  }
  if (s.renders() - before != (double)state.iterations() * kControls) return state.SkipWithError("renders were lost");
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIRenderDirect)->Unit(benchmark::kMillisecond);

// World.render_ui_ from a script queues every render; UI.drain runs them.
void BM_ScriptUIRenderQueued(benchmark::State& state) {
  bench::QuietLog quiet;
  UIScript& s = ui_script();
  if (!s.ok) return state.SkipWithError("the world modules did not load");
  const double before = s.renders();
  for (auto _ : state) {
    wrenEnsureSlots(s.vm, 2);
    wrenSetSlotHandle(s.vm, 0, s.loop);
    wrenSetSlotDouble(s.vm, 1, (double)core::tag(s.w, core::Tag::world));
    if (script::call(s.vm, s.frame, "bench_ui_frame") != WREN_RESULT_SUCCESS) return state.SkipWithError("the frame failed");
  }
  if (s.renders() - before != (double)state.iterations() * kControls || world::ui_bind::pending_renders() != 0)
    return state.SkipWithError("renders were lost");
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIRenderQueued)->Unit(benchmark::kMillisecond);

// The reference: the same number of calls of the render function from one script call.
void BM_ScriptUIPlainCalls(benchmark::State& state) {
  bench::QuietLog quiet;
  UIScript& s = ui_script();
  if (!s.ok) return state.SkipWithError("the world modules did not load");
  for (auto _ : state) {
    wrenEnsureSlots(s.vm, 2);
    wrenSetSlotHandle(s.vm, 0, s.loop);
    wrenSetSlotDouble(s.vm, 1, (double)kControls);
    if (script::call(s.vm, s.plain, "bench_ui_plain") != WREN_RESULT_SUCCESS) return state.SkipWithError("the calls failed");
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIPlainCalls)->Unit(benchmark::kMillisecond);

// The reference of the direct path: 1,000 host calls through a call handle, one a control.
void BM_ScriptUIHostCalls(benchmark::State& state) {
  bench::QuietLog quiet;
  UIScript& s = ui_script();
  if (!s.ok) return state.SkipWithError("the world modules did not load");
  for (auto _ : state) {
    for (int i = 0; i < kControls; ++i) {
      wrenEnsureSlots(s.vm, 2);
      wrenSetSlotHandle(s.vm, 0, s.loop);
      wrenSetSlotDouble(s.vm, 1, 1.0);
      if (script::call(s.vm, s.plain, "bench_ui_host") != WREN_RESULT_SUCCESS) return state.SkipWithError("the calls failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_ScriptUIHostCalls)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
