#pragma once

// The "Mesh" debug panel: the mesh statistics of the universe's default world (mesh counts, LOD
// thresholds, forced levels and fades, the last deciding LOD call's work, the LOD tuning) and the
// drawn meshes per level as bars. It only reads; the statistics are taken again every draw.
// Main thread only. See docs/debugvis.md.

#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"

namespace vorn::world::mesh {

// Registers the panel with the panel host once (not when the host already lists a "Mesh"
// panel); after debugvis_reset a later init registers it again (the host's stop empties its list).
void debugvis_init();
void debugvis_reset();
bool debugvis_registered();
// The panel's draw callback.
void debugvis_draw();

// One row of the level distribution: the level, its drawn count and the bar's fraction.
struct LevelRow {
  i32 level = 0;
  i32 count = 0;
  f32 fraction = 0.0f;
};
// Level 0 always; another level when its count is not 0 or the largest count is at least 2.
// Bars are fractions of the largest count (of 1 while that is below 2).
void debugvis_level_rows(const MeshStats& stats, std::vector<LevelRow>& out);
// The rows the last draw showed.
const std::vector<LevelRow>& debugvis_last_rows();

}  // namespace vorn::world::mesh
