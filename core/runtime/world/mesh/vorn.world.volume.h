#pragma once

// Volumes: boxes or spheres placed by an entity's transform, with a signed distance, a blend
// weight (optionally smoothed over time per caller tag) and a per-world index (a BVH of their
// bounds kept in step with transforms) answering region queries. Main thread only; the exact
// shape tests of a precise query run on task workers while the main thread waits.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::volume {

constexpr const char* kModifierName = "vorn: system/volume.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/volume.modifier");
// The block type of region rows (shared with the light queries).
constexpr const char* kRegionBlockName = "vorn: system/region.block";

constexpr ID32 kFieldKind = core::id32("kind");
constexpr ID32 kFieldBlendDistance = core::id32("blend_distance");
constexpr ID32 kFieldBlendMode = core::id32("blend_mode");
constexpr ID32 kFieldBlendTime = core::id32("blend_time");
constexpr ID32 kKindSphere = core::id32("sphere");
constexpr ID32 kModeCentered = core::id32("centered");
constexpr ID32 kModeOutside = core::id32("outside");

constexpr ID32 kRegionPoint = core::id32("point");
constexpr ID32 kRegionFrustum = core::id32("frustum");
constexpr ID32 kRegionAabb = core::id32("aabb");
constexpr ID32 kRegionSphere = core::id32("sphere");
constexpr ID32 kRegionNearest = core::id32("nearest");

// Index item masks.
enum : u32 { kMaskBox = 1, kMaskSphere = 2 };

struct VolumeShape {
  glm::mat4 to_local{1.0f};
  glm::mat4 world{1.0f};  // rotation and translation, no scale
  glm::vec3 position{0.0f};
  glm::vec3 half_extents{0.0f};
  f32 radius = 0.0f;
  f32 blend_distance = 0.0f;
  f32 blend_offset = 0.0f;
  bool sphere = false;
};

struct VolumeRegion {
  ID32 kind = 0;
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  glm::vec3 center{0.0f};
  f32 radius = 0.0f;
  f32 max_dist = 0.0f;
  i32 limit = 0;
  u32 frustum = 0;
  bool precise = false;
};

// The per-world index and the items of its entities.
struct WorldVolumes {
  u32 bvh = 0;
  vn::Hash<u32> items;   // entity -> index item
  vn::Hash<u8> waiting;  // volumes without a transform yet, indexed when they get one
  explicit WorldVolumes(vn::Allocator* a) : items(a), waiting(a) {}
};

ID32 type_id();
bool has(Entity e);
bool shape(Entity e, VolumeShape& out);
f32 signed_distance(const VolumeShape& s, const glm::vec3& point);
f32 distance_to(Entity e, const glm::vec3& point);
f32 weight_at(Entity e, const glm::vec3& point);
f32 weight_tagged(Entity e, u32 tag, const glm::vec3& point, f32 dt);
void forget_tags(Entity e);
// The index box of a shape.
void shape_bounds(const VolumeShape& s, glm::vec3& min, glm::vec3& max);

// 0 for a world that is not valid; made when missing.
u32 get_bvh(World world);
void refit(World world, Entity e);
// Appends the volumes found; returns how many were appended.
i32 query(World world, const VolumeRegion& region, vn::Array<u32>& out);
// A new set (tag entity) of the query's entities.
u32 volumes(World world, const VolumeRegion& region);
i32 count(World world, const VolumeRegion& region);
bool any(World world, const VolumeRegion& region);
u32 volumes_at_point(World world, const glm::vec3& point);
// The region of a block row (a missing or 0 kind reads as "aabb"); the results go into its
// `results` numbers as tagged entities.
i32 query_region(World world, blocks::BlockStruct block, blocks::BlockInstance row);

// Registers the hooks and the transform-change listener, and defines the modifier's block type
// when no asset did (world module start); shutdown drops the listener and the tagged weights.
void init();
void shutdown_system();
// World teardown: the index and its items.
void destroy_world(WorldData& world);

}  // namespace vorn::world::volume
