#pragma once

// The 2D shape and ray stores: convex polygons of at most eight vertices and circles, each
// with a position, rotation and scale, and rays (segments, rays, lines). Every transform
// change recomputes the world vertices (or world radius) at once, so the separating-axis tests
// (vorn.sat2d.h) read ready data. Main thread only. Handle 0, a destroyed or never issued
// handle, and any handle before init() reach the empty record: no vertex data, nothing stored.
// Angles are degrees at this interface and radians in the records.

#include <glm/vec2.hpp>

#include "core/runtime/core/vn/array.h"

namespace vorn::shape2d {

enum Shape2DType : u8 { kShapePoly = 0, kShapeCircle = 1 };
enum Ray2DType : u8 { kRaySegment = 0, kRayRay = 1, kRayLine = 2 };

constexpr i32 kMaxShape2DVertices = 8;

struct Shape2DVerts {
  i32 count;
  glm::vec2 local[kMaxShape2DVertices];
  glm::vec2 world[kMaxShape2DVertices];
};
struct Shape2DCircle {
  f32 radius;
  f32 world_radius;
};
static_assert(sizeof(Shape2DVerts) == 132 && sizeof(Shape2DCircle) == 8);

struct Shape2D {
  u32 handle = 0;
  u32 data_size = 0;     // 132 for a polygon, 8 for a circle, 0 in the empty record
  void* data = nullptr;  // Shape2DVerts or Shape2DCircle, owned by the record
  glm::vec2 pos{0.0f};
  glm::vec2 scale{1.0f};
  f32 angle = 0.0f;  // radians
  u8 type = kShapePoly;
};

struct Ray2D {
  u32 handle = 0;
  glm::vec2 start{0.0f};
  glm::vec2 end{0.0f};
  u8 type = kRaySegment;
};

void init();
void shutdown();
bool initialized();

// A polygon of the first min(count, 8) vertices.
u32 create_poly(glm::vec2 pos, f32 angle, glm::vec2 scale, const glm::vec2* vertices, i32 count);
// A regular polygon of min(sides, 8) vertices, vertex 0 at 90 - 180/n degrees, running
// clockwise; 0 (nothing made) for sides <= 2.
u32 create_ngon(glm::vec2 pos, f32 angle, glm::vec2 scale, i32 sides, f32 radius);
// (x0, y0), (x0, y1), (x1, y1), (x1, y0) from the origin, or about it when centred.
u32 create_rect(glm::vec2 pos, f32 angle, glm::vec2 scale, glm::vec2 size, bool centred);
u32 create_circle(glm::vec2 pos, f32 angle, glm::vec2 scale, f32 radius);
// False for a handle that is not live.
bool destroy(u32 shape);

bool valid(u32 shape);
// The record of a live shape, else the empty record.
const Shape2D& get(u32 shape);
// A polygon's vertex data, or null (circles, the empty record).
const Shape2DVerts* verts(const Shape2D& shape);
// A circle's data, or null.
const Shape2DCircle* circle(const Shape2D& shape);

void set_pos(u32 shape, glm::vec2 pos);
void set_scale(u32 shape, glm::vec2 scale);
void set_rotation(u32 shape, f32 degrees);
Shape2DType get_type(u32 shape);
glm::vec2 get_pos(u32 shape);
glm::vec2 get_scale(u32 shape);
f32 get_rotation(u32 shape);  // degrees
// (width, height) of the world extent; a circle's is twice its world radius.
glm::vec2 get_bounds(u32 shape);
// Appends a polygon's world vertices; nothing for a circle.
void get_verts(u32 shape, vn::Array<glm::vec2>& out);
// A circle's world radius; 0 for a polygon.
f32 get_radius(u32 shape);

u32 ray_create(glm::vec2 start, glm::vec2 end, Ray2DType type);
bool ray_valid(u32 ray);
const Ray2D& ray_get(u32 ray);
void ray_set(u32 ray, glm::vec2 start, glm::vec2 end, Ray2DType type);
void ray_set_start(u32 ray, glm::vec2 start);
void ray_set_end(u32 ray, glm::vec2 end);
void ray_set_type(u32 ray, Ray2DType type);
glm::vec2 ray_get_start(u32 ray);
glm::vec2 ray_get_end(u32 ray);
Ray2DType ray_get_type(u32 ray);

}  // namespace vorn::shape2d
