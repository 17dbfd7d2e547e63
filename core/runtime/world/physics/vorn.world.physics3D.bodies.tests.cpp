// The "physics3D" suite's body and collider cases: body creation and the mass and lock rule,
// motion changes and re-creation, the modifier rows, the primitive colliders and the shape
// registry, the validation tables, transfer and write-back, the preset resync, and two small
// scenes, on a universe of the case's own, headless. Numbers come from the rigid3d layer:
// checks use tolerances.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.scene.writer.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::physics3D_bodies_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;
namespace r3 = rigid3d;
namespace rows = test_support::physics_rows;

// --- bodies -------------------------------------------------------------------------------------

void bodies() {
  ScopedUniverse scope;
  World w = make_world("p3d.bodies");
  Entity a = body_at(w, {0, 5, 0}, "");
  physics3D_resolve(w);
  const r3::BodyId first = body_id(w, a);
  EXPECT("a body without colliders gets the empty shape (and is created static: no mass)",
         first.valid() && r3::shape_kind(shape_of(w, a)) == r3::ShapeKind::empty);
  rows::add(w, collider(Collider3DKind::sphere), a, "radius = 0.5", a);
  physics3D_resolve(w);
  EXPECT("a collider attached gives a compound at the next resolve, same body",
         body_id(w, a) == first && r3::shape_kind(shape_of(w, a)) == r3::ShapeKind::compound &&
             r3::shape_sub_shape_count(shape_of(w, a)) == 1);

  // The mass and lock rule, at creation.
  struct Case {
    const char* what;
    const char* fields;
    const char* collider;
    const char* line;  // a part of the warn line, or null for none
    r3::MotionType motion;
    u8 dofs;
  };
  const Case cases[] = {
      {"a dynamic body without mass is refused with \"created static\"", "mass = 0", "size = [1 1 1] density = 0",
       "can't be dynamic, it has no mass, set `mass` above 0 - created static", r3::MotionType::is_static, r3::kAllDofs},
      {"every axis locked is refused", "lock_movement = [1 1 1] lock_rotation = [1 1 1]", "size = [1 1 1]",
       "can't be dynamic, every axis is locked - created static", r3::MotionType::is_static, r3::kAllDofs},
      {"a kinematic body without mass names \"kinematic\"", "motion_type = \"is_kinematic\"", "size = [1 1 1] density = 0",
       "can't be kinematic", r3::MotionType::is_static, r3::kAllDofs},
      {"only rotation unlocked is accepted with the rotation axes", "lock_movement = [1 1 1]", "size = [1 1 1]", nullptr,
       r3::MotionType::dynamic, 0x38},
      {"a motion_type of none of the three texts makes a dynamic body, without a line", "motion_type = \"flying\"",
       "size = [1 1 1]", nullptr, r3::MotionType::dynamic, r3::kAllDofs},
  };
  std::vector<Entity> made;
  for (const Case& c : cases) {
    Entity e = body_at(w, {(f32)made.size() * 3.0f, 10, 0}, c.fields);
    rows::add(w, collider(Collider3DKind::box), e, c.collider, e);
    i32 lines = test::count_problem_lines(c.line ? c.line : "vorn / world / physics / body3D", [&] { physics3D_resolve(w); });
    const r3::BodyId bid = body_id(w, e);
    EXPECT(c.what, bid.valid() && r3::body_motion_type(phys(w).system, bid) == c.motion &&
                       r3::body_allowed_dofs(phys(w).system, bid) == c.dofs && lines == (c.line ? 1 : 0));
    made.push_back(e);
  }
  const r3::BodyId refused = body_id(w, made[0]);
  rows::edit(kBody3DModifier, made[0], "mass = 2");
  EXPECT("a later `mass` turns the refused body dynamic without a new body",
         body_id(w, made[0]) == refused && r3::body_motion_type(phys(w).system, refused) == r3::MotionType::dynamic &&
             near(r3::body_mass(phys(w).system, refused), 2.0));
  tick(w, 0.1, 5);
  const r3::BodyId spinner = body_id(w, made[3]);
  EXPECT("with only rotation unlocked the body does not fall",
         near(r3::body_position(phys(w).system, spinner).y, 10.0, 1e-4));

  // The same rule on a change of a moving body: refused with one line, the body kept as it was.
  struct Refused {
    const char* what;
    Entity e;
    const char* fields;
    const char* line;
    u8 dofs;
    f64 mass;
  };
  const Refused changes[] = {
      {"a mass of 0 over a massless collider is ignored with one line", made[0], "mass = 0",
       "can't be dynamic, it has no mass, set `mass` above 0 - change ignored", r3::kAllDofs, 2.0},
      {"locking the last axes is ignored with one line", made[3], "lock_rotation = [1 1 1]",
       "can't be dynamic, every axis is locked - change ignored", 0x38, -1.0},
  };
  for (const Refused& c : changes) {
    const r3::BodyId before = body_id(w, c.e);
    const f64 mass = r3::body_mass(phys(w).system, before);
    const i32 lines = test::count_problem_lines(c.line, [&] { rows::edit(kBody3DModifier, c.e, c.fields); });
    const r3::BodyId after = body_id(w, c.e);
    EXPECT(c.what, lines == 1 && after == before && r3::body_motion_type(phys(w).system, after) == r3::MotionType::dynamic &&
                       r3::body_allowed_dofs(phys(w).system, after) == c.dofs &&
                       near(r3::body_mass(phys(w).system, after), c.mass < 0.0 ? mass : c.mass));
  }

  // Static to dynamic: a new body unless the static one has motion data.
  Entity s = body_at(w, {0, -20, 0}, "motion_type = \"is_static\"");
  rows::add(w, collider(Collider3DKind::box), s, "size = [1 1 1]", s);
  physics3D_resolve(w);
  const r3::BodyId old_id = body_id(w, s);
  rows::edit(kBody3DModifier, s, "motion_type = \"is_dynamic\"");
  EXPECT("a static body made dynamic is queued for re-creation", vn::array::index_of(phys(w).rebuild_queue, s) >= 0);
  physics3D_resolve(w);
  const r3::BodyId new_id = body_id(w, s);
  EXPECT("it gets a new body id; the old one is removed and destroyed",
         new_id.valid() && new_id != old_id && !r3::body_is_valid(phys(w).system, old_id) &&
             r3::body_motion_type(phys(w).system, new_id) == r3::MotionType::dynamic && r3::body_is_added(phys(w).system, new_id));

  World edit = make_world("p3d.bodies.edit");
  tag_add(edit, id("edit"));
  Entity es = body_at(edit, {0, 0, 0}, "motion_type = \"is_static\"");
  rows::add(edit, collider(Collider3DKind::box), es, "size = [1 1 1]", es);
  physics3D_resolve(edit);
  const r3::BodyId edit_id = body_id(edit, es);
  rows::edit(kBody3DModifier, es, "motion_type = \"is_dynamic\"");
  physics3D_resolve(edit);
  EXPECT("an edit world never re-creates: the body switches in place",
         body_id(edit, es) == edit_id && r3::body_motion_type(phys(edit).system, edit_id) == r3::MotionType::dynamic);

  // Velocities mirrored into the block after a tick, without change events.
  Entity f = body_at(w, {50, 10, 0}, "");
  rows::add(w, collider(Collider3DKind::sphere), f, "radius = 0.5", f);
  tick(w, 0.1, 3);
  ModifierView v = modifier::get_view(kBody3DModifier, f);
  const glm::vec3 mirrored = rows::FieldRead{v.data, v.instance}.vec3("linear_velocity");
  const r3::BodyId fid = body_id(w, f);
  EXPECT("`linear_velocity` read back after a tick is the simulated one",
         mirrored.y < -1.0f && near(mirrored.y, r3::body_linear_velocity(phys(w).system, fid).y, 1e-4));
  // The mirror's change rows are delivered after the tick: were they plain changes, the
  // change hook would put the mirrored velocity back on the body.
  do_tick(w, 0.1);
  r3::body_set_linear_velocity(phys(w).system, fid, glm::vec3(0.0f, 5.0f, 0.0f));
  rows::settle(w);
  EXPECT("... and writing it raised no change event (a change would set the body back)",
         near(r3::body_linear_velocity(phys(w).system, fid).y, 5.0));
}

// A world stepping bodies while no channel is registered says so once (the pair table is left
// empty, so a ball falls through the ground); its static world body alone, an edit world and a
// project with channels write nothing.
void no_channels_line() {
  ScopedUniverse scope;
  auto line_of = [](World w) { return data(w)._name.items + std::string(" steps bodies, but no collision channels are loaded: bodies collide with nothing"); };
  auto lines = [&](World w, i32 ticks) { return test::count_problem_lines(line_of(w).c_str(), [&] { tick(w, 0.1, ticks); }); };
  World first = create(id("p3d.lonely"));
  rows::settle(first);
  rows::add(first, collider(Collider3DKind::box), phys(first).world_body_entity, "size = [10 1 10]");
  EXPECT("a world of its static world body alone writes nothing", lines(first, 2) == 0);
  Entity ball = body_at(first, {0, 1.5f, 0}, "");
  rows::add(first, collider(Collider3DKind::sphere), ball, "radius = 0.5", ball);
  tag_add(first, id("edit"));
  EXPECT("an edit world, which does not step, writes nothing", lines(first, 2) == 0);
  tag_remove(first, id("edit"));
  EXPECT("the first step of a body writes the line naming the world", lines(first, 1) == 1);
  EXPECT("later steps write it no more, and the ball falls through the ground",
         lines(first, 10) == 0 && r3::body_position(phys(first).system, body_id(first, ball)).y < -1.0);
  World second = create(id("p3d.lonely.too"));
  rows::settle(second);
  body_at(second, {0, 5, 0}, "");
  EXPECT("another world writes its own line once", lines(second, 3) == 1);
  // A scene cleared of every entity, the static world body too, still steps its bodies.
  World cleared = create(id("p3d.lonely.cleared"));
  rows::settle(cleared);
  entity::destroy(phys(cleared).world_body_entity);
  rows::settle(cleared);
  Entity dropped = body_at(cleared, {0, 5, 0}, "");
  rows::add(cleared, collider(Collider3DKind::sphere), dropped, "radius = 0.5", dropped);
  EXPECT("a world whose static body was destroyed steps its ball and writes its line once",
         lines(cleared, 3) == 1 && r3::body_position(phys(cleared).system, body_id(cleared, dropped)).y < 5.0f);

  physics::config().channel_count = 1;
  World third = create(id("p3d.channels"));
  rows::settle(third);
  body_at(third, {0, 5, 0}, "");
  EXPECT("with a channel registered no world writes it",
         test::count_problem_lines("no collision channels", [&] { tick(third, 0.1, 2); }) == 0);
}

// --- modifier rows ------------------------------------------------------------------------------

void modifier_rows() {
  ScopedUniverse scope;
  World w = make_world("p3d.rows");
  Entity u = 0;
  i32 lines = test::count_problem_lines("not resolved", [&] { u = body_at(w, {0, 0, 0}, "collision_preset = \"p3d/none.preset\""); });
  rows::add(w, collider(Collider3DKind::sphere), u, "radius = 0.5", u);
  physics3D_resolve(w);
  EXPECT("an unknown preset warns once and still builds with slot 0",
         lines == 1 && body(w, u)->channel_slot == 0 && body_id(w, u).valid() &&
             r3::body_object_layer(phys(w).system, body_id(w, u)) == 0);

  const u32 before = r3::world_body_count(phys(w).system);
  Entity one = entity::create(w);
  transform::make_with(one, {5, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  modifier_create(kBody3DModifier, one);
  rows::add(w, collider(Collider3DKind::sphere), one, "radius = 0.5", one);
  physics3D_resolve(w);
  EXPECT("a body and a collider added in one frame make one body with the collider",
         r3::world_body_count(phys(w).system) == before + 1 && r3::shape_sub_shape_count(shape_of(w, one)) == 1);

  Entity fr = body_at(w, {10, 0, 0}, "");
  rows::edit(kBody3DModifier, fr, "friction = 0.7");
  physics3D_resolve(w);
  EXPECT("`friction` changed before the body exists reaches the built body",
         near(r3::body_friction(phys(w).system, body_id(w, fr)), 0.7, 1e-5));

  Entity flagged = body_at(w, {10, 0, 5},
                           "motion_quality = \"linear_cast\" collide_kinematic_vs_non_dynamic = true apply_gyroscopic_force = true "
                           "enhanced_internal_edge_removal = true");
  physics3D_resolve(w);
  const r3::BodyId fid = body_id(w, flagged);
  const r3::WorldId sys = phys(w).system;
  EXPECT("a body built from the row takes the four settings", r3::body_motion_quality(sys, fid) == r3::MotionQuality::linear_cast &&
                                                                   r3::body_collides_kinematic_vs_non_dynamic(sys, fid) &&
                                                                   r3::body_applies_gyroscopic_force(sys, fid) && r3::body_removes_internal_edges(sys, fid));
  rows::add(w, collider(Collider3DKind::sphere), flagged, "radius = 0.25", flagged);
  physics3D_resolve(w);
  EXPECT("its swept sphere follows the shape: none while empty, the collider's radius after one attaches",
         near(r3::body_swept_radius(sys, fid), 0.25, 1e-6));

  // Fields acting on the live body.
  Entity live = body_at(w, {12, 20, 0}, "linear_damping = 0");
  rows::add(w, collider(Collider3DKind::sphere), live, "radius = 0.5", live);
  physics3D_resolve(w);
  const r3::BodyId lid = body_id(w, live);
  struct Live {
    const char* what;
    const char* fields;
    bool (*check)(r3::WorldId, r3::BodyId);
  };
  const Live changes[] = {
      {"`restitution` reaches the live body", "restitution = 0.4",
       [](r3::WorldId s, r3::BodyId b) { return near(r3::body_restitution(s, b), 0.4, 1e-5); }},
      {"the step overrides and manifold reduction reach it", "velocity_steps_override = 7 use_manifold_reduction = false",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_velocity_steps_override(s, b) == 7 && !r3::body_uses_manifold_reduction(s, b); }},
      {"`linear_velocity` sets the body's", "linear_velocity = [1 0 0]",
       [](r3::WorldId s, r3::BodyId b) { return near(r3::body_linear_velocity(s, b).x, 1.0); }},
      {"`angular_velocity` sets the body's, each axis in its place", "angular_velocity = [0.5 -1 2]",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_angular_velocity(s, b) == glm::vec3(0.5f, -1.0f, 2.0f); }},
      {"`friction` reaches the live body", "friction = 0.65",
       [](r3::WorldId s, r3::BodyId b) { return near(r3::body_friction(s, b), 0.65, 1e-5) && near(r3::body_restitution(s, b), 0.4, 1e-5); }},
      {"`position_steps_override` reaches it beside the velocity steps", "position_steps_override = 5",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_position_steps_override(s, b) == 5 && r3::body_velocity_steps_override(s, b) == 7; }},
      {"`motion_quality` \"linear_cast\" sweeps a sphere of the collider's radius", "motion_quality = \"linear_cast\"",
       [](r3::WorldId s, r3::BodyId b) {
         return r3::body_motion_quality(s, b) == r3::MotionQuality::linear_cast && near(r3::body_swept_radius(s, b), 0.5, 1e-6);
       }},
      {"any other text is discrete", "motion_quality = \"fast\"",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_motion_quality(s, b) == r3::MotionQuality::discrete && r3::body_swept_radius(s, b) == 0.0; }},
      {"the kinematic pairing, gyroscopic and inner-edge flags reach it",
       "collide_kinematic_vs_non_dynamic = true apply_gyroscopic_force = true enhanced_internal_edge_removal = true",
       [](r3::WorldId s, r3::BodyId b) {
         return r3::body_collides_kinematic_vs_non_dynamic(s, b) && r3::body_applies_gyroscopic_force(s, b) && r3::body_removes_internal_edges(s, b);
       }},
      {"and go again", "collide_kinematic_vs_non_dynamic = false apply_gyroscopic_force = false enhanced_internal_edge_removal = false",
       [](r3::WorldId s, r3::BodyId b) {
         return !r3::body_collides_kinematic_vs_non_dynamic(s, b) && !r3::body_applies_gyroscopic_force(s, b) && !r3::body_removes_internal_edges(s, b);
       }},
      {"`lock_rotation` on the live body leaves its moves and its y turn", "lock_rotation = [1 0 1]",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_allowed_dofs(s, b) == (r3::kTranslationX | r3::kTranslationY | r3::kTranslationZ | r3::kRotationY); }},
      {"`lock_movement` beside it takes the y move", "lock_movement = [0 1 0]",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_allowed_dofs(s, b) == (r3::kTranslationX | r3::kTranslationZ | r3::kRotationY); }},
      {"both unlocked again", "lock_movement = [0 0 0] lock_rotation = [0 0 0]",
       [](r3::WorldId s, r3::BodyId b) { return r3::body_allowed_dofs(s, b) == r3::kAllDofs; }},
  };
  for (const Live& l : changes) {
    rows::edit(kBody3DModifier, live, l.fields);
    EXPECT(l.what, l.check(phys(w).system, lid));
  }
  rows::edit(kBody3DModifier, live, "gravity_factor = 0 linear_velocity = [0 0 0]");
  tick(w, 0.1, 5);
  EXPECT("`gravity_factor` 0 on the live body: it no longer falls", near(transform::get_pos_world(live).y, 20.0, 1e-3));
  rows::edit(kBody3DModifier, live, "linear_damping = 2 angular_damping = 0.5 linear_velocity = [4 0 0] angular_velocity = [0 2 0]");
  tick(w, 1.0 / 60.0, 60);
  EXPECT("the live dampings: e^-2 of the speed and e^-0.5 of the spin after a second",
         near(r3::body_linear_velocity(phys(w).system, lid).x, 4.0 * std::exp(-2.0), 0.05) &&
             near(r3::body_angular_velocity(phys(w).system, lid).y, 2.0 * std::exp(-0.5), 0.05));
  rows::edit(kBody3DModifier, live,
             "linear_damping = 0 angular_damping = 0 max_linear_velocity = 1 max_angular_velocity = 0.5 linear_velocity = [4 0 0] "
             "angular_velocity = [0 2 0]");
  tick(w, 1.0 / 60.0, 1);
  EXPECT("the live velocity limits clamp each speed",
         near(r3::body_linear_velocity(phys(w).system, lid).x, 1.0, 1e-3) && near(r3::body_angular_velocity(phys(w).system, lid).y, 0.5, 1e-3));

  const ID32 wall = baked_preset("p3d/wall.preset", 2, 3);
  Entity pb = body_at(w, {15, 0, 0}, "collision_preset = \"p3d/wall.preset\"");
  physics3D_resolve(w);
  lines = test::count_problem_lines("not resolved", [&] { rows::edit(kBody3DModifier, pb, "collision_preset = \"p3d/gone.preset\""); });
  EXPECT("an unresolvable preset keeps the old slot and preset, with the line",
         lines == 1 && body(w, pb)->channel_slot == 2 && body(w, pb)->preset == wall &&
             r3::body_object_layer(phys(w).system, body_id(w, pb)) == 2);

  // The body table's clamps: one line each, the value clamped.
  struct Clamp {
    const char* what;
    const char* fields;
    const char* field;
  };
  const Clamp clamps[] = {
      {"a negative damping clamps to 0 with one line", "linear_damping = -1", "`linear_damping`"},
      {"a negative velocity limit clamps to 0", "max_linear_velocity = -3", "`max_linear_velocity`"},
      {"a step override above 255 clamps to 255", "velocity_steps_override = 300", "`velocity_steps_override`"},
      {"a negative step override clamps to 0", "position_steps_override = -2", "`position_steps_override`"},
  };
  f32 x = 20.0f;
  for (const Clamp& k : clamps) {
    Entity e = body_at(w, {x += 3.0f, 0, 0}, k.fields);
    rows::add(w, collider(Collider3DKind::sphere), e, "radius = 0.5", e);
    lines = test::count_problem_lines(k.field, [&] { physics3D_resolve(w); });
    EXPECT(k.what, lines == 1 && body_id(w, e).valid());
    if (strstr(k.fields, "velocity_steps")) EXPECT("... and the body takes 255", r3::body_velocity_steps_override(phys(w).system, body_id(w, e)) == 255);
  }
  Entity endless = body_at(w, {x += 3.0f, 0, 0}, "position_steps_override = 1e999 mass = 1e999");
  rows::add(w, collider(Collider3DKind::sphere), endless, "radius = 0.5", endless);
  lines = test::count_problem_lines("`position_steps_override` = inf refused", [&] { physics3D_resolve(w); });
  EXPECT("an infinite step override takes its default 0, not 255; an infinite mass, the shape's (about 523.6 kg)",
         lines == 1 && r3::body_position_steps_override(phys(w).system, body_id(w, endless)) == 0 &&
             near(r3::body_mass(phys(w).system, body_id(w, endless)), 1000.0 * 4.0 / 3.0 * M_PI * 0.125, 0.5));
  {
    // Infinite velocity limits at the body's making take their defaults: 500 m/s, and a quarter
    // turn a 60th of a second.
    Entity fast = body_at(w, {x += 3.0f, 0, 0},
                          "max_linear_velocity = 1e999 max_angular_velocity = 1e999 gravity_factor = 0 linear_damping = 0 "
                          "angular_damping = 0 linear_velocity = [600 0 0] angular_velocity = [0 100 0]");
    rows::add(w, collider(Collider3DKind::sphere), fast, "radius = 0.5", fast);
    lines = test::count_problem_lines("= inf refused", [&] { physics3D_resolve(w); });
    tick(w, 1.0 / 60.0, 1);
    const r3::BodyId id = body_id(w, fast);
    EXPECT("infinite velocity limits take 500 and 15 pi, each with its line",
           lines == 2 && near(r3::body_linear_velocity(phys(w).system, id).x, 500.0, 1e-3) &&
               near(r3::body_angular_velocity(phys(w).system, id).y, 0.25 * M_PI * 60.0, 1e-3));
  }
  // A static body allowed to move later turns dynamic in place; one not allowed is made again.
  struct Turn {
    const char* what;
    const char* fields;
    bool same_body;
  };
  for (const Turn& t : {Turn{"a static body with allow_dynamic_or_kinematic turns dynamic in place", " allow_dynamic_or_kinematic = true", true},
                        Turn{"one without it is made again as a dynamic body", "", false}}) {
    Entity slab = body_at(w, {x += 3.0f, 10, 0}, std::string("motion_type = \"is_static\"") + t.fields);
    rows::add(w, collider(Collider3DKind::sphere), slab, "radius = 0.5", slab);
    physics3D_resolve(w);
    const r3::BodyId before = body_id(w, slab);
    rows::edit(kBody3DModifier, slab, "motion_type = \"is_dynamic\"");
    tick(w, 1.0 / 60.0, 10);
    EXPECT(t.what, (body_id(w, slab) == before) == t.same_body && r3::body_motion_type(phys(w).system, body_id(w, slab)) == r3::MotionType::dynamic &&
                       transform::get_pos_world(slab).y < 9.9f);
  }
}

// --- colliders ----------------------------------------------------------------------------------

void colliders() {
  ScopedUniverse scope;
  World w = make_world("p3d.colliders");
  Physics3DData& p = phys(w);
  const Entity statics = p.world_body_entity;

  Entity loose = entity::create(w);
  transform::make_with(loose, {0, -1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  Entity own = body_at(w, {0, 4, 0}, "");
  rows::add(w, collider(Collider3DKind::box), loose, "size = [4 1 4]");
  rows::add(w, collider(Collider3DKind::sphere), own, "radius = 0.5");
  physics3D_resolve(w);
  EXPECT("an empty `body` link goes to physics3D.body, even on an entity with a body",
         vn::hash::get(p.collider_owner, collider3D_key(collider(Collider3DKind::sphere), own), (Entity)0) == statics &&
             r3::shape_sub_shape_count(shape_of(w, statics)) == 2 && r3::shape_kind(shape_of(w, own)) == r3::ShapeKind::empty);

  Entity b = body_at(w, {10, 0, 0}, "");
  Entity c1 = entity::create(w), c2 = entity::create(w);
  transform::make_with(c1, {10, 1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::make_with(c2, {10, -1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), c1, "radius = 0.5", b);
  rows::add(w, collider(Collider3DKind::box), c2, "size = [1 1 1]", b);
  physics3D_resolve(w);
  r3::ShapeRef two = shape_of(w, b);
  EXPECT("two colliders give two sub-shapes with their entities as user data",
         r3::shape_sub_shape_count(two) == 2 && r3::shape_sub_shape_user_data(two, 0) == c1 &&
             r3::shape_sub_shape_user_data(two, 1) == c2);

  Entity b2 = body_at(w, {20, 0, 0}, "");
  physics3D_resolve(w);
  rows::link(w, collider(Collider3DKind::sphere), c1, b2);
  EXPECT("a `body` change queues both bodies",
         vn::array::index_of(p.rebuild_queue, b) >= 0 && vn::array::index_of(p.rebuild_queue, b2) >= 0);
  physics3D_resolve(w);
  EXPECT("... the first loses the sub-shape, the second gains it",
         r3::shape_sub_shape_count(shape_of(w, b)) == 1 && r3::shape_sub_shape_count(shape_of(w, b2)) == 1 &&
             r3::shape_sub_shape_user_data(shape_of(w, b2), 0) == c1);

  // A link written through its live part (the entity handle alone) names its body too.
  Entity b3 = body_at(w, {30, 0, 0}, "");
  Entity c3 = entity::create(w);
  transform::make_with(c3, {30, 1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), c3, "radius = 0.5");
  physics3D_resolve(w);
  rows::link_live(w, collider(Collider3DKind::sphere), c3, b3);
  physics3D_resolve(w);
  EXPECT("a live `body` link attaches to that body, not the static one",
         vn::hash::get(p.collider_owner, collider3D_key(collider(Collider3DKind::sphere), c3), (Entity)0) == b3 &&
             r3::shape_sub_shape_count(shape_of(w, b3)) == 1);

  Entity only = entity::create(w);
  rows::add(w, collider(Collider3DKind::sphere), only, "radius = 0.25 shape_only = true", b2);
  const r3::ShapeRef registered = find_collider_shape(data(w), p, only, collider(Collider3DKind::sphere));
  rows::edit(collider(Collider3DKind::sphere), only, "radius = 2");
  EXPECT("`shape_only` changes nothing: no body queued, its shape stays as built",
         p.rebuild_queue.count == 0 && registered && r3::shape_kind(registered) == r3::ShapeKind::sphere &&
             find_collider_shape(data(w), p, only, collider(Collider3DKind::sphere)) == registered);
  // A second entity's shape-only collider is its own entry; detaching one leaves the other.
  Entity other = entity::create(w);
  rows::add(w, collider(Collider3DKind::sphere), other, "radius = 0.75 shape_only = true");
  const r3::ShapeRef second = find_collider_shape(data(w), p, other, collider(Collider3DKind::sphere));
  EXPECT("two shape-only colliders keep a shape each",
         second && second != registered && near(r3::shape_volume(second), 4.0 / 3.0 * 3.14159265 * 0.421875) &&
             find_collider_shape(data(w), p, only, collider(Collider3DKind::sphere)) == registered);
  modifier_destroy(collider(Collider3DKind::sphere), only);
  rows::settle(w);
  EXPECT("detaching one forgets only its own shape",
         !find_collider_shape(data(w), p, only, collider(Collider3DKind::sphere)) &&
             find_collider_shape(data(w), p, other, collider(Collider3DKind::sphere)) == second);

  // Two collider kinds on one entity keep both shapes; detaching one keeps the other.
  Entity both = body_at(w, {30, 0, 0}, "");
  rows::add(w, collider(Collider3DKind::sphere), both, "radius = 0.5", both);
  rows::add(w, collider(Collider3DKind::box), both, "size = [1 1 1]", both);
  physics3D_resolve(w);
  const bool two_kinds = r3::shape_sub_shape_count(shape_of(w, both)) == 2;
  modifier_destroy(collider(Collider3DKind::box), both);
  rows::settle(w);
  physics3D_resolve(w);
  EXPECT("two collider kinds on one entity keep both shapes, and each detaches alone",
         two_kinds && r3::shape_sub_shape_count(shape_of(w, both)) == 1 &&
             find_collider_shape(data(w), p, both, collider(Collider3DKind::sphere)));

  // Materials survive a rebuild, and a material change rebuilds.
  Entity m = entity::create(w);
  rows::add(w, collider(Collider3DKind::sphere), m, "radius = 0.5 material = \"p3d/ice.material\"", b2);
  const ID32 ice = id("p3d/ice.material"), mud = id("p3d/mud.material");
  const bool first = r3::shape_material(find_collider_shape(data(w), p, m, collider(Collider3DKind::sphere))) == ice;
  rows::edit(collider(Collider3DKind::sphere), m, "radius = 0.75");
  const r3::ShapeRef grown = find_collider_shape(data(w), p, m, collider(Collider3DKind::sphere));
  rows::edit(collider(Collider3DKind::sphere), m, "material = \"p3d/mud.material\"");
  EXPECT("a rebuilt primitive keeps its `material`, and a `material` change rebuilds it",
         first && r3::shape_material(grown) == ice && near(r3::shape_volume(grown), 4.0 / 3.0 * 3.14159265 * 0.421875) &&
             r3::shape_material(find_collider_shape(data(w), p, m, collider(Collider3DKind::sphere))) == mud);
}

// The shapes each kind builds, and the validation table's refusals.
void primitive_shapes() {
  ScopedUniverse scope;
  World w = make_world("p3d.shapes");
  struct Case {
    const char* what;
    Collider3DKind kind;
    const char* fields;
    r3::ShapeKind shape;  // empty: refused
    f64 volume;           // < 0: not checked
    bool nan_radius = false;  // `radius` set to NaN once built
  };
  const f64 pi = 3.14159265358979;
  const Case cases[] = {
      {"box (2, 4, 6) has half extents (1, 2, 3)", Collider3DKind::box, "size = [2 4 6]", r3::ShapeKind::box, 48.0},
      {"a sphere of radius 1", Collider3DKind::sphere, "radius = 1", r3::ShapeKind::sphere, 4.0 / 3.0 * pi},
      {"`width_top` equal to `width` is a plain capsule", Collider3DKind::capsule, "height = 3 width = 1 width_top = 1",
       r3::ShapeKind::capsule, pi * 0.25 * 2.0 + 4.0 / 3.0 * pi * 0.125},
      {"`width_top` 0 is a plain capsule", Collider3DKind::capsule, "height = 3 width = 1 width_top = 0", r3::ShapeKind::capsule, -1},
      // the hull of spheres of radius 0.75 and 0.5 whose centres are 1.5 apart
      {"a larger `width_top` tapers", Collider3DKind::capsule, "height = 3 width = 1 width_top = 1.5", r3::ShapeKind::tapered_capsule,
       pi * 0.9748263888888889},
      {"`radius_top` 0 is a plain cylinder", Collider3DKind::cylinder, "height = 2 radius = 1 radius_top = 0", r3::ShapeKind::cylinder,
       2.0 * pi},
      {"a different `radius_top` tapers", Collider3DKind::cylinder, "height = 2 radius = 1 radius_top = 0.5",
       r3::ShapeKind::tapered_cylinder, -1},
      {"a plane", Collider3DKind::plane, "normal = [0 2 0] half_extent = 10", r3::ShapeKind::plane, -1},
      {"a radius of 0 is refused", Collider3DKind::sphere, "radius = 0", r3::ShapeKind::empty, -1},
      {"a negative box extent is refused", Collider3DKind::box, "size = [1 -1 1]", r3::ShapeKind::empty, -1},
      {"a capsule height not above its width is refused", Collider3DKind::capsule, "height = 1 width = 1", r3::ShapeKind::empty, -1},
      {"a non-finite radius on a change is refused (the built shape stays)", Collider3DKind::cylinder, "height = 1", r3::ShapeKind::empty, -1, true},
      {"a plane half extent of 0 is refused", Collider3DKind::plane, "half_extent = 0", r3::ShapeKind::empty, -1},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    // Named apart: a repeated line is counted with the first one.
    Entity e = entity::create_named(w, id(("shape." + std::to_string(n++)).c_str()));
    // A repeated line counts again, so each refusal is counted where it first happens.
    i32 lines = test::count_problem_lines("refused", [&] { rows::add(w, collider(c.kind), e, c.fields); });
    r3::ShapeRef s;
    if (c.nan_radius) {
      ModifierView v = modifier::get_view(collider(c.kind), e);
      lines += test::count_problem_lines("refused", [&] {
        blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, id("radius")), -1, std::nan(""));
        rows::settle(w);
      });
    }
    // A shape that is made logs nothing at all (a plain capsule is no failed taper).
    const i32 build_lines = test::count_problem_lines("", [&] { s = collider3D_make_shape(e, c.kind); });
    const bool refused = c.shape == r3::ShapeKind::empty;
    EXPECT(c.what, refused ? (!s && lines == 1)
                           : (s && r3::shape_kind(s) == c.shape && lines == 0 && build_lines == 0 && r3::shape_user_data(s) == e &&
                              (c.volume < 0 || near(r3::shape_volume(s), c.volume, 1e-4))));
  }
  // The least positive `width_top` halves to a top radius of 0: the taper fails, with its line,
  // and the collider is a plain capsule.
  Entity thin_top = entity::create_named(w, id("shape.thin_top"));
  rows::add(w, collider(Collider3DKind::capsule), thin_top, "height = 3 width = 1 width_top = 5e-324");
  r3::ShapeRef plain;
  const i32 taper_lines =
      test::count_problem_lines("TaperedCapsule failed", [&] { plain = collider3D_make_shape(thin_top, Collider3DKind::capsule); });
  EXPECT("a `width_top` whose half is 0 fails the taper with one line and builds a plain capsule",
         taper_lines == 1 && plain && r3::shape_kind(plain) == r3::ShapeKind::capsule);
  Entity bad = entity::create(w);
  i32 lines = test::count_problem_lines("refused", [&] { rows::add(w, collider(Collider3DKind::sphere), bad, "radius = -1"); });
  EXPECT("a refused collider is skipped with one warn line: no entry anywhere",
         lines == 1 && !find_collider_shape(data(w), phys(w), bad, collider(Collider3DKind::sphere)));
}

// --- transfer and write-back --------------------------------------------------------------------

void transfer() {
  ScopedUniverse scope;
  World w = make_world("p3d.transfer");
  Physics3DData& p = phys(w);
  Entity ground = entity::create(w);
  rows::add(w, collider(Collider3DKind::plane), ground, "normal = [0 0 0] half_extent = 50");
  Entity box = body_at(w, {0, 2, 0}, "");
  rows::add(w, collider(Collider3DKind::box), box, "size = [1 1 1]", box);

  std::vector<std::pair<Entity, ID32>> seen;
  transform::on_change(w, 0, [&](blocks::BlockStruct block) {
    const i32 fe = blocks::get_field_index(block, transform::kChangedEntityField), ft = blocks::get_field_index(block, id("tag"));
    for (i32 i = 0, n = blocks::instance_count(block); i < n; ++i) {
      blocks::BlockInstance row = blocks::get_instance_at(block, i);
      f64 e = 0;
      blocks::scalar_number(blocks::field_value(block, row, fe), &e);
      seen.push_back({(Entity)(u32)(u64)e, blocks::field_value(block, row, ft).as.id_32});
    }
  });
  tick(w, 0.1);
  bool override_only = false;
  for (auto& [e, tag] : seen)
    if (e == box) override_only = tag == id("override");
  EXPECT("a moving body writes back as \"override\" changes, which the tracking ignores",
         override_only && transform::get_pos_world(box).y < 2.0f && p.rebuild_queue.count == 0);

  const r3::BodyId bid = body_id(w, box);
  tick(w, 0.1, 60);
  EXPECT("a box dropped on a plane with normal (0, 0, 0) rests on it (the plane faces +Y)",
         near(transform::get_pos_world(box).y, 0.5, 0.06) && !r3::body_is_active(p.system, bid));
  tick(w, 0.1, 2);
  EXPECT("an unmoved body is not woken by the transfer", !r3::body_is_active(p.system, bid));
  // A rotation a script writes off unit length (a product of many turns drifts) is the turn it
  // stands for: its own pose at half length leaves the body asleep, a turn of 3 degrees at
  // length 1.001 turns it.
  const glm::quat resting = r3::body_rotation(p.system, bid);
  transform::set_rotation(box, resting * 0.5f);
  transform::sync_world(w);
  physics3D_transfer_in(data(w), p);
  EXPECT("its own rotation written at half length leaves the body asleep", !r3::body_is_active(p.system, bid));
  const glm::quat turn = resting * glm::angleAxis(glm::radians(3.0f), glm::vec3(0, 1, 0));
  transform::set_rotation(box, turn * 1.001f);
  transform::sync_world(w);
  physics3D_transfer_in(data(w), p);
  EXPECT("a turn of 3 degrees written at length 1.001 turns the body by it",
         std::fabs(glm::dot(r3::body_rotation(p.system, bid), turn)) > 0.999999f);
  // A move is skipped only within 1e-5 of the distance from the origin (float rounding): 5 cm a
  // kilometre out is taken.
  {
    Entity far = body_at(w, {1000, 0, 0}, "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
    rows::add(w, collider(Collider3DKind::box), far, "size = [1 1 1]", far);
    tick(w, 1.0 / 60.0);
    transform::set_pos_world(far, {1000.05f, 0, 0});
    transform::sync_world(w);
    physics3D_transfer_in(data(w), p);
    EXPECT("a body a kilometre out moved 5 cm by a script follows the move",
           near(r3::body_position(p.system, body_id(w, far)).x, 1000.05, 1e-3));
  }
  transform::set_pos_world(box, {0, 3, 0});
  transform::sync_world(w);
  physics3D_transfer_in(data(w), p);
  EXPECT("a body moved by a script moves (and wakes) before the step",
         r3::body_is_active(p.system, bid) && near(r3::body_position(p.system, bid).y, 3.0));

  // Collider-move tracking: rows of non-colliders are skipped, later rows still read.
  Entity b = body_at(w, {10, 0, 0}, "motion_type = \"is_static\"");
  Entity child = entity::create(w), other = entity::create(w);
  transform::make_with(child, {10, 1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::make_with(other, {0, 0, 5}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), child, "radius = 0.5", b);
  rows::add(w, collider(Collider3DKind::box), child, "size = [1 1 1]", b);
  physics3D_resolve(w);
  transform::set_pos_world(other, {0, 0, 6});
  transform::set_pos_world(child, {10, 2, 0});
  transform::set_pos_world(child, {10, 3, 0});
  transform::sync_world(w);
  rows::settle(w);
  u32 queued = 0;
  for (Entity e : p.rebuild_queue) queued += e == b ? 1 : 0;
  EXPECT("a collider moved by another kind queues its body once, past a row of a non-collider", queued == 1);
  // Moved alone, its row is the first of the change: the body's shape follows it.
  tick(w, 0.1);
  transform::set_pos_world(child, {10, 4, 0});
  tick(w, 0.1, 2);
  const blocks::BlockStruct hit = physics3D_cast_ray_closest(w, {10, 10, 0}, {0, -1, 0}, 20.0, 0);
  const f64 depth = hit && blocks::instance_count(hit) == 1
                        ? blocks::field_get<f64>(hit, blocks::get_instance_at(hit, 0), blocks::get_field_index(hit, id("distance")))
                        : -1.0;
  EXPECT("a collider moved alone moves its body's shape (a ray down meets it at " + std::to_string(depth) + ")",
         near(depth, 5.5, 1e-3));

  // Preset rebake.
  physics::CollisionConfig& c = physics::config();
  const ID32 preset = baked_preset("p3d/crate.preset", 0, 2);
  Entity crate = body_at(w, {20, 0, 0}, "collision_preset = \"p3d/crate.preset\" motion_type = \"is_static\"");
  Entity scripted = body_at(w, {25, 0, 0}, "collision_preset = \"p3d/crate.preset\" motion_type = \"is_static\"");
  physics3D_resolve(w);
  body(w, scripted)->responses_overridden = 1;
  physics::find_preset(c, preset)->channel_slot = 1;
  c.generation += 1;
  std::string log;
  {
    test::LogCapture capture(spdlog::level::debug);
    physics3D_resolve(w);
    physics3D_resolve(w);
    log = capture.text();
  }
  size_t count = 0;
  const std::string line = "world synced to rebake generation " + std::to_string(c.generation);
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) count += 1;
  EXPECT("after a preset rebake the body moves to its preset's channel, the line logged once",
         body(w, crate)->channel_slot == 1 && r3::body_object_layer(p.system, body_id(w, crate)) == 1 && count == 1);
  EXPECT("a body with script-set responses keeps its channel", body(w, scripted)->channel_slot == 0);
}

// The transfer queues a shape rebuild when the world scale moved more than 0.01 (as a vector)
// from the one the shape was built with.
void scale_threshold() {
  ScopedUniverse scope;
  World w = make_world("p3d.scale");
  Physics3DData& p = phys(w);
  struct Case {
    const char* what;
    glm::vec3 scale;
    bool queued;
    glm::vec3 from = glm::vec3(1.0f);  // the scale the shape is built with
  };
  const Case cases[] = {
      {"a scale change of 0.005 queues no rebuild", {1.005f, 1.0f, 1.0f}, false},
      {"nor one of 0.009", {1.0f, 1.009f, 1.0f}, false},
      {"a change of 0.02 queues the body", {1.0f, 1.0f, 1.02f}, true},
      {"0.008 on every axis is more than 0.01 in all", {1.008f, 1.008f, 1.008f}, true},
      {"a halved scale queues the body", {0.5f, 0.5f, 0.5f}, true},
      // 0.02f is exactly twice 0.01f: the change is 0.01 to the bit
      {"a change of exactly 0.01 is not more than 0.01", {0.02f, 1.0f, 1.0f}, false, {0.01f, 1.0f, 1.0f}},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    Entity e = body_at(w, {x += 5.0f, 0, 0}, "motion_type = \"is_static\"", c.from);
    rows::add(w, collider(Collider3DKind::box), e, "size = [1 1 1]", e);
    physics3D_resolve(w);
    const bool built = body_id(w, e).valid() && p.rebuild_queue.count == 0;
    transform::set_scale(e, c.scale);
    transform::sync_world(w);
    rows::settle(w);
    vn::array::clear(p.rebuild_queue);
    physics3D_transfer_in(data(w), p);
    const bool queued = vn::array::index_of(p.rebuild_queue, e) >= 0;
    physics3D_resolve(w);
    // A rebuilt shape records the scale it was built with.
    EXPECT(c.what, built && body(w, e) && queued == c.queued &&
                       glm::length(body(w, e)->scale - (c.queued ? c.scale : c.from)) < 1e-5f);
  }
}

// A resting body's sleep permit and sensor flag changed on the live body.
void live_rest_scene() {
  ScopedUniverse scope;
  World w = make_world("p3d.rest");
  Entity ground = body_at(w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  rows::add(w, collider(Collider3DKind::box), ground, "size = [20 1 20]", ground);
  Entity rest = body_at(w, {0, 0.5f, 0}, "");
  rows::add(w, collider(Collider3DKind::sphere), rest, "radius = 0.5", rest);
  physics3D_resolve(w);
  const r3::BodyId rid = body_id(w, rest);
  rows::edit(kBody3DModifier, rest, "allow_sleeping = false");
  tick(w, 1.0 / 60.0, 400);
  EXPECT("a resting body that may not sleep stays awake",
         near(transform::get_pos_world(rest).y, 0.5, 0.05) && r3::body_is_active(phys(w).system, rid));
  rows::edit(kBody3DModifier, rest, "allow_sleeping = true");
  for (i32 i = 0; i < 600 && r3::body_is_active(phys(w).system, rid); ++i) tick(w, 1.0 / 60.0, 1);
  EXPECT("allowed again, it sleeps", !r3::body_is_active(phys(w).system, rid));
  rows::edit(kBody3DModifier, rest, "is_sensor = true");
  r3::body_activate(phys(w).system, rid);
  tick(w, 1.0 / 60.0, 60);
  EXPECT("made a sensor, it falls through the ground", transform::get_pos_world(rest).y < -1.0f);
}

// The mend: a child collider of a moved, scaled body collides where it is drawn.
void child_collider_scene() {
  ScopedUniverse scope;
  World w = make_world("p3d.child");
  Entity ground = entity::create(w);
  rows::add(w, collider(Collider3DKind::plane), ground, "normal = [0 1 0] half_extent = 100");
  Entity b = body_at(w, {10, 6, 0}, "", glm::vec3(2.0f));
  Entity child = entity::create(w);
  transform::make_with(child, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::link(child, b, transform::kResetLocal);
  transform::set_pos(child, {1, 0, 0});
  transform::sync_world(w);
  rows::add(w, collider(Collider3DKind::box), child, "size = [1 1 1]", b);
  const glm::vec3 drawn = transform::get_pos_world(child);
  tick(w, 0.1, 60);
  // The child's box is 2 high in the world (scaled by the body): resting, its centre is at 1.
  EXPECT("the child sits where it is drawn relative to the body (scaled once)", near(drawn.x, 12.0, 1e-4));
  EXPECT("a child collider of a moved, scaled body collides where it is drawn",
         near(transform::get_pos_world(child).y, 1.0, 0.08) && near(transform::get_pos_world(child).x, 12.0, 0.05));
  // A child scaled apart from its body collides at its own world size: a unit box's resting
  // centre is half its world height.
  struct Case {
    const char* what;
    glm::vec3 body_scale, child_scale;  // the child's local scale under the body
    f32 rest_y;
  };
  const Case cases[] = {
      {"a child halved under a doubled body is a unit box in the world", glm::vec3(2.0f), glm::vec3(0.5f), 0.5f},
      {"a child stretched three times in y under a plain body stands 3 high", glm::vec3(1.0f), {1.0f, 3.0f, 1.0f}, 1.5f},
      {"a child doubled under a doubled body is 4 high", glm::vec3(2.0f), glm::vec3(2.0f), 2.0f},
  };
  f32 x = 20.0f;
  std::vector<Entity> children;
  for (const Case& c : cases) {
    Entity cb = body_at(w, {x += 10.0f, 6, 0}, "", c.body_scale);
    Entity cc = entity::create(w);
    transform::make_with(cc, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    transform::link(cc, cb, transform::kResetLocal);
    transform::set_scale(cc, c.child_scale);
    transform::sync_world(w);
    rows::add(w, collider(Collider3DKind::box), cc, "size = [1 1 1]", cb);
    children.push_back(cc);
  }
  tick(w, 0.1, 60);
  for (size_t i = 0; i < children.size(); ++i)
    EXPECT(cases[i].what, near(transform::get_pos_world(children[i]).y, cases[i].rest_y, 0.08));
}

// A small ball shot at a thin static plate through the rows: discrete, it passes; with
// `motion_quality` "linear_cast", it stops on the plate.
void motion_quality_scene() {
  for (const char* quality : {"discrete", "linear_cast"}) {
    ScopedUniverse scope;
    World w = make_world("p3d.ccd");
    Entity plate = body_at(w, {0, 0, 0}, "motion_type = \"is_static\"");
    rows::add(w, collider(Collider3DKind::box), plate, "size = [4 0.1 4]", plate);
    Entity ball = body_at(w, {0, 2, 0}, std::string("linear_velocity = [0 -150 0] motion_quality = \"") + quality + "\"");
    rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 0.1", ball);
    tick(w, 1.0 / 60.0, 30);
    const f32 y = transform::get_pos_world(ball).y;
    if (std::string(quality) == "discrete")
      EXPECT("a fast small discrete ball passes through a thin plate", y < -1.0f);
    else
      EXPECT("with motion_quality \"linear_cast\" it stops on the plate", y > 0.0f && y < 0.3f);
  }
}

// At the body limit the entity waits, with one line, and is built once room is made.
void body_limit() {
  ScopedUniverse scope;
  World w = make_world("p3d.limit");
  Physics3DData& p = phys(w);
  physics3D_resolve(w);
  const u32 saved = p.max_bodies;
  p.max_bodies = r3::world_body_count(p.system);
  Entity e = body_at(w, {0, 0, 0}, "linear_velocity = [2 0 0]");
  rows::add(w, collider(Collider3DKind::sphere), e, "radius = 0.5", e);
  i32 lines = test::count_problem_lines("no more bodies! increase max bodies", [&] {
    physics3D_resolve(w);
    physics3D_resolve(w);
  });
  EXPECT("at the body limit the entity stays queued with one warn line",
         lines == 1 && !body_id(w, e).valid() && vn::array::index_of(p.rebuild_queue, e) >= 0);
  // The ticks' velocity mirror passes over a body not built yet: its row keeps the game's value.
  tick(w, 1.0 / 60.0, 3);
  ModifierView v = modifier::get_view(kBody3DModifier, e);
  const glm::vec3 waiting = rows::FieldRead{v.data, v.instance}.vec3("linear_velocity");
  EXPECT("a waiting body's `linear_velocity` stays as the game set it", !body_id(w, e).valid() && near(waiting.x, 2.0, 1e-6));
  p.max_bodies = saved;
  physics3D_resolve(w);
  EXPECT("it is built at a later resolve, with that velocity", body_id(w, e).valid() && p.rebuild_queue.count == 0 &&
                                                                 near(r3::body_linear_velocity(p.system, body_id(w, e)).x, 2.0, 1e-6));
}

// What a game sees of bodies beside the tables: has, the debug switch both ways, a body under a
// turned parent, and a plane collider moved along its normal.
void body_switches_and_planes() {
  ScopedUniverse scope;
  World w = make_world("p3d.switches");
  Entity b = body_at(w, {0, 5, 0}, "debug_draw = false");
  rows::add(w, collider(Collider3DKind::sphere), b, "radius = 0.5", b);
  Entity bare = entity::create(w);
  physics3D_resolve(w);
  EXPECT("has: a body's entity, not a bare one nor entity 0", body3D_has(b) && !body3D_has(bare) && !body3D_has(0));
  const bool off = body(w, b)->debug_draw == 0;
  rows::edit(kBody3DModifier, b, "debug_draw = true");
  const bool on = body(w, b)->debug_draw == 1;
  rows::edit(kBody3DModifier, b, "debug_draw = false");
  EXPECT("debug_draw false at creation, then on, then off", off && on && body(w, b)->debug_draw == 0);

  // A scene's rows come in whole, with no change after them: the flag is read when the body is
  // made, as the body draw filter reads it (set or not).
  {
    scene_fixture::SceneAssets fixture;
    blocks::BlockStruct source = blocks::create(kBody3DModifier);
    rows::write(source, blocks::add(source, 1), "debug_draw = false");
    blocks::add(source, 2);
    u64 size = 0;
    u8* bytes = blocks::compile_to_bytes(source, size);
    scene_writer::FileSpec f;
    f.uuid = UUID{0x9d3b0d1e00000001ull, 0x9d3b0d1e00000002ull};
    f.entities = {{"undrawn", 1, f.uuid, ""}, {"drawn", 1, UUID{0x9d3b0d1e00000003ull, 3}, ""}};
    f.modifiers = {{"vorn: system/physics/body3D.modifier", std::vector<u8>(bytes, bytes + size)}};
    blocks::free_bytes(bytes);
    blocks::destroy(source);
    const Entity undrawn = scene::load(w, fixture.scene("p3d/drawn.scene", f));
    rows::settle(w);
    physics3D_resolve(w);
    Entity drawn = 0;
    vn::Array<Entity> all(vn::default_allocator());
    entity::list_context_all(undrawn, all);
    for (Entity m : all)
      if (m != undrawn) drawn = m;
    EXPECT("a body loaded from a scene with debug_draw false is not drawn", body(w, undrawn) && body(w, undrawn)->debug_draw == 0);
    EXPECT("one loaded with the default is drawn", drawn && body(w, drawn) && body(w, drawn)->debug_draw != 0);
  }

  // A body under a turned parent takes its world pose: the parent's turn and the offset turned.
  Entity holder = entity::create(w);
  const glm::quat quarter = glm::angleAxis(1.5707964f, glm::vec3(0, 1, 0));
  transform::make_with(holder, {50, 0, 0}, quarter, glm::vec3(1.0f));
  Entity held = body_at(w, {0, 0, 0}, "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
  transform::link(held, holder, transform::kResetLocal);
  transform::set_pos(held, {0, 3, 2});
  transform::sync_world(w);
  rows::add(w, collider(Collider3DKind::box), held, "size = [1 1 1]", held);
  tick(w, 1.0 / 60.0);
  const glm::dvec3 at = r3::body_position(phys(w).system, body_id(w, held));
  EXPECT("a body under a parent turned a quarter about y sits at the turned offset with the parent's turn",
         near(at.x, 52.0, 1e-3) && near(at.y, 3.0, 1e-3) && near(at.z, 0.0, 1e-3) &&
             std::fabs(glm::dot(r3::body_rotation(phys(w).system, body_id(w, held)), quarter)) > 0.9999f);

  // A falling body on a child already turned and moved under a parent turned about a tilted
  // axis, scaled and moved: the body starts at the child's world pose (the parent's turn
  // before the child's), and each step writes the body's pose back as the child's world pose,
  // its local values found through the parent.
  {
    Entity tilted = entity::create(w);
    const glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::quat cr = glm::angleAxis(-1.1f, glm::normalize(glm::vec3(-2, 1, 0.5f)));
    transform::make_with(tilted, {-60, 40, 7}, pr, glm::vec3(2.0f));
    Entity falling = body_at(w, {0, 0, 0}, "gravity_factor = 1 linear_damping = 0 angular_damping = 0");
    transform::link(falling, tilted, transform::kResetLocal);
    transform::set_pos(falling, {0.5f, 1.25f, -0.75f});
    transform::set_rotation(falling, cr);
    transform::sync_world(w);
    const glm::vec3 start = transform::get_pos_world(falling);
    rows::add(w, collider(Collider3DKind::box), falling, "size = [0.5 0.5 0.5]", falling);
    tick(w, 1.0 / 60.0);
    const glm::quat first = r3::body_rotation(phys(w).system, body_id(w, falling));
    EXPECT("a body on a turned child under a turned parent starts turned by the parent after the child",
           std::fabs(glm::dot(first, pr * cr)) > 0.9999f && std::fabs(glm::dot(first, cr * pr)) < 0.999f);
    tick(w, 1.0 / 60.0, 30);
    const glm::dvec3 at = r3::body_position(phys(w).system, body_id(w, falling));
    const glm::quat turned = r3::body_rotation(phys(w).system, body_id(w, falling));
    const glm::vec3 local = glm::vec3(glm::inverse(transform::get_world_matrix(tilted)) * glm::vec4(glm::vec3(at), 1.0f));
    EXPECT("it fell, and the child's world pose is the body's",
           at.y < start.y - 0.5 && glm::length(transform::get_pos_world(falling) - glm::vec3(at)) < 1e-3f &&
               std::fabs(glm::dot(transform::get_rotation_world(falling), turned)) > 0.9999f);
    EXPECT("its local values are the body's pose seen from the parent",
           glm::length(transform::get_pos(falling) - local) < 1e-3f &&
               std::fabs(glm::dot(transform::get_rotation(falling), glm::inverse(pr) * turned)) > 0.9999f);
  }

  // The plane n.x + d = 0: distance -2 lifts the floor to y 2, distance 3 lowers it to -3.
  struct Plane {
    const char* fields;
    f64 rest;
  };
  const Plane planes[] = {{"normal = [0 1 0] distance = -2", 2.5}, {"normal = [0 1 0] distance = 3", -2.5}, {"normal = [0 1 0]", 0.5}};
  f32 x = 0.0f;
  for (const Plane& p : planes) {
    x += 20.0f;
    Entity ground = entity::create(w);
    transform::make_with(ground, {x, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    rows::add(w, collider(Collider3DKind::plane), ground, std::string(p.fields) + " half_extent = 5");
    Entity ball = body_at(w, {x, 4, 0}, "");
    rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 0.5", ball);
    tick(w, 1.0 / 60.0, 240);
    EXPECT((std::string("a ball rests on the plane ") + p.fields).c_str(), near(transform::get_pos_world(ball).y, p.rest, 0.03));
    const blocks::BlockStruct hit = physics3D_cast_ray_closest(w, {x + 3.0, 10.0, 0.0}, {0, -1, 0}, 30.0, 0);
    f64 named = 0.0;
    if (hit && blocks::instance_count(hit) == 1)
      blocks::scalar_number(blocks::field_value(hit, blocks::get_instance_at(hit, 0), blocks::get_field_index(hit, id("collider_entity"))), &named);
    EXPECT((std::string("a ray onto the plane ") + p.fields + " names its collider").c_str(), named == physics_tagged(ground));
  }
}

// A body detached after the world's 3D physics record went is forgotten; there is no body
// list left to hand its id to.
void detach_without_physics() {
  ScopedUniverse scope;
  World w = make_world("p3d.detach");
  Entity e = body_at(w, {0, 5, 0}, "");
  rows::add(w, collider(Collider3DKind::sphere), e, "radius = 0.5", e);
  physics3D_resolve(w);
  const bool built = body_id(w, e).valid();
  modifier_destroy(kPhysics3DModifier, physics3D_entity(w));
  rows::settle(w);
  const bool physics_gone = !physics3D_data(w);
  modifier_destroy(kBody3DModifier, e);
  rows::settle(w);
  EXPECT("a body detached after the world's 3D physics went is forgotten", built && physics_gone && !body3D_has(e));
  destroy(w);
}

void register_physics3D_body_tests() {
  vorn::test::register_test("physics3D", "bodies", bodies);
  vorn::test::register_test("physics3D", "steps without channels", no_channels_line);
  vorn::test::register_test("physics3D", "modifier rows", modifier_rows);
  vorn::test::register_test("physics3D", "colliders", colliders);
  vorn::test::register_test("physics3D", "primitive shapes", primitive_shapes);
  vorn::test::register_test("physics3D", "transfer and write-back", transfer);
  vorn::test::register_test("physics3D", "transfer: scale threshold", scale_threshold);
  vorn::test::register_test("physics3D", "child collider scene", child_collider_scene);
  vorn::test::register_test("physics3D", "live rest scene", live_rest_scene);
  vorn::test::register_test("physics3D", "body limit", body_limit);
  vorn::test::register_test("physics3D", "motion quality scene", motion_quality_scene);
  vorn::test::register_test("physics3D", "body switches and planes", body_switches_and_planes);
  vorn::test::register_test("physics3D", "body detached without physics", detach_without_physics);
}

VORN_TEST_REGISTRAR(register_physics3D_body_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_bodies_test
