#pragma once

// Lights: the light modifier's per-type settings block that follows the light's type, the
// photometric unit conversions between authored and canonical intensities, the per-world
// light index (a BVH of light boxes kept in step with light data and transforms), and the
// queries over it (box, sphere, frustum, point, nearest; shadow casters, directional lights,
// lights reaching a set of bounds). Main thread only; the exact query tests run on task
// workers while the main thread waits.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world::light {

constexpr const char* kModifierName = "vorn: system/render/light.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/render/light.modifier");

// Keys of the light data block.
constexpr ID32 kFieldLight = core::id32("light");
constexpr ID32 kFieldSettings = core::id32("settings");
constexpr ID32 kFieldIntensity = core::id32("intensity");
constexpr ID32 kFieldRange = core::id32("range");
constexpr ID32 kFieldShadows = core::id32("shadows");
constexpr ID32 kShadowsNone = core::id32("none");

// Light types (the ids of their settings block types): the directional type and the one
// further type with its own index mask bit.
constexpr const char* kTypeDirectionalName = "vorn: system/render/light/directional.settings";
constexpr ID32 kTypeDirectional = core::id32("vorn: system/render/light/directional.settings");
constexpr const char* kTypeSpotName = "vorn: system/render/light/spot.settings";
constexpr ID32 kTypeSpot = core::id32("vorn: system/render/light/spot.settings");

enum class LightUnits : u8 { simple = 0, lumens = 1, candela = 2, lux = 3, ev = 4, nits = 5 };
enum class LightUnitKind : u8 { punctual = 0, directional = 1, environment = 2 };

// Index item mask bits.
enum : u32 { kMaskCasts = 1, kMaskNoShadows = 2, kMaskOtherType = 4, kMaskSpot = 8, kMaskDirectional = 16 };

f64 units_to_canonical(LightUnits unit, LightUnitKind kind, f64 x);
f64 units_from_canonical(LightUnits unit, LightUnitKind kind, f64 y);
// Values above 5 give "simple".
const char* units_name(LightUnits unit);
bool units_from_id(ID32 id, LightUnits& out);
bool units_from_name(const char* name, LightUnits& out);
// "punctual", "directional", "environment".
bool unit_kind_from_id(ID32 id, LightUnitKind& out);
// The script conversions: the value unchanged when the unit or kind name is not known.
f64 script_units_to_canonical(const char* unit, const char* kind, f64 value);
f64 script_units_from_canonical(const char* unit, const char* kind, f64 value);

struct LightShape {
  glm::vec3 position{0.0f};
  glm::vec3 direction{0.0f, 0.0f, 1.0f};
  f32 range = 0.0f;
  f32 cone_cos = 1.0f;
  f32 cone_sin = 0.0f;
  bool cone = false;
};

// Registers the hooks and the transform-change listener (world module start); the listener
// goes again at module shutdown.
void init();
// Defines (or redefines) the modifier's block type (runtime start-up).
void define_block();
void shutdown_system();
void release_world(WorldData& world);

void set_type(Entity e, ID32 type);
// 0 for a world that is not valid; made on first call.
bvh::Bvh get_bvh(World world);
bool get_shape(blocks::BlockStruct data, blocks::BlockInstance row, Entity e, LightShape& out);
void shape_box(const LightShape& shape, glm::vec3& min, glm::vec3& max);
void update_item(World world, Entity e);
void remove_item(WorldData& world, Entity e);
// The settings block follows the row's type (new lights and changes of "light").
void sync_settings(blocks::BlockStruct data, blocks::BlockInstance row);

// --- queries --------------------------------------------------------------------------------

constexpr ID32 kRegionBox = core::id32("box");
constexpr ID32 kRegionSphere = core::id32("sphere");
constexpr ID32 kRegionFrustum = core::id32("frustum");
constexpr ID32 kRegionPoint = core::id32("point");
constexpr ID32 kRegionNearest = core::id32("nearest");

struct LightRegion {
  ID32 kind = 0;
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  glm::vec3 center{0.0f};
  f32 radius = 0.0f;
  f32 max_dist = 0.0f;
  i32 limit = 0;
  u32 frustum = 0;
  bool casters_only = false;
  bool add_directional = false;
  bool precise = false;
};

// Appends the lights found; returns how many were appended.
i32 query(World world, const LightRegion& region, vn::Array<Entity>& out);
u32 query_to_set(World world, const LightRegion& region);
i32 count_in_region(World world, const LightRegion& region);
bool any_in_region(World world, const LightRegion& region);
u32 get_lights_in_aabb(World world, const glm::vec3& min, const glm::vec3& max, bool casters_only);
u32 get_shadow_casters(World world);
u32 get_directional_lights(World world);
void append_directional(World world, vn::Array<Entity>& out);

// Keys of the query and affected-lights block rows.
constexpr ID32 kQueryKind = core::id32("kind");
constexpr ID32 kQueryMin = core::id32("min");
constexpr ID32 kQueryMax = core::id32("max");
constexpr ID32 kQueryCenter = core::id32("center");
constexpr ID32 kQueryRadius = core::id32("radius");
constexpr ID32 kQueryMaxDist = core::id32("max_dist");
constexpr ID32 kQueryLimit = core::id32("limit");
constexpr ID32 kQueryFrustum = core::id32("frustum");
constexpr ID32 kQueryCastersOnly = core::id32("casters_only");
constexpr ID32 kQueryAddDirectional = core::id32("add_directional");
constexpr ID32 kQueryPrecise = core::id32("precise");
constexpr ID32 kQueryResults = core::id32("results");
constexpr ID32 kAffectedBounds = core::id32("bounds");
constexpr ID32 kAffectedRequireState = core::id32("require_state");
constexpr ID32 kAffectedExclude = core::id32("exclude");
constexpr ID32 kAffectedConsider = core::id32("consider");
constexpr ID32 kBoundsMin = core::id32("bounds_min");
constexpr ID32 kBoundsMax = core::id32("bounds_max");
constexpr ID32 kBoundsPrevMin = core::id32("prev_bounds_min");
constexpr ID32 kBoundsPrevMax = core::id32("prev_bounds_max");
constexpr ID32 kBoundsGeometry = core::id32("geometry");

u32 query_region(World world, blocks::BlockStruct block, blocks::BlockInstance row);
u32 get_affected(World world, blocks::BlockStruct block, blocks::BlockInstance row);

}  // namespace vorn::world::light
