#pragma once

// The 3D physics world: one simulation of the rigid3d layer per physics3D modifier instance
// (every world carries one on its entity "world.physics3D", with the static world body's
// entity "physics3D.body"), its set-up, hooks, the resolve before "sim", the tick's step and
// debug drawing, the contact block, the layer filters on the collision pair table and the
// curve conversion the vehicles use. Main thread only.

#include <mutex>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/vorn.blocks.h"
#include "core/runtime/world/rigid3d/vorn.rigid3d.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {

struct WorldData;

inline const ID32 kPhysics3DModifier = core::id32("vorn: system/physics/physics3D.modifier");
inline const ID32 kBody3DModifier = core::id32("vorn: system/physics/body3D.modifier");
inline const ID32 kContactBlockType = core::id32("vorn: system/physics/contact.block");

// Limits of the simulation when no setting gives them (65356, not 65536).
constexpr i32 kDefaultMaxBodies3D = 65356;
constexpr i32 kDefaultMaxBodyPairs3D = 65356;
constexpr i32 kDefaultMaxContactConstraints3D = 10240;
// A limit setting above this takes its default.
constexpr i32 kMaxPhysics3DLimit = 1048576;

// A velocity change queued during the step and applied right after it.
struct VelocityChange3D {
  u32 body_id = rigid3d::kInvalidBody;
  glm::vec4 velocity{0.0f};
  u8 project = 0;  // replace the velocity along `direction` instead of adding
  glm::vec4 direction{0.0f};
};

// The contact listener of one simulation: its contact block (rows written during the step,
// delivered and cleared by the resolve) and the bookkeeping its callbacks share.
struct ContactListener3D {
  struct Pair {
    Entity body = 0, collider = 0, other_body = 0, other_collider = 0;
    u32 response = 0;
  };
  blocks::BlockStruct contact_block = 0;
  std::unordered_map<u64, Pair> pairs;
  std::unordered_multimap<Entity, blocks::BlockInstance> entity_rows;
  std::mutex mutex;
  std::unordered_map<u32, f64> launch_times;
  ContactListener3D();
  ~ContactListener3D();
  ContactListener3D(const ContactListener3D&) = delete;
  ContactListener3D& operator=(const ContactListener3D&) = delete;
};

// Draws the simulation's debug view into a draw context of the world's render set.
struct DebugRenderer3D {
  u32 context = 0;  // a draw context
  World world = 0;
  glm::vec4 colour{1.0f};
  f32 line_width = 1.0f;
};

struct Physics3DData {
  u32 handle = 0;
  u32 tick_before = 0;
  Entity world_body_entity = 0;
  u32 debug_draw = 0;
  DebugRenderer3D* debug_renderer = nullptr;
  rigid3d::WorldId system;
  vn::Array<u32> bodies_to_add;
  vn::Array<u32> bodies_to_remove;
  vn::Array<u32> bodies_to_destroy;
  vn::Array<Entity> rebuild_queue;
  vn::Hash<Entity> collider_owner;
  std::vector<std::pair<Entity, rigid3d::ShapeRef>> entity_shapes;
  vn::Hash<Entity> character_targets;
  ContactListener3D* contact_listener = nullptr;
  vn::Array<VelocityChange3D> velocity_changes;
  u32 rebake_generation = 0;
  // The limits the simulation was made with.
  u32 max_bodies = 0, max_body_pairs = 0, max_contact_constraints = 0;
  explicit Physics3DData(vn::Allocator* a);
};

// The world's 3D physics records: the physics entity and its records by entity.
struct Physics3DWorld {
  Entity physics_entity = 0;
  u32 transform_listener = 0;
  vn::Hash<Physics3DData*> records;  // entity -> record
  explicit Physics3DWorld(vn::Allocator* a) : records(a) {}
};

// Binds the physics3D hooks and defines the physics3D, body3D and contact block types when
// no asset defined them first.
void register_physics3D();
// Gives a new world its physics entity; answers the collider-move listener's handle.
u32 init_physics3D(World world);
// The world teardown's part: the transform listener and the world's records.
void release_physics3D(WorldData& world);

void physics3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void physics3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void physics3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void physics3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
void physics3D_resolve(World world);

bool physics3D_has(Entity e);
Entity physics3D_entity(World world);
// The record of the world's physics entity; null when it is gone.
Physics3DData* physics3D_data(World world);
// Whether `e` is one of the entities the world's 3D physics set-up made.
bool physics3D_owns(const WorldData& world, Entity e);
// The contact block of the world's first simulation; 0 when the world is not valid or has none.
blocks::BlockStruct physics3D_contact_block(World world);

// The tick's step: the smaller of 0.1 s and the delta as a float (0 in an "edit" world), and
// the collision steps: that length over 1/60 s, rounded up, 1 to 3.
f32 physics3D_step_length(World world, f64 delta);
i32 physics3D_collision_steps(f32 step);

// Object layers are collision channels: two layers meet when both are below 32 and the pair
// table pairs them. The channel filter of the queries: any layer below 32 for a channel of 32
// or more, else the pair table.
bool object_layer_pair_filter3D(u32 layer_a, u32 layer_b);
bool channel_layer_filter3D(u32 channel, u32 layer);

// A piecewise-linear curve of (x, y) points.
struct LinearCurve {
  std::vector<glm::vec2> points;
};
// 16 samples of a curve with keys at x = i / 15, else the flat (0, 1), (1, 1).
void physics_curve_to_linear(curve::Curve curve, LinearCurve& out);

}  // namespace vorn::world
