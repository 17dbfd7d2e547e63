// The "physics3D.character" suite: character3D modifiers in headless worlds: refused attach,
// the capsule and the creation fields, ground inertia, jumps, air control, sliding on ice, a
// turned up, ledges, edit worlds and zero-length steps, stair settings, shape changes, launch
// and bounce materials, contact rows and where they go, and scenes (steps, walls, slopes,
// moving and one-way platforms).

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"

namespace vorn::world::physics3D_character_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D.character");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;

// A static box body of the given centre and size, with optional collider fields.
Entity box(World w, glm::vec3 at, glm::vec3 size, const std::string& collider_fields = "", const std::string& body_fields = "motion_type = \"is_static\"") {
  Entity e = body_at(w, at, body_fields);
  rows::add(w, collider(Collider3DKind::box), e,
            "size = [" + std::to_string(size.x) + " " + std::to_string(size.y) + " " + std::to_string(size.z) + "] " + collider_fields, e);
  return e;
}
Entity floor_of(World w, const std::string& collider_fields = "") { return box(w, {0, -0.5f, 0}, {40, 1, 40}, collider_fields); }
// A static 20 x 1 x 10 ramp turned by `a` radians about z, falling towards +x from the origin.
Entity ramp_of(World w, f32 a, const std::string& collider_fields = "") {
  Entity ramp = body_at(w, {10.0f * std::cos(a), -10.0f * std::sin(a) - 0.5f / std::cos(a), 0}, "motion_type = \"is_static\"");
  transform::set_rotation_world(ramp, glm::angleAxis(-a, glm::vec3(0, 0, 1)));
  rows::add(w, collider(Collider3DKind::box), ramp, "size = [20 1 10] " + collider_fields, ramp);
  return ramp;
}

Entity character_at(World w, glm::vec3 p, const std::string& fields = "height = 2 width = 1") {
  Entity e = entity::create(w);
  transform::make_with(e, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, kCharacter3DModifier, e, fields);
  return e;
}
Character3DRecord* rec(World w, Entity e) { return character3D_record(data(w), e); }
rows::FieldRead fields(Entity e) {
  ModifierView v = modifier::get_view(kCharacter3DModifier, e);
  return {v.data, v.instance};
}
bool flag(Entity e, const char* name) {
  ModifierView v = modifier::get_view(kCharacter3DModifier, e);
  return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(name))).as.boolean != 0;
}
f64 number(Entity e, const char* name) {
  ModifierView v = modifier::get_view(kCharacter3DModifier, e);
  f64 out = 0.0;
  blocks::scalar_number(blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(name))), &out);
  return out;
}
ID32 id_of(Entity e, const char* name) {
  ModifierView v = modifier::get_view(kCharacter3DModifier, e);
  return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(name))).as.id_32;
}
r3::Character& jc(World w, Entity e) { return *rec(w, e)->character; }
glm::vec3 pos(Entity e) { return transform::get_pos_world(e); }

// A character on a child already turned and moved under a parent turned about a tilted axis,
// scaled and moved: it starts at the child's world pose (the parent's turn before the
// child's), and falling, each step writes its pose back as the child's world pose, the local
// values found through the parent.
void under_a_turned_parent() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.parent");
  const glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  const glm::quat cr = glm::angleAxis(-1.1f, glm::normalize(glm::vec3(-2, 1, 0.5f)));
  Entity holder = entity::create(w);
  transform::make_with(holder, {-6, 30, 4}, pr, glm::vec3(2.0f, 0.5f, 1.5f));
  Entity e = character_at(w, {0, 0, 0});
  transform::link(e, holder, transform::kResetLocal);
  transform::set_pos(e, {0.5f, 1.25f, -0.75f});
  transform::set_rotation(e, cr);
  transform::sync_world(w);
  const glm::vec3 start = pos(e);
  tick(w, 1.0 / 60.0);
  const glm::quat first = r3::character_rotation(jc(w, e));
  EXPECT("a character on a turned child under a turned parent starts turned by the parent after the child",
         std::fabs(glm::dot(first, pr * cr)) > 0.9999f && std::fabs(glm::dot(first, cr * pr)) < 0.999f);
  tick(w, 1.0 / 60.0, 20);
  const glm::dvec3 at = r3::character_position(jc(w, e));
  const glm::quat turned = r3::character_rotation(jc(w, e));
  const glm::vec3 local = glm::vec3(glm::inverse(transform::get_world_matrix(holder)) * glm::vec4(glm::vec3(at), 1.0f));
  EXPECT("it fell, and the child's world pose is the character's",
         at.y < start.y - 0.1 && glm::length(pos(e) - glm::vec3(at)) < 1e-3f &&
             std::fabs(glm::dot(transform::get_rotation_world(e), turned)) > 0.9999f);
  EXPECT("its local values are the character's pose seen from the parent",
         glm::length(transform::get_pos(e) - local) < 1e-3f &&
             std::fabs(glm::dot(transform::get_rotation(e), glm::inverse(pr) * turned)) > 0.9999f);
  destroy(w);
}

void refused_attach() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.refused");
  struct Case {
    const char* what;
    const char* fields;
    const char* line;
  };
  const Case cases[] = {
      {"a width of 0", "height = 2 width = 0", "`width` 0 is not above 0"},
      {"a negative width", "height = 2 width = -1", "`width` -1 is not above 0"},
      {"a height equal to the width", "height = 1 width = 1", "`height` 1 is not above `width` 1"},
      {"a height below the width", "height = 0.5 width = 1", "`height` 0.5 is not above `width` 1"},
      {"a zero up", "height = 2 width = 1 up = [0 0 0]", "`up` (0, 0, 0) is zero or not finite"},
      {"an up of length 1e-6", "height = 2 width = 1 up = [0 0.000001 0]", "`up` (0, 1e-06, 0) is zero or not finite"},
      {"an infinite width", "height = 2 width = 1e999", "`width` inf is not above 0"},
      {"an infinite height", "height = 1e999 width = 1", "`height` inf is not above `width` 1"},
      {"an infinite up", "height = 2 width = 1 up = [0 1e999 0]", "`up` (0, inf, 0) is zero or not finite"},
      {"an infinite shape offset", "height = 2 width = 1 shape_offset = [1e999 0 0]", "the shape offset is not finite, refused"},
  };
  for (const Case& c : cases) {
    Entity e = 0;
    const i32 lines = test::count_problem_lines(c.line, [&] { e = character_at(w, {0, 0, 0}, c.fields); });
    EXPECT(c.what, lines == 1 && !rec(w, e) && !character3D_is_supported(e) && character3D_check_collision(e, {}, {1, 0, 0, 0}, 0, 0) == 0);
  }
  Entity longer = character_at(w, {0, 0, 0}, "height = 2 width = 1 up = [0 3 0]");
  EXPECT("a long up is made unit", rec(w, longer) && near(r3::character_up(jc(w, longer)).y, 1.0, 1e-6));
  destroy(w);
}

void creation_fields() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.fields");
  Entity e = character_at(w, {1, 2, 3}, "height = 2 width = 1 backface_mode = \"ignore\" max_slope_angle = 30");
  const r3::CharacterSettings& s = r3::character_settings(jc(w, e));
  const f64 capsule = M_PI * 0.25 * 1.0 + 4.0 / 3.0 * M_PI * 0.125;  // radius 0.5, cylinder 1
  EXPECT("height 2 and width 1: a capsule of radius 0.5 and half height 0.5, raised by 1",
         r3::shape_kind(s.shape) == r3::ShapeKind::capsule && near(r3::shape_volume(s.shape), capsule, 1e-6) && near(s.shape_offset.y, 1.0, 1e-6));
  EXPECT("the capsule's user data is the character's entity", r3::shape_user_data(s.shape) == e);
  EXPECT("backface_mode \"ignore\" ignores back faces", s.back_face_mode == r3::BackFaceMode::ignore);
  EXPECT("max_slope_angle applies at creation", near(r3::character_cos_max_slope(jc(w, e)), std::cos(30.0 * M_PI / 180.0), 1e-5));
  EXPECT("it starts on its transform", near(r3::character_position(jc(w, e)).y, 2.0, 1e-6));
  rows::edit(kCharacter3DModifier, e, "max_slope_angle = 45");
  EXPECT("a change to 45 sets the cosine to 0.7071", near(r3::character_cos_max_slope(jc(w, e)), 0.70710678, 1e-5));
  rows::edit(kCharacter3DModifier, e, "shape_offset = [0 0.5 0]");
  EXPECT("a changed shape_offset adds to the capsule's rise of 1",
         near(r3::character_settings(jc(w, e)).shape_offset.y, 1.5, 1e-6));
  // Fields changed on the live character, each with a value apart from its default and the others.
  struct Live {
    const char* what;
    const char* fields;
    bool (*check)(World, Entity);
  };
  const Live live[] = {
      {"`mass` reaches the live character", "mass = 55", [](World w, Entity e) { return near(r3::character_settings(jc(w, e)).mass, 55.0, 1e-5); }},
      {"`max_strength` reaches it", "max_strength = 120",
       [](World w, Entity e) { return near(r3::character_settings(jc(w, e)).max_strength, 120.0, 1e-5) && near(r3::character_settings(jc(w, e)).mass, 55.0, 1e-5); }},
      {"`max_hits` of 12", "max_hits = 12", [](World w, Entity e) { return r3::character_settings(jc(w, e)).max_hits == 12; }},
      {"`max_hits` past 4096 is clamped", "max_hits = 5000", [](World w, Entity e) { return r3::character_settings(jc(w, e)).max_hits == 4096; }},
      {"`hit_reduction_cos_max_angle` reaches it", "hit_reduction_cos_max_angle = 0.9",
       [](World w, Entity e) { return near(r3::character_settings(jc(w, e)).hit_reduction_cos_max_angle, 0.9, 1e-6); }},
      {"`penetration_recovery_speed` reaches it", "penetration_recovery_speed = 0.25",
       [](World w, Entity e) { return near(r3::character_settings(jc(w, e)).penetration_recovery_speed, 0.25, 1e-6); }},
      {"`enhanced_internal_edge_removal` on", "enhanced_internal_edge_removal = true",
       [](World w, Entity e) { return r3::character_settings(jc(w, e)).enhanced_internal_edge_removal; }},
      {"... and off again", "enhanced_internal_edge_removal = false",
       [](World w, Entity e) { return !r3::character_settings(jc(w, e)).enhanced_internal_edge_removal; }},
      {"`linear_velocity` sets the character's, each axis in its place", "linear_velocity = [1 -2 3]",
       [](World w, Entity e) { return r3::character_linear_velocity(jc(w, e)) == glm::vec3(1.0f, -2.0f, 3.0f); }},
      {"`debug_draw` reaches the record", "debug_draw = true", [](World w, Entity e) { return rec(w, e)->debug_draw == 1; }},
      {"`active_contacts_enabled` reaches it", "active_contacts_enabled = true",
       [](World w, Entity e) { return rec(w, e)->active_contacts_enabled == 1 && rec(w, e)->manual_tick == 0; }},
      {"`manual_tick` reaches it and lets the listener slide", "manual_tick = true",
       [](World w, Entity e) { return rec(w, e)->manual_tick == 1 && rec(w, e)->listener->allow_sliding; }},
      {"the three drawing switches", "draw_constraints = true draw_walk_stairs = true draw_stick_to_floor = true",
       [](World, Entity) { return r3::character_draw_constraints() && r3::character_draw_walk_stairs() && r3::character_draw_stick_to_floor(); }},
      {"... each its own", "draw_walk_stairs = false",
       [](World, Entity) { return r3::character_draw_constraints() && !r3::character_draw_walk_stairs() && r3::character_draw_stick_to_floor(); }},
      {"... the others off", "draw_constraints = false draw_stick_to_floor = false",
       [](World, Entity) { return !r3::character_draw_constraints() && !r3::character_draw_walk_stairs() && !r3::character_draw_stick_to_floor(); }},
  };
  for (const Live& l : live) {
    rows::edit(kCharacter3DModifier, e, l.fields);
    EXPECT(l.what, l.check(w, e));
  }
  Entity offset = character_at(w, {0, 0, 0}, "height = 2 width = 1 shape_offset = [0.25 0.5 -0.75]");
  EXPECT("a shape_offset at creation adds to the capsule's rise of 1, each axis in its place",
         r3::character_settings(jc(w, offset)).shape_offset == glm::vec3(0.25f, 1.5f, -0.75f));
  Entity other = character_at(w, {0, 0, 0}, "height = 2 width = 1 backface_mode = \"something\"");
  EXPECT("any other backface_mode collides with back faces", r3::character_settings(jc(w, other)).back_face_mode == r3::BackFaceMode::collide);
  EXPECT("the forward-contact angle 75 gives the cosine 0.258819",
         near(character3D_step_settings(other).walk_stairs_cos_angle_forward_contact, 0.258819, 1e-6));
  rows::edit(kCharacter3DModifier, e, "walk_stairs = false stick_to_floor_step_down = [0 -2 0]");
  const r3::ExtendedUpdateSettings off = character3D_step_settings(e);
  EXPECT("stairs off: no step up; the step down keeps only its length, along -up",
         off.walk_stairs_step_up == glm::vec3(0.0f) && near(off.stick_to_floor_step_down.y, -2.0, 1e-6));
  Entity clamped = character_at(w, {0, 0, 0}, "height = 2 width = 1 max_hits = 0 max_collision_iterations = 1e9 max_constraint_iterations = -3");
  const r3::CharacterSettings& cs = r3::character_settings(jc(w, clamped));
  EXPECT("iteration and hit counts are clamped to their ranges",
         cs.max_hits == 1 && cs.max_collision_iterations == 64 && cs.max_constraint_iterations == 1);
  Entity flipped = character_at(w, {0, 0, 0}, "height = 2 width = 1 max_hits = 1e9 max_collision_iterations = -3 max_constraint_iterations = 1e9");
  const r3::CharacterSettings& fs = r3::character_settings(jc(w, flipped));
  EXPECT("and at the other ends of their ranges",
         fs.max_hits == 4096 && fs.max_collision_iterations == 1 && fs.max_constraint_iterations == 64);
  Entity endless = character_at(w, {0, 0, 0}, "height = 2 width = 1 max_hits = 1e999 max_collision_iterations = 1e999 max_constraint_iterations = -1e999");
  const r3::CharacterSettings& es = r3::character_settings(jc(w, endless));
  EXPECT("counts that are not finite take their defaults, not a clamp",
         es.max_hits == 256 && es.max_collision_iterations == 5 && es.max_constraint_iterations == 15);
  physics::CollisionConfig& config = physics::config();
  const ID32 preset = baked_preset("p3d/hero.preset", 2, 4);
  Entity hero = character_at(w, {5, 0, 0}, "height = 2 width = 1 collision_preset = \"p3d/hero.preset\"");
  Entity scripted = character_at(w, {9, 0, 0}, "height = 2 width = 1 collision_preset = \"p3d/hero.preset\"");
  const bool baked = rec(w, hero)->channel_slot == 2;
  rec(w, scripted)->channel_override = 1;
  physics::find_preset(config, preset)->channel_slot = 3;
  config.generation += 1;
  physics3D_resolve(w);
  EXPECT("a preset rebake moves a character to its preset's slot, not one set by hand",
         baked && rec(w, hero)->channel_slot == 3 && rec(w, scripted)->channel_slot == 2);
  Entity lost = 0;
  const i32 unknown = test::count_problem_lines("not resolved for entity", [&] {
    lost = character_at(w, {12, 0, 0}, "height = 2 width = 1 collision_preset = \"p3d/none.preset\"");
  });
  EXPECT("an unknown preset warns once and keeps slot 0", unknown == 1 && rec(w, lost) && rec(w, lost)->channel_slot == 0);
  rec(w, lost)->channel_override = 1;
  rows::edit(kCharacter3DModifier, lost, "collision_preset = \"p3d/hero.preset\"");
  EXPECT("a preset set on the live character moves it to its slot, the hand-set slot let go",
         rec(w, lost)->preset == preset && rec(w, lost)->channel_slot == 3 && rec(w, lost)->channel_override == 0);
  const i32 gone = test::count_problem_lines("not resolved for entity", [&] {
    rows::edit(kCharacter3DModifier, lost, "collision_preset = \"p3d/gone.preset\"");
  });
  EXPECT("an unknown one set later warns and keeps the preset and slot",
         gone == 1 && rec(w, lost)->preset == preset && rec(w, lost)->channel_slot == 3);
  modifier_destroy(kCharacter3DModifier, e);
  rows::settle(w);
  EXPECT("the detach removes the record and its target entry", !rec(w, e) && !vn::hash::has(phys(w).character_targets, (u64)e));
  destroy(w);
}

void ground_inertia() {
  struct Case {
    const char* what;
    f64 dt, inertia;
    f64 at_006, at_03;
  };
  const f64 full = 5.0, first = full * (1.0 - std::exp(-1.0)), later = full * (1.0 - std::exp(-5.0));
  const Case cases[] = {
      {"ticks of 0.01 s", 0.01, 0.06, first, later},
      {"ticks of 0.02 s", 0.02, 0.06, first, later},
      {"ticks of 0.03 s", 0.03, 0.06, first, later},
      {"inertia_time 0: at once", 0.02, 0.0, full, full},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    World w = make_world("p3d.char.inertia");
    floor_of(w);
    Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 inertia_time = " + std::to_string(c.inertia));
    tick(w, c.dt);
    rows::edit(kCharacter3DModifier, e, "input = [1 0 0] speed = 5");
    tick(w, c.dt, (i32)std::lround(0.06 / c.dt));
    const f64 a = rec(w, e)->smoothed_velocity.x;
    tick(w, c.dt, (i32)std::lround(0.24 / c.dt));
    const f64 b = rec(w, e)->smoothed_velocity.x;
    EXPECT(c.what, near(a, c.at_006, 0.02) && near(b, c.at_03, 0.02) && b > 0.99 * full - 1e-9 * (c.inertia > 0 ? 0 : 1));
    destroy(w);
  }
}

// One universe at a time: each scene ends its universe before the next starts one.
void jumps_and_air() {
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.jump");
    floor_of(w);
    Entity e = character_at(w, {0, 0.01f, 0});
    tick(w, 0.02, 3);
    EXPECT("standing on the floor reads on_ground with the floor's entity",
           id_of(e, "ground_state") == id("on_ground") && number(e, "ground_entity") != 0.0);
    rows::edit(kCharacter3DModifier, e, "jumped = true");
    tick(w, 0.02);
    EXPECT("a jump adds 8 along up and clears jumped", near(fields(e).vec3("linear_velocity").y, 8.0 - 9.81 * 0.02, 0.05) && !flag(e, "jumped"));
    destroy(w);
  }
  struct Case {
    const char* what;
    f64 air_control;
    f64 z;
  };
  const Case cases[] = {{"air control 0 keeps the horizontal velocity", 0.0, 0.0},
                        {"air control 0.6 gains speed / 0.6 per second", 0.6, 3.0 / 0.6 * 0.02}};
  for (const Case& c : cases) {
    ScopedUniverse s2;
    World a = make_world("p3d.char.air");
    Entity h = character_at(a, {0, 50, 0}, "height = 2 width = 1 input = [0 0 1] speed = 3 air_control = " + std::to_string(c.air_control));
    r3::character_set_linear_velocity(jc(a, h), {2, 0, 0});
    tick(a, 0.02);
    const glm::vec3 v = fields(h).vec3("linear_velocity");
    EXPECT(c.what, near(v.x, 2.0, 1e-4) && near(v.z, c.z, 1e-4));
    destroy(a);
  }
  // A turned up: gravity along -up, input turned by the shortest turn of +y onto up (a half
  // turn about x when up points down). Air control 0.5 at speed 2 gains 0.08 a tick on each
  // input axis.
  struct Up {
    const char* what;
    const char* fields;
    glm::vec3 velocity;
  };
  const f32 g = 9.81f * 0.02f, gain = 2.0f / 0.5f * 0.02f;
  const Up ups[] = {{"with up (0, 0, 1) gravity pulls along -z and input x stays x", "up = [0 0 1] input = [1 0 0]", {gain, 0, -g}},
                    {"with up (0, -1, 0) gravity pulls along +y; input x stays x, input z turns to -z", "up = [0 -1 0] input = [1 0 1]",
                     {gain, g, -gain}}};
  for (const Up& u : ups) {
    ScopedUniverse s3;
    World t = make_world("p3d.char.up");
    Entity z = character_at(t, {0, 50, 0}, std::string("height = 2 width = 1 speed = 2 air_control = 0.5 ") + u.fields);
    tick(t, 0.02);
    const glm::vec3 v = fields(z).vec3("linear_velocity");
    EXPECT(u.what, near(v.x, u.velocity.x, 1e-4) && near(v.y, u.velocity.y, 1e-3) && near(v.z, u.velocity.z, 1e-3));
    destroy(t);
  }
}

void ice_ledges_and_edit() {
  struct Case {
    const char* what;
    const char* material;
    const char* fields;
    f64 lo, hi;  // the speed along x after ten ticks
  };
  // Each tick keeps e^(-dt f / ((1 - f) slide_time)) of the sliding speed on a floor of
  // friction f: 0.875 of it for f 0.5, dt 0.02 and the slide time 0.15.
  const f64 half = 3.0 * std::exp(-10.0 * 0.02 * 0.5 / (0.5 * 0.15));
  const Case cases[] = {{"on ice (friction_override 0) it keeps sliding", "p3d/ice.material", "", 2.9, 3.01},
                        {"on a plain floor it stops", "", "", -0.01, 0.01},
                        {"on a floor of friction 0.5 it keeps 0.875 of its speed a tick", "p3d/half.material", "", half - 0.02, half + 0.02},
                        {"with a slide time of 0, ice stops it at once", "p3d/ice.material", "slide_time = 0", -0.01, 0.01}};
  for (const Case& c : cases) {
    ScopedUniverse scope;
    physics::ensure_material(id("p3d/ice.material"))->friction_override = 0.0f;
    physics::ensure_material(id("p3d/half.material"))->friction_override = 0.5f;
    World w = make_world("p3d.char.ice");
    floor_of(w, *c.material ? std::string("material = \"") + c.material + "\"" : "");
    Entity e = character_at(w, {0, 0.01f, 0}, std::string("height = 2 width = 1 ") + c.fields);
    tick(w, 0.02, 2);
    r3::character_set_linear_velocity(jc(w, e), {3, 0, 0});
    tick(w, 0.02, 10);
    const f64 vx = fields(e).vec3("linear_velocity").x;
    EXPECT(c.what, vx >= c.lo && vx <= c.hi);
    destroy(w);
  }
  {
    ScopedUniverse scope;
    physics::ensure_material(id("p3d/ice.material"))->friction_override = 0.0f;
    World w = make_world("p3d.char.iceramp");
    const f32 a = 20.0f * 0.017453292f;
    ramp_of(w, a, "material = \"p3d/ice.material\"");
    Entity e = character_at(w, {0.5f, -0.5f * std::tan(a) + 0.02f, 0});
    tick(w, 0.02, 60);
    // Each tick keeps the velocity's part along the ground and adds one tick of gravity to
    // its fall: down a 20 degree ramp that settles at 0.196 m/s down, 0.539 m/s along x.
    const glm::vec3 v = fields(e).vec3("linear_velocity");
    EXPECT("down an ice ramp it slides at a steady 0.196 m/s of fall, on the ground",
           id_of(e, "ground_state") == id("on_ground") && near(v.y, -9.81 * 0.02, 2e-3) && near(v.x, 9.81 * 0.02 / std::tan(a), 5e-3) &&
               pos(e).x > 1.0f && pos(e).x < 1.15f);
    destroy(w);
  }
  {
    // A friction of 1 is no ice: an idle character holds on the ramp as on a plain one.
    struct Ramp {
      const char* what;
      const char* material;
    };
    const Ramp ramps[] = {{"an idle character holds on a plain 20 degree ramp", ""},
                          {"and on one of friction_override 1", "p3d/grip.material"}};
    for (const Ramp& c : ramps) {
      ScopedUniverse scope;
      physics::ensure_material(id("p3d/grip.material"))->friction_override = 1.0f;
      World w = make_world("p3d.char.gripramp");
      const f32 a = 20.0f * 0.017453292f;
      ramp_of(w, a, *c.material ? std::string("material = \"") + c.material + "\"" : "");
      Entity e = character_at(w, {0.5f, -0.5f * std::tan(a) + 0.02f, 0});
      tick(w, 0.02, 10);
      const f32 landed = pos(e).x;
      tick(w, 0.02, 50);
      EXPECT(std::string(c.what) + " (moved " + std::to_string(pos(e).x - landed) + ")",
             id_of(e, "ground_state") == id("on_ground") && std::fabs(pos(e).x - landed) < 1e-3f);
      destroy(w);
    }
  }
  ScopedUniverse scope;
  World w = make_world("p3d.char.ledge");
  box(w, {0, -0.5f, 0}, {2, 1, 2});
  Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 input = [1 0 0] speed = 4");
  tick(w, 0.02, 60);
  EXPECT("off a ledge it reads in_air with ground_entity 0", id_of(e, "ground_state") == id("in_air") && number(e, "ground_entity") == 0.0 &&
                                                                pos(e).y < -1.0f);
  tick(w, 0.0);
  EXPECT("a step of length 0 reads velocity (0, 0, 0)", fields(e).vec3("velocity") == glm::vec3(0.0f));
  destroy(w);
  World edit = make_world("p3d.char.edit");
  tag_add(edit, id("edit"));
  floor_of(edit);
  Entity h = character_at(edit, {0, 3, 0}, "height = 2 width = 1 jumped = true input = [1 0 0]");
  tick(edit, 0.02, 3);
  EXPECT("an edit world writes nothing", flag(h, "jumped") && fields(h).vec3("velocity") == glm::vec3(0.0f) &&
                                             id_of(h, "ground_state") == id("in_air") && near(pos(h).y, 3.0, 1e-6));
  destroy(edit);
}

void refused_ticks() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.nan");
  floor_of(w);
  Entity e = character_at(w, {0, 0.01f, 0});
  tick(w, 0.02);
  const glm::vec3 before = pos(e);
  ModifierView v = modifier::get_view(kCharacter3DModifier, e);
  blocks::field_set<glm::vec3>(v.data, v.instance, blocks::get_field_index(v.data, id("input")), -1,
                               glm::vec3(std::numeric_limits<f32>::quiet_NaN(), 0, 0));
  const i32 lines = test::count_problem_lines("non-finite input or velocity", [&] { tick(w, 0.02, 3); });
  EXPECT("a non-finite input refuses the ticks with one line", lines == 1 && pos(e) == before && std::isfinite(rec(w, e)->smoothed_velocity.x));
  destroy(w);
}

void shapes_and_checks() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.shapes");
  Entity e = character_at(w, {0, 10, 0});
  Entity ball = entity::create(w);
  transform::make_with(ball, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 0.4 shape_only = true");
  physics3D_resolve(w);
  EXPECT("set_shape with a shape-only sphere gives the character that sphere",
         character3D_set_shape(e, ball, 0.1f) && r3::shape_kind(r3::character_shape(jc(w, e))) == r3::ShapeKind::sphere);
  Entity bare = entity::create(w);
  bool taken = true;
  const i32 lines = test::count_problem_lines("no shape registered for entity", [&] { taken = character3D_set_shape(e, bare, 0.1f); });
  EXPECT("without a collider: the warning and false", lines == 1 && !taken);
  const blocks::BlockStruct b = character3D_check_collision(e, {0, 30, 0}, {1, 0, 0, 0}, 0, 0.0f);
  const rows::FieldRead row{b, b ? blocks::get_instance_at(b, 0) : 0};
  EXPECT("check_collision in open space: one row with normal (0, 1, 0)",
         b && blocks::instance_count(b) == 1 && row.vec3("normal") == glm::vec3(0, 1, 0) &&
             blocks::field_array_count(b, row.instance, blocks::get_field_index(b, id("contacts"))) == 0);
  DebugRenderer3D r;
  character3D_debug_draw(r, jc(w, e), {0, 0, 0});
  const glm::vec4 axes_last = r.colour;
  character3D_debug_draw(r, jc(w, e), {1, 0, 0});
  EXPECT("the debug view ends with its axes, or with the yellow velocity arrow when it moves",
         axes_last == glm::vec4(0, 0, 1, 1) && r.colour == glm::vec4(1, 1, 0, 1));
  EXPECT("operations without a character answer their defaults",
         !character3D_is_supported(bare) && character3D_cancel_velocity_towards_steep_slopes(bare, {1, 2, 3}) == glm::vec3(1, 2, 3) &&
             !character3D_can_walk_stairs(bare, {1, 0, 0}) && !character3D_stick_to_floor(bare, {0, -1, 0}));
  destroy(w);
}

// With the world's debug view on, each character step draws the character's shape: the lines
// a tick draws change with the shape by what the shape itself draws.
void step_drawing() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  draw::test::DebugDrawModule module;
  {
    World w = make_world("p3d.char.draw");
    Entity e = character_at(w, {0, 50, 0});
    Entity cube = entity::create(w);
    transform::make_with(cube, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    rows::add(w, collider(Collider3DKind::box), cube, "size = [1 1 1] shape_only = true");
    physics3D_resolve(w);
    Physics3DData& p = phys(w);
    const u32 ctx = p.debug_renderer ? p.debug_renderer->context : 0;
    if (!ctx) {
      EXPECT("the debug renderer has a draw context on the world's render set", false);
    } else {
      auto drawn_by = [&](const r3::ShapeRef& shape) {
        u64 lines = 0;
        r3::world_debug_draw_shape(p.system, shape, {0, 0, 0}, {1, 0, 0, 0}, 0xff000000u,
                                   {[](void* n, glm::dvec3, glm::dvec3, u32) { ++*static_cast<u64*>(n); }, nullptr, &lines});
        return lines;
      };
      physics3D_set_debug_draw(w, true);
      const u64 capsule_lines = drawn_by(r3::character_shape(jc(w, e)));
      tick(w, 1.0 / 60.0);
      const u64 with_capsule = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      character3D_set_shape(e, cube, 1.0f);
      tick(w, 1.0 / 60.0);
      const u64 with_box = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      draw::clear(ctx);
      debug_renderer_line(*p.debug_renderer, {0, 0, 0}, {1, 0, 0}, 0xff000000u);
      draw::commit(ctx);
      const u64 per_line = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      EXPECT("a step draws the character's shape: swapping a capsule for a box changes the tick's lines by the shapes' own",
             capsule_lines > 12 && per_line > 0 && with_capsule - with_box == per_line * (capsule_lines - 12));
      // Falling, the character's own view adds its axes and its velocity arrow: six lines.
      EXPECT("... and beside the box's twelve lines the step draws the falling character's own view (" +
                 std::to_string(per_line ? with_box / per_line : 0) + " lines)",
             per_line > 0 && with_box == per_line * (12 + 6));
      // The character's own view: its axes, the ground's cross and normal arrow when it stands,
      // the ground's velocity arrow when that moves, its velocity arrow when it moves.
      box(w, {20, -0.5f, 0}, {4, 1, 4});
      Entity deck = box(w, {40, 0.5f, 0}, {3, 0.2f, 3}, "", "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
      Entity standing = character_at(w, {20, 0.01f, 0}, "height = 2 width = 1 manual_tick = true");
      Entity riding = character_at(w, {40, 0.61f, 0}, "height = 2 width = 1 manual_tick = true");
      tick(w, 1.0 / 60.0);
      body3D_set_linear_velocity(deck, {1, 0, 0});
      tick(w, 1.0 / 60.0);
      character3D_refresh_contacts(standing);
      character3D_refresh_contacts(riding);
      character3D_update_ground_velocity(riding);
      auto lines_of = [&](Entity who, glm::vec3 velocity) {
        draw::clear(ctx);
        character3D_debug_draw(*p.debug_renderer, jc(w, who), velocity);
        draw::commit(ctx);
        return render::geometry::get_vert_count(draw::get_line_geometry(ctx)) / per_line;
      };
      struct View {
        const char* what;
        Entity who;
        glm::vec3 velocity;
        u64 lines;
      };
      const View views[] = {{"in the air, still: its three axes", e, {0, 0, 0}, 3},
                            {"in the air, moving: and a velocity arrow of three lines", e, {0, -1, 0}, 6},
                            {"standing still: axes, the ground's cross and its normal arrow", standing, {0, 0, 0}, 9},
                            {"on a moving deck: and the ground's velocity arrow", riding, {0, 0, 0}, 12},
                            {"moving on a moving deck: every arrow", riding, {2, 0, 0}, 15}};
      for (const View& v : views) EXPECT(v.what, lines_of(v.who, v.velocity) == v.lines);
      // Where those lines lie, on the moving deck (each line's two ends, in drawing order): the
      // axes out from the centre of mass, the cross about the ground point, and arrows whose
      // heads go 0.1 back from the tip and 0.05 to either side, flat for an arrow that is not
      // upright and square to x for one that is.
      {
        // A velocity rising gently, then steeply: its arrow flat, then upright.
        struct Moving {
          const char* what;
          glm::vec3 velocity;
        };
        const Moving movings[] = {{"(2, 1, 1)", {2, 1, 1}}, {"(0, 2, 0.3)", {0, 2, 0.3f}}};
        for (const Moving& m : movings) {
          const glm::vec3 moving = m.velocity;
          draw::clear(ctx);
          character3D_debug_draw(*p.debug_renderer, jc(w, riding), moving);
          // A line's first vertex holds its point (stream 2) and the next point (stream 1).
          const draw::internal::ContextData& drawn = *draw::internal::context_of(ctx);
          const vn::Array<f32>& here = drawn.line_streams[2];
          const vn::Array<f32>& next = drawn.line_streams[1];
          std::vector<std::pair<glm::dvec3, glm::dvec3>> lines;
          for (u64 v = 0; v < here.count / 4; v += 12)
            lines.push_back({glm::dvec3(here.items[v * 4], here.items[v * 4 + 1], here.items[v * 4 + 2]),
                             glm::dvec3(next.items[v * 4], next.items[v * 4 + 1], next.items[v * 4 + 2])});
          draw::commit(ctx);
          const r3::Character& c = jc(w, riding);
          const glm::dvec3 com = r3::character_center_of_mass(c), g = r3::character_ground_position(c);
          const glm::mat3 axes = glm::mat3_cast(r3::character_rotation(c));
          const auto at = [](glm::dvec3 a, glm::dvec3 b) { return glm::length(a - b) < 1e-4; };
          bool placed = lines.size() == 15;
          for (i32 i = 0; placed && i < 3; ++i) {
            glm::dvec3 d(0.0);
            d[i] = 0.05;
            placed = at(lines[(size_t)i].first, com) && at(lines[(size_t)i].second, com + glm::dvec3(axes[i]) * 0.1) &&
                     at(lines[3 + (size_t)i].first, g - d) && at(lines[3 + (size_t)i].second, g + d);
          }
          EXPECT(std::string("the axes run 0.1 out from the centre of mass, the ground's cross 0.05 either side of its point, moving ") + m.what, placed);
          struct Arrow {
            const char* what;
            glm::dvec3 from, to;
          };
          const Arrow arrows[] = {{"the ground normal's arrow", g, g + 2.0 * glm::dvec3(r3::character_ground_normal(c))},
                                  {"the ground velocity's arrow", g, g + glm::dvec3(r3::character_ground_velocity(c))},
                                  {"the velocity's arrow", com, com + glm::dvec3(moving)}};
          for (size_t k = 0; k < 3; ++k) {
            const Arrow& a = arrows[k];
            const size_t first = 6 + 3 * k;
            bool head = lines.size() == 15 && at(lines[first].first, a.from) && at(lines[first].second, a.to);
            const glm::dvec3 u = glm::normalize(a.to - a.from);
            glm::dvec3 sides[2];
            for (size_t h = 0; head && h < 2; ++h) {
              const glm::dvec3 back = lines[first + 1 + h].first - lines[first + 1 + h].second;
              sides[h] = back - u * glm::dot(back, u);
              head = at(lines[first + 1 + h].first, a.to) && std::fabs(glm::dot(back, u) - 0.1) < 1e-4 && std::fabs(glm::length(sides[h]) - 0.05) < 1e-4;
            }
            const bool upright = std::fabs(u.y) > 0.9;
            head = head && at(sides[0], -sides[1]) && std::fabs(upright ? sides[0].x : sides[0].y) < 1e-4;
            EXPECT(std::string(a.what) + " has its head 0.1 back and 0.05 to either side, " + (upright ? "square to x" : "flat") + ", moving " + m.what, head);
          }
        }
      }
      // The layer's floor-sticking view draws while characters step only; and with the
      // world's view off a step draws nothing.
      rows::edit(kCharacter3DModifier, standing, "draw_stick_to_floor = true");
      tick(w, 1.0 / 60.0);
      draw::clear(ctx);
      transform::set_pos_world(standing, {20, 0.3f, 0});
      r3::character_set_position(jc(w, standing), {20, 0.3, 0});
      const bool stuck = character3D_stick_to_floor(standing, {0, -0.5f, 0});
      draw::commit(ctx);
      const u64 outside = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      rows::edit(kCharacter3DModifier, standing, "draw_stick_to_floor = false");
      EXPECT("a script's floor sticking after the step draws no line", stuck && outside == 0);
      physics3D_set_debug_draw(w, false);
      tick(w, 1.0 / 60.0, 2);
      EXPECT("with the debug view off a step draws nothing", render::geometry::get_vert_count(draw::get_line_geometry(ctx)) == 0);
    }
    destroy(w);
    process_pending_destroys();
  }
}

f64 g_now = 0.0;
f64 fake_clock() { return g_now; }

void launch_and_bounce() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.launch");
  physics::PhysicsMaterial* m = physics::ensure_material(id("p3d/pad.material"));
  m->launch.enabled = true;
  m->launch.velocity = {0, 12, 0};
  m->launch.cooldown = 1.0f;
  m->launch.cancel_along_direction = true;
  m->bounce.enabled = true;
  m->bounce.magnitude = 0.5f;
  m->bounce.min_speed = 0.5f;
  floor_of(w, "material = \"p3d/pad.material\"");
  Entity e = character_at(w, {0, 2, 0});
  g_now = 0.0;
  rec(w, e)->listener->clock = fake_clock;
  std::string seen;
  f32 last = 0.0f;
  f64 moved = 0.0;
  for (i32 i = 0; i < 900 && seen.size() < 4; ++i) {
    tick(w, 0.01);
    const f32 vy = r3::character_linear_velocity(jc(w, e)).y;
    if (last < 0.0f && vy > 0.0f) seen += vy > 11.5f ? 'L' : 'B';
    if (seen.size() == 3) g_now = 1.0;  // a second has passed
    last = vy;
  }
  EXPECT("a launch at most once per second, bounces between", seen == "LBBL");
  // Without a clock set the cooldown counts the world's stepped time: the runtime clock moved
  // on in the flight ends nothing.
  m->launch.cooldown = 100.0f;
  Entity plain = character_at(w, {3, 2, 0});
  seen.clear();
  last = 0.0f;
  for (i32 i = 0; i < 900 && seen.size() < 2; ++i) {
    tick(w, 0.01);
    const f32 vy = r3::character_linear_velocity(jc(w, plain)).y;
    if (last < 0.0f && vy > 0.0f) {
      seen += vy > 11.5f ? 'L' : 'B';
      runtime::advance_clock(200.0);
      moved += 200.0;
    }
    last = vy;
  }
  runtime::advance_clock(-moved);
  EXPECT("a character launched once in 100 s of world time, the runtime clock moved 200 s on after the landing", seen == "LB");
  destroy(w);
  m->launch.enabled = false;
  m->bounce.enabled = false;
}

void contact_rows() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.rows");
  Entity ground = floor_of(w);
  Entity e = character_at(w, {0, 0.01f, 0});
  std::vector<std::pair<ID32, std::pair<glm::vec3, std::vector<glm::dvec3>>>> rows_seen;
  i32 body_calls = 0, world_rows = 0;
  character3D_listen(e, [&](u32 handle) {
    blocks::BlockStruct b(handle);
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      const blocks::BlockInstance r = blocks::get_instance_at(b, i);
      const rows::FieldRead f{b, r};
      const i32 fc = blocks::get_field_index(b, id("contacts"));
      std::vector<glm::dvec3> points;
      for (i32 k = 0, c = blocks::field_array_count(b, r, fc); k < c; ++k) points.push_back(blocks::field_get<glm::dvec3>(b, r, fc, k));
      rows_seen.push_back({blocks::field_value(b, r, blocks::get_field_index(b, id("kind"))).as.id_32, {f.vec3("normal"), points}});
    }
  });
  body3D_listen(ground, [&](u32) { ++body_calls; });
  physics3D_listen(w, [&](u32 handle) {
    blocks::BlockStruct b(handle);
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      f64 v = 0.0;
      blocks::scalar_number(blocks::field_value(b, blocks::get_instance_at(b, i), blocks::get_field_index(b, id("body"))), &v);
      world_rows += v == physics_tagged(e);
    }
  });
  tick(w, 0.02, 2);
  bool begin = !rows_seen.empty() && rows_seen[0].first == id("begin") && near(rows_seen[0].second.first.y, 1.0, 1e-3);
  transform::set_pos_world(e, {0, 20, 0}, transform::kChangeOverride);
  tick(w, 0.02, 2);
  bool ended = false;
  for (const auto& r : rows_seen)
    if (r.first == id("end")) ended = r.second.first == glm::vec3(0.0f) && r.second.second.size() == 1 && r.second.second[0] == glm::dvec3(0.0);
  EXPECT("character rows reach the character listener: begin with the normal", begin);
  EXPECT("\"end\" rows carry a zero normal and one zero point", ended);
  EXPECT("and no body or world listener", world_rows == 0 && body_calls == 0);
  {
    // A project's own contact type with the normal first (and the body its rows are picked by): a
    // character's begin row carries the normal too.
    const vorn::test::blocks_fixture::DefinitionPutBack put_back{physics::kContactBlockType, physics::contact_block_text()};
    const char kOwn[] =
        "block = {\n  fields = [\n"
        "    { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"
        "    { name = \"kind\" type = \"id32\" }\n"
        "    { name = \"body\" type = \"number\" default = 0 }\n"
        "  ]\n}\n";
    const bool taken = blocks::define(physics::kContactBlockType, kOwn, sizeof kOwn - 1);
    World own = make_world("p3d.char.rows.own");
    floor_of(own);
    Entity c = character_at(own, {0, 0.01f, 0});
    glm::vec3 normal(0.0f);
    character3D_listen(c, [&](u32 handle) {
      blocks::BlockStruct b(handle);
      for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
        const rows::FieldRead f{b, blocks::get_instance_at(b, i)};
        if (blocks::field_value(b, f.instance, blocks::get_field_index(b, id("kind"))).as.id_32 == id("begin")) normal = f.vec3("normal");
      }
    });
    tick(own, 0.02, 2);
    EXPECT("a project's contact type with the normal first: the begin row carries the floor's normal", taken && near(normal.y, 1.0, 1e-3));
    destroy(own);
  }
  // A platform taken away under the character: its end row names no other body.
  Entity deck = box(w, {10, -0.1f, 0}, {3, 0.2f, 3});
  Entity rider = character_at(w, {10, 0.01f, 0});
  std::vector<f64> ended_with;
  std::vector<std::vector<glm::dvec3>> begun_at;
  character3D_listen(rider, [&](u32 handle) {
    blocks::BlockStruct b(handle);
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      const blocks::BlockInstance r = blocks::get_instance_at(b, i);
      const ID32 kind = blocks::field_value(b, r, blocks::get_field_index(b, id("kind"))).as.id_32;
      if (kind == id("begin")) {
        const i32 fc = blocks::get_field_index(b, id("contacts"));
        std::vector<glm::dvec3> points;
        for (i32 k = 0, c = blocks::field_array_count(b, r, fc); k < c; ++k) points.push_back(blocks::field_get<glm::dvec3>(b, r, fc, k));
        begun_at.push_back(points);
      }
      if (kind != id("end")) continue;
      f64 other = -1.0;
      blocks::scalar_number(blocks::field_value(b, r, blocks::get_field_index(b, id("other_body"))), &other);
      ended_with.push_back(other);
    }
  });
  tick(w, 0.02, 2);
  modifier_destroy(kBody3DModifier, deck);
  rows::settle(w);
  tick(w, 0.02, 2);
  // Its begin rows (the deck and the floor around it) hold the one point it stands on, 10 m out along x.
  bool begun_under = !begun_at.empty();
  for (const auto& points : begun_at)
    begun_under = begun_under && points.size() == 1 && near(points[0].x, 10.0, 0.35) && near(points[0].y, 0.0, 0.05) && near(points[0].z, 0.0, 0.35);
  EXPECT("a character's begin rows hold its contact point, under it", begun_under);
  EXPECT("a platform removed under a character ends its contact with other_body 0", ended_with.size() == 1 && ended_with[0] == 0.0);
  destroy(w);
}

// --- scenes -------------------------------------------------------------------------------------

void scenes() {
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.steps");
    floor_of(w);
    for (i32 i = 0; i < 3; ++i) box(w, {2.0f + (f32)i + 3.0f, 0.15f + 0.15f * (f32)i, 0}, {6, 0.3f + 0.3f * (f32)i, 4});
    Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 input = [1 0 0] speed = 2");
    tick(w, 0.02, 200);
    EXPECT("a character climbs 0.3 m steps", pos(e).x > 5.0f && pos(e).y > 0.85f && id_of(e, "ground_state") == id("on_ground"));
    destroy(w);
  }
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.wall");
    floor_of(w);
    box(w, {2, 2, 0}, {1, 4, 40});
    Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 input = [1 0 1] speed = 2");
    tick(w, 0.02, 100);
    EXPECT("it slides along a wall", pos(e).x < 1.0f && pos(e).x > 0.9f && pos(e).z > 3.0f);
    destroy(w);
  }
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.slope");
    const f32 a = 20.0f * 0.017453292f;
    ramp_of(w, a);
    Entity e = character_at(w, {0.5f, -0.5f * std::tan(a) + 0.02f, 0}, "height = 2 width = 1 input = [1 0 0] speed = 5 inertia_time = 0");
    tick(w, 0.02, 2);
    bool always = true;
    for (i32 i = 0; i < 40; ++i) {
      tick(w, 0.02);
      always = always && id_of(e, "ground_state") == id("on_ground");
    }
    EXPECT("it sticks to a downward slope", always && pos(e).x > 3.0f);
    destroy(w);
  }
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.platform");
    Entity deck = box(w, {0, 0.5f, 0}, {3, 0.2f, 3}, "", "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
    tick(w, 0.02);
    body3D_set_linear_velocity(deck, {1, 0, 0});
    Entity e = character_at(w, {0, 0.61f, 0});
    tick(w, 0.02, 50);
    EXPECT("it rides a moving platform", number(e, "ground_entity") == physics_tagged(deck) && near(fields(e).vec3("ground_velocity").x, 1.0, 1e-3) &&
                                             near(pos(e).x, pos(deck).x, 0.1));
    destroy(w);
  }
  {
    // Without gravity a character at rest on the deck moves at the deck's vertical speed: a
    // ground_release_velocity of 0 is not above that difference, so the deck no longer carries it.
    ScopedUniverse scope;
    World w = make_world("p3d.char.release");
    Entity deck = box(w, {0, 0.5f, 0}, {3, 0.2f, 3}, "", "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
    tick(w, 0.02);
    body3D_set_linear_velocity(deck, {1, 0, 0});
    Entity e = character_at(w, {0, 0.61f, 0}, "height = 2 width = 1 gravity_factor = [0 0 0] ground_release_velocity = 0");
    tick(w, 0.02, 25);
    EXPECT("released at a relative vertical speed of 0: the deck slides on under it",
           id_of(e, "ground_state") == id("on_ground") && near(pos(e).x, 0.0, 0.05) && pos(deck).x > 0.4f);
    destroy(w);
  }
  {
    ScopedUniverse scope;
    physics::PhysicsMaterial* m = physics::ensure_material(id("p3d/oneway.material"));
    m->one_way.enabled = true;
    m->one_way.direction = {0, 1, 0};
    m->one_way.tolerance = 0.01f;
    World w = make_world("p3d.char.oneway");
    floor_of(w);
    box(w, {0, 2.5f, 0}, {4, 0.2f, 4}, "material = \"p3d/oneway.material\"");
    Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 jump_speed = 9");
    tick(w, 0.02, 2);
    rows::edit(kCharacter3DModifier, e, "jumped = true");
    tick(w, 0.02, 120);
    EXPECT("it passes a one-way platform from below and stands on it from above",
           pos(e).y > 2.55f && pos(e).y < 2.7f && id_of(e, "ground_state") == id("on_ground"));
    destroy(w);
    // The tolerance is a speed along the direction made unit: rising at about 3.5 m/s into
    // a platform of direction [0 8 0] and tolerance 4, the character bumps its head.
    m->one_way.direction = {0, 8, 0};
    m->one_way.tolerance = 4.0f;
    World slow = make_world("p3d.char.oneway.slow");
    floor_of(slow);
    box(slow, {0, 2.5f, 0}, {4, 0.2f, 4}, "material = \"p3d/oneway.material\"");
    Entity b = character_at(slow, {0, 0.01f, 0}, "height = 2 width = 1 jump_speed = 4.5");
    tick(slow, 0.02, 2);
    rows::edit(kCharacter3DModifier, b, "jumped = true");
    f32 top = 0.0f;
    for (i32 i = 0; i < 60; ++i) {
      tick(slow, 0.02);
      top = std::max(top, pos(b).y);
    }
    EXPECT("below the tolerance along the unit direction it bumps its head under the platform (top " + std::to_string(top) + ")",
           top > 0.2f && top < 0.45f);
    destroy(slow);
    m->one_way.enabled = false;
  }
}

// What a script asks of a character outside the tick: a move before the first step, a
// character that steps only when asked (manual_tick), and a transform moved by hand.
void script_moves() {
  const glm::vec3 g(0.0f, -9.81f, 0.0f);
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.stairs");
    floor_of(w);
    box(w, {0.8f, 0.15f, 0}, {0.5f, 0.3f, 4});  // a step just ahead along +x
    Entity e = character_at(w, {0, 0.01f, 0});
    tick(w, 0.02, 3);
    EXPECT("standing against a step: stairs walkable towards it, not away from it",
           character3D_can_walk_stairs(e, {1, 0, 0}) && !character3D_can_walk_stairs(e, {-1, 0, 0}));
    destroy(w);
  }
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.early");
    floor_of(w);
    Entity e = character_at(w, {0, 0.01f, 0});
    rows::edit(kCharacter3DModifier, e, "linear_velocity = [2 0 0]");
    character3D_update(e, 0.5f, g);
    tick(w, 0.02);
    EXPECT("a move asked before the first step takes effect at that step", pos(e).x > 0.95f && pos(e).x < 1.1f);
    Entity walker = character_at(w, {0, 0.01f, 5}, "height = 2 width = 1 input = [1 0 0] speed = 5 inertia_time = 0");
    tick(w, 0.02);
    EXPECT("input set before the first step walks at that step", near(fields(walker).vec3("velocity").x, 5.0, 0.05));
    destroy(w);
  }
  {
    ScopedUniverse scope;
    World w = make_world("p3d.char.manual");
    floor_of(w);
    Entity e = character_at(w, {0, 0.5f, 0}, "height = 2 width = 1 manual_tick = true input = [1 0 0] speed = 5");
    tick(w, 0.02, 10);
    EXPECT("a manual character does not step on its own", pos(e).x == 0.0f && pos(e).y == 0.5f && fields(e).vec3("velocity") == glm::vec3(0.0f));
    rows::edit(kCharacter3DModifier, e, "linear_velocity = [3 0 0]");
    character3D_update(e, 0.1f, g);
    tick(w, 0.02, 3);
    EXPECT("it moves when its script asks, and the tick shows it", near(pos(e).x, 0.3, 0.02));
    transform::set_pos_world(e, {4, 0.5f, 0});
    tick(w, 0.02);
    EXPECT("a transform moved by hand still places it", near(r3::character_position(jc(w, e)).x, 4.0, 1e-6) && pos(e).x == 4.0f);
    rows::edit(kCharacter3DModifier, e, "manual_tick = false");
    tick(w, 0.02, 10);
    EXPECT("manual_tick off: it steps with the tick again", pos(e).x > 4.2f);
    destroy(w);
  }
}

// The operations a script calls on a live character, each against its effect, and what they
// answer on an entity without one.
void operations() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.ops");
  floor_of(w);
  Entity deck = box(w, {10, 0.5f, 0}, {3, 0.2f, 3}, "", "motion_type = \"is_kinematic\" allow_dynamic_or_kinematic = true");
  box(w, {0.8f, 0.15f, 5}, {0.5f, 0.3f, 4});  // a step ahead of the stair walker along +x
  Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 manual_tick = true");
  Entity bare = entity::create(w);
  transform::make_with(bare, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  tick(w, 0.02);
  EXPECT("has: the character's entity, not a bare one nor entity 0", character3D_has(e) && !character3D_has(bare) && !character3D_has(0));

  // Rows by kind, and listening stopped by unlisten.
  std::string kinds;
  const u32 listener = character3D_listen(e, [&](u32 handle) {
    blocks::BlockStruct b(handle);
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      const ID32 k = blocks::field_value(b, blocks::get_instance_at(b, i), blocks::get_field_index(b, id("kind"))).as.id_32;
      kinds += k == id("begin") ? 'b' : k == id("end") ? 'e' : k == id("active") ? 'a' : '?';
    }
  });
  character3D_refresh_contacts(e);
  tick(w, 0.02);
  EXPECT("refresh_contacts of a manual character gathers the floor: a begin row, and it is supported",
         kinds.find('b') != std::string::npos && character3D_is_supported(e));
  kinds.clear();
  character3D_start_tracking_contact_changes(e);
  r3::character_set_position(jc(w, e), {0, 20, 0});
  character3D_refresh_contacts(e);
  tick(w, 0.02);
  const std::string while_tracking = kinds;
  character3D_finish_tracking_contact_changes(e);
  tick(w, 0.02);
  EXPECT("while tracking, a contact lost is not ended; finishing ends it",
         while_tracking.find('e') == std::string::npos && kinds.find('e') != std::string::npos);
  r3::character_set_position(jc(w, e), {0, 0.01, 0});
  transform::set_pos_world(e, {0, 0.01f, 0});
  kinds.clear();
  EXPECT("unlisten stops the rows; a second unlisten and one of a bare entity answer false",
         character3D_unlisten(e, listener) && !character3D_unlisten(e, listener) && !character3D_unlisten(bare, listener) && !character3D_unlisten(0, listener));
  {
    // An entity of a world whose 3D physics was removed has no character to stop listening to.
    World other = make_world("p3d.char.unlisten");
    Entity loose = entity::create(other);
    modifier_destroy(kPhysics3DModifier, physics3D_entity(other));
    rows::settle(other);
    EXPECT("unlisten of an entity in a world without 3D physics answers false",
           physics3D_data(other) == nullptr && !character3D_unlisten(loose, listener));
    destroy(other);
  }
  character3D_refresh_contacts(e);
  tick(w, 0.02);
  EXPECT("... and no row comes after it", kinds.empty());

  // The ground's velocity read again after the ground changed speed.
  Entity rider = character_at(w, {10, 0.61f, 0}, "height = 2 width = 1 manual_tick = true");
  tick(w, 0.02);
  character3D_refresh_contacts(rider);
  body3D_set_linear_velocity(deck, {2, 0, -1});
  const glm::vec3 stale = r3::character_ground_velocity(jc(w, rider));
  character3D_update_ground_velocity(rider);
  EXPECT("update_ground_velocity reads the deck's new speed, each axis",
         stale == glm::vec3(0.0f) && near(r3::character_ground_velocity(jc(w, rider)).x, 2.0, 1e-4) &&
             near(r3::character_ground_velocity(jc(w, rider)).z, -1.0, 1e-4));

  EXPECT("is_slope_too_steep: a wall is, the floor is not, a bare entity never",
         character3D_is_slope_too_steep(e, {1, 0, 0}) && !character3D_is_slope_too_steep(e, {0, 1, 0}) && !character3D_is_slope_too_steep(bare, {1, 0, 0}));

  // Stairs and floor sticking asked by a script.
  Entity climber = character_at(w, {0, 0.01f, 5}, "height = 2 width = 1 manual_tick = true");
  tick(w, 0.02);
  character3D_refresh_contacts(climber);
  const bool climbed = character3D_walk_stairs(climber, 0.02f, {0, 0.4f, 0}, {0.6f, 0, 0}, {0.15f, 0, 0}, {0, 0, 0});
  EXPECT("walk_stairs onto a 0.3 m step raises it onto the step", climbed && near(r3::character_position(jc(w, climber)).y, 0.3, 0.05) &&
                                                                      r3::character_position(jc(w, climber)).x > 0.55);
  EXPECT("walk_stairs of a bare entity is false", !character3D_walk_stairs(bare, 0.02f, {0, 0.4f, 0}, {0.3f, 0, 0}, {0.15f, 0, 0}, {0, 0, 0}));
  r3::character_set_position(jc(w, e), {0, 0.3, 0});
  const bool stuck = character3D_stick_to_floor(e, {0, -0.5f, 0});
  const f64 stuck_y = r3::character_position(jc(w, e)).y;
  r3::character_set_position(jc(w, e), {0, 3.0, 0});
  const bool far = character3D_stick_to_floor(e, {0, -0.5f, 0});
  EXPECT("stick_to_floor pulls it down 0.3 m onto the floor, not from 3 m up",
         stuck && stuck_y < 0.05 && stuck_y >= 0.0 && !far && r3::character_position(jc(w, e)).y == 3.0);

  // Shapes given by shape entities.
  Entity ball = entity::create(w);
  transform::make_with(ball, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 2 shape_only = true");
  physics3D_resolve(w);
  const blocks::BlockStruct plain = character3D_check_collision(e, {0, 0.3, 0}, {1, 0, 0, 0}, 0, 0.0f);
  const i32 plain_hits = blocks::field_array_count(plain, blocks::get_instance_at(plain, 0), blocks::get_field_index(plain, id("contacts")));
  const blocks::BlockStruct big = character3D_check_collision(e, {0, 0.3, 0}, {1, 0, 0, 0}, ball, 0.0f);
  const rows::FieldRead big_row{big, blocks::get_instance_at(big, 0)};
  EXPECT("check_collision with a shape entity tries that shape: a sphere of radius 2 reaches the floor, the capsule does not",
         plain_hits == 0 && blocks::field_array_count(big, big_row.instance, blocks::get_field_index(big, id("contacts"))) > 0 &&
             near(big_row.vec3("normal").y, 1.0, 1e-3) && big_row.number("overlap") > 0.5);
  {
    // A project's own contact type with its points first gets them too.
    const i32 big_hits = blocks::field_array_count(big, big_row.instance, blocks::get_field_index(big, id("contacts")));
    const vorn::test::blocks_fixture::DefinitionPutBack put_back{physics::kContactBlockType, physics::contact_block_text()};
    const char kOwn[] =
        "block = {\n  fields = [\n"
        "    { name = \"contacts\" type = \"[f64vec3]\" count = 4 }\n"
        "    { name = \"kind\" type = \"id32\" }\n"
        "    { name = \"overlap\" type = \"number\" default = 0 }\n"
        "  ]\n}\n";
    const bool taken = blocks::define(physics::kContactBlockType, kOwn, sizeof kOwn - 1);
    const blocks::BlockStruct own = character3D_check_collision(e, {0, 0.3, 0}, {1, 0, 0, 0}, ball, 0.0f);
    const blocks::BlockInstance own_row = own ? blocks::get_instance_at(own, 0) : 0;
    const i32 points = own ? blocks::get_field_index(own, id("contacts")) : -1;
    const rows::FieldRead own_read{own, own_row};
    // The answer is a frame block: one handed out earlier in the process and moved onto the new
    // definition keeps its fields where they were, so the points' index is not checked.
    EXPECT("check_collision into a project's contact type with the points first writes them (" +
               std::to_string(points >= 0 ? blocks::field_array_count(own, own_row, points) : -1) + " of " + std::to_string(big_hits) + ")",
           taken && points >= 0 && big_hits > 0 && blocks::field_array_count(own, own_row, points) == big_hits &&
               own_read.number("overlap") > 0.5);
  }
  Entity inner = character_at(w, {20, 5, 0}, "height = 2 width = 1 use_inner_body = true");
  const r3::BodyId inner_body = r3::character_inner_body(jc(w, inner));
  const bool had_capsule = inner_body.valid() && r3::shape_kind(r3::body_shape(phys(w).system, inner_body)) == r3::ShapeKind::capsule;
  character3D_set_inner_body_shape(inner, bare);
  const bool kept = r3::shape_kind(r3::body_shape(phys(w).system, inner_body)) == r3::ShapeKind::capsule;
  character3D_set_inner_body_shape(inner, ball);
  EXPECT("use_inner_body makes an inner capsule body; set_inner_body_shape swaps it for a shape entity's, not for a bare entity",
         had_capsule && kept && r3::shape_kind(r3::body_shape(phys(w).system, inner_body)) == r3::ShapeKind::sphere && !r3::character_inner_body(jc(w, e)).valid());
  character3D_set_material(e, id("p3d/ops.material"));
  bool bare_shape = true;
  const i32 bare_lines = test::count_problem_lines("no shape", [&] { bare_shape = character3D_set_shape(bare, ball, 0.1f); });
  EXPECT("set_shape on a bare entity is false, with no line", !bare_shape && bare_lines == 0);
  EXPECT("set_material gives the character's shape the material", r3::shape_material(r3::character_shape(jc(w, e))) == id("p3d/ops.material"));
  destroy(w);
}

// Where a character stands: its target entity's transform (changed while it lives), a
// transform turned by hand, and an entity with no transform.
void targets_and_placement() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.targets");
  floor_of(w);
  auto placed = [&](glm::vec3 p) {
    Entity t = entity::create(w);
    transform::make_with(t, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    return t;
  };
  Entity first = placed({3, 0.01f, 0}), second = placed({-3, 0.01f, 4});
  Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 input = [1 0 0] speed = 2 inertia_time = 0");
  rows::link_field(modifier::get_view(kCharacter3DModifier, e).data, modifier::get_view(kCharacter3DModifier, e).instance, "target", first);
  rows::settle(w);
  Entity made_on = character_at(w, {0, 0.01f, 8}, "height = 2 width = 1");
  (void)made_on;
  tick(w, 0.02, 10);
  EXPECT("a character with a target walks its target's transform, not its own",
         pos(first).x > 3.2f && near(pos(e).x, 0.0, 1e-6) && near(r3::character_position(jc(w, e)).x, pos(first).x, 1e-4));
  rows::link_field(modifier::get_view(kCharacter3DModifier, e).data, modifier::get_view(kCharacter3DModifier, e).instance, "target", second);
  rows::settle(w);
  const f32 left_at = pos(first).x;
  tick(w, 0.02, 10);
  EXPECT("a new target puts it on the new target's place and moves only that one",
         pos(first).x == left_at && near(pos(second).z, 4.0, 1e-4) && pos(second).x > -2.8f && pos(second).x < -2.5f &&
             vn::hash::get(phys(w).character_targets, (u64)second, (Entity)0) == e && !vn::hash::has(phys(w).character_targets, (u64)first));

  // A transform turned by hand turns the character, also from one turn to another that
  // differs in a single component's sign (the last given as the negated quaternion).
  struct Turn {
    const char* what;
    glm::quat from, to;
  };
  const glm::vec3 x_axis(1, 0, 0), y_axis(0, 1, 0), z_axis(0, 0, 1);
  const Turn turns[] = {{"a transform turned by hand about up turns the character", glm::quat(1, 0, 0, 0), glm::angleAxis(0.7f, y_axis)},
                        {"from 0.5 about x to -0.5 about x", glm::angleAxis(0.5f, x_axis), glm::angleAxis(-0.5f, x_axis)},
                        {"from 0.5 about up to -0.5 about up", glm::angleAxis(0.5f, y_axis), glm::angleAxis(-0.5f, y_axis)},
                        {"from 0.5 about z to -0.5 about z", glm::angleAxis(0.5f, z_axis), glm::angleAxis(-0.5f, z_axis)},
                        {"from -0.5 about x given negated to 0.5 about x", -glm::angleAxis(-0.5f, x_axis), glm::angleAxis(0.5f, x_axis)}};
  f32 z = 0.0f;
  for (const Turn& t : turns) {
    z += 4.0f;
    Entity turned = character_at(w, {10, 0.01f, z}, "height = 2 width = 1 gravity_factor = [0 0 0]");
    tick(w, 0.02);
    transform::set_rotation_world(turned, t.from);
    tick(w, 0.02);
    const glm::quat q = t.to;
    transform::set_rotation_world(turned, q);
    tick(w, 0.02);
    EXPECT(t.what, std::fabs(glm::dot(r3::character_rotation(jc(w, turned)), q)) > 0.9999f &&
                       std::fabs(glm::dot(transform::get_rotation_world(turned), q)) > 0.9999f);
  }

  // No transform: made at the origin, stepped, nothing written back.
  Entity bare = entity::create(w);
  rows::add(w, kCharacter3DModifier, bare, "height = 2 width = 1 gravity_factor = [0 0 0]");
  r3::character_set_position(jc(w, bare), {0, 5, 20});
  r3::character_set_linear_velocity(jc(w, bare), {0, 0, 3});
  tick(w, 0.02, 5);
  EXPECT("a character on an entity without a transform steps where it is, with no transform made",
         rec(w, bare) && transform::data(bare) == nullptr && near(r3::character_position(jc(w, bare)).z, 20.3, 1e-3) && near(r3::character_position(jc(w, bare)).y, 5.0, 1e-6));
  destroy(w);
}

// Materials under a falling character: launch pads (with cooldown 0, additive, below their
// minimum speed) and bounces (capped, below their minimum speed); and a conveyor.
void material_responses() {
  struct Case {
    const char* what;
    void (*setup)(physics::PhysicsMaterial&);
    f32 lo, hi;  // the first upward speed after landing, or 0 when it stays down
    i32 launches_in_a_row;
  };
  const Case cases[] = {
      {"a launch pad sends it up at 12", [](physics::PhysicsMaterial& m) { m.launch.enabled = true; }, 11.5f, 12.01f, 1},
      {"cooldown 0: it launches at every landing",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.cooldown = 0.0f;
         m.launch.velocity = {0, 4, 0};
       },
       3.5f, 4.01f, 3},
      {"an additive launch keeps the fall it landed with",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.additive = true;
         m.launch.cancel_along_direction = false;
       },
       4.0f, 7.0f, 1},
      {"an additive launch of 1e-6 m/s has no direction to cancel along: it keeps the fall and stays down",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.additive = true;
         m.launch.velocity = {0, 1e-6f, 0};
       },
       0.0f, 0.0f, 0},
      {"an additive launch cancelling along its direction drops the fall: it goes up at 12",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.additive = true;
       },
       11.5f, 12.01f, 1},
      {"a landing below the launch's minimum speed stays down",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.min_speed = 50.0f;
       },
       0.0f, 0.0f, 0},
      {"a bounce capped at 1 m/s", [](physics::PhysicsMaterial& m) {
         m.bounce.enabled = true;
         m.bounce.max_speed = 1.0f;
       },
       0.9f, 1.001f, 1},
      {"a bounce above its minimum speed stays down",
       [](physics::PhysicsMaterial& m) {
         m.bounce.enabled = true;
         m.bounce.min_speed = 50.0f;
       },
       0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    physics::PhysicsMaterial* m = physics::ensure_material(id("p3d/response.material"));
    reset_material(*m);
    c.setup(*m);
    World w = make_world("p3d.char.response");
    floor_of(w, "material = \"p3d/response.material\"");
    Entity e = character_at(w, {0, 2, 0});
    g_now = 0.0;
    rec(w, e)->listener->clock = fake_clock;
    f32 first_up = 0.0f, last = 0.0f;
    i32 ups = 0;
    for (i32 i = 0; i < 300; ++i) {
      tick(w, 0.01);
      const f32 vy = r3::character_linear_velocity(jc(w, e)).y;
      if (last < -0.5f && vy > 0.0f) {
        if (!ups) first_up = vy;
        ++ups;
      }
      last = vy;
    }
    EXPECT(c.what, first_up >= c.lo && first_up <= c.hi && (c.launches_in_a_row == 0 ? ups == 0 : ups >= c.launches_in_a_row));
    destroy(w);
    reset_material(*m);
  }
  ScopedUniverse scope;
  physics::PhysicsMaterial* belt = physics::ensure_material(id("p3d/belt.material"));
  belt->conveyor.enabled = true;
  belt->conveyor.surface_velocity = {1.5f, 0, -0.5f};
  World w = make_world("p3d.char.belt");
  floor_of(w, "material = \"p3d/belt.material\"");
  Entity e = character_at(w, {0, 0.01f, 0});
  tick(w, 0.02, 50);
  EXPECT("a conveyor carries a character standing still at its surface velocity, each axis",
         near(pos(e).x, 1.5 * 0.02 * 49, 0.1) && near(pos(e).z, -0.5 * 0.02 * 49, 0.05) && id_of(e, "ground_state") == id("on_ground"));
  destroy(w);
  reset_material(*belt);
}

// Standing still on a 30 degree ramp: held there, or sliding down once hold_on_slopes is off;
// and touching only a wall in the air: not supported.
void slopes_and_walls() {
  struct Case {
    const char* what;
    const char* fields;
    bool slides;
  };
  const Case cases[] = {{"standing still on a 30 degree ramp it is held", "", false},
                        {"with hold_on_slopes off it slides down", " hold_on_slopes = false", true}};
  const f32 a = 30.0f * 0.017453292f;
  for (const Case& c : cases) {
    ScopedUniverse scope;
    World w = make_world("p3d.char.hold");
    ramp_of(w, a);
    Entity e = character_at(w, {2.0f, -2.0f * std::tan(a) + 0.02f, 0}, std::string("height = 2 width = 1") + c.fields);
    tick(w, 0.02, 5);
    const f32 x0 = pos(e).x;
    tick(w, 0.02, 50);
    EXPECT(c.what, (pos(e).x - x0 > 0.05f) == c.slides && id_of(e, "ground_state") == id("on_ground"));
    destroy(w);
  }
  // The slope limit read from both sides: a ramp steeper than the character's limit is
  // on_steep_ground (still naming the ramp), one below it on_ground.
  struct Steep {
    const char* what;
    f32 degrees;
    const char* fields;
    const char* state;
  };
  const Steep steep[] = {
      {"on a 30 degree ramp with a limit of 20: on_steep_ground, on the ramp", 30.0f, " max_slope_angle = 20", "on_steep_ground"},
      {"on a 30 degree ramp with a limit of 40: on_ground, on the ramp", 30.0f, " max_slope_angle = 40", "on_ground"},
      {"on a 60 degree ramp with the default limit: on_steep_ground, on the ramp", 60.0f, "", "on_steep_ground"},
  };
  for (const Steep& c : steep) {
    ScopedUniverse scope;
    World w = make_world("p3d.char.steep");
    const f32 a = c.degrees * 0.017453292f;
    Entity ramp = ramp_of(w, a);
    Entity e = character_at(w, {2.0f, -2.0f * std::tan(a) + 0.02f, 0}, std::string("height = 2 width = 1") + c.fields);
    tick(w, 0.02, 5);
    EXPECT(c.what, id_of(e, "ground_state") == id(c.state) && number(e, "ground_entity") == physics_tagged(ramp));
    destroy(w);
  }
  ScopedUniverse scope;
  World w = make_world("p3d.char.wall.air");
  box(w, {1.02f, 5, 0}, {1, 20, 4});
  Entity e = character_at(w, {0, 5, 0}, "height = 2 width = 1 gravity_factor = [0 0 0]");
  tick(w, 0.02, 2);
  EXPECT("in the air against a wall only: not_supported, with no ground entity",
         id_of(e, "ground_state") == id("not_supported") && number(e, "ground_entity") == 0.0 && !character3D_is_supported(e));
  destroy(w);
}

// A wall the game moves in front of a walking character, in the tick it moves: the character
// meets the wall where it now is, not where it was.
void bodies_moved_before_characters() {
  for (const char* motion : {"is_static", "is_kinematic"}) {
    ScopedUniverse scope;
    World w = make_world("p3d.char.moved");
    floor_of(w);
    Entity wall = box(w, {0, 2, 30}, {1, 4, 4}, "", std::string("motion_type = \"") + motion + "\" allow_dynamic_or_kinematic = true");
    Entity e = character_at(w, {0, 0.01f, 0}, "height = 2 width = 1 input = [1 0 0] speed = 20 inertia_time = 0");
    tick(w, 0.02, 5);
    const f32 before = pos(e).x;
    // The wall's near face 0.1 ahead of the capsule, which walks 0.4 a tick.
    transform::set_pos_world(wall, {before + 0.5f + 0.1f + 0.5f, 2, 0});
    tick(w, 0.02);
    EXPECT(std::string("a character stops at a ") + motion + " wall moved in front of it in the same tick",
           before > 1.0f && pos(e).x > before && pos(e).x + 0.5f < before + 0.5f + 0.1f + 0.02f);
    destroy(w);
  }
}

// A character whose world's physics entity is gone answers the operations' defaults, as a
// character that never was.
void operations_without_physics() {
  ScopedUniverse scope;
  World w = make_world("p3d.char.nophysics");
  floor_of(w);
  Entity cube = entity::create(w);
  transform::make_with(cube, {5, 5, 5}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::box), cube, "size = [1 1 1] shape_only = true");
  Entity e = character_at(w, {0, 0.01f, 0});
  tick(w, 0.02, 3);
  const bool before = character3D_is_supported(e) && character3D_is_slope_too_steep(e, {1, 0, 0}) &&
                      character3D_check_collision(e, {0, 0.01, 0}, {1, 0, 0, 0}, 0, 0.1f) != 0;
  entity::destroy(physics3D_entity(w));
  rows::settle(w);
  EXPECT("without its world's physics a character is not supported, finds no steep slope, no collision and takes no shape",
         before && !character3D_is_supported(e) && !character3D_is_slope_too_steep(e, {1, 0, 0}) &&
             character3D_check_collision(e, {0, 0.01, 0}, {1, 0, 0, 0}, 0, 0.1f) == 0 && !character3D_set_shape(e, cube, 1.0f));
  EXPECT("the removal releases the character and its listener; the record stays for the row",
         rec(w, e) && !rec(w, e)->character && !rec(w, e)->listener);
  modifier_destroy(kCharacter3DModifier, e);
  rows::settle(w);
  EXPECT("the row's later removal takes the record", !rec(w, e));
  destroy(w);
}

void register_physics3D_character_tests() {
  test::register_test("physics3D.character", "refused attach", refused_attach);
  test::register_test("physics3D.character", "under a turned parent", under_a_turned_parent);
  test::register_test("physics3D.character", "creation fields", creation_fields);
  test::register_test("physics3D.character", "ground inertia", ground_inertia);
  test::register_test("physics3D.character", "jumps and air", jumps_and_air);
  test::register_test("physics3D.character", "ice, ledges and edit worlds", ice_ledges_and_edit);
  test::register_test("physics3D.character", "refused ticks", refused_ticks);
  test::register_test("physics3D.character", "operations without the world's physics", operations_without_physics);
  test::register_test("physics3D.character", "shapes and checks", shapes_and_checks);
  test::register_test("physics3D.character", "step drawing", step_drawing);
  test::register_test("physics3D.character", "launch and bounce", launch_and_bounce);
  test::register_test("physics3D.character", "contact rows", contact_rows);
  test::register_test("physics3D.character", "scenes", scenes);
  test::register_test("physics3D.character", "script moves and manual ticks", script_moves);
  test::register_test("physics3D.character", "operations", operations);
  test::register_test("physics3D.character", "targets and placement", targets_and_placement);
  test::register_test("physics3D.character", "material responses", material_responses);
  test::register_test("physics3D.character", "slopes held, slopes too steep and walls in the air", slopes_and_walls);
  test::register_test("physics3D.character", "bodies the game moved meet characters at their new pose", bodies_moved_before_characters);
}

VORN_TEST_REGISTRAR(register_physics3D_character_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_character_test
