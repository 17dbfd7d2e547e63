// Render sets: the set record and its lifecycle, membership, child sets, member visibility,
// switched-off states and the tree-wide getters.

#include "core/runtime/render/vorn.render.set.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.set.internal.h"

namespace vorn::render {

using set_internal::geo_of;
using set_internal::listed;
using set_internal::own;
using set_internal::record_of;
using set_internal::Zone;
using set_internal::kAdded;
using set_internal::kRemoved;

namespace {


void gather(Renderer* r, RenderSet s, bool visible_only, bool root, vn::Array<RenderSet>& out) {
  SetData* d = record_of(r, s);
  if (!d || listed(out, s)) return;
  if (visible_only && !root && d->self_visible == 0) return;
  vn::array::push(out, s);
  for (u64 i = 0; i < d->_children.count; ++i) gather(r, d->_children.items[i], visible_only, false, out);
}

// The ray mask of a member's instance in a triangle tree: 0xffff shown, 1 hidden.
void set_instance_mask(SetData& d, Geometry g, bool visible) {
  SetBVHData* data = d.bvh_data;
  if (!data || data->type != RenderSetBVHType::full) return;
  const i32 slot = vn::hash::get(data->geo_slot, g, -1);
  if (slot >= 0 && slot < data->instance_count) data->instances[slot].mask = visible ? 0xffffu : 1u;
}

// Removes the first `value` of an array, keeping the order of the rest.
void remove_ordered(vn::Array<RenderSet>& a, RenderSet value) {
  i64 at = vn::array::index_of(a, value);
  if (at >= 0) vn::array::remove_ordered(a, (u64)at);
}

// Removes the set from the geometry's owners: the last entry takes its place. A set is listed
// once; the search runs from the end, where the newest owners are.
void unown(GeometryData* g, RenderSet set) {
  if (!g) return;
  for (u64 i = g->sets.count; i-- > 0;)
    if (g->sets.items[i] == set) {
      vn::array::remove_swap(g->sets, i);
      vn::array::remove_swap(g->set_slots, i);
      return;
    }
}

// Owner lists of a large tracked set's members change on the task workers: the members are
// distinct geometries, so every record has one writer. A list that would have to grow is
// marked and grown afterwards on the calling thread.
constexpr u64 kOwnersParallel = 8192;

struct OwnersJob {
  Renderer* r;
  const vn::Hash<Geometry>::Entry* members;
  RenderSet set;
  u8* grow;             // null: drop the set from the lists (or hand its place over), else add it
  RenderSet successor;  // with grow null: takes the set's place as a drop and an add would
};

// The set leaves the list and its successor joins at the end, as unown and a push would leave
// it; the list keeps its length, so nothing grows. The successor's tree is not built yet.
void hand_over(GeometryData* g, RenderSet set, RenderSet successor) {
  for (u64 i = g->sets.count; i-- > 0;)
    if (g->sets.items[i] == set) {
      const u64 last = g->sets.count - 1;
      g->sets.items[i] = g->sets.items[last];
      g->set_slots.items[i] = g->set_slots.items[last];
      g->sets.items[last] = successor;
      g->set_slots.items[last] = SetSlot{};
      return;
    }
  own(*g, successor);
}

void owners_range(u32 first, u32 end, u32, void* context) {
  OwnersJob& job = *(OwnersJob*)context;
  for (u32 i = first; i < end; ++i) {
    GeometryData* g = geo_of(job.r, job.members[i].value);
    if (job.successor) hand_over(g, job.set, job.successor);
    else if (!job.grow) unown(g, job.set);
    else if (g->sets.count < g->sets.capacity && g->set_slots.count < g->set_slots.capacity) own(*g, job.set);
    else job.grow[i] = 1;
  }
}

bool owners_parallel(u64 n) { return n >= kOwnersParallel && n <= 0xFFFFFFFFull && tasks::initialized(); }

// Lists `set` in the owners of every member of `members` (all live geometry).
void own_all(Renderer* r, const vn::Hash<Geometry>& members, RenderSet set) {
  const u64 n = vn::hash::size(members);
  if (!owners_parallel(n)) {
    for (const auto& e : members) own(*geo_of(r, e.value), set);
    return;
  }
  vn::Array<u8> grow(vn::scratch_allocator(), 1);
  vn::array::resize(grow, n);
  memset(grow.items, 0, n);
  OwnersJob job{r, members.entries.items, set, grow.items, 0};
  tasks::run_wait(owners_range, (u32)n, &job);
  for (u64 i = 0; i < n; ++i)
    if (grow.items[i]) own(*geo_of(r, members.entries.items[i].value), set);
}

// Drops `set` from the owners of every member of `members`; with a successor, that set takes
// its place as a later push would.
void unown_all(Renderer* r, const vn::Hash<Geometry>& members, RenderSet set, RenderSet successor = 0) {
  const u64 n = vn::hash::size(members);
  if (!owners_parallel(n)) {
    for (const auto& e : members) {
      GeometryData* g = geo_of(r, e.value);
      if (successor) hand_over(g, set, successor);
      else unown(g, set);
    }
    return;
  }
  OwnersJob job{r, members.entries.items, set, nullptr, successor};
  tasks::run_wait(owners_range, (u32)n, &job);
}

// Whether a set's member hash is the one a set made from `list` would build: every item live,
// none repeated, all visible, in list order, with the same room.
bool built_from(const SetData& d, const Geometry* list, u64 count) {
  const vn::Hash<Geometry>& h = d.visible;
  if (!d.tracked || d._parents.count || d._children.count || vn::hash::size(d.not_visible) || h.entries.count != count ||
      h.entries.capacity != count || h.buckets.count != count + count / 2 + 16)
    return false;
  for (u64 i = 0; i < count; ++i)
    if (h.entries.items[i].key != list[i]) return false;
  return true;
}

void drop_states(SetData& d, Geometry g) {
  if (!vn::hash::size(d.states_off)) return;
  for (ID32 state : d.state_ids) vn::hash::remove(d.states_off, (u64)state << 32 | g);
}

void append_keys(const vn::Hash<Geometry>& h, vn::Array<Geometry>& out) {
  for (const auto& e : h) vn::array::push(out, e.value);
}

void reserve_more(vn::Array<Geometry>& out, u64 n) {
  if (out.capacity < out.count + n) vn::array::set_capacity(out, out.count + n);
}

// A set made from a list: each live geometry joins `visible` once, then (tracked) the members'
// owner lists take the set; the tree follows on first use.
// With `replaced` (a tracked set built_from the same list), the new set takes over its member
// hash and its place in the owner lists.
void create_from(RenderSet& out, const Geometry* list, u64 count, RenderSet source, bool tracked,
                 RenderSet replaced = 0) {
  out = 0;
  Renderer* r = current();
  if (!r) return;
  Zone zone("create_set_from");
  auto* d = VN_NEW_TAG(r->_allocator, "create_set_from_tracked", SetData, r->_allocator);
  out = parray<SetData*>::add(r->_sets, d);
  if (!out) {
    spdlog::error("vorn / render / set / cannot create a set: the pool is full\n");
    VN_DELETE(r->_allocator, d);
    return;
  }
  SetData* src = record_of(r, source);
  if (src && src->bvh_data) bvh_ensure(out, *d)->type = src->bvh_data->type;
  d->bvh_pending = 1;
  d->tracked = tracked ? 1 : 0;
  {
    Zone insert("create_set_from insert");
    if (SetData* old = replaced ? record_of(r, replaced) : nullptr) {
      d->visible = std::move(old->visible);
      unown_all(r, d->visible, replaced, out);
    } else {
      vn::hash::reserve(d->visible, count);
      for (u64 i = 0; i < count; ++i)
        if (list[i] && parray<GeometryData*>::valid(r->_geo, list[i])) vn::hash::set(d->visible, list[i], list[i]);
      if (tracked) own_all(r, d->visible, out);
    }
  }
  set_inherit_states(out, source);
}

}  // namespace

SetData::SetData(vn::Allocator* a)
    : visible(a), not_visible(a), outside(a), states_off(a), _children(a, 4), _parents(a, 4), state_ids(a, 4) {}

void set_get_tree(RenderSet set, bool visible_only, vn::Array<RenderSet>& out) {
  gather(current(), set, visible_only, true, out);
}

// --- lifecycle ---------------------------------------------------------------------------------

void create_set(RenderSet& out) {
  out = 0;
  Renderer* r = current();
  if (!r) return;
  auto* d = VN_NEW_TAG(r->_allocator, "create_set", SetData, r->_allocator);
  out = parray<SetData*>::add(r->_sets, d);
  if (!out) {
    spdlog::error("vorn / render / set / cannot create a set: the pool is full\n");
    VN_DELETE(r->_allocator, d);
  }
}

void create_set_from(RenderSet& out, const Geometry* list, u64 count, RenderSet source) {
  create_from(out, list, count, source, true);
}

void create_set_transient(RenderSet& out, const Geometry* list, u64 count, RenderSet source) {
  create_from(out, list, count, source, false);
}

void create_set_from_replacing(RenderSet& out, const Geometry* list, u64 count, RenderSet source, RenderSet replaced) {
  const SetData* old = record_of(current(), replaced);
  if (!old || replaced == source || !built_from(*old, list, count)) {
    destroy_set(replaced);
    create_from(out, list, count, source, true);
    return;
  }
  create_from(out, list, count, source, true, replaced);
  destroy_set(replaced);  // its members have left it already
}

void destroy_set(RenderSet set) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d) return;
  // Parents first: watchers above hear the set's slots removed while its tree still exists.
  vn::Array<RenderSet> parents(vn::scratch_allocator(), 4);
  vn::array::append(parents, d->_parents);
  for (RenderSet p : parents) set_remove_child(p, set);
  for (RenderSet c : d->_children)
    if (SetData* child = record_of(r, c)) remove_ordered(child->_parents, set);
  if (d->tracked) {
    unown_all(r, d->visible, set);
    unown_all(r, d->not_visible, set);
  }
  set_internal::bvh_free(d->bvh_data);
  d->bvh_data = nullptr;
  parray<SetData*>::remove(r->_sets, set, nullptr);
  VN_DELETE(r->_allocator, d);
}

bool valid_set(RenderSet set) { return record_of(current(), set) != nullptr; }

const SetData* set_data(RenderSet set) { return record_of(current(), set); }

// --- membership --------------------------------------------------------------------------------

namespace {

// set_add's work; true when the geometry joined the set (as a visible member) now.
bool add_member(Renderer* r, RenderSet set, Geometry geometry) {
  SetData* d = record_of(r, set);
  GeometryData* g = geo_of(r, geometry);
  if (!d || !g || (vn::hash::size(d->not_visible) && vn::hash::has(d->not_visible, geometry))) return false;
  if (!vn::hash::insert(d->visible, geometry, geometry)) return false;
  Zone zone("render.set_add");
  if (!d->tracked && d->bvh_pending) return true;
  if (d->tracked) own(*g, set);
  if (d->bvh_pending) return true;
  set_internal::place_member(set, *d, *g);
  return true;
}

}  // namespace

void set_add(RenderSet set, Geometry geometry) { add_member(current(), set, geometry); }

void set_add_visible(RenderSet set, Geometry geometry, bool visible) {
  // A member that joined now is visible already.
  if (add_member(current(), set, geometry) && visible) return;
  set_geo_visible(set, geometry, visible);
}

void set_remove(RenderSet set, Geometry geometry) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d) return;
  vn::hash::remove(d->visible, geometry);
  vn::hash::remove(d->not_visible, geometry);
  vn::hash::remove(d->outside, geometry);
  drop_states(*d, geometry);
  if (d->bvh_data) set_bvh_internal::remove_geo(*d->bvh_data, geometry);
  unown(geo_of(r, geometry), set);
}

void set_clear(RenderSet set) {
  if (!valid_set(set)) return;
  vn::Array<Geometry> all(vn::scratch_allocator(), 4);
  set_get_geometry_all(set, all);
  for (Geometry g : all) set_remove(set, g);
}

// --- child sets --------------------------------------------------------------------------------

void set_add_child(RenderSet parent, RenderSet child) {
  Renderer* r = current();
  SetData* p = record_of(r, parent);
  SetData* c = record_of(r, child);
  if (!p || !c || parent == child || listed(p->_children, child)) return;
  vn::Array<RenderSet> below(vn::scratch_allocator(), 4);
  gather(r, child, false, true, below);
  if (listed(below, parent)) {
    spdlog::warn("vorn / render / set / set {} is already inside set {}, adding it as a child would loop\n", parent,
                 child);
    return;
  }
  vn::Array<RenderSet> targets(vn::scratch_allocator(), 4), reached(vn::scratch_allocator(), 4);
  set_bvh_internal::watch_targets(parent, targets);
  for (RenderSet t : targets) {
    vn::array::clear(reached);
    gather(r, t, false, true, reached);
    set_bvh_internal::record_tree_changes(t, below, reached, kAdded);
  }
  vn::array::push(p->_children, child);
  vn::array::push(c->_parents, parent);
}

void set_remove_child(RenderSet parent, RenderSet child) {
  Renderer* r = current();
  SetData* p = record_of(r, parent);
  if (!p || !listed(p->_children, child)) return;
  remove_ordered(p->_children, child);
  if (SetData* c = record_of(r, child)) remove_ordered(c->_parents, parent);
  vn::Array<RenderSet> targets(vn::scratch_allocator(), 4);
  set_bvh_internal::watch_targets(parent, targets);
  if (!targets.count) return;
  vn::Array<RenderSet> below(vn::scratch_allocator(), 4), reached(vn::scratch_allocator(), 4);
  gather(r, child, false, true, below);
  for (RenderSet t : targets) {
    vn::array::clear(reached);
    gather(r, t, false, true, reached);
    set_bvh_internal::record_tree_changes(t, below, reached, kRemoved);
  }
}

// --- visibility --------------------------------------------------------------------------------

bool set_visible(RenderSet set, bool visible) {
  SetData* d = record_of(current(), set);
  if (!d) return false;
  d->self_visible = visible ? 1 : 0;
  return visible;
}

bool set_get_visible(RenderSet set) {
  SetData* d = record_of(current(), set);
  return d && d->self_visible != 0;
}

void set_geo_visible(RenderSet set, Geometry geometry, bool visible) {
  SetData* d = record_of(current(), set);
  if (!d) return;
  vn::Hash<Geometry>& to = visible ? d->visible : d->not_visible;
  vn::Hash<Geometry>& from = visible ? d->not_visible : d->visible;
  const bool there = vn::hash::has(to, geometry);
  if (!there && !vn::hash::has(from, geometry)) return;
  Zone zone("render.set_geo_visible");
  if (!there) {
    vn::hash::remove(from, geometry);
    vn::hash::set(to, geometry, geometry);
  }
  set_instance_mask(*d, geometry, visible);
}

void set_visible_all(RenderSet set, bool visible) {
  SetData* d = record_of(current(), set);
  if (!d) return;
  vn::Hash<Geometry>& from = visible ? d->not_visible : d->visible;
  vn::Hash<Geometry>& to = visible ? d->visible : d->not_visible;
  for (const auto& e : from) vn::hash::set(to, e.key, e.value);
  vn::hash::clear(from);
  if (SetBVHData* data = d->bvh_data; data && data->type == RenderSetBVHType::full)
    for (i32 i = 0; i < data->instance_count; ++i) data->instances[i].mask = visible ? 0xffffu : 1u;
}

bool set_get_geo_visible(RenderSet set, Geometry geometry) {
  SetData* d = record_of(current(), set);
  return d && vn::hash::has(d->visible, geometry);
}

// --- states ------------------------------------------------------------------------------------

void set_geo_state(RenderSet set, ID32 state, Geometry geometry, bool on) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  // A dead geometry handle never gets a key (switching on only removes one).
  if (!d || (!on && !geo_of(r, geometry))) return;
  Zone zone("render.set_geo_state");
  u64 key = (u64)state << 32 | geometry;
  if (on) {
    vn::hash::remove(d->states_off, key);
    return;
  }
  vn::hash::set(d->states_off, key, geometry);
  vn::array::push_unique(d->state_ids, state);
}

bool set_get_geo_state(RenderSet set, ID32 state, Geometry geometry) {
  SetData* d = record_of(current(), set);
  return !d || !vn::hash::has(d->states_off, (u64)state << 32 | geometry);
}

void set_state_filter(RenderSet set, ID32 state, RenderSet target) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d || !record_of(r, target)) return;
  Zone zone("render.set_state_filter");
  vn::Array<Geometry> listed_geometry(vn::scratch_allocator(), 4);
  set_get_geometry(set, listed_geometry);
  for (Geometry g : listed_geometry)
    if (!vn::hash::has(d->states_off, (u64)state << 32 | g)) set_add(target, g);
}

void set_inherit_states(RenderSet set, RenderSet from) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  SetData* f = record_of(r, from);
  if (!d || !f || set == from) return;
  for (const auto& e : f->states_off)
    if (!vn::hash::has(d->states_off, e.key)) vn::hash::set(d->states_off, e.key, e.value);
  for (ID32 state : f->state_ids) vn::array::push_unique(d->state_ids, state);
}

// --- getters -----------------------------------------------------------------------------------

void set_get_geometry(RenderSet set, vn::Array<Geometry>& out) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d || d->self_visible == 0) return;
  Zone zone("vorn::render::set_get_geometry");
  reserve_more(out, vn::hash::size(d->visible));
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  gather(r, set, true, true, tree);
  for (RenderSet s : tree) append_keys(r->_sets[s]->visible, out);
}

void set_get_geometry_all(RenderSet set, vn::Array<Geometry>& out) {
  Renderer* r = current();
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  gather(r, set, false, true, tree);
  for (RenderSet s : tree) {
    append_keys(r->_sets[s]->visible, out);
    append_keys(r->_sets[s]->not_visible, out);
  }
}

void set_get_hidden(RenderSet set, vn::Array<Geometry>& out) {
  Renderer* r = current();
  SetData* d = record_of(r, set);
  if (!d) return;
  reserve_more(out, vn::hash::size(d->not_visible));
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  gather(r, set, false, true, tree);
  for (RenderSet s : tree) append_keys(r->_sets[s]->not_visible, out);
}

i64 set_get_count(RenderSet set) {
  Renderer* r = current();
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  gather(r, set, true, true, tree);
  i64 n = 0;
  for (RenderSet s : tree) n += (i64)vn::hash::size(r->_sets[s]->visible);
  return n;
}

i64 set_get_count_all(RenderSet set) {
  Renderer* r = current();
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  gather(r, set, false, true, tree);
  i64 n = 0;
  for (RenderSet s : tree) n += (i64)(vn::hash::size(r->_sets[s]->visible) + vn::hash::size(r->_sets[s]->not_visible));
  return n;
}

u32 set_get_own_count(RenderSet set) {
  SetData* d = record_of(current(), set);
  return d ? (u32)vn::hash::size(d->visible) : 0;
}

namespace internal {

void sets_free(Renderer* r) {
  while (parray<SetData*>::size(r->_sets) > 0) destroy_set(r->_sets.handle_at(1));
  vn::array::clear(r->_sets_queued);
  vn::array::clear(r->_sets_changed);
  r->_default_set = 0;
}

}  // namespace internal

}  // namespace vorn::render
