// Camera queries: points between world, view, clip and screen space, picking rays, frustum
// corners, the look-at view, shadow cascades fitted to a camera and a camera placed on one.

#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.cascade.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera {

namespace {

// NDC x and y of the eight corners, near face first.
constexpr f32 kFrustumCornerNdc[8][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};

glm::vec3 query_unproject(const glm::mat4& inverse, const glm::vec3& p) {
  glm::vec4 v = inverse * glm::vec4(p, 1.0f);
  return glm::vec3(v) / v.w;
}

f32 query_near_depth() { return reversed_depth() ? 1.0f : 0.0f; }
f32 query_far_depth() { return reversed_depth() ? 0.0f : 1.0f; }

void query_corners(const glm::mat4& inverse, vn::Array<glm::vec3>& out) {
  f32 depth[2] = {query_near_depth(), query_far_depth()};
  for (i32 i = 0; i < 8; ++i)
    vn::array::push(out, query_unproject(inverse, glm::vec3(kFrustumCornerNdc[i][0], kFrustumCornerNdc[i][1], depth[i / 4])));
}

const Camera& query_record(Entity e) {
  static const Camera none;
  const Camera* c = record(e);
  return c ? *c : none;
}

}  // namespace

glm::vec3 world_point_to_view(Entity e, const glm::vec3& p) { return glm::vec3(query_record(e).view * glm::vec4(p, 1.0f)); }

glm::vec3 view_point_to_world(Entity e, const glm::vec3& p) {
  return glm::vec3(glm::inverse(query_record(e).view) * glm::vec4(p, 1.0f));
}

glm::vec3 world_point_to_clip(Entity e, const glm::vec3& p) {
  const Camera& c = query_record(e);
  return glm::vec3(c.projection * c.view * glm::vec4(p, 1.0f));
}

glm::vec3 clip_point_to_world(Entity e, const glm::vec3& p) {
  const Camera& c = query_record(e);
  return query_unproject(glm::inverse(c.projection * c.view), p);
}

glm::vec3 clip_point_to_world_with(Entity e, const glm::vec3& p, const glm::mat4& view) {
  return query_unproject(glm::inverse(query_record(e).projection * view), p);
}

glm::vec3 world_point_to_screen(Entity e, const glm::vec3& p, const glm::vec2& size) {
  const Camera& c = query_record(e);
  glm::vec4 clip = c.projection * (c.view * glm::vec4(p, 1.0f));
  f32 x = size.x * (0.5f * clip.x / clip.w + 0.5f);
  f32 y = size.y - size.y * (0.5f * clip.y / clip.w + 0.5f);
  return glm::vec3(x, y, clip.z / clip.w);
}

void screen_point_to_world(Entity e, const glm::vec2& point, const glm::vec2& size, glm::vec3& origin, glm::vec3& direction) {
  const Camera& c = query_record(e);
  f32 nx = 2.0f * point.x / size.x - 1.0f, ny = 1.0f - 2.0f * point.y / size.y;
  glm::mat4 inverse = glm::inverse(c.projection * c.view);
  glm::vec3 a = query_unproject(inverse, glm::vec3(nx, ny, query_near_depth()));
  glm::vec3 b = query_unproject(inverse, glm::vec3(nx, ny, query_far_depth()));
  origin = a;
  direction = glm::normalize(b - a);
}

void get_frustum(Entity e, vn::Array<glm::vec3>& out) {
  const Camera& c = query_record(e);
  query_corners(glm::inverse(c.projection * c.view), out);
}

void get_frustum(Entity e, f32 near, f32 far, vn::Array<glm::vec3>& out) {
  const Camera& c = query_record(e);
  render::float4x4 p;
  render::make_perspective(p, c.fov_vertical, c.aspect, near, far);
  glm::mat4 projection;
  memcpy(&projection[0][0], p.m, sizeof(p.m));
  query_corners(glm::inverse(projection * c.view), out);
}

void look_at(Entity e, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up) {
  glm::vec3 f = glm::normalize(target - eye);
  glm::vec3 s = glm::normalize(glm::cross(f, up));
  glm::vec3 v = glm::cross(s, f);
  glm::mat4 m(1.0f);
  for (i32 i = 0; i < 3; ++i) {
    m[i][0] = s[i];
    m[i][1] = v[i];
    m[i][2] = -f[i];
  }
  m[3][0] = -glm::dot(s, eye);
  m[3][1] = -glm::dot(v, eye);
  m[3][2] = glm::dot(f, eye);
  set_view(e, m);
}

i32 fit_cascades(Entity e, const glm::vec3& light_direction, const render::CascadeDesc& desc,
                 vn::Array<render::CascadeSlice>& out) {
  if (!record(e)) return 0;
  vn::Array<glm::vec3> corners(vn::scratch_allocator(), 4);
  get_frustum(e, desc.near, desc.far, corners);
  return corners.count >= 8 ? render::fit_cascades(corners.items, light_direction, desc, out) : 0;
}

void apply_cascade(Entity e, const render::CascadeSlice& cascade) {
  if (!record(e)) return;
  if (transform::has(e))
    transform::look_at_and_move(e, cascade.eye, cascade.center, cascade.up, true);
  else
    look_at(e, cascade.eye, cascade.center, cascade.up);
  f32 r = cascade.radius;
  set2D(e, -r, -r, 2.0f * r, 2.0f * r, cascade.depth_near, cascade.depth_far, kFromBlock);
}

}  // namespace vorn::world::camera
