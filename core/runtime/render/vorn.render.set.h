#pragma once

// Render sets: the geometry a render path draws, held by handle, with child sets, a visibility
// per member, switched-off states, and a box tree (BVH) over the members' world boxes that
// follows moves, answers box queries and reports watched changes on the wire.
//
// Membership, child sets, visibility and getters live in vorn.render.set.cpp; the tree, its
// sync queue and the change records in vorn.render.set.bvh.cpp; the box queries in
// vorn.render.set.query.cpp. Main thread only.

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/shapes/vorn.bvh.kit.h"

namespace vorn::render {

enum class RenderSetBVHType : u32 { aabb_only = 0, full = 1 };

// One change of a tree slot: kind is the id of "added", "moved" or "removed"; `box` is the box
// after the change, `box_prev` the one before ("added" and "removed" carry the same box twice).
struct SetChange {
  Geometry geo = 0;
  ID32 kind = 0;
  bvh_kit::Box box{};
  bvh_kit::Box box_prev{};
};

// The tree of a set: one slot per member with usable bounds (aabbs, geo_index and geo_slot
// describe the same dense slots), the geometries waiting for a box refresh, and the change
// records of a watched tree.
struct SetBVHData {
  bvh_kit::Tree bvh;
  vn::Array<bvh_kit::Box> aabbs;
  vn::Array<Geometry> geo_index;  // slot -> geometry
  vn::Hash<i32> geo_slot;         // geometry -> slot
  vn::Array<Geometry> dirty;      // geometries whose box is refreshed at the next sync
  u8 structure_dirty = 0;         // the next sync rebuilds the tree
  u8 queued = 0;                  // the owner waits in the renderer's sync queue
  RenderSetBVHType type = RenderSetBVHType::aabb_only;
  u8 watching = 0;
  RenderSet owner = 0;
  vn::Array<SetChange> changes;      // this set's own slots
  vn::Array<SetChange> changes_own;  // child sets linked or unlinked below this set
  u32 change_block = 0;
  vn::Allocator* allocator = nullptr;

  explicit SetBVHData(vn::Allocator* a);
};

// The set record. Every member is in exactly one of `visible` and `not_visible` (key and value
// are the geometry); `outside` lists the members kept out of the tree.
struct SetData {
  u32 self_visible = 1;
  vn::Array<RenderSet> _children;
  vn::Array<RenderSet> _parents;
  vn::Hash<Geometry> visible;
  vn::Hash<Geometry> not_visible;
  vn::Hash<Geometry> states_off;  // (state << 32 | geometry) -> geometry
  vn::Hash<Geometry> outside;
  SetBVHData* bvh_data = nullptr;
  u8 bvh_pending = 0;  // made from a list: the tree is built when first needed
  u8 tracked = 1;      // the set is listed in its members' `sets`
  vn::Array<ID32> state_ids;  // each state ever switched off here, so a removal drops its keys

  explicit SetData(vn::Allocator* a);
};

// What set_bvh_query_aabb_into leaves out: members with `state` switched off in the queried set
// (0: no state test), and boxes small for their distance from `point` (min_ratio 0 or less: no
// size test).
struct SetQueryFilter {
  ID32 state = 0;
  float3 point{0.0f};
  f32 min_ratio = 0.0f;
};

// --- sets and membership ---------------------------------------------------------------------

// A new, visible, tracked, empty set; 0 without a renderer.
void create_set(RenderSet& out);
// A set filled from a list (invalid handles and duplicates drop out) whose tree is built on
// first use; it copies the source's tree type and switched-off states. `create_set_from` owns
// its members, `create_set_transient` does not.
void create_set_from(RenderSet& out, const Geometry* list, u64 count, RenderSet source);
void create_set_transient(RenderSet& out, const Geometry* list, u64 count, RenderSet source);
inline void create_set_from(RenderSet& out, const vn::Array<Geometry>& list, RenderSet source) {
  create_set_from(out, list.items, list.count, source);
}
inline void create_set_transient(RenderSet& out, const vn::Array<Geometry>& list, RenderSet source) {
  create_set_transient(out, list.items, list.count, source);
}
void destroy_set(RenderSet set);
bool valid_set(RenderSet set);
// The record of a live set, null otherwise (do not keep it).
const SetData* set_data(RenderSet set);

void set_add(RenderSet set, Geometry geometry);
void set_remove(RenderSet set, Geometry geometry);
void set_clear(RenderSet set);
void set_add_child(RenderSet parent, RenderSet child);
void set_remove_child(RenderSet parent, RenderSet child);

// The set as a whole: a hidden set gathers nothing, and hides its subtree from its parents.
bool set_visible(RenderSet set, bool visible);
bool set_get_visible(RenderSet set);
// Members: a non-member is ignored.
void set_geo_visible(RenderSet set, Geometry geometry, bool visible);
void set_visible_all(RenderSet set, bool visible);
// True for a member that is shown.
bool set_get_geo_visible(RenderSet set, Geometry geometry);

// States are on unless switched off; a dead set reads every state on.
void set_geo_state(RenderSet set, ID32 state, Geometry geometry, bool on);
bool set_get_geo_state(RenderSet set, ID32 state, Geometry geometry);
// Adds to `target` every listed geometry of the set whose state is on in the set.
void set_state_filter(RenderSet set, ID32 state, RenderSet target);
void set_inherit_states(RenderSet set, RenderSet from);

// The set and every set below it, each once, in preorder; with `visible_only` hidden child
// sets are left out with their subtrees. The set itself is always taken.
void set_get_tree(RenderSet set, bool visible_only, vn::Array<RenderSet>& out);
// Getters append. set_get_geometry: visible members of the visible tree (nothing for a hidden
// set); _all: every member of the whole tree; set_get_hidden: hidden members of the whole tree.
void set_get_geometry(RenderSet set, vn::Array<Geometry>& out);
void set_get_geometry_all(RenderSet set, vn::Array<Geometry>& out);
void set_get_hidden(RenderSet set, vn::Array<Geometry>& out);
i64 set_get_count(RenderSet set);
i64 set_get_count_all(RenderSet set);
u32 set_get_own_count(RenderSet set);

// --- trees -------------------------------------------------------------------------------------

// Syncs the tree of the set and of every set below it (building pending ones).
void set_bvh_force_sync(RenderSet set);
void set_watch_changes(RenderSet set, bool watch);
bool set_is_watched(RenderSet set);

// The set's tree data, made on first need; `owner` is always rewritten.
SetBVHData* bvh_ensure(RenderSet set, SetData& record);
// Puts a geometry with usable world bounds into a slot; false when nothing was added.
bool set_bvh_insert(SetBVHData& data, Geometry geometry, const Bounds& world);
// Builds the slots of a set made from a list, with every array reserved once.
void set_bvh_build_pending(RenderSet set, SetData& record);
// Recomputes every node box from `aabbs` in one backward pass.
void set_bvh_refit(SetBVHData& data);

// --- box queries (each syncs the trees it visits) ---------------------------------------------

i32 set_bvh_query_aabb(RenderSet set, float3 min, float3 max, vn::Array<Geometry>& out);
i32 set_bvh_query_aabb_into(RenderSet set, float3 min, float3 max, const SetQueryFilter& filter, RenderSet target);
bool set_bvh_any_aabb(RenderSet set, float3 min, float3 max);

namespace set_bvh_internal {

// Type id of the change block and the ids of its columns.
inline const ID32 kChangeBlockType = core::id32("vorn: render/set_change.block");
inline constexpr const char* kChangeWire = "vorn: render/set:change";

// Syncs every queued set and turns its records into change-block rows (before "visual").
void sync_all();
// Sends one message per set whose block holds rows / empties those blocks ("wire.dispatch").
void send_changes();
void clear_changes();

SetBVHData* sync_if_needed(RenderSet set, SetData& record);
// The tree of the set (hidden children left out when asked), each set synced.
void gather_synced(RenderSet set, bool visible_only, vn::Array<RenderSet>& out);

// Geometry hooks: after a move, after new local bounds, before destruction.
void geo_world_changed(Geometry geometry);
void geo_bounds_changed(Geometry geometry);
void geo_destroyed(Geometry geometry);

void remove_geo(SetBVHData& data, Geometry geometry);
void mark_queued(SetBVHData& data);
void emit_changes(RenderSet set, SetBVHData& data);
// The set and its ancestors, each once, whose data watches changes.
void watch_targets(RenderSet set, vn::Array<RenderSet>& out);
bool is_watched(RenderSet set);
// Records `kind` for every slot of every set of `reached` not in `excluded` into the target's
// changes_own.
void record_tree_changes(RenderSet target, const vn::Array<RenderSet>& reached, const vn::Array<RenderSet>& excluded,
                         ID32 kind);
u32 change_block_of(RenderSet set);
void write_change_rows(u32 block, const vn::Array<SetChange>& records);

}  // namespace set_bvh_internal

}  // namespace vorn::render
