// A game's frame of N moving sprites on the null device (N = 1,000 and 10,000; target: under
// 5 ms at 10,000, at most 3x the bare geometries): each sprite an entity with a transform and a
// sprite on the logo image, every one given a new position, then one world tick, the render
// sets' sync, the world drawn through a 2D camera and the renderer's tick. Beside it, in the
// same run: the same N bare geometries of the sprite basis in a render set, moved by
// render::geometry::set_world and drawn through the same camera and path; and a plain array of
// N matrices written.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench.sprite.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace sp = world::sprite;
namespace tf = world::transform;

constexpr f32 kWidth = 1280.0f, kHeight = 720.0f;
constexpr f64 kStep = 1.0 / 60.0;

// Positions bouncing inside the window, as the moving sprites of a game: each has its own
// speed, and turns back at an edge.
struct Bouncers {
  std::vector<glm::vec2> pos, speed;
  explicit Bouncers(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      pos.push_back({(f32)((i * 37) % (u32)kWidth), (f32)((i * 91) % (u32)kHeight)});
      speed.push_back({60.0f + (f32)(i % 17) * 11.0f, -40.0f - (f32)(i % 13) * 9.0f});
    }
  }
  void step() {
    for (size_t i = 0; i < pos.size(); ++i) {
      glm::vec2& p = pos[i];
      glm::vec2& v = speed[i];
      p += v * (f32)kStep;
      if (p.x < 0 || p.x > kWidth) v.x = -v.x, p.x = glm::clamp(p.x, 0.0f, kWidth);
      if (p.y < 0 || p.y > kHeight) v.y = -v.y, p.y = glm::clamp(p.y, 0.0f, kHeight);
    }
  }
};

using View = bench::SpriteView;

// The end of a frame: the render sets' trees synced (the visual section's first step), the
// world drawn, the renderer's tick, then the frame's queued calls, the wire and the frame
// blocks' end. The frame counter moves on first, as the runtime's frame does: what the
// renderer keeps per frame (a group's draw map slots, the reclaim of empty groups) counts by it.
void draw(world::World w, const View& v, render::RenderSet set) {
  runtime::frame_counters_begin();
  render::set_bvh_internal::sync_all();
  if (set)
    world::render_world(w, v.camera, v.path, set, strings::add("screen"), glm::vec4(0, 0, 1, 1), 0, false);
  else
    world::render(w, v.camera, v.path, strings::add("screen"), glm::vec4(0, 0, 1, 1), 0, false);
  render::tick();
  frame::flush_tick_queue();
  wire::dispatch();
  blocks::end_frame();
}

void per_item(benchmark::State& state, u32 n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_sprite"] =
      benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpriteFrame(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  bench::SpriteScene scene(n);
  if (scene.problem) return state.SkipWithError(scene.problem);
  for (world::Entity e : scene.entities) world::modifier_create(tf::kModifier, e);
  scene.flush();
  View view(scene.w);
  Bouncers b(n);
  // One frame untimed: the first draw builds what later frames reuse.
  draw(scene.w, view, 0);
  for (auto _ : state) {
    b.step();
    for (u32 i = 0; i < n; ++i) tf::set_pos2D(scene.entities[i], b.pos[i]);
    world::do_tick(scene.w, kStep);
    draw(scene.w, view, 0);
  }
  const glm::mat4 last = tf::get_world_matrix(scene.entities[n - 1]);
  // Each frame's move holds: the row written back a frame before must not put it back.
  if (last[3][0] != b.pos[n - 1].x || last[3][1] != b.pos[n - 1].y) state.SkipWithError("a sprite is not where it moved");
  per_item(state, n);
}
BENCHMARK(BM_SpriteFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reference: the same N geometries, bare, in a render set of the world, moved and drawn.
void BM_SpriteFrameReferenceGeometries(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  bench::SpriteScene scene(0);
  if (scene.problem) return state.SkipWithError(scene.problem);
  render::Material material = 0;
  render::material::create(material, sp::kBasis, 0);
  render::material::set_input_image(material, sp::input::image, scene.logo);
  render::RenderSet set = 0;
  render::create_set(set);
  std::vector<render::Geometry> geos;
  for (u32 i = 0; i < n; ++i) {
    render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, material, 6);
    render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(16.0f, 16.0f, 0.5f));
    render::set_add(set, g);
    geos.push_back(g);
  }
  View view(scene.w);
  Bouncers b(n);
  render::float4x4 m{};
  for (i32 i = 0; i < 4; ++i) m.m[i][i] = 1;
  draw(scene.w, view, set);
  for (auto _ : state) {
    b.step();
    for (u32 i = 0; i < n; ++i) {
      m.m[3][0] = b.pos[i].x;
      m.m[3][1] = b.pos[i].y;
      render::geometry::set_world(geos[i], m);
    }
    draw(scene.w, view, set);
  }
  for (render::Geometry g : geos) render::geometry::destroy(g);
  render::destroy_set(set);
  render::material::destroy(material);
  per_item(state, n);
}
BENCHMARK(BM_SpriteFrameReferenceGeometries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reference: N matrices in a plain array given the same positions.
void BM_SpriteFrameReferenceMatrices(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  Bouncers b(n);
  std::vector<glm::mat4> matrices(n, glm::mat4(1.0f));
  for (auto _ : state) {
    b.step();
    for (u32 i = 0; i < n; ++i) matrices[i][3] = glm::vec4(b.pos[i], 0.0f, 1.0f);
    benchmark::DoNotOptimize(matrices.data());
    benchmark::ClobberMemory();
  }
  per_item(state, n);
}
BENCHMARK(BM_SpriteFrameReferenceMatrices)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
