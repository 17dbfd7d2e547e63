#pragma once

// The draw context's style records. Plugins pass them by value or in arrays, so their layouts
// are fixed (4-byte aligned, little-endian): the stroke description `PathStyle` (116 bytes), a
// point of a detailed 3D path `DetailedPoint` (144 bytes) and the lit-shape style `ShapeStyle`
// (48 bytes).

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>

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

// One point of a detailed 3D path: its own style, and a normal and twist combined with the
// style's (a normal of length 1e-6 or less gives way to the style normal; twists add).
struct DetailedPoint {
  glm::vec3 point{0.0f};
  PathStyle style;
  glm::vec3 normal{0.0f};
  f32 twist = 0.0f;  // degrees
};

static_assert(sizeof(DetailedPoint) == 144 && alignof(DetailedPoint) == 4);
static_assert(offsetof(DetailedPoint, style) == 12 && offsetof(DetailedPoint, normal) == 128 &&
              offsetof(DetailedPoint, twist) == 140);

// A lit 3D shape: light = ambient + (0.5 n.y + 0.5) hemi_weight + max(-n.key_dir, 0) key_weight,
// times the colour's rgb; alpha passes unchanged. `wireframe` draws the mesh's edges as lines.
struct ShapeStyle {
  glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  f32 ambient = 0.25f;
  f32 hemi_weight = 0.5f;
  f32 key_weight = 0.35f;
  glm::vec3 key_dir{-0.4f, -1.0f, -0.3f};  // the way the key light travels
  bool wireframe = false;
  u8 pad0[3] = {};
  f32 wire_thickness = 0.02f;
};

static_assert(sizeof(ShapeStyle) == 48 && alignof(ShapeStyle) == 4);
static_assert(offsetof(ShapeStyle, ambient) == 16 && offsetof(ShapeStyle, key_dir) == 28 &&
              offsetof(ShapeStyle, wireframe) == 40 && offsetof(ShapeStyle, wire_thickness) == 44);

}  // namespace vorn::draw
