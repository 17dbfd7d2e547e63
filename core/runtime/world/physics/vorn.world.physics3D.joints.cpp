// 3D joints on rigid3d constraints, and what 2D and 3D joints share: the block types, the
// world's joint state, break rows and their delivery. The hooks only keep records and mark
// them pending; the 3D resolve builds them (joint3D_build_pending) after the new bodies are
// added, and the emission after "sim" delivers the breaks.

#include <spdlog/spdlog.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"

namespace vorn::world {

namespace r3 = rigid3d;
using physics::FieldRow;

namespace {

#define VORN_JOINT_COMMON                                                         \
  "    { name = \"kind\" type = \"id32\" default = \"hinge\" }\n"                  \
  "    { name = \"body_a\" type = \"link\" }\n"                                    \
  "    { name = \"body_b\" type = \"link\" }\n"                                    \
  "    { name = \"collide_connected\" type = \"boolean\" default = false }\n"      \
  "    { name = \"break_force\" type = \"number\" default = 0 }\n"                 \
  "    { name = \"hinge_limit_enabled\" type = \"boolean\" default = false }\n"    \
  "    { name = \"hinge_limit_lower_deg\" type = \"number\" default = -45 }\n"     \
  "    { name = \"hinge_limit_upper_deg\" type = \"number\" default = 45 }\n"      \
  "    { name = \"hinge_motor_enabled\" type = \"boolean\" default = false }\n"    \
  "    { name = \"hinge_motor_target_speed_deg\" type = \"number\" default = 0 }\n" \
  "    { name = \"hinge_motor_max_torque\" type = \"number\" default = 0 }\n"      \
  "    { name = \"distance_min\" type = \"number\" default = 1 }\n"                \
  "    { name = \"distance_max\" type = \"number\" default = 1 }\n"                \
  "    { name = \"slider_limit_enabled\" type = \"boolean\" default = false }\n"   \
  "    { name = \"slider_limit_lower\" type = \"number\" default = -1 }\n"         \
  "    { name = \"slider_limit_upper\" type = \"number\" default = 1 }\n"          \
  "    { name = \"slider_motor_enabled\" type = \"boolean\" default = false }\n"   \
  "    { name = \"slider_motor_target_speed\" type = \"number\" default = 0 }\n"   \
  "    { name = \"slider_motor_max_force\" type = \"number\" default = 0 }\n"      \
  "    { name = \"current_position\" type = \"number\" default = 0 }\n"            \
  "    { name = \"current_speed\" type = \"number\" default = 0 }\n"               \
  "    { name = \"is_broken\" type = \"boolean\" default = false }\n"

const char kJoint3DBlock[] =
    "block = {\n  fields = [\n" VORN_JOINT_COMMON
    "    { name = \"anchor_a\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"anchor_b\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"axis\" type = \"float3\" default = [0 1 0] }\n"
    "    { name = \"reaction_force\" type = \"float3\" default = [0 0 0] }\n"
    "  ]\n}\n";

const char kJoint2DBlock[] =
    "block = {\n  fields = [\n" VORN_JOINT_COMMON
    "    { name = \"anchor_a\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"anchor_b\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"slider_axis\" type = \"float2\" default = [1 0] }\n"
    "    { name = \"reaction_force\" type = \"float2\" default = [0 0] }\n"
    "  ]\n}\n";

const char kJointBreakBlockText[] =
    "block = {\n  fields = [\n"
    "    { name = \"joint_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"kind\" type = \"id32\" }\n"
    "    { name = \"reaction_force_magnitude\" type = \"number\" default = 0 }\n"
    "    { name = \"reaction_force\" type = \"float3\" default = [0 0 0] }\n"
    "  ]\n}\n";

JointsData* joints_of(Entity e) {
  if (!entity::valid(e)) return nullptr;
  WorldData* w = get_data(entity::get_world(e));
  return w ? joints_data(*w) : nullptr;
}

Joint3DRecord* find3D(JointsData& j, Entity e) { return keyed_find(j.map3D, j.joints3D, e); }

void index_add(JointsData& j, Entity body, Entity joint) {
  if (!body) return;
  std::vector<Entity>& list = j.bodies3D[body];
  for (Entity x : list)
    if (x == joint) return;
  list.push_back(joint);
}

void index_remove(JointsData& j, Entity body, Entity joint) {
  auto it = j.bodies3D.find(body);
  if (it == j.bodies3D.end()) return;
  std::erase(it->second, joint);
  if (it->second.empty()) j.bodies3D.erase(it);
}

// Kind, bodies and collide_connected from the row; pending when both bodies are valid.
void define3D(JointsData& j, Joint3DRecord& r, const FieldRow& row) {
  index_remove(j, r.body_a, r.entity);
  index_remove(j, r.body_b, r.entity);
  r.kind = joint_kind_of(row.id("kind", 0), true);
  r.collide_connected = row.flag("collide_connected", false) ? 1 : 0;
  r.body_a = row.link("body_a", r.entity);
  r.body_b = row.link("body_b", r.entity);
  r.pending = entity::valid(r.body_a) && entity::valid(r.body_b) ? 1 : 0;
  r.broken = 0;
  r.refused = 0;
  index_add(j, r.body_a, r.entity);
  index_add(j, r.body_b, r.entity);
}

// Why the row's values cannot reach the library; null when they can.
const char* refusal3D(JointKind kind, const FieldRow& row) {
  if (!finite3(row.vec3("anchor_a", glm::vec3(0.0f))) || !finite3(row.vec3("anchor_b", glm::vec3(0.0f))) ||
      !finite3(row.vec3("axis", glm::vec3(0, 1, 0))))
    return "has an anchor or axis that is not finite";
  return joint_limit_refusal(kind, row, 180.0);
}

Physics3DData* system_of(WorldData& w) {
  Physics3DData* p = physics3D_data(w._handle);
  return p && r3::world_is_valid(p->system) ? p : nullptr;
}

// The force of the last substep that solved the constraint: its impulse over the time it
// acted; zero for sliders and distances, whose rows carry no load worth breaking on.
glm::vec3 force_of3D(JointKind kind, const r3::ConstraintReading& read) {
  if (!read.valid || kind == JointKind::slider || kind == JointKind::distance || !(read.substep > 1e-6)) return glm::vec3(0.0f);
  return glm::vec3(read.impulse / read.substep);
}

// A constraint that went with one of its bodies: the joint waits for them again.
void forget_constraint(Joint3DRecord& r) {
  r.constraint = {};
  if (!r.broken) r.pending = entity::valid(r.body_a) && entity::valid(r.body_b) ? 1 : 0;
}

// The reading of a live constraint; a gone one is forgotten.
r3::ConstraintReading read_live(Physics3DData* p, Joint3DRecord& r) {
  if (!r.constraint.valid()) return {};
  const r3::ConstraintReading read = p ? r3::constraint_read(p->system, r.constraint) : r3::ConstraintReading{};
  if (!read.valid) forget_constraint(r);
  return read;
}

void define_blocks() {
  define_block_if_missing(kJoint2DName, kJoint2DBlock, sizeof(kJoint2DBlock) - 1);
  define_block_if_missing(kJoint3DName, kJoint3DBlock, sizeof(kJoint3DBlock) - 1);
  define_block_if_missing(kJointBreakBlockName, kJointBreakBlockText, sizeof(kJointBreakBlockText) - 1);
}

}  // namespace

// --- shared -----------------------------------------------------------------------------------

const char* joint_kind_name(JointKind kind) {
  switch (kind) {
    case JointKind::slider: return "slider";
    case JointKind::distance: return "distance";
    case JointKind::weld: return "weld";
    case JointKind::ball: return "ball";
    default: return "hinge";
  }
}

JointKind joint_kind_of(ID32 kind, bool allow_ball) {
  if (kind == core::id32("slider")) return JointKind::slider;
  if (kind == core::id32("distance")) return JointKind::distance;
  if (kind == core::id32("weld")) return JointKind::weld;
  if (allow_ball && kind == core::id32("ball")) return JointKind::ball;
  return JointKind::hinge;
}

bool joint_rebuild_field(ID32 f) {
  switch (f) {
    case core::id32("kind"): case core::id32("collide_connected"): case core::id32("body_a"): case core::id32("body_b"):
    case core::id32("anchor_a"): case core::id32("anchor_b"): case core::id32("axis"): case core::id32("slider_axis"):
    case core::id32("hinge_limit_enabled"): case core::id32("hinge_limit_lower_deg"): case core::id32("hinge_limit_upper_deg"):
    case core::id32("hinge_motor_enabled"): case core::id32("hinge_motor_target_speed_deg"): case core::id32("hinge_motor_max_torque"):
    case core::id32("distance_min"): case core::id32("distance_max"):
    case core::id32("slider_limit_enabled"): case core::id32("slider_limit_lower"): case core::id32("slider_limit_upper"):
    case core::id32("slider_motor_enabled"): case core::id32("slider_motor_target_speed"): case core::id32("slider_motor_max_force"):
      return true;
    default:
      return false;
  }
}

const char* joint_limit_refusal(JointKind kind, const FieldRow& row, f64 max_hinge_deg) {
  if (kind == JointKind::hinge) {
    const f64 lo = row.number("hinge_limit_lower_deg", 0.0), hi = row.number("hinge_limit_upper_deg", 0.0);
    if (row.flag("hinge_limit_enabled", false) && !(lo <= hi && lo >= -max_hinge_deg && hi <= max_hinge_deg))
      return max_hinge_deg >= 180.0 ? "has hinge limits out of order or beyond 180 degrees"
                                    : "has hinge limits out of order or beyond 178.2 degrees";
    if (row.flag("hinge_motor_enabled", false) && !(row.number("hinge_motor_max_torque", 0.0) >= 0.0))
      return "has a negative hinge motor torque";
  }
  if (kind == JointKind::slider) {
    if (row.flag("slider_limit_enabled", false) && !(row.number("slider_limit_lower", 0.0) <= row.number("slider_limit_upper", 0.0)))
      return "has slider limits out of order";
    if (row.flag("slider_motor_enabled", false) && !(row.number("slider_motor_max_force", 0.0) >= 0.0))
      return "has a negative slider motor force";
  }
  if (kind == JointKind::distance) {
    const f64 lo = row.number("distance_min", 0.0), hi = row.number("distance_max", 0.0);
    if (!(lo <= hi)) return "has distance_min above distance_max";
    if (!((lo + hi) * 0.5 > 0.0)) return "has a distance length of 0 or less";
  }
  return nullptr;
}

namespace {

using FT = blocks::BlockFieldType;

FT readout_type(blocks::BlockStruct data, i32 field) { return field < 0 ? FT{} : blocks::field_type(data, field); }

void write_readout_number(blocks::BlockStruct data, blocks::BlockInstance x, i32 f, FT type, f64 v) {
  if (f < 0) return;
  if (type != FT::number && type != FT::float64) return joint_write_number(data, x, f, v);
  if (blocks::field_get<f64>(data, x, f) != v) blocks::field_set<f64>(data, x, f, -1, v);
}

}  // namespace

JointReadouts::JointReadouts(blocks::BlockStruct d)
    : data(d),
      position(blocks::get_field_index(d, core::id32("current_position"))),
      speed(blocks::get_field_index(d, core::id32("current_speed"))),
      force(blocks::get_field_index(d, core::id32("reaction_force"))),
      broken(blocks::get_field_index(d, core::id32("is_broken"))),
      position_type(readout_type(d, position)),
      speed_type(readout_type(d, speed)),
      force_type(readout_type(d, force)),
      broken_type(readout_type(d, broken)) {}

void JointReadouts::write(blocks::BlockInstance x, f64 position_value, f64 speed_value, glm::vec3 force_value,
                          bool broken_value) const {
  write_readout_number(data, x, position, position_type, position_value);
  write_readout_number(data, x, speed, speed_type, speed_value);
  if (force >= 0) {
    if (force_type == FT::float3 || force_type == FT::f32vec3) {
      if (blocks::field_get<glm::vec3>(data, x, force) != force_value)
        blocks::field_set<glm::vec3>(data, x, force, -1, force_value);
    } else if (force_type == FT::float2 || force_type == FT::f32vec2) {
      const glm::vec2 v(force_value);
      if (blocks::field_get<glm::vec2>(data, x, force) != v) blocks::field_set<glm::vec2>(data, x, force, -1, v);
    } else {
      joint_write_vector(data, x, force, force_value);
    }
  }
  write_broken(x, broken_value);
}

void JointReadouts::write_broken(blocks::BlockInstance x, bool broken_value) const {
  if (broken < 0) return;
  if (broken_type != FT::boolean) return joint_write_flag(data, x, broken, broken_value);
  if (blocks::field_get<bool>(data, x, broken) != broken_value) blocks::field_set<bool>(data, x, broken, -1, broken_value);
}

void joint_write_number(blocks::BlockStruct data, blocks::BlockInstance x, i32 f, f64 v) {
  if (f < 0) return;
  f64 old = 0.0;
  if (blocks::scalar_number(blocks::field_value(data, x, f), &old) && old == v) return;
  blocks::field_set<f64>(data, x, f, -1, v);
}

void joint_write_flag(blocks::BlockStruct data, blocks::BlockInstance x, i32 f, bool v) {
  if (f < 0) return;
  const blocks::BlockFieldValue old = blocks::field_value(data, x, f);
  if (old.type == blocks::BlockFieldType::boolean && (old.as.boolean != 0) == v) return;
  blocks::field_set<bool>(data, x, f, -1, v);
}

void joint_write_vector(blocks::BlockStruct data, blocks::BlockInstance x, i32 f, glm::vec3 v) {
  if (f < 0) return;
  using T = blocks::BlockFieldType;
  blocks::BlockFieldValue value = blocks::field_value(data, x, f);
  if (value.type == T::float2 || value.type == T::f32vec2) {
    if (value.as.f32vec2 == glm::vec2(v)) return;
    value.as.f32vec2 = glm::vec2(v);
  } else if (value.type == T::float3 || value.type == T::f32vec3) {
    if (value.as.f32vec3 == v) return;
    value.as.f32vec3 = v;
  } else {
    return;
  }
  blocks::field_set_value(data, x, f, -1, value);
}

JointsData* joints_data(WorldData& w) {
  if (!w._joints) {
    w._joints = VN_NEW_TAG(w._allocator, "joints", JointsData, w._allocator);
    w._joints->events2D.listeners = VN_NEW_TAG(w._allocator, "joints", ListenerTable, w._allocator);
    w._joints->events3D.listeners = VN_NEW_TAG(w._allocator, "joints", ListenerTable, w._allocator);
  }
  return w._joints;
}

void release_joints(WorldData& w) {
  JointsData* j = w._joints;
  if (!j) return;
  for (JointEvents* e : {&j->events2D, &j->events3D}) {
    for (blocks::BlockStruct b : {e->current, e->spare, e->scratch})
      if (b && blocks::valid_block(b)) blocks::destroy(b);
    physics_free_listeners(w, e->listeners);
  }
  VN_DELETE(w._allocator, j);
  w._joints = nullptr;
}

u32 joint_listen(Entity e, bool three_d, std::function<void(u32)> callback, const char* site) {
  WorldData* w = entity::valid(e) ? get_data(entity::get_world(e)) : nullptr;
  if (!w) return 0;
  JointsData& j = *joints_data(*w);
  return physics_listen(*w, (three_d ? j.events3D : j.events2D).listeners, e, std::move(callback), site);
}

bool joint_unlisten(Entity e, bool three_d, u32 listener) {
  WorldData* w = entity::valid(e) ? get_data(entity::get_world(e)) : nullptr;
  if (!w || !w->_joints) return false;
  return physics_unlisten(*w, (three_d ? w->_joints->events3D : w->_joints->events2D).listeners, listener);
}

void joint_record_event(JointEvents& e, Entity joint, JointKind kind, f64 magnitude, glm::vec3 force) {
  if (!e.current || !blocks::valid_block(e.current)) {
    if (!blocks::has_block(kJointBreakBlock)) return;
    e.current = blocks::create(kJointBreakBlock);
    if (!e.current) return;
    blocks::set_record_history(e.current, false);
  }
  const blocks::BlockInstance row = blocks::add(e.current);
  if (!row) return;
  joint_write_number(e.current, row, blocks::get_field_index(e.current, core::id32("joint_entity")), physics_tagged(joint));
  const i32 fk = blocks::get_field_index(e.current, intern("kind"));
  if (fk >= 0) blocks::field_set<ID32>(e.current, row, fk, -1, intern(joint_kind_name(kind)));
  joint_write_number(e.current, row, blocks::get_field_index(e.current, core::id32("reaction_force_magnitude")), magnitude);
  physics::write_float3(e.current, row, "reaction_force", force);
}

void joint_deliver(JointEvents& e) {
  const blocks::BlockStruct taken = e.current;
  if (!taken || !blocks::valid_block(taken) || blocks::instance_count(taken) == 0) return;
  // Breaks recorded from here on, by listeners too, go to the other block.
  e.current = e.spare;
  e.spare = taken;
  // The rows by joint entity, gathered once, so each listener's look-up does not walk them all.
  std::unordered_map<u64, std::vector<blocks::BlockInstance>> rows;
  const i32 field = blocks::get_field_index(taken, core::id32("joint_entity"));
  for (i32 i = 0, n = field < 0 ? 0 : blocks::instance_count(taken); i < n; ++i) {
    const blocks::BlockInstance row = blocks::get_instance_at(taken, i);
    f64 v = 0.0;
    if (blocks::scalar_number(blocks::field_value(taken, row, field), &v)) rows[(u64)v].push_back(row);
  }
  physics_deliver(e.listeners, taken, e.scratch, [&rows](Entity joint, std::vector<blocks::BlockInstance>& out) {
    auto it = rows.find((u64)physics_tagged(joint));
    if (it != rows.end()) out = it->second;
  });
  if (blocks::valid_block(taken)) {
    blocks::clear(taken);
    blocks::move_to_current_layout(taken);
  }
}

// --- 3D ---------------------------------------------------------------------------------------

void joint3D_axes(glm::vec3 axis, glm::dvec3& unit_axis, glm::dvec3& normal) {
  glm::dvec3 a(axis);
  const f64 len = glm::length(a);
  a = len < 1e-6 || !std::isfinite(len) ? glm::dvec3(0.0, 1.0, 0.0) : a / len;
  const glm::dvec3 other = std::abs(a.x) < 0.9 ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0);
  unit_axis = a;
  normal = glm::normalize(glm::cross(a, other));
}

void joint3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  JointsData& j = *joints_data(*w);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    const FieldRow row{data, item.instance};
    // Removed and added again in one frame: the new instance takes the record over.
    Joint3DRecord* added = find3D(j, e);
    if (added) {
      joint3D_remove_constraint(*w, *added);
    } else {
      Joint3DRecord r;
      r.entity = e;
      added = keyed_add(j.map3D, j.joints3D, e, r);
      if (!added) return;
      added->handle = vn::hash::get(j.map3D, (u64)e, 0u);
    }
    added->instance = item.instance;
    added->break_force = (f32)row.number("break_force", 0.0);
    define3D(j, *added, row);
    if (!added->pending)
      spdlog::warn("vorn / world / physics / joint3D / entity `{}` missing body_a or body_b - joint not created\n", name_or(e, "<unknown>"));
  });
}

void joint3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_joints) return;
  JointsData& j = *w->_joints;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Joint3DRecord* r = find3D(j, e);
    if (!r || (item.instance && r->instance != item.instance)) return;
    joint3D_remove_constraint(*w, *r);
    index_remove(j, r->body_a, e);
    index_remove(j, r->body_b, e);
    keyed_remove(j.map3D, j.joints3D, e);
  });
}

void joint3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::joint3D_on_changed");
  WorldData* w = get_data(world);
  if (!w || !w->_joints) return;
  JointsData& j = *w->_joints;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) {
    Joint3DRecord* r = find3D(j, e);
    if (!r) return;
    const FieldRow row{item.block, item.instance};
    if (item.field == core::id32("break_force")) {
      r->break_force = (f32)row.number("break_force", 0.0);
    } else if (joint_rebuild_field(item.field)) {
      joint3D_remove_constraint(*w, *r);
      define3D(j, *r, FieldRow::of(kJoint3DModifier, e));
    }
  });
}

void joint3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::joint3D_on_tick");
  WorldData* w = get_data(world);
  if (!w || !w->_joints || !w->_physics3D || !entity::valid(w->_physics3D->physics_entity)) return;
  JointsData& j = *w->_joints;
  Physics3DData* p = system_of(*w);
  // A tick of 1e-6 s or less reads no force, so it breaks nothing.
  const bool reads = delta > 1e-6;
  const JointReadouts f(data);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    Joint3DRecord* r = find3D(j, (Entity)item.entity);
    if (!r || !blocks::valid_instance(data, item.instance)) return;
    f64 position = 0.0;
    glm::vec3 force(0.0f);
    const r3::ConstraintReading read = read_live(p, *r);
    if (read.valid && !r->broken) {
      if (r->kind == JointKind::hinge) position = read.position * physics::kRadToDeg;
      if (r->kind == JointKind::slider) position = read.position;
      if (reads) force = force_of3D(r->kind, read);
    }
    f.write(item.instance, position, 0.0, force, r->broken != 0);
    if (r->broken || !(r->break_force > 0.0f)) return;
    const f32 magnitude = glm::length(force);
    if (!(magnitude > r->break_force)) return;
    joint3D_remove_constraint(*w, *r);
    r->pending = 0;
    r->broken = 1;
    joint3D_record_event(*w, *r, magnitude, force);
    f.write_broken(item.instance, true);
  });
}

bool joint3D_has(Entity e) { return joint3D_record(e) != nullptr; }

Joint3DRecord* joint3D_record(Entity e) {
  JointsData* j = joints_of(e);
  return j ? find3D(*j, e) : nullptr;
}

u32 joint3D_listen(Entity e, std::function<void(u32)> callback) { return joint_listen(e, true, std::move(callback), "joint3D_listen"); }
bool joint3D_unlisten(Entity e, u32 listener) { return joint_unlisten(e, true, listener); }

void joint3D_break(Entity e) {
  Joint3DRecord* r = joint3D_record(e);
  if (!r || r->broken) return;
  WorldData& w = *get_data(entity::get_world(e));
  Physics3DData* p = system_of(w);
  const glm::vec3 force = force_of3D(r->kind, p ? r3::constraint_read(p->system, r->constraint) : r3::ConstraintReading{});
  joint3D_remove_constraint(w, *r);
  r->pending = 0;
  r->broken = 1;
  joint3D_record_event(w, *r, glm::length(glm::dvec3(force)), force);
}

void joint3D_rebuild(Entity e) {
  Joint3DRecord* r = joint3D_record(e);
  if (!r || !r->broken) return;
  r->broken = 0;
  r->pending = 1;
}

void joint3D_remove_constraint(WorldData& w, Joint3DRecord& r) {
  if (r.constraint.valid())
    if (Physics3DData* p = system_of(w)) r3::destroy_constraint(p->system, r.constraint);
  r.constraint = {};
}

void joint3D_record_event(WorldData& w, Joint3DRecord& r, f64 magnitude, glm::vec3 force) {
  joint_record_event(joints_data(w)->events3D, r.entity, r.kind, magnitude, force);
}

void joint3D_build(WorldData& w, Joint3DRecord& r, const ModifierView& view) {
  Physics3DData* p = system_of(w);
  if (!p || !view.valid || !entity::valid(r.body_a) || !entity::valid(r.body_b)) return;
  Body3DData* a = body3D_record(w, r.body_a);
  Body3DData* b = body3D_record(w, r.body_b);
  if (!a || !b) return;
  const r3::BodyId ia{a->body_id}, ib{b->body_id};
  if (!r3::body_is_valid(p->system, ia) || !r3::body_is_valid(p->system, ib)) return;
  const FieldRow row{view.data, view.instance};
  if (const char* why = refusal3D(r.kind, row)) {
    if (!r.refused)
      spdlog::warn("vorn / world / physics / joint3D / entity `{}` {} - joint kept pending\n", name_or(r.entity, "<unknown>"), why);
    r.refused = 1;
    return;
  }
  r3::ConstraintSettings s;
  s.point_a = glm::dvec3(row.vec3("anchor_a", glm::vec3(0.0f)));
  s.point_b = glm::dvec3(row.vec3("anchor_b", glm::vec3(0.0f)));
  joint3D_axes(row.vec3("axis", glm::vec3(0, 1, 0)), s.axis, s.normal);
  s.collide_connected = r.collide_connected != 0;
  switch (r.kind) {
    case JointKind::hinge:
      s.kind = r3::ConstraintKind::hinge;
      s.limit = row.flag("hinge_limit_enabled", false);
      s.limit_min = (f32)row.number("hinge_limit_lower_deg", 0.0) * physics::kDegToRad;
      s.limit_max = (f32)row.number("hinge_limit_upper_deg", 0.0) * physics::kDegToRad;
      s.motor = row.flag("hinge_motor_enabled", false);
      s.motor_target = (f32)row.number("hinge_motor_target_speed_deg", 0.0) * physics::kDegToRad;
      s.motor_max = row.number("hinge_motor_max_torque", 0.0);
      break;
    case JointKind::slider:
      s.kind = r3::ConstraintKind::slider;
      s.limit = row.flag("slider_limit_enabled", false);
      s.limit_min = row.number("slider_limit_lower", 0.0);
      s.limit_max = row.number("slider_limit_upper", 0.0);
      s.motor = row.flag("slider_motor_enabled", false);
      s.motor_target = row.number("slider_motor_target_speed", 0.0);
      s.motor_max = row.number("slider_motor_max_force", 0.0);
      break;
    case JointKind::distance:
      s.kind = r3::ConstraintKind::distance;
      s.limit = true;
      s.limit_min = row.number("distance_min", 0.0);
      s.limit_max = row.number("distance_max", 0.0);
      break;
    case JointKind::weld:
      s.kind = r3::ConstraintKind::fixed;
      break;
    case JointKind::ball:
      s.kind = r3::ConstraintKind::point;
      break;
  }
  const r3::ConstraintId id = r3::create_constraint(p->system, ia, ib, s);
  if (!id.valid()) return;
  r.constraint = id;
  r.pending = 0;
  spdlog::info("vorn / world / physics / joint3D / created {} between `{}` and `{}`\n", joint_kind_name(r.kind), name_or(r.body_a, "<unknown>"),
               name_or(r.body_b, "<unknown>"));
}

void joint3D_build_pending(WorldData& w, Physics3DData& p) {
  JointsData* j = w._joints;
  if (!j || !r3::world_is_valid(p.system)) return;
  for (Joint3DRecord& r : j->joints3D) {
    if (r.constraint.valid() && !r3::constraint_is_valid(p.system, r.constraint)) forget_constraint(r);
    if (!r.pending || r.broken) continue;
    joint3D_build(w, r, modifier::get_view(kJoint3DModifier, r.entity));
  }
}

void joint3D_drop_constraints(WorldData& w, Entity body) {
  JointsData* j = w._joints;
  if (!j) return;
  auto it = j->bodies3D.find(body);
  if (it == j->bodies3D.end()) return;
  for (Entity e : it->second) {
    Joint3DRecord* r = find3D(*j, e);
    if (!r || !r->constraint.valid()) continue;
    joint3D_remove_constraint(w, *r);
    if (!r->broken) r->pending = 1;
  }
}

void joint3D_emit_events(WorldData& w) {
  if (w._joints) joint_deliver(w._joints->events3D);
}

void register_joints3D() {
  define_blocks();
  modifier::on_pre(kJoint3DModifier, joint3D_on_pre);
  modifier::on_detach(kJoint3DModifier, joint3D_on_detach);
  modifier::on_changed(kJoint3DModifier, joint3D_on_changed);
  modifier::on_tick(kJoint3DModifier, joint3D_on_tick);
}

void register_joints2D() {
  define_blocks();
  modifier::on_pre(kJoint2DModifier, joint2D_on_pre);
  modifier::on_detach(kJoint2DModifier, joint2D_on_detach);
  modifier::on_changed(kJoint2DModifier, joint2D_on_changed);
  modifier::on_tick(kJoint2DModifier, joint2D_on_tick);
}

}  // namespace vorn::world
