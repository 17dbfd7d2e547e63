#pragma once

// The transform system: every entity with a place in the world carries the modifier
// "vorn: system/transform.modifier" and a record here with its local position, rotation and
// scale relative to an optional parent, and the world matrix and rotation that follow. Every
// setter recomputes the entity's subtree at once and queues one change per recomputed entity
// (children before their parent) on the world's pending list, which the world's transform sync
// applies and publishes (vorn.world.transform.h). Links make one transform the child of
// another; listeners hear of each published batch. Main thread only.
//
// Conventions: quaternions as GLM stores them (x, y, z, w; a * b applies b first), column-major
// matrices, world = parent world * T(pos) * R(rotation) * S(scale). Euler angles are radians,
// angle-axis and 2D angles degrees; the modifier's block stores Euler degrees.

#include <functional>
#include <limits>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world::transform {

// Handle of a record in its world's pool; 0 is no transform.
using Transform = u32;
// Why a change happened: kChangeNormal, kChangeOverride, kChangeInit or kChangeBlock.
using ChangeKind = u8;

constexpr const char* kModifierName = "vorn: system/transform.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/transform.modifier");
// The modifier's block (pos, rotation in Euler degrees, scale, link), defined at world-module
// start when no asset defined it first.
extern const char kBlockText[];
// Configuration: a normal change that leaves the local values as they were does nothing.
constexpr const char* kSkipSameKey = "vorn.world.transform.skip_change_if_same";
// Setting (float3): the snapping step a new record starts with; (0, 0, 0) by default.
constexpr ID32 kDefaultSnapSetting = core::id32("engine.world.transform.default_snap");
// A zero scale component becomes this at the next recompute.
constexpr f32 kMinScale = 0.0001f;

struct EulerCache {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 euler{0.0f};
};

struct TransformSystem;

// One entity's transform. Records sit in place by their entity's slot index (see
// vorn.world.transform.system.cpp), so the entity finds its record in one read. What a move of
// an entity without a snap step or children reads and writes fills the first four cache lines
// and nothing more: the entity, state flags and storage (a validity check reads one line), the
// local values and those of the last recompute, the world rotation and matrix, and the copy of
// the parent's world matrix and rotation written by every recompute (so that a child's move
// reads its own record only; identity for a root). The rest, the Euler caches last, is cold.
enum TransformFlags : u8 {
  kSynced = 1,       // recomputed at least once
  kHasSnap = 2,      // snap is not (0, 0, 0); pos_unsnapped is kept only while set
  kHasChildren = 4,  // children is not empty
};

struct alignas(64) TransformData {
  Entity entity = 0;
  u8 flags = 0;  // TransformFlags
  TransformSystem* system = nullptr;  // the storage of the record's world
  glm::vec3 pos{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  glm::vec3 last_scale{0.0f};
  glm::vec3 last_pos{0.0f};
  glm::quat last_rotation{0.0f, 0.0f, 0.0f, 0.0f};
  glm::quat rotation_world{1.0f, 0.0f, 0.0f, 0.0f};
  // The parent's world rotation and matrix as of the last recompute (identity for a root, or
  // once the parent's record went with its world).
  glm::quat parent_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::mat4 world{1.0f};
  glm::mat4 parent_world{1.0f};
  // Cold: not read by such a move.
  alignas(64) Entity parent = 0;
  Transform handle = 0;  // the record's handle in its world's pool
  glm::vec3 snap{0.0f};
  glm::vec3 pos_unsnapped{0.0f};  // meaningful while kHasSnap; pos otherwise (unsnapped_pos)
  vn::Array<Entity> children;
  EulerCache euler_cache;
  EulerCache euler_cache_world;
  // What the last write-back put into the block row (not a number before the first): the row
  // still holding it when the write-back's own change event comes round is that echo, even
  // after a newer move of the record.
  glm::vec3 written_pos{std::numeric_limits<f32>::quiet_NaN()};
  glm::vec3 written_degrees{std::numeric_limits<f32>::quiet_NaN()};
  glm::vec3 written_scale{std::numeric_limits<f32>::quiet_NaN()};
  // The entity's row in its world's rows block as the last write-back found it, or 0; checked
  // again by each write-back (blocks::find_instance).
  blocks::BlockInstance row = 0;

  TransformData(vn::Allocator* a, TransformSystem* s) : system(s), children(a, 4) {}
};

enum TransformLinkAction : u8 { kResetLocal = 0, kKeepLocal = 1, kKeepWorld = 2 };

struct PendingLink {
  u8 kind = kChangeNormal;
  Entity entity = 0;
  UUID target_uuid = {};
  Entity target = 0;
  u32 target_address = 0;  // a block address relative to the asking entity; 0 when none
  bool owns_address = false;  // the link destroys target_address once resolved or dropped
};

// A world's records; made on first use, freed with the world.
struct TransformSystem {
  vn::Allocator* _allocator;
  WorldData* _world;  // the world that owns it; its pending change list takes the changes
  parray<TransformData*> _pool;
  vn::Array<PendingLink> _pending_links;
  // The list a sync hands the world's pending changes to (swapped, not copied); kept between
  // syncs so that neither list is allocated again each frame.
  vn::Array<TransformChange> _batch;

  TransformSystem(vn::Allocator* a, WorldData* w) : _allocator(a), _world(w), _pool(a), _pending_links(a), _batch(a) {}
};

// --- hierarchy -----------------------------------------------------------------------------

// Valid, and carrying the modifier or a record.
bool has(Entity e);
Transform get(Entity e);
// The record of an entity, null when none.
TransformData* data(Entity e);
// The record of a valid entity (has(e) holds), found from the record alone: it lives only while
// its entity does, in its entity's world. Null when there is none or the entity is not valid.
TransformData* live_data(Entity e);
// Asks for the place of an entity's record to be brought into the cache (no read, no check).
void prefetch(Entity e);
// Creates the record (kind init); refused with an error when the entity already has one.
Transform make_with(Entity e, const glm::vec3& pos, const glm::quat& rotation, const glm::vec3& scale);
Transform make(Entity e);
// Attaches the modifier (its pre hook makes the record from the block) and returns the handle.
Transform create(Entity e);
Transform create_with(Entity e, const glm::vec3& pos, const glm::quat& rotation, const glm::vec3& scale);
// Removes the record: the entity goes to the identity (applied at once), its children become
// roots keeping their local values.
void destroy(Entity e);
void set_world_matrix(Entity e, const glm::mat4& m);
// The end of every setter: recomputes the subtree, unless a normal change left the local
// values as they were (kSkipSameKey).
void update(TransformData& t, ChangeKind kind);
// While one lives, a normal change is made even when it leaves the local values as they were
// (the plugin entries' skip_if_same = false). Main thread; scopes nest.
struct KeepUnchangedSets {
  KeepUnchangedSets();
  ~KeepUnchangedSets();
  KeepUnchangedSets(const KeepUnchangedSets&) = delete;
  KeepUnchangedSets& operator=(const KeepUnchangedSets&) = delete;
};
void recompute(TransformData& t, const glm::mat4& parent_world, const glm::quat& parent_rotation, ChangeKind kind);
void propagate(TransformData& t, ChangeKind kind);
// Local values from world ones; kind 0 updates nothing yet.
void apply_pos_world(TransformData& t, const glm::vec3& p, ChangeKind kind);
void apply_rotation_world(TransformData& t, const glm::quat& q, ChangeKind kind);
// Per axis: v, or s * round(v / s) (halves away from zero) where s is not 0.
glm::vec3 snapped(const glm::vec3& v, const glm::vec3& s);
// Sets the local position from an unsnapped value: pos snapped by the record's step, the value
// itself kept in pos_unsnapped while the record has a step.
inline void place_pos(TransformData& t, const glm::vec3& v) {
  if (t.flags & kHasSnap) {
    t.pos_unsnapped = v;
    t.pos = snapped(v, t.snap);
  } else {
    t.pos = v;
  }
}
inline glm::vec3 unsnapped_pos(const TransformData& t) { return t.flags & kHasSnap ? t.pos_unsnapped : t.pos; }
// Sets the snapping step (pos and pos_unsnapped as they are).
inline void set_snap_step(TransformData& t, const glm::vec3& step) {
  if (!(t.flags & kHasSnap)) t.pos_unsnapped = t.pos;
  t.snap = step;
  t.flags = step != glm::vec3(0.0f) ? (u8)(t.flags | kHasSnap) : (u8)(t.flags & ~kHasSnap);
}
// Translation, rotation and scale of a matrix; false (and the outputs at (0,0,0), identity and
// (0,0,0)) when it has none. The rotation is taken from the scale-normalised 3x3.
bool decompose(const glm::mat4& m, glm::vec3& scale, glm::quat& rotation, glm::vec3& translation);
glm::vec3 euler_read(EulerCache& cache, const glm::quat& q);
glm::quat euler_write(EulerCache& cache, const glm::vec3& e);

// --- accessors (the entity must have a record, except where said) ---------------------------

glm::vec3 get_pos(Entity e);
glm::vec3 get_pos_world(Entity e);  // (0, 0, 0) without a record
glm::vec3 get_pos_world_unsnapped(Entity e);
glm::vec3 get_snap(Entity e);
glm::quat get_rotation(Entity e);
glm::quat get_rotation_world(Entity e);  // identity without a record
glm::mat4 get_rotation_matrix(Entity e);
glm::mat4 get_world_matrix(Entity e);  // identity without a record
glm::vec3 get_scale(Entity e);
glm::vec3 get_scale_world(Entity e);
glm::vec3 get_euler(Entity e);
glm::vec3 get_euler_world(Entity e);
f32 get_angle2D(Entity e);
f32 get_angle2D_world(Entity e);
glm::vec3 get_right(Entity e);
glm::vec3 get_up(Entity e);
glm::vec3 get_forward(Entity e);

void set_pos(Entity e, const glm::vec3& v, ChangeKind kind = kChangeNormal);
void set_pos_x(Entity e, f32 v, ChangeKind kind = kChangeNormal);
void set_pos_y(Entity e, f32 v, ChangeKind kind = kChangeNormal);
void set_pos_z(Entity e, f32 v, ChangeKind kind = kChangeNormal);
void translate(Entity e, const glm::vec3& delta);
void set_snap(Entity e, const glm::vec3& step);
void set_scale(Entity e, const glm::vec3& v, ChangeKind kind = kChangeNormal);
void set_rotation(Entity e, const glm::quat& q);
void set_euler(Entity e, const glm::vec3& radians, ChangeKind kind = kChangeNormal);
void set_euler_z(Entity e, f32 radians, ChangeKind kind = kChangeNormal);
void set_angle2D(Entity e, f32 degrees, ChangeKind kind = kChangeNormal);
void set_angle_axis(Entity e, f32 degrees, const glm::vec3& axis, ChangeKind kind = kChangeNormal);
void rotate2D(Entity e, f32 degrees);
void rotate_angle_axis(Entity e, f32 degrees, const glm::vec3& axis);
void rotate_euler(Entity e, const glm::vec3& radians);

void set_pos_world(Entity e, const glm::vec3& v, ChangeKind kind = kChangeNormal);
void set_rotation_world(Entity e, const glm::quat& q, ChangeKind kind = kChangeNormal);
void set_euler_world(Entity e, const glm::vec3& radians, ChangeKind kind = kChangeNormal);
void set_angle2D_world(Entity e, f32 degrees, ChangeKind kind = kChangeNormal);
void set_angle_axis_world(Entity e, f32 degrees, const glm::vec3& axis, ChangeKind kind = kChangeNormal);
void rotate_angle_axis_world(Entity e, f32 degrees, const glm::vec3& axis);
void rotate_euler_world(Entity e, const glm::vec3& radians);
void rotate_around(Entity e, const glm::vec3& point, const glm::vec3& axis, f32 degrees);
void rotate_around_world(Entity e, const glm::vec3& point, const glm::vec3& axis, f32 degrees);
void look_at(Entity e, const glm::vec3& target, const glm::vec3& up, bool flip, ChangeKind kind = kChangeNormal);
void look_at_and_move(Entity e, const glm::vec3& from, const glm::vec3& target, const glm::vec3& up, bool flip,
                      ChangeKind kind = kChangeNormal);
void align_up(Entity e, const glm::vec3& up, ChangeKind kind = kChangeNormal);

void transform_by(Entity e, Entity other);
void translate_by(Entity e, Entity other);
void rotate_euler_by(Entity e, const glm::vec3& radians, const glm::vec3& pivot);
// New scale = scale + delta about the pivot; a parented entity stays under its parent.
void scale_by(Entity e, const glm::vec3& delta, const glm::vec3& pivot);

glm::vec3 local_point_to_world(Entity e, const glm::vec3& point, bool with_scale);
glm::vec3 world_point_to_local(Entity e, const glm::vec3& point, bool with_scale);
glm::vec3 local_vector_to_world(Entity e, const glm::vec3& v);
glm::vec3 world_vector_to_local(Entity e, const glm::vec3& v);
glm::vec3 local_dir_to_world(Entity e, const glm::vec3& d);
glm::vec3 world_dir_to_local(Entity e, const glm::vec3& d);

// The angle-axis quaternion of `degrees` about `axis` (not normalised).
glm::quat angle_axis(f32 degrees, const glm::vec3& axis);

// Component and 2D forms: a 2D getter gives x and y; a 2D setter keeps z; the depth is z.
f32 get_pos_x(Entity e);
f32 get_pos_y(Entity e);
f32 get_pos_z(Entity e);
f32 get_pos_x_world(Entity e);
f32 get_pos_y_world(Entity e);
f32 get_pos_z_world(Entity e);
inline f32 get_depth2D(Entity e) { return get_pos_z(e); }
inline f32 get_depth2D_world(Entity e) { return get_pos_z_world(e); }
glm::vec2 get_pos2D(Entity e);
glm::vec2 get_pos_world2D(Entity e);
glm::vec2 get_scale2D(Entity e);
f32 get_euler_x(Entity e);
f32 get_euler_y(Entity e);
f32 get_euler_z(Entity e);
f32 get_euler_x_world(Entity e);
f32 get_euler_y_world(Entity e);
f32 get_euler_z_world(Entity e);
void set_pos2D(Entity e, const glm::vec2& v, ChangeKind kind = kChangeNormal);
inline void set_depth2D(Entity e, f32 v, ChangeKind kind = kChangeNormal) { set_pos_z(e, v, kind); }
void set_pos_world2D(Entity e, const glm::vec2& v, ChangeKind kind = kChangeNormal);
void set_pos_x_world(Entity e, f32 v, ChangeKind kind = kChangeNormal);
void set_pos_y_world(Entity e, f32 v, ChangeKind kind = kChangeNormal);
void set_pos_z_world(Entity e, f32 v, ChangeKind kind = kChangeNormal);
inline void set_depth2D_world(Entity e, f32 v, ChangeKind kind = kChangeNormal) { set_pos_z_world(e, v, kind); }
void set_scale2D(Entity e, const glm::vec2& v, ChangeKind kind = kChangeNormal);
void set_euler_x(Entity e, f32 radians, ChangeKind kind = kChangeNormal);
void set_euler_y(Entity e, f32 radians, ChangeKind kind = kChangeNormal);
void set_euler_x_world(Entity e, f32 radians, ChangeKind kind = kChangeNormal);
void set_euler_y_world(Entity e, f32 radians, ChangeKind kind = kChangeNormal);
void set_euler_z_world(Entity e, f32 radians, ChangeKind kind = kChangeNormal);

// --- links ---------------------------------------------------------------------------------

// False (and nothing changes) when either has no record, the two are one entity, or the
// parent lies under the child.
bool link(Entity child, Entity parent, TransformLinkAction action, ChangeKind kind = kChangeNormal);
void unlink(Entity e, TransformLinkAction action, ChangeKind kind = kChangeNormal);
Entity get_link(Entity e);
// The children in link order; empty without a record.
const vn::Array<Entity>* get_linked(Entity e);
bool has_link(Entity e);
void queue_link(World world, const PendingLink& link);
void resolve_links(World world);
u32 pending_links(World world);

// --- listeners -----------------------------------------------------------------------------

using BlockFn = std::function<void(u32 block)>;
u32 listen(World world, BlockFn callback, u64 user);
u32 listen_for(Entity e, BlockFn callback, u64 user);
// The listener's user value; removed tells whether the handle was live.
u64 unlisten(World world, u32 handle, bool& removed);
u64 unlisten_for(Entity e, u32 handle, bool& removed);

// --- the modifier --------------------------------------------------------------------------

// The world's block of the modifier's rows, 0 when the world has none (nothing is made).
blocks::BlockStruct rows_block(World world);
// Registers the pre, detach and changed hooks of the modifier (the world module's start).
void init();
// Installs the transform system's answers to the contexts' hooks (automatic links, stage
// parenting); init calls it.
void install_context_hooks();
// Writes the record's local values into the entity's block row: mask 1 "pos", 2 "scale",
// 4 "rotation"; with 8, only values that differ. Nothing for kinds init and block.
// True when the entity had a record and a row to write to.
bool sync_block(Entity e, ChangeKind kind, u32 mask);
// The rows block of a world and its "pos", "rotation" and "scale" fields with their types,
// found once for a batch of write-backs of that world; `quiet` is the rows' listener when the
// write-back's change events would reach only the modifier's own change hook, which drops them
// (the write-back then writes in place without them), else 0.
struct RowFields {
  blocks::BlockStruct block = 0;
  i32 pos = -1, rotation = -1, scale = -1;
  blocks::BlockFieldType pos_type{}, rotation_type{}, scale_type{};
  u32 quiet = 0;
};
RowFields row_fields(World world);
// sync_block with the fields found; `rows` must be the entity's world's.
bool sync_block(const RowFields& rows, Entity e, ChangeKind kind, u32 mask);
// Asks for the cells that write-back reads and writes in the entity's row, for a caller about to
// write many back; reads the record (prefetch asked for its lines), then the row's place.
void prefetch_row(const RowFields& rows, Entity e);

}  // namespace vorn::world::transform
