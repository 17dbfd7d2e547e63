// 2D joints on rigid2d joints: records kept by the joint2D hooks, built by the 2D resolve
// once both bodies have rigid2d bodies, read and broken by the tick, their breaks delivered
// after "sim". A joint whose body lost its rigid2d body finds its id stale and waits again.

#include <spdlog/spdlog.h>

#include <cmath>

#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"

namespace vorn::world {

namespace r2 = rigid2d;
using physics::FieldRow;

namespace {

// The library takes revolute limits within ±0.99π.
constexpr f64 kMaxHingeDeg = 178.2;

Joint2DRecord* find2D(JointsData& j, Entity e) { return keyed_find(j.map2D, j.joints2D, e); }

glm::vec2 vec2_of(const FieldRow& row, const char* name, glm::vec2 def) {
  const blocks::BlockFieldValue v = row.value(name);
  return v.type == blocks::BlockFieldType::f32vec2 || v.type == blocks::BlockFieldType::float2 ? v.as.f32vec2 : def;
}

void define2D(Joint2DRecord& r, const FieldRow& row) {
  r.kind = joint_kind_of(row.id("kind", 0), false);
  r.collide_connected = row.flag("collide_connected", false) ? 1 : 0;
  r.body_a = row.link("body_a", r.entity);
  r.body_b = row.link("body_b", r.entity);
  r.pending = entity::valid(r.body_a) && entity::valid(r.body_b) ? 1 : 0;
  r.broken = 0;
  r.refused = 0;
}

const char* refusal2D(JointKind kind, const FieldRow& row) {
  if (!finite2(vec2_of(row, "anchor_a", {})) || !finite2(vec2_of(row, "anchor_b", {})) ||
      !finite2(vec2_of(row, "slider_axis", {1.0f, 0.0f})))
    return "has an anchor or axis that is not finite";
  return joint_limit_refusal(kind, row, kMaxHingeDeg);
}

void destroy_joint(Joint2DRecord& r) {
  if (r.joint.index1) r2::destroy_joint(r.joint);
  r.joint = {};
}

// A built joint whose id went stale with a body is not built any more.
bool built(Joint2DRecord& r) {
  if (!r.joint.index1) return false;
  if (r2::joint_is_valid(r.joint)) return true;
  r.joint = {};
  if (!r.broken) r.pending = entity::valid(r.body_a) && entity::valid(r.body_b) ? 1 : 0;
  return false;
}

glm::vec2 force_of(Joint2DRecord& r) {
  if (!built(r)) return glm::vec2(0.0f);
  const r2::Vec2 f = r2::joint_constraint_force(r.joint);
  return glm::vec2(f.x, f.y);
}

void record_break(WorldData& w, Joint2DRecord& r, glm::vec2 force) {
  joint_record_event(joints_data(w)->events2D, r.entity, r.kind, glm::length(glm::dvec2(force)), glm::vec3(force, 0.0f));
}

}  // namespace

void joint2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  JointsData& j = *joints_data(*w);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    const FieldRow row{data, item.instance};
    // Removed and added again in one frame: the new instance takes the record over.
    Joint2DRecord* added = find2D(j, e);
    if (added) {
      destroy_joint(*added);
    } else {
      Joint2DRecord r;
      r.entity = e;
      added = keyed_add(j.map2D, j.joints2D, e, r);
      if (!added) return;
      added->handle = vn::hash::get(j.map2D, (u64)e, 0u);
    }
    added->instance = item.instance;
    added->break_force = (f32)row.number("break_force", 0.0);
    define2D(*added, row);
    if (!added->pending)
      spdlog::warn("vorn / world / physics2D / joint2D / entity `{}` missing body_a or body_b - joint not created\n", name_or(e, "<unknown>"));
  });
}

void joint2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_joints) return;
  JointsData& j = *w->_joints;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    Joint2DRecord* r = find2D(j, (Entity)item.entity);
    if (!r || (item.instance && r->instance != item.instance)) return;
    destroy_joint(*r);
    keyed_remove(j.map2D, j.joints2D, (Entity)item.entity);
  });
}

void joint2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::joint2D_on_changed");
  WorldData* w = get_data(world);
  if (!w || !w->_joints) return;
  JointsData& j = *w->_joints;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) {
    Joint2DRecord* r = find2D(j, e);
    if (!r) return;
    if (item.field == core::id32("break_force")) {
      r->break_force = (f32)FieldRow{item.block, item.instance}.number("break_force", 0.0);
    } else if (joint_rebuild_field(item.field)) {
      destroy_joint(*r);
      define2D(*r, FieldRow::of(kJoint2DModifier, e));
    }
  });
}

void joint2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::joint2D_on_tick");
  WorldData* w = get_data(world);
  if (!w || !w->_joints || !w->_physics2D || !entity::valid(w->_physics2D->physics2D_entity)) return;
  JointsData& j = *w->_joints;
  const JointReadouts f(data);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    Joint2DRecord* r = find2D(j, (Entity)item.entity);
    if (!r || !blocks::valid_instance(data, item.instance)) return;
    f64 position = 0.0, speed = 0.0;
    glm::vec2 force(0.0f);
    if (!r->broken && built(*r)) {
      position = r2::joint_position(r->joint);
      speed = r2::joint_speed(r->joint);
      if (r->kind == JointKind::hinge) {
        position *= physics::kRadToDeg;
        speed *= physics::kRadToDeg;
      }
      force = force_of(*r);
    }
    f.write(item.instance, position, speed, glm::vec3(force, 0.0f), r->broken != 0);
    if (r->broken || !(r->break_force > 0.0f) || !(glm::length(force) > r->break_force)) return;
    destroy_joint(*r);
    r->pending = 0;
    r->broken = 1;
    record_break(*w, *r, force);
    f.write_broken(item.instance, true);
  });
}

bool joint2D_has(Entity e) { return joint2D_record(e) != nullptr; }

Joint2DRecord* joint2D_record(Entity e) {
  if (!entity::valid(e)) return nullptr;
  WorldData* w = get_data(entity::get_world(e));
  return w && w->_joints ? find2D(*w->_joints, e) : nullptr;
}

u32 joint2D_listen(Entity e, std::function<void(u32)> callback) { return joint_listen(e, false, std::move(callback), "joint2D_listen"); }
bool joint2D_unlisten(Entity e, u32 listener) { return joint_unlisten(e, false, listener); }

void joint2D_break(Entity e) {
  Joint2DRecord* r = joint2D_record(e);
  if (!r || r->broken) return;
  const glm::vec2 force = force_of(*r);
  destroy_joint(*r);
  r->pending = 0;
  r->broken = 1;
  record_break(*get_data(entity::get_world(e)), *r, force);
}

void joint2D_rebuild(Entity e) {
  Joint2DRecord* r = joint2D_record(e);
  if (!r || !r->broken) return;
  r->broken = 0;
  r->pending = 1;
}

void joint2D_build(WorldData& w, Joint2DRecord& r, const ModifierView& view) {
  if (!view.valid || !entity::valid(r.body_a) || !entity::valid(r.body_b)) return;
  Physics2DWorld* pw = physics2D_world(w);
  Body2DData* a = body2D_record(w, r.body_a);
  Body2DData* b = body2D_record(w, r.body_b);
  if (!pw || !a || !b || !r2::body_is_valid(a->body_id) || !r2::body_is_valid(b->body_id)) return;
  const FieldRow row{view.data, view.instance};
  if (const char* why = refusal2D(r.kind, row)) {
    if (!r.refused)
      spdlog::warn("vorn / world / physics2D / joint2D / entity `{}` {} - joint kept pending\n", name_or(r.entity, "<unknown>"), why);
    r.refused = 1;
    return;
  }
  r2::JointDef def;
  def.body_a = a->body_id;
  def.body_b = b->body_id;
  const glm::vec2 pa = vec2_of(row, "anchor_a", {}), pb = vec2_of(row, "anchor_b", {});
  def.anchor_a = {pa.x, pa.y};
  def.anchor_b = {pb.x, pb.y};
  def.collide_connected = r.collide_connected != 0;
  switch (r.kind) {
    case JointKind::slider: {
      def.kind = r2::JointKind::prismatic;
      glm::vec2 axis = vec2_of(row, "slider_axis", {1.0f, 0.0f});
      const f32 len = glm::length(axis);
      axis = len < 1e-6f ? glm::vec2(1.0f, 0.0f) : axis / len;
      def.axis = {axis.x, axis.y};
      def.enable_limit = row.flag("slider_limit_enabled", false);
      def.lower = (f32)row.number("slider_limit_lower", 0.0);
      def.upper = (f32)row.number("slider_limit_upper", 0.0);
      def.enable_motor = row.flag("slider_motor_enabled", false);
      def.motor_speed = (f32)row.number("slider_motor_target_speed", 0.0);
      def.max_motor = (f32)row.number("slider_motor_max_force", 0.0);
      break;
    }
    case JointKind::distance:
      def.kind = r2::JointKind::distance;
      def.min_length = (f32)row.number("distance_min", 0.0);
      def.max_length = (f32)row.number("distance_max", 0.0);
      break;
    case JointKind::weld:
      def.kind = r2::JointKind::weld;
      break;
    default:
      def.kind = r2::JointKind::revolute;
      def.enable_limit = row.flag("hinge_limit_enabled", false);
      def.lower = (f32)((f32)row.number("hinge_limit_lower_deg", 0.0) * physics::kDegToRad);
      def.upper = (f32)((f32)row.number("hinge_limit_upper_deg", 0.0) * physics::kDegToRad);
      def.enable_motor = row.flag("hinge_motor_enabled", false);
      def.motor_speed = (f32)(row.number("hinge_motor_target_speed_deg", 0.0) * physics::kDegToRad);
      def.max_motor = (f32)row.number("hinge_motor_max_torque", 0.0);
      break;
  }
  const r2::JointId id = r2::create_joint(pw->world_id, def);
  if (!id.index1) return;
  r.joint = id;
  r.pending = 0;
  spdlog::info("vorn / world / physics2D / joint2D / created {} between `{}` and `{}`\n", joint_kind_name(r.kind), name_or(r.body_a, "<unknown>"),
               name_or(r.body_b, "<unknown>"));
}

void joint2D_build_pending(WorldData& w) {
  if (!w._joints || !w._physics2D || !entity::valid(w._physics2D->physics2D_entity)) return;
  for (Joint2DRecord& r : w._joints->joints2D) {
    built(r);
    if (r.pending && !r.broken) joint2D_build(w, r, modifier::get_view(kJoint2DModifier, r.entity));
  }
}

void joint2D_deliver_events(World world) {
  if (!valid(world)) return;
  WorldData* w = get_data(world);
  if (w && w->_joints) joint_deliver(w->_joints->events2D);
}

}  // namespace vorn::world
