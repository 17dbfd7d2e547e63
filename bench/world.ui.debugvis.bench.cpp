// The "UI" panel's controls tab over a canvas of 5,000 named controls (50 roots, 9 children
// each, 10 grandchildren under each child) filtered to the 11 names holding "item.123": one
// frame of the tree (the filter's pass over every control, then the rows of the matches and
// their ancestors, opened) beside walking the same controls and testing the filter on the same
// texts without drawing (target: at most 2x). Headless: no renderer, on the panel frame fixture.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/ui/vorn.world.ui.debugvis.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

#include "bench/bench.ui.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;
namespace uiv = vorn::world::ui::debugvis;

constexpr i32 kRoots = 50, kChildren = 9, kGrandchildren = 10;
constexpr i32 kControls = kRoots * (1 + kChildren * (1 + kGrandchildren));
static_assert(kControls == 5000);
constexpr const char* kFilter = "item.123";

struct InspectorBench {
  bench::QuietLog quiet;
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity entity = 0;
  ui::UIData* ctx = nullptr;
  i32 made = 0;

  InspectorBench() {
    bench::start_world_modules();
    if (!settings::initialized()) settings::init();
    u = bench::init_universe();
    w = world::create(strings::add("bench.ui.debugvis"));
    entity = bench::make_ui_canvas(w, glm::vec2(1920, 1080));
    ctx = ui::find(entity);
    char name[32];
    auto make = [&](ui::Control parent) {
      ui::Control c = ui::control_create(entity);
      snprintf(name, sizeof name, "item.%d", made++);
      ui::control_set_name(c, strings::add(name));
      if (parent) ui::control_child_add(parent, c, false);
      return c;
    };
    for (i32 r = 0; r < kRoots; ++r) {
      const ui::Control root = make(0);
      for (i32 c = 0; c < kChildren; ++c) {
        const ui::Control child = make(root);
        for (i32 g = 0; g < kGrandchildren; ++g) make(child);
      }
    }
    ui::commit_now(entity);
    strcpy(uiv::state().filter.InputBuf, kFilter);
    uiv::state().filter.Build();
  }
  ~InspectorBench() {
    uiv::state().filter.Clear();
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

InspectorBench& scene() {
  static InspectorBench* b = new InspectorBench();
  return *b;
}

void BM_UIInspectorTreeFiltered(benchmark::State& state) {
  InspectorBench& b = scene();
  imgui::test::Frame frame(1024, ImVec2(1000, 900));
  auto body = [&] { uiv::draw_controls(*b.ctx); };
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.counters["rows"] = (f64)uiv::state().drawn.controls.size();
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_UIInspectorTreeFiltered)->Unit(benchmark::kMicrosecond);

// The same walk over every live control with the same text ("label type") and filter test.
i32 walk(const ImGuiTextFilter& filter, ui::Control c) {
  const ui::ControlData* d = ui::control_record(c);
  if (!d || d->dead) return 0;
  char text[520];
  strings::format_cut(text, sizeof text, "%s %s", uiv::control_label(c), uiv::id_text(d->type));
  i32 n = filter.PassFilter(text) ? 1 : 0;
  for (ui::Control child : d->all_children) n += walk(filter, child);
  return n;
}

void BM_UIControlsFilterWalk(benchmark::State& state) {
  InspectorBench& b = scene();
  i32 matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (ui::Control root : b.ctx->roots) matched += walk(uiv::state().filter, root);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["matched"] = (f64)matched;
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_UIControlsFilterWalk)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
