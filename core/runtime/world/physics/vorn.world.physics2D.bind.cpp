// The 2D physics classes from scripts, beside their listener pairs: Body2D (bounds, forces and
// impulses, collision channel and responses), Joint2D (break and rebuild) and Physics2D (ray
// casts and box and circle queries answering block handles, the debug drawing). Vectors are
// lists of two numbers handed to the 2D layer as they are; the layer refuses what is not
// finite.

#include <glm/vec2.hpp>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"

namespace vorn::world::bind {

namespace {

glm::vec2 vec(script::float2 v) { return {v.x, v.y}; }

bool p2b_entity(WrenVM* vm, Entity* e) { return check_entity_arg(vm, 1, "entity", e); }

bool p2b_float2(WrenVM* vm, int slot, glm::vec2* out) {
  script::float2 v{};
  if (!script::read_float2(vm, slot, &v)) return false;
  *out = vec(v);
  return true;
}

// --- Body2D -----------------------------------------------------------------------------------

void p2b_get_aabb(WrenVM* vm) {
  Entity e = 0;
  if (!p2b_entity(vm, &e)) return;
  glm::vec2 min(0.0f), max(0.0f);
  body2D_get_aabb(e, &min, &max);
  const double v[4] = {min.x, min.y, max.x, max.y};
  script::write_number_list(vm, v, 4);
}

// The forces and impulses: a number (torque, angular impulse), a vector, or a vector at a point.
template <void (*op)(Entity, f32)>
void p2b_number(WrenVM* vm) {
  Entity e = 0;
  float v = 0.0f;
  if (p2b_entity(vm, &e) && script::read_float(vm, 2, "value", &v)) op(e, v);
}

template <void (*op)(Entity, glm::vec2)>
void p2b_vector(WrenVM* vm) {
  Entity e = 0;
  glm::vec2 v;
  if (p2b_entity(vm, &e) && p2b_float2(vm, 2, &v)) op(e, v);
}

template <void (*op)(Entity, glm::vec2, glm::vec2)>
void p2b_vector_at(WrenVM* vm) {
  Entity e = 0;
  glm::vec2 v, point;
  if (p2b_entity(vm, &e) && p2b_float2(vm, 2, &v) && p2b_float2(vm, 3, &point)) op(e, v, point);
}

void p2b_add_force_and_torque(WrenVM* vm) {
  Entity e = 0;
  glm::vec2 force;
  float torque = 0.0f;
  if (p2b_entity(vm, &e) && p2b_float2(vm, 2, &force) && script::read_float(vm, 3, "torque", &torque))
    body2D_add_force_and_torque(e, force, torque);
}

void p2b_set_collision_channel(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  if (p2b_entity(vm, &e) && read_name(vm, 2, "channel", &channel)) body2D_set_collision_channel(e, channel);
}

// "ignore" 0, "overlap" 1, any other text 2 (block).
u32 p2b_response_of(const char* text, int length) {
  const ID32 id = core::hash_32(text, (u32)length);
  return id == core::id32("ignore") ? 0u : id == core::id32("overlap") ? 1u : 2u;
}

void p2b_set_collision_response(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  const char* response = nullptr;
  int length = 0;
  if (p2b_entity(vm, &e) && read_name(vm, 2, "channel", &channel) && script::read_string(vm, 3, "response", &response, &length))
    body2D_set_collision_response(e, channel, p2b_response_of(response, length));
}

void p2b_get_collision_response(WrenVM* vm) {
  Entity e = 0;
  ID32 channel = 0;
  if (!p2b_entity(vm, &e) || !read_name(vm, 2, "channel", &channel)) return;
  const u32 r = body2D_get_collision_response(e, channel);
  wrenSetSlotString(vm, 0, r == 0 ? "ignore" : r == 1 ? "overlap" : "block");
}

// --- Joint2D ----------------------------------------------------------------------------------

void p2b_break_joint(WrenVM* vm) {
  Entity e = 0;
  if (p2b_entity(vm, &e)) joint2D_break(e);
}

void p2b_rebuild(WrenVM* vm) {
  Entity e = 0;
  if (p2b_entity(vm, &e)) joint2D_rebuild(e);
}

// --- Physics2D --------------------------------------------------------------------------------

bool p2b_world(WrenVM* vm, World* w) {
  if (!slot_world(vm, 1, w)) return false;
  if (*w) return true;
  fail(vm, "world `%u` is an invalid world?!", 0u);
  return false;
}

// The channel of a query in the slot: its text's id, looked up only (0 without the slot).
bool p2b_channel(WrenVM* vm, int slot, ID32* out) {
  *out = 0;
  if (!slot) return true;
  const char* text = nullptr;
  int length = 0;
  if (!script::read_string(vm, slot, "channel", &text, &length)) return false;
  *out = core::hash_32(text, (u32)length);
  return true;
}

void p2b_write_block(WrenVM* vm, blocks::BlockStruct b) { wrenSetSlotDouble(vm, 0, (double)b.id); }

template <bool all, int channel_slot>
void p2b_cast_ray(WrenVM* vm) {
  World w = 0;
  glm::vec2 origin, direction;
  double distance = 0.0;
  ID32 channel = 0;
  if (!p2b_world(vm, &w) || !p2b_float2(vm, 2, &origin) || !p2b_float2(vm, 3, &direction) ||
      !script::read_number(vm, 4, "distance", &distance) || !p2b_channel(vm, channel_slot, &channel))
    return;
  p2b_write_block(vm, all ? physics2D_cast_ray(w, origin, direction, distance, channel)
                          : physics2D_cast_ray_closest(w, origin, direction, distance, channel));
}

template <int channel_slot>
void p2b_query_box(WrenVM* vm) {
  World w = 0;
  glm::vec2 centre, size;
  ID32 channel = 0;
  if (!p2b_world(vm, &w) || !p2b_float2(vm, 2, &centre) || !p2b_float2(vm, 3, &size) || !p2b_channel(vm, channel_slot, &channel))
    return;
  p2b_write_block(vm, physics2D_query_box(w, centre, size, channel));
}

template <int channel_slot>
void p2b_query_circle(WrenVM* vm) {
  World w = 0;
  glm::vec2 centre;
  double radius = 0.0;
  ID32 channel = 0;
  if (!p2b_world(vm, &w) || !p2b_float2(vm, 2, &centre) || !script::read_number(vm, 3, "radius", &radius) ||
      !p2b_channel(vm, channel_slot, &channel))
    return;
  p2b_write_block(vm, physics2D_query_circle(w, centre, radius, channel));
}

void p2b_set_debug_draw(WrenVM* vm) {
  World w = 0;
  bool on = false;
  if (p2b_world(vm, &w) && script::read_bool(vm, 2, "on", &on)) physics2D_set_debug_draw(w, on);
}

constexpr const char* kBody2DModule = "vorn: system/physics/body2D.modifier";
constexpr const char* kJoint2DModule = "vorn: system/physics/joint2D.modifier";
constexpr const char* kPhysics2DModule = "vorn: system/physics/physics2D.modifier";

const Binding kPhysics2DRows[] = {
    {kBody2DModule, "Body2D", "get_aabb(_)", p2b_get_aabb},
    {kBody2DModule, "Body2D", "add_torque(_,_)", p2b_number<body2D_add_torque>},
    {kBody2DModule, "Body2D", "add_force(_,_)", p2b_vector<body2D_add_force>},
    {kBody2DModule, "Body2D", "add_force(_,_,_)", p2b_vector_at<body2D_add_force_at>},
    {kBody2DModule, "Body2D", "add_force_and_torque(_,_,_)", p2b_add_force_and_torque},
    {kBody2DModule, "Body2D", "add_impulse(_,_)", p2b_vector<body2D_add_impulse>},
    {kBody2DModule, "Body2D", "add_impulse(_,_,_)", p2b_vector_at<body2D_add_impulse_at>},
    {kBody2DModule, "Body2D", "add_angular_impulse(_,_)", p2b_number<body2D_add_angular_impulse>},
    {kBody2DModule, "Body2D", "set_collision_channel(_,_)", p2b_set_collision_channel},
    {kBody2DModule, "Body2D", "set_collision_response(_,_,_)", p2b_set_collision_response},
    {kBody2DModule, "Body2D", "get_collision_response(_,_)", p2b_get_collision_response},
    {kJoint2DModule, "Joint2D", "break_joint(_)", p2b_break_joint},
    {kJoint2DModule, "Joint2D", "rebuild(_)", p2b_rebuild},
    {kPhysics2DModule, "Physics2D", "cast_ray_closest_(_,_,_,_)", p2b_cast_ray<false, 0>},
    {kPhysics2DModule, "Physics2D", "cast_ray_closest_(_,_,_,_,_)", p2b_cast_ray<false, 5>},
    {kPhysics2DModule, "Physics2D", "cast_ray_(_,_,_,_)", p2b_cast_ray<true, 0>},
    {kPhysics2DModule, "Physics2D", "cast_ray_(_,_,_,_,_)", p2b_cast_ray<true, 5>},
    {kPhysics2DModule, "Physics2D", "query_box_(_,_,_)", p2b_query_box<0>},
    {kPhysics2DModule, "Physics2D", "query_box_(_,_,_,_)", p2b_query_box<4>},
    {kPhysics2DModule, "Physics2D", "query_circle_(_,_,_)", p2b_query_circle<0>},
    {kPhysics2DModule, "Physics2D", "query_circle_(_,_,_,_)", p2b_query_circle<4>},
    {kPhysics2DModule, "Physics2D", "set_debug_draw(_,_)", p2b_set_debug_draw},
};

struct Physics2DRowsInstaller {
  Physics2DRowsInstaller() { add_bindings(kPhysics2DRows, sizeof(kPhysics2DRows) / sizeof(kPhysics2DRows[0])); }
};
Physics2DRowsInstaller g_physics2D_rows;

}  // namespace

}  // namespace vorn::world::bind
