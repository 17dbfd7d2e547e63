// Transform accessors: getters and setters of local and world values, Euler and angle forms,
// placement helpers, whole-matrix operations and conversions between local and world space.
// Each setter ends in update (vorn.world.transform.system.cpp). An entity without a record
// reads as the identity and ignores setters.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::transform {

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kRadToDeg = 57.29578f;
const glm::mat4 kOne(1.0f);
const glm::quat kNone(1.0f, 0.0f, 0.0f, 0.0f);

glm::mat4 translation(const glm::vec3& v) { return glm::translate(kOne, v); }

// Runs fn on the record of e, when there is one.
template <typename Fn>
void with(Entity e, Fn fn) {
  if (TransformData* t = data(e)) fn(*t);
}

void set_local_pos(TransformData& t, const glm::vec3& v, ChangeKind kind) {
  place_pos(t, v);
  update(t, kind);
}

void set_world_rotation(Entity e, const glm::quat& q, ChangeKind kind) {
  with(e, [&](TransformData& t) { apply_rotation_world(t, q, kind); });
}

}  // namespace

glm::quat angle_axis(f32 degrees, const glm::vec3& axis) {
  f32 h = degrees * kDegToRad * 0.5f;
  f32 s = std::sin(h);
  return glm::quat(std::cos(h), axis.x * s, axis.y * s, axis.z * s);
}

// --- getters -------------------------------------------------------------------------------

glm::vec3 get_pos(Entity e) {
  TransformData* t = data(e);
  return t ? t->pos : glm::vec3(0.0f);
}

glm::vec3 get_pos_world(Entity e) {
  TransformData* t = data(e);
  return t ? glm::vec3(t->world[3]) : glm::vec3(0.0f);
}

// The unsnapped local position placed by the parent: parent world * (pos_unsnapped, 1).
glm::vec3 get_pos_world_unsnapped(Entity e) {
  TransformData* t = data(e);
  if (!t) return glm::vec3(0.0f);
  TransformData* p = t->parent ? data(t->parent) : nullptr;
  return p ? glm::vec3(p->world * glm::vec4(unsnapped_pos(*t), 1.0f)) : unsnapped_pos(*t);
}

glm::vec3 get_snap(Entity e) {
  TransformData* t = data(e);
  return t ? t->snap : glm::vec3(0.0f);
}

glm::quat get_rotation(Entity e) {
  TransformData* t = data(e);
  return t ? t->rotation : kNone;
}

glm::quat get_rotation_world(Entity e) {
  TransformData* t = data(e);
  if (!t) return kNone;
  return t->parent ? t->rotation_world : t->rotation;
}

glm::mat4 get_rotation_matrix(Entity e) { return glm::mat4_cast(get_rotation_world(e)); }

glm::mat4 get_world_matrix(Entity e) {
  TransformData* t = data(e);
  return t ? t->world : kOne;
}

glm::vec3 get_scale(Entity e) {
  TransformData* t = data(e);
  return t ? t->scale : glm::vec3(1.0f);
}

glm::vec3 get_scale_world(Entity e) {
  TransformData* t = data(e);
  if (!t) return glm::vec3(1.0f);
  glm::vec3 scale, pos;
  glm::quat rotation;
  decompose(t->world, scale, rotation, pos);
  return scale;
}

glm::vec3 get_euler(Entity e) {
  TransformData* t = data(e);
  return t ? euler_read(t->euler_cache, t->rotation) : glm::vec3(0.0f);
}

glm::vec3 get_euler_world(Entity e) {
  TransformData* t = data(e);
  return t ? euler_read(t->euler_cache_world, t->rotation_world) : glm::vec3(0.0f);
}

f32 get_angle2D(Entity e) { return get_euler(e).z * kRadToDeg; }
f32 get_angle2D_world(Entity e) { return get_euler_world(e).z * kRadToDeg; }

glm::vec3 get_right(Entity e) { return glm::normalize(glm::vec3(get_world_matrix(e)[0])); }
glm::vec3 get_up(Entity e) { return glm::normalize(glm::vec3(get_world_matrix(e)[1])); }
glm::vec3 get_forward(Entity e) { return glm::normalize(glm::vec3(get_world_matrix(e)[2])); }

// --- local setters -------------------------------------------------------------------------

void set_pos(Entity e, const glm::vec3& v, ChangeKind kind) {
  with(e, [&](TransformData& t) { set_local_pos(t, v, kind); });
}

void set_pos_x(Entity e, f32 v, ChangeKind kind) {
  with(e, [&](TransformData& t) { set_local_pos(t, glm::vec3(v, t.pos.y, t.pos.z), kind); });
}
void set_pos_y(Entity e, f32 v, ChangeKind kind) {
  with(e, [&](TransformData& t) { set_local_pos(t, glm::vec3(t.pos.x, v, t.pos.z), kind); });
}
void set_pos_z(Entity e, f32 v, ChangeKind kind) {
  with(e, [&](TransformData& t) { set_local_pos(t, glm::vec3(t.pos.x, t.pos.y, v), kind); });
}

void translate(Entity e, const glm::vec3& delta) {
  with(e, [&](TransformData& t) { set_local_pos(t, t.pos + delta, kChangeNormal); });
}

void set_snap(Entity e, const glm::vec3& step) {
  with(e, [&](TransformData& t) {
    set_snap_step(t, step);
    set_local_pos(t, t.pos, kChangeNormal);
  });
}

void set_scale(Entity e, const glm::vec3& v, ChangeKind kind) {
  with(e, [&](TransformData& t) {
    t.scale = v;
    update(t, kind);
  });
}

void set_rotation(Entity e, const glm::quat& q) {
  with(e, [&](TransformData& t) {
    t.rotation = q;
    update(t, kChangeNormal);
  });
}

void set_euler(Entity e, const glm::vec3& radians, ChangeKind kind) {
  with(e, [&](TransformData& t) {
    t.rotation = euler_write(t.euler_cache, radians);
    update(t, kind);
  });
}

void set_euler_z(Entity e, f32 radians, ChangeKind kind) {
  glm::vec3 angles = get_euler(e);
  angles.z = radians;
  set_euler(e, angles, kind);
}

void set_angle2D(Entity e, f32 degrees, ChangeKind kind) { set_euler_z(e, degrees * kDegToRad, kind); }

void set_angle_axis(Entity e, f32 degrees, const glm::vec3& axis, ChangeKind kind) {
  with(e, [&](TransformData& t) {
    t.rotation = angle_axis(degrees, axis);
    update(t, kind);
  });
}

void rotate_angle_axis(Entity e, f32 degrees, const glm::vec3& axis) {
  with(e, [&](TransformData& t) {
    t.rotation = t.rotation * angle_axis(degrees, axis);
    update(t, kChangeNormal);
  });
}

void rotate2D(Entity e, f32 degrees) { rotate_angle_axis(e, degrees, glm::vec3(0.0f, 0.0f, 1.0f)); }

void rotate_euler(Entity e, const glm::vec3& radians) {
  with(e, [&](TransformData& t) {
    t.rotation = t.rotation * glm::quat(radians);
    update(t, kChangeNormal);
  });
}

// --- world setters -------------------------------------------------------------------------

void set_pos_world(Entity e, const glm::vec3& v, ChangeKind kind) {
  with(e, [&](TransformData& t) { apply_pos_world(t, v, kind); });
}

void set_rotation_world(Entity e, const glm::quat& q, ChangeKind kind) { set_world_rotation(e, q, kind); }

void set_euler_world(Entity e, const glm::vec3& radians, ChangeKind kind) {
  with(e, [&](TransformData& t) { apply_rotation_world(t, euler_write(t.euler_cache_world, radians), kind); });
}

void set_angle2D_world(Entity e, f32 degrees, ChangeKind kind) { set_euler_z_world(e, degrees * kDegToRad, kind); }

void set_angle_axis_world(Entity e, f32 degrees, const glm::vec3& axis, ChangeKind kind) {
  set_world_rotation(e, angle_axis(degrees, axis), kind);
}

void rotate_angle_axis_world(Entity e, f32 degrees, const glm::vec3& axis) {
  with(e, [&](TransformData& t) { apply_rotation_world(t, angle_axis(degrees, axis) * t.rotation_world, kChangeNormal); });
}

void rotate_euler_world(Entity e, const glm::vec3& radians) {
  with(e, [&](TransformData& t) { apply_rotation_world(t, glm::quat(radians) * t.rotation_world, kChangeNormal); });
}

void rotate_around(Entity e, const glm::vec3& point, const glm::vec3& axis, f32 degrees) {
  if (!data(e)) return;
  glm::quat q = angle_axis(degrees, axis);
  set_pos_world(e, point + q * (get_pos_world(e) - point), kChangeNormal);
  rotate_angle_axis(e, degrees, axis);
}

void rotate_around_world(Entity e, const glm::vec3& point, const glm::vec3& axis, f32 degrees) {
  if (!data(e)) return;
  glm::quat q = angle_axis(degrees, axis);
  set_pos_world(e, point + q * (get_pos_world(e) - point), kChangeNormal);
  rotate_angle_axis_world(e, degrees, axis);
}

namespace {

void look_from(TransformData& t, const glm::vec3& from, const glm::vec3& target, const glm::vec3& up, bool flip, ChangeKind kind) {
  glm::vec3 d = flip ? target - from : from - target;
  if (d == glm::vec3(0.0f)) d = glm::vec3(0.0f, 0.0f, -1.0f);
  apply_rotation_world(t, glm::quatLookAt(glm::normalize(d), up), kind);
}

}  // namespace

void look_at(Entity e, const glm::vec3& target, const glm::vec3& up, bool flip, ChangeKind kind) {
  with(e, [&](TransformData& t) { look_from(t, glm::vec3(t.world[3]), target, up, flip, kind); });
}

void look_at_and_move(Entity e, const glm::vec3& from, const glm::vec3& target, const glm::vec3& up, bool flip, ChangeKind kind) {
  with(e, [&](TransformData& t) {
    place_pos(t, from);
    look_from(t, from, target, up, flip, kind);
  });
}

void align_up(Entity e, const glm::vec3& up, ChangeKind kind) {
  if (up == glm::vec3(0.0f)) return;
  with(e, [&](TransformData& t) {
    glm::vec3 c = glm::normalize(t.rotation_world * glm::vec3(0.0f, 1.0f, 0.0f));
    glm::vec3 u = glm::normalize(up);
    f32 d = glm::dot(c, u);
    glm::quat r = kNone;
    if (d >= 0.99999988f) {
      r = kNone;
    } else if (d < -0.99999988f) {
      glm::vec3 axis = glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), c);
      if (glm::dot(axis, axis) < 1.1920929e-7f) axis = glm::cross(glm::vec3(1.0f, 0.0f, 0.0f), c);
      r = glm::angleAxis(3.14159265f, glm::normalize(axis));
    } else {
      f32 s = std::sqrt((1.0f + d) * 2.0f);
      glm::vec3 v = glm::cross(c, u) / s;
      r = glm::quat(s * 0.5f, v.x, v.y, v.z);
    }
    apply_rotation_world(t, r * t.rotation_world, kind);
  });
}

// --- whole matrices ------------------------------------------------------------------------

void transform_by(Entity e, Entity other) {
  if (data(e)) set_world_matrix(e, get_world_matrix(other) * get_world_matrix(e));
}

void translate_by(Entity e, Entity other) {
  if (data(e)) set_world_matrix(e, translation(get_pos_world(other)) * get_world_matrix(e));
}

void rotate_euler_by(Entity e, const glm::vec3& radians, const glm::vec3& pivot) {
  if (data(e)) set_world_matrix(e, translation(pivot) * glm::mat4_cast(glm::quat(radians)) * translation(-pivot) * get_world_matrix(e));
}

void scale_by(Entity e, const glm::vec3& delta, const glm::vec3& pivot) {
  TransformData* t = data(e);
  if (!t) return;
  glm::vec3 f = glm::vec3(glm::inverse(t->world) * glm::vec4(pivot, 1.0f));
  glm::vec3 scale = t->scale + delta;
  for (i32 i = 0; i < 3; ++i)
    if (scale[i] == 0.0f) scale[i] = kMinScale;
  glm::mat4 local = translation(t->pos) * glm::mat4_cast(t->rotation) * translation(f) * glm::scale(kOne, scale) * translation(-f);
  // Built from local values: under a parent the result is placed through the parent's world
  // matrix, so the entity stays where its parent puts it.
  glm::mat4 parent_world = kOne;
  if (t->parent)
    if (TransformData* p = data(t->parent)) parent_world = p->world;
  set_world_matrix(e, parent_world * local);
}

// --- component and 2D forms -----------------------------------------------------------------

f32 get_pos_x(Entity e) { return get_pos(e).x; }
f32 get_pos_y(Entity e) { return get_pos(e).y; }
f32 get_pos_z(Entity e) { return get_pos(e).z; }
f32 get_pos_x_world(Entity e) { return get_pos_world(e).x; }
f32 get_pos_y_world(Entity e) { return get_pos_world(e).y; }
f32 get_pos_z_world(Entity e) { return get_pos_world(e).z; }
glm::vec2 get_pos2D(Entity e) { return glm::vec2(get_pos(e)); }
glm::vec2 get_pos_world2D(Entity e) { return glm::vec2(get_pos_world(e)); }
glm::vec2 get_scale2D(Entity e) { return glm::vec2(get_scale(e)); }
f32 get_euler_x(Entity e) { return get_euler(e).x; }
f32 get_euler_y(Entity e) { return get_euler(e).y; }
f32 get_euler_z(Entity e) { return get_euler(e).z; }
f32 get_euler_x_world(Entity e) { return get_euler_world(e).x; }
f32 get_euler_y_world(Entity e) { return get_euler_world(e).y; }
f32 get_euler_z_world(Entity e) { return get_euler_world(e).z; }

void set_pos2D(Entity e, const glm::vec2& v, ChangeKind kind) {
  with(e, [&](TransformData& t) { set_local_pos(t, glm::vec3(v, t.pos.z), kind); });
}

namespace {

// One component of the current world position replaced.
void set_world_component(Entity e, i32 axis, f32 v, ChangeKind kind) {
  glm::vec3 p = get_pos_world(e);
  p[axis] = v;
  set_pos_world(e, p, kind);
}

void set_euler_component(Entity e, i32 axis, f32 radians, ChangeKind kind, bool world) {
  glm::vec3 angles = world ? get_euler_world(e) : get_euler(e);
  angles[axis] = radians;
  if (world)
    set_euler_world(e, angles, kind);
  else
    set_euler(e, angles, kind);
}

}  // namespace

void set_pos_world2D(Entity e, const glm::vec2& v, ChangeKind kind) { set_pos_world(e, glm::vec3(v, get_pos_world(e).z), kind); }
void set_pos_x_world(Entity e, f32 v, ChangeKind kind) { set_world_component(e, 0, v, kind); }
void set_pos_y_world(Entity e, f32 v, ChangeKind kind) { set_world_component(e, 1, v, kind); }
void set_pos_z_world(Entity e, f32 v, ChangeKind kind) { set_world_component(e, 2, v, kind); }

void set_scale2D(Entity e, const glm::vec2& v, ChangeKind kind) {
  with(e, [&](TransformData& t) {
    t.scale = glm::vec3(v, t.scale.z);
    update(t, kind);
  });
}

void set_euler_x(Entity e, f32 radians, ChangeKind kind) { set_euler_component(e, 0, radians, kind, false); }
void set_euler_y(Entity e, f32 radians, ChangeKind kind) { set_euler_component(e, 1, radians, kind, false); }
void set_euler_x_world(Entity e, f32 radians, ChangeKind kind) { set_euler_component(e, 0, radians, kind, true); }
void set_euler_y_world(Entity e, f32 radians, ChangeKind kind) { set_euler_component(e, 1, radians, kind, true); }
void set_euler_z_world(Entity e, f32 radians, ChangeKind kind) { set_euler_component(e, 2, radians, kind, true); }

// --- conversions ---------------------------------------------------------------------------

namespace {

glm::mat4 point_matrix(Entity e, bool with_scale) {
  glm::mat4 w = get_world_matrix(e);
  if (!with_scale)
    for (i32 i = 0; i < 3; ++i) {
      f32 len = glm::length(glm::vec3(w[i]));
      if (len != 0.0f) w[i] = glm::vec4(glm::vec3(w[i]) / len, w[i].w);
    }
  return w;
}

}  // namespace

glm::vec3 local_point_to_world(Entity e, const glm::vec3& point, bool with_scale) {
  return glm::vec3(point_matrix(e, with_scale) * glm::vec4(point, 1.0f));
}

glm::vec3 world_point_to_local(Entity e, const glm::vec3& point, bool with_scale) {
  return glm::vec3(glm::inverse(point_matrix(e, with_scale)) * glm::vec4(point, 1.0f));
}

glm::vec3 local_vector_to_world(Entity e, const glm::vec3& v) { return glm::vec3(get_world_matrix(e) * glm::vec4(v, 0.0f)); }
glm::vec3 world_vector_to_local(Entity e, const glm::vec3& v) { return glm::vec3(glm::inverse(get_world_matrix(e)) * glm::vec4(v, 0.0f)); }
glm::vec3 local_dir_to_world(Entity e, const glm::vec3& d) { return get_rotation_world(e) * d; }
glm::vec3 world_dir_to_local(Entity e, const glm::vec3& d) { return glm::inverse(get_rotation_world(e)) * d; }

}  // namespace vorn::world::transform
