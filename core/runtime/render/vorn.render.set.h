#pragma once

// The least of render sets that geometries need, until the render-set issue replaces this
// file: a set lists its geometries and remembers which of them moved or changed bounds since
// it was last synced. No spatial index is kept. Main thread only.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

struct RenderSetData {
  u8 enabled = 1;
  vn::Array<Geometry> geometries;
  vn::Hash<u32> changed;  // geometry -> kSetMoved | kSetBoundsChanged
  u16 reserved = 256;
  explicit RenderSetData(vn::Allocator* a) : geometries(a, 4), changed(a) {}
};
constexpr u32 kSetMoved = 1;
constexpr u32 kSetBoundsChanged = 2;

// A new, enabled, empty set; 0 without a renderer.
void create_set(RenderSet& out);
// Removes the set from its geometries and frees it.
void destroy_set(RenderSet set);
bool set_valid(RenderSet set);
const RenderSetData* set_data(RenderSet set);
// Adds a live geometry (once) / removes it.
void set_add(RenderSet set, Geometry geometry);
void set_remove(RenderSet set, Geometry geometry);
void set_remove_geometry_everywhere(Geometry geometry);
// Marks the geometry's entry in every set that holds it.
void set_geometry_moved(Geometry geometry);
void set_geometry_bounds_changed(Geometry geometry);
// The marks of a geometry in a set (0 when unmarked), and forgetting them.
u32 set_changes(RenderSet set, Geometry geometry);
void set_clear_changes(RenderSet set);
// The geometries the set lists as visible (every one it holds: no culling yet), and appending
// them to a list; 0 and nothing for a dead set.
i32 set_get_count(RenderSet set);
void set_get_geometry(RenderSet set, vn::Array<Geometry>& out);

}  // namespace vorn::render
