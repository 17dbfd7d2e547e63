// Box queries of render sets: each gathers the queried set's tree of visible child sets, syncs
// their trees and walks each one with a fixed 64-entry stack, keeping visible members only.

#include <xmmintrin.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.set.internal.h"

namespace vorn::render {

using set_internal::record_of;

namespace {

// The query box as two four-float vectors (lane 3 unused).
struct QueryBox {
  __m128 min, max;
  QueryBox(const float3& qmin, const float3& qmax)
      : min(_mm_set_ps(0.0f, qmin.z, qmin.y, qmin.x)), max(_mm_set_ps(0.0f, qmax.z, qmax.y, qmax.x)) {}
};

// Overlap of a node or slot box with the query box (min and max each followed by a fourth word,
// which is ignored): 0 apart, 1 overlapping (boxes that touch overlap), 2 inside it. All six
// planes in two vector comparisons; a NaN bound compares false, as the scalar form would.
inline u32 overlap_kind(const float* mn, const float* mx, const QueryBox& q) {
  const __m128 lo = _mm_loadu_ps(mn), hi = _mm_loadu_ps(mx);
  if (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(lo, q.max), _mm_cmplt_ps(hi, q.min))) & 7) return 0;
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(lo, q.min), _mm_cmple_ps(hi, q.max))) & 7) == 7 ? 2 : 1;
}
inline bool overlaps(const float* mn, const float* mx, const QueryBox& q) {
  const __m128 lo = _mm_loadu_ps(mn), hi = _mm_loadu_ps(mx);
  return (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(lo, q.max), _mm_cmplt_ps(hi, q.min))) & 7) == 0;
}

// Fills d.leaf_geos when the tree's leaves, read left to right, tile its index list in order:
// then the slots below any node are one run of the list, from its leftmost leaf's first to its
// rightmost leaf's end. Otherwise (or without memory) marks the tree as walked node by node.
void make_leaf_order(SetBVHData& d) {
  const bvh_kit::Tree& t = d.bvh;
  const u64 slots = d.geo_index.count;
  d.leaf_order = 2;
  u32 stack[bvh_kit::kStackSize];
  u32 top = 0, next = 0;
  stack[top++] = 0;
  while (top > 0) {
    const bvh_kit::Node& n = t.nodes[stack[--top]];
    if (n.leaf()) {
      if (n.left_first != next) return;
      next += n.count;
    } else {
      if (top + 2 > bvh_kit::kStackSize) return;
      stack[top++] = n.left_first + 1;
      stack[top++] = n.left_first;
    }
  }
  if (next != t.index_count) return;
  vn::array::resize(d.leaf_geos, next);
  vn::array::resize(d.leaf_boxes, next);
  if (d.leaf_geos.count != next || d.leaf_boxes.count != next) return;
  for (u32 k = 0; k < next; ++k) {
    const u32 slot = t.indices[k];
    if (slot >= slots) return;
    d.leaf_geos.items[k] = d.geo_index.items[slot];
    d.leaf_boxes.items[k] = d.aabbs.items[slot];
  }
  d.leaf_order = 1;
}

// Calls hit(slot, geometry) for every slot of the tree whose box overlaps the query box, in
// walk order; hit returns false to stop the walk (and the walk then returns false). The walk of
// walk_tree (the second child first; a subtree past the stack is skipped), made faster three
// ways. A node is tested before it is stacked, and its children's line is fetched as it is
// stacked, so the walk waits on memory less. In a box tree (whose nodes bound their slots'
// boxes, synced before any query) every slot below a node inside the query box overlaps:
// nothing there is tested, and with the leaf order made the subtree is not walked either, its
// run of slots is read in a row.
template <typename HitFn>
bool walk_overlaps(SetBVHData& d, const float3& qmin, const float3& qmax, HitFn hit) {
  const QueryBox q(qmin, qmax);
  const bvh_kit::Tree& t = d.bvh;
  const u64 slots = d.geo_index.count;
  if (!slots || !t.used_nodes || !t.nodes) return true;
  const u32 exact = d.type == RenderSetBVHType::aabb_only && t.layout == bvh_kit::Layout::boxes ? 1u : 0u;
  if (exact && d.leaf_order == 0) make_leaf_order(d);
  const bool runs = exact && d.leaf_order == 1;
  const bvh_kit::Node* nodes = t.nodes;
  // Overlapping nodes: index << 1, | 1 when the node is inside the query box.
  u32 stack[bvh_kit::kStackSize];
  u32 top = 0;
  auto push = [&](u32 index, u32 inside) {
    const bvh_kit::Node& n = nodes[index];
    __builtin_prefetch(!n.leaf() ? (const void*)&nodes[n.left_first]
                       : runs    ? (const void*)&d.leaf_boxes.items[n.left_first]
                                 : (const void*)&t.indices[n.left_first]);
    stack[top++] = index << 1 | inside;
  };
  auto test_push = [&](u32 index, u32 inside) {
    if (!inside) {
      const u32 kind = overlap_kind(nodes[index].min, nodes[index].max, q);
      if (!kind) return;
      inside = kind == 2 ? exact : 0;
    }
    push(index, inside);
  };
  test_push(0, 0);
  while (top > 0) {
    const u32 entry = stack[--top];
    const bvh_kit::Node& n = nodes[entry >> 1];
    const u32 inside = entry & 1;
    if (inside && runs) {
      const bvh_kit::Node* first = &n;
      while (!first->leaf()) first = &nodes[first->left_first];
      const bvh_kit::Node* last = &n;
      while (!last->leaf()) last = &nodes[last->left_first + 1];
      for (u32 k = first->left_first, end = last->left_first + last->count; k < end; ++k)
        if (!hit(t.indices[k], d.leaf_geos.items[k])) return false;
    } else if (n.leaf() && runs) {
      for (u32 k = n.left_first, end = n.left_first + n.count; k < end; ++k)
        if (overlaps(d.leaf_boxes.items[k].min, d.leaf_boxes.items[k].max, q) && !hit(t.indices[k], d.leaf_geos.items[k]))
          return false;
    } else if (n.leaf()) {
      for (u32 k = 0; k < n.count; ++k) {
        const u32 slot = t.indices[n.left_first + k];
        if (slot >= slots) continue;
        if (!inside && !overlaps(d.aabbs.items[slot].min, d.aabbs.items[slot].max, q)) continue;
        if (!hit(slot, d.geo_index.items[slot])) return false;
      }
    } else if (top + 2 <= bvh_kit::kStackSize) {
      test_push(n.left_first, inside);
      test_push(n.left_first + 1, inside);
    }
  }
  return true;
}

// Walks every synced set of the visible tree; visit(set record, slot, geometry) for each visible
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
    bool go = walk_overlaps(*d.bvh_data, qmin, qmax, [&](u32 slot, Geometry g) {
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
