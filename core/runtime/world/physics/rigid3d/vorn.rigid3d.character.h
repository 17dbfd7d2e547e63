#pragma once

// The virtual character of the 3D rigid-body layer: a convex shape (a capsule as a rule) with
// an offset and padding that is not a body. It moves by collide-and-slide over the layer's
// shape sweeps and contact tests: contacts within the predictive distance become planes that
// a small solver keeps the velocity out of, sweeps stop it at the first hit, penetrations are
// pushed out. It reports its ground (state, body, material, normal, position, velocity),
// walks stairs and sticks to the floor, pushes dynamic bodies within its strength, can drag a
// kinematic inner body along, and tells a listener about its contacts. Main thread only.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <vector>

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"

namespace vorn::rigid3d {

enum class GroundState : u8 { on_ground, on_steep_ground, not_supported, in_air };
enum class BackFaceMode : u8 { ignore, collide };

// One contact of the character: a leaf of a body near or touching its shape. `normal` points
// from the body toward the character; `distance` is negative when overlapping.
struct CharacterContact {
  BodyId body;
  u32 sub_shape = 0;
  u64 user_data = 0;      // the body's
  u64 sub_user_data = 0;  // the sub-shape's
  u32 material = 0;
  glm::dvec3 position{0.0};
  glm::dvec3 normal{0.0};
  f64 distance = 0.0;
  glm::vec3 velocity{0.0f};  // of the body at the contact point
};

// Callbacks of one character's contacts; each may be null. `adjust_body_velocity` changes a
// body's velocity as the character sees it (a conveyor); `validate` false ignores the contact
// for this update (sweeps pass through it); added, persisted and removed follow the set of
// contacts from one update to the next; `solve` may change the character's velocity against
// one contact while its velocity is constrained.
struct CharacterListener {
  void (*adjust_body_velocity)(void* context, BodyId body, glm::vec3& linear, glm::vec3& angular) = nullptr;
  bool (*validate)(void* context, const CharacterContact& contact) = nullptr;
  void (*added)(void* context, const CharacterContact& contact) = nullptr;
  void (*persisted)(void* context, const CharacterContact& contact) = nullptr;
  void (*removed)(void* context, BodyId body, u32 sub_shape, u64 user_data, u64 sub_user_data) = nullptr;
  void (*solve)(void* context, const CharacterContact& contact, glm::vec3 contact_velocity, glm::vec3 character_velocity,
                glm::vec3& new_velocity) = nullptr;
  void* context = nullptr;
};

struct CharacterSettings {
  ShapeRef shape;  // convex; made empty (and refused) otherwise
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  f32 max_slope_angle = 50.0f * 0.017453292f;  // radians
  f32 mass = 70.0f;
  f32 max_strength = 100.0f;
  glm::vec3 shape_offset{0.0f};
  BackFaceMode back_face_mode = BackFaceMode::collide;
  f32 predictive_contact_distance = 0.1f;
  u32 max_collision_iterations = 5;
  u32 max_constraint_iterations = 15;
  f32 min_time_remaining = 1.0e-4f;
  f32 collision_tolerance = 1.0e-3f;
  f32 character_padding = 0.02f;
  u32 max_hits = 256;
  f32 hit_reduction_cos_max_angle = 0.999f;
  f32 penetration_recovery_speed = 1.0f;
  bool enhanced_internal_edge_removal = false;
  // A contact supports the character when its point p in the character's frame (origin at the
  // character, turned by its rotation) has dot(xyz, p) + w < 0; the default supports everywhere.
  glm::vec4 supporting_volume{0.0f, 1.0f, 0.0f, -1.0e10f};
  ShapeRef inner_body_shape;  // none: no inner body
  u32 inner_body_layer = 0;
};

// The layers a character's queries see (the standard filter of its world).
struct CharacterFilter {
  LayerFilter layer = nullptr;
  void* context = nullptr;
};

struct ExtendedUpdateSettings {
  glm::vec3 stick_to_floor_step_down{0.0f, -0.5f, 0.0f};
  glm::vec3 walk_stairs_step_up{0.0f, 0.4f, 0.0f};
  f32 walk_stairs_min_step_forward = 0.02f;
  f32 walk_stairs_step_forward_test = 0.15f;
  f32 walk_stairs_cos_angle_forward_contact = 0.258819f;  // cos 75°
  glm::vec3 walk_stairs_step_down_extra{0.0f};
};

struct Character;

// Null (with one warn line) when the world is stale, the shape cannot be swept or a value is
// not finite. A non-unit `up` is made unit; a zero one is refused.
Character* create_character(WorldId world, const CharacterSettings& settings, glm::dvec3 position, glm::quat rotation, u64 user_data);
// Also destroys the inner body.
void destroy_character(Character* c);

glm::dvec3 character_position(const Character& c);
glm::quat character_rotation(const Character& c);
// Both also move the inner body.
void character_set_position(Character& c, glm::dvec3 position);
void character_set_rotation(Character& c, glm::quat rotation);
// Position + rotation applied to (shape offset + the shape's centre) + padding along up.
glm::dvec3 character_center_of_mass(const Character& c);
glm::vec3 character_linear_velocity(const Character& c);
// A velocity that is not finite is refused.
void character_set_linear_velocity(Character& c, glm::vec3 velocity);
glm::vec3 character_up(const Character& c);
u64 character_user_data(const Character& c);
const ShapeRef& character_shape(const Character& c);
BodyId character_inner_body(const Character& c);
void character_set_listener(Character& c, const CharacterListener& listener);

f32 character_cos_max_slope(const Character& c);
void character_set_max_slope_angle(Character& c, f32 radians);
bool character_is_slope_too_steep(const Character& c, glm::vec3 normal);
// The live forms of the settings of the same names; values that are not finite are ignored.
void character_set_mass(Character& c, f32 mass);
void character_set_max_strength(Character& c, f32 strength);
void character_set_max_hits(Character& c, u32 hits);
void character_set_hit_reduction_cos_max_angle(Character& c, f32 cosine);
void character_set_penetration_recovery_speed(Character& c, f32 speed);
void character_set_enhanced_internal_edge_removal(Character& c, bool on);
// Then the inner body is moved to the character.
void character_set_shape_offset(Character& c, glm::vec3 offset);
const CharacterSettings& character_settings(const Character& c);

GroundState character_ground_state(const Character& c);
bool character_is_supported(const Character& c);
BodyId character_ground_body(const Character& c);
u64 character_ground_user_data(const Character& c);
u64 character_ground_sub_user_data(const Character& c);
u32 character_ground_material(const Character& c);
glm::vec3 character_ground_normal(const Character& c);
glm::dvec3 character_ground_position(const Character& c);
glm::vec3 character_ground_velocity(const Character& c);
const std::vector<CharacterContact>& character_active_contacts(const Character& c);

// One move of dt seconds at the linear velocity; `gravity` sets how hard it presses on the
// dynamic bodies it stands on. A dt that is not finite and positive only refreshes contacts.
void character_update(Character& c, f64 dt, glm::vec3 gravity, const CharacterFilter& filter);
// The ground body's velocity at the ground point again (after the body moved).
void character_update_ground_velocity(Character& c);
// The contacts and the ground at the current position.
void character_refresh_contacts(Character& c, const CharacterFilter& filter);
// The velocity with its part into steep slopes the character touches taken out.
glm::vec3 character_cancel_velocity_towards_steep_slopes(const Character& c, glm::vec3 velocity);
// Takes the shape when it overlaps nothing deeper than `max_penetration` at the current pose.
bool character_set_shape(Character& c, const ShapeRef& shape, f32 max_penetration, const CharacterFilter& filter);
// Replaces the inner body's shape; nothing without an inner body.
void character_set_inner_body_shape(Character& c, const ShapeRef& shape);
// The contacts `shape` (the character's own when empty) would have at the pose, within
// `max_separation`, found as the character finds its own (its inner body left out).
void character_check_collision(const Character& c, glm::dvec3 position, glm::quat rotation, const ShapeRef& shape,
                               f32 max_separation, const CharacterFilter& filter, std::vector<CharacterContact>& out);
// Supported, moving sideways, and touching a steep contact that faces the movement.
bool character_can_walk_stairs(const Character& c, glm::vec3 linear_velocity);
// Up by `step_up`, forward by `step_forward`, down again by the height gained plus the extra;
// true and moved when it lands on walkable ground, else unmoved.
bool character_walk_stairs(Character& c, f64 dt, glm::vec3 step_up, glm::vec3 step_forward, glm::vec3 step_forward_test,
                           glm::vec3 step_down_extra, const CharacterFilter& filter);
// Moves down by at most `step_down` onto what is below; false (unmoved) when nothing is.
bool character_stick_to_floor(Character& c, glm::vec3 step_down, const CharacterFilter& filter);
// An update, then sticking to the floor when the character just left it without rising, then
// stair walking when it was held back by a step.
void character_extended_update(Character& c, f64 dt, glm::vec3 gravity, const ExtendedUpdateSettings& settings,
                               const CharacterFilter& filter);
// Between start and finish, contacts that end are reported once at the finish (a contact that
// comes back within the window persists); outside a window each update reports its own.
void character_start_tracking_contact_changes(Character& c);
void character_finish_tracking_contact_changes(Character& c);

// Process-wide debug views of every character, drawn into the sink while it is set: the solver's
// contact planes, the stair walks and the floor sticking.
void character_set_draw_constraints(bool on);
void character_set_draw_walk_stairs(bool on);
void character_set_draw_stick_to_floor(bool on);
bool character_draw_constraints();
bool character_draw_walk_stairs();
bool character_draw_stick_to_floor();
void character_set_debug_sink(const DebugSink* sink);
// Draws the character's shape as lines at its centre-of-mass pose (lifted by the padding).
void character_draw_shape(const Character& c, u32 rgba, const DebugSink& sink);

}  // namespace vorn::rigid3d
