#pragma once

// The least of render sets that geometries need, until the render-set issue replaces this
// file: a set lists its geometries and remembers which of them moved or changed bounds since
// it was last synced. No spatial index is kept. Main thread only.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

struct RenderSetData {
  u8 enabled = 1;
  vn::Array<Geometry> geometries;
  vn::Hash<u32> position;  // geometry -> its index in `geometries`
  vn::Hash<u32> changed;  // geometry -> kSetMoved | kSetBoundsChanged
  u16 reserved = 256;
  vn::Hash<u8> hidden;         // geometries on the hidden list
  vn::Hash<u8> geo_states;     // (state << 32 | geometry) -> value, for values set
  vn::Array<ID32> state_ids;   // every state a value was set for, once
  explicit RenderSetData(vn::Allocator* a)
      : geometries(a, 4), position(a), changed(a), hidden(a), geo_states(a), state_ids(a) {}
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
// The number of geometries the set lists as visible; 0 for a dead set.
i32 set_get_count(RenderSet set);

// Appends the set's visible geometries in set order; nothing for a dead set.
void set_get_geometry(RenderSet set, vn::Array<Geometry>& out);
// Removes every geometry of a live set.
void set_clear(RenderSet set);
// Moves a member between the visible and the hidden list.
void set_geo_visible(RenderSet set, Geometry geometry, bool visible);
bool set_get_geo_visible(RenderSet set, Geometry geometry);
// A per-member state value; a member reads true for a state never set, a non-member false.
void set_geo_state(RenderSet set, ID32 state, Geometry geometry, bool value);
bool set_get_geo_state(RenderSet set, ID32 state, Geometry geometry);

}  // namespace vorn::render
