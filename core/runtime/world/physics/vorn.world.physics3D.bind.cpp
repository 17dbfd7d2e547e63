// Script bindings of the 3D physics classes but for their listener pairs: Body3D (bounds,
// forces, impulses, velocities, channel and responses), Joint3D (break, rebuild), Vehicle3D
// (rebuild, reset), Wheel3D (angle setters), Character3D (the virtual-character operations
// and the collision check) and Physics3D (ray casts, box and sphere queries, the debug-draw
// switch) of the "vorn: system/physics/..." modules. Each reads its arguments, then calls one
// operation of the world's 3D physics; values the physics refuses (non-finite rays, boxes,
// forces) are refused there, with its warn line. Results that hold rows are block handles,
// as plain numbers (0 for none).

#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"

namespace vorn::script::world {

using vorn::world::Entity;
using vorn::world::World;
namespace bind = vorn::world::bind;
namespace w3 = vorn::world;

namespace physics3D_bind {

bool vec3_arg(WrenVM* vm, int slot, glm::vec3* out) {
  script::float3 v{};
  if (!script::read_float3(vm, slot, &v)) return false;
  *out = glm::vec3(v.x, v.y, v.z);
  return true;
}

// A float3 list kept in double precision (world positions).
bool dvec3_arg(WrenVM* vm, int slot, glm::dvec3* out) {
  script::double3 v{};
  if (!script::read_double3(vm, slot, &v)) return false;
  *out = glm::dvec3(v.x, v.y, v.z);
  return true;
}

// A channel name hashed to its id. Known channels are not interned again; an unknown name is,
// so that the physics' warn line can show it.
bool channel_arg(WrenVM* vm, int slot, ID32* out) {
  const char* text = nullptr;
  int length = 0;
  if (!script::read_string(vm, slot, "channel", &text, &length)) return false;
  *out = core::hash_32(text, (u64)length);
  if (w3::physics::find_channel_slot(w3::physics::config(), *out) == w3::physics::kUnbakedSlot && strings::initialized())
    strings::add(text, (u32)length);
  return true;
}

// The rotation of a collision check: x, y, z, w of a list of at least 4, else the identity.
bool rotation_arg(WrenVM* vm, int slot, glm::quat* out) {
  double v[4];
  WrenType types[4];
  const int count = wrenGetListNumbers(vm, slot, 0, 4, v, types);
  if (count < 0) {
    script::abort_fiber(vm, "rotation expected a list as input");
    return false;
  }
  *out = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (count < 4) return true;
  for (int i = 0; i < 4; ++i)
    if (types[i] != WREN_TYPE_NUM) {
      script::abort_fiber(vm, "vector elements must be numbers.");
      return false;
    }
  *out = glm::quat((f32)v[3], (f32)v[0], (f32)v[1], (f32)v[2]);
  return true;
}

// "ignore" 0, "overlap" 1, any other text 2 (block); and back, above 2 reading as block.
u32 response_of(std::string_view text) { return text == "ignore" ? 0u : text == "overlap" ? 1u : 2u; }
const char* response_text(u32 response) { return response == 0 ? "ignore" : response == 1 ? "overlap" : "block"; }

bool entity_arg(WrenVM* vm, Entity* e) { return bind::check_entity_arg(vm, 1, "entity", e); }

// The world of slot 1; a world of 0 is refused.
bool world_arg(WrenVM* vm, World* w) {
  if (!bind::slot_world(vm, 1, w)) return false;
  if (*w) return true;
  bind::fail(vm, "world `%u` is an invalid world?!", 0u);
  return false;
}

void write_vec3(WrenVM* vm, glm::vec3 v) {
  const float c[3] = {v.x, v.y, v.z};
  script::write_vector(vm, c, 3);
}

void write_block(WrenVM* vm, blocks::BlockStruct b) { wrenSetSlotDouble(vm, 0, (double)(u32)b); }

// Entity, then one vector in slot 2, to an operation taking both.
template <void (*Op)(Entity, glm::vec3)>
void entity_vec3(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (entity_arg(vm, &e) && vec3_arg(vm, 2, &v)) Op(e, v);
}
template <void (*Op)(Entity, glm::vec3, glm::vec3)>
void entity_vec3_vec3(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 a, b;
  if (entity_arg(vm, &e) && vec3_arg(vm, 2, &a) && vec3_arg(vm, 3, &b)) Op(e, a, b);
}
template <void (*Op)(Entity)>
void entity_only(WrenVM* vm) {
  Entity e = 0;
  if (entity_arg(vm, &e)) Op(e);
}
template <bool (*Op)(Entity)>
void entity_bool(WrenVM* vm) {
  Entity e = 0;
  if (entity_arg(vm, &e)) wrenSetSlotBool(vm, 0, Op(e));
}
template <bool (*Op)(Entity, glm::vec3)>
void entity_vec3_bool(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (entity_arg(vm, &e) && vec3_arg(vm, 2, &v)) wrenSetSlotBool(vm, 0, Op(e, v));
}
template <glm::vec3 (*Op)(Entity)>
void entity_get_vec3(WrenVM* vm) {
  Entity e = 0;
  if (entity_arg(vm, &e)) write_vec3(vm, Op(e));
}
template <void (*Op)(Entity, f32)>
void entity_number(WrenVM* vm) {
  Entity e = 0;
  f32 v = 0.0f;
  if (entity_arg(vm, &e) && script::read_float(vm, 2, "radians", &v)) Op(e, v);
}

}  // namespace physics3D_bind

namespace p3b = physics3D_bind;

// --- Body3D ------------------------------------------------------------------------------------

void vorn_world_modifier_Body3D_add_torque(WrenVM* vm) { p3b::entity_vec3<w3::body3D_add_torque>(vm); }
void vorn_world_modifier_Body3D_add_force(WrenVM* vm) { p3b::entity_vec3<w3::body3D_add_force>(vm); }
void vorn_world_modifier_Body3D_add_force_at(WrenVM* vm) { p3b::entity_vec3_vec3<w3::body3D_add_force_at>(vm); }
void vorn_world_modifier_Body3D_add_force_and_torque(WrenVM* vm) { p3b::entity_vec3_vec3<w3::body3D_add_force_and_torque>(vm); }
void vorn_world_modifier_Body3D_add_impulse(WrenVM* vm) { p3b::entity_vec3<w3::body3D_add_impulse>(vm); }
void vorn_world_modifier_Body3D_add_impulse_at(WrenVM* vm) { p3b::entity_vec3_vec3<w3::body3D_add_impulse_at>(vm); }
void vorn_world_modifier_Body3D_add_angular_impulse(WrenVM* vm) { p3b::entity_vec3<w3::body3D_add_angular_impulse>(vm); }
void vorn_world_modifier_Body3D_set_linear_velocity(WrenVM* vm) { p3b::entity_vec3<w3::body3D_set_linear_velocity>(vm); }
void vorn_world_modifier_Body3D_set_angular_velocity(WrenVM* vm) { p3b::entity_vec3<w3::body3D_set_angular_velocity>(vm); }
void vorn_world_modifier_Body3D_get_linear_velocity(WrenVM* vm) { p3b::entity_get_vec3<w3::body3D_get_linear_velocity>(vm); }
void vorn_world_modifier_Body3D_get_angular_velocity(WrenVM* vm) { p3b::entity_get_vec3<w3::body3D_get_angular_velocity>(vm); }
void vorn_world_modifier_Body3D_stop(WrenVM* vm) { p3b::entity_only<w3::body3D_stop>(vm); }

void vorn_world_modifier_Body3D_get_aabb(WrenVM* vm) {
  Entity e = 0;
  if (!p3b::entity_arg(vm, &e)) return;
  glm::vec3 lo, hi;
  w3::body3D_get_aabb(e, &lo, &hi);
  const float c[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  script::write_vector(vm, c, 6);
}

void vorn_world_modifier_Body3D_set_collision_channel(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  if (p3b::entity_arg(vm, &e) && p3b::channel_arg(vm, 2, &channel)) w3::body3D_set_collision_channel(e, channel);
}

void vorn_world_modifier_Body3D_set_collision_response(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  const char* response = nullptr;
  int length = 0;
  if (p3b::entity_arg(vm, &e) && p3b::channel_arg(vm, 2, &channel) && script::read_string(vm, 3, "response", &response, &length))
    w3::body3D_set_collision_response(e, channel, p3b::response_of(std::string_view(response, (size_t)length)));
}

void vorn_world_modifier_Body3D_get_collision_response(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  if (p3b::entity_arg(vm, &e) && p3b::channel_arg(vm, 2, &channel))
    wrenSetSlotString(vm, 0, p3b::response_text(w3::body3D_get_collision_response(e, channel)));
}

// --- Joint3D, Vehicle3D, Wheel3D ------------------------------------------------------------------

void vorn_world_modifier_Joint3D_break_joint(WrenVM* vm) { p3b::entity_only<w3::joint3D_break>(vm); }
void vorn_world_modifier_Joint3D_rebuild(WrenVM* vm) { p3b::entity_only<w3::joint3D_rebuild>(vm); }
void vorn_world_modifier_Vehicle3D_rebuild(WrenVM* vm) { p3b::entity_only<w3::vehicle3D_rebuild>(vm); }
void vorn_world_modifier_Vehicle3D_reset(WrenVM* vm) { p3b::entity_only<w3::vehicle3D_reset>(vm); }
void vorn_world_modifier_Wheel3D_set_rotation_angle(WrenVM* vm) { p3b::entity_number<w3::wheel3D_set_rotation_angle>(vm); }
void vorn_world_modifier_Wheel3D_set_angular_velocity(WrenVM* vm) { p3b::entity_number<w3::wheel3D_set_angular_velocity>(vm); }
void vorn_world_modifier_Wheel3D_set_steer_angle(WrenVM* vm) { p3b::entity_number<w3::wheel3D_set_steer_angle>(vm); }

// --- Character3D -------------------------------------------------------------------------------

void vorn_world_modifier_Character3D_is_supported(WrenVM* vm) { p3b::entity_bool<w3::character3D_is_supported>(vm); }
void vorn_world_modifier_Character3D_is_slope_too_steep(WrenVM* vm) { p3b::entity_vec3_bool<w3::character3D_is_slope_too_steep>(vm); }
void vorn_world_modifier_Character3D_refresh_contacts(WrenVM* vm) { p3b::entity_only<w3::character3D_refresh_contacts>(vm); }
void vorn_world_modifier_Character3D_update_ground_velocity(WrenVM* vm) { p3b::entity_only<w3::character3D_update_ground_velocity>(vm); }
void vorn_world_modifier_Character3D_start_tracking_contact_changes(WrenVM* vm) { p3b::entity_only<w3::character3D_start_tracking_contact_changes>(vm); }
void vorn_world_modifier_Character3D_finish_tracking_contact_changes(WrenVM* vm) { p3b::entity_only<w3::character3D_finish_tracking_contact_changes>(vm); }
void vorn_world_modifier_Character3D_can_walk_stairs(WrenVM* vm) { p3b::entity_vec3_bool<w3::character3D_can_walk_stairs>(vm); }
void vorn_world_modifier_Character3D_stick_to_floor(WrenVM* vm) { p3b::entity_vec3_bool<w3::character3D_stick_to_floor>(vm); }

void vorn_world_modifier_Character3D_cancel_velocity_towards_steep_slopes(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (p3b::entity_arg(vm, &e) && p3b::vec3_arg(vm, 2, &v)) p3b::write_vec3(vm, w3::character3D_cancel_velocity_towards_steep_slopes(e, v));
}

void vorn_world_modifier_Character3D_set_shape(WrenVM* vm) {
  Entity e = 0, shape = 0;
  f32 depth = 0.0f;
  if (p3b::entity_arg(vm, &e) && bind::slot_entity(vm, 2, &shape) && script::read_float(vm, 3, "max_penetration_depth", &depth))
    wrenSetSlotBool(vm, 0, w3::character3D_set_shape(e, shape, depth));
}

void vorn_world_modifier_Character3D_set_inner_body_shape(WrenVM* vm) {
  Entity e = 0, shape = 0;
  if (p3b::entity_arg(vm, &e) && bind::slot_entity(vm, 2, &shape)) w3::character3D_set_inner_body_shape(e, shape);
}

void vorn_world_modifier_Character3D_set_material(WrenVM* vm) {
  Entity e = 0;
  ID32 material = 0;
  if (p3b::entity_arg(vm, &e) && bind::read_name(vm, 2, "material", &material)) w3::character3D_set_material(e, material);
}

void vorn_world_modifier_Character3D_check_collision(WrenVM* vm) {
  Entity e = 0, shape = 0;
  glm::vec3 position;
  glm::quat rotation;
  f32 separation = 0.0f;
  if (!p3b::entity_arg(vm, &e) || !p3b::vec3_arg(vm, 2, &position) || !p3b::rotation_arg(vm, 3, &rotation) || !bind::slot_entity(vm, 4, &shape) ||
      !script::read_float(vm, 5, "max_separation_distance", &separation))
    return;
  p3b::write_block(vm, w3::character3D_check_collision(e, glm::dvec3(position), rotation, shape, separation));
}

void vorn_world_modifier_Character3D_update(WrenVM* vm) {
  Entity e = 0;
  f32 dt = 0.0f;
  glm::vec3 gravity;
  if (p3b::entity_arg(vm, &e) && script::read_float(vm, 2, "delta_time", &dt) && p3b::vec3_arg(vm, 3, &gravity))
    w3::character3D_update(e, dt, gravity);
}

void vorn_world_modifier_Character3D_extended_update(WrenVM* vm) {
  Entity e = 0;
  f32 dt = 0.0f;
  glm::vec3 gravity;
  u32 settings = 0;
  if (p3b::entity_arg(vm, &e) && script::read_float(vm, 2, "delta_time", &dt) && p3b::vec3_arg(vm, 3, &gravity) &&
      script::read_handle(vm, 4, "settings", &settings))
    w3::character3D_extended_update(e, dt, gravity, blocks::BlockStruct(settings));
}

void vorn_world_modifier_Character3D_walk_stairs(WrenVM* vm) {
  Entity e = 0;
  f32 dt = 0.0f;
  glm::vec3 up, forward, test, down;
  if (p3b::entity_arg(vm, &e) && script::read_float(vm, 2, "delta_time", &dt) && p3b::vec3_arg(vm, 3, &up) && p3b::vec3_arg(vm, 4, &forward) &&
      p3b::vec3_arg(vm, 5, &test) && p3b::vec3_arg(vm, 6, &down))
    wrenSetSlotBool(vm, 0, w3::character3D_walk_stairs(e, dt, up, forward, test, down));
}

// --- Physics3D ---------------------------------------------------------------------------------

namespace physics3D_bind {

using RayOp = blocks::BlockStruct (*)(World, glm::dvec3, glm::vec3, f64, ID32);

// World, origin, direction, max distance and, with `channel_slot`, the channel there.
void ray(WrenVM* vm, RayOp op, int channel_slot) {
  World w = 0;
  glm::dvec3 origin;
  glm::vec3 direction;
  double distance = 0.0;
  ID32 channel = 0;
  if (!world_arg(vm, &w) || !dvec3_arg(vm, 2, &origin) || !vec3_arg(vm, 3, &direction) ||
      !script::read_number(vm, 4, "max_distance", &distance) || (channel_slot && !channel_arg(vm, channel_slot, &channel)))
    return;
  write_block(vm, op(w, origin, direction, distance, channel));
}

void box(WrenVM* vm, int channel_slot) {
  World w = 0;
  glm::dvec3 centre;
  glm::vec3 size;
  ID32 channel = 0;
  if (!world_arg(vm, &w) || !dvec3_arg(vm, 2, &centre) || !vec3_arg(vm, 3, &size) || (channel_slot && !channel_arg(vm, channel_slot, &channel)))
    return;
  write_block(vm, w3::physics3D_query_box(w, centre, size, channel));
}

void sphere(WrenVM* vm, int channel_slot) {
  World w = 0;
  glm::dvec3 centre;
  double radius = 0.0;
  ID32 channel = 0;
  if (!world_arg(vm, &w) || !dvec3_arg(vm, 2, &centre) || !script::read_number(vm, 3, "radius", &radius) ||
      (channel_slot && !channel_arg(vm, channel_slot, &channel)))
    return;
  write_block(vm, w3::physics3D_query_sphere(w, centre, radius, channel));
}

}  // namespace physics3D_bind

void vorn_world_modifier_Physics3D_cast_ray_closest(WrenVM* vm) { p3b::ray(vm, w3::physics3D_cast_ray_closest, 0); }
void vorn_world_modifier_Physics3D_cast_ray_closest_channel(WrenVM* vm) { p3b::ray(vm, w3::physics3D_cast_ray_closest, 5); }
void vorn_world_modifier_Physics3D_cast_ray(WrenVM* vm) { p3b::ray(vm, w3::physics3D_cast_ray, 0); }
void vorn_world_modifier_Physics3D_cast_ray_channel(WrenVM* vm) { p3b::ray(vm, w3::physics3D_cast_ray, 5); }
void vorn_world_modifier_Physics3D_query_box(WrenVM* vm) { p3b::box(vm, 0); }
void vorn_world_modifier_Physics3D_query_box_channel(WrenVM* vm) { p3b::box(vm, 4); }
void vorn_world_modifier_Physics3D_query_sphere(WrenVM* vm) { p3b::sphere(vm, 0); }
void vorn_world_modifier_Physics3D_query_sphere_channel(WrenVM* vm) { p3b::sphere(vm, 4); }

void vorn_world_modifier_Physics3D_set_debug_draw(WrenVM* vm) {
  World w = 0;
  bool on = false;
  if (p3b::world_arg(vm, &w) && script::read_bool(vm, 2, "on", &on)) w3::physics3D_set_debug_draw(w, on);
}

namespace physics3D_bind {

constexpr const char* kBody3DModule = "vorn: system/physics/body3D.modifier";
constexpr const char* kCharacter3DModule = "vorn: system/physics/character3D.modifier";
constexpr const char* kPhysics3DModule = "vorn: system/physics/physics3D.modifier";
constexpr const char* kJoint3DModule = "vorn: system/physics/joint3D.modifier";
constexpr const char* kVehicle3DModule = "vorn: system/physics/vehicle3D.modifier";
constexpr const char* kWheel3DModule = "vorn: system/physics/wheel3D.modifier";

const bind::Binding kPhysics3DBindings[] = {
    {kBody3DModule, "Body3D", "get_aabb(_)", vorn_world_modifier_Body3D_get_aabb},
    {kBody3DModule, "Body3D", "add_torque(_,_)", vorn_world_modifier_Body3D_add_torque},
    {kBody3DModule, "Body3D", "add_force(_,_)", vorn_world_modifier_Body3D_add_force},
    {kBody3DModule, "Body3D", "add_force(_,_,_)", vorn_world_modifier_Body3D_add_force_at},
    {kBody3DModule, "Body3D", "add_force_and_torque(_,_,_)", vorn_world_modifier_Body3D_add_force_and_torque},
    {kBody3DModule, "Body3D", "add_impulse(_,_)", vorn_world_modifier_Body3D_add_impulse},
    {kBody3DModule, "Body3D", "add_impulse(_,_,_)", vorn_world_modifier_Body3D_add_impulse_at},
    {kBody3DModule, "Body3D", "add_angular_impulse(_,_)", vorn_world_modifier_Body3D_add_angular_impulse},
    {kBody3DModule, "Body3D", "set_linear_velocity(_,_)", vorn_world_modifier_Body3D_set_linear_velocity},
    {kBody3DModule, "Body3D", "set_angular_velocity(_,_)", vorn_world_modifier_Body3D_set_angular_velocity},
    {kBody3DModule, "Body3D", "get_linear_velocity(_)", vorn_world_modifier_Body3D_get_linear_velocity},
    {kBody3DModule, "Body3D", "get_angular_velocity(_)", vorn_world_modifier_Body3D_get_angular_velocity},
    {kBody3DModule, "Body3D", "stop(_)", vorn_world_modifier_Body3D_stop},
    {kBody3DModule, "Body3D", "set_collision_channel(_,_)", vorn_world_modifier_Body3D_set_collision_channel},
    {kBody3DModule, "Body3D", "set_collision_response(_,_,_)", vorn_world_modifier_Body3D_set_collision_response},
    {kBody3DModule, "Body3D", "get_collision_response(_,_)", vorn_world_modifier_Body3D_get_collision_response},

    {kJoint3DModule, "Joint3D", "break_joint(_)", vorn_world_modifier_Joint3D_break_joint},
    {kJoint3DModule, "Joint3D", "rebuild(_)", vorn_world_modifier_Joint3D_rebuild},
    {kVehicle3DModule, "Vehicle3D", "rebuild(_)", vorn_world_modifier_Vehicle3D_rebuild},
    {kVehicle3DModule, "Vehicle3D", "reset(_)", vorn_world_modifier_Vehicle3D_reset},
    {kWheel3DModule, "Wheel3D", "set_rotation_angle(_,_)", vorn_world_modifier_Wheel3D_set_rotation_angle},
    {kWheel3DModule, "Wheel3D", "set_angular_velocity(_,_)", vorn_world_modifier_Wheel3D_set_angular_velocity},
    {kWheel3DModule, "Wheel3D", "set_steer_angle(_,_)", vorn_world_modifier_Wheel3D_set_steer_angle},

    {kCharacter3DModule, "Character3D", "cancel_velocity_towards_steep_slopes(_,_)",
     vorn_world_modifier_Character3D_cancel_velocity_towards_steep_slopes},
    {kCharacter3DModule, "Character3D", "is_supported(_)", vorn_world_modifier_Character3D_is_supported},
    {kCharacter3DModule, "Character3D", "is_slope_too_steep(_,_)", vorn_world_modifier_Character3D_is_slope_too_steep},
    {kCharacter3DModule, "Character3D", "refresh_contacts(_)", vorn_world_modifier_Character3D_refresh_contacts},
    {kCharacter3DModule, "Character3D", "update_ground_velocity(_)", vorn_world_modifier_Character3D_update_ground_velocity},
    {kCharacter3DModule, "Character3D", "start_tracking_contact_changes(_)", vorn_world_modifier_Character3D_start_tracking_contact_changes},
    {kCharacter3DModule, "Character3D", "finish_tracking_contact_changes(_)", vorn_world_modifier_Character3D_finish_tracking_contact_changes},
    {kCharacter3DModule, "Character3D", "set_shape(_,_,_)", vorn_world_modifier_Character3D_set_shape},
    {kCharacter3DModule, "Character3D", "set_inner_body_shape(_,_)", vorn_world_modifier_Character3D_set_inner_body_shape},
    {kCharacter3DModule, "Character3D", "set_material(_,_)", vorn_world_modifier_Character3D_set_material},
    {kCharacter3DModule, "Character3D", "check_collision(_,_,_,_,_)", vorn_world_modifier_Character3D_check_collision},
    {kCharacter3DModule, "Character3D", "update(_,_,_)", vorn_world_modifier_Character3D_update},
    {kCharacter3DModule, "Character3D", "extended_update(_,_,_,_)", vorn_world_modifier_Character3D_extended_update},
    {kCharacter3DModule, "Character3D", "can_walk_stairs(_,_)", vorn_world_modifier_Character3D_can_walk_stairs},
    {kCharacter3DModule, "Character3D", "walk_stairs(_,_,_,_,_,_)", vorn_world_modifier_Character3D_walk_stairs},
    {kCharacter3DModule, "Character3D", "stick_to_floor(_,_)", vorn_world_modifier_Character3D_stick_to_floor},

    {kPhysics3DModule, "Physics3D", "cast_ray_closest_(_,_,_,_)", vorn_world_modifier_Physics3D_cast_ray_closest},
    {kPhysics3DModule, "Physics3D", "cast_ray_closest_(_,_,_,_,_)", vorn_world_modifier_Physics3D_cast_ray_closest_channel},
    {kPhysics3DModule, "Physics3D", "cast_ray_(_,_,_,_)", vorn_world_modifier_Physics3D_cast_ray},
    {kPhysics3DModule, "Physics3D", "cast_ray_(_,_,_,_,_)", vorn_world_modifier_Physics3D_cast_ray_channel},
    {kPhysics3DModule, "Physics3D", "query_box_(_,_,_)", vorn_world_modifier_Physics3D_query_box},
    {kPhysics3DModule, "Physics3D", "query_box_(_,_,_,_)", vorn_world_modifier_Physics3D_query_box_channel},
    {kPhysics3DModule, "Physics3D", "query_sphere_(_,_,_)", vorn_world_modifier_Physics3D_query_sphere},
    {kPhysics3DModule, "Physics3D", "query_sphere_(_,_,_,_)", vorn_world_modifier_Physics3D_query_sphere_channel},
    {kPhysics3DModule, "Physics3D", "set_debug_draw(_,_)", vorn_world_modifier_Physics3D_set_debug_draw},
};

struct Physics3DInstaller {
  Physics3DInstaller() { bind::add_bindings(kPhysics3DBindings, sizeof(kPhysics3DBindings) / sizeof(kPhysics3DBindings[0])); }
};
Physics3DInstaller g_physics3D_installer;

}  // namespace physics3D_bind

}  // namespace vorn::script::world
