// The full-body IK node and its solver: the node update (parameters, effectors, limits, fades,
// discovery, solve, write-back), the node state pool, the damped-least-squares iteration, the
// linear solve, joint limits and forward kinematics.

#include "core/runtime/world/mesh/vorn.world.fbik.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.fbik.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace vorn::world::fbik {

namespace {

namespace rows = render::rows;

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kRadToDeg = 57.29578f;
const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

FbikNodeState g_states[kStateSlots];

glm::quat normalise_or_identity(const glm::quat& q) {
  const f32 n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return n > 0.0f ? glm::quat(q.w / n, q.x / n, q.y / n, q.z / n) : kIdentity;
}

// Blends a towards b by t along the shorter arc; a plain blend (not normalised) when the two
// are within a dot of 0.9999999.
glm::quat blend(const glm::quat& a, glm::quat b, f32 t) {
  f32 d = glm::dot(a, b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  if (d > 0.9999999f) return a * (1.0f - t) + b * t;
  const f32 theta = std::acos(d);
  return (a * std::sin((1.0f - t) * theta) + b * std::sin(t * theta)) / std::sin(theta);
}

glm::mat4 compose(const FbikTransform& t) {
  return glm::scale(glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation), t.scale);
}

bool is_ancestor_or_self(const i16* parents, i32 joint_count, i32 ancestor, i32 joint) {
  for (i32 j = joint, steps = 0; j >= 0 && j < joint_count && steps <= joint_count; j = parents[j], ++steps)
    if (j == ancestor) return true;
  return false;
}

const FbikLimit* limit_of(const FbikLimit* limits, i32 count, i32 joint) {
  for (i32 i = 0; i < count; ++i)
    if (limits[i].joint == joint) return &limits[i];
  return nullptr;
}

FbikLimit limit_from_constraint(i32 joint, const render::SkeletonConstraint& c) {
  return FbikLimit{joint, c.kind, c.axis, c.axis_vector, c.lower_angle, c.upper_angle, c.max_swing, c.max_twist, c.extra};
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const glm::vec4& v) { return finite(glm::vec3(v)) && std::isfinite(v.w); }

}  // namespace

// --- node state pool ---------------------------------------------------------------------

FbikNodeState* state_for(u32 node) {
  if (!node) return nullptr;
  for (FbikNodeState& s : g_states)
    if (s.key == node) return &s;
  for (FbikNodeState& s : g_states) {
    if (s.key) continue;
    s = FbikNodeState{};
    s.key = node;
    return &s;
  }
  return nullptr;
}

void release_state(u32 node) {
  if (!node) return;
  for (FbikNodeState& s : g_states)
    if (s.key == node) s = FbikNodeState{};
}

void node_destroyed(u32 node) { release_state(node); }

// --- limits and fades --------------------------------------------------------------------

FbikLimit limit_from_fields(i32 joint, ID32 preset, ID32 axis, const glm::vec3& custom_axis, f32 min_angle,
                            f32 max_angle, f32 swing_limit, f32 twist_limit, f32 stiffness) {
  FbikLimit l{joint, kConeTwist, kAxisVector, custom_axis, min_angle, max_angle, swing_limit, twist_limit, stiffness};
  if (axis == core::id32("x")) {
    l.axis = kAxisX;
  } else if (axis == core::id32("y")) {
    l.axis = kAxisY;
  } else if (axis == core::id32("z")) {
    l.axis = kAxisZ;
  } else if (axis == render::kConstraintAxisNegX) {
    l.axis_vector = glm::vec3(-1.0f, 0.0f, 0.0f);
  } else if (axis == render::kConstraintAxisNegY) {
    l.axis_vector = glm::vec3(0.0f, -1.0f, 0.0f);
  } else if (axis == render::kConstraintAxisNegZ) {
    l.axis_vector = glm::vec3(0.0f, 0.0f, -1.0f);
  }
  if (preset == core::id32("ball")) {
    l.swing_limit = 180.0f;
    l.twist_limit = 180.0f;
  } else if (preset == render::kConstraintDefaultPreset) {
  } else if (preset == core::id32("cone")) {
    l.twist_limit = 180.0f;
  } else if (preset == core::id32("planar")) {
    l.kind = kHinge;
    l.min_angle = -180.0f;
    l.max_angle = 180.0f;
  } else if (preset == core::id32("twist")) {
    l.kind = kHinge;
    l.axis = kAxisY;
  } else if (preset == core::id32("hinge")) {
    l.kind = kHinge;
  } else if (preset == core::id32("locked")) {
    l.kind = kLocked;
  } else {
    l.swing_limit = 90.0f;
    l.twist_limit = 90.0f;
  }
  return l;
}

void fade_target(FbikEffectorState& state, f32 dt, glm::vec3& target) {
  if (!state.active) return;
  state.elapsed += dt;
  if (state.duration <= 0.0f || state.elapsed / state.duration >= 1.0f) {
    state.active = 0;
    return;
  }
  const f32 u = std::clamp(state.elapsed / state.duration, 0.0f, 1.0f);
  const f32 s = 1.0f - u * u * u * (u * (6.0f * u - 15.0f) + 10.0f);
  target += s * state.offset;
}

void fade_effectors(FbikNodeState& state, FbikEffector* effectors, i32 count, const glm::mat4* models, f32 dt) {
  if (!state.initialised) {
    for (i32 i = 0; i < count && i < kMaxEffectors; ++i)
      state.entries[i] = FbikEffectorState{effectors[i].weight_pos, glm::vec3(0.0f), 0.0f, 0.0f, 0};
    state.count = std::min(count, kMaxEffectors);
    state.initialised = true;
    return;
  }
  for (i32 i = 0; i < state.count && i < count; ++i) {
    FbikEffectorState& e = state.entries[i];
    FbikEffector& eff = effectors[i];
    if (e.last_weight_pos <= 0.0f && eff.weight_pos > 0.0f) {
      e.offset = glm::vec3(models[eff.joint][3]) - eff.target;
      e.elapsed = 0.0f;
      e.duration = kFadeSeconds;
      e.active = 1;
    }
    fade_target(e, dt, eff.target);
    e.last_weight_pos = eff.weight_pos;
  }
}

// --- discovery ---------------------------------------------------------------------------

bool discover_joints(const i16* parents, i32 joint_count, const i32* effector_joints, i32 effector_count,
                     bool include_root, vn::Array<i32>& out) {
  bool visited[kMaxJoints] = {};
  bool all = true;
  for (i32 e = 0; e < effector_count; ++e) {
    i32 j = effector_joints[e];
    if (j < 0 || j >= kMaxJoints || j >= joint_count) continue;
    for (;;) {
      if (visited[j]) break;
      visited[j] = true;
      const i32 p = parents[j];
      if (!include_root && p == skeletal::kNoParent) break;
      if ((i32)out.count >= kMaxActive) {
        all = false;
        break;
      }
      vn::array::push(out, j);
      if ((u16)p >= kMaxJoints || p >= joint_count) break;
      j = p;
    }
  }
  return all;
}

i32 common_ancestor(const i16* parents, i32 joint_count, const vn::Array<i32>& joints) {
  if (joints.count == 0) return -1;
  i32 candidate = joints.items[0];
  for (u64 i = 1; i < joints.count && candidate >= 0; ++i)
    while (candidate >= 0 && !is_ancestor_or_self(parents, joint_count, candidate, joints.items[i]))
      candidate = candidate < joint_count ? parents[candidate] : -1;
  return candidate;
}

// --- locals ------------------------------------------------------------------------------

void read_locals(const skeletal::SoaTransform* locals, u64 block_count, const vn::Array<i32>& active,
                 FbikTransform* out) {
  for (u64 i = 0; i < active.count; ++i) {
    const i32 j = active.items[i];
    out[i] = j >= 0 && (u64)(j / 4) < block_count ? skeletal::soa_get(locals[j / 4], j % 4) : FbikTransform{};
  }
}

bool set_joint_rotation(i32 index, const glm::quat& q, skeletal::SoaTransform* locals, u64 block_count) {
  if (index < 0 || (u64)index >= block_count * 4) {
    spdlog::error("vorn / pose / fbik / joint index out of bound: {}\n", index);
    return false;
  }
  skeletal::Transform t = skeletal::soa_get(locals[index / 4], index % 4);
  t.rotation = q;
  skeletal::soa_set(locals[index / 4], index % 4, t);
  return true;
}

void write_rotations(const FbikTransform* working, const vn::Array<i32>& active, skeletal::SoaTransform* locals,
                     u64 block_count) {
  for (u64 i = 0; i < active.count; ++i)
    set_joint_rotation(active.items[i], normalise_or_identity(working[i].rotation), locals, block_count);
}

// --- maths -------------------------------------------------------------------------------

glm::vec3 quat_to_scaled_axis(glm::quat q) {
  if (q.w < 0.0f) q = -q;
  const f32 w = std::clamp(q.w, -1.0f, 1.0f);
  const f32 rest = 1.0f - w * w;
  if (rest < 1e-12f) return glm::vec3(0.0f);
  return glm::vec3(q.x, q.y, q.z) * (2.0f * std::acos(w) / std::sqrt(rest));
}

glm::quat matrix_to_quat(const glm::mat4& M) {
  // m(r, c): row r, column c.
  auto m = [&](i32 r, i32 c) { return M[c][r]; };
  const f32 candidates[4] = {m(0, 0) + m(1, 1) + m(2, 2), m(0, 0) - m(1, 1) - m(2, 2), m(1, 1) - m(0, 0) - m(2, 2),
                             m(2, 2) - m(0, 0) - m(1, 1)};
  i32 best = 0;
  for (i32 i = 1; i < 4; ++i)
    if (candidates[i] > candidates[best]) best = i;
  const f32 s = 0.5f * std::sqrt(candidates[best] + 1.0f);
  const f32 f = 0.25f / s;
  switch (best) {
    case 0: return glm::quat(s, (m(2, 1) - m(1, 2)) * f, (m(0, 2) - m(2, 0)) * f, (m(1, 0) - m(0, 1)) * f);
    case 1: return glm::quat((m(2, 1) - m(1, 2)) * f, s, (m(0, 1) + m(1, 0)) * f, (m(0, 2) + m(2, 0)) * f);
    case 2: return glm::quat((m(0, 2) - m(2, 0)) * f, (m(0, 1) + m(1, 0)) * f, s, (m(1, 2) + m(2, 1)) * f);
    default: return glm::quat((m(1, 0) - m(0, 1)) * f, (m(0, 2) + m(2, 0)) * f, (m(1, 2) + m(2, 1)) * f, s);
  }
}

void gauss_solve(f32* A, const f32* b, f32* x, i32 n) {
  if (n < 1) return;
  for (i32 i = 0; i < n; ++i) x[i] = b[i];
  for (i32 j = 0; j < n; ++j) {
    i32 pivot = j;
    for (i32 h = j + 1; h < n; ++h)
      if (std::fabs(A[h * n + j]) > std::fabs(A[pivot * n + j])) pivot = h;
    if (pivot != j) {
      for (i32 c = 0; c < n; ++c) std::swap(A[j * n + c], A[pivot * n + c]);
      std::swap(x[j], x[pivot]);
    }
    if (std::fabs(A[j * n + j]) < 1e-10f) continue;
    for (i32 l = j + 1; l < n; ++l) {
      const f32 f = -A[l * n + j] / A[j * n + j];
      for (i32 c = j; c < n; ++c) A[l * n + c] += f * A[j * n + c];
      x[l] += f * x[j];
    }
  }
  for (i32 k = n - 1; k >= 0; --k) {
    if (std::fabs(A[k * n + k]) <= 1e-10f) {
      x[k] = 0.0f;
      continue;
    }
    f32 sum = x[k];
    for (i32 c = k + 1; c < n; ++c) sum -= A[k * n + c] * x[c];
    x[k] = sum / A[k * n + k];
  }
}

void apply_limit(FbikTransform& working, const FbikTransform& reference, const FbikLimit& limit) {
  glm::quat q = working.rotation;
  const glm::quat& ref = reference.rotation;
  if (limit.stiffness > 0.0f) q = blend(q, ref, limit.stiffness);
  const glm::quat rel = glm::inverse(ref) * q;
  switch (limit.kind) {
    case kHinge: {
      glm::vec3 a = limit.axis == kAxisX   ? glm::vec3(1, 0, 0)
                    : limit.axis == kAxisY ? glm::vec3(0, 1, 0)
                    : limit.axis == kAxisZ ? glm::vec3(0, 0, 1)
                                           : limit.axis_vector;
      if (limit.axis == kAxisVector) {
        const f32 length = glm::length(a);
        a = length > 0.0f ? a / length : glm::vec3(1, 0, 0);
      }
      const f32 k = glm::dot(glm::vec3(rel.x, rel.y, rel.z), a) / glm::dot(a, a);
      glm::quat twist = normalise_or_identity(glm::quat(rel.w, a.x * k, a.y * k, a.z * k));
      if (twist.w < 0.0f) twist = -twist;  // the same turn, the shorter way: its angle is signed below
      f32 angle = 2.0f * std::acos(std::clamp(twist.w, -1.0f, 1.0f));
      if (glm::dot(glm::vec3(twist.x, twist.y, twist.z), a) < 0.0f) angle = -angle;
      angle = std::clamp(angle, limit.min_angle * kDegToRad, limit.max_angle * kDegToRad);
      q = ref * glm::quat(std::cos(angle * 0.5f), a * std::sin(angle * 0.5f));
      break;
    }
    case kConeTwist: {
      glm::quat twist = normalise_or_identity(glm::quat(rel.w, 0.0f, rel.y, 0.0f));
      glm::quat swing = rel * glm::inverse(twist);
      if (swing.w < 0.0f) swing = -swing;
      const f32 h = std::acos(std::clamp(swing.w, -1.0f, 1.0f));
      if (h > 1e-6f && 2.0f * h * kRadToDeg > limit.swing_limit)
        swing = blend(kIdentity, swing, limit.swing_limit * 0.5f * kDegToRad / h);
      if (twist.w < 0.0f) twist = -twist;
      f32 angle = 2.0f * std::acos(std::clamp(twist.w, -1.0f, 1.0f));
      if (twist.y < 0.0f) angle = -angle;
      const f32 most = limit.twist_limit * kDegToRad;
      angle = std::clamp(angle, -most, most);
      twist = glm::quat(std::cos(angle * 0.5f), 0.0f, std::sin(angle * 0.5f), 0.0f);
      q = ref * (swing * twist);
      break;
    }
    case kLocked: q = ref; break;
    default: break;
  }
  working.rotation = q;
}

void update_models(const i16* parents, const vn::Array<i32>& active, const FbikTransform* working, glm::mat4* models) {
  for (u64 i = 0; i < active.count; ++i) {
    const i32 j = active.items[i];
    const i32 p = parents[j];
    models[j] = (p < 0 ? glm::mat4(1.0f) : models[p]) * compose(working[i]);
  }
}

void solve(const i16* parents, i32 joint_count, const vn::Array<i32>& active, FbikTransform* working, glm::mat4* models,
           const FbikTransform* reference, const FbikEffector* effectors, i32 effector_count, const FbikLimit* limits,
           i32 limit_count, const FbikParams& params) {
  const i32 n = (i32)active.count;
  if (!effectors || effector_count <= 0 || n == 0 || params.iterations < 1) return;
  // The buffers hold 64 active joints of the first 256; anything else is not solved.
  if (n > kMaxActive) return;
  for (i32 l = 0; l < n; ++l)
    if (active.items[l] < 0 || active.items[l] >= joint_count || active.items[l] >= kMaxJoints) return;
  effector_count = std::min(effector_count, kMaxEffectors);
  auto usable = [&](const FbikEffector& e) { return e.joint >= 0 && e.joint < joint_count && e.joint < kMaxJoints; };
  i32 m = 0;
  for (i32 i = 0; i < effector_count; ++i) {
    if (!usable(effectors[i])) continue;
    m += (effectors[i].weight_pos > 0.0f ? 3 : 0) + (effectors[i].weight_rot > 0.0f ? 3 : 0);
  }
  if (m == 0) return;
  const i32 cols = 3 * n;
  // Which active joints move each effector (its joint and the active ancestors): bit l for active
  // joint l. The Jacobian is zero elsewhere, so J Jt sums only over shared bits.
  u64 moves[kMaxEffectors] = {};
  for (i32 i = 0; i < effector_count; ++i)
    if (usable(effectors[i]))
      for (i32 l = 0; l < n; ++l)
        if (is_ancestor_or_self(parents, joint_count, active.items[l], effectors[i].joint)) moves[i] |= 1ull << l;
  u64 row_moves[kMaxRows];

  f32 J[kMaxRows * kMaxUnknowns];
  f32 A[kMaxRows * kMaxRows], e[kMaxRows], y[kMaxRows], delta[kMaxUnknowns];
  for (i32 iteration = 0; iteration < params.iterations; ++iteration) {
    // The residual, effector by effector.
    i32 r = 0;
    for (i32 i = 0; i < effector_count; ++i) {
      const FbikEffector& eff = effectors[i];
      if (!usable(eff)) continue;
      const glm::mat4& M = models[eff.joint];
      if (eff.weight_pos > 0.0f) {
        const glm::vec3 d = eff.weight_pos * (eff.target - glm::vec3(M[3]));
        e[r++] = d.x, e[r++] = d.y, e[r++] = d.z;
      }
      if (eff.weight_rot > 0.0f) {
        const glm::quat current = matrix_to_quat(M);
        glm::quat error = eff.rotation * (glm::conjugate(current) / glm::dot(current, current));
        const glm::vec3 v = eff.weight_rot * quat_to_scaled_axis(error);
        e[r++] = v.x, e[r++] = v.y, e[r++] = v.z;
      }
    }
    f32 err = 0.0f;
    for (i32 k = 0; k < m; ++k) err += e[k] * e[k];
    if (std::sqrt(err) < params.threshold) break;

    // The Jacobian, rows laid out as the residual.
    memset(J, 0, sizeof(f32) * (size_t)(m * cols));
    r = 0;
    for (i32 i = 0; i < effector_count; ++i) {
      const FbikEffector& eff = effectors[i];
      if (!usable(eff)) continue;
      const i32 pos_row = eff.weight_pos > 0.0f ? r : -1;
      if (pos_row >= 0) r += 3;
      const i32 rot_row = eff.weight_rot > 0.0f ? r : -1;
      if (rot_row >= 0) r += 3;
      for (i32 k = 0; k < (pos_row >= 0 ? 3 : 0) + (rot_row >= 0 ? 3 : 0); ++k) row_moves[r - 1 - k] = moves[i];
      const glm::vec3 tip(models[eff.joint][3]);
      for (u64 bits = moves[i]; bits; bits &= bits - 1) {
        const i32 l = __builtin_ctzll(bits);
        const glm::mat4& M = models[active.items[l]];
        const glm::vec3 d = tip - glm::vec3(M[3]);
        for (i32 c = 0; c < 3; ++c) {
          glm::vec3 axis(M[c]);
          const f32 length = glm::length(axis);
          axis = length > 0.0f ? axis / length : glm::vec3(0.0f);
          if (pos_row >= 0) {
            const glm::vec3 p = eff.weight_pos * glm::cross(axis, d);
            for (i32 k = 0; k < 3; ++k) J[(pos_row + k) * cols + 3 * l + c] = p[k];
          }
          if (rot_row >= 0)
            for (i32 k = 0; k < 3; ++k) J[(rot_row + k) * cols + 3 * l + c] = eff.weight_rot * axis[k];
        }
      }
    }

    // A = J Jt + damping^2 I; A y = e; delta = Jt y.
    for (i32 a = 0; a < m; ++a)
      for (i32 b = 0; b < m; ++b) {
        f32 sum = 0.0f;
        for (u64 bits = row_moves[a] & row_moves[b]; bits; bits &= bits - 1) {
          const i32 c = 3 * __builtin_ctzll(bits);
          for (i32 k = c; k < c + 3; ++k) sum += J[a * cols + k] * J[b * cols + k];
        }
        A[a * m + b] = sum;
      }
    for (i32 a = 0; a < m; ++a) A[a * m + a] += params.damping * params.damping;
    gauss_solve(A, e, y, m);
    for (i32 c = 0; c < cols; ++c) {
      f32 sum = 0.0f;
      for (i32 a = 0; a < m; ++a) sum += J[a * cols + c] * y[a];
      delta[c] = sum;
    }

    for (i32 l = 0; l < n; ++l) {
      const glm::vec3 v(delta[3 * l], delta[3 * l + 1], delta[3 * l + 2]);
      const f32 angle = glm::length(v);
      if (angle < 1e-7f) continue;
      const glm::quat dq(std::cos(angle * 0.5f), v / angle * std::sin(angle * 0.5f));
      glm::quat q = working[l].rotation * dq;
      const f32 norm = glm::length(q);
      working[l].rotation = norm > 0.0f ? q / norm : kIdentity;
      if (const FbikLimit* limit = limit_of(limits, limit_count, active.items[l]))
        apply_limit(working[l], reference[l], *limit);
    }
    update_models(parents, active, working, models);
  }
}

// --- the node ----------------------------------------------------------------------------

void node_update(const vnPoseNodeUpdate& update) {
  const skeletal::Skeleton* skel = render::skeleton_get(update.skeleton);
  if (!skel) return;
  const assets::AssetView params = skeleton::internal::settings_row(update.block);
  const render::Pose source = skeleton::internal::pose_field(params, kFieldInputPose);
  if (!render::pose_valid(source)) return;
  render::pose_copy(source, update.pose);
  render::PoseData* pose = render::pose_edit(update.pose);
  if (!pose) return;
  const i32 joint_count = std::min((i32)pose->models.count, skel->joint_count());

  FbikParams settings{skeleton::internal::iteration_count(rows::row_num(params, kFieldIterations, 6.0), "fbik"),
                      (f32)rows::row_num(params, kFieldDamping, 1.0), (f32)rows::row_num(params, kFieldThreshold, 0.001)};
  const bool include_root = rows::row_bool(params, kFieldIncludeRoot, false);
  const bool debug = params.valid && rows::row_bool(params, kFieldDebug, false);
  if (!std::isfinite(settings.damping) || !std::isfinite(settings.threshold)) {
    skeleton::internal::warn_once(skeleton::internal::kWarnNan, "fbik");
    return;
  }

  // Effectors: the first 8 elements whose bone is a joint below 256.
  FbikEffector effectors[kMaxEffectors];
  i32 effector_count = 0;
  const i32 elements = std::min(rows::row_count(params, kFieldEffectors), kMaxEffectors);
  for (i32 i = 0; i < elements; ++i) {
    const assets::AssetView el = params.object(kFieldEffectors, (u32)i);
    const i32 joint = vn::hash::get(pose->joint_index, rows::row_id(el, kFieldBone, 0), -1);
    if (joint < 0 || joint >= joint_count) continue;
    if (joint >= kMaxJoints) {
      skeleton::internal::warn_once(skeleton::internal::kWarnFbikJoint, "fbik");
      continue;
    }
    const glm::vec3 target = rows::row_vec3(el, kFieldTarget, glm::vec3(0.0f));
    const glm::vec4 rot = rows::row_vec4(el, kFieldRotation, glm::vec4(0, 0, 0, 1));
    const f32 wp = (f32)rows::row_num(el, kFieldWeightPos, 0.0), wr = (f32)rows::row_num(el, kFieldWeightRot, 0.0);
    if (!finite(target) || !finite(rot) || !std::isfinite(wp) || !std::isfinite(wr)) {
      skeleton::internal::warn_once(skeleton::internal::kWarnNan, "fbik");
      return;
    }
    effectors[effector_count++] = FbikEffector{joint, target, glm::quat(rot.w, rot.x, rot.y, rot.z), wp, wr};
  }
  if (effector_count == 0) return;

  // Limits: the skeleton's constraint set, then the node's own, which replace the set's entry of
  // the same joint.
  vn::Array<FbikLimit> limits(vn::scratch_allocator());
  if (const render::SkeletonConstraintsData* set = render::skeleton_constraints_data(pose->constraints))
    for (const render::SkeletonConstraint& c : set->constraints) {
      const i32 joint = vn::hash::get(pose->joint_index, c.bone, -1);
      if (joint >= 0) vn::array::push(limits, limit_from_constraint(joint, c));
    }
  const i32 limit_elements = rows::row_count(params, kFieldLimits);
  for (i32 i = 0; i < limit_elements; ++i) {
    const assets::AssetView el = params.object(kFieldLimits, (u32)i);
    const i32 joint = vn::hash::get(pose->joint_index, rows::row_id(el, kFieldBone, 0), -1);
    if (joint < 0) continue;
    const FbikLimit l = limit_from_fields(
        joint, rows::row_id(el, kFieldPreset, render::kConstraintDefaultPreset), rows::row_id(el, kFieldAxis, core::id32("x")),
        rows::row_vec3(el, kFieldCustomAxis, glm::vec3(1, 0, 0)), (f32)rows::row_num(el, kFieldMinAngle, -45.0),
        (f32)rows::row_num(el, kFieldMaxAngle, 45.0), (f32)rows::row_num(el, kFieldSwingLimit, 45.0),
        (f32)rows::row_num(el, kFieldTwistLimit, 45.0), (f32)rows::row_num(el, kFieldStiffness, 0.0));
    FbikLimit* same = nullptr;
    for (FbikLimit& existing : limits)
      if (existing.joint == joint) {
        same = &existing;
        break;
      }
    if (same)
      *same = l;
    else
      vn::array::push(limits, l);
  }

  if (FbikNodeState* state = state_for(update.node))
    fade_effectors(*state, effectors, effector_count, pose->models.items, (f32)update.dt);

  vn::Array<i32> active(vn::scratch_allocator());
  i32 effector_joints[kMaxEffectors];
  for (i32 i = 0; i < effector_count; ++i) effector_joints[i] = effectors[i].joint;
  if (!discover_joints(skel->parents.items, joint_count, effector_joints, effector_count, include_root, active))
    skeleton::internal::warn_once(skeleton::internal::kWarnFbikActive, "fbik");
  if (active.count == 0) return;
  std::sort(active.begin(), active.end());

  glm::mat4 models[kMaxJoints];
  for (glm::mat4& m : models) m = glm::mat4(1.0f);
  memcpy((void*)models, pose->models.items, sizeof(glm::mat4) * (size_t)std::min(joint_count, kMaxJoints));
  FbikTransform working[kMaxActive], reference[kMaxActive];
  read_locals(pose->locals.items, pose->locals.count, active, working);
  read_locals(pose->locals.items, pose->locals.count, active, reference);

  if (debug) {
    spdlog::info("vorn / fbik / === solve active={} iters={} damp={} thr={} root={} limits={}\n", active.count,
                 settings.iterations, settings.damping, settings.threshold, include_root ? 1 : 0, limits.count);
    for (i32 i = 0; i < effector_count; ++i) {
      const FbikEffector& e = effectors[i];
      const glm::vec3 cur(models[e.joint][3]);
      spdlog::info("vorn / fbik / IN  eff[{}] joint={} w_pos={} w_rot={} target=({}, {}, {}) rot=({}, {}, {}, {}) "
                   "cur=({}, {}, {}) err={}\n",
                   i, e.joint, e.weight_pos, e.weight_rot, e.target.x, e.target.y, e.target.z, e.rotation.x,
                   e.rotation.y, e.rotation.z, e.rotation.w, cur.x, cur.y, cur.z, glm::length(e.target - cur));
    }
    for (u64 i = 0; i < active.count; ++i) {
      const glm::quat& q = working[i].rotation;
      spdlog::info("vorn / fbik / IN  joint[{}]={} local_rot=({}, {}, {}, {})\n", i, active.items[i], q.x, q.y, q.z, q.w);
    }
  }

  solve(skel->parents.items, joint_count, active, working, models, reference, effectors, effector_count, limits.items,
        (i32)limits.count, settings);
  write_rotations(working, active, pose->locals.items, pose->locals.count);

  // Chains meeting only at an excluded root share no active ancestor: start from their common
  // one, or from the top, so that every solved joint ends current.
  skeletal::LocalToModelJob job = skeletal::LocalToModelJob::whole(*skel, pose->locals.items, pose->locals.count,
                                                                   pose->models.items, pose->models.count);
  job.from = common_ancestor(skel->parents.items, joint_count, active);
  if (!job.run()) spdlog::error("vorn / pose / fbik / LocalToModelJob failed\n");

  if (debug) {
    for (u64 i = 0; i < active.count; ++i) {
      const glm::quat q = normalise_or_identity(working[i].rotation);
      spdlog::info("vorn / fbik / OUT joint[{}]={} local_rot=({}, {}, {}, {})\n", i, active.items[i], q.x, q.y, q.z, q.w);
    }
    for (i32 i = 0; i < effector_count; ++i) {
      const FbikEffector& e = effectors[i];
      const glm::vec3 now(pose->models.items[e.joint][3]);
      spdlog::info("vorn / fbik / OUT eff[{}] joint={} achieved=({}, {}, {}) err={}\n", i, e.joint, now.x, now.y, now.z,
                   glm::length(e.target - now));
    }
  }
}

}  // namespace vorn::world::fbik
