// The world UI's input pass: 256 input events (motion, presses and releases) routed over 1,000
// controls (target: under 1 ms) beside a plain hit test of the same points against the same
// 1,000 rectangles; and an event tick delivering 1,000 events to a listener and the event
// block (target: under 1 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;

struct InputScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity canvas = 0;
  std::vector<glm::vec4> rects;  // the 1,000 controls' absolute bounds
  std::vector<glm::ivec2> points;
  ui::Control first = 0;
  u64 heard = 0;

  InputScene() {
    bench::start_world_modules();
    if (!input::initialized()) input::init();
    u = bench::init_universe();
    w = world::create(strings::add("bench.ui.input"));
    world::Entity cam = world::entity::create(w);
    world::transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    world::camera::create(cam);
    canvas = world::entity::create(w);
    ui::create_ui(canvas, glm::vec3(0.0f), glm::vec2(1920, 1080), cam);
    // No camera on the camera entity: window points pass through as canvas points.
    ui::set_camera(canvas, world::entity::create(w));
    // 40 panels of 24 buttons each (1,000 controls with the panels).
    for (u32 p = 0; p < 40; ++p) {
      ui::Control panel = ui::control_create(canvas);
      glm::vec4 pb((f32)(p % 8) * 240.0f, (f32)(p / 8) * 216.0f, 236.0f, 212.0f);
      ui::control_set_bounds(panel, pb);
      ui::control_set_allow_input(panel, true);
      rects.push_back(pb);
      for (u32 n = 0; n < 24; ++n) {
        ui::Control b = ui::control_create(canvas);
        ui::control_child_add(panel, b, false);
        glm::vec4 local((f32)(n % 4) * 58.0f, (f32)(n / 4) * 35.0f, 56.0f, 33.0f);
        ui::control_set_bounds(b, local);
        ui::control_set_allow_input(b, true);
        rects.push_back(glm::vec4(pb.x + local.x, pb.y + local.y, local.z, local.w));
        if (!first) first = b;
      }
    }
    ui::commit_now(canvas);
    for (u32 i = 0; i < 256; ++i) points.push_back(glm::ivec2((i * 7919) % 1920, (i * 104729) % 1080));
    ui::listen([this](world::Entity, const ui::UIEvent&) { ++heard; });
    const char* def = "modules/vorn/assets/ui/event.block.vn";
    u64 size = 0;
    if (u8* bytes = io::read_file(def, &size)) {
      blocks::define(ui::kEventBlock, (const char*)bytes, size);
      free(bytes);
    }
  }
};

InputScene& scene() {
  static InputScene* s = new InputScene();
  return *s;
}

// Every fourth event a press or a release, the rest motion.
void feed(const InputScene& s) {
  for (u32 i = 0; i < s.points.size(); ++i) {
    glm::ivec2 p = s.points[i];
    if (i % 4 == 1) input::feed_mouse_down(p.x, p.y, 1, 0.0, 0);
    else if (i % 4 == 3) input::feed_mouse_up(p.x, p.y, 1, 0.0, 0);
    else input::feed_mouse_move(p.x, p.y, 1, 1, 0.0, 0);
  }
}

void BM_ui_route_256_events_1000_controls(benchmark::State& state) {
  InputScene& s = scene();
  bench::QuietLog quiet;
  ui::UIData& ctx = ui::context_of(s.canvas);
  for (auto _ : state) {
    state.PauseTiming();
    input::reset_frame();
    feed(s);
    vn::array::clear(ctx.events);
    state.ResumeTiming();
    ui::process_input(ctx);
    benchmark::DoNotOptimize(ctx.events.count);
  }
  state.SetItemsProcessed(state.iterations() * (i64)s.points.size());
}
BENCHMARK(BM_ui_route_256_events_1000_controls)->Unit(benchmark::kMicrosecond);

// The reference: each point against every rectangle, keeping the last one hit.
void BM_ui_hit_test_256_points_1000_rects(benchmark::State& state) {
  InputScene& s = scene();
  for (auto _ : state) {
    u64 hits = 0;
    for (glm::ivec2 p : s.points) {
      i64 last = -1;
      for (u64 r = 0; r < s.rects.size(); ++r) {
        const glm::vec4& b = s.rects[r];
        if ((f32)p.x >= b.x && (f32)p.x <= b.x + b.z && (f32)p.y >= b.y && (f32)p.y <= b.y + b.w) last = (i64)r;
      }
      hits += (u64)(last + 1);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * (i64)s.points.size());
}
BENCHMARK(BM_ui_hit_test_256_points_1000_rects)->Unit(benchmark::kMicrosecond);

void BM_ui_event_tick_1000_events(benchmark::State& state) {
  InputScene& s = scene();
  bench::QuietLog quiet;
  const ID32 ping = strings::add("ping");
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 i = 0; i < 1000; ++i) ui::emit(s.first, ping);
    state.ResumeTiming();
    ui::internal_tick_events();
  }
  benchmark::DoNotOptimize(s.heard);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ui_event_tick_1000_events)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
