// 3D vehicles: the vehicle3D, wheel3D and vehicle event blocks, the settings reads of both
// records, the build (wheels in storage order, anti-roll bars, engine and transmission with
// their corrections, differentials given or generated or two tracks, a motorcycle's lean, the
// wheels' tester) onto the rigid3d vehicle layer, the teardown, the resolve's pending-vehicle
// step, the debug view, the hooks of both modifiers (inputs in, state and poses out, gear-shift and
// wheel-contact events), delivery to the vehicle listeners and the script operations.

#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world {

namespace r3 = rigid3d;
using physics::FieldRow;

namespace {

constexpr char kVehicle3DBlock[] =
    "block = {\n  types = [\n"
    "    { name = \"AntiRollBar\" fields = [\n"
    "        { name = \"left_wheel\" type = \"number\" default = 0 }\n"
    "        { name = \"right_wheel\" type = \"number\" default = 1 }\n"
    "        { name = \"stiffness\" type = \"number\" default = 1000 }\n"
    "      ] }\n"
    "    { name = \"Differential\" fields = [\n"
    "        { name = \"left_wheel\" type = \"number\" default = 0 }\n"
    "        { name = \"right_wheel\" type = \"number\" default = 1 }\n"
    "        { name = \"ratio\" type = \"number\" default = 3.42 }\n"
    "        { name = \"left_right_split\" type = \"number\" default = 0.5 }\n"
    "        { name = \"limited_slip_ratio\" type = \"number\" default = 1.4 }\n"
    "        { name = \"engine_torque_ratio\" type = \"number\" default = 1 }\n"
    "      ] }\n"
    "  ]\n  fields = [\n"
    "    { name = \"body\" type = \"link\" }\n"
    "    { name = \"collision_preset\" type = \"id32\" }\n"
    "    { name = \"debug_draw\" type = \"boolean\" default = true }\n"
    "    { name = \"kind\" type = \"id32\" default = \"wheeled\" }\n"
    "    { name = \"drivetrain\" type = \"id32\" default = \"rear_wheel\" }\n"
    "    { name = \"transmission_mode\" type = \"id32\" default = \"automatic\" }\n"
    "    { name = \"collision_tester\" type = \"id32\" default = \"sphere\" }\n"
    "    { name = \"torque_curve\" type = \"id32\" }\n"
    "    { name = \"up\" type = \"float3\" default = [0 1 0] }\n"
    "    { name = \"forward_dir\" type = \"float3\" default = [0 0 1] }\n"
    "    { name = \"gear_ratios\" type = \"[number]\" default = [2.66 1.78 1.3 1 0.74] }\n"
    "    { name = \"reverse_gear_ratios\" type = \"[number]\" default = [-2.9] }\n"
    "    { name = \"anti_roll_bars\" type = \"[.AntiRollBar]\" }\n"
    "    { name = \"differentials\" type = \"[.Differential]\" }\n"
    "    { name = \"max_torque\" type = \"number\" default = 500 }\n"
    "    { name = \"max_rpm\" type = \"number\" default = 6000 }\n"
    "    { name = \"min_rpm\" type = \"number\" default = 1000 }\n"
    "    { name = \"engine_inertia\" type = \"number\" default = 0.5 }\n"
    "    { name = \"engine_angular_damping\" type = \"number\" default = 0.2 }\n"
    "    { name = \"switch_time\" type = \"number\" default = 0.5 }\n"
    "    { name = \"clutch_strength\" type = \"number\" default = 10 }\n"
    "    { name = \"shift_up_rpm\" type = \"number\" default = 4000 }\n"
    "    { name = \"shift_down_rpm\" type = \"number\" default = 2000 }\n"
    "    { name = \"differential_ratio\" type = \"number\" default = 3.42 }\n"
    "    { name = \"left_right_split\" type = \"number\" default = 0.5 }\n"
    "    { name = \"limited_slip_ratio\" type = \"number\" default = 1.4 }\n"
    "    { name = \"anti_roll_bar_stiffness\" type = \"number\" default = 1000 }\n"
    "    { name = \"max_roll_angle\" type = \"number\" default = 60 }\n"
    "    { name = \"num_velocity_steps_override\" type = \"number\" default = 0 }\n"
    "    { name = \"num_position_steps_override\" type = \"number\" default = 0 }\n"
    "    { name = \"max_lean_angle\" type = \"number\" default = 45 }\n"
    "    { name = \"lean_spring_constant\" type = \"number\" default = 5000 }\n"
    "    { name = \"lean_spring_damping\" type = \"number\" default = 1000 }\n"
    "    { name = \"lean_spring_integration_coefficient\" type = \"number\" default = 0 }\n"
    "    { name = \"lean_spring_integration_coefficient_decay\" type = \"number\" default = 4 }\n"
    "    { name = \"lean_smoothing_factor\" type = \"number\" default = 0.8 }\n"
    "    { name = \"left_track_inertia\" type = \"number\" default = 10 }\n"
    "    { name = \"left_track_angular_damping\" type = \"number\" default = 0.5 }\n"
    "    { name = \"left_track_max_brake_torque\" type = \"number\" default = 15000 }\n"
    "    { name = \"left_track_differential_ratio\" type = \"number\" default = 6 }\n"
    "    { name = \"right_track_inertia\" type = \"number\" default = 10 }\n"
    "    { name = \"right_track_angular_damping\" type = \"number\" default = 0.5 }\n"
    "    { name = \"right_track_max_brake_torque\" type = \"number\" default = 15000 }\n"
    "    { name = \"right_track_differential_ratio\" type = \"number\" default = 6 }\n"
    "    { name = \"forward\" type = \"number\" default = 0 }\n"
    "    { name = \"right\" type = \"number\" default = 0 }\n"
    "    { name = \"brake\" type = \"number\" default = 0 }\n"
    "    { name = \"handbrake\" type = \"number\" default = 0 }\n"
    "    { name = \"current_gear\" type = \"number\" default = 0 }\n"
    "    { name = \"rpm\" type = \"number\" default = 0 }\n"
    "    { name = \"speed\" type = \"number\" default = 0 }\n"
    "    { name = \"is_shifting\" type = \"boolean\" default = false }\n"
    "  ]\n}";

constexpr char kWheel3DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"vehicle\" type = \"link\" }\n"
    "    { name = \"suspension_point\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"suspension_dir\" type = \"float3\" default = [0 -1 0] }\n"
    "    { name = \"steering_axis\" type = \"float3\" default = [0 1 0] }\n"
    "    { name = \"wheel_axis\" type = \"float3\" default = [-1 0 0] }\n"
    "    { name = \"wheel_up\" type = \"float3\" default = [0 1 0] }\n"
    "    { name = \"wheel_forward\" type = \"float3\" default = [0 0 1] }\n"
    "    { name = \"suspension_force_point\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"enable_suspension_force_point\" type = \"boolean\" default = false }\n"
    "    { name = \"radius\" type = \"number\" default = 0.3 }\n"
    "    { name = \"width\" type = \"number\" default = 0.1 }\n"
    "    { name = \"inertia\" type = \"number\" default = 0.9 }\n"
    "    { name = \"angular_damping\" type = \"number\" default = 0.2 }\n"
    "    { name = \"suspension_min\" type = \"number\" default = 0.3 }\n"
    "    { name = \"suspension_max\" type = \"number\" default = 0.5 }\n"
    "    { name = \"suspension_frequency\" type = \"number\" default = 1.5 }\n"
    "    { name = \"suspension_damping\" type = \"number\" default = 0.5 }\n"
    "    { name = \"suspension_preload_length\" type = \"number\" default = 0 }\n"
    "    { name = \"longitudinal_friction_curve\" type = \"id32\" }\n"
    "    { name = \"lateral_friction_curve\" type = \"id32\" }\n"
    "    { name = \"max_steer_angle\" type = \"number\" default = 30 }\n"
    "    { name = \"max_brake_torque\" type = \"number\" default = 1500 }\n"
    "    { name = \"max_handbrake_torque\" type = \"number\" default = 4000 }\n"
    "    { name = \"is_driven\" type = \"boolean\" default = false }\n"
    "    { name = \"is_steered\" type = \"boolean\" default = false }\n"
    "    { name = \"track_side\" type = \"id32\" default = \"none\" }\n"
    "    { name = \"contact\" type = \"boolean\" default = false }\n"
    "    { name = \"suspension_length\" type = \"number\" default = 0 }\n"
    "    { name = \"load\" type = \"number\" default = 0 }\n"
    "    { name = \"rotation_angle\" type = \"number\" default = 0 }\n"
    "    { name = \"steer_angle\" type = \"number\" default = 0 }\n"
    "    { name = \"longitudinal_slip\" type = \"number\" default = 0 }\n"
    "    { name = \"lateral_slip\" type = \"number\" default = 0 }\n"
    "    { name = \"contact_entity\" type = \"number\" default = 0 }\n"
    "  ]\n}";

constexpr char kVehicleEventBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"vehicle_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"wheel_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"kind\" type = \"id32\" }\n"
    "    { name = \"prev_gear\" type = \"number\" default = 0 }\n"
    "    { name = \"new_gear\" type = \"number\" default = 0 }\n"
    "  ]\n}";

constexpr f32 kDegrees = 0.017453292f;

using physics::entity_name;
using physics::id_text;

Physics3DData* live_physics(WorldData& w) {
  return w._physics3D && entity::valid(w._physics3D->physics_entity) ? physics3D_data(w._handle) : nullptr;
}

// A curve asset id into its loaded curve's handle; 0 for none.
u32 curve_handle(ID32 asset) { return asset ? assets::get_handle(curve::kCurveAssetType, asset) : 0; }

f32 num(const FieldRow& row, const char* name, f32 def) { return (f32)row.number(name, (f64)def); }

// Every vehicle warns at most once between changes.
template <typename... Args>
void warn_once(Vehicle3DRecord& v, spdlog::format_string_t<Args...> text, Args&&... args) {
  if (v.warned) return;
  v.warned = 1;
  spdlog::warn(text, std::forward<Args>(args)...);
}

// The entity's record, made with the initial values when it has none; null when the pool is full.
template <typename T>
T* record_for(vn::Hash<u32>& map, parray<T>& pool, Entity e) {
  if (T* r = keyed_find(map, pool, e)) return r;
  T fresh;
  fresh.entity = e;
  T* r = keyed_add(map, pool, e, fresh);
  if (r) r->handle = vn::hash::get(map, (u64)e, 0u);
  return r;
}

// The fields each tick writes (and the inputs it reads), whose changes rebuild nothing.
constexpr ID32 kVehicleTickFields[] = {core::id32("forward"), core::id32("right"),        core::id32("brake"), core::id32("handbrake"),
                                       core::id32("current_gear"), core::id32("rpm"), core::id32("speed"), core::id32("is_shifting")};
constexpr ID32 kWheelTickFields[] = {core::id32("contact"),       core::id32("suspension_length"), core::id32("load"),
                                     core::id32("rotation_angle"), core::id32("steer_angle"),      core::id32("longitudinal_slip"),
                                     core::id32("lateral_slip"),   core::id32("contact_entity")};
template <size_t N>
bool listed(const ID32 (&fields)[N], ID32 field) {
  return std::find(std::begin(fields), std::end(fields), field) != std::end(fields);
}

void mark_pending(WorldData& w, Entity vehicle) {
  if (Vehicle3DRecord* v = vehicle ? vehicle3D_record(w, vehicle) : nullptr) {
    v->pending = 1;
    v->warned = 0;
  }
}

// --- settings reads -------------------------------------------------------------------------

// An element of a listed array: its object's first row, or an invalid row for defaults.
FieldRow element_of(const FieldRow& row, i32 field, i32 k) {
  blocks::BlockStruct b = blocks::field_value_at(row.data, row.instance, field, k).as.object;
  if (!b || !blocks::valid_block(b) || blocks::instance_count(b) == 0) return {};
  return FieldRow{b, blocks::get_instance_at(b, 0)};
}

// How many elements a listed array has.
i32 listed_count(const FieldRow& row, const char* name, i32& field) {
  field = row.index(name);
  return field >= 0 && blocks::field_is_array(row.data, field) ? blocks::field_array_count(row.data, row.instance, field) : 0;
}

void vehicle3D_read_settings(Vehicle3DRecord& v, const FieldRow& row) {
  switch (row.id("kind", 0)) {
    case core::id32("motorcycle"): v.kind = (u8)VehicleKind::motorcycle; break;
    case core::id32("tracked"): v.kind = (u8)VehicleKind::tracked; break;
    default: v.kind = (u8)VehicleKind::wheeled;
  }
  v.debug_draw = row.flag("debug_draw", true);
  v.body = row.link("body", v.entity);
  v.max_torque = num(row, "max_torque", 500.0f);
  v.max_rpm = num(row, "max_rpm", 6000.0f);
  v.min_rpm = num(row, "min_rpm", 1000.0f);
  v.engine_inertia = num(row, "engine_inertia", 0.5f);
  v.engine_angular_damping = num(row, "engine_angular_damping", 0.2f);
  v.torque_curve = curve_handle(row.id("torque_curve", 0));
  v.transmission_mode = row.id("transmission_mode", 0) == core::id32("manual") ? 1 : 0;
  v.switch_time = num(row, "switch_time", 0.5f);
  v.clutch_strength = num(row, "clutch_strength", 10.0f);
  v.shift_up_rpm = num(row, "shift_up_rpm", 4000.0f);
  v.shift_down_rpm = num(row, "shift_down_rpm", 2000.0f);
  switch (row.id("drivetrain", 0)) {
    case core::id32("front_wheel"): v.drivetrain = (u8)Drivetrain::front_wheel; break;
    case core::id32("four_wheel"): v.drivetrain = (u8)Drivetrain::four_wheel; break;
    default: v.drivetrain = (u8)Drivetrain::rear_wheel;
  }
  v.differential_ratio = num(row, "differential_ratio", 3.42f);
  v.left_right_split = num(row, "left_right_split", 0.5f);
  v.limited_slip_ratio = num(row, "limited_slip_ratio", 1.4f);
  v.anti_roll_bar_stiffness = num(row, "anti_roll_bar_stiffness", 1000.0f);
  v.max_roll_angle = num(row, "max_roll_angle", 60.0f);
  v.up = row.vec3("up", {0.0f, 1.0f, 0.0f});
  v.forward_dir = row.vec3("forward_dir", {0.0f, 0.0f, 1.0f});
  switch (row.id("collision_tester", 0)) {
    case core::id32("ray"): v.collision_tester = (u8)WheelTester::ray; break;
    case core::id32("cylinder"): v.collision_tester = (u8)WheelTester::cylinder; break;
    default: v.collision_tester = (u8)WheelTester::sphere;
  }
  v.num_velocity_steps_override = (i32)row.number("num_velocity_steps_override", 0.0);
  v.num_position_steps_override = (i32)row.number("num_position_steps_override", 0.0);
  v.max_lean_angle = num(row, "max_lean_angle", 45.0f);
  v.lean_spring_constant = num(row, "lean_spring_constant", 5000.0f);
  v.lean_spring_damping = num(row, "lean_spring_damping", 1000.0f);
  v.lean_spring_integration_coefficient = num(row, "lean_spring_integration_coefficient", 0.0f);
  v.lean_spring_integration_coefficient_decay = num(row, "lean_spring_integration_coefficient_decay", 4.0f);
  v.lean_smoothing_factor = num(row, "lean_smoothing_factor", 0.8f);
  v.left_track_inertia = num(row, "left_track_inertia", 10.0f);
  v.left_track_angular_damping = num(row, "left_track_angular_damping", 0.5f);
  v.left_track_max_brake_torque = num(row, "left_track_max_brake_torque", 15000.0f);
  v.left_track_differential_ratio = num(row, "left_track_differential_ratio", 6.0f);
  v.right_track_inertia = num(row, "right_track_inertia", 10.0f);
  v.right_track_angular_damping = num(row, "right_track_angular_damping", 0.5f);
  v.right_track_max_brake_torque = num(row, "right_track_max_brake_torque", 15000.0f);
  v.right_track_differential_ratio = num(row, "right_track_differential_ratio", 6.0f);
  i32 field = -1;
  v.listed_anti_roll_bars = listed_count(row, "anti_roll_bars", field);
  v.anti_roll_bar_count = std::min(v.listed_anti_roll_bars, (i32)kMaxVehicleLists);
  for (i32 k = 0; k < v.anti_roll_bar_count; ++k) {
    const FieldRow el = element_of(row, field, k);
    v.anti_roll_bars[k] = {(i32)el.number("left_wheel", 0.0), (i32)el.number("right_wheel", 1.0), num(el, "stiffness", 1000.0f)};
  }
  v.listed_differentials = listed_count(row, "differentials", field);
  v.differential_count = std::min(v.listed_differentials, (i32)kMaxVehicleLists);
  for (i32 k = 0; k < v.differential_count; ++k) {
    const FieldRow el = element_of(row, field, k);
    v.differentials[k] = {(i32)el.number("left_wheel", 0.0),      (i32)el.number("right_wheel", 1.0),
                          num(el, "ratio", 3.42f),                num(el, "left_right_split", 0.5f),
                          num(el, "limited_slip_ratio", 1.4f),    num(el, "engine_torque_ratio", 1.0f)};
  }
  v.preset = row.id("collision_preset", 0);
  u8 slot = 0;
  u64 responses = 0;
  v.preset_slot = v.preset && physics::resolve_body_preset(v.preset, slot, responses) ? slot : 0;
}

void wheel3D_read_settings(Wheel3DRecord& r, const FieldRow& row) {
  r.vehicle = row.link("vehicle", r.entity);
  r.suspension_point = row.vec3("suspension_point", glm::vec3(0.0f));
  r.suspension_dir = row.vec3("suspension_dir", {0.0f, -1.0f, 0.0f});
  r.steering_axis = row.vec3("steering_axis", {0.0f, 1.0f, 0.0f});
  r.wheel_axis = row.vec3("wheel_axis", {-1.0f, 0.0f, 0.0f});
  r.wheel_up = row.vec3("wheel_up", {0.0f, 1.0f, 0.0f});
  r.wheel_forward = row.vec3("wheel_forward", {0.0f, 0.0f, 1.0f});
  r.suspension_force_point = row.vec3("suspension_force_point", glm::vec3(0.0f));
  r.enable_suspension_force_point = row.flag("enable_suspension_force_point", false);
  r.radius = num(row, "radius", 0.3f);
  r.width = num(row, "width", 0.1f);
  r.inertia = num(row, "inertia", 0.9f);
  r.angular_damping = num(row, "angular_damping", 0.2f);
  r.suspension_min = num(row, "suspension_min", 0.3f);
  r.suspension_max = num(row, "suspension_max", 0.5f);
  r.suspension_frequency = num(row, "suspension_frequency", 1.5f);
  r.suspension_damping = num(row, "suspension_damping", 0.5f);
  r.suspension_preload_length = num(row, "suspension_preload_length", 0.0f);
  r.longitudinal_friction_curve = curve_handle(row.id("longitudinal_friction_curve", 0));
  r.lateral_friction_curve = curve_handle(row.id("lateral_friction_curve", 0));
  r.max_steer_angle = num(row, "max_steer_angle", 30.0f);
  r.max_brake_torque = num(row, "max_brake_torque", 1500.0f);
  r.max_handbrake_torque = num(row, "max_handbrake_torque", 4000.0f);
  r.is_driven = row.flag("is_driven", false);
  r.is_steered = row.flag("is_steered", false);
  const ID32 side = row.id("track_side", 0);
  r.track_side = side == core::id32("left") ? 1 : side == core::id32("right") ? 2 : 0;
}

// --- build ----------------------------------------------------------------------------------

void curve_of(u32 handle, r3::LinearCurve& out) { physics_curve_to_linear(curve::Curve{handle}, out); }

// The entries of a number array of the vehicle's instance that `keep` accepts.
std::vector<f32> ratios_of(Entity e, const char* name, bool (*keep)(f32)) {
  std::vector<f32> out;
  const FieldRow row = FieldRow::of(kVehicle3DModifier, e);
  const i32 field = row.index(name);
  if (field < 0 || !blocks::field_is_array(row.data, field)) return out;
  for (i32 k = 0, n = blocks::field_array_count(row.data, row.instance, field); k < n; ++k) {
    f64 x = 0.0;
    if (blocks::scalar_number(blocks::field_value_at(row.data, row.instance, field, k), &x) && keep((f32)x)) out.push_back((f32)x);
  }
  return out;
}

}  // namespace

// --- storage --------------------------------------------------------------------------------

Vehicles3D* vehicles3D(WorldData& w) {
  if (!w._physics3D) return nullptr;
  Physics3DWorld& s = *w._physics3D;
  if (!s.vehicles) {
    s.vehicles = VN_NEW_TAG(w._allocator, "vehicle3D", Vehicles3D, w._allocator);
    s.vehicles->listeners = VN_NEW_TAG(w._allocator, "vehicle3D", ListenerTable, w._allocator);
  }
  return s.vehicles;
}

void release_vehicles3D(WorldData& w) {
  if (!w._physics3D || !w._physics3D->vehicles) return;
  Vehicles3D* s = w._physics3D->vehicles;
  for (Vehicle3DRecord& v : s->vehicles) r3::destroy_vehicle(v.constraint);
  physics_free_listeners(w, s->listeners);
  for (blocks::BlockStruct b : {s->events[0], s->events[1], s->filter_block})
    if (b && blocks::valid_block(b)) blocks::destroy(b);
  VN_DELETE(w._allocator, s);
  w._physics3D->vehicles = nullptr;
}

void unbuild_vehicles3D(WorldData& w) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  if (!s) return;
  for (Vehicle3DRecord& v : s->vehicles) {
    if (!v.constraint) continue;
    vehicle3D_teardown(w, v);
    v.pending = 1;
    v.warned = 0;
  }
}

Vehicle3DRecord* vehicle3D_record(WorldData& w, Entity e) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  return s ? keyed_find(s->vehicle_map, s->vehicles, e) : nullptr;
}

Wheel3DRecord* wheel3D_record(WorldData& w, Entity e) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  return s ? keyed_find(s->wheel_map, s->wheels, e) : nullptr;
}

void vehicle3D_teardown(WorldData& w, Vehicle3DRecord& v) {
  if (v.constraint) r3::destroy_vehicle(v.constraint);
  v.constraint = v.controller = nullptr;
  if (Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr)
    for (Wheel3DRecord& r : s->wheels)
      if (r.vehicle == v.entity) r.index = -1;
}

r3::CollisionTester vehicle3D_tester(const Vehicle3DRecord& v, const std::vector<r3::WheelSettings>& wheels) {
  r3::CollisionTester tester;
  tester.kind = v.collision_tester == (u8)WheelTester::ray        ? r3::TesterKind::ray
                : v.collision_tester == (u8)WheelTester::cylinder ? r3::TesterKind::cylinder
                                                                  : r3::TesterKind::sphere;
  tester.object_layer = v.preset_slot;
  tester.up = v.up;
  tester.max_slope_angle = 1.3962634f;
  tester.convex_radius_fraction = 0.1f;
  tester.radius = 0.0f;
  for (const r3::WheelSettings& ws : wheels) tester.radius = std::max(tester.radius, ws.radius);
  if (!(tester.radius > 0.0f)) tester.radius = 0.3f;
  return tester;
}

bool vehicle3D_build(WorldData& w, Vehicle3DRecord& v) {
  const char* vehicle_name = entity_name(v.entity);
  if (!v.body || !entity::valid(v.body)) {
    warn_once(v, "vorn / world / physics / vehicle3D / entity `{}` has no body - skipping build\n", vehicle_name);
    return false;
  }
  Body3DData* body = body3D_record(w, v.body);
  if (!body) {
    spdlog::warn("vorn / world / physics / vehicle3D / entity `{}` body entity `{}` has no body3D\n", vehicle_name, entity_name(v.body));
    return false;
  }
  Physics3DData* p = live_physics(w);
  if (!p || !r3::world_is_valid(p->system) || body->body_id == r3::kInvalidBody) return false;
  Vehicles3D* s = vehicles3D(w);
  std::vector<Wheel3DRecord*> wheels;
  for (Wheel3DRecord& r : s->wheels)
    if (r.vehicle == v.entity) wheels.push_back(&r);
  if (wheels.empty()) return false;
  const i32 n = (i32)wheels.size();
  // Longer lists lose their tail, told once per change.
  for (auto [listed, what] : {std::pair{&v.listed_anti_roll_bars, "anti_roll_bars"}, std::pair{&v.listed_differentials, "differentials"}}) {
    if (*listed <= (i32)kMaxVehicleLists) continue;
    spdlog::warn("vorn / world / physics / vehicle3D / entity `{}` lists {} {} - using the first {}\n", vehicle_name, *listed, what, kMaxVehicleLists);
    *listed = (i32)kMaxVehicleLists;
  }

  const bool tracked = v.kind == (u8)VehicleKind::tracked;
  r3::VehicleSettings cs;
  cs.kind = tracked ? r3::ControllerKind::tracked
                    : v.kind == (u8)VehicleKind::motorcycle ? r3::ControllerKind::motorcycle : r3::ControllerKind::wheeled;
  cs.up = v.up;
  cs.forward = v.forward_dir;
  cs.max_pitch_roll_angle = v.max_roll_angle * kDegrees;
  cs.velocity_steps_override = v.num_velocity_steps_override;
  cs.position_steps_override = v.num_position_steps_override;
  for (i32 i = 0; i < n; ++i) {
    const Wheel3DRecord& r = *wheels[(size_t)i];
    r3::WheelSettings ws;
    ws.position = r.suspension_point;
    ws.suspension_force_point = r.suspension_force_point;
    ws.enable_suspension_force_point = r.enable_suspension_force_point != 0;
    ws.suspension_direction = r.suspension_dir;
    ws.steering_axis = r.steering_axis;
    ws.wheel_up = r.wheel_up;
    ws.wheel_forward = r.wheel_forward;
    ws.suspension_min_length = r.suspension_min;
    ws.suspension_max_length = r.suspension_max;
    ws.suspension_preload_length = r.suspension_preload_length;
    ws.suspension_frequency = r.suspension_frequency;
    ws.suspension_damping = r.suspension_damping;
    ws.radius = r.radius;
    ws.width = r.width;
    ws.inertia = r.inertia;
    ws.angular_damping = r.angular_damping;
    ws.max_steer_angle = r.is_steered && !tracked ? r.max_steer_angle * kDegrees : 0.0f;
    curve_of(r.longitudinal_friction_curve, ws.longitudinal_friction);
    curve_of(r.lateral_friction_curve, ws.lateral_friction);
    ws.max_brake_torque = r.max_brake_torque;
    ws.max_handbrake_torque = r.max_handbrake_torque;
    cs.wheels.push_back(std::move(ws));
  }
  // Anti-roll bars: the listed ones on real wheels, else one per axle pair.
  const auto in_range = [n](i32 i) { return i >= 0 && i < n; };
  if (tracked) {
  } else if (v.anti_roll_bar_count > 0) {
    for (i32 k = 0; k < v.anti_roll_bar_count; ++k) {
      const VehicleAntiRollBar& b = v.anti_roll_bars[k];
      if (in_range(b.left_wheel) && in_range(b.right_wheel)) cs.anti_roll_bars.push_back({b.left_wheel, b.right_wheel, b.stiffness});
    }
  } else if (n >= 2 && v.anti_roll_bar_stiffness > 0.0f) {
    cs.anti_roll_bars.push_back({0, 1, v.anti_roll_bar_stiffness});
    if (n >= 4) cs.anti_roll_bars.push_back({2, 3, v.anti_roll_bar_stiffness});
  }
  // Engine and transmission, with their corrections.
  r3::EngineSettings& engine = cs.engine;
  engine.max_torque = v.max_torque;
  engine.min_rpm = v.min_rpm;
  engine.max_rpm = v.max_rpm;
  curve_of(v.torque_curve, engine.normalized_torque);
  engine.inertia = v.engine_inertia;
  engine.angular_damping = v.engine_angular_damping;
  r3::TransmissionSettings& t = cs.transmission;
  t.mode = v.transmission_mode == 1 ? r3::TransmissionMode::manual : r3::TransmissionMode::automatic;
  t.gear_ratios = ratios_of(v.entity, "gear_ratios", [](f32 x) { return x > 0.0f; });
  if (t.gear_ratios.empty()) t.gear_ratios = {1.0f};
  t.reverse_gear_ratios = ratios_of(v.entity, "reverse_gear_ratios", [](f32 x) { return x < 0.0f; });
  if (t.reverse_gear_ratios.empty()) t.reverse_gear_ratios = {-1.0f};
  t.switch_time = v.switch_time;
  t.clutch_release_time = 0.3f;
  t.switch_latency = 0.5f;
  t.shift_up_rpm = v.shift_up_rpm;
  t.shift_down_rpm = v.shift_down_rpm;
  t.clutch_strength = v.clutch_strength;
  if (t.shift_down_rpm <= 0.0f) t.shift_down_rpm = 2000.0f;
  if (t.shift_up_rpm <= t.shift_down_rpm) t.shift_up_rpm = t.shift_down_rpm + 1.0f;
  if (t.shift_up_rpm >= engine.max_rpm) t.shift_up_rpm = engine.max_rpm - 1.0f;
  if (t.clutch_strength <= 0.0f) t.clutch_strength = 10.0f;
  if (engine.min_rpm < 0.0f) engine.min_rpm = 0.0f;
  else if (engine.min_rpm > engine.max_rpm) engine.min_rpm = engine.max_rpm * 0.1f;
  // Differentials: the listed ones on real wheels, else pairs of the driven wheels.
  bool all_driven = false;
  if (tracked) {
    // Tracks: left and right by the wheels' sides; the first driven wheel drives, else the first.
    const f32 inertia[2] = {v.left_track_inertia, v.right_track_inertia};
    const f32 damping[2] = {v.left_track_angular_damping, v.right_track_angular_damping};
    const f32 brake[2] = {v.left_track_max_brake_torque, v.right_track_max_brake_torque};
    const f32 ratio[2] = {v.left_track_differential_ratio, v.right_track_differential_ratio};
    for (u32 t = 0; t < 2; ++t) {
      r3::TrackSettings& k = cs.tracks[t];
      bool driven = false;
      for (i32 i = 0; i < n; ++i) {
        if (wheels[(size_t)i]->track_side != t + 1) continue;
        if (k.wheels.empty() || (!driven && wheels[(size_t)i]->is_driven)) k.driven_wheel = (u32)i;
        driven = driven || wheels[(size_t)i]->is_driven;
        k.wheels.push_back((u32)i);
      }
      k.inertia = inertia[t], k.angular_damping = damping[t], k.max_brake_torque = brake[t], k.differential_ratio = ratio[t];
    }
  } else if (v.kind == (u8)VehicleKind::motorcycle) {
    cs.lean = {v.max_lean_angle * kDegrees,       v.lean_spring_constant, v.lean_spring_damping, v.lean_spring_integration_coefficient,
               v.lean_spring_integration_coefficient_decay, v.lean_smoothing_factor};
  }
  if (tracked) {
  } else if (v.differential_count > 0) {
    for (i32 k = 0; k < v.differential_count; ++k) {
      const VehicleDifferential& d = v.differentials[k];
      if (!in_range(d.left_wheel)) continue;
      cs.differentials.push_back({d.left_wheel, in_range(d.right_wheel) ? d.right_wheel : -1, d.ratio, d.left_right_split,
                                  d.limited_slip_ratio, d.engine_torque_ratio});
    }
  } else {
    std::vector<i32> driven;
    for (i32 i = 0; i < n; ++i)
      if (wheels[(size_t)i]->is_driven) driven.push_back(i);
    all_driven = driven.empty();
    if (all_driven)
      for (i32 i = 0; i < n; ++i) driven.push_back(i);
    for (size_t i = 0; i < driven.size(); i += 2) {
      const bool pair = i + 1 < driven.size();
      cs.differentials.push_back({driven[i], pair ? driven[i + 1] : -1, v.differential_ratio, pair ? v.left_right_split : 0.0f,
                                  v.limited_slip_ratio, 0.0f});
    }
    for (r3::DifferentialSettings& d : cs.differentials) d.engine_torque_ratio = 1.0f / (f32)cs.differentials.size();
  }
  // Refused values are told once and never built; the lines below come with a build only.
  if (const std::string why = r3::check_vehicle_settings(cs); !why.empty()) {
    warn_once(v, "vorn / world / physics / vehicle3D / entity `{}` not built: {}\n", vehicle_name, why);
    return false;
  }
  spdlog::info("vorn / world / physics / vehicle3D / gears fwd={} rev={} shift_up={} shift_down={} max_rpm={}\n", t.gear_ratios.size(),
               t.reverse_gear_ratios.size(), t.shift_up_rpm, t.shift_down_rpm, engine.max_rpm);
  if (all_driven)
    spdlog::warn("vorn / world / physics / vehicle3D / entity `{}` has no wheels flagged is_driven - defaulting to all wheels\n", vehicle_name);
  if (tracked)
    spdlog::info("vorn / world / physics / vehicle3D / tracked left_wheels={} right_wheels={}\n", cs.tracks[0].wheels.size(), cs.tracks[1].wheels.size());
  else
    spdlog::info("vorn / world / physics / vehicle3D / differentials {} anti_roll_bars {}\n", cs.differentials.size(), cs.anti_roll_bars.size());

  const r3::CollisionTester tester = vehicle3D_tester(v, cs.wheels);
  const char* error = nullptr;
  r3::Vehicle* made = r3::create_vehicle(p->system, r3::BodyId{body->body_id}, cs, tester, &error);
  if (!made) {
    // A body that is not there yet stays silent; one that cannot carry a vehicle is told.
    if (r3::body_is_valid(p->system, r3::BodyId{body->body_id}))
      warn_once(v, "vorn / world / physics / vehicle3D / entity `{}` not built: {}\n", vehicle_name, error ? error : "");
    return false;
  }
  v.constraint = made;
  v.controller = tracked ? nullptr : made;
  for (i32 i = 0; i < n; ++i) wheels[(size_t)i]->index = i;
  spdlog::info("vorn / world / physics / vehicle3D / built entity `{}` wheels={} drivetrain={}\n", vehicle_name, n, (u32)v.drivetrain);
  return true;
}

void vehicles3D_resolve(WorldData& w, Physics3DData& p) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  if (!s) return;
  for (Vehicle3DRecord& v : s->vehicles) {
    if (v.constraint) {
      // The body went or was made again: the vehicle follows it.
      Body3DData* body = entity::valid(v.body) ? body3D_record(w, v.body) : nullptr;
      if (!body || r3::BodyId{body->body_id} != r3::vehicle_body(*v.constraint) || !r3::body_is_valid(p.system, r3::vehicle_body(*v.constraint))) {
        vehicle3D_teardown(w, v);
        v.pending = 1;
        v.warned = 0;
      }
    }
    if (!v.pending) continue;
    vehicle3D_teardown(w, v);
    if (vehicle3D_build(w, v)) v.pending = 0;
  }
}

void vehicles3D_debug_draw(WorldData& w, const r3::DebugSink& sink) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  if (!s) return;
  for (const Vehicle3DRecord& v : s->vehicles)
    if (v.constraint && v.debug_draw) r3::vehicle_debug_draw(*v.constraint, sink);
}

// --- events ---------------------------------------------------------------------------------

void vehicle3D_emit_event(WorldData& w, Entity vehicle, Entity wheel, const char* name, i32 prev_gear, i32 new_gear) {
  Vehicles3D* s = vehicles3D(w);
  if (!s) return;
  blocks::BlockStruct& b = s->events[s->current & 1];
  if (!b && blocks::has_block(kVehicleEventBlockType)) {
    b = blocks::create(kVehicleEventBlockType);
    if (b) blocks::set_record_history(b, false);
  }
  const blocks::BlockInstance row = b && blocks::valid_block(b) ? blocks::add(b) : 0;
  if (!row || !blocks::valid_instance(b, row)) return;
  const auto set = [&](const char* field, f64 x) {
    const i32 f = blocks::get_field_index(b, intern(field));
    if (f >= 0) blocks::field_set<f64>(b, row, f, -1, x);
  };
  set("vehicle_entity", physics_tagged(vehicle));
  set("wheel_entity", wheel ? physics_tagged(wheel) : 0.0);
  if (const i32 f = blocks::get_field_index(b, intern("kind")); f >= 0) blocks::field_set<ID32>(b, row, f, -1, intern(name));
  set("prev_gear", (f64)prev_gear);
  set("new_gear", (f64)new_gear);
}

void vehicles3D_emit(WorldData& w) {
  Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr;
  if (!s) return;
  const blocks::BlockStruct filled = s->events[s->current & 1];
  if (!filled || !blocks::valid_block(filled) || blocks::instance_count(filled) == 0) return;
  // Rows written while this block is delivered go into the other one.
  s->current ^= 1;
  physics3D_deliver_events(filled, s->filter_block, s->listeners, intern("vehicle_entity"));
  blocks::clear(filled);
  blocks::move_to_current_layout(filled);
}

// --- hooks ----------------------------------------------------------------------------------

namespace {

void set_vehicle_number(blocks::BlockStruct b, blocks::BlockInstance row, const char* name, f64 x) {
  const i32 f = blocks::get_field_index(b, intern(name));
  if (f >= 0) blocks::field_set<f64>(b, row, f, -1, x);
}
void set_flag(blocks::BlockStruct b, blocks::BlockInstance row, const char* name, bool x) {
  const i32 f = blocks::get_field_index(b, intern(name));
  if (f < 0) return;
  blocks::BlockFieldValue v = blocks::field_value(b, row, f);
  if (v.type != blocks::BlockFieldType::boolean) return;
  v.as.boolean = x ? 1 : 0;
  blocks::field_set_value(b, row, f, -1, v);
}

}  // namespace

void vehicle3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  Vehicles3D* s = w ? vehicles3D(*w) : nullptr;
  if (!s) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Vehicle3DRecord* v = record_for(s->vehicle_map, s->vehicles, e);
    if (!v) return;
    vehicle3D_read_settings(*v, FieldRow{data, item.instance});
    v->pending = 1;
    v->warned = 0;
    spdlog::info("vorn / world / physics / vehicle3D / entity `{}` body=`{}` drivetrain={} preset=`{}`\n", entity_name(e), v->body,
                 (u32)v->drivetrain, id_text(v->preset));
  });
}

void vehicle3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::vehicle3D_on_changed");
  WorldData* w = get_data(world);
  if (!w) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) {
    Vehicle3DRecord* v = vehicle3D_record(*w, e);
    if (!v || listed(kVehicleTickFields, item.field)) return;
    switch (item.field) {
      case core::id32("max_roll_angle"): {
        // A value that is not finite goes the long way: re-read, pending, refused by the build.
        const f32 angle = num(FieldRow{item.block, item.instance}, "max_roll_angle", v->max_roll_angle);
        if (!std::isfinite(angle)) break;
        v->max_roll_angle = angle;
        if (v->constraint) r3::vehicle_set_max_pitch_roll_angle(*v->constraint, angle * kDegrees);
        return;
      }
      case core::id32("debug_draw"): v->debug_draw = FieldRow{item.block, item.instance}.flag("debug_draw", true); return;
      default: break;
    }
    vehicle3D_read_settings(*v, FieldRow::of(kVehicle3DModifier, e));
    v->pending = 1;
    v->warned = 0;
  });
}

void vehicle3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  Vehicles3D* s = w && w->_physics3D ? w->_physics3D->vehicles : nullptr;
  if (!s) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Vehicle3DRecord* v = vehicle3D_record(*w, e);
    if (!v) return;
    vehicle3D_teardown(*w, *v);
    keyed_remove(s->vehicle_map, s->vehicles, e);
  });
}

void vehicle3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::vehicle3D_on_tick");
  WorldData* w = get_data(world);
  Physics3DData* p = w ? live_physics(*w) : nullptr;
  if (!p || !r3::world_is_valid(p->system)) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Vehicle3DRecord* v = vehicle3D_record(*w, e);
    if (!v || !v->constraint) return;
    const FieldRow row{data, item.instance};
    const f32 forward = num(row, "forward", 0.0f), right = num(row, "right", 0.0f);
    const f32 brake = num(row, "brake", 0.0f), handbrake = num(row, "handbrake", 0.0f);
    const r3::BodyId body = r3::vehicle_body(*v->constraint);
    if (forward != 0.0f || right != 0.0f || brake != 0.0f || handbrake != 0.0f) r3::body_activate(p->system, body);
    if (v->kind == (u8)VehicleKind::tracked) {
      f32 left_ratio = 1.0f, right_ratio = 1.0f;
      r3::track_ratios(right, left_ratio, right_ratio);
      r3::vehicle_set_track_input(*v->constraint, forward, left_ratio, right_ratio, brake);
    } else if (v->controller) {
      r3::vehicle_set_input(*v->controller, forward, right, brake, handbrake);
    }
    ModifierView view = modifier::get_view(kVehicle3DModifier, e);
    if (!view.valid) return;
    const i32 gear = v->controller ? r3::vehicle_current_gear(*v->controller) : 0;
    const bool shifting = v->controller && r3::vehicle_is_shifting(*v->controller);
    glm::dvec3 at;
    glm::quat rotation;
    f64 speed = 0.0;
    // Along the vehicle's forward (its unit `forward_dir` as built), not the body's +z.
    if (r3::body_pose(p->system, body, at, rotation))
      speed = glm::dot(r3::body_linear_velocity(p->system, body), rotation * r3::vehicle_settings(*v->constraint).forward);
    blocks::set_transient(view.data, view.instance, true);
    set_vehicle_number(view.data, view.instance, "current_gear", (f64)gear);
    set_vehicle_number(view.data, view.instance, "rpm", v->controller ? (f64)r3::vehicle_rpm(*v->controller) : 0.0);
    set_vehicle_number(view.data, view.instance, "speed", speed);
    set_flag(view.data, view.instance, "is_shifting", shifting);
    blocks::set_transient(view.data, view.instance, false);
    if (gear != v->last_gear) {
      vehicle3D_emit_event(*w, e, 0, "gear_shift", v->last_gear, gear);
      v->last_gear = gear;
    }
    v->last_flag = shifting ? 1 : 0;
  });
}

void wheel3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  Vehicles3D* s = w ? vehicles3D(*w) : nullptr;
  if (!s) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Wheel3DRecord* r = record_for(s->wheel_map, s->wheels, e);
    if (!r) return;
    wheel3D_read_settings(*r, FieldRow{data, item.instance});
    mark_pending(*w, r->vehicle);
    spdlog::info("vorn / world / physics / wheel3D / entity `{}` vehicle=`{}` driven={} steered={}\n", entity_name(e), r->vehicle,
                 (bool)r->is_driven, (bool)r->is_steered);
  });
}

void wheel3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::wheel3D_on_changed");
  WorldData* w = get_data(world);
  if (!w) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) {
    Wheel3DRecord* r = wheel3D_record(*w, e);
    if (!r || listed(kWheelTickFields, item.field)) return;
    const Entity before = r->vehicle;
    wheel3D_read_settings(*r, FieldRow::of(kWheel3DModifier, e));
    mark_pending(*w, before);
    mark_pending(*w, r->vehicle);
  });
}

void wheel3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  Vehicles3D* s = w && w->_physics3D ? w->_physics3D->vehicles : nullptr;
  if (!s) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Wheel3DRecord* r = wheel3D_record(*w, e);
    if (!r) return;
    mark_pending(*w, r->vehicle);
    keyed_remove(s->wheel_map, s->wheels, e);
  });
}

namespace {

// The frame of a wheel's mesh in the vehicle's: up is `wheel_up`, the axle `wheel_axis` made
// square to it (forward × up when that leaves nothing).
void wheel_mesh_frame(const Wheel3DRecord& r, glm::vec3& axle, glm::vec3& up) {
  up = glm::length(r.wheel_up) > 1e-6f ? glm::normalize(r.wheel_up) : glm::vec3(0, 1, 0);
  axle = r.wheel_axis - up * glm::dot(r.wheel_axis, up);
  if (!(glm::length(axle) > 1e-4f)) axle = glm::cross(r.wheel_forward, up);
  if (!(glm::length(axle) > 1e-4f)) axle = std::fabs(up.x) < 0.9f ? glm::cross(glm::vec3(1, 0, 0), up) : glm::cross(glm::vec3(0, 0, 1), up);
  axle = glm::normalize(axle);
}

}  // namespace

void wheel3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::wheel3D_on_tick");
  WorldData* w = get_data(world);
  Physics3DData* p = w ? live_physics(*w) : nullptr;
  if (!p || !r3::world_is_valid(p->system)) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Wheel3DRecord* r = wheel3D_record(*w, e);
    u32 index = 0;
    r3::Vehicle* vehicle = r ? wheel3D_find(e, &index) : nullptr;
    if (!vehicle) return;
    const r3::WheelState& state = *r3::vehicle_wheel(*vehicle, index);
    glm::dvec3 at;
    glm::quat rotation;
    // The wheel entity's own axes are the vehicle's: its axle is `wheel_axis`, its up `wheel_up`,
    // so a mesh modelled in the vehicle's frame turns about its axle and steers about up.
    glm::vec3 axle, up;
    wheel_mesh_frame(*r, axle, up);
    if (r3::vehicle_wheel_world_transform(*vehicle, index, axle, up, at, rotation) && transform::data(e)) {
      transform::set_pos_world(e, glm::vec3(at), transform::kChangeOverride);
      transform::set_rotation_world(e, rotation, transform::kChangeOverride);
    }
    ModifierView view = modifier::get_view(kWheel3DModifier, e);
    if (!view.valid) return;
    const f64 load = delta > 1.0e-6 ? (f64)(state.suspension_lambda + state.suspension_max_up_lambda) / delta : 0.0;
    blocks::set_transient(view.data, view.instance, true);
    set_flag(view.data, view.instance, "contact", state.contact);
    set_vehicle_number(view.data, view.instance, "suspension_length", state.suspension_length);
    set_vehicle_number(view.data, view.instance, "load", load);
    set_vehicle_number(view.data, view.instance, "rotation_angle", state.rotation_angle);
    set_vehicle_number(view.data, view.instance, "steer_angle", state.steer_angle);
    set_vehicle_number(view.data, view.instance, "longitudinal_slip", state.longitudinal_slip);
    set_vehicle_number(view.data, view.instance, "lateral_slip", state.lateral_slip);
    set_vehicle_number(view.data, view.instance, "contact_entity", state.contact ? (f64)(u32)state.contact_user_data : 0.0);
    blocks::set_transient(view.data, view.instance, false);
    const u8 now = state.contact ? 1 : 0;
    if (now != r->contact) {
      vehicle3D_emit_event(*w, r->vehicle, e, now ? "wheel_contact_begin" : "wheel_contact_end", 0, 0);
      r->contact = now;
    }
  });
}

void register_vehicles3D() {
  define_block_if_missing("vorn: system/physics/vehicle3D.modifier", kVehicle3DBlock, sizeof(kVehicle3DBlock) - 1);
  define_block_if_missing("vorn: system/physics/wheel3D.modifier", kWheel3DBlock, sizeof(kWheel3DBlock) - 1);
  define_block_if_missing(kVehicleEventBlockName, kVehicleEventBlock, sizeof(kVehicleEventBlock) - 1);
  modifier::on_pre(kVehicle3DModifier, vehicle3D_on_pre);
  modifier::on_detach(kVehicle3DModifier, vehicle3D_on_detach);
  modifier::on_changed(kVehicle3DModifier, vehicle3D_on_changed);
  modifier::on_tick(kVehicle3DModifier, vehicle3D_on_tick);
  modifier::on_pre(kWheel3DModifier, wheel3D_on_pre);
  modifier::on_detach(kWheel3DModifier, wheel3D_on_detach);
  modifier::on_changed(kWheel3DModifier, wheel3D_on_changed);
  modifier::on_tick(kWheel3DModifier, wheel3D_on_tick);
}

// --- script operations ----------------------------------------------------------------------

r3::Vehicle* wheel3D_find(Entity wheel, u32* index) {
  WorldData* w = wheel && entity::valid(wheel) ? entity_world_data(wheel) : nullptr;
  Wheel3DRecord* r = w ? wheel3D_record(*w, wheel) : nullptr;
  Vehicle3DRecord* v = r && r->vehicle ? vehicle3D_record(*w, r->vehicle) : nullptr;
  if (!v || !v->constraint || r->index < 0 || (u32)r->index >= r3::vehicle_wheel_count(*v->constraint)) return nullptr;
  if (index) *index = (u32)r->index;
  return v->constraint;
}

void vehicle3D_rebuild(Entity vehicle) {
  WorldData* w = vehicle && entity::valid(vehicle) ? entity_world_data(vehicle) : nullptr;
  if (w) mark_pending(*w, vehicle);
}

void vehicle3D_reset(Entity e) {
  WorldData* w = e && entity::valid(e) ? entity_world_data(e) : nullptr;
  Vehicle3DRecord* v = w ? vehicle3D_record(*w, e) : nullptr;
  if (!v || !v->constraint) return;
  r3::Vehicle& c = *v->constraint;
  if (v->kind == (u8)VehicleKind::tracked) r3::vehicle_set_track_input(c, 0.0f, 1.0f, 1.0f, 0.0f);
  else r3::vehicle_set_input(c, 0.0f, 0.0f, 0.0f, 0.0f);
  r3::vehicle_set_rpm(c, std::max(v->min_rpm, 0.0f));
  for (u32 i = 0, n = r3::vehicle_wheel_count(c); i < n; ++i) {
    r3::vehicle_wheel_set_steer_angle(c, i, 0.0f);
    r3::vehicle_wheel_set_angular_velocity(c, i, 0.0f);
    r3::vehicle_wheel_set_rotation_angle(c, i, 0.0f);
  }
  v->last_gear = 0;
  v->last_flag = 0;
  // A wheel on the ground ends its contact here; the next tick begins it again.
  for (Wheel3DRecord& r : w->_physics3D->vehicles->wheels) {
    if (r.vehicle != e) continue;
    if (r.contact) vehicle3D_emit_event(*w, e, r.entity, "wheel_contact_end", 0, 0);
    r.contact = 0;
  }
  Physics3DData* p = live_physics(*w);
  Body3DData* body = entity::valid(v->body) ? body3D_record(*w, v->body) : nullptr;
  if (p && body && body->body_id != r3::kInvalidBody) {
    const r3::BodyId id{body->body_id};
    r3::body_set_linear_velocity(p->system, id, glm::vec3(0.0f));
    r3::body_set_angular_velocity(p->system, id, glm::vec3(0.0f));
    r3::body_activate(p->system, id);
  }
  ModifierView view = modifier::get_view(kVehicle3DModifier, e);
  if (!view.valid) return;
  blocks::set_transient(view.data, view.instance, true);
  for (const char* name : {"forward", "right", "brake", "handbrake"}) set_vehicle_number(view.data, view.instance, name, 0.0);
  blocks::set_transient(view.data, view.instance, false);
}

u32 vehicle3D_listen(Entity e, std::function<void(u32)> callback) {
  WorldData* w = e && entity::valid(e) ? entity_world_data(e) : nullptr;
  Vehicles3D* s = w ? vehicles3D(*w) : nullptr;
  return s ? physics_listen(*w, s->listeners, e, std::move(callback), "vehicle3D_listen") : 0;
}

bool vehicle3D_unlisten(Entity e, u32 listener) {
  WorldData* w = e && entity::valid(e) ? entity_world_data(e) : nullptr;
  Vehicles3D* s = w && w->_physics3D ? w->_physics3D->vehicles : nullptr;
  return s ? physics_unlisten(*w, s->listeners, listener) : false;
}

void wheel3D_set_rotation_angle(Entity wheel, f32 radians) {
  u32 i = 0;
  if (r3::Vehicle* v = wheel3D_find(wheel, &i)) r3::vehicle_wheel_set_rotation_angle(*v, i, radians);
}
void wheel3D_set_angular_velocity(Entity wheel, f32 w) {
  u32 i = 0;
  if (r3::Vehicle* v = wheel3D_find(wheel, &i)) r3::vehicle_wheel_set_angular_velocity(*v, i, w);
}
void wheel3D_set_steer_angle(Entity wheel, f32 radians) {
  u32 i = 0;
  if (r3::Vehicle* v = wheel3D_find(wheel, &i)) r3::vehicle_wheel_set_steer_angle(*v, i, radians);
}

}  // namespace vorn::world
