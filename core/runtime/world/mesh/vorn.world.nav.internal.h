#pragma once

// The nav modifier's records as its sources share them: the per-entity record with its
// Recast intermediates and Detour objects, the silent build context, the debug drawer and the
// per-world storage.

#include <DebugDraw.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <RecastAlloc.h>

#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"

namespace vorn::render {
struct MeshLevel;
}

namespace vorn::world::nav {

// Recast's build context with its log and timers dropped: the engine logs its own lines.
class NavBuildContext : public rcContext {
 public:
  NavBuildContext() : rcContext(true) {}

 protected:
  void doLog(const rcLogCategory, const char*, const int) override {}
  void doResetTimers() override {}
  void doStartTimer(const rcTimerLabel) override {}
  void doStopTimer(const rcTimerLabel) override {}
  int doGetAccumulatedTime(const rcTimerLabel) const override { return -1; }
};

// The debug-draw sink: two geometries in the world's render set (filled triangles and lines),
// each with a position and a colour stream rebuilt at every flush.
struct NavDebugDraw : duDebugDraw {
  u32 world = 0;
  render::Geometry tri_geometry = 0;
  render::Material tri_material = 0;
  render::VertexBuffer tri_positions_vb = 0;
  render::VertexBuffer tri_colors_vb = 0;
  vn::Array<glm::vec4> tri_positions;
  vn::Array<glm::vec4> tri_colors;
  render::Geometry line_geometry = 0;
  render::Material line_material = 0;
  render::VertexBuffer line_positions_vb = 0;
  render::VertexBuffer line_colors_vb = 0;
  vn::Array<glm::vec4> line_positions;
  vn::Array<glm::vec4> line_colors;
  i32 primitive = DU_DRAW_TRIS;

  explicit NavDebugDraw(u32 world);
  ~NavDebugDraw() override;
  NavDebugDraw(const NavDebugDraw&) = delete;
  NavDebugDraw& operator=(const NavDebugDraw&) = delete;

  void depthMask(bool) override {}
  void texture(bool) override {}
  void begin(duDebugDrawPrimitives prim, float) override { primitive = (i32)prim; }
  void vertex(const float* pos, unsigned int color) override { push(pos[0], pos[1], pos[2], color); }
  void vertex(const float x, const float y, const float z, unsigned int color) override { push(x, y, z, color); }
  void vertex(const float* pos, unsigned int color, const float*) override { push(pos[0], pos[1], pos[2], color); }
  void vertex(const float x, const float y, const float z, unsigned int color, const float, const float) override {
    push(x, y, z, color);
  }
  void end() override {}

  void push(f32 x, f32 y, f32 z, u32 color);
  // Outlines the collected triangles, uploads the four streams, places both geometries and
  // empties the arrays.
  void flush(const glm::mat4& world_matrix);
  // Both geometries draw nothing until the next flush.
  void clear();
};

struct EntityNav {
  u32 handle = 0;
  u32 entity = 0;
  u32 mesh = 0;
  dtNavMesh* navmesh = nullptr;
  dtNavMeshQuery* query = nullptr;
  NavSettings settings;
  i32 tiles_built = 0;
  u8* triangle_areas = nullptr;
  rcHeightfield* solid = nullptr;
  rcCompactHeightfield* chf = nullptr;
  rcContourSet* cset = nullptr;
  rcPolyMesh* pmesh = nullptr;
  rcPolyMeshDetail* dmesh = nullptr;
  NavBuildContext* context = nullptr;
  NavDebugDraw* debug = nullptr;

  // Frees the Recast intermediates.
  void free_intermediates();
  // Frees the Detour mesh and query.
  void free_detour();
  // Runs Recast over every usable element of the level clipped to one tile; the Detour tile
  // data (the caller's) or null.
  u8* build_navigation(const render::MeshLevel& level, i32 tx, i32 ty, const glm::vec3& bmin, const glm::vec3& bmax,
                       i32& out_size);
};

struct WorldNav {
  parray<EntityNav*> records;
  vn::Hash<u32> map;  // entity -> record handle
  explicit WorldNav(vn::Allocator* a) : records(a), map(a) {}
};

// The entity's record, null without one.
EntityNav* record(Entity e);
// Rebuilds the record's navigation mesh from one mesh level (build_tiled_navigation's work
// after it found the level).
void build_level(EntityNav& record, const render::MeshLevel& level);

}  // namespace vorn::world::nav
