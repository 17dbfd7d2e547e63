// The plugin table "world_transform": each slot forwards to the transform system. Setters take
// the plugin's skip_if_same and make kind normal changes; link takes the plugin's change kind
// (0 counts as normal).

#include "core/runtime/world/vorn.world.transform.plugin.h"

#include <cstring>

#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::plugin {

namespace {

namespace tf = world::transform;

glm::vec2 wtp_in(Float2 v) { return glm::vec2(v.x, v.y); }
glm::vec3 wtp_in(Float3 v) { return glm::vec3(v.x, v.y, v.z); }
glm::quat wtp_in(Float4 v) { return glm::quat(v.w, v.x, v.y, v.z); }
glm::mat4 wtp_in(const Float4x4& m) {
  glm::mat4 out;
  std::memcpy(&out[0][0], m.m, sizeof(m.m));
  return out;
}
Float2 wtp_out(const glm::vec2& v) { return {v.x, v.y}; }
Float3 wtp_out(const glm::vec3& v) { return {v.x, v.y, v.z}; }
Float4 wtp_out(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }
Float4x4 wtp_out(const glm::mat4& m) {
  Float4x4 out;
  std::memcpy(out.m, &m[0][0], sizeof(out.m));
  return out;
}

// Runs a setter; with skip_if_same false, an unchanged set still counts as a change.
template <typename Fn>
void wtp_set(bool skip_if_same, Fn fn) {
  if (skip_if_same) {
    fn();
    return;
  }
  tf::KeepUnchangedSets keep;
  fn();
}

tf::ChangeKind wtp_kind(u32 kind) { return kind == 0 || kind > 255 ? (tf::ChangeKind)tf::kChangeNormal : (tf::ChangeKind)kind; }

Range g_world_transform_linked{nullptr, 0, 0, 4};

const WorldTransformTable kWorldTransformTable = {
    world_transform_sync_world,
    [](u32 e) -> u32 { return tf::create(e); },
    [](u32 e, Float3 pos, Float4 rotation, Float3 scale) -> u32 { return tf::create_with(e, wtp_in(pos), wtp_in(rotation), wtp_in(scale)); },
    [](u32 e) { return tf::has(e); },
    [](u32 e) -> u32 { return tf::get(e); },
    [](u32 e) { tf::destroy(e); },
    world_transform_sync,
    [](u32 child, u32 parent, u32 action, u32 kind) { tf::link(child, parent, (tf::TransformLinkAction)(u8)action, wtp_kind(kind)); },
    [](u32 child, u32, u32 action) { tf::unlink(child, (tf::TransformLinkAction)(u8)action); },
    [](u32 e, Float3 target, Float3 up, bool toward, bool skip) {
      wtp_set(skip, [&] { tf::look_at(e, wtp_in(target), wtp_in(up), toward); });
    },
    [](u32 e, Float3 pos, Float3 target, Float3 up, bool toward, bool skip) {
      wtp_set(skip, [&] { tf::look_at_and_move(e, wtp_in(pos), wtp_in(target), wtp_in(up), toward); });
    },
    [](u32 e, Float3 up, bool skip) { wtp_set(skip, [&] { tf::align_up(e, wtp_in(up)); }); },
    [](u32 e, Float3 snap) { tf::set_snap(e, wtp_in(snap)); },
    [](u32 e, Float3 v, bool skip) { wtp_set(skip, [&] { tf::set_pos(e, wtp_in(v)); }); },
    [](u32 e, Float2 v, bool skip) { wtp_set(skip, [&] { tf::set_pos2D(e, wtp_in(v)); }); },
    [](u32 e, Float3 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_world(e, wtp_in(v)); }); },
    [](u32 e, Float2 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_world2D(e, wtp_in(v)); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_x(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_y(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_z(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_x_world(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_y_world(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_pos_z_world(e, v); }); },
    [](u32 e, Float3 delta) { tf::translate(e, wtp_in(delta)); },
    [](u32 e, Float3 v, bool skip) { wtp_set(skip, [&] { tf::set_scale(e, wtp_in(v)); }); },
    [](u32 e, Float2 v, bool skip) { wtp_set(skip, [&] { tf::set_scale2D(e, wtp_in(v)); }); },
    [](u32 e, f32 degrees, Float3 axis, bool skip) { wtp_set(skip, [&] { tf::set_angle_axis(e, degrees, wtp_in(axis)); }); },
    [](u32 e, f32 degrees, Float3 axis, bool skip) { wtp_set(skip, [&] { tf::set_angle_axis_world(e, degrees, wtp_in(axis)); }); },
    [](u32 e, f32 degrees, Float3 axis) { tf::rotate_angle_axis(e, degrees, wtp_in(axis)); },
    [](u32 e, f32 degrees, Float3 axis) { tf::rotate_angle_axis_world(e, degrees, wtp_in(axis)); },
    [](u32 e, Float3 v, bool skip) { wtp_set(skip, [&] { tf::set_euler(e, wtp_in(v)); }); },
    [](u32 e, Float3 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_world(e, wtp_in(v)); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_x(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_y(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_z(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_x_world(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_y_world(e, v); }); },
    [](u32 e, f32 v, bool skip) { wtp_set(skip, [&] { tf::set_euler_z_world(e, v); }); },
    [](u32 e, f32 degrees, bool skip) { wtp_set(skip, [&] { tf::set_angle2D(e, degrees); }); },
    [](u32 e, f32 degrees, bool skip) { wtp_set(skip, [&] { tf::set_angle2D_world(e, degrees); }); },
    [](u32 e, f32 degrees) { tf::rotate2D(e, degrees); },
    [](u32 e, Float3 euler) { tf::rotate_euler(e, wtp_in(euler)); },
    [](u32 e, Float3 euler) { tf::rotate_euler_world(e, wtp_in(euler)); },
    [](u32 e, Float4 q) { tf::set_rotation(e, wtp_in(q)); },
    [](u32 e, Float4 q, bool skip) { wtp_set(skip, [&] { tf::set_rotation_world(e, wtp_in(q)); }); },
    [](u32 e) { return wtp_out(tf::get_pos(e)); },
    [](u32 e) { return wtp_out(tf::get_pos2D(e)); },
    [](u32 e) { return wtp_out(tf::get_pos_world(e)); },
    [](u32 e) { return wtp_out(tf::get_pos_world2D(e)); },
    [](u32 e) { return wtp_out(tf::get_pos_world_unsnapped(e)); },
    [](u32 e) { return tf::get_pos_x(e); },
    [](u32 e) { return tf::get_pos_y(e); },
    [](u32 e) { return tf::get_pos_z(e); },
    [](u32 e) { return tf::get_pos_x_world(e); },
    [](u32 e) { return tf::get_pos_y_world(e); },
    [](u32 e) { return tf::get_pos_z_world(e); },
    [](u32 e) { return tf::get_depth2D(e); },
    [](u32 e) { return tf::get_depth2D_world(e); },
    [](u32 e) { return wtp_out(tf::get_snap(e)); },
    [](u32 e) { return wtp_out(tf::get_euler(e)); },
    [](u32 e) { return wtp_out(tf::get_euler_world(e)); },
    [](u32 e) { return tf::get_euler_x(e); },
    [](u32 e) { return tf::get_euler_y(e); },
    [](u32 e) { return tf::get_euler_z(e); },
    [](u32 e) { return tf::get_euler_x_world(e); },
    [](u32 e) { return tf::get_euler_y_world(e); },
    [](u32 e) { return tf::get_euler_z_world(e); },
    [](u32 e) { return tf::get_angle2D(e); },
    [](u32 e) { return tf::get_angle2D_world(e); },
    [](u32 e) { return wtp_out(tf::get_rotation(e)); },
    [](u32 e) { return wtp_out(tf::get_rotation_world(e)); },
    [](u32 e) { return wtp_out(tf::get_scale(e)); },
    [](u32 e) { return wtp_out(tf::get_scale2D(e)); },
    [](u32 e) { return wtp_out(tf::get_scale_world(e)); },
    [](u32 e) { return wtp_out(tf::get_forward(e)); },
    [](u32 e) { return wtp_out(tf::get_right(e)); },
    [](u32 e) { return wtp_out(tf::get_up(e)); },
    [](u32 e) { return wtp_out(tf::get_world_matrix(e)); },
    [](u32 e) -> u32 { return tf::get_link(e); },
    [](u32 e) -> const Range* {
      const vn::Array<world::Entity>* children = tf::get_linked(e);
      g_world_transform_linked = Range{children ? (void*)children->items : nullptr, children ? children->count : 0, 0, 4};
      return &g_world_transform_linked;
    },
    [](u32 e) { return wtp_out(tf::get_rotation_matrix(e)); },
    [](u32 e, u32 kind, u32 mask) { return tf::sync_block(e, wtp_kind(kind), mask); },
    [](u32 e, Float4x4 m) { tf::set_world_matrix(e, wtp_in(m)); },
    world_transform_listen,
    world_transform_listen_for,
    world_transform_unlisten,
    world_transform_unlisten_for,
    [](u32 e, Float3 point, Float3 axis, f32 degrees) { tf::rotate_around(e, wtp_in(point), wtp_in(axis), degrees); },
    [](u32 e, Float3 point, Float3 axis, f32 degrees) { tf::rotate_around_world(e, wtp_in(point), wtp_in(axis), degrees); },
    [](u32 e, Float3 v) { return wtp_out(tf::world_vector_to_local(e, wtp_in(v))); },
    [](u32 e, Float3 v) { return wtp_out(tf::local_vector_to_world(e, wtp_in(v))); },
    [](u32 e, Float3 v) { return wtp_out(tf::world_dir_to_local(e, wtp_in(v))); },
    [](u32 e, Float3 v) { return wtp_out(tf::local_dir_to_world(e, wtp_in(v))); },
    [](u32 e, Float3 p, bool with_scale) { return wtp_out(tf::world_point_to_local(e, wtp_in(p), with_scale)); },
    [](u32 e, Float3 p, bool with_scale) { return wtp_out(tf::local_point_to_world(e, wtp_in(p), with_scale)); },
    [](u32 e, u32 other) { tf::transform_by(e, other); },
    [](u32 e, u32 other) { tf::translate_by(e, other); },
    [](u32 e, Float3 pivot, Float3 scale) { tf::scale_by(e, wtp_in(scale), wtp_in(pivot)); },
    [](u32 e, Float3 euler, Float3 pivot) { tf::rotate_euler_by(e, wtp_in(euler), wtp_in(pivot)); },
};

}  // namespace

const WorldTransformTable& world_transform_table() { return kWorldTransformTable; }

}  // namespace vorn::plugin
