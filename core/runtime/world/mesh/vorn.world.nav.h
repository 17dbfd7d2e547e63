#pragma once

// Navigation meshes: the nav modifier keeps one record per entity with the build settings, a
// tiled navigation mesh built from level 0 of a render mesh and its query object, and can draw
// the mesh for debugging. Queries (raycast along the surface, nearest point, smoothed path)
// take world points and answer world points; the mesh lives in the entity's local space.
// Main thread only.

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/world/vorn.world.modifier.h"

class dtNavMesh;

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::nav {

constexpr const char* kModifierName = "vorn: system/nav/nav.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/nav/nav.modifier");

// The two debug materials (filled polygons and their outlines) and the setting that makes the
// debug drawing follow the entity's transform (default on).
constexpr ID32 kDebugTrianglesMaterial = core::id32("vorn: material/nav_debug_triangles");
constexpr ID32 kDebugLinesMaterial = core::id32("vorn: material/nav_debug_lines");
constexpr ID32 kSettingDebugFollow = core::id32("vorn.nav.debug_draw_follows_transform");

// The record fields a build reads, with their initial values.
struct NavSettings {
  f32 tile_size = 32.0f;
  f32 cell_size = 0.3f;
  f32 cell_height = 0.2f;
  f32 agent_height = 2.0f;
  f32 agent_radius = 0.6f;
  f32 agent_max_climb = 0.9f;
  f32 agent_max_slope = 45.0f;
  f32 min_region_size = 8.0f;
  f32 merged_region_size = 20.0f;
  f32 max_edge_length = 12.0f;
  f32 max_edge_error = 1.3f;
  f32 verts_per_poly = 6.0f;
  f32 detail_sample_distance = 6.0f;
  f32 detail_sample_max_error = 1.0f;
  i32 partition = 0;  // 0 watershed, 1 monotone, 2 layers
  bool filter_low_hanging_obstacles = true;
  bool filter_ledge_spans = true;
  bool filter_low_height_spans = true;
  bool keep_intermediate_results = true;
  bool debug_draw = false;
};

// The tile grid of a build: tiles across and down, and the Detour id bits they need.
struct TileGrid {
  i32 tiles_x = 0;
  i32 tiles_z = 0;
  i32 tile_bits = 0;
  i32 poly_bits = 0;
};
// The grid for a level's bounds; false (with the reason) when the settings are refused or
// the grid needs more than Detour's 22 id bits.
bool tile_grid(const NavSettings& s, const glm::vec3& min, const glm::vec3& max, TileGrid& out, const char** why);

// Registers the hooks and defines the modifier's block type when no asset did (world start).
void init();
// World creation and teardown: teardown frees every record still held.
void init_world(WorldData& world);
void release_world(WorldData& world);

// Per-entity operations; an entity without a record gets neutral answers.
void create(Entity e);
void destroy(Entity e);
bool has(Entity e);
u32 get_mesh(Entity e);
// Null until a build made one.
const dtNavMesh* get_navmesh(Entity e);
// The settings of the record (null without one); edits take effect at the next build.
NavSettings* settings(Entity e);
// Rebuilds the entity's navigation mesh from level 0 of `mesh`.
void build_tiled_navigation(Entity e, u32 mesh);
// Tiles that received data in the last build.
i32 built_tiles(Entity e);

// Queries: false, writing nothing, without a record, a mesh, a query object, or for a point or
// extents that are not finite.
bool raycast(Entity e, const glm::vec3& start, const glm::vec3& end, const glm::vec3& extents, glm::vec3& hit);
bool nearest_point(Entity e, const glm::vec3& point, const glm::vec3& extents, glm::vec3& out);
bool get_path(Entity e, const glm::vec3& start, const glm::vec3& end, const glm::vec3& extents, vn::Array<glm::vec3>& out);

// Constants of the path query.
constexpr i32 kMaxCorridor = 1024;
constexpr i32 kMaxPathPoints = 8192;
constexpr f32 kPathStep = 2.0f;

}  // namespace vorn::world::nav
