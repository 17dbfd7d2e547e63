// Suite "physics.joints": 2D and 3D joints on a universe of the case's own, headless: pending
// until both bodies exist, the kinds' behaviour (limits, ball, axes, weld, motor), breaking
// and its force across tick rates, bodies detached, re-created or reshaped, and the refused
// limits. Numbers come from the rigid2d and rigid3d layers: checks use tolerances.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world::physics_joints_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics.joints");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;
namespace r2 = rigid2d;
namespace r3 = rigid3d;
namespace rows = test_support::physics_rows;

// A joint of the type on its own entity (or on `on`) between a and b, with the fields.
Entity joint_between(World w, ID32 type, Entity a, Entity b, const std::string& fields, Entity on = 0) {
  Entity j = on ? on : entity::create(w);
  modifier_create(type, j, [a, b, fields](const ModifierInitInfo& info) {
    if (!info.valid) return;
    rows::write(info.data, info.instance, fields);
    if (a) rows::link_body(info.data, info.instance, a, "body_a");
    if (b) rows::link_body(info.data, info.instance, b, "body_b");
  });
  rows::settle(w);
  return j;
}

physics::FieldRow row_of(ID32 type, Entity j) { return physics::FieldRow::of(type, j); }
f64 readout(ID32 type, Entity j, const char* name) { return row_of(type, j).number(name, -1.0); }

// --- 2D -----------------------------------------------------------------------------------------

Entity body2D_at(World w, glm::vec2 p, const char* fields, bool collider = true) {
  Entity e = entity::create(w);
  transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  if (fields) rows::add(w, physics2D::kBody2D, e, fields);
  if (fields && collider) rows::add(w, physics2D::collider_type(physics2D::ColliderKind::box), e, "size = [0.5 0.5]", e);
  return e;
}

void tick2D(World w, f64 dt, i32 n = 1) {
  for (i32 i = 0; i < n; ++i) {
    physics2D_resolve(w);
    do_tick(w, dt);
    rows::settle(w);
  }
}

void joints2D() {
  ScopedUniverse scope;
  World w = create(id("joints.2d"));
  rows::settle(w);
  Entity anchor = body2D_at(w, {0, 0}, "motion_type = \"is_static\"");
  Entity later = body2D_at(w, {0, -2}, nullptr);
  Entity j = joint_between(w, kJoint2DModifier, anchor, later, "kind = \"hinge\"");
  tick2D(w, 1.0 / 60.0);
  Joint2DRecord* r = joint2D_record(j);
  EXPECT("a joint whose body_b has no Body2D waits, pending", r && r->pending && !r->joint.index1);
  test::LogCapture log;
  rows::add(w, physics2D::kBody2D, later, "");
  rows::add(w, physics2D::collider_type(physics2D::ColliderKind::box), later, "size = [0.5 0.5]", later);
  tick2D(w, 1.0 / 60.0);
  r = joint2D_record(j);
  EXPECT("adding the Body2D builds it at the next resolve, logging \"created\"",
         r && !r->pending && r2::joint_is_valid(r->joint) && log.has("created hinge between"));
  Entity lone = 0, paired = 0;
  const i32 missing = test::count_problem_lines("missing body_a or body_b", [&] { lone = joint_between(w, kJoint2DModifier, anchor, 0, "kind = \"hinge\""); });
  const i32 both = test::count_problem_lines("missing body_a or body_b", [&] { paired = joint_between(w, kJoint2DModifier, anchor, later, "kind = \"weld\""); });
  EXPECT("a joint without body_b warns that it is not created; one with both bodies does not", missing == 1 && both == 0);
  entity::destroy(lone);
  entity::destroy(paired);
  rows::settle(w);

  // Jointed bodies of a channel that blocks itself collide only with collide_connected: a loose
  // distance joint holds a box overlapping a static one.
  u64 block = 0;
  physics::response_set(block, 0, physics::CollisionResponse::block);
  baked_preset("joints.2d/solid.preset", 0, 1, block);
  for (const bool collide : {true, false}) {
    const f32 at = collide ? 120.0f : 130.0f;
    Entity base = body2D_at(w, {at, 0}, "motion_type = \"is_static\" collision_preset = \"joints.2d/solid.preset\"");
    Entity lid = body2D_at(w, {at, -0.2f}, "gravity_scale = 0 collision_preset = \"joints.2d/solid.preset\"");
    joint_between(w, kJoint2DModifier, base, lid,
                  std::string("kind = \"distance\" distance_min = 0 distance_max = 10 collide_connected = ") + (collide ? "true" : "false"));
    tick2D(w, 1.0 / 60.0, 60);
    const f32 apart = -transform::get_pos_world(lid).y;
    if (collide) EXPECT("with collide_connected the jointed boxes push apart", apart > 0.4f);
    else EXPECT("without it they stay overlapped", near(apart, 0.2, 0.01));
  }

  // Distance 2 to 4: a body hung 5 below its anchor comes up to 4, one pushed to 1 out to 2.
  struct Range {
    const char* what;
    f32 start;
    f64 want;
  };
  for (Range c : {Range{"a distance joint 2 to 4 pulls a body started 5 away in to 4 (its limit on)", -5.0f, 4.0},
                  Range{"... pushes one started at 1 out to 2", -1.0f, 2.0}, Range{"... and leaves one at 3 there", -3.0f, 3.0}}) {
    Entity top = body2D_at(w, {30, 0}, "motion_type = \"is_static\"");
    Entity bob = body2D_at(w, {30, c.start}, "gravity_scale = 0");
    Entity d = joint_between(w, kJoint2DModifier, top, bob, "kind = \"distance\" distance_min = 2 distance_max = 4");
    tick2D(w, 1.0 / 60.0, 120);
    EXPECT(c.what, near(readout(kJoint2DModifier, d, "current_position"), c.want, 0.05));
    entity::destroy(d);
    entity::destroy(top);
    entity::destroy(bob);
    rows::settle(w);
  }

  // A hinge limited to ±45 degrees with its body swinging down reads within the limit, near it.
  Entity pivot = body2D_at(w, {60, 0}, "motion_type = \"is_static\"");
  Entity arm = body2D_at(w, {62, 0}, "");
  Entity h = joint_between(w, kJoint2DModifier, pivot, arm,
                           "kind = \"hinge\" anchor_b = [-2 0] hinge_limit_enabled = true hinge_limit_lower_deg = -45 "
                           "hinge_limit_upper_deg = 45");
  tick2D(w, 1.0 / 60.0, 120);
  const f64 angle = readout(kJoint2DModifier, h, "current_position");
  EXPECT("a hinge limited to -45..45 degrees swings down and reads its angle in degrees within the limit", angle > -46.0 && angle < -20.0);

  // Break thresholds: 0 never breaks, the force read equal does not, just below it does.
  Entity frozen = body2D_at(w, {90, 0}, "motion_type = \"is_static\"");
  Entity load = body2D_at(w, {90, -1}, "");
  Entity b = joint_between(w, kJoint2DModifier, frozen, load, "kind = \"weld\" anchor_b = [0 1]");
  tick2D(w, 1.0 / 60.0, 30);
  const glm::vec2 reaction = row_of(kJoint2DModifier, b).value("reaction_force").as.f32vec2;
  const f32 force = glm::length(reaction);
  EXPECT("a weld holding its body up reads a force along y, none along x",
         std::fabs(reaction.x) < 0.01f * force && std::fabs(reaction.y) > 0.99f * force);
  // Stepping 0 s keeps the last step's force for the reads that follow.
  struct Threshold {
    const char* what;
    f64 break_force;
    bool breaks;
  };
  std::vector<f64> heard;  // the force magnitude of each break row delivered
  joint2D_listen(b, [&](u32 handle) {
    blocks::BlockStruct block(handle);
    const i32 f = blocks::get_field_index(block, id("reaction_force_magnitude"));
    for (i32 i = 0, n = blocks::instance_count(block); i < n; ++i) {
      f64 v = -1.0;
      blocks::scalar_number(blocks::field_value(block, blocks::get_instance_at(block, i), f), &v);
      heard.push_back(v);
    }
  });
  for (Threshold t : {Threshold{"break_force 0 never breaks, whatever the load", 0.0, false},
                      Threshold{"a force equal to break_force does not break", (f64)force, false},
                      Threshold{"a force above it breaks", (f64)force * 0.99, true}}) {
    rows::edit(kJoint2DModifier, b, "break_force = " + std::to_string(t.break_force));
    if (t.break_force > 0.0) {
      blocks::BlockStruct data = modifier::get_view(kJoint2DModifier, b).data;
      blocks::field_set<f64>(data, modifier::get_view(kJoint2DModifier, b).instance,
                             blocks::get_field_index(data, id("break_force")), -1, t.break_force);
      rows::settle(w);
    }
    modifier_tick(w, kJoint2DModifier, 1.0 / 60.0);
    r = joint2D_record(b);
    EXPECT(t.what, force > 1.0f && r && (r->broken != 0) == t.breaks);
  }
  EXPECT("a break writes is_broken", row_of(kJoint2DModifier, b).flag("is_broken", false));
  joint2D_deliver_events(w);
  EXPECT("the break by load reaches the joint's listener once, with the force that broke it",
         heard.size() == 1 && near(heard[0], force, force * 0.02));
  const f32 held = transform::get_pos_world(load).y;
  tick2D(w, 1.0 / 60.0, 30);
  EXPECT("a broken weld holds its load no longer: it falls", transform::get_pos_world(load).y < held - 0.5f);
  rows::edit(kJoint2DModifier, b, "break_force = 0");
  r = joint2D_record(b);
  EXPECT("a change of break_force alone does not re-arm it", r && r->broken && !r->pending);
  joint2D_rebuild(b);
  tick2D(w, 1.0 / 60.0);
  r = joint2D_record(b);
  EXPECT("rebuild builds it again at the next resolve", r && !r->broken && r2::joint_is_valid(r->joint));

  // A body losing its Body2D leaves the joint pending: the stale id is never used again.
  modifier_destroy(physics2D::kBody2D, load);
  tick2D(w, 1.0 / 60.0, 2);
  r = joint2D_record(b);
  EXPECT("a joint whose body lost its Body2D goes back to pending", r && r->pending && !r->joint.index1 && !r->broken);
  rows::add(w, physics2D::kBody2D, load, "");
  tick2D(w, 1.0 / 60.0);
  r = joint2D_record(b);
  EXPECT("... and is built on the new body", r && !r->pending && r2::joint_is_valid(r->joint));

  // A change of anchor_a rebuilds; writing the readouts does not.
  const r2::JointId before = r->joint;
  tick2D(w, 1.0 / 60.0, 3);
  r = joint2D_record(b);
  EXPECT("the readouts written each tick leave the joint as built", r && r->joint.generation == before.generation &&
                                                                     r->joint.index1 == before.index1);
  rows::edit(kJoint2DModifier, b, "anchor_a = [0.5 0]");
  r = joint2D_record(b);
  EXPECT("a change of anchor_a sends it back to pending", r && r->pending && !r2::joint_is_valid(before));
  destroy(w);
  process_pending_destroys();
}

// The engine's own joint fields, to put its definition back after a case of another.
const char kEngineJointFields[] =
    "    { name = \"kind\" type = \"id32\" default = \"hinge\" }\n"
    "    { name = \"body_a\" type = \"link\" }\n"
    "    { name = \"body_b\" type = \"link\" }\n"
    "    { name = \"collide_connected\" type = \"boolean\" default = false }\n"
    "    { name = \"break_force\" type = \"number\" default = 0 }\n"
    "    { name = \"hinge_limit_enabled\" type = \"boolean\" default = false }\n"
    "    { name = \"hinge_limit_lower_deg\" type = \"number\" default = -45 }\n"
    "    { name = \"hinge_limit_upper_deg\" type = \"number\" default = 45 }\n"
    "    { name = \"hinge_motor_enabled\" type = \"boolean\" default = false }\n"
    "    { name = \"hinge_motor_target_speed_deg\" type = \"number\" default = 0 }\n"
    "    { name = \"hinge_motor_max_torque\" type = \"number\" default = 0 }\n"
    "    { name = \"distance_min\" type = \"number\" default = 1 }\n"
    "    { name = \"distance_max\" type = \"number\" default = 1 }\n"
    "    { name = \"slider_limit_enabled\" type = \"boolean\" default = false }\n"
    "    { name = \"slider_limit_lower\" type = \"number\" default = -1 }\n"
    "    { name = \"slider_limit_upper\" type = \"number\" default = 1 }\n"
    "    { name = \"slider_motor_enabled\" type = \"boolean\" default = false }\n"
    "    { name = \"slider_motor_target_speed\" type = \"number\" default = 0 }\n"
    "    { name = \"slider_motor_max_force\" type = \"number\" default = 0 }\n"
    "    { name = \"current_position\" type = \"number\" default = 0 }\n"
    "    { name = \"current_speed\" type = \"number\" default = 0 }\n"
    "    { name = \"is_broken\" type = \"boolean\" default = false }\n";

// --- 3D -----------------------------------------------------------------------------------------

Entity box_at(World w, glm::vec3 p, const std::string& fields) {
  Entity e = body_at(w, p, fields);
  rows::add(w, collider(Collider3DKind::box), e, "size = [0.5 0.5 0.5]", e);
  return e;
}

Entity static_at(World w, glm::vec3 p) { return box_at(w, p, "motion_type = \"is_static\""); }

r3::BodyId bid(World w, Entity e) { return body_id(w, e); }

void kinds3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.kinds");
  r3::WorldId sys = phys(w).system;

  // Axes: a zero axis is y; the normal comes from x, or y for an axis near x.
  struct Axes {
    glm::vec3 axis;
    glm::dvec3 unit, normal;
  };
  for (Axes c : {Axes{{0, 0, 0}, {0, 1, 0}, {0, 0, -1}}, Axes{{1, 0, 0}, {1, 0, 0}, {0, 0, 1}}, Axes{{0, 0, 1}, {0, 0, 1}, {0, 1, 0}},
                 Axes{{0, 2, 0}, {0, 1, 0}, {0, 0, -1}}}) {
    glm::dvec3 u, n;
    joint3D_axes(c.axis, u, n);
    EXPECT("hinge axis (" + std::to_string(c.axis.x) + ", " + std::to_string(c.axis.y) + ", " + std::to_string(c.axis.z) +
               ") gives its unit axis and normal",
           glm::length(u - c.unit) < 1e-9 && glm::length(n - c.normal) < 1e-9);
  }

  // A ball with zero anchors pins the centres of mass together.
  physics::config().pairs[0][0] = 1;
  Entity a = static_at(w, {0, 10, 0});
  Entity b = box_at(w, {1.5f, 10, 0}, "");
  joint_between(w, kJoint3DModifier, a, b, "kind = \"ball\"");
  tick(w, 1.0 / 60.0, 90);
  EXPECT("a ball with zero anchors pins the centres of mass together",
         glm::length(r3::body_center_of_mass(sys, bid(w, b)) - r3::body_center_of_mass(sys, bid(w, a))) < 0.05);

  // A hinge with a zero axis turns about y only.
  Entity ha = static_at(w, {20, 10, 0});
  Entity hb = box_at(w, {20, 10, 0}, "gravity_factor = 0");
  joint_between(w, kJoint3DModifier, ha, hb, "kind = \"hinge\" axis = [0 0 0]");
  tick(w, 1.0 / 60.0);
  r3::body_set_angular_velocity(sys, bid(w, hb), glm::vec3(1, 1, 1));
  tick(w, 1.0 / 60.0, 10);
  const glm::vec3 spin = r3::body_angular_velocity(sys, bid(w, hb));
  EXPECT("a hinge with axis (0, 0, 0) turns about (0, 1, 0)", std::fabs(spin.x) < 0.05f && std::fabs(spin.z) < 0.05f && spin.y > 0.5f);

  // A weld keeps the pose the bodies had when it was built.
  Entity wa = static_at(w, {40, 10, 0});
  Entity wb = box_at(w, {43, 10, 0}, "");
  joint_between(w, kJoint3DModifier, wa, wb, "kind = \"weld\"");
  tick(w, 1.0 / 60.0, 90);
  EXPECT("a weld between bodies apart keeps them in that pose",
         glm::length(r3::body_position(sys, bid(w, wb)) - glm::dvec3(43, 10, 0)) < 0.1);

  // A 90 degrees a second motor turns at pi/2 radians a second, the angle read in degrees.
  Entity ma = static_at(w, {60, 10, 0});
  Entity mb = box_at(w, {60, 10, 0}, "gravity_factor = 0");
  Entity m = joint_between(w, kJoint3DModifier, ma, mb,
                           "kind = \"hinge\" hinge_motor_enabled = true hinge_motor_target_speed_deg = 90 hinge_motor_max_torque = 1000");
  tick(w, 1.0 / 60.0, 30);
  const f64 start = readout(kJoint3DModifier, m, "current_position");
  tick(w, 1.0 / 60.0, 30);
  const f64 turned = readout(kJoint3DModifier, m, "current_position") - start;
  EXPECT("a 90 degree per second motor turns at pi/2 radians per second",
         near(r3::body_angular_velocity(sys, bid(w, mb)).y, 1.5707963, 0.02) && near(turned, 45.0, 1.5));

  // A hinge limited to ±45 degrees: its arm swings down to the limit and reads it in degrees.
  Entity la = static_at(w, {80, 10, 0});
  Entity lb = box_at(w, {82, 10, 0}, "");
  Entity l = joint_between(w, kJoint3DModifier, la, lb,
                           "kind = \"hinge\" axis = [0 0 1] anchor_b = [-2 0 0] hinge_limit_enabled = true "
                           "hinge_limit_lower_deg = -45 hinge_limit_upper_deg = 45");
  tick(w, 1.0 / 60.0, 120);
  const f64 angle = readout(kJoint3DModifier, l, "current_position");
  EXPECT("a hinge limited to -45..45 degrees reads within it, at a limit", std::fabs(angle) < 47.0 && std::fabs(angle) > 40.0);
  destroy(w);
  process_pending_destroys();
}

// The hinge of a box hung 1 below a static body, settled with break_force 0.
struct Hung {
  Entity top, box, joint;
};
Hung hang(World w, f32 x) {
  Hung h;
  h.top = static_at(w, {x, 10, 0});
  h.box = box_at(w, {x, 9, 0}, "");
  h.joint = joint_between(w, kJoint3DModifier, h.top, h.box, "kind = \"hinge\" axis = [0 0 1] anchor_b = [0 1 0]");
  return h;
}

void set_break_force(Entity j, f64 v) {
  ModifierView view = modifier::get_view(kJoint3DModifier, j);
  blocks::field_set<f64>(view.data, view.instance, blocks::get_field_index(view.data, id("break_force")), -1, v);
  rows::settle(view.world);
}

void breaking3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.breaking");
  r3::WorldId sys = phys(w).system;

  // The same hinge breaks at the same load at 30 and at 120 ticks per second: the force is the
  // impulse over the substep it acted in.
  struct Rate {
    f64 hz;
    f64 factor;  // of the weight
    bool breaks;
  };
  f32 x = 0.0f;
  for (Rate c : {Rate{30, 0.9, true}, Rate{120, 0.9, true}, Rate{30, 1.1, false}, Rate{120, 1.1, false}}) {
    Hung h = hang(w, x += 10.0f);
    tick(w, 1.0 / c.hz, (i32)c.hz);
    const f64 weight = r3::body_mass(sys, bid(w, h.box)) * 9.81;
    set_break_force(h.joint, weight * c.factor);
    tick(w, 1.0 / c.hz, 3);
    Joint3DRecord* r = joint3D_record(h.joint);
    EXPECT("at " + std::to_string((i32)c.hz) + " ticks a second a hinge carrying its weight " +
               (c.breaks ? "breaks at 0.9 of it" : "holds at 1.1 of it"),
           r && (r->broken != 0) == c.breaks);
  }

  // Thresholds, read in an edit world, which does not step: every tick sees the same force.
  Hung h = hang(w, 100.0f);
  tick(w, 1.0 / 60.0, 60);
  tag_add(w, id("edit"));
  tick(w, 1.0 / 60.0);
  const f32 force = glm::length(row_of(kJoint3DModifier, h.joint).vec3("reaction_force", glm::vec3(0.0f)));
  struct Threshold {
    const char* what;
    f64 break_force;
    f64 dt;
    bool breaks;
  };
  for (Threshold t : {Threshold{"break_force 0 never breaks", 0.0, 1.0 / 60.0, false},
                      Threshold{"a force equal to break_force does not break", (f64)force, 1.0 / 60.0, false},
                      Threshold{"a tick of 1e-6 s or less breaks nothing", (f64)force * 0.5, 1e-6, false},
                      Threshold{"a force above break_force breaks", (f64)force * 0.99, 1.0 / 60.0, true}}) {
    set_break_force(h.joint, t.break_force);
    tick(w, t.dt);
    Joint3DRecord* r = joint3D_record(h.joint);
    EXPECT(t.what, force > 1.0f && r && (r->broken != 0) == t.breaks);
  }
  Joint3DRecord* r = joint3D_record(h.joint);
  EXPECT("a break removes the constraint and writes is_broken",
         r && !r->constraint.valid() && row_of(kJoint3DModifier, h.joint).flag("is_broken", false));
  set_break_force(h.joint, 0.0);
  r = joint3D_record(h.joint);
  EXPECT("a change of break_force alone does not re-arm it", r && r->broken && !r->pending);
  joint3D_rebuild(h.joint);
  tag_remove(w, id("edit"));
  tick(w, 1.0 / 60.0);
  r = joint3D_record(h.joint);
  EXPECT("rebuild builds it at the next resolve", r && !r->broken && r3::constraint_is_valid(sys, r->constraint));
  const r3::ConstraintId built = r->constraint;
  joint3D_rebuild(h.joint);
  EXPECT("rebuild of a joint that is not broken changes nothing", r->constraint.bits == built.bits && !r->pending);

  // Re-creating a body (its Body3D detached and attached again) rebuilds the joint on it.
  const u32 constraints_built = r3::world_constraint_count(sys);
  modifier_destroy(kBody3DModifier, h.box);
  rows::settle(w);
  r = joint3D_record(h.joint);
  EXPECT("a body's detach takes its joint's constraint out before the next resolve",
         r && r->pending && !r->constraint.valid() && !r3::constraint_is_valid(sys, built) &&
             r3::world_constraint_count(sys) == constraints_built - 1);
  tick(w, 1.0 / 60.0, 2);
  r = joint3D_record(h.joint);
  EXPECT("a joint whose body went waits, pending", r && r->pending && !r->constraint.valid() && !r3::constraint_is_valid(sys, built));
  rows::add(w, kBody3DModifier, h.box, "");
  tick(w, 1.0 / 60.0, 30);
  r = joint3D_record(h.joint);
  EXPECT("... and is built against the new body, holding it under its anchor",
         r && !r->pending && r3::constraint_is_valid(sys, r->constraint) &&
             std::fabs(r3::body_position(sys, bid(w, h.box)).x - 100.0) < 0.1);

  // A body made again by a motion change (static without motion data to dynamic).
  Entity top = static_at(w, {120, 10, 0});
  Entity fixed = box_at(w, {120, 9, 0}, "motion_type = \"is_static\"");
  Entity j = joint_between(w, kJoint3DModifier, top, fixed, "kind = \"ball\" anchor_b = [0 1 0]");
  tick(w, 1.0 / 60.0);
  const u32 constraints = r3::world_constraint_count(sys);
  const r3::BodyId old_body = bid(w, fixed);
  const r3::ConstraintId old_constraint = joint3D_record(j)->constraint;
  rows::edit(kBody3DModifier, fixed, "motion_type = \"is_dynamic\"");
  tick(w, 1.0 / 60.0);
  r = joint3D_record(j);
  EXPECT("a body re-created by a motion change has its joint rebuilt on the new body in that resolve, the old constraint gone",
         bid(w, fixed) != old_body && r && !r->pending && r3::constraint_is_valid(sys, r->constraint) &&
             !r3::constraint_is_valid(sys, old_constraint) && r3::world_constraint_count(sys) == constraints);

  // Removed and added again in one frame: the new instance keeps the joint.
  modifier_destroy(kJoint3DModifier, j);
  modifier_create(kJoint3DModifier, j, [top, fixed](const ModifierInitInfo& info) {
    if (!info.valid) return;
    rows::write(info.data, info.instance, "kind = \"ball\" anchor_b = [0 1 0]");
    rows::link_body(info.data, info.instance, top, "body_a");
    rows::link_body(info.data, info.instance, fixed, "body_b");
  });
  tick(w, 1.0 / 60.0, 2);
  r = joint3D_record(j);
  EXPECT("a joint removed and added again in one frame is built from the new instance",
         r && r->instance == modifier::get_view(kJoint3DModifier, j).instance && r3::constraint_is_valid(sys, r->constraint) &&
             r3::world_constraint_count(sys) >= 1);

  // Two cycles of break and rebuild by load on a hinge: each break reaches the listener once
  // with one row, is_broken reads true after it and false once rebuilt.
  {
    Hung again = hang(w, 160.0f);
    std::vector<i32> deliveries;
    joint3D_listen(again.joint, [&](u32 block) { deliveries.push_back(blocks::instance_count(blocks::BlockStruct(block))); });
    tick(w, 1.0 / 60.0, 30);
    std::string seen;
    for (int round = 0; round < 2; ++round) {
      set_break_force(again.joint, 0.01);
      tick(w, 1.0 / 60.0, 2);
      seen += std::to_string(deliveries.size()) + (row_of(kJoint3DModifier, again.joint).flag("is_broken", false) ? " broken, " : " whole, ");
      set_break_force(again.joint, 0.0);
      joint3D_rebuild(again.joint);
      transform::set_pos_world(again.box, {160, 9, 0});
      tick(w, 1.0 / 60.0, 2);
      seen += std::to_string(deliveries.size()) + (row_of(kJoint3DModifier, again.joint).flag("is_broken", true) ? " broken; " : " whole; ");
    }
    EXPECT("broken by load and rebuilt, twice: 1 broken, 1 whole; 2 broken, 2 whole; (saw " + seen + ")",
           seen == "1 broken, 1 whole; 2 broken, 2 whole; " && deliveries == std::vector<i32>({1, 1}));
  }

  // A slider reads no force, even carrying its body's weight across its axis, and
  // break_joint on it records a zero force.
  Entity sa = static_at(w, {140, 10, 0});
  Entity sb = box_at(w, {140, 9, 0}, "");
  Entity s = joint_between(w, kJoint3DModifier, sa, sb, "kind = \"slider\" axis = [1 0 0] anchor_b = [0 1 0]");
  tick(w, 1.0 / 60.0, 5);
  EXPECT("a slider holding its body up across its axis reads reaction_force (0, 0, 0)",
         row_of(kJoint3DModifier, s).vec3("reaction_force", glm::vec3(-1.0f)) == glm::vec3(0.0f) && near(transform::get_pos_world(sb).y, 9.0, 0.05));
  blocks::BlockStruct seen = 0;
  f64 magnitude = -1.0;
  const u32 listener = joint3D_listen(s, [&](u32 block) {
    seen = blocks::BlockStruct{block};
    const i32 f = blocks::get_field_index(seen, id("reaction_force_magnitude"));
    blocks::scalar_number(blocks::field_value(seen, blocks::get_instance_at(seen, 0), f), &magnitude);
  });
  joint3D_break(s);
  physics3D_emit_events(w);
  EXPECT("break_joint on a slider records an event with zero force", seen && magnitude == 0.0);
  EXPECT("unlisten takes the listener off once", joint3D_unlisten(s, listener) && !joint3D_unlisten(s, listener));
  seen = 0;
  joint3D_rebuild(s);
  joint3D_break(s);
  physics3D_emit_events(w);
  EXPECT("... and it hears no later break", !seen);
  destroy(w);
  process_pending_destroys();
}

// A shape swap that moves a body's centre of mass keeps the hinge on it, its anchor on the
// same point of the body. (Bodies detached or re-created: breaking3D.)
void reshaped3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.reshaped");
  r3::WorldId sys = phys(w).system;

  Hung h;
  // A second collider 1 along x moves the centre of mass by 0.5: the shape is swapped in
  // place and the anchor stays 1 above the body's origin, while the body swings to hang its
  // centre of mass under the hinge.
  h.top = static_at(w, {40, 10, 0});
  h.box = box_at(w, {40, 9, 0}, "linear_damping = 0.9 angular_damping = 0.9");
  h.joint = joint_between(w, kJoint3DModifier, h.top, h.box, "kind = \"hinge\" axis = [0 0 1] anchor_b = [0 1 0]");
  tick(w, 1.0 / 60.0, 30);
  const r3::BodyId body = bid(w, h.box);
  const r3::ConstraintId kept = joint3D_record(h.joint)->constraint;
  const u32 count = r3::world_constraint_count(sys);
  const glm::dvec3 center = r3::body_center_of_mass(sys, body) - r3::body_position(sys, body);
  Entity side = entity::create(w);
  transform::make_with(side, glm::vec3(41, 9, 0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::box), side, "size = [0.5 0.5 0.5]", h.box);
  tick(w, 1.0 / 60.0);
  Joint3DRecord* r = joint3D_record(h.joint);
  const glm::dvec3 moved = r3::body_center_of_mass(sys, body) - r3::body_position(sys, body);
  EXPECT("a collider added to a jointed body swaps its shape, keeping the body and the hinge's constraint",
         bid(w, h.box) == body && r && !r->pending && r->constraint.bits == kept.bits && r3::constraint_is_valid(sys, kept) &&
             r3::world_constraint_count(sys) == count && near(glm::length(moved - center), 0.5, 0.05));
  tick(w, 1.0 / 60.0, 240);
  const glm::dvec3 origin = r3::body_position(sys, body);
  const glm::dvec3 mass_center = r3::body_center_of_mass(sys, body);
  EXPECT("... its anchor stays on the same point of the body",
         near(glm::length(origin - glm::dvec3(40, 10, 0)), 1.0, 0.05) && near(glm::length(mass_center - glm::dvec3(40, 10, 0)),
                                                                             std::sqrt(1.25), 0.05));
  EXPECT("... and the body swings to hang its centre of mass under the hinge", near(mass_center.x, 40.0, 0.1));
  destroy(w);
  process_pending_destroys();
}

// A weld moved off a body onto another, then pulled out of its pose: removing the body it left
// must not weld it again where it was pulled to.
void left_body3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.left");
  r3::WorldId sys = phys(w).system;
  for (const bool on_a : {true, false}) {
    const f32 x = on_a ? 0.0f : 30.0f;
    const std::string side = on_a ? "body_a" : "body_b";
    Entity old = static_at(w, {x, 10, 0}), anchor = static_at(w, {x + 5, 10, 0});
    Entity load = box_at(w, {x + 8, 10, 0}, "gravity_factor = 0");
    Entity j = on_a ? joint_between(w, kJoint3DModifier, old, load, "kind = \"weld\"") : joint_between(w, kJoint3DModifier, load, old, "kind = \"weld\"");
    tick(w, 1.0 / 60.0);
    {
      ModifierView view = modifier::get_view(kJoint3DModifier, j);
      rows::link_body(view.data, view.instance, anchor, side.c_str());
      rows::settle(w);
    }
    tick(w, 1.0 / 60.0, 30);
    transform::set_pos_world(load, glm::vec3(x + 8, 13, 0));
    tick(w, 1.0 / 60.0);
    const f64 pulled = r3::body_position(sys, bid(w, load)).y;
    modifier_destroy(kBody3DModifier, old);
    rows::settle(w);
    tick(w, 1.0 / 60.0, 120);
    const glm::dvec3 at = r3::body_position(sys, bid(w, load));
    EXPECT("the weld moved off the body as " + side + " pulls its load back after that body goes (" + std::to_string(pulled) + " then " +
               std::to_string(at.y) + ")",
           pulled > 10.5 && glm::length(at - glm::dvec3(x + 8, 10, 0)) < 0.1);
  }
}

// The moving body on either side of a joint: re-created by a motion change, the joint is on the
// new body within that resolve; detached, its constraint goes before the next resolve.
void sides3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.sides");
  r3::WorldId sys = phys(w).system;
  for (const bool on_a : {true, false}) {
    const f32 x = on_a ? 0.0f : 20.0f;
    const std::string side = on_a ? "body_a" : "body_b";
    Entity top = static_at(w, {x, 10, 0});
    Entity box = box_at(w, {x, 9, 0}, "motion_type = \"is_static\"");
    Entity j = on_a ? joint_between(w, kJoint3DModifier, box, top, "kind = \"ball\" anchor_a = [0 1 0]")
                    : joint_between(w, kJoint3DModifier, top, box, "kind = \"ball\" anchor_b = [0 1 0]");
    tick(w, 1.0 / 60.0);
    const r3::BodyId old_body = bid(w, box);
    const r3::ConstraintId old = joint3D_record(j)->constraint;
    rows::edit(kBody3DModifier, box, "motion_type = \"is_dynamic\"");
    tick(w, 1.0 / 60.0);
    Joint3DRecord* r = joint3D_record(j);
    EXPECT("the body as " + side + ", re-created by a motion change, has the joint rebuilt on it in that resolve",
           bid(w, box) != old_body && r && !r->pending && r3::constraint_is_valid(sys, r->constraint) && !r3::constraint_is_valid(sys, old));
    tick(w, 1.0 / 60.0, 60);
    EXPECT("... which holds it under the static body", glm::length(r3::body_position(sys, bid(w, box)) - glm::dvec3(x, 9, 0)) < 0.1);
    const r3::ConstraintId built = r ? r->constraint : r3::ConstraintId{};
    modifier_destroy(kBody3DModifier, box);
    rows::settle(w);
    r = joint3D_record(j);
    EXPECT("the body as " + side + " detached takes the joint's constraint out before the next resolve",
           r && r->pending && !r->constraint.valid() && !r3::constraint_is_valid(sys, built));
  }
  destroy(w);
  process_pending_destroys();
}

// A joint whose block type is the project's own: fields it leaves out read as off (no limit
// or motor to refuse), and a reaction_force placed first is still written.
void own_block3D() {
  ScopedUniverse scope;
  const char kOwn[] =
      "block = {\n  fields = [\n"
      "    { name = \"reaction_force\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"kind\" type = \"id32\" default = \"hinge\" }\n"
      "    { name = \"body_a\" type = \"link\" }\n"
      "    { name = \"body_b\" type = \"link\" }\n"
      "    { name = \"anchor_b\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"axis\" type = \"float3\" default = [0 1 0] }\n"
      "    { name = \"hinge_limit_lower_deg\" type = \"number\" default = 50 }\n"
      "    { name = \"hinge_limit_upper_deg\" type = \"number\" default = -50 }\n"
      "    { name = \"hinge_motor_max_torque\" type = \"number\" default = -1 }\n"
      "  ]\n}\n";
  if (!blocks::define(kJoint3DModifier, kOwn, sizeof(kOwn) - 1)) {
    EXPECT("the project's own joint3D definition is taken", false);
    return;
  }
  {
    World w = make_world("joints.3d.own");
    r3::WorldId sys = phys(w).system;
    Hung h;
    i32 lines = 0;
    lines = test::count_problem_lines("joint kept pending", [&] {
      h = hang(w, 0.0f);
      tick(w, 1.0 / 60.0, 30);
    });
    Joint3DRecord* r = joint3D_record(h.joint);
    EXPECT("without hinge_limit_enabled or hinge_motor_enabled, limits out of order and a negative torque refuse nothing",
           lines == 0 && r && !r->pending && r3::constraint_is_valid(sys, r->constraint));
    const f64 weight = r3::body_mass(sys, bid(w, h.box)) * 9.81;
    const f32 force = glm::length(row_of(kJoint3DModifier, h.joint).vec3("reaction_force", glm::vec3(0.0f)));
    EXPECT("a reaction_force that is the block's first field reads the weight carried", near(force, weight, weight * 0.1));
    destroy(w);
    process_pending_destroys();
  }
  // A reaction_force of a type the readouts do not write (a number) keeps its own value.
  const char kNumberForce[] =
      "block = {\n  fields = [\n"
      "    { name = \"kind\" type = \"id32\" default = \"hinge\" }\n"
      "    { name = \"body_a\" type = \"link\" }\n"
      "    { name = \"body_b\" type = \"link\" }\n"
      "    { name = \"anchor_b\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"axis\" type = \"float3\" default = [0 1 0] }\n"
      "    { name = \"reaction_force\" type = \"number\" default = 7 }\n"
      "  ]\n}\n";
  if (blocks::define(kJoint3DModifier, kNumberForce, sizeof(kNumberForce) - 1)) {
    World w = make_world("joints.3d.own.number");
    Hung h = hang(w, 0.0f);
    tick(w, 1.0 / 60.0, 30);
    Joint3DRecord* r = joint3D_record(h.joint);
    EXPECT("a reaction_force that is a number is left at its value while the hinge carries its load",
           r && r3::constraint_is_valid(phys(w).system, r->constraint) && row_of(kJoint3DModifier, h.joint).number("reaction_force", -1.0) == 7.0);
    destroy(w);
    process_pending_destroys();
  } else {
    EXPECT("a joint3D definition with a number reaction_force is taken", false);
  }
  // A slider of the project's own type: without `slider_limit_enabled` or `slider_motor_enabled`
  // its limits out of order and negative force refuse nothing.
  const char kOwnSlider[] =
      "block = {\n  fields = [\n"
      "    { name = \"kind\" type = \"id32\" default = \"slider\" }\n"
      "    { name = \"body_a\" type = \"link\" }\n"
      "    { name = \"body_b\" type = \"link\" }\n"
      "    { name = \"anchor_b\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"axis\" type = \"float3\" default = [1 0 0] }\n"
      "    { name = \"slider_limit_lower\" type = \"number\" default = 1 }\n"
      "    { name = \"slider_limit_upper\" type = \"number\" default = -1 }\n"
      "    { name = \"slider_motor_max_force\" type = \"number\" default = -1 }\n"
      "  ]\n}\n";
  if (blocks::define(kJoint3DModifier, kOwnSlider, sizeof(kOwnSlider) - 1)) {
    World w = make_world("joints.3d.own.slider");
    Entity top = static_at(w, {0, 10, 0});
    Entity box = box_at(w, {0, 9, 0}, "");
    Entity j = 0;
    const i32 lines = test::count_problem_lines("joint kept pending", [&] {
      j = joint_between(w, kJoint3DModifier, top, box, "anchor_b = [0 1 0]");
      tick(w, 1.0 / 60.0, 3);
    });
    Joint3DRecord* r = joint3D_record(j);
    EXPECT("a slider without its enabled flags: limits out of order and a negative force refuse nothing",
           lines == 0 && r && !r->pending && r3::constraint_is_valid(phys(w).system, r->constraint));
    destroy(w);
    process_pending_destroys();
  } else {
    EXPECT("a joint3D slider definition of the project's own is taken", false);
  }
  const std::string engine = std::string("block = {\n  fields = [\n") + kEngineJointFields +
                             "    { name = \"anchor_a\" type = \"float3\" default = [0 0 0] }\n"
                             "    { name = \"anchor_b\" type = \"float3\" default = [0 0 0] }\n"
                             "    { name = \"axis\" type = \"float3\" default = [0 1 0] }\n"
                             "    { name = \"reaction_force\" type = \"float3\" default = [0 0 0] }\n"
                             "  ]\n}\n";
  blocks::define(kJoint3DModifier, engine.c_str(), engine.size());
}

// Limits the libraries refuse: one line per change and the joint pending.
void refused() {
  ScopedUniverse scope;
  World w = make_world("joints.refused");
  struct Case {
    const char* what;
    ID32 type;
    const char* fields;
    const char* line;
    const char* infinite = nullptr;  // a vector field set to infinity after
  };
  const Case cases[] = {
      {"3D hinge limits out of order", kJoint3DModifier, "hinge_limit_enabled = true hinge_limit_lower_deg = 50 hinge_limit_upper_deg = -50",
       "hinge limits out of order or beyond 180 degrees"},
      {"3D hinge limits beyond 180 degrees", kJoint3DModifier,
       "hinge_limit_enabled = true hinge_limit_lower_deg = -10 hinge_limit_upper_deg = 190", "hinge limits out of order"},
      {"3D slider limits out of order", kJoint3DModifier,
       "kind = \"slider\" slider_limit_enabled = true slider_limit_lower = 1 slider_limit_upper = -1", "slider limits out of order"},
      {"3D distance minimum above maximum", kJoint3DModifier, "kind = \"distance\" distance_min = 3 distance_max = 2",
       "distance_min above distance_max"},
      {"3D distance length 0", kJoint3DModifier, "kind = \"distance\" distance_min = -1 distance_max = 1", "distance length of 0 or less"},
      {"3D negative motor torque", kJoint3DModifier, "hinge_motor_enabled = true hinge_motor_max_torque = -1", "negative hinge motor torque"},
      {"3D negative motor force", kJoint3DModifier, "kind = \"slider\" slider_motor_enabled = true slider_motor_max_force = -1",
       "negative slider motor force"},
      {"3D a non-finite axis", kJoint3DModifier, "", "anchor or axis that is not finite", "axis"},
      {"3D a non-finite anchor_a", kJoint3DModifier, "", "anchor or axis that is not finite", "anchor_a"},
      {"3D a non-finite anchor_b", kJoint3DModifier, "kind = \"ball\"", "anchor or axis that is not finite", "anchor_b"},
      {"2D hinge limits beyond 178.2 degrees", kJoint2DModifier,
       "hinge_limit_enabled = true hinge_limit_lower_deg = -179 hinge_limit_upper_deg = 0", "beyond 178.2 degrees"},
      {"2D slider limits out of order", kJoint2DModifier,
       "kind = \"slider\" slider_limit_enabled = true slider_limit_lower = 2 slider_limit_upper = 1", "slider limits out of order"},
      {"2D distance length 0", kJoint2DModifier, "kind = \"distance\" distance_min = 0 distance_max = 0", "distance length of 0 or less"},
      {"2D negative motor force", kJoint2DModifier, "kind = \"slider\" slider_motor_enabled = true slider_motor_max_force = -5",
       "negative slider motor force"},
      {"2D a non-finite anchor", kJoint2DModifier, "", "anchor or axis that is not finite", "anchor_a"},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    const bool is3D = c.type == kJoint3DModifier;
    x += 10.0f;
    Entity a = is3D ? static_at(w, {x, 0, 0}) : body2D_at(w, {x, 0}, "motion_type = \"is_static\"");
    Entity b = is3D ? box_at(w, {x, -1, 0}, "") : body2D_at(w, {x, -1}, "");
    Entity j = 0;
    const i32 lines = test::count_problem_lines(c.line, [&] {
      j = joint_between(w, c.type, a, b, c.fields);
      if (c.infinite) {
        const ModifierView v = modifier::get_view(c.type, j);
        const f32 inf = std::numeric_limits<f32>::infinity();
        blocks::BlockFieldValue value;
        value.type = is3D ? blocks::BlockFieldType::float3 : blocks::BlockFieldType::float2;
        if (is3D) value.as.f32vec3 = glm::vec3(inf, 0.0f, 0.0f);
        else value.as.f32vec2 = glm::vec2(inf, 0.0f);
        blocks::field_set_value(v.data, v.instance, blocks::get_field_index(v.data, id(c.infinite)), -1, value);
        rows::settle(w);
      }
      for (i32 i = 0; i < 3; ++i) is3D ? tick(w, 1.0 / 60.0) : tick2D(w, 1.0 / 60.0);
    });
    const bool pending = is3D ? joint3D_record(j) && joint3D_record(j)->pending && !joint3D_record(j)->constraint.valid()
                              : joint2D_record(j) && joint2D_record(j)->pending && !joint2D_record(j)->joint.index1;
    EXPECT(std::string(c.what) + " keep the joint pending with one warn line", lines == 1 && pending);
  }
  // Hinge limits at the bounds are taken (-180 and 180 degrees in 3D, -178.2 and 178.2 in 2D),
  // and so are equal ones, which lock the hinge at that angle; equal slider limits and a slider
  // motor of force 0 too.
  struct Taken {
    bool is3D;
    const char* fields;
    const char* what;
  };
  const Taken taken[] = {
      {true, "hinge_limit_enabled = true hinge_limit_lower_deg = -180 hinge_limit_upper_deg = 180", "3D hinge limits of -180 and 180 degrees are taken"},
      {false, "hinge_limit_enabled = true hinge_limit_lower_deg = -178.2 hinge_limit_upper_deg = 178.2",
       "2D hinge limits of -178.2 and 178.2 degrees are taken"},
      {true, "hinge_limit_enabled = true hinge_limit_lower_deg = 20 hinge_limit_upper_deg = 20", "3D hinge limits both 20 degrees are taken"},
      {false, "hinge_limit_enabled = true hinge_limit_lower_deg = 20 hinge_limit_upper_deg = 20", "2D hinge limits both 20 degrees are taken"},
      {true, "kind = \"slider\" slider_limit_enabled = true slider_limit_lower = 0.5 slider_limit_upper = 0.5",
       "3D slider limits both 0.5 are taken"},
      {false, "kind = \"slider\" slider_limit_enabled = true slider_limit_lower = 0.5 slider_limit_upper = 0.5",
       "2D slider limits both 0.5 are taken"},
      {true, "kind = \"slider\" slider_motor_enabled = true slider_motor_max_force = 0", "a 3D slider motor of force 0 is taken"},
      {false, "kind = \"slider\" slider_motor_enabled = true slider_motor_max_force = 0", "a 2D slider motor of force 0 is taken"},
  };
  for (const Taken& t : taken) {
    const bool is3D = t.is3D;
    x += 10.0f;
    Entity a = is3D ? static_at(w, {x, 0, 0}) : body2D_at(w, {x, 0}, "motion_type = \"is_static\"");
    Entity b = is3D ? box_at(w, {x, -1, 0}, "") : body2D_at(w, {x, -1}, "");
    Entity j = 0;
    const i32 lines = test::count_problem_lines("joint kept pending", [&] {
      j = joint_between(w, is3D ? kJoint3DModifier : kJoint2DModifier, a, b, t.fields);
      for (i32 i = 0; i < 3; ++i) is3D ? tick(w, 1.0 / 60.0) : tick2D(w, 1.0 / 60.0);
    });
    const bool made = is3D ? joint3D_record(j) && joint3D_record(j)->constraint.valid() : joint2D_record(j) && joint2D_record(j)->joint.index1;
    EXPECT(t.what, lines == 0 && made);
  }
  destroy(w);
  process_pending_destroys();
}

// Sliders held at their limits and driven by their motors, a distance joint holding its
// length, a joint missing one body, and listening through entities with no joints.
void sliders_and_distances3D() {
  ScopedUniverse scope;
  World w = make_world("joints.3d.sliders");
  physics::config().pairs[0][0] = 1;
  r3::WorldId sys = phys(w).system;
  Entity la = static_at(w, {0, 10, 0});
  Entity lb = box_at(w, {0, 10, 0}, "");
  Entity limited = joint_between(w, kJoint3DModifier, la, lb,
                                 "kind = \"slider\" axis = [0 1 0] slider_limit_enabled = true slider_limit_lower = -0.5 slider_limit_upper = 0.75");
  tick(w, 1.0 / 60.0, 120);
  EXPECT("a vertical slider limited to -0.5..0.75 lets its box fall 0.5 and reads -0.5",
         near(r3::body_position(sys, bid(w, lb)).y, 9.5, 0.02) && near(r3::body_position(sys, bid(w, lb)).x, 0.0, 1e-3) &&
             near(readout(kJoint3DModifier, limited, "current_position"), -0.5, 0.02));
  Entity ma = static_at(w, {20, 10, 0});
  Entity mb = box_at(w, {20, 10, 0}, "gravity_factor = 0");
  Entity motor = joint_between(w, kJoint3DModifier, ma, mb,
                               "kind = \"slider\" axis = [1 0 0] slider_motor_enabled = true slider_motor_target_speed = 2 slider_motor_max_force = 5000");
  tick(w, 1.0 / 60.0, 60);
  const glm::vec3 v = r3::body_linear_velocity(sys, bid(w, mb));
  EXPECT("a slider motor of 2 m/s along x drives its box at 2 m/s along x only", near(v.x, 2.0, 0.05) && std::fabs(v.y) < 0.01f && std::fabs(v.z) < 0.01f);
  tick(w, 1.0 / 60.0);
  EXPECT("... its current_position is where the box is after the step, not where the solve saw it",
         near(readout(kJoint3DModifier, motor, "current_position"), r3::body_position(sys, bid(w, mb)).x - 20.0, 2e-3));
  Entity da = static_at(w, {40, 10, 0});
  Entity db = box_at(w, {40, 7, 0}, "");
  Entity dj = joint_between(w, kJoint3DModifier, da, db, "kind = \"distance\" distance_min = 2 distance_max = 2 break_force = 1");
  tick(w, 1.0 / 60.0, 120);
  const f64 apart = glm::length(r3::body_position(sys, bid(w, db)) - r3::body_position(sys, bid(w, da)));
  EXPECT("a distance joint of 2 holds its box 2 away; it reads no force, so a break force of 1 never breaks it",
         near(apart, 2.0, 0.05) && !joint3D_record(dj)->broken && joint3D_record(dj)->constraint.valid() &&
             row_of(kJoint3DModifier, dj).vec3("reaction_force", glm::vec3(9.0f)) == glm::vec3(0.0f));
  // collide_connected: the jointed box lands on the static one, or sinks into it down to the
  // joint's minimum length.
  for (const bool collide : {true, false}) {
    const f32 at = collide ? 60.0f : 70.0f;
    Entity ca = static_at(w, {at, 10, 0});
    Entity cb = box_at(w, {at, 11, 0}, "");
    joint_between(w, kJoint3DModifier, ca, cb,
                  std::string("kind = \"distance\" distance_min = 0.1 distance_max = 4 collide_connected = ") + (collide ? "true" : "false"));
    tick(w, 1.0 / 60.0, 150);
    const f64 y = r3::body_position(sys, bid(w, cb)).y;
    EXPECT(collide ? "with collide_connected the jointed box rests on the static one" : "without it, it sinks into it to the minimum 0.1",
           near(y, collide ? 10.5 : 10.1, 0.03));
  }
  Entity half = 0;
  const i32 lines = test::count_problem_lines("missing body_a or body_b", [&] { half = joint_between(w, kJoint3DModifier, da, 0, "kind = \"ball\""); });
  EXPECT("a joint given body_a only warns once and waits", lines == 1 && joint3D_record(half) && !joint3D_record(half)->pending);
  Entity dead = entity::create(w);
  entity::destroy(dead);
  process_pending_destroys();
  EXPECT("listening through entity 0 or a dead entity: 0 and false",
         joint3D_listen(0, [](u32) {}) == 0 && joint3D_listen(dead, [](u32) {}) == 0 && !joint3D_unlisten(0, 1) && !joint3D_unlisten(dead, 1));
  World empty = make_world("joints.3d.none");
  Entity loner = entity::create(empty);
  EXPECT("unlisten in a world that never had a joint is false", !joint3D_unlisten(loner, 1) && !joint2D_unlisten(loner, 1));
  joint2D_deliver_events(empty);
  physics3D_emit_events(empty);
  EXPECT("delivering the breaks of a world that never had a joint does nothing", valid(empty) && !get_data(empty)->_joints);
  destroy(empty);
  destroy(w);
  process_pending_destroys();
}

// 2D sliders: held at their limits along a turned axis, driven by their motor, and along x
// when the axis given is zero; a hinge motor in degrees a second; a joint that is broken breaks
// no further, one rebuilt joins again, and one rebuilt unbroken stays as it is.
void sliders2D() {
  ScopedUniverse scope;
  World w = create(id("joints.2d.sliders"));
  rows::settle(w);
  struct Case {
    const char* what;
    const char* fields;
    glm::vec2 gravity_free_push;  // a velocity given to a body without gravity, or zero
    glm::vec2 at;                 // where body b is after two seconds, from body a
    f32 tol;
  };
  const Case cases[] = {
      {"a vertical slider limited to -0.5..1 lets its body fall 0.5", "slider_axis = [0 2] slider_limit_enabled = true slider_limit_lower = -0.5 slider_limit_upper = 1",
       {0, 0}, {0, -0.5f}, 0.02f},
      {"a slider motor of 1.5 along (1, 1) moves its body 3 along that axis in two seconds",
       "slider_axis = [1 1] slider_motor_enabled = true slider_motor_target_speed = 1.5 slider_motor_max_force = 10000 slider_limit_enabled = false",
       {0, 0}, {2.1213f, 2.1213f}, 0.1f},
      {"a zero axis slides along x: a push along (1, 1) keeps only its x", "slider_axis = [0 0]", {1, 1}, {2.0f, 0.0f}, 0.05f},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 20.0f;
    Entity a = body2D_at(w, {x, 0}, "motion_type = \"is_static\"");
    const bool free = c.gravity_free_push != glm::vec2(0.0f) || std::string(c.fields).find("motor") != std::string::npos;
    Entity b = body2D_at(w, {x, 0}, free ? "gravity_scale = 0 linear_damping = 0" : "");
    Entity j = joint_between(w, kJoint2DModifier, a, b, std::string("kind = \"slider\" ") + c.fields);
    tick2D(w, 1.0 / 60.0);
    if (c.gravity_free_push != glm::vec2(0.0f))
      r2::body_set_linear_velocity(body2D_record(*get_data(w), b)->body_id, {c.gravity_free_push.x, c.gravity_free_push.y});
    tick2D(w, 1.0 / 60.0, 120);
    const glm::vec2 moved = glm::vec2(transform::get_pos_world(b)) - glm::vec2(x, 0);
    EXPECT(c.what, joint2D_record(j) && joint2D_record(j)->joint.index1 && std::fabs(moved.x - c.at.x) < c.tol && std::fabs(moved.y - c.at.y) < c.tol);
  }
  // A hinge motor of 90 degrees a second turns its body a quarter turn in a second.
  Entity ha = body2D_at(w, {100, 0}, "motion_type = \"is_static\"");
  Entity hb = body2D_at(w, {100, 0}, "gravity_scale = 0 angular_damping = 0");
  Entity hinge = joint_between(w, kJoint2DModifier, ha, hb,
                               "kind = \"hinge\" hinge_motor_enabled = true hinge_motor_target_speed_deg = 90 hinge_motor_max_torque = 1000");
  tick2D(w, 1.0 / 60.0, 30);
  const auto angle = [&] {
    const glm::quat q = transform::get_rotation_world(hb);
    return 2.0 * std::atan2((f64)q.z, (f64)q.w);
  };
  const f64 from = angle();
  tick2D(w, 1.0 / 60.0, 30);
  EXPECT("a 2D hinge motor of 90 degrees a second turns its body pi/4 in half a second", near(angle() - from, 0.7853982, 0.03));
  EXPECT("... and its row reads its speed in degrees a second, 90", near(readout(kJoint2DModifier, hinge, "current_speed"), 90.0, 2.0));
  const r2::JointId built_hinge = joint2D_record(hinge)->joint;
  joint2D_rebuild(hinge);
  tick2D(w, 1.0 / 60.0);
  EXPECT("rebuild of a joint that is not broken keeps it as it is",
         joint2D_record(hinge)->joint.index1 == built_hinge.index1 && joint2D_record(hinge)->joint.generation == built_hinge.generation &&
             !joint2D_record(hinge)->pending && !joint2D_record(hinge)->broken);
  Entity a = body2D_at(w, {200, 0}, "motion_type = \"is_static\"");
  Entity b = body2D_at(w, {200, -1}, "");
  Entity j = joint_between(w, kJoint2DModifier, a, b, "kind = \"distance\" distance_min = 1 distance_max = 1");
  std::vector<f64> breaks;
  const u32 listener = joint2D_listen(j, [&](u32 handle) {
    blocks::BlockStruct rows_block(handle);
    breaks.push_back((f64)blocks::instance_count(rows_block));
  });
  tick2D(w, 1.0 / 60.0, 10);
  joint2D_break(j);
  joint2D_break(j);
  joint2D_deliver_events(w);
  tick2D(w, 1.0 / 60.0, 60);
  EXPECT("a joint broken twice reports one break and lets its body fall",
         breaks.size() == 1 && breaks[0] == 1.0 && joint2D_record(j)->broken && transform::get_pos_world(b).y < -3.0f);
  // Removed and added again in one frame: the new row takes the record over.
  Entity ra = body2D_at(w, {300, 0}, "motion_type = \"is_static\"");
  Entity rb = body2D_at(w, {300, -1}, "");
  Entity re = joint_between(w, kJoint2DModifier, ra, rb, "kind = \"hinge\"");
  tick2D(w, 1.0 / 60.0);
  modifier_destroy(kJoint2DModifier, re);
  joint_between(w, kJoint2DModifier, ra, rb, "kind = \"distance\" distance_min = 2 distance_max = 2", re);
  tick2D(w, 1.0 / 60.0, 90);
  EXPECT("a joint removed and added again in one frame is the new one: a distance of 2",
         joint2D_record(re) && joint2D_record(re)->kind == JointKind::distance && joint2D_record(re)->joint.index1 &&
             std::fabs(transform::get_pos_world(rb).y + 2.0f) < 0.05f);
  transform::set_pos_world(b, {200, -1, 0});
  r2::body_set_linear_velocity(body2D_record(*get_data(w), b)->body_id, {0, 0});
  joint2D_rebuild(j);
  tick2D(w, 1.0 / 60.0, 60);
  joint2D_deliver_events(w);
  EXPECT("rebuilt, it holds its body 1 below again", !joint2D_record(j)->broken && joint2D_record(j)->joint.index1 &&
                                                        std::fabs(transform::get_pos_world(b).y + 1.0f) < 0.05f && breaks.size() == 1);
  const bool cleared = !row_of(kJoint2DModifier, j).flag("is_broken", true);
  // The second cycle: broken again, it reports a second break and is_broken again.
  joint2D_break(j);
  joint2D_deliver_events(w);
  tick2D(w, 1.0 / 60.0, 60);
  EXPECT("rebuilt, is_broken reads false; broken again, a second break of one row, is_broken true and the body falls",
         cleared && breaks.size() == 2 && breaks[1] == 1.0 && row_of(kJoint2DModifier, j).flag("is_broken", false) &&
             joint2D_record(j)->broken && transform::get_pos_world(b).y < -3.0f);
  EXPECT("unlisten takes the 2D listener off once", joint2D_unlisten(j, listener) && !joint2D_unlisten(j, listener));
  joint2D_rebuild(j);
  tick2D(w, 1.0 / 60.0);
  joint2D_break(j);
  joint2D_deliver_events(w);
  EXPECT("... and it hears no later break", breaks.size() == 2);

  // A break a listener causes while breaks are delivered (one joint's break breaking the next)
  // waits for the next delivery, and reaches its own listener there once.
  Entity ca = body2D_at(w, {400, 0}, "motion_type = \"is_static\"");
  Entity first = joint_between(w, kJoint2DModifier, ca, body2D_at(w, {400, -1}, ""), "kind = \"hinge\"");
  Entity second = joint_between(w, kJoint2DModifier, ca, body2D_at(w, {401, -1}, ""), "kind = \"hinge\"");
  tick2D(w, 1.0 / 60.0);
  std::string heard;
  joint2D_listen(first, [&](u32) {
    heard += "first ";
    joint2D_break(second);
  });
  joint2D_listen(second, [&](u32 handle) { heard += "second of " + std::to_string(blocks::instance_count(blocks::BlockStruct(handle))) + " "; });
  joint2D_break(first);
  joint2D_deliver_events(w);
  heard += "| ";
  joint2D_deliver_events(w);
  heard += "| ";
  joint2D_deliver_events(w);
  EXPECT("a break a listener causes is heard at the next delivery, once (" + heard + ")", heard == "first | second of 1 | ");
}

// A 2D joint whose block type is the project's own, without the switches: its limits are
// off and its bodies do not collide.
void own_block2D() {
  ScopedUniverse scope;
  const char kOwn[] =
      "block = {\n  fields = [\n"
      "    { name = \"kind\" type = \"id32\" default = \"hinge\" }\n"
      "    { name = \"body_a\" type = \"link\" }\n"
      "    { name = \"body_b\" type = \"link\" }\n"
      "    { name = \"anchor_b\" type = \"float2\" default = [0 0] }\n"
      "    { name = \"slider_axis\" type = \"float2\" default = [0 1] }\n"
      "    { name = \"hinge_limit_lower_deg\" type = \"number\" default = -10 }\n"
      "    { name = \"hinge_limit_upper_deg\" type = \"number\" default = 10 }\n"
      "    { name = \"slider_limit_lower\" type = \"number\" default = -0.1 }\n"
      "    { name = \"slider_limit_upper\" type = \"number\" default = 0.1 }\n"
      "    { name = \"distance_min\" type = \"number\" default = 0 }\n"
      "    { name = \"distance_max\" type = \"number\" default = 10 }\n"
      "    { name = \"current_position\" type = \"number\" default = 0 }\n"
      "  ]\n}\n";
  if (!blocks::define(kJoint2DModifier, kOwn, sizeof(kOwn) - 1)) {
    EXPECT("the project's own joint2D definition is taken", false);
    return;
  }
  {
    World w = create(id("joints.2d.own"));
    rows::settle(w);
    u64 block = 0;
    physics::response_set(block, 0, physics::CollisionResponse::block);
    baked_preset("joints.2d.own/solid.preset", 0, 1, block);
    Entity pivot = body2D_at(w, {0, 0}, "motion_type = \"is_static\"");
    Entity arm = body2D_at(w, {2, 0}, "");
    Entity hinge = joint_between(w, kJoint2DModifier, pivot, arm, "kind = \"hinge\" anchor_b = [-2 0]");
    Entity rail = body2D_at(w, {20, 0}, "motion_type = \"is_static\"");
    Entity car = body2D_at(w, {20, 0}, "");
    joint_between(w, kJoint2DModifier, rail, car, "kind = \"slider\"");
    Entity base = body2D_at(w, {40, 0}, "motion_type = \"is_static\" collision_preset = \"joints.2d.own/solid.preset\"");
    Entity lid = body2D_at(w, {40, -0.2f}, "gravity_scale = 0 collision_preset = \"joints.2d.own/solid.preset\"");
    joint_between(w, kJoint2DModifier, base, lid, "kind = \"distance\"");
    tick2D(w, 1.0 / 60.0, 60);
    EXPECT("without hinge_limit_enabled a hinge limited to -10..10 swings down past it",
           readout(kJoint2DModifier, hinge, "current_position") < -45.0);
    EXPECT("without slider_limit_enabled a slider limited to -0.1..0.1 lets its body fall past it", transform::get_pos_world(car).y < -1.0f);
    EXPECT("without collide_connected the jointed boxes stay overlapped", near(-transform::get_pos_world(lid).y, 0.2, 0.01));
    destroy(w);
    process_pending_destroys();
  }
  const std::string engine = std::string("block = {\n  fields = [\n") + kEngineJointFields +
                             "    { name = \"anchor_a\" type = \"float2\" default = [0 0] }\n"
                             "    { name = \"anchor_b\" type = \"float2\" default = [0 0] }\n"
                             "    { name = \"slider_axis\" type = \"float2\" default = [1 0] }\n"
                             "    { name = \"reaction_force\" type = \"float2\" default = [0 0] }\n"
                             "  ]\n}\n";
  blocks::define(kJoint2DModifier, engine.c_str(), engine.size());
}

// The break rows' block type redefined with one more field while a world runs: every break
// delivered after it carries the field, whichever of the two blocks it was recorded in.
void break_block_redefined() {
  ScopedUniverse scope;
  World w = make_world("joints.break_block");
  Entity top = static_at(w, {0, 10, 0});
  Entity box = box_at(w, {0, 9, 0}, "");
  Entity j = joint_between(w, kJoint3DModifier, top, box, "kind = \"ball\" anchor_b = [0 1 0]");
  tick(w, 1.0 / 60.0, 2);
  std::string seen;
  joint3D_listen(j, [&](u32 block) {
    const blocks::BlockStruct b(block);
    const i32 f = blocks::get_field_index(b, id("note"));
    f64 v = 0.0;
    const bool noted = f >= 0 && blocks::instance_count(b) == 1 &&
                       blocks::scalar_number(blocks::field_value(b, blocks::get_instance_at(b, 0), f), &v) && v == 7.0;
    seen += noted ? "noted " : "plain ";
  });
  const auto break_once = [&] {
    joint3D_break(j);
    physics3D_emit_events(w);
    joint3D_rebuild(j);
    tick(w, 1.0 / 60.0);
  };
  break_once();
  const std::string wider = std::string("block = {\n  fields = [\n") +
                            "    { name = \"joint_entity\" type = \"number\" default = 0 }\n"
                            "    { name = \"kind\" type = \"id32\" }\n"
                            "    { name = \"reaction_force_magnitude\" type = \"number\" default = 0 }\n"
                            "    { name = \"reaction_force\" type = \"float3\" default = [0 0 0] }\n";
  const std::string engine = wider + "  ]\n}\n";
  const std::string noted = wider + "    { name = \"note\" type = \"number\" default = 7 }\n  ]\n}\n";
  blocks::define(kJointBreakBlock, noted.c_str(), noted.size());
  for (i32 i = 0; i < 4; ++i) break_once();
  blocks::define(kJointBreakBlock, engine.c_str(), engine.size());
  EXPECT("after the break block's type gains a field, each of the next four breaks carries it (saw " + seen + ")",
         seen == "plain noted noted noted noted ");
  destroy(w);
  process_pending_destroys();
}

// A joint's modifier removed, in 2D and in 3D: the record goes and the body it held falls.
void detached() {
  ScopedUniverse scope;
  World w = make_world("joints.detached");
  for (const bool is3D : {true, false}) {
    const f32 x = is3D ? 0.0f : 50.0f;
    Entity top = is3D ? static_at(w, {x, 10, 0}) : body2D_at(w, {x, 10}, "motion_type = \"is_static\"");
    Entity load = is3D ? box_at(w, {x, 9, 0}, "") : body2D_at(w, {x, 9}, "");
    const ID32 type = is3D ? kJoint3DModifier : kJoint2DModifier;
    Entity j = joint_between(w, type, top, load, is3D ? "kind = \"weld\"" : "kind = \"weld\" anchor_b = [0 1]");
    const auto step = [&](i32 n) { is3D ? tick(w, 1.0 / 60.0, n) : tick2D(w, 1.0 / 60.0, n); };
    step(30);
    const f32 held = transform::get_pos_world(load).y;
    modifier_destroy(type, j);
    rows::settle(w);
    step(30);
    const bool gone = is3D ? !joint3D_has(j) : !joint2D_has(j);
    EXPECT(std::string(is3D ? "3D" : "2D") + ": a joint whose modifier is removed is forgotten and its body, held till then, falls",
           near(held, 9.0, 0.05) && gone && transform::get_pos_world(load).y < held - 0.5f);
  }
  // The world's own 3D physics modifier removed under a built joint: later ticks forget the
  // constraint and a break still marks the joint broken, with no system left to read.
  {
    Entity top = static_at(w, {100, 10, 0});
    Entity load = box_at(w, {100, 9, 0}, "");
    Entity j = joint_between(w, kJoint3DModifier, top, load, "kind = \"hinge\" break_force = 1e9");
    tick(w, 1.0 / 60.0, 2);
    const Joint3DRecord* r = joint3D_record(j);
    const bool built = r && r3::constraint_is_valid(phys(w).system, r->constraint);
    modifier_destroy(kPhysics3DModifier, physics3D_entity(w));
    rows::settle(w);
    const bool no_system = physics3D_data(w) == nullptr;
    tick(w, 1.0 / 60.0, 2);
    r = joint3D_record(j);
    const bool forgotten = r && !r->broken && !r->constraint.valid();
    joint3D_break(j);
    r = joint3D_record(j);
    EXPECT("3D: with the world's physics modifier removed, ticks forget the joint's constraint and a break marks it broken",
           built && no_system && forgotten && r && r->broken && !r->pending);
  }
  destroy(w);
  process_pending_destroys();
}

void register_physics_joints_suite() {
  vorn::test::register_test("physics.joints", "2D joints: pending, kinds, breaking, lost bodies, changes", joints2D);
  vorn::test::register_test("physics.joints", "3D joints: axes, ball, hinge, weld, motor, limits", kinds3D);
  vorn::test::register_test("physics.joints", "3D joints: breaking across tick rates, thresholds, re-created bodies", breaking3D);
  vorn::test::register_test("physics.joints", "3D joints: a reshaped body", reshaped3D);
  vorn::test::register_test("physics.joints", "3D joints: the moving body on either side, re-created and detached", sides3D);
  vorn::test::register_test("physics.joints", "3D joints: a body the joint has left goes", left_body3D);
  vorn::test::register_test("physics.joints", "3D joints: a block type of the project's own", own_block3D);
  vorn::test::register_test("physics.joints", "2D and 3D joints: a joint's modifier removed, the world's 3D physics removed", detached);
  vorn::test::register_test("physics.joints", "2D joints: a block type of the project's own", own_block2D);
  vorn::test::register_test("physics.joints", "3D joints: the break block's type redefined", break_block_redefined);
  vorn::test::register_test("physics.joints", "refused limits", refused);
  vorn::test::register_test("physics.joints", "2D joints: slider limits, motors and axes, hinge motors, breaks and rebuilds", sliders2D);
  vorn::test::register_test("physics.joints", "3D joints: slider limits and motors, distances, half joints, listening", sliders_and_distances3D);
}

VORN_TEST_REGISTRAR(register_physics_joints_suite);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics_joints_test
