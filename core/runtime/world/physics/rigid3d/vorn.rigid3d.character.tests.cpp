// The virtual character through its own calls, in small scenes: shape sweeps and contact tests,
// refused creation, the ground states, steps, walls, slopes, moving and one-way platforms,
// closing walls, contact events and tracking windows, refused stair walks and floor sticking,
// pushing bodies, shape changes and collision checks.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.character.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("rigid3d.character");

using namespace vorn::rigid3d;
using vorn::test::approx;

constexpr f64 kDt = 1.0 / 60.0;
const glm::vec3 kGravity{0.0f, -9.81f, 0.0f};

// A world that goes with the scope, with a static floor box (top face at y = 0).
struct Scene {
  WorldId world;
  BodyId floor;
  explicit Scene(bool with_floor = true) {
    world = create_world({});
    if (with_floor) floor = add(MotionType::is_static, make_box({20.0, 0.5, 20.0}), {0.0, -0.5, 0.0});
  }
  ~Scene() { destroy_world(world); }
  BodyId add(MotionType type, ShapeRef shape, glm::dvec3 at, glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f), u64 user = 0) {
    BodySettings s;
    s.motion_type = type;
    s.allow_dynamic_or_kinematic = type != MotionType::is_static;
    s.shape = std::move(shape);
    s.position = at;
    s.rotation = rotation;
    s.user_data = user;
    BodyId id = create_body(world, s);
    add_bodies(world, &id, 1, Activation::activate);
    return id;
  }
};

// A capsule of height 2 and width 1 with its bottom at the character's origin.
CharacterSettings capsule_settings() {
  CharacterSettings s;
  s.shape = make_capsule(0.5, 0.5);
  s.shape_offset = glm::vec3(0.0f, 1.0f, 0.0f);
  s.supporting_volume = glm::vec4(0.0f, 1.0f, 0.0f, -0.5f);
  return s;
}

struct Owned {
  Character* c;
  explicit Owned(Character* character) : c(character) {}
  ~Owned() { destroy_character(c); }
  Character& operator*() const { return *c; }
};

// A walker: each tick the velocity is the wanted horizontal one plus the vertical kept from
// the last tick and gravity, as a game would drive it.
void walk(Scene& s, Character& c, glm::vec3 horizontal, i32 ticks, const ExtendedUpdateSettings& e = {}) {
  for (i32 i = 0; i < ticks; ++i) {
    glm::vec3 v = character_linear_velocity(c);
    f32 vertical = character_is_supported(c) ? character_ground_velocity(c).y : v.y;
    v = horizontal + character_ground_velocity(c) * glm::vec3(1.0f, 0.0f, 1.0f);
    v.y = vertical + kGravity.y * (f32)kDt;
    character_set_linear_velocity(c, v);
    character_extended_update(c, kDt, kGravity, e, {});
    world_step(s.world, kDt, 1);
  }
}

void sweeps_and_tests() {
  Scene s;
  ShapeRef ball = make_sphere(0.5);
  std::vector<ShapeHit> hits;
  collide_shape(s.world, ball, {0.0, 0.55, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.1, nullptr, nullptr, BodyId{}, hits);
  EXPECT("a ball 0.05 above the floor touches it within 0.1", hits.size() == 1 && hits[0].leaf.body == s.floor);
  EXPECT("the normal points from the floor to the ball, the gap 0.05",
         !hits.empty() && approx(hits[0].normal.y, 1.0, 1e-3) && approx(hits[0].distance, 0.05, 1e-3));
  hits.clear();
  collide_shape(s.world, ball, {0.0, 0.55, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.01, nullptr, nullptr, BodyId{}, hits);
  EXPECT("beyond the separation: no contact", hits.empty());
  hits.clear();
  collide_shape(s.world, ball, {0.0, 0.55, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.1, nullptr, nullptr, s.floor, hits);
  EXPECT("the skipped body is left out", hits.empty());
  hits.clear();
  cast_shape(s.world, ball, {0.0, 2.5, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {0.0, -4.0, 0.0}, nullptr, nullptr, BodyId{}, hits);
  EXPECT("a ball swept down 4 from 2.5 stops at half the way",
         hits.size() == 1 && approx(hits[0].fraction, 0.5, 1e-3) && approx(hits[0].normal.y, 1.0, 1e-3));
  hits.clear();
  const glm::vec3 v[3] = {{-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}};
  const MeshTriangle t{0, 2, 1, 0};
  ShapeRef tri = make_mesh(v, 3, &t, 1, nullptr, 0);
  Scene open(false);
  open.add(MotionType::is_static, tri, {0.0, 0.0, 0.0});
  collide_shape(open.world, ball, {0.0, 0.3, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.0, nullptr, nullptr, BodyId{}, hits);
  EXPECT("a mesh contact names its triangle and its front side",
         hits.size() == 1 && hits[0].triangle == 0 && approx(hits[0].face_normal.y, 1.0, 1e-6) && hits[0].distance < 0.0);
  EXPECT("a mesh cannot be swept", !shape_is_convex(tri) && shape_is_convex(ball));

  // A slope rising along x away from the origin (front side (-1, 1, 0) / sqrt 2), touched from
  // either side and on a body turned a quarter about y: the front side turns with the body.
  const glm::vec3 sv[3] = {{0.0f, -1.0f, -2.0f}, {0.0f, -1.0f, 2.0f}, {2.0f, 1.0f, 0.0f}};
  const MeshTriangle st{0, 1, 2, 0};
  const f64 r2 = std::sqrt(0.5);
  const glm::quat quarter = glm::angleAxis(1.5707964f, glm::vec3(0.0f, 1.0f, 0.0f));
  struct Slope {
    const char* what;
    glm::quat turn;
    f64 side;  // the ball's centre along the front side, from the triangle's centre
    glm::dvec3 front;
  };
  const Slope slopes[] = {
      {"a sloped triangle's front side", glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.4, {-r2, r2, 0.0}},
      {"the same side met from behind", glm::quat(1.0f, 0.0f, 0.0f, 0.0f), -0.4, {-r2, r2, 0.0}},
      {"a turned body's triangle turns its front side", quarter, 0.4, {0.0, r2, r2}},
  };
  for (const Slope& c : slopes) {
    Scene slope(false);
    slope.add(MotionType::is_static, make_mesh(sv, 3, &st, 1, nullptr, 0), {0.0, 0.0, 0.0}, c.turn);
    const glm::dvec3 centre = glm::dvec3(c.turn * glm::vec3(2.0f / 3.0f, -1.0f / 3.0f, 0.0f)) + c.front * c.side;
    hits.clear();
    collide_shape(slope.world, ball, centre, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.0, nullptr, nullptr, BodyId{}, hits);
    EXPECT(c.what, hits.size() == 1 && hits[0].triangle == 0 && glm::length(hits[0].face_normal - c.front) < 1e-5 &&
                       glm::dot(hits[0].normal, c.front) * c.side > 0.0);
  }
}

void refused_creation() {
  Scene s;
  WorldId stale = create_world({});
  destroy_world(stale);
  CharacterSettings mesh_shape = capsule_settings();
  const glm::vec3 v[3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  const MeshTriangle t{0, 1, 2, 0};
  mesh_shape.shape = make_mesh(v, 3, &t, 1, nullptr, 0);
  CharacterSettings zero_up = capsule_settings();
  zero_up.up = glm::vec3(0.0f);
  CharacterSettings nan_up = capsule_settings();
  nan_up.up.x = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    WorldId world;
    CharacterSettings settings;
    glm::dvec3 at;
    const char* line;
  };
  const Case cases[] = {
      {"a stale world", stale, capsule_settings(), {0.0, 0.0, 0.0}, "the world is stale"},
      {"a mesh shape", s.world, mesh_shape, {0.0, 0.0, 0.0}, "the shape cannot be swept"},
      {"a zero up", s.world, zero_up, {0.0, 0.0, 0.0}, "up is zero"},
      {"a NaN up", s.world, nan_up, {0.0, 0.0, 0.0}, "up is not finite"},
      {"a NaN position", s.world, capsule_settings(), {std::nan(""), 0.0, 0.0}, "the pose is not finite"},
  };
  for (const Case& c : cases) {
    Character* made = nullptr;
    const i32 lines = vorn::test::count_problem_lines(c.line, [&] { made = create_character(c.world, c.settings, c.at, {1.0f, 0.0f, 0.0f, 0.0f}, 0); });
    EXPECT(c.what, !made && lines == 1);
  }
  CharacterSettings long_up = capsule_settings();
  long_up.up = glm::vec3(0.0f, 0.0f, 3.0f);
  Owned c(create_character(s.world, long_up, {0.0, 0.0, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  EXPECT("a long up is made unit", c.c && approx(character_up(*c).z, 1.0, 1e-6));
}

void ground_states() {
  Scene s;
  BodyId steep = s.add(MotionType::is_static, make_box({2.0, 0.1, 2.0}), {10.0, 1.0, 0.0}, glm::angleAxis(1.0f, glm::vec3(0.0f, 0.0f, 1.0f)));
  Owned c(create_character(s.world, capsule_settings(), {0.0, 0.01, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 7));
  character_refresh_contacts(*c, {});
  EXPECT("standing on the floor: on ground, on the floor, normal up",
         character_ground_state(*c) == GroundState::on_ground && character_ground_body(*c) == s.floor &&
             approx(character_ground_normal(*c).y, 1.0, 1e-3) && approx(character_ground_position(*c).y, 0.0, 1e-3));
  EXPECT("the character keeps the user data it was made with", character_user_data(*c) == 7);
  // A platform whose body and shape carry user data of their own: the ground reads both.
  ShapeRef platform_shape = make_box({1.0, 0.5, 1.0});
  shape_set_user_data(platform_shape, 42);
  const BodyId platform = s.add(MotionType::is_static, platform_shape, {-30.0, -0.5, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 41);
  character_set_position(*c, {-30.0, 0.01, 0.0});
  character_refresh_contacts(*c, {});
  EXPECT("on the platform: the ground's body and shape user data",
         character_ground_body(*c) == platform && character_ground_user_data(*c) == 41 &&
             character_ground_sub_user_data(*c) == 42);
  character_set_position(*c, {0.0, 0.01, 0.0});
  character_refresh_contacts(*c, {});
  EXPECT("back on the floor: both are the floor's, 0", character_ground_body(*c) == s.floor &&
                                                           character_ground_user_data(*c) == 0 &&
                                                           character_ground_sub_user_data(*c) == 0);
  character_set_position(*c, {0.0, 5.0, 0.0});
  character_refresh_contacts(*c, {});
  EXPECT("high above: in the air without a ground body",
         character_ground_state(*c) == GroundState::in_air && !character_ground_body(*c).valid() && !character_is_supported(*c));
  // Dropped on a slope of about 57 degrees (steeper than 50) it slides and stays on steep ground.
  character_set_position(*c, {10.0, 3.0, 0.0});
  for (i32 i = 0; i < 120; ++i) {
    glm::vec3 v = character_linear_velocity(*c);
    v.y += kGravity.y * (f32)kDt;
    character_set_linear_velocity(*c, v);
    character_update(*c, kDt, kGravity, {});
    if (character_ground_body(*c) == steep) break;
  }
  EXPECT("on the steep slope: on steep ground", character_ground_state(*c) == GroundState::on_steep_ground &&
                                                     character_is_slope_too_steep(*c, character_ground_normal(*c)));
  const glm::vec3 into = -glm::vec3(character_ground_normal(*c).x, 0.0f, 0.0f) * 5.0f;
  const glm::vec3 kept = character_cancel_velocity_towards_steep_slopes(*c, into + glm::vec3(0.0f, 0.0f, 2.0f));
  EXPECT("velocity into the steep slope is cancelled, sideways kept", approx(kept.x, 0.0, 1e-3) && approx(kept.z, 2.0, 1e-3));
  character_set_max_slope_angle(*c, 1.5f);
  character_refresh_contacts(*c, {});
  EXPECT("a larger maximum slope makes it walkable", character_ground_state(*c) == GroundState::on_ground);
}

void steps_and_walls() {
  struct Case {
    const char* what;
    f32 step_up;
    bool climbs;
  };
  const Case cases[] = {{"a 0.3 m step is climbed with stair walking", 0.4f, true},
                        {"and blocks the character without it", 0.0f, false}};
  for (const Case& k : cases) {
    Scene s;
    s.add(MotionType::is_static, make_box({0.5, 0.15, 5.0}), {1.5, 0.15, 0.0});
    s.add(MotionType::is_static, make_box({5.0, 0.3, 5.0}), {7.0, 0.3, 0.0});
    Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    ExtendedUpdateSettings e;
    e.walk_stairs_step_up = glm::vec3(0.0f, k.step_up, 0.0f);
    walk(s, *c, {2.0f, 0.0f, 0.0f}, 120, e);
    const glm::dvec3 p = character_position(*c);
    EXPECT(k.what, k.climbs ? (p.x > 3.0 && p.y > 0.55 && character_is_supported(*c)) : (p.x < 1.0 && p.y < 0.1));
  }
  Scene s;
  s.add(MotionType::is_static, make_box({0.5, 2.0, 20.0}), {2.0, 2.0, 0.0});
  Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  character_refresh_contacts(*c, {});
  walk(s, *c, {2.0f, 0.0f, 2.0f}, 120);
  const glm::dvec3 p = character_position(*c);
  EXPECT("into a wall at an angle it slides along it", p.x < 1.0 && p.x > 0.9 && p.z > 3.5 && approx(p.y, 0.02, 0.03));
  {
    // A step 0.2 high met at a glancing angle: no contact faces the walk, so no stair walk is
    // tried, and the character slides along the step's side.
    Scene g;
    g.add(MotionType::is_static, make_box({0.5, 0.1, 5.0}), {1.5, 0.1, 0.0});
    Owned m(create_character(g.world, capsule_settings(), {0.55, 0.02, -3.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*m, {});
    ExtendedUpdateSettings e;
    e.walk_stairs_step_up = glm::vec3(0.0f, 0.4f, 0.0f);
    walk(g, *m, {0.35f, 0.0f, 2.0f}, 90, e);
    const glm::dvec3 at = character_position(*m);
    EXPECT("a step met at a glancing angle is not climbed: the character slides along its side (at " + std::to_string(at.x) + ", " +
               std::to_string(at.y) + ", " + std::to_string(at.z) + ")",
           at.x < 1.0 && at.y < 0.05 && at.z > -1.0);
  }
  {
    // A narrow wedge closing ahead, both walls touching the capsule: the two planes leave only
    // their upright crease, so a walk straight in keeps no horizontal speed and goes nowhere.
    Scene v;
    const f32 phi = 0.1f;
    const f64 out = 0.51 + 0.1;  // the walls' centres: a gap of 0.01 to each face
    v.add(MotionType::is_static, make_box({0.1, 2.0, 6.0}), {out * std::cos(phi), 2.0, out * std::sin(phi)},
          glm::quat(std::cos(-phi / 2), 0.0f, std::sin(-phi / 2), 0.0f));
    v.add(MotionType::is_static, make_box({0.1, 2.0, 6.0}), {-out * std::cos(phi), 2.0, out * std::sin(phi)},
          glm::quat(std::cos(phi / 2), 0.0f, std::sin(phi / 2), 0.0f));
    Owned m(create_character(v.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*m, {});
    character_set_linear_velocity(*m, {0.0f, 0.0f, 3.0f});
    character_update(*m, kDt, glm::vec3(0.0f), {});
    const glm::vec3 left = character_linear_velocity(*m);
    const glm::dvec3 at = character_position(*m);
    EXPECT("walked into a narrow wedge it is held: no speed along the floor and no move (got " + std::to_string(left.x) + ", " +
               std::to_string(left.z) + " at z " + std::to_string(at.z) + ")",
           std::abs(left.x) < 1e-4f && std::abs(left.z) < 1e-4f && std::abs(at.x) < 1e-4 && std::abs(at.z) < 1e-4);
  }
  // A stair walk onto a step 0.1 high, its down sweep lengthened by an extra 0.3 and drawn
  // (up, forward, down onto the step) when the stairs' drawing is on.
  struct Drawn {
    std::vector<glm::dvec3> from, to;
  } drawn;
  const DebugSink sink{[](void* d, glm::dvec3 a, glm::dvec3 b, u32) {
                         static_cast<Drawn*>(d)->from.push_back(a);
                         static_cast<Drawn*>(d)->to.push_back(b);
                       },
                       nullptr, &drawn};
  struct Stair {
    const char* what;
    f32 extra;
    bool climbs;
  };
  const Stair stairs[] = {{"a stair walk with a step down extra of 0.3 lands on a step 0.1 high", -0.3f, true},
                          {"one whose extra points up as far stops short of it", 0.3f, false}};
  for (const Stair& k : stairs) {
    Scene st;
    st.add(MotionType::is_static, make_box({0.5, 0.05, 5.0}), {1.5, 0.05, 0.0});
    Owned m(create_character(st.world, capsule_settings(), {0.45, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*m, {});
    drawn = {};
    character_set_debug_sink(&sink);
    character_set_draw_walk_stairs(true);
    const bool moved = character_walk_stairs(*m, kDt, {0.0f, 0.5f, 0.0f}, {0.7f, 0.0f, 0.0f}, glm::vec3(0.0f), {0.0f, k.extra, 0.0f}, {});
    character_set_draw_walk_stairs(false);
    character_set_debug_sink(nullptr);
    const glm::dvec3 at = character_position(*m);
    EXPECT(k.what, k.climbs ? (moved && approx(at.x, 1.15, 0.01) && approx(at.y, 0.12, 0.01)) : (!moved && approx(at.x, 0.45, 1e-9)));
    if (k.climbs)
      EXPECT("its drawing: up from the start, forward, then down to where it landed",
             drawn.from.size() == 3 && approx(drawn.from[0].y, 0.02, 1e-6) && approx(drawn.to[0].y, 0.52, 0.01) &&
                 approx(drawn.to[1].x, 1.15, 0.01) && glm::length(drawn.to[2] - at) < 1e-9);
  }
  {
    // Penetration recovery moves out by its fraction of the depth (less the tolerance) per update.
    Scene deep;
    CharacterSettings cs = capsule_settings();
    cs.penetration_recovery_speed = 0.5f;
    Owned m(create_character(deep.world, cs, {0.0, -0.2, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*m, {});
    character_set_linear_velocity(*m, glm::vec3(0.0f));
    character_update(*m, kDt, glm::vec3(0.0f), {});
    EXPECT("a character 0.2 into the floor with a recovery speed of 0.5 comes half way out in one update",
           approx(character_position(*m).y, -0.2 + (0.2 - 1e-3) * 0.5, 1e-5));
  }
}

void slopes_and_platforms() {
  // A 20 degree ramp down along +x, walked down fast: sticking to the floor keeps it on it.
  struct Case {
    const char* what;
    f32 step_down;
    bool always_supported;
  };
  const Case cases[] = {{"walking down a slope it sticks to the floor", -0.5f, true},
                        {"without sticking it leaves the slope", 0.0f, false}};
  for (const Case& k : cases) {
    Scene s(false);
    const f32 a = 20.0f * 0.017453292f;
    s.add(MotionType::is_static, make_box({10.0, 0.5, 5.0}), {10.0 * std::cos(a), -10.0 * std::sin(a) - 0.5 / std::cos(a), 0.0},
          glm::angleAxis(-a, glm::vec3(0.0f, 0.0f, 1.0f)));
    Owned c(create_character(s.world, capsule_settings(), {0.5, -0.5 * std::tan(a) + 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    ExtendedUpdateSettings e;
    e.stick_to_floor_step_down = glm::vec3(0.0f, k.step_down, 0.0f);
    bool always = character_is_supported(*c);
    for (i32 i = 0; i < 60; ++i) {
      walk(s, *c, {6.0f, 0.0f, 0.0f}, 1, e);
      always = always && character_is_supported(*c);

    }
    EXPECT(k.what, always == k.always_supported && character_position(*c).x > 3.0);
  }
  Scene s;
  BodyId platform = s.add(MotionType::kinematic, make_box({1.5, 0.1, 1.5}), {0.0, 0.5, 0.0});
  body_set_linear_velocity(s.world, platform, {1.0f, 0.0f, 0.0f});
  Owned c(create_character(s.world, capsule_settings(), {0.0, 0.62, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  character_refresh_contacts(*c, {});
  walk(s, *c, {0.0f, 0.0f, 0.0f}, 60);
  character_update_ground_velocity(*c);
  EXPECT("on a moving platform it reads the platform's velocity and rides along",
         character_ground_body(*c) == platform && approx(character_ground_velocity(*c).x, 1.0, 1e-3) &&
             approx(character_position(*c).x, body_position(s.world, platform).x, 0.05));
  // A kinematic wall closing along +x on a character standing on the floor, arriving within
  // the contact distance but not yet touching; the character may press gently (+z) into a
  // static wall at its side. Each tick its left side is read against the moving wall's face.
  struct Closing {
    const char* what;
    f32 speed, press;
  };
  const Closing closing[] = {{"a wall closing at 6 m/s pushes a standing character along", 6.0f, 0.0f},
                             {"and one pressing into a side wall", 6.0f, 0.1f},
                             {"and faster, at 7.5 m/s", 7.5f, 0.1f}};
  for (const Closing& k : closing) {
    Scene w;
    const f64 half = 0.1;
    BodyId wall = w.add(MotionType::kinematic, make_box({half, 2.0, 5.0}), {-0.5 - 0.15 - half, 2.0, 0.0});
    body_set_linear_velocity(w.world, wall, {k.speed, 0.0f, 0.0f});
    w.add(MotionType::is_static, make_box({5.0, 2.0, half}), {0.0, 2.0, 0.52 + half});
    Owned m(create_character(w.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*m, {});
    f64 deepest = 0.0;
    i32 at_tick = -1;
    for (i32 i = 0; i < 8; ++i) {
      walk(w, *m, {0.0f, 0.0f, k.press}, 1);
      const f64 into = body_position(w.world, wall).x + half - (character_position(*m).x - 0.5);
      if (into > deepest) {
        deepest = into;
        at_tick = i;
      }
    }
    EXPECT(std::string(k.what) + ": never inside the wall by more than the tolerance (deepest " + std::to_string(deepest) +
               " at tick " + std::to_string(at_tick) + ")",
           deepest <= (f64)character_settings(*m).collision_tolerance && character_position(*m).x > 0.1);
  }
}

// One-way: contacts with the platform are refused while the character rises.
struct OneWay {
  Character* c = nullptr;
  BodyId platform;
};
bool one_way_validate(void* context, const CharacterContact& k) {
  auto* o = static_cast<OneWay*>(context);
  return !(k.body == o->platform && character_linear_velocity(*o->c).y > 0.0f);
}

void one_way_platform() {
  Scene s;
  OneWay o;
  o.platform = s.add(MotionType::is_static, make_box({2.0, 0.1, 2.0}), {0.0, 2.5, 0.0});
  Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  o.c = c.c;
  CharacterListener l;
  l.validate = one_way_validate;
  l.context = &o;
  character_set_listener(*c, l);
  character_refresh_contacts(*c, {});
  character_set_linear_velocity(*c, {0.0f, 9.0f, 0.0f});
  f64 highest = 0.0;
  for (i32 i = 0; i < 180; ++i) {
    glm::vec3 v = character_linear_velocity(*c);
    if (!character_is_supported(*c)) v.y += kGravity.y * (f32)kDt;
    character_set_linear_velocity(*c, v);
    character_update(*c, kDt, kGravity, {});
    highest = std::max(highest, character_position(*c).y);
  }
  EXPECT("jumping from below it passes the platform and stands on it",
         highest > 2.6 && character_ground_body(*c) == o.platform && approx(character_position(*c).y, 2.6, 0.05));
  l.validate = nullptr;
  character_set_listener(*c, l);
  character_set_position(*c, {0.0, 0.02, 0.0});
  character_refresh_contacts(*c, {});
  character_set_linear_velocity(*c, {0.0f, 9.0f, 0.0f});
  highest = 0.0;
  for (i32 i = 0; i < 60; ++i) {
    character_update(*c, kDt, kGravity, {});
    highest = std::max(highest, character_position(*c).y);
  }
  EXPECT("without the listener the platform is a ceiling", highest < 0.45);
}

struct Events {
  std::vector<char> seen;
};
void on_added(void* context, const CharacterContact&) { static_cast<Events*>(context)->seen.push_back('a'); }
void on_persisted(void* context, const CharacterContact&) { static_cast<Events*>(context)->seen.push_back('p'); }
void on_removed(void* context, BodyId, u32, u64, u64) { static_cast<Events*>(context)->seen.push_back('r'); }

void contact_events() {
  Scene s;
  Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  Events ev;
  CharacterListener l;
  l.added = on_added;
  l.persisted = on_persisted;
  l.removed = on_removed;
  l.context = &ev;
  character_set_listener(*c, l);
  character_refresh_contacts(*c, {});
  character_refresh_contacts(*c, {});
  character_set_position(*c, {0.0, 5.0, 0.0});
  character_refresh_contacts(*c, {});
  EXPECT("added, persisted, removed as the floor comes and goes", (ev.seen == std::vector<char>{'a', 'p', 'r'}));
  ev.seen.clear();
  character_set_position(*c, {0.0, 0.02, 0.0});
  character_refresh_contacts(*c, {});
  character_start_tracking_contact_changes(*c);
  character_set_position(*c, {0.0, 5.0, 0.0});
  character_refresh_contacts(*c, {});
  character_set_position(*c, {0.0, 0.02, 0.0});
  character_refresh_contacts(*c, {});
  character_set_position(*c, {0.0, 5.0, 0.0});
  character_refresh_contacts(*c, {});
  EXPECT("inside a tracking window nothing is removed yet", (ev.seen == std::vector<char>{'a', 'p'}));
  character_finish_tracking_contact_changes(*c);
  EXPECT("the finish removes what is gone", (ev.seen == std::vector<char>{'a', 'p', 'r'}));
}

// Stair walks and floor sticking that find no step answer false and leave the character where
// it stood: a wall too high, no forward step, nothing below, and a zero step down.
void refused_steps() {
  Scene s;
  s.add(MotionType::is_static, make_box({0.5, 2.0, 20.0}), {2.0, 2.0, 0.0});
  const glm::vec3 up{0.0f, 0.4f, 0.0f}, ahead{0.3f, 0.0f, 0.0f}, none{0.0f}, down{0.0f, -0.2f, 0.0f};
  struct Case {
    const char* what;
    glm::dvec3 at;
    glm::vec3 forward;
    bool stick;
    glm::vec3 test;
  };
  const Case cases[] = {
      {"a stair walk into a wall too high to climb is refused", {0.9, 0.02, 0.0}, ahead, false, none},
      {"a stair walk without a forward step is refused", {0.0, 0.02, 0.0}, none, false, none},
      {"a stair walk with nothing below to land on is refused", {0.0, 3.0, 0.0}, ahead, false, none},
      {"sticking to the floor with a zero step down is refused", {0.0, 0.3, 0.0}, none, true, none},
      {"a stair walk over flat floor, where its forward test lands no higher either, is refused", {0.0, 0.02, 0.0}, ahead, false,
       {0.2f, 0.0f, 0.0f}},
  };
  for (const Case& k : cases) {
    Owned c(create_character(s.world, capsule_settings(), k.at, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    const glm::dvec3 before = character_position(*c);
    const bool moved = k.stick ? character_stick_to_floor(*c, none, {}) : character_walk_stairs(*c, kDt, up, k.forward, k.test, down, {});
    EXPECT(k.what, !moved && character_position(*c) == before);
  }
}

void pushing_bodies() {
  struct Case {
    const char* what;
    f32 strength;
    bool moves;
  };
  const Case cases[] = {{"walking into a crate pushes it", 100.0f, true}, {"without strength the crate stays", 0.0f, false}};
  for (const Case& k : cases) {
    Scene s;
    ShapeRef box = make_box({0.4, 0.4, 0.4});
    shape_set_density(box, 50.0);
    BodyId crate = s.add(MotionType::dynamic, box, {1.5, 0.4, 0.0});
    for (i32 i = 0; i < 30; ++i) world_step(s.world, kDt, 1);
    CharacterSettings settings = capsule_settings();
    settings.max_strength = k.strength;
    Owned c(create_character(s.world, settings, {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    walk(s, *c, {2.0f, 0.0f, 0.0f}, 60);
    EXPECT(k.what, (body_position(s.world, crate).x > 1.7) == k.moves);
    if (k.moves) continue;
    // Pressed on without strength, nothing is pushed and nothing wakes the crate: it falls asleep.
    walk(s, *c, {2.0f, 0.0f, 0.0f}, 300);
    EXPECT("a crate the character cannot push is left to fall asleep", !body_is_active(s.world, crate));
  }
}

void shapes_and_checks() {
  Scene s;
  s.add(MotionType::is_static, make_box({0.5, 2.0, 2.0}), {1.6, 2.0, 0.0});
  CharacterSettings settings = capsule_settings();
  settings.inner_body_shape = settings.shape;
  Owned c(create_character(s.world, settings, {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  character_refresh_contacts(*c, {});
  EXPECT("the inner body follows the character and is left out of its contacts",
         body_motion_type(s.world, character_inner_body(*c)) == MotionType::kinematic &&
             character_active_contacts(*c).size() == 1);
  character_set_position(*c, {0.2, 0.02, 0.0});
  EXPECT("and moves with it", approx(body_position(s.world, character_inner_body(*c)).x, 0.2, 1e-6));
  EXPECT("a sphere that would sink 0.3 into the wall is refused", !character_set_shape(*c, make_sphere(1.1), 0.1f, {}));
  EXPECT("a small sphere is taken", character_set_shape(*c, make_sphere(0.4), 0.1f, {}) &&
                                        shape_kind(character_shape(*c)) == ShapeKind::sphere);
  EXPECT("without a limit any shape is taken", character_set_shape(*c, make_sphere(1.1), std::numeric_limits<f32>::infinity(), {}));
  std::vector<CharacterContact> found;
  character_check_collision(*c, {-10.0, 5.0, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, {}, 0.0f, {}, found);
  EXPECT("in open space a collision check finds nothing", found.empty());
  character_check_collision(*c, {0.0, -0.6, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, make_sphere(0.5), 0.0f, {}, found);
  EXPECT("a given shape at the floor finds the floor, normal up", found.size() == 1 && approx(found[0].normal.y, 1.0, 1e-3));
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  bool refused = true;
  for (glm::quat q : {glm::quat(0.0f, 0.0f, 0.0f, 0.0f), glm::quat(nan, 0.0f, 0.0f, 0.0f)}) {
    character_check_collision(*c, {0.0, -0.6, 0.0}, q, make_sphere(0.5), 0.0f, {}, found);
    refused = refused && found.empty();
  }
  EXPECT("a check with a zero or a NaN rotation finds nothing", refused);
  const glm::quat turned(std::cos(0.5f), 0.0f, std::sin(0.5f), 0.0f);
  character_set_rotation(*c, turned);
  for (glm::quat q : {glm::quat(0.0f, 0.0f, 0.0f, 0.0f), glm::quat(nan, 0.0f, 0.0f, 0.0f)}) character_set_rotation(*c, q);
  EXPECT("a zero or a NaN rotation is refused: the character keeps the one it had",
         approx(glm::dot(character_rotation(*c), turned), 1.0, 1e-6));
  character_set_rotation(*c, {1.0f, 0.0f, 0.0f, 0.0f});
  // An up-facing triangle met from above and from below, with back faces collided and ignored.
  {
    Scene open(false);
    const glm::vec3 v[3] = {{-3.0f, 0.0f, -3.0f}, {3.0f, 0.0f, -3.0f}, {0.0f, 0.0f, 3.0f}};
    const MeshTriangle t{0, 2, 1, 0};
    open.add(MotionType::is_static, make_mesh(v, 3, &t, 1, nullptr, 0), {0.0, 0.0, 0.0});
    struct Case {
      const char* what;
      BackFaceMode mode;
      f64 at;  // the ball's centre is 1 above the position
      size_t found;
    };
    const Case cases[] = {{"back faces collided: the triangle is found from above", BackFaceMode::collide, -0.7, 1},
                          {"and from below", BackFaceMode::collide, -1.3, 1},
                          {"back faces ignored: the triangle is found from above", BackFaceMode::ignore, -0.7, 1},
                          {"but not from below", BackFaceMode::ignore, -1.3, 0}};
    for (const Case& k : cases) {
      CharacterSettings cs = capsule_settings();
      cs.back_face_mode = k.mode;
      Owned m(create_character(open.world, cs, {5.0, 5.0, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
      character_check_collision(*m, {0.0, k.at, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, make_sphere(0.5), 0.0f, {}, found);
      EXPECT(k.what, found.size() == k.found);
    }
  }
  character_set_draw_walk_stairs(true);
  EXPECT("the debug switches are process-wide", character_draw_walk_stairs() && !character_draw_constraints());
  character_set_draw_walk_stairs(false);
  i32 lines = 0;
  const DebugSink sink{[](void* n, glm::dvec3, glm::dvec3, u32) { ++*static_cast<i32*>(n); }, nullptr, &lines};
  character_set_debug_sink(&sink);
  character_set_shape(*c, make_sphere(0.4), std::numeric_limits<f32>::infinity(), {});
  character_set_position(*c, {0.0, -0.58, 0.0});  // the ball (raised by the offset) 0.02 above the floor
  character_refresh_contacts(*c, {});
  character_set_linear_velocity(*c, {0.0f, -1.0f, 0.0f});
  character_update(*c, kDt, kGravity, {});
  const i32 off = lines;
  character_set_draw_constraints(true);
  character_set_linear_velocity(*c, {0.0f, -1.0f, 0.0f});
  character_update(*c, kDt, kGravity, {});
  character_set_draw_constraints(false);
  character_set_debug_sink(nullptr);
  EXPECT("with the constraint switch on the solver's planes reach the sink, off nothing", off == 0 && lines > 0);
}

// The character's shape drawn at its centre of mass: every line end on the capsule there.
void shape_drawing() {
  Scene s;
  Owned c(create_character(s.world, capsule_settings(), {3.0, 0.5, -2.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  struct Ends {
    u32 count = 0, off_colour = 0;
    f64 worst = 0.0;  // of an end's distance from the capsule's surface
    glm::dvec3 centre;
    static void line(void* context, glm::dvec3 a, glm::dvec3 b, u32 rgba) {
      auto* e = static_cast<Ends*>(context);
      e->count += 1;
      e->off_colour += rgba != 0xff000000u;
      for (glm::dvec3 p : {a, b}) {
        const glm::dvec3 d = p - e->centre;
        const glm::dvec3 axis(0.0, std::clamp(d.y, -0.5, 0.5), 0.0);
        e->worst = std::max(e->worst, std::fabs(glm::length(d - axis) - 0.5));
      }
    }
  } ends;
  ends.centre = character_center_of_mass(*c);
  character_draw_shape(*c, 0xff000000u, {Ends::line, nullptr, &ends});
  EXPECT("the shape is drawn black on the capsule at the centre of mass (raised by offset and padding)",
         ends.count > 8 && ends.off_colour == 0 && ends.worst < 1e-6 && approx(ends.centre.y, 1.52, 1e-6));
}

// What one move keeps exactly: a body met within the update moves the plane it sets up, and the
// character closes the gap, then follows the body for the rest of the update's time; a push's
// impulse is the approach times the mass, the weight on what it stands on, capped by strength.
void moves_and_pushes() {
  {
    // 12 m/s at a kinematic wall 0.15 ahead coming at 2 m/s, beyond the contact distance: the
    // sweep meets it at 0.15 of the 0.2 the update moves, stops the padding short, and the
    // rest of the time (0.35 of it) goes back with the wall.
    Scene s;
    const BodyId wall = s.add(MotionType::kinematic, make_box({0.1, 2.0, 5.0}), {0.5 + 0.15 + 0.1, 2.0, 0.0});
    body_set_linear_velocity(s.world, wall, {-2.0f, 0.0f, 0.0f});
    Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    character_set_linear_velocity(*c, {12.0f, 0.0f, 0.0f});
    character_update(*c, kDt, glm::vec3(0.0f), {});
    const f64 met = 0.15 - 0.02, rest = kDt * (1.0 - met / (12.0 * kDt));
    const glm::dvec3 at = character_position(*c);
    EXPECT("a wall met within the update: the gap closed less the padding, then back with the wall (at " + std::to_string(at.x) + ")",
           approx(at.x, met - 2.0 * rest, 1e-4) && approx(character_linear_velocity(*c).x, -2.0, 1e-3));
  }
  struct Push {
    const char* what;
    f32 strength;
    bool on_top;      // standing on the crate (else walking into it)
    f32 crate_speed;  // along x, before the update
    f64 impulse;      // along the crate's x (into it) or y (on top)
  };
  const f64 mass = 70.0, weight = 9.81 * mass * kDt;
  const Push pushes[] = {
      {"walking at 2 m/s into a crate pushes it by the approach times the mass", 1e5f, false, 0.0f, 2.0 * mass},
      {"a crate moving away at 0.5 m/s: by what still closes", 1e5f, false, 0.5f, 1.5 * mass},
      {"by no more than the strength over the update", 600.0f, false, 0.0f, 600.0 * kDt},
      {"standing on a crate presses it with the weight", 1e5f, true, 0.0f, -weight},
      {"by no more than the strength either", 300.0f, true, 0.0f, -300.0 * kDt},
  };
  for (const Push& k : pushes) {
    Scene s;
    ShapeRef box = make_box({0.4, 0.4, 0.4});
    shape_set_density(box, 50.0);
    const BodyId crate = s.add(MotionType::dynamic, box, {k.on_top ? 0.0 : 0.9 + 0.01, 0.4, 0.0});
    CharacterSettings settings = capsule_settings();
    settings.max_strength = k.strength;
    Owned c(create_character(s.world, settings, {0.0, k.on_top ? 0.82 : 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    body_set_linear_velocity(s.world, crate, {k.crate_speed, 0.0f, 0.0f});
    body_set_angular_velocity(s.world, crate, glm::vec3(0.0f));
    character_set_linear_velocity(*c, {k.on_top ? 0.0f : 2.0f, 0.0f, 0.0f});
    character_update(*c, kDt, kGravity, {});
    const glm::vec3 dv = (body_linear_velocity(s.world, crate) - glm::vec3(k.crate_speed, 0.0f, 0.0f)) * body_mass(s.world, crate);
    const f64 got = k.on_top ? dv.y : dv.x;
    EXPECT(std::string(k.what) + " (" + std::to_string(got) + " for " + std::to_string(k.impulse) + ")",
           approx(got, k.impulse, 1e-3 * std::fabs(k.impulse)));
  }
  {
    // Straddling two crates it touches both, and presses only the one it stands on.
    Scene s;
    ShapeRef box = make_box({0.4, 0.4, 0.4});
    const BodyId crates[2] = {s.add(MotionType::dynamic, box, {-0.45, 0.4, 0.0}), s.add(MotionType::dynamic, box, {0.45, 0.4, 0.0})};
    Owned c(create_character(s.world, capsule_settings(), {0.0, 0.8125, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    for (BodyId b : crates) body_set_linear_velocity(s.world, b, glm::vec3(0.0f));
    character_set_linear_velocity(*c, glm::vec3(0.0f));
    character_update(*c, kDt, kGravity, {});
    const BodyId ground = character_ground_body(*c);
    const BodyId other = ground == crates[0] ? crates[1] : crates[0];
    EXPECT("straddling two crates: the one stood on is pressed, the other not",
           (ground == crates[0] || ground == crates[1]) && character_active_contacts(*c).size() >= 2 &&
               body_linear_velocity(s.world, ground).y < -1e-3f && glm::length(body_linear_velocity(s.world, other)) < 1e-6f);
  }
}

// A stair walk's legs stop a thousandth of their sweep short of what they meet, and a leg
// shorter than its least is refused before anything moves; a speed below 0.1 mm/s walks none.
void stair_legs() {
  struct Drawn {
    std::vector<glm::dvec3> to;
  } drawn;
  const DebugSink sink{[](void* d, glm::dvec3, glm::dvec3 b, u32) { static_cast<Drawn*>(d)->to.push_back(b); }, nullptr, &drawn};
  struct Case {
    const char* what;
    f64 ceiling;  // above the capsule's top (2.02), 0 none
    f64 wall;     // ahead of the capsule's side (0.5), 0 none
    f32 step_up, step_forward;
    size_t lines;   // drawn: the up leg, then the forward leg
    f64 up, ahead;  // where they end, from the start
  };
  const Case cases[] = {
      {"a ceiling 0.1 above: the walk rises 0.1 less a thousandth of its 0.5", 0.1, 0.0, 0.5f, 0.7f, 2, 0.1 - 0.5e-3, 0.7},
      {"a wall 0.2 ahead: it goes 0.2 less a thousandth of its 0.7", 0.0, 0.2, 0.5f, 0.7f, 2, 0.5, 0.2 - 0.7e-3},
      {"a step up of 0.5 mm is taken", 0.0, 0.0, 0.5e-3f, 0.7f, 2, 0.5e-3, 0.7},
      {"one of 0.05 mm is refused before anything moves", 0.0, 0.0, 0.05e-3f, 0.7f, 0, 0.0, 0.0},
      {"a step forward of 0.05 mm is taken", 0.0, 0.0, 0.5f, 0.05e-3f, 2, 0.5, 0.05e-3},
      {"one of 5 micrometres is refused after the rise", 0.0, 0.0, 0.5f, 5e-6f, 1, 0.5, 0.0},
  };
  for (const Case& k : cases) {
    Scene s;
    if (k.ceiling > 0.0) s.add(MotionType::is_static, make_box({5.0, 0.5, 5.0}), {0.0, 2.02 + k.ceiling + 0.5, 0.0});
    if (k.wall > 0.0) s.add(MotionType::is_static, make_box({0.5, 2.0, 5.0}), {0.5 + k.wall + 0.5, 2.0, 0.0});
    Owned c(create_character(s.world, capsule_settings(), {0.0, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
    character_refresh_contacts(*c, {});
    drawn = {};
    character_set_debug_sink(&sink);
    character_set_draw_walk_stairs(true);
    character_walk_stairs(*c, kDt, {0.0f, k.step_up, 0.0f}, {k.step_forward, 0.0f, 0.0f}, glm::vec3(0.0f), glm::vec3(0.0f), {});
    character_set_draw_walk_stairs(false);
    character_set_debug_sink(nullptr);
    const bool ends = drawn.to.size() == k.lines && (k.lines < 1 || approx(drawn.to[0].y - 0.02, k.up, 2e-5)) && (k.lines < 2 || approx(drawn.to[1].x, k.ahead, 2e-5));
    EXPECT(std::string(k.what) + " (" + std::to_string(drawn.to.size()) + " lines" +
               (drawn.to.size() >= 2 ? ", up " + std::to_string(drawn.to[0].y - 0.02) + ", ahead " + std::to_string(drawn.to[1].x) : "") + ")",
           ends);
  }
  // Standing 0.1 from a wall: the walk's speed toward it decides whether a stair walk is tried.
  Scene s;
  s.add(MotionType::is_static, make_box({0.5, 2.0, 20.0}), {2.0, 2.0, 0.0});
  Owned c(create_character(s.world, capsule_settings(), {0.9, 0.02, 0.0}, {1.0f, 0.0f, 0.0f, 0.0f}, 0));
  character_refresh_contacts(*c, {});
  EXPECT("walking at 0.2 mm/s into a wall may walk stairs, at 0.05 mm/s not",
         character_can_walk_stairs(*c, {2e-4f, 0.0f, 0.0f}) && !character_can_walk_stairs(*c, {5e-5f, 0.0f, 0.0f}));
}

void register_rigid3d_character_tests() {
  vorn::test::register_test("rigid3d.character", "sweeps and contact tests", sweeps_and_tests);
  vorn::test::register_test("rigid3d.character", "refused creation", refused_creation);
  vorn::test::register_test("rigid3d.character", "ground states", ground_states);
  vorn::test::register_test("rigid3d.character", "steps and walls", steps_and_walls);
  vorn::test::register_test("rigid3d.character", "slopes and platforms", slopes_and_platforms);
  vorn::test::register_test("rigid3d.character", "one-way platform", one_way_platform);
  vorn::test::register_test("rigid3d.character", "contact events", contact_events);
  vorn::test::register_test("rigid3d.character", "refused stair walks and floor sticking", refused_steps);
  vorn::test::register_test("rigid3d.character", "pushing bodies", pushing_bodies);
  vorn::test::register_test("rigid3d.character", "shapes and checks", shapes_and_checks);
  vorn::test::register_test("rigid3d.character", "shape drawing", shape_drawing);
  vorn::test::register_test("rigid3d.character", "a move met within the update; the push's impulse", moves_and_pushes);
  vorn::test::register_test("rigid3d.character", "a stair walk's legs stop short of what they meet", stair_legs);
}

}  // namespace

VORN_TEST_REGISTRAR(register_rigid3d_character_tests);

}}  // namespace VORN_UNIT
