#pragma once

// Render sets: the geometry a render path draws, held by handle, with child sets, a visibility
// per member, switched-off states, and a box tree (BVH) over the members' world boxes that
// follows moves, answers box queries and reports watched changes on the wire.
//
// Membership, child sets, visibility and getters live in vorn.render.set.cpp; the tree, its
// sync queue and the change records in vorn.render.set.bvh.cpp; the box queries in
// vorn.render.set.query.cpp; rays, frustum queries, bounds and nearest vertices in
// vorn.render.set.rays.cpp; the triangle trees of `full` sets (read back from the device) in
// vorn.render.set.triangles.cpp. Main thread only.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.frustum.h"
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

// A member's move waiting for the next sync: its slot and its new world box, taken when it moved
// (the tree's slots change only with a rebuild, which reads every record instead).
struct SetMove {
  bvh_kit::Box box{};
  Geometry geo = 0;
  i32 slot = -1;
};

// What a triangle tree was read from: geometries that agree on all of it share one tree.
struct SetBLASKey {
  u32 index_buffer = 0;  // 0: unindexed
  u32 vertex_buffer = 0;
  u64 first = 0;  // first index (indexed) or first vertex
  u64 count = 0;  // indices or vertices used; 0: the whole buffer
  u32 index_size = 0;
  u32 pos_offset = 0;
  u32 stride = 0;  // the slot itself is left out: its buffer is keyed
  u32 pad = 0;
};

// A triangle tree of a `full` set, shared by every instance with its key.
struct SetBLAS {
  bvh_kit::Tree bvh;
  vn::Array<glm::vec4> vertices;  // three a triangle (x, y, z, 0), corners resolved
  u32 use_count = 1;
  u64 key = 0;  // the hash of `source`, the cache key
  SetBLASKey source{};

  explicit SetBLAS(vn::Allocator* a);
};

// The tree of a set: one slot per member with usable bounds (aabbs, geo_index and geo_slot
// describe the same dense slots), the geometries waiting for a box refresh, and the change
// records of a watched tree. What a member's move touches comes first, in one cache line.
struct alignas(64) SetBVHData {
  vn::Array<SetMove> dirty;  // moves whose box the next sync stores
  u8 queued = 0;              // the owner waits in the renderer's sync queue
  RenderSet owner = 0;
  // `full` only: instance k places slot k's triangle tree (64-byte aligned, capacity doubling
  // from 8); mask 0xffff visible, 1 hidden.
  i32 instance_count = 0;
  bvh_kit::Instance* instances = nullptr;
  bvh_kit::Tree bvh;
  vn::Array<bvh_kit::Box> aabbs;
  vn::Array<Geometry> geo_index;  // slot -> geometry
  vn::Hash<i32> geo_slot;         // geometry -> slot
  // Box queries: the handles and boxes in the tree's leaf order (leaf_geos[k] and leaf_boxes[k]
  // are those of slot indices[k]), made by the first box query after a rebuild, insertion or
  // removal; a refit rewrites the boxes. leaf_order 0: not made; 1: made, and every subtree
  // holds one run of them; 2: the tree's leaves do not tile its index list (queries then read
  // the slots).
  vn::Array<Geometry> leaf_geos;
  vn::Array<bvh_kit::Box> leaf_boxes;
  u8 leaf_order = 0;
  i32 instance_capacity = 0;
  vn::Array<SetBLAS*> blas_list;
  vn::Array<bvh_kit::Tree*> blas_bases;  // the same trees, as the top-level build takes them
  vn::Hash<i32> blas_cache;              // key -> index in blas_list
  u8 structure_dirty = 0;         // the next sync rebuilds the tree
  // The slot boxes hold moves the nodes do not: the frame's sync stores a box tree's moves and
  // leaves the refit (or rebuild) to the next sync that reads the nodes (a query, a forced sync).
  u8 refit_due = 0;
  // The tree's node area over its root's (tree_area) when last built: a refit that takes it
  // past kRefitAreaLimit times this is followed by a rebuild.
  f32 built_area = 0.0f;
  RenderSetBVHType type = RenderSetBVHType::aabb_only;
  u8 watching = 0;
  vn::Array<SetChange> changes;      // this set's own slots
  vn::Array<SetChange> changes_own;  // child sets linked or unlinked below this set
  u32 change_block = 0;
  vn::Allocator* allocator = nullptr;

  explicit SetBVHData(vn::Allocator* a);
  ~SetBVHData();
  SetBVHData(const SetBVHData&) = delete;
  SetBVHData& operator=(const SetBVHData&) = delete;
};

// The set record. Every member is in exactly one of `visible` and `not_visible` (key and value
// are the geometry); `outside` lists the members kept out of the tree. What a member's add
// reads comes first, in two cache lines.
struct alignas(64) SetData {
  u8 bvh_pending = 0;  // made from a list: the tree is built when first needed
  u8 tracked = 1;      // the set is listed in its members' `sets`
  u32 self_visible = 1;
  vn::Hash<Geometry> visible;
  vn::Hash<Geometry> not_visible;
  SetBVHData* bvh_data = nullptr;
  vn::Hash<Geometry> outside;
  vn::Hash<Geometry> states_off;  // (state << 32 | geometry) -> geometry
  vn::Array<RenderSet> _children;
  vn::Array<RenderSet> _parents;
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

// One ray hit: `triangle` is -1 for a box hit; triangle hits fill the barycentric point, the
// world corners, centroid, area and the face normal, box hits the entered face's normal.
struct SetRayHit {
  u8 valid = 0;
  Geometry geometry = 0;
  f32 distance = 0.0f;
  glm::vec2 barycentric{0.0f};
  i32 triangle = -1;
  f32 area = 0.0f;
  float3 normal{0.0f};
  float3 corners[3]{};
  float3 centroid{0.0f};
  float3 position{0.0f};
};

// A mesh vertex near a point on screen (pixels, origin top left).
struct NearestVertex {
  float3 position{0.0f};
  f32 screen_x = 0.0f;
  f32 screen_y = 0.0f;
  f32 distance = 0.0f;
  Geometry geometry = 0;
  u32 vertex = 0;  // entry of the triangle tree's vertex list
};

// Inspection records, laid out as plugins read them.
struct SetBVHInstanceInfo {
  float transform[16];  // row-major
  float inverse[16];
  u32 blas;
};
static_assert(sizeof(SetBVHInstanceInfo) == 132);
struct SetBVHTriangle {
  float3 corners[3];
};
static_assert(sizeof(SetBVHTriangle) == 36);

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
// destroy_set(replaced), then create_set_from(out, list, count, source). When `replaced` holds
// exactly the list (all visible, in order, no child or parent set), the new set takes over its
// member hash instead of building one.
void create_set_from_replacing(RenderSet& out, const Geometry* list, u64 count, RenderSet source, RenderSet replaced);
void destroy_set(RenderSet set);
bool valid_set(RenderSet set);
// The record of a live set, null otherwise (do not keep it).
const SetData* set_data(RenderSet set);

void set_add(RenderSet set, Geometry geometry);
// set_add, then set_geo_visible(set, geometry, visible), in one step.
void set_add_visible(RenderSet set, Geometry geometry, bool visible);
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
// Switches between box and triangle trees, re-adding every member (hidden ones stay hidden).
void set_bvh_set_type(RenderSet set, RenderSetBVHType type);
// Room for at least `capacity` instances.
void set_bvh_reserve_instances(SetBVHData& data, i32 capacity);
void set_watch_changes(RenderSet set, bool watch);
bool set_is_watched(RenderSet set);

// The set's tree data, made on first need; `owner` is always rewritten.
SetBVHData* bvh_ensure(RenderSet set, SetData& record);
// Puts a geometry with usable world bounds into a slot; false when nothing was added.
bool set_bvh_insert(SetBVHData& data, Geometry geometry, const Bounds& world);
// Builds the slots of a set made from a list, with every array reserved once.
void set_bvh_build_pending(RenderSet set, SetData& record);
// Recomputes every node box from `aabbs` in one backward pass; returns the refitted tree's
// tree_area.
f32 set_bvh_refit(SetBVHData& data);
// The summed surface area of a tree's nodes over its root's (1 for a lone leaf, 0 without a
// tree): the walk cost a query pays, which grows as moved boxes stretch nodes they share.
f32 tree_area(const bvh_kit::Tree& tree);
// A box tree whose refit reaches this multiple of its built tree_area is rebuilt.
constexpr f32 kRefitAreaLimit = 1.5f;

// --- box queries (each syncs the trees it visits) ---------------------------------------------

i32 set_bvh_query_aabb(RenderSet set, float3 min, float3 max, vn::Array<Geometry>& out);
i32 set_bvh_query_aabb_into(RenderSet set, float3 min, float3 max, const SetQueryFilter& filter, RenderSet target);
bool set_bvh_any_aabb(RenderSet set, float3 min, float3 max);

// --- rays, frustum queries, bounds and picking (each syncs the trees it visits) ----------------

// The nearest hit within max_distance; hidden members and hidden child sets count only with
// `include_hidden`. A zero-length direction or one holding NaN hits nothing.
bool set_bvh_ray_closest(RenderSet set, float3 origin, float3 direction, f32 max_distance, SetRayHit& out,
                         bool include_hidden);
// Every hit within max_distance (one per member of each set: its nearest), appended nearest
// first; the number appended.
i32 set_bvh_ray_all(RenderSet set, float3 origin, float3 direction, f32 max_distance, vn::Array<SetRayHit>& out,
                    bool include_hidden);
i32 set_bvh_query_frustum(RenderSet set, Frustum frustum, vn::Array<Geometry>& out);
// Bounds write their outputs only when they return true. _bounds and _bounds_in cover the
// whole tree, hidden members and sets included; _frustum_bounds_in the visible members in view.
bool set_bvh_bounds(RenderSet set, float3& min, float3& max);
bool set_bvh_bounds_in(RenderSet set, const float4x4& space, float3& min, float3& max);
bool set_bvh_frustum_bounds_in(RenderSet set, Frustum frustum, const float4x4& space, float3& min, float3& max);
// Vertices of visible members of `full` sets within `radius` pixels of a screen point, one
// record per world position, nearest first; max_count 0 keeps every one.
i32 set_get_nearest_vertices_screen(RenderSet set, const float4x4& view_projection, glm::vec2 screen_size,
                                    glm::vec2 point, f32 radius, i32 max_count, vn::Array<NearestVertex>& out);

// --- triangle trees of `full` sets -------------------------------------------------------------

// One set's step of set_get_nearest_vertices_screen (visible members of a `full` set): appends
// candidates to `out`, merging vertices at one world position into the nearest on screen.
void set_nearest_vertices_screen(const SetData& set, const float4x4& view_projection, glm::vec2 screen_size,
                                 glm::vec2 point, f32 radius, vn::Array<NearestVertex>& out);
// Triangles of the geometry's tree in the first set of the whole tree that has one; 0 if none.
i32 set_bvh_geo_triangle_count(RenderSet set, Geometry geometry);
// Inspection: each resizes its output to the count it returns (0 for a dead or box set).
i32 set_bvh_get_nodes(RenderSet set, vn::Array<bvh_kit::Node>& out);
i32 set_bvh_get_prim_indices(RenderSet set, vn::Array<u32>& out);
i32 set_bvh_get_instances(RenderSet set, vn::Array<SetBVHInstanceInfo>& out);
i32 set_bvh_get_instance_geometry(RenderSet set, vn::Array<Geometry>& out);
i32 set_bvh_blas_count(RenderSet set);
i32 set_bvh_blas_get_nodes(RenderSet set, i32 blas, vn::Array<bvh_kit::Node>& out);
i32 set_bvh_blas_get_prim_indices(RenderSet set, i32 blas, vn::Array<u32>& out);
i32 set_bvh_blas_get_triangles(RenderSet set, i32 blas, vn::Array<SetBVHTriangle>& out);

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
// The same for the geometry's live record, which the caller looked up already.
void geo_world_changed(Geometry geometry, GeometryData& record);
void geo_bounds_changed(Geometry geometry);
void geo_destroyed(Geometry geometry);

void remove_geo(SetBVHData& data, Geometry geometry);
// The index in blas_list of the geometry's triangle tree, built from the device's buffers on
// first need; -1 when the geometry has no usable triangle data.
i32 bvh_get_or_build_blas(SetBVHData& data, Geometry geometry);
// Drops one use of a triangle tree, freeing it (and re-pointing the last one) at zero.
void release_blas(SetBVHData& data, u32 index);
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
