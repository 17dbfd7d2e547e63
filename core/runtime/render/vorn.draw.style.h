#pragma once

// The draw context's stroke description. Plugins pass it by value, so its layout is fixed:
// 116 bytes, 4-byte aligned, little-endian.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::draw {

struct PathStyle {
  glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  f32 thickness = 1.0f;  // full width; half on each side of a 2D path
  f32 feather = 0.0f;
  f32 miter_limit = 8.0f;
  f32 dash_size = 0.0f;
  f32 dash_spacing = 1.0f;
  f32 dash_offset = 0.0f;
  f32 dash_modifier = 0.0f;
  bool dash_reset = false;
  u8 pad0[3] = {};
  i32 dash_space = 0;
  i32 dash_snap = 0;
  i32 dash_type = 0;
  i32 cap = 0;   // 2D: none 0, round 1, square 2
  i32 join = 0;  // 2D: bevel 0, round 1, miter 2
  i32 thickness_space = 0;
  glm::vec3 normal{0.0f};
  f32 twist = 0.0f;  // degrees
  u32 texture = 0;
  f32 tile_world_size = 1.0f;
  f32 tile_count = 0.0f;
  f32 tile_v = 1.0f;
  f32 texture_offset = 0.0f;
  f32 texture_phase = 0.0f;
  bool texture_rotated = false;
  bool texture_debug_solid = false;
  bool style_flag10 = false;
  u8 pad1 = 0;
};

static_assert(sizeof(PathStyle) == 116 && alignof(PathStyle) == 4);
static_assert(offsetof(PathStyle, miter_limit) == 24 && offsetof(PathStyle, dash_reset) == 44);
static_assert(offsetof(PathStyle, cap) == 60 && offsetof(PathStyle, join) == 64);
static_assert(offsetof(PathStyle, normal) == 72 && offsetof(PathStyle, texture) == 88);
static_assert(offsetof(PathStyle, texture_rotated) == 112);

}  // namespace vorn::draw
