#pragma once

// Separating-axis tests between the shapes and rays of vorn.shape2d.h: overlaps, containment,
// ray casts and sweeps on their world data. Pure reads of the stores, main thread, no
// allocation. A handle that is 0 or not live answers the empty record (no hit; sweep times -1).

#include <glm/vec2.hpp>

#include "core/runtime/core/vn/array.h"

namespace vorn::sat2d {

struct CollisionResult2D {
  f32 overlap = 0.0f;
  glm::vec2 separation{0.0f};  // moves shape_a out of shape_b
  glm::vec2 normal{0.0f};
  f32 other_overlap = 0.0f;  // polygon pairs: the axis set that was not chosen
  glm::vec2 other_separation{0.0f};
  glm::vec2 other_normal{0.0f};
  u32 shape_a = 0;
  u32 shape_b = 0;
  u8 collided = 0;
};

struct RayHit2D {
  f32 t_near = 0.0f;
  f32 t_far = 0.0f;
  glm::vec2 normal_near{0.0f};
  glm::vec2 normal_far{0.0f};
  u32 ray = 0;
  u32 shape = 0;
  u8 hit = 0;
};

struct RayRayHit2D {
  f32 t_a = 0.0f;
  f32 t_b = 0.0f;
  u32 ray_a = 0;
  u32 ray_b = 0;
  u8 hit = 0;
};

struct SweepResult2D {
  f32 t_enter = -1.0f;
  f32 t_exit = -1.0f;
  glm::vec2 normal_enter{0.0f};
  glm::vec2 normal_exit{0.0f};
  u32 shape_a = 0;
  u32 shape_b = 0;
  u8 hit = 0;
};

CollisionResult2D collide_shape(u32 shape_a, u32 shape_b);
// Appends the colliding results, in list order.
void collide_shapes(u32 shape_a, const u32* shapes, i32 count, vn::Array<CollisionResult2D>& out);
// Circles include their rim; polygons use the even-odd rule with half-open edges in y.
bool contains(u32 shape, glm::vec2 point);
// velocity: of shape_a relative to shape_b; times run along it and are not clamped.
SweepResult2D sweep_shape(u32 shape_a, u32 shape_b, glm::vec2 velocity);
RayHit2D raycast_shape(u32 ray, u32 shape);
void raycast_shapes(u32 ray, const u32* shapes, i32 count, vn::Array<RayHit2D>& out);
RayRayHit2D raycast_ray(u32 ray_a, u32 ray_b);
void raycast_rays(u32 ray, const u32* rays, i32 count, vn::Array<RayRayHit2D>& out);

}  // namespace vorn::sat2d
