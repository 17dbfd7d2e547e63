#pragma once

// The full-body IK solver's records and steps, for the node and its suites: effectors, joint
// limits, the node state pool with its fades, joint discovery, the damped-least-squares
// iteration, the linear solve, limits, forward kinematics and the write-back into a pose.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace vorn::world::fbik {

constexpr i32 kMaxEffectors = 8;
constexpr i32 kRowsPerEffector = 6;
constexpr i32 kMaxRows = kMaxEffectors * kRowsPerEffector;  // 48
constexpr i32 kMaxJoints = 256;                             // joints the buffers address
constexpr i32 kMaxActive = 64;
constexpr i32 kMaxUnknowns = kMaxActive * 3;  // 192
constexpr i32 kStateSlots = 32;
constexpr f32 kFadeSeconds = 0.15f;

enum LimitKind : u8 { kHinge = 0, kConeTwist = 1, kLocked = 2 };
enum LimitAxis : u8 { kAxisX = 0, kAxisY = 1, kAxisZ = 2, kAxisVector = 3 };

// One joint's local transform, unpacked.
using FbikTransform = skeletal::Transform;

struct FbikEffector {
  i32 joint;  // negative: inert
  glm::vec3 target;
  glm::quat rotation;
  f32 weight_pos;  // the position rows take part above 0
  f32 weight_rot;  // the rotation rows take part above 0
};

struct FbikLimit {
  i32 joint;
  u8 kind;  // LimitKind; other values only apply the stiffness
  u8 axis;  // LimitAxis
  glm::vec3 axis_vector;
  f32 min_angle, max_angle;  // degrees, hinge
  f32 swing_limit, twist_limit;  // degrees, cone-twist
  f32 stiffness;  // pull back towards the reference each step
};

struct FbikParams {
  i32 iterations;
  f32 damping;
  f32 threshold;
};

struct FbikEffectorState {
  f32 last_weight_pos;
  glm::vec3 offset;
  f32 duration;
  f32 elapsed;
  u8 active;
};

struct FbikNodeState {
  u32 key;  // the owning node's full handle; 0 for a free slot
  FbikEffectorState entries[kMaxEffectors];
  i32 count;
  bool initialised;
};

// The node's slot: its own when it has one, else the first free slot, claimed and reset; null
// when every slot belongs to another node (or node is 0).
FbikNodeState* state_for(u32 node);
// Frees the node's slot, if it has one.
void release_state(u32 node);

FbikLimit limit_from_fields(i32 joint, ID32 preset, ID32 axis, const glm::vec3& custom_axis, f32 min_angle,
                            f32 max_angle, f32 swing_limit, f32 twist_limit, f32 stiffness);
// Advances one fade by dt and offsets the target by what is left of it.
void fade_target(FbikEffectorState& state, f32 dt, glm::vec3& target);
// The fade rules over a node's effectors (first update records, later ones start fades).
void fade_effectors(FbikNodeState& state, FbikEffector* effectors, i32 count, const glm::mat4* models, f32 dt);

// Every joint on the way from each effector joint (negative ones and those of kMaxJoints or more
// skipped) towards the root, each once; the root only with include_root. At most kMaxActive are
// listed: false when more were found (the list holds the first kMaxActive). Not sorted.
bool discover_joints(const i16* parents, i32 joint_count, const i32* effector_joints, i32 effector_count,
                     bool include_root, vn::Array<i32>& out);
// The deepest joint that is an ancestor of (or is) every listed joint; -1 when none is.
i32 common_ancestor(const i16* parents, i32 joint_count, const vn::Array<i32>& joints);

// The listed joints' local transforms, one record per joint in list order.
void read_locals(const skeletal::SoaTransform* locals, u64 block_count, const vn::Array<i32>& active,
                 FbikTransform* out);
// Solves every effector together; `working` and `reference` are parallel to `active` (sorted
// ascending), `models` holds a matrix for every joint (read, and rewritten for active joints).
void solve(const i16* parents, i32 joint_count, const vn::Array<i32>& active, FbikTransform* working, glm::mat4* models,
           const FbikTransform* reference, const FbikEffector* effectors, i32 effector_count, const FbikLimit* limits,
           i32 limit_count, const FbikParams& params);
// Solves the n x n row-major system A x = b by elimination with partial pivoting; A is
// destroyed. Nothing for n < 1.
void gauss_solve(f32* A, const f32* b, f32* x, i32 n);
void apply_limit(FbikTransform& working, const FbikTransform& reference, const FbikLimit& limit);
void update_models(const i16* parents, const vn::Array<i32>& active, const FbikTransform* working, glm::mat4* models);
// Each active joint's working rotation, normalised, into the packed locals.
void write_rotations(const FbikTransform* working, const vn::Array<i32>& active, skeletal::SoaTransform* locals,
                     u64 block_count);
// False (one error line, nothing written) for a joint outside the blocks.
bool set_joint_rotation(i32 index, const glm::quat& q, skeletal::SoaTransform* locals, u64 block_count);

// Axis times angle (radians, the shorter way round) of a rotation.
glm::vec3 quat_to_scaled_axis(glm::quat q);
// The rotation of a matrix's upper 3 x 3 (scale kept) by the largest-diagonal method.
glm::quat matrix_to_quat(const glm::mat4& m);

}  // namespace vorn::world::fbik
