// The 2D rigid-body layer: ids and their generations, the 64-bit filter, hulls, shapes,
// chains, stepping, the buffered events and joints, checked by behaviour with tolerances.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/physics/rigid2d/vorn.rigid2d.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("rigid2d");

using namespace vorn::rigid2d;
using vorn::test::approx;

// A world that goes with the scope.
struct Scene {
  WorldId world;
  explicit Scene(Vec2 gravity = {0.0f, -10.0f}) {
    WorldDef def = default_world_def();
    def.gravity = gravity;
    world = create_world(def);
  }
  ~Scene() { destroy_world(world); }
  BodyId body(BodyType type, Vec2 at, u64 user = 0) {
    BodyDef def = default_body_def();
    def.type = type;
    def.position = at;
    def.user_data = user;
    return create_body(world, def);
  }
  ShapeId box(BodyId b, float hw, float hh, ShapeDef def = default_shape_def()) {
    return create_polygon_shape(b, def, make_box(hw, hh));
  }
  void steps(i32 n, float dt = 1.0f / 60.0f) {
    for (i32 i = 0; i < n; ++i) world_step(world, dt, 4);
  }
};

void ids_and_generations() {
  WorldId stale_world;
  BodyId stale_body;
  ShapeId stale_shape;
  {
    Scene s;
    EXPECT("a world is created", world_is_valid(s.world));
    stale_body = s.body(BodyType::dynamic, {1.0f, 2.0f}, 77);
    stale_shape = s.box(stale_body, 0.5f, 0.5f);
    EXPECT("the body keeps its user data", body_user_data(stale_body) == 77);
    EXPECT("the shape names its body", shape_body(stale_shape) == stale_body);
    destroy_body(stale_body);
    EXPECT("a destroyed body's id is stale", !body_is_valid(stale_body));
    EXPECT("a body destroy retires its shapes", !shape_is_valid(stale_shape));
    BodyId reused = s.body(BodyType::dynamic, {0.0f, 0.0f});
    EXPECT("a reused slot gets a new generation", reused.index1 == stale_body.index1 && !(reused == stale_body));
    destroy_body(stale_body);
    EXPECT("a stale destroy leaves the slot's new body alone", body_is_valid(reused));
    body_set_transform(stale_body, {9.0f, 9.0f}, Rot{});
    EXPECT("a stale id moves nothing", approx(body_position(reused).x, 0.0f));
    stale_shape = s.box(reused, 0.5f, 0.5f);
    stale_world = s.world;
    stale_body = reused;
  }
  EXPECT("a destroyed world's id is stale", !world_is_valid(stale_world));
  EXPECT("its bodies are stale", !body_is_valid(stale_body));
  EXPECT("its shapes are stale", !shape_is_valid(stale_shape));
  Scene again;
  EXPECT("a world in the same slot does not revive old ids",
         world_is_valid(again.world) && !body_is_valid(stale_body) && !shape_is_valid(stale_shape));
  EXPECT("stale ids read as empty", body_user_data(stale_body) == 0 && shape_user_data(stale_shape) == 0);
  world_step(stale_world, 0.1f, 4);
  destroy_shape(stale_shape);
  destroy_world(stale_world);
  EXPECT("calls on stale ids do nothing", world_is_valid(again.world));
  // Two worlds at once: each body names its own.
  Scene other;
  const BodyId here = again.body(BodyType::dynamic, {0.0f, 0.0f});
  const BodyId there = other.body(BodyType::dynamic, {0.0f, 0.0f});
  EXPECT("a body names its world", body_world(here).bits == again.world.bits && body_world(there).bits == other.world.bits &&
                                       again.world.bits != other.world.bits);
}

// Stale ids of a reused slot and of a destroyed world read as empty and change nothing of what
// now lives in the slot.
void stale_reads() {
  WorldId dead_world;
  BodyId dead_body;
  {
    Scene dead;
    dead_body = dead.body(BodyType::dynamic, {1.0f, 1.0f});
    dead.box(dead_body, 0.5f, 0.5f);
    dead_world = dead.world;
  }
  Scene s;
  BodyId ground = s.body(BodyType::is_static, {0.0f, -5.0f});
  BodyId gone = s.body(BodyType::dynamic, {1.0f, 2.0f}, 5);
  ShapeId gone_shape = s.box(gone, 0.5f, 0.5f);
  JointDef jd;
  jd.kind = JointKind::weld;
  jd.body_a = ground;
  jd.body_b = gone;
  JointId gone_joint = create_joint(s.world, jd);
  destroy_body(gone);
  BodyDef bd = default_body_def();
  bd.type = BodyType::dynamic;
  bd.position = {3.0f, 4.0f};
  bd.rotation = make_rot(0.5f);
  bd.linear_velocity = {1.0f, 2.0f};
  bd.user_data = 9;
  BodyId live = create_body(s.world, bd);
  ShapeDef sd = default_shape_def();
  sd.user_data = 8;
  sd.is_sensor = true;
  sd.filter = {2, 6, 0};
  ShapeId live_shape = create_circle_shape(live, sd, Circle{{0.0f, 0.0f}, 0.5f});
  jd.kind = JointKind::revolute;
  jd.body_b = live;
  JointId live_joint = create_joint(s.world, jd);
  EXPECT("the new body, shape and joint take the freed slots",
         live.index1 == gone.index1 && live_shape.index1 == gone_shape.index1 && joint_is_valid(live_joint));

  struct Stale {
    const char* what;
    BodyId body;
    ShapeId shape;
    JointId joint;
  };
  const Stale stale[] = {{"ids of a reused slot", gone, gone_shape, gone_joint}, {"a body of a destroyed world", dead_body, {}, {}},
                         {"the null ids", BodyId{}, ShapeId{}, JointId{}}};
  auto weld_to = [&](BodyId b) {
    JointDef d;
    d.kind = JointKind::weld;
    d.body_a = ground;
    d.body_b = b;
    return d;
  };
  for (const Stale& c : stale) {
    std::vector<Vec2> points;
    std::vector<i32> counts;
    shape_outlines(c.shape, points, counts);
    std::vector<ContactData> contacts{ContactData{}};
    body_contact_data(c.body, contacts);
    std::vector<ShapeId> overlaps{ShapeId{}};
    shape_sensor_overlaps(c.shape, overlaps);
    const Aabb box = shape_aabb(c.shape);
    const Filter f = shape_filter(c.shape);
    const bool empty = !body_is_valid(c.body) && body_position(c.body).x == 0.0f && body_position(c.body).y == 0.0f &&
                       body_rotation(c.body).c == 1.0f && body_rotation(c.body).s == 0.0f && body_transform(c.body).p.x == 0.0f &&
                       body_linear_velocity(c.body).x == 0.0f && body_linear_velocity(c.body).y == 0.0f && !body_is_awake(c.body) &&
                       body_type(c.body) == BodyType::is_static && body_user_data(c.body) == 0 &&
                       !world_is_valid(body_world(c.body)) && !shape_is_valid(c.shape) && shape_body(c.shape).index1 == 0 &&
                       shape_user_data(c.shape) == 0 && box.lower.x == 0.0f && box.upper.y == 0.0f && points.empty() &&
                       counts.empty() && !shape_is_sensor(c.shape) && f.category == 1 && f.mask == ~u64{0} && f.group == 0 &&
                       contacts.empty() && overlaps.empty() && !joint_is_valid(c.joint) && joint_position(c.joint) == 0.0f &&
                       joint_speed(c.joint) == 0.0f && joint_constraint_force(c.joint).y == 0.0f;
    EXPECT(std::string(c.what) + " read as empty", empty);
    body_set_transform(c.body, {9.0f, 9.0f}, make_rot(1.0f));
    body_set_linear_velocity(c.body, {9.0f, 9.0f});
    body_set_awake(c.body, false);
    body_set_type(c.body, BodyType::is_static);
    body_set_linear_damping(c.body, 5.0f);
    body_set_angular_damping(c.body, 5.0f);
    body_set_gravity_scale(c.body, 0.0f);
    body_enable_sleep(c.body, false);
    body_set_fixed_rotation(c.body, true);
    body_apply_force(c.body, {9.0f, 0.0f}, {0.0f, 0.0f});
    body_apply_force_to_center(c.body, {9.0f, 0.0f});
    body_apply_torque(c.body, 9.0f);
    body_apply_linear_impulse(c.body, {9.0f, 0.0f}, {0.0f, 0.0f});
    body_apply_linear_impulse_to_center(c.body, {9.0f, 0.0f});
    body_apply_angular_impulse(c.body, 9.0f);
    shape_set_filter(c.shape, Filter{4, 4, -1});
    destroy_shape(c.shape);
    destroy_joint(c.joint);
    destroy_body(c.body);
    EXPECT("a shape or joint on a stale body is refused",
           !shape_is_valid(s.box(c.body, 0.5f, 0.5f)) && !joint_is_valid(create_joint(s.world, weld_to(c.body))));
  }
  body_set_transform(live, {7.0f, 7.0f}, Rot{NAN, 0.0f});
  body_set_transform(live, {7.0f, 7.0f}, Rot{1.0f, NAN});
  body_set_transform(live, {NAN, 7.0f}, Rot{});
  body_set_linear_velocity(live, {INFINITY, 0.0f});
  const Filter f = shape_filter(live_shape);
  EXPECT("what lives in the slots keeps every value, refusing a pose or velocity not finite",
         body_is_valid(live) && approx(body_position(live).x, 3.0f) && approx(body_position(live).y, 4.0f) &&
             approx(rot_angle(body_rotation(live)), 0.5f, 1e-5f) && approx(body_linear_velocity(live).x, 1.0f) &&
             approx(body_linear_velocity(live).y, 2.0f) && body_is_awake(live) && body_type(live) == BodyType::dynamic &&
             body_user_data(live) == 9 && shape_is_valid(live_shape) && shape_user_data(live_shape) == 8 && shape_is_sensor(live_shape) &&
             f.category == 2 && f.mask == 6 && f.group == 0 && joint_is_valid(live_joint));
  world_set_gravity(dead_world, {0.0f, 5.0f});
  world_step(dead_world, 0.1f, 4);
  std::vector<RayHit> rays{RayHit{}};
  cast_ray(dead_world, {0.0f, 5.0f}, {0.0f, -10.0f}, {}, rays);
  std::vector<ShapeId> found{ShapeId{}};
  overlap_aabb(dead_world, Aabb{{-9.0f, -9.0f}, {9.0f, 9.0f}}, {}, found);
  std::vector<ShapeId> round{ShapeId{}};
  overlap_circle(dead_world, {0.0f, 0.0f}, 9.0f, {}, round);
  std::vector<MoverPlane> planes{MoverPlane{}};
  collide_mover(dead_world, Capsule{{0.0f, 0.0f}, {0.0f, 1.0f}, 0.5f}, {}, planes);
  EXPECT("a destroyed world answers nothing",
         world_gravity(dead_world).y == 0.0f && !body_is_valid(create_body(dead_world, bd)) &&
             !cast_ray_closest(dead_world, {0.0f, 5.0f}, {0.0f, -10.0f}, {}).hit && rays.empty() && found.empty() && round.empty() &&
             planes.empty() && world_contact_events(dead_world).begin->empty() && world_sensor_events(dead_world).begin->empty() &&
             !joint_is_valid(create_joint(dead_world, jd)));
}

void hulls() {
  struct Case {
    const char* name;
    std::vector<Vec2> points;
    i32 count;
    bool unit_square = false;  // the hull is the four corners of the unit square
  };
  const Case cases[] = {
      {"a square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4, true},
      {"a square with an inner point", {{0, 0}, {1, 0}, {0.5f, 0.5f}, {1, 1}, {0, 1}}, 4, true},
      {"a collinear midpoint is dropped", {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0, 1}}, 4, true},
      {"welded twins count once", {{0, 0}, {1, 0}, {1, 1}, {1.001f, 1.001f}, {0, 1}}, 4, true},
      {"a point just outside the bottom edge is dropped", {{0, 0}, {0.5f, -0.005f}, {1, 0}, {1, 1}, {0, 1}}, 4, true},
      {"a point just outside the top edge is dropped", {{1, 1}, {0.5f, 1.005f}, {0, 1}, {0, 0}, {1, 0}}, 4, true},
      {"a point just outside the left edge is dropped", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-0.005f, 0.5f}}, 4, true},
      {"a square's corners out of order", {{1, 1}, {0, 0}, {0, 1}, {1, 0}}, 4, true},
      {"a pentagon's corners out of order", {{2, 1}, {-1, -1}, {0, 2}, {1, -1}, {-2, 1}}, 5},
      {"two points", {{0, 0}, {1, 0}}, 0},
      {"three collinear points", {{0, 0}, {1, 0}, {2, 0}}, 0},
      {"three points within the slop of a line", {{0, 0}, {1, 0}, {0.5f, 0.005f}}, 0},
      {"nine points are too many", {{0, 0}, {1, 0}, {2, 0.5f}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {-1, 1}}, 0},
      {"a non-finite point", {{0, 0}, {1, 0}, {NAN, 1}}, 0},
  };
  for (const Case& c : cases) {
    Hull h = compute_hull(c.points.data(), static_cast<i32>(c.points.size()));
    EXPECT(std::string(c.name) + ": hull size", h.count == c.count);
    if (c.count > 0) EXPECT(std::string(c.name) + ": hull validates", validate_hull(h));
    if (c.unit_square) {
      bool corners = h.count == 4;
      for (Vec2 corner : {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}})
        corners = corners && std::any_of(h.points, h.points + h.count, [corner](Vec2 p) { return p.x == corner.x && p.y == corner.y; });
      EXPECT(std::string(c.name) + ": the hull is the square's corners", corners);
    }
  }
  // Far from the origin the hull is still made of the given corners only.
  const Vec2 away[3] = {{10, 10}, {11, 10}, {10, 11}};
  Hull far = compute_hull(away, 3);
  EXPECT("a triangle away from the origin keeps its own three corners",
         far.count == 3 && std::all_of(away, away + 3, [&far](Vec2 c) {
           return std::any_of(far.points, far.points + 3, [c](Vec2 p) { return p.x == c.x && p.y == c.y; });
         }));
  // A point welded to an earlier one goes; the earlier one stays a corner.
  const Vec2 twin[4] = {{0, 0}, {1, 0}, {0, 1}, {-0.012f, -0.012f}};
  Hull welded = compute_hull(twin, 4);
  EXPECT("a welded point leaves the first of the two",
         welded.count == 3 && std::any_of(welded.points, welded.points + 3, [](Vec2 p) { return p.x == 0.0f && p.y == 0.0f; }));
  Hull clockwise;
  clockwise.count = 3;
  clockwise.points[0] = {0, 0};
  clockwise.points[1] = {0, 1};
  clockwise.points[2] = {1, 0};
  EXPECT("a clockwise hull is refused", !validate_hull(clockwise));
  Hull sliver = clockwise;
  sliver.points[1] = {0.5f, 0.001f};
  sliver.points[2] = {1, 0};
  EXPECT("a sliver is refused", !validate_hull(sliver));
}

void shapes_and_refusals() {
  Scene s;
  BodyId b = s.body(BodyType::dynamic, {0, 0});
  ShapeDef def = default_shape_def();
  const Vec2 two[] = {{0, 0}, {1, 0}};
  Polygon from_two = make_polygon(compute_hull(two, 2), 0.0f);
  Polygon bad_box = make_box(-1.0f, 1.0f);
  ShapeDef slippery = def;
  slippery.friction = -1.0f;
  ShapeDef unknown = def;
  unknown.density = NAN;
  Polygon rounded = make_box(0.5f, 0.5f);
  rounded.radius = 0.1f;
  struct Case {
    const char* name;
    ShapeId id;
    bool built;
  };
  const Case cases[] = {
      {"a box", create_polygon_shape(b, def, make_box(1.0f, 0.5f)), true},
      {"a 90 degree offset box", create_polygon_shape(b, def, make_offset_box(1.0f, 0.5f, {2, 0}, make_rot(1.5707964f))), true},
      {"a rounded box", create_polygon_shape(b, def, rounded), true},
      {"a two-point polygon", create_polygon_shape(b, def, from_two), false},
      {"a negative-extent box", create_polygon_shape(b, def, bad_box), false},
      {"a circle", create_circle_shape(b, def, Circle{{0, 0}, 0.5f}), true},
      {"a negative friction", create_circle_shape(b, slippery, Circle{{0, 0}, 0.5f}), false},
      {"a non-finite density", create_circle_shape(b, unknown, Circle{{0, 0}, 0.5f}), false},
      {"a zero circle", create_circle_shape(b, def, Circle{{0, 0}, 0.0f}), false},
      {"a non-finite circle", create_circle_shape(b, def, Circle{{NAN, 0}, 1.0f}), false},
      {"a wide capsule", create_capsule_shape(b, def, Capsule{{-2, 0}, {2, 0}, 0.5f}), true},
      {"a zero-radius capsule", create_capsule_shape(b, def, Capsule{{-2, 0}, {2, 0}, 0.0f}), false},
      {"a segment", create_segment_shape(b, def, Segment{{0, 0}, {1, 0}}), true},
      {"a segment under the slop", create_segment_shape(b, def, Segment{{0, 0}, {0.001f, 0}}), false},
      {"a segment exactly the slop long", create_segment_shape(b, def, Segment{{0, 0}, {kLinearSlop, 0}}), true},
  };
  for (const Case& c : cases) EXPECT(std::string(c.name) + " is built or refused", shape_is_valid(c.id) == c.built);
  // A body whose definition holds a value not finite in any one lane is refused.
  struct Lane {
    const char* name;
    void (*spoil)(BodyDef&);
  };
  const Lane lanes[] = {
      {"position y", [](BodyDef& d) { d.position.y = NAN; }},
      {"rotation cosine", [](BodyDef& d) { d.rotation.c = NAN; }},
      {"rotation sine", [](BodyDef& d) { d.rotation.s = INFINITY; }},
      {"linear velocity x", [](BodyDef& d) { d.linear_velocity.x = NAN; }},
      {"angular velocity", [](BodyDef& d) { d.angular_velocity = -INFINITY; }},
      {"linear damping", [](BodyDef& d) { d.linear_damping = NAN; }},
      {"angular damping", [](BodyDef& d) { d.angular_damping = NAN; }},
      {"gravity scale", [](BodyDef& d) { d.gravity_scale = INFINITY; }},
  };
  for (const Lane& l : lanes) {
    BodyDef d = default_body_def();
    d.type = BodyType::dynamic;
    l.spoil(d);
    EXPECT(std::string("a body with a ") + l.name + " not finite is refused", !body_is_valid(create_body(s.world, d)));
  }

  // A capsule is one shape: it rests as a whole on the ground and dies as a whole.
  BodyId ground = s.body(BodyType::is_static, {50, 0});
  s.box(ground, 10.0f, 0.5f);
  BodyId pill = s.body(BodyType::dynamic, {50, 3});
  ShapeId capsule = create_capsule_shape(pill, def, Capsule{{-1, 0}, {1, 0}, 0.25f});
  s.steps(120);
  EXPECT("the capsule rests on its rim", approx(body_position(pill).y, 0.75f, 0.03f));
  std::vector<ContactData> contacts;
  body_contact_data(pill, contacts);
  EXPECT("its resting contacts are one shape pair", contacts.size() == 1 && contacts[0].shape_a.index1 != 0);
  {
    // The keep answer drops a pair before its manifold (asked per touching part).
    struct Asked {
      ShapeId capsule;
      u32 calls = 0;
      bool named = true;
    } asked{capsule};
    auto refuse = [](ShapeId a, ShapeId b, void* context) {
      Asked& k = *static_cast<Asked*>(context);
      k.calls += 1;
      k.named = k.named && (a == k.capsule || b == k.capsule);
      return false;
    };
    body_contact_data(pill, contacts, refuse, &asked);
    EXPECT("a pair the keep answer refuses is left out, asked with its shapes",
           contacts.empty() && asked.calls >= 1 && asked.named);
    body_contact_data(pill, contacts, [](ShapeId, ShapeId, void*) { return true; }, nullptr);
    EXPECT("a pair it keeps is listed", contacts.size() == 1);
  }
  destroy_shape(capsule);
  EXPECT("the capsule goes as one", !shape_is_valid(capsule));
  EXPECT("the body wakes when its shape goes", body_is_awake(pill));
  s.steps(1);
  body_contact_data(pill, contacts);
  EXPECT("no contact outlives the capsule's parts", contacts.empty());
}

void chains() {
  Scene s;
  BodyId ground = s.body(BodyType::is_static, {0, 0});
  // Segments collide on their right side: a floor runs from right to left.
  const Vec2 open[] = {{6, 1}, {5, 0}, {0, 0}, {-5, 0}, {-6, 1}};
  ChainDef def = default_chain_def();
  def.points = open;
  def.count = 5;
  ChainId chain = create_chain(ground, def);
  EXPECT("an open chain is made and keeps its ends as ghosts", chain_is_valid(chain) && chain_segment_count(chain) == 2);
  def.count = 3;
  EXPECT("a three-point chain is refused", !chain_is_valid(create_chain(ground, def)));
  BodyId gone = s.body(BodyType::is_static, {0, 10});
  destroy_body(gone);
  def.count = 5;
  EXPECT("a chain on a destroyed body is refused", !chain_is_valid(create_chain(gone, def)));
  def.friction = NAN;
  EXPECT("a non-finite friction refuses the chain", !chain_is_valid(create_chain(ground, def)));
  const Vec2 twin[] = {{2, 0}, {1, 0}, {1, 0}, {0, 0}};
  ChainDef doubled = default_chain_def();
  doubled.points = twin;
  doubled.count = 4;
  EXPECT("a chain with a zero-length segment is refused", !chain_is_valid(create_chain(ground, doubled)));
  const Vec2 square[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  ChainDef loop = default_chain_def();
  loop.points = square;
  loop.count = 4;
  loop.is_loop = true;
  ChainId closed = create_chain(s.body(BodyType::is_static, {20, 0}), loop);
  EXPECT("a closed four-point chain has four segments", chain_segment_count(closed) == 4);
  ShapeId segs[4];
  EXPECT("its segments are live shapes", chain_segments(closed, segs, 4) == 4 && shape_is_valid(segs[3]));

  BodyId ball = s.body(BodyType::dynamic, {0, 2});
  create_circle_shape(ball, default_shape_def(), Circle{{0, 0}, 0.5f});
  s.steps(120);
  EXPECT("a ball rests on the chain", approx(body_position(ball).y, 0.5f, 0.03f));

  // Each segment's ghost after it is the next point: a frictionless circle sent right up a hill
  // of one-metre segments (y = -x^2 / 30) meets every kink as its mirror sent left does, and
  // ends where the mirror ends. The right-going one is handed from a segment to the next by the
  // ghosts after the segments, the left-going one by those before.
  std::vector<Vec2> hill;
  auto height = [](float x) { return -x * x / 30.0f; };
  hill.push_back({11, height(11) + 1});
  for (i32 x = 10; x >= -10; --x) hill.push_back({(float)x, height((float)x)});
  hill.push_back({-11, height(-11) + 1});
  ChainDef over = default_chain_def();
  over.points = hill.data();
  over.count = (i32)hill.size();
  over.friction = 0.0f;
  float ends[2] = {0.0f, 0.0f};
  for (i32 way = 0; way < 2; ++way) {
    Scene t;
    create_chain(t.body(BodyType::is_static, {0, 0}), over);
    const float sign = way == 0 ? 1.0f : -1.0f;
    BodyDef bd = default_body_def();
    bd.type = BodyType::dynamic;
    bd.position = {-6.0f * sign, height(-6.0f) + 0.6f};
    bd.linear_velocity = {5.0f * sign, 0.0f};
    const BodyId ball = create_body(t.world, bd);
    ShapeDef sd = default_shape_def();
    sd.friction = 0.0f;
    create_circle_shape(ball, sd, Circle{{0, 0}, 0.5f});
    t.steps(120);
    ends[way] = body_position(ball).x * sign;
  }
  EXPECT("a circle sliding right over a chain's kinks ends where its mirror sliding left does (" + std::to_string(ends[0]) +
             ", " + std::to_string(ends[1]) + ")",
         std::abs(ends[0] - ends[1]) < 0.005f && ends[0] < -1.0f);
  destroy_chain(chain);
  EXPECT("a destroyed chain's id and segments are stale", !chain_is_valid(chain) && chain_segment_count(chain) == 0);
  destroy_body(body_is_valid(shape_body(segs[0])) ? shape_body(segs[0]) : BodyId{});
  EXPECT("a body destroy retires its chain", !chain_is_valid(closed) && !shape_is_valid(segs[0]));
}

void filtering() {
  // Category and mask bits above 16 decide: only the matching pair touches.
  struct Case {
    const char* name;
    Filter a;
    Filter b;
    bool touch;
  };
  const u64 high = u64{1} << 40;
  const Case cases[] = {
      {"default filters meet", Filter{}, Filter{}, true},
      {"a high category inside the mask", Filter{high, high, 0}, Filter{high, high, 0}, true},
      {"a high category outside the mask", Filter{high, ~high, 0}, Filter{high, ~high, 0}, false},
      {"one side's mask refuses", Filter{1, ~u64{0}, 0}, Filter{high, ~u64{1}, 0}, false},
      {"a shared negative group never meets", Filter{1, ~u64{0}, -3}, Filter{1, ~u64{0}, -3}, false},
      {"a shared positive group beats the masks", Filter{1, 0, 2}, Filter{1, 0, 2}, true},
  };
  for (const Case& c : cases) {
    Scene s;
    ShapeDef da = default_shape_def();
    da.filter = c.a;
    ShapeDef db = default_shape_def();
    db.filter = c.b;
    BodyId ground = s.body(BodyType::is_static, {0, 0});
    s.box(ground, 5.0f, 0.5f, da);
    BodyId box = s.body(BodyType::dynamic, {0, 2});
    s.box(box, 0.5f, 0.5f, db);
    s.steps(60);
    EXPECT(std::string(c.name) + ": rests or falls through", (body_position(box).y > 0.9f) == c.touch);
  }
  // Changing a filter after the fact takes effect on live pairs.
  Scene s;
  BodyId ground = s.body(BodyType::is_static, {0, 0});
  ShapeId floor = s.box(ground, 5.0f, 0.5f);
  BodyId box = s.body(BodyType::dynamic, {0, 1.5f});
  s.box(box, 0.5f, 0.5f);
  s.steps(30);
  shape_set_filter(floor, Filter{1, ~u64{0} & ~u64{1}, 0});
  EXPECT("the new filter reads back", shape_filter(floor).mask == (~u64{0} & ~u64{1}));
  s.steps(30);
  EXPECT("a refiltered floor lets the box through", body_position(box).y < 0.0f);
}

void stepping() {
  Scene s;
  BodyId fall = s.body(BodyType::dynamic, {0, 0});
  s.box(fall, 0.5f, 0.5f);
  s.steps(60);
  // Free fall for one second under 10 m/s²: 5 m, with the integrator's small excess.
  EXPECT("a second of free fall drops about 5 m", approx(body_position(fall).y, -5.0f, 0.1f));
  world_set_gravity(s.world, {0.0f, 0.0f});
  EXPECT("gravity reads back", approx(world_gravity(s.world).y, 0.0f));
  Vec2 before = body_position(fall);
  world_step(s.world, 0.0f, 4);
  EXPECT("a zero step moves nothing", approx(body_position(fall).y, before.y));
  BodyId rest = s.body(BodyType::dynamic, {10, 0}), awake = s.body(BodyType::dynamic, {20, 0});
  s.box(rest, 0.5f, 0.5f);
  s.box(awake, 0.5f, 0.5f);
  body_enable_sleep(awake, false);
  s.steps(120);
  EXPECT("an idle body falls asleep", !body_is_awake(rest));
  EXPECT("an idle body with sleep turned off stays awake", body_is_awake(awake));
  body_enable_sleep(awake, true);
  s.steps(120);
  EXPECT("with sleep turned on again it falls asleep", !body_is_awake(awake));
  body_set_awake(rest, true);
  EXPECT("and wakes when asked", body_is_awake(rest));
  body_set_transform(rest, {3, 4}, make_rot(1.5707964f));
  EXPECT("a set transform reads back", approx(body_position(rest).x, 3.0f) && approx(body_rotation(rest).s, 1.0f, 1e-5));
  for (float dt : {NAN, INFINITY}) {
    world_step(s.world, dt, 4);
    EXPECT("a non-finite step is ignored", approx(body_position(rest).x, 3.0f) && approx(body_position(rest).y, 4.0f));
  }
}

void contact_events() {
  Scene s;
  BodyId ground = s.body(BodyType::is_static, {0, 0}, 1);
  ShapeDef ground_def = default_shape_def();
  ground_def.enable_hit_events = true;
  ShapeId floor = s.box(ground, 5.0f, 0.5f, ground_def);
  BodyId box = s.body(BodyType::dynamic, {0, 2}, 2);
  ShapeId boxshape = s.box(box, 0.5f, 0.5f);
  i32 begins = 0, hits = 0;
  float hit_speed = 0.0f;
  for (i32 i = 0; i < 60; ++i) {
    s.steps(1);
    ContactEvents e = world_contact_events(s.world);
    for (const ContactBeginEvent& b : *e.begin) {
      ++begins;
      EXPECT("the begin names both shapes",
             (b.shape_a == floor && b.shape_b == boxshape) || (b.shape_a == boxshape && b.shape_b == floor));
      EXPECT("the begin carries its manifold", b.manifold.point_count > 0);
    }
    for (const ContactHitEvent& h : *e.hit) {
      ++hits;
      hit_speed = h.approach_speed;
    }
  }
  EXPECT("one begin for a box landing", begins == 1);
  EXPECT("a landing at speed gives a hit above 1 m/s", hits >= 1 && hit_speed > kHitSpeed);
  {
    // Without gravity a box keeps its speed to the floor: a hit needs more than the threshold.
    struct Case {
      const char* what;
      float speed;
      bool hit;
    };
    const Case cases[] = {
        {"a landing at exactly the hit speed is no hit", kHitSpeed, false},
        {"one at 1.5 times it is a hit at that speed", 1.5f * kHitSpeed, true},
    };
    for (const Case& c : cases) {
      Scene flat({0.0f, 0.0f});
      flat.box(flat.body(BodyType::is_static, {0, 0}), 5.0f, 0.5f, ground_def);
      BodyId mover = flat.body(BodyType::dynamic, {0, 1.1f});
      flat.box(mover, 0.5f, 0.5f);
      body_set_linear_velocity(mover, {0.0f, -c.speed});
      std::vector<float> speeds;
      for (i32 i = 0; i < 30; ++i) {
        flat.steps(1);
        for (const ContactHitEvent& h : *world_contact_events(flat.world).hit) speeds.push_back(h.approach_speed);
      }
      EXPECT(c.what, c.hit ? speeds.size() == 1 && approx(speeds[0], c.speed, 1e-4f) : speeds.empty());
    }
  }
  std::vector<ContactData> live;
  body_contact_data(box, live);
  EXPECT("the resting pair is live contact data", live.size() == 1 && live[0].manifold.point_count == 2);

  // A destroyed shape ends its touch: reported with the next step, its id stale.
  destroy_shape(boxshape);
  EXPECT("nothing is reported before the next step", world_contact_events(s.world).end->empty());
  s.steps(1);
  ContactEvents after = world_contact_events(s.world);
  EXPECT("the end arrives with the next step", after.end->size() == 1);
  if (after.end->size() == 1) {
    const ContactEndEvent& e = (*after.end)[0];
    ShapeId gone = e.shape_a == floor ? e.shape_b : e.shape_a;
    EXPECT("the ended shape is stale", !shape_is_valid(gone));
    EXPECT("the other side still names its body", body_user_data(shape_body(floor)) == 1);
  }
  s.steps(1);
  EXPECT("events last one step", world_contact_events(s.world).end->empty());

  // A circle touches at one point: its manifold carries that point and the normal.
  BodyId ball = s.body(BodyType::dynamic, {3.0f, 1.0f}, 3);
  create_circle_shape(ball, default_shape_def(), Circle{{0.0f, 0.0f}, 0.5f});
  s.steps(30);
  body_contact_data(ball, live);
  EXPECT("a resting circle's contact has one point, on the floor, and an upright normal",
         live.size() == 1 && live[0].manifold.point_count == 1 && approx(std::fabs(live[0].manifold.normal.y), 1.0f) &&
             std::fabs(live[0].manifold.points[0].y - 0.5f) < 0.02f);
}

void sensor_events() {
  Scene s({0.0f, 0.0f});
  BodyId zone = s.body(BodyType::is_static, {0, 0});
  ShapeDef sensor = default_shape_def();
  sensor.is_sensor = true;
  ShapeId area = s.box(zone, 1.0f, 1.0f, sensor);
  BodyId mover = s.body(BodyType::dynamic, {-3, 0});
  ShapeId visitor = create_circle_shape(mover, default_shape_def(), Circle{{0, 0}, 0.25f});
  body_set_linear_velocity(mover, {6.0f, 0.0f});
  i32 begins = 0, ends = 0, overlapping_steps = 0;
  for (i32 i = 0; i < 60; ++i) {
    s.steps(1);
    SensorEvents e = world_sensor_events(s.world);
    for (const SensorEvent& b : *e.begin) {
      ++begins;
      EXPECT("the sensor comes first", b.sensor == area && b.visitor == visitor);
    }
    ends += static_cast<i32>(e.end->size());
    std::vector<ShapeId> inside;
    shape_sensor_overlaps(area, inside);
    if (!inside.empty()) ++overlapping_steps;
  }
  EXPECT("one overlap begins and ends", begins == 1 && ends == 1);
  EXPECT("the overlap is live for some steps", overlapping_steps > 1);
  EXPECT("a sensor gives no contact events", world_contact_events(s.world).begin->empty());
  std::vector<ContactData> data;
  body_contact_data(zone, data);
  EXPECT("a sensor gives no contact data", data.empty());
}

// Keeps only contacts whose shapes both carry odd user data.
bool keep_odd(ShapeId a, ShapeId b, const Manifold&, void*) {
  return (shape_user_data(a) & 1) && (shape_user_data(b) & 1);
}

void pre_solve() {
  Scene s;
  world_set_pre_solve(s.world, keep_odd, nullptr);
  ShapeDef def = default_shape_def();
  def.enable_pre_solve_events = true;
  def.user_data = 1;
  BodyId ground = s.body(BodyType::is_static, {0, 0});
  s.box(ground, 10.0f, 0.5f, def);
  BodyId kept = s.body(BodyType::dynamic, {-3, 2});
  s.box(kept, 0.5f, 0.5f, def);
  def.user_data = 2;
  BodyId passed = s.body(BodyType::dynamic, {3, 2});
  s.box(passed, 0.5f, 0.5f, def);
  s.steps(90);
  EXPECT("a kept contact holds the body up", body_position(kept).y > 0.9f);
  EXPECT("a refused contact lets the body through", body_position(passed).y < 0.0f);
}

void queries() {
  Scene s({0.0f, 0.0f});
  BodyId a = s.body(BodyType::is_static, {2.0f, 0.0f});
  s.box(a, 0.5f, 0.5f);
  // A capsule is several parts underneath: rays and queries still report it once.
  BodyId c = s.body(BodyType::is_static, {6.0f, 0.0f});
  ShapeId capsule = create_capsule_shape(c, default_shape_def(), Capsule{{-1.0f, 0.0f}, {1.0f, 0.0f}, 0.5f});
  BodyId hidden = s.body(BodyType::is_static, {10.0f, 0.0f});
  ShapeDef other = default_shape_def();
  other.filter.category = 4;
  other.filter.mask = 4;
  ShapeId masked = s.box(hidden, 0.5f, 0.5f, other);

  std::vector<RayHit> hits;
  cast_ray(s.world, {0.0f, 0.0f}, {20.0f, 0.0f}, QueryFilter{}, hits);
  EXPECT("an all-hits ray is never clipped: one hit per shape, filters applied (category 1 misses mask 4)", hits.size() == 2);
  bool once = true;
  for (const RayHit& h : hits) once = once && (h.shape == capsule ? approx(h.fraction, 4.5f / 20.0f) : approx(h.fraction, 1.5f / 20.0f));
  EXPECT("... each at its nearest part", once);
  cast_ray(s.world, {0.0f, 0.0f}, {20.0f, 0.0f}, QueryFilter{4, 4}, hits);
  EXPECT("a filter of the other bits sees only that shape", hits.size() == 1 && hits[0].shape == masked);
  const RayHit first = cast_ray_closest(s.world, {0.0f, 0.0f}, {20.0f, 0.0f}, QueryFilter{});
  EXPECT("the closest hit is the nearest shape", first.hit && approx(first.fraction, 1.5f / 20.0f) && approx(first.normal.x, -1.0f));
  EXPECT("a zero or non-finite translation is refused",
         !cast_ray_closest(s.world, {0.0f, 0.0f}, {0.0f, 0.0f}, QueryFilter{}).hit &&
             !cast_ray_closest(s.world, {0.0f, 0.0f}, {INFINITY, 0.0f}, QueryFilter{}).hit);

  std::vector<ShapeId> found;
  overlap_aabb(s.world, Aabb{{4.0f, -1.0f}, {8.0f, 1.0f}}, QueryFilter{}, found);
  EXPECT("a box over the capsule reports it once", found.size() == 1 && found[0] == capsule);
  overlap_aabb(s.world, Aabb{{2.6f, 0.6f}, {2.7f, 0.7f}}, QueryFilter{}, found);
  EXPECT("a box just outside a shape's own bounds (inside the tree's enlarged box) reports nothing", found.empty());
  overlap_aabb(s.world, Aabb{{1.0f, 1.0f}, {0.0f, 2.0f}}, QueryFilter{}, found);
  EXPECT("an inverted box is refused", found.empty());
  WorldId gone;
  {
    Scene t;
    gone = t.world;
  }
  found.push_back(capsule);
  overlap_aabb(gone, Aabb{{0.0f, 0.0f}, {1.0f, 1.0f}}, QueryFilter{}, found);
  EXPECT("a box query on a destroyed world finds nothing", found.empty());
  // The capsule's end cap: the corner of its bounds lies outside the rounded end.
  overlap_circle(s.world, {7.45f, 0.45f}, 0.05f, QueryFilter{}, found);
  EXPECT("a circle in the corner of the capsule's bounds misses it", found.empty());
  overlap_circle(s.world, {7.2f, 0.2f}, 0.05f, QueryFilter{}, found);
  EXPECT("a circle inside the cap overlaps it", found.size() == 1 && found[0] == capsule);
  overlap_circle(s.world, {0.0f, 0.0f}, 0.0f, QueryFilter{}, found);
  EXPECT("a circle of radius 0 is refused", found.empty());
}

void forces() {
  Scene s({0.0f, 0.0f});
  BodyId b = s.body(BodyType::dynamic, {0.0f, 0.0f});
  s.box(b, 0.5f, 0.5f);  // mass 1
  body_set_awake(b, false);
  body_apply_linear_impulse_to_center(b, {3.0f, 0.0f});
  EXPECT("an impulse wakes the body and sets its speed", body_is_awake(b) && approx(body_linear_velocity(b).x, 3.0f));
  body_apply_linear_impulse(b, {0.0f, 1.0f}, {0.5f, 0.0f});
  s.steps(1);
  EXPECT("an impulse off the centre turns the body", std::fabs(rot_angle(body_rotation(b))) > 1e-3f);
  body_apply_force_to_center(b, {NAN, 0.0f});
  body_apply_torque(b, INFINITY);
  s.steps(1);
  EXPECT("non-finite forces are refused", std::isfinite(body_position(b).x) && std::isfinite(rot_angle(body_rotation(b))));
  body_apply_force(b, {NAN, 0.0f}, {0.0f, 0.0f});
  body_apply_force(b, {1.0f, 0.0f}, {INFINITY, 0.0f});
  s.steps(1);
  EXPECT("a force off the centre is refused for a non-finite force or point",
         std::isfinite(body_position(b).x) && std::isfinite(rot_angle(body_rotation(b))));
  BodyId gone = s.body(BodyType::dynamic, {5.0f, 0.0f});
  destroy_body(gone);
  body_apply_force(gone, {1.0f, 0.0f}, {0.0f, 0.0f});
  EXPECT("a force on a stale body does nothing", !body_is_valid(gone));

  BodyId pushed = s.body(BodyType::dynamic, {-10.0f, 0.0f});
  s.box(pushed, 0.5f, 0.5f);
  body_set_awake(pushed, false);
  body_apply_force(pushed, {0.0f, 60.0f}, {-9.5f, 0.0f});
  const bool woken = body_is_awake(pushed);
  s.steps(1);
  EXPECT("a force off the centre wakes the body, moves it along the force and turns it",
         woken && body_linear_velocity(pushed).y > 0.5f && std::fabs(rot_angle(body_rotation(pushed))) > 1e-4f);
  BodyId sleeper = s.body(BodyType::dynamic, {-5.0f, 0.0f});
  s.box(sleeper, 0.5f, 0.5f);
  body_set_awake(sleeper, false);
  body_apply_torque(sleeper, 5.0f);
  EXPECT("a torque wakes a sleeping body", body_is_awake(sleeper));

  // A damping set back to 0 lets the speed stay.
  BodyId damped = s.body(BodyType::dynamic, {10.0f, 0.0f});
  s.box(damped, 0.5f, 0.5f);
  body_set_linear_velocity(damped, {2.0f, 0.0f});
  body_set_linear_damping(damped, 5.0f);
  body_set_linear_damping(damped, 0.0f);
  s.steps(30);
  BodyId slowed = s.body(BodyType::dynamic, {10.0f, 5.0f});
  s.box(slowed, 0.5f, 0.5f);
  body_set_linear_velocity(slowed, {2.0f, 0.0f});
  body_set_linear_damping(slowed, 5.0f);
  s.steps(30);
  EXPECT("a linear damping of 5 slows the body", body_linear_velocity(slowed).x < 1.0f);
  EXPECT("a linear damping set back to 0 keeps the speed", approx(body_linear_velocity(damped).x, 2.0f));
  BodyDef spin = default_body_def();
  spin.type = BodyType::dynamic;
  spin.angular_velocity = 2.0f;
  spin.position = {20.0f, 0.0f};
  BodyId spun = create_body(s.world, spin);
  spin.position = {20.0f, 5.0f};
  BodyId braked = create_body(s.world, spin);
  s.box(spun, 0.5f, 0.5f);
  s.box(braked, 0.5f, 0.5f);
  body_set_angular_damping(spun, 5.0f);
  body_set_angular_damping(spun, 0.0f);
  body_set_angular_damping(braked, 5.0f);
  s.steps(30);
  auto turned = [](BodyId b) { return std::atan2(body_rotation(b).s, body_rotation(b).c); };
  EXPECT("an angular damping of 5 slows the spin", turned(braked) < 0.6f);
  EXPECT("one set back to 0 keeps it: 2 rad/s for half a second", approx(turned(spun), 1.0f, 1e-3f));
}

void mover() {
  Scene s({0.0f, 0.0f});
  BodyId ground = s.body(BodyType::is_static, {0.0f, 0.0f}, 5);
  ShapeId floor = s.box(ground, 5.0f, 0.5f);  // top at 0.5 (and the skin)
  ShapeDef ghost = default_shape_def();
  ghost.is_sensor = true;
  s.box(ground, 0.5f, 3.0f, ghost);
  std::vector<MoverPlane> planes;
  collide_mover(s.world, Capsule{{0.0f, 1.0f}, {0.0f, 1.5f}, 0.5f}, QueryFilter{}, planes);
  EXPECT("a capsule resting on a box gives one plane (sensors skipped), its normal up, its point on the box",
         planes.size() == 1 && planes[0].shape == floor && approx(planes[0].normal.y, 1.0f) && approx(planes[0].point.y, 0.5f));
  collide_mover(s.world, Capsule{{0.0f, 1.5f}, {0.0f, 1.0f}, 0.5f}, QueryFilter{}, planes);
  EXPECT("... and one whose ends are given top first", planes.size() == 1 && planes[0].shape == floor && approx(planes[0].normal.y, 1.0f));
  collide_mover(s.world, Capsule{{0.0f, 1.0f}, {0.0f, 1.5f}, 0.5f}, QueryFilter{2, 2}, planes);
  EXPECT("the filter applies", planes.empty());
  collide_mover(s.world, Capsule{{0.0f, 3.0f}, {0.0f, 3.5f}, 0.5f}, QueryFilter{}, planes);
  EXPECT("a capsule in the air gives none", planes.empty());
  BodyId roof = s.body(BodyType::is_static, {20.0f, 3.0f});
  ShapeId ceiling = s.box(roof, 2.0f, 0.5f);  // bottom at 2.5
  collide_mover(s.world, Capsule{{20.0f, 1.0f}, {20.0f, 2.0f}, 0.5f}, QueryFilter{}, planes);
  EXPECT("an upright capsule whose top touches a ceiling gives its plane, the normal down",
         planes.size() == 1 && planes[0].shape == ceiling && approx(planes[0].normal.y, -1.0f));
  collide_mover(s.world, Capsule{{20.0f, 2.0f}, {20.0f, 1.0f}, 0.5f}, QueryFilter{}, planes);
  EXPECT("... and so does one whose ends are given top first", planes.size() == 1 && planes[0].shape == ceiling);
  // A lying capsule meets a wall at either end, with its ends given in either order.
  BodyId walls = s.body(BodyType::is_static, {40.0f, 5.0f});
  ShapeId left = s.box(walls, 0.5f, 2.0f);  // x 39.5 to 40.5
  BodyId far = s.body(BodyType::is_static, {46.0f, 5.0f});
  ShapeId right = s.box(far, 0.5f, 2.0f);  // x 45.5 to 46.5
  struct Lying {
    const char* what;
    Capsule capsule;
    ShapeId wall;
    float normal_x;
  };
  const Lying lying[] = {
      {"a lying capsule whose first end touches a wall on its left gives that wall", {{41.0f, 5.0f}, {43.0f, 5.0f}, 0.5f}, left, 1.0f},
      {"... whose second end does", {{43.0f, 5.0f}, {41.0f, 5.0f}, 0.5f}, left, 1.0f},
      {"one whose second end touches a wall on its right", {{43.0f, 5.0f}, {45.0f, 5.0f}, 0.5f}, right, -1.0f},
      {"... whose first end does", {{45.0f, 5.0f}, {43.0f, 5.0f}, 0.5f}, right, -1.0f},
  };
  for (const Lying& c : lying) {
    collide_mover(s.world, c.capsule, QueryFilter{}, planes);
    EXPECT(c.what, planes.size() == 1 && planes[0].shape == c.wall && approx(planes[0].normal.x, c.normal_x));
  }

  // Solving into the floor stops the move at the plane and writes its push.
  MoverPlane up;
  up.normal = {0.0f, 1.0f};
  PlaneSolve r = solve_planes({1.0f, -1.0f}, &up, 1);
  EXPECT("the solver keeps the move along the plane and pushes it out",
         r.converged && approx(r.translation.x, 1.0f) && std::fabs(r.translation.y) < 0.01f && up.push > 0.9f);
  const Vec2 v = clip_vector({3.0f, -4.0f}, &up, 1);
  EXPECT("the clip removes the speed into a pushed plane", approx(v.x, 3.0f) && approx(v.y, 0.0f));
  up.push = 0.0f;
  EXPECT("and leaves it for a plane without push", approx(clip_vector({3.0f, -4.0f}, &up, 1).y, -4.0f));

  // Two planes that cannot both hold: the solver gives up at the cap and stays put.
  MoverPlane squeeze[2];
  squeeze[0].normal = {0.0f, 1.0f};
  squeeze[0].offset = 1.0f;
  squeeze[1].normal = {0.0f, -1.0f};
  squeeze[1].offset = 1.0f;
  r = solve_planes({0.5f, 0.0f}, squeeze, 2);
  EXPECT("a plane set that does not converge stops at the cap and keeps the last safe position",
         !r.converged && r.iterations == kMoverIterations && r.translation.x == 0.0f && r.translation.y == 0.0f);
  EXPECT("a non-finite target is refused", !solve_planes({NAN, 0.0f}, &up, 1).converged);
}

void joints() {
  Scene s;
  BodyId top = s.body(BodyType::is_static, {0.0f, 0.0f});
  BodyId bob = s.body(BodyType::dynamic, {0.0f, -1.0f});
  s.box(bob, 0.25f, 0.25f);
  JointDef d;
  d.kind = JointKind::revolute;
  d.body_a = top;
  d.body_b = bob;
  d.anchor_b = {0.0f, 1.0f};
  JointId j = create_joint(s.world, d);
  EXPECT("a revolute joint is made and reads no force before a step",
         joint_is_valid(j) && joint_constraint_force(j).x == 0.0f && joint_constraint_force(j).y == 0.0f);
  // Hanging at rest, the joint carries the weight, whatever the step length.
  for (float dt : {1.0f / 30.0f, 1.0f / 120.0f}) {
    s.steps(120, dt);
    EXPECT("at a step of " + std::to_string(dt) + " s the force on the hung body is its weight, upward",
           approx(joint_constraint_force(j).y, 0.25f * 10.0f, 0.05f) && std::fabs(joint_constraint_force(j).x) < 0.05f);
  }
  destroy_body(bob);
  EXPECT("destroying a body takes its joints with it (the id goes stale)", !joint_is_valid(j) && joint_position(j) == 0.0f);
  destroy_joint(j);

  Scene other;
  const BodyId other_body = other.body(BodyType::dynamic, {0.0f, 0.0f});
  auto def = [&](JointKind kind, auto edit) {
    JointDef x;
    x.kind = kind;
    x.body_a = top;
    x.body_b = s.body(BodyType::dynamic, {0.0f, -1.0f});
    edit(x);
    return x;
  };
  struct Case {
    const char* what;
    JointDef def;
    bool valid;
  };
  const Case cases[] = {
      {"a weld is taken", def(JointKind::weld, [](JointDef&) {}), true},
      {"revolute limits beyond 0.99 pi are refused",
       def(JointKind::revolute, [](JointDef& x) { x.enable_limit = true, x.lower = -3.12f, x.upper = 0.0f; }), false},
      {"revolute limits out of order are refused",
       def(JointKind::revolute, [](JointDef& x) { x.enable_limit = true, x.lower = 1.0f, x.upper = -1.0f; }), false},
      {"prismatic limits out of order are refused",
       def(JointKind::prismatic, [](JointDef& x) { x.enable_limit = true, x.lower = 1.0f, x.upper = -1.0f; }), false},
      {"a prismatic axis that is not unit is refused", def(JointKind::prismatic, [](JointDef& x) { x.axis = {2.0f, 0.0f}; }), false},
      {"a distance range out of order is refused",
       def(JointKind::distance, [](JointDef& x) { x.min_length = 3.0f, x.max_length = 2.0f; }), false},
      {"a distance range with a middle of 0 is refused", def(JointKind::distance, [](JointDef& x) { x.max_length = 0.0f; }), false},
      {"a negative motor limit is refused",
       def(JointKind::revolute, [](JointDef& x) { x.enable_motor = true, x.max_motor = -1.0f; }), false},
      {"a non-finite anchor is refused", def(JointKind::weld, [](JointDef& x) { x.anchor_a.x = INFINITY; }), false},
      {"a joint of a body with itself is refused", def(JointKind::weld, [](JointDef& x) { x.body_b = x.body_a; }), false},
      {"a non-finite second anchor is refused", def(JointKind::weld, [](JointDef& x) { x.anchor_b.y = NAN; }), false},
      {"a non-finite axis is refused", def(JointKind::prismatic, [](JointDef& x) { x.axis.y = NAN; }), false},
      {"a non-finite lower limit is refused", def(JointKind::revolute, [](JointDef& x) { x.lower = NAN; }), false},
      {"a non-finite upper limit is refused", def(JointKind::revolute, [](JointDef& x) { x.upper = INFINITY; }), false},
      {"a non-finite motor speed is refused", def(JointKind::revolute, [](JointDef& x) { x.motor_speed = NAN; }), false},
      {"a non-finite motor limit is refused", def(JointKind::prismatic, [](JointDef& x) { x.max_motor = NAN; }), false},
      {"a non-finite minimum length is refused", def(JointKind::distance, [](JointDef& x) { x.min_length = NAN, x.max_length = 1.0f; }), false},
      {"a non-finite maximum length is refused", def(JointKind::distance, [](JointDef& x) { x.max_length = INFINITY; }), false},
      {"a revolute upper limit beyond 0.99 pi is refused",
       def(JointKind::revolute, [](JointDef& x) { x.enable_limit = true, x.lower = 0.0f, x.upper = 3.12f; }), false},
      {"revolute limits of +-0.98 pi are taken",
       def(JointKind::revolute, [](JointDef& x) { x.enable_limit = true, x.lower = -3.08f, x.upper = 3.08f; }), true},
      {"revolute limits out of order without the limit on are taken",
       def(JointKind::revolute, [](JointDef& x) { x.lower = 1.0f, x.upper = -4.0f; }), true},
      {"prismatic limits out of order without the limit on are taken",
       def(JointKind::prismatic, [](JointDef& x) { x.lower = 1.0f, x.upper = -1.0f; }), true},
      {"a negative motor limit without the motor is taken", def(JointKind::revolute, [](JointDef& x) { x.max_motor = -1.0f; }), true},
      {"a distance range of 0 to 2 is taken", def(JointKind::distance, [](JointDef& x) { x.max_length = 2.0f; }), true},
      {"a motor limit of 0 with the motor on is taken", def(JointKind::revolute, [](JointDef& x) { x.enable_motor = true, x.max_motor = 0.0f; }), true},
      {"a prismatic axis along y is taken", def(JointKind::prismatic, [](JointDef& x) { x.axis = {0.0f, 1.0f}; }), true},
      {"a prismatic axis of length 0.6 is refused", def(JointKind::prismatic, [](JointDef& x) { x.axis = {0.6f, 0.0f}; }), false},
      {"a joint to a body of another world is refused", def(JointKind::weld, [&](JointDef& x) { x.body_b = other_body; }), false},
  };
  for (const Case& c : cases) {
    const JointId id = create_joint(s.world, c.def);
    EXPECT(c.what, joint_is_valid(id) == c.valid);
  }

  // What each kind reads as its position and speed, in a world without gravity.
  Scene still({0.0f, 0.0f});
  BodyId anchor = still.body(BodyType::is_static, {0.0f, 0.0f});
  // A joint of the kind from the anchor to a new box at `at`.
  auto joined = [&](JointKind kind, Vec2 at, auto edit) {
    JointDef d;
    d.kind = kind;
    d.body_a = anchor;
    d.body_b = still.body(BodyType::dynamic, at);
    still.box(d.body_b, 0.25f, 0.25f);
    edit(d);
    return std::make_pair(create_joint(still.world, d), d.body_b);
  };
  const auto [slider, slid] = joined(JointKind::prismatic, {0.0f, 0.0f}, [](JointDef& d) {
    d.enable_motor = true;
    d.motor_speed = 1.5f;
    d.max_motor = 1000.0f;
  });
  const JointId distance = joined(JointKind::distance, {0.0f, -3.0f}, [](JointDef& d) { d.min_length = 2.0f, d.max_length = 4.0f; }).first;
  const JointId weld = joined(JointKind::weld, {5.0f, 0.0f}, [](JointDef&) {}).first;
  still.steps(60);
  EXPECT("a prismatic motor of 1.5 m/s: the joint's speed, and the body's travel along the axis as its position",
         approx(joint_speed(slider), 1.5f, 0.02f) && joint_position(slider) > 1.0f &&
             approx(joint_position(slider), body_position(slid).x, 1e-4f) && approx(body_position(slid).y, 0.0f, 1e-4f));
  EXPECT("a distance joint reads its current length and speed 0", approx(joint_position(distance), 3.0f, 0.01f) && joint_speed(distance) == 0.0f);
  EXPECT("a weld reads 0 and 0", joint_is_valid(weld) && joint_position(weld) == 0.0f && joint_speed(weld) == 0.0f);
}

// An open chain's two ends are ghosts, not a segment between them: they may meet, as in a closed
// outline drawn as an open chain; a loop's closing segment and each ghost's own edge may not be
// shorter than the slop.
void chain_ends() {
  Scene s;
  BodyId ground = s.body(BodyType::is_static, {0, 0});
  struct Row {
    const char* what;
    bool loop;
    std::vector<Vec2> points;
    bool made;
  };
  const Row rows[] = {
      {"an open chain whose ghost ends meet is made", false, {{1, 1}, {1, 0}, {-1, 0}, {-1, 1}, {1, 1}}, true},
      {"a loop whose last point is its first is refused", true, {{1, 1}, {1, 0}, {-1, 0}, {-1, 1}, {1, 1}}, false},
      {"an open chain whose last ghost sits on its last point is refused", false, {{6, 1}, {5, 0}, {0, 0}, {-5, 0}, {-5, 0}}, false},
      {"... and one whose first ghost sits on its first point", false, {{5, 0}, {5, 0}, {0, 0}, {-5, 0}, {-6, 1}}, false},
  };
  for (const Row& r : rows) {
    ChainDef def = default_chain_def();
    def.points = r.points.data();
    def.count = (i32)r.points.size();
    def.is_loop = r.loop;
    const ChainId c = create_chain(ground, def);
    EXPECT(std::string("chain ends/") + r.what, chain_is_valid(c) == r.made && (!r.made || chain_segment_count(c) == 2));
  }
}

void register_rigid2d_tests() {
  vorn::test::register_test("rigid2d", "ids and generations", ids_and_generations);
  vorn::test::register_test("rigid2d", "stale reads", stale_reads);
  vorn::test::register_test("rigid2d", "hulls", hulls);
  vorn::test::register_test("rigid2d", "shapes and refusals", shapes_and_refusals);
  vorn::test::register_test("rigid2d", "chains", chains);
  vorn::test::register_test("rigid2d", "filtering", filtering);
  vorn::test::register_test("rigid2d", "stepping", stepping);
  vorn::test::register_test("rigid2d", "contact events", contact_events);
  vorn::test::register_test("rigid2d", "sensor events", sensor_events);
  vorn::test::register_test("rigid2d", "pre-solve", pre_solve);
  vorn::test::register_test("rigid2d", "queries", queries);
  vorn::test::register_test("rigid2d", "forces and impulses", forces);
  vorn::test::register_test("rigid2d", "the character mover", mover);
  vorn::test::register_test("rigid2d", "joints", joints);
  vorn::test::register_test("rigid2d", "chain ends", chain_ends);
}

}  // namespace

VORN_TEST_REGISTRAR(register_rigid2d_tests);

}}  // namespace VORN_UNIT
