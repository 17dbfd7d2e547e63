#pragma once

// 3D vehicles (wheeled, motorcycles, tracked): the vehicle3D and wheel3D records, the build of
// a vehicle on the rigid3d vehicle layer from its record and its wheels' records, its teardown
// and reset, the hooks of both modifiers, the vehicle events and their listeners, and the script
// operations. Main thread only.

#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/parray.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.vehicle.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics.events.h"

namespace vorn::world {

struct WorldData;
struct Physics3DData;

inline const ID32 kVehicle3DModifier = core::id32("vorn: system/physics/vehicle3D.modifier");
inline const ID32 kWheel3DModifier = core::id32("vorn: system/physics/wheel3D.modifier");
constexpr const char* kVehicleEventBlockName = "vorn: system/physics/vehicle_event.block";
constexpr ID32 kVehicleEventBlockType = core::id32(kVehicleEventBlockName);
// A vehicle lists at most this many anti-roll bars and differentials.
constexpr u32 kMaxVehicleLists = 8;

enum class VehicleKind : u8 { wheeled, motorcycle, tracked };
enum class Drivetrain : u8 { front_wheel, rear_wheel, four_wheel };
enum class WheelTester : u8 { ray, sphere, cylinder };

struct VehicleAntiRollBar {
  i32 left_wheel = 0, right_wheel = 1;
  f32 stiffness = 1000.0f;
};
struct VehicleDifferential {
  i32 left_wheel = 0, right_wheel = 1;
  f32 ratio = 3.42f, left_right_split = 0.5f, limited_slip_ratio = 1.4f, engine_torque_ratio = 1.0f;
};

// One vehicle3D instance.
struct Vehicle3DRecord {
  u32 handle = 0;
  Entity entity = 0;
  Entity body = 0;
  rigid3d::Vehicle* constraint = nullptr;
  rigid3d::Vehicle* controller = nullptr;  // the constraint for wheeled vehicles and motorcycles; null when tracked
  u8 pending = 1;
  u8 debug_draw = 1;
  u8 kind = (u8)VehicleKind::wheeled;
  u8 drivetrain = (u8)Drivetrain::rear_wheel;
  u8 transmission_mode = 0;  // 1 manual
  u8 collision_tester = (u8)WheelTester::sphere;
  u32 torque_curve = 0;
  glm::vec3 up{0.0f, 1.0f, 0.0f}, forward_dir{0.0f, 0.0f, 1.0f};
  VehicleAntiRollBar anti_roll_bars[kMaxVehicleLists];
  i32 anti_roll_bar_count = 0;
  VehicleDifferential differentials[kMaxVehicleLists];
  i32 differential_count = 0;
  f32 max_torque = 500.0f, max_rpm = 6000.0f, min_rpm = 1000.0f, engine_inertia = 0.5f, engine_angular_damping = 0.2f;
  f32 switch_time = 0.5f, clutch_strength = 10.0f, shift_up_rpm = 4000.0f, shift_down_rpm = 2000.0f;
  f32 differential_ratio = 3.42f, left_right_split = 0.5f, limited_slip_ratio = 1.4f, anti_roll_bar_stiffness = 1000.0f;
  f32 max_roll_angle = 60.0f;  // degrees
  i32 num_velocity_steps_override = 0, num_position_steps_override = 0;
  f32 max_lean_angle = 45.0f, lean_spring_constant = 5000.0f, lean_spring_damping = 1000.0f;
  f32 lean_spring_integration_coefficient = 0.0f, lean_spring_integration_coefficient_decay = 4.0f, lean_smoothing_factor = 0.8f;
  f32 left_track_inertia = 10.0f, left_track_angular_damping = 0.5f, left_track_max_brake_torque = 15000.0f, left_track_differential_ratio = 6.0f;
  f32 right_track_inertia = 10.0f, right_track_angular_damping = 0.5f, right_track_max_brake_torque = 15000.0f,
      right_track_differential_ratio = 6.0f;
  i32 last_gear = 0;
  u8 last_flag = 0;  // is_shifting at the previous tick
  u8 preset_slot = 0;
  ID32 preset = 0;
  u8 warned = 0;  // a failed build was told; cleared when the vehicle, its wheels or its body change
  // The lengths of the listed arrays as read (the records keep at most 8); the next build tells
  // a longer one once.
  i32 listed_anti_roll_bars = 0, listed_differentials = 0;
};

// One wheel3D instance.
struct Wheel3DRecord {
  u32 handle = 0;
  Entity entity = 0;
  Entity vehicle = 0;
  i32 index = -1;
  glm::vec3 suspension_point{0.0f}, suspension_dir{0.0f, -1.0f, 0.0f}, steering_axis{0.0f, 1.0f, 0.0f};
  glm::vec3 wheel_axis{-1.0f, 0.0f, 0.0f}, wheel_up{0.0f, 1.0f, 0.0f}, wheel_forward{0.0f, 0.0f, 1.0f};
  glm::vec3 suspension_force_point{0.0f};
  u8 enable_suspension_force_point = 0;
  f32 radius = 0.3f, width = 0.1f, inertia = 0.9f, angular_damping = 0.2f;
  f32 suspension_min = 0.3f, suspension_max = 0.5f, suspension_frequency = 1.5f, suspension_damping = 0.5f;
  f32 suspension_preload_length = 0.0f;
  u32 longitudinal_friction_curve = 0, lateral_friction_curve = 0;
  f32 max_steer_angle = 30.0f;  // degrees
  f32 max_brake_torque = 1500.0f, max_handbrake_torque = 4000.0f;
  u8 is_driven = 0, is_steered = 0;
  u8 track_side = 0;  // 1 left, 2 right
  u8 contact = 0;
};

// The world's vehicles, wheels, vehicle listeners and vehicle events (double-buffered:
// writers add to `events[current]`).
struct Vehicles3D {
  parray<Vehicle3DRecord> vehicles;
  vn::Hash<u32> vehicle_map;
  parray<Wheel3DRecord> wheels;
  vn::Hash<u32> wheel_map;
  ListenerTable* listeners = nullptr;
  blocks::BlockStruct events[2] = {0, 0};
  u32 current = 0;
  blocks::BlockStruct filter_block = 0;
  explicit Vehicles3D(vn::Allocator* a) : vehicles(a), vehicle_map(a), wheels(a), wheel_map(a) {}
};

// Defines the two modifier blocks and the event block (where no asset defined them first) and
// binds the hooks; from register_physics3D.
void register_vehicles3D();
// The world's vehicle storage, made on first use; null for a dead world.
Vehicles3D* vehicles3D(WorldData& world);
// The world teardown's part: every vehicle's constraint, the listeners, the blocks.
void release_vehicles3D(WorldData& world);
// The physics entity's detach: every built vehicle's constraint goes, the vehicle pending; the
// records, listeners and event blocks stay.
void unbuild_vehicles3D(WorldData& world);
// The resolve's part, after the body batches: vehicles whose body went or was rebuilt are torn
// down and marked pending; each pending vehicle is torn down and built again.
void vehicles3D_resolve(WorldData& world, Physics3DData& p);
// Draws every built vehicle whose `debug_draw` is set (its wheels, suspensions and contacts);
// from the debug view of the physics tick.
void vehicles3D_debug_draw(WorldData& world, const rigid3d::DebugSink& sink);
// Hands the filled vehicle event block to the vehicle listeners (entity listeners get their
// vehicle's rows), then clears it; from physics3D_emit_events.
void vehicles3D_emit(WorldData& world);

Vehicle3DRecord* vehicle3D_record(WorldData& world, Entity e);
Wheel3DRecord* wheel3D_record(WorldData& world, Entity e);
// True when the constraint was built and added; false keeps the vehicle pending.
bool vehicle3D_build(WorldData& world, Vehicle3DRecord& v);
// The wheels' tester of a vehicle: its kind on the preset's layer, the sphere as large as the
// largest wheel (0.3 when no wheel has a radius above 0), the cylinder's edges rounded by 0.1.
rigid3d::CollisionTester vehicle3D_tester(const Vehicle3DRecord& v, const std::vector<rigid3d::WheelSettings>& wheels);
// Takes the constraint out of the simulation; the vehicle's wheels get index -1.
void vehicle3D_teardown(WorldData& world, Vehicle3DRecord& v);
// One event row: the vehicle and wheel as tagged handles, the event name's id and two numbers.
void vehicle3D_emit_event(WorldData& world, Entity vehicle, Entity wheel, const char* name, i32 prev_gear, i32 new_gear);
// The built vehicle of a wheel entity and the wheel's index in it; null when none.
rigid3d::Vehicle* wheel3D_find(Entity wheel, u32* index);

void vehicle3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void vehicle3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void vehicle3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void vehicle3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);
void wheel3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void wheel3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void wheel3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void wheel3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta);

// The operations of the script classes; each does nothing for an entity without a record or a
// vehicle that is not built.
void vehicle3D_rebuild(Entity vehicle);
void vehicle3D_reset(Entity vehicle);
u32 vehicle3D_listen(Entity vehicle, std::function<void(u32)> callback);
bool vehicle3D_unlisten(Entity vehicle, u32 listener);
void wheel3D_set_rotation_angle(Entity wheel, f32 radians);
void wheel3D_set_angular_velocity(Entity wheel, f32 radians_per_second);
void wheel3D_set_steer_angle(Entity wheel, f32 radians);

}  // namespace vorn::world
