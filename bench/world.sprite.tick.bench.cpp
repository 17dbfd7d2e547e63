// The main thread's tick of a sprite game on the null device, without its draw: N = 1,000 and
// 10,000 entities with a transform and a sprite on the logo image, each moved once a tick by a
// Wren loop written as a game writes it (positions and speeds in lists, bounces at the window's
// edges, `Transform.has` then `Transform.set_pos(e, x, y)`), then the world's tick, whose
// transform sync hands every moved matrix to its sprite and writes the transform rows back. The
// draw, the renderer's tick and the frame's end run outside the timing. Beside it, the same
// loop and tick with the moves made from C++ (what the script's part costs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "bench/bench.sprite.h"
#include "bench/bench.wren.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace tf = world::transform;

constexpr f32 kWidth = 1280.0f, kHeight = 720.0f;
constexpr f64 kStep = 1.0 / 60.0;

// The game's loop: the same lists, reads, bounces and calls as bench/sprite_gl/game.wren.
const char kTickSource[] =
    "import \"vorn: system/transform.modifier\" for Transform\n"
    "class Mover {\n"
    "  static gravity { 480 }\n"
    "  construct new(sprites) {\n"
    "    _sprites = sprites\n"
    "    _n = sprites.count\n"
    "    _size = 32\n"
    "    _width = 1280\n"
    "    _height = 720\n"
    "    _x = []\n"
    "    _y = []\n"
    "    _vx = []\n"
    "    _vy = []\n"
    "    var s = 7\n"
    "    for (i in 0..._n) {\n"
    "      s = (s * 1103515245 + 12345) % 2147483648\n"
    "      _x.add(s / 2147483648 * _width)\n"
    "      s = (s * 1103515245 + 12345) % 2147483648\n"
    "      _y.add(s / 2147483648 * _height)\n"
    "      s = (s * 1103515245 + 12345) % 2147483648\n"
    "      _vx.add(s / 2147483648 * 400 - 200)\n"
    "      s = (s * 1103515245 + 12345) % 2147483648\n"
    "      _vy.add(s / 2147483648 * 400 - 200)\n"
    "    }\n"
    "  }\n"
    "  x(i) { _x[i] }\n"
    "  y(i) { _y[i] }\n"
    "  move_(dt) {\n"
    "    var h = _size / 2\n"
    "    var moved = 0\n"
    "    for (i in 0..._n) {\n"
    "      var e = _sprites[i]\n"
    "      var x = _x[i] + _vx[i] * dt\n"
    "      var y = _y[i] + _vy[i] * dt\n"
    "      var vy = _vy[i] - Mover.gravity * dt\n"
    "      if (x < h || x > _width - h) {\n"
    "        _vx[i] = -_vx[i]\n"
    "        x = x.clamp(h, _width - h)\n"
    "      }\n"
    "      if (y < h) {\n"
    "        vy = -vy\n"
    "        y = h\n"
    "      } else if (y > _height - h) {\n"
    "        vy = 0\n"
    "        y = _height - h\n"
    "      }\n"
    "      _x[i] = x\n"
    "      _y[i] = y\n"
    "      _vy[i] = vy\n"
    "      if (Transform.has(e)) {\n"
    "        Transform.set_pos(e, x, y)\n"
    "        moved = moved + 1\n"
    "      }\n"
    "    }\n"
    "    return moved\n"
    "  }\n"
    "}\n"
    "class Loop {\n"
    "  static start(sprites) { __mover = Mover.new(sprites) }\n"
    "  static x(i) { __mover.x(i) }\n"
    "  static y(i) { __mover.y(i) }\n"
    "  static run(dt, unused) { __mover.move_(dt) }\n"
    "}\n";

// A sprite scene with transforms, the camera and path it is drawn through, and the VM holding
// the game's loop over its entities.
struct TickScene {
  bench::SpriteScene scene;
  std::optional<bench::SpriteView> view;
  bench::WrenLoop* wren = nullptr;
  const char* problem = nullptr;

  explicit TickScene(u32 n) : scene(n) {
    if ((problem = scene.problem)) return;
    for (world::Entity e : scene.entities) world::modifier_create(tf::kModifier, e);
    scene.flush();
    view.emplace(scene.w, kWidth, kHeight);
    WrenVM* vm = bench::new_engine_vm();
    const bool modules =
        bench::interpret_module(vm, "vorn: system/transform.modifier", "modules/vorn/assets/system/transform.modifier.wren");
    wren = new bench::WrenLoop(vm, modules, "bench_sprite_tick", kTickSource, "run(_,_)");
    if (!wren->ok) {
      problem = "the game's loop did not load";
      return;
    }
    WrenHandle* start = wrenMakeCallHandle(vm, "start(_)");
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, wren->loop);
    wrenSetSlotNewList(vm, 1);
    for (world::Entity e : scene.entities) {
      wrenSetSlotDouble(vm, 2, (double)core::tag(e, core::Tag::entity));
      wrenInsertInList(vm, 1, -1, 2);
    }
    if (wrenCall(vm, start) != WREN_RESULT_SUCCESS) problem = "the game's loop did not start";
    wrenReleaseHandle(vm, start);
  }
  ~TickScene() {
    if (wren) {
      wrenReleaseHandle(wren->vm, wren->loop);
      wrenReleaseHandle(wren->vm, wren->call);
      wrenFreeVM(wren->vm);
      delete wren;
    }
  }
  // The script's position of sprite i, as its last move left it.
  glm::vec2 script_pos(u32 i) {
    glm::vec2 p;
    for (int k = 0; k < 2; ++k) {
      WrenHandle* read = wrenMakeCallHandle(wren->vm, k ? "y(_)" : "x(_)");
      wrenEnsureSlots(wren->vm, 2);
      wrenSetSlotHandle(wren->vm, 0, wren->loop);
      wrenSetSlotDouble(wren->vm, 1, (double)i);
      p[k] = wrenCall(wren->vm, read) == WREN_RESULT_SUCCESS ? (f32)wrenGetSlotDouble(wren->vm, 0) : NAN;
      wrenReleaseHandle(wren->vm, read);
    }
    return p;
  }
  // The rest of the frame: the sets' sync, the world drawn, the renderer's tick, the frame's end.
  void draw() {
    runtime::frame_counters_begin();
    render::set_bvh_internal::sync_all();
    world::render(scene.w, view->camera, view->path, strings::add("screen"), glm::vec4(0, 0, 1, 1), 0, false);
    render::tick();
    frame::flush_tick_queue();
    wire::dispatch();
    blocks::end_frame();
  }
};

void per_item(benchmark::State& state, u32 n) {
  state.counters["per_sprite"] =
      benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpriteScriptTick(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  TickScene t(n);
  if (t.problem) return state.SkipWithError(t.problem);
  t.draw();
  i64 moved = 0;
  for (auto _ : state) {
    const double m = t.wren->run(kStep, 0);
    if (m < 0) return state.SkipWithError("the game's loop failed");
    moved += (i64)m;
    world::do_tick(t.scene.w, kStep);
    state.PauseTiming();
    t.draw();
    state.ResumeTiming();
  }
  // The matrix the sync handed on is where the script put the last sprite.
  const glm::vec2 p = t.script_pos(n - 1);
  const glm::mat4 last = tf::get_world_matrix(t.scene.entities[n - 1]);
  if (last[3][0] != p.x || last[3][1] != p.y) return state.SkipWithError("a sprite is not where the script moved it");
  state.SetItemsProcessed(moved);
  per_item(state, n);
}
BENCHMARK(BM_SpriteScriptTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reference: the same tick with the moves made from C++ (no script, no bindings).
void BM_SpriteScriptTickReferenceCpp(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  TickScene t(n);
  if (t.problem) return state.SkipWithError(t.problem);
  std::vector<glm::vec2> pos(n), speed(n);
  for (u32 i = 0; i < n; ++i) {
    pos[i] = {(f32)((i * 37) % (u32)kWidth), (f32)((i * 91) % (u32)kHeight)};
    speed[i] = {60.0f + (f32)(i % 17) * 11.0f, -40.0f - (f32)(i % 13) * 9.0f};
  }
  t.draw();
  i64 moved = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < n; ++i) {
      glm::vec2& p = pos[i];
      glm::vec2& v = speed[i];
      p += v * (f32)kStep;
      if (p.x < 16 || p.x > kWidth - 16) v.x = -v.x, p.x = glm::clamp(p.x, 16.0f, kWidth - 16);
      if (p.y < 16 || p.y > kHeight - 16) v.y = -v.y, p.y = glm::clamp(p.y, 16.0f, kHeight - 16);
      if (tf::has(t.scene.entities[i])) {
        tf::set_pos2D(t.scene.entities[i], p);
        ++moved;
      }
    }
    world::do_tick(t.scene.w, kStep);
    state.PauseTiming();
    t.draw();
    state.ResumeTiming();
  }
  const glm::mat4 last = tf::get_world_matrix(t.scene.entities[n - 1]);
  if (last[3][0] != pos[n - 1].x || last[3][1] != pos[n - 1].y) return state.SkipWithError("a sprite is not where it moved");
  state.SetItemsProcessed(moved);
  per_item(state, n);
}
BENCHMARK(BM_SpriteScriptTickReferenceCpp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
