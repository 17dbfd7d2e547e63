// The 2D shape and ray stores of vorn.shape2d.h, on handle arrays.

#include "core/runtime/shapes/vorn.shape2d.h"

#include <cmath>
#include <cstring>

#include <glm/common.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"

namespace vorn::shape2d {

namespace {

constexpr f32 kShapeDegToRad = 0.017453292f;
constexpr f32 kShapeRadToDeg = 57.29578f;

parray<Shape2D>* g_shapes = nullptr;
parray<Ray2D>* g_rays = nullptr;
const Shape2D kEmptyShape{};
const Ray2D kEmptyRay{};

Shape2D* live(u32 handle) {
  if (!g_shapes || !parray<Shape2D>::valid(*g_shapes, handle)) return nullptr;
  return &(*g_shapes)[handle];
}

Ray2D* live_ray(u32 handle) {
  if (!g_rays || !parray<Ray2D>::valid(*g_rays, handle)) return nullptr;
  return &(*g_rays)[handle];
}

void update(Shape2D& s) {
  if (s.type == kShapeCircle) {
    auto* c = (Shape2DCircle*)s.data;
    c->world_radius = c->radius * s.scale.x;
    return;
  }
  auto* v = (Shape2DVerts*)s.data;
  f32 c = std::cos(s.angle), sn = std::sin(s.angle);
  for (i32 i = 0; i < v->count; ++i) {
    glm::vec2 l(s.scale.x * v->local[i].x, s.scale.y * v->local[i].y);
    v->world[i] = s.pos + glm::vec2(c * l.x - sn * l.y, sn * l.x + c * l.y);
  }
}

u32 add(Shape2D s, const void* data, u32 size) {
  if (!g_shapes) return 0;
  s.data = vn::default_allocator()->allocate(size, 4, __FILE__, __func__, __LINE__);
  if (!s.data) return 0;
  memcpy(s.data, data, size);
  s.data_size = size;
  u32 handle = parray<Shape2D>::add(*g_shapes, s);
  if (handle == 0) {
    vn::default_allocator()->deallocate(s.data);
    return 0;
  }
  Shape2D& stored = (*g_shapes)[handle];
  stored.handle = handle;
  update(stored);
  return handle;
}

Shape2D base(glm::vec2 pos, f32 angle, glm::vec2 scale, u8 type) {
  Shape2D s;
  s.pos = pos;
  s.scale = scale;
  s.angle = angle * kShapeDegToRad;
  s.type = type;
  return s;
}

}  // namespace

void init() {
  if (g_shapes) return;
  g_shapes = new parray<Shape2D>(vn::default_allocator());
  g_rays = new parray<Ray2D>(vn::default_allocator());
}

void shutdown() {
  if (!g_shapes) return;
  for (Shape2D& s : *g_shapes)
    if (s.data) vn::default_allocator()->deallocate(s.data);
  delete g_shapes;
  delete g_rays;
  g_shapes = nullptr;
  g_rays = nullptr;
}

bool initialized() { return g_shapes != nullptr; }

u32 create_poly(glm::vec2 pos, f32 angle, glm::vec2 scale, const glm::vec2* vertices, i32 count) {
  Shape2DVerts v{};
  v.count = vertices && count > 0 ? (count < kMaxShape2DVertices ? count : kMaxShape2DVertices) : 0;
  for (i32 i = 0; i < v.count; ++i) v.local[i] = vertices[i];
  return add(base(pos, angle, scale, kShapePoly), &v, sizeof(v));
}

u32 create_ngon(glm::vec2 pos, f32 angle, glm::vec2 scale, i32 sides, f32 radius) {
  if (sides <= 2) return 0;
  Shape2DVerts v{};
  v.count = sides < kMaxShape2DVertices ? sides : kMaxShape2DVertices;
  f32 step = 6.2831855f / (f32)v.count;
  for (i32 k = 0; k < v.count; ++k) {
    f32 a = (f32)(((f64)3.14159265f - (f64)step) / 2.0 - (f64)k * (f64)step);
    v.local[k] = glm::vec2(radius * std::cos(a), radius * std::sin(a));
  }
  return add(base(pos, angle, scale, kShapePoly), &v, sizeof(v));
}

u32 create_rect(glm::vec2 pos, f32 angle, glm::vec2 scale, glm::vec2 size, bool centred) {
  glm::vec2 lo(0.0f), hi = size;
  if (centred) {
    lo = -size * 0.5f;
    hi = size * 0.5f;
  }
  const glm::vec2 corners[4] = {{lo.x, lo.y}, {lo.x, hi.y}, {hi.x, hi.y}, {hi.x, lo.y}};
  return create_poly(pos, angle, scale, corners, 4);
}

u32 create_circle(glm::vec2 pos, f32 angle, glm::vec2 scale, f32 radius) {
  Shape2DCircle c{radius, radius};
  return add(base(pos, angle, scale, kShapeCircle), &c, sizeof(c));
}

bool destroy(u32 shape) {
  Shape2D* s = live(shape);
  if (!s) return false;
  if (s->data) vn::default_allocator()->deallocate(s->data);
  return parray<Shape2D>::remove(*g_shapes, shape, nullptr);
}

bool valid(u32 shape) { return live(shape) != nullptr; }

const Shape2D& get(u32 shape) {
  const Shape2D* s = live(shape);
  return s ? *s : kEmptyShape;
}

const Shape2DVerts* verts(const Shape2D& s) {
  return s.type == kShapePoly && s.data && s.data_size == sizeof(Shape2DVerts) ? (const Shape2DVerts*)s.data : nullptr;
}

const Shape2DCircle* circle(const Shape2D& s) {
  return s.type == kShapeCircle && s.data && s.data_size == sizeof(Shape2DCircle) ? (const Shape2DCircle*)s.data
                                                                                   : nullptr;
}

void set_pos(u32 shape, glm::vec2 pos) {
  if (Shape2D* s = live(shape)) {
    s->pos = pos;
    update(*s);
  }
}

void set_scale(u32 shape, glm::vec2 scale) {
  if (Shape2D* s = live(shape)) {
    s->scale = scale;
    update(*s);
  }
}

void set_rotation(u32 shape, f32 degrees) {
  if (Shape2D* s = live(shape)) {
    s->angle = degrees * kShapeDegToRad;
    update(*s);
  }
}

Shape2DType get_type(u32 shape) { return (Shape2DType)get(shape).type; }
glm::vec2 get_pos(u32 shape) { return get(shape).pos; }
glm::vec2 get_scale(u32 shape) { return get(shape).scale; }
f32 get_rotation(u32 shape) { return get(shape).angle * kShapeRadToDeg; }

glm::vec2 get_bounds(u32 shape) {
  const Shape2D& s = get(shape);
  if (const Shape2DCircle* c = circle(s)) return glm::vec2(2.0f * c->world_radius);
  const Shape2DVerts* v = verts(s);
  if (!v || v->count <= 0) return glm::vec2(0.0f);
  glm::vec2 lo = v->world[0], hi = v->world[0];
  for (i32 i = 1; i < v->count; ++i) {
    lo = glm::min(lo, v->world[i]);
    hi = glm::max(hi, v->world[i]);
  }
  return glm::abs(hi - lo);
}

void get_verts(u32 shape, vn::Array<glm::vec2>& out) {
  if (const Shape2DVerts* v = verts(get(shape))) vn::array::append(out, v->world, (u64)v->count);
}

f32 get_radius(u32 shape) {
  const Shape2DCircle* c = circle(get(shape));
  return c ? c->world_radius : 0.0f;
}

u32 ray_create(glm::vec2 start, glm::vec2 end, Ray2DType type) {
  if (!g_rays) return 0;
  u32 handle = parray<Ray2D>::add(*g_rays, Ray2D{0, start, end, type});
  if (handle) (*g_rays)[handle].handle = handle;
  return handle;
}

bool ray_valid(u32 ray) { return live_ray(ray) != nullptr; }

const Ray2D& ray_get(u32 ray) {
  const Ray2D* r = live_ray(ray);
  return r ? *r : kEmptyRay;
}

void ray_set(u32 ray, glm::vec2 start, glm::vec2 end, Ray2DType type) {
  if (Ray2D* r = live_ray(ray)) {
    r->start = start;
    r->end = end;
    r->type = type;
  }
}
void ray_set_start(u32 ray, glm::vec2 start) {
  if (Ray2D* r = live_ray(ray)) r->start = start;
}
void ray_set_end(u32 ray, glm::vec2 end) {
  if (Ray2D* r = live_ray(ray)) r->end = end;
}
void ray_set_type(u32 ray, Ray2DType type) {
  if (Ray2D* r = live_ray(ray)) r->type = type;
}
glm::vec2 ray_get_start(u32 ray) { return ray_get(ray).start; }
glm::vec2 ray_get_end(u32 ray) { return ray_get(ray).end; }
Ray2DType ray_get_type(u32 ray) { return (Ray2DType)ray_get(ray).type; }

}  // namespace vorn::shape2d
