// Render-set trees: the tree data of a set, insertion and removal of slots, the pending build
// of sets made from a list, the per-frame sync queue with its rebuild-or-refit choice, and the
// change records of watched trees with the change blocks that carry them over the wire.

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.set.internal.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::render {

using set_internal::geo_of;
using set_internal::listed;
using set_internal::record_of;
using set_internal::Zone;
using set_internal::kAdded;
using set_internal::kRemoved;
using set_internal::kMoved;

namespace {


bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
bool zero3(const float* v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// std::fmin and std::fmax, inline (the library calls cost a refit more than its loads): the
// smaller or larger, the second of two equal values, the other of a NaN and a number. The NaN
// test comes last, a branch never taken for numbers.
inline f32 min_of(f32 a, f32 b) {
  const f32 m = a < b ? a : b;
  return b != b ? a : m;
}
inline f32 max_of(f32 a, f32 b) {
  const f32 m = a > b ? a : b;
  return b != b ? a : m;
}

bvh_kit::Box box_from(const Bounds& b) {
  bvh_kit::Box box{};
  for (int i = 0; i < 3; ++i) {
    box.min[i] = b.center[i] - b.radius[i];
    box.max[i] = b.center[i] + b.radius[i];
  }
  return box;
}

// A stored box differs from a fresh one in a coordinate, or holds a value that is not a number.
bool box_differs(const bvh_kit::Box& a, const bvh_kit::Box& b) {
  for (int i = 0; i < 3; ++i)
    if (!(a.min[i] == b.min[i]) || !(a.max[i] == b.max[i])) return true;
  return false;
}

void push_change(vn::Array<SetChange>& to, Geometry g, ID32 kind, const bvh_kit::Box& box, const bvh_kit::Box& prev) {
  SetChange c;
  c.geo = g;
  c.kind = kind;
  c.box = box;
  c.box_prev = prev;
  vn::array::push(to, c);
}

// Box trees build over the slot boxes; triangle sets over their instances (never empty to the
// kit: a full set without instances keeps no tree).
void rebuild(SetBVHData& d) {
  d.leaf_order = 0;
  if (d.type == RenderSetBVHType::aabb_only) {
    d.bvh.build_boxes(d.aabbs.items, (u32)d.aabbs.count);
    d.built_area = tree_area(d.bvh);
  } else if (d.instance_count > 0) {
    d.bvh.build_instances(d.instances, (u32)d.instance_count, d.blas_bases.items, (u32)d.blas_bases.count);
  } else {
    d.bvh.used_nodes = 0;
    d.bvh.index_count = 0;
    d.bvh.drop_wide();
  }
}

// The instance's transform: the geometry's world x local matrix, row-major, with its inverse
// and world box from the triangle tree.
void place_instance(SetBVHData& d, bvh_kit::Instance& inst, const GeometryData& g) {
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      float v = 0.0f;
      for (int k = 0; k < 4; ++k) v += g.world.m[k][row] * g.local.m[col][k];
      inst.transform[row * 4 + col] = v;
    }
  if (inst.blas < d.blas_list.count) bvh_kit::Tree::update_instance(inst, d.blas_list.items[inst.blas]->bvh);
}

// Refreshes a slot's box from its geometry, recording a move for a watched tree.
void refresh_slot(Renderer* r, SetBVHData& d, u32 slot, bool watched) {
  const GeometryData* g = geo_of(r, d.geo_index.items[slot]);
  if (!g) return;
  bvh_kit::Box fresh = set_internal::box_of(*g);
  bvh_kit::Box& stored = d.aabbs.items[slot];
  if (watched && box_differs(fresh, stored)) push_change(d.changes, d.geo_index.items[slot], kMoved, fresh, stored);
  stored = fresh;
}

// `reads_nodes`: the caller walks the nodes next (a query or a forced sync); the frame's sync
// does not, so it leaves a built box tree's refit for that caller.
void sync_one(Renderer* r, SetBVHData& d, bool reads_nodes) {
  const u64 n = d.geo_index.count;
  if (n == 0) {
    d.structure_dirty = 0;
    d.refit_due = 0;
    vn::array::clear(d.dirty);
    return;
  }
  const bool watched = set_bvh_internal::is_watched(d.owner);
  if (d.structure_dirty) {
    for (u32 i = 0; i < n; ++i) refresh_slot(r, d, i, watched);
    rebuild(d);
    d.structure_dirty = 0;
    d.refit_due = 0;
  } else if (d.dirty.count || d.refit_due) {
    // No slot changed since the last sync (an insertion or removal asks for a rebuild), so a
    // move's slot and box stand; a later move of the same member comes later in the list. A
    // watched tree reads the record, to report one move from the synced box.
    for (const SetMove& m : d.dirty) {
      i32 slot = m.slot;
      if ((u64)slot >= n || d.geo_index.items[slot] != m.geo) slot = vn::hash::get(d.geo_slot, m.geo, -1);
      if (slot < 0) continue;
      if (watched)
        refresh_slot(r, d, (u32)slot, watched);
      else
        d.aabbs.items[slot] = m.box;
    }
    // A box tree is refitted however many boxes moved, and rebuilt once the refit has
    // stretched its nodes past the limit; a triangle tree of instances rebuilds.
    const bool boxes = d.type == RenderSetBVHType::aabb_only;
    const bool built = d.bvh.used_nodes != 0 && d.bvh.index_count != 0 && d.bvh.prim_count == n;
    if (boxes && built && !reads_nodes) {
      d.refit_due = 1;
    } else {
      d.refit_due = 0;
      if (boxes && !built) {
        rebuild(d);
      } else if (boxes) {
        if (set_bvh_refit(d) > kRefitAreaLimit * d.built_area) rebuild(d);
      } else if (n / 2 < d.dirty.count || d.instance_count > 0) {
        rebuild(d);
      } else {
        set_bvh_refit(d);
      }
    }
  }
  vn::array::clear(d.dirty);
}

void gather_up(Renderer* r, RenderSet s, vn::Array<RenderSet>& out) {
  SetData* d = record_of(r, s);
  if (!d || listed(out, s)) return;
  vn::array::push(out, s);
  for (u64 i = 0; i < d->_parents.count; ++i) gather_up(r, d->_parents.items[i], out);
}

void add_outside_to_tree(RenderSet set, SetData& d, GeometryData& g) {
  SetBVHData* data = bvh_ensure(set, d);
  Zone zone("render.spatial_add");
  if (set_bvh_insert(*data, g.self, g.world_bounds)) vn::hash::remove(d.outside, g.self);
}

// Change-block columns and the value type each is written with.
enum class Column : u8 { number, id, vector };
struct ColumnSpec {
  ID32 name;
  Column kind;
  const char* text;
};
constexpr ColumnSpec kColumns[6] = {
    {core::id32("geometry"), Column::number, "geometry"},
    {core::id32("kind"), Column::id, "kind"},
    {core::id32("bounds_min"), Column::vector, "bounds_min"},
    {core::id32("bounds_max"), Column::vector, "bounds_max"},
    {core::id32("bounds_prev_min"), Column::vector, "bounds_prev_min"},
    {core::id32("bounds_prev_max"), Column::vector, "bounds_prev_max"},
};

bool column_fits(blocks::BlockFieldType t, Column kind) {
  using blocks::BlockFieldType;
  switch (kind) {
    case Column::number: return t == BlockFieldType::number || t == BlockFieldType::float64;
    case Column::id: return t == BlockFieldType::id32;
    case Column::vector: return t == BlockFieldType::float3 || t == BlockFieldType::f32vec3;
  }
  return false;
}

// Definitions (by layout stamp) already warned about a column of the wrong type.
u64 g_warned_stamps[16];
u32 g_warned_count = 0;

bool warn_once(u64 stamp) {
  for (u32 i = 0; i < g_warned_count && i < 16; ++i)
    if (g_warned_stamps[i] == stamp) return false;
  g_warned_stamps[g_warned_count++ % 16] = stamp;
  return true;
}

}  // namespace

SetBVHData::SetBVHData(vn::Allocator* a)
    : dirty(a, 4),
      aabbs(a, 32),
      geo_index(a, 4),
      geo_slot(a),
      leaf_geos(a, 4),
      leaf_boxes(a, 4),
      blas_list(a, 8),
      blas_bases(a, 8),
      blas_cache(a),
      changes(a, 16),
      changes_own(a, 16),
      allocator(a) {}

SetBVHData::~SetBVHData() {
  if (instances) allocator->deallocate(instances);
  for (SetBLAS* b : blas_list) VN_DELETE(allocator, b);
}

namespace set_internal {

bool bounds_finite(const GeometryData& g) {
  return finite3(g.world_bounds.center) && finite3(g.world_bounds.radius) && finite3(g.bounds.center) &&
         finite3(g.bounds.radius);
}

bool bounds_usable(const GeometryData& g) { return bounds_finite(g) && !zero3(g.world_bounds.radius); }

void warn_bounds(GeometryData& g) {
  if (g.bounds_warned || bounds_finite(g)) return;
  g.bounds_warned = 1;
  const f32* c = g.bounds.center;
  const f32* rad = g.bounds.radius;
  spdlog::warn(
      "vorn / render / set / geometry {} `{}` material `{}` has bounds that are not finite, center ({} {} {}) radius "
      "({} {} {}), it is never culled\n",
      g.self, internal::text_of(g.debug_names[0]), internal::text_of(g.debug_names[1]), c[0], c[1], c[2], rad[0],
      rad[1], rad[2]);
}

bvh_kit::Box box_of(const GeometryData& g) { return box_from(g.world_bounds); }

void place_member(RenderSet set, SetData& record, GeometryData& g) {
  warn_bounds(g);
  if (bounds_usable(g) && set_bvh_insert(*bvh_ensure(set, record), g.self, g.world_bounds)) return;
  vn::hash::set(record.outside, g.self, g.self);
}

void bvh_free(SetBVHData* data) {
  if (!data) return;
  if (data->change_block && blocks::initialized() && blocks::valid_block(data->change_block))
    blocks::destroy(data->change_block);
  VN_DELETE(data->allocator, data);
}

}  // namespace set_internal

// --- tree data, insertion, pending builds, refit ---------------------------------------------

SetBVHData* bvh_ensure(RenderSet set, SetData& record) {
  if (!record.bvh_data) {
    Renderer* r = current();
    record.bvh_data = VN_NEW_TAG(r->_allocator, "bvh_ensure", SetBVHData, r->_allocator);
    record.bvh_data->bvh.workers = bvh::task_workers();
  }
  record.bvh_data->owner = set;
  return record.bvh_data;
}

bool set_bvh_insert(SetBVHData& data, Geometry geometry, const Bounds& world) {
  Renderer* r = current();
  GeometryData* g = geo_of(r, geometry);
  i32 blas = -1;
  if (data.type == RenderSetBVHType::full) {
    if (g) blas = set_bvh_internal::bvh_get_or_build_blas(data, geometry);
    if (blas < 0) {
      spdlog::warn("vorn / render / set / geometry {} has no triangle data for a full bvh, leaving it out of the set\n",
                   geometry);
      return false;
    }
  } else if (!g) {
    return false;
  }
  bvh_kit::Box box = box_from(world);
  data.leaf_order = 0;
  vn::hash::set(data.geo_slot, geometry, (i32)data.geo_index.count);
  set_internal::note_slot(*g, data, (i32)data.geo_index.count);
  vn::array::push(data.aabbs, box);
  vn::array::push(data.geo_index, geometry);
  if (set_bvh_internal::is_watched(data.owner)) push_change(data.changes, geometry, kAdded, box, box);
  if (blas >= 0) {
    set_bvh_reserve_instances(data, data.instance_count + 1);
    bvh_kit::Instance& inst = data.instances[data.instance_count];
    memset(&inst, 0, sizeof inst);
    for (int i = 0; i < 4; ++i) inst.transform[i * 5] = inst.inverse[i * 5] = 1.0f;
    for (int a = 0; a < 3; ++a) {
      inst.world_min[a] = 1e30f;
      inst.world_max[a] = -1e30f;
    }
    inst.blas = (u32)blas;
    place_instance(data, inst, *g);
    const SetData* owner = record_of(r, data.owner);
    inst.mask = owner && vn::hash::has(owner->visible, geometry) ? 0xffffu : 1u;
    data.instance_count += 1;
  }
  data.structure_dirty = 1;
  set_bvh_internal::mark_queued(data);
  return true;
}

void set_bvh_build_pending(RenderSet set, SetData& record) {
  Zone zone("render.set_bvh_build_pending");
  record.bvh_pending = 0;
  const u64 n = vn::hash::size(record.visible) + vn::hash::size(record.not_visible);
  if (n == 0) return;
  SetBVHData* d = bvh_ensure(set, record);
  vn::hash::reserve(d->geo_slot, n);
  vn::array::set_capacity(d->aabbs, d->aabbs.count + n);
  vn::array::set_capacity(d->geo_index, d->geo_index.count + n);
  if (d->type == RenderSetBVHType::full) set_bvh_reserve_instances(*d, (i32)n + d->instance_count);
  Renderer* r = current();
  for (const vn::Hash<Geometry>* members : {&record.visible, &record.not_visible})
    for (const auto& e : *members)
      if (GeometryData* g = geo_of(r, e.value)) set_internal::place_member(set, record, *g);
}

f32 tree_area(const bvh_kit::Tree& t) {
  if (t.used_nodes == 0 || t.index_count == 0) return 0.0f;
  const f32 root = bvh_kit::box_area(t.nodes[0].min, t.nodes[0].max);
  if (!(root > 0.0f)) return 1.0f;
  f32 sum = 0.0f;
  for (u32 i = 0; i < t.used_nodes; ++i)
    if (i != 1) sum += bvh_kit::box_area(t.nodes[i].min, t.nodes[i].max);
  return sum / root;
}

f32 set_bvh_refit(SetBVHData& data) {
  bvh_kit::Tree& t = data.bvh;
  if (t.used_nodes == 0 || t.index_count == 0) return 0.0f;
  const u64 slots = data.geo_index.count;
  for (u32 i = t.used_nodes; i-- > 0;) {
    if (i == 1) continue;
    bvh_kit::Node& node = t.nodes[i];
    float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
    if (node.leaf()) {
      for (u32 k = 0; k < node.count; ++k) {
        u32 p = t.indices[node.left_first + k];
        if (p >= slots) continue;
        const bvh_kit::Box& b = data.aabbs.items[p];
        if (data.leaf_order == 1) data.leaf_boxes.items[node.left_first + k] = b;
        for (int a = 0; a < 3; ++a) {
          mn[a] = min_of(mn[a], b.min[a]);
          mx[a] = max_of(mx[a], b.max[a]);
        }
      }
    } else {
      const bvh_kit::Node& l = t.nodes[node.left_first];
      const bvh_kit::Node& r = t.nodes[node.left_first + 1];
      for (int a = 0; a < 3; ++a) {
        mn[a] = min_of(l.min[a], r.min[a]);
        mx[a] = max_of(l.max[a], r.max[a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      node.min[a] = mn[a];
      node.max[a] = mx[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    t.bmin[a] = t.nodes[0].min[a];
    t.bmax[a] = t.nodes[0].max[a];
  }
  t.drop_wide();
  return tree_area(t);
}

void set_bvh_reserve_instances(SetBVHData& data, i32 capacity) {
  if (capacity <= data.instance_capacity) return;
  i32 grown = data.instance_capacity > 0 ? data.instance_capacity : 8;
  while (grown < capacity) grown *= 2;
  auto* fresh = (bvh_kit::Instance*)VN_ALLOC_TAG(data.allocator, (u64)grown * sizeof(bvh_kit::Instance), 64,
                                                  "set_bvh_reserve_instances");
  if (data.instance_count > 0) memcpy(fresh, data.instances, (u64)data.instance_count * sizeof(bvh_kit::Instance));
  if (data.instances) data.allocator->deallocate(data.instances);
  data.instances = fresh;
  data.instance_capacity = grown;
}

void set_bvh_set_type(RenderSet set, RenderSetBVHType type) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d) return;
  SetBVHData* data = bvh_ensure(set, *d);
  if (data->type == type) return;
  vn::Array<Geometry> members(vn::scratch_allocator(), 4);
  vn::array::append(members, data->geo_index);
  for (Geometry g : members) set_bvh_internal::remove_geo(*data, g);
  data->type = type;
  for (Geometry g : members) {
    GeometryData* geo = geo_of(r, g);
    if (!geo) continue;
    if (!set_bvh_insert(*data, g, geo->world_bounds)) vn::hash::set(d->outside, g, g);
  }
}

void set_bvh_force_sync(RenderSet set) {
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, false, tree);
}

void set_watch_changes(RenderSet set, bool watch) {
  SetData* d = record_of(current(), set);
  if (!d) return;
  SetBVHData* data = bvh_ensure(set, *d);
  data->watching = watch ? 1 : 0;
  if (watch) return;
  vn::array::clear(data->changes_own);
  if (!set_bvh_internal::is_watched(set)) vn::array::clear(data->changes);
}

bool set_is_watched(RenderSet set) {
  SetData* d = record_of(current(), set);
  return d && d->bvh_data && d->bvh_data->watching;
}

namespace set_bvh_internal {

// --- sync --------------------------------------------------------------------------------------

SetBVHData* sync_if_needed(RenderSet set, SetData& record) {
  if (record.bvh_pending) set_bvh_build_pending(set, record);
  SetBVHData* d = record.bvh_data;
  if (d && (d->structure_dirty || d->dirty.count || d->refit_due)) sync_one(current(), *d, true);
  return d;
}

void gather_synced(RenderSet set, bool visible_only, vn::Array<RenderSet>& out) {
  Renderer* r = current();
  u64 first = out.count;
  set_get_tree(set, visible_only, out);
  for (u64 i = first; i < out.count; ++i) sync_if_needed(out.items[i], *r->_sets[out.items[i]]);
}

void sync_all() {
  Renderer* r = current();
  if (!r) return;
  Zone zone("vorn::render::set_bvh_internal::sync_all");
  vn::Array<RenderSet> queue(vn::scratch_allocator(), 4);
  vn::array::append(queue, r->_sets_queued);
  vn::array::clear(r->_sets_queued);
  for (RenderSet s : queue) {
    SetData* d = record_of(r, s);
    if (!d || !d->bvh_data) continue;
    SetBVHData& data = *d->bvh_data;
    data.queued = 0;
    sync_one(r, data, false);
    if (data.changes.count || data.changes_own.count) emit_changes(s, data);
  }
}

void mark_queued(SetBVHData& data) {
  if (data.queued) return;
  data.queued = 1;
  if (Renderer* r = current()) vn::array::push(r->_sets_queued, data.owner);
}

// --- geometry hooks ----------------------------------------------------------------------------

// A member in a tree reaches its tree data through its owner list; only the rest look up the
// set's record.
void geo_world_changed(Geometry geometry) {
  if (GeometryData* g = geo_of(current(), geometry)) geo_world_changed(geometry, *g);
}

void geo_world_changed(Geometry geometry, GeometryData& record) {
  if (!record.sets.count) return;
  Renderer* r = current();
  GeometryData* g = &record;
  set_internal::warn_bounds(*g);
  const bool finite = set_internal::bounds_finite(*g);
  for (u64 i = 0; i < g->sets.count; ++i) {
    const SetSlot at = g->set_slots.items[i];
    if (at.slot >= 0 && finite) {
      SetBVHData& data = *at.tree;
      vn::array::push(data.dirty, SetMove{set_internal::box_of(*g), geometry, at.slot});
      mark_queued(data);
      if (at.slot < data.instance_count && data.instances[at.slot].blas < data.blas_list.count)
        place_instance(data, data.instances[at.slot], *g);
      continue;
    }
    RenderSet s = g->sets.items[i];
    SetData* d = record_of(r, s);
    if (!d || d->bvh_pending || !d->bvh_data) continue;
    if (at.slot >= 0) {
      remove_geo(*at.tree, geometry);
      vn::hash::set(d->outside, geometry, geometry);
    } else if (finite && d->bvh_data->type == RenderSetBVHType::aabb_only && !zero3(g->world_bounds.radius) &&
               vn::hash::has(d->outside, geometry)) {
      add_outside_to_tree(s, *d, *g);
    }
  }
}

void geo_bounds_changed(Geometry geometry) {
  Renderer* r = current();
  GeometryData* g = geo_of(r, geometry);
  if (!g || !g->sets.count) return;
  set_internal::warn_bounds(*g);
  const bool usable = set_internal::bounds_usable(*g);
  for (u64 i = 0; i < g->sets.count; ++i) {
    RenderSet s = g->sets.items[i];
    SetData* d = record_of(r, s);
    if (!d || d->bvh_pending) continue;
    const i32 slot = d->bvh_data ? g->set_slots.items[i].slot : -1;
    if (slot >= 0 && !usable) {
      remove_geo(*d->bvh_data, geometry);
      vn::hash::set(d->outside, geometry, geometry);
    } else if (slot >= 0) {
      vn::array::push(d->bvh_data->dirty, SetMove{set_internal::box_of(*g), geometry, slot});
      mark_queued(*d->bvh_data);
    } else if (usable) {
      add_outside_to_tree(s, *d, *g);
    }
  }
}

void geo_destroyed(Geometry geometry) {
  Renderer* r = current();
  GeometryData* g = geo_of(r, geometry);
  if (!g || !g->sets.count) return;
  vn::Array<RenderSet> owners(vn::scratch_allocator(), 4);
  vn::array::append(owners, g->sets);
  for (RenderSet s : owners) set_remove(s, geometry);
}

void remove_geo(SetBVHData& data, Geometry geometry) {
  i32 slot = vn::hash::get(data.geo_slot, geometry, -1);
  if (slot < 0) return;
  if (is_watched(data.owner)) push_change(data.changes, geometry, kRemoved, data.aabbs.items[slot], data.aabbs.items[slot]);
  data.leaf_order = 0;
  Renderer* r = current();
  if (GeometryData* g = geo_of(r, geometry)) set_internal::note_slot(*g, data, -1);
  const u64 last = data.geo_index.count - 1;
  if ((u64)slot != last) {
    data.aabbs.items[slot] = data.aabbs.items[last];
    data.geo_index.items[slot] = data.geo_index.items[last];
    vn::hash::set(data.geo_slot, data.geo_index.items[slot], slot);
    if (GeometryData* moved = geo_of(r, data.geo_index.items[slot])) set_internal::note_slot(*moved, data, slot);
  }
  data.aabbs.count -= 1;
  data.geo_index.count -= 1;
  vn::hash::remove(data.geo_slot, geometry);
  data.structure_dirty = 1;
  mark_queued(data);
  if (data.type != RenderSetBVHType::full || slot >= data.instance_count) return;
  const u32 blas = data.instances[slot].blas;
  const i32 last_instance = data.instance_count - 1;
  if (slot != last_instance) data.instances[slot] = data.instances[last_instance];
  data.instance_count -= 1;
  release_blas(data, blas);
}

// --- watching and change records ---------------------------------------------------------------

void watch_targets(RenderSet set, vn::Array<RenderSet>& out) {
  Renderer* r = current();
  vn::Array<RenderSet> up(vn::scratch_allocator(), 4);
  gather_up(r, set, up);
  for (RenderSet s : up) {
    const SetData* d = r->_sets[s];
    if (d->bvh_data && d->bvh_data->watching) vn::array::push(out, s);
  }
}

bool is_watched(RenderSet set) {
  SetData* d = record_of(current(), set);
  if (!d) return false;
  if (d->bvh_data && d->bvh_data->watching) return true;
  if (!d->_parents.count) return false;
  vn::Array<RenderSet> targets(vn::scratch_allocator(), 4);
  watch_targets(set, targets);
  return targets.count > 0;
}

void record_tree_changes(RenderSet target, const vn::Array<RenderSet>& reached, const vn::Array<RenderSet>& excluded,
                         ID32 kind) {
  Renderer* r = current();
  SetData* t = record_of(r, target);
  if (!t || !t->bvh_data) return;
  u64 before = t->bvh_data->changes_own.count;
  for (RenderSet s : reached) {
    if (listed(excluded, s)) continue;
    SetData* d = record_of(r, s);
    if (!d || !d->bvh_data) continue;
    const SetBVHData& src = *d->bvh_data;
    for (u64 i = 0; i < src.geo_index.count; ++i)
      push_change(t->bvh_data->changes_own, src.geo_index.items[i], kind, src.aabbs.items[i], src.aabbs.items[i]);
  }
  if (t->bvh_data->changes_own.count > before) mark_queued(*t->bvh_data);
}

void emit_changes(RenderSet set, SetBVHData& data) {
  Zone zone("vorn::render::set_bvh_internal::emit_changes");
  vn::Array<RenderSet> targets(vn::scratch_allocator(), 4);
  watch_targets(set, targets);
  for (RenderSet t : targets) {
    const bool own = t == set;
    if (!data.changes.count && (!own || !data.changes_own.count)) continue;
    u32 block = change_block_of(t);
    if (!block) continue;
    write_change_rows(block, data.changes);
    if (own) write_change_rows(block, data.changes_own);
  }
  vn::array::clear(data.changes);
  vn::array::clear(data.changes_own);
}

u32 change_block_of(RenderSet set) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d || !d->bvh_data || !blocks::initialized()) return 0;
  SetBVHData& data = *d->bvh_data;
  if (!blocks::valid_block(data.change_block)) {
    data.change_block = blocks::create(kChangeBlockType);
    if (!blocks::valid_block(data.change_block)) {
      data.change_block = 0;
      static bool warned = false;
      if (!warned)
        spdlog::warn("vorn / render / set / the set change block `vorn: render/set_change.block` cannot be made, "
                     "change records are dropped\n");
      warned = true;
      return 0;
    }
    blocks::set_record_history(data.change_block, false);
  }
  vn::array::push_unique(r->_sets_changed, set);
  return data.change_block;
}

void write_change_rows(u32 block, const vn::Array<SetChange>& records) {
  if (!records.count || !blocks::initialized() || !blocks::valid_block(block)) return;
  i32 field[6];
  for (int c = 0; c < 6; ++c) {
    field[c] = blocks::get_field_index(block, kColumns[c].name);
    if (field[c] < 0) continue;
    if (!blocks::field_is_array(block, field[c]) && column_fits(blocks::field_type(block, field[c]), kColumns[c].kind))
      continue;
    if (warn_once(blocks::get_stamp(block)))
      spdlog::warn("vorn / render / set / column `{}` of the set change block has a type this engine does not write "
                   "there; it is left empty\n",
                   kColumns[c].text);
    field[c] = -1;
  }
  for (const SetChange& rec : records) {
    blocks::BlockInstance row = blocks::add(block, rec.geo, 0);
    if (!row) return;
    if (field[0] >= 0) blocks::field_set<double>(block, row, field[0], -1, (double)core::tag(rec.geo, core::Tag::geo));
    if (field[1] >= 0) blocks::field_set<u32>(block, row, field[1], -1, rec.kind);
    const float* vectors[4] = {rec.box.min, rec.box.max, rec.box_prev.min, rec.box_prev.max};
    for (int c = 2; c < 6; ++c)
      if (field[c] >= 0)
        blocks::field_set<glm::vec3>(block, row, field[c], -1, glm::vec3(vectors[c - 2][0], vectors[c - 2][1], vectors[c - 2][2]));
  }
}

// --- sending -----------------------------------------------------------------------------------

void send_changes() {
  Renderer* r = current();
  if (!r || !r->_sets_changed.count || !blocks::initialized() || !wire::running()) return;
  const UUID wire_id = wire::make_id(kChangeWire);
  for (RenderSet s : r->_sets_changed) {
    SetData* d = record_of(r, s);
    u32 block = d && d->bvh_data ? d->bvh_data->change_block : 0;
    if (!block || !blocks::valid_block(block) || blocks::instance_count(block) <= 0) continue;
    wire::send(wire_id, core::tag(s, core::Tag::render_set), block, 0, 0);
  }
}

void clear_changes() {
  Renderer* r = current();
  if (!r) return;
  if (blocks::initialized())
    for (RenderSet s : r->_sets_changed) {
      SetData* d = record_of(r, s);
      u32 block = d && d->bvh_data ? d->bvh_data->change_block : 0;
      if (!block || !blocks::valid_block(block)) continue;
      blocks::clear(block);
      blocks::move_to_current_layout(block);
    }
  vn::array::clear(r->_sets_changed);
}

}  // namespace set_bvh_internal

}  // namespace vorn::render
