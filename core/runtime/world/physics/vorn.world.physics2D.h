#pragma once

// 2D physics: the physics2D modifier owns one rigid2d world per carrying entity (every world
// gets one on the entity "world.physics2D", with a shared static body "physics2D.body");
// body2D gives an entity a rigid body, the six collider modifiers put shapes on bodies. The
// world's "sim" before-tick resyncs presets and scales, the physics2D tick moves transforms
// into bodies, steps, writes awake bodies back and gathers the step's contacts into the
// world's contact block. Bad modifier values are refused by one validation table per type
// before they reach the layer. Main thread only.

#include <functional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/physics/rigid2d/vorn.rigid2d.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics.events.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace vorn::world {

struct WorldData;
template <typename V>
struct MultiMap;

namespace physics2D {

constexpr const char* kPhysics2DName = "vorn: system/physics/physics2D.modifier";
constexpr const char* kBody2DName = "vorn: system/physics/body2D.modifier";
constexpr ID32 kPhysics2D = core::id32(kPhysics2DName);
constexpr ID32 kBody2D = core::id32(kBody2DName);
constexpr const char* kCharacter2DName = "vorn: system/physics/character2D.modifier";
constexpr ID32 kCharacter2D = core::id32(kCharacter2DName);
// Rows of this type carry a chain's "points" (float2) and "closed" flag.
constexpr const char* kChainAssetTypeName = "vorn: type/chain.asset";
constexpr ID32 kChainAssetType = core::id32(kChainAssetTypeName);
constexpr const char* kWorldEntityName = "world.physics2D";
constexpr const char* kStaticBodyName = "physics2D.body";

// The collider kinds, in their modifier order.
enum class ColliderKind : u8 { box, circle, capsule, polygon, segment, chain };
constexpr u32 kColliderKinds = 6;
// "vorn: system/physics/<kind>_collider2D.modifier".
const char* collider_type_name(ColliderKind kind);
ID32 collider_type(ColliderKind kind);
// The engine's own body2D block definition (a case that defines another puts it back with it).
const char* body2D_block_text();

// The step is capped at this many seconds.
constexpr f32 kMaxStep = 0.1f;
constexpr i32 kSubsteps = 4;

}  // namespace physics2D

// One physics2D modifier instance with its rigid2d world.
struct Physics2DWorld {
  u32 handle;
  u32 resolve_tick;  // "sim" before-tick running physics2D_resolve
  u32 joint_events_tick;  // "sim" after-tick delivering the joint breaks
  Entity entity;
  Entity static_body;
  u32 debug_draw_enabled;
  rigid2d::WorldId world_id;
  vn::Array<rigid2d::BodyId>* body_ids;
  vn::Array<Entity>* rescale_queue;
  vn::Hash<Entity>* collider_bodies;  // (collider type << 32 | collider entity) -> body entity
  u32 synced_generation;
  u32 synced_pairs;  // the pair table stamp the filters of bodies without responses follow
  u32 debug_draw;  // draw context, 0 when none
  blocks::BlockStruct contacts;
  MultiMap<blocks::BlockInstance>* contact_rows;  // body entity -> its rows of `contacts`
  vn::Hash<u8>* contact_pairs;  // shape pairs given a row by the last gather (memory kept)
  // The bodies' channels and responses by entity index for the gather, each entry stamped with
  // the gather that wrote it (memory kept).
  struct ContactBody {
    Entity entity;
    u32 stamp;
    u64 responses;
    u8 channel_slot;
  };
  vn::Array<ContactBody>* contact_bodies;
  u32 contact_stamp;
  ListenerTable* listeners;
  blocks::BlockStruct listener_block;  // the rows of one entity listener during delivery
};

struct Body2DData {
  u32 handle;
  Entity entity;
  glm::vec2 scale;
  rigid2d::BodyId body_id;
  u8 sensor;
  u8 channel_slot;
  u64 responses;
  u8 responses_overridden;
  ID32 preset;
};

// One shape or chain made for a collider.
struct Collider2DShape {
  Entity collider;
  ID32 type;  // the collider's modifier type
  Entity body_entity;
  rigid2d::ShapeId shape_id;
  rigid2d::ChainId chain_id;
};

// A kinematic character: queries the world, owns no shape.
struct Character2DData {
  u32 handle;
  Entity entity;
  Entity target;
  f32 half_height;
  f32 half_width;  // the capsule radius
  glm::vec2 offset;
  glm::vec2 velocity;  // kept between ticks
  u8 channel_slot;
  u64 responses;
  ID32 preset;
};

// The world's 2D state, made by init_physics2D.
struct Physics2DData {
  Entity physics2D_entity = 0;
  parray<Physics2DWorld> worlds;
  vn::Hash<u32> world_map;  // entity -> record handle
  parray<Body2DData> bodies;
  vn::Hash<u32> body_map;  // entity -> record handle
  parray<Collider2DShape> shapes;
  MultiMap<u32>* body_shapes;  // body entity -> handles in `shapes`
  // Colliders attached before their body had a record: body entity -> (type << 32 | collider).
  MultiMap<u64>* waiting;
  parray<Character2DData> characters;
  vn::Hash<u32> character_map;  // entity -> record handle
  // Refusal lines already written, by entity, type and line: each is written once.
  vn::Hash<u8> refused;
  explicit Physics2DData(vn::Allocator* a);
};

// --- world-systems rows ---------------------------------------------------------------------

// Defines the block types and registers every 2D hook (world module start).
void register_physics2D();
// Makes the world's 2D state and its "world.physics2D" entity (world creation).
void init_physics2D(WorldData& world);
// Frees what the world's detach hooks left (world teardown).
void release_physics2D(WorldData& world);
// True for the entities every world makes for itself: duplicate leaves them out.
bool physics2D_owns(WorldData& world, Entity e);

// --- world ----------------------------------------------------------------------------------

Physics2DWorld* physics2D_world(WorldData& world);
Body2DData* body2D_record(WorldData& world, Entity e);
void physics2D_resolve(World world);
void physics2D_apply_filter(WorldData& world, const Body2DData& body);
void physics2D_rescale_colliders(WorldData& world, Physics2DWorld& pw, Entity body, f32 sx, f32 sy);
physics::CollisionResponse physics2D_response(WorldData& world, Entity a, Entity b);
bool physics2D_pre_solve(rigid2d::ShapeId a, rigid2d::ShapeId b, const rigid2d::Manifold& manifold, void* context);
rigid2d::Filter body2D_filter(const Body2DData& body);
// The body's responses as its filter and pairs use them: its own with a preset or responses a
// script set, else the pair table's row of its channel.
u64 body2D_responses(const Body2DData& body);
// The rotation about z of a quaternion, normalised first; 0 for a zero quaternion.
f32 physics2D_angle(glm::quat q);

// --- stepping -------------------------------------------------------------------------------

void physics2D_transfer_to_bodies(WorldData& world, Physics2DWorld& pw);
void physics2D_transfer_to_transforms(WorldData& world);
void physics2D_gather_contacts(WorldData& world, Physics2DWorld& pw);
// The rigid2d world's step length for a world delta: 0 in an edit world, else min(d, 0.1).
f32 physics2D_step_time(bool edit, double delta);

// --- hooks ----------------------------------------------------------------------------------

void physics2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void physics2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void physics2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void physics2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
void body2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void body2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void body2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void body2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
// One set of hooks serves the six collider types; registration binds each type's kind.
void collider2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets, physics2D::ColliderKind kind);
void collider2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets, physics2D::ColliderKind kind);
void collider2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets, physics2D::ColliderKind kind);

// --- queries, listeners and accessors (vorn.world.physics2D.queries.cpp) ---------------------

// Trace filter of a channel: none (all bits) for 0 and, with a warn line, for an unknown one.
rigid2d::QueryFilter physics2D_trace_filter(ID32 channel);
// The body's and the collider's entity of a shape.
void physics2D_shape_entities(rigid2d::ShapeId shape, u32* body_entity, u32* collider_entity);

// Cast-ray blocks (0 when nothing is hit) and query-result blocks, per-frame scratch.
blocks::BlockStruct physics2D_cast_ray_closest(World world, glm::vec2 origin, glm::vec2 direction, f64 distance, ID32 channel);
blocks::BlockStruct physics2D_cast_ray(World world, glm::vec2 origin, glm::vec2 direction, f64 distance, ID32 channel);
blocks::BlockStruct physics2D_query_box(World world, glm::vec2 centre, glm::vec2 size, ID32 channel);
blocks::BlockStruct physics2D_query_circle(World world, glm::vec2 centre, f64 radius, ID32 channel);
// On: makes the world's debug draw context when it has none; off: clears and commits it.
void physics2D_set_debug_draw(World world, bool on);
// Draws every shape's outline into the debug context and commits it (the step, when on).
void physics2D_debug_draw(WorldData& world, Physics2DWorld& pw);
u32 physics2D_listen(World world, std::function<void(u32)> callback);
bool physics2D_unlisten(World world, u32 listener);

u32 body2D_listen(Entity e, std::function<void(u32)> callback);
bool body2D_unlisten(Entity e, u32 listener);
// Both corners (0, 0) without a body or shapes.
void body2D_get_aabb(Entity e, glm::vec2* min, glm::vec2* max);
void body2D_add_torque(Entity e, f32 torque);
void body2D_add_force(Entity e, glm::vec2 force);
void body2D_add_force_at(Entity e, glm::vec2 force, glm::vec2 point);
void body2D_add_force_and_torque(Entity e, glm::vec2 force, f32 torque);
void body2D_add_impulse(Entity e, glm::vec2 impulse);
void body2D_add_impulse_at(Entity e, glm::vec2 impulse, glm::vec2 point);
void body2D_add_angular_impulse(Entity e, f32 impulse);
void body2D_set_collision_channel(Entity e, ID32 channel);
// response: 0 ignore, 1 overlap, 2 block.
void body2D_set_collision_response(Entity e, ID32 channel, u32 response);
u32 body2D_get_collision_response(Entity e, ID32 channel);

// The step's contact rows to the world's 2D listeners.
void physics2D_deliver_contacts(Physics2DWorld& pw);

// --- characters (vorn.world.physics2D.bodies.cpp) ---------------------------------------------

void character2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void character2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void character2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void character2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
Character2DData* character2D_record(WorldData& world, Entity e);
// One tick of one character: gravity, jump, the move against the world's planes, the ground
// and the floor stick; writes the target's position and the outputs unless edit.
void character2D_move(Physics2DWorld& pw, Character2DData& c, double delta, bool edit);

// Builds the collider on the body again with its dimensions scaled (polygon and chain
// points too); the collider keeps no shapes only when the new build is refused.
void scale_sync(WorldData& world, Physics2DWorld& pw, Entity collider, ID32 type, Entity body, glm::vec2 scale);
// The registry entries of a body (tests and tools).
u32 collider2D_shape_count(WorldData& world, Entity body);

}  // namespace vorn::world
