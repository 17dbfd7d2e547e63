#pragma once

// The 3D rigid-body layer: one simulation per world behind a world id, bodies behind ids with
// sequence numbers (a stale id does nothing), counted shapes with user data and a material,
// object layers filtered by a pair callback, stepping in collision steps, activation events
// found by comparing the active set before and after a step, contact events found by comparing
// the contact pairs after each substep, queries (leaves in a box, a sphere's neighbours, rays),
// triangle meshes and convex hulls, actions run at every substep, and debug drawing into a sink.
// Positions are doubles; body origins go in and out (the centre-of-mass frame stays inside).
// Only this layer's sources see the physics library underneath. Main thread only.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::rigid3d {

// --- shapes -------------------------------------------------------------------------------

struct Shape;

// A counted reference to a shape; copies share it, the last one frees it.
class ShapeRef {
 public:
  ShapeRef() = default;
  explicit ShapeRef(Shape* shape);  // takes a reference
  ShapeRef(const ShapeRef& other);
  ShapeRef(ShapeRef&& other) noexcept : shape_(other.shape_) { other.shape_ = nullptr; }
  ShapeRef& operator=(ShapeRef other) noexcept {
    Shape* s = shape_;
    shape_ = other.shape_;
    other.shape_ = s;
    return *this;
  }
  ~ShapeRef();
  Shape* get() const { return shape_; }
  explicit operator bool() const { return shape_ != nullptr; }
  bool operator==(const ShapeRef& other) const { return shape_ == other.shape_; }

 private:
  Shape* shape_ = nullptr;
};

enum class ShapeKind : u8 {
  empty, sphere, box, capsule, tapered_capsule, cylinder, tapered_cylinder, plane, compound, scaled, mesh, convex_hull
};

// One part of a static compound: a shape placed in the compound's frame.
struct CompoundPart {
  ShapeRef shape;
  glm::dvec3 position{0.0};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// Each maker answers an empty reference for a size that is not finite and positive (a
// capsule's half height may be 0).
ShapeRef make_empty();
ShapeRef make_sphere(f64 radius);
ShapeRef make_box(glm::dvec3 half_extents);
// Along the local y axis, centred on the origin.
ShapeRef make_capsule(f64 half_height, f64 radius);
ShapeRef make_tapered_capsule(f64 half_height, f64 top_radius, f64 bottom_radius);
ShapeRef make_cylinder(f64 half_height, f64 radius);
// A convex hull of two rings, so it is slightly smaller than the true frustum.
ShapeRef make_tapered_cylinder(f64 half_height, f64 top_radius, f64 bottom_radius);
// The plane through the origin facing `normal` (made unit), bounded to a square of the given
// half size and given `thickness` below the surface (a slab).
ShapeRef make_plane(glm::dvec3 normal, f64 half_size, f64 thickness);
// Empty when there are no parts or a part is empty.
ShapeRef make_compound(const CompoundPart* parts, u32 count);
// Empty when a factor is not finite or is 0.
ShapeRef make_scaled(const ShapeRef& inner, glm::dvec3 scale);

// One triangle of a mesh: three vertex indices and an index into the mesh's material list.
struct MeshTriangle {
  u32 a = 0, b = 0, c = 0;
  u32 material = 0;
};
// A static triangle mesh; `materials` is the list the triangles index (may be empty, then
// every triangle has material 0). Empty with the reason in `error` when there is no triangle,
// an index is past the vertices, a vertex is not finite or a material index is past the list.
ShapeRef make_mesh(const glm::vec3* vertices, u32 vertex_count, const MeshTriangle* triangles, u32 triangle_count,
                   const u32* materials, u32 material_count, const char** error = nullptr);
// The convex hull of the points with corners rounded by `radius` (the hull keeps its extent).
// Empty with the reason in `error` for fewer than 4 points, a point that is not finite, a
// negative radius or points that span no volume.
ShapeRef make_convex_hull(const glm::vec3* points, u32 count, f64 radius, const char** error = nullptr);
// A mesh's triangle count, its material list and one triangle's material number (0 past the end).
u32 shape_triangle_count(const ShapeRef& shape);
u32 shape_mesh_material_count(const ShapeRef& shape);
u32 shape_mesh_material(const ShapeRef& shape, u32 index);
u32 shape_triangle_material(const ShapeRef& shape, u32 triangle);
// A hull's corner count after hulling and its rounding radius.
u32 shape_hull_point_count(const ShapeRef& shape);
f64 shape_convex_radius(const ShapeRef& shape);

ShapeKind shape_kind(const ShapeRef& shape);
void shape_set_user_data(const ShapeRef& shape, u64 user_data);
u64 shape_user_data(const ShapeRef& shape);
// The material of the shape's surface, the caller's number; 0 when none.
void shape_set_material(const ShapeRef& shape, u32 material);
u32 shape_material(const ShapeRef& shape);
// Density in kg per cubic metre, 1000 unless set.
void shape_set_density(const ShapeRef& shape, f64 density);
f64 shape_density(const ShapeRef& shape);
f64 shape_volume(const ShapeRef& shape);
// Volume times density, summed over a compound's parts.
f64 shape_mass(const ShapeRef& shape);
// A compound's parts (a scaled shape counts its inner shape's); 0 for a plain shape.
u32 shape_sub_shape_count(const ShapeRef& shape);
// The user data of part `index` of a compound, 0 when out of range.
u64 shape_sub_shape_user_data(const ShapeRef& shape, u32 index);
// How many references the shape has.
u32 shape_use_count(const ShapeRef& shape);

// --- temporary memory -----------------------------------------------------------------------

// A stack of scratch memory over one buffer: sizes round up to 32 bytes and frees come back
// newest first. Past the capacity an allocation answers null with an error line; a free that
// is not the newest allocation is reported and ignored.
class TempAllocator {
 public:
  explicit TempAllocator(u64 capacity);
  ~TempAllocator();
  TempAllocator(const TempAllocator&) = delete;
  TempAllocator& operator=(const TempAllocator&) = delete;
  // Null for a size of 0.
  void* allocate(u32 size);
  void free(void* address, u32 size);
  u64 used() const { return top_; }
  u64 capacity() const { return capacity_; }
  u32 refused_frees() const { return refused_frees_; }

 private:
  u8* base_ = nullptr;
  u64 capacity_ = 0;
  u64 top_ = 0;
  u32 refused_frees_ = 0;
};
constexpr u64 kTempAllocatorBytes = 0xa00000;  // 10 MiB
// The steps' scratch memory, made with the first world and kept for the process.
TempAllocator& temp_allocator();

// --- worlds -------------------------------------------------------------------------------

// A world: slot index plus one in the low 16 bits, generation in the high 16; 0 means none.
struct WorldId {
  u32 bits = 0;
};

// Whether two object layers may meet; called during the broad phase of a step.
using LayerPairFilter = bool (*)(u32 layer_a, u32 layer_b);

struct WorldSettings {
  u32 max_bodies = 65356;
  u32 max_body_pairs = 65356;  // kept for the caller, the library sizes its pair cache itself
  u32 max_contact_constraints = 10240;
  glm::dvec3 gravity{0.0, -9.81, 0.0};
  LayerPairFilter layer_filter = nullptr;  // none: every pair meets
};

WorldId create_world(const WorldSettings& settings);
void destroy_world(WorldId world);
bool world_is_valid(WorldId world);
WorldSettings world_settings(WorldId world);
// A gravity that is not finite is refused with one warn line.
void world_set_gravity(WorldId world, glm::dvec3 gravity);
glm::dvec3 world_gravity(WorldId world);
// One step of dt seconds in `collision_steps` equal substeps (at least 1). A dt of 0 runs no
// substep but still reports activation changes. Velocity limits apply after each substep.
void world_step(WorldId world, f64 dt, i32 collision_steps);
// The number of steps taken; the warn lines for refused values count once per body and step.
u64 world_step_count(WorldId world);
u32 world_body_count(WorldId world);

// --- bodies -------------------------------------------------------------------------------

// Low 23 bits slot index, next 8 bits the slot's sequence number; kInvalidBody means none.
struct BodyId {
  u32 bits = 0xffffffffu;
  bool valid() const { return bits != 0xffffffffu; }
  u32 index() const { return bits & 0x7fffffu; }
  u32 sequence() const { return (bits >> 23) & 0xffu; }
  bool operator==(BodyId other) const { return bits == other.bits; }
  bool operator!=(BodyId other) const { return bits != other.bits; }
};
constexpr u32 kInvalidBody = 0xffffffffu;
constexpr u32 kMaxBodyLimit = 1u << 23;

enum class MotionType : u8 { is_static, kinematic, dynamic };
enum class Activation : u8 { activate, dont_activate };

// Allowed degrees of freedom, combined as bits.
enum Dof : u8 {
  kTranslationX = 1,
  kTranslationY = 2,
  kTranslationZ = 4,
  kRotationX = 8,
  kRotationY = 16,
  kRotationZ = 32,
  kAllDofs = 63,
};

// Discrete moves a body by its velocity each substep; linear cast first sweeps a sphere inside
// the body's shape along the move and stops at the first hit, so a fast body cannot pass
// through a thin one.
enum class MotionQuality : u8 { discrete, linear_cast };

enum class MassMode : u8 {
  from_shape,          // volume times density, inertia from the shape
  scaled_to_mass,      // the shape's inertia scaled to `mass`
};

struct BodySettings {
  ShapeRef shape;
  glm::dvec3 position{0.0};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 linear_velocity{0.0f};
  glm::vec3 angular_velocity{0.0f};
  MotionType motion_type = MotionType::dynamic;
  // A static body made without it has no motion data and never becomes movable.
  bool allow_dynamic_or_kinematic = false;
  u32 object_layer = 0;
  u64 user_data = 0;
  MassMode mass_mode = MassMode::from_shape;
  f32 mass = 1.0f;
  f32 friction = 0.2f;
  f32 restitution = 0.0f;
  // Fraction of velocity lost per second, as a rate (converted for the library).
  f32 linear_damping = 0.05f;
  f32 angular_damping = 0.05f;
  f32 max_linear_velocity = 500.0f;
  f32 max_angular_velocity = 0.25f * 3.14159265f * 60.0f;
  f32 gravity_factor = 1.0f;
  u8 allowed_dofs = kAllDofs;
  bool is_sensor = false;
  bool allow_sleeping = true;
  MotionQuality motion_quality = MotionQuality::discrete;
  // A pair of bodies neither of which is dynamic meets only when one of them has this set (or
  // is a sensor); two static bodies never meet.
  bool collide_kinematic_vs_non_dynamic = false;
  // The gyroscopic term of the rotation, solved implicitly: a spinning body keeps its angular
  // momentum rather than its angular velocity.
  bool apply_gyroscopic_force = false;
  // Contacts with a mesh's inner edges take the neighbouring faces' normals, so a body sliding
  // or rolling over a flat seam is not bumped.
  bool enhanced_internal_edge_removal = false;
  // Stored, not applied: the library has one solver iteration count and no manifold reduction.
  u32 velocity_steps_override = 0;
  u32 position_steps_override = 0;
  bool use_manifold_reduction = true;
};

// Creates a body that is not yet in the simulation (add it). Answers an invalid id with one
// warn line when the world is stale, the body limit is reached, the shape is empty or a
// position, rotation or velocity is not finite.
BodyId create_body(WorldId world, const BodySettings& settings);
// Adds created bodies to the simulation; stale or added ids are skipped.
void add_bodies(WorldId world, const BodyId* ids, u32 count, Activation activation);
void remove_bodies(WorldId world, const BodyId* ids, u32 count);
// Removes (when added) and frees; the ids go stale.
void destroy_bodies(WorldId world, const BodyId* ids, u32 count);

bool body_is_valid(WorldId world, BodyId id);
bool body_is_added(WorldId world, BodyId id);
bool body_is_active(WorldId world, BodyId id);
void body_activate(WorldId world, BodyId id);
u64 body_user_data(WorldId world, BodyId id);
MotionType body_motion_type(WorldId world, BodyId id);
// False when the body is static without motion data, the id is stale or the shape cannot move.
bool body_set_motion_type(WorldId world, BodyId id, MotionType type, Activation activation);
u32 body_object_layer(WorldId world, BodyId id);
void body_set_object_layer(WorldId world, BodyId id, u32 layer);
ShapeRef body_shape(WorldId world, BodyId id);
// Keeps the origin where it is.
void body_set_shape(WorldId world, BodyId id, const ShapeRef& shape, Activation activation);
// The body's origin (not its centre of mass).
glm::dvec3 body_position(WorldId world, BodyId id);
glm::quat body_rotation(WorldId world, BodyId id);
// Both in one look-up; false for a stale id.
bool body_pose(WorldId world, BodyId id, glm::dvec3& position, glm::quat& rotation);
glm::dvec3 body_center_of_mass(WorldId world, BodyId id);
// Moves the body only when the pose differs; wakes it when asked and it moved. Non-finite
// values are refused with one warn line per body and step.
void body_set_pose_when_changed(WorldId world, BodyId id, glm::dvec3 position, glm::quat rotation, Activation activation);
glm::vec3 body_linear_velocity(WorldId world, BodyId id);
void body_set_linear_velocity(WorldId world, BodyId id, glm::vec3 velocity);
glm::vec3 body_angular_velocity(WorldId world, BodyId id);
void body_set_angular_velocity(WorldId world, BodyId id, glm::vec3 velocity);
void body_add_impulse(WorldId world, BodyId id, glm::vec3 impulse);
// Forces and torques last until the end of the next step; impulses change velocities at once.
// All wake the body; each does nothing for a body that is not dynamic or a value that is not
// finite (one warn line per body and step).
void body_add_impulse_at(WorldId world, BodyId id, glm::vec3 impulse, glm::dvec3 point);
void body_add_angular_impulse(WorldId world, BodyId id, glm::vec3 impulse);
void body_add_force(WorldId world, BodyId id, glm::vec3 force);
void body_add_force_at(WorldId world, BodyId id, glm::vec3 force, glm::dvec3 point);
void body_add_torque(WorldId world, BodyId id, glm::vec3 torque);
// The body's world bounds; false (both zero) for a stale id.
bool body_aabb(WorldId world, BodyId id, glm::dvec3& min, glm::dvec3& max);
// 0 for a static or kinematic body.
f32 body_mass(WorldId world, BodyId id);
// The inverse of the mass a unit impulse along `direction` at `point` meets, the rotational
// inertia included; 0 for a body that does not move (and a stale id).
f64 body_inverse_mass_at(WorldId world, BodyId id, glm::dvec3 point, glm::vec3 direction);
f32 body_friction(WorldId world, BodyId id);
f32 body_restitution(WorldId world, BodyId id);
void body_set_friction(WorldId world, BodyId id, f32 friction);
void body_set_restitution(WorldId world, BodyId id, f32 restitution);
// The live forms of the creation settings of the same names; non-finite or negative values are
// ignored, and the movement ones do nothing for a body without motion data.
void body_set_damping(WorldId world, BodyId id, f32 linear, f32 angular);
void body_set_max_velocities(WorldId world, BodyId id, f32 max_linear, f32 max_angular);
void body_set_gravity_factor(WorldId world, BodyId id, f32 factor);
void body_set_sensor(WorldId world, BodyId id, bool sensor);
void body_set_allow_sleeping(WorldId world, BodyId id, bool allow);
void body_set_solver_overrides(WorldId world, BodyId id, u32 velocity_steps, u32 position_steps, bool manifold_reduction);
void body_set_motion_quality(WorldId world, BodyId id, MotionQuality quality);
void body_set_collide_kinematic_vs_non_dynamic(WorldId world, BodyId id, bool on);
void body_set_apply_gyroscopic_force(WorldId world, BodyId id, bool on);
void body_set_enhanced_internal_edge_removal(WorldId world, BodyId id, bool on);
MotionQuality body_motion_quality(WorldId world, BodyId id);
// The radius of the sphere a linear-cast body sweeps (about the largest inside its shape at the
// centre of mass); 0 for a discrete body.
f64 body_swept_radius(WorldId world, BodyId id);
bool body_collides_kinematic_vs_non_dynamic(WorldId world, BodyId id);
bool body_applies_gyroscopic_force(WorldId world, BodyId id);
bool body_removes_internal_edges(WorldId world, BodyId id);
// False for a static body made without motion data (and a stale id).
bool body_has_motion_data(WorldId world, BodyId id);
// The mass a movable body takes (its shape's inertia scaled to it) and its allowed degrees of
// freedom; applied at once to a dynamic body. Nothing for a body without motion data.
void body_set_mass(WorldId world, BodyId id, f32 mass, u8 allowed_dofs);
u8 body_allowed_dofs(WorldId world, BodyId id);
// The stored solver overrides: velocity steps, position steps, manifold reduction.
u32 body_velocity_steps_override(WorldId world, BodyId id);
u32 body_position_steps_override(WorldId world, BodyId id);
bool body_uses_manifold_reduction(WorldId world, BodyId id);

// --- contacts -----------------------------------------------------------------------------

// One touching pair of sub-shapes. A sub-shape is a part of a body's compound (0 for a body
// whose shape is not a compound); a and b keep their order for the pair's whole life.
struct ContactKey {
  BodyId body_a, body_b;
  u32 sub_shape_a = 0, sub_shape_b = 0;
  bool operator==(const ContactKey& o) const {
    return body_a == o.body_a && body_b == o.body_b && sub_shape_a == o.sub_shape_a && sub_shape_b == o.sub_shape_b;
  }
};
constexpr u32 kMaxContactPoints = 4;
struct Contact {
  ContactKey key;
  u64 user_data_a = 0, user_data_b = 0;          // the bodies'
  u64 sub_user_data_a = 0, sub_user_data_b = 0;  // the sub-shapes'
  u32 material_a = 0, material_b = 0;            // the sub-shapes' (a mesh's: the touched triangle's)
  glm::dvec3 normal{0.0};                        // world space, from a toward b
  f64 depth = 0.0;                               // penetration, positive when overlapping
  u32 point_count = 0;
  glm::dvec3 points_a[kMaxContactPoints] = {};
  glm::dvec3 points_b[kMaxContactPoints] = {};
};
// What the solver uses for a contact; a listener may change it. A sensor contact gets no
// response. The surface velocity is b's surface relative to a's (a conveyor).
struct ContactSettings {
  f32 friction = 0.0f;
  f32 restitution = 0.0f;
  bool sensor = false;
  glm::vec3 surface_velocity{0.0f};
};
// Called during the step, after each substep's collision detection: validate once per body
// pair and substep (false drops every contact of the pair for that substep), added for a
// sub-shape pair that was not touching after the previous substep, persisted for one that
// was, removed for one that stopped (or whose body left the simulation).
// The body pair `validate` is asked about, with the sub-shapes' user data of its first point.
struct ContactPair {
  BodyId a, b;
  u64 user_data_a = 0, user_data_b = 0;
  u64 sub_user_data_a = 0, sub_user_data_b = 0;
};
struct ContactListener {
  bool (*validate)(void* context, const ContactPair& pair) = nullptr;
  void (*added)(void* context, const Contact& contact, ContactSettings& settings) = nullptr;
  void (*persisted)(void* context, const Contact& contact, ContactSettings& settings) = nullptr;
  void (*removed)(void* context, const ContactKey& key) = nullptr;
  void* context = nullptr;
};
void world_set_contact_listener(WorldId world, const ContactListener& listener);

// --- queries ------------------------------------------------------------------------------

// Which object layers a query sees; none sees every layer.
using LayerFilter = bool (*)(void* context, u32 layer);

// A leaf of a body's shape: the sub-shape (compound part) and its user data.
struct LeafHit {
  BodyId body;
  u32 sub_shape = 0;
  u64 user_data = 0;      // the body's
  u64 sub_user_data = 0;  // the sub-shape's
};
// Every leaf whose world bounds overlap the box, in body order.
void query_box(WorldId world, glm::dvec3 min, glm::dvec3 max, LayerFilter filter, void* filter_context, std::vector<LeafHit>& out);
// Every leaf within `max_separation` of a sphere (one hit per leaf touched); nothing for a
// radius that is not finite and positive.
void collide_sphere(WorldId world, glm::dvec3 centre, f64 radius, f64 max_separation, LayerFilter filter, void* filter_context,
                    std::vector<LeafHit>& out);

struct RayHit {
  LeafHit leaf;
  i32 triangle = -1;  // the mesh triangle hit, -1 for other shapes
  f64 fraction = 0.0; // of the translation
  glm::dvec3 normal{0.0};  // the hit sub-shape's surface normal in world space
};
// Rays from `origin` along `translation`. Triangles are hit from both sides; convex shapes
// are solid: a ray starting inside one hits it at fraction 0. The closest form answers false
// on a miss; the all form gives one hit per leaf, unsorted.
bool cast_ray_closest(WorldId world, glm::dvec3 origin, glm::dvec3 translation, LayerFilter filter, void* filter_context, RayHit& out);
void cast_ray(WorldId world, glm::dvec3 origin, glm::dvec3 translation, LayerFilter filter, void* filter_context, std::vector<RayHit>& out);

// One hit of a swept or tested shape on a leaf of a body. `normal` points from the body toward
// the tested shape; `point` is on the body's surface. `face_normal` is the touched mesh
// triangle's front side in world space (zero for other leaves).
struct ShapeHit {
  LeafHit leaf;
  i32 triangle = -1;
  u32 material = 0;
  f64 fraction = 0.0;  // casts: of the translation
  f64 distance = 0.0;  // contact tests: separation, negative when overlapping
  glm::dvec3 normal{0.0};
  glm::dvec3 point{0.0};
  glm::dvec3 face_normal{0.0};
};
// Whether a shape can be swept (a sphere, box, capsule, cylinder or hull, or one scaled).
bool shape_is_convex(const ShapeRef& shape);
// Sweeps a convex shape placed at `position` and `rotation` along `translation`: one hit per
// leaf touched, unsorted; `skip` is left out. Nothing for a shape that cannot be swept or values
// that are not finite.
void cast_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, glm::dvec3 translation,
                LayerFilter filter, void* filter_context, BodyId skip, std::vector<ShapeHit>& out);
// Every point where a convex shape at the pose comes within `max_separation` of a body's leaf.
void collide_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, f64 max_separation,
                   LayerFilter filter, void* filter_context, BodyId skip, std::vector<ShapeHit>& out);

// --- events and drawing -------------------------------------------------------------------

// An action run at the start of every substep with the substep's length (the vehicles'), in
// the order the actions were added; an action may not add or remove actions. The handle
// removes it; 0 for a stale world.
using StepAction = void (*)(void* context, f64 dt);
u32 world_add_step_action(WorldId world, StepAction action, void* context);
// The same, run at the end of every substep, after the bodies moved (the vehicles' tilt limit).
u32 world_add_post_step_action(WorldId world, StepAction action, void* context);
// Removes an action of either kind.
void world_remove_step_action(WorldId world, u32 action);

// Called after a step for every body whose active state changed during it.
struct ActivationListener {
  void (*activated)(void* context, BodyId id, u64 user_data) = nullptr;
  void (*deactivated)(void* context, BodyId id, u64 user_data) = nullptr;
  void* context = nullptr;
};
void world_set_activation_listener(WorldId world, const ActivationListener& listener);

// Receives the debug view. Colours are red, green, blue, alpha bytes from the low byte up.
struct DebugSink {
  void (*line)(void* context, glm::dvec3 from, glm::dvec3 to, u32 rgba) = nullptr;
  void (*triangle)(void* context, glm::dvec3 a, glm::dvec3 b, glm::dvec3 c, u32 rgba) = nullptr;
  void* context = nullptr;
};
// Whether a body is drawn; none draws every body.
using DrawFilter = bool (*)(void* context, BodyId id, u64 user_data);
// Draws the added bodies' shapes as lines, coloured by motion type (static grey, kinematic
// green, active dynamic yellow, sleeping dynamic blue), then the frames and limits of the
// constraints in the simulation (the filter picks bodies only).
void world_debug_draw(WorldId world, const DebugSink& sink, DrawFilter filter = nullptr, void* filter_context = nullptr);
// Draws one shape as lines, its origin at the pose, in one colour (the alpha byte is dropped:
// lines are opaque).
void world_debug_draw_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, u32 rgba,
                            const DebugSink& sink);

}  // namespace vorn::rigid3d
