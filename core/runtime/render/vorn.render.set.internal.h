#pragma once

// Shared by the render-set sources only: record lookup, the bounds rules of the trees and the
// profiler zone of their operations.

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/vorn.profiler.h"

namespace vorn::render::set_internal {

// Kinds of change records.
inline constexpr ID32 kAdded = core::id32("added");
inline constexpr ID32 kMoved = core::id32("moved");
inline constexpr ID32 kRemoved = core::id32("removed");

struct Zone {
  explicit Zone(const char* name) { profiler::push(name); }
  ~Zone() { profiler::pop(); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

inline SetData* record_of(Renderer* r, RenderSet s) {
  return r && s && parray<SetData*>::valid(r->_sets, s) ? r->_sets[s] : nullptr;
}
inline GeometryData* geo_of(Renderer* r, Geometry g) {
  return r && g && parray<GeometryData*>::valid(r->_geo, g) ? r->_geo[g] : nullptr;
}
inline bool is_member(const SetData& s, Geometry g) {
  return vn::hash::has(s.visible, g) || vn::hash::has(s.not_visible, g);
}

// The twelve floats of the world and local centres and radii are finite.
bool bounds_finite(const GeometryData& g);
// Finite, and the world radius is not zero in every component.
bool bounds_usable(const GeometryData& g);
// Warns once per geometry when its bounds are not finite.
void warn_bounds(GeometryData& g);
// The world box in the tree's layout: centre minus and plus radius, pads 0.
bvh_kit::Box box_of(const GeometryData& g);
// Tree step of a member joining a set whose tree is not pending: the tree when its bounds are
// usable and the insertion takes it, `outside` otherwise.
void place_member(RenderSet set, SetData& record, GeometryData& g);
// Frees a set's tree data with its change block.
void bvh_free(SetBVHData* data);

// Whether `s` is in `list` (gathered lists are short; a linear search).
inline bool listed(const vn::Array<RenderSet>& list, RenderSet s) { return vn::array::index_of(list, s) >= 0; }

}  // namespace vorn::render::set_internal
