// Sprites on the engine's sprite basis, in a started project on the null device: the geometry
// update of 10,000 sprites whose sizes changed (target: under 2 us per sprite), beside a plain
// loop that writes the same positions, uvs and colours into arrays; and attaching 10,000
// sprites on the logo image, one shared material (target: under 20 ms), beside creating
// 10,000 bare geometries with one material of the sprite basis. Four more show where the time
// of each goes: the renderer calls of one update alone, their input writes alone (beside the
// same writes by name), the input writes of one attach alone, and the block reads under them
// alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench.sprite.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace sp = world::sprite;

constexpr u32 kSprites = 10000;

void per_sprite(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kSprites);
  state.counters["per_sprite"] =
      benchmark::Counter((double)kSprites, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each round gives every sprite a new size (and so a new quad), then times their geometry
// updates: layout, vertices, quad, uvs and colour.
void BM_SpriteGeometryUpdate10k(benchmark::State& state) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  world::WorldData& wd = *world::get_data(scene.w);
  const std::vector<sp::SpriteRecord*> records = scene.records();
  u32 round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (u32 i = 0; i < kSprites; ++i)
      records[i]->write_float2(sp::path(sp::Field::size), glm::vec2(16.0f + (f32)((i + round) % 48), 24.0f + (f32)(round & 7)));
    // The render set takes the last round's bounds, as a frame does between two rounds.
    render::set_bvh_internal::sync_all();
    state.ResumeTiming();
    sp::SpriteWorldData& s = scene.store();
    for (sp::SpriteRecord* r : records) sp::update_geometry(wd, s, *r);
  }
  per_sprite(state);
}
BENCHMARK(BM_SpriteGeometryUpdate10k)->Unit(benchmark::kMillisecond);

// Reference: the same sizes laid out (origin 0.5) into six positions, uvs and colours a sprite
// in plain arrays.
void BM_SpriteGeometryReferenceArrays10k(benchmark::State& state) {
  struct Plain {
    glm::vec2 size, origin;
    glm::vec4 uv, color;
  };
  std::vector<Plain> sprites(kSprites, Plain{{32, 32}, {0.5f, 0.5f}, {0, 0, 1, 1}, {1, 1, 1, 1}});
  std::vector<glm::vec4> positions(kSprites * 6), uvs(kSprites * 6), colors(kSprites * 6);
  static const glm::vec2 corners[6] = {{0, 1}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 0}};
  u32 round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (u32 i = 0; i < kSprites; ++i)
      sprites[i].size = glm::vec2(16.0f + (f32)((i + round) % 48), 24.0f + (f32)(round & 7));
    state.ResumeTiming();
    for (u32 i = 0; i < kSprites; ++i) {
      const Plain& p = sprites[i];
      const glm::vec2 x0 = -p.origin * p.size;
      for (u32 k = 0; k < 6; ++k) {
        const glm::vec2 c = corners[k];
        positions[i * 6 + k] = glm::vec4(x0 + c * p.size, 0, 1);
        uvs[i * 6 + k] = glm::vec4(p.uv.x + c.x * (p.uv.z - p.uv.x), p.uv.y + (1 - c.y) * (p.uv.w - p.uv.y), 0, 0);
        colors[i * 6 + k] = p.color;
      }
    }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(uvs.data());
    benchmark::DoNotOptimize(colors.data());
    benchmark::ClobberMemory();
  }
  per_sprite(state);
}
BENCHMARK(BM_SpriteGeometryReferenceArrays10k)->Unit(benchmark::kMillisecond);

// Where the update's time goes: the renderer calls one update of a sprite on the shared quad
// makes (bounds, local placement, and its rect, uv, rotated, flip and colour inputs), with the
// values of the last update and none of the sprite's own reads or layout.
void BM_SpriteGeometryRenderCalls10k(benchmark::State& state) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  struct Call {
    render::Geometry geometry;
    render::Bounds bounds;
    render::float4x4 local;
  };
  std::vector<Call> calls;
  for (world::Entity e : scene.entities) {
    const render::Geometry g = sp::find(e)->geometry;
    calls.push_back({g, render::geometry::get_aabb(g), render::geometry::get_local(g)});
  }
  const glm::vec4 rect(-16, -16, 16, 16), uv(0, 0, 1, 1), color(1);
  const u32 rotated = 0;
  const glm::uvec2 flips(0, 0);
  // The sprite writes its inputs through slots found once on the basis.
  render::geometry::InputSlot slots[5];
  const ID32 names[5] = {sp::input::rect, sp::input::uv, sp::input::rotated, sp::input::flip, sp::input::color};
  for (i32 i = 0; i < 5; ++i) slots[i].name = names[i];
  u32 round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    render::set_bvh_internal::sync_all();
    state.ResumeTiming();
    for (const Call& c : calls) {
      const glm::vec3 radius(c.bounds.radius[0] + (f32)(round & 1), c.bounds.radius[1], c.bounds.radius[2]);
      render::geometry::set_aabb(c.geometry, glm::vec3(c.bounds.center[0], c.bounds.center[1], c.bounds.center[2]),
                                 radius);
      render::geometry::set_local(c.geometry, c.local);
      render::geometry::input_write_at(c.geometry, slots[0], &rect, sizeof rect);
      render::geometry::input_write_at(c.geometry, slots[1], &uv, sizeof uv);
      render::geometry::input_write_at(c.geometry, slots[2], &rotated, sizeof rotated);
      render::geometry::input_write_at(c.geometry, slots[3], &flips, sizeof flips);
      render::geometry::input_write_at(c.geometry, slots[4], &color, sizeof color);
    }
  }
  per_sprite(state);
}
BENCHMARK(BM_SpriteGeometryRenderCalls10k)->Unit(benchmark::kMillisecond);

// The input writes of the renderer calls alone: the same five inputs of the 10,000 sprites
// (items: writes), through their slots or, for reference, by name (one look-up each).
void five_input_writes(benchmark::State& state, bool by_slot) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  std::vector<render::Geometry> geometries;
  for (world::Entity e : scene.entities) geometries.push_back(sp::find(e)->geometry);
  const glm::vec4 rect(-16, -16, 16, 16), uv(0, 0, 1, 1), color(1);
  const u32 rotated = 0;
  const glm::uvec2 flips(0, 0);
  const ID32 names[5] = {sp::input::rect, sp::input::uv, sp::input::rotated, sp::input::flip, sp::input::color};
  const void* values[5] = {&rect, &uv, &rotated, &flips, &color};
  const u32 sizes[5] = {sizeof rect, sizeof uv, sizeof rotated, sizeof flips, sizeof color};
  render::geometry::InputSlot slots[5];
  for (i32 i = 0; i < 5; ++i) slots[i].name = names[i];
  for (auto _ : state)
    for (render::Geometry g : geometries)
      for (i32 i = 0; i < 5; ++i) {
        if (by_slot)
          render::geometry::input_write_at(g, slots[i], values[i], sizes[i]);
        else
          render::geometry::input_write(g, names[i], values[i], sizes[i]);
      }
  state.SetItemsProcessed(state.iterations() * kSprites * 5);
}

void BM_SpriteInputWrites10k(benchmark::State& state) { five_input_writes(state, true); }
BENCHMARK(BM_SpriteInputWrites10k)->Unit(benchmark::kMillisecond);

void BM_SpriteInputWritesByName10k(benchmark::State& state) { five_input_writes(state, false); }
BENCHMARK(BM_SpriteInputWritesByName10k)->Unit(benchmark::kMillisecond);

// Each round detaches the 10,000 sprites (untimed), then times attaching them again on the
// logo image: records, the shared material found, geometries, inputs and the render set.
void BM_SpriteAttach10k(benchmark::State& state) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  for (auto _ : state) {
    state.PauseTiming();
    for (world::Entity e : scene.entities) sp::destroy(e);
    scene.flush();
    state.ResumeTiming();
    for (world::Entity e : scene.entities) sp::attach_image(e, scene.logo);
  }
  state.counters["shared_materials"] = (double)vn::hash::size(scene.store().shared_materials);
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteAttach10k)->Unit(benchmark::kMillisecond);

// Where the attach's time goes: the block-decided inputs (skew, sampling, billboard, effects,
// gradient and palette) an attach writes, written again on the 10,000 attached sprites.
void BM_SpriteWriteAllInputs10k(benchmark::State& state) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  const std::vector<sp::SpriteRecord*> records = scene.records();
  for (auto _ : state)
    for (sp::SpriteRecord* r : records) r->write_all_inputs();
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteWriteAllInputs10k)->Unit(benchmark::kMillisecond);

// Where the input writes' time goes: every field of the 10,000 sprites' block rows read at once
// (the snapshot an attach and a full input write read from), nothing written.
void BM_SpriteReadAllFields10k(benchmark::State& state) {
  bench::SpriteScene scene(kSprites);
  if (scene.problem) return state.SkipWithError(scene.problem);
  const std::vector<sp::SpriteRecord*> records = scene.records();
  for (auto _ : state)
    for (sp::SpriteRecord* r : records) {
      sp::SpriteReads reads(*r);
      benchmark::DoNotOptimize(r->values);
    }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteReadAllFields10k)->Unit(benchmark::kMillisecond);

// Reference: 10,000 bare geometries created with one material of the sprite basis.
void BM_SpriteAttachReferenceGeometries10k(benchmark::State& state) {
  bench::SpriteScene scene(0);
  if (scene.problem) return state.SkipWithError(scene.problem);
  render::Material material = 0;
  render::material::create(material, sp::kBasis, 0);
  render::material::set_input_image(material, sp::input::image, scene.logo);
  std::vector<render::Geometry> made(kSprites, 0);
  for (auto _ : state) {
    for (render::Geometry& g : made) g = render::geometry::create(render::PrimitiveType::triangles, material, 6);
    state.PauseTiming();
    for (render::Geometry g : made)
      if (g) render::geometry::destroy(g);
    state.ResumeTiming();
  }
  render::material::destroy(material);
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteAttachReferenceGeometries10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
