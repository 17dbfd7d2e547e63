#pragma once

// The full-body IK pose node: bends a pose so that up to 8 effector joints reach model-space
// target positions and rotations together, by damped least squares over the rotations of the
// joints on the effectors' chains, with joint limits after every step and a short fade-in of
// effectors that are switched on. The solver's steps are in vorn.world.fbik.internal.h.

#include "core/runtime/core/vorn.id.h"

struct vnPoseNodeUpdate;

namespace vorn::world::fbik {

constexpr const char* kNodeName = "vorn: pose/fbik.pose_node";
constexpr ID32 kNode = core::id32("vorn: pose/fbik.pose_node");

// The node's parameter row.
constexpr ID32 kFieldInputPose = core::id32("input_pose");
constexpr ID32 kFieldIterations = core::id32("iterations");
constexpr ID32 kFieldDamping = core::id32("damping");
constexpr ID32 kFieldThreshold = core::id32("threshold");
constexpr ID32 kFieldEffectors = core::id32("effectors");
constexpr ID32 kFieldLimits = core::id32("limits");
constexpr ID32 kFieldIncludeRoot = core::id32("include_root");
constexpr ID32 kFieldDebug = core::id32("debug");
// Effector elements.
constexpr ID32 kFieldBone = core::id32("bone");
constexpr ID32 kFieldTarget = core::id32("target");
constexpr ID32 kFieldRotation = core::id32("rotation");
constexpr ID32 kFieldWeightPos = core::id32("weight_pos");
constexpr ID32 kFieldWeightRot = core::id32("weight_rot");
// Limit elements (besides "bone").
constexpr ID32 kFieldStiffness = core::id32("stiffness");
constexpr ID32 kFieldTwistLimit = core::id32("twist_limit");
constexpr ID32 kFieldSwingLimit = core::id32("swing_limit");
constexpr ID32 kFieldMaxAngle = core::id32("max_angle");
constexpr ID32 kFieldMinAngle = core::id32("min_angle");
constexpr ID32 kFieldCustomAxis = core::id32("custom_axis");
constexpr ID32 kFieldAxis = core::id32("axis");
constexpr ID32 kFieldPreset = core::id32("preset");

// The pose-node update, and the release of a destroyed node's fade state.
void node_update(const vnPoseNodeUpdate& update);
void node_destroyed(u32 node);

}  // namespace vorn::world::fbik
