// The 3D rigid-body layer through its own calls: shapes and their masses, ids and sequence
// numbers, the body limit, layer filtering, resting contact, activation events, refused
// values and the stored settings, contact events and their settings, queries, meshes and
// hulls, checked by behaviour with tolerances.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("rigid3d");

using namespace vorn::rigid3d;
using vorn::test::approx;

constexpr f64 kNaN = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kDt = 1.0 / 60.0;

// Layers 1 and 2 ignore each other; every other pair meets.
bool test_layers(u32 a, u32 b) { return !((a == 1 && b == 2) || (a == 2 && b == 1)); }

// A world that goes with the scope, with a static floor box (top face at y = 0).
struct Scene {
  WorldId world;
  BodyId floor;
  explicit Scene(WorldSettings settings = {}, bool with_floor = true) {
    if (!settings.layer_filter) settings.layer_filter = test_layers;
    world = create_world(settings);
    if (with_floor) floor = add(MotionType::is_static, make_box({10.0, 0.5, 10.0}), {0.0, -0.5, 0.0});
  }
  ~Scene() { destroy_world(world); }
  BodyId add(MotionType type, ShapeRef shape, glm::dvec3 at, u32 layer = 0, u64 user = 0) {
    BodySettings s;
    s.motion_type = type;
    s.shape = std::move(shape);
    s.position = at;
    s.object_layer = layer;
    s.user_data = user;
    return add(s);
  }
  BodyId add(const BodySettings& s) {
    BodyId id = create_body(world, s);
    add_bodies(world, &id, 1, Activation::activate);
    return id;
  }
  void steps(i32 n, i32 collision_steps = 1) {
    for (i32 i = 0; i < n; ++i) world_step(world, kDt, collision_steps);
  }
};

void shapes_and_masses() {
  struct Case {
    const char* what;
    ShapeRef shape;
    f64 density;
    f64 mass;
  };
  ShapeRef ball = make_sphere(1.0);
  shape_set_density(ball, 1.0);
  CompoundPart two[2] = {{ball, {-2.0, 0.0, 0.0}}, {ball, {2.0, 0.0, 0.0}}};
  ShapeRef cube = make_box({1.0, 1.0, 1.0});
  shape_set_density(cube, 1.0);
  const Case cases[] = {
      {"a box (2, 4, 6) of density 1 weighs 48", make_box({1.0, 2.0, 3.0}), 1.0, 48.0},
      {"a unit sphere of density 3 weighs 4 pi", make_sphere(1.0), 3.0, 4.0 * M_PI},
      {"a capsule is a cylinder and a sphere", make_capsule(1.0, 1.0), 1.0, 2.0 * M_PI + 4.0 / 3.0 * M_PI},
      {"a capsule of half height 0 is a sphere", make_capsule(0.0, 1.0), 1.0, 4.0 / 3.0 * M_PI},
      {"a cylinder", make_cylinder(1.0, 2.0), 1.0, 8.0 * M_PI},
      {"a tapered cylinder is a frustum", make_tapered_cylinder(0.5, 1.0, 2.0), 1.0, M_PI / 3.0 * 7.0},
      // the hull of the spheres: the cone touching both (39 pi / 32), the top sphere beyond it
      // (243 pi / 64) and the bottom one's cap (5 pi / 192)
      {"a tapered capsule is the hull of its two spheres", make_tapered_capsule(1.0, 1.5, 0.5), 1.0, 121.0 / 24.0 * M_PI},
      {"the same with the larger sphere at the bottom", make_tapered_capsule(1.0, 0.5, 1.5), 1.0, 121.0 / 24.0 * M_PI},
      {"a larger sphere holding the other is the whole volume", make_tapered_capsule(0.2, 1.0, 0.5), 1.0, 4.0 / 3.0 * M_PI},
      {"one just past it holds a little more", make_tapered_capsule(0.3, 1.0, 0.5), 1.0, 967.0 / 720.0 * M_PI},
      {"a bounded plane is a slab", make_plane({0.0, 2.0, 0.0}, 5.0, 0.5), 1.0, 50.0},
      {"the empty shape weighs nothing", make_empty(), 1.0, 0.0},
      {"a compound weighs its parts", make_compound(two, 2), 1.0, 8.0 / 3.0 * M_PI},
      {"a scaled box weighs its volume", make_scaled(cube, {2.0, -1.0, 0.5}), 1.0, 8.0},
      {"a tapered capsule of half height 0 and equal radii is a sphere", make_tapered_capsule(0.0, 1.0, 1.0), 1.0, 4.0 / 3.0 * M_PI},
  };
  for (const Case& c : cases) {
    // a compound's and a scaled shape's mass come from their parts
    if (shape_sub_shape_count(c.shape) == 0 && shape_kind(c.shape) != ShapeKind::scaled) shape_set_density(c.shape, c.density);
    EXPECT(c.what, c.shape && approx(shape_mass(c.shape), c.mass, 1e-9));
  }
  ShapeRef dense = make_sphere(1.0);
  shape_set_density(dense, 2.5);
  shape_set_density(dense, -1.0);
  shape_set_density(dense, kNaN);
  EXPECT("a density reads back; a negative or NaN one is refused", shape_density(dense) == 2.5 && shape_density(ShapeRef{}) == 0.0);
  Scene s({}, false);
  BodySettings settings;
  settings.shape = make_box({1.0, 2.0, 3.0});
  shape_set_density(settings.shape, 1.0);
  BodyId from_shape = s.add(settings);
  settings.mass_mode = MassMode::scaled_to_mass;
  settings.mass = 5.0f;
  BodyId scaled = s.add(settings);
  EXPECT("a body takes its mass from volume times density", approx(body_mass(s.world, from_shape), 48.0, 1e-4));
  EXPECT("or the mass it is given", approx(body_mass(s.world, scaled), 5.0, 1e-6));
  settings.motion_type = MotionType::kinematic;
  EXPECT("a kinematic body has no mass", body_mass(s.world, s.add(settings)) == 0.0f);
}

void refused_shapes() {
  struct Case {
    const char* what;
    ShapeRef shape;
  };
  const ShapeRef ball = make_sphere(1.0);
  const CompoundPart bad_parts[5] = {{ShapeRef{}, {0.0, 0.0, 0.0}},
                                     {ball, {0.0, kNaN, 0.0}},
                                     {ball, {0.0, 0.0, 0.0}, glm::quat(1.0f, NAN, 0.0f, 0.0f)},
                                     {ball, {1.0, 0.0, 0.0}},
                                     {ball, {kNaN, 0.0, 0.0}}};
  const Case cases[] = {
      {"a sphere of radius 0", make_sphere(0.0)},
      {"a sphere of radius NaN", make_sphere(kNaN)},
      {"a box with a negative side", make_box({1.0, -1.0, 1.0})},
      {"a box of width 0", make_box({0.0, 1.0, 1.0})},
      {"a box of depth NaN", make_box({1.0, 1.0, kNaN})},
      {"a capsule of negative half height", make_capsule(-0.1, 1.0)},
      {"a capsule of half height NaN", make_capsule(kNaN, 1.0)},
      {"a capsule of radius 0", make_capsule(1.0, 0.0)},
      {"a tapered capsule without a radius", make_tapered_capsule(1.0, 0.0, 1.0)},
      {"a tapered capsule without a bottom radius", make_tapered_capsule(1.0, 1.0, 0.0)},
      {"a tapered capsule of negative half height", make_tapered_capsule(-1.0, 1.0, 1.0)},
      {"a tapered capsule of half height NaN", make_tapered_capsule(kNaN, 1.0, 1.0)},
      {"a cylinder of half height 0", make_cylinder(0.0, 1.0)},
      {"a cylinder of radius 0", make_cylinder(1.0, 0.0)},
      {"a tapered cylinder of two points", make_tapered_cylinder(1.0, 0.0, 0.0)},
      {"a tapered cylinder of half height 0", make_tapered_cylinder(0.0, 1.0, 1.0)},
      {"a tapered cylinder of top radius NaN", make_tapered_cylinder(1.0, kNaN, 1.0)},
      {"a tapered cylinder of bottom radius NaN", make_tapered_cylinder(1.0, 1.0, kNaN)},
      {"a tapered cylinder of negative top radius", make_tapered_cylinder(1.0, -0.5, 1.0)},
      {"a tapered cylinder of negative bottom radius", make_tapered_cylinder(1.0, 1.0, -0.5)},
      {"a plane without a normal", make_plane({0.0, 0.0, 0.0}, 1.0, 1.0)},
      {"a plane of normal NaN", make_plane({0.0, kNaN, 0.0}, 1.0, 1.0)},
      {"a plane of half size 0", make_plane({0.0, 1.0, 0.0}, 0.0, 1.0)},
      {"a plane of thickness 0", make_plane({0.0, 1.0, 0.0}, 1.0, 0.0)},
      {"a compound of nothing", make_compound(nullptr, 0)},
      {"a compound of no parts", make_compound(bad_parts, 0)},
      {"a compound of an empty part", make_compound(bad_parts, 1)},
      {"a compound of a part at NaN", make_compound(bad_parts + 1, 1)},
      {"a compound of a part turned by NaN", make_compound(bad_parts + 2, 1)},
      {"a compound of a good part and a bad one", make_compound(bad_parts + 3, 2)},
      {"a scale of 0", make_scaled(make_sphere(1.0), {1.0, 0.0, 1.0})},
      {"a scale of 0 along x", make_scaled(make_sphere(1.0), {0.0, 1.0, 1.0})},
      {"a scale of 0 along z", make_scaled(make_sphere(1.0), {1.0, 1.0, 0.0})},
      {"a scale of NaN", make_scaled(make_sphere(1.0), {1.0, kNaN, 1.0})},
      {"a scaled nothing", make_scaled(ShapeRef{}, {1.0, 1.0, 1.0})},
  };
  for (const Case& c : cases) EXPECT(c.what, !c.shape);
  // The edges that are still shapes.
  EXPECT("a tapered cylinder to a point is a cone", make_tapered_cylinder(1.0, 0.0, 1.0) && make_tapered_cylinder(1.0, 1.0, 0.0));
  EXPECT("a tapered capsule of half height 0 is a sphere of the larger radius",
         approx(shape_volume(make_tapered_capsule(0.0, 1.0, 0.5)), 4.0 / 3.0 * M_PI, 1e-9));
}

// The centroid (along the axis) and volume of the hull of two spheres, by slices: the hull is
// the union of the spheres between them (centre and radius interpolated), so a slice's radius
// squared is the largest of R(t)^2 - (y - C(t))^2 over t in [0, 1], a quadratic in t.
struct HullMoments {
  f64 volume = 0.0, centroid = 0.0;
};
HullMoments sphere_hull_by_slices(f64 half_height, f64 top, f64 bottom) {
  const f64 c0 = -half_height, dc = 2.0 * half_height, r0 = bottom, dr = top - bottom;
  auto squared = [&](f64 y, f64 t) {
    const f64 r = r0 + dr * t, off = y - (c0 + dc * t);
    return r * r - off * off;
  };
  const f64 lo = -half_height - std::max(top, bottom), hi = half_height + std::max(top, bottom);
  const i32 n = 20000;
  const f64 dy = (hi - lo) / n;
  f64 v = 0.0, m = 0.0;
  for (i32 i = 0; i < n; ++i) {
    const f64 y = lo + (i + 0.5) * dy;
    f64 best = std::max(squared(y, 0.0), squared(y, 1.0));
    const f64 a = dr * dr - dc * dc, b = 2.0 * (r0 * dr + (y - c0) * dc);
    if (a < 0.0) {
      const f64 t = -b / (2.0 * a);
      if (t > 0.0 && t < 1.0) best = std::max(best, squared(y, t));
    }
    if (best <= 0.0) continue;
    v += M_PI * best * dy;
    m += y * M_PI * best * dy;
  }
  return {v, v > 0.0 ? m / v : 0.0};
}

// A tapered capsule's centre of mass is its hull's centroid, on the axis towards the larger
// sphere: read as the body's centre of mass (turned with the body), and by where the body
// rests on the box when it may not turn (the hull's bottom on the floor).
void tapered_capsules() {
  struct Case {
    const char* what;
    f64 half_height, top, bottom;
  };
  const Case cases[] = {
      {"radii 1.5 and 0.5 two apart", 1.0, 1.5, 0.5},
      {"the same upside down", 1.0, 0.5, 1.5},
      {"a larger sphere holding the other", 0.2, 1.0, 0.5},
      {"the same with the larger below", 0.2, 0.5, 1.0},
      {"one just past it", 0.3, 1.0, 0.5},
      {"equal radii, a plain capsule", 0.75, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    const HullMoments want = sphere_hull_by_slices(c.half_height, c.top, c.bottom);
    const ShapeRef shape = make_tapered_capsule(c.half_height, c.top, c.bottom);
    EXPECT(std::string(c.what) + ": the volume is the slices' (" + std::to_string(shape_volume(shape)) + " for " +
               std::to_string(want.volume) + ")",
           approx(shape_volume(shape), want.volume, 1e-5 * want.volume));
    Scene s({}, false);
    const glm::dvec3 at(2.0, 3.0, -1.0);
    BodySettings b;
    b.shape = shape;
    b.position = at;
    // a quarter turn about z takes the axis's +y onto -x
    b.rotation = glm::angleAxis((f32)(M_PI / 2.0), glm::vec3(0.0f, 0.0f, 1.0f));
    const BodyId turned = s.add(b);
    const glm::dvec3 centre = body_center_of_mass(s.world, turned) - at;
    EXPECT(std::string(c.what) + ": the centre of mass is the centroid " + std::to_string(want.centroid) + " up the axis (got " +
               std::to_string(-centre.x) + ", " + std::to_string(centre.y) + ")",
           approx(-centre.x, want.centroid, 1e-5) && approx(centre.y, 0.0, 1e-5) && approx(centre.z, 0.0, 1e-9) &&
               approx(body_position(s.world, turned).x, at.x, 1e-6) && approx(body_position(s.world, turned).y, at.y, 1e-6));
    Scene floor;
    BodySettings upright;
    upright.shape = shape;
    upright.position = {0.0, 3.0, 0.0};
    upright.allowed_dofs = kTranslationX | kTranslationY | kTranslationZ;
    const BodyId standing = floor.add(upright);
    floor.steps(300);
    // the hull's lowest point: the bottom sphere's, unless the top one holds it
    const f64 rest = std::max(c.half_height + c.bottom, c.top - c.half_height);
    const f64 y = body_position(floor.world, standing).y;
    EXPECT(std::string(c.what) + ": standing, the origin rests " + std::to_string(rest) + " above the box (got " + std::to_string(y) + ")",
           std::abs(y - rest) < 0.02 && glm::length(body_linear_velocity(floor.world, standing)) < 0.05f);
  }
}

void compound_user_data() {
  ShapeRef a = make_sphere(0.5);
  ShapeRef b = make_sphere(0.25);
  shape_set_user_data(a, 11);
  shape_set_user_data(b, 22);
  CompoundPart parts[2] = {{a, {0.0, 1.0, 0.0}}, {b, {0.0, -1.0, 0.0}}};
  ShapeRef compound = make_compound(parts, 2);
  shape_set_user_data(compound, 33);
  EXPECT("a compound of two spheres has two sub-shapes", shape_sub_shape_count(compound) == 2);
  EXPECT("both sub-shapes keep their user data",
         shape_sub_shape_user_data(compound, 0) == 11 && shape_sub_shape_user_data(compound, 1) == 22);
  EXPECT("the compound keeps its own", shape_user_data(compound) == 33);
  EXPECT("an index past the parts answers 0", shape_sub_shape_user_data(compound, 2) == 0);
  ShapeRef scaled = make_scaled(compound, {2.0, 2.0, 2.0});
  EXPECT("a scaled compound shows the parts' count and user data",
         shape_sub_shape_count(scaled) == 2 && shape_sub_shape_user_data(scaled, 1) == 22);
  // held by `a`, `parts` and the compound
  EXPECT("the parts are counted by the compound", shape_use_count(a) == 3);
  compound = {};
  scaled = {};
  EXPECT("and let go with it", shape_use_count(a) == 2 && shape_use_count(b) == 2);
  // The heavier part pulls the centre of mass; the origin stays where it was put.
  Scene s({}, false);
  BodyId body = s.add(MotionType::dynamic, make_compound(parts, 2), {5.0, 0.0, 0.0});
  EXPECT("a compound body's origin is where it was created", approx(body_position(s.world, body).x, 5.0, 1e-9) &&
                                                                   approx(body_position(s.world, body).y, 0.0, 1e-9));
  EXPECT("its centre of mass is nearer the heavier part", body_center_of_mass(s.world, body).y > 0.5);
}

void ids_and_sequences() {
  Scene s;
  BodyId first = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 3.0, 0.0}, 0, 7);
  EXPECT("a body keeps its user data", body_user_data(s.world, first) == 7);
  destroy_bodies(s.world, &first, 1);
  EXPECT("a destroyed body's id is stale", !body_is_valid(s.world, first) && body_user_data(s.world, first) == 0);
  BodyId next = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 3.0, 0.0});
  EXPECT("the slot's next body has a new sequence number",
         next.index() == first.index() && next.sequence() != first.sequence());
  body_set_pose_when_changed(s.world, first, {9.0, 9.0, 9.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), Activation::activate);
  body_set_linear_velocity(s.world, first, {5.0f, 0.0f, 0.0f});
  destroy_bodies(s.world, &first, 1);
  EXPECT("a stale id moves nothing and destroys nothing", body_is_valid(s.world, next) &&
                                                               approx(body_position(s.world, next).x, 0.0) &&
                                                               approx(body_linear_velocity(s.world, next).x, 0.0));
  EXPECT("the world counts its bodies", world_body_count(s.world) == 2);
  WorldId stale = s.world;
  destroy_world(s.world);
  EXPECT("a destroyed world's bodies are stale", !body_is_valid(stale, next) && !world_is_valid(stale));
  s.world = create_world({});
  EXPECT("a world in the same slot does not revive them", world_is_valid(s.world) && !body_is_valid(s.world, next));
  EXPECT("nor the destroyed world's id", s.world.bits != stale.bits && !world_is_valid(stale) && !body_is_valid(stale, next));
}

void body_limit() {
  WorldSettings settings;
  settings.max_bodies = 2;
  Scene s(settings);
  BodyId second = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 1.0, 0.0});
  vorn::test::LogCapture log(spdlog::level::warn);
  BodySettings body;
  body.shape = make_sphere(0.5);
  BodyId third = create_body(s.world, body);
  EXPECT("at the body limit creation fails", !third.valid());
  EXPECT("with its line", log.has("body limit 2 reached - body not created"));
  destroy_bodies(s.world, &second, 1);
  EXPECT("a freed place takes a body again", create_body(s.world, body).valid());
  settings.max_bodies = 0;
  Scene one(settings, false);
  const bool first = create_body(one.world, body).valid();
  EXPECT("a limit of 0 is taken as 1", first && !create_body(one.world, body).valid());
}

void layer_filter() {
  struct Case {
    const char* what;
    u32 layer_a, layer_b;
    bool pass;
  };
  const Case cases[] = {
      {"bodies of one layer collide", 1, 1, false},
      {"layers 1 and 2 ignore each other", 1, 2, true},
      {"in either order", 2, 1, true},
      {"layers 0 and 2 collide", 0, 2, false},
  };
  for (const Case& c : cases) {
    WorldSettings settings;
    settings.gravity = {0.0, 0.0, 0.0};
    Scene s(settings, false);
    BodySettings b;
    b.shape = make_sphere(0.5);
    b.linear_damping = 0.0f;
    b.position = {-2.0, 0.0, 0.0};
    b.linear_velocity = {4.0f, 0.0f, 0.0f};
    b.object_layer = c.layer_a;
    BodyId left = s.add(b);
    b.position = {2.0, 0.0, 0.0};
    b.linear_velocity = {-4.0f, 0.0f, 0.0f};
    b.object_layer = c.layer_b;
    BodyId right = s.add(b);
    s.steps(60);
    bool passed = body_position(s.world, left).x > 1.0 && body_position(s.world, right).x < -1.0;
    EXPECT(c.what, passed == c.pass);
  }
  // A layer change drops the pair at once.
  Scene s;
  BodyId ball = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 0.5, 0.0}, 2);
  body_set_object_layer(s.world, s.floor, 1);
  s.steps(60);
  EXPECT("a body moved to an ignoring layer falls through", body_position(s.world, ball).y < -1.0);
}

void resting_contact() {
  struct Case {
    const char* what;
    f64 height;
    i32 collision_steps;
  };
  const Case cases[] = {
      {"a sphere dropped from 2 m comes to rest on the box", 2.0, 1},
      {"from 6 m too", 6.0, 1},
      {"in two collision steps per step", 2.0, 2},
  };
  for (const Case& c : cases) {
    Scene s;
    BodyId ball = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, c.height, 0.0});
    s.steps(300, c.collision_steps);
    glm::dvec3 at = body_position(s.world, ball);
    EXPECT(c.what, std::abs(at.y - 0.5) < 0.05 && std::abs(at.x) < 0.01 &&
                       glm::length(body_linear_velocity(s.world, ball)) < 0.05f);
  }
  Scene s;
  BodySettings b;
  b.shape = make_sphere(0.5);
  b.position = {0.0, 20.0, 0.0};
  b.max_linear_velocity = 2.0f;
  BodyId slow = s.add(b);
  b.position = {3.0, 20.0, 0.0};
  b.allowed_dofs = kTranslationX | kTranslationZ;
  BodyId flat = s.add(b);
  s.steps(60);
  EXPECT("a velocity limit holds after each substep", glm::length(body_linear_velocity(s.world, slow)) <= 2.0f + 1e-4f);
  EXPECT("a body without the y freedom does not fall", approx(body_position(s.world, flat).y, 20.0, 1e-6));
  EXPECT("the stored solver settings read back", body_velocity_steps_override(s.world, slow) == 0 &&
                                                     body_uses_manifold_reduction(s.world, slow));
  // A hull built point by point still has its bounds: it lands on the box.
  Scene t;
  BodyId frustum = t.add(MotionType::dynamic, make_tapered_cylinder(0.5, 0.25, 0.5), {0.0, 2.0, 0.0});
  t.steps(300);
  EXPECT("a tapered cylinder dropped on the box rests on it",
         body_position(t.world, frustum).y > 0.0 && body_position(t.world, frustum).y < 1.0 &&
             glm::length(body_linear_velocity(t.world, frustum)) < 0.05f);
}

struct Activations {
  std::vector<u64> woke, slept;
  static void on_active(void* c, BodyId, u64 user) { static_cast<Activations*>(c)->woke.push_back(user); }
  static void on_sleep(void* c, BodyId, u64 user) { static_cast<Activations*>(c)->slept.push_back(user); }
};

void activation_events() {
  Scene s;
  Activations seen;
  world_set_activation_listener(s.world, {Activations::on_active, Activations::on_sleep, &seen});
  BodyId ball = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 0.5, 0.0}, 0, 5);
  s.steps(1);
  EXPECT("an added body is reported active once", seen.woke == std::vector<u64>{5} && seen.slept.empty());
  EXPECT("the static floor is never active", !body_is_active(s.world, s.floor));
  for (i32 i = 0; i < 600 && body_is_active(s.world, ball); ++i) s.steps(1);
  s.steps(10);
  EXPECT("a body that falls asleep is reported once", seen.slept == std::vector<u64>{5} && seen.woke.size() == 1);
  body_set_pose_when_changed(s.world, ball, body_position(s.world, ball), body_rotation(s.world, ball), Activation::activate);
  s.steps(1);
  EXPECT("an unchanged pose does not wake it", seen.woke.size() == 1 && !body_is_active(s.world, ball));
  body_set_pose_when_changed(s.world, ball, {0.0, 1.0, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), Activation::activate);
  s.steps(3);
  EXPECT("a woken body is reported once", seen.woke == (std::vector<u64>{5, 5}) && seen.slept.size() == 1);
}

void motion_types() {
  Scene s;
  BodySettings b;
  b.shape = make_box({0.5, 0.5, 0.5});
  b.motion_type = MotionType::is_static;
  b.position = {0.0, 3.0, 0.0};
  BodyId fixed = s.add(b);
  b.allow_dynamic_or_kinematic = true;
  b.position = {3.0, 3.0, 0.0};
  BodyId movable = s.add(b);
  EXPECT("a static body made without the permission stays static",
         !body_set_motion_type(s.world, fixed, MotionType::dynamic, Activation::activate) &&
             body_motion_type(s.world, fixed) == MotionType::is_static);
  EXPECT("one made with it becomes dynamic", body_set_motion_type(s.world, movable, MotionType::dynamic, Activation::activate));
  s.steps(30);
  EXPECT("and falls", body_position(s.world, movable).y < 2.9 && approx(body_position(s.world, fixed).y, 3.0));
  b.position = {6.0, 3.0, 0.0};
  BodyId resting = s.add(b);
  EXPECT("one made dynamic without activation stays asleep",
         body_set_motion_type(s.world, resting, MotionType::dynamic, Activation::dont_activate) && !body_is_active(s.world, resting));
  s.steps(30);
  EXPECT("and stays in place", approx(body_position(s.world, resting).y, 3.0, 1e-9));
  body_activate(s.world, resting);
  s.steps(30);
  EXPECT("until it is woken", body_position(s.world, resting).y < 2.9);

  // Added without activation: asleep, unless it may never sleep.
  struct Added {
    const char* what;
    bool allow_sleeping;
  };
  const Added added[] = {
      {"a body added without activation sleeps and stays in place", true},
      {"one that may not sleep is awake when added without activation, and falls", false},
  };
  f64 x = 9.0;
  for (const Added& c : added) {
    BodySettings d;
    d.shape = make_box({0.5, 0.5, 0.5});
    d.position = {x += 3.0, 3.0, 0.0};
    d.allow_sleeping = c.allow_sleeping;
    BodyId id = create_body(s.world, d);
    add_bodies(s.world, &id, 1, Activation::dont_activate);
    const bool awake = body_is_active(s.world, id);
    s.steps(30);
    const bool fell = body_position(s.world, id).y < 2.9;
    EXPECT(c.what, c.allow_sleeping ? !awake && !fell : awake && fell);
  }

  // A kinematic body made dynamic without activation stays awake, as it was.
  BodySettings k;
  k.shape = make_box({0.5, 0.5, 0.5});
  k.motion_type = MotionType::kinematic;
  k.allow_dynamic_or_kinematic = true;
  k.position = {x + 3.0, 8.0, 0.0};
  k.linear_velocity = {0.0f, 0.0f, 1.2f};
  BodyId carried = s.add(k);
  s.steps(2);
  const bool awake = body_is_active(s.world, carried);
  const bool changed = body_set_motion_type(s.world, carried, MotionType::dynamic, Activation::dont_activate) &&
                       body_motion_type(s.world, carried) == MotionType::dynamic;
  const bool still = body_is_active(s.world, carried);
  const f64 before = body_position(s.world, carried).y;
  s.steps(10);
  EXPECT("an awake kinematic body made dynamic without activation stays awake, and falls",
         awake && changed && still && body_position(s.world, carried).y < before - 0.01);

  b.motion_type = MotionType::kinematic;
  b.position = {-3.0, 3.0, 0.0};
  b.linear_velocity = {0.0f, 0.0f, 1.2f};
  BodyId mover = s.add(b);
  s.steps(60);
  EXPECT("a kinematic body moves by its velocity, not by gravity",
         approx(body_position(s.world, mover).z, 1.2, 1e-6) && approx(body_position(s.world, mover).y, 3.0, 1e-9));
}

void refused_values() {
  Scene s;
  BodyId ball = s.add(MotionType::dynamic, make_sphere(0.5), {0.0, 2.0, 0.0});
  glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  i32 lines = vorn::test::count_problem_lines("refused a value that is not finite", [&] {
    body_set_pose_when_changed(s.world, ball, {kNaN, 0.0, 0.0}, identity, Activation::activate);
    body_set_linear_velocity(s.world, ball, {std::numeric_limits<f32>::infinity(), 0.0f, 0.0f});
    s.steps(1);
    body_set_pose_when_changed(s.world, ball, {0.0, 0.0, 0.0}, glm::quat(NAN, 0.0f, 0.0f, 0.0f), Activation::activate);
  });
  EXPECT("a refusal warns once per body and step", lines == 2);
  EXPECT("the body keeps what it had", std::isfinite(body_position(s.world, ball).x) && body_position(s.world, ball).y > 1.5 &&
                                           std::isfinite(body_linear_velocity(s.world, ball).x));
  BodySettings bad;
  bad.shape = make_sphere(1.0);
  bad.position = {0.0, kNaN, 0.0};
  EXPECT("a body at a position that is not finite is not created", !create_body(s.world, bad).valid());
  world_set_gravity(s.world, {0.0, kNaN, 0.0});
  EXPECT("a gravity that is not finite is refused", approx(world_gravity(s.world).y, -9.81));
  WorldSettings settings;
  settings.gravity = {kNaN, 0.0, 0.0};
  WorldId w = create_world(settings);
  EXPECT("a world keeps (0, -9.81, 0) for one", approx(world_gravity(w).y, -9.81) && approx(world_gravity(w).x, 0.0));
  destroy_world(w);
}

struct Lines {
  u32 count = 0;
  u32 grey = 0;
  static void line(void* c, glm::dvec3, glm::dvec3, u32 rgba) {
    auto* l = static_cast<Lines*>(c);
    l->count += 1;
    if ((rgba & 0xffffffu) == 0x808080u) l->grey += 1;
  }
};

bool only_user_2(void*, BodyId, u64 user) { return user == 2; }
bool not_the_floor(void*, BodyId, u64 user) { return user != 0; }

// A stale id, of a destroyed body whose slot holds a new one or of a destroyed world, reads the
// defaults, moves nothing and changes no setting of the body now in the slot.
void stale_ids() {
  Scene s;
  BodySettings b;
  b.shape = make_sphere(0.5);
  b.position = {1.0, 3.0, 0.0};
  BodyId gone = s.add(b);
  destroy_bodies(s.world, &gone, 1);
  b.position = {2.0, 4.0, 6.0};
  b.linear_velocity = {1.0f, 2.0f, 3.0f};
  b.angular_velocity = {0.5f, 0.25f, 0.125f};
  b.object_layer = 3;
  b.user_data = 5;
  b.friction = 0.9f;
  b.restitution = 0.6f;
  b.allowed_dofs = kAllDofs & ~kRotationZ;
  b.motion_quality = MotionQuality::linear_cast;
  b.collide_kinematic_vs_non_dynamic = b.apply_gyroscopic_force = b.enhanced_internal_edge_removal = true;
  b.velocity_steps_override = 4;
  b.position_steps_override = 5;
  b.allow_dynamic_or_kinematic = true;
  BodyId live = s.add(b);
  EXPECT("the new body takes the freed slot", live.index() == gone.index() && live != gone);

  WorldId dead = create_world({});
  BodySettings d = b;
  BodyId dead_body = create_body(dead, d);
  add_bodies(dead, &dead_body, 1, Activation::activate);
  destroy_world(dead);

  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  struct Pair {
    const char* what;
    WorldId world;
    BodyId body;
  };
  const Pair stale[] = {{"a destroyed body's id", s.world, gone}, {"a body of a destroyed world", dead, dead_body},
                        {"the invalid id", s.world, BodyId{}}};
  for (const Pair& p : stale) {
    const WorldId w = p.world;
    const BodyId id = p.body;
    glm::dvec3 pos(7.0);
    glm::quat rot(0.0f, 1.0f, 0.0f, 0.0f);
    const bool reads_defaults =
        !body_is_valid(w, id) && !body_is_added(w, id) && !body_is_active(w, id) && body_user_data(w, id) == 0 &&
        body_motion_type(w, id) == MotionType::is_static && body_object_layer(w, id) == 0 && !body_shape(w, id) &&
        body_position(w, id) == glm::dvec3(0.0) && body_rotation(w, id) == identity && !body_pose(w, id, pos, rot) &&
        pos == glm::dvec3(7.0) && body_center_of_mass(w, id) == glm::dvec3(0.0) && body_linear_velocity(w, id) == glm::vec3(0.0f) &&
        body_angular_velocity(w, id) == glm::vec3(0.0f) && body_mass(w, id) == 0.0f &&
        body_inverse_mass_at(w, id, {2.0, 4.0, 6.0}, {1.0f, 0.0f, 0.0f}) == 0.0 && body_friction(w, id) == 0.0f &&
        body_restitution(w, id) == 0.0f && body_motion_quality(w, id) == MotionQuality::discrete && body_swept_radius(w, id) == 0.0 &&
        !body_collides_kinematic_vs_non_dynamic(w, id) && !body_applies_gyroscopic_force(w, id) && !body_removes_internal_edges(w, id) &&
        !body_has_motion_data(w, id) && body_allowed_dofs(w, id) == 0 && body_velocity_steps_override(w, id) == 0 &&
        body_position_steps_override(w, id) == 0 && !body_uses_manifold_reduction(w, id);
    EXPECT(p.what, reads_defaults);
    EXPECT("... and answers false to a motion change", !body_set_motion_type(w, id, MotionType::kinematic, Activation::activate));
    i32 lines = vorn::test::count_problem_lines("refused a value", [&] {
      add_bodies(w, &id, 1, Activation::activate);
      remove_bodies(w, &id, 1);
      body_activate(w, id);
      body_set_object_layer(w, id, 7);
      body_set_shape(w, id, make_box({2.0, 2.0, 2.0}), Activation::activate);
      body_set_pose_when_changed(w, id, {9.0, 9.0, 9.0}, identity, Activation::activate);
      body_set_linear_velocity(w, id, {9.0f, 0.0f, 0.0f});
      body_set_angular_velocity(w, id, {0.0f, 9.0f, 0.0f});
      body_add_impulse(w, id, {0.0f, 0.0f, 9.0f});
      body_add_impulse_at(w, id, {9.0f, 0.0f, 0.0f}, {0.0, 0.0, 0.0});
      body_add_angular_impulse(w, id, {9.0f, 0.0f, 0.0f});
      body_add_force(w, id, {9.0f, 0.0f, 0.0f});
      body_add_force_at(w, id, {9.0f, 0.0f, 0.0f}, {0.0, 0.0, 0.0});
      body_add_torque(w, id, {9.0f, 0.0f, 0.0f});
      body_set_friction(w, id, 0.1f);
      body_set_restitution(w, id, 0.1f);
      body_set_damping(w, id, 1.0f, 1.0f);
      body_set_max_velocities(w, id, 0.1f, 0.1f);
      body_set_gravity_factor(w, id, 3.0f);
      body_set_sensor(w, id, true);
      body_set_allow_sleeping(w, id, false);
      body_set_solver_overrides(w, id, 9, 9, false);
      body_set_motion_quality(w, id, MotionQuality::discrete);
      body_set_collide_kinematic_vs_non_dynamic(w, id, false);
      body_set_apply_gyroscopic_force(w, id, false);
      body_set_enhanced_internal_edge_removal(w, id, false);
      body_set_mass(w, id, 9.0f, kTranslationY);
      destroy_bodies(w, &id, 1);
    });
    EXPECT("... takes no call without a line", lines == 0);
  }
  const WorldId w = s.world;
  const bool untouched =
      body_is_added(w, live) && body_user_data(w, live) == 5 && body_object_layer(w, live) == 3 &&
      shape_kind(body_shape(w, live)) == ShapeKind::sphere && approx(body_position(w, live).z, 6.0, 1e-9) &&
      body_linear_velocity(w, live) == glm::vec3(1.0f, 2.0f, 3.0f) && body_angular_velocity(w, live) == glm::vec3(0.5f, 0.25f, 0.0f) &&
      approx(body_friction(w, live), 0.9, 1e-6) && approx(body_restitution(w, live), 0.6, 1e-6) &&
      body_motion_quality(w, live) == MotionQuality::linear_cast && body_collides_kinematic_vs_non_dynamic(w, live) &&
      body_applies_gyroscopic_force(w, live) && body_removes_internal_edges(w, live) && body_allowed_dofs(w, live) == (kAllDofs & ~kRotationZ) &&
      body_velocity_steps_override(w, live) == 4 && body_position_steps_override(w, live) == 5 && body_uses_manifold_reduction(w, live);
  EXPECT("the body in the slot keeps every value", untouched && world_body_count(w) == 2);
  EXPECT("a destroyed world counts nothing and takes no action",
         world_body_count(dead) == 0 && world_step_count(dead) == 0 && world_add_step_action(dead, [](void*, f64) {}, nullptr) == 0 &&
             !create_body(dead, b).valid());
}

// The setters on a live body, each read back through what the body does.
void live_settings() {
  WorldSettings still;
  still.gravity = glm::dvec3(0.0);
  struct Ball {
    Scene scene;
    BodyId id;
    explicit Ball(WorldSettings ws, glm::vec3 v, glm::vec3 w, bool floor = false) : scene(ws, floor) {
      BodySettings b;
      b.shape = make_sphere(0.5);
      b.position = {0.0, floor ? 0.5 : 5.0, 0.0};
      b.linear_velocity = v;
      b.angular_velocity = w;
      b.linear_damping = b.angular_damping = 0.0f;
      b.allow_dynamic_or_kinematic = true;
      id = scene.add(b);
    }
  };
  {
    Ball b(still, {4.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f});
    body_set_damping(b.scene.world, b.id, 2.0f, 1.0f);
    body_set_damping(b.scene.world, b.id, -1.0f, 5.0f);
    body_set_damping(b.scene.world, b.id, 5.0f, -1.0f);
    body_set_damping(b.scene.world, b.id, NAN, 5.0f);
    body_set_damping(b.scene.world, b.id, 5.0f, NAN);
    b.scene.steps(60);
    EXPECT("linear damping 2 leaves e^-2 of the speed after a second, angular 1 e^-1; refused rates change neither",
           approx(body_linear_velocity(b.scene.world, b.id).x, 4.0 * std::exp(-2.0), 0.02) &&
               approx(body_angular_velocity(b.scene.world, b.id).y, 2.0 * std::exp(-1.0), 0.02));
  }
  {
    Ball b(still, {4.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f});
    body_set_damping(b.scene.world, b.id, 0.5f, 0.5f);
    body_set_damping(b.scene.world, b.id, 0.0f, 0.0f);
    b.scene.steps(60);
    EXPECT("dampings of 0 are taken: nothing slows",
           approx(body_linear_velocity(b.scene.world, b.id).x, 4.0, 1e-4) && approx(body_angular_velocity(b.scene.world, b.id).y, 2.0, 1e-4));
    body_set_max_velocities(b.scene.world, b.id, 0.0f, 0.0f);
    b.scene.steps(1);
    EXPECT("velocity limits of 0 are taken: it stops", glm::length(body_linear_velocity(b.scene.world, b.id)) < 1e-5f &&
                                                          glm::length(body_angular_velocity(b.scene.world, b.id)) < 1e-5f);
  }
  {
    Ball b(still, {4.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f});
    body_set_max_velocities(b.scene.world, b.id, 1.0f, 0.5f);
    body_set_max_velocities(b.scene.world, b.id, -1.0f, 9.0f);
    body_set_max_velocities(b.scene.world, b.id, 9.0f, INFINITY);
    b.scene.steps(1);
    EXPECT("the velocity limits clamp each speed at the next step",
           approx(body_linear_velocity(b.scene.world, b.id).x, 1.0, 1e-4) && approx(body_angular_velocity(b.scene.world, b.id).y, 0.5, 1e-4));
  }
  {
    Ball b({}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    body_set_gravity_factor(b.scene.world, b.id, 0.5f);
    body_set_gravity_factor(b.scene.world, b.id, NAN);
    b.scene.steps(60);
    EXPECT("gravity factor 0.5 falls at half of gravity", approx(body_linear_velocity(b.scene.world, b.id).y, -0.5 * 9.81, 0.05));
  }
  {
    Ball b({}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true);
    body_set_friction(b.scene.world, b.id, 0.35f);
    body_set_friction(b.scene.world, b.id, NAN);
    body_set_restitution(b.scene.world, b.id, 0.45f);
    body_set_restitution(b.scene.world, b.id, INFINITY);
    EXPECT("friction and restitution read back; values not finite are refused",
           approx(body_friction(b.scene.world, b.id), 0.35, 1e-6) && approx(body_restitution(b.scene.world, b.id), 0.45, 1e-6));
    body_set_solver_overrides(b.scene.world, b.id, 3, 6, false);
    EXPECT("the solver overrides read back each in its place", body_velocity_steps_override(b.scene.world, b.id) == 3 &&
                                                                   body_position_steps_override(b.scene.world, b.id) == 6 &&
                                                                   !body_uses_manifold_reduction(b.scene.world, b.id));
    body_set_allow_sleeping(b.scene.world, b.id, false);
    b.scene.steps(600);
    EXPECT("a body that may not sleep stays awake at rest", body_is_active(b.scene.world, b.id));
    body_set_allow_sleeping(b.scene.world, b.id, true);
    for (i32 i = 0; i < 600 && body_is_active(b.scene.world, b.id); ++i) b.scene.steps(1);
    EXPECT("allowed again, it falls asleep", !body_is_active(b.scene.world, b.id));
    body_set_sensor(b.scene.world, b.id, true);
    body_activate(b.scene.world, b.id);
    b.scene.steps(60);
    EXPECT("a sensor falls through the floor", body_position(b.scene.world, b.id).y < -1.0);
  }
  {
    Ball b({}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true);
    body_set_sensor(b.scene.world, b.id, true);
    body_set_sensor(b.scene.world, b.id, false);
    b.scene.steps(60);
    EXPECT("a sensor made solid again rests on it", approx(body_position(b.scene.world, b.id).y, 0.5, 0.05));
  }
  {
    // Wakes and refusals of the velocity and impulse setters on a sleeping body.
    Ball b({}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true);
    auto sleep = [&] {
      for (i32 i = 0; i < 600 && body_is_active(b.scene.world, b.id); ++i) b.scene.steps(1);
      return !body_is_active(b.scene.world, b.id);
    };
    const WorldId w = b.scene.world;
    struct Wake {
      const char* what;
      void (*call)(WorldId, BodyId);
      bool wakes;
    };
    const Wake wakes[] = {
        {"a linear velocity wakes a sleeping body", [](WorldId w, BodyId id) { body_set_linear_velocity(w, id, {0.0f, 0.0f, 0.5f}); }, true},
        {"an angular velocity wakes it", [](WorldId w, BodyId id) { body_set_angular_velocity(w, id, {0.0f, 0.5f, 0.0f}); }, true},
        {"a central impulse wakes it", [](WorldId w, BodyId id) { body_add_impulse(w, id, {0.0f, 0.0f, 1.0f}); }, true},
        {"a linear velocity of 0 does not", [](WorldId w, BodyId id) { body_set_linear_velocity(w, id, glm::vec3(0.0f)); }, false},
        {"an angular velocity of 0 does not", [](WorldId w, BodyId id) { body_set_angular_velocity(w, id, glm::vec3(0.0f)); }, false},
        {"a refused impulse does not", [](WorldId w, BodyId id) { body_add_impulse(w, id, {NAN, 0.0f, 0.0f}); }, false},
    };
    for (const Wake& c : wakes) {
      const bool slept = sleep();
      c.call(w, b.id);
      EXPECT(c.what, slept && body_is_active(w, b.id) == c.wakes);
    }
    b.scene.steps(1);  // a refusal warns once per body and step
    const glm::vec3 before = body_angular_velocity(w, b.id);
    i32 lines = vorn::test::count_problem_lines("angular velocity refused a value that is not finite", [&] {
      body_set_angular_velocity(w, b.id, {0.0f, NAN, 0.0f});
    });
    EXPECT("an angular velocity NaN is refused with its line", lines == 1 && body_angular_velocity(w, b.id) == before);
    b.scene.steps(1);
    lines = vorn::test::count_problem_lines("impulse refused a value that is not finite", [&] { body_add_impulse(w, b.id, {0.0f, INFINITY, 0.0f}); });
    EXPECT("an impulse not finite is refused with its line", lines == 1);
  }
  {
    Ball b(still, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    const f32 m = body_mass(b.scene.world, b.id);
    body_add_impulse(b.scene.world, b.id, {0.0f, 0.0f, 2.0f});
    EXPECT("a central impulse changes the velocity by impulse over mass, without a spin",
           approx(body_linear_velocity(b.scene.world, b.id).z, 2.0 / m, 1e-4) && glm::length(body_angular_velocity(b.scene.world, b.id)) < 1e-6f);
    const glm::dvec3 centre = body_center_of_mass(b.scene.world, b.id);
    EXPECT("the inverse mass at the centre along a direction of length 2 is 4 over the mass",
           approx(body_inverse_mass_at(b.scene.world, b.id, centre, {2.0f, 0.0f, 0.0f}), 4.0 / m, 1e-6));
    EXPECT("off the centre it adds the turning part",
           body_inverse_mass_at(b.scene.world, b.id, centre + glm::dvec3(0.0, 0.5, 0.0), {1.0f, 0.0f, 0.0f}) > 1.0 / m * 1.5);
    EXPECT("a point or a direction not finite gives 0",
           body_inverse_mass_at(b.scene.world, b.id, {kNaN, 0.0, 0.0}, {1.0f, 0.0f, 0.0f}) == 0.0 &&
               body_inverse_mass_at(b.scene.world, b.id, centre, {0.0f, NAN, 0.0f}) == 0.0);
  }
  {
    // The freedoms a mass change allows: each locked axis holds.
    Ball b({}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    body_set_mass(b.scene.world, b.id, 3.0f, kTranslationX | kTranslationZ | kRotationX | kRotationZ);
    body_set_mass(b.scene.world, b.id, 0.0f, kAllDofs);
    body_set_angular_velocity(b.scene.world, b.id, {0.5f, 2.0f, 0.25f});
    body_add_angular_impulse(b.scene.world, b.id, {0.0f, 50.0f, 0.0f});
    b.scene.steps(30);
    EXPECT("a mass change keeps the freedoms it is given; a mass of 0 is refused",
           approx(body_mass(b.scene.world, b.id), 3.0, 1e-6) &&
               body_allowed_dofs(b.scene.world, b.id) == (kTranslationX | kTranslationZ | kRotationX | kRotationZ));
    EXPECT("without the y translation it does not fall, x still moves",
           approx(body_position(b.scene.world, b.id).y, 5.0, 1e-9) && body_position(b.scene.world, b.id).x > 0.4);
    EXPECT("without the y rotation it spins only about x and z",
           body_angular_velocity(b.scene.world, b.id).y == 0.0f && approx(body_angular_velocity(b.scene.world, b.id).x, 0.5, 1e-3));
  }
  {
    Ball b(still, {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT("a moving body made static", body_set_motion_type(b.scene.world, b.id, MotionType::is_static, Activation::activate));
    EXPECT("stops at once", body_linear_velocity(b.scene.world, b.id) == glm::vec3(0.0f) &&
                                 body_angular_velocity(b.scene.world, b.id) == glm::vec3(0.0f));
    body_set_motion_type(b.scene.world, b.id, MotionType::dynamic, Activation::activate);
    b.scene.steps(10);
    EXPECT("and stays put when dynamic again", approx(body_position(b.scene.world, b.id).x, 0.0, 1e-9));
  }
  Scene s;
  BodySettings none;
  vorn::test::LogCapture log(spdlog::level::warn);
  EXPECT("a body without a shape is not created", !create_body(s.world, none).valid() && log.has("body without a shape - body not created"));
  struct Bad {
    const char* what;
    BodySettings settings;
  };
  BodySettings turned, fast, spun;
  turned.shape = fast.shape = spun.shape = make_sphere(0.5);
  turned.rotation = glm::quat(NAN, 0.0f, 0.0f, 0.0f);
  fast.linear_velocity = {0.0f, INFINITY, 0.0f};
  spun.angular_velocity = {0.0f, 0.0f, NAN};
  const Bad bad[] = {{"a rotation NaN", turned}, {"a linear velocity not finite", fast}, {"an angular velocity NaN", spun}};
  for (const Bad& c : bad) {
    vorn::test::LogCapture line(spdlog::level::warn);
    EXPECT(c.what, !create_body(s.world, c.settings).valid() && line.has("body with a value that is not finite - body not created"));
  }
}

void debug_draw() {
  Scene s;
  s.add(MotionType::dynamic, make_box({0.5, 0.5, 0.5}), {0.0, 3.0, 0.0}, 0, 2);
  s.add(MotionType::is_static, make_box({0.5, 0.5, 0.5}), {3.0, 3.0, 0.0}, 0, 1);
  Lines all, one, two;
  world_debug_draw(s.world, {Lines::line, nullptr, &all});
  EXPECT("every added body is drawn, static ones grey", all.count > 0 && all.grey > 0 && all.grey < all.count);
  world_debug_draw(s.world, {Lines::line, nullptr, &one}, only_user_2, nullptr);
  world_debug_draw(s.world, {Lines::line, nullptr, &two}, not_the_floor, nullptr);
  EXPECT("the filter leaves bodies out", one.count > 0 && one.grey == 0 && two.count == 2 * one.count);
  // Each motion has its colour, drawn alone: static grey, kinematic green, an active dynamic
  // body yellow, a sleeping one blue.
  struct Colour {
    const char* what;
    MotionType type;
    Activation activation;
    u32 rgba;
  };
  const Colour colours[] = {{"a static body is drawn grey", MotionType::is_static, Activation::activate, 0xff808080u},
                            {"a kinematic one green", MotionType::kinematic, Activation::activate, 0xff00ff00u},
                            {"an active dynamic one yellow", MotionType::dynamic, Activation::activate, 0xff00ffffu},
                            {"a sleeping dynamic one blue", MotionType::dynamic, Activation::dont_activate, 0xffff4d4du}};
  for (const Colour& k : colours) {
    Scene alone({}, false);
    BodySettings b;
    b.motion_type = k.type;
    b.shape = make_box({0.5, 0.5, 0.5});
    BodyId id = create_body(alone.world, b);
    add_bodies(alone.world, &id, 1, k.activation);
    struct Seen {
      u32 count = 0, off = 0, rgba = 0;
    } seen;
    seen.rgba = k.rgba;
    world_debug_draw(alone.world, {[](void* c, glm::dvec3, glm::dvec3, u32 rgba) {
                                     auto* e = static_cast<Seen*>(c);
                                     e->count += 1;
                                     e->off += rgba != e->rgba;
                                   },
                                   nullptr, &seen});
    EXPECT(k.what, seen.count == 12 && seen.off == 0);
  }
}

// One shape drawn at a pose: every line end on the box's surface, in the colour given.
void shape_drawing() {
  Scene s({}, false);
  struct Ends {
    u32 count = 0, off_colour = 0;
    f64 worst = 0.0;  // the largest distance of an end from the box's surface
    glm::dvec3 at;
    glm::quat turn;
    static void line(void* c, glm::dvec3 a, glm::dvec3 b, u32 rgba) {
      auto* e = static_cast<Ends*>(c);
      e->count += 1;
      e->off_colour += rgba != 0xff0000ffu;
      for (glm::dvec3 p : {a, b}) {
        const glm::dvec3 local = glm::dvec3(glm::inverse(glm::mat3_cast(e->turn)) * glm::vec3(p - e->at));
        const glm::dvec3 d = glm::abs(local) - glm::dvec3(1.0, 2.0, 3.0);
        e->worst = std::max(e->worst, std::fabs(std::max({d.x, d.y, d.z})));
      }
    }
  } ends;
  ends.at = {10.0, -4.0, 2.0};
  ends.turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
  world_debug_draw_shape(s.world, make_box({1.0, 2.0, 3.0}), ends.at, ends.turn, 0x800000ffu, {Ends::line, nullptr, &ends});
  EXPECT("a box drawn at a pose: its 12 edges on its faces there, opaque red", ends.count == 12 && ends.off_colour == 0 && ends.worst < 1e-4);
  // Each channel keeps its own place: red 0x20, green 0x40, blue 0xc0, drawn opaque.
  struct Tint {
    u32 count = 0, off = 0;
  } tint;
  world_debug_draw_shape(s.world, make_box({1.0, 2.0, 3.0}), ends.at, ends.turn, 0x10c04020u,
                         {[](void* c, glm::dvec3, glm::dvec3, u32 rgba) {
                            static_cast<Tint*>(c)->count += 1;
                            static_cast<Tint*>(c)->off += rgba != 0xffc04020u;
                          },
                          nullptr, &tint});
  EXPECT("a colour of three different channels is drawn as given, opaque", tint.count == 12 && tint.off == 0);
  Ends none;
  world_debug_draw_shape(s.world, make_sphere(1.0), {kNaN, 0.0, 0.0}, {}, 0xff0000ffu, {Ends::line, nullptr, &none});
  world_debug_draw_shape(WorldId{}, make_sphere(1.0), {0.0, 0.0, 0.0}, {}, 0xff0000ffu, {Ends::line, nullptr, &none});
  EXPECT("nothing for a pose that is not finite or a stale world", none.count == 0);
}

// --- contacts -------------------------------------------------------------------------------

struct Events {
  struct Row {
    char kind;  // 'a' added, 'p' persisted, 'r' removed
    ContactKey key;
    Contact contact;
  };
  std::vector<Row> rows;
  u64 reject_user = ~u64{0};  // a body pair with this user data is refused
  bool sensor = false;
  f32 friction = -1.0f, restitution = -1.0f;
  glm::vec3 surface{0.0f};
  static bool validate(void* c, const ContactPair& p) {
    auto* e = static_cast<Events*>(c);
    return p.user_data_a != e->reject_user && p.user_data_b != e->reject_user;
  }
  static void set(Events* e, ContactSettings& s) {
    s.sensor = e->sensor;
    if (e->friction >= 0.0f) s.friction = e->friction;
    if (e->restitution >= 0.0f) s.restitution = e->restitution;
    s.surface_velocity = e->surface;
  }
  static void added(void* c, const Contact& k, ContactSettings& s) {
    auto* e = static_cast<Events*>(c);
    e->rows.push_back({'a', k.key, k});
    set(e, s);
  }
  static void persisted(void* c, const Contact& k, ContactSettings& s) {
    auto* e = static_cast<Events*>(c);
    e->rows.push_back({'p', k.key, k});
    set(e, s);
  }
  static void removed(void* c, const ContactKey& k) { static_cast<Events*>(c)->rows.push_back({'r', k, {}}); }
  ContactListener listener() { return {validate, added, persisted, removed, this}; }
  u32 count(char kind) const {
    u32 n = 0;
    for (const Row& r : rows) n += r.kind == kind;
    return n;
  }
};

void contact_events() {
  Scene s;
  Events e;
  world_set_contact_listener(s.world, e.listener());
  ShapeRef ball = make_sphere(0.5);
  shape_set_user_data(ball, 70);
  shape_set_material(ball, 9);
  CompoundPart part{ball, {0.0, 0.0, 0.0}};
  BodyId falling = s.add(MotionType::dynamic, make_compound(&part, 1), {0.0, 0.45, 0.0}, 0, 7);
  s.steps(1);
  EXPECT("a ball touching the floor gives one added contact", e.count('a') == 1 && e.count('p') == 0);
  const Contact& begin = e.rows[0].contact;
  const bool ball_first = begin.user_data_a == 7;
  const u64 ball_sub = ball_first ? begin.sub_user_data_a : begin.sub_user_data_b;
  const u32 ball_material = ball_first ? begin.material_a : begin.material_b;
  EXPECT("it names the sub-shape's user data and material", ball_sub == 70 && ball_material == 9);
  EXPECT("with its points, depth and a unit normal from a to b",
         begin.point_count >= 1 && begin.depth > 0.0 && approx(glm::length(begin.normal), 1.0, 1e-6) &&
             approx(begin.normal.y, ball_first ? -1.0 : 1.0, 1e-3));
  s.steps(3);
  EXPECT("while it lasts it persists once per substep", e.count('a') == 1 && e.count('p') == 3);
  s.steps(1, 3);
  EXPECT("three substeps persist three times", e.count('p') == 6);
  body_set_linear_velocity(s.world, falling, {0.0f, 30.0f, 0.0f});
  s.steps(3);
  EXPECT("leaving gives one removed contact with the same key",
         e.count('r') == 1 && e.rows.back().kind == 'r' && e.rows.back().key == e.rows[0].key);

  Scene refused;
  Events r;
  r.reject_user = 5;
  world_set_contact_listener(refused.world, r.listener());
  BodyId dropped = refused.add(MotionType::dynamic, make_sphere(0.5), {0.0, 0.45, 0.0}, 0, 5);
  refused.steps(30);
  EXPECT("a refused pair reports nothing and falls through", r.rows.empty() && body_position(refused.world, dropped).y < -0.5);

  // A dumbbell landing on one ball, then tipping onto the other: two contacts of one body pair.
  Scene tip;
  Events d;
  world_set_contact_listener(tip.world, d.listener());
  ShapeRef low = make_sphere(0.5), high = make_sphere(0.5);
  shape_set_user_data(low, 71);
  shape_set_user_data(high, 72);
  CompoundPart bells[2] = {{low, {-1.0, 0.0, 0.0}}, {high, {1.0, 0.5, 0.0}}};
  tip.add(MotionType::dynamic, make_compound(bells, 2), {0.0, 0.45, 0.0}, 0, 8);
  auto added_sub = [&](u64 sub) {
    return std::any_of(d.rows.begin(), d.rows.end(), [&](const Events::Row& row) {
      return row.kind == 'a' && (row.contact.sub_user_data_a == sub || row.contact.sub_user_data_b == sub);
    });
  };
  tip.steps(1);
  EXPECT("the low ball's contact is added first", added_sub(71) && !added_sub(72));
  tip.steps(120);
  EXPECT("the other ball's contact is added when it lands", added_sub(72));
}

void contact_settings() {
  struct Case {
    const char* what;
    bool sensor;
    f32 restitution;
    bool (*check)(f64 y, f64 vy);
  };
  const Case cases[] = {
      {"a sensor contact lets the ball through", true, -1.0f, [](f64 y, f64) { return y < -0.5; }},
      {"a solid contact holds it", false, -1.0f, [](f64 y, f64) { return y > 0.3; }},
      {"restitution 1 bounces it back up", false, 1.0f, [](f64, f64 vy) { return vy > 3.0; }},
  };
  for (const Case& c : cases) {
    Scene s;
    Events e;
    e.sensor = c.sensor;
    e.restitution = c.restitution;
    world_set_contact_listener(s.world, e.listener());
    BodySettings b;
    b.shape = make_sphere(0.5);
    b.position = {0.0, 0.6, 0.0};
    b.linear_velocity = {0.0f, -5.0f, 0.0f};
    b.restitution = 0.0f;
    BodyId ball = s.add(b);
    f64 vy_max = -100.0;
    for (i32 i = 0; i < 30; ++i) {
      s.steps(1);
      vy_max = std::max(vy_max, (f64)body_linear_velocity(s.world, ball).y);
    }
    EXPECT(c.what, c.check(body_position(s.world, ball).y, vy_max));
  }
  // A conveyor: the floor's surface moves along +x and carries a resting box with it.
  Scene s;
  Events e;
  e.friction = 1.0f;
  world_set_contact_listener(s.world, e.listener());
  BodyId box = s.add(MotionType::dynamic, make_box({0.5, 0.5, 0.5}), {0.0, 0.5, 0.0}, 0, 1);
  s.steps(10);
  const bool floor_first = !e.rows.empty() && e.rows[0].key.body_a == s.floor;
  e.surface = glm::vec3(floor_first ? 2.0f : -2.0f, 0.0f, 0.0f);
  s.steps(60);
  EXPECT("a surface velocity carries a resting box along", std::abs(body_linear_velocity(s.world, box).x) > 1.0);
  // One given partly along the floor's normal, (-2, -1, -0.5) for the box against the floor,
  // moves the box along the floor only, and one kicked across it is brought onto it.
  const f32 sign = floor_first ? 1.0f : -1.0f;
  e.surface = sign * glm::vec3(2.0f, 1.0f, 0.5f);
  body_set_linear_velocity(s.world, box, {-0.5f, 0.0f, 2.0f});
  s.steps(60);
  const glm::vec3 carried = body_linear_velocity(s.world, box);
  EXPECT("a surface velocity partly along the normal carries the box at (-2, 0, -0.5) (got " + std::to_string(carried.x) + ", " +
             std::to_string(carried.y) + ", " + std::to_string(carried.z) + ")",
         glm::length(carried - glm::vec3(-2.0f, 0.0f, -0.5f)) < 0.05f);
  e.surface = glm::vec3(0.0f);
  s.steps(60);
  EXPECT("the surface stopped, the box comes to rest (at " + std::to_string(glm::length(body_linear_velocity(s.world, box))) + ")",
         glm::length(body_linear_velocity(s.world, box)) < 0.02f);
}

// --- body settings --------------------------------------------------------------------------

// A small fast ball shot down at a thin plate: discrete steps jump it through, a linear cast
// stops it on the plate; for a plain sphere (the library's clamp) and a compound (ours).
void motion_quality() {
  struct Case {
    const char* what;
    bool compound;
    MotionQuality quality;
    bool stops;
  };
  const Case cases[] = {
      {"a discrete ball passes through a thin plate", false, MotionQuality::discrete, false},
      {"a linear-cast ball stops on it", false, MotionQuality::linear_cast, true},
      {"a discrete compound ball passes through", true, MotionQuality::discrete, false},
      {"a linear-cast compound ball stops on it", true, MotionQuality::linear_cast, true},
  };
  for (const Case& c : cases) {
    Scene s({}, false);
    s.add(MotionType::is_static, make_box({2.0, 0.05, 2.0}), {0.0, 0.0, 0.0});
    ShapeRef ball = make_sphere(0.1);
    CompoundPart part{ball, {0.0, 0.0, 0.0}};
    BodySettings b;
    b.shape = c.compound ? make_compound(&part, 1) : ball;
    b.position = {0.0, 1.0, 0.0};
    b.linear_velocity = {0.0f, -150.0f, 0.0f};
    b.motion_quality = c.quality;
    BodyId id = s.add(b);
    s.steps(30);
    const f64 y = body_position(s.world, id).y;
    EXPECT(c.what, c.stops ? y > 0.0 : y < -1.0);
  }
  Scene s({}, false);
  ShapeRef ball = make_sphere(0.25);
  CompoundPart off[2] = {{ball, {-1.0, 0.0, 0.0}}, {make_box({0.5, 0.3, 0.4}), {0.0, 0.0, 0.0}}};
  BodySettings b;
  b.shape = make_compound(off, 2);
  BodyId id = s.add(b);
  const f64 before = body_swept_radius(s.world, id);
  body_set_motion_quality(s.world, id, MotionQuality::linear_cast);
  const f64 swept = body_swept_radius(s.world, id);
  body_set_motion_quality(s.world, id, MotionQuality::discrete);
  EXPECT("the swept sphere fits inside the part at the centre of mass, and goes with discrete motion",
         before == 0.0 && swept > 0.05 && swept < 0.3 && body_swept_radius(s.world, id) == 0.0);
}

// A kinematic box sliding through a static one: contacts only when either asks for them.
void kinematic_vs_non_dynamic() {
  struct Case {
    const char* what;
    bool kinematic_asks, static_asks, late;
    bool contacts;
    bool sensor = false;  // the kinematic box
  };
  const Case cases[] = {
      {"a kinematic body meets no static body by default", false, false, false, false},
      {"it does when it asks", true, false, false, true},
      {"or when the static body asks", false, true, false, true},
      {"and from the step after it is switched on", false, false, true, true},
      {"a kinematic sensor meets no static body by default either", false, false, false, false, true},
      {"it does when it asks", true, false, false, true, true},
  };
  for (const Case& c : cases) {
    Scene s({}, false);
    Events e;
    world_set_contact_listener(s.world, e.listener());
    BodySettings wall;
    wall.shape = make_box({0.5, 2.0, 2.0});
    wall.motion_type = MotionType::is_static;
    wall.collide_kinematic_vs_non_dynamic = c.static_asks;
    s.add(wall);
    BodySettings mover;
    mover.shape = make_box({0.5, 0.5, 0.5});
    mover.motion_type = MotionType::kinematic;
    mover.position = {-3.0, 0.0, 0.0};
    mover.linear_velocity = {3.0f, 0.0f, 0.0f};
    mover.collide_kinematic_vs_non_dynamic = c.kinematic_asks;
    mover.is_sensor = c.sensor;
    BodyId id = s.add(mover);
    s.steps(20);
    if (c.late) body_set_collide_kinematic_vs_non_dynamic(s.world, id, true);
    s.steps(40);
    EXPECT(c.what, c.contacts ? e.count('a') > 0 : e.rows.empty());
  }
  Scene s({}, false);
  Events e;
  world_set_contact_listener(s.world, e.listener());
  BodyId a = s.add(MotionType::kinematic, make_box({0.5, 0.5, 0.5}), {-3.0, 0.0, 0.0});
  s.add(MotionType::kinematic, make_box({0.5, 0.5, 0.5}), {0.0, 0.0, 0.0});
  body_set_linear_velocity(s.world, a, {3.0f, 0.0f, 0.0f});
  body_set_collide_kinematic_vs_non_dynamic(s.world, a, true);
  s.steps(60);
  EXPECT("two kinematic bodies meet when one asks", e.count('a') > 0 && body_collides_kinematic_vs_non_dynamic(s.world, a));
}

// A box (2, 4, 6) spinning off its axes without gravity: with the gyroscopic term its angular
// momentum in the world stays and its angular velocity wanders; without, the velocity stays.
void gyroscopic_force() {
  for (bool gyro : {false, true}) {
    Scene s({}, false);
    world_set_gravity(s.world, {0.0, 0.0, 0.0});
    BodySettings b;
    b.shape = make_box({1.0, 2.0, 3.0});
    b.angular_velocity = {2.0f, 0.0f, 2.0f};
    b.angular_damping = 0.0f;
    b.allow_sleeping = false;
    b.apply_gyroscopic_force = gyro;
    BodyId id = s.add(b);
    const f64 m = body_mass(s.world, id);
    const glm::dmat3 inertia(m / 3.0 * (4.0 + 9.0), 0, 0, 0, m / 3.0 * (1.0 + 9.0), 0, 0, 0, m / 3.0 * (1.0 + 4.0));
    auto momentum = [&] {
      const glm::dmat3 r = glm::dmat3(glm::mat3_cast(body_rotation(s.world, id)));
      return r * inertia * glm::transpose(r) * glm::dvec3(body_angular_velocity(s.world, id));
    };
    const glm::dvec3 l0 = momentum();
    const glm::vec3 w0 = body_angular_velocity(s.world, id);
    s.steps(120);
    const f64 l_drift = glm::length(momentum() - l0) / glm::length(l0);
    const f64 w_drift = glm::length(body_angular_velocity(s.world, id) - w0) / glm::length(w0);
    if (gyro)
      EXPECT("with the gyroscopic term the angular momentum stays and the velocity turns", l_drift < 0.05 && w_drift > 0.2 &&
             body_applies_gyroscopic_force(s.world, id));
    else
      EXPECT("without it the angular velocity stays and the momentum turns", w_drift < 1e-4 && l_drift > 0.2);
  }
}

// A box sliding without friction over the seams of a flat grid of triangles: the inner edges'
// contacts trip it (it hops, spins and slows) unless it removes inner edges; for a plain mesh
// body and a mesh in a compound, the mesh made before the box and after it (the pair's order).
void internal_edges() {
  std::vector<glm::vec3> v;
  std::vector<MeshTriangle> tris;
  const i32 n = 12;
  for (i32 i = 0; i <= n; ++i)
    for (i32 k = 0; k <= n; ++k) v.push_back({(f32)(i - n / 2), 0.0f, (f32)(k - n / 2)});
  for (i32 i = 0; i < n; ++i)
    for (i32 k = 0; k < n; ++k) {
      const u32 a = (u32)(i * (n + 1) + k), b = a + (u32)(n + 1);
      tris.push_back({a, a + 1, b + 1, 0});
      tris.push_back({a, b + 1, b, 0});
    }
  struct Case {
    const char* what;
    bool compound, removes;
    bool mesh_last = false;
  };
  const Case cases[] = {
      {"a box sliding over a mesh's seams is tripped", false, false},
      {"removing inner edges, it slides on flat", false, true},
      {"the same over a mesh in a compound: tripped", true, false},
      {"and flat with inner edges removed", true, true},
      {"a mesh made after the box trips it too", false, false, true},
      {"and the box slides on flat over it removing inner edges", false, true, true},
      {"so it does over a compound made after the box", true, true, true},
  };
  for (const Case& c : cases) {
    Scene s({}, false);
    ShapeRef mesh = make_mesh(v.data(), (u32)v.size(), tris.data(), (u32)tris.size(), nullptr, 0);
    CompoundPart part{mesh, {0.0, 0.0, 0.0}};
    auto add_mesh = [&] { s.add(MotionType::is_static, c.compound ? make_compound(&part, 1) : mesh, {0.0, 0.0, 0.0}); };
    if (!c.mesh_last) add_mesh();
    BodySettings b;
    b.shape = make_box({0.4, 0.4, 0.4});
    b.position = {-4.0, 0.4, 0.3};
    b.linear_velocity = {4.0f, 0.0f, 1.0f};
    b.friction = 0.0f;
    b.enhanced_internal_edge_removal = c.removes;
    BodyId id = s.add(b);
    if (c.mesh_last) add_mesh();
    f64 hop = 0.0;
    for (i32 i = 0; i < 100; ++i) {
      s.steps(1);
      hop = std::max(hop, body_position(s.world, id).y - 0.4);
    }
    const f64 x = body_position(s.world, id).x;
    EXPECT(c.what, c.removes ? hop < 0.005 && x > 2.3 : hop > 0.02 && x < 2.0);
  }
}

// --- queries ----------------------------------------------------------------------------------

bool only_layer_0(void*, u32 layer) { return layer == 0; }

void queries() {
  Scene s({}, false);
  ShapeRef a = make_box({0.5, 0.5, 0.5}), b = make_sphere(0.5);
  shape_set_user_data(a, 1);
  shape_set_user_data(b, 2);
  CompoundPart parts[2] = {{a, {-2.0, 0.0, 0.0}}, {b, {2.0, 0.0, 0.0}}};
  BodyId pair = s.add(MotionType::is_static, make_compound(parts, 2), {0.0, 0.0, 0.0}, 0, 10);
  s.add(MotionType::is_static, make_box({0.5, 0.5, 0.5}), {0.0, 5.0, 0.0}, 1, 20);
  std::vector<LeafHit> hits;
  query_box(s.world, {-2.2, -0.2, -0.2}, {-1.8, 0.2, 0.2}, nullptr, nullptr, hits);
  EXPECT("a box over one part finds only that leaf", hits.size() == 1 && hits[0].sub_shape == 0 && hits[0].sub_user_data == 1 &&
                                                        hits[0].user_data == 10 && hits[0].body == pair);
  hits.clear();
  query_box(s.world, {-0.2, -0.2, -0.2}, {0.2, 0.2, 0.2}, nullptr, nullptr, hits);
  EXPECT("a box between the parts finds nothing though the body's bounds cover it", hits.empty());
  hits.clear();
  query_box(s.world, {-10.0, -10.0, -10.0}, {10.0, 10.0, 10.0}, only_layer_0, nullptr, hits);
  EXPECT("the layer filter leaves the other body out", hits.size() == 2);

  struct SphereCase {
    const char* what;
    glm::dvec3 centre;
    f64 radius;
    size_t hits;
  };
  const SphereCase spheres[] = {
      {"a sphere 0.05 off the box counts", {-2.0, 0.0, 1.05}, 0.5, 1},   // surface at z 0.5, sphere reaches 0.55
      {"one 0.2 off does not", {-2.0, 0.0, 1.2}, 0.5, 0},
      {"inside the ball counts", {2.0, 0.1, 0.0}, 0.1, 1},
      {"radius 0 is refused", {2.0, 0.0, 0.0}, 0.0, 0},
  };
  for (const SphereCase& c : spheres) {
    hits.clear();
    collide_sphere(s.world, c.centre, c.radius, 0.1, nullptr, nullptr, hits);
    EXPECT(c.what, hits.size() == c.hits);
  }

  RayHit hit;
  EXPECT("a ray along x hits the box first, at its face",
         cast_ray_closest(s.world, {-5.0, 0.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, hit) && hit.leaf.sub_shape == 0 &&
             approx(hit.fraction, 0.25, 1e-3) && approx(hit.normal.x, -1.0, 1e-3));
  EXPECT("a ray starting inside the ball hits it at 0",
         cast_ray_closest(s.world, {2.0, 0.0, 0.0}, {0.0, 0.0, 10.0}, nullptr, nullptr, hit) && hit.leaf.sub_shape == 1 &&
             hit.fraction == 0.0);
  EXPECT("a ray past everything misses", !cast_ray_closest(s.world, {0.0, -3.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, hit));
  // Either corner of a box not finite refuses the query, though the rest of it covers both bodies.
  const f64 inf = std::numeric_limits<f64>::infinity();
  struct Unbounded {
    const char* what;
    glm::dvec3 min, max;
  };
  const Unbounded unbounded[] = {
      {"a box whose least corner is not finite finds nothing", {-inf, -inf, -inf}, {10.0, 10.0, 10.0}},
      {"nor one whose greatest corner is not finite", {-10.0, -10.0, -10.0}, {inf, inf, inf}},
      {"nor one with a NaN in its least corner", {kNaN, -10.0, -10.0}, {10.0, 10.0, 10.0}},
  };
  for (const Unbounded& c : unbounded) {
    hits.clear();
    query_box(s.world, c.min, c.max, nullptr, nullptr, hits);
    EXPECT(c.what, hits.empty());
  }
  hits.clear();
  query_box(s.world, {-10.0, -10.0, -10.0}, {10.0, 10.0, 10.0}, nullptr, nullptr, hits);
  EXPECT("the same box bounded finds every leaf", hits.size() == 3);
  EXPECT("a ray that is not finite misses", !cast_ray_closest(s.world, {kNaN, 0.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, hit));
  std::vector<RayHit> all;
  cast_ray(s.world, {-5.0, 0.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, all);
  EXPECT("the all-hits ray finds both parts", all.size() == 2);

  // A box touching a ball's bounds on any one face still overlaps them (closed bounds); a ball
  // of radius 0.5 at the origin has exact bounds of +-0.5.
  Scene touch({}, false);
  const BodyId ball = touch.add(MotionType::is_static, make_sphere(0.5), {0.0, 0.0, 0.0});
  struct Touching {
    const char* what;
    glm::dvec3 min, max;
  };
  const Touching touching[] = {
      {"a box meeting the ball's bounds from -x finds it", {-1.0, -0.1, -0.1}, {-0.5, 0.1, 0.1}},
      {"from +x", {0.5, -0.1, -0.1}, {1.0, 0.1, 0.1}},
      {"from -y", {-0.1, -1.0, -0.1}, {0.1, -0.5, 0.1}},
      {"from +y", {-0.1, 0.5, -0.1}, {0.1, 1.0, 0.1}},
      {"from -z", {-0.1, -0.1, -1.0}, {0.1, 0.1, -0.5}},
      {"from +z", {-0.1, -0.1, 0.5}, {0.1, 0.1, 1.0}},
  };
  for (const Touching& c : touching) {
    hits.clear();
    query_box(touch.world, c.min, c.max, nullptr, nullptr, hits);
    EXPECT(c.what, hits.size() == 1 && hits[0].body == ball);
  }
  // Two boxes in the same place tie on every ray: the closest form answers the body made first.
  Scene tie({}, false);
  const BodyId first = tie.add(MotionType::is_static, make_box({0.5, 0.5, 0.5}), {0.0, 0.0, 0.0}, 0, 1);
  tie.add(MotionType::is_static, make_box({0.5, 0.5, 0.5}), {0.0, 0.0, 0.0}, 0, 2);
  all.clear();
  cast_ray(tie.world, {-5.0, 0.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, all);
  EXPECT("two boxes in one place are both hit at the same fraction", all.size() == 2 && all[0].fraction == all[1].fraction);
  EXPECT("of a tie the closest ray answers the body made first",
         cast_ray_closest(tie.world, {-5.0, 0.0, 0.0}, {10.0, 0.0, 0.0}, nullptr, nullptr, hit) && hit.leaf.body == first &&
             hit.leaf.user_data == 1);
}

void meshes_and_hulls() {
  // Two triangles of a unit square in the x-z plane at y 0, facing up; materials 0 and 1.
  const glm::vec3 v[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
  const MeshTriangle tris[2] = {{0, 2, 1, 0}, {0, 3, 2, 1}};
  const u32 materials[2] = {0, 44};
  ShapeRef mesh = make_mesh(v, 4, tris, 2, materials, 2);
  EXPECT("a mesh keeps its triangles and materials",
         shape_kind(mesh) == ShapeKind::mesh && shape_triangle_count(mesh) == 2 && shape_mesh_material(mesh, 1) == 44 &&
             shape_triangle_material(mesh, 1) == 1);
  const char* error = nullptr;
  EXPECT("no triangles is refused", !make_mesh(v, 4, nullptr, 0, nullptr, 0));
  {
    // Each refusal with its own reason; every corner of a triangle is checked.
    const glm::vec3 nan_corner[4] = {{-1, 0, -1}, {1, 0, -1}, {1, NAN, 1}, {-1, 0, 1}};
    const glm::vec3 nan_first[4] = {{INFINITY, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    const MeshTriangle past[3][1] = {{{9, 1, 2, 0}}, {{0, 9, 2, 0}}, {{0, 1, 9, 0}}};
    const MeshTriangle far_material[1] = {{0, 1, 2, 2}};
    const MeshTriangle any_material[1] = {{0, 1, 2, 1}};
    struct Case {
      const char* what;
      const glm::vec3* vertices;
      const MeshTriangle* triangles;
      u32 triangle_count;
      const u32* materials;
      const char* reason;
    };
    const Case cases[] = {
        {"no triangles", v, tris, 0, nullptr, "the mesh has no triangles"},
        {"a vertex not finite", nan_corner, tris, 2, nullptr, "a vertex is not finite"},
        {"the first vertex not finite", nan_first, tris, 2, nullptr, "a vertex is not finite"},
        {"a first corner past the vertices", v, past[0], 1, nullptr, "a triangle names a vertex past the vertex list"},
        {"a second corner past the vertices", v, past[1], 1, nullptr, "a triangle names a vertex past the vertex list"},
        {"a third corner past the vertices", v, past[2], 1, nullptr, "a triangle names a vertex past the vertex list"},
        {"a material past the list", v, far_material, 1, materials, "a triangle names a material past the material list"},
        {"a material other than 0 without a list", v, any_material, 1, nullptr, "a triangle names a material past the material list"},
    };
    for (const Case& c : cases) {
      error = nullptr;
      const bool refused = !make_mesh(c.vertices, 4, c.triangles, c.triangle_count, c.materials, c.materials ? 2 : 0, &error);
      EXPECT(c.what, refused && error && std::string(error) == c.reason);
    }
  }

  Scene s({}, false);
  shape_set_user_data(mesh, 3);
  CompoundPart part{mesh, {0.0, 0.0, 0.0}};
  s.add(MotionType::is_static, make_compound(&part, 1), {0.0, 0.0, 0.0}, 0, 30);
  RayHit hit;
  EXPECT("a mesh triangle is hit from behind",
         cast_ray_closest(s.world, {0.5, -1.0, 0.0}, {0.0, 2.0, 0.0}, nullptr, nullptr, hit) && approx(hit.fraction, 0.5, 1e-4) &&
             hit.triangle >= 0 && hit.leaf.sub_user_data == 3);
  std::vector<LeafHit> near;
  collide_sphere(s.world, {0.0, 0.55, 0.0}, 0.5, 0.1, nullptr, nullptr, near);
  EXPECT("a sphere just above the mesh touches it", near.size() == 1);
  {
    // One triangle a (0,0,0), b (2,0,0), c (0,0,2): a sphere reaches it just past its distance to
    // the nearest corner, edge or face, and just short of it does not.
    const glm::vec3 corners3[3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
    const MeshTriangle one[1] = {{0, 1, 2, 0}};
    Scene m({}, false);
    m.add(MotionType::is_static, make_mesh(corners3, 3, one, 1, nullptr, 0), {0.0, 0.0, 0.0});
    struct Case {
      const char* what;
      glm::dvec3 centre;
      f64 distance;
    };
    const Case cases[] = {
        {"nearest corner a", {-1.0, 0.5, -1.0}, 1.5},
        {"nearest corner b", {3.0, 0.5, -1.0}, 1.5},
        {"nearest corner c", {-1.0, 0.5, 3.0}, 1.5},
        {"nearest edge ab", {1.0, 0.5, -1.0}, std::sqrt(1.25)},
        {"nearest edge ac", {-1.0, 0.5, 1.0}, std::sqrt(1.25)},
        {"nearest edge bc", {2.5, 0.5, 1.5}, 1.5},
        {"nearest the face", {0.5, 0.5, 0.25}, 0.5},
    };
    for (const Case& c : cases) {
      std::vector<LeafHit> in, out;
      collide_sphere(m.world, c.centre, c.distance + 0.002, 0.0, nullptr, nullptr, in);
      collide_sphere(m.world, c.centre, c.distance - 0.002, 0.0, nullptr, nullptr, out);
      EXPECT(c.what, in.size() == 1 && out.empty());
    }
  }
  Events e;
  world_set_contact_listener(s.world, e.listener());
  s.add(MotionType::dynamic, make_sphere(0.25), {-0.5, 0.24, 0.5}, 0, 31);
  s.steps(1);
  EXPECT("a ball on the second triangle meets its material",
         e.count('a') == 1 && (e.rows[0].contact.material_a == 44 || e.rows[0].contact.material_b == 44));

  const glm::vec3 corners[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}};
  ShapeRef hull = make_convex_hull(corners, 5, 0.05);
  EXPECT("a hull of a corner tetrahedron has its volume and 4 corners",
         shape_kind(hull) == ShapeKind::convex_hull && approx(shape_volume(hull), 1.0 / 6.0, 1e-9) && shape_hull_point_count(hull) == 4);
  EXPECT("its radius is at most the one asked", shape_convex_radius(hull) > 0.0 && shape_convex_radius(hull) <= 0.05);
  const glm::vec3 flat[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
  const glm::vec3 nan_point[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, NAN, 0.1f}};
  struct HullCase {
    const char* what;
    const glm::vec3* points;
    u32 count;
    f64 radius;
    const char* reason;
  };
  const HullCase hull_cases[] = {
      {"coplanar points", flat, 4, 0.0, "the points span no volume"},
      {"three points", corners, 3, 0.0, "fewer than 4 points"},
      {"no points", nullptr, 5, 0.0, "fewer than 4 points"},
      {"a negative radius", corners, 5, -0.01, "the radius is negative or not finite"},
      {"a radius NaN", corners, 5, kNaN, "the radius is negative or not finite"},
      {"a point not finite", nan_point, 5, 0.0, "a point is not finite"},
  };
  for (const HullCase& c : hull_cases) {
    error = nullptr;
    EXPECT(c.what, !make_convex_hull(c.points, c.count, c.radius, &error) && error && std::string(error) == c.reason);
  }
  // The least volume a hull keeps is 1e-12: a corner tetrahedron 3e-11 high holds 5e-12, one
  // 3e-12 high 5e-13.
  const glm::vec3 thin[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3e-11f}}, thinner[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3e-12f}};
  error = nullptr;
  EXPECT("a hull of volume 5e-12 is kept, one of 5e-13 spans no volume",
         approx(shape_volume(make_convex_hull(thin, 4, 0.0)), 5e-12, 1e-15) && !make_convex_hull(thinner, 4, 0.0, &error) && error &&
             std::string(error) == "the points span no volume");
  ShapeRef sharp = make_convex_hull(corners, 5, 0.0);
  EXPECT("a hull of radius 0 keeps its corners sharp", sharp && shape_convex_radius(sharp) == 0.0 && shape_hull_point_count(sharp) == 4);
  Scene h({}, false);
  h.add(MotionType::is_static, hull, {0.0, 0.0, 0.0});
  EXPECT("a ray hits the hull's face at its extent",
         cast_ray_closest(h.world, {0.2, 0.2, -1.0}, {0.0, 0.0, 2.0}, nullptr, nullptr, hit) && approx(hit.fraction, 0.5, 2e-3));

  // A hull whose points lie away from its origin (its centre of mass at (12.5, 0.5, 0.5)): swept
  // and tested where its points put it, over the floor's x 0 to 1, not mirrored off it.
  const glm::vec3 far_cube[8] = {{12, 0, 0}, {13, 0, 0}, {12, 1, 0}, {13, 1, 0}, {12, 0, 1}, {13, 0, 1}, {12, 1, 1}, {13, 1, 1}};
  ShapeRef far_hull = make_convex_hull(far_cube, 8, 0.0);
  Scene f;
  const BodyId far_body = f.add(MotionType::dynamic, far_hull, {0.0, 10.0, 0.0});
  EXPECT("a body of that hull has its centre of mass at its points' middle",
         glm::length(body_center_of_mass(f.world, far_body) - glm::dvec3(12.5, 10.5, 0.5)) < 1e-5);
  destroy_bodies(f.world, &far_body, 1);
  std::vector<ShapeHit> shape_hits;
  cast_shape(f.world, far_hull, {-12.0, 3.0, -0.5}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {0.0, -4.0, 0.0}, nullptr, nullptr, BodyId{},
             shape_hits);
  EXPECT("an offset hull swept down lands on the floor at its points' place",
         shape_hits.size() == 1 && shape_hits[0].leaf.body == f.floor && approx(shape_hits[0].fraction, 0.75, 2e-3) &&
             shape_hits[0].point.x >= -0.01 && shape_hits[0].point.x <= 1.01 && shape_hits[0].point.z >= -0.51 &&
             shape_hits[0].point.z <= 0.51);
  shape_hits.clear();
  collide_shape(f.world, far_hull, {-12.0, 0.02, -0.5}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.05, nullptr, nullptr, BodyId{}, shape_hits);
  EXPECT("and tested 0.02 over the floor it is within 0.05 of it",
         !shape_hits.empty() && shape_hits[0].leaf.body == f.floor && approx(shape_hits[0].distance, 0.02, 2e-3));
}

void forces_and_bounds() {
  Scene s({}, false);
  WorldSettings none;
  none.gravity = glm::dvec3(0.0);
  world_set_gravity(s.world, none.gravity);
  BodySettings b;
  b.shape = make_box({0.5, 0.5, 0.5});
  b.mass_mode = MassMode::scaled_to_mass;
  b.mass = 2.0f;
  b.linear_damping = b.angular_damping = 0.0f;
  BodyId box = s.add(b);
  body_add_force(s.world, box, {2.0f, 0.0f, 0.0f});
  s.steps(1);
  EXPECT("a force accelerates for one step", approx(body_linear_velocity(s.world, box).x, kDt, 1e-4));
  s.steps(1);
  EXPECT("and is gone after it", approx(body_linear_velocity(s.world, box).x, kDt, 1e-4));
  body_add_impulse_at(s.world, box, {0.0f, 0.0f, 1.0f}, {0.5, 0.0, 0.0});
  EXPECT("an impulse off the centre also spins", body_linear_velocity(s.world, box).z > 0.4f && std::abs(body_angular_velocity(s.world, box).y) > 0.1f);
  glm::dvec3 lo, hi;
  const glm::dvec3 at = body_position(s.world, box);
  EXPECT("a box's bounds cover it", body_aabb(s.world, box, lo, hi) && lo.y <= at.y - 0.5 && hi.y >= at.y + 0.5 && hi.x - lo.x >= 1.0);
  EXPECT("a stale body has none", !body_aabb(s.world, BodyId{}, lo, hi) && lo == glm::dvec3(0.0));
}

void temp_memory() {
  TempAllocator t(256);
  EXPECT("a size of 0 gives null", t.allocate(0) == nullptr && t.used() == 0);
  u8* a = static_cast<u8*>(t.allocate(1));
  u8* b = static_cast<u8*>(t.allocate(33));
  EXPECT("sizes round up to 32 bytes", a && b == a + 32 && t.used() == 96 && ((uintptr_t)a & 31) == 0);
  i32 lines = vorn::test::count_problem_lines("Freeing in the wrong order", [&] { t.free(a, 1); });
  EXPECT("a free out of order is reported and changes nothing", lines == 1 && t.refused_frees() == 1 && t.used() == 96);
  t.free(b, 33);
  t.free(a, 1);
  EXPECT("frees newest first empty the stack", t.used() == 0);
  lines = vorn::test::count_problem_lines("Out of memory trying to allocate 300 bytes", [&] { a = static_cast<u8*>(t.allocate(300)); });
  EXPECT("past the capacity: null and the line", lines == 1 && !a && t.used() == 0);
  EXPECT("the steps' allocator holds 10 MiB and is empty between steps",
         temp_allocator().capacity() == 10485760 && temp_allocator().used() == 0);
}

// A tapered cylinder's side is sixteen flat faces, a corner at every sixteenth of a turn from +x:
// rays across its middle height (radius 0.75) meet each corner at the radius and each face's
// middle at cos(pi / 16) of it, both out by the hull's margin.
void tapered_cylinder_faces() {
  Scene s({}, false);
  s.add(MotionType::is_static, make_tapered_cylinder(1.0, 0.5, 1.0), {0.0, 0.0, 0.0});
  f64 margin = 0.0;
  i32 off = 0;
  std::string seen;
  for (i32 i = 0; i < 32; ++i) {
    const f64 a = M_PI * i / 16.0;
    const glm::dvec3 dir(std::cos(a), 0.0, std::sin(a));
    RayHit hit;
    const f64 at = cast_ray_closest(s.world, dir * 5.0, -dir * 5.0, nullptr, nullptr, hit) ? 5.0 - 5.0 * hit.fraction : 0.0;
    const f64 face = i % 2 ? 0.75 * std::cos(M_PI / 16.0) : 0.75;
    if (i == 0) margin = at - face;
    if (!approx(at - face, margin, 1e-4)) off += 1, seen += " " + std::to_string(i) + ": " + std::to_string(at);
  }
  EXPECT("rays at the corners and the faces' middles meet the sixteen-sided side (off:" + seen + ")",
         off == 0 && margin > 0.0 && margin < 0.05);
}

// A compound holds its parts' volumes together, and takes a part's turn given at any length as
// the unit turn: a tapered capsule (its centre of mass off its middle) turned a quarter about z
// by a turn of length 2 sits where the unit turn puts it.
void compound_parts() {
  ShapeRef box = make_box({1.0, 2.0, 3.0}), ball = make_sphere(1.0);
  const CompoundPart two[2] = {{box, {-3.0, 0.0, 0.0}}, {ball, {3.0, 0.0, 0.0}}};
  EXPECT("a compound's volume is its parts'", approx(shape_volume(make_compound(two, 2)), 48.0 + 4.0 / 3.0 * M_PI, 1e-9));
  const glm::quat quarter = glm::angleAxis(1.5707964f, glm::vec3(0.0f, 0.0f, 1.0f));
  ShapeRef cone = make_tapered_capsule(1.0, 0.3, 0.8);
  const CompoundPart unit_turn{cone, {0.0, 0.0, 0.0}, quarter}, long_turn{cone, {0.0, 0.0, 0.0}, quarter * 2.0f};
  std::string seen;
  bool same = true;
  for (f64 x : {-1.0, -0.5, 0.0, 0.5, 1.0, 1.5}) {
    f64 at[2] = {0.0, 0.0};
    for (i32 k = 0; k < 2; ++k) {
      Scene s({}, false);
      s.add(MotionType::is_static, make_compound(k ? &long_turn : &unit_turn, 1), {0.0, 0.0, 0.0});
      RayHit hit;
      if (cast_ray_closest(s.world, {x, 5.0, 0.0}, {0.0, -10.0, 0.0}, nullptr, nullptr, hit)) at[k] = 5.0 - 10.0 * hit.fraction;
    }
    same = same && at[0] > 0.2 && approx(at[0], at[1], 1e-6);
    seen += " " + std::to_string(at[0]) + "/" + std::to_string(at[1]);
  }
  EXPECT("a part turned by a turn of length 2 lies where the unit turn puts it (tops" + seen + ")", same);
}

// The validate answers of a substep are kept per body pair in a table of open slots: seven balls
// on the floor, seven pairs, are asked once each.
void validate_once_a_pair() {
  Scene s;
  struct Asked {
    i32 calls = 0;
    static bool validate(void* c, const ContactPair&) {
      static_cast<Asked*>(c)->calls += 1;
      return true;
    }
  } asked;
  for (i32 i = 0; i < 7; ++i) s.add(MotionType::dynamic, make_sphere(0.5), {-7.0 + 2.0 * i, 0.49, 0.0});
  s.steps(2);
  world_set_contact_listener(s.world, {Asked::validate, nullptr, nullptr, nullptr, &asked});
  s.steps(1);
  EXPECT("seven touching pairs are asked once each in a substep (asked " + std::to_string(asked.calls) + ")", asked.calls == 7);
}

// A contact's depth is its deepest point's: a box tilted a little about z and x, its lowest
// corner 0.015 into the floor and the other three lower ones less. A sensor box lying flat (four
// points) keeps none of them for the solver, and falls through.
void contact_depth_and_sensor_points() {
  for (f32 sign : {1.0f, -1.0f}) {
    Scene s;
    Events e;
    world_set_contact_listener(s.world, e.listener());
    BodySettings b;
    b.shape = make_box({0.5, 0.5, 0.5});
    b.rotation = glm::angleAxis(sign * 0.01f, glm::vec3(0.0f, 0.0f, 1.0f)) * glm::angleAxis(sign * 0.004f, glm::vec3(1.0f, 0.0f, 0.0f));
    f64 lowest = 0.0;
    for (i32 c = 0; c < 8; ++c) {
      const glm::vec3 corner((c & 1) ? 0.5f : -0.5f, (c & 2) ? 0.5f : -0.5f, (c & 4) ? 0.5f : -0.5f);
      lowest = std::min(lowest, (f64)(b.rotation * corner).y);
    }
    b.position = {0.0, -lowest - 0.015, 0.0};
    s.add(b);
    s.steps(1);
    const Contact* k = e.rows.empty() ? nullptr : &e.rows[0].contact;
    EXPECT("a box tilted " + std::string(sign > 0 ? "one way" : "the other") + " is 0.015 deep at its lowest corner (" +
               (k ? std::to_string(k->depth) : "none") + ", " + (k ? std::to_string(k->point_count) : "0") + " points)",
           k && k->point_count >= 3 && approx(k->depth, 0.015, 1e-3));
  }
  Scene s;
  Events e;
  e.sensor = true;
  world_set_contact_listener(s.world, e.listener());
  const BodyId box = s.add(MotionType::dynamic, make_box({0.5, 0.5, 0.5}), {0.0, 0.49, 0.0});
  for (i32 i = 0; i < 30; ++i) s.steps(1);
  EXPECT("a sensor box lying flat falls through the floor", body_position(s.world, box).y < -0.5);
}

// Each triangle of a mesh has its own front side and material, the last as the first: two
// triangles of a square, the second tilted up along x, met by a ball swept down and one resting.
void mesh_triangle_sides() {
  const glm::vec3 v[4] = {{-1.0f, 0.0f, -1.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f}};
  const MeshTriangle t[2] = {{0, 2, 1, 0}, {1, 2, 3, 1}};
  const u32 materials[2] = {21, 22};
  Scene s({}, false);
  s.add(MotionType::is_static, make_mesh(v, 4, t, 2, materials, 2), {0.0, 0.0, 0.0});
  const glm::dvec3 second = glm::normalize(glm::cross(glm::dvec3(v[2] - v[1]), glm::dvec3(v[3] - v[1])));
  struct Case {
    const char* what;
    f64 x;
    i32 triangle;
    u32 material;
    glm::dvec3 front;
  };
  const Case cases[] = {{"the first triangle", -0.6, 0, 21, {0.0, 1.0, 0.0}}, {"the second, tilted", 0.5, 1, 22, second}};
  for (const Case& c : cases) {
    std::vector<ShapeHit> swept, touching;
    cast_shape(s.world, make_sphere(0.1), {c.x, 2.0, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {0.0, -4.0, 0.0}, nullptr, nullptr, BodyId{},
               swept);
    collide_shape(s.world, make_sphere(0.1), {c.x, (c.x > 0.0 ? 0.5 * c.x : 0.0) + 0.05, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.0,
                  nullptr, nullptr, BodyId{}, touching);
    bool ok = swept.size() == 1 && touching.size() == 1;
    for (const std::vector<ShapeHit>* hits : {&swept, &touching})
      for (const ShapeHit& h : *hits) ok = ok && h.triangle == c.triangle && h.material == c.material && glm::length(h.face_normal - c.front) < 1e-5;
    EXPECT(std::string(c.what) + ": swept onto and touched, its triangle, material and front side", ok);
  }
}

void register_rigid3d_tests() {
  vorn::test::register_test("rigid3d", "shapes and masses", shapes_and_masses);
  vorn::test::register_test("rigid3d", "refused shapes", refused_shapes);
  vorn::test::register_test("rigid3d", "tapered capsules", tapered_capsules);
  vorn::test::register_test("rigid3d", "compound user data", compound_user_data);
  vorn::test::register_test("rigid3d", "ids and sequences", ids_and_sequences);
  vorn::test::register_test("rigid3d", "body limit", body_limit);
  vorn::test::register_test("rigid3d", "layer filter", layer_filter);
  vorn::test::register_test("rigid3d", "resting contact", resting_contact);
  vorn::test::register_test("rigid3d", "activation events", activation_events);
  vorn::test::register_test("rigid3d", "motion types", motion_types);
  vorn::test::register_test("rigid3d", "refused values", refused_values);
  vorn::test::register_test("rigid3d", "stale ids", stale_ids);
  vorn::test::register_test("rigid3d", "live settings", live_settings);
  vorn::test::register_test("rigid3d", "debug draw", debug_draw);
  vorn::test::register_test("rigid3d", "shape drawing", shape_drawing);
  vorn::test::register_test("rigid3d", "motion quality", motion_quality);
  vorn::test::register_test("rigid3d", "kinematic vs non-dynamic", kinematic_vs_non_dynamic);
  vorn::test::register_test("rigid3d", "gyroscopic force", gyroscopic_force);
  vorn::test::register_test("rigid3d", "internal edges", internal_edges);
  vorn::test::register_test("rigid3d", "contact events", contact_events);
  vorn::test::register_test("rigid3d", "contact settings", contact_settings);
  vorn::test::register_test("rigid3d", "queries", queries);
  vorn::test::register_test("rigid3d", "meshes and hulls", meshes_and_hulls);
  vorn::test::register_test("rigid3d", "forces and bounds", forces_and_bounds);
  vorn::test::register_test("rigid3d", "temporary memory", temp_memory);
  vorn::test::register_test("rigid3d", "a tapered cylinder's sixteen faces", tapered_cylinder_faces);
  vorn::test::register_test("rigid3d", "a compound's volume and its parts' turns", compound_parts);
  vorn::test::register_test("rigid3d", "validate once a pair", validate_once_a_pair);
  vorn::test::register_test("rigid3d", "a contact's depth; a sensor's four points", contact_depth_and_sensor_points);
  vorn::test::register_test("rigid3d", "each mesh triangle's side and material", mesh_triangle_sides);
}

}  // namespace

VORN_TEST_REGISTRAR(register_rigid3d_tests);

}}  // namespace VORN_UNIT
