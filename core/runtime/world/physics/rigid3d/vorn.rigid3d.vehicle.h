#pragma once

// Vehicles on the rigid3d layer: a vehicle is a step action on one dynamic body. Each
// substep it casts every wheel's ray, sphere or cylinder (the collision tester), pushes the body up with each
// wheel's spring and damper, runs the engine through the clutch, the gears and the
// differentials into the driven wheels, brakes, solves each touching wheel's longitudinal and
// lateral friction from its friction curves and couples the wheels of each anti-roll bar; after
// each substep it brings the body's tilt back within the maximum pitch and roll angle. A
// motorcycle also leans into its turns on a lean spring; a tracked vehicle drives two tracks
// whose wheels turn together, steered by the ratio of the tracks' speeds. Directions and points
// are in the body's local frame unless named world.
//
// Sides: a vehicle's right is up × forward (the +x of a vehicle facing +z with +y up, as a
// transform's right is its +x); its left the opposite. A `right` input above 0 turns every kind
// toward its right. Main thread only (the step runs inside world_step).

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <vector>

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"

namespace vorn::rigid3d {

// A piecewise-linear curve of (x, y) points in rising x; outside them the end values hold.
// No points: 1 everywhere.
struct LinearCurve {
  std::vector<glm::vec2> points;
  f32 evaluate(f32 x) const;
};

struct WheelSettings {
  glm::vec3 position{0.0f};  // where the suspension starts
  glm::vec3 suspension_force_point{0.0f};
  bool enable_suspension_force_point = false;  // else the force acts at the contact point
  glm::vec3 suspension_direction{0.0f, -1.0f, 0.0f};
  glm::vec3 steering_axis{0.0f, 1.0f, 0.0f};
  glm::vec3 wheel_up{0.0f, 1.0f, 0.0f};
  glm::vec3 wheel_forward{0.0f, 0.0f, 1.0f};
  f32 suspension_min_length = 0.3f;
  f32 suspension_max_length = 0.5f;
  f32 suspension_preload_length = 0.0f;
  f32 suspension_frequency = 1.5f;  // Hz
  f32 suspension_damping = 0.5f;    // ratio, 1 critical
  f32 radius = 0.3f;
  f32 width = 0.1f;
  f32 inertia = 0.9f;
  f32 angular_damping = 0.2f;
  f32 max_steer_angle = 0.0f;  // radians
  f32 max_brake_torque = 1500.0f;
  f32 max_handbrake_torque = 4000.0f;
  // Friction by slip: longitudinal by the slip ratio, lateral by the slip angle over 90°.
  LinearCurve longitudinal_friction, lateral_friction;
};

struct EngineSettings {
  f32 max_torque = 500.0f;
  f32 min_rpm = 1000.0f;
  f32 max_rpm = 6000.0f;
  LinearCurve normalized_torque;  // by rpm / max_rpm
  f32 inertia = 0.5f;
  f32 angular_damping = 0.2f;
};

enum class TransmissionMode : u8 { automatic, manual };

struct TransmissionSettings {
  TransmissionMode mode = TransmissionMode::automatic;
  std::vector<f32> gear_ratios{2.66f, 1.78f, 1.3f, 1.0f, 0.74f};  // first gear first
  std::vector<f32> reverse_gear_ratios{-2.9f};
  f32 switch_time = 0.5f;          // the clutch is open while a gear changes
  f32 clutch_release_time = 0.3f;  // then closes over this time
  f32 switch_latency = 0.5f;       // no new change sooner after the clutch closed
  f32 shift_up_rpm = 4000.0f;
  f32 shift_down_rpm = 2000.0f;
  f32 clutch_strength = 10.0f;  // clutch torque per rad/s of slip
};

// Wheel indices; a right wheel of -1 makes a differential of one wheel.
struct DifferentialSettings {
  i32 left_wheel = -1, right_wheel = -1;
  f32 differential_ratio = 3.42f;
  f32 left_right_split = 0.5f;  // the left wheel's share of the torque
  f32 limited_slip_ratio = 1.4f;
  f32 engine_torque_ratio = 1.0f;  // the share of the engine's torque
};

struct AntiRollBar {
  i32 left_wheel = 0, right_wheel = 1;
  f32 stiffness = 1000.0f;
};

enum class ControllerKind : u8 { wheeled, motorcycle, tracked };

// The motorcycle's lean: the target lean follows the turn (the angle whose tangent is the
// sideways acceleration over gravity, within the maximum), smoothed each substep by
// `smoothing_factor` (the share of the old target kept); a spring with damping and an integral
// term (its coefficient and its decay per second) turns the body toward it about forward.
struct LeanSettings {
  f32 max_lean_angle = 0.7853982f;  // radians
  f32 spring_constant = 5000.0f;
  f32 spring_damping = 1000.0f;
  f32 spring_integration_coefficient = 0.0f;
  f32 spring_integration_coefficient_decay = 4.0f;
  f32 smoothing_factor = 0.8f;
};

// One track: its wheels turn together at the rim speed of its driven wheel. The engine reaches
// it through the track's differential ratio; its brake and damping act on the whole track.
struct TrackSettings {
  std::vector<u32> wheels;  // wheel indices
  u32 driven_wheel = 0;     // one of them
  f32 inertia = 10.0f;
  f32 angular_damping = 0.5f;
  f32 max_brake_torque = 15000.0f;
  f32 differential_ratio = 6.0f;
};
// The fixed tyre frictions of tracked wheels (their curves are not used).
constexpr f32 kTrackLongitudinalFriction = 4.0f, kTrackLateralFriction = 2.0f;

struct VehicleSettings {
  ControllerKind kind = ControllerKind::wheeled;
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  glm::vec3 forward{0.0f, 0.0f, 1.0f};
  f32 max_pitch_roll_angle = 3.14159265f;  // radians
  // 0 to 255, 0 for the defaults. The velocity steps are the rounds of the tyre friction per
  // substep (4). The position steps are checked and kept but steer nothing: the tilt limit
  // takes back all of a tilt past it at once, and the library solves every contact and joint
  // with the world's one iteration count, so neither reaches the body's contact solving.
  i32 velocity_steps_override = 0, position_steps_override = 0;
  std::vector<WheelSettings> wheels;
  std::vector<AntiRollBar> anti_roll_bars;
  EngineSettings engine;
  TransmissionSettings transmission;
  std::vector<DifferentialSettings> differentials;  // wheeled and motorcycle
  LeanSettings lean;                                // motorcycle
  TrackSettings tracks[2];                          // tracked: left, right
};

// How the wheels find the ground, on `object_layer` (through the world's layer filter): a ray
// along the suspension; a sphere of `radius` swept from the suspension's start (the wheel's
// centre sits its radius above the contact); or the wheel's own cylinder (its radius and width,
// the edges rounded by `convex_radius_fraction` of the smaller of radius and half width) swept
// along the suspension. A hit whose normal leans more than `max_slope_angle` (radians) from the
// world `up` is passed over (the cylinder takes every hit).
enum class TesterKind : u8 { ray, sphere, cylinder };
struct CollisionTester {
  TesterKind kind = TesterKind::ray;
  u32 object_layer = 0;
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  f32 max_slope_angle = 1.3962634f;  // 80°
  f32 radius = 0.3f;                 // sphere
  f32 convex_radius_fraction = 0.1f; // cylinder
};

// What each substep leaves in a wheel.
struct WheelState {
  bool contact = false;
  BodyId contact_body;
  u64 contact_user_data = 0;  // the contact body's
  glm::dvec3 contact_point{0.0};
  glm::vec3 contact_normal{0.0f};
  f32 suspension_length = 0.0f;
  // The substep's impulses: the spring's and the lower stop's.
  f32 suspension_lambda = 0.0f;
  f32 suspension_max_up_lambda = 0.0f;
  f32 longitudinal_slip = 0.0f;  // ratio
  f32 lateral_slip = 0.0f;       // radians
  f32 rotation_angle = 0.0f;     // radians, 0 to 2π
  f32 steer_angle = 0.0f;        // radians
  f32 angular_velocity = 0.0f;   // rad/s, rolling forward positive
};

struct Vehicle;

// Empty when the settings lie within the layer's limits, else why not: a zero or non-finite
// axis, no wheels, a number that is not finite, a radius ≤ 0, a maximum length below the
// minimum, a frequency ≤ 0, a steer angle above 90°, an inertia ≤ 0, no forward gear, a wheel
// index of a differential or bar past the wheels; a motorcycle's lean angle outside 0 to 90° or a
// negative lean spring value; a tracked vehicle with a track without wheels, a track wheel past
// the wheels or a driven wheel not on its track, or a track inertia ≤ 0. Axes are made unit.
std::string check_vehicle_settings(VehicleSettings& settings);

// Null, with the reason in `error`, for a stale or non-dynamic body or settings the check
// refuses. The vehicle steps from the next substep on.
Vehicle* create_vehicle(WorldId world, BodyId body, const VehicleSettings& settings, const CollisionTester& tester,
                        const char** error = nullptr);
// Stops the stepping and frees the vehicle; null does nothing.
void destroy_vehicle(Vehicle* vehicle);

// The settings as built (unit axes).
const VehicleSettings& vehicle_settings(const Vehicle& v);
const CollisionTester& vehicle_tester(const Vehicle& v);
BodyId vehicle_body(const Vehicle& v);

// Driver inputs, clamped: forward -1 to 1 (below 0 backs up from rest, brakes when rolling
// forward), right -1 to 1, brake and hand brake 0 to 1.
void vehicle_set_input(Vehicle& v, f32 forward, f32 right, f32 brake, f32 handbrake);
// A tracked vehicle's inputs: forward -1 to 1, each track's share of the drive -1 to 1 (a
// negative one runs that track backward), brake 0 to 1.
void vehicle_set_track_input(Vehicle& v, f32 forward, f32 left_ratio, f32 right_ratio, f32 brake);
// The track ratios from a steering input, as the tracked inputs take them: the track on the side
// turned to slows, right 1 - 2·right when turning right, left 1 + 2·right when turning left, else
// 1; a ratio of exactly 0 becomes 0.001.
void track_ratios(f32 right, f32& left_ratio, f32& right_ratio);
// A track's input ratio (0 left, 1 right); 1 for vehicles without tracks.
f32 vehicle_track_ratio(const Vehicle& v, u32 track);
// The motorcycle's current target lean (radians, positive toward the body's right, its +x); 0
// for others.
f32 vehicle_target_lean(const Vehicle& v);
void vehicle_set_max_pitch_roll_angle(Vehicle& v, f32 radians);
f32 vehicle_max_pitch_roll_angle(const Vehicle& v);

// The gear: 1 and up forward, -1 and down reverse, 0 neutral.
i32 vehicle_current_gear(const Vehicle& v);
f32 vehicle_rpm(const Vehicle& v);
// Clamped into the engine's minimum and maximum.
void vehicle_set_rpm(Vehicle& v, f32 rpm);
// A gear change under way (its switch time not yet run out).
bool vehicle_is_shifting(const Vehicle& v);

u32 vehicle_wheel_count(const Vehicle& v);
// Null past the wheels.
const WheelState* vehicle_wheel(const Vehicle& v, u32 index);
void vehicle_wheel_set_rotation_angle(Vehicle& v, u32 index, f32 radians);
void vehicle_wheel_set_angular_velocity(Vehicle& v, u32 index, f32 radians_per_second);
void vehicle_wheel_set_steer_angle(Vehicle& v, u32 index, f32 radians);
// The wheel's world pose: a frame whose local `wheel_right` is the axle and `wheel_up` the
// wheel's up before it rolls. False past the wheels or for a stale body.
bool vehicle_wheel_world_transform(const Vehicle& v, u32 index, glm::vec3 wheel_right, glm::vec3 wheel_up, glm::dvec3& position,
                                   glm::quat& rotation);

// One substep of the vehicle (what its step action runs); nothing for a body that sleeps.
void vehicle_step(Vehicle& v, f64 dt);
// The end of a substep (what its post-step action runs): a body tilted past the maximum pitch and
// roll angle from the world's up is turned back onto the limit about its centre of mass and
// loses the angular velocity that tilts it further.
void vehicle_post_step(Vehicle& v, f64 dt);

// Draws each wheel into the sink: its suspension (a yellow line from the suspension's start to
// the wheel's centre), the wheel (a ring of 16 segments of its radius in its plane and one spoke
// that shows its roll; green when it touches, red when not) and, when it touches, the contact
// point (a white cross 0.1 across) and the ground's normal (a blue line 0.5 long).
void vehicle_debug_draw(const Vehicle& v, const DebugSink& sink);

}  // namespace vorn::rigid3d
