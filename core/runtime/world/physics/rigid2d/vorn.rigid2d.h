#pragma once

// The 2D rigid-body layer: worlds, bodies, shapes, chains and joints behind ids with generations
// (a stale id does nothing), 64-bit category/mask filtering, hull building and contact,
// sensor and hit events buffered across a step. Only this layer's sources see the
// physics library underneath; everything else in the engine talks to these calls.
// Main thread only: the calls share one process-wide world table without locks.

#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::rigid2d {

// Welding and collinearity tolerance of hulls, segments and chains, in metres.
constexpr float kLinearSlop = 0.005f;
// The most points a polygon holds.
constexpr i32 kMaxPolygonPoints = 8;
// Hit events are reported for approach speeds above this, in metres per second.
constexpr float kHitSpeed = 1.0f;

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

// A rotation as cosine and sine.
struct Rot {
  float c = 1.0f;
  float s = 0.0f;
};

Rot make_rot(float angle);
float rot_angle(Rot rot);

struct Transform {
  Vec2 p;
  Rot q;
};

// A world: index plus one in the low 16 bits, generation in the high 16; 0 means none.
struct WorldId {
  u32 bits = 0;
};

// A body, shape or chain: slot index plus one (0 means none), world index and generation.
struct BodyId {
  i32 index1 = 0;
  u16 world0 = 0;
  u16 generation = 0;
};
struct ShapeId {
  i32 index1 = 0;
  u16 world0 = 0;
  u16 generation = 0;
};
struct ChainId {
  i32 index1 = 0;
  u16 world0 = 0;
  u16 generation = 0;
};

// The low 32 bits of an id: its slot index plus one.
inline u32 index_word(ShapeId id) { return static_cast<u32>(id.index1); }
inline bool operator==(ShapeId a, ShapeId b) {
  return a.index1 == b.index1 && a.world0 == b.world0 && a.generation == b.generation;
}
inline bool operator==(BodyId a, BodyId b) {
  return a.index1 == b.index1 && a.world0 == b.world0 && a.generation == b.generation;
}

// Keeps a contact when it answers true; called inside the step for shapes that enable it.
struct Manifold;
using PreSolveFn = bool (*)(ShapeId a, ShapeId b, const Manifold& manifold, void* context);

struct WorldDef {
  Vec2 gravity{0.0f, -10.0f};
  bool enable_sleep = true;
  bool enable_continuous = true;
  float hit_speed = kHitSpeed;
};
WorldDef default_world_def();

WorldId create_world(const WorldDef& def);
void destroy_world(WorldId world);
bool world_is_valid(WorldId world);
void world_set_gravity(WorldId world, Vec2 gravity);
Vec2 world_gravity(WorldId world);
void world_set_pre_solve(WorldId world, PreSolveFn fn, void* context);
// One step of dt seconds. Substeps are mapped to the underlying solver's fixed iterations.
void world_step(WorldId world, float dt, i32 substeps);

enum class BodyType : u8 { is_static, kinematic, dynamic };

struct BodyDef {
  BodyType type = BodyType::is_static;
  Vec2 position;
  Rot rotation;
  Vec2 linear_velocity;
  float angular_velocity = 0.0f;
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  float gravity_scale = 1.0f;
  bool enable_sleep = true;
  bool is_awake = true;
  bool fixed_rotation = false;
  bool is_bullet = false;
  u64 user_data = 0;
};
BodyDef default_body_def();

// Null id when the world is stale, stepping, or the definition holds non-finite numbers.
BodyId create_body(WorldId world, const BodyDef& def);
// Destroys the body with its shapes and chains; their ids go stale.
void destroy_body(BodyId body);
bool body_is_valid(BodyId body);
Vec2 body_position(BodyId body);
Rot body_rotation(BodyId body);
Transform body_transform(BodyId body);
void body_set_transform(BodyId body, Vec2 position, Rot rotation);
Vec2 body_linear_velocity(BodyId body);
void body_set_linear_velocity(BodyId body, Vec2 velocity);
void body_set_awake(BodyId body, bool awake);
bool body_is_awake(BodyId body);
BodyType body_type(BodyId body);
void body_set_type(BodyId body, BodyType type);
// Negative or non-finite dampings and a non-finite gravity scale are refused.
void body_set_linear_damping(BodyId body, float damping);
void body_set_angular_damping(BodyId body, float damping);
void body_set_gravity_scale(BodyId body, float scale);
void body_enable_sleep(BodyId body, bool enable);
void body_set_fixed_rotation(BodyId body, bool fixed);
u64 body_user_data(BodyId body);
WorldId body_world(BodyId body);
// Forces, torques and impulses wake the body; non-finite values are refused.
void body_apply_force(BodyId body, Vec2 force, Vec2 point);
void body_apply_force_to_center(BodyId body, Vec2 force);
void body_apply_torque(BodyId body, float torque);
void body_apply_linear_impulse(BodyId body, Vec2 impulse, Vec2 point);
void body_apply_linear_impulse_to_center(BodyId body, Vec2 impulse);
void body_apply_angular_impulse(BodyId body, float impulse);

// 64 collision bits per side. Two shapes meet when each one's category is in the other's
// mask; a shared non-zero group decides alone (positive meets, negative never).
struct Filter {
  u64 category = 1;
  u64 mask = ~u64{0};
  i32 group = 0;
};

struct ShapeDef {
  u64 user_data = 0;
  float friction = 0.6f;
  float restitution = 0.0f;
  float density = 1.0f;
  Filter filter;
  bool is_sensor = false;
  bool enable_sensor_events = true;
  bool enable_contact_events = true;
  bool enable_hit_events = false;
  bool enable_pre_solve_events = false;
};
ShapeDef default_shape_def();

struct Circle {
  Vec2 center;
  float radius = 0.0f;
};
struct Capsule {
  Vec2 center1;
  Vec2 center2;
  float radius = 0.0f;
};
struct Segment {
  Vec2 point1;
  Vec2 point2;
};
// A convex hull, counter-clockwise, without collinear or welded points; count 0 when none.
struct Hull {
  Vec2 points[kMaxPolygonPoints];
  i32 count = 0;
};
// A convex polygon; a radius above 0 rounds it.
struct Polygon {
  Vec2 vertices[kMaxPolygonPoints];
  i32 count = 0;
  float radius = 0.0f;
};

// Builds the hull of up to kMaxPolygonPoints points: welds points closer than the slop and
// drops collinear ones; count 0 when fewer than 3 points remain or there are too many.
Hull compute_hull(const Vec2* points, i32 count);
// True when the hull is convex, counter-clockwise, without collinear points and of real area.
bool validate_hull(const Hull& hull);
Polygon make_polygon(const Hull& hull, float radius);
Polygon make_box(float half_width, float half_height);
Polygon make_offset_box(float half_width, float half_height, Vec2 center, Rot rotation);

// Null id when the body is stale, the world steps or the geometry is refused (non-finite,
// radius <= 0, an invalid polygon, a segment shorter than the slop).
ShapeId create_circle_shape(BodyId body, const ShapeDef& def, const Circle& circle);
ShapeId create_polygon_shape(BodyId body, const ShapeDef& def, const Polygon& polygon);
ShapeId create_capsule_shape(BodyId body, const ShapeDef& def, const Capsule& capsule);
ShapeId create_segment_shape(BodyId body, const ShapeDef& def, const Segment& segment);
void destroy_shape(ShapeId shape);
bool shape_is_valid(ShapeId shape);
BodyId shape_body(ShapeId shape);
u64 shape_user_data(ShapeId shape);
// World-space bounds of a shape, every part of a capsule included (a polygon's radius too);
// all zero for a stale id.
struct Aabb {
  Vec2 lower;
  Vec2 upper;
};
Aabb shape_aabb(ShapeId shape);
// World-space outline of each part of a shape: points appended, one count per part (a closed
// loop for polygons and circles, two points for a segment).
void shape_outlines(ShapeId shape, std::vector<Vec2>& points, std::vector<i32>& counts);
bool shape_is_sensor(ShapeId shape);
Filter shape_filter(ShapeId shape);
void shape_set_filter(ShapeId shape, const Filter& filter);

// An open chain of at least 4 points: its end points act as ghost vertices, so it has
// count - 3 one-sided segments; a loop of at least 4 points has one segment per point.
struct ChainDef {
  const Vec2* points = nullptr;
  i32 count = 0;
  bool is_loop = false;
  u64 user_data = 0;
  float friction = 0.6f;
  float restitution = 0.0f;
  Filter filter;
  bool enable_sensor_events = true;
};
ChainDef default_chain_def();
ChainId create_chain(BodyId body, const ChainDef& def);
void destroy_chain(ChainId chain);
bool chain_is_valid(ChainId chain);
i32 chain_segment_count(ChainId chain);
// Writes up to capacity segment shape ids; answers how many were written.
i32 chain_segments(ChainId chain, ShapeId* out, i32 capacity);

// --- queries ------------------------------------------------------------------------------
// A shape is reported when the query's category meets the shape's mask and the query's mask
// meets the shape's category.
struct QueryFilter {
  u64 category = 1;
  u64 mask = ~u64{0};
};
struct RayHit {
  ShapeId shape;
  Vec2 point;
  Vec2 normal;
  float fraction = 0.0f;  // of the translation
  bool hit = false;
};
// The nearest shape along origin + translation; hit false when none (or a stale world, a
// non-finite argument, a zero translation).
RayHit cast_ray_closest(WorldId world, Vec2 origin, Vec2 translation, QueryFilter filter);
// Every shape along the whole ray, one hit per shape (its nearest part), in no set order.
void cast_ray(WorldId world, Vec2 origin, Vec2 translation, QueryFilter filter, std::vector<RayHit>& out);
// Shapes whose bounds overlap the box, once each, in the order the broad phase gives them.
void overlap_aabb(WorldId world, Aabb box, QueryFilter filter, std::vector<ShapeId>& out);
// Shapes whose outline overlaps the circle (radius above 0).
void overlap_circle(WorldId world, Vec2 center, float radius, QueryFilter filter, std::vector<ShapeId>& out);

// --- the character mover -------------------------------------------------------------------
// A plane the mover touches: it may move along `normal` until dot(normal, delta) reaches
// `offset`; the solver writes the push it applied, limited by `push_limit`.
struct MoverPlane {
  Vec2 normal;
  float offset = 0.0f;
  float push_limit = 3.402823466e+38f;
  float push = 0.0f;
  bool clip_velocity = true;
  Vec2 point;  // contact point on the shape
  ShapeId shape;
};
// Solver passes, and the most planes one capsule collects.
constexpr i32 kMoverIterations = 20;
constexpr i32 kMaxMoverPlanes = 64;
// One plane per solid shape part the capsule (a segment of radius r) touches or overlaps,
// under the filter; sensors are skipped. A capsule whose core lies inside a shape gives no
// plane for it (no direction to push).
void collide_mover(WorldId world, const Capsule& mover, QueryFilter filter, std::vector<MoverPlane>& out);
struct PlaneSolve {
  Vec2 translation;
  i32 iterations = 0;
  bool converged = false;
};
// Moves the target translation out of the planes and writes each plane's push. A set that
// does not converge within kMoverIterations answers a zero translation (the last safe
// position) with converged false.
PlaneSolve solve_planes(Vec2 target, MoverPlane* planes, i32 count);
// Removes from v the part that runs into pushed planes that clip velocity.
Vec2 clip_vector(Vec2 v, const MoverPlane* planes, i32 count);

// World-space contact points of one shape pair; the normal points from the first shape to
// the second, separations are negative when overlapping.
struct Manifold {
  Vec2 normal;
  Vec2 points[2];
  float separations[2] = {0.0f, 0.0f};
  i32 point_count = 0;
};

struct ContactBeginEvent {
  ShapeId shape_a;
  ShapeId shape_b;
  Manifold manifold;
};
struct ContactEndEvent {
  ShapeId shape_a;
  ShapeId shape_b;
};
struct ContactHitEvent {
  ShapeId shape_a;
  ShapeId shape_b;
  Vec2 point;
  Vec2 normal;
  float approach_speed = 0.0f;
};
struct SensorEvent {
  ShapeId sensor;
  ShapeId visitor;
};

// The events of the last step, with those raised between steps (a destroyed shape ends its
// touches) folded into the step that follows them. Valid until the next step.
struct ContactEvents {
  const std::vector<ContactBeginEvent>* begin = nullptr;
  const std::vector<ContactEndEvent>* end = nullptr;
  const std::vector<ContactHitEvent>* hit = nullptr;
};
struct SensorEvents {
  const std::vector<SensorEvent>* begin = nullptr;
  const std::vector<SensorEvent>* end = nullptr;
};
ContactEvents world_contact_events(WorldId world);
SensorEvents world_sensor_events(WorldId world);

// The touching solid contacts of a body, one per shape pair.
struct ContactData {
  ShapeId shape_a;
  ShapeId shape_b;
  Manifold manifold;
};
// With `keep`, only the pairs it answers true for, asked before their manifold is made.
using ContactKeepFn = bool (*)(ShapeId a, ShapeId b, void* context);
void body_contact_data(BodyId body, std::vector<ContactData>& out, ContactKeepFn keep = nullptr, void* context = nullptr);
// The shapes a sensor shape overlaps now, one per shape.
void shape_sensor_overlaps(ShapeId sensor, std::vector<ShapeId>& out);

// --- joints ----------------------------------------------------------------------------------
// A joint between two bodies of one world; it goes stale with either body (or the world).
struct JointId {
  i32 index1 = 0;
  u16 world0 = 0;
  u16 generation = 0;
};

enum class JointKind : u8 { revolute, prismatic, distance, weld };

struct JointDef {
  JointKind kind = JointKind::revolute;
  BodyId body_a;
  BodyId body_b;
  // In each body's frame, relative to its origin.
  Vec2 anchor_a;
  Vec2 anchor_b;
  Vec2 axis{1.0f, 0.0f};  // prismatic: unit, in body A's frame
  // Revolute: angles in radians; prismatic: translations along the axis.
  bool enable_limit = false;
  float lower = 0.0f;
  float upper = 0.0f;
  // Revolute: radians per second and a torque; prismatic: metres per second and a force.
  bool enable_motor = false;
  float motor_speed = 0.0f;
  float max_motor = 0.0f;
  // Distance: the range the anchors keep; the rest length is its middle.
  float min_length = 0.0f;
  float max_length = 0.0f;
  bool collide_connected = false;
};

// Whether the library takes the definition: finite numbers, a unit axis, revolute limits in
// order within ±0.99π, prismatic limits in order, a distance range in order with a positive
// middle, a motor limit of 0 or more.
bool joint_def_valid(const JointDef& def);
// Null id when a body is stale, both are one, the world steps or the definition is refused.
JointId create_joint(WorldId world, const JointDef& def);
void destroy_joint(JointId joint);
bool joint_is_valid(JointId joint);
// The force the joint applied to body B over the last step that solved it (one with either
// body awake): the library's reaction force at the inverse of that step's length; zero before.
Vec2 joint_constraint_force(JointId joint);
// Revolute: angle and motor target speed; prismatic: translation and speed; distance: current
// length and 0; weld: 0 and 0.
float joint_position(JointId joint);
float joint_speed(JointId joint);

}  // namespace vorn::rigid2d
