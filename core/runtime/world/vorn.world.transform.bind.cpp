// Script bindings of the class Transform of "vorn: system/transform.modifier" beyond the sync
// (vorn.world.bind.cpp): attaching and detaching the modifier, links, positions and scales,
// rotations, matrices (into a Floats), axes and space conversions, and change listeners. Every
// method takes the entity (or the world) in slot 1 and checks it first (the matrix getters read
// their Floats before it); a failed check stops the fiber with its
// message and changes nothing. Every change is of kind normal. One table of rows, added to
// the world binder.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::bind {

namespace {

namespace tf = transform;

// --- argument checks -------------------------------------------------------------------------

// A live entity with a world.
bool tfb_entity(WrenVM* vm, int slot, Entity* out) { return check_entity_arg(vm, slot, "entity", out); }

// An entity handle whose transform record is live: what a game's calls nearly always pass,
// known from the record alone, without the entity pool's checks.
Entity tfb_quick(WrenVM* vm, int slot) {
  const Entity e = slot_entity_quiet(vm, slot);
  return e && tf::live_data(e) ? e : 0;
}

// A live entity with a world and a transform.
bool tfb_transform(WrenVM* vm, int slot, Entity* out) {
  if ((*out = tfb_quick(vm, slot))) return true;
  if (!tfb_entity(vm, slot, out)) return false;
  if (!tf::has(*out)) {
    fail(vm, "this entity has no transform attached! %u", *out);
    return false;
  }
  return true;
}

// A live world; 0 and worlds that are gone are refused with the same message.
bool tfb_world(WrenVM* vm, int slot, World* out) {
  u32 w = 0;
  if (!slot_world(vm, slot, &w)) return false;
  if (!w || !valid(w)) {
    fail(vm, "world `%u` is an invalid world?!", w);
    return false;
  }
  *out = w;
  return true;
}

// Three numbers from slot, slot + 1 and slot + 2.
bool tfb_xyz(WrenVM* vm, int slot, glm::vec3* out) {
  return script::read_float(vm, slot, "x", &out->x) && script::read_float(vm, slot + 1, "y", &out->y) && script::read_float(vm, slot + 2, "z", &out->z);
}

bool tfb_list3(WrenVM* vm, int slot, glm::vec3* out) {
  script::float3 v;
  if (!script::read_float3(vm, slot, &v)) return false;
  *out = glm::vec3(v.x, v.y, v.z);
  return true;
}

// A link action: a number cut to a byte, or (with a warning) a boolean: true resets, false keeps.
bool tfb_action(WrenVM* vm, int slot, const char* what, tf::TransformLinkAction* out) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL) {
    spdlog::warn("vorn / transform / unlink / WARNING please use a TransformLinkAction to specify how you'd like the {} handled.\n", what);
    *out = wrenGetSlotBool(vm, slot) ? tf::kResetLocal : tf::kKeepLocal;
    return true;
  }
  double v = 0.0;
  if (!script::read_number(vm, slot, "action", &v)) return false;
  double cut = std::isfinite(v) ? std::trunc(v) : 0.0;
  *out = (tf::TransformLinkAction)(u8)(i64)std::fmod(cut, 256.0);
  return true;
}

// --- results ---------------------------------------------------------------------------------

void tfb_vec3(WrenVM* vm, const glm::vec3& v) {
  float c[3] = {v.x, v.y, v.z};
  script::write_vector(vm, c, 3);
}

void tfb_quat(WrenVM* vm, const glm::quat& q) {
  float c[4] = {q.x, q.y, q.z, q.w};
  script::write_vector(vm, c, 4);
}

void tfb_number(WrenVM* vm, f32 v) { wrenSetSlotDouble(vm, 0, (double)v); }

// Elements 0 to 2 of the list in slot overwritten with v (a shorter list grows); slot 0 null.
bool tfb_fill_list(WrenVM* vm, int slot, const glm::vec3& v) {
  if (!fill_float3_list(vm, slot, v.x, v.y, v.z)) return false;
  wrenSetSlotNull(vm, 0);
  return true;
}

// --- rotation helpers of the bindings --------------------------------------------------------

constexpr f32 kTfbDegToRad = 0.017453292f;

// Spherical interpolation as the bindings compute it: the shorter arc, a linear blend when the
// two are nearly the same, the identity when the result is not a number.
glm::quat tfb_slerp(const glm::quat& a, glm::quat b, f32 t) {
  f32 d = glm::dot(a, b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  glm::quat r;
  if (d > 0.9999999f) {
    r = glm::quat(a.w * (1.0f - t) + b.w * t, a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t, a.z * (1.0f - t) + b.z * t);
  } else {
    f32 theta = std::acos(d);
    f32 s = std::sin(theta);
    f32 wa = std::sin((1.0f - t) * theta) / s, wb = std::sin(t * theta) / s;
    r = glm::quat(a.w * wa + b.w * wb, a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb);
  }
  if (std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return r;
}

// The rotation of `degrees` about the normalised axis (a zero axis gives not-a-number parts).
glm::quat tfb_axis_rotation(const glm::vec3& axis, f32 degrees) {
  glm::vec3 n = axis / std::sqrt(glm::dot(axis, axis));
  f32 h = degrees * kTfbDegToRad * 0.5f;
  f32 s = std::sin(h);
  return glm::quat(std::cos(h), n.x * s, n.y * s, n.z * s);
}

// The rotation whose -Z axis runs along the direction, with the given up.
glm::quat tfb_look(const glm::vec3& direction, const glm::vec3& up) {
  glm::vec3 back = -direction;
  glm::vec3 right = glm::cross(up, back);
  right *= 1.0f / std::sqrt(std::max(0.00001f, glm::dot(right, right)));
  glm::vec3 real_up = glm::cross(back, right);
  return glm::quat_cast(glm::mat3(right, real_up, back));
}

// Between the look rotations of two directions (up (0, 1, 0), or (1, 0, 0) for a direction
// nearly along y); the identity when either direction has no length.
glm::quat tfb_slerp_look_directions(const glm::vec3& from, const glm::vec3& to, f32 t) {
  if (glm::length(from) <= 1e-9f || glm::length(to) <= 1e-9f) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  auto look = [](const glm::vec3& d) {
    glm::vec3 n = glm::normalize(d);
    glm::vec3 up = std::fabs(n.y) > 0.9999f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return tfb_look(n, up);
  };
  return tfb_slerp(look(from), look(to), t);
}

// --- creation, links and sync ---------------------------------------------------------------

void tfb_create(WrenVM* vm) {
  Entity e = 0;
  if (tfb_entity(vm, 1, &e)) modifier_create(tf::kModifier, e);
}

void tfb_destroy(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) modifier_destroy(tf::kModifier, e);
}

void tfb_has(WrenVM* vm) {
  Entity e = 0;
  if (tfb_quick(vm, 1)) return wrenSetSlotBool(vm, 0, true);
  if (tfb_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, tf::has(e));
}

void tfb_sync_block(WrenVM* vm) {
  Entity e = 0;
  double mask = 0.0;
  if (!tfb_entity(vm, 1, &e) || !script::read_number(vm, 2, "mask", &mask)) return;
  // A mask past what 64 bits hold gives no bits, as a non-finite one does.
  const double whole = std::isfinite(mask) ? std::trunc(mask) : 0.0;
  tf::sync_block(e, tf::kChangeNormal, std::fabs(whole) < 9.2e18 ? (u32)(i64)whole : 0u);
}

void tfb_link(WrenVM* vm) {
  Entity child = 0, parent = 0;
  if (!tfb_entity(vm, 1, &child) || !tfb_entity(vm, 2, &parent)) return;
  if (!tfb_transform(vm, 1, &child) || !tfb_transform(vm, 2, &parent)) return;
  tf::TransformLinkAction action = tf::kKeepLocal;
  if (!tfb_action(vm, 3, "linking", &action)) return;
  if (child == parent) {
    script::abort_fiber(vm, "unable to link an entity to itself!");
    return;
  }
  tf::link(child, parent, action, tf::kChangeNormal);
}

void tfb_unlink(WrenVM* vm) {
  tf::TransformLinkAction action = tf::kKeepLocal;
  if (!tfb_action(vm, 2, "unlinking", &action)) return;
  Entity e = 0;
  if (!tfb_transform(vm, 1, &e)) return;
  if (!tf::get_link(e)) {
    script::abort_fiber(vm, "unlink expects an entity with a parent, the entity given has no parent");
    return;
  }
  tf::unlink(e, action, tf::kChangeNormal);
}

void tfb_get_link(WrenVM* vm) {
  Entity e = 0;
  if (!tfb_transform(vm, 1, &e)) return;
  Entity parent = tf::get_link(e);
  if (parent)
    write_tagged(vm, 0, parent, core::Tag::entity);
  else
    wrenSetSlotNull(vm, 0);
}

void tfb_get_linked(WrenVM* vm) {
  Entity e = 0;
  if (!tfb_transform(vm, 1, &e)) return;
  const vn::Array<Entity>* children = tf::get_linked(e);
  write_entity_list(vm, children ? children->items : nullptr, children ? children->count : 0);
}

// --- positions and scales --------------------------------------------------------------------

// A setter of one float3 read as x, y, z numbers, or as one list.
template <void (*Set)(Entity, const glm::vec3&, tf::ChangeKind)>
void tfb_set3_numbers(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v)) Set(e, v, tf::kChangeNormal);
}
template <void (*Set)(Entity, const glm::vec3&, tf::ChangeKind)>
void tfb_set3_list(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_list3(vm, 2, &v)) Set(e, v, tf::kChangeNormal);
}
template <void (*Set)(Entity, const glm::vec2&, tf::ChangeKind)>
void tfb_set2_numbers(WrenVM* vm) {
  Entity e = 0;
  glm::vec2 v;
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "x", &v.x) && script::read_float(vm, 3, "y", &v.y)) Set(e, v, tf::kChangeNormal);
}
template <void (*Set)(Entity, f32, tf::ChangeKind)>
void tfb_set1(WrenVM* vm) {
  Entity e = 0;
  f32 v = 0.0f;
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "value", &v)) Set(e, v, tf::kChangeNormal);
}

void tfb_set_snap(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v)) tf::set_snap(e, v);
}

void tfb_translate3(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v)) tf::translate(e, v);
}

void tfb_translate2(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v(0.0f);
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "x", &v.x) && script::read_float(vm, 3, "y", &v.y)) tf::translate(e, v);
}

void tfb_translate_list(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_list3(vm, 2, &v)) tf::translate(e, v);
}

template <glm::vec3 (*Get)(Entity)>
void tfb_get3(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_vec3(vm, Get(e));
}
template <glm::vec3 (*Get)(Entity), int I>
void tfb_get3_at(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_number(vm, Get(e)[I]);
}
template <f32 (*Get)(Entity)>
void tfb_get1(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_number(vm, Get(e));
}

void tfb_get_pos_world_into(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_fill_list(vm, 2, tf::get_pos_world(e));
}

// --- rotations -------------------------------------------------------------------------------

template <void (*Rotate)(Entity, const glm::vec3&)>
void tfb_rotate3_numbers(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v)) Rotate(e, v);
}
template <void (*Rotate)(Entity, const glm::vec3&)>
void tfb_rotate3_list(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_list3(vm, 2, &v)) Rotate(e, v);
}

// Degrees in slot 2, the axis in slots 3 to 5.
template <void (*Set)(Entity, f32, const glm::vec3&, tf::ChangeKind)>
void tfb_angle_axis_set(WrenVM* vm) {
  Entity e = 0;
  f32 degrees = 0.0f;
  glm::vec3 axis;
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "angle", &degrees) && tfb_xyz(vm, 3, &axis)) Set(e, degrees, axis, tf::kChangeNormal);
}
template <void (*Rotate)(Entity, f32, const glm::vec3&)>
void tfb_angle_axis_rotate(WrenVM* vm) {
  Entity e = 0;
  f32 degrees = 0.0f;
  glm::vec3 axis;
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "angle", &degrees) && tfb_xyz(vm, 3, &axis)) Rotate(e, degrees, axis);
}

// The point in slots 2 to 4, the axis in 5 to 7, the degrees in 8.
template <void (*Around)(Entity, const glm::vec3&, const glm::vec3&, f32)>
void tfb_rotate_around(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 point, axis;
  f32 degrees = 0.0f;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &point) && tfb_xyz(vm, 5, &axis) && script::read_float(vm, 8, "angle", &degrees))
    Around(e, point, axis, degrees);
}

bool tfb_read_quat(WrenVM* vm, int slot, glm::quat* out) {
  f32 x = 0, y = 0, z = 0, w = 0;
  if (!script::read_float(vm, slot, "x", &x) || !script::read_float(vm, slot + 1, "y", &y) || !script::read_float(vm, slot + 2, "z", &z) || !script::read_float(vm, slot + 3, "w", &w))
    return false;
  *out = glm::quat(w, x, y, z);
  return true;
}

void tfb_set_rotation(WrenVM* vm) {
  Entity e = 0;
  glm::quat q;
  if (tfb_transform(vm, 1, &e) && tfb_read_quat(vm, 2, &q)) tf::set_rotation(e, q);
}

void tfb_set_rotation_world(WrenVM* vm) {
  Entity e = 0;
  glm::quat q;
  if (tfb_transform(vm, 1, &e) && tfb_read_quat(vm, 2, &q)) tf::set_rotation_world(e, q, tf::kChangeNormal);
}

void tfb_rotate2D(WrenVM* vm) {
  Entity e = 0;
  f32 degrees = 0.0f;
  if (tfb_transform(vm, 1, &e) && script::read_float(vm, 2, "angle", &degrees)) tf::rotate2D(e, degrees);
}

// look_at and look_at_and_move read their lists and flag before the entity.
void tfb_look_at(WrenVM* vm, bool with_flip) {
  glm::vec3 target, up;
  bool flip = false;
  if (!tfb_list3(vm, 2, &target) || !tfb_list3(vm, 3, &up)) return;
  if (with_flip && !script::read_bool(vm, 4, "flip", &flip)) return;
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tf::look_at(e, target, up, flip, tf::kChangeNormal);
}
void tfb_look_at3(WrenVM* vm) { tfb_look_at(vm, false); }
void tfb_look_at4(WrenVM* vm) { tfb_look_at(vm, true); }

void tfb_look_at_and_move(WrenVM* vm, bool with_flip) {
  glm::vec3 from, target, up;
  bool flip = false;
  if (!tfb_list3(vm, 2, &from) || !tfb_list3(vm, 3, &target) || !tfb_list3(vm, 4, &up)) return;
  if (with_flip && !script::read_bool(vm, 5, "flip", &flip)) return;
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tf::look_at_and_move(e, from, target, up, flip, tf::kChangeNormal);
}
void tfb_look_at_and_move4(WrenVM* vm) { tfb_look_at_and_move(vm, false); }
void tfb_look_at_and_move5(WrenVM* vm) { tfb_look_at_and_move(vm, true); }

void tfb_align_up(WrenVM* vm) {
  glm::vec3 up;
  if (!tfb_list3(vm, 2, &up)) return;
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tf::align_up(e, up, tf::kChangeNormal);
}

// Turns the current rotation (local, or world for the twin) by the angle about the axis.
template <bool World>
void tfb_rotate_angle_axis_slerp(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 axis;
  f32 degrees = 0.0f;
  if (!tfb_transform(vm, 1, &e) || !tfb_list3(vm, 2, &axis) || !script::read_float(vm, 3, "angle", &degrees)) return;
  glm::quat current = World ? tf::get_rotation_world(e) : tf::get_rotation(e);
  glm::quat q = tfb_slerp(current, tfb_axis_rotation(axis, degrees) * current, 1.0f);
  if (World)
    tf::set_rotation_world(e, q, tf::kChangeNormal);
  else
    tf::set_rotation(e, q);
}

template <bool World>
void tfb_set_rotation_slerp_angle_axis(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 axis;
  f32 start = 0.0f, end = 0.0f, t = 0.0f;
  if (!tfb_transform(vm, 1, &e) || !tfb_list3(vm, 2, &axis) || !script::read_float(vm, 3, "start", &start) || !script::read_float(vm, 4, "end", &end) ||
      !script::read_float(vm, 5, "t", &t))
    return;
  glm::quat q = tfb_slerp(tfb_axis_rotation(axis, start), tfb_axis_rotation(axis, end), t);
  if (World)
    tf::set_rotation_world(e, q, tf::kChangeNormal);
  else
    tf::set_rotation(e, q);
}

template <bool World>
void tfb_set_rotation_slerp(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 from, to;
  f32 t = 0.0f;
  if (!tfb_transform(vm, 1, &e) || !tfb_list3(vm, 2, &from) || !tfb_list3(vm, 3, &to) || !script::read_float(vm, 4, "t", &t)) return;
  glm::quat q = tfb_slerp_look_directions(from, to, t);
  if (World)
    tf::set_rotation_world(e, q, tf::kChangeNormal);
  else
    tf::set_rotation(e, q);
}

template <glm::quat (*Get)(Entity)>
void tfb_get_quat(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_quat(vm, Get(e));
}

// --- axes, conversions and whole-matrix operations ------------------------------------------

template <glm::vec3 (*Convert)(Entity, const glm::vec3&)>
void tfb_convert(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v)) tfb_vec3(vm, Convert(e, v));
}

template <glm::vec3 (*Convert)(Entity, const glm::vec3&, bool)>
void tfb_convert_point(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 v;
  bool with_scale = true;
  if (tfb_transform(vm, 1, &e) && tfb_xyz(vm, 2, &v) && script::read_bool(vm, 5, "with_scale", &with_scale))
    tfb_vec3(vm, Convert(e, v, with_scale));
}

// A matrix getter: the Floats of slot 2 (at least 16 items) is read before the entity and
// receives the 16 floats, column by column; anything else writes nothing.
template <glm::mat4 (*Get)(Entity)>
void tfb_get_matrix(WrenVM* vm) {
  vn::Array<float>* out = slot_matrix(vm, 2);
  if (!out) return;
  Entity e = 0;
  if (!tfb_transform(vm, 1, &e)) return;
  glm::mat4 m = Get(e);
  memcpy(out->items, &m[0][0], 16 * sizeof(float));
}

void tfb_get_forward_into(WrenVM* vm) {
  Entity e = 0;
  if (tfb_transform(vm, 1, &e)) tfb_fill_list(vm, 2, tf::get_forward(e));
}

void tfb_transform_by(WrenVM* vm) {
  Entity e = 0, other = 0;
  if (!tfb_transform(vm, 1, &e) || !tfb_transform(vm, 2, &other)) return;
  World a = entity::get_world(e), b = entity::get_world(other);
  if (a != b) {
    fail(vm,
             "Transform entity `%s` is not in the same world as `%s`!\n> [Error] One is in a world named `%s`, the other is in a world "
             "named `%s`",
             id_text(entity::get_name(e)), id_text(entity::get_name(other)), id_text(get_id(a)), id_text(get_id(b)));
    return;
  }
  tf::transform_by(e, other);
}

void tfb_scale_by(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 delta, pivot;
  if (tfb_transform(vm, 1, &e) && tfb_list3(vm, 2, &delta) && tfb_list3(vm, 3, &pivot)) tf::scale_by(e, delta, pivot);
}

void tfb_rotate_euler_by(WrenVM* vm) {
  Entity e = 0;
  glm::vec3 euler, pivot;
  if (tfb_transform(vm, 1, &e) && tfb_list3(vm, 2, &euler) && tfb_list3(vm, 3, &pivot)) tf::rotate_euler_by(e, euler, pivot);
}

// --- listeners -------------------------------------------------------------------------------

// A script callable a listener holds: the shared holder, so its handles go with the listener
// unless its VM went first. The callback record of the script host only names them.
using TfbCallable = script::ScriptFunction;

std::shared_ptr<TfbCallable> tfb_callable(WrenVM* vm, int slot) { return script::make_script_function(vm, slot, "call(_)"); }

void tfb_run(const TfbCallable& fn, double argument) {
  if (!fn.prepare(2)) return;
  wrenSetSlotDouble(fn.vm, 1, argument);
  script::call(fn.vm, fn.call, "vorn.script.world:wrenCall");
}

// The world each live callback record of a listener was made in: an unlisten naming another
// world leaves the record and its listener alone.
std::unordered_map<u32, World>& tfb_callback_worlds() {
  static std::unordered_map<u32, World> worlds;
  return worlds;
}

u32 tfb_callback(const std::shared_ptr<TfbCallable>& fn, u32 listener, World world) {
  auto& worlds = tfb_callback_worlds();
  for (auto it = worlds.begin(); it != worlds.end();)
    it = script::get_callback(it->first, nullptr, nullptr, nullptr) ? std::next(it) : worlds.erase(it);
  script::Callback record{0, 0, fn->vm, fn->function, fn->call};
  u32 handle = script::create_callback(record, (i32)listener);
  if (handle) worlds[handle] = world;
  return handle;
}

void tfb_listen_all(WrenVM* vm) {
  World w = 0;
  if (!tfb_world(vm, 1, &w)) return;
  std::shared_ptr<TfbCallable> fn = tfb_callable(vm, 2);
  u32 listener = tf::listen(w, [fn](u32 block) { tfb_run(*fn, (double)block); }, 0);
  wrenSetSlotDouble(vm, 0, listener ? (double)tfb_callback(fn, listener, w) : 0.0);
}

void tfb_listen(WrenVM* vm) {
  Entity e = 0;
  if (!tfb_entity(vm, 1, &e)) return;
  std::shared_ptr<TfbCallable> fn = tfb_callable(vm, 2);
  u32 listener = tf::listen_for(e, [fn, e](u32) { tfb_run(*fn, (double)core::tag(e, core::Tag::entity)); }, 0);
  wrenSetSlotDouble(vm, 0, listener ? (double)tfb_callback(fn, listener, entity::get_world(e)) : 0.0);
}

// Removes the listener that the callback handle in slot 2 names, when it was made in the
// world; the callback record goes only with it (or when its listener is already gone). Slot 0
// answers whether a listener was removed.
void tfb_unlisten_in(WrenVM* vm, World world, Entity e) {
  u32 handle = 0;
  if (!script::read_handle(vm, 2, "handle", &handle)) return;
  auto& worlds = tfb_callback_worlds();
  auto it = handle ? worlds.find(handle) : worlds.end();
  bool live = it != worlds.end() && script::get_callback(handle, nullptr, nullptr, nullptr);
  bool removed = false;
  if (live && it->second == world) {
    u32 listener = (u32)script::get_callback_value(handle);
    if (e)
      tf::unlisten_for(e, listener, removed);
    else
      tf::unlisten(world, listener, removed);
    script::remove_callback(handle);
    worlds.erase(it);
  }
  wrenSetSlotBool(vm, 0, removed);
}

void tfb_unlisten_all(WrenVM* vm) {
  World w = 0;
  if (tfb_world(vm, 1, &w)) tfb_unlisten_in(vm, w, 0);
}

void tfb_unlisten(WrenVM* vm) {
  Entity e = 0;
  if (tfb_entity(vm, 1, &e)) tfb_unlisten_in(vm, entity::get_world(e), e);
}

// --- the table ---------------------------------------------------------------------------------

constexpr const char* kTfbModule = "vorn: system/transform.modifier";
#define TFB_ROW(signature, fn) {kTfbModule, "Transform", signature, fn}

const Binding kTransformScriptRows[] = {
    // creation, links, sync
    TFB_ROW("create(_)", tfb_create),
    TFB_ROW("destroy(_)", tfb_destroy),
    TFB_ROW("has(_)", tfb_has),
    TFB_ROW("sync_block(_,_)", tfb_sync_block),
    TFB_ROW("link(_,_,_)", tfb_link),
    TFB_ROW("unlink(_,_)", tfb_unlink),
    TFB_ROW("get_link(_)", tfb_get_link),
    TFB_ROW("get_linked(_)", tfb_get_linked),
    // positions and scales
    TFB_ROW("set_pos(_,_,_,_)", tfb_set3_numbers<tf::set_pos>),
    TFB_ROW("set_pos(_,_,_)", tfb_set2_numbers<tf::set_pos2D>),
    TFB_ROW("set_pos(_,_)", tfb_set3_list<tf::set_pos>),
    TFB_ROW("set_pos_world(_,_,_,_)", tfb_set3_numbers<tf::set_pos_world>),
    TFB_ROW("set_pos_world(_,_,_)", tfb_set2_numbers<tf::set_pos_world2D>),
    TFB_ROW("set_pos_world(_,_)", tfb_set3_list<tf::set_pos_world>),
    TFB_ROW("set_pos_x(_,_)", tfb_set1<tf::set_pos_x>),
    TFB_ROW("set_pos_y(_,_)", tfb_set1<tf::set_pos_y>),
    TFB_ROW("set_pos_z(_,_)", tfb_set1<tf::set_pos_z>),
    TFB_ROW("set_depth2D(_,_)", tfb_set1<tf::set_pos_z>),
    TFB_ROW("set_pos_x_world(_,_)", tfb_set1<tf::set_pos_x_world>),
    TFB_ROW("set_pos_y_world(_,_)", tfb_set1<tf::set_pos_y_world>),
    TFB_ROW("set_pos_z_world(_,_)", tfb_set1<tf::set_pos_z_world>),
    TFB_ROW("set_depth2D_world(_,_)", tfb_set1<tf::set_pos_z_world>),
    TFB_ROW("set_snap(_,_,_,_)", tfb_set_snap),
    TFB_ROW("translate(_,_,_,_)", tfb_translate3),
    TFB_ROW("translate(_,_,_)", tfb_translate2),
    TFB_ROW("translate(_,_)", tfb_translate_list),
    TFB_ROW("set_scale(_,_,_,_)", tfb_set3_numbers<tf::set_scale>),
    TFB_ROW("set_scale(_,_,_)", tfb_set2_numbers<tf::set_scale2D>),
    TFB_ROW("set_scale(_,_)", tfb_set3_list<tf::set_scale>),
    TFB_ROW("get_pos(_)", tfb_get3<tf::get_pos>),
    TFB_ROW("get_pos_x(_)", tfb_get1<tf::get_pos_x>),
    TFB_ROW("get_pos_y(_)", tfb_get1<tf::get_pos_y>),
    TFB_ROW("get_pos_z(_)", tfb_get1<tf::get_pos_z>),
    TFB_ROW("get_pos_world(_)", tfb_get3<tf::get_pos_world>),
    TFB_ROW("get_pos_world(_,_)", tfb_get_pos_world_into),
    TFB_ROW("get_pos_x_world(_)", tfb_get1<tf::get_pos_x_world>),
    TFB_ROW("get_pos_y_world(_)", tfb_get1<tf::get_pos_y_world>),
    TFB_ROW("get_pos_z_world(_)", tfb_get1<tf::get_pos_z_world>),
    TFB_ROW("get_depth2D_world(_)", tfb_get1<tf::get_pos_z_world>),
    TFB_ROW("get_pos_world_unsnapped(_)", tfb_get3<tf::get_pos_world_unsnapped>),
    TFB_ROW("get_scale(_)", tfb_get3<tf::get_scale>),
    TFB_ROW("get_scale_x(_)", (tfb_get3_at<tf::get_scale, 0>)),
    TFB_ROW("get_scale_y(_)", (tfb_get3_at<tf::get_scale, 1>)),
    TFB_ROW("get_scale_z(_)", (tfb_get3_at<tf::get_scale, 2>)),
    TFB_ROW("get_scale_world(_)", tfb_get3<tf::get_scale_world>),
    TFB_ROW("get_scale_x_world(_)", (tfb_get3_at<tf::get_scale_world, 0>)),
    TFB_ROW("get_scale_y_world(_)", (tfb_get3_at<tf::get_scale_world, 1>)),
    TFB_ROW("get_scale_z_world(_)", (tfb_get3_at<tf::get_scale_world, 2>)),
    // rotations
    TFB_ROW("set_euler(_,_,_,_)", tfb_set3_numbers<tf::set_euler>),
    TFB_ROW("set_euler(_,_)", tfb_set3_list<tf::set_euler>),
    TFB_ROW("set_euler_world(_,_,_,_)", tfb_set3_numbers<tf::set_euler_world>),
    TFB_ROW("set_euler_world(_,_)", tfb_set3_list<tf::set_euler_world>),
    TFB_ROW("set_euler_x(_,_)", tfb_set1<tf::set_euler_x>),
    TFB_ROW("set_euler_y(_,_)", tfb_set1<tf::set_euler_y>),
    TFB_ROW("set_euler_z(_,_)", tfb_set1<tf::set_euler_z>),
    TFB_ROW("set_euler_x_world(_,_)", tfb_set1<tf::set_euler_x_world>),
    TFB_ROW("set_euler_y_world(_,_)", tfb_set1<tf::set_euler_y_world>),
    TFB_ROW("set_euler_z_world(_,_)", tfb_set1<tf::set_euler_z_world>),
    TFB_ROW("rotate_euler(_,_,_,_)", tfb_rotate3_numbers<tf::rotate_euler>),
    TFB_ROW("rotate_euler(_,_)", tfb_rotate3_list<tf::rotate_euler>),
    TFB_ROW("rotate_euler_world(_,_,_,_)", tfb_rotate3_numbers<tf::rotate_euler_world>),
    TFB_ROW("rotate_euler_world(_,_)", tfb_rotate3_list<tf::rotate_euler_world>),
    TFB_ROW("set_angle_axis(_,_,_,_,_)", tfb_angle_axis_set<tf::set_angle_axis>),
    TFB_ROW("set_angle_axis_world(_,_,_,_,_)", tfb_angle_axis_set<tf::set_angle_axis_world>),
    TFB_ROW("rotate_angle_axis(_,_,_,_,_)", tfb_angle_axis_rotate<tf::rotate_angle_axis>),
    TFB_ROW("rotate_angle_axis_world(_,_,_,_,_)", tfb_angle_axis_rotate<tf::rotate_angle_axis_world>),
    TFB_ROW("rotate_around(_,_,_,_,_,_,_,_)", tfb_rotate_around<tf::rotate_around>),
    TFB_ROW("rotate_around_world(_,_,_,_,_,_,_,_)", tfb_rotate_around<tf::rotate_around_world>),
    TFB_ROW("set_rotation(_,_,_,_,_)", tfb_set_rotation),
    TFB_ROW("set_rotation_world(_,_,_,_,_)", tfb_set_rotation_world),
    TFB_ROW("set_angle2D(_,_)", tfb_set1<tf::set_angle2D>),
    TFB_ROW("set_angle2D_world(_,_)", tfb_set1<tf::set_angle2D_world>),
    TFB_ROW("rotate2D(_,_)", tfb_rotate2D),
    TFB_ROW("look_at(_,_,_)", tfb_look_at3),
    TFB_ROW("look_at(_,_,_,_)", tfb_look_at4),
    TFB_ROW("look_at_and_move(_,_,_,_)", tfb_look_at_and_move4),
    TFB_ROW("look_at_and_move(_,_,_,_,_)", tfb_look_at_and_move5),
    TFB_ROW("align_up(_,_)", tfb_align_up),
    TFB_ROW("rotate_angle_axis_slerp(_,_,_)", tfb_rotate_angle_axis_slerp<false>),
    TFB_ROW("rotate_angle_axis_slerp_world(_,_,_)", tfb_rotate_angle_axis_slerp<true>),
    TFB_ROW("set_rotation_slerp_angle_axis(_,_,_,_,_)", tfb_set_rotation_slerp_angle_axis<false>),
    TFB_ROW("set_rotation_slerp_angle_axis_world(_,_,_,_,_)", tfb_set_rotation_slerp_angle_axis<true>),
    TFB_ROW("set_rotation_slerp(_,_,_,_)", tfb_set_rotation_slerp<false>),
    TFB_ROW("set_rotation_slerp_world(_,_,_,_)", tfb_set_rotation_slerp<true>),
    TFB_ROW("get_rotation(_)", tfb_get_quat<tf::get_rotation>),
    TFB_ROW("get_rotation_world(_)", tfb_get_quat<tf::get_rotation_world>),
    TFB_ROW("get_euler(_)", tfb_get3<tf::get_euler>),
    TFB_ROW("get_euler_world(_)", tfb_get3<tf::get_euler_world>),
    TFB_ROW("get_euler_x(_)", tfb_get1<tf::get_euler_x>),
    TFB_ROW("get_euler_y(_)", tfb_get1<tf::get_euler_y>),
    TFB_ROW("get_euler_z(_)", tfb_get1<tf::get_euler_z>),
    TFB_ROW("get_euler_x_world(_)", tfb_get1<tf::get_euler_x_world>),
    TFB_ROW("get_euler_y_world(_)", tfb_get1<tf::get_euler_y_world>),
    TFB_ROW("get_euler_z_world(_)", tfb_get1<tf::get_euler_z_world>),
    TFB_ROW("get_angle2D(_)", tfb_get1<tf::get_angle2D>),
    TFB_ROW("get_angle2D_world(_)", tfb_get1<tf::get_angle2D_world>),
    // axes, conversions, whole-matrix operations
    TFB_ROW("get_world_matrix(_,_)", tfb_get_matrix<tf::get_world_matrix>),
    TFB_ROW("get_rotation_matrix(_,_)", tfb_get_matrix<tf::get_rotation_matrix>),
    TFB_ROW("get_right(_)", tfb_get3<tf::get_right>),
    TFB_ROW("get_up(_)", tfb_get3<tf::get_up>),
    TFB_ROW("get_forward(_)", tfb_get3<tf::get_forward>),
    TFB_ROW("get_forward(_,_)", tfb_get_forward_into),
    TFB_ROW("world_vector_to_local(_,_,_,_)", tfb_convert<tf::world_vector_to_local>),
    TFB_ROW("local_vector_to_world(_,_,_,_)", tfb_convert<tf::local_vector_to_world>),
    TFB_ROW("world_dir_to_local(_,_,_,_)", tfb_convert<tf::world_dir_to_local>),
    TFB_ROW("local_dir_to_world(_,_,_,_)", tfb_convert<tf::local_dir_to_world>),
    TFB_ROW("world_point_to_local(_,_,_,_,_)", tfb_convert_point<tf::world_point_to_local>),
    TFB_ROW("local_point_to_world(_,_,_,_,_)", tfb_convert_point<tf::local_point_to_world>),
    TFB_ROW("transform_by(_,_)", tfb_transform_by),
    TFB_ROW("scale_by(_,_,_)", tfb_scale_by),
    TFB_ROW("rotate_euler_by(_,_,_)", tfb_rotate_euler_by),
    // listeners
    TFB_ROW("listen_all(_,_)", tfb_listen_all),
    TFB_ROW("unlisten_all(_,_)", tfb_unlisten_all),
    TFB_ROW("listen(_,_)", tfb_listen),
    TFB_ROW("unlisten(_,_)", tfb_unlisten),
};

#undef TFB_ROW

struct TransformScriptRowsInstaller {
  TransformScriptRowsInstaller() { add_bindings(kTransformScriptRows, sizeof(kTransformScriptRows) / sizeof(kTransformScriptRows[0])); }
};
TransformScriptRowsInstaller g_transform_script_rows_installer;

}  // namespace

}  // namespace vorn::world::bind
