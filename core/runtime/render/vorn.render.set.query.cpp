// Box queries of render sets: each gathers the queried set's tree of visible child sets, syncs
// their trees and walks each one with a fixed 64-entry stack, keeping visible members only.

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.set.internal.h"

namespace vorn::render {

using set_internal::record_of;

namespace {

// Inclusive overlap: boxes that touch overlap. One expression without early exits, so the
// walk inlines it and tests all six planes at once.
inline bool overlaps(const float* mn, const float* mx, const float3& qmin, const float3& qmax) {
  return !((mn[0] > qmax.x) | (mn[1] > qmax.y) | (mn[2] > qmax.z) | (mx[0] < qmin.x) | (mx[1] < qmin.y) |
           (mx[2] < qmin.z));
}

// Calls hit(slot) for every slot of the tree whose box overlaps the query box, in walk order;
// hit returns false to stop the walk (and the walk then returns false).
template <typename HitFn>
bool walk_overlaps(const SetBVHData& d, const float3& qmin, const float3& qmax, HitFn hit) {
  return set_internal::walk_tree(
      d, [&](const bvh_kit::Node& n) { return overlaps(n.min, n.max, qmin, qmax); },
      [&](u32 slot) {
        const bvh_kit::Box& b = d.aabbs.items[slot];
        return !overlaps(b.min, b.max, qmin, qmax) || hit(slot);
      });
}

// Walks every synced set of the visible tree; visit(set record, geometry) for each visible
// overlapping member, stopping when it returns false.
template <typename VisitFn>
void query_tree(RenderSet set, const float3& qmin, const float3& qmax, vn::Array<RenderSet>& tree, VisitFn visit) {
  Renderer* r = current();
  set_bvh_internal::gather_synced(set, true, tree);
  for (RenderSet s : tree) {
    const SetData& d = *r->_sets[s];
    if (!d.bvh_data) continue;
    // A tree holds members only, so with no hidden member every hit is visible.
    const bool some_hidden = vn::hash::size(d.not_visible) != 0;
    bool go = walk_overlaps(*d.bvh_data, qmin, qmax, [&](u32 slot) {
      Geometry g = d.bvh_data->geo_index.items[slot];
      return (some_hidden && vn::hash::has(d.not_visible, g)) || visit(*d.bvh_data, slot, g);
    });
    if (!go) return;
  }
}

}  // namespace

i32 set_bvh_query_aabb(RenderSet set, float3 min, float3 max, vn::Array<Geometry>& out) {
  if (!valid_set(set)) return 0;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  u64 before = out.count;
  query_tree(set, min, max, tree, [&](const SetBVHData&, u32, Geometry g) {
    vn::array::push(out, g);
    return true;
  });
  return (i32)(out.count - before);
}

bool set_bvh_any_aabb(RenderSet set, float3 min, float3 max) {
  if (!valid_set(set)) return false;
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  bool found = false;
  query_tree(set, min, max, tree, [&](const SetBVHData&, u32, Geometry) {
    found = true;
    return false;
  });
  return found;
}

i32 set_bvh_query_aabb_into(RenderSet set, float3 min, float3 max, const SetQueryFilter& filter, RenderSet target) {
  Renderer* r = current();
  SetData* root = record_of(r, set);
  SetData* into = record_of(r, target);
  if (!root || !into) return 0;
  set_internal::Zone zone("vorn::render::set_bvh_query_aabb_into");
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, true, tree);
  if (set_internal::listed(tree, target)) return 0;
  vn::array::clear(tree);
  i32 added = 0;
  const f32 ratio2 = filter.min_ratio * filter.min_ratio;
  query_tree(set, min, max, tree, [&](const SetBVHData& d, u32 slot, Geometry g) {
    if (filter.state && vn::hash::has(root->states_off, (u64)filter.state << 32 | g)) return true;
    if (filter.min_ratio > 0.0f) {
      const bvh_kit::Box& b = d.aabbs.items[slot];
      float3 c((b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f);
      float3 h((b.max[0] - b.min[0]) * 0.5f, (b.max[1] - b.min[1]) * 0.5f, (b.max[2] - b.min[2]) * 0.5f);
      float3 off = c - filter.point;
      if (ratio2 * (off.x * off.x + off.y * off.y + off.z * off.z) > h.x * h.x + h.y * h.y + h.z * h.z) return true;
    }
    if (set_internal::is_member(*into, g)) return true;
    set_add(target, g);
    added += 1;
    return true;
  });
  set_inherit_states(target, set);
  return added;
}

}  // namespace vorn::render
