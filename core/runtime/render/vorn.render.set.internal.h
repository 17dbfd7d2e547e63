#pragma once

// Shared by the render-set sources only: record lookup, the bounds rules of the trees and the
// profiler zone of their operations.

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/profiler/vorn.profiler.h"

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

// Owner lists: a tracked set joins `sets` with no slot in `set_slots`; the two lists always
// change together. note_slot records the geometry's slot in the tree `data` (-1: out of it)
// when its owner lists it (an untracked set is not listed and keeps nothing).
inline void own(GeometryData& g, RenderSet set) {
  vn::array::push(g.sets, set);
  vn::array::push(g.set_slots, SetSlot{});
}
inline void note_slot(GeometryData& g, SetBVHData& data, i32 slot) {
  for (u64 i = g.sets.count; i-- > 0;)
    if (g.sets.items[i] == data.owner) {
      g.set_slots.items[i] = slot >= 0 ? SetSlot{slot, &data} : SetSlot{};
      return;
    }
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

// Walks a set's tree with a fixed 64-entry stack: enter(node) decides whether a node is
// visited; entry(slot) runs for each slot of a visited leaf (slots past the slot count are
// stale and skipped) and returns false to stop the walk, which then returns false. A
// subtree that does not fit the stack is skipped; the second child is visited first.
template <typename EnterFn, typename EntryFn>
bool walk_tree(const SetBVHData& d, EnterFn enter, EntryFn entry) {
  const bvh_kit::Tree& t = d.bvh;
  const u64 slots = d.geo_index.count;
  if (!slots || !t.used_nodes || !t.nodes) return true;
  u32 stack[bvh_kit::kStackSize];
  u32 top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const u32 depth = top;
    const bvh_kit::Node& n = t.nodes[stack[--top]];
    if (!enter(n)) continue;
    if (n.leaf()) {
      for (u32 k = 0; k < n.count; ++k) {
        const u32 slot = t.indices[n.left_first + k];
        if (slot < slots && !entry(slot)) return false;
      }
    } else if (depth <= bvh_kit::kStackSize - 1) {
      stack[top++] = n.left_first;
      stack[top++] = n.left_first + 1;
    }
  }
  return true;
}

// A point through an instance's row-major transform, divided by w when w is not 1 (or 0).
inline float3 instance_point(const float* t, const glm::vec4& p) {
  float o[4];
  for (int row = 0; row < 4; ++row)
    o[row] = t[row * 4] * p.x + t[row * 4 + 1] * p.y + t[row * 4 + 2] * p.z + t[row * 4 + 3] * p.w;
  if (o[3] != 1.0f && o[3] != 0.0f) return float3(o[0] / o[3], o[1] / o[3], o[2] / o[3]);
  return float3(o[0], o[1], o[2]);
}

// A stored corner (w 0) as a point.
inline glm::vec4 corner_point(const glm::vec4& v) { return glm::vec4(v.x, v.y, v.z, 1.0f); }

// Whether `s` is in `list` (gathered lists are short; a linear search).
inline bool listed(const vn::Array<RenderSet>& list, RenderSet s) { return vn::array::index_of(list, s) >= 0; }

}  // namespace vorn::render::set_internal
