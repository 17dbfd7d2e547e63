#pragma once

// Joints: the joint2D modifier ties two 2D bodies with a rigid2d joint
// (vorn.world.physics2D.joints.cpp), the joint3D modifier two 3D bodies with a rigid3d
// constraint (vorn.world.physics3D.joints.cpp). Hooks keep one record per joint entity; the
// resolves build pending records once both bodies exist; ticks write the readouts and break a
// joint whose reaction force exceeds its break force. Breaks become rows of the joint-break
// block, handed to joint listeners at the next delivery, never inside the call that breaks.
// Limits the libraries refuse keep the joint pending with one warn line per change.
// Main thread only.

#include <functional>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/physics/rigid2d/vorn.rigid2d.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.joints.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics.events.h"

namespace vorn::world {

struct WorldData;
struct Physics3DData;
namespace physics {
struct FieldRow;
}

constexpr const char* kJoint2DName = "vorn: system/physics/joint2D.modifier";
constexpr const char* kJoint3DName = "vorn: system/physics/joint3D.modifier";
constexpr const char* kJointBreakBlockName = "vorn: system/physics/joint_break.block";
constexpr ID32 kJoint2DModifier = core::id32(kJoint2DName);
constexpr ID32 kJoint3DModifier = core::id32(kJoint3DName);
constexpr ID32 kJointBreakBlock = core::id32(kJointBreakBlockName);

// Kinds and their names: 0 hinge, 1 slider, 2 distance, 3 weld, 4 ball (3D only).
enum class JointKind : u8 { hinge, slider, distance, weld, ball };
const char* joint_kind_name(JointKind kind);
// "slider", "distance", "weld" (and in 3D "ball") name their kinds; anything else is a hinge.
JointKind joint_kind_of(ID32 kind, bool allow_ball);

struct Joint2DRecord {
  u32 handle = 0;
  Entity entity = 0;
  JointKind kind = JointKind::hinge;
  Entity body_a = 0, body_b = 0;
  rigid2d::JointId joint;
  u8 pending = 0;
  u8 broken = 0;
  f32 break_force = 0.0f;
  u8 collide_connected = 0;
  u8 refused = 0;  // the refusal line of the current fields was written
  blocks::BlockInstance instance = 0;  // the modifier instance it was defined from
};

struct Joint3DRecord {
  u32 handle = 0;
  Entity entity = 0;
  JointKind kind = JointKind::hinge;
  Entity body_a = 0, body_b = 0;
  rigid3d::ConstraintId constraint;
  u8 pending = 0;
  u8 broken = 0;
  f32 break_force = 0.0f;
  u8 collide_connected = 0;
  u8 refused = 0;
  blocks::BlockInstance instance = 0;
};

// Breaks waiting for a delivery: writers add to `current`; a delivery swaps it with `spare`.
struct JointEvents {
  blocks::BlockStruct current = 0;
  blocks::BlockStruct spare = 0;
  blocks::BlockStruct scratch = 0;  // an entity listener's rows
  ListenerTable* listeners = nullptr;
};

// A world's joints, made with its first joint record or listener.
struct JointsData {
  parray<Joint2DRecord> joints2D;
  vn::Hash<u32> map2D;  // entity -> handle
  JointEvents events2D;
  parray<Joint3DRecord> joints3D;
  vn::Hash<u32> map3D;
  JointEvents events3D;
  // Body entity -> the 3D joint entities that name it.
  std::unordered_map<Entity, std::vector<Entity>> bodies3D;
  explicit JointsData(vn::Allocator* a) : joints2D(a), map2D(a), joints3D(a), map3D(a) {}
};

JointsData* joints_data(WorldData& world);  // made on first use
void release_joints(WorldData& world);

// The joint2D, joint3D and joint-break block types where no asset defined them first, and
// the hooks of each side (from register_physics2D and register_physics3D).
void register_joints2D();
void register_joints3D();

// Whether a change of the field rebuilds a joint (any field the build reads).
bool joint_rebuild_field(ID32 field);
// Why a row's limits or motor cannot reach a library (hinge limits beyond ±max_hinge_deg);
// null when they can.
const char* joint_limit_refusal(JointKind kind, const physics::FieldRow& row, f64 max_hinge_deg);
// The readout fields of a joint block, found once per batch (-1 for those it lacks), and their
// writes: each only when the row has the field and its value differs.
struct JointReadouts {
  blocks::BlockStruct data;
  i32 position, speed, force, broken;
  blocks::BlockFieldType position_type, speed_type, force_type, broken_type;
  explicit JointReadouts(blocks::BlockStruct data);
  // One row's readouts, each written only when it differs; the engine's own field types are
  // read and written directly, others through the joint_write_* conversions.
  void write(blocks::BlockInstance row, f64 position_value, f64 speed_value, glm::vec3 force_value,
             bool broken_value) const;
  void write_broken(blocks::BlockInstance row, bool broken_value) const;
};
void joint_write_number(blocks::BlockStruct data, blocks::BlockInstance row, i32 field, f64 v);
void joint_write_flag(blocks::BlockStruct data, blocks::BlockInstance row, i32 field, bool v);
// A float2 field takes x and y.
void joint_write_vector(blocks::BlockStruct data, blocks::BlockInstance row, i32 field, glm::vec3 v);

// An entity listener on the joint events of one side (3D when `three_d`) of e's world.
u32 joint_listen(Entity e, bool three_d, std::function<void(u32)> callback, const char* site);
bool joint_unlisten(Entity e, bool three_d, u32 listener);

// One break row: the tagged joint entity, the kind's name, the force and its magnitude.
void joint_record_event(JointEvents& events, Entity joint, JointKind kind, f64 magnitude, glm::vec3 force);
// Swaps the pair, hands the taken rows to the listeners (entity listeners: rows of their
// joint), clears it. Breaks recorded meanwhile wait for the next delivery.
void joint_deliver(JointEvents& events);

// --- 2D (vorn.world.physics2D.joints.cpp) ------------------------------------------------------

void joint2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void joint2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void joint2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void joint2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
bool joint2D_has(Entity e);
Joint2DRecord* joint2D_record(Entity e);
u32 joint2D_listen(Entity e, std::function<void(u32)> callback);
bool joint2D_unlisten(Entity e, u32 listener);
void joint2D_break(Entity e);
void joint2D_rebuild(Entity e);
// Builds a pending, unbroken record once both bodies have rigid2d bodies.
void joint2D_build(WorldData& world, Joint2DRecord& joint, const ModifierView& view);
// The 2D resolve's step: every pending, unbroken record.
void joint2D_build_pending(WorldData& world);
void joint2D_deliver_events(World world);

// --- 3D (vorn.world.physics3D.joints.cpp) ------------------------------------------------------

void joint3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void joint3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void joint3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void joint3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
bool joint3D_has(Entity e);
Joint3DRecord* joint3D_record(Entity e);
u32 joint3D_listen(Entity e, std::function<void(u32)> callback);
bool joint3D_unlisten(Entity e, u32 listener);
void joint3D_break(Entity e);
void joint3D_rebuild(Entity e);
void joint3D_build(WorldData& world, Joint3DRecord& joint, const ModifierView& view);
void joint3D_remove_constraint(WorldData& world, Joint3DRecord& joint);
void joint3D_record_event(WorldData& world, Joint3DRecord& joint, f64 magnitude, glm::vec3 force);
// The 3D resolve's step, after the new bodies are added.
void joint3D_build_pending(WorldData& world, Physics3DData& p);
// The joints' share of body3D_drop_constraints: those naming the body drop their constraints
// and, unless broken, wait for the next build.
void joint3D_drop_constraints(WorldData& world, Entity body);
// The emission's share: the world's 3D joint events.
void joint3D_emit_events(WorldData& world);
// The hinge and slider frame: the axis made unit ((0, 1, 0) when shorter than 1e-6) and its
// normal, the unit cross product with x, or with y when the axis is near x.
void joint3D_axes(glm::vec3 axis, glm::dvec3& unit_axis, glm::dvec3& normal);

}  // namespace vorn::world
