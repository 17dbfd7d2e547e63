// The skeleton system's inverse-kinematics pose nodes: the CCD chain and solve, the aim and
// two-bone nodes on the skeletal layer's jobs, the joint-rotation edit they share, the
// inertialization fade, the warnings given once, and the registration of the node kinds.

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/world/mesh/vorn.world.fbik.h"
#include "core/runtime/world/mesh/vorn.world.fbik.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace vorn::world::skeleton {

namespace {

namespace rows = render::rows;

constexpr f32 kEpsilon = 1.1920929e-7f;
constexpr f64 kTwoPi = 6.283185307179586;

constexpr ID32 kFieldInputPose = core::id32("input_pose");
constexpr ID32 kFieldTarget = core::id32("target");
constexpr ID32 kFieldStartBone = core::id32("start_bone");
constexpr ID32 kFieldMiddleBone = core::id32("middle_bone");
constexpr ID32 kFieldEndBone = core::id32("end_bone");
constexpr ID32 kFieldBone = core::id32("bone");
constexpr ID32 kFieldMaxIterations = core::id32("max_iterations");
constexpr ID32 kFieldMinIterations = core::id32("min_iterations");
constexpr ID32 kFieldWeight = core::id32("weight");
constexpr ID32 kFieldThreshold = core::id32("threshold");
constexpr ID32 kFieldFalloff = core::id32("falloff_exponent");
constexpr ID32 kFieldOffset = core::id32("offset");
constexpr ID32 kFieldForward = core::id32("forward");
constexpr ID32 kFieldUp = core::id32("up");
constexpr ID32 kFieldTwist = core::id32("twist_angle");
constexpr ID32 kFieldPole = core::id32("pole_vector");
constexpr ID32 kFieldSoften = core::id32("soften");
constexpr ID32 kFieldMidAxis = core::id32("mid_axis");
constexpr ID32 kFieldReached = core::id32("reached");
constexpr ID32 kFieldEndRotWeight = core::id32("end_rot_weight");
constexpr ID32 kFieldEndRot = core::id32("end_rot");

bool g_warned[internal::kWarnings] = {};

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// GLM's slerp from the identity to q by t (q negated when its w is negative; a plain blend
// when the two nearly agree).
glm::quat slerp_from_identity(glm::quat q, f32 t) {
  f32 c = q.w;
  if (c < 0.0f) {
    q = -q;
    c = -c;
  }
  if (c > 1.0f - kEpsilon) return internal::kIdentity * (1.0f - t) + q * t;
  const f32 angle = std::acos(c);
  return (internal::kIdentity * std::sin((1.0f - t) * angle) + q * std::sin(t * angle)) / std::sin(angle);
}

glm::quat normalise_or_identity(const glm::quat& q) {
  const f32 n = glm::length(q);
  return n > 0.0f ? q / n : internal::kIdentity;
}

// The angle and axis of a rotation, as GLM reads them.
f32 quat_angle(const glm::quat& q) {
  if (std::fabs(q.w) > 0.87758255f) {
    const f32 a = 2.0f * std::asin(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z));
    return q.w < 0.0f ? 2.0f * glm::pi<f32>() - a : a;
  }
  return 2.0f * std::acos(q.w);
}

glm::vec3 quat_axis(const glm::quat& q) {
  const f32 rest = 1.0f - q.w * q.w;
  if (rest <= 0.0f) return glm::vec3(0.0f, 0.0f, 1.0f);
  return glm::vec3(q.x, q.y, q.z) / std::sqrt(rest);
}

// The first row of the node's block, the output pose after the source is copied in, and the
// skeleton; false when the node has nothing to do.
struct NodeStart {
  assets::AssetView row;
  render::PoseData* pose = nullptr;
  const skeletal::Skeleton* skeleton = nullptr;
};

bool start_node(const vnPoseNodeUpdate& update, NodeStart& out) {
  out.skeleton = render::skeleton_get(update.skeleton);
  if (!out.skeleton) return false;
  out.row = internal::settings_row(update.block);
  const render::Pose source = internal::pose_field(out.row, kFieldInputPose);
  if (!render::pose_valid(source)) return false;
  render::pose_copy(source, update.pose);
  out.pose = render::pose_edit(update.pose);
  return out.pose && out.pose->models.count == (u64)out.skeleton->joint_count();
}

i32 joint_of(const render::PoseData& pose, const assets::AssetView& row, ID32 key) {
  const i32 j = vn::hash::get(pose.joint_index, rows::row_id(row, key, 0), -1);
  return j >= 0 && (u64)j < pose.models.count ? j : -1;
}

// The target, pole vector and weight of an aim or two-bone node; false (the node skipped for this
// tick, warned once) when one is not a number.
bool goal_of(const assets::AssetView& row, glm::vec3 default_target, glm::vec3& target, glm::vec3& pole, f32& weight,
             const char* node) {
  target = rows::row_vec3(row, kFieldTarget, default_target);
  pole = rows::row_vec3(row, kFieldPole, glm::vec3(0.0f, 0.0f, 1.0f));
  weight = (f32)rows::row_num(row, kFieldWeight, 1.0);
  if (finite(target) && finite(pole) && std::isfinite(weight)) return true;
  internal::warn_once(internal::kWarnNan, node);
  return false;
}

// Local to model from joint j and below.
bool models_from(const skeletal::Skeleton& s, render::PoseData& pose, i32 j) {
  skeletal::LocalToModelJob job =
      skeletal::LocalToModelJob::whole(s, pose.locals.items, pose.locals.count, pose.models.items, pose.models.count);
  job.from = j;
  return job.run();
}

}  // namespace

// --- shared helpers ----------------------------------------------------------------------

namespace internal {

void warn_once(Warning which, const char* node) {
  if (which >= kWarnings || g_warned[which]) return;
  g_warned[which] = true;
  switch (which) {
    case kWarnIterations:
      spdlog::warn("vorn / pose / {} / iteration count above {}, capped\n", node, kMaxIterations);
      break;
    case kWarnNan: spdlog::warn("vorn / pose / {} / a target, pole or weight is not a number, node skipped\n", node); break;
    case kWarnFbikActive:
      spdlog::warn("vorn / pose / {} / effector chains hold more than {} joints, the rest left out\n", node,
                   fbik::kMaxActive);
      break;
    case kWarnFbikJoint:
      spdlog::warn("vorn / pose / {} / an effector on joint {} or above is skipped\n", node, fbik::kMaxJoints);
      break;
    default: break;
  }
}

void reset_warnings() {
  for (bool& w : g_warned) w = false;
}

i32 iteration_count(f64 value, const char* node) {
  if (!(value > 0.0)) return 0;
  if (value >= (f64)kMaxIterations + 1.0) {
    warn_once(kWarnIterations, node);
    return kMaxIterations;
  }
  return (i32)value;
}

assets::AssetView settings_row(u32 block) {
  const blocks::BlockInstance row = blocks::valid_block(block) ? blocks::get_instance_at(block, 0) : 0;
  return assets::AssetView(block, row);
}

render::Pose pose_field(const assets::AssetView& row, ID32 key) {
  const f64 v = rows::row_num(row, key, 0.0);
  return std::isfinite(v) && v >= 1.0 && v < 4294967296.0 ? (render::Pose)v : 0;
}

bool ccd_chain(const i16* parents, i32 joint_count, i32 tip, i32 root, vn::Array<i32>& out) {
  if (tip < 0 || tip >= joint_count) return false;
  i32 j = tip;
  for (i32 steps = 0; steps <= joint_count; ++steps) {
    vn::array::push(out, j);
    if (j == root) return true;
    const i32 p = parents[j];
    if (p < 0 || p >= joint_count) return false;
    j = p;
  }
  return false;
}

i32 ccd_solve(const skeletal::Skeleton& skeleton, render::PoseData& pose, const CcdSettings& st) {
  const i32 joints = skeleton.joint_count();
  vn::Array<i32> chain(vn::scratch_allocator());
  if (!ccd_chain(skeleton.parents.items, joints, st.tip, st.base, chain) || chain.count < 2) return 0;
  struct Link {
    i32 joint;
    glm::vec3 axis;
    f64 lower, upper;
    bool locked;
  };
  vn::Array<Link> links(vn::scratch_allocator());
  for (i32 j : chain) vn::array::push(links, Link{j, glm::vec3(pose.models.items[j][2]), 0.0, 0.6981317007977318, false});
  const i32 n = (i32)links.count;
  i32 i = 0;
  for (; i < st.max_iterations; ++i) {
    const glm::vec3 tip_now(pose.models.items[st.tip][3]);
    if (i > st.min_iterations && glm::length(st.target - tip_now) < st.threshold) break;
    for (const Link& link : links) {
      if (link.joint == st.tip || link.locked) continue;
      const skeletal::Transform local = skeletal::soa_get(pose.locals.items[link.joint / 4], link.joint % 4);
      const glm::quat L = local.rotation;
      const glm::mat4 M = glm::inverse(pose.models.items[link.joint]);
      const glm::vec3 e = glm::normalize(glm::vec3(M * glm::vec4(tip_now, 1.0f)));
      const glm::vec3 g = glm::normalize(glm::vec3(M * glm::vec4(st.target, 1.0f)));
      const glm::vec3 cross = glm::cross(e, g);
      if (glm::dot(cross, cross) < 1e-9f) continue;
      const glm::quat D = skeletal::rotation_between(e, g);
      glm::quat Q = normalise_or_identity(L * D);
      // The same rotation with w >= 0, so its twist, angle and axis read in the limits' sense
      // whichever sign the local rotation is stored with.
      if (Q.w < 0.0f) Q = -Q;
      const f32 axis_sq = glm::dot(link.axis, link.axis);
      if (axis_sq > 0.001f) {
        const glm::vec3 twist = link.axis * (glm::dot(glm::vec3(Q.x, Q.y, Q.z), link.axis) / axis_sq);
        Q = normalise_or_identity(glm::quat(Q.w, twist));
      }
      f64 a = quat_angle(Q);
      const glm::vec3 u = quat_axis(Q);
      glm::quat C = Q;
      if (glm::dot(u, u) > 0.001f && !std::isnan(a) && a != 0.0) {
        while (a > glm::pi<f64>()) a -= kTwoPi;
        if (std::fabs(a) > 1e-6 && std::fabs(a) < kTwoPi) a = std::clamp(a, link.lower, link.upper);
        C = glm::angleAxis((f32)a, glm::normalize(u));
      }
      f64 f = std::pow((f64)(link.joint - st.base + 1) / (f64)(n - 1), st.falloff_exponent);
      f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
      const glm::quat R = (glm::inverse(L) * C) * (f32)f;
      const glm::quat S = normalise_or_identity(slerp_from_identity(R, st.weight));
      multiply_joint_rotation(link.joint, S, pose.locals.items, pose.locals.count);
    }
    if (!models_from(skeleton, pose, st.base)) spdlog::error("vorn / pose / ccdik / LocalToModelJob failed\n");
  }
  return i;
}

f32 inertialization_decay(f32 t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return 1.0f - t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

void inertialization_apply(Inertialization& state, f32 dt, glm::vec3& position, glm::quat& rotation) {
  if (!state.active) return;
  state.elapsed += dt;
  if (state.duration <= 0.0f || state.elapsed / state.duration >= 1.0f) {
    state.active = false;
    return;
  }
  const f32 f = inertialization_decay(state.elapsed / state.duration);
  position += state.offset * f;
  if (std::fabs(state.rotation_offset.w) < 0.9999f) {
    glm::quat to = state.rotation_offset;
    f32 d = to.w;
    if (d < 0.0f) {
      to = -to;
      d = -d;
    }
    glm::quat q;
    if (d > 0.9999999f) {
      q = internal::kIdentity * (1.0f - f) + to * f;
    } else {
      const f32 theta = std::acos(d);
      q = (internal::kIdentity * std::sin((1.0f - f) * theta) + to * std::sin(f * theta)) / std::sin(theta);
    }
    rotation = q * rotation;
  }
}

}  // namespace internal

bool multiply_joint_rotation(i32 joint, const glm::quat& q, skeletal::SoaTransform* locals, u64 block_count) {
  if (joint < 0 || (u64)joint >= 4 * block_count) {
    spdlog::error("vorn / pose / joint index out of bound.\n");
    return false;
  }
  skeletal::Transform t = skeletal::soa_get(locals[joint / 4], joint % 4);
  t.rotation = normalise_or_identity(t.rotation * normalise_or_identity(q));
  skeletal::soa_set(locals[joint / 4], joint % 4, t);
  return true;
}

// --- the nodes ---------------------------------------------------------------------------

void ccd_ik_update(const vnPoseNodeUpdate& update) {
  NodeStart node;
  if (!start_node(update, node)) return;
  internal::CcdSettings st;
  st.base = joint_of(*node.pose, node.row, kFieldStartBone);
  st.tip = joint_of(*node.pose, node.row, kFieldEndBone);
  if (st.base < 0 || st.tip < 0) return;
  st.target = rows::row_vec3(node.row, kFieldTarget, glm::vec3(0.0f));
  st.weight = (f32)rows::row_num(node.row, kFieldWeight, 1.0);
  if (!finite(st.target) || !std::isfinite(st.weight)) {
    internal::warn_once(internal::kWarnNan, "ccdik");
    return;
  }
  st.max_iterations = internal::iteration_count(rows::row_num(node.row, kFieldMaxIterations, 10.0), "ccdik");
  st.min_iterations = internal::iteration_count(rows::row_num(node.row, kFieldMinIterations, 1.0), "ccdik");
  st.threshold = rows::row_num(node.row, kFieldThreshold, 0.01);
  st.falloff_exponent = rows::row_num(node.row, kFieldFalloff, 0.0);
  internal::ccd_solve(*node.skeleton, *node.pose, st);
}

void look_at_ik_update(const vnPoseNodeUpdate& update) {
  NodeStart node;
  if (!start_node(update, node)) return;
  const i32 j = joint_of(*node.pose, node.row, kFieldBone);
  if (j < 0) return;
  skeletal::AimIkJob job;
  if (!goal_of(node.row, glm::vec3(0.0f, 0.0f, 2.0f), job.target, job.pole_vector, job.weight, "look at ik")) return;
  job.forward = glm::normalize(rows::row_vec3(node.row, kFieldForward, glm::vec3(0.0f, 0.0f, 1.0f)));
  job.up = glm::normalize(rows::row_vec3(node.row, kFieldUp, glm::vec3(0.0f, 1.0f, 0.0f)));
  job.pole_vector = glm::normalize(job.pole_vector);
  job.offset = rows::row_vec3(node.row, kFieldOffset, glm::vec3(0.0f));
  job.twist_angle = (f32)rows::row_num(node.row, kFieldTwist, 0.0);
  glm::quat correction = internal::kIdentity;
  bool reached = false;
  job.joint = &node.pose->models.items[j];
  job.joint_correction = &correction;
  job.reached = &reached;
  if (!job.run()) {
    spdlog::info("vorn / pose / look at ik / failed to run ik job!\n");
    return;
  }
  multiply_joint_rotation(j, correction, node.pose->locals.items, node.pose->locals.count);
  if (!models_from(*node.skeleton, *node.pose, j)) spdlog::info("vorn / pose / look at ik / failed to run ltm job!\n");
}

void two_bone_ik_update(const vnPoseNodeUpdate& update) {
  NodeStart node;
  if (!start_node(update, node)) return;
  const i32 s = joint_of(*node.pose, node.row, kFieldStartBone);
  const i32 m = joint_of(*node.pose, node.row, kFieldMiddleBone);
  const i32 e = joint_of(*node.pose, node.row, kFieldEndBone);
  if (s < 0 || m < 0 || e < 0) return;
  skeletal::TwoBoneIkJob job;
  if (!goal_of(node.row, glm::vec3(0.0f, 0.0f, 1.0f), job.target, job.pole_vector, job.weight, "two bone ik")) return;
  job.mid_axis = rows::row_vec3(node.row, kFieldMidAxis, glm::vec3(0.0f, 0.0f, 1.0f));
  job.twist_angle = (f32)rows::row_num(node.row, kFieldTwist, 0.0);
  job.soften = (f32)rows::row_num(node.row, kFieldSoften, 0.97);
  glm::quat start_correction = internal::kIdentity, mid_correction = internal::kIdentity;
  bool reached = false;
  job.start_joint = &node.pose->models.items[s];
  job.mid_joint = &node.pose->models.items[m];
  job.end_joint = &node.pose->models.items[e];
  job.start_joint_correction = &start_correction;
  job.mid_joint_correction = &mid_correction;
  job.reached = &reached;
  if (!job.run()) {
    spdlog::info("vorn / pose / two bone ik / failed to run ik job!\n");
    return;
  }
  const i32 reached_field = rows::row_field(node.row, kFieldReached);
  if (reached_field >= 0) {
    blocks::set_transient(node.row.block, node.row.instance, true);
    blocks::field_set<bool>(node.row.block, node.row.instance, reached_field, -1, reached);
    blocks::set_transient(node.row.block, node.row.instance, false);
  }
  multiply_joint_rotation(s, start_correction, node.pose->locals.items, node.pose->locals.count);
  multiply_joint_rotation(m, mid_correction, node.pose->locals.items, node.pose->locals.count);
  if (!models_from(*node.skeleton, *node.pose, s)) spdlog::info("vorn / pose / two bone ik / failed to run ltm job!\n");

  if (rows::row_field(node.row, kFieldEndRotWeight) < 0) return;
  const f32 k = (f32)rows::row_num(node.row, kFieldEndRotWeight, 0.0);
  if (!(k > 0.0f)) return;
  const glm::vec4 g = rows::row_vec4(node.row, kFieldEndRot, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  glm::mat4 axes = node.pose->models.items[e];
  for (i32 c = 0; c < 3; ++c) {
    const f32 length = glm::length(glm::vec3(axes[c]));
    if (length > 0.0f) axes[c] /= length;
  }
  const glm::quat P = fbik::matrix_to_quat(axes);
  glm::quat C = (glm::conjugate(P) / glm::dot(P, P)) * glm::quat(g.w, g.x, g.y, g.z);
  if (C.w < 0.0f) C = -C;
  multiply_joint_rotation(e, slerp_from_identity(C, k), node.pose->locals.items, node.pose->locals.count);
  if (!models_from(*node.skeleton, *node.pose, e))
    spdlog::info("vorn / pose / two bone ik / failed to run end orient ltm!\n");
}

void register_pose_nodes() {
  register_clip_track();
  render::pose_node_define(kClipNode, [](const vnPoseNodeUpdate* u, void*) { clip_update(*u); }, nullptr);
  render::pose_node_define(kBlendNode, [](const vnPoseNodeUpdate* u, void*) { blend_update(*u); }, nullptr);
  render::pose_node_define(kTwoBoneNode, [](const vnPoseNodeUpdate* u, void*) { two_bone_ik_update(*u); }, nullptr);
  render::pose_node_define(kLookAtNode, [](const vnPoseNodeUpdate* u, void*) { look_at_ik_update(*u); }, nullptr);
  render::pose_node_define(kCcdNode, [](const vnPoseNodeUpdate* u, void*) { ccd_ik_update(*u); }, nullptr);
  render::pose_node_define(
      fbik::kNode, [](const vnPoseNodeUpdate* u, void*) { fbik::node_update(*u); }, nullptr,
      [](render::PoseNode node, void*) { fbik::node_destroyed(node); });
}

}  // namespace vorn::world::skeleton
