#pragma once

// The 3D physics world: one simulation of the rigid3d layer per physics3D modifier instance
// (every world carries one on its entity "world.physics3D", with the static world body's
// entity "physics3D.body"), its set-up, hooks, the resolve before "sim", the tick's step and
// debug drawing, the contact block, the layer filters on the collision pair table and the
// curve conversion the vehicles use; contacts with their materials, launches, listeners and
// delivery (vorn.world.physics3D.contacts.cpp); queries and body accessors
// (vorn.world.physics3D.queries.cpp); mesh and convex hull colliders
// (vorn.world.physics3D.mesh.cpp); vehicles and wheels (vorn.world.physics3D.vehicle.h). Main
// thread only, but for the contact callbacks.

#include <mutex>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.character.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.vehicle.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics.events.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace vorn::world {

struct WorldData;
struct Vehicles3D;

inline const ID32 kPhysics3DModifier = core::id32("vorn: system/physics/physics3D.modifier");
inline const ID32 kBody3DModifier = core::id32("vorn: system/physics/body3D.modifier");
inline const ID32 kCharacter3DModifier = core::id32("vorn: system/physics/character3D.modifier");

// The collider kinds: the primitives, then the two built from data.
enum class Collider3DKind : u8 { sphere, box, capsule, cylinder, plane, mesh, convex_hull };
constexpr u32 kCollider3DKinds = 7;
// Rows of this asset type carry a hull's "points" (float3).
constexpr const char* kPointSetAssetTypeName = "vorn: type/point_set.asset";
constexpr ID32 kPointSetAssetType = core::id32(kPointSetAssetTypeName);
// A hull takes at most this many points; the rest are left out with one warn line.
constexpr u32 kMaxHullPoints = 4096;
// "vorn: system/physics/<kind>_collider3D.modifier".
const char* collider3D_type_name(Collider3DKind kind);
ID32 collider3D_type(Collider3DKind kind);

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
// delivered and cleared by the resolve) and the bookkeeping its callbacks share, under
// `mutex` (the step may call them from any thread). `pairs` is keyed by the FNV-1a 64 of
// {first body id, second body id, first sub-shape, second sub-shape}; `entity_rows` lists
// each row under both body entities (appended, sorted by entity when first looked up).
struct ContactListener3D {
  struct Pair {
    Entity body = 0, collider = 0, other_body = 0, other_collider = 0;
    u32 response = 0;
  };
  blocks::BlockStruct contact_block = 0;
  vn::Hash<Pair> pairs{vn::default_allocator()};
  std::vector<std::pair<Entity, blocks::BlockInstance>> entity_rows;
  bool entity_rows_sorted = true;
  // The contact block's field indices (found again at each resolve) and the row texts' ids.
  ContactRowFields fields{0};
  ID32 begin = 0, active = 0, end = 0, hit = 0, overlap = 0;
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
  glm::vec4 colour{1.0f};  // of the last line drawn
  f32 line_width = 1.0f;
};
// One line of the debug view; colour bytes red, green, blue, alpha from the low byte up.
void debug_renderer_line(DebugRenderer3D& r, glm::dvec3 a, glm::dvec3 b, u32 rgba);

struct Physics3DData {
  u32 handle = 0;
  u32 tick_before = 0;
  u32 tick_after = 0;  // the emission after "sim"
  Entity world_body_entity = 0;
  u32 debug_draw = 0;
  DebugRenderer3D* debug_renderer = nullptr;
  rigid3d::WorldId system;
  vn::Array<u32> bodies_to_add;
  vn::Array<u32> bodies_to_remove;
  vn::Array<u32> bodies_to_destroy;
  vn::Array<Entity> rebuild_queue;
  vn::Hash<Entity> collider_owner;  // collider3D_key -> body entity
  std::vector<std::pair<Entity, rigid3d::ShapeRef>> entity_shapes;
  vn::Hash<Entity> character_targets;
  ContactListener3D* contact_listener = nullptr;
  vn::Array<VelocityChange3D> velocity_changes;
  // Seconds stepped (the sum of the ticks' step lengths): the launch cooldowns' clock.
  f64 time = 0.0;
  World world = 0;
  // Body and world listeners of contacts (filter: the body entity, 0 for the world), and
  // character listeners; the scratch blocks of their filtered deliveries.
  ListenerTable* contact_listeners = nullptr;
  ListenerTable* character_listeners = nullptr;
  blocks::BlockStruct contact_filter_block = 0;
  // Character events, double-buffered: writers add to `character_events[character_current]`.
  blocks::BlockStruct character_events[2] = {0, 0};
  u32 character_current = 0;
  blocks::BlockStruct character_filter_block = 0;
  u32 rebake_generation = 0;
  // The limits the simulation was made with.
  u32 max_bodies = 0, max_body_pairs = 0, max_contact_constraints = 0;
  explicit Physics3DData(vn::Allocator* a);
};

// One body3D modifier instance: its body in the world's simulation.
struct Body3DData {
  u32 handle = 0;
  Entity entity = 0;
  glm::vec3 scale{1.0f};  // the world scale the current shape was built with
  u32 body_id = rigid3d::kInvalidBody;
  u8 debug_draw = 1;
  u8 channel_slot = 255;
  u64 responses = 0;
  u8 responses_overridden = 0;
  ID32 preset = 0;
};

// One collider's shape filed under the body entity it belongs to.
struct Collider3DShape {
  Entity collider = 0;
  ID32 type = 0;  // the collider's modifier type
  Entity body_entity = 0;
  rigid3d::ShapeRef shape;
};

// The contact handling of one character: the flags the character step sets each tick, the
// last launch time of each body it touched, the clock those times come from.
struct Character3DContactListener {
  bool allow_sliding = false;
  bool hold_on_slopes = true;
  rigid3d::Character* character = nullptr;
  World world = 0;
  Entity entity = 0;
  std::unordered_map<u32, f64> launch_times;
  f64 (*clock)() = nullptr;  // the physics record's stepped time unless set
};

// One character3D modifier instance: its virtual character (which holds its shape).
struct Character3DRecord {
  u32 handle = 0;
  Entity entity = 0;
  Entity target = 0;  // the entity whose transform places it (itself when the link is empty)
  u8 debug_draw = 0, manual_tick = 0, active_contacts_enabled = 0;
  rigid3d::Character* character = nullptr;
  Character3DContactListener* listener = nullptr;
  glm::vec3 smoothed_velocity{0.0f};
  u8 channel_slot = 0;
  u64 responses = 0;
  u8 channel_override = 0;
  ID32 preset = 0;
  u8 refused_warned = 0;  // a tick's non-finite input was told once
  // The placing entity's pose when the tick last placed the character or wrote it back: a
  // transform still there leaves the character where the script's moves put it.
  glm::dvec3 placed_pos{0.0};
  glm::quat placed_rot{1.0f, 0.0f, 0.0f, 0.0f};
  u8 placed = 0;
  u8 stepped = 0;  // its ground is known: contacts refreshed before its first step
};

// The world's 3D physics records: the physics entity and its records by entity, the body
// records, the character records and the collider-shape registry.
struct Physics3DWorld {
  Entity physics_entity = 0;
  u32 transform_listener = 0;
  vn::Hash<Physics3DData*> records;  // entity -> record
  parray<Body3DData> bodies;
  vn::Hash<u32> body_map;  // entity -> handle in `bodies`
  // Body entity -> its colliders' shapes, in compound order.
  std::unordered_map<Entity, std::vector<Collider3DShape>> body_shapes;
  vn::Hash<u8> limit_warned;  // bodies waiting at the body limit, each told once
  parray<Character3DRecord> characters;
  vn::Hash<u32> character_map;  // entity -> handle in `characters`
  Vehicles3D* vehicles = nullptr;  // made by the first vehicle or wheel
  explicit Physics3DWorld(vn::Allocator* a)
      : records(a), bodies(a), body_map(a), limit_warned(a), characters(a), character_map(a) {}
};

// The key of a collider in `collider_owner`: its type and entity, so that two collider kinds
// on one entity keep both shapes.
inline u64 collider3D_key(ID32 type, Entity collider) { return (u64)type << 32 | (u64)collider; }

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

// --- bodies and colliders (vorn.world.physics3D.bodies.cpp) ----------------------------------

bool body3D_has(Entity e);
Body3DData* body3D_record(WorldData& world, Entity e);
// Creates, re-creates or reshapes the bodies of the rebuild queue. An entity whose body
// cannot be made at the body limit stays queued for the next resolve.
void body3D_resolve(WorldData& world, Physics3DData& p);
// Before a body is made again or goes: the joints and vehicles on it take their constraints
// out and wait, pending, to be built against the body the next resolve has. A shape swap
// keeps them: the rigid3d layer moves their anchors with the body's centre of mass.
void body3D_drop_constraints(WorldData& world, Entity body);
// The compound of the colliders filed under the body, scaled by its world scale (stored in
// the record); the empty shape without colliders.
rigid3d::ShapeRef body3D_build_shape(WorldData& world, Body3DData& body);
// The registry writes; each queues the body for a rebuild.
void body3D_add_collider_shape(WorldData& world, Physics3DData& p, Entity body, Entity collider, ID32 type, rigid3d::ShapeRef shape);
void body3D_replace_collider_shape(WorldData& world, Physics3DData& p, Entity body, Entity collider, ID32 type, rigid3d::ShapeRef shape);
void body3D_remove_collider_shape(WorldData& world, Physics3DData& p, Entity body, Entity collider, ID32 type);
// The shape a collider contributes (a shape_only one first); empty when none.
rigid3d::ShapeRef find_collider_shape(WorldData& world, Physics3DData& p, Entity collider, ID32 type);
// The shape a collider's fields build, with the collider as user data and its material; empty
// (with one warn line) when its values are refused.
rigid3d::ShapeRef collider3D_make_shape(Entity collider, Collider3DKind kind);
// Moves every body to its entity's transform (only when the pose changed, so sleeping bodies
// stay asleep) and queues a rebuild when the world scale moved by more than 0.01.
void physics3D_transfer_in(WorldData& world, Physics3DData& p);
// Writes the active bodies' poses to their transforms as "override" changes.
void physics3D_write_back(WorldData& world, Physics3DData& p);
// After a preset rebake: each preset-driven body takes its preset's slot and responses.
void physics3D_sync_presets(WorldData& world, Physics3DData& p);

void body3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void body3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void body3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void body3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
// One set of hooks serves the five collider types; registration binds each type's kind.
void collider3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind);
void collider3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind);
void collider3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind);
// Defines the body3D and collider blocks and binds their hooks (from register_physics3D).
void register_bodies3D();

// --- mesh and convex hull colliders (vorn.world.physics3D.mesh.cpp) -------------------------

// The triangles of one level of a loaded mesh (the empty shape when the handle is not a live
// mesh, the level is out of range or no element is usable), each element's material from the
// map, its own name and asset id, or the fallback.
rigid3d::ShapeRef make_mesh3D(Entity collider, ID32 mesh_id, u32 mesh_handle, i32 level, const physics::MaterialMap* map,
                              ID32 fallback_material);
// The hull's points: the point-set asset row's when `shape` names one, the collider's own
// otherwise; at most kMaxHullPoints.
u32 gather_hull_points(blocks::BlockStruct data, blocks::BlockInstance row, Entity collider, std::vector<glm::vec3>& out);
// Null for fewer than 4 points (silently) or points the layer refuses (with a warn line).
rigid3d::ShapeRef make_convex_hull3D(Entity collider, f64 density, f64 radius, const glm::vec3* points, u32 count);
// The mesh or hull shape a collider's current fields build.
rigid3d::ShapeRef collider3D_make_data_shape(Entity collider, Collider3DKind kind);
// Defines the point-set asset type when no asset defined it first.
void register_point_sets3D();

// The tick's step: the smaller of 0.1 s and the delta as a float (0 in an "edit" world), and
// the collision steps: that length over 1/60 s, rounded up, 1 to 3.
f32 physics3D_step_length(World world, f64 delta);
i32 physics3D_collision_steps(f32 step);

// Object layers are collision channels: two layers meet when both are below 32 and the pair
// table pairs them. The channel filter of the queries: any layer below 32 for a channel of 32
// or more, else the pair table.
bool object_layer_pair_filter3D(u32 layer_a, u32 layer_b);
bool channel_layer_filter3D(u32 channel, u32 layer);

// --- contacts, listeners and delivery (vorn.world.physics3D.contacts.cpp) ------------------

// The rigid3d callbacks of a simulation's contact listener (context: its Physics3DData).
rigid3d::ContactListener contact_listener3D(Physics3DData& p);
// 2 (block) when either entity has no body record with a preset or hand-set responses, else
// the two records' response: 0 ignore, 1 overlap, 2 block.
u32 contact_response(WorldData& world, Entity a, Entity b);
// A launch material on `from` queues a velocity change for `to` (a dynamic body): once per
// cooldown, along the launch velocity turned by `from`'s rotation.
void apply_launch3D(Physics3DData& p, rigid3d::BodyId from, rigid3d::BodyId to, const physics::PhysicsMaterial& m);
// The combined friction, restitution and surface velocity of two sub-shapes' materials.
void apply_contact_materials3D(const physics::PhysicsMaterial* m1, const physics::PhysicsMaterial* m2, rigid3d::ContactSettings& s);

// Adds an unfiltered node to the world's contact listeners; 0 without a physics entity.
u32 physics3D_listen(World world, std::function<void(u32)> callback);
bool physics3D_unlisten(World world, u32 listener);
// The contact rows to the contact listeners, then cleared by the resolve.
void physics3D_deliver_contacts(Physics3DData& p);
// One event block to a pool: entity listeners get the rows whose `filter_field` holds their
// entity (none when the type lacks the field).
void physics3D_deliver_events(blocks::BlockStruct events, blocks::BlockStruct& filter_block, ListenerTable* pool, ID32 filter_field);
// Swaps each double-buffered event pair with rows and delivers the filled block, then clears
// it; run after "sim" and at the end of each resolve.
void physics3D_emit_events(World world);
// The block character events are written to now; 0 without one.
blocks::BlockStruct physics3D_character_events(Physics3DData& p);
u32 character3D_listen(Entity e, std::function<void(u32)> callback);

// --- queries and body accessors (vorn.world.physics3D.queries.cpp) ------------------------

// The channel's slot, 255 for no filter (0, or unknown with a warn line).
u8 physics3D_trace_channel(ID32 channel);
// Query-result blocks (per-frame scratch, empty when refused or nothing is found) and
// cast-ray blocks (0 when nothing is hit or the ray is refused).
blocks::BlockStruct physics3D_query_box(World world, glm::dvec3 centre, glm::vec3 size, ID32 channel);
blocks::BlockStruct physics3D_query_sphere(World world, glm::dvec3 centre, f64 radius, ID32 channel);
blocks::BlockStruct physics3D_cast_ray_closest(World world, glm::dvec3 origin, glm::vec3 direction, f64 distance, ID32 channel);
blocks::BlockStruct physics3D_cast_ray(World world, glm::dvec3 origin, glm::vec3 direction, f64 distance, ID32 channel);
void physics3D_set_debug_draw(World world, bool on);

u32 body3D_listen(Entity e, std::function<void(u32)> callback);
bool body3D_unlisten(Entity e, u32 listener);
// Both corners zero without a body or a built one.
void body3D_get_aabb(Entity e, glm::vec3* min, glm::vec3* max);
void body3D_add_torque(Entity e, glm::vec3 torque);
void body3D_add_force(Entity e, glm::vec3 force);
void body3D_add_force_at(Entity e, glm::vec3 force, glm::vec3 point);
void body3D_add_force_and_torque(Entity e, glm::vec3 force, glm::vec3 torque);
void body3D_add_impulse(Entity e, glm::vec3 impulse);
void body3D_add_impulse_at(Entity e, glm::vec3 impulse, glm::vec3 point);
void body3D_add_angular_impulse(Entity e, glm::vec3 impulse);
void body3D_set_linear_velocity(Entity e, glm::vec3 velocity);
void body3D_set_angular_velocity(Entity e, glm::vec3 velocity);
glm::vec3 body3D_get_linear_velocity(Entity e);
glm::vec3 body3D_get_angular_velocity(Entity e);
void body3D_stop(Entity e);
void body3D_set_collision_channel(Entity e, ID32 channel);
// response: 0 ignore, 1 overlap, 2 block.
void body3D_set_collision_response(Entity e, ID32 channel, u32 response);
u32 body3D_get_collision_response(Entity e, ID32 channel);

// --- characters (vorn.world.physics3D.character.cpp) ----------------------------------------

// Defines the character3D block and binds its hooks (from register_physics3D).
void register_characters3D();
void character3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void character3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void character3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void character3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
bool character3D_has(Entity e);
Character3DRecord* character3D_record(WorldData& world, Entity e);
// The tick's part: each character placed on its target's transform, then stepped (before the
// simulation step); and after the step the targets' transforms from the characters.
void physics3D_step_characters(WorldData& world, Physics3DData& p, f64 dt);
void physics3D_write_back_characters(WorldData& world);
// One tick of one character: its input fields into a velocity, the extended update, the
// results back into its fields (not in an "edit" world).
void character3D_step(WorldData& world, Character3DRecord& c, Physics3DData& p, f64 dt);
// A character's debug view: its axes (0.1) at the centre of mass; off the air its ground point
// (red), ground normal × 2 (green) and ground velocity (blue); its velocity (yellow).
void character3D_debug_draw(DebugRenderer3D& r, const rigid3d::Character& c, glm::vec3 velocity);
// The extended-update settings the step takes from the character's fields.
rigid3d::ExtendedUpdateSettings character3D_step_settings(Entity e);
// The characters' share of a preset rebake: each one not set by hand takes its preset's slot.
void physics3D_sync_character_presets(WorldData& world);
// Frees every character of the world (the teardown's part).
void release_characters3D(WorldData& world);

// The character operations of the script class; each does nothing, or answers the default,
// for an entity without a character.
bool character3D_unlisten(Entity e, u32 listener);
glm::vec3 character3D_cancel_velocity_towards_steep_slopes(Entity e, glm::vec3 velocity);
bool character3D_is_supported(Entity e);
bool character3D_is_slope_too_steep(Entity e, glm::vec3 normal);
void character3D_refresh_contacts(Entity e);
void character3D_update_ground_velocity(Entity e);
void character3D_start_tracking_contact_changes(Entity e);
void character3D_finish_tracking_contact_changes(Entity e);
bool character3D_set_shape(Entity e, Entity shape_entity, f32 max_penetration);
void character3D_set_inner_body_shape(Entity e, Entity shape_entity);
void character3D_set_material(Entity e, ID32 material);
// One row in the frame's contact block; 0 without a character.
blocks::BlockStruct character3D_check_collision(Entity e, glm::dvec3 position, glm::quat rotation, Entity shape_entity,
                                                f32 max_separation);
void character3D_update(Entity e, f32 dt, glm::vec3 gravity);
// The settings from row 0 of `settings` (the defaults for a missing block or field).
void character3D_extended_update(Entity e, f32 dt, glm::vec3 gravity, blocks::BlockStruct settings);
bool character3D_can_walk_stairs(Entity e, glm::vec3 linear_velocity);
bool character3D_walk_stairs(Entity e, f32 dt, glm::vec3 step_up, glm::vec3 step_forward, glm::vec3 step_forward_test,
                             glm::vec3 step_down_extra);
bool character3D_stick_to_floor(Entity e, glm::vec3 step_down);

// A piecewise-linear curve of (x, y) points (the vehicle layer's).
using LinearCurve = rigid3d::LinearCurve;
// 16 samples of a curve with keys at x = i / 15, else the flat (0, 1), (1, 1).
void physics_curve_to_linear(curve::Curve curve, LinearCurve& out);

}  // namespace vorn::world
