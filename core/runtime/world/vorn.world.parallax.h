#pragma once

// The parallax2D modifier: every world tick a layer's local position takes the part of its
// camera's movement that the layer's depth asks for, plus a constant drift; a change of the
// camera's 2D zoom scales the layer around the camera; and a span wraps the layer's children
// (or the layer itself) to stay within one span of the camera's view centre. Settings are
// read from the block on each tick; only the state between ticks is kept. Main thread only.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::parallax2D {

constexpr const char* kModifierName = "vorn: system/parallax2D.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/parallax2D.modifier");

// The block's fields, as one tick reads them.
struct Settings {
  blocks::BlockLink camera;
  ID32 mode;
  f32 distance;
  ID32 axes;
  glm::vec2 ratio;
  ID32 zoom;
  f32 zoom_distance;
  f32 foreground_ratio;
  glm::vec2 span;
  glm::vec2 autoscroll;
};

// One layer's state between ticks.
struct LayerState {
  Entity entity;
  Entity camera;             // followed on the last tick
  glm::vec3 last_camera;     // its world position then
  glm::vec3 remainder;       // what the transform's snapping dropped, carried into the next tick
  f32 last_zoom;             // layer scale factor of the last tick
  u8 based;                  // 0 until a tick took the camera position as its base
};

// Per-world storage, made on first use with the world's allocator.
struct WorldLayers {
  vn::Hash<u32> by_entity;
  parray<LayerState> layers;
  explicit WorldLayers(vn::Allocator* a) : by_entity(a), layers(a) {}
};

// Registers the hooks (world module start); defines the block type when it is missing.
void init();
// Frees the world's states (world teardown) and one entity's state (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

Entity get_camera(Entity e);
glm::vec2 get_factor(Entity e);
f32 get_zoom_factor(Entity e);
void rebase(Entity e);
// The entity's state, null when none (tests and tools).
const LayerState* state(Entity e);
u64 record_count(World world);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);

}  // namespace vorn::world::parallax2D
