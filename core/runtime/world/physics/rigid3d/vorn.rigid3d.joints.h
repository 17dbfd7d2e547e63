#pragma once

// Constraints of the 3D rigid-body layer: hinge, slider, fixed, point and a distance range
// between two bodies of one world, behind ids with sequence numbers (a stale id does nothing).
// Anchors live in each body's centre-of-mass frame and follow it when a body's shape moves its
// centre of mass; a body that is destroyed takes its constraints with it, one removed from the
// simulation takes them out until both bodies are back. Main thread only.

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"

namespace vorn::rigid3d {

// Low 23 bits slot index, next 8 bits the slot's sequence number; all ones means none.
struct ConstraintId {
  u32 bits = 0xffffffffu;
  bool valid() const { return bits != 0xffffffffu; }
  u32 index() const { return bits & 0x7fffffu; }
  u32 sequence() const { return (bits >> 23) & 0xffu; }
};

enum class ConstraintKind : u8 { hinge, slider, distance, fixed, point };

struct ConstraintSettings {
  ConstraintKind kind = ConstraintKind::hinge;
  // In each body's centre-of-mass frame; a fixed constraint ignores them and keeps the pose
  // the bodies have when it is made.
  glm::dvec3 point_a{0.0};
  glm::dvec3 point_b{0.0};
  // Hinge or slider axis and the normal the hinge angle is measured from, in both bodies'
  // frames; unit and perpendicular.
  glm::dvec3 axis{0.0, 1.0, 0.0};
  glm::dvec3 normal{1.0, 0.0, 0.0};
  // Hinge: angles in radians within ±π; slider: translations along the axis; distance: the
  // allowed range (always on).
  bool limit = false;
  f64 limit_min = 0.0;
  f64 limit_max = 0.0;
  // Hinge: radians per second and a torque; slider: metres per second and a force.
  bool motor = false;
  f64 motor_target = 0.0;
  f64 motor_max = 0.0;
  // The two bodies still collide with each other.
  bool collide_connected = false;
};

// Whether the library takes these settings: finite numbers, unit axes, hinge limits in order
// within ±π, slider and distance limits in order, a distance range with a positive middle, a
// motor limit of 0 or more.
bool constraint_settings_valid(const ConstraintSettings& settings);
// An invalid id when the world or a body is stale, both bodies are one, or the settings are
// refused (constraint_settings_valid). In the simulation at once when both bodies are added.
ConstraintId create_constraint(WorldId world, BodyId a, BodyId b, const ConstraintSettings& settings);
void destroy_constraint(WorldId world, ConstraintId id);
bool constraint_is_valid(WorldId world, ConstraintId id);
u32 world_constraint_count(WorldId world);
// The linear impulse the constraint applied to body B in the last substep that solved it (one
// with either body active; its position rows: the anchor of a hinge, point or fixed
// constraint, the slider's off-axis rows, the distance row), and that substep's length; zero
// before that.
glm::dvec3 constraint_impulse(WorldId world, ConstraintId id);
f64 constraint_substep(WorldId world, ConstraintId id);
// A hinge's angle in radians (body B's turn relative to A about the axis), a slider's position
// along its axis, a distance's current length;
// 0 for other kinds and stale ids.
f64 constraint_position(WorldId world, ConstraintId id);
// All three reads in one look-up; valid false (and zeros) for a stale id.
struct ConstraintReading {
  bool valid = false;
  f64 position = 0.0;
  glm::dvec3 impulse{0.0};
  f64 substep = 0.0;
};
ConstraintReading constraint_read(WorldId world, ConstraintId id);
// The length of the last substep the world took; 0 before its first.
f64 world_last_substep(WorldId world);

}  // namespace vorn::rigid3d
