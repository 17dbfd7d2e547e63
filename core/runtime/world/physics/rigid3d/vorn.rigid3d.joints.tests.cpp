// Constraints of the 3D rigid-body layer through its own calls: refused settings, ids that go
// stale with their bodies, bodies taken out of and put back into the simulation, the anchor
// that stays put when a shape moves the centre of mass, the distance range and the impulse of
// the last substep, checked by behaviour with tolerances.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.joints.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("rigid3d");

using namespace vorn::rigid3d;

constexpr f64 kDt = 1.0 / 60.0;

// A world without gravity unless asked, a static anchor box at the origin.
struct Rig {
  WorldId world;
  BodyId anchor;
  explicit Rig(glm::dvec3 gravity = glm::dvec3(0.0)) {
    WorldSettings s;
    s.gravity = gravity;
    world = create_world(s);
    anchor = add(MotionType::is_static, glm::dvec3(0.0));
  }
  ~Rig() { destroy_world(world); }
  BodyId add(MotionType type, glm::dvec3 at, ShapeRef shape = make_box(glm::dvec3(0.25))) {
    BodySettings s;
    s.motion_type = type;
    s.shape = std::move(shape);
    s.position = at;
    s.allow_sleeping = false;
    BodyId id = create_body(world, s);
    add_bodies(world, &id, 1, Activation::activate);
    return id;
  }
  void steps(i32 n, i32 collision_steps = 1) {
    for (i32 i = 0; i < n; ++i) world_step(world, kDt, collision_steps);
  }
};

void refused_settings() {
  auto with = [](ConstraintKind kind, auto edit) {
    ConstraintSettings s;
    s.kind = kind;
    edit(s);
    return s;
  };
  constexpr f64 inf = std::numeric_limits<f64>::infinity();
  struct Case {
    const char* what;
    ConstraintSettings settings;
    bool valid;
  };
  const Case cases[] = {
      {"a plain hinge is taken", with(ConstraintKind::hinge, [](ConstraintSettings&) {}), true},
      {"hinge limits in order within pi are taken",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -3.0, s.limit_max = 3.0; }), true},
      {"hinge limits out of order are refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = 1.0, s.limit_max = -1.0; }), false},
      {"hinge limits beyond pi are refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -1.0, s.limit_max = 3.5; }), false},
      {"slider limits out of order are refused",
       with(ConstraintKind::slider, [](ConstraintSettings& s) { s.limit = true, s.limit_min = 2.0, s.limit_max = 1.0; }), false},
      {"a distance minimum above its maximum is refused",
       with(ConstraintKind::distance, [](ConstraintSettings& s) { s.limit_min = 3.0, s.limit_max = 2.0; }), false},
      {"a distance range whose middle is 0 is refused",
       with(ConstraintKind::distance, [](ConstraintSettings& s) { s.limit_min = 0.0, s.limit_max = 0.0; }), false},
      {"a negative motor limit is refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.motor = true, s.motor_max = -1.0; }), false},
      {"an anchor that is not finite is refused", with(ConstraintKind::point, [=](ConstraintSettings& s) { s.point_a.x = inf; }), false},
      {"an axis that is not unit is refused", with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.axis = {0.0, 2.0, 0.0}; }), false},
      {"a second anchor not finite is refused", with(ConstraintKind::point, [=](ConstraintSettings& s) { s.point_b.z = inf; }), false},
      {"a lower limit not finite is refused", with(ConstraintKind::slider, [](ConstraintSettings& s) { s.limit_min = NAN; }), false},
      {"an upper limit not finite is refused", with(ConstraintKind::distance, [=](ConstraintSettings& s) { s.limit_max = inf; }), false},
      {"a motor target not finite is refused", with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.motor_target = NAN; }), false},
      {"a motor limit not finite is refused", with(ConstraintKind::slider, [=](ConstraintSettings& s) { s.motor_max = inf; }), false},
      {"a normal that is not unit is refused", with(ConstraintKind::slider, [](ConstraintSettings& s) { s.normal = {0.5, 0.0, 0.0}; }), false},
      {"an axis not across the normal is refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.axis = {0.6, 0.8, 0.0}; }), false},
      {"a hinge lower limit below -pi is refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -3.5, s.limit_max = 0.0; }), false},
      {"slider limits beyond pi are taken",
       with(ConstraintKind::slider, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -5.0, s.limit_max = 5.0; }), true},
      {"limits out of order without the limit on are taken",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit_min = 1.0, s.limit_max = -1.0; }), true},
      {"a negative motor limit without the motor is taken", with(ConstraintKind::slider, [](ConstraintSettings& s) { s.motor_max = -1.0; }), true},
      {"a motor limit of 0 is taken", with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.motor = true, s.motor_max = 0.0; }), true},
      {"a fixed constraint is taken", with(ConstraintKind::fixed, [](ConstraintSettings&) {}), true},
      {"a distance range of 0 to 1 is taken", with(ConstraintKind::distance, [](ConstraintSettings& s) { s.limit_max = 1.0; }), true},
      // Unit within 1e-3 of the squared length, across within 1e-3 of the cosine, hinge limits
      // within 1e-6 past pi: a row just inside and one just outside each.
      {"an axis of squared length 1.0005 is taken",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.axis = {0.0, std::sqrt(1.0005), 0.0}; }), true},
      {"one of squared length 1.005 is refused", with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.axis = {0.0, std::sqrt(1.005), 0.0}; }), false},
      {"an axis 0.0005 off across the normal is taken",
       with(ConstraintKind::slider, [](ConstraintSettings& s) { s.axis = {0.0005, std::sqrt(1.0 - 0.0005 * 0.0005), 0.0}; }), true},
      {"one 0.005 off is refused",
       with(ConstraintKind::slider, [](ConstraintSettings& s) { s.axis = {0.005, std::sqrt(1.0 - 0.005 * 0.005), 0.0}; }), false},
      {"hinge limits 5e-7 past pi either way are taken",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -M_PI - 5e-7, s.limit_max = M_PI + 5e-7; }), true},
      {"an upper limit 5e-6 past pi is refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = 0.0, s.limit_max = M_PI + 5e-6; }), false},
      {"a lower limit 5e-6 past -pi is refused",
       with(ConstraintKind::hinge, [](ConstraintSettings& s) { s.limit = true, s.limit_min = -M_PI - 5e-6, s.limit_max = 0.0; }), false},
  };
  Rig rig;
  BodyId b = rig.add(MotionType::dynamic, {1.0, 0.0, 0.0});
  for (const Case& c : cases) {
    const ConstraintId id = create_constraint(rig.world, rig.anchor, b, c.settings);
    EXPECT(c.what, constraint_settings_valid(c.settings) == c.valid && id.valid() == c.valid);
    destroy_constraint(rig.world, id);
  }
  EXPECT("a constraint of a body with itself is refused",
         !create_constraint(rig.world, b, b, with(ConstraintKind::point, [](ConstraintSettings&) {})).valid());
}

void lifetimes() {
  Rig rig;
  EXPECT("a world that never had a constraint counts none", world_constraint_count(rig.world) == 0);
  BodyId b = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
  ConstraintSettings s;
  s.kind = ConstraintKind::point;
  s.point_b = {0.0, 1.0, 0.0};
  ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
  EXPECT("a point constraint is made and counted", id.valid() && constraint_is_valid(rig.world, id) && world_constraint_count(rig.world) == 1);
  remove_bodies(rig.world, &b, 1);
  rig.steps(2);
  EXPECT("a body taken out of the simulation keeps its constraint", constraint_is_valid(rig.world, id));
  add_bodies(rig.world, &b, 1, Activation::activate);
  body_set_linear_velocity(rig.world, b, glm::vec3(5.0f, 0.0f, 0.0f));
  rig.steps(30);
  EXPECT("... which holds again once it is back: pushed sideways, it circles the anchor",
         std::fabs(glm::length(body_position(rig.world, b)) - 1.0) < 0.05 && body_position(rig.world, b).x > 0.2);
  destroy_bodies(rig.world, &b, 1);
  EXPECT("destroying a body takes its constraint with it", !constraint_is_valid(rig.world, id) && world_constraint_count(rig.world) == 0);
  destroy_constraint(rig.world, id);
  rig.steps(1);
  EXPECT("a stale id reads nothing", constraint_position(rig.world, id) == 0.0 && constraint_impulse(rig.world, id) == glm::dvec3(0.0));
}

void collide_connected() {
  // Two overlapping boxes joined by a point: they touch only when the joint lets them.
  for (bool collide : {false, true}) {
    Rig rig;
    BodyId a = rig.add(MotionType::dynamic, {5.0, 0.0, 0.0});
    BodyId b = rig.add(MotionType::dynamic, {5.3, 0.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::point;
    s.point_a = {0.15, 0.0, 0.0};
    s.point_b = {-0.15, 0.0, 0.0};
    s.collide_connected = collide;
    create_constraint(rig.world, a, b, s);
    u32 added = 0;
    ContactListener l;
    l.added = [](void* c, const Contact&, ContactSettings&) { *static_cast<u32*>(c) += 1; };
    l.context = &added;
    world_set_contact_listener(rig.world, l);
    rig.steps(2);
    EXPECT(collide ? "collide_connected lets the joined bodies touch" : "without collide_connected the joined bodies never touch",
           (added > 0) == collide);
  }
}

void center_moves() {
  // B's centre of mass moves 1 along x with its new shape; each kind's anchor stays on the same
  // point of the body, so the body hangs where it was.
  struct Case {
    const char* what;
    ConstraintKind kind;
  };
  const Case cases[] = {
      {"a point constraint", ConstraintKind::point}, {"a hinge", ConstraintKind::hinge},   {"a slider", ConstraintKind::slider},
      {"a fixed constraint", ConstraintKind::fixed}, {"a distance range", ConstraintKind::distance},
  };
  for (const Case& c : cases) {
    Rig rig;
    BodyId b = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
    ConstraintSettings s;
    s.kind = c.kind;
    s.point_b = {0.0, 1.0, 0.0};
    if (c.kind == ConstraintKind::hinge) s.axis = {0.0, 0.0, 1.0};
    if (c.kind == ConstraintKind::slider) s.axis = {0.0, 0.0, 1.0}, s.normal = {0.0, 1.0, 0.0};  // free along z, across the move
    if (c.kind == ConstraintKind::distance) s.point_b = {0.0, 0.5, 0.0}, s.limit_min = s.limit_max = 0.5;
    create_constraint(rig.world, rig.anchor, b, s);
    rig.steps(10);
    CompoundPart part{make_box(glm::dvec3(0.25)), glm::dvec3(1.0, 0.0, 0.0)};
    body_set_shape(rig.world, b, make_compound(&part, 1), Activation::activate);
    rig.steps(60);
    EXPECT(std::string(c.what) + ": a shape that moves the centre of mass leaves the anchor where it was on the body",
           glm::length(body_position(rig.world, b) - glm::dvec3(0.0, -1.0, 0.0)) < 0.05);
  }
}

void distance_and_impulse() {
  // A distance range of 2 to 3: a body started at 4 comes in to 3, one at 1 goes out to 2.
  struct Case {
    const char* what;
    f64 start, want;
  };
  for (Case c : {Case{"a distance range pulls a body started beyond it in to its maximum", 4.0, 3.0},
                 Case{"... pushes one started inside its minimum out to it", 1.0, 2.0},
                 Case{"... and leaves one within it alone", 2.5, 2.5}}) {
    Rig rig;
    BodyId b = rig.add(MotionType::dynamic, {c.start, 0.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::distance;
    s.limit_min = 2.0;
    s.limit_max = 3.0;
    ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
    rig.steps(60);
    // Within the solver's drift: the correction's last velocity carries a few centimetres on.
    EXPECT(c.what, std::fabs(constraint_position(rig.world, id) - c.want) < 0.05);
  }

  // Two free bodies away from the origin, the range's anchor off A's centre and B sent
  // sideways: the range holds them 2 apart while A turns, and their momentum is kept.
  {
    Rig rig;
    BodyId a = rig.add(MotionType::dynamic, {10.0, 0.0, 0.0});
    BodyId b = rig.add(MotionType::dynamic, {13.0, 0.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::distance;
    s.point_a = {0.5, 0.0, 0.0};
    s.limit_min = 2.0;
    s.limit_max = 2.0;
    ConstraintId id = create_constraint(rig.world, a, b, s);
    for (BodyId body : {a, b}) body_set_damping(rig.world, body, 0.0f, 0.0f);
    body_set_linear_velocity(rig.world, b, glm::vec3(0.0f, 2.0f, 0.0f));
    rig.steps(90);
    const glm::vec3 momentum = body_linear_velocity(rig.world, a) + body_linear_velocity(rig.world, b);
    EXPECT("a range of 2 between two free bodies, off A's centre, holds them 2 apart as they swing, A turning",
           std::fabs(constraint_position(rig.world, id) - 2.0) < 0.05 && glm::length(body_angular_velocity(rig.world, a)) > 0.1f);
    EXPECT("... and keeps their momentum", glm::length(momentum - glm::vec3(0.0f, 2.0f, 0.0f)) < 0.02f);
  }

  // A box hung from a point: the impulse of a substep is its weight times the substep.
  for (i32 steps : {1, 3}) {
    Rig rig(glm::dvec3(0.0, -10.0, 0.0));
    BodyId b = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::point;
    s.point_b = {0.0, 1.0, 0.0};
    ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
    rig.steps(60, steps);
    const f64 sub = world_last_substep(rig.world);
    const f64 weight = body_mass(rig.world, b) * 10.0;
    const glm::dvec3 impulse = constraint_impulse(rig.world, id);
    EXPECT("in " + std::to_string(steps) + " collision steps the impulse on B is its weight times the substep, upward",
           std::fabs(sub - kDt / steps) < 1e-12 && std::fabs(impulse.y - weight * sub) < 0.02 * weight * sub && impulse.y > 0.0);
  }

  // The same box hung from a static body added after the constraint was made, without waking
  // it: the anchor stays asleep, the box alone is awake, and the constraint is solved all the
  // same, so its substep and impulse are read.
  {
    Rig rig(glm::dvec3(0.0, -10.0, 0.0));
    BodySettings as;
    as.motion_type = MotionType::is_static;
    as.shape = make_box(glm::dvec3(0.25));
    BodyId anchor = create_body(rig.world, as);
    BodyId b = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::point;
    s.point_b = {0.0, 1.0, 0.0};
    ConstraintId id = create_constraint(rig.world, anchor, b, s);
    add_bodies(rig.world, &anchor, 1, Activation::dont_activate);
    rig.steps(60);
    const f64 sub = world_last_substep(rig.world), weight = body_mass(rig.world, b) * 10.0;
    const glm::dvec3 impulse = constraint_impulse(rig.world, id);
    EXPECT("hung from a static body put in asleep, the constraint reads the last substep and the box's weight times it",
           constraint_substep(rig.world, id) == sub && std::fabs(impulse.y - weight * sub) < 0.02 * weight * sub &&
               std::fabs(body_position(rig.world, b).y + 1.0) < 0.05);
  }

  // A body exactly at an end of a range of 1 to 2, moving in: no end holds a body within the
  // range, so its first step goes the whole way (at the maximum fast enough that a row of the
  // far end would slow it).
  struct Edge {
    const char* what;
    f64 start, speed;
  };
  for (Edge c : {Edge{"a body at a range's maximum moving in at 20 goes its whole first step", 2.0, 20.0},
                 Edge{"a body at a range's minimum moving in goes its whole first step past it", 1.0, 1.0}}) {
    Rig rig;
    BodyId b = rig.add(MotionType::dynamic, {c.start, 0.0, 0.0});
    body_set_damping(rig.world, b, 0.0f, 0.0f);
    ConstraintSettings s;
    s.kind = ConstraintKind::distance;
    s.limit_min = 1.0;
    s.limit_max = 2.0;
    ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
    body_set_linear_velocity(rig.world, b, glm::vec3((f32)-c.speed, 0.0f, 0.0f));
    rig.steps(1);
    EXPECT(c.what, std::fabs(constraint_position(rig.world, id) - (c.start - c.speed * kDt)) < 1e-4);
  }
}

// A slider leaves its body free along the axis only: a spin about the axis, or across it,
// is held, whichever way it turns.
void slider_turns() {
  for (const glm::vec3 spin : {glm::vec3(3.0f, 0.0f, 0.0f), glm::vec3(-3.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 3.0f)}) {
    Rig rig;
    BodyId b = rig.add(MotionType::dynamic, {1.0, 0.0, 0.0});
    ConstraintSettings s;
    s.kind = ConstraintKind::slider;
    s.axis = {1.0, 0.0, 0.0};
    s.normal = {0.0, 1.0, 0.0};
    s.point_a = {1.0, 0.0, 0.0};
    create_constraint(rig.world, rig.anchor, b, s);
    body_set_angular_velocity(rig.world, b, spin);
    rig.steps(30);
    const glm::quat q = body_rotation(rig.world, b);
    EXPECT("a slider along x holds a spin of (" + std::to_string(spin.x) + ", " + std::to_string(spin.y) + ", " + std::to_string(spin.z) +
               "): its body keeps its turn",
           std::fabs(q.w) > 0.999f && glm::length(body_angular_velocity(rig.world, b)) < 0.05f);
  }
}

// Bodies asleep when a constraint comes or goes, on either side: a new one wakes its body to
// move it, and one destroyed wakes the body it held to fall.
void sleepers() {
  for (const bool on_a : {true, false}) {
    const std::string side = on_a ? "A" : "B";
    {
      Rig rig;
      BodyId b = rig.add(MotionType::dynamic, {4.0, 0.0, 0.0});
      body_set_allow_sleeping(rig.world, b, true);
      rig.steps(240);
      const bool slept = !body_is_active(rig.world, b);
      ConstraintSettings s;
      s.kind = ConstraintKind::distance;
      s.limit_min = 2.0;
      s.limit_max = 3.0;
      on_a ? create_constraint(rig.world, b, rig.anchor, s) : create_constraint(rig.world, rig.anchor, b, s);
      rig.steps(60);
      EXPECT("a distance range made on a sleeping body as " + side + " wakes it and pulls it in to 3",
             slept && std::fabs(glm::length(body_position(rig.world, b)) - 3.0) < 0.05);
    }
    {
      Rig rig(glm::dvec3(0.0, -10.0, 0.0));
      BodyId b = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
      body_set_allow_sleeping(rig.world, b, true);
      ConstraintSettings s;
      s.kind = ConstraintKind::point;
      (on_a ? s.point_a : s.point_b) = {0.0, 1.0, 0.0};
      const ConstraintId id = on_a ? create_constraint(rig.world, b, rig.anchor, s) : create_constraint(rig.world, rig.anchor, b, s);
      rig.steps(240);
      const bool slept = !body_is_active(rig.world, b);
      destroy_constraint(rig.world, id);
      rig.steps(30);
      EXPECT("a body hung asleep as " + side + " falls once its constraint is destroyed", slept && body_position(rig.world, b).y < -2.0);
    }
  }
}

// A slider's position is read from where the bodies are now: a body moved along the axis
// reads its new place before any step.
void slider_reads_pose() {
  Rig rig;
  BodyId b = rig.add(MotionType::dynamic, {1.0, 0.0, 0.0});
  ConstraintSettings s;
  s.kind = ConstraintKind::slider;
  s.axis = {1.0, 0.0, 0.0};
  s.normal = {0.0, 1.0, 0.0};
  s.point_a = {1.0, 0.0, 0.0};
  const ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
  rig.steps(2);
  const f64 before = constraint_position(rig.world, id);
  body_set_pose_when_changed(rig.world, b, {1.75, 0.0, 0.0}, glm::quat(1, 0, 0, 0), Activation::activate);
  EXPECT("a slider's body moved 0.75 along the axis reads 0.75 further before the next step",
         std::fabs(before) < 1e-3 && std::fabs(constraint_position(rig.world, id) - 0.75) < 1e-3);
}

void chain() {
  // Twenty links hung one below the other: each carries the weight of those below it, read
  // from every constraint's own feedback while the table grows.
  constexpr i32 kLinks = 20;
  Rig rig(glm::dvec3(0.0, -10.0, 0.0));
  std::vector<BodyId> links{rig.anchor};
  std::vector<ConstraintId> ids;
  for (i32 i = 1; i <= kLinks; ++i) {
    links.push_back(rig.add(MotionType::dynamic, {0.0, -0.6 * i, 0.0}));
    ConstraintSettings s;
    s.kind = ConstraintKind::point;
    s.point_a = {0.0, i == 1 ? 0.0 : -0.3, 0.0};
    s.point_b = {0.0, 0.3, 0.0};
    if (i == 1) s.point_a = {0.0, -0.3, 0.0};
    ids.push_back(create_constraint(rig.world, links[(size_t)i - 1], links[(size_t)i], s));
  }
  rig.steps(120);
  const f64 weight = body_mass(rig.world, links[1]) * 10.0;
  bool carried = true;
  for (i32 i = 0; i < kLinks; ++i) {
    const f64 force = constraint_impulse(rig.world, ids[(size_t)i]).y / constraint_substep(rig.world, ids[(size_t)i]);
    carried = carried && std::fabs(force - weight * (kLinks - i)) < 0.1 * weight * (kLinks - i);
  }
  EXPECT("in a hung chain of twenty every constraint carries the links below it", carried);
}

// The lines the debug view draws for the world's constraints (no body passes the filter).
struct Lines {
  u32 count = 0;
  static void line(void* c, glm::dvec3, glm::dvec3, u32) { static_cast<Lines*>(c)->count += 1; }
  static u32 of(WorldId world) {
    Lines l;
    world_debug_draw(world, {line, nullptr, &l}, [](void*, BodyId, u64) { return false; });
    return l.count;
  }
};

// Two constraints on bodies of their own: taking one body out of the simulation, or putting
// another in, leaves the other constraint as it was.
void two_at_once() {
  Rig rig(glm::dvec3(0.0, -10.0, 0.0));
  BodyId p = rig.add(MotionType::dynamic, {0.0, -1.0, 0.0});
  BodyId top = rig.add(MotionType::is_static, {5.0, 0.0, 0.0});
  BodyId q = rig.add(MotionType::dynamic, {5.0, -1.0, 0.0});
  ConstraintSettings s;
  s.kind = ConstraintKind::point;
  s.point_b = {0.0, 1.0, 0.0};
  create_constraint(rig.world, rig.anchor, p, s);
  create_constraint(rig.world, top, q, s);
  rig.steps(10);
  const u32 both = Lines::of(rig.world);
  remove_bodies(rig.world, &p, 1);
  rig.steps(30);
  const u32 one = Lines::of(rig.world);
  EXPECT("a body taken out of the simulation takes only its own constraint out: the other body still hangs",
         std::fabs(body_position(rig.world, q).y + 1.0) < 0.05 && one > 0 && one < both);
  rig.add(MotionType::dynamic, {10.0, 0.0, 0.0});
  EXPECT("a body put in puts in only its own constraints: the one of the body still out stays out", Lines::of(rig.world) == one);
  add_bodies(rig.world, &p, 1, Activation::activate);
  EXPECT("... until its body is back", Lines::of(rig.world) == both);
}

// The debug view draws each constraint in the simulation whatever the body filter; one taken
// out with its body is not drawn.
void drawing() {
  struct Case {
    const char* what;
    ConstraintKind kind;
    bool limit;
  };
  const Case cases[] = {
      {"a point constraint draws its frames", ConstraintKind::point, false},
      {"a hinge draws its frames", ConstraintKind::hinge, false},
      {"a slider draws its frames", ConstraintKind::slider, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    BodyId b = rig.add(MotionType::dynamic, {1.0, 0.0, 0.0});
    const u32 none = Lines::of(rig.world);
    ConstraintSettings s;
    s.kind = c.kind;
    s.point_a = {0.5, 0.0, 0.0};
    s.point_b = {-0.5, 0.0, 0.0};
    const ConstraintId id = create_constraint(rig.world, rig.anchor, b, s);
    const u32 free = Lines::of(rig.world);
    EXPECT(c.what, id.valid() && none == 0 && free > 0);
    if (c.kind == ConstraintKind::hinge) {
      destroy_constraint(rig.world, id);
      s.limit = true;
      s.limit_min = -1.0;
      s.limit_max = 1.0;
      create_constraint(rig.world, rig.anchor, b, s);
      const u32 limited = Lines::of(rig.world);
      EXPECT("a hinge's limit shows in what is drawn (its arc spans the limit, not the full turn)",
             limited > 0 && limited != free);
    }
    remove_bodies(rig.world, &b, 1);
    EXPECT("a constraint out of the simulation with its body is not drawn", Lines::of(rig.world) == 0);
  }
}

void register_rigid3d_joint_tests() {
  vorn::test::register_test("rigid3d", "constraints: refused settings", refused_settings);
  vorn::test::register_test("rigid3d", "constraints: lifetimes", lifetimes);
  vorn::test::register_test("rigid3d", "constraints: collide_connected", collide_connected);
  vorn::test::register_test("rigid3d", "constraints: centre of mass moves", center_moves);
  vorn::test::register_test("rigid3d", "constraints: distance range and impulse", distance_and_impulse);
  vorn::test::register_test("rigid3d", "constraints: a hung chain", chain);
  vorn::test::register_test("rigid3d", "constraints: a slider holds its body's turn", slider_turns);
  vorn::test::register_test("rigid3d", "constraints: sleeping bodies", sleepers);
  vorn::test::register_test("rigid3d", "constraints: two bodies' constraints apart", two_at_once);
  vorn::test::register_test("rigid3d", "constraints: a slider reads the pose it is in", slider_reads_pose);
  vorn::test::register_test("rigid3d", "constraints: debug drawing", drawing);
}

}  // namespace

VORN_TEST_REGISTRAR(register_rigid3d_joint_tests);

}}  // namespace VORN_UNIT
