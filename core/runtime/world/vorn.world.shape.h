#pragma once

// The shape modifier: each shaped entity owns one draw context on its world's render set. The
// shape (rect, rounded rect, circle or arc, regular polygon, line, triangle, polygon asset or
// 2D shape asset; a fill, an outline or both) is drawn into the context and committed when the
// modifier is created and whenever its block changes; every world tick the context takes the
// entity's world matrix, so a move needs no rebuild. Main thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::shape {

constexpr const char* kModifierName = "vorn: system/shape.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/shape.modifier");
// Rows of this type carry a polygon's outline in their "points" list (float2).
constexpr const char* kPolygonAssetTypeName = "vorn: type/polygon.asset";
constexpr ID32 kPolygonAssetType = core::id32("vorn: type/polygon.asset");
// Debug views of a 2D shape: one colour per triangle, or the triangles' edges.
constexpr ID32 kDebugTriangles = core::id32("triangles");
constexpr ID32 kDebugTriangleEdges = core::id32("triangle_edges");

// One shaped entity's record: its draw context and the block's values.
struct ShapeData {
  u32 context;
  ID32 kind;
  u8 solid;
  u8 outline;
  ID32 debug;
  glm::vec4 fill_color;
  glm::vec4 outline_color;
  f32 outline_thickness;
  i32 cap;
  i32 join;
  f32 miter_limit;
  ID32 outline_position;
  f32 outline_z_offset;
  f32 z_offset;
  glm::vec2 size;
  glm::vec2 origin;
  f32 angle;
  glm::vec4 corner_radius;
  glm::vec4 corner_smoothness;
  f32 start_angle;
  f32 end_angle;
  i32 smoothness;
  i32 sides;
  glm::vec2 line_from, line_to;
  glm::vec2 tri_a, tri_b, tri_c;
  u32 polygon;
  u32 shape;
};

// The values a record starts from.
ShapeData default_record();

// Per-world storage, made on first use with the world's allocator.
struct WorldShapes {
  vn::Hash<u32> by_entity;
  parray<ShapeData> records;
  explicit WorldShapes(vn::Allocator* a) : by_entity(a), records(a) { records[0] = default_record(); }
};

// Registers the hooks (world module start); defines the block types when they are missing.
void init();
// Frees the world's records and contexts (world teardown) and one entity's (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

bool has(Entity e);
void rebuild(Entity e);
// Gives the context world × the translation that puts the box's origin point on the entity.
void set_world(Entity e, const glm::mat4& world);
// The entity's record, null when none (tests and tools).
const ShapeData* record(Entity e);
u64 record_count(World world);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);

}  // namespace vorn::world::shape
